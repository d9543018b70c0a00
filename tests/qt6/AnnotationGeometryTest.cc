#include <cmath>
#include <map>
#include <sstream>

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include "annotations/Annot.h"
#include "qt6/Annotation.h"
#include "qt6/AnnotationPrivate.h"
#include "qt6/Document.h"
#include "qt6/Page.h"
#include "tests/qt6/AnnotationTestSupport.h"
#include "tests/qt6/QtTestSupport.h"
#include "tests/support/ToolRunner.h"

using namespace Veldrin;

namespace {

struct JsAnnot
{
    int page;
    int num;
    QString subtype;
    QRectF rect;
    QPointF corner;
    QSizeF size;
};

int directKey(int index)
{
    return -1000 - index;
}

std::vector<JsAnnot> pdfjsAnnots(const std::string &path)
{
    std::string why;
    if (!havePdfjs(&why)) {
        ADD_FAILURE() << "pdf.js is needed for this test: " << why;
        return {};
    }
    int status = 0;
    const std::string out = runTool("timeout 120 node " VELDRIN_SOURCE_DIR "/tests/qt6/pdfjs_annotrects.mjs " + shellQuote(pdfjsDir()) + " " + shellQuote(path) + " 2>/dev/null",
                                    &status);
    EXPECT_EQ(toolExitCode(status), 0) << path;
    std::vector<JsAnnot> result;
    std::map<int, int> directCount;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
        const QJsonArray r = o.value(QStringLiteral("rect")).toArray();
        const QJsonArray c = o.value(QStringLiteral("corner")).toArray();
        const QJsonArray s = o.value(QStringLiteral("size")).toArray();
        int num = o.value(QStringLiteral("num")).toInt();
        const QString subtype = o.value(QStringLiteral("subtype")).toString();
        // Direct annotations, which have no number, by their order on the page.
        if (num < 0 && subtype != QLatin1String("Popup")) {
            num = directKey(directCount[o.value(QStringLiteral("page")).toInt()]++);
        }
        result.push_back({ o.value(QStringLiteral("page")).toInt(), num, subtype,
                           QRectF(QPointF(r.at(0).toDouble(), r.at(1).toDouble()), QPointF(r.at(2).toDouble(), r.at(3).toDouble())),
                           QPointF(c.at(0).toDouble(), c.at(1).toDouble()), QSizeF(s.at(0).toDouble(), s.at(1).toDouble()) });
    }
    return result;
}

// Files whose annotations pdf.js reports with their own Rect: it makes up
// rectangles of its own for annotations without appearance streams (icons of
// a fixed size, the hull of quads or ink), as sample-files/024-annotations
// has them.
const std::vector<std::string> &geometryFiles()
{
    static const std::vector<std::string> files = {
        corpusFile("qpdf/qpdf/annotations-rotated-90.pdf"),
        corpusFile("qpdf/qpdf/annotations-rotated-180.pdf"),
        corpusFile("qpdf/qpdf/annotations-rotated-270.pdf"),
        corpusFile("qpdf/qpdf/form-fields-and-annotations.pdf"),
        corpusFile("qpdf/qpdf/rotated-shared-annotations-1.pdf"),
        corpusFile("sample-files/016-libre-office-link/libre-office-link.pdf"),
        corpusFile("sample-files/012-libreoffice-form/libreoffice-form.pdf"),
    };
    return files;
}

// Wrappers by object number, per page.
std::map<std::pair<int, int>, std::unique_ptr<Annotation>> wrappersByNumber(const Document &doc, std::vector<std::unique_ptr<Veldrin::Page>> *pages)
{
    std::map<std::pair<int, int>, std::unique_ptr<Annotation>> result;
    for (int i = 0; i < doc.numPages(); ++i) {
        pages->push_back(pageOf(doc, i));
        int direct = 0;
        for (std::unique_ptr<Annotation> &a : pages->back()->annotations()) {
            int num = AnnotationPrivate::coreObjectRef(recordOf(a.get())).num;
            if (num < 0) {
                num = directKey(direct++);
            }
            result.emplace(std::make_pair(i, num), std::move(a));
        }
    }
    return result;
}

}

TEST(QtAnnotationGeometryTest, BoundariesEqualThoseOfPdfjs)
{
    for (const std::string &path : geometryFiles()) {
        std::unique_ptr<Document> doc = loadDocument(path);
        ASSERT_NE(doc, nullptr) << path;
        std::vector<std::unique_ptr<Veldrin::Page>> pages;
        auto wrappers = wrappersByNumber(*doc, &pages);
        int compared = 0;
        for (const JsAnnot &js : pdfjsAnnots(path)) {
            auto it = wrappers.find({ js.page, js.num });
            if (it == wrappers.end()) {
                EXPECT_TRUE(js.subtype == QLatin1String("Popup") || js.num < 0) << path << " " << js.num << " " << js.subtype.toStdString();
                continue;
            }
            const QRectF b = it->second->boundary();
            EXPECT_NEAR(b.left(), js.rect.left(), 1e-9) << path << " " << js.num;
            EXPECT_NEAR(b.top(), js.rect.top(), 1e-9) << path << " " << js.num;
            EXPECT_NEAR(b.right(), js.rect.right(), 1e-9) << path << " " << js.num;
            EXPECT_NEAR(b.bottom(), js.rect.bottom(), 1e-9) << path << " " << js.num;
            ++compared;
        }
        EXPECT_GT(compared, 0) << path;
        EXPECT_EQ(static_cast<size_t>(compared), wrappers.size()) << path;
    }
}

TEST(QtAnnotationGeometryTest, NoRotateKeepsTheCornerAndTheUnrotatedSize)
{
    for (const std::string &path : geometryFiles()) {
        std::unique_ptr<Document> doc = loadDocument(path);
        ASSERT_NE(doc, nullptr) << path;
        std::vector<std::unique_ptr<Veldrin::Page>> pages;
        auto wrappers = wrappersByNumber(*doc, &pages);
        for (const JsAnnot &js : pdfjsAnnots(path)) {
            auto it = wrappers.find({ js.page, js.num });
            if (it == wrappers.end()) {
                continue;
            }
            Annotation *a = it->second.get();
            const PDFRectangle rect = *recordOf(a)->coreAnnot->getRectPtr();
            a->setFlags(Annotation::Flags::fromInt(a->flags() | Annotation::NoRotate));
            const QRectF b = a->boundary();
            // Upright on screen, hanging from its top-left corner.
            EXPECT_NEAR(b.left(), js.corner.x(), 1e-9) << path << " " << js.num;
            EXPECT_NEAR(b.top(), js.corner.y(), 1e-9) << path << " " << js.num;
            EXPECT_NEAR(b.width() * js.size.width(), rect.x2 - rect.x1, 1e-6) << path << " " << js.num;
            EXPECT_NEAR(b.height() * js.size.height(), rect.y2 - rect.y1, 1e-6) << path << " " << js.num;
        }
    }
}

TEST(QtAnnotationGeometryTest, WritingBackTheBoundaryKeepsEveryRect)
{
    for (const bool noRotate : { false, true }) {
        for (const std::string &path : geometryFiles()) {
            std::unique_ptr<Document> doc = loadDocument(path);
            ASSERT_NE(doc, nullptr) << path;
            std::vector<std::unique_ptr<Veldrin::Page>> pages;
            auto wrappers = wrappersByNumber(*doc, &pages);
            std::map<std::pair<int, int>, PDFRectangle> before;
            for (auto &[key, a] : wrappers) {
                if (noRotate) {
                    a->setFlags(Annotation::Flags::fromInt(a->flags() | Annotation::NoRotate));
                }
                before[key] = *recordOf(a.get())->coreAnnot->getRectPtr();
                a->setBoundary(a->boundary());
            }
            for (auto &[key, a] : wrappers) {
                const PDFRectangle &r = *recordOf(a.get())->coreAnnot->getRectPtr();
                const PDFRectangle &o = before[key];
                EXPECT_NEAR(r.x1, o.x1, 1e-9) << path << " " << key.second << " noRotate " << noRotate;
                EXPECT_NEAR(r.y1, o.y1, 1e-9) << path << " " << key.second;
                EXPECT_NEAR(r.x2, o.x2, 1e-9) << path << " " << key.second;
                EXPECT_NEAR(r.y2, o.y2, 1e-9) << path << " " << key.second;
            }
            // The saved Rects are the original ones.
            const std::string out = saveAnnotationDocument(*doc);
            const QJsonObject original = qpdfObjects(path);
            const QJsonObject saved = qpdfObjects(out);
            for (auto &[key, a] : wrappers) {
                const QString ref = refText(AnnotationPrivate::coreObjectRef(recordOf(a.get())));
                const QJsonValue o = qpdfObject(original, ref).toObject().value(QStringLiteral("/Rect"));
                const QJsonValue s = qpdfObject(saved, ref).toObject().value(QStringLiteral("/Rect"));
                EXPECT_EQ(o, s) << path << " " << ref.toStdString() << " noRotate " << noRotate;
            }
        }
    }
}
