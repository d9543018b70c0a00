#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/Error.h"
#include "raster/Splash.h"
#include "raster/SplashBitmap.h"
#include "raster/SplashClip.h"
#include "raster/SplashState.h"

namespace {

constexpr int compositeBytesPerPixel[7] = { 0, 1, 3, 3, 4, 4, 8 };

unsigned char roundToByte(double v)
{
    const double r = std::floor(v * 255 + 0.5);
    return static_cast<unsigned char>(std::isnan(r) ? 0 : std::clamp(r, 0.0, 255.0));
}

// The end of the run of bytes equal to v that starts at x, eight at a time.
int runEnd(const unsigned char *a, int x, int width, unsigned char v)
{
    const unsigned long long word = 0x0101010101010101ULL * v;
    while (x + 8 <= width) {
        unsigned long long chunk;
        std::memcpy(&chunk, a + x, 8);
        if (chunk != word) {
            break;
        }
        x += 8;
    }
    while (x < width && a[x] == v) {
        ++x;
    }
    return x;
}

unsigned char *rowOf(const SplashBitmap *bitmap, int y)
{
    return bitmap->getDataPtr() + static_cast<long long>(y) * bitmap->getRowStride();
}

} // namespace

SplashStatus Splash::composite(SplashBitmap *src, int xSrc, int ySrc, int xDest, int yDest, int w, int h, bool noClip, bool nonIsolated,
                               bool knockout, double knockoutOpacity)
{
    if (src->getMode() != bitmap->getMode()) {
        return splashErrModeMismatch;
    }
    if (!bitmap->getDataPtr()) {
        return splashErrZeroImage;
    }
    const SplashSpotSpaceList &srcSpots = src->getSpotSpaces();
    for (size_t i = bitmap->getSpotSpaces().size(); i < srcSpots.size(); ++i) {
        if (GfxSeparationColorSpace *copied = srcSpots[i] ? splashCopySpotSpace(srcSpots[i].get()) : nullptr) {
            bitmap->addSpotSpace(copied);
        }
    }
    if (h < 1 || w < 1 || !src->getDataPtr()) {
        return splashOk;
    }
    // Only the part inside both bitmaps is touched; callers may pass a box
    // that reaches past either.
    const int x0 = std::max({ 0, -xSrc, -xDest });
    const int y0 = std::max({ 0, -ySrc, -yDest });
    const int x1 = static_cast<int>(std::min({ static_cast<long long>(w), static_cast<long long>(src->getWidth()) - xSrc,
                                               static_cast<long long>(bitmap->getWidth()) - xDest }));
    const int y1 = static_cast<int>(std::min({ static_cast<long long>(h), static_cast<long long>(src->getHeight()) - ySrc,
                                               static_cast<long long>(bitmap->getHeight()) - yDest }));
    if (x0 >= x1 || y0 >= y1) {
        return splashOk;
    }

    const SplashClip *clip = state->clip.get();
    int cx0 = x0, cx1 = x1, cy0 = y0, cy1 = y1;
    if (!noClip) {
        // Pixels outside the clip's box are never painted.
        cx0 = std::max(cx0, clip->getXMinI() - xDest);
        cx1 = std::min(cx1, clip->getXMaxI() - xDest + 1);
        cy0 = std::max(cy0, clip->getYMinI() - yDest);
        cy1 = std::min(cy1, clip->getYMaxI() - yDest + 1);
        if (cx0 >= cx1 || cy0 >= cy1) {
            return splashOk;
        }
    }
    const bool rectangleClip = noClip || clip->getNumPaths() == 0;

    SplashColor pixel = {};
    SplashPipe pipe;
    const unsigned char opacity = roundToByte(state->fillAlpha);
    const unsigned char *srcAlpha = src->getAlphaPtr();
    if (srcAlpha) {
        setupPipe(&pipe, xDest + cx0, yDest + cy0, nullptr, pixel, opacity, true, nonIsolated, knockout, roundToByte(knockoutOpacity));
    } else {
        setupPipe(&pipe, xDest + cx0, yDest + cy0, nullptr, pixel, opacity, false, nonIsolated);
    }
    const SplashColorMode mode = src->getMode();
    const int bpp = compositeBytesPerPixel[mode];
    // Rows in component order are read in place; the others are reordered.
    const bool inPlace = mode == splashModeMono8 || mode == splashModeRGB8 || mode == splashModeCMYK8 || mode == splashModeDeviceN8;
    // Whole rows inside the clip go through one call when a specialised
    // routine gives the same result.
    const CompositeSpan span = srcAlpha ? compositeSpanFor(pipe, nonIsolated) : nullptr;
    for (int y = cy0; y < cy1; ++y) {
        const int dy = yDest + y;
        movePipeTo(&pipe, xDest + cx0, dy);
        const bool rowInside = rectangleClip || clip->testRowSpan(xDest + cx0, xDest + cx1 - 1, dy) == splashClipAllInside;
        const unsigned char *alphaRow = srcAlpha ? srcAlpha + static_cast<long long>(ySrc + y) * src->getWidth() + xSrc : nullptr;
        const unsigned char *colorRow = rowOf(src, ySrc + y) + static_cast<long long>(xSrc) * bpp;
        if (span && rowInside) {
            (this->*span)(&pipe, colorRow + static_cast<long long>(cx0) * bpp, alphaRow + cx0, cx1 - cx0);
            continue;
        }
        for (int x = cx0; x < cx1; ++x) {
            if (!rowInside && !clip->testPixel(xDest + x, dy)) {
                skipPixel(&pipe);
                continue;
            }
            if (alphaRow) {
                pipe.shape = alphaRow[x];
                // Transparent source pixels change neither colour nor alpha:
                // the pipe jumps over their run.
                if (pipe.shape == 0) {
                    const int end = runEnd(alphaRow, x, cx1, 0);
                    if (end < cx1) {
                        movePipeTo(&pipe, xDest + end, dy);
                    }
                    x = end - 1;
                    continue;
                }
            }
            if (inPlace) {
                pipe.sourceColor = const_cast<unsigned char *>(colorRow + static_cast<long long>(x) * bpp);
            } else if (mode == splashModeMono1) {
                src->getPixel(xSrc + x, ySrc + y, pixel);
            } else {
                const unsigned char *p = colorRow + static_cast<long long>(x) * bpp;
                pixel[0] = p[2];
                pixel[1] = p[1];
                pixel[2] = p[0];
                pixel[3] = mode == splashModeXBGR8 ? p[3] : 0;
            }
            (this->*pipe.runner)(&pipe);
        }
    }
    return splashOk;
}

SplashStatus Splash::blitTransparent(SplashBitmap *src, int xSrc, int ySrc, int xDest, int yDest, int w, int h)
{
    const SplashColorMode mode = bitmap->getMode();
    if (src->getMode() != mode) {
        return splashErrModeMismatch;
    }
    if (!bitmap->getDataPtr()) {
        return splashErrZeroImage;
    }
    if (xSrc < 0 || ySrc < 0 || xDest < 0 || yDest < 0) {
        return splashErrBadArg;
    }
    // The copied pixels keep their colour under alpha 0: the destination's
    // unpainted ones must hold theirs before that.
    bitmap->resolveUnpaintedColor();
    const long long hh = std::min({ static_cast<long long>(h), static_cast<long long>(src->getHeight()) - ySrc,
                                    static_cast<long long>(bitmap->getHeight()) - yDest });
    const long long ww = std::min({ static_cast<long long>(w), static_cast<long long>(src->getWidth()) - xSrc,
                                    static_cast<long long>(bitmap->getWidth()) - xDest });
    if (hh <= 0 || ww <= 0) {
        return splashOk;
    }
    const unsigned char *unpainted = src->getUnpaintedPixel();
    const unsigned char *srcAlpha = unpainted ? src->getAlphaPtr() : nullptr;
    if (!srcAlpha) {
        unpainted = nullptr;
    }
    if (src->getDataPtr()) {
        for (long long i = 0; i < hh; ++i) {
            const unsigned char *s = rowOf(src, static_cast<int>(ySrc + i));
            unsigned char *d = rowOf(bitmap, static_cast<int>(yDest + i));
            switch (mode) {
            case splashModeMono1:
                for (long long k = 0; k < ww; ++k) {
                    const long long sx = xSrc + k, dx = xDest + k;
                    const int dMask = 0x80 >> (dx & 7);
                    if (s[sx >> 3] & (0x80 >> (sx & 7))) {
                        d[dx >> 3] |= dMask;
                    } else {
                        d[dx >> 3] &= ~dMask;
                    }
                }
                break;
            case splashModeXBGR8:
                s += static_cast<long long>(xSrc) * 4;
                d += static_cast<long long>(xDest) * 4;
                for (long long k = 0; k < ww; ++k, s += 4, d += 4) {
                    d[0] = s[0];
                    d[1] = s[1];
                    d[2] = s[2];
                    d[3] = 255;
                }
                break;
            default: {
                const int bpp = compositeBytesPerPixel[mode];
                std::memcpy(d + static_cast<long long>(xDest) * bpp, s + static_cast<long long>(xSrc) * bpp, static_cast<size_t>(ww * bpp));
                break;
            }
            }
            // The group's colour under its alpha 0 is read unweighted (an
            // image-mask group takes the mask as its alpha): the source's
            // unpainted pixels give theirs.
            if (unpainted) {
                const int bpp = compositeBytesPerPixel[mode];
                const unsigned char *a = srcAlpha + (ySrc + i) * src->getWidth() + xSrc;
                unsigned char *q = rowOf(bitmap, static_cast<int>(yDest + i)) + static_cast<long long>(xDest) * bpp;
                for (long long k = 0; k < ww; ++k) {
                    if (a[k] == 0) {
                        std::memcpy(q + k * bpp, unpainted, static_cast<size_t>(bpp));
                    }
                }
            }
        }
    }
    if (unsigned char *alpha = bitmap->getAlphaPtr()) {
        for (long long i = 0; i < hh; ++i) {
            std::memset(alpha + (yDest + i) * bitmap->getWidth() + xDest, 0, static_cast<size_t>(ww));
        }
    }
    return splashOk;
}

namespace {

// Pixels compositeBackground looks at as one block.
constexpr int flattenBlock = 16;

// One row of compositeBackground for a mode of BPP bytes a pixel, of which
// the first N are blended (XBGR8: 3 of 4, X set). Blocks of opaque pixels are skipped and blocks of clear ones get the
// paper only where it is not there yet (reading costs less than writing),
// or at once when the colour there was never written (unpainted); other
// blocks blend every pixel, which at alpha 255 keeps the colour and at 0
// gives the paper exactly, whatever the colour was. The alpha bytes are
// left 0 on the way (clear blocks already are), so that the next clear of
// the plane need not write it.
template<int BPP, int N>
void flattenRow(unsigned char *p, unsigned char *a, int width, SplashColorConstPtr color, const unsigned char *paperBlock, bool unpainted)
{
    const auto blend = [color](unsigned char *q, int av) {
        for (int k = 0; k < N; ++k) {
            q[k] = static_cast<unsigned char>(div255(av * q[k] + (255 - av) * color[k]));
        }
        if constexpr (BPP > N) {
            q[N] = 255;
        }
    };
    int x = 0;
    for (; x + flattenBlock <= width; x += flattenBlock) {
        unsigned long long w[flattenBlock / 8];
        std::memcpy(w, a + x, sizeof(w));
        unsigned long long all = ~0ULL, any = 0;
        for (unsigned long long v : w) {
            all &= v;
            any |= v;
        }
        unsigned char *q = p + static_cast<long long>(x) * BPP;
        if (any != 0) {
            std::memset(a + x, 0, flattenBlock);
        }
        if (all == ~0ULL) {
            if constexpr (BPP > N) {
                for (int k = 0; k < flattenBlock; ++k) {
                    q[k * BPP + N] = 255;
                }
            }
        } else if (any == 0) {
            if (unpainted || std::memcmp(q, paperBlock, flattenBlock * BPP) != 0) {
                std::memcpy(q, paperBlock, flattenBlock * BPP);
            }
        } else {
            // Each byte's weight, the X bytes taking the paper block's 255.
            // Every sum fits 16 bits (at most 255 * 255 + 255 + 128): done
            // in 16-bit types, the loop runs on 16-bit vector lanes, where
            // 32-bit ones cost several times more.
            unsigned char weight[flattenBlock * BPP];
            for (int k = 0; k < flattenBlock; ++k) {
                for (int c = 0; c < BPP; ++c) {
                    weight[k * BPP + c] = c < N ? reinterpret_cast<const unsigned char *>(w)[k] : 0;
                }
            }
            for (int i = 0; i < flattenBlock * BPP; ++i) {
                const auto v = static_cast<unsigned short>(weight[i] * q[i] + (255u - weight[i]) * paperBlock[i]);
                q[i] = static_cast<unsigned char>(static_cast<unsigned short>(v + (v >> 8) + 0x80) >> 8);
            }
        }
    }
    // A row's tail is in every page of the plane: writing a zero that is
    // already there would fault in the whole plane.
    for (; x < width; ++x) {
        blend(p + static_cast<long long>(x) * BPP, a[x]);
        if (a[x] != 0) {
            a[x] = 0;
        }
    }
}

} // namespace

void Splash::compositeBackground(SplashColorConstPtr color)
{
    unsigned char *alpha = bitmap->getAlphaPtr();
    if (!alpha) {
        error(internalError, -1, "bitmap->alpha is NULL in Splash::compositeBackground");
        return;
    }
    const int width = bitmap->getWidth(), height = bitmap->getHeight();
    const SplashColorMode mode = bitmap->getMode();
    // The alpha plane is made opaque at the end without being written: a
    // page's unpainted rows are never touched.
    if (!bitmap->getDataPtr()) {
        bitmap->setAlphaOpaque();
        return;
    }
    // A block of paper pixels in memory order, X bytes set.
    const int bpp = compositeBytesPerPixel[mode];
    const int blended = mode == splashModeXBGR8 ? 3 : bpp;
    unsigned char paperBlock[flattenBlock * splashMaxColorComps];
    for (int k = 0; k < flattenBlock * bpp; ++k) {
        paperBlock[k] = k % bpp < blended ? color[k % bpp] : 255;
    }
    const bool unpainted = bitmap->getUnpaintedPixel() != nullptr;
    // The plane is marked opaque at the end, so the rows passed are given
    // back to the system on the way, about a megabyte at a time: the page's
    // peak is its colour planes and what remains of the painted alpha.
    const int releaseRows = std::max(1, (1 << 20) / std::max(1, width));
    bitmap->mapAlphaForReading();
    for (int y = 0; y < height; ++y) {
        if (y > 0 && y % releaseRows == 0) {
            bitmap->releaseAlphaRows(0, y);
        }
        unsigned char *p = rowOf(bitmap, y);
        unsigned char *a = alpha + static_cast<long long>(y) * width;
        switch (mode) {
        case splashModeMono1:
            for (int x = 0; x < width; ++x) {
                const int bit = 0x80 >> (x & 7);
                const int v = a[x] * ((p[x >> 3] & bit) ? 255 : 0) + (255 - a[x]) * color[0];
                if (div255(v) >= 128) {
                    p[x >> 3] |= bit;
                } else {
                    p[x >> 3] &= ~bit;
                }
            }
            std::memset(a, 0, static_cast<size_t>(width));
            break;
        case splashModeMono8:
            flattenRow<1, 1>(p, a, width, color, paperBlock, unpainted);
            break;
        case splashModeRGB8:
        case splashModeBGR8:
            flattenRow<3, 3>(p, a, width, color, paperBlock, unpainted);
            break;
        case splashModeXBGR8:
            flattenRow<4, 3>(p, a, width, color, paperBlock, unpainted);
            break;
        case splashModeCMYK8:
            flattenRow<4, 4>(p, a, width, color, paperBlock, unpainted);
            break;
        case splashModeDeviceN8:
            flattenRow<8, 8>(p, a, width, color, paperBlock, unpainted);
            break;
        }
    }
    bitmap->setAlphaOpaqueOverZeros();
}

bool Splash::softMaskFits() const
{
    const SplashBitmap *mask = state->softMask;
    if (!mask || !mask->getDataPtr() || mask->getRowStride() < mask->getWidth()) {
        return false;
    }
    if (!state->softMaskBoxed) {
        return mask->getWidth() == bitmap->getWidth() && mask->getHeight() == bitmap->getHeight();
    }
    const long long x = state->softMaskX, y = state->softMaskY;
    return x >= 0 && y >= 0 && x + mask->getWidth() <= bitmap->getWidth() && y + mask->getHeight() <= bitmap->getHeight();
}
