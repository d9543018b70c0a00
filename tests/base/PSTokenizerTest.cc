/*
 * Runs short PostScript fragments through PSTokenReader and compares the full list of tokens.
 * Source supplies the bytes through a callback, and tokens() pulls until the reader reports the
 * end, checking the length and terminator on the way.
 */
#include "base/PSTokenizer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

struct Source
{
    std::string text;
    size_t pos = 0;
    static int get(void *data)
    {
        auto *s = static_cast<Source *>(data);
        // The cast keeps byte 0xff at 255, distinct from the -1 that signals the end.
        return s->pos < s->text.size() ? static_cast<unsigned char>(s->text[s->pos++]) : -1;
    }
};

std::vector<std::string> tokens(const std::string &text, int size = 256)
{
    Source source{text};
    PSTokenReader reader(&Source::get, &source);
    std::vector<std::string> result;
    std::vector<char> buf(size);
    int length = -1;
    while (reader.nextToken(buf.data(), size, &length)) {
        EXPECT_EQ(length, static_cast<int>(strlen(buf.data())));
        result.emplace_back(buf.data(), length);
    }
    // The call that finds no token must still reset the outputs, leaving length 0 and an empty
    // string.
    EXPECT_EQ(length, 0);
    EXPECT_EQ(buf[0], '\0');
    return result;
}

using Tokens = std::vector<std::string>;

TEST(PSTokenizerTest, Words)
{
    EXPECT_EQ(tokens("/CIDInit /ProcSet findresource"), (Tokens{"/CIDInit", "/ProcSet", "findresource"}));
    EXPECT_EQ(tokens("begincodespacerange\n<00> <ff>"), (Tokens{"begincodespacerange", "<00>", "<ff>"}));
    EXPECT_EQ(tokens("12 dict begin[/a]{x}"), (Tokens{"12", "dict", "begin", "[", "/a", "]", "{x", "}"}));
    EXPECT_EQ(tokens("a%comment\nb"), (Tokens{"a", "b"}));
    EXPECT_EQ(tokens("/WMode 1 def"), (Tokens{"/WMode", "1", "def"}));
}

TEST(PSTokenizerTest, HexStrings)
{
    EXPECT_EQ(tokens("<0041> <0042>"), (Tokens{"<0041>", "<0042>"}));
    EXPECT_EQ(tokens("< 00 41 >"), (Tokens{"<0041>"}));
    // There is no dictionary token: the first < opens a hex string that drops white space and ends
    // at the first >, leaving the second > on its own.
    EXPECT_EQ(tokens("<< /Registry (Adobe) >>"), (Tokens{"<</Registry(Adobe)>", ">"}));
    EXPECT_EQ(tokens("<00"), (Tokens{"<00"}));
}

TEST(PSTokenizerTest, LiteralStrings)
{
    EXPECT_EQ(tokens("(a\\)b)"), (Tokens{"(a\\)b)"}));
    // Parentheses do not nest, so the first unescaped one closes the string.
    EXPECT_EQ(tokens("(a(b)c)"), (Tokens{"(a(b)", "c", ")"}));
    EXPECT_EQ(tokens("(a\\\\)b)"), (Tokens{"(a\\\\)b)"}));
    EXPECT_EQ(tokens("(open"), (Tokens{"(open"}));
}

TEST(PSTokenizerTest, LongTokensAreCut)
{
    const std::string word(300, 'w');
    // A 256-byte buffer holds 255 characters and the terminator; the other 45 are dropped, not
    // returned as a further token.
    EXPECT_EQ(tokens(word + " next"), (Tokens{std::string(255, 'w'), "next"}));
    EXPECT_EQ(tokens("<" + std::string(300, '0') + "> x"), (Tokens{"<" + std::string(254, '0'), "x"}));
}

TEST(PSTokenizerTest, EndOfData)
{
    EXPECT_EQ(tokens("word % trailing comment"), (Tokens{"word"}));
    EXPECT_EQ(tokens(""), Tokens{});
    EXPECT_EQ(tokens("  \r\n\t"), Tokens{});
    EXPECT_EQ(tokens(std::string("a\0b", 3)), (Tokens{"a", "b"}));
}

} // namespace
