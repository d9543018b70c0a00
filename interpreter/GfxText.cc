// Text operators and text showing of the content interpreter.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>

#include "base/Error.h"
#include "base/GooString.h"
#include "base/WalkGuard.h"
#include "fonts/GfxFont.h"
#include "interpreter/Gfx.h"
#include "interpreter/GfxResources.h"
#include "interpreter/OutputDev.h"
#include "syntax/Dict.h"
#include "syntax/Object.h"

namespace {

// The T* move: to the start of the next line, one leading down.
void moveToNextLine(GfxState *state)
{
    // A leading of 14 at line y 700 gives 686. The device is not told here, so callers must follow
    // with updateTextPos.
    state->textMoveTo(state->getLineX(), state->getLineY() - state->getLeading());
}

// Walks the character codes of a shown string.
class CharReader
{
public:
    // Keeps a reference to the font and a pointer into the string without owning either, so both
    // must outlive the reader.
    CharReader(const GfxFont &fontA, const GooString *s) : font(fontA), p(s->c_str()), len(s->getLength()) { }

    // Decodes the next code; false at the end of the string. The bytes used
    // are kept inside the string, so a font that answers nonsense can
    // neither stall nor overrun the walk.
    bool next()
    {
        if (len <= 0) {
            return false;
        }
        // The outputs are cleared for each code, so a font that leaves one unset cannot pass on
        // the previous character's value.
        u = nullptr;
        uLen = 0;
        dx = dy = originX = originY = 0;
        // An answer of 0 becomes 1, which guarantees progress; an answer of 5 with 2 bytes left
        // becomes 2.
        n = std::clamp(font.getNextChar(p, len, &code, &u, &uLen, &dx, &dy, &originX, &originY), 1, len);
        // Word spacing applies to a one-byte code 32 only, whatever the font.
        isWordSpace = n == 1 && *p == ' ';
        // Must come after the word space test, which reads the first byte of the code just
        // decoded.
        p += n;
        len -= n;
        return true;
    }

    // These fields describe the latest code and are overwritten by the next call to next(). Before
    // the first successful call they hold only defaults.
    CharCode code = 0;
    const Unicode *u = nullptr;
    int uLen = 0;
    double dx = 0, dy = 0, originX = 0, originY = 0;
    int n = 0;
    bool isWordSpace = false;

private:
    const GfxFont &font;
    const char *p;
    int len;
};

} // namespace

// Each text object starts with an identity text matrix and its line start at the origin, so
// nothing carries over from an earlier one. The matrix change also makes the device's font stale.
void Gfx::opBeginText(Object[], int)
{
    out->beginTextObject(state);
    state->setTextMat(1, 0, 0, 1, 0, 0);
    state->textMoveTo(0, 0);
    out->updateTextMat(state);
    out->updateTextPos(state);
    fontDirty = true;
}

void Gfx::opEndText(Object[], int)
{
    out->endTextObject(state);
}

void Gfx::opSetCharSpacing(Object args[], int)
{
    state->setCharSpace(args[0].getNum());
    out->updateCharSpace(state);
}

void Gfx::opSetWordSpacing(Object args[], int)
{
    state->setWordSpace(args[0].getNum());
    out->updateWordSpace(state);
}

void Gfx::opSetHorizScaling(Object args[], int)
{
    // The operand is a percentage: 80 is stored as 0.8, ready to multiply horizontal advances.
    state->setHorizScaling(args[0].getNum() * 0.01);
    out->updateHorizScaling(state);
    fontDirty = true;
}

void Gfx::opSetTextLeading(Object args[], int)
{
    // No device call is needed here. Leading takes effect when moveToNextLine reads it, and that
    // move is reported as a new position.
    state->setLeading(args[0].getNum());
}

void Gfx::opSetFont(Object args[], int)
{
    const char *tag = args[0].getName();
    std::shared_ptr<GfxFont> font;
    if (resources) {
        font = resources->lookupFont(tag);
    } else {
        error(syntaxError, -1, "Unknown font tag '{0:s}'", tag);
    }
    const double size = args[1].getNum();
    if (font && traceOperators) {
        const std::optional<std::string> &name = font->getName();
        printf("  font: tag=%s name='%s' %g\n", font->getTag().c_str(), name ? name->c_str() : "???", size);
        fflush(stdout);
    }
    // A null font is stored as well. A failed lookup therefore replaces the previous font, and
    // later show operators stop in prepareShowOp instead of drawing with the wrong one.
    state->setFont(std::move(font), size);
    fontDirty = true;
}

void Gfx::opSetTextRender(Object args[], int)
{
    state->setRender(args[0].getInt());
    out->updateRender(state);
}

void Gfx::opSetTextRise(Object args[], int)
{
    state->setRise(args[0].getNum());
    out->updateRise(state);
}

void Gfx::opTextMove(Object args[], int)
{
    // The offset is taken from the start of the current line, not from where the last shown string
    // ended.
    state->textMoveTo(state->getLineX() + args[0].getNum(), state->getLineY() + args[1].getNum());
    out->updateTextPos(state);
}

void Gfx::opTextMoveSet(Object args[], int)
{
    const double ty = args[1].getNum();
    // A downward move has negative ty, so the sign is flipped: ty of -14 stores a leading of 14,
    // and a following T* moves down by the same 14.
    state->setLeading(-ty);
    state->textMoveTo(state->getLineX() + args[0].getNum(), state->getLineY() + ty);
    out->updateTextPos(state);
}

void Gfx::opSetTextMatrix(Object args[], int)
{
    state->setTextMat(args[0].getNum(), args[1].getNum(), args[2].getNum(), args[3].getNum(), args[4].getNum(), args[5].getNum());
    // The line start returns to the origin of the new matrix, so earlier moves do not add to it.
    state->textMoveTo(0, 0);
    out->updateTextMat(state);
    out->updateTextPos(state);
    fontDirty = true;
}

void Gfx::opTextNextLine(Object[], int)
{
    moveToNextLine(state);
    out->updateTextPos(state);
}

// Gate for the four show operators, which call it before changing anything. It refuses when no
// font is set and otherwise delivers the font update that fontDirty has put off. Several font or
// matrix changes in a row thus reach the device as one updateFont.
bool Gfx::prepareShowOp(const char *noFontMessage)
{
    if (!state->getFont()) {
        error(syntaxError, getPos(), noFontMessage);
        return false;
    }
    if (fontDirty) {
        out->updateFont(state);
        fontDirty = false;
    }
    return true;
}

void Gfx::showOneString(const GooString *s)
{
    out->beginTextShowOp(state);
    // Called even for hidden content, because doShowText must still advance the text position. It
    // leaves out the drawing itself, and the string is then reported through the character count.
    doShowText(s);
    out->endTextShowOp(state);
    if (!contentVisible) {
        doIncCharCount(s);
    }
}

void Gfx::opShowText(Object args[], int)
{
    if (!prepareShowOp("No font in show")) {
        return;
    }
    showOneString(args[0].getString());
}

void Gfx::opMoveShowText(Object args[], int)
{
    // Checked first, so without a font the line move is skipped along with the text.
    if (!prepareShowOp("No font in move/show")) {
        return;
    }
    moveToNextLine(state);
    out->updateTextPos(state);
    showOneString(args[0].getString());
}

void Gfx::opMoveSetShowText(Object args[], int)
{
    if (!prepareShowOp("No font in move/set/show")) {
        return;
    }
    // The operands come as word spacing, character spacing, string. Both spacings stay in the
    // state for later show operators.
    state->setWordSpace(args[0].getNum());
    state->setCharSpace(args[1].getNum());
    moveToNextLine(state);
    out->updateWordSpace(state);
    out->updateCharSpace(state);
    out->updateTextPos(state);
    showOneString(args[2].getString());
}

// Shows the strings of an array and shifts the position by its numbers. A single begin/end pair
// surrounds the whole array, so the device sees one show operation however many pieces it has.
void Gfx::opShowSpaceText(Object args[], int)
{
    if (!prepareShowOp("No font in show/space")) {
        return;
    }
    const bool vertical = state->getFont()->getWMode() != 0;
    out->beginTextShowOp(state);
    const int n = args[0].arrayGetLength();
    for (int i = 0; i < n; ++i) {
        Object elem = args[0].arrayGet(i);
        if (elem.isNum()) {
            const double adjust = elem.getNum();
            // Adjustments are thousandths of the font size, and positive ones move backwards. With
            // size 10, 120 gives -1.2 and -250 gives 2.5.
            const double shift = -adjust * 0.001 * state->getFontSize();
            if (vertical) {
                state->textShift(0, shift);
            } else {
                // Horizontal scaling applies to horizontal writing only, as it does to the
                // advances in doShowText.
                state->textShift(shift * state->getHorizScaling(), 0);
            }
            out->updateTextShift(state, adjust);
        } else if (elem.isString()) {
            doShowText(elem.getString());
        } else {
            // A bad element is reported and skipped, and the rest of the array is still shown.
            error(syntaxError, getPos(), "Element of show/space array must be number or string");
        }
    }
    out->endTextShowOp(state);
    if (!contentVisible) {
        for (int i = 0; i < n; ++i) {
            Object elem = args[0].arrayGet(i);
            if (elem.isString()) {
                doIncCharCount(elem.getString());
            }
        }
    }
}

void Gfx::doIncCharCount(const GooString *s)
{
    // The figure passed on is the string's length in bytes, not the number of decoded character
    // codes.
    if (out->needsCharCounts()) {
        out->incCharCount(s->getLength());
    }
}

// Shows one string and moves the text position past it. Type 3 fonts run their glyph procedures if
// the device wants that, other fonts go out character by character, and a device that does not
// want characters gets the whole string. Hidden content takes the same path without the drawing,
// so whatever follows lands in the right place.
void Gfx::doShowText(const GooString *s)
{
    // A glyph procedure may set another font in its own state: hold this one.
    const std::shared_ptr<GfxFont> font = state->getFont();
    if (!font) {
        return;
    }
    const int wMode = font->getWMode();
    const bool wantsChars = out->wantsDrawChar();
    if (wantsChars) {
        out->beginString(state, s);
    }

    // Filled text in a Pattern space becomes a clip the pattern is painted through.
    const int render = state->getRender();
    const GfxColorSpace *fillSpace = state->getFillColorSpace();
    // Even render modes include filling, so bit 0 being clear selects them. Other modes need no
    // pattern.
    const bool patternText = !(render & 1) && fillSpace && fillSpace->getSpaceMode() == csPattern;
    if (patternText) {
        saveState();
        // Modes 2 and 6, which also stroke, give 1 and become 5, stroke and clip. Modes 0 and 4
        // give 0 and become 7, clip only. The fill is left to the pattern.
        state->setRender(((render ^ (render >> 1)) & 1) ? 5 : 7);
        out->updateRender(state);
    }

    const double *tm = state->getTextMat();
    // The rise runs along the text matrix's second row: a rise of 5 under an identity matrix gives
    // (0, 5). It is added to drawing positions only and never to the current point, so it does not
    // build up.
    const double riseX = state->getRise() * tm[2];
    const double riseY = state->getRise() * tm[3];
    // Remembered because the pattern clip below must span from here to the position after the
    // string.
    const double startX = state->getCurX();
    const double startY = state->getCurY();

    const double fontSize = state->getFontSize();
    const double charSpace = state->getCharSpace();
    const double wordSpace = state->getWordSpace();
    const double horizScaling = state->getHorizScaling();
    if (font->getType() == GfxFontType::Type3 && out->interpretsType3Chars()) {
        showType3Chars(font.get(), s, riseX, riseY);
    } else if (wantsChars) {
        CharReader ch(*font, s);
        while (ch.next()) {
            const double spacing = charSpace + (ch.isWordSpace ? wordSpace : 0);
            double tdx, tdy;
            if (wMode == 0) {
                // With a width of 0.5, size 10, character spacing 1 and scaling 0.8 the advance is
                // (5 + 1) * 0.8 = 4.8. In vertical writing the spacing goes to y and is not
                // scaled.
                tdx = (ch.dx * fontSize + spacing) * horizScaling;
                tdy = ch.dy * fontSize;
            } else {
                tdx = ch.dx * fontSize;
                tdy = ch.dy * fontSize + spacing;
            }
            double ddx, ddy, ox, oy;
            state->textTransformDelta(tdx, tdy, &ddx, &ddy);
            state->textTransformDelta(ch.originX * fontSize, ch.originY * fontSize, &ox, &oy);
            if (contentVisible) {
                out->drawChar(state, state->getCurX() + riseX, state->getCurY() + riseY, ddx, ddy, ox, oy, ch.code, ch.n, ch.u, ch.uLen);
            }
            // Outside the visibility test, so hidden characters move the position too.
            state->shift(ddx, ddy);
        }
    } else {
        // The device lays out the string itself, so only the total advance is needed. Spacing is
        // multiplied by the counts, which gives the same sum as adding it per character.
        double dxSum = 0, dySum = 0;
        int nChars = 0, nSpaces = 0;
        CharReader ch(*font, s);
        while (ch.next()) {
            dxSum += ch.dx;
            dySum += ch.dy;
            ++nChars;
            if (ch.isWordSpace) {
                ++nSpaces;
            }
        }
        double tdx, tdy;
        if (wMode == 0) {
            tdx = (charSpace * nChars + dxSum * fontSize + wordSpace * nSpaces) * horizScaling;
            tdy = dySum * fontSize;
        } else {
            tdx = dxSum * fontSize;
            tdy = charSpace * nChars + dySum * fontSize + wordSpace * nSpaces;
        }
        double ddx, ddy;
        state->textTransformDelta(tdx, tdy, &ddx, &ddy);
        if (contentVisible) {
            // Drawn before the shift, since the device must start from the string's first
            // position.
            out->drawString(state, s);
        }
        state->shift(ddx, ddy);
    }

    if (wantsChars) {
        out->endString(state);
    }

    if (patternText) {
        if (contentVisible) {
            // The text object is closed before painting the pattern. The position saved here is
            // given back by restoreTextPos after restoreState, under the same visibility test.
            out->saveTextPos(state);
            out->endTextObject(state);
            const double *m = state->getTextMat();
            const double fs = state->getFontSize();
            // Glyphs reach beyond the line between the start and end points, so the box grows by
            // twice the font size in each direction: size 12 under an identity matrix pads by 24.
            const double padX = 2 * std::max(std::fabs(m[0] * fs), std::fabs(m[2] * fs));
            const double padY = 2 * std::max(std::fabs(m[1] * fs), std::fabs(m[3] * fs));
            const double x0 = startX + riseX, y0 = startY + riseY;
            const double x1 = state->getCurX() + riseX, y1 = state->getCurY() + riseY;
            // The ends are ordered with min and max because text may run left or down.
            state->clipToRect(std::min(x0, x1) - padX, std::min(y0, y1) - padY, std::max(x0, x1) + padX, std::max(y0, y1) + padY);
            state->setRender(0);
            out->updateRender(state);
            doPatternText();
        }
        // Undoes the pattern clip and the substituted render mode. It must match the save above
        // even when nothing was visible.
        restoreState();
        if (contentVisible) {
            out->restoreTextPos(state);
        }
    }

    // Charges the string's length to the work total, 300 for 30 bytes, whichever path showed it.
    addWork(10LL * s->getLength());
}

// Runs each character's glyph procedure as page content under its own saved state, with a CTM that
// maps glyph space to the character's place. The matrix is the same for the whole string, so it is
// computed once and only the origin changes.
void Gfx::showType3Chars(GfxFont *font, const GooString *s, double riseX, double riseY)
{
    Parser *callerParser = parser;
    const double *c = state->getCTM();
    const double *tm = state->getTextMat();
    const double *fm = font->getFontMatrix();
    const double fontSize = state->getFontSize();
    const double charSpace = state->getCharSpace();
    const double wordSpace = state->getWordSpace();
    const double horizScaling = state->getHorizScaling();

    // Glyph space to device space: the font matrix, the scaled text matrix and the CTM.
    const double m00 = tm[0] * c[0] + tm[1] * c[2];
    const double m01 = tm[0] * c[1] + tm[1] * c[3];
    const double m10 = tm[2] * c[0] + tm[3] * c[2];
    const double m11 = tm[2] * c[1] + tm[3] * c[3];
    // Horizontal scaling enters the glyph's x row alone, so gc and gd lack it. With a font matrix
    // scale of 0.001, size 10 and identity matrices elsewhere, ga is 0.01 and 500 glyph units
    // cover 5 device units.
    const double ga = (fm[0] * m00 + fm[1] * m10) * fontSize * horizScaling;
    const double gb = (fm[0] * m01 + fm[1] * m11) * fontSize * horizScaling;
    const double gc = (fm[2] * m00 + fm[3] * m10) * fontSize;
    const double gd = (fm[2] * m01 + fm[3] * m11) * fontSize;

    CharReader ch(*font, s);
    while (ch.next()) {
        const double tdx = (ch.dx * fontSize + charSpace + (ch.isWordSpace ? wordSpace : 0)) * horizScaling;
        const double tdy = ch.dy * fontSize;

        // The advance goes through the text matrix in force before the glyph:
        // the procedure may change its own copy.
        double advanceX, advanceY;
        state->textTransformDelta(tdx, tdy, &advanceX, &advanceY);
        const double x = state->getCurX() + riseX;
        const double y = state->getCurY() + riseY;
        double e, f;
        // The device position of the glyph origin, rise included, becomes the translation of the
        // glyph's CTM.
        state->transform(x, y, &e, &f);

        GfxState *previous = saveStateStack();
        state->setCTM(ga, gb, gc, gd, e, f);
        // The CTM was replaced, not multiplied, so there is no increment to report and an identity
        // is passed. The device has to take the matrix from state.
        out->updateCTM(state, 1, 0, 0, 1, 0, 0);
        double ddx, ddy;
        state->transformDelta(tdx, tdy, &ddx, &ddy);
        // A true result means the device needs no drawing for this glyph, so the procedure is
        // skipped. Otherwise runCharProc runs it and closes the glyph with endType3Char.
        if (!out->beginType3Char(state, x, y, ddx, ddy, ch.code, ch.u, ch.uLen)) {
            runCharProc(font, ch.code, callerParser);
        }
        restoreStateStack(previous);
        // Starts from the restored state and adds the advance computed beforehand, so movements
        // inside the procedure do not affect the spacing of the string.
        const double curX = state->getCurX() + advanceX;
        const double curY = state->getCurY() + advanceY;
        state->moveTo(curX, curY);
        out->updateCTM(state, 1, 0, 0, 1, 0, 0);
    }
    parser = callerParser;
}

// Finds and executes the procedure for one character code, from the cache when possible. The
// resources, nesting depth, marked content scope and parser that it changes must be back as they
// were on exit, because the caller goes on with the same string.
void Gfx::runCharProc(const GfxFont *font, unsigned int code, Parser *callerParser)
{
    const auto *font8 = dynamic_cast<const Gfx8BitFont *>(font);
    // Codes above 255 are passed as -1, since an 8-bit font has no slot for them. A font of
    // another class gives null and ends in the error branch below.
    Object entry = font8 ? font8->getCharProcNF(code <= 255 ? static_cast<int>(code) : -1) : Object::null();
    int refNum = -1;
    Object charProc;
    CharProcCache &cache = activeSets->charProcCache;
    const CharProcBytes *cached = nullptr;
    // Read before the fetch, so reports made while loading the procedure are counted as well as
    // those made while running it.
    const unsigned long long reportsBefore = getErrorReportCount();
    if (entry.isRef()) {
        refNum = entry.getRefNum();
        cached = cache.find(entry.getRef());
        if (cached) {
            charProc = cached->stream.copy();
        } else {
            const Dict *charProcs = font8->getCharProcs();
            // The reference is resolved through the table of the dictionary it came from, with the
            // interpreter's own as fallback.
            charProc = entry.fetch(charProcs ? charProcs->getXRef() : xref);
        }
    } else {
        // A directly stored entry has no reference to serve as a key. refNum stays -1, which turns
        // off both the cache and the recursion guard.
        charProc = std::move(entry);
    }

    Dict *fontResources = font8 ? font8->getResources() : nullptr;
    if (fontResources) {
        // The font's resources go in first and the procedure's own on top. They are popped in the
        // opposite order below.
        pushResources(fontResources);
    }
    if (charProc.isStream()) {
        Object procResources = charProc.streamGetDict()->lookup("Resources");
        if (procResources.isDict()) {
            pushResources(procResources.getDict());
        }
        // Optional because only indirect procedures have a number to track. The guard notes the
        // number in the set of procedures being drawn, so one that shows its own character is
        // stopped instead of recursing without end.
        std::optional<WalkGuard<int>> guard;
        if (refNum != -1) {
            guard.emplace(activeSets->charProcs, refNum);
        }
        if (guard && guard->reentered()) {
            // A refusal that is not a re-entry matches neither branch, so nothing is drawn and no
            // message is given.
            error(syntaxError, -1, "CharProc wants to draw a CharProc that is already being drawn");
        } else if (!guard || guard->entered()) {
            // The returned floor goes back to endMarkedContentScope, which closes the scope opened
            // for this procedure.
            const int floor = beginMarkedContentScope();
            ++nestingDepth;
            if (cached) {
                Object replay = CharProcCache::replay(cached);
                display(&replay, false);
            } else if (refNum != -1 && charProc.getStream()->getStreamType() == StreamType::flate) {
                // Only indirect, flate-compressed procedures are recorded. The recording is made
                // while display reads it, so finish has to come afterwards. It files the result
                // under the reference that find looks up next time.
                Object recording = cache.startRecording(charProc, reportsBefore);
                display(&recording, false);
                cache.finish(entry.getRef(), recording);
            } else {
                display(&charProc, false);
            }
            --nestingDepth;
            endMarkedContentScope(floor);
            // display clears the parser; later messages of this string need it.
            parser = callerParser;
        }
        guard.reset();
        // The same test as at the push, so the pop is balanced even when the guard refused to run
        // the procedure.
        if (procResources.isDict()) {
            popResources();
        }
    } else {
        error(syntaxError, getPos(), "Missing or bad Type3 CharProc entry");
    }
    // Reached with a missing or refused procedure too, because beginType3Char has already opened
    // the glyph on the device.
    out->endType3Char(state);
    if (fontResources) {
        popResources();
    }
}
