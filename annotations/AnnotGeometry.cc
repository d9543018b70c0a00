/*
 * Reads, edits and draws squares, circles, polygons, polylines and ink strokes, and keeps the data
 * of carets. Constructors for new annotations first write a minimal dictionary, then run the same
 * initialize as those that load one, so there is a single parsing path. Setters update both the
 * member and the dictionary, and invalidate the cached appearance if the picture depends on the
 * value. Each draw holds the mutex, generates the appearance if it is null, and paints it through
 * drawThroughAppearance. Polygons and ink also track an extent while generating, since their
 * strokes may reach beyond the annotation's rectangle.
 */
#include "annotations/AnnotGeometry.h"

#include <algorithm>
#include <cmath>

#include "base/Error.h"
#include "document/PDFDoc.h"
#include "interpreter/Gfx.h"
#include "interpreter/Matrix.h"
#include "syntax/Array.h"
#include "syntax/Dict.h"

namespace {

// A colour object without components means transparent, so it is treated like a missing colour.
bool hasComponents(const AnnotColor *color)
{
    return color && color->getLength() > 0;
}

double borderWidthOf(const AnnotBorder *border)
{
    return border ? border->lineWidth() : 0;
}

// "IC" as written by the setters: null (no entry) for no colour.
Object interiorColorObject(const AnnotColor *color, XRef *xref)
{
    return color ? color->writeToObject(xref) : Object::null();
}

std::unique_ptr<AnnotColor> readInteriorColor(Dict *dict)
{
    Object obj = dict->lookup("IC");
    // An entry that is not an array gives null, which means no fill.
    return obj.isArray() ? std::make_unique<AnnotColor>(obj.getArray()) : nullptr;
}

std::unique_ptr<AnnotBorderEffect> readBorderEffect(Dict *dict)
{
    Object obj = dict->lookup("BE");
    return obj.isDict() ? std::make_unique<AnnotBorderEffect>(obj.getDict()) : nullptr;
}

// The reals x0 y0 x1 y1 ... of a path.
Array *pathArray(const AnnotPath *path, XRef *xref)
{
    auto *array = new Array(xref);
    if (path) {
        for (const AnnotCoord &c : path->getCoords()) {
            array->add(Object(c.getX()));
            array->add(Object(c.getY()));
        }
    }
    return array;
}

// The start of the frame shared by polygons, polylines and ink: a fresh
// extent over the rectangle, the stroke colour and the border.
void beginStrokedAppearance(AnnotAppearanceBuilder &builder, std::unique_ptr<AnnotAppearanceExtent> &extent, const PDFRectangle &rect, const AnnotColor *color, const AnnotBorder *border)
{
    // Replaced rather than reused, so that points from an earlier generation can't keep the box
    // too large after the shape has shrunk.
    extent = std::make_unique<AnnotAppearanceExtent>(rect);
    builder.append("q\n");
    if (hasComponents(color)) {
        builder.appendColorOperator(color, false);
    }
    builder.applyBorderStyle(border);
    // The extent allows for a line at least 1 wide, even if the border is thinner or absent.
    extent->setBorderWidth(std::max(borderWidthOf(border), 1.0));
}

// An open path through points, relative to the rectangle's corner; every
// point grows the extent.
void appendPoints(AnnotAppearanceBuilder &builder, const std::vector<AnnotCoord> &points, const PDFRectangle &rect, AnnotAppearanceExtent *extent)
{
    for (size_t i = 0; i < points.size(); ++i) {
        // Page coordinates become form coordinates. With the rectangle's corner at (100, 200), the
        // point (110, 220) is written as "10.00 20.00". Only the first point uses m, so each call
        // starts one new subpath.
        const double px = points[i].getX() - rect.x1, py = points[i].getY() - rect.y1;
        builder.appendFormatted(i == 0 ? "{0:.2f} {1:.2f} m\n" : "{0:.2f} {1:.2f} l\n", px, py);
        extent->extendTo(px, py);
    }
}

void drawThroughAppearance(Gfx *gfx, const Object &appearance, AnnotColor *color, const PDFRectangle &box, int rotation)
{
    // The appearance may be a reference or a direct object; fetch resolves it either way. The box
    // is in page space, unlike the coordinates inside the form.
    Object stream = appearance.fetch(gfx->getXRef());
    gfx->drawAnnot(&stream, nullptr, color, box.x1, box.y1, box.x2, box.y2, rotation);
}

} // namespace

// ---------------------------------------------------------------- squares and circles

AnnotGeometry::AnnotGeometry(PDFDoc *docA, PDFRectangle *rectA, AnnotSubtype subType) : AnnotMarkup(docA, rectA)
{
    type = typeSquare;
    if (subType == typeSquare) {
        annotObj.dictSet("Subtype", Object(objName, "Square"));
    } else if (subType == typeCircle) {
        annotObj.dictSet("Subtype", Object(objName, "Circle"));
    }
    // Subtype has to be in the dictionary by now, because initialize takes the final type from it.
    initialize(docA, annotObj.getDict());
}

AnnotGeometry::AnnotGeometry(PDFDoc *docA, Object &&dictObject, const Object *refObject) : AnnotMarkup(docA, std::move(dictObject), refObject)
{
    type = typeSquare;
    initialize(docA, annotObj.getDict());
}

AnnotGeometry::~AnnotGeometry() = default;

void AnnotGeometry::initialize(PDFDoc * /*docA*/, Dict *dict)
{
    Object obj = dict->lookup("Subtype");
    if (obj.isName("Square")) {
        type = typeSquare;
    } else if (obj.isName("Circle")) {
        type = typeCircle;
    }
    interiorColor = readInteriorColor(dict);
    readBorderStyle(dict);
    borderEffect = readBorderEffect(dict);
    obj = dict->lookup("RD");
    if (obj.isArray()) {
        geometryRect = readRectDifferences(obj.getArray(), rect.get());
    }
}

void AnnotGeometry::setType(AnnotSubtype newType)
{
    // Only the two shapes this class can draw are accepted; other types are ignored and nothing is
    // changed.
    if (newType != typeSquare && newType != typeCircle) {
        return;
    }
    type = newType;
    update("Subtype", Object(objName, newType == typeSquare ? "Square" : "Circle"));
    invalidateAppearance();
}

void AnnotGeometry::setInteriorColor(std::unique_ptr<AnnotColor> &&newColor)
{
    // The dictionary is written first, since the move on the next line leaves newColor null.
    update("IC", interiorColorObject(newColor.get(), doc->getXRef()));
    interiorColor = std::move(newColor);
    invalidateAppearance();
}

void AnnotGeometry::generateGeometryAppearance()
{
    AnnotAppearanceBuilder builder;
    builder.append("q\n");
    if (hasComponents(color.get())) {
        builder.appendColorOperator(color.get(), false);
    }
    builder.applyBorderStyle(border.get());
    const bool filled = hasComponents(interiorColor.get());
    if (filled) {
        builder.appendColorOperator(interiorColor.get(), true);
    }
    // Half the border width is taken off each side to keep the stroke inside the rectangle. For a
    // 100 by 60 box with a border of 4, the square starts at (2, 2) and measures 96 by 56; the
    // ellipse is centred on (50, 30) with radii 48 and 28.
    const double w = borderWidthOf(border.get());
    const double dx = rect->x2 - rect->x1, dy = rect->y2 - rect->y1;
    if (type == typeSquare) {
        builder.appendFormatted("{0:.2f} {1:.2f} {2:.2f} {3:.2f} re\n", w / 2, w / 2, dx - w, dy - w);
        if (filled) {
            // The operator b closes, fills and strokes the path, while f only fills it. Without a
            // border only the fill is wanted.
            builder.append(w > 0 ? "b\n" : "f\n");
        } else if (w > 0) {
            builder.append("S\n");
        }
    } else {
        builder.appendCircle(dx / 2, dy / 2, dx / 2 - w / 2, dy / 2 - w / 2, filled, w > 0);
    }
    builder.append("Q\n");
    const double bbox[4] = { 0, 0, dx, dy };
    appearance = createAppearanceForm(builder.buffer(), bbox, Object::null(), nullptr);
}

void AnnotGeometry::draw(Gfx *gfx, bool printing)
{
    if (!isVisible(printing)) {
        return;
    }
    std::scoped_lock locked(mutex);
    // Generated once and reused until a setter invalidates it.
    if (appearance.isNull()) {
        generateGeometryAppearance();
    }
    drawThroughAppearance(gfx, appearance, color.get(), *rect, getRotation());
}

// ---------------------------------------------------------------- polygons and polylines

AnnotPolygon::AnnotPolygon(PDFDoc *docA, PDFRectangle *rectA, AnnotSubtype subType) : AnnotMarkup(docA, rectA)
{
    type = typePolygon;
    if (subType == typePolygon) {
        annotObj.dictSet("Subtype", Object(objName, "Polygon"));
    } else if (subType == typePolyLine) {
        annotObj.dictSet("Subtype", Object(objName, "PolyLine"));
    }
    // A single point at the origin stands in until setVertices is called. Without this array
    // initialize would report an error and clear ok.
    auto *points = new Array(docA->getXRef());
    points->add(Object(0.0));
    points->add(Object(0.0));
    annotObj.dictSet("Vertices", Object(points));
    initialize(docA, annotObj.getDict());
}

AnnotPolygon::AnnotPolygon(PDFDoc *docA, Object &&dictObject, const Object *refObject) : AnnotMarkup(docA, std::move(dictObject), refObject)
{
    type = typePolygon;
    initialize(docA, annotObj.getDict());
}

AnnotPolygon::~AnnotPolygon() = default;

void AnnotPolygon::initialize(PDFDoc * /*docA*/, Dict *dict)
{
    Object obj = dict->lookup("Subtype");
    if (obj.isName("Polygon")) {
        type = typePolygon;
    } else if (obj.isName("PolyLine")) {
        type = typePolyLine;
    }

    obj = dict->lookup("Vertices");
    if (obj.isArray()) {
        vertices = std::make_unique<AnnotPath>(obj.getArray());
    } else {
        // An empty path rather than null, because the drawing code dereferences vertices without a
        // check. Clearing ok marks the annotation as bad.
        vertices = std::make_unique<AnnotPath>();
        error(syntaxError, -1, "Bad Annot Polygon Vertices");
        ok = false;
    }

    readLineEndingStyles(dict->lookup("LE"), &startStyle, &endStyle);

    interiorColor = readInteriorColor(dict);
    readBorderStyle(dict);
    borderEffect = readBorderEffect(dict);

    obj = dict->lookup("IT");
    // A missing intent counts as a cloud, but a name that is not recognised ends up as
    // polygonDimension.
    if (obj.isName("PolygonCloud") || !obj.isName()) {
        intent = polygonCloud;
    } else if (obj.isName("PolyLineDimension")) {
        intent = polylineDimension;
    } else {
        intent = polygonDimension;
    }
}

void AnnotPolygon::setType(AnnotSubtype newType)
{
    if (newType != typePolygon && newType != typePolyLine) {
        return;
    }
    type = newType;
    update("Subtype", Object(objName, newType == typePolygon ? "Polygon" : "PolyLine"));
    invalidateAppearance();
}

void AnnotPolygon::setVertices(const AnnotPath &path)
{
    Array *array = pathArray(&path, doc->getXRef());
    // The member is rebuilt from the very array that goes into the dictionary, so the two agree.
    // This comes before update, while the array is still ours to read.
    vertices = std::make_unique<AnnotPath>(array);
    update("Vertices", Object(array));
    invalidateAppearance();
}

void AnnotPolygon::setStartEndStyle(AnnotLineEndingStyle start, AnnotLineEndingStyle end)
{
    startStyle = start;
    endStyle = end;
    update("LE", lineEndingStylesObject(start, end, doc->getXRef()));
    invalidateAppearance();
}

void AnnotPolygon::setInteriorColor(std::unique_ptr<AnnotColor> &&newColor)
{
    update("IC", interiorColorObject(newColor.get(), doc->getXRef()));
    interiorColor = std::move(newColor);
    invalidateAppearance();
}

void AnnotPolygon::setIntent(AnnotPolygonIntent newIntent)
{
    // The intent is not used in drawing, so the cached appearance stays valid.
    intent = newIntent;
    const char *name = newIntent == polygonCloud ? "PolygonCloud" : newIntent == polylineDimension ? "PolyLineDimension" : "PolygonDimension";
    update("IT", Object(objName, name));
}

// Adds the line and its two endings to a frame that generatePolygonAppearance has opened with the
// colours and border already set.
void AnnotPolygon::generatePolyLineAppearance(AnnotAppearanceBuilder *builder)
{
    // Vertices outside the path read as (0, 0): a one-vertex polyline has
    // no second point and no next-to-last one.
    if (!appearBBox) {
        // Already present when called from generatePolygonAppearance; created here for any other
        // caller, since the code below relies on it.
        appearBBox = std::make_unique<AnnotAppearanceExtent>(*rect);
    }
    const AnnotPath &path = *vertices;
    const int n = path.getCoordsLength();
    const double x0 = path.getX(0), y0 = path.getY(0);
    const double x1 = path.getX(1), y1 = path.getY(1);
    const double xa = path.getX(n - 2), ya = path.getY(n - 2);
    const double xb = path.getX(n - 1), yb = path.getY(n - 1);

    // Each end of the line gets its own frame with the x axis along its segment. The first has its
    // origin at the first vertex; the last has it at the next-to-last vertex, so the line ends at
    // (length, 0). For a final segment from (10, 10) to (10, 50), b is 90 degrees, length is 40,
    // and (40, 0) maps to (10, 50) less the rectangle's corner.
    const double a = std::atan2(y1 - y0, x1 - x0);
    const Matrix first(std::cos(a), std::sin(a), -std::sin(a), std::cos(a), x0 - rect->x1, y0 - rect->y1);
    const double b = std::atan2(yb - ya, xb - xa);
    const Matrix last(std::cos(b), std::sin(b), -std::sin(b), std::cos(b), xa - rect->x1, ya - rect->y1);

    const double w = borderWidthOf(border.get());
    // An ending is six border widths long but at most half its segment, so the two endings of a
    // single-segment line can't overlap. With a border of 2, a segment of 40 gives 12 and a
    // segment of 10 gives 5.
    const double s = std::min(std::hypot(x1 - x0, y1 - y0) / 2, 6 * w);
    const double length = std::hypot(xb - xa, yb - ya);
    const double e = std::min(length / 2, 6 * w);
    const bool filled = interiorColor != nullptr;

    // Maps a point out of an end's frame, writes it if there is a format, and grows the extent.
    // With a null format only the extent changes.
    auto framed = [&](const Matrix &m, double px, double py, const char *format) {
        double tx, ty;
        m.transformPoint(px, py, &tx, &ty);
        if (format) {
            builder->appendFormatted(format, tx, ty);
        }
        appearBBox->extendTo(tx, ty);
    };

    if (n > 0) {
        // Some styles need the line to stop short of the vertex so that it doesn't show through
        // the ending; the start then moves in by s.
        framed(first, lineEndingInsetsLine(startStyle) ? s : 0, 0, "{0:.2f} {1:.2f} m\n");
        // Inner vertices only: the first was written above and the last needs the inset for the
        // end style.
        for (int i = 1; i < n - 1; ++i) {
            const double px = path.getX(i) - rect->x1, py = path.getY(i) - rect->y1;
            builder->appendFormatted("{0:.2f} {1:.2f} l\n", px, py);
            appearBBox->extendTo(px, py);
        }
        // A single vertex gives a move but no segment, so nothing is stroked.
        if (n >= 2) {
            framed(last, lineEndingInsetsLine(endStyle) ? length - e : length, 0, "{0:.2f} {1:.2f} l S\n");
        }
    }
    if (startStyle != annotLineEndingNone) {
        // The negative size turns the ending round, to point away from the line.
        builder->appendLineEnding(startStyle, 0, 0, -s, filled, first);
        const double k = lineEndingOverhang(startStyle, s);
        // The ending's two outer corners are added to the extent, or the form's box would cut it
        // off. They lie k beyond the vertex and s / 2 to each side.
        framed(first, -k, s / 2, nullptr);
        framed(first, -k, -s / 2, nullptr);
    }
    if (endStyle != annotLineEndingNone) {
        // The same as at the start, but measured from the next-to-last vertex, which puts the tip
        // at length and the overhang beyond it.
        builder->appendLineEnding(endStyle, length, 0, e, filled, last);
        const double k = lineEndingOverhang(endStyle, e);
        framed(last, length + k, e / 2, nullptr);
        framed(last, length + k, -e / 2, nullptr);
    }
}

void AnnotPolygon::generatePolygonAppearance()
{
    AnnotAppearanceBuilder builder;
    // Comes before any path is added, as it creates the extent that the points below will grow.
    beginStrokedAppearance(builder, appearBBox, *rect, color.get(), border.get());
    const bool filled = hasComponents(interiorColor.get());
    if (filled) {
        builder.appendColorOperator(interiorColor.get(), true);
    }
    // A polyline writes its own stroke operator. A polygon is only a list of points so far, and
    // its closing edge comes from b, s or the implicit closing of f.
    if (type == typePolyLine) {
        generatePolyLineAppearance(&builder);
    } else if (vertices->getCoordsLength() > 0) {
        const double w = borderWidthOf(border.get());
        appendPoints(builder, vertices->getCoords(), *rect, appearBBox.get());
        if (filled) {
            builder.append(w > 0 ? "b\n" : "f\n");
        } else if (w > 0) {
            builder.append("s\n");
        }
    }
    builder.append("Q\n");
    // Read only after the whole path is in, when the extent covers every point. It may be larger
    // than the rectangle or start below zero.
    const PDFRectangle box = appearBBox->bboxRect();
    const double bbox[4] = { box.x1, box.y1, box.x2, box.y2 };
    appearance = createAppearanceForm(builder.buffer(), bbox, Object::null(), nullptr);
}

void AnnotPolygon::draw(Gfx *gfx, bool printing)
{
    if (!isVisible(printing)) {
        return;
    }
    std::scoped_lock locked(mutex);
    if (appearance.isNull()) {
        generatePolygonAppearance();
    }
    // A generated appearance has to be placed by its extent, because its box may differ from the
    // rectangle. One that came with the document has no extent and is placed by the rectangle.
    drawThroughAppearance(gfx, appearance, color.get(), appearBBox ? appearBBox->pageRect() : *rect, getRotation());
}

// ---------------------------------------------------------------- carets

AnnotCaret::AnnotCaret(PDFDoc *docA, PDFRectangle *rectA) : AnnotMarkup(docA, rectA)
{
    type = typeCaret;
    annotObj.dictSet("Subtype", Object(objName, "Caret"));
    initialize(docA, annotObj.getDict());
}

AnnotCaret::AnnotCaret(PDFDoc *docA, Object &&dictObject, const Object *refObject) : AnnotMarkup(docA, std::move(dictObject), refObject)
{
    type = typeCaret;
    initialize(docA, annotObj.getDict());
}

AnnotCaret::~AnnotCaret() = default;

void AnnotCaret::initialize(PDFDoc * /*docA*/, Dict *dict)
{
    // A missing symbol, or one other than P, means no symbol.
    symbol = dict->lookup("Sy").isName("P") ? symbolP : symbolNone;
    Object obj = dict->lookup("RD");
    if (obj.isArray()) {
        caretRect = readRectDifferences(obj.getArray(), rect.get());
    }
}

void AnnotCaret::setSymbol(AnnotCaretSymbol newSymbol)
{
    symbol = newSymbol;
    update("Sy", Object(objName, newSymbol == symbolP ? "P" : "None"));
    invalidateAppearance();
}

// ---------------------------------------------------------------- ink

AnnotInk::AnnotInk(PDFDoc *docA, PDFRectangle *rectA) : AnnotMarkup(docA, rectA)
{
    type = typeInk;
    annotObj.dictSet("Subtype", Object(objName, "Ink"));
    // InkList is an array of strokes, each an array of coordinates, so even the placeholder point
    // needs two levels.
    auto *stroke = new Array(docA->getXRef());
    stroke->add(Object(0.0));
    stroke->add(Object(0.0));
    auto *list = new Array(docA->getXRef());
    list->add(Object(stroke));
    annotObj.dictSet("InkList", Object(list));
    initialize(docA, annotObj.getDict());
}

AnnotInk::AnnotInk(PDFDoc *docA, Object &&dictObject, const Object *refObject) : AnnotMarkup(docA, std::move(dictObject), refObject)
{
    type = typeInk;
    initialize(docA, annotObj.getDict());
}

AnnotInk::~AnnotInk() = default;

void AnnotInk::initialize(PDFDoc * /*docA*/, Dict *dict)
{
    Object obj = dict->lookup("InkList");
    if (obj.isArray()) {
        parseInkList(obj.getArray());
    } else {
        inkList.clear();
        error(syntaxError, -1, "Bad Annot Ink List");
        // With an appearance of its own the annotation can still be drawn.
        if (!dict->lookup("AP").isDict()) {
            ok = false;
        }
    }
    readBorderStyle(dict);
}

void AnnotInk::parseInkList(Array *array)
{
    // Cleared first because setInkList calls this again on an annotation that already has strokes.
    inkList.clear();
    const int n = array->getLength();
    inkList.reserve(static_cast<size_t>(std::max(n, 0)));
    for (int i = 0; i < n; ++i) {
        Object stroke = array->get(i);
        // A stroke that is not an array becomes a null entry instead of being dropped, so
        // positions still match the array. Code that walks inkList must therefore check for null.
        inkList.push_back(stroke.isArray() ? std::make_unique<AnnotPath>(stroke.getArray()) : nullptr);
    }
}

void AnnotInk::writeInkList(const std::vector<std::unique_ptr<AnnotPath>> &paths, Array *dest_array)
{
    // A null path is written as an empty stroke, so indices keep matching.
    for (const auto &path : paths) {
        dest_array->add(Object(pathArray(path.get(), doc->getXRef())));
    }
}

void AnnotInk::setInkList(const std::vector<std::unique_ptr<AnnotPath>> &paths)
{
    auto *array = new Array(doc->getXRef());
    writeInkList(paths, array);
    // The strokes are read back from the new array before it goes to the dictionary, which makes
    // inkList hold its own paths and leaves the caller's untouched. A null path comes back as an
    // empty one.
    parseInkList(array);
    update("InkList", Object(array));
    invalidateAppearance();
}

void AnnotInk::generateInkAppearance()
{
    AnnotAppearanceBuilder builder;
    beginStrokedAppearance(builder, appearBBox, *rect, color.get(), border.get());
    for (const auto &path : inkList) {
        // Null and empty strokes have no points to draw, and a stroke operator without a path
        // would be pointless.
        if (!path || path->getCoordsLength() == 0) {
            continue;
        }
        appendPoints(builder, path->getCoords(), *rect, appearBBox.get());
        // Each stroke is painted by itself and left open, so its end is not joined to its start or
        // to the next stroke.
        builder.append("S\n");
    }
    builder.append("Q\n");
    // The extent has by now collected the points of every stroke, including those outside the
    // rectangle.
    const PDFRectangle box = appearBBox->bboxRect();
    const double bbox[4] = { box.x1, box.y1, box.x2, box.y2 };
    appearance = createAppearanceForm(builder.buffer(), bbox, Object::null(), nullptr);
}

void AnnotInk::draw(Gfx *gfx, bool printing)
{
    if (!isVisible(printing)) {
        return;
    }
    std::scoped_lock locked(mutex);
    if (appearance.isNull()) {
        generateInkAppearance();
    }
    // As with polygons, the extent exists only once an appearance has been generated here;
    // otherwise the rectangle is used.
    drawThroughAppearance(gfx, appearance, color.get(), appearBBox ? appearBBox->pageRect() : *rect, getRotation());
}
