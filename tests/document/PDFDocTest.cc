// Opening documents: the error codes, the header and startxref search, the
// encryption set-up, subtype detection, the footer and the trailer queries.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <fstream>

#include "base/Error.h"
#include "document/PDFDoc.h"
#include "document/Page.h"
#include "syntax/Dict.h"
#include "syntax/XRef.h"
#include "tests/document/DocumentTestHelpers.h"
#include "tests/support/ErrorCapture.h"
#include "tests/support/PdfBuilder.h"
#include "tests/support/ToolRunner.h"

namespace {

std::string minimalPdf(int pages = 1, const std::string &trailerEntries = {})
{
    PdfBuilder b;
    b.addMinimalDocument(pages);
    // Without extra entries the builder's own trailer is left untouched.
    if (!trailerEntries.empty()) {
        b.setTrailerEntries(trailerEntries);
    }
    return b.build();
}

// A document whose trailer has Info with the given dictionary entries.
std::string withInfo(const std::string &infoEntries)
{
    PdfBuilder b;
    b.addMinimalDocument(1);
    // The dictionary is stored as an indirect object, and the trailer refers to it by the number
    // that add() returned.
    const int info = b.add("<< " + infoEntries + " >>");
    b.setTrailerEntries("/Info " + std::to_string(info) + " 0 R");
    return b.build();
}

// A document over bytes that counts the table's rebuilds by scanning.
std::unique_ptr<PDFDoc> openCountingRebuilds(const std::string &bytes, int *rebuilds)
{
    std::vector<char> data(bytes.begin(), bytes.end());
    // The stream gets its own copy of the bytes. The callback writes through the caller's pointer,
    // so the counter must outlive the document.
    return std::make_unique<PDFDoc>(new AutoFreeMemStream(std::move(data), Object::null()), std::nullopt, std::nullopt, [rebuilds] { ++*rebuilds; });
}

// A memory stream whose reset or end-relative positioning fails, as a
// non-seekable source would.
class CrippledStream : public SharedSeekSource
{
public:
    // Each value breaks one thing the opening code asks of a stream, the position query or the
    // reset, and leaves the other working.
    enum class Fault
    {
        notSeekable,
        resetFails,
    };
    CrippledStream(const std::string &bytes, Fault faultA)
        : SharedSeekSource(std::make_shared<Source>(Source { bytes, 0 }), 0, false, static_cast<long long>(bytes.size()), Object::null()), fault(faultA)
    {
    }
    bool reset() override { return fault == Fault::resetFails ? false : SharedSeekSource::reset(); }
    // A position of -1 is what the document takes as the sign of a source that cannot seek.
    long long getPos() override { return fault == Fault::notSeekable ? -1 : SharedSeekSource::getPos(); }

private:
    Fault fault;
};

TEST(PDFDocTest, OpensAMinimalDocument)
{
    ErrorCapture errors;
    auto doc = openMemory(minimalPdf(3));
    ASSERT_TRUE(doc->isOk());
    EXPECT_EQ(doc->getErrorCode(), errNone);
    EXPECT_EQ(doc->getPDFMajorVersion(), 1);
    EXPECT_EQ(doc->getPDFMinorVersion(), 7);
    EXPECT_EQ(doc->getNumPages(), 3);
    // Pages are numbered from 1, so 0 and 4 lie just outside a document of three pages and give
    // null.
    EXPECT_EQ(doc->getPage(0), nullptr);
    EXPECT_EQ(doc->getPage(4), nullptr);
    ASSERT_NE(doc->getPage(3), nullptr);
    EXPECT_EQ(doc->getPage(3)->getNum(), 3);
    EXPECT_FALSE(doc->isEncrypted());
    EXPECT_TRUE(doc->okToPrint());
    EXPECT_FALSE(doc->isLinearized());
    // The text after the check is evaluated only on failure, when at least one record exists to be
    // indexed.
    EXPECT_TRUE(errors.empty()) << errors.records()[0].text;
}

TEST(PDFDocTest, MissingFileGivesCode1)
{
    ErrorCapture errors;
    PDFDoc doc(std::make_unique<GooString>("/nonexistent/veldrin.pdf"));
    EXPECT_FALSE(doc.isOk());
    EXPECT_EQ(doc.getErrorCode(), errOpenFile);
    // The system's error number is kept, so a caller can tell a file that does not exist from one
    // that may not be read.
    EXPECT_EQ(doc.getFopenErrno(), ENOENT);
    EXPECT_EQ(doc.getFileName()->toStr(), "/nonexistent/veldrin.pdf");
    // Opening stopped before any table was read, but the file name is still set.
    EXPECT_EQ(doc.getXRef(), nullptr);
    EXPECT_TRUE(errors.contains(ioError, "Couldn't open file '/nonexistent/veldrin.pdf': No such file or directory."));
}

TEST(PDFDocTest, DamagedFilesGiveTheirCodes)
{
    struct Case
    {
        const char *name;
        std::string bytes;
        int code;
        const char *message;
    };
    // The root is a number. The table reads well, so the failure comes only at the catalog and
    // gets its own code.
    PdfBuilder notADictionary;
    notADictionary.set(1, "42");
    notADictionary.setRoot(1);
    // The cases fail at successive stages of opening: the empty stream, the cross-reference table
    // and the catalog.
    const Case cases[] = {
        { "empty stream", "", errDamaged, "Document stream is empty" },
        { "no objects at all", "%PDF-1.7\nnothing here\n", errDamaged, "Couldn't read xref table" },
        { "catalog is no dictionary", notADictionary.build(), errBadCatalog, "Couldn't read page catalog" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The capture must exist before the document is opened, because the constructor reports
        // these messages.
        ErrorCapture errors;
        auto doc = openMemory(c.bytes);
        EXPECT_FALSE(doc->isOk());
        EXPECT_EQ(doc->getErrorCode(), c.code);
        EXPECT_TRUE(errors.contains(syntaxError, c.message));
        // A document that failed to open can still be asked about its pages and answers with none.
        EXPECT_EQ(doc->getNumPages(), 0);
        EXPECT_EQ(doc->getPage(1), nullptr);
    }
}

TEST(PDFDocTest, StreamFaultsGiveCode10)
{
    const std::string bytes = minimalPdf();
    {
        ErrorCapture errors;
        // The bytes themselves are a valid document, so the error can only come from the stream.
        PDFDoc doc(new CrippledStream(bytes, CrippledStream::Fault::notSeekable));
        EXPECT_EQ(doc.getErrorCode(), errFileIO);
        EXPECT_TRUE(errors.contains(syntaxError, "Document base stream is not seekable"));
    }
    {
        ErrorCapture errors;
        PDFDoc doc(new CrippledStream(bytes, CrippledStream::Fault::resetFails));
        EXPECT_EQ(doc.getErrorCode(), errFileIO);
        EXPECT_TRUE(errors.contains(syntaxError, "Document base stream reset failure"));
    }
}

TEST(PDFDocTest, CatalogBehindAWrongOffsetIsFoundByScanning)
{
    PdfBuilder b;
    const int catalog = b.addMinimalDocument(2);
    // The table is readable, but its entry for the catalog is off by seven bytes. Nothing shows
    // this until the catalog is fetched.
    b.setWrongOffset(catalog, 7);
    int rebuilds = 0;
    ErrorCapture errors;
    auto doc = openCountingRebuilds(b.build(), &rebuilds);
    ASSERT_TRUE(doc->isOk());
    EXPECT_EQ(doc->getNumPages(), 2);
    // One scan must be enough to recover both the catalog and the pages.
    EXPECT_EQ(rebuilds, 1);
}

TEST(PDFDocTest, HeaderIsFoundAfterJunk)
{
    PdfBuilder b("%PDF-1.4");
    // The header starts after 301 bytes, so it is found only by searching. Version 1.4 shows that
    // it was really read.
    b.setJunkBeforeHeader(std::string(300, 'x') + "\n");
    b.addMinimalDocument(2);
    const std::string bytes = b.build();
    auto doc = openMemory(bytes);
    ASSERT_TRUE(doc->isOk());
    EXPECT_EQ(doc->getPDFMajorVersion(), 1);
    EXPECT_EQ(doc->getPDFMinorVersion(), 4);
    EXPECT_EQ(doc->getNumPages(), 2);
    EXPECT_EQ(doc->getStartXRef(), b.startxref());
}

TEST(PDFDocTest, HeaderVersions)
{
    struct Case
    {
        const char *header;
        int major;
        int minor;
        bool warns;
    };
    // Text after the version and a tab before it are tolerated. A version without a minor part
    // gets 0, so "7" reads as 7.0. A wrong keyword gives 0.0 and a warning, but the document still
    // opens.
    const Case cases[] = {
        { "%PDF-2.0", 2, 0, false },
        { "%PDF-1.3 extra", 1, 3, false },
        { "%PDF-\t1.6", 1, 6, false },
        { "%PDF-7", 7, 0, false },
        { "%PDX-1.7", 0, 0, true },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.header);
        PdfBuilder b(c.header);
        b.addMinimalDocument();
        ErrorCapture errors;
        auto doc = openMemory(b.build());
        EXPECT_TRUE(doc->isOk());
        EXPECT_EQ(doc->getPDFMajorVersion(), c.major);
        EXPECT_EQ(doc->getPDFMinorVersion(), c.minor);
        // Compares in both directions, so a warning for a good header fails as well.
        EXPECT_EQ(errors.contains(syntaxWarning, "May not be a PDF file (continuing anyway)"), c.warns);
    }
}

TEST(PDFDocTest, MissingStartxrefOpensThroughReconstruction)
{
    PdfBuilder b;
    b.addMinimalDocument(2);
    // Without the keyword there is no offset to start from. It is reported as 0, and the table
    // comes from a single scan.
    b.omitStartxref();
    int rebuilds = 0;
    ErrorCapture errors;
    auto doc = openCountingRebuilds(b.build(), &rebuilds);
    ASSERT_TRUE(doc->isOk());
    EXPECT_EQ(doc->getStartXRef(), 0);
    EXPECT_EQ(doc->getNumPages(), 2);
    EXPECT_EQ(rebuilds, 1);
}

TEST(PDFDocTest, UnrebuildableTableIsBuiltOnceAndEachFaultReportedOnce)
{
    // No startxref, and the only trailer lacks Root: the rebuild fails. A
    // retry from the same offsets would rebuild the same table and report
    // the bad hex digit (and the missing trailer) a second time.
    const std::string bytes = "%PDF-1.7\n1 0 obj\n<< >>\nendobj\ntrailer\n<< /Size 2 /X <4q> >>\n";
    int rebuilds = 0;
    ErrorCapture errors;
    auto doc = openCountingRebuilds(bytes, &rebuilds);
    EXPECT_FALSE(doc->isOk());
    EXPECT_EQ(doc->getErrorCode(), errDamaged);
    EXPECT_EQ(rebuilds, 1);
    // The texts are compared as a whole list, so a repeated, additional or reordered message fails
    // the test.
    std::vector<std::string> texts;
    for (const ErrorCapture::Record &r : errors.records()) {
        texts.push_back(r.text);
    }
    const std::vector<std::string> expected = { "Illegal character <71> in hex string", "Couldn't find trailer dictionary", "Couldn't read xref table" };
    EXPECT_EQ(texts, expected);
    ASSERT_FALSE(errors.records().empty());
    // The reported position lies one past the bad character. The message gives the character in
    // hexadecimal, where 71 is the letter q.
    EXPECT_EQ(errors.records()[0].position, static_cast<long long>(bytes.find("q>")) + 1);
}

TEST(PDFDocTest, StartxrefIsTheLastOneInTheTail)
{
    // An incremental update adds a second startxref; the last one counts,
    // also when it lies in a later 1008-byte window than the first.
    PdfBuilder b;
    b.addMinimalDocument(1);
    b.endRevision();
    // The long string keeps the two keywords about 5000 bytes apart, far more than one search
    // window.
    b.add("(" + std::string(5000, 'p') + ")");
    const std::string bytes = b.build();
    auto doc = openMemory(bytes);
    ASSERT_TRUE(doc->isOk());
    EXPECT_EQ(doc->getStartXRef(), b.startxref());

    // A long tail without the keyword searches 24576 bytes and gives 0.
    std::string tail = bytes.substr(0, bytes.rfind("startxref")) + std::string(30000, ' ');
    ErrorCapture errors;
    auto rebuilt = openMemory(tail);
    // The document still opens although no offset was found.
    EXPECT_TRUE(rebuilt->isOk());
    EXPECT_EQ(rebuilt->getStartXRef(), 0);
}

TEST(PDFDocTest, StrToLongLong)
{
    // Reading stops at the first character that is not a digit, and a minus sign is one, so "-5"
    // gives 0.
    EXPECT_EQ(PDFDoc::strToLongLong("123abc"), 123);
    EXPECT_EQ(PDFDoc::strToLongLong(""), 0);
    EXPECT_EQ(PDFDoc::strToLongLong("-5"), 0);
    EXPECT_EQ(PDFDoc::strToLongLong("9223372036854775807"), 9223372036854775807LL);
    // One above the largest value. Adding the final 8 would overflow, so reading stops before it
    // and returns the digits so far.
    EXPECT_EQ(PDFDoc::strToLongLong("9223372036854775808"), 922337203685477580LL);
    // Nineteen nines already exceed the range, which leaves eighteen of the twenty.
    EXPECT_EQ(PDFDoc::strToLongLong("99999999999999999999"), 999999999999999999LL);
}

TEST(PDFDocTest, SubtypeDetection)
{
    // The fields after the Info text are the expected answers, and the last one says whether the
    // unknown conformance letter must be reported.
    struct Case
    {
        const char *info;
        DocumentSubtype family;
        int part;
        DocumentSubtypeConformance conformance;
        bool warns;
    };
    // For PDF/X the part depends on the year too: X-1a is 1 for 2001 and 4 for 2003. Conformance
    // letters count in either case, and the version may stand inside longer text. With two
    // families present PDF/A wins, although it comes second in the dictionary. A value that is not
    // a string is ignored.
    const Case cases[] = {
        { "/GTS_PDFA1Version (PDF/A-1b)", subtypePDFA, 1, subtypeConfB, false },
        { "/GTS_PDFXVersion (PDF/X-1a:2003)", subtypePDFX, 4, subtypeConfA, false },
        { "/GTS_PDFXVersion (PDF/X-1a:2001)", subtypePDFX, 1, subtypeConfA, false },
        { "/GTS_PDFXVersion (PDF/X-3:2003)", subtypePDFX, 6, subtypeConfNone, false },
        { "/GTS_PDFXVersion (PDF/X-4)", subtypePDFX, 7, subtypeConfNone, false },
        { "/GTS_PDFXVersion (PDF/X-9)", subtypePDFX, 9, subtypeConfNone, false },
        { "/GTS_PDFUAVersion (PDF/UA-1)", subtypePDFUA, 1, subtypeConfNone, false },
        { "/GTS_PDFA1Version (PDF/A-2U)", subtypePDFA, 2, subtypeConfU, false },
        { "/GTS_PDFA1Version (PDF/A-3PG)", subtypePDFA, 3, subtypeConfPG, false },
        { "/GTS_PDFA1Version (PDF/A-1z)", subtypePDFA, 1, subtypeConfNone, true },
        { "/GTS_PDFEVersion (made for PDF/E-1)", subtypePDFE, 1, subtypeConfNone, false },
        { "/GTS_PDFVTVersion (no version here)", subtypePDFVT, 9, subtypeConfNone, false },
        { "/GTS_PDFEVersion (PDF/E-1) /GTS_PDFA1Version (PDF/A-1b)", subtypePDFA, 1, subtypeConfB, false },
        { "/GTS_PDFA1Version 5", subtypeNone, 9, subtypeConfNone, false },
        { "/Title (x)", subtypeNone, 9, subtypeConfNone, false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.info);
        ErrorCapture errors;
        auto doc = openMemory(withInfo(c.info));
        ASSERT_TRUE(doc->isOk());
        EXPECT_EQ(doc->getPDFSubtype(), c.family);
        EXPECT_EQ(doc->getPDFSubtypePart(), c.part);
        EXPECT_EQ(doc->getPDFSubtypeConformance(), c.conformance);
        EXPECT_EQ(errors.contains(syntaxWarning, "Unexpected pdf subtype z"), c.warns);
    }
    // A document without any Info dictionary has no subtype either.
    auto noInfo = openMemory(minimalPdf());
    EXPECT_EQ(noInfo->getPDFSubtype(), subtypeNone);
}

TEST(PDFDocTest, Footer)
{
    const std::string bytes = minimalPdf();
    auto doc = openMemory(bytes);
    EXPECT_TRUE(doc->checkFooter());
    EXPECT_EQ(doc->getErrorCode(), errNone);

    // Everything before the end marker stays, including startxref, so the document opens normally.
    std::string cut = bytes.substr(0, bytes.rfind("%%EOF"));
    ErrorCapture errors;
    auto noEof = openMemory(cut);
    // Opening does not look at the footer. Only the explicit check does, and it then changes the
    // error code of a document that was fine until that point.
    ASSERT_TRUE(noEof->isOk());
    EXPECT_FALSE(noEof->checkFooter());
    EXPECT_EQ(noEof->getErrorCode(), errDamaged);
    EXPECT_TRUE(errors.contains(syntaxError, "Document has not the mandatory ending %%EOF"));
}

TEST(PDFDocTest, FileIdentifiers)
{
    const std::string id = "<00112233445566778899aabbccddeeff>";
    auto doc = openMemory(minimalPdf(1, "/ID [" + id + " <ffeeddccbbaa99887766554433221100>]"));
    GooString permanent;
    GooString update;
    // The identifiers are 16 bytes each and come back as 32 lower-case hexadecimal digits, not as
    // raw bytes.
    ASSERT_TRUE(doc->getID(&permanent, &update));
    EXPECT_EQ(permanent.toStr(), "00112233445566778899aabbccddeeff");
    EXPECT_EQ(update.toStr(), "ffeeddccbbaa99887766554433221100");
    // A caller that wants only one of the two may pass null for the other.
    EXPECT_TRUE(doc->getID(nullptr, &update));

    struct Case
    {
        const char *id;
        const char *message;
    };
    // A wrong number of elements, a string that is too short or a value that is no array is
    // refused silently. An element of the wrong type is reported, and the message says which one
    // it was.
    const Case refused[] = {
        { "[<00112233445566778899aabbccddeeff>]", nullptr },
        { "[<0011> <0011>]", nullptr },
        { "[5 <00112233445566778899aabbccddeeff>]", "Invalid permanent ID" },
        { "[<00112233445566778899aabbccddeeff> /x]", "Invalid update ID" },
        { "(not an array)", nullptr },
    };
    for (const Case &c : refused) {
        SCOPED_TRACE(c.id);
        ErrorCapture errors;
        auto bad = openMemory(minimalPdf(1, std::string("/ID ") + c.id));
        EXPECT_FALSE(bad->getID(&permanent, &update));
        if (c.message) {
            EXPECT_TRUE(errors.contains(syntaxError, c.message));
        } else {
            // A null message in the table means that the refusal must be silent.
            EXPECT_TRUE(errors.empty());
        }
    }
}

TEST(PDFDocTest, InfoEntries)
{
    auto doc = openMemory(withInfo("/Title (A title) /Count 5"));
    std::unique_ptr<GooString> title = doc->getDocInfoStringEntry("Title");
    ASSERT_TRUE(title);
    EXPECT_EQ(title->toStr(), "A title");
    // Count exists but is a number, so asking for it as a string gives null, the same as for an
    // entry that is absent.
    EXPECT_FALSE(doc->getDocInfoStringEntry("Count"));
    EXPECT_FALSE(doc->getDocInfoStringEntry("Author"));

    doc->setDocInfoStringEntry("Author", std::make_unique<GooString>("Someone"));
    EXPECT_EQ(doc->getDocInfoStringEntry("Author")->toStr(), "Someone");
    // A byte order mark with nothing behind it counts as an empty text, and setting an empty text
    // removes the entry.
    doc->setDocInfoStringEntry("Title", std::make_unique<GooString>("\xfe\xff"));
    EXPECT_FALSE(doc->getDocInfoStringEntry("Title"));
    EXPECT_TRUE(doc->getXRef()->isModified());

    // Without Info, a removal changes nothing; a value makes Info, and
    // removing its last entry removes Info again.
    auto bare = openMemory(minimalPdf());
    // An empty string and a null pointer both mean removal. With no Info present neither may
    // create one or mark the document as changed, which would make a later save write needless
    // data.
    bare->setDocInfoStringEntry("Title", std::make_unique<GooString>(""));
    bare->setDocInfoStringEntry("Title", nullptr);
    EXPECT_TRUE(bare->getXRef()->getDocInfoNF().isNull());
    EXPECT_FALSE(bare->getXRef()->isModified());
    bare->setDocInfoStringEntry("Title", std::make_unique<GooString>("New"));
    // The new dictionary is an indirect object, and the trailer holds only a reference to it.
    EXPECT_TRUE(bare->getXRef()->getDocInfoNF().isRef());
    EXPECT_EQ(bare->getDocInfoStringEntry("Title")->toStr(), "New");
    bare->setDocInfoStringEntry("Title", nullptr);
    EXPECT_TRUE(bare->getXRef()->getDocInfoNF().isNull());
}

TEST(PDFDocTest, ErrorAndEmptyDocuments)
{
    auto error = PDFDoc::ErrorPDFDoc(errOpenFile, std::make_unique<GooString>("x://y"));
    EXPECT_FALSE(error->isOk());
    EXPECT_EQ(error->getErrorCode(), errOpenFile);
    EXPECT_EQ(error->getFileName()->toStr(), "x://y");
    // An error document has no stream, table or catalog. The page and encryption queries below
    // must answer without them.
    EXPECT_EQ(error->getBaseStream(), nullptr);
    EXPECT_EQ(error->getXRef(), nullptr);
    EXPECT_EQ(error->getCatalog(), nullptr);
    EXPECT_EQ(error->getNumPages(), 0);
    EXPECT_EQ(error->getPage(1), nullptr);
    EXPECT_FALSE(error->isEncrypted());

    PDFDoc empty;
    // A default document is not usable even though its code is errNone, so callers have to ask
    // isOk() and not rely on the code.
    EXPECT_FALSE(empty.isOk());
    EXPECT_EQ(empty.getErrorCode(), errNone);
    EXPECT_EQ(empty.getFileName(), nullptr);
}

TEST(PDFDocTest, EncryptNotADictionaryIsUnencrypted)
{
    ErrorCapture errors;
    // A number in place of the dictionary is treated as if there were no encryption, and the
    // document opens.
    auto doc = openMemory(minimalPdf(1, "/Encrypt 5"));
    ASSERT_TRUE(doc->isOk());
    EXPECT_FALSE(doc->isEncrypted());
}

TEST(PDFDocTest, UnusableSecurityHandlersKeepTheDocumentLocked)
{
    struct Case
    {
        const char *name;
        const char *encrypt;
        const char *message;
    };
    // The first two cases find no handler. The other two name the standard one, with O and U left
    // out or with a revision it does not support. All of them end with the same error code.
    const Case cases[] = {
        { "unknown filter", "<< /Filter /Foo /V 1 /R 2 /O (x) /U (y) /P -4 >>", "Couldn't find the 'Foo' security handler" },
        { "no filter", "<< /V 1 /R 2 /O (x) /U (y) /P -4 >>", "Missing or invalid 'Filter' entry in encryption dictionary" },
        { "malformed standard handler", "<< /Filter /Standard /V 2 /R 3 /P -4 >>", "Encrypted document cannot be opened" },
        { "unsupported revision", "<< /Filter /Standard /V 9 /R 9 /O (x) /U (y) /P -4 >>", "Encrypted document cannot be opened" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PdfBuilder b;
        b.addMinimalDocument(1);
        const int encrypt = b.add(c.encrypt);
        // The identifier is given so that each case fails because of its encryption dictionary.
        b.setTrailerEntries("/Encrypt " + std::to_string(encrypt) + " 0 R /ID [<00112233445566778899aabbccddeeff> <00112233445566778899aabbccddeeff>]");
        ErrorCapture errors;
        auto doc = openMemory(b.build());
        EXPECT_FALSE(doc->isOk());
        EXPECT_EQ(doc->getErrorCode(), errEncrypted);
        EXPECT_TRUE(errors.contains(c.message));
        // The document still says that it is encrypted, and all permissions asked for here are
        // denied, so a failed handler never looks like an open document.
        EXPECT_TRUE(doc->isEncrypted());
        EXPECT_FALSE(doc->okToPrint());
        EXPECT_FALSE(doc->okToCopy());
        EXPECT_FALSE(doc->okToChange());
        EXPECT_EQ(doc->getNumPages(), 0);
    }
}

// A document encrypted by qpdf with the given arguments; empty when qpdf
// fails.
std::string encryptWithQpdf(const std::string &plain, const std::string &arguments)
{
    const std::string dir = processTempDir();
    const std::string in = dir + "/doc-plain.pdf";
    const std::string out = dir + "/doc-encrypted.pdf";
    // The file is closed at the end of this statement, so its content is complete before qpdf
    // reads it.
    std::ofstream(in, std::ios::binary) << plain;
    int status = 0;
    // The arguments are the user password, the owner password and the key length, and they pass
    // through the shell unquoted so that '' can stand for an empty password. Newer qpdf versions
    // refuse the shorter keys without the weak crypto option.
    runTool("qpdf --allow-weak-crypto --encrypt " + arguments + " -- " + shellQuote(in) + " " + shellQuote(out) + " 2>&1", &status);
    // qpdf exits with 3 when it only has warnings, and that also gives an empty string here.
    return status == 0 ? readFileBytes(out) : std::string();
}

TEST(PDFDocTest, EncryptedDocumentsWithAndWithoutPasswords)
{
    ASSERT_TRUE(haveTool("qpdf")) << "qpdf is needed to encrypt the test documents (scripts/install-deps)";
    const std::string plain = withInfo("/Title (Secret title)");
    // The key lengths select different encryption schemes, so each one takes its own path through
    // the password check and decryption.
    for (const char *strength : { "40", "128", "256" }) {
        SCOPED_TRACE(strength);
        const std::string locked = encryptWithQpdf(plain, std::string("user owner ") + strength);
        ASSERT_FALSE(locked.empty());
        {
            ErrorCapture errors;
            // The user password is not empty, so opening without any password must fail.
            auto doc = openMemory(locked);
            EXPECT_FALSE(doc->isOk());
            EXPECT_EQ(doc->getErrorCode(), errEncrypted);
            EXPECT_TRUE(doc->isEncrypted());
            EXPECT_FALSE(doc->okToPrint());
        }
        // The owner password is the second argument and the user password the third. The readable
        // title shows that strings are decrypted, not just that the password was accepted.
        auto user = openMemory(locked, {}, GooString("user"));
        ASSERT_TRUE(user->isOk());
        EXPECT_TRUE(user->isEncrypted());
        EXPECT_EQ(user->getNumPages(), 1);
        EXPECT_EQ(user->getDocInfoStringEntry("Title")->toStr(), "Secret title");
        auto owner = openMemory(locked, GooString("owner"), {});
        ASSERT_TRUE(owner->isOk());
        // Either password opens the document, but only this one sets the owner flag.
        EXPECT_TRUE(owner->getXRef()->isOwnerPasswordOk());
        {
            ErrorCapture errors;
            auto wrong = openMemory(locked, GooString("nope"), GooString("nope"));
            EXPECT_EQ(wrong->getErrorCode(), errEncrypted);
            EXPECT_TRUE(errors.contains("Incorrect password"));
        }
    }
}

TEST(PDFDocTest, RebuiltTableOfAnEncryptedDocumentKeepsDecrypting)
{
    ASSERT_TRUE(haveTool("qpdf")) << "qpdf is needed to encrypt the test documents (scripts/install-deps)";
    // The user password is empty, so the document opens without one although it is encrypted.
    const std::string encrypted = encryptWithQpdf(withInfo("/Title (Kept)"), "'' owner 128");
    ASSERT_FALSE(encrypted.empty());
    {
        // The undamaged file is checked first, so a failure further down must come from the
        // damage.
        auto doc = openMemory(encrypted);
        ASSERT_TRUE(doc->isOk());
        EXPECT_EQ(doc->getDocInfoStringEntry("Title")->toStr(), "Kept");
    }
    // Without its cross-reference section the file is read by scanning; the
    // strings still come out decrypted.
    std::string damaged = encrypted;
    const size_t xref = damaged.rfind("startxref");
    ASSERT_NE(xref, std::string::npos);
    // The replacement has the same nine characters in length, so no offset in the file moves. Only
    // the keyword can no longer be found.
    damaged.replace(xref, 9, "startxrex");
    ErrorCapture errors;
    auto doc = openMemory(damaged);
    ASSERT_TRUE(doc->isOk());
    EXPECT_TRUE(doc->isEncrypted());
    EXPECT_EQ(doc->getNumPages(), 1);
    EXPECT_EQ(doc->getDocInfoStringEntry("Title")->toStr(), "Kept");
}

TEST(PDFDocTest, TableRebuiltAfterDecryptionWasSetUpKeepsDecrypting)
{
    ASSERT_TRUE(haveTool("qpdf")) << "qpdf is needed to encrypt the test documents (scripts/install-deps)";
    // The objects get fixed numbers because the update below has to name the catalog as object 1
    // and borrow the offset of object 3.
    PdfBuilder b;
    b.set(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.set(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 300 400] >>");
    b.set(3, "<< /Type /Page /Parent 2 0 R >>");
    b.set(4, "<< /Title (Kept) >>");
    b.setRoot(1);
    b.setTrailerEntries("/Info 4 0 R");
    const std::string encrypted = encryptWithQpdf(b.build(), "'' owner 256");
    ASSERT_FALSE(encrypted.empty());

    // An appended update whose section puts the catalog at another object's
    // offset: the catalog is only found once the table is rebuilt, which
    // happens after the passwords were checked.
    const size_t trailerStart = encrypted.rfind("trailer");
    // Takes the text from the keyword through the first closing brackets. This works only while
    // the trailer holds no nested dictionary. Its Encrypt and ID entries are kept, so the updated
    // file stays encrypted.
    const std::string trailer = encrypted.substr(trailerStart, encrypted.find(">>", trailerStart) + 2 - trailerStart);
    // qpdf may number objects anew, and the update is wrong unless the catalog is still object 1.
    ASSERT_NE(trailer.find("/Root 1 0 R"), std::string::npos);
    // The first digits after the last startxref are the offset of the existing section, which the
    // update names as Prev.
    const long long previous = PDFDoc::strToLongLong(encrypted.c_str() + encrypted.find_first_of("0123456789", encrypted.rfind("startxref")));
    const size_t elsewhere = encrypted.find("3 0 obj");
    ASSERT_NE(elsewhere, std::string::npos);
    char entry[32];
    // A table entry must be exactly 20 bytes: ten digits, a space, five digits, a space, the
    // letter n, a space and the line end.
    std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", elsewhere);
    std::string updated = encrypted;
    // The old length is the offset at which the new section begins, so it must be taken before
    // anything is appended.
    const size_t section = updated.size();
    // The section covers objects 0 and 1 only, and the others are still found through Prev. The
    // closing brackets are cut off the copied trailer so that Prev fits in before they are written
    // again.
    updated += "xref\n0 2\n0000000000 65535 f \n" + std::string(entry) + trailer.substr(0, trailer.size() - 2) + " /Prev " + std::to_string(previous)
        + " >>\nstartxref\n" + std::to_string(section) + "\n%%EOF\n";

    int rebuilds = 0;
    ErrorCapture errors;
    auto doc = openCountingRebuilds(updated, &rebuilds);
    ASSERT_TRUE(doc->isOk());
    // A count of 1 proves that the wrong entry was noticed. With 0 the checks below would say
    // nothing about a rebuilt table.
    EXPECT_EQ(rebuilds, 1);
    EXPECT_TRUE(doc->isEncrypted());
    ASSERT_EQ(doc->getNumPages(), 1);
    // The page has no MediaBox of its own and inherits this one from the Pages node.
    EXPECT_EQ(*doc->getPage(1)->getMediaBox(), PDFRectangle(0, 0, 300, 400));
    ASSERT_TRUE(doc->getDocInfoStringEntry("Title"));
    // The title is read after the rebuild, so the new table must have kept the decryption set up
    // for the old one.
    EXPECT_EQ(doc->getDocInfoStringEntry("Title")->toStr(), "Kept");
}

} // namespace
