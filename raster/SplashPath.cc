/*
 * Builds a path in two parallel arrays, points and flag bytes, that share one length and one
 * capacity. A subpath starts with moveTo, grows through lineTo and curveTo, and may end with
 * close. curSubpath is the index of its first point, and equals length when no subpath is open.
 * The segment calls ask grow for room before they write; a failed growth empties the path, so a
 * following lineTo reports a missing current point until there is a new moveTo.
 */
#include "raster/SplashPath.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "base/Memory.h"

SplashPath::SplashPath(SplashPath &&other) noexcept
    : pts(other.pts), flags(other.flags), length(other.length), size(other.size), curSubpath(other.curSubpath), hints(other.hints),
      hintsLength(other.hintsLength), hintsSize(other.hintsSize)
{
    // The arrays belong to the new object now; null pointers keep the source's destructor from
    // freeing them.
    other.pts = nullptr;
    other.flags = nullptr;
    other.hints = nullptr;
    other.length = other.size = other.curSubpath = 0;
    other.hintsLength = other.hintsSize = 0;
}

SplashPath &SplashPath::operator=(SplashPath &&other) noexcept
{
    if (this != &other) {
        // Frees the old arrays, then rebuilds the object in place. Without the self-assignment
        // test the arrays would be freed before being taken over.
        this->~SplashPath();
        new (this) SplashPath(std::move(other));
    }
    return *this;
}

SplashPath::~SplashPath()
{
    std::free(pts);
    std::free(flags);
    std::free(hints);
}

void SplashPath::clear()
{
    std::free(pts);
    std::free(flags);
    pts = nullptr;
    flags = nullptr;
    length = size = curSubpath = 0;
    // Hints index points that are gone.
    hintsLength = 0;
}

bool SplashPath::grow(int n)
{
    if (n <= 0 || static_cast<long long>(length) + n <= size) {
        return true;
    }
    const long long needed = static_cast<long long>(length) + n;
    // Capacity doubles from 32: with length 30, size 32 and n = 40, needed is 70 and the new size
    // 128. If doubling passes the int range, the exact need is used.
    long long newSize = size == 0 ? 32 : size;
    while (newSize < needed) {
        newSize *= 2;
    }
    if (newSize > 0x7fffffff) {
        newSize = needed;
    }
    if (needed > 0x7fffffff) {
        std::fputs("Bogus memory allocation size\n", stderr);
        clear();
        return false;
    }
    auto *newPts = static_cast<SplashPathPoint *>(greallocnChecked(pts, static_cast<int>(newSize), sizeof(SplashPathPoint), true));
    if (!newPts) {
        clear();
        return false;
    }
    // Stored before the flags are resized: the old block may have moved, and if the next step
    // fails, clear has to free the current one.
    pts = newPts;
    auto *newFlags = static_cast<unsigned char *>(greallocnChecked(flags, static_cast<int>(newSize), 1, true));
    if (!newFlags) {
        clear();
        return false;
    }
    flags = newFlags;
    size = static_cast<int>(newSize);
    return true;
}

SplashStatus SplashPath::moveTo(double x, double y)
{
    // A moveTo right after another is refused, as it would leave a subpath of one point behind.
    if (onePointSubpath() || !grow(1)) {
        return splashErrBogusPath;
    }
    pts[length] = { x, y };
    flags[length] = splashPathFirst | splashPathLast;
    curSubpath = length++;
    return splashOk;
}

SplashStatus SplashPath::lineTo(double x, double y)
{
    if (noCurrentPoint()) {
        return splashErrNoCurPt;
    }
    if (!grow(1)) {
        return splashErrBogusPath;
    }
    flags[length - 1] &= ~splashPathLast;
    pts[length] = { x, y };
    flags[length] = splashPathLast;
    ++length;
    return splashOk;
}

SplashStatus SplashPath::curveTo(double x1, double y1, double x2, double y2, double x3, double y3)
{
    if (noCurrentPoint()) {
        return splashErrNoCurPt;
    }
    if (!grow(3)) {
        return splashErrBogusPath;
    }
    flags[length - 1] &= ~splashPathLast;
    // The two control points carry the curve flag alone; the end point is an ordinary last point.
    pts[length] = { x1, y1 };
    flags[length++] = splashPathCurve;
    pts[length] = { x2, y2 };
    flags[length++] = splashPathCurve;
    pts[length] = { x3, y3 };
    flags[length++] = splashPathLast;
    return splashOk;
}

SplashStatus SplashPath::close(bool force)
{
    if (noCurrentPoint()) {
        return splashErrNoCurPt;
    }
    // Points (0,0), (4,0), (0,0) already meet, so without force they are just flagged closed. A
    // single point gets a line to itself.
    if (force || curSubpath == length - 1 || pts[length - 1].x != pts[curSubpath].x || pts[length - 1].y != pts[curSubpath].y) {
        const SplashStatus status = lineTo(pts[curSubpath].x, pts[curSubpath].y);
        if (status != splashOk) {
            return status;
        }
    }
    flags[curSubpath] |= splashPathClosed;
    flags[length - 1] |= splashPathClosed;
    // Leaves no current point, so the next segment needs a moveTo.
    curSubpath = length;
    return splashOk;
}

void SplashPath::addStrokeAdjustHint(int ctrl0, int ctrl1, int firstPt, int lastPt)
{
    if (hintsLength == hintsSize) {
        // Doubling beyond 0x3fffffff could overflow an int, so it is handled like a failed
        // allocation.
        const int newSize = hintsSize == 0 ? 8 : (hintsSize > 0x3fffffff ? -1 : hintsSize * 2);
        auto *grown = newSize < 0 ? nullptr : static_cast<SplashStrokeAdjustHint *>(greallocnChecked(hints, newSize, sizeof(SplashStrokeAdjustHint), true));
        if (!grown) {
            std::free(hints);
            hints = nullptr;
            hintsLength = hintsSize = 0;
            return;
        }
        hints = grown;
        hintsSize = newSize;
    }
    hints[hintsLength++] = { ctrl0, ctrl1, firstPt, lastPt };
}

void SplashPath::offset(double dx, double dy)
{
    for (int i = 0; i < length; ++i) {
        pts[i].x += dx;
        pts[i].y += dy;
    }
}

bool SplashPath::getCurPt(double *x, double *y) const
{
    if (noCurrentPoint()) {
        return false;
    }
    *x = pts[length - 1].x;
    *y = pts[length - 1].y;
    return true;
}

void SplashPath::append(const SplashPath *other)
{
    if (other->length == 0 || !grow(other->length)) {
        return;
    }
    // The open subpath of other stays open: with 5 points here and its subpath starting at 2,
    // curSubpath becomes 7.
    curSubpath = length + other->curSubpath;
    std::memcpy(pts + length, other->pts, sizeof(SplashPathPoint) * other->length);
    std::memcpy(flags + length, other->flags, other->length);
    length += other->length;
}
