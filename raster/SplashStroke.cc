// Stroking of Splash: flattening, dashing, one-pixel lines and outlines.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "raster/Splash.h"
#include "raster/SplashBitmap.h"
#include "raster/SplashClip.h"
#include "raster/SplashPath.h"
#include "raster/SplashPattern.h"
#include "raster/SplashState.h"
#include "raster/SplashXPath.h"

namespace {

// Control-point distance, as a fraction of the radius, at which one cubic Bezier closely follows a
// quarter circle.
constexpr double bezierCircle = 0.55228475;
// Half of bezierCircle, so that it can be multiplied by the full line width where the radius is
// half of it: for w = 2, bezierCircle2 * w is about 0.552, the same as bezierCircle times the
// radius 1.
constexpr double bezierCircle2 = 0.276142375;

// Dashes made per stroke at most; beyond this a pathological pattern (a
// huge width keeping everything in view) is cut short.
constexpr long long maxDashes = 1 << 15;

// Rounds half up and clamps to the byte range, so 0.5 gives 127.5 and then 128, and an alpha above
// 1 stays at 255.
unsigned char opacityOf(double alpha)
{
    return static_cast<unsigned char>(std::clamp(splashRound(alpha * 255), 0, 255));
}

void transform(const double *m, double x, double y, double *tx, double *ty)
{
    *tx = x * m[0] + y * m[2] + m[4];
    *ty = x * m[1] + y * m[3] + m[5];
}

// Squared-scale measure of a matrix: half the larger squared length of the
// images of the unit square's diagonals.
double matrixScale(const double *m)
{
    const double d1 = (m[1] - m[3]) * (m[1] - m[3]) + (m[0] - m[2]) * (m[0] - m[2]);
    const double d2 = (m[1] + m[3]) * (m[1] + m[3]) + (m[0] + m[2]) * (m[0] + m[2]);
    // For a uniform scale by 2 both diagonals have a squared length of 8, so the result is 4, the
    // square of the scale. Callers take the square root when they need a length factor.
    return 0.5 * std::max(d1, d2);
}

// The parameter range [t0, t1] of p0 + t·(p1 − p0) inside the box; false
// when the segment misses it.
bool clipSegment(double x0, double y0, double x1, double y1, double bx0, double by0, double bx1, double by1, double *t0, double *t1)
{
    double lo = 0, hi = 1;
    const double dx = x1 - x0, dy = y1 - y0;
    // Each pair p[i], q[i] states one box side as t * p[i] <= q[i], in the order left, right, top,
    // bottom of the coordinate range.
    const double p[4] = { -dx, dx, -dy, dy };
    const double q[4] = { x0 - bx0, bx1 - x0, y0 - by0, by1 - y0 };
    for (int i = 0; i < 4; ++i) {
        if (p[i] == 0) {
            // A segment parallel to this side has no crossing to compute: it is either beyond the
            // side for its whole length or not limited by it.
            if (q[i] < 0) {
                return false;
            }
            continue;
        }
        const double r = q[i] / p[i];
        // A negative p means the segment enters through this side, which raises lo; a positive one
        // means it leaves, which lowers hi. From x = -10 to 30 with a box from 0 to 20, lo becomes
        // 10/40 = 0.25 and hi 30/40 = 0.75.
        if (p[i] < 0) {
            lo = std::max(lo, r);
        } else {
            hi = std::min(hi, r);
        }
    }
    // The segment leaves one side before it has entered through another, so it misses the box. The
    // outputs are left untouched in this case.
    if (!(lo <= hi)) {
        return false;
    }
    *t0 = lo;
    *t1 = hi;
    return true;
}

} // namespace

// Strokes a path with the current line state. The path is first flattened, then cut into dashes,
// both in user space, because the width and dash lengths are user-space values. The device width
// then decides between strokeNarrow, which paints pixel runs directly, and strokeWide, which fills
// an outline. Flattening has to come first, since the dash and outline code treats neighbouring
// points as ends of straight segments.
SplashStatus Splash::stroke(const SplashPath &path)
{
    if (debugMode) {
        std::printf("stroke [dash:%zu] [width:%.2f]:\n", state->lineDash.size(), state->lineWidth);
        dumpPath(path);
    }
    // Set before the early returns, so that a call that paints nothing reports everything as
    // outside the clip.
    opClipRes = splashClipAllOutside;
    if (path.getLength() == 0) {
        return splashErrEmptyPath;
    }
    if (!bitmap->getDataPtr()) {
        return splashOk;
    }
    std::unique_ptr<SplashPath> flat = flattenPath(path, state->matrix, state->flatness);
    if (!state->lineDash.empty() && !dashIsSolid()) {
        flat = makeDashedPath(*flat);
        // The pattern can leave no dash at all, for instance when its entries are all zero; this
        // is reported like an empty input path.
        if (flat->getLength() == 0) {
            return splashErrEmptyPath;
        }
    }
    const double s = matrixScale(state->matrix);
    const double w = state->lineWidth;
    // s * w * w is the squared device width. A thinner line is widened in user space so that it
    // comes out at minLineWidth: with a minLineWidth of 1, a scale of 2 (s = 4) and w = 0.25, the
    // squared width 0.25 is below 1 and the line is stroked with 1 / 2 = 0.5. Testing s > 0 first
    // keeps the division valid.
    if (s > 0 && s * w * w < minLineWidth * minLineWidth) {
        strokeWide(*flat, minLineWidth / std::sqrt(s));
    } else if (bitmap->getMode() == splashModeMono1) {
        if (s * w <= 2) {
            strokeNarrow(*flat);
        } else {
            strokeWide(*flat, w);
        }
    } else if (w == 0) {
        strokeNarrow(*flat);
    } else {
        strokeWide(*flat, w);
    }
    return splashOk;
}

// Copies the path with its curves replaced by lines. Points stay in user space; the matrix serves
// only to measure the error. A curve takes three entries after the current point, two controls and
// the end, and its curve flag is looked up on the first of them.
std::unique_ptr<SplashPath> Splash::flattenPath(const SplashPath &path, const double *matrix, double flatness) const
{
    auto out = std::make_unique<SplashPath>();
    const double flatness2 = flatness * flatness;
    double cullBox[4];
    // Curve pieces that cannot touch the visible area, even with the stroke's reach added, need no
    // fine subdivision, which bounds the work on huge curves.
    strokeReachBox(cullBox);
    const SplashPathPoint *pts = path.getPoints();
    const unsigned char *flags = path.getFlags();
    const int n = path.getLength();
    int i = 0;
    while (i < n) {
        const unsigned char f = flags[i];
        if (f & splashPathFirst) {
            out->moveTo(pts[i].x, pts[i].y);
            ++i;
            continue;
        }
        int last;
        // The bounds tests make sure that a start point and all three curve points exist. A curve
        // entry without them is taken as a plain line point.
        if ((f & splashPathCurve) && i + 2 < n && i > 0) {
            flattenCurve(pts[i - 1].x, pts[i - 1].y, pts[i].x, pts[i].y, pts[i + 1].x, pts[i + 1].y, pts[i + 2].x, pts[i + 2].y, matrix, flatness2,
                         out.get(), cullBox);
            last = i + 2;
            i += 3;
        } else {
            out->lineTo(pts[i].x, pts[i].y);
            last = i;
            ++i;
        }
        // The closed flag is read from the last point consumed, which for a curve is its end and
        // not a control point.
        if (flags[last] & splashPathClosed) {
            out->close(false);
        }
    }
    return out;
}

void Splash::flattenCurve(double x0, double y0, double x1, double y1, double x2, double y2, double x3, double y3, const double *matrix,
                          double flatness2, SplashPath *fPath, const double *cullBox) const
{
    // The flatness is measured in device space; the lines stay in user space.
    splashSubdivideCurve(
        x0, y0, x1, y1, x2, y2, x3, y3,
        [matrix, flatness2, cullBox](double sx, double sy, double cx1, double cy1, double cx2, double cy2, double ex, double ey) {
            double mx, my, tx1, ty1, tx2, ty2;
            // The middle of the chord is compared with both control points in device space, so the
            // allowed error is in pixels whatever the scale of the matrix.
            transform(matrix, (sx + ex) * 0.5, (sy + ey) * 0.5, &mx, &my);
            transform(matrix, cx1, cy1, &tx1, &ty1);
            transform(matrix, cx2, cy2, &tx2, &ty2);
            if (splashCurvePieceIsFlat(mx, my, tx1, ty1, tx2, ty2, flatness2)) {
                return true;
            }
            // A null cullBox turns culling off, and subdivision then depends on flatness alone.
            if (!cullBox) {
                return false;
            }
            double ts0, tt0, ts3, tt3;
            transform(matrix, sx, sy, &ts0, &tt0);
            transform(matrix, ex, ey, &ts3, &tt3);
            // A piece outside the box is accepted as it is, even when still curved. It becomes one
            // line that keeps the true end point, so the following pieces still connect.
            return splashCurvePieceOutside(cullBox, ts0, tt0, tx1, ty1, tx2, ty2, ts3, tt3);
        },
        [fPath](double, double, double ex, double ey) { fPath->lineTo(ex, ey); });
}

// A dash pattern whose period is under half a device pixel, or one that
// cannot be walked (negative or non-finite entries), strokes solid.
bool Splash::dashIsSolid() const
{
    double total = 0;
    for (double d : state->lineDash) {
        if (!std::isfinite(d) || d < 0) {
            return true;
        }
        total += d;
    }
    // An all-zero pattern is not solid: makeDashedPath returns an empty path for it, and stroke
    // then draws nothing.
    if (total == 0) {
        return false;
    }
    // The square root turns the squared scale into a length factor. Entries 0.1 and 0.1 at a scale
    // of 2 span 0.4 pixel and are stroked solid.
    return total * std::sqrt(matrixScale(state->matrix)) < 0.5;
}

// Computes the device-space box outside which geometry cannot matter to the stroke. flattenPath
// and makeDashedPath share it, so both cull by the same limits.
void Splash::strokeReachBox(double box[4]) const
{
    const double *m = state->matrix;
    // The root of the summed squares of the linear part is never less than the matrix's largest
    // stretch in any direction, so rotation and skew are covered as well.
    const double scale = std::sqrt(m[0] * m[0] + m[1] * m[1] + m[2] * m[2] + m[3] * m[3]);
    const double width = std::max(std::abs(state->lineWidth), minLineWidth);
    // A miter tip may reach further than the line's edge, so the width is multiplied by the miter
    // limit when that exceeds 1. A width of 2 under a uniform scale of 3 with limit 10 gives about
    // 2 * 4.243 * 10 + 2 = 86.9 pixels.
    double reach = width * scale * std::max(1.0, std::abs(state->miterLimit)) + 2;
    if (std::isnan(reach)) {
        // A zero times an infinity gives NaN, which would spoil the comparisons with the box. An
        // infinite reach simply culls nothing.
        reach = std::numeric_limits<double>::infinity();
    }
    const SplashClip *clip = state->clip.get();
    box[0] = clip->getXMin() - reach;
    box[1] = clip->getYMin() - reach;
    box[2] = clip->getXMax() + reach;
    box[3] = clip->getYMax() + reach;
}

// Cuts a flattened path into open pieces, one for each visible dash, in user space. The pattern
// restarts at each subpath and runs on across its corners. Parts out of view still advance the
// pattern, so visible dashes keep their places.
std::unique_ptr<SplashPath> Splash::makeDashedPath(const SplashPath &path) const
{
    auto out = std::make_unique<SplashPath>();
    const std::vector<double> &dash = state->lineDash;
    const int dashCount = static_cast<int>(dash.size());
    double total = 0;
    for (double d : dash) {
        total += d;
    }
    if (dashCount == 0 || total == 0 || !std::isfinite(total)) {
        return out;
    }
    // The on/off state at an entry boundary repeats after this length.
    const double period = dashCount % 2 ? 2 * total : total;

    double phase = state->lineDashPhase;
    if (!std::isfinite(phase)) {
        phase = 0;
    }
    // Brings the phase into one run of the pattern; floor also handles negative values. With a
    // total of 5, a phase of -2 becomes 3.
    phase -= std::floor(phase / total) * total;
    bool startOn = true;
    int startIdx = 0;
    // Finds the entry in which the phase falls. With entries 3 and 2 and a phase of 4, the first
    // is used up and the walk starts 1 unit into the gap. A zero phase skips the search, so a
    // leading entry of length 0 is still walked and can give a point-sized dash.
    if (phase > 0) {
        while (startIdx < dashCount && phase >= dash[startIdx]) {
            startOn = !startOn;
            phase -= dash[startIdx];
            ++startIdx;
        }
        if (startIdx == dashCount) {
            return out;
        }
    }

    // Dashes wholly outside this device box (the clip grown by what a
    // stroke of this width can reach) are skipped by arithmetic alone.
    const double *m = state->matrix;
    double box[4];
    strokeReachBox(box);
    const double bx0 = box[0], by0 = box[1], bx1 = box[2], by1 = box[3];

    const SplashPathPoint *pts = path.getPoints();
    const unsigned char *flags = path.getFlags();
    const int n = path.getLength();
    long long dashes = 0;
    int i = 0;
    while (i < n && dashes < maxDashes) {
        int j = i;
        // Finds the subpath's last point; the bound also ends a subpath whose last flag is absent.
        while (j < n - 1 && !(flags[j] & splashPathLast)) {
            ++j;
        }
        bool on = startOn;
        int idx = startIdx;
        double left = dash[startIdx] - phase;
        // True when the next dash piece must begin with a moveTo. It stays false while a dash
        // continues round a corner, so the outline code sees connected segments there and makes a
        // join.
        bool newPath = true;

        // Moves to the next entry, wrapping at the end of the array. The on/off state flips
        // separately from the index, so with an odd count it differs from one run to the next.
        // Gaps count towards maxDashes as well.
        const auto nextEntry = [&]() {
            on = !on;
            if (++idx == dashCount) {
                idx = 0;
            }
            left = dash[idx];
            newPath = true;
            ++dashes;
        };
        // Walks the pattern over a length without producing points. It must leave on, idx and left
        // as the drawing loop would have left them.
        const auto advance = [&](double len) {
            while (len > 0) {
                if (len < left) {
                    left -= len;
                    return;
                }
                len -= left;
                nextEntry();
                // Whole periods are dropped only at an entry boundary, where they change nothing.
                // With entries 3 and 2, at the start of the dash, a skip of 1004 first uses 3,
                // then reduces 1001 to 1, and ends 1 unit into the gap, as 1004 mod 5 = 4
                // requires.
                if (len > period) {
                    len = std::fmod(len, period);
                }
            }
        };

        for (int k = i + 1; k <= j && dashes < maxDashes; ++k) {
            const double x0 = pts[k - 1].x, y0 = pts[k - 1].y, x1 = pts[k].x, y1 = pts[k].y;
            const double segLen = splashDist(x0, y0, x1, y1);
            // Repeated points and lengths that are NaN or infinite are passed over without
            // touching the pattern or newPath, so a duplicate point does not break a dash in two.
            if (!(segLen > 0) || !std::isfinite(segLen)) {
                continue;
            }
            double dx0, dy0, dx1, dy1, t0, t1;
            transform(m, x0, y0, &dx0, &dy0);
            transform(m, x1, y1, &dx1, &dy1);
            // Clipping is done in device space, but the returned range also holds in user space,
            // because an affine map keeps ratios along a line.
            if (!clipSegment(dx0, dy0, dx1, dy1, bx0, by0, bx1, by1, &t0, &t1)) {
                advance(segLen);
                // Without this, a dash still on after the skipped part would be joined to the
                // previous piece by a false line.
                newPath = true;
                continue;
            }
            if (t0 > 0) {
                advance(t0 * segLen);
                newPath = true;
            }
            double sx = x0 + t0 * (x1 - x0), sy = y0 + t0 * (y1 - y0);
            const double ex = x0 + t1 * (x1 - x0), ey = y0 + t1 * (y1 - y0);
            // From here on, only the part in view is walked, with its length in user units so that
            // it can be compared with the dash entries.
            double len = (t1 - t0) * segLen;
            while (len > 0 && dashes < maxDashes) {
                // The current entry covers the rest of the segment. On equality left drops to 0,
                // and the test below moves on, so the next segment starts with a fresh entry.
                if (left >= len) {
                    if (on) {
                        if (newPath) {
                            out->moveTo(sx, sy);
                            newPath = false;
                        }
                        out->lineTo(ex, ey);
                    }
                    left -= len;
                    len = 0;
                } else {
                    // The entry ends inside the segment, which is cut at that fraction. A length
                    // of 10 with entries 3 and 2 gives dashes 0 to 3 and 5 to 8, with gaps 3 to 5
                    // and 8 to 10.
                    const double f = left / len;
                    const double cx = sx + f * (ex - sx), cy = sy + f * (ey - sy);
                    if (on) {
                        if (newPath) {
                            out->moveTo(sx, sy);
                            newPath = false;
                        }
                        out->lineTo(cx, cy);
                    }
                    sx = cx;
                    sy = cy;
                    len -= left;
                    left = 0;
                }
                if (left <= 0) {
                    nextEntry();
                }
            }
            // The tail beyond the box is skipped too, so that the next segment starts at the right
            // place in the pattern.
            if (t1 < 1) {
                advance((1 - t1) * segLen);
                newPath = true;
            }
        }
        i = j + 1;
    }

    // A path whose points all coincide has no length to dash. It is passed on as one zero-length
    // piece, from which round caps can still make a dot.
    if (out->getLength() == 0 && n > 0) {
        bool allSame = true;
        for (int k = 1; k < n && allSame; ++k) {
            allSame = pts[k].x == pts[0].x && pts[k].y == pts[0].y;
        }
        if (allSame) {
            out->moveTo(pts[0].x, pts[0].y);
            out->lineTo(pts[0].x, pts[0].y);
        }
    }
    return out;
}

// Paints a line one pixel thick from the device-space segments of a SplashXPath, row by row
// through one pipe, and sums up the clip tests in opClipRes.
void Splash::strokeNarrow(const SplashPath &path)
{
    const SplashClip *clipBox = state->clip.get();
    const double cullBox[4] = { clipBox->getXMin() - 2, clipBox->getYMin() - 2, clipBox->getXMax() + 2, clipBox->getYMax() + 2 };
    SplashXPath xPath(&path, state->matrix, state->flatness, false, false, 0, cullBox);
    SplashPipe pipe;
    setupPipe(&pipe, 0, 0, state->strokePattern, nullptr, opacityOf(state->strokeAlpha), false, false);
    const SplashClip *clip = state->clip.get();
    int nInside = 0, nOutside = 0, nPartial = 0;
    const int width = bitmap->getWidth(), height = bitmap->getHeight();
    const auto paintPixel = [&](int x, int y, bool noClip) {
        // The bitmap bounds are checked even when the clip test is waived, since a clip result
        // says nothing here about the bitmap's size.
        if (y >= 0 && y < height && x >= 0 && x < width && (noClip || clip->testPixel(x, y))) {
            movePipeTo(&pipe, x, y);
            (this->*pipe.runner)(&pipe);
        }
    };
    const SplashXPathSegment *segs = xPath.getSegments();
    for (int i = 0; i < xPath.getLength(); ++i) {
        const SplashXPathSegment &seg = segs[i];
        double ux, uy, lx, ly;
        // Orders the end points by y so that the rows below can be walked downwards whatever the
        // direction of the segment.
        if (seg.y0 <= seg.y1) {
            ux = seg.x0;
            uy = seg.y0;
            lx = seg.x1;
            ly = seg.y1;
        } else {
            ux = seg.x1;
            uy = seg.y1;
            lx = seg.x0;
            ly = seg.y0;
        }
        int y0i = splashFloor(uy), y1i = splashFloor(ly);
        int x0i = splashFloor(ux), x1i = splashFloor(lx);
        const SplashClipResult clipRes = clip->testRectangle(std::min(x0i, x1i), y0i, std::max(x0i, x1i), y1i);
        if (clipRes == splashClipAllInside) {
            ++nInside;
        } else if (clipRes == splashClipAllOutside) {
            ++nOutside;
            continue;
        } else {
            ++nPartial;
        }
        const bool noClip = clipRes == splashClipAllInside;
        // Both ends lie in the same pixel row, so one span covers the segment and no slope is
        // needed.
        if (y0i == y1i) {
            paintSpan(&pipe, std::min(x0i, x1i), std::max(x0i, x1i), y0i, noClip);
            continue;
        }
        // Measures from the segment's stored first point, so it gives the same line whether or not
        // the ends were swapped above.
        const auto xAt = [&](double y) { return seg.x0 + (y - seg.y0) * seg.dxPerDy; };
        // Rows outside the clip are cut off before the walk, and the x at the new end is
        // recomputed from the slope. A very tall segment therefore costs only its rows within the
        // clip.
        if (y0i < clip->getYMinI()) {
            y0i = clip->getYMinI();
            x0i = splashFloor(xAt(clip->getYMin()));
        }
        if (y1i > clip->getYMaxI()) {
            y1i = clip->getYMaxI();
            x1i = splashFloor(xAt(clip->getYMax()));
        }
        if (x1i < x0i) {
            for (int y = y0i; y <= y1i; ++y) {
                // The last row aims one pixel past the end so that the shared span code, which
                // stops short of xb, still includes the end pixel. The INT_MIN and INT_MAX tests
                // keep these steps of one from overflowing.
                const int xb = y < y1i ? splashFloor(xAt(static_cast<double>(y) + 1)) : (x1i == INT_MIN ? x1i : x1i - 1);
                if (x0i != xb) {
                    paintSpan(&pipe, xb == INT_MAX ? xb : xb + 1, x0i, y, noClip);
                } else {
                    paintPixel(x0i, y, noClip);
                }
                x0i = xb;
            }
        } else {
            for (int y = y0i; y <= y1i; ++y) {
                // Each row runs up to the pixel where the next one starts. From (0.5, 0.5) to
                // (6.5, 2.5) the rows cover 0 to 1, 2 to 4 and 5 to 6, so no pixel of the segment
                // is painted twice, which would show with a translucent stroke.
                const int xb = y < y1i ? splashFloor(xAt(static_cast<double>(y) + 1)) : (x1i == INT_MAX ? x1i : x1i + 1);
                if (x0i != xb) {
                    paintSpan(&pipe, x0i, xb == INT_MIN ? xb : xb - 1, y, noClip);
                } else {
                    paintPixel(x0i, y, noClip);
                }
                x0i = xb;
            }
        }
    }
    // Some segments inside and others outside also count as partial; with no segments at all the
    // result is all outside.
    if (nPartial || (nInside && nOutside)) {
        opClipRes = splashClipPartial;
    } else if (nInside) {
        opClipRes = splashClipAllInside;
    } else {
        opClipRes = splashClipAllOutside;
    }
}

void Splash::strokeWide(const SplashPath &path, double w)
{
    // The path arrives already flattened and dashed from stroke, so flattening is turned off here;
    // doing it again would dash the dashes.
    std::unique_ptr<SplashPath> outline = makeStrokePath(path, w, false);
    fillWithPattern(*outline, false, state->strokePattern, state->strokeAlpha);
}

// Builds the stroke's area in user space. Each segment becomes a closed four-sided piece, with
// caps built into the ends of open subpaths, and each corner gets a separate closed wedge. These
// pieces overlap and are meant to be filled together. With flatten set, the input is first
// flattened and dashed as in stroke.
std::unique_ptr<SplashPath> Splash::makeStrokePath(const SplashPath &path, double w, bool flatten) const
{
    auto pathOut = std::make_unique<SplashPath>();
    if (path.getLength() == 0) {
        return pathOut;
    }
    std::unique_ptr<SplashPath> own;
    const SplashPath *pathIn = &path;
    if (flatten) {
        own = flattenPath(path, state->matrix, state->flatness);
        if (!state->lineDash.empty() && !dashIsSolid()) {
            own = makeDashedPath(*own);
            if (own->getLength() == 0) {
                return pathOut;
            }
        }
        pathIn = own.get();
    }
    const SplashPathPoint *P = pathIn->getPoints();
    const unsigned char *F = pathIn->getFlags();
    const int n = pathIn->getLength();
    const int lineCap = state->lineCap;
    const int lineJoin = state->lineJoin;
    const double miterLimit = state->miterLimit;
    const bool strokeAdjust = state->strokeAdjust;
    const double k = bezierCircle, k2 = bezierCircle2;

    // Returns the last index of a run of coincident points without leaving the subpath. In the
    // main loop i0 to i1 is the run at the segment's start, j0 to j1 the one at its end, and k0
    // the point after that, so duplicates yield no zero-length segments.
    const auto runEnd = [&](int i) {
        while (i + 1 < n && !(F[i] & splashPathLast) && P[i + 1].x == P[i].x && P[i + 1].y == P[i].y) {
            ++i;
        }
        return i;
    };

    // The left, right and join values are point indexes in pathOut. Suffix 2 is the segment being
    // built, 1 the one before and 0 the one before that; they serve only the adjustment hints.
    int subpathStart0 = 0, subpathStart1 = 0, seg = 0;
    bool closed = false;
    int left0 = 0, left1 = 0, left2 = 0, right0 = 0, right1 = 0, right2 = 0, join0 = 0, join1 = 0, join2 = 0;
    int leftFirst = 0, rightFirst = 0, firstPt = 0;
    int i0 = 0, i1 = runEnd(0);
    while (i1 < n) {
        if (F[i0] & splashPathFirst) {
            subpathStart0 = i0;
            subpathStart1 = i1;
            seg = 0;
            closed = (F[i0] & splashPathClosed) != 0;
        }
        const int j0 = i1 + 1;
        const int j1 = j0 < n ? runEnd(j0) : j0;
        if (F[i1] & splashPathLast) {
            // The whole subpath is one point, so it has no direction. A round cap gives a full
            // circle of four curves; the other caps give nothing.
            if ((F[i0] & splashPathFirst) && lineCap == splashLineCapRound) {
                const double x = P[i0].x, y = P[i0].y, r = w / 2;
                pathOut->moveTo(x + r, y);
                pathOut->curveTo(x + r, y + k2 * w, x + k2 * w, y + r, x, y + r);
                pathOut->curveTo(x - k2 * w, y + r, x - r, y + k2 * w, x - r, y);
                pathOut->curveTo(x - r, y - k2 * w, x - k2 * w, y - r, x, y - r);
                pathOut->curveTo(x + k2 * w, y - r, x + r, y - k2 * w, x + r, y);
                pathOut->close();
            }
            i0 = j0;
            i1 = j1;
            continue;
        }
        if (j0 >= n) {
            break;
        }
        const bool last = (F[j1] & splashPathLast) != 0;
        // After the last segment, the next point wraps round to the one following the start run.
        // On a closed subpath this gives the direction of its first segment, needed for the
        // closing join.
        const int k0 = last ? subpathStart1 + 1 : j1 + 1;

        double d = splashDist(P[i1].x, P[i1].y, P[j0].x, P[j0].y);
        double ux, uy;
        // Distinct points can still yield a zero distance through underflow, or an infinite one
        // through overflow. A fixed direction keeps the division from spreading bad values into
        // the outline.
        if (d == 0 || !std::isfinite(d)) {
            ux = 1;
            uy = 0;
        } else {
            d = 1 / d;
            ux = d * (P[j0].x - P[i1].x);
            uy = d * (P[j0].y - P[i1].y);
        }
        // (hx, hy) is half the width along the segment, and (-hy, hx) is that vector turned by a
        // quarter. For w = 2 and a segment along +x it is (1, 0), so the edges lie at y + 1 and y
        // - 1.
        const double hx = 0.5 * w * ux, hy = 0.5 * w * uy;

        double x = P[i0].x, y = P[i0].y;
        if (pathOut->moveTo(x - hy, y + hx) != splashOk) {
            break;
        }
        if (i0 == subpathStart0) {
            firstPt = pathOut->getLength() - 1;
        }
        // A closed subpath has no free end; its start is covered by the join made after its last
        // segment.
        if (i0 == subpathStart0 && !closed) {
            switch (lineCap) {
            case splashLineCapButt:
                pathOut->lineTo(x + hy, y - hx);
                break;
            case splashLineCapRound:
                // Two quarter curves meeting at (x - hx, y - hy), half a width behind the start.
                pathOut->curveTo(x - hy - k * hx, y + hx - k * hy, x - hx - k * hy, y - hy + k * hx, x - hx, y - hy);
                pathOut->curveTo(x - hx + k * hy, y - hy - k * hx, x + hy - k * hx, y - hx - k * hy, x + hy, y - hx);
                break;
            case splashLineCapProjecting:
                pathOut->lineTo(x - hx - hy, y + hx - hy);
                pathOut->lineTo(x - hx + hy, y - hx - hy);
                pathOut->lineTo(x + hy, y - hx);
                break;
            default:
                pathOut->lineTo(x + hy, y - hx);
                break;
            }
        } else {
            pathOut->lineTo(x + hy, y - hx);
        }
        // left2 is the point where one long side starts; right2, set below, is where the other
        // starts on its way back. Their distance from firstPt depends on the cap, which is why the
        // indexes are recorded and not computed.
        left2 = pathOut->getLength() - 1;

        x = P[j0].x;
        y = P[j0].y;
        pathOut->lineTo(x + hy, y - hx);
        if (last && !closed) {
            switch (lineCap) {
            case splashLineCapButt:
                pathOut->lineTo(x - hy, y + hx);
                break;
            case splashLineCapRound:
                pathOut->curveTo(x + hy + k * hx, y - hx + k * hy, x + hx + k * hy, y + hy - k * hx, x + hx, y + hy);
                pathOut->curveTo(x + hx - k * hy, y + hy + k * hx, x - hy + k * hx, y + hx + k * hy, x - hy, y + hx);
                break;
            case splashLineCapProjecting:
                pathOut->lineTo(x + hy + hx, y - hx + hy);
                pathOut->lineTo(x - hy + hx, y + hx + hy);
                pathOut->lineTo(x - hy, y + hx);
                break;
            default:
                pathOut->lineTo(x - hy, y + hx);
                break;
            }
        } else {
            pathOut->lineTo(x - hy, y + hx);
        }
        right2 = pathOut->getLength() - 1;
        pathOut->close(strokeAdjust);
        // Read after the close, so it is the index at which a join added next will begin.
        join2 = pathOut->getLength();

        if ((!last || closed) && k0 < n) {
            double vx, vy;
            const double dv = splashDist(P[j1].x, P[j1].y, P[k0].x, P[k0].y);
            if (dv == 0 || !std::isfinite(dv)) {
                vx = 1;
                vy = 0;
            } else {
                vx = (P[k0].x - P[j1].x) / dv;
                vy = (P[k0].y - P[j1].y) / dv;
            }
            const double gx = 0.5 * w * vx, gy = 0.5 * w * vy;
            const double dot = ux * vx + uy * vy;
            const double cross = ux * vy - uy * vx;
            double miter, m;
            // Near a full reversal 1 + dot approaches 0 and the miter would grow without limit.
            // For a non-negative miterLimit the value set here fails the later test, so the corner
            // is bevelled.
            if (dot < -0.9999) {
                miter = (miterLimit + 1) * (miterLimit + 1);
                m = 0;
            } else {
                // The squared ratio of miter length to line width. A right-angle turn has dot = 0,
                // so the ratio is the root of 2, about 1.414, and m = 1 puts the tip half a width
                // beyond the edge's end. Rounding may push the value just below 1, hence the clamp
                // before the root.
                miter = 2 / (1 + dot);
                if (miter < 1) {
                    miter = 1;
                }
                m = std::sqrt(miter - 1);
            }
            // Segments running straight on need no join. A reversal also has a zero cross product,
            // but the opposite signs of a direction component reveal it.
            const bool hasAngle = cross != 0 || ux * vx < 0 || uy * vy < 0;
            if (hasAngle) {
                if (lineJoin == splashLineJoinRound) {
                    // The sign of the turn tells on which side the two edges leave a gap, and the
                    // wedge is built there; on the inner side the pieces already overlap.
                    if (cross < 0) {
                        double a = std::atan2(ux, -uy);
                        const double aNext = std::atan2(vx, -vy);
                        // Brings the angles into turning order, so that the span is positive
                        // although atan2 jumps at half a turn.
                        if (a < aNext) {
                            a += 2 * M_PI;
                        }
                        const double span = (a - aNext) / M_PI;
                        // Up to about a quarter turn, one curve is close enough to the arc. At
                        // exactly a quarter, span is 0.5 and kappa equals bezierCircle times the
                        // radius w / 2.
                        if (span < 0.501) {
                            const double kappa = span * k * w;
                            pathOut->moveTo(x, y);
                            pathOut->lineTo(x - gy, y + gx);
                            pathOut->curveTo(x - gy - kappa * vx, y + gx - kappa * vy, x - hy + kappa * ux, y + hx + kappa * uy, x - hy, y + hx);
                        } else {
                            const double D = splashDist(-gy, gx, -hy, hx);
                            if (D > 0) {
                                // A wider arc is split in two at its middle angle. Each half takes
                                // half the span, hence the halved constant, and the chord divided
                                // by D gives the tangent direction at the middle.
                                const double kappa = span * k2 * w;
                                const double theta = (a + aNext) / 2;
                                const double mx = x + 0.5 * w * std::cos(theta), my = y + 0.5 * w * std::sin(theta);
                                pathOut->moveTo(x, y);
                                pathOut->lineTo(x - gy, y + gx);
                                pathOut->curveTo(x - gy - kappa * vx, y + gx - kappa * vy, mx + kappa * (hy - gy) / D, my + kappa * (gx - hx) / D, mx, my);
                                pathOut->curveTo(mx - kappa * (hy - gy) / D, my - kappa * (gx - hx) / D, x - hy + kappa * ux, y + hx + kappa * uy, x - hy,
                                                 y + hx);
                            }
                        }
                    } else {
                        // Mirror case, with the gap at (hy, -hx). An exact reversal, where cross
                        // is 0, is handled here too and gets a half circle.
                        const double a = std::atan2(-ux, uy);
                        double aNext = std::atan2(-vx, vy);
                        if (aNext < a) {
                            aNext += 2 * M_PI;
                        }
                        const double span = (aNext - a) / M_PI;
                        if (span < 0.501) {
                            const double kappa = span * k * w;
                            pathOut->moveTo(x, y);
                            pathOut->lineTo(x + hy, y - hx);
                            pathOut->curveTo(x + hy + kappa * ux, y - hx + kappa * uy, x + gy - kappa * vx, y - gx - kappa * vy, x + gy, y - gx);
                        } else {
                            const double D = splashDist(gy, -gx, hy, -hx);
                            if (D > 0) {
                                const double kappa = span * k2 * w;
                                const double theta = (a + aNext) / 2;
                                const double mx = x + 0.5 * w * std::cos(theta), my = y + 0.5 * w * std::sin(theta);
                                pathOut->moveTo(x, y);
                                pathOut->lineTo(x + hy, y - hx);
                                pathOut->curveTo(x + hy + kappa * ux, y - hx + kappa * uy, mx - kappa * (gy - hy) / D, my - kappa * (hx - gx) / D, mx, my);
                                pathOut->curveTo(mx + kappa * (gy - hy) / D, my + kappa * (hx - gx) / D, x + gy - kappa * vx, y - gx - kappa * vy, x + gy,
                                                 y - gx);
                            }
                        }
                    }
                } else {
                    pathOut->moveTo(x, y);
                    // miter holds the squared ratio, so its root is compared with the limit. A
                    // right-angle corner stays pointed with a limit of 10 and is cut flat with a
                    // limit of 1.4.
                    const bool drawMiter = lineJoin == splashLineJoinMiter && std::sqrt(miter) <= miterLimit;
                    if (cross < 0) {
                        pathOut->lineTo(x - gy, y + gx);
                        if (drawMiter) {
                            // The tip lies on the first segment's edge, extended by m half-widths;
                            // without this point the wedge is a plain bevel triangle.
                            pathOut->lineTo(x - hy + hx * m, y + hx + hy * m);
                        }
                        pathOut->lineTo(x - hy, y + hx);
                    } else {
                        pathOut->lineTo(x + hy, y - hx);
                        if (drawMiter) {
                            pathOut->lineTo(x + hy + hx * m, y - hx + hy * m);
                        }
                        pathOut->lineTo(x + gy, y - gx);
                    }
                }
                pathOut->close();
            }
        }

        // The hints refer to points by their index in pathOut, so the offsets used here depend on
        // how many points the caps and sides above produce. A change to a cap's point count has to
        // be matched here.
        if (strokeAdjust) {
            if (i0 == subpathStart0 && !closed) {
                if (lineCap == splashLineCapButt) {
                    pathOut->addStrokeAdjustHint(firstPt, left2 + 1, firstPt, firstPt + 1);
                    if (last) {
                        pathOut->addStrokeAdjustHint(firstPt, left2 + 1, left2 + 1, left2 + 2);
                    }
                } else if (lineCap == splashLineCapProjecting) {
                    if (last) {
                        // A projecting cap places its outer edge from firstPt + 1 to firstPt + 2,
                        // with the far end's outer edge at left2 + 2. Without a far cap, the plain
                        // end edge starts at left2 + 1 instead.
                        pathOut->addStrokeAdjustHint(firstPt + 1, left2 + 2, firstPt + 1, firstPt + 2);
                        pathOut->addStrokeAdjustHint(firstPt + 1, left2 + 2, left2 + 2, left2 + 3);
                    } else {
                        pathOut->addStrokeAdjustHint(firstPt + 1, left2 + 1, firstPt + 1, firstPt + 2);
                    }
                }
            }
            // Hints for a segment's long sides wait until the following segment exists, because
            // they also cover points of the join and of that next piece.
            if (seg >= 1) {
                if (seg >= 2) {
                    pathOut->addStrokeAdjustHint(left1, right1, left0 + 1, right0);
                    pathOut->addStrokeAdjustHint(left1, right1, join0, left2);
                } else {
                    pathOut->addStrokeAdjustHint(left1, right1, firstPt, left2);
                }
                pathOut->addStrokeAdjustHint(left1, right1, right2 + 1, right2 + 1);
            }
            left0 = left1;
            left1 = left2;
            right0 = right1;
            right1 = right2;
            join0 = join1;
            join1 = join2;
            // Kept for closed subpaths, whose last segment must be tied back to the first.
            if (seg == 0) {
                leftFirst = left2;
                rightFirst = right2;
            }
            // No later pass will handle the final segment, so its hints are added now, after the
            // shift that moved it to suffix 1.
            if (last) {
                if (seg >= 2) {
                    pathOut->addStrokeAdjustHint(left1, right1, left0 + 1, right0);
                    pathOut->addStrokeAdjustHint(left1, right1, join0, pathOut->getLength() - 1);
                } else {
                    pathOut->addStrokeAdjustHint(left1, right1, firstPt, pathOut->getLength() - 1);
                }
                if (closed) {
                    pathOut->addStrokeAdjustHint(left1, right1, firstPt, leftFirst);
                    pathOut->addStrokeAdjustHint(left1, right1, rightFirst + 1, rightFirst + 1);
                    pathOut->addStrokeAdjustHint(leftFirst, rightFirst, left1 + 1, right1);
                    pathOut->addStrokeAdjustHint(leftFirst, rightFirst, join1, pathOut->getLength() - 1);
                }
                // Covers the end cap when the subpath has several segments; with just one, the
                // start-cap branch has already paired both ends. This segment has no start cap, so
                // left1 - 1 is its first point.
                if (!closed && seg > 0) {
                    if (lineCap == splashLineCapButt) {
                        pathOut->addStrokeAdjustHint(left1 - 1, left1 + 1, left1 + 1, left1 + 2);
                    } else if (lineCap == splashLineCapProjecting) {
                        pathOut->addStrokeAdjustHint(left1 - 1, left1 + 2, left1 + 2, left1 + 3);
                    }
                }
            }
        }
        // The end run of this segment becomes the start run of the next, so the corner point is
        // shared.
        i0 = j0;
        i1 = j1;
        ++seg;
    }
    return pathOut;
}
