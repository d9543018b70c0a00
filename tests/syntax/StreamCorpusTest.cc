#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/Error.h"
#include "base/GooFile.h"
#include "syntax/Stream.h"
#include "syntax/XRef.h"
#include "tests/support/Corpus.h"
#include "tests/support/Json.h"
#include "tests/support/ToolRunner.h"

extern char **environ;

namespace fs = std::filesystem;

namespace {

// Longer than qpdf's own limit of a minute plus our decoding under the
// sanitizers.
constexpr auto perFileLimit = std::chrono::seconds(180);

// Runs a program without a shell; its standard output and error go to files.
int runProgram(const std::vector<std::string> &args, const std::string &outPath, const std::string &errPath)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char *> argv;
    for (const std::string &a : args) {
        argv.push_back(const_cast<char *>(a.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        return -1;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// What qpdf decoded: object number and generation -> file holding the data.
// Streams qpdf could not decode keep their Filter and are left out.
struct QpdfStreams
{
    std::map<std::pair<int, int>, std::string> decoded;
    bool encrypted = false;
    bool warnings = false;
};

// Reads qpdf's JSON (version 2) written with the stream data in files.
QpdfStreams readQpdfJson(const std::string &text)
{
    QpdfStreams result;
    const std::optional<JsonValue> json = parseJson(text);
    const JsonValue *all = json ? qpdfJsonObjects(*json) : nullptr;
    if (!all) {
        return result;
    }
    for (const auto &[key, object] : all->object) {
        if (key == "trailer") {
            const JsonValue *value = object.get("value");
            result.encrypted = value && value->get("/Encrypt");
            continue;
        }
        int num = 0;
        int gen = 0;
        const JsonValue *stream = object.get("stream");
        if (std::sscanf(key.c_str(), "obj:%d %d R", &num, &gen) != 2 || !stream) {
            continue;
        }
        const JsonValue *dataFile = stream->get("datafile");
        const JsonValue *dict = stream->get("dict");
        if (dataFile && dataFile->isString() && !(dict && dict->get("/Filter"))) {
            result.decoded[{ num, gen }] = dataFile->string;
        }
    }
    return result;
}

long long findStartXRef(GooFile *file)
{
    const long long size = file->size();
    const int tail = static_cast<int>(std::min<long long>(size, 2048));
    std::string buf(static_cast<size_t>(tail), '\0');
    if (file->read(buf.data(), tail, size - tail) != tail) {
        return -1;
    }
    const size_t at = buf.rfind("startxref");
    if (at == std::string::npos) {
        return 0;
    }
    return std::atoll(buf.c_str() + at + 9);
}

struct FileOutcome
{
    std::string path;
    int compared = 0;
    int notFetched = 0;
    std::vector<std::string> mismatches;
    bool tolerated = false;
};

// Differences that follow from a rule of this library where qpdf decides
// otherwise.
bool isKnownDifference(const std::string &path, int num)
{
    // A predicted row cut short by the end of the data keeps the previous
    // row's bytes; qpdf fills it with zeros.
    return path.ends_with("/png-filters-1-column.pdf") && num == 4;
}

FileOutcome checkFile(const std::string &path, const std::string &workDir)
{
    FileOutcome outcome;
    outcome.path = path;
    const std::string prefix = workDir + "/s";
    const std::string jsonPath = workDir + "/out.json";
    const int rc = runProgram({ "timeout", "60", "qpdf", "--json=2", "--json-key=qpdf", "--json-stream-data=file", "--json-stream-prefix=" + prefix,
                                "--decode-level=specialized", path, jsonPath },
                              workDir + "/stdout", workDir + "/stderr");
    if (rc != 0 && rc != 3) {
        return outcome;
    }
    const QpdfStreams qpdf = readQpdfJson(readFileBytes(jsonPath));
    // Damaged files may be repaired differently by two readers.
    outcome.tolerated = rc == 3;
    if (qpdf.encrypted || qpdf.decoded.empty()) {
        return outcome;
    }

    std::unique_ptr<GooFile> file = GooFile::open(path);
    if (!file) {
        return outcome;
    }
    FileStream str(file.get(), 0, false, file->size(), Object::null());
    bool reconstructed = false;
    XRef xref(&str, findStartXRef(file.get()), 0, &reconstructed, false, [&reconstructed] { reconstructed = true; });
    for (const auto &[ref, dataFile] : qpdf.decoded) {
        Object obj = xref.fetch(ref.first, ref.second);
        // Which objects a table yields (old generations, cross-reference
        // streams missing from their own section) is the table's business.
        if (!obj.isStream()) {
            ++outcome.notFetched;
            continue;
        }
        const std::vector<unsigned char> bytes = obj.getStream()->toUnsignedChars();
        obj.getStream()->close();
        ++outcome.compared;
        if (std::string(bytes.begin(), bytes.end()) != readFileBytes(dataFile) && !isKnownDifference(path, ref.first)) {
            outcome.mismatches.push_back(std::to_string(ref.first) + " " + std::to_string(ref.second));
        }
    }
    // A table rebuilt by scanning may place objects and stream ends
    // differently from qpdf's repair.
    outcome.tolerated = outcome.tolerated || reconstructed;
    return outcome;
}

TEST(StreamCorpusTest, DecodedStreamsEqualQpdfs)
{
    ASSERT_TRUE(haveTool("qpdf")) << "qpdf is needed for this test (scripts/install-deps installs it)";
    const std::vector<fs::path> files = corpusPdfFiles();
    ASSERT_FALSE(files.empty()) << "corpus not found at " << VELDRIN_CORPUS_DIR;
    const std::string root = processTempDir() + "/stream-corpus";
    fs::create_directories(root);

    std::vector<FileOutcome> outcomes(files.size());
    {
        // Our messages about damaged files are expected; keep the log readable.
        QuietErrors quiet;
        forEachFileInParallel(files, perFileLimit, [&](size_t i) {
            const std::string dir = root + "/" + std::to_string(i);
            fs::create_directory(dir);
            outcomes[i] = checkFile(files[i].string(), dir);
            fs::remove_all(dir);
        });
    }
    fs::remove_all(root);

    int compared = 0;
    int notFetched = 0;
    int tolerated = 0;
    for (const FileOutcome &o : outcomes) {
        compared += o.compared;
        notFetched += o.notFetched;
        if (o.mismatches.empty()) {
            continue;
        }
        if (o.tolerated) {
            tolerated += static_cast<int>(o.mismatches.size());
            if (std::getenv("VELDRIN_LIST_TOLERATED")) {
                std::printf("tolerated: %s %s\n", o.path.c_str(), o.mismatches.front().c_str());
            }
            continue;
        }
        std::string list;
        for (const std::string &m : o.mismatches) {
            list += " [" + m + "]";
        }
        ADD_FAILURE() << o.path << ": decoded data differ from qpdf's for" << list;
    }
    EXPECT_GT(compared, scaledToCorpusSubset(1000));
    std::printf("compared %d streams of %zu files; %d differences in damaged or rebuilt files; %d streams not fetched\n", compared, files.size(),
                tolerated, notFetched);
}

} // namespace
