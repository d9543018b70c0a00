#pragma once

#include <initializer_list>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "interpreter/OutputDev.h"

// An output device for tests: every slot appends one line to a text trace,
// "operation key=value ...", with numbers rounded to three decimals (-0 as 0)
// so the trace is the same on every run and every machine. The essential
// state of each call is written: CTM, colours (space and components), path
// segments, glyph code/unicode/origin, image sizes and mask kinds,
// marked-content tags (MCID when present). Image slots consume inline data
// as the base slots do.
//
// Lines (golden tests compare them as written):
//   fill|eoFill|stroke|clip|eoClip|clipToStrokePath ctm=[a b c d e f] <colour> path=m x y l x y c x y x y x y h ...
//     fill/eoFill carry "fill=CS(c1,c2..) a=opacity", stroke "stroke=CS(..) w=width a=opacity"
//   drawChar code=N u=HEX[,HEX] x= y= dx= dy= ox= oy= render=N
//   drawImage WxH cs=CS bpc=N [inline] [interp] [colorKey=..] ctm=[..]
//   drawImageMask WxH [invert] [inline] ctm=[..] fill=..
//   drawMaskedImage WxH cs=CS mask=WxH [invert] ctm=[..]; drawSoftMaskedImage WxH cs=CS smask=WxH ctm=[..]
//   beginMarkedContent TAG [mcid=N] [props]; endMarkedContent; markPoint TAG [props]
//   beginForm num gen; drawForm num gen; endForm num gen
//   beginTransparencyGroup bbox=[..] [isolated] [knockout] [softMask]; endTransparencyGroup; paintTransparencyGroup
//   setSoftMask [alpha] [transfer]; clearSoftMask
//   updateX (no state written except where named, e.g. updateLineWidth w=, updateFillColor fill=..)
class RecordingOutputDev : public OutputDev
{
public:
    RecordingOutputDev() = default;

    // Records only the named operations (all of them when never called).
    void only(std::initializer_list<const char *> names);
    // Drops the named operations (e.g. the update slots) from the trace.
    void ignore(std::initializer_list<const char *> names);
    // Drops every update* and saveState/restoreState line.
    void ignoreStateUpdates();

    // Answers for the capability slots.
    bool upsideDown = true;
    bool useDrawChar = true;
    bool type3Chars = true;
    bool forms = false;
    bool tilingPatterns = false;
    bool beginType3Answer = false;
    bool nonText = true;
    bool charCounts = false;
    bool transparencyGroupAnswer = true;

    const std::vector<std::string> &getLines() const { return lines; }
    // The whole trace, one line per call, each ending in a newline.
    std::string trace() const;
    // The lines starting with the operation name.
    std::vector<std::string> linesOf(const char *name) const;
    size_t count(const char *name) const { return linesOf(name).size(); }
    void clear() { lines.clear(); }

    bool isUpsideDown() override { return upsideDown; }
    bool wantsDrawChar() override { return useDrawChar; }
    bool handlesTilingPatterns() override { return tilingPatterns; }
    bool handlesShadingType(int type) override;
    bool wantsFillColorStops() override { return false; }
    bool handlesForms() override { return forms; }
    bool interpretsType3Chars() override { return type3Chars; }
    bool needsNonText() override { return nonText; }
    bool needsCharCounts() override { return charCounts; }
    bool needsCropBoxClip() override { return false; }
    bool handlesJpxSMaskInData() override { return false; }

    void setDefaultCTM(const double *ctm) override;
    bool checkPageSlice(Page *page, double hDPI, double vDPI, int rotate, bool useMediaBox, bool crop, int sliceX, int sliceY, int sliceW, int sliceH, bool printing, AbortCheckCallback abortCheckCbk,
                        void *abortCheckCbkData, AnnotDisplayDecideCallback annotDisplayDecideCbk, void *annotDisplayDecideCbkData) override;
    void startPage(int pageNum, GfxState *state, XRef *xref) override;
    void endPage() override;
    void partialUpdate() override;
    void prepareState(GfxState *state) override;
    void cvtDevToUser(double dx, double dy, double *ux, double *uy) override;
    void cvtUserToDev(double ux, double uy, int *dx, int *dy) override;

    void saveState(GfxState *state) override;
    void restoreState(GfxState *state) override;
    void updateAll(GfxState *state) override;
    void updateCTM(GfxState *state, double m11, double m12, double m21, double m22, double m31, double m32) override;
    void updateLineDash(GfxState *state) override;
    void updateFlatness(GfxState *state) override;
    void updateLineJoin(GfxState *state) override;
    void updateLineCap(GfxState *state) override;
    void updateMiterLimit(GfxState *state) override;
    void updateLineWidth(GfxState *state) override;
    void updateStrokeAdjust(GfxState *state) override;
    void updateAlphaShapeFlag(GfxState *state) override;
    void updateKnockoutFlag(GfxState *state) override;
    void updateFillColorSpace(GfxState *state) override;
    void updateStrokeColorSpace(GfxState *state) override;
    void updateFillColor(GfxState *state) override;
    void updateStrokeColor(GfxState *state) override;
    void updateBlendMode(GfxState *state) override;
    void updateFillOpacity(GfxState *state) override;
    void updateStrokeOpacity(GfxState *state) override;
    void updatePatternOpacity(GfxState *state) override;
    void clearPatternOpacity(GfxState *state) override;
    void updateFillOverprint(GfxState *state) override;
    void updateStrokeOverprint(GfxState *state) override;
    void updateOverprintMode(GfxState *state) override;
    void updateTransfer(GfxState *state) override;
    void addFillColorStop(GfxState *state, double offset) override;

    void updateFont(GfxState *state) override;
    void updateTextMat(GfxState *state) override;
    void updateCharSpace(GfxState *state) override;
    void updateRender(GfxState *state) override;
    void updateRise(GfxState *state) override;
    void updateWordSpace(GfxState *state) override;
    void updateHorizScaling(GfxState *state) override;
    void updateTextPos(GfxState *state) override;
    void updateTextShift(GfxState *state, double shift) override;
    void saveTextPos(GfxState *state) override;
    void restoreTextPos(GfxState *state) override;

    void stroke(GfxState *state) override;
    void fill(GfxState *state) override;
    void eoFill(GfxState *state) override;
    bool tilingPatternFill(GfxState *state, Gfx *gfx, Catalog *cat, GfxTilingPattern *tPat, const double *mat, int x0, int y0, int x1, int y1, double xStep, double yStep) override;
    bool functionShadedFill(GfxState *state, GfxFunctionShading *shading) override;
    bool axialShadedFill(GfxState *state, GfxAxialShading *shading, double tMin, double tMax) override;
    bool handlesAxialExtend(GfxState *state, GfxAxialShading *shading) override;
    bool radialShadedFill(GfxState *state, GfxRadialShading *shading, double sMin, double sMax) override;
    bool handlesRadialExtend(GfxState *state, GfxRadialShading *shading) override;
    bool gouraudTriangleShadedFill(GfxState *state, GfxGouraudTriangleShading *shading) override;
    bool patchMeshShadedFill(GfxState *state, GfxPatchMeshShading *shading) override;

    void clip(GfxState *state) override;
    void eoClip(GfxState *state) override;
    void clipToStrokePath(GfxState *state) override;

    void beginTextShowOp(GfxState *state) override;
    void endTextShowOp(GfxState *state) override;
    void beginString(GfxState *state, const GooString *s) override;
    void endString(GfxState *state) override;
    void drawChar(GfxState *state, double x, double y, double dx, double dy, double originX, double originY, unsigned int code, int nBytes, const unsigned int *u, int uLen) override;
    void drawString(GfxState *state, const GooString *s) override;
    bool beginType3Char(GfxState *state, double x, double y, double dx, double dy, unsigned int code, const unsigned int *u, int uLen) override;
    void endType3Char(GfxState *state) override;
    void beginTextObject(GfxState *state) override;
    void endTextObject(GfxState *state) override;
    void incCharCount(int nChars) override;
    void beginActualText(GfxState *state, const GooString *text) override;
    void endActualText(GfxState *state) override;

    void drawImageMask(GfxState *state, Object *ref, Stream *str, int width, int height, bool invert, bool interpolate, bool inlineImg) override;
    void setSoftMaskFromImageMask(GfxState *state, Object *ref, Stream *str, int width, int height, bool invert, bool inlineImg, double *baseMatrix) override;
    void unsetSoftMaskFromImageMask(GfxState *state, double *baseMatrix) override;
    void drawImage(GfxState *state, Object *ref, Stream *str, int width, int height, GfxImageColorMap *colorMap, bool interpolate, const int *maskColors, bool inlineImg) override;
    void drawMaskedImage(GfxState *state, Object *ref, Stream *str, int width, int height, GfxImageColorMap *colorMap, bool interpolate, Stream *maskStr, int maskWidth, int maskHeight, bool maskInvert,
                         bool maskInterpolate) override;
    void drawSoftMaskedImage(GfxState *state, Object *ref, Stream *str, int width, int height, GfxImageColorMap *colorMap, bool interpolate, Stream *maskStr, int maskWidth, int maskHeight,
                             GfxImageColorMap *maskColorMap, bool maskInterpolate) override;

    void endMarkedContent(GfxState *state) override;
    void beginMarkedContent(const char *name, Dict *properties) override;
    void markPoint(const char *name) override;
    void markPoint(const char *name, Dict *properties) override;
    void opiBegin(GfxState *state, Dict *opiDict) override;
    void opiEnd(GfxState *state, Dict *opiDict) override;
    void type3D0(GfxState *state, double wx, double wy) override;
    void type3D1(GfxState *state, double wx, double wy, double llx, double lly, double urx, double ury) override;
    void beginForm(Object *obj, Ref id) override;
    void drawForm(Ref id) override;
    void endForm(Object *obj, Ref id) override;
    void psXObject(Stream *psStream, Stream *level1Stream) override;
    bool checkTransparencyGroup(GfxState *state, bool knockout) override;
    void beginTransparencyGroup(GfxState *state, const double *bbox, GfxColorSpace *blendingColorSpace, bool isolated, bool knockout, bool forSoftMask) override;
    void endTransparencyGroup(GfxState *state) override;
    void paintTransparencyGroup(GfxState *state, const double *bbox) override;
    void setSoftMask(GfxState *state, const double *bbox, bool alpha, Function *transferFunc, GfxColor *backdropColor) override;
    void clearSoftMask(GfxState *state) override;
    void processLink(AnnotLink *link) override;
    bool getVectorAntialias() override { return false; }
    void setVectorAntialias(bool vaa) override;

    // Canonical pieces, for tests that write their own golden lines.
    static std::string number(double v);
    static std::string matrix(const double *m);
    static std::string pathText(GfxState *state);
    static std::string colorText(GfxColorSpace *space, const GfxColor *color);

private:
    bool wanted(const char *name) const;
    void record(const char *name, const std::string &rest = std::string());

    std::vector<std::string> lines;
    std::set<std::string> onlyNames;
    std::set<std::string> ignoredNames;
    bool ignoreUpdates = false;
};

// Compares a trace with golden lines; on a mismatch the message shows both,
// the first differing line marked.
::testing::AssertionResult traceEquals(const std::vector<std::string> &actual, const std::vector<std::string> &expected);

class PDFDoc;

// Displays page n (1-based) of the document onto the device at 72 dpi, media
// box, no rotation, no cropping.
void recordPage(PDFDoc *doc, int n, OutputDev *dev);

// A one-page document (media box [0 0 200 100]) with the content streams and
// resources given, plus further objects the fixture adds with
// builder().add() before the first doc() call.
class TracePage
{
public:
    explicit TracePage(const std::vector<std::string> &streams, const std::string &resources = "<< >>", const std::string &pageExtra = "");
    ~TracePage();
    class PdfBuilder &builder();
    PDFDoc *doc();
    // The page's trace on a fresh device, without the page brackets
    // (checkPageSlice, setDefaultCTM, startPage, updateAll, endPage) and,
    // unless asked for, without the update/save/restore lines.
    std::vector<std::string> trace(bool withStateUpdates = false);

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

// Makes the process-wide parameters (over the test data directory) for its
// lifetime when none exist yet; text tests need them for encodings.
class ScopedGlobalParams
{
public:
    ScopedGlobalParams();
    ~ScopedGlobalParams();
    ScopedGlobalParams(const ScopedGlobalParams &) = delete;
    ScopedGlobalParams &operator=(const ScopedGlobalParams &) = delete;

private:
    bool owned = false;
};
