/*
 * Turns the glyphs of one FreeType face, at one matrix, into clipped bitmaps, path outlines and
 * advance widths. The constructor splits the matrix into a whole pixel size and a residual
 * transform; later queries set that transform on the face, load a glyph through loadGlyph and read
 * the face's glyph slot. getGlyph first looks in a small table of boxes that renderGlyph fills,
 * and otherwise defers to the base class. Transform, active size and slot belong to the shared
 * face, so each query must set them and take its result before another font uses the face.
 */
#include "raster/SplashFTFont.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include FT_OUTLINE_H
#include FT_SIZES_H

#include "raster/SplashClip.h"
#include "raster/SplashFTFontEngine.h"
#include "raster/SplashFTFontFile.h"
#include "raster/SplashPath.h"

namespace {

// FreeType's own bound on a rendered glyph side.
constexpr int maxGlyphSide = 0x7fff;

// 16.16 fixed point, saturated to 32 bits: FT_Fixed is a long, 32 bits on
// 32-bit ARM.
FT_Fixed toFixed(double v)
{
    return saturatingDoubleToInt(v * 65536);
}

int clampToInt(long long v)
{
    return splashClampInt(v, INT_MIN, INT_MAX);
}

} // namespace

// Checks size and layout before allocating, then converts row by row according to the source mode
// and the wanted one. rowSizeOut is written on success alone, so test the returned pointer first.
unsigned char *splashCopyFTBitmap(const FT_Bitmap &src, bool aa, size_t *rowSizeOut)
{
    const int w = static_cast<int>(src.width);
    const int h = static_cast<int>(src.rows);
    // A 1-bit row rounds up to whole bytes: w = 10 takes (10 + 7) >> 3 = 2 bytes, against 10 with
    // aa.
    const size_t rowSize = aa ? static_cast<size_t>(w) : (static_cast<size_t>(w) + 7) >> 3;
    const long long total = static_cast<long long>(rowSize) * h;
    if (rowSize == 0 || total > INT_MAX) {
        std::fputs("Bogus memory allocation size\n", stderr);
        return nullptr;
    }
    // The sign of pitch gives only the row order; its magnitude is the stride, which may include
    // padding.
    const size_t pitch = static_cast<size_t>(std::abs(static_cast<long long>(src.pitch)));
    size_t needed;
    if (src.pixel_mode == FT_PIXEL_MODE_MONO) {
        needed = (static_cast<size_t>(w) + 7) >> 3;
    } else if (src.pixel_mode == FT_PIXEL_MODE_GRAY) {
        needed = static_cast<size_t>(w);
    } else {
        return nullptr;
    }
    if (!src.buffer || pitch < needed) {
        return nullptr;
    }
    auto *data = static_cast<unsigned char *>(std::malloc(static_cast<size_t>(total)));
    if (!data) {
        std::fputs("Out of memory\n", stderr);
        return nullptr;
    }
    for (int row = 0; row < h; ++row) {
        // With a negative pitch the buffer starts at the bottom row: for h = 3, output row 0 reads
        // source row 2.
        const size_t srcRow = src.pitch < 0 ? static_cast<size_t>(h - 1 - row) : static_cast<size_t>(row);
        const unsigned char *in = src.buffer + srcRow * pitch;
        unsigned char *out = data + static_cast<size_t>(row) * rowSize;
        if (src.pixel_mode == FT_PIXEL_MODE_MONO && !aa) {
            std::memcpy(out, in, rowSize);
        } else if (src.pixel_mode == FT_PIXEL_MODE_GRAY && aa) {
            // Levels run from 0 to num_grays - 1 and are stretched to 255: with 16 levels, 5
            // becomes 5 * 255 / 15 = 85.
            const int grays = src.num_grays > 1 ? src.num_grays : 256;
            for (int x = 0; x < w; ++x) {
                out[x] = grays == 256 ? in[x] : static_cast<unsigned char>(std::min(255, in[x] * 255 / (grays - 1)));
            }
        } else if (src.pixel_mode == FT_PIXEL_MODE_MONO) {
            for (int x = 0; x < w; ++x) {
                // The leftmost pixel is the highest bit: x = 10 tests byte 1 with 0x80 >> 2 =
                // 0x20.
                out[x] = (in[x >> 3] & (0x80 >> (x & 7))) ? 0xff : 0;
            }
        } else {
            const int half = src.num_grays > 1 ? src.num_grays / 2 : 128;
            // The loop only sets bits, so the malloc'd row must be cleared first.
            std::memset(out, 0, rowSize);
            for (int x = 0; x < w; ++x) {
                if (in[x] >= half) {
                    out[x >> 3] |= static_cast<unsigned char>(0x80 >> (x & 7));
                }
            }
        }
    }
    *rowSizeOut = rowSize;
    return data;
}

namespace {

// State passed through FreeType's user pointer to the four callbacks. FreeType reports no end of
// contour, so needClose records that the current one has a segment; the next move, or glyphOutline
// after the last contour, closes it.
struct OutlineBuilder
{
    SplashPath *path;
    double textScale;
    bool needClose;
};

double scaled(const OutlineBuilder *b, FT_Pos v)
{
    // Outline coordinates are in 1/64 pixel: v = 96 is 1.5 pixels, and a textScale of 0.5 makes
    // that 0.75.
    return b->textScale * static_cast<double>(v) / 64.0;
}

int outlineMoveTo(const FT_Vector *pt, void *user)
{
    auto *b = static_cast<OutlineBuilder *>(user);
    if (b->needClose) {
        b->path->close();
        b->needClose = false;
    }
    b->path->moveTo(scaled(b, pt->x), scaled(b, pt->y));
    return 0;
}

int outlineLineTo(const FT_Vector *pt, void *user)
{
    auto *b = static_cast<OutlineBuilder *>(user);
    b->path->lineTo(scaled(b, pt->x), scaled(b, pt->y));
    b->needClose = true;
    return 0;
}

int outlineConicTo(const FT_Vector *ctrl, const FT_Vector *pt, void *user)
{
    auto *b = static_cast<OutlineBuilder *>(user);
    double x0, y0;
    // A conic segment cannot be raised to a cubic without its start point; returning 0 skips it
    // and lets the decomposition go on.
    if (!b->path->getCurPt(&x0, &y0)) {
        return 0;
    }
    const double cx = scaled(b, ctrl->x);
    const double cy = scaled(b, ctrl->y);
    const double px = scaled(b, pt->x);
    const double py = scaled(b, pt->y);
    // The same curve as a cubic: each control point lies two thirds of the way from an end to the
    // conic's control. From 0 by 3 to 6, the controls are 2 and 4.
    b->path->curveTo((x0 + 2 * cx) / 3, (y0 + 2 * cy) / 3, (2 * cx + px) / 3, (2 * cy + py) / 3, px, py);
    b->needClose = true;
    return 0;
}

int outlineCubicTo(const FT_Vector *ctrl1, const FT_Vector *ctrl2, const FT_Vector *pt, void *user)
{
    auto *b = static_cast<OutlineBuilder *>(user);
    b->path->curveTo(scaled(b, ctrl1->x), scaled(b, ctrl1->y), scaled(b, ctrl2->x), scaled(b, ctrl2->y), scaled(b, pt->x), scaled(b, pt->y));
    b->needClose = true;
    return 0;
}

} // namespace

SplashFTFont::SplashFTFont(SplashFTFontFile *fontFileA, const double *matA, const double *textMatA)
    : SplashFont(fontFileA, matA, textMatA, fontFileA->getEngine()->getAA()), enableFreeTypeHinting(fontFileA->getEngine()->getHinting()),
      enableSlightHinting(fontFileA->getEngine()->getSlightHinting())
{
    FT_Face face = fontFileA->getFace();
    // A size object of its own keeps this font's pixel size apart from that of other fonts on the
    // face. FT_Set_Pixel_Sizes changes the active size, so activation has to come first.
    if (FT_New_Size(face, &sizeObj) != 0) {
        sizeObj = nullptr;
        return;
    }
    FT_Activate_Size(sizeObj);

    // FreeType takes at most 0xffff pixels; the glyph matrix carries the rest.
    const double pixelSize = std::floor(std::sqrt(mat[2] * mat[2] + mat[3] * mat[3]) + 0.5);
    // The size is the rounded length of the matrix's vertical vector: (3, 4) gives 5. It is at
    // least 1 because the matrices below are divided by it.
    size = std::clamp(saturatingDoubleToInt(pixelSize), 1, 0xffff);
    if (FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(size)) != 0) {
        return;
    }
    textScale = std::sqrt(textMat[2] * textMat[2] + textMat[3] * textMat[3]) / size;
    if (!std::isfinite(textScale) || textScale == 0 || face->units_per_EM == 0) {
        // A scale that is not finite becomes 0, which glyphOutline answers with null. These early
        // returns leave ok false, so renderGlyph refuses the font.
        textScale = std::isfinite(textScale) ? textScale : 0;
        return;
    }

    double div = face->units_per_EM;
    // Bounds this large are read as 16.16 values, so the divisor takes the extra 65536.
    if (face->bbox.xMax > 20000) {
        div *= 65536;
    }
    const double corners[4][2] = { { static_cast<double>(face->bbox.xMin), static_cast<double>(face->bbox.yMin) },
                                   { static_cast<double>(face->bbox.xMin), static_cast<double>(face->bbox.yMax) },
                                   { static_cast<double>(face->bbox.xMax), static_cast<double>(face->bbox.yMin) },
                                   { static_cast<double>(face->bbox.xMax), static_cast<double>(face->bbox.yMax) } };
    // Under rotation or skew any corner may be the extreme one, so all four are transformed.
    for (int i = 0; i < 4; ++i) {
        const int x = saturatingDoubleToInt((mat[0] * corners[i][0] + mat[2] * corners[i][1]) / div);
        const int y = saturatingDoubleToInt((mat[1] * corners[i][0] + mat[3] * corners[i][1]) / div);
        if (i == 0) {
            xMin = xMax = x;
            yMin = yMax = y;
        } else {
            xMin = std::min(xMin, x);
            xMax = std::max(xMax, x);
            yMin = std::min(yMin, y);
            yMax = std::max(yMax, y);
        }
    }
    // Bounds with no extent get a nominal box: size 10 gives 0 to 10 across and 0 to 12 up.
    if (xMin == xMax) {
        xMin = 0;
        xMax = size;
    }
    if (yMin == yMax) {
        yMin = 0;
        yMax = saturatingDoubleToInt(1.2 * size);
    }
    ok = true;

    // The pixel size already carries the scale, so only rotation, skew and the rounding remainder
    // stay here: mat[3] = 12.4 at size 12 leaves about 1.033.
    matrix.xx = toFixed(mat[0] / size);
    matrix.xy = toFixed(mat[2] / size);
    matrix.yx = toFixed(mat[1] / size);
    matrix.yy = toFixed(mat[3] / size);
    // This product is the length of textMat's vertical vector. Dividing by it leaves textMatrix
    // the shape alone; scaled() puts the magnitude back.
    const double textDiv = textScale * size;
    textMatrix.xx = toFixed(textMat[0] / textDiv);
    textMatrix.xy = toFixed(textMat[2] / textDiv);
    textMatrix.yx = toFixed(textMat[1] / textDiv);
    textMatrix.yy = toFixed(textMat[3] / textDiv);
}

SplashFTFont::~SplashFTFont()
{
    // Sizes would otherwise pile up on a face that outlives many fonts.
    if (sizeObj) {
        // The face must still be open here, since closing a face frees its sizes too.
        FT_Done_Size(sizeObj);
    }
}

// The order of the tests decides: hinting switched off overrides the rest, and slight hinting or
// Type 1 comes before the TrueType case. Without aa, embedded bitmaps stay allowed.
FT_Int32 SplashFTFont::getLoadFlags() const
{
    const auto *ff = static_cast<const SplashFTFontFile *>(fontFile);
    const FT_Int32 noBitmap = aa ? FT_LOAD_NO_BITMAP : 0;
    if (!enableFreeTypeHinting) {
        return FT_LOAD_NO_HINTING | noBitmap;
    }
    if (enableSlightHinting || ff->isType1()) {
        return FT_LOAD_TARGET_LIGHT | noBitmap;
    }
    if (ff->isTrueType()) {
        return aa ? FT_LOAD_NO_AUTOHINT | FT_LOAD_NO_BITMAP : FT_LOAD_DEFAULT;
    }
    return noBitmap;
}

// Set the face's transform before calling, as FT_Load_Glyph applies it during the load. The result
// stays in face->glyph until the next load on that face.
bool SplashFTFont::loadGlyph(int c, FT_Int32 flags)
{
    const auto *ff = static_cast<const SplashFTFontFile *>(fontFile);
    const int gid = ff->mapCodeToGID(c);
    if (gid < 0 || !sizeObj) {
        return false;
    }
    FT_Activate_Size(sizeObj);
    return FT_Load_Glyph(ff->getFace(), static_cast<FT_UInt>(gid), flags) == 0;
}

namespace {

// The clip test of a glyph box (x, y: origin offsets; w, h: size) at (x0, y0).
SplashClipResult testBox(SplashClip *clip, int x0, int y0, long long x, long long y, long long w, long long h)
{
    // x runs from the box's left edge to the origin, so it is subtracted: x0 = 100, x = -2, w = 8
    // covers 102 to 110. Clamping comes after the 64-bit sums, so a far-off box cannot wrap round
    // into the clip.
    const long long left = x0 - x;
    const long long top = y0 - y;
    return clip->testRectangle(clampToInt(left), clampToInt(top), clampToInt(left + w), clampToInt(top + h));
}

int uncachedBoxIndex(int c, int xFrac, int count)
{
    // Each code takes four neighbouring slots. With 256 slots, code 65 at fraction 2 gives 262 %
    // 256 = 6, the same slot as code 1 at fraction 2.
    return static_cast<int>((static_cast<unsigned int>(c) * 4u + static_cast<unsigned int>(xFrac & 3)) % static_cast<unsigned int>(count));
}

} // namespace

void SplashFTFont::keepUncachedBox(const UncachedBox &box)
{
    // Code -1 marks a free slot, so negative codes are not stored. Otherwise a newcomer replaces
    // whatever held its slot.
    if (box.c < 0) {
        return;
    }
    if (!uncachedBoxes) {
        uncachedBoxes = std::make_unique<UncachedBox[]>(uncachedBoxCount);
    }
    uncachedBoxes[uncachedBoxIndex(box.c, box.xFrac, uncachedBoxCount)] = box;
}

// Answers as renderGlyph would for a glyph whose box is known: outside the
// clip nothing to draw, an empty glyph no glyph.
bool SplashFTFont::getGlyph(int c, int xFrac, int, SplashGlyphBitmap *bitmap, int x0, int y0, SplashClip *clip, SplashClipResult *clipRes)
{
    if (uncachedBoxes) {
        const int frac = cachedXFrac(xFrac);
        const UncachedBox &box = uncachedBoxes[uncachedBoxIndex(c, frac, uncachedBoxCount)];
        // Different glyphs can share a slot, so both parts of the key are compared.
        if (box.c == c && box.xFrac == frac) {
            // The clip is tested afresh because position and clip vary between calls. A box once
            // outside may now be visible, and then falls through to normal rendering.
            if (testBox(clip, x0, y0, box.x, box.y, box.w, box.h) == splashClipAllOutside) {
                *bitmap = SplashGlyphBitmap();
                *clipRes = splashClipAllOutside;
                return true;
            }
            if (box.empty) {
                return false;
            }
        }
    }
    return SplashFont::getGlyph(c, xFrac, 0, bitmap, x0, y0, clip, clipRes);
}

// Returns true with null data for a glyph outside the clip, and false when there is nothing to
// draw or a step fails. Pixels are copied out of the slot because the next load overwrites it;
// freeData marks the copy as the bitmap's to free.
bool SplashFTFont::renderGlyph(int c, int xFrac, int, SplashGlyphBitmap *bitmap, int x0, int y0, SplashClip *clip, SplashClipResult *clipRes)
{
    if (!ok) {
        return false;
    }
    FT_Face face = static_cast<SplashFTFontFile *>(fontFile)->getFace();
    FT_Vector offset;
    // xFrac counts quarter pixels and FreeType wants 1/64ths: 3 becomes 48.
    offset.x = saturatingDoubleToInt(xFrac * 0.25 * 64);
    offset.y = 0;
    FT_Set_Transform(face, &matrix, &offset);
    if (!loadGlyph(c, getLoadFlags())) {
        return false;
    }
    FT_GlyphSlot slot = face->glyph;

    // The box the glyph will cover, for the clip test before rendering.
    long long bx, by, bw, bh;
    if (slot->format == FT_GLYPH_FORMAT_BITMAP) {
        bx = -static_cast<long long>(slot->bitmap_left);
        by = slot->bitmap_top;
        bw = slot->bitmap.width;
        bh = slot->bitmap.rows;
    } else {
        FT_BBox cbox;
        FT_Outline_Get_CBox(&slot->outline, &cbox);
        // Division drops the fraction, so two pixels are added on each side. With xMin = 130 and
        // xMax = 650, x is 0 and w is 12, which covers the true span of about 2.03 to 10.16.
        bx = 2 - static_cast<long long>(cbox.xMin) / 64;
        by = static_cast<long long>(cbox.yMax) / 64 + 2;
        bw = (static_cast<long long>(cbox.xMax) - cbox.xMin) / 64 + 4;
        bh = (static_cast<long long>(cbox.yMax) - cbox.yMin) / 64 + 4;
    }
    *clipRes = testBox(clip, x0, y0, bx, by, bw, bh);
    if (*clipRes == splashClipAllOutside) {
        bitmap->freeData = false;
        bitmap->data = nullptr;
        keepUncachedBox({ c, xFrac, false, bx, by, bw, bh });
        return true;
    }
    // Tested before rendering so that an oversized outline costs no raster work; the 4 allows for
    // the margin added above.
    if (bw > maxGlyphSide + 4 || bh > maxGlyphSide + 4) {
        return false;
    }

    if (FT_Render_Glyph(slot, aa ? FT_RENDER_MODE_NORMAL : FT_RENDER_MODE_MONO) != 0) {
        return false;
    }
    // This comes before the copy, which would refuse a zero width, so that the empty glyph is
    // recorded.
    if (slot->bitmap.width == 0 || slot->bitmap.rows == 0) {
        keepUncachedBox({ c, xFrac, true, bx, by, bw, bh });
        return false;
    }
    if (slot->bitmap.width > maxGlyphSide || slot->bitmap.rows > maxGlyphSide) {
        return false;
    }
    size_t rowSize = 0;
    unsigned char *data = splashCopyFTBitmap(slot->bitmap, aa, &rowSize);
    if (!data) {
        return false;
    }
    bitmap->x = -slot->bitmap_left;
    bitmap->y = slot->bitmap_top;
    bitmap->w = static_cast<int>(slot->bitmap.width);
    bitmap->h = static_cast<int>(slot->bitmap.rows);
    bitmap->aa = aa;
    bitmap->data = data;
    bitmap->freeData = true;
    return true;
}

double SplashFTFont::glyphAdvance(int c)
{
    if (!sizeObj || size <= 0) {
        return -1;
    }
    FT_Face face = static_cast<SplashFTFontFile *>(fontFile)->getFace();
    // The identity transform keeps rotation and stretch out of the advance. The result is in ems:
    // 384 / 64 = 6 pixels, at size 12, is 0.5. A failure gives -1.
    FT_Matrix identity = { 0x10000, 0, 0, 0x10000 };
    FT_Vector offset = { 0, 0 };
    FT_Activate_Size(sizeObj);
    FT_Set_Transform(face, &identity, &offset);
    if (!loadGlyph(c, getLoadFlags())) {
        return -1;
    }
    return static_cast<double>(face->glyph->advance.x) / 64.0 / size;
}

SplashPath *SplashFTFont::glyphOutline(int c)
{
    if (textScale == 0 || !sizeObj) {
        return nullptr;
    }
    FT_Face face = static_cast<SplashFTFontFile *>(fontFile)->getFace();
    FT_Activate_Size(sizeObj);
    FT_Set_Transform(face, &textMatrix, nullptr);
    // Outlines need an outline even where a 1-bit load would take a strike.
    if (!loadGlyph(c, getLoadFlags() | FT_LOAD_NO_BITMAP)) {
        return nullptr;
    }
    FT_GlyphSlot slot = face->glyph;
    if (slot->format != FT_GLYPH_FORMAT_OUTLINE || FT_Outline_Check(&slot->outline) != 0) {
        return nullptr;
    }
    FT_Outline_Funcs funcs;
    funcs.move_to = outlineMoveTo;
    funcs.line_to = outlineLineTo;
    funcs.conic_to = outlineConicTo;
    funcs.cubic_to = outlineCubicTo;
    // Zero shift and delta leave the coordinates in 1/64 pixel, as scaled() expects.
    funcs.shift = 0;
    funcs.delta = 0;
    auto *path = new SplashPath();
    OutlineBuilder builder { path, textScale, false };
    // A failure may come midway, so the partial path is dropped. On success the caller owns the
    // path.
    if (FT_Outline_Decompose(&slot->outline, &funcs, &builder) != 0) {
        delete path;
        return nullptr;
    }
    if (builder.needClose) {
        path->close();
    }
    return path;
}
