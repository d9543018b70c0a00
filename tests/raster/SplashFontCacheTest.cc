/*
 * Checks glyph and font reuse by counting how often a fake font is asked to render, and checks
 * FreeType-backed fonts against a direct render or a separate reference face.
 * FakeFontFile::createFont builds a FakeFont whose slot size follows from the file's bbox and aa,
 * so a test picks the cache layout by setting those before the font is made. Glyph requests enter
 * through getGlyph, which answers from what it has kept or calls renderGlyph. Fonts hold the
 * references on their file and the engine holds the fonts, so a raw font or file pointer is good
 * only while the engine's sixteen-font list keeps it alive.
 */
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "raster/SplashClip.h"
#include "raster/SplashFTFont.h"
#include "raster/SplashFTFontFile.h"
#include "raster/SplashFont.h"
#include "raster/SplashFontEngine.h"
#include "raster/SplashPath.h"
#include "tests/support/ToolRunner.h"
#include "tests/support/VtableSlot.h"
#include "tests/raster/SplashFontTestHelpers.h"

// The glyph cache and the scaled-font cache, with a counting fake font, and
// the engine's answers to bad input with real faces.

namespace {

class FakeFontFile;

// Renders each glyph as a w x h block whose bytes are the code, and counts
// renders.
class FakeFont : public SplashFont
{
public:
    // The box is stored here because initCache, called after construction, sizes the slots from
    // it. A box of 0, -10, 10, 2 gives slots of 13 x 15.
    FakeFont(SplashFontFile *file, const double *m, const double *t, bool aa, int x0, int y0, int x1, int y1) : SplashFont(file, m, t, aa)
    {
        xMin = x0;
        yMin = y0;
        xMax = x1;
        yMax = y1;
    }
    // Fills the bitmap as a real renderer would: a malloc'd block that the receiver must free,
    // plus the clip result for the block's box. The box is reported even when it lies wholly
    // outside the clip, and the block is allocated all the same.
    bool renderGlyph(int c, int xFrac, int, SplashGlyphBitmap *bitmap, int x0, int y0, SplashClip *clip, SplashClipResult *clipRes) override
    {
        ++renders;
        // Keeps the fraction that the cache passed on, which can differ from the one the test
        // asked for.
        lastFrac = xFrac;
        // The origin sits one column in and on the last row, so a 6 x 7 block drawn at (100, 100)
        // starts at column 99 and row 94.
        bitmap->x = 1;
        bitmap->y = renderH - 1;
        bitmap->w = renderW;
        bitmap->h = renderH;
        bitmap->aa = aa;
        *clipRes = clip->testRectangle(x0 - 1, y0 - bitmap->y, x0 - 1 + renderW, y0 - bitmap->y + renderH);
        // Anti-aliased blocks take one byte a pixel, mono blocks pack eight pixels a byte: 6 x 7
        // needs 42 bytes in the first mode and 7 in the second.
        const size_t n = static_cast<size_t>(aa ? renderW : (renderW + 7) / 8) * renderH;
        bitmap->data = static_cast<unsigned char *>(std::malloc(n));
        std::memset(bitmap->data, c & 0xff, n);
        bitmap->freeData = true;
        return true;
    }
    SplashPath *glyphOutline(int) override { return nullptr; }

    int renders = 0;
    int lastFrac = -1;
    // The default 6 x 7 block fits the 13 x 15 slot of the default box; a test that raises renderW
    // past the slot width gets a glyph that cannot be cached.
    int renderW = 6;
    int renderH = 7;
};

// A font file without font data: it hands its aa flag and bbox to each font it creates and counts
// its own deletions. Changing either field affects only fonts created afterwards.
class FakeFontFile : public SplashFontFile
{
public:
    FakeFontFile(int n, SplashFontSrc *src) : SplashFontFile(fontID(n), src) { }
    ~FakeFontFile() override { ++deleted; }
    std::unique_ptr<SplashFont> createFont(const double *mat, const double *textMat) override
    {
        auto font = std::make_unique<FakeFont>(this, mat, textMat, aa, bbox[0], bbox[1], bbox[2], bbox[3]);
        // Has to follow construction, since the slot size depends on the box that the FakeFont
        // constructor stores.
        font->initCache();
        return font;
    }
    bool aa = true;
    int bbox[4] = { 0, -10, 10, 2 };
    // Shared by every fake file in the process, fixtures included, so a test sets it to 0 before
    // it counts.
    static int deleted;
};
int FakeFontFile::deleted = 0;

// One fake font with its file and a 200 x 200 clip, used without an engine. The font's reference
// keeps the file alive, so the file pointer must not be used once the font is reset.
struct FakeFixture
{
    SplashFontSrc *src = bufferSource({ 1, 2, 3 });
    FakeFontFile *file = new FakeFontFile(1, src);
    std::unique_ptr<FakeFont> font;
    SplashClip clip { 0, 0, 200, 200, true };

    explicit FakeFixture(bool aa = true, int x0 = 0, int y0 = -10, int x1 = 10, int y1 = 2)
    {
        // The file was built from src in the member initialisers and keeps its own hold on it, so
        // the creating reference can go here.
        src->unref();
        // The mode and box must be in place before createFont, which copies them into the font and
        // lays out the cache from them.
        file->aa = aa;
        file->bbox[0] = x0;
        file->bbox[1] = y0;
        file->bbox[2] = x1;
        file->bbox[3] = y1;
        const double m[4] = { 10, 0, 0, 10 };
        // createFont returns the base type, but this file only makes FakeFont objects, so the
        // downcast is valid and gives access to the render counter.
        font.reset(static_cast<FakeFont *>(file->createFont(m, m).release()));
    }
    // Returns the bitmap as getGlyph gave it. With freeData false the pixels belong to a cache
    // slot, which a later glyph may take over; with freeData true the caller has to free them.
    SplashGlyphBitmap get(int c, int frac = 0, int x = 100, int y = 100)
    {
        SplashGlyphBitmap g;
        SplashClipResult res;
        EXPECT_TRUE(font->getGlyph(c, frac, 0, &g, x, y, &clip, &res));
        return g;
    }
    // Reads the ages of one set, whose eight tags lie next to each other: set 3 covers tags 24 to
    // 31. The top bit of mru is masked off because it is not part of the age.
    std::vector<unsigned int> ages(int set) const
    {
        std::vector<unsigned int> a;
        for (int j = 0; j < 8; ++j) {
            a.push_back(font->getCacheTags()[set * 8 + j].mru & 0x7fffffff);
        }
        return a;
    }
};

} // namespace

TEST(SplashFontCacheTest, HitLendsTheSlotWithoutRendering)
{
    FakeFixture f;
    ASSERT_TRUE(f.font->isCacheOn());
    const SplashGlyphBitmap first = f.get(65);
    // The fake returns a malloc'd block with freeData set, so false here shows that the pixels now
    // live in a slot and the caller must not free them.
    EXPECT_FALSE(first.freeData);
    EXPECT_EQ(f.font->renders, 1);
    const SplashGlyphBitmap second = f.get(65);
    EXPECT_EQ(f.font->renders, 1);
    EXPECT_EQ(second.data, first.data);
    EXPECT_FALSE(second.freeData);
    EXPECT_EQ(second.w, 6);
    EXPECT_EQ(second.h, 7);
    EXPECT_EQ(second.y, 6);
    // Index 41 is the last byte of the 6 x 7 block, so the whole glyph was copied, not just its
    // first row.
    EXPECT_EQ(second.data[41], 65);

    // The hit is clip-tested at its own position.
    SplashGlyphBitmap g;
    SplashClipResult res;
    ASSERT_TRUE(f.font->getGlyph(65, 0, 0, &g, 400, 400, &f.clip, &res));
    EXPECT_EQ(res, splashClipAllOutside);
    // At x 0 the block starts at column -1, one column left of the clip, hence the partial result.
    ASSERT_TRUE(f.font->getGlyph(65, 0, 0, &g, 0, 100, &f.clip, &res));
    EXPECT_EQ(res, splashClipPartial);
    EXPECT_EQ(f.font->renders, 1);
}

// Nine codes of one set: the least recently used slot is replaced, ages stay
// a permutation of 0..7.
TEST(SplashFontCacheTest, SetsReplaceTheLeastRecentlyUsedSlot)
{
    FakeFixture f;
    // Codes that differ by a multiple of the set count share a set, so 3, 67, 131 and so on up to
    // 451 fill the eight slots of set 3.
    const int sets = f.font->getCacheSets();
    ASSERT_EQ(sets, 64); // 13 x 15 = 195 bytes a slot: the most sets within the budget
    for (int k = 0; k < 8; ++k) {
        f.get(3 + k * sets);
    }
    EXPECT_EQ(f.font->renders, 8);
    f.get(3); // the oldest becomes the newest
    EXPECT_EQ(f.font->renders, 8);
    f.get(3 + 8 * sets); // replaces code 3 + sets, now the oldest
    EXPECT_EQ(f.font->renders, 9);
    f.get(3);
    EXPECT_EQ(f.font->renders, 9);
    // Code 67 was the one replaced, so it renders again and in turn takes the slot of code 131, by
    // now the oldest.
    f.get(3 + sets);
    EXPECT_EQ(f.font->renders, 10);
    std::vector<unsigned int> a = f.ages(3);
    EXPECT_EQ(std::set<unsigned int>(a.begin(), a.end()), (std::set<unsigned int> { 0, 1, 2, 3, 4, 5, 6, 7 }));
    // Other sets are untouched.
    EXPECT_EQ(f.ages(4), (std::vector<unsigned int> { 0, 1, 2, 3, 4, 5, 6, 7 }));
}

// Where fractions are kept, each one is a cache entry of its own. Where they are not, the fraction
// is set to 0 before both lookup and rendering, so all positions share one entry.
TEST(SplashFontCacheTest, SubPixelPositionsAreKeptOnlyForSmallAAGlyphs)
{
    FakeFixture aa;
    aa.get(7, 0);
    aa.get(7, 1);
    aa.get(7, 1);
    EXPECT_EQ(aa.font->renders, 2);

    // Mono glyphs: fraction 3 finds the entry made for fraction 0, and the renderer never sees
    // anything but 0.
    FakeFixture mono(false);
    mono.get(7, 0);
    mono.get(7, 3);
    EXPECT_EQ(mono.font->renders, 1);
    EXPECT_EQ(mono.font->lastFrac, 0);

    // Fraction 2 comes first here, so a lastFrac of 0 shows that it was dropped before rendering
    // and not merely ignored in the lookup.
    FakeFixture tall(true, 0, -40, 10, 20); // slot height 63
    tall.get(7, 2);
    tall.get(7, 1);
    EXPECT_EQ(tall.font->renders, 1);
    EXPECT_EQ(tall.font->lastFrac, 0);
}

TEST(SplashFontCacheTest, GlyphsOutsideTheClipAreNotCached)
{
    FakeFixture f;
    SplashGlyphBitmap g;
    SplashClipResult res;
    ASSERT_TRUE(f.font->getGlyph(9, 0, 0, &g, 500, 500, &f.clip, &res));
    EXPECT_EQ(res, splashClipAllOutside);
    // The fake did allocate a block for this call, so a null pointer with freeData false means the
    // font disposed of it and the caller has nothing to free.
    EXPECT_EQ(g.data, nullptr);
    EXPECT_FALSE(g.freeData);
    f.get(9);
    // One render for the call outside the clip and one for the call inside: the first left no
    // entry that the second could use.
    EXPECT_EQ(f.font->renders, 2);
}

TEST(SplashFontCacheTest, GlyphsLargerThanTheSlotAreHandedOver)
{
    FakeFixture f;
    // Forty columns do not fit the slot's thirteen. The cache stays on, but this glyph is rendered
    // on each call and its block passes to the caller, who frees it.
    f.font->renderW = 40;
    for (int i = 0; i < 2; ++i) {
        SplashGlyphBitmap g = f.get(11);
        EXPECT_TRUE(g.freeData);
        EXPECT_EQ(g.w, 40);
        std::free(g.data);
    }
    EXPECT_EQ(f.font->renders, 2);
}

// Slot sizes give the set counts; slots over 64 KiB and impossible boxes turn
// the cache off, so no font keeps more than 512 KiB of glyphs.
TEST(SplashFontCacheTest, SlotSizesChooseSetsAndBoundTheCache)
{
    // A slot is the box plus 3 in each direction, with mono widths rounded up to whole bytes: 5 x
    // 5 gives 8 x 8 = 64 bytes, and mono 2045 x 253 gives 256 x 256 = 65536. Eight slots make a
    // set. At 1225 bytes, 64 sets would need 627200 bytes, over the 524288 allowed, so 32 remain;
    // at 1024 bytes, 64 sets fit exactly.
    struct Case
    {
        bool aa;
        int box[4];
        bool on;
        int sets;
        int slot;
    } cases[] = {
        // At least the slot size's own count, doubled up to 64 sets while
        // the glyph data stays within 512 KiB.
        { true, { 0, 0, 5, 5 }, true, 64, 64 },
        { true, { 0, 0, 6, 5 }, true, 64, 72 },
        { true, { 0, 0, 13, 13 }, true, 64, 256 },
        { true, { 0, 0, 19, 19 }, true, 64, 484 },
        { true, { 0, 0, 29, 29 }, true, 64, 1024 },
        { true, { 0, 0, 32, 32 }, true, 32, 1225 }, // a 10-point text face at 150 dpi
        { true, { 0, 0, 44, 44 }, true, 16, 2209 },
        { true, { 0, 0, 61, 61 }, true, 16, 4096 },
        { true, { 0, 0, 253, 253 }, true, 1, 65536 },
        { true, { 0, 0, 254, 253 }, false, 0, 0 },
        { false, { 0, 0, 2045, 253 }, true, 1, 65536 },
        { false, { 0, 0, 2046, 254 }, false, 0, 0 },
        { true, { 0, 0, 20000, 20000 }, false, 0, 0 },       // a 2,000-px heading would ask 8 x 400 MB
        { true, { INT_MIN, INT_MIN, INT_MAX, INT_MAX }, false, 0, 0 }, // 64-bit sums, "Bogus memory allocation size"
        { true, { 10, 10, 0, 0 }, false, 0, 0 },
    };
    for (const Case &c : cases) {
        FakeFixture f(c.aa, c.box[0], c.box[1], c.box[2], c.box[3]);
        EXPECT_EQ(f.font->isCacheOn(), c.on) << c.box[2] << "x" << c.box[3];
        EXPECT_EQ(f.font->getCacheSets(), c.sets) << c.box[2] << "x" << c.box[3];
        EXPECT_EQ(f.font->getGlyphSize(), c.slot) << c.box[2] << "x" << c.box[3];
        if (!c.on) {
            // Rendered on every call and handed over.
            SplashGlyphBitmap g = f.get(5);
            EXPECT_TRUE(g.freeData);
            std::free(g.data);
            g = f.get(5);
            std::free(g.data);
            EXPECT_EQ(f.font->renders, 2);
        }
    }
}

// Follows the list through reference counts: each cached font holds one reference on its file, so
// the count tells how many fonts of that file are left.
TEST(SplashFontCacheTest, FontCacheKeepsSixteenFontsMostRecentFirst)
{
    SplashFontEngine engine(false, false, false, true);
    FakeFontFile::deleted = 0;
    SplashFontSrc *src = bufferSource({ 1 });
    // Neither file has a reference until a font is made from it; from then on its fonts alone keep
    // it alive.
    auto *a = new FakeFontFile(1, src);
    auto *b = new FakeFontFile(2, src);
    src->unref();
    const double ctm[4] = { 1, 0, 0, -1 };
    SplashFont *first = nullptr;
    for (int size = 1; size <= 16; ++size) {
        const double tm[4] = { static_cast<double>(size), 0, 0, static_cast<double>(size) };
        SplashFont *font = engine.getFont(a, tm, ctm);
        if (size == 1) {
            first = font;
        }
        EXPECT_EQ(engine.getCachedFont(0), font);
    }
    const double tm1[4] = { 1, 0, 0, 1 };
    // Size 1 was at the end of the list. Without the move to the front it would be the one dropped
    // by the next new font, instead of size 2.
    EXPECT_EQ(engine.getFont(a, tm1, ctm), first); // found and moved to the front
    EXPECT_EQ(engine.getCachedFont(0), first);
    EXPECT_EQ(a->getRefCnt(), 16);

    const double tmB[4] = { 5, 0, 0, 5 };
    engine.getFont(b, tmB, ctm); // drops size 2 of a
    EXPECT_EQ(a->getRefCnt(), 15);
    EXPECT_EQ(engine.getFontFile(NumberedFontFileID(2)), b);
    EXPECT_EQ(engine.getFontFile(NumberedFontFileID(1)), a);
    EXPECT_EQ(engine.getFontFile(NumberedFontFileID(3)), nullptr);

    // 15 more sizes of b push every font of a out, and a goes with them.
    for (int size = 100; size < 115; ++size) {
        const double tm[4] = { static_cast<double>(size), 0, 0, static_cast<double>(size) };
        engine.getFont(b, tm, ctm);
    }
    EXPECT_EQ(engine.getFontFile(NumberedFontFileID(1)), nullptr);
    EXPECT_EQ(FakeFontFile::deleted, 1);

    // A singular matrix gives the 0.01 scale.
    const double zero[4] = { 0, 0, 0, 0 };
    SplashFont *tiny = engine.getFont(b, zero, ctm);
    ASSERT_TRUE(tiny);
    EXPECT_EQ(tiny->getMatrix()[0], 0.01);
    EXPECT_EQ(tiny->getMatrix()[3], 0.01);
    EXPECT_EQ(tiny->getMatrix()[1], 0);

    // Non-finite matrices give no font; a file that no font holds goes.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // 1e300 is a finite number whose square overflows a double; it is refused as a text matrix
    // like the other two. The CTM check is limited to the values that are not finite.
    for (double bad : { nan, inf, 1e300 }) {
        const double tm[4] = { bad, 0, 0, bad };
        EXPECT_EQ(engine.getFont(b, tm, ctm), nullptr) << bad;
        if (!std::isfinite(bad)) {
            const double badCtm[4] = { 1, 0, bad, -1 };
            EXPECT_EQ(engine.getFont(b, tm1, badCtm), nullptr) << bad;
        }
    }
    src = bufferSource({ 1 });
    auto *orphan = new FakeFontFile(4, src);
    src->unref();
    const double tmNaN[4] = { nan, 0, 0, 1 };
    EXPECT_EQ(engine.getFont(orphan, tmNaN, ctm), nullptr);
    // The earlier count was 1 for a; the failed getFont deleted orphan, so the caller must not use
    // a file again after a null result unless another font still holds it.
    EXPECT_EQ(FakeFontFile::deleted, 2);
}

// A font pushed out of the sixteen keeps its glyphs for the next font of
// the same file and matrices; not for another glyph geometry, and never for
// a file that has gone (a new one may sit at the same address).
TEST(SplashFontCacheTest, EvictedFontsGlyphsComeBackWithTheirFont)
{
    SplashFontEngine engine(false, false, false, true);
    SplashFontSrc *src = bufferSource({ 1 });
    auto *a = new FakeFontFile(1, src);
    auto *b = new FakeFontFile(2, src);
    const double ctm[4] = { 1, 0, 0, -1 };
    const double tm1[4] = { 1, 0, 0, 1 };
    SplashClip clip(0, 0, 200, 200, true);
    // Draws one glyph and reports its first byte, which the fake sets to the code, along with the
    // render count of that font object. A recreated font starts counting at 0.
    const auto glyph = [&](SplashFont *font, int c, int *renders) {
        SplashGlyphBitmap g;
        SplashClipResult res;
        EXPECT_TRUE(font->getGlyph(c, 0, 0, &g, 100, 100, &clip, &res));
        *renders = static_cast<FakeFont *>(font)->renders;
        return g.data ? g.data[0] : -1;
    };
    // Sixteen new sizes fill the whole list, so every font that was in it before is pushed out,
    // whichever file it belongs to.
    const auto evict = [&](FakeFontFile *file, int firstSize) {
        for (int size = firstSize; size < firstSize + 16; ++size) {
            const double tm[4] = { static_cast<double>(size), 0, 0, static_cast<double>(size) };
            engine.getFont(file, tm, ctm);
        }
    };
    int renders = 0;
    EXPECT_EQ(glyph(engine.getFont(a, tm1, ctm), 'x', &renders), 'x');
    EXPECT_EQ(renders, 1);
    // The new fonts are also of a, which keeps the file alive while its size 1 font goes.
    evict(a, 100);
    EXPECT_EQ(glyph(engine.getFont(a, tm1, ctm), 'x', &renders), 'x');
    // Zero renders together with the right pixel means a new font object took over the glyphs kept
    // from the old one.
    EXPECT_EQ(renders, 0);

    // Another glyph box gives other slots: rendered again.
    evict(a, 200);
    // Only fonts made from now on see the wider box: the slot grows from 13 x 15 to 43 x 15, so
    // the glyphs kept for the old layout cannot be used.
    a->bbox[2] = 40;
    EXPECT_EQ(glyph(engine.getFont(a, tm1, ctm), 'x', &renders), 'x');
    EXPECT_EQ(renders, 1);

    // Every font of a goes, and a with them, kept glyphs included.
    const double tm200[4] = { 200, 0, 0, 200 };
    EXPECT_EQ(glyph(engine.getFont(a, tm200, ctm), 'z', &renders), 'z');
    FakeFontFile::deleted = 0;
    // Fonts of b fill the list, so a loses its last reference and is deleted.
    evict(b, 300);
    EXPECT_EQ(FakeFontFile::deleted, 1);
    auto *c = new FakeFontFile(3, src);
    src->unref();
    // Same matrices and same code as the last font of a, but another file: the single render shows
    // that nothing of a was reused.
    EXPECT_EQ(glyph(engine.getFont(c, tm200, ctm), 'z', &renders), 'z');
    EXPECT_EQ(renders, 1);
}

// The first constructor argument turns FreeType off. Anti-aliasing then stays off, although the
// constructor and setAA both ask for it.
TEST(SplashFontCacheTest, EngineWithoutFreeTypeLoadsNothing)
{
    SplashFontEngine engine(false, false, false, true);
    EXPECT_FALSE(engine.getAA());
    engine.setAA(true);
    EXPECT_FALSE(engine.getAA());
    // The file source is released by the loader.
    EXPECT_EQ(engine.loadCIDFont(fontID(1), fileSource("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf")), nullptr);
    SplashFontSrc *src = bufferSource({ 1, 2 });
    EXPECT_EQ(engine.loadTrueTypeFont(fontID(1), src, {}), nullptr);
    // The loader leaves a buffer source to its creator, even when loading fails, so the test drops
    // its own reference.
    src->unref();
}

namespace {

const char *dejaVuPath = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// Loads the face once per engine under ID 7 and scales it to size. The map counts only on the call
// that loads the file; later calls reuse that file with its first map. The engine keeps the font,
// so callers must not delete it.
SplashFont *dejaVuFont(SplashFontEngine &engine, std::vector<int> map, double size)
{
    SplashFontFile *file = engine.getFontFile(NumberedFontFileID(7));
    if (!file) {
        file = engine.loadTrueTypeFont(fontID(7), fileSource(dejaVuPath), std::move(map));
    }
    const double tm[4] = { size, 0, 0, size };
    const double ctm[4] = { 1, 0, 0, -1 };
    return engine.getFont(file, tm, ctm);
}

} // namespace

TEST(SplashFontCacheTest, CodesWithoutGlyphsDrawNothing)
{
    SplashFontEngine engine(true, false, false, true);
    // The map sends code 1 to -1, code 2 to glyph 36 and code 3 to -7. Codes from 4 up lie past
    // the map and are taken as glyph indexes themselves.
    SplashFont *font = dejaVuFont(engine, { 0, -1, 36, -7 }, 20);
    ASSERT_TRUE(font);
    const FT_Long glyphs = static_cast<SplashFTFontFile *>(font->getFontFile())->getFace()->num_glyphs;
    SplashClip clip(0, 0, 100, 100, true);
    // Covers negative map entries, negative codes, and indexes from num_glyphs up, the first one
    // past the last glyph. A failed advance is reported as -1, which no caller should add to a
    // position.
    for (int c : { 1, 3, -1, INT_MIN, static_cast<int>(glyphs), INT_MAX }) {
        SplashGlyphBitmap g;
        SplashClipResult res;
        EXPECT_FALSE(font->getGlyph(c, 0, 0, &g, 50, 50, &clip, &res)) << c;
        EXPECT_EQ(font->glyphOutline(c), nullptr) << c;
        EXPECT_EQ(font->glyphAdvance(c), -1) << c;
    }
    // Mapped and past-the-map codes render.
    SplashGlyphBitmap g;
    SplashClipResult res;
    EXPECT_TRUE(font->getGlyph(2, 0, 0, &g, 50, 50, &clip, &res));
    EXPECT_TRUE(font->getGlyph(68, 0, 0, &g, 50, 50, &clip, &res));
    // Advances are fractions of the font size, not pixels: at size 20 a pixel value would be well
    // above 1.5.
    EXPECT_GT(font->glyphAdvance(2), 0.2);
    EXPECT_LT(font->glyphAdvance(2), 1.5);
}

// Glyphs outside the clip and empty ones (the space, gid 3) are not cached
// and their boxes are kept instead: every later answer, at any position and
// in any order, is the one rendering gives.
TEST(SplashFontCacheTest, UncachedGlyphsAnswerAsRendering)
{
    SplashFontEngine engine(true, false, false, true);
    SplashFont *font = dejaVuFont(engine, {}, 20);
    ASSERT_TRUE(font);
    SplashClip clip(0, 0, 100, 100, true);
    // Starts outside the clip, so the first answer for a glyph comes before anything is cached,
    // then mixes places inside and beyond each edge. The second round asks again when boxes and
    // slots are already filled.
    const int positions[][2] = { { 500, 50 }, { 50, 50 }, { -30, 50 }, { 130, 50 }, { 50, 500 }, { 50, 50 } };
    for (int round = 0; round < 2; ++round) {
        for (int c : { 3, 36, 37 }) {
            for (int frac : { 0, 2 }) {
                for (const auto &pos : positions) {
                    SplashGlyphBitmap got, want;
                    // Both results start from the same value, so a difference can only come from
                    // the two calls.
                    SplashClipResult gotRes = splashClipPartial, wantRes = splashClipPartial;
                    const bool gotOk = font->getGlyph(c, frac, 0, &got, pos[0], pos[1], &clip, &gotRes);
                    // Calling renderGlyph directly goes past the cache and gives the answer that
                    // getGlyph has to match.
                    const bool wantOk = static_cast<SplashFTFont *>(font)->renderGlyph(c, frac, 0, &want, pos[0], pos[1], &clip, &wantRes);
                    ASSERT_EQ(gotOk, wantOk) << c << " at " << pos[0] << "," << pos[1];
                    if (wantOk) {
                        EXPECT_EQ(gotRes, wantRes) << c << " at " << pos[0] << "," << pos[1];
                        EXPECT_EQ(got.data == nullptr, want.data == nullptr) << c << " at " << pos[0] << "," << pos[1];
                        if (got.data && want.data) {
                            EXPECT_EQ(glyphRows(got), glyphRows(want)) << c;
                        }
                    }
                    // got may be lent from a slot or handed over, so freeData decides whether to
                    // free it.
                    if (got.freeData) {
                        std::free(got.data);
                    }
                    if (want.freeData) {
                        std::free(want.data);
                    }
                }
            }
        }
    }
}

// Sizes that cannot be rendered are refused without a font-sized allocation:
// the glyph box is clip-tested before FreeType renders anything.
TEST(SplashFontCacheTest, AbsurdSizesNeitherCrashNorAllocate)
{
    SplashFontEngine engine(true, false, false, true);
    SplashClip clip(0, 0, 100, 100, true);
    // Covers sizes far too large, a negative one, one just over 65535 pixels, and sizes below one
    // pixel. Each must still give a font; only its glyphs may fail.
    for (double size : { 1e30, -1e30, 1e9, 70000.0, 0.3, 1e-30 }) {
        SplashFont *font = dejaVuFont(engine, {}, size);
        ASSERT_TRUE(font) << size;
        EXPECT_FALSE(font->isCacheOn() && font->getGlyphSize() > SplashFont::maxGlyphSlotSize);
        for (int gid : { 36, 68 }) {
            SplashGlyphBitmap g;
            SplashClipResult res = splashClipAllInside;
            // Either answer is accepted. What counts is that the call returns and that any bitmap
            // stays within 0x7fff pixels each way.
            const bool ok = font->getGlyph(gid, 0, 0, &g, 50, 50, &clip, &res);
            if (ok && g.freeData) {
                std::free(g.data);
            }
            if (ok && g.data) {
                EXPECT_LE(static_cast<long long>(g.w) * g.h, 0x7fffLL * 0x7fff) << size;
            }
            // The outline belongs to the caller and may be null, which unique_ptr accepts.
            std::unique_ptr<SplashPath> outline(font->glyphOutline(gid));
            font->glyphAdvance(gid);
        }
    }
    // 0.3 pixel renders at pixel size 1.
    SplashFont *small = dejaVuFont(engine, {}, 0.3);
    EXPECT_EQ(static_cast<SplashFTFont *>(small)->getPixelSize(), 1);
    EXPECT_TRUE(static_cast<SplashFTFont *>(small)->isOk());
    // The matrix in 16.16 saturates instead of overflowing 32 bits.
    auto *huge = static_cast<SplashFTFont *>(dejaVuFont(engine, {}, 1e30));
    EXPECT_EQ(huge->getPixelSize(), 0xffff);
    // 16.16 numbers end just below 32768, and INT_MAX is that largest value; 1e30 is far beyond
    // it.
    EXPECT_EQ(huge->getGlyphMatrix().xx, INT_MAX);
}

TEST(SplashFontCacheTest, BrokenFontDataLoadsNothing)
{
    SplashFontEngine engine(true, false, false, true);
    std::vector<unsigned char> ttf;
    {
        const std::string s = readFileBytes(dejaVuPath);
        ttf.assign(s.begin(), s.end());
    }
    // No bytes at all, a bare TrueType version number, a file header cut off before its table
    // directory, and a long run that is no font format.
    std::vector<std::vector<unsigned char>> broken = { {}, { 0, 1, 0, 0 }, std::vector<unsigned char>(ttf.begin(), ttf.begin() + 12), std::vector<unsigned char>(5000, 0xff) };
    for (auto &bytes : broken) {
        // One source serves all three loaders, which must leave it usable for the next one after a
        // failure; the test releases it once at the end.
        SplashFontSrc *src = bufferSource(bytes);
        EXPECT_EQ(engine.loadTrueTypeFont(fontID(1), src, {}), nullptr);
        EXPECT_EQ(engine.loadType1Font(fontID(1), src, nullptr), nullptr);
        EXPECT_EQ(engine.loadCIDFont(fontID(1), src), nullptr);
        src->unref();
    }
    EXPECT_EQ(engine.loadTrueTypeFont(fontID(1), fileSource("/nonexistent/font.ttf"), {}), nullptr);
    // Face indexes beyond the file and FreeType's query indexes.
    for (int face : { 1, -1, 0x10000 }) {
        SplashFontSrc *src = bufferSource(ttf);
        EXPECT_EQ(engine.loadTrueTypeFont(fontID(1), src, {}, face), nullptr) << face;
        src->unref();
    }
    // Damaged glyph data past the tables: glyphs fail or render, no crash.
    std::vector<unsigned char> damaged = ttf;
    // Starting a third of the way in leaves the header and table directory intact, so loading can
    // get far enough to reach the damaged parts.
    for (size_t i = damaged.size() / 3; i < damaged.size(); i += 97) {
        damaged[i] ^= 0x5a;
    }
    SplashFontSrc *src = bufferSource(damaged);
    SplashFontFile *file = engine.loadTrueTypeFont(fontID(9), src, {});
    src->unref();
    // The loader may also refuse the damaged file, in which case there is nothing further to try.
    if (file) {
        const double tm[4] = { 30, 0, 0, 30 };
        const double ctm[4] = { 1, 0, 0, -1 };
        SplashFont *font = engine.getFont(file, tm, ctm);
        SplashClip clip(0, 0, 100, 100, true);
        for (int c = 0; c < 3000; c += 7) {
            SplashGlyphBitmap g;
            SplashClipResult res;
            font->getGlyph(c, c & 3, 0, &g, 50, 50, &clip, &res);
            if (g.freeData) {
                std::free(g.data);
            }
            // The caller owns the outline, and deleting a null one does nothing.
            delete font->glyphOutline(c);
        }
    }
}

// Two sizes of one face used alternately: each call activates its own size.
TEST(SplashFontCacheTest, FontsOfOneFaceKeepTheirSizes)
{
    SplashFontEngine engine(true, false, false, true);
    ReferenceFace ref(dejaVuPath);
    SplashFont *small = dejaVuFont(engine, {}, 11);
    SplashFont *large = dejaVuFont(engine, {}, 31);
    SplashClip clip(0, 0, 100, 100, true);
    for (int round = 0; round < 3; ++round) {
        // The order small, large, small makes each font draw right after the other has set its own
        // size on the shared face; a font that relied on the last size set would draw at the wrong
        // one.
        for (SplashFont *font : { small, large, small }) {
            // The fourth matrix entry is the pixel size, 11 or 31; it is positive although the CTM
            // flips y.
            const int px = static_cast<int>(font->getMatrix()[3]);
            for (int gid = 36 + round; gid < 90; gid += 9) {
                SplashGlyphBitmap g;
                SplashClipResult res;
                // Goes past the cache, so each round really reaches FreeType. The block is always
                // the test's to free.
                ASSERT_TRUE(static_cast<SplashFTFont *>(font)->renderGlyph(gid, 0, 0, &g, 50, 50, &clip, &res));
                EXPECT_EQ(glyphRows(g), ref.render(gid, px, font->getMatrix(), 0, true).rows) << px << " " << gid;
                std::free(g.data);
                const double adv = font->glyphAdvance(gid);
                FT_Set_Pixel_Sizes(ref.face, 0, px);
                // Clears any transform on the reference face, so the advance read below is the
                // plain horizontal one.
                FT_Set_Transform(ref.face, nullptr, nullptr);
                FT_Load_Glyph(ref.face, gid, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP);
                // advance.x is in 1/64 pixel; dividing by 64 and by the pixel size gives the
                // fraction of the font size that glyphAdvance returns.
                EXPECT_DOUBLE_EQ(adv, ref.face->glyph->advance.x / 64.0 / px);
            }
        }
    }
}

TEST(SplashFontCacheTest, LoadFlagsFollowTheHintingSettings)
{
    // Embedded bitmaps are refused exactly in the anti-aliased rows. With hinting off the slight
    // setting has no effect; with it on, slight selects the light target, and the Type 1 row gets
    // that target without slight.
    struct Case
    {
        bool hinting, slight, aa;
        bool trueType;
        FT_Int32 flags;
    } cases[] = {
        { false, false, true, true, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP },
        { false, true, false, false, FT_LOAD_NO_HINTING },
        { true, true, true, true, FT_LOAD_TARGET_LIGHT | FT_LOAD_NO_BITMAP },
        { true, false, true, true, FT_LOAD_NO_AUTOHINT | FT_LOAD_NO_BITMAP },
        { true, false, false, true, FT_LOAD_DEFAULT },
        { true, false, true, false, FT_LOAD_TARGET_LIGHT | FT_LOAD_NO_BITMAP }, // Type 1
    };
    for (const Case &c : cases) {
        // A new engine for each row, as the settings are passed to its constructor and a cached
        // font would keep the flags of an earlier row.
        SplashFontEngine engine(true, c.hinting, c.slight, c.aa);
        SplashFontFile *file;
        if (c.trueType) {
            file = engine.loadTrueTypeFont(fontID(1), fileSource(dejaVuPath), {});
        } else {
            file = engine.loadType1Font(fontID(1), fileSource("/usr/share/fonts/type1/urw-base35/NimbusSans-Regular.t1"), nullptr);
        }
        ASSERT_TRUE(file);
        const double tm[4] = { 10, 0, 0, 10 };
        const double ctm[4] = { 1, 0, 0, -1 };
        auto *font = static_cast<SplashFTFont *>(engine.getFont(file, tm, ctm));
        EXPECT_EQ(font->getLoadFlags(), c.flags);
    }
}

// The slot orders other code relies on: after the two destructor entries,
// sameAs; createFont; getGlyph, renderGlyph, glyphOutline, glyphAdvance.
TEST(SplashFontCacheTest, VirtualSlotOrderIsPinned)
{
    // Slots count from 0, with the destructor entries at 0 and 1. A virtual method added ahead of
    // one of these shifts the numbers, while an override keeps the slot of the method it
    // overrides, as the last two checks show.
    EXPECT_EQ(slotOf(&SplashFontFileID::sameAs), 2);
    EXPECT_EQ(slotOf(&SplashFontFile::createFont), 2);
    EXPECT_EQ(slotOf(&SplashFont::getGlyph), 2);
    EXPECT_EQ(slotOf(&SplashFont::renderGlyph), 3);
    EXPECT_EQ(slotOf(&SplashFont::glyphOutline), 4);
    EXPECT_EQ(slotOf(&SplashFont::glyphAdvance), 5);
    EXPECT_EQ(slotOf(&SplashFTFont::glyphAdvance), 5);
    EXPECT_EQ(slotOf(&SplashFTFontFile::createFont), 2);
}

// Strikes come in either mode and either row order: the copy is top-down
// in the font's mode; other modes and short rows fail.
TEST(SplashFontCacheTest, BitmapsAreReadByPixelModeAndPitch)
{
    // Rows are four bytes apart with three in use; the 99s are padding and must not show up in the
    // copy.
    unsigned char gray[] = { 10, 200, 0, 99, /* bottom row first in memory */ 255, 127, 128, 99 };
    FT_Bitmap b {};
    b.width = 3;
    b.rows = 2;
    // A negative pitch marks the rows as stored bottom-up, so the second row in memory becomes the
    // first of the copy.
    b.pitch = -4;
    b.buffer = gray;
    b.pixel_mode = FT_PIXEL_MODE_GRAY;
    b.num_grays = 256;
    size_t rowSize = 0;
    unsigned char *aa = splashCopyFTBitmap(b, true, &rowSize);
    ASSERT_TRUE(aa);
    // The copy has no padding: three pixels take three bytes, not the four of the source.
    EXPECT_EQ(rowSize, 3u);
    EXPECT_EQ(std::vector<unsigned char>(aa, aa + 6), (std::vector<unsigned char> { 255, 127, 128, 10, 200, 0 }));
    std::free(aa);
    unsigned char *mono = splashCopyFTBitmap(b, false, &rowSize);
    ASSERT_TRUE(mono);
    EXPECT_EQ(rowSize, 1u);
    EXPECT_EQ(mono[0], 0xa0); // 255, 127, 128 at half of 256 grays
    // 10, 200 and 0 become bits 0, 1, 0 from the top bit down, which is 0x40.
    EXPECT_EQ(mono[1], 0x40);
    std::free(mono);

    unsigned char bits[] = { 0xf0, 0x0f, 0x81, 0x00 };
    FT_Bitmap m {};
    m.width = 10;
    m.rows = 2;
    m.pitch = 2;
    m.buffer = bits;
    m.pixel_mode = FT_PIXEL_MODE_MONO;
    unsigned char *copy = splashCopyFTBitmap(m, false, &rowSize);
    ASSERT_TRUE(copy);
    // Mono to mono copies whole bytes, so the six unused low bits of 0x0f stay as they are.
    EXPECT_EQ(std::vector<unsigned char>(copy, copy + 4), (std::vector<unsigned char> { 0xf0, 0x0f, 0x81, 0x00 }));
    std::free(copy);
    unsigned char *spread = splashCopyFTBitmap(m, true, &rowSize);
    ASSERT_TRUE(spread);
    EXPECT_EQ(rowSize, 10u);
    // The second row is 0x81, 0x00: its first and eighth pixels are set, and the last two of the
    // ten come from the second byte.
    EXPECT_EQ(std::vector<unsigned char>(spread + 10, spread + 20), (std::vector<unsigned char> { 255, 0, 0, 0, 0, 0, 0, 255, 0, 0 }));
    std::free(spread);

    // Ten mono pixels take two bytes a row, so a pitch of 1 would make the copy read into the next
    // row.
    m.pitch = 1; // shorter than ten pixels need
    EXPECT_EQ(splashCopyFTBitmap(m, false, &rowSize), nullptr);
    m.pitch = 2;
    m.pixel_mode = FT_PIXEL_MODE_LCD;
    EXPECT_EQ(splashCopyFTBitmap(m, true, &rowSize), nullptr);
    m.pixel_mode = FT_PIXEL_MODE_BGRA;
    EXPECT_EQ(splashCopyFTBitmap(m, false, &rowSize), nullptr);
}
