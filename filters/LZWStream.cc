/*
 * Decodes LZW codes into byte strings and hands them out singly or in blocks. decodeNextCode reads
 * a code, expands it into the sequence buffer and extends the table; the readers drain that buffer
 * and ask for another code when it is empty. With a predictor, the public readers go through
 * RowPredictor, which pulls its input back from this object through the raw readers.
 */
#include "filters/LZWStream.h"

#include <algorithm>
#include <cstring>

#include "base/Error.h"
#include "filters/PSFilter.h"

LZWStream::LZWStream(Stream *strA, int predictorA, int columnsA, int colorsA, int bitsA, int earlyChangeA)
    : FilterStream(strA), earlyChange(earlyChangeA)
{
    if (predictorA != 1) {
        // The predictor reads through getRawChar and getRawChars, which bypass it; reading through
        // getChar would recurse. If it rejects its parameters it is dropped and the decoded bytes
        // are delivered as they are.
        predictor = std::make_unique<RowPredictor>(this, predictorA, columnsA, colorsA, bitsA);
        if (!predictor->isOk()) {
            predictor.reset();
        }
    }
    for (int i = 0; i < 256; ++i) {
        table[i] = { 1, 0, static_cast<unsigned char>(i) };
    }
}

LZWStream::~LZWStream()
{
    delete source;
}

void LZWStream::clearTable()
{
    nextCode = 258;
    codeWidth = 9;
    sequenceLength = sequencePos = 0;
    previousLength = 0;
    afterClear = true;
    firstByte = 0;
}

bool LZWStream::reset()
{
    clearTable();
    finished = false;
    bitBuffer = 0;
    bitCount = 0;
    previousCode = 0;
    if (predictor) {
        predictor->reset();
    }
    return source->reset();
}

int LZWStream::readCode()
{
    // At most 11 bits are left over before a byte is added, so 20 bits of buffer suffice. Bytes
    // 0x80 0x0B at width 9 give code 256 and leave 7 bits for the next code.
    while (bitCount < codeWidth) {
        const int c = source->getChar();
        if (c == EOF) {
            return EOF;
        }
        bitBuffer = (bitBuffer << 8 | static_cast<unsigned int>(c)) & 0xfffff;
        bitCount += 8;
    }
    bitCount -= codeWidth;
    return static_cast<int>((bitBuffer >> bitCount) & ((1u << codeWidth) - 1));
}

bool LZWStream::decodeNextCode()
{
    int code;
    for (;;) {
        if (finished) {
            return false;
        }
        code = readCode();
        if (code == EOF || code == 257) {
            finished = true;
            return false;
        }
        if (code != 256) {
            break;
        }
        clearTable();
    }

    if (code < 256) {
        sequence[0] = static_cast<unsigned char>(code);
        sequenceLength = 1;
    } else if (code < nextCode) {
        // The prefix chain yields the string backwards, so it is filled from the end; the stored
        // length bounds the walk.
        sequenceLength = table[code].length;
        int j = code;
        for (int i = sequenceLength - 1; i > 0; --i) {
            sequence[i] = table[j].last;
            j = table[j].prefix;
        }
        sequence[0] = static_cast<unsigned char>(j);
    } else if (code == nextCode) {
        // The previous string is still in the buffer; it gains its own first byte.
        sequence[previousLength] = firstByte;
        sequenceLength = previousLength + 1;
    } else {
        error(syntaxError, getPos(), "Bad LZW stream - unexpected code");
        finished = true;
        return false;
    }

    firstByte = sequence[0];
    // The first code after a clear has no predecessor to extend, so it adds no entry.
    if (afterClear) {
        afterClear = false;
    } else if (nextCode < tableSize) {
        table[nextCode] = { previousLength + 1, previousCode, firstByte };
        ++nextCode;
    }
    // With earlyChange 1 the width becomes 10 once nextCode is 511, with 0 once it is 512. Beyond
    // 12 bits it does not grow.
    const long long threshold = static_cast<long long>(nextCode) + earlyChange;
    if (threshold == 512) {
        codeWidth = 10;
    } else if (threshold == 1024) {
        codeWidth = 11;
    } else if (threshold == 2048) {
        codeWidth = 12;
    }
    previousCode = code;
    previousLength = sequenceLength;
    sequencePos = 0;
    return true;
}

int LZWStream::getRawChar()
{
    return nextRaw();
}

int LZWStream::copyRaw(int nChars, unsigned char *buffer)
{
    int copied = 0;
    while (copied < nChars && (sequencePos < sequenceLength || decodeNextCode())) {
        const int count = std::min(nChars - copied, sequenceLength - sequencePos);
        std::memcpy(buffer + copied, sequence + sequencePos, count);
        sequencePos += count;
        copied += count;
    }
    return copied;
}

void LZWStream::getRawChars(int nChars, int *buffer)
{
    // Past the end the remaining slots receive EOF, which is how RowPredictor finds the length of
    // its data.
    for (int i = 0; i < nChars; ++i) {
        buffer[i] = nextRaw();
    }
}

int LZWStream::getChar()
{
    return predictor ? predictor->getChar() : nextRaw();
}

int LZWStream::lookChar()
{
    if (predictor) {
        return predictor->lookChar();
    }
    return (sequencePos < sequenceLength || decodeNextCode()) ? sequence[sequencePos] : EOF;
}

int LZWStream::getChars(int nChars, unsigned char *buffer)
{
    return predictor ? predictor->getChars(nChars, buffer) : copyRaw(nChars, buffer);
}

std::optional<std::string> LZWStream::getPSFilter(int psLevel, const char *indent)
{
    if (psLevel < 2 || predictor) {
        return std::nullopt;
    }
    return appendPSFilter(source, psLevel, indent, earlyChange == 0 ? "<< /EarlyChange 0 >> /LZWDecode filter\n" : "<< >> /LZWDecode filter\n");
}

bool LZWStream::holdsBinaryData(bool /*last*/)
{
    return source->holdsBinaryData(true);
}
