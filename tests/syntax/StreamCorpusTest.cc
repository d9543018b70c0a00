#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/Error.h"
#include "base/GooFile.h"
#include "syntax/Stream.h"
#include "syntax/XRef.h"

extern char **environ;

namespace fs = std::filesystem;

namespace {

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

std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// What qpdf decoded: object number and generation -> file holding the data.
// Streams qpdf could not decode keep their Filter and are left out.
struct QpdfStreams
{
    std::map<std::pair<int, int>, std::string> decoded;
    bool encrypted = false;
    bool warnings = false;
};

// Reads qpdf's JSON (version 2) line by line: its layout is fixed, one key per
// line, so the stream dictionaries' top-level keys sit at one indentation.
QpdfStreams readQpdfJson(const std::string &json)
{
    QpdfStreams result;
    std::istringstream in(json);
    std::string line;
    int num = -1;
    int gen = 0;
    bool inTrailer = false;
    std::string dataFile;
    bool hasFilter = false;
    const auto flush = [&] {
        if (num >= 0 && !dataFile.empty() && !hasFilter) {
            result.decoded[{ num, gen }] = dataFile;
        }
        dataFile.clear();
        hasFilter = false;
    };
    while (std::getline(in, line)) {
        if (line.rfind("      \"obj:", 0) == 0) {
            flush();
            num = -1;
            inTrailer = false;
            std::sscanf(line.c_str(), "      \"obj:%d %d R\"", &num, &gen);
        } else if (line.rfind("      \"trailer\"", 0) == 0) {
            flush();
            num = -1;
            inTrailer = true;
        } else if (line.rfind("          \"datafile\": \"", 0) == 0) {
            const size_t start = line.find(": \"") + 3;
            dataFile = line.substr(start, line.rfind('"') - start);
        } else if (line.rfind("            \"/Filter\"", 0) == 0) {
            hasFilter = true;
        } else if (inTrailer && line.rfind("          \"/Encrypt\"", 0) == 0) {
            result.encrypted = true;
        }
    }
    flush();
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
    FileOutcome outcome { path };
    const std::string prefix = workDir + "/s";
    const std::string jsonPath = workDir + "/out.json";
    const int rc = runProgram({ "timeout", "60", "qpdf", "--json=2", "--json-key=qpdf", "--json-stream-data=file", "--json-stream-prefix=" + prefix,
                                "--decode-level=specialized", path, jsonPath },
                              workDir + "/stdout", workDir + "/stderr");
    if (rc != 0 && rc != 3) {
        return outcome;
    }
    const QpdfStreams qpdf = readQpdfJson(slurp(jsonPath));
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
        if (std::string(bytes.begin(), bytes.end()) != slurp(dataFile) && !isKnownDifference(path, ref.first)) {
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
    ASSERT_EQ(runProgram({ "qpdf", "--version" }, "/dev/null", "/dev/null"), 0) << "qpdf is needed for this test (scripts/install-deps installs it)";
    const fs::path corpus = VELDRIN_CORPUS_DIR;
    ASSERT_TRUE(fs::is_directory(corpus)) << "corpus not found at " << corpus;
    std::vector<std::string> files;
    for (const fs::directory_entry &e : fs::recursive_directory_iterator(corpus)) {
        if (e.is_regular_file() && e.path().extension() == ".pdf") {
            files.push_back(e.path().string());
        }
    }
    std::sort(files.begin(), files.end());
    ASSERT_FALSE(files.empty());

    char tmpl[] = "/tmp/veldrin-streamcorpus-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string root = tmpl;

    // Our messages about damaged files are expected; keep the log readable.
    setErrorCallback([](ErrorCategory, long long, const char *) { });

    std::atomic<size_t> next { 0 };
    std::mutex mutex;
    std::vector<FileOutcome> outcomes;
    const unsigned workers = std::max(2u, std::min(8u, std::thread::hardware_concurrency()));
    std::vector<std::thread> threads;
    for (unsigned w = 0; w < workers; ++w) {
        threads.emplace_back([&, w] {
            for (size_t i; (i = next++) < files.size();) {
                const std::string dir = root + "/" + std::to_string(w) + "-" + std::to_string(i);
                fs::create_directory(dir);
                FileOutcome outcome = checkFile(files[i], dir);
                fs::remove_all(dir);
                std::scoped_lock locker(mutex);
                outcomes.push_back(std::move(outcome));
            }
        });
    }
    for (std::thread &t : threads) {
        t.join();
    }
    setErrorCallback(nullptr);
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
    EXPECT_GT(compared, 1000);
    std::printf("compared %d streams of %zu files; %d differences in damaged or rebuilt files; %d streams not fetched\n", compared, files.size(),
                tolerated, notFetched);
}

} // namespace
