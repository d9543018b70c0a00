/*
 * Turns a SplashPath into an array of straight segments in device space. The constructor works in
 * a fixed order: points are transformed into a temporary array, hints move some of them, then the
 * subpaths are walked and each line or curve piece goes through appendSegment, which asks grow for
 * room and works out slopes and flags. A failed allocation in grow leaves the object empty for
 * good, marked by a negative size. scaleForAA and sortSegments change the finished segments in
 * place.
 */
#include "raster/SplashXPath.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "base/Memory.h"
#include "raster/SplashPath.h"

namespace {

// One stroke-adjust hint in device space. A coordinate strictly inside one of the three windows is
// replaced by t0, tm or t1 respectively.
struct HintRecord
{
    bool vertical;
    double x0a, x0b; // e0 window
    double xma, xmb; // middle window
    double x1a, x1b; // e1 window
    double t0, tm, t1;
};

} // namespace

SplashXPath::SplashXPath(const SplashPath *path, const double *m, double flatness, bool closeSubpaths, bool adjustLines, int linePosition,
                         const double *cullBox)
{
    const int n = path->length;
    if (n <= 0) {
        return;
    }
    auto *tPts = static_cast<SplashPathPoint *>(gmallocnChecked(n, sizeof(SplashPathPoint), true));
    if (!tPts) {
        return;
    }
    for (int i = 0; i < n; ++i) {
        const double x = path->pts[i].x, y = path->pts[i].y;
        tPts[i].x = (y * m[2] + x * m[0]) + m[4];
        tPts[i].y = (y * m[3] + x * m[1]) + m[5];
    }

    if (path->hintsLength > 0) {
        std::vector<HintRecord> records;
        // One hint that is out of range or not axis-aligned turns off adjustment for the whole
        // path, so the second loop can index records and path->hints alike.
        bool usable = true;
        for (int h = 0; h < path->hintsLength && usable; ++h) {
            const SplashStrokeAdjustHint &hint = path->hints[h];
            if (hint.ctrl0 < 0 || hint.ctrl1 < 0 || hint.ctrl0 + 1 >= n || hint.ctrl1 + 1 >= n || hint.firstPt < 0 || hint.lastPt >= n
                || hint.firstPt > hint.lastPt) {
                usable = false;
                break;
            }
            HintRecord r {};
            double e0, e1;
            const SplashPathPoint &a0 = tPts[hint.ctrl0], &a1 = tPts[hint.ctrl0 + 1];
            const SplashPathPoint &b0 = tPts[hint.ctrl1], &b1 = tPts[hint.ctrl1 + 1];
            if (a0.x == a1.x && b0.x == b1.x) {
                r.vertical = true;
                e0 = a0.x;
                e1 = b0.x;
            } else if (a0.y == a1.y && b0.y == b1.y) {
                r.vertical = false;
                e0 = a0.y;
                e1 = b0.y;
            } else {
                usable = false;
                break;
            }
            if (e0 > e1) {
                std::swap(e0, e1);
            }
            r.x0a = e0 - 0.01;
            r.x0b = e0 + 0.01;
            const double mid = (e0 + e1) * 0.5;
            r.xma = mid - 0.01;
            r.xmb = mid + 0.01;
            r.x1a = e1 - 0.01;
            r.x1b = e1 + 0.01;
            // Edges snap to whole pixels, and the far edge stops 0.01 short so that its floor is
            // the last covered pixel: 10.3 and 12.6 become 10 and 12.99, which is pixels 10 to 12.
            // When both round alike, as 10.1 and 10.4 do, 10 and 10.99 keep the shape one pixel
            // wide; adjustLines puts that pixel at linePosition instead.
            const double r0 = std::floor(e0 + 0.5), r1 = std::floor(e1 + 0.5);
            if (r0 == r1) {
                if (adjustLines) {
                    r.t0 = linePosition;
                    r.t1 = linePosition + 1 - 0.01;
                } else {
                    r.t0 = r0;
                    r.t1 = r1 + 1 - 0.01;
                }
            } else {
                r.t0 = r0;
                r.t1 = r1 - 0.01;
            }
            r.tm = (r.t0 + r.t1) * 0.5;
            records.push_back(r);
        }
        if (usable) {
            // Points move only after all records exist, so every window comes from unadjusted
            // edges. Where hints overlap, a later one sees coordinates that an earlier one has
            // moved.
            for (int h = 0; h < path->hintsLength; ++h) {
                const SplashStrokeAdjustHint &hint = path->hints[h];
                const HintRecord &r = records[h];
                for (int j = hint.firstPt; j <= hint.lastPt; ++j) {
                    double &v = r.vertical ? tPts[j].x : tPts[j].y;
                    if (v > r.x0a && v < r.x0b) {
                        v = r.t0;
                    } else if (v > r.xma && v < r.xmb) {
                        v = r.tm;
                    } else if (v > r.x1a && v < r.x1b) {
                        v = r.t1;
                    }
                }
            }
        }
    }

    double curX = 0, curY = 0, firstX = 0, firstY = 0;
    int i = 0;
    while (i < n) {
        const unsigned char f = path->flags[i];
        if (f & splashPathFirst) {
            curX = firstX = tPts[i].x;
            curY = firstY = tPts[i].y;
            ++i;
            continue;
        }
        int last;
        // A curve uses three points, two controls and the end. With fewer left in the path, the
        // point is taken as the end of a line.
        if ((f & splashPathCurve) && i + 2 < n) {
            appendFlattenedCurve(curX, curY, tPts[i].x, tPts[i].y, tPts[i + 1].x, tPts[i + 1].y, tPts[i + 2].x, tPts[i + 2].y, flatness, cullBox);
            last = i + 2;
            i += 3;
        } else {
            appendSegment(curX, curY, tPts[i].x, tPts[i].y);
            last = i;
            ++i;
        }
        curX = tPts[last].x;
        curY = tPts[last].y;
        // A subpath that already ends exactly on its first point gets no closing segment, which
        // would have zero length.
        if (closeSubpaths && (path->flags[last] & splashPathLast) && (curX != firstX || curY != firstY)) {
            appendSegment(curX, curY, firstX, firstY);
        }
    }
    std::free(tPts);

    // Checking the finished segments catches overflow in the transform as well as non-finite
    // input.
    for (int s = 0; s < length; ++s) {
        const SplashXPathSegment &seg = segs[s];
        if (!std::isfinite(seg.x0) || !std::isfinite(seg.y0) || !std::isfinite(seg.x1) || !std::isfinite(seg.y1)) {
            length = 0;
            break;
        }
    }
}

SplashXPath::~SplashXPath()
{
    std::free(segs);
}

// Makes room for n more segments by doubling from 32, with the sums in 64 bits so that they cannot
// wrap. On failure the stored segments are freed too, so the path ends up empty and not cut short,
// and the size of -1 makes later calls fail.
bool SplashXPath::grow(int n)
{
    if (static_cast<long long>(length) + n <= size) {
        return true;
    }
    if (size < 0) {
        return false;
    }
    long long newSize = size == 0 ? 32 : size;
    while (newSize < static_cast<long long>(length) + n) {
        newSize *= 2;
    }
    auto *grown = newSize > 0x7fffffff ? nullptr
                                       : static_cast<SplashXPathSegment *>(greallocnChecked(segs, static_cast<int>(newSize), sizeof(SplashXPathSegment), true));
    if (!grown) {
        std::free(segs);
        segs = nullptr;
        length = 0;
        // Later segments are dropped.
        size = -1;
        return false;
    }
    segs = grown;
    size = static_cast<int>(newSize);
    return true;
}

void SplashXPath::appendSegment(double x0, double y0, double x1, double y1)
{
    if (size < 0 || !grow(1)) {
        return;
    }
    SplashXPathSegment &seg = segs[length++];
    seg.x0 = x0;
    seg.y0 = y0;
    seg.x1 = x1;
    seg.y1 = y1;
    seg.flags = 0;
    // Axis-parallel segments store slopes of 0 to avoid dividing by zero, so the flags must be
    // tested before a slope is trusted. A single point carries both flags.
    if (y1 == y0) {
        seg.dxPerDy = seg.dyPerDx = 0;
        seg.flags |= splashXPathHoriz;
        if (x1 == x0) {
            seg.flags |= splashXPathVert;
        }
    } else if (x1 == x0) {
        seg.dxPerDy = seg.dyPerDx = 0;
        seg.flags |= splashXPathVert;
    } else {
        seg.dxPerDy = (x1 - x0) / (y1 - y0);
        seg.dyPerDx = 1 / seg.dxPerDy;
    }
    // The end points stay in path order; this flag tells readers that (x1, y1) is the upper end
    // and also records the direction needed for winding.
    if (y0 > y1) {
        seg.flags |= splashXPathFlip;
    }
}

void SplashXPath::appendFlattenedCurve(double x0, double y0, double x1, double y1, double x2, double y2, double x3, double y3, double flatness,
                                       const double *cullBox)
{
    const double flatness2 = flatness * flatness;
    splashSubdivideCurve(
        x0, y0, x1, y1, x2, y2, x3, y3,
        [flatness2, cullBox](double sx, double sy, double cx1, double cy1, double cx2, double cy2, double ex, double ey) {
            return splashCurvePieceIsFlat((sx + ex) * 0.5, (sy + ey) * 0.5, cx1, cy1, cx2, cy2, flatness2)
                || (cullBox && splashCurvePieceOutside(cullBox, sx, sy, cx1, cy1, cx2, cy2, ex, ey));
        },
        [this](double sx, double sy, double ex, double ey) { appendSegment(sx, sy, ex, ey); });
}

// Scales both axes by 4, which leaves the slopes and flags valid as they are. The factor is
// applied again on each call, and an overflow empties the path.
void SplashXPath::scaleForAA()
{
    for (int i = 0; i < length; ++i) {
        segs[i].x0 *= 4;
        segs[i].y0 *= 4;
        segs[i].x1 *= 4;
        segs[i].y1 *= 4;
        if (!std::isfinite(segs[i].x0) || !std::isfinite(segs[i].y0) || !std::isfinite(segs[i].x1) || !std::isfinite(segs[i].y1)) {
            length = 0;
            return;
        }
    }
}

// Orders segments by their upper end, y first and then x. A flipped segment from (0, 9) to (5, 2)
// therefore sorts as (5, 2).
void SplashXPath::sortSegments()
{
    std::sort(segs, segs + length, [](const SplashXPathSegment &a, const SplashXPathSegment &b) {
        double ax, ay, bx, by;
        if (a.flags & splashXPathFlip) {
            ax = a.x1;
            ay = a.y1;
        } else {
            ax = a.x0;
            ay = a.y0;
        }
        if (b.flags & splashXPathFlip) {
            bx = b.x1;
            by = b.y1;
        } else {
            bx = b.x0;
            by = b.y0;
        }
        return ay < by || (ay == by && ax < bx);
    });
}
