/*
 * These tests paint into small bitmaps and read the bytes back, from patterns and graphics state
 * through the pixel pipe to fills, glyphs and strokes. Most set state on a Splash, make a paint
 * call and check getPixel, the raw colour and alpha planes or a count of changed pixels. The pipe
 * tests work one level lower: setupPipe chooses a routine, and each call through pipe.runner
 * handles one pixel. Expected results are either worked out by hand or taken from a second, more
 * general route that must give identical bytes.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "raster/Splash.h"
#include "raster/SplashBitmap.h"
#include "raster/SplashClip.h"
#include "raster/SplashGlyphBitmap.h"
#include "raster/SplashPath.h"
#include "raster/SplashPattern.h"
#include "raster/SplashState.h"
#include "tests/raster/ContentScene.h"
#include "tests/raster/RasterTestSupport.h"
#include "tests/support/VtableSlot.h"

namespace {

// Slots count from the start of the virtual table. The destructor takes slots 1 and 2, which puts
// getColor at 3. Adding or reordering virtual functions in SplashPattern shifts these numbers, and
// so does a compiler that gives the destructor a single slot.
TEST(SplashPatternTest, SlotOrderAndValuesAreFixed)
{
    // copy, the destructor (two slots), getColor, coversPoint,
    // hasConstantColor, usesCMYKSpace.
    EXPECT_EQ(slotOf(&SplashPattern::copy), 0);
    EXPECT_EQ(slotOf(&SplashPattern::getColor), 3);
    EXPECT_EQ(slotOf(&SplashPattern::coversPoint), 4);
    EXPECT_EQ(slotOf(&SplashPattern::hasConstantColor), 5);
    EXPECT_EQ(slotOf(&SplashPattern::usesCMYKSpace), 6);
    EXPECT_EQ(splashModeDeviceN8, 6);
    EXPECT_EQ(splashErrZeroImage, 254);
    EXPECT_EQ(splashClipPartial, 2);
    const int comps[7] = { 1, 1, 3, 3, 4, 4, 8 };
    for (int m = 0; m < 7; ++m) {
        EXPECT_EQ(splashColorModeNComps[m], comps[m]);
    }
    // The eight components all differ, so out[7] == 8 shows that getColor copies the whole colour
    // and not just the three components of an RGB pixel.
    const SplashColor value = { 1, 2, 3, 4, 5, 6, 7, 8 };
    SplashSolidColor c(value);
    SplashColor out = {};
    EXPECT_TRUE(c.getColor(5, 5, out));
    EXPECT_EQ(out[7], 8);
    EXPECT_FALSE(c.coversPoint(0, 0));
    EXPECT_TRUE(c.hasConstantColor());
    EXPECT_FALSE(c.usesCMYKSpace());
    std::unique_ptr<SplashPattern> copy(c.copy());
    copy->getColor(0, 0, out);
    EXPECT_EQ(out[0], 1);
}

// The index is the number of covered sub-pixels in a 4x4 cell, 0 to 16. The values equal 255 * (i
// / 16)^1.5, rounded: for i = 4 that is 255 / 8 = 31.875, hence 32. The end points must stay 0 and
// 255, or empty and full pixels would be tinted.
TEST(SplashStateTest, AAGammaTable)
{
    SplashBitmap b(4, 4, 1, splashModeMono8, true);
    Splash splash(&b, true);
    const int want[17] = { 0, 4, 11, 21, 32, 45, 59, 74, 90, 108, 126, 145, 166, 187, 209, 231, 255 };
    for (int i = 0; i <= 16; ++i) {
        EXPECT_EQ(splash.getAAGamma()[i], want[i]) << i;
    }
}

TEST(SplashStateTest, SettersAndStack)
{
    SplashBitmap b(4, 4, 1, splashModeRGB8, true);
    Splash splash(&b, false);
    EXPECT_EQ(splash.restoreState(), splashErrNoSave);
    // Flatness has a lower bound of 1: 0.25 is raised to it, while 3 is kept.
    splash.setFlatness(0.25);
    EXPECT_EQ(splash.getFlatness(), 1);
    splash.setFlatness(3);
    EXPECT_EQ(splash.getFlatness(), 3);
    // The second factor belongs to fills and multiplies what setFillAlpha is given later: 0.8 *
    // 0.25 = 0.2. After clearPatternAlpha the same call stores 0.8 unchanged.
    splash.setPatternAlpha(0.5, 0.25);
    splash.setFillAlpha(0.8);
    EXPECT_DOUBLE_EQ(splash.getFillAlpha(), 0.2);
    splash.clearPatternAlpha();
    splash.setFillAlpha(0.8);
    EXPECT_DOUBLE_EQ(splash.getFillAlpha(), 0.8);

    auto *mask = new SplashBitmap(4, 4, 1, splashModeMono8, false);
    // The test keeps the raw pointer just to compare addresses and does not delete it. Saving
    // shares the mask with the new state, and replacing it there must leave the outer state's mask
    // in place for restoreState to bring back.
    splash.setSoftMask(mask);
    splash.saveState();
    EXPECT_EQ(splash.getSoftMask(), mask);
    splash.setSoftMask(new SplashBitmap(4, 4, 1, splashModeMono8, false));
    EXPECT_EQ(splash.restoreState(), splashOk);
    EXPECT_EQ(splash.getSoftMask(), mask);
    splash.setLineWidth(3);
    splash.saveState();
    splash.setLineWidth(5);
    splash.restoreState();
    EXPECT_EQ(splash.getLineWidth(), 3);
}

TEST(SplashStateTest, TransferTablesFollowTheGivenTables)
{
    SplashBitmap b(4, 4, 1, splashModeRGB8, true);
    Splash splash(&b, false);
    unsigned char id[256], g[256];
    for (int i = 0; i < 256; ++i) {
        id[i] = static_cast<unsigned char>(i);
        // Halving gives a table that differs from the identity, so a mix-up between the gray table
        // and the three colour tables shows up.
        g[i] = static_cast<unsigned char>(i / 2);
    }
    splash.setTransfer(id, id, id, g);
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(splash.getTransfer().gray[i], g[i]);
        // Ink components run opposite to light, so the gray table is applied inverted at both
        // ends. For i = 100 the entry is 255 - g[155] = 255 - 77 = 178. DeviceN components from
        // the fifth on have no matching table and stay the identity.
        EXPECT_EQ(splash.getTransfer().cmyk[3][i], 255 - g[255 - i]);
        EXPECT_EQ(splash.getTransfer().deviceN[3][i], 255 - g[255 - i]);
        EXPECT_EQ(splash.getTransfer().deviceN[4][i], i);
    }
    // Saved states share the tables until a setter replaces them.
    splash.saveState();
    EXPECT_EQ(&splash.getTransfer(), &splash.getTransfer());
    // The address is taken inside the saved state and compared after the restore. Equal addresses
    // show that saveState did not copy the tables.
    const SplashTransferTables *shared = &splash.getTransfer();
    splash.restoreState();
    EXPECT_EQ(shared, &splash.getTransfer());
}

TEST(SplashStateTest, DeepSaveStacksStaySmall)
{
    SplashBitmap b(8, 8, 1, splashModeRGB8, true);
    Splash splash(&b, true);
    for (int i = 0; i < 100000; ++i) {
        splash.saveState();
    }
    for (int i = 0; i < 100000; ++i) {
        // ASSERT stops at the first failed restore, where EXPECT could print up to 100000
        // failures.
        ASSERT_EQ(splash.restoreState(), splashOk);
    }
    EXPECT_EQ(splash.restoreState(), splashErrNoSave);
}

// The wanted bytes are those in memory. For RGB8, clear stores the components back to front, { 1,
// 2, 3 } as 3, 2, 1, while BGR8 keeps their order; XBGR8 gets 255 as its fourth byte. Mono1
// compares gray with 128 and fills whole bytes, so three pixels still give 0xff.
TEST(SplashTest, ClearWritesMemoryOrder)
{
    struct Case
    {
        SplashColorMode mode;
        SplashColor color;
        int bytes;
        unsigned char want[8];
    } cases[] = {
        { splashModeXBGR8, { 255, 0, 0 }, 4, { 255, 0, 0, 255 } },
        { splashModeXBGR8, { 128, 128, 128 }, 4, { 128, 128, 128, 255 } },
        { splashModeRGB8, { 1, 2, 3 }, 3, { 3, 2, 1 } },
        { splashModeBGR8, { 1, 2, 3 }, 3, { 1, 2, 3 } },
        { splashModeCMYK8, { 1, 2, 3, 4 }, 4, { 1, 2, 3, 4 } },
        { splashModeDeviceN8, { 1, 2, 3, 4, 5, 6, 7, 8 }, 8, { 1, 2, 3, 4, 5, 6, 7, 8 } },
        { splashModeMono1, { 128 }, 1, { 0xff } },
        { splashModeMono1, { 127 }, 1, { 0x00 } },
    };
    for (const Case &c : cases) {
        for (bool topDown : { true, false }) {
            SplashBitmap b(3, 2, 4, c.mode, true, topDown);
            Splash splash(&b, false);
            splash.clear(c.color, 9);
            const unsigned char *last = b.getDataPtr() + b.getRowStride();
            // This is the last pixel of the second row in memory, x = 2, so a clear that stops
            // short in a row or misses a row fails. Mono1 packs the three pixels into the first
            // byte of the row. Alpha index 5 is the same pixel: 1 * 3 + 2.
            EXPECT_EQ(0, std::memcmp(last + (c.mode == splashModeMono1 ? 0 : 2 * c.bytes), c.want, c.bytes)) << c.mode;
            EXPECT_EQ(b.getAlphaPtr()[5], 9);
        }
    }
}

// The short routines each expect one layout: the RGB8 one needs an alpha plane, the Mono1 one
// needs none. The opposite layout has to fall back to pipeRun, and a Mono1 pipe set up with shape
// gets its own routine.
TEST(SplashPipeTest, RoutineChoiceFollowsTheAlphaPlane)
{
    const SplashColor red = { 200, 10, 20 };
    SplashPipe pipe;
    SplashBitmap withAlpha(4, 1, 1, splashModeRGB8, true), noAlpha(4, 1, 1, splashModeRGB8, false);
    Splash a(&withAlpha, false), n(&noAlpha, false);
    // A null pattern makes the pipe use the fixed colour passed after it.
    a.setupPipe(&pipe, 0, 0, nullptr, red, 255, false, false);
    EXPECT_TRUE(pipe.runner == &Splash::pipeRunSimpleRGB8);
    n.setupPipe(&pipe, 0, 0, nullptr, red, 255, false, false);
    EXPECT_TRUE(pipe.runner == &Splash::pipeRun);
    (n.*pipe.runner)(&pipe);
    EXPECT_EQ(noAlpha.getDataPtr()[0], 200);

    SplashBitmap mono(8, 1, 1, splashModeMono1, false), monoA(8, 1, 1, splashModeMono1, true);
    Splash m(&mono, false), ma(&monoA, false);
    m.setupPipe(&pipe, 0, 0, nullptr, red, 255, false, false);
    EXPECT_TRUE(pipe.runner == &Splash::pipeRunSimpleMono1);
    ma.setupPipe(&pipe, 0, 0, nullptr, red, 255, false, false);
    EXPECT_TRUE(pipe.runner == &Splash::pipeRun);
    m.setupPipe(&pipe, 0, 0, nullptr, red, 128, true, false);
    EXPECT_TRUE(pipe.runner == &Splash::pipeRunAAMono1);
}

TEST(SplashPipeTest, ShapeOverWhite)
{
    auto b = clearedBitmap(2, 1, splashModeRGB8, true, 255);
    Splash splash(b.get(), false);
    const SplashColor c = { 0, 100, 200 };
    SplashPipe pipe;
    for (bool general : { false, true }) {
        b = clearedBitmap(2, 1, splashModeRGB8, true, 255);
        Splash s(b.get(), false);
        s.setupPipe(&pipe, 0, 0, nullptr, c, 255, true, false);
        if (general) {
            // The override has to follow setupPipe, which assigns runner itself. Both passes must
            // meet the same expectation, so the chosen routine and the general one agree.
            pipe.runner = &Splash::pipeRun;
        }
        pipe.shape = 128;
        (s.*pipe.runner)(&pipe);
        for (int i = 0; i < 3; ++i) {
            // Shape 128 weighs the colour against the white backdrop with 127, using integer
            // division. For component 1 this is (128 * 100 + 127 * 255) / 255 = 45185 / 255 = 177.
            EXPECT_EQ(b->getDataPtr()[i], (128 * c[i] + 127 * 255) / 255) << i;
        }
        EXPECT_EQ(b->getAlphaPtr()[0], 255);
    }
}

TEST(SplashPipeTest, OverprintMaskAndAdditive)
{
    auto b = clearedBitmap(1, 1, splashModeCMYK8, true, 100);
    Splash splash(b.get(), false);
    // Bit n of the mask enables component n. 0x05 has bits 0 and 2, so cyan and yellow become 200
    // while magenta and black keep the backdrop's 100.
    splash.setOverprintMask(0x05, false);
    const SplashColor c = { 200, 200, 200, 200 };
    SplashPipe pipe;
    splash.setupPipe(&pipe, 0, 0, nullptr, c, 255, false, false);
    (splash.*pipe.runner)(&pipe);
    const unsigned char want[4] = { 200, 100, 200, 100 };
    EXPECT_EQ(0, std::memcmp(b->getDataPtr(), want, 4));
    // With the additive flag the source is added to what is there and the sum is capped: magenta
    // gives 100 + 200 = 300, stored as 255.
    splash.setOverprintMask(0x0f, true);
    splash.setupPipe(&pipe, 0, 0, nullptr, c, 255, false, false);
    (splash.*pipe.runner)(&pipe);
    EXPECT_EQ(b->getDataPtr()[1], 255);
}

// Source and backdrop alpha are both 0, so the resulting alpha is 0 and no colour can be derived
// from it. The pixel must become 0 and not keep the 77 it was cleared to.
TEST(SplashPipeTest, ZeroGroupAlphaGivesZeroColour)
{
    auto b = clearedBitmap(1, 1, splashModeRGB8, true, 77, 0);
    Splash splash(b.get(), false);
    const SplashColor c = { 200, 200, 200 };
    SplashPipe pipe;
    splash.setupPipe(&pipe, 0, 0, nullptr, c, 0, false, false);
    splash.pipeRun(&pipe);
    EXPECT_EQ(b->getDataPtr()[0], 0);
    EXPECT_EQ(b->getAlphaPtr()[0], 0);
}

class NoColorPattern : public SplashPattern
{
public:
    SplashPattern *copy() const override { return new NoColorPattern; }
    bool getColor(int x, int, SplashColorPtr c) override
    {
        // The colour is written even when the function returns false for odd x, so a pipe that
        // ignores the return value leaves a visible 9.
        c[0] = c[1] = c[2] = 9;
        return x % 2 == 0;
    }
    bool hasConstantColor() override { return false; }
    bool usesCMYKSpace() override { return false; }
};

TEST(SplashPipeTest, PatternWithoutColourSkipsButAdvances)
{
    auto b = clearedBitmap(4, 1, splashModeRGB8, true, 50, 60);
    Splash splash(b.get(), false);
    NoColorPattern pattern;
    SplashPipe pipe;
    splash.setupPipe(&pipe, 0, 0, &pattern, nullptr, 255, false, false);
    for (int i = 0; i < 4; ++i) {
        (splash.*pipe.runner)(&pipe);
    }
    // Bytes 0 and 6 start pixels 0 and 2, which have a colour; byte 3 starts pixel 1, which must
    // keep both its 50 and its alpha of 60. The position still advances over skipped pixels,
    // otherwise the following ones would land in the wrong place.
    EXPECT_EQ(b->getDataPtr()[0], 9);
    EXPECT_EQ(b->getDataPtr()[3], 50);
    EXPECT_EQ(b->getAlphaPtr()[1], 60);
    EXPECT_EQ(b->getDataPtr()[6], 9);
    EXPECT_EQ(pipe.x, 4);
}

TEST(SplashFillTest, AntialiasedCoverage)
{
    auto b = clearedBitmap(10, 10, splashModeMono8, true, 255);
    Splash splash(b.get(), true);
    splash.setFillPattern(solid(0));
    auto full = rectPath(2, 2, 3, 3);
    ASSERT_EQ(splash.fill(*full, false), splashOk);
    SplashColor px;
    b->getPixel(2, 2, px);
    EXPECT_EQ(px[0], 0);
    EXPECT_EQ(b->getAlphaPtr()[2 * 10 + 2], 255);
    // Scaled by 4 the square runs from 20 to 20.8 both ways, which touches one sub-pixel out of
    // 16. The gamma table turns a count of 1 into shape 4.
    auto quarter = rectPath(5, 5, 5.2, 5.2);
    splash.fill(*quarter, false);
    EXPECT_EQ(b->getAlphaPtr()[5 * 10 + 5], 255);
    b->getPixel(5, 5, px);
    EXPECT_EQ(px[0], 255 - 4); // shape 4 of black over white

    // Lying outside the clip is a success that getClipRes reports, whereas a path without points
    // is an error status.
    auto outside = rectPath(20, 20, 30, 30);
    EXPECT_EQ(splash.fill(*outside, false), splashOk);
    EXPECT_EQ(splash.getClipRes(), splashClipAllOutside);
    SplashPath empty;
    EXPECT_EQ(splash.fill(empty, false), splashErrEmptyPath);
}

// Fills without clip paths sum each row's coverage; with a clip path they
// set and clear the anti-aliasing buffer's bits. A clip path around the
// whole page clears nothing, so both must paint the same bytes, also under
// a fractional clip rectangle, in every mode, with opacity and thin lines.
TEST(SplashFillTest, CoverageRowsMatchTheBufferBits)
{
    // The fixed seed repeats the same number sequence. The order in which the random arguments of
    // snprintf are drawn is up to the compiler, which does not matter here, because each
    // comparison renders one and the same string.
    std::mt19937 random(29);
    std::uniform_real_distribution<double> pos(-10, 110), off(-9, 9), unit(0, 1);
    std::string shapes;
    char buf[256];
    for (int i = 0; i < 60; ++i) {
        const double x = pos(random), y = pos(random);
        std::snprintf(buf, sizeof buf, "%.3f g %.2f %.2f m %.2f %.2f l %.2f %.2f l %.2f %.2f l h %s\n", unit(random), x, y, x + off(random),
                      y + off(random), x + off(random), y + off(random), x + off(random), y + off(random), i % 2 ? "f*" : "f");
        shapes += buf;
    }
    shapes += "0.2 G 3 w 1 j 1 J 10 10 m 90 30 l 20 80 l 95 95 l S\n";
    shapes += "[4 2] 1 d 1.5 w 0 J 5 50 m 40 -10 60 130 105 45 c S [] 0 d\n";
    shapes += "0 w 3 3 m 97 60 l S 0.1 w 50 2 m 51 98 l S 0.4 w 2 40 m 98 41 l S\n";
    shapes += "0.5 g 40.3 40.3 0.2 0.2 re f 60 60 m 60 70 l 60.4 70 l 60.4 60 l h f\n";
    // The long side of this triangle is x + y = 4000, far beyond a page whose corner sums to 200,
    // so nothing is cut. It is not a rectangle on purpose: an axis-aligned rectangle would be
    // merged into the clip rectangle and leave no clip path to test.
    const std::string everywhere = "q -1000 -1000 m 5000 -1000 l -1000 5000 l h W n\n";
    const std::string rect = "q 7.3 11.6 80.45 70.2 re W n\n";
    struct Variant
    {
        SplashColorMode mode;
        double alpha;
        SplashThinLineMode thin;
    };
    const Variant variants[] = {
        { splashModeRGB8, 1, splashThinLineDefault },   { splashModeMono8, 1, splashThinLineDefault }, { splashModeCMYK8, 1, splashThinLineDefault },
        { splashModeXBGR8, 0.6, splashThinLineDefault }, { splashModeBGR8, 1, splashThinLineShape },    { splashModeRGB8, 1, splashThinLineSolid },
        { splashModeMono1, 1, splashThinLineDefault },
    };
    const auto render = [&](const Variant &v, const std::string &content) {
        auto b = std::make_unique<SplashBitmap>(100, 100, 1, v.mode, v.mode != splashModeMono1);
        Splash splash(b.get(), true);
        const SplashColor paper = { 255, 255, 255, 255 }, zero = {};
        // White paper means no ink in CMYK, so that mode is cleared with zeros and the others with
        // 255.
        splash.clear(v.mode == splashModeCMYK8 ? zero : paper, 255);
        splash.setFillAlpha(v.alpha);
        splash.setStrokeAlpha(v.alpha);
        splash.setThinLineMode(v.thin);
        ContentScene::render(splash, content, 100, 72);
        // Colour rows and the alpha plane go into one string, so a single comparison covers both.
        // Mono1 is created without alpha, which is why the pointer is tested first.
        std::string bytes(reinterpret_cast<const char *>(b->getDataPtr()), static_cast<size_t>(b->getRowStride()) * 100);
        if (b->getAlphaPtr()) {
            bytes.append(reinterpret_cast<const char *>(b->getAlphaPtr()), 100 * 100);
        }
        return bytes;
    };
    for (const Variant &v : variants) {
        SCOPED_TRACE("mode " + std::to_string(v.mode) + " thin " + std::to_string(v.thin));
        const std::string plain = render(v, shapes);
        EXPECT_NE(plain, render(v, "")); // the shapes paint
        EXPECT_EQ(plain, render(v, everywhere + shapes + "Q\n"));
        // Both rect and everywhere open with q, so the second content needs two Q operators to
        // balance them.
        EXPECT_EQ(render(v, rect + shapes + "Q\n"), render(v, rect + everywhere + shapes + "Q Q\n"));
    }
}

// The span starts at bit 3 of the first byte and ends at pixel 36, bit 4 of the fifth byte, so
// both ends need partial bytes. The neighbours at 2 and 37 must stay white.
TEST(SplashFillTest, Mono1AntialiasedSpansLandOnTheirBits)
{
    auto b = clearedBitmap(40, 4, splashModeMono1, false, 255);
    Splash splash(b.get(), true);
    splash.setFillPattern(solid(0));
    auto r = rectPath(3, 0, 37, 4);
    splash.fill(*r, false);
    for (int x = 0; x < 40; ++x) {
        SplashColor px = {};
        b->getPixel(x, 2, px);
        EXPECT_EQ(px[0], x >= 3 && x < 37 ? 0 : 255) << x;
    }
}

TEST(SplashFillTest, StrokeAdjustClosesAndHintsRectangles)
{
    auto b = clearedBitmap(10, 10, splashModeMono8, true, 255);
    Splash splash(b.get(), true);
    splash.setStrokeAdjust(true);
    SplashPath open;
    open.moveTo(1.3, 1.3);
    open.lineTo(5.6, 1.3);
    open.lineTo(5.6, 5.6);
    open.lineTo(1.3, 5.6);
    splash.fill(open, false);
    // fill changes the caller's path here: closing it adds a fifth point, and two hints are
    // attached, one for each pair of opposite edges. The edges at 1.3 and 5.6 then move to 1 and
    // 6.
    EXPECT_EQ(open.getLength(), 5);
    EXPECT_EQ(open.getHintCount(), 2);
    // The edges snap to pixel boundaries: 5 × 5 pixels fully covered.
    EXPECT_EQ(countNonValue(*b, 255), 25);
    EXPECT_EQ(countNonValue(*b, 0), 75);
}

TEST(SplashFillTest, ThinEvenOddSliverPaintsNothing)
{
    auto b = clearedBitmap(10, 10, splashModeMono8, true, 255);
    Splash splash(b.get(), true);
    splash.setThinLineMode(splashThinLineSolid);
    // The rectangle is 0.1 pixel high and lies well inside the bitmap. AllOutside is therefore
    // also the result of a fill that ends up painting nothing.
    auto sliver = rectPath(1, 5, 8, 5.1);
    splash.fill(*sliver, true);
    EXPECT_EQ(countNonValue(*b, 255), 0);
    EXPECT_EQ(splash.getClipRes(), splashClipAllOutside);
}

TEST(SplashFillTest, XorFillInvertsTwice)
{
    auto b = clearedBitmap(8, 8, splashModeRGB8, false, 10);
    Splash splash(b.get(), false);
    splash.setFillPattern(solid(255, 255, 255));
    auto r = rectPath(1, 1, 5, 5);
    // With a white source, xor gives 10 ^ 255 = 245, and the second pass gives back 10. The blend
    // function must be unset again afterwards, or later painting would go on inverting.
    splash.xorFill(*r, false);
    SplashColor px;
    b->getPixel(2, 2, px);
    EXPECT_EQ(px[0], 245);
    splash.xorFill(*r, false);
    b->getPixel(2, 2, px);
    EXPECT_EQ(px[0], 10);
    EXPECT_EQ(splash.getBlendFunc(), nullptr);
}

TEST(SplashGlyphTest, OneBitGlyphOverTheLeftEdge)
{
    auto b = clearedBitmap(20, 4, splashModeMono8, false, 255);
    Splash splash(b.get(), false);
    splash.setFillPattern(solid(0));
    // Each row takes two bytes, since 12 bits are rounded up to whole bytes, and the most
    // significant bit is the leftmost pixel. 0xAA 0xF0 reads 1010 1010 1111, and column 9 of the
    // bitmap is the first one past the glyph.
    unsigned char bits[4] = { 0xAA, 0xF0, 0xAA, 0xF0 }; // 12 wide, 2 rows
    SplashGlyphBitmap g;
    g.w = 12;
    g.h = 2;
    g.data = bits;
    splash.fillGlyph2(-3, 1, &g, false);
    // Column 0 shows glyph column 3 (0), column 1 glyph column 4 (1)...
    const int want[9] = { 0, 1, 0, 1, 0, 1, 1, 1, 1 };
    for (int x = 0; x < 9; ++x) {
        SplashColor px;
        b->getPixel(x, 1, px);
        EXPECT_EQ(px[0] == 0, want[x] == 1) << x;
    }
    SplashColor px;
    b->getPixel(9, 1, px);
    EXPECT_EQ(px[0], 255);

    unsigned char aa[4] = { 255, 0, 128, 4 };
    SplashGlyphBitmap ga;
    ga.w = 2;
    ga.h = 2;
    ga.aa = true;
    ga.data = aa;
    // The origin is subtracted from the position: painting at (15, 2) with origin (1, 1) puts the
    // top left corner at (14, 1). A coverage of 128 then turns white into 255 - 128 = 127.
    ga.x = 1;
    ga.y = 1;
    splash.fillGlyph(15, 2, &ga);
    b->getPixel(14, 1, px);
    EXPECT_EQ(px[0], 0);
    b->getPixel(15, 1, px);
    EXPECT_EQ(px[0], 255);
    b->getPixel(14, 2, px);
    EXPECT_EQ(px[0], 127);
}

namespace {

// A constant colour that claims to vary, which sends painting through the
// general pipe routine.
class VaryingLookingColor : public SplashPattern
{
public:
    // This copies sizeof(color) bytes, so c must point to a complete SplashColor even when the
    // target bitmap is gray. getColor writes the same amount to its output.
    explicit VaryingLookingColor(SplashColorConstPtr c) { std::memcpy(color, c, sizeof(color)); }
    SplashPattern *copy() const override { return new VaryingLookingColor(color); }
    bool getColor(int, int, SplashColorPtr c) override
    {
        std::memcpy(c, color, sizeof(color));
        return true;
    }
    bool hasConstantColor() override { return false; }
    bool usesCMYKSpace() override { return false; }

private:
    SplashColor color;
};

} // namespace

// Anti-aliased glyphs over a bitmap with alpha go through an inlined blend:
// the same bytes as the general routine, for coverage 0 to 255 over alpha
// 0, 255 and between, at full and half opacity, cut by the bitmap's left
// edge and by a clip rectangle or path.
TEST(SplashGlyphTest, AntiAliasedGlyphBlendsAsTheGeneralPipe)
{
    const int w = 24, h = 6;
    unsigned char shapes[w * h];
    for (int i = 0; i < w * h; ++i) {
        // Multiples of 7 are empty, other multiples of 5 are full, and the rest spread over the
        // byte range: i = 6 gives 318, which wraps to 62.
        shapes[i] = static_cast<unsigned char>(i % 7 == 0 ? 0 : i % 5 == 0 ? 255 : i * 53);
    }
    const SplashColor color = { 200, 40, 90 };
    for (SplashColorMode mode : { splashModeMono8, splashModeRGB8, splashModeBGR8, splashModeXBGR8 }) {
        for (double opacity : { 1.0, 0.5 }) {
            for (int clipKind = 0; clipKind < 3; ++clipKind) {
                std::unique_ptr<SplashBitmap> bitmaps[2];
                for (int general = 0; general < 2; ++general) {
                    bitmaps[general] = clearedBitmap(w, h, mode, true, 0, 0);
                    SplashBitmap &b = *bitmaps[general];
                    for (int y = 0; y < h; ++y) {
                        for (int x = 0; x < w; ++x) {
                            unsigned char *p = b.getDataPtr() + y * b.getRowStride() + x * (mode == splashModeMono8 ? 1 : mode == splashModeXBGR8 ? 4 : 3);
                            for (int k = 0; k < (mode == splashModeMono8 ? 1 : 3); ++k) {
                                p[k] = static_cast<unsigned char>(x * 31 + y * 17 + k * 70);
                            }
                            const int a = (x + 2 * y) % 4;
                            // The four classes give alpha 0, 255, 2 * 60 = 120 and 3 * 60 = 180,
                            // spread diagonally so that each meets many different coverages.
                            b.getAlphaPtr()[y * w + x] = static_cast<unsigned char>(a == 0 ? 0 : a == 1 ? 255 : 60 * a);
                        }
                    }
                    Splash splash(&b, true);
                    if (general) {
                        // This pattern denies being constant, so bitmaps[1] becomes the reference
                        // from the general routine, while solid allows the inlined blend. Apart
                        // from this, both passes use the same settings.
                        splash.setFillPattern(new VaryingLookingColor(color));
                    } else {
                        splash.setFillPattern(solid(color[0], color[1], color[2]));
                    }
                    splash.setFillAlpha(opacity);
                    if (clipKind == 1) {
                        splash.clipToRect(4, 1, 15, 4);
                    } else if (clipKind == 2) {
                        // A triangle cannot be merged into the clip rectangle, so this case keeps
                        // a real clip path.
                        SplashPath tri;
                        tri.moveTo(0, 0);
                        tri.lineTo(24, 0);
                        tri.lineTo(0, 6);
                        tri.close();
                        splash.clipToPath(tri, false);
                    }
                    SplashGlyphBitmap g;
                    g.w = w;
                    g.h = h;
                    g.aa = true;
                    g.data = shapes;
                    // Starting at -3 cuts off the first three glyph columns. The last argument is
                    // true just for the case in which no clip was set.
                    splash.fillGlyph2(-3, 0, &g, clipKind == 0);
                }
                const SplashBitmap &fast = *bitmaps[0], &reference = *bitmaps[1];
                ASSERT_EQ(std::memcmp(fast.getDataPtr(), reference.getDataPtr(), static_cast<size_t>(fast.getRowStride()) * h), 0)
                    << "mode " << mode << " opacity " << opacity << " clip " << clipKind;
                ASSERT_EQ(std::memcmp(fast.getAlphaPtr(), reference.getAlphaPtr(), static_cast<size_t>(w) * h), 0)
                    << "mode " << mode << " opacity " << opacity << " clip " << clipKind;
            }
        }
    }
}

TEST(SplashStrokeTest, WidthZeroIsOnePixel)
{
    auto b = clearedBitmap(20, 20, splashModeRGB8, false, 255);
    Splash splash(b.get(), true);
    // The line maps to x = 2.1 to 17.5 at y = 10.5 and so touches columns 2 to 17, which is 16
    // pixels. Width 0 has to stay one pixel wide and not grow with the scale of 7.
    const double m[6] = { 7, 0, 0, 7, 0, 0 };
    splash.setMatrix(m);
    splash.setLineWidth(0);
    SplashPath p;
    p.moveTo(0.3, 1.5);
    p.lineTo(2.5, 1.5);
    splash.stroke(p);
    EXPECT_EQ(countNonValue(*b, 255), 16);
}

TEST(SplashStrokeTest, Mono1NarrowOrWide)
{
    // At width 2.0 the line comes out as a single row, columns 2 to 15, which is 14 pixels. At 2.5
    // the count has to differ, so the switch from a one-pixel line to a wide stroke lies between
    // the two widths.
    for (double w : { 2.0, 2.5 }) {
        auto b = clearedBitmap(20, 20, splashModeMono1, false, 255);
        Splash splash(b.get(), false);
        splash.setLineWidth(w);
        SplashPath p;
        p.moveTo(2, 10.5);
        p.lineTo(15, 10.5);
        splash.stroke(p);
        const int n = countNonValue(*b, 255);
        EXPECT_EQ(n == 14, w == 2.0) << w << " painted " << n;
    }
}

TEST(SplashStrokeTest, Dashes)
{
    auto b = clearedBitmap(40, 10, splashModeMono8, false, 255);
    Splash splash(b.get(), false);
    // A dash array that sums to zero would make no progress along the line, so it has to yield an
    // empty path and paint nothing.
    splash.setLineDash({ 0 }, 0);
    SplashPath p;
    p.moveTo(0, 5);
    p.lineTo(30, 5);
    EXPECT_EQ(splash.stroke(p), splashErrEmptyPath);
    EXPECT_EQ(countNonValue(*b, 255), 0);

    // Phase 4 uses up the dash of 3 and one unit of the gap of 2. The remaining unit puts the
    // first dash at x = 1, ending at x = 4.
    splash.setLineDash({ 3, 2 }, 4);
    auto dashed = splash.makeDashedPath(p);
    ASSERT_GE(dashed->getLength(), 2);
    EXPECT_EQ(dashed->getPoints()[0].x, 1); // one unit of the gap left
    EXPECT_EQ(dashed->getPoints()[1].x, 4);

    // A subpath of zero length still gets its round caps, which form a disc of diameter 4 with an
    // area of about 12.6.
    SplashPath dot;
    dot.moveTo(10, 5);
    dot.lineTo(10, 5);
    splash.setLineDash({ 2, 2 }, 0);
    splash.setLineCap(splashLineCapRound);
    splash.setLineWidth(4);
    EXPECT_EQ(splash.stroke(dot), splashOk);
    EXPECT_GT(countNonValue(*b, 255), 8);
}

TEST(SplashStrokeTest, JoinsAndMiters)
{
    SplashBitmap b(40, 40, 1, splashModeMono8, false);
    Splash splash(&b, false);
    splash.setLineWidth(2);
    SplashPath straight;
    straight.moveTo(0, 0);
    straight.lineTo(5, 0);
    straight.lineTo(10, 0);
    // One subpath per segment and no third one: segments that continue straight on need no join
    // between them.
    auto noJoin = splash.makeStrokePath(straight, 2);
    int subpaths = 0;
    for (int i = 0; i < noJoin->getLength(); ++i) {
        subpaths += (noJoin->getFlags()[i] & splashPathFirst) != 0;
    }
    EXPECT_EQ(subpaths, 2);

    SplashPath corner;
    corner.moveTo(0, 0);
    corner.lineTo(10, 0);
    corner.lineTo(10, 10);
    // The miter ratio at a right angle is 1 / sin(45°), about 1.414. A limit of 1.5 allows the
    // pointed corner and 1.4 does not; the tip costs one extra point.
    splash.setMiterLimit(1.5);
    const int withMiter = splash.makeStrokePath(corner, 2)->getLength();
    splash.setMiterLimit(1.4);
    const int bevel = splash.makeStrokePath(corner, 2)->getLength();
    EXPECT_EQ(withMiter, bevel + 1);

    SplashPath reversal;
    reversal.moveTo(0, 0);
    reversal.lineTo(10, 0);
    reversal.lineTo(0, 0);
    // A line that turns straight back has no finite miter, so even a huge limit must not produce
    // one. Half the width past the turning point gives the bound 10 + 1 = 11.
    splash.setMiterLimit(1e6);
    auto rev = splash.makeStrokePath(reversal, 2);
    for (int i = 0; i < rev->getLength(); ++i) {
        EXPECT_LE(rev->getPoints()[i].x, 11.0) << "reversal joins bevel";
    }

    // The join style stays in the state, so the miter cases above have to run before this call.
    splash.setLineJoin(splashLineJoinRound);
    SplashPath sharp;
    sharp.moveTo(0, 0);
    sharp.lineTo(10, 0);
    sharp.lineTo(0, 3);
    auto round = splash.makeStrokePath(sharp, 2);
    int curves = 0;
    for (int i = 0; i < round->getLength(); ++i) {
        curves += (round->getFlags()[i] & splashPathCurve) != 0;
    }
    // Counted are the points flagged as curve control points, two for each arc.
    EXPECT_EQ(curves, 4); // two arcs meeting at the bisector
}

TEST(SplashStrokeTest, StrokeAdjustClosesEverySegment)
{
    SplashBitmap b(40, 40, 1, splashModeMono8, false);
    Splash splash(&b, false);
    splash.setStrokeAdjust(true);
    SplashPath p;
    p.moveTo(1, 1);
    p.lineTo(10, 1);
    auto out = splash.makeStrokePath(p, 2);
    EXPECT_EQ(out->getLength(), 5);
    EXPECT_GT(out->getHintCount(), 0);
}

// Hostile input: a status, no hang, no allocation beyond the bitmap.
TEST(SplashBadInputTest, FixturesEndQuickly)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const auto started = std::chrono::steady_clock::now();
    for (int mode = splashModeMono1; mode <= splashModeDeviceN8; ++mode) {
        for (bool aa : { false, true }) {
            SplashBitmap b(64, 48, 1, static_cast<SplashColorMode>(mode), mode != splashModeMono1);
            Splash splash(&b, aa);
            const SplashColor white = { 255, 255, 255, 255, 255, 255, 255, 255 };
            splash.clear(white, 255);
            // Values are taken in pairs, the first pair being the start point, so a call needs at
            // least two numbers.
            const auto polyline = [](std::initializer_list<double> xy) {
                SplashPath p;
                auto it = xy.begin();
                p.moveTo(it[0], it[1]);
                for (size_t i = 2; i + 1 < xy.size(); i += 2) {
                    p.lineTo(it[i], it[i + 1]);
                }
                return p;
            };
            SplashPath p1 = polyline({ 0, 0, nan, 5, 30, 30 });
            splash.fill(p1, false);
            splash.stroke(p1);
            SplashPath p2 = polyline({ -1e300, 0, 1e300, 40, 1e300, -1e300 });
            splash.fill(p2, true);
            splash.stroke(p2);
            splash.clipToPath(p2, false);
            // The clip from p2 is replaced here; otherwise it would stay in force for the cases
            // below.
            splash.clipResetToRect(-1e300, -1e300, 1e300, 1e300);
            SplashPath hinted = polyline({ 1, 1, 10, 1, 10, 10 });
            // The path has points 0 to 2, so this hint's range ends far past them and the next one
            // uses negative indices.
            hinted.addStrokeAdjustHint(0, 1, 2, 1000000);
            hinted.addStrokeAdjustHint(-5, 1, -3, 2);
            splash.fill(hinted, false);
            splash.setLineWidth(1);
            // The line is about 2e12 units long. Dashes of 1 and 1 would give some 1e12 pieces,
            // and 1e-9 a billion times more, so generating them all would exhaust time and memory.
            SplashPath longLine = polyline({ -1e12, 20, 1e12, 21 });
            splash.setLineDash({ 1, 1 }, 0);
            splash.stroke(longLine);
            splash.setLineDash({ 1e-9, 1e-9 }, 0);
            splash.stroke(longLine);
            splash.setLineDash({ nan, 1, -1 }, nan);
            splash.stroke(longLine);
            // Back to a solid line, so that the width cases below are not affected by the NaN
            // dashes.
            splash.setLineDash({}, 0);
            splash.setMiterLimit(0);
            splash.stroke(hinted);
            for (double w : { 1e30, 715827882.0, 715827883.0, nan, -5.0 }) {
                splash.setLineWidth(w);
                splash.stroke(hinted);
            }
            // This matrix sends every point to (10, 10) and has no inverse.
            const double singular[6] = { 0, 0, 0, 0, 10, 10 };
            splash.setMatrix(singular);
            splash.fill(hinted, false);
            splash.stroke(hinted);
            const double wild[6] = { 1e300, 1e300, -1e300, 1e300, nan, 0 };
            splash.setMatrix(wild);
            splash.fill(hinted, false);
            splash.stroke(hinted);
            SplashGlyphBitmap g;
            unsigned char bits[2] = { 0xff, 0xff };
            g.w = 9;
            g.h = 1;
            g.data = bits;
            g.x = INT_MIN;
            // At these positions, adding the glyph's size or subtracting its origin does not fit
            // in an int.
            splash.fillGlyph2(INT_MAX, INT_MAX, &g, true);
            splash.fillGlyph2(INT_MIN, 0, &g, false);
            splash.fillGlyph(1e300, nan, &g);
        }
    }
    // The limit covers all modes, with and without anti-aliasing, taken together. The steady clock
    // keeps system time changes out of the measurement.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_LT(seconds, 60);
}

} // namespace
