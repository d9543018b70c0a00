// Tiling patterns and shaded fills drawn by the raster device itself.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "document/PDFRectangle.h"
#include "interpreter/Gfx.h"
#include "interpreter/GfxPattern.h"
#include "interpreter/GfxShading.h"
#include "interpreter/GfxState.h"
#include "raster/Splash.h"
#include "raster/SplashBitmap.h"
#include "raster/SplashClip.h"
#include "raster/SplashOutputDev.h"
#include "raster/SplashPath.h"
#include "raster/SplashPattern.h"
#include "raster/SplashShading.h"

namespace {

bool finiteMatrix(const double *m)
{
    for (int i = 0; i < 6; ++i) {
        if (!std::isfinite(m[i])) {
            return false;
        }
    }
    return true;
}

// A CTM that maps the plane onto a line or holds a non-finite entry leaves
// nothing a shading could paint.
bool usableCTM(const double *m)
{
    // The reciprocal is tested instead of the determinant, so a value so small that 1 / det
    // overflows is refused as well. The matrix 1 2 2 4 has determinant 1 * 4 - 2 * 2 = 0, its
    // reciprocal is infinite, and the result is false.
    return finiteMatrix(m) && std::isfinite(1 / (m[0] * m[3] - m[1] * m[2]));
}

// The most pixels a tile bitmap, and the most tiles one fill repeats.
constexpr long long maxTilePixels = 0x800000;
// Bounds the number of tiles, whereas the limit above bounds the pixels of one tile;
// tilingPatternFill gives up when either is exceeded.
constexpr long long maxTileRepeats = 0x800000;
// Longest side of a tile in pixels. A longer one is not refused but drawn at a reduced scale.
constexpr double maxTileSide = 16384;
// The most cell copies drawn into one tile when cells are too small to
// render one by one.
constexpr long long maxCellsPerTile = 1024;

// Position of tilingBitmapSrc in the repeated area. The image it produces is repeatX tiles wide
// and repeatY tiles high, though only one tile is held in memory.
struct TileRowData
{
    SplashBitmap *tile;
    long long repeatX;
    int repeatY; // counted down
    int tileRow;
};

// Row callback that repeats one tile bitmap as a large image. A row of output is the current tile
// row copied repeatX times, so colorLine must hold tile width times repeatX pixels.
bool tilingBitmapSrc(void *data, SplashColorPtr colorLine, unsigned char *alphaLine)
{
    auto *d = static_cast<TileRowData *>(data);
    SplashBitmap *tile = d->tile;
    const int w = tile->getWidth(), h = tile->getHeight();
    if (d->tileRow == h) {
        // The counter drops after each full pass over the tile. Starting at 2, the first pass
        // leaves 1 and rewinds; after the second the test 1 <= 1 ends the image, so exactly two
        // passes are delivered.
        if (d->repeatY-- <= 1) {
            return false;
        }
        d->tileRow = 0;
    }
    const SplashColorMode mode = tile->getMode();
    const int nComps = splashColorModeNComps[mode];
    const unsigned char *row = tile->getDataPtr() + static_cast<long long>(d->tileRow) * tile->getRowStride();
    unsigned char *out = colorLine;
    for (long long r = 0; r < d->repeatX; ++r) {
        // These bitmaps store blue first, so a raw copy would swap red and blue; getPixel returns
        // the components in the order the image rows use.
        if (mode == splashModeBGR8 || mode == splashModeXBGR8) {
            for (int x = 0; x < w; ++x, out += nComps) {
                SplashColor px;
                tile->getPixel(x, d->tileRow, px);
                std::memcpy(out, px, nComps);
            }
        } else {
            std::memcpy(out, row, static_cast<size_t>(w) * nComps);
            out += static_cast<long long>(w) * nComps;
        }
    }
    if (alphaLine) {
        // The alpha plane has one byte per pixel and no row padding, so it is indexed by the width
        // and not by the row stride.
        const unsigned char *a = tile->getAlphaPtr() + static_cast<long long>(d->tileRow) * w;
        unsigned char *o = alphaLine;
        for (long long r = 0; r < d->repeatX; ++r, o += w) {
            // The last column takes its neighbour's alpha: an edge pixel only
            // partly covered by the cell would show as a seam between tiles.
            if (w > 1) {
                // For a width of 4, alphas of 255 255 255 90 come out as 255 255 255 255.
                std::memcpy(o, a, static_cast<size_t>(w) - 1);
                o[w - 1] = a[w - 2];
            } else {
                o[0] = a[0];
            }
        }
    }
    ++d->tileRow;
    return true;
}

} // namespace

// Fills the shading's own box, or failing that the current clip box, with the given pattern. The
// rectangle is built as the path of the graphics state, so the state must hold no path of its own.
// The callers check the CTM first, since it is inverted here.
bool SplashOutputDev::shadedRegionFill(GfxState *state, GfxShading *shading, SplashPattern *pattern)
{
    // Antialiasing is forced on for the fill, and the previous setting has to be put back on each
    // way out.
    const bool savedAA = getVectorAntialias();
    setVectorAntialias(true);

    double xMin, yMin, xMax, yMax;
    if (shading->getHasBBox()) {
        shading->getBBox(&xMin, &yMin, &xMax, &yMax);
    } else {
        double cx0, cy0, cx1, cy1;
        state->getClipBBox(&cx0, &cy0, &cx1, &cy1);
        // Written as a negation so that a NaN bound counts as empty too.
        if (!(cx0 < cx1 && cy0 < cy1)) {
            // An empty clip box (a clip rectangle outside the page or slice)
            // leaves nothing to paint.
            setVectorAntialias(savedAA);
            return true;
        }
        // Widened to whole pixels, so that partly covered pixels at the clip's edge are painted.
        // With a CTM that scales by 2, a clip from 10.4 to 20.2 becomes 10 to 21, which is 5 to
        // 10.5 in user space.
        cx0 = std::floor(cx0);
        cy0 = std::floor(cy0);
        cx1 = std::ceil(cx1);
        cy1 = std::ceil(cy1);
        double ictm[6];
        invertMatrix(state->getCTM(), ictm);
        // All four corners are taken back to user space, because a rotated or skewed CTM can make
        // any of them the extreme one.
        const double xs[4] = { cx0, cx0, cx1, cx1 }, ys[4] = { cy0, cy1, cy0, cy1 };
        for (int i = 0; i < 4; ++i) {
            const double ux = xs[i] * ictm[0] + ys[i] * ictm[2] + ictm[4];
            const double uy = xs[i] * ictm[1] + ys[i] * ictm[3] + ictm[5];
            xMin = i == 0 ? ux : std::min(xMin, ux);
            xMax = i == 0 ? ux : std::max(xMax, ux);
            yMin = i == 0 ? uy : std::min(yMin, uy);
            yMax = i == 0 ? uy : std::max(yMax, uy);
        }
    }
    state->moveTo(xMin, yMin);
    state->lineTo(xMax, yMin);
    state->lineTo(xMax, yMax);
    state->lineTo(xMin, yMax);
    state->closePath();
    const std::unique_ptr<SplashPath> path = convertPath(state, state->getPath(), true);

    GfxColorSpace *colorSpace = shading->getColorSpace();
    colorSpace->createMapping(getSeparationList(), 4);
    setOverprintMask(colorSpace, state->getFillOverprint(), state->getOverprintMode(), nullptr, false);
    const bool ok = splash->shadedFill(*path, shading->getHasBBox(), pattern, state->getStrokePattern() != nullptr) == splashOk;

    // The rectangle was only a helper; left in the state, it would become part of the next path.
    state->clearPath();
    setVectorAntialias(savedAA);
    return ok;
}

bool SplashOutputDev::functionShadedFill(GfxState *state, GfxFunctionShading *shading)
{
    // True reports the shading as dealt with although nothing is drawn, here as well as for a
    // pattern that is not ok.
    if (!usableCTM(state->getCTM())) {
        return true;
    }
    SplashFunctionPattern pattern(colorMode, state, shading);
    if (!pattern.isOk()) {
        return true;
    }
    return shadedRegionFill(state, shading, &pattern);
}

bool SplashOutputDev::axialShadedFill(GfxState *state, GfxAxialShading *shading, double tMin, double tMax)
{
    if (!usableCTM(state->getCTM())) {
        return true;
    }
    SplashAxialPattern pattern(colorMode, state, shading);
    return univariateShadedFill(state, &pattern, tMin, tMax);
}

bool SplashOutputDev::radialShadedFill(GfxState *state, GfxRadialShading *shading, double tMin, double tMax)
{
    if (!usableCTM(state->getCTM())) {
        return true;
    }
    SplashRadialPattern pattern(colorMode, state, shading);
    return univariateShadedFill(state, &pattern, tMin, tMax);
}

// Common end of the axial and radial fills. The parameter range is not used; the region comes from
// the pattern's source shading.
bool SplashOutputDev::univariateShadedFill(GfxState *state, SplashUnivariatePattern *pattern, double, double)
{
    if (!pattern->isOk()) {
        return true;
    }
    return shadedRegionFill(state, pattern->sourceShading(), pattern);
}

bool SplashOutputDev::gouraudTriangleShadedFill(GfxState *state, GfxGouraudTriangleShading *shading)
{
    if (!usableCTM(state->getCTM())) {
        return true;
    }
    const ColorSpaceMode spaceMode = shading->getColorSpace()->getSpaceMode();
    // Colours are taken as device values only when the shading's space matches the bitmap:
    // DeviceCMYK in the CMYK8 and DeviceN8 modes, DeviceRGB in RGB8. Elsewhere, BGR8 and XBGR8
    // included, the flag stays false.
    bool directColor = false;
    if (colorMode == splashModeCMYK8 || colorMode == splashModeDeviceN8) {
        directColor = spaceMode == csDeviceCMYK;
    } else if (colorMode == splashModeRGB8) {
        directColor = spaceMode == csDeviceRGB;
    }
    SplashGouraudPattern pattern(directColor, shading);
    const bool savedAA = getVectorAntialias();
    setVectorAntialias(true);
    const bool painted = splash->gouraudTriangleShadedFill(&pattern);
    setVectorAntialias(savedAA);
    return painted;
}

// Draws one cell, or a small block of cells, into a tile bitmap and repeats it, by blits if it
// falls on whole pixels and otherwise as one large image. False leaves the pattern to the
// interpreter. The page's splash and bitmap are swapped out while the cell is drawn and must be
// back in place before any return.
bool SplashOutputDev::tilingPatternFill(GfxState *state, Gfx *gfx, Catalog *, GfxTilingPattern *tPat, const double *mat, int x0, int y0, int x1, int y1,
                                        double xStep, double yStep)
{
    const double *bbox = tPat->getBBox();
    const double width = bbox[2] - bbox[0], height = bbox[3] - bbox[1];
    // A box of no or negative size is the interpreter's to draw (it takes
    // the corners as they come); steps other than the box tile there too.
    if (!(width > 0 && height > 0) || xStep != width || yStep != height || colorMode == splashModeMono1) {
        return false;
    }
    // Widened before subtracting, as the difference of two ints may not fit in an int.
    const long long nX = static_cast<long long>(x1) - x0, nY = static_cast<long long>(y1) - y0;
    if (nX <= 0 || nY <= 0 || nX * nY <= 4) {
        return false;
    }
    // Pattern space to device space.
    double p[6];
    splashConcatMatrices(mat, state->getCTM(), p);
    if (!usableCTM(p)) {
        return false;
    }
    // The device size of one cell.
    const double cellW = std::hypot(p[0], p[1]) * width, cellH = std::hypot(p[2], p[3]) * height;
    if (!(cellW > 0 && cellH > 0 && std::isfinite(cellW) && std::isfinite(cellH))) {
        return false;
    }
    // Cells far below a pixel are drawn several to a tile at their own size,
    // so that the area is covered by fewer, larger tiles.
    long long perX = 1, perY = 1;
    // A cell 0.3 pixels wide doubles perX to 8, as 0.3 * 4 = 1.2 is still below 2 and 0.3 * 8 =
    // 2.4 is not. Doubling also stops when the block spans the area or would exceed the cell
    // limit.
    while (cellW * perX < 2 && perX < nX && perX * perY * 2 <= maxCellsPerTile) {
        perX *= 2;
    }
    while (cellH * perY < 2 && perY < nY && perX * perY * 2 <= maxCellsPerTile) {
        perY *= 2;
    }
    // Rounded up, so the blocks can reach past the requested cells: 10 cells in blocks of 8 make 2
    // blocks, covering 16.
    const long long repeatX = (nX + perX - 1) / perX, repeatY = (nY + perY - 1) / perY;
    // Dividing the limit avoids a product that might overflow; repeatY is at least 1 here.
    if (repeatX > maxTileRepeats / repeatY) {
        return false;
    }
    double scale = 1;
    const double tw0 = std::ceil(cellW * perX), th0 = std::ceil(cellH * perY);
    // The area is checked in double and at full size, before any scaling, and the negated form
    // also refuses NaN.
    if (!(tw0 >= 1 && th0 >= 1) || tw0 * th0 > static_cast<double>(maxTilePixels)) {
        return false;
    }
    // A side of 40000 pixels is halved to 20000 and again to 10000, leaving scale at 0.25. Both
    // sides shrink together, and a scale below 1 rules out blitting.
    while (cellW * perX * scale > maxTileSide || cellH * perY * scale > maxTileSide) {
        scale *= 0.5;
    }

    // An axis-aligned cell whose device size is whole pixels is drawn in
    // device orientation once and blitted; anything else is one image.
    const bool axisAligned = p[1] == 0 && p[2] == 0;
    const double devW = std::fabs(p[0]) * width * perX, devH = std::fabs(p[3]) * height * perY;
    // A side of 31.9996 pixels counts as 32. Beyond the tolerance, blits of a rounded tile would
    // leave visible gaps or overlaps.
    const bool blit = axisAligned && scale == 1 && std::fabs(devW - std::round(devW)) < 1e-3 && std::fabs(devH - std::round(devH)) < 1e-3
        && std::round(devW) >= 1 && std::round(devH) >= 1;
    // Otherwise the tile is rounded down so that the image enlarges it by
    // replication, which keeps the cell's edges as sharp as a blit's.
    const int tileW = blit ? static_cast<int>(std::round(devW)) : std::max(1, splashFloor(cellW * perX * scale));
    const int tileH = blit ? static_cast<int>(std::round(devH)) : std::max(1, splashFloor(cellH * perY * scale));
    // drawImage takes the size of the whole repeated area as int.
    if (static_cast<long long>(tileW) * repeatX > INT_MAX || static_cast<long long>(tileH) * repeatY > INT_MAX) {
        return false;
    }

    // Pattern space to tile pixels: the tile's cells fill it exactly.
    const double sx = tileW / (width * perX), sy = tileH / (height * perY);
    double m1[6] = { sx, 0, 0, sy, -bbox[0] * sx, -bbox[1] * sy };
    // A blit cannot mirror, so a negative axis is drawn mirrored into the tile: in the same
    // example x = 5 goes to 30 - 10 = 20 and x = 15 to 0. The image path needs no such step,
    // because its matrix carries the sign.
    if (blit && p[0] < 0) {
        m1[0] = -sx;
        m1[4] = tileW + bbox[0] * sx;
    }
    if (blit && p[3] < 0) {
        m1[3] = -sy;
        m1[5] = tileH + bbox[1] * sy;
    }

    // Paint type 2 cells bring no colours of their own. They are drawn in gray and get the fill
    // colour afterwards.
    const bool uncolored = tPat->getPaintType() == 2;
    auto tile = std::make_unique<SplashBitmap>(tileW, tileH, 1, uncolored ? splashModeMono8 : colorMode, true, true);
    if (!tile->getDataPtr() || !tile->getAlphaPtr()) {
        return false;
    }
    if (!splash->getFillPattern()) {
        return false;
    }
    // Copied while splash is still the page's, since the colouring step below needs the page's
    // fill pattern.
    SplashPattern *pageFill = splash->getFillPattern()->copy();
    std::unique_ptr<SplashPattern> pageFillOwner(pageFill);

    SplashBitmap *pageBitmap = bitmap;
    Splash *pageSplash = splash;
    // The cell's content is drawn through this same device, so its target is swapped to the tile.
    // The page's pair is kept in the two locals and no return may come before it is restored.
    bitmap = tile.get();
    splash = new Splash(bitmap, true, &screenParams);
    splash->setMinLineWidth(0);
    splash->setThinLineMode(pageSplash->getThinLineMode());
    SplashColor clearColor;
    if (uncolored) {
        std::memset(clearColor, 0xff, sizeof(clearColor));
    } else {
        std::memcpy(clearColor, paperColor, sizeof(clearColor));
    }
    // Alpha 0 everywhere, so what the cell leaves unpainted lets the page show through.
    splash->clear(clearColor, 0);
    {
        // The tile's size in points: 200 pixels at 144 dpi are 100 points.
        const double tileUnits[2] = { tileW * 72.0 / state->getHDPI(), tileH * 72.0 / state->getVDPI() };
        const PDFRectangle box(0, 0, tileUnits[0], tileUnits[1]);
        Gfx cellGfx(doc, this, tPat->getResDict(), &box, nullptr, nullptr, nullptr, gfx);
        Object content = tPat->getContentStream()->copy();
        for (long long j = 0; j < perY; ++j) {
            for (long long i = 0; i < perX; ++i) {
                // Saved and restored around each copy, so that the clip and matrix of one cell do
                // not affect the next.
                cellGfx.saveState();
                GfxState *cellState = cellGfx.getState();
                const double tx = static_cast<double>(i) * width, ty = static_cast<double>(j) * height;
                // The cell's offset is added in tile pixels: with sx = 2 and a width of 10, column
                // 3 shifts by 60, or by -60 when the axis is mirrored.
                cellState->setCTM(m1[0], m1[1], m1[2], m1[3], m1[4] + tx * m1[0], m1[5] + ty * m1[3]);
                // The matrix was set on the state directly, so the device has to be told before it
                // draws.
                updateCTM(cellState, 1, 0, 0, 1, 0, 0);
                updateAll(cellState);
                cellState->moveTo(bbox[0], bbox[1]);
                cellState->lineTo(bbox[2], bbox[1]);
                cellState->lineTo(bbox[2], bbox[3]);
                cellState->lineTo(bbox[0], bbox[3]);
                cellState->closePath();
                cellState->clip();
                // The state's clip alone does not reach the rasterizer; the device applies the
                // same box, which keeps marks outside the cell out of its neighbours.
                clip(cellState);
                cellState->clearPath();
                cellGfx.display(&content);
                cellGfx.restoreState();
            }
        }
    }
    delete splash;
    splash = pageSplash;
    bitmap = pageBitmap;
    // Text in the cell used a font set up for the tile's matrix, so the next text on the page must
    // select its font again.
    needFontUpdate = true;

    std::unique_ptr<SplashBitmap> colored;
    if (uncolored) {
        // The cell's gray marks where the fill colour goes.
        colored = std::make_unique<SplashBitmap>(tileW, tileH, 1, colorMode, true, true);
        if (!colored->getDataPtr() || !colored->getAlphaPtr()) {
            return false;
        }
        const bool subtractive = colorMode == splashModeCMYK8 || colorMode == splashModeDeviceN8;
        const int nComps = splashColorModeNComps[colorMode];
        SplashColor fillColor = {};
        const bool constant = pageFill->hasConstantColor();
        if (constant) {
            pageFill->getColor(0, 0, fillColor);
        }
        Splash colorSplash(colored.get(), false);
        for (int y = 0; y < tileH; ++y) {
            for (int x = 0; x < tileW; ++x) {
                const int s = tile->getDataPtr()[static_cast<long long>(y) * tile->getRowStride() + x];
                if (!constant) {
                    pageFill->getColor(x, y, fillColor);
                }
                SplashColor out = {};
                for (int k = 0; k < nComps; ++k) {
                    // A gray of 0 gives the full fill colour and 255 gives no ink, or white in the
                    // additive modes. At s = 128 an ink of 200 becomes 200 * 127 / 255, about 100,
                    // and an additive 55 becomes 255 - 100 = 155.
                    out[k] = static_cast<unsigned char>(subtractive ? div255(fillColor[k] * (255 - s)) : 255 - div255((255 - fillColor[k]) * (255 - s)));
                }
                if (colorMode == splashModeXBGR8) {
                    out[3] = 255;
                }
                // Memory order for the BGR layouts.
                unsigned char *dst = colored->getDataPtr() + static_cast<long long>(y) * colored->getRowStride()
                    + static_cast<long long>(x) * (colorMode == splashModeXBGR8 ? 4 : nComps);
                if (colorMode == splashModeBGR8 || colorMode == splashModeXBGR8) {
                    dst[0] = out[2];
                    dst[1] = out[1];
                    dst[2] = out[0];
                    if (colorMode == splashModeXBGR8) {
                        dst[3] = 255;
                    }
                } else {
                    std::memcpy(dst, out, nComps);
                }
                // The coverage comes unchanged from the gray tile; only the colour is new.
                colored->getAlphaPtr()[static_cast<long long>(y) * tileW + x] = tile->getAlphaPtr()[static_cast<long long>(y) * tileW + x];
            }
        }
        tile = std::move(colored);
    }

    if (blit) {
        // Only the tiles that reach the clip are blitted.
        const double cx0 = splash->getClip()->getXMin(), cy0 = splash->getClip()->getYMin();
        const double cx1 = splash->getClip()->getXMax(), cy1 = splash->getClip()->getYMax();
        for (long long j = 0; j < repeatY; ++j) {
            const double py = bbox[1] + (static_cast<double>(y0) + static_cast<double>(j * perY)) * height;
            // Both edges are mapped and compared because a negative p[3] puts the higher pattern
            // coordinate on top.
            const double ya = py * p[3] + p[5], yb = (py + height * perY) * p[3] + p[5];
            const double top = std::min(ya, yb);
            if (top > cy1 || std::max(ya, yb) < cy0) {
                continue;
            }
            for (long long i = 0; i < repeatX; ++i) {
                const double px = bbox[0] + (static_cast<double>(x0) + static_cast<double>(i * perX)) * width;
                const double xa = px * p[0] + p[4], xb = (px + width * perX) * p[0] + p[4];
                const double left = std::min(xa, xb);
                if (left > cx1 || std::max(xa, xb) < cx0) {
                    continue;
                }
                // Each position is computed from the tile's index and rounded by itself, so the
                // rounding of the tile size does not add up. At 31.9996 pixels per tile, 5000
                // tiles on is 159998 pixels, not 160000.
                splash->blitImage(tile.get(), true, splashRound(left), splashRound(top));
            }
        }
        return true;
    }

    // The whole repeated area as one image over the unit square: columns
    // follow the pattern's x axis, rows its y axis.
    const double ox = bbox[0] + static_cast<double>(x0) * width, oy = bbox[1] + static_cast<double>(y0) * height;
    const double spanX = width * perX * static_cast<double>(repeatX), spanY = height * perY * static_cast<double>(repeatY);
    // Maps (0, 0) to the corner of cell x0, y0 and the unit vectors to the full spans along the
    // pattern's axes. Rows are not flipped, because m1 puts the lower edge of the box at row 0 on
    // this path.
    const double imgMat[6] = { p[0] * spanX, p[1] * spanX, p[2] * spanY, p[3] * spanY, ox * p[0] + oy * p[2] + p[4], ox * p[1] + oy * p[3] + p[5] };
    // The cast of repeatY cannot overflow, as its product with the tile height was held to INT_MAX
    // above.
    TileRowData rowData { tile.get(), repeatX, static_cast<int>(repeatY), 0 };
    return splash->drawImage(&tilingBitmapSrc, nullptr, &rowData, colorMode, true, static_cast<int>(tileW * repeatX), static_cast<int>(tileH * repeatY),
                             imgMat, false, true)
        == splashOk;
}
