#pragma once

// The character classes of PDF syntax and hexadecimal digits, shared by the
// lexer and the token reader of CMap-like text. Each test takes a byte
// (0-255) or -1 for the end of the data, which belongs to no class.

inline constexpr unsigned char pdfCharClassTable[256] = {
    // 0 regular, 1 white space, 2 delimiter.
    1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 1, 1, 0, 0, // 0x00: NUL HT LF FF CR
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, // 0x10
    1, 0, 0, 0, 0, 2, 0, 0, 2, 2, 0, 0, 0, 0, 0, 2, // 0x20: space % ( ) /
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 2, 0, // 0x30: < >
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, // 0x40
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 2, 0, 0, // 0x50: [ ]
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, // 0x60
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 2, 0, 0, // 0x70: { }
};

inline bool isPDFWhiteSpace(int c)
{
    return c >= 0 && c <= 255 && pdfCharClassTable[c] == 1;
}

inline bool isPDFRegular(int c)
{
    return c >= 0 && c <= 255 && pdfCharClassTable[c] == 0;
}

// The value of one hexadecimal digit of either case, or -1 for any other
// character.
inline int hexDigitValue(int c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}
