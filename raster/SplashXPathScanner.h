#pragma once

#include <span>
#include <vector>

#include "base/Export.h"

class SplashXPath;
class SplashBitmap;
class SplashClip;

struct SplashIntersect
{
    int y;
    int x0, x1; // first and last column the segment touches in this row
    int count; // winding contribution: +1, -1 or 0
};

// Sub-pixel columns [x0, x1) of one row of the anti-aliasing grid.
struct SplashAASpan
{
    long long x0, x1;
};

// Byte columns [lo, hi) of the anti-aliasing buffer that may hold set bits.
struct SplashAABufferExtent
{
    int lo = 0;
    int hi = -1; // -1: unknown, the whole row
};

// Per-row intersection lists of a SplashXPath, with the span, point and
// anti-aliased row queries that fills and clips ask. The segments may come
// in any order. All rows live in one array, row by row, so a scanner costs
// two allocations however many rows it has.
class VELDRIN_EXPORT SplashXPathScanner
{
public:
    using IntersectionRow = std::span<const SplashIntersect>;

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

    // The coverage of pixel row y as a difference array over pixel columns:
    // after this call the running sum of delta up to column x, added to what
    // it held, grows by the number of x's 4x4 sub-pixels inside the path
    // (the bits renderAARow would set there). Spans are cut to sub-pixel
    // columns [lo, hi), hi at most 4 * (delta's columns - 1). *x0..*x1 are
    // the pixel columns whose sum may have changed (*x0 > *x1 for none);
    // delta[*x1 + 1] may change too. With clip, only the sub-pixels inside
    // all of its paths count (the bits its clipAARow would keep).
    void addAACoverage(signed char *delta, long long lo, long long hi, int y, int *x0, int *x1, const SplashClip *clip = nullptr) const;

    // Cuts spans (in order, disjoint) to the parts inside this path on
    // grid row y.
    void intersectAASpans(int y, std::vector<SplashAASpan> *spans) const;

    bool hasRow(int y) const { return y >= yMin && y <= yMax && !rowStart.empty(); }
    // Empty for a row outside [yMin, yMax].
    IntersectionRow getRow(int y) const
    {
        if (!hasRow(y)) {
            return {};
        }
        const size_t r = static_cast<size_t>(y - yMin);
        return IntersectionRow(intersections + rowStart[r], static_cast<size_t>(rowStart[r + 1] - rowStart[r]));
    }
    bool isInside(int count) const { return eo ? (count & 1) : (count != 0); }

    // Largest number of rows a scanner holds; a taller path is empty.
    static constexpr long long maxRows = 1 << 20;

private:
    void computeIntersections(const SplashXPath &xPath);

    bool eo;
    int xMin = 1, yMin = 1, xMax = 0, yMax = 0;
    bool partialClip = false;
    // Row r's intersections are intersections[rowStart[r] .. rowStart[r + 1]).
    SplashIntersect *intersections = nullptr;
    std::vector<int> rowStart;
};

class VELDRIN_EXPORT SplashSpanIterator
{
public:
    SplashSpanIterator(const SplashXPathScanner &scanner, int y);
    bool nextSpan(int *x0, int *x1);

private:
    SplashXPathScanner::IntersectionRow row;
    size_t index = 0;
    int count = 0;
    bool eo;
};
