/*
 * Drives the map from character codes to Unicode text through its constructors, its CMap text
 * parser and its file loaders, then reads results back in both directions. Most tests build a
 * small CMap body with bfchar or bfrange, hand it to parse, and compare what lookup returns for
 * chosen codes. Reverse searches go through findCode or findCharCode, and expected warnings are
 * collected by an ErrorCapture that must exist before the parse it observes. The fixture supplies
 * a temporary directory and a global GlobalParams built on it, so tests that write CMap files have
 * to call rescan before loading them by name.
 */
#include "fonts/CharCodeToUnicode.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "EncodingTestHelpers.h"
#include "base/GooString.h"
#include "base/UTF.h"
#include "fonts/GlobalParams.h"
#include "tests/support/ErrorCapture.h"

namespace {

using Text = std::vector<Unicode>;

// Copies the text out at once, so an expectation does not hold a pointer into the map. A count of
// zero or less becomes an empty Text, which is how the tests spell "this code has no text".
Text lookup(const CharCodeToUnicode &map, CharCode code)
{
    const Unicode *u = nullptr;
    const int n = map.lookupUnicode(code, &u);
    return n > 0 ? Text(u, u + n) : Text();
}

// The code that findCharCode answers for the text, if any.
std::optional<CharCode> findCode(const CharCodeToUnicode &map, const Text &text)
{
    // The return value decides, not the code: a failed search may still write to its output, as
    // the FindCharCode test below shows.
    CharCode code = 0;
    if (map.findCharCode(text.data(), static_cast<int>(text.size()), &code) == 0) {
        return std::nullopt;
    }
    return code;
}

// The GooString is gone when this returns, so the later lookups depend on the map keeping its own
// data. The result is null when the text yields no entry, hence the ASSERT_TRUE before a map is
// dereferenced.
std::unique_ptr<CharCodeToUnicode> parse(const std::string &body, int codeBits = 16)
{
    GooString text(body);
    return CharCodeToUnicode::loadToUnicodeStream(&text, codeBits);
}

// The leading count stays 1 however many entries are passed. Tests with several entries expect
// them all to be read, so the parser must go by the end keyword and not by the count.
std::string bfchar(const std::string &entries)
{
    return "1 beginbfchar\n" + entries + "\nendbfchar\n";
}

std::string bfrange(const std::string &entries)
{
    return "1 beginbfrange\n" + entries + "\nendbfrange\n";
}

// Gives each test its own directory and its own GlobalParams, so CMap files written by one test
// cannot be found by another.
class CharCodeToUnicodeTest : public ::testing::Test
{
protected:
    void SetUp() override { globalParams = std::make_unique<GlobalParams>(dir.path()); }
    // Runs before the fixture's members are destroyed, so the global object goes away while its
    // directory still exists.
    void TearDown() override { globalParams.reset(); }

    // Replaces the global object with one constructed after the test has written its files, so
    // that name lookups can find them.
    void rescan() { globalParams = std::make_unique<GlobalParams>(dir.path()); }

    TempDir dir;
};

TEST_F(CharCodeToUnicodeTest, BfcharEntries)
{
    // Four hex digits make one UTF-16 unit. D83D DE00 is a surrogate pair: 0x10000 + (0x3D << 10)
    // + 0x200 = 0x1F600. The noncharacter FFFE and the unpaired D800 come back as the replacement
    // character, and an empty destination leaves the code without text.
    auto map = parse(bfchar("<0001> <0041>\n<0002> <0066006C>\n<0003> <FFFE>\n<0004> <D800>\n<0005> <>\n<0006> <D83DDE00>"));
    ASSERT_TRUE(map);
    EXPECT_EQ(lookup(*map, 1), Text({0x41}));
    EXPECT_EQ(lookup(*map, 2), Text({0x66, 0x6c}));
    EXPECT_EQ(lookup(*map, 3), Text({0xfffd}));
    EXPECT_EQ(lookup(*map, 4), Text({0xfffd}));
    EXPECT_EQ(lookup(*map, 5), Text());
    EXPECT_EQ(lookup(*map, 6), Text({0x1f600}));
    EXPECT_EQ(lookup(*map, 7), Text());
    // A code far beyond the last entry must give an empty result too, not an access past the end
    // of the table.
    EXPECT_EQ(lookup(*map, 100000), Text());
}

TEST_F(CharCodeToUnicodeTest, BfrangeEntries)
{
    // With a string destination, the code's distance from the start of the range is added: code 2
    // gives 0x41 + 2 = 0x43, and 0x12 gives 0x1D400 + 2. With an array, codes take elements in
    // turn, so 0x22 is left without text because the array has two elements for four codes.
    auto map = parse(bfrange("<0000> <0002> <0041>\n<0010> <0012> <D835DC00>\n<0020> <0023> [<0061> <0062006A>]\n<0030> <0031> [<0078> <0079> <007A>]\n<0040> <0041> <0050>"));
    ASSERT_TRUE(map);
    EXPECT_EQ(lookup(*map, 0), Text({0x41}));
    EXPECT_EQ(lookup(*map, 2), Text({0x43}));
    EXPECT_EQ(lookup(*map, 0x10), Text({0x1d400}));
    EXPECT_EQ(lookup(*map, 0x12), Text({0x1d402}));
    EXPECT_EQ(lookup(*map, 0x20), Text({0x61}));
    EXPECT_EQ(lookup(*map, 0x21), Text({0x62, 0x6a}));
    EXPECT_EQ(lookup(*map, 0x22), Text());
    EXPECT_EQ(lookup(*map, 0x31), Text({0x79}));
    // The surplus destination of the array does not disturb the next entry.
    EXPECT_EQ(lookup(*map, 0x41), Text({0x51}));
}

TEST_F(CharCodeToUnicodeTest, CodeLimits)
{
    ErrorCapture errors;
    // The map is read with 16-bit codes, and the entries probe what happens past that width. The
    // single code 0x10000 is still expected to be mapped, 0x1000000 is not, and the range reaching
    // to 0x1FFFF keeps just its part up to 0xFFFF.
    auto map = parse(bfchar("<10000> <0041>\n<1000000> <0042>") + bfrange("<FFFE> <1FFFF> <0061>"));
    ASSERT_TRUE(map);
    EXPECT_TRUE(errors.contains(syntaxWarning, "Invalid entry in bfchar block in ToUnicode CMap"));
    EXPECT_TRUE(errors.contains(syntaxWarning, "Invalid entry in bfrange block in ToUnicode CMap"));
    EXPECT_EQ(lookup(*map, 0x10000), Text({0x41}));
    EXPECT_EQ(lookup(*map, 0x1000000), Text());
    // The range starts at 0xFFFE with 0x61, so its second code, 0xFFFF, gets 0x62.
    EXPECT_EQ(lookup(*map, 0xffff), Text({0x62}));
    // The range was cut at 0xFFFF.
    EXPECT_EQ(lookup(*map, 0x10001), Text());

    // Needed because the same bfchar message was captured above and would otherwise satisfy the
    // next check.
    errors.clear();
    auto eightBit = parse(bfchar("<0100> <0041>"), 8);
    ASSERT_TRUE(eightBit);
    EXPECT_TRUE(errors.contains("Invalid entry in bfchar block in ToUnicode CMap"));
}

TEST_F(CharCodeToUnicodeTest, RepeatedCodesKeepTheLastEntry)
{
    // Covers both kinds of text: a single code point replaced by another, and a sequence replaced
    // by another of the same length.
    auto map = parse(bfchar("<0001> <0041>\n<0001> <0042>\n<0002> <00410042>\n<0002> <00430044>"));
    ASSERT_TRUE(map);
    EXPECT_EQ(lookup(*map, 1), Text({0x42}));
    EXPECT_EQ(lookup(*map, 2), Text({0x43, 0x44}));
}

// Each code keeps one entry that a lookup finds without searching, so a map
// with many long texts is read in linear time.
TEST_F(CharCodeToUnicodeTest, ManySequenceEntries)
{
    // Pads to at least four digits, one full UTF-16 unit. The largest values used here, such as
    // 0x4E00 + 9999 = 0x750F, still fit in four.
    auto hex = [](unsigned int value) {
        char buf[16];
        snprintf(buf, sizeof(buf), "%04X", value);
        return std::string(buf);
    };
    constexpr unsigned int charCount = 10000;
    constexpr unsigned int rangeCount = 10000;
    std::string chars;
    for (unsigned int c = 0; c < charCount; ++c) {
        chars += "<" + hex(c) + "> <" + hex(0x4e00 + c) + "0301>\n";
    }
    std::string ranges;
    for (unsigned int j = 0; j < rangeCount; ++j) {
        // Ranges begin where the single codes end and take two codes each, so no code is mapped
        // twice in this first pass. The last range covers 29998 and 29999.
        const unsigned int low = charCount + 2 * j;
        // The low surrogate stays at or below 0xDDFF, so adding one for the second code still
        // leaves a valid pair. For j = 511 the unit is DDFF, and the two codes end in 0x1D5FF and
        // 0x1D600.
        ranges += "<" + hex(low) + "> <" + hex(low + 1) + "> <0041D835" + hex(0xdc00 + j % 512) + ">\n";
    }
    auto map = parse(bfchar(chars) + bfrange(ranges));
    ASSERT_TRUE(map);
    for (unsigned int c = 0; c < charCount; ++c) {
        ASSERT_EQ(lookup(*map, c), Text({0x4e00 + c, 0x301})) << c;
    }
    for (unsigned int j = 0; j < rangeCount; ++j) {
        const CharCode low = charCount + 2 * j;
        ASSERT_EQ(lookup(*map, low), Text({0x41, 0x1d400 + j % 512})) << low;
        ASSERT_EQ(lookup(*map, low + 1), Text({0x41, 0x1d401 + j % 512})) << low;
    }
    // Code 30000 is the first one after the last range and must have no text.
    EXPECT_EQ(lookup(*map, charCount + 2 * rangeCount), Text());
    // The first code point differs for every single code, so this text has exactly one answer.
    EXPECT_EQ(findCode(*map, {0x4e00 + 1234, 0x301}), 1234u);

    // Mapping every code again reuses its entry.
    GooString again(bfrange("<0000> <" + hex(charCount + 2 * rangeCount - 1) + "> <00660069>"));
    // One range now covers all 30000 codes. The offset is added to the last unit, so code 12345
    // gives 0x66 followed by 0x69 + 12345; even for code 29999 that unit is 0x7598, well below the
    // surrogates.
    map->mergeToUnicodeStream(&again, 16);
    EXPECT_EQ(lookup(*map, 0), Text({0x66, 0x69}));
    EXPECT_EQ(lookup(*map, 12345), Text({0x66, 0x69 + 12345}));
}

// A range walks its codes as utf16ToUCS4 reads the destination with the
// code's offset added to the last unit, pairing surrogates across it.
TEST_F(CharCodeToUnicodeTest, RangeTextsMatchUtf16Decoding)
{
    // The last units sit near points where decoding changes. D835 DBFE becomes a pair at offset 2,
    // when the last unit reaches DC00 and the text turns into 0x1D400. D835 DFFE stops being one
    // at offset 2, when the unit reaches E000. Others cross noncharacters or have surrogates with
    // no partner.
    const std::vector<std::vector<Unicode>> destinations = {
        {0xd835, 0xdc00}, {0xd835, 0xdbfe}, {0xd835, 0xdffe}, {0x0041, 0xd834}, {0xd800, 0xd835, 0xdbff},
        {0xdc00, 0xd835, 0xdc00}, {0x0066, 0xfffc}, {0xfdce, 0x0041}, {0xffff, 0xffff}, {0x0041, 0x0042, 0x0043},
    };
    for (const std::vector<Unicode> &units : destinations) {
        std::string digits;
        for (Unicode unit : units) {
            char buf[8];
            snprintf(buf, sizeof(buf), "%04X", unit);
            digits += buf;
        }
        auto map = parse(bfrange("<0010> <0013> <" + digits + ">") + bfchar("<0020> <" + digits + ">"));
        ASSERT_TRUE(map);
        // The bfchar entry checks the same digits without an offset. utf16ToUCS4 serves as the
        // reference, so no expected text has to be written out by hand.
        EXPECT_EQ(lookup(*map, 0x20), utf16ToUCS4(units.data(), static_cast<int>(units.size()))) << digits;
        // Four offsets, matching the four codes from 0x10 to 0x13.
        for (unsigned int offset = 0; offset < 4; ++offset) {
            std::vector<Unicode> shifted = units;
            shifted.back() += offset;
            EXPECT_EQ(lookup(*map, 0x10 + offset), utf16ToUCS4(shifted.data(), static_cast<int>(shifted.size()))) << digits << " + " << offset;
        }
    }
}

// Whatever a code was mapped to before, its last entry decides its text, in
// both directions.
TEST_F(CharCodeToUnicodeTest, LaterEntriesReplaceSequences)
{
    ErrorCapture errors;
    // Each repeated code takes another path: a sequence becomes a single code point (1), becomes
    // empty (3), or is followed by a malformed destination (4); a single code point becomes a
    // sequence (5). For 6 to 9 a whole range of sequences is followed by a malformed one. Code 2
    // is written once and shares its first text with code 1.
    auto map = parse(bfchar("<0001> <4E004E01>\n<0002> <4E004E01>\n<0001> <0041>\n<0003> <4E024E03>\n<0003> <>\n"
                            "<0004> <4E044E05>\n<0004> <4E06ZZZZ>\n<0005> <0042>\n<0005> <4E084E09>")
                     + bfrange("<0006> <0009> <4E0A4E0B>\n<0006> <0009> <4EZZ4E0B>"));
    ASSERT_TRUE(map);
    EXPECT_EQ(lookup(*map, 1), Text({0x41}));
    EXPECT_EQ(lookup(*map, 2), Text({0x4e00, 0x4e01}));
    EXPECT_EQ(lookup(*map, 3), Text());
    // A malformed destination also counts as the last entry: it clears the earlier text instead of
    // leaving it in place.
    EXPECT_EQ(lookup(*map, 4), Text());
    EXPECT_EQ(lookup(*map, 5), Text({0x4e08, 0x4e09}));
    for (CharCode code = 6; code <= 9; ++code) {
        EXPECT_EQ(lookup(*map, code), Text()) << code;
    }
    const auto records = errors.records();
    // Two bad destinations, two messages: the bad range is reported once, not once for each of its
    // four codes.
    EXPECT_EQ(std::count_if(records.begin(), records.end(), [](const ErrorCapture::Record &r) { return r.text == "Illegal entry in ToUnicode CMap"; }), 2);

    // Codes 1 and 2 both started with this text. Code 1 has since moved to 0x41, so the search
    // must pass over it and answer 2.
    EXPECT_EQ(findCode(*map, {0x4e00, 0x4e01}), 2u);
    // Texts that were replaced must no longer be found in reverse, whether they were sequences
    // (code 3) or a single code point (code 5).
    EXPECT_EQ(findCode(*map, {0x4e02, 0x4e03}), std::nullopt);
    EXPECT_EQ(findCode(*map, {0x42}), std::nullopt);
}

// Values that are no code points at all are still kept as they came.
TEST_F(CharCodeToUnicodeTest, TableValuesAreKeptWhole)
{
    // The first two values have their highest bit set, so an implementation that used such a bit
    // to mark sequences inside the table would confuse them with real entries.
    Unicode table[256] = {};
    table[1] = 0x80000001;
    table[2] = 0xc0000002;
    table[3] = 0x41;
    auto simple = CharCodeToUnicode::createFrom8BitTable(table);
    EXPECT_EQ(lookup(*simple, 1), Text({0x80000001}));
    EXPECT_EQ(lookup(*simple, 2), Text({0xc0000002}));
    EXPECT_EQ(lookup(*simple, 3), Text({0x41}));
    EXPECT_EQ(findCode(*simple, {0xc0000002}), 2u);
    const Unicode ligature[] = {0x66, 0x69};
    simple->assignSequence(1, ligature, 2);
    EXPECT_EQ(lookup(*simple, 1), Text({0x66, 0x69}));
    // A sequence of length one has to end up as an ordinary single entry, replacing the ligature
    // stored just before.
    simple->assignSequence(1, &table[3], 1);
    EXPECT_EQ(lookup(*simple, 1), Text({0x41}));
    // Codes 1 and 3 now both map to 0x41, and the lower one is the answer.
    EXPECT_EQ(findCode(*simple, {0x41}), 1u);

    ErrorCapture errors;
    // Negative numbers wrap to unsigned: -2 is 0xFFFFFFFE, and the next code in the range adds one
    // to give 0xFFFFFFFF.
    auto cids = parse("1 begincidchar\n<0005> -1\nendcidchar\n1 begincidrange\n<0010> <0011> -2\nendcidrange\n");
    ASSERT_TRUE(cids);
    EXPECT_EQ(lookup(*cids, 5), Text({0xffffffff}));
    EXPECT_EQ(lookup(*cids, 0x10), Text({0xfffffffe}));
    EXPECT_EQ(lookup(*cids, 0x11), Text({0xffffffff}));

    // The code is the line's position counted from zero, and the value is hexadecimal with or
    // without 0x. The second line is therefore code 1.
    const std::string file = dir.write("large", "0x41\nFFFFFFF0\n0x42\n");
    auto cidFile = CharCodeToUnicode::loadCIDToUnicodeFile(file.c_str(), "Test-Large");
    ASSERT_TRUE(cidFile);
    EXPECT_EQ(lookup(*cidFile, 1), Text({0xfffffff0}));
    EXPECT_EQ(lookup(*cidFile, 2), Text({0x42}));
}

TEST_F(CharCodeToUnicodeTest, MalformedEntriesAreReportedAndSkipped)
{
    // Pairs one malformed entry with one good entry mapping to 0x42. The good entry follows the
    // bad one to show that reading resumes, except where the bad entry is cut short by the end of
    // the block and so has to come last.
    struct Case
    {
        std::string body;
        const char *message;
        CharCode goodCode;
    } cases[] = {
        {bfchar("0001 <0041>\n<0002> <0042>"), "Illegal entry in bfchar block in ToUnicode CMap", 2},
        {bfchar("<00G1> <0041>\n<0002> <0042>"), "Illegal entry in bfchar block in ToUnicode CMap", 2},
        {bfchar("<0002> <0042>\n<0003>"), "Illegal entry in bfchar block in ToUnicode CMap", 2},
        {bfchar("<0001> <00ZZ>\n<0002> <0042>"), "Illegal entry in ToUnicode CMap", 2},
        {bfchar("<0001> <0041ZZZZ>\n<0002> <0042>"), "Illegal entry in ToUnicode CMap", 2},
        {bfrange("0000 <0001> <0041>\n<0002> <0002> <0042>"), "Illegal entry in bfrange block in ToUnicode CMap", 2},
        {bfrange("<0001> <0001> /x\n<0002> <0002> <0042>"), "Illegal entry in bfrange block in ToUnicode CMap", 2},
        {bfrange("<0001> <0002> [<0041> x]\n<0002> <0002> <0042>"), "Illegal entry in bfrange block in ToUnicode CMap", 2},
        {bfrange("<0002> <0002> <0042>\n<0003> <0004>"), "Illegal entry in bfrange block in ToUnicode CMap", 2},
    };
    for (const Case &c : cases) {
        // Created anew for each case, so a message from an earlier body cannot satisfy a later
        // check.
        ErrorCapture errors;
        auto map = parse(c.body);
        ASSERT_TRUE(map) << c.body;
        EXPECT_TRUE(errors.contains(syntaxWarning, c.message)) << c.body;
        EXPECT_EQ(lookup(*map, c.goodCode), Text({0x42})) << c.body;
    }
}

TEST_F(CharCodeToUnicodeTest, CidBlocksAreAcceptedWithAWarning)
{
    ErrorCapture errors;
    // CID numbers are decimal, unlike the hex codes: 65 is read as sixty-five, and code 0x11 gets
    // 100 + 1. The other entries have a code that is too large, a token that is no code, a missing
    // number, or a range reaching past 0xFFFF, of which just the first code is kept.
    auto map = parse("1 begincidchar\n<0005> 65\n<1000000> 66\nx 1\n<0006>\nendcidchar\n"
                     "1 begincidrange\n<0010> <0012> 100\n<FFFF> <10001> 200\n<03> x\nendcidrange\n");
    ASSERT_TRUE(map);
    EXPECT_TRUE(errors.contains(syntaxWarning, "Invalid 'begincidchar' operator in ToUnicode CMap"));
    EXPECT_TRUE(errors.contains(syntaxWarning, "Illegal entry in cidchar block in ToUnicode CMap"));
    EXPECT_TRUE(errors.contains(syntaxWarning, "Invalid entry in cidchar block in ToUnicode CMap"));
    EXPECT_TRUE(errors.contains(syntaxWarning, "Invalid 'begincidrange' operator in ToUnicode CMap"));
    EXPECT_TRUE(errors.contains(syntaxWarning, "Invalid entry in cidrange block in ToUnicode CMap"));
    EXPECT_EQ(lookup(*map, 5), Text({65}));
    EXPECT_EQ(lookup(*map, 0x11), Text({101}));
    EXPECT_EQ(lookup(*map, 0xffff), Text({200}));
    EXPECT_EQ(lookup(*map, 0x10000), Text());

    errors.clear();
    // The only entry lacks its number, so nothing is mapped and the result is null, although a
    // warning is still given.
    EXPECT_FALSE(parse("1 begincidrange\n<0010> <0012>\nendcidrange\n"));
    EXPECT_TRUE(errors.contains("Illegal entry in cidrange block in ToUnicode CMap"));
}

TEST_F(CharCodeToUnicodeTest, TextWithoutEntriesGivesNull)
{
    ErrorCapture errors;
    EXPECT_FALSE(parse("/CIDInit /ProcSet findresource begin 12 dict begin begincmap endcmap"));
    EXPECT_FALSE(parse(""));
    EXPECT_FALSE(parse(bfchar("x y")));
    // The explicit length keeps the zero byte in the string. With that byte in front, even the
    // well-formed entry after it must not produce a map.
    EXPECT_FALSE(parse(std::string("\0", 1) + bfchar("<01> <0041>")));
}

TEST_F(CharCodeToUnicodeTest, MergeOverridesAndKeepsEntries)
{
    auto map = parse(bfchar("<0001> <0041>\n<0002> <0042>"));
    ASSERT_TRUE(map);
    // Code 2 is overridden, code 3 is new, and code 1 appears only in the first map. The
    // unfinished block at the end must be reported without undoing the entries merged before it.
    GooString more(bfchar("<0002> <0062>\n<0003> <0063>") + "1 beginbfchar <0004>");
    ErrorCapture errors;
    map->mergeToUnicodeStream(&more, 16);
    EXPECT_TRUE(errors.contains("Illegal entry in bfchar block in ToUnicode CMap"));
    EXPECT_EQ(lookup(*map, 1), Text({0x41}));
    EXPECT_EQ(lookup(*map, 2), Text({0x62}));
    EXPECT_EQ(lookup(*map, 3), Text({0x63}));
}

TEST_F(CharCodeToUnicodeTest, IdentityAndTables)
{
    auto identity = CharCodeToUnicode::createIdentity();
    EXPECT_EQ(lookup(*identity, 0x4e00), Text({0x4e00}));
    EXPECT_EQ(lookup(*identity, 0x12345), Text({0x12345}));
    // Both lookups are made before either result is read, so the identity map cannot answer from
    // one shared buffer: the second call would overwrite the first result.
    const Unicode *a = nullptr;
    const Unicode *b = nullptr;
    identity->lookupUnicode(0x41, &a);
    identity->lookupUnicode(0x42, &b);
    EXPECT_EQ(*a, 0x41u);
    EXPECT_EQ(*b, 0x42u);
    CharCode code = 0;
    const Unicode cjk = 0x4e00;
    EXPECT_EQ(identity->findCharCode(&cjk, 1, &code), 1);
    EXPECT_EQ(code, 0x4e00u);
    const Unicode ligature[] = {0x66, 0x69};
    // An identity map ignores assigned sequences, and code 1 keeps mapping to itself.
    identity->assignSequence(1, ligature, 2);
    EXPECT_EQ(lookup(*identity, 1), Text({1}));

    Unicode table[256] = {};
    table[0x41] = 0x41;
    table[0x42] = 0x42;
    auto simple = CharCodeToUnicode::createFrom8BitTable(table);
    EXPECT_EQ(lookup(*simple, 0x41), Text({0x41}));
    EXPECT_EQ(lookup(*simple, 0x300), Text());
    const Unicode missing = 0x43;
    code = 0;
    EXPECT_EQ(simple->findCharCode(&missing, 1, &code), 0);
    // A failed search for a code point below 256 overwrites the output, so callers must test the
    // return value before using the code.
    EXPECT_EQ(code, 0x78u);
    simple->assignSequence(0x10, ligature, 2);
    EXPECT_EQ(lookup(*simple, 0x10), Text({0x66, 0x69}));
    const Unicode bad[] = {0x66, 0xd800, 0x69};
    // Only the unpaired surrogate in the middle is replaced; its neighbours and the length of the
    // sequence stay as they were.
    simple->assignSequence(0x10, bad, 3);
    EXPECT_EQ(lookup(*simple, 0x10), Text({0x66, 0xfffd, 0x69}));
    simple->assignSequence(0x11, &missing, 1);
    EXPECT_EQ(lookup(*simple, 0x11), Text({0x43}));
    // A map made from a 256-entry table does not grow: assigning beyond it has no effect.
    simple->assignSequence(0x300, ligature, 2);
    EXPECT_EQ(lookup(*simple, 0x300), Text());
}

TEST_F(CharCodeToUnicodeTest, FindCharCode)
{
    // Code 5 is listed before code 3 for the same character, which shows that the lowest code wins
    // and not the first one read.
    auto map = parse(bfchar("<0005> <0041>\n<0003> <0041>\n<0007> <4E004E01>\n<0008> <00660069>"));
    ASSERT_TRUE(map);
    CharCode code = 0;
    const Unicode a = 0x41;
    EXPECT_EQ(map->findCharCode(&a, 1, &code), 1);
    EXPECT_EQ(code, 3u);
    const Unicode pair[] = {0x4e00, 0x4e01};
    EXPECT_EQ(map->findCharCode(pair, 2, &code), 1);
    EXPECT_EQ(code, 7u);
    const Unicode other[] = {0x4e00, 0x4e02};
    // A recognisable value, to show that a failed search for a sequence starting at 256 or above
    // leaves the output alone.
    code = 99;
    EXPECT_EQ(map->findCharCode(other, 2, &code), 0);
    EXPECT_EQ(code, 99u);
    // A first point below 256 is looked up in the direct table only.
    const Unicode fi[] = {0x66, 0x69};
    EXPECT_EQ(map->findCharCode(fi, 2, &code), 0);
    EXPECT_EQ(code, 0x78u);
}

TEST_F(CharCodeToUnicodeTest, CidToUnicodeFiles)
{
    std::string lines;
    for (int i = 0; i < 40000; ++i) {
        lines += i == 5 ? "garbage\n" : "0x" + std::to_string(1000 + i) + "\n";
    }
    const std::string big = dir.write("big", lines);
    const std::string empty = dir.write("empty", "");
    ErrorCapture errors;
    auto map = CharCodeToUnicode::loadCIDToUnicodeFile(big.c_str(), "Test-Big");
    ASSERT_TRUE(map);
    EXPECT_EQ(map->getTag(), std::optional<std::string>("Test-Big"));
    EXPECT_EQ(lookup(*map, 0), Text({0x1000}));
    EXPECT_EQ(lookup(*map, 5), Text());
    EXPECT_EQ(lookup(*map, 39999), Text({0x40999}));
    EXPECT_EQ(lookup(*map, 40000), Text());
    ASSERT_EQ(errors.count(), 1u);
    EXPECT_EQ(errors.records()[0].text, "Bad line (6) in cidToUnicode file '" + big + "'");

    // An empty file still gives a map, one without any text, whereas a file that cannot be opened
    // gives null.
    auto none = CharCodeToUnicode::loadCIDToUnicodeFile(empty.c_str(), "Test-Empty");
    ASSERT_TRUE(none);
    EXPECT_EQ(lookup(*none, 0), Text());

    errors.clear();
    EXPECT_FALSE(CharCodeToUnicode::loadCIDToUnicodeFile((dir.path() + "/missing").c_str(), "X"));
    EXPECT_TRUE(errors.contains(ioError, "Couldn't open cidToUnicode file '" + dir.path() + "/missing'"));
}

TEST_F(CharCodeToUnicodeTest, ToUnicodeFilesAndUsecmap)
{
    // The files cover a base with additions, a base in another directory, a file that names
    // itself, two that name each other, one without entries, and one whose base does not exist.
    dir.write("cMap/Test-One/Base", bfchar("<0001> <0041>"));
    dir.write("cMap/Test-One/Derived", "/Base usecmap\n" + bfchar("<0002> <0042>"));
    dir.write("cMap/Test-Two/OnlyBase", "/Base usecmap\n");
    dir.write("cMap/Test-Two/Self", "/Self usecmap\n" + bfchar("<0003> <0043>"));
    dir.write("cMap/Test-Two/Ping", "/Pong usecmap\n" + bfchar("<0004> <0044>"));
    dir.write("cMap/Test-Two/Pong", "/Ping usecmap\n" + bfchar("<0005> <0045>"));
    dir.write("cMap/Test-Two/Nothing", "just words\n");
    dir.write("cMap/Test-Two/Missing", "/NoSuchFile usecmap\n");
    rescan();

    GooString derived("Derived");
    auto map = CharCodeToUnicode::loadToUnicodeFile(&derived, 16);
    ASSERT_TRUE(map);
    EXPECT_EQ(lookup(*map, 1), Text({0x41}));
    EXPECT_EQ(lookup(*map, 2), Text({0x42}));

    GooString onlyBase("OnlyBase");
    map = CharCodeToUnicode::loadToUnicodeFile(&onlyBase, 16);
    ASSERT_TRUE(map);
    EXPECT_EQ(lookup(*map, 1), Text({0x41}));

    ErrorCapture errors;
    // A cycle must end with an error about the name that cannot be opened again, while the entries
    // already reachable are kept.
    for (const char *name : {"Self", "Ping"}) {
        GooString cyclic(name);
        map = CharCodeToUnicode::loadToUnicodeFile(&cyclic, 16);
        ASSERT_TRUE(map) << name;
        EXPECT_TRUE(errors.contains(syntaxError, "Couldn't find ToUnicode CMap file for '")) << name;
    }
    // The map left over from the loop is that of Ping, which has its own code 4 and code 5 from
    // Pong.
    EXPECT_EQ(lookup(*map, 4), Text({0x44}));
    EXPECT_EQ(lookup(*map, 5), Text({0x45}));

    GooString nothing("Nothing");
    EXPECT_FALSE(CharCodeToUnicode::loadToUnicodeFile(&nothing, 16));

    errors.clear();
    GooString missing("Missing");
    // A missing base alone gives null because no entry was read; an unknown name passed directly,
    // as below, gives a map without text instead.
    EXPECT_FALSE(CharCodeToUnicode::loadToUnicodeFile(&missing, 16));
    EXPECT_TRUE(errors.contains(syntaxError, "Couldn't find ToUnicode CMap file for 'NoSuchFile'"));

    errors.clear();
    GooString unknown("Unknown");
    map = CharCodeToUnicode::loadToUnicodeFile(&unknown, 16);
    ASSERT_TRUE(map);
    EXPECT_EQ(lookup(*map, 1), Text());
    EXPECT_TRUE(errors.contains(syntaxError, "Couldn't find ToUnicode CMap file for 'Unknown'"));

    errors.clear();
    // Text from a stream may name a base as well, and the base may itself have one.
    map = parse("/Derived usecmap\n");
    ASSERT_TRUE(map);
    EXPECT_EQ(lookup(*map, 2), Text({0x42}));
}

// Names from documents never reach the file system as paths: only plain
// names listed in a ToUnicode directory open, and only regular files.
TEST_F(CharCodeToUnicodeTest, ToUnicodeNamesAreNotPaths)
{
    dir.write("cMap/Test-One/Good", bfchar("<0001> <0041>"));
    // The decoys map code 1 to other characters than the good file, so opening any of them would
    // show up as text in the lookup below.
    dir.write("secret", bfchar("<0001> <0058>"));
    dir.write("cMap/Test-One/sub/Inner", bfchar("<0001> <0059>"));
    dir.write("cMap/Test-One/.hidden", bfchar("<0001> <005A>"));
    // Opening a FIFO for reading normally blocks until a writer appears, so a lookup that opened
    // it blindly would hang this test.
    ASSERT_EQ(mkfifo((dir.path() + "/cMap/Test-One/Fifo").c_str(), 0600), 0);
    rescan();

    EXPECT_NE(globalParams->findToUnicodeFile("Good"), nullptr);
    // Besides climbing out of the directory, the names cover a subdirectory, a hidden file, the
    // FIFO, a name with a space, and a valid name with a slash on either side.
    for (const char *name : {"../../secret", "../secret", "sub/Inner", "sub", ".hidden", "Fifo", "", "Go od", "Good/", "/Good"}) {
        EXPECT_EQ(globalParams->findToUnicodeFile(name), nullptr) << name;
        ErrorCapture errors;
        GooString gooName(name);
        auto map = CharCodeToUnicode::loadToUnicodeFile(&gooName, 16);
        ASSERT_TRUE(map) << name;
        EXPECT_EQ(lookup(*map, 1), Text()) << name;
    }
    FILE *good = globalParams->findToUnicodeFile("Good");
    ASSERT_TRUE(good);
    // The lookup hands back an open FILE, which the caller has to close.
    fclose(good);
}

TEST_F(CharCodeToUnicodeTest, MapCache)
{
    // With room for four maps, adding the fifth drops A, the one used least recently.
    ToUnicodeMapCache cache(4);
    std::vector<std::shared_ptr<CharCodeToUnicode>> maps;
    for (const char *tag : {"A", "B", "C", "D", "E"}) {
        const std::string path = dir.write(tag, "0041\n");
        std::shared_ptr<CharCodeToUnicode> map = CharCodeToUnicode::loadCIDToUnicodeFile(path.c_str(), tag);
        maps.push_back(map);
        cache.add(map);
    }
    EXPECT_FALSE(cache.find("A"));
    // Finding B also moves it to the front, which is why the next addition drops C and not B. The
    // comparison is by pointer: the cache must return the very map that was added.
    EXPECT_EQ(cache.find("B"), maps[1]);
    // Now B, E, D, C: adding one more drops C.
    cache.add(CharCodeToUnicode::createIdentity());
    EXPECT_FALSE(cache.find("C"));
    EXPECT_EQ(cache.find("D"), maps[3]);
    EXPECT_EQ(cache.find("E"), maps[4]);
    EXPECT_EQ(cache.find("B"), maps[1]);
    EXPECT_FALSE(cache.find(""));
}

} // namespace
