/*
 * Checks what PDFConverter writes and which error it reports. Without the SaveWithChanges option
 * the output must equal the source byte for byte, even after an edit; with it, the edit must
 * survive a reload. Other tests force failures while opening the output, while writing to it, and
 * for a locked document, and one saves a document over the file it was loaded from.
 */
#include <cstdio>

#include <QBuffer>
#include <QFile>
#include <QSaveFile>

#include <gtest/gtest.h>

#include "qt6/Converter.h"
#include "qt6/Document.h"
#include "qt6/Page.h"
#include "tests/qt6/QtTestSupport.h"
#include "tests/support/TempFiles.h"
#include "tests/support/ToolRunner.h"

using namespace Veldrin;

namespace {

// Accepts the first limit bytes, then fails every write.
class FailingDevice : public QIODevice
{
public:
    // The device opens itself because QIODevice rejects writes on a device that is not open, which
    // would fail before the limit came into play.
    explicit FailingDevice(qint64 limitA) : limit(limitA) { open(QIODevice::WriteOnly); }

    QByteArray written;

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *data, qint64 len) override
    {
        // A block is taken whole or not at all: with a limit of 10 and 8 bytes stored, a block of
        // 4 is refused and the stored size stays 8.
        if (written.size() + len > limit) {
            return -1;
        }
        written.append(data, len);
        return len;
    }

private:
    qint64 limit;
};

QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    // A file that cannot be opened reads as empty, so comparing it with a real PDF fails the test.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeFile(const std::string &path, const std::string &bytes)
{
    FILE *f = std::fopen(path.c_str(), "wb");
    // On failure this leaves only the helper, not the calling test, which goes on to its own
    // checks.
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

}

TEST(QtPDFConverterTest, UnchangedSaveIsByteIdentical)
{
    const std::vector<std::string> files = { samplePdf(), corpusFile("sample-files/006-pdflatex-outline/pdflatex-outline.pdf"),
                                             corpusFile("sample-files/025-attachment/with-attachment.pdf") };
    for (const std::string &file : files) {
        auto doc = loadDocument(file);
        ASSERT_NE(doc, nullptr);
        // An edit is not written without the option.
        doc->setTitle(QStringLiteral("changed"));
        // The same path serves every file in the list, so each pass replaces the previous output.
        const QString out = QString::fromStdString(tempPath("unchanged.pdf"));
        std::unique_ptr<PDFConverter> converter(doc->pdfConverter());
        converter->setOutputFileName(out);
        ASSERT_TRUE(converter->convert()) << file;
        EXPECT_EQ(converter->lastError(), BaseConverter::NoError);
        EXPECT_EQ(fileBytes(out), fileBytes(QString::fromStdString(file))) << file;

        // A caller's open device is written to and stays open.
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        // The converter still has its file name from above; the comparison below shows that the
        // device set later is the one that receives the bytes.
        converter->setOutputDevice(&buffer);
        ASSERT_TRUE(converter->convert());
        EXPECT_TRUE(buffer.isOpen());
        EXPECT_EQ(bytes, fileBytes(QString::fromStdString(file)));
    }
}

TEST(QtPDFConverterTest, ChangesAreSavedAndCleanInQpdf)
{
    auto doc = loadDocument(corpusFile("sample-files/004-pdflatex-4-pages/pdflatex-4-pages.pdf"));
    ASSERT_NE(doc, nullptr);
    // The check mark has no place in PDFDocEncoding, so the title survives only if it is written
    // and read back as Unicode.
    ASSERT_TRUE(doc->setTitle(QStringLiteral("Neuer Titel ✓")));
    const QString out = QString::fromStdString(tempPath("changed.pdf"));
    std::unique_ptr<PDFConverter> converter(doc->pdfConverter());
    converter->setOutputFileName(out);
    converter->setPDFOptions(PDFConverter::SaveWithChanges);
    ASSERT_TRUE(converter->convert());
    int status = 0;
    // qpdf exits with 0 only when it finds neither errors nor warnings. Its error stream is merged
    // in so that a failure shows the reason.
    const std::string check = runTool("qpdf --check " + shellQuote(out.toStdString()) + " 2>&1", &status);
    EXPECT_EQ(toolExitCode(status), 0) << check;
    std::unique_ptr<Document> reread(Document::load(out));
    ASSERT_NE(reread, nullptr);
    EXPECT_EQ(reread->title(), QStringLiteral("Neuer Titel ✓"));
    EXPECT_EQ(reread->numPages(), 4);
}

TEST(QtPDFConverterTest, WriteFailuresAreReported)
{
    auto doc = loadDocument(samplePdf());
    ASSERT_NE(doc, nullptr);
    std::unique_ptr<PDFConverter> converter(doc->pdfConverter());
    // On Linux this device opens normally and then fails writes as if the disk were full, so the
    // expected error is SaveFailed and not OutputOpenFailed.
    converter->setOutputFileName(QStringLiteral("/dev/full"));
    EXPECT_FALSE(converter->convert());
    EXPECT_EQ(converter->lastError(), BaseConverter::SaveFailed);

    // A limit of 0 refuses the first byte, while the larger ones may let some data through first.
    // The sample has to be longer than 1000 bytes for the last case to fail.
    for (const qint64 limit : { 0, 10, 1000 }) {
        FailingDevice device(limit);
        converter->setOutputDevice(&device);
        EXPECT_FALSE(converter->convert()) << limit;
        EXPECT_EQ(converter->lastError(), BaseConverter::SaveFailed) << limit;
    }

    // New converters are used from here on because the first one has already been given a name and
    // a device. This one has neither, so there is nothing to open.
    std::unique_ptr<PDFConverter> unnamed(doc->pdfConverter());
    EXPECT_FALSE(unnamed->convert());
    EXPECT_EQ(unnamed->lastError(), BaseConverter::OutputOpenFailed);
    std::unique_ptr<PDFConverter> nowhere(doc->pdfConverter());
    nowhere->setOutputFileName(QStringLiteral("/nonexistent-folder/x.pdf"));
    EXPECT_FALSE(nowhere->convert());
    EXPECT_EQ(nowhere->lastError(), BaseConverter::OutputOpenFailed);
}

TEST(QtPDFConverterTest, SavingOverItsOwnSourceKeepsAWholeFile)
{
    const std::string path = tempPath("own-source.pdf");
    const std::string original = readFileBytes(corpusFile("sample-files/004-pdflatex-4-pages/pdflatex-4-pages.pdf"));
    // The test overwrites its source, so it works on a temporary copy and leaves the corpus file
    // alone.
    writeFile(path, original);
    auto doc = loadDocument(path);
    ASSERT_NE(doc, nullptr);
    ASSERT_TRUE(doc->setTitle(QStringLiteral("over itself")));
    std::unique_ptr<PDFConverter> converter(doc->pdfConverter());
    converter->setOutputFileName(QString::fromStdString(path));
    converter->setPDFOptions(PDFConverter::SaveWithChanges);
    EXPECT_TRUE(converter->convert());
    // The open document still reads the bytes it was opened from.
    EXPECT_FALSE(pageOf(*doc, 3)->renderToImage(30, 30).isNull());
    auto reread = loadDocument(path);
    ASSERT_NE(reread, nullptr);
    EXPECT_EQ(reread->numPages(), 4);
    EXPECT_EQ(reread->title(), QStringLiteral("over itself"));
    // The comparison covers only the first original.size() bytes: the saved file must begin with
    // the complete original, with the change appended behind it.
    EXPECT_EQ(readFileBytes(path).compare(0, original.size(), original), 0);
}

TEST(QtPDFConverterTest, LockedDocumentsAreRefused)
{
    auto doc = loadDocument(corpusFile("sample-files/005-libreoffice-writer-password/libreoffice-writer-password.pdf"));
    // Loading without the password still yields a document object, so the refusal has to come from
    // the converter.
    ASSERT_NE(doc, nullptr);
    std::unique_ptr<PDFConverter> converter(doc->pdfConverter());
    converter->setOutputFileName(QString::fromStdString(tempPath("locked.pdf")));
    EXPECT_FALSE(converter->convert());
    EXPECT_EQ(converter->lastError(), BaseConverter::DocumentLocked);
}
