/*
 * Builds a colour space from an ICCBased array and converts its colours through an alternate
 * space. Parsing reads the component count, alternate and ranges from the profile stream's
 * dictionary and keeps the stream's reference, but does not interpret the profile data.
 * Conversions and line methods then forward to the alternate, which therefore must exist and take
 * the same number of components. The ranges serve the default colour alone.
 */
#include <algorithm>

#include "base/Error.h"
#include "interpreter/GfxColorSpace.h"
#include "interpreter/GfxColorSpaceInternal.h"
#include "syntax/Array.h"
#include "syntax/Dict.h"
#include "syntax/Stream.h"

// Matches the four entries that rangeMin and rangeMax are initialised with, so any accepted
// component count can index them.
constexpr int iccMaxComps = 4;

// Clamps the count to 0 to 4 and starts each range at [0, 1]. The reference is copied, so the
// pointer need not outlive the call, and null stands for no reference. The alternate must not be
// null, because the other methods use it unchecked.
GfxICCBasedColorSpace::GfxICCBasedColorSpace(int nCompsA, std::unique_ptr<GfxColorSpace> altA, const Ref *iccProfileStreamA)
    : nComps(std::clamp(nCompsA, 0, iccMaxComps)), alt(std::move(altA)), rangeMin { 0, 0, 0, 0 }, rangeMax { 1, 1, 1, 1 }, iccProfileStream(iccProfileStreamA ? *iccProfileStreamA : Ref::INVALID())
{
}

GfxICCBasedColorSpace::~GfxICCBasedColorSpace() = default;

std::unique_ptr<GfxColorSpace> GfxICCBasedColorSpace::copy() const
{
    return copyAsOwnType();
}

std::unique_ptr<GfxICCBasedColorSpace> GfxICCBasedColorSpace::copyAsOwnType() const
{
    auto cs = std::make_unique<GfxICCBasedColorSpace>(nComps, alt->copy(), &iccProfileStream);
    // The constructor resets the ranges to [0, 1], so those read by parse have to be carried over
    // separately.
    std::copy(std::begin(rangeMin), std::end(rangeMin), cs->rangeMin);
    std::copy(std::begin(rangeMax), std::end(rangeMax), cs->rangeMax);
    return cs;
}

std::unique_ptr<GfxColorSpace> GfxICCBasedColorSpace::parse(Array *arr, OutputDev *out, GfxState *state, int recursion)
{
    if (arr->getLength() < 2) {
        error(syntaxError, -1, "Bad ICCBased color space");
        return nullptr;
    }
    // The raw entry is examined first to keep the reference itself; get then supplies the stream
    // behind it.
    const Object &profileRef = arr->getNF(1);
    const Ref ref = profileRef.isRef() ? profileRef.getRef() : Ref::INVALID();
    Object profile = arr->get(1);
    if (!profile.isStream()) {
        error(syntaxWarning, -1, "Bad ICCBased color space (stream)");
        return nullptr;
    }
    Dict *dict = profile.streamGetDict();
    Object nObj = dict->lookup("N");
    if (!nObj.isInt()) {
        error(syntaxWarning, -1, "Bad ICCBased color space (N)");
        return nullptr;
    }
    int n = nObj.getInt();
    // Too many components are reduced rather than refused. An N of 5 without an alternate
    // continues as 4 and ends up with DeviceCMYK.
    if (n > iccMaxComps) {
        error(syntaxError, -1, "ICCBased color space with too many ({0:d} > 4) components", n);
        n = iccMaxComps;
    }

    std::unique_ptr<GfxColorSpace> alt;
    Object altObj = dict->lookup("Alternate");
    if (!altObj.isNull() && !altObj.isNone()) {
        // Passing recursion + 1 lets the nested parse track how deep alternates are nested.
        alt = GfxColorSpace::parse(nullptr, &altObj, out, state, recursion + 1);
    }
    // Reached when Alternate is absent and also when it failed to parse. N then picks the device
    // space, and a count such as 2 has none, so parsing fails.
    if (!alt) {
        switch (n) {
        case 1:
            alt = std::make_unique<GfxDeviceGrayColorSpace>();
            break;
        case 3:
            alt = std::make_unique<GfxDeviceRGBColorSpace>();
            break;
        case 4:
            alt = std::make_unique<GfxDeviceCMYKColorSpace>();
            break;
        default:
            error(syntaxWarning, -1, "Bad ICCBased color space - invalid N");
            return nullptr;
        }
    }
    // Colours are handed to the alternate unchanged, so a different count would make it misread
    // the components.
    if (alt->getNumComps() != n) {
        error(syntaxWarning, -1, "Bad ICCBased color space - N doesn't match alt color space");
        return nullptr;
    }

    auto cs = std::make_unique<GfxICCBasedColorSpace>(n, std::move(alt), &ref);
    Object range = dict->lookup("Range");
    // A Range of any other length is ignored and [0, 1] stays. With n = 3, entries 2 and 3 are the
    // bounds of component 1, and a non-number falls back to 0 or 1.
    if (range.isArray() && range.arrayGetLength() == 2 * n) {
        for (int i = 0; i < n; ++i) {
            cs->rangeMin[i] = range.arrayGet(2 * i).getNumWithDefaultValue(0);
            cs->rangeMax[i] = range.arrayGet(2 * i + 1).getNumWithDefaultValue(1);
        }
    }
    return cs;
}

void GfxICCBasedColorSpace::getGray(const GfxColor *color, GfxGray *gray) const
{
    alt->getGray(color, gray);
}

void GfxICCBasedColorSpace::getRGB(const GfxColor *color, GfxRGB *rgb) const
{
    alt->getRGB(color, rgb);
}

void GfxICCBasedColorSpace::getCMYK(const GfxColor *color, GfxCMYK *cmyk) const
{
    alt->getCMYK(color, cmyk);
}

void GfxICCBasedColorSpace::getDeviceN(const GfxColor *color, GfxColor *deviceN) const
{
    GfxCMYK cmyk;
    // Uses the CMYK result rather than the alternate's own getDeviceN, so just the four process
    // channels can be non-zero.
    getCMYK(color, &cmyk);
    cmykToDeviceN(cmyk, deviceN);
}

void GfxICCBasedColorSpace::getRGBLine(unsigned char *in, unsigned int *out, int length)
{
    alt->getRGBLine(in, out, length);
}

void GfxICCBasedColorSpace::getRGBLine(unsigned char *in, unsigned char *out, int length)
{
    alt->getRGBLine(in, out, length);
}

void GfxICCBasedColorSpace::getRGBXLine(unsigned char *in, unsigned char *out, int length)
{
    alt->getRGBXLine(in, out, length);
}

void GfxICCBasedColorSpace::getCMYKLine(unsigned char *in, unsigned char *out, int length)
{
    alt->getCMYKLine(in, out, length);
}

void GfxICCBasedColorSpace::getDeviceNLine(unsigned char *in, unsigned char *out, int length)
{
    alt->getDeviceNLine(in, out, length);
}

bool GfxICCBasedColorSpace::useGetRGBLine() const
{
    // The line methods forward to the alternate, so whether they may be used is the alternate's
    // answer too.
    return alt->useGetRGBLine();
}

bool GfxICCBasedColorSpace::useGetCMYKLine() const
{
    return alt->useGetCMYKLine();
}

bool GfxICCBasedColorSpace::useGetDeviceNLine() const
{
    return alt->useGetDeviceNLine();
}

void GfxICCBasedColorSpace::getDefaultColor(GfxColor *color) const
{
    for (int i = 0; i < nComps; ++i) {
        // Picks 0 when the range allows it, otherwise the nearest bound: a range of [0.2, 1] gives
        // 0.2.
        color->c[i] = defaultComponentWithin(rangeMin[i], rangeMax[i]);
    }
}

void GfxICCBasedColorSpace::getDefaultRanges(double *decodeLow, double *decodeRange, int maxImgPixel) const
{
    alt->getDefaultRanges(decodeLow, decodeRange, maxImgPixel);
}
