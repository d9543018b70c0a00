/*
 * Builds small annotated PDFs in memory, opens and saves them, and reads the saved file back
 * through qpdf so that a test can compare what the library holds with what an independent tool
 * sees. pdfWithAnnotations feeds openAnnotationData; saveAnnotationDocument returns a path for
 * qpdfObjects, whose result is then passed to the lookup functions. Message capture is separate:
 * Qt messages and core errors go into one process-wide list guarded by a mutex, which an
 * AnnotationMessages object empties and hooks up when constructed.
 */
#include "tests/qt6/AnnotationTestSupport.h"

#include <atomic>
#include <mutex>

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include "annotations/AnnotGeometry.h"
#include "document/Page.h"
#include "qt6/Converter.h"
#include "qt6/Conversions.h"
#include "tests/support/PdfBuilder.h"
#include "tests/support/TempFiles.h"
#include "tests/support/ToolRunner.h"

using namespace Veldrin;

namespace {

std::mutex messagesMutex;
// Returns a reference to the shared list, so a caller has to hold messagesMutex for as long as it
// uses the result.
QStringList &messages()
{
    static QStringList list;
    return list;
}
// There is one slot for the whole process, so AnnotationMessages objects have to live one at a
// time for the right handler to be restored.
QtMessageHandler previousHandler = nullptr;

void record(const QString &text)
{
    std::scoped_lock locked(messagesMutex);
    messages() << text;
}

// Reaches the protected record pointer of any wrapper.
struct RecordAccess : Annotation
{
    // C++ lets a derived class name a protected member only through its own type, hence
    // &RecordAccess::d_ptr. The resulting member pointer still applies to any Annotation, so no
    // cast is needed.
    static AnnotationPrivate *of(const Annotation *a) { return a->*(&RecordAccess::d_ptr); }
};

}

AnnotationMessages::AnnotationMessages()
{
    clear();
    // The lambda captures nothing because Qt takes a plain function pointer here; that is why the
    // list and its mutex are globals. The message type is dropped, so debug output and warnings
    // are recorded alike.
    previousHandler = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &text) { record(text); });
    setDebugErrorFunction([](const QString &text, const QVariant &) { record(text); }, QVariant());
}

AnnotationMessages::~AnnotationMessages()
{
    setDebugErrorFunction(nullptr, QVariant());
    qInstallMessageHandler(previousHandler);
}

bool AnnotationMessages::contains(const QString &fragment) const
{
    std::scoped_lock locked(messagesMutex);
    for (const QString &m : messages()) {
        if (m.contains(fragment)) {
            return true;
        }
    }
    return false;
}

QString AnnotationMessages::joined() const
{
    std::scoped_lock locked(messagesMutex);
    return messages().join(QLatin1Char('\n'));
}

void AnnotationMessages::clear()
{
    std::scoped_lock locked(messagesMutex);
    messages().clear();
}

class TestSquarePrivate : public AnnotationPrivate
{
public:
    explicit TestSquarePrivate(bool refuseA) : refuse(refuseA) { }

    Annotation *createAliasWrapper() override { return new TestSquare(*this); }

    ::Annot *createNativeAnnot(::Page *destPage, DocumentData *doc) override
    {
        // Refusal comes before any core object is built, so there is nothing to undo.
        if (refuse) {
            return nullptr;
        }
        std::optional<PDFRectangle> rect = rectToPdfRectangle(destPage, boundary, flags);
        if (!rect) {
            return nullptr;
        }
        auto *annot = new AnnotGeometry(destPage->getDoc(), &*rect, ::Annot::typeSquare);
        adoptNativeAnnot(annot, destPage, doc);
        applyPendingProperties();
        return annot;
    }

    bool refuse;
};

TestSquare::TestSquare(bool refuse) : Annotation(*new TestSquarePrivate(refuse)) { }

TestSquare::TestSquare(TestSquarePrivate &dd) : Annotation(dd) { }

AnnotationPrivate *recordOf(const Annotation *annotation)
{
    return RecordAccess::of(annotation);
}

std::unique_ptr<Document> openAnnotationData(const std::string &bytes)
{
    return std::unique_ptr<Document>(Document::loadFromData(QByteArray::fromStdString(bytes)));
}

std::string saveAnnotationDocument(const Document &doc)
{
    // Each call takes the next number, so a test can save several times and still compare the
    // earlier files. The counter is atomic so that concurrent calls get different names.
    static std::atomic<int> counter = 0;
    const std::string path = tempPath("annotation-core-" + std::to_string(++counter) + ".pdf");
    std::unique_ptr<PDFConverter> converter(doc.pdfConverter());
    converter->setOutputFileName(QString::fromStdString(path));
    converter->setPDFOptions(PDFConverter::SaveWithChanges);
    // EXPECT rather than ASSERT, which cannot be used in a function that returns a value. The path
    // is therefore returned even when the save failed.
    EXPECT_TRUE(converter->convert());
    return path;
}

std::string pdfWithAnnotations(const std::vector<std::string> &annotations, const std::string &pageExtra)
{
    PdfBuilder b;
    // The page tree and the page refer to each other, so both numbers are reserved with null
    // objects first and the real dictionaries are set once all the references are known.
    const int pages = b.add("null");
    const int content = b.addStream("", "0 0 1 rg 10 10 50 50 re f");
    std::string refs;
    const int page = b.add("null");
    for (size_t i = 0; i < annotations.size(); ++i) {
        const int num = b.add(annotations[i]);
        // Annotations numbered 5 and 6 give "5 0 R 6 0 R "; the trailing space is harmless inside
        // the array, and no annotations give an empty Annots.
        refs += std::to_string(num) + " 0 R ";
    }
    b.set(page, "<< /Type /Page /Parent " + std::to_string(pages) + " 0 R /MediaBox [0 0 600 800] /Contents " + std::to_string(content) + " 0 R /Annots [" +
                        refs + "] " + pageExtra + " >>");
    b.set(pages, "<< /Type /Pages /Kids [" + std::to_string(page) + " 0 R] /Count 1 >>");
    b.setRoot(b.add("<< /Type /Catalog /Pages " + std::to_string(pages) + " 0 R >>"));
    return b.build();
}

QJsonObject qpdfObjects(const std::string &path)
{
    int status = 0;
    const std::string json = runTool("qpdf --json=2 --json-key=qpdf " + shellQuote(path) + " 2>/dev/null", &status);
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(json));
    const QJsonArray qpdf = doc.object().value(QStringLiteral("qpdf")).toArray();
    // In version 2 of qpdf's JSON the array holds a header first and the object map second. Output
    // that is empty or not JSON parses to an empty array, so a failed run ends here as an empty
    // object.
    return qpdf.size() > 1 ? qpdf.at(1).toObject() : QJsonObject();
}

QJsonValue qpdfObject(const QJsonObject &objects, const QString &ref)
{
    // For "7 0 R" this reads the "value" member of "obj:7 0 R". A missing object gives an
    // undefined value instead of an error, which callers notice through isObject() or an empty
    // conversion.
    return objects.value(QStringLiteral("obj:") + ref).toObject().value(QStringLiteral("value"));
}

QJsonValue qpdfObject(const QJsonObject &objects, int num)
{
    return qpdfObject(objects, QStringLiteral("%1 0 R").arg(num));
}

QString refText(Ref ref)
{
    return QStringLiteral("%1 %2 R").arg(ref.num).arg(ref.gen);
}

std::vector<QString> qpdfPageAnnots(const QJsonObject &objects, const std::string &path)
{
    int status = 0;
    const std::string json = runTool("qpdf --json=2 --json-key=pages " + shellQuote(path) + " 2>/dev/null", &status);
    const QJsonArray pages = QJsonDocument::fromJson(QByteArray::fromStdString(json)).object().value(QStringLiteral("pages")).toArray();
    std::vector<QString> result;
    if (pages.isEmpty()) {
        return result;
    }
    QJsonValue annots = qpdfObject(objects, pages.at(0).toObject().value(QStringLiteral("object")).toString()).toObject().value(QStringLiteral("/Annots"));
    // Annots may be a direct array or a reference, which qpdf writes as a string such as "9 0 R";
    // a reference is followed once before the entries are read.
    if (annots.isString()) {
        annots = qpdfObject(objects, annots.toString());
    }
    for (const QJsonValue &v : annots.toArray()) {
        result.push_back(v.toString());
    }
    return result;
}
