#pragma once

#include "base/Export.h"

// Splits PostScript-like text (CMap files, ToUnicode CMaps) into raw tokens.
// Strings, names and numbers are not decoded: callers interpret the token
// text themselves. Bytes come from a get-character function so the same
// reader serves data-directory files and document streams.
class VELDRIN_EXPORT PSTokenReader
{
public:
    // getCharFunc returns the next byte (0-255) of data, or -1 at the end.
    PSTokenReader(int (*getCharFunc)(void *), void *data);

    // Reads the next token into buf (size bytes, NUL-terminated; longer tokens
    // are cut, their rest consumed) and stores its length. False, with an empty
    // buffer and length 0, at the end of the data.
    bool nextToken(char *buf, int size, int *length);

    // A get-character function over an open C stream (the data pointer).
    static int getFileChar(void *file);

private:
    int getChar();
    int lookChar();

    int (*getCharFunc)(void *);
    void *data;
    int lookahead = -1;
};

// The value of n hexadecimal digits (either case), accumulated in 32 bits; no
// digits give 0. False, leaving value alone, when a character is no digit.
bool parseHexDigits(const char *digits, int n, unsigned int *value);
