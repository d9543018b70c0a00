/*
 * Declares the callbacks through which page content reaches a rendering or extracting device,
 * together with a per-operator timing table. The capability queries at the top steer the
 * interpreter: they decide which content it reports and whether it expands forms itself. State
 * changes then arrive through the update slots and painting through the fill, text and image
 * slots, bracketed by paired begin and end calls. Only isUpsideDown, wantsDrawChar and
 * interpretsType3Chars must be supplied by a device; the rest have defaults. The base class itself
 * holds just the default CTM, its inverse and the optional timing table.
 */
#pragma once

#include <memory>
#include <string>
#include <unordered_map>

#include "base/Export.h"
#include "syntax/Object.h"

// Forward declarations are enough because these types appear below only as pointers; a device that
// looks inside one includes its header.
class Annot;
class AnnotLink;
class Catalog;
class Dict;
class Function;
class Gfx;
class GfxAxialShading;
class GfxColorSpace;
class GfxFunctionShading;
class GfxGouraudTriangleShading;
class GfxImageColorMap;
class GfxPatchMeshShading;
class GfxRadialShading;
class GfxState;
class GfxTilingPattern;
class GooString;
class Page;
class Stream;
class XRef;
struct GfxColor;

// One row of an output device's per-operator timing table.
struct VELDRIN_EXPORT OperatorProfile
{
    // While count is 0, min and max are placeholders and not measurements. The mean is total /
    // count, so a reader must check for a zero count first.
    int count = 0;
    double total = 0;
    double min = 0;
    double max = 0;

    // Folds one sample into the row without storing it. Samples 3, 1 and 5 leave count 3, total 9,
    // min 1 and max 5.
    void addElement(double t)
    {
        // The first sample sets both bounds; compared with the initial 0 instead, min would stay 0
        // for any positive time.
        if (count == 0) {
            min = t;
            max = t;
        } else {
            if (t < min) {
                min = t;
            }
            if (t > max) {
                max = t;
            }
        }
        ++count;
        total += t;
    }
};

using OperatorProfileTable = std::unordered_map<std::string, OperatorProfile>;

// Asked between pieces of work; true stops the page.
using AbortCheckCallback = bool (*)(void *data);
// Asked per annotation; false leaves it undrawn.
using AnnotDisplayDecideCallback = bool (*)(Annot *annot, void *data);

// The interface through which the content interpreter reports a page. The
// order of the virtual operations is shared with the frontend library and
// must not change; devices add their own after setVectorAntialias.
class VELDRIN_EXPORT OutputDev
{
public:
    OutputDev();
    // A device is not copyable: it solely owns its timing table, and a copy would have to split or
    // share it.
    OutputDev(const OutputDev &) = delete;
    OutputDev &operator=(const OutputDev &) = delete;
    // Virtual so that deleting a device through an OutputDev pointer also runs the derived
    // destructor.
    virtual ~OutputDev();

    virtual bool isUpsideDown() = 0;
    virtual bool wantsDrawChar() = 0;
    virtual bool handlesTilingPatterns() { return false; }
    virtual bool handlesShadingType(int type);
    virtual bool wantsFillColorStops() { return false; }
    // When true, opXObject hands a form given by reference to drawForm and does not interpret it.
    // A direct form has no reference to pass and is still expanded between beginForm and endForm.
    virtual bool handlesForms() { return false; }
    virtual bool interpretsType3Chars() = 0;
    // When false, opXObject skips image XObjects but still runs forms, since they may contain
    // text.
    virtual bool needsNonText() { return true; }
    // When true, opXObject also processes XObjects in hidden content; otherwise it returns early
    // for them.
    virtual bool needsCharCounts() { return false; }
    virtual bool needsCropBoxClip() { return false; }
    virtual bool handlesJpxSMaskInData() { return false; }

    // Stores the page's default CTM and its inverse; a singular matrix gets
    // the identity inverse.
    virtual void setDefaultCTM(const double *ctm);
    virtual bool checkPageSlice(Page *page, double hDPI, double vDPI, int rotate, bool useMediaBox, bool crop, int sliceX, int sliceY, int sliceW, int sliceH, bool printing, AbortCheckCallback abortCheckCbk,
                                void *abortCheckCbkData, AnnotDisplayDecideCallback annotDisplayDecideCbk, void *annotDisplayDecideCbkData);
    // An override should allow for a null state, as MarkedContentOutputDev does by taking a page
    // size of zero.
    virtual void startPage(int pageNum, GfxState *state, XRef *xref);
    virtual void endPage();
    virtual void partialUpdate();
    virtual void prepareState(GfxState *state);

    // Both conversions use the matrices stored by setDefaultCTM, so later changes to the state's
    // CTM do not affect them.
    virtual void cvtDevToUser(double dx, double dy, double *ux, double *uy);
    // Rounds half up and then truncates toward zero (-0.7 gives 0).
    virtual void cvtUserToDev(double ux, double uy, int *dx, int *dy);

    virtual void saveState(GfxState *state);
    virtual void restoreState(GfxState *state);

    // The complete state: eighteen update slots (not the CTM, overprint
    // mode, pattern opacity, alpha-shape, knockout or text parameters).
    virtual void updateAll(GfxState *state);
    // Not part of updateAll, so a device that caches the matrix cannot rely on a full update to
    // refresh it.
    virtual void updateCTM(GfxState *state, double m11, double m12, double m21, double m22, double m31, double m32);
    virtual void updateLineDash(GfxState *state);
    virtual void updateFlatness(GfxState *state);
    virtual void updateLineJoin(GfxState *state);
    virtual void updateLineCap(GfxState *state);
    virtual void updateMiterLimit(GfxState *state);
    virtual void updateLineWidth(GfxState *state);
    virtual void updateStrokeAdjust(GfxState *state);
    virtual void updateAlphaShapeFlag(GfxState *state);
    virtual void updateKnockoutFlag(GfxState *state);
    virtual void updateFillColorSpace(GfxState *state);
    virtual void updateStrokeColorSpace(GfxState *state);
    virtual void updateFillColor(GfxState *state);
    virtual void updateStrokeColor(GfxState *state);
    virtual void updateBlendMode(GfxState *state);
    virtual void updateFillOpacity(GfxState *state);
    virtual void updateStrokeOpacity(GfxState *state);
    virtual void updatePatternOpacity(GfxState *state);
    virtual void clearPatternOpacity(GfxState *state);
    virtual void updateFillOverprint(GfxState *state);
    virtual void updateStrokeOverprint(GfxState *state);
    virtual void updateOverprintMode(GfxState *state);
    virtual void updateTransfer(GfxState *state);
    virtual void addFillColorStop(GfxState *state, double offset);

    virtual void updateFont(GfxState *state);
    virtual void updateTextMat(GfxState *state);
    virtual void updateCharSpace(GfxState *state);
    virtual void updateRender(GfxState *state);
    virtual void updateRise(GfxState *state);
    virtual void updateWordSpace(GfxState *state);
    virtual void updateHorizScaling(GfxState *state);
    virtual void updateTextPos(GfxState *state);
    virtual void updateTextShift(GfxState *state, double shift);
    virtual void saveTextPos(GfxState *state);
    virtual void restoreTextPos(GfxState *state);

    virtual void stroke(GfxState *state);
    virtual void fill(GfxState *state);
    virtual void eoFill(GfxState *state);
    // The bool results of this and the shaded fills report whether the device did the painting;
    // the defaults return false.
    virtual bool tilingPatternFill(GfxState *state, Gfx *gfx, Catalog *cat, GfxTilingPattern *tPat, const double *mat, int x0, int y0, int x1, int y1, double xStep, double yStep);
    virtual bool functionShadedFill(GfxState *state, GfxFunctionShading *shading);
    virtual bool axialShadedFill(GfxState *state, GfxAxialShading *shading, double tMin, double tMax);
    virtual bool handlesAxialExtend(GfxState *state, GfxAxialShading *shading);
    virtual bool radialShadedFill(GfxState *state, GfxRadialShading *shading, double sMin, double sMax);
    virtual bool handlesRadialExtend(GfxState *state, GfxRadialShading *shading);
    virtual bool gouraudTriangleShadedFill(GfxState *state, GfxGouraudTriangleShading *shading);
    virtual bool patchMeshShadedFill(GfxState *state, GfxPatchMeshShading *shading);

    virtual void clip(GfxState *state);
    virtual void eoClip(GfxState *state);
    virtual void clipToStrokePath(GfxState *state);

    virtual void beginTextShowOp(GfxState *state);
    virtual void endTextShowOp(GfxState *state);
    virtual void beginString(GfxState *state, const GooString *s);
    virtual void endString(GfxState *state);
    // dx and dy include character and word spacing, which a device must subtract to get the
    // glyph's own advance. u holds uLen Unicode values for the one code; check for null or an
    // empty list before reading it.
    virtual void drawChar(GfxState *state, double x, double y, double dx, double dy, double originX, double originY, unsigned int code, int nBytes, const unsigned int *u, int uLen);
    virtual void drawString(GfxState *state, const GooString *s);
    virtual bool beginType3Char(GfxState *state, double x, double y, double dx, double dy, unsigned int code, const unsigned int *u, int uLen);
    virtual void endType3Char(GfxState *state);
    virtual void beginTextObject(GfxState *state);
    virtual void endTextObject(GfxState *state);
    virtual void incCharCount(int nChars);
    virtual void beginActualText(GfxState *state, const GooString *text);
    virtual void endActualText(GfxState *state);

    // The default image slots read an inline image's data to its end, since
    // it sits in the middle of the content stream.
    virtual void drawImageMask(GfxState *state, Object *ref, Stream *str, int width, int height, bool invert, bool interpolate, bool inlineImg);
    // An override that installs a mask should pair with unsetSoftMaskFromImageMask, which takes a
    // baseMatrix too. The default paints the mask through drawImageMask.
    virtual void setSoftMaskFromImageMask(GfxState *state, Object *ref, Stream *str, int width, int height, bool invert, bool inlineImg, double *baseMatrix);
    virtual void unsetSoftMaskFromImageMask(GfxState *state, double *baseMatrix);
    // maskColors may be null, meaning no colour-key mask; the masked variants' defaults call it
    // that way. With inlineImg set, an override must consume the image data itself, or the
    // interpreter resumes inside them.
    virtual void drawImage(GfxState *state, Object *ref, Stream *str, int width, int height, GfxImageColorMap *colorMap, bool interpolate, const int *maskColors, bool inlineImg);
    // Unlike drawImage, the masked forms have no inline flag, and their defaults pass false for
    // it.
    virtual void drawMaskedImage(GfxState *state, Object *ref, Stream *str, int width, int height, GfxImageColorMap *colorMap, bool interpolate, Stream *maskStr, int maskWidth, int maskHeight, bool maskInvert,
                                 bool maskInterpolate);
    virtual void drawSoftMaskedImage(GfxState *state, Object *ref, Stream *str, int width, int height, GfxImageColorMap *colorMap, bool interpolate, Stream *maskStr, int maskWidth, int maskHeight,
                                     GfxImageColorMap *maskColorMap, bool maskInterpolate);

    // Receives the end of sequences with or without an MCID and is not told which one ended, so a
    // device that needs to know must keep its own stack.
    virtual void endMarkedContent(GfxState *state);
    // properties may be null, so test it before looking up an entry such as MCID.
    virtual void beginMarkedContent(const char *name, Dict *properties);
    virtual void markPoint(const char *name);
    virtual void markPoint(const char *name, Dict *properties);

    // opXObject makes this call and opiEnd around an XObject of any subtype whose OPI entry is a
    // dictionary, passing both the same dictionary.
    virtual void opiBegin(GfxState *state, Dict *opiDict);
    virtual void opiEnd(GfxState *state, Dict *opiDict);

    // Carries the two width operands of a Type 3 glyph; type3D1 adds the four bounding box values
    // in operand order.
    virtual void type3D0(GfxState *state, double wx, double wy);
    virtual void type3D1(GfxState *state, double wx, double wy, double llx, double lly, double urx, double ury);

    // id is Ref::INVALID() for a form without a reference. The matching endForm gets the same
    // object and id, so a device can keep a stack, but several direct forms share that invalid id.
    virtual void beginForm(Object *obj, Ref id);
    virtual void drawForm(Ref id);
    virtual void endForm(Object *obj, Ref id);

    // level1Stream is null when the XObject's Level1 entry is missing or not a stream.
    virtual void psXObject(Stream *psStream, Stream *level1Stream);

    virtual bool checkTransparencyGroup(GfxState *state, bool knockout);
    virtual void beginTransparencyGroup(GfxState *state, const double *bbox, GfxColorSpace *blendingColorSpace, bool isolated, bool knockout, bool forSoftMask);
    virtual void endTransparencyGroup(GfxState *state);
    virtual void paintTransparencyGroup(GfxState *state, const double *bbox);
    virtual void setSoftMask(GfxState *state, const double *bbox, bool alpha, Function *transferFunc, GfxColor *backdropColor);
    virtual void clearSoftMask(GfxState *state);

    virtual void processLink(AnnotLink *link);

    virtual bool getVectorAntialias() { return false; }
    virtual void setVectorAntialias(bool vaa);

    // Starts a fresh timing table, dropping any earlier one.
    void startProfile();
    // Hands the table over (null when none was started).
    std::unique_ptr<OperatorProfileTable> endProfile() { return std::move(profileHash); }
    // Borrowed pointer, null before startProfile and again after endProfile. The device keeps
    // ownership, so it must not be deleted or kept beyond either call.
    OperatorProfileTable *getProfileHash() { return profileHash.get(); }

    // Points at six values inside the device: valid as long as the device lives, and changed in
    // place by setDefaultCTM.
    const double *getDefCTM() const { return defCTM; }
    const double *getDefICTM() const { return defICTM; }

private:
    // Laid out as [a b c d e f], as in Matrix. Both arrays are private, so a device that overrides
    // setDefaultCTM must call the base version to keep them and the conversions up to date.
    double defCTM[6];
    double defICTM[6];
    // Null means that no profile is being collected.
    std::unique_ptr<OperatorProfileTable> profileHash;
};
