/*
 * Keeps rendered Type 3 glyphs in one block of equal-sized slots, grouped in sets of eight. The
 * constructor works out the slot size and the number of sets, then allocates the pixels and the
 * tags; when it gives up early, cacheTags stays null and both lookup and reserve answer -1. lookup
 * finds a code's slot, and reserve hands one out on a miss for the pixels to be written into.
 */
#include "raster/T3FontCache.h"

#include <cstdio>
#include <cstdlib>
#include <new>

#include "base/Error.h"

T3FontCache::T3FontCache(const Ref &fontIDA, double m11A, double m12A, double m21A, double m22A, int glyphXA, int glyphYA, long long glyphWA, long long glyphHA,
                         bool validBBoxA, bool aa)
    : fontID(fontIDA), m11(m11A), m12(m12A), m21(m21A), m22(m22A), glyphX(glyphXA), glyphY(glyphYA), validBBox(validBBoxA)
{
    // Both sides are at least 1 here, so the division cannot fail and the
    // product is only formed once it is known to fit.
    if (glyphHA < 1 || glyphWA < 1 || glyphWA > 0x7fffffff / glyphHA || glyphWA * glyphHA > 100000) {
        validBBox = false;
        glyphWA = 100;
        glyphHA = 100;
    }
    glyphW = static_cast<int>(glyphWA);
    glyphH = static_cast<int>(glyphHA);
    // Anti-aliased slots take a byte per pixel, others a bit per pixel with rows padded to whole
    // bytes: 100 x 100 gives 10000 or 13 * 100 = 1300 bytes.
    glyphSize = aa ? glyphW * glyphH : ((glyphW + 7) >> 3) * glyphH;
    cacheAssoc = cacheAssocSize;
    // The number of sets is a power of two so that code & (cacheSets - 1) picks one; 1300-byte
    // slots get 8 sets, 10000-byte slots get one.
    if (glyphSize <= 2048) {
        cacheSets = 8;
    } else if (glyphSize <= 4096) {
        cacheSets = 4;
    } else if (glyphSize <= 8192) {
        cacheSets = 2;
    } else {
        cacheSets = 1;
    }

    if (glyphSize >= 0x140000 / cacheSets) {
        error(syntaxWarning, -1,
              "Not creating cacheData for T3FontCache, it asked for too much memory.\n"
              "       This could teoretically result in wrong rendering,\n"
              "       but most probably the document is bogus.\n"
              "       Please report a bug if you think the rendering may be wrong because of this.");
        return;
    }
    const int slots = cacheSets * cacheAssoc;
    long long bytes = static_cast<long long>(slots) * glyphSize;
    if (bytes > 0x7fffffff) {
        std::fputs("Bogus memory allocation size\n", stderr);
        return;
    }
    cacheData = static_cast<unsigned char *>(std::malloc(static_cast<size_t>(bytes)));
    if (!cacheData) {
        std::fputs("Out of memory\n", stderr);
        return;
    }
    cacheTags = new (std::nothrow) T3FontCacheTag[slots];
    if (!cacheTags) {
        // Without tags the font is drawn uncached rather than ending the process.
        std::fputs("Out of memory\n", stderr);
        std::free(cacheData);
        cacheData = nullptr;
        return;
    }
    for (int i = 0; i < slots; ++i) {
        cacheTags[i].code = 0;
        // A set starts with ages 0 to 7 and no valid bit; reserve relies on exactly one slot in it
        // having age 7.
        cacheTags[i].mru = static_cast<unsigned short>(i & 7);
    }
}

T3FontCache::~T3FontCache()
{
    std::free(cacheData);
    delete[] cacheTags;
}

int T3FontCache::lookup(int code) const
{
    if (!cacheTags) {
        return -1;
    }
    const int set = (code & (cacheSets - 1)) * cacheAssoc;
    for (int j = 0; j < cacheAssoc; ++j) {
        const T3FontCacheTag &tag = cacheTags[set + j];
        // Fresh tags hold code 0, so without the valid bit code 0 would match an empty slot.
        if ((tag.mru & slotValid) && tag.code == static_cast<unsigned short>(code)) {
            return set + j;
        }
    }
    return -1;
}

int T3FontCache::reserve(int code)
{
    if (!cacheTags) {
        return -1;
    }
    const int set = (code & (cacheSets - 1)) * cacheAssoc;
    int found = -1;
    for (int j = 0; j < cacheAssoc; ++j) {
        T3FontCacheTag &tag = cacheTags[set + j];
        if (found < 0 && (tag.mru & slotAgeMask) == static_cast<unsigned short>(cacheAssoc - 1)) {
            // Back to age 0 while the others move up by one, so the ages stay a permutation of 0
            // to 7. lookup leaves ages alone, so the slot given up is the one reserved longest
            // ago.
            tag.mru = slotValid;
            tag.code = static_cast<unsigned short>(code);
            found = set + j;
        } else {
            // Ages stay below the associativity, so the valid bit is kept.
            ++tag.mru;
        }
    }
    return found;
}
