// Saving whole documents: the unchanged copy, the incremental update and the
// complete rewrite, their trailers, encryption, and how failures are met.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <memory>
#include <string>

#include "base/Error.h"
#include "document/PDFDoc.h"
#include "syntax/Array.h"
#include "syntax/Dict.h"
#include "syntax/XRef.h"
#include "tests/document/SaveTestHelpers.h"
#include "tests/support/ErrorCapture.h"
#include "tests/support/PdfBuilder.h"
#include "tests/support/TempFiles.h"

namespace {

namespace fs = std::filesystem;

using Style = PdfBuilder::XRefStyle;

// A two-page document: catalog 1, pages 2, pages 3 and 4, font 5, content
// stream 6 of page 3 and a string-bearing Info 7; with objectStream the font
// and Info are packed into an object stream.
std::string sampleDocument(Style style, bool objectStream = false)
{
    PdfBuilder b;
    // Takes numbers 1 to 4, so the three objects added next become 5, 6 and 7. Several tests use
    // these numbers directly, which makes the order of the calls below important.
    b.addMinimalDocument(2);
    const int font = b.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    const int contents = b.addStream("", "BT /F1 12 Tf (Hello) Tj ET", PdfBuilder::Compression::Flate);
    const int info = b.add("<< /Title (Sample) /Producer (builder) >>");
    // Both identifiers start out equal, so an update that keeps the first and renews the second
    // can be recognised by the two being different.
    b.setTrailerEntries("/Info " + std::to_string(info) + " 0 R /ID [<00112233445566778899aabbccddeeff> <00112233445566778899aabbccddeeff>]");
    // Replaces the minimal page 3 with one that refers to the font and the content stream; this
    // has to wait until their numbers are known.
    b.set(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents " + std::to_string(contents) +
                 " 0 R /Resources << /Font << /F1 " + std::to_string(font) + " 0 R >> >> >>");
    if (objectStream) {
        // The content stream is left out because PDF does not allow a stream object inside an
        // object stream.
        b.addObjectStream({ font, info });
    }
    return b.build(style);
}

// Searches from the end, since an updated file holds the older trailer first and the newest one
// last. A file that has only cross-reference streams contains no such keyword and gives an empty
// string.
std::string trailerOf(const std::string &bytes)
{
    const size_t at = bytes.rfind("trailer");
    return at == std::string::npos ? std::string() : bytes.substr(at);
}

// The 16-byte strings of a written trailer's ID array (literal form).
std::vector<std::string> idStrings(std::unique_ptr<PDFDoc> &doc)
{
    // An element that is not a string becomes "?", which keeps the count and positions right; a
    // missing ID gives an empty list.
    std::vector<std::string> ids;
    Object id = doc->getXRef()->getTrailerDict()->dictLookup("ID");
    for (int i = 0; id.isArray() && i < id.arrayGetLength(); ++i) {
        Object element = id.arrayGet(i);
        ids.push_back(element.isString() ? std::string(*element.getString()) : std::string("?"));
    }
    return ids;
}

// Reports a failed check by itself, with qpdf's output, so callers may ignore the returned status.
int qpdfStatus(const std::string &bytes, const std::string &password = "")
{
    const std::string path = tempPath("checked.pdf");
    writeFileBytes(path, bytes);
    std::string output;
    const int status = qpdfCheck(path, password, &output);
    EXPECT_EQ(status, 0) << output;
    return status;
}

// With no edits there is nothing to write anew, so the expected result is the source's own bytes
// in both cross-reference styles, to memory as well as to a named file.
TEST(SaveTest, UnchangedDocumentIsCopiedByteForByte)
{
    for (Style style : { Style::Table, Style::Stream }) {
        const std::string bytes = sampleDocument(style);
        std::unique_ptr<PDFDoc> doc = openMemory(bytes);
        ASSERT_TRUE(doc->isOk());
        const SavedBytes saved = saveToMemory(*doc, standardWrite);
        EXPECT_EQ(saved.result, errNone);
        EXPECT_TRUE(saved.bytes == bytes);
        // Forced incremental without edits appends nothing.
        const SavedBytes forced = saveToMemory(*doc, forcedIncremental);
        EXPECT_EQ(forced.result, errNone);
        EXPECT_TRUE(forced.bytes == bytes);
    }
    // Bytes before the header are not part of the document.
    PdfBuilder b;
    b.addMinimalDocument();
    b.setJunkBeforeHeader("junk\n");
    const std::string junk = b.build();
    std::unique_ptr<PDFDoc> doc = openMemory(junk);
    ASSERT_TRUE(doc->isOk());
    // The junk text is five bytes long, four letters and a line break, so the copy is expected to
    // start at offset 5, where the header begins.
    EXPECT_TRUE(saveToMemory(*doc, standardWrite).bytes == junk.substr(5));

    // The named-file form.
    const std::string source = tempPath("unchanged-source.pdf");
    writeFileBytes(source, sampleDocument(Style::Table));
    PDFDoc fromFile(std::make_unique<GooString>(source));
    ASSERT_TRUE(fromFile.isOk());
    const std::string target = tempPath("unchanged-copy.pdf");
    EXPECT_EQ(fromFile.saveAs(GooString(target)), errNone);
    EXPECT_TRUE(readFileBytes(target) == readFileBytes(source));
    // Writes over the copy made just before, so this form is also tried on a target that already
    // exists.
    EXPECT_EQ(fromFile.saveWithoutChangesAs(GooString(target)), errNone);
    EXPECT_TRUE(readFileBytes(target) == readFileBytes(source));
}

TEST(SaveTest, IncrementalUpdateAppendsOnlyTheChanges)
{
    for (Style style : { Style::Table, Style::Stream }) {
        SCOPED_TRACE(style == Style::Table ? "table" : "stream");
        const std::string bytes = sampleDocument(style);
        std::unique_ptr<PDFDoc> doc = openMemory(bytes);
        ASSERT_TRUE(doc->isOk());
        // Read before the edit. It is also the first unused object number, which the stream style
        // takes for its new section.
        const int size = doc->getXRef()->getNumObjects();
        // The brackets are there to test escaping: they delimit strings in PDF syntax and have to
        // come out as \( and \) in the file.
        doc->setDocInfoStringEntry("Title", std::make_unique<GooString>("New (title)"));
        const SavedBytes saved = saveToMemory(*doc, standardWrite);
        ASSERT_EQ(saved.result, errNone);
        // Must hold before the base is cut off below; substr throws if the saved file is shorter
        // than the source.
        ASSERT_GT(saved.bytes.size(), bytes.size());
        // The base file has to stay untouched at the front, because the older cross-reference
        // section holds byte offsets into it.
        EXPECT_TRUE(saved.bytes.compare(0, bytes.size(), bytes) == 0);
        const std::string appended = saved.bytes.substr(bytes.size());
        // Only the Info object and the new section follow.
        EXPECT_EQ(appended.find("7 0 obj\r\n<</Title (New \\(title\\)) /Producer (builder) >> \r\nendobj\r\n"), 0u) << appended;
        EXPECT_EQ(appended.find("BT /F1"), std::string::npos);

        std::unique_ptr<PDFDoc> reopened = openMemory(saved.bytes);
        ASSERT_TRUE(reopened->isOk());
        EXPECT_EQ(*reopened->getDocInfoStringEntry("Title"), "New (title)");
        // Producer was not edited, but the Info object is written again as a whole, so its other
        // entries have to come along.
        EXPECT_EQ(*reopened->getDocInfoStringEntry("Producer"), "builder");
        EXPECT_EQ(reopened->getNumPages(), 2);
        Object prev = reopened->getXRef()->getTrailerDict()->dictLookup("Prev");
        // Prev holds the offset of the older section. Without it a reader would find only the
        // objects in the update.
        EXPECT_TRUE(prev.isIntOrInt64());
        if (style == Style::Stream) {
            // The new section is a cross-reference stream numbered with the
            // old size, and Size counts it.
            EXPECT_NE(appended.find(std::to_string(size) + " 0 obj\r\n<</Size " + std::to_string(size + 1)), std::string::npos) << appended;
            EXPECT_NE(appended.find("/Type /XRef"), std::string::npos);
        } else {
            // The table style needs no object for its section, and the edit reused number 7, so
            // Size stays as it was.
            EXPECT_NE(trailerOf(saved.bytes).find("/Size " + std::to_string(size)), std::string::npos);
        }
        // The first identifier stays, the second is new.
        const std::vector<std::string> ids = idStrings(reopened);
        ASSERT_EQ(ids.size(), 2u);
        // The length is given explicitly because the first byte is zero; without it the string
        // would end there and be empty.
        EXPECT_EQ(ids[0], std::string("\x00\x11\x22\x33\x44\x55\x66\x77\x88\x99\xaa\xbb\xcc\xdd\xee\xff", 16));
        EXPECT_NE(ids[1], ids[0]);
        EXPECT_EQ(ids[1].size(), 16u);
        qpdfStatus(saved.bytes);
        // Saving leaves the document as it was: saving again gives the same edits.
        EXPECT_TRUE(doc->getXRef()->isModified());
        // Sizes are compared and not bytes, which leaves room for a different second identifier in
        // each save.
        EXPECT_EQ(saveToMemory(*doc, standardWrite).bytes.size(), saved.bytes.size());
    }
}

TEST(SaveTest, DeletedObjectsAreChainedOnlyToFreeEntries)
{
    const std::string bytes = sampleDocument(Style::Table);
    std::unique_ptr<PDFDoc> doc = openMemory(bytes);
    ASSERT_TRUE(doc->isOk());
    // The contents go; the objects before them stay in use in the base file.
    doc->getXRef()->removeIndirectObject({ 6, 0 });
    // Editing takes three steps: fetch the page, change it, and register it with setModifiedObject
    // under its reference so that the save writes it.
    Object page = doc->getXRef()->fetch(3, 0);
    // The page must stop naming object 6, or the saved file would refer to a deleted object.
    page.dictRemove("Contents");
    doc->getXRef()->setModifiedObject(&page, { 3, 0 });
    const SavedBytes saved = saveToMemory(*doc, standardWrite);
    ASSERT_EQ(saved.result, errNone);
    const std::string appended = saved.bytes.substr(bytes.size());
    // Free entries form a list in which each holds the number of the next one. Entry 0 is its head
    // and now points to 6.
    EXPECT_NE(appended.find("0 1\r\n0000000006 65535 f\r\n"), std::string::npos) << appended;
    // Entry 6 ends the list by pointing back to 0, and its generation rises from 0 to 1, the one
    // to use if the number is taken again.
    EXPECT_NE(appended.find("6 1\r\n0000000000 00001 f\r\n"), std::string::npos) << appended;
    std::unique_ptr<PDFDoc> reopened = openMemory(saved.bytes);
    ASSERT_TRUE(reopened->isOk());
    EXPECT_EQ(reopened->getXRef()->getEntry(6)->type, xrefEntryFree);
    // Object 5 was not touched by the edit and must not be drawn into the free list as the
    // neighbour of a deleted object.
    EXPECT_EQ(reopened->getXRef()->getEntry(5)->type, xrefEntryUncompressed);
    qpdfStatus(saved.bytes);
}

TEST(SaveTest, CompleteRewrite)
{
    // Stream style with an object stream gives the rewrite the most to undo: the font and Info are
    // compressed and the cross-reference section is itself an object.
    const std::string bytes = sampleDocument(Style::Stream, true);
    std::unique_ptr<PDFDoc> doc = openMemory(bytes);
    ASSERT_TRUE(doc->isOk());
    XRef *xref = doc->getXRef();
    int objectStream = -1;
    for (int i = 1; i < xref->getNumObjects(); ++i) {
        if (xref->getEntry(i)->type == xrefEntryCompressed) {
            // For a compressed entry the offset field is not a file position but the number of the
            // object stream that holds the object. Both packed objects name the same one, so it
            // does not matter which is seen last.
            objectStream = static_cast<int>(xref->getEntry(i)->offset);
        }
    }
    // Makes sure that the fixture really has compressed objects; otherwise -1 would be used as an
    // index further down.
    ASSERT_GT(objectStream, 0);
    const SavedBytes saved = saveToMemory(*doc, forcedRewrite);
    ASSERT_EQ(saved.result, errNone);
    // The first line takes 9 bytes and the second 6, which makes the 15 compared here. The second
    // is a comment with four bytes above 127, the usual sign to other programs that the file is
    // binary.
    EXPECT_EQ(saved.bytes.substr(0, 15), "%PDF-1.7\n%\xe2\xe3\xcf\xd3\n");
    EXPECT_NE(saved.bytes.find("xref\r\n0 "), std::string::npos);
    EXPECT_NE(saved.bytes.find(" 65535 f\r\n"), std::string::npos);

    std::unique_ptr<PDFDoc> reopened = openMemory(saved.bytes);
    ASSERT_TRUE(reopened->isOk());
    XRef *rewritten = reopened->getXRef();
    // The source used a cross-reference stream, but a complete rewrite ends in a classic table.
    EXPECT_FALSE(rewritten->isXRefStream());
    // Objects left their object stream as generation-0 objects; the object
    // and cross-reference streams are free with a raised generation.
    for (int i = 1; i < xref->getNumObjects(); ++i) {
        const XRefEntry *before = xref->getEntry(i);
        const XRefEntry *after = rewritten->getEntry(i);
        if (before->getFlag(XRefEntry::DontRewrite)) {
            EXPECT_EQ(after->type, xrefEntryFree) << i;
            EXPECT_EQ(after->gen, before->gen + 1) << i;
        } else if (before->type != xrefEntryFree) {
            EXPECT_EQ(after->type, xrefEntryUncompressed) << i;
            EXPECT_EQ(after->gen, 0) << i;
            // Object numbers survive the rewrite, so each object can be compared with its
            // counterpart under the same number, by content and not by file position.
            EXPECT_TRUE(describeObject(xref->fetch(i, 0)).matches(describeObject(rewritten->fetch(i, 0)))) << i;
        }
    }
    EXPECT_EQ(rewritten->getEntry(objectStream)->type, xrefEntryFree);
    EXPECT_EQ(*reopened->getDocInfoStringEntry("Title"), "Sample");
    // Two equal new identifiers.
    const std::vector<std::string> ids = idStrings(reopened);
    ASSERT_EQ(ids.size(), 2u);
    // A complete rewrite counts as a new file, so both identifiers are equal again; compare the
    // update, which keeps the first.
    EXPECT_EQ(ids[0], ids[1]);
    EXPECT_EQ(ids[0].size(), 16u);
    // Random bytes: a zero first byte is legitimate, sixteen zero bytes are not.
    EXPECT_NE(ids[0], std::string(16, '\0'));
    qpdfStatus(saved.bytes);
}

// The sample document encrypted by qpdf.
std::string encryptedSample(const std::string &keyBits, const std::string &extra)
{
    // The extra options go into the command unquoted, so an empty string adds nothing. Both
    // 128-bit cases use the same file name, which does no harm because the result is returned as
    // bytes before the next call.
    const std::string plain = tempPath("plain.pdf");
    const std::string encrypted = tempPath("encrypted-" + keyBits + ".pdf");
    writeFileBytes(plain, sampleDocument(Style::Table));
    int status = 0;
    // qpdf refuses to write RC4 encryption unless weak algorithms are allowed explicitly.
    runTool("qpdf --allow-weak-crypto --encrypt user owner " + keyBits + " " + extra + " -- " + shellQuote(plain) + " " + shellQuote(encrypted), &status);
    // An expectation, because GoogleTest's ASSERT macros can only be used in functions that return
    // void.
    EXPECT_EQ(status, 0);
    return readFileBytes(encrypted);
}

TEST(SaveTest, EncryptedDocumentsStayEncrypted)
{
    ASSERT_TRUE(haveTool("qpdf")) << "qpdf is needed to make encrypted fixtures";
    // Covers 128-bit keys with RC4, 128-bit keys with AES, and 256-bit keys, for which qpdf uses
    // AES without being told.
    for (auto [bits, extra] : { std::pair { "128", "--use-aes=n" }, std::pair { "128", "--use-aes=y" }, std::pair { "256", "" } }) {
        SCOPED_TRACE(std::string(bits) + " " + extra);
        const std::string bytes = encryptedSample(bits, extra);
        // The owner password comes first and the user password second.
        std::unique_ptr<PDFDoc> doc = openMemory(bytes, GooString("owner"), GooString("user"));
        ASSERT_TRUE(doc->isOk());
        ASSERT_TRUE(doc->isEncrypted());
        // Adds a string that was never in the encrypted source, so the save has to encrypt it and
        // cannot just copy stored bytes.
        doc->setDocInfoStringEntry("Subject", std::make_unique<GooString>("Plain words here"));
        // The same edited document goes through both paths: the standard mode appends an update,
        // the forced one writes every object again.
        for (PDFWriteMode mode : { standardWrite, forcedRewrite }) {
            const SavedBytes saved = saveToMemory(*doc, mode);
            ASSERT_EQ(saved.result, errNone);
            EXPECT_EQ(saved.bytes.find("Plain words"), std::string::npos);
            EXPECT_EQ(saved.bytes.find("Hello"), std::string::npos);
            // Only the user password is given here, which shows that saving with the owner's
            // rights did not lock out the user.
            std::unique_ptr<PDFDoc> reopened = openMemory(saved.bytes, {}, GooString("user"));
            ASSERT_TRUE(reopened->isOk()) << mode;
            EXPECT_EQ(*reopened->getDocInfoStringEntry("Subject"), "Plain words here");
            EXPECT_EQ(*reopened->getDocInfoStringEntry("Title"), "Sample");
            // The content stream is number 6 in both modes. Decryption depends on the object
            // number for 128-bit keys, so a wrong number would give unreadable data.
            Object contents = reopened->getXRef()->fetch(6, 0);
            ASSERT_TRUE(contents.isStream());
            std::string text;
            contents.streamReset();
            for (int c; (c = contents.getStream()->getChar()) != EOF;) {
                text.push_back(static_cast<char>(c));
            }
            EXPECT_EQ(text, "BT /F1 12 Tf (Hello) Tj ET");
            const std::string path = tempPath("encrypted-saved.pdf");
            writeFileBytes(path, saved.bytes);
            std::string output;
            EXPECT_EQ(qpdfCheck(path, "user", &output), 0) << output;
        }
    }
}

// Uses output streams that take only a fixed number of bytes, to see that a write failure at any
// of several points reaches the caller as errFileIO.
TEST(SaveTest, WriteFailuresAreReported)
{
    const std::string bytes = sampleDocument(Style::Table);
    std::unique_ptr<PDFDoc> doc = openMemory(bytes);
    ASSERT_TRUE(doc->isOk());
    for (PDFWriteMode mode : { standardWrite, forcedRewrite }) {
        // No room at all, room for the beginning, and one byte too few for the unchanged copy,
        // which is exactly as long as the source.
        for (size_t capacity : { size_t(0), size_t(100), bytes.size() - 1 }) {
            StringOutStream full(capacity);
            EXPECT_EQ(doc->saveAs(&full, mode), errFileIO) << mode << " " << capacity;
        }
    }
    doc->setDocInfoStringEntry("Title", std::make_unique<GooString>("x"));
    // With an edit pending, the output is the source followed by the update. Ten bytes fail during
    // the copy, the source's size leaves nothing for the update, and 30 more break off inside it.
    for (size_t capacity : { size_t(10), bytes.size(), bytes.size() + 30 }) {
        StringOutStream full(capacity);
        EXPECT_EQ(doc->saveAs(&full, standardWrite), errFileIO) << capacity;
    }
}

// Runs save in a child process whose files may not grow beyond limit bytes,
// like a full disk; its result is the child's exit status.
int saveWithFileSizeLimit(rlim_t limit, const std::function<int()> &save)
{
    // The limit applies to a whole process, so a child takes it on and the test itself can go on
    // writing files. The child has its own copy of the open document.
    const pid_t child = fork();
    if (child == 0) {
        // Exceeding the limit raises SIGXFSZ, which would end the process. Once it is ignored, the
        // write call fails with an error that the save code can report.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit rl { limit, limit };
        setrlimit(RLIMIT_FSIZE, &rl);
        // _exit leaves without running exit handlers or flushing buffers copied from the parent.
        // Only the low eight bits reach the parent, so the result must lie between 0 and 255.
        _exit(save());
    }
    int status = 0;
    waitpid(child, &status, 0);
    // A child ended by a signal gives -1, which cannot be confused with an exit status.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SaveTest, NamedTargetsAreReplacedOnlyWhenEverythingWasWritten)
{
    // A directory of its own, so that counting its entries later reveals any leftover file.
    const fs::path dir = fs::path(tempPath("named"));
    fs::create_directories(dir);
    const std::string source = (dir / "source.pdf").string();
    writeFileBytes(source, sampleDocument(Style::Table));
    const std::string target = (dir / "target.pdf").string();
    writeFileBytes(target, "precious old bytes");
    // Set explicitly, so that the check after the successful save does not depend on the
    // permissions a new file happens to get.
    chmod(target.c_str(), 0640);

    PDFDoc doc(std::make_unique<GooString>(source));
    ASSERT_TRUE(doc.isOk());
    // 200 bytes are too few for the rewritten document, so the save breaks off after it has begun.
    // It runs in the child, but any effect on the target is visible here.
    const int result = saveWithFileSizeLimit(200, [&] { return doc.saveAs(GooString(target), forcedRewrite); });
    EXPECT_EQ(result, errFileIO);
    EXPECT_EQ(readFileBytes(target), "precious old bytes");
    // Only source.pdf and target.pdf may be there, so the failed save must also have removed what
    // it had written so far.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2) << "a temporary file was left behind";

    // A successful save replaces the file and keeps its permissions.
    EXPECT_EQ(doc.saveAs(GooString(target), forcedRewrite), errNone);
    std::unique_ptr<PDFDoc> reopened = openMemory(readFileBytes(target));
    EXPECT_TRUE(reopened->isOk());
    struct stat info;
    ASSERT_EQ(stat(target.c_str(), &info), 0);
    // The mask drops the file type, which st_mode holds alongside the permission bits.
    EXPECT_EQ(info.st_mode & 0777, 0640u);

    // A directory that does not exist.
    ErrorCapture errors;
    // The parent directory is missing, so the target cannot be created and the error comes before
    // any writing.
    const std::string nowhere = (dir / "missing" / "x.pdf").string();
    EXPECT_EQ(doc.saveAs(GooString(nowhere)), errOpenFile);
    EXPECT_TRUE(errors.contains(ioError, "Couldn't open file '" + nowhere + "'"));

    // Saving over the document's own file.
    doc.setDocInfoStringEntry("Title", std::make_unique<GooString>("in place"));
    // Here the source of the copied bytes is also the target. Writing into it directly would
    // destroy the data still to be read.
    EXPECT_EQ(doc.saveAs(GooString(source)), errNone);
    std::unique_ptr<PDFDoc> again = openMemory(readFileBytes(source));
    ASSERT_TRUE(again->isOk());
    EXPECT_EQ(*again->getDocInfoStringEntry("Title"), "in place");
    // The open document still reads its old bytes.
    EXPECT_EQ(doc.getNumPages(), 2);
    // Fetching an object shows more than the page count, since it needs the object's data and not
    // only what is already known about the document.
    EXPECT_TRUE(doc.getXRef()->fetch(6, 0).isStream());
}

TEST(SaveTest, ChangedSourceIsNeverOverwritten)
{
    const std::string source = tempPath("changing.pdf");
    writeFileBytes(source, sampleDocument(Style::Table));
    PDFDoc doc(std::make_unique<GooString>(source));
    ASSERT_TRUE(doc.isOk());
    // Someone else writes the file after it was opened.
    timespec times[2] = { { 0, UTIME_NOW }, { 12345, 0 } };
    // Sets the modification time to a moment in 1970 and leaves the bytes alone, so the time stamp
    // is the only sign of a change.
    ASSERT_EQ(utimensat(AT_FDCWD, source.c_str(), times, 0), 0);
    const std::string before = readFileBytes(source);
    const std::string target = tempPath("not-written.pdf");
    fs::remove(target);
    for (PDFWriteMode mode : { standardWrite, forcedRewrite, forcedIncremental }) {
        EXPECT_EQ(doc.saveAs(GooString(target), mode), errFileChangedSinceOpen);
        // The stream has no size limit, so an empty result shows that the change is noticed before
        // the first byte goes out.
        StringOutStream out;
        EXPECT_EQ(doc.saveAs(&out, mode), errFileChangedSinceOpen);
        EXPECT_TRUE(out.bytes.empty());
    }
    EXPECT_EQ(doc.saveAs(GooString(source)), errFileChangedSinceOpen);
    EXPECT_EQ(doc.saveWithoutChangesAs(GooString(target)), errFileChangedSinceOpen);
    // Exporting a page reads from the same file, so it has to refuse in the same way as the
    // whole-document saves.
    EXPECT_EQ(doc.savePageAs(GooString(target), 1), errFileChangedSinceOpen);
    EXPECT_FALSE(fs::exists(target));
    // The attempt to save over the source must not have touched it either.
    EXPECT_TRUE(readFileBytes(source) == before);
}

TEST(SaveTest, InfoEditing)
{
    PdfBuilder b;
    b.addMinimalDocument();
    std::unique_ptr<PDFDoc> doc = openMemory(b.build());
    ASSERT_TRUE(doc->isOk());
    // Removing from a document without Info changes nothing.
    doc->setDocInfoStringEntry("Title", std::make_unique<GooString>(""));
    // These two bytes are the UTF-16 byte order mark with no text after it. They count as an empty
    // value, like the empty string before and the null pointer after.
    doc->setDocInfoStringEntry("Title", std::make_unique<GooString>("\xfe\xff"));
    doc->setDocInfoStringEntry("Title", nullptr);
    // None of the three calls may create an Info dictionary just to remove something from it.
    EXPECT_FALSE(doc->getXRef()->isModified());

    // The first real value does need an Info dictionary, which has to be created and named in the
    // trailer for the reopened document to find it.
    doc->setDocInfoStringEntry("Author", std::make_unique<GooString>("Ada"));
    SavedBytes saved = saveToMemory(*doc, standardWrite);
    std::unique_ptr<PDFDoc> reopened = openMemory(saved.bytes);
    ASSERT_TRUE(reopened->isOk());
    EXPECT_EQ(*reopened->getDocInfoStringEntry("Author"), "Ada");

    // Removing the last entry removes Info from the saved trailer.
    reopened->setDocInfoStringEntry("Author", nullptr);
    saved = saveToMemory(*reopened, standardWrite);
    std::unique_ptr<PDFDoc> third = openMemory(saved.bytes);
    ASSERT_TRUE(third->isOk());
    // The older section reached through the update still names an Info object, so this also shows
    // that the newest trailer decides.
    EXPECT_TRUE(third->getXRef()->getDocInfoNF().isNull());
    // A missing entry is reported as a null pointer and not as an empty string.
    EXPECT_EQ(third->getDocInfoStringEntry("Author"), nullptr);
    qpdfStatus(saved.bytes);
}

}
