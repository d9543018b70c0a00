#pragma once

#include <climits>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include "base/Memory.h"
#include "base/Numbers.h"
#include "raster/SplashTypes.h"

class SplashBitmap;

// Resampling machinery shared by image masks and images. Every resampler
// produces only a window of the scaled image (the part that meets the clip),
// with exactly the step distribution and pixel values of the whole scaled
// image, so a huge enlargement costs what its visible part costs.

// Device-coordinate rounding in 64 bits; coordinates beyond ±2^52 saturate
// there, so differences of two of them never overflow.
inline long long splashImgFloor(double t)
{
    constexpr double limit = 4503599627370496.0; // 2^52
    if (std::isnan(t)) {
        return 0;
    }
    return static_cast<long long>(std::floor(t < -limit ? -limit : (t > limit ? limit : t)));
}

inline long long splashImgCeil(double t)
{
    return -splashImgFloor(-t);
}

// lower(t) and upper(t); in glyph mode both are ceil(t + 0.5) - 1.
inline long long splashImgLower(double t, bool glyphMode = false)
{
    return glyphMode ? splashImgCeil(t + 0.5) - 1 : splashImgFloor(t);
}

inline long long splashImgUpper(double t, bool glyphMode = false)
{
    return glyphMode ? splashImgCeil(t + 0.5) - 1 : splashImgFloor(t) + 1;
}

// n elements from the checked allocator, uninitialised: source rows are as
// wide as the document says, so their buffers fail softly (ok() false)
// instead of aborting. n = 0 is a valid empty buffer.
template<typename T>
class SplashCheckedBuffer
{
public:
    explicit SplashCheckedBuffer(long long n)
    {
        if (n > 0 && n <= INT_MAX / static_cast<long long>(sizeof(T))) {
            p = static_cast<T *>(gmallocnOrNull(static_cast<int>(n), static_cast<int>(sizeof(T))));
        }
        valid = n == 0 || p != nullptr;
    }
    ~SplashCheckedBuffer() { std::free(p); }
    SplashCheckedBuffer(const SplashCheckedBuffer &) = delete;
    SplashCheckedBuffer &operator=(const SplashCheckedBuffer &) = delete;

    bool ok() const { return valid; }
    T *data() const { return p; }
    T &operator[](size_t i) const { return p[i]; }

private:
    T *p = nullptr;
    bool valid = false;
};

// The destination rectangle [x0, x1) x [y0, y1) of a scaled image that a
// resampler writes, in scaled-image coordinates.
struct SplashResampleWindow
{
    int x0, y0, x1, y1;
    int width() const { return x1 - x0; }
    int height() const { return y1 - y0; }
};

// The device rectangle [x0, x1) x [y0, y1) of an axis-aligned image (m1 =
// m2 = 0, m0 > 0, m3 != 0), at least one pixel each way; flipped when the
// image's row 0 lies at the bottom (m3 < 0).
struct SplashAxisPlacement
{
    long long x0, y0, x1, y1;
    bool flipped;

    SplashAxisPlacement(const double *mat, bool glyphMode);
    // The part of the scaled image that lands on the device window
    // [wx0, wx1) x [wy0, wy1), in scaled-image coordinates before the flip.
    SplashResampleWindow window(int wx0, int wy0, int wx1, int wy1) const;
};

// Pulls the next source row: colour bytes (width x components) and, when
// alpha is not null, width alpha bytes.
class SplashRowPuller
{
public:
    virtual ~SplashRowPuller() = default;
    virtual void next(unsigned char *color, unsigned char *alpha) = 0;
};

// Where a resampler writes window row j: rows are asked for in order, and
// the row asked for before stays valid while row j is written (a repeated
// row is copied from it).
class SplashRowSink
{
public:
    virtual ~SplashRowSink() = default;
    virtual unsigned char *colorRow(int j) = 0;
    // The alpha row of the row last asked for by colorRow.
    virtual unsigned char *alphaRow(int j) = 0;
};

// The window as one block of rows (stride bytes apart) and alpha rows
// (alphaStride bytes apart).
class SplashBlockRowSink : public SplashRowSink
{
public:
    SplashBlockRowSink(unsigned char *colorA, long long strideA, unsigned char *alphaA, long long alphaStrideA)
        : color(colorA), stride(strideA), alpha(alphaA), alphaStride(alphaStrideA)
    {
    }
    unsigned char *colorRow(int j) override { return color + j * stride; }
    unsigned char *alphaRow(int j) override { return alpha ? alpha + j * alphaStride : nullptr; }

private:
    unsigned char *color;
    long long stride;
    unsigned char *alpha;
    long long alphaStride;
};

// Window rows in strips of a few hundred kilobytes, each handed to flush
// (with its first window row) once the row after it is done, so a large
// image never exists at device size. Two full strips and the shorter last
// one are allocated up front (ok() false without them); consecutive strips
// never share storage.
class SplashStripRowSink : public SplashRowSink
{
public:
    SplashStripRowSink(int winW, int winH, int stripRows, SplashColorMode mode, bool alpha, std::function<void(SplashBitmap *, int)> flush);
    ~SplashStripRowSink() override;
    // Rows of rowBytes bytes a strip holds: at least 2.
    static int rowsFor(long long rowBytes);
    bool ok() const { return valid; }
    unsigned char *colorRow(int j) override;
    unsigned char *alphaRow(int j) override;
    // Hands over the strips not yet flushed.
    void finish();

private:
    int winH, stripRows;
    std::function<void(SplashBitmap *, int)> flush;
    std::unique_ptr<SplashBitmap> strips[3];
    SplashBitmap *cur = nullptr, *pending = nullptr;
    int curBase = 0, pendingBase = 0;
    bool valid = false;
};

// Where each destination index of a window takes its source: the first
// source index and how many merge into it (1 for an enlargement).
struct SplashResampleAxis
{
    std::vector<int> start;
    std::vector<int> count;
    int maxCount = 1;
};

// The step distribution of n source units over m destination units, for the
// destination indices [w0, w1). False when a buffer cannot be had.
bool splashBuildResampleAxis(int n, int m, int w0, int w1, SplashResampleAxis *axis);

// Box reduction and replication into the sink's rows (components in source
// order, alpha rows window-wide). scale is 1
// for images (averages of bytes) and 255 for masks (counts of 0/1 samples
// become coverages). False on allocation failure, nothing defined then.
bool splashBoxResample(SplashRowPuller &source, int srcWidth, int srcHeight, int scaledWidth, int scaledHeight, const SplashResampleWindow &win,
                       int nComps, bool hasAlpha, unsigned int scale, SplashRowSink &dest);

// Bilinear enlargement (scaled size at least the source size both ways).
bool splashBilinearResample(SplashRowPuller &source, int srcWidth, int srcHeight, int scaledWidth, int scaledHeight, const SplashResampleWindow &win,
                            int nComps, bool hasAlpha, SplashRowSink &dest);

// One band of device rows of a transformed image, bounded by a left and a
// right edge between two of the four corners.
struct SplashTransformSection
{
    long long y0 = 0, y1 = -1;
    int ia0 = 0, ia1 = 0, ib0 = 0, ib1 = 0;
    double xa0 = 0, ya0 = 0, xa1 = 0, ya1 = 0, dxdya = 0;
    double xb0 = 0, yb0 = 0, xb1 = 0, yb1 = 0, dxdyb = 0;
};

// Splits the parallelogram with corners (vx, vy) and top vertex i into one
// or three sections; returns their number.
int splashBuildTransformSections(const double vx[4], const double vy[4], int i, bool oneSection, bool glyphMode, SplashTransformSection sec[3]);

// The corners of the unit square under mat and their device bounding box
// ([xMin, xMax) x [yMin, yMax) with upper rounding); inRange is false when a
// corner lies outside the int range.
struct SplashTransformCorners
{
    double vx[4], vy[4];
    long long xMin, yMin, xMax, yMax;
    bool inRange;

    SplashTransformCorners(const double *mat, bool glyphMode);
};

// A parallelogram too flat for a row of its own gets one: the last row of
// its only (or middle) section grows by one. True when it did.
bool splashWidenNarrowSections(SplashTransformSection sec[3], int nSections);

// The window of a sw x sh intermediate image that the device pixels
// [rx0, rx1] x [ry0, ry1] map into through the inverse ir about (m4, m5),
// one pixel wider each way for rounding.
SplashResampleWindow splashInverseWindow(int rx0, int ry0, int rx1, int ry1, const double *mat, const double ir[4], int sw, int sh);
