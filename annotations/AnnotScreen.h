#pragma once

#include <memory>

#include "annotations/Annot.h"

class AnnotAppearanceCharacs;
class LinkAction;

// The area that rendition actions play media in: a title, appearance
// characteristics, an activation action and additional actions. Drawn
// through the document's appearance only.
class VELDRIN_EXPORT AnnotScreen : public Annot
{
public:
    AnnotScreen(PDFDoc *docA, PDFRectangle *rectA);
    AnnotScreen(PDFDoc *docA, Object &&dictObject, const Object *refObject);
    ~AnnotScreen() override;

    const GooString *getTitle() const { return title.get(); }
    AnnotAppearanceCharacs *getAppearCharacs() const { return appearCharacs.get(); }
    LinkAction *getAction() const { return action.get(); }
    const Object &getAdditionalActionsNF() const { return additionalActions; }

    // A new action (the caller owns it) for a trigger of "AA", or null;
    // focus in and out give null.
    std::unique_ptr<LinkAction> getAdditionalAction(AdditionalActionsType type);

private:
    void initialize(PDFDoc *docA, Dict *dict);

    std::unique_ptr<GooString> title;
    std::unique_ptr<AnnotAppearanceCharacs> appearCharacs;
    std::unique_ptr<LinkAction> action;
    Object additionalActions;
};
