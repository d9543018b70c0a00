/*
 * Checks the content-stream text that annotation drawing code produces, by comparing operator
 * strings, and the font and text layout beneath it. The builder tests start from an empty buffer
 * for each expectation, so one drawing call is looked at alone. The layout tests share a fixture
 * that makes a font from a small in-memory document; the line widths they expect follow from
 * Helvetica glyph widths per unit of font size.
 */
#include <gtest/gtest.h>

#include "annotations/Annot.h"
#include "annotations/AnnotAppearanceBuilder.h"
#include "annotations/AnnotBorder.h"
#include "annotations/AnnotColor.h"
#include "annotations/HorizontalTextLayouter.h"
#include "fonts/GfxFont.h"
#include "interpreter/Matrix.h"
#include "syntax/Dict.h"
#include "tests/annotations/AnnotTestHelpers.h"
#include "tests/support/ErrorCapture.h"

namespace {

std::string built(const std::function<void(AnnotAppearanceBuilder &)> &draw)
{
    AnnotAppearanceBuilder builder;
    draw(builder);
    return builder.buffer()->toStr();
}

TEST(AnnotAppearanceBuilderTest, ColourAndBorderOperators)
{
    // The temporary colour lives until the end of the full expression, so the raw pointer is valid
    // during the call. The flag picks the stroking operator (false, G) or the filling one (true,
    // rg).
    EXPECT_EQ(built([](auto &b) { b.appendColorOperator(std::make_unique<AnnotColor>(0.5).get(), false); }), "0.50000 G\n");
    EXPECT_EQ(built([](auto &b) { b.appendColorOperator(std::make_unique<AnnotColor>(1, 0, 0).get(), true); }), "1.00000 0.00000 0.00000 rg\n");
    EXPECT_EQ(built([](auto &b) { b.appendColorOperator(std::make_unique<AnnotColor>().get(), true); }), "");
    // Two components match none of the gray, RGB or CMYK operators, so nothing is written.
    Object two = parseObject("[0.1 0.2]");
    AnnotColor twoComponents(two.getArray());
    EXPECT_EQ(built([&](auto &b) { b.appendColorOperator(&twoComponents, true); }), "");

    AnnotBorderArray solid;
    EXPECT_EQ(built([&](auto &b) { b.applyBorderStyle(&solid); }), "[] 0 d\n1.00 w\n");
    Object dashed = parseObject("<< /S /D /D [3 2] >>");
    AnnotBorderBS dash(dashed.getDict());
    EXPECT_EQ(built([&](auto &b) { b.applyBorderStyle(&dash); }), "[ 3.00 2.00 ] 0 d\n1.00 w\n");

    // A space cannot stand in a PDF name: it becomes #20, and the 1 after it makes F#201.
    EXPECT_EQ(built([](auto &b) { b.appendFontOperator(Object(objName, "F 1"), 12); }), "/F#201 12.00 Tf\n");
    EXPECT_EQ(built([](auto &b) { b.appendFontOperator(Object(objName, ""), 12); }), "");
}

TEST(AnnotAppearanceBuilderTest, CirclesAndLineEndings)
{
    // Only the last operator is compared: b closes, fills and strokes, while with both flags off
    // the path ends on its last curve, unpainted.
    const std::string both = built([](auto &b) { b.appendCircle(0, 0, 5, 5, true, true); });
    EXPECT_EQ(both.substr(both.size() - 2), "b\n");
    const std::string neither = built([](auto &b) { b.appendCircle(0, 0, 5, 5, false, false); });
    EXPECT_EQ(neither.substr(neither.size() - 2), "c\n");

    const Matrix identity;
    // Size 6 at x = 10 gives a box from 10 to 4. With size -6 it lies on the other side, 10 to 16,
    // and the fill flag turns s into b.
    EXPECT_EQ(built([&](auto &b) { b.appendLineEnding(annotLineEndingSquare, 10, 0, 6, false, identity); }), "10.00 3.00 m\n4.00 3.00 l\n4.00 -3.00 l\n10.00 -3.00 l\ns\n");
    EXPECT_EQ(built([&](auto &b) { b.appendLineEnding(annotLineEndingSquare, 10, 0, -6, true, identity); }), "10.00 -3.00 m\n16.00 -3.00 l\n16.00 3.00 l\n10.00 3.00 l\nb\n");
    EXPECT_EQ(built([&](auto &b) { b.appendLineEnding(annotLineEndingSlash, 0, 0, 8, false, identity); }), "-2.00 -4.00 m\n2.00 4.00 l\nS\n");
    EXPECT_EQ(built([&](auto &b) { b.appendLineEnding(annotLineEndingButt, 0, 0, 4, false, identity); }), "0.00 2.00 m\n0.00 -2.00 l S\n");
    EXPECT_EQ(built([&](auto &b) { b.appendLineEnding(annotLineEndingNone, 0, 0, 4, false, identity); }), "");
    EXPECT_EQ(built([&](auto &b) { b.appendLineEnding(12, 0, 0, 4, false, identity); }), "");

    GooString square("Square"), lower("square");
    EXPECT_EQ(lineEndingStyleFromName(&square), annotLineEndingSquare);
    EXPECT_EQ(lineEndingStyleFromName(&lower), annotLineEndingNone);
    EXPECT_EQ(lineEndingStyleFromName(nullptr), annotLineEndingNone);
}

TEST(AnnotAppearanceBuilderTest, EscapedStringAndExtent)
{
    const std::string bytes = std::string("a(b\\\n") + '\xe9';
    EXPECT_EQ(built([&](auto &b) { b.appendEscapedString(bytes.data(), static_cast<int>(bytes.size())); }), std::string("(a\\(b\\\\\\012") + '\xe9' + ")");

    // extendTo() takes coordinates relative to the rectangle's lower left corner. The border
    // widens the box by 1: -2 - 1 = -3 and 40 + 1 = 41, and on the page 10 - 3 = 7.
    AnnotAppearanceExtent extent(PDFRectangle(10, 20, 30, 50));
    extent.extendTo(-2, 40);
    extent.setBorderWidth(1);
    const PDFRectangle bbox = extent.bboxRect();
    EXPECT_EQ(bbox.x1, -3);
    EXPECT_EQ(bbox.y2, 41);
    EXPECT_EQ(extent.pageRect().x1, 7);
}

TEST(AnnotDrawingFontTest, FontDictionaryAndResources)
{
    auto doc = openPdfBytes(annotatedPdf({}, ""));
    Object resources = parseObject("<< /Font 3 >>");
    auto symbol = makeAnnotDrawingFont(doc->getXRef(), resources.getDict(), "AnnotDrawFont", "Symbol");
    ASSERT_NE(symbol, nullptr);
    // The unusable /Font 3 stays and a second entry is added, so the new one is read by position,
    // not by key.
    EXPECT_EQ(resources.dictGetLength(), 2);
    Object fonts = resources.getDict()->getVal(1);
    ASSERT_TRUE(fonts.isDict());
    EXPECT_TRUE(fonts.dictLookup("AnnotDrawFont").dictLookup("Encoding").isNull());

    Object plain = parseObject("<< /Font << /AnnotDrawFont 1 >> >>");
    auto helvetica = makeAnnotDrawingFont(doc->getXRef(), plain.getDict());
    EXPECT_TRUE(plain.dictLookup("Font").dictLookup("AnnotDrawFont").dictLookup("Encoding").isName("WinAnsiEncoding"));
    EXPECT_TRUE(helvetica->isOk());
}

struct AnnotTextLayoutTest : ::testing::Test
{
    void SetUp() override
    {
        doc = openPdfBytes(annotatedPdf({}, ""));
        resources = parseObject("<< >>");
        font = makeAnnotDrawingFont(doc->getXRef(), resources.getDict());
        // A fatal failure in SetUp keeps the test body from running, so the tests can dereference
        // font.
        ASSERT_TRUE(font && font->isOk());
    }
    // One line: codes, next position, width.
    std::tuple<std::string, int, double> line(const std::string &text, int pos, double limit)
    {
        // pos is a copy that layoutText() moves on to the start of the next line. A limit of 0
        // means no limit; limit and width are in units of the font size.
        GooString in(text);
        GooString out;
        double width = 0;
        Annot::layoutText(&in, &out, &pos, *font, &width, limit, nullptr, false);
        return { out.toStr(), pos, width };
    }

    // Members are destroyed in reverse order, so the font goes before the document whose XRef it
    // was made with.
    std::unique_ptr<PDFDoc> doc;
    Object resources;
    std::unique_ptr<GfxFont> font;
};

TEST_F(AnnotTextLayoutTest, LinesBreakAtSpacesAndNewlines)
{
    // The two words take 1.668 + 0.278 + 1.556 = 3.502. The next space and t would make 4.058,
    // past 4, so the line ends at the space, which is consumed (position 8) but not counted in the
    // width.
    auto [out, pos, width] = line("one two three", 0, 4);
    EXPECT_EQ(out, "one two");
    EXPECT_EQ(pos, 8);
    EXPECT_NEAR(width, 3.502, 1e-9);

    EXPECT_EQ(std::get<0>(line("ab\ncd", 0, 0)), "ab");
    EXPECT_EQ(std::get<1>(line("ab\ncd", 0, 0)), 3);
    EXPECT_EQ(std::get<1>(line("ab\r\ncd", 0, 0)), 4);
    EXPECT_EQ(std::get<0>(line("\n\nx", 1, 0)), "");
    // A single character wider than the limit stays on its line.
    auto [wide, widePos, wideWidth] = line("W", 0, 0.1);
    EXPECT_EQ(wide, "W");
    EXPECT_EQ(widePos, 1);

    // The mark alone: an empty line that consumes the mark.
    EXPECT_EQ(std::get<1>(line("\xfe\xff", 0, 0)), 2);
    EXPECT_EQ(std::get<0>(line(std::string("\xfe\xff\0A\0B", 6), 0, 0)), "AB");
}

TEST_F(AnnotTextLayoutTest, OddLengthUnicodeIsLaidOutToTheLastWholeUnitWithOneMessage)
{
    // Nine bytes: the mark, three whole units and a lone zero byte.
    const std::string odd = std::string("\xfe\xff\0a\0 \0b\0", 9);
    ErrorCapture errors;
    GooString text(odd);
    EXPECT_EQ(Annot::calculateFontSize(nullptr, font.get(), &text, 100, 30, false), 20);
    // Width 3 at size 10 is 0.3 per unit of size, narrower than a (0.556), so each letter gets its
    // own line.
    AnnotTextBlock block = AnnotAppearanceBuilder::appendTextBlock(&text, nullptr, *font, 3, 10, 0, "", VariableTextQuadding::leftJustified);
    EXPECT_EQ(block.nLines, 2);
    EXPECT_NE(block.text.find("(a) Tj"), std::string::npos);
    EXPECT_NE(block.text.find("(b) Tj"), std::string::npos);
    EXPECT_EQ(errors.count(), 2u); // one per call
}

TEST_F(AnnotTextLayoutTest, FontSizeSearch)
{
    GooString threeLines("a\nb\nc");
    EXPECT_EQ(Annot::calculateFontSize(nullptr, font.get(), &threeLines, 100, 80, false), 20);
    // 57 high: three lines of s plus 0.33 s fit from s = 17 down.
    EXPECT_EQ(Annot::calculateFontSize(nullptr, font.get(), &threeLines, 100, 60, false), 17);
    GooString empty("");
    // Without a line only 0.33 * 20 = 6.6 is needed, just within 9.61 - 3 = 6.61.
    EXPECT_EQ(Annot::calculateFontSize(nullptr, font.get(), &empty, 100, 9.61, false), 20);
    // The search goes no lower than 1, even when the text still does not fit.
    EXPECT_EQ(Annot::calculateFontSize(nullptr, font.get(), &threeLines, 100, 1, false), 1);
}

TEST_F(AnnotTextLayoutTest, TextBlocksAreQuaddedAndEscaped)
{
    GooString text("xxxxx");
    // Width of five x at 10 pt: 5 * 0.5 * 10 = 25.
    AnnotTextBlock right = AnnotAppearanceBuilder::appendTextBlock(&text, nullptr, *font, 100, 10, 2, "", VariableTextQuadding::rightJustified);
    EXPECT_EQ(right.nLines, 1);
    EXPECT_EQ(right.text, "73.00 -10.00 Td\n(xxxxx) Tj\n");
    AnnotTextBlock centred = AnnotAppearanceBuilder::appendTextBlock(&text, nullptr, *font, 100, 10, 2, "F0", VariableTextQuadding::centered);
    EXPECT_EQ(centred.text, "/F0 10.00 Tf\n37.50 -10.00 Td\n(xxxxx) Tj\n");

    // Unescaped, the first parenthesis would end the string and the rest would run as drawing
    // operators.
    GooString hostile(") Tj 1 0 0 rg 0 0 612 792 re f (");
    AnnotTextBlock escaped = AnnotAppearanceBuilder::appendTextBlock(&hostile, nullptr, *font, 1000, 10, 0, "", VariableTextQuadding::leftJustified);
    EXPECT_EQ(escaped.text, "0.00 -10.00 Td\n(\\) Tj 1 0 0 rg 0 0 612 792 re f \\() Tj\n");

    GooString empty;
    AnnotTextBlock none = AnnotAppearanceBuilder::appendTextBlock(&empty, nullptr, *font, 100, 10, 0, "", VariableTextQuadding::leftJustified);
    EXPECT_EQ(none.nLines, 0);
}

TEST_F(AnnotTextLayoutTest, CharactersTheFontCannotShowEndTheRunAndAreSkippedWithoutAForm)
{
    // U+4E2D has no code in WinAnsi Helvetica.
    GooString text(std::string("\xfe\xff\0a\x4e\x2d\0b", 8));
    ErrorCapture errors;
    HorizontalTextLayouter layouter(&text, nullptr, font.get(), std::nullopt, false);
    ASSERT_EQ(layouter.getRuns().size(), 2u);
    EXPECT_EQ(layouter.getRuns()[0].text.toStr(), "a");
    EXPECT_EQ(layouter.getRuns()[1].text.toStr(), "b");
    // All eight bytes are consumed, including the mark and the skipped character.
    EXPECT_EQ(layouter.getConsumed(), 8);
    EXPECT_TRUE(errors.contains("HorizontalTextLayouter, found character that the font can't represent"));
}

} // namespace
