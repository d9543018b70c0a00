// The text output device: glyphs into the text page, analysis at page end,
// plain text to a file or callback, requests forwarded to the page.

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/Error.h"
#include "annotations/AnnotLink.h"
#include "base/GooFile.h"
#include "interpreter/GfxPath.h"
#include "interpreter/GfxState.h"
#include "text/TextOutputDev.h"

// Collects the characters of each page into a TextPage, lays them out when the page ends, and
// writes the result through a callback if an output sink was set. Characters reach the page
// through an ActualText helper bound to that same page, so the two are created and replaced
// together. Searches, selections and word lists are forwarded to the current page, with an empty
// or null result when there is none. In HTML mode, thin strokes, thin filled boxes and links are
// also recorded on the page.
double TextOutputDev::minColSpacing1_default = 0.7;

namespace {

void writeToFile(void *stream, const char *text, int len)
{
    // A negative length would turn into a huge size_t in the cast, so only positive lengths are
    // written. The fwrite result is not checked here; a failure stays in the stream's error flag,
    // which reportWriteError reads after the page is dumped.
    if (len > 0) {
        std::fwrite(text, 1, static_cast<size_t>(len), static_cast<FILE *>(stream));
    }
}

} // namespace

// The name "-" selects stdout, which is never closed here; a null name sets no sink, leaving the
// page for queries only. A fixed pitch counts only with physical layout and is otherwise forced to
// 0.
TextOutputDev::TextOutputDev(const char *fileNameA, bool physLayoutA, double fixedPitchA, bool rawOrderA, bool append, bool discardDiagA)
    : physLayout(physLayoutA), fixedPitch(physLayoutA ? fixedPitchA : 0), minColSpacing1(minColSpacing1_default), rawOrder(rawOrderA), discardDiag(discardDiagA)
{
    if (fileNameA) {
        fileName = fileNameA;
        if (std::strcmp(fileNameA, "-") == 0) {
            outputStream = stdout;
        } else if (FILE *f = openFile(fileNameA, append ? "ab" : "wb")) {
            // Binary mode keeps the C library from translating the line endings on platforms that
            // would do so.
            outputStream = f;
            needClose = true;
        } else {
            error(ioError, -1, "Couldn't open text file '{0:s}'", fileNameA);
            ok = false;
            // Returning here skips creation of the page and its helper, which is why the other
            // methods test their pointers before use.
            return;
        }
        outputFunc = &writeToFile;
    }
    text = new TextPage(rawOrder, discardDiag);
    actualText = std::make_unique<ActualText>(text);
}

TextOutputDev::TextOutputDev(TextWriteCallback func, void *stream, bool physLayoutA, double fixedPitchA, bool rawOrderA, bool discardDiagA)
    : outputFunc(func), outputStream(stream), physLayout(physLayoutA), fixedPitch(physLayoutA ? fixedPitchA : 0), minColSpacing1(minColSpacing1_default), rawOrder(rawOrderA), discardDiag(discardDiagA)
{
    text = new TextPage(rawOrder, discardDiag);
    actualText = std::make_unique<ActualText>(text);
}

TextOutputDev::~TextOutputDev()
{
    if (needClose) {
        auto *f = static_cast<FILE *>(outputStream);
        // The error flag must be read before fclose, since the stream is gone afterwards. fclose
        // can also fail by itself while flushing buffered data, so both results count.
        const bool failed = std::ferror(f) != 0;
        if (std::fclose(f) != 0 || failed) {
            if (!writeFailed) {
                error(ioError, -1, "Couldn't write text file '{0:s}'", fileName.c_str());
            }
        }
    }
    // The helper was built on the page pointer, so it goes before this object's reference to the
    // page is dropped.
    actualText.reset();
    if (text) {
        text->decRefCnt();
    }
}

void TextOutputDev::reportWriteError()
{
    // Only a file opened here or stdout is examined as a FILE.
    if (!needClose && outputStream != stdout) {
        return;
    }
    auto *f = static_cast<FILE *>(outputStream);
    // The stream's error flag stays set once raised, so writeFailed limits the message to one per
    // device, including the check in the destructor.
    if (!writeFailed && std::ferror(f)) {
        writeFailed = true;
        error(ioError, -1, "Couldn't write text file '{0:s}'", fileName.c_str());
    }
}

void TextOutputDev::startPage(int, GfxState *state, XRef *)
{
    if (text) {
        text->startPage(state);
    }
}

void TextOutputDev::endPage()
{
    if (!text) {
        return;
    }
    text->endPage();
    // Layout has to run after the page is complete and before the dump, which writes its result.
    text->coalesce(physLayout, fixedPitch, doHTML, minColSpacing1);
    if (outputStream && outputFunc) {
        text->dump(outputStream, outputFunc, physLayout, textEOL, textPageBreaks);
        if (outputFunc == &writeToFile) {
            reportWriteError();
        }
    }
}

void TextOutputDev::restoreState(GfxState *state)
{
    if (text) {
        // Restoring the graphics state can bring back a different font, so the page is told again.
        text->updateFont(state);
    }
}

void TextOutputDev::updateFont(GfxState *state)
{
    if (text) {
        text->updateFont(state);
    }
}

void TextOutputDev::beginString(GfxState *, const GooString *) { }

void TextOutputDev::endString(GfxState *) { }

void TextOutputDev::drawChar(GfxState *state, double x, double y, double dx, double dy, double, double, CharCode c, int nBytes, const Unicode *u, int uLen)
{
    if (actualText) {
        actualText->addChar(state, x, y, dx, dy, c, nBytes, u, uLen);
    }
}

void TextOutputDev::incCharCount(int nChars)
{
    if (text) {
        text->incCharCount(nChars);
    }
}

void TextOutputDev::beginActualText(GfxState *state, const GooString *textA)
{
    if (actualText) {
        actualText->begin(state, textA);
    }
}

void TextOutputDev::endActualText(GfxState *state)
{
    if (actualText) {
        actualText->end(state);
    }
}

void TextOutputDev::stroke(GfxState *state)
{
    if (!doHTML || !text) {
        return;
    }
    const GfxPath *path = state->getPath();
    if (!path || path->getNumSubpaths() != 1) {
        return;
    }
    const GfxSubpath *sub = path->getSubpath(0);
    if (sub->getNumPoints() != 2) {
        return;
    }
    double x0, y0, x1, y1;
    state->transform(sub->getX(0), sub->getY(0), &x0, &y0);
    state->transform(sub->getX(1), sub->getY(1), &x1, &y1);
    // The test is made in device space, so a line drawn at an angle still counts if the transform
    // makes it exactly horizontal or vertical.
    if (x0 == x1 || y0 == y1) {
        text->addUnderline(x0, y0, x1, y1);
    }
}

void TextOutputDev::fill(GfxState *state)
{
    if (!doHTML || !text) {
        return;
    }
    const GfxPath *path = state->getPath();
    if (!path || path->getNumSubpaths() != 1) {
        return;
    }
    const GfxSubpath *sub = path->getSubpath(0);
    // Five points are four corners plus the return to the start.
    if (sub->getNumPoints() != 5) {
        return;
    }
    double xs[5], ys[5];
    for (int i = 0; i < 5; ++i) {
        if (sub->getCurve(i)) {
            return;
        }
        state->transform(sub->getX(i), sub->getY(i), &xs[i], &ys[i]);
    }
    // An axis-parallel rectangle closed on its first point, in either
    // corner order.
    const bool verticalFirst = xs[0] == xs[1] && ys[1] == ys[2] && xs[2] == xs[3] && ys[3] == ys[0];
    const bool horizontalFirst = ys[0] == ys[1] && xs[1] == xs[2] && ys[2] == ys[3] && xs[3] == xs[0];
    if (!(verticalFirst || horizontalFirst) || xs[4] != xs[0] || ys[4] != ys[0]) {
        return;
    }
    const double rx0 = std::fmin(xs[0], xs[2]), rx1 = std::fmax(xs[0], xs[2]);
    const double ry0 = std::fmin(ys[0], ys[2]), ry1 = std::fmax(ys[0], ys[2]);
    const double w = rx1 - rx0, h = ry1 - ry0;
    // A thin box becomes a line along its middle. Corners (10,100), (60,100), (60,101), (10,101)
    // give w = 50 and h = 1, hence a line at y = 100.5 from x = 10 to 60. Equal sides take the
    // vertical branch, and a thickness of 3 or more is ignored.
    if (h < w) {
        if (h < 3) {
            const double y = (ry0 + ry1) / 2;
            text->addUnderline(rx0, y, rx1, y);
        }
    } else if (w < 3) {
        const double x = (rx0 + rx1) / 2;
        text->addUnderline(x, ry0, x, ry1);
    }
}

void TextOutputDev::eoFill(GfxState *state)
{
    // For the single plain rectangle that fill accepts, both winding rules cover the same area.
    fill(state);
}

void TextOutputDev::processLink(AnnotLink *link)
{
    if (!ok || !doHTML || !text || !link) {
        return;
    }
    double x1, y1, x2, y2;
    link->getRect(&x1, &y1, &x2, &y2);
    int xMin = INT_MAX, yMin = INT_MAX, xMax = INT_MIN, yMax = INT_MIN;
    // All four corners are converted because a rotating transform can put the extremes at any of
    // them. Turned by 45 degrees, a square's two opposite corners can share one x and would give
    // no width.
    for (const auto &[ux, uy] : { std::pair { x1, y1 }, std::pair { x1, y2 }, std::pair { x2, y1 }, std::pair { x2, y2 } }) {
        int dx, dy;
        cvtUserToDev(ux, uy, &dx, &dy);
        xMin = std::min(xMin, dx);
        yMin = std::min(yMin, dy);
        xMax = std::max(xMax, dx);
        yMax = std::max(yMax, dy);
    }
    text->addLink(xMin, yMin, xMax, yMax, link);
}

bool TextOutputDev::findText(const Unicode *s, int len, bool startAtTop, bool stopAtBottom, bool startAtLast, bool stopAtLast, bool caseSensitive, bool backward, bool wholeWord, double *xMin, double *yMin,
                             double *xMax, double *yMax) const
{
    return text && text->findText(s, len, startAtTop, stopAtBottom, startAtLast, stopAtLast, caseSensitive, backward, wholeWord, xMin, yMin, xMax, yMax);
}

GooString TextOutputDev::getText(double xMin, double yMin, double xMax, double yMax) const
{
    return text ? text->getText(xMin, yMin, xMax, yMax, textEOL) : GooString();
}

bool TextOutputDev::findCharRange(int pos, int length, double *xMin, double *yMin, double *xMax, double *yMax) const
{
    return text && text->findCharRange(pos, length, xMin, yMin, xMax, yMax);
}

void TextOutputDev::drawSelection(OutputDev *out, double scale, int rotation, const PDFRectangle *selection, SelectionStyle style, const GfxColor *glyphColor, const GfxColor *boxColor)
{
    if (text) {
        text->drawSelection(out, scale, rotation, selection, style, glyphColor, boxColor);
    }
}

std::vector<PDFRectangle *> *TextOutputDev::getSelectionRegion(const PDFRectangle *selection, SelectionStyle style, double scale)
{
    // Without a page the caller still gets a newly allocated empty vector, not null.
    return text ? text->getSelectionRegion(selection, style, scale) : new std::vector<PDFRectangle *>();
}

GooString TextOutputDev::getSelectionText(const PDFRectangle *selection, SelectionStyle style)
{
    return text ? text->getSelectionText(selection, style) : GooString();
}

void TextOutputDev::setMergeCombining(bool merge)
{
    if (text) {
        text->setMergeCombining(merge);
    }
}

std::unique_ptr<TextWordList> TextOutputDev::makeWordList()
{
    if (!text) {
        return nullptr;
    }
    return text->makeWordList(physLayout);
}

TextPage *TextOutputDev::takeText()
{
    if (!text) {
        return nullptr;
    }
    TextPage *page = text;
    // The caller takes over this object's reference to the old page. A fresh page with the same
    // options replaces it, and the helper is rebuilt so that later characters do not go to the
    // page handed out.
    text = new TextPage(rawOrder, discardDiag);
    actualText = std::make_unique<ActualText>(text);
    return page;
}

TextStory *TextOutputDev::getFlows() const
{
    return text ? text->getFlows() : nullptr;
}
