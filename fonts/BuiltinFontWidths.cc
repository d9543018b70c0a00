#include "fonts/BuiltinFontWidths.h"

#include <cstring>

namespace {

// FNV-1a over the name, started from a seed; tools/gen_base14_widths.py
// computes the same function when it lays out the tables.
uint32_t hashName(const char *name, size_t length, uint32_t seed)
{
    uint32_t h = (2166136261u ^ seed) * 16777619u;
    for (size_t i = 0; i < length; ++i) {
        h = (h ^ static_cast<unsigned char>(name[i])) * 16777619u;
    }
    return h;
}

} // namespace

const Base14WidthEntry *lookupBase14WidthIn(const Base14WidthTable &table, const char *name, size_t length)
{
    if (!name || length < table.minLength || length > table.maxLength) {
        return nullptr;
    }
    const unsigned short d = table.displacement[hashName(name, length, 0) % table.bucketCount];
    const Base14WidthEntry &entry = table.slots[hashName(name, length, d) % table.slotCount];
    if (entry.name[0] != name[0] || std::strcmp(entry.name, name) != 0) {
        return nullptr;
    }
    return &entry;
}
