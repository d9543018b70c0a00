/*
 * Computes the PDF blend functions on 8-bit colours in integer arithmetic. The separable routines
 * hand a per-component formula to separable(), while the four hue, saturation, colour and
 * luminosity ones name a kind for nonSeparable(), which combines the helpers above it. Both paths
 * turn subtractive modes into additive values and back, so formulas see 0 as black and 255 as
 * white. xorBlend works on the raw bytes instead and has no entry in blendRoutineTable.
 */
#include "raster/SplashBlend.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

bool isSubtractive(SplashColorMode cm)
{
    return cm == splashModeCMYK8 || cm == splashModeDeviceN8;
}

// Applies a per-component formula on additive values: CMYK8 and DeviceN8
// are complemented before and after.
template<typename F>
void separable(SplashColorConstPtr src, SplashColorConstPtr dest, SplashColorPtr blend, SplashColorMode cm, F formula)
{
    const int n = splashColorModeNComps[cm];
    const bool sub = isSubtractive(cm);
    for (int i = 0; i < n; ++i) {
        const int s = sub ? 255 - src[i] : src[i];
        const int d = sub ? 255 - dest[i] : dest[i];
        const int r = clip255(formula(s, d));
        blend[i] = static_cast<unsigned char>(sub ? 255 - r : r);
    }
}

// The weights sum to 256, so adding k to all three components raises the result by exactly k.
int lum(int r, int g, int b)
{
    // An arithmetic shift: the floor for negative sums.
    return (77 * r + 151 * g + 28 * b + 128) >> 8;
}

// Shifts the colour to luminosity l and, if a component leaves 0..255, scales all three towards
// the grey L. For (255, 0, 0) and l = 200, delta is 123 and the shift gives (378, 123, 123);
// scaling by 55 / 178 about L = 200 yields (255, 177, 177).
void withLuminosity(int r, int g, int b, int l, int out[3])
{
    const int delta = l - lum(r, g, b);
    int c[3] = { r + delta, g + delta, b + delta };
    const int L = lum(c[0], c[1], c[2]);
    const int n = std::min({ c[0], c[1], c[2] });
    const int x = std::max({ c[0], c[1], c[2] });
    // Inputs span at most 255 and the shift is uniform, so a negative minimum and a maximum above
    // 255 cannot occur together.
    if (n < 0) {
        for (int &v : c) {
            v = L - n == 0 ? L : L + (v - L) * L / (L - n);
        }
    } else if (x > 255) {
        for (int &v : c) {
            v = x - L == 0 ? L : L + (v - L) * (255 - L) / (x - L);
        }
    }
    for (int i = 0; i < 3; ++i) {
        out[i] = clip255(c[i]);
    }
}

// Maps the smallest component to 0 and the largest to s, keeping the middle one in proportion:
// (200, 100, 50) with s = 75 gives (75, 25, 0).
void withSaturation(int r, int g, int b, int s, int out[3])
{
    const int in[3] = { r, g, b };
    int maxI = 0, minI = 0;
    for (int i = 1; i < 3; ++i) {
        if (in[i] > in[maxI]) {
            maxI = i;
        }
        if (in[i] < in[minI]) {
            minI = i;
        }
    }
    // Greys leave here, which avoids a division by zero and ensures that maxI and minI differ, as
    // the index sum below needs.
    if (in[maxI] == in[minI]) {
        out[0] = out[1] = out[2] = 0;
        return;
    }
    const int midI = 3 - maxI - minI;
    out[maxI] = s;
    out[minI] = 0;
    out[midI] = clip255((in[midI] - in[minI]) * s / (in[maxI] - in[minI]));
}

int sat(const int c[3])
{
    return std::max({ c[0], c[1], c[2] }) - std::min({ c[0], c[1], c[2] });
}

enum class NonSeparable
{
    Hue,
    Saturation,
    Color,
    Luminosity
};

void nonSeparable(SplashColorPtr src, SplashColorPtr dest, SplashColorPtr blend, SplashColorMode cm, NonSeparable kind)
{
    if (cm == splashModeMono1 || cm == splashModeMono8) {
        // With r = g = b the three hue-keeping modes give the backdrop and
        // Luminosity the source.
        blend[0] = kind == NonSeparable::Luminosity ? src[0] : dest[0];
        return;
    }
    if (cm == splashModeXBGR8) {
        src[3] = 255;
    }
    const bool sub = isSubtractive(cm);
    int s[3], d[3];
    for (int i = 0; i < 3; ++i) {
        s[i] = sub ? 255 - src[i] : src[i];
        d[i] = sub ? 255 - dest[i] : dest[i];
    }
    int tmp[3], out[3];
    switch (kind) {
    case NonSeparable::Hue:
        // Saturation has to be set first: it moves the minimum to 0 and so changes the luminosity,
        // which the second step then fixes.
        withSaturation(s[0], s[1], s[2], sat(d), tmp);
        withLuminosity(tmp[0], tmp[1], tmp[2], lum(d[0], d[1], d[2]), out);
        break;
    case NonSeparable::Saturation:
        withSaturation(d[0], d[1], d[2], sat(s), tmp);
        withLuminosity(tmp[0], tmp[1], tmp[2], lum(d[0], d[1], d[2]), out);
        break;
    case NonSeparable::Color:
        withLuminosity(s[0], s[1], s[2], lum(d[0], d[1], d[2]), out);
        break;
    case NonSeparable::Luminosity:
        withLuminosity(d[0], d[1], d[2], lum(s[0], s[1], s[2]), out);
        break;
    }
    for (int i = 0; i < 3; ++i) {
        blend[i] = static_cast<unsigned char>(sub ? 255 - out[i] : out[i]);
    }
    if (sub) {
        // The fourth component is outside the blended triple and is copied whole from one side.
        blend[3] = kind == NonSeparable::Luminosity ? src[3] : dest[3];
    }
}

// Darkens for s below 128 and lightens from there on, moving d towards D. D is a square root,
// replaced for d up to 63 by a cubic that is less steep near black: d = 16 gives D = 53, which s =
// 255 returns unchanged.
int softLight(int s, int d)
{
    if (s < 128) {
        return d - (255 - 2 * s) * d * (255 - d) / 65025;
    }
    const int D = d > 63 ? static_cast<int>(std::sqrt(255.0 * d)) : ((1020 - (3060 - 16 * d) * d / 255) * d) / 255;
    return d + (D - d) * (2 * s - 255) / 255;
}

} // namespace

void blendMultiply(SplashColorPtr src, SplashColorPtr dest, SplashColorPtr blend, SplashColorMode cm)
{
    separable(src, dest, blend, cm, [](int s, int d) { return s * d / 255; });
}

void blendScreen(SplashColorPtr src, SplashColorPtr dest, SplashColorPtr blend, SplashColorMode cm)
{
    separable(src, dest, blend, cm, [](int s, int d) { return s + d - s * d / 255; });
}

void blendOverlay(SplashColorPtr src, SplashColorPtr dest, SplashColorPtr blend, SplashColorMode cm)
{
    // The backdrop picks the branch here, the source in blendHardLight; the two are each other
    // with s and d swapped. For s = 100 and d = 200 this gives 189, hard light 156.
    separable(src, dest, blend, cm, [](int s, int d) { return d < 128 ? 2 * s * d / 255 : 255 - 2 * (255 - s) * (255 - d) / 255; });
}

void blendDarken(SplashColorPtr src, SplashColorPtr dest, SplashColorPtr blend, SplashColorMode cm)
{
    separable(src, dest, blend, cm, [](int s, int d) { return std::min(s, d); });
}

void blendLighten(SplashColorPtr src, SplashColorPtr dest, SplashColorPtr blend, SplashColorMode cm)
{
    separable(src, dest, blend, cm, [](int s, int d) { return std::max(s, d); });
}

// PDF 2.0: a black backdrop stays black.
void blendColorDodge(SplashColorPtr src, SplashColorPtr dest, SplashColorPtr blend, SplashColorMode cm)
{
    separable(src, dest, blend, cm, [](int s, int d) {
        // The backdrop test must come first: with d = 0 and s = 255 the result is 0, not 255. The
        // second test keeps the divisor above zero.
        if (d == 0) {
            return 0;
        }
        if (s == 255) {
            return 255;
        }
        return std::min(255, d * 255 / (255 - s));
    });
}

// PDF 2.0: a white backdrop stays white.
void blendColorBurn(SplashColorPtr src, SplashColorPtr dest, SplashColorPtr blend, SplashColorMode cm)
{
    separable(src, dest, blend, cm, [](int s, int d) {
        // Tested before s == 0 so that a white backdrop wins over a black source; the later
        // division needs s above zero.
        if (d == 255) {
            return 255;
        }
        if (s == 0) {
            return 0;
        }
        return 255 - std::min(255, (255 - d) * 255 / s);
    });
}

void blendHardLight(SplashColorPtr src, SplashColorPtr dest, SplashColorPtr blend, SplashColorMode cm)
{
    separable(src, dest, blend, cm, [](int s, int d) { return s < 128 ? 2 * s * d / 255 : 255 - 2 * (255 - s) * (255 - d) / 255; });
}

void blendSoftLight(SplashColorPtr src, SplashColorPtr dest, SplashColorPtr blend, SplashColorMode cm)
{
    separable(src, dest, blend, cm, softLight);
}

void blendDifference(SplashColorPtr src, SplashColorPtr dest, SplashColorPtr blend, SplashColorMode cm)
{
    separable(src, dest, blend, cm, [](int s, int d) { return std::abs(s - d); });
    // Where neither colour has ink in components 4 to 7, both complement to 255, their difference
    // is 0, and complementing back would give full ink. These components are put back to 0.
    if (cm == splashModeDeviceN8) {
        for (int i = 4; i < 8; ++i) {
            if (src[i] == 0 && dest[i] == 0) {
                blend[i] = 0;
            }
        }
    }
}

void blendExclusion(SplashColorPtr src, SplashColorPtr dest, SplashColorPtr blend, SplashColorMode cm)
{
    separable(src, dest, blend, cm, [](int s, int d) { return s + d - 2 * s * d / 255; });
    // As in blendDifference, two inkless components would end up as full ink: 255 + 255 - 2 * 255
    // is 0, which complements to 255.
    if (cm == splashModeDeviceN8) {
        for (int i = 4; i < 8; ++i) {
            if (src[i] == 0 && dest[i] == 0) {
                blend[i] = 0;
            }
        }
    }
}

void blendHue(SplashColorPtr src, SplashColorPtr dest, SplashColorPtr blend, SplashColorMode cm)
{
    nonSeparable(src, dest, blend, cm, NonSeparable::Hue);
}

void blendSaturation(SplashColorPtr src, SplashColorPtr dest, SplashColorPtr blend, SplashColorMode cm)
{
    nonSeparable(src, dest, blend, cm, NonSeparable::Saturation);
}

void blendColor(SplashColorPtr src, SplashColorPtr dest, SplashColorPtr blend, SplashColorMode cm)
{
    nonSeparable(src, dest, blend, cm, NonSeparable::Color);
}

void blendLuminosity(SplashColorPtr src, SplashColorPtr dest, SplashColorPtr blend, SplashColorMode cm)
{
    nonSeparable(src, dest, blend, cm, NonSeparable::Luminosity);
}

// No complementing takes place, so applying the same source twice restores the destination.
void xorBlend(SplashColorPtr src, SplashColorPtr dest, SplashColorPtr blend, SplashColorMode cm)
{
    for (int i = 0; i < splashColorModeNComps[cm]; ++i) {
        blend[i] = src[i] ^ dest[i];
    }
}

// A const object at namespace scope is local to its file by default; the extern declaration in the
// header is what makes this table visible elsewhere. Entries must stay in blend mode order.
const SplashBlendRoutine blendRoutineTable[16] = {
    nullptr,         blendMultiply,   blendScreen,     blendOverlay,    blendDarken,     blendLighten,     blendColorDodge, blendColorBurn,
    blendHardLight,  blendSoftLight,  blendDifference, blendExclusion,  blendHue,        blendSaturation,  blendColor,      blendLuminosity,
};
