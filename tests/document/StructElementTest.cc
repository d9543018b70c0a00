// Structure attributes: owners, value checks per element type, user
// properties, class maps, revisions, and the attribute search with
// inheritance and owner ranks.

#include <gtest/gtest.h>

#include "document/Catalog.h"
#include "document/StructElement.h"
#include "document/StructTreeRoot.h"
#include "tests/document/NavTestHelpers.h"
#include "tests/support/ErrorCapture.h"

namespace {

// One top-level element (object 21) of the given type and entries; further
// objects from 22 on.
struct Element
{
    // The objects callback runs after 20 and 21 are set and before the document is opened, so it
    // can add objects that the entries refer to. If the catalog yields no tree root, element stays
    // null, and tests assert on it before use.
    Element(const std::string &type, const std::string &entries, const std::string &rootEntries = {},
            const std::function<void(PdfBuilder &)> &objects = {})
    {
        nav.b.set(20, "<< /Type /StructTreeRoot /K [21 0 R] " + rootEntries + " >>");
        nav.b.set(21, "<< /Type /StructElem /S /" + type + " /P 20 0 R " + entries + " >>");
        if (objects) {
            objects(nav.b);
        }
        doc = nav.open("/StructTreeRoot 20 0 R");
        StructTreeRoot *root = doc->getCatalog()->getStructTreeRoot();
        element = root ? root->getChild(0) : nullptr;
    }

    // Needs a non-null element and an index below getNumAttributes().
    const Attribute *attribute(int i) const { return element->getAttribute(i); }

    // Members are destroyed in reverse order, so doc goes before nav. element is a borrowed
    // pointer into the tree reached through doc and is of no use once this object is gone.
    NavDoc nav;
    std::unique_ptr<PDFDoc> doc;
    const StructElement *element = nullptr;
};

TEST(StructElementTest, LayoutAttributesAreCheckedAgainstTheElementType)
{
    // The capture has to exist before the element is built, because building it can already raise
    // the messages checked below.
    ErrorCapture errors;
    Element p("P", "/A << /O /Layout /Placement /Block /TextAlign /Diagonal /ColumnCount 2 /Bogus 1 >>");
    ASSERT_NE(p.element, nullptr);
    // Of the four entries besides O only Placement survives: TextAlign has an unknown value,
    // ColumnCount does not apply to P, and Bogus is no attribute at all. One bad entry does not
    // discard its neighbours.
    ASSERT_EQ(p.element->getNumAttributes(), 1u);
    EXPECT_EQ(p.attribute(0)->getType(), Attribute::Placement);
    EXPECT_EQ(p.attribute(0)->getOwner(), Attribute::Layout);
    EXPECT_STREQ(p.attribute(0)->getTypeName(), "Placement");
    EXPECT_STREQ(p.attribute(0)->getOwnerName(), "Layout");
    EXPECT_TRUE(p.attribute(0)->getValue()->isName("Block"));
    EXPECT_TRUE(errors.contains(syntaxWarning, "Attribute TextAlign value is of wrong type (name)"));
    EXPECT_TRUE(errors.contains(syntaxWarning, "Wrong Attribute 'ColumnCount' in element P"));
    EXPECT_TRUE(errors.contains(syntaxWarning, "Wrong Attribute 'Bogus' in element P"));

    // The same ColumnCount 2 is accepted on a Div, so the refusal above depends on the element
    // type and not on the value.
    Element div("Div", "/A << /O /Layout /ColumnCount 2 >>");
    EXPECT_EQ(div.element->getNumAttributes(), 1u);
}

TEST(StructElementTest, ValueChecks)
{
    struct Case
    {
        const char *type;
        const char *attribute;
        bool accepted;
    };
    // Each row becomes a document with a single attribute, so a failure points at one value.
    // BorderColor takes one triple or four of them, which is why four plain numbers fail, as does
    // a component of 2. RowSpan wants an integer of at least 1, so both 2.0 and 0 are refused.
    // Empty arrays pass for Headers and ColumnGap.
    const Case cases[] = {
        { "P", "/BorderColor [1 0 0]", true },
        { "P", "/BorderColor [[1 0 0] [0 1 0] [0 0 1] [0 0 0]]", true },
        { "P", "/BorderColor [1 0 0 1]", false },
        { "P", "/BorderColor [2 0 0]", false },
        { "P", "/BorderStyle [/Solid /Dotted /None /Inset]", true },
        { "P", "/BorderThickness -1", false },
        { "P", "/Padding [1 2 3 4]", true },
        { "P", "/BBox [0 0 10 10]", true },
        { "P", "/BBox [0 0 10]", false },
        { "P", "/Width /Auto", true },
        { "P", "/Width /Wide", false },
        { "TD", "/RowSpan 2", true },
        { "TD", "/RowSpan 2.0", false },
        { "TD", "/RowSpan 0", false },
        { "TH", "/Headers [(a) (b)]", true },
        { "TH", "/Headers [(a) 1]", false },
        { "TH", "/Headers []", true },
        { "Div", "/ColumnGap []", true },
        { "Div", "/ColumnWidths [1 2.5]", true },
        { "Div", "/ColumnCount 0", false },
        { "Span", "/LineHeight /Normal", true },
        { "Span", "/GlyphOrientationVertical /-90", true },
        { "Span", "/TextDecorationType /Blink", false },
        { "Ruby", "/RubyAlign /Distribute", true },
        { "L", "/ListNumbering /UpperRoman", true },
        { "L", "/ListNumbering /Roman", false },
    };
    ErrorCapture errors;
    for (const Case &c : cases) {
        // Only the ListNumbering rows contain "List" and get that owner. The rest use Layout, even
        // RowSpan and Headers on table cells, so their acceptance shows that the value check does
        // not hinge on a matching owner.
        const std::string owner = std::string(c.attribute).find("List") != std::string::npos ? "List" : "Layout";
        Element e(c.type, "/A << /O /" + owner + " " + c.attribute + " >>");
        ASSERT_NE(e.element, nullptr) << c.attribute;
        // A refused value leaves no attribute behind, not one holding a default, so the count
        // alone decides the case.
        EXPECT_EQ(e.element->getNumAttributes(), c.accepted ? 1u : 0u) << c.type << " " << c.attribute;
    }
}

TEST(StructElementTest, OwnersAndUserProperties)
{
    ErrorCapture errors;
    // The P array mixes good and bad items: color and size are complete, "bad" has no V, 7 is no
    // dictionary, the next has a number as its name, and h has a usable N and V but wrong F and H.
    // The three dictionaries after it have an unknown owner, a numeric owner and no owner.
    Element e("Span",
              "/A [<< /O /UserProperties /P [<< /N (color) /V /red /F (Red) /H true >> << /N /size /V 12 >> << /N (bad) >> 7 "
              "<< /N 5 /V 1 >> << /N (h) /V 1 /F 2 /H 3 >>] >> << /O /Bogus /Placement /Block >> << /O 5 >> << /Placement /Block >>]");
    // color, size and h remain. A wrong F or H costs only that detail, while a missing V or a
    // wrong N drops the whole item, and the dictionaries without a valid owner add nothing.
    ASSERT_EQ(e.element->getNumAttributes(), 3u);
    const Attribute *color = e.attribute(0);
    EXPECT_EQ(color->getType(), Attribute::UserProperty);
    EXPECT_EQ(color->getOwner(), Attribute::UserProperties);
    // For a user property the type name is the text of N, which may be a string, as here, or a
    // name, as for size.
    EXPECT_STREQ(color->getTypeName(), "color");
    EXPECT_EQ(color->getName()->toStr(), "color");
    // The formatted text comes from F and not from the value red in V; without F, as for size, it
    // is null.
    EXPECT_EQ(color->getFormattedValue()->toStr(), "Red");
    EXPECT_TRUE(color->isHidden());
    EXPECT_STREQ(e.attribute(1)->getTypeName(), "size");
    EXPECT_EQ(e.attribute(1)->getFormattedValue(), nullptr);
    // This is h, whose H is the integer 3: the entry is reported and the property counts as
    // visible.
    EXPECT_FALSE(e.attribute(2)->isHidden());
    // A missing V reads as a null object, hence the type named in the message.
    EXPECT_TRUE(errors.contains(syntaxError, "V object is wrong type (null)"));
    EXPECT_TRUE(errors.contains(syntaxWarning, "Item in P is invalid"));
    EXPECT_TRUE(errors.contains(syntaxWarning, "Item in P is wrong type (integer)"));
    EXPECT_TRUE(errors.contains(syntaxError, "N object is wrong type (integer)"));
    EXPECT_TRUE(errors.contains(syntaxWarning, "F object is wrong type (integer)"));
    EXPECT_TRUE(errors.contains(syntaxWarning, "H object is wrong type (integer)"));
    EXPECT_TRUE(errors.contains(syntaxWarning, "O object is invalid value (Bogus)"));
    EXPECT_TRUE(errors.contains(syntaxWarning, "O is wrong type (integer)"));

    Object value(1);
    Attribute formatted(GooString("n"), &value);
    formatted.setFormattedValue("text");
    EXPECT_EQ(formatted.getFormattedValue()->toStr(), "text");
    // Passing null removes the text set just before, so the getter returns null again and not an
    // empty string.
    formatted.setFormattedValue(nullptr);
    EXPECT_EQ(formatted.getFormattedValue(), nullptr);
}

TEST(StructElementTest, RevisionsFromAttributeArrays)
{
    ErrorCapture errors;
    // A number in the array belongs to the dictionary before it, so 3 applies to both SpaceBefore
    // and SpaceAfter. TextIndent has no number after it and keeps revision 0. The string is
    // reported and skipped.
    Element e("P", "/A [<< /O /Layout /SpaceBefore 1 /SpaceAfter 2 >> 3 << /O /Layout /TextIndent 4 >> (x)]");
    ASSERT_EQ(e.element->getNumAttributes(), 3u);
    EXPECT_EQ(e.attribute(0)->getRevision(), 3u);
    EXPECT_EQ(e.attribute(1)->getRevision(), 3u);
    EXPECT_EQ(e.attribute(2)->getRevision(), 0u);
    EXPECT_TRUE(errors.contains(syntaxWarning, "A item is wrong type (string)"));
    // Here A is neither a dictionary nor an array, which is reported with a message of its own.
    Element wrong("P", "/A 5");
    EXPECT_TRUE(errors.contains(syntaxWarning, "A is wrong type (integer)"));
}

TEST(StructElementTest, ClassAttributesYieldToDirectOnes)
{
    ErrorCapture errors;
    // The class offers TextAlign and SpaceAfter, followed by revision 4 and a stray string. The
    // element has its own TextAlign, so the class adds only SpaceAfter and the total is two, not
    // three.
    Element e("P", "/A << /O /Layout /TextAlign /Center >> /C /body",
              "/ClassMap << /body [<< /O /Layout /TextAlign /End /SpaceAfter 5 >> 4 (x)] /bad 3 >>");
    ASSERT_EQ(e.element->getNumAttributes(), 2u);
    EXPECT_TRUE(e.element->findAttribute(Attribute::TextAlign)->getValue()->isName("Center"));
    EXPECT_EQ(e.element->findAttribute(Attribute::SpaceAfter)->getValue()->getInt(), 5);
    EXPECT_TRUE(errors.contains(syntaxWarning, "C item is wrong type (string)"));
    // The class exists but maps to an integer. The message speaks of C, the entry through which
    // the class was reached, and not of ClassMap.
    Element bad("P", "/C /bad", "/ClassMap << /bad 3 >>");
    EXPECT_TRUE(errors.contains(syntaxWarning, "C object is wrong type (integer)"));
}

TEST(StructElementTest, FindAttributeInheritsAndRanksOwners)
{
    // The chain is LI (21), LBody (22), P (23) and then marked content 0. Attributes sit on LI
    // alone, so whatever is found further down must have been inherited.
    Element e("LI", "/A [<< /O /Layout /TextAlign /Center /Placement /Block >> << /O /CSS-1.00 /TextAlign /End >>] /K 22 0 R", {},
              [](PdfBuilder &b) {
                  b.set(22, "<< /Type /StructElem /S /LBody /P 21 0 R /K 23 0 R >>");
                  b.set(23, "<< /Type /StructElem /S /P /P 22 0 R /K 0 >>");
              });
    // Holds the LI element, the only one in the chain with attributes of its own.
    const StructElement *div = e.element;
    // Both TextAlign entries are kept because their owners differ; Placement is the third.
    ASSERT_EQ(div->getNumAttributes(), 3u);
    const StructElement *p = div->getChild(0)->getChild(0);
    ASSERT_NE(p, nullptr);
    const StructElement *mcid = p->getChild(0);
    ASSERT_NE(mcid, nullptr);

    // With no owner given, the CSS-1.00 entry outranks the Layout one. Naming an owner limits the
    // search to it: Layout finds its own entry, and List gives null with no fallback to the
    // others.
    EXPECT_EQ(div->findAttribute(Attribute::TextAlign)->getOwner(), Attribute::CSS_1_00);
    EXPECT_EQ(div->findAttribute(Attribute::TextAlign, false, Attribute::Layout)->getOwner(), Attribute::Layout);
    EXPECT_EQ(div->findAttribute(Attribute::TextAlign, false, Attribute::List), nullptr);
    // Without inheritance P sees only its own attributes, of which it has none. With it the search
    // climbs through LBody to LI and applies the same owner ranking there.
    EXPECT_EQ(p->findAttribute(Attribute::TextAlign, false), nullptr);
    ASSERT_NE(p->findAttribute(Attribute::TextAlign, true), nullptr);
    EXPECT_EQ(p->findAttribute(Attribute::TextAlign, true)->getOwner(), Attribute::CSS_1_00);
    EXPECT_NE(mcid->findAttribute(Attribute::TextAlign, true), nullptr);
    // LI does have Placement, but it is not an inheritable attribute, so asking for inheritance
    // does not help.
    EXPECT_EQ(p->findAttribute(Attribute::Placement, true), nullptr);
    EXPECT_EQ(div->findAttribute(Attribute::UserProperty, true), nullptr);
}

TEST(StructElementTest, TypeTablesAndDefaults)
{
    // Without an element the name is looked up among all types, whatever element they apply to.
    EXPECT_EQ(Attribute::getTypeForName("ColumnCount"), Attribute::ColumnCount);
    EXPECT_EQ(Attribute::getTypeForName("Role"), Attribute::Role);
    EXPECT_EQ(Attribute::getTypeForName("Nope"), Attribute::Unknown);
    EXPECT_TRUE(Attribute::getDefaultValue(Attribute::Placement)->isName("Inline"));
    EXPECT_TRUE(Attribute::getDefaultValue(Attribute::Padding)->isReal());
    EXPECT_EQ(Attribute::getDefaultValue(Attribute::RowSpan)->getInt(), 1);
    EXPECT_TRUE(Attribute::getDefaultValue(Attribute::checked)->isName("off"));
    // Some attributes have no default, so callers must be ready for null.
    EXPECT_EQ(Attribute::getDefaultValue(Attribute::BBox), nullptr);

    // Block and inline are not opposites: a Figure is neither.
    Element figure("Figure", "");
    EXPECT_FALSE(figure.element->isBlock());
    EXPECT_FALSE(figure.element->isInline());
    Element link("Link", "");
    EXPECT_TRUE(link.element->isInline());
    // Given an element, the lookup also checks that the attribute applies to it. ColumnCount does
    // not apply to Link, so the name found above is Unknown here. The cast is needed because the
    // parameter is a non-const pointer.
    EXPECT_EQ(Attribute::getTypeForName("ColumnCount", const_cast<StructElement *>(link.element)), Attribute::Unknown);
}

} // namespace
