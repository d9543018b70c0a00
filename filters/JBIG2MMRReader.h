#pragma once

#include <cstdint>

#include "filters/ByteCursor.h"

// Reads T.6 codes for JBIG2 MMR-coded bitmaps. It takes a byte from the input
// only when the code being read needs its bits, so that the reader never
// runs into the data of the next segment. Input that ends early reads as 0
// bits.
class JBIG2MMRReader
{
public:
    void attach(ByteCursor *cursorA) { cursor = cursorA; }
    // Empties the bit buffer and starts counting bytes from 0.
    void clear()
    {
        buf = 0;
        bufLen = 0;
        nBytesRead = 0;
        bytesPastEnd = 0;
    }

    // A mode code (ccitt::TwoDimMode) or -1.
    int readModeCode();
    int readWhiteRun();
    int readBlackRun();
    unsigned int read24Bits();
    // Drops input bytes until length bytes have been read since the clear.
    void skipTo(unsigned int length);

    // True once codes have needed several bytes beyond the end of the data:
    // well-formed data never do, so the rest of a bitmap would only repeat
    // the same error for every row.
    bool exhausted() const { return bytesPastEnd > 4; }

    unsigned int getByteCounter() const { return byteCounter; }
    void resetByteCounter() { byteCounter = 0; }

private:
    void fillByte();
    template<int Bits, class Table>
    int lookup(const Table &table, unsigned int *code);

    ByteCursor *cursor = nullptr;
    uint32_t buf = 0;
    unsigned int bufLen = 0;
    unsigned int nBytesRead = 0;
    unsigned int bytesPastEnd = 0;
    unsigned int byteCounter = 0;
};
