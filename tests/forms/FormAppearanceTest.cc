#include <gtest/gtest.h>

#include "annotations/AnnotAppearanceBuilder.h"
#include "annotations/AnnotAppearanceCharacs.h"
#include "annotations/AnnotBorder.h"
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
    EXPECT_EQ(content, "/Tx BMC\nq\nBT\n/Helv 2.00 Tf 0 g 1 0 0 1 3.00 9.20 Tm \n(" + digits + ") Tj\nET\nQ\nEMC\n");
    Object font = f.resourcesObj.dictLookup("Font").dictLookup("Helv");
    ASSERT_TRUE(font.isDict());
    EXPECT_TRUE(font.dictLookup("BaseFont").isName("Helvetica"));
}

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
    const std::string stars = f.fieldText(std::string("\xFE\xFF\x00\x61\x00\x62", 6), "/Helv 10 Tf", PDFRectangle(0, 0, 100, 20), 0, VariableTextQuadding::leftJustified, password);
    EXPECT_NE(stars.find("(**) Tj"), std::string::npos) << stars;

    // Five cells of 20: two characters pushed right start at w + 3 c.
    const std::string comb = f.fieldText("ab", "/Helv 10 Tf", PDFRectangle(0, 0, 102, 20), 1, VariableTextQuadding::rightJustified, {}, 5);
    EXPECT_NE(comb.find("/Helv 10 Tf 1 0 0 1 61.00 6.00 Tm "), std::string::npos) << comb;
    // Cells of 20: 'a' (0.556) sits (20 - 5.56) / 2 into its cell, 'b' likewise.
    EXPECT_NE(comb.find("7.22 0 Td\n(a) Tj\n20.00 0 Td\n(b) Tj\n"), std::string::npos) << comb;

    Dict *mk = new Dict(f.doc->getXRef());
    mk->add("R", Object(90));
    Object mkObj(mk);
    AnnotAppearanceCharacs rotated(mk);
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
    EXPECT_EQ(borderOf(*bs(2, "S"), AnnotColor(0.5), PDFRectangle(0, 0, 40, 20)), "2.00 w\n0.50000 G\n1.00 1.00 38.00 18.00 re s\n2.00 2.00 36.00 16.00 re W n\n");

    EXPECT_EQ(borderOf(*bs(2, "B"), AnnotColor(0.5), PDFRectangle(0, 0, 40, 20)),
              "0.75000 g\n0 0 m\n0 20.00 l\n40.00 20.00 l\n38.00 18.00 l\n2.00 18.00 l\n2.00 2.00 l\nf\n"
              "0.25000 g\n0 0 m\n40.00 0 l\n40.00 20.00 l\n38.00 18.00 l\n38.00 2.00 l\n2.00 2.00 l\nf\n2.00 2.00 36.00 16.00 re W n\n");

    const std::string cmyk = borderOf(*bs(2, "I"), AnnotColor(0, 0, 0, 0.5), PDFRectangle(0, 0, 40, 20));
    // Inset darkens the upper band; in CMYK darker is larger.
    EXPECT_EQ(cmyk.rfind("0.50000 0.50000 0.50000 0.75000 k\n", 0), 0u) << cmyk;

    EXPECT_EQ(borderOf(*bs(1, "U"), AnnotColor(1, 0, 0), PDFRectangle(0, 0, 40, 20)), "1.00 w\n1.00000 0.00000 0.00000 RG\n0 0 m 40.00 0 l s\n1.00 1.00 38.00 18.00 re W n\n");

    EXPECT_EQ(borderOf(*bs(1, "D", { 3, 1 }), AnnotColor(0.0), PDFRectangle(0, 0, 40, 20)).rfind("[ 3.00 1.00] 0 d\n1.00 w\n0.00000 G\n0.50 0.50 39.00 19.00 re s\n", 0), 0u);
}

} // namespace
