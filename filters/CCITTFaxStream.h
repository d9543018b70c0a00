#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "base/Export.h"
#include "filters/FaxRowDecoder.h"
#include "syntax/Stream.h"

// The CCITTFaxDecode filter: T.4 one-dimensional and mixed coding (K >= 0) and
// T.6 coding (K < 0) of bilevel rows, delivered as packed rows with white as 1
// bits (0 bits with BlackIs1).
class VELDRIN_EXPORT CCITTFaxStream : public FilterStream
{
public:
    CCITTFaxStream(Stream *strA, int encodingA, bool endOfLineA, bool byteAlignA, int columnsA, int rowsA, bool endOfBlockA, bool blackA,
                   int damagedRowsBeforeErrorA);
    ~CCITTFaxStream() override;

    StreamType getStreamType() const override { return StreamType::ccittFax; }
    bool reset() override;
    int getChar() override { return (outPos < outEnd || decodeRow(nullptr)) ? rowBuf[outPos++] : EOF; }
    int lookChar() override { return (outPos < outEnd || decodeRow(nullptr)) ? rowBuf[outPos] : EOF; }
    bool resetEncoded() override;
    std::optional<std::string> getPSFilter(int psLevel, const char *indent) override;
    bool holdsBinaryData(bool last = true) override;
    bool supportsGetChars() override { return true; }
    int getChars(int nChars, unsigned char *buffer) override;

    int getEncoding() const { return encoding; }
    bool getEndOfLine() const { return endOfLine; }
    bool getEncodedByteAlign() const { return byteAlign; }
    bool getEndOfBlock() const { return endOfBlock; }
    int getColumns() const { return columns; }
    bool getBlackIs1() const { return black; }
    int getDamagedRowsBeforeError() const { return damagedRowsBeforeError; }

private:
    struct Free
    {
        void operator()(void *p) const { std::free(p); }
    };
    void resetState();
    // Decodes the next row into target, or into the row buffer to be handed
    // out when target is null.
    bool decodeRow(unsigned char *target);
    // End-of-row handling: EOL codes, byte alignment, tag bits, end of block
    // and resynchronisation after errors. False when the data end during
    // resynchronisation, which loses the row.
    template<class Reader>
    bool finishRow(Reader &in, bool rowError);
    void packRow(int lastIndex, unsigned char *out);

    int encoding;
    bool endOfLine;
    bool byteAlign;
    int columns;
    int rows;
    bool endOfBlock;
    bool black;
    int damagedRowsBeforeError;

    bool finished = false;
    bool nextRowTwoDim = false;
    int row = 0;
    uint32_t inputBuf = 0;
    int inputBits = 0;
    ccitt::RowLines lines;
    std::unique_ptr<unsigned char[], Free> rowBuf;
    int rowBytes = 0;
    int outPos = 0;
    int outEnd = 0;
};
