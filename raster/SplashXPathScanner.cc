/*
 * Turns the segments of a SplashXPath into pixel spans per row and answers queries on them. The
 * constructor finds the bounding box, limits its rows and has computeIntersections fill one shared
 * array, in which rowStart[r] to rowStart[r + 1] delimits row r, sorted by x0. An entry holds the
 * pixels a segment touches there and the winding it adds. Readers walk a row from the left summing
 * counts: touched pixels belong to the shape, and gaps do while the count is inside. The AA
 * methods treat four scanner rows and columns as one pixel, so they need a path scaled by 4.
 */
#include "raster/SplashXPathScanner.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "base/Memory.h"
#include "raster/SplashBitmap.h"
#include "raster/SplashClip.h"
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
            // Bit 0 is the high bit of a byte. For a = 2 and b = 5 the masks are 0x3f and 0xf8,
            // which leave 0x38, bits 2 to 4.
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
    // When b is a multiple of 8 the last byte is cleared to its end; a shift by 0 would give 0xff
    // and keep all of it. For a = 2 and b = 5 the kept bits are 0xc0 and 0x07.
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

// Calls span(start, end) for each span of row (inclusive ends) under the
// span rule, while it returns true.
template<typename Span>
void forEachSpan(SplashXPathScanner::IntersectionRow row, bool eo, Span span)
{
    size_t i = 0;
    int count = 0;
    const size_t n = row.size();
    while (i < n) {
        const int spanStart = row[i].x0;
        int spanEnd = row[i].x1;
        count += row[i].count;
        ++i;
        // A span goes on while the next entry overlaps it or the count says the gap is inside.
        // Entries 2..3 with count 1 and 6..7 with count -1 give one span 2..7. Spans therefore
        // come out in rising order and never overlap, though two may be adjacent.
        while (i < n && (row[i].x0 <= spanEnd || (eo ? (count & 1) : count != 0))) {
            spanEnd = std::max(spanEnd, row[i].x1);
            count += row[i].count;
            ++i;
        }
        if (!span(spanStart, spanEnd)) {
            return;
        }
    }
}

// The first and last scanner row a segment adds to, within [yMin, yMax];
// first > last when none.
void segmentRows(const SplashXPathSegment &seg, int yMin, int yMax, int *first, int *last)
{
    if (seg.flags & splashXPathHoriz) {
        const int y = splashFloor(seg.y0);
        *first = std::max(y, yMin);
        *last = std::min(y, yMax);
        return;
    }
    // The upper end decides the first row and the lower end the last. A lower end exactly on a
    // row's top edge still includes that row, which then gets pixels but no winding.
    const bool flip = (seg.flags & splashXPathFlip) != 0;
    *first = std::max(yMin, splashFloor(flip ? seg.y1 : seg.y0));
    *last = std::min(yMax, splashFloor(flip ? seg.y0 : seg.y1));
}

} // namespace

SplashXPathScanner::SplashXPathScanner(const SplashXPath &xPath, bool eoA, int clipYMin, int clipYMax) : eo(eoA)
{
    const int n = xPath.getLength();
    if (n == 0) {
        return;
    }
    const SplashXPathSegment *segs = xPath.getSegments();
    double xMinD = 0, xMaxD = 0, yMinD = 0, yMaxD = 0;
    for (int i = 0; i < n; ++i) {
        const SplashXPathSegment &s = segs[i];
        // appendSegment can add coordinates the path's constructor never checked, and a NaN would
        // spoil the minimum and maximum. Returning here leaves the scanner without rows.
        if (std::isnan(s.x0) || std::isnan(s.y0) || std::isnan(s.x1) || std::isnan(s.y1)) {
            return;
        }
        const double lo = std::min(s.x0, s.x1), hi = std::max(s.x0, s.x1);
        const bool flip = (s.flags & splashXPathFlip) != 0;
        const double top = flip ? s.y1 : s.y0, bottom = flip ? s.y0 : s.y1;
        if (i == 0) {
            xMinD = lo;
            xMaxD = hi;
            yMinD = top;
            yMaxD = bottom;
        } else {
            xMinD = std::min(xMinD, lo);
            xMaxD = std::max(xMaxD, hi);
            // For a sorted path this is the first segment's top.
            yMinD = std::min(yMinD, top);
            yMaxD = std::max(yMaxD, bottom);
        }
    }
    xMin = splashFloor(xMinD);
    xMax = splashFloor(xMaxD);
    yMin = splashFloor(yMinD);
    yMax = splashFloor(yMaxD);
    // Only the rows are limited; xMin and xMax still describe the whole path. If the path lies
    // wholly outside the clip rows, yMax ends up below yMin and no rows are built.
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

SplashXPathScanner::~SplashXPathScanner()
{
    std::free(intersections);
}

void SplashXPathScanner::computeIntersections(const SplashXPath &xPath)
{
    if (yMax < yMin) {
        return;
    }
    const long long rows = static_cast<long long>(yMax) - yMin + 1;
    // Gives an inverted box and no rows, so a path that is too large or cannot be allocated scans
    // as empty.
    const auto makeEmpty = [this]() {
        xMin = yMin = 1;
        xMax = yMax = 0;
        rowStart.clear();
    };
    if (rows > maxRows) {
        makeEmpty();
        return;
    }
    const SplashXPathSegment *segs = xPath.getSegments();
    const int n = xPath.getLength();

    // Rows are counted first (as differences, then summed), so that every
    // intersection goes straight to its place in the one array.
    rowStart.assign(static_cast<size_t>(rows) + 1, 0);
    long long total = 0;
    for (int i = 0; i < n; ++i) {
        int first, last;
        segmentRows(segs[i], yMin, yMax, &first, &last);
        if (first <= last) {
            // With yMin = 10, a segment on rows 12 to 14 adds 1 at index 2 and takes 1 off at
            // index 5, so the running sum counts it at 2, 3 and 4. The extra last element takes
            // the decrement of segments that reach yMax.
            ++rowStart[static_cast<size_t>(first - yMin)];
            --rowStart[static_cast<size_t>(last - yMin) + 1];
            total += static_cast<long long>(last) - first + 1;
        }
    }
    // Keeps the array's byte size within an int, which also makes the narrowing below and the int
    // offsets in rowStart valid.
    if (total > INT_MAX / static_cast<long long>(sizeof(SplashIntersect))) {
        makeEmpty();
        return;
    }
    if (total > 0) {
        intersections = static_cast<SplashIntersect *>(gmallocnChecked(static_cast<int>(total), sizeof(SplashIntersect), true));
        if (!intersections) {
            makeEmpty();
            return;
        }
    }
    // rowStart[r] becomes the end of row r; segments are then placed from
    // the last one backwards, each at --rowStart[r], which leaves every row
    // in segment order and rowStart[r] at the row's start.
    int count = 0, end = 0;
    for (long long r = 0; r < rows; ++r) {
        count += rowStart[static_cast<size_t>(r)];
        end += count;
        rowStart[static_cast<size_t>(r)] = end;
    }
    // No segment is placed in this slot, so it keeps the total and serves as the end of the last
    // row.
    rowStart[static_cast<size_t>(rows)] = end;

    int *const cursor = rowStart.data();
    for (int i = n - 1; i >= 0; --i) {
        const SplashXPathSegment &seg = segs[i];
        int y0r, y1r;
        // This must give the same rows as the counting pass, and each of them must be filled
        // exactly once below; otherwise a cursor would run into a neighbouring row.
        segmentRows(seg, yMin, yMax, &y0r, &y1r);
        if (y0r > y1r) {
            continue;
        }
        if (seg.flags & splashXPathHoriz) {
            const int a = splashFloor(seg.x0), b = splashFloor(seg.x1);
            // A horizontal segment marks the pixels it touches but has a count of 0, as it does
            // not change what is inside.
            intersections[--cursor[y0r - yMin]] = { y0r, std::min(a, b), std::max(a, b), 0 };
            continue;
        }
        double segYMin, segYMax;
        if (seg.flags & splashXPathFlip) {
            segYMin = seg.y1;
            segYMax = seg.y0;
        } else {
            segYMin = seg.y0;
            segYMax = seg.y1;
        }
        // Even-odd looks only at the lowest bit of the sum, so direction does not matter there.
        // Nonzero needs opposite signs for upward and downward segments.
        const int w = (eo || (seg.flags & splashXPathFlip)) ? 1 : -1;
        // The winding counts only in rows whose top edge lies on the segment:
        // every row between the first and the last does.
        const auto countAt = [&](int y) { return (segYMin <= y && y < segYMax) ? w : 0; };
        // The half-open test makes segments that meet on a row edge count once. A segment from y =
        // 1.5 to 4 covers rows 1 to 4 but counts only in rows 2 and 3; one continuing down from y
        // = 4 counts in row 4.
        const int firstCount = countAt(y0r), lastCount = countAt(y1r);
        if (seg.flags & splashXPathVert) {
            const int x = splashFloor(seg.x0);
            intersections[--cursor[y0r - yMin]] = { y0r, x, x, firstCount };
            for (int y = y0r + 1; y < y1r; ++y) {
                intersections[--cursor[y - yMin]] = { y, x, x, w };
            }
            if (y1r > y0r) {
                intersections[--cursor[y1r - yMin]] = { y1r, x, x, lastCount };
            }
            continue;
        }
        const double lo = std::min(seg.x0, seg.x1), hi = std::max(seg.x0, seg.x1);
        const double base = seg.x0 - seg.y0 * seg.dxPerDy;
        const double dxPerDy = seg.dxPerDy;
        // The tag argument compiles the row loop twice, so the choice of floor is made once per
        // segment and not at every row.
        const auto place = [&](auto inIntRange) {
            const auto xAt = [&](double y) {
                double x = base + y * dxPerDy;
                // The outer edges of the first and last row may lie beyond the segment, where the
                // line has to be cut off. From (1, 0.5) to (3, 1.5), base is 0 and the slope 2:
                // row 0 would start at x = 0 but is held at 1, and row 1 would end at 4 but is
                // held at 3.
                x = x < lo ? lo : (x > hi ? hi : x);
                if constexpr (decltype(inIntRange)::value) {
                    // splashFloor without its range test.
                    const int t = static_cast<int>(x);
                    return t - (t > x ? 1 : 0);
                } else {
                    return splashFloor(x);
                }
            };
            int x = xAt(y0r);
            // Adding 1 after the conversion to double avoids int overflow at the largest row
            // number.
            int xNext = xAt(static_cast<double>(y0r) + 1);
            // The entry spans from x at the row's top edge to x at its bottom edge. The bottom
            // value is reused as the next row's top, so consecutive rows join without a gap.
            intersections[--cursor[y0r - yMin]] = { y0r, std::min(x, xNext), std::max(x, xNext), firstCount };
            x = xNext;
            for (int y = y0r + 1; y < y1r; ++y) {
                xNext = xAt(static_cast<double>(y) + 1);
                intersections[--cursor[y - yMin]] = { y, std::min(x, xNext), std::max(x, xNext), w };
                x = xNext;
            }
            // A segment within a single row was already placed in full as its first row.
            if (y1r > y0r) {
                xNext = xAt(static_cast<double>(y1r) + 1);
                intersections[--cursor[y1r - yMin]] = { y1r, std::min(x, xNext), std::max(x, xNext), lastCount };
            }
        };
        // With finite factors x is never NaN, so the clamp keeps it in range.
        if (lo > -2147483648.0 && hi < 2147483647.0 && std::isfinite(base) && std::isfinite(dxPerDy)) {
            place(std::true_type());
        } else {
            place(std::false_type());
        }
    }

    // The readers sum counts from left to right and stop early, so every row must be in order of
    // x0.
    for (long long r = 0; r < rows; ++r) {
        SplashIntersect *row = intersections + rowStart[static_cast<size_t>(r)];
        const int size = rowStart[static_cast<size_t>(r) + 1] - rowStart[static_cast<size_t>(r)];
        // Rows are short: insertion sort beats the general sort there.
        if (size <= 16) {
            for (int i = 1; i < size; ++i) {
                const SplashIntersect item = row[i];
                int j = i;
                for (; j > 0 && row[j - 1].x0 > item.x0; --j) {
                    row[j] = row[j - 1];
                }
                row[j] = item;
            }
        } else {
            std::sort(row, row + size, [](const SplashIntersect &a, const SplashIntersect &b) { return a.x0 < b.x0; });
        }
    }
}

// Touched pixels count as contained whatever the winding. Between entries, the counts of those
// wholly to the left of x decide.
bool SplashXPathScanner::containsPoint(int x, int y) const
{
    const IntersectionRow row = getRow(y);
    if (row.empty()) {
        return false;
    }
    int count = 0;
    for (const SplashIntersect &in : row) {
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
    if (!hasRow(y)) {
        return false;
    }
    const IntersectionRow row = getRow(y);
    size_t i = 0;
    int count = 0;
    for (; i < row.size() && row[i].x1 < x0; ++i) {
        count += row[i].count;
    }
    // An empty range is covered on any row the scanner has, but not on a row it lacks.
    if (x1 < x0) {
        return true;
    }
    // e is the last pixel known to be covered. It is 64 bits wide so that x0 - 1 and e + 1 cannot
    // overflow.
    long long e = static_cast<long long>(x0) - 1;
    for (; i < row.size(); ++i) {
        const SplashIntersect &in = row[i];
        if (in.x0 > e + 1 && !isInside(count)) {
            return false;
        }
        e = std::max<long long>(e, in.x1);
        count += in.count;
        if (e >= x1) {
            return true;
        }
    }
    // The entries ran out before x1 was reached, and nothing past the last entry is counted as
    // covered.
    return false;
}

SplashSpanIterator::SplashSpanIterator(const SplashXPathScanner &scanner, int y) : row(scanner.getRow(y)), eo(scanner.getEO()) {}

// Delivers one span per call by the merging rule of forEachSpan. index and count carry over
// between calls, so the spans can be read only once, from left to right. When it returns false,
// the outputs are left untouched.
bool SplashSpanIterator::nextSpan(int *x0, int *x1)
{
    if (index >= row.size()) {
        return false;
    }
    const SplashIntersect &first = row[index++];
    int end = first.x1;
    *x0 = first.x0;
    count += first.count;
    while (index < row.size()) {
        const SplashIntersect &in = row[index];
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

// Draws the four sub-rows of pixel row y into aaBuf and returns the touched pixel columns in x0
// and x1. With adjustVertLine, the bytes at span ends are filled whole.
void SplashXPathScanner::renderAARow(SplashBitmap *aaBuf, int *x0, int *x1, int y, bool adjustVertLine, SplashAABufferExtent *extent) const
{
    const int bufWidth = aaBuf->getWidth();
    const int stride = aaBuf->getRowStride();
    unsigned char *data = aaBuf->getDataPtr();
    int clearLo = 0, clearHi = stride;
    // The extent holds the byte range written by the last call, so clearing just that range
    // suffices if the same buffer and extent are passed together. A negative hi means the range is
    // unknown and clears full rows.
    if (extent && extent->hi >= 0) {
        clearLo = std::clamp(extent->lo, 0, stride);
        clearHi = std::clamp(extent->hi, clearLo, stride);
    }
    for (int yy = 0; yy < 4; ++yy) {
        std::memset(data + yy * stride + clearLo, 0, clearHi - clearLo);
    }
    long long lo = bufWidth, hi = -1;
    if (!rowStart.empty()) {
        const long long base = 4LL * y;
        // Limits the sub-rows to those the scanner has. With yMin = 6 and y = 1, base is 4 and
        // drawing starts at sub-row 2.
        const long long first = std::max<long long>(0, yMin - base);
        const long long last = std::min<long long>(3, yMax - base);
        for (long long yy = first; yy <= last; ++yy) {
            unsigned char *line = data + yy * stride;
            forEachSpan(getRow(static_cast<int>(base + yy)), eo, [&](int spanStart, int spanEnd) {
                const long long u0 = std::max(spanStart, 0);
                const long long u1 = std::min<long long>(static_cast<long long>(spanEnd) + 1, bufWidth);
                if (u0 < u1) {
                    setBits(line, static_cast<int>(u0), static_cast<int>(u1), adjustVertLine);
                }
                lo = std::min(lo, u0);
                hi = std::max(hi, u1);
                return true;
            });
        }
    }
    // Without spans both become -1, and the truncating divisions below then give column 0 for both
    // ends.
    if (lo > hi) {
        lo = hi;
    }
    *x0 = static_cast<int>(lo / 4);
    *x1 = static_cast<int>((hi - 1) / 4);
    if (extent) {
        if (hi > lo && hi > 0) {
            const long long u0 = std::clamp<long long>(lo, 0, bufWidth);
            // Rounding outwards to whole bytes also covers the bits that adjustVertLine fills
            // beyond a span.
            extent->lo = static_cast<int>(u0 >> 3);
            extent->hi = static_cast<int>(std::min<long long>((std::min<long long>(hi, bufWidth) + 7) >> 3, stride));
        } else {
            extent->lo = 0;
            extent->hi = 0;
        }
    }
}

// Adds the coverage of pixel row y within sub-pixels lo to hi - 1 to delta as differences: a
// running sum over delta gives the covered sub-pixels of each column. Existing values are added
// to, so delta must start zeroed, and it needs one element past the last column. The columns come
// back as 0 and -1 when nothing is covered.
void SplashXPathScanner::addAACoverage(signed char *delta, long long lo, long long hi, int y, int *x0, int *x1, const SplashClip *clip) const
{
    int firstColumn = INT_MAX, lastColumn = -1;
    // Sub-pixels [u0, u1) of one sub-row: a partial first and last column
    // and 4 in each column between.
    const auto add = [&](long long u0, long long u1) {
        const int p0 = static_cast<int>(u0 >> 2), p1 = static_cast<int>((u1 - 1) >> 2);
        if (p0 == p1) {
            const int n = static_cast<int>(u1 - u0);
            delta[p0] = static_cast<signed char>(delta[p0] + n);
            delta[p0 + 1] = static_cast<signed char>(delta[p0 + 1] - n);
        } else {
            // Sub-pixels 3 to 9 (u0 = 3, u1 = 10) give a = 1 and b = 2, so delta gets 1, 3, -2, -2
            // and the running sum reads 1, 4, 2, 0. For neighbouring columns, two of the updates
            // fall on the same element and add up.
            const int a = 4 - static_cast<int>(u0 & 3), b = static_cast<int>((u1 - 1) & 3) + 1;
            delta[p0] = static_cast<signed char>(delta[p0] + a);
            delta[p0 + 1] = static_cast<signed char>(delta[p0 + 1] + 4 - a);
            delta[p1] = static_cast<signed char>(delta[p1] + b - 4);
            delta[p1 + 1] = static_cast<signed char>(delta[p1 + 1] - b);
        }
        firstColumn = std::min(firstColumn, p0);
        lastColumn = std::max(lastColumn, p1);
    };
    if (!rowStart.empty()) {
        // Kept between calls to reuse its storage, hence the clear before each sub-row.
        static thread_local std::vector<SplashAASpan> spans;
        const long long base = 4LL * y;
        const long long first = std::max<long long>(0, yMin - base);
        const long long last = std::min<long long>(3, yMax - base);
        for (long long yy = first; yy <= last; ++yy) {
            if (clip) {
                spans.clear();
            }
            forEachSpan(getRow(static_cast<int>(base + yy)), eo, [&](int spanStart, int spanEnd) {
                const long long u0 = std::max<long long>(spanStart, lo);
                const long long u1 = std::min<long long>(static_cast<long long>(spanEnd) + 1, hi);
                if (u0 < u1) {
                    if (clip) {
                        spans.push_back({ u0, u1 });
                    } else {
                        add(u0, u1);
                    }
                }
                return true;
            });
            // The clip works on a whole sub-row's spans at once, so they are collected first and
            // added to delta only after it has trimmed them.
            if (clip && !spans.empty()) {
                clip->clipAASpans(static_cast<int>(base + yy), &spans);
                for (const SplashAASpan &s : spans) {
                    add(s.x0, s.x1);
                }
            }
        }
    }
    if (lastColumn < 0) {
        firstColumn = 0;
    }
    *x0 = firstColumn;
    *x1 = lastColumn;
}

void SplashXPathScanner::intersectAASpans(int y, std::vector<SplashAASpan> *spans) const
{
    if (y < yMin || y > yMax || rowStart.empty()) {
        spans->clear();
        return;
    }
    static thread_local std::vector<SplashAASpan> out;
    out.clear();
    size_t i = 0;
    const std::vector<SplashAASpan> &in = *spans;
    forEachSpan(getRow(y), eo, [&](int spanStart, int spanEnd) {
        const long long c0 = spanStart, c1 = static_cast<long long>(spanEnd) + 1;
        while (i < in.size() && in[i].x1 <= c0) {
            ++i;
        }
        // Spans of in that end inside this one are done with it; the one
        // reaching past it may meet the next.
        for (size_t j = i; j < in.size() && in[j].x0 < c1; ++j) {
            const long long a = std::max(in[j].x0, c0), b = std::min(in[j].x1, c1);
            if (a < b) {
                out.push_back({ a, b });
            }
            if (in[j].x1 > c1) {
                break;
            }
            i = j + 1;
        }
        // Once all input spans are used up, the rest of the row cannot add anything.
        return i < in.size();
    });
    // in refers to *spans, so the result is built separately and swapped in only at the end.
    spans->swap(out);
}

// Clears the bits of aaBuf that lie outside the shape in columns x0 to x1 of pixel row y. It only
// removes bits, and leaves x0 and x1 as they were.
void SplashXPathScanner::clipAARow(SplashBitmap *aaBuf, int *x0, int *x1, int y) const
{
    const int bufWidth = aaBuf->getWidth();
    const int stride = aaBuf->getRowStride();
    unsigned char *data = aaBuf->getDataPtr();
    for (int yy = 0; yy < 4; ++yy) {
        // xa is the first sub-pixel not yet dealt with. Each span clears the gap from xa to its
        // start, then moves xa past its end; a span ending left of xa changes nothing.
        long long xa = std::clamp<long long>(4LL * *x0, 0, bufWidth);
        const long long end = std::clamp<long long>(4LL * (static_cast<long long>(*x1) + 1), 0, bufWidth);
        unsigned char *line = data + yy * stride;
        const long long sub = 4LL * y + yy;
        if (sub >= yMin && sub <= yMax) {
            forEachSpan(getRow(static_cast<int>(sub)), eo, [&](int spanStart, int spanEnd) {
                if (xa >= end) {
                    return false;
                }
                const long long s0 = std::min<long long>(spanStart, end);
                if (s0 > xa) {
                    clearBits(line, static_cast<int>(xa), static_cast<int>(s0));
                }
                if (spanEnd >= xa) {
                    xa = static_cast<long long>(spanEnd) + 1;
                }
                return true;
            });
        }
        // Clears what follows the last span, or the whole range on a sub-row the scanner does not
        // have.
        if (xa < end) {
            clearBits(line, static_cast<int>(xa), static_cast<int>(end));
        }
    }
}
