/*
 * Checks the PostScript prolog that zorbProcset builds for each level, first as text and then by
 * running it. The text tests look for procedure definitions, the resource framing and the form of
 * the lines. The run tests add code that calls the procedures and pass the whole program to
 * Ghostscript, which has to leave an empty operand stack or print known sums. Level and spot
 * colours choose both the prolog and the page that goes with it.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "postscript/PSProlog.h"
#include "tests/postscript/PSOutputDevTestSupport.h"
#include "tests/support/TempFiles.h"
#include "tests/support/ToolRunner.h"

namespace {

// Finds a definition at the start of a line. The blank or newline after the name keeps pdfIm from
// matching /pdfIm1.
bool defines(const std::string &prolog, const std::string &name)
{
    return prolog.find("\n/" + name + " ") != std::string::npos || prolog.find("\n/" + name + "\n") != std::string::npos;
}

// One prolog variant with names it must define and names it must not. Names in neither list are
// not checked.
struct Presence
{
    PSLevel level;
    bool spotColors;
    std::vector<std::string> present;
    std::vector<std::string> absent;
};

// The two psLevel1Sep rows differ in the spot colour flag: with it, ck, customcolorimage and
// pdfImSep move from absent to present. At level 2 with separations they are there without the
// flag.
TEST(PSPrologTest, ProceduresFollowTheLevel)
{
    const Presence cases[] = {
        { psLevel1, false, { "pdfIm1", "pdfStates", "g", "G", "q", "Tj", "pdfImM1a" }, { "cs", "pdfIm", "axialSH", "funcSH", "radialSH", "k", "pdfIm1Sep" } },
        { psLevel1Sep, false, { "k", "K", "pdfIm1Sep", "pdfIm1SepBin", "pdfStates" }, { "ck", "customcolorimage", "pdfImSep", "g", "cs" } },
        { psLevel1Sep, true, { "k", "pdfIm1Sep", "ck", "CK", "customcolorimage", "pdfImSep" }, { "g", "cs" } },
        { psLevel2, false, { "cs", "CS", "sc", "SC", "pdfIm", "pdfImM", "axialSH", "radialSH", "funcSH", "skipEOD" }, { "pdfMakeFont16L3", "pdfMask", "opm", "pdfStates", "g", "k" } },
        { psLevel2Sep, false, { "k", "ck", "pdfImSep", "setcustomcolor", "axialSH" }, { "cs", "opm", "pdfMask", "g" } },
        { psLevel3, false, { "cs", "opm", "pdfMask", "pdfMaskEnd", "pdfMaskInit", "pdfMaskSrc", "pdfMakeFont16L3" }, { "k", "ck", "pdfIm1", "pdfStates" } },
        { psLevel3Sep, false, { "k", "ck", "opm", "pdfMask", "pdfMakeFont16L3" }, { "cs", "g" } },
    };
    for (const Presence &c : cases) {
        SCOPED_TRACE("level " + std::to_string(c.level) + (c.spotColors ? " with spot colours" : ""));
        const std::string prolog = zorbProcset(c.level, c.spotColors);
        for (const std::string &name : c.present) {
            EXPECT_TRUE(defines(prolog, name)) << name;
        }
        for (const std::string &name : c.absent) {
            EXPECT_FALSE(defines(prolog, name)) << name;
        }
    }
}

TEST(PSPrologTest, ResourceFramingAndCidPrologAtLevel3Only)
{
    // Steps through the levels as integers, which relies on the enumerators being consecutive from
    // psLevel1 to psLevel3Sep.
    for (int l = psLevel1; l <= psLevel3Sep; ++l) {
        const PSLevel level = static_cast<PSLevel>(l);
        SCOPED_TRACE(l);
        const std::string prolog = zorbProcset(level, false);
        // rfind with position 0 can match at the start alone, so this is a test for a prefix.
        EXPECT_EQ(prolog.rfind("%%BeginResource: procset zorb 3.00 0\n%%Copyright: ", 0), 0u);
        EXPECT_NE(prolog.find("\n/zorb 75 dict def zorb begin\n"), std::string::npos);
        const size_t endResource = prolog.find("\nend\n%%EndResource\n");
        ASSERT_NE(endResource, std::string::npos);
        // 19 is the length of the text searched for: a newline, "end", a newline, the 13
        // characters of %%EndResource and a last newline.
        const std::string after = prolog.substr(endResource + 19);
        if (level == psLevel3 || level == psLevel3Sep) {
            EXPECT_EQ(after.rfind("/CIDInit /ProcSet findresource begin\n", 0), 0u);
            EXPECT_NE(after.find("/CMapName /Identity-H def"), std::string::npos);
            EXPECT_NE(after.find("/CMapName /Identity-V def"), std::string::npos);
            // Writing mode 1 is vertical, which is what sets Identity-V apart from Identity-H.
            EXPECT_NE(after.find("/WMode 1 def"), std::string::npos);
        } else {
            EXPECT_EQ(after, "");
        }
        // Spoolers read lines starting with "%%" as structure comments, and
        // the selector lines must never reach the output.
        std::istringstream in(prolog);
        size_t n = 0;
        for (std::string line; std::getline(in, line); ++n) {
            // The document structuring conventions allow no more than 255 characters in a line.
            EXPECT_LE(line.size(), 255u);
            // The characters are read as unsigned, since a signed char from 0x80 up would be
            // negative and pass the test.
            for (unsigned char ch : line) {
                EXPECT_LT(ch, 0x80);
            }
            EXPECT_NE(line.rfind("~", 0), 0u) << line;
            if (line.rfind("%%", 0) == 0) {
                EXPECT_TRUE(n < 2 || line == "%%EndResource") << line;
            }
        }
    }
}

// A page in the style of the device's output that calls the prolog's
// procedures, so that Ghostscript checks them and not only their syntax.
const char *commonPage = R"PS(0 0 Td
q [1 0 0 1 0 0] cm 2 w 1 j 0 J 10 M [3 2] 0 d 1 i
10 10 m 100 10 l 100 100 50 120 10 100 c h S
20 20 50 50 re f
30 30 40 40 re f*
q 0 0 300 300 re W 10 10 m 20 20 l S Q
q 0 0 300 300 re W* Q
q 0 0 m 100 100 l Ws Q
Q
/F1 /Helvetica 1 1 StandardEncoding pdfMakeFont
/F1 12 Tf
[1 0 0 1 72 700] Tm
1 Tz 0 Tc 0 Tw 0 Ts 0 Tr false Tp
0 0 Td (Hello) [6 0 6 0 6 0 6 0 6 0] Tj
-100 TJm
2 Ts 1 Tr (Str) [6 0 6 0 6 0] Tj
0 Ts 2 Tr (Both) [6 0 6 0 6 0 6 0] Tj
q 7 Tr (Clip) [6 0 6 0 6 0 6 0] Tj Tclip Q 0 0 Td
q 6 Tr (Clip) [6 0 6 0 6 0 6 0] Tj Tclip* Q 0 0 Td
0 Tr
[0 1 -1 0 300 300] Tm -100 TJmV
/F1 /Helvetica 1 1 StandardEncoding pdfMakeFont
(AV) [6 0 6 0] xycp newpath
% 70 nested q/Q (level 1 runs past its 64 state dictionaries)
70 { q } repeat 0.5 w 70 { Q } repeat
8 array 0 [0 0 1 1] pr [1 1 1 1] pr pop 2 2 pdfImClip 0 0 10 10 re f pdfImClipEnd
0 array 0 pop 2 2 pdfImClip pdfImClipEnd
)PS";

// One program to run: the prolog for level and spotColors, then commonPage, page and
// lowerLevelPage in this order.
struct LevelPage
{
    PSLevel level;
    bool spotColors;
    const char *page;
    // Run after page: the lower level's page, whose procedures a higher
    // level keeps.
    const char *lowerLevelPage = "";
};

// Calls the colour, image and shading procedures of level 2. Inline data must fit their
// dictionaries: 2 x 2 samples of 8 bits are the four bytes 00ff80ff, and 8 x 2 samples of 1 bit
// are the two bytes f00f. Each func used by a shading leaves three values to match n and
// DeviceRGB. The axial calls cover a horizontal axis, a vertical one and one of no length, and the
// radial calls run with encl true and false.
const char *const level2Page = R"PS(/DeviceRGB {} cs [1 0 0] sc /DeviceGray {} CS [0.5] SC true op false OP
0 0 10 10 re f 0 0 m 10 10 l S
q [/DeviceCMYK] {} cs [0 0 0 1] sc Q 0 0 5 5 re f
/DeviceGray {} cs [0] sc
<< /ImageType 1 /Width 2 /Height 2 /BitsPerComponent 8 /Decode [0 1] /ImageMatrix [2 0 0 -2 0 2]
   /DataSource currentfile /ASCIIHexDecode filter >> pdfIm
00ff80ff>
%-EOD-
<< /ImageType 1 /Width 8 /Height 2 /BitsPerComponent 1 /Decode [0 1] /ImageMatrix [8 0 0 -2 0 2]
   /DataSource currentfile /ASCIIHexDecode filter >> pdfImM
f00f>
%-EOD-
[<00ff> <80ff>] 0
<< /ImageType 1 /Width 2 /Height 2 /BitsPerComponent 8 /Decode [0 1] /ImageMatrix [2 0 0 -2 0 2]
   /DataSource { pdfImStr } >> image pop pop
/DeviceRGB {} cs
8 dict begin
/func { 2 copy add 2 div } def /n 3 def /mat [100 0 0 100 0 0] def
/func { pop pop 0.2 0.4 0.6 } def 0 0 1 1 0 funcSH
/func { add 2 div dup dup } def 0 0 1 1 0 funcSH
/func { dup dup } def /t0 0 def /t1 1 def /dt 1 def /x0 0 def /y0 0 def /dx 200 def /dy 0 def
/xMin 0 def /xMax 200 def /yMin 0 def /yMax 100 def
0 1 0 axialSH
/dx 0 def /dy 200 def 0 1 0 axialSH
/dx 0 def /dy 0 def 0 1 0 axialSH
/r0 0 def /dr 100 def /encl true def 0 1 0 radialSH
/encl false def /a1 0 def /a2 90 def 0 1 0 radialSH
end
)PS";

// The separation counterpart, with process colours set by k and K and named spot colours by ck and
// CK. Here n is 4, so each func has to leave four values: one puts 0 after its three constants,
// the other copies its input three times.
const char *const level2SepPage = R"PS(0 0 0 1 k 1 0 0 0 K true op false OP
0 0 10 10 re f 0 0 m 10 10 l S
0.5 0 1 0 0 (Spot Colour) ck 0 0 10 10 re f
1 0 0 1 0 (Spot2) CK 0 0 m 10 10 l S
<< /ImageType 1 /Width 2 /Height 2 /BitsPerComponent 8 /Decode [0 1] /ImageMatrix [2 0 0 -2 0 2]
   /DataSource currentfile /ASCIIHexDecode filter >> 0 1 0 0 (Spot Colour) pdfImSep
00ff80ff>
%-EOD-
8 dict begin
/func { pop pop 0.2 0.4 0.6 0 } def /n 4 def /mat [100 0 0 100 0 0] def
0 0 1 1 0 funcSH
/func { dup dup dup } def /t0 0 def /t1 1 def /dt 1 def /x0 0 def /y0 0 def /dx 200 def /dy 0 def
/xMin 0 def /xMax 200 def /yMin 0 def /yMax 100 def
0 1 0 axialSH
/r0 0 def /dr 100 def /encl true def 0 1 0 radialSH
end
)PS";

// Both psLevel1Sep rows have the same page, so the same calls run with and without the spot colour
// procedures. In the first row the data of pdfIm1Bin are the raw bytes abcd, one for each of the 2
// x 2 samples.
const LevelPage levelPages[] = {
    { psLevel1, false, R"PS(0.5 g 0.2 G
0 0 10 10 re f 0 0 m 10 10 l S
2 2 8 [2 0 0 -2 0 2] pdfIm1
00ff80ff
2 2 8 [2 0 0 -2 0 2] pdfIm1Bin
abcd
8 2 true [8 0 0 -2 0 2] pdfImM1
f00f
[<f00f>] 0 8 2 false [8 0 0 -2 0 2] pdfImM1a
)PS" },
    { psLevel1Sep, false, R"PS(0 0 0 1 k 1 0 0 0 K
0 0 10 10 re f 0 0 m 10 10 l S
2 2 8 [2 0 0 -2 0 2] pdfIm1Sep
00ff
80ff
00ff
80ff
8 2 true [8 0 0 -2 0 2] pdfImM1
f00f
)PS" },
    { psLevel1Sep, true, R"PS(0 0 0 1 k 1 0 0 0 K
0 0 10 10 re f 0 0 m 10 10 l S
2 2 8 [2 0 0 -2 0 2] pdfIm1Sep
00ff
80ff
00ff
80ff
8 2 true [8 0 0 -2 0 2] pdfImM1
f00f
)PS" },
    { psLevel2, false, level2Page },
    { psLevel2Sep, false, level2SepPage },
    { psLevel3, false, R"PS(true opm
/DeviceGray {} cs [0] sc
currentfile /ASCIIHexDecode filter pdfMask
f00f>
%-EOD-
<< /ImageType 3 /InterleaveType 3
  /DataDict << /ImageType 1 /Width 2 /Height 2 /BitsPerComponent 8 /Decode [0 1] /ImageMatrix [2 0 0 -2 0 2]
   /DataSource currentfile /ASCIIHexDecode filter >>
  /MaskDict << /ImageType 1 /Width 8 /Height 2 /BitsPerComponent 1 /Decode [0 1] /ImageMatrix [8 0 0 -2 0 2]
   /DataSource maskStream >> >> pdfIm
00ff80ff>
%-EOD-
pdfMaskEnd
[<f00f>] pdfMaskInit pdfMaskSrc pop pdfMaskSrc pop
/F2 /Helvetica 0 pdfMakeFont16L3
)PS", level2Page },
    { psLevel3Sep, false, R"PS(true opm
0 0 0 1 k /DeviceGray setcolorspace
currentfile /ASCIIHexDecode filter pdfMask
f00f>
%-EOD-
<< /ImageType 3 /InterleaveType 3
  /DataDict << /ImageType 1 /Width 2 /Height 2 /BitsPerComponent 8 /Decode [0 1] /ImageMatrix [2 0 0 -2 0 2]
   /DataSource currentfile /ASCIIHexDecode filter >>
  /MaskDict << /ImageType 1 /Width 8 /Height 2 /BitsPerComponent 1 /Decode [0 1] /ImageMatrix [8 0 0 -2 0 2]
   /DataSource maskStream >> >> pdfIm
00ff80ff>
%-EOD-
pdfMaskEnd
[<f00f>] pdfMaskInit pdfMaskSrc pop pdfMaskSrc pop
/F2 /Helvetica 0 pdfMakeFont16L3
)PS", level2SepPage },
};

TEST(PSPrologTest, GhostscriptRunsAPageAtEveryLevel)
{
    const std::string gsRef = std::string(VELDRIN_SOURCE_DIR) + "/../shared/tools/gs-ref";
    int status = 0;
    // A trial run that quits at once, so that a missing interpreter gives one clear message. It
    // fails this test, whereas the advance test below is skipped without Ghostscript.
    runTool(shellQuote(gsRef) + " -q -dSAFER -dNODISPLAY -c quit 2>&1", &status);
    ASSERT_EQ(status, 0) << "the PostScript oracle is missing: run ../shared/tools/setup-gs (scripts/install-deps does)";
    int index = 0;
    for (const LevelPage &c : levelPages) {
        SCOPED_TRACE("level " + std::to_string(c.level) + (c.spotColors ? " with spot colours" : ""));
        // The page texts end in a newline, so pdfEndPage starts a line of its own and an empty
        // lowerLevelPage adds nothing. The last line prints DONE and then the number of operands
        // left on the stack.
        const std::string program = zorbProcset(c.level, c.spotColors) +
            "zorb begin\nfalse pdfSetup\n612 792 pdfSetupPaper\ntrue pdfSetup\npdfStartPage\n" + commonPage + c.page + c.lowerLevelPage +
            "pdfEndPage\nshowpage\nend\n(DONE) = count =\n";
        const std::string path = processTempDir() + "/prolog-" + std::to_string(index++) + ".ps";
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before Ghostscript opens it.
        std::ofstream(path) << program;
        // The bbox device writes its bounding box to standard error, so 2>&1 is needed for the box
        // as well as for error messages.
        const std::string out = runTool(shellQuote(gsRef) + " -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=bbox -o /dev/null " + shellQuote(path) + " 2>&1", &status);
        EXPECT_EQ(toolExitCode(status), 0) << out;
        EXPECT_EQ(out.find("Error"), std::string::npos) << out;
        // Every procedure left the operand stack as it found it.
        EXPECT_NE(out.find("DONE\n0\n"), std::string::npos) << out;
        // A bounding box is printed when a page is shown, so this proves that the program got as
        // far as showpage.
        EXPECT_NE(out.find("%%BoundingBox: "), std::string::npos) << out;
    }
}

}

// The advances of a string add up per axis.
TEST(PSPrologTest, AdvanceSumsEachAxis)
{
    std::string out;
    // The array holds x and y in turn: x is 11.5 + 11.5 + 3 = 26 and y is 1 + 2 + 4 = 7.
    // currentpoint leaves y on top, so the first == prints 7.0 and the second 26.0.
    const std::string ps = zorbProcset(psLevel2, false) + "zorb begin pdfStartPage newpath 0 0 moveto [11.5 1 11.5 2 3 4] pdfAdvance currentpoint == == pdfEndPage end\n";
    if (!haveGhostscript()) {
        GTEST_SKIP() << "no reference interpreter";
    }
    ASSERT_TRUE(runGhostscript("%!PS\n" + ps, "-sDEVICE=nullpage", &out)) << out;
    EXPECT_EQ(out, "7.0\n26.0\n");
}
