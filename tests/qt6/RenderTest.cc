/*
 * Renders pages through the frontend and checks the images against the core raster device, against
 * repeated renders or against known pixels. expectSameAsCore carries the byte comparison by giving
 * the same page, resolution, rotation, slice and hints to both sides. The remaining tests cover
 * threads, paper colour, overprint, refused sizes, callbacks, backends and page properties, many
 * on one-page PDFs built in memory.
 */
#include <cmath>
#include <limits>
#include <thread>

#include <QFile>
#include <QPainter>

#include <gtest/gtest.h>

#include "qt6/Document.h"
#include "qt6/Page.h"
#include "qt6/PageTransition.h"
#include "tests/qt6/QtTestSupport.h"

using namespace Veldrin;

namespace {

// A failed ASSERT leaves only this helper, so the calling test goes on with its next combination.
void expectSameAsCore(const std::string &path, int page, double dpi, Page::Rotation rotation, int x = -1, int y = -1, int w = -1, int h = -1, int hints = 0)
{
    auto doc = loadDocument(path);
    ASSERT_NE(doc, nullptr) << path;
    doc->setRenderHint(static_cast<Document::RenderHint>(hints), true);
    auto p = pageOf(*doc, page);
    ASSERT_NE(p, nullptr);
    const QImage image = p->renderToImage(dpi, dpi, x, y, w, h, rotation);
    // The core takes degrees, so the enumerator is used as a count of quarter turns: 3 becomes
    // 270.
    const CoreBitmap core = coreRender(path, page, dpi, static_cast<int>(rotation) * 90, x, y, w, h, hints);
    ASSERT_FALSE(image.isNull()) << path;
    EXPECT_EQ(image.format(), QImage::Format_RGB32);
    ASSERT_EQ(image.width(), core.width) << path << " dpi " << dpi << " rotation " << rotation;
    ASSERT_EQ(image.height(), core.height);
    // Comparing inside EXPECT_TRUE keeps the raw pixel bytes out of the failure message.
    EXPECT_TRUE(imageBytes(image) == core.bytes) << path << " page " << page << " dpi " << dpi << " rotation " << rotation << " slice " << x << "," << y
                                                 << "," << w << "," << h << " hints " << hints;
}

}

TEST(QtRenderTest, RasterEqualsTheCoreDeviceByteForByte)
{
    const std::vector<std::string> files = {
        samplePdf(),
        corpusFile("sample-files/003-pdflatex-image/pdflatex-image.pdf"),
        corpusFile("sample-files/015-arabic/habibi-rotated.pdf"),
        corpusFile("sample-files/023-cmyk-image/cmyk-image.pdf"),
    };
    for (const std::string &file : files) {
        for (const double dpi : { 72.0, 150.0 }) {
            for (const Page::Rotation rotation : { Page::Rotate0, Page::Rotate90, Page::Rotate180, Page::Rotate270 }) {
                expectSameAsCore(file, 0, dpi, rotation);
            }
        }
        // Slices check that offset and size mean the same to both renderers, upright and after a
        // quarter turn.
        expectSameAsCore(file, 0, 150, Page::Rotate0, 20, 30, 200, 120);
        expectSameAsCore(file, 0, 150, Page::Rotate90, 0, 50, 90, 300);
    }
    // The masks mostly add bits: 0x3 joins 0x1 and 0x2, 0x7 adds 0x4 and 0xf adds 0x8.
    for (const int hints : { 0x1, 0x2, 0x3, 0x7, 0xf }) {
        expectSameAsCore(samplePdf(), 0, 72, Page::Rotate0, -1, -1, -1, -1, hints);
    }
}

TEST(QtRenderTest, FourPagesOnFourThreadsFromADeviceEqualSerialRenders)
{
    const QString path = QString::fromStdString(corpusFile("sample-files/004-pdflatex-4-pages/pdflatex-4-pages.pdf"));
    // Declared before the document, so the device outlives the document that was loaded from it.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    std::unique_ptr<Document> doc(Document::load(&file));
    ASSERT_NE(doc, nullptr);
    ASSERT_EQ(doc->numPages(), 4);
    std::vector<QImage> serial;
    for (int i = 0; i < 4; ++i) {
        serial.push_back(pageOf(*doc, i)->renderToImage(60, 60));
        ASSERT_FALSE(serial.back().isNull());
    }
    // Sized in advance: each thread writes its own element and the vector never reallocates, so no
    // lock is needed.
    std::vector<QImage> parallel(4);
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        // The index is captured by value because the loop changes it while the threads run; the
        // references stay valid because all threads are joined below.
        threads.emplace_back([&, i] {
            // Each thread asks for its own Page, so the document is what they share.
            std::unique_ptr<Page> page(doc->page(i));
            parallel[static_cast<size_t>(i)] = page->renderToImage(60, 60);
        });
    }
    for (std::thread &t : threads) {
        t.join();
    }
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(parallel[static_cast<size_t>(i)], serial[static_cast<size_t>(i)]) << "page " << i;
    }
}

TEST(QtRenderTest, NoPaperFillGivesPremultipliedTransparency)
{
    // A blue square from (100,100) to (150,150) on a page of 600x800 points; at 72 dpi one point
    // is one pixel.
    std::unique_ptr<Document> doc(Document::loadFromData(QByteArray::fromStdString(pdfWithPages({ "0 0 1 rg 100 100 50 50 re f" }))));
    ASSERT_NE(doc, nullptr);
    doc->setPaperColor(QColor(10, 200, 30));
    const QImage painted = pageOf(*doc, 0)->renderToImage(72, 72);
    EXPECT_EQ(painted.format(), QImage::Format_RGB32);
    EXPECT_EQ(painted.pixel(5, 5), qRgb(10, 200, 30));
    doc->setRenderHint(Document::NoPaperFill);
    const QImage bare = pageOf(*doc, 0)->renderToImage(72, 72);
    EXPECT_EQ(bare.format(), QImage::Format_ARGB32_Premultiplied);
    EXPECT_EQ(qAlpha(bare.pixel(5, 5)), 0);
    // PDF counts y upwards and the image downwards, so y = 120 inside the square is row 680.
    // Opaque blue is unchanged by premultiplication.
    EXPECT_EQ(bare.pixel(120, 800 - 120), qRgb(0, 0, 255));
}

TEST(QtRenderTest, OverprintPreviewRendersThroughDeviceN)
{
    // The fill covers the lower 400 of 800 points. At 36 dpi that is rows 200 to 399, so row 10
    // below shows paper and row 390 the fill.
    std::unique_ptr<Document> doc(Document::loadFromData(QByteArray::fromStdString(pdfWithPages({ "1 0 0 rg 0 0 600 400 re f" }))));
    ASSERT_NE(doc, nullptr);
    doc->setRenderHint(Document::PreviewOverprint);
    doc->setPaperColor(QColor(255, 0, 0));
    const QImage image = pageOf(*doc, 0)->renderToImage(36, 36);
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.width(), 300);
    // Paper and fill both red: the paper's process colours are what red
    // lacks (no cyan), not a green.
    EXPECT_GT(qRed(image.pixel(10, 10)), 200);
    EXPECT_LT(qGreen(image.pixel(10, 10)), 60);
    EXPECT_GT(qRed(image.pixel(10, 390)), 200);
    EXPECT_LT(qGreen(image.pixel(10, 390)), 60);
}

TEST(QtRenderTest, BadResolutionsAndHugePagesGiveNullImages)
{
    auto doc = loadDocument(samplePdf());
    ASSERT_NE(doc, nullptr);
    auto page = pageOf(*doc, 0);
    // NaN fails every ordered comparison, so a test such as res <= 0 would let it through. Each
    // value is tried on one axis at a time.
    for (const double res : { 0.0, -72.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity() }) {
        EXPECT_TRUE(page->renderToImage(res, 72).isNull()) << res;
        EXPECT_TRUE(page->renderToImage(72, res).isNull()) << res;
    }
    // A bitmap far beyond what can be allocated falls back to 1x1 in the
    // rasterizer; the frontend answers null instead of that pixel.
    EXPECT_TRUE(page->renderToImage(1e6, 1e6).isNull());
}

TEST(QtRenderTest, AbortAndPartialUpdates)
{
    auto doc = loadDocument(samplePdf());
    ASSERT_NE(doc, nullptr);
    auto page = pageOf(*doc, 0);
    // Static variables can be changed by a lambda without captures; they keep their values between
    // runs of the test, hence the reset.
    static int partials;
    static bool partialSizesOk;
    partials = 0;
    partialSizesOk = true;
    const auto onPartial = [](const QImage &image, const QVariant &payload) {
        ++partials;
        partialSizesOk = partialSizesOk && !image.isNull() && payload.toInt() == 5;
    };
    const auto always = [](const QVariant &) { return true; };
    const auto never = [](const QVariant &) { return false; };
    // The callbacks are, in order, the receiver of partial images, the question whether to send
    // one and the question whether to abort; the payload is passed to them.
    const QImage full = page->renderToImage(72, 72, -1, -1, -1, -1, Page::Rotate0, onPartial, always, never, QVariant(5));
    EXPECT_FALSE(full.isNull());
    EXPECT_TRUE(partialSizesOk);
    // The partial copies leave the final image as a plain render has it.
    EXPECT_EQ(full, page->renderToImage(72, 72));
    partials = 0;
    // With no function to ask whether an update is wanted, the receiver is not called at all.
    page->renderToImage(72, 72, -1, -1, -1, -1, Page::Rotate0, onPartial, nullptr, QVariant(5));
    EXPECT_EQ(partials, 0);
    // An abort answered with true from the start gives a null image, not a partly drawn one.
    EXPECT_TRUE(page->renderToImage(72, 72, -1, -1, -1, -1, Page::Rotate0, nullptr, nullptr, always, QVariant()).isNull());
}

TEST(QtRenderTest, PainterBackendPaintsAndRefusesWhatItCannot)
{
    auto doc = loadDocument(samplePdf());
    ASSERT_NE(doc, nullptr);
    QImage target(10, 10, QImage::Format_ARGB32);
    QPainter onTarget(&target);
    // The raster backend does not paint on painters.
    EXPECT_FALSE(pageOf(*doc, 0)->renderToPainter(&onTarget));
    doc->setRenderBackend(Document::QPainterBackend);
    EXPECT_FALSE(pageOf(*doc, 0)->renderToImage(72, 72).isNull());
    EXPECT_FALSE(pageOf(*doc, 0)->renderToPainter(nullptr));
    EXPECT_TRUE(pageOf(*doc, 0)->renderToPainter(&onTarget));
    onTarget.end();
    // A value that names neither backend used above gives a null image, with no fallback to a
    // working one.
    doc->setRenderBackend(static_cast<Document::RenderBackend>(7));
    EXPECT_TRUE(pageOf(*doc, 0)->renderToImage(72, 72).isNull());
}

TEST(QtPageTest, GeometryFromTheCropBox)
{
    // The crop box, not the larger media box, sets the size, and /Rotate 90 swaps its sides:
    // 595.3x841.9 becomes 841.9x595.3.
    std::unique_ptr<Document> doc(Document::loadFromData(QByteArray::fromStdString(pdfWithPages({ "" }, "/CropBox [0 0 595.3 841.9] /Rotate 90 /Dur 2.5", "", "[0 0 700 900]"))));
    ASSERT_NE(doc, nullptr);
    auto page = pageOf(*doc, 0);
    EXPECT_EQ(page->pageSizeF(), QSizeF(841.9, 595.3));
    EXPECT_EQ(page->pageSize(), QSize(842, 595));
    EXPECT_EQ(page->orientation(), Page::Rotated90);
    EXPECT_DOUBLE_EQ(page->duration(), 2.5);
    EXPECT_EQ(page->action(Page::PageClosed), nullptr);
    EXPECT_TRUE(page->thumbnail().isNull());
    EXPECT_EQ(page->transition(), nullptr);
    const QImage image = page->renderToImage(72, 72);
    // 841.9 becomes 842 and 595.3 becomes 595, so sizes are rounded to the nearest pixel, not up.
    EXPECT_EQ(image.width(), 842);
    EXPECT_EQ(image.height(), 595);
}

TEST(QtPageTest, TransitionIsCached)
{
    std::unique_ptr<Document> doc(Document::loadFromData(QByteArray::fromStdString(pdfWithPages({ "" }, "/Trans << /S /Wipe /D 3 /Di 90 >>"))));
    ASSERT_NE(doc, nullptr);
    auto page = pageOf(*doc, 0);
    PageTransition *t = page->transition();
    ASSERT_NE(t, nullptr);
    // The second call must return the same pointer, so the test does not delete what it gets.
    EXPECT_EQ(page->transition(), t);
    EXPECT_DOUBLE_EQ(t->durationReal(), 3);
    EXPECT_EQ(t->angle(), 90);
    const PageTransition copy(*t);
    EXPECT_EQ(copy.type(), t->type());
}
