#pragma once

#include <memory>

#include "base/Export.h"
#include "interpreter/GfxColorSpace.h"
#include "interpreter/OutputDev.h"
#include "raster/SplashScreen.h"
#include "raster/SplashTypes.h"

class GfxPath;
class GfxState;
class PDFDoc;
class Splash;
class SplashBitmap;
class SplashFont;
class SplashFontEngine;
class SplashPath;
class SplashPattern;
class SplashSolidColor;
class SplashUnivariatePattern;
class T3FontCache;
struct GfxCMYK;
struct GfxColor;
struct GfxRGB;
struct SplashGroupFrame;
struct T3FontCacheTag;
struct T3GlyphFrame;

// The output device that renders pages into a SplashBitmap through the
// Splash rasterizer. One device serves one document at a time on one
// thread; each page gets a fresh rasterizer over a reused page bitmap.
class VELDRIN_EXPORT SplashOutputDev : public OutputDev
{
public:
    // A null paperColor leaves the page transparent: endPage then keeps the
    // alpha plane instead of compositing onto the paper. The paper bytes are
    // in the bitmap's memory order.
    SplashOutputDev(SplashColorMode colorMode, int bitmapRowPad, bool reverseVideo, const unsigned char *paperColor, bool bitmapTopDown = true,
                    SplashThinLineMode thinLineMode = splashThinLineDefault, bool overprintPreview = false);
    ~SplashOutputDev() override;

    bool isUpsideDown() override { return bitmapTopDown; }
    bool wantsDrawChar() override { return true; }
    bool handlesTilingPatterns() override { return true; }
    bool handlesShadingType(int type) override { return type >= 1 && type <= 5; }
    bool interpretsType3Chars() override { return true; }

    // Binds the device to a document and creates its font engine; hinting
    // and font anti-aliasing changes take effect here.
    void startDoc(PDFDoc *docA);

    void startPage(int pageNum, GfxState *state, XRef *xref) override;
    void endPage() override;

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
    void updateFont(GfxState *state) override;

    void stroke(GfxState *state) override;
    void fill(GfxState *state) override;
    void eoFill(GfxState *state) override;
    void clip(GfxState *state) override;
    void eoClip(GfxState *state) override;
    void clipToStrokePath(GfxState *state) override;

    bool getVectorAntialias() override;
    void setVectorAntialias(bool vaa) override;

    // --- text: glyphs, text clips and Type 3 glyphs
    void drawChar(GfxState *state, double x, double y, double dx, double dy, double originX, double originY, unsigned int code, int nBytes, const unsigned int *u, int uLen) override;
    bool beginType3Char(GfxState *state, double x, double y, double dx, double dy, unsigned int code, const unsigned int *u, int uLen) override;
    void endType3Char(GfxState *state) override;
    void beginTextObject(GfxState *state) override;
    void endTextObject(GfxState *state) override;
    void type3D0(GfxState *state, double wx, double wy) override;
    void type3D1(GfxState *state, double wx, double wy, double llx, double lly, double urx, double ury) override;
    // The Type 3 glyph caches, most recently used first, and the font the
    // next glyph is drawn with (null when it cannot be drawn).
    int getNumType3Caches() const { return nT3Fonts; }
    const T3FontCache *getType3Cache(int i) const { return i >= 0 && i < nT3Fonts ? t3FontCache[i] : nullptr; }
    SplashFont *getCurrentFont() const { return font; }
    // --- end text

    // --- images: image and mask slots
    void drawImageMask(GfxState *state, Object *ref, Stream *str, int width, int height, bool invert, bool interpolate, bool inlineImg) override;
    void setSoftMaskFromImageMask(GfxState *state, Object *ref, Stream *str, int width, int height, bool invert, bool inlineImg, double *baseMatrix) override;
    void unsetSoftMaskFromImageMask(GfxState *state, double *baseMatrix) override;
    void drawImage(GfxState *state, Object *ref, Stream *str, int width, int height, GfxImageColorMap *colorMap, bool interpolate, const int *maskColors, bool inlineImg) override;
    void drawMaskedImage(GfxState *state, Object *ref, Stream *str, int width, int height, GfxImageColorMap *colorMap, bool interpolate, Stream *maskStr, int maskWidth, int maskHeight, bool maskInvert,
                         bool maskInterpolate) override;
    void drawSoftMaskedImage(GfxState *state, Object *ref, Stream *str, int width, int height, GfxImageColorMap *colorMap, bool interpolate, Stream *maskStr, int maskWidth, int maskHeight,
                             GfxImageColorMap *maskColorMap, bool maskInterpolate) override;
    // --- end images

    // --- shade: tiling patterns and shaded fills
    bool tilingPatternFill(GfxState *state, Gfx *gfx, Catalog *cat, GfxTilingPattern *tPat, const double *mat, int x0, int y0, int x1, int y1, double xStep, double yStep) override;
    bool functionShadedFill(GfxState *state, GfxFunctionShading *shading) override;
    bool axialShadedFill(GfxState *state, GfxAxialShading *shading, double tMin, double tMax) override;
    bool radialShadedFill(GfxState *state, GfxRadialShading *shading, double tMin, double tMax) override;
    bool gouraudTriangleShadedFill(GfxState *state, GfxGouraudTriangleShading *shading) override;
    bool univariateShadedFill(GfxState *state, SplashUnivariatePattern *pattern, double tMin, double tMax);
    // --- end shade

    // --- group: transparency groups and soft masks
    bool checkTransparencyGroup(GfxState *state, bool knockout) override;
    void beginTransparencyGroup(GfxState *state, const double *bbox, GfxColorSpace *blendingColorSpace, bool isolated, bool knockout, bool forSoftMask) override;
    void endTransparencyGroup(GfxState *state) override;
    void paintTransparencyGroup(GfxState *state, const double *bbox) override;
    void setSoftMask(GfxState *state, const double *bbox, bool alpha, Function *transferFunc, GfxColor *backdropColor) override;
    void clearSoftMask(GfxState *state) override;
    // Bytes that group, knockout-backdrop and soft-mask bitmaps may hold at
    // once; a bitmap beyond it takes the no-storage path (1x1, drawn as such).
    void setGroupMemoryBudget(long long bytes) { groupMemoryBudget = bytes; }
    long long getGroupMemoryBudget() const { return groupMemoryBudget; }
    static constexpr long long defaultGroupMemoryBudget = 512LL << 20;
    // --- end group

    void setFreeTypeHinting(bool enable, bool enableSlightHinting);
    // Bytes in the bitmap's memory order; the keeps-alpha choice stays.
    void setPaperColor(const unsigned char *paperColorA);
    const unsigned char *getPaperColor() const { return paperColor; }
    bool getKeepAlpha() const { return keepAlphaChannel; }
    bool getReverseVideo() const { return reverseVideo; }
    SplashColorMode getColorMode() const { return colorMode; }
    int getBitmapRowPad() const { return bitmapRowPad; }
    bool getOverprintPreview() const { return overprintPreview; }
    const SplashScreenParams &getScreenParams() const { return screenParams; }
    GfxSeparationList *getSeparationList() { return &separationList; }
    XRef *getXRef() const { return xref; }

    int getBitmapWidth() const;
    int getBitmapHeight() const;
    // The current bitmap passes to the caller; a 1x1 bitmap takes its place
    // and the rasterizer is rebuilt over it.
    std::unique_ptr<SplashBitmap> takeBitmap();
    SplashBitmap *getBitmap() const { return bitmap; }
    Splash *getSplash() const { return splash; }
    SplashFontEngine *getFontEngine() const { return fontEngine.get(); }
    PDFDoc *getDoc() const { return doc; }
    // Read by the users before startDoc.
    bool getFontAntialias() const { return fontAntialias; }
    void setFontAntialias(bool aa) { fontAntialias = aa; }

    // New solid colours for the caller, in the device's colour mode.
    std::unique_ptr<SplashSolidColor> getColor(int gray) const;
    std::unique_ptr<SplashSolidColor> getColor(const GfxRGB *rgb) const;
    std::unique_ptr<SplashSolidColor> getColor(const GfxCMYK *cmyk) const;
    std::unique_ptr<SplashSolidColor> getColor(const GfxColor *deviceN) const;
    // A matte colour through an image's colour space, without reverse video.
    static void getMatteColor(SplashColorMode colorMode, GfxImageColorMap *colorMap, const GfxColor *matteColor, unsigned char *out);
    // A colour through its space as device bytes of a mode (component
    // order, XBGR8 with 255 as byte 3), without reverse video. Only the
    // mode's components are written.
    static void colorToSplash(SplashColorMode colorMode, const GfxColorSpace *colorSpace, const GfxColor *color, SplashColorPtr out);

    void setOverprintMask(GfxColorSpace *colorSpace, bool overprintFlag, int overprintMode, const GfxColor *singleColor, bool grayIndexed = false);
    // The GfxPath as a SplashPath in user space; dropEmptySubpaths drops
    // subpaths of one point, otherwise only empty ones are skipped.
    static std::unique_ptr<SplashPath> convertPath(GfxState *state, const GfxPath *path, bool dropEmptySubpaths);

private:
    void setupScreenParams(double hDPI, double vDPI);
    std::unique_ptr<SplashBitmap> newPageBitmap(int width, int height) const;
    // Deletes every Type 3 glyph cache (at startDoc and destruction).
    void deleteType3Caches();

    bool keepAlphaChannel;
    SplashColorMode colorMode;
    int bitmapRowPad;
    bool bitmapTopDown;
    bool fontAntialias = true;
    bool vectorAntialias = true;
    bool overprintPreview;
    bool enableFreeType = true;
    bool enableFreeTypeHinting = false;
    bool enableSlightHinting = false;
    bool reverseVideo;
    SplashColor paperColor;
    SplashScreenParams screenParams;
    PDFDoc *doc = nullptr;
    XRef *xref = nullptr;
    // Owned; swapped with group, tile and glyph bitmaps while those draw.
    SplashBitmap *bitmap = nullptr;
    Splash *splash = nullptr;
    std::unique_ptr<SplashFontEngine> fontEngine;
    T3FontCache *t3FontCache[8] = {};
    int nT3Fonts = 0;
    T3GlyphFrame *t3GlyphStack = nullptr;
    SplashFont *font = nullptr;
    bool needFontUpdate = false;
    std::unique_ptr<SplashPath> textClipPath;
    SplashGroupFrame *transpGroupStack = nullptr;
    // Spot inks met in DeviceN8 mode, in channel order after C, M, Y, K.
    GfxSeparationList separationList;
    // A glyph of the current text object was shown in a clipping render
    // mode: the object clips at its end even when no outline was collected.
    bool textClipRequested = false;

    // --- text: private helpers
    void doUpdateFont(GfxState *state);
    void drawType3Glyph(GfxState *state, T3FontCache *t3Font, T3FontCacheTag *tag, unsigned char *data);
    // Drops the frames of glyphs still being drawn (a display stopped inside
    // a glyph procedure), giving back the bitmap and rasterizer they saved.
    void discardType3Frames();
    // --- end text

    // --- images: private helpers
    // Paints the stencil mask in str through target where drawImageMask
    // would paint it (invert as the slot receives it); false when the
    // stream cannot be reset. The stream stays open.
    bool fillStencilMask(Splash *target, Stream *str, int width, int height, bool invert, const double *mat, bool glyphMode);
    // --- end images

    // --- shade: private helpers
    // Fills the shading's BBox, or else the clip box, through the pattern
    // with anti-aliasing on.
    bool shadedRegionFill(GfxState *state, class GfxShading *shading, SplashPattern *pattern);
    // --- end shade

    // --- group: private helpers
    bool reserveGroupMemory(long long bytes);
    void releaseGroupMemory(long long bytes);
    // A fill or stroke opacity set inside the innermost open group.
    void lowerKnockoutOpacity(double opacity);
    // Pops the innermost frame, deleting its bitmaps.
    void popTransparencyGroup();
    // Ends and drops every open group (an interrupted page); the page
    // bitmap and rasterizer become current again.
    void discardTransparencyGroups();
    std::unique_ptr<SplashBitmap> copyBitmapBox(const SplashBitmap *src, int x, int y, int w, int h) const;
    long long groupMemoryBudget = defaultGroupMemoryBudget;
    long long groupMemoryInUse = 0;
    // --- end group
};
