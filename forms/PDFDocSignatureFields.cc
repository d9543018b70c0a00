/*
 * Gathers the document's signature fields from two sources: first the tree of form fields, then
 * the widgets on each page, which adds fields the tree did not lead to. Both share one set of seen
 * pointers, so a field found twice is listed once, at its first place.
 */
#include <set>
#include <vector>

#include "document/Catalog.h"
#include "document/PDFDoc.h"
#include "document/Page.h"
#include "forms/Form.h"

namespace {

// Depth bound of the walk; the form already refuses loops in its tree.
constexpr int maxFieldDepth = 100;

void collectSignatureFields(FormField *field, int depth, std::vector<FormFieldSignature *> &out,
                            std::set<FormFieldSignature *> &seen)
{
    if (!field || depth > maxFieldDepth) {
        return;
    }
    // A field with children is only a way down and is not listed itself. One without children is
    // tested by type below, even when it is not marked terminal.
    if (!field->isTerminal() && field->getNumChildren() > 0) {
        for (int i = 0; i < field->getNumChildren(); ++i) {
            collectSignatureFields(field->getChildren(i), depth + 1, out, seen);
        }
        return;
    }
    if (field->getType() == formSignature) {
        auto *signature = static_cast<FormFieldSignature *>(field);
        // The set only filters duplicates; the vector keeps the order of discovery.
        if (seen.insert(signature).second) {
            out.push_back(signature);
        }
    }
}

}

std::vector<FormFieldSignature *> PDFDoc::getSignatureFields()
{
    std::vector<FormFieldSignature *> fields;
    std::set<FormFieldSignature *> seen;
    if (Catalog *cat = getCatalog()) {
        if (Form *form = cat->getForm()) {
            for (int i = 0; i < form->getNumFields(); ++i) {
                collectSignatureFields(form->getRootField(i), 0, fields, seen);
            }
        }
    }
    const int pages = getNumPages();
    for (int n = 1; n <= pages; ++n) {
        Page *page = getPage(n);
        if (!page) {
            continue;
        }
        std::unique_ptr<FormPageWidgets> widgets = page->getFormWidgets();
        if (!widgets) {
            continue;
        }
        for (int i = 0; i < widgets->getNumWidgets(); ++i) {
            FormWidget *widget = widgets->getWidget(i);
            // The cast below depends on the field's type, so that is checked as well as the
            // widget's.
            if (!widget || widget->getType() != formSignature || !widget->getField()
                || widget->getField()->getType() != formSignature) {
                continue;
            }
            auto *signature = static_cast<FormFieldSignature *>(widget->getField());
            if (signature && seen.insert(signature).second) {
                fields.push_back(signature);
            }
        }
    }
    return fields;
}
