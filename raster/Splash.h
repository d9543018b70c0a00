#pragma once

#include <algorithm>
#include <memory>
#include <vector>

#include "base/Export.h"
#include "raster/SplashBlend.h"
#include "raster/SplashTypes.h"
#include "raster/SplashXPathScanner.h"

class SplashBitmap;
class SplashClip;
class SplashFont;
class SplashGraphicsState;
class SplashPath;
class SplashAxialPattern;
class SplashPattern;
class SplashScreen;
class SplashXPath;
struct SplashGlyphBitmap;
struct SplashScreenParams;
struct SplashTransferTables;

enum SplashResultColorMode
{
    splashPipeResultColorNoAlphaBlendCMYK = 0,
    splashPipeResultColorNoAlphaBlendDeviceN = 1,
    splashPipeResultColorNoAlphaBlendRGB = 2,
    splashPipeResultColorNoAlphaBlendMono = 3,
    splashPipeResultColorAlphaNoBlendMono = 4,
    splashPipeResultColorAlphaNoBlendRGB = 5,
    splashPipeResultColorAlphaNoBlendCMYK = 6,
    splashPipeResultColorAlphaNoBlendDeviceN = 7,
    splashPipeResultColorAlphaBlendMono = 8,
    splashPipeResultColorAlphaBlendRGB = 9,
    splashPipeResultColorAlphaBlendCMYK = 10,
    splashPipeResultColorAlphaBlendDeviceN = 11
};

// --- images: row sources of image masks and images
// Writes the next mask row, one byte per pixel (non-zero paints).
using SplashMaskRowSource = bool (*)(void *data, unsigned char *line);
// Writes the next image row in the source mode's component order, and its
// alpha bytes when alphaLine is not null.
using SplashImageRowSource = bool (*)(void *data, SplashColorPtr colorLine, unsigned char *alphaLine);
// Sees a resampled image before it is painted.
using SplashResampleHook = void (*)(void *data, SplashBitmap *bitmap);
struct SplashResampleWindow;
// --- end images

class Splash;

// The per-span state of painting: source, opacity, shape and the cursors
// into the destination, its alpha, the soft mask and the group backdrop.
struct SplashPipe
{
    int x, y;
    SplashPattern *pattern;
    // The pattern again when it is axial: its colours come a run a call.
    SplashAxialPattern *axialPattern;
    unsigned char opacity;
    bool shapeScalesAlpha;
    SplashColorPtr sourceColor;
    SplashColor fetchedColor;
    unsigned char *groupBackdropAlpha;
    bool knockout;
    unsigned char knockoutThreshold;
    // The soft mask: whether the pipe reads one, the mask's row under the
    // pipe (null when the row lies outside the mask's box), the box's
    // columns [softMaskX0, softMaskX1) and the value outside the box.
    bool softMasked;
    const unsigned char *softMaskRow;
    int softMaskX0, softMaskX1;
    unsigned char softMaskOutside;
    SplashColorPtr colorCursor;
    int bitMask;
    unsigned char *alphaCursor;
    unsigned char shape;
    bool opaque;
    SplashResultColorMode resultMode;
    bool groupCorrection;
    void (Splash::*runner)(SplashPipe *pipe);
    // Spans of full coverage may be written as runs of this pixel (memory
    // order, transfer applied) instead of running the pipe per pixel.
    bool solidRun;
    SplashColor solidPixel;
    // When set, paints n pixels of the same shape as the runner would one
    // by one (full-coverage runs that are not solid).
    void (Splash::*spanRunner)(SplashPipe *pipe, int n);
};

// 16-entry bit counts of a nibble.
VELDRIN_EXPORT extern const int bitCount4[16];

// The rasterizer over one bitmap: a stack of graphics states, fills and
// strokes (anti-aliased on a 4x4 grid when asked), clipping, glyph bitmaps
// and the pixel pipes that every painted pixel passes through.
class VELDRIN_EXPORT Splash
{
public:
    Splash(SplashBitmap *bitmap, bool vectorAntialias, const SplashScreenParams *screenParams = nullptr);
    Splash(SplashBitmap *bitmap, bool vectorAntialias, const SplashScreen *screen);
    Splash(const Splash &) = delete;
    Splash &operator=(const Splash &) = delete;
    ~Splash();

    static const SplashResultColorMode pipeResultColorNoAlphaBlend[7];
    static const SplashResultColorMode pipeResultColorAlphaNoBlend[7];
    static const SplashResultColorMode pipeResultColorAlphaBlend[7];

    // State.
    const double *getMatrix() const;
    SplashPattern *getStrokePattern() const;
    SplashPattern *getFillPattern() const;
    SplashScreen *getScreen() const;
    SplashBlendRoutine getBlendFunc() const;
    double getStrokeAlpha() const;
    double getFillAlpha() const;
    double getLineWidth() const;
    int getLineCap() const;
    int getLineJoin() const;
    double getMiterLimit() const;
    double getFlatness() const;
    const std::vector<double> &getLineDash() const;
    double getLineDashPhase() const;
    bool getStrokeAdjust() const;
    SplashClip *getClip() const;
    SplashBitmap *getSoftMask() const;
    bool getInNonIsolatedGroup() const;
    const SplashTransferTables &getTransfer() const;
    unsigned int getOverprintMask() const;

    void setMatrix(const double *matrix);
    void setStrokePattern(SplashPattern *pattern);
    void setFillPattern(SplashPattern *pattern);
    void setScreen(SplashScreen *screen);
    void setBlendFunc(SplashBlendRoutine func);
    void setStrokeAlpha(double alpha);
    void setFillAlpha(double alpha);
    void setPatternAlpha(double strokeAlpha, double fillAlpha);
    void clearPatternAlpha();
    void setFillOverprint(bool fop);
    void setStrokeOverprint(bool sop);
    void setOverprintMode(int opm);
    void setOverprintMask(unsigned int overprintMask, bool additive);
    void setLineWidth(double lineWidth);
    void setLineCap(int lineCap);
    void setLineJoin(int lineJoin);
    void setMiterLimit(double miterLimit);
    void setFlatness(double flatness);
    void setLineDash(std::vector<double> &&lineDash, double lineDashPhase);
    void setStrokeAdjust(bool strokeAdjust);
    void clipResetToRect(double x0, double y0, double x1, double y1);
    SplashStatus clipToRect(double x0, double y0, double x1, double y1);
    SplashStatus clipToPath(const SplashPath &path, bool eo);
    void setSoftMask(SplashBitmap *softMask);
    // A soft mask of a box of the bitmap: softMask's pixels at (x, y), the
    // value outside everywhere else.
    void setSoftMask(SplashBitmap *softMask, int x, int y, unsigned char outside);
    void setInNonIsolatedGroup(SplashBitmap *alpha0Bitmap, int alpha0X, int alpha0Y);
    void setTransfer(const unsigned char *red, const unsigned char *green, const unsigned char *blue, const unsigned char *gray);

    void saveState();
    SplashStatus restoreState();

    SplashBitmap *getBitmap() const { return bitmap; }
    bool getVectorAntialias() const { return vectorAntialias; }
    void setVectorAntialias(bool vaa);
    double getMinLineWidth() const { return minLineWidth; }
    void setMinLineWidth(double w) { minLineWidth = w; }
    SplashThinLineMode getThinLineMode() const { return thinLineMode; }
    void setThinLineMode(SplashThinLineMode mode) { thinLineMode = mode; }
    bool getDebugMode() const { return debugMode; }
    void setDebugMode(bool debug) { debugMode = debug; }
    SplashClipResult getClipRes() const { return opClipRes; }
    const double *getAAGamma() const { return aaGamma; }

    // Painting.
    void clear(SplashColorConstPtr color, unsigned char alpha = 0x00);
    // clear(color, 0) for a bitmap flattened onto color at the end: the
    // colour planes are not written, the pixels still at alpha 0 stand for
    // color. Painting weights the destination colour by its alpha, so only
    // the bitmap's own readers need the bytes, and they write them first.
    // CMYK8 and DeviceN8 (overprint keeps destination bytes whatever their
    // alpha) and Mono1 are cleared at once.
    void clearUnpainted(SplashColorConstPtr color);
    SplashStatus stroke(const SplashPath &path);
    SplashStatus fill(SplashPath &path, bool eo);
    SplashStatus fillWithPattern(SplashPath &path, bool eo, SplashPattern *pattern, double alpha);
    bool pathAllOutside(const SplashPath &path) const;
    SplashStatus xorFill(const SplashPath &path, bool eo);
    void fillGlyph(double x, double y, SplashGlyphBitmap *glyph);
    void fillGlyph2(int x0, int y0, SplashGlyphBitmap *glyph, bool noClip);
    void dumpPath(const SplashPath &path) const;

    // Stroking pieces.
    std::unique_ptr<SplashPath> flattenPath(const SplashPath &path, const double *matrix, double flatness) const;
    // With cullBox (device space), pieces wholly outside it become lines.
    void flattenCurve(double x0, double y0, double x1, double y1, double x2, double y2, double x3, double y3, const double *matrix,
                      double flatness2, SplashPath *fPath, const double *cullBox = nullptr) const;
    std::unique_ptr<SplashPath> makeDashedPath(const SplashPath &path) const;
    void strokeNarrow(const SplashPath &path);
    void strokeWide(const SplashPath &path, double w);
    std::unique_ptr<SplashPath> makeStrokePath(const SplashPath &path, double w, bool flatten = true) const;

    // Pipes.
    void setupPipe(SplashPipe *pipe, int x, int y, SplashPattern *pattern, SplashColorConstPtr cSrc, unsigned char aInput, bool usesShape,
                   bool nonIsolatedGroup, bool knockout = false, unsigned char knockoutOpacity = 255);
    void movePipeTo(SplashPipe *pipe, int x, int y);
    void skipPixel(SplashPipe *pipe);
    void paintSpan(SplashPipe *pipe, int x0, int x1, int y, bool noClip);
    void drawAALine(SplashPipe *pipe, int x0, int x1, int y, bool adjustLine = false, unsigned char lineOpacity = 0);
    // drawAALine for a row held as coverage differences
    // (SplashXPathScanner::addAACoverage) over bitmap columns x0..x1; leaves
    // delta[x0 .. x1 + 1] zero.
    void drawAACoverage(SplashPipe *pipe, signed char *delta, int x0, int x1, int y, bool adjustLine, unsigned char lineOpacity);
    // Runs the pipe at one pixel of an anti-aliased row with coverage 0..16.
    void paintAAPixel(SplashPipe *pipe, int coverage, bool adjustLine, unsigned char lineOpacity);

    void pipeRun(SplashPipe *pipe);
    void pipeRunSimpleMono1(SplashPipe *pipe);
    void pipeRunSimpleMono8(SplashPipe *pipe);
    void pipeRunSimpleRGB8(SplashPipe *pipe);
    void pipeRunSimpleBGR8(SplashPipe *pipe);
    void pipeRunSimpleXBGR8(SplashPipe *pipe);
    void pipeRunSimpleCMYK8(SplashPipe *pipe);
    void pipeRunSimpleDeviceN8(SplashPipe *pipe);
    void pipeRunAAMono1(SplashPipe *pipe);
    void pipeRunAAMono8(SplashPipe *pipe);
    void pipeRunAARGB8(SplashPipe *pipe);
    void pipeRunAABGR8(SplashPipe *pipe);
    void pipeRunAAXBGR8(SplashPipe *pipe);
    void pipeRunAACMYK8(SplashPipe *pipe);
    void pipeRunAADeviceN8(SplashPipe *pipe);

    // --- text: glyphs from a font
    // Draws the glyph of code c at the user-space point (x, y), x to the
    // quarter pixel; splashErrNoGlyph when the font has none.
    SplashStatus fillChar(double x, double y, int c, SplashFont *font);
    // --- end text

    // --- group: whole-bitmap compositing (transparency groups, page end)
    SplashStatus composite(SplashBitmap *src, int xSrc, int ySrc, int xDest, int yDest, int w, int h, bool noClip, bool nonIsolated,
                           bool knockout = false, double knockoutOpacity = 1.0);
    SplashStatus blitTransparent(SplashBitmap *src, int xSrc, int ySrc, int xDest, int yDest, int w, int h);
    // The colour is given per memory byte of a pixel (blue first for BGR8 and XBGR8).
    void compositeBackground(SplashColorConstPtr color);
    // --- end group

    // --- shade: shaded fills
    // Fills path (nonzero rule) with a colour the pattern computes per pixel;
    // with hasBBox the row-end coverage correction is off and the shape does
    // not scale alpha. strokeAlpha picks the stroke alpha over the fill alpha.
    SplashStatus shadedFill(SplashPath &path, bool hasBBox, SplashPattern *pattern, bool strokeAlpha);
    // False when nothing reliable was painted and the caller must fall back.
    bool gouraudTriangleShadedFill(class SplashGouraudColor *shading);
    void dumpXPath(const SplashXPath &xPath) const;
    // Gives a pipe set up for a function shading's fill a span runner that
    // writes the pattern's colour rows straight into the bitmap, where the
    // result of a full-coverage pixel is the colour itself (opacity 255,
    // normal blend, no soft mask, group or knockout, every component
    // written); false leaves the pipe as it was.
    bool setupShadedRows(SplashPipe *pipe);
    // n pixels of that runner; Plain when the transfer tables leave every
    // byte alone.
    template<SplashColorMode M, bool plain>
    void shadedRowSpan(SplashPipe *pipe, int n);
    // --- end shade

    // --- images: image masks and images
    SplashStatus fillImageMask(SplashMaskRowSource src, void *srcData, int w, int h, const double *mat, bool glyphMode);
    // With a window, only that part of the scaled mask is made (a bitmap of
    // the window's size); null for an empty source.
    std::unique_ptr<SplashBitmap> scaleMask(SplashMaskRowSource src, void *srcData, int srcWidth, int srcHeight, int scaledWidth, int scaledHeight,
                                            const SplashResampleWindow *window = nullptr);
    void scaleMaskYdownXdown(SplashMaskRowSource src, void *srcData, int srcWidth, int srcHeight, int scaledWidth, int scaledHeight, SplashBitmap *dest,
                             const SplashResampleWindow *window = nullptr);
    void scaleMaskYdownXup(SplashMaskRowSource src, void *srcData, int srcWidth, int srcHeight, int scaledWidth, int scaledHeight, SplashBitmap *dest,
                           const SplashResampleWindow *window = nullptr);
    void scaleMaskYupXdown(SplashMaskRowSource src, void *srcData, int srcWidth, int srcHeight, int scaledWidth, int scaledHeight, SplashBitmap *dest,
                           const SplashResampleWindow *window = nullptr);
    void scaleMaskYupXup(SplashMaskRowSource src, void *srcData, int srcWidth, int srcHeight, int scaledWidth, int scaledHeight, SplashBitmap *dest,
                         const SplashResampleWindow *window = nullptr);
    void blitMask(SplashBitmap *mask, int xDest, int yDest, SplashClipResult clipRes);
    void arbitraryTransformMask(SplashMaskRowSource src, void *srcData, int srcWidth, int srcHeight, const double *mat, bool glyphMode);
    void vertFlipImage(SplashBitmap *img, int width, int height, int nComps);
    void drawAAPixel(SplashPipe *pipe, int x, int y);

    SplashStatus drawImage(SplashImageRowSource src, SplashResampleHook hook, void *srcData, SplashColorMode srcMode, bool srcAlpha, int w, int h,
                           const double *mat, bool interpolate, bool tilingPattern = false);
    std::unique_ptr<SplashBitmap> scaleImage(SplashImageRowSource src, void *srcData, SplashColorMode srcMode, int nComps, bool srcAlpha, int srcWidth,
                                             int srcHeight, int scaledWidth, int scaledHeight, bool interpolate, bool tilingPattern,
                                             const SplashResampleWindow *window = nullptr);
    bool scaleImageYdownXdown(SplashImageRowSource src, void *srcData, SplashColorMode srcMode, int nComps, bool srcAlpha, int srcWidth, int srcHeight,
                              int scaledWidth, int scaledHeight, SplashBitmap *dest, const SplashResampleWindow *window = nullptr);
    bool scaleImageYdownXup(SplashImageRowSource src, void *srcData, SplashColorMode srcMode, int nComps, bool srcAlpha, int srcWidth, int srcHeight,
                            int scaledWidth, int scaledHeight, SplashBitmap *dest, const SplashResampleWindow *window = nullptr);
    bool scaleImageYupXdown(SplashImageRowSource src, void *srcData, SplashColorMode srcMode, int nComps, bool srcAlpha, int srcWidth, int srcHeight,
                            int scaledWidth, int scaledHeight, SplashBitmap *dest, const SplashResampleWindow *window = nullptr);
    bool scaleImageYupXupBilinear(SplashImageRowSource src, void *srcData, SplashColorMode srcMode, int nComps, bool srcAlpha, int srcWidth, int srcHeight,
                                  int scaledWidth, int scaledHeight, SplashBitmap *dest, const SplashResampleWindow *window = nullptr);
    bool scaleImageYupXup(SplashImageRowSource src, void *srcData, SplashColorMode srcMode, int nComps, bool srcAlpha, int srcWidth, int srcHeight,
                          int scaledWidth, int scaledHeight, SplashBitmap *dest, const SplashResampleWindow *window = nullptr);
    void blitImage(SplashBitmap *src, bool srcAlpha, int xDest, int yDest);
    void blitImage(SplashBitmap *src, bool srcAlpha, int xDest, int yDest, SplashClipResult clipRes);
    void blitImageClipped(SplashBitmap *src, bool srcAlpha, int xSrc, int ySrc, int xDest, int yDest, int w, int h);
    SplashStatus arbitraryTransformImage(SplashImageRowSource src, SplashResampleHook hook, void *srcData, SplashColorMode srcMode, int nComps,
                                         bool srcAlpha, int srcWidth, int srcHeight, const double *mat, bool interpolate, bool tilingPattern = false);
    // --- end images

private:
    void init(bool vectorAntialias);
    const unsigned char *transferTable(int component) const;
    void writeResult(SplashPipe *pipe, const unsigned char *result, bool additive);
    void advancePipe(SplashPipe *pipe, int n)
    {
        pipe->x += n;
        if (pipeBytesPerPixel == 0) {
            advanceMono1Pipe(pipe, n);
        } else {
            pipe->colorCursor += static_cast<long long>(n) * pipeBytesPerPixel;
        }
        if (pipe->alphaCursor) {
            pipe->alphaCursor += n;
        }
        if (pipe->groupBackdropAlpha) {
            pipe->groupBackdropAlpha += n;
        }
    }
    void advanceMono1Pipe(SplashPipe *pipe, int n);
    void writeSolidRun(SplashPipe *pipe, int n);
    void fillSpans(SplashPipe *pipe, const SplashXPathScanner &scanner, int yMinA, int yMaxA, SplashClipResult clipRes);
    bool dashIsSolid() const;
    // --- group: pipe helpers
    // The soft mask has pixel storage and lies on the bitmap: its box inside
    // it, or, unboxed, of its size.
    bool softMaskFits() const;
    // The soft mask's value under the pipe's pixel.
    static unsigned char softMaskValue(const SplashPipe *pipe)
    {
        const int x = pipe->x;
        return pipe->softMaskRow && x >= pipe->softMaskX0 && x < pipe->softMaskX1 ? pipe->softMaskRow[x - pipe->softMaskX0] : pipe->softMaskOutside;
    }
    // The end of the piece of the pipe's pixels [i, n) (from pipe->x) with
    // one kind of mask value: the mask's bytes from pixel i, or null where
    // the piece lies outside the box and the outside value holds.
    static const unsigned char *softMaskPiece(const SplashPipe *pipe, int i, int n, int &end)
    {
        const long long x = static_cast<long long>(pipe->x) + i;
        if (!pipe->softMaskRow || x >= pipe->softMaskX1) {
            end = n;
            return nullptr;
        }
        if (x < pipe->softMaskX0) {
            end = static_cast<int>(std::min<long long>(n, i + (pipe->softMaskX0 - x)));
            return nullptr;
        }
        end = static_cast<int>(std::min<long long>(n, i + (pipe->softMaskX1 - x)));
        return pipe->softMaskRow + (x - pipe->softMaskX0);
    }
    // The general routine's result for a pipe whose only extras are a soft
    // mask, a non-isolated group's backdrop alpha and shape: Mono8 and the
    // RGB modes with an alpha plane.
    template<SplashColorMode M, bool softMasked, bool inGroup>
    void plainAlphaRun(SplashPipe *pipe);
    // n pixels of plainAlphaRun (or, patterned, of the general routine with
    // the pattern's colour per pixel).
    template<SplashColorMode M, bool softMasked, bool inGroup, bool patterned>
    void alphaSpan(SplashPipe *pipe, int n);
    template<SplashColorMode M, bool softMasked, bool inGroup>
    void patternAlphaRun(SplashPipe *pipe);
    // The opaque routine with the pattern's colour per pixel.
    template<SplashColorMode M>
    void patternSimpleSpan(SplashPipe *pipe, int n);
    template<SplashColorMode M>
    void patternSimpleRun(SplashPipe *pipe);
    // n pixels of a group bitmap's row (colour and alpha, Mono8 or RGB8)
    // composited as the general routine would, corrected for a
    // non-isolated group.
    template<SplashColorMode M, bool softMasked, bool inGroup, bool corrected>
    void compositeSpan(SplashPipe *pipe, const unsigned char *colorRow, const unsigned char *alphaRow, int n);
    using CompositeSpan = void (Splash::*)(SplashPipe *pipe, const unsigned char *colorRow, const unsigned char *alphaRow, int n);
    // compositeSpan for composite's pipe, or null where it would differ.
    CompositeSpan compositeSpanFor(const SplashPipe &pipe, bool nonIsolated) const;
    template<SplashColorMode M, bool softMasked>
    void blendRun(SplashPipe *pipe);
    // Paints a run of n full-coverage pixels through solidRun or spanRunner.
    bool paintsFullRuns(const SplashPipe *pipe) const { return pipe->solidRun || pipe->spanRunner; }
    void paintFullRun(SplashPipe *pipe, int n);
    // --- end group
    // The clip rectangle grown by what a stroke of the state's width can reach.
    void strokeReachBox(double box[4]) const;

    template<SplashColorMode M>
    void simpleRun(SplashPipe *pipe);
    template<SplashColorMode M>
    void aaRun(SplashPipe *pipe);
    // Paints the coverage rows of an anti-aliased glyph (data at the first
    // pixel painted) with the anti-aliasing runner's blend inlined; false,
    // painting nothing, when the pipe has another runner.
    bool blitAAGlyph(const SplashPipe &pipe, const unsigned char *data, long long rowBytes, int xStart, int yStart, int width, int height,
                     bool noClip);
    template<SplashColorMode M>
    void blitAAGlyphRows(const SplashPipe &pipe, const unsigned char *data, long long rowBytes, int xStart, int yStart, int width, int height,
                         bool noClip);

    SplashBitmap *bitmap;
    int pipeBytesPerPixel = 0; // of the bitmap's mode; 0 for Mono1
    SplashGraphicsState *state = nullptr;
    std::unique_ptr<SplashBitmap> aaBuf;
    // What the last row left set in aaBuf; every renderAARow into aaBuf
    // passes it, or the next row would keep stale bits.
    SplashAABufferExtent aaExtent;
    // Coverage differences of one pixel row (a column per pixel and one
    // more), all zero between fills; fills without clip paths use it
    // instead of aaBuf.
    std::vector<signed char> aaCoverage;
    SplashBitmap *groupBackBitmap = nullptr;
    int groupBackX = 0;
    int groupBackY = 0;
    double aaGamma[17] = {};
    double minLineWidth = 0;
    SplashThinLineMode thinLineMode = splashThinLineDefault;
    SplashClipResult opClipRes = splashClipAllInside;
    bool vectorAntialias = false;
    bool debugMode = false;
    // --- images: private helpers
    // The part of the device rectangle [x0, x1) x [y0, y1) inside the clip
    // box and the bitmap; false when nothing is left.
    bool imageClipWindow(long long x0, long long y0, long long x1, long long y1, int *wx0, int *wy0, int *wx1, int *wy1) const;
    bool scaleImageWindow(SplashImageRowSource src, void *srcData, int nComps, bool srcAlpha, int srcWidth, int srcHeight, int scaledWidth,
                          int scaledHeight, SplashBitmap *dest, const SplashResampleWindow *window, int kind);
    // The clip's coverage of row y into the AA buffer (kept while y stays
    // the same); false for a row outside the clip or the bitmap.
    bool loadAARow(int y);
    // Coverage 0..16 of pixel x in the loaded row.
    int aaRowCoverage(int x) const;
    // The pixel row whose clip coverage the AA buffer holds; -1 for none.
    int aaBufY = -1;
    // --- end images
};
