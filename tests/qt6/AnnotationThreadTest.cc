/*
 * Stresses a document by editing, adding and removing annotations on the main thread while a
 * worker keeps rendering the same page through its own Page object. Atomic flags make the edits
 * wait until the worker has begun and end its loop afterwards. Once the worker is joined, the
 * document is saved and qpdf checks that the file is sound and lists as many annotations as the
 * live page.
 */
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "qt6/Annotation.h"
#include "qt6/Document.h"
#include "qt6/Page.h"
#include "tests/qt6/AnnotationTestSupport.h"
#include "tests/qt6/QtTestSupport.h"
#include "tests/support/ToolRunner.h"

using namespace Veldrin;

// The page's and the annotations' own locks serialise the edits with the
// display of the page on another thread.
TEST(QtAnnotationThreadTest, EditsAddsAndRemovalsDuringARenderOnAnotherThread)
{
    std::vector<std::string> dicts;
    for (int i = 0; i < 6; ++i) {
        const int x = 50 + 60 * i;
        // The squares stand in a row with gaps of 10: the first has the rectangle [50 100 100 150]
        // and the last [350 100 400 150].
        dicts.push_back("<< /Type /Annot /Subtype /Square /Rect [" + std::to_string(x) + " 100 " + std::to_string(x + 50) +
                        " 150] /F 4 /C [1 0 0] /Contents (square) >>");
    }
    dicts.push_back("<< /Type /Annot /Subtype /Text /Rect [300 600 320 620] /F 4 /Contents (note) /T (Ann) >>");
    std::unique_ptr<Document> doc = openAnnotationData(pdfWithAnnotations(dicts));
    ASSERT_NE(doc, nullptr);

    std::atomic<bool> stop = false;
    std::atomic<bool> started = false;
    std::atomic<int> renders = 0;
    std::thread worker([&] {
        std::unique_ptr<Veldrin::Page> page = pageOf(*doc, 0);
        while (!stop) {
            // Set before the render rather than after it, so the edits can begin while the first
            // image is still being drawn.
            started = true;
            const QImage image = page->renderToImage(36, 36);
            EXPECT_FALSE(image.isNull());
            ++renders;
        }
    });

    std::unique_ptr<Veldrin::Page> page = pageOf(*doc, 0);
    std::vector<std::unique_ptr<TestSquare>> added;
    while (!started) {
        std::this_thread::yield();
    }
    for (int round = 0; round < 40; ++round) {
        std::vector<std::unique_ptr<Annotation>> annots = page->annotations();
        ASSERT_FALSE(annots.empty());
        for (size_t i = 0; i < annots.size(); ++i) {
            Annotation *a = annots[i].get();
            a->setContents(QStringLiteral("round %1").arg(round));
            QRectF b = a->boundary();
            // The step is small enough that even an annotation moved in all 40 rounds shifts by
            // only about 0.04 of the page.
            b.translate(0.001, 0.001);
            a->setBoundary(b);
            Annotation::Style style = a->style();
            style.setColor(QColor::fromHsv((round * 40) % 360, 200, 200));
            style.setWidth(1 + round % 3);
            a->setStyle(style);
            // The exclusive or flips NoZoom, so an annotation that stays on the page alternates
            // between the two states from round to round.
            a->setFlags(Annotation::Flags::fromInt(a->flags() ^ Annotation::NoZoom));
        }
        auto square = std::make_unique<TestSquare>();
        square->setBoundary(QRectF(0.05 * (round % 10), 0.6, 0.04, 0.04));
        square->setContents(QStringLiteral("added %1").arg(round));
        page->addAnnotation(square.get());
        added.push_back(std::move(square));
        if (round % 2 == 1) {
            // release() gives the wrapper up to removeAnnotation; otherwise the vector would
            // delete it as well at the end of the round.
            page->removeAnnotation(annots.front().release());
        }
        if (round % 3 == 2 && !added.empty()) {
            page->removeAnnotation(added.front().release());
            added.erase(added.begin());
        }
    }
    // Let the worker draw the final state at least once.
    const int seen = renders;
    while (renders < seen + 1) {
        std::this_thread::yield();
    }
    // The worker looks at the flag only between renders, so join() waits for the current image.
    // Saving comes after it and has the document to itself.
    stop = true;
    worker.join();
    EXPECT_GT(renders, 1);
    RecordProperty("renders", renders.load());

    const std::string out = saveAnnotationDocument(*doc);
    int status = 0;
    const std::string check = runTool("qpdf --check " + shellQuote(out) + " 2>&1", &status);
    EXPECT_EQ(toolExitCode(status), 0) << check;
    // A coordinate that had become not-a-number could be printed as this text.
    EXPECT_EQ(readFileBytes(out).find("nan"), std::string::npos);
    const QJsonObject objects = qpdfObjects(out);
    const std::vector<QString> listed = qpdfPageAnnots(objects, out);
    EXPECT_EQ(listed.size(), page->annotations().size());
    for (const QString &ref : listed) {
        // A reference to an object absent from the file yields an undefined value and fails here.
        EXPECT_TRUE(qpdfObject(objects, ref).isObject()) << ref.toStdString();
    }
}
