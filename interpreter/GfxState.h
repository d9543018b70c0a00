#pragma once

#include <array>
#include <memory>
#include <vector>

#include "base/Export.h"
#include "interpreter/GfxColor.h"
#include "interpreter/GfxColorSpace.h"
#include "interpreter/GfxPath.h"
#include "interpreter/Matrix.h"

class Function;
class GfxFont;
class GfxPattern;
class Object;
struct PDFRectangle;

enum GfxBlendMode
{
    gfxBlendNormal = 0,
    gfxBlendMultiply = 1,
    gfxBlendScreen = 2,
    gfxBlendOverlay = 3,
    gfxBlendDarken = 4,
    gfxBlendLighten = 5,
    gfxBlendColorDodge = 6,
    gfxBlendColorBurn = 7,
    gfxBlendHardLight = 8,
    gfxBlendSoftLight = 9,
    gfxBlendDifference = 10,
    gfxBlendExclusion = 11,
    gfxBlendHue = 12,
    gfxBlendSaturation = 13,
    gfxBlendColor = 14,
    gfxBlendLuminosity = 15
};

// The graphics state of PDF content. The field order is shared with the
// frontend library, which reads the fields through the inline accessors.
//
// Copies (save and the copy constructor) share the colour spaces, patterns,
// transfer functions and dash array instead of copying them: those are not
// changed once installed, and a deep copy per `q` would multiply a large
// tint table by the nesting depth. A state stack belongs to one thread.
class VELDRIN_EXPORT GfxState
{
public:
    // Walks the points of a path of fixed shape and overwrites them in
    // place, so one path can serve many small fills.
    class VELDRIN_EXPORT ReusablePathIterator
    {
    public:
        explicit ReusablePathIterator(GfxPath *pathA);

        bool isEnd() const { return coordIdx >= numCoords; }
        void next();
        void setCoord(double x, double y);
        void reset();

    private:
        GfxPath *path;
        int subPathOff;
        int coordIdx;
        int numCoords;
        GfxSubpath *curSubPath;
    };

    // The page state: resolutions in dots per inch, the page box, the
    // rotation (anything but 90, 180 and 270 draws as 0) and whether the
    // device's y axis grows downward.
    GfxState(double hDPIA, double vDPIA, const PDFRectangle *pageBox, int rotateA, bool upsideDown);
    // A copy of state; copyPath false shares its path object.
    GfxState(const GfxState *state, bool copyPath);
    GfxState(const GfxState &) = delete;
    GfxState &operator=(const GfxState &) = delete;
    ~GfxState();

    GfxState *copy(bool copyPath = false) const { return new GfxState(this, copyPath); }

    // The new top of the save stack: a copy sharing this state's path.
    GfxState *save();
    // Hands the path, current point and line start to the saved state,
    // frees this state and returns the saved one; without a saved state it
    // returns this state unchanged.
    GfxState *restore();
    bool hasSaves() const { return saved != nullptr; }
    GfxState *getSaved() const { return saved; }

    double getHDPI() const { return hDPI; }
    double getVDPI() const { return vDPI; }
    const double *getCTM() const { return ctm; }
    void getCTM(Matrix *m) const { *m = Matrix(ctm); }
    double getX1() const { return px1; }
    double getY1() const { return py1; }
    double getX2() const { return px2; }
    double getY2() const { return py2; }
    double getPageWidth() const { return pageWidth; }
    double getPageHeight() const { return pageHeight; }
    int getRotate() const { return rotate; }
    GfxColorSpace *getFillColorSpace() const { return fillColorSpace.get(); }
    GfxColorSpace *getStrokeColorSpace() const { return strokeColorSpace.get(); }
    const GfxColor *getFillColor() const { return &fillColor; }
    const GfxColor *getStrokeColor() const { return &strokeColor; }
    GfxPattern *getFillPattern() const { return fillPattern.get(); }
    GfxPattern *getStrokePattern() const { return strokePattern.get(); }
    GfxBlendMode getBlendMode() const { return blendMode; }
    double getFillOpacity() const { return fillOpacity; }
    double getStrokeOpacity() const { return strokeOpacity; }
    bool getFillOverprint() const { return fillOverprint; }
    bool getStrokeOverprint() const { return strokeOverprint; }
    int getOverprintMode() const { return overprintMode; }
    // Entry i is null when the component has no transfer function.
    Function *getTransfer(int i) const { return transfer[i].get(); }
    double getLineWidth() const { return lineWidth; }
    const std::vector<double> &getLineDash(double *start) const
    {
        *start = lineDashStart;
        return lineDash ? *lineDash : emptyDash();
    }
    double getLineDashStart() const { return lineDashStart; }
    int getFlatness() const { return flatness; }
    int getLineJoin() const { return lineJoin; }
    int getLineCap() const { return lineCap; }
    double getMiterLimit() const { return miterLimit; }
    bool getStrokeAdjust() const { return strokeAdjust; }
    bool getAlphaIsShape() const { return alphaIsShape; }
    bool getTextKnockout() const { return textKnockout; }
    const std::shared_ptr<GfxFont> &getFont() const { return font; }
    double getFontSize() const { return fontSize; }
    const double *getTextMat() const { return textMat; }
    double getCharSpace() const { return charSpace; }
    double getWordSpace() const { return wordSpace; }
    double getHorizScaling() const { return horizScaling; }
    double getLeading() const { return leading; }
    double getRise() const { return rise; }
    int getRender() const { return render; }
    GfxPath *getPath() const { return path.get(); }
    double getCurX() const { return curX; }
    double getCurY() const { return curY; }
    double getLineX() const { return lineX; }
    double getLineY() const { return lineY; }
    void getClipBBox(double *xMin, double *yMin, double *xMax, double *yMax) const
    {
        *xMin = clipXMin;
        *yMin = clipYMin;
        *xMax = clipXMax;
        *yMax = clipYMax;
    }
    const char *getRenderingIntent() const { return renderingIntent; }

    // Colours through the current spaces.
    void getFillGray(GfxGray *gray) const { fillColorSpace->getGray(&fillColor, gray); }
    void getStrokeGray(GfxGray *gray) const { strokeColorSpace->getGray(&strokeColor, gray); }
    void getFillRGB(GfxRGB *rgb) const { fillColorSpace->getRGB(&fillColor, rgb); }
    void getStrokeRGB(GfxRGB *rgb) const { strokeColorSpace->getRGB(&strokeColor, rgb); }
    void getFillCMYK(GfxCMYK *cmyk) const { fillColorSpace->getCMYK(&fillColor, cmyk); }
    void getStrokeCMYK(GfxCMYK *cmyk) const { strokeColorSpace->getCMYK(&strokeColor, cmyk); }
    void getFillDeviceN(GfxColor *deviceN) const { fillColorSpace->getDeviceN(&fillColor, deviceN); }
    void getStrokeDeviceN(GfxColor *deviceN) const { strokeColorSpace->getDeviceN(&strokeColor, deviceN); }

    void transform(double x1, double y1, double *x2, double *y2) const
    {
        *x2 = ctm[0] * x1 + ctm[2] * y1 + ctm[4];
        *y2 = ctm[1] * x1 + ctm[3] * y1 + ctm[5];
    }
    void transformDelta(double x1, double y1, double *x2, double *y2) const
    {
        *x2 = ctm[0] * x1 + ctm[2] * y1;
        *y2 = ctm[1] * x1 + ctm[3] * y1;
    }
    void textTransform(double x1, double y1, double *x2, double *y2) const
    {
        *x2 = textMat[0] * x1 + textMat[2] * y1 + textMat[4];
        *y2 = textMat[1] * x1 + textMat[3] * y1 + textMat[5];
    }
    void textTransformDelta(double x1, double y1, double *x2, double *y2) const
    {
        *x2 = textMat[0] * x1 + textMat[2] * y1;
        *y2 = textMat[1] * x1 + textMat[3] * y1;
    }
    double transformWidth(double w) const;
    double getTransformedLineWidth() const { return transformWidth(lineWidth); }
    double getTransformedFontSize() const;
    void getFontTransMat(double *m11, double *m12, double *m21, double *m22) const;
    // The clip box in user space; all zero when the CTM is singular.
    void getUserClipBBox(double *xMin, double *yMin, double *xMax, double *yMax) const;

    void setCTM(double a, double b, double c, double d, double e, double f);
    void concatCTM(double a, double b, double c, double d, double e, double f);
    void shiftCTMAndClip(double tx, double ty);
    void setFillColorSpace(std::unique_ptr<GfxColorSpace> &&colorSpace);
    void setStrokeColorSpace(std::unique_ptr<GfxColorSpace> &&colorSpace);
    void setFillColor(const GfxColor *color) { fillColor = *color; }
    void setStrokeColor(const GfxColor *color) { strokeColor = *color; }
    void setFillPattern(std::unique_ptr<GfxPattern> &&pattern);
    void setStrokePattern(std::unique_ptr<GfxPattern> &&pattern);
    void setBlendMode(GfxBlendMode mode) { blendMode = mode; }
    void setFillOpacity(double opac) { fillOpacity = opac; }
    void setStrokeOpacity(double opac) { strokeOpacity = opac; }
    void setFillOverprint(bool op) { fillOverprint = op; }
    void setStrokeOverprint(bool op) { strokeOverprint = op; }
    void setOverprintMode(int op) { overprintMode = op; }
    // Takes the four functions (entries may be null).
    void setTransfer(std::array<std::unique_ptr<Function>, 4> &&funcs);
    void setLineWidth(double width) { lineWidth = width; }
    void setLineDash(std::vector<double> &&dash, double start);
    void setFlatness(int flatness1) { flatness = flatness1; }
    void setLineJoin(int lineJoin1) { lineJoin = lineJoin1; }
    void setLineCap(int lineCap1) { lineCap = lineCap1; }
    void setMiterLimit(double limit) { miterLimit = limit; }
    void setStrokeAdjust(bool sa) { strokeAdjust = sa; }
    void setAlphaIsShape(bool ais) { alphaIsShape = ais; }
    void setTextKnockout(bool tk) { textKnockout = tk; }
    void setFont(std::shared_ptr<GfxFont> fontA, double fontSizeA);
    void setTextMat(double a, double b, double c, double d, double e, double f)
    {
        textMat[0] = a;
        textMat[1] = b;
        textMat[2] = c;
        textMat[3] = d;
        textMat[4] = e;
        textMat[5] = f;
    }
    void setCharSpace(double space) { charSpace = space; }
    void setWordSpace(double space) { wordSpace = space; }
    void setHorizScaling(double scale) { horizScaling = scale; }
    void setLeading(double leadingA) { leading = leadingA; }
    void setRise(double riseA) { rise = riseA; }
    void setRender(int renderA) { render = renderA; }
    // Keeps at most the first 31 bytes.
    void setRenderingIntent(const char *intent);

    // Takes ownership of pathA.
    void setPath(GfxPath *pathA);
    void clearPath();

    std::unique_ptr<ReusablePathIterator> getReusablePath() { return std::make_unique<ReusablePathIterator>(path.get()); }

    bool isCurPt() const { return path->isCurPt(); }
    bool isPath() const { return path->isPath(); }
    void moveTo(double x, double y)
    {
        curX = x;
        curY = y;
        path->moveTo(x, y);
    }
    void lineTo(double x, double y)
    {
        curX = x;
        curY = y;
        path->lineTo(x, y);
    }
    void curveTo(double x1, double y1, double x2, double y2, double x3, double y3)
    {
        curX = x3;
        curY = y3;
        path->curveTo(x1, y1, x2, y2, x3, y3);
    }
    void closePath()
    {
        path->close();
        if (path->isPath()) {
            curX = path->getLastX();
            curY = path->getLastY();
        }
    }

    // Starts a text line at (tx, ty) in text space.
    void textMoveTo(double tx, double ty)
    {
        lineX = tx;
        lineY = ty;
        textTransform(tx, ty, &curX, &curY);
    }
    void textShift(double tx, double ty);
    void shift(double dx, double dy)
    {
        curX += dx;
        curY += dy;
    }

    void clip();
    void clipToStrokePath();
    void clipToRect(double xMin, double yMin, double xMax, double yMax);

    // Reads a blend-mode name or array of names; the state is not touched.
    static bool parseBlendMode(Object *obj, GfxBlendMode *mode);

private:
    friend struct GfxStateLayout;

    static const std::vector<double> &emptyDash();
    // Intersects the clip box with a device-space box.
    void intersectClip(double xMin, double yMin, double xMax, double yMax);

    double hDPI;
    double vDPI;
    double ctm[6];
    double px1, py1, px2, py2;
    double pageWidth, pageHeight;
    int rotate;

    std::shared_ptr<GfxColorSpace> fillColorSpace;
    std::shared_ptr<GfxColorSpace> strokeColorSpace;
    GfxColor fillColor;
    GfxColor strokeColor;
    std::shared_ptr<GfxPattern> fillPattern;
    std::shared_ptr<GfxPattern> strokePattern;
    GfxBlendMode blendMode;
    double fillOpacity;
    double strokeOpacity;
    bool fillOverprint;
    bool strokeOverprint;
    int overprintMode;
    std::array<std::shared_ptr<Function>, 4> transfer;

    double lineWidth;
    std::shared_ptr<const std::vector<double>> lineDash;
    double lineDashStart;
    int flatness;
    int lineJoin;
    int lineCap;
    double miterLimit;
    bool strokeAdjust;
    bool alphaIsShape;
    bool textKnockout;

    std::shared_ptr<GfxFont> font;
    double fontSize;
    double textMat[6];
    double charSpace;
    double wordSpace;
    double horizScaling;
    double leading;
    double rise;
    int render;

    std::shared_ptr<GfxPath> path;
    double curX, curY;
    double lineX, lineY;

    double clipXMin, clipYMin, clipXMax, clipYMax;
    char renderingIntent[32];

    GfxState *saved;
};
