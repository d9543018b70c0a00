/*
 * Resamples image rows pulled from a sequential source into a clipped window of the scaled image,
 * and computes the geometry that places images and clips their source. Box resampling builds one
 * table per axis and then averages or repeats source pixels, while bilinear resampling
 * interpolates and only enlarges. Both read the source strictly downwards and fill destination
 * rows from 0 up, asking for colorRow(j) before alphaRow(j). The strip sink gathers rows in reused
 * bitmaps and passes them on in order, so finish() has to follow the last row. The transform
 * functions split a parallelogram into row sections and bound the source area it needs.
 */
#include "raster/SplashImageResample.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "raster/SplashBitmap.h"

// Maps destination pixels w0 to w1 - 1 of an axis scaled from n to m pixels to runs of source
// pixels, spreading the remainder as Bresenham's line algorithm does. The tables are indexed from
// w0, so entry 0 belongs to pixel w0. An empty or out-of-range window returns false and leaves the
// axis untouched.
bool splashBuildResampleAxis(int n, int m, int w0, int w1, SplashResampleAxis *axis)
{
    if (n < 1 || m < 1 || w0 < 0 || w1 > m || w0 >= w1) {
        return false;
    }
    const size_t len = static_cast<size_t>(w1 - w0);
    axis->start.assign(len, 0);
    // A count of 1 is already right for enlargement, where only the starts are filled in below.
    axis->count.assign(len, 1);
    axis->maxCount = 1;
    if (m < n) {
        // Each destination pixel merges p or p + 1 source pixels, and over the full axis the steps
        // add up to n. For n = 7 and m = 3, p is 2 and q is 1, so the steps are 2, 2, 3 and the
        // starts 0, 2, 4.
        const int p = n / m, q = n % m;
        int t = 0, pos = 0;
        // The walk begins at 0 even when w0 is larger, because t and pos depend on all earlier
        // steps. That way a clipped window gets the same blocks as those pixels have in the full
        // image.
        for (int j = 0; j < w1; ++j) {
            t += q;
            int step = p;
            if (t >= m) {
                t -= m;
                ++step;
            }
            if (j >= w0) {
                axis->start[j - w0] = pos;
                axis->count[j - w0] = step;
                axis->maxCount = std::max(axis->maxCount, step);
            }
            pos += step;
        }
    } else {
        // Now each source pixel covers p or p + 1 destination pixels. For n = 3 and m = 7 the runs
        // are 2, 2, 3, so destinations 0 to 6 read sources 0, 0, 1, 1, 2, 2, 2. With m equal to n
        // this is the identity.
        const int p = m / n, q = m % n;
        int t = 0;
        long long dpos = 0;
        for (int i = 0; i < n && dpos < w1; ++i) {
            t += q;
            int step = p;
            if (t >= n) {
                t -= n;
                ++step;
            }
            // Only the part of the run inside the window is stored; the range is empty while the
            // run ends at or before w0.
            const long long lo = std::max<long long>(dpos, w0), hi = std::min<long long>(dpos + step, w1);
            for (long long d = lo; d < hi; ++d) {
                axis->start[d - w0] = i;
            }
            dpos += step;
        }
    }
    return true;
}

// The box is half-open, and the max calls keep it at least one pixel wide and high however small
// the image gets. A negative mat[3] makes mat[3] + mat[5] the upper end, so the two y values trade
// places and flipped records that rows must be mirrored. Only y is treated this way; mat[0] is
// expected not to be negative.
SplashAxisPlacement::SplashAxisPlacement(const double *mat, bool glyphMode)
{
    x0 = splashImgLower(mat[4], glyphMode);
    x1 = std::max(splashImgUpper(mat[0] + mat[4], glyphMode), x0 + 1);
    flipped = mat[3] < 0;
    y0 = splashImgLower(flipped ? mat[3] + mat[5] : mat[5], glyphMode);
    y1 = std::max(splashImgUpper(flipped ? mat[5] : mat[3] + mat[5], glyphMode), y0 + 1);
}

// Converts a device rectangle to coordinates within the scaled image. When flipped, rows count
// from y1 upwards, so the rectangle's bottom gives the window's top: with y0 = 10 and y1 = 20,
// device rows 12 to 15 become 5 to 8 instead of 2 to 5. The rectangle has to lie inside the box
// already, as nothing is clamped here.
SplashResampleWindow SplashAxisPlacement::window(int wx0, int wy0, int wx1, int wy1) const
{
    SplashResampleWindow win;
    win.x0 = static_cast<int>(wx0 - x0);
    win.x1 = static_cast<int>(wx1 - x0);
    win.y0 = static_cast<int>(flipped ? y1 - wy1 : wy0 - y0);
    win.y1 = static_cast<int>(flipped ? y1 - wy0 : wy1 - y0);
    return win;
}

SplashStripRowSink::SplashStripRowSink(int winW, int winHA, int stripRowsA, SplashColorMode mode, bool alpha,
                                       std::function<void(SplashBitmap *, int)> flushA)
    : winH(winHA), stripRows(std::max(stripRowsA, 2)), flush(std::move(flushA))
{
    strips[0] = std::make_unique<SplashBitmap>(winW, stripRows, 1, mode, alpha);
    strips[1] = std::make_unique<SplashBitmap>(winW, stripRows, 1, mode, alpha);
    // The leftover rows get a bitmap of their own exact height, since flush receives whole bitmaps
    // and has no row count. With winH = 10 and 4 rows per strip, rows 0-3 and 4-7 use the first
    // two strips and rows 8-9 this one.
    if (winH % stripRows) {
        strips[2] = std::make_unique<SplashBitmap>(winW, winH % stripRows, 1, mode, alpha);
    }
    valid = winH > 0;
    for (const auto &b : strips) {
        // A missing remainder strip is fine; a strip that exists must have its pixel data, and its
        // alpha plane if alpha was asked for.
        valid = valid && (!b || (b->getDataPtr() && (!alpha || b->getAlphaPtr())));
    }
}

// Defined here because unique_ptr needs the complete SplashBitmap type to delete the strips.
SplashStripRowSink::~SplashStripRowSink() = default;

// Picks a strip height that keeps a strip near 2^18 bytes: 3000-byte rows give 87 rows, while
// 200000-byte rows would give 1 and are raised to 2. A rowBytes of 0 or less counts as 1, which
// avoids a division by zero.
int SplashStripRowSink::rowsFor(long long rowBytes)
{
    return static_cast<int>(std::clamp<long long>((1 << 18) / std::max<long long>(rowBytes, 1), 2, 1 << 18));
}

// Returns the storage for row j, which must be requested in order from 0 because strip changes are
// detected from the distance to curBase. A full strip is not flushed at once but parked in pending
// until the next call. The caller may therefore still read row j - 1 while it writes row j, which
// boxResample does when it repeats a row across a strip boundary.
unsigned char *SplashStripRowSink::colorRow(int j)
{
    if (pending) {
        flush(pending, pendingBase);
        pending = nullptr;
    }
    if (!cur || j - curBase == cur->getHeight()) {
        pending = cur;
        pendingBase = curBase;
        curBase = j;
        // A change of strip falls on a multiple of stripRows, so fewer than stripRows rows left
        // means exactly the remainder strip. Otherwise the two full strips alternate; the one
        // chosen was flushed at the latest by the call for the row after its last.
        cur = winH - j < stripRows ? strips[2].get() : strips[(j / stripRows) & 1].get();
    }
    return cur->getDataPtr() + static_cast<long long>(j - curBase) * cur->getRowStride();
}

// Relies on colorRow(j) having selected the strip for this row. Alpha rows are packed at one byte
// per pixel, so the width serves as the stride.
unsigned char *SplashStripRowSink::alphaRow(int j)
{
    return cur->getAlphaPtr() ? cur->getAlphaPtr() + static_cast<long long>(j - curBase) * cur->getWidth() : nullptr;
}

// Hands on the parked strip before the current one, keeping flushes in top-to-bottom order.
// Clearing both pointers makes a second call do nothing.
void SplashStripRowSink::finish()
{
    if (pending) {
        flush(pending, pendingBase);
    }
    if (cur) {
        flush(cur, curBase);
    }
    pending = cur = nullptr;
}

namespace {

// The byte of a merged sum s of n values: the truncated fixed-point average
// (s * (scale * 2^23 / n)) >> 23 while the reciprocal keeps it within a
// level, exact division beyond (a white block of 2^18 pixels would read
// 249, and past 2^23 the reciprocal is 0). Block sizes alternate between
// two neighbours, so the last two reciprocals are kept.
class BoxAverager
{
public:
    explicit BoxAverager(unsigned int scaleA) : scale(scaleA) {}
    // Sets the divisor for the following sums; nA must be at least 1. As n starts at 0, the first
    // real count is never mistaken for a cached one.
    void setCount(unsigned long long nA)
    {
        if (nA == n) {
            return;
        }
        if (nA == otherN) {
            std::swap(n, otherN);
            std::swap(d, otherD);
            return;
        }
        otherN = n;
        otherD = d;
        n = nA;
        // d = 0 marks exact division.
        d = nA <= (1ull << 15) ? static_cast<uint32_t>((static_cast<uint64_t>(scale) << 23) / nA) : 0;
    }
    template<typename Acc>
    unsigned char operator()(Acc s) const
    {
        if (d != 0) {
            // The product fits 32 bits as long as s * scale is at most 255 * n, since it then
            // stays within 255 * 2^23. Truncation can cost one level: six values of 255 sum to
            // 1530, d is 1398101, and the result is 254.
            return static_cast<unsigned char>((static_cast<uint32_t>(s) * d) >> 23);
        }
        return static_cast<unsigned char>(static_cast<uint64_t>(s) * scale / n);
    }

private:
    unsigned int scale;
    unsigned long long n = 0, otherN = 0;
    uint32_t d = 0, otherD = 0;
};

// Averages the window's columns of one row of sums (or bytes) p, whose
// index 0 is source column base; rowsMerged rows went into each sum. NC
// components per pixel, or nComps when NC is 0.
template<typename Acc, int NC, typename T>
void averageColumnsN(const T *p, int base, const SplashResampleAxis &xa, int nComps, unsigned long long rowsMerged, BoxAverager &avgRef,
                     unsigned char *out)
{
    // A local copy stays in registers: the byte stores could alias avg.
    BoxAverager a = avgRef;
    const int nc = NC ? NC : nComps;
    const int winW = static_cast<int>(xa.start.size());
    const int *starts = xa.start.data(), *counts = xa.count.data();
    for (int i = 0; i < winW; ++i) {
        const int xc = counts[i];
        // Subtracting base lets the same code read either a full source row (base 0) or an
        // accumulator that begins at the window's first source column.
        const T *src = p + static_cast<size_t>(starts[i] - base) * nc;
        // A column that merges xc source columns over rowsMerged rows has a sum of xc * rowsMerged
        // values.
        a.setCount(static_cast<unsigned long long>(xc) * rowsMerged);
        if constexpr (NC != 0) {
            Acc sum[NC] = {};
            for (int k = 0; k < xc; ++k) {
                for (int comp = 0; comp < NC; ++comp) {
                    sum[comp] += src[k * NC + comp];
                }
            }
            for (int comp = 0; comp < NC; ++comp) {
                out[i * NC + comp] = a(sum[comp]);
            }
        } else {
            for (int comp = 0; comp < nc; ++comp) {
                Acc sum = 0;
                for (int k = 0; k < xc; ++k) {
                    sum += src[k * nc + comp];
                }
                out[i * nc + comp] = a(sum);
            }
        }
    }
    // Writing the copy back keeps the cached reciprocals for the next row.
    avgRef = a;
}

template<typename Acc, typename T>
void averageColumns(const T *p, int base, const SplashResampleAxis &xa, int nComps, unsigned long long rowsMerged, BoxAverager &avg, unsigned char *out)
{
    switch (nComps) {
    case 1:
        averageColumnsN<Acc, 1>(p, base, xa, nComps, rowsMerged, avg, out);
        break;
    case 3:
        averageColumnsN<Acc, 3>(p, base, xa, nComps, rowsMerged, avg, out);
        break;
    case 4:
        averageColumnsN<Acc, 4>(p, base, xa, nComps, rowsMerged, avg, out);
        break;
    default:
        averageColumnsN<Acc, 0>(p, base, xa, nComps, rowsMerged, avg, out);
        break;
    }
}

template<int N>
void replicatePixels(const unsigned char *line, const std::vector<int> &start, unsigned char *out)
{
    const size_t n = start.size();
    for (size_t i = 0; i < n; ++i) {
        std::memcpy(out + i * N, line + static_cast<size_t>(start[i]) * N, N);
    }
}

// Each window column takes its one source pixel (fixed-size copies).
void replicateColumns(const unsigned char *line, const SplashResampleAxis &xa, int nComps, unsigned char *out)
{
    switch (nComps) {
    case 1:
        replicatePixels<1>(line, xa.start, out);
        break;
    case 3:
        replicatePixels<3>(line, xa.start, out);
        break;
    case 4:
        replicatePixels<4>(line, xa.start, out);
        break;
    default:
        // Any count other than 1, 3 or 4 is copied as 8 bytes per pixel, so 8 is the only other
        // component count this path can take.
        replicatePixels<8>(line, xa.start, out);
        break;
    }
}

// Walks the window's rows, with yReduce choosing between summing a block of source rows and using
// a single one. Acc must hold the largest block sum, which the caller guarantees by its choice of
// type. Returns false, before any row is pulled, if a buffer cannot be allocated.
template<typename Acc>
bool boxResample(SplashRowPuller &source, int srcWidth, int srcHeight, const SplashResampleAxis &xa, const SplashResampleAxis &ya, bool yReduce,
                 int nComps, bool hasAlpha, unsigned int scale, SplashRowSink &dest)
{
    const int winW = static_cast<int>(xa.start.size());
    const int winH = static_cast<int>(ya.start.size());
    // Only the source columns that the window uses are accumulated.
    const int cs0 = xa.start.front();
    const int cs1 = xa.start.back() + xa.count.back();
    const int span = cs1 - cs0;
    SplashCheckedBuffer<unsigned char> colorLine(static_cast<long long>(srcWidth) * nComps);
    SplashCheckedBuffer<unsigned char> alphaLine(hasAlpha ? srcWidth : 0);
    const long long accSize = yReduce ? static_cast<long long>(span) * nComps : 0, alphaAccSize = yReduce && hasAlpha ? span : 0;
    SplashCheckedBuffer<Acc> acc(accSize);
    SplashCheckedBuffer<Acc> alphaAcc(alphaAccSize);
    if (!colorLine.ok() || !alphaLine.ok() || !acc.ok() || !alphaAcc.ok()) {
        return false;
    }
    unsigned char *alpha = hasAlpha ? alphaLine.data() : nullptr;
    BoxAverager avg(scale);
    int rowsRead = 0;
    int lastRow = -1;
    const unsigned char *prevOut = nullptr, *prevAlpha = nullptr;
    for (int j = 0; j < winH; ++j) {
        unsigned char *out = dest.colorRow(j);
        unsigned char *outAlpha = hasAlpha ? dest.alphaRow(j) : nullptr;
        const int s = ya.start[j], c = ya.count[j];
        // When enlarging vertically, neighbouring rows often share a source row. That row cannot
        // be pulled twice, and the finished output is cheaper to copy than to rebuild.
        const bool repeated = !yReduce && s == lastRow;
        if (repeated) {
            std::memcpy(out, prevOut, static_cast<size_t>(winW) * nComps);
            if (hasAlpha) {
                std::memcpy(outAlpha, prevAlpha, static_cast<size_t>(winW));
            }
        }
        // Updated for repeated rows too, so the copy always comes from the row directly above. The
        // sink does not keep older rows available for long.
        prevOut = out;
        prevAlpha = outAlpha;
        if (repeated) {
            continue;
        }
        // Rows above the window still have to be pulled and dropped, because the source can only
        // move forward. After the first window row this loop has nothing to do, as the blocks
        // adjoin.
        while (rowsRead < s && rowsRead < srcHeight) {
            source.next(colorLine.data(), alpha);
            ++rowsRead;
        }
        if (yReduce) {
            std::fill(acc.data(), acc.data() + accSize, Acc(0));
            std::fill(alphaAcc.data(), alphaAcc.data() + alphaAccSize, Acc(0));
            for (int k = 0; k < c && rowsRead < srcHeight; ++k, ++rowsRead) {
                source.next(colorLine.data(), alpha);
                const unsigned char *p = colorLine.data() + static_cast<size_t>(cs0) * nComps;
                const size_t n = static_cast<size_t>(span) * nComps;
                for (size_t i = 0; i < n; ++i) {
                    acc[i] += p[i];
                }
                if (hasAlpha) {
                    for (int i = 0; i < span; ++i) {
                        alphaAcc[i] += alphaLine[cs0 + i];
                    }
                }
            }
            // The accumulator's first entry is source column cs0, hence that base; the other
            // branch reads the full line and passes 0.
            averageColumns<Acc>(acc.data(), cs0, xa, nComps, static_cast<unsigned long long>(c), avg, out);
            if (hasAlpha) {
                averageColumns<Acc>(alphaAcc.data(), cs0, xa, 1, static_cast<unsigned long long>(c), avg, outAlpha);
            }
        } else {
            if (rowsRead < srcHeight) {
                source.next(colorLine.data(), alpha);
                ++rowsRead;
            }
            lastRow = s;
            // Plain copying is only right if no columns merge and values need no scaling. With a
            // scale of 255, even a single sample of 1 has to go through the averager to become
            // 255.
            if (xa.maxCount == 1 && scale == 1) {
                replicateColumns(colorLine.data(), xa, nComps, out);
                if (hasAlpha) {
                    replicateColumns(alphaLine.data(), xa, 1, outAlpha);
                }
            } else {
                averageColumns<Acc>(colorLine.data(), 0, xa, nComps, 1, avg, out);
                if (hasAlpha) {
                    averageColumns<Acc>(alphaLine.data(), 0, xa, 1, 1, avg, outAlpha);
                }
            }
        }
    }
    return true;
}

} // namespace

bool splashBoxResample(SplashRowPuller &source, int srcWidth, int srcHeight, int scaledWidth, int scaledHeight, const SplashResampleWindow &win,
                       int nComps, bool hasAlpha, unsigned int scale, SplashRowSink &dest)
{
    SplashResampleAxis xa, ya;
    if (!splashBuildResampleAxis(srcWidth, scaledWidth, win.x0, win.x1, &xa)
        || !splashBuildResampleAxis(srcHeight, scaledHeight, win.y0, win.y1, &ya)) {
        return false;
    }
    const bool yReduce = scaledHeight < srcHeight;
    // A block sum of up to 255 per value must fit the accumulator.
    const unsigned long long maxBlock = static_cast<unsigned long long>(xa.maxCount) * (yReduce ? ya.maxCount : 1);
    if (maxBlock * 255 < (1ull << 32)) {
        return boxResample<uint32_t>(source, srcWidth, srcHeight, xa, ya, yReduce, nComps, hasAlpha, scale, dest);
    }
    return boxResample<uint64_t>(source, srcWidth, srcHeight, xa, ya, yReduce, nComps, hasAlpha, scale, dest);
}

namespace {

// Horizontal expansion of one source row (srcWidth + 1 pixels, the last
// repeated) into the window's columns: bytes, held as doubles for the
// vertical blend. g[i] is 1 - f[i].
template<int NC>
void expandRowN(const unsigned char *p, const int *k, const double *f, const double *g, size_t n, int nComps, double *out)
{
    const int nc = NC ? NC : nComps;
    for (size_t i = 0; i < n; ++i) {
        const unsigned char *a = p + static_cast<size_t>(k[i]) * nc;
        const double fi = f[i], gi = g[i];
        for (int c = 0; c < nc; ++c) {
            // The fraction is cut off here, before the vertical blend, so the result is rounded
            // down once per direction. Reading a[nc + c] for the last source pixel is what
            // requires the repeated extra pixel.
            out[i * nc + c] = static_cast<unsigned char>(fi * a[nc + c] + a[c] * gi);
        }
    }
}

void expandRow(const unsigned char *p, const std::vector<int> &k, const std::vector<double> &f, const std::vector<double> &g, int nComps, double *out)
{
    switch (nComps) {
    case 1:
        expandRowN<1>(p, k.data(), f.data(), g.data(), k.size(), nComps, out);
        break;
    case 3:
        expandRowN<3>(p, k.data(), f.data(), g.data(), k.size(), nComps, out);
        break;
    case 4:
        expandRowN<4>(p, k.data(), f.data(), g.data(), k.size(), nComps, out);
        break;
    default:
        expandRowN<0>(p, k.data(), f.data(), g.data(), k.size(), nComps, out);
        break;
    }
}

// One destination row between the expanded rows up and lo, f of the way
// down (g = 1 - f).
void blendRows(const double *__restrict up, const double *__restrict lo, double f, double g, size_t n, unsigned char *__restrict out)
{
    for (size_t i = 0; i < n; ++i) {
        out[i] = static_cast<unsigned char>(f * lo[i] + up[i] * g);
    }
}

} // namespace

// Enlarges by interpolating between neighbouring source pixels, holding just two expanded source
// rows at a time. Sizes below the source's are rejected, because a step above 1 would skip rows
// that the two-row scheme expects to meet in turn.
bool splashBilinearResample(SplashRowPuller &source, int srcWidth, int srcHeight, int scaledWidth, int scaledHeight, const SplashResampleWindow &win,
                            int nComps, bool hasAlpha, SplashRowSink &dest)
{
    if (srcWidth < 1 || srcHeight < 1 || scaledWidth < srcWidth || scaledHeight < srcHeight || win.x0 < 0 || win.y0 < 0 || win.x1 > scaledWidth
        || win.y1 > scaledHeight || win.x0 >= win.x1 || win.y0 >= win.y1) {
        return false;
    }
    const int winW = win.width();
    const double xStep = static_cast<double>(srcWidth) / scaledWidth;
    const double yStep = static_cast<double>(srcHeight) / scaledHeight;
    std::vector<int> xk(static_cast<size_t>(winW));
    std::vector<double> xf(static_cast<size_t>(winW)), xg(static_cast<size_t>(winW));
    for (int i = 0; i < winW; ++i) {
        // Uses the position in the full scaled image, so clipping does not shift the samples.
        // Scaling pixels 10 and 20 to four columns gives xs = 0, 0.5, 1, 1.5 and the values 10,
        // 15, 20, 20, the last by blending 20 with its own repeat.
        const double xs = static_cast<double>(win.x0 + i) * xStep;
        const int k = std::min(static_cast<int>(xs), srcWidth - 1);
        xk[i] = k;
        xf[i] = xs - k;
        xg[i] = 1 - xf[i];
    }
    // Two source rows of srcWidth + 1 pixels each (the last one repeated).
    const long long rowBytes = (static_cast<long long>(srcWidth) + 1) * nComps;
    SplashCheckedBuffer<unsigned char> rawRows(2 * rowBytes);
    SplashCheckedBuffer<unsigned char> rawAlphaRows(hasAlpha ? 2 * (static_cast<long long>(srcWidth) + 1) : 0);
    if (!rawRows.ok() || !rawAlphaRows.ok()) {
        return false;
    }
    unsigned char *raw[2] = { rawRows.data(), rawRows.data() + rowBytes };
    unsigned char *rawAlpha[2] = { rawAlphaRows.data(), hasAlpha ? rawAlphaRows.data() + srcWidth + 1 : nullptr };
    std::vector<double> lineBuf[2] = { std::vector<double>(static_cast<size_t>(winW) * nComps), std::vector<double>(static_cast<size_t>(winW) * nComps) };
    std::vector<double> alphaBuf[2];
    if (hasAlpha) {
        alphaBuf[0].resize(static_cast<size_t>(winW));
        alphaBuf[1].resize(static_cast<size_t>(winW));
    }
    int rowsRead = 0;
    // Reads source row number 'row' into slot s, expanded.
    auto load = [&](int row, int s) {
        while (rowsRead <= row && rowsRead < srcHeight) {
            source.next(raw[s], rawAlpha[s]);
            ++rowsRead;
        }
        std::memcpy(raw[s] + static_cast<size_t>(srcWidth) * nComps, raw[s] + static_cast<size_t>(srcWidth - 1) * nComps, static_cast<size_t>(nComps));
        expandRow(raw[s], xk, xf, xg, nComps, lineBuf[s].data());
        if (hasAlpha) {
            rawAlpha[s][srcWidth] = rawAlpha[s][srcWidth - 1];
            expandRow(rawAlpha[s], xk, xf, xg, 1, alphaBuf[s].data());
        }
    };
    // The upper row is source row cur, the lower one cur + 1 (or cur again
    // at the bottom): a destination row j lies between them for
    // cur = floor(j * yStep), as the step is at most 1.
    int upper = 0, lower = 1;
    int cur = -1;
    for (int j = win.y0; j < win.y1; ++j) {
        const double ys = static_cast<double>(j) * yStep;
        const int k = std::min(static_cast<int>(ys), srcHeight - 1);
        const double f = ys - k;
        if (k != cur) {
            // Moving down one row turns the old lower row into the upper one. Swapping the indices
            // does this without copying pixels and frees the other slot for the next source row.
            if (cur >= 0 && k == cur + 1 && cur + 1 < srcHeight - 1) {
                std::swap(upper, lower);
                load(k + 1, lower);
            } else if (cur >= 0 && k == cur + 1) {
                // The last row: upper and lower both hold it.
                std::swap(upper, lower);
                lineBuf[lower] = lineBuf[upper];
                if (hasAlpha) {
                    alphaBuf[lower] = alphaBuf[upper];
                }
            } else {
                // Reached for the window's first row only, since later k values grow by at most 1.
                // The upper row must be loaded before the lower one to match the source's order.
                load(k, upper);
                if (k + 1 < srcHeight) {
                    load(k + 1, lower);
                } else {
                    lineBuf[lower] = lineBuf[upper];
                    if (hasAlpha) {
                        alphaBuf[lower] = alphaBuf[upper];
                    }
                }
            }
            cur = k;
        }
        const double g = 1 - f;
        blendRows(lineBuf[upper].data(), lineBuf[lower].data(), f, g, static_cast<size_t>(winW) * nComps, dest.colorRow(j - win.y0));
        if (hasAlpha) {
            blendRows(alphaBuf[upper].data(), alphaBuf[lower].data(), f, g, static_cast<size_t>(winW), dest.alphaRow(j - win.y0));
        }
    }
    return true;
}

// Splits the parallelogram into one or three stacked row ranges, each bounded by a left edge a and
// a right edge b. Corner i must be a topmost corner, and consecutive indices must be neighbours,
// so i + 2 is the opposite, lowest corner. Returns the number of entries of sec that were filled.
int splashBuildTransformSections(const double vx[4], const double vy[4], int i, bool oneSection, bool glyphMode, SplashTransformSection sec[3])
{
    // C++ remainders keep the sign, so 4 is added before the second remainder: i - 1 = -1 becomes
    // 3.
    auto m4 = [](int v) { return (v % 4 + 4) % 4; };
    const int ip1 = m4(i + 1), im1 = m4(i - 1), ip2 = m4(i + 2);
    int n;
    // With one section, corners i and i + 1 form a level top side, and the two remaining sides run
    // down from them to i - 1 and i + 2.
    if (oneSection) {
        n = 1;
        sec[0].y0 = splashImgLower(vy[i], glyphMode);
        // Section ranges include their last row y1, while the upper bound is exclusive, hence the
        // - 1.
        sec[0].y1 = splashImgUpper(vy[ip2], glyphMode) - 1;
        if (vx[i] < vx[ip1]) {
            sec[0].ia0 = i;
            sec[0].ia1 = im1;
            sec[0].ib0 = ip1;
            sec[0].ib1 = ip2;
        } else {
            sec[0].ia0 = ip1;
            sec[0].ia1 = ip2;
            sec[0].ib0 = i;
            sec[0].ib1 = im1;
        }
    } else {
        n = 3;
        sec[0].y0 = splashImgLower(vy[i], glyphMode);
        sec[2].y1 = splashImgUpper(vy[ip2], glyphMode) - 1;
        sec[0].ia0 = sec[0].ib0 = i;
        sec[2].ia1 = sec[2].ib1 = ip2;
        // From the top corner one edge runs to each neighbour, and the neighbour with the smaller
        // x lies on the left edge.
        const bool leftFirst = vx[ip1] < vx[im1];
        if (leftFirst) {
            sec[0].ia1 = ip1;
            sec[0].ib1 = im1;
            sec[2].ia0 = ip1;
            sec[2].ib0 = im1;
        } else {
            sec[0].ia1 = im1;
            sec[0].ib1 = ip1;
            sec[2].ia0 = im1;
            sec[2].ib0 = ip1;
        }
        // The middle section starts at the higher of the two side corners. There, that side moves
        // on to its second edge while the other side stays on its first. For corners (4,0), (0,3),
        // (6,10), (10,7) and i = 0, the left edge becomes 1 to 2 and the right one remains 0 to 3.
        if (vy[ip1] < vy[im1]) {
            sec[1].y0 = splashImgLower(vy[ip1], glyphMode);
            sec[2].y0 = splashImgUpper(vy[im1], glyphMode);
            if (leftFirst) {
                sec[1].ia0 = ip1;
                sec[1].ia1 = ip2;
                sec[1].ib0 = i;
                sec[1].ib1 = im1;
            } else {
                sec[1].ia0 = i;
                sec[1].ia1 = im1;
                sec[1].ib0 = ip1;
                sec[1].ib1 = ip2;
            }
        } else {
            sec[1].y0 = splashImgLower(vy[im1], glyphMode);
            sec[2].y0 = splashImgUpper(vy[ip1], glyphMode);
            if (leftFirst) {
                sec[1].ia0 = i;
                sec[1].ia1 = ip1;
                sec[1].ib0 = im1;
                sec[1].ib1 = ip2;
            } else {
                sec[1].ia0 = im1;
                sec[1].ia1 = ip2;
                sec[1].ib0 = i;
                sec[1].ib1 = ip1;
            }
        }
        // Ending each section just before the next starts means no row is drawn twice. A section
        // may come out empty, with y1 below y0, when corners fall in the same pixel row.
        sec[0].y1 = sec[1].y0 - 1;
        sec[1].y1 = sec[2].y0 - 1;
    }
    for (int s = 0; s < n; ++s) {
        SplashTransformSection &t = sec[s];
        t.xa0 = vx[t.ia0];
        t.ya0 = vy[t.ia0];
        t.xa1 = vx[t.ia1];
        t.ya1 = vy[t.ia1];
        t.xb0 = vx[t.ib0];
        t.yb0 = vy[t.ib0];
        t.xb1 = vx[t.ib1];
        t.yb1 = vy[t.ib1];
        // The slopes divide by the edge's height, so no chosen edge may be level. A shape with a
        // level top therefore needs the one-section layout, which leaves out the level sides.
        t.dxdya = (t.xa1 - t.xa0) / (t.ya1 - t.ya0);
        t.dxdyb = (t.xb1 - t.xb0) / (t.yb1 - t.yb0);
    }
    return n;
}

// Maps the unit square's corners in the order (0,0), (0,1), (1,1), (1,0), which walks round the
// outline as splashBuildTransformSections expects, and takes the bounding box over all four.
SplashTransformCorners::SplashTransformCorners(const double *mat, bool glyphMode)
    : vx { mat[4], mat[2] + mat[4], mat[0] + mat[2] + mat[4], mat[0] + mat[4] }, vy { mat[5], mat[3] + mat[5], mat[1] + mat[3] + mat[5], mat[1] + mat[5] }
{
    inRange = true;
    for (int k = 0; k < 4; ++k) {
        // NaN fails every comparison, so it clears inRange just as a coordinate beyond the 32-bit
        // int range does.
        inRange = inRange && vx[k] >= -2147483648.0 && vx[k] <= 2147483647.0 && vy[k] >= -2147483648.0 && vy[k] <= 2147483647.0;
    }
    xMin = splashImgLower(vx[0], glyphMode);
    xMax = splashImgUpper(vx[0], glyphMode);
    yMin = splashImgLower(vy[0], glyphMode);
    yMax = splashImgUpper(vy[0], glyphMode);
    for (int k = 1; k < 4; ++k) {
        xMin = std::min(xMin, splashImgLower(vx[k], glyphMode));
        yMin = std::min(yMin, splashImgLower(vy[k], glyphMode));
        xMax = std::max(xMax, splashImgUpper(vx[k], glyphMode));
        yMax = std::max(yMax, splashImgUpper(vy[k], glyphMode));
    }
}

// Gives a shape only one pixel row high a second row, and reports whether it did. It needs the
// finished sections and the count returned by splashBuildTransformSections. With three sections
// the middle one is extended.
bool splashWidenNarrowSections(SplashTransformSection sec[3], int nSections)
{
    if (nSections == 1 && sec[0].y0 == sec[0].y1) {
        ++sec[0].y1;
        return true;
    }
    if (nSections == 3 && sec[0].y0 == sec[2].y1) {
        ++sec[1].y1;
        return true;
    }
    return false;
}

// Bounds the source pixels needed for the device pixels rx0 to rx1 and ry0 to ry1, both ends
// included. The inverse mapping is linear, so its extremes occur at the rectangle's corners, taken
// at pixel centres.
SplashResampleWindow splashInverseWindow(int rx0, int ry0, int rx1, int ry1, const double *mat, const double ir[4], int sw, int sh)
{
    double cMin = 0, cMax = 0, rMin = 0, rMax = 0;
    const double xs[2] = { rx0 + 0.5, rx1 + 0.5 }, ys[2] = { ry0 + 0.5, ry1 + 0.5 };
    for (int k = 0; k < 4; ++k) {
        // The low bit of k picks the x side and the high bit the y side, which visits all four
        // corners.
        const double dx = xs[k & 1] - mat[4], dy = ys[k >> 1] - mat[5];
        const double c = dx * ir[0] + dy * ir[2], r = dx * ir[1] + dy * ir[3];
        cMin = k ? std::min(cMin, c) : c;
        cMax = k ? std::max(cMax, c) : c;
        rMin = k ? std::min(rMin, r) : r;
        rMax = k ? std::max(rMax, r) : r;
    }
    SplashResampleWindow win;
    win.x0 = static_cast<int>(std::clamp<long long>(splashImgFloor(cMin) - 1, 0, sw - 1));
    // One spare pixel is kept on each side: cMin = 3.2 and cMax = 7.8 in a wide source give x0 = 2
    // and x1 = 9, that is columns 2 to 8. The lower limit x0 + 1 keeps the window non-empty even
    // if the rectangle maps wholly outside the source. Both sw and sh must be at least 1, or the
    // clamp limits would cross.
    win.x1 = static_cast<int>(std::clamp<long long>(splashImgFloor(cMax) + 2, win.x0 + 1, sw));
    win.y0 = static_cast<int>(std::clamp<long long>(splashImgFloor(rMin) - 1, 0, sh - 1));
    win.y1 = static_cast<int>(std::clamp<long long>(splashImgFloor(rMax) + 2, win.y0 + 1, sh));
    return win;
}
