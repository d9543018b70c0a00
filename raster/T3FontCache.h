#pragma once

#include "base/Export.h"
#include "syntax/Object.h"

class Splash;
class SplashBitmap;

// One glyph slot of a Type 3 cache. The use counter's bit 15 marks a slot
// holding a glyph; its low 15 bits are the slot's age within its set.
struct T3FontCacheTag
{
    unsigned short code;
    unsigned short mru;
};

// Rendered glyphs of one Type 3 font at one linear transformation: sets of
// 8 fixed-size slots of coverage (anti-aliased) or bits.
class VELDRIN_EXPORT T3FontCache
{
public:
    static constexpr int cacheAssocSize = 8;
    static constexpr unsigned short slotValid = 0x8000;
    static constexpr unsigned short slotAgeMask = 0x7fff;

    // Width and height come in 64 bits: they are worked out from the font's
    // bounding box, which the document chooses. Sizes that are empty or
    // larger than 100000 pixels fall back to 100 x 100 without a valid box.
    T3FontCache(const Ref &fontIDA, double m11A, double m12A, double m21A, double m22A, int glyphXA, int glyphYA, long long glyphWA, long long glyphHA,
                bool validBBoxA, bool aa);
    ~T3FontCache();
    T3FontCache(const T3FontCache &) = delete;
    T3FontCache &operator=(const T3FontCache &) = delete;

    // Exact comparison: a cache serves one font at one matrix.
    bool matches(const Ref &idA, double m11A, double m12A, double m21A, double m22A) const
    {
        return fontID == idA && m11 == m11A && m12 == m12A && m21 == m21A && m22 == m22A;
    }

    // The slot index holding code, or -1.
    int lookup(int code) const;
    // Reserves the least recently used slot of code's set for it and ages
    // the others; returns the slot index, or -1 without slots.
    int reserve(int code);
    unsigned char *slotData(int slot) const { return cacheData + static_cast<size_t>(slot) * glyphSize; }
    bool hasSlots() const { return cacheTags != nullptr; }

    Ref fontID;
    double m11, m12, m21, m22;
    int glyphX, glyphY;
    int glyphW, glyphH;
    bool validBBox;
    int glyphSize;
    int cacheSets;
    int cacheAssoc;
    unsigned char *cacheData = nullptr;
    T3FontCacheTag *cacheTags = nullptr;
};

// One Type 3 glyph being rendered; the innermost is on top of the stack.
struct T3GlyphFrame
{
    unsigned short code = 0;
    bool haveDx = false; // d0 or d1 seen
    bool doNotCache = false;
    T3FontCache *cache = nullptr;
    int cacheIdx = -1; // the reserved slot, or -1
    unsigned char *cacheData = nullptr;
    SplashBitmap *origBitmap = nullptr;
    Splash *origSplash = nullptr;
    double origCTM4 = 0;
    double origCTM5 = 0;
    T3GlyphFrame *next = nullptr;
};
