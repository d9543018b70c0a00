/*
 * Reads, stores and writes back annotation borders, in either the array or the dictionary form,
 * and reads the cloudy border effect. The constructors take untyped PDF values and settle missing
 * or mistyped ones on the spot, so later users see plain numbers and a style. Both forms share the
 * width, dash and style of the base class and go through its parseDashArray and copyBaseTo.
 * Writing turns the same fields back into PDF objects, with dashToObject for the pattern.
 */
#include "annotations/AnnotBorder.h"

#include "syntax/Array.h"
#include "syntax/Dict.h"

namespace {

Object dashToObject(XRef *xref, const std::vector<double> &dash)
{
    auto *array = new Array(xref);
    for (double d : dash) {
        array->add(Object(d));
    }
    return Object(array);
}

}

AnnotBorder::~AnnotBorder() = default;

// Values are gathered in a local vector and moved into dash only at the end, so a bad pattern
// leaves dash and style as they were and the caller picks the fallback. [3 -1] fails at its second
// element. An empty array passes and gives the dashed style with no pattern.
bool AnnotBorder::parseDashArray(Object *dashObj)
{
    Array *array = dashObj->getArray();
    const int length = array->getLength();
    std::vector<double> values(length, 0.0);
    bool valid = true;
    for (int i = 0; i < length && i < 10 && valid; ++i) {
        Object elem = array->get(i);
        if (elem.isNum() && elem.getNum() >= 0) {
            values[i] = elem.getNum();
        } else {
            valid = false;
        }
    }
    if (!valid) {
        return false;
    }
    dash = std::move(values);
    style = borderDashed;
    return true;
}

void AnnotBorder::copyBaseTo(AnnotBorder *other) const
{
    other->width = width;
    other->dash = dash;
    other->style = style;
}

AnnotBorderArray::AnnotBorderArray(Array *array)
{
    const int length = array->getLength();
    // A count other than three or four gives width 0, not the default 1.
    if (length != 3 && length != 4) {
        width = 0;
        return;
    }
    Object h = array->get(0);
    Object v = array->get(1);
    const bool radiiValid = h.isNum() && v.isNum();
    if (h.isNum()) {
        horizontalCorner = h.getNum();
    }
    if (v.isNum()) {
        verticalCorner = v.getNum();
    }
    Object w = array->get(2);
    // With three elements a bad corner radius also cancels the width: [/X 0 2] gives 0. With four,
    // the radii do not affect the width, and a width that is no number keeps the default 1.
    if (length == 3) {
        if (!w.isNum()) {
            width = 0;
        } else if (radiiValid) {
            width = w.getNum();
        } else {
            width = 0;
        }
        return;
    }
    if (w.isNum()) {
        width = w.getNum();
    }
    Object dashObj = array->get(3);
    // A fourth element that is no usable dash array cancels the width already read: [0 0 2 5] ends
    // with 0.
    if (!dashObj.isArray() || !parseDashArray(&dashObj)) {
        width = 0;
    }
}

Object AnnotBorderArray::writeToObject(XRef *xref) const
{
    auto *array = new Array(xref);
    array->add(Object(horizontalCorner));
    array->add(Object(verticalCorner));
    array->add(Object(width));
    if (!dash.empty()) {
        array->add(dashToObject(xref, dash));
    }
    return Object(array);
}

std::unique_ptr<AnnotBorder> AnnotBorderArray::copy() const
{
    auto border = std::make_unique<AnnotBorderArray>();
    copyBaseTo(border.get());
    border->horizontalCorner = horizontalCorner;
    border->verticalCorner = verticalCorner;
    return border;
}

AnnotBorderBS::AnnotBorderBS(Dict *dict)
{
    Object w = dict->lookup("W");
    width = w.isNum() ? w.getNum() : 1;
    Object s = dict->lookup("S");
    if (!s.isName()) {
        return;
    }
    const std::string_view name = s.getName();
    if (name == "D") {
        style = borderDashed;
        Object d = dict->lookup("D");
        // A dashed style with a missing or bad D falls back to a single dash length of 3.
        if (!d.isArray() || !parseDashArray(&d)) {
            dash = { 3 };
        }
    } else if (name == "B") {
        style = borderBeveled;
    } else if (name == "I") {
        style = borderInset;
    } else if (name == "U") {
        style = borderUnderlined;
    }
}

Object AnnotBorderBS::writeToObject(XRef *xref) const
{
    // Indexed by AnnotBorderLineStyle, so the order must follow the enum values.
    static const char *const styleNames[] = { "S", "D", "B", "I", "U" };
    auto *dict = new Dict(xref);
    dict->add("W", Object(width));
    const int styleIndex = static_cast<int>(style);
    dict->add("S", Object(objName, styleIndex >= 1 && styleIndex <= 4 ? styleNames[styleIndex] : "S"));
    if (style == borderDashed && !dash.empty()) {
        dict->add("D", dashToObject(xref, dash));
    }
    return Object(dict);
}

std::unique_ptr<AnnotBorder> AnnotBorderBS::copy() const
{
    auto border = std::make_unique<AnnotBorderBS>();
    copyBaseTo(border.get());
    return border;
}

AnnotBorderEffect::AnnotBorderEffect(Dict *dict)
{
    Object kind = dict->lookup("S");
    if (kind.isName("C")) {
        effectType = borderEffectCloudy;
        intensity = dict->lookup("I").getNumWithDefaultValue(0);
    }
}
