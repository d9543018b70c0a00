/*
 * Reads pop-up and markup annotations from their dictionaries into members, and passes later
 * changes to update so that members and dictionary agree. A markup annotation holds one counted
 * reference to its pop-up, which loading or setPopup acquires and the destructor or a later
 * setPopup drops. Both setPopup and removeReferencedObjects go through detachPopup, which takes
 * the pop-up off its page while the pointer to it is still held.
 */
#include "annotations/AnnotMarkup.h"

#include "document/PDFDoc.h"
#include "document/Page.h"
#include "syntax/Array.h"
#include "syntax/Dict.h"

AnnotPopup::AnnotPopup(PDFDoc *docA, PDFRectangle *rectA) : Annot(docA, rectA)
{
    type = typePopup;
    annotObj.dictSet("Subtype", Object(objName, "Popup"));
    initialize(docA, annotObj.getDict());
}

AnnotPopup::AnnotPopup(PDFDoc *docA, Object &&dictObject, const Object *refObject) : Annot(docA, std::move(dictObject), refObject)
{
    type = typePopup;
    initialize(docA, annotObj.getDict());
}

AnnotPopup::~AnnotPopup() = default;

void AnnotPopup::initialize(PDFDoc * /*docA*/, Dict *dict)
{
    const Object &parentObj = dict->lookupNF("Parent");
    // The entry is read unresolved because the parent's reference is wanted, not its dictionary. A
    // parent that is not a reference counts as none.
    parentRef = parentObj.isRef() ? parentObj.getRef() : Ref::INVALID();
    Object openObj = dict->lookup("Open");
    open = openObj.isBool() && openObj.getBool();
}

void AnnotPopup::setParent(Annot *parentA)
{
    if (!parentA) {
        return;
    }
    parentRef = parentA->getRef();
    update("Parent", Object(parentRef));
}

void AnnotPopup::setOpen(bool openA)
{
    open = openA;
    update("Open", Object(open));
}

AnnotMarkup::AnnotMarkup(PDFDoc *docA, PDFRectangle *rectA) : Annot(docA, rectA)
{
    initialize(docA, annotObj.getDict());
}

AnnotMarkup::AnnotMarkup(PDFDoc *docA, Object &&dictObject, const Object *refObject) : Annot(docA, std::move(dictObject), refObject)
{
    initialize(docA, annotObj.getDict());
}

AnnotMarkup::~AnnotMarkup()
{
    if (popup) {
        popup->decRefCnt();
    }
}

void AnnotMarkup::initialize(PDFDoc *docA, Dict *dict)
{
    // The destructor and setPopup test this pointer, so it needs a value even when no pop-up is
    // accepted below.
    popup = nullptr;
    Object obj = dict->lookup("T");
    label = obj.isString() ? obj.getString()->copy() : nullptr;

    // The pop-up is owned, and freed with this annotation: only a pop-up
    // that is not this annotation and has no other parent is taken.
    const Object &popupRef = dict->lookupNF("Popup");
    obj = dict->lookup("Popup");
    if (obj.isDict() && popupRef.isRef() && !(hasRef && popupRef.getRef() == ref) && obj.dictLookup("Subtype").isName("Popup")) {
        const Object &parentObj = obj.dictLookupNF("Parent");
        // A missing Parent is accepted. Otherwise it must be a reference equal to this
        // annotation's own, so without hasRef only a pop-up with no Parent is taken.
        const bool parentedHere = parentObj.isNull() || (hasRef && parentObj.isRef() && parentObj.getRef() == ref);
        if (parentedHere) {
            popup = new AnnotPopup(docA, std::move(obj), &popupRef);
        }
    }

    obj = dict->lookup("CA");
    opacity = obj.isNum() ? obj.getNum() : 1.0;

    obj = dict->lookup("CreationDate");
    date = obj.isString() ? obj.getString()->copy() : nullptr;

    const Object &irt = dict->lookupNF("IRT");
    inReplyTo = irt.isRef() ? irt.getRef() : Ref::INVALID();

    obj = dict->lookup("Subj");
    subject = obj.isString() ? obj.getString()->copy() : nullptr;

    replyTo = dict->lookup("RT").isName("Group") ? replyTypeGroup : replyTypeR;

    obj = dict->lookup("ExData");
    exData = obj.isDict() && obj.dictLookup("Subtype").isName("Markup3D") ? annotExternalDataMarkup3D : annotExternalDataMarkupUnknown;
}

void AnnotMarkup::setLabel(std::unique_ptr<GooString> &&newLabel)
{
    label = unicodeTextString(std::move(newLabel));
    update("T", Object(label->copy()));
}

void AnnotMarkup::detachPopup()
{
    // Page 0 means the pop-up is on no page, and without a reference it could not be matched
    // against the page's entries.
    if (!popup || popup->getPageNum() == 0 || !popup->getHasRef()) {
        return;
    }
    Page *pageObj = doc->getPage(popup->getPageNum());
    if (!pageObj) {
        return;
    }
    // Taking this annotation off the page takes its pop-up's entry along.
    Object array = pageObj->getAnnotsObject();
    bool listed = false;
    for (int i = 0; array.isArray() && i < array.arrayGetLength() && !listed; ++i) {
        const Object &element = array.arrayGetNF(i);
        listed = element.isRef() && element.getRef() == popup->getRef();
    }
    if (listed) {
        pageObj->removeAnnot(popup);
    } else {
        // There is no entry to remove, so only the pop-up's own record of its page is reset.
        popup->setPage(0, false);
    }
}

void AnnotMarkup::setPopup(std::unique_ptr<AnnotPopup> &&newPopup)
{
    // This has to run before popup changes, since it works on the old pop-up.
    detachPopup();
    if (!newPopup) {
        if (popup) {
            popup->decRefCnt();
            popup = nullptr;
        }
        if (!annotObj.dictLookupNF("Popup").isNull()) {
            update("Popup", Object::null());
        }
        return;
    }
    update("Popup", Object(newPopup->getRef()));
    newPopup->setParent(this);
    if (popup) {
        popup->decRefCnt();
    }
    // The caller's ownership passes to this pointer and becomes the reference that the destructor
    // drops.
    popup = newPopup.release();
    if (page != 0) {
        if (Page *pageObj = doc->getPage(page)) {
            pageObj->addAnnot(popup);
        }
    }
}

void AnnotMarkup::setOpacity(double opacityA)
{
    opacity = opacityA;
    update("CA", Object(opacity));
    // createAppearanceForm builds the opacity into the form, so an appearance made with the old
    // value no longer fits.
    invalidateAppearance();
}

void AnnotMarkup::setDate(std::unique_ptr<GooString> newDate)
{
    date = std::move(newDate);
    update("CreationDate", date ? Object(date->copy()) : Object::null());
}

void AnnotMarkup::clearInReplyTo()
{
    std::scoped_lock locked(mutex);
    inReplyTo = Ref::INVALID();
    replyTo = replyTypeR;
    update("IRT", Object::null());
    if (annotObj.getDict()->hasKey("RT")) {
        update("RT", Object::null());
    }
}

void AnnotMarkup::removeReferencedObjects()
{
    // The pop-up leaves its page but stays owned here; its reference is dropped later, in the
    // destructor.
    detachPopup();
    invalidateAppearance();
}

Object AnnotMarkup::createAppearanceForm(const GooString *content, const double *bbox, Object &&resources, const char *blendMode)
{
    if (opacity == 1 && !blendMode) {
        return createForm(content, bbox, false, std::move(resources));
    }
    // The content is painted as one group and then blended as a whole. At opacity 0.5, strokes
    // that overlap inside it therefore do not come out darker where they cross.
    Object inner = createForm(content, bbox, true, std::move(resources));
    Dict *wrapper = createResourcesDict("Fm0", std::move(inner), "GS0", opacity, blendMode);
    const GooString outer("/GS0 gs\n/Fm0 Do");
    return createForm(&outer, bbox, false, Object(wrapper));
}
