/*
 * Pins down the text that GooString formatting produces and how the string type edits, compares
 * and converts its contents. The formatting tests build tables of finished results and pass them
 * to one helper that compares each with its expected text. Placeholders have the form
 * {index:spec}, and a bad one ends the output instead of raising an error. The later tests chain
 * calls through returned pointers and try null pointers and positions outside the string.
 */
#include "base/GooString.h"

#include <climits>
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace {

// One row of a table. The actual text is computed while the table is built, so a crash in
// formatting happens before any row is compared.
struct FormatCase
{
    const char *description;
    std::string actual;
    std::string expected;
};

void expectCases(const std::vector<FormatCase> &cases)
{
    for (const FormatCase &c : cases) {
        // EXPECT rather than ASSERT, so one wrong row does not hide the rows after it.
        EXPECT_EQ(c.actual, c.expected) << c.description;
    }
}

// Variable arguments can only be read in order, with a type known from the spec. An index must
// therefore be one already read or the next one: "{1:s}={0:d}" asks for the second argument first
// and yields nothing. An argument already read can be shown again in another base, as 255, ff and
// FF. The row with eleven arguments goes back to index 9 at its end, so values past the eighth
// must still be kept.
TEST(GooStringFormatTest, IndicesAndReuse)
{
    expectCases({
            { "repeated index", GooString::format("{0:d}-{0:d}", 7), "7-7" },
            { "skipped index stops", GooString::format("a{1:d}b", 1, 2), "a" },
            { "reuse with another spec", GooString::format("{0:d} {0:x} {0:X}", 255), "255 ff FF" },
            { "two arguments", GooString::format("{1:s}={0:d}", 3, "x"), "" },
            { "in order", GooString::format("{0:s}={1:d}", "x", 3), "x=3" },
            { "more than eight arguments", GooString::format("{0:d}{1:d}{2:d}{3:d}{4:d}{5:d}{6:d}{7:d}{8:d}{9:d}{10:d}{9:d}", 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10), "0123456789109" },
            { "plain text", GooString::format("no placeholders"), "no placeholders" },
    });
}

// Width is a minimum and never cuts digits: 12345 with width 2 stays whole. Zero fill goes between
// sign and digits, so -42 at width 5 is "-0042". Without 'u' a hex value is a sign and a
// magnitude, hence "-1", while 'u' shows the 32-bit pattern ffffffff. The minimum values matter
// because their magnitude does not fit the signed type. In the last row zeros fill up to 65 bytes,
// 64 zeros and the digit, and 35 spaces make up the remaining width to 100.
TEST(GooStringFormatTest, Integers)
{
    expectCases({
            { "zero fill negative", GooString::format("{0:05d}", -42), "-0042" },
            { "width", GooString::format("{0:5d}", -42), "  -42" },
            { "left aligned", GooString::format("{0:-5d}|", -42), "-42  |" },
            { "longer than width", GooString::format("{0:2d}", 12345), "12345" },
            { "zero", GooString::format("{0:d}", 0), "0" },
            { "INT_MIN", GooString::format("{0:d}", INT_MIN), "-2147483648" },
            { "hex", GooString::format("{0:x}", 255), "ff" },
            { "upper hex", GooString::format("{0:X}", 255), "FF" },
            { "binary", GooString::format("{0:b}", 5), "101" },
            { "octal", GooString::format("{0:o}", 8), "10" },
            { "signed hex of -1", GooString::format("{0:x}", -1), "-1" },
            { "unsigned hex of -1", GooString::format("{0:ux}", -1), "ffffffff" },
            { "unsigned decimal", GooString::format("{0:ud}", 4294967295u), "4294967295" },
            { "unsigned binary", GooString::format("{0:ub}", 6u), "110" },
            { "unsigned octal", GooString::format("{0:uo}", 64u), "100" },
            { "zero-filled hex", GooString::format("{0:02x}", 10), "0a" },
            { "zero-filled unsigned hex", GooString::format("{0:08uX}", 0xbeefu), "0000BEEF" },
            { "long reads a long", GooString::format("{0:ld} {1:d}", 1099511627776L, 5), "1099511627776 5" },
            { "long hex", GooString::format("{0:lx}", -255L), "-ff" },
            { "unsigned long", GooString::format("{0:ulx}", ~0UL), "ffffffffffffffff" },
            { "long long minimum", GooString::format("{0:lld}", LLONG_MIN), "-9223372036854775808" },
            { "long long hex", GooString::format("{0:llX}", 0x123456789abLL), "123456789AB" },
            { "unsigned long long", GooString::format("{0:ulld}", ~0ULL), "18446744073709551615" },
            { "unsigned long long binary", GooString::format("{0:ullb}", 1ULL << 40), "1" + std::string(40, '0') },
            { "zero fill stops at 65 bytes, spaces pad the rest", GooString::format("{0:0100d}", 1), std::string(35, ' ') + std::string(64, '0') + "1" },
    });
}

// 'f' keeps the requested number of decimals and 'g' drops trailing zeros, so 2.5 at two places is
// "2.50" or "2.5". With 'gs' the places count from the first nonzero digit of a small number:
// 0.0001234 at two places gives 0.00012. Output has no exponent, so 1e23 prints the digits of its
// nearest double. A sign survives rounding to zero, and infinity prints as zero with its sign. NaN
// prints as a plain zero.
TEST(GooStringFormatTest, Doubles)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    expectCases({
            { "fixed two decimals", GooString::format("{0:.2f}", 2.5), "2.50" },
            { "trimmed", GooString::format("{0:.2g}", 2.5), "2.5" },
            { "trimmed to integer", GooString::format("{0:.2g}", 2.0), "2" },
            { "rounded without decimals", GooString::format("{0:f}", 2.6), "3" },
            { "half rounds away from zero", GooString::format("{0:f}", -2.5), "-3" },
            { "negative zero kept", GooString::format("{0:.2f}", -0.001), "-0.00" },
            { "negative trimmed zero", GooString::format("{0:.2g}", -0.001), "-0" },
            { "small aware", GooString::format("{0:.2gs}", 0.0001234), "0.00012" },
            { "small aware zero", GooString::format("{0:gs}", 0.0), "0" },
            { "small aware large", GooString::format("{0:.3gs}", 12.5), "12.5" },
            { "small aware limit", GooString::format("{0:gs}", 1e-30), "0" },
            { "no exponent", GooString::format("{0:f}", 1e20), "100000000000000000000" },
            { "large value at many places", GooString::format("{0:.10g}", 1e20), "100000000000000000000" },
            { "large value fixed", GooString::format("{0:.3f}", 123456789012345.5), "123456789012345.500" },
            { "beyond 2^53 exactly", GooString::format("{0:f}", 1e23), "99999999999999991611392" },
            { "no exponent for small", GooString::format("{0:.6f}", 1e-7), "0.000000" },
            { "inner zeros kept", GooString::format("{0:.4g}", 1.05), "1.05" },
            { "width pads doubles", GooString::format("{0:6.1f}|{0:-6.1f}|", 1.25), "   1.3|1.3   |" },
            { "NaN renders as 0", GooString::format("{0:.2f}", nan), "0.00" },
            { "infinity renders as 0", GooString::format("{0:g} {1:g}", inf, -inf), "0 -0" },
    });
}

TEST(GooStringFormatTest, HugeValuesStayWithin65Bytes)
{
    EXPECT_EQ(GooString::format("{0:.100f}", 1.0).size(), 65u);
    EXPECT_EQ(GooString::format("{0:f}", 1e300).size(), 65u);
    EXPECT_EQ(GooString::format("{0:.300g}", 1e300).size(), 65u);
    // 1e300 with 300 decimals is far longer than 65 characters, and the part kept is its end,
    // which lies wholly in the zero decimals. Keeping the front would have begun with '1'.
    EXPECT_EQ(GooString::format("{0:.300f}", 1e300), std::string(65, '0'));
    const GooString beyondPrecision = GooString::format("{0:.400g}", 1.5);
    // Trailing zeros are dropped, so a precision beyond the limit must still leave the leading
    // "1.5" in place.
    EXPECT_EQ(beyondPrecision.substr(0, 3), "1.5");
    EXPECT_LE(beyondPrecision.size(), 65u);
    // The largest int as precision must not overflow in any length sum, and zero still trims to
    // one digit.
    EXPECT_EQ(GooString::format("{0:.2147483647g}", 0.0), "0");
}

// 's' takes C text and 't' takes a pointer to a string object, and a null pointer for either
// prints "(null)". 'w' uses its argument as a count of spaces, with a negative count giving none,
// and ignores the width. 'c' keeps the low byte: 'A' + 256 is 321, and 321 modulo 256 is 65, again
// 'A'.
TEST(GooStringFormatTest, TextAndSpecials)
{
    // The explicit length is needed because the literal holds a NUL, at which C text would end.
    const GooString withNul("a\0b", 3);
    const std::string standard = "std";
    expectCases({
            { "C text", GooString::format("<{0:s}>", "abc"), "<abc>" },
            { "C text padded", GooString::format("{0:5s}|{0:-5s}|", "abc"), "  abc|abc  |" },
            { "null C text", GooString::format("{0:s}", static_cast<const char *>(nullptr)), "(null)" },
            { "GooString with NUL", GooString::format("{0:t}", &withNul), std::string("a\0b", 3) },
            { "standard string", GooString::format("{0:t}", &standard), "std" },
            { "null GooString", GooString::format("{0:t}", static_cast<const GooString *>(nullptr)), "(null)" },
            { "spaces", GooString::format("[{0:w}]", 3), "[   ]" },
            { "spaces ignore width", GooString::format("[{0:10w}]", 2), "[  ]" },
            { "negative spaces", GooString::format("[{0:w}]", -4), "[]" },
            { "char takes the low byte", GooString::format("{0:c}", 'A' + 256), "A" },
            { "doubled braces", GooString::format("{{}}"), "{}" },
            { "single closing brace", GooString::format("a}b"), "a}b" },
    });
}

// Text before the bad placeholder stays and all after it is dropped, including plain letters such
// as the 'y' here. Stopping matters because an unknown spec gives no type by which to step over
// its argument.
TEST(GooStringFormatTest, MalformedPlaceholdersEndTheExpansion)
{
    expectCases({
            { "no spec", GooString::format("x{0}y", 1), "x" },
            { "brace then letter", GooString::format("x{a}y"), "x" },
            { "unknown spec", GooString::format("x{0:q}y", 1), "x" },
            { "missing closing brace", GooString::format("x{0:d", 1), "x" },
            { "junk after spec", GooString::format("x{0:dd}y", 1), "x" },
            { "lone opening brace", GooString::format("x{"), "x" },
    });
}

TEST(GooStringFormatTest, AppendfAppends)
{
    GooString text("n=");
    GooString *result = text.appendf("{0:d}", 12)->appendf(", {0:s}", "ok");
    // The chain hands back the same object, so later calls add to it and make no copy.
    EXPECT_EQ(result, &text);
    EXPECT_EQ(text, "n=12, ok");
}

TEST(GooStringTest, LowerCaseChangesAsciiLettersOnly)
{
    const std::string original = "Type1C";
    EXPECT_EQ(GooString::toLowerCase(original), "type1c");
    EXPECT_EQ(original, "Type1C");

    // '@' and '[' are the neighbours of 'A' and 'Z' in ASCII and catch a range that is one too
    // wide. The two high bytes would be letters in some 8-bit locales and must stay as they are.
    GooString bytes("AbZ\xc4\xe9@[");
    bytes.lowerCase();
    EXPECT_EQ(bytes, "abz\xc4\xe9@[");
}

TEST(GooStringTest, PointerConstructionAndAssignment)
{
    const GooString source("abc");
    EXPECT_EQ(GooString(&source), "abc");
    // A null pointer stands for an empty string, both here in construction and in the assignment
    // below, where it also clears the old contents.
    EXPECT_EQ(GooString(static_cast<const GooString *>(nullptr)), "");
    GooString target("x");
    target = static_cast<const GooString *>(nullptr);
    EXPECT_EQ(target, "");
    target = &source;
    EXPECT_EQ(target, "abc");
    EXPECT_EQ(*source.copy(), "abc");
}

TEST(GooStringTest, UnicodeMarkers)
{
    // FE FF is the big-endian byte order mark. With nothing after it, both the general and the
    // "just" test hold, but not the little-endian one.
    GooString text("\xfe\xff", 2);
    EXPECT_TRUE(text.hasUnicodeMarker());
    EXPECT_TRUE(text.hasJustUnicodeMarker());
    EXPECT_FALSE(text.hasUnicodeMarkerLE());
    GooString plain("a");
    plain.prependUnicodeMarker();
    // The literal is split because a hex escape takes in as many hex digits as follow, and 'a' is
    // one: "\xffa" would not be the byte FF and a letter.
    EXPECT_EQ(plain, std::string("\xfe\xff" "a"));
}

} // namespace

namespace {

// Positions outside the string are clamped to its ends.
TEST(GooStringTest, EditingPositionsPastTheEndAreSafe)
{
    GooString text("abc");
    // "abc" becomes "aXbc", then 99 falls back to the end for "aXbcend", and -5 counts as 0, which
    // puts "<" in front.
    text.insert(1, 'X')->insert(99, "end")->insert(-5, std::string("<"));
    EXPECT_EQ(text, "<aXbcend");
    // Deleting at 99 does nothing. Deleting at 0 with no count removes one character, "<", leaving
    // "aXbcend", and the last call cuts everything from position 5.
    text.del(99, 2)->del(0)->del(5, 99);
    EXPECT_EQ(text, "aXbce");
    const GooString source("hello");
    // A length past the end is cut to what is there, so from 3 in "hello" two characters remain. A
    // start past the end gives an empty string.
    EXPECT_EQ(GooString(&source, 3, 10), "lo");
    EXPECT_EQ(GooString(&source, 10, 2), "");
    GooString chained;
    chained.append('a')->append("b")->append(&source)->append("xyz", 2);
    EXPECT_EQ(chained, "abhelloxy");
    EXPECT_EQ(chained.cmpN("abh", 3), 0);
    EXPECT_LT(GooString("a").cmp("b"), 0);
}

} // namespace
