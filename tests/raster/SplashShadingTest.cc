// Shaded fills of the rasterizer: per-pixel pattern fills and Gouraud
// triangle meshes, on bitmaps built in the test.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "document/PDFRectangle.h"
#include "interpreter/GfxShading.h"
#include "interpreter/GfxState.h"
#include "raster/Splash.h"
#include "raster/SplashBitmap.h"
#include "raster/SplashBlend.h"
#include "raster/SplashClip.h"
#include "raster/SplashOutputDev.h"
#include "raster/SplashPath.h"
#include "raster/SplashShading.h"
#include "raster/SplashXPath.h"
#include "tests/raster/RasterTestSupport.h"
#include "tests/support/ObjectDoc.h"
#include "tests/support/VtableSlot.h"

namespace {

// A horizontal ramp: gray = x, covering columns [0, coverX1].
class RampPattern : public SplashPattern
{
public:
    // The default bound of 1 << 30 lies beyond the columns these bitmaps have, so a plain
    // RampPattern reports cover for any x from 0 up. A small bound makes the pattern stop early,
    // but only in coversPoint: getColor goes on returning a colour past it.
    explicit RampPattern(int coverX1A = 1 << 30) : coverX1(coverX1A) { }
    SplashPattern *copy() const override { return new RampPattern(coverX1); }
    bool getColor(int x, int, SplashColorPtr c) override
    {
        // All splashMaxColorComps components are written, whatever the bitmap's mode, so one
        // pattern serves Mono8 and RGB8 alike and grayAt can read the first component in either.
        // The value wraps at 256, which the narrow bitmaps here do not reach.
        for (int i = 0; i < splashMaxColorComps; ++i) {
            c[i] = static_cast<unsigned char>(x & 0xff);
        }
        return true;
    }
    // The bound is inclusive and y plays no part: with coverX1 = 5 the columns 0 to 5 are covered
    // and column 6 is not. Negative columns are never covered.
    bool coversPoint(int x, int) override { return x >= 0 && x <= coverX1; }
    bool hasConstantColor() override { return false; }
    bool usesCMYKSpace() override { return false; }

private:
    int coverX1;
};

// One mesh triangle, with index k of every array belonging to corner k. A parameterized mesh hands
// out t and never reads color; the other kind hands out color and never reads t. The three bytes
// of color are the grays of three corners, not the channels of one colour.
struct Triangle
{
    double x[3], y[3], t[3];
    unsigned char color[3];
};

// Triangles in device space (the tests use the identity matrix): with
// parameters, colour = t as gray; otherwise each corner has its own gray.
class TestMesh : public SplashGouraudColor
{
public:
    // The flag is fixed for the whole mesh and decides, through hasParameterFunctions, which of
    // the two triangle getters describes it. The vector is taken by value and moved in, so the
    // mesh owns its triangles.
    TestMesh(std::vector<Triangle> trianglesA, bool parameterizedA) : triangles(std::move(trianglesA)), parameterized(parameterizedA) { }
    SplashPattern *copy() const override { return new TestMesh(triangles, parameterized); }
    // Returns false and leaves the output untouched, because a mesh has no colour for a lone
    // pixel; its colours come from the triangle getters and parameterToColor.
    bool getColor(int, int, SplashColorPtr) override { return false; }
    bool hasConstantColor() override { return false; }
    bool usesCMYKSpace() override { return false; }
    bool hasParameterFunctions() override { return parameterized; }
    int triangleCount() override { return static_cast<int>(triangles.size()); }
    // The index is not checked, so i must lie in 0 .. triangleCount() - 1. Corners come out in
    // stored order, each with its own t.
    void getParameterTriangle(int i, double *x0, double *y0, double *t0, double *x1, double *y1, double *t1, double *x2, double *y2, double *t2) override
    {
        const Triangle &tr = triangles[i];
        *x0 = tr.x[0], *y0 = tr.y[0], *t0 = tr.t[0];
        *x1 = tr.x[1], *y1 = tr.y[1], *t1 = tr.t[1];
        *x2 = tr.x[2], *y2 = tr.y[2], *t2 = tr.t[2];
        ++parameterReads;
    }
    // The mode is ignored: each corner's single gray is copied into all splashMaxColorComps
    // components. Each of c0, c1 and c2 must therefore point to a full SplashColor, even when the
    // bitmap is Mono8.
    void getColorTriangle(int i, SplashColorMode, double *x0, double *y0, SplashColorPtr c0, double *x1, double *y1, SplashColorPtr c1, double *x2,
                          double *y2, SplashColorPtr c2) override
    {
        const Triangle &tr = triangles[i];
        *x0 = tr.x[0], *y0 = tr.y[0];
        *x1 = tr.x[1], *y1 = tr.y[1];
        *x2 = tr.x[2], *y2 = tr.y[2];
        // Gathers the three output pointers so that the corner number k indexes both the
        // destination and tr.color.
        SplashColorPtr out[3] = { c0, c1, c2 };
        for (int k = 0; k < 3; ++k) {
            for (int j = 0; j < splashMaxColorComps; ++j) {
                out[k][j] = tr.color[k];
            }
        }
    }
    // Turns a parameter into gray by truncation, so 49.9 gives 49; that is why the interpolation
    // test allows a difference of one. Only as many components as the mode has are written, unlike
    // in getColorTriangle.
    void parameterToColor(double t, SplashColorMode mode, SplashColorPtr out) override
    {
        for (int j = 0; j < splashColorModeNComps[mode]; ++j) {
            // The clamp has to come before the cast, since converting a double outside the range
            // of unsigned char is undefined behaviour in C++. A t of -0.5 gives 0 and 300 gives
            // 255.
            out[j] = static_cast<unsigned char>(std::clamp(t, 0.0, 255.0));
        }
    }

    int parameterReads = 0;

private:
    std::vector<Triangle> triangles;
    bool parameterized;
};

// Builds a triangle whose corners share the gray c, for meshes without parameters. Its t values
// are all zero, so in a parameterized mesh it would come out as gray 0 whatever c is.
Triangle flat(double x0, double y0, double x1, double y1, double x2, double y2, unsigned char c)
{
    return Triangle { { x0, x1, x2 }, { y0, y1, y2 }, { 0, 0, 0 }, { c, c, c } };
}

// Reads one pixel and returns its first component. That is enough for the RGB8 tests too, because
// RampPattern and TestMesh give all components the same value and the backgrounds are uniform.
unsigned char grayAt(const SplashBitmap &b, int x, int y)
{
    SplashColor p = {};
    b.getPixel(x, y, p);
    return p[0];
}

TEST(SplashShadedFillTest, EmptyPathAndPathOutsideTheClip)
{
    auto bitmap = clearedBitmap(20, 20, splashModeMono8, false, 255);
    Splash splash(bitmap.get(), false);
    RampPattern ramp;
    SplashPath empty;
    // An empty path is reported as an error of its own, while a path that merely misses the bitmap
    // counts as success.
    EXPECT_EQ(splash.shadedFill(empty, false, &ramp, false), splashErrEmptyPath);

    // The rectangle starts at 30 on a bitmap 20 pixels wide and high, so nothing can be painted.
    // Success is still returned, and only the clip result tells the caller that the fill had no
    // effect.
    auto outside = rectPath(30, 30, 40, 40);
    EXPECT_EQ(splash.shadedFill(*outside, false, &ramp, false), splashOk);
    EXPECT_EQ(splash.getClipRes(), splashClipAllOutside);
    EXPECT_EQ(countNonValue(*bitmap, 255), 0);
}

TEST(SplashShadedFillTest, PixelsTakeThePatternColourInsideThePath)
{
    // The same values are expected with and without antialiasing, since the edges lie on whole
    // coordinates and the sampled pixels are away from them.
    for (const bool aa : { false, true }) {
        SCOPED_TRACE(aa);
        auto bitmap = clearedBitmap(40, 20, splashModeRGB8, false, 255);
        Splash splash(bitmap.get(), aa);
        RampPattern ramp;
        auto path = rectPath(5, 5, 30, 15);
        ASSERT_EQ(splash.shadedFill(*path, true, &ramp, false), splashOk);
        // Column 10 reads back 10 and column 25 reads back 25, so the pattern is evaluated at the
        // device column and not relative to the path's left edge at 5.
        EXPECT_EQ(grayAt(*bitmap, 10, 10), 10);
        EXPECT_EQ(grayAt(*bitmap, 25, 8), 25);
        // Column 35 is right of the path's edge at 30, and row 17 in the next check is below its
        // edge at 15; both must still show the white background.
        EXPECT_EQ(grayAt(*bitmap, 35, 10), 255);
        EXPECT_EQ(grayAt(*bitmap, 10, 17), 255);
        EXPECT_EQ(splash.getClipRes(), splashClipAllInside);
    }
}

TEST(SplashShadedFillTest, RowEndsCutByThePathAreFilledWhereThePatternGoesOn)
{
    // A path edge at x = 10.5 leaves column 10 half covered; the pattern
    // covers column 9, so without a BBox the column is filled whole.
    auto run = [](bool hasBBox, int coverX1) {
        // Every run starts on a fresh white bitmap, so the returned value depends only on the two
        // arguments and not on an earlier fill.
        auto bitmap = clearedBitmap(30, 20, splashModeMono8, false, 255);
        Splash splash(bitmap.get(), true);
        RampPattern ramp(coverX1);
        SplashPath path;
        // Only the left edge falls inside a pixel. The sampled pixel (10, 10) is well away from
        // the top and bottom edges, so its coverage comes from that edge alone.
        path.moveTo(10.5, 2);
        path.lineTo(25, 2);
        path.lineTo(25, 18);
        path.lineTo(10.5, 18);
        path.close();
        EXPECT_EQ(splash.shadedFill(path, hasBBox, &ramp, false), splashOk);
        return grayAt(*bitmap, 10, 10);
    };
    EXPECT_EQ(run(false, 1000), 10);
    // With a BBox the shape does not scale alpha: any coverage paints whole.
    EXPECT_EQ(run(true, 1000), 10);
    // Without the pattern beyond the edge the coverage stays partial.
    EXPECT_GT(run(false, 5), 100);
}

TEST(SplashShadedFillTest, StrokeAlphaIsUsedWhenAsked)
{
    auto bitmap = clearedBitmap(20, 20, splashModeMono8, false, 255);
    Splash splash(bitmap.get(), false);
    // The two alphas differ so that the result shows which one was used: the fill alpha of 1 would
    // leave 0 in column 0, while the stroke alpha of 0.5 gives 255 * 0.5, about 128.
    splash.setFillAlpha(1);
    splash.setStrokeAlpha(0.5);
    RampPattern ramp;
    auto path = rectPath(0, 0, 20, 20);
    ASSERT_EQ(splash.shadedFill(*path, true, &ramp, true), splashOk);
    // Gray 0 at column 0 over white at half opacity.
    EXPECT_NEAR(grayAt(*bitmap, 0, 5), 128, 2);
}

TEST(SplashGouraudFillTest, FlatColourMeshIsPaintedAndMixedCornersAreRefusedBeforeWriting)
{
    for (const bool aa : { false, true }) {
        SCOPED_TRACE(aa);
        auto bitmap = clearedBitmap(30, 30, splashModeRGB8, false, 255);
        Splash splash(bitmap.get(), aa);
        // The two triangles share the diagonal x + y = 22. Pixel (5, 5) sums to 10 and belongs to
        // the first, (17, 17) sums to 34 and belongs to the second, and (25, 25) is outside both.
        TestMesh mesh({ flat(2, 2, 20, 2, 2, 20, 40), flat(20, 2, 20, 20, 2, 20, 90) }, false);
        EXPECT_TRUE(splash.gouraudTriangleShadedFill(&mesh));
        EXPECT_EQ(grayAt(*bitmap, 5, 5), 40);
        EXPECT_EQ(grayAt(*bitmap, 17, 17), 90);
        EXPECT_EQ(grayAt(*bitmap, 25, 25), 255);

        // The second triangle's corners differ: nothing at all is written,
        // not even the flat first triangle.
        auto fresh = clearedBitmap(30, 30, splashModeRGB8, false, 255);
        Splash splash2(fresh.get(), aa);
        Triangle mixed = flat(20, 2, 20, 20, 2, 20, 90);
        // One corner differs by a single gray level, the smallest difference possible, and that
        // must already make the whole mesh unacceptable.
        mixed.color[2] = 91;
        TestMesh refused({ flat(2, 2, 20, 2, 2, 20, 40), mixed }, false);
        // The flat triangle comes first in the mesh, so a fill that checked each triangle just
        // before painting it would leave gray 40 behind. A false return has to mean an untouched
        // bitmap, so that a caller can paint the shading in another way.
        EXPECT_FALSE(splash2.gouraudTriangleShadedFill(&refused));
        EXPECT_EQ(countNonValue(*fresh, 255), 0);
    }
}

TEST(SplashGouraudFillTest, CollinearCornersPaintNothingAndDoNotStopTheFill)
{
    auto bitmap = clearedBitmap(30, 30, splashModeMono8, false, 255);
    Splash splash(bitmap.get(), false);
    // Rounded corners on one line, including coordinates far outside the
    // int range whose differences would overflow 32-bit products.
    TestMesh mesh({ flat(0, 0, 10.2, 10.2, 20, 20, 0), flat(-3e9, 5, 3e9, 5, 0, 5, 0), flat(1e300, 1e300, -1e300, -1e300, 1e300, 1e300, 0),
                    flat(2, 22, 8, 22, 2, 28, 7) },
                  false);
    EXPECT_TRUE(splash.gouraudTriangleShadedFill(&mesh));
    // The real triangle is last in the list, so finding its gray 7 proves that the degenerate ones
    // before it were skipped and did not end the loop.
    EXPECT_EQ(grayAt(*bitmap, 3, 23), 7);
    int inked = 0;
    // Rows 0 to 19 lie above the real triangle, which starts at row 22, so any ink found here
    // comes from a collinear triple. Each comparison adds 1 for a pixel that is no longer white.
    for (int y = 0; y < 20; ++y) {
        for (int x = 0; x < 30; ++x) {
            inked += grayAt(*bitmap, x, y) != 255;
        }
    }
    EXPECT_EQ(inked, 0);
}

TEST(SplashGouraudFillTest, FlatTopTriangleScansFromItsTopRow)
{
    auto bitmap = clearedBitmap(20, 20, splashModeMono8, false, 255);
    Splash splash(bitmap.get(), false);
    // Two corners share the top row 3, so one of the edges has no height and a slope worked out
    // from it would divide by zero. The apex is at (7, 13).
    TestMesh mesh({ flat(2, 3, 12, 3, 7, 13, 0) }, false);
    ASSERT_TRUE(splash.gouraudTriangleShadedFill(&mesh));
    // Both ends of a row are inclusive: the top edge from 2 to 12 paints eleven pixels, and column
    // 1 stays white.
    for (int x = 2; x <= 12; ++x) {
        EXPECT_EQ(grayAt(*bitmap, x, 3), 0) << x;
    }
    EXPECT_EQ(grayAt(*bitmap, 1, 3), 255);
    // The last row is inclusive as well: the apex row 13 gets its one pixel and row 14 gets none.
    EXPECT_EQ(grayAt(*bitmap, 7, 13), 0);
    EXPECT_EQ(grayAt(*bitmap, 7, 14), 255);
}

TEST(SplashGouraudFillTest, ParametersInterpolateAlongRowsAndEdges)
{
    auto bitmap = clearedBitmap(120, 20, splashModeMono8, false, 255);
    Splash splash(bitmap.get(), false);
    // t = x along the top edge: the rows read back the column.
    TestMesh mesh({ Triangle { { 0, 100, 0 }, { 0, 0, 100 }, { 0, 100, 0 }, {} } }, true);
    ASSERT_TRUE(splash.gouraudTriangleShadedFill(&mesh));
    EXPECT_EQ(grayAt(*bitmap, 0, 0), 0);
    EXPECT_NEAR(grayAt(*bitmap, 50, 0), 50, 1);
    // Row 10 tests both steps of the interpolation. Down the slanted edge from (100, 0) to (0,
    // 100), t falls to 90 at x = 90; along the row it then runs from 0 to 90 over the same 90
    // columns, so column 40 reads 40.
    EXPECT_NEAR(grayAt(*bitmap, 40, 10), 40, 1);
    EXPECT_EQ(grayAt(*bitmap, 110, 0), 255);
}

TEST(SplashGouraudFillTest, OnlyTheClipsRowsAndColumnsAreVisited)
{
    auto bitmap = clearedBitmap(40, 40, splashModeMono8, false, 255);
    Splash splash(bitmap.get(), false);
    splash.clipToRect(10, 10, 20, 20);
    // The triangle reaches a million units to each side of the origin, so a scan over its full
    // extent would take millions of rows. It covers the whole bitmap, which leaves the clip as the
    // only reason for a pixel to stay white.
    TestMesh mesh({ flat(-1e6, -1e6, 1e6, -1e6, 0, 1e6, 30) }, false);
    ASSERT_TRUE(splash.gouraudTriangleShadedFill(&mesh));
    EXPECT_EQ(grayAt(*bitmap, 15, 15), 30);
    EXPECT_EQ(grayAt(*bitmap, 25, 15), 255);
    EXPECT_EQ(grayAt(*bitmap, 5, 5), 255);
}

TEST(SplashGouraudFillTest, AntialiasedClipEdgePaintsEveryCoveredPixelUnweighted)
{
    auto bitmap = clearedBitmap(30, 30, splashModeMono8, false, 255);
    Splash splash(bitmap.get(), true);
    // A clip edge through column 10 at x = 10.25.
    SplashPath clipPath;
    // The clip's left edge leaves three quarters of column 10 inside. Its other edges follow the
    // bitmap's border, so they cut no pixel.
    clipPath.moveTo(10.25, 0);
    clipPath.lineTo(30, 0);
    clipPath.lineTo(30, 30);
    clipPath.lineTo(10.25, 30);
    clipPath.close();
    splash.clipToPath(clipPath, false);
    // Two black triangles that together cover the bitmap, so whatever stays white was kept out by
    // the clip.
    TestMesh mesh({ flat(0, 0, 30, 0, 0, 30, 0), flat(30, 0, 30, 30, 0, 30, 0) }, false);
    ASSERT_TRUE(splash.gouraudTriangleShadedFill(&mesh));
    // Weighted by its coverage, column 10 would come out near 64; the expected 0 shows that any
    // coverage paints the full colour. Column 9 lies wholly outside the clip and stays white.
    EXPECT_EQ(grayAt(*bitmap, 10, 15), 0);
    EXPECT_EQ(grayAt(*bitmap, 20, 15), 0);
    EXPECT_EQ(grayAt(*bitmap, 9, 15), 255);
}

TEST(SplashGouraudFillTest, TranslucentMeshGoesThroughThePipe)
{
    auto bitmap = clearedBitmap(20, 20, splashModeMono8, false, 255);
    Splash splash(bitmap.get(), false);
    splash.setFillAlpha(0.5);
    TestMesh mesh({ flat(0, 0, 20, 0, 0, 20, 0), flat(20, 0, 20, 20, 0, 20, 0) }, false);
    ASSERT_TRUE(splash.gouraudTriangleShadedFill(&mesh));
    // Black at half opacity over white gives about 128. The pixel lies on the diagonal x + y = 20
    // shared by both triangles, so blending it once for each of them would give about 64.
    EXPECT_NEAR(grayAt(*bitmap, 10, 10), 128, 2);
}

TEST(SplashShadedFillTest, DumpXPathMarksVerticalSegments)
{
    SplashPath path;
    path.moveTo(5, 1);
    path.lineTo(5, 9);
    const double identity[6] = { 1, 0, 0, 1, 0, 0 };
    // With the identity matrix the segment keeps the path's own coordinates, so the numbers in the
    // expected text can be read straight from the moveTo and lineTo above.
    SplashXPath xPath(&path, identity, 1, false);
    auto bitmap = clearedBitmap(4, 4, splashModeMono8, false, 255);
    Splash splash(bitmap.get(), false);
    // Output still buffered in stdout has to go out before the capture starts, or it could end up
    // in the captured text and break the exact comparison.
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    splash.dumpXPath(xPath);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "     0: x0=    5.00 y0=    1.00 x1=    5.00 y1=    9.00  V \n");
}

// An axial pattern's pixels along a line where t cannot change share one
// colour; each must still get exactly what its own parameter gives (the
// base class computes every pixel on its own), whatever the visiting order,
// one pixel or a run at a time.
TEST(SplashAxialPatternTest, SharedLineColoursEqualEachPixelsOwn)
{
    // The shading text holds only the entries that vary, such as the coordinates, extension and
    // domain; the loop joins it to the common dictionary entries and the function. The matrix then
    // turns the axis against the device grid.
    struct Case
    {
        const char *name;
        std::string shading;
        double ctm[6];
    };
    // The three channels follow different slopes, so a wrong parameter is unlikely to go
    // unnoticed. At t = 0.25 the power 1.5 gives 0.125, and the colour is 0.125, 0.2625, 0.875.
    const char *const ramp = "/Function << /FunctionType 2 /Domain [0 1] /C0 [0 0.2 1] /C1 [1 0.7 0] /N 1.5 >>";
    const Case cases[] = {
        // Along device y: one colour a row; the row through y0 = 0 has a
        // zero term and is computed per pixel.
        { "vertical", "/Coords [0 0 0 40]", { 1, 0, 0, 1, 0, 0 } },
        { "vertical-flipped", "/Coords [0 5 0 35] /Extend [true true]", { 1.5, 0, 0, -1.5, 2, 60 } },
        { "vertical-unextended", "/Coords [0 10 0 30]", { 2, 0, 0, 2, 0, 0 } },
        // Along device x: one colour a column.
        { "horizontal", "/Coords [0 0 40 0] /Extend [true false]", { 1, 0, 0, 1, 0, 0 } },
        { "horizontal-scaled", "/Coords [10 0 20 0] /Extend [false true]", { 3, 0, 0, -3, -7, 50 } },
        { "negative-domain", "/Coords [0 0 40 0] /Domain [-1 1]", { 1, 0, 0, 1, 0.5, 0 } },
        // Rotated a quarter turn: x and y trade places.
        { "rotated", "/Coords [0 0 40 0] /Extend [true true]", { 0, 1, -1, 0, 45, 0 } },
        { "rotated-vertical", "/Coords [0 0 0 40] /Extend [true true]", { 0, 1, -1, 0, 45, 0 } },
        // Neither: every pixel on its own.
        { "diagonal", "/Coords [0 0 40 30] /Extend [true true]", { 1, 0, 0, 1, 0, 0 } },
        { "skewed", "/Coords [0 0 0 40]", { 1, 0.25, 0, 1, 0, 0 } },
        // Too large to share (numbers have no exponent form); nothing is
        // covered, as the axis length overflows.
        { "huge-coordinates", "/Coords [0 1" + std::string(300, '0') + " 0 -1" + std::string(300, '0') + "]", { 1, 0, 0, 1, 0, 0 } },
    };
    // The area is slightly larger than the axis length of 40 used in several cases, so pixels past
    // the end of the axis are visited as well, with and without extension.
    const int w = 48, h = 44;
    const PDFRectangle box(0, 0, w, h);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ObjectDoc doc;
        const int num = doc.add(std::string("<< /ShadingType 2 /ColorSpace /DeviceRGB ") + c.shading + " " + ramp + " >>");
        Object obj = doc.fetch(num);
        std::unique_ptr<GfxShading> shading = GfxShading::parse(nullptr, &obj, nullptr, nullptr);
        ASSERT_TRUE(shading);
        GfxState state(72, 72, &box, 0, true);
        state.setCTM(c.ctm[0], c.ctm[1], c.ctm[2], c.ctm[3], c.ctm[4], c.ctm[5]);
        // Rows forward, columns, rows backward, then rows out of order.
        std::vector<std::pair<int, int>> visits;
        // Starting at -2 takes in negative device coordinates, which a pattern keeping colours by
        // row or column number must not confuse with an empty entry.
        for (int y = -2; y < h; ++y) {
            for (int x = -2; x < w; ++x) {
                visits.emplace_back(x, y);
            }
        }
        for (int x = 0; x < w; ++x) {
            for (int y = 0; y < h; ++y) {
                visits.emplace_back(x, y);
            }
        }
        for (int y = h - 1; y >= 0; --y) {
            for (int x = w - 1; x >= 0; --x) {
                visits.emplace_back(x, y);
            }
        }
        for (int k = 0; k < 2000; ++k) {
            // Each step changes both the column and the row: (0, 0), (7, 13), (14, 26), (21, 39),
            // (28, 8). A colour remembered from the visit before is thus never for the same line.
            // The sequence repeats after 528 steps, so pixels are also revisited.
            visits.emplace_back((k * 7) % w, (k * 13) % h);
        }
        // One pattern object serves the whole visiting list, so a colour kept from an earlier line
        // and wrongly reused later shows up as a mismatch. It is declared after the state and the
        // shading and is therefore destroyed before them.
        SplashAxialPattern pattern(splashModeRGB8, &state, static_cast<GfxAxialShading *>(shading.get()));
        ASSERT_TRUE(pattern.isOk());
        int covered = 0, mismatches = 0;
        for (const auto &[x, y] : visits) {
            SplashColor shared, own;
            // Both buffers get the same filler, so bytes that neither call writes compare equal.
            // The comparison spans the whole SplashColor and also runs for uncovered pixels, so a
            // write made by only one of the two routines counts as a difference.
            std::memset(shared, 0xa5, sizeof(shared));
            std::memset(own, 0xa5, sizeof(own));
            const bool sharedCovered = pattern.getColor(x, y, shared);
            // Naming the base class in the call bypasses virtual dispatch, so the same object
            // computes this pixel by the routine that shares nothing.
            const bool ownCovered = pattern.SplashUnivariatePattern::getColor(x, y, own);
            covered += ownCovered;
            if (sharedCovered != ownCovered || std::memcmp(shared, own, sizeof(shared)) != 0) {
                // Mismatches are all counted but only the first five are reported, so one broken
                // case does not flood the log. The count is carried on into the run test below.
                if (++mismatches <= 5) {
                    ADD_FAILURE() << "pixel " << x << "," << y;
                }
            }
        }
        // Runs of every length up to a chunk, on a fresh pattern.
        SplashAxialPattern runs(splashModeRGB8, &state, static_cast<GfxAxialShading *>(shading.get()));
        // The length is declared with the row but not reset for each row, so runs start at
        // different columns from one row to the next. The first row uses lengths 1 to 10 and the
        // second begins with 11.
        for (int y = -1, len = 1; y < h; ++y) {
            // The order in the step matters: x moves past the run just done before the length
            // grows. Lengths go from 1 to 64 and back to 1, so the arrays of 64 always suffice.
            // The last run may pass column w, and its pixels are checked too.
            for (int x = -2; x < w; x += len, len = len % 64 + 1) {
                SplashColor colors[64];
                bool runCovered[64];
                std::memset(colors, 0xa5, sizeof(colors));
                runs.getColorRun(x, y, len, colors, runCovered);
                for (int j = 0; j < len; ++j) {
                    SplashColor own;
                    std::memset(own, 0xa5, sizeof(own));
                    const bool ownCovered = runs.SplashUnivariatePattern::getColor(x + j, y, own);
                    if (runCovered[j] != ownCovered || std::memcmp(colors[j], own, sizeof(own)) != 0) {
                        if (++mismatches <= 5) {
                            ADD_FAILURE() << "run pixel " << x + j << "," << y;
                        }
                    }
                }
            }
        }
        EXPECT_EQ(mismatches, 0);
        // Guards against a case that passes only because no pixel was covered. The huge
        // coordinates are the one case where no cover is the right answer.
        EXPECT_EQ(covered > 0, std::string(c.name) != "huge-coordinates");
    }
}

// A function shading of the given colour space and calculator program
// over [0, 1] x [0, 1], mapped onto device columns 3 .. 43 and rows 0 .. 2
// (or the given domain and matrix), in a state whose CTM is the identity.
struct FunctionShadingFixture
{
    FunctionShadingFixture(const std::string &space, int outputs, const std::string &program, const std::string &domain = "0 1 0 1",
                           const std::string &matrix = "40 0 0 2 3 0")
    {
        const PDFRectangle page(0, 0, 200, 100);
        state = std::make_unique<GfxState>(72, 72, &page, 0, false);
        state->setCTM(1, 0, 0, 1, 0, 0);
        ObjectDoc doc;
        std::string range;
        // The range needs one pair per output, so three outputs give " 0 1 0 1 0 1". The number of
        // outputs must match what the program leaves on the stack and the components of the colour
        // space.
        for (int i = 0; i < outputs; ++i) {
            range += " 0 1";
        }
        // The function is added first because the shading's dictionary refers to it by the object
        // number returned here.
        const int fn = doc.addStream("/FunctionType 4 /Domain [0 1 0 1] /Range [" + range + "]", program);
        const int sh = doc.add("<< /ShadingType 1 /ColorSpace /" + space + " /Domain [" + domain + "] /Matrix [" + matrix + "] /Function "
                               + std::to_string(fn) + " 0 R >>");
        Object obj = doc.fetch(sh);
        shading = GfxShading::parse(nullptr, &obj, nullptr, state.get());
    }
    // The cast is unchecked and relies on the dictionary's /ShadingType 1. If parsing failed this
    // returns null, which is why the tests assert on it before use.
    GfxFunctionShading *get() const { return static_cast<GfxFunctionShading *>(shading.get()); }

    // Tests pass raw pointers to the state and the shading on to their patterns, so a fixture has
    // to be declared before the pattern that uses it and outlive it.
    std::unique_ptr<GfxState> state;
    std::unique_ptr<GfxShading> shading;
};

// Rows of a function shading against the shading's own colour of each
// pixel's inputs. The matrices have power-of-two inverses, so the test's
// inputs are the pattern's to the bit. The cases take every way a run is
// made: one input along an axis-aligned matrix (each column's colour kept
// and copied for the rows after the first), the other input with the axes
// swapped, no input, one input along a rotated matrix (pixels sharing the
// previous one's colour), both inputs with and without steps per column
// and per row, square roots of negative inputs; domains cut by the pixels
// on every side, rows through getColor's edge pixel first and spans of
// many lengths, in every mode.
TEST(SplashFunctionPatternTest, RowsMatchTheShadingsColourOfEachPixel)
{
    // The matrix text is what the shading is parsed from, while the inverse is written out by
    // hand, so the expected inputs do not depend on the inversion under test. The two must be
    // changed together.
    struct Case
    {
        const char *space;
        int outputs;
        const char *program;
        const char *domain;
        const char *matrix;
        // The pixel's inputs: x * a + y * c + e, x * b + y * d + f.
        double inverse[6];
    };
    // For the matrix 64 0 0 16 3 2 the inputs are (x - 3) / 64 and (y - 2) / 16, so pixel (35, 10)
    // gives 0.5 and 0.5. For the rotated 32 32 -32 32 40 -8 they are (x + y - 32) / 64 and (y - x
    // + 48) / 64.
    const Case cases[] = {
        { "DeviceGray", 1, "{ pop }", "0 1 0 1", "64 0 0 16 3 2", { 1.0 / 64, 0, 0, 1.0 / 16, -3.0 / 64, -2.0 / 16 } },
        { "DeviceRGB", 3, "{ pop 100 div dup 3 mul exch 0.5 }", "0 100 0 1", "0.5 0 0 16 -4 1", { 2, 0, 0, 1.0 / 16, 8, -1.0 / 16 } },
        { "DeviceGray", 1, "{ exch pop }", "0 1 0 1", "0 32 64 0 1 -2", { 0, 1.0 / 64, 1.0 / 32, 0, 1.0 / 16, -1.0 / 64 } },
        { "DeviceRGB", 3, "{ pop pop 0.25 0.5 0.75 }", "0 1 0 1", "64 0 0 16 3 2", { 1.0 / 64, 0, 0, 1.0 / 16, -3.0 / 64, -2.0 / 16 } },
        { "DeviceGray", 1, "{ pop 4 mul }", "0 1 0 1", "32 32 -32 32 40 -8", { 1.0 / 64, -1.0 / 64, 1.0 / 64, 1.0 / 64, -0.5, 0.75 } },
        { "DeviceGray", 1, "{ add 2 div }", "0 1 0 1", "64 0 0 16 3 2", { 1.0 / 64, 0, 0, 1.0 / 16, -3.0 / 64, -2.0 / 16 } },
        { "DeviceRGB", 3, "{ 0 }", "0 1 0 1", "32 32 -32 32 40 -8", { 1.0 / 64, -1.0 / 64, 1.0 / 64, 1.0 / 64, -0.5, 0.75 } },
        { "DeviceRGB", 3, "{ 2 copy mul }", "0 1 0 1", "64 0 0 16 3 2", { 1.0 / 64, 0, 0, 1.0 / 16, -3.0 / 64, -2.0 / 16 } },
        { "DeviceGray", 1, "{ 0.5 sub exch 0.5 sub dup mul exch dup mul add sqrt 2 sqrt mul }", "0 1 0 1", "64 0 0 16 3 2",
          { 1.0 / 64, 0, 0, 1.0 / 16, -3.0 / 64, -2.0 / 16 } },
        { "DeviceGray", 1, "{ sqrt exch sqrt add 0.7 mul }", "-1 1 -1 1", "32 0 0 8 35 9", { 1.0 / 32, 0, 0, 1.0 / 8, -35.0 / 32, -9.0 / 8 } },
        { "DeviceGray", 1, "{ 4 mul floor exch 4 mul floor add 2 mod }", "0 1 0 1", "64 0 0 16 3 2", { 1.0 / 64, 0, 0, 1.0 / 16, -3.0 / 64, -2.0 / 16 } },
        { "DeviceGray", 1, "{ dup mul exch dup mul add sqrt 1440 mul sin 1 add 2 div }", "0 1 0 1", "32 32 -32 32 40 -8",
          { 1.0 / 64, -1.0 / 64, 1.0 / 64, 1.0 / 64, -0.5, 0.75 } },
        { "DeviceRGB", 3, "{ 2 copy add 90 mul sin dup mul 3 1 roll 180 mul sin dup mul exch 180 mul sin dup mul 3 1 roll exch }", "0 1 0 1",
          "64 0 0 16 3 2", { 1.0 / 64, 0, 0, 1.0 / 16, -3.0 / 64, -2.0 / 16 } },
        { "DeviceCMYK", 4, "{ 2 copy mul dup }", "0 1 0 1", "64 0 0 16 3 2", { 1.0 / 64, 0, 0, 1.0 / 16, -3.0 / 64, -2.0 / 16 } },
    };
    const SplashColorMode modes[] = { splashModeMono8, splashModeRGB8, splashModeBGR8, splashModeXBGR8, splashModeCMYK8 };
    // The upper bounds are exclusive, which makes 95 columns and 27 rows. With the matrix scaled
    // by 64 and 16 the domain covers columns 3 to 67 and rows 2 to 18, leaving uncovered pixels on
    // all four sides.
    const int x0 = -5, x1 = 90, y0 = -3, y1 = 24;
    for (const Case &c : cases) {
        for (const SplashColorMode mode : modes) {
            SCOPED_TRACE(std::string(c.space) + " " + c.program + " [" + c.matrix + "] mode " + std::to_string(mode));
            FunctionShadingFixture shading(c.space, c.outputs, c.program, c.domain, c.matrix);
            ASSERT_TRUE(shading.get());
            double dMin[2], dMax[2];
            // The call takes both minima first and then both maxima, not a pair for each input.
            shading.get()->getDomain(&dMin[0], &dMin[1], &dMax[0], &dMax[1]);
            // Rows and single pixels go through separate pattern objects, so colours kept by one
            // way of reading cannot hide an error in the other.
            SplashFunctionPattern rows(mode, shading.state.get(), shading.get());
            SplashFunctionPattern pixels(mode, shading.state.get(), shading.get());
            ASSERT_TRUE(rows.isOk());
            const int bytes = splashColorModeNComps[mode];
            int mismatches = 0, covered = 0;
            for (int y = y0; y < y1; ++y) {
                std::vector<unsigned char> colors(static_cast<size_t>(x1 - x0) * bytes, 0xa5);
                bool rowCovered[x1 - x0];
                SplashColor edge;
                // The row's first pixel is asked for on its own and then again as part of the
                // first span, so getColorRow has to give the right result even when getColor has
                // just run on the same object.
                const bool edgeCovered = rows.getColor(x0, y, edge);
                // The first length depends on the row, and later ones grow until the modulus folds
                // them back, staying within 1 to 131. Row -3 starts with -3 & 7 = 5, so its spans
                // are 6, 19 and 58 pixels and then the 12 that remain.
                for (int x = x0, len = 1 + (y & 7); x < x1; x += len, len = len * 3 % 131 + 1) {
                    const int n = std::min(len, x1 - x);
                    rows.getColorRow(x, y, n, colors.data() + static_cast<size_t>(x - x0) * bytes, rowCovered + (x - x0));
                }
                for (int x = x0; x < x1; ++x) {
                    const double in[2] = { x * c.inverse[0] + y * c.inverse[2] + c.inverse[4], x * c.inverse[1] + y * c.inverse[3] + c.inverse[5] };
                    // The domain includes both ends, so a pixel whose input equals a limit exactly
                    // is covered. This is where exact inputs matter: a rounding error in the last
                    // bit would move such a pixel outside.
                    const bool inside = in[0] >= dMin[0] && in[0] <= dMax[0] && in[1] >= dMin[1] && in[1] <= dMax[1];
                    SplashColor expected = {}, one = {};
                    if (inside) {
                        GfxColor gfx;
                        // The reference goes the long way for each pixel: the shading's colour in
                        // its own space, then the output device's conversion to the bitmap's mode.
                        shading.get()->getColor(in[0], in[1], &gfx);
                        SplashOutputDev::colorToSplash(mode, shading.get()->getColorSpace(), &gfx, expected);
                    }
                    const bool oneCovered = pixels.getColor(x, y, one);
                    const unsigned char *row = colors.data() + static_cast<size_t>(x - x0) * bytes;
                    // Coverage must agree in all the ways of asking, but colours are compared only
                    // inside the domain, so the bytes left for an uncovered pixel are free. This
                    // is looser than the axial test, which compares them too.
                    const bool wrong = rowCovered[x - x0] != inside || oneCovered != inside || (x == x0 && edgeCovered != inside)
                        || (inside && (std::memcmp(row, expected, bytes) != 0 || std::memcmp(one, expected, bytes) != 0));
                    covered += inside;
                    // The counter advances only for wrong pixels, because the right side of && is
                    // not evaluated otherwise.
                    if (wrong && ++mismatches <= 5) {
                        ADD_FAILURE() << "pixel " << x << "," << y << " inputs " << in[0] << " " << in[1] << " covered " << rowCovered[x - x0] << "/"
                                      << oneCovered << " want " << inside << " first byte " << int(row[0]) << "/" << int(one[0]) << " want "
                                      << int(expected[0]);
                    }
                }
            }
            EXPECT_EQ(mismatches, 0);
            // At least one pixel must have been inside the domain, or the comparison would have
            // proved nothing.
            EXPECT_GT(covered, 0);
        }
    }
}

// Full-coverage spans of a function shading write the pattern's rows
// straight into the bitmap: the same bytes and alpha as the general routine
// pixel by pixel, for every mode it serves (device spaces in their own
// modes and converted ones), one input or two, opaque or through the shape,
// with and without transfer tables and alpha plane, over pixels outside the
// domain, after an edge pixel and across rows.
TEST(SplashShadedRowsTest, RowSpansMatchTheGeneralRoutine)
{
    struct Case
    {
        SplashColorMode mode;
        const char *space;
        int outputs;
        const char *program;
    };
    const Case cases[] = {
        { splashModeMono8, "DeviceGray", 1, "{ add 2 div }" },
        { splashModeMono8, "DeviceGray", 1, "{ pop 0.7 mul }" },
        { splashModeMono8, "DeviceRGB", 3, "{ 2 copy mul }" },
        { splashModeRGB8, "DeviceRGB", 3, "{ 2 copy mul }" },
        { splashModeRGB8, "DeviceGray", 1, "{ exch pop 0.9 mul }" },
        { splashModeRGB8, "DeviceCMYK", 4, "{ 2 copy mul dup }" },
        { splashModeBGR8, "DeviceRGB", 3, "{ 2 copy add 2 div }" },
        { splashModeXBGR8, "DeviceRGB", 3, "{ 2 copy mul }" },
        { splashModeXBGR8, "DeviceGray", 1, "{ mul }" },
        { splashModeCMYK8, "DeviceCMYK", 4, "{ 2 copy mul dup }" },
        { splashModeCMYK8, "DeviceRGB", 3, "{ pop dup dup 0.5 mul }" },
        { splashModeDeviceN8, "DeviceCMYK", 4, "{ 2 copy mul dup }" },
    };
    // The fixture's default matrix covers columns 3 to 43, so each row of 60 begins and ends
    // outside the domain. Row 0 has the second input 0 and row 1 has 0.5, so the two rows differ
    // for programs that use it.
    const int w = 60, h = 2;
    unsigned char ramp[256], inverse[256];
    for (int i = 0; i < 256; ++i) {
        ramp[i] = static_cast<unsigned char>(i);
        inverse[i] = static_cast<unsigned char>(255 - i);
    }
    for (const Case &c : cases) {
        const int bpp = splashColorModeNComps[c.mode];
        for (int variant = 0; variant < 8; ++variant) {
            // The three low bits of the variant switch the options independently, giving all eight
            // combinations; variant 5, for example, is shape and alpha plane without transfer.
            const bool usesShape = variant & 1, transfer = variant & 2, withAlpha = variant & 4;
            const std::string what = std::string(c.space) + " " + c.program + " mode " + std::to_string(c.mode) + " shape " + std::to_string(usesShape)
                + " transfer " + std::to_string(transfer) + " alpha " + std::to_string(withAlpha);
            SplashBitmap fast(w, h, 1, c.mode, withAlpha), general(w, h, 1, c.mode, withAlpha);
            for (SplashBitmap *b : { &fast, &general }) {
                for (int y = 0; y < h; ++y) {
                    for (int x = 0; x < w * bpp; ++x) {
                        // Both bitmaps start with the same uneven bytes instead of a flat colour,
                        // so a pixel outside the domain that is written by mistake, or a span
                        // shifted by a column, changes the comparison.
                        b->getDataPtr()[y * b->getRowStride() + x] = static_cast<unsigned char>(x * 53 + y * 11 + 7);
                    }
                }
                // The condition includes withAlpha, so without an alpha plane the body never runs
                // and the plane's pointer is not touched. Every fourth pixel starts fully
                // transparent and the others with varied alpha.
                for (int i = 0; withAlpha && i < w * h; ++i) {
                    b->getAlphaPtr()[i] = static_cast<unsigned char>(i % 4 == 0 ? 0 : i * 29);
                }
            }
            // Both bitmaps go through the same setup with a shading, pattern and Splash of their
            // own, so only the way the pipe is run differs.
            for (SplashBitmap *b : { &fast, &general }) {
                FunctionShadingFixture shading(c.space, c.outputs, c.program);
                ASSERT_TRUE(shading.get()) << what;
                SplashFunctionPattern pattern(c.mode, shading.state.get(), shading.get());
                ASSERT_TRUE(pattern.isOk()) << what;
                Splash splash(b, false);
                if (transfer) {
                    // The second table leaves values as they are while the others invert them, so
                    // a table applied to the wrong channel gives different bytes. It is set before
                    // setupPipe so that the pipe is built with it in place.
                    splash.setTransfer(inverse, ramp, inverse, inverse);
                }
                for (int y = 0; y < h; ++y) {
                    SplashPipe pipe;
                    splash.setupPipe(&pipe, 0, y, &pattern, nullptr, 255, usesShape, false);
                    // Full coverage is what the row routines stand for. The value is set by hand
                    // because the spans are run here directly, without a fill that would supply
                    // the shape.
                    pipe.shape = 255;
                    if (b == &fast) {
                        // Has to follow setupPipe, since it swaps the runners of a pipe that is
                        // already set up. A true return means that the runner and spanRunner
                        // called below are the ones under test.
                        ASSERT_TRUE(splash.setupShadedRows(&pipe)) << what;
                        // An edge pixel through the per-pixel routine first,
                        // then spans of several lengths.
                        (splash.*pipe.runner)(&pipe);
                        // Starting at column 1, the lengths are 1, 3, 7, 15 and 31, and the last
                        // span of 63 is cut to the 2 pixels left at column 58. The position moves
                        // on before the length grows.
                        for (int x = 1, n = 1; x < w; x += n, n = n * 2 + 1) {
                            (splash.*pipe.spanRunner)(&pipe, std::min(n, w - x));
                        }
                    } else {
                        for (int x = 0; x < w; ++x) {
                            splash.pipeRun(&pipe);
                        }
                    }
                    // The callers pass no positions, so each runner must advance the pipe's x
                    // itself by the pixels it handled, including those outside the domain.
                    EXPECT_EQ(pipe.x, w) << what;
                }
            }
            EXPECT_EQ(std::memcmp(fast.getDataPtr(), general.getDataPtr(), static_cast<size_t>(fast.getRowStride()) * h), 0) << what;
            if (withAlpha) {
                EXPECT_EQ(std::memcmp(fast.getAlphaPtr(), general.getAlphaPtr(), static_cast<size_t>(w) * h), 0) << what;
            }
        }
    }
}

// Where a full-coverage pixel's result is not just the pattern's colour,
// or the pattern is not a function shading's, the pipe keeps its runners.
TEST(SplashShadedRowsTest, PipesThatBlendOrKeepComponentsAreLeftAlone)
{
    FunctionShadingFixture shading("DeviceRGB", 3, "{ 2 copy mul }");
    ASSERT_TRUE(shading.get());
    RampPattern ramp;
    struct Case
    {
        const char *name;
        SplashColorMode mode;
        // Changes the Splash's graphics state for the case. It runs before setupPipe, so the pipe
        // is set up for that state.
        std::function<void(Splash &)> setup;
        int opacity;
        bool functionPattern;
    };
    // Each row departs in one respect from a pipe that could be served by rows; opacity is 255
    // except where it is the departure itself, and the last row changes only the pattern.
    const Case cases[] = {
        { "opacity", splashModeRGB8, [](Splash &) {}, 128, true },
        { "blend", splashModeRGB8, [](Splash &s) { s.setBlendFunc(blendRoutineTable[1]); }, 255, true },
        { "soft mask", splashModeRGB8, [](Splash &s) { s.setSoftMask(new SplashBitmap(8, 4, 1, splashModeMono8, false)); }, 255, true },
        { "overprint", splashModeCMYK8, [](Splash &s) { s.setOverprintMask(0x3, false); }, 255, true },
        { "additive", splashModeCMYK8, [](Splash &s) { s.setOverprintMask(0xf, true); }, 255, true },
        { "overprint mode", splashModeCMYK8,
          [](Splash &s) {
              s.setFillOverprint(true);
              s.setOverprintMode(1);
          },
          255, true },
        { "mono1", splashModeMono1, [](Splash &) {}, 255, true },
        { "other pattern", splashModeRGB8, [](Splash &) {}, 255, false },
    };
    for (const Case &c : cases) {
        SplashBitmap bitmap(8, 4, 1, c.mode, true);
        Splash splash(&bitmap, false);
        c.setup(splash);
        SplashFunctionPattern pattern(c.mode, shading.state.get(), shading.get());
        SplashPipe pipe;
        // The cast gives both branches of the conditional a common type, as pointers to two
        // unrelated derived patterns do not convert to each other.
        splash.setupPipe(&pipe, 0, 0, c.functionPattern ? static_cast<SplashPattern *>(&pattern) : &ramp, nullptr, static_cast<unsigned char>(c.opacity),
                         false, false);
        // Kept for comparison: a refusal has to leave the span runner chosen by setupPipe in
        // place, so that a caller can go on with the pipe as it was.
        const auto spanRunner = pipe.spanRunner;
        EXPECT_FALSE(splash.setupShadedRows(&pipe)) << c.name;
        EXPECT_EQ(pipe.spanRunner, spanRunner) << c.name;
    }
}

TEST(SplashShadingLayoutTest, PatternSlotsKeepTheirOrder)
{
    // The numbers are positions in the virtual table, so they depend on the order in which virtual
    // methods are declared. A virtual added to SplashPattern before or among its present ones
    // would shift the later slots, including those of the derived classes.
    EXPECT_EQ(slotOf(&SplashPattern::getColor), 3);
    EXPECT_EQ(slotOf(&SplashGouraudColor::hasParameterFunctions), 7);
    EXPECT_EQ(slotOf(&SplashGouraudColor::triangleCount), 8);
    EXPECT_EQ(slotOf(&SplashGouraudColor::getParameterTriangle), 9);
    EXPECT_EQ(slotOf(&SplashGouraudColor::getColorTriangle), 10);
    EXPECT_EQ(slotOf(&SplashGouraudColor::parameterToColor), 11);
    // Each derived class starts its own new methods at slot 7, right after those of SplashPattern.
    // The same number thus stands for different methods: parameterAt here, but sourceShading in
    // SplashFunctionPattern.
    EXPECT_EQ(slotOf(&SplashUnivariatePattern::parameterAt), 7);
    EXPECT_EQ(slotOf(&SplashUnivariatePattern::sourceShading), 8);
    EXPECT_EQ(slotOf(&SplashFunctionPattern::sourceShading), 7);
}

} // namespace
