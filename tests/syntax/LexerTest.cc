/*
 * Feeds short texts to the Lexer and compares the resulting tokens, written out as strings, with
 * expected lists. Most tests are tables run by check(), which lexes each input to its end through
 * tokens() and also compares the error messages captured on the way. The others drive a Lexer
 * directly to cover arrays of streams, stream positions, byte access, the scan for a given
 * command, and random input.
 */
#include "syntax/Lexer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "syntax/Array.h"
#include "syntax/Stream.h"
#include "tests/support/ErrorCapture.h"
#include "tests/syntax/StreamTestHelpers.h"

namespace {

// A token as text: "int 5", "real 1.23", "str 6162", "name A", "cmd [", ...
std::string tokenText(const Object &obj)
{
    char buf[64];
    switch (obj.getType()) {
    case objBool:
        return obj.getBool() ? "bool true" : "bool false";
    case objInt:
        return "int " + std::to_string(obj.getInt());
    case objInt64:
        return "int64 " + std::to_string(obj.getInt64());
    // Ten significant digits are kept, so 4294967296.25 is written as 4294967296 and its fraction
    // is not compared.
    case objReal:
        std::snprintf(buf, sizeof buf, "real %.10g", obj.getReal());
        return buf;
    // Strings are written as hex so that NUL and unprintable bytes can be compared and read in a
    // failure message.
    case objString:
        return "str " + hexBytes(obj.getString()->toStr());
    case objName:
        return std::string("name ") + obj.getName();
    case objCmd:
        return std::string("cmd ") + obj.getCmd();
    case objNull:
        return "null";
    case objError:
        return "error";
    case objEOF:
        return "eof";
    default:
        return obj.getTypeName();
    }
}

// The final eof is part of the result. Callers rely on that: check() appends it to its expected
// list, and the garbage test looks for it at the back.
std::vector<std::string> tokens(const std::string &text, int objNum = -1)
{
    Lexer lexer(nullptr, memStreamOver(text));
    std::vector<std::string> out;
    for (;;) {
        Object obj = lexer.getObj(objNum);
        out.push_back(tokenText(obj));
        // The cap ends the loop if the lexer never reaches eof. The list then ends in some other
        // token, so the comparison fails and the test does not hang.
        if (obj.isEOF() || out.size() > 1000) {
            break;
        }
    }
    return out;
}

struct Case
{
    std::string input;
    std::vector<std::string> expected;
    // Left out, this is empty, which asserts that the input causes no message at all.
    std::vector<std::string> messages = {};
};

void check(const std::vector<Case> &cases)
{
    for (const Case &c : cases) {
        // A new capture for each case keeps the messages of one input out of the next comparison.
        ErrorCapture errors;
        std::vector<std::string> expected = c.expected;
        expected.push_back("eof");
        EXPECT_EQ(tokens(c.input), expected) << "input: " << c.input;
        std::vector<std::string> texts;
        for (const ErrorCapture::Record &r : errors.records()) {
            texts.push_back(r.text);
        }
        EXPECT_EQ(texts, c.messages) << "input: " << c.input;
    }
}

// An integer takes the smallest type that holds it: int up to 2147483647, then int64, then real
// from 9223372036854775808 on. A minus sign inside a number is dropped with a message, so 1.2-3
// reads as 1.23, while a second point starts a new number, so 1.5.2 gives 1.5 and 0.2.
TEST(LexerTest, Numbers)
{
    check({
        { "0 17 -3 +4", { "int 0", "int 17", "int -3", "int 4" } },
        { "2147483647", { "int 2147483647" } },
        { "2147483648", { "int64 2147483648" } },
        { "-2147483648", { "int -2147483648" } },
        { "-2147483649", { "int64 -2147483649" } },
        { "9223372036854775807", { "int64 9223372036854775807" } },
        { "9223372036854775808", { "real 9.223372037e+18" } },
        { "92233720368547758080", { "real 9.223372037e+19" } },
        { "12.5 .5 +.5 -.5 3.", { "real 12.5", "real 0.5", "real 0.5", "real -0.5", "real 3" } },
        { "-", { "int 0" } },
        { "--5", { "int 0", "int -5" } },
        { "1.2-3", { "real 1.23" }, { "Badly formatted number" } },
        { "1.5.2", { "real 1.5", "real 0.2" } },
        { "12abc", { "int 12", "cmd abc" } },
        { "4294967296.25", { "real 4294967296" } },
    });
}

// An octal escape takes at most three digits: \0123 is \012 (0a) followed by the character 3 (33).
// \777 is 511 and keeps its low eight bits, ff. A backslash before a line end removes both, and
// before an unknown letter only the backslash goes. Text after a UTF-8 byte order mark is
// converted to UTF-16BE, but a mark with nothing after it stays as it is.
TEST(LexerTest, LiteralStrings)
{
    // The literal with the byte order mark is split after \xBF because a C++ hex escape takes
    // every hex digit that follows, which would include the a and b.
    check({
        { "(abc)", { "str 616263" } },
        { "()", { "str " } },
        { "(a(b)c)", { "str 6128622963" } },
        { "(a\\\r\nb)", { "str 6162" } },
        { "(a\\\rb)", { "str 6162" } },
        { "(a\\\nb)", { "str 6162" } },
        { "(\\101)", { "str 41" } },
        { "(\\0123)", { "str 0a33" } },
        { "(\\7)", { "str 07" } },
        { "(\\777)", { "str ff" } },
        { "(\\n\\r\\t\\b\\f)", { "str 0a0d09080c" } },
        { "(\\(\\)\\\\\\q)", { "str 28295c71" } },
        { "(ab", { "str 6162" }, { "Unterminated string" } },
        { "(ab\\", { "str 6162" }, { "Unterminated string" } },
        { "(\xEF\xBB\xBF" "ab)", { "str feff00610062" } },
        { "(\xEF\xBB\xBF)", { "str efbbbf" } },
    });
}

// A missing last digit counts as 0, so 414 gives 41 40. An illegal character also counts as a
// digit 0 and is reported: 4z gives 40, and two bad bytes together make one 00. White space
// between digits is skipped.
TEST(LexerTest, HexStrings)
{
    check({
        { "<414243>", { "str 414243" } },
        { "<41 42\n43>", { "str 414243" } },
        { "<414>", { "str 4140" } },
        { "<>", { "str " } },
        { "<4z>", { "str 40" }, { "Illegal character <7a> in hex string" } },
        { "<\x01\xff>", { "str 00" }, { "Illegal character <01> in hex string", "Illegal character <ff> in hex string" } },
        { "<41", { "str 41" }, { "Unterminated hex string" } },
        { "<EFBBBF0061>", { "str feff00000061" } },
    });
}

// A # that no hex digit follows stays in the name as text. After one good digit the next character
// is consumed even if it is bad, and counts as 0: #4) gives 0x40, which is @, and the bracket does
// not come back as a token. The name is read as C text, so a decoded #00 ends it.
TEST(LexerTest, Names)
{
    check({
        { "/Type/Page", { "name Type", "name Page" } },
        { "/A#42C", { "name ABC" } },
        { "/#41", { "name A" } },
        { "/#4)", { "name @" }, { "Illegal digit in hex char in name" } },
        { "/a#zb", { "name a#zb" } },
        { "/a#", { "name a#" } },
        { "/", { "name " } },
        { "/a#00b", { "name a" } },
        { "/ab cd", { "name ab", "cmd cd" } },
        { "/ab[", { "name ab", "cmd [" } },
    });
}

// Keywords must match the whole token, so truex is a command. A comment ends at a bare CR as well
// as at LF. The last input is built with an explicit length because it begins with a NUL, which
// counts as white space.
TEST(LexerTest, CommandsAndDelimiters)
{
    check({
        { "[1]", { "cmd [", "int 1", "cmd ]" } },
        { "<< >>", { "cmd <<", "cmd >>" } },
        { "true false null", { "bool true", "bool false", "null" } },
        { "obj endobj", { "cmd obj", "cmd endobj" } },
        { "truex", { "cmd truex" } },
        { ")", { "error" }, { "Illegal character ')'" } },
        { "{ }", { "error", "error" }, { "Illegal character '{'", "Illegal character '}'" } },
        { ">a", { "error", "cmd a" }, { "Illegal character '>'" } },
        { "% comment\r1 %x\n2", { "int 1", "int 2" } },
        { "\x80\xff", { "cmd \x80\xff" } },
        { std::string("\x00\t\x0c 7", 5), { "int 7" } },
    });
}

TEST(LexerTest, LongTokens)
{
    ErrorCapture errors;
    const std::string word(200, 'w');
    const std::vector<std::string> cmds = tokens(word);
    // Two commands and the eof. The character at which the token is cut is lost: 127 + 72 is 199
    // of the 200 characters.
    ASSERT_EQ(cmds.size(), 3u);
    EXPECT_EQ(cmds[0], "cmd " + std::string(127, 'w'));
    EXPECT_EQ(cmds[1], "cmd " + std::string(72, 'w'));
    EXPECT_TRUE(errors.contains(syntaxError, "Command token too long"));
    EXPECT_EQ(errors.count(), 1u);

    errors.clear();
    const std::string name(300, 'n');
    const std::vector<std::string> names = tokens("/" + name + " 1");
    ASSERT_EQ(names.size(), 3u);
    EXPECT_EQ(names[0], "name " + name);
    EXPECT_EQ(names[1], "int 1");
    EXPECT_TRUE(errors.contains(syntaxError, "Warning: name token is longer than what the specification says it can be"));
    EXPECT_EQ(errors.count(), 1u);

    errors.clear();
    // A name of this size stops the lexer altogether. The first token is already eof, and the
    // number after the name is not reached.
    const std::string huge = "/" + std::string(1024 * 1024, 'h') + " 1";
    const std::vector<std::string> hostile = tokens(huge);
    EXPECT_EQ(hostile.front(), "eof");
    EXPECT_TRUE(errors.contains(syntaxError, "Error: name token is larger than 1 MB. Suspicion of hostile file. Stopping parsing"));

    // Strings are not cut at the lengths that limit commands.
    const std::string longString(1000, 's');
    const std::vector<std::string> strings = tokens("(" + longString + ")");
    EXPECT_EQ(strings[0], "str " + hexBytes(longString));
}

Object streamObject(const std::string &text)
{
    return Object(static_cast<Stream *>(memStreamOver(text)));
}

TEST(LexerTest, ContentStreamsAreReadInTurn)
{
    const std::string first = "1 wor";
    const std::string second = "ds 2";
    const std::string third = "/N";
    auto *array = new Array(static_cast<XRef *>(nullptr));
    array->add(streamObject(first));
    array->add(streamObject(second));
    // An element that is not a stream ends the input, so the name in the third stream is missing
    // from the expected tokens. The word split between the first two streams comes out as two
    // commands.
    array->add(Object(5));
    array->add(streamObject(third));
    Object arrayObj(array);
    Lexer lexer(nullptr, &arrayObj);
    std::vector<std::string> out;
    for (;;) {
        Object obj = lexer.getObj();
        out.push_back(tokenText(obj));
        if (obj.isEOF()) {
            break;
        }
    }
    EXPECT_EQ(out, (std::vector<std::string> { "int 1", "cmd wor", "cmd ds", "int 2", "eof" }));
    EXPECT_EQ(lexer.getStreamPos(), -1);
}

// Memory streams are read directly and other streams through getChar.
// Across a boundary between the two kinds strings read on and other tokens
// end, as between streams of one kind.
TEST(LexerTest, ContentStreamsOfMixedKindsAreReadInTurn)
{
    const std::string first = "1 (a";
    const std::string second = "b) <4";
    const std::string third = "1> /N 2";
    const std::string fourth = "3 wor";
    const std::string fifth = "ds";
    // Declared ahead of the array and the lexer, so these streams are destroyed after the
    // EmbedStream objects that hold plain pointers to them.
    std::unique_ptr<MemStream> embeddedSecond(memStreamOver(second));
    std::unique_ptr<MemStream> embeddedFourth(memStreamOver(fourth));
    auto *array = new Array(static_cast<XRef *>(nullptr));
    array->add(streamObject(first));
    array->add(Object(static_cast<Stream *>(new EmbedStream(embeddedSecond.get(), Object::null(), false, 0))));
    array->add(streamObject(third));
    array->add(Object(static_cast<Stream *>(new EmbedStream(embeddedFourth.get(), Object::null(), false, 0))));
    array->add(streamObject(fifth));
    Object arrayObj(array);
    Lexer lexer(nullptr, &arrayObj);
    std::vector<std::string> out;
    for (;;) {
        Object obj = lexer.getObj();
        out.push_back(tokenText(obj));
        if (obj.isEOF()) {
            break;
        }
    }
    // The strings join across streams: (a and b) give 6162, <4 and 1> give 41. The 2 and 3 that
    // meet at the next border stay two numbers and do not become 23.
    EXPECT_EQ(out, (std::vector<std::string> { "int 1", "str 6162", "str 41", "name N", "int 2", "int 3", "cmd wor", "cmd ds", "eof" }));
}

TEST(LexerTest, SingleStreamObjectAndEmptyArray)
{
    const std::string text = "/X 3";
    Object obj = streamObject(text);
    {
        Lexer lexer(nullptr, &obj);
        EXPECT_EQ(tokenText(lexer.getObj()), "name X");
        // The byte after the name has been read ahead.
        EXPECT_EQ(lexer.getStreamPos(), 3);
        EXPECT_EQ(tokenText(lexer.getObj()), "int 3");
    }
    // The lexer is gone by now, and the caller's object must still hold its stream.
    EXPECT_TRUE(obj.isStream());

    Object empty(new Array(static_cast<XRef *>(nullptr)));
    Lexer lexer(nullptr, &empty);
    EXPECT_TRUE(lexer.getObj().isEOF());
    EXPECT_EQ(lexer.getStreamPos(), -1);
}

// CR LF counts as one line end. If it were taken as two, the getChar after the first skip would
// return the LF and not c. isSpace takes an int and must answer false outside 0 to 255.
TEST(LexerTest, ByteAccessAndLineSkipping)
{
    const std::string text = "ab\r\ncd\ref\ngh";
    Lexer lexer(nullptr, memStreamOver(text));
    EXPECT_EQ(lexer.lookChar(), 'a');
    EXPECT_EQ(lexer.getChar(), 'a');
    lexer.skipToNextLine();
    EXPECT_EQ(lexer.getChar(), 'c');
    lexer.skipToNextLine();
    EXPECT_EQ(lexer.getChar(), 'e');
    lexer.skipToNextLine();
    EXPECT_EQ(lexer.getChar(), 'g');
    EXPECT_TRUE(Lexer::isSpace(' '));
    EXPECT_TRUE(Lexer::isSpace(0));
    EXPECT_FALSE(Lexer::isSpace(-1));
    EXPECT_FALSE(Lexer::isSpace(256));
    EXPECT_FALSE(Lexer::isSpace('/'));
}

// The first endstream sits in a comment and the second is part of a longer word, so neither
// matches. The scan consumes the command it finds, and lexing goes on right behind it.
TEST(LexerTest, CommandScanStopsAtTheCommand)
{
    const std::string text = "junk %endstream\n endstreamX endstream more";
    Lexer lexer(nullptr, memStreamOver(text));
    Object obj = lexer.getObj("endstream", -1);
    ASSERT_TRUE(obj.isCmd("endstream"));
    EXPECT_EQ(tokenText(lexer.getObj()), "cmd more");

    const std::string none = "abc def";
    Lexer other(nullptr, memStreamOver(none));
    EXPECT_TRUE(other.getObj("endstream", -1).isEOF());
}

TEST(LexerTest, GarbageNeverCrashes)
{
    ErrorCapture errors;
    // The fixed seed makes a failing round repeatable.
    std::mt19937 rng(1234);
    // The NUL is appended as a char because inside the literal it would end the text early.
    const std::string alphabet = std::string("()<>[]{}/%#\\0123456789.+-eE \r\n\tabcdefABCDEF") + '\0' + "\xef\xbb\xbf\x80";
    for (int round = 0; round < 300; ++round) {
        std::string text;
        // At most 399 bytes, so a lexer that consumes at least one byte per token reaches eof well
        // before the cap in tokens().
        const int len = static_cast<int>(rng() % 400);
        for (int i = 0; i < len; ++i) {
            text.push_back(rng() % 4 == 0 ? static_cast<char>(rng()) : alphabet[rng() % alphabet.size()]);
        }
        const std::vector<std::string> out = tokens(text, static_cast<int>(rng() % 3) - 1);
        EXPECT_EQ(out.back(), "eof");
    }
}

} // namespace
