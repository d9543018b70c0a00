// The page bitmap is not cleared to the paper colour at the start of a page
// (only its alpha plane is), nor is a group's bitmap that starts empty:
// every painter weights the destination colour by its alpha and the end of
// the page writes the paper wherever alpha is 0.
// Proof on corpus pages full of blend modes, non-isolated and knockout
// groups, soft masks, tiling patterns, shadings and masked images: each page
// is drawn twice, once with the colour planes filled with noise after
// startPage and beginTransparencyGroup and once with them holding the paper
// or group colour (what a full clear writes); the finished pages must be
// the same bytes.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/GooString.h"
#include "document/PDFDoc.h"
#include "fonts/GlobalParams.h"
#include "raster/SplashBitmap.h"
#include "raster/SplashOutputDev.h"
#include "tests/raster/RasterTestSupport.h"
#include "tests/raster/SplashGroupTestSupport.h"

namespace {

// A device whose page starts with chosen bytes under the transparent page:
// noise, or the paper colour in memory order.
class FilledPageDevice : public SplashOutputDev
{
public:
    FilledPageDevice(SplashColorMode mode, const unsigned char *paper, bool noise)
        : SplashOutputDev(mode, 4, false, const_cast<unsigned char *>(paper)), noise(noise), mode(mode)
    {
        std::memcpy(paperBytes, paper, sizeof(paperBytes));
    }

    void startPage(int pageNum, GfxState *state, XRef *xref) override
    {
        SplashOutputDev::startPage(pageNum, state, xref);
        SplashBitmap *b = getBitmap();
        unsigned char *data = b->getDataPtr();
        const int bpp = mode == splashModeMono8 ? 1 : mode == splashModeXBGR8 ? 4 : 3;
        // The paper colour is given blue first for the RGB modes.
        unsigned char pixel[4] = { paperBytes[0], paperBytes[1], paperBytes[2], 255 };
        if (mode == splashModeRGB8) {
            std::swap(pixel[0], pixel[2]);
        }
        for (int y = 0; y < b->getHeight(); ++y) {
            unsigned char *p = data + static_cast<long long>(y) * b->getRowStride();
            for (int x = 0; x < b->getWidth() * bpp; ++x) {
                seed = seed * 1103515245u + 12345u;
                p[x] = noise ? static_cast<unsigned char>(seed >> 16) : pixel[x % bpp];
            }
        }
    }

    // A group that starts empty has its colour planes left as they were too:
    // noise, or the zero colour a full clear writes.
    void beginTransparencyGroup(GfxState *state, const double *bbox, GfxColorSpace *blendingColorSpace, bool isolated, bool knockout,
                                bool forSoftMask) override
    {
        SplashOutputDev::beginTransparencyGroup(state, bbox, blendingColorSpace, isolated, knockout, forSoftMask);
        SplashBitmap *b = getBitmap();
        const unsigned char *pending = b->getUnpaintedPixel();
        if (!pending) {
            return;
        }
        const SplashColorMode groupMode = b->getMode();
        const int bpp = groupMode == splashModeMono8 ? 1 : groupMode == splashModeXBGR8 ? 4 : 3;
        for (int y = 0; y < b->getHeight(); ++y) {
            unsigned char *p = b->getDataPtr() + static_cast<long long>(y) * b->getRowStride();
            for (int x = 0; x < b->getWidth() * bpp; ++x) {
                seed = seed * 1103515245u + 12345u;
                p[x] = noise ? static_cast<unsigned char>(seed >> 16) : pending[x % bpp];
            }
        }
    }

private:
    bool noise;
    SplashColorMode mode;
    unsigned char paperBytes[splashMaxColorComps] = {};
    unsigned int seed = 0x2545f491u;
};

struct UnpaintedCase
{
    const char *file;
    int firstPage = 1;
    int lastPage = 1; // 0: to the last page
    double dpi = 150;
};

std::ostream &operator<<(std::ostream &os, const UnpaintedCase &c)
{
    return os << c.file << " pages " << c.firstPage << "-" << c.lastPage << " @" << c.dpi;
}

const char *const geoTopo = "sample-files/009-pdflatex-geotopo/GeoTopo-komprimiert.pdf";
const char *const freeCulture = "pdfjs/freeculture.pdf";

const UnpaintedCase unpaintedCases[] = {
    // Whole documents, in parts that run side by side.
    { geoTopo, 1, 60, 72 },
    { geoTopo, 61, 0, 72 },
    { freeCulture, 1, 90, 72 },
    { freeCulture, 91, 180, 72 },
    { freeCulture, 181, 270, 72 },
    { freeCulture, 271, 0, 72 },
    // Image pages: masks, Matte, colour keys, DeviceN.
    { "pdfjs/images.pdf" },
    { "pdfjs/colorkeymask.pdf" },
    { "pdfjs/smaskdim.pdf" },
    { "pdfjs/cmykjpeg.pdf" },
    { "pdfjs/issue13931.pdf" },
    { "pdfjs/issue17147.pdf" },
    { "pdfjs/issue4246.pdf" },
    { "pdfjs/bug1815476.pdf" },
    { "pdfjs/issue7200.pdf" },
    { "pdfjs/issue9940.pdf" },
    { "pdfjs/devicen.pdf" },
    { "qpdf/qpdf/png-filters.pdf" },
    { "sample-files/019-grayscale-image/grayscale-image.pdf" },
    // Shadings and tiling patterns.
    { "pdfjs/shading_extend.pdf" },
    { "pdfjs/function_based_shading.pdf" },
    { "pdfjs/issue6006.pdf" },
    { "pdfjs/issue18816.pdf" },
    { "pdfjs/issue17848.pdf" },
    { "pdfjs/issue6231_1.pdf" },
    { "pdfjs/tensor-allflags-withfunction.pdf" },
    { "pdfjs/tiling-pattern-box.pdf" },
    { "pdfjs/tiling-pattern-large-steps.pdf" },
    { "pdfjs/issue11473.pdf" },
    { "pdfjs/pattern_text_embedded_font.pdf" },
    { "pdfjs/ShowText-ShadingPattern.pdf" },
    { "pdfjs/issue5804.pdf" },
    { "pdfjs/bug1743245.pdf" },
    { "pdfjs/issue2177.pdf" },
    { "pdfjs/issue13372.pdf" },
    // Blend modes, groups (knockout, nested, non-isolated), soft masks.
    { "pdfjs/blendmode.pdf", 1, 0 },
    { "pdfjs/bug1721218_reduced.pdf", 1, 0 },
    { "pdfjs/issue19360.pdf", 1, 0 },
    { "pdfjs/issue16287.pdf", 1, 0 },
    { "pdfjs/issue9017_reduced.pdf", 1, 0 },
    { "pdfjs/bug1019475_1.pdf", 1, 0 },
    { "pdfjs/bug1883609.pdf", 1, 0 },
    { "pdfjs/knockout_nested.pdf", 1, 0 },
    { "pdfjs/smask_luminosity_oob_transfer.pdf", 1, 0 },
    { "pdfjs/issue14200.pdf", 1, 0 },
    { "pdfjs/issue18529.pdf", 1, 0 },
    { "pdfjs/issue14046.pdf", 1, 0 },
    { "pdfjs/issue6652.pdf", 1, 0 },
    { "pdfjs/issue3885.pdf", 1, 0 },
    { "pdfjs/issue17215.pdf", 1, 0 },
    { "pdfjs/highlight.pdf", 1, 0 },
    { "qpdf/qpdf/i3.pdf", 1, 0 },
    { "qpdf/qpdf/nested-images.pdf", 1, 0 },
};

class SplashUnpaintedCorpusTest : public ::testing::TestWithParam<UnpaintedCase>
{
protected:
    static void SetUpTestSuite() { setUpCorpusRendering(); }
    static void TearDownTestSuite() { tearDownCorpusRendering(); }
};

// Rows of the page's colour bytes (row padding left out).
std::vector<unsigned char> pageBytes(const SplashBitmap *b, int bpp)
{
    std::vector<unsigned char> out;
    const size_t rowBytes = static_cast<size_t>(b->getWidth()) * bpp;
    for (int y = 0; y < b->getHeight(); ++y) {
        const unsigned char *p = b->getDataPtr() + static_cast<long long>(y) * b->getRowStride();
        out.insert(out.end(), p, p + rowBytes);
    }
    return out;
}

TEST_P(SplashUnpaintedCorpusTest, NoiseUnderTransparentPageNeverReachesTheOutput)
{
    const UnpaintedCase &c = GetParam();
    const std::string path = std::string(VELDRIN_CORPUS_DIR) + "/" + c.file;
    PDFDoc doc(std::make_unique<GooString>(path));
    ASSERT_TRUE(doc.isOk()) << path;
    const int last = c.lastPage ? c.lastPage : doc.getNumPages();
    // RGB8 on white everywhere; the transparency pages also in the other
    // modes that skip the clear, on a paper that is not grey.
    struct ModeCase
    {
        SplashColorMode mode;
        int bpp;
        unsigned char paper[splashMaxColorComps];
    };
    std::vector<ModeCase> modes = { { splashModeRGB8, 3, { 255, 255, 255, 255 } } };
    if (c.lastPage == 0 && c.firstPage == 1 && c.dpi == 150) {
        modes.push_back({ splashModeXBGR8, 4, { 200, 230, 250, 255 } });
        modes.push_back({ splashModeBGR8, 3, { 10, 240, 128, 0 } });
        modes.push_back({ splashModeMono8, 1, { 222 } });
    }
    for (const ModeCase &m : modes) {
        FilledPageDevice noisy(m.mode, m.paper, true);
        FilledPageDevice papered(m.mode, m.paper, false);
        noisy.startDoc(&doc);
        papered.startDoc(&doc);
        for (int page = c.firstPage; page <= last; ++page) {
            doc.displayPage(&noisy, page, c.dpi, c.dpi, 0, false, true, false);
            doc.displayPage(&papered, page, c.dpi, c.dpi, 0, false, true, false);
            const SplashBitmap *a = noisy.getBitmap(), *b = papered.getBitmap();
            ASSERT_EQ(a->getWidth(), b->getWidth());
            ASSERT_EQ(a->getHeight(), b->getHeight());
            EXPECT_TRUE(pageBytes(a, m.bpp) == pageBytes(b, m.bpp)) << "page " << page << " mode " << m.mode;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Corpus, SplashUnpaintedCorpusTest, ::testing::ValuesIn(unpaintedCases));

// Small pages whose groups leave most of their box at alpha 0: soft masks
// of both kinds with a backdrop, a blend mode in an isolated group, a
// non-isolated and a knockout group inside one.
TEST_F(SplashUnpaintedCorpusTest, NoiseUnderEmptyGroupPixelsNeverReachesTheOutput)
{
    const std::string square = "0.8 g 40 40 20 20 re f";
    const auto masked = [&](const std::string &mask) {
        return groupPdf("0 0 1 rg 0 0 100 100 re f /M gs 1 0 0 rg 0 0 100 100 re f", "<< /ExtGState << /M @0 >> >>",
                        { plainObject("<< /SMask << " + mask + " /G @1 >> >>"), formObject("/Group << /S /Transparency /CS /DeviceGray >>", square) });
    };
    const std::vector<std::string> pages = {
        masked("/S /Luminosity /BC [0.3]"),
        masked("/S /Alpha"),
        groupPdf("0.2 0.6 0.9 rg 0 0 100 100 re f /G Do", "<< /XObject << /G @0 >> >>",
                 { formObject("/Group << /S /Transparency /I true >> /Resources << /ExtGState << /B @1 >> >>", "/B gs 1 0.5 0 rg 20 20 30 30 re f"),
                   plainObject("<< /BM /Hue /ca 0.7 >>") }),
        groupPdf("0.2 0.6 0.9 rg 0 0 100 100 re f /G Do", "<< /XObject << /G @0 >> >>",
                 { formObject("/Group << /S /Transparency /I true >> /Resources << /XObject << /N @1 /K @2 >> >>", "/N Do /K Do"),
                   formObject("/Group << /S /Transparency >> /Resources << /ExtGState << /B @3 >> >>", "/B gs 0 1 0 rg 30 30 30 30 re f"),
                   formObject("/Group << /S /Transparency /K true >> /Resources << /ExtGState << /B @3 >> >>",
                              "/B gs 1 0 0 rg 10 10 40 40 re f 0 0 1 rg 30 30 40 40 re f"),
                   plainObject("<< /BM /Multiply /ca 0.6 >>") }),
    };
    const unsigned char white[splashMaxColorComps] = { 255, 255, 255, 255 };
    for (size_t i = 0; i < pages.size(); ++i) {
        for (SplashColorMode mode : { splashModeRGB8, splashModeMono8 }) {
            std::unique_ptr<PDFDoc> doc = openPdf(pages[i]);
            ASSERT_TRUE(doc->isOk());
            FilledPageDevice noisy(mode, white, true), papered(mode, white, false);
            noisy.startDoc(doc.get());
            papered.startDoc(doc.get());
            doc->displayPage(&noisy, 1, 72, 72, 0, false, true, false);
            doc->displayPage(&papered, 1, 72, 72, 0, false, true, false);
            const int bpp = mode == splashModeMono8 ? 1 : 3;
            EXPECT_TRUE(pageBytes(noisy.getBitmap(), bpp) == pageBytes(papered.getBitmap(), bpp)) << "page " << i << " mode " << mode;
        }
    }
}

} // namespace
