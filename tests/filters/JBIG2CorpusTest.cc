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
#include "tests/filters/JBIG2CorpusStreams.h"
#include "tests/support/ErrorCapture.h"
#include "tests/support/ToolRunner.h"

namespace {

using test::Bytes;
using namespace jbig2corpus;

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

Page ourPage(const CorpusStream &s)
{
    ErrorCapture quiet;
    Object globals = s.hasGlobals ? Object(test::memoryStream(s.globals)) : Object();
    JBIG2Stream str(test::memoryStream(s.data), std::move(globals), nullptr);
    Page page;
    // readByBlocks resets the stream, which decodes the page.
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
TEST(JBIG2CorpusTest, PagesEqualJbig2decs)
{
    ASSERT_TRUE(haveTool("qpdf")) << "qpdf is missing (scripts/install-deps)";
    int status = 0;
    runTool("jbig2dec --version", &status);
    ASSERT_EQ(status, 0) << "jbig2dec is missing (scripts/install-deps)";
    const std::filesystem::path corpus = VELDRIN_CORPUS_DIR;
    ASSERT_TRUE(std::filesystem::is_directory(corpus)) << "corpus missing at " << corpus;
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("veldrin-jbig2-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);

    std::vector<std::string> problems;
    const std::vector<CorpusStream> streams = findCorpusStreams(corpus, &problems);
    for (const std::string &problem : problems) {
        ADD_FAILURE() << problem;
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
