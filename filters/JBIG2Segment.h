#pragma once

#include <cstdlib>
#include <memory>

#include "filters/JArithmeticDecoder.h"

struct JBIG2HuffmanTable;

enum JBIG2SegmentType
{
    jbig2SegBitmap = 0,
    jbig2SegSymbolDict = 1,
    jbig2SegPatternDict = 2,
    jbig2SegCodeTable = 3
};

enum JBIG2CombOp
{
    jbig2CombOpOr = 0,
    jbig2CombOpAnd = 1,
    jbig2CombOpXor = 2,
    jbig2CombOpXnor = 3,
    jbig2CombOpReplace = 4
};

// The eight pixels of a bitmap row starting at pixel offset (which may lie
// outside the row); pixels outside read as 0.
inline unsigned int jbig2ReadByteAt(const unsigned char *row, int lineSize, int offset)
{
    const int q = offset >> 3;
    const int r = offset & 7;
    const unsigned int hi = (q >= 0 && q < lineSize) ? row[q] : 0;
    if (r == 0) {
        return hi;
    }
    const unsigned int lo = (q + 1 >= 0 && q + 1 < lineSize) ? row[q + 1] : 0;
    return ((hi << r) | (lo >> (8 - r))) & 0xff;
}

// Frees blocks of the checked allocators.
struct JBIG2Free
{
    void operator()(void *p) const { std::free(p); }
};

// A decoded segment kept for later segments that refer to it by number.
class JBIG2Segment
{
public:
    explicit JBIG2Segment(unsigned int segNumA) : segNum(segNumA) { }
    virtual ~JBIG2Segment();
    JBIG2Segment(const JBIG2Segment &) = delete;
    JBIG2Segment &operator=(const JBIG2Segment &) = delete;

    virtual JBIG2SegmentType getType() const = 0;

    unsigned int getSegNum() const { return segNum; }
    void setSegNum(unsigned int segNumA) { segNum = segNumA; }

private:
    unsigned int segNum;
};

// A bilevel bitmap: rows top to bottom, 1 bit per pixel, most significant bit
// leftmost, 1 = black, rows padded to whole bytes, one extra 0 byte at the end.
// The padding bits of every row are kept 0, so whole bytes can be read without
// masking. A bitmap whose data could not be allocated is not ok.
class JBIG2Bitmap : public JBIG2Segment
{
public:
    JBIG2Bitmap(unsigned int segNumA, int widthA, int heightA);
    ~JBIG2Bitmap() override;

    JBIG2SegmentType getType() const override { return jbig2SegBitmap; }

    bool isOk() const { return data != nullptr; }
    // A copy with the same number; null when there is nothing to copy or
    // memory is exhausted.
    std::unique_ptr<JBIG2Bitmap> copy() const;
    // w x h pixels starting at (x, y); pixels outside this bitmap are 0.
    std::unique_ptr<JBIG2Bitmap> getSlice(int x, int y, int w, int h) const;
    // Grows to newHeight rows, the new ones all 0 or all 1. On failure the
    // data are discarded and false is answered.
    bool expand(int newHeight, int pixel);

    void clearToZero();
    void clearToOne();

    int getWidth() const { return width; }
    int getHeight() const { return height; }
    int getLineSize() const { return line; }
    unsigned char *getDataPtr() { return data.get(); }
    const unsigned char *getDataPtr() const { return data.get(); }
    unsigned char *getRow(int y) { return data.get() + static_cast<size_t>(y) * static_cast<size_t>(line); }
    const unsigned char *getRow(int y) const { return data.get() + static_cast<size_t>(y) * static_cast<size_t>(line); }
    // Bytes of pixel data, rows times bytes per row.
    size_t getDataSize() const { return static_cast<size_t>(height) * static_cast<size_t>(line); }

    int getPixel(int x, int y) const
    {
        if (x < 0 || x >= width || y < 0 || y >= height) {
            return 0;
        }
        return (getRow(y)[x >> 3] >> (7 - (x & 7))) & 1;
    }
    void setPixel(int x, int y) { getRow(y)[x >> 3] |= static_cast<unsigned char>(0x80 >> (x & 7)); }
    void clearPixel(int x, int y) { getRow(y)[x >> 3] &= static_cast<unsigned char>(~(0x80 >> (x & 7))); }
    // Copies row y - 1 onto row y; row 0 becomes all 0.
    void duplicateRow(int y);

    // Combines bitmap into this one at (x, y) with a T.88 combination
    // operator: 0 OR, 1 AND, 2 XOR, 3 XNOR, 4 REPLACE; clipped to this bitmap.
    void combine(const JBIG2Bitmap &bitmap, int x, int y, unsigned int combOp);

private:
    void clearPadding(int firstRow);

    int width;
    int height;
    int line;
    std::unique_ptr<unsigned char[], JBIG2Free> data;
};

// An owned array of bitmaps, from the checked allocator: a count that cannot
// be allocated ("Bogus memory allocation size", "Out of memory") leaves it
// empty.
class JBIG2BitmapArray
{
public:
    explicit JBIG2BitmapArray(unsigned int sizeA);
    ~JBIG2BitmapArray();
    JBIG2BitmapArray(const JBIG2BitmapArray &) = delete;
    JBIG2BitmapArray &operator=(const JBIG2BitmapArray &) = delete;

    unsigned int size() const { return count; }
    void set(unsigned int idx, std::unique_ptr<JBIG2Bitmap> bitmap);
    JBIG2Bitmap *get(unsigned int idx) const { return idx < count ? items[idx] : nullptr; }

private:
    unsigned int count;
    std::unique_ptr<JBIG2Bitmap *[], JBIG2Free> items;
};

class JBIG2SymbolDict : public JBIG2Segment
{
public:
    // Not ok, with size 0, when the symbol array cannot be allocated.
    JBIG2SymbolDict(unsigned int segNumA, unsigned int sizeA);
    ~JBIG2SymbolDict() override;

    JBIG2SegmentType getType() const override { return jbig2SegSymbolDict; }

    bool isOk() const { return ok; }
    unsigned int getSize() const { return bitmaps.size(); }
    void setBitmap(unsigned int idx, std::unique_ptr<JBIG2Bitmap> bitmap) { bitmaps.set(idx, std::move(bitmap)); }
    JBIG2Bitmap *getBitmap(unsigned int idx) const { return bitmaps.get(idx); }

    void setGenericRegionContexts(std::unique_ptr<MQContexts> contexts);
    void setRefinementRegionContexts(std::unique_ptr<MQContexts> contexts);
    MQContexts *getGenericRegionContexts() const { return genericRegionContexts.get(); }
    MQContexts *getRefinementRegionContexts() const { return refinementRegionContexts.get(); }

private:
    JBIG2BitmapArray bitmaps;
    bool ok;
    std::unique_ptr<MQContexts> genericRegionContexts;
    std::unique_ptr<MQContexts> refinementRegionContexts;
};

class JBIG2PatternDict : public JBIG2Segment
{
public:
    JBIG2PatternDict(unsigned int segNumA, unsigned int sizeA);
    ~JBIG2PatternDict() override;

    JBIG2SegmentType getType() const override { return jbig2SegPatternDict; }

    unsigned int getSize() const { return bitmaps.size(); }
    void setBitmap(unsigned int idx, std::unique_ptr<JBIG2Bitmap> bitmap) { bitmaps.set(idx, std::move(bitmap)); }
    // Pattern i is the w x h slice at x = i * w of collective, cut when it is
    // first asked for: a dictionary can declare millions of patterns of
    // which a halftone region uses a few.
    void setCollective(std::unique_ptr<JBIG2Bitmap> collectiveA, int w, int h);
    JBIG2Bitmap *getBitmap(unsigned int idx) const;

private:
    mutable JBIG2BitmapArray bitmaps;
    std::unique_ptr<JBIG2Bitmap> collective;
    int patternW = 0;
    int patternH = 0;
};

class JBIG2CodeTable : public JBIG2Segment
{
public:
    JBIG2CodeTable(unsigned int segNumA, std::unique_ptr<JBIG2HuffmanTable[], JBIG2Free> tableA);
    ~JBIG2CodeTable() override;

    JBIG2SegmentType getType() const override { return jbig2SegCodeTable; }

    const JBIG2HuffmanTable *getHuffTable() const { return table.get(); }

private:
    std::unique_ptr<JBIG2HuffmanTable[], JBIG2Free> table;
};
