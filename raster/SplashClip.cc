/*
 * Keeps a clip region as a rectangle plus a list of path scanners, a pixel being inside only if
 * the rectangle and every scanner accept it. Intersections narrow the rectangle where they can and
 * add a scanner otherwise. The tests check the rectangle first and consult scanners only when it
 * does not settle the answer. With antialiasing, scanners work on a grid of 4 by 4 sub-pixels per
 * pixel, so coordinates are multiplied by 4 before they reach them.
 */
#include "raster/SplashClip.h"

#include <algorithm>
#include <cstring>

#include "raster/SplashBitmap.h"
#include "raster/SplashPath.h"
#include "raster/SplashXPath.h"

namespace {

// Saturates, since four times a pixel coordinate, or a bound minus one, can leave the int range.
int clampToInt(long long v)
{
    return static_cast<int>(std::clamp<long long>(v, INT_MIN, INT_MAX));
}

} // namespace

SplashClip::SplashClip(double x0, double y0, double x1, double y1, bool antialiasA) : antialias(antialiasA)
{
    setRect(x0, y0, x1, y1);
}

SplashClip::SplashClip(const SplashClip &other)
    : antialias(other.antialias), xMin(other.xMin), yMin(other.yMin), xMax(other.xMax), yMax(other.yMax), xMinI(other.xMinI), yMinI(other.yMinI),
      xMaxI(other.xMaxI), yMaxI(other.yMaxI), flags(other.flags), scanners(other.scanners), length(other.length)
{
}

SplashClip::~SplashClip() = default;

// Accepts the corners in either order. The integer bounds are inclusive and name every pixel the
// rectangle touches: xMin = 10.3 and xMax = 20 give 10 to 19, while xMax = 20.5 gives 20 as the
// last.
void SplashClip::setRect(double x0, double y0, double x1, double y1)
{
    if (x0 < x1) {
        xMin = x0;
        xMax = x1;
    } else {
        xMin = x1;
        xMax = x0;
    }
    if (y0 < y1) {
        yMin = y0;
        yMax = y1;
    } else {
        yMin = y1;
        yMax = y0;
    }
    xMinI = splashFloor(xMin);
    yMinI = splashFloor(yMin);
    xMaxI = clampToInt(static_cast<long long>(splashCeil(xMax)) - 1);
    yMaxI = clampToInt(static_cast<long long>(splashCeil(yMax)) - 1);
}

// Drops the paths of this clip only; copies hold their own references to the shared scanners. This
// is the one operation that can widen a clip.
void SplashClip::resetToRectangle(double x0, double y0, double x1, double y1)
{
    flags.clear();
    flags.shrink_to_fit();
    scanners.clear();
    length = 0;
    setRect(x0, y0, x1, y1);
}

// Each edge moves inwards only, together with its integer bound. Disjoint rectangles leave the
// minimum above the maximum: 0..10 cut with 20..30 gives xMinI = 20 and xMaxI = 9, and testPixel
// then rejects every pixel.
SplashStatus SplashClip::intersectRect(double x0, double y0, double x1, double y1)
{
    if (x0 < x1) {
        if (x0 > xMin) {
            xMin = x0;
            xMinI = splashFloor(xMin);
        }
        if (x1 < xMax) {
            xMax = x1;
            xMaxI = clampToInt(static_cast<long long>(splashCeil(xMax)) - 1);
        }
    } else {
        if (x1 > xMin) {
            xMin = x1;
            xMinI = splashFloor(xMin);
        }
        if (x0 < xMax) {
            xMax = x0;
            xMaxI = clampToInt(static_cast<long long>(splashCeil(xMax)) - 1);
        }
    }
    if (y0 < y1) {
        if (y0 > yMin) {
            yMin = y0;
            yMinI = splashFloor(yMin);
        }
        if (y1 < yMax) {
            yMax = y1;
            yMaxI = clampToInt(static_cast<long long>(splashCeil(yMax)) - 1);
        }
    } else {
        if (y1 > yMin) {
            yMin = y1;
            yMinI = splashFloor(yMin);
        }
        if (y0 < yMax) {
            yMax = y0;
            yMaxI = clampToInt(static_cast<long long>(splashCeil(yMax)) - 1);
        }
    }
    return splashOk;
}

SplashStatus SplashClip::intersectPath(const SplashPath &path, const double *matrix, double flatness, bool eo)
{
    const double cullBox[4] = { xMin - 2, yMin - 2, xMax + 2, yMax + 2 };
    SplashXPath xPath(&path, matrix, flatness, true, false, 0, cullBox);
    const SplashXPathSegment *s = xPath.getSegments();
    if (xPath.getLength() == 4) {
        // Four segments forming an axis-aligned rectangle need no scanner, which keeps length at 0
        // and lets testRectangle still answer all inside. order1 starts with a vertical edge,
        // order2 with a horizontal one; the starts of segments 0 and 2 are opposite corners. This
        // has to run before scaleForAA, while coordinates are still in pixels.
        const bool order1 = s[0].x0 == s[0].x1 && s[0].x0 == s[1].x0 && s[0].x0 == s[3].x1 && s[2].x0 == s[2].x1 && s[2].x0 == s[1].x1
            && s[2].x0 == s[3].x0 && s[1].y0 == s[1].y1 && s[1].y0 == s[0].y1 && s[1].y0 == s[2].y0 && s[3].y0 == s[3].y1
            && s[3].y0 == s[0].y0 && s[3].y0 == s[2].y1;
        const bool order2 = s[0].y0 == s[0].y1 && s[0].y0 == s[1].y0 && s[0].y0 == s[3].y1 && s[2].y0 == s[2].y1 && s[2].y0 == s[1].y1
            && s[2].y0 == s[3].y0 && s[1].x0 == s[1].x1 && s[1].x0 == s[0].x1 && s[1].x0 == s[2].x0 && s[3].x0 == s[3].x1
            && s[3].x0 == s[0].x0 && s[3].x0 == s[2].x1;
        if (order1 || order2) {
            return intersectRect(s[0].x0, s[0].y0, s[2].x0, s[2].y0);
        }
    }
    if (xPath.getLength() == 0) {
        // An empty path clips everything away: the maximum drops below the minimum, and later
        // intersections cannot raise it again.
        xMax = xMin - 1;
        yMax = yMin - 1;
        xMaxI = clampToInt(static_cast<long long>(splashCeil(xMin - 1)) - 1);
        yMaxI = clampToInt(static_cast<long long>(splashCeil(yMin - 1)) - 1);
        return splashOk;
    }
    if (antialias) {
        xPath.scaleForAA();
    }
    xPath.sortSegments();
    // The scanner covers only the rows of the current rectangle, which suffices because the
    // rectangle can only shrink while the scanner is in the list. With antialiasing, pixel rows 2
    // to 5 become grid rows 8 to 23.
    int scanYMin = yMinI, scanYMax = yMaxI;
    if (antialias) {
        scanYMin = clampToInt(4LL * yMinI);
        scanYMax = clampToInt(4LL * yMaxI + 3);
    }
    flags.push_back(eo ? 1 : 0);
    scanners.push_back(std::make_shared<SplashXPathScanner>(xPath, eo, scanYMin, scanYMax));
    // Must keep step with scanners, as testPixel skips the paths when length is 0.
    ++length;
    return splashOk;
}

// Pixel x covers x to x + 1, hence the + 1, done in double so that INT_MAX cannot overflow. Paths
// are not examined: any path turns a would-be all inside into partial.
SplashClipResult SplashClip::testRectangle(int rectXMin, int rectYMin, int rectXMax, int rectYMax) const
{
    if (static_cast<double>(rectXMax) + 1 <= xMin || rectXMin >= xMax || static_cast<double>(rectYMax) + 1 <= yMin || rectYMin >= yMax) {
        return splashClipAllOutside;
    }
    if (xMin <= rectXMin && static_cast<double>(rectXMax) + 1 <= xMax && yMin <= rectYMin && static_cast<double>(rectYMax) + 1 <= yMax
        && length == 0) {
        return splashClipAllInside;
    }
    return splashClipPartial;
}

// Unlike testRectangle, this asks the scanners, so a span can be all inside despite clip paths.
// With antialiasing, pixels 3 to 5 of row 2 are checked as columns 12 to 23 of grid row 8, the
// first of the pixel's four. A span wholly outside a path still counts as partial.
SplashClipResult SplashClip::testRowSpan(int spanXMin, int spanXMax, int spanY) const
{
    if (static_cast<double>(spanXMax) + 1 <= xMin || spanXMin >= xMax || static_cast<double>(spanY) + 1 <= yMin || spanY >= yMax) {
        return splashClipAllOutside;
    }
    if (!(xMin <= spanXMin && static_cast<double>(spanXMax) + 1 <= xMax && yMin <= spanY && static_cast<double>(spanY) + 1 <= yMax)) {
        return splashClipPartial;
    }
    for (const auto &scanner : scanners) {
        const bool covered = antialias ? scanner->coversSpan(clampToInt(4LL * spanXMin), clampToInt(4LL * spanXMax + 3), clampToInt(4LL * spanY))
                                       : scanner->coversSpan(spanXMin, spanXMax, spanY);
        if (!covered) {
            return splashClipPartial;
        }
    }
    return splashClipAllInside;
}

bool SplashClip::testPixelPaths(int x, int y) const
{
    for (const auto &scanner : scanners) {
        const bool inside = antialias ? scanner->containsPoint(clampToInt(4LL * x), clampToInt(4LL * y)) : scanner->containsPoint(x, y);
        if (!inside) {
            return false;
        }
    }
    return true;
}

// Must use the same bounds as clipAARow: xMin = 2.3 and xMax = 5.1 give columns 9 up to but
// excluding 21.
void SplashClip::aaRectColumns(int bufWidth, long long *lo, long long *hi) const
{
    *lo = std::min<long long>(std::max<long long>(splashFloor(4 * xMin), 0), bufWidth);
    *hi = std::clamp<long long>(static_cast<long long>(splashFloor(4 * xMax)) + 1, 0, bufWidth);
}

// Clears the bits outside the clip in four sub-pixel rows, one bit per column with the highest bit
// leftmost, and narrows *x0 and *x1 to match. With adjustVertLine the partial byte at the left
// edge and everything right of the rectangle keep their bits, though the range still narrows.
void SplashClip::clipAARow(SplashBitmap *aaBuf, int *x0, int *x1, int y, bool adjustVertLine) const
{
    const int bufWidth = aaBuf->getWidth();
    const int stride = aaBuf->getRowStride();
    unsigned char *data = aaBuf->getDataPtr();

    // Left of the rectangle, clamped to the buffer: a rectangle left of the
    // bitmap must not reach before the row.
    const long long a0 = std::max<long long>(4LL * *x0, 0);
    const long long a1 = std::min<long long>(std::max<long long>(splashFloor(4 * xMin), 0), bufWidth);
    if (a0 < a1) {
        for (int yy = 0; yy < 4; ++yy) {
            unsigned char *line = data + yy * stride;
            long long xx = a0 & ~7LL;
            for (; xx + 7 < a1; xx += 8) {
                line[xx >> 3] = 0;
            }
            // Clears the columns before a1 in its byte: for a1 = 9 the mask 0x7f drops column 8.
            // The xx < a1 test avoids touching the byte after the row when a1 is a multiple of 8.
            if (xx < a1 && !adjustVertLine) {
                line[xx >> 3] &= static_cast<unsigned char>(0xff >> (a1 & 7));
            }
        }
        *x0 = splashFloor(xMin);
    }

    const long long b0 = std::max<long long>(static_cast<long long>(splashFloor(4 * xMax)) + 1, 0);
    const long long b1 = std::min<long long>(4LL * (static_cast<long long>(*x1) + 1), bufWidth);
    if (b0 < b1) {
        if (!adjustVertLine) {
            for (int yy = 0; yy < 4; ++yy) {
                unsigned char *line = data + yy * stride;
                long long xx = b0;
                // Keeps the columns before b0: at 21 the mask is 0xf8, which leaves 16 to 20.
                // Whole bytes follow.
                line[xx >> 3] &= static_cast<unsigned char>(~(0xff >> (xx & 7)));
                xx = (xx & ~7LL) + 8;
                for (; xx < b1; xx += 8) {
                    line[xx >> 3] = 0;
                }
            }
        }
        *x1 = splashFloor(xMax);
    }

    for (const auto &scanner : scanners) {
        scanner->clipAARow(aaBuf, x0, x1, y);
    }

    if (*x0 > *x1) {
        *x0 = *x1;
    }
    if (*x0 < 0) {
        *x0 = 0;
    }
    // A byte holds two pixels, so x / 2 is its byte index. Beyond the row, x moves to the same
    // half of the last byte: with stride 10, 25 becomes 19.
    if (*x0 / 2 >= stride) {
        *x0 = 2 * (stride - 1) + (*x0 & 1);
    }
    if (*x1 < *x0) {
        *x1 = *x0;
    }
    if (*x1 / 2 >= stride) {
        *x1 = 2 * (stride - 1) + (*x1 & 1);
    }
    // Paint loops stay inside the bitmap the buffer serves.
    const int lastColumn = bufWidth / 4 - 1;
    *x0 = std::min(*x0, std::max(lastColumn, 0));
    *x1 = std::min(*x1, std::max(lastColumn, 0));
}
