#pragma once

#include <span>

#include "base/CharTypes.h"
#include "base/Export.h"

// Code points start to end (inclusive) map to code + (u - start), written as
// nBytes bytes, most significant first. The built-in tables of the resident
// Unicode maps (fonts/UnicodeMap.h) are made of these.
struct UnicodeMapRange
{
    Unicode start;
    Unicode end;
    unsigned int code;
    unsigned int nBytes;
};

// The range of a table (sorted by start, without overlaps) that holds u, or
// null.
VELDRIN_EXPORT const UnicodeMapRange *findUnicodeMapRange(std::span<const UnicodeMapRange> table, Unicode u);
// Writes the bytes of u through its range into buf; 0, with nothing written,
// when buf is too small.
VELDRIN_EXPORT int writeUnicodeMapRange(const UnicodeMapRange &range, Unicode u, char *buf, int bufSize);

// The table of the "ASCII7" map, here because text folding in base/UTF.cc
// uses it without the font layer.
extern const std::span<const UnicodeMapRange> ascii7UnicodeMapRanges;
