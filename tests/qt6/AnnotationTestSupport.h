#pragma once

#include <memory>
#include <string>

#include <QJsonObject>
#include <QStringList>

#include "qt6/Annotation.h"
#include "qt6/AnnotationPrivate.h"
#include "qt6/Document.h"
#include "syntax/Object.h"

// Helpers of the annotation-core tests.

// Qt warnings and core errors (through the frontend's debug hook) while it
// lives.
class AnnotationMessages
{
public:
    AnnotationMessages();
    ~AnnotationMessages();
    AnnotationMessages(const AnnotationMessages &) = delete;
    AnnotationMessages &operator=(const AnnotationMessages &) = delete;

    bool contains(const QString &fragment) const;
    QString joined() const;
    void clear();
};

// A minimal kind: a detached square whose core annotation is a Square, or,
// with refuse, one that creates no core annotation.
class TestSquarePrivate;
class TestSquare : public Veldrin::Annotation
{
public:
    explicit TestSquare(bool refuse = false);
    explicit TestSquare(TestSquarePrivate &dd);
    SubType subType() const override { return AGeom; }
};

// The record of a wrapper (for the tests that look at the core annotation).
Veldrin::AnnotationPrivate *recordOf(const Veldrin::Annotation *annotation);

std::unique_ptr<Veldrin::Document> openAnnotationData(const std::string &bytes);
// Saves with changes into a new temporary file; its path.
std::string saveAnnotationDocument(const Veldrin::Document &doc);

// A one-page PDF (media box [0 0 600 800]) with the annotation dictionaries
// as indirect objects listed in its Annots, and page extras such as
// "/Rotate 90 /CropBox [...]".
std::string pdfWithAnnotations(const std::vector<std::string> &annotations, const std::string &pageExtra = "");

// qpdf --json=2 objects: key "obj:N 0 R" → value; empty when qpdf fails.
QJsonObject qpdfObjects(const std::string &path);
QJsonValue qpdfObject(const QJsonObject &objects, int num);
QJsonValue qpdfObject(const QJsonObject &objects, const QString &ref);
// "N G R"
QString refText(Ref ref);
// The references listed in the first page's Annots, as "N G R".
std::vector<QString> qpdfPageAnnots(const QJsonObject &objects, const std::string &path);
