#include "interpreter/GfxColorSpace.h"
#include "raster/SplashBitmap.h"

// A DeviceN bitmap keeps its own copies of the device's separations, so it
// can convert its spot channels after the device is gone.

void SplashSpotSpaceDeleter::operator()(GfxSeparationColorSpace *space) const
{
    delete space;
}

GfxSeparationColorSpace *splashCopySpotSpace(const GfxSeparationColorSpace *space)
{
    // A separation's copy is a separation.
    return static_cast<GfxSeparationColorSpace *>(space->copy().release());
}

void splashSpotTintToCMYK(const GfxSeparationColorSpace *space, int tint, unsigned char cmyk[4])
{
    GfxColor color = {};
    color.c[0] = tint;
    GfxCMYK out;
    space->getCMYK(&color, &out);
    cmyk[0] = componentToByte(out.c);
    cmyk[1] = componentToByte(out.m);
    cmyk[2] = componentToByte(out.y);
    cmyk[3] = componentToByte(out.k);
}
