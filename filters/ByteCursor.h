#pragma once

#include <cstddef>
#include <cstdio>

// A read position in bytes held in memory. The JBIG2 decoder's field, Huffman,
// MMR and arithmetic readers share one cursor, so each of them continues where
// the previous one stopped.
struct ByteCursor
{
    const unsigned char *begin = nullptr;
    const unsigned char *pos = nullptr;
    const unsigned char *end = nullptr;
    // Position of begin in the stream the bytes came from, for messages.
    long long basePos = 0;

    ByteCursor() = default;
    ByteCursor(const unsigned char *data, size_t length, long long basePosA = 0)
        : begin(data), pos(data), end(data + length), basePos(basePosA)
    {
    }

    int getChar() { return pos < end ? *pos++ : EOF; }
    int lookChar() const { return pos < end ? *pos : EOF; }
    size_t remaining() const { return static_cast<size_t>(end - pos); }
    // Skips up to n bytes and answers how many were skipped.
    size_t skip(size_t n)
    {
        if (n > remaining()) {
            n = remaining();
        }
        pos += n;
        return n;
    }
    long long getPos() const { return basePos + (pos - begin); }
};
