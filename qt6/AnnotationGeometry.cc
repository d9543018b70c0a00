// Normalised page space (the displayed page on the unit square, y down) and
// PDF user space for annotation geometry.
#include <cmath>

#include <QDebug>

#include "annotations/Annot.h"
#include "annotations/AnnotPath.h"
#include "document/Page.h"
#include "interpreter/GfxState.h"
#include "qt6/AnnotationPrivate.h"

namespace Veldrin {

namespace {

// The six numbers map a point as x' = m0 x + m2 y + m4 and y' = m1 x + m3 y + m5. The translation
// m4, m5 does not enter the determinant, as shifting the plane cannot make a map singular.
double determinant(const AnnotationTransform &m)
{
    return m[0] * m[3] - m[2] * m[1];
}

// Singular also when the matrix holds no finite numbers (a crop box of zero
// size divides by zero).
bool isSingular(const AnnotationTransform &m)
{
    const double det = determinant(m);
    return !std::isfinite(det) || det == 0;
}

// Callers go on with the point (0, 0) after this warning instead of failing.
void warnSingular()
{
    qWarning("Tried to invert singular matrix, something won't work");
}

// The inverse image of (x, y) under m, which must not be singular.
std::array<double, 2> invert(const AnnotationTransform &m, double x, double y)
{
    const double det = determinant(m);
    // The translation is taken off first, then the 2x2 part is undone by its adjugate over the
    // determinant. For a 100 by 200 page, m = {0.01, 0, 0, -0.005, 0, 1} and det = -0.00005, so
    // (0.5, 0.5) gives x = -0.0025 / -0.00005 = 50 and y = -0.005 / -0.00005 = 100.
    return { (m[3] * (x - m[4]) - m[2] * (y - m[5])) / det, (m[0] * (y - m[5]) - m[1] * (x - m[4])) / det };
}

// cos and sin of a rotation in degrees, exact for the right angles.
void rotationCosSin(int degrees, double *c, double *s)
{
    // std::cos of a right angle in radians gives a tiny remainder instead of 0, which would leave
    // upright rectangles slightly skewed.
    switch (degrees) {
    case 90:
        *c = 0;
        *s = 1;
        return;
    case 180:
        *c = -1;
        *s = 0;
        return;
    case 270:
        *c = 0;
        *s = -1;
        return;
    default:
        *c = std::cos(degrees * M_PI / 180.0);
        *s = std::sin(degrees * M_PI / 180.0);
    }
}

}

AnnotationTransform AnnotationPrivate::normalizationFromPageState(const ::Page *page, int rotation)
{
    const PDFRectangle *crop = page->getCropBox();
    // At 72 by 72 a device unit is one point, so the matrix can be divided by the crop size, which
    // is in points too.
    const GfxState state(72.0, 72.0, crop, rotation, true);
    const double *c = state.getCTM();
    double w = page->getCropWidth();
    double h = page->getCropHeight();
    // A quarter turn exchanges the displayed sides: a 612 by 792 page turned by 90 is shown 792
    // wide and 612 high, so x must be divided by 792.
    if (rotation == 90 || rotation == 270) {
        std::swap(w, h);
    }
    // Even entries produce x and are divided by the width, odd entries produce y and are divided
    // by the height.
    return { c[0] / w, c[1] / h, c[2] / w, c[3] / h, c[4] / w, c[5] / h };
}

AnnotationTransform AnnotationPrivate::pageToNormalizedTransform() const
{
    const int r = corePage->getRotate();
    const AnnotationTransform m = normalizationFromPageState(corePage, r);
    // An annotation that turns with the page needs just the page's matrix. One with flagNoRotate
    // stays upright on screen, so its points are first turned about its own corner.
    if (r == 0 || !(coreAnnot->getFlags() & ::Annot::flagNoRotate)) {
        return m;
    }
    // p -> M(c + R(p - c)) with c the top-left corner of the rectangle.
    double cs, sn;
    rotationCosSin(r, &cs, &sn);
    const double cx = coreAnnot->getXMin();
    const double cy = coreAnnot->getYMax();
    // R as a transform: (cs, sn, -sn, cs, tx, ty), translation c - R c.
    const AnnotationTransform t = { cs, sn, -sn, cs, cx - (cs * cx - sn * cy), cy - (sn * cx + cs * cy) };
    // This is the product that applies t first and m second. The order matters, since t works in
    // PDF space and m leaves it.
    return { m[0] * t[0] + m[2] * t[1],
             m[1] * t[0] + m[3] * t[1],
             m[0] * t[2] + m[2] * t[3],
             m[1] * t[2] + m[3] * t[3],
             m[0] * t[4] + m[2] * t[5] + m[4],
             m[1] * t[4] + m[3] * t[5] + m[5] };
}

QPointF AnnotationPrivate::toNormalized(double x, double y) const
{
    const AnnotationTransform m = pageToNormalizedTransform();
    const double nx = m[0] * x + m[2] * y + m[4];
    const double ny = m[1] * x + m[3] * y + m[5];
    // A page without area has no normalised space.
    if (!std::isfinite(nx) || !std::isfinite(ny)) {
        return QPointF(0, 0);
    }
    return QPointF(nx, ny);
}

std::optional<std::array<double, 2>> AnnotationPrivate::fromNormalized(const QPointF &point) const
{
    // There are two outcomes for bad input: a point that is not finite, before or after the
    // conversion, gives nullopt, while a singular page gives (0, 0) and a warning.
    if (!std::isfinite(point.x()) || !std::isfinite(point.y())) {
        return std::nullopt;
    }
    const AnnotationTransform m = pageToNormalizedTransform();
    if (isSingular(m)) {
        warnSingular();
        return std::array<double, 2> { 0, 0 };
    }
    const std::array<double, 2> p = invert(m, point.x(), point.y());
    // Finite input can still overflow when the determinant is very small.
    if (!std::isfinite(p[0]) || !std::isfinite(p[1])) {
        return std::nullopt;
    }
    return p;
}

std::optional<PDFRectangle> AnnotationPrivate::rectToPdfRectangle(const ::Page *page, const QRectF &rect, int flags)
{
    if (!std::isfinite(rect.left()) || !std::isfinite(rect.top()) || !std::isfinite(rect.width()) || !std::isfinite(rect.height())) {
        return std::nullopt;
    }
    const int rotation = page->getRotate();
    const AnnotationTransform m = normalizationFromPageState(page, rotation);
    // On a singular page both corners stay at the origin, so the result is an empty rectangle
    // there and not a failure.
    std::array<double, 2> a { 0, 0 }, b { 0, 0 };
    if (isSingular(m)) {
        warnSingular();
        warnSingular();
    } else {
        a = invert(m, rect.left(), rect.top());
        b = invert(m, rect.left() + rect.width(), rect.top() + rect.height());
    }
    // The y flip and the page rotation can exchange the corners, so they are sorted before use.
    const double minX = std::min(a[0], b[0]);
    const double maxX = std::max(a[0], b[0]);
    const double minY = std::min(a[1], b[1]);
    const double maxY = std::max(a[1], b[1]);
    const double w = maxX - minX;
    const double h = maxY - minY;
    PDFRectangle result;
    // The other branches build the upright rectangle of an annotation that does not turn with the
    // page. Its top-left corner is the PDF point displayed at the top left of the given area,
    // which matches the pivot in pageToNormalizedTransform.
    if (!(flags & Annotation::NoRotate) || rotation == 0) {
        result = PDFRectangle(minX, minY, maxX, maxY);
    } else if (rotation == 90) {
        // At 90 the displayed top left is (minX, minY), and the displayed width is the PDF height.
        // A box from (100, 200) to (150, 220) has w = 50 and h = 20 and becomes (100, 150) to
        // (120, 200).
        result = PDFRectangle(minX, minY - w, minX + h, minY);
    } else if (rotation == 180) {
        // A half turn keeps the sides as they are and puts the anchor at (maxX, minY).
        result = PDFRectangle(maxX, minY - h, maxX + w, minY);
    } else {
        result = PDFRectangle(maxX, maxY - w, maxX + h, maxY);
    }
    // Finite corners can still overflow in the differences and sums above.
    if (!std::isfinite(result.x1) || !std::isfinite(result.y1) || !std::isfinite(result.x2) || !std::isfinite(result.y2)) {
        return std::nullopt;
    }
    return result;
}

std::unique_ptr<AnnotPath> AnnotationPrivate::pointsToAnnotPath(const QList<QPointF> &points) const
{
    std::vector<AnnotCoord> coords;
    coords.reserve(static_cast<size_t>(points.size()));
    for (const QPointF &point : points) {
        const std::optional<std::array<double, 2>> p = fromNormalized(point);
        // One point that cannot be converted drops the whole path, so a caller gets null and not a
        // shortened path. An empty list gives an empty path, not null.
        if (!p) {
            return nullptr;
        }
        coords.emplace_back((*p)[0], (*p)[1]);
    }
    return std::make_unique<AnnotPath>(std::move(coords));
}

}
