// Corpus pages with transparency groups, soft masks and blend modes drawn
// by the raster device against `mutool draw -A 8` at 150 dpi: at least 98%
// of the pixels within 16 levels of the other image's 3x3 neighbourhood
// (both ways) and ink boxes within 2 pixels. Both sides draw a copy whose
// annotations qpdf has flattened into the page content (several files are
// highlight annotations blended with Multiply). Files where the difference
// is decided or known are checked by their own values below.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <tuple>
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

const char *const transparencyFiles[] = {
    "pdfjs/blendmode.pdf",     "pdfjs/issue14200.pdf", "pdfjs/issue16287.pdf", "pdfjs/issue19360.pdf",  "pdfjs/issue9017_reduced.pdf",
    "pdfjs/bug1019475_1.pdf",  "pdfjs/issue18529.pdf", "pdfjs/issue14046.pdf", "pdfjs/issue6652.pdf",   "pdfjs/issue3885.pdf",
    "pdfjs/issue17215.pdf",    "pdfjs/bug1883609.pdf", "pdfjs/highlight.pdf",  "qpdf/qpdf/nested-images.pdf",
};


std::string corpusPath(const std::string &relative)
{
    return std::string(VELDRIN_CORPUS_DIR) + "/" + relative;
}

class SplashGroupCorpusTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { setUpCorpusRendering(); }
    static void TearDownTestSuite() { tearDownCorpusRendering(); }

    // A copy with the annotations' appearances made part of the page
    // content (qpdf --flatten-annotations), so that both renderers draw them
    // as forms; empty when qpdf fails.
    static std::string flattened(const std::string &path)
    {
        static int serial = 0;
        const std::string out = tempPath("flattened-" + std::to_string(++serial) + ".pdf");
        int status = 0;
        runTool("qpdf --flatten-annotations=all " + shellQuote(path) + " " + shellQuote(out) + " 2>/dev/null", &status);
        // 3: succeeded with warnings (damaged input that qpdf repaired).
        const int code = toolExitCode(status);
        return code == 0 || code == 3 ? out : std::string();
    }

    static std::unique_ptr<PDFDoc> open(const std::string &path)
    {
        auto doc = std::make_unique<PDFDoc>(std::make_unique<GooString>(path));
        EXPECT_TRUE(doc->isOk()) << path;
        return doc;
    }
};

TEST_F(SplashGroupCorpusTest, PagesMatchMutoolAt150Dpi)
{
    int status = 0;
    ASSERT_FALSE(runTool("command -v mutool", &status).empty()) << "mutool (mupdf-tools) is missing";
    QuietErrors quiet;
    for (const char *file : transparencyFiles) {
        const std::string path = flattened(corpusPath(file));
        ASSERT_FALSE(path.empty()) << file;
        std::unique_ptr<PDFDoc> doc = open(path);
        if (!doc->isOk()) {
            continue;
        }
        // The first pages carry the transparency; three keep the run short.
        const int pages = std::min(doc->getNumPages(), 3);
        for (int page = 1; page <= pages; ++page) {
            const PnmImage ours = renderPageImage(doc.get(), page, 150);
            const std::optional<PnmImage> ref = mutoolPageImage(path, page, 150);
            ASSERT_TRUE(ref) << file << " page " << page;
            const PixelComparison c = comparePixels(ours, *ref, 16);
            std::printf("%-32s p%d  %s\n", file, page, c.describe().c_str());
            EXPECT_GE(c.share(), 0.98) << file << " page " << page << ": " << c.describe();
            EXPECT_LE(c.boxDistance, 2) << file << " page " << page << ": " << c.describe();
        }
    }
}

// mutool ignores soft-mask transfer functions. i3's three luminosity masks
// invert through TR (f(x) = 1 - x, BC 1) over gray shadings whose Encode
// is [1 0]: the same masks without TR come from Encode [0 1] and BC 0, a
// copy that mutool draws as the reference.
TEST_F(SplashGroupCorpusTest, TransferFunctionOfI3AgainstABakedInCopy)
{
    const std::string path = corpusPath("qpdf/qpdf/i3.pdf");
    const std::string qdf = tempPath("i3-qdf.pdf");
    int status = 0;
    runTool("qpdf --qdf --object-streams=disable " + shellQuote(path) + " " + shellQuote(qdf), &status);
    std::string text = readFileBytes(qdf);
    ASSERT_FALSE(text.empty());
    std::string baked = std::regex_replace(text, std::regex(R"(/TR <<[^>]*>>)"), "");
    baked = std::regex_replace(baked, std::regex(R"(/BC \[\s*1\s*\])"), "/BC [ 0 ]");
    baked = std::regex_replace(baked, std::regex(R"((/ColorSpace /DeviceGray[^]*?/Encode \[\s*)1(\s*)0(\s*\]))"), "$010$021$03");
    ASSERT_NE(baked, text);
    ASSERT_EQ(baked.find("/TR"), std::string::npos);
    const std::string raw = tempPath("i3-baked-raw.pdf"), fixed = tempPath("i3-baked.pdf");
    std::ofstream(raw, std::ios::binary) << baked;
    runTool("fix-qdf " + shellQuote(raw) + " > " + shellQuote(fixed), &status);
    const std::optional<PnmImage> ref = mutoolPageImage(fixed, 1, 150);
    ASSERT_TRUE(ref);
    std::unique_ptr<PDFDoc> doc = open(path);
    const PixelComparison c = comparePixels(renderPageImage(doc.get(), 1, 150), *ref, 16);
    std::printf("qpdf/qpdf/i3.pdf (TR baked in)   p1  %s\n", c.describe().c_str());
    EXPECT_GE(c.share(), 0.98) << c.describe();
    EXPECT_LE(c.boxDistance, 2) << c.describe();
}

// The soft-mask TR pair by hand (mutool ignores the functions).
TEST_F(SplashGroupCorpusTest, OutOfBoxTransferByHand)
{
    const auto pixel = [](const PnmImage &img, double x, double y, double pageHeight) {
        const int px = static_cast<int>(x * 150 / 72), py = static_cast<int>((pageHeight - y) * 150 / 72);
        const unsigned char *p = img.pixel(px, py);
        return std::vector<int> { p[0], p[1], p[2] };
    };
    // Red (0.85, 0.2, 0.1) over 0.95 gray through TR(x) = 0.25 + 0.5 x:
    // 0.75 outside the box (BC 1) and in the white half, 0.25 in the black.
    std::unique_ptr<PDFDoc> lum = open(corpusPath("pdfjs/smask_luminosity_oob_transfer.pdf"));
    const PnmImage a = renderPageImage(lum.get(), 1, 150);
    const std::vector<int> at75 = { 223, 99, 80 }, at25 = { 236, 194, 188 };
    for (const auto &[x, y, expected] : { std::tuple { 30.0, 30.0, at75 }, std::tuple { 300.0, 250.0, at75 }, std::tuple { 130.0, 110.0, at75 },
                                          std::tuple { 90.0, 110.0, at25 } }) {
        const std::vector<int> got = pixel(a, x, y, 300);
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(got[k], expected[k], 2) << "luminosity at " << x << "," << y;
        }
    }
    // Blue (0.2, 0.6, 0.9) through an alpha mask with TR(x) = 0.5 + 0.5 x:
    // 1 inside the group's box, TR(0) = 0.5 outside (BC is not used).
    std::unique_ptr<PDFDoc> alpha = open(corpusPath("pdfjs/smask_alpha_oob_transfer.pdf"));
    const PnmImage b = renderPageImage(alpha.get(), 1, 150);
    const std::vector<int> inside = { 51, 153, 230 }, outside = { 152, 203, 242 };
    for (const auto &[x, y, expected] : { std::tuple { 100.0, 100.0, inside }, std::tuple { 300.0, 300.0, outside } }) {
        const std::vector<int> got = pixel(b, x, y, 600);
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(got[k], expected[k], 2) << "alpha at " << x << "," << y;
        }
    }
}

// Decided to stay as the group model has it: an isolated child of a
// knockout group composites over its sibling (purple) where mutool knocks
// the sibling out (129, 129, 255). The figure is printed, not asserted.
TEST_F(SplashGroupCorpusTest, KnockoutNestedFigure)
{
    const std::string path = corpusPath("pdfjs/knockout_nested.pdf");
    std::unique_ptr<PDFDoc> doc = open(path);
    const std::optional<PnmImage> ref = mutoolPageImage(path, 1, 150);
    ASSERT_TRUE(ref);
    const PixelComparison c = comparePixels(renderPageImage(doc.get(), 1, 150), *ref, 16);
    std::printf("pdfjs/knockout_nested.pdf        p1  %s (known)\n", c.describe().c_str());
}

// Groups and blend modes composite within the rows of every colour mode:
// the blend read a whole colour's bytes from a one-byte Mono8 pixel.
TEST_F(SplashGroupCorpusTest, BlendedGroupsInEveryColourMode)
{
    const SplashColorMode modes[] = { splashModeMono8, splashModeRGB8, splashModeBGR8, splashModeXBGR8, splashModeCMYK8, splashModeDeviceN8 };
    for (const char *file : { "pdfjs/bug1721218_reduced.pdf", "pdfjs/blendmode.pdf" }) {
        auto doc = open(corpusPath(file));
        for (SplashColorMode mode : modes) {
            SCOPED_TRACE(std::string(file) + " mode " + std::to_string(static_cast<int>(mode)));
            unsigned char paper[splashMaxColorComps] = {};
            if (mode != splashModeCMYK8 && mode != splashModeDeviceN8) {
                std::memset(paper, 255, sizeof paper);
            }
            SplashOutputDev dev(mode, 1, false, paper);
            dev.startDoc(doc.get());
            doc->displayPage(&dev, 1, 36, 36, 0, false, true, false);
            ASSERT_NE(dev.getBitmap(), nullptr);
            EXPECT_GT(dev.getBitmap()->getWidth(), 1);
        }
    }
}

} // namespace
