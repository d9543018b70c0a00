#include "raster/SplashXPathScanner.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "raster/SplashBitmap.h"
#include "raster/SplashTypes.h"
#include "raster/SplashXPath.h"

namespace {

// Sets bits [a, b) of one buffer row; with wholeBytes the partial end bytes
// are set whole.
void setBits(unsigned char *row, int a, int b, bool wholeBytes)
{
    if (a >= b) {
        return;
    }
    int firstByte = a >> 3;
    const int lastByte = (b - 1) >> 3;
    if (firstByte == lastByte) {
        if (wholeBytes) {
            row[firstByte] = 0xff;
        } else {
            row[firstByte] |= static_cast<unsigned char>((0xff >> (a & 7)) & (0xff << (7 - ((b - 1) & 7))));
        }
        return;
    }
    row[firstByte] |= wholeBytes ? 0xff : static_cast<unsigned char>(0xff >> (a & 7));
    ++firstByte;
    if (lastByte > firstByte) {
        std::memset(row + firstByte, 0xff, lastByte - firstByte);
    }
    row[lastByte] |= wholeBytes ? 0xff : static_cast<unsigned char>(0xff << (7 - ((b - 1) & 7)));
}

// Clears bits [a, b) of one buffer row.
void clearBits(unsigned char *row, int a, int b)
{
    if (a >= b) {
        return;
    }
    int firstByte = a >> 3;
    const int lastByte = (b - 1) >> 3;
    const unsigned char keepBefore = static_cast<unsigned char>(~(0xff >> (a & 7)));
    const unsigned char keepAfter = static_cast<unsigned char>((b & 7) ? (0xff >> (b & 7)) : 0);
    if (firstByte == lastByte) {
        row[firstByte] &= static_cast<unsigned char>(keepBefore | keepAfter);
        return;
    }
    row[firstByte] &= keepBefore;
    ++firstByte;
    if (lastByte > firstByte) {
        std::memset(row + firstByte, 0, lastByte - firstByte);
    }
    row[lastByte] &= keepAfter;
}

} // namespace

SplashXPathScanner::SplashXPathScanner(const SplashXPath &xPath, bool eoA, int clipYMin, int clipYMax) : eo(eoA)
{
    const int n = xPath.getLength();
    if (n == 0) {
        return;
    }
    const SplashXPathSegment *segs = xPath.getSegments();
    double xMinD = 0, xMaxD = 0, yMaxD = 0;
    for (int i = 0; i < n; ++i) {
        const SplashXPathSegment &s = segs[i];
        if (std::isnan(s.x0) || std::isnan(s.y0) || std::isnan(s.x1) || std::isnan(s.y1)) {
            return;
        }
        const double lo = std::min(s.x0, s.x1), hi = std::max(s.x0, s.x1);
        const double bottom = (s.flags & splashXPathFlip) ? s.y0 : s.y1;
        if (i == 0) {
            xMinD = lo;
            xMaxD = hi;
            yMaxD = bottom;
        } else {
            xMinD = std::min(xMinD, lo);
            xMaxD = std::max(xMaxD, hi);
            yMaxD = std::max(yMaxD, bottom);
        }
    }
    const double top = (segs[0].flags & splashXPathFlip) ? segs[0].y1 : segs[0].y0;
    xMin = splashFloor(xMinD);
    xMax = splashFloor(xMaxD);
    yMin = splashFloor(top);
    yMax = splashFloor(yMaxD);
    if (yMin < clipYMin) {
        yMin = clipYMin;
        partialClip = true;
    }
    if (yMax > clipYMax) {
        yMax = clipYMax;
        partialClip = true;
    }
    computeIntersections(xPath);
}

SplashXPathScanner::~SplashXPathScanner() = default;

void SplashXPathScanner::computeIntersections(const SplashXPath &xPath)
{
    if (yMax < yMin) {
        return;
    }
    const long long rows = static_cast<long long>(yMax) - yMin + 1;
    if (rows > maxRows) {
        xMin = yMin = 1;
        xMax = yMax = 0;
        return;
    }
    allIntersections.resize(static_cast<size_t>(rows));
    const SplashXPathSegment *segs = xPath.getSegments();
    for (int i = 0; i < xPath.getLength(); ++i) {
        const SplashXPathSegment &seg = segs[i];
        double segYMin, segYMax;
        if (seg.flags & splashXPathFlip) {
            segYMin = seg.y1;
            segYMax = seg.y0;
        } else {
            segYMin = seg.y0;
            segYMax = seg.y1;
        }
        const int w = (eo || (seg.flags & splashXPathFlip)) ? 1 : -1;
        const auto add = [&](int y, int x0, int x1) {
            const int count = (segYMin <= y && y < segYMax) ? w : 0;
            allIntersections[static_cast<size_t>(y - yMin)].push_back({ y, std::min(x0, x1), std::max(x0, x1), count });
        };
        if (seg.flags & splashXPathHoriz) {
            const int y = splashFloor(seg.y0);
            if (y >= yMin && y <= yMax) {
                allIntersections[static_cast<size_t>(y - yMin)].push_back(
                    { y, std::min(splashFloor(seg.x0), splashFloor(seg.x1)), std::max(splashFloor(seg.x0), splashFloor(seg.x1)), 0 });
            }
            continue;
        }
        const int y0r = std::max(yMin, splashFloor(segYMin));
        const int y1r = std::min(yMax, splashFloor(segYMax));
        if (seg.flags & splashXPathVert) {
            const int x = splashFloor(seg.x0);
            for (int y = y0r; y <= y1r; ++y) {
                add(y, x, x);
            }
            continue;
        }
        const double lo = std::min(seg.x0, seg.x1), hi = std::max(seg.x0, seg.x1);
        const double base = seg.x0 - seg.y0 * seg.dxPerDy;
        const auto xAt = [&](double y) {
            const double x = base + y * seg.dxPerDy;
            return splashFloor(x < lo ? lo : (x > hi ? hi : x));
        };
        int x = xAt(y0r);
        for (int y = y0r; y <= y1r; ++y) {
            const int xNext = xAt(static_cast<double>(y) + 1);
            add(y, x, xNext);
            x = xNext;
        }
    }
    for (IntersectionRow &row : allIntersections) {
        // Rows are short: insertion sort beats the general sort there.
        if (row.size() <= 16) {
            for (size_t i = 1; i < row.size(); ++i) {
                const SplashIntersect item = row[i];
                size_t j = i;
                for (; j > 0 && row[j - 1].x0 > item.x0; --j) {
                    row[j] = row[j - 1];
                }
                row[j] = item;
            }
        } else {
            std::sort(row.begin(), row.end(), [](const SplashIntersect &a, const SplashIntersect &b) { return a.x0 < b.x0; });
        }
    }
}

bool SplashXPathScanner::containsPoint(int x, int y) const
{
    const IntersectionRow *row = getRow(y);
    if (!row || row->empty()) {
        return false;
    }
    int count = 0;
    for (const SplashIntersect &in : *row) {
        if (x < in.x0) {
            break;
        }
        if (x <= in.x1) {
            return true;
        }
        count += in.count;
    }
    return isInside(count);
}

bool SplashXPathScanner::coversSpan(int x0, int x1, int y) const
{
    const IntersectionRow *row = getRow(y);
    if (!row) {
        return false;
    }
    size_t i = 0;
    int count = 0;
    for (; i < row->size() && (*row)[i].x1 < x0; ++i) {
        count += (*row)[i].count;
    }
    if (x1 < x0) {
        return true;
    }
    long long e = static_cast<long long>(x0) - 1;
    for (; i < row->size(); ++i) {
        const SplashIntersect &in = (*row)[i];
        if (in.x0 > e + 1 && !isInside(count)) {
            return false;
        }
        e = std::max<long long>(e, in.x1);
        count += in.count;
        if (e >= x1) {
            return true;
        }
    }
    return false;
}

SplashSpanIterator::SplashSpanIterator(const SplashXPathScanner &scanner, int y) : row(scanner.getRow(y)), eo(scanner.getEO()) {}

bool SplashSpanIterator::nextSpan(int *x0, int *x1)
{
    if (!row || index >= row->size()) {
        return false;
    }
    const SplashIntersect &first = (*row)[index++];
    int end = first.x1;
    *x0 = first.x0;
    count += first.count;
    while (index < row->size()) {
        const SplashIntersect &in = (*row)[index];
        const bool inside = eo ? (count & 1) : (count != 0);
        if (in.x0 > end && !inside) {
            break;
        }
        end = std::max(end, in.x1);
        count += in.count;
        ++index;
    }
    *x1 = end;
    return true;
}

void SplashXPathScanner::renderAARow(SplashBitmap *aaBuf, int *x0, int *x1, int y, bool adjustVertLine, SplashAABufferExtent *extent) const
{
    const int bufWidth = aaBuf->getWidth();
    const int stride = aaBuf->getRowStride();
    unsigned char *data = aaBuf->getDataPtr();
    int clearLo = 0, clearHi = stride;
    if (extent && extent->hi >= 0) {
        clearLo = std::clamp(extent->lo, 0, stride);
        clearHi = std::clamp(extent->hi, clearLo, stride);
    }
    for (int yy = 0; yy < 4; ++yy) {
        std::memset(data + yy * stride + clearLo, 0, clearHi - clearLo);
    }
    long long lo = bufWidth, hi = -1;
    if (!allIntersections.empty()) {
        const long long base = 4LL * y;
        const long long first = std::max<long long>(0, yMin - base);
        const long long last = std::min<long long>(3, yMax - base);
        for (long long yy = first; yy <= last; ++yy) {
            const IntersectionRow &row = allIntersections[static_cast<size_t>(base + yy - yMin)];
            unsigned char *line = data + yy * stride;
            size_t i = 0;
            int count = 0;
            while (i < row.size()) {
                int spanStart = row[i].x0;
                int spanEnd = row[i].x1;
                count += row[i].count;
                ++i;
                while (i < row.size() && (row[i].x0 <= spanEnd || isInside(count))) {
                    spanEnd = std::max(spanEnd, row[i].x1);
                    count += row[i].count;
                    ++i;
                }
                const long long u0 = std::max(spanStart, 0);
                const long long u1 = std::min<long long>(static_cast<long long>(spanEnd) + 1, bufWidth);
                if (u0 < u1) {
                    setBits(line, static_cast<int>(u0), static_cast<int>(u1), adjustVertLine);
                }
                lo = std::min(lo, u0);
                hi = std::max(hi, u1);
            }
        }
    }
    if (lo > hi) {
        lo = hi;
    }
    *x0 = static_cast<int>(lo / 4);
    *x1 = static_cast<int>((hi - 1) / 4);
    if (extent) {
        if (hi > lo && hi > 0) {
            const long long u0 = std::clamp<long long>(lo, 0, bufWidth);
            extent->lo = static_cast<int>(u0 >> 3);
            extent->hi = static_cast<int>(std::min<long long>((std::min<long long>(hi, bufWidth) + 7) >> 3, stride));
        } else {
            extent->lo = 0;
            extent->hi = 0;
        }
    }
}

void SplashXPathScanner::clipAARow(SplashBitmap *aaBuf, int *x0, int *x1, int y) const
{
    const int bufWidth = aaBuf->getWidth();
    const int stride = aaBuf->getRowStride();
    unsigned char *data = aaBuf->getDataPtr();
    for (int yy = 0; yy < 4; ++yy) {
        long long xa = std::clamp<long long>(4LL * *x0, 0, bufWidth);
        const long long end = std::clamp<long long>(4LL * (static_cast<long long>(*x1) + 1), 0, bufWidth);
        unsigned char *line = data + yy * stride;
        const IntersectionRow *row = getRow(static_cast<int>(std::clamp<long long>(4LL * y + yy, INT_MIN, INT_MAX)));
        if (row && 4LL * y + yy >= yMin && 4LL * y + yy <= yMax) {
            size_t i = 0;
            int count = 0;
            while (i < row->size() && xa < end) {
                long long s0 = (*row)[i].x0;
                long long s1 = (*row)[i].x1;
                count += (*row)[i].count;
                ++i;
                while (i < row->size() && ((*row)[i].x0 <= s1 || isInside(count))) {
                    s1 = std::max<long long>(s1, (*row)[i].x1);
                    count += (*row)[i].count;
                    ++i;
                }
                s0 = std::min<long long>(s0, end);
                if (s0 > xa) {
                    clearBits(line, static_cast<int>(xa), static_cast<int>(s0));
                }
                if (s1 >= xa) {
                    xa = s1 + 1;
                }
            }
        }
        if (xa < end) {
            clearBits(line, static_cast<int>(xa), static_cast<int>(end));
        }
    }
}
