/*
 * Converts calibrated gray, calibrated RGB and Lab colours to sRGB, and from there to gray, CMYK
 * and DeviceN. Each parse reads a dictionary into a space that already holds its defaults. Each
 * getRGB turns components into XYZ and hands them with the white point to xyzToSRGB, which adapts
 * them to the sRGB white, applies the sRGB matrix and encodes the result. The other conversions
 * call getRGB through small shared helpers, so a change there shows in every output.
 */
#include <cmath>

#include "base/Error.h"
#include "interpreter/GfxColorSpace.h"
#include "interpreter/GfxColorSpaceInternal.h"
#include "syntax/Array.h"
#include "syntax/Dict.h"

// Calibrated and Lab spaces convert with fixed matrices through CIE XYZ to
// sRGB; no colour management is done.

namespace {

// The Bradford matrix, from XYZ to cone-like responses. Its rows each sum to about 1, so the white
// (1, 1, 1) gives responses of about 1.
void bradfordResponses(double x, double y, double z, double lms[3])
{
    lms[0] = 0.8951 * x + 0.2664 * y - 0.1614 * z;
    lms[1] = -0.7502 * x + 1.7135 * y + 0.0367 * z;
    lms[2] = 0.0389 * x - 0.0685 * y + 1.0296 * z;
}

// Encodes a linear amount with the sRGB curve: 0.5 becomes about 0.735.
GfxColorComponent srgbCompanded(double v)
{
    // Clamping comes first so that colours outside the sRGB gamut, and NaN, are settled before the
    // curve is applied.
    v = clampUnit(v);
    // The straight part near black and the power part meet at about 0.0393, so there is no visible
    // step between them.
    v = v <= 0.003039492509987844 ? 12.92321 * v : 1.055 * std::pow(v, 0.4166666666666667) - 0.055;
    return doubleToComponent(v);
}

// The dictionary of a calibrated or Lab array: element 1.
Object paramDict(Array *arr)
{
    // A null object fails the caller's isDict test, so a short array and a wrong element are
    // reported the same way.
    if (arr->getLength() < 2) {
        return Object::null();
    }
    return arr->get(1);
}

// Reads an array of three numbers into the fields x, y, z (as
// readNumberArray does); returns its count of non-numbers.
int readPoint(const Object &obj, double *x, double *y, double *z, std::optional<double> nonNumber)
{
    // Loaded from the fields first, so entries the reader leaves untouched are written back
    // unchanged and the defaults survive.
    double point[3] = { *x, *y, *z };
    const int bad = readNumberArray(obj, 3, point, nonNumber);
    *x = point[0];
    *y = point[1];
    *z = point[2];
    return bad;
}

// Gray, CMYK and DeviceN of the calibrated kinds all follow from their RGB.
void calibratedGray(const GfxColorSpace &cs, const GfxColor *color, GfxGray *gray)
{
    // The call is virtual, so one helper serves all three classes.
    GfxRGB rgb;
    cs.getRGB(color, &rgb);
    *gray = calibratedRGBToGray(rgb);
}

void calibratedCMYK(const GfxColorSpace &cs, const GfxColor *color, GfxCMYK *cmyk)
{
    GfxRGB rgb;
    cs.getRGB(color, &rgb);
    rgbToCMYK(rgb.r, rgb.g, rgb.b, cmyk);
}

void calibratedDeviceN(const GfxColorSpace &cs, const GfxColor *color, GfxColor *deviceN)
{
    GfxCMYK cmyk;
    calibratedCMYK(cs, color, &cmyk);
    cmykToDeviceN(cmyk, deviceN);
}

// The inverse of the CIE Lab curve: a cube above 6/29 and a straight line below. Both give about
// 0.00886 at the joint.
double labF(double t)
{
    return t >= 6.0 / 29.0 ? t * t * t : 108.0 / 841.0 * (t - 4.0 / 29.0);
}

} // namespace

// Expects XYZ on the same scale as the white point, so that a colour equal to the white comes out
// as sRGB white.
void xyzToSRGB(double x, double y, double z, double whiteX, double whiteY, double whiteZ, GfxRGB *rgb)
{
    // XYZ already relative to the sRGB white needs no adaptation. The exact comparison is enough,
    // because any near miss merely takes the longer path to almost the same result.
    if (!(whiteX == 0.9505 && whiteY == 1.0 && whiteZ == 1.089)) {
        double lms[3], white[3];
        bradfordResponses(x, y, z, lms);
        bradfordResponses(whiteX, whiteY, whiteZ, white);
        // A zero white response gives inf or NaN, which the clamp below sends
        // to an end of the range.
        const double l = lms[0] / white[0], m = lms[1] / white[1], s = lms[2] / white[2];
        // Goes back from responses to XYZ, now relative to the sRGB white: l = m = s = 1 gives
        // about (0.9505, 1.0, 1.0888).
        x = 0.92918329 * l - 0.15299782 * m + 0.17428453 * s;
        y = 0.40698452 * l + 0.53931108 * m + 0.0537044 * s;
        z = -0.00802913 * l + 0.04166125 * m + 1.05519788 * s;
    }
    // Linear sRGB from XYZ. The reference white gives about 1 in all three rows, and small
    // overshoots are clamped.
    rgb->r = srgbCompanded(3.240449 * x - 1.537136 * y - 0.498531 * z);
    rgb->g = srgbCompanded(-0.969265 * x + 1.876011 * y + 0.041556 * z);
    rgb->b = srgbCompanded(0.055643 * x - 0.204026 * y + 1.057229 * z);
}

// CalGray

GfxCalGrayColorSpace::GfxCalGrayColorSpace() : whiteX(1), whiteY(1), whiteZ(1), blackX(0), blackY(0), blackZ(0), gamma(1) { }

GfxCalGrayColorSpace::~GfxCalGrayColorSpace() = default;

std::unique_ptr<GfxColorSpace> GfxCalGrayColorSpace::copy() const
{
    return std::unique_ptr<GfxColorSpace>(new GfxCalGrayColorSpace(*this));
}

std::unique_ptr<GfxColorSpace> GfxCalGrayColorSpace::parse(Array *arr)
{
    Object dict = paramDict(arr);
    if (!dict.isDict()) {
        error(syntaxWarning, -1, "Bad CalGray color space");
        return nullptr;
    }
    auto cs = std::unique_ptr<GfxCalGrayColorSpace>(new GfxCalGrayColorSpace());
    // Non-numbers count 1 in the white point and 0 in the black point.
    readPoint(dict.dictLookup("WhitePoint"), &cs->whiteX, &cs->whiteY, &cs->whiteZ, 1.0);
    readPoint(dict.dictLookup("BlackPoint"), &cs->blackX, &cs->blackY, &cs->blackZ, 0.0);
    // A missing or non-numeric entry means 1, which is linear.
    cs->gamma = dict.dictLookup("Gamma").getNumWithDefaultValue(1);
    return cs;
}

// The same value serves as X, Y and Z. With A = 0.5, gamma 2 and the default white, v is 0.25 and
// all three sRGB components come out near 0.537.
void GfxCalGrayColorSpace::getRGB(const GfxColor *color, GfxRGB *rgb) const
{
    // A negative A with a fractional gamma gives NaN, which ends as 0.
    const double v = std::pow(componentToDouble(color->c[0]), gamma);
    xyzToSRGB(v, v, v, whiteX, whiteY, whiteZ, rgb);
}

void GfxCalGrayColorSpace::getGray(const GfxColor *color, GfxGray *gray) const
{
    calibratedGray(*this, color, gray);
}

void GfxCalGrayColorSpace::getCMYK(const GfxColor *color, GfxCMYK *cmyk) const
{
    calibratedCMYK(*this, color, cmyk);
}

void GfxCalGrayColorSpace::getDeviceN(const GfxColor *color, GfxColor *deviceN) const
{
    calibratedDeviceN(*this, color, deviceN);
}

void GfxCalGrayColorSpace::getDefaultColor(GfxColor *color) const
{
    color->c[0] = 0;
}

// CalRGB

GfxCalRGBColorSpace::GfxCalRGBColorSpace()
    : whiteX(1), whiteY(1), whiteZ(1), blackX(0), blackY(0), blackZ(0), gammaR(1), gammaG(1), gammaB(1), mat { 1, 0, 0, 0, 1, 0, 0, 0, 1 }
{
}

GfxCalRGBColorSpace::~GfxCalRGBColorSpace() = default;

std::unique_ptr<GfxColorSpace> GfxCalRGBColorSpace::copy() const
{
    return std::unique_ptr<GfxColorSpace>(new GfxCalRGBColorSpace(*this));
}

std::unique_ptr<GfxColorSpace> GfxCalRGBColorSpace::parse(Array *arr)
{
    Object dict = paramDict(arr);
    if (!dict.isDict()) {
        error(syntaxWarning, -1, "Bad CalRGB color space");
        return nullptr;
    }
    auto cs = std::unique_ptr<GfxCalRGBColorSpace>(new GfxCalRGBColorSpace());
    // Non-numbers count 1 in the white point and 0 in the black point.
    readPoint(dict.dictLookup("WhitePoint"), &cs->whiteX, &cs->whiteY, &cs->whiteZ, 1.0);
    readPoint(dict.dictLookup("BlackPoint"), &cs->blackX, &cs->blackY, &cs->blackZ, 0.0);
    double gammas[3] = { 1, 1, 1 };
    readNumberArray(dict.dictLookup("Gamma"), 3, gammas, 1.0);
    cs->gammaR = gammas[0];
    cs->gammaG = gammas[1];
    cs->gammaB = gammas[2];
    // Read straight into the field, where the constructor has left the identity matrix as the
    // starting value.
    readNumberArray(dict.dictLookup("Matrix"), 9, cs->mat);
    return cs;
}

// The exponents must come before the matrix, since only linear amounts can be added. With the
// defaults, (1, 1, 1) gives XYZ (1, 1, 1), which is the white point and so ends as white.
void GfxCalRGBColorSpace::getRGB(const GfxColor *color, GfxRGB *rgb) const
{
    const double a = std::pow(componentToDouble(color->c[0]), gammaR);
    const double b = std::pow(componentToDouble(color->c[1]), gammaG);
    const double c = std::pow(componentToDouble(color->c[2]), gammaB);
    const double x = mat[0] * a + mat[3] * b + mat[6] * c;
    const double y = mat[1] * a + mat[4] * b + mat[7] * c;
    const double z = mat[2] * a + mat[5] * b + mat[8] * c;
    xyzToSRGB(x, y, z, whiteX, whiteY, whiteZ, rgb);
}

void GfxCalRGBColorSpace::getGray(const GfxColor *color, GfxGray *gray) const
{
    calibratedGray(*this, color, gray);
}

void GfxCalRGBColorSpace::getCMYK(const GfxColor *color, GfxCMYK *cmyk) const
{
    calibratedCMYK(*this, color, cmyk);
}

void GfxCalRGBColorSpace::getDeviceN(const GfxColor *color, GfxColor *deviceN) const
{
    calibratedDeviceN(*this, color, deviceN);
}

void GfxCalRGBColorSpace::getDefaultColor(GfxColor *color) const
{
    color->c[0] = color->c[1] = color->c[2] = 0;
}

// Lab

GfxLabColorSpace::GfxLabColorSpace() : whiteX(1), whiteY(1), whiteZ(1), blackX(0), blackY(0), blackZ(0), aMin(-100), aMax(100), bMin(-100), bMax(100) { }

GfxLabColorSpace::~GfxLabColorSpace() = default;

std::unique_ptr<GfxColorSpace> GfxLabColorSpace::copy() const
{
    return std::unique_ptr<GfxColorSpace>(new GfxLabColorSpace(*this));
}

// Stricter than the calibrated kinds: a non-number in any of the three arrays fails the parse
// instead of being replaced.
std::unique_ptr<GfxColorSpace> GfxLabColorSpace::parse(Array *arr)
{
    Object dict = paramDict(arr);
    if (!dict.isDict()) {
        error(syntaxWarning, -1, "Bad Lab color space");
        return nullptr;
    }
    auto cs = std::unique_ptr<GfxLabColorSpace>(new GfxLabColorSpace());
    // Starts from the constructor's bounds, so a dictionary without Range keeps -100 to 100.
    double range[4] = { cs->aMin, cs->aMax, cs->bMin, cs->bMax };
    // Every key is read before a bad entry fails the parse.
    const int badWhite = readPoint(dict.dictLookup("WhitePoint"), &cs->whiteX, &cs->whiteY, &cs->whiteZ, 0.0);
    const int badBlack = readPoint(dict.dictLookup("BlackPoint"), &cs->blackX, &cs->blackY, &cs->blackZ, 0.0);
    const int badRange = readNumberArray(dict.dictLookup("Range"), 4, range, 0.0);
    if (badWhite > 0 || badBlack > 0 || badRange > 0) {
        error(syntaxWarning, -1, "Bad Lab color space");
        return nullptr;
    }
    cs->aMin = range[0];
    cs->aMax = range[1];
    cs->bMin = range[2];
    cs->bMax = range[3];
    return cs;
}

// L* = 100 with a* = b* = 0 makes all three terms 1 and so yields the white point itself. L* = 50
// gives tY = 66/116, about 0.569, and a relative Y of about 0.184.
void GfxLabColorSpace::getRGB(const GfxColor *color, GfxRGB *rgb) const
{
    const double tY = (componentToDouble(color->c[0]) + 16) / 116;
    const double tX = tY + componentToDouble(color->c[1]) / 500;
    // Subtracted, so a positive b* lowers Z and moves the colour towards yellow.
    const double tZ = tY - componentToDouble(color->c[2]) / 200;
    xyzToSRGB(whiteX * labF(tX), whiteY * labF(tY), whiteZ * labF(tZ), whiteX, whiteY, whiteZ, rgb);
}

void GfxLabColorSpace::getGray(const GfxColor *color, GfxGray *gray) const
{
    calibratedGray(*this, color, gray);
}

void GfxLabColorSpace::getCMYK(const GfxColor *color, GfxCMYK *cmyk) const
{
    calibratedCMYK(*this, color, cmyk);
}

void GfxLabColorSpace::getDeviceN(const GfxColor *color, GfxColor *deviceN) const
{
    calibratedDeviceN(*this, color, deviceN);
}

void GfxLabColorSpace::getDefaultColor(GfxColor *color) const
{
    color->c[0] = 0;
    // Zero can lie outside the range, for example in 10 to 50, so the default is chosen with the
    // bounds in view.
    color->c[1] = defaultComponentWithin(aMin, aMax);
    color->c[2] = defaultComponentWithin(bMin, bMax);
}

// With the default bounds, a full-scale sample for a* decodes to -100 + 200 = 100 and a zero
// sample to -100.
void GfxLabColorSpace::getDefaultRanges(double *decodeLow, double *decodeRange, int) const
{
    decodeLow[0] = 0;
    decodeRange[0] = 100;
    decodeLow[1] = aMin;
    decodeRange[1] = aMax - aMin;
    decodeLow[2] = bMin;
    decodeRange[2] = bMax - bMin;
}
