/*
 * Draws highlight, underline, squiggly and strikeout annotations over the quadrilaterals of marked
 * text. The constructors fill the kind and the quadrilaterals from the dictionary through
 * initialize; the setters update both member and dictionary and then invalidate the appearance.
 * draw, holding the mutex, asks shouldCreateApperance whether the stored appearance will do and
 * otherwise runs generateAppearance. That turns the quadrilaterals into path operators and nests
 * them in forms that carry blend mode and opacity.
 */
#include "annotations/AnnotTextMarkup.h"

#include <algorithm>
#include <cmath>

#include "annotations/AnnotAppearanceBuilder.h"
#include "base/Error.h"
#include "document/PDFDoc.h"
#include "interpreter/Gfx.h"
#include "syntax/Array.h"
#include "syntax/Dict.h"

namespace {

// Besides giving the name, a null result tells callers that the kind is not a text markup.
const char *kindName(Annot::AnnotSubtype kind)
{
    switch (kind) {
    case Annot::typeHighlight:
        return "Highlight";
    case Annot::typeUnderline:
        return "Underline";
    case Annot::typeSquiggly:
        return "Squiggly";
    case Annot::typeStrikeOut:
        return "StrikeOut";
    default:
        return nullptr;
    }
}

} // namespace

AnnotTextMarkup::AnnotTextMarkup(PDFDoc *docA, PDFRectangle *rectA, AnnotSubtype kind) : AnnotMarkup(docA, rectA)
{
    if (const char *name = kindName(kind)) {
        annotObj.dictSet("Subtype", Object(objName, name));
    }
    // One quadrilateral of zeros, so that initialize finds an array and does not mark the new
    // annotation as bad.
    auto *quads = new Array(docA->getXRef());
    for (int i = 0; i < 8; ++i) {
        quads->add(Object(0.0));
    }
    annotObj.dictSet("QuadPoints", Object(quads));
    // Provisional: initialize replaces it when the Subtype entry names one of the four kinds.
    type = typeUnknown;
    initialize(docA, annotObj.getDict());
}

AnnotTextMarkup::AnnotTextMarkup(PDFDoc *docA, Object &&dictObject, const Object *refObject) : AnnotMarkup(docA, std::move(dictObject), refObject)
{
    // Stays in force when the dictionary's Subtype is none of the four kinds.
    type = typeHighlight;
    initialize(docA, annotObj.getDict());
}

AnnotTextMarkup::~AnnotTextMarkup() = default;

void AnnotTextMarkup::initialize(PDFDoc * /*docA*/, Dict *dict)
{
    Object obj = dict->lookup("Subtype");
    if (obj.isName()) {
        for (AnnotSubtype kind : { typeHighlight, typeUnderline, typeSquiggly, typeStrikeOut }) {
            if (obj.isName(kindName(kind))) {
                type = kind;
            }
        }
    }
    obj = dict->lookup("QuadPoints");
    if (obj.isArray()) {
        quadrilaterals = std::make_unique<AnnotQuadrilaterals>(obj.getArray(), rect.get());
    } else {
        // The quadrilaterals stay null here, which generateAppearance treats as a count of zero.
        error(syntaxError, -1, "Bad Annot Text Markup QuadPoints");
        ok = false;
    }
}

// A kind without a name is ignored, leaving member, dictionary and appearance as they were.
void AnnotTextMarkup::setType(AnnotSubtype kind)
{
    const char *name = kindName(kind);
    if (!name) {
        return;
    }
    type = kind;
    update("Subtype", Object(objName, name));
    invalidateAppearance();
}

// The coordinates are copied into a new array before the member is replaced, so the annotation's
// own quadrilaterals may be passed in.
void AnnotTextMarkup::setQuadrilaterals(const AnnotQuadrilaterals &quads)
{
    auto *array = new Array(doc->getXRef());
    for (int q = 0; q < quads.getQuadrilateralsLength(); ++q) {
        for (double v : { quads.getX1(q), quads.getY1(q), quads.getX2(q), quads.getY2(q), quads.getX3(q), quads.getY3(q), quads.getX4(q), quads.getY4(q) }) {
            array->add(Object(v));
        }
    }
    Object arrayObj(array);
    // Must come before the move below: arrayObj still holds the array that is read here.
    quadrilaterals = std::make_unique<AnnotQuadrilaterals>(array, rect.get());
    update("QuadPoints", std::move(arrayObj));
    invalidateAppearance();
}

// Any existing appearance is kept, except for a highlight whose stream has no ExtGState resources.
// The blend mode is set through such a state, and without it the fill would hide the text
// underneath.
bool AnnotTextMarkup::shouldCreateApperance(Gfx *gfx) const
{
    if (appearance.isNull()) {
        return true;
    }
    if (type != typeHighlight) {
        return false;
    }
    Object stream = appearance.fetch(gfx->getXRef());
    if (!stream.isStream()) {
        return true;
    }
    Object resources = stream.streamGetDict()->lookup("Resources");
    return !(resources.isDict() && resources.dictLookup("ExtGState").isDict());
}

void AnnotTextMarkup::generateAppearance()
{
    AnnotAppearanceBuilder builder;
    builder.append("q\n");
    appearBBox = std::make_unique<AnnotAppearanceExtent>(*rect);
    const int count = quadrilaterals ? quadrilaterals->getQuadrilateralsLength() : 0;
    // An infinite or NaN coordinate would spoil the bounding box and the written numbers, so every
    // loop below skips such a quadrilateral.
    auto finite = [&](int q) {
        for (double v : { quadrilaterals->getX1(q), quadrilaterals->getY1(q), quadrilaterals->getX2(q), quadrilaterals->getY2(q), quadrilaterals->getX3(q), quadrilaterals->getY3(q),
                          quadrilaterals->getX4(q), quadrilaterals->getY4(q) }) {
            if (!std::isfinite(v)) {
                return false;
            }
        }
        return true;
    };
    for (int q = 0; q < count; ++q) {
        if (!finite(q)) {
            continue;
        }
        // The extent works relative to the rectangle's lower left corner: with rect->x1 at 100, a
        // point at x 150 is passed as 50. The path operators below use the unshifted coordinates.
        appearBBox->extendTo(quadrilaterals->getX1(q) - rect->x1, quadrilaterals->getY1(q) - rect->y1);
        appearBBox->extendTo(quadrilaterals->getX2(q) - rect->x1, quadrilaterals->getY2(q) - rect->y1);
        appearBBox->extendTo(quadrilaterals->getX3(q) - rect->x1, quadrilaterals->getY3(q) - rect->y1);
        appearBBox->extendTo(quadrilaterals->getX4(q) - rect->x1, quadrilaterals->getY4(q) - rect->y1);
    }

    const char *blendMode = "Multiply";
    // The line kinds stroke with the annotation's colour, one unit wide and undashed; the
    // highlight sets a fill colour in its own case.
    if (type != typeHighlight) {
        if (color) {
            builder.appendColorOperator(color.get(), false);
        }
        builder.append("[] 0 d 1 w\n");
    }
    switch (type) {
    case typeStrikeOut:
        blendMode = nullptr;
        for (int q = 0; q < count; ++q) {
            if (!finite(q)) {
                continue;
            }
            const double x1 = quadrilaterals->getX1(q), y1 = quadrilaterals->getY1(q), x2 = quadrilaterals->getX2(q), y2 = quadrilaterals->getY2(q);
            const double x3 = quadrilaterals->getX3(q), y3 = quadrilaterals->getY3(q), x4 = quadrilaterals->getX4(q), y4 = quadrilaterals->getY4(q);
            // Joins the midpoints of the left side (points 1 and 3) and the right side (2 and 4),
            // so it also follows slanted text. With y1 at 112 and y3 at 100 the line starts at
            // 106.
            builder.appendFormatted("{0:.2f} {1:.2f} m\n", (x1 + x3) / 2, (y1 + y3) / 2);
            builder.appendFormatted("{0:.2f} {1:.2f} l\n", (x2 + x4) / 2, (y2 + y4) / 2);
            builder.append("S\n");
        }
        break;
    case typeSquiggly:
        for (int q = 0; q < count; ++q) {
            if (!finite(q)) {
                continue;
            }
            // The zig-zag stays inside the rectangle and has a bounded
            // number of steps whatever the quadrilateral says.
            const double x1 = std::max(quadrilaterals->getX1(q), rect->x1);
            const double x2 = std::min(quadrilaterals->getX2(q), rect->x2);
            // Nothing is left after clamping when the quadrilateral lies wholly to one side of the
            // rectangle.
            if (x1 > x2) {
                continue;
            }
            const double y3 = quadrilaterals->getY3(q);
            // The zig-zag is a sixth of the text height: from 100 to 112, h is 2 and the points
            // alternate between 102 and 100, two units apart in x. The last step may pass x2 by
            // less than 2.
            const double h = (quadrilaterals->getY1(q) - y3) / 6;
            builder.appendFormatted("{0:.2f} {1:.2f} m\n", x1, y3 + h);
            double x = x1;
            bool low = true;
            for (int step = 0; x < x2 && step < maxSquigglySteps; ++step) {
                x += 2;
                builder.appendFormatted("{0:.2f} {1:.2f} l\n", x, low ? y3 : y3 + h);
                low = !low;
            }
            builder.append("S\n");
        }
        break;
    case typeUnderline:
        // The line runs along the lower edge of the quadrilaterals, so half its width falls
        // outside them.
        appearBBox->setBorderWidth(1);
        for (int q = 0; q < count; ++q) {
            if (!finite(q)) {
                continue;
            }
            builder.appendFormatted("{0:.2f} {1:.2f} m\n", quadrilaterals->getX3(q), quadrilaterals->getY3(q));
            builder.appendFormatted("{0:.2f} {1:.2f} l\n", quadrilaterals->getX4(q), quadrilaterals->getY4(q));
            builder.append("S\n");
        }
        break;
    default: {
        if (color) {
            builder.appendColorOperator(color.get(), true);
        }
        double largest = 0;
        for (int q = 0; q < count; ++q) {
            if (!finite(q)) {
                continue;
            }
            const double x1 = quadrilaterals->getX1(q), y1 = quadrilaterals->getY1(q), x2 = quadrilaterals->getX2(q), y2 = quadrilaterals->getY2(q);
            const double x3 = quadrilaterals->getX3(q), y3 = quadrilaterals->getY3(q), x4 = quadrilaterals->getX4(q), y4 = quadrilaterals->getY4(q);
            // The short sides bulge outwards. For a height of 12, h is 3, and a curve whose two
            // control points lie 3 out reaches 2.25 beyond the side.
            const double h = std::fabs(y1 - y3) / 4;
            largest = std::max(largest, h);
            builder.appendFormatted("{0:.2f} {1:.2f} m\n", x3, y3);
            builder.appendFormatted("{0:.2f} {1:.2f} {2:.2f} {3:.2f} {4:.2f} {5:.2f} c\n", x3 - h, y3 + h, x1 - h, y1 - h, x1, y1);
            builder.appendFormatted("{0:.2f} {1:.2f} l\n", x2, y2);
            builder.appendFormatted("{0:.2f} {1:.2f} {2:.2f} {3:.2f} {4:.2f} {5:.2f} c\n", x2 + h, y2 - h, x4 + h, y4 + h, x4, y4);
            builder.append("f\n");
        }
        // One box serves all quadrilaterals, so the largest bulge sets its margin.
        appearBBox->setBorderWidth(largest);
        break;
    }
    }
    builder.append("Q\n");

    const PDFRectangle box = appearBBox->pageRect();
    const double bbox[4] = { box.x1, box.y1, box.x2, box.y2 };
    // The same content serves each wrapping level, because every level names its state GS0 and its
    // form Fm0 in its own resources.
    const GooString wrapper("/GS0 gs\n/Fm0 Do");
    Object inner = createForm(builder.buffer(), bbox, true, Object::null());
    Object resources(createResourcesDict("Fm0", std::move(inner), "GS0", 1, blendMode));
    // The innermost wrapper applies the blend mode at full opacity. Another level is added only
    // when the annotation is translucent, so that opacity acts on the finished drawing as a whole.
    if (opacity != 1) {
        Object middle = createForm(&wrapper, bbox, true, std::move(resources));
        resources = Object(createResourcesDict("Fm0", std::move(middle), "GS0", opacity, nullptr));
    }
    appearance = createForm(&wrapper, bbox, false, std::move(resources));
}

void AnnotTextMarkup::draw(Gfx *gfx, bool printing)
{
    if (!isVisible(printing)) {
        return;
    }
    std::scoped_lock locked(mutex);
    if (shouldCreateApperance(gfx)) {
        generateAppearance();
    }
    Object stream = appearance.fetch(gfx->getXRef());
    // appearBBox may be unset when a stored appearance is used, and then the annotation's
    // rectangle places it.
    const PDFRectangle box = appearBBox ? appearBBox->pageRect() : *rect;
    gfx->drawAnnot(&stream, nullptr, color.get(), box.x1, box.y1, box.x2, box.y2, getRotation());
}
