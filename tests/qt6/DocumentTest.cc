/*
 * Checks the Qt document wrapper from loading and unlocking to metadata, page labels, attachments,
 * outlines and the lifetime of the objects it hands out. Small PDFs are built in memory where a
 * test needs exact content, and corpus files are compared with what qpdf reports on the command
 * line, so those tests fail when qpdf cannot be run. Pages, converters and font iterators come
 * back as raw pointers, which the tests put into unique_ptr at once.
 */
#include <QBuffer>
#include <QFile>
#include <QTimeZone>

#include <gtest/gtest.h>

#include "qt6/Converter.h"
#include "qt6/Document.h"
#include "qt6/EmbeddedFile.h"
#include "qt6/FontInfo.h"
#include "qt6/Link.h"
#include "qt6/OutlineItem.h"
#include "qt6/Page.h"
#include "tests/qt6/QtTestSupport.h"
#include "tests/support/ToolRunner.h"

using namespace Veldrin;

namespace {

const std::string passwordFile = "sample-files/005-libreoffice-writer-password/libreoffice-writer-password.pdf";

}

TEST(QtDocumentTest, LoadsFromPathBytesAndDevice)
{
    const QString path = QString::fromStdString(samplePdf());
    std::unique_ptr<Document> fromPath(Document::load(path));
    ASSERT_NE(fromPath, nullptr);
    EXPECT_EQ(fromPath->numPages(), 1);
    EXPECT_FALSE(fromPath->isLocked());

    QFile file(path);
    // An open device is needed twice here: first to read the bytes, then as the source of the
    // third document.
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QByteArray bytes = file.readAll();
    std::unique_ptr<Document> fromData(Document::loadFromData(bytes));
    ASSERT_NE(fromData, nullptr);
    // The document keeps its own copy of the bytes.
    bytes.fill('x');
    EXPECT_EQ(fromData->numPages(), 1);
    EXPECT_FALSE(pageOf(*fromData, 0)->renderToImage(20, 20).isNull());

    // readAll left the position at the end of the file, so the device is rewound before a document
    // is loaded from it.
    file.seek(0);
    std::unique_ptr<Document> fromDevice(Document::load(&file));
    ASSERT_NE(fromDevice, nullptr);
    EXPECT_EQ(fromDevice->numPages(), 1);

    // A failed load is reported as null, both for a path that does not exist and for empty data.
    EXPECT_EQ(Document::load(QStringLiteral("/nonexistent/file.pdf")), nullptr);
    EXPECT_EQ(Document::loadFromData(QByteArray()), nullptr);
}

// Valid indexes run from 0 to numPages() - 1, so -1 and numPages() are the nearest wrong values on
// each side. An unknown label gives null as well, not the first page.
TEST(QtDocumentTest, PagesOutsideTheDocumentAreNull)
{
    auto doc = loadDocument(samplePdf());
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(doc->page(-1), nullptr);
    EXPECT_EQ(doc->page(doc->numPages()), nullptr);
    EXPECT_EQ(doc->page(QStringLiteral("no such label")), nullptr);
}

// A file that needs a password still loads and gives a Document, but one without pages, title or
// outline, and it refuses edits. Callers therefore have to ask isLocked and cannot rely on a null
// check.
TEST(QtDocumentTest, LockedUntilUnlocked)
{
    std::unique_ptr<Document> doc(Document::load(QString::fromStdString(corpusFile(passwordFile))));
    ASSERT_NE(doc, nullptr);
    EXPECT_TRUE(doc->isLocked());
    EXPECT_TRUE(doc->isEncrypted());
    EXPECT_TRUE(doc->title().isEmpty());
    EXPECT_FALSE(doc->setTitle(QStringLiteral("x")));
    EXPECT_EQ(doc->numPages(), 0);
    EXPECT_EQ(doc->page(0), nullptr);
    EXPECT_TRUE(doc->outline().isEmpty());
    // Taken before the unlock on purpose; it is used again near the end of the test.
    std::unique_ptr<PDFConverter> lockedConverter(doc->pdfConverter());

    // These three settings are made on the locked document and are gone after the unlock, which
    // leaves no hints, the Splash backend and white paper. A caller has to set them after
    // unlocking.
    doc->setRenderHint(Document::AntialiasText);
    doc->setRenderBackend(Document::QPainterBackend);
    doc->setPaperColor(Qt::red);
    // unlock answers whether the document is still locked, so true means that the passwords were
    // wrong and false means success.
    EXPECT_TRUE(doc->unlock(QByteArray("wrong"), QByteArray("wrong")));
    EXPECT_TRUE(doc->isLocked());
    // One matching password is enough; the other argument may stay empty.
    EXPECT_FALSE(doc->unlock(QByteArray(), QByteArray("openpassword")));
    EXPECT_FALSE(doc->isLocked());
    EXPECT_EQ(doc->numPages(), 1);
    EXPECT_EQ(static_cast<int>(doc->renderHints()), 0);
    EXPECT_EQ(doc->renderBackend(), Document::SplashBackend);
    EXPECT_EQ(doc->paperColor(), QColor(Qt::white));
    // A converter taken while locked works on the unlocked document.
    QByteArray out;
    // The buffer is handed over unopened, so the converter has to open it before it can write.
    QBuffer buffer(&out);
    lockedConverter->setOutputDevice(&buffer);
    EXPECT_TRUE(lockedConverter->convert());
    // No option to save changes was set, so the output is expected to be as long as the file on
    // disk.
    EXPECT_EQ(out.size(), QFile(QString::fromStdString(corpusFile(passwordFile))).size());
    // A second unlock of an open document answers false at once.
    EXPECT_FALSE(doc->unlock(QByteArray(), QByteArray()));
}

// The same file is opened once with each of its two passwords. The password is passed in both
// positions, so the test does not depend on which argument it belongs to.
TEST(QtDocumentTest, EncryptedCorpusFilesLockedThenUnlocked)
{
    const std::vector<std::pair<std::string, QByteArray>> files = {
        { passwordFile, "openpassword" },
        { passwordFile, "permissionpassword" },
    };
    for (const auto &[file, password] : files) {
        std::unique_ptr<Document> doc(Document::load(QString::fromStdString(corpusFile(file))));
        ASSERT_NE(doc, nullptr) << file;
        EXPECT_TRUE(doc->isLocked()) << file;
        EXPECT_FALSE(doc->unlock(password, password)) << file;
        ASSERT_GT(doc->numPages(), 0) << file;
        EXPECT_FALSE(pageOf(*doc, 0)->renderToImage(36, 36).isNull()) << file;
        // Straight away with the password it opens unlocked.
        auto direct = loadDocument(corpusFile(file), password);
        ASSERT_NE(direct, nullptr);
        EXPECT_FALSE(direct->isLocked());
    }
}

// The steps build on each other in one document: a title is added, a date is set and taken away
// again, and at the end all entries are removed.
TEST(QtDocumentTest, InfoEntriesAndDates)
{
    const std::string pdf = pdfWithPages({ "" });
    std::unique_ptr<Document> doc(Document::loadFromData(QByteArray::fromStdString(pdf)));
    ASSERT_NE(doc, nullptr);
    // The euro sign does not exist in Latin-1, so a title stored byte by byte in that encoding
    // would not read back equal.
    EXPECT_TRUE(doc->setTitle(QStringLiteral("Tïtle €")));
    EXPECT_EQ(doc->title(), QStringLiteral("Tïtle €"));
    EXPECT_TRUE(doc->infoKeys().contains(QStringLiteral("Title")));
    // The zone is 7200 seconds east of UTC, so 10:00 here is 08:00 UTC. Both sides are compared in
    // UTC, which leaves open in what zone the getter returns the date.
    const QDateTime when(QDate(2024, 3, 1), QTime(10, 0, 0), QTimeZone(7200));
    EXPECT_TRUE(doc->setModificationDate(when));
    EXPECT_EQ(doc->modificationDate().toUTC(), when.toUTC());
    // An invalid date removes the entry and still counts as success, so the key has to vanish from
    // infoKeys.
    EXPECT_TRUE(doc->setDate(QStringLiteral("ModDate"), QDateTime()));
    EXPECT_FALSE(doc->modificationDate().isValid());
    EXPECT_FALSE(doc->infoKeys().contains(QStringLiteral("ModDate")));
    EXPECT_TRUE(doc->removeInfo());
    EXPECT_TRUE(doc->infoKeys().isEmpty());
}

// The hints form a bit mask, and one call may carry several bits. Setting 0x7 turns on three bits,
// and clearing 0x5, the bits 1 and 4, leaves just the bit 2.
TEST(QtDocumentTest, RenderHintsSetAndClearTogether)
{
    auto doc = loadDocument(samplePdf());
    ASSERT_NE(doc, nullptr);
    doc->setRenderHint(static_cast<Document::RenderHint>(0x7));
    EXPECT_EQ(static_cast<int>(doc->renderHints()), 0x7);
    doc->setRenderHint(static_cast<Document::RenderHint>(0x5), false);
    EXPECT_EQ(static_cast<int>(doc->renderHints()), 0x2);
}

TEST(QtDocumentTest, VersionDirectionAndCatalogValues)
{
    // Header 1.4, catalog 1.7 and the other way round: both 1.7.
    std::string low = pdfWithPages({ "" }, "", "/Version /1.7");
    // The new header has the same eight characters as the old one. A different length would move
    // every object and make the offsets in the cross-reference table wrong.
    low.replace(0, 8, "%PDF-1.4");
    std::unique_ptr<Document> a(Document::loadFromData(QByteArray::fromStdString(low)));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->getPdfVersion().major, 1);
    EXPECT_EQ(a->getPdfVersion().minor, 7);
    std::unique_ptr<Document> b(Document::loadFromData(QByteArray::fromStdString(pdfWithPages({ "" }, "", "/Version /1.4"))));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->getPdfVersion().minor, 7);
    // This catalog has no viewer preferences and no page mode, so the defaults are expected:
    // automatic direction and UseNone.
    EXPECT_EQ(b->textDirection(), Qt::LayoutDirectionAuto);
    EXPECT_EQ(b->pageMode(), Document::UseNone);
    std::unique_ptr<Document> c(Document::loadFromData(QByteArray::fromStdString(
        pdfWithPages({ "" }, "", "/PageMode /UseOutlines /PageLayout /TwoPageRight /ViewerPreferences << /Direction /R2L >>"))));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->pageMode(), Document::UseOutlines);
    EXPECT_EQ(c->pageLayout(), Document::TwoPageRight);
    EXPECT_EQ(c->textDirection(), Qt::RightToLeft);
}

TEST(QtDocumentTest, ReconstructionIsNoticed)
{
    std::string pdf = pdfWithPages({ "" });
    // A startxref that points nowhere makes the core rebuild the table.
    const size_t at = pdf.rfind("startxref");
    // Everything from the last startxref on is replaced, while the objects before it stay intact.
    // The page can therefore still be found once the file has been scanned for objects.
    pdf = pdf.substr(0, at) + "startxref\n999999\n%%EOF\n";
    std::unique_ptr<Document> doc(Document::loadFromData(QByteArray::fromStdString(pdf)));
    ASSERT_NE(doc, nullptr);
    EXPECT_TRUE(doc->xrefWasReconstructed());
    EXPECT_EQ(doc->numPages(), 1);
}

// The first part makes sure with qpdf that the file has the label ranges the fixed expectations
// rely on. The second part checks that looking up a label leads back to the page that carries it.
TEST(QtDocumentTest, LabelsMatchQpdf)
{
    const std::string path = corpusFile("sample-files/009-pdflatex-geotopo/GeoTopo-komprimiert.pdf");
    int status = 0;
    const std::string json = runTool("qpdf --json=2 --json-key=pagelabels " + shellQuote(path) + " 2>/dev/null", &status);
    ASSERT_EQ(toolExitCode(status), 0) << "qpdf is needed for this test";
    auto doc = loadDocument(path);
    ASSERT_NE(doc, nullptr);
    // qpdf lists the label ranges; their first pages must carry the prefix
    // and the start number the ranges give.
    ASSERT_NE(json.find("\"pagelabels\""), std::string::npos);
    // The file's ranges: lower-case roman from page 0, decimal from page 3.
    ASSERT_NE(json.find("\"/r\""), std::string::npos);
    ASSERT_NE(json.find("\"index\": 3"), std::string::npos);
    {
        // Each range starts counting anew: indexes 0, 1 and 2 are i, ii and iii, and index 3 is
        // the first page of the decimal range, so its label is 1.
        std::unique_ptr<Page> fourth(doc->page(3));
        EXPECT_EQ(fourth->label(), QStringLiteral("1"));
        std::unique_ptr<Page> first(doc->page(0));
        EXPECT_EQ(first->label(), QStringLiteral("i"));
        std::unique_ptr<Page> byLabel(doc->page(QStringLiteral("iii")));
        ASSERT_NE(byLabel, nullptr);
        EXPECT_EQ(byLabel->index(), 2);
    }
    for (int i = 0; i < doc->numPages(); ++i) {
        std::unique_ptr<Page> page(doc->page(i));
        const QString label = page->label();
        // A page without a label cannot be found by one, so it is passed over. The round trip also
        // needs labels that do not repeat, since a lookup can give just one page.
        if (label.isEmpty()) {
            continue;
        }
        std::unique_ptr<Page> found(doc->page(label));
        ASSERT_NE(found, nullptr) << label.toStdString();
        EXPECT_EQ(found->index(), i) << label.toStdString();
    }
}

// Both the names and the decoded contents are compared. The name the wrapper reports is used as
// qpdf's key for the attachment, so the test needs a file in which the two agree.
TEST(QtDocumentTest, AttachmentsMatchQpdf)
{
    const std::string path = corpusFile("sample-files/025-attachment/with-attachment.pdf");
    int status = 0;
    const std::string listing = runTool("qpdf --list-attachments " + shellQuote(path) + " 2>/dev/null", &status);
    ASSERT_EQ(toolExitCode(status), 0) << "qpdf is needed for this test";
    auto doc = loadDocument(path);
    ASSERT_NE(doc, nullptr);
    ASSERT_TRUE(doc->hasEmbeddedFiles());
    const QList<EmbeddedFile *> files = doc->embeddedFiles();
    ASSERT_FALSE(files.isEmpty());
    for (EmbeddedFile *file : files) {
        ASSERT_TRUE(file->isValid());
        const std::string key = file->name().toStdString();
        EXPECT_NE(listing.find(key), std::string::npos) << key << " not in\n" << listing;
        const std::string contents = runTool("qpdf --show-attachment=" + shellQuote(key) + " " + shellQuote(path) + " 2>/dev/null", &status);
        ASSERT_EQ(toolExitCode(status), 0) << key;
        const QByteArray data = file->data();
        EXPECT_EQ(data.toStdString(), contents);
        // A PDF need not state the size of an attachment. A negative size is let through, and any
        // other must match the decoded data.
        if (file->size() >= 0) {
            EXPECT_EQ(file->size(), data.size());
        }
    }
}

TEST(QtDocumentTest, OutlineTitlesAndTargets)
{
    auto doc = loadDocument(corpusFile("sample-files/006-pdflatex-outline/pdflatex-outline.pdf"));
    ASSERT_NE(doc, nullptr);
    const QList<OutlineItem> top = doc->outline();
    ASSERT_FALSE(top.isEmpty());
    int count = 0;
    // A std::function is used because the lambda calls itself. It counts the items of all levels,
    // so that the total can be compared with qpdf's.
    std::function<void(const QList<OutlineItem> &, int)> walk = [&](const QList<OutlineItem> &items, int depth) {
        for (const OutlineItem &item : items) {
            ++count;
            EXPECT_FALSE(item.isNull());
            EXPECT_FALSE(item.name().isEmpty());
            const auto dest = item.destination();
            // An item may have no destination. Where there is one, its page number counts from 1,
            // so the last page is numPages() itself.
            if (dest) {
                EXPECT_GE(dest->pageNumber(), 1);
                EXPECT_LE(dest->pageNumber(), doc->numPages());
            }
            // The limit ends the walk even if an outline leads back to itself. Items at depths 0
            // to 8 are counted; deeper ones would be missing from the total below.
            if (depth < 8) {
                walk(item.children(), depth + 1);
            }
        }
    };
    walk(top, 0);
    // Titles against qpdf's outline listing.
    int status = 0;
    const std::string json = runTool("qpdf --json=2 --json-key=outlines " + shellQuote(corpusFile("sample-files/006-pdflatex-outline/pdflatex-outline.pdf")) + " 2>/dev/null", &status);
    ASSERT_EQ(toolExitCode(status), 0);
    size_t titles = 0;
    // Each item in the listing has one "title" key, so counting the keys counts the items, nested
    // ones included.
    for (size_t at = json.find("\"title\""); at != std::string::npos; at = json.find("\"title\"", at + 1)) {
        ++titles;
    }
    EXPECT_EQ(static_cast<size_t>(count), titles);
    EXPECT_EQ(top.first().name(), QStringLiteral("Foo"));
}

// Nothing is checked after the document is gone: the test passes if none of the destructors
// reaches into freed memory. A wrapper therefore has to share what it needs and cannot rely on the
// Document object.
TEST(QtDocumentTest, WrappersMayBeDestroyedAfterTheirDocument)
{
    auto doc = loadDocument(corpusFile("sample-files/006-pdflatex-outline/pdflatex-outline.pdf"));
    ASSERT_NE(doc, nullptr);
    std::unique_ptr<Page> page(doc->page(0));
    auto links = page->links();
    auto words = page->textList();
    QList<OutlineItem> outline = doc->outline();
    std::unique_ptr<FontIterator> fonts(doc->newFontIterator(0));
    std::unique_ptr<PDFConverter> converter(doc->pdfConverter());
    // A name is set so that the converter holds some state when it is destroyed, but convert is
    // not called and no file is written.
    converter->setOutputFileName(QStringLiteral("unused.pdf"));
    ASSERT_FALSE(links.empty());
    ASSERT_FALSE(outline.isEmpty());
    doc.reset();
    links.clear();
    words.clear();
    outline.clear();
    fonts.reset();
    converter.reset();
    page.reset();
}
