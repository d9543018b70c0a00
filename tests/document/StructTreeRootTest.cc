// The logical structure tree: top-level elements, children of every kind,
// role maps, cycles, and the parent tree.

#include <gtest/gtest.h>

#include "document/Catalog.h"
#include "document/StructElement.h"
#include "document/StructTreeRoot.h"
#include "tests/document/NavTestHelpers.h"
#include "tests/support/ErrorCapture.h"

namespace {

// The root is object 20; elements and other objects follow from 21.
struct Tree
{
    // All objects must be set before open. The callback is called unconditionally, so a test
    // without further objects passes an empty lambda; an empty std::function would throw.
    // catalogExtra lands in the catalog next to the StructTreeRoot entry.
    Tree(const std::string &rootEntries, const std::function<void(PdfBuilder &)> &objects, const std::string &catalogExtra = {})
    {
        nav.b.set(20, "<< /Type /StructTreeRoot " + rootEntries + " >>");
        objects(nav.b);
        doc = nav.open("/StructTreeRoot 20 0 R " + catalogExtra);
        root = doc->getCatalog()->getStructTreeRoot();
    }

    NavDoc nav;
    std::unique_ptr<PDFDoc> doc;
    // Borrowed from the catalog of doc, and null when the catalog accepts no tree.
    StructTreeRoot *root = nullptr;
};

// Builds the dictionary of one element. parent fills only the P entry, with generation 0; the link
// downwards has to be given separately in the K of the parent.
std::string element(const std::string &type, int parent, const std::string &extra = {})
{
    return "<< /Type /StructElem /S /" + type + " /P " + std::to_string(parent) + " 0 R " + extra + " >>";
}

TEST(StructTreeRootTest, SingleTopLevelElementWithChildrenOfEveryKind)
{
    Tree t("/K 21 0 R", [](PdfBuilder &b) {
        // The five kids are two bare content numbers, an element, a marked content reference and
        // an object reference; they keep this order as children 0 to 4.
        b.set(21, element("Document", 20, "/K [0 1 22 0 R << /Type /MCR /MCID 7 /Pg 3 0 R /Stm 30 0 R >> << /Type /OBJR /Obj 31 0 R >>] /Lang (en) /T (Title)"));
        b.set(22, element("P", 21, "/K 2 /ID (p1) /Alt (alt) /ActualText (act) /E (exp) /R 4 /Pg 3 0 R"));
        b.set(30, "<< /Type /XObject >>");
        b.set(31, "<< /Type /Annot >>");
    });
    ASSERT_NE(t.root, nullptr);
    ASSERT_EQ(t.root->getNumChildren(), 1u);
    const StructElement *document = t.root->getChild(0);
    EXPECT_EQ(document->getType(), StructElementType::Document);
    EXPECT_STREQ(document->getTypeName(), "Document");
    EXPECT_TRUE(document->isGrouping());
    EXPECT_EQ(document->getLanguage()->toStr(), "en");
    EXPECT_EQ(document->getTitle()->toStr(), "Title");
    EXPECT_EQ(document->getParentRef(), (Ref { 20, 0 }));
    ASSERT_EQ(document->getNumChildren(), 5u);

    // A bare integer in K becomes a content child with that number as its MCID.
    EXPECT_EQ(document->getChild(0)->getMCID(), 0);
    EXPECT_TRUE(document->getChild(0)->isContent());
    EXPECT_STREQ(document->getChild(1)->getTypeName(), "MarkedContent");

    const StructElement *p = document->getChild(2);
    EXPECT_EQ(p->getType(), StructElementType::P);
    EXPECT_TRUE(p->isBlock());
    EXPECT_EQ(p->getParent(), document);
    EXPECT_EQ(p->getID()->toStr(), "p1");
    EXPECT_EQ(p->getAltText()->toStr(), "alt");
    EXPECT_EQ(p->getActualText()->toStr(), "act");
    EXPECT_EQ(p->getExpandedAbbr()->toStr(), "exp");
    EXPECT_EQ(p->getRevision(), 4u);
    ASSERT_EQ(p->getNumChildren(), 1u);
    Ref page;
    // The child is the bare number 2 and names no page, so the page comes from the Pg entry of its
    // parent P.
    ASSERT_TRUE(p->getChild(0)->getPageRef(page));
    EXPECT_EQ(page, (Ref { 3, 0 }));

    const StructElement *mcr = document->getChild(3);
    EXPECT_EQ(mcr->getMCID(), 7);
    Ref stm;
    ASSERT_TRUE(mcr->getStmRef(stm));
    EXPECT_EQ(stm, (Ref { 30, 0 }));
    // The MCR dictionary has its own Pg. Document has neither a Pg nor an ancestor with one, and
    // the pages of its children do not count for it.
    EXPECT_TRUE(mcr->hasPageRef());
    EXPECT_FALSE(document->hasPageRef());

    const StructElement *objr = document->getChild(4);
    EXPECT_EQ(objr->getType(), StructElementType::ObjectReference);
    EXPECT_EQ(objr->getObjectRef(), (Ref { 31, 0 }));
    EXPECT_TRUE(objr->isContent());
    // The object referred to is not read as part of the tree, so an object reference has no
    // children.
    EXPECT_EQ(objr->getNumChildren(), 0u);

    // With false as the second argument an element that is not content itself yields null. A
    // content child yields a string even when started from null, and the caller owns it, hence the
    // unique_ptr below.
    GooString *text = document->appendSubTreeText(nullptr, false);
    EXPECT_EQ(text, nullptr);
    std::unique_ptr<GooString> mcidText(document->getChild(0)->appendSubTreeText(nullptr, false));
    ASSERT_NE(mcidText, nullptr);
}

TEST(StructTreeRootTest, TaggedDocumentsWarnAboutTheirTopLevel)
{
    ErrorCapture errors;
    // MarkInfo makes the document a tagged one, which turns on the stricter checks of the top
    // level.
    Tree t("/K [21 0 R 22 0 R 5]", [](PdfBuilder &b) {
        b.set(21, element("P", 20));
        b.set(22, element("Sect", 20));
    }, "/MarkInfo << /Marked true >>");
    // The warnings about number and type do not remove anything: P and Sect both stay. Only the
    // integer 5 is dropped.
    EXPECT_EQ(t.root->getNumChildren(), 2u);
    EXPECT_TRUE(errors.contains(syntaxWarning, "K in StructTreeRoot has more than one children in a tagged PDF"));
    EXPECT_TRUE(errors.contains(syntaxWarning, "StructTreeRoot element of tagged PDF is wrong type (P)"));
    EXPECT_TRUE(errors.contains(syntaxWarning, "StructTreeRoot element of tagged PDF is wrong type (Sect)"));
    EXPECT_TRUE(errors.contains(syntaxWarning, "K has a child of wrong type (integer)"));
}

TEST(StructTreeRootTest, RoleMaps)
{
    ErrorCapture errors;
    // Foo leads through Bar to P and stops there, as P is a standard type. Loop maps to itself, A
    // runs in a circle through B and C, and Num maps to an integer. P has an entry too, so an
    // element written as P becomes a Span.
    Tree t("/RoleMap << /Foo /Bar /Bar /P /Loop /Loop /A /B /B /C /C /A /Num 3 /P /Span >> /K [21 0 R 22 0 R 23 0 R 24 0 R 25 0 R 26 0 R]",
           [](PdfBuilder &b) {
               b.set(21, element("Foo", 20));
               b.set(22, element("Loop", 20));
               b.set(23, element("A", 20));
               b.set(24, element("Num", 20));
               b.set(25, element("P", 20));
               b.set(26, element("Unmapped", 20));
           });
    // Object 21 ends as P and object 25 as Span. The other four resolve to no known type and are
    // left out, so the survivors move up to indexes 0 and 1.
    ASSERT_EQ(t.root->getNumChildren(), 2u);
    EXPECT_EQ(t.root->getChild(0)->getType(), StructElementType::P);
    EXPECT_EQ(t.root->getChild(1)->getType(), StructElementType::Span);
    // The message names the type written in the element, not the place where the mapping chain
    // broke off.
    EXPECT_TRUE(errors.contains(syntaxError, "StructElem object is wrong type (Loop)"));
    EXPECT_TRUE(errors.contains(syntaxError, "StructElem object is wrong type (A)"));
    EXPECT_TRUE(errors.contains(syntaxWarning, "RoleMap entry is wrong type (integer)"));
    EXPECT_TRUE(errors.contains(syntaxError, "StructElem object is wrong type (Unmapped)"));
    EXPECT_TRUE(errors.contains(syntaxWarning, "StructTreeRoot element could not be parsed"));
}

TEST(StructTreeRootTest, BadElementsAndChildren)
{
    ErrorCapture errors;
    Tree t("/K 21 0 R", [](PdfBuilder &b) {
        // Ten kids, of which only object 22 is usable. The others are a direct element dictionary,
        // three content dictionaries with a wrong MCID, Stm or Obj, a string, three faulty
        // elements and a link from 21 back to itself.
        b.set(21, element("Div", 20,
                          "/K [22 0 R << /Type /StructElem /S /P /P 21 0 R >> << /Type /MCR /MCID (x) >> << /Type /MCR /MCID 1 /Stm 5 >> "
                          "<< /Type /OBJR /Obj 6 >> (str) 23 0 R 24 0 R 25 0 R 21 0 R]"));
        b.set(22, element("P", 21, "/K 26 0 R"));
        b.set(23, "<< /Type /Bogus /S /P /P 21 0 R >>");
        // Objects 24 and 25 have no Type, and that alone is not held against them: they are
        // refused for a P that is no reference and an S that is no name.
        b.set(24, "<< /S /P /P 5 >>");
        b.set(25, "<< /P 21 0 R /S (P) >>");
        // Closes a longer loop, 22 to 26 and back to 22.
        b.set(26, element("Span", 22, "/K 22 0 R"));
    });
    const StructElement *div = t.root->getChild(0);
    ASSERT_NE(div, nullptr);
    ASSERT_EQ(div->getNumChildren(), 1u);
    const StructElement *p = div->getChild(0);
    ASSERT_EQ(p->getNumChildren(), 1u);
    // The Span itself is kept and only its link back to 22 is cut, so a loop costs the repeated
    // link and not the element holding it.
    EXPECT_EQ(p->getChild(0)->getNumChildren(), 0u);
    EXPECT_TRUE(errors.contains(syntaxError, "Structure element dictionary is not an indirect reference (dictionary)"));
    EXPECT_TRUE(errors.contains(syntaxError, "MCID object is wrong type (string)"));
    EXPECT_TRUE(errors.contains(syntaxError, "Stm object is wrong type (integer)"));
    EXPECT_TRUE(errors.contains(syntaxError, "Obj object is wrong type (integer)"));
    EXPECT_TRUE(errors.contains(syntaxWarning, "K has a child of wrong type (string)"));
    EXPECT_TRUE(errors.contains(syntaxError, "Type of StructElem object is wrong"));
    EXPECT_TRUE(errors.contains(syntaxError, "P object is wrong type (integer)"));
    EXPECT_TRUE(errors.contains(syntaxError, "S object is wrong type (string)"));
    EXPECT_TRUE(errors.contains(syntaxWarning, "Loop detected in structure tree, skipping subtree at object 22:0"));
    EXPECT_TRUE(errors.contains(syntaxWarning, "Loop detected in structure tree, skipping subtree at object 21:0"));
}

TEST(StructTreeRootTest, DeepTreesAreCut)
{
    Tree t("/K 21 0 R", [](PdfBuilder &b) {
        // Builds a chain of 2000 nested elements, objects 21 to 2020, each the only child of the
        // one before; the first has the root as its parent.
        for (int i = 21; i < 21 + 2000; ++i) {
            b.set(i, element("Div", i == 21 ? 20 : i - 1, "/K " + std::to_string(i + 1) + " 0 R"));
        }
    });
    ErrorCapture errors;
    int depth = 0;
    // Follows the first child downwards and counts the elements that have one, so the last element
    // reached is not counted.
    for (const StructElement *e = t.root->getChild(0); e && e->getNumChildren() > 0; e = e->getChild(0)) {
        ++depth;
    }
    // Legitimate nesting beyond 100 levels has to stay reachable; the exact limit is left open.
    EXPECT_GT(depth, 100);
    EXPECT_LT(depth, 2000);
}

TEST(StructTreeRootTest, ParentTreeLinksEntriesToElements)
{
    ErrorCapture errors;
    Tree t("/K [21 0 R] /ParentTree 30 0 R", [](PdfBuilder &b) {
        b.set(21, element("Sect", 20, "/K [22 0 R 23 0 R]"));
        b.set(22, element("P", 21, "/K 0"));
        b.set(23, element("H1", 21, "/K 1"));
        // Object 30 lists itself, and object 31 is reachable both directly and through 32. The
        // first visit to 31 supplies the entries; the second is reported as a loop too, although
        // no real cycle runs through it.
        b.set(30, "<< /Kids [31 0 R 32 0 R 30 0 R 7] >>");
        // Key 0 has an array of parents indexed by MCID, key 1 a single reference, key 2 an array
        // holding a number, and the last pair a string as its key.
        b.set(31, "<< /Nums [0 [22 0 R null 23 0 R] 1 21 0 R 2 [5] (k) 1] >>");
        b.set(32, "<< /Kids [31 0 R] >>");
    });
    EXPECT_EQ(t.root->findParentElement(0, 0), t.root->getChild(0)->getChild(0));
    // The null keeps its place in the array, so object 23 is still found at index 2. An index past
    // the end gives null as well.
    EXPECT_EQ(t.root->findParentElement(0, 1), nullptr);
    EXPECT_EQ(t.root->findParentElement(0, 2), t.root->getChild(0)->getChild(1));
    EXPECT_EQ(t.root->findParentElement(0, 3), nullptr);
    // Key 1 has a single element and not an array, so no MCID is passed. Key 2 had no valid entry
    // and key 9 does not exist; both give null.
    EXPECT_EQ(t.root->findParentElement(1), t.root->getChild(0));
    EXPECT_EQ(t.root->findParentElement(2), nullptr);
    EXPECT_EQ(t.root->findParentElement(9), nullptr);
    EXPECT_TRUE(errors.contains(syntaxError, "Kids item at position 3 is wrong type (integer)"));
    // Positions count the items of Nums, not the pairs: key 2 sits at position 4, and the 0 after
    // the slash is the index in its array. The string key is at position 6.
    EXPECT_TRUE(errors.contains(syntaxError, "Nums array item at position 4/0 is invalid type (integer)"));
    EXPECT_TRUE(errors.contains(syntaxError, "Nums item at position 6 is wrong type (string)"));
    EXPECT_TRUE(errors.contains(syntaxError, "Loop in ParentTree Kids at object 30"));
    EXPECT_TRUE(errors.contains(syntaxError, "Loop in ParentTree Kids at object 31"));
}

TEST(StructTreeRootTest, RepeatedParentTreeKeysLeaveNothingDangling)
{
    ErrorCapture errors;
    // Key 0 appears twice, first with four references to object 22 and then with one to object 21.
    Tree t("/K [21 0 R] /ParentTree << /Nums [0 [22 0 R 22 0 R 22 0 R 22 0 R] 0 [21 0 R] 1 [1 2 3] ] >>", [](PdfBuilder &b) {
        b.set(21, element("Sect", 20, "/K [22 0 R]"));
        b.set(22, element("P", 21));
    });
    // The later array replaces the earlier one as a whole. Index 0 is now the Sect, and index 1 is
    // null although the first array had object 22 there.
    EXPECT_EQ(t.root->findParentElement(0, 0), t.root->getChild(0));
    EXPECT_EQ(t.root->findParentElement(0, 1), nullptr);
}

TEST(StructTreeRootTest, OddNumsAndWrongKinds)
{
    ErrorCapture errors;
    Tree t("/ParentTree << /Nums [0 1 R] >> /K (x)", [](PdfBuilder &) {});
    EXPECT_EQ(t.root->getNumChildren(), 0u);
    EXPECT_TRUE(errors.contains(syntaxWarning, "K in StructTreeRoot is wrong type (string)"));

    // Without this, messages from the first tree could satisfy the checks that follow.
    errors.clear();
    // Nums is a list of pairs: 0 goes with 1, and 2 is left without a value.
    Tree odd("/ParentTree << /Nums [0 1 2] >>", [](PdfBuilder &) {});
    EXPECT_TRUE(errors.contains(syntaxError, "Nums array length is not a even (3)"));
    // Both entries are examined, so a wrong Kids does not keep the wrong Nums from being reported.
    Tree kids("/ParentTree << /Kids 5 /Nums 3 >>", [](PdfBuilder &) {});
    EXPECT_TRUE(errors.contains(syntaxError, "Kids object is wrong type (integer)"));
    EXPECT_TRUE(errors.contains(syntaxError, "Nums object is wrong type (integer)"));
}

TEST(StructTreeRootTest, OnlyAStructTreeRootDictionaryBuildsATree)
{
    NavDoc nav;
    // The catalog entry does lead to a dictionary here, but its Type is not StructTreeRoot, so no
    // tree is built, not even an empty one.
    nav.b.set(20, "<< /Type /Other /K [] >>");
    auto doc = nav.open("/StructTreeRoot 20 0 R");
    EXPECT_EQ(doc->getCatalog()->getStructTreeRoot(), nullptr);
    NavDoc none;
    // A catalog without the entry gives null as well, so callers have to test the pointer before
    // they use it.
    EXPECT_EQ(none.open()->getCatalog()->getStructTreeRoot(), nullptr);
}

} // namespace
