#include <mutex>

#include "annotations/AnnotWidget.h"
#include "annotations/Annots.h"
#include "document/Catalog.h"
#include "document/PDFDoc.h"
#include "document/Page.h"
#include "forms/Form.h"

struct Page::StandaloneFields
{
    std::vector<std::unique_ptr<FormField>> fields;
};

void Page::StandaloneFieldsDeleter::operator()(StandaloneFields *fields) const
{
    while (!fields->fields.empty()) {
        fields->fields.pop_back();
    }
    delete fields;
}

bool Page::standaloneFieldsEmpty() const
{
    return standaloneFields->fields.empty();
}

void Page::loadStandaloneFields(Annots * /*annotations*/, Form *form)
{
    std::scoped_lock locked(mutex);
    if (!annotList) {
        return;
    }
    for (Annot *annot : annotList->getAnnots()) {
        if (annot->getType() != Annot::typeWidget || !annot->getHasRef()) {
            continue;
        }
        if (form && form->findWidgetByRef(annot->getRef())) {
            continue;
        }
        // A widget without a field type would make a field without widget,
        // which is dropped anyway; it is passed over without building one.
        Object fieldType = Form::fieldLookup(annot->getDict(), "FT");
        if (!fieldType.isName("Btn") && !fieldType.isName("Tx") && !fieldType.isName("Ch") && !fieldType.isName("Sig")) {
            continue;
        }
        // The field shares the annotation's dictionary, so a value set
        // through the field reaches the same object.
        std::set<int> visited;
        visited.insert(annot->getRef().num);
        std::unique_ptr<FormField> field = Form::createFieldFromDict(annot->getDictObject().copy(), doc, annot->getRef(), nullptr, &visited);
        // The one widget must be the annotation itself: a widget dictionary
        // with Kids of its own would bind the annotation to another widget.
        if (!field || !field->isTerminal() || field->getNumWidgets() != 1 || field->getWidget(0)->getRef() != annot->getRef()) {
            continue;
        }
        auto *widgetAnnot = static_cast<AnnotWidget *>(annot);
        widgetAnnot->setField(field.get());
        field->setStandAlone(true);
        FormWidget *widget = field->getWidget(0);
        if (!widget->getWidgetAnnotation()) {
            widget->setWidgetAnnotation(widgetAnnot);
        }
        if (!standaloneFields) {
            standaloneFields.reset(new StandaloneFields);
        }
        standaloneFields->fields.push_back(std::move(field));
    }
}

std::unique_ptr<FormPageWidgets> Page::getFormWidgets()
{
    Annots *annotations = getAnnots();
    auto widgets = std::make_unique<FormPageWidgets>(annotations, static_cast<unsigned>(num), doc->getCatalog()->getForm());
    std::scoped_lock locked(mutex);
    if (standaloneFields) {
        widgets->addWidgets(standaloneFields->fields, static_cast<unsigned>(num));
    }
    return widgets;
}
