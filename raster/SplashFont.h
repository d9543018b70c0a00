#pragma once

#include "base/Export.h"
#include "raster/SplashGlyphBitmap.h"
#include "raster/SplashTypes.h"

class SplashClip;
class SplashFontFile;
class SplashPath;

// One glyph cache slot. The use counter's bit 31 marks a slot holding a
// glyph; its low bits are the slot's age within its set (0 = newest).
struct SplashGlyphSlotTag
{
    int c;
    short xFrac;
    short yFrac;
    unsigned int mru;
    int x;
    int y;
    int w;
    int h;
};

// A glyph cache's storage and geometry, as a font about to be deleted hands
// it on to the next font of the same file and matrices.
struct SplashGlyphCacheData
{
    unsigned char *cache = nullptr;
    SplashGlyphSlotTag *tags = nullptr;
    int glyphW = 0;
    int glyphH = 0;
    int glyphSize = 0;
    int sets = 0;
    int assoc = 0;

    long long bytes() const { return static_cast<long long>(sets) * assoc * (glyphSize + static_cast<long long>(sizeof(SplashGlyphSlotTag))); }
    bool holdsGlyphs() const;
    void release();
};

// A font file at one device matrix, with a cache of rendered glyphs: sets of
// 8 slots, the least recently used slot of a set replaced on a miss.
class VELDRIN_EXPORT SplashFont
{
public:
    // Slots above this size turn the cache off, which keeps a font's cache
    // at 512 KiB whatever its bounding box claims.
    static constexpr long long maxGlyphSlotSize = 65536;
    // The glyph data a font's cache may grow to beyond its smallest size:
    // a text font's slots are sized by its bounding box, several times its
    // glyphs, and a page holds some 300 glyph images a font.
    static constexpr long long cacheBudget = 512 * 1024;

    SplashFont(SplashFontFile *fontFileA, const double *matA, const double *textMatA, bool aaA);
    virtual ~SplashFont();
    SplashFont(const SplashFont &) = delete;
    SplashFont &operator=(const SplashFont &) = delete;

    // Sizes the glyph cache from the bounding box; called by the backend
    // once its constructor has set the box.
    void initCache();

    // The glyph of code c at sub-pixel position (xFrac, yFrac) in quarter
    // pixels, from the cache or freshly rendered; clipRes classifies it
    // against the clip at device position (x0, y0). A cached glyph is lent
    // (freeData false); an uncacheable one is handed over.
    virtual bool getGlyph(int c, int xFrac, int yFrac, SplashGlyphBitmap *bitmap, int x0, int y0, SplashClip *clip, SplashClipResult *clipRes);

    // Renders one glyph into a new bitmap (freeData true) and classifies it.
    virtual bool renderGlyph(int c, int xFrac, int yFrac, SplashGlyphBitmap *bitmap, int x0, int y0, SplashClip *clip, SplashClipResult *clipRes) = 0;

    // The glyph outline in text space (font size included) relative to the
    // glyph origin, or null.
    virtual SplashPath *glyphOutline(int c) = 0;

    // Advance width as a fraction of the em; -1 when unknown.
    virtual double glyphAdvance(int c);

    SplashFontFile *getFontFile() const { return fontFile; }
    bool matches(SplashFontFile *fontFileA, const double *matA, const double *textMatA) const;
    const double *getMatrix() const { return mat; }
    const double *getTextMatrix() const { return textMat; }
    bool isAA() const { return aa; }
    void getBBox(int *xMinA, int *yMinA, int *xMaxA, int *yMaxA) const
    {
        *xMinA = xMin;
        *yMinA = yMin;
        *xMaxA = xMax;
        *yMaxA = yMax;
    }
    // Moves the glyph cache out, leaving this font's cache off.
    SplashGlyphCacheData takeGlyphCache();
    // Replaces the (fresh) glyph cache by data of the same geometry and
    // takes it over; false, leaving data as it was, when they differ.
    bool adoptGlyphCache(SplashGlyphCacheData &data);

    bool isCacheOn() const { return glyphCache.assoc > 0; }
    int getCacheSets() const { return glyphCache.sets; }
    int getGlyphSize() const { return glyphCache.glyphSize; }
    const SplashGlyphSlotTag *getCacheTags() const { return glyphCache.tags; }

protected:
    // The x fraction glyphs are rendered and cached at: none for 1-bit and
    // large glyphs, which have one image a code.
    int cachedXFrac(int xFrac) const { return !aa || glyphCache.glyphH > 50 ? 0 : xFrac; }

    SplashFontFile *fontFile;
    double mat[4];
    double textMat[4];
    bool aa;
    int xMin = 0;
    int yMin = 0;
    int xMax = 0;
    int yMax = 0;
    SplashGlyphCacheData glyphCache;
};
