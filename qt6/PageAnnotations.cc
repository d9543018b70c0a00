// Wrapping a page's core annotations, and adding and removing them.
#include <array>

#include <QDebug>

#include "annotations/Annot.h"
#include "annotations/AnnotMarkup.h"
#include "annotations/Annots.h"
#include "base/Error.h"
#include "document/Page.h"
#include "document/PDFDoc.h"
#include "qt6/AnnotationPrivate.h"
#include "qt6/DocumentData.h"
#include "qt6/PagePrivate.h"
#include "syntax/XRef.h"

namespace Veldrin {

// The kinds' files define their factories; these stand in while a kind is
// not built, so that its annotations are left out.
#define VELDRIN_WEAK_FACTORY(name) \
    __attribute__((weak)) Annotation *name(::Annot *, ::Page *, DocumentData *) { return nullptr; }
// A strong definition of the same name in another object file wins at link time. The list has a
// line for each factory that kindOf names, so a new kind needs its line here too, or the link
// fails while that kind's own file is left out of the build.
VELDRIN_WEAK_FACTORY(createTextAnnotationWrapper)
VELDRIN_WEAK_FACTORY(createLineAnnotationWrapper)
VELDRIN_WEAK_FACTORY(createGeomAnnotationWrapper)
VELDRIN_WEAK_FACTORY(createHighlightAnnotationWrapper)
VELDRIN_WEAK_FACTORY(createStampAnnotationWrapper)
VELDRIN_WEAK_FACTORY(createCaretAnnotationWrapper)
VELDRIN_WEAK_FACTORY(createInkAnnotationWrapper)
VELDRIN_WEAK_FACTORY(createLinkAnnotationWrapper)
VELDRIN_WEAK_FACTORY(createFileAttachmentAnnotationWrapper)
VELDRIN_WEAK_FACTORY(createSoundAnnotationWrapper)
VELDRIN_WEAK_FACTORY(createMovieAnnotationWrapper)
VELDRIN_WEAK_FACTORY(createWidgetAnnotationWrapper)
VELDRIN_WEAK_FACTORY(createScreenAnnotationWrapper)
VELDRIN_WEAK_FACTORY(createRichMediaAnnotationWrapper)
#undef VELDRIN_WEAK_FACTORY

__attribute__((weak)) void textAnnotationContentsChanged(AnnotationPrivate *) { }

namespace {

using Factory = Annotation *(*)(::Annot *, ::Page *, DocumentData *);

// Pairs the frontend kind, which is tested against the caller's filter, with the function that
// builds the wrapper.
struct KindEntry
{
    Annotation::SubType wanted;
    Factory factory;
};

// By core subtype; a null factory leaves the subtype out.
KindEntry kindOf(::Annot::AnnotSubtype type)
{
    // Several core subtypes can share one kind: typeSquare and typeCircle both give AGeom, so a
    // filter on AGeom lets both through and cannot tell them apart.
    switch (type) {
    case ::Annot::typeText:
    case ::Annot::typeFreeText:
        return { Annotation::AText, createTextAnnotationWrapper };
    case ::Annot::typeLink:
        return { Annotation::ALink, createLinkAnnotationWrapper };
    case ::Annot::typeLine:
    case ::Annot::typePolygon:
    case ::Annot::typePolyLine:
        return { Annotation::ALine, createLineAnnotationWrapper };
    case ::Annot::typeSquare:
    case ::Annot::typeCircle:
        return { Annotation::AGeom, createGeomAnnotationWrapper };
    case ::Annot::typeHighlight:
    case ::Annot::typeUnderline:
    case ::Annot::typeSquiggly:
    case ::Annot::typeStrikeOut:
        return { Annotation::AHighlight, createHighlightAnnotationWrapper };
    case ::Annot::typeStamp:
        return { Annotation::AStamp, createStampAnnotationWrapper };
    case ::Annot::typeCaret:
        return { Annotation::ACaret, createCaretAnnotationWrapper };
    case ::Annot::typeInk:
        return { Annotation::AInk, createInkAnnotationWrapper };
    case ::Annot::typeFileAttachment:
        return { Annotation::AFileAttachment, createFileAttachmentAnnotationWrapper };
    case ::Annot::typeSound:
        return { Annotation::ASound, createSoundAnnotationWrapper };
    case ::Annot::typeMovie:
        return { Annotation::AMovie, createMovieAnnotationWrapper };
    case ::Annot::typeWidget:
        return { Annotation::AWidget, createWidgetAnnotationWrapper };
    case ::Annot::typeScreen:
        return { Annotation::AScreen, createScreenAnnotationWrapper };
    case ::Annot::typeRichMedia:
        return { Annotation::ARichMedia, createRichMediaAnnotationWrapper };
    // These subtypes end at the null factory below. The lookup runs before the filter is tested,
    // so the message appears even when the caller asked for other kinds only.
    case ::Annot::typePrinterMark:
        error(unimplementedFeature, -1, "Annotation PrinterMark not supported");
        break;
    case ::Annot::typeTrapNet:
        error(unimplementedFeature, -1, "Annotation TrapNet not supported");
        break;
    case ::Annot::typeWatermark:
        error(unimplementedFeature, -1, "Annotation Watermark not supported");
        break;
    case ::Annot::type3D:
        error(unimplementedFeature, -1, "Annotation 3D not supported");
        break;
    // Dropped without a message, unlike the subtypes above and the default case.
    case ::Annot::typeUnknown:
    case ::Annot::typePopup:
        break;
    default:
        error(unimplementedFeature, -1, "Annotation {0:d} not supported", static_cast<int>(type));
        break;
    }
    // AText only fills the field here: the caller tests the factory for null before it looks at
    // the kind.
    return { Annotation::AText, nullptr };
}

// Whether the page's table still has the page object, which addAnnot needs.
bool pageCanTakeAnnotations(::Page *page)
{
    // The number is checked before the entry is fetched. With 10 objects in the table, 9 passes
    // and 10 is refused. A free entry means that the page object is gone, so there is nothing to
    // store a changed annotation list in.
    XRef *xref = page->getDoc()->getXRef();
    const Ref ref = page->getRef();
    if (ref.num < 0 || ref.num >= xref->getNumObjects()) {
        return false;
    }
    XRefEntry *entry = xref->getEntry(ref.num, false);
    return entry && entry->type != xrefEntryFree;
}

}

// Stores the three pointers and nothing more: it counts no reference on the annotation and leaves
// onPage to the code that knows whether the annotation is on the page's list.
void AnnotationPrivate::adoptNativeAnnot(::Annot *annot, ::Page *page, DocumentData *doc)
{
    coreAnnot = annot;
    corePage = page;
    documentData = doc;
}

// Collects one level of the reply tree. With parentId -1 it returns the annotations that answer no
// other; with parentId 12 it returns the markup annotations whose in-reply-to ID is 12. An empty
// set of subtypes means no filter, and a null page gives an empty list.
std::vector<std::unique_ptr<Annotation>> AnnotationPrivate::wrapPageAnnotations(::Page *page, DocumentData *doc, const QSet<Annotation::SubType> &subtypes, int parentId)
{
    std::vector<std::unique_ptr<Annotation>> result;
    if (!page) {
        return result;
    }
    // Resolves the filter once, so that the walk needs only an array lookup. The kind's value is
    // the index and slot 0 stays false; a kind with a value above 14 would need a larger array and
    // a longer loop.
    std::array<bool, 15> wanted {};
    for (int i = 1; i <= 14; ++i) {
        wanted[static_cast<size_t>(i)] = subtypes.isEmpty() || subtypes.contains(static_cast<Annotation::SubType>(i));
    }
    // Under the page's lock: a display of the page, or an edit of its list on
    // another thread, waits for the walk.
    page->forEachAnnot([&](::Annot *annot) {
        if (!annot) {
            error(internalError, -1, "Annot is null");
            return;
        }
        const auto *markup = dynamic_cast<const AnnotMarkup *>(annot);
        // Only markup annotations carry a reply ID, so the others, such as links, belong to the
        // top level and never show up as replies.
        const bool taken = markup ? markup->getInReplyToID() == parentId : parentId == -1;
        if (!taken) {
            return;
        }
        const KindEntry kind = kindOf(annot->getType());
        if (!kind.factory || !wanted[static_cast<size_t>(kind.wanted)]) {
            return;
        }
        Annotation *wrapper = kind.factory(annot, page, doc);
        if (!wrapper) {
            return;
        }
        AnnotationPrivate *d = wrapper->d_ptr;
        // A wrapper that the factory has tied already keeps its binding and is still returned;
        // tying it again would overwrite the pointers it holds.
        if (d->coreAnnot) {
            error(ioError, -1, "Annotation is already tied");
        } else {
            d->tieToNativeAnnot(annot, page, doc);
            d->onPage = true;
        }
        result.emplace_back(wrapper);
    });
    return result;
}

// Creates the core annotation from the detached wrapper, gives it its appearance and only then
// puts it on the page. The checks that can refuse come before the creation, so up to there a
// refusal has nothing to undo. Returns true only once the page has accepted the annotation.
bool AnnotationPrivate::tieToPage(::Page *page, DocumentData *doc, const Annotation *annotation)
{
    if (!page || !annotation) {
        return false;
    }
    AnnotationPrivate *d = annotation->d_ptr;
    if (d->coreAnnot) {
        error(ioError, -1, "Annotation is already tied");
        return false;
    }
    if (!pageCanTakeAnnotations(page)) {
        error(ioError, -1, "Annotation cannot be added: the page is not stored in the document");
        return false;
    }
    ::Annot *annot = d->createNativeAnnot(page, doc);
    if (!annot) {
        error(ioError, -1, "Annotation of this kind cannot be added to a page");
        return false;
    }
    if (d->annotationAppearance.isStream()) {
        // The stream may refer to other objects by number, and such numbers mean something only in
        // their own document. A foreign appearance is therefore dropped with a warning, while the
        // annotation itself is still added.
        if (d->appearanceDocument == page->getDoc()) {
            annot->setNewAppearance(d->annotationAppearance.copy());
        } else {
            qWarning("Veldrin::Page::addAnnotation: the appearance belongs to another document and is left out");
        }
    }
    if (!page->addAnnot(annot)) {
        // Leave the document as it was: the new object goes again and the
        // wrapper stays detached.
        if (annot->getHasRef()) {
            // The dependent objects go first, while the annotation that leads to them still has
            // its own entry in the table.
            annot->removeReferencedObjects();
            page->getDoc()->getXRef()->removeIndirectObject(annot->getRef());
        }
        // The wrapper must forget the annotation before the reference is dropped, since that may
        // destroy it. With coreAnnot null again, the same wrapper can be passed in for another
        // try.
        d->coreAnnot = nullptr;
        d->corePage = nullptr;
        d->documentData = nullptr;
        annot->decRefCnt();
        return false;
    }
    d->onPage = true;
    return true;
}

// Deletes the wrapper on success only. After a refusal it is still alive and still the caller's.
void AnnotationPrivate::untieFromPage(::Page *page, const Annotation *annotation)
{
    if (!annotation) {
        return;
    }
    AnnotationPrivate *d = annotation->d_ptr;
    if (!d->coreAnnot) {
        error(ioError, -1, "Annotation is not tied");
        return;
    }
    // Compares core pages, so a wrapper obtained through a different frontend Page of the same
    // core page is accepted.
    if (d->corePage != page) {
        error(ioError, -1, "Annotation doesn't belong to the specified page");
        return;
    }
    // Removed already through another wrapper: only this one goes.
    if (d->canWrite()) {
        page->removeAnnot(d->coreAnnot);
    }
    delete annotation;
}

// ---- Page ----

std::vector<std::unique_ptr<Annotation>> Page::annotations() const
{
    return AnnotationPrivate::wrapPageAnnotations(m_page->corePage, m_page->documentData, QSet<Annotation::SubType>(), -1);
}

std::vector<std::unique_ptr<Annotation>> Page::annotations(const QSet<Annotation::SubType> &subtypes) const
{
    return AnnotationPrivate::wrapPageAnnotations(m_page->corePage, m_page->documentData, subtypes, -1);
}

// The result is dropped, so a caller learns of a refusal only from the error output. A null
// annotation is ignored silently.
void Page::addAnnotation(const Annotation *ann)
{
    AnnotationPrivate::tieToPage(m_page->corePage, m_page->documentData, ann);
}

// A wrapper held in a unique_ptr, as annotations() returns it, must be released from it before
// this call, or it would be deleted twice.
void Page::removeAnnotation(const Annotation *ann)
{
    AnnotationPrivate::untieFromPage(m_page->corePage, ann);
}

}
