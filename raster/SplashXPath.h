#pragma once

#include "base/Export.h"
#include "raster/SplashTypes.h"

class SplashPath;

// Midpoint subdivision of a cubic curve over a fixed grid of 1024 parts:
// a piece is emitted (emit(x0, y0, x1, y1)) when flat(start, c1, c2, end)
// holds or it is 1/1024 of the parameter range. At most 1024 pieces.
template<typename Flat, typename Emit>
void splashSubdivideCurve(double x0, double y0, double x1, double y1, double x2, double y2, double x3, double y3, Flat flat, Emit emit)
{
    constexpr int grid = 1024;
    // Piece p starts at (px[p][0], py[p][0]) with control points [1] and [2].
    static thread_local double px[grid + 1][3];
    static thread_local double py[grid + 1][3];
    static thread_local int next[grid + 1];
    px[0][0] = x0;
    py[0][0] = y0;
    px[0][1] = x1;
    py[0][1] = y1;
    px[0][2] = x2;
    py[0][2] = y2;
    px[grid][0] = x3;
    py[grid][0] = y3;
    next[0] = grid;
    int p1 = 0;
    while (p1 < grid) {
        const int p2 = next[p1];
        const double xl0 = px[p1][0], yl0 = py[p1][0];
        const double xx1 = px[p1][1], yy1 = py[p1][1];
        const double xx2 = px[p1][2], yy2 = py[p1][2];
        const double xr3 = px[p2][0], yr3 = py[p2][0];
        if (p2 == p1 + 1 || flat(xl0, yl0, xx1, yy1, xx2, yy2, xr3, yr3)) {
            emit(xl0, yl0, xr3, yr3);
            p1 = p2;
            continue;
        }
        const double xl1 = (xl0 + xx1) * 0.5, yl1 = (yl0 + yy1) * 0.5;
        const double xh = (xx1 + xx2) * 0.5, yh = (yy1 + yy2) * 0.5;
        const double xl2 = (xl1 + xh) * 0.5, yl2 = (yl1 + yh) * 0.5;
        const double xr2 = (xx2 + xr3) * 0.5, yr2 = (yy2 + yr3) * 0.5;
        const double xr1 = (xh + xr2) * 0.5, yr1 = (yh + yr2) * 0.5;
        const double xr0 = (xl2 + xr1) * 0.5, yr0 = (yl2 + yr1) * 0.5;
        const int p3 = (p1 + p2) / 2;
        px[p1][1] = xl1;
        py[p1][1] = yl1;
        px[p1][2] = xl2;
        py[p1][2] = yl2;
        px[p3][0] = xr0;
        py[p3][0] = yr0;
        px[p3][1] = xr1;
        py[p3][1] = yr1;
        px[p3][2] = xr2;
        py[p3][2] = yr2;
        next[p1] = p3;
        next[p3] = p2;
    }
}

// Whether both control points lie within flatness² of the chord's midpoint;
// NaN distances count as flat, so a bad curve cannot split forever.
// Whether the hull of a curve piece lies wholly outside the box.
inline bool splashCurvePieceOutside(const double *box, double x0, double y0, double x1, double y1, double x2, double y2, double x3, double y3)
{
    return (x0 < box[0] && x1 < box[0] && x2 < box[0] && x3 < box[0]) || (x0 > box[2] && x1 > box[2] && x2 > box[2] && x3 > box[2])
        || (y0 < box[1] && y1 < box[1] && y2 < box[1] && y3 < box[1]) || (y0 > box[3] && y1 > box[3] && y2 > box[3] && y3 > box[3]);
}

inline bool splashCurvePieceIsFlat(double mx, double my, double cx1, double cy1, double cx2, double cy2, double flatness2)
{
    const double d1 = (cx1 - mx) * (cx1 - mx) + (cy1 - my) * (cy1 - my);
    const double d2 = (cx2 - mx) * (cx2 - mx) + (cy2 - my) * (cy2 - my);
    return !(d1 > flatness2 || d2 > flatness2);
}

constexpr int splashXPathHoriz = 0x01;
constexpr int splashXPathVert = 0x02;
constexpr int splashXPathFlip = 0x04;

struct SplashXPathSegment
{
    double x0, y0;
    double x1, y1;
    double dxPerDy;
    double dyPerDx;
    int flags;
};

// A path in device space as the scan converter needs it: transformed,
// curves flattened, stroke-adjust hints applied, one record per straight
// segment. A path with any non-finite coordinate has no segments.
class VELDRIN_EXPORT SplashXPath
{
public:
    // With cullBox (device xMin, yMin, xMax, yMax), curve pieces wholly
    // outside it are kept as chords: for pixels inside the box a chord
    // crosses each row as the curve does, so huge curves cost little.
    SplashXPath(const SplashPath *path, const double *matrix, double flatness, bool closeSubpaths, bool adjustLines = false,
                int linePosition = 0, const double *cullBox = nullptr);
    SplashXPath(const SplashXPath &) = delete;
    SplashXPath &operator=(const SplashXPath &) = delete;
    ~SplashXPath();

    void scaleForAA();
    void sortSegments();

    int getLength() const { return length; }
    const SplashXPathSegment *getSegments() const { return segs; }
    SplashXPathSegment *getSegments() { return segs; }

    // Appends the segment as the flattener does (exposed for tests).
    void appendSegment(double x0, double y0, double x1, double y1);

private:
    void appendFlattenedCurve(double x0, double y0, double x1, double y1, double x2, double y2, double x3, double y3, double flatness,
                              const double *cullBox = nullptr);
    bool grow(int n);

    SplashXPathSegment *segs = nullptr;
    int length = 0;
    int size = 0;
};
