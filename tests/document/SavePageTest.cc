// Single-page export: what the new file holds, that the open document stays
// as it was, and that qpdf and mutool read the exported pages of the corpus.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>

#include "base/Error.h"
#include "document/Catalog.h"
#include "document/PDFDoc.h"
#include "document/Page.h"
#include "syntax/Array.h"
#include "syntax/Dict.h"
#include "syntax/XRef.h"
#include "tests/document/SaveTestHelpers.h"
#include "tests/support/Corpus.h"
#include "tests/support/ErrorCapture.h"
#include "tests/support/PdfBuilder.h"
#include "tests/support/TempFiles.h"

namespace {

namespace fs = std::filesystem;

// Three pages under a Pages node that passes down MediaBox, Rotate and
// Resources; pages 1 and 2 carry form widgets (both in the AcroForm), page 2
// also a text note; the catalog has document-level entries an export drops.
//   1 catalog, 2 pages, 3-5 pages, 6 font, 7-9 contents, 10-12 annotations,
//   13 AcroForm, 14 outline root, 15 structure root
std::string formDocument()
{
    // The numbers are part of the fixture's contract: the tests below fetch objects 3, 4, 11 and
    // 13 by number and expect entries 7 and 14 to be free in an export of page 2. Renumbering an
    // object here means changing those checks too.
    PdfBuilder b;
    b.set(1, "<< /Type /Catalog /Pages 2 0 R /OpenAction [4 0 R /Fit] /Outlines 14 0 R /StructTreeRoot 15 0 R /AcroForm 13 0 R "
             "/Lang (en-GB) /PageMode /UseNone >>");
    b.setRoot(1);
    // MediaBox and Rotate stand only on this node, so a page dictionary that holds them after an
    // export must have had them copied in.
    b.set(2, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 /MediaBox [0 0 500 700] /Rotate 90 "
             "/Resources << /Font << /F1 6 0 R >> >> >>");
    b.set(3, "<< /Type /Page /Parent 2 0 R /Contents 7 0 R /Annots [10 0 R] >>");
    // The only page with a CropBox, and one smaller than the inherited MediaBox, so a TrimBox of
    // 10 10 490 690 can only have come from the crop box and not from 0 0 500 700.
    b.set(4, "<< /Type /Page /Parent 2 0 R /Contents 8 0 R /Annots [11 0 R 12 0 R] /CropBox [10 10 490 690] >>");
    b.set(5, "<< /Type /Page /Parent 2 0 R /Contents 9 0 R /Resources << /Font << /F1 6 0 R /F2 6 0 R >> >> >>");
    b.set(6, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    b.setStream(7, "", "BT /F1 12 Tf (page one) Tj ET", PdfBuilder::Compression::Flate);
    b.setStream(8, "", "BT /F1 12 Tf 72 72 Td (page two) Tj ET", PdfBuilder::Compression::Flate);
    b.setStream(9, "", "BT /F2 12 Tf (page three) Tj ET");
    // P points back at the page. An export that gives the page a new object number has to redirect
    // it, or the widget would name an object that is not the exported page.
    b.set(10, "<< /Type /Annot /Subtype /Widget /FT /Tx /T (first) /V (one) /P 3 0 R /Rect [0 0 10 10] >>");
    b.set(11, "<< /Type /Annot /Subtype /Widget /FT /Tx /T (second) /V (two) /P 4 0 R /Rect [0 0 10 10] >>");
    b.set(12, "<< /Type /Annot /Subtype /Text /Contents (note) /P 4 0 R /Rect [5 5 20 20] >>");
    // Fields mixes widgets of two pages, so exporting one page has to filter the list and not just
    // copy it.
    b.set(13, "<< /Fields [10 0 R 11 0 R] /DR << /Font << /Helv 6 0 R >> >> >>");
    b.set(14, "<< /Type /Outlines /Count 0 >>");
    b.set(15, "<< /Type /StructTreeRoot >>");
    return b.build();
}

// The page's decoded content.
std::string decodedContents(Page *page)
{
    // Streams are joined in order with nothing between them. A page whose contents are neither a
    // stream nor an array of streams gives an empty string.
    std::string text;
    Object contents = page->getContents();
    auto append = [&](const Object &stream) {
        // The stream must be reset before the first getChar, which then delivers bytes after the
        // filters have been undone; that is why Flate content can be compared with plain text.
        if (stream.isStream() && stream.streamReset()) {
            // An int is needed here: in a char, the byte 0xFF could not be told from EOF.
            for (int c; (c = stream.getStream()->getChar()) != EOF;) {
                text.push_back(static_cast<char>(c));
            }
        }
    };
    if (contents.isArray()) {
        for (int i = 0; i < contents.arrayGetLength(); ++i) {
            append(contents.arrayGet(i));
        }
    } else {
        append(contents);
    }
    return text;
}

// The page's content streams, compared allowing for damaged stream lengths.
std::vector<ObjectDescription> contentStreams(Page *page)
{
    // Anything that is not an array gives exactly one description, even a missing Contents, while
    // an empty array gives none. The two therefore differ in sameContent.
    std::vector<ObjectDescription> streams;
    Object contents = page->getContents();
    if (contents.isArray()) {
        for (int i = 0; i < contents.arrayGetLength(); ++i) {
            streams.push_back(describeObject(contents.arrayGet(i)));
        }
    } else {
        streams.push_back(describeObject(contents));
    }
    return streams;
}

// Pages match when they have the same number of streams and each pair matches in order. A single
// stream and a one-element array holding the same stream count as equal, because contentStreams
// gives one description for both.
bool sameContent(Page *source, Page *exported)
{
    const std::vector<ObjectDescription> a = contentStreams(source);
    const std::vector<ObjectDescription> b = contentStreams(exported);
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (!a[i].matches(b[i])) {
            return false;
        }
    }
    return true;
}

// Trims only the end; spaces at the start or inside stay significant. The cast matters because
// isspace is undefined for negative values, which plain char can give for bytes above 127.
std::string withoutTrailingSpace(std::string text)
{
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
        text.pop_back();
    }
    return text;
}

// Turns a box into comparable text: each number is cut to an integer and followed by a space, so
// [0 0 500 700] becomes "0 0 500 700 " with the space at the end. Something that is not an array
// gives an empty string, so a missing box fails the comparison.
std::string boxOf(const Object &box)
{
    std::string out;
    for (int i = 0; box.isArray() && i < box.arrayGetLength(); ++i) {
        out += std::to_string(static_cast<int>(box.arrayGet(i).getNum())) + " ";
    }
    return out;
}

// Exports page 2 to a named file, parses the written bytes as a new document and checks page,
// annotations and catalog there, then lets two other programs read the same file.
TEST(SavePageTest, ExportedPageCarriesWhatItNeeds)
{
    const std::string source = tempPath("form-source.pdf");
    writeFileBytes(source, formDocument());
    PDFDoc doc(std::make_unique<GooString>(source));
    ASSERT_TRUE(doc.isOk());
    // Taken from the source before the export, because the new page object's number is counted
    // from it.
    const int size = doc.getXRef()->getNumObjects();
    const std::string target = tempPath("page-two.pdf");
    ASSERT_EQ(doc.savePageAs(GooString(target), 2), errNone);

    std::unique_ptr<PDFDoc> exported = openMemory(readFileBytes(target));
    ASSERT_TRUE(exported->isOk());
    ASSERT_EQ(exported->getNumPages(), 1);
    Page *page = exported->getPage(1);
    ASSERT_NE(page, nullptr);
    // The page is not written under its old number 4 but as a new object past the source's range:
    // a source size of 16 would put it at 19. The widget's P is checked against the same number
    // below.
    EXPECT_EQ(page->getRef().num, size + 3);
    EXPECT_EQ(decodedContents(page), "BT /F1 12 Tf 72 72 Td (page two) Tj ET");

    // Inherited attributes are explicit; TrimBox is the crop box.
    Object pageDict = exported->getXRef()->fetch(page->getRef());
    // These lookups go to the page's own dictionary, where an inherited value would not show up.
    // Asking the Page object alone could not prove that the attribute was made explicit.
    EXPECT_EQ(boxOf(pageDict.dictLookup("MediaBox")), "0 0 500 700 ");
    EXPECT_EQ(boxOf(pageDict.dictLookup("CropBox")), "10 10 490 690 ");
    EXPECT_EQ(boxOf(pageDict.dictLookup("TrimBox")), "10 10 490 690 ");
    EXPECT_EQ(pageDict.dictLookup("Rotate").getInt(), 90);
    EXPECT_EQ(page->getRotate(), 90);
    ASSERT_NE(page->getResourceDict(), nullptr);
    Object font = page->getResourceDict()->lookup("Font");
    ASSERT_TRUE(font.isDict());
    EXPECT_TRUE(font.dictLookup("F1").isDict("Font"));

    // Only this page's annotations, pointing at the new page object.
    Object annots = pageDict.dictLookup("Annots");
    ASSERT_TRUE(annots.isArray());
    // An assertion and not an expectation, since the next step reads element 0.
    ASSERT_EQ(annots.arrayGetLength(), 2);
    Object widget = annots.arrayGet(0);
    // The NF lookup returns the reference itself; a plain dictLookup would follow it and give the
    // page dictionary, which has no number to compare. In the source this reference was 4 0 R.
    EXPECT_EQ(widget.dictLookupNF("P").getRef().num, size + 3);
    EXPECT_EQ(*widget.dictLookup("T").getString(), "second");

    Object catalog = exported->getXRef()->getCatalog();
    EXPECT_FALSE(catalog.getDict()->hasKey("OpenAction"));
    EXPECT_FALSE(catalog.getDict()->hasKey("Outlines"));
    EXPECT_FALSE(catalog.getDict()->hasKey("StructTreeRoot"));
    // Lang shows that the catalog is filtered by entry: language and AcroForm stay, while the
    // three entries above go.
    EXPECT_EQ(*catalog.dictLookup("Lang").getString(), "en-GB");
    Object fields = catalog.dictLookup("AcroForm").dictLookup("Fields");
    ASSERT_TRUE(fields.isArray());
    ASSERT_EQ(fields.arrayGetLength(), 1);
    // Unlike the page, the widget keeps its source number, so the one remaining field is still 11.
    // The first page's widget, number 10, has been dropped from the list.
    EXPECT_EQ(fields.arrayGetNF(0).getRef().num, 11);
    // Objects no path leads to are not written.
    EXPECT_EQ(exported->getXRef()->getEntry(7)->type, xrefEntryFree);
    EXPECT_EQ(exported->getXRef()->getEntry(14)->type, xrefEntryFree);

    std::string output;
    // An exit status of 0 from qpdf means neither errors nor warnings. Its output is attached so
    // that a failure explains itself.
    EXPECT_EQ(qpdfCheck(target, "", &output), 0) << output;
    int status = 0;
    const std::string info = runTool("mutool info " + shellQuote(target) + " 2>&1", &status);
    EXPECT_EQ(status, 0) << info;
    EXPECT_NE(info.find("Pages: 1"), std::string::npos) << info;
}

// An export has to change the page, its annotations and the AcroForm for the new file. This test
// checks that those changes are made on copies, by looking at each of these objects in the source
// document afterwards.
TEST(SavePageTest, TheOpenDocumentIsNotChanged)
{
    const std::string bytes = formDocument();
    std::unique_ptr<PDFDoc> doc = openMemory(bytes);
    ASSERT_TRUE(doc->isOk());
    ASSERT_EQ(doc->savePageAs(GooString(tempPath("unchanging.pdf")), 2), errNone);
    EXPECT_FALSE(doc->getXRef()->isModified());
    Object page1 = doc->getXRef()->fetch(3, 0);
    EXPECT_EQ(page1.dictLookup("Annots").arrayGetLength(), 1);
    Object page2 = doc->getXRef()->fetch(4, 0);
    // Page 2 still relies on its parent for MediaBox; finding the key here would mean the
    // inherited value had been written into the open document's own page.
    EXPECT_FALSE(page2.getDict()->hasKey("MediaBox"));
    EXPECT_EQ(doc->getXRef()->fetch(11, 0).dictLookupNF("P").getRef().num, 4);
    // Both widgets are still listed, although the export kept only one of them.
    EXPECT_EQ(doc->getXRef()->fetch(13, 0).dictLookup("Fields").arrayGetLength(), 2);
    EXPECT_TRUE(doc->getXRef()->getCatalog().getDict()->hasKey("OpenAction"));
    // A save afterwards is still an unchanged copy.
    EXPECT_TRUE(saveToMemory(*doc, standardWrite).bytes == bytes);

    // Page 1 exported afterwards still has its widget.
    const std::string first = tempPath("page-one.pdf");
    ASSERT_EQ(doc->savePageAs(GooString(first), 1), errNone);
    std::unique_ptr<PDFDoc> exported = openMemory(readFileBytes(first));
    ASSERT_TRUE(exported->isOk());
    // This would fail if the first export had taken page 1's annotations out of objects shared
    // with the open document.
    EXPECT_EQ(exported->getXRef()->fetch(exported->getPage(1)->getRef()).dictLookup("Annots").arrayGetLength(), 1);
}

TEST(SavePageTest, IllegalPageNumbers)
{
    std::unique_ptr<PDFDoc> doc = openMemory(formDocument());
    ASSERT_TRUE(doc->isOk());
    // The document has pages 1 to 3, so 0 and 4 are the nearest numbers outside the range on
    // either side, and -1 covers negative input.
    for (int pageNo : { 0, 4, -1 }) {
        const std::string target = tempPath("illegal.pdf");
        // A file left from the previous round would make the existence check below meaningless.
        fs::remove(target);
        // Created anew in each round, so a message from an earlier page number cannot satisfy the
        // check.
        ErrorCapture errors;
        EXPECT_EQ(doc->savePageAs(GooString(target), pageNo), errOpenFile);
        // The message gives the number asked for and then the page count in brackets, as in
        // "Illegal pageNo: 4(3)".
        EXPECT_TRUE(errors.contains(internalError, "Illegal pageNo: " + std::to_string(pageNo) + "(3)"));
        EXPECT_FALSE(fs::exists(target));
    }
}

TEST(SavePageTest, EncryptedDocumentsExportEncrypted)
{
    ASSERT_TRUE(haveTool("qpdf")) << "qpdf is needed to make encrypted fixtures";
    const std::string plain = tempPath("form-plain.pdf");
    const std::string encrypted = tempPath("form-encrypted.pdf");
    writeFileBytes(plain, formDocument());
    int status = 0;
    runTool("qpdf --encrypt user owner 256 -- " + shellQuote(plain) + " " + shellQuote(encrypted), &status);
    ASSERT_EQ(status, 0);
    // Opened with the user password alone, so the export has to work without the owner password.
    PDFDoc doc(std::make_unique<GooString>(encrypted), std::nullopt, GooString("user"));
    ASSERT_TRUE(doc.isOk());
    const std::string target = tempPath("encrypted-page.pdf");
    ASSERT_EQ(doc.savePageAs(GooString(target), 2), errNone);
    const std::string bytes = readFileBytes(target);
    // Lang survives an export, as the reopened catalog shows below, so finding its text in the raw
    // bytes would mean that strings had been written unencrypted.
    EXPECT_EQ(bytes.find("en-GB"), std::string::npos);
    std::unique_ptr<PDFDoc> exported = openMemory(bytes, std::nullopt, GooString("user"));
    ASSERT_TRUE(exported->isOk());
    EXPECT_TRUE(exported->isEncrypted());
    EXPECT_EQ(*exported->getXRef()->getCatalog().dictLookup("Lang").getString(), "en-GB");
    // Reading the content back through the user password shows that the renumbered page and its
    // stream still decrypt correctly.
    EXPECT_EQ(decodedContents(exported->getPage(1)), "BT /F1 12 Tf 72 72 Td (page two) Tj ET");
    std::string output;
    EXPECT_EQ(qpdfCheck(target, "user", &output), 0) << output;
}

// The first page of every curated sample and of the other corpus files that
// open: qpdf finds no errors (none it does not find in the source), mutool
// sees one page, and both mutool and we read the source page's stored
// content.
TEST(SavePageTest, CorpusPagesOpenInQpdfAndMutool)
{
    ASSERT_TRUE(haveTool("qpdf")) << "qpdf is needed to check exported pages";
    ASSERT_TRUE(std::system("mutool -v >/dev/null 2>&1") == 0) << "mutool is needed to check exported pages";
    QuietErrors quiet;
    const std::vector<fs::path> files = corpusPdfFiles();
    // Guards failures, which the workers share. The exported counter is atomic and is raised
    // outside the lock.
    std::mutex mutex;
    std::vector<std::string> failures;
    std::atomic<int> exported { 0 };
    // The callback may run for several files at once. Each call opens its own document and
    // collects its problems locally, so only the merge at the end needs the lock.
    forEachFileInParallel(files, std::chrono::seconds(300), [&](size_t i) {
        const std::string path = files[i].string();
        PDFDoc doc(std::make_unique<GooString>(path));
        // Files that do not open, or have no readable first page, are passed over and not counted
        // as exported.
        if (!doc.isOk() || doc.getCatalog()->getNumPages() < 1 || !doc.getCatalog()->getPage(1)) {
            return;
        }
        // The file's index keeps the targets of parallel workers apart, even where two corpus
        // files share a name.
        const std::string target = tempPath("corpus-page-" + std::to_string(i) + ".pdf");
        std::vector<std::string> problems;
        const int result = doc.savePageAs(GooString(target), 1);
        if (result != errNone) {
            problems.push_back("savePageAs returned " + std::to_string(result));
        } else {
            ++exported;
            std::string output;
            const int sourceStatus = qpdfCheck(path, "", &output);
            const int status = qpdfCheck(target, "", &output);
            // qpdf exits with 0 for no findings, 3 for warnings and 2 for errors. A source at 0
            // needs an export at 0; a source at 3 may stay at 3 but not drop to 2; a source
            // already at 2 sets no demand.
            if ((sourceStatus == 0 && status != 0) || (sourceStatus == 3 && status == 2)) {
                problems.push_back("qpdf --check " + std::to_string(status) + " (source " + std::to_string(sourceStatus) + "): " + output.substr(0, 300));
            }
            int mutoolStatus = 0;
            // Sources mutool cannot read (passwords it does not accept)
            // say nothing about the export.
            const bool mutoolReadsSource =
                runTool("mutool info " + shellQuote(path) + " 2>&1", &mutoolStatus).find("Pages: ") != std::string::npos;
            const std::string info = runTool("mutool info " + shellQuote(target) + " 2>&1", &mutoolStatus);
            // The line break belongs to the search text, because "Pages: 1" alone would also be
            // found in "Pages: 12".
            if (mutoolReadsSource && info.find("Pages: 1\n") == std::string::npos) {
                problems.push_back("mutool info: " + info.substr(0, 300));
            }
            // On damaged sources mutool and we may take different bytes
            // for the content; a clean source must read the same.
            if (sourceStatus == 0 && mutoolReadsSource) {
                // With -b and -e mutool prints the stream's bytes as stored, without decoding
                // them. Its messages go to /dev/null here, since mixed into the output they would
                // count as content.
                const std::string sourceContent = runTool("mutool show -b -e " + shellQuote(path) + " pages/1/Contents 2>/dev/null", &mutoolStatus);
                const std::string content = runTool("mutool show -b -e " + shellQuote(target) + " pages/1/Contents 2>/dev/null", &mutoolStatus);
                // An empty result from the source gives nothing to compare. White space at the end
                // is ignored on both sides.
                if (!sourceContent.empty() && withoutTrailingSpace(content) != withoutTrailingSpace(sourceContent)) {
                    problems.push_back("mutool reads other content: " + std::to_string(content.size()) + " bytes, source " +
                                       std::to_string(sourceContent.size()));
                }
            }
            std::unique_ptr<PDFDoc> reopened = openMemory(readFileBytes(target));
            // A source rebuilt by scanning reads objects that its own
            // sections call deleted; the export leaves them out.
            if (!reopened->isOk() || reopened->getNumPages() != 1) {
                problems.push_back("does not reopen with one page");
            } else if (!sameContent(doc.getCatalog()->getPage(1), reopened->getPage(1)) && !doc.getXRef()->isReconstructed()) {
                problems.push_back("reopened content differs");
            }
            // Removed at once, so that a run over hundreds of files does not fill the temporary
            // directory.
            fs::remove(target);
        }
        // Taken only now, after the slow external tools have run, so workers do not wait for each
        // other during the checks.
        std::scoped_lock locked(mutex);
        for (const std::string &problem : problems) {
            failures.push_back(path + ": " + problem);
        }
    });
    // Without a lower bound the test would also pass if nearly all files were skipped.
    EXPECT_GT(exported.load(), 900);
    // Workers finish in no fixed order; sorting makes the reports of two runs comparable.
    std::sort(failures.begin(), failures.end());
    // At most 60 failures are listed one by one; the last check still gives the full number.
    for (size_t i = 0; i < failures.size() && i < 60; ++i) {
        ADD_FAILURE() << failures[i];
    }
    EXPECT_TRUE(failures.empty()) << failures.size() << " problems in " << exported.load() << " exported pages";
}

}
