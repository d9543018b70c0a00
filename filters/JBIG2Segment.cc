/*
 * Holds the results of decoded segments: bitmaps, symbol and pattern dictionaries and code tables,
 * each found again by its segment number. Bitmaps do the pixel work, and slicing is built on
 * combine, which merges whole bytes and masks only the ends of a row. That works because each
 * operation leaves the padding bits and the extra last byte at 0, a rule new code that writes rows
 * must keep too. Failure shows as null data or a zero count, so callers test isOk or size after
 * construction.
 */
#include "filters/JBIG2Segment.h"

#include <climits>
#include <cstring>
#include <algorithm>

#include "base/Error.h"
#include "base/Memory.h"
#include "filters/JBIG2Huffman.h"

JBIG2Segment::~JBIG2Segment() = default;

JBIG2Bitmap::JBIG2Bitmap(unsigned int segNumA, int widthA, int heightA) : JBIG2Segment(segNumA), width(widthA), height(heightA), line(0)
{
    // Keeps widthA + 7 within int when the line size is computed. Any rejected size returns with
    // data still null, which is what isOk tests.
    if (widthA > 0x7ffffff8) {
        error(syntaxError, -1, "invalid width");
        return;
    }
    if (widthA <= 0 || heightA <= 0) {
        error(syntaxError, -1, "invalid width/height");
        return;
    }
    line = (widthA + 7) >> 3;
    // Bounds the rows so that heightA * line + 1 fits in an int, the 1 being the extra byte at the
    // end.
    if (heightA >= (INT_MAX - 1) / line) {
        error(syntaxError, -1, "invalid width/height");
        return;
    }
    const int bytes = heightA * line + 1;
    data.reset(static_cast<unsigned char *>(gmallocnZeroed(bytes, 1, true)));
}

JBIG2Bitmap::~JBIG2Bitmap() = default;

std::unique_ptr<JBIG2Bitmap> JBIG2Bitmap::copy() const
{
    if (!data) {
        error(syntaxError, -1, "NULL bitmap in JBIG2Bitmap");
        return nullptr;
    }
    auto result = std::make_unique<JBIG2Bitmap>(getSegNum(), width, height);
    if (!result->isOk()) {
        return nullptr;
    }
    std::memcpy(result->data.get(), data.get(), getDataSize() + 1);
    return result;
}

std::unique_ptr<JBIG2Bitmap> JBIG2Bitmap::getSlice(int x, int y, int w, int h) const
{
    if (!data) {
        return nullptr;
    }
    auto slice = std::make_unique<JBIG2Bitmap>(0, w, h);
    if (!slice->isOk()) {
        return nullptr;
    }
    // Negating INT_MIN would overflow. A slice starting there ends before pixel 0 whatever its
    // size, so the blank slice is already the full answer.
    if (x == INT_MIN || y == INT_MIN) {
        return slice;
    }
    slice->combine(*this, -x, -y, jbig2CombOpReplace);
    return slice;
}

bool JBIG2Bitmap::expand(int newHeight, int pixel)
{
    if (!data) {
        return false;
    }
    if (newHeight <= height || newHeight >= (INT_MAX - 1) / line) {
        error(syntaxError, -1, "invalid width/height");
        data.reset();
        return false;
    }
    const int bytes = newHeight * line + 1;
    auto *grown = static_cast<unsigned char *>(greallocnChecked(data.release(), bytes, 1, true, true));
    data.reset(grown);
    if (!grown) {
        return false;
    }
    // The height is still the old one here, so the fill starts right behind the old rows, on the
    // former extra byte. Updating height before this line would leave the new rows unfilled.
    const size_t oldSize = getDataSize();
    std::memset(grown + oldSize, pixel ? 0xff : 0x00, static_cast<size_t>(bytes) - oldSize);
    const int oldHeight = height;
    height = newHeight;
    // The fill ran over the new extra byte as well, so it is set back to 0.
    grown[getDataSize()] = 0;
    if (pixel) {
        clearPadding(oldHeight);
    }
    return true;
}

void JBIG2Bitmap::clearToZero()
{
    if (data) {
        std::memset(data.get(), 0, getDataSize() + 1);
    }
}

void JBIG2Bitmap::clearToOne()
{
    if (data) {
        std::memset(data.get(), 0xff, getDataSize());
        data[getDataSize()] = 0;
        clearPadding(0);
    }
}

void JBIG2Bitmap::clearPadding(int firstRow)
{
    if (!(width & 7)) {
        return;
    }
    // Keeps the pixels of the last byte that belong to the row. For width 13, 13 & 7 is 5 and the
    // mask is 0xf8, five pixels and three padding bits.
    const auto mask = static_cast<unsigned char>(0xff << (8 - (width & 7)));
    for (int y = firstRow; y < height; ++y) {
        getRow(y)[line - 1] &= mask;
    }
}

void JBIG2Bitmap::duplicateRow(int y)
{
    if (y <= 0) {
        std::memset(getRow(0), 0, static_cast<size_t>(line));
    } else {
        std::memcpy(getRow(y), getRow(y - 1), static_cast<size_t>(line));
    }
}

namespace {

// Applies op to the dest pixels x0 to x1 - 1 of each row, with source pixel 0 at dest pixel x. The
// first and last bytes go through a mask so that neighbouring pixels survive; the bytes between
// are written whole. For x0 = 10 and x1 = 13 both ends fall in byte 1, and 0x3f & 0xf8 = 0x38
// selects just pixels 10, 11 and 12.
template<typename Op>
void combineRows(unsigned char *dst, int dstLine, const unsigned char *src, int srcLine, int rows, int x, int x0, int x1, Op op)
{
    const int firstByte = x0 >> 3;
    const int lastByte = (x1 - 1) >> 3;
    const auto firstMask = static_cast<unsigned int>(0xff >> (x0 & 7));
    const auto lastMask = static_cast<unsigned int>((0xff << (7 - ((x1 - 1) & 7))) & 0xff);
    const int shift = x & 7;
    // Source byte holding the first bits of dest byte db.
    const int base = -((x - shift) >> 3);
    for (int j = 0; j < rows; ++j, dst += dstLine, src += srcLine) {
        auto apply = [&](int db, unsigned int mask) {
            const unsigned int s = jbig2ReadByteAt(src, srcLine, db * 8 - x);
            const unsigned int d = dst[db];
            dst[db] = static_cast<unsigned char>((d & ~mask) | (op(d, s) & mask));
        };
        if (firstByte == lastByte) {
            apply(firstByte, firstMask & lastMask);
            continue;
        }
        apply(firstByte, firstMask);
        // Inside the row both source bytes lie within the source row (the
        // second may be the byte after it, whose bits shift out).
        for (int db = firstByte + 1; db < lastByte; ++db) {
            const int q = db + base;
            unsigned int s;
            if (shift == 0) {
                s = src[q];
            } else {
                // For x = 10, shift is 2 and base is -1, so dest byte 2 takes the low 2 bits of
                // source byte 0 and the high 6 of source byte 1, which are source pixels 6 to 13.
                s = ((static_cast<unsigned int>(src[q - 1]) << (8 - shift)) | (src[q] >> shift)) & 0xff;
            }
            dst[db] = static_cast<unsigned char>(op(dst[db], s));
        }
        apply(lastByte, lastMask);
    }
}

} // namespace

void JBIG2Bitmap::combine(const JBIG2Bitmap &bitmap, int x, int y, unsigned int combOp)
{
    if (!data || !bitmap.data || y == INT_MIN) {
        return;
    }
    // Computed in 64 bits because x + width may pass INT_MAX. The clipped ranges below are half
    // open, and an empty one means that the bitmaps do not overlap.
    const long long right = static_cast<long long>(x) + bitmap.width;
    if (right > INT_MAX) {
        return;
    }
    const long long y0 = y < 0 ? 0 : y;
    const long long y1 = std::min<long long>(static_cast<long long>(y) + bitmap.height, height);
    const int x0 = x < 0 ? 0 : x;
    const int x1 = static_cast<int>(std::min<long long>(right, width));
    if (y0 >= y1 || x0 >= x1) {
        return;
    }
    unsigned char *dst = getRow(static_cast<int>(y0));
    // Rows above the top edge are skipped in the source: with y = -3, dest row 0 takes source row
    // 3.
    const unsigned char *src = bitmap.getRow(static_cast<int>(y0 - y));
    const int rows = static_cast<int>(y1 - y0);
    const int sl = bitmap.line;
    switch (combOp) {
    case jbig2CombOpOr:
        combineRows(dst, line, src, sl, rows, x, x0, x1, [](unsigned int d, unsigned int s) { return d | s; });
        break;
    case jbig2CombOpAnd:
        combineRows(dst, line, src, sl, rows, x, x0, x1, [](unsigned int d, unsigned int s) { return d & s; });
        break;
    case jbig2CombOpXor:
        combineRows(dst, line, src, sl, rows, x, x0, x1, [](unsigned int d, unsigned int s) { return d ^ s; });
        break;
    case jbig2CombOpXnor:
        combineRows(dst, line, src, sl, rows, x, x0, x1, [](unsigned int d, unsigned int s) { return ~(d ^ s) & 0xff; });
        break;
    default:
        combineRows(dst, line, src, sl, rows, x, x0, x1, [](unsigned int, unsigned int s) { return s; });
        break;
    }
}

JBIG2BitmapArray::JBIG2BitmapArray(unsigned int sizeA) : count(sizeA)
{
    if (sizeA == 0) {
        return;
    }
    // A count beyond int is passed as -1, which the checked allocator refuses, instead of being
    // cut to a smaller number that would succeed.
    items.reset(static_cast<JBIG2Bitmap **>(gmallocnChecked(sizeA > INT_MAX ? -1 : static_cast<int>(sizeA), sizeof(JBIG2Bitmap *), true)));
    if (!items) {
        count = 0;
        return;
    }
    std::fill_n(items.get(), count, nullptr);
}

JBIG2BitmapArray::~JBIG2BitmapArray()
{
    for (unsigned int i = 0; i < count; ++i) {
        delete items[i];
    }
}

void JBIG2BitmapArray::set(unsigned int idx, std::unique_ptr<JBIG2Bitmap> bitmap)
{
    // Takes ownership and deletes the previous bitmap of the slot. With an index out of range the
    // new bitmap is freed on return.
    if (idx < count) {
        delete items[idx];
        items[idx] = bitmap.release();
    }
}

JBIG2SymbolDict::JBIG2SymbolDict(unsigned int segNumA, unsigned int sizeA) : JBIG2Segment(segNumA), bitmaps(sizeA), ok(bitmaps.size() == sizeA) { }

JBIG2SymbolDict::~JBIG2SymbolDict() = default;

void JBIG2SymbolDict::setGenericRegionContexts(std::unique_ptr<MQContexts> contexts)
{
    genericRegionContexts = std::move(contexts);
}

void JBIG2SymbolDict::setRefinementRegionContexts(std::unique_ptr<MQContexts> contexts)
{
    refinementRegionContexts = std::move(contexts);
}

JBIG2PatternDict::JBIG2PatternDict(unsigned int segNumA, unsigned int sizeA) : JBIG2Segment(segNumA), bitmaps(sizeA)
{
    if (bitmaps.size() != sizeA) {
        error(syntaxError, -1, "JBIG2PatternDict: can't allocate bitmaps");
    }
}

JBIG2PatternDict::~JBIG2PatternDict() = default;

void JBIG2PatternDict::setCollective(std::unique_ptr<JBIG2Bitmap> collectiveA, int w, int h)
{
    collective = std::move(collectiveA);
    patternW = w;
    patternH = h;
}

JBIG2Bitmap *JBIG2PatternDict::getBitmap(unsigned int idx) const
{
    JBIG2Bitmap *bitmap = bitmaps.get(idx);
    // A pattern not yet cut is sliced from the collective bitmap and kept, so the array changes
    // although the method is const. Pattern 3 of width 8 starts at x = 24. An index whose x passes
    // INT_MAX gives null.
    if (!bitmap && collective && idx < bitmaps.size()) {
        const long long x = static_cast<long long>(idx) * patternW;
        if (x <= INT_MAX) {
            bitmaps.set(idx, collective->getSlice(static_cast<int>(x), 0, patternW, patternH));
            bitmap = bitmaps.get(idx);
        }
    }
    return bitmap;
}

JBIG2CodeTable::JBIG2CodeTable(unsigned int segNumA, std::unique_ptr<JBIG2HuffmanTable[], JBIG2Free> tableA)
    : JBIG2Segment(segNumA), table(std::move(tableA))
{
}

JBIG2CodeTable::~JBIG2CodeTable() = default;
