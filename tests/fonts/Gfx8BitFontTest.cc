/*
 * Checks how simple fonts, those with one-byte codes, get their widths, encodings, Unicode text
 * and glyph numbers from a PDF font dictionary. Short cases build a font straight from dictionary
 * text; cases with embedded programs or other streams fill a FontDocument, open it and then make
 * the font from its object number. Expected values are written out or come from independent
 * sources: AFM files, Python's code page tables and fontTools. The two glyph name parsers are also
 * tested directly, as the Unicode text of a font depends on them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <sstream>

#include "FontTestHelpers.h"
#include "GfxFontTestHelpers.h"
#include "fonts/CharCodeToUnicode.h"
#include "fonts/FoFiTrueType.h"
#include "fonts/GfxFont.h"
#include "fonts/GlobalParams.h"
#include "fonts/SimpleFontEncodings.h"
#include "syntax/Dict.h"
#include "syntax/XRef.h"
#include "tests/support/ErrorCapture.h"
#include "tests/support/ToolRunner.h"

namespace {

using T = GfxFontType;

// The cast is valid for fonts that are not CID-keyed, which the check states but does not enforce.
// The pointer belongs to f and must not outlive it.
Gfx8BitFont *simple(const TextFont &f)
{
    EXPECT_FALSE(f->isCidKeyed());
    return static_cast<Gfx8BitFont *>(f.font.get());
}

// The Unicode text of a code as the font reports it.
std::vector<Unicode> textOf(const GfxFont &font, unsigned char code)
{
    // One byte is a complete string for a simple font, so getNextChar() has to consume exactly 1
    // byte and report that byte as the code.
    const char byte = static_cast<char>(code);
    CharCode c;
    const Unicode *u = nullptr;
    int n = 0;
    double dx, dy, ox, oy;
    EXPECT_EQ(font.getNextChar(&byte, 1, &c, &u, &n, &dx, &dy, &ox, &oy), 1);
    EXPECT_EQ(c, code);
    // Copied into a vector so that results can be compared directly and kept apart from the font's
    // own storage. No text gives an empty vector.
    return n ? std::vector<Unicode>(u, u + n) : std::vector<Unicode>();
}

// Advance widths by glyph name from an AFM file.
std::map<std::string, int> afmWidths(const std::string &file)
{
    std::map<std::string, int> widths;
    std::istringstream in(readFileBytes(std::string(urwType1Dir()) + "/" + file));
    // A missing file reads as empty text; without this check each width would silently be expected
    // as 0.
    EXPECT_FALSE(in.str().empty()) << file << " is missing (fonts-urw-base35)";
    std::string line;
    while (std::getline(in, line)) {
        int code, width;
        char name[64];
        // A line such as "C 65 ; WX 667 ; N A ; ..." gives A a width of 667. Header and kerning
        // lines do not match and are skipped. Glyphs without a code have C -1 and are kept, since
        // lookups go by name. The limit of 63 leaves room for the final zero in name.
        if (sscanf(line.c_str(), "C %d ; WX %d ; N %63s ;", &code, &width, name) == 3) {
            widths[name] = width;
        }
    }
    return widths;
}

class Gfx8BitFontTest : public GfxFontTest
{
};

// A font with no widths and no program takes its metrics from the standard font that its name
// stands for. The names cover plain ones, a style after a comma, a space written as #20 and a
// PostScript style name. Widths are in units of the em: 667 in the font's thousandths is 0.667.
TEST_F(Gfx8BitFontTest, StandardFontAliasesGetBuiltInMetrics)
{
    const struct
    {
        const char *entries;
        const char *standard;
        const char *encoding;
        unsigned char code;
        double width;
        double ascent;
    } cases[] = {
        { "/Subtype /Type1 /BaseFont /Helvetica", "Helvetica", "Standard", 'A', 0.667, 0.718 },
        { "/Subtype /TrueType /BaseFont /Arial,Bold", "Helvetica-Bold", "Standard", 'A', 0.722, 0.718 },
        { "/Subtype /TrueType /BaseFont /Times#20New#20Roman", "Times-Roman", "Standard", 'a', 0.444, 0.683 },
        { "/Subtype /TrueType /BaseFont /CourierNewPS-BoldItalicMT", "Courier-BoldOblique", "Standard", 'a', 0.6, 0.629 },
        { "/Subtype /Type1 /BaseFont /Symbol", "Symbol", "Symbol", 'a', 0.631, 1.010 },
        { "/Subtype /Type1 /BaseFont /ZapfDingbats", "ZapfDingbats", "ZapfDingbats", '!', 0.974, 0.820 },
        { "/Subtype /Type1 /BaseFont /Times-Bold /Encoding /WinAnsiEncoding", "Times-Bold", "WinAnsi", 0xc4, 0.722, 0.683 },
    };
    for (const auto &c : cases) {
        auto f = fontFromText(c.entries);
        Gfx8BitFont *font = simple(f);
        // Fatal, since the next check reads through this pointer.
        ASSERT_TRUE(font->getStandardFontEntry()) << c.entries;
        EXPECT_STREQ(font->getStandardFontEntry()->standardName, c.standard) << c.entries;
        // The alias cases say Standard although the fonts are TrueType: a font matched to a
        // built-in record takes the encoding of that record unless its Encoding entry says
        // otherwise.
        EXPECT_EQ(font->getEncodingName(), c.encoding) << c.entries;
        EXPECT_TRUE(font->isEncodingKnown()) << c.entries;
        EXPECT_NEAR(font->getWidth(c.code), c.width, 1e-9) << c.entries;
        EXPECT_NEAR(font->getAscent(), c.ascent, 1e-9) << c.entries;
    }

    // One extra letter is enough to lose the match. The font then falls back to the TrueType
    // default encoding, which counts as not known because nothing in the dictionary stated it.
    auto other = fontFromText("/Subtype /TrueType /BaseFont /Helveticax");
    EXPECT_FALSE(simple(other)->getStandardFontEntry());
    EXPECT_EQ(other->getEncodingName(), "WinAnsi");
    EXPECT_FALSE(simple(other)->isEncodingKnown());
    // Serif by default: Times-Roman substitute widths.
    EXPECT_NEAR(simple(other)->getWidth('a'), 0.444, 1e-9);
    // With neither a record nor a descriptor the ascent is the general default.
    EXPECT_NEAR(other->getAscent(), 0.95, 1e-9);
}

// Checks the whole chain from code to glyph name to built-in width against the AFM files of
// metric-compatible fonts.
TEST_F(Gfx8BitFontTest, StandardWidthsFollowTheEncodingAgainstAFMFiles)
{
    const struct
    {
        const char *baseFont;
        const char *afm;
    } fonts[] = { { "Times-Roman", "NimbusRoman-Regular.afm" }, { "Arial,BoldItalic", "NimbusSans-BoldItalic.afm" } };
    for (const auto &font : fonts) {
        const std::map<std::string, int> afm = afmWidths(font.afm);
        auto f = fontFromText(std::string("/Subtype /TrueType /BaseFont /") + font.baseFont + " /Encoding /WinAnsiEncoding");
        // Starts at 32 because the lookup builds a string from the table entry, which must not be
        // null. WinAnsi names each code from there up.
        for (int code = 32; code < 256; ++code) {
            const auto it = afm.find(winAnsiEncoding[code]);
            // AFM widths are in thousandths of the em. A name the AFM file lacks is expected to
            // have width 0.
            const double expected = it == afm.end() ? 0 : 0.001 * it->second;
            EXPECT_NEAR(simple(f)->getWidth(static_cast<unsigned char>(code)), expected, 1e-9) << font.baseFont << " code " << code;
        }
    }
}

// Embedding a program changes which source wins: the descriptor's ascent and descent replace those
// of the standard font, and the encoding becomes the WinAnsi default. The widths still come from
// Helvetica-Bold, because the dictionary has no Widths array.
TEST_F(Gfx8BitFontTest, EmbeddedAliasKeepsDescriptorMetricsAndWinAnsi)
{
    const std::string ttf = readFileBytes("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
    FontDocument d;
    const int program = d.addStream("", ttf);
    const int font = d.addFont("/Subtype /TrueType /BaseFont /Arial,Bold /FontDescriptor << /Flags 32 /Ascent 905 /Descent -212 /FontFile2 "
                               + std::to_string(program) + " 0 R >>");
    const int bare = d.addFont("/Subtype /TrueType /BaseFont /Arial,Bold /FontDescriptor << /Flags 32 /FontFile2 " + std::to_string(program)
                               + " 0 R >>");
    d.open();
    auto f = d.makeFont(font);
    auto *f8 = static_cast<Gfx8BitFont *>(f.get());
    EXPECT_EQ(f->getType(), T::TrueType);
    // Descriptor values are in thousandths of the em, so 905 becomes 0.905.
    EXPECT_NEAR(f->getAscent(), 0.905, 1e-9);
    EXPECT_NEAR(f->getDescent(), -0.212, 1e-9);
    EXPECT_EQ(f->getEncodingName(), "WinAnsi");
    EXPECT_FALSE(f8->isEncodingKnown());
    EXPECT_NEAR(f8->getWidth('A'), 0.722, 1e-9);
    EXPECT_NEAR(f8->getWidth(0xc4), 0.722, 1e-9); // Adieresis through WinAnsi

    // Without descriptor values the record's stay.
    auto b = d.makeFont(bare);
    EXPECT_NEAR(b->getAscent(), 0.718, 1e-9);
    // Right edge of the bounding box in the built-in record, also scaled to the em.
    EXPECT_NEAR(b->getFontBBox()[2], 1.003, 1e-9);
}

// In a Differences array a number sets the current code, and each name takes that code and moves
// it on by one.
TEST_F(Gfx8BitFontTest, Differences)
{
    ErrorCapture errors;
    // A and B go to codes 0 and 1. Code 300 is outside the table, so C is dropped. D goes to 65,
    // the string is reported and does not use up a code, and E therefore lands on 66.
    auto f = fontFromText("/Subtype /Type1 /BaseFont /Foo /Encoding << /BaseEncoding /MacRomanEncoding /Differences [0 /A /B 300 /C 65 /D (s) /E] >>");
    Gfx8BitFont *font = simple(f);
    const char *const *enc = font->getEncoding();
    EXPECT_STREQ(enc[0], "A");
    EXPECT_STREQ(enc[1], "B");
    EXPECT_STREQ(enc[65], "D");
    EXPECT_STREQ(enc[66], "E");
    // Codes that the array leaves alone keep the name from the base encoding.
    EXPECT_STREQ(enc[67], "C"); // MacRoman
    EXPECT_STREQ(enc[0x80], "Adieresis");
    // MacRoman has no names below 32, and the array stopped after code 1.
    for (int code = 2; code < 32; ++code) {
        EXPECT_EQ(enc[code], nullptr);
    }
    EXPECT_EQ(font->getEncodingName(), "Custom");
    EXPECT_TRUE(font->isEncodingKnown());
    // The name has become Custom, so this flag is what still tells that the base was MacRoman.
    EXPECT_TRUE(font->isMacRomanBased());
    EXPECT_TRUE(errors.contains(syntaxError, "Wrong type in font encoding resource differences (string)"));
    EXPECT_EQ(textOf(*font, 65), std::vector<Unicode> { 'D' });
    // Code 0x80 is Adieresis in MacRoman, U+00C4. The text follows the glyph name and not the
    // number of the code.
    EXPECT_EQ(textOf(*font, 0x80), std::vector<Unicode> { 0xc4 });
}

// Each case is read at a code where the candidate encodings differ. Without an Encoding entry,
// Type 1 falls back to Standard, where 0x27 is quoteright, and TrueType to WinAnsi, where it is
// quotesingle.
TEST_F(Gfx8BitFontTest, BaseEncodings)
{
    const struct
    {
        const char *entries;
        const char *name;
        unsigned char code;
        const char *glyph;
    } cases[] = {
        { "/Subtype /Type1 /BaseFont /Foo /Encoding /WinAnsiEncoding", "WinAnsi", 0x80, "Euro" },
        { "/Subtype /Type1 /BaseFont /Foo /Encoding /MacExpertEncoding", "MacExpert", 0xbe, "AEsmall" },
        { "/Subtype /Type1 /BaseFont /Foo /Encoding /StandardEncoding", "Standard", 0xe1, "AE" },
        { "/Subtype /Type1 /BaseFont /Foo", "Standard", 0x27, "quoteright" },
        { "/Subtype /TrueType /BaseFont /Foo", "WinAnsi", 0x27, "quotesingle" },
        { "/Subtype /Type1 /BaseFont /Foo /Encoding << /BaseEncoding /WinAnsiEncoding >>", "WinAnsi", 0xa0, "space" },
        // The name rule wins over the Encoding entry.
        { "/Subtype /Type1 /BaseFont /ZapfDingbats /Encoding /WinAnsiEncoding", "ZapfDingbats", 0x21, "a1" },
        { "/Subtype /Type1 /BaseFont /ABCDEF+ZapfDingbats /Encoding /WinAnsiEncoding", "ZapfDingbats", 0x21, "a1" },
    };
    for (const auto &c : cases) {
        auto f = fontFromText(c.entries);
        EXPECT_EQ(f->getEncodingName(), c.name) << c.entries;
        EXPECT_STREQ(simple(f)->getEncoding()[c.code], c.glyph) << c.entries;
    }
    auto dingbats = fontFromText("/Subtype /Type1 /BaseFont /ABCDEF+ZapfDingbats");
    // The name a1 is not a general glyph name; it has a meaning in the dingbats set, where it
    // stands for U+2701.
    EXPECT_EQ(textOf(*dingbats.font, 0x21), std::vector<Unicode> { 0x2701 });
}

// Compares the static tables with outside sources, so that a slip in a long table shows up as one
// failing code.
TEST_F(Gfx8BitFontTest, BuiltInEncodingTablesAgreeWithCodePagesAndAFMFiles)
{
    // WinAnsi is code page 1252 apart from its duplicate bullets.
    int status;
    // Prints 256 hexadecimal numbers, one for each byte. Bytes the code page leaves undefined are
    // replaced by U+FFFD, which marks them for the loop below.
    const std::string cp1252 =
        runTool("/usr/bin/python3 -c \"print(' '.join('%x' % ord(bytes([i]).decode('cp1252', 'replace')) for i in range(256)))\"", &status);
    ASSERT_EQ(status, 0);
    std::istringstream in(cp1252);
    for (int code = 0; code < 256; ++code) {
        // The number is read before a code can be skipped, which keeps the stream in step with
        // code.
        unsigned int u = 0;
        in >> std::hex >> u;
        // Control codes are not compared, and the undefined codes and 0x7f are the duplicate
        // bullets, checked after the loop.
        if (code < 0x20 || u == 0xfffd || code == 0x7f) {
            continue;
        }
        ASSERT_TRUE(winAnsiEncoding[code]) << code;
        // Two codes differ on purpose: 0xa0 is named space and 0xad is named hyphen, so they map
        // back to 0x20 and 0x2d and not to the no-break space and the soft hyphen.
        EXPECT_EQ(globalParams->mapNameToUnicodeText(winAnsiEncoding[code]), code == 0xa0 ? 0x20u : code == 0xad ? 0x2du : u) << code;
    }
    for (int code : { 0x7f, 0x81, 0x8d, 0x8f, 0x90, 0x9d }) {
        EXPECT_STREQ(winAnsiEncoding[code], "bullet");
    }

    int macExpert = 0;
    // Counts the entries that have a name. A dropped or doubled line in the table would change the
    // total.
    for (const char *name : std::vector<const char *>(macExpertEncoding, macExpertEncoding + 256)) {
        macExpert += name != nullptr;
    }
    EXPECT_EQ(macExpert, 165);

    // Symbol and ZapfDingbats as the standard fonts encode them.
    const struct
    {
        const char *afm;
        const char *const *table;
    } builtIn[] = { { "StandardSymbolsPS.afm", symbolEncoding }, { "D050000L.afm", zapfDingbatsEncoding } };
    for (const auto &b : builtIn) {
        std::map<int, std::string> byCode;
        std::istringstream afm(readFileBytes(std::string(urwType1Dir()) + "/" + b.afm));
        std::string line;
        while (std::getline(afm, line)) {
            int code, width;
            char name[64];
            // Glyphs outside the font's own encoding have code -1 and no place in a table indexed
            // by code.
            if (sscanf(line.c_str(), "C %d ; WX %d ; N %63s ;", &code, &width, name) == 3 && code >= 0) {
                byCode[code] = name;
            }
        }
        for (int code = 0; code < 256; ++code) {
            // The AFM files belong to the URW fonts, whose encodings have entries that the tables
            // leave out or place elsewhere. The branches below turn those codes into what the
            // table should hold.
            std::string expected = byCode.count(code) ? byCode[code] : "";
            if (b.table == symbolEncoding && (code == 0x80 || code == 0xa0)) {
                expected = ""; // URW additions
            } else if (b.table == symbolEncoding && code == 0xf0) {
                // The table has the apple at 0xf0.
                expected = "apple";
            } else if (b.table == zapfDingbatsEncoding && code >= 0x80 && code <= 0x8d) {
                expected = "";
            }
            // An unnamed code is a null pointer in the table and is compared as an empty string.
            EXPECT_EQ(b.table[code] ? b.table[code] : "", expected) << b.afm << " code " << code;
        }
    }
}

// Covers how a Widths array is laid over the codes, what fills the gaps, and how a font is judged
// to be of fixed width.
TEST_F(Gfx8BitFontTest, WidthsArray)
{
    const std::string ten = "[600 600 600 600 600 600 600 600 600 600]";
    // LastChar promises 95 widths but the array holds ten, so codes 32 to 41 are set. The codes
    // around them take MissingWidth, 100 / 1000 = 0.1.
    auto fixed = fontFromText("/Subtype /Type1 /BaseFont /Foo /FirstChar 32 /LastChar 126 /Widths " + ten + " /FontDescriptor << /Flags 34 /MissingWidth 100 >>");
    Gfx8BitFont *font = simple(fixed);
    for (int code = 32; code <= 41; ++code) {
        EXPECT_NEAR(font->getWidth(static_cast<unsigned char>(code)), 0.6, 1e-12) << code;
    }
    EXPECT_NEAR(font->getWidth(42), 0.1, 1e-12);
    EXPECT_NEAR(font->getWidth(31), 0.1, 1e-12);
    // The fixed-pitch bit, value 1, is not part of flags 34 (32 + 2), so the answer comes from the
    // ten equal widths. The missing width of 0.1 does not count against it.
    EXPECT_TRUE(font->isFixedWidth());

    // Zero widths are left out of the comparison, and a difference of 0.000001 is too small to
    // matter. The name /x is not a number, so code 4 keeps width 0.
    auto zeros = fontFromText("/Subtype /Type1 /BaseFont /Foo /FirstChar 0 /Widths [0 500 0 500.000001 /x 0]");
    EXPECT_TRUE(zeros->isFixedWidth());
    EXPECT_NEAR(simple(zeros)->getWidth(3), 0.500000001, 1e-12);
    EXPECT_EQ(simple(zeros)->getWidth(4), 0);

    // The reverse case: the fixed-pitch flag is set, but 500 and 600 differ, and the widths
    // decide.
    auto varied = fontFromText("/Subtype /Type1 /BaseFont /Foo /FontDescriptor << /Flags 1 >> /FirstChar 0 /Widths [500 0 600]");
    EXPECT_FALSE(varied->isFixedWidth());

    // A LastChar beyond 254 (or negative) reads as 255; FirstChar outside 0-255 as 0.
    auto odd = fontFromText("/Subtype /Type1 /BaseFont /Foo /FirstChar 300 /LastChar -1 /Widths [1000 2000]");
    // FirstChar 300 reads as 0, so the two widths land on codes 0 and 1. Code 2 has no entry and
    // no MissingWidth to fall back on.
    EXPECT_NEAR(simple(odd)->getWidth(0), 1.0, 1e-12);
    EXPECT_NEAR(simple(odd)->getWidth(1), 2.0, 1e-12);
    EXPECT_EQ(simple(odd)->getWidth(2), 0);

    double dx, dy, ox, oy;
    CharCode code;
    const Unicode *u;
    int n;
    const char byte = 33;
    EXPECT_EQ(font->getNextChar(&byte, 1, &code, &u, &n, &dx, &dy, &ox, &oy), 1);
    // The advance that text drawing uses must be the same width that getWidth() gives. Horizontal
    // writing has no vertical advance.
    EXPECT_NEAR(dx, 0.6, 1e-12);
    EXPECT_EQ(dy, 0);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(u[0], u'!');
}

// A Type 3 font draws its glyphs with content streams and brings its own matrix, so the usual
// scale of 1/1000 does not apply.
TEST_F(Gfx8BitFontTest, Type3Fonts)
{
    FontDocument d;
    const int glyph = d.addStream("", "500 0 d0");
    const int res = d.add("<< /ProcSet [/PDF] >>");
    const int font = d.addFont("/Subtype /Type3 /FontMatrix [0.01 0 0 0.01 0 0] /FontBBox [0 -10 50 90] /FirstChar 65 /LastChar 65 "
                               "/Widths [500] /Encoding << /Differences [65 /a 66 /b] >> /CharProcs << /a "
                               + std::to_string(glyph) + " 0 R >> /Resources " + std::to_string(res) + " 0 R");
    // CharProcs and Resources are numbers here, where dictionaries are expected.
    const int broken = d.addFont("/Subtype /Type3 /CharProcs 5 /Resources 3 /Encoding << /Differences [65 /a] >>");
    d.open();
    auto f = d.makeFont(font);
    auto *t3 = static_cast<Gfx8BitFont *>(f.get());
    EXPECT_EQ(f->getType(), T::Type3);
    // The width goes through the font matrix: 500 * 0.01 = 5.
    EXPECT_NEAR(t3->getWidth(65), 5.0, 1e-12);
    // The bounding box stays in glyph space and is not multiplied by the matrix.
    EXPECT_EQ(f->getFontBBox()[1], -10);
    EXPECT_EQ(f->getFontBBox()[3], 90);
    EXPECT_NEAR(f->getFontMatrix()[0], 0.01, 1e-12);
    // getCharProc() follows the reference to the stream, while the NF form hands back the
    // reference itself.
    EXPECT_TRUE(t3->getCharProc(65).isStream());
    EXPECT_TRUE(t3->getCharProcNF(65).isRef());
    // Three ways to have no procedure: code 66 is named b but CharProcs lacks it, code 67 has no
    // name, and 300 is outside the table. Each gives a null object.
    EXPECT_TRUE(t3->getCharProc(66).isNull());
    EXPECT_TRUE(t3->getCharProc(67).isNull());
    EXPECT_TRUE(t3->getCharProc(300).isNull());
    // Fatal, as the next check goes through the pointer.
    ASSERT_TRUE(t3->getResources());
    EXPECT_TRUE(t3->getResources()->hasKey("ProcSet"));
    ASSERT_TRUE(t3->getCharProcs());

    ErrorCapture errors;
    auto b = d.makeFont(broken);
    auto *b3 = static_cast<Gfx8BitFont *>(b.get());
    // A missing CharProcs dictionary is reported, but the font remains usable; its glyphs are
    // simply null.
    EXPECT_TRUE(b->isOk());
    EXPECT_TRUE(errors.contains(syntaxError, "Missing or invalid CharProcs dictionary in Type 3 font"));
    EXPECT_FALSE(b3->getCharProcs());
    EXPECT_FALSE(b3->getResources());
    EXPECT_TRUE(b3->getCharProc(65).isNull());
}

// parseCharName() turns a glyph name into Unicode values and returns how many it wrote. The cases
// cover uni names with groups of four digits, u names with one longer value, parts joined by
// underscores, suffixes after a dot and, when asked for, plain numbers.
TEST_F(Gfx8BitFontTest, ParseCharName)
{
    const struct
    {
        const char *name;
        bool numeric;
        bool hex;
        std::vector<Unicode> text;
    } cases[] = {
        { "uni00410042", false, false, { 0x41, 0x42 } },
        { "uniD800", false, false, {} },
        { "uni0041D8000042", false, false, { 0x41, 0x42 } },
        { "uni004G", false, false, {} },
        { "u1F600", false, false, { 0x1f600 } },
        { "uD800", false, false, {} },
        { "u110000", false, false, {} },
        { "f_i", false, false, { 'f', 'i' } },
        { "a.sc", false, false, { 'a' } },
        { ".sc", false, false, {} },
        { "uni0041.alt", false, false, { 0x41 } },
        { "g5", true, false, { 5 } },
        { "g5", false, false, {} },
        { "cid12", true, false, {} },
        { "x41", true, true, { 0x41 } },
        { "4A", true, true, { 0x4a } },
        { "f_uni0069_zzz", false, false, { 'f', 'i' } },
    };
    // Reading the table: in "uni0041D8000042" the surrogate D800 is dropped and its neighbours
    // stay, and "u110000" is above the Unicode limit of 10FFFF. In "f_uni0069_zzz" the unknown
    // part is skipped. "g5" gives 5 when numbers are allowed and nothing when they are not.
    for (const auto &c : cases) {
        Unicode buf[8];
        const int n = parseCharName(c.name, buf, 8, false, true, c.numeric, c.hex, true);
        // The returned count bounds the copy, so unused slots of buf are not read.
        EXPECT_EQ(std::vector<Unicode>(buf, buf + n), c.text) << c.name;
    }
    ErrorCapture errors;
    Unicode buf[2];
    // Three components meet two slots: the result is cut to 2 values.
    EXPECT_EQ(parseCharName("A_B_C", buf, 2, false, true, false, false, true), 2);
    // An empty buffer is a mistake by the caller, so it is reported as an internal error and not
    // as a problem in the document.
    EXPECT_EQ(parseCharName("A", buf, 0, true, false, false, false, false), 0);
    EXPECT_TRUE(errors.contains(internalError, "Zero-length output buffer (recursion overflow?) in parseCharName, component \"A\""));
    // The part that can be read is kept and counted; the other one leads to a warning that names
    // both the part and the whole.
    EXPECT_EQ(parseCharName("f_zzz", buf, 2, false, true, false, false, true), 1);
    EXPECT_TRUE(errors.contains(syntaxWarning, "Could not parse ligature component \"zzz\" of \"f_zzz\" in parseCharName"));
}

// Tests the number reader alone. One or two letters may come before the number, so ab12 gives 12,
// while the three letters of cid12 are refused. Here a suffix is an error as well: g12.sc fails. A
// minus sign is accepted and wraps, so g-3 gives 4294967293.
TEST_F(Gfx8BitFontTest, ParseNumericGlyphName)
{
    const struct
    {
        const char *name;
        bool hex;
        bool ok;
        unsigned int value;
    } cases[] = {
        { "g5", false, true, 5 },      { "cid12", false, false, 0 }, { "ab12", false, true, 12 }, { "12", false, true, 12 },
        { "g12.sc", false, false, 0 }, { "g12a", false, false, 0 },  { "g", false, false, 0 },    { "x41", true, true, 0x41 },
        { "7F", true, true, 0x7f },    { "x4G", true, false, 0 },    { "abc4", true, false, 0 },  { "g-3", false, true, static_cast<unsigned int>(-3) },
    };
    for (const auto &c : cases) {
        unsigned int value = 0;
        EXPECT_EQ(parseNumericGlyphName(c.name, c.hex, &value), c.ok) << c.name;
        // The value is checked after success alone, so nothing is promised about it when parsing
        // fails.
        if (c.ok) {
            EXPECT_EQ(value, c.value) << c.name;
        }
    }
}

// Text comes from glyph names first. What happens to codes that get none depends on whether all
// names of the font could be resolved.
TEST_F(Gfx8BitFontTest, UnicodeFromGlyphNames)
{
    // Every name resolves: codes without a name have no text.
    auto plain = fontFromText("/Subtype /Type1 /BaseFont /Foo /Encoding << /Differences [1 /A] >>");
    EXPECT_EQ(textOf(*plain.font, 1), std::vector<Unicode> { 'A' });
    EXPECT_TRUE(textOf(*plain.font, 2).empty());
    EXPECT_TRUE(textOf(*plain.font, 0xf0).empty());

    // One unknown name: every code without text maps to its own value.
    auto guessed = fontFromText("/Subtype /Type1 /BaseFont /Foo /Encoding << /Differences [1 /A /zork /uni20AC /f_f /a.sc] >>");
    EXPECT_EQ(textOf(*guessed.font, 1), std::vector<Unicode> { 'A' });
    // The name zork means nothing, so the code stands for itself. The same rule gives 0xf0 a text
    // further down, where the font above had none.
    EXPECT_EQ(textOf(*guessed.font, 2), std::vector<Unicode> { 2 });
    EXPECT_EQ(textOf(*guessed.font, 3), std::vector<Unicode> { 0x20ac });
    EXPECT_EQ(textOf(*guessed.font, 4), (std::vector<Unicode> { 'f', 'f' })); // U+FB00 spelled out
    EXPECT_EQ(textOf(*guessed.font, 5), std::vector<Unicode> { 'a' });
    EXPECT_EQ(textOf(*guessed.font, 0xf0), std::vector<Unicode> { 0xf0 });

    // Presentation forms are spelled out.
    auto ligature = fontFromText("/Subtype /Type1 /BaseFont /Foo /Encoding << /Differences [65 /fi] >>");
    EXPECT_EQ(textOf(*ligature.font, 65), (std::vector<Unicode> { 'f', 'i' }));

    // Names like g5 can carry the character code themselves. From code 0 on, g5 and g6 read as 5
    // and 6; the same names at 32 and 33 are ignored and the codes are used. One name with a hex
    // letter, x4A, makes x41 read as 0x41. With x41 and x42 nothing points to hex, so code 1 gives
    // decimal 42.
    const struct
    {
        const char *differences;
        unsigned char code;
        Unicode u;
    } numeric[] = {
        { "0 /g5 /g6", 0, 5 },    { "0 /g5 /g6", 1, 6 },      { "32 /g5 /g6", 32, 32 },  { "32 /g5 /g6", 33, 33 },
        { "0 /x41 /x4A", 0, 0x41 }, { "0 /x41 /x4A", 1, 0x4a }, { "0 /x41 /x42", 1, 42 }, // decimal without a hex letter
    };
    for (const auto &c : numeric) {
        auto f = fontFromText(std::string("/Subtype /Type1 /BaseFont /Foo /Encoding << /Differences [") + c.differences + "] >>");
        EXPECT_EQ(textOf(*f.font, c.code), std::vector<Unicode> { c.u }) << c.differences << " code " << int(c.code);
    }
}

// A ToUnicode stream has priority, but code by code: those it does not list keep the text derived
// from their glyph name.
TEST_F(Gfx8BitFontTest, ToUnicodeStreamOverridesItsCodes)
{
    FontDocument d;
    const int cmap = d.addStream("", "/CIDInit /ProcSet findresource begin 12 dict begin begincmap 1 begincodespacerange <00> <FF> "
                                     "endcodespacerange 2 beginbfchar <41> <0391> <42> <D835DC00> endbfchar endcmap end end");
    const int font = d.addFont("/Subtype /Type1 /BaseFont /Helvetica /ToUnicode " + std::to_string(cmap) + " 0 R");
    d.open();
    auto f = d.makeFont(font);
    EXPECT_TRUE(f->hasToUnicodeMap());
    EXPECT_EQ(textOf(*f, 'A'), std::vector<Unicode> { 0x391 });
    // The surrogate pair is joined: (0xD835 - 0xD800) * 0x400 + (0xDC00 - 0xDC00) + 0x10000 =
    // 0x1D400.
    EXPECT_EQ(textOf(*f, 'B'), std::vector<Unicode> { 0x1d400 });
    EXPECT_EQ(textOf(*f, 'C'), std::vector<Unicode> { 'C' });
}

// An embedded program has an encoding of its own, which serves as the base when the dictionary
// gives no named one. Four fonts share two programs to show the order of precedence.
TEST_F(Gfx8BitFontTest, EmbeddedType1AndCFFProgramsGiveTheirEncodings)
{
    const std::string dir = makeTempDir();
    // Writes the bare CFF table of the OpenType font to the temporary directory; it has to run
    // before the file is read below.
    runFixtures("cff " + std::string(urwOpenTypeDir()) + "/NimbusSans-Regular.otf " + dir + "/ns.cff");
    FontDocument d;
    const int t1 = d.addStream("", readFileBytes(std::string(urwType1Dir()) + "/StandardSymbolsPS.t1"));
    const int cff = d.addStream("/Subtype /Type1C", readFileBytes(dir + "/ns.cff"));
    const int symbol = d.addFont("/Subtype /Type1 /BaseFont /ABCDEF+Sym /FontDescriptor << /Flags 4 /FontFile " + std::to_string(t1) + " 0 R >>");
    const int sans = d.addFont("/Subtype /Type1 /BaseFont /Sans /FontDescriptor << /FontName /Other /FontFile3 " + std::to_string(cff) + " 0 R >>");
    const int overridden = d.addFont("/Subtype /Type1 /BaseFont /Sans /Encoding << /Differences [65 /B] >> /FontDescriptor << /FontFile3 "
                                     + std::to_string(cff) + " 0 R >>");
    const int named = d.addFont("/Subtype /Type1 /BaseFont /Sans /Encoding /WinAnsiEncoding /FontDescriptor << /FontFile3 " + std::to_string(cff)
                                + " 0 R >>");
    d.open();

    auto s = d.makeFont(symbol);
    auto *s8 = static_cast<Gfx8BitFont *>(s.get());
    EXPECT_EQ(s->getType(), T::Type1);
    EXPECT_EQ(s->getEncodingName(), "Builtin");
    // The name comes from inside the program, not from BaseFont.
    EXPECT_EQ(s->getEmbeddedFontName()->toStr(), "StandardSymbolsPS");
    EXPECT_STREQ(s8->getEncoding()['a'], "alpha");
    // Proof that the encoding was read from the program: the built-in Symbol table has no name at
    // 0x80 and keeps the apple at 0xf0.
    EXPECT_STREQ(s8->getEncoding()[0x80], "apple");
    EXPECT_EQ(textOf(*s, 'a'), std::vector<Unicode> { 0x3b1 });

    auto c = d.makeFont(sans);
    auto *c8 = static_cast<Gfx8BitFont *>(c.get());
    EXPECT_EQ(c->getType(), T::Type1C);
    EXPECT_EQ(c->getEncodingName(), "Builtin");
    // The program's name also wins over the FontName entry of the descriptor, which says Other.
    EXPECT_EQ(c->getEmbeddedFontName()->toStr(), "NimbusSans-Regular");
    EXPECT_STREQ(c8->getEncoding()['A'], "A");
    EXPECT_STREQ(c8->getEncoding()[0xe1], "AE");

    auto o = d.makeFont(overridden);
    // The difference changes code 65 to B, and code 67 keeps its letter.
    EXPECT_EQ(o->getEncodingName(), "Custom");
    EXPECT_STREQ(static_cast<Gfx8BitFont *>(o.get())->getEncoding()['A'], "B");
    EXPECT_STREQ(static_cast<Gfx8BitFont *>(o.get())->getEncoding()['C'], "C");

    auto n = d.makeFont(named);
    // A named encoding replaces the one of the program. Code 0x80 is Euro in WinAnsi.
    EXPECT_EQ(n->getEncodingName(), "WinAnsi");
    EXPECT_STREQ(static_cast<Gfx8BitFont *>(n.get())->getEncoding()[0x80], "Euro");
}

// Glyphs of the cmap-variant fonts (one glyph order for all) as fontTools
// numbers them.
std::map<std::string, int> glyphIds(const std::string &font)
{
    // Filled by the first call and returned for later ones whatever font they pass, which saves a
    // script run per case. This holds as long as the fonts share one glyph order. If the script
    // gave nothing, the map is still empty and the next call tries again.
    static std::map<std::string, int> ids;
    if (!ids.empty()) {
        return ids;
    }
    for (const auto &fields : splitLines(runFixtures("glyphs " + font))) {
        // A usable line is a glyph number followed by a glyph name; others are ignored.
        if (fields.size() == 2) {
            ids[fields[1]] = std::stoi(fields[0]);
        }
    }
    return ids;
}

// The fonts differ in the cmap tables they contain, and the expected glyph names end in the letter
// of the table that leads to them: u for Unicode, m for Mac Roman, s for symbol. Name suffixes of
// the files work the same way, so m10s30 has a (1,0) and a (3,0) table.
TEST_F(Gfx8BitFontTest, TrueTypeCmapChoice)
{
    // Code 0x41 ("A"), 0xC4 (WinAnsi "Adieresis", Mac Roman "florin" by
    // code), 0x44 ("D", only direct in the symbol cmap) and 0x43 ("C",
    // found through the post table only) show which cmap was used.
    const struct
    {
        const char *cmaps;
        const char *encoding;
        int flags;
        const char *a;
        const char *c4;
        const char *d;
    } cases[] = {
        // No Encoding entry: direct mapping, the symbol cmap first.
        { "u31s30", "", 4, "A.s", ".notdef", "D.s" },
        { "u31m10s30", "", 32, "A.s", ".notdef", "D.s" },
        { "m10", "", -1, "A.m", "florin.m", ".notdef" },
        { "u31", "", -1, "A.u", "Adieresis.u", ".notdef" },
        // An Encoding entry: glyph names through the Unicode cmap.
        { "u31s30", "/WinAnsiEncoding", 4, "A.u", "Adieresis.u", ".notdef" },
        { "u03", "/WinAnsiEncoding", -1, "A.u", "Adieresis.u", ".notdef" },
        // Mac Roman cmaps: by the Mac Roman code of the glyph name.
        { "m10s30", "/MacRomanEncoding", -1, "A.m", "florin.m", ".notdef" },
        { "m10", "/WinAnsiEncoding", -1, "A.m", "Adieresis.m", ".notdef" },
        // Symbolic fonts with a known encoding and no Unicode cmap: by code.
        { "m10s30", "/WinAnsiEncoding", 4, "A.s", ".notdef", "D.s" },
        { "m10", "/WinAnsiEncoding", 4, "A.m", "florin.m", ".notdef" },
        { "s30", "/WinAnsiEncoding", -1, "A.s", ".notdef", "D.s" },
    };
    for (const auto &c : cases) {
        const std::string path = cmapFontDir() + "/cmap-" + c.cmaps + ".ttf";
        // Added to each message, since the cases run through the same checks and a bare line
        // number would not tell them apart.
        const std::string what = std::string(c.cmaps) + " " + c.encoding + " flags " + std::to_string(c.flags);
        const std::map<std::string, int> ids = glyphIds(path);
        // The program is opened separately from the same file that is embedded below, so the
        // font's dictionary and the tables it is matched with agree.
        std::unique_ptr<FoFiTrueType> ff = FoFiTrueType::load(path.c_str());
        ASSERT_TRUE(ff) << path;
        FontDocument d;
        const int program = d.addStream("", readFileBytes(path));
        std::string entries = "/Subtype /TrueType /BaseFont /CmapTest";
        // An empty string means that the font has no Encoding entry at all, which is a different
        // case from a named encoding.
        if (*c.encoding) {
            entries += std::string(" /Encoding ") + c.encoding;
        }
        entries += " /FontDescriptor << ";
        // A value of -1 leaves the Flags entry out, so the font has to manage without being told
        // whether it is symbolic.
        if (c.flags >= 0) {
            entries += "/Flags " + std::to_string(c.flags) + " ";
        }
        entries += "/FontFile2 " + std::to_string(program) + " 0 R >>";
        const int font = d.addFont(entries);
        d.open();
        auto f = d.makeFont(font);
        ASSERT_EQ(f->getType(), T::TrueType) << what;
        const std::vector<int> map = static_cast<Gfx8BitFont *>(f.get())->getCodeToGIDMap(ff.get());
        // Fatal, because the checks below index the map by code.
        ASSERT_EQ(map.size(), 256u);
        // A name missing from the map makes at() throw, so a typing error in the table cannot pass
        // as glyph 0.
        EXPECT_EQ(map[0x41], ids.at(c.a)) << what;
        EXPECT_EQ(map[0xc4], ids.at(c.c4)) << what;
        EXPECT_EQ(map[0x44], ids.at(c.d)) << what;
        EXPECT_EQ(map[0x43], ids.at("C")) << what;
        // Codes without a glyph must map to 0, the .notdef glyph, and not to a negative marker.
        for (int gid : map) {
            EXPECT_GE(gid, 0) << what;
        }
    }
}

} // namespace
