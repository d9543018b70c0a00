#pragma once

// Helpers shared by the files of the text, line, geometry, highlight, stamp,
// ink and caret kinds.

#include <memory>
#include <optional>

#include <QList>
#include <QPointF>
#include <QString>

#include "base/GooString.h"
#include "document/PDFRectangle.h"
#include "qt6/AnnotationPrivate.h"

namespace Veldrin {
namespace kinds {

// The core annotation of the record as T, or null (detached or another kind).
template<typename T>
T *coreAs(const AnnotationPrivate *d)
{
    return d->coreAnnot ? dynamic_cast<T *>(d->coreAnnot) : nullptr;
}

// The same, but only when the record may still write to it.
template<typename T>
T *writableAs(const AnnotationPrivate *d)
{
    return d->canWrite() ? coreAs<T>(d) : nullptr;
}

// Whether a setter may take these points: finite coordinates, at most
// maxAnnotationPoints of them; otherwise the reason is logged under `what`.
bool acceptPoints(const char *what, const QList<QPointF> &points);
bool acceptPointCount(const char *what, long long count);
bool acceptNumber(const char *what, double value);

// The first steps of every createNativeAnnot: the document, page and PDF
// rectangle of the pending boundary; nullopt (logged) when the boundary is
// not finite or the page has no document, and then nothing is created.
std::optional<PDFRectangle> nativeRect(AnnotationPrivate *d, ::Page *page, const char *what);
// Ties the record to a core annotation it has just constructed: the
// construction's reference becomes the record's.
void tieNew(AnnotationPrivate *d, ::Annot *annot, ::Page *page, DocumentData *doc);

// Names (icons) cross as Latin-1.
std::unique_ptr<GooString> latin1(const QString &s);
QString fromLatin1(const GooString *s);

}
}
