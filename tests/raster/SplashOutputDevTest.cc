// The raster device's page cycle, paper and colour handling, and the paths,
// clips and colours it hands to the rasterizer, on pages built in the test.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "document/PDFDoc.h"
#include "document/PDFRectangle.h"
#include "interpreter/GfxPath.h"
#include "interpreter/GfxState.h"
#include "raster/Splash.h"
#include "raster/SplashBitmap.h"
#include "raster/SplashOutputDev.h"
#include "raster/SplashPath.h"
#include "raster/SplashPattern.h"
#include "tests/support/RecordingOutputDev.h"

namespace {

// One byte for each component a bitmap can have, so the same array serves as paper in every mode
// that needs up to splashMaxColorComps bytes. In CMYK these bytes would mean full ink, which is
// why the CMYK tests pass an array of zeros instead.
const unsigned char white[splashMaxColorComps] = { 255, 255, 255, 255, 255, 255, 255, 255 };

// A state over a page box of w x h points at dpi, as the page display makes it.
std::unique_ptr<GfxState> pageState(double w, double h, double dpi = 72)
{
    // The bitmap size the device derives is points * dpi / 72: a 200 x 100 box at 144 dpi gives
    // 400 x 200 pixels. The last constructor argument turns the y axis over, so device row 0 is
    // the top of the page while user y still grows upwards.
    const PDFRectangle box(0, 0, w, h);
    return std::make_unique<GfxState>(dpi, dpi, &box, 0, true);
}

// Renders the 200 x 100 point page of the content streams at 72 dpi.
void renderContent(SplashOutputDev &dev, const std::vector<std::string> &content, const std::string &resources = "<< >>")
{
    // The document lives only as long as this call. Afterwards callers may read the device's
    // bitmap, but must not rely on anything belonging to the document.
    TracePage page(content, resources);
    dev.startDoc(page.doc());
    page.doc()->displayPage(&dev, 1, 72, 72, 0, true, false, false);
}

// The colour bytes of a pixel in the bitmap's component order (R, G, B for
// every RGB layout).
std::vector<int> pixelAt(const SplashOutputDev &dev, int x, int y)
{
    // The length of the result follows the bitmap's mode: one value for Mono8, three for RGB8,
    // four for CMYK8 and XBGR8. Comparing whole vectors therefore checks the component count too,
    // and an XBGR8 expectation needs its fourth value, 255.
    SplashColor p;
    dev.getBitmap()->getPixel(x, y, p);
    const int n = splashColorModeNComps[dev.getBitmap()->getMode()];
    return std::vector<int>(p, p + n);
}

std::vector<int> rgb(int r, int g, int b)
{
    return { r, g, b };
}

// Starts two pages of the same size and compares bitmap pointers, then starts a third at double
// the resolution. The reuse matters to a caller that keeps the pointer from getBitmap() across
// pages of one size; a change of size ends that.
TEST(SplashOutputDevPageTest, BitmapIsReusedAtEqualSizeAndReplacedOtherwise)
{
    SplashOutputDev dev(splashModeRGB8, 1, false, white);
    dev.startDoc(nullptr);
    const auto state = pageState(200, 100);
    dev.startPage(1, state.get(), nullptr);
    SplashBitmap *first = dev.getBitmap();
    Splash *firstSplash = dev.getSplash();
    EXPECT_EQ(first->getWidth(), 200);
    EXPECT_EQ(first->getHeight(), 100);
    dev.endPage();
    dev.startPage(2, state.get(), nullptr);
    EXPECT_EQ(dev.getBitmap(), first);
    // A new rasterizer per page; stroke adjustment on, flatness 1.
    EXPECT_NE(dev.getSplash(), nullptr);
    EXPECT_TRUE(dev.getSplash()->getStrokeAdjust());
    EXPECT_EQ(dev.getSplash()->getFlatness(), 1);
    EXPECT_EQ(dev.getSplash()->getMiterLimit(), 10);
    (void)firstSplash;
    dev.endPage();

    // The same page box at twice the resolution: 200 * 144 / 72 = 400 pixels by 100 * 144 / 72 =
    // 200, so the 200 x 100 bitmap no longer fits.
    const auto bigger = pageState(200, 100, 144);
    dev.startPage(3, bigger.get(), nullptr);
    EXPECT_EQ(dev.getBitmapWidth(), 400);
    EXPECT_EQ(dev.getBitmapHeight(), 200);
    dev.endPage();
}

TEST(SplashOutputDevPageTest, TinyPagesAndStatelessPagesAreOnePixel)
{
    SplashOutputDev dev(splashModeRGB8, 1, false, white);
    // 0.4 points at 72 dpi is 0.4 of a pixel, which would round to an empty bitmap; the device
    // must raise each side to 1.
    const auto tiny = pageState(0.4, 0.4);
    dev.startPage(1, tiny.get(), nullptr);
    EXPECT_EQ(dev.getBitmapWidth(), 1);
    EXPECT_EQ(dev.getBitmapHeight(), 1);
    dev.endPage();
    // With no state there is no page size to read, and the device still has to provide a bitmap
    // and a rasterizer.
    dev.startPage(1, nullptr, nullptr);
    EXPECT_EQ(dev.getBitmapWidth(), 1);
    EXPECT_EQ(dev.getBitmapHeight(), 1);
    dev.endPage();
}

// 30000 x 30000 RGB pixels exceed what a bitmap may allocate: the page
// renders into 1 x 1 instead.
TEST(SplashOutputDevPageTest, APageWithoutPixelStorageFallsBackToOnePixel)
{
    SplashOutputDev dev(splashModeRGB8, 1, false, white);
    // At three bytes a pixel a row takes 90000 bytes, and 30000 rows make 2,700,000,000 bytes,
    // more than a signed 32-bit integer can hold.
    const auto huge = pageState(30000, 30000);
    dev.startPage(1, huge.get(), nullptr);
    EXPECT_EQ(dev.getBitmapWidth(), 1);
    EXPECT_EQ(dev.getBitmapHeight(), 1);
    // The state still describes the huge page while the raster is a single pixel, so drawing has
    // to go by the bitmap's real size and not by the state's.
    dev.fill(huge.get());
    dev.endPage();
}

// A display that stops inside a group leaves the group's bitmap current;
// the next page starts on the page bitmap again (and nothing leaks).
TEST(SplashOutputDevPageTest, APageLeftInsideAGroupIsUnwoundByTheNextPage)
{
    SplashOutputDev dev(splashModeRGB8, 1, false, white);
    const auto state = pageState(200, 100);
    dev.startPage(1, state.get(), nullptr);
    SplashBitmap *page = dev.getBitmap();
    const double bbox[4] = { 10, 10, 50, 50 };
    dev.beginTransparencyGroup(state.get(), bbox, nullptr, true, false, false);
    EXPECT_NE(dev.getBitmap(), page);
    // Started with neither endTransparencyGroup nor endPage, as after an aborted display. The
    // pointer must equal the one saved before the group: the page bitmap was set aside, not
    // replaced, and its size still fits.
    dev.startPage(2, state.get(), nullptr);
    EXPECT_EQ(dev.getBitmap(), page);
    EXPECT_EQ(dev.getBitmapWidth(), 200);
    dev.endPage();
    // This group is left open on purpose, so that the device's destructor has to release a group
    // bitmap and the page bitmap beneath it.
    dev.beginTransparencyGroup(state.get(), bbox, nullptr, true, false, false);
}

TEST(SplashOutputDevPageTest, ScreenFollowsTheResolution)
{
    // Both resolutions have to reach 300 for the clustered screen: 299.9 falls just short, and 600
    // x 72 shows that one high axis is not enough.
    struct Case
    {
        double h, v;
        int kind, size;
    };
    const Case cases[] = {
        { 299.9, 299.9, splashScreenDispersed, 4 },
        { 300, 300, splashScreenStochasticClustered, 64 },
        { 600, 72, splashScreenDispersed, 4 },
    };
    for (const Case &c : cases) {
        SplashOutputDev dev(splashModeMono8, 1, false, white);
        const PDFRectangle box(0, 0, 10, 10);
        GfxState state(c.h, c.v, &box, 0, true);
        dev.startPage(1, &state, nullptr);
        EXPECT_EQ(dev.getScreenParams().kind, c.kind) << c.h << " x " << c.v;
        EXPECT_EQ(dev.getScreenParams().size, c.size) << c.h << " x " << c.v;
        dev.endPage();
    }
}

// Paper bytes are in the bitmap's memory order: B, G, R for BGR8 and XBGR8.
TEST(SplashOutputDevPageTest, PaperColourFillsTheBlankPageInEveryMode)
{
    // The paper is given in memory order and the pixel is read back in component order, so the two
    // lists differ for the BGR layouts: paper { 30, 20, 10 } reads back as { 10, 20, 30 }.
    struct Case
    {
        SplashColorMode mode;
        std::vector<unsigned char> paper;
        std::vector<int> pixel; // component order
    };
    const std::vector<Case> cases = {
        { splashModeMono8, { 200 }, { 200 } },
        { splashModeRGB8, { 10, 20, 30 }, { 10, 20, 30 } },
        { splashModeBGR8, { 30, 20, 10 }, { 10, 20, 30 } },
        { splashModeXBGR8, { 30, 20, 10, 255 }, { 10, 20, 30, 255 } },
        { splashModeCMYK8, { 1, 2, 3, 4 }, { 1, 2, 3, 4 } },
    };
    for (const Case &c : cases) {
        unsigned char paper[splashMaxColorComps] = {};
        std::copy(c.paper.begin(), c.paper.end(), paper);
        SplashOutputDev dev(c.mode, 1, false, paper);
        renderContent(dev, { "" });
        EXPECT_EQ(pixelAt(dev, 0, 0), c.pixel) << "mode " << c.mode;
        // The opposite corner, the last column and row of the 200 x 100 bitmap, shows that the
        // fill covers the page to its end.
        EXPECT_EQ(pixelAt(dev, 199, 99), c.pixel) << "mode " << c.mode;
        // Composited onto the paper: opaque.
        EXPECT_EQ(dev.getBitmap()->getAlpha(5, 5), 255) << "mode " << c.mode;
    }
}

TEST(SplashOutputDevPageTest, WithoutPaperTheAlphaPlaneIsKept)
{
    // A null paper means there is nothing to composite onto, so the page keeps its alpha. The blue
    // square covers columns 0 to 99: pixel 50 is opaque and pixel 150 stays fully transparent.
    SplashOutputDev dev(splashModeRGB8, 1, false, nullptr);
    EXPECT_TRUE(dev.getKeepAlpha());
    renderContent(dev, { "0 0 1 rg 0 0 100 100 re f" });
    EXPECT_EQ(dev.getBitmap()->getAlpha(150, 50), 0);
    EXPECT_EQ(dev.getBitmap()->getAlpha(50, 50), 255);
    EXPECT_EQ(pixelAt(dev, 50, 50), rgb(0, 0, 255));
}

TEST(SplashOutputDevPageTest, MonoOneHasNoAntialiasingAndNoCompositing)
{
    SplashOutputDev dev(splashModeMono1, 1, false, white);
    // The request is made explicitly to show that this mode refuses it, and that the setting reads
    // back as false.
    dev.setVectorAntialias(true);
    EXPECT_FALSE(dev.getVectorAntialias());
    renderContent(dev, { "0 g 10 10 50 50 re f" });
    EXPECT_EQ(dev.getBitmap()->getAlphaPtr(), nullptr);
    // Row 60 is user y 39.5, inside the rectangle's 10 to 60. The one-bit pixel reads back as 0 or
    // 255, not as 0 or 1.
    EXPECT_EQ(pixelAt(dev, 30, 60), std::vector<int> { 0 });
    EXPECT_EQ(pixelAt(dev, 150, 50), std::vector<int> { 255 });
}

// Inversion is 255 minus the component: red becomes cyan, and gray 0.2, which is 51, becomes 204.
// CMYK is left alone, so pure cyan ink stays { 255, 0, 0, 0 }.
TEST(SplashOutputDevColorTest, ReverseVideoInvertsGrayAndRGBOnly)
{
    {
        SplashOutputDev dev(splashModeRGB8, 1, true, white);
        renderContent(dev, { "1 0 0 rg 0 0 100 100 re f" });
        EXPECT_EQ(pixelAt(dev, 50, 50), rgb(0, 255, 255));
    }
    {
        SplashOutputDev dev(splashModeMono8, 1, true, white);
        renderContent(dev, { "0.2 g 0 0 100 100 re f" });
        EXPECT_EQ(pixelAt(dev, 50, 50), std::vector<int> { 204 });
    }
    {
        const unsigned char noInk[splashMaxColorComps] = {};
        SplashOutputDev dev(splashModeCMYK8, 1, true, noInk);
        renderContent(dev, { "1 0 0 0 k 0 0 100 100 re f" });
        EXPECT_EQ(pixelAt(dev, 50, 50), (std::vector<int> { 255, 0, 0, 0 }));
    }
    SplashOutputDev plain(splashModeRGB8, 1, false, white);
    std::unique_ptr<SplashSolidColor> c = plain.getColor(10);
    SplashColor bytes;
    c->getColor(0, 0, bytes);
    EXPECT_EQ(bytes[0], 10);
    // The colour comes back as R, G, B and a fourth byte even for XBGR8, unlike the paper bytes,
    // which are in memory order. Inverted red is { 0, 255, 255 }, and the fourth byte stays 255
    // because it is not a colour component.
    SplashOutputDev reversed(splashModeXBGR8, 1, true, white);
    const GfxRGB red = { gfxColorComp1, 0, 0 };
    reversed.getColor(&red)->getColor(0, 0, bytes);
    EXPECT_EQ((std::vector<int> { bytes[0], bytes[1], bytes[2], bytes[3] }), (std::vector<int> { 0, 255, 255, 255 }));
}

// Transfer functions through an ExtGState: the table entries clamp, so a
// function slightly above 1 keeps white white instead of wrapping to black.
TEST(SplashOutputDevColorTest, TransferTablesClampAndFollowTheFirstFunction)
{
    // Each page paints white, so the pixel shows the function's value at input 1, which is C1. For
    // the first case 1.002 * 255 is about 255.5, which rounds to 256 and would become 0 in a byte
    // without the clamp.
    struct Case
    {
        std::string tr;
        std::vector<int> pixel;
    };
    const std::vector<Case> cases = {
        { "<< /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1.002] /N 1 >>", rgb(255, 255, 255) },
        { "<< /FunctionType 2 /Domain [0 1] /C0 [1] /C1 [0] /N 1 >>", rgb(0, 0, 0) },
        { "<< /FunctionType 2 /Domain [0 1] /C0 [-0.5] /C1 [0] /N 1 >>", rgb(0, 0, 0) },
        // Only the first of four usable: all components follow it.
        { "[ << /FunctionType 2 /Domain [0 1] /C0 [1] /C1 [0] /N 1 >> /Identity /Identity /Identity ]", rgb(0, 0, 0) },
    };
    for (const Case &c : cases) {
        SplashOutputDev dev(splashModeRGB8, 1, false, white);
        renderContent(dev, { "/G gs 1 1 1 rg 0 0 100 100 re f" }, "<< /ExtGState << /G << /TR " + c.tr + " >> >> >>");
        EXPECT_EQ(pixelAt(dev, 50, 50), c.pixel) << c.tr;
    }
}

// After the hand-over the caller owns the page, and the device goes on with a 1 x 1 bitmap of its
// own. The rasterizer must be bound to that same bitmap, or later drawing would write into memory
// the device no longer owns.
TEST(SplashOutputDevPageTest, TakeBitmapHandsOverThePageAndKeepsDrawingAway)
{
    SplashOutputDev dev(splashModeRGB8, 1, false, white);
    renderContent(dev, { "0 0 1 rg 0 0 100 100 re f" });
    std::unique_ptr<SplashBitmap> taken = dev.takeBitmap();
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(taken->getWidth(), 200);
    EXPECT_EQ(dev.getBitmapWidth(), 1);
    EXPECT_EQ(dev.getBitmapHeight(), 1);
    EXPECT_EQ(dev.getSplash()->getBitmap(), dev.getBitmap());

    // Drawing after the hand-over must not reach the caller's pixels, nor
    // freed ones once the caller drops them.
    SplashColor before;
    taken->getPixel(150, 50, before);
    // The triangle (0,0), (200,0), (200,100) contains the probed pixel: (150, 50) is user point
    // (150.5, 49.5), below the diagonal, which is at about 75 there. The blue square does not
    // reach it, so a stray fill would show.
    const auto state = pageState(200, 100);
    state->moveTo(0, 0);
    state->lineTo(200, 0);
    state->lineTo(200, 100);
    state->closePath();
    dev.updateCTM(state.get(), 1, 0, 0, 1, 0, 0);
    dev.fill(state.get());
    SplashColor after;
    taken->getPixel(150, 50, after);
    EXPECT_EQ(std::vector<int>(before, before + 3), std::vector<int>(after, after + 3));
    taken.reset();
    // Nothing is compared here: with the caller's bitmap gone, a rasterizer still pointing at it
    // would write to freed memory, which a crash or a sanitizer reveals.
    dev.fill(state.get());
}

struct PaintCase
{
    const char *name;
    std::string content;
    // Points (x, y in bitmap pixels, top-down) and their expected RGB.
    std::vector<std::pair<std::pair<int, int>, std::vector<int>>> expect;
    // Last and with a default, so that a case needing no resources can leave it out of its
    // initializer.
    std::string resources = "<< >>";
};

// Page pixel (x, y) is at user point (x + 0.5, 99.5 - y).
TEST(SplashOutputDevPaintTest, PathsClipsAndColoursReachTheBitmap)
{
    // For example, the 10 wide stroke at y = 50 covers user y 45 to 55, that is rows 45 to 54: row
    // 49 is painted, rows 40 and 58 are not. In the dash case x = 12 would fall into the gap if -5
    // were read as 5.
    const std::vector<PaintCase> cases = {
        { "fill", "1 0 0 rg 10 10 50 50 re f", { { { 30, 60 }, rgb(255, 0, 0) }, { { 70, 60 }, rgb(255, 255, 255) } } },
        { "nonzero keeps the hole", "0 0 1 rg 0 0 100 100 re 25 25 50 50 re f", { { { 50, 50 }, rgb(0, 0, 255) }, { { 10, 50 }, rgb(0, 0, 255) } } },
        { "even-odd makes the hole", "0 0 1 rg 0 0 100 100 re 25 25 50 50 re f*", { { { 50, 50 }, rgb(255, 255, 255) }, { { 10, 50 }, rgb(0, 0, 255) } } },
        { "clip", "20 20 30 30 re W n 0 1 0 rg 0 0 200 100 re f", { { { 30, 70 }, rgb(0, 255, 0) }, { { 10, 70 }, rgb(255, 255, 255) }, { { 100, 50 }, rgb(255, 255, 255) } } },
        { "even-odd clip", "0 0 100 100 re 25 25 50 50 re W* n 0 g 0 0 200 100 re f", { { { 50, 50 }, rgb(255, 255, 255) }, { { 10, 50 }, rgb(0, 0, 0) }, { { 150, 50 }, rgb(255, 255, 255) } } },
        { "q/Q restores the clip", "q 0 0 10 10 re W n Q 0 g 0 0 200 100 re f", { { { 150, 50 }, rgb(0, 0, 0) } } },
        { "stroke colour and width", "0 1 0 RG 10 w 0 50 m 200 50 l S", { { { 100, 49 }, rgb(0, 255, 0) }, { { 100, 40 }, rgb(255, 255, 255) }, { { 100, 58 }, rgb(255, 255, 255) } } },
        { "gray", "0.5 g 0 0 50 100 re f", { { { 25, 50 }, rgb(128, 128, 128) } } },
        // A one-point subpath strokes (round cap: a dot) but does not fill.
        { "one-point subpath", "1 J 20 w 0 g 50 50 m h S 0 0 1 rg 150 50 m h f", { { { 50, 49 }, rgb(0, 0, 0) }, { { 150, 49 }, rgb(255, 255, 255) } } },
        // Negative dash entries count as 0: [10 -5] dashes like [10 0], solid.
        { "negative dash entry", "0 g 4 w [10 -5] 0 d 0 50 m 200 50 l S", { { { 12, 49 }, rgb(0, 0, 0) }, { { 17, 49 }, rgb(0, 0, 0) } } },
        { "non-marking colour space paints nothing but clips",
          "/None cs 1 scn 0 0 200 100 re f 0 0 100 100 re W n 0 g 0 0 200 100 re f",
          { { { 150, 50 }, rgb(255, 255, 255) }, { { 50, 50 }, rgb(0, 0, 0) } },
          "<< /ColorSpace << /None [/Separation /None /DeviceGray << /FunctionType 2 /Domain [0 1] /C0 [1] /C1 [0] /N 1 >>] >> >>" },
    };
    for (const PaintCase &c : cases) {
        // A new device for each case, so no clip, colour or dash carries over from the one before.
        SplashOutputDev dev(splashModeRGB8, 1, false, white);
        renderContent(dev, { c.content }, c.resources);
        for (const auto &[point, colour] : c.expect) {
            EXPECT_EQ(pixelAt(dev, point.first, point.second), colour) << c.name << " at " << point.first << "," << point.second;
        }
    }
}

// The stroke of a horizontal line becomes the clip, and then the whole page is filled, so the clip
// alone decides what is painted: user y 45 to 55, rows 45 to 54.
TEST(SplashOutputDevPaintTest, ClipToStrokePathUsesTheLineWidth)
{
    SplashOutputDev dev(splashModeRGB8, 1, false, white);
    const auto state = pageState(200, 100);
    dev.startPage(1, state.get(), nullptr);
    state->setLineWidth(10);
    dev.updateLineWidth(state.get());
    state->moveTo(0, 50);
    state->lineTo(200, 50);
    dev.clipToStrokePath(state.get());
    // Without this the stroked line would remain a subpath of the path that is filled next.
    state->clearPath();
    state->moveTo(0, 0);
    state->lineTo(200, 0);
    state->lineTo(200, 100);
    state->lineTo(0, 100);
    state->closePath();
    dev.fill(state.get());
    dev.endPage();
    EXPECT_EQ(pixelAt(dev, 100, 49), rgb(0, 0, 0));
    EXPECT_EQ(pixelAt(dev, 100, 40), rgb(255, 255, 255));
    EXPECT_EQ(pixelAt(dev, 100, 58), rgb(255, 255, 255));
}

// Both calls convert the same path and differ in the last argument, which drops subpaths made of a
// single point, here the one at (5, 5). Fills need them dropped and strokes need them kept, since
// a round cap turns such a point into a dot.
TEST(SplashOutputDevPaintTest, ConvertPathKeepsCurvesAndClosesSubpaths)
{
    GfxPath path;
    path.moveTo(0, 0);
    path.curveTo(1, 1, 2, 1, 3, 0);
    path.lineTo(3, -1);
    path.close();
    path.moveTo(5, 5);
    path.close();
    const std::unique_ptr<SplashPath> dropped = SplashOutputDev::convertPath(nullptr, &path, true);
    const std::unique_ptr<SplashPath> kept = SplashOutputDev::convertPath(nullptr, &path, false);
    // move, 3 curve points, line, closing point back to the start.
    EXPECT_EQ(dropped->getLength(), 6);
    EXPECT_GT(kept->getLength(), dropped->getLength());
}

} // namespace

namespace {

// Blend mode, opacity and overprint reach the rasterizer through the
// ExtGState updates.
TEST(SplashOutputDevColorTest, GraphicsStateParametersReachThePixels)
{
    struct Case
    {
        const char *name;
        SplashColorMode mode;
        bool overprintPreview;
        std::string gs;
        std::string content;
        std::vector<int> pixel;
    };
    // Red times green is black under Multiply and yellow under Screen. Half-opaque black on white
    // is 127.5, so 127 or 128. With OPM 1 the zero components of the cyan fill leave the magenta
    // below in place, giving { 255, 255, 0, 0 }; with OPM 0, or without the preview, they replace
    // it.
    const std::vector<Case> cases = {
        { "normal", splashModeRGB8, false, "<< >>", "1 0 0 rg 0 0 100 100 re f /G gs 0 1 0 rg 0 0 100 100 re f", rgb(0, 255, 0) },
        { "multiply", splashModeRGB8, false, "<< /BM /Multiply >>", "1 0 0 rg 0 0 100 100 re f /G gs 0 1 0 rg 0 0 100 100 re f", rgb(0, 0, 0) },
        { "screen", splashModeRGB8, false, "<< /BM /Screen >>", "1 0 0 rg 0 0 100 100 re f /G gs 0 1 0 rg 0 0 100 100 re f", rgb(255, 255, 0) },
        { "fill opacity", splashModeRGB8, false, "<< /ca 0.5 >>", "/G gs 0 g 0 0 100 100 re f", rgb(127, 127, 127) },
        { "stroke opacity", splashModeRGB8, false, "<< /CA 0.5 >>", "/G gs 0 G 20 w 0 50 m 200 50 l S", rgb(127, 127, 127) },
        { "overprint shown", splashModeCMYK8, true, "<< /OP true /op true /OPM 1 >>", "0 1 0 0 k 0 0 100 100 re f /G gs 1 0 0 0 k 0 0 100 100 re f", { 255, 255, 0, 0 } },
        { "overprint without preview", splashModeCMYK8, false, "<< /OP true /op true /OPM 1 >>", "0 1 0 0 k 0 0 100 100 re f /G gs 1 0 0 0 k 0 0 100 100 re f", { 255, 0, 0, 0 } },
        { "overprint mode 0 knocks out", splashModeCMYK8, true, "<< /OP true /op true /OPM 0 >>", "0 1 0 0 k 0 0 100 100 re f /G gs 1 0 0 0 k 0 0 100 100 re f", { 255, 0, 0, 0 } },
    };
    for (const Case &c : cases) {
        const unsigned char noInk[splashMaxColorComps] = {};
        // CMYK pages start from zero ink; the white array would put full ink under every fill and
        // hide what overprinting changes.
        SplashOutputDev dev(c.mode, 1, false, c.mode == splashModeCMYK8 ? noInk : white, true, splashThinLineDefault, c.overprintPreview);
        renderContent(dev, { c.content }, "<< /ExtGState << /G " + c.gs + " >> >>");
        // Row 49 is user y 50.5, which lies inside the squares and near the middle of the 20 wide
        // stroke, so one probe serves every case.
        const std::vector<int> got = pixelAt(dev, 50, 49);
        // Must stop the test on a mismatch, because the loop below indexes the expected values by
        // the size of the actual ones.
        ASSERT_EQ(got.size(), c.pixel.size()) << c.name;
        for (size_t k = 0; k < got.size(); ++k) {
            EXPECT_NEAR(got[k], c.pixel[k], 1) << c.name << " component " << k;
        }
    }
}

} // namespace
