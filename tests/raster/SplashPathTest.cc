/*
 * These tests follow a path from its construction to clipping. SplashPath collects points and
 * flags, SplashXPath turns them into flat segments under a matrix, and SplashXPathScanner answers
 * per row which columns lie inside; SplashClip combines a rectangle with scanned paths.
 * Coordinates are pixels, or quarter pixels where anti-aliasing is tested, with four buffer rows
 * to a pixel row. Small shapes are checked against worked values, and two randomised tests compare
 * the summed coverage with the bits actually set in the buffer.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "raster/SplashBitmap.h"
#include "raster/SplashClip.h"
#include "raster/SplashPath.h"
#include "raster/SplashXPath.h"
#include "raster/SplashXPathScanner.h"
#include "tests/raster/RasterTestSupport.h"

namespace {

// Matrix that leaves coordinates unchanged, so expected values can be read straight from the path.
const double identity[6] = { 1, 0, 0, 1, 0, 0 };
// Starting point for tests that add their segments directly with appendSegment.
const SplashPath emptyPath;

TEST(SplashPathTest, BuildingStatuses)
{
    SplashPath p;
    EXPECT_EQ(p.lineTo(1, 1), splashErrNoCurPt);
    EXPECT_EQ(p.curveTo(1, 1, 2, 2, 3, 3), splashErrNoCurPt);
    EXPECT_EQ(p.close(), splashErrNoCurPt);
    EXPECT_EQ(p.moveTo(0, 0), splashOk);
    // A second moveTo in a row is refused, because the open subpath still has just its start
    // point. The refused point is not stored: after the next lineTo and moveTo, index 2 is the new
    // subpath.
    EXPECT_EQ(p.moveTo(1, 0), splashErrBogusPath);
    EXPECT_EQ(p.lineTo(1, 0), splashOk);
    EXPECT_EQ(p.moveTo(5, 5), splashOk);
    double x, y;
    ASSERT_TRUE(p.getCurPt(&x, &y));
    EXPECT_EQ(x, 5);
    EXPECT_EQ(p.getFlags()[1], splashPathLast);
    EXPECT_EQ(p.getFlags()[2], splashPathFirst | splashPathLast);
}

TEST(SplashPathTest, CloseRules)
{
    SplashPath one;
    one.moveTo(2, 3);
    // Closing a lone point adds a second one at the same place. This yields one segment of zero
    // length, which counts as both horizontal and vertical.
    one.close();
    ASSERT_EQ(one.getLength(), 2);
    EXPECT_EQ(one.getFlags()[0], splashPathFirst | splashPathClosed);
    EXPECT_EQ(one.getFlags()[1], splashPathLast | splashPathClosed);
    SplashXPath xOne(&one, identity, 1, true);
    ASSERT_EQ(xOne.getLength(), 1);
    EXPECT_EQ(xOne.getSegments()[0].flags, splashXPathHoriz | splashXPathVert);

    SplashPath back;
    back.moveTo(0, 0);
    back.lineTo(4, 0);
    back.lineTo(0, 0);
    // The last point already equals the first, so a plain close adds nothing and the length stays
    // 3. A forced close adds a point regardless, giving 4. No current point is left after closing.
    back.close(false);
    EXPECT_EQ(back.getLength(), 3);
    SplashPath forced;
    forced.moveTo(0, 0);
    forced.lineTo(4, 0);
    forced.lineTo(0, 0);
    forced.close(true);
    EXPECT_EQ(forced.getLength(), 4);
    double x, y;
    EXPECT_FALSE(forced.getCurPt(&x, &y));
}

TEST(SplashPathTest, AppendAndOffset)
{
    SplashPath a, b;
    a.moveTo(0, 0);
    a.lineTo(1, 0);
    b.moveTo(5, 5);
    b.lineTo(6, 6);
    a.append(&b);
    a.offset(1, 2);
    ASSERT_EQ(a.getLength(), 4);
    EXPECT_EQ(a.getPoints()[2].x, 6);
    EXPECT_EQ(a.getPoints()[3].y, 8);
    // Drawing continues from the end of the appended path, so lineTo works at once and adds the
    // fifth point.
    EXPECT_EQ(a.lineTo(9, 9), splashOk);
    SplashPath moved(std::move(a));
    EXPECT_EQ(moved.getLength(), 5);
    // A moved-from path must be empty and not merely unspecified, since its length is read here.
    EXPECT_EQ(a.getLength(), 0);
}

TEST(SplashXPathTest, SegmentsFlagsAndScaling)
{
    SplashXPath x(&emptyPath, identity, 1, true);
    EXPECT_EQ(x.getLength(), 0);
    x.appendSegment(0.25, 0, 1, 1);
    x.appendSegment(3, 5, 3, 1);
    // Scaling multiplies the coordinates by 4, so 0.25 becomes 1. The slope stays at 0.75 / 1,
    // because x and y grow alike. The second segment runs from y = 5 to y = 1, which is what the
    // flip flag records.
    x.scaleForAA();
    const SplashXPathSegment &s = x.getSegments()[0];
    EXPECT_EQ(s.x0, 1);
    EXPECT_EQ(s.x1, 4);
    EXPECT_EQ(s.y1, 4);
    EXPECT_DOUBLE_EQ(s.dxPerDy, 0.75);
    EXPECT_EQ(x.getSegments()[1].flags, splashXPathVert | splashXPathFlip);
}

TEST(SplashXPathTest, CurveFlattening)
{
    SplashPath straight;
    straight.moveTo(0, 0);
    // The control points lie on the line between the ends, so a single segment is exact enough.
    straight.curveTo(50, 0, 50, 0, 100, 0);
    EXPECT_EQ(SplashXPath(&straight, identity, 1, false).getLength(), 1);

    SplashPath bent;
    bent.moveTo(0, 0);
    // This large loop needs many segments, but the number per curve is capped so that extreme
    // coordinates cannot blow it up.
    bent.curveTo(1e6, 1e6, -1e6, 1e6, 0, 0);
    const int n = SplashXPath(&bent, identity, 1, false).getLength();
    EXPECT_GT(n, 100);
    EXPECT_LE(n, 1024);
}

TEST(SplashXPathTest, HintsApplyOnlyWhenAllAreUsable)
{
    const auto make = [](bool badFirst) {
        auto p = rectPath(0.3, 0.3, 10.6, 5.6);
        if (badFirst) {
            // Index 40 is no segment of the rectangle. One unusable hint switches off the
            // adjustment for the whole path, so the good hints after it have no effect either and
            // x0 keeps its 0.3.
            p->addStrokeAdjustHint(40, 2, 0, 4);
        }
        p->addStrokeAdjustHint(0, 2, 0, 4);
        p->addStrokeAdjustHint(1, 3, 0, 4);
        return p;
    };
    auto good = make(false);
    SplashXPath adjusted(good.get(), identity, 1, true);
    EXPECT_EQ(adjusted.getSegments()[0].x0, 0);
    EXPECT_EQ(adjusted.getSegments()[0].y0, 0);
    auto bad = make(true);
    SplashXPath plain(bad.get(), identity, 1, true);
    EXPECT_EQ(plain.getSegments()[0].x0, 0.3);

    // Hints past the points or running backwards are refused, not followed.
    auto wild = rectPath(0, 0, 4, 4);
    wild->addStrokeAdjustHint(0, 2, 3, 1);
    wild->addStrokeAdjustHint(0, 2, 0, 400);
    wild->addStrokeAdjustHint(-1, 2, 0, 1);
    EXPECT_EQ(SplashXPath(wild.get(), identity, 1, true).getLength(), 4);
}

TEST(SplashXPathTest, NonFiniteCoordinatesEmptyThePath)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (double bad : { nan, inf, -inf }) {
        SplashPath p;
        p.moveTo(0, 0);
        p.lineTo(bad, 3);
        p.lineTo(4, 4);
        SplashXPath x(&p, identity, 1, true);
        EXPECT_EQ(x.getLength(), 0);
        // Sorting a path that was emptied must work as well.
        x.sortSegments();
    }
    SplashPath huge;
    huge.moveTo(0, 0);
    // These coordinates are finite, but 4 * 1e308 exceeds the largest double. The overflow
    // therefore appears in scaleForAA, which has to empty the path too.
    huge.lineTo(1e308, 1e308);
    huge.lineTo(0, 1e308);
    SplashXPath big(&huge, identity, 1, true);
    big.scaleForAA();
    EXPECT_EQ(big.getLength(), 0);
}

TEST(SplashXPathScannerTest, SquareRowsAndSpans)
{
    auto sq = rectPath(1, 1, 3, 3);
    SplashXPath x(sq.get(), identity, 1, true);
    x.sortSegments();
    SplashXPathScanner s(x, false, -100, 100);
    EXPECT_EQ(s.getYMin(), 1);
    EXPECT_EQ(s.getYMax(), 3);
    // Spans include both end columns and rows include the bottom edge, so the square from 1 to 3
    // covers three rows and three columns.
    for (int y = 1; y <= 3; ++y) {
        SplashSpanIterator it(s, y);
        int x0, x1;
        ASSERT_TRUE(it.nextSpan(&x0, &x1));
        EXPECT_EQ(x0, 1);
        EXPECT_EQ(x1, 3);
        EXPECT_FALSE(it.nextSpan(&x0, &x1));
        EXPECT_TRUE(s.coversSpan(1, 3, y));
        EXPECT_FALSE(s.coversSpan(0, 3, y));
        EXPECT_TRUE(s.coversSpan(5, 4, y)); // empty span
    }
    // An empty span counts as covered just within the scanner's rows; row 7 is below them.
    EXPECT_FALSE(s.coversSpan(5, 4, 7));
    EXPECT_TRUE(s.containsPoint(2, 2));
    EXPECT_FALSE(s.containsPoint(4, 2));
    EXPECT_FALSE(s.containsPoint(2, 0));
    // Row 3 holds the bottom edge and both sides with no winding.
    const auto row = s.getRow(3);
    ASSERT_EQ(row.size(), 3u);
    for (const SplashIntersect &in : row) {
        EXPECT_EQ(in.count, 0);
    }
}

TEST(SplashXPathScannerTest, FillRulesOnOverlaps)
{
    // The squares span x = 0 to 20 and 10 to 30, both drawn in the same direction. At x = 15 the
    // winding is 2, which is inside for nonzero and outside for even-odd. Columns touched by an
    // edge count as inside under either rule.
    SplashPath p;
    for (double o : { 0.0, 10.0 }) {
        p.moveTo(o, 0);
        p.lineTo(o + 20, 0);
        p.lineTo(o + 20, 20);
        p.lineTo(o, 20);
        p.close();
    }
    SplashXPath x(&p, identity, 1, true);
    x.sortSegments();
    SplashXPathScanner nz(x, false, -10, 100), eo(x, true, -10, 100);
    EXPECT_TRUE(nz.containsPoint(15, 10));
    EXPECT_FALSE(eo.containsPoint(15, 10));
    EXPECT_TRUE(eo.containsPoint(10, 10)); // an edge column
    EXPECT_TRUE(eo.containsPoint(5, 10));
}

TEST(SplashXPathScannerTest, ClipRangeAndNaN)
{
    auto tall = rectPath(0, 0, 5, 30);
    SplashXPath x(tall.get(), identity, 1, true);
    x.sortSegments();
    SplashXPathScanner s(x, false, 10, 20);
    EXPECT_EQ(s.getYMin(), 10);
    EXPECT_EQ(s.getYMax(), 20);
    EXPECT_TRUE(s.hasPartialClip());

    SplashXPath withNaN(tall.get(), identity, 1, true);
    // The NaN is planted after construction, because the constructor would already have emptied
    // the path. The scanner then has to come out empty, with its minimum x above its maximum.
    withNaN.getSegments()[1].x0 = std::numeric_limits<double>::quiet_NaN();
    SplashXPathScanner empty(withNaN, false, -10, 100);
    EXPECT_GT(empty.getXMin(), empty.getXMax());
    EXPECT_FALSE(empty.containsPoint(1, 1));
    SplashSpanIterator it(empty, 1);
    int a, b;
    EXPECT_FALSE(it.nextSpan(&a, &b));
    SplashBitmap buf(40, 4, 1, splashModeMono1, false);
    // The buffer is 40 bits wide, 5 bytes a row, so 20 bytes are all four rows. Filling them with
    // ones shows that renderAARow clears the buffer even when there is nothing to draw.
    std::memset(buf.getDataPtr(), 0xff, 20);
    empty.renderAARow(&buf, &a, &b, 0);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 0);
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(buf.getDataPtr()[i], 0);
    }
}

TEST(SplashXPathScannerTest, AARowsAndClipping)
{
    // A square of sub-pixels 2..9 in x (quarter pixels), rows 0..3.
    SplashXPath x(&emptyPath, identity, 1, true);
    x.appendSegment(2, 0, 10, 0);
    x.appendSegment(10, 0, 10, 4);
    x.appendSegment(10, 4, 2, 4);
    x.appendSegment(2, 4, 2, 0);
    x.sortSegments();
    SplashXPathScanner s(x, false, -100, 100);
    SplashBitmap buf(32, 4, 1, splashModeMono1, false);
    int x0, x1;
    s.renderAARow(&buf, &x0, &x1, 0);
    EXPECT_EQ(x0, 0);
    EXPECT_EQ(x1, 2);
    // 0x3f holds bits 2 to 7 and 0xe0 bits 8 to 10, so the column of the right edge at 10 is set
    // too. The returned bounds are in pixels: 10 / 4 = 2.
    EXPECT_EQ(buf.getDataPtr()[0], 0x3f);
    EXPECT_EQ(buf.getDataPtr()[1], 0xe0);

    // Clipping by a narrower scanner keeps only its own columns.
    SplashXPath c(&emptyPath, identity, 1, true);
    c.appendSegment(4, 0, 6, 0);
    c.appendSegment(6, 0, 6, 4);
    c.appendSegment(6, 4, 4, 4);
    c.appendSegment(4, 4, 4, 0);
    c.sortSegments();
    SplashXPathScanner clip(c, false, -100, 100);
    clip.clipAARow(&buf, &x0, &x1, 0);
    // The clip covers columns 4 to 6, edge columns included, which leaves 0000 1110 in the first
    // byte.
    EXPECT_EQ(buf.getDataPtr()[0], 0x0e);
    EXPECT_EQ(buf.getDataPtr()[1], 0x00);
}

// The running sum of delta (one entry a pixel column, plus one) against the
// set bits of buf's 4x4 cells within sub-pixel columns [lo, hi); columns with
// coverage lie within [x0, x1]. Clears delta for the next row.
void expectCoverageIsBitCount(const SplashBitmap &buf, std::vector<signed char> *delta, long long lo, long long hi, int x0, int x1, int y)
{
    const int columns = static_cast<int>(delta->size()) - 1;
    int sum = 0;
    for (int col = 0; col < columns; ++col) {
        sum += (*delta)[col];
        int bits = 0;
        for (int sub = 0; sub < 4; ++sub) {
            for (int k = 4 * col; k < 4 * col + 4; ++k) {
                const bool set = buf.getDataPtr()[sub * buf.getRowStride() + k / 8] & (0x80 >> (k % 8));
                bits += set && k >= lo && k < hi;
            }
        }
        // ASSERT returns from this function alone, before delta is cleared. The caller then goes
        // on with the old values, so when several rows fail, the first one is the one to look at.
        ASSERT_EQ(sum, bits) << "row " << y << " column " << col;
        if (bits != 0) {
            EXPECT_TRUE(col >= x0 && col <= x1) << "row " << y << " column " << col;
        }
    }
    // The extra entry takes the decrease for coverage that reaches the last column. With it the
    // changes of a row must add up to zero.
    EXPECT_EQ(sum + (*delta)[columns], 0);
    std::fill(delta->begin(), delta->end(), 0);
}

// The coverage of each pixel row is the number of bits renderAARow sets in
// that pixel's 4x4 cell, cut to [lo, hi).
TEST(SplashXPathScannerTest, AACoverageCountsTheRowBits)
{
    constexpr int columns = 40, bufWidth = 4 * columns;
    std::mt19937 random(3);
    std::uniform_real_distribution<double> coord(-12, bufWidth + 12);
    std::uniform_int_distribution<int> whole(-4, bufWidth + 4);
    struct Case
    {
        const char *name;
        int segments;
        bool gridPoints; // on sub-pixel boundaries: rows and columns meet exactly
        bool eo;
        // These limits are in sub-pixel rows. The case with 37 to 101 starts at the second sub-row
        // of pixel row 9 and ends at the second of row 25, so both outer rows are partly cut.
        int clipYMin, clipYMax;
        // Half-open range of sub-pixel columns. With 23 to 117, one sub-column remains in pixel
        // column 5 and one in column 29.
        long long lo, hi;
    };
    const Case cases[] = {
        { "triangle", 3, false, false, -100, 1000, 0, bufWidth },
        { "triangle on the grid", 3, true, false, -100, 1000, 0, bufWidth },
        { "star even-odd", 9, false, true, -100, 1000, 0, bufWidth },
        { "star on the grid, nonzero", 9, true, false, -100, 1000, 0, bufWidth },
        { "many edges", 60, false, false, -100, 1000, 0, bufWidth },
        { "rows cut by the clip", 12, false, true, 37, 101, 0, bufWidth },
        { "columns cut by a rectangle", 12, true, false, -100, 1000, 23, 117 },
    };
    for (const Case &c : cases) {
        for (int round = 0; round < 20; ++round) {
            SCOPED_TRACE(std::string(c.name) + " round " + std::to_string(round));
            SplashXPath x(&emptyPath, identity, 1, true);
            double firstX = 0, firstY = 0, px = 0, py = 0;
            for (int i = 0; i < c.segments; ++i) {
                const double nx = c.gridPoints ? whole(random) : coord(random);
                const double ny = c.gridPoints ? whole(random) : coord(random);
                if (i == 0) {
                    firstX = nx;
                    firstY = ny;
                } else {
                    x.appendSegment(px, py, nx, ny);
                }
                px = nx;
                py = ny;
                // Some horizontal and vertical edges.
                if (i % 4 == 3) {
                    // The extra edges continue from the current point and move it along, so the
                    // outline stays connected. Triangles have no vertex with index 3 and get none.
                    x.appendSegment(px, py, px, py + 5);
                    x.appendSegment(px, py + 5, px + 7, py + 5);
                    py += 5;
                    px += 7;
                }
            }
            // The outline has to return to its first point, otherwise the windings to its right
            // would not balance.
            x.appendSegment(px, py, firstX, firstY);
            SplashXPathScanner scanner(x, c.eo, c.clipYMin, c.clipYMax);
            SplashBitmap buf(bufWidth, 4, 1, splashModeMono1, false);
            std::vector<signed char> delta(columns + 1, 0);
            // Dividing by 4 turns sub-rows into pixel rows. Shapes may start above the bitmap,
            // hence the lower bound of 0.
            for (int y = std::max(scanner.getYMin() / 4, 0); y <= scanner.getYMax() / 4; ++y) {
                int bx0, bx1, sx0, sx1;
                scanner.renderAARow(&buf, &bx0, &bx1, y);
                scanner.addAACoverage(delta.data(), c.lo, c.hi, y, &sx0, &sx1);
                expectCoverageIsBitCount(buf, &delta, c.lo, c.hi, sx0, sx1, y);
            }
        }
    }
}

// Under clip paths the coverage is still the number of bits left in each
// 4x4 cell, now after the clip's clipAARow: rectangle, then every path.
TEST(SplashXPathScannerTest, AACoverageUnderClipPathsCountsTheClippedBits)
{
    constexpr int columns = 40, bufWidth = 4 * columns;
    std::mt19937 random(11);
    std::uniform_real_distribution<double> coord(-12, bufWidth + 12);
    std::uniform_real_distribution<double> pixel(-3, columns + 3);
    const auto randomPolygon = [&](int n, bool inPixels) {
        auto path = std::make_unique<SplashPath>();
        for (int i = 0; i < n; ++i) {
            // Clip polygons are given in pixels, -3 to 43, and fill polygons in quarter pixels,
            // -12 to 172. Both reach a little past the bitmap, so its edges are crossed as well.
            const double x = inPixels ? pixel(random) : coord(random), y = inPixels ? pixel(random) : coord(random);
            if (i == 0) {
                path->moveTo(x, y);
            } else {
                path->lineTo(x, y);
            }
        }
        path->close();
        return path;
    };
    struct Case
    {
        const char *name;
        int fillEdges;
        bool fillEO;
        std::vector<int> clipEdges; // one polygon per entry
        bool clipEO;
        double rect[4];
    };
    const Case cases[] = {
        { "triangle under a triangle", 3, false, { 3 }, false, { -10, -10, 100, 100 } },
        { "star under a star, even-odd", 9, true, { 9 }, true, { -10, -10, 100, 100 } },
        { "two clip paths", 12, false, { 5, 7 }, false, { -10, -10, 100, 100 } },
        { "paths and a fractional rectangle", 30, true, { 6, 4 }, false, { 3.3, 2.6, 31.7, 28.2 } },
        { "a rectangle left of the bitmap", 8, false, { 5 }, true, { -50, -10, 2.5, 100 } },
    };
    for (const Case &c : cases) {
        for (int round = 0; round < 20; ++round) {
            SCOPED_TRACE(std::string(c.name) + " round " + std::to_string(round));
            SplashClip clip(c.rect[0], c.rect[1], c.rect[2], c.rect[3], true);
            for (int edges : c.clipEdges) {
                // The polygon is a temporary that is gone after this statement, so the clip must
                // not keep a reference to it.
                clip.intersectPath(*randomPolygon(edges, true), identity, 1, c.clipEO);
            }
            auto fillPath = randomPolygon(c.fillEdges, false);
            SplashXPath x(fillPath.get(), identity, 1, true);
            // Pixel rows become sub-rows, inclusive at both ends: a last row of 28 gives 4 * 28 +
            // 3 = 115.
            SplashXPathScanner scanner(x, c.fillEO, 4 * clip.getYMinI(), 4 * clip.getYMaxI() + 3);
            long long lo, hi;
            clip.aaRectColumns(bufWidth, &lo, &hi);
            SplashBitmap buf(bufWidth, 4, 1, splashModeMono1, false);
            std::vector<signed char> delta(columns + 1, 0);
            for (int y = std::max(scanner.getYMin() / 4, 0); y <= scanner.getYMax() / 4; ++y) {
                int bx0, bx1, sx0, sx1;
                scanner.renderAARow(&buf, &bx0, &bx1, y);
                // Clipping has to follow renderAARow, which overwrites the buffer. The coverage
                // call gets the rectangle as lo and hi and the paths through the clip.
                clip.clipAARow(&buf, &bx0, &bx1, y);
                scanner.addAACoverage(delta.data(), lo, hi, y, &sx0, &sx1, &clip);
                // The full width is compared here, because clipAARow has already removed the bits
                // outside the rectangle.
                expectCoverageIsBitCount(buf, &delta, 0, bufWidth, sx0, sx1, y);
            }
        }
    }
}

TEST(SplashClipTest, RectangleTests)
{
    SplashClip clip(10.5, 0, 20.25, 5, false);
    EXPECT_EQ(clip.getXMinI(), 10);
    EXPECT_EQ(clip.getXMaxI(), 20);
    // Column 10 is half covered by the edge at 10.5, so a rectangle that includes it is partial;
    // from 11 on it is fully inside. testPixel still accepts column 10, since part of it is
    // visible.
    EXPECT_EQ(clip.testRectangle(10, 0, 19, 4), splashClipPartial);
    EXPECT_EQ(clip.testRectangle(11, 0, 19, 3), splashClipAllInside);
    EXPECT_EQ(clip.testRectangle(21, 0, 30, 3), splashClipAllOutside);
    EXPECT_EQ(clip.testRowSpan(11, 19, 2), splashClipAllInside);
    EXPECT_EQ(clip.testRowSpan(8, 12, 2), splashClipPartial);
    EXPECT_TRUE(clip.testPixel(10, 0));
    EXPECT_FALSE(clip.testPixel(21, 0));

    SplashClip a(0, 0, 100, 100, false), b(0, 0, 100, 100, false);
    a.intersectRect(10, 20, 50, 60);
    // The corners may come in either order. The last column is 49 because an edge at exactly 50
    // does not reach into pixel 50.
    b.intersectRect(50, 60, 10, 20);
    EXPECT_EQ(a.getXMin(), b.getXMin());
    EXPECT_EQ(a.getYMax(), b.getYMax());
    EXPECT_EQ(a.getXMaxI(), 49);
}

TEST(SplashClipTest, PathClips)
{
    SplashClip clip(0, 0, 100, 100, false);
    auto cw = rectPath(10, 10, 50, 50);
    clip.intersectPath(*cw, identity, 1, false);
    SplashPath ccw;
    ccw.moveTo(20, 20);
    ccw.lineTo(20, 40);
    ccw.lineTo(40, 40);
    ccw.lineTo(40, 20);
    ccw.close();
    // Axis-aligned rectangles shrink the clip rectangle whichever way round they are drawn, so no
    // path has to be stored and scanned.
    clip.intersectPath(ccw, identity, 1, false);
    EXPECT_EQ(clip.getNumPaths(), 0);
    EXPECT_EQ(clip.getXMin(), 20);

    SplashClip before(clip);
    // A rotation with cosine 0.8 and sine 0.6, then a shift by 30. The square's corner (10, 10)
    // lands on (32, 14), so its sides are slanted and it must be kept as a path. The copy made
    // beforehand must not see it.
    const double rot[6] = { 0.8, 0.6, -0.6, 0.8, 30, 0 };
    auto unit = rectPath(0, 0, 10, 10);
    clip.intersectPath(*unit, rot, 1, false);
    EXPECT_EQ(clip.getNumPaths(), 1);
    EXPECT_EQ(before.getNumPaths(), 0);
    EXPECT_TRUE(before.testPixel(39, 21));
    EXPECT_FALSE(clip.testPixel(39, 21));
    // The rotated square ends at y = 14, above this rectangle, yet the answer is partial. Partial
    // thus does not promise that any pixel is visible; the pixels still need testing.
    EXPECT_EQ(clip.testRectangle(25, 25, 26, 26), splashClipPartial);

    SplashPath none;
    SplashClip emptied(0, 0, 100, 100, false);
    // Clipping to a path without points leaves nothing visible, as opposed to being ignored.
    emptied.intersectPath(none, identity, 1, false);
    EXPECT_EQ(emptied.testRectangle(0, 0, 99, 99), splashClipAllOutside);
    EXPECT_FALSE(emptied.testPixel(50, 50));
}

TEST(SplashClipTest, AntialiasedTestsUseTheTopLeftSubPixel)
{
    SplashClip clip(0, 0, 100, 100, true);
    // A triangle in 4x scanner space that covers only the lower part of row 5's pixel 5.
    SplashPath tri;
    tri.moveTo(5, 5.5);
    tri.lineTo(6, 5.5);
    tri.lineTo(6, 6);
    tri.close();
    clip.intersectPath(tri, identity, 1, false);
    EXPECT_FALSE(clip.testPixel(5, 5));
    auto sq = rectPath(2.5, 2.5, 8.5, 8.5);
    // The slight skew keeps the square from being merged into the clip rectangle, so the scanner
    // is what answers. Its left edge at 2.5 is sub-column 10, before the first sub-column 12 of
    // pixel 3.
    const double rot[6] = { 1, 0.0001, 0, 1, 0, 0 };
    SplashClip box(0, 0, 100, 100, true);
    box.intersectPath(*sq, rot, 1, false);
    EXPECT_TRUE(box.testPixel(3, 3));
    EXPECT_EQ(box.testRowSpan(3, 7, 3), splashClipAllInside);
}

TEST(SplashClipTest, AARowEdgesClampToTheBuffer)
{
    SplashBitmap buf(40, 4, 1, splashModeMono1, false);
    std::memset(buf.getDataPtr(), 0xff, 20);
    // A clip far left of the bitmap: nothing before the row may be touched.
    SplashClip left(-50, 0, 2.5, 10, true);
    // The incoming range starts left of the buffer, and the clip rectangle does as well. Both must
    // be limited to column 0 before a bit position is computed from them.
    int x0 = -20, x1 = 9;
    left.clipAARow(&buf, &x0, &x1, 0);
    EXPECT_EQ(buf.getDataPtr()[0], 0xff);
    EXPECT_EQ(buf.getDataPtr()[1], 0xe0); // 4·2.5 = 10: bits from 11 on clear
    EXPECT_EQ(buf.getDataPtr()[4], 0x00);
    EXPECT_GE(x0, 0);
    EXPECT_LE(x1, 9);
}

} // namespace
