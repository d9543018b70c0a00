#pragma once

#include <climits>
#include <string>
#include <string_view>
#include <vector>

#include "base/CharTypes.h"
#include "base/Export.h"

// Conversions between PDF text strings (PDFDocEncoding bytes, or UTF-16 after
// a byte order mark), UTF-8, UTF-16 and code points; character tests used by
// text layout and search; NFKC normalization with an index map. All functions
// are free of state and safe on any thread.

// The conversion functions of the "UTF-8" and "UTF-16" (big-endian) Unicode
// maps: write the encoding of u into buf and return the byte count, 0 when u
// is not a code point or buf is too small.
VELDRIN_EXPORT int mapUTF8(Unicode u, char *buf, int bufSize);
VELDRIN_EXPORT int mapUTF16(Unicode u, char *buf, int bufSize);

// PDFDocEncoding: the Unicode value of each byte. Undefined bytes give U+FFFD.
VELDRIN_EXPORT extern const Unicode pdfDocEncoding[256];

// Reading-direction classes of code points below U+10000; every test is false
// from U+10000 up.
VELDRIN_EXPORT bool isLeftToRightChar(Unicode c);
VELDRIN_EXPORT bool isRightToLeftChar(Unicode c);
// Digits and what accompanies numbers: signs, separators, currency, percent.
VELDRIN_EXPORT bool isNumberChar(Unicode c);
VELDRIN_EXPORT bool isLetterOrNumberChar(Unicode c);
// U+FB00 to U+FB4F, the alphabetic presentation forms.
VELDRIN_EXPORT bool isPresentationFormChar(Unicode c);
VELDRIN_EXPORT bool isUnicodeWhitespace(Unicode c);
// Simple lower-case folding; code points without one are returned unchanged.
VELDRIN_EXPORT Unicode foldCaseChar(Unicode c);
// Simple upper-case mapping; code points without one, and those from
// U+1EA00 up, are returned unchanged.
VELDRIN_EXPORT Unicode toUpperChar(Unicode c);
// Not a surrogate, not a noncharacter (U+FDD0-U+FDEF, xxFFFE, xxFFFF) and not
// above U+10FFFF.
bool isValidUnicodeCodePoint(Unicode u);

// A PDF text string as code points: UTF-16BE after FE FF, UTF-16LE after FF FE
// (a string of only the mark and one byte gives nothing), else PDFDocEncoding.
VELDRIN_EXPORT std::vector<Unicode> TextStringToUCS4(std::string_view s);
// A PDF text string as UTF-8, with the same byte order marks as
// TextStringToUCS4.
VELDRIN_EXPORT std::string TextStringToUtf8(const std::string &s);

// UTF-8 decoding: each maximal ill-formed subsequence becomes one U+FFFD and
// decoding resumes at the first byte that does not belong to it.
VELDRIN_EXPORT std::vector<Unicode> utf8ToUCS4(std::string_view utf8);
// The number of units utf8ToUtf16 produces.
VELDRIN_EXPORT int utf8CountUtf16CodeUnits(std::string_view utf8);
// UTF-16 of UTF-8 text; a leading EF BB BF is skipped.
VELDRIN_EXPORT std::u16string utf8ToUtf16(std::string_view utf8);
// FE FF followed by the UTF-16BE bytes of utf8ToUtf16; empty for empty input.
VELDRIN_EXPORT std::string utf8ToUtf16WithBom(std::string_view utf8);

// The number of bytes utf16ToUtf8 writes for the whole NUL-terminated text.
VELDRIN_EXPORT int utf16CountUtf8Bytes(const char16_t *utf16);
// UTF-8 of at most maxUtf16 units, stopping early at a zero unit. Unpaired
// surrogates become U+FFFD.
VELDRIN_EXPORT std::string utf16ToUtf8(const char16_t *utf16, int maxUtf16 = INT_MAX);
// Code points of UTF-16 units held as 32-bit values; unpaired surrogates,
// noncharacters and values above U+10FFFF become U+FFFD.
VELDRIN_EXPORT std::vector<Unicode> utf16ToUCS4(const Unicode *utf16, int utf16Len);

// Folds text to 7-bit ASCII through the resident "ASCII7" map; code points
// without a mapping become 0x1F. *out (and *outIdx) are new gmalloc arrays
// that the caller frees. With both index maps given, outIdx maps every output
// position to inIdx of its code point, and has a final entry inIdx[n]
// (inIdx has n + 1 entries).
VELDRIN_EXPORT void unicodeToAscii7(const Unicode *in, int n, Unicode **out, int *outLen, const int *inIdx, int **outIdx);

// NFKC normalization (compatibility decomposition, canonical ordering,
// composition including Hangul). Returns a new gmalloc array of *outLen code
// points that the caller frees. With indices given, *indices receives a new
// array of *outLen + 1 entries mapping each output to the input position it
// came from, the last entry being n. With reverseRTL, decompositions of
// right-to-left characters are written in reverse order.
VELDRIN_EXPORT Unicode *unicodeNormalizeNFKC(const Unicode *in, int n, int *outLen, int **indices, bool reverseRTL);
VELDRIN_EXPORT Unicode *unicodeNormalizeNFKC(const Unicode *in, int n, int *outLen, int **indices);
