// The document outline: reading items lazily with broken links, and editing
// (insert, remove, retitle, repoint, open state, replace the whole tree) with
// the changes surviving an incremental save.

#include <gtest/gtest.h>

#include "base/UTF.h"
#include "document/Catalog.h"
#include "document/Link.h"
#include "document/Outline.h"
#include "syntax/Dict.h"
#include "syntax/XRef.h"
#include "tests/document/NavTestHelpers.h"
#include "tests/support/ErrorCapture.h"
#include "tests/support/Json.h"
#include "tests/support/ToolRunner.h"

namespace {

// Writes ASCII characters as they are and others as their decimal code in angle brackets, so
// U+00E9 becomes "<233>" and expected strings can stay plain ASCII.
std::string utf8Title(const OutlineItem *item)
{
    std::string out;
    for (Unicode u : item->getTitle()) {
        if (u < 0x80) {
            out.push_back(static_cast<char>(u));
        } else {
            out += "<" + std::to_string(u) + ">";
        }
    }
    return out;
}

// The titles of a level, children in brackets after their parent.
std::string shape(const std::vector<OutlineItem *> *items)
{
    std::string out;
    // A document without an outline gives a null list, which reads the same as an empty one here.
    if (!items) {
        return out;
    }
    for (OutlineItem *item : *items) {
        out += (out.empty() ? "" : " ") + utf8Title(item);
        // The recursion follows the item objects, not the file, so it shows what the outline holds
        // in memory after an edit.
        if (item->hasKids()) {
            out += "[" + shape(item->getKids()) + "]";
        }
    }
    return out;
}

// The page (1-based) an item's destination names, or 0.
int destPage(PDFDoc *doc, const OutlineItem *item)
{
    // The cast also gives null for an item without an action, so such items and those with another
    // kind of action return 0.
    const auto *goTo = dynamic_cast<const LinkGoTo *>(item->getAction());
    if (!goTo || !goTo->getDest()) {
        return 0;
    }
    const LinkDest *dest = goTo->getDest();
    // A destination names its page either by reference, which the catalog turns into a number, or
    // directly by number. Item c stores the zero-based 2, which getPageNum() gives back as 3.
    return dest->isPageRef() ? doc->getCatalog()->findPage(dest->getPageRef()) : dest->getPageNum();
}

// An outline (object 20) with items a (21), b (22, children c 24 and d 25)
// and e (23).
std::unique_ptr<PDFDoc> sampleOutline(NavDoc &nav)
{
    // Count covers both levels, three items at the top plus the two children of b, because b is
    // open.
    nav.b.set(20, "<< /Type /Outlines /First 21 0 R /Last 23 0 R /Count 5 >>");
    nav.b.set(21, "<< /Title (a) /Parent 20 0 R /Next 22 0 R /Dest [3 0 R /Fit] >>");
    // The positive Count marks b as open. A negative one would mean closed with two children.
    nav.b.set(22, "<< /Title (b) /Parent 20 0 R /Prev 21 0 R /Next 23 0 R /First 24 0 R /Last 25 0 R /Count 2 /Dest [4 0 R /XYZ 0 0 0] >>");
    // This item reaches its page through an action instead of a Dest entry, which setPageDest()
    // later refuses to change.
    nav.b.set(23, "<< /Title (e) /Parent 20 0 R /Prev 22 0 R /A << /S /GoTo /D [5 0 R /Fit] >> >>");
    nav.b.set(24, "<< /Title (c) /Parent 22 0 R /Next 25 0 R /Dest [2 /Fit] >>");
    nav.b.set(25, "<< /Title (d) /Parent 22 0 R /Prev 24 0 R >>");
    return nav.open("/Outlines 20 0 R");
}

// Writes the document to a temporary file and opens that file anew, so the checks that follow read
// saved bytes and not the edited objects in memory. The file's path is handed out when a test
// needs it for an outside tool.
std::unique_ptr<PDFDoc> reopenAfterSave(PDFDoc *doc, const std::string &name, std::string *path = nullptr)
{
    const std::string file = processTempDir() + "/" + name;
    // This is an EXPECT because gtest's ASSERT macros return without a value and cannot be used in
    // a function that returns one.
    EXPECT_EQ(doc->saveAs(GooString(file), forcedIncremental), errNone);
    if (path) {
        *path = file;
    }
    return std::make_unique<PDFDoc>(std::make_unique<GooString>(file));
}

TEST(OutlineTest, ReadsItemsTitlesActionsAndOpenStates)
{
    NavDoc nav(3);
    auto doc = sampleOutline(nav);
    Outline *outline = doc->getCatalog()->getOutlineItems();
    ASSERT_NE(outline->getItems(), nullptr);
    EXPECT_EQ(shape(outline->getItems()), "a b[c d] e");
    const auto &items = *outline->getItems();
    // The pages are objects 3, 4 and 5 in order. The three items cover a Dest by reference, a Dest
    // with coordinates and a GoTo action.
    EXPECT_EQ(destPage(doc.get(), items[0]), 1);
    EXPECT_EQ(destPage(doc.get(), items[1]), 2);
    EXPECT_EQ(destPage(doc.get(), items[2]), 3);
    EXPECT_EQ(destPage(doc.get(), (*items[1]->getKids())[0]), 3);
    EXPECT_TRUE(items[1]->isOpen());
    // An item without children has no Count and is reported as not open.
    EXPECT_FALSE(items[0]->isOpen());
    EXPECT_FALSE(items[2]->hasKids());
    // A leaf gives null and not an empty list, so callers must ask hasKids() or test the pointer
    // before they use it.
    EXPECT_EQ(items[2]->getKids(), nullptr);
    EXPECT_EQ(items[1]->getRef(), (Ref { 22, 0 }));
    // Repeated calls return the same object, which lets tests keep the pointer and see their edits
    // through it.
    EXPECT_EQ(doc->getCatalog()->getOutlineItems(), outline);
}

TEST(OutlineTest, BrokenLinksEndChains)
{
    NavDoc nav;
    nav.b.set(20, "<< /First 21 0 R >>");
    // The child link leads back to the outline root and is ignored, so the item has no children.
    // The negative Count makes it closed.
    nav.b.set(21, "<< /Title () /Next 22 0 R /First 20 0 R /Count -2 >>");
    // Next points at the item itself, which ends the top level after two items instead of looping.
    nav.b.set(22, "<< /Next 22 0 R /First 23 0 R /Count 0 >>");
    // First leads back to the parent and Next to an object that does not exist. Both links are
    // dropped, which leaves x as a single child without children of its own.
    nav.b.set(23, "<< /Title (x) /First 22 0 R /Next 99999 0 R /Count 3 >>");
    auto doc = nav.open("/Outlines 20 0 R");
    const auto &items = *doc->getCatalog()->getOutlineItems()->getItems();
    ASSERT_EQ(items.size(), 2u);
    // An empty title string reads as one zero-width space, while an item with no Title at all has
    // an empty title.
    EXPECT_EQ(items[0]->getTitle(), (std::vector<Unicode> { 0x200B }));
    EXPECT_TRUE(items[1]->getTitle().empty());
    EXPECT_FALSE(items[0]->hasKids());
    EXPECT_FALSE(items[0]->isOpen());
    ASSERT_TRUE(items[1]->hasKids());
    const OutlineItem *x = (*items[1]->getKids())[0];
    EXPECT_TRUE(x->isOpen());
    EXPECT_EQ(items[1]->getKids()->size(), 1u);
    // The cast is needed because hasKids() is not a const method.
    EXPECT_FALSE(const_cast<OutlineItem *>(x)->hasKids());

    NavDoc none;
    // The outline object exists even when the catalog has no Outlines entry. Only its item list is
    // null.
    EXPECT_EQ(none.open()->getCatalog()->getOutlineItems()->getItems(), nullptr);
}

TEST(OutlineTest, InsertingKeepsLinksAndCounts)
{
    NavDoc nav(3);
    auto doc = sampleOutline(nav);
    XRef *xref = doc->getXRef();
    Outline *outline = doc->getCatalog()->getOutlineItems();
    // The arguments are title, 1-based page and position among the siblings. A position past the
    // end, such as 99, appends. Once "front" is in, position 2 puts "mid" between a and b.
    outline->insertChild("front", 2, 0);
    outline->insertChild("back", 1, 99);
    outline->insertChild("mid", 3, 2);
    EXPECT_EQ(shape(outline->getItems()), "front a mid b[c d] e back");

    Object outlines = xref->fetch(20, 0);
    // The five items counted before plus the three inserted ones.
    EXPECT_EQ(outlines.dictLookup("Count").getInt(), 8);
    const auto &items = *outline->getItems();
    EXPECT_EQ(outlines.dictLookupNF("First").getRef(), items[0]->getRef());
    EXPECT_EQ(outlines.dictLookupNF("Last").getRef(), items[5]->getRef());
    // Item a now has a new neighbour on each side, so both of its links must have been rewritten
    // in the file objects and not just in the list.
    Object a = xref->fetch(21, 0);
    EXPECT_EQ(a.dictLookupNF("Prev").getRef(), items[0]->getRef());
    EXPECT_EQ(a.dictLookupNF("Next").getRef(), items[2]->getRef());
    Object mid = xref->fetch(items[2]->getRef());
    EXPECT_EQ(mid.dictLookupNF("Next").getRef(), (Ref { 22, 0 }));
    EXPECT_EQ(mid.dictLookupNF("Parent").getRef(), (Ref { 20, 0 }));
    EXPECT_EQ(destPage(doc.get(), items[0]), 2);

    OutlineItem *b = items[3];
    // The item has two children, so position 5 appends. Its Count goes from 2 to 3, and the former
    // last child d gets a Next link to the new one.
    b->insertChild("last child", 1, 5);
    EXPECT_EQ(shape(outline->getItems()), "front a mid b[c d last child] e back");
    EXPECT_EQ(xref->fetch(22, 0).dictLookup("Count").getInt(), 3);
    EXPECT_EQ(xref->fetch(25, 0).dictLookupNF("Next").getRef(), (*b->getKids())[2]->getRef());

    OutlineItem *e = items[4];
    // Item e had no children. Its first child becomes both First and Last, and the parent gains a
    // Count of 1.
    e->insertChild("only", 2, 0);
    Object eDict = xref->fetch(23, 0);
    EXPECT_EQ(eDict.dictLookupNF("First").getRef(), eDict.dictLookupNF("Last").getRef());
    EXPECT_EQ(eDict.dictLookup("Count").getInt(), 1);

    auto reopened = reopenAfterSave(doc.get(), "outline-insert.pdf");
    EXPECT_EQ(shape(reopened->getCatalog()->getOutlineItems()->getItems()), "front a mid b[c d last child] e[only] back");
}

TEST(OutlineTest, InsertingIntoADocumentWithoutOutlineCreatesOne)
{
    NavDoc nav(2);
    auto doc = nav.open();
    // Taken before any outline exists. The insertion has to create the dictionary, enter it in the
    // catalog and fill the item list of this same object.
    Outline *outline = doc->getCatalog()->getOutlineItems();
    outline->insertChild("first", 2, 0);
    ASSERT_NE(outline->getItems(), nullptr);
    EXPECT_EQ(shape(outline->getItems()), "first");
    Object *outlines = doc->getCatalog()->getOutline();
    ASSERT_TRUE(outlines->isDict("Outlines"));
    EXPECT_EQ(outlines->dictLookup("Count").getInt(), 1);
    // The only item is both ends of the chain.
    EXPECT_EQ(outlines->dictLookupNF("First").getRef(), outlines->dictLookupNF("Last").getRef());
    auto reopened = reopenAfterSave(doc.get(), "outline-created.pdf");
    const auto *items = reopened->getCatalog()->getOutlineItems()->getItems();
    ASSERT_NE(items, nullptr);
    EXPECT_EQ(shape(items), "first");
    EXPECT_EQ(destPage(reopened.get(), (*items)[0]), 2);
}

TEST(OutlineTest, RemovingRepairsLinksAndDropsSubtrees)
{
    NavDoc nav(3);
    auto doc = sampleOutline(nav);
    XRef *xref = doc->getXRef();
    Outline *outline = doc->getCatalog()->getOutlineItems();

    // Removes b together with its children c and d. The neighbours a and e are linked to each
    // other, and the table entries of all three objects are freed.
    outline->removeChild(1);
    EXPECT_EQ(shape(outline->getItems()), "a e");
    EXPECT_EQ(xref->fetch(21, 0).dictLookupNF("Next").getRef(), (Ref { 23, 0 }));
    EXPECT_EQ(xref->fetch(23, 0).dictLookupNF("Prev").getRef(), (Ref { 21, 0 }));
    EXPECT_EQ(xref->getEntry(22)->type, xrefEntryFree);
    EXPECT_EQ(xref->getEntry(24)->type, xrefEntryFree);
    EXPECT_EQ(xref->getEntry(25)->type, xrefEntryFree);
    EXPECT_EQ(xref->fetch(20, 0).dictLookup("Count").getInt(), 4);

    // Removing the first item moves First to e, which must lose its Prev link or it would point at
    // a freed object.
    outline->removeChild(0);
    EXPECT_EQ(xref->fetch(20, 0).dictLookupNF("First").getRef(), (Ref { 23, 0 }));
    EXPECT_TRUE(xref->fetch(23, 0).dictLookup("Prev").isNull());
    // Only one item is left, so index 5 has no effect. The call after it removes that item, and
    // First and Last disappear with it.
    outline->removeChild(5);
    outline->removeChild(0);
    EXPECT_EQ(shape(outline->getItems()), "");
    Object outlines = xref->fetch(20, 0);
    EXPECT_FALSE(outlines.getDict()->hasKey("First"));
    EXPECT_FALSE(outlines.getDict()->hasKey("Last"));

    auto reopened = reopenAfterSave(doc.get(), "outline-removed.pdf");
    EXPECT_EQ(shape(reopened->getCatalog()->getOutlineItems()->getItems()), "");
}

TEST(OutlineTest, RemovingLastChildAndCyclicSubtrees)
{
    NavDoc nav(3);
    nav.b.set(20, "<< /Type /Outlines /First 21 0 R /Last 22 0 R /Count 2 >>");
    nav.b.set(21, "<< /Title (a) /Parent 20 0 R /Next 22 0 R >>");
    nav.b.set(22, "<< /Title (b) /Parent 20 0 R /Prev 21 0 R /First 23 0 R >>");
    // The subtree of b is tangled. Objects 23 and 24 follow each other through Next, and their
    // First links lead out to the root and to the sibling a.
    nav.b.set(23, "<< /Title (c) /Parent 22 0 R /Next 24 0 R /First 20 0 R >>");
    nav.b.set(24, "<< /Title (d) /Parent 22 0 R /Next 23 0 R /First 21 0 R >>");
    auto doc = nav.open("/Outlines 20 0 R");
    XRef *xref = doc->getXRef();
    Outline *outline = doc->getCatalog()->getOutlineItems();
    // Freeing the subtree must stop at objects already visited and must not follow links out of
    // it. So 23 and 24 are freed, while 20 and 21 stay in use. As b was the last item, Last moves
    // to a and a loses its Next.
    outline->removeChild(1);
    EXPECT_EQ(shape(outline->getItems()), "a");
    EXPECT_EQ(xref->fetch(20, 0).dictLookupNF("Last").getRef(), (Ref { 21, 0 }));
    EXPECT_FALSE(xref->fetch(21, 0).getDict()->hasKey("Next"));
    EXPECT_EQ(xref->getEntry(23)->type, xrefEntryFree);
    EXPECT_EQ(xref->getEntry(24)->type, xrefEntryFree);
    EXPECT_NE(xref->getEntry(20)->type, xrefEntryFree);
    EXPECT_NE(xref->getEntry(21)->type, xrefEntryFree);
}

TEST(OutlineTest, RetitleRepointAndOpenState)
{
    NavDoc nav(6);
    auto doc = sampleOutline(nav);
    XRef *xref = doc->getXRef();
    const auto &items = *doc->getCatalog()->getOutlineItems()->getItems();

    // The title is passed as PDF string bytes, here UTF-16 with a byte order mark. The length is
    // given because the embedded zero byte would otherwise cut the text short.
    items[0]->setTitle(std::string("\xfe\xff\x00\xe9", 4));
    EXPECT_EQ(items[0]->getTitle(), (std::vector<Unicode> { 0xE9 }));
    EXPECT_EQ(xref->fetch(21, 0).dictLookup("Title").getString()->toStr(), std::string("\xfe\xff\x00\xe9", 4));

    // Pages count from 1, so 0 is refused.
    EXPECT_FALSE(items[1]->setPageDest(0));
    ASSERT_TRUE(items[1]->setPageDest(5));
    Object dest = xref->fetch(22, 0).dictLookup("Dest");
    // The new destination replaces the old XYZ array with two elements, a reference to the page
    // and Fit.
    ASSERT_EQ(dest.arrayGetLength(), 2);
    EXPECT_EQ(dest.arrayGetNF(0).getRef(), *doc->getCatalog()->getPageRef(5));
    EXPECT_TRUE(dest.arrayGet(1).isName("Fit"));
    EXPECT_EQ(destPage(doc.get(), items[1]), 5);
    // The document has six pages. A page beyond the end is accepted and stored as a zero-based
    // number, 39 for page 40, since there is no page object to refer to.
    EXPECT_TRUE(items[1]->setPageDest(40));
    EXPECT_EQ(xref->fetch(22, 0).dictLookup("Dest").arrayGet(0).getInt(), 39);
    // Item e carries an action, and setPageDest() leaves it alone.
    EXPECT_FALSE(items[2]->setPageDest(2));
    ASSERT_TRUE(items[1]->setPageDest(6));

    // Closing an item only turns the sign of its Count, so the two children are kept as -2.
    items[1]->setStartsOpen(false);
    EXPECT_FALSE(items[1]->isOpen());
    EXPECT_EQ(xref->fetch(22, 0).dictLookup("Count").getInt(), -2);
    // The item counts as open in memory, but without children no Count is written, so the state is
    // not stored in the file.
    items[0]->setStartsOpen(true);
    EXPECT_TRUE(items[0]->isOpen());
    EXPECT_TRUE(xref->fetch(21, 0).dictLookup("Count").isNull());

    auto reopened = reopenAfterSave(doc.get(), "outline-edited.pdf");
    const auto &again = *reopened->getCatalog()->getOutlineItems()->getItems();
    EXPECT_EQ(again[0]->getTitle(), (std::vector<Unicode> { 0xE9 }));
    EXPECT_EQ(destPage(reopened.get(), again[1]), 6);
    EXPECT_FALSE(again[1]->isOpen());
}

TEST(OutlineTest, SetOutlineReplacesTheTree)
{
    NavDoc nav(3);
    auto doc = sampleOutline(nav);
    XRef *xref = doc->getXRef();
    Outline *outline = doc->getCatalog()->getOutlineItems();
    // Each entry is a title, a 1-based page and a list of children. The new tree is hung into the
    // existing object 20, and its Count of 3 includes the nested item.
    outline->setOutline({ { "one", 1, {} }, { "two", 2, { { "two.a", 3, {} } } } });
    EXPECT_EQ(shape(outline->getItems()), "one two[two.a]");
    EXPECT_EQ(xref->fetch(20, 0).dictLookup("Count").getInt(), 3);
    // Every top-level item starts open, even "one", which has no children.
    for (const OutlineItem *item : *outline->getItems()) {
        EXPECT_TRUE(item->isOpen());
    }

    std::string path;
    auto reopened = reopenAfterSave(doc.get(), "outline-set.pdf", &path);
    const auto *items = reopened->getCatalog()->getOutlineItems()->getItems();
    EXPECT_EQ(shape(items), "one two[two.a]");
    EXPECT_EQ(destPage(reopened.get(), (*(*items)[1]->getKids())[0]), 3);

    // Without qpdf the test fails and is not skipped. It serves as an independent reader of the
    // saved file.
    ASSERT_TRUE(haveTool("qpdf")) << "qpdf is needed to check saved outlines";
    int status = 0;
    std::string json = runTool("qpdf --json --json-key=outlines " + shellQuote(path), &status);
    auto parsed = parseJson(json);
    ASSERT_TRUE(parsed);
    const JsonValue *outlines = parsed->get("outlines");
    ASSERT_TRUE(outlines && outlines->isArray());
    ASSERT_EQ(outlines->array.size(), 2u);
    EXPECT_EQ(outlines->array[1].get("title")->string, "two");
    EXPECT_EQ(outlines->array[1].get("kids")->array[0].get("title")->string, "two.a");
    // This qpdf field counts pages from 1, so it matches the number passed to setOutline().
    EXPECT_EQ(outlines->array[1].get("kids")->array[0].get("destpageposfrom1")->number, 3);

    // An empty tree keeps the outline dictionary, removes First and sets Count to 0.
    outline->setOutline({});
    EXPECT_EQ(shape(outline->getItems()), "");
    Object outlinesObj = xref->fetch(20, 0);
    EXPECT_FALSE(outlinesObj.getDict()->hasKey("First"));
    EXPECT_EQ(outlinesObj.dictLookup("Count").getInt(), 0);
}

TEST(OutlineTest, SetOutlineOnADocumentWithoutOne)
{
    NavDoc nav(2);
    auto doc = nav.open();
    Outline *outline = doc->getCatalog()->getOutlineItems();
    // The missing outline is created together with a nested level in a single call, and both
    // levels must survive the save.
    outline->setOutline({ { "x", 2, { { "y", 1, {} } } } });
    EXPECT_EQ(shape(outline->getItems()), "x[y]");
    auto reopened = reopenAfterSave(doc.get(), "outline-new.pdf");
    EXPECT_EQ(shape(reopened->getCatalog()->getOutlineItems()->getItems()), "x[y]");
}

} // namespace
