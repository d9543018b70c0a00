/*
 * Checks conversions between PDF text strings, UTF-8, UTF-16 and code points, then character
 * classes, case mapping and NFKC normalization. Most tests compare fixed inputs with results
 * written out by hand, with stress on malformed input, which must turn into U+FFFD without losing
 * its neighbours. The last test instead reads the Unicode data files installed on the system:
 * readUnicodeData builds lookup tables, appendNFKD uses them to expand characters, and the outcome
 * decides which lines of the official test data apply to this normalizer.
 */
#include "base/UTF.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

namespace {

std::vector<Unicode> u(std::initializer_list<Unicode> values)
{
    return values;
}

struct NormalizedText
{
    std::vector<Unicode> text;
    std::vector<int> indices;
};

// Copies both malloc'ed results into vectors and frees them. The index array has one entry more
// than the text: entry i is the input position that output i came from, and the last entry is the
// input length.
NormalizedText nfkc(const std::vector<Unicode> &in, bool reverseRTL = false)
{
    int len = -1;
    int *indices = nullptr;
    Unicode *out = unicodeNormalizeNFKC(in.data(), static_cast<int>(in.size()), &len, &indices, reverseRTL);
    NormalizedText result{std::vector<Unicode>(out, out + len), std::vector<int>(indices, indices + len + 1)};
    std::free(out);
    std::free(indices);
    return result;
}

TEST(UTFTest, TextStringToUCS4)
{
    // The length is passed explicitly because the literal contains a zero byte, which would
    // otherwise end the string early.
    EXPECT_EQ(TextStringToUCS4(std::string_view("\xfe\xff\x00\x41", 4)), u({0x41}));
    EXPECT_EQ(TextStringToUCS4(std::string_view("\xff\xfe\x41\x00", 4)), u({0x41}));
    EXPECT_EQ(TextStringToUCS4("\xfe\xff"), u({}));
    // Half a code unit after the byte order mark is dropped without a replacement character.
    EXPECT_EQ(TextStringToUCS4("\xfe\xff\x41"), u({}));
    // Without a byte order mark the bytes are read as PDFDocEncoding, where 0x80 is the bullet.
    EXPECT_EQ(TextStringToUCS4("\x80"), u({0x2022}));
    EXPECT_EQ(TextStringToUCS4(std::string_view("\xfe\xff\xd8\x3d\xde\x00", 6)), u({0x1f600}));
    EXPECT_EQ(TextStringToUCS4(std::string_view("\xfe\xff\xdc\x00", 4)), u({0xfffd}));
    EXPECT_EQ(TextStringToUCS4(std::string_view("\xfe\xff\x00\x41\x00", 5)), u({0x41}));
    EXPECT_EQ(TextStringToUCS4(""), u({}));
    EXPECT_EQ(TextStringToUCS4("\x18\x7f\x9f\xad\xa0"), u({0x02d8, 0xfffd, 0xfffd, 0xfffd, 0x20ac}));
}

TEST(UTFTest, TextStringToUtf8AgreesWithTextStringToUCS4OnByteOrderMarks)
{
    EXPECT_EQ(TextStringToUtf8("\xa0"), "\xe2\x82\xac");
    EXPECT_EQ(TextStringToUtf8(std::string("\xfe\xff\x00\xe9", 4)), "\xc3\xa9");
    EXPECT_EQ(TextStringToUtf8(std::string("\xff\xfe\xe9\x00", 4)), "\xc3\xa9");
    EXPECT_EQ(TextStringToUtf8("\xfe\xff"), "");
    EXPECT_EQ(TextStringToUtf8("\xff\xfe\x41"), "");
    EXPECT_EQ(TextStringToUtf8("\x92"), "\xe2\x84\xa2");
}

TEST(UTFTest, Utf16ToUtf8ReplacesUnpairedSurrogates)
{
    const char16_t lowFirst[] = {0x41, 0xdc00, 0x42, 0};
    const char16_t highFirst[] = {0x41, 0xd800, 0x42, 0};
    const char16_t highAtEnd[] = {0x41, 0xd800, 0};
    const char16_t pair[] = {0xd83d, 0xde00, 0x42, 0};
    // The literal is split because B is a hex digit and would be absorbed into the \xbd escape.
    EXPECT_EQ(utf16ToUtf8(lowFirst), "A\xef\xbf\xbd" "B");
    EXPECT_EQ(utf16ToUtf8(highFirst), "A\xef\xbf\xbd" "B");
    EXPECT_EQ(utf16ToUtf8(highAtEnd), "A\xef\xbf\xbd");
    EXPECT_EQ(utf16ToUtf8(pair), "\xf0\x9f\x98\x80" "B");
    // The limit of one unit cuts the surrogate pair in half, so the lone high half becomes U+FFFD.
    EXPECT_EQ(utf16ToUtf8(pair, 1), "\xef\xbf\xbd");
    // One byte for A, three for the replacement and one for B; the count has to include
    // replacements just as the conversion writes them.
    EXPECT_EQ(utf16CountUtf8Bytes(lowFirst), 5);
    EXPECT_EQ(utf16CountUtf8Bytes(pair), 5);
}

TEST(UTFTest, Utf16ToUCS4)
{
    const Unicode units[] = {0xd83d, 0xde00, 0xd800, 0x41, 0xfdd0, 0xfffe, 0x110000, 0xdc00};
    // Eight units give seven code points: the first two join into U+1F600, and the lone
    // surrogates, the noncharacters U+FDD0 and U+FFFE and the value above U+10FFFF each become
    // U+FFFD.
    EXPECT_EQ(utf16ToUCS4(units, 8), u({0x1f600, 0xfffd, 0x41, 0xfffd, 0xfffd, 0xfffd, 0xfffd}));
}

// Each maximal ill-formed subsequence gives one U+FFFD and what follows it is
// decoded again, so the character after a broken sequence is kept.
TEST(UTFTest, Utf8ToUCS4KeepsCharactersAfterInvalidSequences)
{
    // A truncated but valid start such as E2 82 counts as one error. In ED A0 80 (a surrogate) and
    // F4 90 80 80 (above U+10FFFF) the second byte is already not allowed after the first, so
    // every byte is an error of its own.
    struct Case
    {
        const char *bytes;
        std::vector<Unicode> expected;
    } cases[] = {
        {"\xc3\x41", {0xfffd, 0x41}},
        {"\xc3", {0xfffd}},
        {"\xed\xa0\x80", {0xfffd, 0xfffd, 0xfffd}},
        {"\xe2\x82", {0xfffd}},
        {"\xe2\x82" "a\xe2\x82\xac", {0xfffd, 0x61, 0x20ac}},
        {"\x80\x80", {0xfffd, 0xfffd}},
        {"\xf4\x90\x80\x80", {0xfffd, 0xfffd, 0xfffd, 0xfffd}},
        {"\xc0\xaf", {0xfffd, 0xfffd}},
        {"\xf0\x9f\x98\x80z", {0x1f600, 0x7a}},
        {"a\xc3\xa9", {0x61, 0xe9}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(utf8ToUCS4(c.bytes), c.expected) << c.bytes;
        // Ties the counting function to the real conversion, so the two cannot disagree on broken
        // input.
        EXPECT_EQ(utf8CountUtf16CodeUnits(c.bytes), static_cast<int>(utf8ToUtf16(c.bytes).size())) << c.bytes;
    }
}

TEST(UTFTest, Utf8ToUtf16)
{
    // The UTF-8 mark is replaced by the big-endian UTF-16 one rather than kept beside it; plain
    // utf8ToUtf16 below keeps it as U+FEFF.
    EXPECT_EQ(utf8ToUtf16WithBom("\xef\xbb\xbf" "a"), std::string("\xfe\xff\x00\x61", 4));
    EXPECT_EQ(utf8ToUtf16WithBom(""), "");
    EXPECT_EQ(utf8ToUtf16("\xf0\x9f\x98\x80"), std::u16string({0xd83d, 0xde00}));
    EXPECT_EQ(utf8ToUtf16("\xef\xbb\xbf"), std::u16string({0xfeff}));
    EXPECT_EQ(utf8CountUtf16CodeUnits("\xf0\x9f\x98\x80" "a"), 3);
}

TEST(UTFTest, CharacterClasses)
{
    EXPECT_TRUE(isLeftToRightChar('A'));
    EXPECT_TRUE(isRightToLeftChar(0x05d0));
    EXPECT_TRUE(isRightToLeftChar(0x0627));
    EXPECT_TRUE(isNumberChar('7'));
    // Numbers here include signs that go with digits in bidirectional text, not just digits.
    EXPECT_TRUE(isNumberChar('%'));
    EXPECT_TRUE(isNumberChar(0x0660));
    EXPECT_FALSE(isLetterOrNumberChar(' '));
    EXPECT_TRUE(isLetterOrNumberChar(0x4e00));
    // Classification is expected to be false for these two code points beyond U+FFFF, although
    // U+10400 is a letter and U+1D7CE a digit.
    EXPECT_FALSE(isLeftToRightChar(0x10400));
    EXPECT_FALSE(isLetterOrNumberChar(0x1d7ce));
    EXPECT_TRUE(isPresentationFormChar(0xfb00));
    EXPECT_TRUE(isPresentationFormChar(0xfb4f));
    EXPECT_FALSE(isPresentationFormChar(0xfb50));
    EXPECT_TRUE(isUnicodeWhitespace(0x3000));
    EXPECT_TRUE(isUnicodeWhitespace(0x0085));
    EXPECT_FALSE(isUnicodeWhitespace(0x1680));
    EXPECT_FALSE(isUnicodeWhitespace(0x200b));
}

TEST(UTFTest, FoldCase)
{
    EXPECT_EQ(foldCaseChar(0x41), 0x61u);
    EXPECT_EQ(foldCaseChar(0xc9), 0xe9u);
    // Folding merges variants that lower-casing leaves apart: micro sign with Greek mu, long s
    // with s, final sigma with sigma. Sharp s stays, as its full folding would need two
    // characters.
    EXPECT_EQ(foldCaseChar(0xb5), 0x3bcu);
    EXPECT_EQ(foldCaseChar(0x17f), 0x73u);
    EXPECT_EQ(foldCaseChar(0x3c2), 0x3c3u);
    EXPECT_EQ(foldCaseChar(0x3d0), 0x3b2u);
    EXPECT_EQ(foldCaseChar(0xdf), 0xdfu);
    EXPECT_EQ(foldCaseChar(0x61), 0x61u);
    EXPECT_EQ(foldCaseChar(0x1e921), 0x1e943u);
    EXPECT_EQ(foldCaseChar(0x1ea00), 0x1ea00u);
}

// Upper case by the simple mappings: one code point for one, none for
// letters whose capital is a sequence (sharp s).
TEST(UTFTest, ToUpperCase)
{
    EXPECT_EQ(toUpperChar(0x61), 0x41u);
    EXPECT_EQ(toUpperChar(0x41), 0x41u);
    EXPECT_EQ(toUpperChar(0xe9), 0xc9u);
    // The capital of U+00FF lies outside Latin-1, so a fixed offset of 0x20 would not do.
    EXPECT_EQ(toUpperChar(0xff), 0x178u);
    EXPECT_EQ(toUpperChar(0xb5), 0x39cu);
    EXPECT_EQ(toUpperChar(0x3c2), 0x3a3u);
    EXPECT_EQ(toUpperChar(0xdf), 0xdfu);
    EXPECT_EQ(toUpperChar(0x31), 0x31u);
    EXPECT_EQ(toUpperChar(0x1e943), 0x1e921u);
    EXPECT_EQ(toUpperChar(0x1ea00), 0x1ea00u);
    EXPECT_EQ(toUpperChar(0x10ffff), 0x10ffffu);
}

TEST(UTFTest, NormalizeNFKC)
{
    NormalizedText ligature = nfkc({0xfb01});
    EXPECT_EQ(ligature.text, u({0x66, 0x69}));
    // Both letters come from input 0, and the closing 1 is the input length.
    EXPECT_EQ(ligature.indices, std::vector<int>({0, 0, 1}));
    EXPECT_EQ(nfkc({0x41, 0x30a}).text, u({0xc5}));
    EXPECT_EQ(nfkc({0x41, 0x30a}).indices, std::vector<int>({0, 2}));
    EXPECT_EQ(nfkc({0x1100, 0x1161, 0x11a8}).text, u({0xac01}));
    EXPECT_EQ(nfkc({0xac00, 0x11a8, 0x41}).text, u({0xac01, 0x41}));
    EXPECT_EQ(nfkc({0xac00, 0x11a8, 0x41}).indices, std::vector<int>({0, 2, 3}));
    // U+11A7 is one below the first trailing consonant. Treating it as trailing index 0 would
    // swallow it without changing the syllable, so it must stay separate.
    EXPECT_EQ(nfkc({0x1100, 0x1161, 0x11a7}).text, u({0xac00, 0x11a7}));
    // Canonical reordering: dot below (220) before acute (230), then composing.
    EXPECT_EQ(nfkc({0x61, 0x301, 0x323}).text, u({0x1ea1, 0x301}));
    EXPECT_EQ(nfkc({}).text, u({}));
    EXPECT_EQ(nfkc({}).indices, std::vector<int>({0}));
    // U+FB4F (Hebrew ligature alef lamed) decomposes to alef, lamed.
    EXPECT_EQ(nfkc({0xfb4f}).text, u({0x5d0, 0x5dc}));
    // With reverseRTL set, the letters from a right-to-left ligature come out in the opposite
    // order.
    EXPECT_EQ(nfkc({0xfb4f}, true).text, u({0x5dc, 0x5d0}));
}

std::vector<Unicode> parseCodePoints(const std::string &field)
{
    std::vector<Unicode> result;
    std::istringstream in(field);
    std::string hex;
    while (in >> hex) {
        result.push_back(static_cast<Unicode>(std::stoul(hex, nullptr, 16)));
    }
    return result;
}

// A code point missing from combiningClass has class 0, and one missing from the other maps does
// not decompose.
struct UnicodeData
{
    std::map<Unicode, int> combiningClass;
    std::map<Unicode, std::vector<Unicode>> canonical;
    std::map<Unicode, std::vector<Unicode>> decomposition; // canonical or compatibility, one level
};

// If the file cannot be opened the maps stay empty, which the calling test checks before it relies
// on them.
UnicodeData readUnicodeData()
{
    UnicodeData data;
    std::ifstream in("/usr/share/unicode/UnicodeData.txt");
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        std::istringstream split(line);
        std::string field;
        while (std::getline(split, field, ';')) {
            fields.push_back(field);
        }
        const Unicode cp = static_cast<Unicode>(std::stoul(fields[0], nullptr, 16));
        if (fields[3] != "0") {
            data.combiningClass[cp] = std::stoi(fields[3]);
        }
        if (!fields[5].empty() && fields[5][0] != '<') {
            data.canonical[cp] = parseCodePoints(fields[5]);
        }
        if (!fields[5].empty()) {
            // Compatibility mappings start with a tag that would make stoul throw. For "<compat>
            // 0066 0069" tagEnd is 8, and the remaining leading space is skipped by the parser.
            const size_t tagEnd = fields[5][0] == '<' ? fields[5].find('>') + 1 : 0;
            data.decomposition[cp] = parseCodePoints(fields[5].substr(tagEnd));
        }
    }
    return data;
}

// Expands recursively because the table holds a single level. Marks are left in the order found,
// without canonical reordering.
void appendNFKD(const UnicodeData &ucd, Unicode c, std::vector<Unicode> &out)
{
    if (c >= 0xac00 && c <= 0xd7a3) {
        // Hangul syllables are computed, since the data file lists them only as a range. For
        // U+AC01 s is 1, giving U+1100, U+1161 and U+11A8; a remainder of 0 modulo 28 means no
        // trailing consonant.
        const Unicode s = c - 0xac00;
        out.push_back(0x1100 + s / (21 * 28));
        out.push_back(0x1161 + (s % (21 * 28)) / 28);
        if (s % 28) {
            out.push_back(0x11a7 + s % 28);
        }
        return;
    }
    auto it = ucd.decomposition.find(c);
    if (it == ucd.decomposition.end()) {
        out.push_back(c);
        return;
    }
    for (Unicode part : it->second) {
        appendNFKD(ucd, part, out);
    }
}

// Compares with the normalization test data of the Unicode Character
// Database. Our composition only starts from the first character of a
// segment, stops at the first mark that does not compose and leaves
// composites from U+3100 up alone; lines that depend on any of these are
// recognised from the data itself and skipped. Every other line must match.
TEST(UTFTest, NormalizeNFKCAgreesWithUnicodeTestData)
{
    const UnicodeData ucd = readUnicodeData();
    ASSERT_FALSE(ucd.canonical.empty()) << "/usr/share/unicode/UnicodeData.txt missing (install unicode-data)";
    auto cls = [&ucd](Unicode c) {
        auto it = ucd.combiningClass.find(c);
        return it == ucd.combiningClass.end() ? 0 : it->second;
    };
    auto isHangulSyllable = [](Unicode c) { return c >= 0xac00 && c <= 0xd7a3; };

    std::unique_ptr<FILE, int (*)(FILE *)> pipe(popen("bzcat /usr/share/unicode/NormalizationTest.txt.bz2", "r"), pclose);
    ASSERT_TRUE(pipe) << "bzcat is needed to read NormalizationTest.txt.bz2";
    int checked = 0;
    int skipped = 0;
    char buffer[4096];
    while (fgets(buffer, sizeof(buffer), pipe.get())) {
        std::string line(buffer);
        if (line.empty() || line[0] == '#' || line[0] == '@') {
            continue;
        }
        std::vector<std::string> columns;
        std::istringstream split(line);
        std::string column;
        while (std::getline(split, column, ';') && columns.size() < 5) {
            columns.push_back(column);
        }
        if (columns.size() < 5) {
            continue;
        }
        // Columns 0, 3 and 4 are the source, its NFKC form and its NFKD form.
        const std::vector<Unicode> source = parseCodePoints(columns[0]);
        const std::vector<Unicode> expected = parseCodePoints(columns[3]);
        const std::vector<Unicode> decomposed = parseCodePoints(columns[4]);

        bool special = false;
        for (size_t i = 1; i < decomposed.size(); ++i) {
            // Two marks in a row may need composition to go on past one that does not combine.
            special |= cls(decomposed[i]) != 0 && cls(decomposed[i - 1]) != 0;
        }
        for (Unicode c : source) {
            std::vector<Unicode> parts;
            appendNFKD(ucd, c, parts);
            const bool syllable = c >= 0xac00 && c <= 0xd7a3;
            for (size_t i = 0; i + 1 < parts.size() && !syllable; ++i) {
                // A leading consonant and vowel produced by a character that is not itself a
                // syllable, as in U+320E (parenthesised), would have to compose inside the
                // expansion.
                special |= parts[i] >= 0x1100 && parts[i] <= 0x1112 && parts[i + 1] >= 0x1161 && parts[i + 1] <= 0x1175;
            }
            for (size_t i = 1; i < parts.size(); ++i) {
                const bool laterStarter = cls(parts[i]) == 0;
                const bool composesWithNext = i + 1 < parts.size() && (cls(parts[i + 1]) != 0 || (parts[i] >= 0x1100 && parts[i] <= 0x1112));
                // A starter after the first part that is followed by a mark, or is a leading
                // consonant, could begin a composition of its own.
                special |= laterStarter && composesWithNext;
            }
        }
        for (Unicode c : expected) {
            auto it = ucd.canonical.find(c);
            if (it != ucd.canonical.end() && !isHangulSyllable(c)) {
                // Also skips composites whose second half is a starter, such as U+09CB from U+09C7
                // and U+09BE.
                special |= c >= 0x3100 || it->second.size() != 2 || cls(it->second[1]) == 0;
            }
        }
        if (special) {
            ++skipped;
            continue;
        }
        ++checked;
        EXPECT_EQ(nfkc(source).text, expected) << line;
    }
    // popen succeeds once the shell starts, so a failing bzcat shows up here as too few lines; the
    // next check stops the skip rules from swallowing most of the data.
    EXPECT_GT(checked, 15000);
    EXPECT_LT(skipped, checked);
}

} // namespace
