// Images of Splash: resampling to device size, the clipped block copy and
// the general transform.

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "base/Error.h"
#include "raster/Splash.h"
#include "raster/SplashBitmap.h"
#include "raster/SplashClip.h"
#include "raster/SplashImageResample.h"
#include "raster/SplashState.h"

namespace {

// Adapts a row callback and its opaque data pointer to the interface the resamplers pull from. The
// pointer is borrowed, so the data must outlive the puller.
class ImageRowPuller : public SplashRowPuller
{
public:
    ImageRowPuller(SplashImageRowSource srcA, void *dataA) : src(srcA), data(dataA) {}
    void next(unsigned char *color, unsigned char *alpha) override { src(data, color, alpha); }

private:
    SplashImageRowSource src;
    void *data;
};

unsigned char imageOpacity(double alpha)
{
    // Out-of-range opacities are clamped before the cast, which would otherwise wrap: 1.2 gives
    // 306 and ends as 255.
    return static_cast<unsigned char>(std::clamp(splashRound(alpha * 255), 0, 255));
}

int toInt(long long v)
{
    // Saturates rather than wraps. A coordinate of 3000000000 becomes 2147483647 and stays far to
    // the right, where a plain cast would turn it into a negative number on the other side of the
    // page.
    return static_cast<int>(std::clamp<long long>(v, INT_MIN, INT_MAX));
}

// Calls f with a reader of one pixel of a resampled bitmap (memory order
// in, component order out) and the bytes per pixel, for the bitmap's mode;
// the switch stays out of the pixel loops.
template<typename F>
void withPixelReader(SplashColorMode mode, F &&f)
{
    // Each case passes a lambda of its own type, so f is instantiated once for each reader and the
    // call can be inlined in the caller's loop. A mode without a case calls nothing, and nothing
    // is drawn.
    switch (mode) {
    case splashModeMono8:
    case splashModeMono1:
        f([](const unsigned char *p, SplashColorPtr c) { c[0] = p[0]; }, 1);
        break;
    case splashModeRGB8:
        f([](const unsigned char *p, SplashColorPtr c) { std::memcpy(c, p, 3); }, 3);
        break;
    case splashModeBGR8:
        f(
            [](const unsigned char *p, SplashColorPtr c) {
                // Memory holds blue first and the pipe's colour red first: the bytes 10, 20, 30
                // are read as 30, 20, 10.
                c[0] = p[2];
                c[1] = p[1];
                c[2] = p[0];
            },
            3);
        break;
    case splashModeXBGR8:
        f(
            [](const unsigned char *p, SplashColorPtr c) {
                c[0] = p[2];
                c[1] = p[1];
                c[2] = p[0];
                c[3] = p[3];
            },
            4);
        break;
    case splashModeCMYK8:
        f([](const unsigned char *p, SplashColorPtr c) { std::memcpy(c, p, 4); }, 4);
        break;
    case splashModeDeviceN8:
        f([](const unsigned char *p, SplashColorPtr c) { std::memcpy(c, p, 8); }, 8);
        break;
    }
}

enum ResampleKind
{
    resampleBox = 0,
    resampleBilinear = 1
};

// Resampling runs in the source's colour order; bitmaps hold the mode's
// memory order.
void toMemoryOrder(SplashBitmap *bitmap, int nComps)
{
    // This must run exactly once on a resampled bitmap, since a second swap would undo the first.
    // nComps serves as the step from pixel to pixel, and for XBGR8 the fourth byte is set to 255
    // whatever the resampler left there.
    const SplashColorMode mode = bitmap->getMode();
    if (mode != splashModeBGR8 && mode != splashModeXBGR8) {
        return;
    }
    for (int y = 0; y < bitmap->getHeight(); ++y) {
        unsigned char *p = bitmap->getDataPtr() + static_cast<long long>(y) * bitmap->getRowStride();
        for (int x = 0; x < bitmap->getWidth(); ++x, p += nComps) {
            std::swap(p[0], p[2]);
            if (mode == splashModeXBGR8) {
                p[3] = 255;
            }
        }
    }
}

// Bilinear enlargement below 4x (or when asked for), never for tiles; box
// resampling otherwise.
int resampleKindFor(int srcWidth, int srcHeight, int scaledWidth, int scaledHeight, bool interpolate, bool tilingPattern)
{
    // The callers have checked that the source sizes are at least 1, which the divisions need.
    // They are whole-number divisions: 100 pixels enlarged to 399 give 3 and are bilinear, while
    // 400 give 4 and use the box. An unchanged size counts as enlarged, and both directions must
    // qualify.
    const bool enlarged = scaledHeight >= srcHeight && scaledWidth >= srcWidth;
    const bool bilinear = enlarged && !tilingPattern && (interpolate || (scaledWidth / srcWidth < 4 && scaledHeight / srcHeight < 4));
    return bilinear ? resampleBilinear : resampleBox;
}

// The window of the scaled image into sink, as scaleImage makes it.
bool resampleImage(SplashImageRowSource src, void *srcData, int nComps, bool srcAlpha, int srcWidth, int srcHeight, int scaledWidth, int scaledHeight,
                   bool interpolate, bool tilingPattern, const SplashResampleWindow &win, SplashRowSink &sink)
{
    // Windows are half open, so x1 may equal scaledWidth, while an empty window with x0 equal to
    // x1 is refused. The size checks also guard the divisions in resampleKindFor.
    if (srcWidth < 1 || srcHeight < 1 || scaledWidth < 1 || scaledHeight < 1 || win.x0 < 0 || win.y0 < 0 || win.x1 > scaledWidth
        || win.y1 > scaledHeight || win.x0 >= win.x1 || win.y0 >= win.y1) {
        return false;
    }
    ImageRowPuller puller(src, srcData);
    if (resampleKindFor(srcWidth, srcHeight, scaledWidth, scaledHeight, interpolate, tilingPattern) == resampleBilinear) {
        return splashBilinearResample(puller, srcWidth, srcHeight, scaledWidth, scaledHeight, win, nComps, srcAlpha, sink);
    }
    return splashBoxResample(puller, srcWidth, srcHeight, scaledWidth, scaledHeight, win, nComps, srcAlpha, 1, sink);
}

} // namespace

// Draws an image whose unit square mat places on the device. An upright image, mirrored vertically
// or not, is resampled to its device size and blitted here; rotation, skew or a negative x scale
// goes to arbitraryTransformImage. On both ways the part outside the clip's window is cut off
// before resampling, so a hugely enlarged image costs no more than what can be seen of it.
SplashStatus Splash::drawImage(SplashImageRowSource src, SplashResampleHook hook, void *srcData, SplashColorMode srcMode, bool srcAlpha, int w, int h,
                               const double *mat, bool interpolate, bool tilingPattern)
{
    if (debugMode) {
        std::printf("drawImage: srcMode=%d srcAlpha=%d w=%d h=%d mat=[%.2f %.2f %.2f %.2f %.2f %.2f]\n", srcMode, srcAlpha ? 1 : 0, w, h, mat[0], mat[1],
                    mat[2], mat[3], mat[4], mat[5]);
    }
    const SplashColorMode mode = bitmap->getMode();
    // Both gray bitmap modes take 8-bit gray images. Other modes need an exact match, so an RGB8
    // image is refused on a BGR8 bitmap rather than converted.
    const bool modeOk = (mode == splashModeMono1 || mode == splashModeMono8) ? srcMode == splashModeMono8 : srcMode == mode;
    if (!modeOk || !splashModeIsValid(srcMode)) {
        return splashErrModeMismatch;
    }
    const int nComps = splashColorModeNComps[srcMode];
    // Written as a negated comparison so that a NaN determinant, for which each comparison is
    // false, is refused as well.
    if (!(std::fabs(mat[0] * mat[3] - mat[1] * mat[2]) >= 0.000001)) {
        return splashErrSingularMatrix;
    }
    if (!(mat[1] == 0 && mat[2] == 0 && mat[0] > 0 && mat[3] != 0)) {
        return arbitraryTransformImage(src, hook, srcData, srcMode, nComps, srcAlpha, w, h, mat, interpolate, tilingPattern);
    }
    const SplashAxisPlacement place(mat, false);
    // The clip test takes inclusive pixel bounds, while place ends one past the last pixel; hence
    // the minus ones.
    const SplashClipResult clipRes = state->clip->testRectangle(toInt(place.x0), toInt(place.y0), toInt(place.x1 - 1), toInt(place.y1 - 1));
    opClipRes = clipRes;
    if (clipRes == splashClipAllOutside) {
        return splashOk;
    }
    // The sizes stay in 64 bits until they are known to fit an int, since the resampling calls
    // below cast them. A source size of zero passes this test and is refused by the resampler.
    const long long scaledWidth = place.x1 - place.x0, scaledHeight = place.y1 - place.y0;
    if (h < 0 || w < 0 || scaledWidth > INT_MAX || scaledHeight > INT_MAX) {
        return splashErrBadArg;
    }
    int wx0, wy0, wx1, wy1;
    if (!imageClipWindow(place.x0, place.y0, place.x1, place.y1, &wx0, &wy0, &wx1, &wy1)) {
        return splashOk;
    }
    const SplashResampleWindow win = place.window(wx0, wy0, wx1, wy1);
    // The visible window can lie wholly inside the clip although the whole image does not. For a
    // large image cut by a page-sized clip this second test lets blitImage take its unclipped
    // path. An image already inside needs no new test.
    const SplashClipResult winRes = clipRes == splashClipAllInside ? clipRes : state->clip->testRectangle(wx0, wy0, wx1 - 1, wy1 - 1);
    // Rows of a large window go to the bitmap as they are resampled.
    const int stripRows = SplashStripRowSink::rowsFor(static_cast<long long>(win.width()) * (nComps + (srcAlpha ? 1 : 0)));
    // A hook has to see the complete scaled bitmap, so its presence rules out working in strips.
    // Without one, a tall window is drawn strip by strip and its full bitmap is never allocated.
    if (!hook && win.height() > stripRows) {
        const int winH = win.height();
        SplashStripRowSink sink(win.width(), winH, stripRows, srcMode, srcAlpha, [&](SplashBitmap *strip, int first) {
            toMemoryOrder(strip, nComps);
            int y = wy0 + first;
            // Strips arrive in the scaled image's row order but land from the bottom up, and each
            // is also flipped in itself. With 100 window rows and strips of 16, the first goes to
            // wy0 + 84 and the second to wy0 + 68.
            if (place.flipped) {
                vertFlipImage(strip, strip->getWidth(), strip->getHeight(), nComps);
                y = wy0 + winH - first - strip->getHeight();
            }
            blitImage(strip, srcAlpha, wx0, y, winRes);
        });
        if (!sink.ok() || !resampleImage(src, srcData, nComps, srcAlpha, w, h, static_cast<int>(scaledWidth), static_cast<int>(scaledHeight),
                                         interpolate, tilingPattern, win, sink)) {
            return splashErrBadArg;
        }
        sink.finish();
        return splashOk;
    }
    std::unique_ptr<SplashBitmap> scaled = scaleImage(src, srcData, srcMode, nComps, srcAlpha, w, h, static_cast<int>(scaledWidth),
                                                      static_cast<int>(scaledHeight), interpolate, tilingPattern, &win);
    if (!scaled) {
        return splashErrBadArg;
    }
    // The hook runs before the flip and the blit: it gets the rows in the scaled image's own
    // order, the colours in memory order, and no more than the window's part of the image.
    if (hook) {
        hook(srcData, scaled.get());
    }
    if (place.flipped) {
        vertFlipImage(scaled.get(), win.width(), win.height(), nComps);
    }
    blitImage(scaled.get(), srcAlpha, wx0, wy0, winRes);
    return splashOk;
}

// Resamples an image into a new bitmap. The window is given in pixels of the scaled image, and the
// bitmap has the window's size, not the scaled size; a null window means the whole image. Bad
// sizes, a failed allocation or a failed resampling give null.
std::unique_ptr<SplashBitmap> Splash::scaleImage(SplashImageRowSource src, void *srcData, SplashColorMode srcMode, int nComps, bool srcAlpha,
                                                 int srcWidth, int srcHeight, int scaledWidth, int scaledHeight, bool interpolate, bool tilingPattern,
                                                 const SplashResampleWindow *window)
{
    if (srcWidth < 1 || srcHeight < 1 || scaledWidth < 1 || scaledHeight < 1 || !splashModeIsValid(srcMode)
        || nComps != splashColorModeNComps[srcMode]) {
        return nullptr;
    }
    const SplashResampleWindow whole = { 0, 0, scaledWidth, scaledHeight };
    const SplashResampleWindow &win = window ? *window : whole;
    if (win.x0 < 0 || win.y0 < 0 || win.x1 > scaledWidth || win.y1 > scaledHeight || win.x0 >= win.x1 || win.y0 >= win.y1) {
        return nullptr;
    }
    auto dest = std::make_unique<SplashBitmap>(win.width(), win.height(), 1, srcMode, srcAlpha);
    if (!dest->getDataPtr() || (srcAlpha && !dest->getAlphaPtr())) {
        return nullptr;
    }
    bool ok;
    // Shrinking in either direction leads to the box filter, whatever interpolate says. An
    // unchanged size counts as up, so an image of 100 rows scaled to 100 goes on to the width
    // test.
    if (scaledHeight < srcHeight) {
        if (scaledWidth < srcWidth) {
            ok = scaleImageYdownXdown(src, srcData, srcMode, nComps, srcAlpha, srcWidth, srcHeight, scaledWidth, scaledHeight, dest.get(), &win);
        } else {
            ok = scaleImageYdownXup(src, srcData, srcMode, nComps, srcAlpha, srcWidth, srcHeight, scaledWidth, scaledHeight, dest.get(), &win);
        }
    } else if (scaledWidth < srcWidth) {
        ok = scaleImageYupXdown(src, srcData, srcMode, nComps, srcAlpha, srcWidth, srcHeight, scaledWidth, scaledHeight, dest.get(), &win);
    } else if (resampleKindFor(srcWidth, srcHeight, scaledWidth, scaledHeight, interpolate, tilingPattern) == resampleBilinear) {
        ok = scaleImageYupXupBilinear(src, srcData, srcMode, nComps, srcAlpha, srcWidth, srcHeight, scaledWidth, scaledHeight, dest.get(), &win);
    } else {
        ok = scaleImageYupXup(src, srcData, srcMode, nComps, srcAlpha, srcWidth, srcHeight, scaledWidth, scaledHeight, dest.get(), &win);
    }
    if (!ok) {
        return nullptr;
    }
    return dest;
}

// The common end of the five scaling variants. It relies on scaleImage for the checks of the
// source size and the window's range, and itself makes sure that dest can take the result.
bool Splash::scaleImageWindow(SplashImageRowSource src, void *srcData, int nComps, bool srcAlpha, int srcWidth, int srcHeight, int scaledWidth,
                              int scaledHeight, SplashBitmap *dest, const SplashResampleWindow *window, int kind)
{
    const SplashResampleWindow whole = { 0, 0, scaledWidth, scaledHeight };
    const SplashResampleWindow &win = window ? *window : whole;
    // The sink writes rows of the window's width straight into dest's memory, so a bitmap of any
    // other size would be overrun or left partly unfilled.
    if (!dest || !dest->getDataPtr() || (srcAlpha && !dest->getAlphaPtr()) || dest->getWidth() != win.width() || dest->getHeight() != win.height()) {
        return false;
    }
    ImageRowPuller puller(src, srcData);
    SplashBlockRowSink sink(dest->getDataPtr(), dest->getRowStride(), dest->getAlphaPtr(), dest->getWidth());
    const bool ok = kind == resampleBilinear
        ? splashBilinearResample(puller, srcWidth, srcHeight, scaledWidth, scaledHeight, win, nComps, srcAlpha, sink)
        : splashBoxResample(puller, srcWidth, srcHeight, scaledWidth, scaledHeight, win, nComps, srcAlpha, 1, sink);
    if (!ok) {
        return false;
    }
    // The resampler has worked in the source's colour order up to here, and dest leaves this
    // method in its mode's memory order.
    toMemoryOrder(dest, nComps);
    return true;
}

// The mode argument has no name in these variants because dest carries the mode, which
// toMemoryOrder reads from there.
bool Splash::scaleImageYdownXdown(SplashImageRowSource src, void *srcData, SplashColorMode, int nComps, bool srcAlpha, int srcWidth, int srcHeight,
                                  int scaledWidth, int scaledHeight, SplashBitmap *dest, const SplashResampleWindow *window)
{
    return scaleImageWindow(src, srcData, nComps, srcAlpha, srcWidth, srcHeight, scaledWidth, scaledHeight, dest, window, resampleBox);
}

bool Splash::scaleImageYdownXup(SplashImageRowSource src, void *srcData, SplashColorMode, int nComps, bool srcAlpha, int srcWidth, int srcHeight,
                                int scaledWidth, int scaledHeight, SplashBitmap *dest, const SplashResampleWindow *window)
{
    return scaleImageWindow(src, srcData, nComps, srcAlpha, srcWidth, srcHeight, scaledWidth, scaledHeight, dest, window, resampleBox);
}

bool Splash::scaleImageYupXdown(SplashImageRowSource src, void *srcData, SplashColorMode, int nComps, bool srcAlpha, int srcWidth, int srcHeight,
                                int scaledWidth, int scaledHeight, SplashBitmap *dest, const SplashResampleWindow *window)
{
    return scaleImageWindow(src, srcData, nComps, srcAlpha, srcWidth, srcHeight, scaledWidth, scaledHeight, dest, window, resampleBox);
}

// The one variant that asks for bilinear filtering; scaleImage picks it when neither direction
// shrinks and resampleKindFor agrees.
bool Splash::scaleImageYupXupBilinear(SplashImageRowSource src, void *srcData, SplashColorMode, int nComps, bool srcAlpha, int srcWidth,
                                      int srcHeight, int scaledWidth, int scaledHeight, SplashBitmap *dest, const SplashResampleWindow *window)
{
    return scaleImageWindow(src, srcData, nComps, srcAlpha, srcWidth, srcHeight, scaledWidth, scaledHeight, dest, window, resampleBilinear);
}

bool Splash::scaleImageYupXup(SplashImageRowSource src, void *srcData, SplashColorMode, int nComps, bool srcAlpha, int srcWidth, int srcHeight,
                              int scaledWidth, int scaledHeight, SplashBitmap *dest, const SplashResampleWindow *window)
{
    if (srcWidth < 1) {
        error(internalError, -1, "Couldn't allocate memory for lineBuf in Splash::scaleImageYupXup");
        return false;
    }
    return scaleImageWindow(src, srcData, nComps, srcAlpha, srcWidth, srcHeight, scaledWidth, scaledHeight, dest, window, resampleBox);
}

void Splash::blitImage(SplashBitmap *src, bool srcAlpha, int xDest, int yDest)
{
    // The last column and row are computed in 64 bits, since a position near the int limit plus
    // the image size would overflow, and are then clamped for the clip test.
    const long long x1 = static_cast<long long>(xDest) + src->getWidth() - 1, y1 = static_cast<long long>(yDest) + src->getHeight() - 1;
    const SplashClipResult clipRes = state->clip->testRectangle(xDest, yDest, toInt(x1), toInt(y1));
    if (clipRes != splashClipAllOutside) {
        blitImage(src, srcAlpha, xDest, yDest, clipRes);
    }
}

// Splits the image into a central block that needs no clip test and up to four strips around it,
// which blitImageClipped draws with the clip applied. The parts must not overlap: a translucent
// pixel drawn twice would be blended twice. The bounds x0 to y1 are half open and count from the
// image's corner.
void Splash::blitImage(SplashBitmap *src, bool srcAlpha, int xDest, int yDest, SplashClipResult clipRes)
{
    if (!src || !src->getDataPtr() || !bitmap->getDataPtr() || (srcAlpha && !src->getAlphaPtr())) {
        return;
    }
    const int w = src->getWidth(), h = src->getHeight();
    const SplashClip *clip = state->clip.get();
    long long x0, y0, x1, y1;
    if (clipRes == splashClipAllInside) {
        x0 = 0;
        y0 = 0;
        x1 = w;
        y1 = h;
    } else if (clip->getNumPaths() == 0) {
        // The block takes just the pixels a rectangular clip covers completely. With xDest 5 and a
        // clip from 10.3 to 20.7, x0 is 11 - 5 = 6 and x1 is 20 - 5 = 15. Device columns 10 and
        // 20, covered in part, are left to the side strips. The outer max keeps an empty block
        // from having its end before its start.
        x0 = std::max<long long>(splashImgCeil(clip->getXMin()) - xDest, 0);
        y0 = std::max<long long>(splashImgCeil(clip->getYMin()) - yDest, 0);
        x1 = std::max(std::min<long long>(splashImgFloor(clip->getXMax()) - xDest, w), x0);
        y1 = std::max(std::min<long long>(splashImgFloor(clip->getYMax()) - yDest, h), y0);
    } else {
        // A clip with paths has no block that is known to be free. The block becomes empty at the
        // lower right corner, which makes the upper strip below cover the whole image.
        x0 = x1 = w;
        y0 = y1 = h;
    }
    // The unclipped block never leaves the bitmap.
    x0 = std::max<long long>(x0, -static_cast<long long>(xDest));
    // A negative position skips that many rows: yDest -5 gives a y0 of at least 5.
    y0 = std::max<long long>(y0, -static_cast<long long>(yDest));
    x1 = std::max(std::min<long long>(x1, static_cast<long long>(bitmap->getWidth()) - xDest), x0);
    y1 = std::max(std::min<long long>(y1, static_cast<long long>(bitmap->getHeight()) - yDest), y0);
    // An image wholly left of the bitmap can push x0 past its width: with a width of 10 and xDest
    // -15, x0 is 15. It is pulled back to 10 so that the strips below never reach beyond the
    // image.
    if (x0 > w) {
        x0 = x1 = w;
    }
    if (y0 > h) {
        y0 = y1 = h;
    }

    if (x0 < x1 && y0 < y1) {
        // The pipe is given the pixel array itself, so the loop below changes the colour by
        // writing to pixel and does not set the pipe up again.
        SplashPipe pipe;
        SplashColor pixel = {};
        setupPipe(&pipe, toInt(xDest + x0), toInt(yDest + y0), nullptr, pixel, imageOpacity(state->fillAlpha), srcAlpha, false);
        const SplashColorMode mode = bitmap->getMode();
        // Equal modes mean equal byte layouts, so rows can go across without being unpacked.
        // Source alpha, a blend function or a pipe that is not opaque needs the old pixel and
        // takes the pipe instead.
        const bool plainCopy = pipe.opaque && !state->blendFunc && !srcAlpha && src->getMode() == mode
            && (mode == splashModeMono8 || mode == splashModeRGB8 || mode == splashModeBGR8 || mode == splashModeXBGR8);
        if (plainCopy) {
            // An opaque pipe without a blend mode (simple runner or general
            // routine) writes the transferred colour and full alpha: done
            // here a row at a time, in memory order.
            const SplashTransferTables &t = *state->transfer;
            const int bpp = mode == splashModeMono8 ? 1 : (mode == splashModeXBGR8 ? 4 : 3);
            const unsigned char *tables[4] = { t.gray, t.gray, t.gray, nullptr };
            if (mode == splashModeRGB8) {
                tables[0] = t.rgb[0];
                tables[1] = t.rgb[1];
                tables[2] = t.rgb[2];
            } else if (mode != splashModeMono8) {
                // The tables are indexed by byte position. Blue is the first byte here, so the
                // blue table comes first and the red one third.
                tables[0] = t.rgb[2];
                tables[1] = t.rgb[1];
                tables[2] = t.rgb[0];
            }
            // Without transfer functions (the usual case) the rows are copies.
            bool identity = bpp != 4;
            // XBGR8 starts out as not identical because its fourth byte has to be written as 255,
            // which a copy would not do. For the other modes the first table entry that changes
            // its value ends both loops.
            for (int c = 0; c < (bpp == 1 ? 1 : 3) && identity; ++c) {
                for (int v = 0; v < 256 && identity; ++v) {
                    identity = tables[c][v] == v;
                }
            }
            for (long long y = y0; y < y1; ++y) {
                const unsigned char *sp = src->getDataPtr() + y * src->getRowStride() + x0 * bpp;
                unsigned char *dp = bitmap->getDataPtr() + (yDest + y) * bitmap->getRowStride() + (xDest + x0) * bpp;
                if (identity) {
                    std::memcpy(dp, sp, static_cast<size_t>((x1 - x0) * bpp));
                }
                // After a row copy the loop starts at x1 and does nothing.
                for (long long x = identity ? x1 : x0; x < x1; ++x, sp += bpp, dp += bpp) {
                    dp[0] = tables[0][sp[0]];
                    if (bpp > 1) {
                        dp[1] = tables[1][sp[1]];
                        dp[2] = tables[2][sp[2]];
                        if (bpp == 4) {
                            dp[3] = 255;
                        }
                    }
                }
                // The alpha plane has one byte a pixel and no row padding, so its rows are stepped
                // by the width and not by the row stride.
                if (unsigned char *alpha = bitmap->getAlphaPtr()) {
                    std::memset(alpha + (yDest + y) * bitmap->getWidth() + xDest + x0, 255, static_cast<size_t>(x1 - x0));
                }
            }
        } else {
        withPixelReader(src->getMode(), [&](auto read, int bpp) {
            for (long long y = y0; y < y1; ++y) {
                // A runner moves the pipe on by one pixel, so it needs placing once at the start
                // of each row.
                movePipeTo(&pipe, toInt(xDest + x0), toInt(yDest + y));
                const unsigned char *alpha = srcAlpha ? src->getAlphaPtr() + y * w : nullptr;
                const unsigned char *p = src->getDataPtr() + y * src->getRowStride() + x0 * bpp;
                for (long long x = x0; x < x1; ++x, p += bpp) {
                    read(p, pixel);
                    if (alpha) {
                        pipe.shape = alpha[x];
                    }
                    (this->*pipe.runner)(&pipe);
                }
            }
        });
        }
    }
    const int ix0 = static_cast<int>(x0), iy0 = static_cast<int>(y0), ix1 = static_cast<int>(x1), iy1 = static_cast<int>(y1);
    // The upper and lower strips take the full width, the side strips just the block's rows, so no
    // corner is drawn twice. For a 10 by 10 image with a block of columns 2 to 7 and rows 3 to 6,
    // the strips hold 30, 30, 8 and 8 pixels and the block 24, together 100. Parts beyond the
    // bitmap are cut off in blitImageClipped.
    if (iy0 > 0) {
        blitImageClipped(src, srcAlpha, 0, 0, xDest, yDest, w, iy0);
    }
    if (iy1 < h) {
        blitImageClipped(src, srcAlpha, 0, iy1, xDest, yDest + iy1, w, h - iy1);
    }
    if (ix0 > 0 && iy0 < iy1) {
        blitImageClipped(src, srcAlpha, 0, iy0, xDest, yDest + iy0, ix0, iy1 - iy0);
    }
    if (ix1 < w && iy0 < iy1) {
        blitImageClipped(src, srcAlpha, ix1, iy0, xDest + ix1, yDest + iy0, w - ix1, iy1 - iy0);
    }
}

// Draws a rectangle of the image with the clip applied to each pixel. With vector antialiasing,
// the clip's coverage is multiplied into the shape, by a short way for rectangular clips and
// through drawAAPixel for others. Without it, testPixel draws or drops the whole pixel.
void Splash::blitImageClipped(SplashBitmap *src, bool srcAlpha, int xSrc, int ySrc, int xDest, int yDest, int w, int h)
{
    if (!src || !src->getDataPtr() || !bitmap->getDataPtr() || (srcAlpha && !src->getAlphaPtr()) || w <= 0 || h <= 0) {
        return;
    }
    // Only the part of the rectangle inside both bitmaps.
    const long long sx0 = std::max({ 0LL, static_cast<long long>(-xSrc), -static_cast<long long>(xDest) });
    // The bounds count from the rectangle's corner and apply to source and target alike: a yDest
    // of -3 gives sy0 = 3, which skips three rows in both.
    const long long sy0 = std::max({ 0LL, static_cast<long long>(-ySrc), -static_cast<long long>(yDest) });
    const long long sx1 = std::min({ static_cast<long long>(w), static_cast<long long>(src->getWidth()) - xSrc,
                                     static_cast<long long>(bitmap->getWidth()) - xDest });
    const long long sy1 = std::min({ static_cast<long long>(h), static_cast<long long>(src->getHeight()) - ySrc,
                                     static_cast<long long>(bitmap->getHeight()) - yDest });
    if (sx0 >= sx1 || sy0 >= sy1) {
        return;
    }
    const SplashClip *clip = state->clip.get();
    SplashPipe pipe;
    SplashColor pixel = {};
    const int srcW = src->getWidth();
    if (vectorAntialias) {
        // The pipe is set up to use a shape even if the image has no alpha, because the clip's
        // edge coverage is passed in through it.
        setupPipe(&pipe, toInt(xDest + sx0), toInt(yDest + sy0), nullptr, pixel, imageOpacity(state->fillAlpha), true, false);
        aaBufY = -1;
        if (clip->getNumPaths() == 0 && aaBuf) {
            // A rectangle covers the same sub-pixel columns on every row:
            // drawAAPixel's coverage without building its buffer per row.
            long long lo, hi;
            clip->aaRectColumns(aaBuf->getWidth(), &lo, &hi);
            for (long long y = sy0; y < sy1; ++y) {
                const int dy = static_cast<int>(yDest + y), py = static_cast<int>(ySrc + y);
                // A row within the clip's whole-pixel range counts as covered over its full
                // height, and other rows are skipped.
                if (dy < clip->getYMinI() || dy > clip->getYMaxI()) {
                    continue;
                }
                for (long long x = sx0; x < sx1; ++x) {
                    const long long dx = xDest + x;
                    // A pixel is four sub-pixel columns wide, and lo to hi is the half-open range
                    // the clip covers. Pixel 10 spans columns 40 to 44; with lo = 42 and hi = 100
                    // two of them are covered. Zero or less means the pixel lies outside.
                    const long long columns = std::min(hi, 4 * dx + 4) - std::max(lo, 4 * dx);
                    if (columns <= 0) {
                        continue;
                    }
                    const int px = static_cast<int>(xSrc + x);
                    src->getPixel(px, py, pixel);
                    const int shape = srcAlpha ? src->getAlphaPtr()[static_cast<long long>(py) * srcW + px] : 255;
                    movePipeTo(&pipe, static_cast<int>(dx), dy);
                    // The covered columns count for four sub-rows each, so two columns give 8
                    // samples of 16. The gamma table turns the samples into a coverage, which is
                    // multiplied by the image's alpha and scaled back to a byte.
                    pipe.shape = static_cast<unsigned char>(div255(static_cast<int>(aaGamma[4 * columns] * shape)));
                    (this->*pipe.runner)(&pipe);
                }
            }
            return;
        }
        for (long long y = sy0; y < sy1; ++y) {
            for (long long x = sx0; x < sx1; ++x) {
                const int px = static_cast<int>(xSrc + x), py = static_cast<int>(ySrc + y);
                src->getPixel(px, py, pixel);
                // The image's alpha is put into the shape before the call, anew for each pixel,
                // since drawAAPixel is to combine it with the coverage at that place.
                pipe.shape = srcAlpha ? src->getAlphaPtr()[static_cast<long long>(py) * srcW + px] : 255;
                drawAAPixel(&pipe, static_cast<int>(xDest + x), static_cast<int>(yDest + y));
            }
        }
        return;
    }
    setupPipe(&pipe, toInt(xDest + sx0), toInt(yDest + sy0), nullptr, pixel, imageOpacity(state->fillAlpha), srcAlpha, false);
    for (long long y = sy0; y < sy1; ++y) {
        const int dy = static_cast<int>(yDest + y), py = static_cast<int>(ySrc + y);
        movePipeTo(&pipe, static_cast<int>(xDest + sx0), dy);
        for (long long x = sx0; x < sx1; ++x) {
            const int dx = static_cast<int>(xDest + x), px = static_cast<int>(xSrc + x);
            if (clip->testPixel(dx, dy)) {
                src->getPixel(px, py, pixel);
                if (srcAlpha) {
                    pipe.shape = src->getAlphaPtr()[static_cast<long long>(py) * srcW + px];
                }
                (this->*pipe.runner)(&pipe);
            } else {
                // A pixel that is not drawn must still move the pipe on, or the rest of the row
                // would land too far to the left.
                skipPixel(&pipe);
            }
        }
    }
}

namespace {

// floor(t) clamped to the window [w0, w1) (w0 >= 0), relative to w0: the
// image index clamped to the scaled image and then to its window, NaN as 0.
int windowIndex(double t, int w0, int w1)
{
    // The comparisons come before the cast because casting a NaN or a value beyond the int range
    // is undefined. For a window from 10 to 20, 9.7 gives 0, 14.6 gives 4 and 25 gives 9. As w0 is
    // not negative, the cast rounds down like floor.
    if (!(t >= w0)) {
        return 0;
    }
    if (t >= w1 - 1) {
        return w1 - 1 - w0;
    }
    return static_cast<int>(t) - w0;
}

long long extentOf(double a, double e)
{
    // The pixels spanned between e and e + a. The sign of a decides which end is the upper one, so
    // the larger value is rounded up and the smaller one down in both cases.
    return a >= 0 ? splashImgUpper(a + e) - splashImgLower(e) : splashImgUpper(e) - splashImgLower(a + e);
}

// The intermediate height of a small or tiled transformed image: the larger
// device extent of the second matrix column, raised by the span between the
// corner and the sheared far edge.
long long smallImageHeight(const double *m)
{
    long long t0 = extentOf(m[2], m[4]);
    // s is how far the first column's direction has moved in x on reaching the height m[3]. The
    // distance from m[2] to s is the horizontal gap between the two edges parallel to that
    // direction. For 10, 5, -3, 6 it runs from -3 to 12, about 15 pixels, where m[2] alone spans
    // 3. The test keeps a tiny divisor from blowing s up.
    if (std::fabs(m[1]) >= 1) {
        const double s = m[0] * m[3] / m[1];
        t0 = std::max(t0, m[2] >= 0 ? splashImgUpper(m[2]) - splashImgLower(s) : splashImgUpper(s) - splashImgLower(m[2]));
    }
    long long t1 = extentOf(m[3], m[5]);
    if (std::fabs(m[0]) >= 1) {
        const double s = m[1] * m[2] / m[0];
        t1 = std::max(t1, m[3] >= 0 ? splashImgUpper(m[3]) - splashImgLower(s) : splashImgUpper(s) - splashImgLower(m[3]));
    }
    const long long t = std::max(t0, t1);
    // The caller divides by this height, so it must not be zero.
    return t == 0 ? 1 : t;
}

} // namespace

// Draws a rotated, skewed or mirrored image in two steps. It first scales the image, unrotated, to
// about its device size. Then it walks the device rows of the parallelogram and takes for each
// pixel the scaled pixel that the inverse matrix finds under its centre. Going from device to
// image leaves no holes, which mapping image pixels forward could do.
SplashStatus Splash::arbitraryTransformImage(SplashImageRowSource src, SplashResampleHook hook, void *srcData, SplashColorMode srcMode, int nComps,
                                             bool srcAlpha, int srcWidth, int srcHeight, const double *mat, bool interpolate, bool tilingPattern)
{
    const SplashTransformCorners corners(mat, false);
    // Corners beyond the int range cannot be scan converted; nothing is drawn.
    if (!corners.inRange) {
        return splashErrBadArg;
    }
    const double *vx = corners.vx, *vy = corners.vy;
    const long long xMin = corners.xMin, yMin = corners.yMin, xMax = corners.xMax, yMax = corners.yMax;
    SplashClipResult clipRes = state->clip->testRectangle(toInt(xMin), toInt(yMin), toInt(xMax), toInt(yMax));
    opClipRes = clipRes;
    if (clipRes == splashClipAllOutside) {
        return splashOk;
    }
    long long scaledWidth, scaledHeight;
    // When the image's x axis runs mostly along the device's y axis, the two extents change
    // places. For the matrix 0, 200, -100, 0 the scaled width comes from the y extent of about 200
    // and the height from the x extent of about 100.
    if (std::fabs(mat[0]) >= std::fabs(mat[1])) {
        scaledWidth = xMax - xMin;
        scaledHeight = yMax - yMin;
    } else {
        scaledWidth = yMax - yMin;
        scaledHeight = xMax - xMin;
    }
    if (scaledWidth > INT_MAX || scaledHeight > INT_MAX) {
        return splashErrBadArg;
    }
    // For tiny images and tiles the sizes come from the matrix entries instead of the bounding
    // box, and are at least 1 because the matrix is divided by them next.
    if (scaledWidth < 2 || scaledHeight < 2 || tilingPattern) {
        const long long t0 = extentOf(mat[0], mat[4]), t1 = extentOf(mat[1], mat[5]);
        scaledWidth = std::max(t0, t1);
        if (scaledWidth == 0) {
            scaledWidth = 1;
        }
        scaledHeight = smallImageHeight(mat);
        if (scaledWidth > INT_MAX || scaledHeight > INT_MAX) {
            return splashErrBadArg;
        }
    }
    // These map one pixel of the scaled image to the device. An unrotated width of 200 scaled to
    // 200 pixels gives r00 = 1, so the lookup moves one scaled pixel for each device pixel.
    const double r00 = mat[0] / scaledWidth, r01 = mat[1] / scaledWidth;
    const double r10 = mat[2] / scaledHeight, r11 = mat[3] / scaledHeight;
    const double det = r00 * r11 - r01 * r10;
    // The negated comparison also catches NaN, before the divisions by det below.
    if (!(std::fabs(det) >= 0.000001) || srcHeight < 0) {
        return splashErrBadArg;
    }
    const double ir[4] = { r11 / det, -r01 / det, -r10 / det, r00 / det };

    int rx0, ry0, rx1, ry1;
    // The corner bounds are inclusive and the window's are half open; hence the plus ones here and
    // the minus ones in the next call.
    if (!imageClipWindow(xMin, yMin, xMax + 1, yMax + 1, &rx0, &ry0, &rx1, &ry1)) {
        return splashOk;
    }
    const int sw = static_cast<int>(scaledWidth), sh = static_cast<int>(scaledHeight);
    // The visible device rectangle is carried back into the scaled image, and just that window is
    // resampled. Lookups below are therefore clamped to win and made relative to its corner.
    const SplashResampleWindow win = splashInverseWindow(rx0, ry0, rx1 - 1, ry1 - 1, mat, ir, sw, sh);
    std::unique_ptr<SplashBitmap> scaled = scaleImage(src, srcData, srcMode, nComps, srcAlpha, srcWidth, srcHeight, sw, sh, interpolate, false, &win);
    if (!scaled) {
        return splashErrBadArg;
    }
    if (hook) {
        hook(srcData, scaled.get());
    }

    // Finds the topmost corner, from which the sections are built downwards. On a tie the lowest
    // index wins.
    int i = 0;
    for (int k = 1; k < 4; ++k) {
        if (vy[k] < vy[i]) {
            i = k;
        }
    }
    // If the edge leading to that corner is level, the walk starts one corner earlier, so that a
    // flat top runs from i to i + 1. With corners 3 and 0 both on top, the search gives 0 and this
    // step changes it to 3. The next call is told of a flat top by comparing just those two.
    if (std::fabs(vy[i] - vy[(i + 3) % 4]) <= 0.000001 && vy[(i + 3) % 4] < vy[(i + 1) % 4]) {
        i = (i + 3) % 4;
    }
    // Cut at the heights of its four corners, a parallelogram gives at most three bands, each with
    // one straight left and one straight right edge.
    SplashTransformSection sec[3];
    const int nSections = splashBuildTransformSections(vx, vy, i, std::fabs(vy[i] - vy[(i + 1) % 4]) <= 0.000001, false, sec);

    SplashPipe pipe;
    SplashColor pixel = {};
    setupPipe(&pipe, 0, 0, nullptr, pixel, imageOpacity(state->fillAlpha), srcAlpha || (vectorAntialias && clipRes != splashClipAllInside), false);
    if (vectorAntialias) {
        aaBufY = -1;
    }
    // Widened sections may reach pixels that the corner test did not cover, so an earlier result
    // of all inside no longer holds and each row is tested again.
    if (splashWidenNarrowSections(sec, nSections)) {
        clipRes = opClipRes = splashClipPartial;
    }

    const SplashClip *clip = state->clip.get();
    const unsigned char *alphaData = srcAlpha ? scaled->getAlphaPtr() : nullptr;
    const unsigned char *colorData = scaled->getDataPtr();
    const long long scaledStride = scaled->getRowStride();
    const int scaledW = scaled->getWidth();
    // A soft mask being drawn (Mono8 without alpha, opaque) runs the general
    // routine per pixel for one table lookup.
    const bool directGray = pipe.opaque && pipe.runner == &Splash::pipeRun && !pipe.pattern && !state->blendFunc && bitmap->getMode() == splashModeMono8
        && !bitmap->getAlphaPtr() && scaled->getMode() == splashModeMono8;
    const unsigned char *gray = state->transfer->gray;
    withPixelReader(scaled->getMode(), [&](auto read, int bpp) {
        for (int s = 0; s < nSections; ++s) {
            const SplashTransformSection &t = sec[s];
            // A section's last row is inclusive and ry1 is exclusive. The limits keep the walk to
            // rows for which part of the image was resampled.
            const long long yFirst = std::max<long long>(t.y0, ry0), yLast = std::min<long long>(t.y1, ry1 - 1);
            for (long long y = yFirst; y <= yLast; ++y) {
                // Each edge is evaluated at the row's centre. An edge starting at x = 10, y = 2
                // with a slope of 0.5 is at 10 + 3.5 * 0.5 = 11.75 in row 5, before rounding. The
                // left edge rounds down and the right one up.
                long long xa = splashImgLower(t.xa0 + (static_cast<double>(y) + 0.5 - t.ya0) * t.dxdya);
                long long xb = splashImgUpper(t.xb0 + (static_cast<double>(y) + 0.5 - t.yb0) * t.dxdyb);
                if (xa < 0) {
                    xa = 0;
                }
                // Where both edges round to the same place the row still gets one pixel, so that
                // very thin images do not break up.
                if (xa == xb) {
                    ++xb;
                }
                SplashClipResult rowRes;
                if (clipRes == splashClipAllInside) {
                    xb = std::min<long long>(xb, bitmap->getWidth());
                    rowRes = splashClipAllInside;
                } else {
                    rowRes = clip->testRowSpan(toInt(xa), toInt(xb - 1), static_cast<int>(y));
                }
                // The row is also limited to the window the scaled bitmap was made for. Pixels
                // beyond it would show the clamped border of the bitmap instead of the image.
                const long long xFirst = std::max<long long>(xa, rx0), xEnd = std::min<long long>(xb, rx1);
                if (xFirst >= xEnd) {
                    continue;
                }
                const bool viaAA = vectorAntialias && rowRes != splashClipAllInside;
                // The row's share of the inverse mapping, as the sums below
                // would compute it.
                const double dy = static_cast<double>(y) + 0.5 - mat[5];
                // The y part of the inverse mapping is the same for the whole row; the loops add
                // the x part from each pixel's centre.
                const double colY = dy * ir[2], rowY = dy * ir[3];
                if (viaAA) {
                    // drawAAPixel per pixel, with the row's clip coverage
                    // loaded once and the pipe moved only past gaps (a
                    // runner leaves it on the next pixel).
                    if (!loadAARow(static_cast<int>(y))) {
                        continue;
                    }
                    // The pixel the pipe now stands on; -1 matches no x and forces the first move.
                    // After pixel 7 it is 8, so drawing 8 needs no move, while a gap up to 10
                    // does.
                    long long pipeX = -1;
                    for (long long x = xFirst; x < xEnd; ++x) {
                        // This t is the pixel's clip coverage and hides the section of the same
                        // name. Uncovered pixels are dropped before the lookup is paid for.
                        const int t = aaRowCoverage(static_cast<int>(x));
                        if (t == 0) {
                            continue;
                        }
                        const double dx = static_cast<double>(x) + 0.5 - mat[4];
                        const int wc = windowIndex(dx * ir[0] + colY, win.x0, win.x1);
                        const int wr = windowIndex(dx * ir[1] + rowY, win.y0, win.y1);
                        read(colorData + wr * scaledStride + static_cast<long long>(wc) * bpp, pixel);
                        // Alpha rows are stepped by the scaled bitmap's width, colour rows by its
                        // stride, which may differ.
                        const int shape = alphaData ? alphaData[static_cast<long long>(wr) * scaledW + wc] : 255;
                        if (x != pipeX) {
                            movePipeTo(&pipe, static_cast<int>(x), static_cast<int>(y));
                        }
                        pipe.shape = static_cast<unsigned char>(div255(static_cast<int>(aaGamma[t] * shape)));
                        (this->*pipe.runner)(&pipe);
                        pipeX = x + 1;
                    }
                    continue;
                }
                if (directGray && rowRes == splashClipAllInside) {
                    // The general routine's opaque case: the transferred gray.
                    unsigned char *row = bitmap->getDataPtr() + y * bitmap->getRowStride();
                    for (long long x = xFirst; x < xEnd; ++x) {
                        const double dx = static_cast<double>(x) + 0.5 - mat[4];
                        const int wc = windowIndex(dx * ir[0] + colY, win.x0, win.x1);
                        const int wr = windowIndex(dx * ir[1] + rowY, win.y0, win.y1);
                        // Both bitmaps hold one byte a pixel in this case, so the column is the
                        // byte offset and no reader is needed.
                        row[x] = gray[colorData[wr * scaledStride + wc]];
                    }
                    continue;
                }
                movePipeTo(&pipe, static_cast<int>(xFirst), static_cast<int>(y));
                for (long long x = xFirst; x < xEnd; ++x) {
                    const double dx = static_cast<double>(x) + 0.5 - mat[4];
                    const int wc = windowIndex(dx * ir[0] + colY, win.x0, win.x1);
                    const int wr = windowIndex(dx * ir[1] + rowY, win.y0, win.y1);
                    read(colorData + wr * scaledStride + static_cast<long long>(wc) * bpp, pixel);
                    pipe.shape = alphaData ? alphaData[static_cast<long long>(wr) * scaledW + wc] : 255;
                    // The test for each pixel is left out for rows known to be inside. In other
                    // rows a rejected pixel goes to skipPixel, which keeps the pipe in step with
                    // x.
                    if (rowRes == splashClipAllInside || clip->testPixel(static_cast<int>(x), static_cast<int>(y))) {
                        (this->*pipe.runner)(&pipe);
                    } else {
                        skipPixel(&pipe);
                    }
                }
            }
        }
    });
    return splashOk;
}
