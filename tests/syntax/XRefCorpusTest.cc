#include "syntax/XRef.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/Corpus.h"
#include "tests/support/Json.h"
#include "tests/support/ToolRunner.h"
#include "tests/syntax/XRefTestHelpers.h"

namespace {

namespace fs = std::filesystem;

// Longer than any file takes under the sanitizers; a file that needs more
// hangs, and the test stops with its name instead of waiting for ctest.
constexpr auto perFileLimit = std::chrono::seconds(120);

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

// The kind of a value of qpdf --json=2: strings are written "u:..." or
// "b:...", names "/...", references "N G R".
std::string jsonValueKind(const JsonValue &value)
{
    switch (value.type) {
    case JsonValue::Type::Object:
        return "dictionary";
    case JsonValue::Type::Array:
        return "array";
    case JsonValue::Type::Bool:
        return "boolean";
    case JsonValue::Type::Null:
        return "null";
    case JsonValue::Type::Number:
        return "number";
    case JsonValue::Type::String:
        break;
    }
    const std::string &s = value.string;
    if (s.rfind("u:", 0) == 0 || s.rfind("b:", 0) == 0) {
        return "string";
    }
    if (!s.empty() && s[0] == '/') {
        return "name";
    }
    int n;
    int g;
    char r;
    return std::sscanf(s.c_str(), "%d %d %c", &n, &g, &r) == 3 && r == 'R' ? "reference" : "unknown string";
}

// {"value": V} or {"stream": {"dict": {...}}}; cross-reference streams are
// told apart by their Type.
std::string jsonObjectKind(const JsonValue &object)
{
    if (const JsonValue *stream = object.get("stream")) {
        const JsonValue *dict = stream->get("dict");
        const JsonValue *type = dict ? dict->get("/Type") : nullptr;
        return type && type->isString() && type->string == "/XRef" ? "xref stream" : "stream";
    }
    const JsonValue *value = object.get("value");
    return value ? jsonValueKind(*value) : "none";
}

// "qpdf": [header, {"obj:N G R": {...}, ...}] -> number -> (gen, kind).
bool readQpdfObjects(const std::string &text, std::map<int, std::pair<int, std::string>> *objects)
{
    const std::optional<JsonValue> json = parseJson(text);
    const JsonValue *all = json ? qpdfJsonObjects(*json) : nullptr;
    if (!all) {
        return false;
    }
    for (const auto &[name, object] : all->object) {
        int num = 0;
        int gen = 0;
        if (std::sscanf(name.c_str(), "obj:%d %d R", &num, &gen) == 2) {
            (*objects)[num] = { gen, jsonObjectKind(object) };
        }
    }
    return true;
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
    const std::string bytes = readFileBytes(path.string());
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
    if (!compare) {
        return outcome;
    }
    int status = -1;
    runTool("timeout 60 qpdf --check " + shellQuote(path.string()) + " >/dev/null 2>&1", &status);
    if (toolExitCode(status) != 0) {
        return outcome;
    }
    const std::string json = runTool("timeout 60 qpdf --json=2 --json-key=qpdf " + shellQuote(path.string()) + " 2>/dev/null", &status);
    std::map<int, std::pair<int, std::string>> theirs;
    if (toolExitCode(status) != 0 || !readQpdfObjects(json, &theirs)) {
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

TEST(XRefCorpusTest, EveryObjectMatchesQpdf)
{
    ASSERT_TRUE(haveTool("qpdf")) << "qpdf is needed as the reference reader (scripts/install-deps)";
    const fs::path corpus = VELDRIN_CORPUS_DIR;
    const std::vector<fs::path> files = corpusPdfFiles();
    ASSERT_GT(files.size(), 100u) << "corpus not found under " << corpus;

    std::vector<FileOutcome> outcomes(files.size());
    {
        QuietErrors quiet;
        forEachFileInParallel(files, perFileLimit, [&](size_t i) {
            // The curated samples are only opened, not compared.
            const bool compare = *fs::relative(files[i], corpus).begin() != "sample-files";
            outcomes[i] = examine(files[i], compare);
        });
    }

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
