/*
 * Paints pixels, spans and glyph rows into a SplashBitmap under a stack of graphics states.
 * setupPipe turns the current state, a colour or pattern and an opacity into a pipe: a set of
 * cursors plus the routines that will paint through them. movePipeTo places the cursors, and each
 * painted or skipped pixel advances them. pipeRun handles the general case, while the other
 * runners are shortcuts for settings whose tests can be decided in advance. A pipe keeps choices
 * made from the state, so it must be set up again after the opacity, mask, blend function or
 * transfer tables change.
 */
#include "raster/Splash.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "raster/SplashBitmap.h"
#include "raster/SplashClip.h"
#include "raster/SplashGlyphBitmap.h"
#include "raster/SplashPath.h"
#include "raster/SplashPattern.h"
#include "raster/SplashShading.h"
#include "raster/SplashScreen.h"
#include "raster/SplashState.h"
#include "raster/SplashXPath.h"

// Number of set bits in a four-bit value: index 11, binary 1011, gives 3.
const int bitCount4[16] = { 0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4 };

// This table and the two below are indexed by the colour mode, so their entries must follow the
// order Mono1, Mono8, RGB8, BGR8, XBGR8, CMYK8, DeviceN8.
const SplashResultColorMode Splash::pipeResultColorNoAlphaBlend[7] = {
    splashPipeResultColorNoAlphaBlendMono, splashPipeResultColorNoAlphaBlendMono, splashPipeResultColorNoAlphaBlendRGB,
    splashPipeResultColorNoAlphaBlendRGB,  splashPipeResultColorNoAlphaBlendRGB,  splashPipeResultColorNoAlphaBlendCMYK,
    splashPipeResultColorNoAlphaBlendDeviceN,
};
const SplashResultColorMode Splash::pipeResultColorAlphaNoBlend[7] = {
    splashPipeResultColorAlphaNoBlendMono, splashPipeResultColorAlphaNoBlendMono, splashPipeResultColorAlphaNoBlendRGB,
    splashPipeResultColorAlphaNoBlendRGB,  splashPipeResultColorAlphaNoBlendRGB,  splashPipeResultColorAlphaNoBlendCMYK,
    splashPipeResultColorAlphaNoBlendDeviceN,
};
const SplashResultColorMode Splash::pipeResultColorAlphaBlend[7] = {
    splashPipeResultColorAlphaBlendMono, splashPipeResultColorAlphaBlendMono, splashPipeResultColorAlphaBlendRGB,
    splashPipeResultColorAlphaBlendRGB,  splashPipeResultColorAlphaBlendRGB,  splashPipeResultColorAlphaBlendCMYK,
    splashPipeResultColorAlphaBlendDeviceN,
};

namespace {

// Mono1 is 0 because eight pixels share a byte; that mode is addressed by byte and bit mask
// instead.
constexpr int bytesPerPixel[7] = { 0, 1, 3, 3, 4, 4, 8 };

// Logical colour components that a result carries (XBGR8's X is written 255).
constexpr int resultComps[7] = { 1, 1, 3, 3, 3, 4, 8 };

// One pixel of the anti-aliasing runner in the modes of one or three 8-bit
// components: source colour cs at alpha aSrc over the pixel at p and its
// alpha byte.
template<SplashColorMode M>
inline void blendShaped(unsigned char *p, unsigned char *alpha, int aSrc, const unsigned char *cs, const SplashTransferTables &t)
{
    const int aDest = *alpha;
    constexpr int n = M == splashModeMono8 ? 1 : 3;
    // Source colours and transfer tables run red first, while these two modes store blue first.
    // Index 2 - i therefore sends red, i = 0, to byte 2.
    constexpr bool reversed = M == splashModeBGR8 || M == splashModeXBGR8;
    int aResult;
    // Mono8 skips this shortcut and the next one but gets the same values further down: at aSrc
    // 255 the weighted mean reduces to the source colour, and with both alphas 0 the last branch
    // writes 0.
    if (aSrc == 255 && M != splashModeMono8) {
        for (int i = 0; i < n; ++i) {
            p[reversed ? 2 - i : i] = t.rgb[i][cs[i]];
        }
        aResult = 255;
    } else if (aSrc == 0 && aDest == 0 && M != splashModeMono8) {
        for (int i = 0; i < n; ++i) {
            p[i] = 0;
        }
        aResult = 0;
    } else if (aDest == 0 && aSrc != 0) {
        // Nothing below: the blend gives the source colour itself.
        for (int i = 0; i < n; ++i) {
            const unsigned char *table = M == splashModeMono8 ? t.gray : t.rgb[i];
            p[reversed ? 2 - i : i] = table[cs[i]];
        }
        aResult = aSrc;
    } else if (aDest == 255) {
        // An opaque backdrop divides by a constant, which compiles to a
        // multiplication; anti-aliased edges over paint mostly land here.
        aResult = 255;
        for (int i = 0; i < n; ++i) {
            const int k = reversed ? 2 - i : i;
            const unsigned char *table = M == splashModeMono8 ? t.gray : t.rgb[i];
            // With aSrc 128, source 200 and pixel 100 this is (128*200 + 127*100) / 255 = 150,
            // before the transfer table.
            p[k] = table[clip255((aSrc * cs[i] + (255 - aSrc) * p[k]) / 255)];
        }
    } else {
        // The union of both alphas. With aSrc and aDest at 128 it is 192, and source 200 over
        // pixel 100 gives (128*200 + 64*100) / 192 = 166. The test for 0 in the loop keeps the
        // division valid when neither side has any alpha.
        aResult = aSrc + aDest - div255(aSrc * aDest);
        for (int i = 0; i < n; ++i) {
            const int k = reversed ? 2 - i : i;
            const unsigned char *table = M == splashModeMono8 ? t.gray : t.rgb[i];
            p[k] = aResult == 0 ? 0 : table[clip255((aSrc * cs[i] + (aResult - aSrc) * p[k]) / aResult)];
        }
    }
    if constexpr (M == splashModeXBGR8) {
        p[3] = 255;
    }
    *alpha = static_cast<unsigned char>(aResult);
}

// --- group: one pixel of the soft-masked runner
// Source colour cs at alpha aSrc over the pixel at p, its alpha byte and (in
// a non-isolated group) the backdrop's alpha byte; tables are the transfer
// tables of the components.
// With corrected, cs is first moved away from the pixel below as a
// non-isolated group's colour is for shape (1..255), knockout aside.
template<SplashColorMode M, bool inGroup, bool corrected = false>
[[gnu::always_inline]] inline void plainAlphaPixel(unsigned char *p, unsigned char *alpha, const unsigned char *backdropAlpha, int aSrc,
                                                   const unsigned char *cs, const unsigned char *const *tables, int shape = 255)
{
    const int aDest = *alpha;
    constexpr int n = M == splashModeMono8 ? 1 : 3;
    constexpr bool reversed = M == splashModeBGR8 || M == splashModeXBGR8;
    unsigned char csCorrected[3];
    if constexpr (corrected) {
        // Dividing by a shape of at most 255 cannot make the first term smaller than aDest, so the
        // unsigned difference does not wrap. Shape 255 gives 0 and leaves the colour alone. With
        // aDest and shape both 128, t is 127, and source 200 over pixel 100 becomes 200 +
        // 100*127/255 = 249. The shape must not be 0.
        const unsigned int t = static_cast<unsigned int>(aDest * 255) / static_cast<unsigned int>(shape) - static_cast<unsigned int>(aDest);
        const int ti = static_cast<int>(std::min<unsigned int>(t, 1u << 20));
        for (int i = 0; i < n; ++i) {
            const int cDest = p[reversed ? 2 - i : i];
            // The extrapolated colour can leave 0..255 on either side, so it is clamped before it
            // is narrowed to a byte.
            csCorrected[i] = static_cast<unsigned char>(clip255(cs[i] + ((cs[i] - cDest) * ti) / 255));
        }
        cs = csCorrected;
    }
    int aResult;
    // Tested before the group branch because a full source alpha makes the group alpha 255 as
    // well, and the weighted mean is then the source colour itself.
    if (aSrc == 255) {
        for (int i = 0; i < n; ++i) {
            p[reversed ? 2 - i : i] = tables[i][cs[i]];
        }
        aResult = 255;
    } else if constexpr (inGroup) {
        // The colour is weighed by the group alpha, the backdrop's included.
        aResult = aSrc + aDest - div255(aSrc * aDest);
        // The backdrop affects the colour but not the stored alpha. With aSrc 128, aDest 0 and a0
        // 255, the group alpha is 255, so the colour is (127*p + 128*cs) / 255, while 128 goes
        // into the alpha plane.
        const int a0 = *backdropAlpha;
        const int aGroup = aResult + a0 - div255(aResult * a0);
        for (int i = 0; i < n; ++i) {
            const int k = reversed ? 2 - i : i;
            p[k] = aGroup == 0 ? 0 : tables[i][clip255(((aGroup - aSrc) * p[k] + aSrc * cs[i]) / aGroup)];
        }
    } else if (aDest == 255) {
        // Over an opaque pixel the result stays opaque (a constant divisor).
        for (int i = 0; i < n; ++i) {
            const int k = reversed ? 2 - i : i;
            p[k] = tables[i][clip255((aSrc * cs[i] + (255 - aSrc) * p[k]) / 255)];
        }
        aResult = 255;
    } else if (aSrc == 0 && aDest == 0) {
        for (int i = 0; i < n; ++i) {
            p[i] = 0;
        }
        aResult = 0;
    } else {
        aResult = aSrc + aDest - div255(aSrc * aDest);
        for (int i = 0; i < n; ++i) {
            const int k = reversed ? 2 - i : i;
            // Both alphas being 0 was handled above, so aResult is at least 1 here and can divide
            // without a test.
            p[k] = tables[i][clip255((aSrc * cs[i] + (aResult - aSrc) * p[k]) / aResult)];
        }
    }
    if constexpr (M == splashModeXBGR8) {
        p[3] = 255;
    }
    *alpha = static_cast<unsigned char>(aResult);
}
// --- end group

} // namespace

// The bitmap is borrowed: the destructor frees the states but not the bitmap, which must outlive
// this object.
Splash::Splash(SplashBitmap *bitmapA, bool vectorAntialiasA, const SplashScreenParams *screenParams) : bitmap(bitmapA)
{
    state = new SplashGraphicsState(bitmap->getWidth(), bitmap->getHeight(), vectorAntialiasA, screenParams);
    init(vectorAntialiasA);
}

Splash::Splash(SplashBitmap *bitmapA, bool vectorAntialiasA, const SplashScreen *screen) : bitmap(bitmapA)
{
    state = new SplashGraphicsState(bitmap->getWidth(), bitmap->getHeight(), vectorAntialiasA, screen);
    init(vectorAntialiasA);
}

// Shared by both constructors and run after the first state is made. It depends on the bitmap for
// its mode and width.
void Splash::init(bool vectorAntialiasA)
{
    pipeBytesPerPixel = bytesPerPixel[bitmap->getMode()];
    vectorAntialias = vectorAntialiasA;
    if (vectorAntialias) {
        // A buffer of one-bit samples, four across and four down for each pixel of one bitmap row:
        // a width of 100 needs 400 by 4. A zero width is treated as 1 so that the buffer is not
        // empty.
        aaBuf = std::make_unique<SplashBitmap>(std::max(bitmap->getWidth(), 1) * 4 > 0 ? std::max(bitmap->getWidth(), 1) * 4 : 4, 4, 1,
                                               splashModeMono1, false);
        if (!aaBuf->getDataPtr()) {
            // Without memory for the samples, anti-aliasing is switched off. Since aaBuf stays
            // null, setVectorAntialias cannot switch it on again.
            aaBuf.reset();
            vectorAntialias = false;
        } else {
            std::memset(aaBuf->getDataPtr(), 0, static_cast<size_t>(aaBuf->getRowStride()) * 4);
            aaExtent = { 0, 0 };
        }
        for (int i = 0; i <= 16; ++i) {
            // Indexed by the number of samples covered out of 16. The exponent 1.5 lowers the
            // middle values: 4 gives 32, 8 gives 90 and 16 gives 255.
            aaGamma[i] = std::floor(255.0 * std::pow(i / 16.0, 1.5) + 0.5);
        }
    }
}

// Walks the whole chain, so states saved without a matching restore are freed too. The next
// pointer is read before its holder is deleted.
Splash::~Splash()
{
    while (state) {
        SplashGraphicsState *next = state->next;
        delete state;
        state = next;
    }
}

void Splash::setVectorAntialias(bool vaa)
{
    // A request to turn it on is ignored when there is no sample buffer, which is also the case if
    // the object was built without anti-aliasing.
    vectorAntialias = vaa && aaBuf != nullptr;
}

// ---- state ----

const double *Splash::getMatrix() const { return state->matrix; }
SplashPattern *Splash::getStrokePattern() const { return state->strokePattern; }
SplashPattern *Splash::getFillPattern() const { return state->fillPattern; }
SplashScreen *Splash::getScreen() const { return state->screen.get(); }
SplashBlendRoutine Splash::getBlendFunc() const { return state->blendFunc; }
double Splash::getStrokeAlpha() const { return state->strokeAlpha; }
double Splash::getFillAlpha() const { return state->fillAlpha; }
double Splash::getLineWidth() const { return state->lineWidth; }
int Splash::getLineCap() const { return state->lineCap; }
int Splash::getLineJoin() const { return state->lineJoin; }
double Splash::getMiterLimit() const { return state->miterLimit; }
double Splash::getFlatness() const { return state->flatness; }
const std::vector<double> &Splash::getLineDash() const { return state->lineDash; }
double Splash::getLineDashPhase() const { return state->lineDashPhase; }
bool Splash::getStrokeAdjust() const { return state->strokeAdjust; }
SplashClip *Splash::getClip() const { return state->clip.get(); }
SplashBitmap *Splash::getSoftMask() const { return state->softMask; }
bool Splash::getInNonIsolatedGroup() const { return state->inNonIsolatedGroup; }
const SplashTransferTables &Splash::getTransfer() const { return *state->transfer; }
unsigned int Splash::getOverprintMask() const { return state->overprintMask; }

void Splash::setMatrix(const double *matrix) { std::memcpy(state->matrix, matrix, sizeof(state->matrix)); }
void Splash::setStrokePattern(SplashPattern *pattern) { state->setStrokePattern(pattern); }
void Splash::setFillPattern(SplashPattern *pattern) { state->setFillPattern(pattern); }
void Splash::setScreen(SplashScreen *screen) { state->setScreen(screen); }
void Splash::setBlendFunc(SplashBlendRoutine func) { state->blendFunc = func; }

void Splash::setStrokeAlpha(double alpha)
{
    state->strokeAlpha = state->multiplyPatternAlpha ? alpha * state->patternStrokeAlpha : alpha;
}

void Splash::setFillAlpha(double alpha)
{
    state->fillAlpha = state->multiplyPatternAlpha ? alpha * state->patternFillAlpha : alpha;
}

// Does not rescale the alphas already stored, so it must be called before setStrokeAlpha and
// setFillAlpha for the factors to count. Likewise, clearPatternAlpha affects later settings and
// not the current values.
void Splash::setPatternAlpha(double strokeAlpha, double fillAlpha)
{
    state->patternStrokeAlpha = strokeAlpha;
    state->patternFillAlpha = fillAlpha;
    state->multiplyPatternAlpha = true;
}

void Splash::clearPatternAlpha()
{
    state->patternStrokeAlpha = 1;
    state->patternFillAlpha = 1;
    state->multiplyPatternAlpha = false;
}

void Splash::setFillOverprint(bool fop) { state->fillOverprint = fop; }
void Splash::setStrokeOverprint(bool sop) { state->strokeOverprint = sop; }
void Splash::setOverprintMode(int opm) { state->overprintMode = opm; }

// Bit i of the mask lets component i be written in CMYK8 and DeviceN8; writeResult leaves the
// other components as they are. The additive flag makes CMYK8 writes add to the value below,
// limited to 255.
void Splash::setOverprintMask(unsigned int overprintMask, bool additive)
{
    state->overprintMask = overprintMask;
    state->overprintAdditive = additive;
}

void Splash::setLineWidth(double lineWidth) { state->lineWidth = lineWidth; }
void Splash::setLineCap(int lineCap) { state->lineCap = lineCap; }
void Splash::setLineJoin(int lineJoin) { state->lineJoin = lineJoin; }
void Splash::setMiterLimit(double miterLimit) { state->miterLimit = miterLimit; }
// Flatness is kept at 1 or more. NaN needs its own test, because comparing it with 1 is false.
void Splash::setFlatness(double flatness) { state->flatness = flatness < 1 || std::isnan(flatness) ? 1 : flatness; }

void Splash::setLineDash(std::vector<double> &&lineDash, double lineDashPhase)
{
    state->lineDash = std::move(lineDash);
    state->lineDashPhase = lineDashPhase;
}

void Splash::setStrokeAdjust(bool strokeAdjust) { state->strokeAdjust = strokeAdjust; }

void Splash::clipResetToRect(double x0, double y0, double x1, double y1)
{
    // Nothing outside the bitmap can be painted; keeping the rectangle near
    // it bounds the rows of every scanner made for later clip paths.
    const double w = bitmap->getWidth(), h = bitmap->getHeight();
    // std::clamp would pass NaN through, so it becomes 0 first. For a width of 100, the value 1e9
    // becomes 101 and -50 becomes -1, each one pixel outside the bitmap.
    const auto clampX = [w](double v) { return std::isnan(v) ? 0 : std::clamp(v, -1.0, w + 1); };
    const auto clampY = [h](double v) { return std::isnan(v) ? 0 : std::clamp(v, -1.0, h + 1); };
    state->clip->resetToRectangle(clampX(x0), clampY(y0), clampX(x1), clampY(y1));
}

SplashStatus Splash::clipToRect(double x0, double y0, double x1, double y1)
{
    return state->clip->intersectRect(x0, y0, x1, y1);
}

SplashStatus Splash::clipToPath(const SplashPath &path, bool eo)
{
    return state->clip->intersectPath(path, state->matrix, state->flatness, eo);
}

void Splash::setSoftMask(SplashBitmap *softMask) { state->setSoftMask(softMask); }
void Splash::setSoftMask(SplashBitmap *softMask, int x, int y, unsigned char outside) { state->setSoftMask(softMask, x, y, outside); }

// Pixel (x, y) of this bitmap corresponds to (alpha0X + x, alpha0Y + y) of the backdrop. The flag
// belongs to the current state, while the bitmap pointer and offsets belong to the object, so
// restoreState can bring back an earlier flag without touching them.
void Splash::setInNonIsolatedGroup(SplashBitmap *alpha0Bitmap, int alpha0X, int alpha0Y)
{
    groupBackBitmap = alpha0Bitmap;
    groupBackX = alpha0X;
    groupBackY = alpha0Y;
    state->inNonIsolatedGroup = true;
}

void Splash::setTransfer(const unsigned char *red, const unsigned char *green, const unsigned char *blue, const unsigned char *gray)
{
    state->setTransfer(red, green, blue, gray);
}

// Painting continues on a copy, and the previous state waits behind it in next. The link must be
// set before state is replaced, or the older states would be lost.
void Splash::saveState()
{
    auto *newState = new SplashGraphicsState(state);
    newState->next = state;
    state = newState;
}

SplashStatus Splash::restoreState()
{
    // The bottom state cannot be popped, so the state pointer is never null between construction
    // and destruction. The failed call changes nothing.
    if (!state->next) {
        return splashErrNoSave;
    }
    SplashGraphicsState *old = state;
    state = state->next;
    delete old;
    return splashOk;
}

namespace {

// The memory bytes of one pixel cleared to color (blue first for the RGB
// modes); uniform when every byte of the rows may be set to pixel[0] instead.
void clearPixelBytes(SplashColorMode mode, SplashColorConstPtr color, unsigned char pixel[8], bool *uniform)
{
    std::memset(pixel, 0, 8);
    *uniform = false;
    switch (mode) {
    case splashModeMono1:
        // One byte holds eight pixels, so a component of 128 or more sets all the bits and
        // anything lower clears them.
        pixel[0] = color[0] >= 128 ? 0xff : 0x00;
        *uniform = true;
        break;
    case splashModeMono8:
        pixel[0] = color[0];
        *uniform = true;
        break;
    case splashModeRGB8:
        // The colour comes blue first; memory is R, G, B.
        pixel[0] = color[2];
        pixel[1] = color[1];
        pixel[2] = color[0];
        *uniform = color[0] == color[1] && color[1] == color[2];
        break;
    case splashModeBGR8:
        std::memcpy(pixel, color, 3);
        *uniform = color[0] == color[1] && color[1] == color[2];
        break;
    case splashModeXBGR8:
        std::memcpy(pixel, color, 3);
        pixel[3] = 255;
        // X is always 255, even for an equal-component colour.
        *uniform = color[0] == color[1] && color[1] == color[2] && color[0] == 255;
        break;
    case splashModeCMYK8:
        std::memcpy(pixel, color, 4);
        *uniform = color[0] == color[1] && color[1] == color[2] && color[2] == color[3];
        break;
    case splashModeDeviceN8:
        // Leaves uniform false even when all eight bytes are equal; the copying loop in clear
        // gives the same bytes.
        std::memcpy(pixel, color, 8);
        break;
    }
}

} // namespace

void Splash::clear(SplashColorConstPtr color, unsigned char alpha)
{
    unsigned char *data = bitmap->getDataPtr();
    const int width = bitmap->getWidth(), height = bitmap->getHeight();
    if (data) {
        const int stride = bitmap->getRowStride();
        const long long rowBytes = std::abs(static_cast<long long>(stride));
        // The block's lowest address, whatever the orientation.
        unsigned char *block = stride < 0 ? data + static_cast<long long>(height - 1) * stride : data;
        // Covers whole rows, including any padding after the last pixel. With a negative stride
        // the data pointer names the highest row in memory, so filling starts at the block
        // computed above.
        const size_t total = static_cast<size_t>(rowBytes * height);
        const SplashColorMode mode = bitmap->getMode();
        unsigned char pixel[8];
        bool uniform;
        clearPixelBytes(mode, color, pixel, &uniform);
        const int bpp = bytesPerPixel[mode];
        if (uniform) {
            std::memset(block, pixel[0], total);
        } else {
            // Mono1, whose pixel size is 0 here, does not reach this loop because it is reported
            // as uniform. Row padding is left as it was.
            for (int y = 0; y < height; ++y) {
                unsigned char *p = block + y * rowBytes;
                for (int x = 0; x < width; ++x, p += bpp) {
                    std::memcpy(p, pixel, bpp);
                }
            }
        }
    }
    // Done even when the bitmap has no colour data, since the alpha plane is handled on its own.
    bitmap->clearAlpha(alpha);
}

// Clears to transparent. Where the mode and planes allow it, the colour is handed to the bitmap to
// be filled in later instead of being written everywhere now; Mono1, CMYK8, DeviceN8 and bitmaps
// without data or alpha are cleared at once.
void Splash::clearUnpainted(SplashColorConstPtr color)
{
    const SplashColorMode mode = bitmap->getMode();
    if (mode == splashModeMono1 || mode == splashModeCMYK8 || mode == splashModeDeviceN8 || !bitmap->getDataPtr() || !bitmap->hasAlphaPlane()) {
        clear(color, 0);
        return;
    }
    unsigned char pixel[8];
    bool uniform;
    clearPixelBytes(mode, color, pixel, &uniform);
    bitmap->clearAlphaDeferColor(pixel);
}

// ---- pipes ----

const unsigned char *Splash::transferTable(int component) const
{
    const SplashTransferTables &t = *state->transfer;
    switch (bitmap->getMode()) {
    case splashModeMono1:
    case splashModeMono8:
        return t.gray;
    case splashModeRGB8:
    case splashModeBGR8:
    case splashModeXBGR8:
        // An index of 3, as for the X byte, falls back to the third table rather than reading past
        // the array.
        return t.rgb[component < 3 ? component : 2];
    case splashModeCMYK8:
        return t.cmyk[component & 3];
    case splashModeDeviceN8:
        return t.deviceN[component & 7];
    }
    return t.gray;
}

// Picks the quickest routine that fits, starting from pipeRun and replacing it where the
// conditions below hold. Either a pattern or cSrc must be given. cSrc is kept as a pointer, so it
// has to stay valid while the pipe is in use. With usesShape the caller must set the pipe's shape
// before painting, as it starts at 0.
void Splash::setupPipe(SplashPipe *pipe, int x, int y, SplashPattern *pattern, SplashColorConstPtr cSrc, unsigned char aInput, bool usesShape,
                       bool nonIsolatedGroup, bool knockout, unsigned char knockoutOpacity)
{
    const SplashColorMode mode = bitmap->getMode();
    movePipeTo(pipe, x, y);
    pipe->pattern = nullptr;
    pipe->axialPattern = nullptr;
    if (pattern) {
        pipe->sourceColor = pipe->fetchedColor;
        std::memset(pipe->fetchedColor, 0, sizeof(pipe->fetchedColor));
        // A constant colour is fetched once and the pattern is then forgotten, so the pipe
        // qualifies for the solid-colour routines.
        if (pattern->hasConstantColor()) {
            pattern->getColor(x, y, pipe->fetchedColor);
        } else {
            pipe->pattern = pattern;
            // Null for other kinds of pattern. An axial one can hand out a whole run of colours in
            // a single call, which alphaSpan uses.
            pipe->axialPattern = dynamic_cast<SplashAxialPattern *>(pattern);
        }
    } else {
        // The cast just fits the field's type. Fetched colours go into fetchedColor, so the
        // caller's bytes are read and not written.
        pipe->sourceColor = const_cast<SplashColorPtr>(cSrc);
    }
    pipe->shape = 0;
    pipe->opacity = aInput;
    pipe->shapeScalesAlpha = usesShape;
    pipe->knockout = knockout;
    pipe->knockoutThreshold = knockoutOpacity;
    pipe->groupCorrection = nonIsolatedGroup;
    pipe->runner = &Splash::pipeRun;
    pipe->spanRunner = nullptr;
    pipe->solidRun = false;
    const bool hasAlpha = bitmap->getAlphaPtr() != nullptr;
    // The anti-aliasing runner for Mono1 ignores the alpha plane, so it requires that there is
    // none. The runners for the other modes write through the alpha cursor without testing it and
    // require that there is one.
    const bool alphaRule = mode == splashModeMono1 ? !hasAlpha : hasAlpha;

    // Opaque means that no alpha needs weighing: full opacity, no mask, no shape and no group. A
    // blend function may still be set, in which case the blend block further down can choose
    // another runner.
    if (aInput == 255 && !state->softMask && !usesShape && !state->inNonIsolatedGroup && !nonIsolatedGroup) {
        pipe->opaque = true;
        pipe->resultMode = pipeResultColorNoAlphaBlend[mode];
        if (!pipe->pattern && !state->blendFunc && alphaRule) {
            static void (Splash::*const simple[7])(SplashPipe *) = {
                &Splash::pipeRunSimpleMono1, &Splash::pipeRunSimpleMono8, &Splash::pipeRunSimpleRGB8,    &Splash::pipeRunSimpleBGR8,
                &Splash::pipeRunSimpleXBGR8, &Splash::pipeRunSimpleCMYK8, &Splash::pipeRunSimpleDeviceN8,
            };
            pipe->runner = simple[mode];
        }
        // --- group: a shading's colour per pixel without the general routine
        if (pipe->pattern && !state->blendFunc && alphaRule && mode >= splashModeMono8 && mode <= splashModeXBGR8) {
            using Runner = void (Splash::*)(SplashPipe *);
            using SpanRunner = void (Splash::*)(SplashPipe *, int);
            static const Runner runners[4] = { &Splash::patternSimpleRun<splashModeMono8>, &Splash::patternSimpleRun<splashModeRGB8>,
                                               &Splash::patternSimpleRun<splashModeBGR8>, &Splash::patternSimpleRun<splashModeXBGR8> };
            static const SpanRunner spans[4] = { &Splash::patternSimpleSpan<splashModeMono8>, &Splash::patternSimpleSpan<splashModeRGB8>,
                                                 &Splash::patternSimpleSpan<splashModeBGR8>, &Splash::patternSimpleSpan<splashModeXBGR8> };
            // Modes Mono8 to XBGR8 are consecutive, so subtracting the first one gives an index
            // from 0 to 3.
            pipe->runner = runners[mode - splashModeMono8];
            pipe->spanRunner = spans[mode - splashModeMono8];
        }
        // --- end group
    } else {
        pipe->opaque = false;
        pipe->resultMode = (state->blendFunc ? pipeResultColorAlphaBlend : pipeResultColorAlphaNoBlend)[mode];
        // All three parts are needed: the flag in the state, a backdrop bitmap and its alpha
        // plane. movePipeTo repeats the same test, so the chosen template and the cursor agree.
        const bool backdropAlpha = state->inNonIsolatedGroup && groupBackBitmap && groupBackBitmap->getAlphaPtr();
        if (!pipe->pattern && !state->softMask && usesShape && !backdropAlpha && !nonIsolatedGroup && !state->blendFunc && alphaRule) {
            static void (Splash::*const aa[7])(SplashPipe *) = {
                &Splash::pipeRunAAMono1, &Splash::pipeRunAAMono8, &Splash::pipeRunAARGB8,    &Splash::pipeRunAABGR8,
                &Splash::pipeRunAAXBGR8, &Splash::pipeRunAACMYK8, &Splash::pipeRunAADeviceN8,
            };
            pipe->runner = aa[mode];
        }
        // --- group: soft-masked painting without the general routine
        const bool softMasked = softMaskFits();
        // At least one of mask and backdrop is present here, so the nullptr slots of the table
        // cannot be picked.
        if (!pipe->pattern && (softMasked || backdropAlpha) && !nonIsolatedGroup && !state->blendFunc && hasAlpha) {
            using Runner = void (Splash::*)(SplashPipe *);
            // By mode, then soft mask, then backdrop alpha.
            static const Runner runners[4][2][2] = {
                { { nullptr, &Splash::plainAlphaRun<splashModeMono8, false, true> },
                  { &Splash::plainAlphaRun<splashModeMono8, true, false>, &Splash::plainAlphaRun<splashModeMono8, true, true> } },
                { { nullptr, &Splash::plainAlphaRun<splashModeRGB8, false, true> },
                  { &Splash::plainAlphaRun<splashModeRGB8, true, false>, &Splash::plainAlphaRun<splashModeRGB8, true, true> } },
                { { nullptr, &Splash::plainAlphaRun<splashModeBGR8, false, true> },
                  { &Splash::plainAlphaRun<splashModeBGR8, true, false>, &Splash::plainAlphaRun<splashModeBGR8, true, true> } },
                { { nullptr, &Splash::plainAlphaRun<splashModeXBGR8, false, true> },
                  { &Splash::plainAlphaRun<splashModeXBGR8, true, false>, &Splash::plainAlphaRun<splashModeXBGR8, true, true> } },
            };
            // A mask that does not fit the bitmap leaves the general routine in place, which then
            // skips every pixel.
            if (mode >= splashModeMono8 && mode <= splashModeXBGR8 && (!state->softMask || softMasked)) {
                pipe->runner = runners[mode - splashModeMono8][softMasked][backdropAlpha];
            }
        }
        // The same results n pixels at a time, and with a pattern's colour
        // per pixel (the anti-aliasing runner is plainAlphaRun without soft
        // mask and backdrop alpha).
        if ((usesShape || softMasked || backdropAlpha) && !nonIsolatedGroup && !state->blendFunc && hasAlpha && mode >= splashModeMono8
            && mode <= splashModeXBGR8 && (!state->softMask || softMasked)) {
            using Runner = void (Splash::*)(SplashPipe *);
            using SpanRunner = void (Splash::*)(SplashPipe *, int);
#define VELDRIN_ALPHA_SPANS(M, P)                                                                                                                \
    { { &Splash::alphaSpan<M, false, false, P>, &Splash::alphaSpan<M, false, true, P> },                                                          \
      { &Splash::alphaSpan<M, true, false, P>, &Splash::alphaSpan<M, true, true, P> } }
#define VELDRIN_PATTERN_RUNS(M)                                                                                                                  \
    { { &Splash::patternAlphaRun<M, false, false>, &Splash::patternAlphaRun<M, false, true> },                                                   \
      { &Splash::patternAlphaRun<M, true, false>, &Splash::patternAlphaRun<M, true, true> } }
            // By pattern, mode, soft mask, backdrop alpha.
            static const SpanRunner spans[2][4][2][2] = {
                { VELDRIN_ALPHA_SPANS(splashModeMono8, false), VELDRIN_ALPHA_SPANS(splashModeRGB8, false), VELDRIN_ALPHA_SPANS(splashModeBGR8, false),
                  VELDRIN_ALPHA_SPANS(splashModeXBGR8, false) },
                { VELDRIN_ALPHA_SPANS(splashModeMono8, true), VELDRIN_ALPHA_SPANS(splashModeRGB8, true), VELDRIN_ALPHA_SPANS(splashModeBGR8, true),
                  VELDRIN_ALPHA_SPANS(splashModeXBGR8, true) },
            };
            static const Runner patternRuns[4][2][2] = { VELDRIN_PATTERN_RUNS(splashModeMono8), VELDRIN_PATTERN_RUNS(splashModeRGB8),
                                                         VELDRIN_PATTERN_RUNS(splashModeBGR8), VELDRIN_PATTERN_RUNS(splashModeXBGR8) };
#undef VELDRIN_ALPHA_SPANS
#undef VELDRIN_PATTERN_RUNS
            const bool patterned = pipe->pattern != nullptr;
            // A span runner reads the pipe's shape once, so the shape must be the same for all
            // pixels of the span. Without a pattern the single-pixel runner chosen above stays;
            // with one it is replaced too, so that each pixel fetches its colour.
            pipe->spanRunner = spans[patterned][mode - splashModeMono8][softMasked][backdropAlpha];
            if (patterned) {
                pipe->runner = patternRuns[mode - splashModeMono8][softMasked][backdropAlpha];
            }
        }
        // --- end group
    }

    // --- group: blend modes outside groups without the general routine
    if (!pipe->pattern && state->blendFunc && !nonIsolatedGroup && !knockout && !state->inNonIsolatedGroup && hasAlpha && mode >= splashModeMono8
        && mode <= splashModeXBGR8 && (!state->softMask || softMaskFits())) {
        using Runner = void (Splash::*)(SplashPipe *);
        // Placed after both branches because a blend can be opaque or not, and blendRun handles
        // either. No span runner is set when there is a blend function, so such spans are painted
        // pixel by pixel.
        static const Runner blends[4][2] = {
            { &Splash::blendRun<splashModeMono8, false>, &Splash::blendRun<splashModeMono8, true> },
            { &Splash::blendRun<splashModeRGB8, false>, &Splash::blendRun<splashModeRGB8, true> },
            { &Splash::blendRun<splashModeBGR8, false>, &Splash::blendRun<splashModeBGR8, true> },
            { &Splash::blendRun<splashModeXBGR8, false>, &Splash::blendRun<splashModeXBGR8, true> },
        };
        pipe->runner = blends[mode - splashModeMono8][state->softMask != nullptr];
    }
    // --- end group

    // Full-coverage runs through the simple routine, or the anti-aliasing
    // routine at full opacity, write the same bytes as a plain copy.
    // (Never under a soft mask, whose runner weighs every pixel by it.)
    const bool simpleRunner = pipe->runner != &Splash::pipeRun && !state->softMask && !pipe->pattern && !state->blendFunc;
    // A pipe that uses shape counts here too, although its bytes equal a plain copy just where the
    // shape is 255. That is why paintSpan also asks for opaque before it writes a solid run.
    const bool fullOpacity = pipe->opaque || (aInput == 255 && usesShape);
    const unsigned int allComps = (1u << splashColorModeNComps[mode]) - 1;
    // The modes with an overprint mask qualify only if every component is written and none is
    // added to what lies below. For CMYK8 that means the low four bits, 0x0f, are all set.
    const bool maskWhole = (mode != splashModeCMYK8 && mode != splashModeDeviceN8)
        || ((state->overprintMask & allComps) == allComps && !state->overprintAdditive);
    // Mono1 is left out because its bits depend on the halftone screen at each position, so no
    // single pixel value can be repeated.
    if (simpleRunner && fullOpacity && maskWhole && mode != splashModeMono1) {
        pipe->solidRun = true;
        const SplashColorConstPtr c = pipe->sourceColor;
        switch (mode) {
        case splashModeMono8:
            pipe->solidPixel[0] = transferTable(0)[c[0]];
            break;
        case splashModeRGB8:
            for (int i = 0; i < 3; ++i) {
                pipe->solidPixel[i] = transferTable(i)[c[i]];
            }
            break;
        case splashModeBGR8:
        case splashModeXBGR8:
            // solidPixel holds bytes in memory order, so red, component 0, goes last. The fourth
            // byte matters to XBGR8; a BGR8 copy stops after three.
            pipe->solidPixel[0] = transferTable(2)[c[2]];
            pipe->solidPixel[1] = transferTable(1)[c[1]];
            pipe->solidPixel[2] = transferTable(0)[c[0]];
            pipe->solidPixel[3] = 255;
            break;
        case splashModeCMYK8:
        case splashModeDeviceN8:
            for (int i = 0; i < (mode == splashModeCMYK8 ? 4 : 8); ++i) {
                pipe->solidPixel[i] = transferTable(i)[c[i]];
            }
            break;
        default:
            break;
        }
    }
}

// Computes each cursor afresh and checks no bounds for the bitmap, so x and y must already lie
// inside it. The choices made by setupPipe are left as they are, which allows one pipe to be moved
// from span to span.
void Splash::movePipeTo(SplashPipe *pipe, int x, int y)
{
    const SplashColorMode mode = bitmap->getMode();
    pipe->x = x;
    pipe->y = y;
    unsigned char *row = bitmap->getDataPtr() + static_cast<long long>(y) * bitmap->getRowStride();
    if (mode == splashModeMono1) {
        // Column 10 lies in byte 1 with mask 0x80 >> 2 = 0x20, the leftmost pixel being the
        // highest bit.
        pipe->colorCursor = row + (x >> 3);
        pipe->bitMask = 0x80 >> (x & 7);
    } else {
        pipe->colorCursor = row + static_cast<long long>(x) * bytesPerPixel[mode];
        pipe->bitMask = 0;
    }
    // The alpha plane has one byte per pixel and no row padding, so the offset uses the width and
    // not the stride. The product is formed in 64 bits to keep large bitmaps from overflowing int.
    const long long offset = static_cast<long long>(y) * bitmap->getWidth() + x;
    pipe->alphaCursor = bitmap->getAlphaPtr() ? bitmap->getAlphaPtr() + offset : nullptr;
    // A mask that does not lie on the bitmap has no pixel here: the pipe
    // then paints nothing (pipeRun), rather than reading past the mask.
    pipe->softMasked = softMaskFits();
    pipe->softMaskRow = nullptr;
    pipe->softMaskX0 = pipe->softMaskX1 = 0;
    pipe->softMaskOutside = state->softMaskOutside;
    if (pipe->softMasked) {
        const SplashBitmap *mask = state->softMask;
        // A boxed mask lies at its own offset on the bitmap; without a box it starts at the
        // origin.
        const int mx = state->softMaskBoxed ? state->softMaskX : 0, my = state->softMaskBoxed ? state->softMaskY : 0;
        pipe->softMaskX0 = mx;
        pipe->softMaskX1 = mx + mask->getWidth();
        // For a row above or below the mask softMaskRow stays null, and the pixels there take the
        // outside value set above.
        if (y >= my && y - my < mask->getHeight()) {
            pipe->softMaskRow = mask->getDataPtr() + static_cast<long long>(y - my) * mask->getRowStride();
        }
    }
    if (state->inNonIsolatedGroup && groupBackBitmap && groupBackBitmap->getAlphaPtr()) {
        // The offsets translate into the backdrop's coordinates: with groupBackX 5, column 3 here
        // reads column 8 there. Rows are as long as the backdrop is wide, not as this bitmap.
        pipe->groupBackdropAlpha = groupBackBitmap->getAlphaPtr()
            + (static_cast<long long>(groupBackY) + y) * groupBackBitmap->getWidth() + groupBackX + x;
    } else {
        pipe->groupBackdropAlpha = nullptr;
    }
}

void Splash::advanceMono1Pipe(SplashPipe *pipe, int n)
{
    // bitMask is 0x80 >> k for the pixel's bit k.
    const int k = 7 - (31 - __builtin_clz(static_cast<unsigned int>(pipe->bitMask)));
    // With mask 0x20 the bit index is 2. Moving 9 pixels gives 11, so the cursor advances one byte
    // and the mask becomes 0x80 >> 3 = 0x10. The mask must not be 0, for which counting leading
    // zeros is undefined.
    const int total = k + n;
    pipe->colorCursor += total >> 3;
    pipe->bitMask = 0x80 >> (total & 7);
}

// Leaves the pixel unpainted but keeps all cursors in step, so the next pixel of the row lands in
// the right column.
void Splash::skipPixel(SplashPipe *pipe)
{
    advancePipe(pipe, 1);
}

// Applies when solidRun is set and all n pixels are fully covered, unclipped and inside the row.
// Neither shape nor clip is looked at here.
void Splash::writeSolidRun(SplashPipe *pipe, int n)
{
    const SplashColorMode mode = bitmap->getMode();
    const int bpp = bytesPerPixel[mode];
    unsigned char *p = pipe->colorCursor;
    // A copy of a constant size compiles to a store, not a library call.
    const auto fill = [n, &p](const unsigned char *pixel, auto size) {
        for (int i = 0; i < n; ++i, p += size()) {
            std::memcpy(p, pixel, size());
        }
    };
    if (mode == splashModeMono8) {
        std::memset(p, pipe->solidPixel[0], n);
    } else if (bpp == 3) {
        fill(pipe->solidPixel, std::integral_constant<int, 3>());
    } else if (bpp == 4) {
        fill(pipe->solidPixel, std::integral_constant<int, 4>());
    } else {
        for (int i = 0; i < n; ++i, p += bpp) {
            std::memcpy(p, pipe->solidPixel, bpp);
        }
    }
    // Full coverage at full opacity makes each pixel opaque, whatever its alpha was before.
    if (pipe->alphaCursor) {
        std::memset(pipe->alphaCursor, 255, n);
    }
    advancePipe(pipe, n);
}

// Both ends are inclusive. With noClip the caller states that the whole span lies inside the clip,
// so just the bitmap's edges are applied: columns -3 to 4 become 0 to 4, five pixels.
void Splash::paintSpan(SplashPipe *pipe, int x0, int x1, int y, bool noClip)
{
    if (y < 0 || y >= bitmap->getHeight()) {
        return;
    }
    const SplashClip *clip = state->clip.get();
    if (!noClip) {
        // Narrowing to the clip's bounding columns saves pixel tests but does not replace them,
        // since the clip may have any outline within its bounds.
        x0 = std::max(x0, clip->getXMinI());
        x1 = std::min(x1, clip->getXMaxI());
    }
    x0 = std::max(x0, 0);
    x1 = std::min(x1, bitmap->getWidth() - 1);
    if (x0 > x1) {
        return;
    }
    // Must come after the limits are applied, because it forms addresses from x0 and y without
    // checking them.
    movePipeTo(pipe, x0, y);
    if (noClip) {
        // solidRun alone is not enough: it is also set for pipes whose shape may be below 255, and
        // those must go through a runner.
        if (pipe->solidRun && pipe->opaque) {
            writeSolidRun(pipe, x1 - x0 + 1);
            return;
        }
        if (pipe->spanRunner) {
            (this->*pipe->spanRunner)(pipe, x1 - x0 + 1);
            return;
        }
        for (int x = x0; x <= x1; ++x) {
            (this->*pipe->runner)(pipe);
        }
        return;
    }
    for (int x = x0; x <= x1; ++x) {
        if (clip->testPixel(x, y)) {
            (this->*pipe->runner)(pipe);
        } else {
            // Without this step the cursors would fall behind x and later pixels would be painted
            // too far to the left.
            skipPixel(pipe);
        }
    }
}

// Takes components red first, with the transfer tables already applied, and stores them in the
// mode's byte order. It moves no cursor, so each runner has to advance the pipe itself.
void Splash::writeResult(SplashPipe *pipe, const unsigned char *c, bool additive)
{
    unsigned char *p = pipe->colorCursor;
    switch (bitmap->getMode()) {
    case splashModeMono1:
        // The screen decides from the position and the grey value whether the bit is set, so the
        // pipe's x and y must be kept current.
        if (state->screen->testPixel(pipe->x, pipe->y, c[0])) {
            *p |= pipe->bitMask;
        } else {
            *p &= ~pipe->bitMask;
        }
        break;
    case splashModeMono8:
        p[0] = c[0];
        break;
    case splashModeRGB8:
        p[0] = c[0];
        p[1] = c[1];
        p[2] = c[2];
        break;
    case splashModeXBGR8:
        p[3] = 255;
        [[fallthrough]];
    case splashModeBGR8:
        p[0] = c[2];
        p[1] = c[1];
        p[2] = c[0];
        break;
    case splashModeCMYK8:
        for (int i = 0; i < 4; ++i) {
            if (state->overprintMask & (1u << i)) {
                // An added value is limited to 255: 200 below and 100 on top give 255 rather than
                // wrapping to 44.
                p[i] = additive ? static_cast<unsigned char>(std::min(255, p[i] + c[i])) : c[i];
            }
        }
        break;
    case splashModeDeviceN8:
        for (int i = 0; i < 8; ++i) {
            if (state->overprintMask & (1u << i)) {
                p[i] = c[i];
            }
        }
        break;
    }
}

// Handles any mix of pattern, mask, shape, group, knockout and blend for one pixel. The order
// matters: the source colour comes first, then the pixel below, the source alpha, the group
// correction, the blend and finally the weighted result.
void Splash::pipeRun(SplashPipe *pipe)
{
    const SplashColorMode mode = bitmap->getMode();
    const int nComps = resultComps[mode];

    if (pipe->pattern) {
        // False means the pattern does not cover this pixel, so it stays unpainted while the
        // cursors still move.
        if (!pipe->pattern->getColor(pipe->x, pipe->y, pipe->fetchedColor)) {
            skipPixel(pipe);
            return;
        }
        // A component of 0 is dropped from the mask so that what lies below it survives. The
        // colour { 0, 50, 0, 100 } gives mask 0x0a, components 1 and 3. The mask is stored in the
        // state, so it stays in force after this pixel.
        if ((mode == splashModeCMYK8 || mode == splashModeDeviceN8) && state->fillOverprint && state->overprintMode
            && pipe->pattern->usesCMYKSpace()) {
            unsigned int mask = 0x0f;
            for (int i = 0; i < 4; ++i) {
                if (pipe->fetchedColor[i] == 0) {
                    mask &= ~(1u << i);
                }
            }
            state->overprintMask = mask;
        }
    }
    // A mask that does not lie on the bitmap has no value for this pixel, so nothing is painted.
    if (state->softMask && !pipe->softMasked) {
        skipPixel(pipe);
        return;
    }
    const unsigned char *cs = pipe->sourceColor;

    // The pixel below cannot influence an opaque result without a blend, so it is not read at all.
    if (pipe->opaque && !state->blendFunc) {
        unsigned char result[8];
        for (int i = 0; i < nComps; ++i) {
            result[i] = transferTable(i)[cs[i]];
        }
        writeResult(pipe, result, state->overprintAdditive);
        if (pipe->alphaCursor) {
            *pipe->alphaCursor = 255;
        }
        advancePipe(pipe, 1);
        return;
    }

    // Destination.
    SplashColor cDest = {};
    const unsigned char *dp = pipe->colorCursor;
    int destBitMask = pipe->bitMask;
    // A knockout blend takes its backdrop colour from the group's backdrop and not from what the
    // group has painted so far. If the position is outside that bitmap or the modes differ, dp
    // keeps pointing at the pixel itself.
    if (pipe->shape && state->blendFunc && pipe->knockout && groupBackBitmap && groupBackBitmap->getDataPtr()) {
        const long long bx = static_cast<long long>(groupBackX) + pipe->x, by = static_cast<long long>(groupBackY) + pipe->y;
        if (bx >= 0 && by >= 0 && bx < groupBackBitmap->getWidth() && by < groupBackBitmap->getHeight()
            && groupBackBitmap->getMode() == mode) {
            const unsigned char *row = groupBackBitmap->getDataPtr() + by * groupBackBitmap->getRowStride();
            // Mono1 uses the bit of the backdrop column itself.
            dp = mode == splashModeMono1 ? row + bx / 8 : row + bx * bytesPerPixel[mode];
            if (mode == splashModeMono1) {
                // The backdrop column can have another position within its byte than the bitmap
                // column, so the bit is worked out anew: column 13 uses 0x80 >> 5.
                destBitMask = 0x80 >> (bx & 7);
            }
        }
    }
    switch (mode) {
    case splashModeMono1:
        cDest[0] = (*dp & destBitMask) ? 255 : 0;
        break;
    case splashModeMono8:
        cDest[0] = dp[0];
        break;
    case splashModeRGB8:
        std::memcpy(cDest, dp, 3);
        break;
    case splashModeXBGR8:
        cDest[3] = 255;
        [[fallthrough]];
    case splashModeBGR8:
        cDest[0] = dp[2];
        cDest[1] = dp[1];
        cDest[2] = dp[0];
        break;
    case splashModeCMYK8:
        std::memcpy(cDest, dp, 4);
        break;
    case splashModeDeviceN8:
        std::memcpy(cDest, dp, 8);
        break;
    }
    // A bitmap without an alpha plane counts as opaque.
    int aDest = pipe->alphaCursor ? *pipe->alphaCursor : 255;

    // Source alpha.
    int aSrc = pipe->opacity;
    if (pipe->softMasked) {
        aSrc = div255(aSrc * softMaskValue(pipe));
    }
    if (pipe->shapeScalesAlpha) {
        // The factors multiply up: opacity 128 under a mask of 128 gives 64, and a shape of 128
        // lowers that to 32.
        aSrc = div255(aSrc * pipe->shape);
    }

    SplashColor cSrcCorrected;
    if (pipe->groupCorrection && pipe->shape) {
        // The same correction as in plainAlphaPixel. The test for a nonzero shape above keeps the
        // division valid.
        const unsigned int t = static_cast<unsigned int>(aDest * 255) / pipe->shape - static_cast<unsigned int>(aDest);
        const int ti = static_cast<int>(std::min<unsigned int>(t, 1u << 20));
        for (int i = 0; i < splashColorModeNComps[mode]; ++i) {
            cSrcCorrected[i] = static_cast<unsigned char>(clip255(cs[i] + ((cs[i] - cDest[i]) * ti) / 255));
        }
        if (mode == splashModeXBGR8) {
            cSrcCorrected[3] = 255;
        }
        cs = cSrcCorrected;
        if (pipe->knockout && pipe->shape >= pipe->knockoutThreshold) {
            // Treats the pixel as empty, so earlier painting in the group has no weight in the
            // result. This must follow the correction, which still needs the real alpha.
            aDest = 0;
        }
    }

    SplashColor cBlend = {};
    if (state->blendFunc) {
        // The source may be a pixel of a narrower bitmap's row (a group
        // being composited): only the mode's components are there.
        SplashColor srcCopy = {};
        std::memcpy(srcCopy, cs, static_cast<size_t>(splashColorModeNComps[mode]));
        if (mode == splashModeDeviceN8) {
            for (int i = 4; i < 8; ++i) {
                cBlend[i] = 0;
            }
        }
        // Gets the copied source and the pixel below, both red first. The blended colour is not
        // final; the formulas below weigh it by the alphas.
        state->blendFunc(srcCopy, cDest, cBlend, mode);
    }

    int aResult, alphaI, alphaIm1;
    if (pipe->opaque) {
        aResult = alphaI = alphaIm1 = 255;
    } else {
        aResult = aSrc + aDest - div255(aSrc * aDest);
        if (pipe->groupBackdropAlpha) {
            const int a0 = *pipe->groupBackdropAlpha;
            // alphaI is the alpha after this paint and alphaIm1 the one before it, both with the
            // backdrop included. With aSrc 128, aDest 0 and a0 128 they are 192 and 128, while the
            // stored aResult is 128.
            alphaI = aResult + a0 - div255(aResult * a0);
            alphaIm1 = a0 + aDest - div255(a0 * aDest);
        } else {
            alphaI = aResult;
            alphaIm1 = aDest;
        }
    }

    unsigned char result[8] = {};
    for (int i = 0; i < nComps; ++i) {
        const unsigned char *t = transferTable(i);
        int v;
        switch (pipe->resultMode) {
        case splashPipeResultColorNoAlphaBlendCMYK:
        case splashPipeResultColorNoAlphaBlendDeviceN:
        case splashPipeResultColorNoAlphaBlendRGB:
        case splashPipeResultColorNoAlphaBlendMono:
            // Reached with an opaque source and a blend function. The alpha below chooses between
            // the colours: at 0 the plain source remains, at 255 the blended colour replaces it.
            v = t[clip255(div255((255 - aDest) * cs[i] + aDest * cBlend[i]))];
            break;
        case splashPipeResultColorAlphaNoBlendMono:
        case splashPipeResultColorAlphaNoBlendRGB:
        case splashPipeResultColorAlphaNoBlendCMYK:
        case splashPipeResultColorAlphaNoBlendDeviceN:
            // The share of aSrc in the total alpha goes to the source and the rest to the pixel
            // below. A total of 0 has no colour and is written as 0, skipping the transfer table.
            v = alphaI == 0 ? 0 : t[clip255(((alphaI - aSrc) * cDest[i] + aSrc * cs[i]) / alphaI)];
            break;
        default:
            // As above, but the source part is itself a mix: alphaIm1 weighs the blended colour
            // and the rest the plain source, so a blend fades out where little lies below.
            v = alphaI == 0 ? 0 : t[clip255(((alphaI - aSrc) * cDest[i] + (aSrc * ((255 - alphaIm1) * cs[i] + alphaIm1 * cBlend[i])) / 255) / alphaI)];
            break;
        }
        result[i] = static_cast<unsigned char>(v);
    }
    writeResult(pipe, result, state->overprintAdditive);
    if (pipe->alphaCursor) {
        *pipe->alphaCursor = static_cast<unsigned char>(aResult);
    }
    advancePipe(pipe, 1);
}

template<SplashColorMode M>
void Splash::simpleRun(SplashPipe *pipe)
{
    // Gives what pipeRun does for an opaque pipe without pattern or blend, but without those
    // tests. setupPipe selects it under just those conditions.
    const unsigned char *cs = pipe->sourceColor;
    unsigned char result[8];
    for (int i = 0; i < resultComps[M]; ++i) {
        result[i] = transferTable(i)[cs[i]];
    }
    writeResult(pipe, result, state->overprintAdditive);
    if (pipe->alphaCursor) {
        *pipe->alphaCursor = 255;
    }
    advancePipe(pipe, 1);
}

template<SplashColorMode M>
void Splash::aaRun(SplashPipe *pipe)
{
    const unsigned char *cs = pipe->sourceColor;
    const int aSrc = div255(pipe->opacity * pipe->shape);
    unsigned char *p = pipe->colorCursor;
    if constexpr (M == splashModeMono1) {
        // The existing bit counts as black or white, is mixed with the source, and the mean goes
        // through the screen again. Partial coverage thus becomes a denser or sparser dot pattern.
        const int cDest = (*p & pipe->bitMask) ? 255 : 0;
        unsigned char v = state->transfer->gray[div255((255 - aSrc) * cDest + aSrc * cs[0])];
        writeResult(pipe, &v, false);
        advancePipe(pipe, 1);
        return;
    } else if constexpr (M == splashModeMono8 || M == splashModeRGB8 || M == splashModeBGR8 || M == splashModeXBGR8) {
        // The anti-aliasing runner is chosen only without soft mask and
        // backdrop alpha, so only the colour and alpha cursors move.
        blendShaped<M>(p, pipe->alphaCursor++, aSrc, cs, *state->transfer);
        // The cursors are moved by hand here; the alpha cursor was already advanced in the call
        // above.
        pipe->colorCursor += bytesPerPixel[M];
        ++pipe->x;
    } else {
        const int aDest = *pipe->alphaCursor;
        int aResult = aSrc + aDest - div255(aSrc * aDest);
        SplashColor cDest = {};
        switch (M) {
        case splashModeMono8:
            cDest[0] = p[0];
            break;
        case splashModeRGB8:
            std::memcpy(cDest, p, 3);
            break;
        case splashModeBGR8:
        case splashModeXBGR8:
            cDest[0] = p[2];
            cDest[1] = p[1];
            cDest[2] = p[0];
            break;
        case splashModeCMYK8:
            std::memcpy(cDest, p, 4);
            break;
        default:
            std::memcpy(cDest, p, 8);
            break;
        }
        unsigned char result[8] = {};
        const bool rgbLike = M == splashModeRGB8 || M == splashModeBGR8 || M == splashModeXBGR8;
        if (rgbLike && aSrc == 255) {
            for (int i = 0; i < 3; ++i) {
                result[i] = transferTable(i)[cs[i]];
            }
            aResult = 255;
        } else if (rgbLike && aSrc == 0 && aDest == 0) {
            aResult = 0;
        } else {
            for (int i = 0; i < resultComps[M]; ++i) {
                // Components are weighed as in blendShaped: the source by its own alpha and the
                // pixel below by what remains of the result alpha.
                result[i] = aResult == 0 ? 0 : transferTable(i)[clip255((aSrc * cs[i] + (aResult - aSrc) * cDest[i]) / aResult)];
            }
        }
        // Where the shape is 0 the result is the colour already there, and adding it again would
        // double it: 60 would become 120. Such pixels are therefore written without adding.
        writeResult(pipe, result, M == splashModeCMYK8 && state->overprintAdditive && pipe->shape != 0);
        *pipe->alphaCursor = static_cast<unsigned char>(aResult);
        advancePipe(pipe, 1);
    }
}

template<SplashColorMode M>
void Splash::blitAAGlyphRows(const SplashPipe &pipe, const unsigned char *data, long long rowBytes, int xStart, int yStart, int width, int height,
                             bool noClip)
{
    // Paints coverage bytes row by row with addresses of its own; the pipe supplies the colour and
    // opacity, and its cursors do not move. The glyph rectangle must already lie inside the bitmap
    // and an alpha plane must exist, as nothing here checks either.
    const SplashTransferTables &t = *state->transfer;
    const SplashClip *clip = state->clip.get();
    const unsigned char *cs = pipe.sourceColor;
    const int opacity = pipe.opacity;
    constexpr int bpp = bytesPerPixel[M];
    // The source colour as the pixel's bytes.
    constexpr int n = M == splashModeMono8 ? 1 : 3;
    constexpr bool reversed = M == splashModeBGR8 || M == splashModeXBGR8;
    unsigned char colour[3];
    for (int i = 0; i < n; ++i) {
        // Transfer tables and byte order are applied once, so pixels with nothing below can be
        // stored by copying.
        colour[reversed ? 2 - i : i] = (M == splashModeMono8 ? t.gray : t.rgb[i])[cs[i]];
    }
    // Pixels of the row after the glyph.
    const int rest = bitmap->getWidth() - xStart - width;
    for (int row = 0; row < height; ++row) {
        const unsigned char *g = data + row * rowBytes;
        const int y = yStart + row;
        unsigned char *p = bitmap->getDataPtr() + static_cast<long long>(y) * bitmap->getRowStride() + static_cast<long long>(xStart) * bpp;
        unsigned char *a = bitmap->getAlphaPtr() + static_cast<long long>(y) * bitmap->getWidth() + xStart;
        // Text goes left to right: the next glyph lands just after this one
        // on each of its rows, more rows than the hardware follows at once.
        // The addresses stay inside the row.
        __builtin_prefetch(p + static_cast<long long>(width) * bpp, 1);
        __builtin_prefetch(p + static_cast<long long>(width) * bpp + std::min(64, rest * bpp), 1);
        __builtin_prefetch(a + width + std::min(64, rest), 1);
        for (int col = 0; col < width; ++col) {
            const int shape = g[col];
            // Coverage 0 is tested first, which spares the clip test for the empty parts of the
            // glyph's box.
            if (shape != 0 && (noClip || clip->testPixel(xStart + col, y))) {
                const int aSrc = div255(opacity * shape);
                if (a[col] == 0) {
                    // Nothing below (most of a glyph on fresh paper): what
                    // blendShaped gives there, without its tests.
                    unsigned char *d = p + col * bpp;
                    for (int i = 0; i < n; ++i) {
                        // A faint pixel can round away: opacity 1 with coverage 100 gives an alpha
                        // of 0. The colour is then stored as 0, in line with blendShaped when both
                        // alphas are 0.
                        d[i] = aSrc != 0 ? colour[i] : 0;
                    }
                    if constexpr (M == splashModeXBGR8) {
                        d[3] = 255;
                    }
                    a[col] = static_cast<unsigned char>(aSrc);
                } else {
                    blendShaped<M>(p + col * bpp, a + col, aSrc, cs, t);
                }
            }
        }
    }
}

// Recognises a suitable pipe by its runner, since setupPipe picks these four only without pattern,
// mask, group backdrop and blend. False means that nothing was painted and the caller has to go
// pixel by pixel.
bool Splash::blitAAGlyph(const SplashPipe &pipe, const unsigned char *data, long long rowBytes, int xStart, int yStart, int width, int height,
                         bool noClip)
{
    if (pipe.runner == &Splash::pipeRunAARGB8) {
        blitAAGlyphRows<splashModeRGB8>(pipe, data, rowBytes, xStart, yStart, width, height, noClip);
    } else if (pipe.runner == &Splash::pipeRunAAXBGR8) {
        blitAAGlyphRows<splashModeXBGR8>(pipe, data, rowBytes, xStart, yStart, width, height, noClip);
    } else if (pipe.runner == &Splash::pipeRunAABGR8) {
        blitAAGlyphRows<splashModeBGR8>(pipe, data, rowBytes, xStart, yStart, width, height, noClip);
    } else if (pipe.runner == &Splash::pipeRunAAMono8) {
        blitAAGlyphRows<splashModeMono8>(pipe, data, rowBytes, xStart, yStart, width, height, noClip);
    } else {
        return false;
    }
    return true;
}

// --- group: soft-masked painting without the general routine
template<SplashColorMode M, bool softMasked, bool inGroup>
void Splash::plainAlphaRun(SplashPipe *pipe)
{
    alphaSpan<M, softMasked, inGroup, false>(pipe, 1);
}

// The cursors live in locals: the pixel stores could otherwise alias the
// pipe and make every pixel read them again.
template<SplashColorMode M, bool softMasked, bool inGroup, bool patterned>
void Splash::alphaSpan(SplashPipe *pipe, int n)
{
    const SplashTransferTables &t = *state->transfer;
    // Mono8 uses just the first entry, so the grey table takes the place of the red one.
    const unsigned char *const tables[3] = { M == splashModeMono8 ? t.gray : t.rgb[0], t.rgb[1], t.rgb[2] };
    constexpr int bpp = bytesPerPixel[M];
    unsigned char *p = pipe->colorCursor, *alpha = pipe->alphaCursor;
    const unsigned char *backdrop = pipe->groupBackdropAlpha;
    // The soft mask's bytes of the piece [maskStart, maskEnd), or null
    // where the piece lies outside its box.
    const unsigned char *mask = nullptr;
    // With a mask the first piece is empty, which makes the loop fetch one at i = 0. Without a
    // mask the piece is the whole span.
    int maskStart = 0, maskEnd = softMasked ? 0 : n;
    const int outside = pipe->softMaskOutside;
    // Taken once for the span: all n pixels share this coverage.
    const int opacity = pipe->opacity, shape = pipe->shapeScalesAlpha ? pipe->shape : 255;
    const unsigned char *cs = pipe->sourceColor;
    constexpr int comps = M == splashModeMono8 ? 1 : 3;
    // With one source colour the result depends only on the alphas and the
    // pixel below: a run of equal inputs (a flat backdrop under a flat
    // mask) repeats the last result.
    unsigned long long lastKey = ~0ULL;
    // Holds up to three colour bytes and, in the last place, the alpha. The starting key has all
    // 64 bits set, while a real key leaves the top 16 clear, so the first pixel cannot match by
    // chance.
    unsigned char last[4] = {};
    // A pattern's colours are fetched a chunk at a time, apart from the
    // blending, which then runs without the calls in between.
    constexpr int chunk = patterned ? 64 : 1;
    SplashColor colors[chunk];
    bool covered[chunk];
    for (int i = 0; i < n; ++i) {
        if constexpr (softMasked) {
            if (i == maskEnd) {
                maskStart = i;
                mask = softMaskPiece(pipe, i, n, maskEnd);
            }
        }
        if constexpr (patterned) {
            // Position within the current batch of 64; a new batch is fetched whenever it returns
            // to 0, and the last batch may be shorter.
            const int k = i % chunk;
            if (k == 0) {
                // A covered pixel's colour has all the mode's components.
                const int count = std::min(chunk, n - i);
                if (pipe->axialPattern) {
                    pipe->axialPattern->getColorRun(pipe->x + i, pipe->y, count, colors, covered);
                } else {
                    for (int j = 0; j < count; ++j) {
                        covered[j] = pipe->pattern->getColor(pipe->x + i + j, pipe->y, colors[j]);
                    }
                }
            }
            // A pixel the pattern does not cover keeps its colour and alpha. The cursors need no
            // care here, because addresses are formed from i.
            if (!covered[k]) {
                continue;
            }
            cs = colors[k];
        }
        int aSrc = opacity;
        if constexpr (softMasked) {
            // The mask pointer starts at the piece, not at the span, hence the index i -
            // maskStart.
            aSrc = div255(aSrc * (mask ? mask[i - maskStart] : outside));
        }
        if (shape != 255) {
            aSrc = div255(aSrc * shape);
        }
        unsigned char *q = p + i * bpp;
        if constexpr (!patterned) {
            // Packs all the inputs that vary: colour in bits 0 to 23, alpha from 24, backdrop
            // alpha from 32 and source alpha from 40. Equal keys mean equal results, as colour and
            // tables are fixed for the span.
            unsigned long long key = static_cast<unsigned long long>(aSrc) << 40 | static_cast<unsigned long long>(alpha[i]) << 24;
            if constexpr (inGroup) {
                key |= static_cast<unsigned long long>(backdrop[i]) << 32;
            }
            for (int k = 0; k < comps; ++k) {
                key |= static_cast<unsigned long long>(q[k]) << (8 * k);
            }
            if (key == lastKey) {
                for (int k = 0; k < comps; ++k) {
                    q[k] = last[k];
                }
                if constexpr (M == splashModeXBGR8) {
                    // The X byte is not part of the key, so it is written here as well.
                    q[3] = 255;
                }
                alpha[i] = last[3];
                continue;
            }
            lastKey = key;
        }
        plainAlphaPixel<M, inGroup>(q, alpha + i, inGroup ? backdrop + i : nullptr, aSrc, cs, tables);
        if constexpr (!patterned) {
            // Read back after painting, since plainAlphaPixel stores its result straight into the
            // bitmap.
            for (int k = 0; k < comps; ++k) {
                last[k] = q[k];
            }
            last[3] = alpha[i];
        }
    }
    // Moves the pipe once for the whole span. It has to wait until here, because the pattern and
    // mask lookups above count from the pipe's starting position.
    advancePipe(pipe, n);
}

template<SplashColorMode M, bool softMasked, bool inGroup>
void Splash::patternAlphaRun(SplashPipe *pipe)
{
    alphaSpan<M, softMasked, inGroup, true>(pipe, 1);
}

// simpleRun with the pattern's colour per pixel.
template<SplashColorMode M>
void Splash::patternSimpleSpan(SplashPipe *pipe, int n)
{
    const SplashTransferTables &t = *state->transfer;
    const unsigned char *const tables[3] = { M == splashModeMono8 ? t.gray : t.rgb[0], t.rgb[1], t.rgb[2] };
    constexpr int bpp = bytesPerPixel[M];
    constexpr int comps = M == splashModeMono8 ? 1 : 3;
    constexpr bool reversed = M == splashModeBGR8 || M == splashModeXBGR8;
    unsigned char *p = pipe->colorCursor, *alpha = pipe->alphaCursor;
    const unsigned char *cs = pipe->sourceColor;
    for (int i = 0; i < n; ++i) {
        // The colour lands in fetchedColor, which is what cs points to for a patterned pipe, so cs
        // needs no update. Pixels that are not covered keep what they had.
        if (!pipe->pattern->getColor(pipe->x + i, pipe->y, pipe->fetchedColor)) {
            continue;
        }
        unsigned char *q = p + i * bpp;
        for (int k = 0; k < comps; ++k) {
            q[reversed ? 2 - k : k] = tables[k][cs[k]];
        }
        if constexpr (M == splashModeXBGR8) {
            q[3] = 255;
        }
        if (alpha) {
            alpha[i] = 255;
        }
    }
    advancePipe(pipe, n);
}

template<SplashColorMode M>
void Splash::patternSimpleRun(SplashPipe *pipe)
{
    patternSimpleSpan<M>(pipe, 1);
}

// The general routine for a blend mode outside groups, without its tests
// per pixel.
template<SplashColorMode M, bool softMasked>
void Splash::blendRun(SplashPipe *pipe)
{
    const SplashTransferTables &t = *state->transfer;
    const unsigned char *const tables[3] = { M == splashModeMono8 ? t.gray : t.rgb[0], t.rgb[1], t.rgb[2] };
    constexpr int n = M == splashModeMono8 ? 1 : 3;
    constexpr bool reversed = M == splashModeBGR8 || M == splashModeXBGR8;
    const unsigned char *cs = pipe->sourceColor;
    unsigned char *p = pipe->colorCursor;
    SplashColor cDest = {};
    for (int i = 0; i < n; ++i) {
        // Turned to red first, because the blend function gets both colours in that order.
        cDest[i] = p[reversed ? 2 - i : i];
    }
    if constexpr (M == splashModeXBGR8) {
        cDest[3] = 255;
    }
    // Read without a test: setupPipe chooses this runner only when the bitmap has an alpha plane.
    const int aDest = *pipe->alphaCursor;
    int aSrc = pipe->opacity;
    if constexpr (softMasked) {
        aSrc = div255(aSrc * softMaskValue(pipe));
    }
    if (pipe->shapeScalesAlpha) {
        aSrc = div255(aSrc * pipe->shape);
    }
    SplashColor srcCopy = {}, cBlend = {};
    // Copies just the components the mode has, as the source pointer may lead to a single pixel
    // with nothing readable after it.
    std::memcpy(srcCopy, cs, static_cast<size_t>(splashColorModeNComps[M]));
    state->blendFunc(srcCopy, cDest, cBlend, M);
    int aResult;
    if (pipe->opaque) {
        aResult = 255;
        for (int i = 0; i < n; ++i) {
            p[reversed ? 2 - i : i] = tables[i][clip255(div255((255 - aDest) * cs[i] + aDest * cBlend[i]))];
        }
    } else {
        // For aSrc 128 over an opaque pixel of 100, with source 200 and a blended value of 78,
        // this gives (127*100 + 128*78) / 255 = 88. When the alpha below is 0 the blended value
        // drops out and the source remains.
        aResult = aSrc + aDest - div255(aSrc * aDest);
        for (int i = 0; i < n; ++i) {
            p[reversed ? 2 - i : i] = aResult == 0
                ? 0
                : tables[i][clip255(((aResult - aSrc) * cDest[i] + (aSrc * ((255 - aDest) * cs[i] + aDest * cBlend[i])) / 255) / aResult)];
        }
    }
    if constexpr (M == splashModeXBGR8) {
        p[3] = 255;
    }
    *pipe->alphaCursor = static_cast<unsigned char>(aResult);
    advancePipe(pipe, 1);
}

template<SplashColorMode M, bool softMasked, bool inGroup, bool corrected>
void Splash::compositeSpan(SplashPipe *pipe, const unsigned char *colorRow, const unsigned char *alphaRow, int n)
{
    // Paints a row of another bitmap, with that row's alpha as the shape of each pixel. colorRow
    // must have this bitmap's pixel size and list its components in the order of the transfer
    // tables.
    const SplashTransferTables &t = *state->transfer;
    const unsigned char *const tables[3] = { M == splashModeMono8 ? t.gray : t.rgb[0], t.rgb[1], t.rgb[2] };
    constexpr int bpp = bytesPerPixel[M];
    unsigned char *p = pipe->colorCursor, *alpha = pipe->alphaCursor;
    const unsigned char *backdrop = pipe->groupBackdropAlpha;
    const unsigned char *mask = nullptr;
    int maskStart = 0, maskEnd = softMasked ? 0 : n;
    const int outside = pipe->softMaskOutside;
    const int opacity = pipe->opacity;
    for (int i = 0; i < n; ++i) {
        if constexpr (softMasked) {
            if (i == maskEnd) {
                maskStart = i;
                mask = softMaskPiece(pipe, i, n, maskEnd);
            }
        }
        const int shape = alphaRow[i];
        // A transparent source pixel changes nothing. Skipping it also keeps shape 0 away from the
        // division in the corrected variant.
        if (shape == 0) {
            continue;
        }
        int aSrc = opacity;
        if constexpr (softMasked) {
            aSrc = div255(aSrc * (mask ? mask[i - maskStart] : outside));
        }
        aSrc = div255(aSrc * shape);
        // The shape is passed besides aSrc because the correction needs the coverage alone,
        // without opacity and mask.
        plainAlphaPixel<M, inGroup, corrected>(p + i * bpp, alpha + i, inGroup ? backdrop + i : nullptr, aSrc, colorRow + i * bpp, tables, shape);
    }
    advancePipe(pipe, n);
}

Splash::CompositeSpan Splash::compositeSpanFor(const SplashPipe &pipe, bool nonIsolated) const
{
    const SplashColorMode mode = bitmap->getMode();
    // Null tells the caller that no row routine fits. Blend and knockout need steps that
    // plainAlphaPixel lacks, and a mask off the bitmap must paint nothing. Mono8 and RGB8 qualify
    // because their bytes in memory already run in the order of the transfer tables.
    if (state->blendFunc || pipe.knockout || pipe.pattern || !pipe.alphaCursor || !pipe.shapeScalesAlpha || (state->softMask && !pipe.softMasked)
        || (mode != splashModeMono8 && mode != splashModeRGB8)) {
        return nullptr;
    }
#define VELDRIN_COMPOSITE_SPANS(M, C)                                                                                                            \
    { { &Splash::compositeSpan<M, false, false, C>, &Splash::compositeSpan<M, false, true, C> },                                                  \
      { &Splash::compositeSpan<M, true, false, C>, &Splash::compositeSpan<M, true, true, C> } }
    // By mode, correction, soft mask, backdrop alpha.
    static const CompositeSpan spans[2][2][2][2] = {
        { VELDRIN_COMPOSITE_SPANS(splashModeMono8, false), VELDRIN_COMPOSITE_SPANS(splashModeMono8, true) },
        { VELDRIN_COMPOSITE_SPANS(splashModeRGB8, false), VELDRIN_COMPOSITE_SPANS(splashModeRGB8, true) },
    };
#undef VELDRIN_COMPOSITE_SPANS
    // The false or true of each condition serves as the index 0 or 1, in the order given above the
    // table.
    return spans[mode == splashModeRGB8][nonIsolated][pipe.softMasked][pipe.groupBackdropAlpha != nullptr];
}

// Needs solidRun or a span runner to be set, since the pointer is called without a test. The span
// must be fully covered, inside the bitmap and unclipped, with the cursors already at its first
// pixel.
void Splash::paintFullRun(SplashPipe *pipe, int n)
{
    if (pipe->solidRun) {
        writeSolidRun(pipe, n);
    } else {
        (this->*pipe->spanRunner)(pipe, n);
    }
}

// --- end group

void Splash::pipeRunSimpleMono1(SplashPipe *pipe) { simpleRun<splashModeMono1>(pipe); }
// These wrappers give each mode a plain member function whose address can stand in setupPipe's
// tables.
void Splash::pipeRunSimpleMono8(SplashPipe *pipe) { simpleRun<splashModeMono8>(pipe); }
void Splash::pipeRunSimpleRGB8(SplashPipe *pipe) { simpleRun<splashModeRGB8>(pipe); }
void Splash::pipeRunSimpleBGR8(SplashPipe *pipe) { simpleRun<splashModeBGR8>(pipe); }
void Splash::pipeRunSimpleXBGR8(SplashPipe *pipe) { simpleRun<splashModeXBGR8>(pipe); }
void Splash::pipeRunSimpleCMYK8(SplashPipe *pipe) { simpleRun<splashModeCMYK8>(pipe); }
void Splash::pipeRunSimpleDeviceN8(SplashPipe *pipe) { simpleRun<splashModeDeviceN8>(pipe); }
void Splash::pipeRunAAMono1(SplashPipe *pipe) { aaRun<splashModeMono1>(pipe); }
// For this mode and the three below, blitAAGlyph compares the pipe's runner with these addresses,
// so they also serve to identify a pipe that glyph rows can use.
void Splash::pipeRunAAMono8(SplashPipe *pipe) { aaRun<splashModeMono8>(pipe); }
void Splash::pipeRunAARGB8(SplashPipe *pipe) { aaRun<splashModeRGB8>(pipe); }
void Splash::pipeRunAABGR8(SplashPipe *pipe) { aaRun<splashModeBGR8>(pipe); }
void Splash::pipeRunAAXBGR8(SplashPipe *pipe) { aaRun<splashModeXBGR8>(pipe); }
void Splash::pipeRunAACMYK8(SplashPipe *pipe) { aaRun<splashModeCMYK8>(pipe); }
void Splash::pipeRunAADeviceN8(SplashPipe *pipe) { aaRun<splashModeDeviceN8>(pipe); }

