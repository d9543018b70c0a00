/*
 * Checks the helpers that turn arbitrary bytes into PostScript text: string literals, names,
 * comment lines and page labels. Each test passes fixed inputs to one or two helpers and compares
 * the exact result, so a changed escape shows up as a differing string. The tests share no state
 * and can run in any order.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "postscript/PSOutputDev.h"

namespace {

using namespace std::string_literals;

TEST(PSOutputDevTextTest, StringLiterals)
{
    const struct
    {
        // The s suffix on some inputs keeps embedded null bytes, at which a plain literal would
        // end.
        std::string in;
        bool breakLines;
        std::string out;
    } cases[] = {
        { "", true, "()" },
        { "a(b)c\\d", true, "(a\\(b\\)c\\\\d)" },
        { "\x01\n\xff ~\x7f"s, true, "(\\001\\012\\377 ~\x7f)" },
        { "\0"s, true, "(\\000)" },
        // 63 letters after "(" fill the line; the 64th starts a new one.
        { std::string(100, 'a'), true, "(" + std::string(63, 'a') + "\\\n" + std::string(37, 'a') + ")" },
        // A continuation line never starts with "%".
        { std::string(63, 'a') + "%%EOF", true, "(" + std::string(63, 'a') + "\\\n\\045%EOF)" },
        // Comments never break.
        { std::string(100, 'a'), false, "(" + std::string(100, 'a') + ")" },
    };
    for (const auto &c : cases) {
        EXPECT_EQ(psStringLiteral(c.in, c.breakLines), c.out) << c.in;
    }
}

TEST(PSOutputDevTextTest, NamesAndFontNames)
{
    EXPECT_EQ(psNameBody("Foo Bar/(x)%<>[]{}\\"), "Foo#20Bar#2f#28x#29#25#3c#3e#5b#5d#7b#7d#5c");
    EXPECT_EQ(psNameBody("A\x7f\x80z"), "A#7f#80z");
    // A leading digit gets an f in front, since a name could otherwise read as a number.
    EXPECT_EQ(filterPSName("3Dfont"), "f3Dfont");
    EXPECT_EQ(filterPSName("Foo Bar"), "Foo#20Bar");
    // The name that would run showpage stays one name.
    EXPECT_EQ(filterPSName("Foo showpage"), "Foo#20showpage");
    EXPECT_EQ(filterPSName("a\0b"s), "a#00b");
    EXPECT_EQ(filterPSName(""), "");
}

TEST(PSOutputDevTextTest, CommentTextLines)
{
    const struct
    {
        // A leading FE FF marks big-endian UTF-16: 00 48 00 69 becomes Hi, and a lone odd byte
        // adds nothing.
        std::string in;
        std::string out;
    } cases[] = {
        { "Title", "Title\n" },
        { "(x) y(", "\\050x) y(\n" },
        { "a\\b", "a\\\\b\n" },
        // Line ends and form feeds would end the comment early.
        { "one\ntwo\rthree\ffour", "one\\012two\\015three\\014four\n" },
        { "\xfe\xff\x00H\x00i"s, "Hi\n" },
        { "\xfe\xff\x00"s, "\n" },
        { "\xe9t\xe9", "\\351t\\351\n" },
    };
    for (const auto &c : cases) {
        EXPECT_EQ(psTextLine(c.in), c.out) << c.in;
    }
    const std::string longLine = psTextLine(std::string(500, 'x'));
    EXPECT_EQ(longLine, std::string(200, 'x') + "\n");
    // Each \x01 becomes four characters. An escape begun at character 199 ends at 203, and the
    // newline makes 204.
    EXPECT_LE(psTextLine(std::string(500, '\x01')).size(), 204u);
}

TEST(PSOutputDevTextTest, PageLabels)
{
    const struct
    {
        std::string in;
        std::string out;
        bool parens;
    } cases[] = {
        { "12", "12", false },
        { "iv", "iv", true },
        { "", "", true },
        { "A (1)", "A \\(1\\)", true },
        { "\xfe\xff\x00" "3\x00" "4\x00\x00"s, "34", false },
        { "x\x01", "x\\001", true },
    };
    for (const auto &c : cases) {
        // Starts as the opposite of the expected value, so a call that leaves the flag unset
        // fails.
        bool parens = !c.parens;
        EXPECT_EQ(filterPSLabel(c.in, &parens), c.out) << c.in;
        EXPECT_EQ(parens, c.parens) << c.in;
    }
    EXPECT_EQ(filterPSLabel(std::string(300, '7'), nullptr).size(), 200u);
}

}
