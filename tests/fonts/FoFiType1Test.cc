/*
 * Checks what the Type 1 parser reads from the clear text of a font: its name, its encoding, and
 * the contents of PFB segments joined into one buffer. Short handwritten programs go through
 * ParsedType1, which keeps the text alive for the parser, and pfbSegment wraps such text in
 * segment headers with true or false lengths. The last test reads installed URW fonts in both file
 * forms and compares them with the oracle's output.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fonts/FoFiEncodings.h"
#include "fonts/FoFiType1.h"
#include "tests/fonts/FontTestHelpers.h"

namespace {

// A parser over its own copy of the program (the parser borrows its buffer).
struct ParsedType1
{
    // The parser is given the address of the member, not of the parameter, which has been moved
    // from by then. This works only because program is declared before font and so is initialised
    // first.
    explicit ParsedType1(std::string programA) : program(std::move(programA)), font(FoFiType1::make(reinterpret_cast<const unsigned char *>(program.data()), static_cast<int>(program.size()))) { }
    FoFiType1 *operator->() { return font.get(); }
    // Must stay unchanged and in place while font is in use. Its position before font also means
    // that it is destroyed after it.
    std::string program;
    std::unique_ptr<FoFiType1> font;
};

// Builds the byte 0x80, the type, a four-byte length with the lowest byte first, and the data. The
// length is passed separately so that a test can declare more than it supplies: 1000 is written as
// e8 03 00 00.
std::string pfbSegment(int type, const std::string &data, size_t declaredLength)
{
    std::string s { '\x80', static_cast<char>(type) };
    for (int i = 0; i < 4; ++i) {
        s.push_back(static_cast<char>((declaredLength >> (8 * i)) & 0xff));
    }
    return s + data;
}

// The entries try the forms a number and a name can take: 8#101 is octal for 65, and "32/space"
// has no blank between the two. Codes outside 0 to 255 and empty names must leave the table alone.
TEST(FoFiType1Test, NameAndEncodingTokens)
{
    std::string program = "%!PS-AdobeFont-1.0: Foo\n/FontName /Foo-Bold def\n/Encoding 256 array\n"
                          "0 1 255 {1 index exch /.notdef put} for\n"
                          "dup 8#101 /A put\ndup 300 /bad put\ndup 32/space put\ndup 66 /B put\ndup 66 /Beta put\n"
                          "dup 67 /\fC put\ndup 68 / put\nreadonly def\ncurrentfile eexec\n";
    ParsedType1 font(program);
    EXPECT_EQ(font->getName(), "Foo-Bold");
    const char *const *encoding = font->getEncoding();
    ASSERT_NE(encoding, nullptr);
    EXPECT_STREQ(encoding[65], "A");
    EXPECT_STREQ(encoding[32], "space");
    EXPECT_STREQ(encoding[66], "Beta") << "a later entry replaces an earlier one";
    EXPECT_STREQ(encoding[67], "\fC") << "a form feed is no separator";
    EXPECT_EQ(encoding[68], nullptr) << "a bare slash names nothing";
    // 300 - 256 = 44, so this is where the entry for code 300 would land if it were cut to eight
    // bits.
    EXPECT_EQ(encoding[44], nullptr);

    ParsedType1 standard("/FontName /X def /Encoding StandardEncoding def");
    EXPECT_EQ(standard->getName(), "X");
    // Compares addresses: the parser must return the shared standard table itself, not a copy of
    // it.
    EXPECT_EQ(standard->getEncoding(), fofiType1StandardEncoding);

    ParsedType1 readonly("/Encoding StandardEncoding readonly def /FontName /Y def");
    EXPECT_EQ(readonly->getEncoding(), nullptr) << "readonly between StandardEncoding and def";
    // The name follows the rejected encoding, so parsing has to go on after it.
    EXPECT_EQ(readonly->getName(), "Y");

    // Text without any font entries, and even an empty buffer, still gives a parser object, with
    // an empty name.
    ParsedType1 none("no font here");
    EXPECT_EQ(none->getName(), "");
    EXPECT_EQ(none->getEncoding(), nullptr);
    ParsedType1 empty("");
    EXPECT_EQ(empty->getName(), "");
}

TEST(FoFiType1Test, PfbSegments)
{
    const std::string ascii = "/FontName /Seg def /Encoding StandardEncoding def\n";
    const std::string binary("\x01\x02\x03", 3);
    // The last two bytes are the end marker, type 3, which has no length field.
    ParsedType1 font(pfbSegment(1, ascii, ascii.size()) + pfbSegment(2, binary, binary.size()) + std::string("\x80\x03", 2));
    EXPECT_EQ(font->getName(), "Seg");
    // Only the data of the two segments counts; the 6-byte headers and the end marker are removed.
    EXPECT_EQ(font->getLength(), static_cast<int>(ascii.size() + binary.size()));
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(font->getBuffer()), font->getLength()), ascii + binary);

    ParsedType1 cut(pfbSegment(1, ascii, ascii.size()) + pfbSegment(2, binary, 1000));
    EXPECT_EQ(cut->getLength(), static_cast<int>(ascii.size())) << "a segment running past the end is dropped";
    EXPECT_EQ(cut->getName(), "Seg");

    // As a signed 32-bit number this length would be -1, so it tests that the comparison with the
    // remaining size does not wrap around. With the only segment dropped, nothing is left to
    // parse.
    ParsedType1 huge(pfbSegment(1, ascii, 0xffffffff));
    EXPECT_EQ(huge->getLength(), 0);
    EXPECT_EQ(huge->getName(), "");
}

// The name and encoding that fontTools reads from the URW Type 1 fonts, in
// both the ASCII and the PFB form.
TEST(FoFiType1Test, UrwFontsMatchFontTools)
{
    for (const char *name : { "NimbusSans-Regular", "NimbusRoman-BoldItalic", "NimbusMonoPS-Regular", "StandardSymbolsPS", "D050000L", "URWBookman-Light" }) {
        const std::string t1 = std::string("/usr/share/fonts/type1/urw-base35/") + name + ".t1";
        SCOPED_TRACE(t1);
        const auto rows = splitLines(runOracle("type1 " + t1));
        ASSERT_FALSE(rows.empty());
        // The oracle runs once on the .t1 file, and its rows are used for both files, since they
        // hold the same font in two forms.
        for (const std::string &path : { t1, std::string("/usr/share/fonts/X11/Type1/") + name + ".pfb" }) {
            const std::vector<unsigned char> bytes = readBytes(path);
            ASSERT_FALSE(bytes.empty()) << path;
            auto font = FoFiType1::make(bytes.data(), static_cast<int>(bytes.size()));
            EXPECT_EQ(font->getName(), rows[0][0]);
            const char *const *encoding = font->getEncoding();
            ASSERT_NE(encoding, nullptr);
            // The oracle prints either this single word or one row per code with its glyph name.
            if (rows.size() > 1 && rows[1][0] == "StandardEncoding") {
                EXPECT_EQ(encoding, fofiType1StandardEncoding);
                continue;
            }
            // Codes that the oracle does not list stay empty, and a null from the parser is turned
            // into an empty string below, so both ways of saying "no glyph" compare equal.
            std::vector<std::string> expected(256);
            for (size_t i = 1; i < rows.size(); ++i) {
                expected[std::stoi(rows[i][0])] = rows[i][1];
            }
            for (int code = 0; code < 256; ++code) {
                EXPECT_EQ(encoding[code] ? std::string(encoding[code]) : std::string(), expected[code]) << path << " code " << code;
            }
        }
    }
}

} // namespace
