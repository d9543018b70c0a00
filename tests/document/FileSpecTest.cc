// File specifications and embedded files: names by platform, embedded streams
// and their parameters, writing the bytes out, and making an embedding
// dictionary for a file.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/GooFile.h"
#include "document/FileSpec.h"
#include "syntax/Dict.h"
#include "syntax/Stream.h"
#include "syntax/XRef.h"
#include "tests/document/NavTestHelpers.h"
#include "tests/support/ErrorCapture.h"
#include "tests/support/ToolRunner.h"

namespace {

// A file specification may be a plain string or a dictionary with several names. The general
// lookup and the platform lookup choose among those names by different rules, so the same
// dictionary can give two answers.
TEST(FileSpecTest, NamesOfStringsAndDictionaries)
{
    Object plain = parseObject("(a.pdf)");
    FileSpec spec(&plain);
    EXPECT_TRUE(spec.isOk());
    EXPECT_EQ(spec.getFileName()->toStr(), "a.pdf");
    EXPECT_EQ(spec.getEmbeddedFile(), nullptr);
    EXPECT_EQ(spec.getFileNameForPlatform()->toStr(), "a.pdf");

    // UF wins although it is third in the dictionary, so the key decides and not the order of
    // writing. Without UF and F, the general lookup takes DOS before Mac and Unix, while the
    // platform lookup takes the Unix name.
    Object ordered = parseObject("<< /Unix (u) /F (f) /UF (uf) /DOS (d) >>");
    EXPECT_EQ(getFileSpecName(&ordered).getString()->toStr(), "uf");
    Object withoutUF = parseObject("<< /Mac (m) /DOS (d) /Unix (u) >>");
    EXPECT_EQ(getFileSpecName(&withoutUF).getString()->toStr(), "d");
    EXPECT_EQ(getFileSpecNameForPlatform(&withoutUF).getString()->toStr(), "u");

    ErrorCapture errors;
    // Four backslashes in the C++ source are two in the PDF string and one in the name itself. A
    // DOS name alone makes the specification valid but gives no name for this platform, which is
    // reported as an error.
    Object dosOnly = parseObject("<< /DOS (C:\\\\x.txt) >>");
    FileSpec dosSpec(&dosOnly);
    EXPECT_TRUE(dosSpec.isOk());
    EXPECT_EQ(dosSpec.getFileNameForPlatform(), nullptr);
    EXPECT_TRUE(errors.contains(syntaxError, "Illegal file spec"));

    // With no name at all the specification is invalid, and the general lookup returns a none
    // object.
    Object nothing = parseObject("<< /Type /Filespec >>");
    FileSpec bad(&nothing);
    EXPECT_FALSE(bad.isOk());
    EXPECT_TRUE(errors.contains(syntaxError, "Invalid FileSpec"));
    EXPECT_TRUE(getFileSpecName(&nothing).isNone());
}

TEST(FileSpecTest, EmbeddedStreamsAndTheirParameters)
{
    NavDoc nav;
    // In a PDF name #2F stands for a slash, so the MIME type reads text/plain. Size, dates and
    // checksum come from Params; there is no creation date, so createDate is null below.
    nav.b.setStream(21, "/Type /EmbeddedFile /Subtype /text#2Fplain /Params << /Size 5 /ModDate (D:20240101) /CheckSum (abc) >>", "hello",
                    PdfBuilder::Compression::Flate);
    nav.b.set(20, "<< /Type /Filespec /F (h.txt) /UF (h.txt) /Desc (greeting) /EF << /F 21 0 R >> >>");
    // The size is written as a real number, which is not accepted as a size: size() gives -1
    // although 12.0 is a whole value.
    nav.b.setStream(23, "/Params << /Size 12.0 >>", "x");
    nav.b.set(22, "<< /F (r.txt) /EF << /F 23 0 R >> >>");
    auto doc = nav.open();

    Object specObj = doc->getXRef()->fetch(20, 0);
    FileSpec spec(&specObj);
    ASSERT_TRUE(spec.isOk());
    EXPECT_EQ(spec.getDescription()->toStr(), "greeting");
    EmbFile *file = spec.getEmbeddedFile();
    ASSERT_NE(file, nullptr);
    EXPECT_TRUE(file->isOk());
    EXPECT_EQ(file->size(), 5);
    EXPECT_EQ(file->mimeType()->toStr(), "text/plain");
    EXPECT_EQ(file->modDate()->toStr(), "D:20240101");
    EXPECT_EQ(file->checksum()->toStr(), "abc");
    EXPECT_EQ(file->createDate(), nullptr);
    // A second call returns the same object, so the embedded file is kept by the specification and
    // not built anew.
    EXPECT_EQ(spec.getEmbeddedFile(), file);

    Object realSize = doc->getXRef()->fetch(22, 0);
    FileSpec realSpec(&realSize);
    EXPECT_EQ(realSpec.getEmbeddedFile()->size(), -1);

    // Without an EF entry the call still returns an object instead of null. Callers have to ask
    // isOk(), and saving it fails.
    Object withoutEF = parseObject("<< /F (x) >>");
    FileSpec noEF(&withoutEF);
    ASSERT_NE(noEF.getEmbeddedFile(), nullptr);
    EXPECT_FALSE(noEF.getEmbeddedFile()->isOk());
    EXPECT_FALSE(noEF.getEmbeddedFile()->save2(stdout));
}

TEST(FileSpecTest, DirectEmbeddedStreamEntryIsRefused)
{
    ErrorCapture errors;
    // The stream in EF is a direct dictionary where a reference is required. That invalidates the
    // whole specification: even the description, which is present, is not returned.
    Object spec = parseObject("<< /F (x) /Desc (d) /EF << /F << /Length 0 >> >> >>");
    FileSpec fileSpec(&spec);
    EXPECT_FALSE(fileSpec.isOk());
    EXPECT_EQ(fileSpec.getDescription(), nullptr);
    EXPECT_EQ(fileSpec.getEmbeddedFile(), nullptr);
    EXPECT_TRUE(errors.contains(syntaxError, "Invalid FileSpec: Embedded file stream is not an indirect reference"));
}

TEST(FileSpecTest, SavingWritesTheDecodedBytesAndReportsFailures)
{
    NavDoc nav;
    // The bytes run through all 256 values, since 7 is odd: index 37 gives 259, stored as 3. Zero
    // bytes and line ends are among them, so any text handling on the way out would show.
    std::string payload(70000, '\0');
    for (size_t i = 0; i < payload.size(); ++i) {
        payload[i] = static_cast<char>(i * 7);
    }
    nav.b.setStream(21, "", payload, PdfBuilder::Compression::Flate);
    nav.b.set(20, "<< /F (p.bin) /EF << /F 21 0 R >> >>");
    auto doc = nav.open();
    Object specObj = doc->getXRef()->fetch(20, 0);
    FileSpec spec(&specObj);
    EmbFile *file = spec.getEmbeddedFile();

    const std::string dir = processTempDir();
    const std::string path = dir + "/p.bin";
    ASSERT_TRUE(file->save(path));
    EXPECT_EQ(readFileBytes(path), payload);
    // Saving does not create directories; it fails and leaves nothing behind.
    EXPECT_FALSE(file->save(dir + "/missing-dir/p.bin"));
    EXPECT_FALSE(std::filesystem::exists(dir + "/missing-dir"));

    // On Linux this device can be opened but refuses writes for lack of space, so the failure
    // appears only after the open has succeeded.
    if (std::filesystem::exists("/dev/full")) {
        EXPECT_FALSE(file->save("/dev/full"));
    }
}

// Builds a specification from a file on disk, checks its entries, then reads it back through
// FileSpec and expects the original bytes.
TEST(FileSpecTest, NewFileSpecObjectEmbedsAFile)
{
    const std::string dir = processTempDir();
    struct Case
    {
        std::string name;
        std::string bytes;
    };
    // The second case gives its length, because a string built from the literal alone would stop
    // at the zero byte after two characters.
    const Case cases[] = { { "empty.txt", "" }, { "data.bin", std::string("ab\0cd", 5) } };
    for (const Case &c : cases) {
        const std::string path = dir + "/" + c.name;
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before it is opened for reading.
        std::ofstream(path, std::ios::binary) << c.bytes;
        auto gooFile = GooFile::open(path);
        ASSERT_NE(gooFile, nullptr);

        NavDoc nav;
        auto doc = nav.open();
        Object spec = FileSpec::newFileSpecObject(doc->getXRef(), gooFile.get(), c.name);
        ASSERT_TRUE(spec.isDict("Filespec"));
        EXPECT_EQ(spec.dictLookup("UF").getString()->toStr(), c.name);
        // Only UF is written as the name; the F looked up next is the one inside EF.
        EXPECT_FALSE(spec.getDict()->hasKey("F"));
        Object stream = spec.dictLookup("EF").dictLookup("F");
        ASSERT_TRUE(stream.isStream());
        Object size = stream.streamGetDict()->lookup("Params").dictLookup("Size");
        ASSERT_TRUE(size.isInt64());
        EXPECT_EQ(size.getInt64(), static_cast<long long>(c.bytes.size()));
        EXPECT_EQ(stream.streamGetDict()->lookup("Length").getInt64(), static_cast<long long>(c.bytes.size()));
        EXPECT_TRUE(static_cast<FileStream *>(stream.getStream())->getEncryptOnWrite());

        FileSpec read(&spec);
        ASSERT_TRUE(read.isOk());
        EmbFile *embedded = read.getEmbeddedFile();
        ASSERT_TRUE(embedded->isOk());
        std::vector<unsigned char> bytes = embedded->stream()->toUnsignedChars();
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.bytes);
    }
}

} // namespace
