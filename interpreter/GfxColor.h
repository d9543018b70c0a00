#pragma once

#include "base/Numbers.h"

// Colour values: signed 16.16 fixed-point components (0x10000 is 1.0). They
// are kept raw as the content set them; only the colour-space conversions
// clamp them.

using GfxColorComponent = int;

constexpr int gfxColorMaxComps = 32;

struct GfxColor
{
    GfxColorComponent c[gfxColorMaxComps];
};

using GfxGray = GfxColorComponent;

struct GfxRGB
{
    GfxColorComponent r, g, b;
};

struct GfxCMYK
{
    GfxColorComponent c, m, y, k;
};

constexpr GfxColorComponent gfxColorComp1 = 0x10000;

inline GfxColorComponent byteToComponent(unsigned char b)
{
    return (b << 8) + b + (b >> 7);
}

// In 64 bits: v * 255 overflows an int from about 128.5 (raw components are
// not clamped); a value outside [0, 1] gives the nearer end byte.
inline unsigned char componentToByte(GfxColorComponent v)
{
    const long long b = (static_cast<long long>(v) * 255 + 0x8000) >> 16;
    return static_cast<unsigned char>(b < 0 ? 0 : b > 255 ? 255 : b);
}

// The one saturating conversion (NaN gives 0, huge values the int limits).
inline GfxColorComponent doubleToComponent(double x)
{
    return saturatingDoubleToInt(x * 65536.0);
}

inline double componentToDouble(GfxColorComponent v)
{
    return static_cast<double>(v) * (1.0 / 65536.0);
}

inline GfxColorComponent clampComponent(GfxColorComponent v)
{
    return v < 0 ? 0 : v > gfxColorComp1 ? gfxColorComp1 : v;
}

// 0x10000 - v and similar differences of raw components, formed in 64 bits and
// clamped, so extreme raw values cannot overflow.
inline GfxColorComponent clampComponent64(long long v)
{
    return v < 0 ? 0 : v > gfxColorComp1 ? gfxColorComp1 : static_cast<GfxColorComponent>(v);
}
