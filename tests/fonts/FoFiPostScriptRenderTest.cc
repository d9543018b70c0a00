/*
 * Converts installed and generated fonts to PostScript and lets a real interpreter judge the
 * result. Each test builds one page as a string: a header, the converted font program, an identity
 * CMap where the result is a CIDFont, and a line that shows some glyphs. expectRendersWithInk
 * writes the page to a temporary directory, runs it and reads the bounding box back. The order
 * within the page matters, since a font must be defined before composefont or findfont asks for
 * it.
 */
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fonts/FoFiTrueType.h"
#include "fonts/FoFiType1C.h"
#include "tests/fonts/FontTestHelpers.h"

// Every kind of converted font program, defined and used to show text in a
// PostScript interpreter (the private Ghostscript of shared/tools, run with
// -dSAFER): the page must render without an error and put ink on the page.

namespace {

const std::string gsRef = VELDRIN_SHARED_DATA_DIR "/../tools/gs-ref";
const std::string urwDir = "/usr/share/fonts/opentype/urw-base35/";

// Runs the page through the bbox device; true when it renders without error
// and marks a non-empty area.
void expectRendersWithInk(const std::string &program, const std::string &what)
{
    SCOPED_TRACE(what);
    int status;
    // A trial run that only starts and quits, so that a missing interpreter is reported as such
    // and not as a broken font.
    runCommand(gsRef + " -q -dSAFER -dNODISPLAY -c quit 2>&1", &status);
    ASSERT_EQ(status, 0) << "the PostScript oracle is missing: run ../shared/tools/setup-gs (scripts/install-deps does)";
    const std::string dir = makeTempDir();
    writeBytes(dir + "/page.ps", program);
    // The bbox device reports on stderr, so stderr is merged into the captured text.
    const std::string out = runCommand(gsRef + " -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=bbox " + dir + "/page.ps 2>&1", &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(out.find("Error"), std::string::npos) << out;
    double llx = 0, lly = 0, urx = 0, ury = 0;
    const size_t box = out.find("%%HiResBoundingBox:");
    // Must stop here when the comment is absent, because the next line uses box as an offset into
    // the text.
    ASSERT_NE(box, std::string::npos) << out;
    // In a scanf format %% matches one percent sign, so four of them match the two in the output.
    ASSERT_EQ(sscanf(out.c_str() + box, "%%%%HiResBoundingBox: %lf %lf %lf %lf", &llx, &lly, &urx, &ury), 4) << out;
    // Units are points. A blank page has an empty box, while a few glyphs at 24 points easily
    // exceed 10 by 5.
    EXPECT_GT(urx - llx, 10) << out;
    EXPECT_GT(ury - lly, 5) << out;
}

// The text goes in as written, so it must be a complete PostScript string: (Hi) for single-byte
// codes or <00240025> for two-byte ones.
std::string showPage(const std::string &fontName, const std::string &text)
{
    return "/" + fontName + " findfont 24 scalefont setfont 72 400 moveto " + text + " show showpage\n";
}

// A Type 0 font named cidFontName + "-H" over the CIDFont, through an
// identity CMap that the page defines itself (the interpreter comes without
// CMap resources).
std::string composite(const std::string &cidFontName)
{
    // Two-byte codes map to the CID of the same value, so <0024> selects CID 36. The two closing
    // end operators match the two begins, one for CIDInit and one for the 12-entry dictionary;
    // composefont then runs with the dictionary stack restored.
    return "/CIDInit /ProcSet findresource begin\n"
           "12 dict begin\n"
           "begincmap\n"
           "/CIDSystemInfo 3 dict dup begin /Registry (Adobe) def /Ordering (Identity) def /Supplement 0 def end def\n"
           "/CMapName /TestIdentity-H def\n"
           "/CMapType 1 def\n"
           "1 begincodespacerange <0000> <ffff> endcodespacerange\n"
           "1 begincidrange <0000> <ffff> 0 endcidrange\n"
           "endcmap\n"
           "CMapName currentdict /CMap defineresource pop\n"
           "end\n"
           "end\n"
           "/" + cidFontName + "-H /TestIdentity-H [/" + cidFontName + " /CIDFont findresource] composefont pop\n";
}

TEST(FoFiPostScriptRenderTest, Type1FromCFF)
{
    const auto otf = FoFiTrueType::load((urwDir + "NimbusSans-Regular.otf").c_str());
    ASSERT_NE(otf, nullptr);
    for (const bool ascii : { true, false }) {
        std::string ps = "%!PS\n";
        // With a null name the font keeps the name stored in its CFF data, which is why the page
        // can look up NimbusSans-Regular.
        otf->convertToType1(nullptr, nullptr, ascii, appendToString, &ps);
        expectRendersWithInk(ps + showPage("NimbusSans-Regular", "(Hello, world)"), ascii ? "ASCII eexec" : "binary eexec");
    }
}

TEST(FoFiPostScriptRenderTest, Type42AndTrueTypeComposites)
{
    const auto dejaVu = FoFiTrueType::load("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
    ASSERT_NE(dejaVu, nullptr);
    std::vector<int> codeToGID(256);
    for (int code = 0; code < 256; ++code) {
        // Codes go through the Windows Unicode cmap, so the ASCII text below selects the matching
        // letters.
        codeToGID[code] = dejaVu->mapCodeToGID(dejaVu->findCmap(3, 1), code);
    }
    std::string ps = "%!PS\n";
    dejaVu->convertToType42("DejaVuTest", nullptr, codeToGID, appendToString, &ps);
    expectRendersWithInk(ps + showPage("DejaVuTest", "(Hello, world)"), "Type 42");

    const auto ipa = FoFiTrueType::load("/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf");
    ASSERT_NE(ipa, nullptr);
    const int cmap = ipa->findCmap(3, 1);
    char hex[64];
    // The shown string holds glyph indexes, not characters: the empty map makes CID and glyph
    // index equal, and the CMap is an identity. Glyphs 1, 2 and 3 would give <000100020003>.
    snprintf(hex, sizeof(hex), "<%04x%04x%04x>", ipa->mapCodeToGID(cmap, 0x3042), ipa->mapCodeToGID(cmap, 0x65e5), ipa->mapCodeToGID(cmap, 0x41));
    ps = "%!PS\n";
    ipa->convertToCIDType2("IPATest", {}, true, appendToString, &ps);
    expectRendersWithInk(ps + composite("IPATest") + showPage("IPATest-H", hex), "CIDFontType 2");

    ps = "%!PS\n";
    int maxValidGlyph;
    ipa->convertToType0("IPAType0", {}, false, &maxValidGlyph, appendToString, &ps);
    // This font is already composite, so it needs no CMap: the high byte of each code picks a
    // descendant font and the low byte a glyph in it.
    expectRendersWithInk(ps + showPage("IPAType0", hex), "Type 0 of Type 42");
}

TEST(FoFiPostScriptRenderTest, CIDType0AndType0FromCFF)
{
    const auto roman = FoFiTrueType::load((urwDir + "NimbusRoman-Regular.otf").c_str());
    ASSERT_NE(roman, nullptr);
    std::string ps = "%!PS\n";
    roman->convertToCIDType0("RomanCID", {}, appendToString, &ps);
    // Selects CIDs 36, 37 and 38.
    expectRendersWithInk(ps + composite("RomanCID") + showPage("RomanCID-H", "<002400250026>"), "CIDFontType 0 of a name-keyed CFF");

    ps = "%!PS\n";
    roman->convertToType0("RomanType0", {}, appendToString, &ps);
    // The same string read as byte pairs: 00 picks the first descendant font, then 24, 25 and 26
    // are codes inside it.
    expectRendersWithInk(ps + showPage("RomanType0", "<002400250026>"), "Type 0 of Type 1");

    const auto cid = FoFiTrueType::load((oracleFontDir() + "/cid.otf").c_str());
    ASSERT_NE(cid, nullptr);
    ps = "%!PS\n";
    cid->convertToCIDType0("OracleCID", {}, appendToString, &ps);
    // Selects CIDs 3, 9 and 12.
    expectRendersWithInk(ps + composite("OracleCID") + showPage("OracleCID-H", "<00030009000c>"), "CIDFontType 0 of a CID-keyed CFF");
}

} // namespace
