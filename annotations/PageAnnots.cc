// The page's annotation list and the page operations that add and remove
// annotations. They live with the annotations because they build them; the
// document layer only declares them.

#include <mutex>

#include "annotations/Annot.h"
#include "annotations/AnnotLink.h"
#include "annotations/AnnotMarkup.h"
#include "annotations/Annots.h"
#include "base/Error.h"
#include "document/Catalog.h"
#include "document/Link.h"
#include "document/PDFDoc.h"
#include "document/Page.h"
#include "interpreter/OutputDev.h"
#include "syntax/Array.h"
#include "syntax/Dict.h"
#include "syntax/XRef.h"

namespace {

// An object number outside the table, a missing entry and an entry marked free all count as free.
// addAnnot asks this about the page itself, because it records its changes in the page's object.
bool isFreeEntry(XRef *xref, Ref ref)
{
    if (ref.num < 0 || ref.num >= xref->getNumObjects()) {
        return true;
    }
    XRefEntry *entry = xref->getEntry(ref.num, false);
    return !entry || entry->type == xrefEntryFree;
}

} // namespace

Page::~Page()
{
    delete annotList;
}

// The list is built on the first call and kept until the page is destroyed; callers get a pointer
// that the page owns. Several methods here call this while they already hold the page's mutex, so
// that mutex has to be recursive.
Annots *Page::getAnnots(XRef * /*xrefA*/)
{
    std::scoped_lock locked(mutex);
    if (!annotList) {
        XRef *table = doc->getXRef();
        annotsArray = annots.fetch(table);
        annotList = new Annots(doc, num, &annotsArray);
        // The container is the object that holds the array: the array's own object when Annots is
        // a reference, otherwise the page, which contains the array directly.
        if (annots.isRef()) {
            annotList->setContainer(annotsArray, annots.getRef());
        } else {
            annotList->setContainer(pageObj, pageRef);
        }
        // Widgets the form does not know become fields.
        loadStandaloneFields(annotList, doc->getCatalog()->getForm());
    }
    return annotList;
}

void Page::forEachAnnot(const std::function<void(Annot *)> &visit)
{
    std::scoped_lock locked(mutex);
    // Iterating over a copy keeps the loop valid when visit changes the list. The copy takes no
    // references, so visit must not release an annotation that is still to come.
    const std::vector<Annot *> list = getAnnots()->getAnnots();
    for (Annot *annot : list) {
        visit(annot);
    }
}

void Page::collectResourceStreams(std::set<Ref> *used)
{
    std::scoped_lock locked(mutex);
    // The walk runs once and its result is kept, even an empty one. Later calls just add the kept
    // set to used, which is not cleared here.
    if (!resourceStreams) {
        std::set<Ref> found, visited;
        if (Dict *resources = attrs->getResourceDict()) {
            for (const char *key : { "XObject", "Pattern" }) {
                Object group = resources->lookup(key);
                if (group.isDict()) {
                    collectReferencedStreams(doc->getXRef(), group, &found, &visited);
                }
            }
        }
        resourceStreams = std::move(found);
    }
    used->insert(resourceStreams->begin(), resourceStreams->end());
}

std::vector<Object> Page::getAnnotAppearanceResources()
{
    std::vector<Object> resources;
    forEachAnnot([&](Annot *annot) {
        Object dict = annot->getAppearanceResDict();
        if (dict.isDict()) {
            resources.push_back(std::move(dict));
        }
    });
    return resources;
}

// Prefers the array that goes with the annotation list and fetches the entry when there is no list
// yet or the stored value is no array. It takes no lock: callers hold the mutex of the page they
// ask.
Object Page::currentAnnotsArray()
{
    if (annotList && annotsArray.isArray()) {
        return annotsArray.copy();
    }
    return annots.fetch(doc->getXRef());
}

// Gathers the references under which the other pages hold their Annots arrays, and the references
// listed inside those arrays. Returns false when a page cannot be loaded; addAnnot and removeAnnot
// then assume that everything is shared, which keeps an object too long rather than dropping one
// that another page needs.
bool Page::collectOtherListings(std::set<Ref> *arrays, std::set<Ref> *annotRefs)
{
    bool complete = true;
    const int pageCount = doc->getNumPages();
    for (int p = 1; p <= pageCount; ++p) {
        if (p == num) {
            continue;
        }
        Page *other = doc->getPage(p);
        if (!other) {
            complete = false;
            continue;
        }
        Object array;
        {
            // Each page is locked just while its entry is read, one page at a time; the elements
            // are walked after the lock is released.
            std::scoped_lock locked(other->mutex);
            if (other->annots.isRef()) {
                arrays->insert(other->annots.getRef());
            }
            array = other->currentAnnotsArray();
        }
        if (!array.isArray()) {
            continue;
        }
        for (int i = 0; i < array.arrayGetLength(); ++i) {
            const Object &element = array.arrayGetNF(i);
            if (element.isRef()) {
                annotRefs->insert(element.getRef());
            }
        }
    }
    return complete;
}

// Gives this page an array of its own before an edit, so that the edit does not appear on other
// pages. If pages 1 and 2 both name object 12 and page 1 changes, page 1 is pointed at a new
// object and page 2 keeps 12. The caller edits the returned array and must then mark it as
// modified under the new reference in annots.
Object Page::copyAnnotsArray(const Object &array)
{
    XRef *table = doc->getXRef();
    Object own(array.getArray()->copy(table));
    const Ref ownRef = table->addIndirectObject(own);
    annots = Object(ownRef);
    pageObj.dictSet("Annots", Object(ownRef));
    table->setModifiedObject(&pageObj, pageRef);
    annotsArray = own.copy();
    if (annotList) {
        annotList->setContainer(annotsArray, ownRef);
    }
    return own;
}

bool Page::addAnnot(Annot *annot)
{
    XRef *table = doc->getXRef();
    if (isFreeEntry(table, pageRef)) {
        error(internalError, -1, "Can not addAnnot to page with an invalid ref");
        return false;
    }
    if (!annot || !annot->getHasRef()) {
        error(internalError, -1, "Can not addAnnot without an object of its own");
        return false;
    }
    // Other pages are read before this page's lock is taken: two pages
    // changed at once would otherwise wait for each other.
    std::set<Ref> sharedArrays, listedElsewhere;
    const bool complete = collectOtherListings(&sharedArrays, &listedElsewhere);

    {
        std::scoped_lock locked(mutex);
        getAnnots();
        // A page without an Annots entry gets a new array as a separate object, so both the array
        // and the changed page dictionary have to be recorded.
        if (annots.isNull()) {
            auto *array = new Array(table);
            array->add(Object(annot->getRef()));
            Object arrayObj(array);
            const Ref arrayRef = table->addIndirectObject(arrayObj);
            annots = Object(arrayRef);
            pageObj.dictSet("Annots", Object(arrayRef));
            table->setModifiedObject(&pageObj, pageRef);
            annotsArray = std::move(arrayObj);
            annotList->setContainer(annotsArray, arrayRef);
        } else {
            Object array = currentAnnotsArray();
            if (array.isArray()) {
                // Only an array with its own object can be shared between pages; one written
                // directly in the page dictionary is edited in place.
                if (annots.isRef() && (!complete || sharedArrays.count(annots.getRef()))) {
                    array = copyAnnotsArray(array);
                }
                array.arrayAdd(Object(annot->getRef()));
                if (annots.isRef()) {
                    table->setModifiedObject(&array, annots.getRef());
                } else {
                    table->setModifiedObject(&pageObj, pageRef);
                }
            }
        }

        Object subtype = annot->getDictObject().dictLookup("Subtype");
        const bool parentedPopup = subtype.isName("Popup") && !annot->getDictObject().dictLookup("Parent").isNull();
        // A pop-up with a Parent is written to the page's array but stays out of the list, so
        // forEachAnnot does not visit it.
        if (!parentedPopup) {
            annotList->appendAnnot(annot);
        }
        annot->setPage(num, true);
    }
    // The pop-up follows outside this page's lock, which its own listing
    // check must not hold while it reads the other pages.
    auto *markup = dynamic_cast<AnnotMarkup *>(annot);
    // The page number test keeps a pop-up that is already on this page from being entered a second
    // time.
    if (markup && markup->getPopup() && markup->getPopup()->getPageNum() != num) {
        addAnnot(markup->getPopup());
    }
    return true;
}

// Works in two passes: matching replies are collected under the lock, then changed after it is
// released. The extra reference taken on each one keeps it alive between the passes.
void Page::detachReplies(Ref removed)
{
    // Replies stay on the page; their IRT would name a freed object.
    std::vector<AnnotMarkup *> replies;
    {
        std::scoped_lock locked(mutex);
        Annots *list = getAnnots();
        for (Annot *other : list ? list->getAnnots() : std::vector<Annot *>()) {
            auto *markup = dynamic_cast<AnnotMarkup *>(other);
            if (markup && markup->getInReplyTo() == removed) {
                markup->incRefCnt();
                replies.push_back(markup);
            }
        }
    }
    for (AnnotMarkup *reply : replies) {
        reply->clearInReplyTo();
        reply->decRefCnt();
    }
}

// Unlinks the annotation in three stages: the other pages are read without this page's lock, the
// array and the list are changed under it, and the objects are deleted after it is released. Null
// is ignored, and an annotation not found in the page's array is reported and left alone.
void Page::removeAnnot(Annot *annot)
{
    if (!annot) {
        return;
    }
    XRef *table = doc->getXRef();
    std::set<Ref> sharedArrays, listedElsewhere;
    const bool complete = collectOtherListings(&sharedArrays, &listedElsewhere);

    // The list may hold the last reference; the annotation must outlive the
    // whole removal.
    annot->incRefCnt();
    Ref popupRef = Ref::INVALID();
    {
        std::scoped_lock locked(mutex);
        getAnnots();
        Object array = currentAnnotsArray();
        int index = -1;
        if (array.isArray()) {
            for (int i = 0; i < array.arrayGetLength() && index < 0; ++i) {
                const Object &element = array.arrayGetNF(i);
                // An annotation with a reference is matched by that reference; one written
                // directly in the array has none and is matched by being the same dictionary.
                if (annot->getHasRef() ? element.isRef() && element.getRef() == annot->getRef() : element.isDict() && element.getDict() == annot->getDict()) {
                    index = i;
                }
            }
        }
        if (index < 0) {
            error(internalError, -1, "Annotation doesn't belong to this page");
            annot->decRefCnt();
            return;
        }
        // The index found above still fits after this, because the copy holds the same elements in
        // the same order.
        if (annots.isRef() && (!complete || sharedArrays.count(annots.getRef()))) {
            array = copyAnnotsArray(array);
        }
        annotList->removeAnnot(annot);
        array.arrayRemove(index);
        // A pop-up goes with its parent: its Parent entry would name a freed
        // object otherwise. Only an owned one: "Popup" may name another
        // annotation or a pop-up of somebody else.
        auto *markup = dynamic_cast<AnnotMarkup *>(annot);
        if (markup && markup->getPopup() && markup->getPopup()->getHasRef()) {
            const Ref owned = markup->getPopup()->getRef();
            for (int i = 0; i < array.arrayGetLength(); ++i) {
                const Object &element = array.arrayGetNF(i);
                if (element.isRef() && element.getRef() == owned) {
                    array.arrayRemove(i);
                    // Set only when the pop-up really stood in this page's array. Otherwise
                    // popupRef stays invalid and the pop-up's object is not deleted below.
                    popupRef = owned;
                    break;
                }
            }
        }
        if (annots.isRef()) {
            table->setModifiedObject(&array, annots.getRef());
        } else {
            table->setModifiedObject(&pageObj, pageRef);
        }
    }

    // What another page still lists stays as it is, appearance included.
    // So do widgets, which the form's field tree names, and annotations the
    // structure tree names (they carry StructParent).
    const bool stillListed = annot->getHasRef() && (!complete || listedElsewhere.count(annot->getRef()));
    const bool namedElsewhere = annot->getDictObject().dictLookup("Subtype").isName("Widget") || annot->getDict()->hasKey("StructParent");
    if (!stillListed) {
        annot->removeReferencedObjects();
        if (annot->getHasRef() && !namedElsewhere) {
            removeObjectIfCurrent(table, annot->getRef());
            detachReplies(annot->getRef());
        }
    }
    if (popupRef != Ref::INVALID() && complete && !listedElsewhere.count(popupRef)) {
        removeObjectIfCurrent(table, popupRef);
    }
    annot->setPage(0, false);
    // This may drop the last reference, so nothing may touch the annotation afterwards unless the
    // caller holds a reference of its own.
    annot->decRefCnt();
}

// Takes a reference on each link annotation, so the links stay usable even if the page drops them
// from its list meanwhile. A null list gives an empty set.
Links::Links(Annots *annots)
{
    if (!annots) {
        return;
    }
    for (Annot *annot : annots->getAnnots()) {
        if (annot->getType() == Annot::typeLink) {
            annot->incRefCnt();
            links.push_back(static_cast<AnnotLink *>(annot));
        }
    }
}

Links::~Links()
{
    for (AnnotLink *link : links) {
        link->decRefCnt();
    }
}

std::unique_ptr<Links> Page::getLinks()
{
    std::scoped_lock locked(mutex);
    return std::make_unique<Links>(getAnnots());
}

// getLinks has released the page's lock by the time the output device is called; the local Links
// object keeps the annotations alive during the loop.
void Page::processLinks(OutputDev *out)
{
    std::unique_ptr<Links> links = getLinks();
    for (AnnotLink *link : links->getLinks()) {
        out->processLink(link);
    }
}

// A page that cannot be loaded gives an empty set rather than null, so callers need no check.
std::unique_ptr<Links> PDFDoc::getLinks(int pageNum)
{
    Page *p = getPage(pageNum);
    return p ? p->getLinks() : std::make_unique<Links>(nullptr);
}

void PDFDoc::processLinks(OutputDev *out, int pageNum)
{
    if (Page *p = getPage(pageNum)) {
        p->processLinks(out);
    }
}
