/*
 * Stores a raster image as a colour plane with an optional alpha plane, and turns it into RGB,
 * XBGR or CMYK rows, PNM and PGM files, or JPEG and PNG output. Rows are reached as data + y *
 * rowStride, where a negative stride means bottom-up storage, so pixel loops need no direction
 * test. Two costly writes are put off behind flags: filling alpha with 255, and writing a
 * background colour under pixels of alpha 0. The flags are mutable and const readers settle them,
 * so reading can write to the planes. Conversions fetch pixels with getPixel, and the image
 * writers pick raw or converted rows by mode.
 */
#include "raster/SplashBitmap.h"

#include <climits>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <utility>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "base/Error.h"
#include "base/GooFile.h"
#include "base/JpegWriter.h"
#include "base/PNGWriter.h"

namespace {

// Allocates rows × rowBytes bytes with the rasterizer's soft failure: the
// message on standard error and null, never an abort.
unsigned char *allocatePlane(long long rowBytes, long long rows)
{
    // The product is formed in 64 bits, and both factors come from int-sized values, so the test
    // itself can't overflow. Capping a plane at INT_MAX bytes rejects zero and negative sizes
    // along with oversized ones.
    if (rows < 1 || rowBytes < 1 || rowBytes * rows > INT_MAX) {
        std::fputs("Bogus memory allocation size\n", stderr);
        return nullptr;
    }
    auto *block = static_cast<unsigned char *>(std::malloc(static_cast<size_t>(rowBytes * rows)));
    if (!block) {
        std::fputs("Out of memory\n", stderr);
    }
    return block;
}

// RGB of the 16 corners of the CMYK cube, indexed c·8 + m·4 + y·2 + k.
const double cmykCorners[16][3] = {
    { 1, 1, 1 },                { 0.1373, 0.1216, 0.1255 }, { 1, 0.949, 0 },          { 0.1098, 0.102, 0 },
    { 0.9255, 0, 0.549 },       { 0.1412, 0, 0 },           { 0.9294, 0.1098, 0.1412 }, { 0.1333, 0, 0 },
    { 0, 0.6784, 0.9373 },      { 0, 0.0588, 0.1412 },      { 0, 0.651, 0.3137 },     { 0, 0.0745, 0 },
    { 0.1804, 0.1922, 0.5725 }, { 0, 0, 0.0078 },           { 0.2118, 0.2119, 0.2235 }, { 0, 0, 0 },
};

// Interpolates between the 16 cube corners: each corner counts by the product of c or 1 - c, m or
// 1 - m, and so on, and the weights sum to 1. With c = 0.5 and the rest 0, corners 0 and 8 weigh
// 0.5 each, giving red 0.5 and green 0.5 + 0.5 * 0.6784 = 0.8392. Inputs must lie in 0..1, or
// weights turn negative.
void cmykToRGB(const double cmyk[4], double rgb[3])
{
    rgb[0] = rgb[1] = rgb[2] = 0;
    for (int corner = 0; corner < 16; ++corner) {
        double weight = 1;
        for (int i = 0; i < 4; ++i) {
            // 8 >> i picks bit 3 for cyan down to bit 0 for black, matching the index order of
            // cmykCorners.
            const bool one = corner & (8 >> i);
            weight *= one ? cmyk[i] : 1 - cmyk[i];
        }
        for (int j = 0; j < 3; ++j) {
            rgb[j] += weight * cmykCorners[corner][j];
        }
    }
}

// Clamps to 0..1 and then truncates rather than rounds: 0.5 gives 127.5 and so 127.
unsigned char fractionToByte(double v)
{
    v = v < 0 ? 0 : (v > 1 ? 1 : v);
    return static_cast<unsigned char>(v * 255);
}

#if defined(__linux__)
// The whole pages inside a plane's byte range, as [first, last); empty when
// the range is small (not worth a system call).
std::pair<uintptr_t, uintptr_t> wholePagesOf(const unsigned char *start, size_t bytes)
{
    // Asked of the system once and kept, since the page size doesn't change while the process
    // runs.
    static const long pageSize = sysconf(_SC_PAGESIZE);
    if (pageSize <= 0 || bytes < 4 * static_cast<size_t>(pageSize)) {
        return { 0, 0 };
    }
    const uintptr_t page = static_cast<uintptr_t>(pageSize);
    // The start is rounded up and the end down, so a page shared with a neighbouring heap block is
    // never included. With 4096-byte pages, 0x1100 to 0x6100 becomes 0x2000 to 0x6000.
    const uintptr_t first = (reinterpret_cast<uintptr_t>(start) + page - 1) & ~(page - 1);
    const uintptr_t last = (reinterpret_cast<uintptr_t>(start) + bytes) & ~(page - 1);
    return first < last ? std::pair { first, last } : std::pair<uintptr_t, uintptr_t> { 0, 0 };
}
#endif

// Hands the whole pages inside the range of a plane (a private anonymous
// block, malloc's: dropped pages read back as zeros) to the system; the
// range released, empty when nothing was.
std::pair<unsigned char *, unsigned char *> releaseWholePages(unsigned char *start, size_t bytes)
{
#if defined(__linux__) && defined(MADV_DONTNEED)
    const auto [first, last] = wholePagesOf(start, bytes);
    // A refused call falls through to the empty range, which tells the caller that the old bytes
    // are still there and must be cleared by hand.
    if (first < last && madvise(reinterpret_cast<void *>(first), last - first, MADV_DONTNEED) == 0) {
        return { reinterpret_cast<unsigned char *>(first), reinterpret_cast<unsigned char *>(last) };
    }
#endif
    return { start, start };
}

} // namespace

// Works out the bytes of a row, rounds them up to the padding and allocates the planes, whose
// contents start uninitialised. A failure doesn't throw: data stays null while width, height and
// mode keep the values asked for.
SplashBitmap::SplashBitmap(int widthA, int heightA, int rowPaddingA, SplashColorMode modeA, bool alphaFlag, bool topDown,
                           const std::vector<GfxSeparationColorSpace *> *spotSpacesA)
    : width(widthA), height(heightA), rowPadding(rowPaddingA < 1 ? 1 : rowPaddingA), rowStride(-1), mode(modeA)
{
    // Stays -1 for a bad width or a mode not listed below, which then ends in the size message and
    // no planes.
    long long raw = -1;
    switch (mode) {
    case splashModeMono1:
        // Eight pixels share a byte, rounded up: a width of 10 takes 2 bytes.
        raw = width > 0 ? (static_cast<long long>(width) + 7) / 8 : -1;
        break;
    case splashModeMono8:
        raw = width > 0 ? width : -1;
        break;
    case splashModeRGB8:
    case splashModeBGR8:
        // The width limits here and below are INT_MAX divided by the bytes per pixel, so a raw row
        // still fits in an int: 715827882 * 3 = 2147483646.
        raw = width >= 1 && width <= 715827882 ? static_cast<long long>(width) * 3 : -1;
        break;
    case splashModeXBGR8:
    case splashModeCMYK8:
        raw = width >= 1 && width <= 536870911 ? static_cast<long long>(width) * 4 : -1;
        break;
    case splashModeDeviceN8:
        raw = width >= 1 && width <= 268435455 ? static_cast<long long>(width) * 8 : -1;
        break;
    }
    if (raw < 0) {
        std::fputs("Bogus memory allocation size\n", stderr);
    } else {
        // Rounds up to a multiple of rowPadding: 10 raw bytes with padding 4 give 13 - 13 % 4 =
        // 12. A padding below 1 was raised to 1, so the modulo can't divide by zero.
        const long long padded = raw + rowPadding - 1;
        const long long stride = padded - padded % rowPadding;
        // Padding can push a row that fitted past INT_MAX, so the check is repeated on the padded
        // size.
        rowStride = stride > INT_MAX ? -1 : static_cast<int>(stride);
        data = rowStride < 0 ? nullptr : allocatePlane(rowStride, height);
        if (!data) {
            if (rowStride < 0) {
                std::fputs("Bogus memory allocation size\n", stderr);
            }
        } else {
            // For bottom-up storage data is moved to the last row of the block, which holds image
            // row 0. With height 3 and stride 12 it points at offset 24, and row 2 is at 24 - 2 *
            // 12 = 0. From here on data is not the pointer to free; blockStart recovers that one.
            if (!topDown) {
                data += static_cast<long long>(height - 1) * rowStride;
                rowStride = -rowStride;
            }
            // If this allocation fails the bitmap keeps its colour plane and acts as one without
            // alpha.
            if (alphaFlag) {
                alpha = allocatePlane(width, height);
            }
        }
    }
    if (spotSpacesA) {
        for (GfxSeparationColorSpace *space : *spotSpacesA) {
            // The bitmap owns deep copies, so the caller's spaces may be destroyed afterwards.
            // Null entries are skipped.
            if (GfxSeparationColorSpace *copied = space ? splashCopySpotSpace(space) : nullptr) {
                spotSpaces.emplace_back(copied);
            }
        }
    }
}

SplashBitmap::~SplashBitmap()
{
    // data may point into the middle of the block, so it can't be passed to free directly. After
    // takeData it is null, and free then does nothing.
    std::free(blockStart());
    std::free(alpha);
}

// Undoes the shift made for bottom-up bitmaps: rowStride is negative, so adding height - 1 strides
// steps back to the lowest address. It needs data and rowStride to describe the same block.
unsigned char *SplashBitmap::blockStart() const
{
    if (!data || rowStride >= 0) {
        return data;
    }
    return data + static_cast<long long>(height - 1) * rowStride;
}

// Duplicates pixels, alpha and spot spaces, and carries the deferred states over as states rather
// than carrying them out. The caller must test the result's data pointer, since an allocation may
// fail.
std::unique_ptr<SplashBitmap> SplashBitmap::copy(const SplashBitmap *src)
{
    // Borrowed pointers only; the constructor makes the copies the result owns.
    std::vector<GfxSeparationColorSpace *> spots;
    for (const auto &space : src->spotSpaces) {
        spots.push_back(space.get());
    }
    auto result = std::make_unique<SplashBitmap>(src->width, src->height, src->rowPadding, src->mode, src->alpha != nullptr,
                                                 src->rowStride >= 0, &spots);
    if (src->data && result->data) {
        const long long bytes = static_cast<long long>(std::abs(src->rowStride)) * src->height;
        std::memcpy(result->blockStart(), src->blockStart(), static_cast<size_t>(bytes));
    }
    // A deferred colour depends on which alpha bytes are 0, so it is passed on only when the
    // result has both planes.
    if (src->unpaintedPending && result->data && result->alpha) {
        std::memcpy(result->unpaintedPixel, src->unpaintedPixel, sizeof(unpaintedPixel));
        result->unpaintedPending = true;
    }
    // Under a pending opaque state the alpha bytes are stale, so the flag is copied instead of the
    // bytes.
    if (src->alphaOpaquePending && result->alpha) {
        result->setAlphaOpaque();
    } else if (src->alpha && result->alpha) {
        std::memcpy(result->alpha, src->alpha, static_cast<size_t>(static_cast<long long>(src->width) * src->height));
    }
    return result;
}

// Carries out a deferred setAlphaOpaque. alpha can't be null here, because the pending flag is set
// only when there is a plane. The bytes are no longer zero afterwards, so alphaZeroUnderOpaque
// must go too.
void SplashBitmap::fillPendingAlpha() const
{
    alphaOpaquePending = false;
    alphaZeroUnderOpaque = false;
    std::memset(alpha, 255, static_cast<size_t>(static_cast<long long>(width) * height));
}

// Replaces all alpha and cancels both deferred states. A pending background colour is dropped
// without being written, so a caller that still wants it must call resolveUnpaintedColor first.
void SplashBitmap::clearAlpha(unsigned char value)
{
    // Must be read before the flags are reset below; it records that the plane's real bytes are
    // already 0.
    const bool zeroed = alphaOpaquePending && alphaZeroUnderOpaque;
    alphaOpaquePending = false;
    alphaZeroUnderOpaque = false;
    unpaintedPending = false;
    if (!alpha) {
        return;
    }
    const size_t bytes = static_cast<size_t>(static_cast<long long>(width) * height);
    // The first clear of a plane finds little of it resident; a plane
    // cleared again (the next page drawn into the same bitmap) is written
    // in place, which costs far less than taking every page back through a
    // fault while the next page is drawn.
    const bool firstClear = alphaClears == 0;
    // Stops at 2, as the code only asks whether there were none, at most one, or more. The clears
    // that return early below count as well.
    if (value == 0 && alphaClears < 2) {
        ++alphaClears;
    }
    // The plane was marked opaque over zeros and not read since, so dropping the flag has already
    // exposed the zeros.
    if (value == 0 && zeroed) {
        return;
    }
    if (value == 0 && firstClear) {
        // The partial pages at both ends are cleared by hand.
        const auto [first, last] = releaseWholePages(alpha, bytes);
        // An empty range means that the plane is small or the system kept its pages, and the full
        // memset below does the work.
        if (first != last) {
            std::memset(alpha, 0, static_cast<size_t>(first - alpha));
            std::memset(last, 0, static_cast<size_t>(alpha + bytes - last));
            return;
        }
    }
    std::memset(alpha, value, bytes);
}

// Clears alpha and records the colour instead of writing it. pixelBytes must have 8 readable bytes
// whatever the mode, since the whole array is copied. Mono1 is left out because its pixels are
// smaller than a byte and can't be filled by copying bytes.
void SplashBitmap::clearAlphaDeferColor(const unsigned char *pixelBytes)
{
    // Has to come first, as clearAlpha resets unpaintedPending.
    clearAlpha(0);
    if (alpha && data && mode != splashModeMono1) {
        std::memcpy(unpaintedPixel, pixelBytes, sizeof(unpaintedPixel));
        unpaintedPending = true;
    }
}

// Settles the deferred colour once; later readers find the flag down and skip the scan of the
// alpha plane.
void SplashBitmap::writeUnpaintedColor() const
{
    unpaintedPending = false;
    fillUnderClearPixels(unpaintedPixel);
}

void SplashBitmap::fillUnderClearPixels(const unsigned char *pixelBytes) const
{
    // While an opaque fill is pending every pixel counts as alpha 255, yet the bytes underneath
    // may be 0. This loop reads those bytes directly, so it must stop here or it would overwrite
    // painted pixels.
    if (alphaOpaquePending || !alpha || !data || mode == splashModeMono1) {
        return;
    }
    const int bpp = mode == splashModeMono8 ? 1 : (mode == splashModeRGB8 || mode == splashModeBGR8) ? 3 : mode == splashModeDeviceN8 ? 8 : 4;
    for (int y = 0; y < height; ++y) {
        // Alpha rows are width bytes apart and top-down, while colour rows follow rowStride, so
        // the two pointers are worked out separately.
        const unsigned char *a = alpha + static_cast<long long>(y) * width;
        unsigned char *p = data + static_cast<long long>(y) * rowStride;
        for (int x = 0; x < width; ++x) {
            if (a[x] == 0) {
                std::memcpy(p + static_cast<long long>(x) * bpp, pixelBytes, static_cast<size_t>(bpp));
            }
        }
    }
}

void SplashBitmap::mapAlphaForReading() const
{
#if defined(__linux__) && defined(MADV_POPULATE_READ)
    // Only a plane given back at its first clear has unmapped pages; a
    // kernel without the call leaves the faults to happen as before.
    if (alpha && !alphaOpaquePending && alphaClears <= 1) {
        const auto [first, last] = wholePagesOf(alpha, static_cast<size_t>(static_cast<long long>(width) * height));
        if (first < last) {
            madvise(reinterpret_cast<void *>(first), last - first, MADV_POPULATE_READ);
        }
    }
#endif
}

// Released pages read back as 0, but partial pages at either end keep their old bytes, so the rows
// must not be counted on to be cleared. An invalid row range does nothing.
void SplashBitmap::releaseAlphaRows(int y0, int y1)
{
    if (alpha && !alphaOpaquePending && alphaClears <= 1 && y0 >= 0 && y0 < y1 && y1 <= height) {
        releaseWholePages(alpha + static_cast<long long>(y0) * width, static_cast<size_t>(static_cast<long long>(y1 - y0) * width));
    }
}

// Delivers one pixel with RGB-type modes put in R, G, B order. Outside the bitmap, or without
// data, pixel is left untouched, so callers that may hit this zero it first. The first read may
// write the deferred colour, so concurrent readers need that settled beforehand.
void SplashBitmap::getPixel(int x, int y, SplashColorPtr pixel) const
{
    if (x < 0 || x >= width || y < 0 || y >= height || !data) {
        return;
    }
    resolveUnpaintedColor();
    const unsigned char *row = data + static_cast<long long>(y) * rowStride;
    const unsigned char *p;
    switch (mode) {
    case splashModeMono1:
        // The leftmost pixel is the high bit: x = 10 reads byte 1 with mask 0x80 >> 2 = 0x20.
        pixel[0] = (row[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
        break;
    case splashModeMono8:
        pixel[0] = row[x];
        break;
    case splashModeRGB8:
        p = row + 3 * static_cast<long long>(x);
        pixel[0] = p[0];
        pixel[1] = p[1];
        pixel[2] = p[2];
        break;
    case splashModeBGR8:
        p = row + 3 * static_cast<long long>(x);
        pixel[0] = p[2];
        pixel[1] = p[1];
        pixel[2] = p[0];
        break;
    case splashModeXBGR8:
        p = row + 4 * static_cast<long long>(x);
        pixel[0] = p[2];
        pixel[1] = p[1];
        pixel[2] = p[0];
        pixel[3] = p[3];
        break;
    case splashModeCMYK8:
        p = row + 4 * static_cast<long long>(x);
        std::memcpy(pixel, p, 4);
        break;
    case splashModeDeviceN8:
        p = row + 8 * static_cast<long long>(x);
        std::memcpy(pixel, p, 8);
        break;
    }
}

// Gives up the colour plane only; alpha stays with the bitmap. The deferred colour is written
// first, since the caller receives plain bytes and can't know about it. Later reads find data
// null.
unsigned char *SplashBitmap::takeData()
{
    if (rowStride < 0) {
        return nullptr;
    }
    resolveUnpaintedColor();
    unsigned char *taken = data;
    data = nullptr;
    return taken;
}

// Folds up to four spot channels into the process colours by adding each spot's CMYK equivalent,
// then limits the sums to 1.
void SplashBitmap::getCMYKFractions(int x, int y, double cmyk[4]) const
{
    SplashColor pixel = {};
    getPixel(x, y, pixel);
    for (int i = 0; i < 4; ++i) {
        cmyk[i] = pixel[i] / 255.0;
    }
    if (spotSpaces.empty() || mode != splashModeDeviceN8) {
        return;
    }
    // A DeviceN8 pixel has 8 bytes, the first 4 being process colours, which leaves room for 4
    // tints however many spaces are held.
    for (size_t i = 0; i < spotSpaces.size() && i < 4; ++i) {
        const int tint = pixel[4 + i];
        if (tint == 0) {
            continue;
        }
        unsigned char spot[4];
        // Widens 0..255 to 0..65536, so that full tint is exactly 1.0 in 16.16: 255 * 257 + 1 =
        // 65536. The added bit starts at 128, which gives 32897, while 127 gives 32639.
        splashSpotTintToCMYK(spotSpaces[i].get(), tint * 257 + (tint >> 7), spot);
        for (int j = 0; j < 4; ++j) {
            cmyk[j] += spot[j] / 255.0;
        }
    }
    // Limited after all spots are added, so the result doesn't depend on their order: 0.8 + 0.4
    // ends as 1. cmykToRGB relies on this range.
    for (int j = 0; j < 4; ++j) {
        if (cmyk[j] > 1) {
            cmyk[j] = 1;
        }
    }
}

// CMYK8 and DeviceN8 go through the cube; every other mode reads as itself.
void SplashBitmap::getConvertedRGB(int x, int y, double rgb[3]) const
{
    if (mode == splashModeCMYK8 || mode == splashModeDeviceN8) {
        double cmyk[4];
        getCMYKFractions(x, y, cmyk);
        cmykToRGB(cmyk, rgb);
        return;
    }
    SplashColor pixel = {};
    getPixel(x, y, pixel);
    const bool gray = mode == splashModeMono1 || mode == splashModeMono8;
    for (int j = 0; j < 3; ++j) {
        // The gray modes fill pixel[0] alone, so it is repeated for all three components.
        rgb[j] = (gray ? pixel[0] : pixel[j]) / 255.0;
    }
}

void SplashBitmap::getRGBLine(int y, unsigned char *line) const
{
    for (int x = 0; x < width; ++x) {
        double rgb[3];
        getConvertedRGB(x, y, rgb);
        for (int j = 0; j < 3; ++j) {
            line[3 * x + j] = fractionToByte(rgb[j]);
        }
    }
}

// Writes B, G, R and then alpha, so line needs 4 * width bytes. A bitmap without an alpha plane
// counts as fully opaque.
void SplashBitmap::getXBGRLine(int y, unsigned char *line, ConversionMode conversionMode) const
{
    for (int x = 0; x < width; ++x) {
        double rgb[3];
        getConvertedRGB(x, y, rgb);
        const unsigned char a = alpha ? getAlpha(x, y) : 255;
        // Scaled while still fractions, so the loss to bytes happens once, in fractionToByte.
        if (conversionMode == conversionAlphaPremultiplied) {
            for (double &v : rgb) {
                v *= a / 255.0;
            }
        }
        unsigned char *p = line + 4 * static_cast<long long>(x);
        p[0] = fractionToByte(rgb[2]);
        p[1] = fractionToByte(rgb[1]);
        p[2] = fractionToByte(rgb[0]);
        p[3] = conversionMode == conversionOpaque ? 255 : a;
    }
}

void SplashBitmap::getCMYKLine(int y, unsigned char *line) const
{
    for (int x = 0; x < width; ++x) {
        double cmyk[4];
        getCMYKFractions(x, y, cmyk);
        for (int j = 0; j < 4; ++j) {
            line[4 * static_cast<long long>(x) + j] = fractionToByte(cmyk[j]);
        }
    }
}

// An XBGR8 bitmap is changed in place; other modes are converted into a new block. Premultiplying
// isn't repeatable: a second call with that mode scales the colours by alpha again.
bool SplashBitmap::convertToXBGR(ConversionMode conversionMode)
{
    resolveUnpaintedColor();
    if (mode == splashModeXBGR8) {
        if (conversionMode == conversionOpaque || !data) {
            return true;
        }
        for (int y = 0; y < height; ++y) {
            unsigned char *p = data + static_cast<long long>(y) * rowStride;
            for (int x = 0; x < width; ++x, p += 4) {
                const int a = alpha ? getAlpha(x, y) : 255;
                if (conversionMode == conversionAlphaPremultiplied) {
                    for (int j = 0; j < 3; ++j) {
                        const int v = p[j] * a;
                        // Divides by 255 without a division: for 200 and alpha 128, v = 25600, and
                        // (25600 + 100 + 128) >> 8 = 100. Alpha 255 leaves 255 at 255.
                        p[j] = static_cast<unsigned char>((v + (v >> 8) + 128) >> 8);
                    }
                }
                p[3] = static_cast<unsigned char>(a);
            }
        }
        return true;
    }
    if (width == 0) {
        return false;
    }
    // A separate block is needed because getXBGRLine still reads the old pixels. If it can't be
    // had, the bitmap stays as it was, in its old mode.
    unsigned char *converted = allocatePlane(static_cast<long long>(width) * 4, height);
    if (!converted) {
        return false;
    }
    for (int y = 0; y < height; ++y) {
        getXBGRLine(y, converted + static_cast<long long>(y) * width * 4, conversionMode);
    }
    // blockStart needs the old data and rowStride, so the old block is freed before either is
    // replaced. The new one is top-down, whichever way the old one ran.
    std::free(blockStart());
    data = converted;
    rowStride = width * 4;
    mode = splashModeXBGR8;
    return true;
}

SplashStatus SplashBitmap::writePNMFile(const char *fileName)
{
    FILE *f = openFile(fileName, "wb");
    if (!f) {
        return splashErrOpenFile;
    }
    const SplashStatus status = writePNMFile(f);
    std::fclose(f);
    return status;
}

SplashStatus SplashBitmap::writePNMFile(FILE *f)
{
    resolveUnpaintedColor();
    // These modes have no direct PNM form and are refused before anything is written to the
    // stream.
    if (mode == splashModeCMYK8 || mode == splashModeDeviceN8 || !splashModeIsValid(mode)) {
        error(internalError, -1, "unsupported SplashBitmap mode");
        return splashErrGeneric;
    }
    if (!data) {
        return splashErrGeneric;
    }
    std::vector<unsigned char> row;
    switch (mode) {
    case splashModeMono1: {
        std::fprintf(f, "P4\n%d %d\n", width, height);
        const int bytes = (width + 7) / 8;
        row.resize(bytes);
        for (int y = 0; y < height; ++y) {
            const unsigned char *p = data + static_cast<long long>(y) * rowStride;
            for (int i = 0; i < bytes; ++i) {
                // In P4 a set bit is black, while here a set bit reads as 255, so the bits are
                // inverted. Copying through row leaves the bitmap unchanged and drops the padding
                // bytes.
                row[i] = p[i] ^ 0xFF;
            }
            std::fwrite(row.data(), 1, row.size(), f);
        }
        break;
    }
    case splashModeMono8:
        std::fprintf(f, "P5\n%d %d\n255\n", width, height);
        for (int y = 0; y < height; ++y) {
            std::fwrite(data + static_cast<long long>(y) * rowStride, 1, width, f);
        }
        break;
    // RGB8, BGR8 and XBGR8 share this path because getPixel returns all three in the R, G, B order
    // P6 expects.
    default:
        std::fprintf(f, "P6\n%d %d\n255\n", width, height);
        row.resize(static_cast<size_t>(width) * 3);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                SplashColor pixel;
                getPixel(x, y, pixel);
                std::memcpy(&row[3 * static_cast<size_t>(x)], pixel, 3);
            }
            std::fwrite(row.data(), 1, row.size(), f);
        }
        break;
    }
    return splashOk;
}

SplashStatus SplashBitmap::writeAlphaPGMFile(const char *fileName)
{
    // Tested before opening, so a bitmap without alpha doesn't create or truncate the file.
    if (!alpha) {
        return splashErrModeMismatch;
    }
    FILE *f = openFile(fileName, "wb");
    if (!f) {
        return splashErrOpenFile;
    }
    std::fprintf(f, "P5\n%d %d\n255\n", width, height);
    // getAlphaPtr fills a pending opaque plane first. Alpha rows have no padding, so one write
    // covers the plane.
    std::fwrite(getAlphaPtr(), 1, static_cast<size_t>(static_cast<long long>(width) * height), f);
    std::fclose(f);
    return splashOk;
}

// The cast is unchecked, so writer must really be a JpegWriter. Null params, or a negative
// quality, leave the writer's own settings in place.
void SplashBitmap::setJpegParams(ImgWriter *writer, const WriteImgParams *params)
{
    if (!params) {
        return;
    }
    auto *jpeg = static_cast<JpegWriter *>(writer);
    jpeg->setProgressive(params->progressive);
    jpeg->setOptimize(params->optimize);
    if (params->quality >= 0) {
        jpeg->setQuality(params->quality);
    }
}

SplashStatus SplashBitmap::writeImgFile(int format, const char *fileName, double hDPI, double vDPI, const WriteImgParams *params)
{
    FILE *f = openFile(fileName, "wb");
    if (!f) {
        return splashErrOpenFile;
    }
    const SplashStatus status = writeImgFile(format, f, hDPI, vDPI, params);
    std::fclose(f);
    return status;
}

SplashStatus SplashBitmap::writeImgFile(int format, FILE *f, double hDPI, double vDPI, const WriteImgParams *params)
{
    std::unique_ptr<ImgWriter> writer;
    switch (format) {
    case splashFormatJpeg:
        writer = std::make_unique<JpegWriter>(JpegWriter::RGB);
        setJpegParams(writer.get(), params);
        break;
    case splashFormatJpegCMYK:
        writer = std::make_unique<JpegWriter>(JpegWriter::CMYK);
        setJpegParams(writer.get(), params);
        break;
    case splashFormatPng:
        writer = std::make_unique<PNGWriter>(PNGWriter::RGB);
        break;
    default:
        error(internalError, -1, "Support for this image type not compiled in");
        return splashErrGeneric;
    }
    // Passing splashModeRGB8 makes the gray modes expand to three bytes a pixel, as the writers
    // created above take no gray rows.
    return writeImgFile(writer.get(), f, hDPI, vDPI, splashModeRGB8);
}

// Runs the writer in its required order: init, rows, then close. Any failing step ends the job
// with splashErrGeneric, and close isn't called after failed rows. The caller keeps both writer
// and stream.
SplashStatus SplashBitmap::writeImgFile(ImgWriter *writer, FILE *f, double hDPI, double vDPI, SplashColorMode writerMode)
{
    resolveUnpaintedColor();
    if (!data || !writer->init(f, width, height, hDPI, vDPI)) {
        return splashErrGeneric;
    }
    const bool cmykWriter = writer->supportCMYK();
    std::vector<unsigned char *> pointers;
    const auto rawRows = [&]() {
        pointers.resize(height);
        for (int y = 0; y < height; ++y) {
            // One pointer per row hides padding and bottom-up storage from the writer.
            pointers[y] = data + static_cast<long long>(y) * rowStride;
        }
        return writer->writePointers(pointers.data(), height);
    };
    // Rows converted one at a time; the writer may change its row (the CMYK
    // JPEG writer inverts in place), so it never sees the bitmap's own bytes.
    std::vector<unsigned char> scratch(static_cast<size_t>(width) * ((mode == splashModeCMYK8 || mode == splashModeDeviceN8) && cmykWriter ? 4 : 3));
    const auto convertedRows = [&](auto convert) {
        for (int y = 0; y < height; ++y) {
            convert(y, scratch.data());
            // Set again for each row, because the writer gets the pointer's address and could move
            // it.
            unsigned char *row = scratch.data();
            if (!writer->writeRow(&row)) {
                return false;
            }
        }
        return true;
    };
    const auto grayAsRGB = [&](int y, unsigned char *out) {
        for (int x = 0; x < width; ++x) {
            SplashColor pixel;
            getPixel(x, y, pixel);
            out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = pixel[0];
        }
    };
    const auto pixelRGB = [&](int y, unsigned char *out) {
        for (int x = 0; x < width; ++x) {
            SplashColor pixel;
            getPixel(x, y, pixel);
            std::memcpy(out + 3 * static_cast<size_t>(x), pixel, 3);
        }
    };
    bool ok;
    switch (mode) {
    case splashModeMono1:
    case splashModeMono8:
        // An RGB writer gets gray spread over three bytes. A writer of the bitmap's own mode takes
        // the rows as they are, and any other pairing, such as Mono8 with a Mono1 writer, is
        // refused.
        if (writerMode == splashModeRGB8) {
            ok = convertedRows(grayAsRGB);
        } else if (writerMode == mode) {
            ok = rawRows();
        } else {
            return splashErrGeneric;
        }
        break;
    case splashModeRGB8:
        ok = rawRows();
        break;
    case splashModeBGR8:
    case splashModeXBGR8:
        ok = convertedRows(pixelRGB);
        break;
    case splashModeCMYK8:
    case splashModeDeviceN8:
        // This choice must agree with the size of scratch: getCMYKLine fills 4 bytes a pixel and
        // getRGBLine fills 3.
        if (cmykWriter) {
            ok = convertedRows([&](int y, unsigned char *out) { getCMYKLine(y, out); });
        } else {
            ok = convertedRows([&](int y, unsigned char *out) { getRGBLine(y, out); });
        }
        break;
    default:
        return splashErrGeneric;
    }
    if (!ok) {
        return splashErrGeneric;
    }
    return writer->close() ? splashOk : splashErrGeneric;
}
