#pragma once

#include <vector>

#include <boost/container/small_vector.hpp>

#include "base/Export.h"

class SplashXPath;
class SplashBitmap;

struct SplashIntersect
{
    int y;
    int x0, x1; // first and last column the segment touches in this row
    int count; // winding contribution: +1, -1 or 0
};

// Byte columns [lo, hi) of the anti-aliasing buffer that may hold set bits.
struct SplashAABufferExtent
{
    int lo = 0;
    int hi = -1; // -1: unknown, the whole row
};

// Per-row intersection lists of a sorted SplashXPath, with the span, point
// and anti-aliased row queries that fills and clips ask.
class VELDRIN_EXPORT SplashXPathScanner
{
public:
    using IntersectionRow = boost::container::small_vector<SplashIntersect, 4>;

    SplashXPathScanner(const SplashXPath &xPath, bool eo, int clipYMin, int clipYMax);
    SplashXPathScanner(const SplashXPathScanner &) = delete;
    SplashXPathScanner &operator=(const SplashXPathScanner &) = delete;
    ~SplashXPathScanner();

    int getXMin() const { return xMin; }
    int getXMax() const { return xMax; }
    int getYMin() const { return yMin; }
    int getYMax() const { return yMax; }
    bool hasPartialClip() const { return partialClip; }
    bool getEO() const { return eo; }

    void getBBox(int *xMinA, int *yMinA, int *xMaxA, int *yMaxA) const
    {
        *xMinA = xMin;
        *yMinA = yMin;
        *xMaxA = xMax;
        *yMaxA = yMax;
    }
    // The box divided by 4, for scanners of anti-aliased paths.
    void getPixelBBox(int *xMinA, int *yMinA, int *xMaxA, int *yMaxA) const
    {
        *xMinA = xMin / 4;
        *yMinA = yMin / 4;
        *xMaxA = xMax / 4;
        *yMaxA = yMax / 4;
    }

    bool containsPoint(int x, int y) const;
    bool coversSpan(int x0, int x1, int y) const;

    // Fills the four sub-rows of pixel row y; with extent, only the bytes it
    // names are cleared first and it receives the bytes now set.
    void renderAARow(SplashBitmap *aaBuf, int *x0, int *x1, int y, bool adjustVertLine = false, SplashAABufferExtent *extent = nullptr) const;
    void clipAARow(SplashBitmap *aaBuf, int *x0, int *x1, int y) const;

    const IntersectionRow *getRow(int y) const
    {
        if (y < yMin || y > yMax || allIntersections.empty()) {
            return nullptr;
        }
        return &allIntersections[static_cast<size_t>(y - yMin)];
    }
    bool isInside(int count) const { return eo ? (count & 1) : (count != 0); }

    // Largest number of rows a scanner holds; a taller path is empty.
    static constexpr long long maxRows = 1 << 20;

private:
    void computeIntersections(const SplashXPath &xPath);

    bool eo;
    int xMin = 1, yMin = 1, xMax = 0, yMax = 0;
    bool partialClip = false;
    std::vector<IntersectionRow> allIntersections;
};

class VELDRIN_EXPORT SplashSpanIterator
{
public:
    SplashSpanIterator(const SplashXPathScanner &scanner, int y);
    bool nextSpan(int *x0, int *x1);

private:
    const SplashXPathScanner::IntersectionRow *row;
    size_t index = 0;
    int count = 0;
    bool eo;
};
