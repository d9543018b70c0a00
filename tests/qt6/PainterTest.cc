/*
 * Tests the QPainter render backend in two ways. Real documents are rendered by both backends
 * through renderBoth and have to agree to a given share, while small PDFs built in memory by
 * paintFixture have single pixels checked against colours worked out by hand. The backend is a
 * setting of the document and has to be chosen before a page is rendered. Further tests cover
 * slices, unusable sizes, partial updates and a parallel run over the corpus.
 */
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include <QFile>
#include <QPainter>

#include <atomic>
#include <functional>
#include <limits>

#include <gtest/gtest.h>

#include "qt6/Document.h"
#include "qt6/Page.h"
#include "qt6/Conversions.h"
#include "tests/qt6/QtTestSupport.h"
#include "tests/support/Corpus.h"
#include "tests/support/PdfBuilder.h"
#include "tests/support/TempFiles.h"

using namespace Veldrin;

namespace {

// Both images stay null if the document or the page cannot be loaded, so callers check them before
// comparing.
struct Renders
{
    QImage raster;
    QImage painter;
};

Renders renderBoth(const std::string &path, int page, double dpi, int hints = Document::AntialiasShapes | Document::AntialiasText)
{
    Renders out;
    auto doc = loadDocument(path);
    if (!doc) {
        return out;
    }
    // The hints may be several flags joined, while the setter takes a single enumerator, hence the
    // cast. They are set once, before either render, so that both backends smooth alike.
    doc->setRenderHint(static_cast<Document::RenderHint>(hints), true);
    auto p = pageOf(*doc, page);
    if (!p) {
        return out;
    }
    // This render uses the backend the document starts with. It has to come first, because the
    // backend is switched afterwards and not switched back.
    out.raster = p->renderToImage(dpi, dpi);
    doc->setRenderBackend(Document::QPainterBackend);
    out.painter = p->renderToImage(dpi, dpi);
    return out;
}

}

// Pages are counted from 0 here, so 2 is the third page.
TEST(QtPainterTest, AgreesWithTheRasterBackendOnTextAndVectorPages)
{
    struct Case
    {
        const char *file;
        int page;
    };
    const Case cases[] = {
        { "sample-files/001-trivial/minimal-document.pdf", 0 },
        { "sample-files/004-pdflatex-4-pages/pdflatex-4-pages.pdf", 0 },
        { "sample-files/004-pdflatex-4-pages/pdflatex-4-pages.pdf", 2 },
        { "sample-files/026-latex-multicolumn/multicolumn.pdf", 0 },
        { "sample-files/002-trivial-libre-office-writer/002-trivial-libre-office-writer.pdf", 0 },
        { "sample-files/011-google-doc-document/google-doc-document.pdf", 0 },
        { "sample-files/016-libre-office-link/libre-office-link.pdf", 0 },
        { "sample-files/022-pdfkit/pdfkit.pdf", 0 },
        { "sample-files/009-pdflatex-geotopo/GeoTopo-komprimiert.pdf", 0 },
    };
    for (const Case &c : cases) {
        const Renders r = renderBoth(corpusFile(c.file), c.page, 150);
        ASSERT_FALSE(r.raster.isNull()) << c.file;
        ASSERT_FALSE(r.painter.isNull()) << c.file;
        EXPECT_EQ(r.painter.size(), r.raster.size()) << c.file;
        const double share = agreement(r.painter, r.raster, 32);
        // Printed on success too, so a share that drifts towards the limit can be seen in the log.
        std::printf("%s page %d: %.4f\n", c.file, c.page, share);
        EXPECT_GE(share, 0.97) << c.file << " page " << c.page;
    }
}

TEST(QtPainterTest, ASliceIsThatPartOfTheWholePage)
{
    auto doc = loadDocument(corpusFile("sample-files/004-pdflatex-4-pages/pdflatex-4-pages.pdf"));
    ASSERT_NE(doc, nullptr);
    doc->setRenderBackend(Document::QPainterBackend);
    auto page = pageOf(*doc, 0);
    const QImage whole = page->renderToImage(150, 150);
    // Offset and size are in pixels at the given resolution, 400 x 200 starting at (200, 300),
    // which is also how QImage::copy takes them below. Both images come from the same backend, so
    // the limit is much tighter than between backends.
    const QImage slice = page->renderToImage(150, 150, 200, 300, 400, 200);
    ASSERT_EQ(slice.size(), QSize(400, 200));
    EXPECT_GE(agreement(slice, whole.copy(200, 300, 400, 200), 8), 0.999);
}

namespace {

// A one-page 100 x 100 PDF with the given content and resources, painted at
// 72 dpi by the painter backend.
QImage paintFixture(const std::string &content, const std::function<std::string(PdfBuilder &)> &resources)
{
    PdfBuilder b;
    // Runs first, so that the objects it adds have their numbers before the page refers to them.
    // It returns the entries of the resource dictionary without the enclosing brackets, and may
    // return an empty string.
    const std::string res = resources(b);
    const int stream = b.addStream("", content);
    // Reserves a number for the page tree. The page needs it for /Parent, and the tree in turn
    // needs the page's number, so the real dictionary is put in place once the page exists.
    const int pages = b.add("null");
    const int page = b.add("<< /Type /Page /Parent " + std::to_string(pages) + " 0 R /MediaBox [0 0 100 100] /Resources << " + res + " >> /Contents " +
                           std::to_string(stream) + " 0 R >>");
    b.set(pages, "<< /Type /Pages /Kids [" + std::to_string(page) + " 0 R] /Count 1 >>");
    b.setRoot(b.add("<< /Type /Catalog /Pages " + std::to_string(pages) + " 0 R >>"));
    const std::string pdf = b.build();
    // The size is passed along because image and font streams contain null bytes.
    std::unique_ptr<Document> doc(Document::loadFromData(QByteArray(pdf.data(), static_cast<qsizetype>(pdf.size()))));
    if (!doc) {
        return QImage();
    }
    doc->setRenderBackend(Document::QPainterBackend);
    return pageOf(*doc, 0)->renderToImage(72, 72);
}

// Pixel at PDF user-space point (x, y) of a fixture page.
QRgb at(const QImage &image, int x, int y)
{
    // One pixel is one point, and PDF counts y from the bottom: y = 15 is row 84. Both coordinates
    // must lie between 0 and 99.
    return image.pixel(x, 99 - y);
}

std::string ref(int num)
{
    return std::to_string(num) + " 0 R";
}

}

// Glyph a shows itself, and b and c show each other, so a device without a stop for nested glyphs
// would not return from this page. What surrounds the nested text still has to be drawn.
TEST(QtPainterTest, Type3GlyphsShowingTheirOwnFontEndAndCodesWithoutProceduresDrawNothing)
{
    const QImage image = paintFixture("BT /F3 20 Tf 10 10 Td (a) Tj ET BT /F3 20 Tf 10 60 Td (x) Tj ET BT /F3 20 Tf 60 10 Td (b) Tj ET", [](PdfBuilder &b) {
        // The number is reserved first because the font's own resources name the font again, which
        // is what makes the recursion possible.
        const int font = b.add("null");
        // a: a square, then itself; b and c: each other.
        const int a = b.addStream("", "1000 0 d0 0 0 1000 1000 re f BT /F3 1000 Tf (a) Tj ET");
        // The square comes after the nested text, so it appears only if the glyph goes on once the
        // inner text has been dealt with.
        const int glyphB = b.addStream("", "1000 0 d0 BT /F3 1 Tf (c) Tj ET 0 0 500 500 re f");
        const int glyphC = b.addStream("", "1000 0 d0 BT /F3 1 Tf (b) Tj ET");
        std::string widths;
        // One width for each code from FirstChar 97 to LastChar 120, 24 in all.
        for (int i = 97; i <= 120; ++i) {
            widths += "1000 ";
        }
        b.set(font, "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 0.001 0 0] /CharProcs << /a " + ref(a) + " /b " +
                        ref(glyphB) + " /c " + ref(glyphC) + " >> /Encoding << /Type /Encoding /Differences [97 /a /b /c 120 /x] >> /FirstChar 97 /LastChar 120 /Widths [" +
                        widths + "] /Resources << /Font << /F3 " + ref(font) + " >> >> >>");
        return "/Font << /F3 " + ref(font) + " >>";
    });
    ASSERT_FALSE(image.isNull());
    // Glyph a is 1000 units wide; times 0.001 and a size of 20 that is 20 points, so its square
    // covers 10 to 30.
    EXPECT_EQ(qGray(at(image, 15, 15)), 0);
    // The square of b is 500 units or 10 points wide and starts at (60, 10), so this pixel lies
    // inside it.
    EXPECT_EQ(qGray(at(image, 62, 12)), 0);
    // /x has no procedure: not the first one (the square) either.
    EXPECT_EQ(qGray(at(image, 15, 65)), 255);
}

// Each image is two samples wide and stretched over the page, so one sample covers 50 points. The
// pixels at x = 25 and x = 75 lie in the middle of the two halves.
TEST(QtPainterTest, ImagesMasksAndColourKeys)
{
    struct Case
    {
        const char *what;
        std::string image;
        std::string data;
        QRgb left;
        QRgb right;
    };
    // Mask samples are single bits, read from the highest one: 0x40 begins with 0 and then 1. A
    // Decode of [1 0] swaps their meaning, so the same byte gives the two colours the other way
    // round. In the colour key case 0x10 is 16, inside the range, and 0xf0 is 240, which is
    // painted as that grey.
    const Case cases[] = {
        // Raw samples within [0, 32] are keyed out, so red shows through.
        { "colour key", "/Width 2 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8 /Mask [0 32]", std::string("\x10\xf0", 2), qRgb(255, 0, 0), qRgb(240, 240, 240) },
        // Samples 0 paint in the fill colour (blue), samples 1 leave the red.
        { "image mask", "/Width 2 /Height 1 /ImageMask true /BitsPerComponent 1", std::string("\x40", 1), qRgb(0, 0, 255), qRgb(255, 0, 0) },
        { "inverted image mask", "/Width 2 /Height 1 /ImageMask true /BitsPerComponent 1 /Decode [1 0]", std::string("\x40", 1), qRgb(255, 0, 0), qRgb(0, 0, 255) },
    };
    for (const Case &c : cases) {
        // The page is filled red first and blue is set afterwards, so an unpainted sample shows
        // red and a painted mask sample shows blue.
        const QImage image = paintFixture("1 0 0 rg 0 0 100 100 re f 0 0 1 rg q 100 0 0 100 0 0 cm /Im1 Do Q", [&](PdfBuilder &b) {
            return "/XObject << /Im1 " + ref(b.addStream("/Type /XObject /Subtype /Image " + c.image, c.data)) + " >>";
        });
        ASSERT_FALSE(image.isNull()) << c.what;
        EXPECT_EQ(at(image, 25, 50), c.left) << c.what;
        EXPECT_EQ(at(image, 75, 50), c.right) << c.what;
    }
    // A soft mask of another size leaves the image opaque.
    const QImage image = paintFixture("q 100 0 0 100 0 0 cm /Im1 Do Q", [](PdfBuilder &b) {
        // The single mask sample is 0, fully transparent. If it were applied, the image would
        // vanish and both pixels would be white. The explicit length is needed because a string
        // built from "\0" alone would be empty.
        const int mask = b.addStream("/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8", std::string("\0", 1));
        return "/XObject << /Im1 " +
               ref(b.addStream("/Type /XObject /Subtype /Image /Width 2 /Height 1 /ColorSpace /DeviceRGB /BitsPerComponent 8 /SMask " + ref(mask),
                               std::string("\xff\x00\x00\x00\xff\x00", 6))) +
               " >>";
    });
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(at(image, 25, 50), qRgb(255, 0, 0));
    EXPECT_EQ(at(image, 75, 50), qRgb(0, 255, 0));
}

// Qt counts dash lengths in pen widths, PDF in user units, so [6 4] at width 2 has to reach the
// pen as 3 and 2. Drawn correctly, the line is inked from 0 to 6, bare to 10 and inked again to
// 16. Without the division the first dash would reach 12 and pixel 8 would be black.
TEST(QtPainterTest, DashesAreInLineWidthsAndClipsCut)
{
    const QImage image = paintFixture("2 w [6 4] 0 d 0 50.5 m 100 50.5 l S q 0 0 50 20 re W n 0 0 1 rg 0 0 100 20 re f Q", [](PdfBuilder &) { return std::string(); });
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(qGray(at(image, 3, 50)), 0);
    EXPECT_EQ(qGray(at(image, 8, 50)), 255);
    EXPECT_EQ(qGray(at(image, 13, 50)), 0);
    // The blue fill runs to x = 100 but the clip ends at 50, so it shows here and not at x = 75.
    EXPECT_EQ(at(image, 25, 10), qRgb(0, 0, 255));
    EXPECT_EQ(at(image, 75, 10), qRgb(255, 255, 255));
}

// Input that cannot give an image has to come back as a null image: values that are not finite, a
// resolution of 0, and sizes far too large.
TEST(QtPainterTest, UnusableResolutionsAndSizesGiveNullImages)
{
    auto doc = loadDocument(samplePdf());
    ASSERT_NE(doc, nullptr);
    doc->setRenderBackend(Document::QPainterBackend);
    auto page = pageOf(*doc, 0);
    EXPECT_TRUE(page->renderToImage(std::nan(""), 72).isNull());
    EXPECT_TRUE(page->renderToImage(72, std::numeric_limits<double>::infinity()).isNull());
    EXPECT_TRUE(page->renderToImage(0, 72).isNull());
    // 100000 x 100000 is 10^10 pixels, about 40 GB at four bytes each.
    EXPECT_TRUE(page->renderToImage(72, 72, -1, -1, 100000, 100000).isNull());
    // Finite and positive, yet one inch of page would already be 10^9 pixels wide.
    EXPECT_TRUE(page->renderToImage(1e9, 1e9).isNull());
}

TEST(QtPainterTest, PartialUpdatesGetACopyOfThePaintedImage)
{
    auto doc = loadDocument(corpusFile("sample-files/004-pdflatex-4-pages/pdflatex-4-pages.pdf"));
    ASSERT_NE(doc, nullptr);
    doc->setRenderBackend(Document::QPainterBackend);
    // Static, so that the callback can reach it without capturing anything. It outlives the test,
    // which is why it is cleared before use in case the test is repeated in the same process.
    static std::vector<QImage> partials;
    partials.clear();
    const QImage image = pageOf(*doc, 0)->renderToImage(
        36, 36, -1, -1, -1, -1, Page::Rotate0, [](const QImage &partial, const QVariant &) { partials.push_back(partial); }, [](const QVariant &) { return true; }, QVariant());
    ASSERT_FALSE(image.isNull());
    EXPECT_FALSE(partials.empty());
    for (const QImage &partial : partials) {
        EXPECT_EQ(partial.size(), image.size());
        // Copies of a QImage share their pixels until one of them is written. Different addresses
        // show that the callback did not receive the memory of the final image.
        EXPECT_NE(partial.constBits(), image.constBits());
    }
}

TEST(QtPainterTest, CorpusSubsetAt36DpiDoesNotCrash)
{
    setDebugErrorFunction([](const QString &, const QVariant &) { }, QVariant());
    // The device's debug messages (invisible text, missing fonts) by the thousand.
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) { });
    const auto files = corpusPdfFiles();
    ASSERT_FALSE(files.empty());
    // Atomic because the function below runs on several files at once. Each run loads a document
    // of its own, so the threads share just this counter and the list of files.
    std::atomic<int> rendered = 0;
    forEachFileInParallel(files, std::chrono::seconds(120), [&](size_t i) {
        const std::string path = files[i].string();
        // Leaves the function for this file only; the other files go on.
        if (path.ends_with("/bomb_giant.pdf")) {
            return;
        }
        std::unique_ptr<Document> doc(Document::load(QString::fromStdString(path)));
        // Files that do not load and locked ones are passed over. They count as neither painted
        // nor failed, and the minimum at the end allows for them.
        if (!doc || doc->isLocked()) {
            return;
        }
        doc->setRenderBackend(Document::QPainterBackend);
        std::unique_ptr<Page> page(doc->page(0));
        if (page && !page->renderToImage(36, 36).isNull()) {
            ++rendered;
        }
    });
    // The message handler belongs to the whole process, so the earlier one is put back once the
    // parallel work is done.
    qInstallMessageHandler(previous);
    setDebugErrorFunction(nullptr, QVariant());
    std::printf("%d of %zu first pages painted\n", rendered.load(), files.size());
    EXPECT_GE(rendered, scaledToCorpusSubset(900));
}

// Mode 0 fills, 1 strokes the outline, 2 does both and 3 is invisible. This backend draws the
// filled part alone, so modes 0 and 2 leave ink while 1 and 3 leave none.
TEST(QtPainterTest, TextRenderModesFillOrDrawNothing)
{
    QFile fontFile(QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"));
    if (!fontFile.open(QIODevice::ReadOnly)) {
        GTEST_SKIP() << "DejaVu Sans is not installed";
    }
    const QByteArray program = fontFile.readAll();
    // Mode 0 top left, 1 top right, 2 bottom left, 3 bottom right.
    const QImage image = paintFixture("BT /F1 40 Tf 0 Tr 10 60 Td (II) Tj ET BT /F1 40 Tf 1 Tr 60 60 Td (II) Tj ET BT /F1 40 Tf 2 Tr 10 10 Td (II) Tj ET "
                                      "BT /F1 40 Tf 3 Tr 60 10 Td (II) Tj ET",
                                      [&](PdfBuilder &b) {
                                          // The font program is embedded, so the glyphs do not
                                          // depend on font substitution. Length1 is its size in
                                          // bytes before any compression.
                                          const int file = b.addStream("/Length1 " + std::to_string(program.size()), program.toStdString());
                                          const int descriptor = b.add("<< /Type /FontDescriptor /FontName /DejaVuSans /Flags 32 /FontBBox [-1021 -463 1793 1232] "
                                                                       "/ItalicAngle 0 /Ascent 928 /Descent -236 /CapHeight 729 /StemV 80 /FontFile2 " +
                                                                       ref(file) + " >>");
                                          // Only code 73, the letter I, is used, so a single width
                                          // is enough. At size 40 it advances 0.295 x 40 = 11.8
                                          // points, and the two letters take 23.6, well within the
                                          // box of 35 searched below.
                                          const int font = b.add("<< /Type /Font /Subtype /TrueType /BaseFont /DejaVuSans /FirstChar 73 /LastChar 73 /Widths [295] "
                                                                 "/Encoding /WinAnsiEncoding /FontDescriptor " +
                                                                 ref(descriptor) + " >>");
                                          return "/Font << /F1 " + ref(font) + " >>";
                                      });
    ASSERT_FALSE(image.isNull());
    // True if a pixel darker than mid-grey lies in the 35 x 35 box whose lower left corner is (x0,
    // y0). The four boxes used do not overlap, so ink from one mode is not taken for another's.
    auto inked = [&](int x0, int y0) {
        for (int y = y0; y < y0 + 35; ++y) {
            for (int x = x0; x < x0 + 35; ++x) {
                if (qGray(at(image, x, y)) < 128) {
                    return true;
                }
            }
        }
        return false;
    };
    EXPECT_TRUE(inked(10, 60));
    EXPECT_FALSE(inked(60, 60));
    EXPECT_TRUE(inked(10, 10));
    EXPECT_FALSE(inked(60, 10));
}

TEST(QtPainterTest, AxialShadingsUnderAPatternMatrixFillTheClip)
{
    // The pattern matrix scales and turns the axis (from a corpus file):
    // the gradient is painted in pattern space, so the box it fills must be
    // the clip in that space, not in device space.
    const std::string pattern = "<< /PatternType 2 /Matrix [9 -8.25 8.25 9 379.101 402.399] /Shading << /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 1 0] "
                                "/Extend [true true] /Function << /FunctionType 3 /Domain [0 1] /Bounds [] /Encode [1 0] /Functions [<< /FunctionType 2 /Domain [0 1] "
                                "/C0 [1 0.25 0] /C1 [1 1 1] /N 1 >>] >> >> >>";
    // The same fill is drawn once directly on the page and once inside a transparency group, where
    // the painter works under another target and clip.
    for (const bool inGroup : { false, true }) {
        PdfBuilder b;
        const int pat = b.add(pattern);
        const std::string fill = "/Pattern cs /P0 scn 367.108 248.239 215.285 161.273 re f*";
        const std::string resources = "/Pattern << /P0 " + std::to_string(pat) + " 0 R >>";
        // The box has the same corners as the filled rectangle: 367.108 + 215.285 = 582.393 and
        // 248.239 + 161.273 = 409.512. The form carries its own copy of the pattern resource,
        // since its content looks names up there.
        const int form = b.addStream("/Type /XObject /Subtype /Form /BBox [367.108 409.512 582.393 248.239] /Group << /S /Transparency >> /Resources << " + resources + " >>", fill);
        const int content = b.addStream("", inGroup ? "/Fm Do" : fill);
        // The page takes the next number and the tree the one after, so these two have to be added
        // directly one after the other.
        const int pages = b.nextNumber() + 1;
        const int page = b.add("<< /Type /Page /Parent " + std::to_string(pages) + " 0 R /MediaBox [0 0 612 792] /Contents " + std::to_string(content) +
                               " 0 R /Resources << /XObject << /Fm " + std::to_string(form) + " 0 R >> " + resources + " >> >>");
        b.add("<< /Type /Pages /Kids [" + std::to_string(page) + " 0 R] /Count 1 >>");
        b.setRoot(b.add("<< /Type /Catalog /Pages " + std::to_string(pages) + " 0 R >>"));
        TempFile file(b.build());
        const Renders r = renderBoth(file.path(), 0, 72);
        ASSERT_FALSE(r.painter.isNull());
        // The matrix makes the axis about 12 points long, starting at (379.1, 402.4), so most of
        // the box is filled by the extension. This pixel is near (500, 342), which projects to
        // more than 10 axis lengths past the start. Encode [1 0] reverses the function, so the far
        // end has C0: 1, 0.25 and 0 become 255, 64 and 0.
        EXPECT_EQ(r.painter.pixelColor(500, 450), QColor(255, 64, 0)) << inGroup;
        EXPECT_GE(agreement(r.painter, r.raster, 32), 0.99) << inGroup;
    }
}

// Soft masks are not applied, tiling patterns are drawn tile by tile by
// the interpreter and shadings other than axial ones go through the
// interpreter's own decomposition into fills. The pages below use them; each
// minimum is just below the measured agreement with the raster device, the
// cause is given where that is below 0.97.
TEST(QtPainterTest, SoftMasksTilingPatternsAndOtherShadingsAgainstTheRasterBackend)
{
    struct Case
    {
        const char *file;
        // The lowest share that passes. With 0.0 the share is not bounded, but the page still has
        // to render in both backends and at the same size.
        double minimum;
        // Printed beside the measured share, so the log explains a low value where it appears.
        const char *cause;
    };
    const Case cases[] = {
        { "pdfjs/function_based_shading.pdf", 0.90, "function shadings: seams between cells; the checkerboard is one colour, its cell corners agree" },
        { "pdfjs/function_based_shading_cmyk.pdf", 0.93, "function shadings: seams between cells" },
        { "pdfjs/issue6006.pdf", 0.60, "radial: the decomposition skips a colour excursion whose ends agree (Encode [-1 1]); raster and mutool agree" },
        { "pdfjs/issue18816.pdf", 0.95, "radial and patch meshes: seams between the fills" },
        { "pdfjs/issue17848.pdf", 0.97, "" },
        { "pdfjs/tiling-pattern-box.pdf", 0.97, "" },
        { "pdfjs/tiling-pattern-large-steps.pdf", 0.97, "" },
        { "pdfjs/issue6541.pdf", 0.97, "" },
        { "pdfjs/issue11473.pdf", 0.97, "" },
        { "pdfjs/issue16287.pdf", 0.97, "" },
        { "sample-files/009-pdflatex-geotopo/GeoTopo-komprimiert.pdf", 0.97, "" },
        { "pdfjs/smask_alpha_bc.pdf", 0.28, "soft mask not applied: the masked fill covers its whole box" },
        { "pdfjs/issue18529.pdf", 0.80, "soft mask not applied: the fading frame is opaque" },
        { "pdfjs/smask_luminosity_oob_transfer.pdf", 0.0, "soft mask not applied: the page-sized fill is opaque" },
        { "qpdf/qpdf/i3.pdf", 0.70, "soft masks not applied: three masked groups are opaque" },
    };
    for (const Case &c : cases) {
        const Renders r = renderBoth(corpusFile(c.file), 0, 150);
        ASSERT_FALSE(r.raster.isNull()) << c.file;
        ASSERT_FALSE(r.painter.isNull()) << c.file;
        EXPECT_EQ(r.painter.size(), r.raster.size()) << c.file;
        const double share = agreement(r.painter, r.raster, 32);
        std::printf("%s: %.4f %s\n", c.file, share, c.cause);
        EXPECT_GE(share, c.minimum) << c.file;
    }
}
