#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <string>

#include <unistd.h>

#include "filters/JBIG2Stream.h"
#include "tests/filters/FilterTestData.h"
#include "tests/support/ErrorCapture.h"
#include "tests/support/ToolRunner.h"

namespace {

using test::Bytes;

// Larger pages (the corpus has a 10^10-pixel bomb) are left out: neither
// decoder gets through them in a test's time.
constexpr unsigned long long maxPixels = 1ull << 27;

struct Page
{
    int width = 0;
    int height = 0;
    Bytes rows; // 1 = black, padding bits 0
    bool operator==(const Page &o) const { return width == o.width && height == o.height && rows == o.rows; }
};

struct CorpusStream
{
    std::string file;
    int object = 0;
    Bytes data;
    Bytes globals;
    bool hasGlobals = false;
};

std::string readFile(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// The number of the object whose "N G obj" header comes last before pos, or
// -1.
int objectBefore(const std::string &file, size_t pos)
{
    for (size_t at = file.rfind(" obj", pos); at != std::string::npos && at > 0; at = file.rfind(" obj", at - 1)) {
        size_t i = at;
        auto skipDigits = [&]() {
            const size_t end = i;
            while (i > 0 && std::isdigit(static_cast<unsigned char>(file[i - 1]))) {
                --i;
            }
            return i < end;
        };
        if (skipDigits() && i > 0 && file[i - 1] == ' ') {
            --i;
            while (i > 0 && file[i - 1] == ' ') {
                --i;
            }
            const size_t numEnd = i;
            if (skipDigits()) {
                return std::stoi(file.substr(i, numEnd - i));
            }
        }
        if (pos - at > 4096) {
            break;
        }
    }
    return -1;
}

// Objects whose dictionary names JBIG2Decode: stream dictionaries are never
// inside object streams, so the file text shows them, after "N G obj".
std::set<int> jbig2Objects(const std::string &file)
{
    std::set<int> objects;
    for (size_t pos = file.find("/JBIG2Decode"); pos != std::string::npos; pos = file.find("/JBIG2Decode", pos + 1)) {
        const int object = objectBefore(file, pos);
        if (object >= 0) {
            objects.insert(object);
        }
    }
    return objects;
}

Bytes qpdfRaw(const std::string &file, int object, int *status)
{
    const std::string out = runTool("qpdf --show-object=" + std::to_string(object) + " --raw-stream-data " + shellQuote(file) + " 2>/dev/null", status);
    return Bytes(out.begin(), out.end());
}

// The stream's raw data with the filters before JBIG2Decode undone; false
// when the object is no usable JBIG2 stream.
bool loadStream(const std::string &file, int object, CorpusStream *s)
{
    int status = 0;
    const std::string dict = runTool("qpdf --show-object=" + std::to_string(object) + " " + shellQuote(file) + " 2>/dev/null", &status);
    if (status != 0 || dict.find("/JBIG2Decode") == std::string::npos) {
        return false;
    }
    s->file = file;
    s->object = object;
    s->data = qpdfRaw(file, object, &status);
    if (status != 0) {
        return false;
    }
    const size_t filter = dict.find("/Filter");
    const size_t open = filter == std::string::npos ? filter : dict.find_first_not_of(" \r\n", filter + 7);
    if (open != std::string::npos && dict[open] == '[') {
        const std::string filters = dict.substr(open + 1, dict.find(']', open) - open - 1);
        const size_t jbig2 = filters.find("/JBIG2Decode");
        const size_t flate = filters.find("/FlateDecode");
        if (flate < jbig2) {
            const test::ZlibResult inflated = test::zlibInflate(s->data.data(), s->data.size(), 64 << 20);
            s->data = inflated.output;
        } else if (filters.find('/') < jbig2) {
            ADD_FAILURE() << file << " object " << object << ": filter chain " << filters << " not supported by this test";
            return false;
        }
    }
    const size_t globals = dict.find("/JBIG2Globals");
    int globalsObject = 0;
    int generation = 0;
    char r = 0;
    if (globals != std::string::npos && std::sscanf(dict.c_str() + globals + 13, " %d %d %c", &globalsObject, &generation, &r) == 3 && r == 'R') {
        s->globals = qpdfRaw(file, globalsObject, &status);
        s->hasGlobals = status == 0;
    }
    return true;
}

// The page size from the first page information segment, 0 when none is
// found in the first segments.
unsigned long long declaredPixels(const Bytes &d)
{
    size_t p = 0;
    for (int n = 0; n < 8 && p + 11 <= d.size(); ++n) {
        const uint32_t number = (uint32_t(d[p]) << 24) | (uint32_t(d[p + 1]) << 16) | (uint32_t(d[p + 2]) << 8) | d[p + 3];
        const unsigned int flags = d[p + 4];
        unsigned int refs = d[p + 5] >> 5;
        p += 6;
        if (refs == 7) {
            return 0;
        }
        p += refs * (number <= 256 ? 1 : number <= 65536 ? 2 : 4) + ((flags & 0x40) ? 4 : 1);
        if (p + 4 > d.size()) {
            return 0;
        }
        const uint32_t length = (uint32_t(d[p]) << 24) | (uint32_t(d[p + 1]) << 16) | (uint32_t(d[p + 2]) << 8) | d[p + 3];
        p += 4;
        if ((flags & 0x3f) == 48 && p + 8 <= d.size()) {
            const uint32_t w = (uint32_t(d[p]) << 24) | (uint32_t(d[p + 1]) << 16) | (uint32_t(d[p + 2]) << 8) | d[p + 3];
            const uint32_t h = (uint32_t(d[p + 4]) << 24) | (uint32_t(d[p + 5]) << 16) | (uint32_t(d[p + 6]) << 8) | d[p + 7];
            return static_cast<unsigned long long>(w) * (h == 0xffffffff ? 0x7fff : h);
        }
        p += length;
    }
    return 0;
}

Page ourPage(const CorpusStream &s)
{
    ErrorCapture quiet;
    Object globals = s.hasGlobals ? Object(test::memoryStream(s.globals)) : Object();
    JBIG2Stream str(test::memoryStream(s.data), std::move(globals), nullptr);
    Page page;
    str.reset();
    const Bytes out = test::readByBlocks(str, 65536);
    page.rows.resize(out.size());
    for (size_t i = 0; i < out.size(); ++i) {
        page.rows[i] = static_cast<uint8_t>(~out[i]);
    }
    return page;
}

struct ReferencePage
{
    Page page;
    bool produced = false;
    // jbig2dec said it cannot decode this stream properly.
    bool unsupported = false;
};

ReferencePage jbig2decPage(const CorpusStream &s, const std::filesystem::path &dir)
{
    ReferencePage ref;
    const std::string data = (dir / "page.jb2").string();
    const std::string globals = (dir / "globals.jb2").string();
    const std::string out = (dir / "page.pbm").string();
    std::filesystem::remove(out);
    std::ofstream(data, std::ios::binary).write(reinterpret_cast<const char *>(s.data.data()), static_cast<std::streamsize>(s.data.size()));
    if (s.hasGlobals) {
        std::ofstream(globals, std::ios::binary).write(reinterpret_cast<const char *>(s.globals.data()), static_cast<std::streamsize>(s.globals.size()));
    }
    int status = 0;
    const std::string messages = runTool("jbig2dec -e -o " + shellQuote(out) + " --format pbm " + (s.hasGlobals ? shellQuote(globals) : "/dev/null") + " "
                                                 + shellQuote(data) + " 2>&1",
                                         &status);
    ref.unsupported = messages.find("(NYI)") != std::string::npos || messages.find("FATAL ERROR") != std::string::npos;
    const std::string pbm = readFile(out);
    int consumed = 0;
    if (std::sscanf(pbm.c_str(), "P4 %d %d%n", &ref.page.width, &ref.page.height, &consumed) == 2) {
        ref.page.rows.assign(pbm.begin() + consumed + 1, pbm.end());
        ref.produced = true;
    }
    return ref;
}

// Streams that jbig2dec 0.19 decodes without complaint but wrongly: each is one
// of the pdf.js files that code the same picture as their siblings, here with
// halftone regions stored for refinement or combined over each other, and a
// refinement of a page part.
const std::set<std::string> jbig2decMisdecodes = { "bitmap-halftone-composite.pdf", "bitmap-halftone-refine.pdf", "bitmap-refine-page-subrect.pdf" };

// Every JBIG2 stream of the corpus decodes to jbig2dec's page. Where jbig2dec
// reports a feature it lacks (intermediate regions, retained contexts) or an
// error of its own, or is known to misdecode, the page must instead equal a
// page that jbig2dec decoded correctly for another stream of the same size:
// the pdf.js suite codes one picture in many ways.
TEST(JBIG2Corpus, PagesEqualJbig2decs)
{
    ASSERT_TRUE(haveTool("qpdf")) << "qpdf is missing (scripts/install-deps)";
    int status = 0;
    runTool("jbig2dec --version", &status);
    ASSERT_EQ(status, 0) << "jbig2dec is missing (scripts/install-deps)";
    const std::filesystem::path corpus = VELDRIN_CORPUS_DIR;
    ASSERT_TRUE(std::filesystem::is_directory(corpus)) << "corpus missing at " << corpus;
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("veldrin-jbig2-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);

    std::vector<CorpusStream> streams;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(corpus)) {
        if (entry.path().extension() != ".pdf") {
            continue;
        }
        const std::string file = readFile(entry.path());
        for (int object : jbig2Objects(file)) {
            CorpusStream s;
            if (loadStream(entry.path().string(), object, &s)) {
                streams.push_back(std::move(s));
            }
        }
    }
    ASSERT_GE(streams.size(), 50u);

    struct Outcome
    {
        const CorpusStream *stream;
        Page ours;
        ReferencePage reference;
    };
    std::vector<Outcome> outcomes;
    int skipped = 0;
    for (const CorpusStream &s : streams) {
        if (declaredPixels(s.data) > maxPixels) {
            ++skipped;
            continue;
        }
        outcomes.push_back({ &s, ourPage(s), jbig2decPage(s, dir) });
    }
    std::filesystem::remove_all(dir);

    std::multimap<std::pair<int, int>, const Page *> trusted;
    for (Outcome &o : outcomes) {
        const std::string name = std::filesystem::path(o.stream->file).filename().string();
        o.reference.unsupported = o.reference.unsupported || jbig2decMisdecodes.count(name) > 0;
        if (o.reference.produced && !o.reference.unsupported) {
            trusted.emplace(std::pair { o.reference.page.width, o.reference.page.height }, &o.reference.page);
        }
    }
    int compared = 0;
    int bySibling = 0;
    for (const Outcome &o : outcomes) {
        const std::string what = o.stream->file + " object " + std::to_string(o.stream->object);
        if (!o.reference.produced) {
            EXPECT_TRUE(o.ours.rows.empty()) << what << ": jbig2dec made no page, we made one";
            continue;
        }
        if (!o.reference.unsupported) {
            EXPECT_EQ(o.ours.rows, o.reference.page.rows) << what;
            ++compared;
            continue;
        }
        const auto [from, to] = trusted.equal_range({ o.reference.page.width, o.reference.page.height });
        bool matched = false;
        for (auto it = from; it != to && !matched; ++it) {
            matched = it->second->rows == o.ours.rows;
        }
        EXPECT_TRUE(matched) << what << ": no correctly decoded page of the same size equals ours";
        ++bySibling;
    }
    EXPECT_GE(compared, 30);
    std::cout << "compared " << compared << " pages with jbig2dec's, " << bySibling << " with a sibling's, skipped " << skipped << " oversized\n";
}

} // namespace
