/*
 * Reads zlib-wrapped deflate data from a source stream and serves the plain bytes. reset must come
 * first: it checks the two-byte zlib header and only then starts the inflater. After that refill
 * fetches one inflated piece at a time, next and end mark what is left of it, and the read methods
 * drain it. With a predictor, getChar, lookChar and getChars go through it, while getRawChar and
 * getRawChars give the inflated bytes beneath.
 */
#include "filters/FlateStream.h"

#include <algorithm>
#include <cstring>

#include "base/Error.h"
#include "filters/PSFilter.h"

FlateStream::FlateStream(Stream *strA, int predictorA, int columnsA, int colorsA, int bitsA)
    : FilterStream(strA), input(strA), inflater(input)
{
    // Predictor 1 means none. A predictor that rejects its parameters is dropped, and the data are
    // then served as inflated.
    if (predictorA != 1) {
        predictor = std::make_unique<RowPredictor>(this, predictorA, columnsA, colorsA, bitsA);
        if (!predictor->isOk()) {
            predictor.reset();
        }
    }
}

FlateStream::~FlateStream()
{
    delete source;
}

bool FlateStream::reset()
{
    // Old bytes are dropped and the inflater is ended first, so that the early returns below leave
    // no inflated data to read.
    next = end = nullptr;
    inflater.finish();
    if (predictor) {
        predictor->reset();
    }
    const bool sourceOk = source->reset();
    const int cmf = source->getChar();
    const int flg = source->getChar();
    if (cmf == EOF || flg == EOF) {
        return false;
    }
    if ((cmf & 0x0f) != 8) {
        error(syntaxError, getPos(), "Unknown compression method in flate stream");
        return false;
    }
    // Taken as one big-endian number the header must be a multiple of 31: 0x78 0x9c gives 0x789c =
    // 30876 = 31 * 996.
    if ((cmf << 8 | flg) % 31 != 0) {
        error(syntaxError, getPos(), "Bad FCHECK in flate stream");
        return false;
    }
    if (flg & 0x20) {
        error(syntaxError, getPos(), "FDICT bit set in flate stream");
        return false;
    }
    // Inline image data are followed by more content in the same stream, so
    // nothing may be read ahead of the compressed bytes there.
    const bool embedded = dynamic_cast<EmbedStream *>(source->getBaseStream()) != nullptr;
    inflater.start(embedded);
    return sourceOk;
}

bool FlateStream::refill()
{
    // The piece lies in the inflater's own buffer and may be overwritten by the next inflate call,
    // so refill may run only once next has reached end. An empty piece means the end of the data.
    const std::span<const unsigned char> piece = inflater.inflate();
    next = piece.data();
    end = next + piece.size();
    return !piece.empty();
}

int FlateStream::getRawChar()
{
    return nextRaw();
}

void FlateStream::getRawChars(int nChars, int *buffer)
{
    int i = 0;
    while (i < nChars && (next < end || refill())) {
        const int count = std::min<int>(nChars - i, static_cast<int>(end - next));
        std::copy_n(next, count, buffer + i);
        next += count;
        i += count;
    }
    // A short read is padded with EOF up to nChars; max keeps the range valid when nChars is
    // negative.
    std::fill(buffer + i, buffer + std::max(i, nChars), EOF);
}

int FlateStream::getChar()
{
    return predictor ? predictor->getChar() : nextRaw();
}

int FlateStream::lookChar()
{
    if (predictor) {
        return predictor->lookChar();
    }
    return (next < end || refill()) ? *next : EOF;
}

int FlateStream::getChars(int nChars, unsigned char *buffer)
{
    if (predictor) {
        return predictor->getChars(nChars, buffer);
    }
    int copied = 0;
    while (copied < nChars && (next < end || refill())) {
        const int count = std::min<int>(nChars - copied, static_cast<int>(end - next));
        std::memcpy(buffer + copied, next, count);
        next += count;
        copied += count;
    }
    return copied;
}

bool FlateStream::resetEncoded()
{
    next = end = nullptr;
    inflater.finish();
    return source->resetEncoded();
}

std::optional<std::string> FlateStream::getPSFilter(int psLevel, const char *indent)
{
    // The emitted text carries an empty parameter dictionary, so it cannot describe a predictor.
    if (psLevel < 3 || predictor) {
        return std::nullopt;
    }
    return appendPSFilter(source, psLevel, indent, "<< >> /FlateDecode filter\n");
}

bool FlateStream::holdsBinaryData(bool /*last*/)
{
    return source->holdsBinaryData(true);
}

int FlateStream::SourceInput::read(unsigned char *buffer, int n)
{
    // Single bytes, and sources without block reads, go through getChar. A count of 0 tells the
    // inflater that the data have ended.
    if (n == 1 || !source->supportsGetChars()) {
        int count = 0;
        for (int c; count < n && (c = source->getChar()) != EOF;) {
            buffer[count++] = static_cast<unsigned char>(c);
        }
        return count;
    }
    return source->getChars(n, buffer);
}

void FlateStream::SourceInput::reportFault(InflateFault fault)
{
    const char *message = "Unexpected end of file in flate stream";
    switch (fault) {
    case InflateFault::badBlockHeader:
        message = "Bad block header in flate stream";
        break;
    case InflateFault::badStoredLength:
        message = "Bad uncompressed block length in flate stream";
        break;
    case InflateFault::badDynamicTable:
        message = "Bad dynamic code table in flate stream";
        break;
    case InflateFault::unexpectedEnd:
        break;
    }
    error(syntaxError, source->getPos(), "{0:s}", message);
}
