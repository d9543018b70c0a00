/*
 * Converts TrueType fonts to Type 42, CIDFontType 2 and Type 0 programs and checks both the text
 * and the font data inside it. The converters append to a string; sfntsFont takes the rebuilt sfnt
 * out of that string, and FreeType loads it beside the source so that the outlines can be compared
 * glyph by glyph. Exact text is matched where the layout of names, maps and string limits matters.
 * The last test covers the hex dump and the table checksum directly.
 */
#include <cctype>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fonts/FoFiTrueType.h"
#include "tests/fonts/FontTestHelpers.h"

namespace {

const std::string dejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const std::string ipaGothic = "/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf";
const std::string nimbusSans = "/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf";

// Returns -1 when the count field is cut off, so an empty rebuilt font fails the comparison
// instead of being read out of bounds.
int tableCount(const std::vector<unsigned char> &font)
{
    return font.size() >= 6 ? (font[4] << 8) | font[5] : -1;
}

std::vector<int> codeToGIDFromCmap(const FoFiTrueType &font)
{
    std::vector<int> codeToGID(256, 0);
    // Prefers the Windows Unicode subtable and falls back to the first one when the font has none.
    int cmap = font.findCmap(3, 1);
    if (cmap < 0) {
        cmap = 0;
    }
    for (int code = 0; code < 256; ++code) {
        // Codes below 32 are control characters, so they borrow the box-drawing characters from
        // U+2500: code 2 takes the glyph of U+2502. This gives the low codes something to map to
        // where the font has those characters.
        codeToGID[code] = font.mapCodeToGID(cmap, code >= 32 ? code : code + 0x2500);
    }
    return codeToGID;
}

// Every glyph of the rebuilt font has the outline of the same glyph of the source.
void expectSameGlyphs(FreeTypeLibrary &ft, const std::string &sourcePath, const std::vector<unsigned char> &rebuilt)
{
    FT_Face source = ft.openFace(sourcePath);
    FT_Face copy = ft.openFace(rebuilt);
    ASSERT_TRUE(source && copy) << "FreeType cannot open the rebuilt font";
    ASSERT_EQ(copy->num_glyphs, source->num_glyphs);
    int mismatches = 0;
    for (FT_Long gid = 0; gid < source->num_glyphs; ++gid) {
        GlyphOutline a, b;
        std::string why;
        // A tolerance of 0 demands identical points, which is right because the converter copies
        // outlines and does not scale them.
        if (!loadOutline(source, gid, &a) || !loadOutline(copy, gid, &b) || !sameOutline(a, b, 0, &why)) {
            // Prints the first four differences, while the count still covers them all.
            if (++mismatches < 5) {
                ADD_FAILURE() << "glyph " << gid << " " << why;
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(FoFiTrueTypeWriterTest, Type42LoadsInFreeTypeWithTheSourceOutlines)
{
    FreeTypeLibrary ft;
    for (const std::string &path : { dejaVu, oracleFontDir() + "/cmaps.ttf" }) {
        SCOPED_TRACE(path);
        const auto font = FoFiTrueType::load(path.c_str());
        ASSERT_NE(font, nullptr);
        const std::vector<int> codeToGID = codeToGIDFromCmap(*font);
        std::string ps;
        font->convertToType42("Test-Font", nullptr, codeToGID, appendToString, &ps);
        // Searching backwards from position 0 can match only at the very start, so this tests a
        // prefix.
        ASSERT_EQ(ps.rfind("%!PS-TrueTypeFont-", 0), 0u);
        EXPECT_NE(ps.find("/FontName /Test-Font def\n"), std::string::npos);
        EXPECT_NE(ps.find("FontName currentdict end definefont pop\n"), std::string::npos);

        const std::vector<unsigned char> psBytes(ps.begin(), ps.end());
        FT_Face t42 = ft.openFace(psBytes);
        ASSERT_NE(t42, nullptr) << "FreeType cannot open the Type 42 font";
        FT_Face source = ft.openFace(path);
        ASSERT_NE(source, nullptr);
        // FreeType's Type 42 glyph indexes count CharStrings entries; each
        // is named after its code.
        int checked = 0;
        // Index 0 is skipped because it is .notdef, which has no code in its name.
        for (FT_Long index = 1; index < t42->num_glyphs; ++index) {
            char glyphName[16] = "";
            ASSERT_EQ(FT_Get_Glyph_Name(t42, static_cast<FT_UInt>(index), glyphName, sizeof(glyphName)), 0);
            unsigned int code = 0;
            // Without an encoding the glyphs are named c and two hex digits, so c41 gives code 65.
            // That code leads back to the source glyph through codeToGID.
            ASSERT_EQ(sscanf(glyphName, "c%02x", &code), 1) << glyphName;
            ASSERT_LT(code, 256u);
            GlyphOutline a, b;
            std::string why;
            ASSERT_TRUE(loadOutline(source, codeToGID[code], &a));
            ASSERT_TRUE(loadOutline(t42, static_cast<unsigned int>(index), &b)) << glyphName;
            EXPECT_TRUE(sameOutline(a, b, 0, &why)) << glyphName << ": " << why;
            ++checked;
        }
        int expectedGlyphs = 0;
        for (int code = 0; code < 256; ++code) {
            // Codes mapped to glyph 0 get no entry of their own, so only those above 0 are
            // counted.
            expectedGlyphs += codeToGID[code] > 0;
        }
        EXPECT_EQ(checked, expectedGlyphs);
        // Keeps the test from passing on a font where almost nothing was mapped.
        EXPECT_GT(checked, 20);

        int strings;
        const std::vector<unsigned char> rebuilt = sfntsFont(ps, "sfnts", &strings);
        // Type 42 output carries nine tables; the CID test below expects 11 when vhea and vmtx
        // join them.
        EXPECT_EQ(tableCount(rebuilt), 9);
        EXPECT_EQ(fontChecksum(rebuilt), 0xb1b0afbau);
        expectSameGlyphs(ft, path, rebuilt);
    }
}

TEST(FoFiTrueTypeWriterTest, Type42EncodingNamesAreSafe)
{
    const auto font = FoFiTrueType::load((oracleFontDir() + "/cmaps.ttf").c_str());
    ASSERT_NE(font, nullptr);
    std::vector<const char *> encoding(256, nullptr);
    encoding[65] = "A";
    // The names contain PostScript delimiters. Written unescaped, they would end the name early
    // and leave the rest to be executed.
    encoding[66] = "x) exec (";
    encoding[67] = "/evil{}";
    std::vector<int> codeToGID(256, 0);
    codeToGID[65] = 1;
    codeToGID[66] = 2;
    codeToGID[67] = 3;
    std::string ps;
    font->convertToType42("Bad Name/(x)", encoding.data(), codeToGID, appendToString, &ps);
    // Delimiters and spaces become # and two hex digits: the space is #20, the slash #2f and the
    // parentheses #28 and #29.
    EXPECT_NE(ps.find("/FontName /Bad#20Name#2f#28x#29 def\n"), std::string::npos);
    EXPECT_NE(ps.find("dup 66 /x#29#20exec#20#28 put\n"), std::string::npos);
    // The same escaped name must be used as the key that leads to glyph 3, or the encoding and
    // CharStrings would not match.
    EXPECT_NE(ps.find("/#2fevil#7b#7d 3 def\n"), std::string::npos);
    // Code 0 has neither an encoding name nor a glyph.
    EXPECT_NE(ps.find("dup 0 /.notdef put\n"), std::string::npos);
    EXPECT_NE(ps.find("/A 1 def\n"), std::string::npos);
    EXPECT_EQ(ps.find("exec ("), std::string::npos);
}

TEST(FoFiTrueTypeWriterTest, CIDType2WithVerticalMetrics)
{
    FreeTypeLibrary ft;
    const auto font = FoFiTrueType::load(ipaGothic.c_str());
    ASSERT_NE(font, nullptr);
    std::string ps;
    font->convertToCIDType2("IPA", {}, true, appendToString, &ps);
    EXPECT_NE(ps.find("/CIDFontType 2 def\n"), std::string::npos);
    // An empty map means CID equals glyph index, so a loop fills the map instead of a long hex
    // string. It has 12728 glyphs at two bytes each, 25456 bytes, and the last index is 12727.
    EXPECT_NE(ps.find("/CIDCount 12728 def\n/CIDMap 25456 string\n  0 1 12727 {\n"), std::string::npos);
    int strings;
    const std::vector<unsigned char> rebuilt = sfntsFont(ps, "sfnts", &strings);
    EXPECT_EQ(tableCount(rebuilt), 11) << "the font has vhea and vmtx";
    EXPECT_EQ(fontChecksum(rebuilt), 0xb1b0afbau);
    expectSameGlyphs(ft, ipaGothic, rebuilt);

    const auto plain = FoFiTrueType::load((oracleFontDir() + "/cmaps.ttf").c_str());
    ASSERT_NE(plain, nullptr);
    for (const bool vertical : { false, true }) {
        ps.clear();
        plain->convertToCIDType2("P", { 0, 3, 2, 1 }, vertical, appendToString, &ps);
        // An explicit map is written as two-byte values: 0, 3, 2, 1 become 0000 0003 0002 0001.
        EXPECT_NE(ps.find("/CIDCount 4 def\n/CIDMap <\n  0000000300020001\n> def\n"), std::string::npos);
        const std::vector<unsigned char> sfnt = sfntsFont(ps, "sfnts", &strings);
        EXPECT_EQ(tableCount(sfnt), vertical ? 11 : 9) << "synthesised vhea and vmtx";
        EXPECT_EQ(fontChecksum(sfnt), 0xb1b0afbau);
        expectSameGlyphs(ft, oracleFontDir() + "/cmaps.ttf", sfnt);
    }

    // 40000 CIDs need 80000 bytes, more than the 65535 a PostScript string can hold, so the map
    // has to become an array of strings.
    std::vector<int> large(40000);
    for (size_t i = 0; i < large.size(); ++i) {
        large[i] = static_cast<int>(i % 300);
    }
    ps.clear();
    plain->convertToCIDType2("P", large, false, appendToString, &ps);
    const size_t start = ps.find("/CIDMap [<\n");
    ASSERT_NE(start, std::string::npos);
    const size_t second = ps.find("  ><\n", start);
    ASSERT_NE(second, std::string::npos);
    const size_t last = ps.find("  >\n] def\n", second + 4);
    ASSERT_NE(last, std::string::npos);
    // Counts just the hex digits, so the line breaks inside the strings do not matter.
    auto hexDigits = [&ps](size_t from, size_t to) {
        size_t n = 0;
        for (size_t i = from; i < to; ++i) {
            n += std::isxdigit(static_cast<unsigned char>(ps[i])) != 0;
        }
        return n;
    };
    // Counting starts 10 characters in, past the bracket, because the C, D and a of CIDMap are hex
    // digits too. The first string holds 32752 CIDs of four digits each, 65504 bytes.
    EXPECT_EQ(hexDigits(start + 10, second), 32752u * 4);
    // The remaining 40000 - 32752 = 7248 CIDs.
    EXPECT_EQ(hexDigits(second + 4, last), 7248u * 4);
}

TEST(FoFiTrueTypeWriterTest, Type0UsesTheGlyphsWithData)
{
    const auto font = FoFiTrueType::load((oracleFontDir() + "/sparse.ttf").c_str());
    ASSERT_NE(font, nullptr);
    ASSERT_EQ(font->getNumGlyphs(), 3000);
    std::string ps;
    int maxValidGlyph = 0;
    font->convertToType0("Sparse", {}, false, &maxValidGlyph, appendToString, &ps);
    // The font has 3000 glyphs, but the output stops at the end of the first block of 256, so a
    // single descendant font is written.
    EXPECT_EQ(maxValidGlyph, 255);
    EXPECT_NE(ps.find("/Sparse_sfnts [\n"), std::string::npos);
    EXPECT_NE(ps.find("/FontName /Sparse_00 def\n"), std::string::npos);
    EXPECT_EQ(ps.find("/FontName /Sparse_01 def\n"), std::string::npos);
    // Names use the hex code within the block: 0x28 is 40 and 0x29 is 41, equal to the glyph index
    // as no map was given.
    EXPECT_NE(ps.find("/c28 40 def\n/c29 41 def\n"), std::string::npos);
    EXPECT_NE(ps.find("/FMapType 2 def\n/Encoding [\n0\n] def\n/FDepVector [\n/Sparse_00 findfont\n] def\n"), std::string::npos);

    ps.clear();
    font->convertToType0("Sparse", std::vector<int>(600, 7), false, &maxValidGlyph, appendToString, &ps);
    // With an explicit map the limit is the last map index, 600 - 1, even though all entries name
    // glyph 7.
    EXPECT_EQ(maxValidGlyph, 599);
    EXPECT_NE(ps.find("/FontName /Sparse_02 def\n"), std::string::npos);
    // 600 = 2 * 256 + 88, so the third block ends at code 87, which is 0x57.
    EXPECT_NE(ps.find("/c57 7 def\nend readonly def\n"), std::string::npos) << "the last block holds 88 codes";

    const auto otf = FoFiTrueType::load(nimbusSans.c_str());
    ASSERT_NE(otf, nullptr);
    // The three calls share one cleared string, so a single check at the end covers them all.
    ps.clear();
    otf->convertToType0("X", {}, false, &maxValidGlyph, appendToString, &ps);
    otf->convertToType42("X", nullptr, std::vector<int>(256, 1), appendToString, &ps);
    otf->convertToCIDType2("X", {}, false, appendToString, &ps);
    // The variable still held 599, so the -1 was stored by the call, which reports no valid glyph.
    EXPECT_EQ(maxValidGlyph, -1);
    EXPECT_TRUE(ps.empty()) << "TrueType converters write nothing for OpenType CFF";
}

// A glyph whose loca offset lies past the end of glyf gets no data, and
// glyphs sharing an offset give the data to the higher index.
TEST(FoFiTrueTypeWriterTest, DamagedLocaStaysConsistentWithGlyf)
{
    FreeTypeLibrary ft;
    std::vector<unsigned char> bytes = readBytes(oracleFontDir() + "/sparse.ttf");
    const auto probe = FoFiTrueType::make(bytes.data(), static_cast<int>(bytes.size()));
    ASSERT_NE(probe, nullptr);
    // The patches below rely on the short format, where the entry for a glyph is at loca + 2 *
    // glyph.
    ASSERT_EQ(probe->getLocaFormat(), 0);
    // Find 'loca' and make glyph 5 start past the end of 'glyf' and glyph 7
    // share glyph 6's offset.
    const int n = (bytes[4] << 8) | bytes[5];
    int loca = -1;
    for (int i = 0; i < n; ++i) {
        if (std::string(bytes.begin() + 12 + 16 * i, bytes.begin() + 16 + 16 * i) == "loca") {
            const int r = 12 + 16 * i + 8;
            loca = (bytes[r] << 24) | (bytes[r + 1] << 16) | (bytes[r + 2] << 8) | bytes[r + 3];
        }
    }
    ASSERT_GT(loca, 0);
    // Entry 5 becomes 0xffff, which stands for byte offset 2 * 65535 = 131070.
    bytes[loca + 10] = 0xff;
    bytes[loca + 11] = 0xff;
    // Entry 7 at +14 takes the value of entry 6 at +12.
    bytes[loca + 14] = bytes[loca + 12];
    bytes[loca + 15] = bytes[loca + 13];
    const auto font = FoFiTrueType::make(bytes.data(), static_cast<int>(bytes.size()));
    ASSERT_NE(font, nullptr);
    std::string ps;
    // The code map names just glyph 0, yet the rebuilt font must still hold the other glyphs, as
    // the loads below show.
    font->convertToType42("Damaged", nullptr, std::vector<int>(256, 0), appendToString, &ps);
    int strings;
    const std::vector<unsigned char> rebuilt = sfntsFont(ps, "sfnts", &strings);
    EXPECT_EQ(fontChecksum(rebuilt), 0xb1b0afbau);
    FT_Face copy = ft.openFace(rebuilt);
    ASSERT_NE(copy, nullptr);
    // Undamaged glyphs keep their outlines. Glyph 4 matters most, since the entry that marked its
    // end is the one overwritten for glyph 5.
    for (const int gid : { 1, 4, 8, 40 }) {
        GlyphOutline outline;
        EXPECT_TRUE(loadOutline(copy, gid, &outline)) << gid;
        EXPECT_FALSE(outline.x.empty()) << gid;
    }
    GlyphOutline outline;
    ASSERT_TRUE(loadOutline(copy, 6, &outline));
    EXPECT_TRUE(outline.x.empty()) << "glyph 6 shares its offset with 7 and gets length 0";
    ASSERT_TRUE(loadOutline(copy, 7, &outline));
    EXPECT_FALSE(outline.x.empty());
}

TEST(FoFiTrueTypeWriterTest, DumpString)
{
    std::string out;
    const std::vector<unsigned char> bytes(33, 0xab);
    FoFiTrueType::dumpString(bytes.data(), 33, appendToString, &out);
    std::string line;
    for (int i = 0; i < 32; ++i) {
        line += "ab";
    }
    // A line holds 32 bytes. The 33rd is padded with three zeros to a multiple of four, and one
    // more zero closes the string, giving ab and four 00 pairs.
    EXPECT_EQ(out, "<" + line + "\nab00000000>\n");

    out.clear();
    FoFiTrueType::dumpString(bytes.data(), 4, appendToString, &out);
    // Four bytes need no padding, so only the closing zero is added.
    EXPECT_EQ(out, "<abababab00>\n");

    const std::vector<unsigned char> big(70000, 1);
    out.clear();
    FoFiTrueType::dumpString(big.data(), 70000, appendToString, &out);
    EXPECT_NE(out.find(">\n<"), std::string::npos);
    // The position is one for the opening bracket, two digits for each of the 65504 bytes, and
    // 2046 line breaks between 2047 lines of 32 bytes.
    EXPECT_EQ(out.find(">\n<"), 1 + 65504 * 2 + 2046u) << "the first string holds 65504 bytes in 2047 lines";
    // The checksum adds big-endian words and fills the last one with zeros: 01020304 + 05000000 =
    // 06020304.
    EXPECT_EQ(FoFiTrueType::computeTableChecksum(reinterpret_cast<const unsigned char *>("\x01\x02\x03\x04\x05"), 5), 0x06020304u);
}

} // namespace
