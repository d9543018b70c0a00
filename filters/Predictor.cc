/*
 * Undoes PNG and TIFF row prediction on bytes pulled from a source's raw readers. The readers
 * serve bytes from one row buffer and call predictNextRow when it is used up. That buffer also
 * holds the previous row while the new one is written over it, and it starts with one pixel of
 * zeros standing for the pixel left of the row.
 */
#include "filters/Predictor.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

#include "base/Memory.h"
#include "syntax/Stream.h"

namespace {

constexpr int maxComponents = 32;
constexpr int rawChunk = 4096;

// Component values packed most significant bit first.
uint32_t getBits(const unsigned char *data, long long pos, int width)
{
    uint32_t value = 0;
    while (width > 0) {
        // Takes as much as the current byte still holds: 4 bits from position 6 are the last 2
        // bits of byte 0 and the first 2 of byte 1.
        const int offset = static_cast<int>(pos & 7);
        const int take = std::min(8 - offset, width);
        value = value << take | ((data[pos >> 3] >> (8 - offset - take)) & ((1u << take) - 1));
        pos += take;
        width -= take;
    }
    return value;
}

void setBits(unsigned char *data, long long pos, int width, uint32_t value)
{
    while (width > 0) {
        const int offset = static_cast<int>(pos & 7);
        const int take = std::min(8 - offset, width);
        const int shift = 8 - offset - take;
        // The mask confines the write to the value's own bits, so neighbouring values in the same
        // byte survive.
        const unsigned mask = ((1u << take) - 1) << shift;
        const unsigned bits = (value >> (width - take)) << shift;
        data[pos >> 3] = static_cast<unsigned char>((data[pos >> 3] & ~mask) | (bits & mask));
        pos += take;
        width -= take;
    }
}

inline unsigned char paeth(int left, int up, int upLeft)
{
    // Ties go to left, then up, then upLeft. For 10, 20 and 12 the estimate is 18, the distances
    // are 8, 2 and 6, and up is chosen.
    const int p = left + up - upLeft;
    const int pa = std::abs(p - left);
    const int pb = std::abs(p - up);
    const int pc = std::abs(p - upLeft);
    if (pa <= pb && pa <= pc) {
        return static_cast<unsigned char>(left);
    }
    return static_cast<unsigned char>(pb <= pc ? up : upLeft);
}

}

RowPredictor::RowPredictor(Stream *sourceA, int predictorA, int columnsA, int componentsA, int bitsPerComponentA)
    : source(sourceA), predictor(predictorA), columns(columnsA), components(componentsA), bitsPerComponent(bitsPerComponentA)
{
    // Any early return leaves ok unset. The limits of 32 components and 16 bits keep a pixel
    // within 64 bytes, the size of the upLeft array in predictNextRow.
    if (columns < 1 || components < 1 || components > maxComponents || bitsPerComponent < 1 || bitsPerComponent > 16
        || columns > INT_MAX / components) {
        return;
    }
    valuesPerRow = columns * components;
    // Keeps the bit count of a row, plus the 7 added for rounding up, within an int.
    if (valuesPerRow >= 2147483640 / bitsPerComponent) {
        return;
    }
    bytesPerPixel = std::max(1, (components * bitsPerComponent + 7) / 8);
    // 100 columns of 3 components at 8 bits take 300 bytes plus 3 for the leading zero pixel, 303
    // in all.
    bytesPerRow = (valuesPerRow * bitsPerComponent + 7) / 8 + bytesPerPixel;
    rawSize = std::min(rawChunk, bytesPerRow - bytesPerPixel);
    // The row size comes from the document: a size that cannot be had
    // rejects the parameters instead of stopping the process.
    row.reset(static_cast<unsigned char *>(gmallocnOrNull(bytesPerRow, 1)));
    raw.reset(static_cast<int *>(gmallocnOrNull(rawSize, sizeof(int))));
    if (!row || !raw) {
        return;
    }
    reset();
    ok = true;
}

RowPredictor::~RowPredictor() = default;

void RowPredictor::reset()
{
    if (row) {
        // The row above the first one counts as zeros.
        std::memset(row.get(), 0, bytesPerRow);
    }
    // Marks the row as used up, so the next read decodes a new one.
    rowPos = bytesPerRow;
}

int RowPredictor::lookChar()
{
    if (rowPos >= bytesPerRow && !predictNextRow()) {
        return EOF;
    }
    return row[rowPos];
}

int RowPredictor::getChar()
{
    if (rowPos >= bytesPerRow && !predictNextRow()) {
        return EOF;
    }
    return row[rowPos++];
}

int RowPredictor::getChars(int n, unsigned char *buffer)
{
    int copied = 0;
    while (copied < n) {
        if (rowPos >= bytesPerRow && !predictNextRow()) {
            break;
        }
        const int count = std::min(n - copied, bytesPerRow - rowPos);
        std::memcpy(buffer + copied, row.get() + rowPos, count);
        rowPos += count;
        copied += count;
    }
    return copied;
}

bool RowPredictor::predictNextRow()
{
    int method = predictor;
    if (predictor >= 10) {
        const int tag = source->getRawChar();
        if (tag == EOF) {
            return false;
        }
        // Tags 0 to 4 select methods 10 to 14; a larger tag is treated as 10, a plain copy.
        method = tag > 4 ? 10 : tag + 10;
    }

    unsigned char *const data = row.get();
    // The previous row's byte at i - bytesPerPixel, saved before it is overwritten.
    unsigned char upLeft[maxComponents * 2] {};
    // slot and upLeft live outside the chunk loop because a pixel may straddle two chunks.
    int slot = 0;
    for (int start = bytesPerPixel; start < bytesPerRow; start += rawSize) {
        const int wanted = std::min(rawSize, bytesPerRow - start);
        source->getRawChars(wanted, raw.get());
        const int *const c = raw.get();
        // The raw values are ints so that EOF stays distinct from the byte 0xff. No data at the
        // very start of a row means there is no row.
        const int valid = static_cast<int>(std::find(c, c + wanted, EOF) - c);
        if (valid == 0 && start == bytesPerPixel) {
            return false;
        }
        const int end = start + valid;
        switch (method) {
        case 11:
            // Before it is written, data[i] still holds the byte above, while data[i -
            // bytesPerPixel] is already the decoded byte to the left. The other methods rely on
            // the same order.
            for (int i = start; i < end; ++i) {
                data[i] = static_cast<unsigned char>(data[i - bytesPerPixel] + c[i - start]);
            }
            break;
        case 12:
            for (int i = start; i < end; ++i) {
                data[i] = static_cast<unsigned char>(data[i] + c[i - start]);
            }
            break;
        case 13:
            for (int i = start; i < end; ++i) {
                data[i] = static_cast<unsigned char>(((data[i - bytesPerPixel] + data[i]) >> 1) + c[i - start]);
            }
            break;
        case 14:
            for (int i = start; i < end; ++i) {
                const unsigned char up = data[i];
                data[i] = static_cast<unsigned char>(paeth(data[i - bytesPerPixel], up, upLeft[slot]) + c[i - start]);
                upLeft[slot] = up;
                if (++slot == bytesPerPixel) {
                    slot = 0;
                }
            }
            break;
        default:
            for (int i = start; i < end; ++i) {
                data[i] = static_cast<unsigned char>(c[i - start]);
            }
            break;
        }
        // A row cut short by the end of the data keeps the previous row's
        // bytes in the rest and is delivered whole.
        if (valid < wanted) {
            break;
        }
    }

    // TIFF prediction needs the complete row, since its values may be narrower than a byte or span
    // two.
    if (predictor == 2) {
        undoTiffPredictor();
    }
    rowPos = bytesPerPixel;
    return true;
}

void RowPredictor::undoTiffPredictor()
{
    unsigned char *const data = row.get() + bytesPerPixel;
    const int size = bytesPerRow - bytesPerPixel;
    if (bitsPerComponent == 1 && components == 1) {
        unsigned carry = 0;
        for (int i = 0; i < size; ++i) {
            unsigned x = data[i];
            // Each bit becomes the exclusive or of itself and all bits before it in the byte, and
            // the carry extends this across bytes: 0x80 turns into 0xff, and a following 0x00 also
            // into 0xff.
            x ^= x >> 1;
            x ^= x >> 2;
            x ^= x >> 4;
            if (carry) {
                x ^= 0xff;
            }
            data[i] = static_cast<unsigned char>(x);
            carry = x & 1;
        }
    } else if (bitsPerComponent == 8) {
        // The first pixel has no left neighbour and stands as it is; the additions wrap modulo
        // 256.
        for (int i = components; i < size; ++i) {
            data[i] = static_cast<unsigned char>(data[i] + data[i - components]);
        }
    } else {
        const uint32_t mask = (1u << bitsPerComponent) - 1;
        uint32_t previous[maxComponents] {};
        long long pos = 0;
        int component = 0;
        for (int v = 0; v < valuesPerRow; ++v, pos += bitsPerComponent) {
            // Sums wrap to the component's width: at 4 bits, 9 after a previous 12 gives 21 & 15 =
            // 5.
            const uint32_t value = (getBits(data, pos, bitsPerComponent) + previous[component]) & mask;
            previous[component] = value;
            setBits(data, pos, bitsPerComponent, value);
            if (++component == components) {
                component = 0;
            }
        }
    }
}
