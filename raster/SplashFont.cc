/*
 * Keeps rendered glyph bitmaps in a set-associative cache, so repeated characters are copied to
 * the page without rendering them again. A font is constructed, then initCache sizes the cache
 * from the glyph box; getGlyph looks a glyph up by code and fraction, and on a miss calls
 * renderGlyph and replaces the oldest slot of the set. If no cache could be set up, assoc stays 0
 * and glyphs are rendered on each call. The buffers can also be handed from one font to another of
 * equal geometry.
 */
#include "raster/SplashFont.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "raster/SplashClip.h"
#include "raster/SplashFontFile.h"

namespace {

// A tag's top bit marks a filled slot, and the low 31 bits hold its age, 0 being the latest used.
constexpr unsigned int slotValid = 0x80000000u;
constexpr unsigned int slotAgeMask = 0x7fffffffu;

// The rectangle test with corners kept in int range.
SplashClipResult testGlyphBox(SplashClip *clip, int x0, int y0, const SplashGlyphBitmap &g)
{
    const long long left = static_cast<long long>(x0) - g.x;
    const long long top = static_cast<long long>(y0) - g.y;
    return clip->testRectangle(splashClampInt(left, INT_MIN, INT_MAX), splashClampInt(top, INT_MIN, INT_MAX), splashClampInt(left + g.w - 1, INT_MIN, INT_MAX),
                               splashClampInt(top + g.h - 1, INT_MIN, INT_MAX));
}

} // namespace

SplashFont::SplashFont(SplashFontFile *fontFileA, const double *matA, const double *textMatA, bool aaA) : fontFile(fontFileA), aa(aaA)
{
    // The font holds a reference to its file until the destructor gives it back.
    fontFile->incRefCnt();
    for (int i = 0; i < 4; ++i) {
        mat[i] = matA[i];
        textMat[i] = textMatA[i];
    }
}

SplashFont::~SplashFont()
{
    glyphCache.release();
    fontFile->decRefCnt();
}

// The matrices are compared exactly, so a font is reused only for identical values.
bool SplashFont::matches(SplashFontFile *fontFileA, const double *matA, const double *textMatA) const
{
    if (fontFileA != fontFile) {
        return false;
    }
    for (int i = 0; i < 4; ++i) {
        if (mat[i] != matA[i] || textMat[i] != textMatA[i]) {
            return false;
        }
    }
    return true;
}

// Chooses the slot size and the number of sets. assoc is cleared first and set last, so each early
// return leaves the cache switched off.
void SplashFont::initCache()
{
    // The box comes from the font file: sizes are computed in 64 bits.
    const long long w = static_cast<long long>(xMax) - xMin + 3;
    const long long h = static_cast<long long>(yMax) - yMin + 3;
    glyphCache.glyphW = splashClampInt(w, INT_MIN, INT_MAX);
    glyphCache.glyphH = splashClampInt(h, INT_MIN, INT_MAX);
    glyphCache.assoc = 0;
    glyphCache.sets = 0;
    glyphCache.glyphSize = 0;
    // Testing h first avoids a division by zero, and the division checks that w * h fits in an int
    // without computing it.
    if (w < 1 || h < 1 || w > 0x7fffffff / h) {
        std::fputs("Bogus memory allocation size\n", stderr);
        return;
    }
    // A 14 by 14 box takes 196 bytes with anti-aliasing, or 2 * 14 = 28 as bits.
    const long long size = aa ? w * h : ((w + 7) >> 3) * h;
    if (size > maxGlyphSlotSize) {
        // Large glyphs are rendered on every call.
        return;
    }
    glyphCache.glyphSize = static_cast<int>(size);
    int sets;
    if (glyphCache.glyphSize <= 64) {
        sets = 32;
    } else if (glyphCache.glyphSize <= 128) {
        sets = 16;
    } else if (glyphCache.glyphSize <= 256) {
        sets = 8;
    } else if (glyphCache.glyphSize <= 512) {
        sets = 4;
    } else if (glyphCache.glyphSize <= 1024) {
        sets = 2;
    } else {
        sets = 1;
    }
    // Those counts hold 16 to 32 glyphs of a text font at screen sizes, fewer
    // than a page uses with four x positions each: more sets, within
    // cacheBudget bytes a font, keep a page's glyphs cached.
    while (sets < 64 && static_cast<long long>(sets) * 2 * 8 * glyphCache.glyphSize <= cacheBudget) {
        sets *= 2;
    }
    glyphCache.cache = static_cast<unsigned char *>(std::malloc(static_cast<size_t>(sets) * 8 * glyphCache.glyphSize));
    // calloc leaves the valid bits clear, so no slot matches before it is filled.
    glyphCache.tags = static_cast<SplashGlyphSlotTag *>(std::calloc(static_cast<size_t>(sets) * 8, sizeof(SplashGlyphSlotTag)));
    if (!glyphCache.cache || !glyphCache.tags) {
        std::fputs("Out of memory\n", stderr);
        std::free(glyphCache.cache);
        std::free(glyphCache.tags);
        glyphCache.cache = nullptr;
        glyphCache.tags = nullptr;
        return;
    }
    glyphCache.sets = sets;
    glyphCache.assoc = 8;
    for (int i = 0; i < sets * 8; ++i) {
        // Each set starts with the ages 0 to 7, one each; the updates in getGlyph keep them
        // distinct.
        glyphCache.tags[i].mru = static_cast<unsigned int>(i & 7);
    }
}

// Returns false if rendering fails. Otherwise the caller frees the data only when freeData is set;
// cached data stays valid until its slot is reused or the cache is released or handed on.
bool SplashFont::getGlyph(int c, int xFrac, int yFrac, SplashGlyphBitmap *bitmap, int x0, int y0, SplashClip *clip, SplashClipResult *clipRes)
{
    xFrac = cachedXFrac(xFrac);
    // Dropping the vertical fraction lets glyphs that differ only in it share a slot.
    if (!aa || glyphCache.glyphH > 50) {
        yFrac = 0;
    }

    int set = 0;
    if (glyphCache.assoc > 0) {
        // With 64 sets, code 300 falls in set 300 & 63 = 44, whose slots start at 44 * 8 = 352.
        set = (c & (glyphCache.sets - 1)) * glyphCache.assoc;
        for (int j = 0; j < glyphCache.assoc; ++j) {
            SplashGlyphSlotTag &tag = glyphCache.tags[set + j];
            if ((tag.mru & slotValid) && tag.c == c && tag.xFrac == xFrac && tag.yFrac == yFrac) {
                bitmap->x = tag.x;
                bitmap->y = tag.y;
                bitmap->w = tag.w;
                bitmap->h = tag.h;
                bitmap->aa = aa;
                bitmap->data = glyphCache.cache + static_cast<size_t>(set + j) * glyphCache.glyphSize;
                bitmap->freeData = false;
                const unsigned int age = tag.mru & slotAgeMask;
                // Only slots younger than the hit grow older: a hit at age 3 turns ages 0, 1, 2
                // into 1, 2, 3, leaves 4 to 7 alone and becomes 0 itself.
                for (int k = 0; k < glyphCache.assoc; ++k) {
                    SplashGlyphSlotTag &other = glyphCache.tags[set + k];
                    if (k != j && (other.mru & slotAgeMask) < age) {
                        ++other.mru;
                    }
                }
                tag.mru = slotValid;
                *clipRes = testGlyphBox(clip, x0, y0, *bitmap);
                return true;
            }
        }
    }

    SplashGlyphBitmap rendered;
    if (!renderGlyph(c, xFrac, yFrac, &rendered, x0, y0, clip, clipRes)) {
        return false;
    }
    // A glyph outside the clip is not cached; the caller gets its measures with null data.
    if (*clipRes == splashClipAllOutside) {
        if (rendered.freeData) {
            std::free(rendered.data);
        }
        *bitmap = rendered;
        bitmap->data = nullptr;
        bitmap->freeData = false;
        return true;
    }
    // Too big for a slot, or no cache: the rendered data goes to the caller along with freeData.
    if (glyphCache.assoc == 0 || rendered.w > glyphCache.glyphW || rendered.h > glyphCache.glyphH) {
        *bitmap = rendered;
        return true;
    }

    const size_t rowSize = aa ? rendered.w : (rendered.w + 7) >> 3;
    for (int j = 0; j < glyphCache.assoc; ++j) {
        SplashGlyphSlotTag &tag = glyphCache.tags[set + j];
        // Age 7 marks the slot unused for longest. Empty slots are older than filled ones, so they
        // are taken first.
        if ((tag.mru & slotAgeMask) != static_cast<unsigned int>(glyphCache.assoc - 1)) {
            continue;
        }
        tag.c = c;
        tag.xFrac = static_cast<short>(xFrac);
        tag.yFrac = static_cast<short>(yFrac);
        tag.x = rendered.x;
        tag.y = rendered.y;
        tag.w = rendered.w;
        tag.h = rendered.h;
        tag.mru = slotValid;
        unsigned char *slot = glyphCache.cache + static_cast<size_t>(set + j) * glyphCache.glyphSize;
        if (rendered.data) {
            std::memcpy(slot, rendered.data, rowSize * rendered.h);
        }
        // The replaced slot had the highest age, so adding 1 to the others gives 1 to 7 again.
        for (int k = 0; k < glyphCache.assoc; ++k) {
            if (k != j) {
                ++glyphCache.tags[set + k].mru;
            }
        }
        if (rendered.freeData) {
            std::free(rendered.data);
        }
        *bitmap = rendered;
        bitmap->data = slot;
        bitmap->freeData = false;
        return true;
    }
    // Ages in a set are a permutation of 0..7, so this is not reached.
    *bitmap = rendered;
    return true;
}

bool SplashGlyphCacheData::holdsGlyphs() const
{
    for (long long i = 0; tags && i < static_cast<long long>(sets) * assoc; ++i) {
        if (tags[i].mru & slotValid) {
            return true;
        }
    }
    return false;
}

void SplashGlyphCacheData::release()
{
    std::free(cache);
    std::free(tags);
    *this = SplashGlyphCacheData();
}

// Moves the buffers out to the caller, who then has to release them or pass them on.
SplashGlyphCacheData SplashFont::takeGlyphCache()
{
    SplashGlyphCacheData data;
    if (glyphCache.assoc > 0) {
        std::swap(data, glyphCache);
        // The geometry stays: glyphs bigger than it are not cached either.
        glyphCache.glyphW = data.glyphW;
        glyphCache.glyphH = data.glyphH;
    }
    return data;
}

// Slots are addressed by these sizes, so they must agree. The glyphs' font and matrices are not
// compared; the caller must match those. On false, data stays with the caller.
bool SplashFont::adoptGlyphCache(SplashGlyphCacheData &data)
{
    const SplashGlyphCacheData &own = glyphCache;
    if (own.assoc == 0 || !data.cache || data.glyphW != own.glyphW || data.glyphH != own.glyphH || data.glyphSize != own.glyphSize || data.sets != own.sets
        || data.assoc != own.assoc) {
        return false;
    }
    glyphCache.release();
    std::swap(glyphCache, data);
    return true;
}

double SplashFont::glyphAdvance(int)
{
    return -1;
}
