/*
 * Represents the Pattern colour space, with an optional underlying space that parsing reads from
 * the array's second entry. A pattern has no single colour, so the conversions ignore their input
 * and answer black in each output form.
 */
#include <cstring>

#include "base/Error.h"
#include "interpreter/GfxColorSpace.h"
#include "syntax/Array.h"

// Takes ownership of the underlying space, which may be null when the pattern has none.
GfxPatternColorSpace::GfxPatternColorSpace(std::unique_ptr<GfxColorSpace> underA) : under(std::move(underA)) { }

GfxPatternColorSpace::~GfxPatternColorSpace() = default;

std::unique_ptr<GfxColorSpace> GfxPatternColorSpace::copy() const
{
    // The null test is needed because a space without an underlying one can be copied too.
    return std::make_unique<GfxPatternColorSpace>(under ? under->copy() : nullptr);
}

std::unique_ptr<GfxColorSpace> GfxPatternColorSpace::parse(GfxResources *res, Array *arr, OutputDev *out, GfxState *state, int recursion)
{
    // An array with just the family name is valid and means there is no underlying space.
    if (arr->getLength() == 1) {
        return std::make_unique<GfxPatternColorSpace>(nullptr);
    }
    if (arr->getLength() != 2) {
        error(syntaxWarning, -1, "Bad Pattern color space");
        return nullptr;
    }
    Object underObj = arr->get(1);
    std::unique_ptr<GfxColorSpace> underA = GfxColorSpace::parse(res, &underObj, out, state, recursion + 1);
    // An underlying space that is given but unusable rejects the whole space, rather than being
    // treated as absent.
    if (!underA) {
        error(syntaxWarning, -1, "Bad Pattern color space (underlying color space)");
        return nullptr;
    }
    return std::make_unique<GfxPatternColorSpace>(std::move(underA));
}

void GfxPatternColorSpace::getGray(const GfxColor *, GfxGray *gray) const
{
    *gray = 0;
}

void GfxPatternColorSpace::getRGB(const GfxColor *, GfxRGB *rgb) const
{
    rgb->r = rgb->g = rgb->b = 0;
}

void GfxPatternColorSpace::getCMYK(const GfxColor *, GfxCMYK *cmyk) const
{
    cmyk->c = cmyk->m = cmyk->y = 0;
    // Black is made of full K with no other ink.
    cmyk->k = gfxColorComp1;
}

void GfxPatternColorSpace::getDeviceN(const GfxColor *, GfxColor *deviceN) const
{
    std::memset(deviceN->c, 0, sizeof deviceN->c);
    deviceN->c[3] = gfxColorComp1;
}

void GfxPatternColorSpace::getDefaultColor(GfxColor *color) const
{
    color->c[0] = 0;
}
