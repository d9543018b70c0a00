/*
 * Declares the text box annotation, which keeps parsed copies of its dictionary entries beside the
 * dictionary itself. Changes should go through the setters, which keep the two in step and discard
 * the cached appearance where the drawing depends on the value.
 */
#pragma once

#include <memory>

#include "annotations/AnnotAppearanceBuilder.h"
#include "annotations/AnnotMarkup.h"
#include "annotations/AnnotPath.h"
#include "annotations/DefaultAppearance.h"

// A box of text shown on the page, with its default appearance (font, size,
// colour), quadding, callout line and border.
class VELDRIN_EXPORT AnnotFreeText : public AnnotMarkup
{
public:
    enum AnnotFreeTextIntent
    {
        intentFreeText = 0,
        intentFreeTextCallout = 1,
        intentFreeTextTypeWriter = 2
    };

    static const double undefinedFontPtSize;

    AnnotFreeText(PDFDoc *docA, PDFRectangle *rectA);
    AnnotFreeText(PDFDoc *docA, Object &&dictObject, const Object *refObject);
    ~AnnotFreeText() override;
    void draw(Gfx *gfx, bool printing) override;
    Object getAppearanceResDict() override;
    // Overridden because the contents are what the box displays, so changing them must invalidate
    // the appearance.
    void setContents(std::unique_ptr<GooString> &&newContent) override;

    void setDefaultAppearance(const DefaultAppearance &da);
    void setQuadding(VariableTextQuadding newQuadding);
    void setStyleString(GooString *newStyleString);
    void setCalloutLine(AnnotCalloutLine *line);
    void setIntent(AnnotFreeTextIntent newIntent);

    // Builds the appearance; after a change it is also stored in the
    // document. The caller holds the lock.
    void generateFreeTextAppearance();

    // Returns a new object, unlike the getters below, whose pointers stay owned by the annotation
    // and can dangle once a setter replaces the member.
    std::unique_ptr<DefaultAppearance> getDefaultAppearance() const;
    const GooString *getAppearanceString() const { return appearanceString.get(); }
    VariableTextQuadding getQuadding() const { return quadding; }
    const GooString *getStyleString() const { return styleString.get(); }
    AnnotCalloutLine *getCalloutLine() const { return calloutLine.get(); }
    AnnotFreeTextIntent getIntent() const { return intent; }
    AnnotBorderEffect *getBorderEffect() const { return borderEffect.get(); }
    PDFRectangle *getRectangle() const { return rectangle.get(); }
    AnnotLineEndingStyle getEndStyle() const { return endStyle; }

private:
    // Shared by both constructors; needs the base class to have set rect first.
    void initialize(PDFDoc *docA, Dict *dict);

    // Kept unparsed; it is parsed again whenever the font, size or colour is needed.
    std::unique_ptr<GooString> appearanceString;
    VariableTextQuadding quadding;
    std::unique_ptr<GooString> styleString;
    // Null when CL is not an array of at least four elements, or after setCalloutLine(nullptr).
    std::unique_ptr<AnnotCalloutLine> calloutLine;
    AnnotFreeTextIntent intent;
    std::unique_ptr<AnnotBorderEffect> borderEffect;
    // Stays null unless the dictionary has an RD array.
    std::unique_ptr<PDFRectangle> rectangle;
    AnnotLineEndingStyle endStyle;
};
