// Corpus pages dominated by shadings and patterns, rendered at 150 dpi
// against `mutool draw` at the same resolution.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/GooString.h"
#include "document/PDFDoc.h"
#include "fonts/GlobalParams.h"
#include "raster/SplashBitmap.h"
#include "raster/SplashOutputDev.h"
#include "tests/raster/RasterTestSupport.h"
#include "tests/support/Corpus.h"
#include "tests/support/PixelCompare.h"
#include "tests/support/TempFiles.h"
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

// The list is a function-local static, built on the first call and then returned by reference, so
// the test can hold that reference while worker callbacks read the same entries. Page numbers
// count from 1; a page beyond the document's end counts as not rendered.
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
    // Stays false on each early return of the worker callback. The test body turns that into a
    // failure later, so the callbacks themselves make no assertions.
    bool rendered = false;
    PixelComparison comparison;
};

TEST(SplashShadingCorpusTest, PagesMatchMuPDFAt150Dpi)
{
    ASSERT_EQ(std::system("mutool -v >/dev/null 2>&1"), 0) << "mutool is missing (scripts/install-deps installs it)";
    // Set up before any document is opened and shared by all the callbacks. It may be reset only
    // once the parallel run has returned.
    globalParams = std::make_unique<GlobalParams>(VELDRIN_TEST_DATA_DIR);
    globalParams->setErrQuiet(true);
    GlobalParams::setFontDir("/usr/share/fonts/opentype/urw-base35/");
    const QuietErrors quiet;

    const std::string corpus = VELDRIN_CORPUS_DIR;
    const std::vector<ShadingPage> &pages = shadingPages();
    std::vector<std::filesystem::path> names;
    for (const ShadingPage &p : pages) {
        // One entry per listed page, not per file: GeoTopo appears five times. Index i therefore
        // means the same page in pages, names and results.
        names.emplace_back(corpus + "/" + p.file);
    }
    // Sized before the run so that each callback writes only its own slot. The vector never grows
    // while callbacks hold references into it, and no lock is needed.
    std::vector<PageResult> results(pages.size());
    forEachFileInParallel(names, std::chrono::seconds(300), [&](size_t i) {
        const std::string path = names[i].string();
        // Each callback opens its own document, even for several pages of one file, so no PDFDoc
        // is shared between callbacks.
        PDFDoc doc(std::make_unique<GooString>(path));
        if (!doc.isOk() || pages[i].page > doc.getNumPages()) {
            return;
        }
        const std::optional<PnmImage> ref = mutoolPageImage(path, pages[i].page, 150);
        if (!ref) {
            return;
        }
        results[i].comparison = comparePixels(renderPageImage(&doc, pages[i].page, 150), *ref);
        // Set last, so a true flag means that the comparison beside it has been filled in.
        results[i].rendered = true;
    });
    globalParams.reset();
    GlobalParams::setFontDir("");

    for (size_t i = 0; i < pages.size(); ++i) {
        SCOPED_TRACE(std::string(pages[i].file) + " page " + std::to_string(pages[i].page));
        // Report-only pages must render too; just the thresholds below are waived for them. A page
        // that failed ends the test here, so later pages print no figures.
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

// A CMYK page as two images the comparison reads: C, M, Y as three
// channels and K as gray, each inverted so that ink is dark.
struct CmykPlanes
{
    PnmImage cmy, k;
};

// Splits interleaved four-byte pixels into the two images. In a page 10 pixels wide, pixel (2, 1)
// has i = 12: its source bytes start at rowStride + 8, its inverted C, M and Y go to bytes 36 to
// 38, and its K goes to byte 12. A full ink value of 255 becomes 0.
CmykPlanes planesOf(int width, int height, const unsigned char *data, long long rowStride)
{
    CmykPlanes p;
    p.cmy = { width, height, 3, std::vector<unsigned char>(static_cast<size_t>(width) * height * 3) };
    p.k = { width, height, 1, std::vector<unsigned char>(static_cast<size_t>(width) * height) };
    for (int y = 0; y < height; ++y) {
        // The stride is applied per row because a bitmap's rows may be padded beyond width * 4
        // bytes. As a long long it also keeps the product out of int arithmetic.
        const unsigned char *row = data + y * rowStride;
        for (int x = 0; x < width; ++x) {
            const size_t i = static_cast<size_t>(y) * width + x;
            for (int c = 0; c < 3; ++c) {
                p.cmy.pixels[i * 3 + c] = static_cast<unsigned char>(255 - row[x * 4 + c]);
            }
            p.k.pixels[i] = static_cast<unsigned char>(255 - row[x * 4 + 3]);
        }
    }
    return p;
}

// Has mutool write the page as a CMYK PAM file, reads that back and splits it like our own bitmap.
// Returns nullopt when the output does not have the expected header or is too short.
std::optional<CmykPlanes> mutoolCmykPlanes(const std::string &path, int page, int dpi)
{
    const std::string out = tempPath("cmyk-" + std::to_string(page) + "-" + std::filesystem::path(path).stem().string() + ".pam");
    int status = 0;
    runTool("mutool draw -q -A 8 -r " + std::to_string(dpi) + " -c cmyk -o " + shellQuote(out) + " " + shellQuote(path) + " " + std::to_string(page)
                + " 2>/dev/null",
            &status);
    const std::string bytes = readFileBytes(out);
    // Deleted before the header is checked, so the early return leaves no file behind either.
    std::remove(out.c_str());
    const size_t end = bytes.find("ENDHDR\n");
    int width = 0, height = 0, depth = 0;
    // Pixels start 7 bytes after the match, the length of "ENDHDR\n". The size test comes last
    // because it needs the parsed width and height, and it keeps planesOf from reading past the
    // buffer: a 10 x 10 page needs 400 bytes after the header.
    if (end == std::string::npos || std::sscanf(bytes.c_str(), "P7\nWIDTH %d\nHEIGHT %d\nDEPTH %d", &width, &height, &depth) != 3 || depth != 4
        || bytes.size() < end + 7 + static_cast<size_t>(width) * height * 4) {
        return std::nullopt;
    }
    return planesOf(width, height, reinterpret_cast<const unsigned char *>(bytes.data() + end + 7), 4LL * width);
}

TEST(SplashShadingCorpusTest, CmykPagesMatchMuPDFInCmyk)
{
    ASSERT_EQ(std::system("mutool -v >/dev/null 2>&1"), 0) << "mutool is missing (scripts/install-deps installs it)";
    const QuietErrors quiet;
    const std::string corpus = VELDRIN_CORPUS_DIR;
    // issue17065's DeviceN space converts through a calculator into CalRGB,
    // which MuPDF (built without colour management) draws far darker; its
    // figure is only reported.
    for (const char *file : { "function_based_shading_cmyk", "postscript_type4_many_outputs", "bug1703683_page2_reduced", "issue17065" }) {
        SCOPED_TRACE(file);
        const bool reportOnly = std::string(file) == "issue17065";
        const std::string path = corpus + "/pdfjs/" + file + ".pdf";
        PDFDoc doc(std::make_unique<GooString>(path));
        ASSERT_TRUE(doc.isOk());
        const std::unique_ptr<SplashBitmap> page = cmykPageBitmap(&doc, 1, 150);
        ASSERT_TRUE(page && page->getDataPtr());
        const SplashBitmap *b = page.get();
        // Our rows use the bitmap's own stride, while the PAM rows are packed at exactly four
        // bytes per pixel.
        const CmykPlanes ours = planesOf(b->getWidth(), b->getHeight(), b->getDataPtr(), b->getRowStride());
        const std::optional<CmykPlanes> theirs = mutoolCmykPlanes(path, 1, 150);
        ASSERT_TRUE(theirs.has_value());
        // K is judged apart from C, M and Y, so black built from the three colours does not pass
        // for black ink, although the two look alike on paper.
        const PixelComparison cmy = comparePixels(ours.cmy, theirs->cmy), k = comparePixels(ours.k, theirs->k);
        std::printf("%-40s CMY %s\n%-40s K   %s\n", file, cmy.describe().c_str(), "", k.describe().c_str());
        if (!reportOnly) {
            EXPECT_GE(cmy.share(), 0.98) << cmy.describe();
            EXPECT_GE(k.share(), 0.98) << k.describe();
            EXPECT_LE(std::max(cmy.boxDistance, k.boxDistance), 2);
        }
    }
}

} // namespace
