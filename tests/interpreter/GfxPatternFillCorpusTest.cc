// The pattern and shading fills on the corpus files against
// `mutool draw -F trace` as a black box: per page, the shadings filled
// (our device offers against MuPDF's fill_shade), and for the files whose
// tiles MuPDF expands cell by cell, the painted paths of the cells. Pages
// run onto counting devices, so the software fills' pieces stay cheap.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <string>
#include <vector>

#include "document/PDFDoc.h"
#include "tests/interpreter/GfxPatternFillTestHelpers.h"
#include "tests/support/Corpus.h"
#include "tests/support/ToolRunner.h"

namespace {

// Takes every shading type (and counts the offers) but refuses each fill,
// so the software fills run; tiling patterns are tiled by the interpreter.
class OfferCountingDev : public FillCountingDev
{
public:
    long long shadings = 0;
    long long tilings = 0;
    long long strokes = 0;

    bool handlesShadingType(int) override
    {
        ++shadings;
        return true;
    }
    bool handlesTilingPatterns() override
    {
        ++tilings;
        return false;
    }
    void stroke(GfxState *) override { ++strokes; }
    void eoFill(GfxState *) override { ++fills; }
};

struct TraceCounts
{
    long long fillShade = 0;
    long long fillPath = 0;
    long long strokePath = 0;
    long long tiles = 0;
};

long long countTag(const std::string &trace, const std::string &tag)
{
    long long n = 0;
    for (size_t at = trace.find(tag); at != std::string::npos; at = trace.find(tag, at + 1)) {
        ++n;
    }
    return n;
}

TraceCounts mutoolCounts(const std::string &path, int page)
{
    int status = 0;
    const std::string trace = runTool("mutool draw -F trace -o - " + shellQuote(path) + " " + std::to_string(page) + " 2>/dev/null", &status);
    return { countTag(trace, "<fill_shade"), countTag(trace, "<fill_path"), countTag(trace, "<stroke_path"), countTag(trace, "<tile") };
}

std::string corpusPath(const std::string &name)
{
    return std::string(VELDRIN_CORPUS_DIR) + "/" + name;
}

struct PageCase
{
    const char *file;
    int page;
    // MuPDF expands the pattern's cells one by one like the interpreter,
    // so their painted paths compare (MuPDF adds a cell beyond the clip
    // box's edge now and then).
    bool expandedCells;
    // Shadings we fill and MuPDF does not, for the reason given at the case.
    int extraShadings = 0;
};

} // namespace

TEST(GfxPatternFillCorpusTest, ShadingAndCellCountsAgainstMutool)
{
    int status = 0;
    runTool("mutool -v 2>&1", &status);
    if (status != 0) {
        FAIL() << "mutool is missing: scripts/install-deps installs mupdf-tools";
    }
    const PageCase cases[] = {
        { "pdfjs/shading_extend.pdf", 1, false },
        { "pdfjs/function_based_shading.pdf", 1, false },
        { "pdfjs/issue6006.pdf", 1, false },
        { "pdfjs/issue18816.pdf", 1, false },
        // A mesh whose every point is the same, off the page: MuPDF culls it.
        { "pdfjs/issue17848.pdf", 1, false, 1 },
        { "pdfjs/issue6231_1.pdf", 1, false },
        { "pdfjs/tensor-allflags-withfunction.pdf", 1, false },
        { "pdfjs/tiling-pattern-box.pdf", 1, true },
        { "pdfjs/tiling-pattern-large-steps.pdf", 1, true },
        { "pdfjs/issue11473.pdf", 1, false },
        { "pdfjs/pattern_text_embedded_font.pdf", 1, false },
        // Text paints its pattern string by string; MuPDF once per text object.
        { "pdfjs/ShowText-ShadingPattern.pdf", 1, false, 1 },
        { "pdfjs/issue5804.pdf", 1, false },
        { "pdfjs/bug1743245.pdf", 1, false },
        { "pdfjs/issue2177.pdf", 1, false },
        { "pdfjs/issue13372.pdf", 1, false },
        { "sample-files/009-pdflatex-geotopo/GeoTopo-komprimiert.pdf", 3, false },
        { "sample-files/009-pdflatex-geotopo/GeoTopo-komprimiert.pdf", 56, false },
        { "sample-files/009-pdflatex-geotopo/GeoTopo-komprimiert.pdf", 95, false },
    };
    QuietErrors quiet;
    for (const PageCase &c : cases) {
        SCOPED_TRACE(std::string(c.file) + " p" + std::to_string(c.page));
        const std::string path = corpusPath(c.file);
        auto doc = std::make_unique<PDFDoc>(std::make_unique<GooString>(path));
        ASSERT_TRUE(doc->isOk());
        ASSERT_LE(c.page, doc->getNumPages());
        OfferCountingDev dev;
        const auto start = std::chrono::steady_clock::now();
        doc->displayPage(&dev, c.page, 72, 72, 0, true, false, false);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const TraceCounts ref = mutoolCounts(path, c.page);
        std::cout << c.file << " p" << c.page << ": shadings " << dev.shadings << " / mutool " << ref.fillShade << ", tiling fills " << dev.tilings << " / mutool tiles " << ref.tiles << ", fills " << dev.fills
                  << " strokes " << dev.strokes << " / mutool " << ref.fillPath << " " << ref.strokePath << ", " << seconds << " s\n";
        EXPECT_EQ(dev.shadings, ref.fillShade + c.extraShadings);
        // Where MuPDF repeats a tile, the interpreter tiles the same fills.
        if (ref.tiles > 0) {
            EXPECT_EQ(dev.tilings, ref.tiles);
        }
        if (c.expandedCells) {
            EXPECT_NEAR(dev.strokes, ref.strokePath, std::max(1.0, ref.strokePath / 50.0));
            EXPECT_NEAR(dev.fills, ref.fillPath, std::max(1.0, ref.fillPath / 50.0));
        }
    }
}
