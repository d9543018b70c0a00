/*
 * Turns a page's annotation array into a list of typed, reference-counted objects. The constructor
 * passes each dictionary to createAnnot, which picks the class from "Subtype", and appendAnnot
 * then takes the list's own reference. Widgets known to the form are shared with it, so a page and
 * its form work on the same object. removeAnnot and the destructor give the list's references
 * back.
 */
#include "annotations/Annots.h"

#include <algorithm>
#include <string_view>

#include "annotations/Annot.h"
#include "annotations/AnnotFreeText.h"
#include "annotations/AnnotGeometry.h"
#include "annotations/AnnotStamp.h"
#include "annotations/AnnotLine.h"
#include "annotations/AnnotLink.h"
#include "annotations/AnnotMarkup.h"
#include "annotations/AnnotText.h"
#include "annotations/AnnotTextMarkup.h"
#include "annotations/Annot3D.h"
#include "annotations/AnnotFileAttachment.h"
#include "annotations/AnnotMovie.h"
#include "annotations/AnnotRichMedia.h"
#include "annotations/AnnotScreen.h"
#include "annotations/AnnotSound.h"
#include "annotations/AnnotWidget.h"
#include "document/Catalog.h"
#include "document/PDFDoc.h"
#include "forms/Form.h"
#include "syntax/Array.h"
#include "syntax/Dict.h"

Annots::Annots(PDFDoc *docA, int page, Object *annotsObj) : doc(docA)
{
    if (!annotsObj || !annotsObj->isArray()) {
        return;
    }
    Array *array = annotsObj->getArray();
    for (int i = 0; i < array->getLength(); ++i) {
        // The resolved dictionary supplies the content; the raw element below shows whether the
        // annotation is an indirect object and under which reference.
        Object dict = array->get(i);
        if (!dict.isDict()) {
            continue;
        }
        const Object &raw = array->getNF(i);
        Annot *annot = createAnnot(std::move(dict), &raw);
        if (!annot) {
            continue;
        }
        if (annot->isOk()) {
            // The page is set before the annotation joins the list, so the list built here holds
            // no annotation without its page.
            annot->setPage(page, false);
            appendAnnot(annot);
        }
        // Gives back the reference from createAnnot. For a new annotation the count goes from 1 to
        // 2 in appendAnnot and back to 1 here; one that is not ok was never appended and loses its
        // only reference, unless the form shares it.
        annot->decRefCnt();
    }
}

Annots::~Annots()
{
    for (Annot *annot : annots) {
        annot->decRefCnt();
    }
}

Annot *Annots::createAnnot(Object &&dictObject, const Object *obj)
{
    if (!dictObject.isDict()) {
        return nullptr;
    }
    Object subtype = dictObject.dictLookup("Subtype");
    if (!subtype.isName()) {
        return nullptr;
    }
    // name is a view into subtype's characters, so subtype has to stay alive for all the
    // comparisons below.
    const std::string_view name = subtype.getName();
    if (name == "Text") {
        return new AnnotText(doc, std::move(dictObject), obj);
    }
    if (name == "Link") {
        return new AnnotLink(doc, std::move(dictObject), obj);
    }
    if (name == "FreeText") {
        return new AnnotFreeText(doc, std::move(dictObject), obj);
    }
    if (name == "Line") {
        return new AnnotLine(doc, std::move(dictObject), obj);
    }
    // Stamp, shapes, caret and ink.
    if (name == "Square" || name == "Circle") {
        return new AnnotGeometry(doc, std::move(dictObject), obj);
    }
    if (name == "Polygon" || name == "PolyLine") {
        return new AnnotPolygon(doc, std::move(dictObject), obj);
    }
    if (name == "Stamp") {
        return new AnnotStamp(doc, std::move(dictObject), obj);
    }
    if (name == "Caret") {
        return new AnnotCaret(doc, std::move(dictObject), obj);
    }
    if (name == "Ink") {
        return new AnnotInk(doc, std::move(dictObject), obj);
    }
    if (name == "Highlight" || name == "Underline" || name == "Squiggly" || name == "StrikeOut") {
        return new AnnotTextMarkup(doc, std::move(dictObject), obj);
    }
    if (name == "FileAttachment") {
        return new AnnotFileAttachment(doc, std::move(dictObject), obj);
    }
    if (name == "Sound") {
        return new AnnotSound(doc, std::move(dictObject), obj);
    }
    if (name == "Movie") {
        return new AnnotMovie(doc, std::move(dictObject), obj);
    }
    if (name == "Screen") {
        return new AnnotScreen(doc, std::move(dictObject), obj);
    }
    if (name == "3D") {
        return new Annot3D(doc, std::move(dictObject), obj);
    }
    if (name == "RichMedia") {
        return new AnnotRichMedia(doc, std::move(dictObject), obj);
    }
    // A widget the form knows is shared with it.
    if (name == "Widget" && obj && obj->isRef()) {
        // Only an indirect widget can be matched, as the form is searched by reference. Asking for
        // the form may also build it.
        Form *form = doc->getCatalog()->getForm();
        FormWidget *widget = form ? form->findWidgetByRef(obj->getRef()) : nullptr;
        if (widget && widget->getWidgetAnnotation()) {
            // The caller will release one reference as it does for a new object. Without this
            // increment that release would take away the form's own.
            widget->getWidgetAnnotation()->incRefCnt();
            return widget->getWidgetAnnotation();
        }
    }
    if (name == "Widget") {
        // Reached for direct widgets and for those the form does not know or has no annotation
        // for; the result has no field.
        return new AnnotWidget(doc, std::move(dictObject), obj);
    }
    if (name == "Popup") {
        // A pop-up that belongs to a parent annotation is reached through it.
        if (!dictObject.dictLookup("Parent").isNull()) {
            return nullptr;
        }
        return new AnnotPopup(doc, std::move(dictObject), obj);
    }
    // Kinds without a class of their own yet read as the base annotation;
    // the dictionary keeps the subtype for them.
    return new Annot(doc, std::move(dictObject), obj);
}

Annot *Annots::findAnnot(Ref *ref)
{
    for (Annot *annot : annots) {
        if (annot->getRef() == *ref) {
            return annot;
        }
    }
    return nullptr;
}

// Compares the dictionary's address, not its content, so an equal copy is not found.
Annot *Annots::findAnnotByDict(const Dict *dict)
{
    for (Annot *annot : annots) {
        if (annot->getDict() == dict) {
            return annot;
        }
    }
    return nullptr;
}

// Takes a reference of its own and leaves the caller's untouched. Null or an annotation that is
// not ok is ignored without notice, and duplicates are not checked for.
void Annots::appendAnnot(Annot *annot)
{
    if (annot && annot->isOk()) {
        annots.push_back(annot);
        annot->incRefCnt();
    }
}

// Removes the first occurrence only; false means the annotation was not in the list and its count
// is unchanged.
bool Annots::removeAnnot(Annot *annot)
{
    auto it = std::find(annots.begin(), annots.end(), annot);
    if (it == annots.end()) {
        return false;
    }
    annots.erase(it);
    // Comes after the erase because it may destroy the annotation. A caller that goes on using the
    // pointer needs a reference of its own.
    annot->decRefCnt();
    return true;
}

void Annots::setContainer(const Object &container, Ref containerRef)
{
    for (Annot *annot : annots) {
        // An annotation with a reference is an object in its own right, so replacing the array
        // does not move it.
        if (!annot->getHasRef()) {
            annot->setContainer(container, containerRef);
        }
    }
}
