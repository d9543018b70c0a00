/*
 * Tests how a form's field tree is built from a document and then searched, named, reset and
 * joined to the page's annotations. Many inputs are broken on purpose, with repeated or dangling
 * references, parent loops, shared kids and extreme nesting, and the tests check both the tree
 * that results and the messages reported. Small cases go through a fixture whose bodies are
 * numbered from object 5; the large ones assemble a document with the builder, where object 4 is
 * the AcroForm and 5 the root field. Error captures are created before the document opens, since
 * building the tree is what reports.
 */
#include <chrono>
#include <cstdio>

#include <gtest/gtest.h>

#include "annotations/AnnotWidget.h"
#include "annotations/Annots.h"
#include "document/Page.h"
#include "syntax/Dict.h"
#include "tests/forms/FormTreeTestHelpers.h"
#include "tests/support/ErrorCapture.h"
#include "tests/support/PdfBuilder.h"

namespace {

// Counts the fields of a subtree, stopping at limit.
int countFields(FormField *field, int limit)
{
    int n = 1;
    for (int i = 0; i < field->getNumChildren() && n < limit; ++i) {
        // The child gets only what is left of the limit, so the total never goes above it. A tree
        // that came out far too large therefore ends the count early and shows up as a wrong
        // number.
        n += countFields(field->getChildren(i), limit - n);
    }
    return n;
}

TEST(FormTreeTest, RootFieldsSkipBadAndRepeatedEntries)
{
    // Object 5 is a good field, 6 is the number 42 and 99 does not exist. A repeated reference is
    // dropped without a message, the other bad entries with one, and the good field survives each
    // time. A Fields entry that is no array still gives a form, with no roots.
    const struct
    {
        std::string fields;
        int roots;
        std::string message;
    } rows[] = {
        { "[5 0 R 5 0 R]", 1, "" },
        { "[<< /T (d) /FT /Tx >> 5 0 R]", 1, "Direct object in rootFields" },
        { "[99 0 R 5 0 R]", 1, "Reference in Fields array to an invalid or non existent object" },
        { "[6 0 R 5 0 R]", 1, "Reference in Fields array to an invalid or non existent object" },
        { "7", 0, "Can't get Fields array" },
    };
    for (const auto &row : rows) {
        ErrorCapture errors;
        FormFixture f({ "<< /T (a) /FT /Tx /Subtype /Widget /Rect [0 0 10 10] >>", "42" }, row.fields);
        ASSERT_NE(f.form, nullptr) << row.fields;
        EXPECT_EQ(f.form->getNumFields(), row.roots) << row.fields;
        if (row.message.empty()) {
            EXPECT_TRUE(errors.empty()) << row.fields;
        } else {
            EXPECT_TRUE(errors.contains(row.message)) << row.fields;
        }
    }
}

TEST(FormTreeTest, KidsBuildFieldsAndWidgets)
{
    ErrorCapture errors;
    // 5: parent with a field kid (6), a widget kid (7 is refused after a
    // field), a loop back to 5, a kid without Parent or Subtype (8), a
    // direct kid, a non-dictionary.
    FormFixture f({ "<< /T (p) /FT /Tx /Kids [6 0 R 7 0 R 5 0 R 8 0 R << /Parent 5 0 R >> 9 0 R] >>", "<< /T (c) /Parent 5 0 R /Subtype /Widget /Rect [0 0 1 1] >>", "<< /Subtype /Widget /Rect [0 0 1 1] >>",
                    "<< /T (x) >>", "12" },
                  "[5 0 R]");
    ASSERT_EQ(f.form->getNumFields(), 1);
    FormField *root = f.form->getRootField(0);
    EXPECT_FALSE(root->isTerminal());
    // Of the six kids only object 6 becomes a child. The root has a field below it and so is not
    // terminal.
    ASSERT_EQ(root->getNumChildren(), 1);
    FormField *child = root->getChildren(0);
    EXPECT_TRUE(child->isTerminal());
    ASSERT_EQ(child->getNumWidgets(), 1);
    // Object 6 is field and widget in one dictionary, so the widget carries the field's own
    // reference. Its type comes from the parent's FT.
    EXPECT_EQ(child->getWidget(0)->getRef(), (Ref { 6, 0 }));
    EXPECT_EQ(child->getType(), formText);
    EXPECT_TRUE(errors.contains(syntaxWarning, "Field can't have both Widget AND Field as kids"));
    EXPECT_TRUE(errors.contains(syntaxError, "Invalid form field renference"));
    EXPECT_TRUE(errors.contains(syntaxError, "Form field child is not a dictionary"));
    EXPECT_EQ(child->getWidget(0)->getWidgetAnnotation() != nullptr, true);
}

TEST(FormTreeTest, AcroFormEntries)
{
    // Values of the wrong type or range fall back to defaults: NeedAppearances 1 is not a boolean,
    // and Q must lie in 0 to 2, so 3 and -1 give 0. A DR without Font counts as no resources, and
    // a DA that is a number as no default appearance.
    const struct
    {
        std::string extra;
        bool needAppearances;
        int quadding;
        bool resources;
        bool da;
    } rows[] = {
        { "/NeedAppearances true /Q 2 /DA (/Helv 0 Tf) /DR << /Font << /Helv 6 0 R >> >>", true, 2, true, true },
        { "/NeedAppearances 1 /Q 3 /DR << /XObject << >> >>", false, 0, false, false },
        { "/Q -1 /DA 5", false, 0, false, false },
    };
    for (const auto &row : rows) {
        FormFixture f({ "<< /T (a) /FT /Tx /Subtype /Widget /Rect [0 0 10 10] >>", "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>" }, "[5 0 R]", "", row.extra);
        ASSERT_NE(f.form, nullptr);
        EXPECT_EQ(f.form->getNeedAppearances(), row.needAppearances) << row.extra;
        EXPECT_EQ(static_cast<int>(f.form->getTextQuadding()), row.quadding) << row.extra;
        EXPECT_EQ(f.form->getDefaultResources() != nullptr, row.resources) << row.extra;
        // The raw object and the parsed resources have to agree: a rejected DR is not left
        // readable through the object.
        EXPECT_EQ(f.form->getDefaultResourcesObj()->isDict(), row.resources) << row.extra;
        EXPECT_EQ(f.form->getDefaultAppearance() != nullptr, row.da) << row.extra;
    }
}

TEST(FormTreeTest, InheritedAttributes)
{
    // Each attribute stands on the parent and is read from the kid. An out-of-range Q counts as
    // absent, so hasTextQuadding is false while the getter still answers 0. Only bit 1 of Ff means
    // read-only, so 4 leaves the kid writable.
    const struct
    {
        std::string parent;
        bool hasQuadding;
        int quadding;
        bool readOnly;
    } rows[] = {
        { "/Q 1 /Ff 1", true, 1, true },
        { "/Q 3 /Ff 4", false, 0, false },
        { "/Q -1", false, 0, false },
    };
    for (const auto &row : rows) {
        FormFixture f({ "<< /T (p) /FT /Tx /Kids [6 0 R] " + row.parent + " >>", "<< /T (k) /Parent 5 0 R /Subtype /Widget /Rect [0 0 1 1] >>" }, "[5 0 R]");
        FormField *kid = f.field("p.k");
        ASSERT_NE(kid, nullptr);
        EXPECT_EQ(kid->hasTextQuadding(), row.hasQuadding) << row.parent;
        EXPECT_EQ(static_cast<int>(kid->getTextQuadding()), row.quadding) << row.parent;
        EXPECT_EQ(kid->isReadOnly(), row.readOnly) << row.parent;
    }
}

TEST(FormTreeTest, FullyQualifiedNames)
{
    // Parts are joined with a period. One UTF-16 part makes the whole name UTF-16 with a single
    // leading FE FF, so (a) and <FEFF0062> give 00 61 00 2E 00 62 after the mark. If all parts are
    // plain bytes the name stays plain. A kid without T adds neither text nor period.
    struct Row
    {
        std::string parentT;
        std::string kidT; // empty: no T
        std::string name;
    };
    const Row rows[] = {
        { "(a)", "<FEFF0062>", "FE FF 00 61 00 2E 00 62" },
        { "<FEFF0061>", "(b)", "FE FF 00 61 00 2E 00 62" },
        { "(b)", "", "62" },
        { "<FEFF0062>", "", "FE FF 00 62" },
        { "(a)", "(b)", "61 2E 62" },
    };
    for (const Row &row : rows) {
        FormFixture f({ "<< /T " + row.parentT + " /FT /Tx /Kids [6 0 R] >>", "<< " + (row.kidT.empty() ? std::string() : "/T " + row.kidT) + " /Parent 5 0 R /Subtype /Widget /Rect [0 0 1 1] >>" }, "[5 0 R]");
        // The kid is reached by position because its name is the thing under test; this also works
        // for a kid without T.
        FormField *kid = f.form->getRootField(0)->getChildren(0);
        EXPECT_EQ(hexOf(kid->getFullyQualifiedName()->toStr()), row.name) << row.parentT << " " << row.kidT;
    }

    FormFixture three({ "<< /T (c) /Kids [6 0 R] >>", "<< /T (b) /Parent 5 0 R /Kids [7 0 R] >>", "<< /T (a) /Parent 6 0 R /FT /Tx /Subtype /Widget /Rect [0 0 1 1] >>" }, "[5 0 R]");
    EXPECT_NE(three.field("c.b.a"), nullptr);
    // Containers are never found by name or reference.
    EXPECT_EQ(three.field("c.b"), nullptr);
    EXPECT_EQ(three.form->findFieldByRef({ 6, 0 }), nullptr);
    // The terminal field is found both ways, and both lookups give the same object.
    EXPECT_EQ(three.form->findFieldByRef({ 7, 0 }), three.field("c.b.a"));
}

TEST(FormTreeTest, ParentLoopWhileNamingIsReportedOnce)
{
    ErrorCapture errors;
    // 6 names 7 as parent and 7 names 6: the name walk loops.
    FormFixture f({ "<< /T (r) /FT /Tx /Kids [6 0 R] >>", "<< /T (k) /Parent 7 0 R /Subtype /Widget /Rect [0 0 1 1] >>", "<< /T (q) /Parent 6 0 R >>" }, "[5 0 R]");
    FormField *kid = f.form->getRootField(0)->getChildren(0);
    const GooString *name = kid->getFullyQualifiedName();
    EXPECT_TRUE(errors.contains(syntaxError, "FormField: Loop while trying to look for Parents"));
    errors.clear();
    // Getting the same pointer with no new message shows that the result is kept and the looping
    // parents are not walked again.
    EXPECT_EQ(kid->getFullyQualifiedName(), name);
    EXPECT_TRUE(errors.empty());
}

TEST(FormTreeTest, LookupByNameOrReference)
{
    // Object 6 is named "5 0 X", which starts like a reference but is not one, so it must be
    // looked up as a name.
    FormFixture f({ "<< /T (a) /FT /Tx /Subtype /Widget /Rect [0 0 1 1] >>", "<< /T (5 0 X) /FT /Tx /Subtype /Widget /Rect [0 0 1 1] >>", "<< /T <FEFF0041> /FT /Tx /Subtype /Widget /Rect [0 0 1 1] >>" },
                  "[5 0 R 6 0 R 7 0 R]");
    const struct
    {
        std::string text;
        int found; // object number, 0 for none
    } rows[] = {
        { "5 0 R", 5 }, { "6 0 R", 6 }, { "9 0 R", 0 }, { "5 0 X", 6 }, { "a", 5 }, { "b", 0 },
        // UTF-16 names with a zero byte never match: the text searched for
        // ends at its first zero byte.
        { std::string("\xfe\xff\0A", 4), 0 },
    };
    for (const auto &row : rows) {
        // In the last row the explicit length 4 keeps the zero byte in the string; without it the
        // text would end after two bytes.
        FormField *field = f.form->findFieldByFullyQualifiedNameOrRef(row.text);
        EXPECT_EQ(field ? field->getRef().num : 0, row.found) << row.text;
    }
}

TEST(FormTreeTest, SharedKidsAreBuiltOnce)
{
    // 40 levels, two nodes each; both nodes of a level have the two nodes of
    // the next level as kids. Walked naively that is 2^40 fields.
    PdfBuilder b;
    // The minimal one-page document takes objects 1 to 3. Replacing the catalog lets it point at
    // object 4, which the next add creates.
    b.addMinimalDocument(1);
    b.set(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm 4 0 R >>");
    b.add("<< /Fields [5 0 R] >>");
    const int levels = 40;
    // Maps a node to its object number: level 0 is 6 and 7, level 1 is 8 and 9, level 39 is 84 and
    // 85. Objects have to be added in exactly this order for the references to hold.
    auto num = [](int level, int side) { return 6 + 2 * level + side; };
    b.add("<< /T (root) /FT /Tx /Kids [6 0 R 7 0 R] >>");
    for (int level = 0; level < levels; ++level) {
        for (int side = 0; side < 2; ++side) {
            // Both nodes of a level name side 0 of the level above as Parent, although both nodes
            // above list them as kids. Objects 8 and 9 name 6, yet 7 lists them too.
            const std::string parent = level == 0 ? "5" : std::to_string(num(level - 1, 0));
            std::string body = "<< /T (n" + std::to_string(side) + ") /Parent " + parent + " 0 R";
            if (level + 1 < levels) {
                body += " /Kids [" + std::to_string(num(level + 1, 0)) + " 0 R " + std::to_string(num(level + 1, 1)) + " 0 R]";
            } else {
                body += " /Subtype /Widget /Rect [0 0 1 1]";
            }
            b.add(body + " >>");
        }
    }
    const auto start = std::chrono::steady_clock::now();
    auto doc = openFormBytes(b.build());
    Form *form = doc->getCatalog()->getForm();
    ASSERT_NE(form, nullptr);
    ASSERT_EQ(form->getNumFields(), 1);
    // The root plus 2 * 40 nodes makes 81. The limit of 1000 leaves room for duplicates to show as
    // a larger count without the walk itself exploding.
    EXPECT_EQ(countFields(form->getRootField(0), 1000), 1 + 2 * levels);
    // The time covers opening, building and counting. The bound is generous: it only has to tell a
    // linear build from an exponential one.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

TEST(FormTreeTest, CyclesAndDeepNesting)
{
    {
        // The kid lists the root again: the root is not built a second time.
        ErrorCapture errors;
        // Fields also lists object 6, which is already built as a kid of 5, so there is one root.
        // The count is r, k and w, and neither repetition is reported.
        FormFixture f({ "<< /T (r) /FT /Tx /Kids [6 0 R] >>", "<< /T (k) /Parent 5 0 R /Kids [5 0 R 7 0 R] >>", "<< /T (w) /Parent 6 0 R /Subtype /Widget /Rect [0 0 1 1] >>" }, "[5 0 R 6 0 R]");
        ASSERT_EQ(f.form->getNumFields(), 1);
        EXPECT_EQ(countFields(f.form->getRootField(0), 100), 3);
        EXPECT_NE(f.field("r.k.w"), nullptr);
        EXPECT_TRUE(errors.empty());
    }
    {
        // 100000 nested fields: built up to the depth limit, no crash.
        ErrorCapture errors;
        PdfBuilder b;
        b.addMinimalDocument(1);
        b.set(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm 4 0 R >>");
        b.add("<< /Fields [5 0 R] >>");
        const int depth = 100000;
        // Each object names the one before it as Parent and the one after it as its only kid. The
        // first has no Parent, and the last is the widget.
        for (int i = 0; i < depth; ++i) {
            const int self = 5 + i;
            std::string body = "<< /T (f) /FT /Tx";
            if (i > 0) {
                body += " /Parent " + std::to_string(self - 1) + " 0 R";
            }
            body += i + 1 < depth ? " /Kids [" + std::to_string(self + 1) + " 0 R]" : " /Subtype /Widget /Rect [0 0 1 1]";
            b.add(body + " >>");
        }
        auto doc = openFormBytes(b.build());
        Form *form = doc->getCatalog()->getForm();
        ASSERT_NE(form, nullptr);
        ASSERT_EQ(form->getNumFields(), 1);
        // The limit is one above the depth, so a tree built in full would be counted in full and
        // fail the check below.
        const int built = countFields(form->getRootField(0), depth + 1);
        // The bounds are loose, so the exact nesting limit can change without touching this test:
        // real nesting has to work, and the chain has to be cut.
        EXPECT_GT(built, 50);
        EXPECT_LT(built, depth);
        EXPECT_TRUE(errors.contains("nested too deeply"));
    }
}

TEST(FormTreeTest, WidgetNumbers)
{
    // The page goes in the bits from 16 up and the index in the low 16, so page 3 with index 2 is
    // 196610. Decoding has to give the same pair back.
    EXPECT_EQ(FormWidget::encodeID(3, 1), (3u << 16) + 1);
    EXPECT_EQ(FormWidget::encodeID(3, 2), (3u << 16) + 2);
    unsigned page = 0, index = 0;
    FormWidget::decodeID((3u << 16) + 2, &page, &index);
    EXPECT_EQ(page, 3u);
    EXPECT_EQ(index, 2u);
}

TEST(FormTreeTest, PageWidgetsShareTheFormsAnnotations)
{
    // 5 and 6 are form fields on the page; 7 is a widget no field lists and
    // becomes a standalone field; 8 is a direct widget.
    FormFixture f({ "<< /T (a) /FT /Tx /Subtype /Widget /Rect [0 0 10 10] /P 3 0 R >>", "<< /T (b) /FT /Btn /Subtype /Widget /Rect [0 20 10 30] /AP << /N << /On 8 0 R /Off 8 0 R >> >> >>",
                    "<< /T (s) /FT /Tx /Subtype /Widget /Rect [20 0 30 10] /V (x) >>", "<< /Type /XObject /Subtype /Form /BBox [0 0 1 1] /Length 0 >>" },
                  "[5 0 R 6 0 R]", "[5 0 R 6 0 R 7 0 R << /Subtype /Widget /Rect [0 0 1 1] /FT /Tx >>]");
    Page *page = f.doc->getPage(1);
    Annots *annots = page->getAnnots();
    // All four entries become annotations, the direct dictionary included.
    ASSERT_EQ(annots->getNumAnnots(), 4);
    FormWidget *a = f.form->findWidgetByRef({ 5, 0 });
    ASSERT_NE(a, nullptr);
    // Pointer equality matters here: form and page must share one annotation object, or a change
    // made through one would not be seen through the other.
    EXPECT_EQ(static_cast<Annot *>(a->getWidgetAnnotation()), annots->getAnnot(0));
    EXPECT_EQ(static_cast<AnnotWidget *>(annots->getAnnot(0))->getField(), f.field("a"));
    EXPECT_TRUE(page->hasStandaloneFields());

    std::unique_ptr<FormPageWidgets> widgets = page->getFormWidgets();
    // One fewer than the annotations: the direct widget gets no form widget.
    ASSERT_EQ(widgets->getNumWidgets(), 3);
    EXPECT_EQ(widgets->getWidget(0)->getRef(), (Ref { 5, 0 }));
    EXPECT_EQ(widgets->getWidget(1)->getRef(), (Ref { 6, 0 }));
    EXPECT_EQ(widgets->getWidget(2)->getRef(), (Ref { 7, 0 }));
    // Page 1 and position 2 in the page's widget list.
    EXPECT_EQ(widgets->getWidget(2)->getID(), FormWidget::encodeID(1, 2));
    FormField *standalone = widgets->getWidget(2)->getField();
    EXPECT_TRUE(standalone->isStandAlone());
    // The standalone field's widget is the page's annotation.
    EXPECT_EQ(static_cast<Annot *>(widgets->getWidget(2)->getWidgetAnnotation()), annots->getAnnot(2));
    // Field and annotation work on the same dictionary, so an edit through the standalone field
    // also reaches the page.
    EXPECT_EQ(standalone->getObj()->getDict(), annots->getAnnot(2)->getDict());

    // The 7 is a value no edge of the rectangle has, so a call that wrote nothing would be
    // noticed.
    double x1 = 7, y1 = 7, x2 = 7, y2 = 7;
    a->getRect(&x1, &y1, &x2, &y2);
    EXPECT_EQ(x2, 10);
}

TEST(FormTreeTest, GetRectWithoutAnnotationLeavesOutputs)
{
    // A field of undefined type gets no widget: build one by hand.
    FormFixture f({ "<< /T (a) /FT /Tx /Subtype /Widget /Rect [0 0 10 10] >>" }, "[5 0 R]");
    // The copy gives the hand-built field an object of its own to take over, while the form's
    // field keeps the original.
    Object dict = f.field("a")->getObj()->copy();
    FormFieldText loose(f.doc.get(), std::move(dict), { 5, 0 }, nullptr, nullptr);
    ASSERT_EQ(loose.getNumWidgets(), 1);
    double x1 = 7, y1 = 7, x2 = 7, y2 = 7;
    // No annotation was attached to this widget, so there is no rectangle to report and the
    // outputs keep their 7.
    loose.getWidget(0)->getRect(&x1, &y1, &x2, &y2);
    EXPECT_EQ(x1, 7);
    EXPECT_EQ(y2, 7);
    // The point lies inside the dictionary's Rect, but without an annotation the answer is still
    // false.
    EXPECT_FALSE(loose.getWidget(0)->inRect(1, 1));
}

TEST(FormTreeTest, UndefinedTypeGetsNoWidget)
{
    ErrorCapture errors;
    FormFixture f({ "<< /T (a) /Subtype /Widget /Rect [0 0 10 10] >>" }, "[5 0 R]");
    ASSERT_EQ(f.form->getNumFields(), 1);
    FormField *field = f.form->getRootField(0);
    // FT is missing here and there is no parent to inherit it from. The field still joins the tree
    // as a terminal one, but callers must be ready for zero widgets.
    EXPECT_EQ(field->getType(), formUndefined);
    EXPECT_TRUE(field->isTerminal());
    EXPECT_EQ(field->getNumWidgets(), 0);
    EXPECT_TRUE(errors.contains(syntaxWarning, "SubType on non-terminal field, invalid document?"));
}

TEST(FormTreeTest, CreateFieldFromNonDictionaryIsNull)
{
    FormFixture f({ "<< /T (a) /FT /Tx /Subtype /Widget /Rect [0 0 10 10] >>" }, "[5 0 R]");
    // Holds the object numbers already met while a tree is being built; the call needs one even
    // for a single field.
    std::set<int> visited;
    EXPECT_EQ(Form::createFieldFromDict(Object(5), f.doc.get(), { 9, 0 }, nullptr, &visited), nullptr);
}

TEST(FormTreeTest, NoAcroFormMeansNoForm)
{
    PdfBuilder b;
    b.addMinimalDocument(1);
    auto doc = openFormBytes(b.build());
    EXPECT_EQ(doc->getCatalog()->getForm(), nullptr);
    // getForm only looks, while getCreateForm makes an empty form when there is none. From then on
    // getForm returns that same object, so fields added to it are not lost.
    Form *created = doc->getCatalog()->getCreateForm();
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(created->getNumFields(), 0);
    EXPECT_EQ(doc->getCatalog()->getForm(), created);
}

TEST(FormTreeTest, ResetByNamesAndExclusions)
{
    // Only the parent has a DV, so x and y show an inherited default, while z has none and loses
    // its value.
    const std::vector<std::string> bodies = {
        "<< /T (p) /FT /Tx /Kids [6 0 R 7 0 R] /DV (d) >>",
        "<< /T (x) /Parent 5 0 R /Subtype /Widget /Rect [0 0 1 1] /V (vx) >>",
        "<< /T (y) /Parent 5 0 R /Subtype /Widget /Rect [0 0 1 1] /V (vy) >>",
        "<< /T (z) /FT /Tx /Subtype /Widget /Rect [0 0 1 1] /V (vz) >>",
    };
    auto value = [](FormFixture &f, const char *name) {
        const GooString *content = static_cast<FormFieldText *>(f.field(name))->getContent();
        return content ? content->toStr() : std::string("null");
    };
    // Content is read back as UTF-16, so expected texts are converted the same way.
    const std::string d = pdfDocEncodingToUTF16("d");
    const struct
    {
        // Without exclude the names are the fields to reset, and an empty list means all of them.
        // With exclude they are the ones to keep. An entry can be a full name or a reference such
        // as "8 0 R", which is z; a name that matches nothing is ignored.
        std::vector<std::string> names;
        bool exclude;
        std::string x, y, z;
    } rows[] = {
        { {}, false, d, d, "null" },
        { { "p.x", "nothing" }, false, d, pdfDocEncodingToUTF16("vy"), pdfDocEncodingToUTF16("vz") },
        // Names find terminal fields only: a container's name resets nothing.
        { { "p" }, false, pdfDocEncodingToUTF16("vx"), pdfDocEncodingToUTF16("vy"), pdfDocEncodingToUTF16("vz") },
        { { "8 0 R" }, false, pdfDocEncodingToUTF16("vx"), pdfDocEncodingToUTF16("vy"), "null" },
        // Excluding a container keeps only its own value: the kids reset.
        { { "p" }, true, d, d, "null" },
        { { "p.y", "8 0 R" }, true, d, pdfDocEncodingToUTF16("vy"), pdfDocEncodingToUTF16("vz") },
    };
    for (const auto &row : rows) {
        // A reset changes the document, so each row starts from a fresh one.
        FormFixture f(bodies, "[5 0 R 8 0 R]");
        f.form->reset(row.names, row.exclude);
        EXPECT_EQ(value(f, "p.x"), row.x);
        EXPECT_EQ(value(f, "p.y"), row.y);
        EXPECT_EQ(value(f, "z"), row.z);
    }
}

TEST(FormTreeTest, OneByteExclusionIsAName)
{
    FormFixture f({ "<< /T (R) /FT /Tx /Subtype /Widget /Rect [0 0 1 1] /V (v) >>" }, "[5 0 R]");
    // An entry too short to be a reference is compared as a name. A leading space makes it match
    // neither way, and a later entry still counts after one that failed, here as a reference to
    // object 5.
    EXPECT_TRUE(f.field("R")->isAmongExcludedFields({ "R" }));
    EXPECT_FALSE(f.field("R")->isAmongExcludedFields({ " R" }));
    EXPECT_TRUE(f.field("R")->isAmongExcludedFields({ "q", "5 0 R" }));
}

TEST(FormTreeTest, PdfDocEncodingToUtf16)
{
    // Even empty text gets the byte order mark, so a result is never shorter than two bytes.
    EXPECT_EQ(hexOf(pdfDocEncodingToUTF16("")), "FE FF");
    // Byte A0 is the euro sign in PDFDocEncoding, not the no-break space it would be in Latin-1,
    // so it has to go through the table and not be widened.
    EXPECT_EQ(hexOf(pdfDocEncodingToUTF16("a\xa0")), "FE FF 00 61 20 AC");
}

} // namespace
