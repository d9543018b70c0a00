#pragma once

#include <cstdio>
#include <memory>
#include <vector>

#include "base/Export.h"
#include "raster/SplashTypes.h"

class GfxSeparationColorSpace;
class ImgWriter;

// Releases a separation copy held by a bitmap.
struct VELDRIN_EXPORT SplashSpotSpaceDeleter
{
    void operator()(GfxSeparationColorSpace *space) const;
};

using SplashSpotSpaceList = std::vector<std::unique_ptr<GfxSeparationColorSpace, SplashSpotSpaceDeleter>>;

// The pixel store of the rasterizer: rows in one of the seven colour modes,
// an optional alpha plane (always top-down, width bytes a row) and the spot
// colour spaces of the DeviceN channels. Allocation failures leave the planes
// null; callers test getDataPtr before use.
class VELDRIN_EXPORT SplashBitmap
{
public:
    struct WriteImgParams
    {
        int quality = -1;
        bool progressive = false;
        bool optimize = false;
    };

    enum ConversionMode
    {
        conversionOpaque = 0,
        conversionAlpha = 1,
        conversionAlphaPremultiplied = 2
    };

    SplashBitmap(int width, int height, int rowPadding, SplashColorMode mode, bool alphaFlag, bool topDown = true,
                 const std::vector<GfxSeparationColorSpace *> *spotSpaces = nullptr);
    ~SplashBitmap();
    SplashBitmap(const SplashBitmap &) = delete;
    SplashBitmap &operator=(const SplashBitmap &) = delete;

    static std::unique_ptr<SplashBitmap> copy(const SplashBitmap *bitmap);

    int getWidth() const { return width; }
    int getHeight() const { return height; }
    int getRowStride() const { return rowStride; }
    int getRowPadding() const { return rowPadding; }
    SplashColorMode getMode() const { return mode; }
    unsigned char *getDataPtr() const { return data; }
    // An alpha plane made opaque by setAlphaOpaque is filled on first use.
    unsigned char *getAlphaPtr() const
    {
        if (alphaOpaquePending) {
            fillPendingAlpha();
        }
        return alpha;
    }
    // Whether there is an alpha plane, without filling a pending opaque one.
    bool hasAlphaPlane() const { return alpha != nullptr; }
    // Sets every alpha byte. The first clear to 0 hands whole pages back to
    // the system, which gives them back zeroed when they are next touched,
    // so only the part of the page that is painted stays resident; later
    // clears write the plane, which stays resident from then on.
    void clearAlpha(unsigned char value);
    // Every alpha byte becomes 255; the plane is written only when read.
    void setAlphaOpaque()
    {
        alphaOpaquePending = alpha != nullptr;
        alphaZeroUnderOpaque = false;
        unpaintedPending = false;
    }
    // The same, for a caller that has just set every alpha byte to 0: a
    // clear to 0 before the plane is read then writes nothing.
    void setAlphaOpaqueOverZeros()
    {
        setAlphaOpaque();
        alphaZeroUnderOpaque = alphaOpaquePending;
    }
    // Alpha 0 throughout, and every pixel whose alpha is still 0 stands for
    // the pixel bytes given (memory order): the colour planes keep whatever
    // they hold. Painters that weight the destination colour by its alpha
    // never see the difference; the readers here write those bytes under
    // the unpainted pixels first.
    void clearAlphaDeferColor(const unsigned char *pixelBytes);
    // The pixel bytes the pixels at alpha 0 stand for while the colour
    // planes under them are not written; null otherwise.
    const unsigned char *getUnpaintedPixel() const { return unpaintedPending ? unpaintedPixel : nullptr; }
    // Writes the deferred pixel bytes under every pixel whose alpha is 0.
    void resolveUnpaintedColor() const
    {
        if (unpaintedPending) {
            writeUnpaintedColor();
        }
    }
    // Writes pixelBytes (memory order) under every pixel whose alpha is 0.
    void fillUnderClearPixels(const unsigned char *pixelBytes) const;
    // Gives the system back the whole pages of alpha rows y0 to y1 - 1; only
    // for a plane about to be marked opaque, which refills them when read.
    // A plane already cleared more than once keeps its pages.
    void releaseAlphaRows(int y0, int y1);
    // Maps the alpha plane's pages that were given back and not painted
    // since (they read as zeros) in one call, ahead of a reader of the whole
    // plane that would otherwise fault them in one at a time; nothing
    // becomes resident that was not.
    void mapAlphaForReading() const;
    const SplashSpotSpaceList &getSpotSpaces() const { return spotSpaces; }
    // Takes over a separation copy as the next spot channel.
    void addSpotSpace(GfxSeparationColorSpace *space) { spotSpaces.emplace_back(space); }
    bool isTopDown() const { return rowStride >= 0; }

    void getPixel(int x, int y, SplashColorPtr pixel) const;
    unsigned char getAlpha(int x, int y) const { return alphaOpaquePending ? 255 : alpha[static_cast<long long>(y) * width + x]; }

    // The pixel buffer for the caller to free(); null for a bottom-up bitmap,
    // whose block does not start at the top row.
    unsigned char *takeData();

    void getRGBLine(int y, unsigned char *line) const;
    void getXBGRLine(int y, unsigned char *line, ConversionMode conversionMode = conversionOpaque) const;
    void getCMYKLine(int y, unsigned char *line) const;
    bool convertToXBGR(ConversionMode conversionMode = conversionOpaque);

    SplashStatus writePNMFile(const char *fileName);
    SplashStatus writePNMFile(FILE *f);
    SplashStatus writeAlphaPGMFile(const char *fileName);
    SplashStatus writeImgFile(int format, const char *fileName, double hDPI, double vDPI, const WriteImgParams *params = nullptr);
    SplashStatus writeImgFile(int format, FILE *f, double hDPI, double vDPI, const WriteImgParams *params = nullptr);
    SplashStatus writeImgFile(ImgWriter *writer, FILE *f, double hDPI, double vDPI, SplashColorMode writerMode);

    static void setJpegParams(ImgWriter *writer, const WriteImgParams *params);

private:
    // Process C, M, Y, K fractions of a pixel with its spot tints added.
    void getCMYKFractions(int x, int y, double cmyk[4]) const;
    void getConvertedRGB(int x, int y, double rgb[3]) const;
    unsigned char *blockStart() const;
    void fillPendingAlpha() const;
    void writeUnpaintedColor() const;

    int width;
    int height;
    int rowPadding;
    int rowStride;
    SplashColorMode mode;
    unsigned char *data = nullptr;
    unsigned char *alpha = nullptr;
    mutable bool alphaOpaquePending = false;
    // Under a pending opaque plane, the bytes are all 0.
    mutable bool alphaZeroUnderOpaque = false;
    mutable bool unpaintedPending = false;
    // Clears of the alpha plane to 0 so far (counted up to the second).
    int alphaClears = 0;
    unsigned char unpaintedPixel[8] = {};
    SplashSpotSpaceList spotSpaces;
};

// Bridge to the spot colour spaces of the interpreter: a deep copy, and the
// CMYK bytes of a tint given as a 16.16 colour component.
GfxSeparationColorSpace *splashCopySpotSpace(const GfxSeparationColorSpace *space);
void splashSpotTintToCMYK(const GfxSeparationColorSpace *space, int tint, unsigned char cmyk[4]);
