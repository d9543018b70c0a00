#pragma once

#include <climits>
#include <cmath>

#include "base/Numbers.h"

// Types and byte arithmetic shared by the whole rasterizer.

enum SplashColorMode
{
    splashModeMono1 = 0,
    splashModeMono8 = 1,
    splashModeRGB8 = 2,
    splashModeBGR8 = 3,
    splashModeXBGR8 = 4,
    splashModeCMYK8 = 5,
    splashModeDeviceN8 = 6
};

constexpr int splashMaxColorComps = 8;

// Components per mode, indexed by SplashColorMode.
constexpr int splashColorModeNComps[] = { 1, 1, 3, 3, 4, 4, 8 };

inline bool splashModeIsValid(int mode)
{
    return mode >= splashModeMono1 && mode <= splashModeDeviceN8;
}

// One rasterizer colour: components in logical order (R, G, B for every RGB
// layout; C, M, Y, K and four spot tints for DeviceN8).
using SplashColor = unsigned char[splashMaxColorComps];
using SplashColorPtr = unsigned char *;
using SplashColorConstPtr = const unsigned char *;

inline void splashColorCopy(SplashColorPtr dest, SplashColorConstPtr src)
{
    for (int i = 0; i < splashMaxColorComps; ++i) {
        dest[i] = src[i];
    }
}

using SplashStatus = int;
constexpr SplashStatus splashOk = 0;
constexpr SplashStatus splashErrNoCurPt = 1;
constexpr SplashStatus splashErrEmptyPath = 2;
constexpr SplashStatus splashErrBogusPath = 3;
constexpr SplashStatus splashErrNoSave = 4;
constexpr SplashStatus splashErrOpenFile = 5;
constexpr SplashStatus splashErrNoGlyph = 6;
constexpr SplashStatus splashErrModeMismatch = 7;
constexpr SplashStatus splashErrSingularMatrix = 8;
constexpr SplashStatus splashErrBadArg = 9;
constexpr SplashStatus splashErrZeroImage = 254;
constexpr SplashStatus splashErrGeneric = 255;

enum SplashClipResult
{
    splashClipAllInside = 0,
    splashClipAllOutside = 1,
    splashClipPartial = 2
};

enum SplashThinLineMode
{
    splashThinLineDefault = 0,
    splashThinLineSolid = 1,
    splashThinLineShape = 2
};

enum SplashLineCap
{
    splashLineCapButt = 0,
    splashLineCapRound = 1,
    splashLineCapProjecting = 2
};

enum SplashLineJoin
{
    splashLineJoinMiter = 0,
    splashLineJoinRound = 1,
    splashLineJoinBevel = 2
};

enum SplashImageFileFormat
{
    splashFormatJpeg = 0,
    splashFormatPng = 1,
    splashFormatTiff = 2,
    splashFormatJpegCMYK = 3
};

// Scales a product of two 0..255 values back to 0..255.
inline int div255(int x)
{
    return (x + (x >> 8) + 0x80) >> 8;
}

inline int clip255(int x)
{
    return x < 0 ? 0 : (x > 255 ? 255 : x);
}

// Floors and ceilings of device coordinates saturate, so that huge or
// non-finite values cannot overflow (NaN gives 0).
inline int splashFloor(double x)
{
    // Truncation corrected by one below zero is exact inside the int range
    // and needs no library call; NaN and huge values take the slow road.
    if (x > -2147483648.0 && x < 2147483647.0) {
        const int i = static_cast<int>(x);
        return i - (i > x ? 1 : 0);
    }
    return saturatingDoubleToInt(std::floor(x));
}

inline int splashCeil(double x)
{
    return saturatingDoubleToInt(std::ceil(x));
}

inline int splashRound(double x)
{
    return saturatingDoubleToInt(std::floor(x + 0.5));
}

inline double splashAvg(double x, double y)
{
    return 0.5 * (x + y);
}

inline double splashDist(double x0, double y0, double x1, double y1)
{
    const double dx = x1 - x0;
    const double dy = y1 - y0;
    return std::sqrt(dx * dx + dy * dy);
}

// An int clamped into [lo, hi] from a 64-bit intermediate.
inline int splashClampInt(long long v, int lo, int hi)
{
    return v < lo ? lo : (v > hi ? hi : static_cast<int>(v));
}
