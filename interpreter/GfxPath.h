#pragma once

#include <cstddef>

#include "base/Export.h"

// One connected run of points. A curve is three consecutive points: two
// control points flagged as curve points, then the end point.
class VELDRIN_EXPORT GfxSubpath
{
public:
    GfxSubpath(double x1, double y1);
    GfxSubpath(const GfxSubpath &other);
    GfxSubpath &operator=(const GfxSubpath &) = delete;
    ~GfxSubpath();

    // false only when the point arrays could not grow; the point is then
    // dropped (and reported).
    bool appendPoint(double x1, double y1);
    bool appendCurve(double x1, double y1, double x2, double y2, double x3, double y3);

    int getNumPoints() const { return n; }
    size_t getCapacity() const { return size; }
    double getX(int i) const { return x[i]; }
    double getY(int i) const { return y[i]; }
    bool getCurve(int i) const { return curve[i]; }
    void setX(int i, double a) { x[i] = a; }
    void setY(int i, double a) { y[i] = a; }
    double getLastX() const { return x[n - 1]; }
    double getLastY() const { return y[n - 1]; }

    void close();
    bool isClosed() const { return closed; }
    void offset(double dx, double dy);

private:
    // Arrays of `size` entries for a new subpath.
    void allocatePoints();
    // Room for at least `needed` points, doubling; false when that is
    // impossible (the subpath is left as it was).
    bool reserve(size_t needed);

    double *x;
    double *y;
    bool *curve;
    int n;
    size_t size;
    bool closed;

    friend class GfxPath;
};

// The current path: subpaths plus a pending moveTo.
class VELDRIN_EXPORT GfxPath
{
public:
    GfxPath();
    // A path with the given pending-move state whose subpath array has room
    // for sizeA entries and holds deep copies of the first nA of subpathsA.
    GfxPath(bool justMoved1, double firstX1, double firstY1, GfxSubpath **subpathsA, int nA, size_t sizeA);
    GfxPath(const GfxPath &) = delete;
    GfxPath &operator=(const GfxPath &) = delete;
    ~GfxPath();

    // A deep copy.
    GfxPath *copy() const { return new GfxPath(justMoved, firstX, firstY, subpaths, n, size); }

    bool isCurPt() const { return n > 0 || justMoved; }
    bool isPath() const { return n > 0; }
    int getNumSubpaths() const { return n; }
    size_t getCapacity() const { return size; }
    GfxSubpath *getSubpath(int i) { return subpaths[i]; }
    const GfxSubpath *getSubpath(int i) const { return subpaths[i]; }
    double getLastX() const { return subpaths[n - 1]->getLastX(); }
    double getLastY() const { return subpaths[n - 1]->getLastY(); }
    bool isJustMoved() const { return justMoved; }
    double getFirstX() const { return firstX; }
    double getFirstY() const { return firstY; }

    // lineTo, curveTo and close need a current point (isCurPt); the
    // interpreter checks it and reports its own message.
    void moveTo(double x, double y);
    void lineTo(double x, double y);
    void curveTo(double x1, double y1, double x2, double y2, double x3, double y3);
    void close();
    void append(const GfxPath *path);
    void offset(double dx, double dy);

private:
    // Makes the last subpath the one the next segment goes to; false when
    // no subpath could be added.
    bool startSubpathIfNeeded();
    bool growTo(size_t needed, bool exact);

    bool justMoved;
    double firstX;
    double firstY;
    GfxSubpath **subpaths;
    int n;
    size_t size;
};

// The most points of one subpath and the most subpaths of one path (never
// above INT_MAX). Lowered by tests to reach the handling of a path that
// cannot grow.
void setGfxPathEntryLimit(size_t limit);
