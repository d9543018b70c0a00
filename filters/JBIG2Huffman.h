#pragma once

#include "filters/ByteCursor.h"

// One entry of a JBIG2 Huffman table; an array of entries ends with an entry
// whose rangeLen is jbig2HuffmanEOT.
struct JBIG2HuffmanTable
{
    int val;
    unsigned int prefixLen;
    unsigned int rangeLen;
    unsigned int prefix;
};

// Range lengths with a special meaning.
constexpr unsigned int jbig2HuffmanLOW = 0xfffffffd; // lower range: 32 bits subtracted from val
constexpr unsigned int jbig2HuffmanOOB = 0xfffffffe;
constexpr unsigned int jbig2HuffmanEOT = 0xffffffff;

// The standard tables B.1 to B.15 of T.88 Annex B, sorted by prefix length with
// their codes assigned; index 0 is B.1.
extern const JBIG2HuffmanTable *const jbig2StandardTables[15];

class JBIG2HuffmanReader;

// A completed table's codes grouped by length, for tables too long to search
// entry by entry (the symbol ID codes of a text region). Decodes exactly as
// JBIG2HuffmanReader::decodeValue does.
class JBIG2HuffmanIndex
{
public:
    explicit JBIG2HuffmanIndex(const JBIG2HuffmanTable *tableA);
    bool decodeValue(JBIG2HuffmanReader &reader, int *x) const;

private:
    const JBIG2HuffmanTable *table;
    unsigned int maxLen = 0;
    // Per code length: the first entry, its code and the number of entries.
    int first[33] = {};
    unsigned int firstCode[33] = {};
    int count[33] = {};
};

// Reads Huffman codes and raw bits, most significant first, a byte at a time.
// Input that ends early reads as 0xFF bytes.
class JBIG2HuffmanReader
{
public:
    JBIG2HuffmanReader() = default;

    // Starts reading from cursorA, with no bytes yet read past its end.
    void attach(ByteCursor *cursorA)
    {
        cursor = cursorA;
        bytesPastEnd = 0;
    }
    void reset()
    {
        buf = 0;
        bufLen = 0;
    }

    // False for the out-of-band value or when no entry matches.
    bool decodeValue(int *x, const JBIG2HuffmanTable *table);
    // The value of an entry whose prefix has been read.
    bool valueOf(int *x, const JBIG2HuffmanTable &entry);
    unsigned int readBits(unsigned int n);
    unsigned int readBit();
    // Drops the bits left in the current byte.
    void clear() { bufLen = 0; }

    // True once reads have gone several bytes beyond the end of the data,
    // which well-formed data never need.
    bool exhausted() const { return bytesPastEnd > 4; }

    unsigned int getByteCounter() const { return byteCounter; }
    void resetByteCounter() { byteCounter = 0; }

    // Sorts the n entries of table (entry n is the end marker) by prefix
    // length, drops unused entries and assigns canonical codes.
    static bool completeTable(JBIG2HuffmanTable *table, int n);

private:
    unsigned int readByte()
    {
        ++byteCounter;
        if (cursor && cursor->pos < cursor->end) {
            return *cursor->pos++;
        }
        ++bytesPastEnd;
        return 0xffu;
    }

    ByteCursor *cursor = nullptr;
    unsigned int buf = 0;
    unsigned int bufLen = 0;
    unsigned int byteCounter = 0;
    unsigned int bytesPastEnd = 0;
};
