// The document factory and its two built-in builders.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>

#include "base/Error.h"
#include "document/PDFDoc.h"
#include "document/PDFDocBuilder.h"
#include "document/PDFDocFactory.h"
#include "tests/support/ErrorCapture.h"
#include "tests/support/PdfBuilder.h"
#include "tests/support/ToolRunner.h"

namespace {

std::string writeTwoPageFile()
{
    PdfBuilder b;
    b.addMinimalDocument(2);
    const std::string path = processTempDir() + "/factory.pdf";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before a test opens it.
    std::ofstream(path, std::ios::binary) << b.build();
    return path;
}

TEST(PDFDocFactoryTest, BuiltInBuildersTellTheirTexts)
{
    // The builders are asked directly, without a factory, so the order of registration plays no
    // part in the answers.
    LocalPDFDocBuilder local;
    FileDescriptorPDFDocBuilder descriptor;
    struct Case
    {
        const char *uri;
        bool local;
        bool descriptor;
    };
    // The local builder claims plain paths and the file scheme, even with an empty path. The
    // descriptor builder wants digits only after its scheme, with no sign or trailing text, and a
    // number that fits an int. Zero is valid.
    const Case cases[] = {
        { "/tmp/a.pdf", true, false },        { "relative/a.pdf", true, false }, { "file:///tmp/a.pdf", true, false },
        { "file://", true, false },           { "http://host/a.pdf", false, false }, { "fd://3", false, true },
        { "fd://3x", false, false },          { "fd://-1", false, false },        { "fd://", false, false },
        { "fd://99999999999", false, false }, { "fd://0", false, true },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.uri);
        EXPECT_EQ(local.supports(GooString(c.uri)), c.local);
        EXPECT_EQ(descriptor.supports(GooString(c.uri)), c.descriptor);
    }
}

TEST(PDFDocFactoryTest, OpensPathsFileUrisAndDescriptors)
{
    const std::string path = writeTwoPageFile();
    PDFDocFactory factory;
    for (const std::string &uri : { path, "file://" + path }) {
        SCOPED_TRACE(uri);
        std::unique_ptr<PDFDoc> doc = factory.createPDFDoc(GooString(uri));
        ASSERT_TRUE(doc);
        ASSERT_TRUE(doc->isOk());
        EXPECT_EQ(doc->getNumPages(), 2);
        // The scheme is stripped, so both spellings end with the same file name.
        EXPECT_EQ(doc->getFileName()->toStr(), path);
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::unique_ptr<PDFDoc> doc = factory.createPDFDoc(GooString("fd://" + std::to_string(fd)));
    ASSERT_TRUE(doc->isOk());
    EXPECT_EQ(doc->getNumPages(), 2);
    // The document must be gone before the descriptor is tested, because its stream holds the
    // descriptor open.
    doc.reset();
    // The document closed the descriptor with its stream.
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
}

TEST(PDFDocFactoryTest, UnknownSchemesGiveCode1)
{
    PDFDocFactory factory;
    ErrorCapture errors;
    std::unique_ptr<PDFDoc> doc = factory.createPDFDoc(GooString("http://example.org/a.pdf"));
    // An address that no builder claims still gives a document object, one that carries an error
    // code and the full text as its file name.
    ASSERT_TRUE(doc);
    EXPECT_FALSE(doc->isOk());
    EXPECT_EQ(doc->getErrorCode(), errOpenFile);
    EXPECT_EQ(doc->getFileName()->toStr(), "http://example.org/a.pdf");
    EXPECT_TRUE(errors.contains(internalError, "Cannot handle URI 'http://example.org/a.pdf'."));
}

TEST(PDFDocFactoryTest, BadDescriptorGivesNoDocument)
{
    PDFDocFactory factory;
    // The text is well formed, so the descriptor builder takes it, but no such descriptor is open.
    // Callers must expect null here, unlike for an unknown scheme.
    EXPECT_EQ(factory.createPDFDoc(GooString("fd://987654")), nullptr);
}

// Counts its calls and answers with a damaged document. That code differs from the errOpenFile of
// a file that cannot be opened, so a test can tell which builder answered.
class RecordingBuilder : public PDFDocBuilder
{
public:
    // The counter belongs to the test and must outlive the factory that uses the builder.
    explicit RecordingBuilder(int *callsA) : calls(callsA) { }
    std::unique_ptr<PDFDoc> buildPDFDoc(const GooString &uri, const std::optional<GooString> &, const std::optional<GooString> &) override
    {
        ++*calls;
        return PDFDoc::ErrorPDFDoc(errDamaged, uri.copy());
    }
    // Claims plain paths, which overlap with the local builder, and the mem scheme, which no
    // built-in builder takes.
    bool supports(const GooString &uri) override { return uri.find("://") == std::string::npos || uri.starts_with("mem://"); }

private:
    int *calls;
};

TEST(PDFDocFactoryTest, LaterBuildersWin)
{
    int calls = 0;
    PDFDocFactory factory;
    // The builder is handed over as a raw pointer, and nothing in the test deletes it.
    factory.registerPDFDocBuilder(new RecordingBuilder(&calls));
    // Both this builder and the local one support a plain path, and the one registered last is
    // asked first.
    std::unique_ptr<PDFDoc> doc = factory.createPDFDoc(GooString("/some/path.pdf"));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(doc->getErrorCode(), errDamaged);
    doc = factory.createPDFDoc(GooString("mem://x"));
    EXPECT_EQ(calls, 2);

    int earlierCalls = 0;
    // Builders passed to the constructor rank below the built-in ones. The plain path therefore
    // goes to the local builder, which fails to open it, and only the mem address reaches this
    // one.
    auto *builders = new std::vector<PDFDocBuilder *> { new RecordingBuilder(&earlierCalls) };
    PDFDocFactory withList(builders);
    ErrorCapture errors;
    doc = withList.createPDFDoc(GooString("/nonexistent/path.pdf"));
    EXPECT_EQ(earlierCalls, 0);
    EXPECT_EQ(doc->getErrorCode(), errOpenFile);
    doc = withList.createPDFDoc(GooString("mem://x"));
    EXPECT_EQ(earlierCalls, 1);
}

} // namespace
