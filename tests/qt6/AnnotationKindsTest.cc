#include <algorithm>
#include <functional>
#include <cmath>
#include <sstream>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "qt6/Annotation.h"
#include "qt6/Converter.h"
#include "qt6/Document.h"
#include "qt6/Page.h"
#include "tests/qt6/QtTestSupport.h"
#include "tests/support/TempFiles.h"
#include "tests/support/ToolRunner.h"

using namespace Veldrin;

namespace {

// Qt warnings and core errors (through the frontend's debug hook) while it
// lives.
class Messages
{
public:
    Messages()
    {
        all().clear();
        previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &text) { record(text); });
        setDebugErrorFunction([](const QString &text, const QVariant &) { record(text); }, QVariant());
    }
    ~Messages()
    {
        setDebugErrorFunction(nullptr, QVariant());
        qInstallMessageHandler(previous);
    }
    static QStringList &all()
    {
        static QStringList list;
        return list;
    }
    // Rendering threads report too.
    static void record(const QString &text)
    {
        QMutexLocker locked(&mutex());
        all() << text;
    }
    static QMutex &mutex()
    {
        static QMutex m;
        return m;
    }
    bool contains(const QString &fragment) const
    {
        QMutexLocker locked(&mutex());
        for (const QString &m : all()) {
            if (m.contains(fragment)) {
                return true;
            }
        }
        return false;
    }
    QString joined() const
    {
        QMutexLocker locked(&mutex());
        return all().join(QLatin1Char('\n'));
    }

private:
    QtMessageHandler previous;
};

std::string blankPdf(int rotation)
{
    return pdfWithPages({ "" }, rotation ? "/Rotate " + std::to_string(rotation) : std::string());
}

std::unique_ptr<Document> openData(const std::string &bytes)
{
    return std::unique_ptr<Document>(Document::loadFromData(QByteArray::fromStdString(bytes)));
}

std::string saved(const Document &doc)
{
    const std::string path = tempPath("kinds-" + std::to_string(std::rand()) + ".pdf");
    std::unique_ptr<PDFConverter> converter(doc.pdfConverter());
    converter->setOutputFileName(QString::fromStdString(path));
    converter->setPDFOptions(PDFConverter::SaveWithChanges);
    EXPECT_TRUE(converter->convert());
    return path;
}

const QString trickyText = QStringLiteral("a (b) \\ c ) ( \u4e2e\u6587 end");
// U+4E2E's low byte is '.'; "Zo\u00eb" fits PDFDocEncoding.
const QString author = QStringLiteral("Zo\u00eb (\u4e2e)");
const QString uniqueName = QStringLiteral("id-\u4e2e-1");

struct Made
{
    QString subtype; // pdf.js's name
    QRectF boundary;
    QColor color;
    QList<QPointF> points; // quads, vertices, ink or line points as set
    std::unique_ptr<Annotation> wrapper; // the caller's, also once added
};

// One annotation of every kind that can be created, each in a region of its
// own, with a colour and the contents above.
std::vector<Made> addEveryKind(Veldrin::Page &page)
{
    std::vector<Made> made;
    auto add = [&](Annotation *a, const QString &subtype, const QRectF &box, const QColor &color, const QList<QPointF> &points = {}) {
        a->setBoundary(box);
        Annotation::Style style;
        style.setColor(color);
        style.setWidth(2);
        a->setStyle(style);
        a->setContents(trickyText);
        a->setAuthor(author);
        a->setUniqueName(uniqueName);
        page.addAnnotation(a);
        made.push_back({ subtype, box, color, points, std::unique_ptr<Annotation>(a) });
    };

    auto *note = new TextAnnotation(TextAnnotation::Linked);
    note->setTextIcon(QStringLiteral("Comment"));
    add(note, QStringLiteral("Text"), QRectF(0.05, 0.05, 0.05, 0.04), Qt::red);

    auto *freeText = new TextAnnotation(TextAnnotation::InPlace);
    freeText->setCalloutPoints({ QPointF(0.3, 0.2), QPointF(0.32, 0.15), QPointF(0.35, 0.12) });
    add(freeText, QStringLiteral("FreeText"), QRectF(0.35, 0.05, 0.25, 0.08), Qt::blue);

    auto *line = new LineAnnotation(LineAnnotation::StraightLine);
    const QList<QPointF> linePts = { QPointF(0.7, 0.1), QPointF(0.9, 0.15) };
    line->setLinePoints(linePts);
    line->setLineEndStyle(LineAnnotation::ClosedArrow);
    add(line, QStringLiteral("Line"), QRectF(0.68, 0.08, 0.24, 0.09), Qt::green, linePts);

    auto *polygon = new LineAnnotation(LineAnnotation::Polyline);
    const QList<QPointF> polyPts = { QPointF(0.1, 0.3), QPointF(0.25, 0.32), QPointF(0.15, 0.42) };
    polygon->setLinePoints(polyPts);
    polygon->setLineClosed(true);
    add(polygon, QStringLiteral("Polygon"), QRectF(0.08, 0.28, 0.2, 0.16), Qt::magenta, polyPts);

    auto *circle = new GeomAnnotation;
    circle->setGeomType(GeomAnnotation::InscribedCircle);
    circle->setGeomInnerColor(Qt::yellow);
    add(circle, QStringLiteral("Circle"), QRectF(0.4, 0.3, 0.2, 0.12), Qt::darkRed);

    auto *highlight = new HighlightAnnotation;
    HighlightAnnotation::Quad q1;
    q1.corners[0] = QPointF(0.7, 0.3);
    q1.corners[1] = QPointF(0.9, 0.3);
    q1.corners[2] = QPointF(0.9, 0.33);
    q1.corners[3] = QPointF(0.7, 0.33);
    HighlightAnnotation::Quad q2 = q1;
    for (QPointF &c : q2.corners) {
        c.ry() += 0.05;
    }
    highlight->setHighlightQuads({ q1, q2 });
    QList<QPointF> quadPts;
    for (const auto &q : { q1, q2 }) {
        quadPts << q.corners[0] << q.corners[1] << q.corners[2] << q.corners[3];
    }
    add(highlight, QStringLiteral("Highlight"), QRectF(0.7, 0.3, 0.2, 0.08), Qt::yellow, quadPts);

    auto *stamp = new StampAnnotation;
    QImage image(40, 20, QImage::Format_ARGB32);
    image.fill(qRgba(0, 0, 255, 255));
    for (int y = 0; y < 10; ++y) {
        for (int x = 0; x < 40; ++x) {
            image.setPixel(x, y, qRgba(255, 0, 0, 128));
        }
    }
    stamp->setStampCustomImage(image);
    add(stamp, QStringLiteral("Stamp"), QRectF(0.1, 0.55, 0.3, 0.1), Qt::black);

    auto *ink = new InkAnnotation;
    const QList<QList<QPointF>> strokes = { { QPointF(0.5, 0.55), QPointF(0.6, 0.6), QPointF(0.55, 0.65) }, { QPointF(0.52, 0.66), QPointF(0.62, 0.66) } };
    ink->setInkPaths(strokes);
    add(ink, QStringLiteral("Ink"), QRectF(0.48, 0.53, 0.16, 0.15), Qt::darkGreen, strokes[0] + strokes[1]);

    auto *caret = new CaretAnnotation;
    caret->setCaretSymbol(CaretAnnotation::Paragraph);
    add(caret, QStringLiteral("Caret"), QRectF(0.75, 0.55, 0.05, 0.05), Qt::darkBlue);
    return made;
}

std::vector<QJsonObject> pdfjsAnnotations(const std::string &path)
{
    std::string why;
    if (!havePdfjs(&why)) {
        ADD_FAILURE() << "pdf.js is needed for this test: " << why;
        return {};
    }
    int status = 0;
    const std::string out = runTool("timeout 120 node " VELDRIN_SOURCE_DIR "/tests/qt6/pdfjs_annotkinds.mjs " + shellQuote(pdfjsDir()) + " " + shellQuote(path) + " 2>&1", &status);
    EXPECT_EQ(toolExitCode(status), 0) << out;
    std::vector<QJsonObject> list;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        list.push_back(QJsonDocument::fromJson(QByteArray::fromStdString(line)).object());
    }
    return list;
}

QList<double> numbers(const QJsonValue &v)
{
    QList<double> out;
    for (const QJsonValue &e : v.toArray()) {
        if (e.isArray()) {
            out << numbers(e);
        } else {
            out << e.toDouble();
        }
    }
    return out;
}

QList<QPointF> pointsOf(const QList<double> &flat)
{
    QList<QPointF> out;
    for (qsizetype i = 0; i + 1 < flat.size(); i += 2) {
        out << QPointF(flat[i], flat[i + 1]);
    }
    return out;
}

// Point sets equal up to order (pdf.js may reorder quad corners).
void expectSamePoints(QList<QPointF> a, QList<QPointF> b, const QString &what)
{
    ASSERT_EQ(a.size(), b.size()) << what.toStdString();
    const auto less = [](const QPointF &p, const QPointF &q) { return p.x() != q.x() ? p.x() < q.x() : p.y() < q.y(); };
    std::sort(a.begin(), a.end(), less);
    std::sort(b.begin(), b.end(), less);
    for (qsizetype i = 0; i < a.size(); ++i) {
        EXPECT_NEAR(a[i].x(), b[i].x(), 1e-3) << what.toStdString() << " point " << i;
        EXPECT_NEAR(a[i].y(), b[i].y(), 1e-3) << what.toStdString() << " point " << i;
    }
}

QImage mutoolRender(const std::string &pdf)
{
    const std::string png = pdf + ".png";
    int status = 0;
    const std::string out = runTool("mutool draw -q -r 72 -o " + shellQuote(png) + " " + shellQuote(pdf) + " 1 2>&1", &status);
    EXPECT_EQ(toolExitCode(status), 0) << out;
    return QImage(QString::fromStdString(png));
}

bool inkInside(const QImage &image, const QRectF &normalised)
{
    const QRect r(static_cast<int>(normalised.left() * image.width()), static_cast<int>(normalised.top() * image.height()),
                  static_cast<int>(normalised.width() * image.width()), static_cast<int>(normalised.height() * image.height()));
    for (int y = r.top(); y <= r.bottom(); ++y) {
        for (int x = r.left(); x <= r.right(); ++x) {
            if (image.valid(x, y) && (image.pixel(x, y) & 0xffffff) != 0xffffff) {
                return true;
            }
        }
    }
    return false;
}

}

TEST(AnnotationKindsTest, EveryKindIsReadBackByTheOracles)
{
    for (int rotation : { 0, 90, 270 }) {
        SCOPED_TRACE("rotation " + std::to_string(rotation));
        auto doc = openData(blankPdf(rotation));
        ASSERT_NE(doc, nullptr);
        std::vector<Made> made;
        {
            auto page = pageOf(*doc, 0);
            made = addEveryKind(*page);
        }
        const std::string path = saved(*doc);
        const std::string bytes = readFileBytes(path);
        EXPECT_EQ(bytes.find("nan"), std::string::npos);

        int status = 0;
        const std::string check = runTool("qpdf --check " + shellQuote(path) + " 2>&1", &status);
        EXPECT_EQ(toolExitCode(status), 0) << check;
        EXPECT_EQ(check.find("WARNING"), std::string::npos) << check;

        // qpdf decodes text strings: every NM reads back whole.
        const std::string json = runTool("qpdf --json=2 --json-key=qpdf " + shellQuote(path), &status);
        int names = 0;
        const QJsonArray qpdfParts = QJsonDocument::fromJson(QByteArray::fromStdString(json)).object().value(QStringLiteral("qpdf")).toArray();
        const QJsonObject objects = qpdfParts.at(1).toObject();
        for (auto it = objects.begin(); it != objects.end(); ++it) {
            const QJsonObject dict = it.value().toObject().value(QStringLiteral("value")).toObject();
            if (dict.contains(QStringLiteral("/NM"))) {
                ++names;
                EXPECT_EQ(dict.value(QStringLiteral("/NM")).toString(), QStringLiteral("u:") + uniqueName);
            }
        }
        EXPECT_EQ(names, static_cast<int>(made.size()));

        const std::vector<QJsonObject> js = pdfjsAnnotations(path);
        ASSERT_EQ(js.size(), made.size());
        for (size_t i = 0; i < made.size(); ++i) {
            const Made &m = made[i];
            const QJsonObject &a = js[i];
            const QString what = m.subtype;
            EXPECT_EQ(a.value(QStringLiteral("subtype")).toString(), m.subtype);
            EXPECT_EQ(a.value(QStringLiteral("contents")).toString(), trickyText) << what.toStdString();
            EXPECT_EQ(a.value(QStringLiteral("title")).toString(), author) << what.toStdString();
            const QList<double> rect = numbers(a.value(QStringLiteral("rect")));
            ASSERT_EQ(rect.size(), 4) << what.toStdString();
            const QRectF js(QPointF(rect[0], rect[1]), QPointF(rect[2], rect[3]));
            if (m.subtype == QLatin1String("Text")) {
                // pdf.js shows a note without appearance as a 22-point icon
                // at the rectangle's top-left corner in PDF space.
                EXPECT_TRUE(m.boundary.adjusted(-1e-3, -1e-3, 1e-3, 1e-3).contains(js)) << what.toStdString();
            } else if (m.subtype == QLatin1String("Line")) {
                // pdf.js grows a line's rectangle by its own appearance's
                // stroke, here 2 points.
                EXPECT_TRUE(js.contains(m.boundary)) << what.toStdString();
                EXPECT_TRUE(m.boundary.adjusted(-0.006, -0.006, 0.006, 0.006).contains(js)) << what.toStdString();
            } else {
                EXPECT_NEAR(js.left(), m.boundary.left(), 1e-3) << what.toStdString();
                EXPECT_NEAR(js.top(), m.boundary.top(), 1e-3) << what.toStdString();
                EXPECT_NEAR(js.right(), m.boundary.right(), 1e-3) << what.toStdString();
                EXPECT_NEAR(js.bottom(), m.boundary.bottom(), 1e-3) << what.toStdString();
            }
            const QList<double> color = numbers(a.value(QStringLiteral("color")));
            ASSERT_EQ(color.size(), 3) << what.toStdString();
            EXPECT_NEAR(color[0], m.color.red(), 1) << what.toStdString();
            EXPECT_NEAR(color[1], m.color.green(), 1) << what.toStdString();
            EXPECT_NEAR(color[2], m.color.blue(), 1) << what.toStdString();
            if (m.subtype == QLatin1String("Highlight")) {
                expectSamePoints(pointsOf(numbers(a.value(QStringLiteral("quadPoints")))), m.points, what);
            } else if (m.subtype == QLatin1String("Polygon")) {
                expectSamePoints(pointsOf(numbers(a.value(QStringLiteral("vertices")))), m.points, what);
            } else if (m.subtype == QLatin1String("Ink")) {
                expectSamePoints(pointsOf(numbers(a.value(QStringLiteral("inkLists")))), m.points, what);
            } else if (m.subtype == QLatin1String("Line")) {
                // pdf.js reads L as a rectangle, so only its extent counts.
                const QList<QPointF> js = pointsOf(numbers(a.value(QStringLiteral("lineCoordinates"))));
                ASSERT_EQ(js.size(), 2);
                const QRectF got = QRectF(js[0], js[1]).normalized();
                const QRectF set = QRectF(m.points[0], m.points[1]).normalized();
                EXPECT_NEAR(got.left(), set.left(), 1e-3);
                EXPECT_NEAR(got.top(), set.top(), 1e-3);
                EXPECT_NEAR(got.right(), set.right(), 1e-3);
                EXPECT_NEAR(got.bottom(), set.bottom(), 1e-3);
            }
        }

        const QImage image = mutoolRender(path);
        ASSERT_FALSE(image.isNull());
        for (const Made &m : made) {
            EXPECT_TRUE(inkInside(image, m.boundary)) << m.subtype.toStdString();
        }
        // Nothing is drawn away from the annotations.
        EXPECT_FALSE(inkInside(image, QRectF(0.05, 0.8, 0.9, 0.15)));
    }
}

TEST(AnnotationKindsTest, TiedWrappersReadWhatWasWritten)
{
    Messages messages;
    auto doc = openData(blankPdf(90));
    ASSERT_NE(doc, nullptr);
    auto page = pageOf(*doc, 0);
    addEveryKind(*page);
    std::vector<std::unique_ptr<Annotation>> list = page->annotations();
    ASSERT_EQ(list.size(), 9u);

    auto *note = static_cast<TextAnnotation *>(list[0].get());
    ASSERT_EQ(note->subType(), Annotation::AText);
    EXPECT_EQ(note->textType(), TextAnnotation::Linked);
    EXPECT_EQ(note->textIcon(), QStringLiteral("Comment"));
    note->setTextType(TextAnnotation::InPlace);
    EXPECT_TRUE(messages.contains(QStringLiteral("You can't change the type of a TextAnnotation that is already in a page")));
    EXPECT_EQ(note->textType(), TextAnnotation::Linked);
    EXPECT_TRUE(note->calloutPoints().isEmpty());

    auto *freeText = static_cast<TextAnnotation *>(list[1].get());
    EXPECT_EQ(freeText->textType(), TextAnnotation::InPlace);
    EXPECT_EQ(freeText->textFont().pointSizeF(), 10);
    EXPECT_EQ(freeText->calloutPoints().size(), 3);
    EXPECT_NEAR(freeText->calloutPoint(2).x(), 0.35, 1e-9);
    EXPECT_EQ(freeText->calloutPoint(3), QPointF());
    EXPECT_EQ(freeText->textIcon(), QString());
    freeText->setInplaceAlign(TextAnnotation::InplaceAlignRight);
    EXPECT_EQ(freeText->inplaceAlign(), TextAnnotation::InplaceAlignRight);
    freeText->setInplaceIntent(TextAnnotation::TypeWriter);
    EXPECT_EQ(freeText->inplaceIntent(), TextAnnotation::TypeWriter);
    freeText->setCalloutPoints({});
    EXPECT_TRUE(freeText->calloutPoints().isEmpty());

    auto *line = static_cast<LineAnnotation *>(list[2].get());
    EXPECT_EQ(line->lineType(), LineAnnotation::StraightLine);
    EXPECT_EQ(line->lineEndStyle(), LineAnnotation::ClosedArrow);
    EXPECT_EQ(line->lineStartStyle(), LineAnnotation::NoTerm);
    line->setLineStartStyle(LineAnnotation::Circle);
    EXPECT_EQ(line->lineEndStyle(), LineAnnotation::ClosedArrow);
    EXPECT_EQ(line->lineStartStyle(), LineAnnotation::Circle);
    const QList<QPointF> linePts = line->linePoints();
    ASSERT_EQ(linePts.size(), 2);
    EXPECT_NEAR(linePts[1].x(), 0.9, 1e-9);
    EXPECT_NEAR(linePts[1].y(), 0.15, 1e-9);
    line->setLineIntent(LineAnnotation::Dimension);
    EXPECT_EQ(line->lineIntent(), LineAnnotation::Dimension);
    line->setLineShowCaption(true);
    EXPECT_TRUE(line->lineShowCaption());
    line->setLineLeadingForwardPoint(4);
    EXPECT_EQ(line->lineLeadingForwardPoint(), 4);

    auto *polygon = static_cast<LineAnnotation *>(list[3].get());
    EXPECT_EQ(polygon->lineType(), LineAnnotation::Polyline);
    EXPECT_TRUE(polygon->isLineClosed());
    EXPECT_EQ(polygon->linePoints().size(), 3);
    polygon->setLineClosed(false);
    polygon->setLineIntent(LineAnnotation::Dimension);
    polygon->setLineClosed(true);
    EXPECT_TRUE(polygon->isLineClosed());
    EXPECT_EQ(polygon->lineIntent(), LineAnnotation::Dimension);
    polygon->setLineShowCaption(true);
    EXPECT_FALSE(polygon->lineShowCaption());
    polygon->setLinePoints({ QPointF(0.1, 0.3), QPointF(0.2, 0.4), QPointF(0.3, 0.3), QPointF(0.2, 0.2) });
    EXPECT_EQ(polygon->linePoints().size(), 4);

    auto *circle = static_cast<GeomAnnotation *>(list[4].get());
    EXPECT_EQ(circle->geomType(), GeomAnnotation::InscribedCircle);
    EXPECT_EQ(circle->geomInnerColor().rgb(), QColor(Qt::yellow).rgb());
    circle->setGeomType(GeomAnnotation::InscribedSquare);
    EXPECT_EQ(circle->geomType(), GeomAnnotation::InscribedSquare);

    auto *highlight = static_cast<HighlightAnnotation *>(list[5].get());
    EXPECT_EQ(highlight->highlightType(), HighlightAnnotation::Highlight);
    const QList<HighlightAnnotation::Quad> quads = highlight->highlightQuads();
    ASSERT_EQ(quads.size(), 2);
    EXPECT_NEAR(quads[0].corners[2].x(), 0.9, 1e-9);
    EXPECT_NEAR(quads[0].corners[2].y(), 0.33, 1e-9);
    EXPECT_TRUE(quads[0].capAtStart && quads[0].capAtEnd);
    highlight->setHighlightQuads(quads);
    const QList<HighlightAnnotation::Quad> again = highlight->highlightQuads();
    for (int c = 0; c < 4; ++c) {
        EXPECT_NEAR(again[1].corners[c].x(), quads[1].corners[c].x(), 1e-12);
        EXPECT_NEAR(again[1].corners[c].y(), quads[1].corners[c].y(), 1e-12);
    }
    highlight->setHighlightType(HighlightAnnotation::StrikeOut);
    EXPECT_EQ(highlight->highlightType(), HighlightAnnotation::StrikeOut);
    highlight->setHighlightType(static_cast<HighlightAnnotation::HighlightType>(7));
    EXPECT_EQ(highlight->highlightType(), HighlightAnnotation::Highlight);

    auto *stamp = static_cast<StampAnnotation *>(list[6].get());
    EXPECT_EQ(stamp->stampIconName(), QStringLiteral("Draft"));
    stamp->setStampIconName(QStringLiteral("Approved"));
    EXPECT_EQ(stamp->stampIconName(), QStringLiteral("Approved"));

    auto *ink = static_cast<InkAnnotation *>(list[7].get());
    const QList<QList<QPointF>> paths = ink->inkPaths();
    ASSERT_EQ(paths.size(), 2);
    EXPECT_EQ(paths[0].size(), 3);
    EXPECT_NEAR(paths[1][1].x(), 0.62, 1e-9);

    auto *caret = static_cast<CaretAnnotation *>(list[8].get());
    EXPECT_EQ(caret->caretSymbol(), CaretAnnotation::Paragraph);
    caret->setCaretSymbol(CaretAnnotation::NoSymbol);
    EXPECT_EQ(caret->caretSymbol(), CaretAnnotation::NoSymbol);

    const std::string path = saved(*doc);
    int status = 0;
    const std::string check = runTool("qpdf --check " + shellQuote(path) + " 2>&1", &status);
    EXPECT_EQ(toolExitCode(status), 0) << check;
    // The polyline's dimension intent followed it into a polygon.
    const std::string qdf = runTool("qpdf --qdf --object-streams=disable " + shellQuote(path) + " -", &status);
    EXPECT_NE(qdf.find("/IT /PolygonDimension"), std::string::npos);
}

TEST(AnnotationKindsTest, FreeTextDefaultAppearance)
{
    Messages messages;
    auto doc = openData(blankPdf(0));
    auto page = pageOf(*doc, 0);
    TextAnnotation freeText(TextAnnotation::InPlace);
    freeText.setBoundary(QRectF(0.1, 0.1, 0.3, 0.1));
    page->addAnnotation(&freeText);
    std::string bytes = readFileBytes(saved(*doc));
    size_t da = bytes.rfind("/DA");
    ASSERT_NE(da, std::string::npos);
    EXPECT_NE(bytes.find("/Invalid_font 10.00 Tf"), std::string::npos) << bytes.substr(da, 60);

    // A font and a colour rebuild it; the font is looked up in (or added
    // to) the form's default resources.
    QFont font(QStringLiteral("Helvetica"));
    font.setPointSizeF(12);
    freeText.setTextFont(font);
    freeText.setTextColor(Qt::red);
    freeText.setContents(QStringLiteral("Hello \u4e2e"));
    EXPECT_EQ(freeText.textFont().pointSizeF(), 12);
    EXPECT_EQ(freeText.textColor().rgb(), QColor(Qt::red).rgb());
    const std::string path = saved(*doc);
    bytes = readFileBytes(path);
    da = bytes.rfind("/DA");
    EXPECT_NE(bytes.substr(da, 80).find("1.00000 0.00000 0.00000 rg"), std::string::npos) << bytes.substr(da, 80);
    EXPECT_NE(bytes.substr(da, 80).find(" 12.00 Tf"), std::string::npos) << bytes.substr(da, 80);
    int status = 0;
    const std::string check = runTool("qpdf --check " + shellQuote(path) + " 2>&1", &status);
    EXPECT_EQ(toolExitCode(status), 0) << check;
    const std::vector<QJsonObject> js = pdfjsAnnotations(path);
    ASSERT_EQ(js.size(), 1u);
    EXPECT_EQ(js[0].value(QStringLiteral("contents")).toString(), QStringLiteral("Hello \u4e2e"));
}

namespace {

struct BadCase
{
    const char *name;
    std::function<void(Annotation *)> apply;
    const char *message;
};

const double notANumber = std::nan("");

}

// Every refusal leaves the saved file as it was and says why.
TEST(AnnotationKindsTest, BadInputChangesNothing)
{
    Messages messages;
    auto doc = openData(blankPdf(90));
    ASSERT_NE(doc, nullptr);
    auto page = pageOf(*doc, 0);
    addEveryKind(*page);
    const std::string before = readFileBytes(saved(*doc));
    std::vector<std::unique_ptr<Annotation>> list = page->annotations();
    ASSERT_EQ(list.size(), 9u);
    auto text = [&](int i) { return static_cast<TextAnnotation *>(list[i].get()); };
    auto line = [&](int i) { return static_cast<LineAnnotation *>(list[i].get()); };
    const QList<QPointF> huge(maxAnnotationPoints + 1, QPointF(0.5, 0.5));
    HighlightAnnotation::Quad nanQuad;
    nanQuad.corners[2] = QPointF(notANumber, 0.2);

    const std::vector<BadCase> cases = {
        { "callout with one point", [&](Annotation *) { text(1)->setCalloutPoints({ QPointF(0.1, 0.1) }); }, "Expected zero, two or three points for callout" },
        { "callout with four points", [&](Annotation *) { text(1)->setCalloutPoints(QList<QPointF>(4, QPointF(0.1, 0.1))); }, "Expected zero, two or three points for callout" },
        { "callout with NaN", [&](Annotation *) { text(1)->setCalloutPoints({ QPointF(notANumber, 0.1), QPointF(0.2, 0.2) }); }, "not finite" },
        { "straight line with three points", [&](Annotation *) { line(2)->setLinePoints(QList<QPointF>(3, QPointF(0.1, 0.1))); }, "Expected two points for a straight line" },
        { "straight line with no points", [&](Annotation *) { line(2)->setLinePoints({}); }, "Expected two points for a straight line" },
        { "straight line with infinity", [&](Annotation *) { line(2)->setLinePoints({ QPointF(INFINITY, 0), QPointF(0, 0) }); }, "not finite" },
        { "leader line NaN", [&](Annotation *) { line(2)->setLineLeadingBackPoint(notANumber); }, "not a finite number" },
        { "polygon without points", [&](Annotation *) { line(3)->setLinePoints({}); }, "at least one point" },
        { "polygon with too many points", [&](Annotation *) { line(3)->setLinePoints(huge); }, "more than" },
        { "polygon with a point far outside", [&](Annotation *) { line(3)->setLinePoints({ QPointF(1e308, 1e308), QPointF(0, 0) }); }, "outside PDF space" },
        { "quads empty", [&](Annotation *) { static_cast<HighlightAnnotation *>(list[5].get())->setHighlightQuads({}); }, "at least one quad" },
        { "quad with NaN", [&](Annotation *) { static_cast<HighlightAnnotation *>(list[5].get())->setHighlightQuads({ nanQuad }); }, "not finite" },
        { "null stamp image", [&](Annotation *) { static_cast<StampAnnotation *>(list[6].get())->setStampCustomImage(QImage()); }, "null" },
        { "ink empty", [&](Annotation *) { static_cast<InkAnnotation *>(list[7].get())->setInkPaths({}); }, "at least one point" },
        { "ink of empty strokes", [&](Annotation *) { static_cast<InkAnnotation *>(list[7].get())->setInkPaths({ {}, {} }); }, "at least one point" },
        { "ink with NaN", [&](Annotation *) { static_cast<InkAnnotation *>(list[7].get())->setInkPaths({ { QPointF(0.1, 0.1), QPointF(0.2, notANumber) } }); }, "not finite" },
        { "ink too large", [&](Annotation *) { static_cast<InkAnnotation *>(list[7].get())->setInkPaths({ huge }); }, "more than" },
        { "caret symbol 5", [&](Annotation *) { static_cast<CaretAnnotation *>(list[8].get())->setCaretSymbol(static_cast<CaretAnnotation::CaretSymbol>(5)); }, "no caret symbol" },
        { "line ending 42", [&](Annotation *) { line(2)->setLineEndStyle(static_cast<LineAnnotation::TermStyle>(42)); }, "no line ending" },
        { "cloud on a straight line", [&](Annotation *) { line(2)->setLineIntent(LineAnnotation::PolygonCloud); }, "no cloud intent" },
    };
    for (const BadCase &c : cases) {
        Messages::all().clear();
        c.apply(nullptr);
        EXPECT_TRUE(messages.contains(QString::fromLatin1(c.message))) << c.name << ": " << messages.joined().toStdString();
    }
    const std::string after = readFileBytes(saved(*doc));
    EXPECT_EQ(after, before);
    EXPECT_EQ(after.find("nan"), std::string::npos);
}

TEST(AnnotationKindsTest, DetachedBadInputIsRefusedAndTheKindStillAdds)
{
    Messages messages;
    auto doc = openData(blankPdf(0));
    auto page = pageOf(*doc, 0);
    auto *ink = new InkAnnotation;
    ink->setInkPaths({ { QPointF(0.1, 0.1), QPointF(0.2, 0.2) } });
    ink->setInkPaths({ { QPointF(notANumber, 0.1) } });
    EXPECT_TRUE(messages.contains(QStringLiteral("not finite")));
    EXPECT_EQ(ink->inkPaths().size(), 1);
    ink->setBoundary(QRectF(0.1, 0.1, 0.1, 0.1));
    page->addAnnotation(ink);
    EXPECT_EQ(ink->inkPaths().value(0).size(), 2);
    delete ink;

    auto *line = new LineAnnotation(LineAnnotation::StraightLine);
    line->setBoundary(QRectF(notANumber, 0.1, 0.1, 0.1));
    page->addAnnotation(line);
    EXPECT_TRUE(messages.contains(QStringLiteral("the boundary is not finite")));
    EXPECT_EQ(page->annotations().size(), 1u);
    delete line;
    const std::string bytes = readFileBytes(saved(*doc));
    EXPECT_EQ(bytes.find("nan"), std::string::npos);
}

namespace {

// A stamp of the image over the top half of a blank page, rendered by MuPDF;
// the colours at the centres of the image's top and bottom halves.
std::pair<QRgb, QRgb> stampColours(const QImage &stampImage)
{
    auto doc = openData(blankPdf(0));
    {
        auto page = pageOf(*doc, 0);
        StampAnnotation stamp;
        stamp.setBoundary(QRectF(0, 0, 1, 0.5));
        stamp.setStampCustomImage(stampImage);
        page->addAnnotation(&stamp);
    }
    const std::string path = saved(*doc);
    int status = 0;
    const std::string check = runTool("qpdf --check " + shellQuote(path) + " 2>&1", &status);
    EXPECT_EQ(toolExitCode(status), 0) << check;
    const QImage image = mutoolRender(path);
    if (image.isNull()) {
        return { 0, 0 };
    }
    return { image.pixel(image.width() / 2, image.height() / 8) & 0xffffff, image.pixel(image.width() / 2, 3 * image.height() / 8) & 0xffffff };
}

QImage twoBands(QImage::Format format, QRgb top, QRgb bottom)
{
    QImage image(16, 16, QImage::Format_ARGB32);
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            image.setPixel(x, y, y < 8 ? top : bottom);
        }
    }
    return image.convertToFormat(format);
}

QImage monoBands(const QList<QRgb> &palette)
{
    QImage image(16, 16, QImage::Format_Mono);
    image.setColorTable(palette);
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            image.setPixel(x, y, y < 8 ? 0 : 1);
        }
    }
    return image;
}

}

TEST(AnnotationKindsTest, StampImagesKeepTheirColours)
{
    const QRgb red = qRgb(255, 0, 0), blue = qRgb(0, 0, 255), black = qRgb(0, 0, 0), white = qRgb(255, 255, 255), gray = qRgb(128, 128, 128);
    struct Case
    {
        const char *name;
        QImage image;
        QRgb top, bottom;
    };
    QImage monoLsb = monoBands({ white, black }).convertToFormat(QImage::Format_MonoLSB);
    const std::vector<Case> cases = {
        { "Mono [black, white]", monoBands({ black, white }), black, white },
        { "Mono [white, black]", monoBands({ white, black }), white, black },
        { "MonoLSB [white, black]", monoLsb, white, black },
        { "Mono [gray, white]", monoBands({ gray, white }), gray, white },
        { "Mono coloured", monoBands({ red, blue }), red, blue },
        { "RGBA8888", twoBands(QImage::Format_RGBA8888, red, blue), red, blue },
        { "RGBX8888", twoBands(QImage::Format_RGBX8888, blue, red), blue, red },
        { "RGBA8888 premultiplied", twoBands(QImage::Format_RGBA8888_Premultiplied, red, blue), red, blue },
        { "RGB32", twoBands(QImage::Format_RGB32, red, blue), red, blue },
        { "RGB16", twoBands(QImage::Format_RGB16, red, blue), red, blue },
        { "RGB888", twoBands(QImage::Format_RGB888, red, blue), red, blue },
        { "Grayscale8", twoBands(QImage::Format_Grayscale8, gray, black), gray, black },
        { "Grayscale16", twoBands(QImage::Format_Grayscale16, white, gray), white, gray },
        { "Indexed8", twoBands(QImage::Format_Indexed8, blue, red), blue, red },
    };
    for (const Case &c : cases) {
        const auto [top, bottom] = stampColours(c.image);
        const auto near = [](QRgb a, QRgb b) { return std::abs(qRed(a) - qRed(b)) <= 3 && std::abs(qGreen(a) - qGreen(b)) <= 3 && std::abs(qBlue(a) - qBlue(b)) <= 3; };
        EXPECT_TRUE(near(top, c.top)) << c.name << ": top " << std::hex << top;
        EXPECT_TRUE(near(bottom, c.bottom)) << c.name << ": bottom " << std::hex << bottom;
    }
}

TEST(AnnotationKindsTest, StampImageObjects)
{
    struct Case
    {
        QImage image;
        std::vector<std::string> expected;
        bool softMask;
    };
    QImage gray(10, 3, QImage::Format_Grayscale8);
    gray.fill(Qt::gray);
    QImage opaque(10, 3, QImage::Format_RGB32);
    opaque.fill(Qt::red);
    const std::vector<Case> cases = {
        { gray, { "/Width 10", "/BitsPerComponent 8", "/ColorSpace /DeviceGray" }, false },
        { monoBands({ qRgb(255, 255, 255), qRgb(0, 0, 0) }), { "/Width 16", "/BitsPerComponent 1", "/ColorSpace /DeviceGray" }, false },
        { opaque, { "/Width 10", "/BitsPerComponent 8", "/ColorSpace /DeviceRGB" }, true },
    };
    for (const Case &c : cases) {
        auto doc = openData(blankPdf(0));
        {
            auto page = pageOf(*doc, 0);
            StampAnnotation stamp;
            stamp.setBoundary(QRectF(0.1, 0.1, 0.2, 0.2));
            stamp.setStampCustomImage(c.image);
            page->addAnnotation(&stamp);
        }
        int status = 0;
        const std::string qdf = runTool("qpdf --qdf --object-streams=disable " + shellQuote(saved(*doc)) + " -", &status);
        for (const std::string &e : c.expected) {
            EXPECT_NE(qdf.find(e), std::string::npos) << e;
        }
        EXPECT_EQ(qdf.find("/SMask") != std::string::npos, c.softMask);
    }
}

TEST(AnnotationKindsTest, TransparentStampPixelsShowThePage)
{
    QImage image(16, 16, QImage::Format_ARGB32);
    image.fill(qRgba(0, 0, 0, 0));
    for (int y = 8; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            image.setPixel(x, y, qRgba(0, 128, 0, 255));
        }
    }
    const auto [top, bottom] = stampColours(image);
    EXPECT_EQ(top, 0xffffffu);
    EXPECT_EQ(bottom, 0x008000u);
}

// A worker renders the page while the main thread edits the kinds'
// geometry and adds and removes annotations: the core's page and
// annotation locks serialise them (ASan watches the memory).
TEST(AnnotationKindsTest, EditsWhileAnotherThreadRenders)
{
    Messages messages;
    auto doc = openData(blankPdf(90));
    ASSERT_NE(doc, nullptr);
    auto page = pageOf(*doc, 0);
    std::vector<Made> made = addEveryKind(*page);
    std::atomic<bool> stop = false;
    std::atomic<int> renders = 0;
    std::thread worker([&] {
        std::unique_ptr<Veldrin::Page> own(doc->page(0));
        while (!stop) {
            (void)own->renderToImage(36, 36);
            ++renders;
        }
    });
    for (int round = 0; round < 20 || renders < 3; ++round) {
        const double d = 0.001 * (round % 10);
        std::vector<std::unique_ptr<Annotation>> list = page->annotations();
        static_cast<LineAnnotation *>(list[2].get())->setLinePoints({ QPointF(0.7, 0.1 + d), QPointF(0.9, 0.15) });
        static_cast<LineAnnotation *>(list[3].get())->setLinePoints({ QPointF(0.1, 0.3), QPointF(0.25 + d, 0.32), QPointF(0.15, 0.42), QPointF(0.1, 0.4) });
        auto *highlight = static_cast<HighlightAnnotation *>(list[5].get());
        highlight->setHighlightQuads(highlight->highlightQuads());
        static_cast<InkAnnotation *>(list[7].get())->setInkPaths({ { QPointF(0.5, 0.55 + d), QPointF(0.6, 0.6) } });
        static_cast<TextAnnotation *>(list[1].get())->setCalloutPoints({ QPointF(0.3, 0.2 + d), QPointF(0.32, 0.15) });
        auto *extra = new GeomAnnotation;
        extra->setBoundary(QRectF(0.1, 0.8, 0.1, 0.1));
        page->addAnnotation(extra);
        page->removeAnnotation(extra);
    }
    stop = true;
    worker.join();
    const std::string path = saved(*doc);
    int status = 0;
    const std::string check = runTool("qpdf --check " + shellQuote(path) + " 2>&1", &status);
    EXPECT_EQ(toolExitCode(status), 0) << check;
}
