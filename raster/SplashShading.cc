// Shaded fills of Splash: paths filled through a per-pixel pattern, and
// Gouraud triangle meshes rasterized without the interpreter's subdivision.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "raster/Splash.h"
#include "raster/SplashBitmap.h"
#include "raster/SplashClip.h"
#include "raster/SplashPath.h"
#include "raster/SplashShading.h"
#include "raster/SplashState.h"
#include "raster/SplashXPath.h"
#include "raster/SplashXPathScanner.h"

namespace {

// The clamp comes after the scaling: an alpha of 1.2 gives 306 and ends at 255.
unsigned char opacityOf(double alpha)
{
    return static_cast<unsigned char>(std::clamp(splashRound(alpha * 255), 0, 255));
}

// Clamps instead of wrapping, since four times a clip row may not fit in an int.
int clampToInt(long long v)
{
    return static_cast<int>(std::clamp<long long>(v, INT_MIN, INT_MAX));
}

// The 4-bit coverage group of pixel column x in one sub-row.
int aaNibble(const unsigned char *row, int x)
{
    // Two pixels share a byte, the even column in the high half: x = 5 reads the low half of byte
    // 2.
    return (row[x >> 1] >> ((x & 1) ? 0 : 4)) & 0x0f;
}

void setAANibble(unsigned char *row, int x)
{
    // Covers all four sub-columns of the pixel; the or leaves its neighbour in the same byte
    // alone.
    row[x >> 1] |= static_cast<unsigned char>((x & 1) ? 0x0f : 0xf0);
}

// One mesh corner in device pixels, with its parameter.
struct MeshCorner
{
    int x, y;
    double t;
};

// (X0 - X2)(Y1 - Y2) = (X1 - X2)(Y0 - Y2) without overflow: the differences
// of two ints fit in 33 bits, so the products are formed in 64 bits only
// when both fit in 31.
bool cornersCollinear(const MeshCorner *c)
{
    const long long a = static_cast<long long>(c[0].x) - c[2].x, b = static_cast<long long>(c[1].y) - c[2].y;
    const long long d = static_cast<long long>(c[1].x) - c[2].x, e = static_cast<long long>(c[0].y) - c[2].y;
    constexpr long long lim = 1LL << 31;
    if (std::llabs(a) < lim && std::llabs(b) < lim && std::llabs(d) < lim && std::llabs(e) < lim) {
        return a * b == d * e;
    }
    return static_cast<long double>(a) * b == static_cast<long double>(d) * e;
}

// Corners mapped to device pixels and sorted by row; perm receives where
// each sorted corner came from.
void placeCorners(const double *m, const double *xs, const double *ys, const double *ts, MeshCorner *c, int *perm)
{
    for (int i = 0; i < 3; ++i) {
        // Corners are rounded to whole pixels before any edge is formed, so triangles given the
        // same corner agree on its pixel.
        c[i].x = splashRound(xs[i] * m[0] + ys[i] * m[2] + m[4]);
        c[i].y = splashRound(xs[i] * m[1] + ys[i] * m[3] + m[5]);
        c[i].t = ts ? ts[i] : 0;
        perm[i] = i;
    }
    // An insertion sort with strict comparisons, so corners on the same row keep their input
    // order. perm has to go through the same moves as c.
    if (c[1].y < c[0].y) {
        std::swap(c[0], c[1]);
        std::swap(perm[0], perm[1]);
    }
    if (c[2].y < c[1].y) {
        const MeshCorner moved = c[2];
        const int movedIndex = perm[2];
        if (moved.y < c[0].y) {
            c[2] = c[1];
            c[1] = c[0];
            c[0] = moved;
            perm[2] = perm[1];
            perm[1] = perm[0];
            perm[0] = movedIndex;
        } else {
            c[2] = c[1];
            c[1] = moved;
            perm[2] = perm[1];
            perm[1] = movedIndex;
        }
    }
}

// x(y) and t(y) along a triangle edge.
struct MeshEdge
{
    double sx, ox, st, ot;
    // The two rows must differ, or this divides by zero. The edge is kept as a line through row 0:
    // from (10, 4) to (16, 7), sx is 2 and ox is 2, so x(5) is 12.
    void set(const MeshCorner &a, const MeshCorner &b)
    {
        const double dy = static_cast<double>(b.y) - a.y;
        sx = (static_cast<double>(b.x) - a.x) / dy;
        ox = a.x - a.y * sx;
        st = (b.t - a.t) / dy;
        ot = a.t - a.y * st;
    }
    double x(int y) const { return sx * y + ox; }
    double t(int y) const { return st * y + ot; }
};

// The pixels a triangle mesh writes into: the page bitmap itself, or a work
// bitmap covering only the mesh's box within the clip.
struct MeshTarget
{
    unsigned char *data;
    long long rowStride;
    // One byte per pixel; may be null, and then no alpha is marked.
    unsigned char *alpha;
    long long alphaStride;
    int nComps;
    int x0, y0; // device position of the target's first pixel
};

// Row-by-row scan of one sorted triangle, visiting the pixels of rows and
// columns inside [xLo, xHi] x [yLo, yHi] (the clip's box).
template<typename Visit>
void scanTriangle(const MeshCorner *c, int xLo, int xHi, int yLo, int yHi, Visit visit)
{
    // edgeB is the long side from the top corner to the bottom one. The other side is edgeA down
    // to the middle corner and edge12 after it. With a flat top edgeA already runs from the middle
    // corner to the bottom; with a flat bottom it lasts to the final row, and edge12 is not set.
    // The corners must not be collinear: three on one row would leave edgeB without height.
    MeshEdge edgeA, edgeB, edge12;
    const bool flatTop = c[0].y == c[1].y;
    if (flatTop) {
        edgeA.set(c[1], c[2]);
    } else {
        edgeA.set(c[0], c[1]);
    }
    edgeB.set(c[0], c[2]);
    const bool switches = !flatTop && c[1].y < c[2].y;
    if (switches) {
        edge12.set(c[1], c[2]);
    }
    // Which side ends at corner 1 and switches to the edge 1 -> 2.
    bool aIsLeft = true;
    // Compared on the middle corner's row, where the two sides are farthest apart, so the order
    // found there holds for the whole triangle.
    if (edgeA.x(c[1].y) > edgeB.x(c[1].y)) {
        aIsLeft = false;
    }
    // The first and last rows are both included, as are both ends of a span, so two triangles with
    // a common edge can visit the same pixels.
    const int yStart = std::max(c[0].y, yLo), yEnd = std::min(c[2].y, yHi);
    for (int y = yStart; y <= yEnd; ++y) {
        const MeshEdge &a = (switches && y >= c[1].y) ? edge12 : edgeA;
        const MeshEdge &left = aIsLeft ? a : edgeB;
        const MeshEdge &right = aIsLeft ? edgeB : a;
        const int xa = splashRound(left.x(y)), xb = splashRound(right.x(y));
        if (xb < xa) {
            continue;
        }
        const int xFrom = std::max(xa, xLo), xTo = std::min(xb, xHi);
        if (xFrom > xTo) {
            continue;
        }
        // The unclipped ends xa and xb go along with the clipped range, because a parameter has to
        // be interpolated from the span's true ends.
        visit(y, xa, xb, xFrom, xTo, left, right);
    }
}

} // namespace

// Scans the path as a fill does, but takes the colours from pattern. Without anti-aliasing the
// spans go to fillSpans; with it each row is rendered into aaBuf, clipped, widened at its ends
// where the shading goes on, and drawn. A path that turns out invisible still returns splashOk.
SplashStatus Splash::shadedFill(SplashPath &path, bool hasBBox, SplashPattern *pattern, bool strokeAlpha)
{
    if (vectorAntialias && !aaBuf) {
        return splashErrGeneric;
    }
    if (path.getLength() == 0) {
        return splashErrEmptyPath;
    }
    if (!bitmap->getDataPtr()) {
        return splashOk;
    }
    const SplashClip *clip = state->clip.get();
    SplashXPath xPath(&path, state->matrix, state->flatness, true);
    // Under anti-aliasing the path has to be in sub-pixels, the unit of the scan limits given to
    // the scanner below.
    if (vectorAntialias) {
        xPath.scaleForAA();
    }
    xPath.sortSegments();
    // A pixel row holds four sub-rows: clip rows 10 to 12 become sub-rows 40 to 51.
    const int scanYMin = vectorAntialias ? clampToInt(4LL * clip->getYMinI()) : clip->getYMinI();
    const int scanYMax = vectorAntialias ? clampToInt(4LL * clip->getYMaxI() + 3) : clip->getYMaxI();
    SplashXPathScanner scanner(xPath, false, scanYMin, scanYMax);

    int xMinI, yMinI, xMaxI, yMaxI;
    // Both branches give the box in device pixels, the unit of the clip test and of the bitmap's
    // rows.
    if (vectorAntialias) {
        scanner.getPixelBBox(&xMinI, &yMinI, &xMaxI, &yMaxI);
    } else {
        scanner.getBBox(&xMinI, &yMinI, &xMaxI, &yMaxI);
    }
    const SplashClipResult clipRes = clip->testRectangle(xMinI, yMinI, xMaxI, yMaxI);
    opClipRes = clipRes;
    if (clipRes == splashClipAllOutside) {
        return splashOk;
    }
    // After this cut no row may be left, as for a path wholly below the page.
    yMinI = std::max({ yMinI, clip->getYMinI(), 0 });
    yMaxI = std::min({ yMaxI, clip->getYMaxI(), bitmap->getHeight() - 1 });
    if (yMinI > yMaxI) {
        return splashOk;
    }

    SplashPipe pipe;
    setupPipe(&pipe, 0, yMinI, pattern, nullptr, opacityOf(strokeAlpha ? state->strokeAlpha : state->fillAlpha), vectorAntialias && !hasBBox, false);
    // The result can be ignored: where the direct row runner does not apply, the pipe stays as
    // setupPipe made it.
    setupShadedRows(&pipe);

    if (!vectorAntialias) {
        fillSpans(&pipe, scanner, yMinI, yMaxI, clipRes);
        return splashOk;
    }
    const int stride = aaBuf->getRowStride();
    // The buffer has four sub-columns per pixel.
    const int columns = aaBuf->getWidth() / 4;
    unsigned char *rows[4];
    for (int k = 0; k < 4; ++k) {
        rows[k] = aaBuf->getDataPtr() + static_cast<long long>(k) * stride;
    }
    for (int y = yMinI; y <= yMaxI; ++y) {
        int x0, x1;
        scanner.renderAARow(aaBuf.get(), &x0, &x1, y, false, &aaExtent);
        if (clipRes != splashClipAllInside) {
            clip->clipAARow(aaBuf.get(), &x0, &x1, y, false);
        }
        // Where the path's edge cuts a pixel that the shading also covers on
        // the far side, the partial coverage would show a seam: fill it.
        if (!hasBBox && y > yMinI && y < yMaxI && x0 <= x1 && x0 >= 0 && x1 < columns) {
            // Equal groups in all four sub-rows mean a vertical edge, and the mask 0x03 asks for
            // at least the right half of the pixel: 0x3 and 0x7 qualify, 0x1 does not. The pixel
            // is filled only if the pattern also covers its left neighbour. The bounds tested
            // above keep these reads inside the buffer.
            const int l = aaNibble(rows[0], x0);
            if (l == aaNibble(rows[1], x0) && l == aaNibble(rows[2], x0) && l == aaNibble(rows[3], x0) && (l & 0x03) == 0x03
                && pattern->coversPoint(x0 - 1, y)) {
                for (int k = 0; k < 4; ++k) {
                    setAANibble(rows[k], x0);
                }
            }
            // The mirror case: 0x0c is the left half, and the neighbour is x1 + 1. When x0 equals
            // x1, this reads the group as the step above left it.
            const int r = aaNibble(rows[0], x1);
            if (r == aaNibble(rows[1], x1) && r == aaNibble(rows[2], x1) && r == aaNibble(rows[3], x1) && (r & 0x0c) == 0x0c
                && pattern->coversPoint(x1 + 1, y)) {
                for (int k = 0; k < 4; ++k) {
                    setAANibble(rows[k], x1);
                }
            }
        }
        drawAALine(&pipe, x0, x1, y);
    }
    return splashOk;
}

// Runs over the mesh twice, first to check and measure it, then to paint it. False means that
// nothing was painted: there is no anti-aliasing buffer, a triangle has mixed corner colours, or
// the work bitmap has no memory. True also covers a mesh with nothing to show.
bool Splash::gouraudTriangleShadedFill(SplashGouraudColor *shading)
{
    if (vectorAntialias && !aaBuf) {
        return false;
    }
    if (!bitmap->getDataPtr()) {
        return true;
    }
    const SplashColorMode mode = bitmap->getMode();
    const bool parameterized = shading->hasParameterFunctions();
    // A negative count is treated as an empty mesh.
    const int nTriangles = std::max(shading->triangleCount(), 0);
    const double *m = state->matrix;
    const SplashClip *clip = state->clip.get();
    // Only the clip's rows and columns can receive pixels.
    const int clipX0 = std::max(clip->getXMinI(), 0), clipX1 = std::min(clip->getXMaxI(), bitmap->getWidth() - 1);
    const int clipY0 = std::max(clip->getYMinI(), 0), clipY1 = std::min(clip->getYMaxI(), bitmap->getHeight() - 1);
    if (clipX0 > clipX1 || clipY0 > clipY1) {
        return true;
    }

    // One pass before writing: a colour mesh with a triangle of mixed
    // corner colours is refused while nothing is painted yet, and the
    // mesh's box bounds the work bitmap.
    const SplashColorMode colorMode = mode == splashModeMono1 ? splashModeMono8 : mode;
    // The inverted start values let the first corner set all four bounds.
    long long boxX0 = LLONG_MAX, boxY0 = LLONG_MAX, boxX1 = LLONG_MIN, boxY1 = LLONG_MIN;
    double tMin = 0, tMax = 0;
    bool haveT = false;
    for (int i = 0; i < nTriangles; ++i) {
        double xs[3], ys[3], ts[3];
        if (parameterized) {
            shading->getParameterTriangle(i, &xs[0], &ys[0], &ts[0], &xs[1], &ys[1], &ts[1], &xs[2], &ys[2], &ts[2]);
            for (const double t : ts) {
                // Infinities and NaN stay out of the range, since a single one would spoil the
                // table's scale for the whole mesh.
                if (std::isfinite(t)) {
                    tMin = haveT ? std::min(tMin, t) : t;
                    tMax = haveT ? std::max(tMax, t) : t;
                    haveT = true;
                }
            }
        } else {
            SplashColor c[3];
            shading->getColorTriangle(i, colorMode, &xs[0], &ys[0], c[0], &xs[1], &ys[1], c[1], &xs[2], &ys[2], c[2]);
            if (std::memcmp(c[0], c[1], splashMaxColorComps) != 0 || std::memcmp(c[0], c[2], splashMaxColorComps) != 0) {
                return false;
            }
        }
        MeshCorner corner[3];
        int perm[3];
        // Only positions matter in this pass, so no parameters are handed over.
        placeCorners(m, xs, ys, nullptr, corner, perm);
        for (const MeshCorner &c : corner) {
            boxX0 = std::min<long long>(boxX0, c.x);
            boxX1 = std::max<long long>(boxX1, c.x);
            boxY0 = std::min<long long>(boxY0, c.y);
            boxY1 = std::max<long long>(boxY1, c.y);
        }
    }
    const int bx0 = static_cast<int>(std::max<long long>(boxX0, clipX0)), bx1 = static_cast<int>(std::min<long long>(boxX1, clipX1));
    const int by0 = static_cast<int>(std::max<long long>(boxY0, clipY0)), by1 = static_cast<int>(std::min<long long>(boxY1, clipY1));
    // The box of an empty mesh still holds its start values and means nothing, so the count is
    // tested first.
    if (nTriangles == 0 || bx0 > bx1 || by0 > by1) {
        return true;
    }

    SplashColor pixel = {};
    SplashPipe pipe;
    // The pipe takes its source colour from pixel, which is rewritten before each runner call
    // below; it therefore has to live as long as the pipe.
    setupPipe(&pipe, bx0, by0, nullptr, pixel, opacityOf(state->fillAlpha), false, false);
    // The source colour changes per pixel: no precomputed runs.
    pipe.solidRun = false;

    // Writing straight into the page works only where a pixel simply replaces what was there, so
    // anti-aliasing, transparency and blending rule it out. The listed modes store their
    // components in order, unlike BGR8 and XBGR8.
    const bool direct = !vectorAntialias && pipe.opaque && !state->blendFunc && !parameterized
        && (mode == splashModeMono8 || mode == splashModeRGB8 || mode == splashModeCMYK8 || mode == splashModeDeviceN8);
    const int nComps = splashColorModeNComps[colorMode];
    std::unique_ptr<SplashBitmap> work;
    MeshTarget target;
    target.nComps = nComps;
    if (direct) {
        target.data = bitmap->getDataPtr();
        target.rowStride = bitmap->getRowStride();
        target.alpha = bitmap->getAlphaPtr();
        target.alphaStride = bitmap->getWidth();
        target.x0 = target.y0 = 0;
    } else {
        // Collecting the triangles here first sends a pixel on a shared edge through the pipe
        // once. Painted once per triangle, a half-transparent mesh would show its inner edges as
        // lines.
        work = std::make_unique<SplashBitmap>(bx1 - bx0 + 1, by1 - by0 + 1, 1, colorMode, true, true);
        if (!work->getDataPtr() || !work->getAlphaPtr()) {
            return false;
        }
        // The work alpha is a mask of covered pixels: 0 is untouched, 255 is written.
        std::memset(work->getAlphaPtr(), 0, static_cast<size_t>(work->getWidth()) * static_cast<size_t>(work->getHeight()));
        target.data = work->getDataPtr();
        target.rowStride = work->getRowStride();
        target.alpha = work->getAlphaPtr();
        target.alphaStride = work->getWidth();
        target.x0 = bx0;
        target.y0 = by0;
    }
    // Parameter colours come from a table over the mesh's parameter range,
    // fine enough that neighbouring pixels never skip an entry: evaluating
    // the functions per pixel would cost more than the whole fill.
    std::vector<unsigned char> colorTable;
    double tableScale = 0;
    int tableLast = 0;
    // With no finite parameter in the mesh the table stays empty. It is then not read, because the
    // values interpolated from such corners are not finite either.
    if (parameterized && haveT) {
        // Two entries for each column and row of the box, held within 16 to 4096: a box of 100 by
        // 50 pixels gives 2 * (99 + 49 + 2) = 300. If all parameters are equal, one entry is
        // enough.
        const long long span = 2LL * ((static_cast<long long>(bx1) - bx0) + (static_cast<long long>(by1) - by0) + 2);
        const int entries = tMax > tMin ? static_cast<int>(std::clamp<long long>(span, 16, 4096)) : 1;
        colorTable.resize(static_cast<size_t>(entries) * nComps);
        tableLast = entries - 1;
        // With 300 entries over the range 0 to 2 the scale is 149.5, so t = 1 finds entry 150 once
        // the 0.5 for rounding is added.
        tableScale = tableLast > 0 ? tableLast / (tMax - tMin) : 0;
        SplashColor c = {};
        for (int k = 0; k <= tableLast; ++k) {
            const double t = tableLast > 0 ? tMin + (tMax - tMin) * k / tableLast : tMin;
            shading->parameterToColor(t, colorMode, c);
            std::memcpy(colorTable.data() + static_cast<size_t>(k) * nComps, c, nComps);
        }
    }
    // Offsets count from the target's own first pixel, which is (0, 0) for the page and (bx0, by0)
    // for the work bitmap. They are formed in 64 bits so that a large bitmap does not overflow an
    // int.
    auto pixelAt = [&](int x, int y) { return target.data + (static_cast<long long>(y) - target.y0) * target.rowStride + (static_cast<long long>(x) - target.x0) * nComps; };
    auto markAlpha = [&](int x, int y) {
        if (target.alpha) {
            target.alpha[(static_cast<long long>(y) - target.y0) * target.alphaStride + (static_cast<long long>(x) - target.x0)] = 255;
        }
    };

    // The triangles are fetched again, not kept from the first pass, so the shading has to give
    // the same answers both times: the box, the parameter range and the colour check all rest on
    // them.
    for (int i = 0; i < nTriangles; ++i) {
        double xs[3], ys[3], ts[3];
        SplashColor c[3];
        if (parameterized) {
            shading->getParameterTriangle(i, &xs[0], &ys[0], &ts[0], &xs[1], &ys[1], &ts[1], &xs[2], &ys[2], &ts[2]);
        } else {
            shading->getColorTriangle(i, colorMode, &xs[0], &ys[0], c[0], &xs[1], &ys[1], c[1], &xs[2], &ys[2], c[2]);
        }
        MeshCorner corner[3];
        int perm[3];
        placeCorners(m, xs, ys, parameterized ? ts : nullptr, corner, perm);
        // A thin triangle may have lost its area when its corners were rounded. Skipping it also
        // keeps MeshEdge::set from dividing by zero, as three corners on one row count as
        // collinear.
        if (cornersCollinear(corner)) {
            continue;
        }
        if (parameterized) {
            scanTriangle(corner, bx0, bx1, by0, by1, [&](int y, int xa, int xb, int xFrom, int xTo, const MeshEdge &left, const MeshEdge &right) {
                const double ta = left.t(y), tb = right.t(y);
                // A span of one pixel has no width to divide by.
                const double step = xb == xa ? 0 : (tb - ta) / (static_cast<double>(xb) - xa);
                // Starts at the clipped column: with xa = -10 and xFrom = 0 the parameter is
                // already ten steps along.
                double t = ta + step * (static_cast<double>(xFrom) - xa);
                for (int x = xFrom; x <= xTo; ++x, t += step) {
                    // A parameter that is not a finite number gives no colour.
                    if (std::isfinite(t) && clip->testPixel(x, y)) {
                        // The clamp keeps the index inside the table when rounding carries t
                        // slightly past the mesh's range.
                        const int k = static_cast<int>(std::clamp((t - tMin) * tableScale + 0.5, 0.0, static_cast<double>(tableLast)));
                        std::memcpy(pixelAt(x, y), colorTable.data() + static_cast<size_t>(k) * nComps, nComps);
                        markAlpha(x, y);
                    }
                }
            });
        } else {
            scanTriangle(corner, bx0, bx1, by0, by1, [&](int y, int, int, int xFrom, int xTo, const MeshEdge &, const MeshEdge &) {
                for (int x = xFrom; x <= xTo; ++x) {
                    if (clip->testPixel(x, y)) {
                        // The first pass has shown the three corner colours to be equal, so c[0]
                        // stands for the whole triangle.
                        std::memcpy(pixelAt(x, y), c[0], nComps);
                        markAlpha(x, y);
                    }
                }
            });
        }
    }
    if (direct) {
        return true;
    }

    // Paint the work pixels row by row; with anti-aliasing the clip's
    // coverage of each row decides which pixels are painted, not how much.
    const unsigned char *workAlpha = work->getAlphaPtr();
    const int workW = work->getWidth();
    // If the box lies wholly inside the clip, no pixel can be lost to it and aaBuf is left alone.
    const bool coverageTest = vectorAntialias && clip->testRectangle(bx0, by0, bx1, by1) != splashClipAllInside;
    const int aaStride = coverageTest ? aaBuf->getRowStride() : 0;
    for (int y = by0; y <= by1; ++y) {
        const unsigned char *alphaRow = workAlpha + static_cast<long long>(y - by0) * workW;
        int covX0 = bx0, covX1 = bx1;
        if (coverageTest) {
            // Columns outside [bx0, bx1] are never read, so whole bytes do.
            unsigned char *aa = aaBuf->getDataPtr();
            // All four sub-rows start fully covered, so what remains after clipAARow is the
            // coverage of the clip itself. Two pixels share a byte: bx0 = 5 and bx1 = 8 touch
            // bytes 2 to 4.
            for (int k = 0; k < 4; ++k) {
                std::memset(aa + static_cast<long long>(k) * aaStride + (bx0 >> 1), 0xff, static_cast<size_t>((bx1 >> 1) - (bx0 >> 1) + 1));
            }
            clip->clipAARow(aaBuf.get(), &covX0, &covX1, y, false);
        }
        // The runner steps one pixel on: the pipe moves only after a gap.
        int pipeX = bx0 - 1;
        for (int x = bx0; x <= bx1; ++x) {
            if (alphaRow[x - bx0] == 0) {
                continue;
            }
            if (coverageTest) {
                const unsigned char *aa = aaBuf->getDataPtr();
                // One covered sub-pixel out of the sixteen is enough for the pixel to be painted.
                if ((aaNibble(aa, x) | aaNibble(aa + aaStride, x) | aaNibble(aa + 2LL * aaStride, x) | aaNibble(aa + 3LL * aaStride, x)) == 0) {
                    continue;
                }
            }
            // pipeX starts each row at bx0 - 1, which no x equals, so the first painted pixel of a
            // row always moves the pipe.
            if (x != pipeX) {
                movePipeTo(&pipe, x, y);
            }
            std::memcpy(pixel, pixelAt(x, y), nComps);
            (this->*pipe.runner)(&pipe);
            pipeX = x + 1;
        }
    }
    if (coverageTest) {
        // The loop above wrote to the buffer without updating aaExtent, which shadedFill hands to
        // renderAARow. The old record no longer describes the contents, so a fresh one replaces
        // it.
        aaExtent = SplashAABufferExtent();
    }
    return true;
}

// Gives the pipe a runner that writes whole rows of shading colour into the bitmap, for cases
// where only the transfer tables stand between the pattern's colour and the page. The tests all
// come before the one change to the pipe, so false leaves it as it was.
bool Splash::setupShadedRows(SplashPipe *pipe)
{
    // Null for another kind of pattern as well as for none. shadedRowSpan relies on this test when
    // it casts without checking.
    auto *pattern = dynamic_cast<SplashFunctionPattern *>(pipe->pattern);
    const SplashColorMode mode = bitmap->getMode();
    if (!pattern || pipe->opacity != 255 || state->softMask || state->inNonIsolatedGroup || pipe->groupCorrection || pipe->knockout || state->blendFunc
        || mode == splashModeMono1) {
        return false;
    }
    const int nComps = splashColorModeNComps[mode];
    if (mode == splashModeCMYK8 || mode == splashModeDeviceN8) {
        // Overprint keeps components of the pixel below (or adds to them).
        const unsigned int allComps = (1u << nComps) - 1;
        // With four components allComps is 0xF; a mask such as 0xE leaves one component out, and a
        // plain overwrite would destroy it.
        if ((state->overprintMask & allComps) != allComps || state->overprintAdditive || (state->fillOverprint && state->overprintMode)) {
            return false;
        }
    }
    // True when each table maps every value to itself, so that the runner can skip the lookups.
    bool plain = true;
    const int tables = mode == splashModeXBGR8 ? 3 : nComps;
    for (int i = 0; i < tables && plain; ++i) {
        const unsigned char *t = transferTable(i);
        for (int v = 0; v < 256 && plain; ++v) {
            plain = t[v] == v;
        }
    }
    using SpanRunner = void (Splash::*)(SplashPipe *, int);
    // Indexed by the distance of the mode from splashModeMono8 and then by plain, so the rows have
    // to follow the order of the mode values.
    static const SpanRunner spans[6][2] = {
        { &Splash::shadedRowSpan<splashModeMono8, false>, &Splash::shadedRowSpan<splashModeMono8, true> },
        { &Splash::shadedRowSpan<splashModeRGB8, false>, &Splash::shadedRowSpan<splashModeRGB8, true> },
        { &Splash::shadedRowSpan<splashModeBGR8, false>, &Splash::shadedRowSpan<splashModeBGR8, true> },
        { &Splash::shadedRowSpan<splashModeXBGR8, false>, &Splash::shadedRowSpan<splashModeXBGR8, true> },
        { &Splash::shadedRowSpan<splashModeCMYK8, false>, &Splash::shadedRowSpan<splashModeCMYK8, true> },
        { &Splash::shadedRowSpan<splashModeDeviceN8, false>, &Splash::shadedRowSpan<splashModeDeviceN8, true> },
    };
    pipe->spanRunner = spans[mode - splashModeMono8][plain];
    return true;
}

// Writes n pixels of one row, starting at the pipe's position. The mode and plain are template
// parameters, so the choice of copy loop is known at compile time.
template<SplashColorMode M, bool plain>
void Splash::shadedRowSpan(SplashPipe *pipe, int n)
{
    // Partial shape weighs the colour: the pipe's own routine then.
    if (pipe->shapeScalesAlpha && pipe->shape != 255) {
        // The runner steps one pixel on by itself, so this path needs no advancePipe.
        for (int i = 0; i < n; ++i) {
            (this->*pipe->runner)(pipe);
        }
        return;
    }
    auto *pattern = static_cast<SplashFunctionPattern *>(pipe->pattern);
    constexpr int bpp = splashColorModeNComps[M];
    // XBGR8's fourth byte is always 255, past the transfer.
    constexpr int comps = M == splashModeXBGR8 ? 3 : bpp;
    constexpr bool reversed = M == splashModeBGR8 || M == splashModeXBGR8;
    const unsigned char *tables[8];
    for (int k = 0; k < comps; ++k) {
        tables[k] = transferTable(k);
    }
    // Bounds the two stack buffers whatever the row's length: 2500 pixels go as 1024, 1024 and
    // 452.
    constexpr int chunk = 1024;
    unsigned char colors[chunk * bpp];
    bool covered[chunk];
    unsigned char *p = pipe->colorCursor, *alpha = pipe->alphaCursor;
    for (int i0 = 0; i0 < n; i0 += chunk) {
        const int count = std::min(chunk, n - i0);
        // Only the straight copy below makes do with the returned flag. The other variants read
        // covered even when the flag is true, so getColorRow has to fill it in that case too.
        const bool all = pattern->getColorRow(pipe->x + i0, pipe->y, count, colors, covered);
        unsigned char *q = p + static_cast<long long>(i0) * bpp;
        unsigned char *a = alpha ? alpha + i0 : nullptr;
        if (plain && !reversed && all) {
            std::memcpy(q, colors, static_cast<size_t>(count) * bpp);
            if (a) {
                std::memset(a, 255, static_cast<size_t>(count));
            }
            continue;
        }
        // Works run by run: flags 1, 1, 0, 1 give a run of two and a run of one, and the gap keeps
        // the page's colour and alpha.
        for (int j = 0; j < count;) {
            if (!covered[j]) {
                ++j;
                continue;
            }
            int end = j + 1;
            while (end < count && covered[end]) {
                ++end;
            }
            if constexpr (plain && !reversed) {
                std::memcpy(q + j * bpp, colors + j * bpp, static_cast<size_t>(end - j) * bpp);
            } else {
                for (int k = j; k < end; ++k) {
                    const unsigned char *c = colors + k * bpp;
                    unsigned char *d = q + k * bpp;
                    for (int i = 0; i < comps; ++i) {
                        // The reversed modes swap the ends: component 0 goes to byte 2 and
                        // component 2 to byte 0.
                        d[reversed ? 2 - i : i] = plain ? c[i] : tables[i][c[i]];
                    }
                    if constexpr (M == splashModeXBGR8) {
                        d[3] = 255;
                    }
                }
            }
            if (a) {
                std::memset(a + j, 255, static_cast<size_t>(end - j));
            }
            j = end;
        }
    }
    // The cursors were only read so far, so the pipe is moved once for all n pixels, uncovered
    // ones included.
    advancePipe(pipe, n);
}

// Prints one line per segment; an unset flag prints as a space, which keeps the flag letters in
// fixed columns.
void Splash::dumpXPath(const SplashXPath &xPath) const
{
    const SplashXPathSegment *segs = xPath.getSegments();
    for (int i = 0; i < xPath.getLength(); ++i) {
        const SplashXPathSegment &s = segs[i];
        std::printf("  %4d: x0=%8.2f y0=%8.2f x1=%8.2f y1=%8.2f %s%s%s\n", i, s.x0, s.y0, s.x1, s.y1, (s.flags & splashXPathHoriz) ? "H" : " ",
                    (s.flags & splashXPathVert) ? "V" : " ", (s.flags & splashXPathFlip) ? "P" : " ");
    }
}
