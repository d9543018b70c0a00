/*
 * Checks CID-keyed fonts by building small PDF font dictionaries as text and querying the font
 * objects made from them. Most tests go through type0(), turn the text into a font with
 * fontFromText() or a FontDocument, and compare widths, decoded characters, glyph maps or captured
 * syntax errors with values worked out by hand. With a FontDocument, streams and fonts are added
 * first and refer to each other by object number, then open() is called, then makeFont(). Glyph
 * lookup in a non-embedded font is compared with tables that an external oracle reads from the
 * installed IPA Gothic font.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "EncodingTestHelpers.h"
#include "FontTestHelpers.h"
#include "GfxFontTestHelpers.h"
#include "tests/support/ToolRunner.h"
#include "fonts/CMap.h"
#include "fonts/CharCodeToUnicode.h"
#include "fonts/FoFiTrueType.h"
#include "fonts/GfxFont.h"
#include "fonts/GlobalParams.h"
#include "tests/support/ErrorCapture.h"

namespace {

using T = GfxFontType;

const char *const ipaGothic = "/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf";

// A Type 0 font over one descendant: the descendant's entries and the Type 0
// font's further entries are given.
std::string type0(const std::string &descendant, const std::string &extra = "/Encoding /Identity-H",
                  const std::string &collection = "/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >>")
{
    // The extra entries go into the outer Type 0 dictionary, the descendant entries into the one
    // element of /DescendantFonts. Passing extra replaces the default, so a caller that adds
    // /ToUnicode has to repeat /Encoding as well.
    return "/Subtype /Type0 /BaseFont /CIDTest " + extra + " /DescendantFonts [<< /Type /Font /Subtype /CIDFontType2 /BaseFont /CIDTest " + collection
           + " " + descendant + " >>]";
}

// The cast is unchecked, and the expectation before it records a failure without stopping, so f
// must hold a CID-keyed font. The pointer is borrowed from f and is valid only while f keeps its
// font.
GfxCIDFont *cid(const TextFont &f)
{
    EXPECT_TRUE(f->isCidKeyed());
    return static_cast<GfxCIDFont *>(f.font.get());
}

// The results of one getNextChar() call; text is a copy, so it doesn't depend on the font's own
// Unicode buffer.
struct NextChar
{
    int used;
    CharCode code;
    std::vector<Unicode> text;
    double dx, dy, originX, originY;
};

// Decodes only the first character of bytes. The length is passed explicitly because two-byte
// codes often contain zero bytes. With u null and n zero the copied range is empty, so a character
// without Unicode gives an empty text.
NextChar nextChar(const GfxFont &font, const std::string &bytes)
{
    NextChar r;
    const Unicode *u = nullptr;
    int n = 0;
    r.used = font.getNextChar(bytes.data(), static_cast<int>(bytes.size()), &r.code, &u, &n, &r.dx, &r.dy, &r.originX, &r.originY);
    r.text.assign(u, u + n);
    return r;
}

class GfxCIDFontTest : public GfxFontTest
{
};

TEST_F(GfxCIDFontTest, HorizontalWidths)
{
    // The /W array mixes both forms: 1 [500 600] gives CID 1 width 500 and CID 2 width 600, while
    // 10 20 700 gives every CID from 10 to 20 width 700. Widths come back divided by 1000, and an
    // unlisted CID gets 1.0 when there is no /DW.
    auto f = fontFromText(type0("/W [1 [500 600] 10 20 700]"));
    ASSERT_TRUE(f->isOk());
    GfxCIDFont *font = cid(f);
    EXPECT_DOUBLE_EQ(font->getWidth(1u), 0.5);
    EXPECT_DOUBLE_EQ(font->getWidth(2u), 0.6);
    EXPECT_DOUBLE_EQ(font->getWidth(3u), 1.0);
    EXPECT_DOUBLE_EQ(font->getWidth(0u), 1.0);
    EXPECT_DOUBLE_EQ(font->getWidth(10u), 0.7);
    EXPECT_DOUBLE_EQ(font->getWidth(20u), 0.7);
    EXPECT_DOUBLE_EQ(font->getWidth(21u), 1.0);
    // The string overload decodes the bytes through the encoding first: 00 0F is CID 15, inside
    // the range 10 to 20. The same test on both range ends above, and on 21, pins the bounds as
    // inclusive.
    EXPECT_DOUBLE_EQ(font->getWidth("\x00\x0f", 2), 0.7);

    // Two codes are passed but only the first is consumed, so used is 2 bytes out of 4.
    const NextChar c = nextChar(*font, std::string("\x00\x02\x00\x0a", 4));
    EXPECT_EQ(c.used, 2);
    EXPECT_EQ(c.code, 2u);
    EXPECT_DOUBLE_EQ(c.dx, 0.6);
    EXPECT_EQ(c.dy, 0);
    EXPECT_EQ(c.text, std::vector<Unicode> { 2 }); // Adobe-Identity: the identity
    EXPECT_EQ(font->getEncodingName(), "Identity-H");
    EXPECT_STREQ(font->getCollection()->c_str(), "Adobe-Identity");
    EXPECT_EQ(font->getWMode(), 0);

    ErrorCapture errors;
    // Damaged entries are skipped and the parsing goes on. Inside a list, /x takes no CID, so 300
    // lands on CID 6 and not on 7. The range 7 8 /y has no numeric width, so CID 7 keeps the /DW
    // of 500. The lists for 9 and 2 after it are still read, although 2 comes out of order.
    auto bad = fontFromText(type0("/DW 500 /W [5 [400 /x 300] 7 8 /y 9 [1 2 3] 2 [100] /z 30 31]"));
    ASSERT_TRUE(bad->isOk());
    EXPECT_DOUBLE_EQ(cid(bad)->getWidth(5u), 0.4);
    EXPECT_DOUBLE_EQ(cid(bad)->getWidth(6u), 0.3);
    EXPECT_DOUBLE_EQ(cid(bad)->getWidth(7u), 0.5);
    EXPECT_DOUBLE_EQ(cid(bad)->getWidth(9u), 0.001);
    EXPECT_DOUBLE_EQ(cid(bad)->getWidth(11u), 0.003);
    EXPECT_DOUBLE_EQ(cid(bad)->getWidth(2u), 0.1);
    EXPECT_TRUE(errors.contains(syntaxError, "Bad widths array in Type 0 font"));

    auto real = fontFromText(type0("/DW 1000.0 /W [1 2 700.5]"));
    // Both /DW and a range width may be real numbers; 700.5 keeps its fraction and becomes 0.7005.
    EXPECT_DOUBLE_EQ(cid(real)->getWidth(5u), 1.0);
    EXPECT_DOUBLE_EQ(cid(real)->getWidth(2u), 0.7005);

    // Unsorted ranges are found all the same.
    auto unsorted = fontFromText(type0("/W [100 200 300 1 [10 20] 50 60 400]"));
    EXPECT_DOUBLE_EQ(cid(unsorted)->getWidth(150u), 0.3);
    EXPECT_DOUBLE_EQ(cid(unsorted)->getWidth(2u), 0.02);
    EXPECT_DOUBLE_EQ(cid(unsorted)->getWidth(55u), 0.4);
    // CID 70 lies in the gap between 50 to 60 and 100 to 200, so it must fall back to the default
    // width and not to a neighbouring range.
    EXPECT_DOUBLE_EQ(cid(unsorted)->getWidth(70u), 1.0);

    // Ranges near the top of the CID space do not wrap.
    auto high = fontFromText(type0("/W [2147483646 [100 200 300]]"));
    EXPECT_TRUE(high->isOk());
    // Three widths starting at 2147483646 would need CIDs up to 2147483648, one past the largest
    // 32-bit signed integer. Even the first CID, which would fit, keeps the default width.
    EXPECT_DOUBLE_EQ(cid(high)->getWidth(2147483646u), 1.0);
}

TEST_F(GfxCIDFontTest, VerticalMetrics)
{
    // /DW2 gives the vertical origin 880 and the advance -1000. The horizontal origin is not part
    // of it and is taken as half the horizontal width: 0.5 for CID 1 with the default width, 0.3
    // for CID 5 with width 600.
    auto plain = fontFromText(type0("/DW2 [880 -1000] /W [5 [600]]", "/Encoding /Identity-V"));
    ASSERT_TRUE(plain->isOk());
    EXPECT_EQ(plain->getWMode(), 1);
    for (CID c : { 1u, 5u }) {
        // Braces build a two-byte string, high byte zero, which the two-byte Identity-V encoding
        // reads as the CID itself.
        const NextChar n = nextChar(*plain.font, std::string { '\0', static_cast<char>(c) });
        EXPECT_EQ(n.dx, 0);
        EXPECT_DOUBLE_EQ(n.dy, -1.0);
        EXPECT_DOUBLE_EQ(n.originX, cid(plain)->getWidth(c) / 2);
        EXPECT_DOUBLE_EQ(n.originY, 0.88);
    }

    ErrorCapture errors;
    // A /W2 entry carries advance, origin x and origin y. The range 10 20 has one such triple; the
    // list at 30 has one per CID. The triple -600 200 /x is dropped without using up a CID, so
    // -700 300 900 belongs to CID 31. The lone -1 and the range 40 41 with two numbers are
    // incomplete and give no metrics.
    auto w2 = fontFromText(type0("/DW2 [900 -800] /W2 [10 20 -1000 500 880 30 [-500 100 800 -600 200 /x -700 300 900 -1] 40 41 1 2]",
                                 "/Encoding /Identity-V"));
    ASSERT_TRUE(w2->isOk());
    const NextChar in = nextChar(*w2.font, std::string("\x00\x0f", 2));
    EXPECT_DOUBLE_EQ(in.dy, -1.0);
    EXPECT_DOUBLE_EQ(in.originX, 0.5);
    EXPECT_DOUBLE_EQ(in.originY, 0.88);
    // Code 0x15 is CID 21, just past the range that ends at 20, so advance and origin y come from
    // /DW2 and origin x is half the default width.
    const NextChar out = nextChar(*w2.font, std::string("\x00\x15", 2));
    EXPECT_DOUBLE_EQ(out.dy, -0.8);
    EXPECT_DOUBLE_EQ(out.originX, 0.5);
    EXPECT_DOUBLE_EQ(out.originY, 0.9);
    const NextChar first = nextChar(*w2.font, std::string("\x00\x1e", 2));
    EXPECT_DOUBLE_EQ(first.dy, -0.5);
    EXPECT_DOUBLE_EQ(first.originY, 0.8);
    const NextChar second = nextChar(*w2.font, std::string("\x00\x1f", 2));
    EXPECT_DOUBLE_EQ(second.dy, -0.7);
    EXPECT_DOUBLE_EQ(second.originX, 0.3);
    EXPECT_TRUE(errors.contains(syntaxError, "Bad widths (W2) array in Type 0 font"));
    // Code 0x28 is CID 40, the start of the incomplete range, so it has the /DW2 advance.
    const NextChar unlisted = nextChar(*w2.font, std::string("\x00\x28", 2));
    EXPECT_DOUBLE_EQ(unlisted.dy, -0.8);
}

TEST_F(GfxCIDFontTest, CIDToGIDMap)
{
    FontDocument d;
    // The map stream is read as big-endian pairs: 00 05 gives glyph 5 and 01 02 gives 0x102. The
    // fifth byte has no partner and is ignored.
    const int map = d.addStream("", std::string("\x00\x05\x01\x02\x07", 5));
    const int good = d.addFont(type0("/CIDToGIDMap " + std::to_string(map) + " 0 R"));
    const int identity = d.addFont(type0("/CIDToGIDMap /Identity"));
    const int bad = d.addFont(type0("/CIDToGIDMap /Foo"));
    d.open();
    auto g = d.makeFont(good);
    EXPECT_EQ(static_cast<GfxCIDFont *>(g.get())->getCIDToGID(), (std::vector<int> { 5, 0x102 }));
    auto i = d.makeFont(identity);
    // An empty vector stands for the identity. The invalid name /Foo below gives the same result,
    // so only the reported error tells the two apart.
    EXPECT_TRUE(static_cast<GfxCIDFont *>(i.get())->getCIDToGID().empty());
    ErrorCapture errors;
    auto b = d.makeFont(bad);
    EXPECT_TRUE(b->isOk());
    EXPECT_TRUE(static_cast<GfxCIDFont *>(b.get())->getCIDToGID().empty());
    EXPECT_TRUE(errors.contains(syntaxError, "Invalid CIDToGIDMap entry in CID font"));
}

TEST_F(GfxCIDFontTest, ConstructionFailures)
{
    // A font that can't be used still comes back as a CID-keyed object, with isOk() false. A
    // problem with the character collection is reported but leaves the font usable, whereas a
    // missing descendant or encoding does not.
    const struct
    {
        std::string entries;
        bool ok;
        std::vector<std::string> messages;
    } cases[] = {
        { "/Subtype /Type0 /Encoding /Identity-H", false, { "Missing or empty DescendantFonts entry in Type 0 font" } },
        { "/Subtype /Type0 /Encoding /Identity-H /DescendantFonts []", false, { "Missing or empty DescendantFonts entry in Type 0 font" } },
        { "/Subtype /Type0 /Encoding /Identity-H /DescendantFonts [5]", false, { "Bad descendant font in Type 0 font" } },
        { type0("", ""), false, { "Missing Encoding entry in Type 0 font" } },
        { type0("", "/Encoding /NoSuchCMap"), false, { "Unknown CMap 'NoSuchCMap' for character collection 'Adobe-Identity'" } },
        { type0("", "/Encoding /Identity-H", ""), true,
          { "Missing CIDSystemInfo dictionary in Type 0 descendant font", "Assuming Adobe-Identity for character collection" } },
        { type0("", "/Encoding /Identity-H", "/CIDSystemInfo << /Registry (Adobe) >>"), true,
          { "Invalid CIDSystemInfo dictionary in Type 0 descendant font", "Assuming Adobe-Identity for character collection" } },
        { type0("", "/Encoding /Identity-H", "/CIDSystemInfo << /Registry (Foo) /Ordering (Bar) >>"), true,
          { "Unknown character collection 'Foo-Bar'" } },
    };
    for (const auto &c : cases) {
        // A fresh capture for each case keeps messages from an earlier one from satisfying this
        // one's expectations.
        ErrorCapture errors;
        auto f = fontFromText(c.entries);
        EXPECT_TRUE(f->isCidKeyed()) << c.entries;
        EXPECT_EQ(f->isOk(), c.ok) << c.entries;
        for (const std::string &m : c.messages) {
            EXPECT_TRUE(errors.contains(syntaxError, m)) << c.entries << ": " << m;
        }
    }
    // An incomplete /CIDSystemInfo falls back to Adobe-Identity and so gets an identity Unicode
    // map. A complete but unknown collection gets no map at all, and its characters decode with
    // empty text.
    auto invalid = fontFromText(type0("", "/Encoding /Identity-H", "/CIDSystemInfo << /Registry (Adobe) >>"));
    EXPECT_STREQ(cid(invalid)->getCollection()->c_str(), "Adobe-Identity");
    EXPECT_TRUE(cid(invalid)->getToUnicode()->isIdentityMap());
    auto unknown = fontFromText(type0("", "/Encoding /Identity-H", "/CIDSystemInfo << /Registry (Foo) /Ordering (Bar) >>"));
    EXPECT_FALSE(unknown->getToUnicode());
    EXPECT_TRUE(nextChar(*unknown.font, std::string("\x00\x41", 2)).text.empty());
}

TEST_F(GfxCIDFontTest, CollectionsWithoutLanguagePackStillDraw)
{
    const std::string japan1 = "/CIDSystemInfo << /Registry (Adobe) /Ordering (Japan1) /Supplement 6 >>";
    auto packed = fontFromText(type0("", "/Encoding /Identity-H", japan1));
    ASSERT_TRUE(packed->isOk());
    // Code 0x0022 is CID 34, the letter A in Adobe-Japan1; CID 0x034B is hiragana U+3042. Both go
    // through the collection's table.
    EXPECT_EQ(nextChar(*packed.font, std::string("\x00\x22", 2)).text, std::vector<Unicode> { 'A' });
    EXPECT_EQ(nextChar(*packed.font, std::string("\x03\x4b", 2)).text, std::vector<Unicode> { 0x3042 });

    // A data directory without the collection's cidToUnicode file.
    TempDir empty;
    // Replacing the global parameters affects fonts built from here on, so the font that needs the
    // table has to be built and queried before this.
    globalParams = std::make_unique<GlobalParams>(empty.path());
    ErrorCapture errors;
    auto missing = fontFromText(type0("/W [34 [250]]", "/Encoding /Identity-H", japan1));
    EXPECT_TRUE(errors.contains(syntaxError, "Missing language pack for 'Adobe-Japan1' mapping"));
    EXPECT_TRUE(missing->isOk());
    EXPECT_FALSE(missing->getToUnicode());
    // Decoding and advances don't depend on the Unicode table: code 34 still gets its width of 250
    // from /W, and only the text is empty.
    const NextChar c = nextChar(*missing.font, std::string("\x00\x22", 2));
    EXPECT_EQ(c.code, 34u);
    EXPECT_TRUE(c.text.empty());
    EXPECT_DOUBLE_EQ(c.dx, 0.25);

    FontDocument d;
    const int toUnicode = d.addStream("", "begincmap 1 begincodespacerange <0000> <FFFF> endcodespacerange 1 beginbfchar <0022> <0041> endbfchar endcmap");
    const int font = d.addFont(type0("", "/Encoding /Identity-H /ToUnicode " + std::to_string(toUnicode) + " 0 R", japan1));
    d.open();
    // Without this the message from the previous font would still be in the capture and fail the
    // check that a font with its own /ToUnicode doesn't ask for the language pack.
    errors.clear();
    auto withMap = d.makeFont(font);
    EXPECT_TRUE(withMap->isOk());
    EXPECT_FALSE(errors.contains("Missing language pack"));
    EXPECT_EQ(nextChar(*withMap, std::string("\x00\x22", 2)).text, std::vector<Unicode> { 'A' });
}

TEST_F(GfxCIDFontTest, ToUnicodeIsKeyedByCodeAndTheRestByCID)
{
    FontDocument d;
    // The encoding has one-byte codes 00 to 7F and two-byte codes 8000 to FFFF, and maps 41 to CID
    // 100 and 8001 to CID 200. As codes and CIDs differ, the test can tell which of them a lookup
    // uses.
    const int cmap = d.addStream("/Type /CMap /CMapName /Test /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >>",
                                 "begincmap 2 begincodespacerange <00> <7F> <8000> <FFFF> endcodespacerange 2 begincidchar <41> 100 <8001> 200 endcidchar endcmap");
    const int toUnicode = d.addStream("", "begincmap 2 begincodespacerange <00> <7F> <8000> <FFFF> endcodespacerange 2 beginbfchar <41> <0058> <8001> <0059> endbfchar endcmap");
    const int withMap = d.addFont(type0("", "/Encoding " + std::to_string(cmap) + " 0 R /ToUnicode " + std::to_string(toUnicode) + " 0 R"));
    const int identity = d.addFont(type0("", "/Encoding " + std::to_string(cmap) + " 0 R"));
    d.open();

    auto f = d.makeFont(withMap);
    ASSERT_TRUE(f->isOk());
    EXPECT_TRUE(f->hasToUnicodeMap());
    EXPECT_EQ(f->getEncodingName(), "Custom");
    // Byte 41 is a complete one-byte code, so the two bytes after it stay unread. The returned
    // code is the CID 100, but the text X comes from the /ToUnicode entry for 41; a lookup by CID
    // would find nothing at 100.
    NextChar c = nextChar(*f, "A\x80\x01");
    EXPECT_EQ(c.used, 1);
    EXPECT_EQ(c.code, 100u);
    EXPECT_EQ(c.text, std::vector<Unicode> { 'X' });
    c = nextChar(*f, "\x80\x01");
    EXPECT_EQ(c.used, 2);
    EXPECT_EQ(c.code, 200u);
    EXPECT_EQ(c.text, std::vector<Unicode> { 'Y' });

    // Without /ToUnicode the collection's map applies, and that one is keyed by CID: the identity
    // gives 100 and not 0x41.
    auto g = d.makeFont(identity);
    c = nextChar(*g, "A");
    EXPECT_EQ(c.code, 100u);
    EXPECT_EQ(c.text, std::vector<Unicode> { 100 });
}

TEST_F(GfxCIDFontTest, EmbeddedProgramsOfEveryKind)
{
    const std::string dir = makeTempDir();
    runFixtures("subset /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf " + dir + "/dv.ttf ABC");
    runFixtures("cff " + oracleFontDir() + "/cid.otf " + dir + "/cid.cff");
    FontDocument d;
    const int ttf = d.addStream("", readFileBytes(dir + "/dv.ttf"));
    const int cff = d.addStream("/Subtype /CIDFontType0C", readFileBytes(dir + "/cid.cff"));
    const int otf = d.addStream("/Subtype /OpenType", readFileBytes(oracleFontDir() + "/cid.otf"));
    // Three big-endian glyph numbers, so CIDs 0, 1 and 2 map to glyphs 0, 3 and 1.
    const int map = d.addStream("", std::string("\x00\x00\x00\x03\x00\x01", 6));
    // Builds a font whose program is referenced from the descendant's /FontDescriptor. The key and
    // the descendant subtype vary together, so each case declares what its program really holds.
    auto descendant = [](const char *subtype, const char *key, int num) {
        return std::string("/Subtype /Type0 /BaseFont /E /Encoding /Identity-H /DescendantFonts [<< /Subtype /") + subtype
               + " /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) >> /FontDescriptor << /FontName /E /" + key + " " + std::to_string(num)
               + " 0 R >> >>]";
    };
    const struct
    {
        int font;
        T type;
    } cases[] = {
        { d.addFont(descendant("CIDFontType2", "FontFile2", ttf)), T::CIDType2 },
        { d.addFont(descendant("CIDFontType0", "FontFile3", cff)), T::CIDType0C },
        { d.addFont(descendant("CIDFontType0", "FontFile3", otf)), T::CIDType0COpenType },
    };
    const int mapped = d.addFont("/Subtype /Type0 /BaseFont /E /Encoding /Identity-H /DescendantFonts [<< /Subtype /CIDFontType2 /CIDSystemInfo << "
                                 "/Registry (Adobe) /Ordering (Identity) >> /CIDToGIDMap "
                                 + std::to_string(map) + " 0 R /FontDescriptor << /FontFile2 " + std::to_string(ttf) + " 0 R >> >>]");
    d.open();
    for (const auto &c : cases) {
        ErrorCapture errors;
        auto f = d.makeFont(c.font);
        EXPECT_TRUE(f->isOk());
        EXPECT_EQ(f->getType(), c.type);
        EXPECT_FALSE(errors.contains("Mismatch")) << static_cast<int>(c.type);
        std::optional<GfxFontLoc> loc = f->locateFont(d.xref(), nullptr, nullptr);
        ASSERT_TRUE(loc.has_value());
        EXPECT_EQ(loc->kind, FontLocKind::Embedded);
        // The type found while locating the program has to agree with the type the font was
        // constructed with.
        EXPECT_EQ(loc->fontType, c.type);
        std::optional<std::vector<unsigned char>> program = f->readEmbFontFile(d.xref());
        ASSERT_TRUE(program.has_value());
        EXPECT_FALSE(program->empty());
    }

    // An embedded program comes with its own glyph map, also in the identity
    // collection.
    auto f = d.makeFont(mapped);
    std::unique_ptr<FoFiTrueType> ff = FoFiTrueType::load((dir + "/dv.ttf").c_str());
    ASSERT_TRUE(ff);
    EXPECT_EQ(static_cast<GfxCIDFont *>(f.get())->getCodeToGIDMap(ff.get()), (std::vector<int> { 0, 3, 1 }));
    // The same TrueType program without a /CIDToGIDMap gives an empty map, so CIDs are used as
    // glyph numbers.
    auto plain = d.makeFont(cases[0].font);
    EXPECT_TRUE(static_cast<GfxCIDFont *>(plain.get())->getCodeToGIDMap(ff.get()).empty());
}

// What fontTools reads from the IPA Gothic font: its Unicode cmap and the
// vertical substitutions for Japanese.
struct IpaOracle
{
    std::map<Unicode, int> cmap;
    // Keyed by the plain glyph, with the glyph that replaces it in vertical writing as the value.
    std::map<int, int> vertical;
};

const IpaOracle &ipaOracle()
{
    // A function-local static, so the external tool is run once, on first use, and both tests
    // share the result.
    static const IpaOracle oracle = [] {
        IpaOracle o;
        for (const auto &f : splitLines(runOracle(std::string("cmap ") + ipaGothic))) {
            // Only rows for platform 3, encoding 10, the full Unicode cmap on Windows, are taken.
            // Field 3 is the code point and field 4 the glyph, both decimal.
            if (f.size() == 5 && f[0] == "3" && f[1] == "10") {
                o.cmap[static_cast<Unicode>(std::stoul(f[3]))] = std::stoi(f[4]);
            }
        }
        for (const auto &f : splitLines(runOracle(std::string("gsub ") + ipaGothic + " kana 'JAN '"))) {
            if (f.size() == 2) {
                o.vertical[std::stoi(f[0])] = std::stoi(f[1]);
            }
        }
        return o;
    }();
    return oracle;
}

TEST_F(GfxCIDFontTest, NonEmbeddedTrueTypeReachesGlyphsThroughUnicode)
{
    const IpaOracle &oracle = ipaOracle();
    ASSERT_FALSE(oracle.cmap.empty()) << ipaGothic << " (fonts-ipafont-gothic) is needed";
    const std::map<CID, std::vector<CIDText>> unicode = collectionUnicode("Adobe-Japan1", false);
    // Guards against a missing or cut-down table, with which the loop below would compare little
    // and still pass.
    ASSERT_GT(unicode.size(), 15000u);
    std::unique_ptr<FoFiTrueType> ff = FoFiTrueType::load(ipaGothic);
    ASSERT_TRUE(ff);

    const std::string japan1 = "/CIDSystemInfo << /Registry (Adobe) /Ordering (Japan1) /Supplement 6 >>";
    for (const char *encoding : { "/Identity-H", "/Identity-V" }) {
        // Index 10 is the last character of both names, counting the leading slash as 0.
        const bool vertical = encoding[10] == 'V';
        auto f = fontFromText(type0("", std::string("/Encoding ") + encoding, japan1));
        ASSERT_TRUE(f->isOk());
        const std::vector<int> map = cid(f)->getCodeToGIDMap(ff.get());
        ASSERT_EQ(map.size(), 65536u);
        int checked = 0;
        int reached = 0;
        for (const auto &[c, values] : unicode) {
            // The map has one entry for each two-byte CID, so a larger CID would index past its
            // end.
            if (c >= 65536) {
                continue;
            }
            // Vertical-form CIDs take the font's vertical glyph in both
            // writing modes; the others the plain glyph, or in vertical
            // writing possibly the vertical one.
            std::set<int> glyphs;
            // Collects every glyph that counts as right, as one CID may have several Unicode
            // values. A plain value accepts the plain glyph, and in vertical writing its
            // substitute too. A vertical form accepts only the substitute, or the plain glyph if
            // the font has none. Glyph 0 counts as not present.
            for (const CIDText &t : values) {
                const auto it = oracle.cmap.find(t.u);
                if (it == oracle.cmap.end() || !it->second) {
                    continue;
                }
                const auto v = oracle.vertical.find(it->second);
                if (!t.verticalForm || v == oracle.vertical.end()) {
                    glyphs.insert(it->second);
                }
                if ((t.verticalForm || vertical) && v != oracle.vertical.end()) {
                    glyphs.insert(v->second);
                }
            }
            // The font has no glyph for this CID, so there is nothing to compare. The lower bound
            // on checked after the loop keeps too many such skips from passing unnoticed.
            if (glyphs.empty()) {
                continue;
            }
            ++checked;
            reached += glyphs.count(map[c]) != 0;
            if (!glyphs.count(map[c])) {
                ADD_FAILURE() << encoding << " CID " << c << " gives glyph " << map[c] << ", fontTools " << *glyphs.begin();
                // Stops at the eleventh mismatch, so a broken mapping doesn't print thousands of
                // failures.
                if (checked - reached > 10) {
                    break;
                }
            }
        }
        EXPECT_GT(checked, 7000) << encoding;
        EXPECT_EQ(reached, checked) << encoding;
    }

    // The vertical-form CIDs reach the font's vertical glyphs: CID 7891 is
    // the vertical U+30FC, CID 660 the horizontal one.
    auto v = fontFromText(type0("", "/Encoding /Identity-V", japan1));
    const std::vector<int> vmap = cid(v)->getCodeToGIDMap(ff.get());
    const int horizontal = oracle.cmap.at(0x30fc);
    // Must hold before the lookup below, since at() throws for a glyph that has no vertical
    // substitute.
    ASSERT_TRUE(oracle.vertical.count(horizontal));
    EXPECT_EQ(vmap[7891], oracle.vertical.at(horizontal));
    EXPECT_EQ(vmap[660], horizontal);
}

TEST_F(GfxCIDFontTest, NonEmbeddedIdentityFontsUseTheirUnicodeMap)
{
    std::unique_ptr<FoFiTrueType> ff = FoFiTrueType::load(ipaGothic);
    ASSERT_TRUE(ff);
    const IpaOracle &oracle = ipaOracle();
    FontDocument d;
    const int toUnicode = d.addStream("", "begincmap 1 begincodespacerange <0000> <FFFF> endcodespacerange 2 beginbfchar <0005> <0041> <0006> <3042> endbfchar endcmap");
    const int font = d.addFont(type0("", "/Encoding /Identity-H /ToUnicode " + std::to_string(toUnicode) + " 0 R"));
    d.open();
    auto f = d.makeFont(font);
    // Set up after the font is built, so the message checked below comes from getCodeToGIDMap()
    // and not from construction.
    ErrorCapture errors;
    const std::vector<int> map = static_cast<GfxCIDFont *>(f.get())->getCodeToGIDMap(ff.get());
    EXPECT_TRUE(errors.contains(syntaxError, "non-embedded font using identity encoding: CIDTest"));
    ASSERT_EQ(map.size(), 65536u);
    // The map goes from CID to Unicode to glyph: CID 5 is U+0041 in the /ToUnicode stream, and the
    // font's cmap then gives its glyph. CID 7 has no Unicode entry and gets glyph 0. The reported
    // error doesn't prevent the map from being built.
    EXPECT_EQ(map[5], oracle.cmap.at(0x41));
    EXPECT_EQ(map[6], oracle.cmap.at(0x3042));
    EXPECT_EQ(map[7], 0);

    // Without a cmap to go through there is no map.
    std::unique_ptr<FoFiTrueType> noUnicode = FoFiTrueType::load((cmapFontDir() + "/cmap-m10.ttf").c_str());
    ASSERT_TRUE(noUnicode);
    // The same font object as above, so the result depends on the program passed in; the map is
    // empty here, not 65536 zeros.
    EXPECT_TRUE(static_cast<GfxCIDFont *>(f.get())->getCodeToGIDMap(noUnicode.get()).empty());
}

} // namespace
