// Rasterizer patterns over the interpreter's function, axial, radial and
// Gouraud triangle shadings.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/Numbers.h"
#include "interpreter/Function.h"
#include "interpreter/GfxShading.h"
#include "interpreter/GfxState.h"
#include "interpreter/Matrix.h"
#include "interpreter/PostScriptFunction.h"
#include "raster/SplashOutputDev.h"
#include "raster/SplashShading.h"

namespace {

bool allFinite(const double *m, int n)
{
    for (int i = 0; i < n; ++i) {
        if (!std::isfinite(m[i])) {
            return false;
        }
    }
    return true;
}

constexpr double radialEpsilon = 1.0 / (1 << 20);

// One device colour of n bytes, the usual sizes without a library call.
inline void copyPixel(unsigned char *to, const unsigned char *from, size_t n)
{
    switch (n) {
    case 1:
        to[0] = from[0];
        break;
    case 3:
        std::memcpy(to, from, 3);
        break;
    case 4:
        std::memcpy(to, from, 4);
        break;
    default:
        std::memcpy(to, from, n);
        break;
    }
}

} // namespace

SplashFunctionPattern::SplashFunctionPattern(SplashColorMode colorModeA, GfxState *stateA, GfxFunctionShading *shadingA)
    : shading(shadingA), state(stateA), colorMode(colorModeA), gfxMode(shadingA->getColorSpace()->getSpaceMode())
{
    double shadingToDevice[6];
    splashConcatMatrices(shading->getMatrix(), state->getCTM(), shadingToDevice);
    ok = allFinite(shadingToDevice, 6) && invertMatrix(shadingToDevice, ictm);
    shading->getDomain(&xMin, &yMin, &xMax, &yMax);
    nComps = std::clamp(shading->getColorSpace()->getNumComps(), 0, gfxColorMaxComps);
    modeComps = splashColorModeNComps[colorMode];

    // Runs end at the clip's last column or the domain's, whichever is first.
    double cx0, cy0, cx1, cy1;
    state->getClipBBox(&cx0, &cy0, &cx1, &cy1);
    double right = cx1;
    if (ok) {
        const double xs[4] = { xMin, xMax, xMin, xMax }, ys[4] = { yMin, yMin, yMax, yMax };
        double domainRight = -HUGE_VAL;
        for (int i = 0; i < 4; ++i) {
            domainRight = std::max(domainRight, xs[i] * shadingToDevice[0] + ys[i] * shadingToDevice[2] + shadingToDevice[4]);
        }
        right = std::min(right, domainRight);
    }
    lastColumn = saturatingDoubleToInt(std::ceil(right));

    // Which inputs the colour can depend on.
    unsigned int used = 0;
    const int nFuncs = shading->getNFuncs();
    int maxOutputs = 0;
    for (int i = 0; i < nFuncs; ++i) {
        const Function *f = shading->getFunc(i);
        maxOutputs = std::max(maxOutputs, std::clamp(f->getOutputSize(), 0, funcMaxOutputs));
        used |= f->getFunctionType() == 4 ? static_cast<const PostScriptFunction *>(f)->inputsUsed() : ~0u;
    }
    used &= 3;
    keyInput = used == 0 ? 2 : used == 1 ? 0 : used == 2 ? 1 : -1;
    // The input that decides, as a function of device y alone.
    keyPerColumn = ok && (keyInput == 2 || (keyInput >= 0 && ictm[2 + keyInput] == 0));
    compsWork.resize(static_cast<size_t>(runLength) * std::max(nComps, 1));
    resultsWork.resize(static_cast<size_t>(runLength) * std::max(maxOutputs, 1));
}

SplashFunctionPattern::~SplashFunctionPattern() = default;

bool SplashFunctionPattern::getColor(int x, int y, SplashColorPtr c)
{
    if (!(haveRun && y == runY && x >= runX && x - runX < runCount)) {
        const int count = static_cast<int>(std::clamp<long long>(static_cast<long long>(lastColumn) - x + 1, 1, runLength));
        computeRun(x, y, count, runColors, runInside);
        haveRun = true;
        runY = y;
        runX = x;
        runCount = count;
    }
    const int k = x - runX;
    if (!runInside[k]) {
        return false;
    }
    // The bytes past the mode's components are zero, as they are in the
    // pipe's colour.
    std::memset(c, 0, sizeof(SplashColor));
    std::memcpy(c, runColors + static_cast<size_t>(k) * modeComps, static_cast<size_t>(modeComps));
    return true;
}

bool SplashFunctionPattern::getColorRow(int x, int y, int n, unsigned char *colors, bool *covered)
{
    int i = 0;
    bool all = true;
    // The run getColor made last (the edge pixel before a span fetched it)
    // already holds the first pixels.
    if (n > 0 && haveRun && y == runY && x >= runX && x - runX < runCount) {
        const int k = x - runX;
        i = std::min(n, runCount - k);
        std::memcpy(colors, runColors + static_cast<size_t>(k) * modeComps, static_cast<size_t>(i) * modeComps);
        std::memcpy(covered, runInside + k, static_cast<size_t>(i));
        all = std::all_of(covered, covered + i, [](bool c) { return c; });
    }
    while (i < n) {
        const int count = std::min(runLength, n - i);
        all &= computeRun(x + i, y, count, colors + static_cast<size_t>(i) * modeComps, covered + i);
        i += count;
    }
    return all;
}

bool SplashFunctionPattern::computeRun(int x, int y, int count, unsigned char *colors, bool *inside)
{
    double inputs[2 * runLength];
    int slots[runLength];
    // The row's part of the mapping, the same value for every pixel.
    const double rowX = y * ictm[2], rowY = y * ictm[3];
    const auto inDomain = [&](int p) {
        const double px = static_cast<double>(x) + p;
        const double xs = px * ictm[0] + rowX + ictm[4];
        const double ys = px * ictm[1] + rowY + ictm[5];
        return xs >= xMin && xs <= xMax && ys >= yMin && ys <= yMax;
    };
    // Rounding keeps the mapping monotonic along the row: with both ends of
    // the run in the domain, every pixel between is.
    if (keyInput < 0 && inDomain(0) && inDomain(count - 1)) {
        for (int p = 0; p < count; ++p) {
            const double px = static_cast<double>(x) + p;
            inputs[2 * p] = px * ictm[0] + rowX + ictm[4];
            inputs[2 * p + 1] = px * ictm[1] + rowY + ictm[5];
            inside[p] = true;
            slots[p] = p;
        }
        evaluateRun(inputs, count, colors, slots, x);
        return true;
    }
    if (keyInput < 0) {
        // The pixels inside, one stretch where the run crosses the domain's
        // edge: that stretch as a run of its own.
        int first = -1, last = -1, inCount = 0;
        for (int p = 0; p < count; ++p) {
            // inDomain without a branch per test.
            const double px = static_cast<double>(x) + p;
            const double xs = px * ictm[0] + rowX + ictm[4];
            const double ys = px * ictm[1] + rowY + ictm[5];
            const bool in = (xs >= xMin) & (xs <= xMax) & (ys >= yMin) & (ys <= yMax);
            inside[p] = in;
            first = first < 0 && in ? p : first;
            last = in ? p : last;
            inCount += in ? 1 : 0;
        }
        if (inCount == 0) {
            return false;
        }
        if (inCount == last - first + 1) {
            for (int q = 0; q < inCount; ++q) {
                const double px = static_cast<double>(x) + (first + q);
                inputs[2 * q] = px * ictm[0] + rowX + ictm[4];
                inputs[2 * q + 1] = px * ictm[1] + rowY + ictm[5];
                slots[q] = q;
            }
            evaluateRun(inputs, inCount, colors + static_cast<size_t>(first) * modeComps, slots, x + first);
            return inCount == count;
        }
        // Every pixel in the domain is evaluated: its inputs are written
        // always and kept when inside.
        int n = 0;
        for (int p = 0; p < count; ++p) {
            const double px = static_cast<double>(x) + p;
            const double xs = px * ictm[0] + rowX + ictm[4];
            const double ys = px * ictm[1] + rowY + ictm[5];
            const bool in = xs >= xMin && xs <= xMax && ys >= yMin && ys <= yMax;
            inside[p] = in;
            inputs[2 * n] = xs;
            inputs[2 * n + 1] = ys;
            slots[n] = p;
            n += in ? 1 : 0;
        }
        evaluateRun(inputs, n, colors, slots, x);
        return n == count;
    }

    const bool perColumn = keyPerColumn && x >= 0;
    const size_t bytes = static_cast<size_t>(modeComps);
    if (perColumn && static_cast<long long>(columnKey.size()) < static_cast<long long>(x) + count) {
        const size_t columns = static_cast<size_t>(x) + count;
        columnKey.resize(columns);
        columnValid.resize(columns);
        columnColor.resize(columns * bytes);
    }
    const auto keyAt = [&](int p) {
        const double px = static_cast<double>(x) + p;
        const double keyValue = keyInput == 0 ? px * ictm[0] + rowX + ictm[4] : keyInput == 1 ? px * ictm[1] + rowY + ictm[5] : 0.0;
        unsigned long long key;
        std::memcpy(&key, &keyValue, sizeof key);
        return key;
    };
    // A run inside the domain whose columns all hold their pixel's key (every
    // row after the first along an axis-aligned shading): one copy.
    if (perColumn && inDomain(0) && inDomain(count - 1)) {
        // keyAt's value without its choice in the loop (no input: 0, as
        // px * 0 + 0 + 0 is for px >= 0).
        const double scale = keyInput == 0 ? ictm[0] : keyInput == 1 ? ictm[1] : 0.0;
        const double row = keyInput == 0 ? rowX : keyInput == 1 ? rowY : 0.0;
        const double offset = keyInput == 0 ? ictm[4] : keyInput == 1 ? ictm[5] : 0.0;
        const unsigned long long *known = columnKey.data() + x;
        const unsigned char *valid = columnValid.data() + x;
        unsigned int differ = 0;
        for (int p = 0; p < count; ++p) {
            const double keyValue = (static_cast<double>(x) + p) * scale + row + offset;
            unsigned long long key;
            std::memcpy(&key, &keyValue, sizeof key);
            differ |= (valid[p] ^ 1u) | (known[p] != key ? 1u : 0u);
        }
        if (differ == 0) {
            std::memcpy(colors, columnColor.data() + static_cast<size_t>(x) * bytes, count * bytes);
            std::fill(inside, inside + count, true);
            lastKnown.key = columnKey[static_cast<size_t>(x) + count - 1];
            lastKnown.valid = true;
            copyPixel(lastKnown.color, colors + (count - 1) * bytes, bytes);
            return true;
        }
    }

    // The function inputs of the run's pixels in the domain, each pixel
    // either evaluated or a copy of an earlier one with the same key.
    int copyOf[runLength];
    unsigned long long keys[runLength];
    // The pixel's colour came from its column's entry, which then stays.
    bool fromColumn[runLength];
    int nEvaluated = 0;
    int previous = -1;
    for (int p = 0; p < count; ++p) {
        const double px = static_cast<double>(x) + p;
        const double xs = px * ictm[0] + rowX + ictm[4];
        const double ys = px * ictm[1] + rowY + ictm[5];
        inside[p] = xs >= xMin && xs <= xMax && ys >= yMin && ys <= yMax;
        copyOf[p] = -1;
        fromColumn[p] = false;
        if (!inside[p]) {
            continue;
        }
        keys[p] = keyAt(p);
        const size_t c = static_cast<size_t>(x) + p;
        const unsigned char *known = nullptr;
        if (previous >= 0 && keys[previous] == keys[p]) {
            copyOf[p] = previous;
        } else if (perColumn && columnValid[c] && columnKey[c] == keys[p]) {
            known = columnColor.data() + c * bytes;
            fromColumn[p] = true;
        } else if (lastKnown.valid && lastKnown.key == keys[p]) {
            known = lastKnown.color;
        }
        previous = p;
        if (known) {
            copyPixel(colors + p * bytes, known, bytes);
            continue;
        }
        if (copyOf[p] >= 0) {
            continue;
        }
        inputs[2 * nEvaluated] = xs;
        inputs[2 * nEvaluated + 1] = ys;
        slots[nEvaluated++] = p;
    }
    evaluateRun(inputs, nEvaluated, colors, slots, x);

    for (int p = 0; p < count; ++p) {
        if (!inside[p]) {
            continue;
        }
        if (copyOf[p] >= 0) {
            copyPixel(colors + p * bytes, colors + copyOf[p] * bytes, bytes);
        }
        if (perColumn && !fromColumn[p]) {
            const size_t c = static_cast<size_t>(x) + p;
            columnKey[c] = keys[p];
            columnValid[c] = 1;
            copyPixel(columnColor.data() + c * bytes, colors + p * bytes, bytes);
        }
    }
    if (previous >= 0) {
        lastKnown.key = keys[previous];
        lastKnown.valid = true;
        copyPixel(lastKnown.color, colors + previous * bytes, bytes);
    }
    return std::all_of(inside, inside + count, [](bool c) { return c; });
}

namespace {

// componentToByte(clampComponent(doubleToComponent(v))) without branches.
inline unsigned char functionValueToByte(double v)
{
    double x = v * 65536.0;
    x = x > 0 ? x : 0.0; // NaN too
    x = x < 65536.0 ? x : 65536.0;
    return static_cast<unsigned char>((static_cast<int>(x) * 255 + 0x8000) >> 16);
}

// functionValueToByte of n values, eight at a time where the instructions
// allow: max against 0 takes NaN and -0 to 0 as the branches do.
void functionValuesToBytes(const double *v, unsigned char *out, int n)
{
    int j = 0;
#if defined(__SSE2__)
    const __m128d scale = _mm_set1_pd(65536.0), zero = _mm_setzero_pd();
    const __m128i half = _mm_set1_epi32(0x8000);
    for (; j + 8 <= n; j += 8) {
        __m128i q[4];
        for (int k = 0; k < 4; ++k) {
            const __m128d x = _mm_min_pd(_mm_max_pd(_mm_mul_pd(_mm_loadu_pd(v + j + 2 * k), scale), zero), scale);
            q[k] = _mm_cvttpd_epi32(x);
        }
        __m128i lo = _mm_unpacklo_epi64(q[0], q[1]), hi = _mm_unpacklo_epi64(q[2], q[3]);
        // i * 255 as (i << 8) - i, then rounded down to a byte.
        lo = _mm_srai_epi32(_mm_add_epi32(_mm_sub_epi32(_mm_slli_epi32(lo, 8), lo), half), 16);
        hi = _mm_srai_epi32(_mm_add_epi32(_mm_sub_epi32(_mm_slli_epi32(hi, 8), hi), half), 16);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(out + j), _mm_packus_epi16(_mm_packs_epi32(lo, hi), _mm_setzero_si128()));
    }
#endif
    for (; j < n; ++j) {
        out[j] = functionValueToByte(v[j]);
    }
}

} // namespace

void SplashFunctionPattern::evaluateRun(const double *inputs, int count, unsigned char *colors, const int *slots, int x)
{
    if (count == 0) {
        return;
    }
    // The calculator keeps what depends on the column alone by column.
    int columns[runLength];
    for (int q = 0; q < count; ++q) {
        columns[q] = static_cast<int>(static_cast<unsigned int>(x) + static_cast<unsigned int>(slots[q]));
    }
    // Function i writes its outputs from component i on: the usual one
    // function of nComps outputs writes the components in place.
    double *comps = compsWork.data();
    double *results = resultsWork.data();
    const int nFuncs = std::min(shading->getNFuncs(), funcMaxOutputs);
    const bool inPlace = nFuncs == 1 && shading->getFunc(0)->getOutputSize() == nComps;
    if (!inPlace) {
        std::fill(comps, comps + static_cast<size_t>(count) * nComps, 0.0);
    }
    for (int i = 0; i < nFuncs; ++i) {
        const Function *f = shading->getFunc(i);
        const int nOut = std::clamp(f->getOutputSize(), 0, funcMaxOutputs);
        double *dst = inPlace ? comps : results;
        const int type = f->getInputSize() == 2 ? f->getFunctionType() : -1;
        if (type == 4) {
            static_cast<const PostScriptFunction *>(f)->evaluateRow(inputs, dst, count, columns);
        } else if (type == 1) {
            static_cast<const SampledFunction *>(f)->evaluateRow(inputs, dst, count);
        } else {
            double in[funcMaxInputs] = {}, out[funcMaxOutputs] = {};
            for (int q = 0; q < count; ++q) {
                in[0] = inputs[2 * q];
                in[1] = inputs[2 * q + 1];
                f->evaluate(in, out);
                std::copy(out, out + nOut, dst + static_cast<size_t>(q) * nOut);
            }
        }
        if (inPlace) {
            break;
        }
        const int written = std::min(nOut, nComps - i);
        for (int q = 0; q < count; ++q) {
            const double *from = results + static_cast<size_t>(q) * nOut;
            double *to = comps + static_cast<size_t>(q) * nComps + i;
            for (int j = 0; j < written; ++j) {
                to[j] = from[j];
            }
        }
    }
    // Device spaces in their own kind of bitmap convert by clamping each
    // component, as their conversions do; gray fills all three of RGB.
    const bool rgbMode = colorMode == splashModeRGB8 || colorMode == splashModeBGR8 || colorMode == splashModeXBGR8;
    const bool direct = (gfxMode == csDeviceGray && (rgbMode || colorMode == splashModeMono8)) || (gfxMode == csDeviceRGB && rgbMode)
        || (gfxMode == csDeviceCMYK && colorMode == splashModeCMYK8);
    if (direct) {
        const int total = count * nComps;
        // Pixels evaluated in order, each component a byte of its own.
        const bool inOrder = slots[count - 1] == count - 1;
        if (inOrder && modeComps == nComps) {
            functionValuesToBytes(comps, colors, total);
            return;
        }
        // At most four components here, and count is at most a run.
        unsigned char converted[runLength * 4];
        functionValuesToBytes(comps, converted, total);
        // A gray in order into RGB or BGR: each byte three times.
        if (inOrder && nComps == 1 && modeComps == 3) {
            for (int q = 0; q < count; ++q) {
                colors[3 * q] = colors[3 * q + 1] = colors[3 * q + 2] = converted[q];
            }
            return;
        }
        // The components of pixel q from converted + q * from, each
        // repeated as RGB takes a gray, and XBGR8's fourth byte.
        const auto scatter = [&](auto from, auto to, auto spread) {
            for (int q = 0; q < count; ++q) {
                const unsigned char *v = converted + q * from();
                unsigned char *c = colors + static_cast<size_t>(slots[q]) * to();
                for (int i = 0; i < (spread() ? 3 : from()); ++i) {
                    c[i] = v[spread() ? 0 : i];
                }
                if constexpr (to() == 4 && from() != 4) {
                    c[3] = 255;
                }
            }
        };
        using One = std::integral_constant<int, 1>;
        using Three = std::integral_constant<int, 3>;
        using Four = std::integral_constant<int, 4>;
        using Spread = std::true_type;
        using Keep = std::false_type;
        if (colorMode == splashModeMono8) {
            scatter(One(), One(), Keep());
        } else if (colorMode == splashModeCMYK8) {
            scatter(Four(), Four(), Keep());
        } else if (gfxMode == csDeviceGray) {
            colorMode == splashModeXBGR8 ? scatter(One(), Four(), Spread()) : scatter(One(), Three(), Spread());
        } else {
            colorMode == splashModeXBGR8 ? scatter(Three(), Four(), Keep()) : scatter(Three(), Three(), Keep());
        }
        return;
    }
    const size_t bytes = static_cast<size_t>(modeComps);
    GfxColor gfxColor;
    SplashColor c;
    for (int q = 0; q < count; ++q) {
        for (int i = 0; i < nComps; ++i) {
            gfxColor.c[i] = doubleToComponent(comps[static_cast<size_t>(q) * nComps + i]);
        }
        SplashOutputDev::colorToSplash(colorMode, shading->getColorSpace(), &gfxColor, c);
        std::memcpy(colors + static_cast<size_t>(slots[q]) * bytes, c, bytes);
    }
}

SplashUnivariatePattern::SplashUnivariatePattern(SplashColorMode colorModeA, GfxState *stateA, GfxUnivariateShading *shadingA)
    : shading(shadingA), state(stateA), colorMode(colorModeA), gfxMode(shadingA->getColorSpace()->getSpaceMode())
{
    const double *ctm = state->getCTM();
    ok = allFinite(ctm, 6) && invertMatrix(ctm, ictm);
    t0 = shading->getDomain0();
    t1 = shading->getDomain1();
    dt = t1 - t0;
    if (ok) {
        double xMin, yMin, xMax, yMax;
        state->getUserClipBBox(&xMin, &yMin, &xMax, &yMax);
        const Matrix ctmMatrix(ctm);
        shading->setupCache(&ctmMatrix, xMin, yMin, xMax, yMax);
    }
    // Pixels then cost a table look-up instead of the cache's search and a
    // colour-space conversion each.
    const int samples = shading->getCacheSize();
    if (ok && samples > 0 && t1 != t0 && std::isfinite(dt)) {
        const int entries = std::clamp(2 * samples, 256, 2 * GfxUnivariateShading::maxCacheSize);
        const int nComps = splashColorModeNComps[colorMode];
        tableComps = nComps;
        colorTable.resize(static_cast<size_t>(entries) * nComps);
        tableFilled.assign(static_cast<size_t>(entries), 0);
        tableLast = entries - 1;
        tableScale = tableLast / dt;
    }
}

void SplashUnivariatePattern::colorAt(double t, SplashColorPtr c)
{
    GfxColor gfxColor;
    GfxColorSpace *colorSpace = shading->getColorSpace();
    const int written = std::max(shading->getColor(t, &gfxColor), 0);
    const int nComps = std::min(colorSpace->getNumComps(), gfxColorMaxComps);
    for (int i = written; i < nComps; ++i) {
        gfxColor.c[i] = 0;
    }
    SplashOutputDev::colorToSplash(colorMode, colorSpace, &gfxColor, c);
}

SplashUnivariatePattern::~SplashUnivariatePattern() = default;

int SplashUnivariatePattern::tableIndex(double t)
{
    const double k = std::clamp((t - t0) * tableScale + 0.5, 0.0, static_cast<double>(tableLast));
    const size_t index = static_cast<size_t>(k);
    if (!tableFilled[index]) {
        // Entries are made on first use: a shading drawn over a few pixels
        // (thousands of them on some pages) needs only a few.
        SplashColor made = {};
        colorAt(t0 + dt * static_cast<double>(index) / tableLast, made);
        std::memcpy(colorTable.data() + index * tableComps, made, static_cast<size_t>(tableComps));
        tableFilled[index] = 1;
    }
    return static_cast<int>(index);
}

template<typename Pattern>
bool SplashUnivariatePattern::colorThrough(Pattern *pattern, int x, int y, SplashColorPtr c)
{
    const double xs = x * ictm[0] + y * ictm[2] + ictm[4];
    const double ys = x * ictm[1] + y * ictm[3] + ictm[5];
    double t;
    if (!pattern->parameterAt(xs, ys, &t)) {
        return false;
    }
    if (!colorTable.empty()) {
        copyTableEntry(tableIndex(t), c);
        return true;
    }
    colorAt(t, c);
    return true;
}

bool SplashUnivariatePattern::getColor(int x, int y, SplashColorPtr c)
{
    return colorThrough(this, x, y, c);
}

bool SplashAxialPattern::getColor(int x, int y, SplashColorPtr c)
{
    // The pixels after a line's first take its entry here; the rest is
    // kept out of line, so that this path saves no registers.
    const int known = knownEntry(x, y);
    if (known >= 0) {
        copyTableEntry(known, c);
        return true;
    }
    return known != noColor && lineColor(x, y, c);
}

void SplashAxialPattern::getColorRun(int x, int y, int count, SplashColor *colors, bool *covered)
{
    // The entry size fixed, a copy is a few moves.
    switch (tableComponents()) {
    case 1:
        colorRun<1>(x, y, count, colors, covered);
        return;
    case 3:
        colorRun<3>(x, y, count, colors, covered);
        return;
    case 4:
        colorRun<4>(x, y, count, colors, covered);
        return;
    default:
        for (int j = 0; j < count; ++j) {
            covered[j] = getColor(x + j, y, colors[j]);
        }
    }
}

template<int N>
void SplashAxialPattern::colorRun(int x, int y, int count, SplashColor *colors, bool *covered)
{
    int j = 0;
    if (sharing == Sharing::alongRows && count > 0) {
        // The first pixel settles the row; the rest copy its entry.
        covered[0] = getColor(x, y, colors[0]);
        j = 1;
        const int entry = rowEntry;
        if (entry >= 0) {
            const unsigned char *e = tableEntry(entry);
            for (; j < count; ++j) {
                for (int i = 0; i < N; ++i) {
                    colors[j][i] = e[i];
                }
                covered[j] = true;
            }
        } else if (entry == noColor) {
            std::fill(covered + 1, covered + count, false);
            return;
        }
    }
    for (; j < count; ++j) {
        const int known = knownEntry(x + j, y);
        if (known >= 0) {
            const unsigned char *e = tableEntry(known);
            for (int i = 0; i < N; ++i) {
                colors[j][i] = e[i];
            }
            covered[j] = true;
        } else {
            covered[j] = known != noColor && lineColor(x + j, y, colors[j]);
        }
    }
}

[[gnu::noinline]] bool SplashAxialPattern::lineColor(int x, int y, SplashColorPtr c)
{
    int *entry = nullptr;
    if (sharing == Sharing::alongRows) {
        if (!haveRow || y != rowY) {
            haveRow = true;
            rowY = y;
            rowEntry = unknownEntry;
        }
        entry = &rowEntry;
    } else if (sharing == Sharing::alongColumns && x >= 0 && x < maxSharedColumns) {
        if (static_cast<size_t>(x) >= columnEntry.size()) {
            columnEntry.resize(static_cast<size_t>(x) + 1, unknownEntry);
        }
        entry = &columnEntry[static_cast<size_t>(x)];
    }
    if (!entry) {
        return colorThrough(this, x, y, c);
    }
    if (*entry == unknownEntry) {
        *entry = sharedEntryAt(x, y);
    }
    if (*entry == notShared) {
        return colorThrough(this, x, y, c);
    }
    if (*entry == noColor) {
        return false;
    }
    copyTableEntry(*entry, c);
    return true;
}

// With dx == 0 the x part of the product is a zero along every line, and
// with dy == 0 the y part; the other part is the same number along the
// line, or a zero whose sign may change with the pixel. A zero is not
// shared, so that every pixel keeps exactly its own parameter.
int SplashAxialPattern::sharedEntryAt(int x, int y)
{
    const double xs = x * ictm[0] + y * ictm[2] + ictm[4];
    const double ys = x * ictm[1] + y * ictm[3] + ictm[5];
    const double varying = dx == 0 ? (ys - y0) * dy : (xs - x0) * dx;
    if (varying == 0) {
        return notShared;
    }
    double t;
    if (!parameterAt(xs, ys, &t)) {
        return noColor;
    }
    return tableIndex(t);
}

bool SplashRadialPattern::getColor(int x, int y, SplashColorPtr c)
{
    return colorThrough(this, x, y, c);
}

bool SplashUnivariatePattern::coversPoint(int x, int y)
{
    const double xs = x * ictm[0] + y * ictm[2] + ictm[4];
    const double ys = x * ictm[1] + y * ictm[3] + ictm[5];
    double t;
    if (!parameterAt(xs, ys, &t)) {
        return false;
    }
    return t0 < t1 ? (t > t0 && t < t1) : (t > t1 && t < t0);
}

SplashAxialPattern::SplashAxialPattern(SplashColorMode colorModeA, GfxState *stateA, GfxAxialShading *shadingA)
    : SplashUnivariatePattern(colorModeA, stateA, shadingA)
{
    shadingA->getCoords(&x0, &y0, &x1, &y1);
    dx = x1 - x0;
    dy = y1 - y0;
    const double len2 = dx * dx + dy * dy;
    mul = len2 == 0 ? 0 : 1 / len2;
    // Lines share colours only where no coordinate can overflow: then the
    // zero factor makes an exact zero of its part of the product.
    constexpr double bound = 1e290;
    const auto bounded = [](const double *v, int n) {
        for (int i = 0; i < n; ++i) {
            if (!(std::fabs(v[i]) <= bound)) {
                return false;
            }
        }
        return true;
    };
    const double coords[4] = { x0, y0, x1, y1 };
    if (ok && hasColorTable() && bounded(ictm, 6) && bounded(coords, 4) && mul != 0 && std::isfinite(mul)) {
        if ((dx == 0 && ictm[1] == 0) || (dy == 0 && ictm[0] == 0)) {
            sharing = Sharing::alongRows;
        } else if ((dx == 0 && ictm[3] == 0) || (dy == 0 && ictm[2] == 0)) {
            sharing = Sharing::alongColumns;
        }
    }
}

SplashAxialPattern::~SplashAxialPattern() = default;

SplashPattern *SplashAxialPattern::copy() const
{
    return new SplashAxialPattern(colorMode, state, static_cast<GfxAxialShading *>(shading));
}

bool SplashAxialPattern::parameterAt(double xs, double ys, double *t)
{
    const double s = mul * ((xs - x0) * dx + (ys - y0) * dy);
    if (s >= 0 && s <= 1) {
        *t = t0 + dt * s;
    } else if (s < 0 && shading->getExtend0()) {
        *t = t0;
    } else if (s > 1 && shading->getExtend1()) {
        *t = t1;
    } else {
        return false;
    }
    return true;
}

SplashRadialPattern::SplashRadialPattern(SplashColorMode colorModeA, GfxState *stateA, GfxRadialShading *shadingA)
    : SplashUnivariatePattern(colorModeA, stateA, shadingA)
{
    double x1, y1, r1;
    shadingA->getCoords(&x0, &y0, &r0, &x1, &y1, &r1);
    dx = x1 - x0;
    dy = y1 - y0;
    dr = r1 - r0;
    a = dx * dx + dy * dy - dr * dr;
    inva = std::fabs(a) > radialEpsilon ? 1 / a : 0;
}

SplashRadialPattern::~SplashRadialPattern() = default;

SplashPattern *SplashRadialPattern::copy() const
{
    return new SplashRadialPattern(colorMode, state, static_cast<GfxRadialShading *>(shading));
}

bool SplashRadialPattern::parameterAt(double xs, double ys, double *t)
{
    const double xd = xs - x0, yd = ys - y0;
    const double b = xd * dx + yd * dy + r0 * dr;
    const double c = xd * xd + yd * yd - r0 * r0;
    double s0, s1;
    if (std::fabs(a) <= radialEpsilon) {
        if (!(std::fabs(b) > radialEpsilon)) {
            return false;
        }
        s0 = s1 = c * 0.5 / b;
    } else {
        const double d = b * b - a * c;
        if (!(d >= 0)) {
            return false;
        }
        const double root = std::sqrt(d);
        s0 = (b - root) * inva;
        s1 = (b + root) * inva;
    }
    // The larger circle is in front: the root from b + sqrt(d) first.
    for (const double s : { s1, s0 }) {
        if (!(r0 + s * dr >= 0)) {
            continue;
        }
        if (s >= 0 && s <= 1) {
            *t = t0 + dt * s;
            return true;
        }
        if (s < 0 && shading->getExtend0()) {
            *t = t0;
            return true;
        }
        if (s > 1 && shading->getExtend1()) {
            *t = t1;
            return true;
        }
    }
    return false;
}

SplashGouraudPattern::SplashGouraudPattern(bool directColorA, GfxGouraudTriangleShading *shadingA)
    : shading(shadingA), directColor(directColorA), gfxMode(shadingA->getColorSpace()->getSpaceMode())
{
}

SplashGouraudPattern::~SplashGouraudPattern() = default;

bool SplashGouraudPattern::hasParameterFunctions()
{
    return shading->isParameterized();
}

int SplashGouraudPattern::triangleCount()
{
    return shading->getNTriangles();
}

void SplashGouraudPattern::getParameterTriangle(int i, double *x0, double *y0, double *t0, double *x1, double *y1, double *t1, double *x2,
                                                double *y2, double *t2)
{
    shading->getTriangle(i, x0, y0, t0, x1, y1, t1, x2, y2, t2);
}

void SplashGouraudPattern::getColorTriangle(int i, SplashColorMode mode, double *x0, double *y0, SplashColorPtr c0, double *x1, double *y1,
                                            SplashColorPtr c1, double *x2, double *y2, SplashColorPtr c2)
{
    GfxColor g[3];
    std::memset(g, 0, sizeof(g));
    shading->getTriangle(i, x0, y0, &g[0], x1, y1, &g[1], x2, y2, &g[2]);
    SplashColorPtr out[3] = { c0, c1, c2 };
    for (int k = 0; k < 3; ++k) {
        std::memset(out[k], 0, splashMaxColorComps);
        SplashOutputDev::colorToSplash(mode, shading->getColorSpace(), &g[k], out[k]);
    }
}

void SplashGouraudPattern::parameterToColor(double t, SplashColorMode mode, SplashColorPtr out)
{
    GfxColor gfxColor;
    std::memset(&gfxColor, 0, sizeof(gfxColor));
    shading->getParameterizedColor(t, &gfxColor);
    if (directColor) {
        for (int i = 0; i < splashColorModeNComps[mode]; ++i) {
            out[i] = componentToByte(gfxColor.c[i]);
        }
    } else {
        SplashOutputDev::colorToSplash(mode, shading->getColorSpace(), &gfxColor, out);
    }
}
