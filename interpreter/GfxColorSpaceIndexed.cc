/*
 * Implements a palette colour space: a single index selects an entry of base-space component
 * bytes, and the base space does the actual conversion. Parsing builds the base, sizes the table
 * from its component count and the highest index, then fills the table from a stream or string.
 * Single colours pass through baseColorOfIndex, while image lines are expanded into base pixels
 * block by block. Both routes replace an index beyond the table with zero components. Copies share
 * one table, so it must not be changed once parsing is done.
 */
#include <cstring>

#include "base/Error.h"
#include "interpreter/GfxColorSpace.h"
#include "interpreter/GfxColorSpaceInternal.h"
#include "syntax/Array.h"
#include "syntax/Stream.h"

namespace {

// Keeps every index within one byte, which is how the line methods receive them.
constexpr int indexedMaxIndexHigh = 255;

// Pixels expanded at a time by the line conversions, so a line of any width
// needs only this bounded scratch space.
constexpr int indexedLineBlock = 256;

// Fills the palette from a stream, padding entries the data do not reach.
bool readLookupStream(Stream *str, int n, int entries, unsigned char *table)
{
    // A stream that cannot be rewound makes the whole lookup fail, unlike a short one, which is
    // padded.
    if (!str->reset()) {
        return false;
    }
    const bool blocks = str->supportsGetChars();
    for (int i = 0; i < entries; ++i) {
        unsigned char *entry = table + static_cast<size_t>(i) * static_cast<size_t>(n);
        int got = 0;
        if (blocks) {
            // A negative result counts as nothing read, so the padding below starts at the
            // beginning of the entry.
            got = n > 0 ? std::max(0, str->getChars(n, entry)) : 0;
        } else {
            for (; got < n; ++got) {
                const int c = str->getChar();
                if (c == EOF) {
                    break;
                }
                entry[got] = static_cast<unsigned char>(c);
            }
        }
        // Covers both partly filled and wholly missing entries. With n = 3 and 4 bytes of data,
        // entry 1 gets one byte and two zeros. Each padded byte gives its own warning.
        for (int j = got; j < n; ++j) {
            error(syntaxWarning, -1, "Bad Indexed color space (lookup table stream too short) padding with zeroes");
            entry[j] = 0;
        }
    }
    str->close();
    return true;
}

} // namespace

// The table size is computed from base and indexHigh, so these members must be initialised before
// lookup. Three components and a highest index of 15 give 3 · 16 = 48 bytes. The base must not be
// null.
GfxIndexedColorSpace::GfxIndexedColorSpace(std::unique_ptr<GfxColorSpace> baseA, int indexHighA)
    : base(std::move(baseA)), indexHigh(std::clamp(indexHighA, 0, indexedMaxIndexHigh)),
      lookup(std::make_shared<std::vector<unsigned char>>(static_cast<size_t>(base->getNumComps()) * static_cast<size_t>(indexHigh + 1)))
{
    // Painting ends up in the base space's inks, so its overprint mask applies here as well.
    overprintMask = base->getOverprintMask();
}

// The base is cloned, but the table is shared through its shared_ptr, which keeps copies cheap.
GfxIndexedColorSpace::GfxIndexedColorSpace(const GfxIndexedColorSpace &other) : GfxColorSpace(other), base(other.base->copy()), indexHigh(other.indexHigh), lookup(other.lookup) { }

GfxIndexedColorSpace::~GfxIndexedColorSpace() = default;

std::unique_ptr<GfxColorSpace> GfxIndexedColorSpace::copy() const
{
    return std::unique_ptr<GfxColorSpace>(new GfxIndexedColorSpace(*this));
}

std::unique_ptr<GfxColorSpace> GfxIndexedColorSpace::parse(GfxResources *res, Array *arr, OutputDev *out, GfxState *state, int recursion)
{
    if (arr->getLength() != 4) {
        error(syntaxWarning, -1, "Bad Indexed color space");
        return nullptr;
    }
    Object baseObj = arr->get(1);
    std::unique_ptr<GfxColorSpace> baseCS = GfxColorSpace::parse(res, &baseObj, out, state, recursion + 1);
    if (!baseCS) {
        error(syntaxWarning, -1, "Bad Indexed color space (base color space)");
        return nullptr;
    }
    Object hival = arr->get(2);
    if (!hival.isInt()) {
        error(syntaxWarning, -1, "Bad Indexed color space (hival)");
        return nullptr;
    }
    int indexHighA = hival.getInt();
    if (indexHighA < 0 || indexHighA > indexedMaxIndexHigh) {
        // An index limit out of range is moved to the nearer end, so 300 becomes 255 and -1
        // becomes 0, and parsing goes on.
        const int replacement = indexHighA < 0 ? 0 : indexedMaxIndexHigh;
        error(syntaxWarning, -1, "Bad Indexed color space (invalid indexHigh value, was {0:d} using {1:d} to try to recover)", indexHighA, replacement);
        indexHighA = replacement;
    }

    auto cs = std::make_unique<GfxIndexedColorSpace>(std::move(baseCS), indexHighA);
    const int n = cs->base->getNumComps();
    // The constructor has already sized the table; the data are written into it in place before
    // anyone else can hold a copy of this object.
    std::vector<unsigned char> &table = *cs->lookup;
    Object lookupObj = arr->get(3);
    if (lookupObj.isStream()) {
        if (!readLookupStream(lookupObj.getStream(), n, indexHighA + 1, table.data())) {
            error(syntaxWarning, -1, "Bad Indexed color space (lookup table)");
            return nullptr;
        }
    } else if (lookupObj.isString() || lookupObj.isHexString()) {
        const GooString *s = lookupObj.isString() ? lookupObj.getString() : lookupObj.getHexString();
        // A short string is refused, whereas a short stream is padded. Extra bytes in a longer
        // string are ignored.
        if (s->size() < table.size()) {
            error(syntaxWarning, -1, "Bad Indexed color space (lookup table string too short)");
            return nullptr;
        }
        // An empty vector may return a null data pointer, which memcpy does not allow even for
        // zero bytes.
        if (!table.empty()) {
            std::memcpy(table.data(), s->data(), table.size());
        }
    } else {
        error(syntaxWarning, -1, "Bad Indexed color space (lookup table)");
        return nullptr;
    }
    return cs;
}

// Fills baseColor and returns the same pointer, so callers can pass the call straight to a
// conversion of the base space.
GfxColor *GfxIndexedColorSpace::baseColorOfIndex(const GfxColor *color, GfxColor *baseColor) const
{
    const int n = base->getNumComps();
    // Adding one half lets a component that fell slightly below a whole number still select that
    // index.
    const int index = saturatingDoubleToInt(componentToDouble(color->c[0]) + 0.5);
    if (index < 0 || index > indexHigh) {
        for (int k = 0; k < n; ++k) {
            baseColor->c[k] = 0;
        }
        return baseColor;
    }
    double low[gfxColorMaxComps], range[gfxColorMaxComps];
    // Table bytes span the base space's own component ranges, not necessarily [0, 1]. With low
    // -100 and range 200, byte 51 gives -100 + 0.2 · 200 = -60.
    base->getDefaultRanges(low, range, indexHigh);
    const unsigned char *entry = lookup->data() + static_cast<size_t>(index) * static_cast<size_t>(n);
    for (int k = 0; k < n; ++k) {
        baseColor->c[k] = doubleToComponent(low[k] + entry[k] / 255.0 * range[k]);
    }
    return baseColor;
}

void GfxIndexedColorSpace::getGray(const GfxColor *color, GfxGray *gray) const
{
    GfxColor baseColor;
    base->getGray(baseColorOfIndex(color, &baseColor), gray);
}

void GfxIndexedColorSpace::getRGB(const GfxColor *color, GfxRGB *rgb) const
{
    GfxColor baseColor;
    base->getRGB(baseColorOfIndex(color, &baseColor), rgb);
}

void GfxIndexedColorSpace::getCMYK(const GfxColor *color, GfxCMYK *cmyk) const
{
    GfxColor baseColor;
    base->getCMYK(baseColorOfIndex(color, &baseColor), cmyk);
}

void GfxIndexedColorSpace::getDeviceN(const GfxColor *color, GfxColor *deviceN) const
{
    GfxColor baseColor;
    base->getDeviceN(baseColorOfIndex(color, &baseColor), deviceN);
}

// Returns a pointer into the shared table, or null for an index past its end, which the caller has
// to handle.
const unsigned char *GfxIndexedColorSpace::entryOfByte(unsigned char index) const
{
    return index <= indexHigh ? lookup->data() + static_cast<size_t>(index) * static_cast<size_t>(base->getNumComps()) : nullptr;
}

// Expands palette indices into base pixels and calls convert for each block with the buffer, its
// pixel count and the pixels already done. A line of 600 pixels arrives as 256, 256 and 88 at
// offsets 0, 256 and 512. A length of zero or less calls nothing.
template<typename Convert>
void GfxIndexedColorSpace::forEachExpandedBlock(const unsigned char *in, int length, Convert convert) const
{
    const size_t n = static_cast<size_t>(base->getNumComps());
    // Has room for gfxColorMaxComps bytes per pixel, so the base space must not have more
    // components than that.
    unsigned char expanded[indexedLineBlock * gfxColorMaxComps];
    for (int done = 0; done < length; done += indexedLineBlock) {
        const int count = std::min(indexedLineBlock, length - done);
        for (int i = 0; i < count; ++i) {
            unsigned char *dest = expanded + static_cast<size_t>(i) * n;
            const unsigned char *entry = entryOfByte(in[done + i]);
            if (entry) {
                std::memcpy(dest, entry, n);
            } else {
                std::memset(dest, 0, n);
            }
        }
        convert(expanded, count, static_cast<size_t>(done));
    }
}

void GfxIndexedColorSpace::getRGBLine(unsigned char *in, unsigned int *out, int length)
{
    // The offset is counted in pixels, and here each pixel is one output word. The byte versions
    // below multiply it by their own pixel size.
    forEachExpandedBlock(in, length, [&](unsigned char *expanded, int count, size_t done) { base->getRGBLine(expanded, out + done, count); });
}

void GfxIndexedColorSpace::getRGBLine(unsigned char *in, unsigned char *out, int length)
{
    forEachExpandedBlock(in, length, [&](unsigned char *expanded, int count, size_t done) { base->getRGBLine(expanded, out + done * 3, count); });
}

void GfxIndexedColorSpace::getRGBXLine(unsigned char *in, unsigned char *out, int length)
{
    forEachExpandedBlock(in, length, [&](unsigned char *expanded, int count, size_t done) { base->getRGBXLine(expanded, out + done * 4, count); });
}

void GfxIndexedColorSpace::getCMYKLine(unsigned char *in, unsigned char *out, int length)
{
    forEachExpandedBlock(in, length, [&](unsigned char *expanded, int count, size_t done) { base->getCMYKLine(expanded, out + done * 4, count); });
}

void GfxIndexedColorSpace::getDeviceNLine(unsigned char *in, unsigned char *out, int length)
{
    forEachExpandedBlock(in, length, [&](unsigned char *expanded, int count, size_t done) { base->getDeviceNLine(expanded, out + done * 8, count); });
}

void GfxIndexedColorSpace::createMapping(GfxSeparationList *separationList, int maxSepComps)
{
    // DeviceN colours are produced by the base space, so that is where the channel mapping has to
    // be set up.
    base->createMapping(separationList, maxSepComps);
}

void GfxIndexedColorSpace::getDefaultColor(GfxColor *color) const
{
    color->c[0] = 0;
}

void GfxIndexedColorSpace::getDefaultRanges(double *decodeLow, double *decodeRange, int maxImgPixel) const
{
    decodeLow[0] = 0;
    // A sample scaled over this range comes out as the index itself: when maxImgPixel is 15,
    // sample 7 gives 7 / 15 · 15 = 7.
    decodeRange[0] = maxImgPixel;
}
