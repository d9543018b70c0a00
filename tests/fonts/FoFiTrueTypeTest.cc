/*
 * Checks what FoFiTrueType reads from a font: character maps, glyph names, embedding rights,
 * collection faces, CFF data and vertical substitutions. For the larger tables the expected values
 * come from runOracle, which prints rows that the expect functions collect into maps and compare
 * with the parsed font in both directions, listed and unlisted. The other tests use known values
 * from small fonts, or patch bytes in a copy of a font and parse it again. tableRecord finds the
 * directory record to patch.
 */
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "fonts/FoFiTrueType.h"
#include "tests/fonts/FontTestHelpers.h"

namespace {

const std::string dejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const std::string ipaGothic = "/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf";
const std::string nimbusSans = "/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf";

// Offset of a table's directory record in a plain (non-collection) font, or -1.
int tableRecord(const std::vector<unsigned char> &font, const char *tag)
{
    const int n = (font[4] << 8) | font[5];
    for (int i = 0; i < n; ++i) {
        // Records start after the 12-byte header and take 16 bytes each, so the third one is at 12
        // + 32 = 44.
        const int record = 12 + 16 * i;
        if (std::memcmp(&font[record], tag, 4) == 0) {
            return record;
        }
    }
    return -1;
}

// Does no bounds check; pos + 3 must lie inside the vector.
unsigned int u32At(const std::vector<unsigned char> &b, int pos)
{
    return (static_cast<unsigned int>(b[pos]) << 24) | (b[pos + 1] << 16) | (b[pos + 2] << 8) | b[pos + 3];
}

// Writes in place and leaves the table checksums as they were, so a patched font no longer matches
// its recorded sums. 0x7ffffff0 becomes 7f ff ff f0.
void putU32At(std::vector<unsigned char> &b, int pos, unsigned int v)
{
    b[pos] = static_cast<unsigned char>(v >> 24);
    b[pos + 1] = static_cast<unsigned char>(v >> 16);
    b[pos + 2] = static_cast<unsigned char>(v >> 8);
    b[pos + 3] = static_cast<unsigned char>(v);
}

// Hands over a pointer into the caller's vector. The callers declare the vector before the font,
// so the bytes outlive it.
std::unique_ptr<FoFiTrueType> parse(const std::vector<unsigned char> &bytes, int face = 0)
{
    return FoFiTrueType::make(bytes.data(), static_cast<int>(bytes.size()), face);
}

// Every mapping that fontTools reads from each subtable, and 0 for the codes
// it does not list.
void expectCmapsMatchFontTools(const std::string &path)
{
    SCOPED_TRACE(path);
    const std::vector<unsigned char> bytes = readBytes(path);
    const auto font = parse(bytes);
    ASSERT_NE(font, nullptr);
    // The key is platform, encoding and format, and the value maps codes to glyphs. findCmap takes
    // just the first two; the format sets the range probed below.
    std::map<std::tuple<int, int, int>, std::map<unsigned int, int>> expected;
    for (const auto &row : splitLines(runOracle("cmap " + path))) {
        ASSERT_EQ(row.size(), 5u);
        expected[{ std::stoi(row[0]), std::stoi(row[1]), std::stoi(row[2]) }][std::stoul(row[3])] = std::stoi(row[4]);
    }
    ASSERT_FALSE(expected.empty());
    // Comparing the counts catches a subtable that the parser drops or adds, which the loop over
    // expected entries could miss.
    EXPECT_EQ(static_cast<size_t>(font->getNumCmaps()), expected.size());
    for (const auto &[key, mapping] : expected) {
        const auto [platform, encoding, format] = key;
        SCOPED_TRACE("cmap " + std::to_string(platform) + "/" + std::to_string(encoding) + " format " + std::to_string(format));
        const int i = font->findCmap(platform, encoding);
        ASSERT_GE(i, 0);
        // Shared by both loops. The increment runs only after a difference is found, so all are
        // counted but just the first nine are printed; the final check still fails on the total.
        int mismatches = 0;
        for (const auto &[code, gid] : mapping) {
            if (font->mapCodeToGID(i, code) != gid && ++mismatches < 10) {
                ADD_FAILURE() << "code " << code << ": " << font->mapCodeToGID(i, code) << " instead of " << gid;
            }
        }
        // Formats from 12 up hold 32-bit codes, so the probe runs to the end of Unicode; the
        // others stop at 16 bits.
        const unsigned int limit = format >= 12 ? 0x110000 : 0x10000;
        // A step of 7 brings 1114112 codes down to about 159000 probes. Listed codes were already
        // compared one by one above.
        const unsigned int step = format >= 12 ? 7 : 1;
        for (unsigned int code = 0; code < limit; code += step) {
            if (!mapping.count(code) && font->mapCodeToGID(i, code) != 0 && ++mismatches < 10) {
                ADD_FAILURE() << "unmapped code " << code << " gives " << font->mapCodeToGID(i, code);
            }
        }
        EXPECT_EQ(mismatches, 0);
        // The largest possible code, where a segment search that adds 1 would wrap to 0.
        EXPECT_EQ(font->mapCodeToGID(i, 0xffffffffu), 0);
    }
    // One index below the valid range and one just past it must give glyph 0 and not read a
    // subtable.
    EXPECT_EQ(font->mapCodeToGID(-1, 65), 0);
    EXPECT_EQ(font->mapCodeToGID(font->getNumCmaps(), 65), 0);
}

TEST(FoFiTrueTypeTest, CmapsOfEveryFormatMatchFontTools)
{
    expectCmapsMatchFontTools(oracleFontDir() + "/cmaps.ttf");
}

TEST(FoFiTrueTypeTest, CmapsOfInstalledFontsMatchFontTools)
{
    for (const std::string &path : { dejaVu, ipaGothic, nimbusSans }) {
        expectCmapsMatchFontTools(path);
    }
}

// fontTools spells eight of the standard Macintosh names in their newer form.
const std::map<std::string, std::string> olderMacNames = {
    { ".null", "null" }, { "nonmarkingreturn", "CR" }, { "Delta", "increment" }, { "nonbreakingspace", "nbspace" }, { "apple", "applelogo" }, { "macron", "overscore" }, { "Idotaccent", "Idot" }, { "dcroat", "dmacron" },
};

void expectPostNamesMatchFontTools(const std::string &path)
{
    SCOPED_TRACE(path);
    const std::vector<unsigned char> bytes = readBytes(path);
    const auto font = parse(bytes);
    ASSERT_NE(font, nullptr);
    std::map<std::string, int> expected;
    for (const auto &row : splitLines(runOracle("post " + path))) {
        ASSERT_EQ(row.size(), 3u);
        std::string name = row[1];
        const int gid = std::stoi(row[0]);
        // The third column is the glyph's name index. The first 258 are the standard Macintosh
        // names; from 258 on the font supplies its own, which must match as spelled, so only the
        // standard ones are translated.
        if (std::stoi(row[2]) < 258) {
            const auto older = olderMacNames.find(name);
            if (older != olderMacNames.end()) {
                name = older->second;
            }
        }
        expected[name] = gid; // a later glyph with the same name wins
    }
    ASSERT_FALSE(expected.empty());
    for (const auto &[name, gid] : expected) {
        EXPECT_EQ(font->mapNameToGID(name.c_str()), gid) << name;
    }
    // An unknown name gives glyph 0, the same answer as .notdef, so callers cannot tell the two
    // apart.
    EXPECT_EQ(font->mapNameToGID("no-such-glyph"), 0);
}

TEST(FoFiTrueTypeTest, PostNamesMatchFontTools)
{
    expectPostNamesMatchFontTools(oracleFontDir() + "/post20-custom.ttf");
    expectPostNamesMatchFontTools(oracleFontDir() + "/post10.ttf");
    expectPostNamesMatchFontTools(dejaVu);
    expectPostNamesMatchFontTools(ipaGothic);

    // Names used out of order, and "a" given to glyphs 3 and 7.
    const auto custom = FoFiTrueType::load((oracleFontDir() + "/post20-custom.ttf").c_str());
    ASSERT_NE(custom, nullptr);
    EXPECT_EQ(custom->mapNameToGID("a"), 7);
    EXPECT_EQ(custom->mapNameToGID("gamma"), 8);
    EXPECT_EQ(custom->mapNameToGID("beta"), 6);
}

TEST(FoFiTrueTypeTest, PostVersion25AndVersion3)
{
    const auto font = FoFiTrueType::load((oracleFontDir() + "/post25.ttf").c_str());
    ASSERT_NE(font, nullptr);
    // Offsets 0, 2, 2, 30, -1, 10, 0, 0 and then 5: glyph i is named by
    // standard index i + offset, a later glyph winning.
    EXPECT_EQ(font->mapNameToGID("space"), 4);
    // Glyph 2 has offset 2, giving standard index 4, exclam. Space is index 3, reached by glyph 1
    // (1 + 2) and glyph 4 (4 - 1), and 4 wins as the later.
    EXPECT_EQ(font->mapNameToGID("exclam"), 2);
    EXPECT_EQ(font->mapNameToGID("greater"), 3);
    // Comma is index 15, reached by glyph 5 (5 + 10) and again by glyph 10 (10 + 5).
    EXPECT_EQ(font->mapNameToGID("comma"), 10);
    EXPECT_EQ(font->mapNameToGID("numbersign"), 6);
    EXPECT_EQ(font->mapNameToGID("five"), 19);
    // Six is index 25, which would take a glyph 20 with offset 5; the 0 shows that no glyph has
    // the name.
    EXPECT_EQ(font->mapNameToGID("six"), 0);

    const auto otf = FoFiTrueType::load(nimbusSans.c_str());
    ASSERT_NE(otf, nullptr);
    EXPECT_EQ(otf->mapNameToGID("A"), 0) << "a version 3 post table names no glyphs";
}

TEST(FoFiTrueTypeTest, FaceQueriesAndEmbeddingRights)
{
    std::vector<unsigned char> bytes = readBytes(dejaVu);
    auto font = parse(bytes);
    ASSERT_NE(font, nullptr);
    EXPECT_FALSE(font->isOpenTypeCFF());
    EXPECT_GT(font->getNumGlyphs(), 5000);
    // seekTable returns an index, or -1 for a table the font lacks, so index 0 counts as found.
    EXPECT_EQ(font->seekTable("glyf") >= 0, true);
    EXPECT_EQ(font->seekTable("CFF "), -1);
    EXPECT_LT(font->getBBox()[0], 0);

    const int os2 = tableRecord(bytes, "OS/2");
    ASSERT_GE(os2, 0);
    // The record's offset field gives the start of OS/2, and fsType is 8 bytes into that table.
    const int fsType = static_cast<int>(u32At(bytes, os2 + 8)) + 8;
    const struct
    {
        int fsType;
        int rights;
    } cases[] = { { 0x0000, 3 }, { 0x0002, 0 }, { 0x0004, 1 }, { 0x0008, 2 }, { 0x000c, 2 } };
    for (const auto &c : cases) {
        bytes[fsType] = static_cast<unsigned char>(c.fsType >> 8);
        bytes[fsType + 1] = static_cast<unsigned char>(c.fsType);
        // The font is built again after each patch, so nothing kept from the previous parse can
        // affect the result.
        font = parse(bytes);
        ASSERT_NE(font, nullptr);
        EXPECT_EQ(font->getEmbeddingRights(), c.rights) << c.fsType;
    }
    // Renaming the tag hides the table without moving any data. The result 4 differs from all the
    // values above, so a caller can tell that the font states no rights.
    std::memcpy(&bytes[os2], "XS/2", 4);
    font = parse(bytes);
    EXPECT_EQ(font->getEmbeddingRights(), 4);
}

TEST(FoFiTrueTypeTest, DamagedDirectories)
{
    const std::vector<unsigned char> original = readBytes(oracleFontDir() + "/cmaps.ttf");
    ASSERT_NE(parse(original), nullptr);

    // Each case starts from a fresh copy of the original, so that the damage does not add up.
    std::vector<unsigned char> bytes = original;
    std::memcpy(&bytes[tableRecord(bytes, "glyf")], "xxxx", 4);
    EXPECT_EQ(parse(bytes), nullptr) << "TrueType without glyf";

    bytes = original;
    // The length becomes the size of the whole file, so any offset above 0 puts the end of the
    // table past the end of the data.
    putU32At(bytes, tableRecord(bytes, "glyf") + 12, static_cast<unsigned int>(bytes.size()));
    EXPECT_EQ(parse(bytes), nullptr) << "a glyf running past the end is dropped";

    bytes = original;
    std::memcpy(&bytes[tableRecord(bytes, "cmap")], "xxxx", 4);
    auto font = parse(bytes);
    ASSERT_NE(font, nullptr) << "a font without cmap still parses";
    EXPECT_EQ(font->getNumCmaps(), 0);
    EXPECT_EQ(font->mapCodeToGID(0, 65), 0);

    bytes = original;
    // This offset is 15 below the largest signed 32-bit value, so adding a length of 16 or more
    // would overflow an int. The table is dropped and the font still loads, unlike the glyf case.
    putU32At(bytes, tableRecord(bytes, "name") + 8, 0x7ffffff0u);
    font = parse(bytes);
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(font->seekTable("name"), -1);

    // The header is 12 bytes, so 0, 4 and 11 all end inside it; 40 ends inside the second
    // directory record, which covers bytes 28 to 43; half the file loses tables that the directory
    // still lists.
    for (const size_t length : { size_t(0), size_t(4), size_t(11), size_t(40), original.size() / 2 }) {
        const std::vector<unsigned char> cut(original.begin(), original.begin() + length);
        EXPECT_EQ(parse(cut), nullptr) << length;
    }
}

TEST(FoFiTrueTypeTest, CollectionFaces)
{
    const std::string path = oracleFontDir() + "/pair.ttc";
    const std::vector<unsigned char> bytes = readBytes(path);
    const auto first = parse(bytes, 0);
    const auto second = parse(bytes, 1);
    // A face number past the end of the collection falls back to face 0, as the index and glyph
    // count below confirm.
    const auto beyond = parse(bytes, 5);
    ASSERT_TRUE(first && second && beyond);
    EXPECT_EQ(second->getFaceIndex(), 1);
    EXPECT_EQ(beyond->getFaceIndex(), 0);
    EXPECT_EQ(beyond->getNumGlyphs(), first->getNumGlyphs());
    // The two faces must differ in glyph count, or the comparison above would prove nothing.
    EXPECT_NE(second->getNumGlyphs(), first->getNumGlyphs());
    EXPECT_EQ(second->mapNameToGID("g3"), 3);
}

TEST(FoFiTrueTypeTest, OpenTypeCFF)
{
    std::vector<unsigned char> bytes = readBytes(nimbusSans);
    auto font = parse(bytes);
    ASSERT_NE(font, nullptr);
    EXPECT_TRUE(font->isOpenTypeCFF());
    const unsigned char *cff;
    int cffLength;
    ASSERT_TRUE(font->getCFFBlock(&cff, &cffLength));
    // A CFF block opens with its major version, so a 1 here shows that the pointer is at the start
    // of the block.
    EXPECT_EQ(cff[0], 1);
    EXPECT_TRUE(font->getCIDToGIDMap().empty()) << "a name-keyed CFF";
    // Filled with 9 so that a matrix the call did not write would show up.
    double matrix[6] = { 9, 9, 9, 9, 9, 9 };
    font->getFontMatrix(matrix);
    EXPECT_DOUBLE_EQ(matrix[0], 0.001);
    EXPECT_DOUBLE_EQ(matrix[3], 0.001);

    // The bytes of the table stay the same; just the tag changes, so the lookup for CFF data finds
    // nothing.
    std::memcpy(&bytes[tableRecord(bytes, "CFF ")], "CFF2", 4);
    font = parse(bytes);
    ASSERT_NE(font, nullptr) << "a CFF2-only OpenType font parses";
    EXPECT_FALSE(font->getCFFBlock(&cff, &cffLength));
    EXPECT_TRUE(font->getCIDToGIDMap().empty());
    double unchanged[6] = { 9, 9, 9, 9, 9, 9 };
    font->getFontMatrix(unchanged);
    // Without a CFF block the array is left untouched, so a caller must set its own default before
    // the call.
    EXPECT_EQ(unchanged[0], 9);

    const auto plain = FoFiTrueType::load(dejaVu.c_str());
    ASSERT_NE(plain, nullptr);
    EXPECT_FALSE(plain->getCFFBlock(&cff, &cffLength));
}

TEST(FoFiTrueTypeTest, CharToTag)
{
    EXPECT_EQ(FoFiTrueType::charToTag("vrt2"), 0x76727432u);
    // Short tags are padded with spaces (0x20), so "ab" becomes 61 62 20 20, and the empty string
    // is four spaces.
    EXPECT_EQ(FoFiTrueType::charToTag("ab"), 0x61622020u);
    EXPECT_EQ(FoFiTrueType::charToTag(""), 0x20202020u);
    // Characters after the fourth are ignored.
    EXPECT_EQ(FoFiTrueType::charToTag("kanaX"), FoFiTrueType::charToTag("kana"));
}

// The vertical glyphs that fontTools reads from the chosen feature.
void expectVerticalGlyphsMatchFontTools(const std::string &path, const char *script, const char *language)
{
    SCOPED_TRACE(path + " " + script + " " + (language ? language : "(default)"));
    const auto font = FoFiTrueType::load(path.c_str());
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(font->mapToVertGID(5), 5u) << "nothing is chosen before setupGSUB";
    EXPECT_EQ(font->setupGSUB(script, language), 0);
    std::map<unsigned int, unsigned int> expected;
    // A null language is left off the command line, so the oracle is asked for the script's
    // default language.
    for (const auto &row : splitLines(runOracle("gsub " + path + " " + script + (language ? std::string(" ") + language : "")))) {
        expected[std::stoul(row[0])] = std::stoul(row[1]);
    }
    ASSERT_FALSE(expected.empty());
    int mismatches = 0;
    for (int gid = 0; gid < font->getNumGlyphs(); ++gid) {
        const auto it = expected.find(gid);
        // A glyph that the oracle does not list must map to itself.
        const unsigned int want = it == expected.end() ? gid : it->second;
        if (font->mapToVertGID(gid) != want && ++mismatches < 10) {
            ADD_FAILURE() << "glyph " << gid << ": " << font->mapToVertGID(gid) << " instead of " << want;
        }
        // The two lookups report a missing substitute differently: mapToVertGID returns the glyph
        // itself, doMapToVertGID returns 0. A difference here adds to the count without its own
        // message.
        if (it == expected.end() && font->doMapToVertGID(gid) != 0) {
            ++mismatches;
        }
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(FoFiTrueTypeTest, VerticalGlyphsMatchFontTools)
{
    const std::string dir = oracleFontDir();
    expectVerticalGlyphsMatchFontTools(dir + "/gsub-vert.ttf", "kana", nullptr);
    expectVerticalGlyphsMatchFontTools(dir + "/gsub-vert.ttf", "kana", "JAN");
    expectVerticalGlyphsMatchFontTools(dir + "/gsub-vert.ttf", "DFLT", nullptr);
    expectVerticalGlyphsMatchFontTools(dir + "/gsub-vrt2.ttf", "kana", nullptr);
    expectVerticalGlyphsMatchFontTools(dir + "/gsub-vrt2.ttf", "kana", "XYZ");
    expectVerticalGlyphsMatchFontTools(ipaGothic, "kana", nullptr);
    expectVerticalGlyphsMatchFontTools(ipaGothic, "hani", nullptr);
}

TEST(FoFiTrueTypeTest, VerticalFeatureChoice)
{
    const auto font = FoFiTrueType::load((oracleFontDir() + "/gsub-vrt2.ttf").c_str());
    ASSERT_NE(font, nullptr);
    // The order of the calls matters from here on, because each setupGSUB starts from the choice
    // the previous one left in the font.
    font->setupGSUB("kana");
    EXPECT_EQ(font->mapToVertGID(1), 71u) << "vrt2 wins over vert";
    EXPECT_EQ(font->mapToVertGID(2), 2u) << "vert's substitutions are not used once vrt2 is chosen";
    font->setupGSUB("latn");
    EXPECT_EQ(font->mapToVertGID(1), 71u) << "a script the font lacks keeps the earlier choice";
    // A null script clears the choice, unlike a script that is not found.
    font->setupGSUB(nullptr);
    EXPECT_EQ(font->mapToVertGID(1), 1u);
    EXPECT_EQ(font->doMapToVertGID(1), 0u);

    const auto plain = FoFiTrueType::load((oracleFontDir() + "/cmaps.ttf").c_str());
    ASSERT_NE(plain, nullptr);
    plain->setupGSUB("kana");
    // Nothing in this font replaces glyph 7, so the lookup returns it unchanged even after
    // setupGSUB.
    EXPECT_EQ(plain->mapToVertGID(7), 7u);
}

} // namespace
