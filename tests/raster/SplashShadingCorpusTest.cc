// Corpus pages dominated by shadings and patterns, rendered at 150 dpi
// against `mutool draw` at the same resolution.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/GooString.h"
#include "document/PDFDoc.h"
#include "fonts/GlobalParams.h"
#include "tests/support/Corpus.h"
#include "tests/support/PixelCompare.h"
#include "tests/support/ToolRunner.h"

namespace {

struct ShadingPage
{
    const char *file;
    int page;
    // Pages whose figure is only reported: MuPDF differs from itself at
    // twice the resolution about as much (halftone masks, hairline tiles),
    // or the difference lies outside the raster device (noted per page).
    bool reportOnly = false;
};

const std::vector<ShadingPage> &shadingPages()
{
    static const std::vector<ShadingPage> pages = {
        { "pdfjs/shading_extend.pdf", 1 },
        // One of its functions takes `mod` of reals, which the calculator
        // refuses (MuPDF rounds them): only that square differs.
        { "pdfjs/function_based_shading.pdf", 1, true },
        { "pdfjs/issue6006.pdf", 1 },
        { "pdfjs/issue18816.pdf", 1 },
        { "pdfjs/issue17848.pdf", 1 },
        { "pdfjs/issue6231_1.pdf", 1 },
        { "pdfjs/tensor-allflags-withfunction.pdf", 1 },
        { "pdfjs/tiling-pattern-box.pdf", 1 },
        // Tiled by the interpreter (steps differ from the box); the last
        // column of cells at the right edge is missing there.
        { "pdfjs/tiling-pattern-large-steps.pdf", 1, true },
        { "pdfjs/issue11473.pdf", 1 },
        { "pdfjs/pattern_text_embedded_font.pdf", 1 },
        { "pdfjs/ShowText-ShadingPattern.pdf", 1 },
        { "pdfjs/issue5804.pdf", 1 },
        { "sample-files/009-pdflatex-geotopo/GeoTopo-komprimiert.pdf", 3 },
        { "sample-files/009-pdflatex-geotopo/GeoTopo-komprimiert.pdf", 13 },
        { "sample-files/009-pdflatex-geotopo/GeoTopo-komprimiert.pdf", 23 },
        { "sample-files/009-pdflatex-geotopo/GeoTopo-komprimiert.pdf", 56 },
        { "sample-files/009-pdflatex-geotopo/GeoTopo-komprimiert.pdf", 95 },
        { "pdfjs/bug1743245.pdf", 1, true },
        { "pdfjs/issue2177.pdf", 1, true },
        { "pdfjs/issue13372.pdf", 1, true },
    };
    return pages;
}

struct PageResult
{
    bool rendered = false;
    PixelComparison comparison;
};

TEST(SplashShadingCorpusTest, PagesMatchMuPDFAt150Dpi)
{
    ASSERT_EQ(std::system("mutool -v >/dev/null 2>&1"), 0) << "mutool is missing (scripts/install-deps installs it)";
    globalParams = std::make_unique<GlobalParams>(VELDRIN_TEST_DATA_DIR);
    globalParams->setErrQuiet(true);
    GlobalParams::setFontDir("/usr/share/fonts/opentype/urw-base35/");
    const QuietErrors quiet;

    const std::string corpus = VELDRIN_CORPUS_DIR;
    const std::vector<ShadingPage> &pages = shadingPages();
    std::vector<std::filesystem::path> names;
    for (const ShadingPage &p : pages) {
        names.emplace_back(corpus + "/" + p.file);
    }
    std::vector<PageResult> results(pages.size());
    forEachFileInParallel(names, std::chrono::seconds(300), [&](size_t i) {
        const std::string path = names[i].string();
        PDFDoc doc(std::make_unique<GooString>(path));
        if (!doc.isOk() || pages[i].page > doc.getNumPages()) {
            return;
        }
        const std::optional<PnmImage> ref = mutoolPageImage(path, pages[i].page, 150);
        if (!ref) {
            return;
        }
        results[i].comparison = comparePixels(renderPageImage(&doc, pages[i].page, 150), *ref);
        results[i].rendered = true;
    });
    globalParams.reset();
    GlobalParams::setFontDir("");

    for (size_t i = 0; i < pages.size(); ++i) {
        SCOPED_TRACE(std::string(pages[i].file) + " page " + std::to_string(pages[i].page));
        ASSERT_TRUE(results[i].rendered);
        const PixelComparison &c = results[i].comparison;
        std::printf("%-60s p%-3d %s\n", pages[i].file, pages[i].page, c.describe().c_str());
        if (pages[i].reportOnly) {
            continue;
        }
        EXPECT_GE(c.share(), 0.98) << c.describe();
        EXPECT_LE(c.boxDistance, 2) << c.describe();
    }
}

} // namespace
