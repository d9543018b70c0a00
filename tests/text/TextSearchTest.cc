// Search: normalised, case- and diacritic-insensitive, across line ends,
// whole words, forwards and backwards from the last hit.

#include <gtest/gtest.h>

#include <cfloat>

#include "tests/text/TextTestHelpers.h"

namespace {

// Searches finished pages for a query and checks whether it is found and where. The find helper
// converts the query, calls findText and returns the result with its box in this struct, in device
// coordinates. The page remembers its last hit, so a call with startAtLast continues from an
// earlier call on the same page, and the order of such calls matters. Without that flag a search
// starts at the top.
struct Hit
{
    bool found = false;
    double xMin = 0, yMin = 0, xMax = 0, yMax = 0;
};

// The optional cont and hyphen receive the box on the next line and whether the match crossed a
// hyphen. Both matter only to searches across lines.
Hit find(TextPage *page, const std::string &query, bool caseSensitive = false, bool ignoreDiacritics = false, bool wholeWord = false, bool startAtLast = false, bool backward = false,
         bool matchAcrossLines = false, PDFRectangle *cont = nullptr, bool *hyphen = nullptr)
{
    const std::vector<Unicode> q = ucs4(query);
    Hit h;
    // Starting at the top and starting at the last hit exclude each other here, so one flag drives
    // both. findText takes backward before wholeWord, the reverse of this helper's order, and
    // swapped bools would still compile.
    h.found = page->findText(q.data(), static_cast<int>(q.size()), !startAtLast, true, startAtLast, false, caseSensitive, ignoreDiacritics, matchAcrossLines, backward, wholeWord, &h.xMin, &h.yMin, &h.xMax,
                             &h.yMax, cont, hyphen);
    return h;
}

TEST(TextSearchTest, EmptyQueryAndRawPagesFindNothing)
{
    PageFeeder f;
    f.text(100, 700, "hello", 6);
    f.finish();
    // An empty query finds nothing, rather than matching at the first position.
    EXPECT_FALSE(find(f.page(), "").found);
    PageFeeder raw(true);
    raw.text(100, 700, "hello", 6);
    raw.finish();
    EXPECT_FALSE(find(raw.page(), "hello").found);
}

TEST(TextSearchTest, CaseInsensitiveFindsCapitalsAndGivesTheBox)
{
    PageFeeder f;
    f.text(100, 700, "say HELLO now", 6);
    f.finish();
    const Hit h = find(f.page(), "hello");
    ASSERT_TRUE(h.found);
    // "say " takes four advances of 6, so the hit starts at 124 and its five letters end at 154.
    EXPECT_DOUBLE_EQ(h.xMin, 124);
    EXPECT_DOUBLE_EQ(h.xMax, 154);
    EXPECT_FALSE(find(f.page(), "hello", true).found);
    EXPECT_TRUE(find(f.page(), "HELLO", true).found);
}

TEST(TextSearchTest, IgnoreDiacriticsOnlyForAnAsciiQuery)
{
    PageFeeder f;
    f.glyph(100, 700, 6, 0, { 'c' });
    f.glyph(106, 700, 6, 0, { 'a' });
    f.glyph(112, 700, 6, 0, { 'f' });
    f.glyph(118, 700, 6, 0, { 0x00E9 });
    f.finish();
    EXPECT_TRUE(find(f.page(), "cafe", false, true).found);
    EXPECT_FALSE(find(f.page(), "cafe", false, false).found);
    // An accented query is not folded, but it still matches the same accented letter on the page.
    EXPECT_TRUE(find(f.page(), "caf\xc3\xa9", false, true).found);
    // The query ends in "e" with U+0308, a diaeresis, while the page has an acute accent. With
    // folding on both sides they would match; the non-ASCII query keeps the difference.
    EXPECT_FALSE(find(f.page(), "cafe\xcc\x88", false, true).found);

    // A character without an ASCII form stays a character of its own in the
    // folded text.
    PageFeeder g;
    g.glyph(100, 700, 6, 0, { 'a' });
    // U+6F22 has no ASCII form. If folding dropped it, "a" and "b" would become neighbours and the
    // query "ab" would match.
    g.glyph(106, 700, 6, 0, { 0x6F22 });
    g.glyph(112, 700, 6, 0, { 'b' });
    g.finish();
    EXPECT_FALSE(find(g.page(), "ab", false, true).found);
    EXPECT_TRUE(find(g.page(), "b", false, true).found);
}

TEST(TextSearchTest, LigatureLineIsSearchedInItsNormalForm)
{
    // U+FB01 normalises to two characters: the hit's box comes through the
    // index map, not past the line's edges.
    PageFeeder f;
    f.glyph(100, 700, 6, 0, { 'a' });
    f.glyph(106, 700, 6, 0, { 0xFB01 });
    f.glyph(112, 700, 6, 0, { 'x' });
    f.finish();
    const Hit h = find(f.page(), "fix");
    ASSERT_TRUE(h.found);
    // The text "afix" has four characters over three glyphs. The hit starts at the ligature's
    // edge, 106, and ends with "x" at 118.
    EXPECT_DOUBLE_EQ(h.xMin, 106);
    EXPECT_DOUBLE_EQ(h.xMax, 118);
    // This match starts inside the ligature, so only its right edge is checked.
    const Hit tail = find(f.page(), "ix");
    ASSERT_TRUE(tail.found);
    EXPECT_DOUBLE_EQ(tail.xMax, 118);
}

TEST(TextSearchTest, WholeWordDoesNotMatchInsideLongerWords)
{
    PageFeeder f;
    f.text(100, 700, "cathedral cat", 6);
    f.finish();
    const Hit h = find(f.page(), "cat", false, false, true);
    ASSERT_TRUE(h.found);
    // "cathedral " takes ten advances, 60 units, so the hit at 160 is the separate word and not
    // the start of the first one.
    EXPECT_DOUBLE_EQ(h.xMin, 160);
    EXPECT_FALSE(find(f.page(), "the", false, false, true).found);
}

TEST(TextSearchTest, RepeatedSearchWalksHitsForwardAndBackward)
{
    PageFeeder f;
    f.text(100, 700, "one two one", 6);
    f.text(100, 688, "one", 6);
    f.finish();
    std::vector<std::pair<double, double>> hits;
    Hit h = find(f.page(), "one");
    // The limit of 10 keeps a search that fails to move forward from looping for ever.
    while (h.found && hits.size() < 10) {
        hits.emplace_back(h.xMin, h.yMin);
        h = find(f.page(), "one", false, false, false, true);
    }
    ASSERT_EQ(hits.size(), 3u);
    // The first two hits share a line and differ in x, 100 and 148; the third is on the line
    // below, with a larger y.
    EXPECT_LT(hits[0].first, hits[1].first);
    EXPECT_LT(hits[1].second, hits[2].second);
    // The failed search that ended the loop left the third hit as the last one, so going backward
    // gives the second.
    const Hit back = find(f.page(), "one", false, false, false, true, true);
    ASSERT_TRUE(back.found);
    EXPECT_DOUBLE_EQ(back.xMin, hits[1].first);
}

TEST(TextSearchTest, StartAtLastOnAFreshPageStartsAtTheTop)
{
    PageFeeder f;
    f.text(100, 700, "alpha", 6);
    f.finish();
    // With no earlier hit to continue from, the search falls back to the top of the page.
    EXPECT_TRUE(find(f.page(), "alpha", false, false, false, true).found);
}

TEST(TextSearchTest, MatchesContinueOnTheNextLine)
{
    PageFeeder f;
    f.text(100, 700, "first second", 6);
    f.text(100, 688, "third inter-", 6);
    f.text(100, 676, "national end", 6);
    f.finish();
    PDFRectangle cont;
    // Preset to true so that the check below shows the search wrote false for a match without a
    // hyphen.
    bool hyphen = true;
    Hit h = find(f.page(), "second third", false, false, false, false, false, true, &cont, &hyphen);
    ASSERT_TRUE(h.found);
    // The space in the query matches the line end. "second" starts after six characters, at 136,
    // and "third" fills the continuation box from 100 to 130.
    EXPECT_DOUBLE_EQ(h.xMin, 136);
    EXPECT_DOUBLE_EQ(cont.x1, 100);
    EXPECT_DOUBLE_EQ(cont.x2, 130);
    EXPECT_FALSE(hyphen);

    // The hyphen at the line end is skipped: "inter" starts at 136, and the eight letters of
    // "national" end at 148 on the next line.
    h = find(f.page(), "international", false, false, false, false, false, true, &cont, &hyphen);
    ASSERT_TRUE(h.found);
    EXPECT_TRUE(hyphen);
    EXPECT_DOUBLE_EQ(h.xMin, 136);
    EXPECT_DOUBLE_EQ(cont.x2, 148);

    // Without crossing lines neither is found.
    EXPECT_FALSE(find(f.page(), "second third").found);
    EXPECT_FALSE(find(f.page(), "international").found);

    // A plain hit marks the continuation box as unused.
    h = find(f.page(), "end", false, false, false, false, false, true, &cont, &hyphen);
    ASSERT_TRUE(h.found);
    // DBL_MAX in x1 tells the caller that there is no second box to highlight.
    EXPECT_EQ(cont.x1, DBL_MAX);
    EXPECT_FALSE(hyphen);
}

TEST(TextSearchTest, LastFindSurvivesClear)
{
    PageFeeder f;
    f.text(100, 700, "word word", 6);
    f.finish();
    ASSERT_TRUE(find(f.page(), "word").found);
    // Clearing removes the text but keeps the position of the last hit, so a search can go on when
    // the page is filled again.
    f.page()->clear();
    // The font size is set again before new text is fed, since clear resets the page.
    f.setFontSize(10);
    f.text(100, 700, "word word", 6);
    f.finish();
    const Hit h = find(f.page(), "word", false, false, false, true);
    ASSERT_TRUE(h.found);
    // The hit at 100 is passed over and the second word, five advances further on, is found at
    // 130.
    EXPECT_DOUBLE_EQ(h.xMin, 130);
}

} // namespace
