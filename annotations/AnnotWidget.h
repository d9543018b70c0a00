#pragma once

#include <memory>
#include <set>
#include <string>

#include "annotations/Annot.h"
#include "annotations/AnnotAppearanceCharacs.h"

class Form;
class FormField;
class LinkAction;

// The annotation of a form field's widget: the rectangle through which the
// field is shown. Regenerates and stores the field's appearance when the
// form changes a value.
class VELDRIN_EXPORT AnnotWidget : public Annot
{
public:
    enum AnnotWidgetHighlightMode
    {
        highlightModeNone = 0,
        highlightModeInvert = 1,
        highlightModeOutline = 2,
        highlightModePush = 3
    };

    // From a page's annotation list: no field.
    AnnotWidget(PDFDoc *docA, Object &&dictObject, const Object *refObject);
    // From the form: dictObject is copied; the field is not owned.
    AnnotWidget(PDFDoc *docA, Object *dictObject, Object *refObject, FormField *fieldA);
    ~AnnotWidget() override;

    void draw(Gfx *gfx, bool printing) override;
    void invalidateAppearance() override;

    // Builds a new normal appearance for the field's value; it is stored in
    // the document only by updateAppearanceStream.
    void generateFieldAppearance();
    // Regenerates the appearance and writes it into the document: the
    // first time as a new object, later into that same object.
    void updateAppearanceStream();

    Form *getForm() const { return form; }
    FormField *getField() const { return field; }
    void setField(FormField *fieldA) { field = fieldA; }
    AnnotWidgetHighlightMode getMode() const { return mode; }
    AnnotAppearanceCharacs *getAppearCharacs() const { return appearCharacs.get(); }
    void setAppearCharacs(std::unique_ptr<AnnotAppearanceCharacs> &&appearCharacsA) { appearCharacs = std::move(appearCharacsA); }
    LinkAction *getAction() const { return action.get(); }
    Ref getUpdatedAppearanceStream() const { return updatedAppearanceStream; }

    // New actions owned by the caller, or null.
    std::unique_ptr<LinkAction> getAdditionalAction(AdditionalActionsType type);
    std::unique_ptr<LinkAction> getFormAdditionalAction(FormAdditionalActionsType type);
    // Stores a JavaScript action for the trigger; false (and nothing
    // changed) when the change could not be marked for saving.
    bool setFormAdditionalAction(FormAdditionalActionsType type, const std::string &js);

    // Merges source into target: dictionaries under the same key merged, any
    // other target value kept. A missing category (depth 0) is deep-copied,
    // since fonts may be added to it; a missing resource inside a category
    // keeps its reference, so that its font is built once per document.
    static void mergeResourceDicts(Dict *target, Dict *source, std::set<int> *visited, int depth = 0);

private:
    void initialize(PDFDoc *docA, Dict *dict);
    Object lookupAction(const char *key);

protected:
    // The field order is shared with the frontend.
    Form *form;
    FormField *field;
    AnnotWidgetHighlightMode mode;
    std::unique_ptr<AnnotAppearanceCharacs> appearCharacs;
    std::unique_ptr<LinkAction> action;
    Object additionalActions;
    Ref updatedAppearanceStream;
};
