/*
 * Holds an annotation colour as up to four components, where the count itself tells the colour
 * space. Colours come from plain numbers or a PDF array and can be lightened or darkened in place.
 * Writing gives an array of the same count, or null for a colour without components.
 */
#include "annotations/AnnotColor.h"

#include <algorithm>

#include "syntax/Array.h"

AnnotColor::AnnotColor(double gray) : length(1)
{
    values[0] = gray;
}

AnnotColor::AnnotColor(double r, double g, double b) : length(3)
{
    values[0] = r;
    values[1] = g;
    values[2] = b;
}

AnnotColor::AnnotColor(double c, double m, double y, double k) : length(4)
{
    values[0] = c;
    values[1] = m;
    values[2] = y;
    values[3] = k;
}

AnnotColor::AnnotColor(Array *components, int adjust)
{
    length = std::min(components->getLength(), 4);
    for (int i = 0; i < length; ++i) {
        Object elem = components->get(i);
        if (elem.isNum() && elem.getNum() >= 0 && elem.getNum() <= 1) {
            values[i] = elem.getNum();
        }
    }
    if (adjust != 0) {
        adjustColor(adjust);
    }
}

void AnnotColor::adjustColor(int level)
{
    // Larger values are darker in CMYK, so the formulas need the opposite sign. A positive level
    // turns gray 0.4 into 0.7 but a CMYK 0.4 into 0.2. Only the sign of the level counts, and 0
    // changes nothing.
    if (length == 4) {
        level = -level;
    }
    for (int i = 0; i < length; ++i) {
        if (level > 0) {
            values[i] = 0.5 + values[i] / 2;
        } else if (level < 0) {
            values[i] = values[i] / 2;
        }
    }
}

Object AnnotColor::writeToObject(XRef *xref) const
{
    if (length == 0) {
        return Object::null();
    }
    auto *array = new Array(xref);
    for (int i = 0; i < length; ++i) {
        array->add(Object(values[i]));
    }
    return Object(array);
}
