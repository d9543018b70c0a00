/*
 * Loads a font file into memory and decodes big- and little-endian integers from it, checking each
 * read against the buffer's length before a byte is touched. Because a failed read also gives 0, a
 * zero counts as data only once the caller's flag has been tested. The buffer, its length and its
 * ownership change together, since the readers and the destructor rely on all three agreeing.
 */
#include "fonts/FoFiBase.h"

#include <climits>
#include <cstdio>
#include <cstdlib>

#include "base/Error.h"
#include "base/GooFile.h"
#include "base/Memory.h"

// A negative length is stored as 0, so the bounds check refuses every read of one or more bytes.
FoFiBase::FoFiBase(const unsigned char *bufferA, int lengthA, bool ownsBufferA) : buffer(bufferA), length(lengthA < 0 ? 0 : lengthA), ownsBuffer(ownsBufferA) { }

FoFiBase::~FoFiBase()
{
    if (ownsBuffer) {
        std::free(const_cast<unsigned char *>(buffer));
    }
}

void FoFiBase::replaceBuffer(const unsigned char *newBuffer, int newLength, bool ownsNewBuffer)
{
    // Passing the current pointer again changes just its length or ownership, so it must not be
    // freed here. Any other pointer must not lie inside the old owned block, which is released
    // before the new one is stored.
    if (ownsBuffer && newBuffer != buffer) {
        std::free(const_cast<unsigned char *>(buffer));
    }
    buffer = newBuffer;
    length = newLength < 0 ? 0 : newLength;
    ownsBuffer = ownsNewBuffer;
}

unsigned char *FoFiBase::readFile(const char *path, int *lengthOut)
{
    *lengthOut = 0;
    FILE *f = openFile(path, "rb");
    if (!f) {
        error(ioError, -1, "Cannot open '{0:s}'", path);
        return nullptr;
    }
    if (fseek(f, 0, SEEK_END) != 0) {
        error(ioError, -1, "Cannot seek to end of '{0:s}'", path);
        fclose(f);
        return nullptr;
    }
    const long size = ftell(f);
    if (size < 0) {
        error(ioError, -1, "Cannot determine length of '{0:s}'", path);
        fclose(f);
        return nullptr;
    }
    if (fseek(f, 0, SEEK_SET) != 0) {
        error(ioError, -1, "Cannot seek to start of '{0:s}'", path);
        fclose(f);
        return nullptr;
    }
    // Lengths are ints throughout the class, so a larger file is refused rather than cut short.
    // This exit, like the short read below, reports no error.
    if (size == 0 || size > INT_MAX) {
        fclose(f);
        return nullptr;
    }
    auto *data = static_cast<unsigned char *>(gmalloc(static_cast<size_t>(size)));
    if (fread(data, 1, static_cast<size_t>(size), f) != static_cast<size_t>(size)) {
        std::free(data);
        fclose(f);
        return nullptr;
    }
    fclose(f);
    *lengthOut = static_cast<int>(size);
    return data;
}

int FoFiBase::getS8(int pos, bool *ok) const
{
    if (!inBounds(pos, 1)) {
        *ok = false;
        return 0;
    }
    return static_cast<signed char>(buffer[pos]);
}

int FoFiBase::getU8(int pos, bool *ok) const
{
    if (!inBounds(pos, 1)) {
        *ok = false;
        return 0;
    }
    return buffer[pos];
}

int FoFiBase::getS16BE(int pos, bool *ok) const
{
    if (!inBounds(pos, 2)) {
        *ok = false;
        return 0;
    }
    // The cast to short supplies the sign: bytes FF FE form 0xFFFE, which becomes -2.
    return static_cast<short>((buffer[pos] << 8) | buffer[pos + 1]);
}

int FoFiBase::getU16BE(int pos, bool *ok) const
{
    if (!inBounds(pos, 2)) {
        *ok = false;
        return 0;
    }
    return (buffer[pos] << 8) | buffer[pos + 1];
}

int FoFiBase::getS32BE(int pos, bool *ok) const
{
    return static_cast<int>(getU32BE(pos, ok));
}

unsigned int FoFiBase::getU32BE(int pos, bool *ok) const
{
    if (!inBounds(pos, 4)) {
        *ok = false;
        return 0;
    }
    // A byte promotes to int, so without the casts a first byte of 0x80 or more would be shifted
    // into the sign bit.
    return (static_cast<unsigned int>(buffer[pos]) << 24) | (static_cast<unsigned int>(buffer[pos + 1]) << 16) | (static_cast<unsigned int>(buffer[pos + 2]) << 8) | buffer[pos + 3];
}

unsigned int FoFiBase::getU32LE(int pos, bool *ok) const
{
    if (!inBounds(pos, 4)) {
        *ok = false;
        return 0;
    }
    return (static_cast<unsigned int>(buffer[pos + 3]) << 24) | (static_cast<unsigned int>(buffer[pos + 2]) << 16) | (static_cast<unsigned int>(buffer[pos + 1]) << 8) | buffer[pos];
}

unsigned int FoFiBase::getUVarBE(int pos, int size, bool *ok) const
{
    if (!inBounds(pos, size)) {
        *ok = false;
        return 0;
    }
    unsigned int value = 0;
    // With size 3, bytes 01 02 03 give 0x010203. Size 0 at a valid position gives 0 and leaves the
    // flag alone.
    for (int i = 0; i < size; ++i) {
        value = (value << 8) | buffer[pos + i];
    }
    return value;
}

bool FoFiBase::checkRegion(int pos, int size) const
{
    if (pos < 0 || size < 0) {
        return false;
    }
    // The sum is formed in 64 bits because pos and size may both be close to INT_MAX.
    const long long end = static_cast<long long>(pos) + size;
    return end < INT_MAX && end <= length;
}
