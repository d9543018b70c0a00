/*
 * Implements base streams that read from a file, from memory, from inside another stream, or from
 * a source reached through sourceRead and sourceSeek. FileStream and BaseSeekInputStream share one
 * pattern: bufPtr to bufEnd is the unread part of buf, bufPos is the source position of buf[0],
 * and fillBuf moves on by what buf held. Their reset goes to start and saves the old position,
 * which close puts back. EmbedStream has no such buffer; it passes reads on to its source and can
 * record them for a replay.
 */
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "base/Error.h"
#include "base/GooFile.h"
#include "base/Memory.h"
#include "syntax/BlockLines.h"
#include "syntax/Stream.h"

namespace {

// Block reads of the buffered base streams: copies until nChars bytes are
// copied or the buffer cannot be refilled.
template<typename Refill>
int copyBuffered(char *&bufPtr, char *&bufEnd, Refill refill, int nChars, unsigned char *buffer)
{
    // The buffer pointers are references to the stream's members, so refill and the copy work on
    // the same state. A short count means that refill found no more data.
    int n = 0;
    while (n < nChars) {
        if (bufPtr >= bufEnd && !refill()) {
            break;
        }
        const int m = static_cast<int>(std::min<long long>(bufEnd - bufPtr, nChars - n));
        std::memcpy(buffer + n, bufPtr, static_cast<size_t>(m));
        bufPtr += m;
        n += m;
    }
    return n;
}

constexpr int initialRecordCapacity = 16384;

} // namespace

FileStream::FileStream(GooFile *fileA, long long startA, bool limitedA, long long lengthA, Object &&dictA)
    : BaseStream(std::move(dictA), lengthA),
      file(fileA),
      offset(startA),
      start(startA),
      limited(limitedA),
      bufPtr(buf),
      bufEnd(buf),
      bufPos(startA),
      savePos(0),
      saved(false),
      encryptOnWrite(false)
{
}

FileStream::~FileStream()
{
    // Puts the offset back if a reset is still open; the GooFile itself is not closed here.
    close();
}

std::unique_ptr<BaseStream> FileStream::copy()
{
    // The copy shares the file and begins at start, not at this stream's current position.
    return std::make_unique<FileStream>(file, start, limited, length, dict.copy());
}

std::unique_ptr<BaseStream> FileStream::makeSubStream(long long startA, bool limitedA, long long lengthA, Object &&dictA)
{
    return std::make_unique<FileStream>(file, startA, limitedA, lengthA, std::move(dictA));
}

bool FileStream::reset()
{
    savePos = offset;
    // offset is where the next file read begins and bufPos where buf begins; with the buffer empty
    // the two must agree.
    offset = bufPos = start;
    bufPtr = bufEnd = buf;
    saved = true;
    return true;
}

void FileStream::close()
{
    if (saved) {
        offset = savePos;
        saved = false;
    }
}

bool FileStream::fillBuf()
{
    // Must come before the pointers are reset, as bufEnd - buf is the size of the block just used
    // up.
    bufPos += bufEnd - buf;
    bufPtr = bufEnd = buf;
    long long piece = bufSize;
    if (limited) {
        // The limit is the end of the range, start + length: with start 100, length 300 and bufPos
        // 350, 50 bytes are left to read.
        const long long left = start + length - bufPos;
        if (left <= 0) {
            return false;
        }
        piece = std::min(piece, left);
    }
    const int n = file->read(buf, static_cast<int>(piece), offset);
    if (n <= 0) {
        return false;
    }
    offset += n;
    bufEnd = buf + n;
    return true;
}

char *FileStream::getLine(char *buffer, int size)
{
    return getLineFromBlocks(bufPtr, bufEnd, [this] { return fillBuf(); }, buffer, size);
}

void FileStream::setPos(long long pos, int dir)
{
    if (dir >= 0) {
        offset = bufPos = pos;
    } else {
        const long long size = file->size();
        // A distance from the end larger than the file lands on position 0: with size 1000, pos 30
        // gives 970 and pos 5000 gives 0.
        pos = std::min(pos, size);
        offset = bufPos = size - pos;
    }
    bufPtr = bufEnd = buf;
}

int FileStream::getChars(int nChars, unsigned char *buffer)
{
    if (nChars <= 0) {
        return 0;
    }
    // Buffered bytes go first, so once the direct reads below start the buffer is drained and
    // offset is the position of the next byte.
    int done = static_cast<int>(std::min<long long>(nChars, bufEnd - bufPtr));
    std::memcpy(buffer, bufPtr, static_cast<size_t>(done));
    bufPtr += done;
    // Whole requests of a buffer or more go straight to the file: a signed
    // range of tens of megabytes was read 256 bytes a call.
    while (nChars - done >= bufSize) {
        long long piece = nChars - done;
        if (limited) {
            piece = std::min(piece, start + length - offset);
            if (piece <= 0) {
                return done;
            }
        }
        bufPos = offset;
        bufPtr = bufEnd = buf;
        const int n = file->read(reinterpret_cast<char *>(buffer) + done, static_cast<int>(piece), offset);
        if (n <= 0) {
            return done;
        }
        offset += n;
        // With an empty buffer, bufPos has to follow offset, or fillBuf would work out the rest of
        // the range from an old position.
        bufPos = offset;
        done += n;
    }
    return done + copyBuffered(bufPtr, bufEnd, [this] { return fillBuf(); }, nChars - done, buffer + done);
}

void FileStream::moveStart(long long delta)
{
    start += delta;
    bufPtr = bufEnd = buf;
    bufPos = start;
}

template class BaseMemStream<const char>;

MemStream::~MemStream() = default;

AutoFreeMemStream::AutoFreeMemStream(std::vector<char> &&dataA, Object &&dictA)
    // Moving a vector keeps its buffer, so the base may point into it first.
    : BaseMemStream<const char>(dataA.data(), 0, static_cast<long long>(dataA.size()), std::move(dictA)), data(std::move(dataA)), filterRemovalBlocked(false)
{
}

AutoFreeMemStream::~AutoFreeMemStream() = default;

EmbedStream::EmbedStream(Stream *sourceA, Object &&dictA, bool limitedA, long long lengthA, bool replayableA)
    : BaseStream(std::move(dictA), lengthA),
      source(sourceA),
      limited(limitedA),
      replayable(replayableA),
      recording(false),
      replaying(false),
      recordBuf(nullptr),
      recordCapacity(0),
      recordLength(0),
      replayPos(0),
      start(sourceA->getPos())
{
    // Recording begins at construction, so a replay starts with the first byte read from this
    // stream.
    if (replayable) {
        recordBuf = static_cast<unsigned char *>(gmalloc(initialRecordCapacity));
        recordCapacity = initialRecordCapacity;
        recording = true;
    }
}

EmbedStream::~EmbedStream()
{
    std::free(recordBuf);
}

std::unique_ptr<BaseStream> EmbedStream::copy()
{
    error(internalError, -1, "Called copy() on EmbedStream");
    return nullptr;
}

std::unique_ptr<BaseStream> EmbedStream::makeSubStream(long long /*startA*/, bool /*limitedA*/, long long /*lengthA*/, Object && /*dictA*/)
{
    error(internalError, -1, "Called makeSubStream() on EmbedStream");
    return nullptr;
}

bool EmbedStream::reset()
{
    bool result = true;
    // The source is reset and read forward until its position matches start; one that ends early
    // or begins later makes this fail. A source already at start is left as it is.
    if (source->getPos() != start) {
        result = source->reset();
        while (source->getPos() < start && source->getChar() != EOF) { }
        if (source->getPos() != start) {
            error(internalError, -1, "Failed to reset EmbedStream");
            result = false;
        }
    }
    replayPos = 0;
    // The recorded bytes are kept, so rewind can still replay them after a reset.
    recording = false;
    replaying = false;
    return result;
}

// A recording that cannot grow stops: the data read so far stay replayable.
void EmbedStream::record(const unsigned char *bytes, long long n)
{
    // Compared by subtraction, since recordLength + n could overflow an int.
    if (n > INT_MAX - recordLength) {
        recording = false;
        return;
    }
    const int needed = recordLength + static_cast<int>(n);
    if (needed > recordCapacity) {
        // Capacity doubles until it fits: one byte more than 16384 gives 32768. The 64-bit type
        // lets a step past INT_MAX be cut back to it.
        long long newCapacity = recordCapacity;
        while (newCapacity < needed) {
            newCapacity *= 2;
        }
        newCapacity = std::min<long long>(newCapacity, INT_MAX);
        auto *grown = static_cast<unsigned char *>(greallocnChecked(recordBuf, static_cast<int>(newCapacity), 1, true, false));
        if (!grown) {
            recording = false;
            return;
        }
        recordBuf = grown;
        recordCapacity = static_cast<int>(newCapacity);
    }
    std::memcpy(recordBuf + recordLength, bytes, static_cast<size_t>(n));
    recordLength = needed;
}

int EmbedStream::getChar()
{
    if (replaying) {
        // Replay leaves length and source untouched, so after restore reading carries on where the
        // source stopped.
        return replayPos < recordLength ? recordBuf[replayPos++] : EOF;
    }
    if (limited && length <= 0) {
        return EOF;
    }
    const int c = source->getChar();
    --length;
    if (recording) {
        const unsigned char byte = c == EOF ? 0xff : static_cast<unsigned char>(c);
        record(&byte, 1);
    }
    return c;
}

int EmbedStream::lookChar()
{
    if (replaying) {
        return replayPos < recordLength ? recordBuf[replayPos] : EOF;
    }
    if (limited && length <= 0) {
        return EOF;
    }
    // Peeking neither uses up length nor records, as the byte is still to be read.
    return source->lookChar();
}

int EmbedStream::getChars(int nChars, unsigned char *buffer)
{
    if (nChars <= 0) {
        return 0;
    }
    if (replaying) {
        if (replayPos >= recordLength) {
            return EOF;
        }
        const int n = std::min(nChars, recordLength - replayPos);
        std::memcpy(buffer, recordBuf + replayPos, static_cast<size_t>(n));
        replayPos += n;
        return n;
    }
    if (limited) {
        if (length <= 0) {
            return 0;
        }
        nChars = static_cast<int>(std::min<long long>(nChars, length));
    }
    int n = 0;
    if (source->supportsGetChars()) {
        // A negative result counts as 0, keeping length and the recording in step with the bytes
        // delivered.
        n = std::max(0, source->getChars(nChars, buffer));
    } else {
        int c;
        while (n < nChars && (c = source->getChar()) != EOF) {
            buffer[n++] = static_cast<unsigned char>(c);
        }
    }
    if (limited) {
        length -= n;
    }
    if (recording) {
        record(buffer, n);
    }
    return n;
}

long long EmbedStream::getPos()
{
    // In replay the position counts from the start of the recording, not of the source.
    return replaying ? replayPos : source->getPos();
}

void EmbedStream::setPos(long long /*pos*/, int /*dir*/)
{
    error(internalError, -1, "Internal: called setPos() on EmbedStream");
}

long long EmbedStream::getStart()
{
    error(internalError, -1, "Internal: called getStart() on EmbedStream");
    return 0;
}

void EmbedStream::moveStart(long long /*delta*/)
{
    error(internalError, -1, "Internal: called moveStart() on EmbedStream");
}

void EmbedStream::rewind()
{
    replayPos = 0;
    // Recording ends for good here; restore does not turn it on again.
    recording = false;
    replaying = true;
}

void EmbedStream::restore()
{
    replaying = false;
}

BaseSeekInputStream::BaseSeekInputStream(long long startA, bool limitedA, long long lengthA, Object &&dictA)
    : BaseStream(std::move(dictA), lengthA), start(startA), limited(limitedA), bufPtr(buf), bufEnd(buf), bufPos(startA), savePos(0), saved(false)
{
}

BaseSeekInputStream::~BaseSeekInputStream() = default;

bool BaseSeekInputStream::reset()
{
    savePos = sourceTell();
    // fillBuf reads on from wherever the source stands, so the source and bufPos must be moved
    // together.
    sourceSeek(start);
    bufPtr = bufEnd = buf;
    bufPos = start;
    saved = true;
    return true;
}

void BaseSeekInputStream::close()
{
    if (saved) {
        sourceSeek(savePos);
        saved = false;
    }
}

bool BaseSeekInputStream::fillBuf()
{
    bufPos += bufEnd - buf;
    bufPtr = bufEnd = buf;
    // A negative bufPos would give a negative remainder and a piece larger than buf: -5 % 1024 is
    // -5, making 1029.
    if (bufPos < 0) {
        return false;
    }
    // Reads stay aligned to 1024-byte offsets of the source.
    long long piece = bufSize - bufPos % bufSize;
    if (limited) {
        const long long left = start + length - bufPos;
        if (left <= 0) {
            return false;
        }
        // When less than a buffer remains it is read in one go, even across a boundary; otherwise
        // the read stops at the next boundary, 24 bytes on from 1000.
        if (left < bufSize) {
            piece = left;
        }
    }
    const long long n = sourceRead(buf, piece);
    if (n <= 0) {
        return false;
    }
    bufEnd = buf + std::min(n, piece);
    return true;
}

void BaseSeekInputStream::setPos(long long pos, int dir)
{
    if (dir >= 0) {
        bufPos = std::max(pos, 0LL);
    } else {
        bufPos = length - std::max(0LL, std::min(pos, length));
    }
    sourceSeek(bufPos);
    bufPtr = bufEnd = buf;
}

int BaseSeekInputStream::getChars(int nChars, unsigned char *buffer)
{
    return copyBuffered(bufPtr, bufEnd, [this] { return fillBuf(); }, nChars, buffer);
}

void BaseSeekInputStream::moveStart(long long delta)
{
    start += delta;
    bufPtr = bufEnd = buf;
    bufPos = start;
}
