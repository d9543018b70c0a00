// Text showing: advances with spacing and scaling, vertical metrics, the
// string form for devices without drawChar, render modes, pattern text and
// the work weight of shown bytes.

#include <gtest/gtest.h>

#include "tests/interpreter/GfxTextTestHelpers.h"
#include "tests/support/ErrorCapture.h"

namespace {

using Lines = std::vector<std::string>;

// Resources with F1 simple (space 250, others 500), F2 vertical composite,
// F3 horizontal composite with two-byte codes, F4 composite with one-byte
// codes (an embedded CMap), all CIDs 1000 wide.
struct ShowPage
{
    TextDoc doc;
    TextTraceDev dev;

    explicit ShowPage(const std::string &content, const std::string &resourcesExtra = "", const std::string &catalogExtra = "")
    {
        const int f1 = doc.addSimpleFont(simpleWidths());
        const int f2 = doc.addType0Font("/Identity-V", "/DW2 [880 -1000]");
        const int f3 = doc.addType0Font("/Identity-H", "");
        const int cmap = doc.addStream("/Type /CMap /CMapName /OneByte /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >>",
                                       "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /OneByte def\n"
                                       "1 begincodespacerange <00> <FF> endcodespacerange\n"
                                       "1 begincidrange <00> <FF> 0 endcidrange\n"
                                       "endcmap CMapName currentdict /CMap defineresource pop end end\n");
        const int f4 = doc.addType0Font(std::to_string(cmap) + " 0 R", "");
        auto ref = [](int n) { return " " + std::to_string(n) + " 0 R"; };
        doc.open("<< /Font << /F1" + ref(f1) + " /F2" + ref(f2) + " /F3" + ref(f3) + " /F4" + ref(f4) + " >> " + resourcesExtra + " >>", content, catalogExtra);
    }
    const Lines &run() { return doc.run(dev); }
};

class GfxTextShowTest : public GfxTextTest
{
};

TEST_F(GfxTextShowTest, AdvancesWithSpacingScalingAndWritingMode)
{
    struct Case
    {
        std::string content;
        Lines chars;
    };
    const std::vector<Case> cases = {
        // (0.25 * 10 + 1 + 2) * 0.5 = 2.75 for the space; the A gets no word spacing.
        { "/F1 10 Tf 1 Tc 2 Tw 50 Tz ( A) Tj", { "drawChar 0,0 d=2.75,0 o=0,0 code=32 n=1 u=32", "drawChar 2.75,0 d=3,0 o=0,0 code=65 n=1 u=65" } },
        // A two-byte code 0x0020 gets no word spacing, a one-byte code 32 of a composite font does.
        { "/F3 10 Tf 2 Tw <0020> Tj", { "drawChar 0,0 d=10,0 o=0,0 code=32 n=2 u=32" } },
        { "/F4 10 Tf 2 Tw <20> Tj", { "drawChar 0,0 d=12,0 o=0,0 code=32 n=1 u=32" } },
        // Vertical: spacing goes down the column, horizontal scaling is not applied.
        { "/F2 10 Tf 1 Tc 50 Tz <0041> Tj", { "drawChar 0,0 d=0,-9 o=5,8.8 code=65 n=2 u=65" } },
        // The rise moves through the text matrix; the advance too.
        { "/F1 10 Tf 3 Ts 2 0 0 2 10 10 Tm (A) Tj", { "drawChar 10,16 d=10,0 o=0,0 code=65 n=1 u=65" } },
        { "/F1 10 Tf 0 1 -1 0 50 50 Tm (AA) Tj", { "drawChar 50,50 d=0,5 o=0,0 code=65 n=1 u=65", "drawChar 50,55 d=0,5 o=0,0 code=65 n=1 u=65" } },
    };
    for (const Case &c : cases) {
        ShowPage page("BT " + c.content + " ET");
        page.run();
        EXPECT_EQ(page.dev.only({ "drawChar" }), c.chars) << c.content;
    }
}

TEST_F(GfxTextShowTest, DeviceWithoutDrawCharGetsOneStringAndTheSummedAdvance)
{
    ShowPage page("BT /F1 10 Tf 1 Tc 2 Tw 50 Tz (A A) Tj /F2 10 Tf 1 Tc <00410042> Tj ET");
    page.dev.drawChars = false;
    page.run();
    // (3 * 1 + 12.5 + 2) * 0.5 = 8.75; vertical: 2 * 1 - 20 = -18.
    EXPECT_EQ(page.dev.only({ "drawString", "drawChar", "beginString", "endString" }), Lines({ "drawString (A A) cur=0,0", "drawString (\\x00A\\x00B) cur=8.75,0" }));
    EXPECT_EQ(page.dev.only({ "endTextShowOp" }), Lines({ "endTextShowOp cur=8.75,0", "endTextShowOp cur=8.75,-18" }));
}

TEST_F(GfxTextShowTest, InvisibleAndClipModesStillReachTheDevice)
{
    // The interpreter sends the glyphs in every mode; the device builds the
    // clip at the end of the text object. Nothing clips without a font.
    ShowPage page("BT /F1 10 Tf 3 Tr (A) Tj 7 Tr (B) Tj ET BT 7 Tr /F9 10 Tf (C) Tj ET");
    ErrorCapture errors;
    page.run();
    EXPECT_EQ(page.dev.only({ "drawChar", "clip", "eoClip", "fill", "endTextObject" }),
              Lines({ "drawChar 0,0 d=5,0 o=0,0 code=65 n=1 u=65 render=3", "drawChar 5,0 d=5,0 o=0,0 code=66 n=1 u=66 render=7", "endTextObject", "endTextObject" }));
}

TEST_F(GfxTextShowTest, PatternTextBecomesAClip)
{
    const Lines expectedMode2 = { "updateRender 2",
                                  "beginTextShowOp",
                                  "beginString (A)",
                                  "saveState",
                                  "updateRender 5",
                                  "drawChar 0,0 d=5,0 o=0,0 code=65 n=1 u=65 render=5",
                                  "endString cur=5,0",
                                  "saveTextPos cur=5,0",
                                  "endTextObject",
                                  "updateRender 0",
                                  "restoreState render=2",
                                  "restoreTextPos cur=5,0",
                                  "endTextShowOp cur=5,0",
                                  "endTextObject" };
    ShowPage page("/Pattern cs BT /F1 10 Tf 2 Tr (A) Tj ET");
    page.run();
    EXPECT_EQ(page.dev.only({ "beginTextShowOp", "beginString", "saveState", "updateRender", "drawChar", "endString", "saveTextPos", "endTextObject", "restoreState", "restoreTextPos", "endTextShowOp" }),
              expectedMode2);

    // Mode 0 becomes clip only; a stroked mode (1) is not pattern text.
    ShowPage fill("/Pattern cs BT /F1 10 Tf (A) Tj 1 Tr (A) Tj ET");
    fill.run();
    EXPECT_EQ(fill.dev.only({ "updateRender", "saveState" }), Lines({ "saveState", "updateRender 7", "updateRender 0", "updateRender 1" }));
}

TEST_F(GfxTextShowTest, HiddenPatternTextLeavesTheStateStackAsItWas)
{
    TextDoc doc;
    const int f1 = doc.addSimpleFont(simpleWidths());
    const int ocg = doc.add("<< /Type /OCG /Name (off) >>");
    const std::string ref = std::to_string(ocg) + " 0 R";
    ErrorCapture errors;
    doc.open("<< /Font << /F1 " + std::to_string(f1) + " 0 R >> /Properties << /oc1 " + ref + " >> >>", "/Pattern cs /OC /oc1 BDC BT /F1 10 Tf (A) Tj ET EMC q Q",
             "/OCProperties << /OCGs [" + ref + "] /D << /OFF [" + ref + "] >> >>");
    TextTraceDev dev;
    doc.run(dev);
    EXPECT_EQ(dev.only({ "saveState", "restoreState", "saveTextPos", "restoreTextPos", "drawChar", "updateRender", "endString" }),
              Lines({ "saveState", "updateRender 7", "endString cur=5,0", "restoreState render=0", "saveState", "restoreState render=0" }));
    EXPECT_TRUE(errors.empty());
}

TEST_F(GfxTextShowTest, ShownBytesWeighTenUnitsOfWork)
{
    // 1 unit per operator plus 10 per byte: 2000 bytes pass the 20000 units
    // of a progress report right after their Tj; 1000 bytes do not.
    for (int bytes : { 2000, 1000 }) {
        ShowPage page("BT /F1 1 Tf (" + std::string(bytes, 'A') + ") Tj ET");
        page.dev.recordsProgress = true;
        page.dev.drawChars = false;
        page.run();
        const Lines expected = bytes == 2000 ? Lines({ "endTextShowOp cur=1000,0", "partialUpdate", "endTextObject", "partialUpdate" }) : Lines({ "endTextShowOp cur=500,0", "endTextObject", "partialUpdate" });
        EXPECT_EQ(page.dev.only({ "endTextShowOp", "partialUpdate", "endTextObject" }), expected) << bytes;
    }
}

} // namespace
