/*
 * Watches the drawing calls of a page and draws nothing itself, only raising two flags that tell
 * what the page uses. Painting calls pass through checkFillColor or checkStrokeColor, which look
 * at opacity and blend mode, while soft masks raise the transparency flag directly. Coloured
 * tiling cells are run through the interpreter so that their content meets the same checks. The
 * image methods consult tilingDepth, which is above zero while such a cell repeats. The flags are
 * complete only once the page has been run to its end.
 */
#include "postscript/PreScanOutputDev.h"

#include "interpreter/Gfx.h"
#include "interpreter/GfxColorSpace.h"
#include "interpreter/GfxPattern.h"
#include "interpreter/GfxState.h"
#include "syntax/Object.h"

PreScanOutputDev::PreScanOutputDev(PSLevel levelA) : level(levelA), usesTransparency(false), usesPatternImageMask(false), tilingDepth(0) { }

PreScanOutputDev::~PreScanOutputDev() = default;

void PreScanOutputDev::startPage(int, GfxState *, XRef *) { }

void PreScanOutputDev::endPage() { }

void PreScanOutputDev::checkFillColor(GfxState *state)
{
    // A blend mode counts even at full opacity, since the result then depends on what lies below.
    if (state->getFillOpacity() != 1 || state->getBlendMode() != gfxBlendNormal) {
        usesTransparency = true;
    }
}

void PreScanOutputDev::checkStrokeColor(GfxState *state)
{
    if (state->getStrokeOpacity() != 1 || state->getBlendMode() != gfxBlendNormal) {
        usesTransparency = true;
    }
}

void PreScanOutputDev::stroke(GfxState *state)
{
    checkStrokeColor(state);
}

void PreScanOutputDev::fill(GfxState *state)
{
    checkFillColor(state);
}

void PreScanOutputDev::eoFill(GfxState *state)
{
    checkFillColor(state);
}

bool PreScanOutputDev::tilingPatternFill(GfxState *state, Gfx *gfx, Catalog *, GfxTilingPattern *tPat, const double *mat, int x0, int y0, int x1, int y1, double, double)
{
    // Anything but paint type 1 is an uncoloured cell, painted in the current fill colour, so the
    // fill state alone decides and the cell is not run.
    if (tPat->getPaintType() != 1) {
        checkFillColor(state);
        return true;
    }
    // A coloured cell is looked at once; what it draws decides, not how often.
    const bool repeats = static_cast<long long>(x1) - x0 > 1 || static_cast<long long>(y1) - y0 > 1;
    if (repeats) {
        // A counter and not a flag, because a cell may use another pattern: when the inner one
        // ends, the outer one still counts.
        ++tilingDepth;
    }
    Object content = tPat->getContentStream()->copy();
    gfx->drawForm(&content, tPat->getResDict(), mat, tPat->getBBox());
    if (repeats) {
        --tilingDepth;
    }
    return true;
}

bool PreScanOutputDev::functionShadedFill(GfxState *state, GfxFunctionShading *)
{
    // A shading is painted with the fill state's opacity and blend mode, so its colours need no
    // look. Returning true reports it as handled.
    checkFillColor(state);
    return true;
}

bool PreScanOutputDev::axialShadedFill(GfxState *state, GfxAxialShading *, double, double)
{
    checkFillColor(state);
    return true;
}

bool PreScanOutputDev::radialShadedFill(GfxState *state, GfxRadialShading *, double, double)
{
    checkFillColor(state);
    return true;
}

void PreScanOutputDev::clip(GfxState *) { }

void PreScanOutputDev::eoClip(GfxState *) { }

void PreScanOutputDev::beginTextShowOp(GfxState *state)
{
    const int render = state->getRender();
    // Bit 0 is clear for the modes that fill: 0, 2, 4 and 6. Mode 2 fills and strokes, so it goes
    // through both checks, while modes 3 and 7 paint nothing and go through neither.
    if ((render & 1) == 0) {
        checkFillColor(state);
    }
    if ((render & 3) == 1 || (render & 3) == 2) {
        checkStrokeColor(state);
    }
}

void PreScanOutputDev::endTextShowOp(GfxState *) { }

bool PreScanOutputDev::beginType3Char(GfxState *, double, double, double, double, unsigned int, const unsigned int *, int)
{
    // False lets the interpreter run the glyph's content, so what the glyph draws reaches the
    // checks here.
    return false;
}

void PreScanOutputDev::endType3Char(GfxState *) { }

void PreScanOutputDev::drawImageMask(GfxState *state, Object *ref, Stream *str, int width, int height, bool invert, bool interpolate, bool inlineImg)
{
    checkFillColor(state);
    if (isLevel1()) {
        const GfxColorSpace *space = state->getFillColorSpace();
        // At level 1 a mask is a problem in two cases: the fill colour is itself a pattern, or the
        // mask lies inside a repeating coloured cell.
        if ((space && space->getSpaceMode() == csPattern) || tilingDepth > 0) {
            usesPatternImageMask = true;
        }
    }
    OutputDev::drawImageMask(state, ref, str, width, height, invert, interpolate, inlineImg);
}

void PreScanOutputDev::drawImage(GfxState *state, Object *ref, Stream *str, int width, int height, GfxImageColorMap *colorMap, bool interpolate, const int *maskColors, bool inlineImg)
{
    checkFillColor(state);
    // Unlike a mask, an image brings its own colours, so a pattern as fill colour does not matter
    // here.
    if (isLevel1() && tilingDepth > 0) {
        usesPatternImageMask = true;
    }
    OutputDev::drawImage(state, ref, str, width, height, colorMap, interpolate, maskColors, inlineImg);
}

void PreScanOutputDev::drawMaskedImage(GfxState *state, Object *, Stream *, int, int, GfxImageColorMap *, bool, Stream *, int, int, bool, bool)
{
    // The mask of such an image hides or shows whole pixels, so only the fill state can make it
    // transparent.
    checkFillColor(state);
}

void PreScanOutputDev::drawSoftMaskedImage(GfxState *, Object *, Stream *, int, int, GfxImageColorMap *, bool, Stream *, int, int, GfxImageColorMap *, bool)
{
    // A soft mask has partial coverage by nature, so the flag is raised whatever the opacity.
    usesTransparency = true;
}

void PreScanOutputDev::paintTransparencyGroup(GfxState *state, const double *)
{
    // A group alone is not counted as transparency; it counts when it is painted with reduced
    // opacity or a blend mode.
    checkFillColor(state);
}

void PreScanOutputDev::setSoftMask(GfxState *, const double *, bool, Function *, GfxColor *)
{
    usesTransparency = true;
}
