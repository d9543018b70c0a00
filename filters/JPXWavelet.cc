/*
 * Rebuilds a tile-component from its wavelet bands and undoes the colour transforms of JPEG 2000.
 * Both public inverses run one template, inverseTransform, with Reversible or Irreversible
 * supplying the sample type and the lifting arithmetic. For each level it interleaves and lifts
 * the rows, then the columns, and leaves the result in the same array, where it serves as the low
 * band of the next level. The scratch vectors belong to the JPXWavelet object, so one object must
 * not run two transforms of the same kind at once.
 */
#include "filters/JPXWavelet.h"

#include <algorithm>
#include <cstring>

namespace {

// Scale and lifting coefficients of the 9/7 filter. They must match those of the forward
// transform, or the steps no longer cancel it.
constexpr float K = 1.230174104914001f;
constexpr float invK = 1.0f / 1.230174104914001f;
constexpr float alpha = -1.586134342059924f;
constexpr float beta = -0.052980118572961f;
constexpr float gamma = 0.882911075530934f;
constexpr float delta = 0.443506852043971f;

// One lifting step over the samples of one parity (first = 0 or 1) of a
// signal of n >= 2 samples: x[i] = op(x[i], x[i - 1], x[i + 1]), the
// signal mirrored about its first and last samples.
template<typename T, typename Op>
inline void liftLine(T *x, int n, int first, Op op)
{
    // Only samples of the other parity are read, so the update can run in place. With n = 5 and
    // first = 0, x[0] takes x[1] twice, x[2] takes x[1] and x[3], and x[4] takes x[3] twice.
    int i = first;
    if (i == 0) {
        x[0] = op(x[0], x[1], x[1]);
        i = 2;
    }
    for (; i < n - 1; i += 2) {
        x[i] = op(x[i], x[i - 1], x[i + 1]);
    }
    if (i == n - 1) {
        x[i] = op(x[i], x[i - 1], x[i - 1]);
    }
}

// The same step over whole rows of a column-interleaved region: rows[i] is
// row i, each of width values.
template<typename T, typename Op>
inline void liftRows(T *rows, size_t width, int n, int first, Op op)
{
    const auto row = [rows, width](int i) { return rows + static_cast<size_t>(i) * width; };
    for (int i = first; i < n; i += 2) {
        T *x = row(i);
        // The mirrored neighbour exists only when n >= 2; inverseTransform handles a single row
        // before it gets here.
        const T *above = row(i > 0 ? i - 1 : i + 1);
        const T *below = row(i < n - 1 ? i + 1 : i - 1);
        for (size_t k = 0; k < width; ++k) {
            x[k] = op(x[k], above[k], below[k]);
        }
    }
}

// Scales every sample of one parity.
template<typename T>
inline void scaleLine(T *x, int n, int first, T factor)
{
    for (int i = first; i < n; i += 2) {
        x[i] *= factor;
    }
}

// Interleaves a row of low samples followed by high samples; the low ones
// go to even positions unless the signal starts at an odd position.
template<typename T>
inline void interleave(const T *in, T *out, int n, bool odd)
{
    // For n = 5 an even start puts 3 low samples at 0, 2, 4 and 2 high ones at 1, 3; an odd start
    // puts 2 low samples at 1, 3 and 3 high ones at 0, 2, 4.
    const int lowCount = odd ? n / 2 : (n + 1) / 2;
    const T *low = in;
    const T *high = in + lowCount;
    const int lowStart = odd ? 1 : 0;
    for (int k = 0; k < lowCount; ++k) {
        out[lowStart + 2 * k] = low[k];
    }
    for (int i = 1 - lowStart, k = 0; i < n; i += 2, ++k) {
        out[i] = high[k];
    }
}

struct Reversible
{
    using T = int32_t;
    static void lift(T *x, int n, bool odd)
    {
        const int low = odd ? 1 : 0;
        // The low samples come first, because the high ones are then restored from their final
        // values. The shifts round down for negative sums too: -3 >> 1 is -2, while -3 / 2 would
        // give -1 and lose exact reversibility.
        liftLine(x, n, low, [](T v, T l, T r) { return v - ((l + r + 2) >> 2); });
        liftLine(x, n, 1 - low, [](T v, T l, T r) { return v + ((l + r) >> 1); });
    }
    static void liftRowsAll(T *rows, size_t width, int n, bool odd)
    {
        const int low = odd ? 1 : 0;
        liftRows(rows, width, n, low, [](T v, T l, T r) { return v - ((l + r + 2) >> 2); });
        liftRows(rows, width, n, 1 - low, [](T v, T l, T r) { return v + ((l + r) >> 1); });
    }
    static T halve(T v) { return v / 2; }
};

struct Irreversible
{
    using T = float;
    static void lift(T *x, int n, bool odd)
    {
        const int low = odd ? 1 : 0;
        // Scaling precedes the lifting, and the four steps run in the reverse of the forward
        // order, alternating parity so that each reads only samples the previous step has
        // finished.
        scaleLine(x, n, low, K);
        scaleLine(x, n, 1 - low, invK);
        liftLine(x, n, low, [](T v, T l, T r) { return v - delta * (l + r); });
        liftLine(x, n, 1 - low, [](T v, T l, T r) { return v - gamma * (l + r); });
        liftLine(x, n, low, [](T v, T l, T r) { return v - beta * (l + r); });
        liftLine(x, n, 1 - low, [](T v, T l, T r) { return v - alpha * (l + r); });
    }
    static void liftRowsAll(T *rows, size_t width, int n, bool odd)
    {
        const int low = odd ? 1 : 0;
        for (int i = 0; i < n; ++i) {
            const T factor = ((i & 1) == low) ? K : invK;
            T *x = rows + static_cast<size_t>(i) * width;
            for (size_t k = 0; k < width; ++k) {
                x[k] *= factor;
            }
        }
        liftRows(rows, width, n, low, [](T v, T l, T r) { return v - delta * (l + r); });
        liftRows(rows, width, n, 1 - low, [](T v, T l, T r) { return v - gamma * (l + r); });
        liftRows(rows, width, n, low, [](T v, T l, T r) { return v - beta * (l + r); });
        liftRows(rows, width, n, 1 - low, [](T v, T l, T r) { return v - alpha * (l + r); });
    }
    static T halve(T v) { return v * 0.5f; }
};

template<typename Kind>
void inverseTransform(typename Kind::T *samples, size_t stride, const std::vector<JPXWaveletLevel> &levels, std::vector<typename Kind::T> &line,
                      std::vector<typename Kind::T> &rows)
{
    using T = typename Kind::T;
    // levels[0] is already complete in the top left corner, so rebuilding starts at the level
    // after it. An empty level is passed over without touching the samples.
    for (size_t r = 1; r < levels.size(); ++r) {
        const JPXWaveletLevel &level = levels[r];
        const int w = level.width;
        const int h = level.height;
        if (w <= 0 || h <= 0) {
            continue;
        }

        line.resize(static_cast<size_t>(w));
        for (int y = 0; y < h; ++y) {
            T *row = samples + static_cast<size_t>(y) * stride;
            if (w == 1) {
                // A single sample has no neighbours to lift from. At an even origin it is a low
                // sample and stands; at an odd one it is a high sample, stored at twice its value.
                if (level.oddX) {
                    row[0] = Kind::halve(row[0]);
                }
                continue;
            }
            interleave(row, line.data(), w, level.oddX);
            Kind::lift(line.data(), w, level.oddX);
            std::memcpy(row, line.data(), static_cast<size_t>(w) * sizeof(T));
        }

        if (h == 1) {
            if (level.oddY) {
                for (int x = 0; x < w; ++x) {
                    samples[x] = Kind::halve(samples[x]);
                }
            }
            continue;
        }
        const size_t width = static_cast<size_t>(w);
        rows.resize(width * static_cast<size_t>(h));
        const int lowCount = level.oddY ? h / 2 : (h + 1) / 2;
        const int lowStart = level.oddY ? 1 : 0;
        for (int y = 0; y < h; ++y) {
            // With h = 5 and an even origin, rows 0 to 2 go to 0, 2, 4 and rows 3 and 4 go to 1,
            // 3. Lifting whole rows handles all columns together instead of walking the array one
            // column at a time.
            const int target = y < lowCount ? lowStart + 2 * y : (1 - lowStart) + 2 * (y - lowCount);
            std::memcpy(rows.data() + static_cast<size_t>(target) * width, samples + static_cast<size_t>(y) * stride, width * sizeof(T));
        }
        Kind::liftRowsAll(rows.data(), width, h, level.oddY);
        for (int y = 0; y < h; ++y) {
            std::memcpy(samples + static_cast<size_t>(y) * stride, rows.data() + static_cast<size_t>(y) * width, width * sizeof(T));
        }
    }
}

} // namespace

void JPXWavelet::inverse53(int32_t *samples, size_t stride, const std::vector<JPXWaveletLevel> &levels)
{
    inverseTransform<Reversible>(samples, stride, levels, intLine, intRows);
}

void JPXWavelet::inverse97(float *samples, size_t stride, const std::vector<JPXWaveletLevel> &levels)
{
    inverseTransform<Irreversible>(samples, stride, levels, floatLine, floatRows);
}

void jpxInverseRCT(int32_t *c0, int32_t *c1, int32_t *c2, size_t n)
{
    // Works in place, so the three inputs are read before any is overwritten. For y = 20, u = 11,
    // v = -10 the shift gives 0, so g = 20 and the outputs are 10, 20, 31.
    for (size_t i = 0; i < n; ++i) {
        const int32_t y = c0[i];
        const int32_t u = c1[i];
        const int32_t v = c2[i];
        const int32_t g = y - ((u + v) >> 2);
        c0[i] = v + g;
        c1[i] = g;
        c2[i] = u + g;
    }
}

void jpxInverseICT(float *c0, float *c1, float *c2, size_t n)
{
    // The results stay in floating point; neither rounding nor clamping to the sample range
    // happens here.
    for (size_t i = 0; i < n; ++i) {
        const float y = c0[i];
        const float cb = c1[i];
        const float cr = c2[i];
        c0[i] = y + 1.402f * cr;
        c1[i] = y - 0.34413f * cb - 0.71414f * cr;
        c2[i] = y + 1.772f * cb;
    }
}
