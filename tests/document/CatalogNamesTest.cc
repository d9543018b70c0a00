// The catalog's navigation entries: named destinations from the Dests
// dictionary and name tree, embedded files (reading and adding, saved and
// checked by qpdf), scripts, document actions, and form-field edits.

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "base/GooFile.h"
#include "document/Catalog.h"
#include "document/FileSpec.h"
#include "document/Link.h"
#include "document/NameTree.h"
#include "syntax/Array.h"
#include "syntax/Dict.h"
#include "syntax/Stream.h"
#include "syntax/XRef.h"
#include "tests/document/NavTestHelpers.h"
#include "tests/support/ErrorCapture.h"
#include "tests/support/ToolRunner.h"

namespace {

// Names come back in tree order, so comparing the result with a sorted list checks the order of
// insertion as well as the contents.
std::vector<std::string> embeddedNames(Catalog *catalog)
{
    std::vector<std::string> names;
    NameTree *tree = catalog->getEmbeddedFileNameTree();
    for (int i = 0; i < tree->numEntries(); ++i) {
        names.push_back(tree->getName(i)->toStr());
    }
    return names;
}

std::string embeddedBytes(Catalog *catalog, int i)
{
    std::unique_ptr<FileSpec> spec = catalog->embeddedFile(i);
    if (!spec->isOk() || !spec->getEmbeddedFile() || !spec->getEmbeddedFile()->isOk()) {
        return "<none>";
    }
    std::vector<unsigned char> bytes = spec->getEmbeddedFile()->stream()->toUnsignedChars();
    // Building from the iterator range keeps zero bytes, which the six-byte "new a\0" content
    // depends on.
    return std::string(bytes.begin(), bytes.end());
}

TEST(CatalogNamesTest, DestsDictionaryFirstThenTheNameTree)
{
    NavDoc nav(2);
    // The name "one" is in both sources with different pages: the dictionary points to object 3
    // and the tree to object 4. Its lookup therefore shows which source wins. The "bad" entry has
    // a D value that is a name and not a destination array.
    nav.b.set(20, "<< /one [3 0 R /Fit] /two << /D [4 0 R /FitH 5] >> /bad << /D /x >> >>");
    nav.b.set(21, "<< /Names [(tree) [3 0 R /Fit] (one) [4 0 R /Fit]] >>");
    auto doc = nav.open("/Dests 20 0 R /Names << /Dests 21 0 R >>");
    Catalog *catalog = doc->getCatalog();

    GooString one("one");
    auto dest = catalog->findDest(&one);
    ASSERT_NE(dest, nullptr);
    EXPECT_EQ(dest->getPageRef(), (Ref { 3, 0 }));
    GooString two("two");
    // The entry for "two" is a dictionary, so the lookup has to take the destination out of its D
    // key.
    EXPECT_EQ(catalog->findDest(&two)->getKind(), destFitH);

    // This name is missing from the dictionary, so finding it proves that the search goes on to
    // the name tree.
    GooString inTree("tree");
    ASSERT_NE(catalog->findDest(&inTree), nullptr);
    EXPECT_EQ(catalog->findDest(&inTree)->getPageRef(), (Ref { 3, 0 }));

    ErrorCapture errors;
    GooString nowhere("nowhere");
    // A name found in neither source is an error, while a name found with an unusable value, as
    // below, gives only a warning. Both return null.
    EXPECT_EQ(catalog->findDest(&nowhere), nullptr);
    EXPECT_TRUE(errors.contains(syntaxError, "failed to look up (nowhere)"));
    GooString bad("bad");
    EXPECT_EQ(catalog->findDest(&bad), nullptr);
    EXPECT_TRUE(errors.contains(syntaxWarning, "Bad named destination value"));

    // Counts the dictionary's entries alone, the unusable "bad" included. The two names in the
    // tree are counted separately through getDestNameTree().
    EXPECT_EQ(catalog->numDests(), 3);
    EXPECT_STREQ(catalog->getDestsName(1), "two");
    // Indexes run from 0 to 2 here, and one past either end gives null.
    EXPECT_EQ(catalog->getDestsName(3), nullptr);
    EXPECT_EQ(catalog->getDestsName(-1), nullptr);
    EXPECT_NE(catalog->getDestsDest(0), nullptr);
    EXPECT_EQ(catalog->getDestsDest(9), nullptr);

    EXPECT_EQ(catalog->getDestNameTree()->numEntries(), 2);
    EXPECT_NE(catalog->getDestNameTreeDest(0), nullptr);
    // The lookup of "bad" has already recorded the same warning. Without clearing, the check after
    // the out-of-range index would pass on that old message.
    errors.clear();
    EXPECT_EQ(catalog->getDestNameTreeDest(2), nullptr);
    EXPECT_TRUE(errors.contains(syntaxWarning, "Bad named destination value"));
}

TEST(CatalogNamesTest, NameTreeDestinationsWithoutADestsDictionary)
{
    NavDoc nav(2);
    // The tree's root has only Kids, so a lookup must go down to the leaf in object 21. There, one
    // value is a reference to an array and the other a dictionary with a D key, and both have to
    // be resolved.
    nav.b.set(20, "<< /Kids [21 0 R] >>");
    nav.b.set(21, "<< /Names [(a) 22 0 R (b) << /D [4 0 R /Fit] >>] >>");
    nav.b.set(22, "[3 0 R /XYZ 1 2 3]");
    auto doc = nav.open("/Names << /Dests 20 0 R >>");
    Catalog *catalog = doc->getCatalog();
    GooString a("a");
    ASSERT_NE(catalog->findDest(&a), nullptr);
    // The zoom is the last operand of the XYZ destination in object 22.
    EXPECT_EQ(catalog->findDest(&a)->getZoom(), 3);
    GooString b("b");
    EXPECT_EQ(catalog->findDest(&b)->getPageRef(), (Ref { 4, 0 }));
    ErrorCapture errors;
    GooString missing("c");
    EXPECT_EQ(catalog->findDest(&missing), nullptr);
    EXPECT_TRUE(errors.contains(syntaxError, "failed to look up (c)"));
    // Stays at zero although the tree holds two names, since the count covers only the Dests
    // dictionary.
    EXPECT_EQ(catalog->numDests(), 0);
}

TEST(CatalogNamesTest, EmbeddedFilesAndScripts)
{
    NavDoc nav;
    // Stored compressed, so the comparison with "first file" also shows that reading decodes the
    // stream.
    nav.b.setStream(21, "/Type /EmbeddedFile", "first file", PdfBuilder::Compression::Flate);
    nav.b.set(20, "<< /Type /Filespec /F (a.txt) /EF << /F 21 0 R >> >>");
    nav.b.setStream(22, "", "app.alert('stream');");
    nav.b.set(23, "<< /S /JavaScript /JS 22 0 R >>");
    // The file entries are a complete specification, one without an EF dictionary and a plain
    // number. The scripts are a stream, a string, an action of another type and a JS value of the
    // wrong type.
    auto doc = nav.open("/Names << /EmbeddedFiles << /Names [(a.txt) 20 0 R (direct) << /F (d) >> (junk) 5] >> "
                        "/JavaScript << /Names [(s1) 23 0 R (s2) << /S /JavaScript /JS (x=1) >> (s3) << /S /Other /JS (y) >> (s4) << /S /JavaScript /JS 4 >>] >> >>");
    Catalog *catalog = doc->getCatalog();
    // All three tree entries count, even the number. Whether an entry is usable shows only when it
    // is read.
    EXPECT_EQ(catalog->numEmbeddedFiles(), 3);
    EXPECT_EQ(embeddedBytes(catalog, 0), "first file");
    EXPECT_TRUE(catalog->embeddedFile(1)->isOk());
    ErrorCapture errors;
    EXPECT_FALSE(catalog->embeddedFile(2)->isOk());
    // An index past the end gives a FileSpec object that is not ok instead of a null pointer, so
    // callers can test isOk() without a null check.
    EXPECT_FALSE(catalog->embeddedFile(7)->isOk());
    EXPECT_TRUE(catalog->hasEmbeddedFile("a.txt"));
    // A mere prefix of an existing name must not match.
    EXPECT_FALSE(catalog->hasEmbeddedFile("a.tx"));

    EXPECT_EQ(catalog->numJS(), 4);
    EXPECT_EQ(catalog->getJS(0), "app.alert('stream');");
    EXPECT_EQ(catalog->getJS(1), "x=1");
    // Unusable scripts keep their index and read as an empty string, and so does index 4, which is
    // past the end. An empty result therefore does not tell these cases apart.
    EXPECT_EQ(catalog->getJS(2), "");
    EXPECT_EQ(catalog->getJS(3), "");
    EXPECT_EQ(catalog->getJS(4), "");
}

// Exercises insertion, replacement and appending on one tree, then reads the saved file back
// twice: with this library and with qpdf as an independent reader.
TEST(CatalogNamesTest, AddingEmbeddedFilesKeepsTheTreeSortedAndSurvivesSaving)
{
    const std::string dir = processTempDir();
    auto makeFile = [&](const std::string &name, const std::string &bytes) {
        // The stream is a temporary that is destroyed at the end of this statement. That flushes
        // and closes the file before GooFile opens it for reading.
        std::ofstream(dir + "/" + name, std::ios::binary) << bytes;
        return GooFile::open(dir + "/" + name);
    };
    auto bFile = makeFile("b-source", "bytes of b");
    // The explicit length keeps the trailing zero byte, which would otherwise be taken as the end
    // of the literal.
    auto aFile = makeFile("a-source", std::string("new a\0", 6));
    auto zFile = makeFile("z-source", "");

    NavDoc nav;
    nav.b.setStream(21, "", "old a");
    nav.b.set(20, "<< /F (a) /EF << /F 21 0 R >> >>");
    nav.b.setStream(23, "", "c");
    nav.b.set(22, "<< /F (c) /EF << /F 23 0 R >> >>");
    nav.b.set(24, "<< /EmbeddedFiles << /Names [(a) 20 0 R (c) 22 0 R] >> >>");
    auto doc = nav.open("/Names 24 0 R");
    Catalog *catalog = doc->getCatalog();

    // The name "b" belongs between the two existing entries, so appending it would break the
    // sorted order that a name tree needs for searching.
    catalog->addEmbeddedFile(bFile.get(), "b");
    EXPECT_EQ(embeddedNames(catalog), (std::vector<std::string> { "a", "b", "c" }));
    EXPECT_EQ(embeddedBytes(catalog, 1), "bytes of b");
    // An existing name is replaced and not added a second time: the list keeps three names while
    // the content at index 0 changes.
    catalog->addEmbeddedFile(aFile.get(), "a");
    EXPECT_EQ(embeddedNames(catalog), (std::vector<std::string> { "a", "b", "c" }));
    EXPECT_EQ(embeddedBytes(catalog, 0), std::string("new a\0", 6));
    catalog->addEmbeddedFile(zFile.get(), "z");
    EXPECT_EQ(embeddedNames(catalog), (std::vector<std::string> { "a", "b", "c", "z" }));
    EXPECT_EQ(embeddedBytes(catalog, 3), "");
    // The embedded-file tree sits directly inside object 24, so this is the object that must be
    // marked as changed for an incremental save to write the new list.
    EXPECT_TRUE(doc->getXRef()->getEntry(24)->getFlag(XRefEntry::Updated));

    const std::string path = dir + "/with-files.pdf";
    ASSERT_EQ(doc->saveAs(GooString(path), forcedIncremental), errNone);
    // Reads the names and bytes from disk, so changes held only in the first document's memory
    // cannot make the checks pass.
    PDFDoc reopened(std::make_unique<GooString>(path));
    ASSERT_TRUE(reopened.isOk());
    EXPECT_EQ(embeddedNames(reopened.getCatalog()), (std::vector<std::string> { "a", "b", "c", "z" }));
    EXPECT_EQ(embeddedBytes(reopened.getCatalog(), 1), "bytes of b");

    // A missing tool fails the test here instead of skipping the outside check without notice.
    ASSERT_TRUE(haveTool("qpdf")) << "qpdf is needed to check embedded files";
    int status = 0;
    const std::string list = runTool("qpdf --list-attachments " + shellQuote(path), &status);
    EXPECT_NE(list.find("a -> "), std::string::npos) << list;
    EXPECT_NE(list.find("b -> "), std::string::npos) << list;
    EXPECT_NE(list.find("z -> "), std::string::npos) << list;
    EXPECT_EQ(runTool("qpdf --show-attachment=b " + shellQuote(path), &status), "bytes of b");
    EXPECT_EQ(status, 0);
    // Reads the replaced file, zero byte included, so the new content and not the "old a" stream
    // must be the one qpdf reaches.
    EXPECT_EQ(runTool("qpdf --show-attachment=a " + shellQuote(path), &status), std::string("new a\0", 6));
}

TEST(CatalogNamesTest, EmbeddingIntoADocumentWithoutNames)
{
    const std::string dir = processTempDir();
    std::ofstream(dir + "/n-source", std::ios::binary) << "payload";
    auto file = GooFile::open(dir + "/n-source");
    NavDoc nav;
    auto doc = nav.open();
    Catalog *catalog = doc->getCatalog();
    // Asking for the count first makes the catalog look at its embedded files while there are
    // none. The addition must still show up in the tree returned afterwards.
    EXPECT_EQ(catalog->numEmbeddedFiles(), 0);
    catalog->addEmbeddedFile(file.get(), "n.txt");
    EXPECT_EQ(embeddedNames(catalog), (std::vector<std::string> { "n.txt" }));
    Object root = doc->getXRef()->getCatalog();
    // The lookup does not follow references, so this shows that the new Names dictionary is placed
    // directly in the catalog. That makes object 1 the one that has to be marked as updated.
    EXPECT_TRUE(root.dictLookupNF("Names").isDict());
    EXPECT_TRUE(doc->getXRef()->getEntry(1)->getFlag(XRefEntry::Updated));

    const std::string path = dir + "/named.pdf";
    ASSERT_EQ(doc->saveAs(GooString(path), forcedIncremental), errNone);
    int status = 0;
    ASSERT_TRUE(haveTool("qpdf")) << "qpdf is needed to check embedded files";
    EXPECT_EQ(runTool("qpdf --show-attachment=n.txt " + shellQuote(path), &status), "payload");
}

TEST(CatalogNamesTest, DocumentActions)
{
    NavDoc nav(2);
    // OpenAction is a bare destination array instead of an action dictionary, and it has to come
    // back as a go-to action. DP is present with a value of the wrong type.
    auto doc = nav.open("/OpenAction [4 0 R /Fit] /AA << /WC << /S /JavaScript /JS (bye) >> /DP 5 >> /URI << /Base (http://b/) >>");
    Catalog *catalog = doc->getCatalog();
    auto open = catalog->getOpenAction();
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(open->getActionType(), LinkActionType::goTo);
    auto close = catalog->getAdditionalAction(Catalog::documentWillClose);
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(static_cast<const LinkJavaScript *>(close.get())->getScript(), "bye");
    // Null covers three cases: an entry of the wrong type, an entry that is absent, and an enum
    // value outside the listed actions.
    EXPECT_EQ(catalog->getAdditionalAction(Catalog::documentDidPrint), nullptr);
    EXPECT_EQ(catalog->getAdditionalAction(Catalog::documentWillSave), nullptr);
    EXPECT_EQ(catalog->getAdditionalAction(static_cast<Catalog::DocumentAdditionalActionsType>(9)), nullptr);

    NavDoc uri;
    // The action holds only the relative "page.html", so the expected result requires joining it
    // to the Base entry of the catalog.
    auto uriDoc = uri.open("/OpenAction << /S /URI /URI (page.html) >> /URI << /Base (http://b/) >>");
    auto uriAction = uriDoc->getCatalog()->getOpenAction();
    ASSERT_NE(uriAction, nullptr);
    EXPECT_EQ(static_cast<const LinkURI *>(uriAction.get())->getURI(), "http://b/page.html");
}

TEST(CatalogNamesTest, FormFieldEditsReachTheIndirectFieldsArray)
{
    NavDoc nav;
    // Fields is a reference, so the array in object 21 is separate from the form dictionary in
    // object 20. An edit must change the shared array itself and not a copy placed in the form.
    nav.b.set(20, "<< /Fields 21 0 R >>");
    nav.b.set(21, "[22 0 R]");
    nav.b.set(22, "<< /FT /Tx /T (a) >>");
    nav.b.set(23, "<< /FT /Tx /T (b) >>");
    auto doc = nav.open("/AcroForm 20 0 R");
    Catalog *catalog = doc->getCatalog();
    XRef *xref = doc->getXRef();

    catalog->addFormToAcroForm({ 23, 0 });
    Object fields = xref->fetch(21, 0);
    ASSERT_EQ(fields.arrayGetLength(), 2);
    EXPECT_EQ(fields.arrayGetNF(1).getRef(), (Ref { 23, 0 }));
    EXPECT_TRUE(xref->getEntry(21)->getFlag(XRefEntry::Updated));
    // The form dictionary is expected to be marked too, although the new reference is stored in
    // object 21.
    EXPECT_TRUE(xref->getEntry(20)->getFlag(XRefEntry::Updated));

    const std::string path = processTempDir() + "/fields.pdf";
    // Saving happens before the removals below, so the reopened file must show both fields.
    ASSERT_EQ(doc->saveAs(GooString(path), forcedIncremental), errNone);
    PDFDoc reopened(std::make_unique<GooString>(path));
    Object savedFields = reopened.getXRef()->fetch(21, 0);
    ASSERT_TRUE(savedFields.isArray());
    EXPECT_EQ(savedFields.arrayGetLength(), 2);

    catalog->removeFormFromAcroForm({ 22, 0 });
    // Object 99 is not in the array. Removing it must leave the list alone, so one field remains
    // after the two calls.
    catalog->removeFormFromAcroForm({ 99, 0 });
    fields = xref->fetch(21, 0);
    ASSERT_EQ(fields.arrayGetLength(), 1);
    EXPECT_EQ(fields.arrayGetNF(0).getRef(), (Ref { 23, 0 }));
}

TEST(CatalogNamesTest, AddingAFieldCreatesTheAcroForm)
{
    NavDoc nav;
    nav.b.set(20, "<< /FT /Tx /T (a) >>");
    auto doc = nav.open();
    Catalog *catalog = doc->getCatalog();
    // The form type is asked for before the addition, so an answer remembered from here would be
    // wrong afterwards. Adding the field has to bring it up to date.
    EXPECT_EQ(catalog->getFormType(), Catalog::noForm);
    catalog->addFormToAcroForm({ 20, 0 });
    EXPECT_EQ(catalog->getFormType(), Catalog::acroForm);
    Object root = doc->getXRef()->getCatalog();
    // The new form is an object of its own that the catalog refers to. The lookup that follows
    // references is used next to reach its Fields array.
    ASSERT_TRUE(root.dictLookupNF("AcroForm").isRef());
    Object form = root.dictLookup("AcroForm");
    ASSERT_EQ(form.dictLookup("Fields").arrayGetLength(), 1);

    NavDoc direct;
    // Here both the form and its Fields array are direct, so the change belongs to the catalog
    // object, which is why object 1 must be marked.
    auto directDoc = direct.open("/AcroForm << /Fields [] >>");
    directDoc->getCatalog()->addFormToAcroForm({ 5, 0 });
    Object directRoot = directDoc->getXRef()->getCatalog();
    EXPECT_EQ(directRoot.dictLookup("AcroForm").dictLookup("Fields").arrayGetLength(), 1);
    EXPECT_TRUE(directDoc->getXRef()->getEntry(1)->getFlag(XRefEntry::Updated));
}

TEST(CatalogNamesTest, GetCreateOutlineMakesOneOnce)
{
    NavDoc nav;
    auto doc = nav.open();
    Catalog *catalog = doc->getCatalog();
    Object *outline = catalog->getCreateOutline();
    ASSERT_TRUE(outline->isDict("Outlines"));
    EXPECT_EQ(outline->dictLookup("Count").getInt(), 0);
    // The second call must return the same object. Creating another outline would detach items
    // added through the first pointer.
    EXPECT_EQ(catalog->getCreateOutline(), outline);
    Object root = doc->getXRef()->getCatalog();
    EXPECT_TRUE(root.dictLookupNF("Outlines").isRef());
}

TEST(CatalogNamesTest, OptionalContentIsBuiltOnDemand)
{
    NavDoc nav;
    nav.b.set(20, "<< /Type /OCG /Name (L) >>");
    auto doc = nav.open("/OCProperties << /OCGs [20 0 R] /D << /OFF [20 0 R] >> >>");
    OCGs *ocgs = doc->getCatalog()->getOptionalContent();
    ASSERT_NE(ocgs, nullptr);
    // The same pointer on a second request shows that the groups are built once and kept.
    EXPECT_EQ(doc->getCatalog()->getOptionalContent(), ocgs);
    // This OCProperties dictionary lacks the D configuration, and the result is null instead of a
    // partly built object.
    NavDoc broken;
    ErrorCapture errors;
    EXPECT_EQ(broken.open("/OCProperties << /OCGs [] >>")->getCatalog()->getOptionalContent(), nullptr);
}

} // namespace

namespace {

TEST(CatalogNamesTest, MembersBuiltOnFirstUseAreSharedAcrossThreads)
{
    NavDoc nav(2);
    // One tree object serves as both the destination tree and the embedded-file tree, which is
    // enough because the test compares pointers and looks up only the destination.
    nav.b.set(20, "<< /Names [(a) [3 0 R /Fit]] >>");
    nav.b.set(21, "<< /Nums [0 << /S /r >>] >>");
    nav.b.set(22, "<< /Type /StructTreeRoot /K [] >>");
    nav.b.set(23, "<< /Type /Outlines >>");
    auto doc = nav.open("/Names << /Dests 20 0 R /EmbeddedFiles 20 0 R >> /PageLabels 21 0 R /StructTreeRoot 22 0 R /Outlines 23 0 R");
    Catalog *catalog = doc->getCatalog();
    std::vector<std::thread> threads;
    // Eight rows of five slots, allocated before any thread starts. Thread t writes only slots t*5
    // to t*5+4, for example 10 to 14 for thread 2, so the writes need no lock.
    std::vector<const void *> seen(8 * 5);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            GooString name("a");
            // The lookup itself needs the destination tree, so threads can meet at its first use
            // here as well as in the getter below.
            EXPECT_NE(catalog->findDest(&name), nullptr);
            seen[t * 5 + 0] = catalog->getDestNameTree();
            seen[t * 5 + 1] = catalog->getEmbeddedFileNameTree();
            seen[t * 5 + 2] = catalog->getPageLabelInfo();
            seen[t * 5 + 3] = catalog->getStructTreeRoot();
            seen[t * 5 + 4] = catalog->getOutlineItems();
        });
    }
    // Joining first makes all the writes to the slots visible to the comparison that follows.
    for (std::thread &thread : threads) {
        thread.join();
    }
    // Thread 0's row is the reference. A member built separately for two threads would show up as
    // two different addresses.
    for (int t = 1; t < 8; ++t) {
        for (int k = 0; k < 5; ++k) {
            EXPECT_EQ(seen[t * 5 + k], seen[k]);
        }
    }
}

} // namespace
