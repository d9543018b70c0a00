#pragma once

#include <memory>
#include <vector>

#include "annotations/AnnotAppearanceBuilder.h"
#include "annotations/AnnotBorder.h"
#include "annotations/AnnotColor.h"
#include "annotations/AnnotMarkup.h"
#include "annotations/AnnotPath.h"

class Array;

// A square or circle drawn inside the annotation rectangle, optionally
// filled with an interior colour.
class VELDRIN_EXPORT AnnotGeometry : public AnnotMarkup
{
public:
    AnnotGeometry(PDFDoc *docA, PDFRectangle *rectA, AnnotSubtype subType);
    AnnotGeometry(PDFDoc *docA, Object &&dictObject, const Object *refObject);
    ~AnnotGeometry() override;
    void draw(Gfx *gfx, bool printing) override;

    // Square or Circle only; other kinds change nothing.
    void setType(AnnotSubtype newType);
    // Null removes the interior colour.
    void setInteriorColor(std::unique_ptr<AnnotColor> &&newColor);

    AnnotColor *getInteriorColor() const { return interiorColor.get(); }
    AnnotBorderEffect *getBorderEffect() const { return borderEffect.get(); }
    PDFRectangle *getGeometryRect() const { return geometryRect.get(); }

    // Builds the appearance in memory; the caller holds the lock.
    void generateGeometryAppearance();

private:
    void initialize(PDFDoc *docA, Dict *dict);

    std::unique_ptr<AnnotColor> interiorColor;
    std::unique_ptr<AnnotBorderEffect> borderEffect;
    std::unique_ptr<PDFRectangle> geometryRect;
};

// A closed polygon or an open polyline through the points of "Vertices".
class VELDRIN_EXPORT AnnotPolygon : public AnnotMarkup
{
public:
    enum AnnotPolygonIntent
    {
        polygonCloud = 0,
        polylineDimension = 1,
        polygonDimension = 2
    };

    AnnotPolygon(PDFDoc *docA, PDFRectangle *rectA, AnnotSubtype subType);
    AnnotPolygon(PDFDoc *docA, Object &&dictObject, const Object *refObject);
    ~AnnotPolygon() override;
    void draw(Gfx *gfx, bool printing) override;

    // Polygon or PolyLine only; other kinds change nothing.
    void setType(AnnotSubtype newType);
    void setVertices(const AnnotPath &path);
    void setStartEndStyle(AnnotLineEndingStyle start, AnnotLineEndingStyle end);
    // Null removes the interior colour.
    void setInteriorColor(std::unique_ptr<AnnotColor> &&newColor);
    // Keeps the appearance.
    void setIntent(AnnotPolygonIntent newIntent);

    AnnotPath *getVertices() const { return vertices.get(); }
    AnnotLineEndingStyle getStartStyle() const { return startStyle; }
    AnnotLineEndingStyle getEndStyle() const { return endStyle; }
    AnnotColor *getInteriorColor() const { return interiorColor.get(); }
    AnnotBorderEffect *getBorderEffect() const { return borderEffect.get(); }
    AnnotPolygonIntent getIntent() const { return intent; }

    // The polyline with its endings, appended to builder, growing the
    // extent (made when there is none); the caller holds the lock.
    void generatePolyLineAppearance(AnnotAppearanceBuilder *builder);
    // Builds the appearance in memory; the caller holds the lock.
    void generatePolygonAppearance();

private:
    void initialize(PDFDoc *docA, Dict *dict);

    std::unique_ptr<AnnotPath> vertices;
    AnnotLineEndingStyle startStyle;
    AnnotLineEndingStyle endStyle;
    std::unique_ptr<AnnotColor> interiorColor;
    std::unique_ptr<AnnotBorderEffect> borderEffect;
    AnnotPolygonIntent intent;
};
// A text-insertion mark; drawn only through an appearance of the file.
class VELDRIN_EXPORT AnnotCaret : public AnnotMarkup
{
public:
    enum AnnotCaretSymbol
    {
        symbolNone = 0,
        symbolP = 1
    };

    AnnotCaret(PDFDoc *docA, PDFRectangle *rectA);
    AnnotCaret(PDFDoc *docA, Object &&dictObject, const Object *refObject);
    ~AnnotCaret() override;

    void setSymbol(AnnotCaretSymbol newSymbol);

    AnnotCaretSymbol getSymbol() const { return symbol; }
    PDFRectangle *getCaretRect() const { return caretRect.get(); }

private:
    void initialize(PDFDoc *docA, Dict *dict);

    AnnotCaretSymbol symbol;
    std::unique_ptr<PDFRectangle> caretRect;
};

// Freehand strokes, one path per entry of "InkList".
class VELDRIN_EXPORT AnnotInk : public AnnotMarkup
{
public:
    AnnotInk(PDFDoc *docA, PDFRectangle *rectA);
    AnnotInk(PDFDoc *docA, Object &&dictObject, const Object *refObject);
    ~AnnotInk() override;
    void draw(Gfx *gfx, bool printing) override;

    void setInkList(const std::vector<std::unique_ptr<AnnotPath>> &paths);

    // An entry that was not an array in the file is null, so indices match.
    const std::vector<std::unique_ptr<AnnotPath>> &getInkList() const { return inkList; }
    int getInkListLength() const { return static_cast<int>(inkList.size()); }
    // Null for an index outside the list or a null entry.
    AnnotPath *getInkPath(int i) const { return i >= 0 && i < getInkListLength() ? inkList[static_cast<size_t>(i)].get() : nullptr; }

    // Builds the appearance in memory; the caller holds the lock.
    void generateInkAppearance();

private:
    void initialize(PDFDoc *docA, Dict *dict);
    void parseInkList(Array *array);
    void writeInkList(const std::vector<std::unique_ptr<AnnotPath>> &paths, Array *dest_array);

    std::vector<std::unique_ptr<AnnotPath>> inkList;
};
