#pragma once

#include "base/Export.h"
#include "raster/SplashTypes.h"

struct SplashPathPoint
{
    double x;
    double y;
};

constexpr unsigned char splashPathFirst = 0x01;
constexpr unsigned char splashPathLast = 0x02;
constexpr unsigned char splashPathClosed = 0x04;
constexpr unsigned char splashPathCurve = 0x08;

struct SplashStrokeAdjustHint
{
    int ctrl0;
    int ctrl1;
    int firstPt;
    int lastPt;
};

// A path as the caller builds it: subpaths of points with flags, in any
// coordinate space, with optional stroke-adjust hints. Memory exhaustion
// never aborts: the path is left empty (points) or without hints.
class VELDRIN_EXPORT SplashPath
{
public:
    SplashPath() = default;
    SplashPath(SplashPath &&other) noexcept;
    SplashPath &operator=(SplashPath &&other) noexcept;
    SplashPath(const SplashPath &) = delete;
    SplashPath &operator=(const SplashPath &) = delete;
    ~SplashPath();

    void reserve(int n) { grow(n - size); }
    SplashStatus moveTo(double x, double y);
    SplashStatus lineTo(double x, double y);
    SplashStatus curveTo(double x1, double y1, double x2, double y2, double x3, double y3);
    SplashStatus close(bool force = false);

    // Indices are checked where the hints are applied.
    void addStrokeAdjustHint(int ctrl0, int ctrl1, int firstPt, int lastPt);

    void offset(double dx, double dy);
    void append(const SplashPath *other);

    int getLength() const { return length; }
    void getPoint(int i, double *x, double *y, unsigned char *f) const
    {
        *x = pts[i].x;
        *y = pts[i].y;
        *f = flags[i];
    }
    bool getCurPt(double *x, double *y) const;

    const SplashPathPoint *getPoints() const { return pts; }
    const unsigned char *getFlags() const { return flags; }
    unsigned char *getFlagsMutable() { return flags; }
    const SplashStrokeAdjustHint *getHints() const { return hints; }
    int getHintCount() const { return hintsLength; }
    bool hasHints() const { return hintsLength > 0; }

private:
    // Room for n more points; false (and an empty path) when it cannot grow.
    bool grow(int n);
    bool noCurrentPoint() const { return curSubpath == length; }
    bool onePointSubpath() const { return curSubpath == length - 1; }
    void clear();

    SplashPathPoint *pts = nullptr;
    unsigned char *flags = nullptr;
    int length = 0;
    int size = 0;
    int curSubpath = 0;
    SplashStrokeAdjustHint *hints = nullptr;
    int hintsLength = 0;
    int hintsSize = 0;

    friend class SplashXPath;
};
