/*
 * Turns a widget's MK dictionary, and the IF dictionary nested in it, into typed members. Entries
 * are checked for their type, and one that is missing or of another type leaves the default in
 * place. The outer constructor builds the icon fitting, and copy() duplicates the whole set so
 * that the two objects share no storage.
 */
#include "annotations/AnnotAppearanceCharacs.h"

#include "syntax/Array.h"
#include "syntax/Dict.h"

// Needs a non-null dictionary; the caller below passes one only after isDict().
AnnotIconFitting::AnnotIconFitting(Dict *dict)
{
    // A missing or other name matches no branch, so the member initialiser's scaleAlways stays.
    Object obj = dict->lookup("SW");
    if (obj.isName("B")) {
        scaleWhen = scaleBigger;
    } else if (obj.isName("S")) {
        scaleWhen = scaleSmaller;
    } else if (obj.isName("N")) {
        scaleWhen = scaleNever;
    }
    scale = dict->lookup("S").isName("A") ? scaleAnamorphic : scaleProportional;

    obj = dict->lookup("A");
    if (obj.isArray() && obj.arrayGetLength() == 2) {
        Object l = obj.arrayGet(0);
        Object b = obj.arrayGet(1);
        // Both entries must be numbers, or both stay 0.5. The range check then works on each
        // alone: [0.2 1.5] gives left 0.2 and bottom 0.5.
        if (l.isNum() && b.isNum()) {
            left = l.getNum();
            bottom = b.getNum();
            if (left < 0 || left > 1) {
                left = 0.5;
            }
            if (bottom < 0 || bottom > 1) {
                bottom = 0.5;
            }
        }
    }
    obj = dict->lookup("FB");
    fullyBounds = obj.isBool() && obj.getBool();
}

namespace {

// An empty array gives null, the same as a missing entry, so callers see no colour at all.
std::unique_ptr<AnnotColor> readColor(Dict *dict, const char *key)
{
    Object obj = dict->lookup(key);
    if (obj.isArray() && obj.arrayGetLength() > 0) {
        return std::make_unique<AnnotColor>(obj.getArray());
    }
    return nullptr;
}

std::unique_ptr<GooString> readString(Dict *dict, const char *key)
{
    Object obj = dict->lookup(key);
    return obj.isString() ? obj.getString()->copy() : nullptr;
}

std::unique_ptr<AnnotColor> copyColor(const AnnotColor *color)
{
    return color ? std::make_unique<AnnotColor>(*color) : nullptr;
}

std::unique_ptr<GooString> copyString(const GooString *text)
{
    return text ? text->copy() : nullptr;
}

} // namespace

AnnotAppearanceCharacs::AnnotAppearanceCharacs(Dict *dict)
{
    if (!dict) {
        return;
    }
    Object obj = dict->lookup("R");
    if (obj.isInt()) {
        rotation = obj.getInt();
    }
    borderColor = readColor(dict, "BC");
    backColor = readColor(dict, "BG");
    normalCaption = readString(dict, "CA");
    rolloverCaption = readString(dict, "RC");
    alternateCaption = readString(dict, "AC");
    obj = dict->lookup("IF");
    if (obj.isDict()) {
        iconFit = std::make_unique<AnnotIconFitting>(obj.getDict());
    }
    obj = dict->lookup("TP");
    if (obj.isInt()) {
        position = obj.getInt();
    }
}

AnnotAppearanceCharacs::~AnnotAppearanceCharacs() = default;

// Deep copy: the colours, captions and icon fitting are cloned, and null members stay null.
std::unique_ptr<AnnotAppearanceCharacs> AnnotAppearanceCharacs::copy() const
{
    // Plain new, because make_unique cannot reach the private default constructor.
    std::unique_ptr<AnnotAppearanceCharacs> result(new AnnotAppearanceCharacs());
    result->rotation = rotation;
    result->borderColor = copyColor(borderColor.get());
    result->backColor = copyColor(backColor.get());
    result->normalCaption = copyString(normalCaption.get());
    result->rolloverCaption = copyString(rolloverCaption.get());
    result->alternateCaption = copyString(alternateCaption.get());
    if (iconFit) {
        result->iconFit = std::make_unique<AnnotIconFitting>(*iconFit);
    }
    result->position = position;
    return result;
}
