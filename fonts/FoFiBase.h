#pragma once

#include <cstddef>

#include "base/Export.h"

// The output function of the font converters: it receives the caller's
// stream pointer and each piece of output in order; it is never asked to
// flush or close.
using FontOutputFunc = void (*)(void *stream, const char *data, size_t len);

// The base of the font-file parsers: the font program as one byte buffer and
// readers that check their bounds. A reader that falls outside the buffer
// returns 0 and clears the caller's ok flag; it never sets the flag, so a
// caller sets it once, performs a run of reads and tests it at the end.
class VELDRIN_EXPORT FoFiBase
{
public:
    // With ownsBuffer the destructor releases buffer with std::free.
    FoFiBase(const unsigned char *buffer, int length, bool ownsBuffer);
    virtual ~FoFiBase();

    FoFiBase(const FoFiBase &) = delete;
    FoFiBase &operator=(const FoFiBase &) = delete;

    // The whole file in a new std::malloc block, or null. An empty file gives
    // null with length 0.
    static unsigned char *readFile(const char *path, int *length);

    int getS8(int pos, bool *ok) const;
    int getU8(int pos, bool *ok) const;
    int getS16BE(int pos, bool *ok) const;
    int getU16BE(int pos, bool *ok) const;
    int getS32BE(int pos, bool *ok) const;
    unsigned int getU32BE(int pos, bool *ok) const;
    unsigned int getU32LE(int pos, bool *ok) const;
    unsigned int getUVarBE(int pos, int size, bool *ok) const;

    // True when [pos, pos + size) lies within the buffer.
    bool checkRegion(int pos, int size) const;

    const unsigned char *getBuffer() const { return buffer; }
    int getLength() const { return length; }

protected:
    // Replaces the buffer (the Type 1 parser unwraps PFB segments into a new
    // one); the old buffer is released when it was owned.
    void replaceBuffer(const unsigned char *newBuffer, int newLength, bool ownsNewBuffer);

    const unsigned char *buffer;
    int length;
    bool ownsBuffer;

private:
    // True when size bytes can be read at pos.
    bool inBounds(int pos, int size) const { return pos >= 0 && size >= 0 && size <= length && pos <= length - size; }
};
