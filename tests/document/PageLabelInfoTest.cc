// Page labels: number trees of label ranges and the conversions between page
// indexes and labels in every style.

#include <gtest/gtest.h>

#include "document/Catalog.h"
#include "document/PageLabelInfo.h"
#include "tests/document/NavTestHelpers.h"
#include "tests/support/ErrorCapture.h"

namespace {

struct Labels
{
    Labels(const std::string &tree, int numPages, const std::function<void(PdfBuilder &)> &objects = {})
    {
        // Calling an empty std::function throws, so the default argument must be skipped here.
        if (objects) {
            objects(nav.b);
        }
        nav.b.set(20, tree);
        doc = nav.open();
        Object root = doc->getXRef()->fetch(20, 0);
        info = std::make_unique<PageLabelInfo>(&root, numPages);
    }

    std::string label(int index) const
    {
        // The preset text proves that indexToLabel replaces the string: page 0 must give "i", not
        // "junki".
        GooString out("junk");
        return info->indexToLabel(index, &out) ? out.toStr() : "<none>";
    }
    int index(const std::string &text) const
    {
        GooString in(text);
        int result = -1;
        return info->labelToIndex(&in, &result) ? result : -1;
    }

    // Members are destroyed in reverse order: info first, then doc, then nav.
    NavDoc nav;
    std::unique_ptr<PDFDoc> doc;
    std::unique_ptr<PageLabelInfo> info;
};

TEST(PageLabelInfoTest, RomanThenArabic)
{
    // Keys are zero-based page indexes. Pages 0 to 3 count in roman; the range at 4 restarts at 1.
    Labels l("<< /Nums [0 << /S /r >> 4 << /S /D >>] >>", 10);
    const char *expected[] = { "i", "ii", "iii", "iv", "1", "2", "3", "4", "5", "6" };
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(l.label(i), expected[i]);
        EXPECT_EQ(l.index(expected[i]), i);
    }
    EXPECT_EQ(l.label(10), "<none>");
    EXPECT_EQ(l.label(-1), "<none>");
    EXPECT_EQ(l.index("IV"), 3);
    // Decimal 7 would be page 4 + 7 - 1 = 10, one past the end; roman v would be page 4, which
    // belongs to the decimal range.
    EXPECT_EQ(l.index("7"), -1);
    EXPECT_EQ(l.index("v"), -1);
}

TEST(PageLabelInfoTest, PrefixAndStart)
{
    Labels l("<< /Nums [0 << /P (A-) /S /D /St 5 >>] >>", 3);
    EXPECT_EQ(l.label(0), "A-5");
    EXPECT_EQ(l.index("A-5"), 0);
    EXPECT_EQ(l.index("A-4"), -1);
    EXPECT_EQ(l.index("A-7"), 2);
    EXPECT_EQ(l.index("A-8"), -1);
    EXPECT_EQ(l.index("B-5"), -1);
    // The number after the prefix may start with a blank, as in parseDecimalLabel.
    EXPECT_EQ(l.index("A- 6"), 1);
}

TEST(PageLabelInfoTest, LatinLetters)
{
    Labels upper("<< /Nums [0 << /S /A >>] >>", 60);
    EXPECT_EQ(upper.label(0), "A");
    EXPECT_EQ(upper.label(25), "Z");
    EXPECT_EQ(upper.label(26), "AA");
    // Letters repeat instead of counting in base 26: page 52 is number 53, two full alphabets plus
    // one, hence three As.
    EXPECT_EQ(upper.label(52), "AAA");
    EXPECT_EQ(upper.index("AA"), 26);
    Labels lower("<< /Nums [0 << /S /a >>] >>", 60);
    EXPECT_EQ(lower.index("bb"), 27);
    EXPECT_EQ(lower.index("BB"), 27);
    // Mixed letters never occur in a generated label, so they match no page.
    EXPECT_EQ(lower.index("ab"), -1);
    EXPECT_EQ(lower.index(""), -1);
    EXPECT_EQ(lower.index("b1"), -1);

    Labels below("<< /Nums [0 << /S /A /St 0 >>] >>", 2);
    // Number 0 has no letter; the conversion still succeeds, with an empty label.
    EXPECT_EQ(below.label(0), "");
    EXPECT_EQ(below.label(1), "A");
}

TEST(PageLabelInfoTest, RomanLimits)
{
    Labels l("<< /Nums [0 << /S /R /St 3999 >>] >>", 2);
    EXPECT_EQ(l.label(0), "MMMCMXCIX");
    ErrorCapture errors;
    EXPECT_EQ(l.label(1), "");
    EXPECT_TRUE(errors.contains(unimplementedFeature, "Conversion to roman numerals of numbers >= 4000 not implemented"));
    EXPECT_EQ(l.index("mmmcmxcix"), 0);
}

TEST(PageLabelInfoTest, Utf16PrefixesAndLabelsWithoutStyle)
{
    Labels l("<< /Nums [0 << /P <FEFF0041> /S /D >> 2 << /P (Cover) >> 3 << /P (x) >>] >>", 5);
    // The length is explicit because the text holds zero bytes. The digit 2 follows the UTF-16
    // prefix as two bytes, 00 32.
    EXPECT_EQ(l.label(1), std::string("\xfe\xff\x00\x41\x00\x32", 6));
    EXPECT_EQ(l.index(std::string("\xfe\xff\x00\x41\x00\x32", 6)), 1);
    EXPECT_EQ(l.label(2), "Cover");
    EXPECT_EQ(l.index("Cover"), 2);
    EXPECT_EQ(l.label(3), "x");
    ErrorCapture errors;
    // Pages 3 and 4 both carry this label, so no single index fits, unlike the one-page "Cover"
    // range.
    EXPECT_EQ(l.index("x"), -1);
    EXPECT_TRUE(errors.contains(syntaxError, "asking to convert label to page index in an unknown scenario, report a bug"));
}

TEST(PageLabelInfoTest, KidsLoopsAndBadPairs)
{
    // Must precede Labels, whose constructor already parses the tree and reports the loop.
    ErrorCapture errors;
    Labels l("<< /Kids [21 0 R 22 0 R] >>", 6, [](PdfBuilder &b) {
        // The negative key and the non-dictionary value are dropped, which leaves the ranges at 0
        // and 3.
        b.set(21, "<< /Nums [0 << /S /D >> -1 << /S /R >> 2 (x)] /Kids [20 0 R 21 0 R] >>");
        b.set(22, "<< /Nums [3 << /S /a >>] >>");
    });
    ASSERT_EQ(l.info->getRanges().size(), 2u);
    EXPECT_EQ(l.label(2), "3");
    EXPECT_EQ(l.label(3), "a");
    EXPECT_TRUE(errors.contains(syntaxError, "loop in PageLabelInfo (ref.num: 21)"));
}

TEST(PageLabelInfoTest, PagesBeforeTheFirstRangeHaveNoLabel)
{
    Labels l("<< /Nums [2 << /P (blank) >> 3 << /S /D /St 7 >>] >>", 5);
    EXPECT_EQ(l.label(0), "<none>");
    EXPECT_EQ(l.label(1), "<none>");
    EXPECT_EQ(l.label(2), "blank");
    EXPECT_EQ(l.label(3), "7");
    EXPECT_EQ(l.label(4), "8");
    // Page 3 + (8 - 7) = 4.
    EXPECT_EQ(l.index("8"), 4);
}

TEST(PageLabelInfoTest, RangesOutOfOrderGetNoPages)
{
    Labels l("<< /Nums [4 << /S /D >> 0 << /S /r >>] >>", 6);
    // Ranges keep file order. The next start minus this one is 0 - 4, yet the length is 0, not
    // negative.
    EXPECT_EQ(l.info->getRanges()[0].length, 0);
    EXPECT_EQ(l.info->getRanges()[1].length, 6);
    EXPECT_EQ(l.label(0), "i");
}

TEST(PageLabelInfoTest, HugeStartNumbersStayBounded)
{
    ErrorCapture errors;
    Labels l("<< /Nums [0 << /S /A /St 2147483647 >>] >>", 2);
    // Number 2147483648 would need over 82 million letters; the label stays empty.
    EXPECT_EQ(l.label(1), "");
    Labels d("<< /Nums [0 << /S /D /St 2147483647 >>] >>", 2);
    EXPECT_EQ(d.label(1), "2147483648");
    EXPECT_EQ(d.index("99999999999999999999999"), -1);
}

TEST(PageLabelInfoTest, DecimalParsingLikeStrtol)
{
    struct Case
    {
        std::string text;
        bool whole;
        long long value;
    };
    // The flag tells whether the whole text was consumed. Empty text counts as whole with value 0,
    // but a lone blank or sign does not.
    const Case cases[] = {
        { "12", true, 12 }, { " +3", true, 3 }, { "-4", true, -4 }, { "", true, 0 }, { "3a", false, 3 }, { " ", false, 0 }, { "-", false, 0 },
        { std::string("1\0", 2), false, 1 },
    };
    for (const Case &c : cases) {
        // No case expects -99, so a parser that left value unset on failure would be noticed.
        long long value = -99;
        EXPECT_EQ(parseDecimalLabel(c.text, &value), c.whole) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
    }
}

TEST(PageLabelInfoTest, CatalogConversionsWithAndWithoutLabels)
{
    NavDoc plain(4);
    auto doc = plain.open();
    Catalog *catalog = doc->getCatalog();
    EXPECT_EQ(catalog->getPageLabelInfo(), nullptr);
    GooString label("p");
    EXPECT_TRUE(catalog->indexToLabel(0, &label));
    // Without labels the page number is appended to the existing text; with labels, "old" below is
    // replaced.
    EXPECT_EQ(label.toStr(), "p1");
    EXPECT_FALSE(catalog->indexToLabel(4, &label));
    struct Case
    {
        const char *text;
        int index;
    };
    for (const Case c : { Case { "3", 2 }, Case { "3a", -1 }, Case { "0", -1 }, Case { "", -1 }, Case { "5", -1 }, Case { " 4", 3 } }) {
        GooString in(c.text);
        int index = -1;
        EXPECT_EQ(catalog->labelToIndex(&in, &index), c.index >= 0) << c.text;
        if (c.index >= 0) {
            EXPECT_EQ(index, c.index) << c.text;
        }
    }

    NavDoc labelled(4);
    labelled.b.set(20, "<< /Nums [0 << /S /r >> 2 << /P (App-) /S /D >>] >>");
    auto labelledDoc = labelled.open("/PageLabels 20 0 R");
    Catalog *withLabels = labelledDoc->getCatalog();
    ASSERT_NE(withLabels->getPageLabelInfo(), nullptr);
    GooString out("old");
    EXPECT_TRUE(withLabels->indexToLabel(3, &out));
    EXPECT_EQ(out.toStr(), "App-2");
    GooString in("ii");
    int index = -1;
    EXPECT_TRUE(withLabels->labelToIndex(&in, &index));
    EXPECT_EQ(index, 1);
    // Would be page 2 + 3 - 1 = 4, past the last index 3.
    GooString beyond("App-3");
    EXPECT_FALSE(withLabels->labelToIndex(&beyond, &index));
}

} // namespace
