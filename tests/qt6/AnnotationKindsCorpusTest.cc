#include <atomic>
#include <cmath>

#include <gtest/gtest.h>

#include "qt6/Annotation.h"
#include "qt6/Document.h"
#include "qt6/Page.h"
#include "tests/qt6/QtTestSupport.h"
#include "tests/support/Corpus.h"

using namespace Veldrin;

namespace {

bool finite(const QPointF &p)
{
    return std::isfinite(p.x()) && std::isfinite(p.y());
}

bool finite(const QList<QPointF> &points)
{
    return std::all_of(points.begin(), points.end(), [](const QPointF &p) { return finite(p); });
}

// Every getter of the kind; the geometry written back as it was read.
// Returns false when something read is not a finite number.
bool exercise(Annotation *a)
{
    bool ok = true;
    switch (a->subType()) {
    case Annotation::AText: {
        auto *t = static_cast<TextAnnotation *>(a);
        (void)t->textType();
        (void)t->textIcon();
        (void)t->textFont();
        (void)t->textColor();
        (void)t->inplaceAlign();
        (void)t->inplaceIntent();
        (void)t->calloutPoint(5);
        const QList<QPointF> callout = t->calloutPoints();
        ok = finite(callout);
        if (!callout.isEmpty()) {
            t->setCalloutPoints(callout);
        }
        break;
    }
    case Annotation::ALine: {
        auto *l = static_cast<LineAnnotation *>(a);
        (void)l->lineType();
        (void)l->lineStartStyle();
        (void)l->lineEndStyle();
        (void)l->isLineClosed();
        (void)l->lineInnerColor();
        ok = std::isfinite(l->lineLeadingForwardPoint()) && std::isfinite(l->lineLeadingBackPoint());
        (void)l->lineShowCaption();
        (void)l->lineIntent();
        const QList<QPointF> points = l->linePoints();
        ok = ok && finite(points);
        if (!points.isEmpty()) {
            l->setLinePoints(points);
        }
        break;
    }
    case Annotation::AGeom:
        (void)static_cast<GeomAnnotation *>(a)->geomType();
        (void)static_cast<GeomAnnotation *>(a)->geomInnerColor();
        break;
    case Annotation::AHighlight: {
        auto *h = static_cast<HighlightAnnotation *>(a);
        (void)h->highlightType();
        const QList<HighlightAnnotation::Quad> quads = h->highlightQuads();
        for (const auto &q : quads) {
            for (const QPointF &c : q.corners) {
                ok = ok && finite(c);
            }
        }
        if (!quads.isEmpty()) {
            h->setHighlightQuads(quads);
        }
        break;
    }
    case Annotation::AStamp:
        (void)static_cast<StampAnnotation *>(a)->stampIconName();
        break;
    case Annotation::AInk: {
        auto *i = static_cast<InkAnnotation *>(a);
        const QList<QList<QPointF>> paths = i->inkPaths();
        for (const auto &path : paths) {
            ok = ok && finite(path);
        }
        if (!paths.isEmpty()) {
            i->setInkPaths(paths);
        }
        break;
    }
    case Annotation::ACaret:
        (void)static_cast<CaretAnnotation *>(a)->caretSymbol();
        break;
    default:
        break;
    }
    return ok;
}

}

// Every annotation of the seven kinds in the corpus: all getters, geometry
// written back; nothing crashes and nothing read is NaN or infinite.
TEST(AnnotationKindsCorpusTest, EveryCorpusAnnotationOfTheKinds)
{
    setDebugErrorFunction([](const QString &, const QVariant &) { }, QVariant());
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) { });
    const auto files = corpusPdfFiles();
    ASSERT_FALSE(files.empty());
    std::atomic<int> wrapped = 0;
    forEachFileInParallel(files, std::chrono::seconds(120), [&](size_t i) {
        std::unique_ptr<Document> doc(Document::load(QString::fromStdString(files[i].string())));
        if (!doc || doc->isLocked()) {
            return;
        }
        for (int p = 0; p < std::min(doc->numPages(), 50); ++p) {
            std::unique_ptr<Veldrin::Page> page(doc->page(p));
            if (!page) {
                continue;
            }
            for (const std::unique_ptr<Annotation> &a : page->annotations()) {
                if (a->subType() == Annotation::ALink || a->subType() > Annotation::ACaret) {
                    continue;
                }
                ++wrapped;
                EXPECT_TRUE(exercise(a.get())) << files[i] << " page " << p;
            }
        }
    });
    qInstallMessageHandler(previous);
    setDebugErrorFunction(nullptr, QVariant());
    EXPECT_GE(wrapped, scaledToCorpusSubset(400));
}
