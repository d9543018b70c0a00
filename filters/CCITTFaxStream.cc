#include "filters/CCITTFaxStream.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/Error.h"
#include "base/Memory.h"
#include "filters/CCITTCodeTables.h"
#include "filters/FaxRowDecoder.h"
#include "filters/PSFilter.h"

// Feeds the shared row decoder with this stream's codes and messages.
struct CCITTCodeSource
{
    CCITTFaxStream &str;

    int readModeCode() { return str.readModeCode(); }
    int readWhiteRun() { return str.readWhiteRun(); }
    int readBlackRun() { return str.readBlackRun(); }
    void rowTooLong(int a1) { error(syntaxError, str.getPos(), "CCITTFax row is wrong length ({0:d})", a1); }
    void negativeElement() { error(syntaxError, str.getPos(), "Invalid CCITTFax code"); }
    void badReference(int code) { error(syntaxError, str.getPos(), "Bad 2D code {0:04x} in CCITTFax stream", code); }
};

CCITTFaxStream::CCITTFaxStream(Stream *strA, int encodingA, bool endOfLineA, bool byteAlignA, int columnsA, int rowsA, bool endOfBlockA,
                               bool blackA, int damagedRowsBeforeErrorA)
    : FilterStream(strA),
      encoding(encodingA),
      endOfLine(endOfLineA),
      byteAlign(byteAlignA),
      columns(std::clamp(columnsA, 1, 0x7ffffffd)),
      rows(rowsA),
      endOfBlock(endOfBlockA),
      black(blackA),
      damagedRowsBeforeError(damagedRowsBeforeErrorA)
{
    codingLine.reset(static_cast<int *>(gmallocnChecked(columns + 1, sizeof(int), true)));
    if (codingLine) {
        refLine.reset(static_cast<int *>(gmallocnChecked(columns + 2, sizeof(int), true)));
    }
    rowBytes = static_cast<int>((static_cast<long long>(columns) + 7) / 8);
    if (refLine) {
        rowBuf.reset(static_cast<unsigned char *>(gmallocnChecked(rowBytes, 1, true)));
    }
    if (rowBuf) {
        std::fill_n(refLine.get(), static_cast<size_t>(columns) + 2, columns);
    }
    resetState();
}

CCITTFaxStream::~CCITTFaxStream()
{
    delete source;
}

void CCITTFaxStream::resetState()
{
    finished = !rowBuf;
    if (rowBuf) {
        codingLine[0] = columns;
    }
    nextRowTwoDim = encoding < 0;
    row = 0;
    inputBuf = 0;
    inputBits = 0;
    outPos = 0;
    outEnd = 0;
}

bool CCITTFaxStream::reset()
{
    const bool ok = source->reset();
    resetState();
    while (lookBits(12) == 0) {
        eatBits(1);
    }
    if (lookBits(12) == 0x001) {
        eatBits(12);
        endOfLine = true;
    }
    if (encoding > 0) {
        nextRowTwoDim = !lookBits(1);
        eatBits(1);
    }
    return ok;
}

bool CCITTFaxStream::resetEncoded()
{
    resetState();
    return source->resetEncoded();
}

std::optional<std::string> CCITTFaxStream::getPSFilter(int psLevel, const char *indent)
{
    if (psLevel < 2) {
        return std::nullopt;
    }
    std::string params = "<< ";
    char buf[50];
    if (encoding != 0) {
        std::snprintf(buf, sizeof(buf), "/K %d ", encoding);
        params += buf;
    }
    if (endOfLine) {
        params += "/EndOfLine true ";
    }
    if (byteAlign) {
        params += "/EncodedByteAlign true ";
    }
    std::snprintf(buf, sizeof(buf), "/Columns %d ", columns);
    params += buf;
    if (rows != 0) {
        std::snprintf(buf, sizeof(buf), "/Rows %d ", rows);
        params += buf;
    }
    if (!endOfBlock) {
        params += "/EndOfBlock false ";
    }
    if (black) {
        params += "/BlackIs1 true ";
    }
    params += ">> /CCITTFaxDecode filter\n";
    return appendPSFilter(source, psLevel, indent, params);
}

bool CCITTFaxStream::holdsBinaryData(bool /*last*/)
{
    return source->holdsBinaryData(true);
}

int CCITTFaxStream::getChars(int nChars, unsigned char *buffer)
{
    int n = 0;
    while (n < nChars && (outPos < outEnd || decodeRow())) {
        const int count = std::min(nChars - n, outEnd - outPos);
        std::memcpy(buffer + n, rowBuf.get() + outPos, static_cast<size_t>(count));
        outPos += count;
        n += count;
    }
    return n;
}

bool CCITTFaxStream::fillByte()
{
    const int c = source->getChar();
    if (c == EOF) {
        return false;
    }
    inputBuf = (inputBuf << 8) | static_cast<uint32_t>(c);
    inputBits += 8;
    return true;
}

// The next n bits (n <= 24), most significant first; at the end of the data
// the bits held are padded with zeros, and with none held the answer is EOF.
int CCITTFaxStream::lookBits(int n)
{
    while (inputBits < n) {
        if (!fillByte()) {
            if (inputBits == 0) {
                return EOF;
            }
            return static_cast<int>((inputBuf << (n - inputBits)) & ((1u << n) - 1));
        }
    }
    return static_cast<int>((inputBuf >> (inputBits - n)) & ((1u << n) - 1));
}

// Matches the next code in a table of Bits-bit windows. With EndOfBlock the
// whole window is looked at, as the data are known to end with a marker;
// without it bytes are taken only while the code needs them, so that no byte
// after the last code is requested. Answers 1 with the value, 0 when nothing
// matches (window holds the bits looked at), -1 when no bits are left.
template<int Bits, class Table>
int CCITTFaxStream::readCode(const Table &table, int *value, int *window)
{
    if (endOfBlock) {
        lookBits(Bits);
    } else if (inputBits == 0) {
        fillByte();
    }
    if (inputBits == 0) {
        return -1;
    }
    constexpr uint32_t mask = (1u << Bits) - 1;
    for (;;) {
        const uint32_t w = inputBits >= Bits ? (inputBuf >> (inputBits - Bits)) & mask : (inputBuf << (Bits - inputBits)) & mask;
        const ccitt::Code code = table[w];
        bool atEnd = false;
        if ((code.length() == 0 || code.length() > inputBits) && inputBits < Bits) {
            atEnd = !fillByte();
            if (!atEnd) {
                continue;
            }
        }
        if (code.length() > 0 && (code.length() <= inputBits || atEnd)) {
            eatBits(code.length());
            *value = code.value();
            return 1;
        }
        *window = static_cast<int>(w);
        return 0;
    }
}

int CCITTFaxStream::readModeCode()
{
    int value, window;
    const int r = readCode<ccitt::twoDimBits>(ccitt::twoDimTable, &value, &window);
    if (r > 0) {
        return value;
    }
    if (r == 0) {
        error(syntaxError, getPos(), "Bad two dim code ({0:04x}) in CCITTFax stream", window);
    }
    return EOF;
}

int CCITTFaxStream::readWhiteRun()
{
    int value, window;
    const int r = readCode<ccitt::whiteBits>(ccitt::whiteTable, &value, &window);
    if (r > 0) {
        return value;
    }
    if (r == 0) {
        error(syntaxError, getPos(), "Bad white code ({0:04x}) in CCITTFax stream", window);
        eatBits(1);
    }
    return 1;
}

int CCITTFaxStream::readBlackRun()
{
    int value, window;
    const int r = readCode<ccitt::blackBits>(ccitt::blackTable, &value, &window);
    if (r > 0) {
        return value;
    }
    if (r == 0) {
        error(syntaxError, getPos(), "Bad black code ({0:04x}) in CCITTFax stream", window);
        eatBits(1);
    }
    return 1;
}

bool CCITTFaxStream::decodeRow()
{
    if (finished) {
        return false;
    }
    if (row == 0 && lookBits(1) == EOF) {
        // No data at all: no row, rather than one made of runs of 1.
        finished = true;
        return false;
    }
    CCITTCodeSource codes { *this };
    ccitt::RowDecoder<CCITTCodeSource> decoder(codes, codingLine.get(), columns);
    ccitt::RowStatus status;
    if (nextRowTwoDim) {
        ccitt::makeReferenceLine(codingLine.get(), refLine.get(), columns, refHighWater);
        status = decoder.decodeTwoDim(refLine.get());
        if (status == ccitt::RowStatus::noModeCode) {
            // The rest of the row was made white; nothing follows it.
            finished = true;
        }
    } else {
        status = decoder.decodeOneDim();
    }
    if (!finishRow(status == ccitt::RowStatus::error)) {
        return false;
    }
    packRow(decoder.lastIndex());
    ++row;
    return true;
}

bool CCITTFaxStream::finishRow(bool rowError)
{
    bool gotEOL = false;
    if (!endOfBlock && row == rows - 1) {
        finished = true;
    } else if (endOfLine || !byteAlign) {
        int code = lookBits(12);
        if (endOfLine) {
            while (code != EOF && code != 0x001) {
                eatBits(1);
                code = lookBits(12);
            }
        } else {
            while (code == 0) {
                eatBits(1);
                code = lookBits(12);
            }
        }
        if (code == 0x001) {
            eatBits(12);
            gotEOL = true;
        }
    }
    if (byteAlign && !gotEOL) {
        inputBits &= ~7;
    }
    if (lookBits(1) == EOF) {
        finished = true;
    }
    if (!finished && encoding > 0) {
        nextRowTwoDim = !lookBits(1);
        eatBits(1);
    }
    if (endOfBlock && !endOfLine && byteAlign && lookBits(24) == 0x001001) {
        eatBits(12);
        gotEOL = true;
    }
    if (endOfBlock && gotEOL) {
        if (lookBits(12) == 0x001) {
            eatBits(12);
            if (encoding > 0) {
                eatBits(1);
            }
            if (encoding >= 0) {
                for (int i = 0; i < 4; ++i) {
                    if (lookBits(12) != 0x001) {
                        error(syntaxError, getPos(), "Bad RTC code in CCITTFax stream");
                    }
                    eatBits(12);
                    if (encoding > 0) {
                        lookBits(1);
                        eatBits(1);
                    }
                }
            }
            finished = true;
        }
    } else if (rowError && endOfLine) {
        int code;
        for (;;) {
            code = lookBits(13);
            if (code == EOF) {
                finished = true;
                return false;
            }
            if ((code >> 1) == 0x001) {
                break;
            }
            eatBits(1);
        }
        eatBits(12);
        if (encoding > 0) {
            eatBits(1);
            nextRowTwoDim = !(code & 1);
        }
    }
    return true;
}

// White runs become 1 bits; the bits after the last pixel of the row stay 0
// before the BlackIs1 inversion.
void CCITTFaxStream::packRow(int lastIndex)
{
    unsigned char *out = rowBuf.get();
    std::memset(out, 0, static_cast<size_t>(rowBytes));
    int start = 0;
    for (int i = 0; i <= lastIndex; i += 2) {
        ccitt::fillRun(out, start, codingLine[i]);
        if (i + 1 > lastIndex) {
            break;
        }
        start = codingLine[i + 1];
    }
    if (black) {
        for (int i = 0; i < rowBytes; ++i) {
            out[i] ^= 0xff;
        }
    }
    outPos = 0;
    outEnd = rowBytes;
}
