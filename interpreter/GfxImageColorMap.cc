/*
 * Turns image samples into gray, RGB, CMYK or DeviceN colours through tables computed in the
 * constructor and unchanged afterwards. One set of tables holds the decoded component values; for
 * Indexed and Separation spaces a second set holds the colours already carried into the base or
 * alternate space, which then does the final conversion. Single pixels are looked up in one of the
 * two sets and handed to a colour space. Whole lines go through convertLine, which uses the
 * converting space's own line routine when it has one and otherwise falls back to the pixel
 * methods.
 */
#include "interpreter/GfxImageColorMap.h"

#include <algorithm>

#include "base/Error.h"
#include "base/Numbers.h"
#include "interpreter/Function.h"
#include "interpreter/GfxColorSpace.h"
#include "syntax/Object.h"

// The order matters: outputStride uses the numeric value of a kind as an index, so a new kind
// needs an entry at the same position in its table.
enum class GfxImageColorMap::LineKind
{
    gray,
    rgbWords,
    rgbBytes,
    rgbx,
    cmyk,
    deviceN
};

namespace {

// Table byte of a value in [0, 1]: rounded, and clamped so tints and lookups
// outside the range give the nearer end instead of wrapping.
unsigned char valueToByte(double v)
{
    // Adding 0.5 rounds to the nearest byte: 0.5 gives 127.5 + 0.5 = 128, while 1.2 gives 306 and
    // is clamped to 255. The conversion has to saturate because a plain cast of a double too large
    // for int is undefined.
    const int b = saturatingDoubleToInt(v * 255.0 + 0.5);
    return static_cast<unsigned char>(std::clamp(b, 0, 255));
}

// True if the space has at least one line conversion. Only then is byteLookup worth building,
// since the pixel methods read lookup and lookup2 instead.
bool anyLine(const GfxColorSpace *space)
{
    return space->useGetGrayLine() || space->useGetRGBLine() || space->useGetCMYKLine() || space->useGetDeviceNLine();
}

int outputStride(int kind)
{
    // Counted in elements of the output type, not in bytes: rgbWords is 1 because a pixel is one
    // unsigned int, while rgbBytes is 3.
    static const int strides[] = { 1, 1, 3, 4, 4, 8 };
    return strides[kind];
}

} // namespace

// Works in stages: check the arguments, read Decode as low and range pairs, fill lookup, then fill
// lookup2 and byteLookup according to the kind of space. A failed check clears ok and returns
// before any table is built. The decode object is not kept.
GfxImageColorMap::GfxImageColorMap(int bitsA, Object *decode, std::unique_ptr<GfxColorSpace> colorSpaceA)
    : colorSpace(std::move(colorSpaceA)), bits(bitsA), nComps(0), colorSpace2(nullptr), nComps2(0), decodeLow(), decodeRange(), hasMatte(false), matteColor(), ok(true)
{
    if (!colorSpace || bits < 1 || bits > 30) {
        ok = false;
        return;
    }
    // Below 8 bits there is one entry per sample value, for example 16 entries and a maxPixel of
    // 15 for 4 bits.
    const int tableLength = bits >= 8 ? 256 : 1 << bits;
    const int maxPixel = tableLength - 1;
    const int spaceComps = colorSpace->getNumComps();
    // The decode and lookup arrays have gfxColorMaxComps slots, so this check bounds the later
    // loops over nComps.
    if (spaceComps < 1 || spaceComps > gfxColorMaxComps) {
        ok = false;
        return;
    }

    if (decode->isNull()) {
        nComps = spaceComps;
        colorSpace->getDefaultRanges(decodeLow, decodeRange, maxPixel);
    } else if (decode->isArray()) {
        // Integer division drops an odd last element, so 7 numbers count as 3 components.
        nComps = decode->arrayGetLength() / 2;
        if (nComps < spaceComps) {
            ok = false;
            return;
        }
        if (nComps > spaceComps) {
            error(syntaxWarning, -1, "Too many elements in Decode array");
            nComps = spaceComps;
        }
        for (int i = 0; i < nComps; ++i) {
            Object low = decode->arrayGet(2 * i);
            Object high = decode->arrayGet(2 * i + 1);
            if (!low.isNum() || !high.isNum()) {
                ok = false;
                return;
            }
            decodeLow[i] = low.getNum();
            // The range is signed. Decode [1 0] gives low 1 and range -1, so at 8 bits sample 0
            // maps to 1 and sample 255 to 0, which inverts the component.
            decodeRange[i] = high.getNum() - decodeLow[i];
        }
    } else {
        ok = false;
        return;
    }

    for (int k = 0; k < nComps; ++k) {
        lookup[k].resize(tableLength);
        for (int j = 0; j < tableLength; ++j) {
            // Sample 0 gives the low end and maxPixel the high end. With 2 bits and Decode [0 1],
            // sample 1 gives 1/3.
            lookup[k][j] = doubleToComponent(decodeLow[k] + decodeRange[k] * j / maxPixel);
        }
    }

    const ColorSpaceMode mode = colorSpace->getSpaceMode();
    if (mode == csIndexed) {
        const auto *indexed = static_cast<GfxIndexedColorSpace *>(colorSpace.get());
        // A plain pointer obtained from colorSpace and not owned here, so it must not be used once
        // colorSpace is gone.
        colorSpace2 = indexed->getBase();
        nComps2 = colorSpace2->getNumComps();
        const int indexHigh = indexed->getIndexHigh();
        const unsigned char *entries = indexed->getLookup();
        double baseLow[gfxColorMaxComps] = {}, baseRange[gfxColorMaxComps] = {};
        colorSpace2->getDefaultRanges(baseLow, baseRange, indexHigh);
        if (anyLine(colorSpace2)) {
            // The bytes are grouped by sample: the row for sample j starts at j * nComps2 and
            // holds one complete base colour, ready to be copied into a line.
            byteLookup.resize(static_cast<size_t>(tableLength) * nComps2);
        }
        for (int k = 0; k < nComps2; ++k) {
            lookup2[k].resize(tableLength);
            for (int j = 0; j < tableLength; ++j) {
                // Decode yields a palette index here. It is rounded and kept within 0 to
                // indexHigh, so a sample beyond the palette takes the last entry: with 4 bits,
                // Decode [0 15] and indexHigh 3, sample 9 gives index 3.
                const int index = std::clamp(saturatingDoubleToInt(decodeLow[0] + decodeRange[0] * j / maxPixel + 0.5), 0, indexHigh);
                // A palette byte spans the default range of its base component: 0 gives baseLow
                // and 255 gives baseLow + baseRange.
                const double value = baseLow[k] + (entries[static_cast<size_t>(index) * nComps2 + k] / 255.0) * baseRange[k];
                lookup2[k][j] = doubleToComponent(value);
                if (!byteLookup.empty()) {
                    byteLookup[static_cast<size_t>(j) * nComps2 + k] = valueToByte(value);
                }
            }
        }
    } else if (mode == csSeparation) {
        const auto *separation = static_cast<GfxSeparationColorSpace *>(colorSpace.get());
        colorSpace2 = separation->getAlt();
        nComps2 = colorSpace2->getNumComps();
        const Function *func = separation->getFunc();
        if (anyLine(colorSpace2)) {
            byteLookup.resize(static_cast<size_t>(tableLength) * nComps2);
        }
        for (int k = 0; k < nComps2; ++k) {
            lookup2[k].resize(tableLength);
        }
        for (int j = 0; j < tableLength; ++j) {
            double in[funcMaxInputs] = {}, out[funcMaxOutputs] = {};
            // The decoded sample is the tint. Evaluating the function here costs at most 256 calls
            // per image instead of one per pixel.
            in[0] = decodeLow[0] + decodeRange[0] * j / maxPixel;
            // Without a function, out keeps its zeros and the sample maps to zero in each
            // alternate component.
            if (func) {
                func->evaluate(in, out);
            }
            for (int k = 0; k < nComps2; ++k) {
                lookup2[k][j] = doubleToComponent(out[k]);
                if (!byteLookup.empty()) {
                    byteLookup[static_cast<size_t>(j) * nComps2 + k] = valueToByte(out[k]);
                }
            }
        }
    } else {
        // A table that maps every byte to itself (8 bits, a [0 1] range per
        // component) would only cost a pass over every line; the range
        // check spares building and testing it for most images.
        bool unitRanges = tableLength == 256;
        for (int k = 0; unitRanges && k < nComps; ++k) {
            unitRanges = decodeLow[k] == 0 && decodeRange[k] == 1;
        }
        // Without Decode, deep samples already arrive as their 8-bit values.
        if (!unitRanges && anyLine(colorSpace.get()) && !(decode->isNull() && bits > 8)) {
            // The line routines are given no bit depth, so shallow samples must be spread over 0
            // to 255 first. With 4 bits and a [0 1] range, sample 1 becomes 17 and sample 15
            // becomes 255.
            byteLookup.resize(static_cast<size_t>(tableLength) * nComps);
        }
        for (int k = 0; k < nComps; ++k) {
            // secondColor reads lookup2 for any space, so one without a base or alternate needs
            // its decoded values there too.
            lookup2[k] = lookup[k];
            if (!byteLookup.empty()) {
                for (int j = 0; j < tableLength; ++j) {
                    byteLookup[static_cast<size_t>(j) * nComps + k] = valueToByte(decodeLow[k] + decodeRange[k] * j / maxPixel);
                }
            }
        }
        // Other ranges may still round to the identity.
        bool identity = tableLength == 256 && !byteLookup.empty();
        for (size_t i = 0; identity && i < byteLookup.size(); ++i) {
            // Entry i belongs to sample i / nComps. With 3 components, entry 7 is part of sample 2
            // and must hold 2.
            identity = byteLookup[i] == i / static_cast<size_t>(nComps);
        }
        if (identity) {
            // An empty table tells convertLine to pass the samples on unchanged.
            byteLookup.clear();
        }
    }
}

// colorSpace2 starts as null instead of being copied from other: it has to be taken from this
// map's own copy of the space, because other may be destroyed first.
GfxImageColorMap::GfxImageColorMap(const GfxImageColorMap *other)
    : colorSpace(other->colorSpace ? other->colorSpace->copy() : nullptr), bits(other->bits), nComps(other->nComps), colorSpace2(nullptr), nComps2(other->nComps2), byteLookup(other->byteLookup), hasMatte(other->hasMatte), matteColor(other->matteColor), ok(other->ok)
{
    if (!colorSpace) {
        return;
    }
    if (colorSpace->getSpaceMode() == csIndexed) {
        colorSpace2 = static_cast<GfxIndexedColorSpace *>(colorSpace.get())->getBase();
    } else if (colorSpace->getSpaceMode() == csSeparation) {
        colorSpace2 = static_cast<GfxSeparationColorSpace *>(colorSpace.get())->getAlt();
    }
    for (int k = 0; k < gfxColorMaxComps; ++k) {
        lookup[k] = other->lookup[k];
        lookup2[k] = other->lookup2[k];
        decodeLow[k] = other->decodeLow[k];
        decodeRange[k] = other->decodeRange[k];
    }
}

GfxImageColorMap::~GfxImageColorMap() = default;

void GfxImageColorMap::setMatteColor(const GfxColor *color)
{
    hasMatte = true;
    matteColor = *color;
}

// Asks the space that does the final conversion, which is the base or alternate if there is one,
// so the answer agrees with the route convertLine takes.
bool GfxImageColorMap::useRGBLine() const
{
    return (colorSpace2 ? colorSpace2 : colorSpace.get())->useGetRGBLine();
}

bool GfxImageColorMap::useCMYKLine() const
{
    return (colorSpace2 ? colorSpace2 : colorSpace.get())->useGetCMYKLine();
}

bool GfxImageColorMap::useDeviceNLine() const
{
    return (colorSpace2 ? colorSpace2 : colorSpace.get())->useGetDeviceNLine();
}

// For Indexed and Separation a single byte selects the value in each of the nComps2 tables.
// Samples under 8 bits must be unpacked but not scaled, since they index tables of 1 << bits
// entries: a 4-bit sample is 0 to 15. If the map is not ok, color is left untouched.
void GfxImageColorMap::secondColor(const unsigned char *x, GfxColor *color) const
{
    if (!ok) {
        return;
    }
    if (colorSpace2) {
        for (int k = 0; k < nComps2; ++k) {
            color->c[k] = lookup2[k][x[0]];
        }
    } else {
        for (int k = 0; k < nComps; ++k) {
            color->c[k] = lookup2[k][x[k]];
        }
    }
}

// Gives the value in the image's own space, after Decode but before any palette or tint function:
// the index for Indexed, the tint for Separation.
void GfxImageColorMap::primaryColor(const unsigned char *x, GfxColor *color) const
{
    if (!ok) {
        return;
    }
    for (int k = 0; k < nComps; ++k) {
        color->c[k] = lookup[k][x[k]];
    }
}

void GfxImageColorMap::getGray(const unsigned char *x, GfxGray *gray) const
{
    // A failed map gives zero here, whereas the line methods leave their output unwritten.
    if (!ok) {
        *gray = 0;
        return;
    }
    GfxColor color = {};
    secondColor(x, &color);
    (colorSpace2 ? colorSpace2 : colorSpace.get())->getGray(&color, gray);
}

void GfxImageColorMap::getRGB(const unsigned char *x, GfxRGB *rgb) const
{
    if (!ok) {
        *rgb = {};
        return;
    }
    GfxColor color = {};
    secondColor(x, &color);
    (colorSpace2 ? colorSpace2 : colorSpace.get())->getRGB(&color, rgb);
}

void GfxImageColorMap::getCMYK(const unsigned char *x, GfxCMYK *cmyk) const
{
    if (!ok) {
        *cmyk = {};
        return;
    }
    GfxColor color = {};
    if (colorSpace2) {
        secondColor(x, &color);
        colorSpace2->getCMYK(&color, cmyk);
    } else {
        // Without a second space, lookup and lookup2 hold the same values, so this agrees with
        // what secondColor would give.
        primaryColor(x, &color);
        colorSpace->getCMYK(&color, cmyk);
    }
}

void GfxImageColorMap::getDeviceN(const unsigned char *x, GfxColor *deviceN) const
{
    if (!ok) {
        *deviceN = {};
        return;
    }
    GfxColor color = {};
    const std::vector<int> &mapping = colorSpace->getMapping();
    // When the mapping starts with something other than -1, the colour stays in its own space and
    // colorSpace receives the decoded tint itself. Otherwise it is converted by way of the base or
    // alternate.
    if (colorSpace2 && (mapping.empty() || mapping[0] == -1)) {
        secondColor(x, &color);
        colorSpace2->getDeviceN(&color, deviceN);
    } else {
        primaryColor(x, &color);
        colorSpace->getDeviceN(&color, deviceN);
    }
}

void GfxImageColorMap::getColor(const unsigned char *x, GfxColor *color) const
{
    // Samples are bytes, deeper ones their top 8 bits, so the largest is 255
    // from 8 bits on.
    const int maxPixel = bits >= 8 ? 255 : (1 << bits) - 1;
    // Stops after Decode, so an Indexed image yields its index and not a palette colour.
    for (int i = 0; i < nComps; ++i) {
        color->c[i] = doubleToComponent(decodeLow[i] + decodeRange[i] * x[i] / maxPixel);
    }
}

// The three RGB layouts share one flag, so a space that reports it has to supply both getRGBLine
// overloads and getRGBXLine.
bool GfxImageColorMap::spaceUsesLine(const GfxColorSpace *space, LineKind kind) const
{
    switch (kind) {
    case LineKind::gray:
        return space->useGetGrayLine();
    case LineKind::rgbWords:
    case LineKind::rgbBytes:
    case LineKind::rgbx:
        return space->useGetRGBLine();
    case LineKind::cmyk:
        return space->useGetCMYKLine();
    case LineKind::deviceN:
        return space->useGetDeviceNLine();
    }
    return false;
}

// The real type behind out follows from kind: unsigned int for rgbWords, unsigned char for the
// rest. A mismatched pair would not be caught by the compiler.
void GfxImageColorMap::runSpaceLine(GfxColorSpace *space, LineKind kind, unsigned char *in, void *out, int length) const
{
    switch (kind) {
    case LineKind::gray:
        space->getGrayLine(in, static_cast<unsigned char *>(out), length);
        break;
    case LineKind::rgbWords:
        space->getRGBLine(in, static_cast<unsigned int *>(out), length);
        break;
    case LineKind::rgbBytes:
        space->getRGBLine(in, static_cast<unsigned char *>(out), length);
        break;
    case LineKind::rgbx:
        space->getRGBXLine(in, static_cast<unsigned char *>(out), length);
        break;
    case LineKind::cmyk:
        space->getCMYKLine(in, static_cast<unsigned char *>(out), length);
        break;
    case LineKind::deviceN:
        space->getDeviceNLine(in, static_cast<unsigned char *>(out), length);
        break;
    }
}

// Takes one of three routes: the image's own space converts the line directly, the base or
// alternate converts an expanded line, or the pixel methods do the work when the space has no line
// routine for this kind. A failed map or a length of zero or less writes nothing.
void GfxImageColorMap::convertLine(LineKind kind, unsigned char *in, void *out, int length)
{
    if (!ok || length <= 0) {
        return;
    }
    GfxColorSpace *space = colorSpace2 ? colorSpace2 : colorSpace.get();
    const int stride = outputStride(static_cast<int>(kind));
    if (spaceUsesLine(space, kind)) {
        if (!colorSpace2) {
            // Decode is applied in place, so in then holds decoded bytes and must not be converted
            // a second time: with an inverting 8-bit Decode, another call would undo the first.
            if (!byteLookup.empty()) {
                unsigned char *p = in;
                for (int i = 0; i < length; ++i) {
                    for (int k = 0; k < nComps; ++k, ++p) {
                        *p = byteLookup[static_cast<size_t>(*p) * nComps + k];
                    }
                }
            }
            runSpaceLine(space, kind, in, out, length);
            return;
        }
        // The expanded line goes through a fixed-size buffer in chunks: a
        // wide image times 32 components must not cost a document-sized block.
        constexpr int chunk = 1024;
        std::vector<unsigned char> expanded(static_cast<size_t>(chunk) * nComps2);
        for (int start = 0; start < length; start += chunk) {
            // A line of 3000 pixels runs as chunks of 1024, 1024 and 952.
            const int count = std::min(chunk, length - start);
            unsigned char *p = expanded.data();
            for (int i = 0; i < count; ++i) {
                const unsigned char sample = in[start + i];
                for (int k = 0; k < nComps2; ++k) {
                    *p++ = byteLookup.empty() ? sample : byteLookup[static_cast<size_t>(sample) * nComps2 + k];
                }
            }
            // The offset counts elements of the real output type. At start 1024, rgbWords moves on
            // by 1024 words and rgbBytes by 1024 * 3 = 3072 bytes.
            void *dest = kind == LineKind::rgbWords ? static_cast<void *>(static_cast<unsigned int *>(out) + start) : static_cast<void *>(static_cast<unsigned char *>(out) + static_cast<size_t>(start) * stride);
            runSpaceLine(space, kind, expanded.data(), dest, count);
        }
        return;
    }

    for (int i = 0; i < length; ++i) {
        // The samples are still raw on this route. The pixel methods apply Decode through their
        // own tables, so byteLookup must not be applied as well.
        const unsigned char *x = in + static_cast<size_t>(i) * nComps;
        if (kind == LineKind::gray) {
            GfxGray gray;
            getGray(x, &gray);
            static_cast<unsigned char *>(out)[i] = componentToByte(gray);
        } else if (kind == LineKind::cmyk) {
            GfxCMYK cmyk;
            getCMYK(x, &cmyk);
            unsigned char *o = static_cast<unsigned char *>(out) + static_cast<size_t>(i) * 4;
            o[0] = componentToByte(cmyk.c);
            o[1] = componentToByte(cmyk.m);
            o[2] = componentToByte(cmyk.y);
            o[3] = componentToByte(cmyk.k);
        } else if (kind == LineKind::deviceN) {
            GfxColor deviceN = {};
            getDeviceN(x, &deviceN);
            unsigned char *o = static_cast<unsigned char *>(out) + static_cast<size_t>(i) * 8;
            for (int k = 0; k < 8; ++k) {
                o[k] = componentToByte(deviceN.c[k]);
            }
        } else {
            GfxRGB rgb;
            getRGB(x, &rgb);
            const unsigned char r = componentToByte(rgb.r), g = componentToByte(rgb.g), b = componentToByte(rgb.b);
            if (kind == LineKind::rgbWords) {
                // Red 255, green 128 and blue 0 pack to 0x00FF8000.
                static_cast<unsigned int *>(out)[i] = (static_cast<unsigned int>(r) << 16) | (g << 8) | b;
            } else {
                unsigned char *o = static_cast<unsigned char *>(out) + static_cast<size_t>(i) * stride;
                o[0] = r;
                o[1] = g;
                o[2] = b;
                // With rgbBytes the stride is 3, so a fourth byte would land in the next pixel, or
                // past the end of the line after the last one.
                if (kind == LineKind::rgbx) {
                    o[3] = 255;
                }
            }
        }
    }
}

void GfxImageColorMap::getGrayLine(unsigned char *in, unsigned char *out, int length)
{
    convertLine(LineKind::gray, in, out, length);
}

// The type of out selects the overload and with it the kind, which convertLine relies on when it
// casts the pointer back.
void GfxImageColorMap::getRGBLine(unsigned char *in, unsigned int *out, int length)
{
    convertLine(LineKind::rgbWords, in, out, length);
}

void GfxImageColorMap::getRGBLine(unsigned char *in, unsigned char *out, int length)
{
    convertLine(LineKind::rgbBytes, in, out, length);
}

void GfxImageColorMap::getRGBXLine(unsigned char *in, unsigned char *out, int length)
{
    convertLine(LineKind::rgbx, in, out, length);
}

void GfxImageColorMap::getCMYKLine(unsigned char *in, unsigned char *out, int length)
{
    convertLine(LineKind::cmyk, in, out, length);
}

// out needs 8 * length bytes, however many components the image's space has.
void GfxImageColorMap::getDeviceNLine(unsigned char *in, unsigned char *out, int length)
{
    convertLine(LineKind::deviceN, in, out, length);
}
