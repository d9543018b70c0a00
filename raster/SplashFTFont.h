#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H

#include <memory>

#include "raster/SplashFont.h"

class SplashFTFontFile;

// A FreeType bitmap as rows of whole bytes, 8-bit coverage for aa, else 1
// bit a pixel (a malloc'd block, rowSize bytes a row), or null. Embedded
// strikes may come in the other of the two modes and bottom-up (negative
// pitch); other modes fail.
VELDRIN_EXPORT unsigned char *splashCopyFTBitmap(const FT_Bitmap &src, bool aa, size_t *rowSize);

// A FreeType font at one matrix. Fonts of one face share it, so every call
// first makes this font's size object the face's active size.
class VELDRIN_EXPORT SplashFTFont : public SplashFont
{
public:
    SplashFTFont(SplashFTFontFile *fontFileA, const double *matA, const double *textMatA);
    ~SplashFTFont() override;

    bool getGlyph(int c, int xFrac, int yFrac, SplashGlyphBitmap *bitmap, int x0, int y0, SplashClip *clip, SplashClipResult *clipRes) override;
    bool renderGlyph(int c, int xFrac, int yFrac, SplashGlyphBitmap *bitmap, int x0, int y0, SplashClip *clip, SplashClipResult *clipRes) override;
    SplashPath *glyphOutline(int c) override;
    double glyphAdvance(int c) override;

    bool isOk() const { return ok; }
    int getPixelSize() const { return size; }
    double getTextScale() const { return textScale; }
    const FT_Matrix &getGlyphMatrix() const { return matrix; }
    const FT_Matrix &getTextFTMatrix() const { return textMatrix; }
    // The FT_Load_Glyph flags this font uses.
    FT_Int32 getLoadFlags() const;

private:
    // Activates the size object and loads glyph c; false when c has no glyph.
    bool loadGlyph(int c, FT_Int32 flags);

    FT_Size sizeObj = nullptr;
    FT_Matrix matrix = {};
    FT_Matrix textMatrix = {};
    double textScale = 0;
    int size = 0;
    bool enableFreeTypeHinting;
    bool enableSlightHinting;
    bool ok = false;
    // Boxes of glyphs that the glyph cache does not keep: those found
    // wholly outside the clip, and empty ones (spaces), which render to no
    // bitmap. Text drawn outside the clip, and every space, then costs a
    // clip test instead of a glyph load. Direct-mapped by code and x
    // fraction; made on the first such glyph.
    struct UncachedBox
    {
        int c = -1;
        int xFrac = 0;
        bool empty = false;
        long long x = 0, y = 0, w = 0, h = 0;
    };
    static constexpr int uncachedBoxCount = 256;
    std::unique_ptr<UncachedBox[]> uncachedBoxes;
    void keepUncachedBox(const UncachedBox &box);
};
