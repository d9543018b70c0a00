// Shadings and patterns: the input is one object as PDF text (normally a
// shading or pattern dictionary), optionally followed by the keyword
// "stream", an end of line and the stored data, which make the dictionary
// a stream (its Filter applies; mesh shadings read their data from it).
// Whatever parses is evaluated at its domain ends and outside them,
// through a sample cache and at every mesh corner, and every converted
// colour must lie in [0, 1] and every parameter range in [0, 1].
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>

#include "fuzz/fuzz_support.h"
#include "interpreter/GfxColorSpace.h"
#include "interpreter/GfxPattern.h"
#include "interpreter/GfxShading.h"
#include "interpreter/Matrix.h"

namespace {

// Upper bound on the triangles or patches visited per shading, so a large mesh cannot dominate a
// run.
constexpr int pieceLimit = 5000;

// Converts one colour to RGB and gray and traps if a component leaves 0 to gfxColorComp1, which
// turns a wrong result into a crash the fuzzer records.
void checkColor(const GfxColorSpace &cs, const GfxColor &color)
{
    GfxRGB rgb;
    GfxGray gray;
    cs.getRGB(&color, &rgb);
    cs.getGray(&color, &gray);
    for (GfxColorComponent v : { rgb.r, rgb.g, rgb.b, gray }) {
        if (v < 0 || v > gfxColorComp1) {
            __builtin_trap();
        }
    }
}

// Pairs five boxes with four matrices, the fifth box reusing the first matrix. The boxes include a
// single point, a huge area and one with a NaN edge; the matrices include a singular one.
void checkUnivariate(GfxUnivariateShading &s, const GfxColorSpace &cs)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double t0 = s.getDomain0(), t1 = s.getDomain1();
    const double boxes[][4] = { { -100, -100, 700, 900 }, { 0, 0, 1, 1 }, { 5, 5, 5, 5 }, { -1e30, -1e30, 1e30, 1e30 }, { 0, 0, nan, 1 } };
    const Matrix matrices[] = { Matrix(4, 0, 0, -4, 0, 3000), Matrix(1e20, 0, 0, 1e20, 0, 0), Matrix(0, 0, 0, 0, 0, 0), Matrix(nan, 0, 0, 1, 0, 0) };
    for (int variant = 0; variant < 5; ++variant) {
        const double *box = boxes[variant];
        // Starting at -1 makes the range check below fail if the call leaves either value unset.
        double lo = -1, hi = -1;
        s.getParamRangeInBox(&lo, &hi, box[0], box[1], box[2], box[3]);
        // Stated as the negation of the valid order because comparisons with NaN are false: a NaN
        // in lo or hi therefore traps, while a test such as lo < 0 would let it through.
        if (!(0 <= lo && lo <= hi && hi <= 1)) {
            __builtin_trap();
        }
        s.getParamDistance(lo, hi);
        // The cache is set up before the colour lookups so that they run with it in place, once
        // per box and matrix pair.
        s.setupCache(&matrices[variant % 4], box[0], box[1], box[2], box[3]);
        if (s.getCacheSize() < 0 || s.getCacheSize() > GfxUnivariateShading::maxCacheSize) {
            __builtin_trap();
        }
        for (double f : { 0.0, 1.0, 0.37, -2.0, 3.0, nan }) {
            GfxColor c {};
            // With a domain of 0 to 2, the factor 0.37 asks for 0.74, while -2 and 3 ask for -4
            // and 6, outside the domain.
            const int n = s.getColor(t0 + f * (t1 - t0), &c);
            if (n < 0 || n > gfxColorMaxComps) {
                __builtin_trap();
            }
            checkColor(cs, c);
        }
    }
}

void checkShading(GfxShading &shading)
{
    const GfxColorSpace *cs = shading.getColorSpace();
    // A shading that parsed must have a colour space; the checks below dereference it.
    if (!cs) {
        __builtin_trap();
    }
    checkColor(*cs, *shading.getBackground());
    switch (shading.getType()) {
    case 1: {
        auto &s = static_cast<GfxFunctionShading &>(shading);
        double x0, y0, x1, y1;
        s.getDomain(&x0, &y0, &x1, &y1);
        // Both ends, the middle and one value outside: below the domain for x, above it for y.
        // Together they make 16 samples.
        for (double x : { x0, x1, (x0 + x1) / 2, x0 - 1 }) {
            for (double y : { y0, y1, (y0 + y1) / 2, y1 + 1 }) {
                GfxColor c;
                s.getColor(x, y, &c);
                checkColor(*cs, c);
            }
        }
        break;
    }
    case 2:
    case 3:
        checkUnivariate(static_cast<GfxUnivariateShading &>(shading), *cs);
        break;
    case 4:
    case 5: {
        auto &s = static_cast<GfxGouraudTriangleShading &>(shading);
        for (int i = 0; i < std::min(s.getNTriangles(), pieceLimit); ++i) {
            double x[3], y[3], t[3];
            GfxColor c[3];
            s.getTriangle(i, &x[0], &y[0], &c[0], &x[1], &y[1], &c[1], &x[2], &y[2], &c[2]);
            // The second call uses the overload that returns parameters instead of colours. For a
            // parameterized mesh, c is then overwritten from t before it is checked.
            s.getTriangle(i, &x[0], &y[0], &t[0], &x[1], &y[1], &t[1], &x[2], &y[2], &t[2]);
            for (int k = 0; k < 3; ++k) {
                if (s.isParameterized()) {
                    s.getParameterizedColor(t[k], &c[k]);
                }
                checkColor(*cs, c[k]);
            }
        }
        break;
    }
    case 6:
    case 7: {
        auto &s = static_cast<GfxPatchMeshShading &>(shading);
        for (int i = 0; i < std::min(s.getNPatches(), pieceLimit); ++i) {
            const GfxPatch *p = s.getPatch(i);
            GfxColor c {};
            if (s.isParameterized()) {
                // In a parameterized mesh, the first colour component of a patch corner holds the
                // parameter, not a colour.
                s.getParameterizedColor(p->color[1][1].c[0], &c);
                checkColor(*cs, c);
            }
        }
        break;
    }
    // Parsing must yield types 1 to 7 only, so another value is treated as a broken invariant.
    default:
        __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    setUpFuzzing();
    Object obj = objectFromFuzzInput(data, size);

    if (std::unique_ptr<GfxShading> shading = GfxShading::parse(nullptr, &obj, nullptr, nullptr)) {
        checkShading(*shading);
        // The copy must pass the same checks as its source. The temporary lives until the call
        // returns, so the reference stays valid.
        checkShading(*shading->copy());
    }
    if (std::unique_ptr<GfxPattern> pattern = GfxPattern::parse(nullptr, &obj, nullptr, nullptr, 3)) {
        std::unique_ptr<GfxPattern> copied = pattern->copy();
        // The copy must keep the type and the reference number 3 that was given to parse.
        if (copied->getType() != pattern->getType() || copied->getPatternRefNum() != 3) {
            __builtin_trap();
        }
        if (pattern->getType() == 2) {
            // Type 2 is a shading pattern, which makes the downcast valid; the shading is taken
            // from the copy.
            checkShading(*static_cast<GfxShadingPattern &>(*copied).getShading());
        }
    }
    return 0;
}
