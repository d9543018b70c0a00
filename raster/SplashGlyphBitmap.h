#pragma once

// A rendered glyph: the origin lies x pixels right of the bitmap's left edge
// and y pixels below its top edge. Anti-aliased glyphs hold one coverage byte
// a pixel, others one bit (most significant first) in rows of whole bytes.
struct SplashGlyphBitmap
{
    int x = 0;
    int y = 0;
    int w = 0;
    int h = 0;
    bool aa = false;
    unsigned char *data = nullptr;
    bool freeData = false;
};
