// The text page's intake: fonts, words and characters, the baseline pools,
// and the replacement-text collector.

#include <algorithm>
#include <climits>
#include <cmath>

#include "base/Error.h"
#include "base/Numbers.h"
#include "base/UTF.h"
#include "fonts/GfxFont.h"
#include "fonts/GlobalParams.h"
#include "fonts/UnicodeMap.h"
#include "interpreter/GfxColor.h"
#include "interpreter/GfxState.h"
#include "text/TextGeometry.h"
#include "text/TextOutputDev.h"

namespace {

// Char positions count shown-string bytes; a hostile page cannot push the
// count past INT_MAX.
int addClamped(int a, long long b)
{
    // The sum is formed in 64 bits so that it cannot wrap before the clamp: INT_MAX - 1 plus 4
    // bytes gives INT_MAX, and a negative sum gives 0.
    const long long sum = static_cast<long long>(a) + b;
    return static_cast<int>(std::clamp<long long>(sum, 0, INT_MAX));
}

// A free-standing accent and the mark that replaces it once it is attached to a letter, for
// example 0x00B4 and 0x0301.
struct CombiningPair
{
    Unicode spacing;
    Unicode combining;
};

constexpr CombiningPair combiningTable[] = { { 0x0060, 0x0300 }, { 0x00A8, 0x0308 }, { 0x00AF, 0x0304 }, { 0x00B4, 0x0301 }, { 0x00B8, 0x0327 }, { 0x02C6, 0x0302 },
                                             { 0x02C7, 0x030C }, { 0x02D8, 0x0306 }, { 0x02D9, 0x0307 }, { 0x02DA, 0x030A }, { 0x02DC, 0x0303 }, { 0x02DD, 0x030B } };

// Returns 0 for a character that is not in the spacing column, so callers use the result as a test
// too. A mark that is already in combining form also gives 0.
Unicode combiningFormOf(Unicode u)
{
    for (const CombiningPair &p : combiningTable) {
        if (p.spacing == u) {
            return p.combining;
        }
    }
    return 0;
}

double colorComponent(GfxColorComponent c)
{
    return static_cast<double>(c) / 65536.0;
}

} // namespace

// TextFontInfo

TextFontInfo::TextFontInfo(const GfxState *state)
{
    // A null state or a state without a font leaves gfxFont null. The metric getters then fall
    // back to constants.
    if (state) {
        gfxFont = state->getFont();
    }
    if (gfxFont) {
        if (gfxFont->getName()) {
            fontName = std::make_unique<GooString>(*gfxFont->getName());
        }
        flags = gfxFont->getFlags();
    }
}

TextFontInfo::~TextFontInfo() = default;

bool TextFontInfo::matches(const GfxState *state) const
{
    // Fonts are compared by object identity, not by name. A state without a font matches an entry
    // without one, so text with no font shares a single entry.
    return state && state->getFont().get() == gfxFont.get();
}

bool TextFontInfo::matches(const TextFontInfo *fontInfo) const
{
    return fontInfo && gfxFont.get() == fontInfo->gfxFont.get();
}

bool TextFontInfo::matches(const Ref *ref) const
{
    return gfxFont && ref && gfxFont->getRef() == *ref;
}

double TextFontInfo::getAscent() const
{
    // Ascent and descent are fractions of the font size. The fallbacks equal those
    // setInitialBounds uses when it gets no font at all.
    return gfxFont ? gfxFont->getAscent() : 0.95;
}

double TextFontInfo::getDescent() const
{
    return gfxFont ? gfxFont->getDescent() : -0.35;
}

int TextFontInfo::getWMode() const
{
    return gfxFont ? gfxFont->getWMode() : 0;
}

// TextWord

TextWord::TextWord(const GfxState *state, int rotA, double fontSizeA) : rot(rotA), wMode(0), xMin(0), xMax(0), yMin(0), yMax(0), base(0), fontSize(fontSizeA), colorR(0), colorG(0), colorB(0)
{
    if (state) {
        // Render mode 3 paints nothing. Such words are kept and flagged, so they still take part
        // in the text.
        invisible = state->getRender() == 3;
        GfxRGB rgb { 0, 0, 0 };
        // Modes 1 and 5 stroke without filling, so the stroke colour is the visible one; the other
        // modes take the fill colour. Without a colour space the word stays black.
        if ((state->getRender() & 3) == 1) {
            if (state->getStrokeColorSpace()) {
                state->getStrokeRGB(&rgb);
            }
        } else if (state->getFillColorSpace()) {
            state->getFillRGB(&rgb);
        }
        colorR = colorComponent(rgb.r);
        colorG = colorComponent(rgb.g);
        colorB = colorComponent(rgb.b);
    }
}

TextWord::~TextWord() = default;

// Sets wMode, the baseline, the extent across the line and the starting edge from the first glyph.
// The far edge along the writing direction is left to the caller. With y down, size 10, ascent
// 0.95, descent -0.35 and y = 100, rotation 0 gives yMin 90.5 and yMax 103.5.
void TextWord::setInitialBounds(TextFontInfo *fontA, double x, double y)
{
    double a, d;
    if (fontA) {
        wMode = fontA->getWMode();
        a = fontA->getAscent() * fontSize;
        d = fontA->getDescent() * fontSize;
    } else {
        wMode = 0;
        a = 0.95 * fontSize;
        d = -0.35 * fontSize;
    }
    // Vertical writing ignores ascent and descent: the cell is one font size square, measured from
    // the glyph origin. For rotation 1 it runs from x to x + fontSize and starts at y - fontSize.
    if (wMode) {
        switch (rot) {
        case 0:
            yMax = y;
            yMin = y - fontSize;
            xMin = x - fontSize;
            base = y;
            break;
        case 1:
            xMin = x;
            xMax = x + fontSize;
            yMin = y - fontSize;
            base = x;
            break;
        case 2:
            yMin = y;
            xMax = x + fontSize;
            yMax = y + fontSize;
            base = y;
            break;
        case 3:
            xMax = x;
            yMax = y + fontSize;
            xMin = x - fontSize;
            base = x;
            break;
        }
        return;
    }
    switch (rot) {
    case 0:
        xMin = x;
        yMin = y - a;
        yMax = y - d;
        base = y;
        break;
    case 1:
        xMin = x + d;
        xMax = x + a;
        yMin = y;
        base = x;
        break;
    case 2:
        xMax = x;
        yMin = y + d;
        yMax = y + a;
        base = y;
        break;
    case 3:
        yMax = y;
        xMin = x - a;
        xMax = x - d;
        base = x;
        break;
    }
    // When ascent and descent coincide, or the font size is 0, the box would have no thickness
    // across the line. It gets one unit instead.
    if (rot == 0 || rot == 2) {
        if (yMin == yMax) {
            yMin = y;
            yMax = y + 1;
        }
    } else if (xMin == xMax) {
        xMin = x;
        xMax = x + 1;
    }
}

void TextWord::addChar(const GfxState *, TextFontInfo *fontA, double x, double y, double dx, double dy, int charPosA, int charLen, CharCode c, Unicode u, const Matrix &textMatA)
{
    chars.push_back(TextCharRecord { u, c, charPosA, 0, fontA, textMatA });
    charPosEnd = addClamped(charPosA, charLen);
    // Must come before wMode is read below, because setInitialBounds is what sets it. Later
    // characters leave the baseline and the cross extent as the first one fixed them.
    if (chars.size() == 1) {
        setInitialBounds(fontA, x, y);
    }
    TextCharRecord &rec = chars.back();
    // Vertical glyphs ignore dx and dy. A character covers one font size and ends at its origin,
    // so its edge lies one size back from there.
    if (wMode) {
        switch (rot) {
        case 0:
            rec.edge = x - fontSize;
            xMax = edgeEnd = x;
            break;
        case 1:
            rec.edge = y - fontSize;
            yMax = edgeEnd = y;
            break;
        case 2:
            rec.edge = x + fontSize;
            xMin = edgeEnd = x;
            break;
        case 3:
            rec.edge = y + fontSize;
            yMin = edgeEnd = y;
            break;
        }
        return;
    }
    // The far edge is overwritten, not maximised, so callers must pass glyphs that advance with
    // the rotation: positive dx or dy for 0 and 1, negative for 2 and 3. At rotation 2, x = 100
    // and dx = -8 give edge 100 and xMin 92.
    switch (rot) {
    case 0:
        rec.edge = x;
        xMax = edgeEnd = x + dx;
        break;
    case 1:
        rec.edge = y;
        yMax = edgeEnd = y + dy;
        break;
    case 2:
        rec.edge = x;
        xMin = edgeEnd = x + dx;
        break;
    case 3:
        rec.edge = y;
        yMin = edgeEnd = y + dy;
        break;
    }
}

// Joins an accent and a letter drawn on top of each other, whichever came first, and stores them
// as letter then mark. A false return leaves the word unchanged, and the caller then handles the
// glyph as an ordinary character.
bool TextWord::addCombining(const GfxState *, TextFontInfo *fontA, double fontSizeA, double x, double y, double dx, double dy, int charPosA, int charLen, CharCode c, Unicode u, const Matrix &textMatA)
{
    if (chars.empty() || wMode != 0 || (fontA && fontA->getWMode() != 0)) {
        return false;
    }
    const bool horizontal = rot == 0 || rot == 2;
    const Unicode combining = combiningFormOf(u);
    TextCharRecord &last = chars.back();
    const Unicode lastCombining = combiningFormOf(last.text);
    const double newCentre = horizontal ? x + dx / 2 : y + dy / 2;
    const double newBase = horizontal ? y : x;
    const double newAdvance = horizontal ? dx : dy;

    // Letter first, accent second. For a letter from 100 to 110 the accent's centre must lie
    // strictly between 102 and 108, and its baseline within 0.4 of the word's thickness. Writing
    // the test as a negated "less than" also refuses NaN.
    if (combining && isLetterOrNumberChar(last.text)) {
        const double lastStart = last.edge;
        const double lastEnd = edgeEnd;
        const double centre = (lastStart + lastEnd) / 2;
        const double width = std::fabs(lastEnd - lastStart);
        const double crossExtent = horizontal ? yMax - yMin : xMax - xMin;
        if (!(std::fabs(newCentre - centre) < 0.3 * width && std::fabs(newBase - base) < 0.4 * crossExtent)) {
            return false;
        }
        // The mark sits at the letter's centre, while edgeEnd and the box stay as they were, so an
        // accent does not widen the word or disturb the gap to the next glyph.
        chars.push_back(TextCharRecord { combining, c, charPosA, centre, fontA, textMatA });
        charPosEnd = addClamped(charPosA, charLen);
        return true;
    }

    // Accent first, letter second: a word holding 0x00B4 that receives "e" becomes "e" followed by
    // 0x0301. The tolerance comes from the new letter's advance and metrics, because the letter is
    // what defines the cell.
    if (lastCombining && isLetterOrNumberChar(u)) {
        const double centre = (last.edge + edgeEnd) / 2;
        const double h = fontA ? fontA->getAscent() - fontA->getDescent() : 1.3;
        if (!(std::fabs(newCentre - centre) < std::fabs(0.3 * newAdvance) && std::fabs(newBase - base) < 0.4 * h * fontSizeA)) {
            return false;
        }
        // Has to precede setInitialBounds, which scales the metrics by fontSize.
        fontSize = fontSizeA;
        const TextCharRecord diacritic = last;
        // The letter takes over the accent's slot but keeps its charPos, and the mark gets the
        // newer position. Positions therefore still rise along the word after the swap.
        last.text = u;
        last.charcode = c;
        last.font = fontA;
        last.textMat = textMatA;
        chars.push_back(TextCharRecord { lastCombining, diacritic.charcode, charPosA, 0, diacritic.font, diacritic.textMat });
        // If the accent was the whole word, the bounds came from its origin and font, so they are
        // redone from the letter. In a longer word the first character still defines them.
        if (chars.size() == 2) {
            setInitialBounds(fontA, x, y);
        }
        // push_back may have moved the array, which makes the reference "last" unusable from there
        // on. The letter is looked up again by index.
        TextCharRecord &letter = chars[chars.size() - 2];
        letter.edge = horizontal ? x : y;
        edgeEnd = letter.edge + newAdvance;
        switch (rot) {
        case 0:
            xMax = edgeEnd;
            break;
        case 1:
            yMax = edgeEnd;
            break;
        case 2:
            xMin = edgeEnd;
            break;
        case 3:
            yMin = edgeEnd;
            break;
        }
        chars.back().edge = (letter.edge + edgeEnd) / 2;
        charPosEnd = addClamped(charPosA, charLen);
        return true;
    }
    return false;
}

// Appends the other word's characters, so that word must follow this one in writing order.
// Baseline, font size, colour, link and spacing flags stay those of this word. The other word is
// neither unlinked nor deleted; that remains the caller's task.
void TextWord::merge(TextWord *word)
{
    xMin = std::min(xMin, word->xMin);
    yMin = std::min(yMin, word->yMin);
    xMax = std::max(xMax, word->xMax);
    yMax = std::max(yMax, word->yMax);
    chars.insert(chars.end(), word->chars.begin(), word->chars.end());
    charPosEnd = word->charPosEnd;
    edgeEnd = word->edgeEnd;
}

// The gap from this word's end to the other's start along this word's rotation; negative means
// overlap. At rotation 0 an xMax of 50 and an xMin of 53 give 3. Rotations 2 and 3 run towards
// smaller coordinates, so the operands swap.
double TextWord::primaryDelta(const TextWord *word) const
{
    switch (rot) {
    case 0:
    default:
        return word->xMin - xMax;
    case 1:
        return word->yMin - yMax;
    case 2:
        return xMin - word->xMax;
    case 3:
        return yMin - word->yMax;
    }
}

// Top to bottom, then left to right, whatever the rotation of the words.
bool TextWord::cmpYX(const TextWord *a, const TextWord *b)
{
    return a->yMin < b->yMin || (a->yMin == b->yMin && a->xMin < b->xMin);
}

GooString *TextWord::getText() const
{
    auto *s = new GooString();
    const UnicodeMap *uMap = globalParams ? globalParams->getTextEncoding() : nullptr;
    // With no global parameters or no text encoding the caller still gets a string to own, but an
    // empty one.
    if (!uMap) {
        return s;
    }
    char buf[8];
    for (const TextCharRecord &c : chars) {
        const int n = uMap->mapUnicode(c.text, buf, sizeof buf);
        s->append(buf, static_cast<size_t>(n));
    }
    return s;
}

void TextWord::getCharBBox(int charIdx, double *xMinA, double *yMinA, double *xMaxA, double *yMaxA) const
{
    // An index out of range leaves the outputs untouched, so callers must check it or preset them.
    if (charIdx < 0 || charIdx >= getLength()) {
        return;
    }
    const double e0 = chars[static_cast<size_t>(charIdx)].edge;
    // Records store just their starting edge. A character ends where the next one starts, and the
    // last ends at edgeEnd.
    const double e1 = charIdx + 1 < getLength() ? chars[static_cast<size_t>(charIdx) + 1].edge : edgeEnd;
    spanBox(rot, e0, e1, xMin, yMin, xMax, yMax, xMinA, yMinA, xMaxA, yMaxA);
}

// The start of a word is xMin or yMin for rotations 0 and 1, but xMax or yMax for 2 and 3. The
// remaining edges are not adjusted, so the bound passed in should agree with the first one kept.
// Dropping all characters leaves an empty word.
void TextWord::dropLeadingChars(int n, double at)
{
    n = std::clamp(n, 0, getLength());
    chars.erase(chars.begin(), chars.begin() + n);
    switch (rot) {
    case 0:
        xMin = at;
        break;
    case 1:
        yMin = at;
        break;
    case 2:
        xMax = at;
        break;
    case 3:
        yMax = at;
        break;
    }
}

// TextPool

TextPool::TextPool() : limitLo(INT_MIN + 129), limitHi(INT_MAX - 129) { }

TextPool::~TextPool()
{
    // The pool owns the words still linked into it. A word that is to outlive the pool has to be
    // taken out with removeWord first.
    for (TextPoolBucket &b : buckets) {
        for (TextWord *w = b.head; w;) {
            TextWord *next = w->next;
            delete w;
            w = next;
        }
    }
}

int TextPool::rawBaseIdx(double base)
{
    return saturatingDoubleToInt(base * 0.25);
}

int TextPool::getBaseIdx(double base) const
{
    if (std::isnan(base)) {
        return minBaseIdx;
    }
    const int idx = rawBaseIdx(base);
    // An empty pool has minimum 0 and maximum -1, and std::clamp needs ordered bounds, so the
    // upper one is raised to the minimum. The result is then 0, which getPool must not be given
    // while there are no buckets.
    return std::clamp(idx, minBaseIdx, std::max(minBaseIdx, maxBaseIdx));
}

bool TextPool::addWord(TextWord *word)
{
    const int idx = rawBaseIdx(word->base);
    // The margin of 128 keeps idx - 128 and idx + 128 within int when the first word lays out the
    // range below.
    const bool nearLimit = idx >= INT_MAX - 128 || idx <= INT_MIN + 128 || std::isnan(word->base);
    const bool outside = idx < limitLo || idx > limitHi;
    // The range is projected in 64 bits before anything is allocated. It is at least as wide as
    // the real growth, which rounds up to steps of 128 and so ends less than 128 past idx.
    const long long newMin = buckets.empty() ? static_cast<long long>(idx) - 128 : std::min<long long>(minBaseIdx, idx - 128LL);
    const long long newMax = buckets.empty() ? static_cast<long long>(idx) + 128 : std::max<long long>(maxBaseIdx, idx + 128LL);
    if (nearLimit || outside || newMax - newMin + 1 > maxBuckets + 257) {
        error(syntaxWarning, -1, "wordBaseIdx out of range");
        delete word;
        return false;
    }
    // The first word sits in the middle of 257 buckets: index 25 gives a range of -103 to 153.
    if (buckets.empty()) {
        minBaseIdx = idx - 128;
        maxBaseIdx = idx + 128;
        buckets.assign(257, TextPoolBucket {});
    } else {
        if (minBaseIdx > idx) {
            // Growth is rounded up to whole steps of 128, so a run of nearby baselines does not
            // shift the array for each word. With a minimum of -103, index -110 is 7 short: one
            // step, new minimum -231. The minimum has to move together with the insertion, since
            // every lookup subtracts it.
            const long long steps = (static_cast<long long>(minBaseIdx) - idx + 127) / 128;
            buckets.insert(buckets.begin(), static_cast<size_t>(steps * 128), TextPoolBucket {});
            minBaseIdx = static_cast<int>(minBaseIdx - steps * 128);
        }
        if (maxBaseIdx < idx) {
            const long long steps = (static_cast<long long>(idx) - maxBaseIdx + 127) / 128;
            buckets.insert(buckets.end(), static_cast<size_t>(steps * 128), TextPoolBucket {});
            maxBaseIdx = static_cast<int>(maxBaseIdx + steps * 128);
        }
    }
    TextPoolBucket &b = buckets[static_cast<size_t>(idx - minBaseIdx)];
    word->next = nullptr;
    // Words are appended in arrival order; sort() later puts them in writing order.
    if (b.tail) {
        b.tail->next = word;
    } else {
        b.head = word;
    }
    b.tail = word;
    ++wordCount;
    return true;
}

// prev must be the word's real predecessor in this bucket, or null for the head. Ownership passes
// to the caller. The tail is moved back as well, or a later addWord would append to a word no
// longer in the pool.
void TextPool::removeWord(int baseIdx, TextWord *prev, TextWord *word)
{
    TextPoolBucket &b = buckets[static_cast<size_t>(baseIdx - minBaseIdx)];
    if (prev) {
        prev->next = word->next;
    } else {
        b.head = word->next;
    }
    if (b.tail == word) {
        b.tail = prev;
    }
    word->next = nullptr;
    --wordCount;
}

void TextPool::sort()
{
    std::vector<TextWord *> v;
    for (TextPoolBucket &b : buckets) {
        if (!b.head || !b.head->next) {
            continue;
        }
        v.clear();
        for (TextWord *w = b.head; w; w = w->next) {
            v.push_back(w);
        }
        const int rot = v.front()->rot;
        // Rotations 2 and 3 start at their largest coordinate, hence the descending order. The
        // stable sort keeps words with the same start in arrival order.
        std::stable_sort(v.begin(), v.end(), [rot](const TextWord *a, const TextWord *c) {
            switch (rot) {
            case 0:
            default:
                return a->xMin < c->xMin;
            case 1:
                return a->yMin < c->yMin;
            case 2:
                return a->xMax > c->xMax;
            case 3:
                return a->yMax > c->yMax;
            }
        });
        for (size_t i = 0; i + 1 < v.size(); ++i) {
            v[i]->next = v[i + 1];
        }
        // The word now last may have had a successor before the sort; without this reset the list
        // could loop.
        v.back()->next = nullptr;
        b.head = v.front();
        b.tail = v.back();
    }
}

// TextPage intake

TextPage::TextPage(bool rawOrderA, bool discardDiagA) : rawOrder(rawOrderA), discardDiag(discardDiagA)
{
    // The page size is still 0 here, so these pools accept a narrow band of baselines around 0.
    // startPage builds them again with the real size.
    makePools();
}

TextPage::~TextPage()
{
    clear();
}

void TextPage::decRefCnt()
{
    // The destructor is private, so this is how a page is released. The object may be gone when
    // the call returns.
    if (--refCnt == 0) {
        delete this;
    }
}

void TextPage::makePools()
{
    for (int rot = 0; rot < 4; ++rot) {
        // Replacing a pool deletes the words left in it. In raw order the pools stay null and
        // addWord uses the linked list instead.
        pools[rot].reset();
        if (rawOrder) {
            continue;
        }
        pools[rot] = std::make_unique<TextPool>();
        // The baseline runs along y for rotations 0 and 2, along x for 1
        // and 3; words within one page size beyond the page are kept.
        const double dim = (rot & 1) ? pageWidth : pageHeight;
        // A height of 792 admits baselines from -792 to 1584, which is bucket -200 to 398 with the
        // slack of 2. The cap on span keeps three spans, at 4 units a bucket, to about maxBuckets;
        // a size that is not finite counts as 0.
        const double span = std::isfinite(dim) ? std::clamp(std::fabs(dim), 0.0, 4.0 * TextPool::maxBuckets / 3.0) : 0;
        pools[rot]->setIndexLimits(TextPool::rawBaseIdx(-span) - 2, TextPool::rawBaseIdx(2 * span) + 2);
    }
}

void TextPage::deleteFlowsAndBlocks()
{
    // Once flows exist the blocks are released through them, so the array is just emptied;
    // deleting its entries too would free them twice.
    if (flows) {
        while (flows) {
            TextStory *next = flows->next;
            delete flows;
            flows = next;
        }
    } else {
        // Blocks not yet grouped into flows are owned through the array.
        for (TextLineGroup *blk : blocks) {
            delete blk;
        }
    }
    blocks.clear();
}

void TextPage::clear()
{
    delete curWord;
    curWord = nullptr;
    // The raw list owns its words in raw order only. Otherwise its pointers are dropped below
    // without deleting anything.
    if (rawOrder) {
        while (rawWords) {
            TextWord *next = rawWords->next;
            delete rawWords;
            rawWords = next;
        }
    } else {
        deleteFlowsAndBlocks();
    }
    rawWords = rawLastWord = nullptr;
    makePools();
    fonts.clear();
    underlines.clear();
    links.clear();
    charPos = 0;
    // The font entries have just been deleted, so the current font must not keep pointing at one.
    // updateFont has to run again before glyphs are tied to a font. The page size and
    // mergeCombining survive a clear.
    curFont = nullptr;
    curFontSize = 0;
    nest = 0;
    nTinyChars = 0;
    lastCharOverlap = false;
    diagonal = false;
    primaryRot = 0;
    primaryLR = true;
    coalesced = false;
}

void TextPage::startPage(const GfxState *state)
{
    clear();
    if (state) {
        pageWidth = state->getPageWidth();
        pageHeight = state->getPageHeight();
    } else {
        pageWidth = pageHeight = 0;
    }
    // clear() built the pools from the previous page's size, and their index limits depend on the
    // size just read.
    makePools();
}

void TextPage::endPage()
{
    if (curWord) {
        endWord();
    }
    // Sorting waits until the open word has been filed, because addWord appends without regard to
    // position.
    for (auto &pool : pools) {
        if (pool) {
            pool->sort();
        }
    }
}

void TextPage::updateFont(const GfxState *state)
{
    curFont = nullptr;
    for (const auto &f : fonts) {
        if (f->matches(state)) {
            curFont = f.get();
            break;
        }
    }
    if (!curFont) {
        // Characters keep plain pointers to these entries. Holding them by unique_ptr keeps the
        // addresses valid when the vector grows.
        fonts.push_back(std::make_unique<TextFontInfo>(state));
        curFont = fonts.back().get();
    }
    curFontSize = state->getTransformedFontSize();

    const GfxFont *gfxFont = state->getFont().get();
    // A Type 3 font defines its own glyph space, so its nominal size says little about how large
    // the glyphs look. The size is estimated from a glyph width instead: that of "m", else the
    // first single-letter name, else the first glyph with a positive width.
    if (gfxFont && gfxFont->getType() == GfxFontType::Type3) {
        const auto *font8 = static_cast<const Gfx8BitFont *>(gfxFont);
        const char *const *enc = font8->getEncoding();
        int mCode = -1, letterCode = -1, anyCode = -1;
        for (int code = 0; code < 256; ++code) {
            const char *name = enc[code];
            if (!name) {
                continue;
            }
            if (name[0] && !name[1]) {
                if (name[0] == 'm') {
                    mCode = code;
                }
                if (letterCode < 0 && ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'))) {
                    letterCode = code;
                }
            }
            if (anyCode < 0 && font8->getWidth(static_cast<unsigned char>(code)) > 0) {
                anyCode = code;
            }
        }
        double w;
        // An "m" is taken to be 0.6 of the size wide, so a width of 0.3 halves the size. For the
        // other choices a width of 0.5 leaves it unchanged.
        if (mCode >= 0 && (w = font8->getWidth(static_cast<unsigned char>(mCode))) > 0) {
            curFontSize *= w / 0.6;
        } else if (letterCode >= 0 && (w = font8->getWidth(static_cast<unsigned char>(letterCode))) > 0) {
            curFontSize *= 2 * w;
        } else if (anyCode >= 0 && (w = font8->getWidth(static_cast<unsigned char>(anyCode))) > 0) {
            curFontSize *= 2 * w;
        }
        const double *fm = gfxFont->getFontMatrix();
        // Widths measure the horizontal scale, while the size stands for height, so the ratio of
        // the two matrix scales corrects it. A zero horizontal scale skips the division.
        if (fm[0] != 0) {
            curFontSize *= std::fabs(fm[3] / fm[0]);
        }
    }
}

void TextPage::beginWord(const GfxState *state)
{
    // A word is already open, so the call is just counted. The matching endWord then lowers the
    // count instead of closing the word.
    if (curWord) {
        ++nest;
        return;
    }
    double m[4];
    state->getFontTransMat(&m[0], &m[1], &m[2], &m[3]);
    const GfxFont *gfxFont = state->getFont().get();
    // Type 3 glyphs reach text space through the font's own matrix, which may flip or turn them,
    // so it is multiplied in before the rotation is judged.
    if (gfxFont && gfxFont->getType() == GfxFontType::Type3) {
        const double *f = gfxFont->getFontMatrix();
        const double m0 = f[0] * m[0] + f[1] * m[2];
        const double m1 = f[0] * m[1] + f[1] * m[3];
        const double m2 = f[2] * m[0] + f[3] * m[2];
        const double m3 = f[2] * m[1] + f[3] * m[3];
        m[0] = m0;
        m[1] = m1;
        m[2] = m2;
        m[3] = m3;
    }
    int rot;
    // The larger product decides between horizontal and vertical. With y down, upright text such
    // as 12, 0, 0, -12 gives 0, its half turn -12, 0, 0, 12 gives 2, and text running down the
    // page, 0, 12, 12, 0, gives 1.
    if (std::fabs(m[0] * m[3]) > std::fabs(m[1] * m[2])) {
        rot = (m[0] > 0 || m[3] < 0) ? 0 : 2;
    } else {
        rot = m[2] > 0 ? 1 : 3;
    }
    // Diagonal means that the smaller component of the baseline direction exceeds a tenth of the
    // larger: 10 and 2 qualify, 10 and 0.5 do not.
    diagonal = std::min(std::fabs(m[0]), std::fabs(m[1])) > 0.1 * std::max(std::fabs(m[0]), std::fabs(m[1]));
    // Vertical writing advances a quarter turn from the way its glyphs stand, and rot describes
    // the advance.
    if (gfxFont && gfxFont->getWMode()) {
        rot = (rot + 1) & 3;
    }
    curWord = new TextWord(state, rot, curFontSize);
}

void TextPage::addChar(const GfxState *state, double x, double y, double dx, double dy, CharCode c, int nBytes, const Unicode *u, int uLen)
{
    const double *tm = state->getTextMat();
    double sp = state->getCharSpace();
    if (c == 32) {
        sp += state->getWordSpace();
    }
    const double spx = sp * state->getHorizScaling();
    // Character and word spacing are taken out of the advance, so they show up as a gap before the
    // next glyph and can split words. With an identity text matrix, scaling 1 and spacing 2, an
    // advance of 12 becomes 10.
    dx -= tm[0] * spx;
    dy -= tm[1] * spx;

    double x1, y1, w1, h1;
    state->transform(x, y, &x1, &y1);
    state->transformDelta(dx, dy, &w1, &h1);
    const long long bytes = std::max(nBytes, 0);

    // NaN fails every comparison and would slip through the range tests, so it is tested by name.
    // Dropped glyphs still advance charPos, or later positions would no longer match the shown
    // strings.
    if (std::isnan(x1) || std::isnan(y1) || std::isnan(w1) || std::isnan(h1) || x1 + w1 < 0 || x1 > pageWidth || y1 + h1 < 0 || y1 > pageHeight) {
        charPos = addClamped(charPos, bytes);
        return;
    }
    if (std::fabs(w1) < 3 && std::fabs(h1) < 3) {
        // The counter is pinned just above the limit, so it cannot overflow however many tiny
        // glyphs follow.
        if (++nTinyChars > maxTinyChars) {
            nTinyChars = maxTinyChars + 1;
            charPos = addClamped(charPos, bytes);
            return;
        }
    }
    if (uLen == 1 && u) {
        // Whitespace is not stored as a character: it ends the word. A null character, below, is
        // skipped without ending it.
        if (isUnicodeWhitespace(u[0])) {
            charPos = addClamped(charPos, bytes);
            endWord();
            return;
        }
        if (u[0] == 0) {
            charPos = addClamped(charPos, bytes);
            return;
        }
    }

    double fm[4];
    state->getFontTransMat(&fm[0], &fm[1], &fm[2], &fm[3]);
    const Matrix glyphMat(fm[0] * state->getHorizScaling(), fm[1] * state->getHorizScaling(), fm[2], fm[3], x1, y1);

    // Has to run before the word-break test: an accent drawn back over its letter has a negative
    // gap and would otherwise start a new word.
    if (mergeCombining && uLen == 1 && u && curWord && curWord->addCombining(state, curFont, curFontSize, x1, y1, w1, h1, charPos, nBytes, c, u[0], glyphMat)) {
        charPos = addClamped(charPos, bytes);
        return;
    }

    if (curWord && curWord->getLength() > 0) {
        const TextWord *w = curWord;
        double gap, delta, newBase;
        const double lastEdge = w->chars.back().edge;
        switch (w->rot) {
        case 0:
        default:
            gap = x1 - w->xMax;
            delta = x1 - lastEdge;
            newBase = y1;
            break;
        case 1:
            gap = y1 - w->yMax;
            delta = y1 - lastEdge;
            newBase = x1;
            break;
        case 2:
            gap = w->xMin - x1;
            delta = lastEdge - x1;
            newBase = y1;
            break;
        case 3:
            gap = w->yMin - y1;
            delta = lastEdge - y1;
            newBase = x1;
            break;
        }
        const double fs = w->fontSize;
        const bool overlap = std::fabs(delta) < 0.1 * fs && std::fabs(newBase - w->base) < 0.2 * fs;
        const int wMode = curFont ? curFont->getWMode() : 0;
        // At font size 10 a word breaks on a gap above 1 or below -2, and at any size on a
        // baseline shift over 0.5 units or a change of size or writing mode. A glyph drawn almost
        // on top of the previous one breaks it too, and lastCharOverlap breaks it again
        // afterwards, so the repeated glyph stands alone in its word.
        if (lastCharOverlap || overlap || gap < -0.2 * fs || gap > 0.1 * fs || std::fabs(newBase - w->base) > 0.5 || curFontSize != fs || wMode != w->wMode) {
            endWord();
        }
        lastCharOverlap = overlap;
    } else {
        lastCharOverlap = false;
    }

    // A glyph without text, including an empty replacement text, can still end the word above but
    // adds no character.
    if (uLen <= 0 || !u) {
        charPos = addClamped(charPos, bytes);
        return;
    }
    if (!curWord) {
        beginWord(state);
    }
    if (discardDiag && diagonal) {
        charPos = addClamped(charPos, bytes);
        return;
    }
    const int rot = curWord->rot;
    // The glyph advances against the word's direction, so it is measured from its other end in a
    // new word. At rotation 0, x1 = 100 and w1 = -8 become 92 and 8, which gives TextWord::addChar
    // the sign it relies on.
    if ((rot == 0 && w1 < 0) || (rot == 1 && h1 < 0) || (rot == 2 && w1 > 0) || (rot == 3 && h1 > 0)) {
        endWord();
        beginWord(state);
        x1 += w1;
        y1 += h1;
        w1 = -w1;
        h1 = -h1;
        if (discardDiag && diagonal) {
            charPos = addClamped(charPos, bytes);
            return;
        }
    }
    const double n = uLen;
    // A glyph that maps to several characters is divided evenly: three characters over a width of
    // 12 get 4 each. They share one charPos and byte count, since they come from the same code.
    for (int i = 0; i < uLen; ++i) {
        curWord->addChar(state, curFont, x1 + i * w1 / n, y1 + i * h1 / n, w1 / n, h1 / n, charPos, nBytes, c, u[i], glyphMat);
    }
    charPos = addClamped(charPos, bytes);
}

void TextPage::endWord()
{
    if (nest > 0) {
        --nest;
        return;
    }
    if (curWord) {
        // Ownership passes on here. addWord may delete the word at once, so curWord is cleared and
        // not used again.
        addWord(curWord);
        curWord = nullptr;
    }
}

void TextPage::incCharCount(int nChars)
{
    charPos = addClamped(charPos, nChars);
}

void TextPage::addWord(TextWord *word)
{
    // Words that received no characters, such as those opened for discarded diagonal text, end
    // here.
    if (word->getLength() == 0) {
        delete word;
        return;
    }
    if (rawOrder) {
        word->next = nullptr;
        if (rawLastWord) {
            rawLastWord->next = word;
        } else {
            rawWords = word;
        }
        rawLastWord = word;
        return;
    }
    const int rot = word->rot & 3;
    pools[rot]->addWord(word);
}

void TextPage::addUnderline(double x0, double y0, double x1, double y1)
{
    // Only exactly equal y values make a rule horizontal.
    underlines.push_back(std::make_unique<TextRule>(TextRule { x0, y0, x1, y1, y0 == y1 }));
}

void TextPage::addLink(int xMin, int yMin, int xMax, int yMax, AnnotLink *link)
{
    // The page owns the area but not the link, which must stay alive as long as the page or its
    // words refer to it.
    links.push_back(std::make_unique<TextLinkArea>(TextLinkArea { xMin, yMin, xMax, yMax, link }));
}

// ActualText

ActualText::ActualText(TextPage *out) : text(out)
{
    // The reference keeps the page alive for the collector even if its creator lets go first.
    text->incRefCnt();
}

ActualText::~ActualText()
{
    text->decRefCnt();
}

void ActualText::addChar(const GfxState *state, double x, double y, double dx, double dy, CharCode c, int nBytes, const Unicode *u, int uLen)
{
    if (!actualText) {
        text->addChar(state, x, y, dx, dy, c, nBytes, u, uLen);
        return;
    }
    // The first glyph fixes the start and later ones move the end, so the span runs from the first
    // origin to the last advance. The points are stored untransformed; the state given to end()
    // must still map them the same way.
    if (!swallowed) {
        actualTextX0 = x;
        actualTextY0 = y;
        swallowed = true;
    }
    actualTextX1 = x + dx;
    actualTextY1 = y + dy;
    actualTextNBytes = addClamped(actualTextNBytes, std::max(nBytes, 0));
}

void ActualText::begin(const GfxState *, const GooString *textA)
{
    if (depth++ > 0) {
        return;
    }
    // A null text becomes an empty string, not a null pointer, so the span still swallows its
    // glyphs.
    actualText = std::make_unique<GooString>(textA ? *textA : GooString());
    actualTextNBytes = 0;
    swallowed = false;
}

void ActualText::end(const GfxState *state)
{
    if (depth == 0) {
        return;
    }
    if (--depth > 0) {
        return;
    }
    // A span without glyphs has no position, so its text is dropped. Otherwise the text enters the
    // page as one glyph carrying the summed bytes, and the page spreads its characters evenly over
    // the span. Code 0 keeps word spacing from being subtracted.
    if (actualText && swallowed) {
        const std::vector<Unicode> uni = TextStringToUCS4(*actualText);
        text->addChar(state, actualTextX0, actualTextY0, actualTextX1 - actualTextX0, actualTextY1 - actualTextY0, 0, actualTextNBytes, uni.data(), static_cast<int>(uni.size()));
    }
    actualText.reset();
    actualTextNBytes = 0;
    swallowed = false;
}
