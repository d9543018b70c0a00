// Layout analysis, first half: rules and links onto words, blocks grown out
// of the baseline pools, duplicate removal, lines, spaces and columns.

#include <algorithm>
#include <climits>
#include <cmath>
#include <unordered_set>

#include "base/Numbers.h"
#include "fonts/GlobalParams.h"
#include "fonts/UnicodeMap.h"
#include "text/TextOutputDev.h"

namespace {

// Start of a word along the writing direction, and whether a comes first.
bool comesFirst(const TextWord *a, const TextWord *b)
{
    // The comparison goes by the rotation of a, so both words must come from a pool of the same
    // rotation. Equal starts return false, which leaves the candidate found first in place.
    switch (a->rot) {
    case 0:
    default:
        return a->xMin < b->xMin;
    case 1:
        return a->yMin < b->yMin;
    case 2:
        return a->xMax > b->xMax;
    case 3:
        return a->yMax > b->yMax;
    }
}

// The first non-empty bucket at or after *firstIdx, and the head among it and
// up to three following buckets that comes first along the writing
// direction. *firstIdx advances past empty buckets (they stay empty).
TextWord *findSeed(TextPool *pool, int *firstIdx, int *seedIdx)
{
    int idx = std::max(*firstIdx, pool->getMinBaseIdx());
    const int maxIdx = pool->getMaxBaseIdx();
    while (idx <= maxIdx && !pool->getPool(idx)) {
        ++idx;
    }
    *firstIdx = idx;
    if (idx > maxIdx) {
        return nullptr;
    }
    TextWord *best = pool->getPool(idx);
    *seedIdx = idx;
    // Looking a few buckets further lets a word with a slightly larger base index that starts
    // earlier become the seed; otherwise a line could begin in its middle. The heads are enough
    // because a sorted bucket has its earliest word in front.
    for (int i = idx + 1; i <= idx + 3 && i <= maxIdx; ++i) {
        TextWord *w = pool->getPool(i);
        if (w && comesFirst(w, best)) {
            best = w;
            *seedIdx = i;
        }
    }
    return best;
}

// Whether w overlaps [lo, hi] along the primary axis of its rotation.
bool primaryOverlaps(const TextWord *w, double lo, double hi)
{
    // Odd rotations are written along y. The comparisons are strict, so a word that merely touches
    // the range does not overlap it.
    if (w->rot & 1) {
        return w->yMin < hi && w->yMax > lo;
    }
    return w->xMin < hi && w->xMax > lo;
}

// In a bucket sorted along the writing direction, no word after w can start
// before hi (rotations 0, 1) or end after lo (rotations 2, 3).
bool pastPrimaryRange(const TextWord *w, double lo, double hi)
{
    switch (w->rot) {
    case 0:
    default:
        return w->xMin >= hi;
    case 1:
        return w->yMin >= hi;
    case 2:
        return w->xMax <= lo;
    case 3:
        return w->yMax <= lo;
    }
}

bool boxesOverlap(const TextWord *a, const TextWord *b)
{
    return a->xMin < b->xMax && b->xMin < a->xMax && a->yMin < b->yMax && b->yMin < a->yMax;
}

// The caller has to keep both stretches inside their words. With n = 0 the answer is true, so
// removeDuplicates checks for a positive length first.
bool sameCodes(const TextWord *a, int aStart, const TextWord *b, int bStart, int n)
{
    for (int i = 0; i < n; ++i) {
        if (a->chars[static_cast<size_t>(aStart + i)].text != b->chars[static_cast<size_t>(bStart + i)].text) {
            return false;
        }
    }
    return true;
}

// The side on which the word ends in its writing direction, which for rotations 2 and 3 is the
// smaller coordinate.
double wordEndBound(const TextWord *w)
{
    switch (w->rot) {
    case 0:
    default:
        return w->xMax;
    case 1:
        return w->yMax;
    case 2:
        return w->xMin;
    case 3:
        return w->yMin;
    }
}

// The side on which the line starts in its writing direction, which for rotations 2 and 3 is the
// larger coordinate.
double lineStart(const TextLine *l)
{
    switch (l->rot) {
    case 0:
    default:
        return l->xMin;
    case 1:
        return l->yMin;
    case 2:
        return l->xMax;
    case 3:
        return l->yMax;
    }
}

// Whether a sorts before b by primary start (rotations 2 and 3 descending).
bool startsBefore(int rot, double a, double b)
{
    return (rot == 0 || rot == 1) ? a < b : a > b;
}

// Base order of lines: rotations 0 and 3 ascending, 1 and 2 descending.
bool baseBefore(int rot, double a, double b)
{
    return (rot == 0 || rot == 3) ? a < b : a > b;
}

// Columns stop at a quarter of the int range, so the sum of two still fits an int.
int clampColumn(long long c)
{
    return static_cast<int>(std::clamp<long long>(c, 0, INT_MAX / 4));
}

} // namespace

// TextLine

TextLine::TextLine(TextLineGroup *blkA, int rotA, double baseA) : blk(blkA), rot(rotA), base(baseA) { }

// The line owns its words, and next has to be read before the word is deleted.
TextLine::~TextLine()
{
    for (TextWord *w = words; w;) {
        TextWord *n = w->next;
        delete w;
        w = n;
    }
}

// Takes over the word and puts it at the tail. Its next pointer is cleared because the word comes
// out of a pool bucket's chain, while lastWord has to end this list. The first word sets the box
// and later ones widen it.
void TextLine::addWord(TextWord *word)
{
    word->next = nullptr;
    if (lastWord) {
        lastWord->next = word;
        xMin = std::min(xMin, word->xMin);
        yMin = std::min(yMin, word->yMin);
        xMax = std::max(xMax, word->xMax);
        yMax = std::max(yMax, word->yMax);
    } else {
        words = word;
        xMin = word->xMin;
        yMin = word->yMin;
        xMax = word->xMax;
        yMax = word->yMax;
    }
    lastWord = word;
}

// Gap from the end of this line to the start of the other along the writing direction, negative
// when they overlap. In rotation 2, a line from x 300 to 400 followed by one from 200 to 280 gives
// 300 - 280 = 20.
double TextLine::primaryDelta(const TextLine *line) const
{
    switch (rot) {
    case 0:
    default:
        return line->xMin - xMax;
    case 1:
        return line->yMin - yMax;
    case 2:
        return xMin - line->xMax;
    case 3:
        return yMin - line->yMax;
    }
}

bool TextLine::isBefore(const TextLine *line) const
{
    // Lines that start at the same place are ordered by base, earlier line first.
    return startsBefore(rot, lineStart(this), lineStart(line)) || (lineStart(this) == lineStart(line) && baseBefore(rot, base, line->base));
}

// Finishes a line once its words are in: joins words or marks spaces between them, then flattens
// them into the text, edge and col tables that the dump methods index. All three depend on the
// final words, so no word may be added afterwards.
void TextLine::coalesce(const UnicodeMap *uMap)
{
    if (!words) {
        return;
    }
    const double fs0 = words->fontSize;
    if (words->next) {
        double threshold;
        // When one of the first two words has several characters, the letters are taken to be set
        // normally, and a gap of 3 percent of the font size already counts as a space.
        if (words->getLength() > 1 || words->next->getLength() > 1) {
            threshold = 0.03 * fs0;
        } else {
            // Single characters at the start suggest letters set apart, so the smallest gap is
            // taken as letter spacing. At size 10 with gaps 2, 2 and 5, m is 2 and the threshold
            // 2.6, so just the gap of 5 becomes a space. A longer word further on sets m to 0 and
            // brings back the 3 percent rule.
            double m = words->primaryDelta(words->next);
            for (TextWord *prev = words->next, *w = prev->next; w && m > 0; prev = w, w = w->next) {
                m = w->getLength() > 1 ? 0 : std::min(prev->primaryDelta(w), m);
            }
            threshold = m <= 0 ? 0.03 * fs0 : std::min(0.4 * fs0, 1.3 * m);
        }
        TextWord *a = words;
        while (a && a->next) {
            TextWord *b = a->next;
            if (a->primaryDelta(b) >= threshold) {
                a->spaceAfter = true;
                a = b;
            } else if (b->chars.front().font == a->chars.back().font && a->underlined == b->underlined && std::fabs(a->fontSize - b->fontSize) < 0.05 * fs0 && a->charPosEnd == b->chars.front().charPos) {
                // Words are joined when font, underlining and size agree and their character
                // positions follow on. a stays current, so it can absorb the next word as well.
                // The next pointer and lastWord have to be moved off b before it is deleted.
                a->merge(b);
                a->next = b->next;
                if (lastWord == b) {
                    lastWord = a;
                }
                delete b;
            } else {
                // Words that are close but differ in style stay apart, with no space between them
                // in the text.
                a = b;
            }
        }
    }

    long long total = 0;
    for (TextWord *w = words; w; w = w->next) {
        total += w->getLength() + (w->spaceAfter ? 1 : 0);
    }
    // One below INT_MAX, because edge and col need len + 1 entries and that count has to fit an
    // int too.
    len = static_cast<int>(std::min<long long>(total, INT_MAX - 1));
    text.assign(static_cast<size_t>(len), 0);
    edge.assign(static_cast<size_t>(len) + 1, 0);
    size_t i = 0;
    for (TextWord *w = words; w && i < static_cast<size_t>(len); w = w->next) {
        for (const TextCharRecord &c : w->chars) {
            if (i >= static_cast<size_t>(len)) {
                break;
            }
            text[i] = c.text;
            edge[i] = c.edge;
            ++i;
        }
        // This edge is overwritten by the next word's first character unless a space follows,
        // which then starts here. A word with edges 100 and 106 ending at 112, a space, and a word
        // starting at 115 give edges 100, 106, 112, 115, so the space covers the gap between the
        // words.
        edge[i] = w->edgeEnd;
        if (w->spaceAfter && i < static_cast<size_t>(len)) {
            text[i] = 0x20;
            ++i;
            edge[i] = w->edgeEnd;
        }
    }
    edge[static_cast<size_t>(len)] = lastWord->edgeEnd;

    col.assign(static_cast<size_t>(len) + 1, 0);
    long long c = 0;
    char buf[8];
    for (size_t k = 0; k < static_cast<size_t>(len); ++k) {
        col[k] = clampColumn(c);
        // Columns are counted as dumpFragment counts its result: one per character for a Unicode
        // encoding, output bytes otherwise. Without a map they all stay 0.
        if (uMap && uMap->isUnicode()) {
            ++c;
        } else if (uMap) {
            c += uMap->mapUnicode(text[k], buf, sizeof buf);
        }
    }
    // The extra last entry holds the full width, so col[end] - col[start] gives the width of any
    // stretch, including one that reaches the end of the line.
    col[static_cast<size_t>(len)] = clampColumn(c);
    convertedLen = col[static_cast<size_t>(len)];
    // dumpReadingOrder reads this flag and drops the last character when it joins the line to the
    // next.
    hyphenated = len > 0 && text[static_cast<size_t>(len) - 1] == '-';
}

// TextLineGroup

TextLineGroup::TextLineGroup(TextPage *pageA, int rotA) : page(pageA), rot(rotA), priMin(0), priMax(pageA->getPageWidth()), pool(std::make_unique<TextPool>()) { }

// The block owns its lines, and through them the words they hold.
TextLineGroup::~TextLineGroup()
{
    for (TextLine *l = lines; l;) {
        TextLine *n = l->next;
        delete l;
        l = n;
    }
}

void TextLineGroup::addWord(TextWord *word)
{
    // A minimum above the maximum marks a block that has no words yet.
    if (xMin > xMax) {
        xMin = word->xMin;
        xMax = word->xMax;
        yMin = word->yMin;
        yMax = word->yMax;
    } else {
        xMin = std::min(xMin, word->xMin);
        yMin = std::min(yMin, word->yMin);
        xMax = std::max(xMax, word->xMax);
        yMax = std::max(yMax, word->yMax);
    }
    // The words wait in the block's own pool until coalesce draws lines from it.
    pool->addWord(word);
}

// Gives 0 until coalesce has built the lines.
double TextLineGroup::leadFontSize() const
{
    return lines && lines->words ? lines->words->fontSize : 0;
}

// Removes text drawn twice in nearly the same place, as is done to imitate bold type. A word is
// compared with those after it in its bucket and with the buckets up to 0.2 font sizes further in
// base. A full repeat is deleted, and a partial one is cut off the front of the later word. The
// pool has to be sorted before the call.
void TextLineGroup::removeDuplicates()
{
    // Words whose start moved are out of their bucket's order, so the scan
    // over a bucket does not stop at them.
    std::unordered_set<const TextWord *> moved;
    const int minIdx = pool->getMinBaseIdx();
    const int maxIdx = pool->getMaxBaseIdx();
    for (int idx = minIdx; idx <= maxIdx; ++idx) {
        for (TextWord *a = pool->getPool(idx); a; a = a->next) {
            // t1 limits how far edges may differ along the writing direction and t2 how far the
            // sides may differ across it: 1 and 2 units at font size 10.
            const double t1 = 0.1 * a->fontSize;
            const double t2 = 0.2 * a->fontSize;
            const int lastIdx = pool->getBaseIdx(a->base + t2);
            const int na = a->getLength();
            for (int bIdx = idx; bIdx <= lastIdx; ++bIdx) {
                // In its own bucket the scan starts behind a, so a word is never compared with
                // itself. prev follows along because removing from the chain needs the
                // predecessor, with null standing for the head.
                TextWord *prev = bIdx == idx ? a : nullptr;
                TextWord *b = bIdx == idx ? a->next : pool->getPool(bIdx);
                while (b) {
                    TextWord *bNext = b->next;
                    bool removed = false;
                    if (!boxesOverlap(a, b)) {
                        if (!moved.count(b) && pastPrimaryRange(b, (a->rot & 1) ? a->yMin : a->xMin, (a->rot & 1) ? a->yMax : a->xMax)) {
                            break;
                        }
                        prev = b;
                        b = bNext;
                        continue;
                    }
                    const int nb = b->getLength();
                    const bool crossEqual = (a->rot & 1) ? (std::fabs(a->xMin - b->xMin) < t2 && std::fabs(a->xMax - b->xMax) < t2) : (std::fabs(a->yMin - b->yMin) < t2 && std::fabs(a->yMax - b->yMax) < t2);
                    auto edgeNear = [&](int ia, int ib) { return std::fabs(a->chars[static_cast<size_t>(ia)].edge - b->chars[static_cast<size_t>(ib)].edge) < t1; };
                    // Counts the leading characters of b that a already shows. Reaching the length
                    // of b removes b, a smaller count shortens it, and 0 leaves it alone.
                    int drop = 0;
                    if (na == nb && crossEqual && sameCodes(a, 0, b, 0, na) && edgeNear(0, 0) && edgeNear(na - 1, nb - 1)) {
                        drop = nb;
                    } else if (na < nb && crossEqual && sameCodes(b, 0, a, 0, na) && edgeNear(0, 0) && edgeNear(na - 1, na - 1)) {
                        drop = na;
                    } else if (nb < na && crossEqual && sameCodes(a, 0, b, 0, nb) && edgeNear(0, 0) && edgeNear(nb - 1, nb - 1)) {
                        drop = nb;
                    } else {
                        // Looks for an end of a that repeats the beginning of b. For "hello" and
                        // "lower", offsets 1 and 2 fail and offset 3 matches "lo" if the edges
                        // agree, so 2 characters are dropped and "wer" remains. Starting from the
                        // smallest offset finds the longest overlap first.
                        for (int i = 1; i < na; ++i) {
                            const int g = std::min(nb, na - i);
                            if (g > 0 && sameCodes(a, i, b, 0, g) && std::fabs(a->chars[static_cast<size_t>(i)].edge - b->chars[0].edge) < t1 && edgeNear(i + g - 1, g - 1)) {
                                drop = g;
                                break;
                            }
                        }
                    }
                    if (drop >= nb) {
                        pool->removeWord(bIdx, prev, b);
                        // The address has to leave the set before the word is freed, or the set
                        // would keep a dangling pointer.
                        moved.erase(b);
                        delete b;
                        removed = true;
                    } else if (drop > 0) {
                        // The rest of b is made to start where a ends. b keeps its place in the
                        // bucket although its start has changed, so it is recorded in moved.
                        b->dropLeadingChars(drop, wordEndBound(a));
                        moved.insert(b);
                    }
                    if (!removed) {
                        prev = b;
                    }
                    b = bNext;
                }
            }
        }
    }
}

// Keeps the lines ordered by base and then by start. curLine remembers the last insertion, which
// saves walking the whole list when lines arrive roughly in order.
void TextLineGroup::insertLine(TextLine *line)
{
    auto goesBefore = [&](const TextLine *l, const TextLine *e) {
        if (l->base != e->base) {
            return baseBefore(rot, l->base, e->base);
        }
        const double ls = lineStart(l), es = lineStart(e);
        // A tie on base and start counts as before, so the newer line goes in front of the older
        // one.
        return ls == es || startsBefore(rot, ls, es);
    };
    TextLine *prev = nullptr;
    TextLine *cur = lines;
    // The list is linked forwards, so the search can begin at curLine just when the new line does
    // not belong ahead of it.
    if (curLine && !goesBefore(line, curLine)) {
        prev = curLine;
        cur = curLine->next;
    }
    while (cur && !goesBefore(line, cur)) {
        prev = cur;
        cur = cur->next;
    }
    line->next = cur;
    if (prev) {
        prev->next = line;
    } else {
        lines = line;
    }
    curLine = line;
}

// Turns the pooled words into sorted lines with columns and then gives up the pool. It can
// therefore run once per block, and addWord must not be called afterwards.
void TextLineGroup::coalesce(const UnicodeMap *uMap, double fixedPitch)
{
    // Sorting comes first, because removeDuplicates ends its scans by the bucket order and
    // findSeed looks at the bucket heads alone.
    pool->sort();
    removeDuplicates();

    int firstIdx = pool->getMinBaseIdx();
    while (!pool->isEmpty()) {
        int seedIdx = 0;
        TextWord *seed = findSeed(pool.get(), &firstIdx, &seedIdx);
        if (!seed) {
            break;
        }
        pool->removeWord(seedIdx, nullptr, seed);
        auto *line = new TextLine(this, rot, seed->base);
        line->addWord(seed);
        const double fs = seed->fontSize;
        // Words belong to the line when their base is within half the seed's font size: a seed of
        // size 10 at base 200 accepts 195 to 205. The range stays tied to the seed, so it does not
        // drift as words are added.
        const double lo = line->base - 0.5 * fs, hi = line->base + 0.5 * fs;
        // With a fixed pitch, a gap of one pitch or more ends the line here; otherwise the limit
        // is 1.5 font sizes. What lies beyond becomes a line of its own.
        const double maxGap = fixedPitch != 0 ? fixedPitch : 1.5 * fs;
        const int idx0 = pool->getBaseIdx(lo), idx1 = pool->getBaseIdx(hi);
        for (;;) {
            TextWord *best = nullptr, *bestPrev = nullptr;
            int bestIdx = 0;
            bool complete = false;
            for (int idx = idx0; idx <= idx1 && !complete; ++idx) {
                TextWord *prev = nullptr;
                TextWord *w = pool->getPool(idx);
                // The first word in the base range is enough, as the bucket is sorted and no later
                // word in it starts earlier.
                while (w && !(w->base >= lo && w->base <= hi)) {
                    prev = w;
                    w = w->next;
                }
                if (!w) {
                    continue;
                }
                const double delta = line->lastWord->primaryDelta(w);
                // A word that starts this far back lies beside text the line already holds, so it
                // belongs to another line. The line is closed and the word stays in the pool as
                // material for a later seed.
                if (delta < -0.5 * fs) {
                    complete = true;
                } else if (delta < maxGap && (!best || comesFirst(w, best))) {
                    best = w;
                    bestPrev = prev;
                    bestIdx = idx;
                }
            }
            if (complete || !best) {
                break;
            }
            pool->removeWord(bestIdx, bestPrev, best);
            line->addWord(best);
        }
        insertLine(line);
        // charCount below needs line->len, which is filled in by this call.
        line->coalesce(uMap);
        charCount = static_cast<int>(std::min<long long>(static_cast<long long>(charCount) + line->len, INT_MAX));
        ++nLines;
    }
    // Columns depend on how the lines lie relative to one another, so this waits until all of them
    // are built.
    assignLineColumns(fixedPitch);
    pool.reset();
}

// Shifts the col tables from line-relative to block-relative columns, so that lines starting
// further in are indented in physical layout.
void TextLineGroup::assignLineColumns(double fixedPitch)
{
    std::vector<TextLine *> sorted;
    for (TextLine *l = lines; l; l = l->next) {
        sorted.push_back(l);
    }
    // Ordered by start, a line is placed after those that can push it to the right, and their
    // tables are already block-relative when read.
    std::stable_sort(sorted.begin(), sorted.end(), [](const TextLine *a, const TextLine *b) { return a->isBefore(b); });
    nColumns = 0;
    for (size_t i = 0; i < sorted.size(); ++i) {
        TextLine *l = sorted[i];
        long long d = 0;
        if (fixedPitch != 0) {
            double offset;
            switch (rot) {
            case 0:
            default:
                offset = l->xMin - xMin;
                break;
            case 1:
                offset = l->yMin - yMin;
                break;
            case 2:
                offset = xMax - l->xMax;
                break;
            case 3:
                offset = yMax - l->yMax;
                break;
            }
            // With a fixed pitch the column is the indent in whole pitches, rounded. An indent of
            // 29 at pitch 6 gives 4.83 + 0.5 = 5.33 and so column 5.
            d = saturatingDoubleToInt(offset / fixedPitch + 0.5);
        } else {
            const double start = lineStart(l);
            for (size_t j = 0; j < i; ++j) {
                const TextLine *e = sorted[j];
                bool endsBefore;
                switch (rot) {
                case 0:
                default:
                    endsBefore = l->xMin >= e->xMax;
                    break;
                case 1:
                    endsBefore = l->yMin >= e->yMax;
                    break;
                case 2:
                    endsBefore = e->xMin >= l->xMax;
                    break;
                case 3:
                    endsBefore = e->yMin >= l->yMax;
                    break;
                }
                long long c;
                if (endsBefore) {
                    // Leaves a blank column after a line that ends before this one starts: an end
                    // column of 12 puts l at 13 or later.
                    c = static_cast<long long>(e->col[static_cast<size_t>(e->len)]) + 1;
                } else {
                    int k = 0;
                    while (k < e->len) {
                        // Where the lines overlap, l is aligned with the first character of e
                        // whose middle lies past its start. With edges 100, 106, 112, 118, columns
                        // 3 to 6 and a start of 107, the middle 103 is passed and 109 is not, so
                        // the column is 4. If all are passed, k equals e->len, which col still
                        // covers.
                        const double mid = (e->edge[static_cast<size_t>(k)] + e->edge[static_cast<size_t>(k) + 1]) / 2;
                        const bool before = (rot == 0 || rot == 1) ? mid <= start : mid >= start;
                        if (!before) {
                            break;
                        }
                        ++k;
                    }
                    c = e->col[static_cast<size_t>(k)];
                }
                d = std::max(d, c);
            }
        }
        const int offset = clampColumn(d);
        // The last entry is shifted with the others, so differences within the table, which serve
        // as widths, stay the same below the cap.
        for (int &c : l->col) {
            c = clampColumn(static_cast<long long>(c) + offset);
        }
        nColumns = std::max(nColumns, l->col[static_cast<size_t>(l->len)]);
    }
}

// TextPage: the first steps of coalesce

void TextPage::attachRulesAndLinks()
{
    // This works on the page's pools, so it has to run while the words are still in them, before
    // buildBlocks moves them out. Horizontal rules are matched with rotations 0 and 2, vertical
    // ones with 1 and 3.
    for (const auto &rule : underlines) {
        if (rule->horiz) {
            for (int rot : { 0, 2 }) {
                TextPool *pool = pools[rot].get();
                if (pool->isEmpty()) {
                    continue;
                }
                const double y = rule->y0;
                // The search reaches further to one side of the rule than to the other, and
                // rotation 2 mirrors the distances of rotation 0. Whole buckets are taken without
                // testing the base of a word again.
                const int i0 = pool->getBaseIdx(rot == 0 ? y - 2 : y - 4), i1 = pool->getBaseIdx(rot == 0 ? y + 4 : y + 2);
                for (int idx = i0; idx <= i1; ++idx) {
                    for (TextWord *w = pool->getPool(idx); w; w = w->next) {
                        // The word may stick out by less than 1 unit at either end: a rule from
                        // 100 to 150 still underlines a word from 99.5 to 150.5.
                        if (rule->x0 < w->xMin + 1 && w->xMax - 1 < rule->x1) {
                            w->underlined = true;
                        }
                    }
                }
            }
        } else {
            for (int rot : { 1, 3 }) {
                TextPool *pool = pools[rot].get();
                if (pool->isEmpty()) {
                    continue;
                }
                const double x = rule->x0;
                const int i0 = pool->getBaseIdx(rot == 1 ? x - 4 : x - 2), i1 = pool->getBaseIdx(rot == 1 ? x + 2 : x + 4);
                for (int idx = i0; idx <= i1; ++idx) {
                    for (TextWord *w = pool->getPool(idx); w; w = w->next) {
                        if (rule->y0 < w->yMin + 1 && w->yMax - 1 < rule->y1) {
                            w->underlined = true;
                        }
                    }
                }
            }
        }
    }
    for (const auto &area : links) {
        for (int rot = 0; rot < 4; ++rot) {
            TextPool *pool = pools[rot].get();
            if (pool->isEmpty()) {
                continue;
            }
            // Buckets are indexed by base, which is an x position for odd rotations and a y
            // position for even ones.
            const int i0 = pool->getBaseIdx((rot & 1) ? area->xMin : area->yMin);
            const int i1 = pool->getBaseIdx((rot & 1) ? area->xMax : area->yMax);
            for (int idx = i0; idx <= i1; ++idx) {
                for (TextWord *w = pool->getPool(idx); w; w = w->next) {
                    // The word has to lie inside the area on all four sides, with less than 2
                    // units of overhang allowed. Where areas overlap, the later one in links
                    // replaces the earlier.
                    if (w->xMin + 2 > area->xMin && w->xMax - 2 < area->xMax && w->yMin + 2 > area->yMin && w->yMax - 2 < area->yMax) {
                        w->link = area->link;
                    }
                }
            }
        }
    }
}

// Groups words into blocks, one rotation after another. A block grows from a seed word until no
// neighbour fits and is then split into lines. Words move from the page's pool into the block's,
// so none can end up in two blocks. The counts are added to what charCounts already holds.
void TextPage::buildBlocks(double fixedPitch, double minColSpacing1, int charCounts[4])
{
    const UnicodeMap *uMap = globalParams ? globalParams->getTextEncoding() : nullptr;
    TextLineGroup *lastBlk = nullptr;
    for (int rot = 0; rot < 4; ++rot) {
        TextPool *pool = pools[rot].get();
        int firstIdx = pool->getMinBaseIdx();
        // With every word's extent along the line in order (start <= end),
        // the side scans below may stop where the sorted bucket has passed
        // every word that could still be a neighbour.
        bool properWords = true;
        for (int idx = pool->getMinBaseIdx(); properWords && idx <= pool->getMaxBaseIdx(); ++idx) {
            for (const TextWord *w = pool->getPool(idx); w; w = w->next) {
                // Written as a negated comparison so that a NaN coordinate also turns the early
                // stop off.
                if (!((rot & 1) ? w->yMin <= w->yMax : w->xMin <= w->xMax)) {
                    properWords = false;
                    break;
                }
            }
        }
        while (!pool->isEmpty()) {
            int seedIdx = 0;
            TextWord *seed = findSeed(pool, &firstIdx, &seedIdx);
            if (!seed) {
                break;
            }
            pool->removeWord(seedIdx, nullptr, seed);
            auto *blk = new TextLineGroup(this, rot);
            blk->addWord(seed);
            const double fs = seed->fontSize;
            // These two track the first and last base in the block, and the reach of the searches
            // below grows with them.
            double minBase = seed->base, maxBase = seed->base;
            const double lineSpace = 1.5 * fs, intraLineSpace = 0.5 * fs;
            const double colSpace1 = minColSpacing1 * fs, colSpace2 = fs;
            const bool vertical = rot & 1;
            auto blkLo = [&] { return vertical ? blk->yMin : blk->xMin; };
            auto blkHi = [&] { return vertical ? blk->yMax : blk->xMax; };
            auto move = [&](int idx, TextWord *prev, TextWord *w) {
                // The word leaves the page's pool before it enters the block's, because both chain
                // words through the same next pointer.
                pool->removeWord(idx, prev, w);
                blk->addWord(w);
            };
            // Scans buckets lo..hi (in either direction) and moves every word
            // that accept() takes; the range ends at the first word past
            // [rangeLo, rangeHi] in sorted order.
            auto sweep = [&](int from, int to, auto accept, auto rangeLo, auto rangeHi) {
                bool any = false;
                const int step = from <= to ? 1 : -1;
                for (int idx = from;; idx += step) {
                    TextWord *prev = nullptr;
                    for (TextWord *w = pool->getPool(idx); w;) {
                        // Read in advance, as accepting the word links it into another chain.
                        TextWord *next = w->next;
                        // The range is asked for again at each word because accepted words widen
                        // the block during the sweep.
                        if (pastPrimaryRange(w, rangeLo(), rangeHi())) {
                            break;
                        }
                        if (accept(w)) {
                            move(idx, prev, w);
                            any = true;
                        } else {
                            prev = w;
                        }
                        w = next;
                    }
                    // Tested at the bottom so that a sweep whose two ends are the same bucket
                    // still visits it.
                    if (idx == to) {
                        break;
                    }
                }
                return any;
            };
            for (;;) {
                for (;;) {
                    bool moved = false;
                    // Above.
                    moved |= sweep(
                            pool->getBaseIdx(minBase), pool->getBaseIdx(minBase - lineSpace),
                            [&](TextWord *w) {
                                // Accepts words of nearly the seed's size up to one line space
                                // above the block. minBase moves at once, but the buckets of this
                                // sweep were fixed at its start, so lines still higher up are
                                // reached in the next round.
                                if (w->base < minBase && w->base >= minBase - lineSpace && primaryOverlaps(w, blkLo(), blkHi()) && std::fabs(w->fontSize - fs) < 0.05 * fs) {
                                    minBase = w->base;
                                    return true;
                                }
                                return false;
                            },
                            blkLo, blkHi);
                    // Below.
                    moved |= sweep(
                            pool->getBaseIdx(maxBase), pool->getBaseIdx(maxBase + lineSpace),
                            [&](TextWord *w) {
                                // The same test downwards, with maxBase following the accepted
                                // words.
                                if (w->base > maxBase && w->base <= maxBase + lineSpace && primaryOverlaps(w, blkLo(), blkHi()) && std::fabs(w->fontSize - fs) < 0.05 * fs) {
                                    maxBase = w->base;
                                    return true;
                                }
                                return false;
                            },
                            blkLo, blkHi);
                    // Same lines.
                    moved |= sweep(
                            pool->getBaseIdx(minBase - intraLineSpace), pool->getBaseIdx(maxBase + intraLineSpace),
                            [&](TextWord *w) {
                                // Words on lines the block already covers may differ in size by up
                                // to 60 percent, which lets in raised or small text, and may lie
                                // up to colSpace1 outside the block.
                                if (w->base >= minBase - intraLineSpace && w->base <= maxBase + intraLineSpace && primaryOverlaps(w, blkLo() - colSpace1, blkHi() + colSpace1)
                                    && std::fabs(w->fontSize - fs) < 0.6 * fs) {
                                    minBase = std::min(minBase, w->base);
                                    maxBase = std::max(maxBase, w->base);
                                    return true;
                                }
                                return false;
                            },
                            [&] { return blkLo() - colSpace1; }, [&] { return blkHi() + colSpace1; });
                    // An accepted word can bring others into reach, so the three sweeps repeat
                    // until none moves a word. This ends because a round that continues has taken
                    // at least one word from the pool.
                    if (!moved) {
                        break;
                    }
                }
                // Left, then right side: up to three buckets with one
                // neighbour each.
                bool sideMoved = false;
                for (int side = 0; side < 2; ++side) {
                    // Worked out afresh for each side, since words taken on the left can widen the
                    // base range.
                    const int i0 = pool->getBaseIdx(minBase - intraLineSpace), i1 = pool->getBaseIdx(maxBase + intraLineSpace);
                    std::vector<std::pair<int, TextWord *>> picks;
                    for (int idx = i0; idx <= i1; ++idx) {
                        TextWord *prev = nullptr;
                        for (TextWord *w = pool->getPool(idx); w; prev = w, w = w->next) {
                            const double wLo = vertical ? w->yMin : w->xMin, wHi = vertical ? w->yMax : w->xMax;
                            // Rotations 0 and 1 sort by start, 2 and 3 by end
                            // descending.
                            if (properWords && (rot < 2 ? (side == 0 ? wLo > blkLo() : wLo >= blkHi() + colSpace2) : (side == 0 ? wHi <= blkLo() - colSpace2 : wHi < blkHi()))) {
                                break;
                            }
                            // Side neighbours must be within 20 percent of the seed's size,
                            // stricter than on the same lines but looser than above and below.
                            if (!(w->base >= minBase - intraLineSpace && w->base <= maxBase + intraLineSpace) || !(std::fabs(w->fontSize - fs) < 0.2 * fs)) {
                                continue;
                            }
                            const bool ok = side == 0 ? (wHi <= blkLo() && wHi > blkLo() - colSpace2) : (wLo >= blkHi() && wLo < blkHi() + colSpace2);
                            if (ok) {
                                // The predecessor is stored because removal needs it; null means
                                // the word is the head of its bucket.
                                picks.emplace_back(idx, prev);
                                break;
                            }
                        }
                    }
                    // Neighbours in more than three buckets are treated as a column of their own,
                    // and then none of them is taken.
                    if (!picks.empty() && picks.size() <= 3) {
                        for (auto &[idx, prev] : picks) {
                            // There is at most one pick per bucket, so removing one does not
                            // disturb the stored predecessor of another.
                            TextWord *w = prev ? prev->next : pool->getPool(idx);
                            move(idx, prev, w);
                            minBase = std::min(minBase, w->base);
                            maxBase = std::max(maxBase, w->base);
                        }
                        sideMoved = true;
                    }
                }
                // A side pick widens the block, so the sweeps run again before the block is
                // considered complete.
                if (!sideMoved) {
                    break;
                }
            }
            blk->coalesce(uMap, fixedPitch);
            blocks.push_back(blk);
            // The chain follows the same order as blocks. lastBlk is declared outside the rotation
            // loop, so it also links the last block of one rotation to the first of the next.
            if (lastBlk) {
                lastBlk->next = blk;
            }
            lastBlk = blk;
            // Added in 64 bits and held at INT_MAX, so a huge page cannot wrap the count.
            charCounts[rot] = static_cast<int>(std::min<long long>(static_cast<long long>(charCounts[rot]) + blk->charCount, INT_MAX));
        }
    }
}
