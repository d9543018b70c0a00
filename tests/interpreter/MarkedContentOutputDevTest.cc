/*
 * Runs small one-page documents through MarkedContentOutputDev and checks the text spans it
 * gathers for one MCID. Most tests go through collect(), which interprets page 1 with a new device
 * and returns the span texts in order; the test that needs colours drives the device itself.
 * Between them they pin down where a collection starts and ends, what splits a span, which glyphs
 * are dropped and how page content is told from form content.
 */
#include <string>

#include <gtest/gtest.h>

#include "document/PDFDoc.h"
#include "interpreter/MarkedContentOutputDev.h"
#include "tests/support/PdfBuilder.h"
#include "tests/support/RecordingOutputDev.h"

namespace {

// Shared by the page resources and by the form below, which has a resource dictionary of its own.
const char *const fonts = "/Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> /F2 << /Type /Font /Subtype /Type1 /BaseFont /Courier >> >>";

std::string resources(const std::string &extra = "")
{
    return std::string("<< ") + fonts + " " + extra + " >>";
}

// A null stream asks for the page's own content, a reference for that of a form. The device is new
// on each call, so one page can be queried for several MCIDs.
std::vector<std::string> collect(TracePage &page, int mcid, const Object &stream = Object::null())
{
    ScopedGlobalParams params;
    MarkedContentOutputDev dev(mcid, stream);
    recordPage(page.doc(), 1, &dev);
    std::vector<std::string> texts;
    for (const TextSpan &span : dev.getTextSpans()) {
        texts.push_back(span.getText()->toStr());
    }
    return texts;
}

TEST(MarkedContentOutputDevTest, CollectsOnlyTheWantedMcid)
{
    TracePage page({ "BT /F1 10 Tf 10 50 Td /P <</MCID 1>> BDC (one) Tj EMC /P <</MCID 2>> BDC (two) Tj EMC ET" }, resources());
    EXPECT_EQ(collect(page, 1), std::vector<std::string>({ "one" }));
    EXPECT_EQ(collect(page, 2), std::vector<std::string>({ "two" }));
    // An MCID that the page does not use gives no spans, not an empty one.
    EXPECT_TRUE(collect(page, 3).empty());
}

TEST(MarkedContentOutputDevTest, NestedLevelsStayInsideTheCollectedOne)
{
    // A nested MCID, an unlabelled level and an optional-content section all
    // sit inside MCID 1; their ends must not finish the collection.
    TracePage page({ "BT /F1 10 Tf 10 50 Td /P <</MCID 1>> BDC (a) Tj /Span <</MCID 7>> BDC (b) Tj EMC /Artifact BMC (c) Tj EMC "
                     "/OC /oc1 BDC (d) Tj EMC (e) Tj EMC (after) Tj ET" },
                   resources("/Properties << /oc1 << /Type /OCG /Name (x) >> >>"));
    EXPECT_EQ(collect(page, 1), std::vector<std::string>({ "abcde" }));
}

// Five strings become three spans: "cd" joins "ab" because nothing changed, the red fill starts
// "ef", and the new font starts "gh". The step from 10 to 12 points in the same font does not
// split, so "ij" joins "gh".
TEST(MarkedContentOutputDevTest, ColourAndFontChangesSplitSpans)
{
    TracePage page({ "BT /F1 10 Tf 10 50 Td /P <</MCID 0>> BDC (ab) Tj (cd) Tj 1 0 0 rg (ef) Tj /F2 10 Tf (gh) Tj /F2 12 Tf (ij) Tj EMC ET" }, resources());
    ScopedGlobalParams params;
    MarkedContentOutputDev dev(0, Object::null());
    recordPage(page.doc(), 1, &dev);
    // Stops the test here on a wrong count, as the lines below index the spans.
    ASSERT_EQ(dev.getTextSpans().size(), 3u);
    EXPECT_EQ(dev.getTextSpans()[0].getText()->toStr(), "abcd");
    EXPECT_EQ(dev.getTextSpans()[1].getText()->toStr(), "ef");
    // Full red, 1 in the rg operator, is 65536 as a colour component.
    EXPECT_EQ(dev.getTextSpans()[1].getColor().r, 65536);
    EXPECT_EQ(dev.getTextSpans()[2].getText()->toStr(), "ghij");
}

// Td offsets add up within a text object: x is -50, then 200, then 400, so only y is on the page.
// The next BT starts from the origin again, which puts w at 300. Octal 255 in the string is 173,
// or 0xAD.
TEST(MarkedContentOutputDevTest, DropsOffPageGlyphsAndSoftHyphens)
{
    // Page is 200 x 100: a glyph left of the page is dropped, one starting
    // exactly at the page width is kept, one beyond it dropped. Code 0xAD
    // of F3 is the soft hyphen.
    TracePage page({ "BT /F1 10 Tf /P <</MCID 0>> BDC -50 50 Td (x) Tj 250 0 Td (y) Tj 200 0 Td (z) Tj ET "
                     "BT /F1 10 Tf 300 20 Td (w) Tj ET BT /F3 10 Tf 10 20 Td (a\\255b) Tj ET EMC" },
                   std::string("<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> /F3 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica "
                               "/Encoding << /Differences [173 /uni00AD] >> >> >> >>"));
    const std::vector<std::string> texts = collect(page, 0);
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0], "y");
    EXPECT_EQ(texts[1], "ab");
}

TEST(MarkedContentOutputDevTest, FormContentMatchesOnlyTheWantedStream)
{
    // The page content is object 1, the form object 2.
    TracePage doc({ "BT /F1 10 Tf 10 50 Td /P <</MCID 0>> BDC (page) Tj EMC ET /Fm Do" }, resources("/XObject << /Fm 2 0 R >>"));
    doc.builder().addStream(std::string("/Type /XObject /Subtype /Form /BBox [0 0 200 100] /Resources << ") + fonts + " >>", "BT /F1 10 Tf 10 20 Td /P <</MCID 0>> BDC (form) Tj EMC ET");
    // Both streams use MCID 0, so the number alone cannot tell them apart; the stream passed to
    // the device decides.
    EXPECT_EQ(collect(doc, 0), std::vector<std::string>({ "page" }));
    EXPECT_EQ(collect(doc, 0, Object(Ref { 2, 0 })), std::vector<std::string>({ "form" }));
}

// After the EMC of MCID 4 neither the loose text nor the next labelled section may be added.
TEST(MarkedContentOutputDevTest, CollectionEndsWithTheOutermostLevel)
{
    TracePage page({ "BT /F1 10 Tf 10 50 Td /P <</MCID 4>> BDC (in) Tj EMC (out) Tj /P <</MCID 5>> BDC (x) Tj EMC ET" }, resources());
    EXPECT_EQ(collect(page, 4), std::vector<std::string>({ "in" }));
}

} // namespace
