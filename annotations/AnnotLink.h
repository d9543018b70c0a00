/*
 * Declares the link annotation, whose parts are read once at construction and then offered through
 * getters. The getters lend plain pointers; the annotation keeps ownership.
 */
#pragma once

#include <memory>

#include "annotations/Annot.h"
#include "annotations/AnnotPath.h"

class LinkAction;

// A link area: its rectangle (and optional quadrilaterals) leads to an
// action. Read from documents only.
class VELDRIN_EXPORT AnnotLink : public Annot
{
public:
    enum AnnotLinkEffect
    {
        effectNone = 0,
        effectInvert = 1,
        effectOutline = 2,
        effectPush = 3
    };

    AnnotLink(PDFDoc *docA, Object &&dictObject, const Object *refObject);
    ~AnnotLink() override;
    void draw(Gfx *gfx, bool printing) override;

    LinkAction *getAction() const { return action.get(); }
    AnnotLinkEffect getLinkEffect() const { return linkEffect; }
    AnnotQuadrilaterals *getQuadrilaterals() const { return quadrilaterals.get(); }

private:
    void initialize(PDFDoc *docA, Dict *dict);

    // Stays null when the dictionary has neither a Dest nor an A dictionary, so callers of
    // getAction have to check.
    std::unique_ptr<LinkAction> action;
    AnnotLinkEffect linkEffect;
    std::unique_ptr<AnnotQuadrilaterals> quadrilaterals;
};
