#pragma once

#include <algorithm>
#include <cstring>
#include <optional>

#include "base/Numbers.h"
#include "interpreter/GfxColor.h"
#include "syntax/Object.h"

// Formulas shared by the colour-space kinds (internal to the library).

// A component from a double already in component units (0x10000 is 1.0).
inline GfxColorComponent roundedComponent(double v)
{
    return clampComponent(saturatingDoubleToInt(v));
}

// [0, 1]; NaN goes to the minimum.
inline double clampUnit(double v)
{
    return v > 0 ? (v < 1 ? v : 1) : 0;
}

inline GfxGray deviceRGBToGray(GfxColorComponent r, GfxColorComponent g, GfxColorComponent b)
{
    return roundedComponent(0.3 * r + 0.59 * g + 0.11 * b + 0.5);
}

inline GfxGray calibratedRGBToGray(const GfxRGB &rgb)
{
    return roundedComponent(0.299 * rgb.r + 0.587 * rgb.g + 0.114 * rgb.b + 0.5);
}

inline void rgbToCMYK(GfxColorComponent r, GfxColorComponent g, GfxColorComponent b, GfxCMYK *cmyk)
{
    const GfxColorComponent c = clampComponent64(gfxColorComp1 - static_cast<long long>(r));
    const GfxColorComponent m = clampComponent64(gfxColorComp1 - static_cast<long long>(g));
    const GfxColorComponent y = clampComponent64(gfxColorComp1 - static_cast<long long>(b));
    const GfxColorComponent k = std::min({ c, m, y });
    cmyk->c = c - k;
    cmyk->m = m - k;
    cmyk->y = y - k;
    cmyk->k = k;
}

inline void cmykToDeviceN(const GfxCMYK &cmyk, GfxColor *deviceN)
{
    std::memset(deviceN->c, 0, sizeof deviceN->c);
    deviceN->c[0] = cmyk.c;
    deviceN->c[1] = cmyk.m;
    deviceN->c[2] = cmyk.y;
    deviceN->c[3] = cmyk.k;
}

// A default component: 0, or the bound nearest to it when 0 lies outside
// [min, max].
inline GfxColorComponent defaultComponentWithin(double min, double max)
{
    return doubleToComponent(min > 0 ? min : max < 0 ? max : 0);
}

// One pixel of RGB bytes to C, M, Y, K bytes.
inline void rgbBytesToCMYKBytes(const unsigned char *rgb, unsigned char *cmyk)
{
    const GfxColorComponent c = byteToComponent(static_cast<unsigned char>(255 - rgb[0]));
    const GfxColorComponent m = byteToComponent(static_cast<unsigned char>(255 - rgb[1]));
    const GfxColorComponent y = byteToComponent(static_cast<unsigned char>(255 - rgb[2]));
    const GfxColorComponent k = std::min({ c, m, y });
    cmyk[0] = componentToByte(c - k);
    cmyk[1] = componentToByte(m - k);
    cmyk[2] = componentToByte(y - k);
    cmyk[3] = componentToByte(k);
}

// CIE XYZ (relative to the given white point) to sRGB components, through the
// Bradford adaptation unless the white point is D65 as written in documents.
void xyzToSRGB(double x, double y, double z, double whiteX, double whiteY, double whiteZ, GfxRGB *rgb);

// When obj is an array of exactly count entries, its numbers are stored in
// values (a non-number leaves its value, or stores nonNumber when given) and
// the count of non-numbers is returned; otherwise -1 and nothing changes.
int readNumberArray(const Object &obj, int count, double *values, std::optional<double> nonNumber = std::nullopt);
