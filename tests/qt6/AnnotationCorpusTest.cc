#include <atomic>
#include <cmath>

#include <QBuffer>
#include <QFile>

#include <gtest/gtest.h>

#include "qt6/Annotation.h"
#include "qt6/Converter.h"
#include "qt6/Document.h"
#include "qt6/Page.h"
#include "tests/qt6/QtTestSupport.h"
#include "tests/support/Corpus.h"

using namespace Veldrin;

namespace {

bool finite(const QRectF &r)
{
    return std::isfinite(r.left()) && std::isfinite(r.top()) && std::isfinite(r.width()) && std::isfinite(r.height());
}

// Every base getter; false when a number read is not finite.
bool readBase(const Annotation &a)
{
    (void)a.subType();
    (void)a.author();
    (void)a.contents();
    (void)a.uniqueName();
    (void)a.modificationDate();
    (void)a.creationDate();
    (void)a.flags();
    (void)a.revisionScope();
    (void)a.revisionType();
    (void)a.annotationAppearance();
    const Annotation::Style style = a.style();
    (void)style.color();
    (void)style.lineStyle();
    (void)style.lineEffect();
    bool ok = finite(a.boundary()) && std::isfinite(style.width()) && std::isfinite(style.opacity()) && std::isfinite(style.xCorners()) &&
            std::isfinite(style.effectIntensity());
    for (const double d : style.dashArray()) {
        ok = ok && std::isfinite(d);
    }
    const Annotation::Popup popup = a.popup();
    (void)popup.summary();
    ok = ok && finite(popup.geometry());
    for (const std::unique_ptr<Annotation> &reply : a.revisions()) {
        (void)reply->contents();
        ok = ok && finite(reply->boundary());
    }
    return ok;
}

// Setters the annotation must refuse: the document stays unchanged.
void writeRefused(Annotation &a)
{
    const double nan = std::nan("");
    a.setBoundary(QRectF(nan, 0, 0.5, 0.5));
    a.setBoundary(QRectF(0, 0, INFINITY, 0.5));
    a.setBoundary(QRectF(0, INFINITY, 0.5, 0.5));
    Annotation::Style style = a.style();
    style.setWidth(nan);
    a.setStyle(style);
    style.setWidth(1);
    style.setOpacity(INFINITY);
    a.setStyle(style);
    a.setPopup(Annotation::Popup());
}

}

// Every annotation of the corpus (the first 50 pages of each file) wrapped,
// all base getters called, refused setters leave the file as it was: no
// crash, nothing read that is not a finite number.
TEST(QtAnnotationCorpusTest, EveryCorpusAnnotationThroughTheBase)
{
    setDebugErrorFunction([](const QString &, const QVariant &) { }, QVariant());
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) { });
    const auto files = corpusPdfFiles();
    ASSERT_FALSE(files.empty());
    std::atomic<int> wrapped = 0;
    std::atomic<int> unchangedSaves = 0;
    forEachFileInParallel(files, std::chrono::seconds(400), [&](size_t i) {
        const QString name = QString::fromStdString(files[i].string());
        std::unique_ptr<Document> doc(Document::load(name));
        if (!doc || doc->isLocked()) {
            return;
        }
        int here = 0;
        for (int p = 0; p < std::min(doc->numPages(), 50); ++p) {
            std::unique_ptr<Veldrin::Page> page(doc->page(p));
            if (!page) {
                continue;
            }
            for (const std::unique_ptr<Annotation> &a : page->annotations()) {
                ++here;
                EXPECT_TRUE(readBase(*a)) << files[i] << " page " << p;
                writeRefused(*a);
            }
        }
        wrapped += here;
        if (here == 0) {
            return;
        }
        // Nothing was changed, so a save with changes copies the file.
        QByteArray out;
        QBuffer buffer(&out);
        buffer.open(QIODevice::WriteOnly);
        std::unique_ptr<PDFConverter> converter(doc->pdfConverter());
        converter->setOutputDevice(&buffer);
        converter->setPDFOptions(PDFConverter::SaveWithChanges);
        if (!converter->convert()) {
            return;
        }
        QFile source(name);
        ASSERT_TRUE(source.open(QIODevice::ReadOnly));
        EXPECT_TRUE(out == source.readAll()) << files[i];
        ++unchangedSaves;
    });
    qInstallMessageHandler(previous);
    setDebugErrorFunction(nullptr, QVariant());
    EXPECT_GE(wrapped, scaledToCorpusSubset(1000));
    EXPECT_GT(unchangedSaves, 0);
    RecordProperty("wrapped", wrapped.load());
    RecordProperty("unchangedSaves", unchangedSaves.load());
}
