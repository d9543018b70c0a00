// Image masks and images drawn by Splash: resampling steps and arithmetic,
// placements (axis-aligned, flipped, rotated, glyph rounding), clipping and
// bad arguments.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "raster/Splash.h"
#include "raster/SplashBitmap.h"
#include "raster/SplashClip.h"
#include "raster/SplashPath.h"
#include "raster/SplashPattern.h"
#include "tests/raster/RasterTestSupport.h"

namespace {

// A mask or image held in memory, handed out row by row; counts the rows read.
struct Source
{
    // comps is the number of colour bytes per pixel, so pixels must hold width * height * comps
    // bytes; a mask keeps comps at 1.
    int width = 0, height = 0, comps = 1;
    std::vector<unsigned char> pixels; // top row first
    // One byte per pixel in the same order as pixels. It may stay empty as long as no caller asks
    // for an alpha line.
    std::vector<unsigned char> alpha;
    // Also the index of the next row to hand out. A source that is drawn again needs it set back
    // to 0, or the callbacks report the end at once.
    int rowsRead = 0;
};

// Row callback for fillImageMask and scaleMask. The bytes are passed on unchanged, so a value such
// as 7 reaches the resampler as 7 and not as 1.
bool maskRow(void *data, unsigned char *line)
{
    auto *s = static_cast<Source *>(data);
    // Past the last row the line is left untouched and false tells the caller that the data has
    // ended.
    if (s->rowsRead >= s->height) {
        return false;
    }
    std::memcpy(line, s->pixels.data() + static_cast<size_t>(s->rowsRead) * s->width, static_cast<size_t>(s->width));
    ++s->rowsRead;
    return true;
}

// Row callback for drawImage and scaleImage. Colour and alpha of a row are delivered by the same
// call, so one counter keeps both planes in step.
bool imageRow(void *data, SplashColorPtr colorLine, unsigned char *alphaLine)
{
    auto *s = static_cast<Source *>(data);
    if (s->rowsRead >= s->height) {
        return false;
    }
    const size_t row = static_cast<size_t>(s->width) * s->comps;
    std::memcpy(colorLine, s->pixels.data() + s->rowsRead * row, row);
    // The pointer is null when the caller wants no alpha; otherwise alpha must hold a full plane,
    // as the copy does not check its size.
    if (alphaLine) {
        std::memcpy(alphaLine, s->alpha.data() + static_cast<size_t>(s->rowsRead) * s->width, static_cast<size_t>(s->width));
    }
    ++s->rowsRead;
    return true;
}

// bits must hold w * h bytes, because maskRow copies whole rows without a check.
Source maskOf(int w, int h, std::vector<unsigned char> bits)
{
    Source s;
    s.width = w;
    s.height = h;
    s.pixels = std::move(bits);
    return s;
}

// Mono8 page cleared to white, mask painted in black.
struct MaskPage
{
    // Declared before splash so that it is destroyed after it: Splash was given the raw pointer to
    // this bitmap.
    std::unique_ptr<SplashBitmap> bitmap;
    std::unique_ptr<Splash> splash;
    MaskPage(int w, int h, bool aa = false)
    {
        bitmap = clearedBitmap(w, h, splashModeMono8, false, 255);
        splash = std::make_unique<Splash>(bitmap.get(), aa);
        splash->setFillPattern(solid(0));
    }
    int at(int x, int y) const
    {
        SplashColor px = {};
        // Mono8 has a single component, so the first byte is the gray value.
        bitmap->getPixel(x, y, px);
        return px[0];
    }
    // The box of pixels darker than 128.
    void box(int *x0, int *y0, int *x1, int *y1) const
    {
        *x0 = *y0 = 1 << 30;
        *x1 = *y1 = -1;
        // On a page without dark pixels the start values remain, x0 = 2^30 and x1 = -1, which no
        // expected box can match.
        for (int y = 0; y < bitmap->getHeight(); ++y) {
            for (int x = 0; x < bitmap->getWidth(); ++x) {
                if (at(x, y) < 128) {
                    *x0 = std::min(*x0, x);
                    *y0 = std::min(*y0, y);
                    *x1 = std::max(*x1, x);
                    *y1 = std::max(*y1, y);
                }
            }
        }
    }
};

// The matrix spans 0 to 10 on both axes. The far edge rounds to upper(10) = floor(10) + 1 = 11, so
// columns and rows 0..10 are painted, 11 * 11 = 121 pixels. A zero bit goes through the same
// placement and leaves the page white.
TEST(SplashImageMaskTest, OnePixelMaskCoversUpperOfItsScale)
{
    for (unsigned char bit : { 1, 0 }) {
        MaskPage page(20, 20);
        Source src = maskOf(1, 1, { bit });
        const double mat[6] = { 10, 0, 0, 10, 0, 0 };
        EXPECT_EQ(page.splash->fillImageMask(&maskRow, &src, 1, 1, mat, false), splashOk);
        EXPECT_EQ(countNonValue(*page.bitmap, 255), bit ? 121 : 0);
        if (bit) {
            EXPECT_EQ(page.at(10, 10), 0);
            EXPECT_EQ(page.at(11, 10), 255);
        }
    }
}

// Calls scaleMask directly, without matrix or clip, so the expected bytes depend on the steps and
// the sums alone. Results are cut, not rounded: one painting byte out of four gives 255 / 4 =
// 63.75, stored as 63, and one out of three gives 85.
TEST(SplashImageMaskTest, ResamplingArithmeticAndSteps)
{
    SplashBitmap target(8, 8, 1, splashModeMono8, false);
    Splash splash(&target, false);
    struct Case
    {
        // Source size, then the size it is resampled to.
        int w, h, sw, sh;
        std::vector<unsigned char> bits;
        std::vector<unsigned char> want;
    };
    const Case cases[] = {
        // Every byte set: sum 4, (4 * (0x7F800000 / 4)) >> 23 = 255.
        { 4, 4, 2, 2, std::vector<unsigned char>(16, 1), { 255, 255, 255, 255 } },
        // One set byte per 2x2 block.
        { 4, 4, 2, 2, { 1, 0, 1, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0 }, { 63, 63, 63, 63 } },
        // Enlarging 2 columns to 5: steps 2 then 3.
        { 2, 1, 5, 1, { 1, 0 }, { 255, 255, 0, 0, 0 } },
        // Reducing 5 rows to 2: steps 2 then 3.
        { 1, 5, 1, 2, { 1, 1, 0, 0, 1 }, { 255, 85 } },
        // Reducing 3 columns to 2 (steps 1 then 2) while enlarging rows.
        { 3, 1, 2, 2, { 1, 1, 0 }, { 255, 127, 255, 127 } },
        // Non-zero source bytes count as one painting pixel.
        { 2, 1, 1, 1, { 7, 0 }, { 127 } },
    };
    for (const Case &c : cases) {
        Source src = maskOf(c.w, c.h, c.bits);
        std::unique_ptr<SplashBitmap> m = splash.scaleMask(&maskRow, &src, c.w, c.h, c.sw, c.sh);
        ASSERT_TRUE(m && m->getDataPtr());
        ASSERT_EQ(m->getWidth(), c.sw);
        // Taken as one run of sw * sh bytes, which relies on the scaled mask having no padding
        // between rows, even when a row is 2 bytes wide.
        std::vector<unsigned char> got(m->getDataPtr(), m->getDataPtr() + c.sw * c.sh);
        EXPECT_EQ(got, c.want) << c.w << "x" << c.h << " -> " << c.sw << "x" << c.sh;
    }
}

// Outside glyph mode the left edge is floored and the right edge is floor + 1: 10.2 to 12.2 covers
// 10..12. In glyph mode both edges go to the nearest boundary, 10 and 12, which covers 10..11. For
// 10.6 to 10.9 both edges round to 11, and one column is still painted so that a thin stem does
// not vanish.
TEST(SplashImageMaskTest, GlyphModeRoundsToNearestPixelBoundary)
{
    struct Case
    {
        // m4 is the left edge and m0 the width, named after their places in the matrix.
        double m4, m0;
        bool glyph;
        // First and last painted column, both included.
        int first, last;
    };
    const Case cases[] = {
        { 10.6, 0.3, true, 11, 11 },
        { 10.6, 0.3, false, 10, 10 },
        { 10.2, 2, true, 10, 11 },
        { 10.2, 2, false, 10, 12 },
    };
    for (const Case &c : cases) {
        MaskPage page(30, 4);
        Source src = maskOf(1, 1, { 1 });
        const double mat[6] = { c.m0, 0, 0, 1, c.m4, 0 };
        page.splash->fillImageMask(&maskRow, &src, 1, 1, mat, c.glyph);
        // Four values are needed for the call, but the cases differ only in the horizontal
        // direction, so the rows are not checked.
        int x0, y0, x1, y1;
        page.box(&x0, &y0, &x1, &y1);
        EXPECT_EQ(x0, c.first) << c.m4 << " " << c.m0 << " " << c.glyph;
        EXPECT_EQ(x1, c.last) << c.m4 << " " << c.m0 << " " << c.glyph;
    }
}

// A negative vertical scale runs from the origin at y = 4 up to 0, so the first source row lands
// on the bottom page rows and the scaled mask has to be turned over.
TEST(SplashImageMaskTest, UpsideDownPlacesRowZeroAtTheBottom)
{
    MaskPage page(10, 10);
    // Only source row 0 paints.
    Source src = maskOf(1, 2, { 1, 0 });
    const double mat[6] = { 4, 0, 0, -4, 0, 4 };
    page.splash->fillImageMask(&maskRow, &src, 1, 2, mat, false);
    // y0 = lower(0), y1 = upper(4): 5 rows, the lower half from row 0.
    EXPECT_EQ(page.at(0, 4), 0);
    // The top page row belongs to source row 1, whose zero bit paints nothing.
    EXPECT_EQ(page.at(0, 0), 255);
    // Columns end at 4 here, because upper(4) = 5 is excluded.
    EXPECT_EQ(page.at(5, 4), 255);
}

// The matrix takes (u, v) to (20 - 10 v, 10 u), a quarter turn. Its upright terms are zero, so the
// scaling path for upright masks cannot serve it, yet the result must cover the same pixels that
// path would.
TEST(SplashImageMaskTest, RotatedMaskTakesTheGeneralPathOnce)
{
    MaskPage page(30, 30);
    Source src = maskOf(2, 2, { 1, 1, 1, 1 });
    const double mat[6] = { 0, 10, -10, 0, 20, 0 };
    EXPECT_EQ(page.splash->fillImageMask(&maskRow, &src, 2, 2, mat, false), splashOk);
    int x0, y0, x1, y1;
    page.box(&x0, &y0, &x1, &y1);
    // The square 10..20 x 0..10 with upper(t) = floor(t) + 1 at its far
    // edges, as the axis-aligned path rounds.
    EXPECT_EQ(x0, 10);
    EXPECT_EQ(y0, 0);
    EXPECT_EQ(x1, 20);
    EXPECT_EQ(y1, 10);
    // 11 * 11 pixels. The box alone would not show a hole inside the square; the count does.
    EXPECT_EQ(countNonValue(*page.bitmap, 255), 121);
}

// The mask covers 10 to 14 and the clip ends at 5, so the clip test must come before the first row
// is fetched. The source row stays unread and the clip result still tells the caller that
// everything was outside.
TEST(SplashImageMaskTest, ClippedOutMaskReadsNoRows)
{
    MaskPage page(20, 20);
    page.splash->clipToRect(0, 0, 5, 5);
    Source src = maskOf(1, 1, { 1 });
    const double mat[6] = { 4, 0, 0, 4, 10, 10 };
    page.splash->fillImageMask(&maskRow, &src, 1, 1, mat, false);
    EXPECT_EQ(src.rowsRead, 0);
    EXPECT_EQ(page.splash->getClipRes(), splashClipAllOutside);
    EXPECT_EQ(countNonValue(*page.bitmap, 255), 0);
}

TEST(SplashImageMaskTest, BadArguments)
{
    MaskPage page(10, 10);
    Source src = maskOf(1, 1, { 1 });
    // The size checks use a valid matrix, so that the size alone can cause the error.
    const double good[6] = { 4, 0, 0, 4, 0, 0 };
    // The determinant is 4 * 0 - 0 * 8 = 0: both axes of the image fall on one line.
    const double singular[6] = { 4, 0, 8, 0, 0, 0 };
    // A NaN determinant compares unequal to 0 and fails every ordering test, so it has to be
    // caught explicitly or by a negated comparison.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double nanMat[6] = { nan, 0, 0, 4, 0, 0 };
    EXPECT_EQ(page.splash->fillImageMask(&maskRow, &src, 0, 1, good, false), splashErrZeroImage);
    EXPECT_EQ(page.splash->fillImageMask(&maskRow, &src, 1, 0, good, false), splashErrZeroImage);
    EXPECT_EQ(page.splash->fillImageMask(&maskRow, &src, -1, -1, good, false), splashErrZeroImage);
    EXPECT_EQ(page.splash->fillImageMask(&maskRow, &src, 1, 1, singular, false), splashErrSingularMatrix);
    EXPECT_EQ(page.splash->fillImageMask(&maskRow, &src, 1, 1, nanMat, false), splashErrSingularMatrix);
    // Huge placements paint what lies on the page, or nothing; no crash.
    const double huge[6] = { 1e30, 0, 0, 1e30, -5e29, -5e29 };
    // Values of 1e30 lie far beyond int, and converting such a double to int is undefined in C++,
    // so corners have to be limited before they are rounded.
    const double hugeRot[6] = { 0, 1e30, -1e30, 0, 0, 0 };
    // An earlier call may have used up the only row; the reset gives the next call data to draw.
    src.rowsRead = 0;
    page.splash->fillImageMask(&maskRow, &src, 1, 1, huge, false);
    src.rowsRead = 0;
    page.splash->fillImageMask(&maskRow, &src, 1, 1, hugeRot, false);
}

// The clip edge at 2.5 cuts column 2 in half, while column 1 lies wholly outside and column 10
// wholly inside. The mask covers the entire page, so partial values can come only from the clip.
// The exact gray is left open, since it depends on how coverage is turned into opacity.
TEST(SplashImageMaskTest, AntialiasedPartialClipWeighsBorderPixels)
{
    MaskPage page(20, 20, true);
    page.splash->clipToRect(2.5, 2.5, 17.5, 17.5);
    Source src = maskOf(1, 1, { 1 });
    const double mat[6] = { 20, 0, 0, 20, 0, 0 };
    page.splash->fillImageMask(&maskRow, &src, 1, 1, mat, false);
    EXPECT_EQ(page.at(10, 10), 0);
    EXPECT_EQ(page.at(1, 10), 255);
    // Half-covered border pixels are neither blank nor full.
    EXPECT_GT(page.at(2, 10), 0);
    EXPECT_LT(page.at(2, 10), 255);
}

// ---- images ----

Source imageOf(int w, int h, int comps, std::vector<unsigned char> px)
{
    // px must hold w * h * comps bytes, since imageRow copies whole rows unchecked. alpha stays
    // empty; tests that draw with alpha fill it themselves.
    Source s;
    s.width = w;
    s.height = h;
    s.comps = comps;
    s.pixels = std::move(px);
    return s;
}

TEST(SplashImageTest, ModeCheckAndPlacement)
{
    const std::vector<unsigned char> px = { 255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255 };
    {
        // The bitmap's mode differs from the RGB8 source, and drawImage does not convert between
        // the two: it must refuse the call.
        auto bitmap = clearedBitmap(20, 20, splashModeXBGR8, false, 255);
        Splash splash(bitmap.get(), false);
        Source src = imageOf(2, 2, 3, px);
        const double mat[6] = { 4, 0, 0, 4, 10, 10 };
        EXPECT_EQ(splash.drawImage(&imageRow, nullptr, &src, splashModeRGB8, false, 2, 2, mat, false), splashErrModeMismatch);
    }
    auto bitmap = clearedBitmap(20, 20, splashModeRGB8, false, 255);
    Splash splash(bitmap.get(), false);
    Source src = imageOf(2, 2, 3, px);
    const double mat[6] = { 4, 0, 0, 4, 10, 10 };
    EXPECT_EQ(splash.drawImage(&imageRow, nullptr, &src, splashModeRGB8, false, 2, 2, mat, false), splashOk);
    // x and y 10..14: upper(14) = 15.
    SplashColor c = {};
    bitmap->getPixel(10, 10, c);
    EXPECT_EQ(c[0], 255);
    EXPECT_EQ(c[1], 0);
    bitmap->getPixel(14, 14, c);
    EXPECT_EQ(c[0], 255);
    EXPECT_EQ(c[2], 255);
    bitmap->getPixel(15, 15, c);
    // Green is 255 in the white page and was 0 in the red corner, so these two pixels show that
    // nothing is painted one step beyond the box on either side.
    EXPECT_EQ(c[1], 255);
    bitmap->getPixel(9, 12, c);
    EXPECT_EQ(c[1], 255);
}

// Chooses the filter by size and flags and checks its exact bytes. scaleImage is called directly,
// so placement and clipping play no part and the target bitmap merely lets a Splash be built.
TEST(SplashImageTest, ResamplerVariantsAndArithmetic)
{
    SplashBitmap target(8, 8, 1, splashModeRGB8, false);
    Splash splash(&target, false);
    // Bilinear: the row 0, 255 to four pixels (xs = 0, 0.5, 1, 1.5).
    {
        Source src = imageOf(2, 1, 1, { 0, 255 });
        auto m = splash.scaleImage(&imageRow, &src, splashModeMono8, 1, false, 2, 1, 4, 1, false, false);
        ASSERT_TRUE(m);
        // The second pixel lies halfway, 255 * 0.5 = 127.5, cut to 127. The fourth, at 1.5, has no
        // sample to its right and repeats the last one.
        EXPECT_EQ(std::vector<unsigned char>(m->getDataPtr(), m->getDataPtr() + 4), (std::vector<unsigned char> { 0, 127, 255, 255 }));
    }
    // Replication for a tiling pattern.
    {
        Source src = imageOf(2, 1, 1, { 0, 255 });
        auto m = splash.scaleImage(&imageRow, &src, splashModeMono8, 1, false, 2, 1, 4, 1, false, true);
        ASSERT_TRUE(m);
        EXPECT_EQ(std::vector<unsigned char>(m->getDataPtr(), m->getDataPtr() + 4), (std::vector<unsigned char> { 0, 0, 255, 255 }));
    }
    // Ratio 4 replicates, below 4 (or with interpolate) bilinear.
    for (int size : { 30, 40 }) {
        for (bool interpolate : { false, true }) {
            // Neighbouring samples are 0 and 255, so replication can yield nothing but these two
            // values, while any blending shows up as a value between them.
            Source src = imageOf(10, 1, 1, { 0, 255, 0, 255, 0, 255, 0, 255, 0, 255 });
            auto m = splash.scaleImage(&imageRow, &src, splashModeMono8, 1, false, 10, 1, size, 1, interpolate, false);
            ASSERT_TRUE(m);
            bool mixed = false;
            for (int i = 0; i < size; ++i) {
                mixed |= m->getDataPtr()[i] != 0 && m->getDataPtr()[i] != 255;
            }
            // Size 30 is ratio 3 and always blends; size 40 is ratio 4 and blends only when
            // interpolate asks for it.
            EXPECT_EQ(mixed, size == 30 || interpolate) << size << " " << interpolate;
        }
    }
    // Box average of 0, 0, 0, 255.
    {
        Source src = imageOf(2, 2, 1, { 0, 0, 0, 255 });
        auto m = splash.scaleImage(&imageRow, &src, splashModeMono8, 1, false, 2, 2, 1, 1, false, false);
        ASSERT_TRUE(m);
        // 255 / 4 = 63.75, cut to 63.
        EXPECT_EQ(m->getDataPtr()[0], 63);
    }
    // XBGR8 stores the source colour reversed with 255.
    {
        Source src = imageOf(1, 1, 4, { 10, 20, 30, 99 });
        auto m = splash.scaleImage(&imageRow, &src, splashModeXBGR8, 4, false, 1, 1, 2, 2, false, true);
        ASSERT_TRUE(m);
        // The fourth source byte, 99, is dropped: the filler byte is always written as 255.
        EXPECT_EQ(std::vector<unsigned char>(m->getDataPtr(), m->getDataPtr() + 4), (std::vector<unsigned char> { 30, 20, 10, 255 }));
    }
    // Alpha is filtered like a component.
    {
        Source src = imageOf(2, 1, 1, { 10, 30 });
        src.alpha = { 0, 255 };
        auto m = splash.scaleImage(&imageRow, &src, splashModeMono8, 1, true, 2, 1, 1, 1, false, false);
        ASSERT_TRUE(m && m->getAlphaPtr());
        // A plain mean, (10 + 30) / 2 = 20. The colour is not weighted by alpha; weighting would
        // give 30, because the first pixel is fully transparent. Alpha itself becomes 255 / 2, cut
        // to 127.
        EXPECT_EQ(m->getDataPtr()[0], 20);
        EXPECT_EQ(m->getAlphaPtr()[0], 127);
    }
    // A source row too wide for the checked allocator gives no image
    // instead of ending the process.
    {
        Source wide = imageOf(1, 1, 4, { 0, 0, 0, 0 });
        // 2^30 columns of 4 bytes make 2^32 bytes, more than an int can hold. The source may stay
        // 1 x 1 in memory because the refusal has to come before the first row is read.
        EXPECT_FALSE(splash.scaleImage(&imageRow, &wide, splashModeCMYK8, 4, false, 1 << 30, 1, 2, 2, false, false));
        EXPECT_EQ(wide.rowsRead, 0);
    }
    // An empty source gives no image.
    Source none = imageOf(0, 0, 1, {});
    EXPECT_FALSE(splash.scaleImage(&imageRow, &none, splashModeMono8, 1, false, 0, 1, 4, 4, false, false));
}

TEST(SplashImageTest, ReducingAHugeScanToOnePixelKeepsItsValue)
{
    // 4096 x 4096 = 2^24 samples merge into one: the 2^23 reciprocal is 0
    // there (and imprecise long before), so the sum is divided instead.
    SplashBitmap target(4, 4, 1, splashModeMono8, false);
    Splash splash(&target, false);
    Source src = imageOf(4096, 4096, 1, std::vector<unsigned char>(4096 * 4096, 200));
    // The sum is 2^24 * 200 = 3355443200. That exceeds a signed 32-bit int but fits an unsigned
    // one, as does the largest case, 2^24 * 255.
    auto m = splash.scaleImage(&imageRow, &src, splashModeMono8, 1, false, 4096, 4096, 1, 1, false, false);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->getDataPtr()[0], 200);
    // 2^18 white samples: the fixed-point reciprocal would give 249.
    Source white = imageOf(512, 512, 1, std::vector<unsigned char>(512 * 512, 255));
    auto w = splash.scaleImage(&imageRow, &white, splashModeMono8, 1, false, 512, 512, 1, 1, false, false);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->getDataPtr()[0], 255);
    MaskPage page(4, 4);
    Source mask = maskOf(4096, 4096, std::vector<unsigned char>(4096 * 4096, 1));
    auto mm = page.splash->scaleMask(&maskRow, &mask, 4096, 4096, 1, 1);
    ASSERT_TRUE(mm);
    // The fixed-point way would end one short: 0x7F800000 / 2^24 is cut to 127, and (127 * 2^24)
    // >> 23 = 254.
    EXPECT_EQ(mm->getDataPtr()[0], 255);
}

TEST(SplashImageTest, HugeEnlargementResamplesOnlyTheVisibleWindow)
{
    // A 2x2 image at 10^5 scale centred on a 100x100 page: each source pixel
    // fills one quadrant (steps 100000 and 100001 put the seam at 50).
    for (bool interpolate : { false, true }) {
        auto bitmap = clearedBitmap(100, 100, splashModeRGB8, false, 255);
        Splash splash(bitmap.get(), false);
        Source src = imageOf(2, 2, 3, { 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0 });
        // The image runs from -99950 to 100050, which rounds to 200001 pixels a side. The first
        // source column takes 100000 of them, and -99950 + 100000 = 50 is where the second begins.
        const double mat[6] = { 2e5, 0, 0, 2e5, 50 - 1e5, 50 - 1e5 };
        const auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(splash.drawImage(&imageRow, nullptr, &src, splashModeRGB8, false, 2, 2, mat, interpolate), splashOk);
        // A coarse limit: resampling all 200001 * 200001 pixels instead of the 100 x 100 on the
        // page would be far slower and would need over 100 GB.
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 5.0);
        SplashColor c = {};
        if (interpolate) {
            // Bilinear weights put the page deep between the four samples,
            // next to the last one (black).
            bitmap->getPixel(10, 10, c);
            // Page column 10 is pixel 99960 of 200001, at 0.9996 of the way to the second sample.
            // A neighbour's share is about 0.0004 * 255 = 0.1, which is cut to 0.
            EXPECT_EQ(c[0] + c[1] + c[2], 0);
            continue;
        }
        bitmap->getPixel(10, 10, c);
        EXPECT_EQ((std::vector<int> { c[0], c[1], c[2] }), (std::vector<int> { 255, 0, 0 }));
        bitmap->getPixel(90, 10, c);
        EXPECT_EQ(c[1], 255);
        bitmap->getPixel(10, 90, c);
        EXPECT_EQ(c[2], 255);
        bitmap->getPixel(90, 90, c);
        EXPECT_EQ(c[0] + c[1] + c[2], 0);
        // The pixels around the seam catch a window that starts one step early or late, which the
        // samples deep inside a quadrant would miss.
        bitmap->getPixel(49, 49, c);
        EXPECT_EQ(c[0], 255);
        bitmap->getPixel(50, 49, c);
        EXPECT_EQ(c[1], 255);
        bitmap->getPixel(49, 50, c);
        EXPECT_EQ(c[2], 255);
    }
}

// Compares a partly resampled image with a fully resampled one. Starting inside the image means
// the step state must be brought to the first visible row and column; if it simply began at zero
// there, the samples would shift.
TEST(SplashImageTest, ClippedWindowGivesTheSamePixels)
{
    // The same image drawn whole and through a clip must agree inside it.
    std::vector<unsigned char> px(7 * 5);
    for (size_t i = 0; i < px.size(); ++i) {
        // The product wraps at 256, which gives adjacent samples clearly different values, so a
        // shift by one shows.
        px[i] = static_cast<unsigned char>(i * 37);
    }
    for (const double flip : { 1.0, -1.0 }) {
        // Both directions cover the same span: upright from 2.7 to 19.7, flipped from 19.7 down to
        // 2.7.
        const double mat[6] = { 23, 0, 0, 17 * flip, 3.3, flip > 0 ? 2.7 : 19.7 };
        auto whole = clearedBitmap(30, 30, splashModeMono8, false, 255);
        {
            Splash splash(whole.get(), false);
            Source src = imageOf(7, 5, 1, px);
            splash.drawImage(&imageRow, nullptr, &src, splashModeMono8, false, 7, 5, mat, false);
        }
        auto part = clearedBitmap(30, 30, splashModeMono8, false, 255);
        Splash splash(part.get(), false);
        splash.clipToRect(9, 6, 20, 14);
        // A fresh source, because the first drawing has moved the row counter of the other one.
        Source src = imageOf(7, 5, 1, px);
        splash.drawImage(&imageRow, nullptr, &src, splashModeMono8, false, 7, 5, mat, false);
        for (int y = 0; y < 30; ++y) {
            for (int x = 0; x < 30; ++x) {
                SplashColor a = {}, b = {};
                whole->getPixel(x, y, a);
                part->getPixel(x, y, b);
                // The clip's right and bottom edges fall on pixel boundaries, so 20 and 14 are
                // already outside.
                const bool inside = x >= 9 && x < 20 && y >= 6 && y < 14;
                EXPECT_EQ(b[0], inside ? a[0] : 255) << x << "," << y << " flip " << flip;
            }
        }
    }
}

TEST(SplashImageTest, AntialiasedRectangleClipEdgesMatchPixelByPixelPainting)
{
    // Image edges under an anti-aliased rectangle clip take their coverage
    // from the rectangle; painting the same colour pixel by pixel through
    // drawAAPixel (the clip's coverage row by row) must give the same page.
    struct Case
    {
        double x0, y0, x1, y1;
    };
    // The last rectangle is half a pixel wide, with both edges inside column 7, and reaches below
    // the 24-row page.
    for (const Case &c : { Case { 2.25, 3.5, 17.75, 12.25 }, Case { 4.6, 1.1, 9.4, 18.9 }, Case { 0.5, 0.5, 23.5, 23.5 }, Case { 7.1, 7.9, 7.6, 30 } }) {
        // Device rectangle x 1..22, y 1..20 (flipped).
        const double mat[6] = { 21, 0, 0, -19, 1.3, 20.6 };
        auto drawn = clearedBitmap(24, 24, splashModeMono8, false, 255);
        {
            Splash splash(drawn.get(), true);
            splash.clipToRect(c.x0, c.y0, c.x1, c.y1);
            Source src = imageOf(1, 1, 1, { 40 });
            EXPECT_EQ(splash.drawImage(&imageRow, nullptr, &src, splashModeMono8, false, 1, 1, mat, false), splashOk);
        }
        auto painted = clearedBitmap(24, 24, splashModeMono8, false, 255);
        Splash splash(painted.get(), true);
        splash.clipToRect(c.x0, c.y0, c.x1, c.y1);
        SplashPipe pipe;
        SplashColor color = { 40 };
        splash.setupPipe(&pipe, 0, 0, nullptr, color, 255, true, false);
        // Exactly the pixels the image covers, so both pages are limited by the same rectangle as
        // well as by the same clip.
        for (int y = 1; y <= 20; ++y) {
            for (int x = 1; x <= 22; ++x) {
                // Full shape again for each pixel, so that coverage applied to the previous one
                // cannot carry over.
                pipe.shape = 255;
                splash.drawAAPixel(&pipe, x, y);
            }
        }
        for (int y = 0; y < 24; ++y) {
            for (int x = 0; x < 24; ++x) {
                SplashColor a = {}, b = {};
                drawn->getPixel(x, y, a);
                painted->getPixel(x, y, b);
                EXPECT_EQ(a[0], b[0]) << x << "," << y << " clip " << c.x0 << "," << c.y0;
            }
        }
    }
}

TEST(SplashImageTest, LargeWindowsDrawnInStripsMatchTheWholeWindow)
{
    // A window of hundreds of rows goes to the bitmap in strips as it is
    // resampled; a resample hook needs the whole window at once, so a no-op
    // hook gives the reference pixels. Box reduction, bilinear and box
    // enlargement, upright and flipped, with and without alpha, opaque and
    // half transparent, through a rectangle and an anti-aliased path clip.
    struct Scale
    {
        int srcW, srcH;
    };
    // The matrix below gives a window of about 613 x 708 pixels. The first source is reduced on
    // both axes, the second is enlarged about 2.6 and 2.3 times, under the bilinear limit of 4,
    // and the third more than 40 times.
    const Scale scales[] = { { 900, 1100 }, { 240, 310 }, { 13, 17 } };
    const SplashResampleHook noHook = [](void *, SplashBitmap *) {};
    for (const SplashColorMode mode : { splashModeRGB8, splashModeBGR8, splashModeXBGR8, splashModeMono8 }) {
        const int comps = splashColorModeNComps[mode];
        for (const Scale &sc : scales) {
            std::vector<unsigned char> px(static_cast<size_t>(sc.srcW) * sc.srcH * comps);
            for (size_t i = 0; i < px.size(); ++i) {
                // Repeatable noise from a multiply and a shift: a row repeated, lost or misplaced
                // at the border between two strips changes the bytes.
                px[i] = static_cast<unsigned char>((i * 2654435761u) >> 13);
            }
            std::vector<unsigned char> alpha(static_cast<size_t>(sc.srcW) * sc.srcH);
            for (size_t i = 0; i < alpha.size(); ++i) {
                // Another multiplier and shift, so that alpha does not simply follow the colour.
                alpha[i] = static_cast<unsigned char>((i * 40503u) >> 7);
            }
            for (const bool withAlpha : { false, true }) {
                for (const double flip : { 1.0, -1.0 }) {
                    // Variant 0 is opaque and unclipped, 1 adds half opacity and a rectangle with
                    // fractional edges, 2 an anti-aliased diamond.
                    for (int variant = 0; variant < 3; ++variant) {
                        const double mat[6] = { 611.4, 0, 0, 707.3 * flip, 7.6, flip > 0 ? 5.2 : 712.5 };
                        std::unique_ptr<SplashBitmap> out[2];
                        for (int k = 0; k < 2; ++k) {
                            out[k] = clearedBitmap(640, 730, mode, false, 90);
                            Splash splash(out[k].get(), variant == 2);
                            if (variant == 1) {
                                splash.setFillAlpha(0.5);
                                splash.clipToRect(20.5, 33, 600, 690.5);
                            } else if (variant == 2) {
                                // The slanted edges cross nearly the full height of the window, so
                                // the clip's coverage changes from row to row and must stay in
                                // step across strip borders.
                                SplashPath path;
                                path.moveTo(320, 10);
                                path.lineTo(630, 365);
                                path.lineTo(320, 720);
                                path.lineTo(10, 365);
                                path.close();
                                splash.clipToPath(path, false);
                            }
                            Source src = imageOf(sc.srcW, sc.srcH, comps, px);
                            if (withAlpha) {
                                src.alpha = alpha;
                            }
                            // Pass 0 has no hook and may draw in strips; pass 1 differs only in
                            // passing the hook.
                            ASSERT_EQ(splash.drawImage(&imageRow, k ? noHook : nullptr, &src, mode, withAlpha, sc.srcW, sc.srcH, mat, false), splashOk);
                        }
                        const size_t bytes = static_cast<size_t>(out[0]->getRowStride()) * out[0]->getHeight();
                        EXPECT_EQ(std::memcmp(out[0]->getDataPtr(), out[1]->getDataPtr(), bytes), 0)
                            << "mode " << mode << " source " << sc.srcW << "x" << sc.srcH << " alpha " << withAlpha << " flip " << flip << " variant "
                            << variant;
                    }
                }
            }
        }
    }
}

TEST(SplashImageTest, LargeMaskWindowsDrawnInStripsMatchBandedDrawing)
{
    // A tall mask window goes to the bitmap in strips as it is resampled;
    // drawn again through clip bands of 40 rows (each window whole at
    // once), every pixel must agree. Box reduction and enlargement,
    // upright and flipped, at full and half opacity.
    const int sizes[][2] = { { 900, 1100 }, { 13, 17 } };
    for (const auto &size : sizes) {
        const int w = size[0], h = size[1];
        std::vector<unsigned char> bits(static_cast<size_t>(w) * h);
        for (size_t i = 0; i < bits.size(); ++i) {
            bits[i] = ((i * 2654435761u) >> 17) & 1;
        }
        for (const double flip : { 1.0, -1.0 }) {
            // Half opacity exposes a row painted twice: white goes to about 128, then to about 64.
            // At full opacity black over black would hide it.
            for (const double opacity : { 1.0, 0.5 }) {
                const double mat[6] = { 611.4, 0, 0, 707.3 * flip, 7.6, flip > 0 ? 5.2 : 712.5 };
                MaskPage whole(640, 730), banded(640, 730);
                whole.splash->setFillAlpha(opacity);
                banded.splash->setFillAlpha(opacity);
                Source src = maskOf(w, h, bits);
                ASSERT_EQ(whole.splash->fillImageMask(&maskRow, &src, w, h, mat, false), splashOk);
                // 730 rows make 19 bands; the last one starts at 720 and has 10 rows on the page.
                for (int y = 0; y < 730; y += 40) {
                    // The new band has to replace the old clip. Intersecting 40..80 with 0..40
                    // would leave nothing to draw.
                    banded.splash->clipResetToRect(0, y, 640, y + 40);
                    // Every band reads the mask from row 0 again, so it needs a source with an
                    // unused counter.
                    Source band = maskOf(w, h, bits);
                    ASSERT_EQ(banded.splash->fillImageMask(&maskRow, &band, w, h, mat, false), splashOk);
                }
                EXPECT_EQ(std::memcmp(whole.bitmap->getDataPtr(), banded.bitmap->getDataPtr(), static_cast<size_t>(whole.bitmap->getRowStride()) * 730), 0)
                    << "mask " << w << "x" << h << " flip " << flip << " opacity " << opacity;
            }
        }
    }
}

TEST(SplashImageTest, RotatedImageUsesNearestEdgePixels)
{
    auto bitmap = clearedBitmap(40, 40, splashModeMono8, false, 255);
    Splash splash(bitmap.get(), false);
    Source src = imageOf(2, 2, 1, { 0, 0, 0, 0 });
    // Each axis of the matrix has length sqrt(s * s + s * s) = 20, so the image is a square of
    // side 20 turned by 45 degrees, with corners near (20, 5), (34, 19), (20, 33) and (6, 19).
    const double s = 10 * std::sqrt(2.0);
    const double mat[6] = { s, s, -s, s, 20, 5 };
    EXPECT_EQ(splash.drawImage(&imageRow, nullptr, &src, splashModeMono8, false, 2, 2, mat, false), splashOk);
    // The square's centre and corners region are black, far corners white.
    SplashColor c = {};
    bitmap->getPixel(20, 25, c);
    EXPECT_EQ(c[0], 0);
    bitmap->getPixel(2, 2, c);
    EXPECT_EQ(c[0], 255);
    bitmap->getPixel(37, 37, c);
    EXPECT_EQ(c[0], 255);
    // Area about 400 pixels.
    const int n = countNonValue(*bitmap, 255);
    // The exact area is 20 * 20 = 400. The limits leave room for pixels along the edges, whose
    // total length is 80.
    EXPECT_GT(n, 360);
    EXPECT_LT(n, 480);
}

TEST(SplashImageTest, RotatedImageUnderAntialiasedClipPathMatchesPixelByPixelPainting)
{
    // A diamond-shaped uniform image under a triangle clip well inside it:
    // every pixel the clip reaches is an image pixel, so painting the
    // colour through drawAAPixel everywhere must give the same page.
    const double s = 10 * std::sqrt(2.0);
    const double mat[6] = { s, s, -s, s, 20, 5 };
    // Shared by both pages, so that they are compared under the same path. The status is returned
    // because a clip that failed on both would make the comparison meaningless.
    auto clipped = [](Splash &splash) {
        SplashPath path;
        path.moveTo(15.3, 15.2);
        path.lineTo(25.6, 16.7);
        path.lineTo(19.1, 24.4);
        path.close();
        return splash.clipToPath(path, false);
    };
    auto drawn = clearedBitmap(40, 40, splashModeMono8, false, 255);
    {
        Splash splash(drawn.get(), true);
        ASSERT_EQ(clipped(splash), splashOk);
        Source src = imageOf(1, 1, 1, { 60 });
        EXPECT_EQ(splash.drawImage(&imageRow, nullptr, &src, splashModeMono8, false, 1, 1, mat, false), splashOk);
    }
    auto painted = clearedBitmap(40, 40, splashModeMono8, false, 255);
    Splash splash(painted.get(), true);
    ASSERT_EQ(clipped(splash), splashOk);
    SplashPipe pipe;
    SplashColor color = { 60 };
    splash.setupPipe(&pipe, 0, 0, nullptr, color, 255, true, false);
    for (int y = 0; y < 40; ++y) {
        for (int x = 0; x < 40; ++x) {
            // Set back to full before each call, as the coverage of the pixel before must not
            // weigh on this one.
            pipe.shape = 255;
            splash.drawAAPixel(&pipe, x, y);
        }
    }
    // The triangle's area is about 44.5 pixels. Without this lower bound two blank pages would
    // compare equal and pass.
    EXPECT_GT(countNonValue(*drawn, 255), 30);
    for (int y = 0; y < 40; ++y) {
        for (int x = 0; x < 40; ++x) {
            SplashColor a = {}, b = {};
            drawn->getPixel(x, y, a);
            painted->getPixel(x, y, b);
            EXPECT_EQ(a[0], b[0]) << x << "," << y;
        }
    }
}

TEST(SplashImageTest, RotatedImageIsTheSameWithoutAnAlphaPlane)
{
    // A gray bitmap without alpha (a soft mask being drawn) and one with
    // alpha run different pipes; the colours must agree.
    std::vector<unsigned char> px(6 * 5);
    for (size_t i = 0; i < px.size(); ++i) {
        // Uneven gray values, so that a wrong source position changes the colour and not just the
        // outline.
        px[i] = static_cast<unsigned char>(i * 41);
    }
    const double mat[6] = { 17.5, 9.25, -8.5, 15.75, 19.3, 2.6 };
    std::unique_ptr<SplashBitmap> pages[2];
    for (int withAlpha = 0; withAlpha < 2; ++withAlpha) {
        // The alpha plane of the page is the sole difference between the two passes; the image
        // itself has no alpha in either.
        pages[withAlpha] = clearedBitmap(40, 40, splashModeMono8, withAlpha != 0, 255);
        Splash splash(pages[withAlpha].get(), false);
        Source src = imageOf(6, 5, 1, px);
        EXPECT_EQ(splash.drawImage(&imageRow, nullptr, &src, splashModeMono8, false, 6, 5, mat, false), splashOk);
    }
    // The parallelogram covers 17.5 * 15.75 + 9.25 * 8.5, about 354 pixels, so more than 300 must
    // have changed before equality means anything.
    EXPECT_GT(countNonValue(*pages[0], 255), 300);
    for (int y = 0; y < 40; ++y) {
        for (int x = 0; x < 40; ++x) {
            SplashColor a = {}, b = {};
            pages[0]->getPixel(x, y, a);
            pages[1]->getPixel(x, y, b);
            EXPECT_EQ(a[0], b[0]) << x << "," << y;
        }
    }
}

TEST(SplashImageTest, AlphaImagesBlendAndMono1Halftones)
{
    auto bitmap = clearedBitmap(4, 1, splashModeMono8, false, 200);
    Splash splash(bitmap.get(), false);
    Source src = imageOf(4, 1, 1, { 0, 0, 0, 0 });
    // Transparent, opaque and half transparent samples over gray 200: the first must leave the
    // page alone and the second must replace it.
    src.alpha = { 0, 255, 128, 0 };
    const double mat[6] = { 4, 0, 0, 1, 0, 0 };
    // The final argument selects replication, as for a tiling pattern, so the checked pixels carry
    // unmixed alpha values.
    ASSERT_EQ(splash.drawImage(&imageRow, nullptr, &src, splashModeMono8, true, 4, 1, mat, false, true), splashOk);
    SplashColor c = {};
    bitmap->getPixel(0, 0, c);
    EXPECT_EQ(c[0], 200);
    bitmap->getPixel(1, 0, c);
    EXPECT_EQ(c[0], 0);
    bitmap->getPixel(2, 0, c);
    // Black at alpha 128 over 200 leaves 200 * 127 / 255 = 99.6; the tolerance allows for
    // rounding.
    EXPECT_NEAR(c[0], 100, 2);

    auto mono = std::make_unique<SplashBitmap>(8, 8, 1, splashModeMono1, false);
    Splash monoSplash(mono.get(), false);
    Source gray = imageOf(1, 1, 1, { 0 });
    const double big[6] = { 8, 0, 0, 8, 0, 0 };
    EXPECT_EQ(monoSplash.drawImage(&imageRow, nullptr, &gray, splashModeMono8, false, 1, 1, big, false), splashOk);
    // Mono1 packs eight pixels into a byte, so byte 0 is the whole top row, and 0 means that all
    // eight are black.
    EXPECT_EQ(mono->getDataPtr()[0], 0);
}

} // namespace
