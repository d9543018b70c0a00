#pragma once

#include <climits>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "interpreter/GfxColorSpace.h"
#include "interpreter/GfxResources.h"
#include "syntax/Dict.h"
#include "syntax/Object.h"
#include "tests/support/ObjectDoc.h"

// Colour spaces parsed from objects of a small in-memory document.
class ColorDoc : public ObjectDoc
{
public:
    // Parses object num, with resources from the dictionary object resNum
    // when it is not 0.
    std::unique_ptr<GfxColorSpace> parse(int num, int resNum = 0)
    {
        Object obj = fetch(num);
        if (resNum == 0) {
            return GfxColorSpace::parse(nullptr, &obj, nullptr, nullptr, 0);
        }
        Object resObj = fetch(resNum);
        GfxResources res(resObj.getDict()->getXRef(), resObj.getDict(), nullptr);
        return GfxColorSpace::parse(&res, &obj, nullptr, nullptr, 0);
    }
};

// A colour space from the text of one object.
inline std::unique_ptr<GfxColorSpace> colorSpaceFrom(const std::string &text)
{
    ColorDoc d;
    const int num = d.add(text);
    return d.parse(num);
}

inline GfxColor colorOf(std::initializer_list<double> values)
{
    GfxColor color {};
    int i = 0;
    for (double v : values) {
        color.c[i++] = doubleToComponent(v);
    }
    return color;
}

inline int units(double v)
{
    return static_cast<int>(std::lround(v * 65536));
}

// Converts colours at the ends of each component's domain, beyond them, at
// the infinities, NaN and extreme raw components; false (with the reason)
// when a gray, RGB, CMYK or DeviceN result lies outside [0, 1].
inline bool convertsWithinRange(const GfxColorSpace &cs, std::string *why)
{
    const double inf = std::numeric_limits<double>::infinity();
    const int n = cs.getNumComps();
    double low[gfxColorMaxComps] = {}, range[gfxColorMaxComps];
    for (double &r : range) {
        r = 1;
    }
    const int maxPixel = cs.getSpaceMode() == csIndexed ? static_cast<const GfxIndexedColorSpace &>(cs).getIndexHigh() : 255;
    cs.getDefaultRanges(low, range, maxPixel);
    std::vector<GfxColor> colors(1);
    cs.getDefaultColor(&colors[0]);
    for (int variant = 0; variant < 12; ++variant) {
        GfxColor color {};
        for (int i = 0; i < gfxColorMaxComps; ++i) {
            const double lo = i < n ? low[i] : 0;
            const double hi = i < n ? low[i] + range[i] : 1;
            const double values[] = { lo, hi, (lo + hi) / 2, lo - 1, hi + 1, -1e6, 1e6, inf, -inf, std::numeric_limits<double>::quiet_NaN(), i % 2 ? lo : hi, i % 2 ? hi : lo };
            color.c[i] = doubleToComponent(values[variant]);
        }
        colors.push_back(color);
    }
    GfxColor extreme {};
    for (int i = 0; i < gfxColorMaxComps; ++i) {
        extreme.c[i] = i % 2 ? INT_MIN : INT_MAX;
    }
    colors.push_back(extreme);

    auto inRange = [](GfxColorComponent v) { return v >= 0 && v <= 0x10000; };
    for (size_t k = 0; k < colors.size(); ++k) {
        GfxGray gray;
        GfxRGB rgb;
        GfxCMYK cmyk;
        GfxColor deviceN;
        cs.getGray(&colors[k], &gray);
        cs.getRGB(&colors[k], &rgb);
        cs.getCMYK(&colors[k], &cmyk);
        cs.getDeviceN(&colors[k], &deviceN);
        bool ok = inRange(gray) && inRange(rgb.r) && inRange(rgb.g) && inRange(rgb.b) && inRange(cmyk.c) && inRange(cmyk.m) && inRange(cmyk.y) && inRange(cmyk.k);
        for (GfxColorComponent v : deviceN.c) {
            ok = ok && inRange(v);
        }
        if (!ok) {
            *why = std::string(GfxColorSpace::getColorSpaceModeName(cs.getSpaceMode())) + " colour " + std::to_string(k) + " converts outside [0, 1]";
            return false;
        }
    }
    return true;
}
