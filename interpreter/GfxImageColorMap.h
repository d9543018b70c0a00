#pragma once

#include <memory>

#include "base/Export.h"
#include "interpreter/GfxColor.h"

class GfxColorSpace;
class Object;

// The sample-to-colour map of one image. So far it holds what the default
// output-device image slots need (the sample layout); the lookup tables and
// the conversions come with the image drawing code.
class VELDRIN_EXPORT GfxImageColorMap
{
public:
    // bitsA: BitsPerComponent (1 to 30); decode: the Decode entry, a null
    // object when absent. Test isOk afterwards.
    GfxImageColorMap(int bitsA, Object *decode, std::unique_ptr<GfxColorSpace> colorSpaceA);
    GfxImageColorMap(const GfxImageColorMap &) = delete;
    GfxImageColorMap &operator=(const GfxImageColorMap &) = delete;
    ~GfxImageColorMap();

    bool isOk() const { return ok; }
    GfxColorSpace *getColorSpace() const { return colorSpace.get(); }
    int getNumPixelComps() const { return nComps; }
    int getBits() const { return bits; }
    // The Matte colour of a soft mask's map, in the masked image's colour
    // space; null when none was set.
    void setMatteColor(const GfxColor *color)
    {
        matteColor = *color;
        useMatte = true;
    }
    const GfxColor *getMatteColor() const { return useMatte ? &matteColor : nullptr; }

private:
    std::unique_ptr<GfxColorSpace> colorSpace;
    int bits;
    int nComps;
    bool ok;
    GfxColor matteColor {};
    bool useMatte = false;
};
