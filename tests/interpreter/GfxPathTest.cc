/*
 * Tests the geometry types directly, without a document: inverting and combining matrices, and
 * building paths from points. A moveTo is only remembered as a pending point; the first segment or
 * a close turns it into a subpath, and append and offset then work on the stored subpaths. The
 * tests pin down exact point lists, array capacities and what happens at the size limit. That
 * limit is a global setting, so the test that lowers it has to restore it.
 */
#include "interpreter/GfxPath.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <vector>

#include "interpreter/Matrix.h"
#include "tests/support/ErrorCapture.h"

namespace {

std::vector<double> values(const Matrix &m)
{
    return std::vector<double>(m.m, m.m + 6);
}

TEST(MatrixTest, InvertIntoHandlesSingularMatrices)
{
    // Starts with nines so that a coefficient left unwritten would show.
    Matrix inverse(9, 9, 9, 9, 9, 9);
    EXPECT_TRUE(Matrix().invertInto(&inverse));
    EXPECT_EQ(values(inverse), (std::vector<double> { 1, 0, 0, 1, 0, 0 }));

    // The determinant is 8, so the scales are 4/8 = 0.5 and 2/8 = 0.25, and the translation
    // becomes -10 * 0.5 = -5 and -20 * 0.25 = -5.
    EXPECT_TRUE(Matrix(2, 0, 0, 4, 10, 20).invertInto(&inverse));
    EXPECT_EQ(values(inverse), (std::vector<double> { 0.5, 0, 0, 0.25, -5, -5 }));

    // Testing the determinant for 0 would not be enough: 1e-155 squared is 1e-310, which is not 0,
    // but its reciprocal exceeds the largest double. 1e200 squared is already infinite.
    const Matrix singular[] = {
        Matrix(1, 2, 2, 4, 5, 6), // det exactly 0
        Matrix(1e-170, 0, 0, 1e-170, 0, 0), // det underflows to 0
        Matrix(1e-155, 0, 0, 1e-155, 0, 0), // det denormal: 1/det is infinite
        Matrix(1e200, 0, 0, 1e200, 0, 0), // det overflows
        Matrix(NAN, 0, 0, 1, 0, 0),
    };
    for (const Matrix &m : singular) {
        Matrix target(9, 9, 9, 9, 9, 9);
        EXPECT_FALSE(m.invertInto(&target)) << m.m[0];
        // A failed inversion writes the identity; it does not leave the target as it was.
        EXPECT_EQ(values(target), (std::vector<double> { 1, 0, 0, 1, 0, 0 })) << m.m[0];
    }
}

TEST(MatrixTest, TranslateAndScaleApplyBeforeTheMatrix)
{
    // The translation goes through the scale: 2 * 1 + 1 = 3 and 3 * 1 + 1 = 4. Scaling afterwards
    // leaves it alone. The point (1, 2) then maps to 4 * 1 + 3 = 7 and 1.5 * 2 + 4 = 7.
    Matrix m(2, 0, 0, 3, 1, 1);
    m.translateBy(1, 1);
    EXPECT_EQ(values(m), (std::vector<double> { 2, 0, 0, 3, 3, 4 }));
    m.scaleBy(2, 0.5);
    EXPECT_EQ(values(m), (std::vector<double> { 4, 0, 0, 1.5, 3, 4 }));
    double x, y;
    m.transformPoint(1, 2, &x, &y);
    EXPECT_EQ(x, 7);
    EXPECT_EQ(y, 7);
}

// Flattens a subpath to x0, y0, x1, y1 and so on, control points included, so one comparison
// checks both count and order.
std::vector<double> points(const GfxSubpath *sub)
{
    std::vector<double> xy;
    for (int i = 0; i < sub->getNumPoints(); ++i) {
        xy.push_back(sub->getX(i));
        xy.push_back(sub->getY(i));
    }
    return xy;
}

TEST(GfxPathTest, SecondMoveToReplacesThePendingPoint)
{
    GfxPath path;
    EXPECT_FALSE(path.isCurPt());
    path.moveTo(1, 1);
    path.moveTo(2, 2);
    EXPECT_TRUE(path.isCurPt());
    // There is a current point but no subpath yet; lineTo creates it from the pending (2, 2), and
    // (1, 1) leaves nothing behind.
    EXPECT_FALSE(path.isPath());
    path.lineTo(3, 3);
    ASSERT_EQ(path.getNumSubpaths(), 1);
    EXPECT_EQ(points(path.getSubpath(0)), (std::vector<double> { 2, 2, 3, 3 }));
}

TEST(GfxPathTest, CloseAddsTheFirstPointOnlyWhenItDiffers)
{
    GfxPath lone;
    lone.moveTo(4, 5);
    lone.close();
    ASSERT_EQ(lone.getNumSubpaths(), 1);
    EXPECT_EQ(lone.getSubpath(0)->getNumPoints(), 1);
    EXPECT_TRUE(lone.getSubpath(0)->isClosed());

    GfxPath exact;
    exact.moveTo(0, 0);
    exact.lineTo(1, 0);
    exact.lineTo(0, 0);
    exact.close();
    EXPECT_EQ(exact.getSubpath(0)->getNumPoints(), 3);

    GfxPath near;
    near.moveTo(0, 0);
    near.lineTo(1, 0);
    // The smallest double above 0. The end is compared with the start without a tolerance, so even
    // this difference adds a fourth point.
    near.lineTo(0, std::nextafter(0.0, 1.0));
    near.close();
    EXPECT_EQ(near.getSubpath(0)->getNumPoints(), 4);

    // A segment after close starts a new subpath at the closed one's start.
    near.lineTo(7, 7);
    ASSERT_EQ(near.getNumSubpaths(), 2);
    EXPECT_EQ(points(near.getSubpath(1)), (std::vector<double> { 0, 0, 7, 7 }));
}

TEST(GfxPathTest, CurvesStoreControlPoints)
{
    GfxPath path;
    path.moveTo(0, 0);
    path.curveTo(1, 2, 3, 4, 5, 6);
    const GfxSubpath *sub = path.getSubpath(0);
    ASSERT_EQ(sub->getNumPoints(), 4);
    // Only the two control points carry the curve flag; start and end lie on the path. The last
    // point is the curve's end, not a control point.
    EXPECT_FALSE(sub->getCurve(0));
    EXPECT_TRUE(sub->getCurve(1));
    EXPECT_TRUE(sub->getCurve(2));
    EXPECT_FALSE(sub->getCurve(3));
    EXPECT_EQ(path.getLastX(), 5);
    EXPECT_EQ(path.getLastY(), 6);
}

TEST(GfxPathTest, ArraysGrowByDoubling)
{
    GfxPath path;
    // The array starts with 16 entries, and the 17th subpath makes it 32.
    EXPECT_EQ(path.getCapacity(), 16u);
    for (int i = 0; i < 17; ++i) {
        path.moveTo(i, 0);
        path.lineTo(i, 1);
    }
    EXPECT_EQ(path.getNumSubpaths(), 17);
    EXPECT_EQ(path.getCapacity(), 32u);

    // The start and 14 more points use 15 of 16 entries. A curve adds three at once, and the 18
    // points need the doubled array. The copy keeps the capacity of 32 instead of shrinking to 18.
    GfxSubpath sub(0, 0);
    for (int i = 1; i < 15; ++i) {
        sub.appendPoint(i, i);
    }
    EXPECT_EQ(sub.getNumPoints(), 15);
    EXPECT_EQ(sub.getCapacity(), 16u);
    sub.appendCurve(1, 1, 2, 2, 3, 3);
    EXPECT_EQ(sub.getNumPoints(), 18);
    EXPECT_EQ(sub.getCapacity(), 32u);
    GfxSubpath copy(sub);
    EXPECT_EQ(copy.getCapacity(), 32u);
    EXPECT_EQ(points(&copy), points(&sub));
}

TEST(GfxPathTest, AppendGrowsToTheExactSumAndDropsThePendingMove)
{
    GfxPath path;
    for (int i = 0; i < 14; ++i) {
        path.moveTo(i, 0);
        path.lineTo(i, 1);
    }
    GfxPath other;
    for (int i = 0; i < 5; ++i) {
        other.moveTo(0, i);
        other.lineTo(1, i);
    }
    // A pending point that must vanish: append drops it, so it neither counts as a subpath nor
    // starts the next segment. 14 + 5 = 19 entries exceed 16, and the array grows to 19, not to
    // 32.
    path.moveTo(99, 99);
    path.append(&other);
    EXPECT_EQ(path.getNumSubpaths(), 19);
    EXPECT_EQ(path.getCapacity(), 19u);
    EXPECT_FALSE(path.isJustMoved());
    EXPECT_EQ(points(path.getSubpath(18)), (std::vector<double> { 0, 4, 1, 4 }));
    // The copies are deep.
    other.offset(100, 100);
    EXPECT_EQ(path.getSubpath(18)->getX(0), 0);
}

TEST(GfxPathTest, OffsetLeavesThePendingPoint)
{
    GfxPath path;
    path.moveTo(1, 1);
    path.lineTo(2, 2);
    path.moveTo(5, 5);
    path.offset(10, 20);
    EXPECT_EQ(points(path.getSubpath(0)), (std::vector<double> { 11, 21, 12, 22 }));
    // While a moveTo is pending, the first point is the pending one, and offset does not move it.
    EXPECT_EQ(path.getFirstX(), 5);
    EXPECT_EQ(path.getFirstY(), 5);
}

TEST(GfxPathTest, PathThatCannotGrowDropsTheSegment)
{
    // Applies to every path from here on, so it is raised again at the end; left at 20, it would
    // stop other paths from growing to 32 entries.
    setGfxPathEntryLimit(20);
    ErrorCapture errors;
    GfxPath path;
    path.moveTo(0, 0);
    for (int i = 1; i < 25; ++i) {
        path.lineTo(i, i);
    }
    path.curveTo(1, 1, 2, 2, 3, 3);
    // The start and 19 lines fill the 20 entries, so the lines to 20..24 and the curve are dropped
    // and the last x stays 19.
    EXPECT_EQ(path.getSubpath(0)->getNumPoints(), 20);
    EXPECT_EQ(path.getLastX(), 19);
    EXPECT_TRUE(errors.contains(syntaxError, "Path too large: segment dropped"));

    for (int i = 0; i < 25; ++i) {
        path.moveTo(i, 0);
        path.lineTo(i, 1);
    }
    // The first subpath takes one of the 20 entries, so 19 of the 25 new ones fit.
    EXPECT_EQ(path.getNumSubpaths(), 20);
    // A dropped moveTo+lineTo leaves no half-made subpath behind.
    EXPECT_EQ(path.getSubpath(19)->getNumPoints(), 2);
    setGfxPathEntryLimit(INT_MAX);
}

} // namespace
