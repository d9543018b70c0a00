/*
 * Gives font tests small factories for font ids and sources, and a reference that drives FreeType
 * without the engine in between. A ReferenceFace opens a font from a path or from bytes and keeps
 * it open until it is destroyed. Its render returns a bitmap with packed rows and its outline
 * returns a scaled path. glyphRows cuts an engine glyph to the same packing, so the two byte
 * vectors can be compared directly.
 */
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include "raster/SplashFontFile.h"
#include "raster/SplashGlyphBitmap.h"
#include "raster/SplashPath.h"

// Font-engine test helpers: a numbered font-file id and FreeType called
// directly as the oracle for glyph bitmaps and outlines.

class NumberedFontFileID : public SplashFontFileID
{
public:
    explicit NumberedFontFileID(int n) : num(n) { }
    bool sameAs(const SplashFontFileID &other) const override
    {
        // An id of another subclass fails the cast and compares unequal.
        const auto *o = dynamic_cast<const NumberedFontFileID *>(&other);
        return o && o->num == num;
    }
    int num;
};

inline std::unique_ptr<SplashFontFileID> fontID(int n)
{
    return std::make_unique<NumberedFontFileID>(n);
}

// The source is returned as a raw pointer that nothing here deletes, so the caller has to hand it
// on or free it.
inline SplashFontSrc *fileSource(const std::string &path)
{
    auto *src = new SplashFontSrc();
    src->setFile(path);
    return src;
}

inline SplashFontSrc *bufferSource(std::vector<unsigned char> bytes)
{
    auto *src = new SplashFontSrc();
    src->setBuf(std::move(bytes));
    return src;
}

// ok stays false when loading or rendering fails, and also for a glyph without pixels, such as a
// space.
struct ReferenceGlyph
{
    bool ok = false;
    int left = 0;
    int top = 0;
    int w = 0;
    int h = 0;
    std::vector<unsigned char> rows; // packed: w bytes (gray) or (w + 7) / 8 (mono) a row
};

// One face opened by a FreeType library of its own.
class ReferenceFace
{
public:
    // A font that cannot be opened leaves face null without throwing; test face before calling
    // render or outline, which use it unchecked.
    ReferenceFace(const std::string &path, int faceIndex = 0)
    {
        FT_Init_FreeType(&library);
        if (FT_New_Face(library, path.c_str(), faceIndex, &face) != 0) {
            face = nullptr;
        }
    }
    // FreeType reads a memory face from the given buffer for as long as the face is open, so the
    // bytes are copied into data, which outlives the destructor's body.
    ReferenceFace(const std::vector<unsigned char> &bytes, int faceIndex = 0) : data(bytes)
    {
        FT_Init_FreeType(&library);
        if (FT_New_Memory_Face(library, data.data(), static_cast<FT_Long>(data.size()), faceIndex, &face) != 0) {
            face = nullptr;
        }
    }
    ~ReferenceFace()
    {
        // The face goes first: closing the library also destroys its open faces, and FT_Done_Face
        // would then touch freed memory.
        if (face) {
            FT_Done_Face(face);
        }
        FT_Done_FreeType(library);
    }
    ReferenceFace(const ReferenceFace &) = delete;
    ReferenceFace &operator=(const ReferenceFace &) = delete;

    // The glyph rendered unhinted at pixelSize with the 2x2 matrix m (device
    // pixels, y down, divided by the pixel size) and x offset delta (26.6).
    ReferenceGlyph render(unsigned int gid, int pixelSize, const double *m, int delta, bool aa)
    {
        ReferenceGlyph g;
        FT_Set_Pixel_Sizes(face, 0, pixelSize);
        // FT_Matrix is ordered xx, xy, yx, yy, so m[2] comes before m[1]. Entries are 16.16 fixed
        // point: m[0] = 10 at pixelSize 20 gives 0.5 * 65536 = 32768.
        FT_Matrix fm = { static_cast<FT_Fixed>(m[0] / pixelSize * 65536), static_cast<FT_Fixed>(m[2] / pixelSize * 65536), static_cast<FT_Fixed>(m[1] / pixelSize * 65536),
                         static_cast<FT_Fixed>(m[3] / pixelSize * 65536) };
        FT_Vector d = { delta, 0 };
        FT_Set_Transform(face, &fm, &d);
        // Embedded bitmaps are ruled out for gray rendering but may be used for mono.
        if (FT_Load_Glyph(face, gid, FT_LOAD_NO_HINTING | (aa ? FT_LOAD_NO_BITMAP : 0)) != 0) {
            return g;
        }
        if (FT_Render_Glyph(face->glyph, aa ? FT_RENDER_MODE_NORMAL : FT_RENDER_MODE_MONO) != 0) {
            return g;
        }
        const FT_Bitmap &b = face->glyph->bitmap;
        g.left = face->glyph->bitmap_left;
        g.top = face->glyph->bitmap_top;
        g.w = static_cast<int>(b.width);
        g.h = static_cast<int>(b.rows);
        const int rowSize = aa ? g.w : (g.w + 7) / 8;
        for (int y = 0; y < g.h; ++y) {
            // Stepping by pitch drops any padding: a mono row 10 pixels wide contributes 2 bytes.
            const unsigned char *row = b.buffer + y * b.pitch;
            g.rows.insert(g.rows.end(), row, row + rowSize);
        }
        g.ok = g.w > 0 && g.h > 0;
        return g;
    }

    // The glyph's unscaled outline as a path in units of size / em, quadratic
    // pieces raised to cubics, each contour closed.
    std::unique_ptr<SplashPath> outline(unsigned int gid, double size)
    {
        // The transform set by render stays on the face, so it is reset before the outline is
        // read.
        FT_Set_Transform(face, nullptr, nullptr);
        if (FT_Load_Glyph(face, gid, FT_LOAD_NO_SCALE) != 0 || face->glyph->format != FT_GLYPH_FORMAT_OUTLINE) {
            return nullptr;
        }
        struct Builder
        {
            SplashPath *path;
            double scale;
            // True once a segment has been added since the last moveTo, so a contour of a lone
            // point is not closed.
            bool open;
        };
        auto path = std::make_unique<SplashPath>();
        // With size 10 and 1000 units per em the scale is 0.01, and a coordinate of 500 becomes 5.
        Builder b { path.get(), size / face->units_per_EM, false };
        FT_Outline_Funcs funcs;
        funcs.move_to = [](const FT_Vector *p, void *u) {
            auto *b = static_cast<Builder *>(u);
            if (b->open) {
                b->path->close();
            }
            b->open = false;
            b->path->moveTo(p->x * b->scale, p->y * b->scale);
            return 0;
        };
        funcs.line_to = [](const FT_Vector *p, void *u) {
            auto *b = static_cast<Builder *>(u);
            b->path->lineTo(p->x * b->scale, p->y * b->scale);
            b->open = true;
            return 0;
        };
        funcs.conic_to = [](const FT_Vector *c, const FT_Vector *p, void *u) {
            auto *b = static_cast<Builder *>(u);
            double x0, y0;
            b->path->getCurPt(&x0, &y0);
            const double cx = c->x * b->scale, cy = c->y * b->scale, px = p->x * b->scale, py = p->y * b->scale;
            // Each cubic control point lies two thirds of the way from an end point to the conic
            // one: (0,0), (3,3), (6,0) gives (2,2) and (4,2).
            b->path->curveTo(x0 + 2 * (cx - x0) / 3, y0 + 2 * (cy - y0) / 3, px + 2 * (cx - px) / 3, py + 2 * (cy - py) / 3, px, py);
            b->open = true;
            return 0;
        };
        funcs.cubic_to = [](const FT_Vector *c1, const FT_Vector *c2, const FT_Vector *p, void *u) {
            auto *b = static_cast<Builder *>(u);
            b->path->curveTo(c1->x * b->scale, c1->y * b->scale, c2->x * b->scale, c2->y * b->scale, p->x * b->scale, p->y * b->scale);
            b->open = true;
            return 0;
        };
        funcs.shift = 0;
        funcs.delta = 0;
        FT_Outline_Decompose(&face->glyph->outline, &funcs, &b);
        // No moveTo follows the last contour, so it is closed here.
        if (b.open) {
            path->close();
        }
        return path;
    }

    FT_Face face = nullptr;

private:
    FT_Library library = nullptr;
    std::vector<unsigned char> data;
};

// The rows of a rendered glyph, packed as the reference's.
inline std::vector<unsigned char> glyphRows(const SplashGlyphBitmap &g)
{
    // Assumes that g.data has no padding between rows.
    const size_t rowSize = g.aa ? g.w : (g.w + 7) / 8;
    return std::vector<unsigned char>(g.data, g.data + rowSize * g.h);
}
