/*
 * Checks how the interpreter paints with tiling patterns: which cells it draws, in which order,
 * matrix and colour, and how it stops on recursive, huge or degenerate patterns. PatternPage
 * builds a page whose resource P is a pattern, and fillsOf displays it on a recording device and
 * returns its fill lines. The matrix in such a line tells which cell was drawn, as cell (xi, yi)
 * is shifted by its index times the steps. Other recorded calls, such as clips and tile offers,
 * stay in the device for further checks.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/interpreter/GfxPatternFillTestHelpers.h"
#include "tests/support/ErrorCapture.h"
#include "tests/support/PdfBuilder.h"

namespace {

// The tiling pattern's dictionary entries with the usual defaults.
std::string tiling(const std::string &box = "[0 0 10 10]", const std::string &steps = "/XStep 10 /YStep 10", const std::string &extra = "/PaintType 1")
{
    // These are bare entries without << >>, so callers can append more, such as a /Matrix.
    return "/PatternType 1 /TilingType 1 /BBox " + box + " " + steps + " " + extra;
}

// A page (object 1 its content) whose resource P is the pattern (object 2)
// with the given entries and cell content.
struct PatternPage
{
    // Built first, in the initialiser list, so that the content takes object number 1 before the
    // constructor body adds the pattern.
    TracePage page;
    explicit PatternPage(const std::string &content, const std::string &patternEntries, const std::string &cell = "0 0 5 5 re f", const std::string &resources = "<< /Pattern << /P 2 0 R >> >>")
        : page({ content }, resources)
    {
        // Becomes object 2, the number the page resources refer to. The pattern's own resources
        // name it as P as well, which lets a cell try to paint with the very pattern it belongs
        // to.
        page.builder().addStream(patternEntries + " /Resources << /Pattern << /P 2 0 R >> >>", cell);
    }
};

// The fills of the page on a device whose base matrix is the identity.
std::vector<std::string> fillsOf(TracePage &page, FillRecordingDev &dev)
{
    // Both settings must precede the display. Dropping the state updates also drops the
    // updatePatternOpacity lines.
    dev.upsideDown = false;
    dev.ignoreStateUpdates();
    displayFirstPage(page.doc(), &dev);
    return dev.linesOf("fill");
}

std::vector<std::string> ctmsOf(const std::vector<std::string> &lines)
{
    std::vector<std::string> ctms;
    for (const std::string &line : lines) {
        ctms.push_back(fieldOf(line, "ctm"));
    }
    return ctms;
}

// The twelve cells xi = -1 .. 2, yi = -1 .. 1 of 10-pt steps, row by row.
std::vector<std::string> twelveCells()
{
    // These are the cells touching a box of 0..25 by 0..15. Touching at an edge is enough: cell -1
    // spans -10..0 and meets the box at 0. The outer loop runs over yi because the order is
    // compared too: the first entry is shifted by (-10, -10), the second by (0, -10).
    std::vector<std::string> ctms;
    for (int yi = -1; yi <= 1; ++yi) {
        for (int xi = -1; xi <= 2; ++xi) {
            ctms.push_back("[1 0 0 1 " + std::to_string(10 * xi) + " " + std::to_string(10 * yi) + "]");
        }
    }
    return ctms;
}

} // namespace

// Cells cover the clip box; the sign of a step, the order of the box's
// corners and a `cm` before the fill change none of them.
TEST(GfxPatternFillTest, CellsCoverTheClipBoxInBaseSpace)
{
    struct Case
    {
        const char *name;
        std::string content;
        std::string pattern;
    };
    // The last case paints the same box, as 12.5 * 2 = 25 and 7.5 * 2 = 15. Its cells keep the
    // unscaled matrices, since pattern space hangs on the page's base matrix and not on the
    // current one.
    const Case cases[] = {
        { "plain", "/Pattern cs /P scn 0 0 25 15 re f", tiling() },
        { "negative x step", "/Pattern cs /P scn 0 0 25 15 re f", tiling("[0 0 10 10]", "/XStep -10 /YStep 10") },
        { "both steps negative", "/Pattern cs /P scn 0 0 25 15 re f", tiling("[0 0 10 10]", "/XStep -10 /YStep -10") },
        { "box corners swapped", "/Pattern cs /P scn 0 0 25 15 re f", tiling("[10 10 0 0]") },
        { "cm scales by 2", "2 0 0 2 0 0 cm /Pattern cs /P scn 0 0 12.5 7.5 re f", tiling() },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PatternPage p(c.content, c.pattern);
        FillRecordingDev dev;
        ErrorCapture errors;
        const std::vector<std::string> fills = fillsOf(p.page, dev);
        EXPECT_EQ(ctmsOf(fills), twelveCells());
        // Each cell is clipped to the pattern box, after the fill's own clip.
        EXPECT_EQ(dev.count("clip"), 13u);
        EXPECT_EQ(dev.count("updatePatternOpacity"), 0u); // dropped with the updates
        EXPECT_TRUE(errors.empty());
    }
}

// A compressed cell is decoded once for all cells, or read again for each
// when it decodes to more than a megabyte: either way every cell draws it.
TEST(GfxPatternFillTest, CompressedCellContentInEveryCell)
{
    const std::string cell = "0 0 5 5 re f 1 1 2 2 re f";
    // The second padding is 10 bytes over a megabyte of spaces. They paint nothing and only push
    // the decoded size past the limit, so both ways must give the same fills.
    for (const std::string &padding : { std::string(), std::string((1 << 20) + 10, ' ') }) {
        SCOPED_TRACE(padding.size());
        TracePage page({ "/Pattern cs /P scn 0 0 25 15 re f" }, "<< /Pattern << /P 2 0 R >> >>");
        // Added by hand because PatternPage has no way to ask for compression. It must be the
        // first stream after the page's, so that it becomes object 2.
        page.builder().addStream(tiling() + " /Resources << >>", padding + cell, PdfBuilder::Compression::Flate);
        FillRecordingDev dev;
        ErrorCapture errors;
        const std::vector<std::string> fills = fillsOf(page, dev);
        // Two rectangles a cell: each matrix is expected twice in a row, 24 lines in all.
        std::vector<std::string> expected;
        for (const std::string &ctm : twelveCells()) {
            expected.push_back(ctm);
            expected.push_back(ctm);
        }
        EXPECT_EQ(ctmsOf(fills), expected);
        EXPECT_TRUE(errors.empty());
    }
}

TEST(GfxPatternFillTest, RotatedPatternMatrix)
{
    // The matrix sends pattern point (x, y) to (-y, x), so the page box 0..25 by 0..15 is x 0..15
    // and y -25..0 in pattern space. That gives xi -1..1 and yi -3..0. The first cell (-1, -3) has
    // its origin at (-10, -30), which lands at (30, -10); the last, (1, 0), lands at (0, 10).
    PatternPage p("/Pattern cs /P scn 0 0 25 15 re f", tiling() + " /Matrix [0 1 -1 0 0 0]");
    FillRecordingDev dev;
    const std::vector<std::string> fills = fillsOf(p.page, dev);
    // Pattern space x runs up the page, y to the left: 3 columns x 4 rows.
    ASSERT_EQ(fills.size(), 12u);
    EXPECT_EQ(fieldOf(fills.front(), "ctm"), "[0 1 -1 0 30 -10]");
    EXPECT_EQ(fieldOf(fills.back(), "ctm"), "[0 1 -1 0 0 10]");
}

TEST(GfxPatternFillTest, CellColours)
{
    // Cs1 is a Pattern space over DeviceRGB, so scn can take three colour numbers before the
    // pattern's name.
    const std::string resources = "<< /Pattern << /P 2 0 R >> /ColorSpace << /Cs1 [/Pattern /DeviceRGB] >> >>";
    {
        SCOPED_TRACE("uncoloured fill takes the scn colour in the underlying space");
        // The box 1..9 stays clear of the edges of cell (0, 0), so exactly one cell is drawn. That
        // cell both fills and strokes, and both must come out in the scn colour.
        PatternPage p("/Cs1 cs 1 0 0 /P scn 1 1 8 8 re f", tiling("[0 0 10 10]", "/XStep 10 /YStep 10", "/PaintType 2"), "0 0 5 5 re f 0 0 1 1 re S", resources);
        FillRecordingDev dev;
        const std::vector<std::string> fills = fillsOf(p.page, dev);
        ASSERT_EQ(fills.size(), 1u);
        EXPECT_EQ(fieldOf(fills[0], "fill"), "DeviceRGB(1,0,0)");
        ASSERT_EQ(dev.count("stroke"), 1u);
        EXPECT_EQ(fieldOf(dev.linesOf("stroke")[0], "stroke"), "DeviceRGB(1,0,0)");
    }
    {
        SCOPED_TRACE("uncoloured stroke: the fill colour becomes the stroke colour");
        // The stroked line becomes a clip and the cells are painted through it, so the device sees
        // no stroke call. The cell itself fills, and that fill takes the colour given to SCN.
        PatternPage p("/Cs1 CS 0 1 0 /P SCN 4 w 2 5 m 8 5 l S", tiling("[0 0 10 10]", "/XStep 10 /YStep 10", "/PaintType 2"), "0 0 10 10 re f", resources);
        FillRecordingDev dev;
        const std::vector<std::string> fills = fillsOf(p.page, dev);
        EXPECT_EQ(dev.count("clipToStrokePath"), 1u);
        EXPECT_EQ(dev.count("stroke"), 0u);
        ASSERT_FALSE(fills.empty());
        EXPECT_EQ(fieldOf(fills[0], "fill"), "DeviceRGB(0,1,0)");
    }
    {
        SCOPED_TRACE("coloured cells start in DeviceGray black");
        // Neither the earlier red nor the blue given to scn may leak into the cell, which sets no
        // colour of its own.
        PatternPage p("1 0 0 rg /Cs1 cs 0 0 1 /P scn 1 1 8 8 re f", tiling(), "0 0 5 5 re f", resources);
        FillRecordingDev dev;
        const std::vector<std::string> fills = fillsOf(p.page, dev);
        ASSERT_EQ(fills.size(), 1u);
        EXPECT_EQ(fieldOf(fills[0], "fill"), "DeviceGray(0)");
    }
}

TEST(GfxPatternFillTest, StrokeTextAndImageMask)
{
    const std::string fontRes = "<< /Pattern << /P 2 0 R >> /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >>";
    ScopedGlobalParams params;
    {
        SCOPED_TRACE("stroke");
        // Half the width of 2 is added on each side: 1..9 becomes 0..10, which meets the cells -1
        // and 1 just at their edges.
        PatternPage p("/Pattern CS /P SCN 2 w 1 5 m 9 5 l S", tiling());
        FillRecordingDev dev;
        const std::vector<std::string> fills = fillsOf(p.page, dev);
        // The stroke outline's box (x 0..10, y 4..6) touches the cells of xi -1..1 and yi 0.
        EXPECT_EQ(ctmsOf(fills), (std::vector<std::string> { "[1 0 0 1 -10 0]", "[1 0 0 1 0 0]", "[1 0 0 1 10 0]" }));
        EXPECT_EQ(dev.count("clipToStrokePath"), 1u);
    }
    {
        SCOPED_TRACE("text is clipped to its glyphs before the cells");
        PatternPage p("BT /F1 12 Tf /Pattern cs /P scn 20 20 Td (AB) Tj ET", tiling(), "0 0 5 5 re f", fontRes);
        FillRecordingDev dev;
        const std::vector<std::string> fills = fillsOf(p.page, dev);
        // One call for each glyph of "AB".
        EXPECT_EQ(dev.count("drawChar"), 2u);
        EXPECT_FALSE(fills.empty());
        for (const std::string &f : fills) {
            EXPECT_EQ(fieldOf(f, "fill"), "DeviceGray(0)");
        }
    }
    {
        SCOPED_TRACE("image mask");
        // One row of 8 one-bit samples is the single byte \xff, stretched by the matrix over 20 by
        // 20 units.
        PatternPage p("/Pattern cs /P scn q 20 0 0 20 0 0 cm BI /W 8 /H 1 /IM true ID \xff EI Q", tiling());
        FillRecordingDev dev;
        const std::vector<std::string> fills = fillsOf(p.page, dev);
        const std::vector<std::string> lines = dev.getLines();
        // The start values make a missing call fail: without the set line, set stays behind every
        // fill, and without the unset line, unset stays 0 and no fill can come before it.
        size_t set = lines.size(), unset = 0, firstFill = 0, lastFill = 0;
        for (size_t i = 0; i < lines.size(); ++i) {
            if (lines[i].rfind("setSoftMaskFromImageMask", 0) == 0) {
                set = i;
            } else if (lines[i].rfind("unsetSoftMaskFromImageMask", 0) == 0) {
                unset = i;
            } else if (lines[i].rfind("fill ", 0) == 0) {
                firstFill = firstFill ? firstFill : i;
                lastFill = i;
            }
        }
        // Only the cells touching the unit square under the image matrix
        // (0..20 both ways) are drawn, not the page's.
        ASSERT_EQ(fills.size(), 16u);
        // The range 0..20 touches the cells -1..2 both ways, hence 4 x 4 = 16.
        EXPECT_EQ(fieldOf(fills.front(), "ctm"), "[1 0 0 1 -10 -10]");
        EXPECT_EQ(fieldOf(fills.back(), "ctm"), "[1 0 0 1 20 20]");
        EXPECT_LT(set, firstFill);
        EXPECT_LT(lastFill, unset);
    }
}

// A cell that paints with its own pattern paints once: the inner use is
// refused. Distinct patterns nested through each other end at the nesting
// limit instead of running on.
TEST(GfxPatternFillTest, RecursivePatterns)
{
    {
        SCOPED_TRACE("self");
        // The cell first fills a rectangle and then uses its own pattern. One fill and no message:
        // the inner use is dropped silently.
        PatternPage p("/Pattern cs /P scn 1 1 8 8 re f", tiling(), "0 0 1 1 re f /Pattern cs /P scn 1 1 8 8 re f");
        FillRecordingDev dev;
        ErrorCapture errors;
        EXPECT_EQ(fillsOf(p.page, dev).size(), 1u);
        EXPECT_TRUE(errors.empty());
    }
    {
        SCOPED_TRACE("a chain of 300 distinct patterns");
        TracePage page({ "/Pattern cs /P2 scn 1 1 8 8 re f" }, "<< /Pattern << /P2 2 0 R >> >>");
        // The page's content is object 1, so the k-th pattern gets object number k, matching its
        // name; each cell paints one rectangle and then the next pattern.
        for (int k = 2; k < 302; ++k) {
            const std::string next = std::to_string(k + 1);
            page.builder().addStream(tiling() + " /Resources << /Pattern << /P" + next + " " + next + " 0 R >> >>", "0 0 1 1 re f /Pattern cs /P" + next + " scn 1 1 8 8 re f");
        }
        FillRecordingDev dev;
        const size_t fills = fillsOf(page, dev).size();
        // One fill a level, so the count is the depth reached. The bounds place the end near 100
        // levels, well short of the 300 patterns.
        EXPECT_GE(fills, 90u);
        EXPECT_LE(fills, 101u);
    }
    {
        SCOPED_TRACE("a chain whose every level covers 9 cells of the next: the cell budget ends it");
        // The box 0..10 touches the cells -1..1 both ways. Nine cells a level multiply to 59,049
        // after five levels, so a limit on depth alone would not stop this in time.
        TracePage page({ "/Pattern cs /P2 scn 0 0 10 10 re f" }, "<< /Pattern << /P2 2 0 R >> >>");
        for (int k = 2; k < 302; ++k) {
            const std::string next = std::to_string(k + 1);
            page.builder().addStream(tiling() + " /Resources << /Pattern << /P" + next + " " + next + " 0 R >> >>", "/Pattern cs /P" + next + " scn 0 0 10 10 re f");
        }
        FillCountingDev dev;
        ErrorCapture errors;
        displayFirstPage(page.doc(), &dev);
        EXPECT_TRUE(errors.contains("Too many tiling pattern cells"));
        EXPECT_EQ(errors.count(), 1u); // once for the fill, not per refused cell
    }
    {
        SCOPED_TRACE("nested through a device that takes the tiles");
        PatternPage p("/Pattern cs /P scn 1 1 8 8 re f", tiling(), "/Pattern cs /P scn 1 1 8 8 re f");
        FillRecordingDev dev;
        // offerTiles lets the device be asked and tilingPatterns makes it accept. The use of the
        // pattern inside its own cell must not lead to a second offer.
        dev.offerTiles = true;
        dev.tilingPatterns = true;
        fillsOf(p.page, dev);
        EXPECT_EQ(dev.count("tilingPatternFill"), 1u);
    }
}

TEST(GfxPatternFillTest, DeviceOffer)
{
    PatternPage p("/Pattern cs /P scn 0 0 25 15 re f", tiling());
    {
        SCOPED_TRACE("refused: the interpreter draws the cells");
        FillRecordingDev dev;
        // With tilingPatterns left unset, the offer is recorded but turned down.
        dev.offerTiles = true;
        const std::vector<std::string> fills = fillsOf(p.page, dev);
        ASSERT_EQ(dev.count("tilingPatternFill"), 1u);
        // The offer gives the first cell of each axis and the one past the last: -1 up to 3 and -1
        // up to 2, or 4 x 3 = 12 cells, the number the interpreter then draws itself.
        EXPECT_NE(dev.linesOf("tilingPatternFill")[0].find("mat=[1 0 0 1 0 0] cells=-1,-1,3,2 step=10,10"), std::string::npos) << dev.linesOf("tilingPatternFill")[0];
        EXPECT_EQ(fills.size(), 12u);
    }
    {
        SCOPED_TRACE("taken");
        FillRecordingDev dev;
        dev.offerTiles = true;
        dev.tilingPatterns = true;
        EXPECT_TRUE(fillsOf(p.page, dev).empty());
    }
}

TEST(GfxPatternFillTest, BadCellsAreBounded)
{
    struct Case
    {
        const char *name;
        std::string pattern;
        size_t fills;
        // Null means that the case must stay free of messages.
        const char *message;
    };
    // Cells of 10^-6 points would number 25 million by 15 million in this clip. The 1e30 box keeps
    // its steps of 10, so countless cells overlap the clip, while 1e30 steps around a normal box
    // leave just cell (0, 0). A zero step paints nothing and is no error.
    const Case cases[] = {
        { "10^-6-pt cells", tiling("[0 0 0.000001 0.000001]", "/XStep 0.000001 /YStep 0.000001"), 0, "Too many tiling pattern cells" },
        { "zero x step", tiling("[0 0 10 10]", "/XStep 0 /YStep 10"), 0, nullptr },
        { "zero y step", tiling("[0 0 10 10]", "/XStep 10 /YStep 0"), 0, nullptr },
        { "1e30 box", tiling("[-1000000000000000000000000000000 -1000000000000000000000000000000 1000000000000000000000000000000 1000000000000000000000000000000]"), 0, "Too many tiling pattern cells" },
        { "1e30 steps", tiling("[0 0 10 10]", "/XStep 1000000000000000000000000000000 /YStep 1000000000000000000000000000000"), 1, nullptr },
        { "singular pattern matrix", tiling() + " /Matrix [1 1 1 1 0 0]", 0, "Singular matrix in tiling pattern fill" },
        // Cells 10^11 steps away: drawn by the interpreter, not offered.
        { "cell indices beyond 2^30", tiling() + " /Matrix [1 0 0 1 -1000000000000 0]", 12, nullptr },
        // 10^19 steps away: beyond the indices a double counts exactly.
        { "cell indices beyond 2^52", tiling() + " /Matrix [1 0 0 1 -100000000000000000000 0]", 0, nullptr },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PatternPage p("/Pattern cs /P scn 0 0 25 15 re f", c.pattern);
        FillRecordingDev dev;
        // The device is asked but refuses, so one run shows both the interpreter's fills and the
        // indices that were offered.
        dev.offerTiles = true;
        ErrorCapture errors;
        EXPECT_EQ(fillsOf(p.page, dev).size(), c.fills);
        if (c.message) {
            EXPECT_TRUE(errors.contains(c.message));
        } else {
            EXPECT_TRUE(errors.empty());
        }
        // Indices offered to a device stay within +-2^30.
        for (const std::string &line : dev.linesOf("tilingPatternFill")) {
            const std::string cells = fieldOf(line, "cells");
            size_t pos = 0;
            for (int i = 0; i < 4; ++i) {
                const long long v = std::strtoll(cells.c_str() + pos, nullptr, 10);
                EXPECT_LE(std::llabs(v), 1ll << 30) << cells;
                // Moves behind the next comma for the following number. After the fourth, find()
                // gives npos and pos wraps to 0, which is harmless because the loop ends there.
                pos = cells.find(',', pos) + 1;
            }
        }
    }
    {
        SCOPED_TRACE("singular CTM");
        // Here the page's own matrix collapses to zero, not the pattern's; the result is the same
        // message and no fill.
        PatternPage p("0 0 0 0 0 0 cm /Pattern cs /P scn 0 0 25 15 re f", tiling());
        FillRecordingDev dev;
        ErrorCapture errors;
        EXPECT_TRUE(fillsOf(p.page, dev).empty());
        EXPECT_TRUE(errors.contains(syntaxError, "Singular matrix in tiling pattern fill"));
    }
}

// The abort check is asked per cell: a fill of 20,000 cells stops at once.
TEST(GfxPatternFillTest, AbortCheckPerCell)
{
    // 200 by 100 points in steps of 1 make the 20,000 cells.
    PatternPage p("/Pattern cs /P scn 0 0 200 100 re f", tiling("[0 0 1 1]", "/XStep 1 /YStep 1"), "0 0 0.5 0.5 re f");
    FillCountingDev dev;
    AbortAfter abort;
    abort.limit = 5;
    displayFirstPage(p.page.doc(), &dev, &AbortAfter::check, &abort);
    // Upper bounds, since stopping earlier is fine as well. At most six calls means that the
    // remaining cells are not even asked about once the check has said stop.
    EXPECT_LE(dev.fills, 5);
    EXPECT_LE(abort.calls, 6);
}
