// Text output: fragments with bidirectional runs, rectangle text, the page
// in raw, physical and reading order, word lists and char ranges.

#include <algorithm>
#include <climits>
#include <cmath>
#include <utility>

#include "base/Numbers.h"
#include "base/UTF.h"
#include "fonts/GlobalParams.h"
#include "fonts/UnicodeMap.h"
#include "text/TextBidi.h"
#include "text/TextGeometry.h"
#include "text/TextOutputDev.h"
#include "text/TextSort.h"

namespace {

// Yields null while no global parameters exist; getText and dump then produce no text.
const UnicodeMap *textEncoding()
{
    return globalParams ? globalParams->getTextEncoding() : nullptr;
}

// With a null s the character is still mapped but its bytes are dropped, so dumpFragment can be
// called for the width alone.
void appendMapped(const UnicodeMap *uMap, Unicode u, GooString *s)
{
    char buf[8];
    const int n = uMap->mapUnicode(u, buf, sizeof buf);
    if (s) {
        s->append(buf, static_cast<size_t>(n));
    }
}

std::string mapped(const UnicodeMap *uMap, Unicode u)
{
    GooString s;
    appendMapped(uMap, u, &s);
    return s;
}

// Line ends go through the encoding map rather than being written as literal bytes, so they also
// come out right in encodings that use more than one byte per character. An unknown kind gives an
// empty string.
std::string endOfLine(const UnicodeMap *uMap, EndOfLineKind kind)
{
    switch (kind) {
    case eolUnix:
        return mapped(uMap, 0x0a);
    case eolDOS:
        return mapped(uMap, 0x0d) + mapped(uMap, 0x0a);
    case eolMac:
        return mapped(uMap, 0x0d);
    default:
        return {};
    }
}

// Gives 0 for a line without words; a run that sortFragRuns starts at such a fragment then holds
// that fragment alone.
double firstWordFontSize(const TextLine *line)
{
    return line->words ? line->words->fontSize : 0;
}

// The width comes from the line's own column table, so it stays right after f.col has been
// shifted. With one column per character, start 2, len 3 and f.col moved to 10, the result is 10 +
// (5 - 2) = 13, an exclusive end.
int fragEndCol(const TextLineFrag &f)
{
    return f.col + (f.line->col[static_cast<size_t>(f.start + f.len)] - f.line->col[static_cast<size_t>(f.start)]);
}

// Position across the writing direction, signed so that the smaller key belongs to the earlier
// line in every rotation.
double crossKey(const TextLineFrag &f, int rot)
{
    switch (rot) {
    case 0:
    default:
        return f.yMin;
    case 1:
        return -f.xMax;
    case 2:
        return -f.yMin;
    case 3:
        return f.xMax;
    }
}

// Primary sort keys of fragments by rotation: first key, then second.
std::pair<double, double> fragKeys(const TextLineFrag &f, int rot)
{
    // Negation turns a descending order into an ascending one, so a plain pair comparison serves
    // all rotations. In rotation 2 a fragment with xMax 500 precedes one with xMax 300 on the same
    // line, as -500 < -300.
    switch (rot) {
    case 0:
    default:
        return { f.yMin, f.xMin };
    case 1:
        return { -f.xMax, f.yMin };
    case 2:
        return { -f.yMin, -f.xMax };
    case 3:
        return { f.xMax, -f.yMax };
    }
}

} // namespace

// TextLineFrag

void TextLineFrag::init(TextLine *lineA, int startA, int lenA)
{
    line = lineA;
    start = startA;
    len = lenA;
    // This is the line's column as layout left it. getText has assignColumns shift or replace it,
    // while dumpPhysical uses it unchanged.
    col = line->col[static_cast<size_t>(start)];
}

// Gives the fragment its box and base. With oneRot, or when line and page both have rotation 0,
// these are plain device coordinates. Otherwise the place of the line within its block is taken as
// fractions and laid out again along the page's primary rotation, so that fragments of different
// rotations can be compared on one pair of axes.
void TextLineFrag::update(bool oneRot)
{
    // The edge table has len + 1 entries, so start + len is a valid index even for a fragment that
    // reaches the end of the line.
    const double d0 = line->edge[static_cast<size_t>(start)];
    const double d1 = line->edge[static_cast<size_t>(start + len)];
    const TextLineGroup *blk = line->blk;
    const int pr = blk->page->primaryRotation();
    if (oneRot || (pr == 0 && line->rot == 0)) {
        spanBox(line->rot, d0, d1, line->xMin, line->yMin, line->xMax, line->yMax, &xMin, &yMin, &xMax, &yMax);
        base = line->base;
        return;
    }
    const double w = blk->xMax - blk->xMin, h = blk->yMax - blk->yMin;
    // A block without extent yields fraction 0 instead of a division by zero.
    auto frac = [](double v, double span) { return span > 0 ? v / span : 0.0; };
    double dd0, dd1, bb, c0, c1;
    // dd0 and dd1 measure along the writing direction from the block's starting side, c0 and c1
    // across it from the side of the first line, and bb places the base on that same cross axis.
    switch (line->rot) {
    case 0:
    default:
        dd0 = frac(d0 - blk->xMin, w);
        dd1 = frac(d1 - blk->xMin, w);
        bb = frac(line->base - blk->yMin, h);
        c0 = frac(line->yMin - blk->yMin, h);
        c1 = frac(line->yMax - blk->yMin, h);
        break;
    case 1:
        dd0 = frac(d0 - blk->yMin, h);
        dd1 = frac(d1 - blk->yMin, h);
        bb = frac(blk->xMax - line->base, w);
        c0 = frac(blk->xMax - line->xMax, w);
        c1 = frac(blk->xMax - line->xMin, w);
        break;
    case 2:
        dd0 = frac(blk->xMax - d0, w);
        dd1 = frac(blk->xMax - d1, w);
        bb = frac(blk->yMax - line->base, h);
        c0 = frac(blk->yMax - line->yMax, h);
        c1 = frac(blk->yMax - line->yMin, h);
        break;
    case 3:
        dd0 = frac(blk->yMax - d0, h);
        dd1 = frac(blk->yMax - d1, h);
        bb = frac(line->base - blk->xMin, w);
        c0 = frac(line->xMin - blk->xMin, w);
        c1 = frac(line->xMax - blk->xMin, w);
        break;
    }
    // Take a block with x 100 to 300 and y 50 to 90, and a rotation 1 line with edges 60 and 80
    // and x 280 to 300. Its fractions are dd0 = 0.25, dd1 = 0.75, c0 = 0 and c1 = 0.1. With
    // primary rotation 0 it becomes x 150 to 250 and y 50 to 54, stretched to the block's own
    // proportions.
    switch (pr) {
    case 0:
    default:
        xMin = blk->xMin + dd0 * w;
        xMax = blk->xMin + dd1 * w;
        yMin = blk->yMin + c0 * h;
        yMax = blk->yMin + c1 * h;
        base = blk->yMin + bb * h;
        break;
    case 1:
        yMin = blk->yMin + dd0 * h;
        yMax = blk->yMin + dd1 * h;
        xMax = blk->xMax - c0 * w;
        xMin = blk->xMax - c1 * w;
        base = blk->xMax - bb * w;
        break;
    case 2:
        xMax = blk->xMax - dd0 * w;
        xMin = blk->xMax - dd1 * w;
        yMax = blk->yMax - c0 * h;
        yMin = blk->yMax - c1 * h;
        base = blk->yMax - bb * h;
        break;
    case 3:
        yMax = blk->yMax - dd0 * h;
        yMin = blk->yMax - dd1 * h;
        xMin = blk->xMin + c0 * w;
        xMax = blk->xMin + c1 * w;
        base = blk->xMin + bb * w;
        break;
    }
}

// TextPage output

int TextPage::dumpFragment(const Unicode *text, int len, const UnicodeMap *uMap, GooString *s) const
{
    if (!uMap || len <= 0) {
        return 0;
    }
    // The return value is a width in columns and has to be counted as TextLine::coalesce counts it
    // for col, or the padding in getText and dumpPhysical would drift. For a non-Unicode encoding
    // that is the number of output bytes, and the text is written in stored order without
    // bidirectional runs.
    if (!uMap->isUnicode()) {
        int nBytes = 0;
        char buf[8];
        for (int i = 0; i < len; ++i) {
            const int n = uMap->mapUnicode(text[i], buf, sizeof buf);
            if (s) {
                s->append(buf, static_cast<size_t>(n));
            }
            nBytes += n;
        }
        return nBytes;
    }
    int count = 0;
    // On a right-to-left page the whole fragment is wrapped in one embedding; the embeddings of
    // single runs nest inside it, and each is closed by its own U+202C.
    if (!primaryLR) {
        appendMapped(uMap, 0x202b, s);
    }
    for (const BidiRun &run : bidiRuns(text, len, primaryLR)) {
        if (run.embedding) {
            appendMapped(uMap, run.embedding, s);
        }
        for (int k = 0; k < run.end - run.start; ++k) {
            // A reversed run is read from its exclusive end backwards: start 3 and end 6 give the
            // indexes 5, 4, 3.
            appendMapped(uMap, text[run.reversed ? run.end - 1 - k : run.start + k], s);
        }
        // The embedding controls take up no column, so they stay out of the width.
        count += run.end - run.start;
        if (run.embedding) {
            appendMapped(uMap, 0x202c, s);
        }
    }
    if (!primaryLR) {
        appendMapped(uMap, 0x202c, s);
    }
    return count;
}

// Sets the column at which getText writes each fragment. With mixed rotations the columns from
// layout are kept and shifted so that the smallest is 0. With one rotation they are rebuilt from
// the positions, since a selection can begin in the middle of a line.
void TextPage::assignColumns(TextLineFrag *frags, int nFrags, bool oneRot) const
{
    if (nFrags <= 0) {
        return;
    }
    if (!oneRot) {
        int minCol = INT_MAX;
        for (int i = 0; i < nFrags; ++i) {
            minCol = std::min(minCol, frags[i].col);
        }
        for (int i = 0; i < nFrags; ++i) {
            frags[i].col -= minCol;
        }
        return;
    }
    const int rot = frags[0].line->rot;
    std::vector<TextLineFrag> v(frags, frags + nFrags);
    // Ordering by start along the writing direction means that the fragments which can push f to
    // the right already have their final column when the inner loop reads it.
    safeStableSort(v, [rot](const TextLineFrag &a, const TextLineFrag &b) {
        switch (rot) {
        case 0:
        default:
            return a.xMin < b.xMin || (a.xMin == b.xMin && a.yMin < b.yMin);
        case 1:
            return a.yMin < b.yMin || (a.yMin == b.yMin && a.xMax > b.xMax);
        case 2:
            return a.xMax > b.xMax || (a.xMax == b.xMax && a.yMin > b.yMin);
        case 3:
            return a.yMax > b.yMax || (a.yMax == b.yMax && a.xMax < b.xMax);
        }
    });
    for (size_t i = 0; i < v.size(); ++i) {
        TextLineFrag &f = v[i];
        long long c = 0;
        for (size_t j = 0; j < i; ++j) {
            const TextLineFrag &g = v[j];
            const TextLine *gl = g.line;
            bool endsBefore;
            switch (rot) {
            case 0:
            default:
                endsBefore = f.xMin >= g.xMax;
                break;
            case 1:
                endsBefore = f.yMin >= g.yMax;
                break;
            case 2:
                endsBefore = g.xMin >= f.xMax;
                break;
            case 3:
                endsBefore = g.yMin >= f.yMax;
                break;
            }
            if (endsBefore) {
                // Leaves at least one blank column after a fragment that ends before f: g at
                // column 4 with width 6 puts f at 11 or later.
                c = std::max<long long>(c, static_cast<long long>(g.col) + (fragEndCol(g) - g.col) + 1);
            } else {
                // Where the two overlap along the line, f is aligned with the first character of g
                // whose middle lies beyond the start of f. With g at column 4, one column per
                // character, edges 100, 106, 112, 118 and f.xMin = 107, the middles are 103 and
                // 109, so k stops at 1 and the column is 5. If no middle lies beyond, k is the end
                // of g, for which col still has an entry.
                int k = g.start;
                const int end = g.start + g.len;
                for (; k < end; ++k) {
                    const double mid = (gl->edge[static_cast<size_t>(k)] + gl->edge[static_cast<size_t>(k) + 1]) / 2;
                    const bool beyond = rot == 0 ? mid > f.xMin : rot == 1 ? mid > f.yMin : rot == 2 ? mid < f.xMax : mid < f.yMax;
                    if (beyond) {
                        break;
                    }
                }
                c = std::max<long long>(c, static_cast<long long>(g.col) + (gl->col[static_cast<size_t>(k)] - gl->col[static_cast<size_t>(g.start)]));
            }
        }
        // The cap leaves room to add a width to a column later without overflowing an int.
        f.col = static_cast<int>(std::clamp<long long>(c, 0, INT_MAX / 4));
    }
    // The sorted order is written back along with the columns, so the caller's fragments change
    // places.
    std::copy(v.begin(), v.end(), frags);
}

void TextPage::sortFrags(std::vector<TextLineFrag> &frags, bool oneRot) const
{
    if (frags.empty()) {
        return;
    }
    if (oneRot) {
        const int rot = frags[0].line->rot;
        safeStableSort(frags, [rot](const TextLineFrag &a, const TextLineFrag &b) { return fragKeys(a, rot) < fragKeys(b, rot); });
        return;
    }
    const int rot = primaryRot;
    safeStableSort(frags, [rot](const TextLineFrag &a, const TextLineFrag &b) {
        const auto ka = fragKeys(a, rot), kb = fragKeys(b, rot);
        // Cross positions less than 0.01 apart count as one line, and the position along it
        // decides. Such a comparison is not transitive: 0 and 0.006 tie, 0.006 and 0.012 tie, yet
        // 0 sorts before 0.012. It must therefore not be handed to std::sort or std::stable_sort,
        // which require a strict weak order.
        if (std::fabs(ka.first - kb.first) >= 0.01) {
            return ka.first < kb.first;
        }
        return ka.second < kb.second;
    });
}

// Reorders neighbouring fragments of about the same base by column, so that the pieces of one
// visual line are written from left to right even if their heights differ a little. It expects the
// order left by sortFrags and final columns.
void TextPage::sortFragRuns(std::vector<TextLineFrag> &frags, bool oneRot) const
{
    size_t i = 0;
    while (i < frags.size()) {
        const double base0 = frags[i].base;
        const double tolerance = 0.5 * firstWordFontSize(frags[i].line);
        size_t j = i + 1;
        // Bases are compared with the first fragment of the run and not with the previous one, so
        // a run cannot creep down the page. At font size 10 the tolerance is 5: bases 100 and 103
        // form a run, and 106 starts the next.
        while (j < frags.size() && std::fabs(frags[j].base - base0) < tolerance) {
            ++j;
        }
        std::vector<TextLineFrag> run(frags.begin() + static_cast<long>(i), frags.begin() + static_cast<long>(j));
        const int pr = primaryRot;
        safeStableSort(run, [oneRot, pr](const TextLineFrag &a, const TextLineFrag &b) {
            // This test has to stay ahead of the next one. An empty fragment ends at its own
            // column, so with the tests swapped it would compare as less than itself.
            if (a.col >= fragEndCol(b)) {
                return false;
            }
            if (fragEndCol(a) <= b.col) {
                return true;
            }
            // Fragments that share columns cannot stand side by side, so the one on the earlier
            // line goes first.
            const int rot = oneRot ? a.line->rot : pr;
            return crossKey(a, rot) < crossKey(b, rot);
        });
        std::copy(run.begin(), run.end(), frags.begin() + static_cast<long>(i));
        i = j;
    }
}

GooString TextPage::getText(double xMin, double yMin, double xMax, double yMax, EndOfLineKind textEOL) const
{
    GooString s;
    const UnicodeMap *uMap = textEncoding();
    if (!uMap) {
        return s;
    }
    // In raw order the text comes straight from the word list. A character has to lie wholly
    // inside the rectangle, and no space or line end is put between words.
    if (rawOrder) {
        char buf[16];
        for (const TextWord *w = rawWords; w; w = w->next) {
            for (int i = 0; i < w->getLength(); ++i) {
                double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
                w->getCharBBox(i, &x0, &y0, &x1, &y1);
                if (x0 >= xMin && y0 >= yMin && x1 <= xMax && y1 <= yMax) {
                    const int n = uMap->mapUnicode(w->chars[static_cast<size_t>(i)].text, buf, sizeof buf);
                    s.append(buf, static_cast<size_t>(n));
                }
            }
        }
        return s;
    }

    std::vector<TextLineFrag> frags;
    bool oneRot = true;
    int firstRot = -1;
    for (const TextLineGroup *blk : blocks) {
        if (!(blk->xMin < xMax && blk->xMax > xMin && blk->yMin < yMax && blk->yMax > yMin)) {
            continue;
        }
        for (TextLine *line = blk->lines; line; line = line->next) {
            if (!(line->xMin < xMax && line->xMax > xMin && line->yMin < yMax && line->yMax > yMin) || line->len == 0) {
                continue;
            }
            const int rot = line->rot;
            if (rot == 0 || rot == 2) {
                // A line is chosen by its centre across the writing direction, even if its box
                // sticks out of the rectangle. A line from y 100 to 112 needs 106 strictly between
                // yMin and yMax.
                const double c = (line->yMin + line->yMax) / 2;
                if (!(yMin < c && c < yMax)) {
                    continue;
                }
            } else {
                const double c = (line->xMin + line->xMax) / 2;
                if (!(xMin < c && c < xMax)) {
                    continue;
                }
            }
            // Characters are chosen by their middle along the line. With edges 100, 106, 112, 118
            // and a rectangle from x 104 to 110, the middles are 103, 109 and 115, so just the
            // second character is taken.
            auto mid = [&](int i) { return (line->edge[static_cast<size_t>(i)] + line->edge[static_cast<size_t>(i) + 1]) / 2; };
            auto afterStart = [&](double m) { return rot == 0 ? m > xMin : rot == 1 ? m > yMin : rot == 2 ? m < xMax : m < yMax; };
            auto beforeEnd = [&](double m) { return rot == 0 ? m < xMax : rot == 1 ? m < yMax : rot == 2 ? m > xMin : m > yMin; };
            int j0 = 0;
            while (j0 < line->len && !afterStart(mid(j0))) {
                ++j0;
            }
            if (j0 >= line->len) {
                continue;
            }
            int j1 = line->len - 1;
            while (j1 >= j0 && !beforeEnd(mid(j1))) {
                --j1;
            }
            if (j1 < j0) {
                continue;
            }
            TextLineFrag f;
            f.init(line, j0, j1 - j0 + 1);
            frags.push_back(f);
            if (firstRot < 0) {
                firstRot = rot;
            } else if (rot != firstRot) {
                oneRot = false;
            }
        }
    }
    // The boxes wait until the loop above has seen all lines, because oneRot is not settled before
    // that. The order of the next steps matters too: columns are built from the boxes, and
    // sortFragRuns compares the columns.
    for (TextLineFrag &f : frags) {
        f.update(oneRot);
    }
    assignColumns(frags.data(), static_cast<int>(frags.size()), oneRot);
    sortFrags(frags, oneRot);
    sortFragRuns(frags, oneRot);

    const std::string eol = endOfLine(uMap, textEOL);
    const std::string space = mapped(uMap, 0x20);
    int col = 0;
    bool wroteEol = false;
    for (size_t i = 0; i < frags.size(); ++i) {
        const TextLineFrag &f = frags[i];
        // A fragment that starts left of the text already written cannot share its line, even when
        // the bases agree.
        if (f.col < col || (i > 0 && std::fabs(f.base - frags[i - 1].base) > 0.5 * firstWordFontSize(frags[i - 1].line))) {
            s.append(eol);
            wroteEol = true;
            col = 0;
        }
        for (; col < f.col; ++col) {
            s.append(space);
        }
        col += dumpFragment(f.line->text.data() + f.start, f.len, uMap, &s);
    }
    // A closing line end is added just when an earlier one was written, so a selection within one
    // line comes back without any.
    if (wroteEol) {
        s.append(eol);
    }
    return s;
}

// Raw order takes precedence over physLayout. Nothing is written, not even the page break, when
// there is no encoding or no callback.
void TextPage::dump(void *outputStream, TextWriteCallback outputFunc, bool physLayout, EndOfLineKind textEOL, bool pageBreaks)
{
    const UnicodeMap *uMap = textEncoding();
    if (!uMap || !outputFunc) {
        return;
    }
    const std::string eol = endOfLine(uMap, textEOL);
    const std::string space = mapped(uMap, 0x20);
    if (rawOrder) {
        dumpRaw(outputStream, outputFunc, uMap, eol.data(), static_cast<int>(eol.size()));
    } else if (physLayout) {
        dumpPhysical(outputStream, outputFunc, uMap, eol.data(), static_cast<int>(eol.size()), space.data(), static_cast<int>(space.size()));
    } else {
        dumpReadingOrder(outputStream, outputFunc, uMap, eol.data(), static_cast<int>(eol.size()));
    }
    if (pageBreaks) {
        const std::string ff = mapped(uMap, 0x0c);
        (*outputFunc)(outputStream, ff.data(), static_cast<int>(ff.size()));
    }
}

void TextPage::dumpRaw(void *outputStream, TextWriteCallback outputFunc, const UnicodeMap *uMap, const char *eol, int eolLen)
{
    const std::string space = mapped(uMap, 0x20);
    for (const TextWord *w = rawWords; w; w = w->next) {
        GooString s;
        std::vector<Unicode> text;
        for (const TextCharRecord &c : w->chars) {
            text.push_back(c.text);
        }
        dumpFragment(text.data(), static_cast<int>(text.size()), uMap, &s);
        (*outputFunc)(outputStream, s.c_str(), s.getLength());
        const TextWord *n = w->next;
        const double fs = w->fontSize;
        // At font size 10 a word that ends at x 200 is followed by a line end if the next one
        // starts at 198 or less or its base is 5 or more away, by a space if it starts beyond
        // 201.5, and by nothing in between. The last word is closed with a line end.
        if (!n || std::fabs(n->base - w->base) >= 0.5 * fs || n->xMin <= w->xMax - 0.2 * fs) {
            (*outputFunc)(outputStream, eol, eolLen);
        } else if (n->xMin > w->xMax + 0.15 * fs) {
            (*outputFunc)(outputStream, space.data(), static_cast<int>(space.size()));
        }
    }
}

void TextPage::dumpPhysical(void *outputStream, TextWriteCallback outputFunc, const UnicodeMap *uMap, const char *eol, int eolLen, const char *space, int spaceLen)
{
    std::vector<TextLineFrag> frags;
    for (const TextLineGroup *blk : blocks) {
        for (TextLine *line = blk->lines; line; line = line->next) {
            TextLineFrag f;
            f.init(line, 0, line->len);
            // The box stays in plain device coordinates whatever the line's rotation, while the
            // two sorts below order the fragments by the primary rotation of the page.
            f.update(true);
            frags.push_back(f);
        }
    }
    sortFrags(frags, false);
    sortFragRuns(frags, false);
    int col = 0;
    for (size_t i = 0; i < frags.size(); ++i) {
        const TextLineFrag &f = frags[i];
        for (; col < f.col; ++col) {
            (*outputFunc)(outputStream, space, spaceLen);
        }
        GooString s;
        col += dumpFragment(f.line->text.data() + f.start, f.len, uMap, &s);
        (*outputFunc)(outputStream, s.c_str(), s.getLength());
        if (i + 1 == frags.size()) {
            (*outputFunc)(outputStream, eol, eolLen);
            break;
        }
        const TextLineFrag &next = frags[i + 1];
        const double fs = firstWordFontSize(f.line);
        if (next.col < col || std::fabs(next.base - f.base) > 0.5 * fs) {
            // A larger gap becomes blank lines. With font size 12, a step of 36 gives 3 line ends,
            // one of 240 is held to 5, and a step back up the page still gives 1.
            const int n = std::clamp(saturatingDoubleToInt((next.base - f.base) / fs), 1, 5);
            for (int k = 0; k < n; ++k) {
                (*outputFunc)(outputStream, eol, eolLen);
            }
            col = 0;
        }
    }
}

void TextPage::dumpReadingOrder(void *outputStream, TextWriteCallback outputFunc, const UnicodeMap *uMap, const char *eol, int eolLen)
{
    // A story is followed by one more line end, which leaves a blank line between stories.
    for (const TextStory *flow = flows; flow; flow = flow->next) {
        for (const TextLineGroup *blk = flow->blocks; blk; blk = blk->next) {
            for (const TextLine *line = blk->lines; line; line = line->next) {
                int n = line->len;
                // A hyphenated line loses both its hyphen and its line end, so the word runs on
                // into the next line or the next block of the story. Where the story ends there is
                // nothing to join, and the hyphen stays.
                const bool joins = line->hyphenated && (line->next || blk->next);
                if (joins) {
                    --n;
                }
                GooString s;
                dumpFragment(line->text.data(), n, uMap, &s);
                (*outputFunc)(outputStream, s.c_str(), s.getLength());
                if (!joins) {
                    (*outputFunc)(outputStream, eol, eolLen);
                }
            }
        }
        (*outputFunc)(outputStream, eol, eolLen);
    }
}

std::unique_ptr<TextWordList> TextPage::makeWordList(bool physLayout)
{
    return std::make_unique<TextWordList>(this, physLayout);
}

// Returns the union of the boxes of the words' parts that fall in the character positions from pos
// up to pos + length, exclusive. When it returns false the four outputs are left as they were.
bool TextPage::findCharRange(int pos, int length, double *xMin, double *yMin, double *xMax, double *yMax) const
{
    if (rawOrder) {
        return false;
    }
    // Added in 64 bits, so a large length cannot overflow.
    const long long end = static_cast<long long>(pos) + length;
    bool first = true;
    double rxMin = 0, ryMin = 0, rxMax = 0, ryMax = 0;
    for (const TextLineGroup *blk : blocks) {
        for (const TextLine *line = blk->lines; line; line = line->next) {
            for (const TextWord *w = line->words; w; w = w->next) {
                const int n = w->getLength();
                if (n == 0 || !(pos < w->charPosEnd && w->chars[0].charPos < end)) {
                    continue;
                }
                int j0 = 0;
                for (int j = 0; j < n; ++j) {
                    // Keeps the last character at or before pos, so a position inside a character
                    // that covers several still finds it: with positions 10, 11, 13 and pos 12 the
                    // result is index 1. A range that began before this word leaves j0 at 0.
                    if (w->chars[static_cast<size_t>(j)].charPos <= pos) {
                        j0 = j;
                    }
                }
                int j1 = j0;
                for (int j = n - 1; j > j0; --j) {
                    if (w->chars[static_cast<size_t>(j)].charPos < end) {
                        j1 = j;
                        break;
                    }
                }
                const double e0 = w->chars[static_cast<size_t>(j0)].edge;
                // A character ends where the next one begins; the last one in the word ends at
                // edgeEnd.
                const double e1 = j1 + 1 < n ? w->chars[static_cast<size_t>(j1) + 1].edge : w->edgeEnd;
                double x0, y0, x1, y1;
                spanBox(line->rot, e0, e1, w->xMin, w->yMin, w->xMax, w->yMax, &x0, &y0, &x1, &y1);
                if (first) {
                    rxMin = x0;
                    ryMin = y0;
                    rxMax = x1;
                    ryMax = y1;
                    first = false;
                } else {
                    rxMin = std::min(rxMin, x0);
                    ryMin = std::min(ryMin, y0);
                    rxMax = std::max(rxMax, x1);
                    ryMax = std::max(ryMax, y1);
                }
            }
        }
    }
    if (first) {
        return false;
    }
    *xMin = rxMin;
    *yMin = ryMin;
    *xMax = rxMax;
    *yMax = ryMax;
    return true;
}

// Computes the box of the characters from start up to end, exclusive. A null line or a range
// outside the line leaves the outputs alone; start equal to end is allowed and gives a box of no
// length at that edge.
void TextPage::adjustRotation(TextLine *line, int start, int end, double *xMin, double *xMax, double *yMin, double *yMax)
{
    if (!line || start < 0 || end > line->len || start > end) {
        return;
    }
    const double e0 = line->edge[static_cast<size_t>(start)], e1 = line->edge[static_cast<size_t>(end)];
    spanBox(line->rot, e0, e1, line->xMin, line->yMin, line->xMax, line->yMax, xMin, yMin, xMax, yMax);
}

// TextWordList

TextWordList::TextWordList(const TextPage *text, bool physLayout)
{
    // The list keeps the page's own word pointers and copies nothing, so it can be used just as
    // long as the page keeps those words.
    if (text->rawOrder) {
        for (TextWord *w = text->rawWords; w; w = w->next) {
            words.push_back(w);
        }
        return;
    }
    for (const TextStory *flow = text->flows; flow; flow = flow->next) {
        for (const TextLineGroup *blk = flow->blocks; blk; blk = blk->next) {
            for (const TextLine *line = blk->lines; line; line = line->next) {
                for (TextWord *w = line->words; w; w = w->next) {
                    words.push_back(w);
                }
            }
        }
    }
    // The sort is stable, so words that cmpYX finds equal stay in story order.
    if (physLayout) {
        std::stable_sort(words.begin(), words.end(), TextWord::cmpYX);
    }
}

TextWordList::~TextWordList() = default;
