/*
 * Runs small one-page content streams through the bounding-box device and compares the resulting
 * corners with values worked out by hand. Device y counts down from the page top, so on these
 * pages, 100 high, user y becomes 100 - y. The constructor flags switch text, vector graphics,
 * raster images and line width on or off, and several tests replay one page under different flags
 * to separate their effects.
 */
#include <gtest/gtest.h>

#include "document/PDFDoc.h"
#include "interpreter/BBoxOutputDev.h"
#include "interpreter/GfxState.h"
#include "tests/support/RecordingOutputDev.h"

namespace {

struct Box
{
    double x1, y1, x2, y2;
};

void expectBox(const BBoxOutputDev &dev, Box b)
{
    EXPECT_TRUE(dev.getHasGraphics());
    EXPECT_NEAR(dev.getX1(), b.x1, 1e-9);
    EXPECT_NEAR(dev.getY1(), b.y1, 1e-9);
    EXPECT_NEAR(dev.getX2(), b.x2, 1e-9);
    EXPECT_NEAR(dev.getY2(), b.y2, 1e-9);
}

TEST(BBoxOutputDevTest, EmptyPageHasNoGraphics)
{
    TracePage page({ "q Q" });
    BBoxOutputDev dev;
    recordPage(page.doc(), 1, &dev);
    EXPECT_FALSE(dev.getHasGraphics());
    // The corners read 0 when nothing was drawn, so only the flag tells an empty page from a box
    // at the origin.
    EXPECT_EQ(dev.getX1(), 0);
    EXPECT_EQ(dev.getY2(), 0);
}

TEST(BBoxOutputDevTest, PathsGrowByHalfTheLineWidthAndYPointsDown)
{
    // Page 200 x 100; a rectangle near the bottom has large y.
    TracePage page({ "4 w 10 10 30 20 re f" });
    BBoxOutputDev dev;
    recordPage(page.doc(), 1, &dev);
    // The rectangle covers x 10 to 40 and user y 10 to 30, which is 70 to 90 from the top. Half of
    // line width 4 adds 2 on each side: 8, 68, 42, 92.
    expectBox(dev, { 8, 68, 42, 92 });

    // With the last flag false the line width is ignored and the bare path remains.
    BBoxOutputDev thin(true, true, true, false);
    recordPage(page.doc(), 1, &thin);
    expectBox(thin, { 10, 70, 40, 90 });

    BBoxOutputDev noVector(true, false, true);
    recordPage(page.doc(), 1, &noVector);
    EXPECT_FALSE(noVector.getHasGraphics());
}

TEST(BBoxOutputDevTest, ClampedToTheClip)
{
    TracePage page({ "0 0 50 50 re W n -100 -100 400 400 re f" });
    BBoxOutputDev dev(true, true, true, false);
    recordPage(page.doc(), 1, &dev);
    // The fill reaches far outside the page, but the clip keeps x 0 to 50 and user y 0 to 50,
    // which is 50 to 100 from the top.
    expectBox(dev, { 0, 50, 50, 100 });
}

TEST(BBoxOutputDevTest, ImagesAddTheirRectangleAndInlineDataIsConsumed)
{
    // Two by two grey pixels of 8 bits take exactly four data bytes. The stroke after the image
    // shows that parsing resumes at the right place.
    TracePage page({ "q 20 0 0 10 30 40 cm BI /W 2 /H 2 /BPC 8 /CS /G ID \x01\x02\x03\x04 EI Q 1 w 100 0 10 10 re S" });
    BBoxOutputDev dev(false, false, true);
    recordPage(page.doc(), 1, &dev);
    expectBox(dev, { 30, 50, 50, 60 });

    BBoxOutputDev both(false, true, true, false);
    recordPage(page.doc(), 1, &both);
    // The image gives 30, 50, 50, 60 and the stroked square 100, 90, 110, 100; the box is their
    // union.
    expectBox(both, { 30, 50, 110, 100 });

    BBoxOutputDev noRaster(false, false, false);
    recordPage(page.doc(), 1, &noRaster);
    EXPECT_FALSE(noRaster.getHasGraphics());
}

TEST(BBoxOutputDevTest, GlyphsSpanDescentToAscentAndSpacesAddNothing)
{
    TracePage page({ "BT /F1 10 Tf 20 50 Td ( ) Tj ET" }, "<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Courier >> >> >>");
    BBoxOutputDev spaces;
    recordPage(page.doc(), 1, &spaces);
    EXPECT_FALSE(spaces.getHasGraphics());

    TracePage text({ "BT /F1 10 Tf 20 50 Td (A) Tj ET" }, "<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Courier >> >> >>");
    BBoxOutputDev dev;
    recordPage(text.doc(), 1, &dev);
    ASSERT_TRUE(dev.getHasGraphics());
    // Courier advances 600/1000; the height comes from the font's descent
    // and ascent at size 10 (y down from the page top at 100).
    EXPECT_NEAR(dev.getX1(), 20, 1e-6);
    EXPECT_NEAR(dev.getX2(), 26, 1e-6);
    // The baseline lies at 100 - 50 = 50, so a box from descent to ascent must have an edge on
    // either side of it.
    EXPECT_LT(dev.getY1(), 50);
    EXPECT_GT(dev.getY2(), 50);
}

TEST(BBoxOutputDevTest, PagesAccumulate)
{
    TracePage a({ "10 10 10 10 re f" });
    TracePage b({ "100 80 10 10 re f" });
    BBoxOutputDev dev(true, true, true, false);
    recordPage(a.doc(), 1, &dev);
    recordPage(b.doc(), 1, &dev);
    // The first page gives 10, 80, 20, 90 and the second 100, 10, 110, 20. Their union shows that
    // starting a new page does not reset the box.
    expectBox(dev, { 10, 10, 110, 90 });
}

TEST(BBoxOutputDevTest, UpdatePointExtendsTheCallersRectangle)
{
    BBoxOutputDev dev;
    const PDFRectangle box(0, 0, 200, 100);
    GfxState state(72, 72, &box, 0, false);
    PDFRectangle mine;
    dev.updatePoint(&mine, 10, 20, &state);
    dev.updatePoint(&mine, 30, 5, &state);
    // User y 20 and 5 become 80 and 95, so the lower point supplies the larger y.
    EXPECT_EQ(mine, PDFRectangle(10, 80, 30, 95));
    // The device's own box is untouched, its flag is shared.
    EXPECT_TRUE(dev.getHasGraphics());
    EXPECT_EQ(dev.getX2(), 0);
}

} // namespace
