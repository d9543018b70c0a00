/*
 * Runs the PDF files of the corpus through the frontend in parallel and checks that it opens the
 * same ones as the core. A file that opens is read broadly through its path, then loaded again
 * from a device and from bytes, and the three documents must agree on page count and lock state.
 * Damaged files are expected, so a refusal by both sides is no failure.
 */
#include <atomic>
#include <cmath>

#include <QFile>

#include <gtest/gtest.h>

#include "document/PDFDoc.h"
#include "fonts/GlobalParams.h"
#include "qt6/Conversions.h"
#include "qt6/Document.h"
#include "qt6/EmbeddedFile.h"
#include "qt6/Link.h"
#include "qt6/OutlineItem.h"
#include "qt6/Page.h"
#include "tests/support/Corpus.h"

using namespace Veldrin;

namespace {

// Swallows the errors that damaged files produce, which would otherwise flood the test output.
void ignoreMessage(const QString &, const QVariant &) { }

bool coreOpens(const std::string &path)
{
    // Declared before the document so that it is destroyed after it and the global parameters last
    // as long as the PDFDoc.
    GlobalParamsIniter initer(forwardCoreError);
    PDFDoc doc(std::make_unique<GooString>(path));
    // Error code 4 counts as opened as well, because the result is compared with whether
    // Document::load returned an object.
    return doc.isOk() || doc.getErrorCode() == 4;
}

// A 10^10-pixel JBIG2 region: decoding it is correct but takes minutes
// under the sanitizers, so its pages are not drawn or read.
bool isDecompressionBomb(const std::string &path)
{
    // The slash makes this match the whole file name and not merely its ending.
    return path.ends_with("/bomb_giant.pdf");
}

// Everything a viewer asks of a document, on its first page.
void readEverything(Document &doc, bool pages)
{
    (void)doc.title();
    (void)doc.infoKeys();
    (void)doc.metadata();
    (void)doc.creationDate();
    (void)doc.scripts();
    (void)doc.embeddedFiles();
    for (EmbeddedFile *file : doc.embeddedFiles()) {
        (void)file->name();
        (void)file->data();
    }
    (void)doc.fonts();
    const QList<OutlineItem> outline = doc.outline();
    for (const OutlineItem &item : outline) {
        (void)item.name();
        (void)item.destination();
        (void)item.children();
    }
    // Gives 1 for a document with pages and 0 for an empty one or when page work is switched off,
    // so the loop visits the first page at most.
    const int count = pages ? std::min(doc.numPages(), 1) : 0;
    for (int i = 0; i < count; ++i) {
        std::unique_ptr<Veldrin::Page> page(doc.page(i));
        if (!page) {
            continue;
        }
        const QImage image = page->renderToImage(36, 36);
        if (!image.isNull()) {
            EXPECT_GT(image.width(), 0);
        }
        (void)page->label();
        (void)page->text(QRectF());
        for (const auto &box : page->textList()) {
            const QRectF r = box->boundingBox();
            // Damaged matrices or font sizes can turn into infinities or not-a-number, which must
            // not reach a viewer's layout.
            EXPECT_TRUE(std::isfinite(r.left()) && std::isfinite(r.top()) && std::isfinite(r.width()) && std::isfinite(r.height()));
        }
        (void)page->search(QStringLiteral("the"), Veldrin::Page::CaseInsensitive);
        for (const auto &link : page->links()) {
            const QRectF r = link->linkArea();
            EXPECT_TRUE(std::isfinite(r.left()) && std::isfinite(r.top()));
        }
        std::unique_ptr<Link> opened(page->action(Veldrin::Page::PageOpened));
    }
}

}

TEST(QtCorpusTest, EveryFileThroughTheThreeSources)
{
    // The hook is set before the parallel work starts and reset after it ends, not per file, since
    // the files share it.
    setDebugErrorFunction(ignoreMessage, QVariant());
    const auto files = corpusPdfFiles();
    ASSERT_FALSE(files.empty());
    std::atomic<int> opened = 0;
    std::atomic<int> disagreements = 0;
    forEachFileInParallel(files, std::chrono::seconds(120), [&](size_t i) {
        const std::string path = files[i].string();
        const QString name = QString::fromStdString(path);
        std::unique_ptr<Document> byPath(Document::load(name));
        if ((byPath != nullptr) != coreOpens(path)) {
            ++disagreements;
            ADD_FAILURE() << path << ": the frontend and the core disagree on opening it";
        }
        if (!byPath) {
            return;
        }
        ++opened;
        const bool bomb = isDecompressionBomb(path);
        readEverything(*byPath, !bomb);
        // The two further loads below would also draw the first page, so the comparison of sources
        // is skipped too.
        if (bomb) {
            return;
        }

        QFile file(name);
        if (!file.open(QIODevice::ReadOnly)) {
            return;
        }
        std::unique_ptr<Document> byDevice(Document::load(&file));
        // Loading may have moved the read position, and readAll() starts from the current one. The
        // file is declared before byDevice and so outlives the document that was loaded from it.
        file.seek(0);
        const QByteArray bytes = file.readAll();
        std::unique_ptr<Document> byData(Document::loadFromData(bytes));
        for (Document *doc : { byDevice.get(), byData.get() }) {
            // Inside the lambda this ends the work on the current file only; the other files are
            // still checked.
            ASSERT_NE(doc, nullptr) << path << (doc == byDevice.get() ? " from the device" : " from bytes");
            EXPECT_EQ(doc->numPages(), byPath->numPages()) << path;
            EXPECT_EQ(doc->isLocked(), byPath->isLocked()) << path;
            std::unique_ptr<Veldrin::Page> first(doc->page(0));
            if (first) {
                (void)first->renderToImage(36, 36);
            }
        }
    });
    setDebugErrorFunction(nullptr, QVariant());
    EXPECT_EQ(disagreements, 0);
    // Guards against a sweep that passes because both sides refuse nearly everything.
    EXPECT_GE(opened, scaledToCorpusSubset(1000));
}
