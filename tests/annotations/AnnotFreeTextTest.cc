/*
 * Checks free-text annotations from three sides: values read from their dictionaries, the content
 * generated when no appearance is stored, and what setters write back. The tests build a document
 * from annotation dictionaries through AnnotFixture, and freeTextOf picks the one to query. Tests
 * that look at generated or stored appearances draw the page with displayOnce first.
 */
#include <gtest/gtest.h>

#include "annotations/AnnotFreeText.h"
#include "syntax/Array.h"
#include "syntax/Dict.h"
#include "tests/annotations/AnnotTestHelpers.h"
#include "tests/support/ErrorCapture.h"
#include "tests/support/RecordingOutputDev.h"

namespace {

// The cast gives null for an annotation of another type, and also when the fixture hands back
// null.
AnnotFreeText *freeTextOf(const AnnotFixture &f, int i = 0)
{
    return dynamic_cast<AnnotFreeText *>(f.at(i));
}

TEST(AnnotFreeTextTest, ReadingEntries)
{
    ErrorCapture errors;
    AnnotFixture f({ "<< /Subtype /FreeText /Rect [0 0 100 50] /DA (/Helv 12 Tf 1 0 0 rg) /Q 2 /DS (font: x) /CL [1 2 3 4 5] /IT /FreeTextTypeWriter /BE << /S /C /I 1 >> /LE /OpenArrow >>",
                     "<< /Subtype /FreeText /Rect [0 0 100 50] /CL [1 2 3 4 5 6] /IT /Other /Q 9 >>" },
                   "[4 0 R 5 0 R]");
    AnnotFreeText *a = freeTextOf(f), *b = freeTextOf(f, 1);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->getAppearanceString()->toStr(), "/Helv 12 Tf 1 0 0 rg");
    EXPECT_EQ(a->getQuadding(), VariableTextQuadding::rightJustified);
    EXPECT_EQ(a->getStyleString()->toStr(), "font: x");
    ASSERT_NE(a->getCalloutLine(), nullptr);
    // Five numbers are one short of a line with a knee, so the first four are used and the fifth
    // is dropped. The six numbers of the second annotation do give the multi-line class.
    EXPECT_EQ(dynamic_cast<AnnotCalloutMultiLine *>(a->getCalloutLine()), nullptr);
    EXPECT_EQ(a->getCalloutLine()->getY2(), 4);
    EXPECT_EQ(a->getIntent(), AnnotFreeText::intentFreeTextTypeWriter);
    ASSERT_NE(a->getBorderEffect(), nullptr);
    EXPECT_EQ(a->getEndStyle(), annotLineEndingOpenArrow);
    EXPECT_EQ(a->getBorder()->borderKind(), AnnotBorder::typeBS);

    EXPECT_TRUE(b->getAppearanceString()->empty());
    // The missing /DA accounts for the single error, so the odd /CL, the unknown /IT and the
    // out-of-range /Q 9 must fall back silently.
    EXPECT_EQ(errors.count(), 1u);
    EXPECT_TRUE(errors.contains("Bad appearance for annotation"));
    ASSERT_NE(dynamic_cast<AnnotCalloutMultiLine *>(b->getCalloutLine()), nullptr);
    EXPECT_EQ(b->getIntent(), AnnotFreeText::intentFreeText);
    EXPECT_EQ(b->getQuadding(), VariableTextQuadding::leftJustified);
}

TEST(AnnotFreeTextTest, GeneratedBoxFontAndText)
{
    AnnotFixture f({ "<< /Subtype /FreeText /Rect [0 0 100 50] /Contents (Hello) /BS << /W 0 >> >>", "<< /Subtype /FreeText /Rect [0 0 100 50] /DA (/F1 12 Tf 0 0 1 rg) /C [1 1 0] /Contents (x) >>" },
                   "[4 0 R 5 0 R]");
    displayOnce(f.doc.get());
    Object plain = freeTextOf(f)->getAppearance();
    const std::string content = streamBytes(plain);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // Without /DA the text is black, and with border width 0 the clip is the full 100 x 50 box.
    EXPECT_EQ(content.rfind("q\n0.00 0.00 100.00 50.00 re W n\n0.00000 0.00000 0.00000 rg\nBT 1 0 0 1 0.00 50.00 Tm\n", 0), 0u) << content;
    EXPECT_NE(content.find("/AnnotDrawFont 10.00 Tf"), std::string::npos) << content;
    Object font = plain.streamGetDict()->lookup("Resources").dictLookup("Font").dictLookup("AnnotDrawFont");
    ASSERT_TRUE(font.isDict());
    EXPECT_TRUE(font.dictLookup("BaseFont").isName("Helvetica"));
    EXPECT_TRUE(font.dictLookup("Encoding").isName("WinAnsiEncoding"));

    Object boxed = freeTextOf(f, 1)->getAppearance();
    const std::string box = streamBytes(boxed);
    // The 1 pt stroke is centred on its path, so the box is inset by 0.5 and measures 99 x 49. The
    // text clip is inset by 2 on each side, giving 96 x 46. /C fills the box, while the border
    // takes the blue of /DA.
    EXPECT_EQ(box.rfind("q\n[] 0 d\n1.00 w\n0.00000 0.00000 1.00000 RG\n0.50 0.50 99.00 49.00 re\n1.00000 1.00000 0.00000 rg\nB\n2.00 2.00 96.00 46.00 re W n\n", 0), 0u) << box;
    // Drawing a generated appearance must not alter the dictionary.
    EXPECT_FALSE(freeTextOf(f)->getDict()->hasKey("AP"));
}

TEST(AnnotFreeTextTest, AppearanceIsStoredOnlyAfterAChange)
{
    AnnotFixture f({ "<< /Subtype /FreeText /Rect [0 0 100 50] /DA (/Helv 12 Tf) >>" });
    PDFRectangle rect(10, 10, 110, 60);
    auto *created = new AnnotFreeText(f.doc.get(), &rect);
    ASSERT_TRUE(f.page->addAnnot(created));
    // Gives up the reference held since construction; the pointer is not used again.
    created->decRefCnt();
    AnnotFreeText *read = freeTextOf(f);
    displayOnce(f.doc.get());
    EXPECT_FALSE(read->getDict()->hasKey("AP"));

    read->setContents(std::make_unique<GooString>("changed"));
    displayOnce(f.doc.get());
    // The lookup that does not follow references shows that the stream was stored as an object of
    // its own.
    EXPECT_TRUE(read->getDict()->lookup("AP").dictLookupNF("N").isRef());
    EXPECT_TRUE(read->getDict()->lookup("AS").isName("N"));

    read->setIntent(static_cast<AnnotFreeText::AnnotFreeTextIntent>(2));
    EXPECT_TRUE(read->getDict()->lookup("IT").isName("FreeTextTypeWriter"));
    // Changing the intent keeps the stored appearance, whereas changing the quadding below
    // discards it.
    EXPECT_FALSE(read->getAppearanceObject().isNull());
    read->setQuadding(VariableTextQuadding::centered);
    EXPECT_EQ(read->getDict()->lookup("Q").getInt(), 1);
    EXPECT_TRUE(read->getAppearanceObject().isNull());
    AnnotCalloutMultiLine line(1, 2, 3, 4, 5, 6);
    read->setCalloutLine(&line);
    EXPECT_EQ(read->getDict()->lookup("CL").arrayGetLength(), 6);
    read->setCalloutLine(nullptr);
    EXPECT_FALSE(read->getDict()->hasKey("CL"));
    GooString style("a: b");
    read->setStyleString(&style);
    // The style was passed as plain ASCII, yet it is stored with a Unicode marker.
    EXPECT_TRUE(read->getDict()->lookup("DS").getString()->hasUnicodeMarker());
}

} // namespace
