// Selection between two points: text, regions and painting.

#include <gtest/gtest.h>

#include <memory>

#include "interpreter/GfxState.h"
#include "tests/support/RecordingOutputDev.h"
#include "tests/text/TextTestHelpers.h"

namespace {

// Selects parts of a finished page between two points and checks the text, the highlight boxes and
// the drawing calls. The rectangle holds the start and end points of a drag in device coordinates,
// not an ordered box, so either point may come first. The style decides whether the selection
// stops at characters or grows to whole words or lines. Text, regions and painting are separate
// queries on the same page.
std::string selected(TextPage *page, double x1, double y1, double x2, double y2, SelectionStyle style = selectionStyleGlyph)
{
    const PDFRectangle r(x1, y1, x2, y2);
    return page->getSelectionText(&r, style).toStr();
}

TEST(TextSelectionTest, ForwardAndBackwardDragsSelectTheSame)
{
    PageFeeder f;
    f.text(100, 700, "first line here", 6);
    f.text(100, 688, "second line", 6);
    f.finish();
    // Device y: lines around 92 and 104.
    const std::string forward = selected(f.page(), 137, 90, 136, 102);
    // x = 137 is left of the middle of "l" (136 to 142), so that letter is included. On the second
    // line "second" ends exactly at 136.
    EXPECT_EQ(forward, "line here\nsecond");
    EXPECT_EQ(selected(f.page(), 136, 102, 137, 90), forward);
}

TEST(TextSelectionTest, WordAndLineStylesWiden)
{
    PageFeeder f;
    f.text(100, 700, "first line here", 6);
    f.text(100, 688, "second line", 6);
    f.finish();
    // The drag touches only "l", "i" and part of "n", yet the whole word or the whole line is
    // taken.
    EXPECT_EQ(selected(f.page(), 140, 90, 150, 90, selectionStyleWord), "line");
    EXPECT_EQ(selected(f.page(), 140, 90, 150, 90, selectionStyleLine), "first line here");
}

TEST(TextSelectionTest, TableRowCellsShareALine)
{
    PageFeeder f;
    f.text(100, 700, "TopLeft", 6);
    // The cells share a baseline but are 158 units apart, from 142 to 300, so each becomes a word
    // of its own.
    f.text(300, 700, "TopRight", 6);
    f.text(100, 640, "BottomLeft", 6);
    f.text(300, 640, "BottomRight", 6);
    f.finish();
    // Cells are separate words without a space after them.
    EXPECT_EQ(selected(f.page(), 90, 80, 400, 160), "TopLeftTopRight\nBottomLeftBottomRight");
}

TEST(TextSelectionTest, RegionsAreWidenedAndScaled)
{
    PageFeeder f;
    f.text(100, 700, "abc", 6);
    f.finish();
    // A drag without height still selects, because y = 90 lies within the line.
    const PDFRectangle r(100, 90, 118, 90);
    std::unique_ptr<std::vector<PDFRectangle *>> region(f.page()->getSelectionRegion(&r, selectionStyleGlyph, 2));
    ASSERT_EQ(region->size(), 1u);
    const PDFRectangle *box = (*region)[0];
    // Line 82.5..95.5, widened by 13/8 on each side, times 2.
    EXPECT_EQ(box->x1, 200);
    EXPECT_EQ(box->x2, 236);
    // (82.5 - 1.625) * 2 = 161.75 becomes 161, and 97.125 * 2 = 194.25 becomes 195. Rounding goes
    // outward, so the box never cuts into the line.
    EXPECT_EQ(box->y1, std::floor((82.5 - 13.0 / 8) * 2));
    EXPECT_EQ(box->y2, std::ceil((95.5 + 13.0 / 8) * 2));
    // The caller owns the rectangles as well as the vector, and the unique_ptr frees only the
    // vector.
    for (PDFRectangle *p : *region) {
        delete p;
    }
}

TEST(TextSelectionTest, RawPageSelectsNothing)
{
    PageFeeder f(true);
    f.text(100, 700, "abc", 6);
    f.finish();
    // Even a drag over the whole page gives an empty string in raw order.
    EXPECT_EQ(selected(f.page(), 0, 0, 612, 792), "");
}

TEST(TextSelectionTest, InvisibleTextGetsATranslucentBoxAndNoGlyphs)
{
    // Render mode 0 fills glyphs and mode 3 draws them invisibly, as is common for recognised text
    // over a scanned image.
    for (int render : { 0, 3 }) {
        PageFeeder f;
        // Set before the text is fed, because each glyph takes its visibility from the state at
        // that moment.
        f.state().setRender(render);
        f.text(100, 700, "ocr", 6);
        f.finish();
        RecordingOutputDev out;
        const PDFRectangle r(90, 80, 130, 100);
        GfxColor glyph {}, box {};
        box.c[0] = 65536;
        f.page()->drawSelection(&out, 1, 0, &r, selectionStyleGlyph, &glyph, &box);
        const std::vector<std::string> fills = out.linesOf("fill");
        ASSERT_EQ(fills.size(), 1u) << render;
        // Compares two bools, so the alpha of 0.4 must be present in mode 3 and absent in mode 0.
        EXPECT_EQ(fills[0].find("a=0.4") != std::string::npos, render == 3) << fills[0];
        // Visible text is redrawn inside a clip to the highlight.
        EXPECT_EQ(out.count("clip"), render == 3 ? 0u : 1u);
        EXPECT_EQ(out.count("drawChar"), 0u);
    }
}

} // namespace
