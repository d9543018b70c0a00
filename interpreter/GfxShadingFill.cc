// Shading fills: each shading is offered to the device whole; a device that
// refuses gets it cut into pieces of one colour, sent as ordinary fills.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

#include "base/Error.h"
#include "base/Numbers.h"
#include "interpreter/Function.h"
#include "interpreter/Gfx.h"
#include "interpreter/GfxColorSpace.h"
#include "interpreter/GfxPath.h"
#include "interpreter/GfxShading.h"
#include "interpreter/OutputDev.h"

namespace {

// These depths bound the recursive subdivision: each level cuts an area into four, so depth 6
// gives at most 4^6 = 4096 pieces per function shading, triangle or patch. The split counts bound
// the strips or bands of an axial or radial fill. The deltas are tolerances in integer component
// units, applied to each component separately; the patch one is a double because patch colours are
// kept as doubles.
constexpr int functionMaxDepth = 6;
constexpr int functionColorDelta = 256;
constexpr int axialMaxSplits = 256;
constexpr int axialColorDelta = 256;
constexpr int radialMaxSplits = 256;
constexpr int radialColorDelta = 256;
constexpr int gouraudMaxDepth = 6;
constexpr int gouraudColorDelta = 768;
constexpr int patchMaxDepth = 6;
constexpr double patchColorDelta = 768;

// One software fill sends at most about this many pieces: meshes start
// deeper (fewer subdivisions per triangle or patch) as they grow, down to
// one flat piece each, and a fill stops outright at the hard bound.
constexpr long long shadingPieceBudget = 1ll << 20;
// The budget only picks a start depth and cannot go below one piece per item, so a mesh of more
// than 2^20 items passes it. This limit, eight times as large, is the one that nextShadingPiece
// enforces by counting.
constexpr long long shadingPieceLimit = 1ll << 23;

// The bound is inclusive, and the subtraction is done in 64 bits because the difference of two
// extreme components does not fit an int. With nComps 0 every pair counts as the same. The
// relation is not transitive: a and c may differ by 2 * delta although both match b.
bool isSameGfxColor(const GfxColor &a, const GfxColor &b, int nComps, int delta)
{
    for (int k = 0; k < nComps; ++k) {
        if (std::abs(static_cast<long long>(a.c[k]) - b.c[k]) > delta) {
            return false;
        }
    }
    return true;
}

// The result may be the same object as a or b, as the axial and radial loops rely on, since each
// component is read before it is written. The sum is formed in 64 bits so it cannot overflow, and
// the halving truncates toward zero. Components from nComps on are left as they were.
void averageColor(const GfxColor &a, const GfxColor &b, int nComps, GfxColor *result)
{
    for (int k = 0; k < nComps; ++k) {
        result->c[k] = static_cast<GfxColorComponent>((static_cast<long long>(a.c[k]) + b.c[k]) / 2);
    }
}

// The start depth that keeps count items of 4^(maxDepth - depth) pieces
// each within the piece budget, never below minDepth.
int startDepthFor(long long count, int minDepth, int maxDepth)
{
    // For 1000 items with minDepth 0 and maxDepth 6, depth 0 allows 2^20 >> 12 = 256 items, too
    // few; depth 1 allows 2^20 >> 10 = 1024, so the answer is 1. Above 2^20 >> 2 = 262144 items
    // the result is maxDepth, where an item is no longer subdivided.
    int depth = minDepth;
    while (depth < maxDepth && count > (shadingPieceBudget >> (2 * (maxDepth - depth)))) {
        ++depth;
    }
    return depth;
}

// The ends of the axial cross line at parameter s inside the clip box.
struct AxialGeometry
{
    // The start point and direction of the axis, followed by the clip box in the same coordinates.
    double x0, y0, dx, dy;
    double xMin, yMin, xMax, yMax;
    // These describe the axis, not the cross line: vertical means that dx is nearly 0, horizontal
    // that dy is. They keep ends from dividing by a value close to 0, and both together mean that
    // the axis is practically a point.
    bool vertical, horizontal;

    // The cross line passes through the axis point at s, at right angles to the axis, so its
    // points are (tx - k * dy, ty + k * dx). The two values of k where it enters and leaves the
    // box give the ends u and v. As u takes the smaller k for each s, u stays on one side of the
    // axis and successive strips do not twist.
    void ends(double s, double *ux, double *uy, double *vx, double *vy) const
    {
        const double tx = x0 + s * dx;
        const double ty = y0 + s * dy;
        double sMin = 0, sMax = 0;
        if (vertical && horizontal) {
            sMin = sMax = 0;
        } else if (vertical) {
            // A vertical axis has a horizontal cross line, so only the x limits bound it. With tx
            // = 10, dy = 5 and a box from x = 0 to 20 the quotients are 2 and -2; after the swap u
            // lies at x = 20 and v at x = 0.
            sMin = (xMin - tx) / -dy;
            sMax = (xMax - tx) / -dy;
            if (sMin > sMax) {
                std::swap(sMin, sMax);
            }
        } else if (horizontal) {
            // The mirrored case: the cross line runs vertically and meets only the y limits, and a
            // negative dx makes the swap necessary.
            sMin = (yMin - ty) / dx;
            sMax = (yMax - ty) / dx;
            if (sMin > sMax) {
                std::swap(sMin, sMax);
            }
        } else {
            // A slanted line meets all four side lines of the box, and the middle two of the
            // sorted crossings are where it enters and leaves. With tx = ty = 2, dx = dy = 1 and a
            // box from 0 to 10 they sort to -8, -2, 2, 8, which gives the ends (4, 0) and (0, 4).
            // A line that misses the box still gives two points, both outside it.
            double v[4] = { (yMin - ty) / dx, (yMax - ty) / dx, (xMin - tx) / -dy, (xMax - tx) / -dy };
            std::sort(v, v + 4);
            sMin = v[1];
            sMax = v[2];
        }
        *ux = tx - sMin * dy;
        *uy = ty + sMin * dx;
        *vx = tx - sMax * dy;
        *vy = ty + sMax * dx;
    }
};

// Adds to the current path without filling or clearing it, so a caller can combine the rectangle
// with a circle. The corners run in the opposite sense to a circle that appendCircle adds with
// reverse false.
void appendClipRect(GfxState *state, double xMin, double yMin, double xMax, double yMax)
{
    state->moveTo(xMin, yMin);
    state->lineTo(xMin, yMax);
    state->lineTo(xMax, yMax);
    state->lineTo(xMax, yMin);
    state->closePath();
}

// The circle becomes a polygon of n corners lying on it. The direction matters when two outlines
// share a path: with opposite directions their windings cancel inside the inner one, which leaves
// a ring or a hole under a nonzero winding rule.
void appendCircle(GfxState *state, double x, double y, double r, int n, bool reverse)
{
    const double step = (reverse ? -2 : 2) * std::numbers::pi / n;
    state->moveTo(x + r, y);
    for (int k = 1; k < n; ++k) {
        state->lineTo(x + r * std::cos(k * step), y + r * std::sin(k * step));
    }
    state->closePath();
}

// p0..p3 of a cubic split at its middle into q0..q3 and r0..r3.
void splitCubic(const double *p, double *q, double *r)
{
    // Repeated halving of the control polygon. For p = 0, 2, 4, 8 the halves are 0, 1, 2, 3.25 and
    // 3.25, 4.5, 6, 8; the shared value is the curve's point at its middle. q must not overlap p,
    // because p[2] is still read after q[2] is written.
    const double mid12 = (p[1] + p[2]) / 2;
    q[0] = p[0];
    q[1] = (p[0] + p[1]) / 2;
    q[2] = (q[1] + mid12) / 2;
    r[3] = p[3];
    r[2] = (p[2] + p[3]) / 2;
    r[1] = (mid12 + r[2]) / 2;
    q[3] = r[0] = (q[2] + r[1]) / 2;
}

} // namespace

// Asked once before a piece is painted. The stop is sticky: after the first refusal each later
// call refuses too, until doShFill starts another shading. The recursive fills read
// shadingFillStopped themselves, so they unwind without cutting up the rest of the area.
bool Gfx::nextShadingPiece()
{
    if (shadingFillStopped) {
        return false;
    }
    // The count goes down before the test, so a counter of N lets exactly N pieces through. The
    // abort request is polled here, which makes a long fill interruptible between any two pieces.
    if (--shadingPiecesLeft < 0 || fillAbortRequested()) {
        shadingFillStopped = true;
        return false;
    }
    return true;
}

// Expects the outline to be in the current path already and nextShadingPiece to have agreed. The
// device is told of the colour before the fill, and the path is cleared so that the next piece
// does not include this one.
void Gfx::fillShadingPiece(const GfxColor *color)
{
    state->setFillColor(color);
    out->updateFillColor(state);
    out->fill(state);
    state->clearPath();
}

// The variant for the axial and radial loops, which set the colour themselves. The path is cleared
// on a refusal as well, so no unpainted strip is left in the state for a later operation; false
// tells the loop to return.
bool Gfx::fillPathPiece()
{
    const bool go = nextShadingPiece();
    if (go) {
        out->fill(state);
    }
    state->clearPath();
    return go;
}

void Gfx::doShFill(GfxShading *shading)
{
    // Both values belong to one shading and must be set before its first piece, since a stop from
    // the previous fill would otherwise suppress this one.
    shadingPiecesLeft = shadingPieceLimit;
    shadingFillStopped = false;
    // The type number alone selects the cast, so an object's type must agree with its class: 4 and
    // 5 share the triangle class, 6 and 7 the patch class.
    switch (shading->getType()) {
    case 1:
        doFunctionShFill(static_cast<GfxFunctionShading *>(shading));
        break;
    case 2:
        doAxialShFill(static_cast<GfxAxialShading *>(shading));
        break;
    case 3:
        doRadialShFill(static_cast<GfxRadialShading *>(shading));
        break;
    case 4:
    case 5:
        doGouraudTriangleShFill(static_cast<GfxGouraudTriangleShading *>(shading));
        break;
    case 6:
    case 7:
        doPatchMeshShFill(static_cast<GfxPatchMeshShading *>(shading));
        break;
    default:
        break;
    }
}

void Gfx::doFunctionShFill(GfxFunctionShading *shading)
{
    // The device can decline twice, by not handling the type at all or by returning false for this
    // particular shading; either way the software fill below takes over.
    if (out->handlesShadingType(1) && out->functionShadedFill(state, shading)) {
        return;
    }
    double x0, y0, x1, y1;
    shading->getDomain(&x0, &y0, &x1, &y1);
    GfxColor colors[4];
    // doFunctionShFill1 depends on this order of the corners: x varies slowest, so index 1 is (x0,
    // y1) and index 2 is (x1, y0).
    shading->getColor(x0, y0, &colors[0]);
    shading->getColor(x0, y1, &colors[1]);
    shading->getColor(x1, y0, &colors[2]);
    shading->getColor(x1, y1, &colors[3]);
    doFunctionShFill1(shading, x0, y0, x1, y1, colors, 0);
}

// Paints the domain rectangle in one colour when its corners agree closely enough, else recurses
// into its quarters. The rectangle stays in domain space throughout; only a finished piece is
// mapped through the shading's matrix.
void Gfx::doFunctionShFill1(GfxFunctionShading *shading, double x0, double y0, double x1, double y1, GfxColor *colors, int depth)
{
    if (shadingFillStopped) {
        return;
    }
    const int nComps = shading->getColorSpace()->getNumComps();
    bool flat = true;
    // In the given corner order this ring compares the two edges of constant x and both diagonals.
    // The other two edges are bounded only through a third corner, to at most twice the delta,
    // 512.
    for (int i = 0; i < 4 && flat; ++i) {
        flat = isSameGfxColor(colors[i], colors[(i + 1) % 4], nComps, functionColorDelta);
    }
    const double xM = (x0 + x1) / 2;
    const double yM = (y0 + y1) / 2;

    // Depth 0 is always split, even with four equal corners, because the function may vary between
    // them; a shading thus gives at least 4 pieces. The last depth paints whatever the difference.
    if (depth == functionMaxDepth || (flat && depth > 0)) {
        if (!nextShadingPiece()) {
            return;
        }
        GfxColor color;
        // The colour comes from the function at the centre, not from the mean of the corners, so
        // it is a colour the shading really has there.
        shading->getColor(xM, yM, &color);
        const double *m = shading->getMatrix();
        // All four corners are mapped one by one, since rotation or skew in the matrix turns the
        // rectangle into a parallelogram. Here they go round the outline, unlike the order of the
        // colours.
        const double corners[4][2] = { { x0, y0 }, { x1, y0 }, { x1, y1 }, { x0, y1 } };
        for (int i = 0; i < 4; ++i) {
            const double x = corners[i][0] * m[0] + corners[i][1] * m[2] + m[4];
            const double y = corners[i][0] * m[1] + corners[i][1] * m[3] + m[5];
            if (i == 0) {
                state->moveTo(x, y);
            } else {
                state->lineTo(x, y);
            }
        }
        state->closePath();
        fillShadingPiece(&color);
        return;
    }

    // Corner colours of the quarters, in the order (x0, y0), (x0, y1),
    // (x1, y0), (x1, y1) of each.
    GfxColor left, right, bottom, top, centre;
    // The quarters need 16 corner colours, but four are handed down and the rest coincide at five
    // points, so a split costs five evaluations.
    shading->getColor(x0, yM, &left);
    shading->getColor(x1, yM, &right);
    shading->getColor(xM, y0, &bottom);
    shading->getColor(xM, y1, &top);
    shading->getColor(xM, yM, &centre);
    GfxColor quarter[4];
    quarter[0] = colors[0];
    quarter[1] = left;
    quarter[2] = bottom;
    quarter[3] = centre;
    doFunctionShFill1(shading, x0, y0, xM, yM, quarter, depth + 1);
    quarter[0] = left;
    quarter[1] = colors[1];
    quarter[2] = centre;
    quarter[3] = top;
    doFunctionShFill1(shading, x0, yM, xM, y1, quarter, depth + 1);
    quarter[0] = bottom;
    quarter[1] = centre;
    quarter[2] = colors[2];
    quarter[3] = right;
    doFunctionShFill1(shading, xM, y0, x1, yM, quarter, depth + 1);
    quarter[0] = centre;
    quarter[1] = top;
    quarter[2] = right;
    quarter[3] = colors[3];
    doFunctionShFill1(shading, xM, yM, x1, y1, quarter, depth + 1);
}

// The clip box is projected onto the axis to find the range of s to paint. That range is cut into
// strips of nearly constant colour, each a quadrilateral between two cross lines. A device that
// wants colour stops gets them collected and one fill at the end; otherwise each strip is filled
// on its own.
void Gfx::doAxialShFill(GfxAxialShading *shading)
{
    AxialGeometry g {};
    state->getUserClipBBox(&g.xMin, &g.yMin, &g.xMax, &g.yMax);
    double x0, y0, x1, y1;
    shading->getCoords(&x0, &y0, &x1, &y1);
    g.x0 = x0;
    g.y0 = y0;
    g.dx = x1 - x0;
    g.dy = y1 - y0;
    g.vertical = std::fabs(g.dx) < 0.01;
    g.horizontal = std::fabs(g.dy) < 0.01;
    const bool degenerate = g.vertical && g.horizontal;

    double tMin = 0, tMax = 0;
    double b[4] = { 0, 0, 0, 0 };
    if (!degenerate) {
        // The projection of a corner is the dot product with the axis over its squared length, so
        // 0 is the start and 1 the end. For an axis from (0, 0) to (10, 0) a corner at x = 14
        // gives 140 / 100 = 1.4, which is cut to 1 unless the end is extended. The middle two of
        // the sorted values, b[1] and b[2], are used again below as strip breaks.
        const double mul = 1 / (g.dx * g.dx + g.dy * g.dy);
        const double xs[4] = { g.xMin, g.xMin, g.xMax, g.xMax };
        const double ys[4] = { g.yMin, g.yMax, g.yMin, g.yMax };
        for (int i = 0; i < 4; ++i) {
            b[i] = ((xs[i] - x0) * g.dx + (ys[i] - y0) * g.dy) * mul;
        }
        std::sort(b, b + 4);
        tMin = b[0];
        tMax = b[3];
        if (tMin < 0 && !shading->getExtend0()) {
            tMin = 0;
        }
        if (tMax > 1 && !shading->getExtend1()) {
            tMax = 1;
        }
    }

    if (out->handlesShadingType(2) && out->axialShadedFill(state, shading, tMin, tMax)) {
        return;
    }
    // A NaN range (a non-finite clip box) has no colour to paint.
    if (std::isnan(tMin) || std::isnan(tMax)) {
        return;
    }

    const int nComps = shading->getColorSpace()->getNumComps();
    const double t0 = shading->getDomain0();
    const double t1 = shading->getDomain1();
    // In the extensions s lies outside [0, 1]; they continue the colour of the nearer end rather
    // than evaluating the function beyond its domain entries.
    auto input = [&](double s) { return s < 0 ? t0 : s > 1 ? t1 : t0 + (t1 - t0) * s; };

    // Together a linked list of strip boundaries over the slots 0 to 256: ta holds the parameter
    // of a slot and next the slot of the following boundary. Only slots on the list hold valid
    // values. It starts with two halves, so that the middle is a boundary even if both ends have
    // the same colour.
    double ta[axialMaxSplits + 1];
    int next[axialMaxSplits + 1];
    ta[0] = tMin;
    ta[axialMaxSplits / 2] = (tMin + tMax) / 2;
    ta[axialMaxSplits] = tMax;
    next[0] = axialMaxSplits / 2;
    next[axialMaxSplits / 2] = axialMaxSplits;

    GfxColor color0 {}, color1 {}, middle {};
    double previousStop = input(ta[0]);
    double currentStop = previousStop;
    shading->getColor(previousStop, &color0);
    const bool stops = out->wantsFillColorStops();
    if (stops) {
        state->setFillColor(&color0);
        out->addFillColorStop(state, 0);
    }

    double ux0, uy0, vx0, vy0;
    g.ends(ta[0], &ux0, &uy0, &vx0, &vy0);
    // A middle corner outside the painted range needs no break, nor does a degenerate axis, for
    // which the projections were not computed.
    bool b1Done = degenerate || b[1] < tMin;
    bool b2Done = degenerate || b[2] > tMax;
    const bool extendHandled = out->handlesAxialExtend(state, shading);

    // Moves the end of the constant region [ta[i], ta[j]] onto a corner's
    // parameter inside it, so that strips break where the box does.
    auto splitAt = [&](int i, int &j, double corner, bool &done) {
        if (done || !(ta[i] < corner && corner < ta[j])) {
            return;
        }
        // The corner gets the slot its position in the range suggests: for a range of 0 to 1, i =
        // 0 and j = 128, a corner at 0.25 takes slot 64, linked between the two. The clamp to i +
        // 1 guarantees progress. If the slot is not below j, j's own boundary moves to the corner
        // instead.
        int k = saturatingDoubleToInt((corner - tMin) * axialMaxSplits / (tMax - tMin));
        k = std::clamp(k, i + 1, axialMaxSplits);
        if (k < j) {
            next[i] = k;
            next[k] = j;
            j = k;
        }
        ta[j] = corner;
        done = true;
    };

    int i = 0;
    while (i < axialMaxSplits) {
        int j = next[i];
        // Halves the region until its colour is constant or no slot is left between its ends. The
        // right parts cut off remain on the list and are taken up when i reaches them.
        while (j > i + 1) {
            currentStop = input(ta[j]);
            shading->getColor(currentStop, &color1);
            bool constant = nComps == 0;
            if (!constant && isSameGfxColor(color1, color0, nComps, axialColorDelta)) {
                // Equal ends prove nothing about a function that rises and falls again, so the
                // middle is probed as well.
                shading->getColor((previousStop + currentStop) / 2, &middle);
                constant = isSameGfxColor(middle, color0, nComps, axialColorDelta);
            }
            if (constant) {
                // The order matters: b[1] is not above b[2], so after the first split the region
                // ends at b[1] and b[2] is left for a later strip. A strip thereby has at most one
                // such corner, at its end, and its straight sides follow the box.
                splitAt(i, j, b[1], b1Done);
                splitAt(i, j, b[2], b2Done);
                break;
            }
            const int k = (i + j) / 2;
            ta[k] = (ta[i] + ta[j]) / 2;
            next[i] = k;
            next[k] = j;
            j = k;
        }

        // The mean of the two end colours is written over color0, which is free to change because
        // it is replaced by color1 before the next strip.
        averageColor(color0, color1, nComps, &color0);
        state->setFillColor(&color0);
        if (stops) {
            out->addFillColorStop(state, (ta[j] - tMin) / (tMax - tMin));
        } else {
            out->updateFillColor(state);
        }

        double ux1, uy1, vx1, vy1;
        g.ends(ta[j], &ux1, &uy1, &vx1, &vy1);
        // The four points go round the strip, along one cross line and back along the other. They
        // are omitted when the device handles the extension itself.
        if (!extendHandled) {
            state->moveTo(ux0, uy0);
            state->lineTo(vx0, vy0);
            state->lineTo(vx1, vy1);
            state->lineTo(ux1, uy1);
            state->closePath();
        }
        // With stops nothing is filled here, so the quadrilaterals pile up in one path for the
        // single fill after the loop. Without stops the strip is painted and the path emptied.
        if (!stops && !fillPathPiece()) {
            return;
        }

        ux0 = ux1;
        uy0 = uy1;
        vx0 = vx1;
        vy0 = vy1;
        color0 = color1;
        previousStop = currentStop;
        i = j;
    }

    if (stops) {
        // The strips added no outline in this case, so the clip box serves as the area to fill.
        if (extendHandled) {
            appendClipRect(state, g.xMin, g.yMin, g.xMax, g.yMax);
        }
        out->fill(state);
        state->clearPath();
    }
}

// The shading is a family of circles whose centre and radius move linearly with s. Bands between
// neighbouring circles are painted from sMin to sMax. When the apex lies in the start circle the
// bands are rings and the extensions are painted afterwards as a disc and a surround; otherwise
// the range of s itself covers the extensions.
void Gfx::doRadialShFill(GfxRadialShading *shading)
{
    double x0, y0, r0, x1, y1, r1;
    shading->getCoords(&x0, &y0, &r0, &x1, &y1, &r1);
    const double t0 = shading->getDomain0();
    const double t1 = shading->getDomain1();
    const bool extend0 = shading->getExtend0();
    const bool extend1 = shading->getExtend1();
    const int nComps = shading->getColorSpace()->getNumComps();
    constexpr double pi = std::numbers::pi;

    // The cone's apex: where the radius, extrapolated linearly in s,
    // reaches 0 (behind the start circle or beyond the end circle).
    bool enclosed = false;
    double theta = 0;
    double sZ = 0;
    if (x0 == x1 && y0 == y1) {
        enclosed = true;
    } else if (r0 == r1) {
        enclosed = false;
    } else {
        // Solves r0 + s * (r1 - r0) = 0: radii 1 and 3 give -0.5, radii 3 and 1 give 1.5. For r0 >
        // 0 the test below holds just when the centres are no farther apart than the radii differ.
        sZ = r0 < r1 ? -r0 / (r1 - r0) : r0 / (r0 - r1);
        const double xZ = x0 + sZ * (x1 - x0);
        const double yZ = y0 + sZ * (y1 - y0);
        enclosed = (xZ - x0) * (xZ - x0) + (yZ - y0) * (yZ - y0) <= r0 * r0;
        const double d = std::hypot(xZ - x0, yZ - y0);
        if (!enclosed && d > 0) {
            // Half the angle between the common tangents, negated for shrinking circles. It stays
            // 0 for equal radii, whose tangents are parallel. The clamp keeps rounding from taking
            // the argument out of the range of asin.
            theta = std::asin(std::clamp(r0 / d, -1.0, 1.0));
        }
        if (r0 > r1) {
            theta = -theta;
        }
    }
    const double alpha = enclosed ? 0 : std::atan2(y1 - y0, x1 - x0);

    double xMin, yMin, xMax, yMax;
    state->getUserClipBBox(&xMin, &yMin, &xMax, &yMax);
    double sMin = 0, sMax = 1;
    if (!enclosed) {
        sMin = 1;
        sMax = 0;
        // Each quotient is the s at which the moving circle just touches one side of the box, its
        // right edge on xMin, its left edge on xMax, and likewise for y. With x0 = 0, x1 = 10,
        // both radii 1 and xMin = 6 the first is (6 - 1) / (11 - 1) = 0.5. A denominator of 0
        // means that this edge of the circle does not move.
        const double nums[4] = { xMin - (x0 + r0), xMax - (x0 - r0), yMin - (y0 + r0), yMax - (y0 - r0) };
        const double dens[4] = { (x1 + r1) - (x0 + r0), (x1 - r1) - (x0 - r0), (y1 + r1) - (y0 + r0), (y1 - r1) - (y0 - r0) };
        for (int k = 0; k < 4; ++k) {
            if (dens[k] == 0) {
                continue;
            }
            const double v = nums[k] / dens[k];
            if (v < sMin) {
                sMin = v;
            } else if (v > sMax) {
                sMax = v;
            }
        }
        // Past the apex the radius would be negative, so the range ends there: below sZ for
        // growing circles, above it for shrinking ones.
        if (r0 < r1 && sMin < sZ) {
            sMin = sZ;
        }
        if (r0 > r1 && sMax > sZ) {
            sMax = sZ;
        }
    }
    if (sMin < 0 && !extend0) {
        sMin = 0;
    }
    if (sMax > 1 && !extend1) {
        sMax = 1;
    }

    if (out->handlesShadingType(3) && out->radialShadedFill(state, shading, sMin, sMax)) {
        return;
    }
    // Two equal circles span no area and no parameter: nothing is painted,
    // as by the raster device (the extensions would otherwise paint the
    // whole clip region in the two end colours).
    if (std::isnan(sMin) || std::isnan(sMax) || (x0 == x1 && y0 == y1 && r0 == r1)) {
        return;
    }

    const double *ctm = state->getCTM();
    // An estimate of the larger radius in device units, taken from the largest matrix entry.
    const double scale = std::max({ std::fabs(ctm[0]), std::fabs(ctm[1]), std::fabs(ctm[2]), std::fabs(ctm[3]) }) * std::max(r0, r1);
    int n = 3;
    if (!(scale < 1)) {
        // A polygon of n sides departs from its circle by r * (1 - cos(pi / n)), and n is chosen
        // to keep that near 0.1 device units. A scale of 20 gives c = 0.995 and about 31 sides.
        // For a huge radius c rounds to 1 and acos to 0, so the cap of 200 is used without
        // dividing.
        const double c = 1 - 0.1 / scale;
        n = c == 1 ? 200 : std::clamp(saturatingDoubleToInt(pi / std::acos(c)), 3, 200);
    }

    // std::clamp needs its bounds in ascending order, and a Domain may run downwards. Parameters
    // in the extensions take the colour of the nearer end.
    auto clampT = [&](double t) { return t0 < t1 ? std::clamp(t, t0, t1) : std::clamp(t, t1, t0); };
    auto colorAtS = [&](double s, GfxColor *color) { shading->getColor(clampT(t0 + s * (t1 - t0)), color); };
    auto stepS = [&](int index) { return sMin + index / static_cast<double>(radialMaxSplits) * (sMax - sMin); };

    auto bandPath = [&](double xa, double ya, double ra, double xb, double yb, double rb) {
        if (enclosed) {
            appendCircle(state, xa, ya, ra, n, false);
            appendCircle(state, xb, yb, rb, n, true);
            return;
        }
        // phi and psi are the directions from a centre to its two tangent points, the same on both
        // circles. Each outline starts at phi on circle a, goes round circle b from phi to psi,
        // then back round a from psi to phi. The two passes sweep opposite ways, so one follows
        // the far side of b and the near side of a, the other the reverse.
        const double phi = alpha + theta + pi / 2;
        const double psi = alpha - theta - pi / 2;
        for (int half = 0; half < 2; ++half) {
            const double bSweep = half == 0 ? -(2 * theta + pi) : pi - 2 * theta;
            const double aSweep = half == 0 ? 2 * theta - pi : 2 * theta + pi;
            state->moveTo(xa + ra * std::cos(phi), ya + ra * std::sin(phi));
            for (int k = 0; k < n; ++k) {
                const double angle = phi + k * bSweep / n;
                state->lineTo(xb + rb * std::cos(angle), yb + rb * std::sin(angle));
            }
            for (int k = 0; k < n; ++k) {
                const double angle = psi + k * aSweep / n;
                state->lineTo(xa + ra * std::cos(angle), ya + ra * std::sin(angle));
            }
            state->closePath();
        }
    };

    const bool stops = out->wantsFillColorStops();
    int ia = 0;
    double sa = sMin;
    double xa = x0 + sa * (x1 - x0), ya = y0 + sa * (y1 - y0), ra = r0 + sa * (r1 - r0);
    GfxColor colorA {}, colorB {}, probe {};
    colorAtS(sa, &colorA);
    double sb = sMax;
    const bool extendHandled = out->handlesRadialExtend(state, shading);

    // Each band starts with the whole remaining range and shrinks it until the colour is uniform,
    // so a flat stretch becomes a single band. With only one slot left the band is taken as it is.
    while (ia < radialMaxSplits) {
        int ib = radialMaxSplits;
        sb = sMax;
        colorAtS(sMax, &colorB);
        if (ia < radialMaxSplits - 1) {
            while (true) {
                if (isSameGfxColor(colorB, colorA, nComps, radialColorDelta)) {
                    // Equal ends are not enough: each slot up to ib is probed, and the band ends
                    // before the first that differs. With ia = 0 and ib = 64, a difference at slot
                    // 41 gives ib = 40.
                    int ic = ia + 1;
                    for (; ic <= ib; ++ic) {
                        colorAtS(stepS(ic), &probe);
                        if (!isSameGfxColor(probe, colorA, nComps, radialColorDelta)) {
                            break;
                        }
                    }
                    if (ic <= ib) {
                        ib = ic - 1;
                    }
                    // If the very next slot differs already, the band still takes one slot;
                    // otherwise ia would not advance and the loop would not end.
                    ib = std::max(ib, ia + 1);
                    sb = stepS(ib);
                    colorAtS(sb, &colorB);
                    break;
                }
                ib = (ia + ib) / 2;
                sb = stepS(ib);
                colorAtS(sb, &colorB);
                // A band of one slot cannot be halved, so it is accepted with whatever colours its
                // ends have.
                if (ib - ia <= 1) {
                    break;
                }
            }
        }

        averageColor(colorA, colorB, nComps, &colorA);
        state->setFillColor(&colorA);
        if (stops) {
            // The stop is placed at the start of the band, unlike in the axial fill, so the
            // closing stop at the end of the range has to be added after the loop.
            out->addFillColorStop(state, (sa - sMin) / (sMax - sMin));
        } else {
            out->updateFillColor(state);
        }

        const double xb = x0 + sb * (x1 - x0), yb = y0 + sb * (y1 - y0), rb = r0 + sb * (r1 - r0);
        if (!extendHandled) {
            bandPath(xa, ya, ra, xb, yb, rb);
        }
        if (!stops && !fillPathPiece()) {
            return;
        }

        ia = ib;
        sa = sb;
        xa = xb;
        ya = yb;
        ra = rb;
        colorA = colorB;
    }

    if (stops) {
        state->setFillColor(&colorA);
        out->addFillColorStop(state, (sb - sMin) / (sMax - sMin));
        appendClipRect(state, xMin, yMin, xMax, yMax);
        out->fill(state);
        state->clearPath();
    }

    // Circles that are not enclosed have had their extensions covered by the range of s.
    if (extendHandled || !enclosed) {
        return;
    }
    GfxColor color;
    // The inside of the smaller circle, which is the start circle or the end circle depending on
    // the radii, painted in that end's colour if that end is extended.
    if ((extend0 && r0 <= r1) || (extend1 && r1 < r0)) {
        const bool start = r0 <= r1;
        shading->getColor(start ? t0 : t1, &color);
        state->setFillColor(&color);
        out->updateFillColor(state);
        appendCircle(state, start ? x0 : x1, start ? y0 : y1, start ? r0 : r1, n, false);
        out->fill(state);
        state->clearPath();
    }
    // Everything outside the larger circle: the clip box with the circle as a hole, which works
    // because the two outlines run in opposite directions.
    if ((extend0 && r1 < r0) || (extend1 && r1 >= r0)) {
        const bool start = r1 < r0;
        shading->getColor(start ? t0 : t1, &color);
        state->setFillColor(&color);
        out->updateFillColor(state);
        appendClipRect(state, xMin, yMin, xMax, yMax);
        appendCircle(state, start ? x0 : x1, start ? y0 : y1, std::max(r0, r1), n, false);
        out->fill(state);
        state->clearPath();
    }
}

void Gfx::doGouraudTriangleShFill(GfxGouraudTriangleShading *shading)
{
    if (out->handlesShadingType(shading->getType()) && out->gouraudTriangleShadedFill(state, shading)) {
        return;
    }
    state->clearPath();
    // The coordinates are placeholders. What counts is the shape of the path, three corners and
    // the closing point, because paintGouraudTriangle overwrites these four points for each piece
    // instead of building a path. The path must therefore stay in the state until the last
    // triangle is done.
    state->moveTo(0, 0);
    state->lineTo(1, 0);
    state->lineTo(0, 1);
    state->closePath();
    std::unique_ptr<GfxState::ReusablePathIterator> path = state->getReusablePath();

    const int nTriangles = shading->getNTriangles();
    // Up to 256 triangles may each be refined fully; above 262144 each is painted as one piece.
    const int startDepth = startDepthFor(nTriangles, 0, gouraudMaxDepth);
    double x0, y0, x1, y1, x2, y2;
    if (!shading->isParameterized()) {
        const int nComps = shading->getColorSpace()->getNumComps();
        GfxColor color0, color1, color2;
        for (int i = 0; i < nTriangles && !shadingFillStopped; ++i) {
            shading->getTriangle(i, &x0, &y0, &color0, &x1, &y1, &color1, &x2, &y2, &color2);
            gouraudFillTriangle(x0, y0, &color0, x1, y1, &color1, x2, y2, &color2, nComps, startDepth, path.get());
        }
    } else {
        // A parameterized shading has at least one function, so index 0 exists. The tolerance is
        // half a percent of that function's input range, 0.005 for a domain of 0 to 1.
        const Function *func = shading->getFunc(0);
        const double tolerance = 0.005 * (func->getDomainMax(0) - func->getDomainMin(0));
        double t0, t1, t2;
        for (int i = 0; i < nTriangles && !shadingFillStopped; ++i) {
            shading->getTriangle(i, &x0, &y0, &t0, &x1, &y1, &t1, &x2, &y2, &t2);
            gouraudFillTriangle(x0, y0, t0, x1, y1, t1, x2, y2, t2, tolerance, startDepth, shading, path.get());
        }
    }
    state->clearPath();
}

void Gfx::paintGouraudTriangle(double x0, double y0, double x1, double y1, double x2, double y2, const GfxColor *color, GfxState::ReusablePathIterator *path)
{
    if (!nextShadingPiece()) {
        return;
    }
    // The path is not cleared afterwards, unlike in the other piece fills, since the iterator goes
    // on using it.
    state->setFillColor(color);
    out->updateFillColor(state);
    path->reset();
    const double points[4][2] = { { x0, y0 }, { x1, y1 }, { x2, y2 }, { x0, y0 } };
    for (const auto &p : points) {
        if (path->isEnd()) {
            error(syntaxError, -1, "Path should not be at end");
        }
        path->setCoord(p[0], p[1]);
        path->next();
    }
    if (!path->isEnd()) {
        error(syntaxError, -1, "Path should be at end");
    }
    out->fill(state);
}

void Gfx::gouraudFillTriangle(double x0, double y0, GfxColor *color0, double x1, double y1, GfxColor *color1, double x2, double y2, GfxColor *color2, int nComps, int depth, GfxState::ReusablePathIterator *path)
{
    if (shadingFillStopped) {
        return;
    }
    // Corners 0 and 2 are not compared directly, so they can differ by up to twice the delta,
    // 1536. The piece takes the colour of its first corner.
    if (depth >= gouraudMaxDepth || (isSameGfxColor(*color0, *color1, nComps, gouraudColorDelta) && isSameGfxColor(*color1, *color2, nComps, gouraudColorDelta))) {
        paintGouraudTriangle(x0, y0, x1, y1, x2, y2, color0, path);
        return;
    }
    // The edge midpoints cut the triangle into three corner triangles and a middle one. Averaging
    // halves the differences at each level: corners 6144 apart are 768 apart after three levels
    // and count as flat.
    const double x01 = (x0 + x1) / 2, y01 = (y0 + y1) / 2;
    const double x12 = (x1 + x2) / 2, y12 = (y1 + y2) / 2;
    const double x02 = (x0 + x2) / 2, y02 = (y0 + y2) / 2;
    GfxColor color01, color12, color02;
    averageColor(*color0, *color1, nComps, &color01);
    averageColor(*color1, *color2, nComps, &color12);
    averageColor(*color0, *color2, nComps, &color02);
    gouraudFillTriangle(x0, y0, color0, x01, y01, &color01, x02, y02, &color02, nComps, depth + 1, path);
    gouraudFillTriangle(x01, y01, &color01, x1, y1, color1, x12, y12, &color12, nComps, depth + 1, path);
    gouraudFillTriangle(x01, y01, &color01, x12, y12, &color12, x02, y02, &color02, nComps, depth + 1, path);
    gouraudFillTriangle(x02, y02, &color02, x12, y12, &color12, x2, y2, color2, nComps, depth + 1, path);
}

void Gfx::gouraudFillTriangle(double x0, double y0, double color0, double x1, double y1, double color1, double x2, double y2, double color2, double refineColorThreshold, int depth, GfxGouraudTriangleShading *shading,
                              GfxState::ReusablePathIterator *path)
{
    // A NaN parameter names no colour: the triangle is left unpainted.
    if (shadingFillStopped || std::isnan(color0) || std::isnan(color1) || std::isnan(color2)) {
        return;
    }
    // The depth is raised before the test, so comparing with > stops at the same level as the >=
    // of the other overload, and the children receive the raised value.
    ++depth;
    const double tM = (color0 + color1 + color2) / 3;
    // The comparison is strict: with a tolerance of 0 a triangle is refined to the last level even
    // if its corners agree.
    const bool flat = std::fabs(color0 - tM) < refineColorThreshold && std::fabs(color1 - tM) < refineColorThreshold && std::fabs(color2 - tM) < refineColorThreshold;
    if (depth > gouraudMaxDepth || flat) {
        GfxColor color {};
        // The parameter is interpolated and the function evaluated only for a finished piece, so
        // colours that lie between those of the corners on the function's course still appear.
        shading->getParameterizedColor(tM, &color);
        paintGouraudTriangle(x0, y0, x1, y1, x2, y2, &color, path);
        return;
    }
    const double x01 = (x0 + x1) / 2, y01 = (y0 + y1) / 2, t01 = (color0 + color1) / 2;
    const double x12 = (x1 + x2) / 2, y12 = (y1 + y2) / 2, t12 = (color1 + color2) / 2;
    const double x02 = (x0 + x2) / 2, y02 = (y0 + y2) / 2, t02 = (color0 + color2) / 2;
    gouraudFillTriangle(x0, y0, color0, x01, y01, t01, x02, y02, t02, refineColorThreshold, depth, shading, path);
    gouraudFillTriangle(x01, y01, t01, x1, y1, color1, x12, y12, t12, refineColorThreshold, depth, shading, path);
    gouraudFillTriangle(x01, y01, t01, x12, y12, t12, x02, y02, t02, refineColorThreshold, depth, shading, path);
    gouraudFillTriangle(x02, y02, t02, x12, y12, t12, x2, y2, color2, refineColorThreshold, depth, shading, path);
}

void Gfx::doPatchMeshShFill(GfxPatchMeshShading *shading)
{
    if (out->handlesShadingType(shading->getType()) && out->patchMeshShadedFill(state, shading)) {
        return;
    }
    const int nPatches = shading->getNPatches();
    // Larger meshes start deeper even while within the budget: 100 patches start at depth 2, which
    // leaves at most 4^4 = 256 pieces each. startDepthFor may raise this further.
    const int specDepth = nPatches > 128 ? 3 : nPatches > 64 ? 2 : nPatches > 16 ? 1 : 0;
    const int startDepth = startDepthFor(nPatches, specDepth, patchMaxDepth);
    double tolerance = patchColorDelta;
    if (shading->isParameterized()) {
        const Function *func = shading->getFunc(0);
        tolerance = 0.005 * (func->getDomainMax(0) - func->getDomainMin(0));
    }
    const int nComps = shading->getColorSpace()->getNumComps();
    // Of a parameterized patch only component 0, the parameter, is compared and interpolated.
    const int patchComps = shading->isParameterized() ? 1 : nComps;
    for (int i = 0; i < nPatches && !shadingFillStopped; ++i) {
        // getPatch returns a buffer that its next call overwrites. That suffices here because
        // fillPatch finishes with it before the next round and recurses on its own quarters.
        fillPatch(shading->getPatch(i), nComps, patchComps, tolerance, startDepth, shading);
    }
}

void Gfx::fillPatch(const GfxPatch *patch, int colorComps, int patchColorComps, double refineColorThreshold, int depth, const GfxPatchMeshShading *shading)
{
    if (shadingFillStopped) {
        return;
    }
    const GfxPatch::ColorValue &c00 = patch->color[0][0];
    const GfxPatch::ColorValue &c01 = patch->color[0][1];
    const GfxPatch::ColorValue &c10 = patch->color[1][0];
    const GfxPatch::ColorValue &c11 = patch->color[1][1];
    // Compares the colours along the four sides; the diagonals are bounded only through them. A
    // NaN makes the comparison false, so such a patch is refined until the last depth, where the
    // pieces with a NaN corner (0,0) drop out.
    bool flat = true;
    for (int k = 0; k < patchColorComps && flat; ++k) {
        flat = std::fabs(c00.c[k] - c01.c[k]) <= refineColorThreshold && std::fabs(c01.c[k] - c11.c[k]) <= refineColorThreshold && std::fabs(c11.c[k] - c10.c[k]) <= refineColorThreshold
            && std::fabs(c10.c[k] - c00.c[k]) <= refineColorThreshold;
    }

    // The piece takes the colour of its corner (0,0) alone, as a Gouraud triangle takes that of
    // its first corner.
    if (depth >= patchMaxDepth || flat) {
        GfxColor color {};
        if (shading->isParameterized()) {
            // A NaN parameter names no colour: the patch is left unpainted.
            if (std::isnan(c00.c[0])) {
                return;
            }
            shading->getParameterizedColor(c00.c[0], &color);
        } else {
            for (int k = 0; k < colorComps && k < gfxColorMaxComps; ++k) {
                color.c[k] = saturatingDoubleToInt(c00.c[k]);
            }
        }
        // Asked only after the NaN test, so an unpainted patch uses up none of the limit, and
        // before the path is begun, so a refusal leaves no outline behind.
        if (!nextShadingPiece()) {
            return;
        }
        // The outline goes (0,0), (0,3), (3,3), (3,0) and back, using the twelve boundary points.
        // The four inner points do not show in a piece; they act only through the subdivision.
        state->moveTo(patch->x[0][0], patch->y[0][0]);
        state->curveTo(patch->x[0][1], patch->y[0][1], patch->x[0][2], patch->y[0][2], patch->x[0][3], patch->y[0][3]);
        state->curveTo(patch->x[1][3], patch->y[1][3], patch->x[2][3], patch->y[2][3], patch->x[3][3], patch->y[3][3]);
        state->curveTo(patch->x[3][2], patch->y[3][2], patch->x[3][1], patch->y[3][1], patch->x[3][0], patch->y[3][0]);
        state->curveTo(patch->x[2][0], patch->y[2][0], patch->x[1][0], patch->y[1][0], patch->x[0][0], patch->y[0][0]);
        state->closePath();
        fillShadingPiece(&color);
        return;
    }

    // Rows split first (the parameter along j), then the columns of each
    // half (the parameter along i).
    GfxPatch rowHalf[2];
    for (int i = 0; i < 4; ++i) {
        splitCubic(patch->x[i], rowHalf[0].x[i], rowHalf[1].x[i]);
        splitCubic(patch->y[i], rowHalf[0].y[i], rowHalf[1].y[i]);
    }
    GfxPatch quarter[2][2]; // [row half][column half]
    for (int h = 0; h < 2; ++h) {
        for (int j = 0; j < 4; ++j) {
            // splitCubic takes consecutive values, and a column is not stored that way, so it is
            // copied out and its halves are copied back.
            double column[4], first[4], second[4];
            for (int i = 0; i < 4; ++i) {
                column[i] = rowHalf[h].x[i][j];
            }
            splitCubic(column, first, second);
            for (int i = 0; i < 4; ++i) {
                quarter[h][0].x[i][j] = first[i];
                quarter[h][1].x[i][j] = second[i];
                // Loads the y values of the same column while the x results are stored, ready for
                // the second split.
                column[i] = rowHalf[h].y[i][j];
            }
            splitCubic(column, first, second);
            for (int i = 0; i < 4; ++i) {
                quarter[h][0].y[i][j] = first[i];
                quarter[h][1].y[i][j] = second[i];
            }
        }
    }

    // The clamp keeps the loop inside the fixed component array. Components that are not
    // interpolated stay 0 in the new corners.
    const int valueCount = std::clamp(patchColorComps, 0, gfxColorMaxComps);
    GfxPatch::ColorValue mid0001 {}, mid0010 {}, mid0111 {}, mid1011 {}, centre {};
    for (int k = 0; k < valueCount; ++k) {
        mid0001.c[k] = (c00.c[k] + c01.c[k]) / 2;
        mid0010.c[k] = (c00.c[k] + c10.c[k]) / 2;
        mid0111.c[k] = (c01.c[k] + c11.c[k]) / 2;
        mid1011.c[k] = (c10.c[k] + c11.c[k]) / 2;
        // The mean of two opposite side midpoints, which equals the mean of all four corners.
        centre.c[k] = (mid0010.c[k] + mid0111.c[k]) / 2;
    }
    // Corner (0,3) of a patch lies along its rows, (3,0) along its columns.
    quarter[0][0].color[0][0] = c00;
    quarter[0][0].color[0][1] = mid0001;
    quarter[0][0].color[1][0] = mid0010;
    quarter[0][0].color[1][1] = centre;
    // The first index of quarter is the half along j, so quarter[1][0] reaches column 3 of the
    // patch and holds the original corner c01 at its own (0,3), while quarter[0][1] holds c10.
    quarter[1][0].color[0][0] = mid0001;
    quarter[1][0].color[0][1] = c01;
    quarter[1][0].color[1][0] = centre;
    quarter[1][0].color[1][1] = mid0111;
    quarter[0][1].color[0][0] = mid0010;
    quarter[0][1].color[0][1] = centre;
    quarter[0][1].color[1][0] = c10;
    quarter[0][1].color[1][1] = mid1011;
    quarter[1][1].color[0][0] = centre;
    quarter[1][1].color[0][1] = mid0111;
    quarter[1][1].color[1][0] = mid1011;
    quarter[1][1].color[1][1] = c11;

    // The order is visible where a patch folds over itself, because pieces painted later lie on
    // top: the half along j advances first, then the half along i. Each level keeps six patches on
    // the stack, which the depth limit bounds.
    fillPatch(&quarter[0][0], colorComps, patchColorComps, refineColorThreshold, depth + 1, shading);
    fillPatch(&quarter[1][0], colorComps, patchColorComps, refineColorThreshold, depth + 1, shading);
    fillPatch(&quarter[0][1], colorComps, patchColorComps, refineColorThreshold, depth + 1, shading);
    fillPatch(&quarter[1][1], colorComps, patchColorComps, refineColorThreshold, depth + 1, shading);
}
