#pragma once

#include "base/Export.h"
#include "document/PDFRectangle.h"
#include "interpreter/OutputDev.h"

class GfxPath;

// Draws nothing and measures what the content would mark (text, paths,
// images, each selectable), in y-down page coordinates. The box accumulates
// over every page displayed through the device.
class VELDRIN_EXPORT BBoxOutputDev : public OutputDev
{
public:
    BBoxOutputDev();
    BBoxOutputDev(bool text, bool vector, bool raster);
    BBoxOutputDev(bool text, bool vector, bool raster, bool lwidth);

    bool isUpsideDown() override { return false; }
    bool wantsDrawChar() override { return true; }
    bool interpretsType3Chars() override { return false; }

    void endPage() override;
    void stroke(GfxState *state) override;
    void fill(GfxState *state) override;
    void eoFill(GfxState *state) override;
    void drawChar(GfxState *state, double x, double y, double dx, double dy, double originX, double originY, unsigned int code, int nBytes, const unsigned int *u, int uLen) override;
    // The image slots add the image area; inline data is consumed as the
    // base slots do, since it sits in the middle of the content stream.
    void drawImageMask(GfxState *state, Object *ref, Stream *str, int width, int height, bool invert, bool interpolate, bool inlineImg) override;
    void drawImage(GfxState *state, Object *ref, Stream *str, int width, int height, GfxImageColorMap *colorMap, bool interpolate, const int *maskColors, bool inlineImg) override;
    void drawMaskedImage(GfxState *state, Object *ref, Stream *str, int width, int height, GfxImageColorMap *colorMap, bool interpolate, Stream *maskStr, int maskWidth, int maskHeight, bool maskInvert,
                         bool maskInterpolate) override;
    void drawSoftMaskedImage(GfxState *state, Object *ref, Stream *str, int width, int height, GfxImageColorMap *colorMap, bool interpolate, Stream *maskStr, int maskWidth, int maskHeight,
                             GfxImageColorMap *maskColorMap, bool maskInterpolate) override;

    double getX1() const { return bb.x1; }
    double getY1() const { return bb.y1; }
    double getX2() const { return bb.x2; }
    double getY2() const { return bb.y2; }
    bool getHasGraphics() const { return hasGraphics; }

    // Each extends the given rectangle; all set this device's has-graphics
    // flag.
    void updatePoint(PDFRectangle *bbA, double x, double y, const GfxState *state);
    void updatePath(PDFRectangle *bbA, const GfxPath *path, const GfxState *state);
    void updateImage(PDFRectangle *bbA, const GfxState *state);

private:
    PDFRectangle bb;
    bool hasGraphics = false;
    bool text;
    bool vector;
    bool raster;
    bool lwidth;
};
