#pragma once

#include <cmath>
#include <memory>
#include <string>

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
