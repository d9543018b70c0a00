/*
 * Tests how Splash composites pixels: flattening onto a background, blitting, compositing group
 * bitmaps and painting through soft masks. The first half checks results against worked values or
 * the per-pixel blend formula. The runner tests paint two identical bitmaps, one through the
 * specialised routine and one through pipeRun, and require the same bytes in colour and alpha. In
 * those tests the blend function, soft mask and group backdrop are set on the Splash before
 * setupPipe, which fills in the routines that the pipe will use.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "raster/Splash.h"
#include "raster/SplashBitmap.h"
#include "raster/SplashBlend.h"
#include "raster/SplashPattern.h"
#include "tests/raster/RasterTestSupport.h"

namespace {

// Serves three-byte pixels. Colour rows are found through the row stride, while the alpha plane is
// indexed by width because its rows have no padding.
void setRGB(SplashBitmap &b, int x, int y, unsigned char r, unsigned char g, unsigned char bl, unsigned char a)
{
    unsigned char *p = b.getDataPtr() + static_cast<long long>(y) * b.getRowStride() + 3 * x;
    p[0] = r;
    p[1] = g;
    p[2] = bl;
    b.getAlphaPtr()[y * b.getWidth() + x] = a;
}

// Two one-row bitmaps of the same bytes: varied colours, and alphas of 0,
// 255 and values between.
void fillAlike(SplashBitmap &a, SplashBitmap &b, int bytesPerPixel)
{
    for (int x = 0; x < a.getWidth() * bytesPerPixel; ++x) {
        // The product wraps at 256. As 53 is odd, no value repeats within 256 bytes, which covers
        // 64 pixels of four bytes.
        a.getDataPtr()[x] = b.getDataPtr()[x] = static_cast<unsigned char>(x * 53 + 7);
    }
    for (int x = 0; x < a.getWidth(); ++x) {
        // Columns 2 and 3 get 58 and 87, and from column 9 on the product can wrap, so the partial
        // alphas do not simply rise.
        a.getAlphaPtr()[x] = b.getAlphaPtr()[x] = static_cast<unsigned char>(x % 4 == 0 ? 0 : (x % 4 == 1 ? 255 : x * 29));
    }
}

TEST(SplashGroupCompositeTest, BackgroundFlattensOntoTheColour)
{
    SplashBitmap b(2, 1, 1, splashModeRGB8, true);
    // Red is (128 * 200 + 127 * 255) / 255 = 227.4, stored as 227; green and blue come to 177 and
    // 127 in the same way. The second pixel has alpha 0 and turns into pure paper.
    setRGB(b, 0, 0, 200, 100, 0, 128);
    setRGB(b, 1, 0, 10, 20, 30, 0);
    Splash splash(&b, false);
    const SplashColor white = { 255, 255, 255 };
    splash.compositeBackground(white);
    SplashColor px = {};
    b.getPixel(0, 0, px);
    EXPECT_EQ(px[0], 227);
    EXPECT_EQ(px[1], 177);
    EXPECT_EQ(px[2], 127);
    b.getPixel(1, 0, px);
    EXPECT_EQ(px[0], 255);
    // Flattening leaves both pixels opaque, whatever alpha they had before.
    EXPECT_EQ(b.getAlpha(0, 0), 255);
    EXPECT_EQ(b.getAlpha(1, 0), 255);
}

TEST(SplashGroupCompositeTest, BackgroundByModeAndWithoutAlpha)
{
    // Mono1: a clear bit at alpha 0 over 200 becomes set.
    SplashBitmap mono(8, 1, 1, splashModeMono1, true);
    mono.getDataPtr()[0] = 0;
    std::memset(mono.getAlphaPtr(), 0, 8);
    Splash monoSplash(&mono, false);
    const SplashColor c200 = { 200 };
    monoSplash.compositeBackground(c200);
    // The eight pixels share one byte, so 0xff shows that all of them took the background.
    EXPECT_EQ(mono.getDataPtr()[0], 0xff);

    // XBGR8 takes the colour blue first and always writes X = 255.
    SplashBitmap x(1, 1, 1, splashModeXBGR8, true);
    std::memset(x.getDataPtr(), 0, 4);
    x.getAlphaPtr()[0] = 0;
    Splash xs(&x, false);
    const SplashColor bgr = { 1, 2, 3, 0 };
    xs.compositeBackground(bgr);
    EXPECT_EQ(x.getDataPtr()[0], 1);
    EXPECT_EQ(x.getDataPtr()[2], 3);
    EXPECT_EQ(x.getDataPtr()[3], 255);

    // Without an alpha plane there is nothing to flatten, and the colour bytes must stay as they
    // were.
    SplashBitmap noAlpha(1, 1, 1, splashModeRGB8, false);
    noAlpha.getDataPtr()[0] = 9;
    Splash ns(&noAlpha, false);
    ns.compositeBackground(bgr);
    EXPECT_EQ(noAlpha.getDataPtr()[0], 9);
}

// Runs of opaque and transparent pixels are handled apart from the rest:
// every mode against the per-pixel formula, over rows longer than a word,
// with short runs and with runs over whole blocks of pixels.
TEST(SplashGroupCompositeTest, BackgroundRunsMatchThePixelFormula)
{
    // Indexed by the colour mode's numeric value. The entry of 0 belongs to a mode that the loop
    // below does not run.
    const int bytesPerPixel[7] = { 0, 1, 3, 3, 4, 4, 8 };
    const SplashColor color = { 10, 200, 30, 40, 50, 60, 70, 80 };
    struct Runs
    {
        // opaque and clear are end positions within a period, not lengths. For { 37, 23, 10, 19 },
        // positions 0 to 9 are opaque, 10 to 18 transparent and 19 to 22 partial.
        int w, period, opaque, clear; // alpha by i % period: 255, then 0, then partial
    };
    for (const Runs runs : { Runs{ 37, 23, 10, 19 }, Runs{ 151, 90, 40, 80 } }) {
        for (SplashColorMode mode : { splashModeMono8, splashModeRGB8, splashModeBGR8, splashModeXBGR8, splashModeCMYK8, splashModeDeviceN8 }) {
            const int w = runs.w, bpp = bytesPerPixel[mode];
            SplashBitmap b(w, 2, 1, mode, true);
            // Compositing works in place, so the original colours are kept here for the formula.
            std::vector<unsigned char> before(static_cast<size_t>(b.getRowStride()) * 2);
            for (size_t i = 0; i < before.size(); ++i) {
                before[i] = static_cast<unsigned char>(i * 37 + 11);
            }
            std::memcpy(b.getDataPtr(), before.data(), before.size());
            // The pattern runs on across the row end instead of restarting. With w = 37, row 1
            // starts at position 37 % 23 = 14, in the middle of a transparent run.
            for (int i = 0; i < 2 * w; ++i) {
                // Runs of 255 and 0 of several lengths, partial values between.
                const int k = i % runs.period;
                // The partial values cycle through 60, 100, 140, 180 and 220, so none of them is 0
                // or 255 by accident.
                b.getAlphaPtr()[i] = k < runs.opaque ? 255 : (k < runs.clear ? 0 : static_cast<unsigned char>(40 * ((k - runs.clear) % 5) + 60));
            }
            // compositeBackground overwrites the alpha plane, so the formula needs this copy.
            std::vector<unsigned char> alpha(b.getAlphaPtr(), b.getAlphaPtr() + 2 * w);
            Splash splash(&b, false);
            splash.compositeBackground(color);
            for (int y = 0; y < 2; ++y) {
                for (int x = 0; x < w; ++x) {
                    const int a = alpha[y * w + x];
                    const unsigned char *p = b.getDataPtr() + y * b.getRowStride() + x * bpp;
                    const unsigned char *q = before.data() + y * b.getRowStride() + x * bpp;
                    // The fourth byte of XBGR8 is not a colour and is checked on its own below.
                    const int blended = mode == splashModeXBGR8 ? 3 : bpp;
                    for (int k = 0; k < blended; ++k) {
                        ASSERT_EQ(p[k], div255(a * q[k] + (255 - a) * color[k])) << "mode " << mode << " at " << x << "," << y;
                    }
                    if (mode == splashModeXBGR8) {
                        ASSERT_EQ(p[3], 255);
                    }
                }
            }
        }
    }
}

// The blocks that blend every pixel work in 16 bits: every alpha against
// every colour value, over the extreme papers, against the pixel formula.
TEST(SplashGroupCompositeTest, BackgroundBlendIsExactForEveryAlphaAndValue)
{
    for (SplashColorMode mode : { splashModeMono8, splashModeRGB8, splashModeXBGR8 }) {
        const int bpp = mode == splashModeMono8 ? 1 : mode == splashModeRGB8 ? 3 : 4;
        const int blended = mode == splashModeMono8 ? 1 : 3;
        // White and black reach the ends of the range. The third paper differs in each component,
        // so a mix-up of components would show.
        const unsigned char papers[][3] = { { 255, 255, 255 }, { 0, 0, 0 }, { 0, 128, 255 } };
        for (const auto &paperComps : papers) {
            const SplashColor paper = { paperComps[0], paperComps[1], paperComps[2] };
            // Row v: colour value v (reversed in the second component); column a: alpha a.
            SplashBitmap b(256, 256, 1, mode, true);
            for (int v = 0; v < 256; ++v) {
                for (int a = 0; a < 256; ++a) {
                    unsigned char *p = b.getDataPtr() + v * b.getRowStride() + a * bpp;
                    for (int k = 0; k < bpp; ++k) {
                        // Reversing the second component puts different values next to each other
                        // in a pixel: row 10 holds 10, 245, 10.
                        p[k] = static_cast<unsigned char>(k == 1 ? 255 - v : v);
                    }
                    b.getAlphaPtr()[v * 256 + a] = static_cast<unsigned char>(a);
                }
            }
            Splash splash(&b, false);
            splash.compositeBackground(paper);
            for (int v = 0; v < 256; ++v) {
                for (int a = 0; a < 256; ++a) {
                    const unsigned char *p = b.getDataPtr() + v * b.getRowStride() + a * bpp;
                    for (int k = 0; k < blended; ++k) {
                        const int q = k == 1 ? 255 - v : v;
                        // The two weights add up to 255, so the sum is at most 255 * 255 = 65025
                        // and just fits in 16 unsigned bits.
                        ASSERT_EQ(p[k], div255(a * q + (255 - a) * paper[k])) << "mode " << mode << " alpha " << a << " value " << q;
                    }
                    ASSERT_EQ(b.getAlphaPtr()[v * 256 + a], 255);
                }
            }
        }
    }
}

TEST(SplashGroupCompositeTest, BlitTransparentCopiesTheOverlapAndClearsAlpha)
{
    auto src = clearedBitmap(10, 10, splashModeRGB8, true, 50);
    auto dst = clearedBitmap(10, 10, splashModeRGB8, true, 0, 255);
    Splash splash(dst.get(), false);
    // The source has only columns 8 and 9 left from x = 8, so the requested width of 5 shrinks to
    // 2. Rows 0 to 2 are copied, which leaves (2, 0) and (0, 3) as they were.
    EXPECT_EQ(splash.blitTransparent(src.get(), 8, 0, 0, 0, 5, 3), splashOk);
    SplashColor px = {};
    dst->getPixel(1, 2, px);
    EXPECT_EQ(px[0], 50);
    // The copied area gets alpha 0 even though it now holds the source's colour.
    EXPECT_EQ(dst->getAlpha(1, 2), 0);
    dst->getPixel(2, 0, px);
    EXPECT_EQ(px[0], 0);
    EXPECT_EQ(dst->getAlpha(2, 0), 255);
    EXPECT_EQ(dst->getAlpha(0, 3), 255);
    // A negative source position is refused, not clipped as the overlong width above is.
    EXPECT_EQ(splash.blitTransparent(src.get(), -1, 0, 0, 0, 5, 3), splashErrBadArg);

    SplashBitmap xs(2, 1, 1, splashModeXBGR8, false), xd(2, 1, 1, splashModeXBGR8, true);
    // This also sets the source's fourth byte to 7. The destination must still end with 255 there,
    // so the pixels cannot simply be copied as raw bytes.
    std::memset(xs.getDataPtr(), 7, 8);
    Splash xsplash(&xd, false);
    EXPECT_EQ(xsplash.blitTransparent(&xs, 0, 0, 0, 0, 2, 1), splashOk);
    EXPECT_EQ(xd.getDataPtr()[0], 7);
    EXPECT_EQ(xd.getDataPtr()[3], 255);

    auto gray = clearedBitmap(2, 2, splashModeMono8, true, 0);
    // The destination is RGB8, so a Mono8 source is refused.
    EXPECT_EQ(splash.blitTransparent(gray.get(), 0, 0, 0, 0, 2, 2), splashErrModeMismatch);
}

TEST(SplashGroupCompositeTest, CompositeChecksModesAndCopiesOpaqueSources)
{
    SplashBitmap page(4, 4, 1, splashModeXBGR8, true);
    Splash pageSplash(&page, false);
    auto rgb = clearedBitmap(4, 4, splashModeRGB8, true, 9);
    // Both modes hold three colours, but their pixels are laid out differently, and composite does
    // not convert between them.
    EXPECT_EQ(pageSplash.composite(rgb.get(), 0, 0, 0, 0, 4, 4, true, false), splashErrModeMismatch);

    auto dst = clearedBitmap(4, 4, splashModeRGB8, true, 255);
    // The source has no alpha plane, so it counts as opaque and its colours must arrive unchanged.
    auto src = std::make_unique<SplashBitmap>(4, 4, 1, splashModeRGB8, false);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) {
            unsigned char *p = src->getDataPtr() + y * src->getRowStride() + 3 * x;
            // Red and green hold the source coordinates, so a destination pixel tells which source
            // pixel it came from.
            p[0] = static_cast<unsigned char>(10 * x);
            p[1] = static_cast<unsigned char>(10 * y);
            p[2] = 77;
        }
    }
    Splash splash(dst.get(), false);
    // A box reaching past both bitmaps paints only their overlap.
    EXPECT_EQ(splash.composite(src.get(), 1, 0, 0, 1, 9, 9, true, false), splashOk);
    // Source x starts at 1 and destination y at 1, so a 3 by 3 area is painted: columns 0 to 2 of
    // rows 1 to 3. Destination (2, 3) comes from source (3, 2), hence 30 and 20, while (3, 3) and
    // (0, 0) lie outside and keep 255.
    SplashColor px = {};
    dst->getPixel(2, 3, px);
    EXPECT_EQ(px[0], 30);
    EXPECT_EQ(px[1], 20);
    EXPECT_EQ(px[2], 77);
    dst->getPixel(3, 3, px);
    EXPECT_EQ(px[0], 255);
    dst->getPixel(0, 0, px);
    EXPECT_EQ(px[0], 255);
}

// A non-isolated group's pixel painted over its backdrop: composing it
// back must remove the backdrop once. Cs below Cd needs signed arithmetic.
TEST(SplashGroupCompositeTest, GroupCorrectionWithSourceBelowBackdrop)
{
    struct Case
    {
        unsigned char cs, cd, shape;
        int expected;
    };
    // For shape 128 over an opaque destination, t = 255 * 255 / 128 - 255 = 253. In the second
    // case Cs' = 200 + 99 = 299 is clipped to 255, and (127 * 100 + 128 * 255) / 255 = 177.8 is
    // cut to 177. In the third case Cs equals Cd, so the correction is zero.
    const Case cases[] = {
        { 100, 200, 128, 100 }, // t = 253: Cs' = 100 - 99 = 1, then over Cd gives Cs back
        { 200, 100, 128, 177 }, // Cs' clips at 255
        { 60, 60, 40, 60 },
    };
    for (const Case &c : cases) {
        auto dst = clearedBitmap(1, 1, splashModeRGB8, true, c.cd, 255);
        SplashBitmap src(1, 1, 1, splashModeRGB8, true);
        setRGB(src, 0, 0, c.cs, c.cs, c.cs, c.shape);
        Splash splash(dst.get(), false);
        // The last argument marks the source as a non-isolated group and switches the correction
        // on.
        EXPECT_EQ(splash.composite(&src, 0, 0, 0, 0, 1, 1, true, true), splashOk);
        SplashColor px = {};
        dst->getPixel(0, 0, px);
        EXPECT_EQ(px[0], c.expected) << int(c.cs) << " over " << int(c.cd);
        EXPECT_EQ(dst->getAlpha(0, 0), 255);
    }
}

TEST(SplashGroupCompositeTest, KnockoutReplacesTheDestinationAlpha)
{
    // With knockout, a source at or above the threshold sets Ad = 0 first.
    auto dst = clearedBitmap(1, 1, splashModeRGB8, true, 0, 255);
    SplashBitmap src(1, 1, 1, splashModeRGB8, true);
    // Alpha 128 is about 0.502 of full, just enough to reach the threshold of 0.5 passed below.
    setRGB(src, 0, 0, 200, 200, 200, 128);
    Splash splash(dst.get(), false);
    splash.composite(&src, 0, 0, 0, 0, 1, 1, true, true, true, 0.5);
    // Over an opaque destination ordinary compositing would leave 255. With the destination's
    // alpha zeroed first, the source's 128 is all that remains.
    EXPECT_EQ(dst->getAlpha(0, 0), 128);
}

// The runner for soft masks and non-isolated groups stands in for the
// general routine: the same bytes for every mode it serves, with and
// without shape, at full and partial opacity, over destinations and group
// backdrops of every alpha.
TEST(SplashGroupCompositeTest, PlainAlphaRunnerMatchesTheGeneralRoutine)
{
    const int bytesPerPixel[7] = { 0, 1, 3, 3, 4, 4, 8 };
    const int w = 64;
    // One backdrop serves all the Splash objects below. It is passed by address, so it has to
    // outlive them.
    SplashBitmap backdrop(w, 1, 1, splashModeRGB8, true);
    for (int x = 0; x < w; ++x) {
        backdrop.getAlphaPtr()[x] = static_cast<unsigned char>(x % 7 == 0 ? 0 : (x % 7 == 1 ? 255 : x * 23));
    }
    for (SplashColorMode mode : { splashModeMono8, splashModeRGB8, splashModeBGR8, splashModeXBGR8 }) {
        // Bit 0 of extras adds the soft mask and bit 1 the group backdrop. The count starts at 1
        // because with neither of them the pipe is not a case for this runner.
        for (int extras = 1; extras < 4; ++extras) {
            const bool masked = extras & 1, inGroup = extras & 2;
            for (bool usesShape : { false, true }) {
                for (int opacity : { 255, 128 }) {
                    SplashBitmap fast(w, 1, 1, mode, true), general(w, 1, 1, mode, true);
                    fillAlike(fast, general, bytesPerPixel[mode]);
                    const SplashColor source = { 200, 40, 120, 0 };
                    for (SplashBitmap *b : { &fast, &general }) {
                        Splash splash(b, false);
                        if (masked) {
                            // Each Splash gets a mask of its own, which is handed over to
                            // setSoftMask and not deleted here.
                            auto *mask = new SplashBitmap(w, 1, 1, splashModeMono8, false);
                            for (int x = 0; x < w; ++x) {
                                mask->getDataPtr()[x] = static_cast<unsigned char>(x % 3 == 0 ? 255 : x * 41);
                            }
                            splash.setSoftMask(mask);
                        }
                        if (inGroup) {
                            splash.setInNonIsolatedGroup(&backdrop, 0, 0);
                        }
                        SplashPipe pipe;
                        splash.setupPipe(&pipe, 0, 0, nullptr, source, static_cast<unsigned char>(opacity), usesShape, false);
                        // If setupPipe had fallen back to pipeRun, the general routine would be
                        // compared with itself and the test would prove nothing.
                        ASSERT_NE(pipe.runner, &Splash::pipeRun) << "mode " << mode << " extras " << extras;
                        for (int x = 0; x < w; ++x) {
                            // The shape is set after setupPipe and changes from pixel to pixel. It
                            // is never 0 here: column 0 gets 255, and x * 17 is no multiple of 256
                            // for x below 64. It is also set when usesShape is false, where both
                            // routines have to treat it alike.
                            pipe.shape = static_cast<unsigned char>(x % 5 == 0 ? 255 : x * 17);
                            if (b == &fast) {
                                (splash.*pipe.runner)(&pipe);
                            } else {
                                splash.pipeRun(&pipe);
                            }
                        }
                    }
                    const std::string what = "mode " + std::to_string(mode) + " extras " + std::to_string(extras) + " shape " + std::to_string(usesShape)
                        + " opacity " + std::to_string(opacity);
                    // The comparison covers just the pixel bytes of the row.
                    EXPECT_EQ(std::memcmp(fast.getDataPtr(), general.getDataPtr(), static_cast<size_t>(w * bytesPerPixel[mode])), 0) << what;
                    EXPECT_EQ(std::memcmp(fast.getAlphaPtr(), general.getAlphaPtr(), w), 0) << what;
                }
            }
        }
    }
}

// Runs of pixels of one shape (full-coverage spans) and a pattern's colour
// per pixel (shaded fills) take the span and pattern routines: the same
// bytes as the general routine pixel by pixel, for every mode they serve,
// with soft mask and group backdrop or not, over flat stretches (whose
// results are reused) and over pixels that all differ.
TEST(SplashGroupCompositeTest, SpanAndPatternRunnersMatchTheGeneralRoutine)
{
    const int bytesPerPixel[7] = { 0, 1, 3, 3, 4, 4, 8 };
    const int w = 150;
    SplashBitmap backdrop(w, 1, 1, splashModeRGB8, true);
    for (int x = 0; x < w; ++x) {
        // The first 40 columns share one backdrop alpha. Colour and mask are constant there too,
        // so that a result carried over from the previous pixel can be put to the test.
        backdrop.getAlphaPtr()[x] = static_cast<unsigned char>(x < 40 ? 90 : (x % 7 == 0 ? 0 : x * 23));
    }
    GappedRampPattern ramp;
    for (SplashColorMode mode : { splashModeMono8, splashModeRGB8, splashModeBGR8, splashModeXBGR8 }) {
        for (int extras = 0; extras < 4; ++extras) {
            const bool masked = extras & 1, inGroup = extras & 2;
            for (bool patterned : { false, true }) {
                for (bool usesShape : { false, true }) {
                    for (int opacity : { 255, 128 }) {
                        // With no shape, mask or group, the one combination that goes on is a
                        // pattern at full opacity.
                        if (!usesShape && extras == 0 && !(patterned && opacity == 255)) {
                            continue; // the simple and solid routines, or the general one
                        }
                        SplashBitmap fast(w, 1, 1, mode, true), general(w, 1, 1, mode, true);
                        // The first 40 pixels are flat, the rest all differ.
                        for (int x = 0; x < w * bytesPerPixel[mode]; ++x) {
                            const int pixel = x / bytesPerPixel[mode];
                            // In the flat stretch the components still differ from each other: an
                            // RGB pixel is 77, 78, 79.
                            fast.getDataPtr()[x] = general.getDataPtr()[x] = static_cast<unsigned char>(pixel < 40 ? 77 + x % bytesPerPixel[mode] : x * 53 + 7);
                        }
                        for (int x = 0; x < w; ++x) {
                            // The alpha changes from 255 to 140 at column 20 while the colour
                            // stays the same, so a reused result must also depend on the
                            // destination's alpha.
                            fast.getAlphaPtr()[x] = general.getAlphaPtr()[x] =
                                static_cast<unsigned char>(x < 40 ? (x < 20 ? 255 : 140) : (x % 4 == 0 ? 0 : (x % 4 == 1 ? 255 : x * 29)));
                        }
                        const SplashColor source = { 200, 40, 120, 0 };
                        const std::string what = "mode " + std::to_string(mode) + " extras " + std::to_string(extras) + " pattern "
                            + std::to_string(patterned) + " shape " + std::to_string(usesShape) + " opacity " + std::to_string(opacity);
                        for (SplashBitmap *b : { &fast, &general }) {
                            Splash splash(b, false);
                            if (masked) {
                                auto *mask = new SplashBitmap(w, 1, 1, splashModeMono8, false);
                                for (int x = 0; x < w; ++x) {
                                    mask->getDataPtr()[x] = static_cast<unsigned char>(x < 40 ? 200 : (x % 3 == 0 ? 255 : x * 41));
                                }
                                splash.setSoftMask(mask);
                            }
                            if (inGroup) {
                                splash.setInNonIsolatedGroup(&backdrop, 0, 0);
                            }
                            SplashPipe pipe;
                            splash.setupPipe(&pipe, 0, 0, patterned ? &ramp : nullptr, source, static_cast<unsigned char>(opacity), usesShape, false);
                            // A span has one shape for all its pixels, so the value is set once,
                            // after setupPipe, and holds for the row.
                            pipe.shape = 200;
                            if (b == &fast) {
                                ASSERT_NE(pipe.spanRunner, nullptr) << what;
                                // Spans of several lengths, one of a single pixel.
                                for (int x = 0, n = 1; x < w; x += n, n = n * 2 + 1) {
                                    (splash.*pipe.spanRunner)(&pipe, std::min(n, w - x));
                                }
                            } else {
                                for (int x = 0; x < w; ++x) {
                                    splash.pipeRun(&pipe);
                                }
                            }
                            // Both routes must leave the pipe just past the row. A span that
                            // advanced it by a wrong count would also put the following spans in
                            // the wrong place.
                            EXPECT_EQ(pipe.x, w) << what;
                        }
                        EXPECT_EQ(std::memcmp(fast.getDataPtr(), general.getDataPtr(), static_cast<size_t>(w * bytesPerPixel[mode])), 0) << what;
                        EXPECT_EQ(std::memcmp(fast.getAlphaPtr(), general.getAlphaPtr(), w), 0) << what;
                    }
                }
            }
        }
    }
}

// Blend modes outside groups take their own runner: the general routine's
// bytes for every mode it serves, separable and non-separable modes, opaque
// and not, with and without soft mask and shape.
TEST(SplashGroupCompositeTest, BlendRunnerMatchesTheGeneralRoutine)
{
    const int bytesPerPixel[7] = { 0, 1, 3, 3, 4, 4, 8 };
    const int w = 64;
    for (SplashColorMode mode : { splashModeMono8, splashModeRGB8, splashModeBGR8, splashModeXBGR8 }) {
        for (int blendMode : { 1, 7, 12, 15 }) { // Multiply, ColorBurn, Hue, Luminosity
            for (bool masked : { false, true }) {
                for (bool usesShape : { false, true }) {
                    for (int opacity : { 255, 128 }) {
                        SplashBitmap fast(w, 1, 1, mode, true), general(w, 1, 1, mode, true);
                        fillAlike(fast, general, bytesPerPixel[mode]);
                        const SplashColor source = { 200, 40, 120, 0 };
                        const std::string what = "mode " + std::to_string(mode) + " blend " + std::to_string(blendMode) + " mask " + std::to_string(masked)
                            + " shape " + std::to_string(usesShape) + " opacity " + std::to_string(opacity);
                        for (SplashBitmap *b : { &fast, &general }) {
                            Splash splash(b, false);
                            // The blend function has to be in place before setupPipe, whose choice
                            // of runner is checked below.
                            splash.setBlendFunc(blendRoutineTable[blendMode]);
                            if (masked) {
                                auto *mask = new SplashBitmap(w, 1, 1, splashModeMono8, false);
                                for (int x = 0; x < w; ++x) {
                                    mask->getDataPtr()[x] = static_cast<unsigned char>(x % 3 == 0 ? 255 : x * 41);
                                }
                                splash.setSoftMask(mask);
                            }
                            SplashPipe pipe;
                            splash.setupPipe(&pipe, 0, 0, nullptr, source, static_cast<unsigned char>(opacity), usesShape, false);
                            ASSERT_NE(pipe.runner, &Splash::pipeRun) << what;
                            // A blended colour depends on the destination under it, so the row
                            // must not be flagged as a solid run either.
                            ASSERT_FALSE(pipe.solidRun) << what;
                            for (int x = 0; x < w; ++x) {
                                pipe.shape = static_cast<unsigned char>(x % 5 == 0 ? 255 : x * 17);
                                if (b == &fast) {
                                    (splash.*pipe.runner)(&pipe);
                                } else {
                                    splash.pipeRun(&pipe);
                                }
                            }
                        }
                        EXPECT_EQ(std::memcmp(fast.getDataPtr(), general.getDataPtr(), static_cast<size_t>(w * bytesPerPixel[mode])), 0) << what;
                        EXPECT_EQ(std::memcmp(fast.getAlphaPtr(), general.getAlphaPtr(), w), 0) << what;
                    }
                }
            }
        }
    }
}

// Rows of a group bitmap composited at once: the general routine's bytes
// for an isolated and a non-isolated group (the correction's Cs < Cd and
// clipped cases included), under a soft mask or not, inside a non-isolated
// group or not, with transparent source pixels skipped.
TEST(SplashGroupCompositeTest, CompositeRowsMatchTheGeneralRoutine)
{
    const int bytesPerPixel[7] = { 0, 1, 3, 3, 4, 4, 8 };
    const int w = 70, h = 2;
    SplashBitmap backdrop(w, h, 1, splashModeRGB8, true);
    // Both rows are filled as one block, here and for the bitmaps below. For the colour bytes this
    // relies on a stride without padding, 70 * 3 = 210 for RGB8.
    for (int i = 0; i < w * h; ++i) {
        backdrop.getAlphaPtr()[i] = static_cast<unsigned char>(i % 6 == 0 ? 0 : i * 37);
    }
    for (SplashColorMode mode : { splashModeMono8, splashModeRGB8 }) {
        const int bpp = bytesPerPixel[mode];
        SplashBitmap src(w, h, 1, mode, true);
        for (int i = 0; i < w * h * bpp; ++i) {
            src.getDataPtr()[i] = static_cast<unsigned char>(i * 71 + 13);
        }
        for (int i = 0; i < w * h; ++i) {
            // One source pixel in five is transparent and takes the skipping path; the next one is
            // opaque, and the others get wrapped products.
            src.getAlphaPtr()[i] = static_cast<unsigned char>(i % 5 == 0 ? 0 : (i % 5 == 1 ? 255 : i * 19));
        }
        for (int extras = 0; extras < 4; ++extras) {
            const bool masked = extras & 1, inGroup = extras & 2;
            for (bool nonIsolated : { false, true }) {
                for (double opacity : { 1.0, 0.6 }) {
                    SplashBitmap fast(w, h, 1, mode, true), general(w, h, 1, mode, true);
                    for (int i = 0; i < w * h * bpp; ++i) {
                        fast.getDataPtr()[i] = general.getDataPtr()[i] = static_cast<unsigned char>(i * 29 + 3);
                    }
                    for (int i = 0; i < w * h; ++i) {
                        fast.getAlphaPtr()[i] = general.getAlphaPtr()[i] = static_cast<unsigned char>(i % 4 == 0 ? 0 : (i % 4 == 1 ? 255 : i * 43));
                    }
                    for (SplashBitmap *b : { &fast, &general }) {
                        Splash splash(b, false);
                        // composite takes its opacity from the fill alpha, whereas the general
                        // route passes it to setupPipe as a byte.
                        splash.setFillAlpha(opacity);
                        if (masked) {
                            auto *mask = new SplashBitmap(w, h, 1, splashModeMono8, false);
                            for (int i = 0; i < w * h; ++i) {
                                mask->getDataPtr()[i] = static_cast<unsigned char>(i % 3 == 0 ? 255 : i * 41);
                            }
                            splash.setSoftMask(mask);
                        }
                        if (inGroup) {
                            splash.setInNonIsolatedGroup(&backdrop, 0, 0);
                        }
                        if (b == &fast) {
                            // This one call paints both rows. The rest of the loop body rebuilds
                            // the same result pixel by pixel for the other bitmap.
                            ASSERT_EQ(splash.composite(&src, 0, 0, 0, 0, w, h, false, nonIsolated), splashOk);
                            continue;
                        }
                        SplashPipe pipe;
                        // Only a placeholder for setupPipe: the pipe's source colour is pointed at
                        // the group's own pixel before each run.
                        const SplashColor unused = {};
                        // Rounds the opacity to a byte: 0.6 * 255 + 0.5 = 153.5 becomes 153, and
                        // 1.0 becomes 255. Shape is switched on because the source's alpha is
                        // passed through it.
                        splash.setupPipe(&pipe, 0, 0, nullptr, unused, static_cast<unsigned char>(opacity * 255 + 0.5), true, nonIsolated);
                        for (int y = 0; y < h; ++y) {
                            // After a row the pipe stands past its end, so it has to be moved to
                            // the start of the next one.
                            splash.movePipeTo(&pipe, 0, y);
                            for (int x = 0; x < w; ++x) {
                                pipe.shape = src.getAlphaPtr()[y * w + x];
                                pipe.sourceColor = src.getDataPtr() + y * src.getRowStride() + x * bpp;
                                if (pipe.shape == 0) {
                                    // A transparent pixel paints nothing, but the pipe must still
                                    // step over it, or the rest of the row would land one column
                                    // too far left.
                                    splash.skipPixel(&pipe);
                                } else {
                                    splash.pipeRun(&pipe);
                                }
                            }
                        }
                    }
                    const std::string what = "mode " + std::to_string(mode) + " extras " + std::to_string(extras) + " non-isolated "
                        + std::to_string(nonIsolated) + " opacity " + std::to_string(opacity);
                    EXPECT_EQ(std::memcmp(fast.getDataPtr(), general.getDataPtr(), static_cast<size_t>(w * h * bpp)), 0) << what;
                    EXPECT_EQ(std::memcmp(fast.getAlphaPtr(), general.getAlphaPtr(), static_cast<size_t>(w * h)), 0) << what;
                }
            }
        }
    }
}

TEST(SplashGroupCompositeTest, SoftMaskOfAnotherSizePaintsNothing)
{
    auto dst = clearedBitmap(4, 4, splashModeRGB8, true, 255, 255);
    Splash splash(dst.get(), false);
    auto *mask = new SplashBitmap(1, 1, 1, splashModeMono8, false);
    // The mask's single pixel lets everything through, so it is the wrong size alone that keeps
    // the fill from painting.
    mask->getDataPtr()[0] = 255;
    splash.setSoftMask(mask);
    // Black on a bitmap filled with 255 makes any painted pixel count as changed.
    splash.setFillPattern(solid(0, 0, 0));
    auto path = rectPath(0, 0, 4, 4);
    splash.fill(*path, false);
    EXPECT_EQ(countNonValue(*dst, 255), 0);

    // A mask of the bitmap's size masks as given.
    auto *full = new SplashBitmap(4, 4, 1, splashModeMono8, false);
    std::memset(full->getDataPtr(), 0, 16);
    // Byte 5 in rows of 4 is the pixel at (1, 1), the one place where this mask lets paint
    // through.
    full->getDataPtr()[5] = 255;
    // Replaces the mask of the wrong size, and the same fill now changes exactly one pixel.
    splash.setSoftMask(full);
    splash.fill(*path, false);
    EXPECT_EQ(countNonValue(*dst, 255), 1);
}

} // namespace
