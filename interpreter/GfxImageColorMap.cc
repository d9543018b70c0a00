#include "interpreter/GfxImageColorMap.h"

#include "base/Error.h"
#include "interpreter/GfxColorSpace.h"
#include "syntax/Object.h"

GfxImageColorMap::GfxImageColorMap(int bitsA, Object *decode, std::unique_ptr<GfxColorSpace> colorSpaceA) : colorSpace(std::move(colorSpaceA)), bits(bitsA), nComps(0), ok(true)
{
    if (!colorSpace || bits < 1 || bits > 30) {
        ok = false;
        return;
    }
    nComps = colorSpace->getNumComps();
    if (decode->isNull()) {
        return;
    }
    if (!decode->isArray()) {
        ok = false;
        return;
    }
    const int decodeComps = decode->arrayGetLength() / 2;
    if (decodeComps < nComps) {
        ok = false;
    } else if (decodeComps > nComps) {
        error(syntaxWarning, -1, "Too many elements in Decode array");
    }
}

GfxImageColorMap::~GfxImageColorMap() = default;
