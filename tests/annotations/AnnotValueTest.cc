/*
 * Checks the small value types annotations are made of, feeding each one short PDF syntax or plain
 * values and reading the result back. No document is opened: parsed turns text into an Object, and
 * the value type is built from the array or dictionary inside it. The tests keep that Object in a
 * local variable while its inner pointer is in use. Many cases are malformed input, where they pin
 * which default results and whether an error is reported.
 */
#include <gtest/gtest.h>

#include "annotations/AnnotAppearanceCharacs.h"
#include "annotations/AnnotBorder.h"
#include "annotations/AnnotPath.h"
#include "annotations/DefaultAppearance.h"
#include "syntax/Array.h"
#include "syntax/Dict.h"
#include "tests/support/ErrorCapture.h"
#include "tests/annotations/AnnotTestHelpers.h"
#include "tests/support/VtableSlot.h"

namespace {

TEST(AnnotBorderLayoutTest, VirtualSlotsAndKindsArePinned)
{
    const std::vector<std::ptrdiff_t> slots = { slotOf(&AnnotBorder::assignWidth), slotOf(&AnnotBorder::borderKind), slotOf(&AnnotBorder::lineWidth), slotOf(&AnnotBorder::dashPattern),
                                                slotOf(&AnnotBorder::lineStyle),   slotOf(&AnnotBorder::writeToObject), slotOf(&AnnotBorder::copy) };
    for (size_t i = 0; i < slots.size(); ++i) {
        // Entry 0 is expected at slot 2, so lineWidth, entry 2, sits at slot 4. In the Itanium C++
        // ABI a virtual destructor takes two slots. Inserting or reordering virtual functions
        // shifts these numbers.
        EXPECT_EQ(slots[i], static_cast<std::ptrdiff_t>(i) + 2) << "AnnotBorder slot " << i;
    }
    std::unique_ptr<AnnotBorder> border = std::make_unique<AnnotBorderBS>();
    EXPECT_NE(dynamic_cast<AnnotBorderBS *>(border.get()), nullptr);
    EXPECT_EQ(dynamic_cast<AnnotBorderArray *>(border.get()), nullptr);
    EXPECT_NE(dynamic_cast<AnnotBorderBS *>(border->copy().get()), nullptr);
    EXPECT_EQ(AnnotBorderArray().borderKind(), AnnotBorder::typeArray);
}

Object parsed(const std::string &text)
{
    return parseObject(text);
}

TEST(AnnotQuadrilateralsTest, ReadsWholeSetsOnly)
{
    PDFRectangle rect(0, 0, 10, 10);
    {
        // Twelve numbers are not a multiple of eight, so even the first whole set is given up, and
        // silently.
        Object array = parsed("[1 2 3 4 5 6 7 8 9 10 11 12]");
        ErrorCapture errors;
        AnnotQuadrilaterals quads(array.getArray(), &rect);
        EXPECT_EQ(quads.getQuadrilateralsLength(), 0);
        EXPECT_TRUE(errors.empty());
    }
    {
        // The count of sixteen is right but one entry is a name: both sets are dropped, this time
        // with an error.
        Object array = parsed("[1 2 3 4 5 6 7 8 9 10 11 /x 13 14 15 16]");
        ErrorCapture errors;
        AnnotQuadrilaterals quads(array.getArray(), &rect);
        EXPECT_EQ(quads.getQuadrilateralsLength(), 0);
        EXPECT_TRUE(errors.contains(syntaxError, "Invalid QuadPoint in annot"));
    }
    Object array = parsed("[1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16]");
    AnnotQuadrilaterals quads(array.getArray(), &rect);
    ASSERT_EQ(quads.getQuadrilateralsLength(), 2);
    EXPECT_EQ(quads.getX1(1), 9);
    EXPECT_EQ(quads.getY4(1), 16);
    // An index past the end or below zero reads as 0 instead of failing.
    EXPECT_EQ(quads.getX1(2), 0);
    EXPECT_EQ(quads.getX3(-1), 0);
}

TEST(AnnotPathTest, OddLengthIsReportedAndNonNumbersAbandonSilently)
{
    {
        Object array = parsed("[1 2 3]");
        ErrorCapture errors;
        AnnotPath path(array.getArray());
        EXPECT_EQ(path.getCoordsLength(), 0);
        EXPECT_TRUE(errors.contains(syntaxError, "Bad Annot Path"));
    }
    {
        // The even count passes the length check; the name then empties the path without a report.
        Object array = parsed("[1 2 /x 4]");
        ErrorCapture errors;
        AnnotPath path(array.getArray());
        EXPECT_EQ(path.getCoordsLength(), 0);
        EXPECT_TRUE(errors.empty());
    }
    Object array = parsed("[1 2 3.5 4]");
    AnnotPath path(array.getArray());
    ASSERT_EQ(path.getCoordsLength(), 2);
    EXPECT_EQ(path.getX(1), 3.5);
    EXPECT_EQ(path.getY(5), 0);
    EXPECT_EQ(path.getX(-1), 0);
}

TEST(AnnotBorderTest, BorderArrayCases)
{
    // A bad radius, a negative dash or fewer than three entries gives width 0, while a width that
    // is not a number leaves the default of 1 and the dash is still read. An empty dash array
    // counts as dashed. Of twelve dashes the first ten are kept and the last two become 0, with
    // the length staying 12.
    const struct
    {
        const char *array;
        double width;
        std::vector<double> dash;
        AnnotBorder::AnnotBorderLineStyle style;
    } rows[] = {
        { "[0 0 2]", 2, {}, AnnotBorder::borderSolid },
        { "[0 /x 2]", 0, {}, AnnotBorder::borderSolid },
        { "[0 0 2 [3 -1]]", 0, {}, AnnotBorder::borderSolid },
        { "[0 0 /x [3]]", 1, { 3 }, AnnotBorder::borderDashed },
        { "[1 2]", 0, {}, AnnotBorder::borderSolid },
        { "[0 0 1 []]", 1, {}, AnnotBorder::borderDashed },
        { "[0 0 1 [2 2 2 2 2 2 2 2 2 2 2 2]]", 1, { 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 0, 0 }, AnnotBorder::borderDashed },
    };
    for (const auto &row : rows) {
        Object array = parsed(row.array);
        AnnotBorderArray border(array.getArray());
        EXPECT_EQ(border.lineWidth(), row.width) << row.array;
        EXPECT_EQ(border.dashPattern(), row.dash) << row.array;
        EXPECT_EQ(border.lineStyle(), row.style) << row.array;
    }
}

TEST(AnnotBorderTest, BorderStyleDictionaryCases)
{
    {
        // Dashed without a D array falls back to one dash of 3.
        Object dict = parsed("<< /S /D >>");
        AnnotBorderBS border(dict.getDict());
        EXPECT_EQ(border.lineStyle(), AnnotBorder::borderDashed);
        EXPECT_EQ(border.dashPattern(), std::vector<double>({ 3 }));
        EXPECT_EQ(border.lineWidth(), 1);
    }
    {
        // A width of 0 is a real value and is kept; an unknown style name becomes solid.
        Object dict = parsed("<< /W 0 /S /Z >>");
        AnnotBorderBS border(dict.getDict());
        EXPECT_EQ(border.lineStyle(), AnnotBorder::borderSolid);
        EXPECT_EQ(border.lineWidth(), 0);
    }
    {
        Object dict = parsed("<< /W /wide /S 7 >>");
        AnnotBorderBS border(dict.getDict());
        EXPECT_EQ(border.lineStyle(), AnnotBorder::borderSolid);
        EXPECT_EQ(border.lineWidth(), 1);
    }
}

TEST(AnnotColorTest, ComponentsAreClampedToZeroAndCountedToFour)
{
    // Out-of-range values become 0 on both sides: 2 is not cut to 1.
    Object array = parsed("[2 0.5 -1]");
    AnnotColor color(array.getArray());
    ASSERT_EQ(color.getLength(), 3);
    EXPECT_EQ(color.getValues()[0], 0);
    EXPECT_EQ(color.getValues()[1], 0.5);
    EXPECT_EQ(color.getValues()[2], 0);
    Object five = parsed("[0.1 0.2 0.3 0.4 0.5]");
    EXPECT_EQ(AnnotColor(five.getArray()).getLength(), 4);
    // With an argument of 1, gray goes to 0.4 / 2 + 0.5 = 0.7 and CMYK to 0.4 / 2 = 0.2. Both get
    // lighter, since CMYK counts ink.
    AnnotColor gray(0.4);
    gray.adjustColor(1);
    EXPECT_DOUBLE_EQ(gray.getValues()[0], 0.7);
    AnnotColor cmyk(0.4, 0.4, 0.4, 0.4);
    cmyk.adjustColor(1);
    EXPECT_DOUBLE_EQ(cmyk.getValues()[0], 0.2);
}

TEST(DefaultAppearanceTest, LastColourOperatorWinsAndNamesAreWrittenAsNames)
{
    // The red set first is overridden by the gray after it, so the colour has one component.
    GooString da("1 0 0 rg /Helv 0 Tf 0 g");
    DefaultAppearance parsedDa(&da);
    ASSERT_TRUE(parsedDa.getFontName().isName());
    EXPECT_STREQ(parsedDa.getFontName().getName(), "Helv");
    EXPECT_EQ(parsedDa.getFontPtSize(), 0);
    ASSERT_NE(parsedDa.getFontColor(), nullptr);
    EXPECT_EQ(parsedDa.getFontColor()->getLength(), 1);

    // Tf lacks an operand here, giving size 0 and no name, whereas the null string below gives
    // size -1.
    GooString noName("/Helv Tf");
    DefaultAppearance second(&noName);
    EXPECT_EQ(second.getFontPtSize(), 0);
    EXPECT_FALSE(second.getFontName().isName());

    DefaultAppearance none(nullptr);
    EXPECT_EQ(none.getFontPtSize(), -1);
    EXPECT_EQ(none.getFontColor(), nullptr);

    DefaultAppearance built(Object(objName, "Helv"), 12, std::make_unique<AnnotColor>(0.0));
    EXPECT_EQ(built.toAppearanceString()->toStr(), "0.00000 g\n/Helv 12.00 Tf\n");
    // A name with a space or a delimiter cannot break the content.
    DefaultAppearance spaced(Object(objName, "Times Roman/x"), 9, nullptr);
    EXPECT_EQ(spaced.toAppearanceString()->toStr(), "/Times#20Roman#2fx 9.00 Tf\n");
}

TEST(RectDifferencesTest, InnerRectangleOrNull)
{
    PDFRectangle rect(0, 0, 100, 100);
    // The differences are left, bottom, right and top: the far sides become 100 - 3 = 97 and 100 -
    // 4 = 96.
    Object rd = parsed("[1 2 3 4]");
    auto inner = readRectDifferences(rd.getArray(), &rect);
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(inner->x1, 1);
    EXPECT_EQ(inner->y1, 2);
    EXPECT_EQ(inner->x2, 97);
    EXPECT_EQ(inner->y2, 96);
    // A negative difference, sides that cross (60 + 60 exceeds 100) and a short array all give
    // null.
    for (const char *bad : { "[-1 0 0 0]", "[60 0 60 0]", "[1 2 3]" }) {
        Object array = parsed(bad);
        EXPECT_EQ(readRectDifferences(array.getArray(), &rect), nullptr) << bad;
    }
}

TEST(AnnotAppearanceCharacsTest, ReadsMkAndIconFit)
{
    // The empty BC means no colour and reads as null. In the icon fit's A, 2 is out of range and
    // becomes 0.5, while 0.25 is kept.
    Object mk = parsed("<< /R 90 /BC [] /BG [1 0 0] /CA (On) /IF << /SW /B /S /A /A [2 0.25] /FB true >> /TP 3 >>");
    AnnotAppearanceCharacs characs(mk.getDict());
    EXPECT_EQ(characs.getRotation(), 90);
    EXPECT_EQ(characs.getBorderColor(), nullptr);
    ASSERT_NE(characs.getBackColor(), nullptr);
    EXPECT_EQ(characs.getBackColor()->getLength(), 3);
    EXPECT_EQ(characs.getNormalCaption()->toStr(), "On");
    ASSERT_NE(characs.getIconFit(), nullptr);
    EXPECT_EQ(characs.getIconFit()->getScaleWhen(), AnnotIconFitting::scaleBigger);
    EXPECT_EQ(characs.getIconFit()->getScale(), AnnotIconFitting::scaleAnamorphic);
    EXPECT_EQ(characs.getIconFit()->getLeft(), 0.5);
    EXPECT_EQ(characs.getIconFit()->getBottom(), 0.25);
    EXPECT_TRUE(characs.getIconFit()->getFullyBounds());
    EXPECT_EQ(characs.getPosition(), 3);
    auto copy = characs.copy();
    EXPECT_EQ(copy->getNormalCaption()->toStr(), "On");
    // The copy owns its own colour, so the two pointers differ.
    EXPECT_NE(copy->getBackColor(), characs.getBackColor());

    AnnotAppearanceCharacs empty(nullptr);
    EXPECT_EQ(empty.getRotation(), 0);
    EXPECT_EQ(empty.getIconFit(), nullptr);
}

} // namespace
