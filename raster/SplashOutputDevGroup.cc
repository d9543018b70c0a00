#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "base/Numbers.h"
#include "interpreter/Function.h"
#include "interpreter/GfxColorSpace.h"
#include "interpreter/GfxState.h"
#include "raster/Splash.h"
#include "raster/SplashBitmap.h"
#include "raster/SplashClip.h"
#include "raster/SplashFontEngine.h"
#include "raster/SplashOutputDev.h"
#include "raster/SplashPattern.h"
#include "syntax/Stream.h"

// One open transparency group, innermost on top.
struct SplashGroupFrame
{
    int tx = 0, ty = 0;
    SplashBitmap *tBitmap = nullptr;
    SplashBitmap *softMask = nullptr;
    GfxColorSpace *blendingColorSpace = nullptr;
    bool isolated = false;
    // The enclosing bitmap's pixels under the group's box, for a
    // non-isolated knockout group; its (0, 0) is the group's (0, 0).
    SplashBitmap *shape = nullptr;
    bool knockout = false;
    double knockoutOpacity = 1.0;
    bool fontAA = false;
    SplashBitmap *origBitmap = nullptr;
    Splash *origSplash = nullptr;
    SplashGroupFrame *next = nullptr;
    // Begun by setSoftMaskFromImageMask, which alone may end it.
    bool forImageMask = false;
    // Bytes of tBitmap, shape and softMask counted against the budget.
    long long budgetBytes = 0;
};

namespace {

constexpr int groupBytesPerPixel[7] = { 0, 1, 3, 3, 4, 4, 8 };

// Bytes a bitmap of this shape takes, or -1 when the size is absurd.
long long bitmapBytes(int w, int h, int rowPad, SplashColorMode mode, bool alpha)
{
    if (w < 1 || h < 1) {
        return -1;
    }
    const long long raw = mode == splashModeMono1 ? (static_cast<long long>(w) + 7) / 8 : static_cast<long long>(w) * groupBytesPerPixel[mode];
    const long long pad = std::max(rowPad, 1);
    const long long row = (raw + pad - 1) / pad * pad;
    return row * h + (alpha ? static_cast<long long>(w) * h : 0);
}

std::vector<GfxSeparationColorSpace *> spotSpacesOf(const SplashBitmap *bitmap)
{
    std::vector<GfxSeparationColorSpace *> spots;
    for (const auto &space : bitmap->getSpotSpaces()) {
        spots.push_back(space.get());
    }
    return spots;
}

// The device mode that a soft-mask group's blending space renders in, or
// the current mode when the space has none of its own.
SplashColorMode modeForBlendingSpace(const GfxColorSpace *cs, SplashColorMode current)
{
    const ColorSpaceMode m = cs->getSpaceMode();
    const int n = m == csICCBased ? cs->getNumComps() : 0;
    if (m == csDeviceGray || m == csCalGray || n == 1) {
        return splashModeMono8;
    }
    if (m == csDeviceRGB || m == csCalRGB || n == 3) {
        return splashModeRGB8;
    }
    if (m == csDeviceCMYK || n == 4) {
        return splashModeCMYK8;
    }
    return current;
}

// A colour in component order as the memory bytes compositeBackground takes.
void toMemoryOrder(SplashColorMode mode, SplashColorPtr c)
{
    if (mode == splashModeBGR8 || mode == splashModeXBGR8) {
        std::swap(c[0], c[2]);
    }
    if (mode == splashModeXBGR8) {
        c[3] = 255;
    }
}

// Luminosity of a pixel (component order) scaled by 25500, so that the
// weights 0.3, 0.59 and 0.11 stay exact integers.
int scaledLuminosity(SplashColorMode mode, const unsigned char *p)
{
    switch (mode) {
    case splashModeMono1:
    case splashModeMono8:
        return 100 * p[0];
    case splashModeRGB8:
    case splashModeBGR8:
    case splashModeXBGR8:
        return 30 * p[0] + 59 * p[1] + 11 * p[2];
    case splashModeCMYK8:
    case splashModeDeviceN8:
        return std::max(0, 25500 - 100 * p[3] - (30 * p[0] + 59 * p[1] + 11 * p[2]));
    }
    return 0;
}

// f(v) as a mask byte: clamped, NaN as 0.
unsigned char transferredByte(const Function *f, double v)
{
    double in[funcMaxInputs] = { v };
    double out[funcMaxOutputs] = {};
    f->evaluate(in, out);
    return static_cast<unsigned char>(clip255(saturatingDoubleToInt(0.5 + out[0] * 255)));
}

// A mask byte for every scaled luminosity (0..25500) or alpha (0..255),
// each evaluated through the transfer function on first use.
// A row of mask bytes from a group row in mode M (read in place): value
// maps the scaled luminosity to the byte, once per run of equal luminosity.
template<SplashColorMode M, typename Value>
void luminosityRow(const unsigned char *row, unsigned char *d, int w, const Value &value)
{
    constexpr int bpp = groupBytesPerPixel[M];
    int lastLum = -1;
    unsigned char last = 0;
    for (int x = 0; x < w; ++x) {
        const int lum = scaledLuminosity(M, row + static_cast<long long>(x) * bpp);
        if (lum != lastLum) {
            last = value(lum);
            lastLum = lum;
        }
        d[x] = last;
    }
}

class MaskValueTable
{
public:
    MaskValueTable(const Function *fA, int maxIndex, double scaleA) : f(fA), scale(scaleA), values(static_cast<size_t>(maxIndex) + 1, -1) { }
    unsigned char operator[](int i)
    {
        if (values[i] < 0) {
            values[i] = f ? transferredByte(f, i / scale) : static_cast<unsigned char>(saturatingDoubleToInt(0.5 + i / scale * 255));
        }
        return static_cast<unsigned char>(values[i]);
    }

private:
    const Function *f;
    double scale;
    std::vector<short> values;
};

} // namespace

bool SplashOutputDev::reserveGroupMemory(long long bytes)
{
    if (bytes < 0 || bytes > groupMemoryBudget - groupMemoryInUse) {
        return false;
    }
    groupMemoryInUse += bytes;
    return true;
}

void SplashOutputDev::releaseGroupMemory(long long bytes)
{
    groupMemoryInUse = std::max(0LL, groupMemoryInUse - bytes);
}

void SplashOutputDev::lowerKnockoutOpacity(double opacity)
{
    if (transpGroupStack && opacity < transpGroupStack->knockoutOpacity) {
        transpGroupStack->knockoutOpacity = opacity;
    }
}

bool SplashOutputDev::checkTransparencyGroup(GfxState *state, bool knockout)
{
    if (state->getFillOpacity() != 1 || state->getStrokeOpacity() != 1 || state->getAlphaIsShape() || state->getBlendMode() != gfxBlendNormal
        || splash->getSoftMask() || knockout) {
        return true;
    }
    return transpGroupStack && transpGroupStack->shape;
}

void SplashOutputDev::beginTransparencyGroup(GfxState *state, const double *bbox, GfxColorSpace *blendingColorSpace, bool isolated, bool knockout,
                                             bool forSoftMask)
{
    // Device box of the group, clipped to the current bitmap.
    double xMin = 0, yMin = 0, xMax = 0, yMax = 0;
    const double corners[4][2] = { { bbox[0], bbox[1] }, { bbox[0], bbox[3] }, { bbox[2], bbox[1] }, { bbox[2], bbox[3] } };
    for (int i = 0; i < 4; ++i) {
        double x, y;
        state->transform(corners[i][0], corners[i][1], &x, &y);
        if (i == 0 || x < xMin) {
            xMin = x;
        }
        if (i == 0 || x > xMax) {
            xMax = x;
        }
        if (i == 0 || y < yMin) {
            yMin = y;
        }
        if (i == 0 || y > yMax) {
            yMax = y;
        }
    }
    // Nothing outside the current clip is ever composited, and a soft mask
    // is used only under that clip or a smaller one: the box stops there.
    const SplashClip *clip = splash->getClip();
    const int bw = bitmap->getWidth(), bh = bitmap->getHeight();
    const int tx = std::clamp(std::max(saturatingDoubleToInt(std::floor(xMin)), clip->getXMinI()), 0, bw - 1);
    const int ty = std::clamp(std::max(saturatingDoubleToInt(std::floor(yMin)), clip->getYMinI()), 0, bh - 1);
    const long long right = std::min<long long>({ static_cast<long long>(saturatingDoubleToInt(std::ceil(xMax))) + 1, static_cast<long long>(clip->getXMaxI()) + 1, bw });
    const long long bottom = std::min<long long>({ static_cast<long long>(saturatingDoubleToInt(std::ceil(yMax))) + 1, static_cast<long long>(clip->getYMaxI()) + 1, bh });
    const int w = static_cast<int>(std::max<long long>(right - tx, 1));
    const int h = static_cast<int>(std::max<long long>(bottom - ty, 1));

    // A soft-mask group never sees the page: it starts transparent and is
    // composited onto its backdrop colour when it becomes a mask.
    const bool startsEmpty = isolated || forSoftMask;

    auto *frame = new SplashGroupFrame;
    frame->tx = tx;
    frame->ty = ty;
    frame->blendingColorSpace = blendingColorSpace;
    frame->isolated = startsEmpty;
    frame->knockout = knockout && startsEmpty;
    frame->knockoutOpacity = 1.0;
    frame->fontAA = fontEngine && fontEngine->getAA();
    frame->origBitmap = bitmap;
    frame->origSplash = splash;
    frame->next = transpGroupStack;
    transpGroupStack = frame;

    const SplashColorMode oldMode = colorMode;
    // Every mask group starts empty, so a non-isolated one renders in its
    // blending space as well.
    if (forSoftMask && blendingColorSpace) {
        colorMode = modeForBlendingSpace(blendingColorSpace, colorMode);
    }

    const std::vector<GfxSeparationColorSpace *> spots = spotSpacesOf(bitmap);
    const long long bytes = bitmapBytes(w, h, bitmapRowPad, colorMode, true);
    SplashBitmap *groupBitmap = nullptr;
    if (reserveGroupMemory(bytes)) {
        groupBitmap = new SplashBitmap(w, h, bitmapRowPad, colorMode, true, bitmapTopDown, &spots);
        if (groupBitmap->getDataPtr() && groupBitmap->getAlphaPtr()) {
            frame->budgetBytes += bytes;
        } else {
            delete groupBitmap;
            groupBitmap = nullptr;
            releaseGroupMemory(bytes);
        }
    }
    if (!groupBitmap) {
        groupBitmap = new SplashBitmap(1, 1, bitmapRowPad, colorMode, true, bitmapTopDown);
    }

    // The backdrop copy comes second: without it the group still draws.
    if (knockout && !startsEmpty && groupBitmap->getWidth() == w && groupBitmap->getHeight() == h) {
        const long long backdropBytes = bitmapBytes(w, h, bitmap->getRowPadding(), bitmap->getMode(), bitmap->getAlphaPtr() != nullptr);
        if (reserveGroupMemory(backdropBytes)) {
            frame->shape = copyBitmapBox(bitmap, tx, ty, w, h).release();
            if (frame->shape) {
                frame->budgetBytes += backdropBytes;
            } else {
                releaseGroupMemory(backdropBytes);
            }
        }
    }

    Splash *saved = splash;
    bitmap = groupBitmap;
    splash = new Splash(bitmap, vectorAntialias, saved->getScreen());
    if (frame->next && frame->next->knockout && fontEngine) {
        fontEngine->setAA(false);
    }
    splash->setMinLineWidth(0);
    splash->setThinLineMode(saved->getThinLineMode());
    // The group's content inherits the line parameters of the state it is
    // drawn in; the interpreter does not send them again.
    splash->setLineWidth(saved->getLineWidth());
    splash->setLineCap(saved->getLineCap());
    splash->setLineJoin(saved->getLineJoin());
    splash->setMiterLimit(saved->getMiterLimit());
    splash->setFlatness(saved->getFlatness());
    splash->setLineDash(std::vector<double>(saved->getLineDash()), saved->getLineDashPhase());
    splash->setStrokeAdjust(saved->getStrokeAdjust());
    if (colorMode != oldMode) {
        // The saved patterns hold bytes of the page's mode.
        updateFillColor(state);
        updateStrokeColor(state);
    } else {
        splash->setFillPattern(saved->getFillPattern()->copy());
        splash->setStrokePattern(saved->getStrokePattern()->copy());
    }

    if (startsEmpty) {
        SplashColor zero = {};
        if (colorMode == splashModeXBGR8) {
            zero[3] = 255;
        }
        // As on the page, only alpha is cleared: every reader of a group's
        // colour weights it by alpha or takes the pending zero colour.
        splash->clearUnpainted(zero);
    } else {
        splash->blitTransparent(frame->origBitmap, tx, ty, 0, 0, w, h);
        if (frame->shape) {
            splash->setInNonIsolatedGroup(frame->shape, 0, 0);
        } else if (frame->next && frame->next->shape) {
            // The enclosing backdrop covers the enclosing group's bitmap.
            splash->setInNonIsolatedGroup(frame->next->shape, tx, ty);
        } else {
            splash->setInNonIsolatedGroup(frame->origBitmap, tx, ty);
        }
    }
    frame->tBitmap = bitmap;
    state->shiftCTMAndClip(-tx, -ty);
    updateCTM(state, 0, 0, 0, 0, 0, 0);
}

std::unique_ptr<SplashBitmap> SplashOutputDev::copyBitmapBox(const SplashBitmap *src, int x, int y, int w, int h) const
{
    const std::vector<GfxSeparationColorSpace *> spots = spotSpacesOf(src);
    auto copy = std::make_unique<SplashBitmap>(w, h, src->getRowPadding(), src->getMode(), src->getAlphaPtr() != nullptr, src->isTopDown(), &spots);
    if (!copy->getDataPtr() || !src->getDataPtr() || (src->getAlphaPtr() && !copy->getAlphaPtr())) {
        return nullptr;
    }
    const SplashColorMode mode = src->getMode();
    for (int row = 0; row < h; ++row) {
        const unsigned char *s = src->getDataPtr() + static_cast<long long>(y + row) * src->getRowStride();
        unsigned char *d = copy->getDataPtr() + static_cast<long long>(row) * copy->getRowStride();
        if (mode == splashModeMono1) {
            for (int k = 0; k < w; ++k) {
                const int sx = x + k;
                if (s[sx >> 3] & (0x80 >> (sx & 7))) {
                    d[k >> 3] |= 0x80 >> (k & 7);
                } else {
                    d[k >> 3] &= ~(0x80 >> (k & 7));
                }
            }
        } else {
            const int bpp = groupBytesPerPixel[mode];
            std::memcpy(d, s + static_cast<long long>(x) * bpp, static_cast<size_t>(w) * bpp);
        }
        if (src->getAlphaPtr()) {
            std::memcpy(copy->getAlphaPtr() + static_cast<long long>(row) * w, src->getAlphaPtr() + static_cast<long long>(y + row) * src->getWidth() + x,
                        static_cast<size_t>(w));
        }
    }
    // A knockout backdrop's colour is read whatever its alpha.
    if (const unsigned char *unpainted = src->getUnpaintedPixel()) {
        copy->fillUnderClearPixels(unpainted);
    }
    return copy;
}

void SplashOutputDev::endTransparencyGroup(GfxState *state)
{
    SplashGroupFrame *frame = transpGroupStack;
    if (!frame || splash == frame->origSplash) {
        return;
    }
    delete splash;
    bitmap = frame->origBitmap;
    splash = frame->origSplash;
    colorMode = bitmap->getMode();
    state->shiftCTMAndClip(frame->tx, frame->ty);
    updateCTM(state, 0, 0, 0, 0, 0, 0);
}

void SplashOutputDev::popTransparencyGroup()
{
    SplashGroupFrame *frame = transpGroupStack;
    transpGroupStack = frame->next;
    if (transpGroupStack && frame->knockoutOpacity < transpGroupStack->knockoutOpacity) {
        transpGroupStack->knockoutOpacity = frame->knockoutOpacity;
    }
    if (fontEngine) {
        fontEngine->setAA(frame->fontAA);
    }
    releaseGroupMemory(frame->budgetBytes);
    delete frame->shape;
    delete frame->softMask;
    delete frame->tBitmap;
    delete frame;
}

void SplashOutputDev::paintTransparencyGroup(GfxState *, const double *)
{
    SplashGroupFrame *frame = transpGroupStack;
    // Only a group whose end has been seen is painted.
    if (!frame || splash != frame->origSplash) {
        return;
    }
    SplashBitmap *groupBitmap = frame->tBitmap;
    if (frame->tx < bitmap->getWidth() && frame->ty < bitmap->getHeight()) {
        const double knockoutOpacity = frame->next ? frame->next->knockoutOpacity : frame->knockoutOpacity;
        splash->setOverprintMask(0xffffffff, false);
        splash->composite(groupBitmap, 0, 0, frame->tx, frame->ty, groupBitmap->getWidth(), groupBitmap->getHeight(), false, !frame->isolated,
                          frame->next && frame->next->knockout, knockoutOpacity);
        if (frame->next && frame->next->shape) {
            frame->next->knockout = true;
        }
    }
    popTransparencyGroup();
}

void SplashOutputDev::setSoftMask(GfxState *, const double *, bool alpha, Function *transferFunc, GfxColor *backdropColor)
{
    SplashGroupFrame *frame = transpGroupStack;
    if (!frame || splash != frame->origSplash) {
        return;
    }
    SplashBitmap *group = frame->tBitmap;
    const SplashColorMode groupMode = group->getMode();

    // The backdrop a luminosity group is composited onto, in component
    // order: the backdrop colour in the blending space, or black.
    SplashColor backdrop = {};
    if (frame->blendingColorSpace) {
        colorToSplash(groupMode, frame->blendingColorSpace, backdropColor, backdrop);
    } else if (groupMode == splashModeCMYK8 || groupMode == splashModeDeviceN8) {
        backdrop[3] = 255;
    }
    if (!alpha && groupMode != splashModeMono1) {
        Splash flatten(group, vectorAntialias, frame->origSplash->getScreen());
        SplashColor memoryOrder;
        std::memcpy(memoryOrder, backdrop, sizeof(memoryOrder));
        toMemoryOrder(groupMode, memoryOrder);
        flatten.compositeBackground(memoryOrder);
    }

    // The mask is the group's box, clipped to the bitmap, and one value
    // outside it: that of an empty group pixel.
    const int mw = bitmap->getWidth(), mh = bitmap->getHeight();
    const int bx = std::clamp(frame->tx, 0, mw), by = std::clamp(frame->ty, 0, mh);
    const int gw = std::max(0, std::min(group->getWidth() + std::min(frame->tx, 0), mw - bx));
    const int gh = std::max(0, std::min(group->getHeight() + std::min(frame->ty, 0), mh - by));
    const int sx = bx - frame->tx, sy = by - frame->ty;
    // A box off the bitmap keeps one pixel, of the outside value.
    const int boxW = std::max(gw, 1), boxH = std::max(gh, 1);
    const long long bytes = bitmapBytes(boxW, boxH, 1, splashModeMono8, false);
    SplashBitmap *mask = nullptr;
    if (reserveGroupMemory(bytes)) {
        mask = new SplashBitmap(boxW, boxH, 1, splashModeMono8, false);
        releaseGroupMemory(bytes);
        if (!mask->getDataPtr()) {
            delete mask;
            mask = nullptr;
        }
    }
    if (!mask) {
        // A mask without storage masks everything: the rasterizer paints
        // nothing under an unboxed mask of another size than its bitmap.
        mask = new SplashBitmap(1, 1, 1, splashModeMono8, false);
        if (mask->getDataPtr()) {
            mask->getDataPtr()[0] = 0;
        }
        splash->setSoftMask(mask);
        popTransparencyGroup();
        return;
    }

    unsigned char *maskData = mask->getDataPtr();
    const int maskStride = mask->getRowStride();
    unsigned char outside;
    if (alpha) {
        MaskValueTable table(transferFunc, 255, 255.0);
        outside = table[0];
        const unsigned char *a = group->getAlphaPtr();
        for (int y = 0; y < gh; ++y) {
            unsigned char *d = maskData + static_cast<long long>(y) * maskStride;
            const unsigned char *s = a + static_cast<long long>(sy + y) * group->getWidth() + sx;
            for (int x = 0; x < gw; ++x) {
                d[x] = table[s[x]];
            }
        }
    } else {
        std::unique_ptr<MaskValueTable> table;
        if (transferFunc) {
            table = std::make_unique<MaskValueTable>(transferFunc, 25500, 25500.0);
        }
        const auto value = [&table](int lum) { return table ? (*table)[lum] : static_cast<unsigned char>((lum + 50) / 100); };
        outside = value(scaledLuminosity(groupMode, backdrop));
        SplashColor pixel = {};
        // Rows in component order are read in place.
        const bool inPlace = groupMode == splashModeMono8 || groupMode == splashModeRGB8 || groupMode == splashModeCMYK8 || groupMode == splashModeDeviceN8;
        const int bpp = groupBytesPerPixel[groupMode];
        for (int y = 0; y < gh; ++y) {
            unsigned char *d = maskData + static_cast<long long>(y) * maskStride;
            const unsigned char *row = group->getDataPtr() + static_cast<long long>(sy + y) * group->getRowStride() + static_cast<long long>(sx) * bpp;
            switch (groupMode) {
            case splashModeMono8:
                luminosityRow<splashModeMono8>(row, d, gw, value);
                continue;
            case splashModeRGB8:
                luminosityRow<splashModeRGB8>(row, d, gw, value);
                continue;
            case splashModeCMYK8:
                luminosityRow<splashModeCMYK8>(row, d, gw, value);
                continue;
            case splashModeDeviceN8:
                luminosityRow<splashModeDeviceN8>(row, d, gw, value);
                continue;
            default:
                break;
            }
            for (int x = 0; x < gw; ++x) {
                const unsigned char *p = row + static_cast<long long>(x) * bpp;
                if (!inPlace) {
                    group->getPixel(sx + x, sy + y, pixel);
                    p = pixel;
                }
                d[x] = value(scaledLuminosity(groupMode, p));
            }
        }
    }
    if (gw < 1 || gh < 1) {
        maskData[0] = outside;
        splash->setSoftMask(mask, 0, 0, outside);
    } else {
        splash->setSoftMask(mask, bx, by, outside);
    }
    popTransparencyGroup();
}

void SplashOutputDev::clearSoftMask(GfxState *)
{
    splash->setSoftMask(nullptr);
}

void SplashOutputDev::discardTransparencyGroups()
{
    while (SplashGroupFrame *frame = transpGroupStack) {
        if (splash != frame->origSplash) {
            delete splash;
            bitmap = frame->origBitmap;
            splash = frame->origSplash;
            colorMode = bitmap->getMode();
        }
        popTransparencyGroup();
    }
}

void SplashOutputDev::setSoftMaskFromImageMask(GfxState *state, Object *, Stream *str, int width, int height, bool invert, bool, double *baseMatrix)
{
    if (state->getFillColorSpace()->isNonMarking()) {
        return;
    }
    for (int i = 0; i < 6; ++i) {
        if (!std::isfinite(state->getCTM()[i])) {
            return;
        }
    }
    const double unitBox[4] = { 0, 0, 1, 1 };
    beginTransparencyGroup(state, unitBox, nullptr, false, false, false);
    SplashGroupFrame *frame = transpGroupStack;
    frame->forImageMask = true;
    baseMatrix[4] -= frame->tx;
    baseMatrix[5] -= frame->ty;

    const double *ctm = state->getCTM();
    const double mat[6] = { ctm[0], ctm[1], -ctm[2], -ctm[3], ctm[2] + ctm[4], ctm[3] + ctm[5] };
    const int w = frame->tBitmap->getWidth(), h = frame->tBitmap->getHeight();
    const long long bytes = bitmapBytes(w, h, 1, splashModeMono8, false);
    auto mask = std::make_unique<SplashBitmap>(1, 1, 1, splashModeMono8, false);
    if (reserveGroupMemory(bytes)) {
        auto full = std::make_unique<SplashBitmap>(w, h, 1, splashModeMono8, false);
        if (full->getDataPtr()) {
            mask = std::move(full);
            frame->budgetBytes += bytes;
        } else {
            releaseGroupMemory(bytes);
        }
    }
    if (mask->getDataPtr()) {
        Splash maskSplash(mask.get(), vectorAntialias);
        const SplashColor zero = {};
        maskSplash.clear(zero, 0);
        const SplashColor full = { 255 };
        maskSplash.setFillPattern(new SplashSolidColor(full));
        // Only a mask of the group's size is painted; a smaller one (no
        // storage) stays empty, so the pattern shows nowhere.
        if (mask->getWidth() == w && mask->getHeight() == h) {
            fillStencilMask(&maskSplash, str, width, height, invert, mat, t3GlyphStack != nullptr);
        }
    }
    frame->softMask = mask.release();
    str->close();
}

void SplashOutputDev::unsetSoftMaskFromImageMask(GfxState *state, double *baseMatrix)
{
    SplashGroupFrame *frame = transpGroupStack;
    // Only the group that setSoftMaskFromImageMask began is ended here.
    if (!frame || !frame->forImageMask || splash == frame->origSplash) {
        return;
    }
    SplashBitmap *group = bitmap;
    if (unsigned char *alpha = group->getAlphaPtr()) {
        const long long n = static_cast<long long>(group->getWidth()) * group->getHeight();
        SplashBitmap *mask = frame->softMask;
        if (mask && mask->getDataPtr() && mask->getWidth() == group->getWidth() && mask->getHeight() == group->getHeight()) {
            std::memcpy(alpha, mask->getDataPtr(), static_cast<size_t>(n));
        } else {
            std::memset(alpha, 0, static_cast<size_t>(n));
        }
    }
    delete frame->softMask;
    frame->softMask = nullptr;
    endTransparencyGroup(state);
    baseMatrix[4] += frame->tx;
    baseMatrix[5] += frame->ty;
    const double unitBox[4] = { 0, 0, 1, 1 };
    paintTransparencyGroup(state, unitBox);
}
