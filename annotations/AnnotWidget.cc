/*
 * Reads a widget annotation's dictionary and turns its field's value into a drawn appearance.
 * generateFieldAppearance builds a form stream in memory from background, border and field
 * content; draw calls it when no appearance exists or the form asks for regeneration, and
 * updateAppearanceStream calls it to store the result in the document. updatedAppearanceStream
 * carries state between those stores: while it is invalid the next one creates an object,
 * afterwards that object is replaced. Actions are looked up on demand in the kept AA entry.
 */
#include "annotations/AnnotWidget.h"

#include <string_view>

#include "annotations/AnnotAppearanceBuilder.h"
#include "base/Error.h"
#include "document/Catalog.h"
#include "document/Link.h"
#include "document/PDFDoc.h"
#include "fonts/GfxFontCache.h"
#include "forms/Form.h"
#include "interpreter/Gfx.h"
#include "interpreter/GfxResources.h"
#include "syntax/Array.h"
#include "syntax/Dict.h"
#include "syntax/Stream.h"
#include "syntax/XRef.h"

namespace {

const char *annotActionKey(Annot::AdditionalActionsType type)
{
    // The enumerator's number is the index, so the order here has to match AdditionalActionsType:
    // 2 gives "D", while 10 or a negative number gives null, which lookupAction answers with a
    // null object.
    static constexpr const char *keys[] = { "E", "X", "D", "U", "Fo", "Bl", "PO", "PC", "PV", "PI" };
    const int i = static_cast<int>(type);
    return i >= 0 && i < 10 ? keys[i] : nullptr;
}

const char *formActionKey(Annot::FormAdditionalActionsType type)
{
    // Indexed like the table above. Both sets of keys are looked up in the same AA dictionary and
    // do not overlap: "F" here is distinct from "Fo" there.
    static constexpr const char *keys[] = { "K", "F", "V", "C" };
    const int i = static_cast<int>(type);
    return i >= 0 && i < 4 ? keys[i] : nullptr;
}

} // namespace

AnnotWidget::AnnotWidget(PDFDoc *docA, Object &&dictObject, const Object *refObject)
    : Annot(docA, std::move(dictObject), refObject), form(nullptr), field(nullptr), mode(highlightModeInvert), updatedAppearanceStream(Ref::INVALID())
{
    type = typeWidget;
    initialize(docA, annotObj.getDict());
}

AnnotWidget::AnnotWidget(PDFDoc *docA, Object *dictObject, Object *refObject, FormField *fieldA)
    : Annot(docA, dictObject->copy(), refObject), form(nullptr), field(fieldA), mode(highlightModeInvert), updatedAppearanceStream(Ref::INVALID())
{
    type = typeWidget;
    initialize(docA, annotObj.getDict());
}

AnnotWidget::~AnnotWidget() = default;

void AnnotWidget::initialize(PDFDoc *docA, Dict *dict)
{
    // While the catalog builds its form, the form is already published to
    // this nested call, so no second form is started here.
    Catalog *catalog = docA->getCatalog();
    form = catalog ? catalog->getForm() : nullptr;

    Object obj = dict->lookup("H");
    // Invert remains for a missing H, for one that is not a name and for an unknown name. "T" is
    // treated as push.
    mode = highlightModeInvert;
    if (obj.isName()) {
        const std::string_view h = obj.getName();
        if (h == "N") {
            mode = highlightModeNone;
        } else if (h == "O") {
            mode = highlightModeOutline;
        } else if (h == "P" || h == "T") {
            mode = highlightModePush;
        }
    }

    obj = dict->lookup("MK");
    if (obj.isDict()) {
        appearCharacs = std::make_unique<AnnotAppearanceCharacs>(obj.getDict());
    }

    obj = dict->lookup("A");
    if (obj.isDict()) {
        action = LinkAction::parseAction(&obj, catalog ? catalog->getBaseUri() : std::optional<std::string>());
    }

    // Kept unresolved, because setFormAdditionalAction must know whether AA is an object of its
    // own or sits inside the annotation: that decides which object is marked as modified.
    additionalActions = dict->lookupNF("AA").copy();

    obj = dict->lookup("BS");
    if (obj.isDict()) {
        border = std::make_unique<AnnotBorderBS>(obj.getDict());
    }

    updatedAppearanceStream = Ref::INVALID();
}

// Resolves AA at each call, so an action stored by setFormAdditionalAction is seen at once. An
// unknown trigger, a missing AA and an entry that is not a dictionary all give a null object.
Object AnnotWidget::lookupAction(const char *key)
{
    if (!key) {
        return Object::null();
    }
    Object aa = additionalActions.fetch(doc->getXRef());
    if (!aa.isDict()) {
        return Object::null();
    }
    Object value = aa.dictLookup(key);
    return value.isDict() ? std::move(value) : Object::null();
}

std::unique_ptr<LinkAction> AnnotWidget::getAdditionalAction(AdditionalActionsType typeA)
{
    Object value = lookupAction(annotActionKey(typeA));
    if (!value.isDict()) {
        return nullptr;
    }
    return LinkAction::parseAction(&value, doc->getCatalog() ? doc->getCatalog()->getBaseUri() : std::optional<std::string>());
}

std::unique_ptr<LinkAction> AnnotWidget::getFormAdditionalAction(FormAdditionalActionsType typeA)
{
    Object value = lookupAction(formActionKey(typeA));
    if (!value.isDict()) {
        return nullptr;
    }
    return LinkAction::parseAction(&value, doc->getCatalog() ? doc->getCatalog()->getBaseUri() : std::optional<std::string>());
}

bool AnnotWidget::setFormAdditionalAction(FormAdditionalActionsType typeA, const std::string &js)
{
    const char *key = formActionKey(typeA);
    if (!key) {
        return false;
    }
    XRef *xref = doc->getXRef();
    Object aa = additionalActions.fetch(xref);
    // True only if the reference leads to a dictionary. A reference to anything else counts as no
    // AA, and a new direct dictionary takes its place below.
    const bool aaIsRef = additionalActions.isRef() && aa.isDict();
    // Decided before anything changes, so a change that cannot be saved
    // leaves the dictionary as it was.
    if (!aaIsRef && !hasRef) {
        error(internalError, -1, "AnnotWidget::setFormAdditionalAction, where neither additionalActions is ref nor annotobj itself is ref");
        return false;
    }
    // The annotation, the member and the local aa have to share one dictionary, so that the key
    // set after this block shows up in all three.
    if (!aa.isDict()) {
        aa = Object(new Dict(xref));
        annotObj.dictSet("AA", aa.copy());
        additionalActions = aa.copy();
    }
    aa.dictSet(key, LinkJavaScript::createObject(xref, js));
    // The object marked is the one that holds the change: AA itself when it is indirect, otherwise
    // the annotation around it.
    if (aaIsRef) {
        xref->setModifiedObject(&aa, additionalActions.getRef());
    } else {
        xref->setModifiedObject(&annotObj, ref);
    }
    usedStreams.reset();
    return true;
}

// Works in place and recursively on target, whose entries win over those of source. visited
// collects the object numbers of dictionaries reached by reference on either side, so that a cycle
// of references cannot recurse without end.
void AnnotWidget::mergeResourceDicts(Dict *target, Dict *source, std::set<int> *visited, int depth)
{
    for (int i = 0; i < source->getLength(); ++i) {
        const char *key = source->getKey(i);
        if (!target->hasKey(key)) {
            const Object &stored = source->lookupNF(key);
            // With source Font holding ZaDb as 12 0 R and a target Font without it, the recursion
            // arrives here at depth 1 and adds the reference 12 0 R. With no Font in target at
            // all, depth is 0 and the whole Font dictionary is copied.
            target->add(key, depth > 0 && stored.isRef() ? stored.copy() : source->lookup(key).deepCopy());
            continue;
        }
        Ref targetRef = Ref::INVALID();
        Ref sourceRef = Ref::INVALID();
        Object targetValue = target->lookup(key, &targetRef);
        Object sourceValue = source->lookup(key, &sourceRef);
        if (!targetValue.isDict() || !sourceValue.isDict()) {
            continue;
        }
        if (targetRef != Ref::INVALID() && !visited->insert(targetRef.num).second) {
            return;
        }
        if (sourceRef != Ref::INVALID() && !visited->insert(sourceRef.num).second) {
            return;
        }
        if (targetRef != Ref::INVALID()) {
            // The target is a private copy: a sub-dictionary reached through a
            // reference is the document's own and is copied before it grows.
            targetValue = targetValue.deepCopy();
            target->set(key, targetValue.copy());
        }
        mergeResourceDicts(targetValue.getDict(), sourceValue.getDict(), visited, depth + 1);
    }
}

void AnnotWidget::generateFieldAppearance()
{
    if (!field) {
        return;
    }
    XRef *xref = doc->getXRef();
    AnnotAppearanceBuilder builder;

    if (appearCharacs) {
        const AnnotColor *background = appearCharacs->getBackColor();
        // A BG without components is transparent: filling would paint the
        // rectangle in the current (black) colour.
        if (background && background->getLength() > 0) {
            builder.appendColorOperator(background, true);
            // Coordinates are relative to the widget's lower left corner, matching the BBox below:
            // a rectangle from 100,700 to 250,720 gives "0 0 150.00 20.00 re f".
            builder.appendFormatted("0 0 {0:.2f} {1:.2f} re f\n", rect->x2 - rect->x1, rect->y2 - rect->y1);
        }
        if (border && border->lineWidth() > 0) {
            builder.appendFieldBorder(field, border.get(), appearCharacs.get(), rect.get());
        }
    }

    // The field's own default appearance goes first; the form's is the fallback, here when there
    // is none and again below when drawing with the field's fails.
    const GooString *da = field->getDefaultAppearance();
    if (!da && form) {
        da = form->getDefaultAppearance();
    }

    // Fonts added while drawing go into a copy, never into the document's
    // own DR, which the next save would otherwise write.
    Object resourcesObj;
    std::unique_ptr<GfxResources> ownResources;
    GfxResources *resources = nullptr;
    Object fieldDR = field->getObj()->dictLookup("DR");
    if (fieldDR.isDict()) {
        resourcesObj = fieldDR.deepCopy();
        if (form && form->getDefaultResourcesObj()->isDict()) {
            std::set<int> visited;
            mergeResourceDicts(resourcesObj.getDict(), form->getDefaultResourcesObj()->getDict(), &visited);
        }
        // ownResources keeps these resources alive until both drawing attempts are over; resources
        // is only a plain pointer to them. They are built after the merge so that they include the
        // form's entries.
        ownResources = std::make_unique<GfxResources>(xref, resourcesObj.getDict(), nullptr, unmodifiedDocumentFontCache(doc));
        resources = ownResources.get();
    } else if (form && form->getDefaultResourcesObj()->isDict()) {
        // Lookups use the form's shared resources, while additions go to the deep copy that ends
        // up in the stream.
        resourcesObj = form->getDefaultResourcesObj()->deepCopy();
        resources = form->getDefaultResources();
    } else {
        resourcesObj = Object(new Dict(xref));
    }

    const bool drawn = builder.appendFieldContent(field, form, resources, da, border.get(), appearCharacs.get(), rect.get(), appearState.get(), xref, resourcesObj.getDict());
    // This compares pointers, not text: if da already came from the form, a second attempt would
    // repeat the first and is left out.
    if (!drawn && form && form->getDefaultAppearance() != da) {
        builder.appendFieldContent(field, form, resources, form->getDefaultAppearance(), border.get(), appearCharacs.get(), rect.get(), appearState.get(), xref, resourcesObj.getDict());
    }

    const GooString *content = builder.buffer();
    auto *streamDict = new Dict(xref);
    streamDict->add("Length", Object(content->getLength()));
    streamDict->add("Subtype", Object(objName, "Form"));
    auto *bbox = new Array(xref);
    bbox->add(Object(0));
    bbox->add(Object(0));
    bbox->add(Object(rect->x2 - rect->x1));
    bbox->add(Object(rect->y2 - rect->y1));
    streamDict->add("BBox", Object(bbox));
    // Has to follow the drawing, which may add fonts to this dictionary. An empty one is left out
    // of the stream.
    if (resourcesObj.getDict()->getLength() > 0) {
        streamDict->add("Resources", std::move(resourcesObj));
    }
    std::vector<char> data(content->begin(), content->end());
    Object stream(new AutoFreeMemStream(std::move(data), Object(streamDict)));

    // The stream is built in full before the lock is taken here, then swapped in together with
    // clearing the bounding box and stream set that belonged to the previous appearance.
    std::scoped_lock locked(mutex);
    appearance = std::move(stream);
    appearBBox.reset();
    usedStreams.reset();
}

void AnnotWidget::updateAppearanceStream()
{
    if (!field) {
        return;
    }
    // Before the first store, the appearance read from the file is dropped. Later calls skip this,
    // as it would reset the reference and make each update add another object.
    if (updatedAppearanceStream == Ref::INVALID()) {
        invalidateAppearance();
    }
    // With NeedAppearances set nothing is stored, since draw regenerates these fields each time.
    // Signature fields are exempt there and so have to be stored here.
    if (form && form->getNeedAppearances() && field->getType() != formSignature) {
        return;
    }
    generateFieldAppearance();

    XRef *xref = doc->getXRef();
    std::scoped_lock locked(mutex);
    Object stream = appearance.copy();
    if (updatedAppearanceStream == Ref::INVALID()) {
        updatedAppearanceStream = xref->addIndirectObject(stream);
        auto *apDict = new Dict(xref);
        apDict->add("N", Object(updatedAppearanceStream));
        Object apObj(apDict);
        // Built before the update call, which is handed apObj by move.
        appearStreams = std::make_unique<AnnotAppearanceStreams>(doc, &apObj);
        update("AP", std::move(apObj));
    } else {
        // Keeps the object number, so the AP entry written the first time still points to the
        // current appearance.
        xref->setModifiedObject(&stream, updatedAppearanceStream);
    }
}

void AnnotWidget::invalidateAppearance()
{
    {
        // The inner block releases the lock before the base class method runs. With the reference
        // invalid, the next updateAppearanceStream adds a new object.
        std::scoped_lock locked(mutex);
        updatedAppearanceStream = Ref::INVALID();
    }
    Annot::invalidateAppearance();
}

void AnnotWidget::draw(Gfx *gfx, bool printing)
{
    if (!isVisible(printing)) {
        return;
    }
    // generateFieldAppearance and updateAppearanceStream lock the same mutex, and the former is
    // called below with it held, so the mutex must allow repeated locking by one thread.
    std::scoped_lock locked(mutex);
    // A widget without a field draws the appearance it has. A signature field is generated only
    // when it has none, even if the form has NeedAppearances set.
    if (field && (appearance.isNull() || (field->getType() != formSignature && form && form->getNeedAppearances()))) {
        generateFieldAppearance();
    }
    Object stream = appearance.fetch(gfx->getXRef());
    gfx->drawAnnot(&stream, nullptr, color.get(), rect->x1, rect->y1, rect->x2, rect->y2, getRotation());
}
