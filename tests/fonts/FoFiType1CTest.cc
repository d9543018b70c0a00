/*
 * Checks how a bare CFF font program is parsed and how it converts to PostScript as a Type 1,
 * CID-keyed or Type 0 font. The input is CFF tables taken from installed URW OpenType fonts,
 * oracle fonts with unusual charstrings or CID keys, and tiny CFFs assembled byte by byte. The
 * bytes pass through parseCFF, and the parsed values are compared with oracle rows or fixed
 * numbers. Converted PostScript is appended to a string, which is then searched as text, decrypted
 * with t1disasm, or opened in FreeType to compare outlines glyph by glyph. The fonts, the oracle
 * and t1disasm must therefore be installed.
 */
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fonts/FoFiIdentifier.h"
#include "fonts/FoFiTrueType.h"
#include "fonts/FoFiType1C.h"
#include "tests/fonts/FontTestHelpers.h"

namespace {

// Keeps its trailing slash, because the tests append the file name directly.
const std::string urwDir = "/usr/share/fonts/opentype/urw-base35/";
const char *const urwFonts[] = { "NimbusSans-Regular", "NimbusSans-BoldItalic", "NimbusRoman-Italic", "NimbusMonoPS-Bold", "StandardSymbolsPS", "D050000L", "C059-Roman", "URWGothic-Book" };

// Returns an owned copy of the CFF table inside an OpenType file. On failure it records a test
// failure and returns an empty vector, which parseCFF turns into null, so the caller's own null
// check then stops the test.
std::vector<unsigned char> cffTable(const std::string &otfPath)
{
    const auto otf = FoFiTrueType::load(otfPath.c_str());
    const unsigned char *start;
    int length;
    // The null check must come first, since getCFFBlock is called through otf. ADD_FAILURE is used
    // because the fatal ASSERT macros cannot appear in a function that returns a value.
    if (!otf || !otf->getCFFBlock(&start, &length)) {
        ADD_FAILURE() << "no CFF table in " << otfPath;
        return {};
    }
    // The bytes are copied because otf is destroyed when this function returns, while the caller
    // goes on using the table.
    return std::vector<unsigned char>(start, start + length);
}

// Passes a pointer and a length without giving up ownership, so the callers keep the vector in a
// local variable while they use the parser.
std::unique_ptr<FoFiType1C> parseCFF(const std::vector<unsigned char> &bytes)
{
    return FoFiType1C::make(bytes.data(), static_cast<int>(bytes.size()));
}

// The first oracle row holds the font name. Later rows are either "enc", a code and a glyph name,
// or a glyph number and its name. Both kinds are mixed in one list, so a single pass sorts them
// out.
TEST(FoFiType1CTest, NamesAndEncodingsMatchFontTools)
{
    for (const char *name : urwFonts) {
        const std::string path = urwDir + name + ".otf";
        SCOPED_TRACE(path);
        const std::vector<unsigned char> bytes = cffTable(path);
        const auto cff = parseCFF(bytes);
        ASSERT_NE(cff, nullptr);
        const auto rows = splitLines(runOracle("cff " + path));
        // Guards the rows[0][0] access below when the oracle printed nothing.
        ASSERT_FALSE(rows.empty());
        EXPECT_STREQ(cff->getName(), rows[0][0].c_str());
        EXPECT_FALSE(cff->isCIDKeyed());
        // Only codes that the oracle lists get an entry; a missing key means that the code must
        // have no glyph name.
        std::map<int, std::string> encoding;
        int glyphs = 0;
        for (size_t i = 1; i < rows.size(); ++i) {
            if (rows[i][0] == "enc") {
                encoding[std::stoi(rows[i][1])] = rows[i][2];
                continue;
            }
            const auto glyphName = cff->getGlyphName(std::stoi(rows[i][0]));
            ASSERT_NE(glyphName, nullptr);
            EXPECT_EQ(*glyphName, rows[i][1]);
            ++glyphs;
        }
        // The count catches glyphs missing from either side, which the name comparison alone would
        // not show.
        EXPECT_EQ(glyphs, cff->getNumGlyphs());
        // Glyph numbers run from 0 to glyphs - 1, so these two calls probe just past each end of
        // the range.
        EXPECT_EQ(cff->getGlyphName(glyphs), nullptr);
        EXPECT_EQ(cff->getGlyphName(-1), nullptr);
        const char *const *enc = cff->getEncoding();
        ASSERT_NE(enc, nullptr);
        // Compares in both directions: a listed code must have the same name, and an unlisted code
        // must be null rather than hold an invented entry.
        for (int code = 0; code < 256; ++code) {
            const auto it = encoding.find(code);
            if (it == encoding.end()) {
                EXPECT_EQ(enc[code], nullptr) << code;
            } else {
                ASSERT_NE(enc[code], nullptr) << code;
                EXPECT_STREQ(enc[code], it->second.c_str()) << code;
            }
        }
        double matrix[6];
        cff->getFontMatrix(matrix);
        EXPECT_DOUBLE_EQ(matrix[0], 0.001);
        EXPECT_TRUE(cff->getCIDToGIDMap().empty());
    }
}

// One extra byte before the header must be skipped, with the offsets stored in the font still
// leading to the right data. Truncated fonts must be refused as a whole instead of giving a partly
// filled parser.
TEST(FoFiType1CTest, StrayLeadingByteAndDamage)
{
    const std::vector<unsigned char> bytes = cffTable(urwDir + "NimbusSans-Regular.otf");
    std::vector<unsigned char> stray { 0x25 };
    stray.insert(stray.end(), bytes.begin(), bytes.end());
    const auto cff = parseCFF(stray);
    ASSERT_NE(cff, nullptr);
    EXPECT_STREQ(cff->getName(), "NimbusSans-Regular");
    // The name of glyph 1 is compared with that from the unshifted bytes, so an offset counted
    // from the wrong start would show up here.
    EXPECT_EQ(*cff->getGlyphName(1), *parseCFF(bytes)->getGlyphName(1));

    // The cuts fall at increasing depth: no data at all, inside the 4-byte header, and at three
    // later points. The length is printed on failure to tell them apart.
    for (const size_t length : { size_t(0), size_t(3), size_t(20), size_t(200), bytes.size() / 3 }) {
        const std::vector<unsigned char> cut(bytes.begin(), bytes.begin() + length);
        EXPECT_EQ(parseCFF(cut), nullptr) << length;
    }
}

// A CFF with one Top DICT given as bytes, an empty charstrings INDEX at the
// end and a Private DICT when one is given.
std::vector<unsigned char> tinyCFF(std::string topDict, const std::string &privateDict = "")
{
    // The explicit lengths are needed because the literals contain zero bytes, at which a plain C
    // string would end. The header is version 1.0, 4 bytes long; the Name INDEX after it holds the
    // single name "T".
    std::string head("\x01\x00\x04\x01", 4);
    head += std::string("\x00\x01\x01\x01\x02", 5) + "T";
    // Top DICT INDEX, String INDEX (empty), Global Subr INDEX (empty).
    auto finish = [&](const std::string &dict) {
        // The end offset is a single byte counted from 1, so a dict may have at most 254 bytes.
        std::string cff = head + std::string("\x00\x01\x01\x01", 4) + static_cast<char>(1 + dict.size()) + dict;
        // An empty INDEX is just a two-byte count of zero, so these four bytes are two of them.
        cff += std::string("\x00\x00\x00\x00", 4);
        return cff;
    };
    // The CharStrings offset (operator 17) and Private (18) point past the
    // INDEXes; their position is known once the dict's length is fixed, so
    // the dict ends with 5-byte integers.
    auto int32 = [](int v) { return std::string { 29, static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v) }; };
    // This first dict has zeros in place of the offsets and serves only to measure. Integers of a
    // fixed 5 bytes keep its length equal to that of the final dict; shorter encodings would move
    // the data that the offsets point to.
    std::string dict = topDict + int32(0) + "\x11" + int32(0) + int32(0) + "\x12";
    // With an empty topDict the dict takes 17 bytes, so the CharStrings INDEX starts at 10 + 5 +
    // 17 + 4 = 36. That INDEX has 6 bytes, which puts the Private DICT at 42.
    const int charStrings = static_cast<int>(finish(dict).size());
    const std::string charStringsIndex = std::string("\x00\x01\x01\x01\x02", 5) + "\x0e"; // one glyph: endchar
    const int privateOffset = charStrings + static_cast<int>(charStringsIndex.size());
    // Private takes its size first and its offset second. Without a Private DICT both are zero.
    dict = topDict + int32(charStrings) + "\x11" + int32(static_cast<int>(privateDict.size())) + int32(privateDict.empty() ? 0 : privateOffset) + "\x12";
    const std::string cff = finish(dict) + charStringsIndex + privateDict;
    return std::vector<unsigned char>(cff.begin(), cff.end());
}

TEST(FoFiType1CTest, DictOperands)
{
    // ItalicAngle -2.25 as a real (nibbles E 2 A 2 5 F), UniqueID 99.
    std::vector<unsigned char> bytes = tinyCFF(std::string("\x1e\xe2\xa2\x5f\x0c\x02\xee\x0d", 8));
    auto cff = parseCFF(bytes);
    ASSERT_NE(cff, nullptr);
    EXPECT_DOUBLE_EQ(cff->getTopDict().italicAngle, -2.25);
    EXPECT_EQ(cff->getTopDict().uniqueID, 99);
    // A two-byte operator is stored with its escape byte 12 in the high byte, so 0c 02 reads back
    // as 0x0c02.
    EXPECT_EQ(cff->getTopDict().firstOp, 0x0c02);

    // 49 operands fill the stack: that entry and every later one are ignored.
    std::string full(49, '\x8c');
    // 0x8c encodes 140 - 139 = 1. The CharStrings operator that tinyCFF adds comes after these
    // operands, so it is lost as well and the font cannot be parsed.
    bytes = tinyCFF(full + "\x0d" + "\xee\x0d");
    cff = parseCFF(bytes);
    ASSERT_EQ(cff, nullptr) << "the CharStrings entry after the full stack is ignored too";
    // 48 operands is the largest number still accepted, so here both UniqueID and the CharStrings
    // entry after it take effect.
    bytes = tinyCFF(std::string(48, '\x8c') + "\x0d");
    cff = parseCFF(bytes);
    ASSERT_NE(cff, nullptr);
    EXPECT_EQ(cff->getTopDict().uniqueID, 1);
}

TEST(FoFiType1CTest, PrivateDictEntriesInType1Output)
{
    // BlueValues with 16 operands keeps 14 (delta-coded), BlueScale, StdVW.
    std::string priv;
    for (int i = 0; i < 16; ++i) {
        // 139 + 10 encodes the integer 10. Each operand is a difference from the previous one, so
        // the values run 10, 20, 30 and so on; the sixteenth would be 160, but the list stops at
        // the fourteenth, 140.
        priv += static_cast<char>(139 + 10);
    }
    priv += "\x06";
    // The nibbles are 0, A, 0, 5 and then F, which ends the number; the second F only fills up the
    // byte.
    priv += std::string("\x1e\x0a\x05\xff\x0c\x09", 6); // BlueScale 0.05
    priv += std::string("\xa7\x0b", 2); // StdVW 28
    const std::vector<unsigned char> bytes = tinyCFF("", priv);
    const auto cff = parseCFF(bytes);
    ASSERT_NE(cff, nullptr);
    std::string ps;
    // The null encoding leaves the choice to the font. Output is appended to ps through the
    // callback.
    cff->convertToType1("Tiny", nullptr, true, appendToString, &ps);
    EXPECT_NE(ps.find("/FontName /Tiny def\n"), std::string::npos);
    EXPECT_NE(ps.find("currentfile eexec\n"), std::string::npos);
    int status;
    const std::string dir = makeTempDir();
    writeBytes(dir + "/tiny.pfa", ps);
    // The Private entries lie in the eexec part, which is encrypted, so they can only be searched
    // for after disassembly. Standard error is merged in so that a missing tool explains itself in
    // the failure message.
    const std::string text = runCommand("t1disasm " + dir + "/tiny.pfa 2>&1", &status);
    ASSERT_EQ(status, 0) << "t1disasm (Debian t1utils) is needed for this test: " << text;
    EXPECT_NE(text.find("/BlueValues [10 20 30 40 50 60 70 80 90 100 110 120 130 140] def"), std::string::npos) << text;
    EXPECT_NE(text.find("/BlueScale 0.05 def"), std::string::npos);
    EXPECT_NE(text.find("/StdVW [28] def"), std::string::npos);
}

// The charstrings of a converted font as t1disasm prints them.
std::string disassemble(const std::string &ps)
{
    const std::string dir = makeTempDir();
    writeBytes(dir + "/font.pfa", ps);
    int status;
    const std::string text = runCommand("t1disasm " + dir + "/font.pfa 2>&1", &status);
    // Not an ASSERT, because the function returns a value. On failure the text is still returned,
    // and the callers' comparisons then fail too.
    EXPECT_EQ(status, 0) << "t1disasm (Debian t1utils) is needed for this test: " << text;
    return text;
}

// The t1disasm text of one glyph's charstring, from its name to "} ND".
std::string glyphProgram(const std::string &text, const std::string &name)
{
    // The space and brace after the name keep a longer name with the same beginning from matching.
    const size_t start = text.find("/" + name + " {");
    if (start == std::string::npos) {
        return "";
    }
    // The terminator itself is left out of the result, so what comes before it, including one
    // space, is kept. If it is not found, the rest of the text is returned.
    const size_t end = text.find("} ND", start);
    std::string program = text.substr(start, end - start);
    for (char &c : program) {
        if (c == '\n' || c == '\t') {
            c = ' ';
        }
    }
    std::string squeezed;
    for (const char c : program) {
        // Keeps a space only when the previous kept character is not one, which reduces the line
        // breaks and indentation of t1disasm to single spaces. One space remains at the end, which
        // is why the expected strings end in "endchar ".
        if (c != ' ' || (!squeezed.empty() && squeezed.back() != ' ')) {
            squeezed.push_back(c);
        }
    }
    return squeezed;
}

// Compares whole charstrings, since outlines alone would not reveal wrong hints or widths.
// Fractions are written as a number over 256: in "bigreal", 7680128 / 256 = 30000.5 and 1280128 /
// 256 = 5000.5. That hint ends at 35001, and the next one starts 1000 further on, at 36001.
TEST(FoFiType1CTest, Type2CharstringsBecomeType1)
{
    const auto otf = FoFiTrueType::load((oracleFontDir() + "/charstrings.otf").c_str());
    ASSERT_NE(otf, nullptr);
    std::string ps;
    otf->convertToType1(nullptr, nullptr, true, appendToString, &ps);
    // rfind with position 0 only tests whether the string starts with this line. The name comes
    // from the font, as no name was passed in.
    ASSERT_EQ(ps.rfind("%!FontType1-1.0: OracleCFF\n", 0), 0u) << ps.substr(0, 80);
    const std::string text = disassemble(ps);
    // Edge hint -20 becomes the hint at -10 of width 20; the width is nominalWidthX + 50.
    EXPECT_EQ(glyphProgram(text, "hints"), "/hints { 0 350 hsbw -10 20 hstem 190 30 hstem 0 0 rmoveto 100 0 rlineto 0 100 rlineto closepath endchar ");
    // The operands of seac are the accent's side bearing, its x and y shift, then the character
    // codes of the base (65) and the accent (97).
    EXPECT_EQ(glyphProgram(text, "accent"), "/accent { 0 500 hsbw 0 0 0 65 97 seac ");
    // The self-calling subroutine is expanded once; the global one follows.
    EXPECT_EQ(glyphProgram(text, "subrs"), "/subrs { 0 600 hsbw 0 0 rmoveto 10 20 rlineto 0 50 rlineto closepath endchar ");
    // An accumulated real edge beyond 32768 keeps its operator complete.
    EXPECT_EQ(glyphProgram(text, "bigreal"), "/bigreal { 0 500 hsbw 7680128 256 div 1280128 256 div hstem 36001 10 hstem 0 0 rmoveto 10 0 rlineto closepath endchar ");
}

// Every glyph of the converted font has the outline of the same glyph of the
// source, found by name in both.
void expectSameOutlinesByName(FreeTypeLibrary &ft, FT_Face source, const std::vector<unsigned char> &converted, const std::vector<std::string> &names, const std::vector<std::string> &convertedNames)
{
    // Entries of the two name lists are paired by index, so convertedNames must be at least as
    // long as names.
    FT_Face copy = ft.openFace(converted);
    ASSERT_NE(copy, nullptr) << "FreeType cannot open the converted font";
    int mismatches = 0;
    for (size_t i = 0; i < names.size(); ++i) {
        const FT_UInt a = FT_Get_Name_Index(source, const_cast<char *>(names[i].c_str()));
        const FT_UInt b = FT_Get_Name_Index(copy, const_cast<char *>(convertedNames[i].c_str()));
        GlyphOutline oa, ob;
        std::string why = "missing";
        // FreeType returns index 0 for an unknown name, but 0 is also .notdef, so 0 counts as
        // missing unless .notdef was asked for. The conditions run in order: a failed lookup or
        // load leaves why at "missing", and only sameOutline replaces it.
        if ((a == 0 && names[i] != ".notdef") || (b == 0 && convertedNames[i] != ".notdef") || !loadOutline(source, a, &oa) || !loadOutline(copy, b, &ob) || !sameOutline(oa, ob, 1, &why)) {
            // Only the first four mismatches are described; the total is checked after the loop.
            if (++mismatches < 5) {
                ADD_FAILURE() << names[i] << ": " << why;
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
}

// The position in the result is the glyph number, which the Type 0 test relies on when it splits
// the list into blocks of 256. Names are dereferenced unchecked, so the font must have one for
// every glyph.
std::vector<std::string> glyphNames(const FoFiType1C &cff)
{
    std::vector<std::string> names;
    for (int gid = 0; gid < cff.getNumGlyphs(); ++gid) {
        names.push_back(*cff.getGlyphName(gid));
    }
    return names;
}

// Converts each font twice, in the ASCII and the binary form, and needs both to give the source
// outlines. Glyph names survive this conversion, so the same list serves for both sides.
TEST(FoFiType1CTest, Type1OutputLoadsInFreeTypeWithTheSourceOutlines)
{
    FreeTypeLibrary ft;
    std::vector<std::string> fonts;
    for (const char *name : urwFonts) {
        fonts.push_back(urwDir + name + ".otf");
    }
    fonts.push_back(oracleFontDir() + "/charstrings.otf");
    for (const std::string &path : fonts) {
        SCOPED_TRACE(path);
        const std::vector<unsigned char> bytes = cffTable(path);
        const auto cff = parseCFF(bytes);
        ASSERT_NE(cff, nullptr);
        FT_Face source = ft.openFace(path);
        ASSERT_NE(source, nullptr);
        std::vector<std::string> names = glyphNames(*cff);
        // FreeType cannot draw the source of two test glyphs: an accent
        // built from glyphs the font lacks, and a self-calling subroutine.
        // Their conversion is checked by disassembly.
        std::erase_if(names, [](const std::string &n) { return n == "accent" || n == "subrs"; });
        for (const bool ascii : { true, false }) {
            std::string ps;
            cff->convertToType1(nullptr, nullptr, ascii, appendToString, &ps);
            expectSameOutlinesByName(ft, source, std::vector<unsigned char>(ps.begin(), ps.end()), names, names);
            if (ascii) {
                // The word is inside the encrypted part, so finding it shows that the part
                // decrypts properly.
                EXPECT_NE(disassemble(ps).find("/CharStrings"), std::string::npos);
            }
        }
    }
}

// Characters that would end a PostScript name are written as # and two hex digits: ")" becomes
// #29, a space #20 and "(" #28. This applies to the font name as well as to the names in the new
// encoding.
TEST(FoFiType1CTest, NewEncodingAndHostileNames)
{
    const std::vector<unsigned char> bytes = cffTable(urwDir + "NimbusSans-Regular.otf");
    const auto cff = parseCFF(bytes);
    ASSERT_NE(cff, nullptr);
    // The table needs 256 entries, one for each code; null marks an unused code.
    std::vector<const char *> encoding(256, nullptr);
    encoding[65] = "A";
    encoding[66] = "B) exec (";
    std::string ps;
    cff->convertToType1("Evil) exec (", encoding.data(), true, appendToString, &ps);
    EXPECT_NE(ps.find("/FontName /Evil#29#20exec#20#28 def\n"), std::string::npos);
    EXPECT_NE(ps.find("dup 66 /B#29#20exec#20#28 put\n"), std::string::npos);
    EXPECT_NE(ps.find("dup 65 /A put\n"), std::string::npos);
    // Searches the whole output, so the unescaped text must not turn up in a comment or a string
    // either.
    EXPECT_EQ(ps.find(") exec ("), std::string::npos);
    EXPECT_NE(ps.find("/Notice ("), std::string::npos) << "FontInfo strings are PostScript strings";

    // The callback appends, so without clearing the string the search below could match text from
    // the first conversion.
    ps.clear();
    cff->convertToType1(nullptr, nullptr, true, appendToString, &ps);
    EXPECT_NE(ps.find("/Encoding StandardEncoding def\n"), std::string::npos);
}

// In this font the CID is three times the glyph number, as the pairs 3 and 1 or 18 and 6 show,
// which leaves gaps between used CIDs. The test covers the CID map, the file probes, both
// conversions, and a copy with one damaged byte.
TEST(FoFiType1CTest, CIDKeyedFont)
{
    const std::vector<unsigned char> bytes = cffTable(oracleFontDir() + "/cid.otf");
    const auto cff = parseCFF(bytes);
    ASSERT_NE(cff, nullptr);
    EXPECT_TRUE(cff->isCIDKeyed());
    EXPECT_EQ(cff->getEncoding(), nullptr);
    const std::vector<int> map = cff->getCIDToGIDMap();
    // The map is indexed by CID and reaches the highest one, 18, hence 19 entries. An unused CID
    // such as 4 maps to glyph 0.
    ASSERT_EQ(map.size(), 19u);
    EXPECT_EQ(map[3], 1);
    EXPECT_EQ(map[18], 6);
    EXPECT_EQ(map[4], 0);

    const std::string dir = makeTempDir();
    writeBytes(dir + "/cid.cff", std::string(bytes.begin(), bytes.end()));
    EXPECT_EQ(probeFontFile((dir + "/cid.cff").c_str()), FontFileKind::CFFCID);
    EXPECT_EQ(probeFontFile((oracleFontDir() + "/cid.otf").c_str()), FontFileKind::OpenTypeCFFCID);

    std::string ps;
    cff->convertToCIDType0("CIDTest", {}, appendToString, &ps);
    EXPECT_NE(ps.find("/CIDSystemInfo 3 dict dup begin\n  /Registry (Adobe) def\n  /Ordering (Identity) def\n  /Supplement 0 def\nend def\n"), std::string::npos);
    EXPECT_NE(ps.find("/CIDCount 19 def\n"), std::string::npos);
    EXPECT_NE(ps.find("/FDArray 2 array\n"), std::string::npos);
    EXPECT_NE(ps.find("(Hex) "), std::string::npos);

    // Glyph 5 (CID 15) calls a local subroutine while its FD has none: it
    // gets an empty charstring, so CIDs 15 and 16 start at the same offset.
    const size_t data = ps.find("StartData\n") + 10;
    auto mapEntry = [&](int cid) {
        // Six entries of FD byte + GDBytes offset per line.
        const int gdBytes = ps[ps.find("/GDBytes ") + 9] - '0';
        // Two hex digits stand for each byte: one FD byte and gdBytes offset bytes.
        const int entryChars = 2 * (1 + gdBytes);
        const size_t pos = data + (cid / 6) * (6 * entryChars + 1) + (cid % 6) * entryChars;
        return ps.substr(pos, entryChars);
    };
    EXPECT_EQ(mapEntry(15).substr(2), mapEntry(16).substr(2));
    // CID 13 has no glyph, so its offset is where the data of CID 12 ends; differing offsets mean
    // that CID 12 is not empty.
    EXPECT_NE(mapEntry(12).substr(2), mapEntry(13).substr(2));
    EXPECT_EQ(mapEntry(6).substr(0, 2), "01") << "CID 6 (glyph 2) uses FD 1";

    // An FDSelect value beyond the FD count rejects that glyph only.
    std::vector<unsigned char> badFD = bytes;
    const int fdSelect = cff->getTopDict().fdSelectOffset;
    // Format 3 has a format byte, a two-byte range count and then 3 bytes per range: first glyph
    // and FD. The third range therefore starts at byte 9 and has its FD at byte 11. These checks
    // make sure that the edit hits that byte.
    ASSERT_EQ(badFD[fdSelect], 3);
    ASSERT_EQ((badFD[fdSelect + 9] << 8) | badFD[fdSelect + 10], 4) << "the range of glyph 4";
    badFD[fdSelect + 11] = 5;
    const auto bad = parseCFF(badFD);
    ASSERT_NE(bad, nullptr);
    std::string badPs;
    bad->convertToCIDType0("CIDTest", {}, appendToString, &badPs);
    const size_t badData = badPs.find("StartData\n") + 10;
    // Read again from this output, because the offset width belongs to the output being searched.
    const int gdBytes = badPs[badPs.find("/GDBytes ") + 9] - '0';
    const int entryChars = 2 * (1 + gdBytes);
    auto badEntry = [&](int cid) { return badPs.substr(badData + (cid / 6) * (6 * entryChars + 1) + (cid % 6) * entryChars, entryChars); };
    EXPECT_EQ(badEntry(12).substr(0, 2), "00");
    EXPECT_EQ(badEntry(12).substr(2), badEntry(13).substr(2)) << "glyph 4 is dropped";
    EXPECT_NE(badEntry(9).substr(2), badEntry(10).substr(2)) << "glyph 3 is kept";

    std::string type0;
    // The font with the rejected glyph must still convert; its glyphs fit in one descendant,
    // numbered 00.
    bad->convertToType0("CIDTest", {}, appendToString, &type0);
    EXPECT_NE(type0.find("/FontName /CIDTest_00 def\n"), std::string::npos);
    EXPECT_NE(type0.find("/FDepVector [\n/CIDTest_00 findfont\n] def\n"), std::string::npos);
}

// The descendants of a Type 0 conversion are Type 1 fonts that FreeType reads
// once they get a header line.
TEST(FoFiType1CTest, Type0DescendantsHoldTheSourceGlyphs)
{
    FreeTypeLibrary ft;
    const std::string path = urwDir + "NimbusRoman-Regular.otf";
    const std::vector<unsigned char> bytes = cffTable(path);
    const auto cff = parseCFF(bytes);
    ASSERT_NE(cff, nullptr);
    FT_Face source = ft.openFace(path);
    ASSERT_NE(source, nullptr);
    std::string ps;
    cff->convertToType0("Roman", {}, appendToString, &ps);
    const std::vector<std::string> names = glyphNames(*cff);
    size_t pos = 0;
    int block = 0;
    // Holds the bytes of the descendants beyond the loop pass that made them. When the outer
    // vector grows, the inner ones are moved, so their buffers keep their addresses.
    std::vector<std::vector<unsigned char>> programs;
    while ((pos = ps.find("16 dict begin\n/FontName /Roman_", pos)) != std::string::npos) {
        const size_t end = ps.find("cleartomark\n", pos);
        if (end == std::string::npos) {
            break;
        }
        // The 12 added is the length of "cleartomark\n", so that the program includes its last
        // line.
        const std::string font = "%!FontType1-1.0: Roman\n" + ps.substr(pos, end + 12 - pos);
        programs.emplace_back(font.begin(), font.end());
        std::vector<std::string> sourceNames, descendantNames;
        // Glyph 300, for example, is in block 1 at j = 44 and is called "c2c" there. The second
        // condition ends the last block early; glyph 0 is left out.
        for (int j = 0; j < 256 && block * 256 + j < cff->getNumGlyphs(); ++j) {
            if (block == 0 && j == 0) {
                continue;
            }
            sourceNames.push_back(names[block * 256 + j]);
            char glyphName[8];
            snprintf(glyphName, sizeof(glyphName), "c%02x", j);
            descendantNames.push_back(glyphName);
        }
        expectSameOutlinesByName(ft, source, programs.back(), sourceNames, descendantNames);
        // Moves past this program; otherwise the search would find the same header again.
        pos = end;
        ++block;
    }
    // The number of glyphs divided by 256, rounded up: 257 glyphs would need 2 blocks. A
    // descendant without its end line also shows up here, as the loop stops before counting it.
    EXPECT_EQ(block, (cff->getNumGlyphs() + 255) / 256);
    EXPECT_NE(ps.find("/FMapType 2 def\n"), std::string::npos);
}

} // namespace
