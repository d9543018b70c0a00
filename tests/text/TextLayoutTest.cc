// Layout analysis: blocks, duplicate removal, lines and spaces, columns,
// tables, reading order and flows, as the page text shows them.

#include <algorithm>
#include <cfloat>
#include <map>
#include <vector>

#include <gtest/gtest.h>

#include "tests/text/TextTestHelpers.h"

namespace {

// Lines of a column: each line's text at x, from top y downwards, 12 apart.
void column(PageFeeder &f, double x, double y, const std::vector<std::string> &lines)
{
    for (size_t i = 0; i < lines.size(); ++i) {
        // The last argument is the advance of each character, so a line of six letters is 36 units
        // wide. y falls from line to line because it grows up the page.
        f.text(x, y - 12.0 * static_cast<double>(i), lines[i], 6);
    }
}

TEST(TextLayoutTest, OverprintedWordsAppearOnce)
{
    PageFeeder f;
    f.text(100, 700, "Bold", 6);
    // One copy is shifted by half a unit and the next is exact, so the duplicate test has to
    // tolerate a small offset as well as equal positions.
    f.text(100.5, 700, "Bold", 6);
    f.text(100, 700, "Bold", 6);
    f.finish();
    EXPECT_EQ(f.dump(), "Bold\n\n");
}

TEST(TextLayoutTest, RepeatedTailKeepsOnlyTheNewCharacters)
{
    PageFeeder f;
    f.text(100, 700, "abcd", 6);
    // "abcd" runs from 100 to 124, so its "c" starts at 112. The "cd" of this string falls on that
    // tail and is dropped, while "ef" starts at 124 and extends the word.
    f.text(112, 700, "cdef", 6);
    f.finish();
    EXPECT_EQ(f.dump(), "abcdef\n\n");
}

TEST(TextLayoutTest, SpacesFromGapsAndMergedFragments)
{
    PageFeeder f;
    f.text(100, 700, "ab", 6);
    // "ab" ends at 112, 5 units before "cd", and "cd" ends at 129, 6 units before "ef"; either gap
    // becomes one space.
    f.text(117, 700, "cd", 6);
    // Contiguous bytes, no gap: one word.
    f.text(135, 700, "ef", 6);
    f.text(147, 700, "gh", 6);
    f.finish();
    EXPECT_EQ(f.dump(), "ab cd efgh\n\n");
    // The word list must show the same merging as the text: four strings went in, three words come
    // out.
    auto words = f.page()->makeWordList(false);
    EXPECT_EQ(words->getLength(), 3);
}

TEST(TextLayoutTest, HyphenatedLineJoinsTheNextLineOfItsBlock)
{
    PageFeeder f;
    // The first hyphen goes together with its line break, so three lines fed give two lines of
    // text.
    column(f, 100, 700, { "inter-", "national", "end-" });
    f.finish();
    // The block's last line keeps its hyphen: nothing follows in the flow.
    EXPECT_EQ(f.dump(), "international\nend-\n\n");
}

TEST(TextLayoutTest, ColumnsReadLeftFirstAfterASpanningHeading)
{
    PageFeeder f;
    // The 44 characters reach from 100 to 364, past the start of the right column at 300. The
    // heading thus belongs to neither column and must come before both; the footer reaches 358 and
    // closes them the same way.
    f.text(100, 740, "Heading across both columns of the page here", 6);
    column(f, 100, 700, { "left one", "left two", "left three" });
    column(f, 300, 700, { "right one", "right two", "right three" });
    f.text(100, 600, "Footer across both columns of the page here", 6);
    f.finish();
    EXPECT_EQ(f.dump(),
              "Heading across both columns of the page here\n\n"
              "left one\nleft two\nleft three\n\n"
              "right one\nright two\nright three\n\n"
              "Footer across both columns of the page here\n\n");
}

TEST(TextLayoutTest, TwoByTwoGridReadsRowByRow)
{
    PageFeeder f;
    // The four cells line up in both directions, which makes them a table. Read as columns,
    // BottomLeft would come before TopRight.
    f.text(100, 700, "TopLeft", 6);
    f.text(300, 700, "TopRight", 6);
    f.text(100, 640, "BottomLeft", 6);
    f.text(300, 640, "BottomRight", 6);
    f.finish();
    EXPECT_EQ(f.dump(), "TopLeft\n\nTopRight\n\nBottomLeft\n\nBottomRight\n\n");
    int inTable = 0;
    for (int i = 0; i < f.page()->getBlockCount(); ++i) {
        // A tableId below zero means the block is in no table; the comparison adds 1 for each
        // block that is in one.
        inTable += f.page()->getBlock(i)->tableId >= 0;
    }
    EXPECT_EQ(inTable, 4);
}

// Two grids apart form two tables, each widened to its own bounds only.
TEST(TextLayoutTest, SeparateGridsFormSeparateTables)
{
    PageFeeder f;
    f.text(100, 700, "A1", 6);
    f.text(300, 700, "A2", 6);
    f.text(100, 640, "A3", 6);
    f.text(300, 640, "A4", 6);
    f.text(120, 300, "B1", 6);
    f.text(400, 300, "B2", 6);
    f.text(120, 240, "B3", 6);
    f.text(400, 240, "B4", 6);
    f.finish();
    EXPECT_EQ(f.dump(), "A1\n\nA2\n\nA3\n\nA4\n\nB1\n\nB2\n\nB3\n\nB4\n\n");
    ASSERT_EQ(f.page()->getBlockCount(), 8);
    // Grouping by tableId catches both errors: one table over both grids leaves too few keys, and
    // blocks outside a table collect under a negative key.
    std::map<int, std::vector<const TextLineGroup *>> tables;
    for (int i = 0; i < f.page()->getBlockCount(); ++i) {
        tables[f.page()->getBlock(i)->tableId].push_back(f.page()->getBlock(i));
    }
    ASSERT_EQ(tables.size(), 2u);
    for (const auto &[id, members] : tables) {
        ASSERT_GE(id, 0);
        ASSERT_EQ(members.size(), 4u);
        // The expected bounds are the union of the members' boxes. In x that is 100 to 312 for the
        // first grid and 120 to 412 for the second, so bounds shared between the tables would
        // fail.
        double xMin = DBL_MAX, xMax = -DBL_MAX, yMin = DBL_MAX, yMax = -DBL_MAX;
        for (const TextLineGroup *b : members) {
            xMin = std::min(xMin, b->xMin);
            xMax = std::max(xMax, b->xMax);
            yMin = std::min(yMin, b->yMin);
            yMax = std::max(yMax, b->yMax);
        }
        for (const TextLineGroup *b : members) {
            EXPECT_EQ(b->ExMin, xMin);
            EXPECT_EQ(b->ExMax, xMax);
            EXPECT_EQ(b->EyMin, yMin);
            EXPECT_EQ(b->EyMax, yMax);
        }
    }
}

TEST(TextLayoutTest, LargerHeadingAfterBodyStartsANewFlow)
{
    PageFeeder f;
    column(f, 100, 700, { "body text", "more body" });
    f.setFontSize(14);
    // The heading sits 18 units below the last body line and starts at the same x, so it is the
    // larger size that sets it apart from the body.
    f.text(100, 670, "Heading", 8);
    f.finish();
    int flows = 0;
    for (TextStory *s = f.page()->getFlows(); s; s = s->getNext()) {
        ++flows;
    }
    EXPECT_EQ(flows, 2);
}

TEST(TextLayoutTest, PhysicalLayoutKeepsVerticalGaps)
{
    PageFeeder f;
    f.text(100, 700, "a", 6);
    f.text(100, 670, "b", 6);
    f.text(100, 570, "c", 6);
    f.finish(true);
    // The gap of 30 gives three newlines and the gap of 100 gives five, not ten: blank lines
    // follow the distance but do not grow in proportion to it.
    EXPECT_EQ(f.dump(true), "a\n\n\nb\n\n\n\n\nc\n");
}

TEST(TextLayoutTest, PhysicalLayoutIndentsByColumns)
{
    PageFeeder f;
    f.text(100, 700, "left", 6);
    f.text(160, 700, "far", 6);
    f.finish(true);
    const std::string text = f.dump(true);
    // "left" ends at 124 and "far" starts at 160. Only a space after "left" is required here, so
    // the test does not depend on the exact width of the indent.
    EXPECT_NE(text.find("left "), std::string::npos) << text;
    EXPECT_EQ(text.back(), '\n');
}

TEST(TextLayoutTest, FixedPitchColumnsComeFromPositions)
{
    PageFeeder f;
    f.text(100, 700, "aaaaaaaaaa", 6);
    f.text(130, 688, "bb", 6);
    f.finish(true, 6);
    // These two assertions guard the pointer steps below, which need one block with a second line
    // in it.
    ASSERT_EQ(f.page()->getBlockCount(), 1);
    const TextLineGroup *blk = f.page()->getBlock(0);
    ASSERT_EQ(blk->getLineCount(), 2);
    const TextLine *second = blk->getLines()->getNext();
    // With a pitch of 6, the 30 units between the two starts are 5 columns.
    EXPECT_EQ(second->col[0] - blk->col, 5);
    // 100 / 6 is 16.67, so the column is rounded to the nearest; truncation would give 16.
    EXPECT_EQ(blk->col, 17);
}

TEST(TextLayoutTest, SecondAnalysisChangesNothing)
{
    PageFeeder f;
    column(f, 100, 700, { "one", "two" });
    f.finish();
    const std::string first = f.dump();
    // The page has already been analysed by finish, so this run meets blocks and flows that exist
    // and must neither double nor reorder them.
    f.page()->coalesce(false, 0, false);
    EXPECT_EQ(f.dump(), first);
    // Pinning the text itself keeps two equally wrong dumps from passing.
    EXPECT_EQ(first, "one\ntwo\n\n");
}

TEST(TextLayoutTest, RightToLeftPageReadsRightColumnFirst)
{
    PageFeeder f;
    const std::vector<Unicode> hebrew = { 0x05D0, 0x05D1, 0x05D2 };
    auto hebrewWord = [&](double x, double y) {
        for (size_t i = 0; i < hebrew.size(); ++i) {
            // Each letter is its own glyph, 6 units wide and touching the next, so three of them
            // form one word.
            f.glyph(x + 6.0 * static_cast<double>(i), y, 6, 0, { hebrew[i] });
        }
    };
    hebrewWord(100, 700);
    hebrewWord(100, 688);
    hebrewWord(300, 700);
    hebrewWord(300, 688);
    f.finish();
    EXPECT_FALSE(f.page()->primaryIsLR());
    const TextLineGroup *first = f.page()->getFlows()->getBlocks();
    // The left column was fed first, so a first block at 300 shows that the direction of the page,
    // not the feeding order, decided.
    EXPECT_DOUBLE_EQ(first->xMin, 300);
}

TEST(TextLayoutTest, EmptyPageHasNoBlocks)
{
    PageFeeder f;
    f.finish();
    EXPECT_EQ(f.page()->getBlockCount(), 0);
    EXPECT_EQ(f.page()->getFlows(), nullptr);
    EXPECT_EQ(f.dump(), "");
}

TEST(TextLayoutTest, RawOrderKeepsContentOrder)
{
    PageFeeder f(true);
    // The lower line is fed first and must stay first, although it is below the other on the page.
    f.text(100, 600, "second", 6);
    f.text(100, 700, "first", 6);
    f.text(137, 700, "word", 6);
    f.finish();
    // "first" ends at 130 and "word" starts at 137, so raw order still turns gaps into spaces.
    // Lines end in one newline, with no blank line between them.
    EXPECT_EQ(f.dump(), "second\nfirst word\n");
}

// Pages of more blocks than the walk's index keeps in one leaf, fed in an
// order unlike the reading order: columns of paragraphs (three lines each,
// each column set a little lower than the one before, so no grid forms)
// read column by column, a grid read row by row.
TEST(TextLayoutTest, ManyBlocksKeepTheirReadingOrder)
{
    struct Case
    {
        const char *name;
        int columns, rows, lines;
        double dx, dy, stagger;
        bool byRows;
    };
    const Case cases[] = {
        { "two columns of paragraphs", 2, 10, 3, 250, 70, 24, false },
        { "three columns of paragraphs", 3, 8, 3, 170, 80, 8, false },
        { "grid", 5, 9, 1, 100, 24, 0, true },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PageFeeder f;
        auto label = [](int k, int r) { return "c" + std::to_string(k) + "r" + std::to_string(r); };
        // Bottom row first, right column first.
        for (int r = c.rows - 1; r >= 0; --r) {
            for (int k = c.columns - 1; k >= 0; --k) {
                // The stagger shifts each column down by a fixed amount, 24 units in the first
                // case, so that paragraphs side by side do not share a top. The grid has a stagger
                // of 0 and its rows line up.
                const double top = 760 - c.dy * r - c.stagger * k;
                for (int l = 0; l < c.lines; ++l) {
                    f.text(60 + c.dx * k, top - 8.0 * l, label(k, r) + std::string(1, static_cast<char>('a' + l)), 6);
                }
            }
        }
        f.finish();
        EXPECT_EQ(f.page()->getBlockCount(), c.columns * c.rows);
        std::string expected;
        for (int i = 0; i < c.columns * c.rows; ++i) {
            // i counts blocks in reading order. For i = 11, the two columns of ten rows give
            // column 1, row 1, while the grid of five columns gives column 1, row 2.
            const int k = c.byRows ? i % c.columns : i / c.rows;
            const int r = c.byRows ? i / c.columns : i % c.rows;
            for (int l = 0; l < c.lines; ++l) {
                // Lines inside a block end in one newline, and the last line adds the blank line
                // that separates it from the next block.
                expected += label(k, r) + std::string(1, static_cast<char>('a' + l)) + (l + 1 < c.lines ? "\n" : "\n\n");
            }
        }
        EXPECT_EQ(f.dump(), expected);
    }
}
// Long rows, long bands between two blocks and chains of overlapping starts
// take the indexed paths of the column assignment, the column ranges and the
// block-between test; the columns and ranges must still be those of the
// pairwise rules, and staggered columns still read column by column.
TEST(TextLayoutTest, LongRowsAndColumnsFollowThePairwiseRules)
{
    struct Case
    {
        const char *name;
        int count;
        // Where block i starts and what it says.
        double (*x)(int);
        double (*y)(int);
        int (*length)(int);
        // The size serves as both font size and character advance, so widths and gaps keep their
        // proportion to the text.
        double size;
    };
    // The lambdas capture nothing, which lets them convert to the plain function pointers of Case.
    const Case cases[] = {
        { "one long row", 300, [](int i) { return 5.0 + 2 * i; }, [](int) { return 400.0; }, [](int) { return 1; }, 0.5 },
        { "staggered columns", 200, [](int i) { return i % 2 ? 300.0 : 60.0; }, [](int i) { return 760.0 - 6 * (i / 2) - 1.5 * (i % 2); }, [](int) { return 3; }, 2 },
        { "staircase", 150, [](int i) { return 60.0 + 0.3 * i; }, [](int i) { return 760.0 - 5 * i; }, [](int i) { return 1 + i % 23; }, 2 },
        { "skewed grid", 240, [](int i) { return 40.0 + 45 * (i % 12) + 0.05 * (i / 12); }, [](int i) { return 760.0 - 6 * (i / 12); }, [](int i) { return 2 + i % 5; }, 2 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PageFeeder f;
        f.setFontSize(c.size);
        for (int i = 0; i < c.count; ++i) {
            f.text(c.x(i), c.y(i), std::string(static_cast<size_t>(c.length(i)), static_cast<char>('a' + i % 26)), c.size);
        }
        f.finish();
        TextPage *page = f.page();
        // Each string must stay a block of its own; the checks below compare single blocks and
        // would mean little if some had merged.
        ASSERT_EQ(page->getBlockCount(), c.count);
        std::vector<const TextLineGroup *> blocks;
        for (int i = 0; i < c.count; ++i) {
            blocks.push_back(page->getBlock(i));
        }
        for (const TextLineGroup *a : blocks) {
            // The range starts as the full page width and shrinks to the nearest neighbour on
            // either side. In the long row the second block spans 7 to 7.5, its neighbours end at
            // 5.5 and start at 9, so its range is 5.5 to 9.
            double priMin = 0, priMax = page->getPageWidth();
            for (const TextLineGroup *b : blocks) {
                // Only blocks that share some height with a limit it; the strict comparisons leave
                // out those that merely touch.
                if (b != a && b->yMin < a->yMax && b->yMax > a->yMin) {
                    if (b->xMin < a->xMin) {
                        // A neighbour that overlaps a is cut off at a's own edge, so the range
                        // still contains the whole of a.
                        priMin = std::max(priMin, std::min(b->xMax, a->xMin));
                    }
                    if (b->xMax > a->xMax) {
                        priMax = std::min(priMax, std::max(b->xMin, a->xMax));
                    }
                }
            }
            EXPECT_EQ(a->priMin, priMin);
            EXPECT_EQ(a->priMax, priMax);
        }
        std::vector<const TextLineGroup *> byStart = blocks;
        // The column rule builds on blocks further left, so they have to come first; equal starts
        // are ordered by yMin.
        std::stable_sort(byStart.begin(), byStart.end(), [](const TextLineGroup *a, const TextLineGroup *b) { return a->xMin < b->xMin || (a->xMin == b->xMin && a->yMin < b->yMin); });
        bool anyColumn = false;
        for (size_t i = 0; i < byStart.size(); ++i) {
            const TextLineGroup *b = byStart[i];
            long long col = 0;
            for (size_t j = 0; j < i; ++j) {
                const TextLineGroup *e = byStart[j];
                // The column is taken from the page rather than computed again. That is enough
                // because e comes earlier in the order and has had its own check.
                long long v = e->col;
                if (e->xMax < b->xMin) {
                    // A block wholly to the left pushes b past its columns plus three. If nColumns
                    // is 1, the long row gets columns 0, 4, 8 and so on.
                    v += e->nColumns + 3;
                } else if (e->xMax != e->xMin) {
                    // Where b starts within e, it gets the matching share of e's columns, rounded
                    // down: starting 4 units into a width of 10 with 5 columns adds 2. The
                    // condition above avoids dividing by a zero width.
                    v += static_cast<long long>((b->xMin - e->xMin) / (e->xMax - e->xMin) * e->nColumns);
                }
                col = std::max(col, v);
            }
            EXPECT_EQ(b->col, col) << "block " << i;
            anyColumn |= col > 0;
        }
        // Without this, a page with all columns at 0 could agree with the rule and prove nothing.
        EXPECT_TRUE(anyColumn);
    }

    // The staggered columns: the left column, then the right one, each a
    // flow; cut by a block across both, each half reads so above it, and
    // the halves below.
    for (bool cut : { false, true }) {
        SCOPED_TRACE(cut ? "cut" : "whole");
        PageFeeder f;
        f.setFontSize(2);
        const int rows = 100;
        // When cut, rows from 50 on move down by 10 to make room: row 49 has its top at 466 and
        // row 50 at 450.
        auto top = [&](int r) { return 760 - 6.0 * r - (cut && r >= rows / 2 ? 10 : 0); };
        for (int i = 0; i < 2 * rows; ++i) {
            f.text(i % 2 ? 300 : 60, top(i / 2) - 1.5 * (i % 2), (i % 2 ? "R" : "L") + std::to_string(i / 2), 2);
        }
        if (cut) {
            // Six characters at 45 each reach from 60 to 330, over both columns, at y 456 between
            // the halves. It is fed last, so its place in the text comes from its position.
            f.text(60, top(rows / 2) + 6, "across", 45);
        }
        f.finish();
        std::string expected;
        for (int half = 0; half < (cut ? 2 : 1); ++half) {
            // Cut, the halves are rows 0 to 49 and 50 to 99; whole, one pass covers all 100.
            const int from = cut ? half * rows / 2 : 0, to = cut ? from + rows / 2 : rows;
            for (int side = 0; side < 2; ++side) {
                for (int r = from; r < to; ++r) {
                    expected += (side ? "R" : "L") + std::to_string(r) + "\n";
                }
                // The blank line closes a flow, not a block: rows of one side follow each other
                // with single newlines.
                expected += "\n";
            }
            if (cut && half == 0) {
                // The block across starts the flow of the left half below.
                expected += "across\n";
            }
        }
        EXPECT_EQ(f.dump(), expected);
    }
}
} // namespace
