#pragma once

#include "base/Export.h"
#include "interpreter/OutputDev.h"
#include "postscript/PSOutputDev.h"

// Draws nothing: runs one page to learn whether PostScript output at the
// given level can express it. Transparency (an opacity below 1, a blend mode,
// a soft mask), or at level 1 an image mask painted with a pattern or an image
// inside a repeating coloured tiling pattern, makes the page go out as a
// raster image. The flags only ever change from false to true.
class VELDRIN_EXPORT PreScanOutputDev : public OutputDev
{
public:
    explicit PreScanOutputDev(PSLevel levelA);
    ~PreScanOutputDev() override;

    bool isUpsideDown() override { return true; }
    bool wantsDrawChar() override { return true; }
    bool handlesTilingPatterns() override { return true; }
    bool handlesShadingType(int) override { return true; }
    bool interpretsType3Chars() override { return true; }

    void startPage(int pageNum, GfxState *state, XRef *xref) override;
    void endPage() override;

    void stroke(GfxState *state) override;
    void fill(GfxState *state) override;
    void eoFill(GfxState *state) override;
    bool tilingPatternFill(GfxState *state, Gfx *gfx, Catalog *cat, GfxTilingPattern *tPat, const double *mat, int x0, int y0, int x1, int y1, double xStep, double yStep) override;
    bool functionShadedFill(GfxState *state, GfxFunctionShading *shading) override;
    bool axialShadedFill(GfxState *state, GfxAxialShading *shading, double tMin, double tMax) override;
    bool radialShadedFill(GfxState *state, GfxRadialShading *shading, double sMin, double sMax) override;

    void clip(GfxState *state) override;
    void eoClip(GfxState *state) override;

    void beginTextShowOp(GfxState *state) override;
    void endTextShowOp(GfxState *state) override;
    bool beginType3Char(GfxState *state, double x, double y, double dx, double dy, unsigned int code, const unsigned int *u, int uLen) override;
    void endType3Char(GfxState *state) override;

    void drawImageMask(GfxState *state, Object *ref, Stream *str, int width, int height, bool invert, bool interpolate, bool inlineImg) override;
    void drawImage(GfxState *state, Object *ref, Stream *str, int width, int height, GfxImageColorMap *colorMap, bool interpolate, const int *maskColors, bool inlineImg) override;
    void drawMaskedImage(GfxState *state, Object *ref, Stream *str, int width, int height, GfxImageColorMap *colorMap, bool interpolate, Stream *maskStr, int maskWidth, int maskHeight, bool maskInvert,
                         bool maskInterpolate) override;
    void drawSoftMaskedImage(GfxState *state, Object *ref, Stream *str, int width, int height, GfxImageColorMap *colorMap, bool interpolate, Stream *maskStr, int maskWidth, int maskHeight,
                             GfxImageColorMap *maskColorMap, bool maskInterpolate) override;

    void paintTransparencyGroup(GfxState *state, const double *bbox) override;
    void setSoftMask(GfxState *state, const double *bbox, bool alpha, Function *transferFunc, GfxColor *backdropColor) override;

    bool getUsesTransparency() const { return usesTransparency; }
    bool getUsesPatternImageMask() const { return usesPatternImageMask; }

private:
    void checkFillColor(GfxState *state);
    void checkStrokeColor(GfxState *state);
    bool isLevel1() const { return level == psLevel1 || level == psLevel1Sep; }

    PSLevel level;
    bool usesTransparency;
    bool usesPatternImageMask;
    int tilingDepth;
};
