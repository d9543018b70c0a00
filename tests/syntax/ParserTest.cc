/*
 * Feeds short PDF snippets to Parser and compares the objects returned, and the errors reported,
 * with written expectations. Most tests go through check, which runs objects over each row, so a
 * row fixes the value, the messages and the tokens left over after a failure. Tests that need
 * other getObj arguments or raw stream access build an Input and call the parser step by step. A
 * parser keeps its place between calls, so expectations follow token order.
 */
#include "syntax/Parser.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "syntax/Array.h"
#include "syntax/Decrypt.h"
#include "syntax/Dict.h"
#include "syntax/Stream.h"
#include "tests/support/ErrorCapture.h"
#include "tests/support/ObjectText.h"
#include "tests/syntax/StreamTestHelpers.h"

namespace {

// Owns the input text for the parser's lifetime.
struct Input
{
    // Members are initialised in declaration order, so text must stay declared before parser: the
    // stream is built over the member, not over the argument it was moved from.
    explicit Input(std::string textA, bool allowStreams = true) : text(std::move(textA)), parser(nullptr, memStreamOver(text), allowStreams) { }

    std::string text;
    Parser parser;
};

// Returns objects as text up to, but not including, end of file. The limit of 100 keeps the loop
// finite if the parser stops making progress.
std::vector<std::string> objects(const std::string &text, bool strict = false, bool allowStreams = true)
{
    Input in(text, allowStreams);
    std::vector<std::string> out;
    for (int i = 0; i < 100; ++i) {
        Object obj = in.parser.getObj(false, nullptr, CryptAlgorithm::rc4, 0, 0, 0, 0, strict);
        if (obj.isEOF()) {
            break;
        }
        out.push_back(describeWithData(obj));
    }
    return out;
}

std::vector<std::string> messages(const ErrorCapture &errors)
{
    std::vector<std::string> out;
    for (const ErrorCapture::Record &r : errors.records()) {
        out.push_back(r.text);
    }
    return out;
}

// A case that leaves messages out still checks them: the empty default means the parse must report
// nothing.
struct Case
{
    std::string input;
    std::vector<std::string> expected;
    std::vector<std::string> messages = {};
    bool strict = false;
};

void check(const std::vector<Case> &cases)
{
    for (const Case &c : cases) {
        ErrorCapture errors;
        EXPECT_EQ(objects(c.input, c.strict), c.expected) << "input: " << c.input;
        EXPECT_EQ(messages(errors), c.messages) << "input: " << c.input;
    }
}

TEST(ParserTest, SimpleObjectsAndReferences)
{
    // Two integers form a reference only if R follows; otherwise both numbers must still come
    // back, as in 1 0 obj. Object number 0 and a negative generation give none. 3000000000 is
    // above the 32-bit maximum of 2147483647 and comes back as a 64-bit integer.
    check({
        { "1 0 R", { "1 0 R" } },
        { "12 3 R 4", { "12 3 R", "4" } },
        { "0 0 R", { "none" } },
        { "1 -1 R", { "none" } },
        { "1 0", { "1", "0" } },
        { "1 0 obj", { "1", "0", "cmd:obj" } },
        { "/N (ab) <41> 2.5 true null", { "/N", "(6162)", "(41)", "2.5", "true", "null" } },
        { "3000000000", { "3000000000L" } },
    });
}

TEST(ParserTest, ArraysAndDictionaries)
{
    // In << /A >> /B 1 >> the first >> is taken as the value of /A, so the dictionary goes on to
    // the second. Duplicate keys are both kept, in order. An illegal character in value position
    // ends the dictionary empty and leaves its >> to be returned as a command.
    check({
        { "[1 [2 3] /A]", { "[1 [2 3] /A]" } },
        { "[1 2 R 4]", { "[1 2 R 4]" } },
        { "<< /Type /Page /Kids [1 0 R] >>", { "<</Type /Page /Kids [1 0 R]>>" } },
        { "<< /A << /B 1 >> >>", { "<</A <</B 1>>>>" } },
        { "<< /A 1 /A 2 >>", { "<</A 1 /A 2>>" } },
        { "<< /A /B >>", { "<</A /B>>" } },
        { "<< /A >> /B 1 >>", { "<</A cmd:>> /B 1>>" } },
        { "<< 5 /A 1 >>", { "<</A 1>>" }, { "Dictionary key must be a name object" } },
        { "[1 2", { "[1 2]" }, { "End of file inside array" } },
        { "<< /A 1", { "<</A 1>>" }, { "End of file inside dictionary" } },
        { "<< /A", { "<<>>" }, { "End of file inside dictionary" } },
        { "<< /A ) >>", { "<<>>", "cmd:>>" }, { "Illegal character ')'" } },
        { "]", { "cmd:]" } },
    });
}

TEST(ParserTest, StrictModeTurnsRepairsIntoErrors)
{
    // The messages match lenient mode, but the object becomes an error and reading resumes at the
    // failure: after the bad key, 5, /A, 1 and >> come back one by one.
    check({
        { "[1 2", { "error" }, { "End of file inside array" }, true },
        { "<< /A 1", { "error" }, { "End of file inside dictionary" }, true },
        { "<< 5 /A 1 >>", { "error", "5", "/A", "1", "cmd:>>" }, { "Dictionary key must be a name object" }, true },
        { "<< /A ) >>", { "error", "error", "cmd:>>" }, { "Illegal character ')'" }, true },
    });
}

TEST(ParserTest, SimpleOnlyReturnsBrackets)
{
    Input in("[1] << >>");
    EXPECT_EQ(describe(in.parser.getObj(true, nullptr, CryptAlgorithm::rc4, 0, 0, 0)), "cmd:[");
    EXPECT_EQ(describe(in.parser.getObj(true, nullptr, CryptAlgorithm::rc4, 0, 0, 0)), "1");
    EXPECT_EQ(describe(in.parser.getObj(true, nullptr, CryptAlgorithm::rc4, 0, 0, 0)), "cmd:]");
    EXPECT_EQ(describe(in.parser.getObj(true, nullptr, CryptAlgorithm::rc4, 0, 0, 0)), "cmd:<<");
}

// Follows the first element of each array inwards. An innermost empty array fails the loop
// condition and is added at the end: [[]] counts 1 in the loop plus 1, while [[1]] counts 2 plus
// 0.
int depthOf(const Object &obj)
{
    int depth = 0;
    const Object *o = &obj;
    while (o->isArray() && o->arrayGetLength() > 0) {
        o = &o->arrayGetNF(0);
        ++depth;
    }
    return depth + (o->isArray() ? 1 : 0);
}

TEST(ParserTest, NestingStopsAtTheRecursionLimit)
{
    const std::string deep = std::string(600, '[') + "1" + std::string(600, ']') + " 7";
    {
        Input in(deep);
        Object obj = in.parser.getObj();
        ASSERT_TRUE(obj.isArray());
        EXPECT_EQ(depthOf(obj), 500);
    }
    {
        Input in("[1] 2");
        // The refused call consumes nothing, which is why the next call still finds the opening
        // bracket.
        EXPECT_TRUE(in.parser.getObj(500).isError());
        // The array at depth 499 is cut after its first token.
        EXPECT_EQ(describe(in.parser.getObj(499)), "[]");
        EXPECT_EQ(describe(in.parser.getObj()), "cmd:]");
        EXPECT_EQ(describe(in.parser.getObj()), "2");
    }
    {
        Input in("[1] 2");
        EXPECT_TRUE(in.parser.getObj(false, nullptr, CryptAlgorithm::rc4, 0, 0, 0, 499, true).isError());
    }
    {
        std::string dicts;
        for (int i = 0; i < 700; ++i) {
            dicts += "<< /K ";
        }
        dicts += "1";
        ErrorCapture errors;
        Input in(dicts);
        EXPECT_TRUE(in.parser.getObj().isDict());
    }
}

TEST(ParserTest, StreamsTakeTheirLength)
{
    // Length counts stored bytes, starting after the line end that follows the keyword: 6 hex
    // digits decode to the 3 bytes ABC. A negative Length gives an error and leaves the rest to be
    // read as plain tokens.
    check({
        { "<< /Length 5 >>\nstream\r\nhello\nendstream\n7", { "stream(hello)", "7" } },
        { "<< /Length 5 >> stream\nhello endstream", { "stream(hello)" } },
        { "<< /Length 5 >> stream\rhello endstream", { "stream(hello)" } },
        { "<< /Length 0 >> stream\nendstream", { "stream()" } },
        { "<< /Length 6 /Filter /ASCIIHexDecode >>\nstream\n414243\nendstream", { "stream(ABC)" } },
        { "<< /Length 2 /Filter /Foo >>\nstream\nab\nendstream", { "stream()" }, { "Unknown filter 'Foo'" } },
        { "<< /Length -1 >> stream\nab endstream", { "error", "cmd:>>", "cmd:stream", "cmd:ab", "cmd:endstream" } },
    });
}

TEST(ParserTest, StreamLengthRepairWithoutXRef)
{
    const std::string data = "0123456789abcdefghij";
    const std::string text = "<< /Length 10 >>\nstream\n" + data + "\nendstream\nendobj";
    // Length 10 ends inside the 20 data bytes, where the next token is abcdefghij and not
    // endstream. Without an XRef the repaired stream runs to the end of the input, yet the parser
    // itself carries on after byte 10, so the tail is returned as commands too.
    check({
        { text, { "stream(" + data + "\nendstream\nendobj)", "cmd:abcdefghij", "cmd:endstream", "cmd:endobj" }, { "Missing 'endstream' or incorrect stream length" } },
        { text, { "error", "cmd:abcdefghij", "cmd:endstream", "cmd:endobj" }, { "Missing 'endstream' or incorrect stream length" }, true },
        { "<< /Length /X >>\nstream\nendstream", { "stream()" }, { "Bad 'Length' attribute in stream" } },
        { "<< /Length /X >>\nstream\nendstream", { "error", "cmd:>>", "cmd:stream", "cmd:endstream" }, { "Bad 'Length' attribute in stream" }, true },
    });
    ErrorCapture errors;
    EXPECT_EQ(objects("<< /Length 1 >>\nstream\nab\nendstream", false, false), (std::vector<std::string> { "error", "cmd:>>", "cmd:stream", "cmd:ab", "cmd:endstream" }));
}

TEST(ParserTest, InlineImageDataIsNeverTokenised)
{
    std::string text = "BI /W 2 ID ";
    text += "\xff(";
    // The zero byte needs push_back, because appending a literal would stop at it. The lone
    // parenthesis before it would open a string and swallow EI if the data were tokenised.
    text.push_back('\0');
    text += " EI 5";
    Input in(text);
    EXPECT_EQ(describe(in.parser.getObj()), "cmd:BI");
    EXPECT_EQ(describe(in.parser.getObj()), "/W");
    EXPECT_EQ(describe(in.parser.getObj()), "2");
    EXPECT_EQ(describe(in.parser.getObj()), "cmd:ID");
    // Having returned ID, the parser must hold no token taken from the image bytes. The caller
    // reads them itself, and getObj then resumes at EI.
    Stream *str = in.parser.getStream();
    ASSERT_NE(str, nullptr);
    EXPECT_EQ(str->getChar(), 0xff);
    EXPECT_EQ(str->getChar(), '(');
    EXPECT_EQ(str->getChar(), 0);
    EXPECT_EQ(describe(in.parser.getObj()), "cmd:EI");
    EXPECT_EQ(describe(in.parser.getObj()), "5");
}

TEST(ParserTest, ContentStreamArrays)
{
    const std::string a = "1 2 [3";
    const std::string b = " 4] /N";
    auto *array = new Array(static_cast<XRef *>(nullptr));
    array->add(Object(static_cast<Stream *>(memStreamOver(a))));
    array->add(Object(static_cast<Stream *>(memStreamOver(b))));
    Object contents(array);
    Parser parser(nullptr, &contents, false);
    EXPECT_EQ(describe(parser.getObj()), "1");
    EXPECT_EQ(describe(parser.getObj()), "2");
    EXPECT_EQ(describe(parser.getObj()), "[3 4]");
    EXPECT_EQ(describe(parser.getObj()), "/N");
    EXPECT_TRUE(parser.getObj().isEOF());
}

// The object's number and generation go into the key, so getObj must be given the same pair, 7 and
// 0, to recover the plain text.
std::string encrypt(const std::string &plain, const unsigned char *key, int keyLength, CryptAlgorithm algo, Ref ref)
{
    EncryptStream enc(memStreamOver(plain), key, algo, keyLength, ref);
    return readAll(&enc);
}

TEST(ParserTest, StringsAndStreamsOfEncryptedDocumentsAreDecrypted)
{
    const unsigned char key[16] = { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16 };
    for (CryptAlgorithm algo : { CryptAlgorithm::rc4, CryptAlgorithm::aes128 }) {
        const Ref ref { 7, 0 };
        const std::string secret = encrypt("secret", key, 16, algo, ref);
        const std::string hex = "<" + hexBytes(secret) + ">";
        const std::string data = encrypt("payload", key, 16, algo, ref);
        const std::string text = hex + " << /Contents " + hex + " /T " + hex + " >> << /Type /Sig /Contents " + hex + " /T " + hex + " >> << /Length " +
            std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
        Input in(text);
        const auto next = [&](bool decryptString = true) { return describeWithData(in.parser.getObj(false, key, algo, 16, 7, 0, 0, false, decryptString)); };
        const std::string plain = "(" + hexBytes("secret") + ")";
        const std::string stored = "(" + hexBytes(secret) + ")";
        EXPECT_EQ(next(), plain);
        EXPECT_EQ(next(), "<</Contents " + plain + " /T " + plain + ">>");
        // The standard leaves the Contents of a signature dictionary unencrypted, so it must come
        // back as stored, while T beside it is still decrypted.
        EXPECT_EQ(next(), "<</Type /Sig /Contents " + stored + " /T " + plain + ">>");
        EXPECT_EQ(next(), "stream(payload)");
    }
}

TEST(ParserTest, GarbageNeverCrashes)
{
    // Nothing is compared: the test passes if every call returns. The fixed seed gives the same
    // inputs on each run.
    ErrorCapture errors;
    std::mt19937 rng(99);
    const std::vector<std::string> pieces = { "<<", ">>", "[", "]", "/K", "1", "0", "R", "(s)", "<41>", "stream\n", "endstream", "ID ", "obj", " ", "\n", "/Length 3", "/Filter /AHx", "-5", ")" };
    for (int round = 0; round < 500; ++round) {
        std::string text;
        const int n = static_cast<int>(rng() % 60);
        for (int i = 0; i < n; ++i) {
            text += pieces[rng() % pieces.size()];
            if (rng() % 8 == 0) {
                text.push_back(static_cast<char>(rng()));
            }
        }
        Input in(text, rng() % 2 == 0);
        for (int i = 0; i < 200; ++i) {
            Object obj = in.parser.getObj(false, nullptr, CryptAlgorithm::rc4, 0, 0, 0, 0, rng() % 2 == 0);
            if (obj.isStream()) {
                readAll(obj.getStream());
            }
            if (obj.isEOF()) {
                break;
            }
        }
    }
}

} // namespace
