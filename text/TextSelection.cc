// Selection between two points: the walk over flows, blocks, lines and
// words, and the three visitors (text, highlight regions, painting).

#include <algorithm>
#include <cmath>
#include <list>
#include <memory>

#include "fonts/GlobalParams.h"
#include "fonts/UnicodeMap.h"
#include "interpreter/GfxColorSpace.h"
#include "interpreter/GfxPath.h"
#include "interpreter/GfxState.h"
#include "text/TextOutputDev.h"

namespace {

// Turns two points on a page into the lines, words and characters between them and reports these
// to a visitor. TextPage::visitSelection finds the first and last block, visitBlock narrows each
// block to lines, and visitLine narrows each line to characters. Each step hands down a box whose
// corners are the two points or, where the selection runs on, the corners of the block or line
// itself. One visitor gathers word spans for text or a word list, one gathers scaled rectangles,
// and one builds a path and paints it. Their results are complete only after the closing call:
// getText, takeWordList, takeRegion or endPage.
double manhattan(double x, double y, double xMin, double yMin, double xMax, double yMax)
{
    return std::max(xMin - x, 0.0) + std::max(x - xMax, 0.0) + std::max(yMin - y, 0.0) + std::max(y - yMax, 0.0);
}

// Limits v to the range lo to hi: for 10 to 20, 5 gives 10 and 25 gives 20. If lo exceeds hi, lo
// wins, because the max is applied last.
double clampInto(double v, double lo, double hi)
{
    return std::max(lo, std::min(v, hi));
}

// The selection from a box: its corners in reading order of the page.
PDFRectangle boxSelection(double xMin, double yMin, double xMax, double yMax, bool lr)
{
    // On a right-to-left page x1 is the larger x, so code that receives the box must not assume x1
    // <= x2; y still runs from yMin to yMax.
    return lr ? PDFRectangle(xMin, yMin, xMax, yMax) : PDFRectangle(xMax, yMin, xMin, yMax);
}

// Reports the selected part of one line: first the line with its character range, then the words,
// each with a range of its own. A word in which no character is selected is not reported.
void visitLine(TextSelectionVisitor *visitor, TextLine *line, const PDFRectangle *selection, SelectionStyle style, bool lr)
{
    // An odd rot means the text runs along y, so y takes the place of x in all the tests below.
    const bool vertical = line->rot & 1;
    double s1 = vertical ? selection->y1 : selection->x1;
    double s2 = vertical ? selection->y2 : selection->x2;
    auto wStart = [vertical](const TextWord *w) { return vertical ? w->yMin : w->xMin; };
    auto wEnd = [vertical](const TextWord *w) { return vertical ? w->yMax : w->xMax; };
    const double lo = std::min(s1, s2), hi = std::max(s1, s2);

    TextWord *first = nullptr, *last = nullptr;
    for (TextWord *w = line->words; w; w = w->next) {
        // The comparison is strict, so a word that only touches the range is left out: with lo at
        // 50, a left-to-right word ending at 50 is passed over and one ending at 51 becomes first.
        if (lr ? wEnd(w) > lo : wStart(w) < hi) {
            first = w;
            break;
        }
    }
    // There is no break, so last ends up as the final word in list order that meets the test. The
    // search starts at first, which guarantees that the word loop below can reach last by
    // following next.
    for (TextWord *w = first; w; w = w->next) {
        if (lr ? wStart(w) < hi : wEnd(w) > lo) {
            last = w;
        }
    }
    // This bound is exclusive: the word after last, or null when last closes the line or no word
    // was found.
    TextWord *end = last ? last->next : nullptr;

    // Word style replaces the limits with word edges before any character is tested, so the loops
    // below need no case for it. With left-to-right words at 10 to 40 and 45 to 80, a selection
    // from 20 to 30 becomes 10 to 40. If last is the line's final word, the line's own end is
    // used.
    if (style == selectionStyleWord) {
        s1 = first ? wStart(first) : (vertical ? line->yMin : line->xMin);
        s2 = last && last->next ? wEnd(last) : (vertical ? line->yMax : line->xMax);
    }
    // The limits may come in either order; mid is rejected only when it lies beyond both on the
    // same side. With limits 30 and 10, the values 10 and 20 pass and 31 does not. A character
    // therefore counts by its middle, not by its edges.
    auto selected = [&](double mid) { return !(mid > s1 && mid > s2) && !(mid < s1 && mid < s2); };

    // Starting from len and 0 gives an empty range, so begin < stop holds only once some character
    // was selected. The edge array needs len + 1 entries, since i + 1 reaches len.
    int begin = line->len, stop = 0;
    for (int i = 0; i < line->len; ++i) {
        const double mid = (line->edge[static_cast<size_t>(i)] + line->edge[static_cast<size_t>(i) + 1]) / 2;
        if (selected(mid)) {
            begin = std::min(begin, i);
            stop = i + 1;
        }
    }
    // The line must be reported before its words: the text dumper closes the previous output line
    // in this call, and words sent earlier would land in the wrong one.
    if (begin < stop) {
        visitor->visitSelectedLine(line, first, end, begin, stop, selection);
    }
    if (!first || !last) {
        return;
    }
    for (TextWord *w = first; w; w = w->next) {
        const int n = w->getLength();
        int wb = n, we = 0;
        for (int i = 0; i < n; ++i) {
            const double e0 = w->chars[static_cast<size_t>(i)].edge;
            // The last character has no successor to mark its far side, so the word's edgeEnd
            // stands in.
            const double e1 = i + 1 < n ? w->chars[static_cast<size_t>(i) + 1].edge : w->edgeEnd;
            if (selected((e0 + e1) / 2)) {
                wb = std::min(wb, i);
                we = i + 1;
            }
        }
        if (wb < we) {
            visitor->visitSelectedWord(w, wb, we, selection);
        }
        if (w == last) {
            break;
        }
    }
}

// Maps both corners of the selection to lines, puts them in reading order and visits the lines
// from one to the other. Only the first and last line can be cut; those in between get their whole
// box.
void visitBlock(TextSelectionVisitor *visitor, TextLineGroup *blk, const PDFRectangle *selection, SelectionStyle style, bool lr, double pageWidth, double pageHeight)
{
    std::vector<TextLine *> lines;
    for (TextLine *l = blk->lines; l; l = l->next) {
        lines.push_back(l);
    }
    if (lines.empty()) {
        return;
    }
    // Gives the index of the line nearest to a point, except at the block's two outer corners,
    // which give the first and last line. These tests include equality because a fully selected
    // block arrives with exactly its own corners as points.
    auto find = [&](double x, double y) -> int {
        const bool beforeStart = lr ? x <= blk->xMin : x >= blk->xMax;
        if (y <= blk->yMin && beforeStart) {
            return 0;
        }
        const bool pastEnd = lr ? x >= blk->xMax : x <= blk->xMin;
        if (y >= blk->yMax && pastEnd) {
            return static_cast<int>(lines.size()) - 1;
        }
        int best = -1;
        double bestDist = 0;
        for (size_t i = 0; i < lines.size(); ++i) {
            const TextLine *l = lines[i];
            const double d = manhattan(x, y, l->xMin, l->yMin, l->xMax, l->yMax);
            // At equal distance the earlier line is kept; a point inside a line has distance 0.
            if (best < 0 || d < bestDist) {
                best = static_cast<int>(i);
                bestDist = d;
            }
        }
        return best;
    };
    double x1 = selection->x1, y1 = selection->y1, x2 = selection->x2, y2 = selection->y2;
    int startIdx = find(x1, y1), endIdx = find(x2, y2);
    if (startIdx < 0 || endIdx < 0) {
        return;
    }
    // Puts the points in reading order, within a single line too. Left to right, (50, 10) and (20,
    // 10) on the same line are swapped, so the selection starts at 20. Indices and coordinates
    // must be swapped together.
    if (startIdx > endIdx || (startIdx == endIdx && !(y1 < y2) && !(y1 == y2 && (lr ? x1 <= x2 : x1 >= x2)))) {
        std::swap(startIdx, endIdx);
        std::swap(x1, x2);
        std::swap(y1, y2);
    }
    visitor->visitSelectedLineGroup(blk, lines[static_cast<size_t>(startIdx)], lines[static_cast<size_t>(endIdx)], selection);
    for (int i = startIdx; i <= endIdx; ++i) {
        TextLine *l = lines[static_cast<size_t>(i)];
        PDFRectangle child = boxSelection(l->xMin, l->yMin, l->xMax, l->yMax, lr);
        // In line style the page origin and page size replace the two points, so where along the
        // line they fell no longer matters.
        if (style == selectionStyleLine) {
            if (i == startIdx) {
                child.x1 = 0;
                child.y1 = 0;
            }
            if (i == endIdx) {
                child.x2 = pageWidth;
                child.y2 = pageHeight;
            }
        } else {
            // For three left-to-right lines spanning 50 to 300, with points at x 120 and x 200,
            // the first line gets 120 to 300, the second 50 to 300 and the third 50 to 200.
            if (i == startIdx) {
                child.x1 = clampInto(x1, l->xMin, l->xMax);
                child.y1 = clampInto(y1, l->yMin, l->yMax);
            }
            if (i == endIdx) {
                child.x2 = clampInto(x2, l->xMin, l->xMax);
                child.y2 = clampInto(y2, l->yMin, l->yMax);
            }
        }
        visitLine(visitor, l, &child, style, lr);
    }
}

// Collects the selected words line by line; cells of one table row share
// an output line.
class TextSelectionDumper : public TextSelectionVisitor
{
public:
    explicit TextSelectionDumper(TextPage *p) : TextSelectionVisitor(p) { }
    // The dumper owns the spans in both containers until takeWordList gives the finished lines
    // away.
    ~TextSelectionDumper() override
    {
        for (auto &line : lines) {
            for (TextWordSpan *span : line) {
                delete span;
            }
        }
        for (TextWordSpan *span : words) {
            delete span;
        }
    }

    void visitSelectedLineGroup(TextLineGroup *, TextLine *, TextLine *, const PDFRectangle *) override { }
    void visitSelectedLine(TextLine *line, TextWord *, TextWord *, int, int, const PDFRectangle *) override
    {
        TextLineGroup *blk = line->blk;
        // Leaving a table ends its last row and forgets the cell, so a later table starts afresh.
        if (tableId >= 0 && blk->tableId < 0) {
            finishLine();
            tableId = -1;
            currentBlock = nullptr;
        }
        if (blk->tableId < 0) {
            finishLine();
        } else if (tableId != blk->tableId) {
            tableId = blk->tableId;
            currentBlock = blk;
            finishLine();
        } else if (blk == currentBlock) {
            // A further line of the same cell starts a new output line; only a change of cell can
            // continue a row.
            finishLine();
        } else {
            // The row continues unless the previous cell had tableEnd set. For cells A, B and C
            // with tableEnd on C, followed by D, the output lines are A B C and D.
            if (currentBlock && currentBlock->tableEnd) {
                finishLine();
            }
            currentBlock = blk;
        }
    }
    void visitSelectedWord(TextWord *word, int begin, int end, const PDFRectangle *) override { words.push_back(new TextWordSpan { word, begin, end }); }

    // Moves the collected words into lines as one output line. Calls with nothing collected do
    // nothing, so callers may repeat it without creating blank lines.
    void finishLine()
    {
        if (words.empty()) {
            return;
        }
        // The reversal waits until the line is complete, because it may hold words from several
        // table cells.
        if (!page->primaryIsLR()) {
            std::reverse(words.begin(), words.end());
        }
        lines.push_back(std::move(words));
        // A moved-from vector has unspecified contents, so it is cleared before it is used again.
        words.clear();
    }

    // Closes the last line, which no further visit would do, and encodes all lines with the
    // configured text encoding. Without an encoding map the result is empty.
    GooString getText()
    {
        finishLine();
        GooString s;
        const UnicodeMap *uMap = globalParams ? globalParams->getTextEncoding() : nullptr;
        if (!uMap) {
            return s;
        }
        char buf[8];
        const int spaceLen = uMap->mapUnicode(0x20, buf, sizeof buf);
        // The bytes are copied out because buf is reused for the line end below.
        const std::string space(buf, static_cast<size_t>(spaceLen));
        const int eolLen = uMap->mapUnicode(0x0a, buf, sizeof buf);
        const std::string eol(buf, static_cast<size_t>(eolLen));
        for (size_t i = 0; i < lines.size(); ++i) {
            const auto &line = lines[i];
            for (size_t j = 0; j < line.size(); ++j) {
                const TextWordSpan *span = line[j];
                std::vector<Unicode> text;
                for (int k = span->begin; k < span->end; ++k) {
                    text.push_back(span->word->chars[static_cast<size_t>(k)].text);
                }
                page->dumpFragment(text.data(), static_cast<int>(text.size()), uMap, &s);
                // A space goes only between two spans, and only where the word has spaceAfter set;
                // the last span of a line gets none.
                if (j + 1 < line.size() && span->word->spaceAfter) {
                    s.append(space);
                }
            }
            // Line ends separate the lines, so the text does not finish with one.
            if (i + 1 < lines.size()) {
                s.append(eol);
            }
        }
        return s;
    }

    // Hands the lines to the caller.
    std::vector<std::vector<TextWordSpan *> *> *takeWordList()
    {
        finishLine();
        auto *result = new std::vector<std::vector<TextWordSpan *> *>();
        for (auto &line : lines) {
            result->push_back(new std::vector<TextWordSpan *>(std::move(line)));
        }
        // The spans now belong to the result; with lines emptied, the destructor no longer frees
        // them. The caller must delete the spans, the inner vectors and the outer one.
        lines.clear();
        return result;
    }

private:
    std::vector<std::vector<TextWordSpan *>> lines;
    std::vector<TextWordSpan *> words;
    int tableId = -1;
    TextLineGroup *currentBlock = nullptr;
};

// The box of a visited line part: from edge[begin] to edge[end] along the
// line, its cross extent widened by an eighth on each side.
PDFRectangle linePartBox(const TextLine *line, int begin, int end)
{
    // Here end is a position in edge, not a character, so it may equal the line's len. Edges may
    // also descend, hence the min and max below.
    const double e0 = line->edge[static_cast<size_t>(begin)], e1 = line->edge[static_cast<size_t>(end)];
    if (line->rot & 1) {
        const double margin = (line->xMax - line->xMin) / 8;
        return PDFRectangle(line->xMin - margin, std::min(e0, e1), line->xMax + margin, std::max(e0, e1));
    }
    // A line from y 100 to 116 gets a margin of 2 and a box from 98 to 118.
    const double margin = (line->yMax - line->yMin) / 8;
    return PDFRectangle(std::min(e0, e1), line->yMin - margin, std::max(e0, e1), line->yMax + margin);
}

// Builds one rectangle for each visited line part, in scaled coordinates; the word calls add
// nothing.
class TextSelectionSizer : public TextSelectionVisitor
{
public:
    TextSelectionSizer(TextPage *p, double scaleA) : TextSelectionVisitor(p), list(new std::vector<PDFRectangle *>()), scale(scaleA) { }
    ~TextSelectionSizer() override
    {
        if (list) {
            for (PDFRectangle *r : *list) {
                delete r;
            }
            delete list;
        }
    }

    void visitSelectedLineGroup(TextLineGroup *, TextLine *, TextLine *, const PDFRectangle *) override { }
    void visitSelectedLine(TextLine *line, TextWord *, TextWord *, int begin, int end, const PDFRectangle *) override
    {
        const PDFRectangle b = linePartBox(line, begin, end);
        // Rounding outward after scaling keeps partly covered pixels: at scale 1.5, x from 10.1 to
        // 20.3 becomes 15.15 to 30.45 and is stored as 15 to 31.
        list->push_back(new PDFRectangle(std::floor(b.x1 * scale), std::floor(b.y1 * scale), std::ceil(b.x2 * scale), std::ceil(b.y2 * scale)));
    }
    void visitSelectedWord(TextWord *, int, int, const PDFRectangle *) override { }

    std::vector<PDFRectangle *> *takeRegion()
    {
        std::vector<PDFRectangle *> *result = list;
        // Clearing the pointer passes ownership to the caller and keeps the destructor from
        // freeing the region. No line may be visited afterwards, as list is then null.
        list = nullptr;
        return result;
    }

private:
    std::vector<PDFRectangle *> *list;
    double scale;
};

// Collects the boxes as one path and the words as spans during the visit, and paints both in
// endPage, so that no box can cover glyphs already drawn.
class TextSelectionPainter : public TextSelectionVisitor
{
public:
    TextSelectionPainter(TextPage *p, double scale, int rotation, OutputDev *outA, const GfxColor *boxColor, const GfxColor *glyphColorA) : TextSelectionVisitor(p), out(outA), glyphColor(*glyphColorA)
    {
        const PDFRectangle box(0, 0, p->getPageWidth(), p->getPageHeight());
        state = std::make_unique<GfxState>(72 * scale, 72 * scale, &box, rotation, false);
        ctm = Matrix(state->getCTM());
        ctm.invertInto(&ictm);
        // The page is opened here, so each painter needs its endPage call even if nothing gets
        // selected.
        out->startPage(0, state.get(), nullptr);
        out->setDefaultCTM(state->getCTM());
        state->setFillColorSpace(std::make_unique<GfxDeviceRGBColorSpace>());
        state->setFillColor(boxColor);
        out->updateFillColor(state.get());
    }

    void visitSelectedLineGroup(TextLineGroup *, TextLine *, TextLine *, const PDFRectangle *) override { }
    void visitSelectedLine(TextLine *line, TextWord *, TextWord *, int begin, int end, const PDFRectangle *) override
    {
        const PDFRectangle b = linePartBox(line, begin, end);
        double xs[4], ys[4];
        // The box is rounded outward to whole device pixels and then mapped back, since the path
        // is kept in user space. Rotation or a flipped axis can reorder the corners, so min and
        // max are taken after the transform.
        ctm.transformPoint(b.x1, b.y1, &xs[0], &ys[0]);
        ctm.transformPoint(b.x2, b.y2, &xs[1], &ys[1]);
        const double dx0 = std::floor(std::min(xs[0], xs[1])), dx1 = std::ceil(std::max(xs[0], xs[1]));
        const double dy0 = std::floor(std::min(ys[0], ys[1])), dy1 = std::ceil(std::max(ys[0], ys[1]));
        double ux0, uy0, ux1, uy1;
        ictm.transformPoint(dx0, dy0, &ux0, &uy0);
        ictm.transformPoint(dx1, dy1, &ux1, &uy1);
        // Each box is added to the path already in the state; nothing is filled until endPage.
        state->moveTo(ux0, uy0);
        state->lineTo(ux1, uy0);
        state->lineTo(ux1, uy1);
        state->lineTo(ux0, uy1);
        state->closePath();
    }
    void visitSelectedWord(TextWord *word, int begin, int end, const PDFRectangle *) override { spans.push_back(TextWordSpan { word, begin, end }); }

    void endPage()
    {
        GfxState *st = state.get();
        // The first span decides for the whole selection. For invisible text the boxes are filled
        // at 0.4 opacity and no glyphs are drawn, so what lies beneath stays visible.
        if (!spans.empty() && spans.front().word->invisible) {
            st->setFillOpacity(0.4);
            out->updateFillOpacity(st);
            out->fill(st);
            out->endPage();
            return;
        }
        out->fill(st);
        out->saveState(st);
        // The boxes become the clip, so a glyph reaching beyond the selected part is cut off at
        // its edge. The path may be cleared only after this, as the clip is taken from it.
        out->clip(st);
        st->clearPath();
        st->setFillColor(&glyphColor);
        out->updateFillColor(st);
        for (const TextWordSpan &span : spans) {
            const TextWord *w = span.word;
            int i = span.begin;
            while (i < span.end) {
                const TextCharRecord &c0 = w->chars[static_cast<size_t>(i)];
                int j = i + 1;
                while (j < span.end) {
                    const TextCharRecord &c = w->chars[static_cast<size_t>(j)];
                    // A run ends where the font or the scaling part of the matrix changes. The
                    // position in m[4] and m[5] is not compared, as drawChar receives it for each
                    // character.
                    if (c.font != c0.font || c.textMat.m[0] != c0.textMat.m[0] || c.textMat.m[1] != c0.textMat.m[1] || c.textMat.m[2] != c0.textMat.m[2] || c.textMat.m[3] != c0.textMat.m[3]) {
                        break;
                    }
                    ++j;
                }
                if (c0.font && c0.font->getGfxFont()) {
                    // The translation is zero because drawChar is given the position, and the font
                    // size is 1 because the matrix carries the scale.
                    st->setTextMat(c0.textMat.m[0], c0.textMat.m[1], c0.textMat.m[2], c0.textMat.m[3], 0, 0);
                    st->setFont(c0.font->getGfxFont(), 1);
                    out->updateFont(st);
                    GooString codes;
                    for (int k = i; k < j; ++k) {
                        codes.append(static_cast<char>(w->chars[static_cast<size_t>(k)].charcode & 0xff));
                    }
                    out->beginString(st, &codes);
                    out->drawChar(st, c0.textMat.m[4], c0.textMat.m[5], 0, 0, 0, 0, c0.charcode, 1, nullptr, 0);
                    for (int k = i + 1; k < j; ++k) {
                        const TextCharRecord &c = w->chars[static_cast<size_t>(k)];
                        // Neighbouring records with the same charPos stand for one drawn glyph, so
                        // only the first of them in the run is painted; otherwise it would be
                        // drawn repeatedly.
                        if (c.charPos != w->chars[static_cast<size_t>(k) - 1].charPos) {
                            out->drawChar(st, c.textMat.m[4], c.textMat.m[5], 0, 0, 0, 0, c.charcode, 1, nullptr, 0);
                        }
                    }
                    out->endString(st);
                }
                i = j;
            }
        }
        // Drops the clip and glyph colour on the output device before the page is closed.
        out->restoreState(st);
        out->endPage();
    }

private:
    OutputDev *out;
    GfxColor glyphColor;
    std::unique_ptr<GfxState> state;
    Matrix ctm, ictm;
    std::vector<TextWordSpan> spans;
};

} // namespace

TextSelectionVisitor::~TextSelectionVisitor() = default;

// Finds the blocks nearest to the two points in flow order and visits all blocks from one to the
// other. The points may come in either order, and the caller's rectangle is left unchanged. With
// no flows, selection or blocks, the visitor is not called.
void TextPage::visitSelection(TextSelectionVisitor *visitor, const PDFRectangle *selection, SelectionStyle style)
{
    if (!flows || !selection) {
        return;
    }
    const bool lr = primaryLR;
    std::vector<TextLineGroup *> all;
    for (TextStory *flow = flows; flow; flow = flow->next) {
        for (TextLineGroup *blk = flow->blocks; blk; blk = blk->next) {
            all.push_back(blk);
        }
    }
    if (all.empty()) {
        return;
    }
    double x1 = selection->x1, y1 = selection->y1, x2 = selection->x2, y2 = selection->y2;
    int startIdx = -1, endIdx = -1;
    double startDist = 0, endDist = 0;
    double maxX = 0, maxY = 0;
    bool leftOfAll1 = true, leftOfAll2 = true, aboveAll1 = true, aboveAll2 = true;
    for (size_t i = 0; i < all.size(); ++i) {
        const TextLineGroup *b = all[i];
        const double d1 = manhattan(x1, y1, b->xMin, b->yMin, b->xMax, b->yMax);
        const double d2 = manhattan(x2, y2, b->xMin, b->yMin, b->xMax, b->yMax);
        // The first block is taken unconditionally, so startDist needs no large initial value;
        // later ones must be strictly nearer, so ties keep the earlier block.
        if (startIdx < 0 || d1 < startDist) {
            startIdx = static_cast<int>(i);
            startDist = d1;
        }
        if (endIdx < 0 || d2 < endDist) {
            endIdx = static_cast<int>(i);
            endDist = d2;
        }
        // Capping at the page size keeps the far corner reachable: if a block extends to x 640 on
        // a page 600 wide, a point at 600 already counts as past the right edge.
        maxX = std::max(maxX, std::min(b->xMax, pageWidth));
        maxY = std::max(maxY, std::min(b->yMax, pageHeight));
        if (lr ? x1 >= b->xMin : x1 <= b->xMax) {
            leftOfAll1 = false;
        }
        if (lr ? x2 >= b->xMin : x2 <= b->xMax) {
            leftOfAll2 = false;
        }
        aboveAll1 = aboveAll1 && y1 < b->yMin;
        aboveAll2 = aboveAll2 && y2 < b->yMin;
    }
    const int lastIdx = static_cast<int>(all.size()) - 1;
    // A point beyond both limits means the end of the flow order, even if some other block is
    // nearer. With limits 300 and 500, the point (310, 520) takes the last block.
    if (x1 >= maxX && y1 >= maxY) {
        startIdx = lastIdx;
    }
    if (x2 >= maxX && y2 >= maxY) {
        endIdx = lastIdx;
    }
    // The opposite corner: a point before and above every block takes the first one. On a
    // right-to-left page, before means to the right of every xMax, despite the flag's name.
    if (leftOfAll1 && aboveAll1) {
        startIdx = 0;
    }
    if (leftOfAll2 && aboveAll2) {
        endIdx = 0;
    }
    if (startIdx > endIdx || (startIdx == endIdx && !(y1 < y2) && !(y1 == y2 && (lr ? x1 <= x2 : x1 >= x2)))) {
        std::swap(startIdx, endIdx);
        std::swap(x1, x2);
        std::swap(y1, y2);
    }
    for (int i = startIdx; i <= endIdx; ++i) {
        TextLineGroup *b = all[static_cast<size_t>(i)];
        PDFRectangle child = boxSelection(b->xMin, b->yMin, b->xMax, b->yMax, lr);
        if (i == startIdx) {
            // Clamping brings a point in the margin onto the block's border, where the corner
            // tests in visitBlock can match it exactly.
            child.x1 = clampInto(x1, b->xMin, b->xMax);
            child.y1 = clampInto(y1, b->yMin, b->yMax);
        }
        if (i == endIdx) {
            child.x2 = clampInto(x2, b->xMin, b->xMax);
            child.y2 = clampInto(y2, b->yMin, b->yMax);
        }
        visitBlock(visitor, b, &child, style, lr, pageWidth, pageHeight);
    }
}

void TextPage::drawSelection(OutputDev *out, double scale, int rotation, const PDFRectangle *selection, SelectionStyle style, const GfxColor *glyphColor, const GfxColor *boxColor)
{
    // The painter dereferences all three pointers, so this check must come before it is built.
    if (!out || !glyphColor || !boxColor) {
        return;
    }
    TextSelectionPainter painter(this, scale, rotation, out, boxColor, glyphColor);
    visitSelection(&painter, selection, style);
    painter.endPage();
}

// The caller owns the vector and its rectangles. When nothing is selected the result is an empty
// vector, not null.
std::vector<PDFRectangle *> *TextPage::getSelectionRegion(const PDFRectangle *selection, SelectionStyle style, double scale)
{
    TextSelectionSizer sizer(this, scale);
    visitSelection(&sizer, selection, style);
    return sizer.takeRegion();
}

GooString TextPage::getSelectionText(const PDFRectangle *selection, SelectionStyle style)
{
    TextSelectionDumper dumper(this);
    visitSelection(&dumper, selection, style);
    return dumper.getText();
}

// Uses the same visit as getSelectionText but returns the spans line by line without encoding
// them; the caller owns everything returned.
std::vector<std::vector<TextWordSpan *> *> *TextPage::getSelectionWords(const PDFRectangle *selection, SelectionStyle style)
{
    TextSelectionDumper dumper(this);
    visitSelection(&dumper, selection, style);
    return dumper.takeWordList();
}
