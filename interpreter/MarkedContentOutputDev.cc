/*
 * Gathers the text of one marked-content sequence as runs, starting a new run at each change of
 * font or colour. beginForm and endForm keep a stack of open forms, which beginMarkedContent
 * consults before it starts to collect. From then on drawChar appends to the current run, and
 * closing the outermost collected level moves that run into the span list. Until a run is moved
 * there, getTextSpans does not show its text.
 */
#include "interpreter/MarkedContentOutputDev.h"

#include <cmath>

#include "fonts/GfxFont.h"
#include "fonts/GlobalParams.h"
#include "fonts/UnicodeMap.h"
#include "interpreter/GfxState.h"
#include "syntax/Dict.h"

namespace {

// Marks a level opened while collecting that carries no MCID.
constexpr int placeholderLevel = -1;

} // namespace

MarkedContentOutputDev::MarkedContentOutputDev(int mcidA, const Object &stmObj) : mcid(mcidA), stmRef(stmObj.copy()) { }

MarkedContentOutputDev::~MarkedContentOutputDev() = default;

bool MarkedContentOutputDev::contentStreamMatch() const
{
    // Only the innermost open form counts: content of a form nested inside the wanted one does not
    // match. Without a reference the target is the page's own content, so no form may be open.
    if (stmRef.isRef()) {
        return !formStack.empty() && formStack.back() == stmRef.getRef();
    }
    return formStack.empty();
}

void MarkedContentOutputDev::beginForm(Object *, Ref id)
{
    formStack.push_back(id);
}

void MarkedContentOutputDev::endForm(Object *, Ref)
{
    if (!formStack.empty()) {
        formStack.pop_back();
    }
}

void MarkedContentOutputDev::startPage(int, GfxState *state, XRef *)
{
    if (state) {
        pageWidth = state->getPageWidth();
        pageHeight = state->getPageHeight();
    } else {
        pageWidth = 0;
        pageHeight = 0;
    }
}

void MarkedContentOutputDev::endPage()
{
    pageWidth = 0;
    pageHeight = 0;
}

void MarkedContentOutputDev::beginMarkedContent(const char *, Dict *properties)
{
    int id = placeholderLevel;
    bool hasId = false;
    if (properties) {
        const Object obj = properties->lookup("MCID");
        if (obj.isInt()) {
            id = obj.getInt();
            hasId = true;
        }
    }
    // Once collecting, each nested level is pushed whatever its MCID, so that ends pair up. With
    // [3] on the stack, a level without an MCID makes it [3, -1]; its end restores [3] and
    // collection goes on.
    if (inMarkedContent()) {
        mcidStack.push_back(hasId ? id : placeholderLevel);
    } else if (hasId && id == mcid && contentStreamMatch()) {
        mcidStack.push_back(id);
    }
}

void MarkedContentOutputDev::endMarkedContent(GfxState *)
{
    if (!inMarkedContent()) {
        return;
    }
    mcidStack.pop_back();
    if (!inMarkedContent()) {
        endSpan();
    }
}

bool MarkedContentOutputDev::needFontChange(const std::shared_ptr<GfxFont> &font) const
{
    if (currentFont == font) {
        return false;
    }
    if (currentFont) {
        return !font || font->getRef() != currentFont->getRef();
    }
    return font && font->isOk();
}

void MarkedContentOutputDev::endSpan()
{
    // A run whose glyphs were all dropped has a null or empty text and yields no span.
    if (currentText && currentText->getLength() > 0) {
        textSpans.emplace_back(currentFont, std::move(currentText), currentColor);
    }
    currentText.reset();
}

void MarkedContentOutputDev::drawChar(GfxState *state, double xx, double yy, double dx, double dy, double, double, unsigned int code, int, const unsigned int *u, int uLen)
{
    if (!u || uLen <= 0 || !inMarkedContent()) {
        return;
    }

    GfxRGB color;
    // The low two bits equal 1 for render modes 1 and 5, which stroke without filling; mode 2,
    // fill and stroke, reports the fill colour.
    if ((state->getRender() & 3) == 1) {
        state->getStrokeRGB(&color);
    } else {
        state->getFillRGB(&color);
    }

    const bool colorChange = color.r != currentColor.r || color.g != currentColor.g || color.b != currentColor.b;
    const bool fontChange = needFontChange(state->getFont());
    // The old run must be closed before currentColor and currentFont change, since endSpan labels
    // it with their values.
    if (colorChange || fontChange) {
        endSpan();
    }
    if (colorChange) {
        currentColor = color;
    }
    if (fontChange) {
        currentFont = state->getFont();
    }

    // The glyph's own advance, without character and word spacing.
    double spacing = state->getCharSpace();
    if (code == 32) {
        spacing += state->getWordSpace();
    }
    const double *tm = state->getTextMat();
    const double sx = spacing * state->getHorizScaling();
    dx -= tm[0] * sx;
    dy -= tm[1] * sx;
    double x1, y1, w1, h1;
    state->transform(xx, yy, &x1, &y1);
    state->transformDelta(dx, dy, &w1, &h1);
    if (std::isnan(x1) || std::isnan(y1) || std::isnan(w1) || std::isnan(h1) || x1 + w1 < 0 || x1 > pageWidth || y1 + h1 < 0 || y1 > pageHeight) {
        return;
    }

    if (!unicodeMap) {
        unicodeMap = globalParams ? globalParams->getTextEncoding() : nullptr;
        if (!unicodeMap) {
            return;
        }
    }
    if (!currentText) {
        currentText = std::make_unique<GooString>();
    }
    char buf[8];
    for (int i = 0; i < uLen; ++i) {
        // U+00AD, the soft hyphen, is left out of the text.
        if (u[i] == 0x00ad) {
            continue;
        }
        const int n = unicodeMap->mapUnicode(u[i], buf, sizeof buf);
        if (n > 0) {
            currentText->append(buf, n);
        }
    }
}
