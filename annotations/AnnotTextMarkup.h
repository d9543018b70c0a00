#pragma once

#include <memory>

#include "annotations/AnnotMarkup.h"
#include "annotations/AnnotPath.h"

// Highlight, underline, squiggly underline or strike-out over a set of
// quadrilaterals, one per marked line piece.
class VELDRIN_EXPORT AnnotTextMarkup : public AnnotMarkup
{
public:
    // kind is one of the four text-markup subtypes; any other writes no
    // "Subtype" and leaves the subtype 0.
    AnnotTextMarkup(PDFDoc *docA, PDFRectangle *rectA, AnnotSubtype kind);
    AnnotTextMarkup(PDFDoc *docA, Object &&dictObject, const Object *refObject);
    ~AnnotTextMarkup() override;
    void draw(Gfx *gfx, bool printing) override;

    AnnotQuadrilaterals *getQuadrilaterals() const { return quadrilaterals.get(); }

    // Ignored for a kind other than the four.
    void setType(AnnotSubtype kind);
    void setQuadrilaterals(const AnnotQuadrilaterals &quads);

    bool shouldCreateApperance(Gfx *gfx) const;

    // Zig-zag steps drawn under one quadrilateral at most.
    static constexpr int maxSquigglySteps = 10000;

private:
    void initialize(PDFDoc *docA, Dict *dict);
    void generateAppearance();

    std::unique_ptr<AnnotQuadrilaterals> quadrilaterals;
};
