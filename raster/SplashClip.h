#pragma once

#include <memory>
#include <vector>

#include "base/Export.h"
#include "raster/SplashTypes.h"
#include "raster/SplashXPathScanner.h"

class SplashPath;
class SplashBitmap;

// The clipping region of one rasterizer state: a device-space rectangle
// (xMin ≤ x < xMax, yMin ≤ y < yMax) intersected with clip paths held as
// scanners. Copies share the scanners they were made with.
class VELDRIN_EXPORT SplashClip
{
public:
    SplashClip(double x0, double y0, double x1, double y1, bool antialias);
    SplashClip(const SplashClip &other);
    SplashClip &operator=(const SplashClip &) = delete;
    ~SplashClip();

    std::unique_ptr<SplashClip> copy() const { return std::make_unique<SplashClip>(*this); }

    void resetToRectangle(double x0, double y0, double x1, double y1);
    SplashStatus intersectRect(double x0, double y0, double x1, double y1);
    SplashStatus intersectPath(const SplashPath &path, const double *matrix, double flatness, bool eo);

    SplashClipResult testRectangle(int rectXMin, int rectYMin, int rectXMax, int rectYMax) const;
    SplashClipResult testRowSpan(int spanXMin, int spanXMax, int spanY) const;
    bool testPixel(int x, int y) const
    {
        if (x < xMinI || x > xMaxI || y < yMinI || y > yMaxI) {
            return false;
        }
        return length == 0 || testPixelPaths(x, y);
    }
    void clipAARow(SplashBitmap *aaBuf, int *x0, int *x1, int y, bool adjustVertLine = false) const;
    // The sub-pixel columns [*lo, *hi) of an anti-aliasing buffer bufWidth
    // wide that clipAARow keeps for a clip without paths.
    void aaRectColumns(int bufWidth, long long *lo, long long *hi) const;
    // Cuts spans (in order, disjoint) of anti-aliasing grid row y to the
    // inside of every clip path, as clipAARow cuts that row's bits.
    void clipAASpans(int y, std::vector<SplashAASpan> *spans) const
    {
        for (const auto &scanner : scanners) {
            if (spans->empty()) {
                return;
            }
            scanner->intersectAASpans(y, spans);
        }
    }

    double getXMin() const { return xMin; }
    double getXMax() const { return xMax; }
    double getYMin() const { return yMin; }
    double getYMax() const { return yMax; }
    int getXMinI() const { return xMinI; }
    int getXMaxI() const { return xMaxI; }
    int getYMinI() const { return yMinI; }
    int getYMaxI() const { return yMaxI; }
    int getNumPaths() const { return length; }

private:
    bool testPixelPaths(int x, int y) const;
    void setRect(double x0, double y0, double x1, double y1);

    bool antialias;
    double xMin, yMin, xMax, yMax;
    int xMinI, yMinI, xMaxI, yMaxI;
    std::vector<unsigned char> flags;
    std::vector<std::shared_ptr<SplashXPathScanner>> scanners;
    int length = 0;
};
