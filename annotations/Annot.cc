/*
 * Reads an annotation dictionary into fields and writes edits back to the document. The
 * constructors run initialize, which fills the fields in an order where the appearance state
 * depends on the streams read before it. Setters such as setContents change a field and go through
 * update, which stamps the date, sets the key and marks the owning object as modified. Edits that
 * change the look also go through invalidateAppearance, and setNewAppearance installs a
 * replacement. One recursive mutex lets a setter hold the lock while calling update, but it must
 * be free before invalidateAppearance checks for shared streams.
 */
#include "annotations/Annot.h"

#include "annotations/AnnotAppearanceBuilder.h"
#include "base/DateInfo.h"
#include "base/Error.h"
#include "base/UTF.h"
#include "document/Catalog.h"
#include "document/OptionalContent.h"
#include "document/PDFDoc.h"
#include "document/Page.h"
#include "interpreter/Gfx.h"
#include "syntax/Array.h"
#include "syntax/Dict.h"
#include "syntax/Stream.h"
#include "syntax/XRef.h"

namespace {

Object rectArray(XRef *xref, double x1, double y1, double x2, double y2)
{
    auto *array = new Array(xref);
    array->add(Object(x1));
    array->add(Object(y1));
    array->add(Object(x2));
    array->add(Object(y2));
    return Object(array);
}

} // namespace

// The dictionary gets its object number here, so later edits find hasRef set and update can save
// them. The rectangle is read back from the dictionary, so reversed corners are sorted in rect
// while the stored array keeps their order.
Annot::Annot(PDFDoc *docA, PDFRectangle *rectA)
    : refCnt(1), type(typeUnknown), page(0), flags(flagUnknown), treeKey(0), doc(docA), ref(Ref::INVALID()), ok(true), hasRef(false), updated(false), containerRef(Ref::INVALID())
{
    XRef *xref = docA->getXRef();
    auto *dict = new Dict(xref);
    dict->add("Type", Object(objName, "Annot"));
    dict->add("Rect", rectArray(xref, rectA->x1, rectA->y1, rectA->x2, rectA->y2));
    annotObj = Object(dict);
    ref = xref->addIndirectObject(annotObj);
    hasRef = true;
    initialize(docA, dict);
}

Annot::Annot(PDFDoc *docA, Object &&dictObject)
    : annotObj(std::move(dictObject)), refCnt(1), type(typeUnknown), page(0), flags(flagUnknown), treeKey(0), doc(docA), ref(Ref::INVALID()), ok(true), hasRef(false), updated(false),
      containerRef(Ref::INVALID())
{
    initialize(docA, annotObj.getDict());
}

Annot::Annot(PDFDoc *docA, Object &&dictObject, const Object *refObject)
    : annotObj(std::move(dictObject)), refCnt(1), type(typeUnknown), page(0), flags(flagUnknown), treeKey(0), doc(docA), ref(Ref::INVALID()), ok(true), hasRef(false), updated(false),
      containerRef(Ref::INVALID())
{
    if (refObject && refObject->isRef()) {
        ref = refObject->getRef();
        hasRef = true;
    }
    initialize(docA, annotObj.getDict());
}

Annot::~Annot() = default;

void Annot::incRefCnt()
{
    refCnt.fetch_add(1);
}

void Annot::decRefCnt()
{
    // fetch_sub returns the count before the subtraction, so 1 means that this call gave up the
    // last reference.
    if (refCnt.fetch_sub(1) == 1) {
        delete this;
    }
}

// Missing or wrongly typed entries get defaults instead of failing the annotation; a Rect that is
// not an array of four clears ok. This runs in the base constructor, so a subclass reads its own
// entries afterwards.
void Annot::initialize(PDFDoc *docA, Dict *dict)
{
    ok = true;
    doc = docA;
    appearance.setToNull();
    rect = std::make_unique<PDFRectangle>();
    XRef *xref = doc->getXRef();

    Object rectObj = dict->lookup("Rect");
    if (rectObj.isArray() && rectObj.arrayGetLength() == 4) {
        auto number = [&](int i, double fallback) {
            Object element = rectObj.arrayGet(i);
            return element.isNum() ? element.getNum() : fallback;
        };
        rect->x1 = number(0, 0);
        rect->y1 = number(1, 0);
        rect->x2 = number(2, 1);
        rect->y2 = number(3, 1);
        // Other methods rely on x1 <= x2 and y1 <= y2. For example [200 50 10 80] becomes 10, 50,
        // 200, 80.
        if (rect->x1 > rect->x2) {
            std::swap(rect->x1, rect->x2);
        }
        if (rect->y1 > rect->y2) {
            std::swap(rect->y1, rect->y2);
        }
    } else {
        *rect = PDFRectangle(0, 0, 1, 1);
        error(syntaxError, -1, "Bad bounding box for annotation");
        ok = false;
    }

    Object obj = dict->lookup("Contents");
    contents = obj.isString() ? obj.getString()->copy() : std::make_unique<GooString>();

    // lookupNF keeps the reference, which is what findPage needs; a plain lookup would give the
    // page dictionary instead. Page numbers start at 1, so 0 stands for an annotation with no
    // known page.
    const Object &pageRef = dict->lookupNF("P");
    page = 0;
    if (pageRef.isRef() && doc->getCatalog()) {
        const int found = doc->getCatalog()->findPage(pageRef.getRef());
        page = found > 0 ? found : 0;
    }

    obj = dict->lookup("NM");
    name = obj.isString() ? obj.getString()->copy() : nullptr;
    obj = dict->lookup("M");
    modified = obj.isString() ? obj.getString()->copy() : nullptr;

    obj = dict->lookup("F");
    flags = obj.isInt() ? static_cast<unsigned int>(obj.getInt()) : 0u;

    obj = dict->lookup("AP");
    if (obj.isDict()) {
        appearStreams = std::make_unique<AnnotAppearanceStreams>(doc, &obj);
    }

    obj = dict->lookup("AS");
    if (obj.isName()) {
        appearState = std::make_unique<GooString>(obj.getName());
    } else {
        chooseFallbackState();
    }

    if (appearStreams) {
        appearance = appearStreams->findStream(AnnotAppearanceStreams::appearNormal, appearState ? appearState->c_str() : nullptr);
        // The stream is opened once as a test. One that cannot be reset is dropped here, so that
        // draw later finds a null appearance instead of a broken stream. The close balances the
        // successful reset.
        Object stream = appearance.fetch(xref);
        if (stream.isStream() && !stream.streamReset()) {
            appearance.setToNull();
        } else if (stream.isStream()) {
            stream.getStream()->close();
        }
    }

    obj = dict->lookup("Border");
    if (obj.isArray()) {
        border = std::make_unique<AnnotBorderArray>(obj.getArray());
    }

    obj = dict->lookup("C");
    if (obj.isArray()) {
        color = std::make_unique<AnnotColor>(obj.getArray());
    }

    obj = dict->lookup("StructParent");
    treeKey = obj.isInt() ? obj.getInt() : 0;

    // The entry stays a reference if it is one. A missing entry is held as a none object, which
    // isVisible turns back into null.
    oc = dict->lookupNF("OC").copy();
    if (oc.isNull()) {
        oc = Object();
    }
}

void Annot::readBorderStyle(Dict *dict)
{
    Object obj = dict->lookup("BS");
    if (obj.isDict()) {
        border = std::make_unique<AnnotBorderBS>(obj.getDict());
    } else if (!border) {
        border = std::make_unique<AnnotBorderBS>();
    }
}

// With several states nothing tells which one is meant, so the result is Off; with a single state
// named Yes the result is Yes. Having no states at all is normal and is not reported.
void Annot::chooseFallbackState()
{
    if (appearStreams && appearStreams->stateCount() > 0) {
        error(syntaxError, -1, "Invalid or missing AS value in annotation containing one or more appearance subdictionaries");
        if (appearStreams->stateCount() == 1) {
            appearState = appearStreams->stateName(0);
        }
    }
    if (!appearState) {
        appearState = std::make_unique<GooString>("Off");
    }
}

void Annot::getRect(double *x1, double *y1, double *x2, double *y2) const
{
    *x1 = rect->x1;
    *y1 = rect->y1;
    *x2 = rect->x2;
    *y2 = rect->y2;
}

bool Annot::inRect(double x, double y) const
{
    return rect->x1 <= x && x <= rect->x2 && rect->y1 <= y && y <= rect->y2;
}

// Corners may come in any order: 50, 80, 10, 20 is stored as 10, 20, 50, 80. The existing
// appearance was made for the old rectangle, so it is thrown away.
void Annot::setRect(double x1, double y1, double x2, double y2)
{
    *rect = PDFRectangle(std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2));
    update("Rect", rectArray(doc->getXRef(), rect->x1, rect->y1, rect->x2, rect->y2));
    invalidateAppearance();
}

void Annot::setRect(const PDFRectangle &rectA)
{
    setRect(rectA.x1, rectA.y1, rectA.x2, rectA.y2);
}

// Turns the annotation against the page so that it stays upright: a page rotated by 90 gives 270.
// The modulo maps the 360 of an unrotated page back to 0.
int Annot::getRotation() const
{
    if (!(flags & flagNoRotate) || page <= 0) {
        return 0;
    }
    Page *p = doc->getPage(page);
    return p ? (360 - p->getRotate()) % 360 : 0;
}

void Annot::setContainer(const Object &containerA, Ref containerRefA)
{
    std::scoped_lock locked(mutex);
    container = containerA.copy();
    containerRef = containerRefA;
}

bool Annot::update(const char *key, Object &&value)
{
    std::scoped_lock locked(mutex);
    // Setting M itself must skip this step, or the caller's date in modified would be replaced by
    // the current time. The comparison is by text, not by pointer.
    if (std::string_view(key) != "M") {
        modified = timeToDateString(nullptr);
        annotObj.dictSet("M", Object(modified->copy()));
    }
    annotObj.dictSet(key, std::move(value));
    updated = true;
    usedStreams.reset();

    XRef *xref = doc->getXRef();
    if (hasRef) {
        xref->setModifiedObject(&annotObj, ref);
        return true;
    }
    if (containerRef != Ref::INVALID() && (container.isArray() || container.isDict())) {
        xref->setModifiedObject(&container, containerRef);
        return true;
    }
    error(internalError, -1, "Annotation change cannot be saved: the annotation is not stored in the document");
    return false;
}

// Text that already has the marker is passed through unchanged. Otherwise each byte is looked up
// in pdfDocEncoding and written high byte first, so the letter A (0x41) becomes 00 41. An empty
// string comes out as the marker alone, while null gives a string with no marker.
std::unique_ptr<GooString> Annot::unicodeTextString(std::unique_ptr<GooString> &&text)
{
    if (!text) {
        return std::make_unique<GooString>();
    }
    if (text->hasUnicodeMarker()) {
        return std::move(text);
    }
    // The mark alone in front of PDFDocEncoding bytes would make them UTF-16
    // they are not: the text is converted with it.
    auto converted = std::make_unique<GooString>();
    converted->prependUnicodeMarker();
    for (char c : text->toStr()) {
        const Unicode u = pdfDocEncoding[static_cast<unsigned char>(c)];
        converted->append(static_cast<char>((u >> 8) & 0xff));
        converted->append(static_cast<char>(u & 0xff));
    }
    return converted;
}

void Annot::setContents(std::unique_ptr<GooString> &&newContent)
{
    std::scoped_lock locked(mutex);
    contents = unicodeTextString(std::move(newContent));
    update("Contents", Object(contents->copy()));
}

void Annot::setName(GooString *newName)
{
    std::scoped_lock locked(mutex);
    name = std::make_unique<GooString>(newName ? newName->toStr() : std::string());
    update("NM", Object(name->copy()));
}

// The field is set before update, which leaves modified alone for the key M. A null date removes
// the entry.
void Annot::setModified(std::unique_ptr<GooString> date)
{
    std::scoped_lock locked(mutex);
    modified = std::move(date);
    update("M", modified ? Object(modified->copy()) : Object::null());
}

void Annot::setFlags(unsigned int newFlags)
{
    std::scoped_lock locked(mutex);
    flags = newFlags;
    update("F", Object(static_cast<int>(flags)));
}

void Annot::setBorder(std::unique_ptr<AnnotBorder> &&newBorder)
{
    {
        std::scoped_lock locked(mutex);
        if (newBorder) {
            // The border is written out before the move below empties newBorder. Its kind decides
            // which key receives it.
            Object obj = newBorder->writeToObject(doc->getXRef());
            update(newBorder->borderKind() == AnnotBorder::typeBS ? "BS" : "Border", std::move(obj));
        }
        border = std::move(newBorder);
    }
    // The inner scope has released the lock by now. Since the mutex is recursive, holding it here
    // would keep it locked through the sharing check in invalidateAppearance, which takes page
    // locks and could deadlock with a display.
    invalidateAppearance();
}

void Annot::setColor(std::unique_ptr<AnnotColor> &&newColor)
{
    {
        std::scoped_lock locked(mutex);
        if (newColor) {
            update("C", newColor->writeToObject(doc->getXRef()));
        }
        color = std::move(newColor);
    }
    invalidateAppearance();
}

// Page numbers start at 1. Zero, a negative number or a page that cannot be loaded detaches the
// annotation: page becomes 0, and P is removed when updateP is set. With updateP false the
// dictionary is left alone.
void Annot::setPage(int pageIndex, bool updateP)
{
    std::scoped_lock locked(mutex);
    Page *p = pageIndex > 0 ? doc->getPage(pageIndex) : nullptr;
    Object value = Object::null();
    if (p) {
        page = pageIndex;
        value = Object(p->getRef());
    } else {
        page = 0;
    }
    if (updateP) {
        update("P", std::move(value));
    }
}

// A null state changes nothing. The recorded extent belonged to the previous appearance, so it is
// dropped and draw uses rect again.
void Annot::setAppearanceState(const char *state)
{
    if (!state) {
        return;
    }
    std::scoped_lock locked(mutex);
    appearState = std::make_unique<GooString>(state);
    appearBBox.reset();
    update("AS", Object(objName, state));
    appearance = appearStreams ? appearStreams->findStream(AnnotAppearanceStreams::appearNormal, state) : Object::null();
}

void Annot::invalidateAppearance()
{
    std::vector<Ref> streams;
    {
        std::scoped_lock locked(mutex);
        if (appearStreams) {
            // The references are gathered before appearStreams is destroyed, because the check at
            // the end still needs them.
            appearStreams->collectStreamRefs(&streams);
            appearStreams.reset();
        }
        usedStreams.reset();
        appearState.reset();
        appearBBox.reset();
        appearance.setToNull();
        // Writing is skipped when the entry is absent, because update would stamp a new date and
        // mark the object modified for no change.
        if (!annotObj.dictLookup("AP").isNull()) {
            update("AP", Object::null());
        }
        if (!annotObj.dictLookup("AS").isNull()) {
            update("AS", Object::null());
        }
    }
    // The sharing check takes the page locks, which a display holds while it
    // takes annotation locks: it runs after this annotation's lock is given
    // back.
    removeUnusedAppearanceStreams(doc, streams);
}

namespace {

// Generated appearances nest their inner forms directly in Resources, which
// drawing accepts but a file cannot hold (a stream is always an indirect
// object): before installation every direct stream among the XObjects
// becomes an object of its own, inner levels first.
void storeInnerForms(XRef *xref, const Object &form, int depth)
{
    // The outermost form has depth 0. The limit bounds the recursion: a form found at depth 9
    // still becomes an object, but its own resources are no longer searched.
    if (!form.isStream() || depth > 8) {
        return;
    }
    const Object &resources = form.streamGetDict()->lookupNF("Resources");
    if (!resources.isDict()) {
        return;
    }
    const Object &xObjects = resources.getDict()->lookupNF("XObject");
    if (!xObjects.isDict()) {
        return;
    }
    Dict *dict = xObjects.getDict();
    for (int i = 0; i < dict->getLength(); ++i) {
        const Object &value = dict->getValNF(i);
        if (value.isStream()) {
            storeInnerForms(xref, value, depth + 1);
            const Ref ref = xref->addIndirectObject(value);
            dict->set(std::string(dict->getKey(i)), Object(ref));
        }
    }
}

} // namespace

// Takes either a stream, which becomes the normal appearance, or a ready AP dictionary. Null is
// ignored.
void Annot::setNewAppearance(Object &&newAppearance, bool keepAppearState)
{
    if (newAppearance.isNull()) {
        return;
    }
    XRef *xref = doc->getXRef();
    if (newAppearance.isStream()) {
        // The state is read first because invalidateAppearance removes AS. The lock is taken after
        // that call so that its sharing check runs unlocked.
        Object oldState = annotObj.dictLookup("AS");
        invalidateAppearance();
        std::scoped_lock locked(mutex);
        appearance = std::move(newAppearance);
        storeInnerForms(xref, appearance, 0);
        const Ref streamRef = xref->addIndirectObject(appearance);
        auto *apDict = new Dict(xref);
        apDict->add("N", Object(streamRef));
        update("AP", Object(apDict));
        Object apObj = annotObj.dictLookup("AP");
        appearStreams = std::make_unique<AnnotAppearanceStreams>(doc, &apObj);
        if (keepAppearState && oldState.isName()) {
            appearState = std::make_unique<GooString>(oldState.getName());
            update("AS", std::move(oldState));
        } else {
            update("AS", Object(objName, "N"));
        }
        return;
    }
    std::scoped_lock locked(mutex);
    usedStreams.reset();
    appearStreams = std::make_unique<AnnotAppearanceStreams>(doc, &newAppearance);
    update("AP", newAppearance.copy());
    if (!appearState) {
        chooseFallbackState();
    }
    appearance = appearStreams->findStream(AnnotAppearanceStreams::appearNormal, appearState->c_str());
}

void Annot::removeReferencedObjects()
{
    invalidateAppearance();
}

Object Annot::getAppearance() const
{
    return appearance.fetch(doc->getXRef());
}

Object Annot::getAppearanceResDict()
{
    Object stream = getAppearance();
    if (stream.isStream()) {
        Object resources = stream.streamGetDict()->lookup("Resources");
        if (resources.isDict()) {
            return resources;
        }
    }
    return Object::null();
}

void Annot::readArrayNum(Object *array, int index, double *value)
{
    Object element = array->arrayGet(index);
    if (element.isNum()) {
        *value = element.getNum();
    } else {
        *value = 0;
        ok = false;
    }
}

// Hidden wins in both modes, Print matters for printing and NoView for the screen. Flags of 0 show
// the annotation on screen but not on paper, and 0x24 (Print and NoView) does the reverse.
// Optional content is asked last.
bool Annot::isVisible(bool printing)
{
    if (flags & flagHidden) {
        return false;
    }
    if (printing && !(flags & flagPrint)) {
        return false;
    }
    if (!printing && (flags & flagNoView)) {
        return false;
    }
    OCGs *ocgs = doc->getCatalog() ? doc->getCatalog()->getOptionalContent() : nullptr;
    if (!ocgs) {
        return true;
    }
    Object stored = oc.isNone() ? Object::null() : oc.copy();
    return ocgs->optContentIsVisible(&stored);
}

void Annot::draw(Gfx *gfx, bool printing)
{
    std::scoped_lock locked(mutex);
    if (!isVisible(printing)) {
        return;
    }
    Object stream = appearance.fetch(gfx->getXRef());
    // A recorded extent replaces rect as the target box, because a drawn appearance may reach past
    // rect, as a reversed arrow head does.
    PDFRectangle box = appearBBox ? appearBBox->pageRect() : *rect;
    gfx->drawAnnot(&stream, nullptr, color.get(), box.x1, box.y1, box.x2, box.y2, getRotation());
}

// Adds to used without clearing it. The cache holds the full set and the filter is applied while
// copying, so one cached result serves calls with different filters.
void Annot::collectUsedStreams(XRef *xref, std::set<Ref> *used, const std::set<Ref> *only)
{
    std::scoped_lock locked(mutex);
    if (!usedStreams) {
        std::set<Ref> found;
        if (appearStreams) {
            appearStreams->collectUsedStreams(xref, &found);
        }
        // A widget's icons are streams too.
        Object mk = annotObj.dictLookup("MK");
        if (mk.isDict()) {
            std::set<Ref> visited;
            for (const char *key : { "I", "RI", "IX" }) {
                collectReferencedStreams(xref, mk.dictLookupNF(key), &found, &visited);
            }
        }
        usedStreams = std::make_unique<std::set<Ref>>(std::move(found));
    }
    for (Ref ref : *usedStreams) {
        if (!only || only->count(ref)) {
            used->insert(ref);
        }
    }
}

// Copies the content bytes into a stream that owns them, so content may be freed afterwards. bbox
// must point to four numbers. Resources that are not a dictionary are left out.
Object Annot::createForm(const GooString *content, const double *bbox, bool transparencyGroup, Object &&resDictObject, XRef *xref)
{
    auto *dict = new Dict(xref);
    dict->add("Length", Object(content->getLength()));
    dict->add("Subtype", Object(objName, "Form"));
    auto *box = new Array(xref);
    for (int i = 0; i < 4; ++i) {
        box->add(Object(bbox[i]));
    }
    dict->add("BBox", Object(box));
    if (transparencyGroup) {
        auto *group = new Dict(xref);
        group->add("S", Object(objName, "Transparency"));
        dict->add("Group", Object(group));
    }
    if (resDictObject.isDict()) {
        dict->add("Resources", std::move(resDictObject));
    }
    std::vector<char> data(content->begin(), content->end());
    return Object(new AutoFreeMemStream(std::move(data), Object(dict)));
}

Object Annot::createForm(const GooString *content, const double *bbox, bool transparencyGroup, Dict *resDict, XRef *xref)
{
    if (resDict) {
        // The wrapping object takes over one reference, so one is added and the caller keeps its
        // own.
        resDict->incRef();
        return createForm(content, bbox, transparencyGroup, Object(resDict), xref);
    }
    return createForm(content, bbox, transparencyGroup, Object::null(), xref);
}

// The caller owns the returned dictionary. CA applies to strokes and ca to fills. With opacity 1
// and no blend mode the state is empty, but it still exists under stateName so that content
// selecting it finds an entry.
Dict *Annot::createResourcesDict(const char *formName, Object &&formStream, const char *stateName, double opacity, const char *blendMode, XRef *xref)
{
    auto *resources = new Dict(xref);
    auto *extGStates = new Dict(xref);
    auto *state = new Dict(xref);
    if (opacity != 1) {
        state->add("CA", Object(opacity));
        state->add("ca", Object(opacity));
    }
    if (blendMode) {
        state->add("BM", Object(objName, blendMode));
    }
    extGStates->add(stateName, Object(state));
    resources->add("ExtGState", Object(extGStates));
    auto *xObjects = new Dict(xref);
    xObjects->add(formName, std::move(formStream));
    resources->add("XObject", Object(xObjects));
    return resources;
}

Object Annot::createForm(const GooString *content, const double *bbox, bool transparencyGroup, Object &&resDictObject)
{
    return createForm(content, bbox, transparencyGroup, std::move(resDictObject), doc->getXRef());
}

Object Annot::createForm(const GooString *content, const double *bbox, bool transparencyGroup, Dict *resDict)
{
    return createForm(content, bbox, transparencyGroup, resDict, doc->getXRef());
}

Dict *Annot::createResourcesDict(const char *formName, Object &&formStream, const char *stateName, double opacity, const char *blendMode)
{
    return createResourcesDict(formName, std::move(formStream), stateName, opacity, blendMode, doc->getXRef());
}
