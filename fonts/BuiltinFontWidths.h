#pragma once

#include <cstddef>
#include <cstdint>

// The advance widths of the 14 standard PDF fonts, in 1/1000 of the em, for
// simple fonts that name one of them and have no usable Widths array.

struct Base14WidthEntry
{
    const char *name;
    uint16_t width;
};

// One font's perfect hash: a name's bucket picks a displacement, and the
// name hashed with that displacement picks its slot. Empty slots have an
// empty name.
struct Base14WidthTable
{
    const Base14WidthEntry *slots;
    unsigned int slotCount;
    const unsigned short *displacement;
    unsigned int bucketCount;
    size_t minLength;
    size_t maxLength;
};

// The entry for exactly this name (length is its length in bytes), or null.
const Base14WidthEntry *lookupBase14WidthIn(const Base14WidthTable &table, const char *name, size_t length);

using Base14WidthLookup = const Base14WidthEntry *(*)(const char *name, size_t length);

#define VELDRIN_BASE14_WIDTHS(ClassName) \
    struct ClassName \
    { \
        static const Base14WidthEntry *lookupBase14Width(const char *name, size_t length); \
    }

VELDRIN_BASE14_WIDTHS(CourierWidths);
VELDRIN_BASE14_WIDTHS(CourierBoldWidths);
VELDRIN_BASE14_WIDTHS(CourierBoldObliqueWidths);
VELDRIN_BASE14_WIDTHS(CourierObliqueWidths);
VELDRIN_BASE14_WIDTHS(HelveticaWidths);
VELDRIN_BASE14_WIDTHS(HelveticaBoldWidths);
VELDRIN_BASE14_WIDTHS(HelveticaBoldObliqueWidths);
VELDRIN_BASE14_WIDTHS(HelveticaObliqueWidths);
VELDRIN_BASE14_WIDTHS(SymbolWidths);
VELDRIN_BASE14_WIDTHS(TimesBoldWidths);
VELDRIN_BASE14_WIDTHS(TimesBoldItalicWidths);
VELDRIN_BASE14_WIDTHS(TimesItalicWidths);
VELDRIN_BASE14_WIDTHS(TimesRomanWidths);
VELDRIN_BASE14_WIDTHS(ZapfDingbatsWidths);

#undef VELDRIN_BASE14_WIDTHS
