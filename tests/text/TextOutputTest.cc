// Output: rectangle text, fragments with bidirectional runs, encodings,
// line ends and page breaks, word lists.

#include <gtest/gtest.h>

#include "fonts/GlobalParams.h"
#include "tests/text/TextTestHelpers.h"

namespace {

// Checks how a finished TextPage turns into text and word lists, without a document or device.
// PageFeeder places glyphs at user space positions with a given advance, and finish must run
// before the page is queried. Results use device coordinates with y down, so a baseline at 700 on
// the 792 point page is at 92. Encoding comes from the shared globalParams, so a test that changes
// it has to put it back.
TEST(TextOutputTest, RectangleTextTakesCharactersByTheirMidpoints)
{
    PageFeeder f;
    f.text(100, 700, "first line", 6);
    f.text(100, 688, "second", 6);
    f.finish();
    // Device y: baselines 92 and 104.
    EXPECT_EQ(f.page()->getText(0, 0, 612, 792, eolUnix).toStr(), "first line\nsecond\n");
    EXPECT_EQ(f.page()->getText(0, 0, 612, 792, eolDOS).toStr(), "first line\r\nsecond\r\n");
    // Part of one line: no line end; "s" has its midpoint at 121 > 120, "l"
    // at 139 < 142.
    EXPECT_EQ(f.page()->getText(120, 80, 142, 95, eolUnix).toStr(), "st l");
    // A rectangle beside the text gives an empty string, without a line end.
    EXPECT_EQ(f.page()->getText(300, 0, 400, 792, eolUnix).toStr(), "");
}

TEST(TextOutputTest, RightToLeftRunsAreEmbeddedOnALeftToRightPage)
{
    PageFeeder f;
    f.text(100, 700, "abc ", 6);
    for (int i = 0; i < 3; ++i) {
        // The three Hebrew letters start at 124, exactly where the space after "abc" ends, and are
        // placed left to right in logical order.
        f.glyph(124 + 6 * i, 700, 6, 0, { static_cast<Unicode>(0x05D0 + i) });
    }
    // The long Latin run makes left-to-right characters the clear majority, which the assertion on
    // primaryIsLR depends on.
    f.text(150, 700, "and more latin text here", 6);
    f.finish();
    ASSERT_TRUE(f.page()->primaryIsLR());
    const std::vector<Unicode> line = { 'a', 'b', 'c', ' ', 0x05D0, 0x05D1, 0x05D2 };
    GooString s;
    const UnicodeMap *utf8 = globalParams->getUtf8Map();
    // The result counts the 7 input characters, not the two direction marks that are also written.
    EXPECT_EQ(f.page()->dumpFragment(line.data(), 7, utf8, &s), 7);
    // The right-to-left run is written in reverse, from U+05D2 to U+05D0, between U+202B (start of
    // embedding) and U+202C (end of embedding).
    EXPECT_EQ(s.toStr(), "abc \xe2\x80\xab\xd7\x92\xd7\x91\xd7\x90\xe2\x80\xac");

    GooString latin;
    const UnicodeMap *latin1 = globalParams->getUnicodeMap("Latin1");
    ASSERT_NE(latin1, nullptr);
    EXPECT_EQ(f.page()->dumpFragment(line.data(), 4, latin1, &latin), 4);
    EXPECT_EQ(latin.toStr(), "abc ");
}

TEST(TextOutputTest, NoTextEncodingWritesNothing)
{
    PageFeeder f;
    f.text(100, 700, "text", 6);
    f.finish();
    // The encoding is global state, so its name is saved for restoring below. The checks in
    // between use EXPECT, which lets the test carry on to the restore when one fails.
    const std::string saved = globalParams->getTextEncodingName();
    globalParams->setTextEncoding("NoSuchEncoding");
    // Without a usable encoding even the line ends and the form feed are left out, although page
    // breaks are asked for.
    EXPECT_EQ(f.dump(false, eolUnix, true), "");
    EXPECT_EQ(f.page()->getText(0, 0, 612, 792, eolUnix).toStr(), "");
    globalParams->setTextEncoding(saved.c_str());
    // The same page gives its text again, so the failed attempts did not change it.
    EXPECT_EQ(f.dump(false, eolUnix, true), "text\n\n\f");
}

TEST(TextOutputTest, LineEndKinds)
{
    PageFeeder f;
    f.text(100, 700, "a", 6);
    f.finish();
    EXPECT_EQ(f.dump(false, eolMac), "a\r\r");
    // A value outside the known kinds yields an empty line end, and the text itself is still
    // written.
    EXPECT_EQ(f.dump(false, static_cast<EndOfLineKind>(7)), "a");
}

TEST(TextOutputTest, WordListInReadingOrderOrSortedByPosition)
{
    PageFeeder f;
    f.text(300, 700, "right", 6);
    f.text(300, 688, "column", 6);
    // This baseline lies between the two on the right, so reading order and position order must
    // differ.
    f.text(100, 694, "left", 6);
    f.finish();
    auto reading = f.page()->makeWordList(false);
    auto physical = f.page()->makeWordList(true);
    // Reading order finishes the left column first. The y values are the rounded word tops:
    // baseline 98 less 9.5 is 88.5, shown as 89.
    EXPECT_EQ(wordTexts(reading.get()), (std::vector<std::string> { "left@100,89", "right@300,83", "column@300,95" }));
    EXPECT_EQ(wordTexts(physical.get()), (std::vector<std::string> { "right@300,83", "left@100,89", "column@300,95" }));
    // The list has three words, so index 3 is one past the end; it and a negative index give null.
    EXPECT_EQ(physical->get(3), nullptr);
    EXPECT_EQ(physical->get(-1), nullptr);
}

} // namespace
