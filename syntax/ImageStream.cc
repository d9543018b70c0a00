/*
 * Reads rows of packed image samples from a source and unpacks them to one byte per component.
 * getLine delivers a whole row, while getPixel hands out the current row pixel by pixel and calls
 * getLine when it is used up. Both share the row buffers, so a returned row is valid only until
 * the next read.
 */
#include "syntax/ImageStream.h"

#include <array>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "base/Memory.h"
#include "syntax/Stream.h"

ImageStream::ImageStream(Stream *sourceA, int widthA, int componentsA, int bitsA)
    : source(sourceA), width(widthA), components(componentsA), bits(bitsA), valuesPerRow(0), packedRowSize(-1), packedRow(nullptr), unpackedRow(nullptr)
{
    // An impossible size is passed on as -1 so that the checked allocator
    // reports it; no sample is wider than 32 bits.
    int unpackedSize = -1;
    if (components > 0 && bits > 0 && bits <= 32 && width <= INT_MAX / components) {
        valuesPerRow = width * components;
        // Keeps the bit count below from overflowing an int.
        if (valuesPerRow <= INT_MAX / bits - 7) {
            packedRowSize = (valuesPerRow * bits + 7) / 8;
            // The 1-bit case writes eight samples per packed byte, so its row is rounded up: 10
            // samples take 2 packed bytes and need room for 16.
            unpackedSize = bits == 1 ? (valuesPerRow + 7) & ~7 : valuesPerRow;
        }
    }
    packedRow = static_cast<unsigned char *>(gmallocnOrNull(packedRowSize, 1));
    // Samples of 8 bits need no unpacking, so both pointers share one buffer, which the destructor
    // must free only once.
    if (bits == 8) {
        unpackedRow = packedRow;
    } else {
        unpackedRow = static_cast<unsigned char *>(gmallocnOrNull(unpackedSize, 1));
    }
    // Counts as a finished row, so the first getPixel loads one.
    pixelIndex = valuesPerRow;
}

ImageStream::~ImageStream()
{
    if (unpackedRow != packedRow) {
        std::free(unpackedRow);
    }
    std::free(packedRow);
}

bool ImageStream::reset()
{
    return source->reset();
}

void ImageStream::close()
{
    source->close();
}

int ImageStream::readPackedRow()
{
    if (source->supportsGetChars()) {
        return std::max(0, source->getChars(packedRowSize, packedRow));
    }
    int n = 0;
    int c;
    while (n < packedRowSize && (c = source->getChar()) != EOF) {
        packedRow[n++] = static_cast<unsigned char>(c);
    }
    return n;
}

unsigned char *ImageStream::getLine()
{
    if (!packedRow || !unpackedRow) {
        return nullptr;
    }
    const int n = readPackedRow();
    // Missing data reads as 0xff, so past the end of the source rows still arrive; null means only
    // that a buffer is lacking.
    std::memset(packedRow + n, 0xff, static_cast<size_t>(packedRowSize - n));

    switch (bits) {
    case 1: {
        // Eight samples a byte, most significant bit first, through a table
        // of their byte patterns (1-bit masks are the bulk of scanned pages).
        static const auto patterns = [] {
            std::array<unsigned long long, 256> t {};
            for (int c = 0; c < 256; ++c) {
                unsigned char bytes[8];
                for (int b = 0; b < 8; ++b) {
                    bytes[b] = (c >> (7 - b)) & 1;
                }
                // Copying bytes keeps the sample order on any byte order: 0xA0 becomes 1 0 1 0 0 0
                // 0 0.
                std::memcpy(&t[c], bytes, 8);
            }
            return t;
        }();
        for (int i = 0; i < packedRowSize; ++i) {
            std::memcpy(unpackedRow + 8 * i, &patterns[packedRow[i]], 8);
        }
        break;
    }
    case 8:
        break;
    case 16:
        for (int i = 0; i < valuesPerRow; ++i) {
            // Keeps the first, high byte: 0x12 0x34 gives 0x12.
            unpackedRow[i] = packedRow[2 * i];
        }
        break;
    default: {
        const unsigned long long mask = (1ULL << bits) - 1;
        unsigned long long acc = 0;
        int accBits = 0;
        const unsigned char *in = packedRow;
        // With 12 bits, AB CD EF gives 0xABC and 0xDEF, stored as AB and DE. At most 39 unread
        // bits are held, so 64 are enough.
        for (int i = 0; i < valuesPerRow; ++i) {
            while (accBits < bits) {
                acc = (acc << 8) | *in++;
                accBits += 8;
            }
            // Deeper samples keep their top 8 bits, as 16-bit ones do.
            const unsigned long long v = (acc >> (accBits - bits)) & mask;
            unpackedRow[i] = static_cast<unsigned char>(bits > 8 ? v >> (bits - 8) : v);
            accBits -= bits;
        }
        break;
    }
    }
    return unpackedRow;
}

bool ImageStream::getPixel(unsigned char *pixel)
{
    if (pixelIndex >= valuesPerRow) {
        if (!getLine()) {
            return false;
        }
        pixelIndex = 0;
    }
    std::memcpy(pixel, unpackedRow + pixelIndex, static_cast<size_t>(components));
    pixelIndex += components;
    return true;
}

void ImageStream::skipLine()
{
    if (packedRow) {
        // Overwrites packedRow, which at 8 bits is also the row getLine returned.
        readPackedRow();
    }
}
