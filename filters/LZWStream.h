/*
 * Declares the LZW decoder together with its whole state: the bit buffer, the code table and the
 * string being handed out. The readers share sequence and sequencePos, so calls of different kinds
 * may be mixed and continue where the last one stopped.
 */
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/Export.h"
#include "filters/Predictor.h"
#include "syntax/Stream.h"

// The LZWDecode filter: variable-width codes of 9 to 12 bits, most
// significant bit first, with the EarlyChange parameter and the optional row
// predictor.
class VELDRIN_EXPORT LZWStream : public FilterStream
{
public:
    LZWStream(Stream *strA, int predictorA = 1, int columnsA = 1, int colorsA = 1, int bitsA = 8, int earlyChangeA = 1);
    ~LZWStream() override;

    StreamType getStreamType() const override { return StreamType::lzw; }
    bool reset() override;
    int getChar() override;
    int lookChar() override;
    int getRawChar() override;
    void getRawChars(int nChars, int *buffer) override;
    std::optional<std::string> getPSFilter(int psLevel, const char *indent) override;
    bool holdsBinaryData(bool last = true) override;
    bool supportsGetChars() override { return true; }
    int getChars(int nChars, unsigned char *buffer) override;

private:
    static constexpr int tableSize = 4097;

    // A string stored as the code of its prefix plus one last byte; length counts both.
    struct Entry
    {
        int length;
        int prefix;
        unsigned char last;
    };

    int nextRaw() { return (sequencePos < sequenceLength || decodeNextCode()) ? sequence[sequencePos++] : EOF; }
    void clearTable();
    int readCode();
    bool decodeNextCode();
    int copyRaw(int nChars, unsigned char *buffer);

    std::unique_ptr<RowPredictor> predictor;
    int earlyChange;
    bool finished = false;
    unsigned int bitBuffer = 0;
    int bitCount = 0;
    Entry table[tableSize];
    int nextCode = 258;
    int codeWidth = 9;
    int previousCode = 0;
    int previousLength = 0;
    unsigned char firstByte = 0;
    // Holds the current string, and stays intact after being read out because the next code may
    // repeat it with one byte added.
    unsigned char sequence[tableSize];
    int sequenceLength = 0;
    int sequencePos = 0;
    // Set until the first code after a reset or clear has been decoded.
    bool afterClear = true;
};
