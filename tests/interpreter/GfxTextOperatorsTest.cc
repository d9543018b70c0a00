// The text operators: text state, positioning, the showing operators' font
// check and font update, TJ adjustments, character counts of hidden text.

#include <gtest/gtest.h>

#include "fonts/GlobalParams.h"
#include "tests/interpreter/GfxTextTestHelpers.h"
#include "tests/support/ErrorCapture.h"

namespace {

using Lines = std::vector<std::string>;

// A page whose F1 is a simple font (space 250, other codes 500) and whose
// F2 is a vertical composite font (advance -1000, origin (500, 880)).
struct TextPage
{
    // Holds the generated PDF. Fonts have to be added to it before open, because the page
    // resources refer to them by the object numbers that the add calls return.
    TextDoc doc;
    // Keeps the trace after run returns, so a test can compare every line or ask afterwards for
    // chosen lines with only and count.
    TextTraceDev dev;

    // The resourcesExtra text is spliced into the resource dictionary after its Font entry, so it
    // must consist of whole key and value pairs. A test whose extra text needs the number of
    // another added object has to build its own TextDoc, since this constructor also opens the
    // document.
    explicit TextPage(const std::string &content, const std::string &resourcesExtra = "", const std::string &catalogExtra = "")
    {
        const int f1 = doc.addSimpleFont(simpleWidths());
        // Identity-V selects vertical writing, so TJ adjustments with F2 move the point along y.
        const int f2 = doc.addType0Font("/Identity-V", "/DW2 [880 -1000]");
        doc.open("<< /Font << /F1 " + std::to_string(f1) + " 0 R /F2 " + std::to_string(f2) + " 0 R >> " + resourcesExtra + " >>", content, catalogExtra);
    }
    const Lines &run() { return doc.run(dev); }
};

// What a single BT sends: the text matrix goes back to identity and both the line start and the
// current point go back to the origin.
const Lines textObjectStart = { "beginTextObject", "updateTextMat [1 0 0 1 0 0]", "updateTextPos line=0,0 cur=0,0" };

// Prepends the lines of the first BT only. A test whose content opens a further text object has to
// list that object's three lines itself.
Lines withStart(const Lines &rest)
{
    Lines all = textObjectStart;
    all.insert(all.end(), rest.begin(), rest.end());
    return all;
}

class GfxTextOperatorsTest : public GfxTextTest
{
};

TEST_F(GfxTextOperatorsTest, FontReachesTheDeviceOnlyWhenTextIsShown)
{
    // Tz marks the font changed; the device learns of it before the next show op only.
    TextPage page("BT /F1 10 Tf 50 Tz 5 6 Td (A) Tj (A) Tj ET");
    // Each advance is 500/1000 x 10 x 0.5 = 2.5, so the point runs from 5 to 7.5 to 10. The second
    // Tj has no updateFont, as the first one cleared the mark.
    EXPECT_EQ(page.run(), withStart({ "updateHorizScaling 0.5",
                                      "updateTextPos line=5,6 cur=5,6",
                                      "updateFont F1 10",
                                      "beginTextShowOp",
                                      "beginString (A)",
                                      "drawChar 5,6 d=2.5,0 o=0,0 code=65 n=1 u=65",
                                      "endString cur=7.5,6",
                                      "endTextShowOp cur=7.5,6",
                                      "beginTextShowOp",
                                      "beginString (A)",
                                      "drawChar 7.5,6 d=2.5,0 o=0,0 code=65 n=1 u=65",
                                      "endString cur=10,6",
                                      "endTextShowOp cur=10,6",
                                      "endTextObject" }));
}

// Setting a value that is already in force still marks the font: 100 Tz, the identity cm and the
// repeated Tf all change nothing yet cause a second update. The last case bundles several
// operators, so one of them starting to mark the font would fail it without showing which.
TEST_F(GfxTextOperatorsTest, OperatorsThatMarkTheFontChanged)
{
    // After the first show the flag is clear; each of these sets it again.
    const std::vector<std::pair<std::string, bool>> cases = {
        { "", false },           { "2 0 0 2 0 0 Tm", true }, { "BT", true }, { "100 Tz", true }, { "/F1 10 Tf", true },
        { "1 0 0 1 0 0 cm", true }, { "1 Tc 1 Tw 1 Ts 1 TL 1 Tr 0 0 Td T*", false },
    };
    for (const auto &[op, marks] : cases) {
        TextPage page("BT /F1 10 Tf (A) Tj " + op + " (A) Tj ET");
        page.run();
        // The first show always accounts for one updateFont; a second appears only if the operator
        // in between set the flag again.
        EXPECT_EQ(page.dev.count("updateFont"), marks ? 2u : 1u) << op;
    }
}

TEST_F(GfxTextOperatorsTest, TextStateAndPositioning)
{
    // The leading goes from 20 to 14 on the way: T* moves to -20, TD moves by -14 to -34 and
    // stores 14, and the next T* reaches -48. After Tm the line position restarts at 0,0, and 1 1
    // Td lands on 2 x 1 + 10 = 12 and 2 x 1 + 20 = 22.
    TextPage page("BT 1.5 Tc 2 Tw 3 Ts 9 Tr 20 TL T* 0 -14 TD T* 2 0 0 2 10 20 Tm 1 1 Td ET ET BT ET");
    EXPECT_EQ(page.run(), withStart({ "updateCharSpace 1.5",
                                      "updateWordSpace 2",
                                      "updateRise 3",
                                      "updateRender 9", // no range check
                                      "updateTextPos line=0,-20 cur=0,-20", // TL itself sends nothing
                                      "updateTextPos line=0,-34 cur=0,-34", // TD sets the leading to 14
                                      "updateTextPos line=0,-48 cur=0,-48",
                                      "updateTextMat [2 0 0 2 10 20]",
                                      "updateTextPos line=0,0 cur=10,20",
                                      "updateTextPos line=1,1 cur=12,22",
                                      "endTextObject",
                                      "endTextObject", // ET without BT still ends a text object
                                      "beginTextObject",
                                      "updateTextMat [1 0 0 1 0 0]",
                                      "updateTextPos line=0,0 cur=0,0",
                                      "endTextObject" }));
}

TEST_F(GfxTextOperatorsTest, TextStateSurvivesTextObjectsAndFollowsSaveRestore)
{
    // The advance of 7 is 5 for the glyph plus the 2 set in the first text object. It would be 5
    // if ET dropped the spacing, and 10 if Q failed to undo the 5 Tc.
    TextPage page("BT /F1 10 Tf 2 Tc ET q 5 Tc Q BT (A) Tj ET");
    page.run();
    EXPECT_EQ(page.dev.only({ "drawChar" }), Lines({ "drawChar 0,0 d=7,0 o=0,0 code=65 n=1 u=65" }));
}

TEST_F(GfxTextOperatorsTest, QuoteOperatorsMoveAndSetSpacingFirst)
{
    // The operands of the double quote operator are word spacing, then character spacing. B
    // advances by 5 + 1 = 6; the word spacing of 3 does not count, since B is not a space.
    TextPage page("BT /F1 10 Tf 12 TL (A) ' 3 1 (B) \" ET");
    EXPECT_EQ(page.run(), withStart({ "updateFont F1 10",
                                      "updateTextPos line=0,-12 cur=0,-12",
                                      "beginTextShowOp",
                                      "beginString (A)",
                                      "drawChar 0,-12 d=5,0 o=0,0 code=65 n=1 u=65",
                                      "endString cur=5,-12",
                                      "endTextShowOp cur=5,-12",
                                      "updateWordSpace 3",
                                      "updateCharSpace 1",
                                      "updateTextPos line=0,-24 cur=0,-24",
                                      "beginTextShowOp",
                                      "beginString (B)",
                                      "drawChar 0,-24 d=6,0 o=0,0 code=66 n=1 u=66",
                                      "endString cur=6,-24",
                                      "endTextShowOp cur=6,-24",
                                      "endTextObject" }));
}

TEST_F(GfxTextOperatorsTest, ShowSpaceArrayAdjustsBetweenStrings)
{
    ErrorCapture errors;
    TextPage page("BT /F1 10 Tf [(A) -250 /X (B) 0.5] TJ ET");
    page.run();
    // A negative number moves forward: 250/1000 x 10 = 2.5 takes the point from 5 to 7.5. The
    // closing 0.5 takes 0.005 off 12.5. The name /X is reported and skipped, and the rest of the
    // array is still shown.
    EXPECT_EQ(page.dev.only({ "drawChar", "updateTextShift", "endTextShowOp" }),
              Lines({ "drawChar 0,0 d=5,0 o=0,0 code=65 n=1 u=65", "updateTextShift -250 cur=7.5,0", "drawChar 7.5,0 d=5,0 o=0,0 code=66 n=1 u=66", "updateTextShift 0.5 cur=12.495,0",
                      "endTextShowOp cur=12.495,0" }));
    ASSERT_EQ(errors.count(), 1u);
    EXPECT_EQ(errors.records()[0].text, "Element of show/space array must be number or string");
    EXPECT_GE(errors.records()[0].position, 0);
}

TEST_F(GfxTextOperatorsTest, ShowSpaceAdjustmentScalesHorizontallyOnly)
{
    // Horizontal: -n/1000 x size x scaling; vertical: -n/1000 x size, unscaled.
    TextPage page("BT /F1 10 Tf 50 Tz [-1000] TJ /F2 10 Tf [500] TJ ET");
    page.run();
    EXPECT_EQ(page.dev.only({ "updateTextShift" }), Lines({ "updateTextShift -1000 cur=5,0", "updateTextShift 500 cur=5,-5" }));
}

TEST_F(GfxTextOperatorsTest, ShowingWithoutAFontReportsAndDoesNothingElse)
{
    ErrorCapture errors;
    TextPage page("BT /F9 12 Tf 7 Tr (A) Tj 10 TL (A) ' 1 2 (A) \" [(A) 5] TJ ET");
    // The font check comes before any side effect: neither quote operator moves to the next line,
    // and the 1 and 2 never reach the device as spacing. Tr needs no font and goes through.
    EXPECT_EQ(page.run(), withStart({ "updateRender 7", "endTextObject" }));
    const std::vector<ErrorCapture::Record> records = errors.records();
    ASSERT_EQ(records.size(), 5u);
    EXPECT_EQ(records[0].text, "Unknown font tag 'F9'");
    EXPECT_EQ(records[0].position, -1);
    const char *expected[] = { "No font in show", "No font in move/show", "No font in move/set/show", "No font in show/space" };
    // Record 0 belongs to Tf, so the four show operators follow from record 1, in content order.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(records[i + 1].text, expected[i]);
        EXPECT_EQ(records[i + 1].category, syntaxError);
        EXPECT_GT(records[i + 1].position, 0);
    }
}

TEST_F(GfxTextOperatorsTest, OperandRules)
{
    struct Case
    {
        std::string content;
        Lines expected; // the lines after the text object's start
        // Empty means that no error at all may be reported.
        std::string message;
    };
    // Surplus operands are dropped from the front, so 1 2 Tc sets 2, and the argument number in a
    // message counts what is left: in (A) 3 Tj the 3 is argument 0. An operand of the wrong type
    // skips just that operator, and ET still arrives.
    const std::vector<Case> cases = {
        { "BT 1 2 Tc ET", { "updateCharSpace 2", "endTextObject" }, "" },
        { "BT (x) Tc ET", { "endTextObject" }, "Arg #0 to 'Tc' operator is wrong type (string)" },
        { "BT 1.5 Tr ET", { "endTextObject" }, "Arg #0 to 'Tr' operator is wrong type" },
        { "BT 12 /F1 Tf ET", { "endTextObject" }, "Arg #0 to 'Tf' operator is wrong type" },
        { "BT /F1 10 Tf (A) 3 Tj ET", { "endTextObject" }, "Arg #0 to 'Tj' operator is wrong type" },
        { "BT /F1 10 Tf (A) [(A)] TJ ET", { "updateFont F1 10", "beginTextShowOp", "beginString (A)", "drawChar 0,0 d=5,0 o=0,0 code=65 n=1 u=65", "endString cur=5,0", "endTextShowOp cur=5,0", "endTextObject" }, "" },
        // Too few operands abandons the rest of the content.
        { "BT /F1 Tf (A) Tj ET", {}, "Too few (1) args to 'Tf' operator" },
        { "BT 5 Td ET", {}, "Too few (1) args to 'Td' operator" },
    };
    for (const Case &c : cases) {
        ErrorCapture errors;
        TextPage page(c.content);
        EXPECT_EQ(page.run(), withStart(c.expected)) << c.content;
        if (c.message.empty()) {
            EXPECT_TRUE(errors.empty()) << c.content;
        } else {
            // Checks that the message is among those reported, not that it is the only one.
            EXPECT_TRUE(errors.contains(syntaxError, c.message)) << c.content;
        }
    }
}

TEST_F(GfxTextOperatorsTest, PrintCommandsEchoFontSelection)
{
    globalParams->setPrintCommands(true);
    // Capturing has to begin before the page runs, and it is ended before the check below so that
    // a failure message reaches the real output.
    testing::internal::CaptureStdout();
    TextPage page("BT /F1 12.5 Tf ET");
    page.run();
    const std::string printed = testing::internal::GetCapturedStdout();
    // The switch sits in the global parameters, not in the page, so it is turned off again before
    // anything can fail.
    globalParams->setPrintCommands(false);
    EXPECT_NE(printed.find("  font: tag=F1 name='Helvetica' 12.5\n"), std::string::npos) << printed;
}

TEST_F(GfxTextOperatorsTest, HiddenTextIsCountedAndStillMoves)
{
    // Built without TextPage because the group's object number has to be known before the document
    // is opened, and because one document is run against two devices.
    TextDoc doc;
    const int f1 = doc.addSimpleFont(simpleWidths());
    const int ocg = doc.add("<< /Type /OCG /Name (off) >>");
    const std::string ref = std::to_string(ocg) + " 0 R";
    // Three places must agree for the text to be hidden: BDC names oc1, Properties maps oc1 to the
    // group, and the catalog lists that group under OFF.
    doc.open("<< /Font << /F1 " + std::to_string(f1) + " 0 R >> /Properties << /oc1 " + ref + " >> >>",
             "/OC /oc1 BDC BT /F1 10 Tf (AB) Tj 12 TL (C) ' 1 2 (DE) \" [(F) -100 (GH)] TJ ET EMC BT (I) Tj ET",
             "/OCProperties << /OCGs [" + ref + "] /D << /OFF [" + ref + "] >> >>");
    // The device's answer decides whether counts are sent, but must not alter the movement, so the
    // other checks are the same in both rounds.
    for (bool counting : { true, false }) {
        TextTraceDev dev;
        dev.countsChars = counting;
        doc.run(dev);
        EXPECT_EQ(dev.only({ "incCharCount" }), counting ? Lines({ "incCharCount 2", "incCharCount 1", "incCharCount 2", "incCharCount 1", "incCharCount 2" }) : Lines());
        // Only the visible I is drawn; the hidden strings still moved the point.
        EXPECT_EQ(dev.only({ "drawChar", "drawString" }), Lines({ "drawChar 0,0 d=7,0 o=0,0 code=73 n=1 u=73" }));
        EXPECT_EQ(dev.only({ "endString" }), Lines({ "endString cur=10,0", "endString cur=5,-12", "endString cur=14,-24", "endString cur=21,-24", "endString cur=36,-24", "endString cur=7,0" }));
    }
}

} // namespace
