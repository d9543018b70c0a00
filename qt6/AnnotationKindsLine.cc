// The line kind (straight lines, polylines and polygons) and the geometry
// kind (squares and circles).
#include <QDebug>

#include "annotations/AnnotGeometry.h"
#include "annotations/AnnotLine.h"
#include "annotations/AnnotPath.h"
#include "base/Error.h"
#include "document/Page.h"
#include "qt6/AnnotationKindsSupport.h"

namespace Veldrin {

using namespace kinds;

namespace {

// Takes an int so that a value cast into TermStyle from outside the enum can still be tested. The
// range is inclusive at both ends and relies on Square being the lowest enumerator and Slash the
// highest. The start and end style setters call it before they store or write the style.
bool isTermStyle(int style)
{
    return style >= LineAnnotation::Square && style <= LineAnnotation::Slash;
}

}

// ---- LineAnnotation ----

LineAnnotation::LineAnnotation(LineType type) : Annotation(*new LineAnnotationPrivate(type))
{
    // The setter maps every value but Polyline to StraightLine, so an out-of-range type handed to
    // the private object is replaced here.
    setLineType(type);
}

// Wraps an existing private object. createAliasWrapper and createLineAnnotationWrapper both come
// through here, and the line type stays as that object holds it.
LineAnnotation::LineAnnotation(LineAnnotationPrivate &dd) : Annotation(dd) { }

LineAnnotation::~LineAnnotation() = default;

Annotation::SubType LineAnnotation::subType() const
{
    return ALine;
}

// The dereferenced this is a LineAnnotationPrivate, so the call picks the constructor that wraps
// this same private object, not a copy constructor. Setters called on the alias therefore act on
// the state of the original wrapper.
Annotation *LineAnnotationPrivate::createAliasWrapper()
{
    return new LineAnnotation(*this);
}

::Annot *LineAnnotationPrivate::createNativeAnnot(::Page *destPage, DocumentData *doc)
{
    // Turns the pending values of an untied annotation into a core object on destPage. The alias
    // gives this private method the public setters, which hold the code that writes to the core.
    // Its unique_ptr also frees it on the early return.
    std::unique_ptr<LineAnnotation> alias(static_cast<LineAnnotation *>(createAliasWrapper()));
    // Worked out before the core object is made, so a failure leaves nothing to undo and the
    // pending values intact.
    std::optional<PDFRectangle> rect = nativeRect(this, destPage, "LineAnnotationPrivate::createNativeAnnot");
    if (!rect) {
        return nullptr;
    }
    ::Annot *annot;
    // Open and closed polylines share one branch, where the Closed flag picks the core subtype. A
    // straight line ignores that flag.
    if (lineType == LineAnnotation::StraightLine) {
        annot = new AnnotLine(destPage->getDoc(), &*rect);
    } else {
        annot = new AnnotPolygon(destPage->getDoc(), &*rect, (lineFlags & Closed) ? ::Annot::typePolygon : ::Annot::typePolyLine);
    }
    // Tying must come before the setters below, because they look at coreAnnot. Without it they
    // would store the values back into the pending fields they came from, and the core object
    // would not receive them.
    tieNew(this, annot, destPage, doc);
    applyPendingProperties();
    alias->setLinePoints(linePoints);
    alias->setLineStartStyle(lineStartStyle);
    alias->setLineEndStyle(lineEndStyle);
    alias->setLineInnerColor(lineInnerColor);
    // On a polyline or polygon the leader and caption calls have no effect, since their setters
    // write to an AnnotLine alone.
    alias->setLineLeadingForwardPoint(lineLeadingForwardPoint);
    alias->setLineLeadingBackPoint(lineLeadingBackPoint);
    alias->setLineShowCaption(lineFlags & ShowCaption);
    // With no intent chosen, the core object keeps the one it was built with.
    if (lineIntent != LineAnnotation::UnknownIntent) {
        alias->setLineIntent(lineIntent);
    }
    alias.reset();
    // From here on linePoints() reads the core geometry, so the pending list is dropped. The
    // scalar pending fields keep their old values, which the getters of this class pass over while
    // coreAnnot is set.
    linePoints.clear();
    return annot;
}

// A tied polygon reports Polyline as well; isLineClosed() tells open from closed.
LineAnnotation::LineType LineAnnotation::lineType() const
{
    const auto *d = static_cast<const LineAnnotationPrivate *>(d_ptr);
    if (!d->coreAnnot) {
        return d->lineType;
    }
    return d->coreAnnot->getType() == ::Annot::typeLine ? StraightLine : Polyline;
}

// The core has separate classes for the two types, AnnotLine and AnnotPolygon, so the choice is
// fixed once the annotation is tied. Opening or closing a polyline stays possible through
// setLineClosed.
void LineAnnotation::setLineType(LineType type)
{
    auto *d = static_cast<LineAnnotationPrivate *>(d_ptr);
    if (d->coreAnnot) {
        qWarning("You can't change the type of a LineAnnotation that is already in a page");
        return;
    }
    d->lineType = type == Polyline ? Polyline : StraightLine;
}

// A tied straight line yields two points, start before end. A polyline or polygon yields one point
// per vertex in stored order, or an empty list if the core has no vertex path.
QList<QPointF> LineAnnotation::linePoints() const
{
    const auto *d = static_cast<const LineAnnotationPrivate *>(d_ptr);
    if (!d->coreAnnot) {
        return d->linePoints;
    }
    QList<QPointF> points;
    if (const auto *line = coreAs<AnnotLine>(d)) {
        points << d->toNormalized(line->getX1(), line->getY1()) << d->toNormalized(line->getX2(), line->getY2());
    } else if (const auto *polygon = coreAs<AnnotPolygon>(d)) {
        if (const AnnotPath *vertices = polygon->getVertices()) {
            for (const AnnotCoord &c : vertices->getCoords()) {
                points << d->toNormalized(c.getX(), c.getY());
            }
        }
    }
    return points;
}

void LineAnnotation::setLinePoints(const QList<QPointF> &points)
{
    auto *d = static_cast<LineAnnotationPrivate *>(d_ptr);
    // Comes before the look at coreAnnot, so pending points pass the same test as points written
    // to a core object.
    if (!acceptPoints("LineAnnotation::setLinePoints", points)) {
        return;
    }
    if (!d->coreAnnot) {
        d->linePoints = points;
        return;
    }
    if (auto *polygon = writableAs<AnnotPolygon>(d)) {
        // An empty list can be held as pending, but a tied polyline keeps its present vertices
        // instead of losing them all.
        if (points.isEmpty()) {
            qWarning("LineAnnotation::setLinePoints: a polyline needs at least one point; nothing changed");
            return;
        }
        // A null path means that the conversion failed, so the vertices are replaced as a whole or
        // left alone.
        const std::unique_ptr<AnnotPath> path = d->pointsToAnnotPath(points);
        if (!path) {
            qWarning("LineAnnotation::setLinePoints: a point lies outside PDF space; nothing changed");
            return;
        }
        polygon->setVertices(*path);
    } else if (auto *line = writableAs<AnnotLine>(d)) {
        // The count is tested on a tied line alone; while untied, the points are stored without
        // comparing their number with the line type.
        if (points.size() != 2) {
            error(syntaxError, -1, "Expected two points for a straight line");
            return;
        }
        // Both ends are converted before the line is touched, so a failure at the second end
        // cannot leave it half moved.
        const std::optional<std::array<double, 2>> a = d->fromNormalized(points.first());
        const std::optional<std::array<double, 2>> b = d->fromNormalized(points.last());
        if (!a || !b) {
            qWarning("LineAnnotation::setLinePoints: a point lies outside PDF space; nothing changed");
            return;
        }
        line->setVertices((*a)[0], (*a)[1], (*b)[0], (*b)[1]);
    }
}

// The core style is cast straight across with no offset, so TermStyle and AnnotLineEndingStyle
// must keep matching numbers; writeEnding relies on the same match in the other direction.
LineAnnotation::TermStyle LineAnnotation::lineStartStyle() const
{
    const auto *d = static_cast<const LineAnnotationPrivate *>(d_ptr);
    if (!d->coreAnnot) {
        return d->lineStartStyle;
    }
    if (const auto *line = coreAs<AnnotLine>(d)) {
        return static_cast<TermStyle>(line->getStartStyle());
    }
    if (const auto *polygon = coreAs<AnnotPolygon>(d)) {
        return static_cast<TermStyle>(polygon->getStartStyle());
    }
    return NoTerm;
}

LineAnnotation::TermStyle LineAnnotation::lineEndStyle() const
{
    const auto *d = static_cast<const LineAnnotationPrivate *>(d_ptr);
    if (!d->coreAnnot) {
        return d->lineEndStyle;
    }
    if (const auto *line = coreAs<AnnotLine>(d)) {
        return static_cast<TermStyle>(line->getEndStyle());
    }
    if (const auto *polygon = coreAs<AnnotPolygon>(d)) {
        return static_cast<TermStyle>(polygon->getEndStyle());
    }
    return NoTerm;
}

namespace {

// Writes one ending of a tied line or polygon and keeps the other.
void writeEnding(const AnnotationPrivate *d, bool start, LineAnnotation::TermStyle style)
{
    // The cast checks no range. Callers have to put the style through isTermStyle first, as both
    // setters below do.
    const auto value = static_cast<AnnotLineEndingStyle>(style);
    if (auto *line = writableAs<AnnotLine>(d)) {
        // The core takes both endings in one call, so the one that is to stay is read and passed
        // back. Setting the start to Square on a line that ends in Slash calls (Square, Slash);
        // setting the end to Square instead calls (present start, Square).
        line->setStartEndStyle(start ? value : line->getStartStyle(), start ? line->getEndStyle() : value);
    } else if (auto *polygon = writableAs<AnnotPolygon>(d)) {
        polygon->setStartEndStyle(start ? value : polygon->getStartStyle(), start ? polygon->getEndStyle() : value);
    }
}

}

void LineAnnotation::setLineStartStyle(TermStyle style)
{
    auto *d = static_cast<LineAnnotationPrivate *>(d_ptr);
    // Guards the pending field as well as the core, since createNativeAnnot later sends the
    // pending style through this same setter.
    if (!isTermStyle(style)) {
        qWarning("LineAnnotation::setLineStartStyle: %d is no line ending; nothing changed", static_cast<int>(style));
        return;
    }
    if (!d->coreAnnot) {
        d->lineStartStyle = style;
        return;
    }
    writeEnding(d, true, style);
}

void LineAnnotation::setLineEndStyle(TermStyle style)
{
    auto *d = static_cast<LineAnnotationPrivate *>(d_ptr);
    if (!isTermStyle(style)) {
        qWarning("LineAnnotation::setLineEndStyle: %d is no line ending; nothing changed", static_cast<int>(style));
        return;
    }
    if (!d->coreAnnot) {
        d->lineEndStyle = style;
        return;
    }
    writeEnding(d, false, style);
}

// Before tying, this is a flag; afterwards it is the core subtype. A tied straight line thus
// reports false even if the flag was set earlier.
bool LineAnnotation::isLineClosed() const
{
    const auto *d = static_cast<const LineAnnotationPrivate *>(d_ptr);
    if (!d->coreAnnot) {
        return d->lineFlags & LineAnnotationPrivate::Closed;
    }
    return d->coreAnnot->getType() == ::Annot::typePolygon;
}

void LineAnnotation::setLineClosed(bool closed)
{
    auto *d = static_cast<LineAnnotationPrivate *>(d_ptr);
    if (!d->coreAnnot) {
        // Changes one bit and leaves ShowCaption, which shares lineFlags, as it was.
        d->lineFlags = closed ? (d->lineFlags | LineAnnotationPrivate::Closed) : (d->lineFlags & ~LineAnnotationPrivate::Closed);
        return;
    }
    // A tied straight line has no AnnotPolygon behind it, so the call ends here without a warning.
    auto *polygon = writableAs<AnnotPolygon>(d);
    if (!polygon) {
        return;
    }
    if (closed) {
        polygon->setType(::Annot::typePolygon);
        // The dimension intent has one value for polygons and another for polylines, so it must
        // follow the subtype. Closing a polyline with polylineDimension gives polygonDimension,
        // and opening it again restores the first value. polygonCloud is left alone in both
        // directions.
        if (polygon->getIntent() == AnnotPolygon::polylineDimension) {
            polygon->setIntent(AnnotPolygon::polygonDimension);
        }
    } else {
        polygon->setType(::Annot::typePolyLine);
        if (polygon->getIntent() == AnnotPolygon::polygonDimension) {
            polygon->setIntent(AnnotPolygon::polylineDimension);
        }
    }
}

QColor LineAnnotation::lineInnerColor() const
{
    const auto *d = static_cast<const LineAnnotationPrivate *>(d_ptr);
    if (!d->coreAnnot) {
        return d->lineInnerColor;
    }
    if (const auto *line = coreAs<AnnotLine>(d)) {
        return annotColorToColor(line->getInteriorColor());
    }
    if (const auto *polygon = coreAs<AnnotPolygon>(d)) {
        return annotColorToColor(polygon->getInteriorColor());
    }
    // A default QColor is invalid, which sets this case apart from a real colour such as black.
    return QColor();
}

void LineAnnotation::setLineInnerColor(const QColor &color)
{
    auto *d = static_cast<LineAnnotationPrivate *>(d_ptr);
    if (!d->coreAnnot) {
        d->lineInnerColor = color;
        return;
    }
    if (auto *line = writableAs<AnnotLine>(d)) {
        line->setInteriorColor(colorToAnnotColor(color));
    } else if (auto *polygon = writableAs<AnnotPolygon>(d)) {
        polygon->setInteriorColor(colorToAnnotColor(color));
    }
}

// A tied polyline gives 0 here, even if a length was set before it was tied, because leader lines
// are read from an AnnotLine alone.
double LineAnnotation::lineLeadingForwardPoint() const
{
    const auto *d = static_cast<const LineAnnotationPrivate *>(d_ptr);
    if (!d->coreAnnot) {
        return d->lineLeadingForwardPoint;
    }
    const auto *line = coreAs<AnnotLine>(d);
    return line ? line->getLeaderLineLength() : 0;
}

void LineAnnotation::setLineLeadingForwardPoint(double point)
{
    auto *d = static_cast<LineAnnotationPrivate *>(d_ptr);
    if (!acceptNumber("LineAnnotation::setLineLeadingForwardPoint", point)) {
        return;
    }
    if (!d->coreAnnot) {
        d->lineLeadingForwardPoint = point;
        return;
    }
    if (auto *line = writableAs<AnnotLine>(d)) {
        line->setLeaderLineLength(point);
    }
}

// Maps to the extension of the leader line, while the forward point maps to its length. The two
// are stored apart and do not affect each other here.
double LineAnnotation::lineLeadingBackPoint() const
{
    const auto *d = static_cast<const LineAnnotationPrivate *>(d_ptr);
    if (!d->coreAnnot) {
        return d->lineLeadingBackPoint;
    }
    const auto *line = coreAs<AnnotLine>(d);
    return line ? line->getLeaderLineExtension() : 0;
}

void LineAnnotation::setLineLeadingBackPoint(double point)
{
    auto *d = static_cast<LineAnnotationPrivate *>(d_ptr);
    if (!acceptNumber("LineAnnotation::setLineLeadingBackPoint", point)) {
        return;
    }
    if (!d->coreAnnot) {
        d->lineLeadingBackPoint = point;
        return;
    }
    if (auto *line = writableAs<AnnotLine>(d)) {
        line->setLeaderLineExtension(point);
    }
}

// A tied polyline or polygon reports false, whatever the pending flag held.
bool LineAnnotation::lineShowCaption() const
{
    const auto *d = static_cast<const LineAnnotationPrivate *>(d_ptr);
    if (!d->coreAnnot) {
        return d->lineFlags & LineAnnotationPrivate::ShowCaption;
    }
    const auto *line = coreAs<AnnotLine>(d);
    return line && line->getCaption();
}

void LineAnnotation::setLineShowCaption(bool show)
{
    auto *d = static_cast<LineAnnotationPrivate *>(d_ptr);
    if (!d->coreAnnot) {
        // The mask keeps the Closed bit that lives in the same field.
        d->lineFlags = show ? (d->lineFlags | LineAnnotationPrivate::ShowCaption) : (d->lineFlags & ~LineAnnotationPrivate::ShowCaption);
        return;
    }
    if (auto *line = writableAs<AnnotLine>(d)) {
        line->setCaption(show);
    }
}

LineAnnotation::LineIntent LineAnnotation::lineIntent() const
{
    const auto *d = static_cast<const LineAnnotationPrivate *>(d_ptr);
    if (!d->coreAnnot) {
        return d->lineIntent;
    }
    if (const auto *line = coreAs<AnnotLine>(d)) {
        // LineIntent has UnknownIntent in front of the values it shares with the core, hence the
        // shift by one, which setLineIntent takes off again. A public value of 2 is written as 1
        // and read back as 2.
        return static_cast<LineIntent>(line->getIntent() + 1);
    }
    if (const auto *polygon = coreAs<AnnotPolygon>(d)) {
        // Both polygonDimension and polylineDimension come back as Dimension; the difference
        // between them shows in isLineClosed().
        return polygon->getIntent() == AnnotPolygon::polygonCloud ? PolygonCloud : Dimension;
    }
    return UnknownIntent;
}

void LineAnnotation::setLineIntent(LineIntent intent)
{
    auto *d = static_cast<LineAnnotationPrivate *>(d_ptr);
    // Relies on UnknownIntent being the lowest enumerator and PolygonCloud the highest. It also
    // keeps stray values away from the unchecked cast further down.
    if (intent < UnknownIntent || intent > PolygonCloud) {
        qWarning("LineAnnotation::setLineIntent: %d is no line intent; nothing changed", static_cast<int>(intent));
        return;
    }
    if (!d->coreAnnot) {
        d->lineIntent = intent;
        return;
    }
    // UnknownIntent has no core value to write, so a tied annotation keeps its present intent.
    // While untied it can be stored, and then stands for no choice made.
    if (intent == UnknownIntent) {
        return;
    }
    if (auto *line = writableAs<AnnotLine>(d)) {
        // A straight line knows arrows and dimensions only.
        if (intent == PolygonCloud) {
            qWarning("LineAnnotation::setLineIntent: a straight line has no cloud intent; nothing changed");
            return;
        }
        line->setIntent(static_cast<AnnotLine::AnnotLineIntent>(intent - 1));
    } else if (auto *polygon = writableAs<AnnotPolygon>(d)) {
        if (intent == PolygonCloud) {
            polygon->setIntent(AnnotPolygon::polygonCloud);
        } else {
            // The subtype at this moment picks the dimension value; setLineClosed switches it if
            // the subtype changes later.
            polygon->setIntent(polygon->getType() == ::Annot::typePolygon ? AnnotPolygon::polygonDimension : AnnotPolygon::polylineDimension);
        }
    }
}

// Takes the type alone from annot and does not tie the two here. Points, colours and endings are
// not copied, since the getters read them from the core once coreAnnot is set.
Annotation *createLineAnnotationWrapper(::Annot *annot, ::Page *, DocumentData *)
{
    const LineAnnotation::LineType type = annot->getType() == ::Annot::typeLine ? LineAnnotation::StraightLine : LineAnnotation::Polyline;
    return new LineAnnotation(*new LineAnnotationPrivate(type));
}

// ---- GeomAnnotation ----

GeomAnnotation::GeomAnnotation() : Annotation(*new GeomAnnotationPrivate) { }

GeomAnnotation::GeomAnnotation(GeomAnnotationPrivate &dd) : Annotation(dd) { }

GeomAnnotation::~GeomAnnotation() = default;

Annotation::SubType GeomAnnotation::subType() const
{
    return AGeom;
}

// Shares this private object with the new wrapper, so createNativeAnnot can reach the core through
// setGeomInnerColor.
Annotation *GeomAnnotationPrivate::createAliasWrapper()
{
    return new GeomAnnotation(*this);
}

::Annot *GeomAnnotationPrivate::createNativeAnnot(::Page *destPage, DocumentData *doc)
{
    std::unique_ptr<GeomAnnotation> alias(static_cast<GeomAnnotation *>(createAliasWrapper()));
    std::optional<PDFRectangle> rect = nativeRect(this, destPage, "GeomAnnotationPrivate::createNativeAnnot");
    if (!rect) {
        return nullptr;
    }
    auto *annot = new AnnotGeometry(destPage->getDoc(), &*rect, geomType == GeomAnnotation::InscribedCircle ? ::Annot::typeCircle : ::Annot::typeSquare);
    // Must precede the colour setter, which would otherwise write geomInnerColor back onto itself.
    // The shape needs no setter call, as the constructor above has already received it.
    tieNew(this, annot, destPage, doc);
    applyPendingProperties();
    alias->setGeomInnerColor(geomInnerColor);
    return annot;
}

GeomAnnotation::GeomType GeomAnnotation::geomType() const
{
    const auto *d = static_cast<const GeomAnnotationPrivate *>(d_ptr);
    if (!d->coreAnnot) {
        return d->geomType;
    }
    return d->coreAnnot->getType() == ::Annot::typeSquare ? InscribedSquare : InscribedCircle;
}

void GeomAnnotation::setGeomType(GeomType type)
{
    auto *d = static_cast<GeomAnnotationPrivate *>(d_ptr);
    // Values outside the enum become InscribedSquare before either branch, so the pending field
    // and the core follow one rule.
    type = type == InscribedCircle ? InscribedCircle : InscribedSquare;
    if (!d->coreAnnot) {
        d->geomType = type;
        return;
    }
    if (auto *geom = writableAs<AnnotGeometry>(d)) {
        // Squares and circles share the class AnnotGeometry, so the shape can still change after
        // tying, unlike the line type.
        geom->setType(type == InscribedCircle ? ::Annot::typeCircle : ::Annot::typeSquare);
    }
}

QColor GeomAnnotation::geomInnerColor() const
{
    const auto *d = static_cast<const GeomAnnotationPrivate *>(d_ptr);
    if (!d->coreAnnot) {
        return d->geomInnerColor;
    }
    const auto *geom = coreAs<AnnotGeometry>(d);
    return geom ? annotColorToColor(geom->getInteriorColor()) : QColor();
}

void GeomAnnotation::setGeomInnerColor(const QColor &color)
{
    auto *d = static_cast<GeomAnnotationPrivate *>(d_ptr);
    if (!d->coreAnnot) {
        d->geomInnerColor = color;
        return;
    }
    if (auto *geom = writableAs<AnnotGeometry>(d)) {
        geom->setInteriorColor(colorToAnnotColor(color));
    }
}

// The arguments go unused: geomType() asks the core for the shape once the annotation is tied, so
// a default private object is enough.
Annotation *createGeomAnnotationWrapper(::Annot *, ::Page *, DocumentData *)
{
    return new GeomAnnotation(*new GeomAnnotationPrivate);
}

}
