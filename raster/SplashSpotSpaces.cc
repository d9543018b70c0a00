#include "raster/SplashBitmap.h"

// The spot colour spaces of DeviceN bitmaps belong to the interpreter's
// colour-space family. Until a bitmap can be given one, copies are never made
// and a tint adds no process colour.

void SplashSpotSpaceDeleter::operator()(GfxSeparationColorSpace *) const {}

GfxSeparationColorSpace *splashCopySpotSpace(const GfxSeparationColorSpace *)
{
    return nullptr;
}

void splashSpotTintToCMYK(const GfxSeparationColorSpace *, int, unsigned char cmyk[4])
{
    cmyk[0] = cmyk[1] = cmyk[2] = cmyk[3] = 0;
}
