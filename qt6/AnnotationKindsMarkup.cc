// The highlight kind (highlight, squiggly, underline, strike-out), the ink
// kind and the caret kind.
#include <QDebug>

#include "annotations/AnnotGeometry.h"
#include "annotations/AnnotPath.h"
#include "annotations/AnnotTextMarkup.h"
#include "document/Page.h"
#include "qt6/AnnotationKindsSupport.h"

namespace Veldrin {

using namespace kinds;

namespace {

::Annot::AnnotSubtype markupSubtype(HighlightAnnotation::HighlightType type)
{
    switch (type) {
    case HighlightAnnotation::Squiggly:
        return ::Annot::typeSquiggly;
    case HighlightAnnotation::Underline:
        return ::Annot::typeUnderline;
    case HighlightAnnotation::StrikeOut:
        return ::Annot::typeStrikeOut;
    // Takes in Highlight itself and values outside the enum, so the result is a valid text markup
    // subtype for whatever comes in.
    default:
        return ::Annot::typeHighlight;
    }
}

}

// ---- HighlightAnnotation ----

HighlightAnnotation::HighlightAnnotation() : Annotation(*new HighlightAnnotationPrivate) { }

// Used for wrapping a private object that already exists, either a shared one from
// createAliasWrapper or a fresh one from createHighlightAnnotationWrapper.
HighlightAnnotation::HighlightAnnotation(HighlightAnnotationPrivate &dd) : Annotation(dd) { }

HighlightAnnotation::~HighlightAnnotation() = default;

Annotation::SubType HighlightAnnotation::subType() const
{
    return AHighlight;
}

Annotation *HighlightAnnotationPrivate::createAliasWrapper()
{
    return new HighlightAnnotation(*this);
}

::Annot *HighlightAnnotationPrivate::createNativeAnnot(::Page *destPage, DocumentData *doc)
{
    // Goes through the public setter by way of an alias on this private object, so the corner
    // reordering and the checks in setHighlightQuads are not repeated here.
    std::unique_ptr<HighlightAnnotation> alias(static_cast<HighlightAnnotation *>(createAliasWrapper()));
    std::optional<PDFRectangle> rect = nativeRect(this, destPage, "HighlightAnnotationPrivate::createNativeAnnot");
    if (!rect) {
        return nullptr;
    }
    // The subtype goes in through the constructor, which is why no setHighlightType call follows.
    auto *annot = new AnnotTextMarkup(destPage->getDoc(), &*rect, markupSubtype(highlightType));
    // setHighlightQuads chooses between pending field and core by coreAnnot, so the quads reach
    // the new object only after this tie.
    tieNew(this, annot, destPage, doc);
    applyPendingProperties();
    alias->setHighlightQuads(highlightQuads);
    alias.reset();
    // highlightQuads() now builds its list from the core, and the pending copy would just take up
    // memory.
    highlightQuads.clear();
    return annot;
}

HighlightAnnotation::HighlightType HighlightAnnotation::highlightType() const
{
    const auto *d = static_cast<const HighlightAnnotationPrivate *>(d_ptr);
    if (!d->coreAnnot) {
        return d->highlightType;
    }
    switch (d->coreAnnot->getType()) {
    case ::Annot::typeHighlight:
        return Highlight;
    case ::Annot::typeSquiggly:
        return Squiggly;
    case ::Annot::typeUnderline:
        return Underline;
    // The three other subtypes of this kind are named above, which leaves strike-out for the
    // default.
    default:
        return StrikeOut;
    }
}

void HighlightAnnotation::setHighlightType(HighlightType type)
{
    auto *d = static_cast<HighlightAnnotationPrivate *>(d_ptr);
    // An out-of-range type falls back to Highlight without a warning. The test relies on Highlight
    // being the lowest enumerator and StrikeOut the highest.
    if (type < Highlight || type > StrikeOut) {
        type = Highlight;
    }
    if (!d->coreAnnot) {
        d->highlightType = type;
        return;
    }
    if (auto *markup = writableAs<AnnotTextMarkup>(d)) {
        markup->setType(markupSubtype(type));
    }
}

QList<HighlightAnnotation::Quad> HighlightAnnotation::highlightQuads() const
{
    const auto *d = static_cast<const HighlightAnnotationPrivate *>(d_ptr);
    if (!d->coreAnnot) {
        return d->highlightQuads;
    }
    QList<Quad> quads;
    const auto *markup = coreAs<AnnotTextMarkup>(d);
    // A failed cast and a markup without quadrilaterals both end up as null here, and both give an
    // empty list.
    const AnnotQuadrilaterals *q = markup ? markup->getQuadrilaterals() : nullptr;
    if (!q) {
        return quads;
    }
    for (int i = 0; i < q->getQuadrilateralsLength(); ++i) {
        Quad quad;
        quad.corners[0] = d->toNormalized(q->getX1(i), q->getY1(i));
        quad.corners[1] = d->toNormalized(q->getX2(i), q->getY2(i));
        // Core points 3 and 4 are swapped on the way out, undoing the order in which
        // setHighlightQuads writes them. Corners 0, 1, 2, 3 are stored as 0, 1, 3, 2, so corner 2
        // is found in point 4 and corner 3 in point 3.
        quad.corners[2] = d->toNormalized(q->getX4(i), q->getY4(i));
        quad.corners[3] = d->toNormalized(q->getX3(i), q->getY3(i));
        // The core quad is built from corner coordinates alone, so the caps and the feather width
        // are fixed values here. What a caller set for them can be read back while the annotation
        // is untied, but not afterwards.
        quad.capAtStart = true;
        quad.capAtEnd = true;
        quad.featherWidth = 0.1;
        quads << quad;
    }
    return quads;
}

void HighlightAnnotation::setHighlightQuads(const QList<Quad> &quads)
{
    auto *d = static_cast<HighlightAnnotationPrivate *>(d_ptr);
    QList<QPointF> corners;
    // Tested before the corner list is built, so a refused count costs no memory. The factor 4LL
    // makes the product at least 64 bits wide even where qsizetype is 32.
    if (!acceptPointCount("HighlightAnnotation::setHighlightQuads", 4LL * quads.size())) {
        return;
    }
    for (const Quad &quad : quads) {
        // The core's corner order: the pairs of each side, the lower pair
        // swapped.
        corners << quad.corners[0] << quad.corners[1] << quad.corners[3] << quad.corners[2];
    }
    if (!acceptPoints("HighlightAnnotation::setHighlightQuads", corners)) {
        return;
    }
    if (!d->coreAnnot) {
        d->highlightQuads = quads;
        return;
    }
    auto *markup = writableAs<AnnotTextMarkup>(d);
    if (!markup) {
        return;
    }
    // Comes after the untied branch, so an empty list can be stored as pending, while a tied
    // markup keeps the quads it has.
    if (quads.isEmpty()) {
        qWarning("HighlightAnnotation::setHighlightQuads: a text markup needs at least one quad; nothing changed");
        return;
    }
    // All corners go through one conversion, so a single failure rejects the whole set before the
    // markup is touched.
    const std::unique_ptr<AnnotPath> path = d->pointsToAnnotPath(corners);
    if (!path) {
        qWarning("HighlightAnnotation::setHighlightQuads: a point lies outside PDF space; nothing changed");
        return;
    }
    const qsizetype count = quads.size();
    auto core = std::make_unique<AnnotQuadrilaterals::AnnotQuadrilateral[]>(static_cast<size_t>(count));
    for (qsizetype i = 0; i < count; ++i) {
        // Quad i owns four consecutive path points: quad 0 reads points 0 to 3 and quad 1 reads
        // points 4 to 7. This holds only while the path keeps one point per corner in the order of
        // the list above.
        const int k = static_cast<int>(4 * i);
        core[i] = AnnotQuadrilaterals::AnnotQuadrilateral(path->getX(k), path->getY(k), path->getX(k + 1), path->getY(k + 1), path->getX(k + 2), path->getY(k + 2),
                                                          path->getX(k + 3), path->getY(k + 3));
    }
    const AnnotQuadrilaterals set(std::move(core), static_cast<int>(count));
    markup->setQuadrilaterals(set);
}

// Ignores its arguments, because highlightType() and highlightQuads() read from the core once the
// annotation is tied.
Annotation *createHighlightAnnotationWrapper(::Annot *, ::Page *, DocumentData *)
{
    return new HighlightAnnotation(*new HighlightAnnotationPrivate);
}

// ---- InkAnnotation ----

InkAnnotation::InkAnnotation() : Annotation(*new InkAnnotationPrivate) { }

InkAnnotation::InkAnnotation(InkAnnotationPrivate &dd) : Annotation(dd) { }

InkAnnotation::~InkAnnotation() = default;

Annotation::SubType InkAnnotation::subType() const
{
    return AInk;
}

Annotation *InkAnnotationPrivate::createAliasWrapper()
{
    return new InkAnnotation(*this);
}

::Annot *InkAnnotationPrivate::createNativeAnnot(::Page *destPage, DocumentData *doc)
{
    // The order matters as for the other kinds: rectangle first, so that failure creates nothing,
    // then the tie, then the setter that needs it.
    std::unique_ptr<InkAnnotation> alias(static_cast<InkAnnotation *>(createAliasWrapper()));
    std::optional<PDFRectangle> rect = nativeRect(this, destPage, "InkAnnotationPrivate::createNativeAnnot");
    if (!rect) {
        return nullptr;
    }
    auto *annot = new AnnotInk(destPage->getDoc(), &*rect);
    tieNew(this, annot, destPage, doc);
    applyPendingProperties();
    alias->setInkPaths(inkPaths);
    alias.reset();
    // Emptied after the setter has read it, since inkPaths() serves the strokes from the core from
    // now on.
    inkPaths.clear();
    return annot;
}

QList<QList<QPointF>> InkAnnotation::inkPaths() const
{
    const auto *d = static_cast<const InkAnnotationPrivate *>(d_ptr);
    if (!d->coreAnnot) {
        return d->inkPaths;
    }
    QList<QList<QPointF>> paths;
    const auto *ink = coreAs<AnnotInk>(d);
    if (!ink) {
        return paths;
    }
    for (const std::unique_ptr<AnnotPath> &path : ink->getInkList()) {
        QList<QPointF> points;
        // A null core path still adds an empty list, so index n of the result stays index n of the
        // core's ink list.
        if (path) {
            for (const AnnotCoord &c : path->getCoords()) {
                points << d->toNormalized(c.getX(), c.getY());
            }
        }
        paths << points;
    }
    return paths;
}

void InkAnnotation::setInkPaths(const QList<QList<QPointF>> &paths)
{
    auto *d = static_cast<InkAnnotationPrivate *>(d_ptr);
    long long total = 0;
    for (const QList<QPointF> &path : paths) {
        // Points are summed over all paths because the limit applies to the annotation as a whole:
        // many short paths can exceed it although none does alone.
        total += path.size();
        if (!acceptPoints("InkAnnotation::setInkPaths", path)) {
            return;
        }
    }
    if (!acceptPointCount("InkAnnotation::setInkPaths", total)) {
        return;
    }
    if (!d->coreAnnot) {
        d->inkPaths = paths;
        return;
    }
    auto *ink = writableAs<AnnotInk>(d);
    if (!ink) {
        return;
    }
    // Covers both an empty outer list and one that holds nothing but empty paths. An empty path
    // next to filled ones passes: lengths 3, 0 and 2 make a total of 5.
    if (total == 0) {
        qWarning("InkAnnotation::setInkPaths: an ink annotation needs at least one point; nothing changed");
        return;
    }
    // The core paths are collected in full before the ink list is replaced. If the third path
    // fails to convert, the first two are freed with this vector and the old strokes remain.
    std::vector<std::unique_ptr<AnnotPath>> corePaths;
    corePaths.reserve(static_cast<size_t>(paths.size()));
    for (const QList<QPointF> &path : paths) {
        std::unique_ptr<AnnotPath> corePath = d->pointsToAnnotPath(path);
        if (!corePath) {
            qWarning("InkAnnotation::setInkPaths: a point lies outside PDF space; nothing changed");
            return;
        }
        corePaths.push_back(std::move(corePath));
    }
    ink->setInkList(corePaths);
}

Annotation *createInkAnnotationWrapper(::Annot *, ::Page *, DocumentData *)
{
    return new InkAnnotation(*new InkAnnotationPrivate);
}

// ---- CaretAnnotation ----

CaretAnnotation::CaretAnnotation() : Annotation(*new CaretAnnotationPrivate) { }

CaretAnnotation::CaretAnnotation(CaretAnnotationPrivate &dd) : Annotation(dd) { }

CaretAnnotation::~CaretAnnotation() = default;

Annotation::SubType CaretAnnotation::subType() const
{
    return ACaret;
}

Annotation *CaretAnnotationPrivate::createAliasWrapper()
{
    return new CaretAnnotation(*this);
}

::Annot *CaretAnnotationPrivate::createNativeAnnot(::Page *destPage, DocumentData *doc)
{
    // Works like the other kinds, but the caret symbol is a plain value, so there is no pending
    // list to empty at the end.
    std::unique_ptr<CaretAnnotation> alias(static_cast<CaretAnnotation *>(createAliasWrapper()));
    std::optional<PDFRectangle> rect = nativeRect(this, destPage, "CaretAnnotationPrivate::createNativeAnnot");
    if (!rect) {
        return nullptr;
    }
    auto *annot = new AnnotCaret(destPage->getDoc(), &*rect);
    tieNew(this, annot, destPage, doc);
    applyPendingProperties();
    alias->setCaretSymbol(caretSymbol);
    return annot;
}

CaretAnnotation::CaretSymbol CaretAnnotation::caretSymbol() const
{
    const auto *d = static_cast<const CaretAnnotationPrivate *>(d_ptr);
    if (!d->coreAnnot) {
        return d->caretSymbol;
    }
    const auto *caret = coreAs<AnnotCaret>(d);
    // Whatever is not symbolP reads as NoSymbol, including a tied object that is no AnnotCaret.
    return caret && caret->getSymbol() == AnnotCaret::symbolP ? Paragraph : NoSymbol;
}

void CaretAnnotation::setCaretSymbol(CaretSymbol symbol)
{
    auto *d = static_cast<CaretAnnotationPrivate *>(d_ptr);
    // An unknown symbol is refused with a warning and the old one kept, whereas setHighlightType
    // replaces an unknown type with a default.
    if (symbol != NoSymbol && symbol != Paragraph) {
        qWarning("CaretAnnotation::setCaretSymbol: %d is no caret symbol; nothing changed", static_cast<int>(symbol));
        return;
    }
    if (!d->coreAnnot) {
        d->caretSymbol = symbol;
        return;
    }
    if (auto *caret = writableAs<AnnotCaret>(d)) {
        caret->setSymbol(symbol == Paragraph ? AnnotCaret::symbolP : AnnotCaret::symbolNone);
    }
}

// Starts from a default private object; caretSymbol() takes the real value from the core after
// tying.
Annotation *createCaretAnnotationWrapper(::Annot *, ::Page *, DocumentData *)
{
    return new CaretAnnotation(*new CaretAnnotationPrivate);
}

}
