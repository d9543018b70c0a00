// The catalog: the lazy page-tree walk with its Count rules and repairs, the
// entries read once, and thread-safe page lookups.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "base/Error.h"
#include "document/Catalog.h"
#include "document/PDFDoc.h"
#include "document/Page.h"
#include "tests/document/DocumentTestHelpers.h"
#include "tests/support/ErrorCapture.h"
#include "tests/support/PdfBuilder.h"

namespace {

// Writes an indirect reference in PDF syntax with generation 0, so ref(2) gives "2 0 R".
std::string ref(int num)
{
    return std::to_string(num) + " 0 R";
}

// A catalog (object 1) with the given Pages entry and extra entries; the
// caller adds the tree.
struct TreeBuilder
{
    // Open to the tests, which add their objects between construction and open().
    PdfBuilder b;
    explicit TreeBuilder(const std::string &pagesEntry, const std::string &catalogExtra = {})
    {
        // The catalog is always object 1, so the trees in the tests start at object 2.
        b.set(1, "<< /Type /Catalog /Pages " + pagesEntry + " " + catalogExtra + " >>");
        b.setRoot(1);
    }
    // The file's bytes are built only here, so an object set after this call is missing from the
    // returned document.
    std::unique_ptr<PDFDoc> open() { return openMemory(b.build()); }
};

// A document without pages whose catalog has the given entries.
std::unique_ptr<PDFDoc> withCatalogEntries(const std::string &entries)
{
    // A Count of 0 is itself reported as an error once the page count is read, as CountRules
    // expects. Tests that use this helper and demand no errors must not ask for pages.
    TreeBuilder t(ref(2), entries);
    t.b.set(2, "<< /Type /Pages /Kids [] /Count 0 >>");
    return t.open();
}

std::string page(int parent, const std::string &extra = {})
{
    return "<< /Type /Page /Parent " + ref(parent) + " " + extra + " >>";
}

TEST(CatalogTest, WalksNestedTreesInOrder)
{
    TreeBuilder t(ref(2));
    // Count gives the pages below a node and not its direct kids: the three kids stand for four
    // pages, since object 4 contributes two.
    t.b.set(2, "<< /Type /Pages /Kids [3 0 R 4 0 R 7 0 R] /Count 4 >>");
    t.b.set(3, page(2));
    t.b.set(4, "<< /Type /Pages /Parent 2 0 R /Kids [5 0 R 6 0 R] /Count 2 >>");
    t.b.set(5, page(4));
    t.b.set(6, page(4));
    t.b.set(7, page(2));
    ErrorCapture errors;
    auto doc = t.open();
    Catalog *catalog = doc->getCatalog();
    EXPECT_EQ(catalog->getNumPages(), 4);
    // Depth-first order: the inner node 4 is replaced by its pages 5 and 6, which come before 7.
    const int expected[] = { 3, 5, 6, 7 };
    for (int i = 1; i <= 4; ++i) {
        ASSERT_NE(catalog->getPage(i), nullptr);
        EXPECT_EQ(catalog->getPage(i)->getRef().num, expected[i - 1]);
        EXPECT_EQ(catalog->getPageRef(i)->num, expected[i - 1]);
        EXPECT_EQ(catalog->findPage(Ref { expected[i - 1], 0 }), i);
    }
    // Page numbers start at 1, so 0 and 5 are both outside a four-page document and give null.
    EXPECT_EQ(catalog->getPage(5), nullptr);
    EXPECT_EQ(catalog->getPageRef(0), nullptr);
    // Object 4 is an inner node and not a page. Since page numbers start at 1, 0 can serve as "not
    // found".
    EXPECT_EQ(catalog->findPage(Ref { 4, 0 }), 0);
    EXPECT_TRUE(errors.empty());
}

TEST(CatalogTest, FindPageWalksOnlyAsFarAsNeeded)
{
    PdfBuilder b;
    b.addMinimalDocument(5);
    auto doc = openMemory(b.build());
    // addMinimalDocument numbers the pages 3..7.
    EXPECT_EQ(doc->getCatalog()->findPage(Ref { 5, 0 }), 3);
    // The generation must match as well as the object number.
    EXPECT_EQ(doc->getCatalog()->findPage(Ref { 5, 1 }), 0);
    // The fifth page is object 3 + 4 = 7. It has to be reachable after the earlier lookups,
    // whatever part of the tree they have already walked.
    EXPECT_EQ(doc->getCatalog()->getPage(5)->getRef().num, 7);
}

TEST(CatalogTest, BadPagesEntries)
{
    struct Case
    {
        const char *name;
        std::string pagesEntry;
        std::string object2;
        const char *message;
    };
    // The first two cases fail on the Pages entry itself, the third only when the referenced
    // object turns out not to be a dictionary. This is why the messages differ.
    const Case cases[] = {
        { "direct dictionary", "<< /Type /Pages /Kids [] /Count 0 >>", "", "Catalog dictionary does not contain a valid \"Pages\" entry" },
        { "reference beyond the table", "99 0 R", "", "Catalog dictionary does not contain a valid \"Pages\" entry" },
        { "reference to a number", ref(2), "17", "Top-level pages object is wrong type (integer)" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TreeBuilder t(c.pagesEntry);
        // An empty text leaves object 2 undefined, since only the last case refers to it.
        if (!c.object2.empty()) {
            t.b.set(2, c.object2);
        }
        ErrorCapture errors;
        auto doc = t.open();
        // A bad page tree does not stop the document from opening. It only ends up with no pages.
        ASSERT_TRUE(doc->isOk());
        EXPECT_EQ(doc->getNumPages(), 0);
        EXPECT_EQ(doc->getPage(1), nullptr);
        EXPECT_EQ(doc->getCatalog()->getPage(1), nullptr);
        EXPECT_TRUE(errors.contains(syntaxError, c.message));
    }
}

TEST(CatalogTest, LoopsInKidsAreSkipped)
{
    TreeBuilder t(ref(2));
    t.b.set(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>");
    // Object 3 lists its own parent before a real page. The walk must drop the looping kid and go
    // on, which makes object 5 the first page and object 4 the second.
    t.b.set(3, "<< /Type /Pages /Parent 2 0 R /Kids [2 0 R 5 0 R] >>");
    t.b.set(4, page(2));
    t.b.set(5, page(3));
    ErrorCapture errors;
    auto doc = t.open();
    ASSERT_EQ(doc->getNumPages(), 2);
    EXPECT_EQ(doc->getPage(1)->getRef().num, 5);
    EXPECT_EQ(doc->getPage(2)->getRef().num, 4);
    EXPECT_TRUE(errors.contains(syntaxError, "Loop in Pages tree"));
}

TEST(CatalogTest, WalkStopsAtABrokenNode)
{
    struct Case
    {
        const char *name;
        std::string kids;
        std::string message;
    };
    // The page number in each message is the page being looked for. The direct kid comes after one
    // good page, so it is page 2, while the bad Kids value is met before any page is found.
    const Case cases[] = {
        { "direct kid", "[3 0 R << /Type /Page >>]", "Kid object (page 2) is not an indirect reference (dictionary)" },
        { "kids not an array", "5", "Kids object (page 1) is wrong type (integer)" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TreeBuilder t(ref(2));
        t.b.set(2, "<< /Type /Pages /Kids " + c.kids + " /Count 2 >>");
        t.b.set(3, page(2));
        ErrorCapture errors;
        auto doc = t.open();
        // The number of pages comes from Count, so it stays at 2 although the second page can
        // never be reached.
        EXPECT_EQ(doc->getNumPages(), 2);
        EXPECT_EQ(doc->getPage(2), nullptr);
        EXPECT_TRUE(errors.contains(syntaxError, c.message));
        // A later request repeats the failed step.
        errors.clear();
        EXPECT_EQ(doc->getPage(2), nullptr);
        EXPECT_TRUE(errors.contains(syntaxError, c.message));
    }
}

TEST(CatalogTest, SharedSubtreesCannotMakeTheWalkEndless)
{
    // Every node lists the next one twice: 2^40 visits for a full walk.
    TreeBuilder t(ref(2));
    // Objects 2 to 41 form 40 levels that each double the number of paths, and object 42 ends the
    // chain without a page. There is no loop on any path, so loop detection alone would not stop
    // this walk.
    for (int num = 2; num < 42; ++num) {
        t.b.set(num, "<< /Type /Pages /Kids [" + ref(num + 1) + " " + ref(num + 1) + "] /Count 1 >>");
    }
    t.b.set(42, "<< /Type /Pages /Kids [] /Count 0 >>");
    ErrorCapture errors;
    auto doc = t.open();
    // Object 7 is an inner node, so the search cannot succeed early and has to run into the limit.
    EXPECT_EQ(doc->getCatalog()->findPage(Ref { 7, 0 }), 0);
    EXPECT_EQ(doc->getPage(1), nullptr);
    // The limit is the 42 objects plus entry 0 of the cross-reference table, hence 43.
    EXPECT_TRUE(errors.contains(syntaxError, "Pages tree meets more nodes than the file has objects (43)"));
}

TEST(CatalogTest, KidsOfOtherTypesAreSkipped)
{
    TreeBuilder t(ref(2));
    // The array comes first, so its message speaks of page 1. Unlike a direct kid, it does not end
    // the walk, and object 3 then takes the place of page 1.
    t.b.set(2, "<< /Type /Pages /Kids [4 0 R 3 0 R] /Count 1 >>");
    t.b.set(3, page(2));
    t.b.set(4, "[1 2 3]");
    ErrorCapture errors;
    auto doc = t.open();
    ASSERT_NE(doc->getPage(1), nullptr);
    EXPECT_EQ(doc->getPage(1)->getRef().num, 3);
    EXPECT_TRUE(errors.contains(syntaxError, "Kid object (page 1) is wrong type (array)"));
}

TEST(CatalogTest, PagesWithoutTypeAreRecognisedByMissingKids)
{
    TreeBuilder t(ref(2));
    // No node has a Type. Object 2 counts as a tree node because it has Kids, and the other two
    // count as pages because they have none.
    t.b.set(2, "<< /Kids [3 0 R 4 0 R] /Count 2 >>");
    t.b.set(3, "<< /Parent 2 0 R /MediaBox [0 0 100 100] >>");
    t.b.set(4, "<< /Parent 2 0 R >>");
    auto doc = t.open();
    ASSERT_EQ(doc->getNumPages(), 2);
    EXPECT_EQ(doc->getPage(1)->getMediaWidth(), 100);
    // Neither this page nor its parent has a MediaBox, so the default width of 612 applies.
    EXPECT_EQ(doc->getPage(2)->getMediaWidth(), 612);
}

TEST(CatalogTest, CountRules)
{
    struct Case
    {
        const char *count;
        int pages;
        const char *message;
    };
    // Real numbers are cut down to whole ones, so 3.9 gives 3. The large value is 2^32 + 3, of
    // which the low 32 bits leave 3. A count of 100 is refused because the file has only five
    // objects plus table entry 0, which makes 6.
    const Case cases[] = {
        { "3", 3, nullptr },
        { "3.0", 3, nullptr },
        { "3.9", 3, nullptr },
        { "4294967299", 3, nullptr },
        { "0", 0, "Invalid page count 0" },
        { "-2", 0, "Invalid page count -2" },
        { "100", 0, "Page count (100) larger than number of objects (6)" },
        { "/Three", 0, "Page count in top-level pages object is wrong type (name)" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.count);
        TreeBuilder t(ref(2));
        t.b.set(2, std::string("<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count ") + c.count + " >>");
        for (int i = 3; i <= 5; ++i) {
            t.b.set(i, page(2));
        }
        ErrorCapture errors;
        auto doc = t.open();
        EXPECT_EQ(doc->getNumPages(), c.pages);
        // A case without a message requires that nothing at all was reported, not just that a
        // certain text is missing.
        if (c.message) {
            EXPECT_TRUE(errors.contains(syntaxError, c.message));
        } else {
            EXPECT_TRUE(errors.empty());
        }
    }
}

TEST(CatalogTest, PagesBeyondCountAreRefused)
{
    TreeBuilder t(ref(2));
    // The tree holds two pages but declares one. Count wins: the second page is refused and
    // reported, and the number of pages stays at 1.
    t.b.set(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 1 >>");
    t.b.set(3, page(2));
    t.b.set(4, page(2));
    ErrorCapture errors;
    auto doc = t.open();
    EXPECT_EQ(doc->getNumPages(), 1);
    EXPECT_NE(doc->getCatalog()->getPage(1), nullptr);
    EXPECT_EQ(doc->getCatalog()->getPage(2), nullptr);
    EXPECT_TRUE(errors.contains(syntaxError, "Page count in top-level pages object is incorrect"));
}

TEST(CatalogTest, SinglePageAsPagesIsRecovered)
{
    TreeBuilder t(ref(2));
    // The Pages entry leads straight to a page, with no Kids and no Count. The page is accepted as
    // a document of one page, so object 2 is both the top level and page 1.
    t.b.set(2, "<< /Type /Page /MediaBox [0 0 300 400] >>");
    ErrorCapture errors;
    auto doc = t.open();
    ASSERT_EQ(doc->getNumPages(), 1);
    ASSERT_NE(doc->getPage(1), nullptr);
    EXPECT_EQ(doc->getPage(1)->getMediaHeight(), 400);
    EXPECT_EQ(doc->getCatalog()->findPage(Ref { 2, 0 }), 1);
    EXPECT_TRUE(errors.contains(syntaxError, "Pages top-level is a single Page. The document is malformed, trying to recover..."));
}

TEST(CatalogTest, WalkClimbsFromAnInnerNodeToTheRoot)
{
    // Pages names the second page, whose Parent is the real root.
    TreeBuilder t(ref(4));
    // Only the root carries Rotate, so the value 90 on page 2 proves that the climb also brings in
    // the attributes inherited from the root.
    t.b.set(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /Rotate 90 >>");
    t.b.set(3, page(2));
    t.b.set(4, page(2));
    ErrorCapture errors;
    auto doc = t.open();
    Catalog *catalog = doc->getCatalog();
    // The walk starts from object 4 but must still number the pages from the root, which puts
    // object 3 first.
    ASSERT_NE(catalog->getPage(2), nullptr);
    EXPECT_EQ(catalog->getPage(1)->getRef().num, 3);
    EXPECT_EQ(catalog->getPage(2)->getRef().num, 4);
    EXPECT_EQ(catalog->getPage(2)->getRotate(), 90);
}

TEST(CatalogTest, ParentLoopWhileClimbing)
{
    TreeBuilder t(ref(2));
    // The two objects name each other as Parent, so climbing never reaches a root. The loop is
    // reported for object 2, where the climb began, and no page is returned.
    t.b.set(2, "<< /Type /Page /Parent 3 0 R >>");
    t.b.set(3, "<< /Type /Pages /Parent 2 0 R >>");
    ErrorCapture errors;
    auto doc = t.open();
    EXPECT_EQ(doc->getCatalog()->getPage(1), nullptr);
    EXPECT_TRUE(errors.contains(syntaxError, "Loop detected in Pages tree (numObj: 2)"));
}

TEST(CatalogTest, PageRefsStayValidWhileOtherThreadsWalk)
{
    PdfBuilder b;
    b.addMinimalDocument(3000);
    auto doc = openMemory(b.build());
    Catalog *catalog = doc->getCatalog();
    // This pointer is taken before the rest of the tree is walked and is read by all the threads.
    // Storing more pages must not move the entry it points to.
    Ref *first = catalog->getPageRef(1);
    ASSERT_NE(first, nullptr);
    // The threads only ever set this to true, so the order of their writes does not matter.
    std::atomic<bool> failed { false };
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            // Each thread starts near the end, which forces a long walk at once, and steps by 7.
            // The starts 3000, 2999, 2998 and 2997 differ modulo 7, so no two threads ask for the
            // same page number.
            for (int i = 3000 - t; i >= 1; i -= 7) {
                Ref *r = catalog->getPageRef(i);
                Page *p = catalog->getPage(i);
                // The null checks come first because the comparison after them dereferences both
                // pointers.
                if (!r || !p || *r != p->getRef() || first->num != 3) {
                    failed = true;
                }
            }
        });
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
    EXPECT_FALSE(failed);
    EXPECT_EQ(first->num, 3);
    EXPECT_EQ(catalog->getNumPages(), 3000);
}

TEST(CatalogTest, VersionEntry)
{
    struct Case
    {
        const char *entry;
        int major;
        int minor;
    };
    // Only a name of the form major.minor is accepted. The name "/1" has no minor part and "(1.7)"
    // is a string, so both leave the two numbers at -1, just like a missing entry.
    const Case cases[] = { { "/Version /1.7", 1, 7 }, { "/Version /2.0", 2, 0 }, { "/Version /x", -1, -1 },
                           { "/Version /1", -1, -1 }, { "/Version (1.7)", -1, -1 }, { "", -1, -1 } };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.entry);
        ErrorCapture errors;
        auto doc = withCatalogEntries(c.entry);
        EXPECT_EQ(doc->getCatalog()->getVersionMajor(), c.major);
        EXPECT_EQ(doc->getCatalog()->getVersionMinor(), c.minor);
    }
}

TEST(CatalogTest, PageModeAndLayout)
{
    struct Case
    {
        const char *entries;
        Catalog::PageMode mode;
        Catalog::PageLayout layout;
    };
    // Each row sets mode and layout together to save cases. An unknown name or a value of another
    // type gives the same result as a missing entry.
    const Case cases[] = {
        { "", Catalog::pageModeUseNone, Catalog::pageLayoutNone },
        { "/PageMode /UseOutlines /PageLayout /SinglePage", Catalog::pageModeUseOutlines, Catalog::pageLayoutSinglePage },
        { "/PageMode /UseThumbs /PageLayout /OneColumn", Catalog::pageModeUseThumbs, Catalog::pageLayoutOneColumn },
        { "/PageMode /FullScreen /PageLayout /TwoColumnLeft", Catalog::pageModeFullScreen, Catalog::pageLayoutTwoColumnLeft },
        { "/PageMode /UseOC /PageLayout /TwoColumnRight", Catalog::pageModeUseOC, Catalog::pageLayoutTwoColumnRight },
        { "/PageMode /UseAttachments /PageLayout /TwoPageLeft", Catalog::pageModeUseAttachments, Catalog::pageLayoutTwoPageLeft },
        { "/PageMode /UseNone /PageLayout /TwoPageRight", Catalog::pageModeUseNone, Catalog::pageLayoutTwoPageRight },
        { "/PageMode /Weird /PageLayout 3", Catalog::pageModeUseNone, Catalog::pageLayoutNone },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.entries);
        ErrorCapture errors;
        auto doc = withCatalogEntries(c.entries);
        EXPECT_EQ(doc->getCatalog()->getPageMode(), c.mode);
        EXPECT_EQ(doc->getCatalog()->getPageLayout(), c.layout);
    }
}

TEST(CatalogTest, MarkInfo)
{
    struct Case
    {
        const char *entries;
        int flags;
        const char *message;
    };
    // The flags are combined as bits, and a false value adds none. A number is not taken as true:
    // "/Marked 1" gives no flag and an error.
    const Case cases[] = {
        { "", 0, nullptr },
        { "/MarkInfo << /Marked true >>", Catalog::markInfoMarked, nullptr },
        { "/MarkInfo << /Marked true /Suspects true /UserProperties true >>",
          Catalog::markInfoMarked | Catalog::markInfoSuspects | Catalog::markInfoUserProperties, nullptr },
        { "/MarkInfo << /Suspects false >>", 0, nullptr },
        { "/MarkInfo << /Marked 1 >>", 0, "Marked object is wrong type (integer)" },
        { "/MarkInfo << /Suspects /Yes >>", 0, "Suspects object is wrong type (name)" },
        { "/MarkInfo << /UserProperties (t) >>", 0, "UserProperties object is wrong type (string)" },
        { "/MarkInfo [true]", 0, "MarkInfo object is wrong type (array)" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.entries);
        ErrorCapture errors;
        auto doc = withCatalogEntries(c.entries);
        EXPECT_EQ(doc->getCatalog()->getMarkInfo(), c.flags);
        // The second call must return the stored flags without reading the entry again, which
        // would report the same error twice and break the count of one below.
        EXPECT_EQ(doc->getCatalog()->getMarkInfo(), c.flags);
        if (c.message) {
            EXPECT_TRUE(errors.contains(syntaxError, c.message));
            EXPECT_EQ(errors.count(), 1u);
        } else {
            EXPECT_TRUE(errors.empty());
        }
    }
}

TEST(CatalogTest, Metadata)
{
    struct Case
    {
        const char *subtype;
        const char *warning;
    };
    // A missing Subtype is reported as three question marks. Two of them are escaped because two
    // question marks followed by a quote form a trigraph.
    const Case cases[] = {
        { "/Subtype /XML", nullptr },
        { "/Subtype /Text", "Unknown Metadata type: 'Text'" },
        { "", "Unknown Metadata type: '?\?\?'" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.subtype);
        const std::string xml = "<x:xmpmeta>" + std::string(10000, 'm') + "</x:xmpmeta>";
        TreeBuilder t(ref(2), "/Metadata 3 0 R");
        t.b.set(2, "<< /Type /Pages /Kids [] /Count 0 >>");
        t.b.setStream(3, std::string("/Type /Metadata ") + c.subtype, xml, PdfBuilder::Compression::Flate);
        ErrorCapture errors;
        auto doc = t.open();
        std::unique_ptr<GooString> metadata = doc->getCatalog()->readMetadata();
        // An unknown Subtype only causes a warning, and the text is still returned in full.
        ASSERT_TRUE(metadata);
        EXPECT_EQ(metadata->toStr(), xml);
        // When no warning is expected, the search uses the common start of the message, so a
        // warning about any subtype would make the check fail.
        EXPECT_EQ(errors.contains(syntaxWarning, c.warning ? c.warning : "Unknown Metadata"), c.warning != nullptr);
    }
    // A value that is not a stream gives a null pointer, not an empty string.
    EXPECT_FALSE(withCatalogEntries("/Metadata (not a stream)")->getCatalog()->readMetadata());
}

TEST(CatalogTest, EntriesReadOnce)
{
    // The checks look only at the type of Names, Dests and the outline, so object 3 can stand in
    // for the Dests tree although it is an outline dictionary.
    TreeBuilder t(ref(2), "/Names << /Dests 3 0 R >> /Dests << /a [0 /Fit] >> /Outlines 3 0 R /URI << /Base (http://example.org/) >> "
                          "/AA << /WC << /S /JavaScript /JS (1) >> >> /ViewerPreferences << /HideToolbar true >> /AcroForm << /Fields [] >>");
    t.b.set(2, "<< /Type /Pages /Kids [] /Count 0 >>");
    t.b.set(3, "<< /Type /Outlines /Count 0 >>");
    auto doc = t.open();
    Catalog *catalog = doc->getCatalog();
    EXPECT_TRUE(catalog->getNames()->isDict());
    EXPECT_TRUE(catalog->getDests()->isDict());
    EXPECT_TRUE(catalog->getOutline()->isDict("Outlines"));
    // Both calls must return the same pointer, so the outline is kept after the first request.
    EXPECT_EQ(catalog->getOutline(), catalog->getOutline());
    ASSERT_TRUE(catalog->getBaseUri());
    EXPECT_EQ(*catalog->getBaseUri(), "http://example.org/");
    EXPECT_TRUE(catalog->getAdditionalActionsNF().isDict());
    EXPECT_TRUE(catalog->getViewerPreferencesObject()->isDict());
    EXPECT_EQ(catalog->getFormType(), Catalog::acroForm);

    auto plain = withCatalogEntries("");
    // Missing dictionaries come back as null objects behind valid pointers, so callers may use
    // them without a pointer check. A missing base URI is an empty pointer instead and must be
    // tested first.
    EXPECT_TRUE(plain->getCatalog()->getNames()->isNull());
    EXPECT_TRUE(plain->getCatalog()->getDests()->isNull());
    EXPECT_FALSE(plain->getCatalog()->getBaseUri());
    EXPECT_EQ(plain->getCatalog()->getFormType(), Catalog::noForm);
}

TEST(CatalogTest, FormType)
{
    // XFA may be an array of names and streams or one single stream. Either makes the form an XFA
    // form, even though a Fields array is present too.
    for (const char *xfa : { "/XFA [(template) 3 0 R]", "/XFA 3 0 R" }) {
        SCOPED_TRACE(xfa);
        TreeBuilder t(ref(2), std::string("/AcroForm << /Fields [] ") + xfa + " >>");
        t.b.set(2, "<< /Type /Pages /Kids [] /Count 0 >>");
        t.b.setStream(3, "", "<xdp/>");
        EXPECT_EQ(t.open()->getCatalog()->getFormType(), Catalog::xfaForm);
    }
}

} // namespace
