// Intake: glyphs into characters and words, in the order of the page's
// rules; char positions aligned with the content stream.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/UTF.h"
#include "tests/support/ErrorCapture.h"
#include "tests/text/TextTestHelpers.h"

namespace {

// Feeds single glyphs into a TextPage and checks the characters, words and char positions that
// result. PageFeeder passes each glyph with its origin, advance, Unicode values and, optionally,
// the number of content bytes it used; char positions grow by those bytes even when the glyph is
// dropped. After finish, allWords fetches the words and codes reads their characters. The returned
// pointers are used after the word list itself is gone, so they depend on the page keeping its
// words and must not be used beyond its life.
std::vector<TextWord *> allWords(TextPage *page)
{
    std::vector<TextWord *> out;
    auto list = page->makeWordList(false);
    for (int i = 0; i < list->getLength(); ++i) {
        out.push_back(list->get(i));
    }
    return out;
}

// Reads code points straight from the character records, so a combining mark shows up as an
// element of its own and no encoding is involved.
std::vector<Unicode> codes(const TextWord *w)
{
    std::vector<Unicode> out;
    for (const TextCharRecord &c : w->chars) {
        out.push_back(c.text);
    }
    return out;
}

TEST(TextPageTest, LigatureSplitsTheAdvanceEvenly)
{
    PageFeeder f;
    // One glyph stands for two characters and uses two content bytes. Its advance of 10 is shared,
    // 5 each, which puts the second edge at 105.
    f.glyph(100, 700, 10, 0, { 'f', 'i' }, 2);
    f.finish();
    const auto words = allWords(f.page());
    ASSERT_EQ(words.size(), 1u);
    ASSERT_EQ(words[0]->getLength(), 2);
    EXPECT_DOUBLE_EQ(words[0]->chars[0].edge, 100);
    EXPECT_DOUBLE_EQ(words[0]->chars[1].edge, 105);
    // Both characters keep the position of the glyph's first byte, since they cannot be told apart
    // in the content stream. The end position 2 accounts for both bytes.
    EXPECT_EQ(words[0]->chars[0].charPos, 0);
    EXPECT_EQ(words[0]->chars[1].charPos, 0);
    EXPECT_EQ(words[0]->charPosEnd, 2);
    EXPECT_DOUBLE_EQ(words[0]->xMax, 110);
}

TEST(TextPageTest, WhiteSpaceEndsTheWordAndNulAddsNothing)
{
    PageFeeder f;
    f.text(100, 700, "ab", 6);
    // A no-break space counts as white space: it ends "ab" and sets spaceAfter, but is not stored
    // as a character.
    f.glyph(112, 700, 6, 0, { 0x00A0 });
    // U+0000 takes one char position and leaves no character. It sits where "c" follows, so it
    // would show up in the second word if it were kept.
    f.glyph(118, 700, 6, 0, { 0 });
    f.text(118, 700, "cd", 6);
    // Two letters, the space, the NUL and two letters make 6 positions, so "c" is at 4.
    EXPECT_EQ(f.page()->getCharPos(), 6);
    f.finish();
    const auto words = allWords(f.page());
    ASSERT_EQ(words.size(), 2u);
    EXPECT_EQ(codes(words[0]), ucs4("ab"));
    EXPECT_EQ(codes(words[1]), ucs4("cd"));
    EXPECT_EQ(words[1]->chars[0].charPos, 4);
    EXPECT_TRUE(words[0]->spaceAfter);
}

TEST(TextPageTest, SpacingDiacriticCombinesInBothOrders)
{
    {
        PageFeeder f;
        f.glyph(100, 700, 6, 0, { 'e' });
        // The accent runs from 101 to 105 and the letter from 100 to 106. Both have their centre
        // at 103, so they combine.
        f.glyph(101, 700, 4, 0, { 0x00B4 });
        f.finish();
        const auto words = allWords(f.page());
        ASSERT_EQ(words.size(), 1u);
        // The spacing accent U+00B4 is stored as the combining U+0301, after its letter.
        EXPECT_EQ(codes(words[0]), (std::vector<Unicode> { 'e', 0x0301 }));
        EXPECT_EQ(words[0]->chars[1].charPos, 1);
    }
    {
        PageFeeder f;
        f.glyph(100, 700, 4, 0, { 0x00B4 });
        // The accent came first this time. The letter, from 99 to 105, is centred on 102 just like
        // the accent and has to take the place before it.
        f.glyph(99, 700, 6, 0, { 'e' });
        f.finish();
        const auto words = allWords(f.page());
        ASSERT_EQ(words.size(), 1u);
        EXPECT_EQ(codes(words[0]), (std::vector<Unicode> { 'e', 0x0301 }));
        // The word's edges come from the letter, 99 to 105, and not from the narrower accent that
        // opened the word.
        EXPECT_DOUBLE_EQ(words[0]->chars[0].edge, 99);
        EXPECT_DOUBLE_EQ(words[0]->edgeEnd, 105);
    }
    {
        // Too far from the letter's centre: a character of its own.
        PageFeeder f;
        f.glyph(100, 700, 6, 0, { 'e' });
        // The accent's centre is at 107, 4 units from the letter's at 103, so it keeps its spacing
        // code U+00B4.
        f.glyph(105, 700, 4, 0, { 0x00B4 });
        f.finish();
        const auto words = allWords(f.page());
        ASSERT_FALSE(words.empty());
        EXPECT_EQ(codes(words[0]).back(), 0x00B4u);
    }
}

TEST(TextPageTest, BackwardGlyphStartsAWordAtItsFarEnd)
{
    PageFeeder f;
    f.glyph(300, 700, 10, 0, { 'a' });
    // An advance of -10 from 200 covers 190 to 200. The box must still have its minimum on the
    // left.
    f.glyph(200, 700, -10, 0, { 'b' });
    f.finish();
    const auto words = allWords(f.page());
    ASSERT_EQ(words.size(), 2u);
    bool found = false;
    for (const TextWord *w : words) {
        // The word is looked up by its text, so the test does not depend on the order in which the
        // two words are listed.
        if (codes(w) == ucs4("b")) {
            found = true;
            EXPECT_DOUBLE_EQ(w->xMin, 190);
            EXPECT_DOUBLE_EQ(w->xMax, 200);
        }
    }
    EXPECT_TRUE(found);
}

TEST(TextPageTest, DiagonalTextIsDiscardedOnlyWhenAsked)
{
    // The sine and cosine of 45 degrees, which make all four matrix entries equal in size.
    const double c = std::sqrt(0.5);
    for (bool discard : { false, true }) {
        PageFeeder f(false, discard);
        f.state().setTextMat(c, c, -c, c, 0, 0);
        f.setFontSize(10);
        f.text(100, 500, "abc", 6);
        f.finish();
        // The glyphs must be missing exactly when discarding is on. The pass without it shows that
        // the same text is otherwise accepted.
        EXPECT_EQ(allWords(f.page()).empty(), discard);
    }
    // At min/max of exactly 0.1 the matrix counts as straight.
    PageFeeder f(false, true);
    // The smaller entry over the larger is 0.125 / 1.25 = 0.1, right on the limit, so a comparison
    // that included the limit would discard this text.
    f.state().setTextMat(1.25, 0.125, 0, 1, 0, 0);
    f.setFontSize(8);
    f.text(100, 500, "abc", 6);
    f.finish();
    EXPECT_FALSE(allWords(f.page()).empty());
}

TEST(TextPageTest, TinyGlyphsStopAtTheCap)
{
    PageFeeder f;
    f.setFontSize(1);
    // Lines of 250 touching glyphs, so the page stays a few hundred blocks.
    const int n = 60000;
    for (int i = 0; i < n; ++i) {
        // Integer division by 250 gives 240 lines, 3 points apart, from y = 780 down to 63. Every
        // glyph is therefore on the page and only the cap can drop one.
        f.glyph(10 + (i % 250), 780 - (i / 250) * 3.0, 1, 0, { 'x' });
    }
    // Glyphs beyond the cap still advance the char position, so later ranges stay aligned with the
    // content stream.
    EXPECT_EQ(f.page()->getCharPos(), n);
    f.finish();
    long chars = 0;
    for (const TextWord *w : allWords(f.page())) {
        chars += w->getLength();
    }
    // The count must equal the cap exactly, which works as a test only while n is larger than
    // maxTinyChars.
    EXPECT_EQ(chars, TextPage::maxTinyChars);
}

TEST(TextPageTest, OffPageAndNaNGlyphsAreDroppedButCounted)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    PageFeeder f;
    // Ordered comparisons with NaN are false, so a plain "is it outside" test would let such a
    // glyph through. Position and advance are tried separately.
    f.glyph(nan, 700, 6, 0, { 'a' });
    f.glyph(100, nan, 6, 0, { 'a' });
    f.glyph(100, 700, nan, 0, { 'a' });
    // The remaining three lie left of, right of and below the page; y = -5 becomes 797 in device
    // space.
    f.glyph(-100, 700, 6, 0, { 'a' });
    f.glyph(700, 700, 6, 0, { 'a' });
    f.glyph(100, -5, 6, 0, { 'a' });
    EXPECT_EQ(f.page()->getCharPos(), 6);
    f.finish();
    EXPECT_TRUE(allWords(f.page()).empty());
}

TEST(TextPageTest, BaselineFarOffThePageIsRefusedWithoutAHugePool)
{
    // Device y = -1e9 with an advance reaching back onto the page passes the
    // off-page test; its bucket lies far outside the page.
    ErrorCapture errors;
    PageFeeder f;
    // The glyph spans device y from -1e9 to 1e9, since the advance of -2e9 in user space points
    // down the page.
    f.glyph(100, 792 + 1e9, 10, -2e9, { 'a' });
    // Ten times further out, where the coordinate itself no longer fits a 32-bit int.
    f.glyph(100, 792 + 1e10, 10, -2e10, { 'b' });
    // An ordinary glyph run after the refused ones shows that the page still takes text.
    f.text(100, 700, "ok", 6);
    f.finish();
    EXPECT_TRUE(errors.contains(syntaxWarning, "wordBaseIdx out of range"));
    const auto words = allWords(f.page());
    ASSERT_EQ(words.size(), 1u);
    EXPECT_EQ(codes(words[0]), ucs4("ok"));
}

TEST(TextPageTest, ActualTextReplacesItsGlyphsAndTheOutermostSpanWins)
{
    PageFeeder f;
    {
        // ActualText works on the page through a pointer, so its scope ends before the page is
        // finished.
        ActualText at(f.page());
        GooString outer("AB"), inner("Z");
        at.begin(&f.state(), &outer);
        // The character code 'x' is irrelevant: inside the span a glyph contributes its extent and
        // its bytes, here two.
        at.addChar(&f.state(), 100, 700, 6, 0, 'x', 2, nullptr, 0);
        // A span inside another one does not replace the outer text; its begin and end only have
        // to be balanced.
        at.begin(&f.state(), &inner);
        at.addChar(&f.state(), 106, 700, 6, 0, 'y', 1, nullptr, 0);
        at.end(&f.state());
        at.addChar(&f.state(), 112, 700, 6, 0, 'z', 1, nullptr, 0);
        // The outermost end adds "AB" as one piece that covers all three glyphs, from 100 to 112 +
        // 6 = 118.
        at.end(&f.state());
        // A span without glyphs adds nothing.
        at.begin(&f.state(), &inner);
        at.end(&f.state());
        // A stray end is harmless.
        at.end(&f.state());
    }
    // The glyphs used 2 + 1 + 1 bytes. The empty span and the stray end add none.
    EXPECT_EQ(f.page()->getCharPos(), 4);
    f.finish();
    const auto words = allWords(f.page());
    ASSERT_EQ(words.size(), 1u);
    EXPECT_EQ(codes(words[0]), ucs4("AB"));
    EXPECT_EQ(words[0]->charPosEnd, 4);
    EXPECT_DOUBLE_EQ(words[0]->xMin, 100);
    EXPECT_DOUBLE_EQ(words[0]->xMax, 118);
}

TEST(TextPageTest, CharRangesFollowTheContentStreamBytes)
{
    PageFeeder f;
    f.text(100, 700, "ab", 6);
    // Stands for five content bytes without glyphs: "ab" has positions 0 and 1, the gap 2 to 6,
    // and "cd" 7 and 8.
    f.page()->incCharCount(5);
    f.text(200, 700, "cd", 6);
    f.finish();
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    ASSERT_TRUE(f.page()->findCharRange(7, 2, &x0, &y0, &x1, &y1));
    EXPECT_DOUBLE_EQ(x0, 200);
    EXPECT_DOUBLE_EQ(x1, 212);
    // Positions 1 to 7 run from "b" to "c", so the box spans the gap, from 106 to 206.
    ASSERT_TRUE(f.page()->findCharRange(1, 7, &x0, &y0, &x1, &y1));
    EXPECT_DOUBLE_EQ(x0, 106);
    EXPECT_DOUBLE_EQ(x1, 206);
    // The range lies wholly within the gap, so no character matches.
    EXPECT_FALSE(f.page()->findCharRange(2, 5, &x0, &y0, &x1, &y1));

    // Pages kept in raw order do not answer char ranges, even for text they contain.
    PageFeeder raw(true);
    raw.text(100, 700, "ab", 6);
    raw.finish();
    EXPECT_FALSE(raw.page()->findCharRange(0, 2, &x0, &y0, &x1, &y1));
}

TEST(TextPageTest, WordBoxesAndCharBoxesByRotation)
{
    PageFeeder f;
    f.text(100, 700, "ab", 6);
    f.finish();
    const auto words = allWords(f.page());
    ASSERT_EQ(words.size(), 1u);
    const TextWord *w = words[0];
    // y down: baseline at 92, ascent 0.95, descent -0.35 of size 10.
    EXPECT_DOUBLE_EQ(w->base, 92);
    EXPECT_DOUBLE_EQ(w->yMin, 92 - 9.5);
    EXPECT_DOUBLE_EQ(w->yMax, 92 + 3.5);
    double x0 = -1, y0 = -1, x1 = -1, y1 = -1;
    w->getCharBBox(1, &x0, &y0, &x1, &y1);
    EXPECT_DOUBLE_EQ(x0, 106);
    EXPECT_DOUBLE_EQ(x1, 112);
    // Index 2 is one past the last character. The outputs are left untouched, so x0 still has the
    // value from the call before.
    w->getCharBBox(2, &x0, &y0, &x1, &y1);
    EXPECT_DOUBLE_EQ(x0, 106);
    // getText returns a string that the caller owns.
    std::unique_ptr<GooString> t(w->getText());
    EXPECT_EQ(t->toStr(), "ab");
}

// The frontend reads these fields in place: their order is part of the
// shared layout.
TEST(TextPageTest, WordFieldOrderIsPinned)
{
    // offsetof is guaranteed to work only for standard-layout types, so this has to hold before
    // the table below means anything.
    static_assert(std::is_standard_layout_v<TextWord>);
    // The entries are listed in the required field order. A new field needs its entry at the same
    // place as in the struct.
    const size_t offsets[] = { offsetof(TextWord, rot), offsetof(TextWord, wMode), offsetof(TextWord, xMin), offsetof(TextWord, xMax), offsetof(TextWord, yMin),
                               offsetof(TextWord, yMax), offsetof(TextWord, base), offsetof(TextWord, fontSize), offsetof(TextWord, chars), offsetof(TextWord, charPosEnd),
                               offsetof(TextWord, edgeEnd), offsetof(TextWord, spaceAfter), offsetof(TextWord, underlined), offsetof(TextWord, invisible), offsetof(TextWord, next),
                               offsetof(TextWord, colorR), offsetof(TextWord, colorG), offsetof(TextWord, colorB), offsetof(TextWord, link) };
    // Each offset must be greater than the one before. This pins the order but not the exact
    // distances, which may vary with the platform's type sizes and padding.
    for (size_t i = 1; i < sizeof offsets / sizeof offsets[0]; ++i) {
        EXPECT_LT(offsets[i - 1], offsets[i]) << "field " << i;
    }
}

} // namespace
