// Image slots of the raster device: stencil masks, plain and colour-key
// masked images, stencil-masked and soft-masked images (with Matte).

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <climits>
#include <cstring>
#include <memory>
#include <vector>

#include "base/Memory.h"
#include "interpreter/GfxColorSpace.h"
#include "interpreter/GfxImageColorMap.h"
#include "interpreter/GfxState.h"
#include "raster/Splash.h"
#include "raster/SplashBitmap.h"
#include "raster/SplashImageResample.h"
#include "raster/SplashOutputDev.h"
#include "raster/SplashPattern.h"
#include "syntax/Array.h"
#include "syntax/ImageStream.h"
#include "syntax/Object.h"
#include "syntax/Stream.h"

namespace {

// Bytes per pixel of the rows handed to the rasterizer in a device mode.
int rowComps(SplashColorMode mode)
{
    return splashColorModeNComps[mode];
}

// Rows for a 1-bit device are still built as one gray byte per pixel, since pixelToDevice treats
// both mono modes alike, so the rasterizer must be told Mono8 for them. Other modes pass through.
SplashColorMode sourceMode(SplashColorMode mode)
{
    return mode == splashModeMono1 ? splashModeMono8 : mode;
}

// The drawing methods test the CTM here before deriving a matrix from it, because a NaN or
// infinite entry would carry through to the corner coordinates and their rounding to int.
bool finiteMatrix(const double *ctm)
{
    for (int i = 0; i < 6; ++i) {
        if (!std::isfinite(ctm[i])) {
            return false;
        }
    }
    return true;
}

// The unit square of the image onto the device, source row 0 on top.
void imageMatrix(const GfxState *state, double mat[6])
{
    const double *ctm = state->getCTM();
    // This is the CTM applied to (u, 1 - v), which turns the bottom-up unit square into top-down
    // rows. With a CTM of 200 0 0 100 50 60, mat[5] becomes 160, so row 0 starts at y = 160 and
    // the last row ends at y = 60.
    mat[0] = ctm[0];
    mat[1] = ctm[1];
    mat[2] = -ctm[2];
    mat[3] = -ctm[3];
    mat[4] = ctm[2] + ctm[4];
    mat[5] = ctm[3] + ctm[5];
}

// Reading position of one stencil, passed through the rasterizer's void pointer to imageMaskSrc.
// It borrows the stream, which must stay open until the fill returns.
struct ImageMaskRowData
{
    ImageStream *imgStr;
    // XORed onto each sample, so it must be exactly 0 or 1. The callers set it to 1 when their own
    // invert argument is false, which turns a 0 sample into a 1 in the delivered line.
    unsigned char invert;
    int width;
    int height;
    // Rows delivered so far. It stays put when a row fails, so after the fill it tells
    // drawImageMask how many rows of an inline image are still unread.
    int y;
};

// Row callback for fillImageMask, writing one byte of 0 or 1 per pixel. It returns false past the
// last row, and also when the stream gives no line, in which case the output line is cleared
// first.
bool imageMaskSrc(void *data, unsigned char *line)
{
    auto *d = static_cast<ImageMaskRowData *>(data);
    if (d->y >= d->height) {
        return false;
    }
    const unsigned char *p = d->imgStr->getLine();
    if (!p) {
        std::memset(line, 0, static_cast<size_t>(d->width));
        return false;
    }
    // Eight samples at a time: each is 0 or 1.
    const unsigned long long flip = d->invert ? 0x0101010101010101ull : 0;
    int x = 0;
    for (; x + 8 <= d->width; x += 8) {
        // Going through memcpy avoids unaligned word access, and the XOR acts on each byte
        // separately, so the result does not depend on the machine's byte order.
        unsigned long long w;
        std::memcpy(&w, p + x, 8);
        w ^= flip;
        std::memcpy(line + x, &w, 8);
    }
    // The width % 8 samples left over: a width of 19 takes two words above and three single bytes
    // here.
    for (; x < d->width; ++x) {
        line[x] = p[x] ^ d->invert;
    }
    ++d->y;
    return true;
}

// State shared between a drawing method and its row callback, imageSrc or alphaImageSrc. The
// pointers are borrowed, so the stream, map, table and matte buffers must outlive the drawImage
// call that uses them.
struct ImageRowData
{
    // An empty table is stored as null, which convertRow takes as the order to convert through the
    // colour map. The pointer goes into the caller's vector, so that vector must not be resized or
    // destroyed while rows are being read.
    ImageRowData(ImageStream *imgStrA, GfxImageColorMap *colorMapA, const std::vector<unsigned char> &lookupA, SplashColorMode modeA, int widthA,
                 int heightA)
        : imgStr(imgStrA), colorMap(colorMapA), lookup(lookupA.empty() ? nullptr : lookupA.data()), colorMode(modeA), width(widthA), height(heightA)
    {
    }

    ImageStream *imgStr = nullptr;
    GfxImageColorMap *colorMap = nullptr;
    const unsigned char *lookup = nullptr;
    // Pairs of low and high bounds, one pair per component, at the depth of the image's own
    // samples. Needed by alphaImageSrc; imageSrc does not look at it.
    const int *maskColors = nullptr;
    SplashColorMode colorMode = splashModeRGB8;
    int width = 0;
    int height = 0;
    // Rows delivered so far, advanced by the callbacks after a successful row. drainRows starts
    // from it when an inline image was only partly drawn.
    int y = 0;
    // The colour-key ranges compared against the delivered bytes.
    int keyShift = 0;
    // When set, imageSrc runs unpremultiplyRow on each converted row. The four matte fields below
    // must then be filled in as well.
    ImageStream *matteReader = nullptr;
    GfxImageColorMap *matteColorMap = nullptr;
    int matteWidth = 0;
    SplashColor matteColor = {};
    unsigned char *matteLine = nullptr; // width gray bytes

};

// The device bytes of one pixel's samples through the map (XBGR8 with 255
// as the fourth byte).
void pixelToDevice(GfxImageColorMap *map, SplashColorMode mode, const unsigned char *pix, unsigned char *q)
{
    switch (mode) {
    case splashModeMono1:
    case splashModeMono8: {
        GfxGray gray;
        map->getGray(pix, &gray);
        q[0] = componentToByte(gray);
        break;
    }
    case splashModeRGB8:
    case splashModeBGR8:
    case splashModeXBGR8: {
        GfxRGB rgb;
        map->getRGB(pix, &rgb);
        // The order is R, G, B for the BGR modes too; the rows handed to the rasterizer do not
        // follow the memory layout of its bitmap.
        q[0] = componentToByte(rgb.r);
        q[1] = componentToByte(rgb.g);
        q[2] = componentToByte(rgb.b);
        if (mode == splashModeXBGR8) {
            q[3] = 255;
        }
        break;
    }
    case splashModeCMYK8: {
        GfxCMYK cmyk;
        map->getCMYK(pix, &cmyk);
        q[0] = componentToByte(cmyk.c);
        q[1] = componentToByte(cmyk.m);
        q[2] = componentToByte(cmyk.y);
        q[3] = componentToByte(cmyk.k);
        break;
    }
    case splashModeDeviceN8: {
        GfxColor deviceN;
        map->getDeviceN(pix, &deviceN);
        for (int k = 0; k < 8; ++k) {
            q[k] = componentToByte(deviceN.c[k]);
        }
        break;
    }
    }
}

// Table entries of N bytes for the samples of a row (fixed-size copies).
template<int N>
void lookupRow(const unsigned char *lookup, const unsigned char *p, int n, unsigned char *out)
{
    for (int x = 0; x < n; ++x) {
        std::memcpy(out + static_cast<size_t>(x) * N, lookup + static_cast<size_t>(p[x]) * N, N);
    }
}

// The one-byte table entries of 1-bit samples (0 or 1), eight at a time:
// entry0 ^ (sample * (entry0 ^ entry1)) per byte, without carries.
void lookupBitRow(const unsigned char *lookup, const unsigned char *p, int n, unsigned char *out)
{
    // With entries 255 and 0, base is 0xff in each byte and diff is 0xff: a sample of 0 gives 255
    // ^ 0 = 255, a sample of 1 gives 255 ^ 255 = 0. A sample above 1 could carry into the next
    // byte, so this works for 1-bit images alone.
    const unsigned long long base = 0x0101010101010101ull * lookup[0];
    const unsigned long long diff = static_cast<unsigned long long>(lookup[0] ^ lookup[1]);
    int x = 0;
    for (; x + 8 <= n; x += 8) {
        unsigned long long w;
        std::memcpy(&w, p + x, 8);
        w = base ^ (w * diff);
        std::memcpy(out + x, &w, 8);
    }
    for (; x < n; ++x) {
        out[x] = lookup[p[x]];
    }
}

// Converts one row of samples p into device bytes.
void convertRow(ImageRowData *d, unsigned char *p, SplashColorPtr colorLine)
{
    // Picks the cheapest conversion available: the table for one-component maps, then a whole-line
    // conversion if the map offers one for this mode, and last pixelToDevice for each pixel.
    const int n = d->width;
    const int comps = rowComps(d->colorMode);
    if (d->lookup) {
        switch (comps) {
        case 1:
            // The word-wide version relies on samples of 0 or 1, so deeper one-component images go
            // through the plain byte lookup.
            if (d->colorMap->getBits() == 1) {
                lookupBitRow(d->lookup, p, n, colorLine);
            } else {
                lookupRow<1>(d->lookup, p, n, colorLine);
            }
            break;
        case 3:
            lookupRow<3>(d->lookup, p, n, colorLine);
            break;
        case 4:
            lookupRow<4>(d->lookup, p, n, colorLine);
            break;
        // Eight bytes per entry, as pixelToDevice writes them for DeviceN8.
        default:
            lookupRow<8>(d->lookup, p, n, colorLine);
            break;
        }
        return;
    }
    GfxImageColorMap *map = d->colorMap;
    const int nc = map->getNumPixelComps();
    const bool xbgr = d->colorMode == splashModeXBGR8;
    const bool rgbLike = d->colorMode == splashModeRGB8 || d->colorMode == splashModeBGR8 || xbgr;
    if (rgbLike && map->useRGBLine()) {
        if (xbgr) {
            map->getRGBXLine(p, colorLine, n);
        } else {
            map->getRGBLine(p, colorLine, n);
        }
    } else if (d->colorMode == splashModeCMYK8 && map->useCMYKLine()) {
        map->getCMYKLine(p, colorLine, n);
    } else if (d->colorMode == splashModeDeviceN8 && map->useDeviceNLine()) {
        map->getDeviceNLine(p, colorLine, n);
    } else {
        for (int x = 0; x < n; ++x) {
            pixelToDevice(map, d->colorMode, p + static_cast<size_t>(x) * nc, colorLine + static_cast<size_t>(x) * comps);
        }
    }
}

// Undoes the premultiplication of a Matte soft mask on one converted row.
void unpremultiplyRow(ImageRowData *d, SplashColorPtr colorLine)
{
    // Takes one mask line per image row, so it must be called exactly once for each row converted.
    // It works on device bytes and therefore has to follow convertRow.
    unsigned char *m = d->matteReader->getLine();
    if (!m || d->matteWidth != d->width) {
        return;
    }
    d->matteColorMap->getGrayLine(m, d->matteLine, d->width);
    const int comps = rowComps(d->colorMode);
    // The fourth XBGR8 byte is the constant 255 from the conversion, not a colour, and must not be
    // scaled.
    const int used = d->colorMode == splashModeXBGR8 ? 3 : comps;
    for (int x = 0; x < d->width; ++x) {
        const int a = d->matteLine[x];
        unsigned char *q = colorLine + static_cast<size_t>(x) * comps;
        for (int j = 0; j < used; ++j) {
            const int mc = d->matteColor[j];
            // Solves q = mc + a * (c - mc) / 255 for c. With mc = 0, q = 64 and a = 128 the result
            // is 64 * 255 / 128 = 127. With q = 200 and a = 100 it would be 510, hence the clip.
            // An alpha of 0 would divide by zero, so the matte colour itself is written.
            q[j] = a == 0 ? static_cast<unsigned char>(mc) : static_cast<unsigned char>(clip255(mc + (q[j] - mc) * 255 / a));
        }
    }
}

// The next row's samples; null past the last row or without data, when the
// lines handed out are cleared.
unsigned char *nextSamples(ImageRowData *d, SplashColorPtr colorLine, unsigned char *alphaLine)
{
    // The stream is not asked for a line once height rows were delivered. The row counter is left
    // to the callers, which advance it after the row has been converted.
    unsigned char *p = d->y < d->height ? d->imgStr->getLine() : nullptr;
    if (!p) {
        std::memset(colorLine, 0, static_cast<size_t>(d->width) * rowComps(d->colorMode));
        if (alphaLine) {
            std::memset(alphaLine, 0, static_cast<size_t>(d->width));
        }
    }
    return p;
}

// Row callback for images without a colour key; the alpha line is ignored. Besides plain images it
// serves soft masks, which are read as gray images, and images with a Matte colour.
bool imageSrc(void *data, SplashColorPtr colorLine, unsigned char *)
{
    auto *d = static_cast<ImageRowData *>(data);
    unsigned char *p = nextSamples(d, colorLine, nullptr);
    if (!p) {
        return false;
    }
    convertRow(d, p, colorLine);
    if (d->matteReader) {
        unpremultiplyRow(d, colorLine);
    }
    ++d->y;
    return true;
}

// Row callback for colour-key images. It fills the alpha line from the raw samples as well as
// converting the colours.
bool alphaImageSrc(void *data, SplashColorPtr colorLine, unsigned char *alphaLine)
{
    auto *d = static_cast<ImageRowData *>(data);
    unsigned char *p = nextSamples(d, colorLine, alphaLine);
    if (!p) {
        return false;
    }
    const int nc = d->colorMap->getNumPixelComps();
    if (alphaLine) {
        for (int x = 0; x < d->width; ++x) {
            const unsigned char *s = p + static_cast<size_t>(x) * nc;
            bool inside = true;
            for (int i = 0; i < nc && inside; ++i) {
                const int v = s[i];
                // A pixel is masked when every component lies in its range, bounds included, so
                // the loop stops at the first one outside. For 16-bit samples keyShift is 8, and a
                // range of 0x1200 to 0x12ff then matches the delivered byte 0x12.
                inside = v >= (d->maskColors[2 * i] >> d->keyShift) && v <= (d->maskColors[2 * i + 1] >> d->keyShift);
            }
            alphaLine[x] = inside ? 0 : 255;
        }
    }
    // The line conversions may rewrite the samples, so the key test comes first.
    convertRow(d, p, colorLine);
    ++d->y;
    return true;
}

// Device bytes of every sample value of a one-component map: min(2^bits,
// 256) entries, since samples arrive as bytes.
std::vector<unsigned char> buildLookup(GfxImageColorMap *map, SplashColorMode mode)
{
    std::vector<unsigned char> lookup;
    // An empty table tells the callers that no single byte identifies a colour, so the rows must
    // be converted from their full samples.
    if (map->getNumPixelComps() != 1) {
        return lookup;
    }
    // A 4-bit image gets 16 entries, which is 48 bytes at three bytes per pixel. A 16-bit one gets
    // 256, indexed by the high byte.
    const int n = map->getBits() >= 8 ? 256 : 1 << map->getBits();
    const int comps = rowComps(mode);
    lookup.resize(static_cast<size_t>(n) * comps);
    for (int i = 0; i < n; ++i) {
        const unsigned char pix = static_cast<unsigned char>(i);
        pixelToDevice(map, mode, &pix, lookup.data() + static_cast<size_t>(i) * comps);
    }
    return lookup;
}

// Reads the rows an inline image still holds after a partial draw.
void drainRows(ImageStream *imgStr, int rowsRead, int height)
{
    // Inline image data sits in the content stream itself, so rows left unread would be taken for
    // operators by whatever reads on from there.
    for (int y = rowsRead; y < height; ++y) {
        imgStr->skipLine();
    }
}

// The device box an image of matrix mat can touch, a pixel wider each way.
void imageDeviceBox(const double *mat, int width, int height, int box[4])
{
    // The four corners of the unit square are mapped, since under rotation or skew any of them can
    // be the extreme one.
    const double xs[4] = { mat[4], mat[0] + mat[4], mat[2] + mat[4], mat[0] + mat[2] + mat[4] };
    const double ys[4] = { mat[5], mat[1] + mat[5], mat[3] + mat[5], mat[1] + mat[3] + mat[5] };
    const double x0 = *std::min_element(xs, xs + 4), x1 = *std::max_element(xs, xs + 4);
    const double y0 = *std::min_element(ys, ys + 4), y1 = *std::max_element(ys, ys + 4);
    // The box is half open: corners from 10.3 to 20.7 give columns 8 up to but not including 23.
    // Clamping then cuts it to the bitmap.
    box[0] = std::clamp(splashFloor(x0) - 2, 0, width);
    box[1] = std::clamp(splashFloor(y0) - 2, 0, height);
    // The low edge serves as lower limit for the high edge, so a box that lies off the bitmap
    // becomes empty instead of negative. The caller uses the difference as a memset size.
    box[2] = std::clamp(splashFloor(x1) + 3, box[0], width);
    box[3] = std::clamp(splashFloor(y1) + 3, box[1], height);
}

} // namespace

// Fills a stencil on a target and with a matrix given by the caller, not on the page's splash.
// False means that the stream could not be started and nothing was drawn. The stream is not closed
// here.
bool SplashOutputDev::fillStencilMask(Splash *target, Stream *str, int width, int height, bool invert, const double *mat, bool glyphMode)
{
    ImageStream imgStr(str, width, 1, 1);
    if (!imgStr.reset()) {
        return false;
    }
    ImageMaskRowData data = { &imgStr, static_cast<unsigned char>(invert ? 0 : 1), width, height, 0 };
    target->fillImageMask(&imageMaskSrc, &data, width, height, mat, glyphMode);
    return true;
}

void SplashOutputDev::drawImageMask(GfxState *state, Object *, Stream *str, int width, int height, bool invert, bool, bool inlineImg)
{
    // Such a colour space leaves no marks, so the stencil need not be read or the overprint mask
    // set.
    if (state->getFillColorSpace()->isNonMarking()) {
        return;
    }
    setOverprintMask(state->getFillColorSpace(), state->getFillOverprint(), state->getOverprintMode(), state->getFillColor());
    if (!finiteMatrix(state->getCTM())) {
        return;
    }
    double mat[6];
    imageMatrix(state, mat);
    ImageStream imgStr(str, width, 1, 1);
    if (!imgStr.reset()) {
        return;
    }
    ImageMaskRowData data = { &imgStr, static_cast<unsigned char>(invert ? 0 : 1), width, height, 0 };
    splash->fillImageMask(&imageMaskSrc, &data, width, height, mat, t3GlyphStack != nullptr);
    // data.y holds the rows the fill really took, which can be fewer than height when the
    // rasterizer stops early.
    if (inlineImg) {
        drainRows(&imgStr, data.y, height);
    }
    imgStr.close();
}

void SplashOutputDev::drawImage(GfxState *state, Object *, Stream *str, int width, int height, GfxImageColorMap *colorMap, bool interpolate,
                                const int *maskColors, bool inlineImg)
{
    if (!finiteMatrix(state->getCTM())) {
        return;
    }
    double mat[6];
    imageMatrix(state, mat);
    ImageStream imgStr(str, width, colorMap->getNumPixelComps(), colorMap->getBits());
    if (!imgStr.reset()) {
        return;
    }
    GfxColorSpace *colorSpace = colorMap->getColorSpace();
    // The mapping has to be in place before buildLookup below converts the samples through
    // getDeviceN.
    if (colorMode == splashModeDeviceN8 && colorMap->getNumPixelComps() == 1) {
        colorSpace->createMapping(getSeparationList(), 4);
    }
    const std::vector<unsigned char> lookup = buildLookup(colorMap, colorMode);
    bool grayIndexed = false;
    // Looks for a one-component image that comes out in black alone although its space is not
    // DeviceGray. The test runs over the finished table, one entry per sample value, and so needs
    // no pixel data.
    if (!lookup.empty() && (colorMode == splashModeCMYK8 || colorMode == splashModeDeviceN8) && colorSpace->getSpaceMode() != csDeviceGray) {
        grayIndexed = true;
        const int comps = rowComps(colorMode);
        for (size_t i = 0; i < lookup.size() && grayIndexed; i += comps) {
            // The first three bytes of an entry are cyan, magenta and yellow; the first entry with
            // ink in one of them ends the loop with false.
            grayIndexed = lookup[i] == 0 && lookup[i + 1] == 0 && lookup[i + 2] == 0;
        }
    }
    setOverprintMask(colorSpace, state->getFillOverprint(), state->getOverprintMode(), nullptr, grayIndexed);

    ImageRowData data(&imgStr, colorMap, lookup, colorMode, width, height);
    data.maskColors = maskColors;
    // Deeper samples arrive as their top 8 bits; so are the key bounds.
    data.keyShift = colorMap->getBits() > 8 ? colorMap->getBits() - 8 : 0;
    splash->drawImage(maskColors ? &alphaImageSrc : &imageSrc, nullptr, &data, sourceMode(colorMode), maskColors != nullptr, width, height, mat,
                      interpolate, false);
    if (inlineImg) {
        drainRows(&imgStr, data.y, height);
    }
    imgStr.close();
}

void SplashOutputDev::drawMaskedImage(GfxState *state, Object *ref, Stream *str, int width, int height, GfxImageColorMap *colorMap, bool interpolate,
                                      Stream *maskStr, int maskWidth, int maskHeight, bool maskInvert, bool maskInterpolate)
{
    // The stencil becomes a 1-bit gray soft mask drawn at device size: an
    // image-size 1-bit copy of it could be far larger than the page.
    auto *decode = new Array(getXRef());
    // Without maskInvert the decode array is 1 0, so a stencil sample of 0 becomes gray 1 (opaque)
    // and a 1 becomes 0 (transparent). With maskInvert it is 0 1 and the meaning is swapped.
    decode->add(Object(maskInvert ? 0 : 1));
    decode->add(Object(maskInvert ? 1 : 0));
    Object decodeObj(decode);
    GfxImageColorMap maskColorMap(1, &decodeObj, std::make_unique<GfxDeviceGrayColorSpace>());
    if (!maskColorMap.isOk()) {
        return;
    }
    drawSoftMaskedImage(state, ref, str, width, height, colorMap, interpolate, maskStr, maskWidth, maskHeight, &maskColorMap, maskInterpolate);
}

// Works in two passes with the same matrix: the mask is drawn into a page-size gray bitmap, then
// the image is drawn with that bitmap as its soft mask. Mask and image share the unit square, so
// their pixel sizes need not agree.
void SplashOutputDev::drawSoftMaskedImage(GfxState *state, Object *, Stream *str, int width, int height, GfxImageColorMap *colorMap, bool interpolate,
                                          Stream *maskStr, int maskWidth, int maskHeight, GfxImageColorMap *maskColorMap, bool maskInterpolate)
{
    GfxColorSpace *colorSpace = colorMap->getColorSpace();
    colorSpace->createMapping(getSeparationList(), 4);
    setOverprintMask(colorSpace, state->getFillOverprint(), state->getOverprintMode(), nullptr, false);
    if (!finiteMatrix(state->getCTM()) || maskWidth <= 0 || maskHeight <= 0) {
        return;
    }
    double mat[6];
    imageMatrix(state, mat);
    const int maskComps = maskColorMap->getNumPixelComps();
    const int maskBits = maskColorMap->getBits();
    const GfxColor *matte = maskColorMap->getMatteColor();

    // A Matte mask is read twice, so it is kept in memory: as many bytes as
    // the stream gives, up to its size, so a huge declared mask with little
    // data costs little. Rows it does not give read as all bits set, as for
    // every other image.
    unsigned char *matteBytes = nullptr;
    std::unique_ptr<MemStream> matteStream;
    Stream *maskSource = maskStr;
    if (matte) {
        // Rows are padded to whole bytes: 10 one-bit samples need (10 + 7) / 8 = 2 bytes. The
        // product is formed in long long because the int dimensions could overflow.
        const long long rowBytes = (static_cast<long long>(maskWidth) * maskComps * maskBits + 7) / 8;
        const long long total = rowBytes * maskHeight;
        // The buffer is resized with an int count, so a larger mask is refused before any of it is
        // read.
        if (total > INT_MAX || !maskStr->reset()) {
            return;
        }
        long long got = 0, capacity = 0;
        constexpr long long chunk = 1 << 16;
        bool ok = true;
        while (got < total) {
            const int want = static_cast<int>(std::min(total - got, chunk));
            // For 200000 declared bytes the capacity goes 65536, 131072, 200000, the last step
            // being cut from 262144 to the declared size.
            if (got + want > capacity) {
                // Doubling, within the declared size; a failure ends softly.
                const long long grown = std::min(total, std::max(got + want, 2 * capacity));
                auto *bigger = static_cast<unsigned char *>(greallocnChecked(matteBytes, static_cast<int>(grown), 1, true));
                if (!bigger) {
                    ok = false;
                    break;
                }
                matteBytes = bigger;
                capacity = grown;
            }
            int n = 0;
            if (maskStr->supportsGetChars()) {
                n = std::max(0, maskStr->getChars(want, matteBytes + got));
            } else {
                int c;
                while (n < want && (c = maskStr->getChar()) != EOF) {
                    matteBytes[got + n++] = static_cast<unsigned char>(c);
                }
            }
            got += n;
            // A short read is the end of the data, and got then stays below total. The stream
            // built below is given got as its length, not the declared size.
            if (n < want) {
                break;
            }
        }
        // Both later passes read the copy, so the original stream is finished here. That is why
        // the closes further down apply only without a Matte.
        maskStr->close();
        if (!ok) {
            std::free(matteBytes);
            return;
        }
        matteStream = std::make_unique<MemStream>(reinterpret_cast<const char *>(matteBytes), 0, got, Object::null());
        maskSource = matteStream.get();
    }
    // Run on the exits after the copy was made. The stream goes before the bytes it was built
    // over, and without a Matte both steps do nothing.
    auto freeMatte = [&]() {
        matteStream.reset();
        std::free(matteBytes);
        matteBytes = nullptr;
    };

    // The mask at device size, over the part of the page the image reaches.
    auto maskBitmap = std::make_unique<SplashBitmap>(bitmap->getWidth(), bitmap->getHeight(), 1, splashModeMono8, false);
    if (!maskBitmap->getDataPtr()) {
        if (!matte) {
            maskStr->close();
        }
        freeMatte();
        return;
    }
    int box[4];
    imageDeviceBox(mat, maskBitmap->getWidth(), maskBitmap->getHeight(), box);
    // Clearing just the box spares the rest of a large page. Pixels in the box that the mask does
    // not reach stay 0, which is transparent.
    for (int y = box[1]; y < box[3]; ++y) {
        std::memset(maskBitmap->getDataPtr() + static_cast<long long>(y) * maskBitmap->getRowStride() + box[0], 0, static_cast<size_t>(box[2] - box[0]));
    }
    {
        ImageStream maskReader(maskSource, maskWidth, maskComps, maskBits);
        if (!maskReader.reset()) {
            freeMatte();
            return;
        }
        const std::vector<unsigned char> maskLookup = buildLookup(maskColorMap, splashModeMono8);
        ImageRowData maskData(&maskReader, maskColorMap, maskLookup, splashModeMono8, maskWidth, maskHeight);
        Splash maskSplash(maskBitmap.get(), vectorAntialias);
        // Keeps the mask drawing inside the part of the bitmap that was cleared above.
        maskSplash.clipResetToRect(box[0], box[1], box[2], box[3]);
        maskSplash.drawImage(&imageSrc, nullptr, &maskData, splashModeMono8, false, maskWidth, maskHeight, mat, maskInterpolate, false);
        if (!matte) {
            maskReader.close();
        }
    }

    ImageStream imgStr(str, width, colorMap->getNumPixelComps(), colorMap->getBits());
    if (!imgStr.reset()) {
        freeMatte();
        return;
    }
    const std::vector<unsigned char> lookup = buildLookup(colorMap, colorMode);
    ImageRowData data(&imgStr, colorMap, lookup, colorMode, width, height);
    std::unique_ptr<ImageStream> matteReader;
    // Left empty unless the mask is as wide as the image, since unpremultiplyRow pairs the two
    // pixel by pixel.
    SplashCheckedBuffer<unsigned char> matteLine(matte && maskWidth == width ? width : 0);
    if (matte) {
        getMatteColor(colorMode, colorMap, matte, data.matteColor);
        matteReader = std::make_unique<ImageStream>(matteStream.get(), maskWidth, maskComps, maskBits);
        // reset() rewinds the copy for its second reading. If one of these conditions fails,
        // data.matteReader stays null and the image is drawn without undoing the
        // premultiplication.
        if (maskWidth == width && matteLine.ok() && matteReader->reset()) {
            data.matteLine = matteLine.data();
            data.matteReader = matteReader.get();
            data.matteColorMap = maskColorMap;
            data.matteWidth = maskWidth;
        }
    }
    // The image's own mask replaces the graphics state's soft mask for this
    // image only; the state's comes back afterwards.
    splash->saveState();
    // release() gives the bitmap up to the splash, so it must not be used or freed here
    // afterwards.
    splash->setSoftMask(maskBitmap.release());
    splash->drawImage(&imageSrc, nullptr, &data, sourceMode(colorMode), false, width, height, mat, interpolate, false);
    splash->restoreState();
    // The reader points at matteStream, which freeMatte destroys, so it has to go first.
    matteReader.reset();
    freeMatte();
    imgStr.close();
}
