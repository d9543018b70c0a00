// Path construction, painting and clipping operators (sh is with the
// pattern fills).

#include "base/Error.h"
#include "interpreter/Gfx.h"
#include "interpreter/GfxColorSpace.h"
#include "interpreter/GfxResources.h"
#include "interpreter/OutputDev.h"

void Gfx::opMoveTo(Object args[], int /*numArgs*/)
{
    state->moveTo(args[0].getNum(), args[1].getNum());
}

void Gfx::opLineTo(Object args[], int /*numArgs*/)
{
    // Without a current point the segment has no start, so the operator is reported and ignored,
    // leaving the path as it was.
    if (!state->isCurPt()) {
        error(syntaxError, getPos(), "No current point in lineto");
        return;
    }
    state->lineTo(args[0].getNum(), args[1].getNum());
}

void Gfx::opCurveTo(Object args[], int /*numArgs*/)
{
    if (!state->isCurPt()) {
        error(syntaxError, getPos(), "No current point in curveto");
        return;
    }
    state->curveTo(args[0].getNum(), args[1].getNum(), args[2].getNum(), args[3].getNum(), args[4].getNum(), args[5].getNum());
}

// The current point serves as the first control point, so the four operands give only the second
// control point and the end point.
void Gfx::opCurveTo1(Object args[], int /*numArgs*/)
{
    if (!state->isCurPt()) {
        error(syntaxError, getPos(), "No current point in curveto1");
        return;
    }
    state->curveTo(state->getCurX(), state->getCurY(), args[0].getNum(), args[1].getNum(), args[2].getNum(), args[3].getNum());
}

void Gfx::opCurveTo2(Object args[], int /*numArgs*/)
{
    if (!state->isCurPt()) {
        error(syntaxError, getPos(), "No current point in curveto2");
        return;
    }
    // The end point doubles as the second control point, so it is read once and passed twice.
    const double x3 = args[2].getNum(), y3 = args[3].getNum();
    state->curveTo(args[0].getNum(), args[1].getNum(), x3, y3, x3, y3);
}

// Needs no current point, because it begins with its own moveTo. Operands 10 20 30 40 give the
// corners (10,20), (40,20), (40,60) and (10,60); a negative width or height extends the other way.
void Gfx::opRectangle(Object args[], int /*numArgs*/)
{
    const double x = args[0].getNum(), y = args[1].getNum();
    const double w = args[2].getNum(), h = args[3].getNum();
    state->moveTo(x, y);
    state->lineTo(x + w, y);
    state->lineTo(x + w, y + h);
    state->lineTo(x, y + h);
    state->closePath();
}

void Gfx::opClosePath(Object * /*args*/, int /*numArgs*/)
{
    if (!state->isCurPt()) {
        error(syntaxError, getPos(), "No current point in closepath");
        return;
    }
    state->closePath();
}

// Common end of the painting operators, which differ only in these flags. A path that is just a
// pending move paints nothing but still goes through doEndPath.
void Gfx::paintPath(bool close, bool fill, bool evenOdd, bool stroke)
{
    if (!state->isCurPt()) {
        return;
    }
    if (state->isPath()) {
        // Closing comes before the visibility test, so a clip taken from hidden content uses the
        // same closed path as visible content would.
        if (close) {
            state->closePath();
        }
        if (contentVisible) {
            // The fill precedes the stroke so that the outline is painted over the filled area.
            if (fill) {
                // A pattern has no single colour to hand to the device's fill, so it takes the
                // route that paints cells or a shading through the path.
                if (state->getFillColorSpace()->getSpaceMode() == csPattern) {
                    doPatternFill(evenOdd);
                } else if (evenOdd) {
                    out->eoFill(state);
                } else {
                    out->fill(state);
                }
            }
            if (stroke) {
                if (state->getStrokeColorSpace()->getSpaceMode() == csPattern) {
                    doPatternStroke();
                } else {
                    out->stroke(state);
                }
            }
        }
    }
    // Runs for hidden content too, since its clip still limits what is drawn later.
    doEndPath();
}

void Gfx::opStroke(Object * /*args*/, int /*numArgs*/)
{
    paintPath(false, false, false, true);
}

void Gfx::opCloseStroke(Object * /*args*/, int /*numArgs*/)
{
    paintPath(true, false, false, true);
}

void Gfx::opFill(Object * /*args*/, int /*numArgs*/)
{
    paintPath(false, true, false, false);
}

void Gfx::opEOFill(Object * /*args*/, int /*numArgs*/)
{
    paintPath(false, true, true, false);
}

void Gfx::opFillStroke(Object * /*args*/, int /*numArgs*/)
{
    paintPath(false, true, false, true);
}

void Gfx::opCloseFillStroke(Object * /*args*/, int /*numArgs*/)
{
    paintPath(true, true, false, true);
}

void Gfx::opEOFillStroke(Object * /*args*/, int /*numArgs*/)
{
    paintPath(false, true, true, true);
}

void Gfx::opCloseEOFillStroke(Object * /*args*/, int /*numArgs*/)
{
    paintPath(true, true, true, true);
}

// Ends the path without painting, which is how a path is used purely for clipping.
void Gfx::opEndPath(Object * /*args*/, int /*numArgs*/)
{
    doEndPath();
}

// Only records the rule. The clip takes effect in doEndPath, after painting, so the operator that
// paints this same path is not restricted by it.
void Gfx::opClip(Object * /*args*/, int /*numArgs*/)
{
    pendingClip = nonzeroClip;
}

void Gfx::opEOClip(Object * /*args*/, int /*numArgs*/)
{
    pendingClip = evenOddClip;
}

void Gfx::doEndPath()
{
    if (state->isCurPt() && pendingClip != noClip) {
        // Both the state and the device clip with the current path, so this must happen before
        // clearPath.
        state->clip();
        if (pendingClip == nonzeroClip) {
            out->clip(state);
        } else {
            out->eoClip(state);
        }
    }
    // Reset even when no clip was applied, so that a request does not carry over to the next path.
    pendingClip = noClip;
    state->clearPath();
}
