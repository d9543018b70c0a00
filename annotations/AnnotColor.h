#pragma once

#include "base/Export.h"
#include "syntax/Object.h"

class Array;
class XRef;

// An annotation colour: no components (transparent), gray, RGB or CMYK, each
// in [0, 1]. Arrays may give other counts, which colour writers ignore.
class VELDRIN_EXPORT AnnotColor
{
public:
    enum AnnotColorSpace
    {
        colorTransparent = 0,
        colorGray = 1,
        colorRGB = 3,
        colorCMYK = 4
    };

    AnnotColor() = default;
    explicit AnnotColor(double gray);
    AnnotColor(double r, double g, double b);
    AnnotColor(double c, double m, double y, double k);
    // At most four elements are taken; one that is not a number in [0, 1]
    // gives 0. A non-zero adjust then applies adjustColor.
    AnnotColor(Array *components, int adjust = 0);

    // CMYK inverts the sign first; positive lightens, negative darkens.
    void adjustColor(int level);
    Object writeToObject(XRef *xref) const;

    AnnotColorSpace getSpace() const { return static_cast<AnnotColorSpace>(length); }
    int getLength() const { return length; }
    const double *getValues() const { return values; }

private:
    double values[4] = { 0, 0, 0, 0 };
    int length = 0;
};
