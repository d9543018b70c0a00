#include "syntax/XRef.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "base/Error.h"
#include "tests/syntax/XRefTestHelpers.h"

namespace {

namespace fs = std::filesystem;

// Longer than any file takes under the sanitizers; a file that needs more
// hangs, and the test stops with its name instead of waiting for ctest.
constexpr auto perFileLimit = std::chrono::seconds(120);

struct CommandResult
{
    int status = -1;
    std::string out;
};

std::string shellQuote(const std::string &s)
{
    std::string out = "'";
    for (char c : s) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

CommandResult run(const std::string &command)
{
    CommandResult result;
    FILE *pipe = popen((command + " 2>/dev/null").c_str(), "r");
    if (!pipe) {
        return result;
    }
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) {
        result.out.append(buf, n);
    }
    const int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// The kinds both readers agree on naming: numbers are one kind, as are
// literal and hexadecimal strings.
std::string kindOf(const Object &obj)
{
    switch (obj.getType()) {
    case objInt:
    case objInt64:
    case objReal:
        return "number";
    case objHexString:
        return "string";
    case objRef:
        return "reference";
    default:
        return obj.getTypeName();
    }
}

// Just enough JSON to read the object list of qpdf --json=2.
class Json
{
public:
    explicit Json(const std::string &textA) : text(textA) { }

    // "qpdf": [header, {"obj:N G R": {...}, ...}] -> number -> (gen, kind).
    bool readObjects(std::map<int, std::pair<int, std::string>> *objects)
    {
        bool found = false;
        members([&](const std::string &key) {
            if (key != "qpdf" || !open('[')) {
                skip();
                return;
            }
            skip();
            open(',');
            found = members([&](const std::string &name) {
                int num = 0;
                int gen = 0;
                if (std::sscanf(name.c_str(), "obj:%d %d R", &num, &gen) == 2) {
                    (*objects)[num] = { gen, objectKind() };
                } else {
                    skip();
                }
            });
            while (!close(']')) {
                skip();
                open(',');
            }
        });
        return found;
    }

private:
    void space()
    {
        while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos]))) {
            ++pos;
        }
    }
    bool at(char c)
    {
        space();
        return pos < text.size() && text[pos] == c;
    }
    bool open(char c)
    {
        if (at(c)) {
            ++pos;
            return true;
        }
        return false;
    }
    // Also true at the end of the text, so that truncated input ends loops.
    bool close(char c) { return open(c) || pos >= text.size(); }
    std::string string()
    {
        std::string out;
        if (!open('"')) {
            pos = text.size();
            return out;
        }
        while (pos < text.size() && text[pos] != '"') {
            if (text[pos] == '\\' && pos + 1 < text.size()) {
                ++pos;
            }
            out.push_back(text[pos++]);
        }
        ++pos;
        return out;
    }
    // Calls member(key) for every key of an object; member reads the value.
    template<typename Member>
    bool members(Member member)
    {
        if (!open('{')) {
            skip();
            return false;
        }
        while (!close('}')) {
            const std::string key = string();
            open(':');
            member(key);
            open(',');
        }
        return true;
    }
    void skip()
    {
        if (at('"')) {
            string();
        } else if (at('{')) {
            members([this](const std::string &) { skip(); });
        } else if (open('[')) {
            while (!close(']')) {
                skip();
                open(',');
            }
        } else {
            while (pos < text.size() && text[pos] != ',' && text[pos] != '}' && text[pos] != ']') {
                ++pos;
            }
        }
    }
    // The kind of one value, which is skipped.
    std::string valueKind()
    {
        space();
        const char c = pos < text.size() ? text[pos] : '\0';
        if (c == '{' || c == '[') {
            skip();
            return c == '{' ? "dictionary" : "array";
        }
        if (c == '"') {
            const std::string s = string();
            int n;
            int g;
            char r;
            if (s.rfind("u:", 0) == 0 || s.rfind("b:", 0) == 0) {
                return "string";
            }
            if (!s.empty() && s[0] == '/') {
                return "name";
            }
            return std::sscanf(s.c_str(), "%d %d %c", &n, &g, &r) == 3 && r == 'R' ? "reference" : "unknown string";
        }
        skip();
        if (c == 't' || c == 'f') {
            return "boolean";
        }
        return c == 'n' ? "null" : "number";
    }
    // {"value": V} or {"stream": {"dict": {...}}}; cross-reference streams
    // are told apart by their Type.
    std::string objectKind()
    {
        std::string kind = "none";
        members([&](const std::string &key) {
            if (key == "value") {
                kind = valueKind();
            } else if (key == "stream") {
                kind = "stream";
                members([&](const std::string &part) {
                    if (part != "dict") {
                        skip();
                        return;
                    }
                    members([&](const std::string &entry) {
                        if (entry == "/Type" && at('"')) {
                            kind = string() == "/XRef" ? "xref stream" : kind;
                        } else {
                            skip();
                        }
                    });
                });
            } else {
                skip();
            }
        });
        return kind;
    }

    const std::string &text;
    size_t pos = 0;
};

std::string readFile(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

struct FileOutcome
{
    std::string path;
    bool compared = false;
    bool encrypted = false;
    std::string mismatch;
};

// Opens the file, fetches every object the table knows and, when qpdf
// accepts the file, compares numbers, generations and kinds with its list.
FileOutcome examine(const fs::path &path, bool compare)
{
    FileOutcome outcome;
    outcome.path = path.string();
    const std::string bytes = readFile(path);
    const TableLocation loc = locateTable(bytes);
    OpenedTable t(bytes, loc.startxref, loc.headerOffset);

    std::map<int, std::pair<int, std::string>> ours;
    std::set<int> packed;
    if (t.xref->isOk()) {
        for (int i = 0; i < t.xref->getNumObjects(); ++i) {
            const XRefEntry *e = t.xref->getEntry(i, false);
            if (e->type != xrefEntryUncompressed && e->type != xrefEntryCompressed) {
                continue;
            }
            if (e->type == xrefEntryCompressed) {
                packed.insert(i);
            }
            const int gen = e->type == xrefEntryCompressed ? 0 : e->gen;
            ours[i] = { gen, kindOf(t.xref->fetch(i, gen)) };
        }
        const Object *trailer = t.xref->getTrailerDict();
        outcome.encrypted = trailer->isDict() && !trailer->dictLookupNF("Encrypt").isNull();
    }
    if (!compare || run("timeout 60 qpdf --check " + shellQuote(path.string())).status != 0) {
        return outcome;
    }
    CommandResult json = run("timeout 60 qpdf --json=2 --json-key=qpdf " + shellQuote(path.string()));
    std::map<int, std::pair<int, std::string>> theirs;
    if (json.status != 0 || !Json(json.out).readObjects(&theirs)) {
        outcome.mismatch = "qpdf --json could not be read";
        return outcome;
    }
    outcome.compared = true;

    // Objects that are null on a side carry no information: qpdf also lists
    // referenced numbers that no table defines, as null.
    auto strip = [](std::map<int, std::pair<int, std::string>> &m) {
        std::erase_if(m, [](const auto &entry) { return entry.second.second == "null"; });
    };
    strip(ours);
    strip(theirs);
    // Without decryption, the objects inside encrypted object streams are
    // unreadable here; the others keep their kinds.
    if (outcome.encrypted) {
        for (int num : packed) {
            ours.erase(num);
            theirs.erase(num);
        }
    }
    // qpdf also lists the cross-reference streams it read where a table
    // marks their numbers free.
    for (auto it = theirs.begin(); it != theirs.end();) {
        if (it->second.second == "xref stream") {
            it->second.second = "stream";
            if (!ours.count(it->first)) {
                it = theirs.erase(it);
                continue;
            }
        }
        ++it;
    }
    std::ostringstream diff;
    int shown = 0;
    std::set<int> numbers;
    for (const auto &[num, v] : ours) {
        numbers.insert(num);
    }
    for (const auto &[num, v] : theirs) {
        numbers.insert(num);
    }
    for (int num : numbers) {
        auto a = ours.find(num);
        auto b = theirs.find(num);
        const std::string mine = a == ours.end() ? "missing" : std::to_string(a->second.first) + " " + a->second.second;
        const std::string qpdf = b == theirs.end() ? "missing" : std::to_string(b->second.first) + " " + b->second.second;
        if (mine != qpdf && shown++ < 5) {
            diff << " obj " << num << ": ours " << mine << ", qpdf " << qpdf << ";";
        }
    }
    if (shown) {
        outcome.mismatch = std::to_string(shown) + " differences:" + diff.str();
    }
    return outcome;
}

void quietErrors(ErrorCategory, long long, const char *) { }

TEST(XRefCorpusTest, EveryObjectMatchesQpdf)
{
    ASSERT_EQ(run("qpdf --version").status, 0) << "qpdf is needed as the reference reader (scripts/install-deps)";
    const fs::path corpus = VELDRIN_CORPUS_DIR;
    std::vector<std::pair<fs::path, bool>> files;
    for (const char *dir : { "qpdf", "pdfjs", "sample-files" }) {
        if (!fs::is_directory(corpus / dir)) {
            continue;
        }
        for (const auto &entry : fs::recursive_directory_iterator(corpus / dir)) {
            if (entry.is_regular_file() && entry.path().extension() == ".pdf") {
                // The curated samples are only opened, not compared.
                files.emplace_back(entry.path(), std::string(dir) != "sample-files");
            }
        }
    }
    ASSERT_GT(files.size(), 100u) << "corpus not found under " << corpus;
    std::sort(files.begin(), files.end());

    const ErrorCallback previous = getErrorCallback();
    setErrorCallback(&quietErrors);

    const unsigned workers = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
    std::atomic<size_t> next { 0 };
    std::vector<FileOutcome> outcomes(files.size());
    struct Busy
    {
        std::mutex mutex;
        std::string path;
        std::chrono::steady_clock::time_point since;
    };
    std::vector<Busy> busy(workers);
    std::atomic<bool> finished { false };

    std::thread watchdog([&]() {
        while (!finished) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            for (Busy &b : busy) {
                std::scoped_lock locked(b.mutex);
                if (!b.path.empty() && std::chrono::steady_clock::now() - b.since > perFileLimit) {
                    std::fprintf(stderr, "XRefCorpusTest: %s takes too long, giving up\n", b.path.c_str());
                    std::abort();
                }
            }
        }
    });
    std::vector<std::thread> threads;
    for (unsigned w = 0; w < workers; ++w) {
        threads.emplace_back([&, w]() {
            for (size_t i = next++; i < files.size(); i = next++) {
                {
                    std::scoped_lock locked(busy[w].mutex);
                    busy[w].path = files[i].first.string();
                    busy[w].since = std::chrono::steady_clock::now();
                }
                outcomes[i] = examine(files[i].first, files[i].second);
                std::scoped_lock locked(busy[w].mutex);
                busy[w].path.clear();
            }
        });
    }
    for (std::thread &t : threads) {
        t.join();
    }
    finished = true;
    watchdog.join();
    setErrorCallback(previous);

    size_t compared = 0;
    size_t encrypted = 0;
    std::vector<std::string> mismatches;
    for (const FileOutcome &o : outcomes) {
        compared += o.compared;
        encrypted += o.compared && o.encrypted;
        if (!o.mismatch.empty()) {
            mismatches.push_back(fs::relative(o.path, corpus).string() + ":" + o.mismatch);
        }
    }
    std::printf("opened %zu files, compared %zu with qpdf (%zu encrypted: objects outside object streams)\n",
                files.size(), compared, encrypted);
    EXPECT_GT(compared, files.size() / 2);
    std::string report;
    for (const std::string &m : mismatches) {
        report += m + "\n";
    }
    EXPECT_TRUE(mismatches.empty()) << mismatches.size() << " files differ from qpdf:\n" << report;
}

} // namespace
