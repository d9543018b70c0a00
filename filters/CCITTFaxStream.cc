#include "filters/CCITTFaxStream.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/Error.h"
#include "base/Memory.h"
#include "filters/CCITTCodeTables.h"
#include "filters/FaxRowDecoder.h"
#include "filters/PSFilter.h"
#include "syntax/Stream.h"

namespace {

// The coded bits, most significant first, taken from the source a byte at a
// time as the codes need them. Each row works on a local copy, which the
// compiler can keep in registers, and stores it back afterwards. It is also
// the row decoder's source of codes and reports its faults.
class FaxBitReader
{
public:
    FaxBitReader(Stream *sourceA, uint32_t bufA, int bitsA, bool wholeWindowsA) : buf(bufA), bits(bitsA), source(sourceA), wholeWindows(wholeWindowsA)
    {
    }

    // The next n bits (n <= 24); at the end of the data the bits held are
    // padded with zeros, and with none held the answer is EOF.
    int lookBits(int n)
    {
        while (bits < n) {
            if (!fillByte()) {
                if (bits == 0) {
                    return EOF;
                }
                return static_cast<int>((buf << (n - bits)) & ((1u << n) - 1));
            }
        }
        return static_cast<int>((buf >> (bits - n)) & ((1u << n) - 1));
    }
    void eatBits(int n) { bits = bits > n ? bits - n : 0; }
    // Drops the bits left in the current byte.
    void alignToByte() { bits &= ~7; }

    int readModeCode()
    {
        int value, window;
        const int r = readCode<ccitt::twoDimBits>(ccitt::twoDimTable, &value, &window);
        if (r > 0) {
            return value;
        }
        if (r == 0) {
            error(syntaxError, source->getPos(), "Bad two dim code ({0:04x}) in CCITTFax stream", window);
        }
        return EOF;
    }
    int readWhiteRun() { return readRun<ccitt::whiteBits>(ccitt::whiteTable, "Bad white code ({0:04x}) in CCITTFax stream"); }
    int readBlackRun() { return readRun<ccitt::blackBits>(ccitt::blackTable, "Bad black code ({0:04x}) in CCITTFax stream"); }

    void rowTooLong(int a1) { error(syntaxError, source->getPos(), "CCITTFax row is wrong length ({0:d})", a1); }
    void negativeElement() { error(syntaxError, source->getPos(), "Invalid CCITTFax code"); }
    void badReference(int code) { error(syntaxError, source->getPos(), "Bad 2D code {0:04x} in CCITTFax stream", code); }

    uint32_t buf;
    int bits;

private:
    bool fillByte()
    {
        const int c = source->getChar();
        if (c == EOF) {
            return false;
        }
        buf = (buf << 8) | static_cast<uint32_t>(c);
        bits += 8;
        return true;
    }

    // Matches the next code in a table of Bits-bit windows. With whole
    // windows (EndOfBlock: the data end with a marker) the full window is
    // looked at; otherwise bytes are taken only while the code needs them, so
    // that no byte after the last code is requested. Answers 1 with the
    // value, 0 when nothing matches (window holds the bits looked at), -1
    // when no bits are left.
    template<int Bits, class Table>
    int readCode(const Table &table, int *value, int *window)
    {
        constexpr uint32_t mask = (1u << Bits) - 1;
        if (bits >= Bits || (wholeWindows && lookBits(Bits) >= 0 && bits >= Bits)) {
            // The whole window is there: the table decides.
            const uint32_t w = (buf >> (bits - Bits)) & mask;
            const ccitt::Code code = table[w];
            if (code.length() > 0) {
                bits -= code.length();
                *value = code.value();
                return 1;
            }
            *window = static_cast<int>(w);
            return 0;
        }
        if (bits == 0 && !fillByte()) {
            return -1;
        }
        for (;;) {
            const uint32_t w = bits >= Bits ? (buf >> (bits - Bits)) & mask : (buf << (Bits - bits)) & mask;
            const ccitt::Code code = table[w];
            bool atEnd = false;
            if ((code.length() == 0 || code.length() > bits) && bits < Bits) {
                atEnd = !fillByte();
                if (!atEnd) {
                    continue;
                }
            }
            if (code.length() > 0 && (code.length() <= bits || atEnd)) {
                eatBits(code.length());
                *value = code.value();
                return 1;
            }
            *window = static_cast<int>(w);
            return 0;
        }
    }

    // A bad code costs one bit and counts as a run of 1, as does the end of
    // the data.
    template<int Bits, class Table>
    int readRun(const Table &table, const char *message)
    {
        int value, window;
        const int r = readCode<Bits>(table, &value, &window);
        if (r > 0) {
            return value;
        }
        if (r == 0) {
            error(syntaxError, source->getPos(), message, window);
            eatBits(1);
        }
        return 1;
    }

    Stream *source;
    bool wholeWindows;
};

} // namespace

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
    rowBytes = static_cast<int>((static_cast<long long>(columns) + 7) / 8);
    if (lines.allocate(columns)) {
        rowBuf.reset(static_cast<unsigned char *>(gmallocnChecked(rowBytes, 1, true)));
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
        lines.resetReference();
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
    FaxBitReader in(source, inputBuf, inputBits, endOfBlock);
    while (in.lookBits(12) == 0) {
        in.eatBits(1);
    }
    if (in.lookBits(12) == 0x001) {
        in.eatBits(12);
        endOfLine = true;
    }
    if (encoding > 0) {
        nextRowTwoDim = !in.lookBits(1);
        in.eatBits(1);
    }
    inputBuf = in.buf;
    inputBits = in.bits;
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
    while (n < nChars) {
        if (outPos < outEnd) {
            const int count = std::min(nChars - n, outEnd - outPos);
            std::memcpy(buffer + n, rowBuf.get() + outPos, static_cast<size_t>(count));
            outPos += count;
            n += count;
        } else if (nChars - n >= rowBytes) {
            // Whole rows go straight into the caller's buffer.
            if (!decodeRow(buffer + n)) {
                break;
            }
            n += rowBytes;
        } else if (!decodeRow(nullptr)) {
            break;
        }
    }
    return n;
}

bool CCITTFaxStream::decodeRow(unsigned char *target)
{
    if (finished) {
        return false;
    }
    FaxBitReader in(source, inputBuf, inputBits, endOfBlock);
    if (row == 0 && in.lookBits(1) == EOF) {
        // No data at all: no row, rather than one made of runs of 1.
        finished = true;
        return false;
    }
    ccitt::RowDecoder<FaxBitReader> decoder(in, columns);
    ccitt::RowStatus status;
    if (nextRowTwoDim) {
        status = decoder.decodeTwoDim(lines.coding(), lines.reference());
        if (status == ccitt::RowStatus::noModeCode) {
            // The rest of the row was made white; nothing follows it.
            finished = true;
        }
    } else {
        status = decoder.decodeOneDim(lines.coding());
    }
    const bool complete = finishRow(in, status == ccitt::RowStatus::error);
    inputBuf = in.buf;
    inputBits = in.bits;
    if (!complete) {
        return false;
    }
    if (target) {
        packRow(decoder.lastIndex(), target);
    } else {
        packRow(decoder.lastIndex(), rowBuf.get());
        outPos = 0;
        outEnd = rowBytes;
    }
    lines.advance(decoder.lastIndex(), decoder.highestIndex());
    ++row;
    return true;
}

template<class Reader>
bool CCITTFaxStream::finishRow(Reader &in, bool rowError)
{
    bool gotEOL = false;
    if (!endOfBlock && row == rows - 1) {
        finished = true;
    } else if (endOfLine || !byteAlign) {
        int code = in.lookBits(12);
        if (endOfLine) {
            while (code != EOF && code != 0x001) {
                in.eatBits(1);
                code = in.lookBits(12);
            }
        } else {
            while (code == 0) {
                in.eatBits(1);
                code = in.lookBits(12);
            }
        }
        if (code == 0x001) {
            in.eatBits(12);
            gotEOL = true;
        }
    }
    if (byteAlign && !gotEOL) {
        in.alignToByte();
    }
    if (in.lookBits(1) == EOF) {
        finished = true;
    }
    if (!finished && encoding > 0) {
        nextRowTwoDim = !in.lookBits(1);
        in.eatBits(1);
    }
    if (endOfBlock && !endOfLine && byteAlign && in.lookBits(24) == 0x001001) {
        in.eatBits(12);
        gotEOL = true;
    }
    if (endOfBlock && gotEOL) {
        if (in.lookBits(12) == 0x001) {
            in.eatBits(12);
            if (encoding > 0) {
                in.eatBits(1);
            }
            if (encoding >= 0) {
                for (int i = 0; i < 4; ++i) {
                    if (in.lookBits(12) != 0x001) {
                        error(syntaxError, getPos(), "Bad RTC code in CCITTFax stream");
                    }
                    in.eatBits(12);
                    if (encoding > 0) {
                        in.lookBits(1);
                        in.eatBits(1);
                    }
                }
            }
            finished = true;
        }
    } else if (rowError && endOfLine) {
        int code;
        for (;;) {
            code = in.lookBits(13);
            if (code == EOF) {
                finished = true;
                return false;
            }
            if ((code >> 1) == 0x001) {
                break;
            }
            in.eatBits(1);
        }
        in.eatBits(12);
        if (encoding > 0) {
            in.eatBits(1);
            nextRowTwoDim = !(code & 1);
        }
    }
    return true;
}

// White pixels are 1 bits (0 with BlackIs1); the bits after the last pixel
// are 0 before the BlackIs1 inversion, so 1 with it. Only the runs of the
// colour written as 1 are filled into the cleared row.
void CCITTFaxStream::packRow(int lastIndex, unsigned char *out)
{
    std::memset(out, 0, static_cast<size_t>(rowBytes));
    const int *c = lines.coding();
    // The row decoders end every row at columns; a row whose runs stop short
    // would leave its last pixels unset, reported with the bits missing.
    if (c[lastIndex] < columns) {
        error(syntaxError, getPos(), "Bad bits {0:04x} in CCITTFax stream", columns - c[lastIndex]);
    }
    if (!black) {
        ccitt::fillRun(out, 0, c[0]);
        for (int i = 2; i <= lastIndex; i += 2) {
            ccitt::fillRun(out, c[i - 1], c[i]);
        }
    } else {
        for (int i = 1; i <= lastIndex; i += 2) {
            ccitt::fillRun(out, c[i - 1], c[i]);
        }
        if (columns & 7) {
            out[rowBytes - 1] |= static_cast<unsigned char>(0xff >> (columns & 7));
        }
    }
}
