// Type 3 glyphs run by the interpreter: the glyph matrix, the device's
// cache answer, recursion and nesting limits, resources, hidden content and
// the glyph's own state and marked content.

#include <algorithm>

#include <gtest/gtest.h>

#include "tests/interpreter/GfxTextTestHelpers.h"
#include "tests/support/ErrorCapture.h"

namespace {

using Lines = std::vector<std::string>;

std::string ref(int num)
{
    return std::to_string(num) + " 0 R";
}

class GfxTextType3Test : public GfxTextTest
{
};

TEST_F(GfxTextType3Test, GlyphRunsInGlyphSpace)
{
    TextDoc doc;
    const int t1 = doc.addType3Font({ { 97, "500 0 0 0 500 500 d1 0 0 500 500 re f" } });
    doc.open("<< /Font << /T1 " + ref(t1) + " >> >>", "BT /T1 10 Tf 1 0 0 1 20 30 Tm (a) Tj ET");
    TextTraceDev dev;
    // Glyph matrix: font matrix x size = 0.01; the advance 0.5 x 10 = 5 is
    // reported in glyph space (0.05) and moves the point by 5.
    EXPECT_EQ(doc.run(dev), Lines({ "beginTextObject",
                                    "updateTextMat [1 0 0 1 0 0]",
                                    "updateTextPos line=0,0 cur=0,0",
                                    "updateTextMat [1 0 0 1 20 30]",
                                    "updateTextPos line=0,0 cur=20,30",
                                    "updateFont T1 10",
                                    "beginTextShowOp",
                                    "beginString (a)",
                                    "saveState",
                                    "updateCTM [1 0 0 1 0 0] ctm=[0.01 0 0 0.01 20 30]",
                                    "beginType3Char 20,30 d=0.05,0 code=97 ctm=[0.01 0 0 0.01 20 30]",
                                    "type3D1 500,0 0,0 500,500",
                                    "fill",
                                    "endType3Char",
                                    "restoreState render=0",
                                    "updateCTM [1 0 0 1 0 0] ctm=[1 0 0 1 0 0]",
                                    "endString cur=25,30",
                                    "endTextShowOp cur=25,30",
                                    "endTextObject" }));
}

TEST_F(GfxTextType3Test, ScalingAndSpacingShapeTheGlyphMatrix)
{
    TextDoc doc;
    const int t1 = doc.addType3Font({ { 32, "0 0 d0" } });
    doc.open("<< /Font << /T1 " + ref(t1) + " >> >>", "2 0 0 2 0 0 cm BT /T1 10 Tf 50 Tz 1 Tc 2 Tw 3 Ts ( ) Tj ET");
    TextTraceDev dev;
    doc.run(dev);
    // a = 0.001 x 2 x 10 x 0.5; the point (0, 3) in user space is (0, 6) on the device;
    // advance (5 + 1 + 2) x 0.5 = 4 text units.
    EXPECT_EQ(dev.only({ "beginType3Char", "endString" }), Lines({ "beginType3Char 0,3 d=0.04,0 code=32 ctm=[0.01 0 0 0.02 0 6]", "endString cur=4,0" }));
}

TEST_F(GfxTextType3Test, CachedGlyphIsNotRun)
{
    TextDoc doc;
    const int t1 = doc.addType3Font({ { 97, "0 0 d0 0 0 1 1 re f" } });
    doc.open("<< /Font << /T1 " + ref(t1) + " >> >>", "BT /T1 10 Tf (aa) Tj ET");
    TextTraceDev dev;
    dev.cachesType3 = true;
    doc.run(dev);
    EXPECT_EQ(dev.count("beginType3Char"), 2u);
    EXPECT_EQ(dev.only({ "type3D0", "fill", "endType3Char" }), Lines());
    EXPECT_EQ(dev.only({ "endString" }), Lines({ "endString cur=10,0" }));
}

TEST_F(GfxTextType3Test, DeviceThatDoesNotRunGlyphsGetsThemAsCharacters)
{
    TextDoc doc;
    const int t1 = doc.addType3Font({ { 97, "0 0 d0" } });
    doc.open("<< /Font << /T1 " + ref(t1) + " >> >>", "BT /T1 10 Tf (a) Tj ET");
    TextTraceDev dev;
    dev.runsType3 = false;
    doc.run(dev);
    EXPECT_EQ(dev.only({ "drawChar", "beginType3Char", "type3D0" }), Lines({ "drawChar 0,0 d=5,0 o=0,0 code=97 n=1 u=97" }));
}

TEST_F(GfxTextType3Test, GlyphDrawingItselfIsRefusedAndStillAdvances)
{
    TextDoc doc;
    const int t1 = doc.addType3Font({ { 97, "0 0 d0 BT /T1 10 Tf (a) Tj ET" } });
    doc.open("<< /Font << /T1 " + ref(t1) + " >> >>", "BT /T1 10 Tf (aa) Tj ET");
    ErrorCapture errors;
    TextTraceDev dev;
    doc.run(dev);
    const std::vector<ErrorCapture::Record> records = errors.records();
    ASSERT_EQ(records.size(), 2u);
    for (const ErrorCapture::Record &r : records) {
        EXPECT_EQ(r.text, "CharProc wants to draw a CharProc that is already being drawn");
        EXPECT_EQ(r.position, -1);
    }
    EXPECT_EQ(dev.count("type3D0"), 2u);
    EXPECT_EQ(dev.count("beginType3Char"), 4u);
    EXPECT_EQ(dev.only({ "endString" }).back(), "endString cur=10,0");
}

TEST_F(GfxTextType3Test, NestingStopsAtAHundredLevels)
{
    // Font i's glyph shows font i + 1's glyph: distinct procedures, so only
    // the nesting depth ends the chain, silently.
    TextDoc doc;
    const int fonts = 105;
    std::vector<int> nums;
    for (int i = 1; i <= fonts; ++i) {
        nums.push_back(doc.addType3Font({ { 97, "0 0 d0 BT /T" + std::to_string(i + 1) + " 1000 Tf (a) Tj ET" } }));
    }
    std::string fontDict;
    for (int i = 1; i <= fonts; ++i) {
        fontDict += " /T" + std::to_string(i) + " " + ref(nums[i - 1]);
    }
    doc.open("<< /Font <<" + fontDict + " >> >>", "BT /T1 10 Tf (a) Tj ET");
    ErrorCapture errors;
    TextTraceDev dev;
    doc.run(dev);
    EXPECT_EQ(dev.count("type3D0"), 100u);
    EXPECT_EQ(dev.count("beginType3Char"), 101u);
    EXPECT_EQ(dev.count("endType3Char"), 101u);
    EXPECT_EQ(dev.count("saveState"), dev.count("restoreState"));
    EXPECT_TRUE(errors.empty());
}

TEST_F(GfxTextType3Test, MissingProcedureReportsWithTheStreamPosition)
{
    // b has no procedure; the message after a's glyph still knows where the page's stream is.
    TextDoc doc;
    const int proc = doc.addStream("", "0 0 d0");
    const int t1 = doc.add("<< /Type /Font /Subtype /Type3 /FontMatrix [0.001 0 0 0.001 0 0] /FontBBox [0 0 1 1] /CharProcs << /a " + ref(proc)
                           + " >> /Encoding << /Differences [97 /a /b] >> /FirstChar 97 /LastChar 98 /Widths [500 500] >>");
    doc.open("<< /Font << /T1 " + ref(t1) + " >> >>", "BT /T1 10 Tf (ab) Tj ET");
    ErrorCapture errors;
    TextTraceDev dev;
    doc.run(dev);
    ASSERT_EQ(errors.count(), 1u);
    EXPECT_EQ(errors.records()[0].text, "Missing or bad Type3 CharProc entry");
    EXPECT_GT(errors.records()[0].position, 0);
    EXPECT_EQ(dev.only({ "type3D0", "endType3Char" }), Lines({ "type3D0 0,0", "endType3Char", "endType3Char" }));
}

TEST_F(GfxTextType3Test, GlyphSeesFontAndProcedureResources)
{
    TextDoc doc;
    const int f1 = doc.addSimpleFont(simpleWidths());
    const int proc = doc.addStream("/Resources << /Font << /P1 " + ref(f1) + " >> >>", "0 0 d0 BT /G1 1 Tf (A) Tj /P1 1 Tf (B) Tj ET q q 0 0 1 1 re f");
    const int t1 = doc.add("<< /Type /Font /Subtype /Type3 /FontMatrix [1 0 0 1 0 0] /FontBBox [0 0 1 1] /CharProcs << /a " + ref(proc)
                           + " >> /Encoding << /Differences [97 /a] >> /FirstChar 97 /LastChar 97 /Widths [1] /Resources << /Font << /G1 " + ref(f1) + " >> >> >>");
    doc.open("<< /Font << /T1 " + ref(t1) + " >> >>", "BT /T1 10 Tf (a) Tj ET");
    ErrorCapture errors;
    TextTraceDev dev;
    doc.run(dev);
    EXPECT_EQ(dev.only({ "drawChar" }), Lines({ "drawChar 0,0 d=0.5,0 o=0,0 code=65 n=1 u=65", "drawChar 0.5,0 d=0.5,0 o=0,0 code=66 n=1 u=66" }));
    // The glyph's unbalanced q q are restored with it.
    EXPECT_EQ(dev.count("saveState"), dev.count("restoreState"));
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(dev.only({ "endString" }).back(), "endString cur=10,0");
}

TEST_F(GfxTextType3Test, HiddenGlyphsRunButPaintNothing)
{
    TextDoc doc;
    const int t1 = doc.addType3Font({ { 97, "500 0 0 0 500 500 d1 0 0 500 500 re f" } });
    const int ocg = doc.add("<< /Type /OCG /Name (off) >>");
    doc.open("<< /Font << /T1 " + ref(t1) + " >> /Properties << /oc1 " + ref(ocg) + " >> >>", "/OC /oc1 BDC BT /T1 10 Tf (a) Tj ET EMC",
             "/OCProperties << /OCGs [" + ref(ocg) + "] /D << /OFF [" + ref(ocg) + "] >> >>");
    TextTraceDev dev;
    doc.run(dev);
    EXPECT_EQ(dev.only({ "beginType3Char", "type3D1", "fill", "endType3Char" }), Lines({ "beginType3Char 0,0 d=0.05,0 code=97 ctm=[0.01 0 0 0.01 0 0]", "type3D1 500,0 0,0 500,500", "endType3Char" }));
}

TEST_F(GfxTextType3Test, MarkedContentOfAGlyphStaysInsideIt)
{
    // A section the glyph leaves open ends with it; its EMC cannot end the page's section.
    TextDoc doc;
    const int open = doc.addType3Font({ { 97, "/X BMC 0 0 d0" }, { 98, "EMC 0 0 d0" } });
    doc.open("<< /Font << /T1 " + ref(open) + " >> >>", "/P BMC BT /T1 10 Tf (ab) Tj ET EMC");
    ErrorCapture errors;
    TextTraceDev dev;
    doc.run(dev);
    EXPECT_EQ(dev.only({ "beginMarkedContent", "endMarkedContent", "endType3Char" }),
              Lines({ "beginMarkedContent P", "beginMarkedContent X", "endMarkedContent", "endType3Char", "endType3Char", "endMarkedContent" }));
    EXPECT_TRUE(errors.contains("Mismatched EMC operator"));
}

// A procedure inflated in several pieces: "0.5 sc" at its start and after
// each of two long comments of pseudo-random text, then a square. "0.5 sc"
// is wrong only while the outer fill space is not DeviceGray.
std::string longProcedure()
{
    unsigned int seed = 12345;
    const auto comment = [&seed] {
        std::string text = "%";
        for (int i = 0; i < 100000; ++i) {
            seed = seed * 1103515245u + 12345u;
            text += static_cast<char>('!' + (seed >> 16) % 90);
        }
        return text + "\n";
    };
    return "0 0 d0\n0.5 sc\n" + comment() + "0.5 sc\n" + comment() + "0.5 sc 0 0 1 1 re f\n";
}

std::pair<Lines, std::vector<ErrorCapture::Record>> runGlyphs(PdfBuilder::Compression compression, const std::string &content)
{
    TextDoc doc;
    const int t1 = doc.addType3Font({ { 97, longProcedure() }, { 98, "0 0 d0 0 0 2 2 re f" } }, "", compression);
    doc.open("<< /Font << /T1 " + ref(t1) + " >> >>", content);
    ErrorCapture errors;
    TextTraceDev dev;
    doc.run(dev);
    return { dev.lines, errors.records() };
}

TEST_F(GfxTextType3Test, RepeatedGlyphsRunAsTheirFirstRun)
{
    // A Flate procedure is inflated once a page and lexed again from the
    // bytes kept; the device sees what the stored procedure gives.
    const std::string content = "BT /T1 10 Tf (abab) Tj (a) Tj ET";
    const auto plain = runGlyphs(PdfBuilder::Compression::None, content);
    const auto flate = runGlyphs(PdfBuilder::Compression::Flate, content);
    EXPECT_EQ(flate.first, plain.first);
    EXPECT_TRUE(flate.second.empty());
    EXPECT_EQ(std::count(flate.first.begin(), flate.first.end(), "fill"), 5);
}

TEST_F(GfxTextType3Test, ReportsOfRepeatedGlyphsKeepTheirStreamPositions)
{
    // The first glyph runs cleanly (gray fill) and is kept; the later ones
    // report under DeviceRGB. Their positions must be those a fresh inflate
    // gives, as when every run reports and no glyph is kept (same file
    // length, so the same offsets).
    const auto kept = runGlyphs(PdfBuilder::Compression::Flate, "BT /T1 10 Tf (a) Tj /DeviceRGB cs (aa) Tj ET");
    const auto fresh = runGlyphs(PdfBuilder::Compression::Flate, "/DeviceRGB cs BT /T1 10 Tf (a) Tj (aa) Tj ET");
    ASSERT_EQ(kept.second.size(), 6u);
    ASSERT_EQ(fresh.second.size(), 9u);
    for (size_t i = 0; i < kept.second.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(kept.second[i].text, "Incorrect number of arguments in 'sc' command");
        EXPECT_EQ(kept.second[i].position, fresh.second[i + 3].position);
    }
    // The first two reports of a run lie in different pieces of the inflated data.
    EXPECT_LT(kept.second[0].position, kept.second[1].position);
}

} // namespace
