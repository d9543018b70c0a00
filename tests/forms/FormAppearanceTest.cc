/*
 * Checks the drawing operators generated for form fields against fixed expected text, down to the
 * coordinates. The first tests call AnnotAppearanceBuilder directly through BuilderFixture and
 * read the builder's buffer. The later ones write a small PDF, open it, let the widget generate
 * its own appearance through generatedFor and read the stream back. Fonts that the drawing needs
 * are added to the resources as a side effect, so some tests look them up after the text is drawn.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "annotations/AnnotAppearanceBuilder.h"
#include "annotations/AnnotAppearanceCharacs.h"
#include "annotations/AnnotBorder.h"
#include "annotations/DefaultAppearance.h"
#include "syntax/Array.h"
#include "syntax/Dict.h"
#include "tests/forms/FormAppearanceTestHelpers.h"
#include "tests/support/ErrorCapture.h"
#include "tests/support/RecordingOutputDev.h"

namespace {

std::unique_ptr<AnnotBorderBS> bs(double width, const char *style, const std::vector<double> &dash = {})
{
    Dict *dict = new Dict(static_cast<XRef *>(nullptr));
    Object hold(dict);
    dict->add("W", Object(width));
    dict->add("S", Object(objName, style));
    if (!dash.empty()) {
        Array *array = new Array(static_cast<XRef *>(nullptr));
        for (double d : dash) {
            array->add(Object(d));
        }
        dict->add("D", Object(array));
    }
    return std::make_unique<AnnotBorderBS>(dict);
}

struct BuilderFixture
{
    BuilderFixture() : doc(openFormBytes(formPdf({}))), resources(new Dict(doc->getXRef())) { }
    ~BuilderFixture() { resourcesObj.setToNull(); }

    // Returns the output of this one call, as each call gets a fresh builder, but the resource
    // dictionary is shared by the calls on a fixture. A borderWidth of 0 means that no border is
    // passed at all.
    std::string fieldText(const std::string &text, const std::string &da, PDFRectangle rect, double borderWidth, VariableTextQuadding q, AnnotAppearanceBuilder::FieldTextOptions options = {},
                          int comb = 0, const AnnotAppearanceCharacs *characs = nullptr, bool *ok = nullptr)
    {
        AnnotAppearanceBuilder builder;
        std::unique_ptr<AnnotBorderBS> border = bs(borderWidth, "S");
        const GooString value(text);
        const GooString daString(da);
        const bool drawn = builder.appendFieldText(&value, nullptr, &daString, nullptr, borderWidth > 0 ? border.get() : nullptr, characs, &rect, q, doc->getXRef(), resources, options, comb);
        if (ok) {
            *ok = drawn;
        }
        return builder.buffer()->toStr();
    }

    // The order of the members matters: params comes first so that the global parameters exist
    // when the document is opened, and resourcesObj wraps the pointer in resources, so it has to
    // be initialised after it.
    ScopedGlobalParams params;
    std::unique_ptr<PDFDoc> doc;
    Dict *resources;
    Object resourcesObj { resources };
};

TEST(FormAppearanceTest, SingleLineFitsSizeToWidthAndHeight)
{
    BuilderFixture f;
    AnnotAppearanceBuilder::FieldTextOptions options;
    options.textField = true;
    // 72 digits of width 0.556 are 40 units wide at size 1: min(18, 94 / 40).
    const std::string digits(72, '0');
    const std::string content = f.fieldText(digits, "/Helv 0 Tf 0 g", PDFRectangle(0, 0, 100, 20), 1, VariableTextQuadding::leftJustified, options);
    // The 94 is 100 less a border of 1 and a margin of 2 on each side; the 18 is 20 less both
    // borders. 94 / 40.03 = 2.35 is written as 2.00. The text starts at 1 + 2 = 3, and its
    // baseline is half the height less 0.4 of the size: 10 - 0.8 = 9.20.
    EXPECT_EQ(content, "/Tx BMC\nq\nBT\n/Helv 2.00 Tf 0 g 1 0 0 1 3.00 9.20 Tm \n(" + digits + ") Tj\nET\nQ\nEMC\n");
    Object font = f.resourcesObj.dictLookup("Font").dictLookup("Helv");
    ASSERT_TRUE(font.isDict());
    EXPECT_TRUE(font.dictLookup("BaseFont").isName("Helvetica"));
}

// A Tm already in the DA string gets new operands where it stands, so 7 7 turns into 2.00 5.20;
// without one a matrix is appended. The baseline is 10 - 0.4 * 12 = 5.20. A Tf without its size
// counts as missing, and a refused string leaves the buffer empty, without even the opening q.
TEST(FormAppearanceTest, DaMatrixAndFontTokens)
{
    struct Case
    {
        const char *da;
        const char *expectedLine; // the DA line, or empty when refused
        const char *message;
    };
    const Case cases[] = {
        { "0 g /Helv 12 Tf", "0 g /Helv 12 Tf 1 0 0 1 2.00 5.20 Tm \n", nullptr },
        { "/Helv 12 Tf 1 0 0 1 7 7 Tm 0 g", "/Helv 12 Tf 1 0 0 1 2.00 5.20 Tm 0 g \n", nullptr },
        { "/Helv Tf", "", "Missing 'Tf' operator in field's DA string" },
        { "0 g 12 Tm", "", "Missing 'Tf' operator in field's DA string" },
        { "0 g Helv 12 Tf", "", "Invalid font name in 'Tf' operator in field's DA string" },
        { "/Cour 12 Tf", "/Cour 12 Tf 1 0 0 1 2.00 5.20 Tm \n", nullptr },
    };
    for (const Case &c : cases) {
        BuilderFixture f;
        ErrorCapture errors;
        bool ok = false;
        const std::string content = f.fieldText("a", c.da, PDFRectangle(0, 0, 100, 20), 0, VariableTextQuadding::leftJustified, {}, 0, nullptr, &ok);
        if (c.message) {
            EXPECT_FALSE(ok) << c.da;
            EXPECT_TRUE(content.empty()) << c.da;
            EXPECT_TRUE(errors.contains(c.message)) << c.da;
        } else {
            EXPECT_TRUE(ok) << c.da;
            EXPECT_EQ(content, std::string("q\nBT\n") + c.expectedLine + "(a) Tj\nET\nQ\n") << c.da;
        }
    }
    BuilderFixture f;
    f.fieldText("a", "/Cour 12 Tf", PDFRectangle(0, 0, 100, 20), 0, VariableTextQuadding::leftJustified);
    EXPECT_TRUE(f.resourcesObj.dictLookup("Font").dictLookup("Cour").dictLookup("BaseFont").isName("Courier"));
}

TEST(FormAppearanceTest, PasswordCombAndRotation)
{
    BuilderFixture f;
    AnnotAppearanceBuilder::FieldTextOptions password;
    password.password = true;
    // The length 6 has to be given because the UTF-16 text contains zero bytes. Two stars for six
    // bytes show that characters are counted and the byte order mark is not.
    const std::string stars = f.fieldText(std::string("\xFE\xFF\x00\x61\x00\x62", 6), "/Helv 10 Tf", PDFRectangle(0, 0, 100, 20), 0, VariableTextQuadding::leftJustified, password);
    EXPECT_NE(stars.find("(**) Tj"), std::string::npos) << stars;

    // Five cells of 20: two characters pushed right start at w + 3 c.
    const std::string comb = f.fieldText("ab", "/Helv 10 Tf", PDFRectangle(0, 0, 102, 20), 1, VariableTextQuadding::rightJustified, {}, 5);
    // The cell is (102 - 2 * 1) / 5 = 20 wide, so w = 1 and c = 20 give 1 + 3 * 20 = 61.
    EXPECT_NE(comb.find("/Helv 10 Tf 1 0 0 1 61.00 6.00 Tm "), std::string::npos) << comb;
    // Cells of 20: 'a' (0.556) sits (20 - 5.56) / 2 into its cell, 'b' likewise.
    EXPECT_NE(comb.find("7.22 0 Td\n(a) Tj\n20.00 0 Td\n(b) Tj\n"), std::string::npos) << comb;

    Dict *mk = new Dict(f.doc->getXRef());
    mk->add("R", Object(90));
    Object mkObj(mk);
    AnnotAppearanceCharacs rotated(mk);
    // With R 90 the matrix maps (x, y) to (100 - y, x), which lays a box of 20 by 100 over the
    // rectangle of 100 by 20. The check uses rfind with position 0, which can match only at the
    // start, as a prefix test.
    const std::string turned = f.fieldText("a", "/Helv 10 Tf", PDFRectangle(0, 0, 100, 20), 0, VariableTextQuadding::leftJustified, {}, 0, &rotated);
    // The box is 20 wide and 100 high: y = 50 - 4.
    EXPECT_EQ(turned.rfind("q\n0 1 -1 0 100.00 0 cm\nBT\n/Helv 10 Tf 1 0 0 1 2.00 46.00 Tm \n", 0), 0u) << turned;
    mk->set("R", Object(45));
    AnnotAppearanceCharacs notTurned(mk);
    const std::string straight = f.fieldText("a", "/Helv 10 Tf", PDFRectangle(0, 0, 100, 20), 0, VariableTextQuadding::leftJustified, {}, 0, &notTurned);
    EXPECT_EQ(straight.find(" cm\n"), std::string::npos) << straight;
}

TEST(FormAppearanceTest, MultiLineUsesTextBlock)
{
    BuilderFixture f;
    AnnotAppearanceBuilder::FieldTextOptions options;
    options.multiline = true;
    const std::string content = f.fieldText("ab", "/Helv 10 Tf 0 g", PDFRectangle(0, 0, 100, 40), 1, VariableTextQuadding::leftJustified, options);
    // The matrix puts y 3 below the top of 40. The Td then adds the indent, 1 + 2, and goes down
    // one line of 10, so the first baseline is at 27.
    EXPECT_EQ(content, "q\nBT\n/Helv 10 Tf 0 g 1 0 0 1 0 37.00 Tm 3.00 -10.00 Td\n(ab) Tj\nET\nQ\n");
}

std::string borderOf(const AnnotBorder &border, const AnnotColor &color, PDFRectangle rect)
{
    AnnotAppearanceCharacs characs(nullptr);
    characs.setBorderColor(std::make_unique<AnnotColor>(color));
    AnnotAppearanceBuilder builder;
    builder.appendFieldBorder(nullptr, &border, &characs, &rect);
    return builder.buffer()->toStr();
}

TEST(FormAppearanceTest, RectangularBorderStyles)
{
    // A stroke is centred on its path, so the rectangle is inset by half the width, 1, while the
    // clip for what follows is inset by the full width, 2.
    EXPECT_EQ(borderOf(*bs(2, "S"), AnnotColor(0.5), PDFRectangle(0, 0, 40, 20)), "2.00 w\n0.50000 G\n1.00 1.00 38.00 18.00 re s\n2.00 2.00 36.00 16.00 re W n\n");

    // The bevel is two polygons: left and top halfway from 0.5 to white, 0.75, then bottom and
    // right halfway to black, 0.25.
    EXPECT_EQ(borderOf(*bs(2, "B"), AnnotColor(0.5), PDFRectangle(0, 0, 40, 20)),
              "0.75000 g\n0 0 m\n0 20.00 l\n40.00 20.00 l\n38.00 18.00 l\n2.00 18.00 l\n2.00 2.00 l\nf\n"
              "0.25000 g\n0 0 m\n40.00 0 l\n40.00 20.00 l\n38.00 18.00 l\n38.00 2.00 l\n2.00 2.00 l\nf\n2.00 2.00 36.00 16.00 re W n\n");

    // Each component goes halfway to 1, so 0 becomes 0.5 and the black of 0.5 becomes 0.75.
    const std::string cmyk = borderOf(*bs(2, "I"), AnnotColor(0, 0, 0, 0.5), PDFRectangle(0, 0, 40, 20));
    // Inset darkens the upper band; in CMYK darker is larger.
    EXPECT_EQ(cmyk.rfind("0.50000 0.50000 0.50000 0.75000 k\n", 0), 0u) << cmyk;

    EXPECT_EQ(borderOf(*bs(1, "U"), AnnotColor(1, 0, 0), PDFRectangle(0, 0, 40, 20)), "1.00 w\n1.00000 0.00000 0.00000 RG\n0 0 m 40.00 0 l s\n1.00 1.00 38.00 18.00 re W n\n");

    EXPECT_EQ(borderOf(*bs(1, "D", { 3, 1 }), AnnotColor(0.0), PDFRectangle(0, 0, 40, 20)).rfind("[ 3.00 1.00] 0 d\n1.00 w\n0.00000 G\n0.50 0.50 39.00 19.00 re s\n", 0), 0u);
}

} // namespace

namespace {

// Goes down through the first child until it meets a terminal field, so for a radio group it is
// the first kid that is drawn. A tree without a terminal field gives a marker text, which can't
// pass for the empty string of a widget that draws nothing. The document must have a form.
std::string generatedFor(PDFDoc *doc, int field = 0, int widget = 0)
{
    Form *form = doc->getCatalog()->getForm();
    FormField *f = form->getRootField(field);
    while (!f->isTerminal() && f->getNumChildren() > 0) {
        f = f->getChildren(0);
    }
    if (!f->isTerminal() && f->getNumChildren() == 0) {
        return "<no field>";
    }
    AnnotWidget *annot = f->getWidget(widget)->getWidgetAnnotation();
    annot->generateFieldAppearance();
    return appearanceBytes(annot);
}

TEST(FormAppearanceTest, ListBoxFromTopIndex)
{
    ScopedGlobalParams params;
    auto doc = openFormBytes(formPdf({ "<< /FT /Ch /Subtype /Widget /T (l) /Rect [0 0 100 60] /Opt [(a) (b) (c) (d) (e)] /TI 2 /V (d) /DA (/Helv 10 Tf 0 g) >>" }));
    // TI 2 skips the first two options. The baselines step down by 11, and the selected row gets a
    // band 11 high that starts 2 below its baseline, at 36. The 1 g comes after the DA string, or
    // the DA's black would win.
    EXPECT_EQ(generatedFor(doc.get()), "q\nBT\n/Helv 10 Tf 0 g 1 0 0 1 2.00 49.00 Tm\n(c) Tj\nET\nQ\n"
                                       "q\n0 g f\n0.00 36.00 100.00 11.00 re f\nBT\n/Helv 10 Tf 0 g 1 0 0 1 2.00 38.00 Tm\n1 g\n(d) Tj\nET\nQ\n"
                                       "q\nBT\n/Helv 10 Tf 0 g 1 0 0 1 2.00 27.00 Tm\n(e) Tj\nET\nQ\n");
}

TEST(FormAppearanceTest, ComboShowsItsSelection)
{
    ScopedGlobalParams params;
    auto doc = openFormBytes(formPdf({ "<< /FT /Ch /Ff 131072 /Subtype /Widget /T (c) /Rect [0 0 100 20] /Opt [(one) (two)] /V (two) /DA (/Helv 10 Tf 0 g) >>" }));
    EXPECT_EQ(generatedFor(doc.get()), "/Tx BMC\nq\nBT\n/Helv 10 Tf 0 g 1 0 0 1 2.00 6.00 Tm \n(two) Tj\nET\nQ\nEMC\n");
}

TEST(FormAppearanceTest, CheckBoxStates)
{
    ScopedGlobalParams params;
    // The dictionary is left open so that each document can append its own V and AS before closing
    // it.
    const std::string box = "<< /FT /Btn /Subtype /Widget /T (b) /Rect [0 0 20 20] /DA (/ZaDb 0 Tf 0 g) /AP << /N << /Yes << >> /Off << >> >> >> ";
    auto off = openFormBytes(formPdf({ box + "/V /Off /AS /Off >>" }));
    EXPECT_EQ(generatedFor(off.get()), "");
    auto on = openFormBytes(formPdf({ box + "/V /Yes /AS /Yes >>" }));
    const std::string content = generatedFor(on.get());
    EXPECT_EQ(content.rfind("q\nBT\n/ZaDb ", 0), 0u) << content;
    EXPECT_NE(content.find("(3) Tj\nET\nQ\n"), std::string::npos) << content;
    AnnotWidget *annot = widgetOf(on.get());
    Object font = annot->getAppearance().streamGetDict()->lookup("Resources").dictLookup("Font").dictLookup("ZaDb");
    EXPECT_TRUE(font.dictLookup("BaseFont").isName("ZapfDingbats"));
    // Centred: the text's x leaves equal room on both sides.
    double size = 0, x = 0;
    // The 6 steps over the font name and its space. The x has to stay below 10, half the width of
    // the box.
    ASSERT_EQ(std::sscanf(content.c_str() + content.find("/ZaDb ") + 6, "%lf Tf 0 g 1 0 0 1 %lf", &size, &x), 2) << content;
    EXPECT_GT(x, 0);
    EXPECT_LT(x, 10);
}

// The references are fixed numbers, so the group has to be added first, as object 4, and the kids
// after it as 5 and 6. The first widget has AS A whatever the value is, so V alone tells the
// documents apart.
std::string radioPdf(const std::string &value)
{
    PdfBuilder b;
    b.addMinimalDocument(1);
    b.set(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [4 0 R] /DA (/ZaDb 0 Tf 0 g) >> >>");
    b.set(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [5 0 R 6 0 R] >>");
    b.add("<< /FT /Btn /Ff 32768 /T (r) /V /" + value + " /Kids [5 0 R 6 0 R] >>");
    b.add("<< /Parent 4 0 R /Subtype /Widget /Rect [0 0 20 20] /AS /A /MK << /BC [1 0 0] >> /AP << /N << /A << >> /Off << >> >> >> >>");
    b.add("<< /Parent 4 0 R /Subtype /Widget /Rect [0 0 20 20] /AS /Off /MK << /BC [1 0 0] >> /AP << /N << /B << >> /Off << >> >> >> >>");
    return b.build();
}

TEST(FormAppearanceTest, RadioButtonShowsOnlyTheChosenState)
{
    ScopedGlobalParams params;
    auto chosen = openFormBytes(radioPdf("A"));
    const std::string dot = generatedFor(chosen.get());
    EXPECT_EQ(dot.rfind("1.00000 0.00000 0.00000 rg\n14.00 10.00 m\n", 0), 0u) << dot;
    EXPECT_EQ(dot.substr(dot.size() - 2), "f\n");
    auto other = openFormBytes(radioPdf("B"));
    EXPECT_EQ(generatedFor(other.get()), "");
}

TEST(FormAppearanceTest, SignatureWithoutTextKeepsBackground)
{
    ScopedGlobalParams params;
    auto doc = openFormBytes(formPdf({ "<< /FT /Sig /Subtype /Widget /T (s) /Rect [0 0 100 50] /MK << /BG [1] >> >>" }));
    EXPECT_EQ(generatedFor(doc.get()), "1.00000 g\n0 0 100.00 50.00 re f\n");

    // A DA whose font is no name is reported and draws nothing.
    BuilderFixture f;
    ErrorCapture errors;
    AnnotAppearanceBuilder builder;
    DefaultAppearance da(Object(12), 10, nullptr);
    const GooString text("x");
    const PDFRectangle rect(0, 0, 100, 50);
    builder.appendSignatureText(&text, nullptr, da, nullptr, &rect, f.doc->getXRef(), f.resources, 0, true, true);
    EXPECT_TRUE(builder.buffer()->empty());
    EXPECT_TRUE(errors.contains("Invalid font name in 'Tf' operator in field's DA string"));

    DefaultAppearance named(Object(objName, "Helv"), 10, std::make_unique<AnnotColor>(0.0));
    // The refused call left the buffer empty, so the builder can be used again and holds this
    // call's output alone.
    builder.appendSignatureText(&text, nullptr, named, nullptr, &rect, f.doc->getXRef(), f.resources, 0, true, true);
    // One line of size 10 centred in 50 starts at (50 + 10) / 2 = 30, and the Td drops to the
    // baseline at 20. The glyph is 5 wide, which gives x = (100 - 5) / 2 = 47.50.
    EXPECT_EQ(builder.buffer()->toStr(), "q\n0.00 0.00 100.00 50.00 re W n\n0.00000 g\nBT 1 0 0 1 0.00 30.00 Tm\n/Helv 10.00 Tf\n47.50 -10.00 Td\n(x) Tj\nET Q\n");
}

} // namespace
