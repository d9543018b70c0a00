/*
 * Reads a rich media annotation's dictionary into a tree of objects, all during construction. The
 * annotation's initialize builds Content and Settings; Content builds the configurations and
 * assets, a configuration its instances, and an instance its Params, each from its own dictionary.
 * A part that is missing or of the wrong type stays null or takes a default and does not stop the
 * rest, so callers have to check the pointers they get.
 */
#include "annotations/AnnotRichMedia.h"

#include <string_view>

#include "base/Error.h"
#include "syntax/Array.h"
#include "syntax/Dict.h"

namespace {

// The content kind of a Subtype name: 3D, Flash, Sound, Video as 0-3, -1
// for anything else.
int contentKind(const Object &subtype)
{
    if (!subtype.isName()) {
        return -1;
    }
    // Callers cast the index to their Type, so the order here must match that enum.
    static const std::string_view names[] = { "3D", "Flash", "Sound", "Video" };
    for (int i = 0; i < 4; ++i) {
        if (names[i] == subtype.getName()) {
            return i;
        }
    }
    return -1;
}

template<typename T>
T *elementAt(const std::vector<std::unique_ptr<T>> &list, int index)
{
    // A negative index is ruled out before the cast to size_t, which would turn it into a huge
    // number. The result is also null for an empty slot inside the list.
    return index >= 0 && static_cast<size_t>(index) < list.size() ? list[static_cast<size_t>(index)].get() : nullptr;
}

// One part per element of an array: built from a dictionary, null for
// anything else.
template<typename T>
void readDictList(const Object &array, std::vector<std::unique_ptr<T>> *list)
{
    if (!array.isArray()) {
        return;
    }
    const int n = array.arrayGetLength();
    list->reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        Object element = array.arrayGet(i);
        // The null slot keeps later positions unchanged: in an array of a dictionary, a number and
        // a dictionary, index 2 still finds the last one.
        list->push_back(element.isDict() ? std::make_unique<T>(element.getDict()) : nullptr);
    }
}

} // namespace

AnnotRichMedia::Params::Params(Dict *dict)
{
    Object obj = dict->lookup("FlashVars");
    if (obj.isString()) {
        flashVars = obj.getString()->copy();
    }
}

AnnotRichMedia::Params::~Params() = default;

AnnotRichMedia::Instance::Instance(Dict *dict)
{
    const int kind = contentKind(dict->lookup("Subtype"));
    // The sign is tested first so that -1 is never cast to the enum; an unknown kind becomes
    // Flash.
    type = kind < 0 ? typeFlash : static_cast<Type>(kind);
    Object obj = dict->lookup("Params");
    if (obj.isDict()) {
        params = std::make_unique<Params>(obj.getDict());
    }
}

AnnotRichMedia::Instance::~Instance() = default;

AnnotRichMedia::Configuration::Configuration(Dict *dict)
{
    // The instances have to be read before the kind is settled, since the fallback below takes it
    // from them.
    readDictList(dict->lookup("Instances"), &instances);

    Object obj = dict->lookup("Name");
    if (obj.isString()) {
        name = obj.getString()->copy();
    }

    // An unknown or missing kind is that of the first instance present,
    // else Flash.
    const int kind = contentKind(dict->lookup("Subtype"));
    type = typeFlash;
    if (kind >= 0) {
        type = static_cast<Type>(kind);
    } else {
        // With the slots null, Video, Sound the result is Video. An instance whose own kind was
        // unknown already reports Flash, and that ends the search too.
        for (const std::unique_ptr<Instance> &instance : instances) {
            if (instance) {
                type = instance->getType();
                break;
            }
        }
    }
}

AnnotRichMedia::Configuration::~Configuration() = default;

AnnotRichMedia::Instance *AnnotRichMedia::Configuration::getInstance(int index) const
{
    return elementAt(instances, index);
}

AnnotRichMedia::Asset::Asset() = default;
AnnotRichMedia::Asset::~Asset() = default;

AnnotRichMedia::Content::Content(Dict *dict)
{
    readDictList(dict->lookup("Configurations"), &configurations);

    // A flat name-tree leaf; Kids are not followed.
    Object obj = dict->lookup("Assets");
    if (!obj.isDict()) {
        return;
    }
    Object names = obj.dictLookup("Names");
    if (!names.isArray()) {
        return;
    }
    // Keys and values alternate, and the division drops a last key that has no value: 5 elements
    // give 2 pairs.
    const int pairs = names.arrayGetLength() / 2;
    for (int i = 0; i < pairs; ++i) {
        Object key = names.arrayGet(2 * i);
        Object value = names.arrayGet(2 * i + 1);
        // A bad pair is left out entirely, so asset indexes count only the accepted pairs, unlike
        // configurations, where null slots hold their place.
        if (!key.isString() || value.isNull()) {
            error(syntaxError, -1, "Bad Annot Asset");
            continue;
        }
        auto asset = std::make_unique<Asset>();
        asset->name = key.getString()->copy();
        asset->fileSpec = std::move(value);
        assets.push_back(std::move(asset));
    }
}

AnnotRichMedia::Content::~Content() = default;

AnnotRichMedia::Configuration *AnnotRichMedia::Content::getConfiguration(int index) const
{
    return elementAt(configurations, index);
}

AnnotRichMedia::Asset *AnnotRichMedia::Content::getAsset(int index) const
{
    return elementAt(assets, index);
}

// User action stands for a missing Condition and for names other than PO and PV.
AnnotRichMedia::Activation::Activation(Dict *dict) : condition(conditionUserAction)
{
    Object obj = dict->lookup("Condition");
    if (obj.isName("PO")) {
        condition = conditionPageOpened;
    } else if (obj.isName("PV")) {
        condition = conditionPageVisible;
    }
}

// Works like Activation, with PC and PI as the names that change the default.
AnnotRichMedia::Deactivation::Deactivation(Dict *dict) : condition(conditionUserAction)
{
    Object obj = dict->lookup("Condition");
    if (obj.isName("PC")) {
        condition = conditionPageClosed;
    } else if (obj.isName("PI")) {
        condition = conditionPageInvisible;
    }
}

AnnotRichMedia::Settings::Settings(Dict *dict)
{
    // A missing dictionary leaves the pointer null, which callers can tell from a dictionary
    // without a Condition: that one gives an object set to user action.
    Object obj = dict->lookup("Activation");
    if (obj.isDict()) {
        activation = std::make_unique<Activation>(obj.getDict());
    }
    obj = dict->lookup("Deactivation");
    if (obj.isDict()) {
        deactivation = std::make_unique<Deactivation>(obj.getDict());
    }
}

AnnotRichMedia::Settings::~Settings() = default;

AnnotRichMedia::AnnotRichMedia(PDFDoc *docA, PDFRectangle *rectA) : Annot(docA, rectA)
{
    type = typeRichMedia;
    annotObj.dictSet("Subtype", Object(objName, "RichMedia"));
    initialize(docA, annotObj.getDict());
}

AnnotRichMedia::AnnotRichMedia(PDFDoc *docA, Object &&dictObject, const Object *refObject) : Annot(docA, std::move(dictObject), refObject)
{
    type = typeRichMedia;
    initialize(docA, annotObj.getDict());
}

AnnotRichMedia::~AnnotRichMedia() = default;

void AnnotRichMedia::initialize(PDFDoc * /*docA*/, Dict *dict)
{
    Object obj = dict->lookup("RichMediaContent");
    if (obj.isDict()) {
        // obj is reused for the settings next, so Content must hold its own copies and no pointer
        // into this dictionary.
        content = std::make_unique<Content>(obj.getDict());
    }
    obj = dict->lookup("RichMediaSettings");
    if (obj.isDict()) {
        settings = std::make_unique<Settings>(obj.getDict());
    }
}
