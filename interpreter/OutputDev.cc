/*
 * Supplies the default behaviour of an output device: most operations do nothing, and the optional
 * fills return false. The exceptions carry real work. setDefaultCTM stores a matrix with its
 * inverse for the two coordinate conversions, updateAll fans out to the single update slots, and
 * the image slots consume inline data or fall back on simpler image slots. These fallbacks are
 * virtual calls, so a device that overrides only drawImage or drawImageMask also receives the
 * richer variants.
 */
#include "interpreter/OutputDev.h"

#include <algorithm>
#include <climits>

#include "base/Numbers.h"
#include "interpreter/GfxImageColorMap.h"
#include "interpreter/Matrix.h"
#include "syntax/Stream.h"

namespace {

// Reads and drops rows × rowBytes bytes of an inline image, stopping where
// the data end. The product is formed in 64 bits and saturated, since both
// factors come from the image dictionary.
void skipInlineImageData(Stream *str, long long rowBytes, int height)
{
    // When the reset fails nothing is read, and close is not called either.
    if (!str->reset()) {
        return;
    }
    long long total = 0;
    // A zero or negative row size or height leaves total at 0, so the loop is skipped. On overflow
    // the saturated total means reading until the data end.
    if (rowBytes > 0 && height > 0 && multiplyOverflows(rowBytes, static_cast<long long>(height), &total)) {
        total = LLONG_MAX;
    }
    // In block reads: a byte at a time through a predictor costs more than
    // the decoding.
    while (total > 0) {
        // A block is at most 2^30 bytes, which fits both the unsigned count and a 64-bit total. A
        // total of 2^30 + 5 takes two passes, the second asking for 5 bytes.
        const unsigned int want = static_cast<unsigned int>(std::min<long long>(total, 1 << 30));
        // A short count means the data have ended. Without this exit a saturated total would keep
        // the loop running long after the last byte.
        if (str->discardChars(want) < want) {
            break;
        }
        total -= want;
    }
    str->close();
}

} // namespace

// Both matrices start as the identity, so the conversions are defined even before setDefaultCTM is
// called, and device and user coordinates then coincide.
OutputDev::OutputDev() : defCTM { 1, 0, 0, 1, 0, 0 }, defICTM { 1, 0, 0, 1, 0, 0 } { }

OutputDev::~OutputDev() = default;

bool OutputDev::handlesShadingType(int)
{
    return false;
}

void OutputDev::setDefaultCTM(const double *ctm)
{
    for (int i = 0; i < 6; ++i) {
        defCTM[i] = ctm[i];
    }
    // The result can be ignored because invertMatrix writes the identity for a singular matrix.
    // Otherwise [2 0 0 2 10 0] gives [0.5 0 0 0.5 -5 0].
    invertMatrix(defCTM, defICTM);
}

bool OutputDev::checkPageSlice(Page *, double, double, int, bool, bool, int, int, int, int, bool, AbortCheckCallback, void *, AnnotDisplayDecideCallback, void *)
{
    return true;
}

void OutputDev::startPage(int, GfxState *, XRef *) { }
void OutputDev::endPage() { }
void OutputDev::partialUpdate() { }
void OutputDev::prepareState(GfxState *) { }

// Applies the stored inverse of the default CTM, not the state's current matrix. With a default
// CTM of [2 0 0 2 10 0], device x 30 becomes 0.5 * 30 - 5 = 10.
void OutputDev::cvtDevToUser(double dx, double dy, double *ux, double *uy)
{
    *ux = defICTM[0] * dx + defICTM[2] * dy + defICTM[4];
    *uy = defICTM[1] * dx + defICTM[3] * dy + defICTM[5];
}

void OutputDev::cvtUserToDev(double ux, double uy, int *dx, int *dy)
{
    *dx = saturatingDoubleToInt(defCTM[0] * ux + defCTM[2] * uy + defCTM[4] + 0.5);
    *dy = saturatingDoubleToInt(defCTM[1] * ux + defCTM[3] * uy + defCTM[5] + 0.5);
}

void OutputDev::saveState(GfxState *) { }
void OutputDev::restoreState(GfxState *) { }

// Each call goes through the virtual slot, so a device sees its own overrides run here. A newly
// added state parameter reaches devices on a full update only if its slot is called in this list.
void OutputDev::updateAll(GfxState *state)
{
    updateLineDash(state);
    updateFlatness(state);
    updateLineJoin(state);
    updateLineCap(state);
    updateMiterLimit(state);
    updateLineWidth(state);
    updateStrokeAdjust(state);
    // Each colour space goes out before its colour, so a device that reads the colour already
    // knows the space its components belong to.
    updateFillColorSpace(state);
    updateFillColor(state);
    updateStrokeColorSpace(state);
    updateStrokeColor(state);
    updateBlendMode(state);
    updateFillOpacity(state);
    updateStrokeOpacity(state);
    updateFillOverprint(state);
    updateStrokeOverprint(state);
    updateTransfer(state);
    updateFont(state);
}

void OutputDev::updateCTM(GfxState *, double, double, double, double, double, double) { }
void OutputDev::updateLineDash(GfxState *) { }
void OutputDev::updateFlatness(GfxState *) { }
void OutputDev::updateLineJoin(GfxState *) { }
void OutputDev::updateLineCap(GfxState *) { }
void OutputDev::updateMiterLimit(GfxState *) { }
void OutputDev::updateLineWidth(GfxState *) { }
void OutputDev::updateStrokeAdjust(GfxState *) { }
void OutputDev::updateAlphaShapeFlag(GfxState *) { }
void OutputDev::updateKnockoutFlag(GfxState *) { }
void OutputDev::updateFillColorSpace(GfxState *) { }
void OutputDev::updateStrokeColorSpace(GfxState *) { }
void OutputDev::updateFillColor(GfxState *) { }
void OutputDev::updateStrokeColor(GfxState *) { }
void OutputDev::updateBlendMode(GfxState *) { }
void OutputDev::updateFillOpacity(GfxState *) { }
void OutputDev::updateStrokeOpacity(GfxState *) { }
void OutputDev::updatePatternOpacity(GfxState *) { }
void OutputDev::clearPatternOpacity(GfxState *) { }
void OutputDev::updateFillOverprint(GfxState *) { }
void OutputDev::updateStrokeOverprint(GfxState *) { }
void OutputDev::updateOverprintMode(GfxState *) { }
void OutputDev::updateTransfer(GfxState *) { }
void OutputDev::addFillColorStop(GfxState *, double) { }

void OutputDev::updateFont(GfxState *) { }
void OutputDev::updateTextMat(GfxState *) { }
void OutputDev::updateCharSpace(GfxState *) { }
void OutputDev::updateRender(GfxState *) { }
void OutputDev::updateRise(GfxState *) { }
void OutputDev::updateWordSpace(GfxState *) { }
void OutputDev::updateHorizScaling(GfxState *) { }
void OutputDev::updateTextPos(GfxState *) { }
void OutputDev::updateTextShift(GfxState *, double) { }
void OutputDev::saveTextPos(GfxState *) { }
void OutputDev::restoreTextPos(GfxState *) { }

void OutputDev::stroke(GfxState *) { }
void OutputDev::fill(GfxState *) { }
void OutputDev::eoFill(GfxState *) { }

// False tells the caller that this device painted nothing for the pattern. An override may return
// true only once it has done the fill itself.
bool OutputDev::tilingPatternFill(GfxState *, Gfx *, Catalog *, GfxTilingPattern *, const double *, int, int, int, int, double, double)
{
    return false;
}

// As with tiling patterns, the shaded fills below decline by returning false and leave the state
// untouched.
bool OutputDev::functionShadedFill(GfxState *, GfxFunctionShading *)
{
    return false;
}

bool OutputDev::axialShadedFill(GfxState *, GfxAxialShading *, double, double)
{
    return false;
}

bool OutputDev::handlesAxialExtend(GfxState *, GfxAxialShading *)
{
    return false;
}

bool OutputDev::radialShadedFill(GfxState *, GfxRadialShading *, double, double)
{
    return false;
}

bool OutputDev::handlesRadialExtend(GfxState *, GfxRadialShading *)
{
    return false;
}

bool OutputDev::gouraudTriangleShadedFill(GfxState *, GfxGouraudTriangleShading *)
{
    return false;
}

bool OutputDev::patchMeshShadedFill(GfxState *, GfxPatchMeshShading *)
{
    return false;
}

void OutputDev::clip(GfxState *) { }
void OutputDev::eoClip(GfxState *) { }
void OutputDev::clipToStrokePath(GfxState *) { }

void OutputDev::beginTextShowOp(GfxState *) { }
void OutputDev::endTextShowOp(GfxState *) { }
void OutputDev::beginString(GfxState *, const GooString *) { }
void OutputDev::endString(GfxState *) { }
void OutputDev::drawChar(GfxState *, double, double, double, double, double, double, unsigned int, int, const unsigned int *, int) { }
void OutputDev::drawString(GfxState *, const GooString *) { }

bool OutputDev::beginType3Char(GfxState *, double, double, double, double, unsigned int, const unsigned int *, int)
{
    return false;
}

void OutputDev::endType3Char(GfxState *) { }
void OutputDev::beginTextObject(GfxState *) { }
void OutputDev::endTextObject(GfxState *) { }
void OutputDev::incCharCount(int) { }
void OutputDev::beginActualText(GfxState *, const GooString *) { }
void OutputDev::endActualText(GfxState *) { }

void OutputDev::drawImageMask(GfxState *, Object *, Stream *str, int width, int height, bool, bool, bool inlineImg)
{
    // A mask has one bit per pixel and rows padded to whole bytes: width 10 gives (10 + 7) / 8 = 2
    // bytes. Widening first keeps the addition from overflowing at the largest int.
    if (inlineImg) {
        skipInlineImageData(str, (static_cast<long long>(width) + 7) / 8, height);
    }
}

void OutputDev::setSoftMaskFromImageMask(GfxState *state, Object *ref, Stream *str, int width, int height, bool invert, bool inlineImg, double *)
{
    // Treats the soft mask as a plain image mask without interpolation. baseMatrix is not written,
    // so a caller gets no matrix back from this default.
    drawImageMask(state, ref, str, width, height, invert, false, inlineImg);
}

void OutputDev::unsetSoftMaskFromImageMask(GfxState *, double *) { }

void OutputDev::drawImage(GfxState *, Object *, Stream *str, int width, int height, GfxImageColorMap *colorMap, bool, const int *, bool inlineImg)
{
    if (inlineImg) {
        // At most 2^31 * 32 * 30 bits a row: no overflow in 64 bits.
        const long long rowBits = static_cast<long long>(width) * colorMap->getNumPixelComps() * colorMap->getBits();
        // Rows are padded to whole bytes here too: 5 pixels of 3 components at 4 bits make 60
        // bits, hence 67 / 8 = 8 bytes.
        skipInlineImageData(str, (rowBits + 7) / 8, height);
    }
}

void OutputDev::drawMaskedImage(GfxState *state, Object *ref, Stream *str, int width, int height, GfxImageColorMap *colorMap, bool interpolate, Stream *, int, int, bool, bool)
{
    // The mask is dropped and the base image drawn whole. The null argument means no colour-key
    // mask, and the final false marks the image as not inline, so the default drawImage reads
    // nothing.
    drawImage(state, ref, str, width, height, colorMap, interpolate, nullptr, false);
}

void OutputDev::drawSoftMaskedImage(GfxState *state, Object *ref, Stream *str, int width, int height, GfxImageColorMap *colorMap, bool interpolate, Stream *, int, int, GfxImageColorMap *, bool)
{
    // Same fallback as drawMaskedImage: neither the soft mask's stream nor its colour map is
    // touched, so the image comes out opaque.
    drawImage(state, ref, str, width, height, colorMap, interpolate, nullptr, false);
}

void OutputDev::endMarkedContent(GfxState *) { }
void OutputDev::beginMarkedContent(const char *, Dict *) { }
void OutputDev::markPoint(const char *) { }
void OutputDev::markPoint(const char *, Dict *) { }

void OutputDev::opiBegin(GfxState *, Dict *) { }
void OutputDev::opiEnd(GfxState *, Dict *) { }

void OutputDev::type3D0(GfxState *, double, double) { }
void OutputDev::type3D1(GfxState *, double, double, double, double, double, double) { }

// The empty bodies do not suppress a form's content: opXObject runs it between beginForm and
// endForm, and its operations reach the other slots.
void OutputDev::beginForm(Object *, Ref) { }
void OutputDev::drawForm(Ref) { }
void OutputDev::endForm(Object *, Ref) { }

void OutputDev::psXObject(Stream *, Stream *) { }

bool OutputDev::checkTransparencyGroup(GfxState *, bool)
{
    return true;
}

void OutputDev::beginTransparencyGroup(GfxState *, const double *, GfxColorSpace *, bool, bool, bool) { }
void OutputDev::endTransparencyGroup(GfxState *) { }
void OutputDev::paintTransparencyGroup(GfxState *, const double *) { }
void OutputDev::setSoftMask(GfxState *, const double *, bool, Function *, GfxColor *) { }
void OutputDev::clearSoftMask(GfxState *) { }

void OutputDev::processLink(AnnotLink *) { }

// Does nothing, so getVectorAntialias goes on returning false unless a device overrides both.
void OutputDev::setVectorAntialias(bool) { }

void OutputDev::startProfile()
{
    // The assignment destroys an earlier table, so a pointer obtained from getProfileHash before
    // this call must not be used afterwards.
    profileHash = std::make_unique<OperatorProfileTable>();
}
