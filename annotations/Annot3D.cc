/*
 * Adds the activation settings of the 3DA dictionary to an annotation, turning each name into an
 * enum code by its position in a list.
 */
#include "annotations/Annot3D.h"

#include <initializer_list>
#include <string_view>

#include "syntax/Dict.h"

namespace {

// The code of the name under key: 1 for the first of names, 2 for the
// second, ...; 0 for any other value.
int nameCode(Dict *dict, const char *key, std::initializer_list<std::string_view> names)
{
    Object value = dict->lookup(key);
    if (!value.isName()) {
        return 0;
    }
    int code = 1;
    for (std::string_view name : names) {
        if (name == value.getName()) {
            return code;
        }
        ++code;
    }
    return 0;
}

bool booleanOr(Dict *dict, const char *key, bool fallback)
{
    Object value = dict->lookup(key);
    return value.isBool() ? value.getBool() : fallback;
}

} // namespace

Annot3DActivation::Annot3DActivation(Dict *dict)
    : aTime(static_cast<ActivationTime>(nameCode(dict, "A", { "PO", "PV", "XA" }))),
      aState(static_cast<ActivationState>(nameCode(dict, "AIS", { "I", "L" }))),
      dTime(static_cast<DeactivationTime>(nameCode(dict, "D", { "PC", "PI", "XD" }))),
      dState(static_cast<DeactivationState>(nameCode(dict, "DIS", { "U", "I", "L" }))),
      displayToolbar(booleanOr(dict, "TB", true)),
      displayNavigation(booleanOr(dict, "NP", false))
{
}

Annot3D::Annot3D(PDFDoc *docA, Object &&dictObject, const Object *refObject) : Annot(docA, std::move(dictObject), refObject)
{
    type = type3D;
    // The base constructor has already read the common entries with its own initialize. activation
    // stays null when 3DA is not a dictionary.
    initialize(docA, annotObj.getDict());
}

Annot3D::~Annot3D() = default;

void Annot3D::initialize(PDFDoc * /*docA*/, Dict *dict)
{
    Object obj = dict->lookup("3DA");
    if (obj.isDict()) {
        activation = std::make_unique<Annot3DActivation>(obj.getDict());
    }
}
