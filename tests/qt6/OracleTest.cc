/*
 * Compares the frontend's output with that of other PDF readers on real files and on one page
 * built in memory. Each test gets a reference from QtPdf or from the mutool program, gets the same
 * thing from the frontend, and measures how far they agree: pixels for rendering, titles and pages
 * for the outline, boxes for search hits. Page numbers differ between the sides, counted from 0 in
 * some places and from 1 in others, and conversions stand where the two meet. The corpus files
 * must be present, and the tests that call mutool fail without it.
 */
#include <cmath>
#include <cstdio>
#include <sstream>

#include <QImage>
#include <QPainter>
#include <QPdfBookmarkModel>
#include <QPdfDocument>
#include <QPdfDocumentRenderOptions>

#include <gtest/gtest.h>

#include "qt6/Link.h"
#include "qt6/OptContentModel.h"
#include "qt6/OutlineItem.h"
#include "tests/qt6/QtTestSupport.h"
#include "tests/support/PdfBuilder.h"
#include "tests/support/TempFiles.h"
#include "tests/support/ToolRunner.h"

using namespace Veldrin;

// QtPdf keeps allocations of its PDF engine until exit; they are not ours.
extern "C" __attribute__((visibility("default"))) const char *__lsan_default_suppressions()
{
    // LeakSanitizer finds this function by its name when it starts, which is why it needs C
    // linkage and default visibility. The text names the library whose leaks are left out of the
    // report; leaks elsewhere still count.
    return "leak:libQt6Pdf.so\n";
}

// Checks of the frontend against independent readers: QtPdf (rendering,
// bookmarks) and MuPDF (search hits, optional content).

namespace {

bool haveMutool()
{
    int status = 0;
    // The text is dropped, only the exit code counts. The shell returns a code other than 0 when
    // it can't find the program.
    runTool("mutool -v 2>&1", &status);
    return toolExitCode(status) == 0;
}

// QtPdf's image of the page at dpi, annotations drawn, on white paper.
QImage qtPdfRender(QPdfDocument &pdf, int page, double dpi)
{
    const QSizeF points = pdf.pagePointSize(page);
    // A page is measured in points, 72 to the inch: 612 points at 150 dpi give 1275 pixels.
    const QSize size(qRound(points.width() * dpi / 72), qRound(points.height() * dpi / 72));
    QPdfDocumentRenderOptions options;
    options.setRenderFlags(QPdfDocumentRenderOptions::RenderFlag::Annotations);
    const QImage rendered = pdf.render(page, size, options);
    QImage paper(size, QImage::Format_RGB32);
    // Drawing over opaque white settles transparent pixels in the rendered image. Compared
    // directly, empty paper would count with whatever colour those pixels hold.
    paper.fill(Qt::white);
    QPainter painter(&paper);
    painter.drawImage(0, 0, rendered);
    // The painter has to be finished by hand, because the return may move the image before the
    // painter's destructor runs.
    painter.end();
    return paper;
}

// MuPDF's image of the first page of the file at dpi.
QImage mutoolDraw(const std::string &path, double dpi)
{
    const std::string out = tempPath("mutool-page.png");
    int status = 0;
    // The resolution is cut to a whole number, so callers should pass whole values. mutool counts
    // pages from 1, hence the 1 for the first page.
    const std::string messages = runTool("mutool draw -q -r " + std::to_string(int(dpi)) + " -o " + shellQuote(out) + " " + shellQuote(path) + " 1 2>&1", &status);
    // This can't be an ASSERT, which needs a function that returns void. After a failure the
    // caller may get a null image and has to cope with it.
    EXPECT_EQ(toolExitCode(status), 0) << messages;
    QImage image(QString::fromStdString(out));
    // The QImage constructor has read the whole file by now, so it can go.
    std::remove(out.c_str());
    return image;
}

}

TEST(QtOracleTest, BothBackendsAgainstQtPdfAt150Dpi)
{
    // minimum: the agreement both backends must reach; pages below 0.97 carry
    // the cause of the difference.
    struct Case
    {
        const char *file;
        int page;
        double minimum;
        // More than a note: the loop looks for the word mutool in it to choose the reference, so a
        // change of wording can change what the page is compared with.
        const char *cause;
    };
    const Case cases[] = {
        { "sample-files/001-trivial/minimal-document.pdf", 0, 0.97, "" },
        { "sample-files/004-pdflatex-4-pages/pdflatex-4-pages.pdf", 0, 0.97, "" },
        { "sample-files/004-pdflatex-4-pages/pdflatex-4-pages.pdf", 2, 0.97, "" },
        { "sample-files/026-latex-multicolumn/multicolumn.pdf", 0, 0.97, "" },
        { "sample-files/002-trivial-libre-office-writer/002-trivial-libre-office-writer.pdf", 0, 0.97, "" },
        { "sample-files/011-google-doc-document/google-doc-document.pdf", 0, 0.97, "" },
        { "sample-files/016-libre-office-link/libre-office-link.pdf", 0, 0.97, "" },
        { "sample-files/022-pdfkit/pdfkit.pdf", 0, 0.97, "" },
        { "sample-files/009-pdflatex-geotopo/GeoTopo-komprimiert.pdf", 0, 0.97, "" },
        { "sample-files/003-pdflatex-image/pdflatex-image.pdf", 0, 0.97, "" },
        // A 3.84 pt page (8 x 8 pixels at 150 dpi) of a 16 x 16 image, shown
        // at 1800 dpi. QtPdf leaves it white (its ICC-based image is not
        // drawn), so mutool draw is the reference there.
        { "sample-files/007-imagemagick-images/imagemagick-images.pdf", 0, 0.97, "QtPdf draws no image; against mutool draw" },
        { "sample-files/023-cmyk-image/cmyk-image.pdf", 0, 0.97, "" },
        { "sample-files/015-arabic/habibi.pdf", 0, 0.97, "" },
        { "sample-files/024-annotations/annotated_pdf.pdf", 0, 0.97, "" },
    };
    std::ostringstream figures;
    for (const Case &c : cases) {
        const std::string path = corpusFile(c.file);
        QPdfDocument pdf;
        ASSERT_EQ(pdf.load(QString::fromStdString(path)), QPdfDocument::Error::None) << c.file;
        // 3.84 points at 1800 dpi are 96 pixels, 6 for each pixel of the image. With only 8 pixels
        // a side, one differing row would already be an eighth of the page.
        const double dpi = std::string(c.file).find("imagemagick-images") != std::string::npos ? 1800 : 150;
        const bool useMutool = std::string(c.cause).find("mutool") != std::string::npos;
        const QImage reference = useMutool ? mutoolDraw(path, dpi) : qtPdfRender(pdf, c.page, dpi);
        auto doc = loadDocument(path);
        ASSERT_NE(doc, nullptr) << c.file;
        doc->setRenderHint(Document::AntialiasShapes);
        doc->setRenderHint(Document::AntialiasText);
        auto page = pageOf(*doc, c.page);
        ASSERT_NE(page, nullptr) << c.file;
        // Uses the backend a fresh document starts with, so it has to run before the switch below.
        // Each file loads a new document, which brings that backend back for the next round.
        const QImage raster = page->renderToImage(dpi, dpi);
        doc->setRenderBackend(Document::QPainterBackend);
        const QImage painter = page->renderToImage(dpi, dpi);
        ASSERT_FALSE(raster.isNull() || painter.isNull()) << c.file;
        // Each side rounds points to pixels in its own way, so a difference of one pixel is
        // allowed.
        EXPECT_LE(std::abs(raster.width() - reference.width()), 1) << c.file;
        EXPECT_LE(std::abs(raster.height() - reference.height()), 1) << c.file;
        const double rasterShare = agreement(raster, reference, 32);
        const double painterShare = agreement(painter, reference, 32);
        figures << c.file << " page " << c.page << ": raster " << rasterShare << ", painter " << painterShare << (*c.cause ? " (" : "") << c.cause << (*c.cause ? ")" : "") << "\n";
        EXPECT_GE(rasterShare, c.minimum) << c.file << " page " << c.page;
        EXPECT_GE(painterShare, c.minimum) << c.file << " page " << c.page;
    }
    // Reached only if no ASSERT ended the test early. Shares below the minimum don't stop the
    // loop, so their figures are printed as well.
    std::printf("%s", figures.str().c_str());
}

namespace {

// Walks QtPdf's bookmark tree and ours side by side.
void compareOutline(const QPdfBookmarkModel &model, const QModelIndex &parent, const QList<OutlineItem> &items, const std::string &where)
{
    // Rows are paired by position, so the counts must match first. A failed ASSERT leaves only
    // this call: the branch is given up while the caller goes on with its next row.
    ASSERT_EQ(model.rowCount(parent), items.size()) << where;
    for (int row = 0; row < items.size(); ++row) {
        const QModelIndex index = model.index(row, 0, parent);
        const OutlineItem &item = items[row];
        // Grows into a path such as file/0/2, the third child of the first entry, which locates a
        // mismatch in the tree.
        const std::string here = where + "/" + std::to_string(row);
        EXPECT_EQ(model.data(index, int(QPdfBookmarkModel::Role::Title)).toString(), item.name()) << here;
        const QSharedPointer<const LinkDestination> dest = item.destination();
        const int qtPage = model.data(index, int(QPdfBookmarkModel::Role::Page)).toInt();
        // Our pages count from 1 and QtPdf's from 0, so our page 5 must be 4 there. An entry
        // without a destination or a positive page number is compared by title alone.
        if (dest && dest->pageNumber() > 0) {
            EXPECT_EQ(qtPage, dest->pageNumber() - 1) << here << " " << item.name().toStdString();
        }
        compareOutline(model, index, item.children(), here);
    }
}

}

TEST(QtOracleTest, OutlineMatchesQtPdfBookmarks)
{
    for (const char *file : { "sample-files/006-pdflatex-outline/pdflatex-outline.pdf", "sample-files/014-outlines/mistitled_outlines_example.pdf",
                              "sample-files/009-pdflatex-geotopo/GeoTopo-komprimiert.pdf" }) {
        const std::string path = corpusFile(file);
        QPdfDocument pdf;
        ASSERT_EQ(pdf.load(QString::fromStdString(path)), QPdfDocument::Error::None) << file;
        QPdfBookmarkModel model;
        model.setDocument(&pdf);
        auto doc = loadDocument(path);
        ASSERT_NE(doc, nullptr) << file;
        const QList<OutlineItem> outline = doc->outline();
        // Two empty outlines would match, so this keeps the comparison from passing with nothing
        // in it.
        EXPECT_FALSE(outline.isEmpty()) << file;
        compareOutline(model, QModelIndex(), outline, file);
    }
}

namespace {

// Two opposite corners in the order the script prints them: left, top, right, bottom, with y
// growing downwards.
struct Box
{
    double x0, y0, x1, y1;
};

// MuPDF's hits for the word on the page (0-based), each the bounding box of
// its quads, in page points from the top left.
std::vector<Box> mupdfHits(const std::string &path, int page, const std::string &word, bool *ran)
{
    // A hit is a list of quads, and a quad is eight numbers, four corners as x and y in turn. The
    // box starts inside out, at 1e9 and -1e9, so the first corner replaces all four values and
    // later ones widen it. A hit made of several quads becomes one box around them all.
    TempFile script("var doc = new Document(scriptArgs[0]);\n"
                    "var hits = doc.loadPage(parseInt(scriptArgs[1])).search(scriptArgs[2]);\n"
                    "for (var i = 0; i < hits.length; ++i) {\n"
                    "  var b = [1e9, 1e9, -1e9, -1e9];\n"
                    "  for (var j = 0; j < hits[i].length; ++j) { var q = hits[i][j];\n"
                    "    for (var k = 0; k < 8; k += 2) { b[0] = Math.min(b[0], q[k]); b[1] = Math.min(b[1], q[k + 1]); b[2] = Math.max(b[2], q[k]); b[3] = Math.max(b[3], q[k + 1]); } }\n"
                    "  print(b.join(' '));\n"
                    "}\n");
    int status = 0;
    const std::string out = runTool("mutool run " + shellQuote(script.path()) + " " + shellQuote(path) + " " + std::to_string(page) + " " + shellQuote(word) + " 2>&1", &status);
    *ran = toolExitCode(status) == 0;
    std::vector<Box> boxes;
    std::istringstream lines(out);
    Box b;
    // Reading stops at the first text that is not a number. A message mixed into the output
    // therefore ends the list early, and the caller sees too few hits.
    while (lines >> b.x0 >> b.y0 >> b.x1 >> b.y1) {
        boxes.push_back(b);
    }
    return boxes;
}

}

TEST(QtOracleTest, AllHitsSearchMatchesMuPdf)
{
    if (!haveMutool()) {
        // A missing tool fails the test instead of skipping it. GTEST_FAIL also returns, so
        // nothing below runs without the tool.
        GTEST_FAIL() << "mutool is missing (scripts/install-deps installs mupdf-tools)";
    }
    struct Case
    {
        const char *file;
        int page;
        const char *word;
    };
    const Case cases[] = {
        { "sample-files/004-pdflatex-4-pages/pdflatex-4-pages.pdf", 0, "the" },
        { "sample-files/004-pdflatex-4-pages/pdflatex-4-pages.pdf", 2, "Lorem" },
        { "sample-files/026-latex-multicolumn/multicolumn.pdf", 0, "et" },
        { "sample-files/011-google-doc-document/google-doc-document.pdf", 0, "document" },
        { "sample-files/009-pdflatex-geotopo/GeoTopo-komprimiert.pdf", 0, "Geo" },
    };
    int compared = 0;
    for (const Case &c : cases) {
        const std::string path = corpusFile(c.file);
        bool ran = false;
        const std::vector<Box> expected = mupdfHits(path, c.page, c.word, &ran);
        ASSERT_TRUE(ran) << c.file;
        auto doc = loadDocument(path);
        ASSERT_NE(doc, nullptr);
        const QList<QRectF> hits = pageOf(*doc, c.page)->search(QString::fromUtf8(c.word), Page::CaseInsensitive);
        // Equal counts are needed for the matching below to prove anything: each hit can be used
        // once, so when every MuPDF hit finds a partner, none of ours is left over.
        ASSERT_EQ(size_t(hits.size()), expected.size()) << c.file << " \"" << c.word << "\"";
        // The horizontal extent is the glyphs' and must agree closely; the
        // vertical one comes from different font metrics, so only the
        // middles are compared. The two list hits in their own reading
        // orders, which differ across columns.
        std::vector<bool> used(hits.size(), false);
        for (size_t i = 0; i < expected.size(); ++i) {
            const Box &e = expected[i];
            bool found = false;
            for (int k = 0; k < hits.size() && !found; ++k) {
                const QRectF &h = hits[k];
                // For a MuPDF box from (100, 200) to (130, 212) the middle is at 206. A hit from x
                // 100.4 to 130.2 centred at 208 matches, being off by 0.4, 0.2 and 2; one centred
                // at 210 doesn't.
                if (!used[k] && std::abs(h.left() - e.x0) <= 1 && std::abs(h.right() - e.x1) <= 1 && std::abs(h.center().y() - (e.y0 + e.y1) / 2) <= 3) {
                    used[k] = found = true;
                }
            }
            EXPECT_TRUE(found) << c.file << " MuPDF hit " << i << " at " << e.x0 << " " << e.y0 << " " << e.x1 << " " << e.y1;
        }
        compared += int(expected.size());
    }
    std::printf("%d hits compared with MuPDF\n", compared);
    // Words found nowhere by either side would agree without testing anything, so a minimum of
    // real hits is required.
    EXPECT_GT(compared, 20);
}

namespace {

// A page with two layers, each a coloured band with a word on it, and a
// black frame outside both; offGroups lists the groups of /D /OFF.
std::string layeredPdf(const std::string &offGroups)
{
    PdfBuilder b;
    const int red = b.add("<< /Type /OCG /Name (Red band) >>");
    const int blue = b.add("<< /Type /OCG /Name (Blue band) >>");
    const int font = b.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    // On this page of 300 points the red band covers y 180 to 240 from the bottom, which is 60 to
    // 120 from the top, and the blue band 180 to 240 from the top. The words start at x 40 and end
    // well before x 150, where the test reads the band colours.
    const int content = b.addStream("", "0 g 4 w 10 10 280 280 re S\n"
                                        "/OC /R BDC 1 0 0 rg 20 180 260 60 re f BT /F1 24 Tf 0 g 40 200 Td (Rot) Tj ET EMC\n"
                                        "/OC /B BDC 0 0 1 rg 20 60 260 60 re f BT /F1 24 Tf 1 g 40 80 Td (Blau) Tj ET EMC\n");
    // The page needs the number of the page tree, which is added right after it. nextNumber() is
    // the page itself, so the tree is one more; an object added in between would break the link.
    const int pages = b.nextNumber() + 1;
    const int page = b.add("<< /Type /Page /Parent " + std::to_string(pages) + " 0 R /MediaBox [0 0 300 300] /Contents " + std::to_string(content) +
                           " 0 R /Resources << /Font << /F1 " + std::to_string(font) + " 0 R >> /Properties << /R " + std::to_string(red) + " 0 R /B " +
                           std::to_string(blue) + " 0 R >> >> >>");
    b.add("<< /Type /Pages /Kids [" + std::to_string(page) + " 0 R] /Count 1 >>");
    const std::string groups = std::to_string(red) + " 0 R " + std::to_string(blue) + " 0 R";
    std::string off = offGroups;
    // Swaps each colour word for a reference to its group: "red blue" becomes "1 0 R 2 0 R", and
    // an empty string leaves both layers on.
    for (const auto &[name, num] : { std::pair<std::string, int> { "red", red }, { "blue", blue } }) {
        const size_t at = off.find(name);
        if (at != std::string::npos) {
            off.replace(at, name.size(), std::to_string(num) + " 0 R");
        }
    }
    // /Order lists the groups flat and in this sequence, so red is row 0 of the model and blue is
    // row 1.
    b.setRoot(b.add("<< /Type /Catalog /Pages " + std::to_string(pages) + " 0 R /OCProperties << /OCGs [" + groups + "] /D << /Order [" + groups + "] /OFF [" + off +
                    "] >> >> >>"));
    return b.build();
}


}

TEST(QtOracleTest, ALayerSwitchedOffRendersLikeMuPdfWithItUnderOff)
{
    if (!haveMutool()) {
        GTEST_FAIL() << "mutool is missing (scripts/install-deps installs mupdf-tools)";
    }
    auto doc = std::unique_ptr<Document>(Document::loadFromData(QByteArray::fromStdString(layeredPdf(""))));
    ASSERT_NE(doc, nullptr);
    OptContentModel *model = doc->optionalContentModel();
    ASSERT_NE(model, nullptr);
    ASSERT_EQ(model->rowCount(), 2);
    auto page = pageOf(*doc, 0);
    doc->setRenderHint(Document::AntialiasShapes);
    doc->setRenderHint(Document::AntialiasText);

    struct Step
    {
        int row; // the layer switched off
        const char *off; // the same state written as /OFF
    };
    // The steps build on each other, because the model is never reset. The last one switches blue
    // off while red is still off, so its /OFF list names both.
    const Step steps[] = { { -1, "" }, { 0, "red" }, { 1, "red blue" } };
    for (const Step &s : steps) {
        if (s.row >= 0) {
            const QModelIndex index = model->index(s.row, 0);
            ASSERT_TRUE(model->setData(index, Qt::Unchecked, Qt::CheckStateRole));
        }
        TempFile copy(layeredPdf(s.off));
        // At 72 dpi the page is 300 x 300 pixels, one for each point. Both sides must have exactly
        // that size, and pixel positions can be read as page positions.
        const QImage expected = mutoolDraw(copy.path(), 72);
        ASSERT_FALSE(expected.isNull());
        for (const auto backend : { Document::SplashBackend, Document::QPainterBackend }) {
            doc->setRenderBackend(backend);
            // The page object was made before the first switch, so this also shows that a page
            // already in hand follows the model and the chosen backend.
            const QImage ours = page->renderToImage(72, 72);
            ASSERT_EQ(ours.size(), expected.size());
            const double share = agreement(ours, expected, 32);
            // A band has 260 x 60 of 90000 pixels, about 17 percent, so a layer wrongly shown or
            // hidden pulls the share far below 0.99.
            EXPECT_GE(share, 0.99) << "off: \"" << s.off << "\" backend " << backend;
            // The band colours decide: red at (150, 90), blue at (150, 210) from the top.
            const QColor redBand = ours.pixelColor(150, 90);
            const QColor blueBand = ours.pixelColor(150, 210);
            // Both sides are truth values: the band must show its colour exactly when its name is
            // not in the off list. White paper has a red value of 255 too, so the low green value
            // is what tells the band from a hidden one. With "red" off, both sides are false and
            // the check passes.
            EXPECT_EQ(redBand.red() > 200 && redBand.green() < 50, std::string(s.off).find("red") == std::string::npos) << s.off << " " << backend;
            EXPECT_EQ(blueBand.blue() > 200 && blueBand.red() < 50, std::string(s.off).find("blue") == std::string::npos) << s.off << " " << backend;
        }
    }
}

