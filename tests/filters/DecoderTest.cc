/*
 * Feeds encoded bytes from memory to the ASCIIHex, ASCII85, LZW and RunLength decoders and
 * compares the decoded bytes, error messages and stream properties with expected values. The short
 * cases go through decode, which puts a decoder on top of a memory stream and drains it one
 * character at a time; tests that look ahead, read in blocks or stack decoders build the streams
 * themselves. Longer ASCII85 and LZW input comes from ascii85Encode and lzwCodes below, which
 * keeps these tests independent of the program's own encoders. Where messages matter, an
 * ErrorCapture has to exist before decoding starts, because it is queried afterwards.
 */
#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "filters/ASCII85Stream.h"
#include "filters/ASCIIHexStream.h"
#include "filters/LZWStream.h"
#include "filters/RunLengthStream.h"
#include "tests/filters/FilterTestData.h"
#include "tests/support/ErrorCapture.h"

namespace {

using test::Bytes;
using test::bytesOf;

// Arguments after the input go to the decoder's constructor behind the source stream; the LZW
// tests use this to set the early-change parameter, which comes last.
template<typename Decoder, typename... Args>
Bytes decode(const std::string &input, Args... args)
{
    Decoder decoder(test::memoryStream(bytesOf(input)), args...);
    return test::readByChar(decoder);
}

template<typename Decoder, typename... Args>
Bytes decode(const Bytes &input, Args... args)
{
    Decoder decoder(test::memoryStream(input), args...);
    return test::readByChar(decoder);
}

TEST(ASCIIHexStreamTest, DecodesPairsAndPadsAnOddFinalDigit)
{
    // A lone 6 before '>' is a high digit whose low digit counts as 0, giving 0x60. White space
    // may also split a pair, so "6\n1" is still 0x61, and text after '>' is not decoded.
    const struct
    {
        const char *input;
        Bytes output;
    } cases[] = {
        { "61 62 6>", { 0x61, 0x62, 0x60 } },
        { "6\n1\t62>ignored", { 0x61, 0x62 } },
        { "4a4B>", { 0x4a, 0x4b } },
        { ">", {} },
        { "", {} },
        // Data that end without '>' gain no byte after a complete pair; an
        // odd final digit is padded with 0 as if '>' followed it.
        { "6162", { 0x61, 0x62 } },
        { "6162  \n", { 0x61, 0x62 } },
        { "616", { 0x61, 0x60 } },
    };
    for (const auto &c : cases) {
        // A new capture for each case ties a stray message to the input that caused it.
        ErrorCapture errors;
        EXPECT_EQ(decode<ASCIIHexStream>(std::string(c.input)), c.output) << c.input;
        EXPECT_TRUE(errors.empty()) << c.input;
    }
}

TEST(ASCIIHexStreamTest, ReportsIllegalCharactersAndGoesOn)
{
    ErrorCapture errors;
    // The illegal 'g' (code 0x67, hence <67> in the message) fills a digit's place with value 0:
    // "6g" gives 0x60 and "41" stays a pair. Skipping it would pair 6 with 4 instead and give
    // 0x64, 0x10.
    EXPECT_EQ(decode<ASCIIHexStream>(std::string("6g41>")), Bytes({ 0x60, 0x41 }));
    ASSERT_EQ(errors.count(), 1u);
    EXPECT_EQ(errors.records()[0].text, "Illegal character <67> in ASCIIHex stream");
    EXPECT_EQ(errors.records()[0].category, syntaxError);
}

TEST(ASCIIHexStreamTest, LookCharDoesNotConsume)
{
    ASCIIHexStream hex(test::memoryStream(bytesOf("4142>")));
    ASSERT_TRUE(hex.reset());
    // The second look would return 0x42 if the first had moved the position.
    EXPECT_EQ(hex.lookChar(), 0x41);
    EXPECT_EQ(hex.lookChar(), 0x41);
    EXPECT_EQ(hex.getChar(), 0x41);
    EXPECT_EQ(hex.getChar(), 0x42);
    EXPECT_EQ(hex.lookChar(), EOF);
}

// An encoder written from the format's definition, for round trips.
std::string ascii85Encode(const Bytes &data)
{
    std::string out;
    for (size_t i = 0; i < data.size(); i += 4) {
        // Bytes missing from a final group count as zeros, and n then limits the output to n + 1
        // characters. The last byte of "Hello" becomes 0x6f000000, of which only the first two
        // digits, "DZ", are written.
        const size_t n = std::min<size_t>(4, data.size() - i);
        uint32_t t = 0;
        for (size_t k = 0; k < 4; ++k) {
            t = t << 8 | (k < n ? data[i + k] : 0);
        }
        // 'z' stands for four real zero bytes. A short group of zeros must be spelled out, or the
        // decoder would return four bytes for it.
        if (n == 4 && t == 0) {
            out += 'z';
            continue;
        }
        char group[5];
        // Division yields the lowest base 85 digit first, so the group is filled from its end.
        for (int k = 4; k >= 0; --k) {
            group[k] = static_cast<char>('!' + t % 85);
            t /= 85;
        }
        out.append(group, n + 1);
        if (i % 60 == 0) {
            out += '\n';
        }
    }
    return out + "~>";
}

TEST(ASCII85StreamTest, DecodesGroupsZerosAndShortFinalGroups)
{
    // A final group of one character, as in "!~>", carries no whole byte and decodes to nothing.
    // The last case passes its length, 13, because the NUL inside would otherwise end the string;
    // \000 takes just three octal digits, so the 7 after it is data.
    const struct
    {
        std::string input;
        Bytes output;
    } cases[] = {
        { "z~>", { 0, 0, 0, 0 } },
        { "87cURDZ~>", bytesOf("Hello") },
        { "87cUR DZ", bytesOf("Hello") },
        { "!~>", {} },
        { "~>", {} },
        { "", {} },
        { std::string("8\0007c\tUR\r\nDZ~>", 13), bytesOf("Hello") },
    };
    for (const auto &c : cases) {
        EXPECT_EQ(decode<ASCII85Stream>(c.input), c.output) << c.input;
    }
}

TEST(ASCII85StreamTest, RoundTripsEveryTailLength)
{
    // Lengths 400 to 411 leave each remainder modulo 4 three times. The zeros at offsets 8 to 15
    // cover two aligned groups and so put "zz" into the encoded text.
    for (size_t size = 0; size < 12; ++size) {
        Bytes data = test::makeRandom(size + 400, static_cast<unsigned>(size));
        std::fill_n(data.begin() + 8, 8, 0);
        EXPECT_EQ(decode<ASCII85Stream>(ascii85Encode(data)), data) << size;
    }
}

TEST(LZWStreamTest, DecodesTheStandardsExample)
{
    // As 9-bit codes this is 256, 45, 258, 258, 65, 259, 66, 257. The first 258 is used while it
    // is being defined, as 45 45; 259 then becomes 45 45 45.
    const Bytes code = { 0x80, 0x0b, 0x60, 0x50, 0x22, 0x0c, 0x0c, 0x85, 0x01 };
    EXPECT_EQ(decode<LZWStream>(code), Bytes({ 45, 45, 45, 45, 45, 65, 45, 45, 45, 66 }));
}

// Writes codes most significant bit first with the decoder's width rule, to
// check where the width changes.
Bytes lzwCodes(const std::vector<int> &codes, int earlyChange)
{
    Bytes out;
    uint32_t buffer = 0;
    int count = 0;
    // Number of the entry that the decoder would add next; 256 and 257 are taken by the clear and
    // end codes.
    int nextCode = 258;
    int width = 9;
    bool afterClear = true;
    for (int code : codes) {
        buffer = buffer << width | static_cast<uint32_t>(code);
        count += width;
        // Fewer than 8 bits stay pending after this loop, so a code of up to 12 bits fits into the
        // buffer; the cast drops bits already written.
        while (count >= 8) {
            out.push_back(static_cast<unsigned char>(buffer >> (count - 8)));
            count -= 8;
        }
        if (code == 256) {
            nextCode = 258;
            width = 9;
            afterClear = true;
            continue;
        }
        // The first code after a clear, or at the start, has no predecessor to form an entry with.
        // After k codes nextCode is therefore 257 + k until it reaches its cap.
        if (afterClear) {
            afterClear = false;
        } else if (nextCode < 4097) {
            ++nextCode;
        }
        // With earlyChange 0 the width becomes 10 when nextCode is 512, after 255 codes; with 1 it
        // does so at 511, after 254 codes. The sum gives 10, 11 or 12 bits for the three
        // thresholds.
        for (int threshold : { 512, 1024, 2048 }) {
            if (nextCode + earlyChange == threshold) {
                width = 10 + (threshold > 512) + (threshold > 1024);
            }
        }
    }
    if (count > 0) {
        out.push_back(static_cast<unsigned char>(buffer << (8 - count)));
    }
    return out;
}

TEST(LZWStreamTest, EarlyChangeZeroWidensOnlyAfterEntry511)
{
    // 300 literal codes add entries 258-556; code 257 ends the data.
    std::vector<int> codes;
    Bytes expected;
    for (int i = 0; i < 300; ++i) {
        codes.push_back(i % 256);
        expected.push_back(static_cast<unsigned char>(i % 256));
    }
    codes.push_back(257);
    // Both settings must read their own data alike. They part at the 255th code, which has 9 bits
    // with setting 0 and 10 with setting 1.
    EXPECT_EQ(decode<LZWStream>(lzwCodes(codes, 0), 1, 1, 1, 8, 0), expected);
    EXPECT_EQ(decode<LZWStream>(lzwCodes(codes, 1), 1, 1, 1, 8, 1), expected);
    // The widths differ, so the other setting misreads the data.
    EXPECT_NE(decode<LZWStream>(lzwCodes(codes, 0), 1, 1, 1, 8, 1), expected);
}

TEST(LZWStreamTest, ClearCodeAndRepeatedStringCode)
{
    // 'a', then code 258 (= "aa", not yet in the table), clear, 'b', 'b', 259.
    const Bytes data = lzwCodes({ 'a', 258, 256, 'b', 'b', 258, 257 }, 1);
    // The first part gives "a" and "aa". After the clear the second 'b' defines 258 again, now as
    // "bb", so the old entry must be gone for the result to end in four b's.
    EXPECT_EQ(decode<LZWStream>(data), bytesOf("aaabbbb"));
}

TEST(LZWStreamTest, UnexpectedCodeEndsTheDataWithAMessage)
{
    ErrorCapture errors;
    // After 'a' and 'b' the highest usable code is 259, the one about to be defined. 300 lies
    // beyond it, so decoding stops there and 'c' is not delivered.
    EXPECT_EQ(decode<LZWStream>(lzwCodes({ 'a', 'b', 300, 'c', 257 }, 1)), bytesOf("ab"));
    ASSERT_EQ(errors.count(), 1u);
    EXPECT_EQ(errors.records()[0].text, "Bad LZW stream - unexpected code");
}

TEST(LZWStreamTest, BlockReadsMatchSingleBytes)
{
    std::vector<int> codes = { 'x' };
    for (int i = 0; i < 2000; ++i) {
        // Each of the first 100 codes names the entry just being defined, so the strings grow from
        // 2 to 101 x's. Blocks of 7 bytes then have to stop and resume inside a string.
        codes.push_back(i < 100 ? 258 + i : 'a' + i % 26);
    }
    codes.push_back(257);
    const Bytes data = lzwCodes(codes, 1);
    LZWStream lzw(test::memoryStream(data));
    const Bytes bytes = test::readByChar(lzw);
    EXPECT_GT(bytes.size(), 2000u);
    EXPECT_EQ(test::readByBlocks(lzw, 7), bytes);
}

TEST(RunLengthStreamTest, DecodesLiteralAndRepeatRuns)
{
    // A length byte up to 127 announces that many literals plus one; above 128 the next byte is
    // repeated 257 minus that value, so 0xfe gives three. 0x80 ends the data, which leaves 'z'
    // unread.
    EXPECT_EQ(decode<RunLengthStream>(Bytes({ 0x02, 'a', 'b', 'c', 0xfe, 'x', 0x80, 'z' })), bytesOf("abcxxx"));
    EXPECT_EQ(decode<RunLengthStream>(Bytes({ 0x81, 'y' })), Bytes(128, 'y'));
    EXPECT_EQ(decode<RunLengthStream>(Bytes({})), Bytes({}));
}

TEST(RunLengthStreamTest, RunsCutByTheEndGiveOnlyTheBytesPresent)
{
    // 0x05 promises six literals but two follow, and 0xfd has no byte to repeat. Neither may add
    // made-up bytes to the output.
    EXPECT_EQ(decode<RunLengthStream>(Bytes({ 0x00, 'a', 0x05, 'b', 'c' })), bytesOf("abc"));
    EXPECT_EQ(decode<RunLengthStream>(Bytes({ 0x00, 'a', 0xfd })), bytesOf("a"));
    RunLengthStream rl(test::memoryStream({ 0x7f, 'q' }));
    EXPECT_EQ(test::readByBlocks(rl, 64), bytesOf("q"));
}

TEST(DecodersTest, PostScriptFilterTexts)
{
    auto hex = std::make_unique<ASCIIHexStream>(test::memoryStream({}));
    auto a85 = std::make_unique<ASCII85Stream>(test::memoryStream({}));
    auto lzw = std::make_unique<LZWStream>(test::memoryStream({}));
    auto lzw0 = std::make_unique<LZWStream>(test::memoryStream({}), 1, 1, 1, 8, 0);
    auto lzwPredicted = std::make_unique<LZWStream>(test::memoryStream({}), 12, 4, 1, 8, 1);
    auto rl = std::make_unique<RunLengthStream>(test::memoryStream({}));
    // The list type is spelled out because the pointers have different classes, from which no
    // common element type can be deduced.
    for (Stream *s : std::initializer_list<Stream *> { hex.get(), a85.get(), lzw.get(), lzw0.get(), rl.get() }) {
        EXPECT_FALSE(s->getPSFilter(1, " ").has_value());
    }
    EXPECT_EQ(hex->getPSFilter(2, " ").value_or("none"), " /ASCIIHexDecode filter\n");
    EXPECT_EQ(a85->getPSFilter(2, " ").value_or("none"), " /ASCII85Decode filter\n");
    EXPECT_EQ(lzw->getPSFilter(2, " ").value_or("none"), " << >> /LZWDecode filter\n");
    EXPECT_EQ(lzw0->getPSFilter(3, " ").value_or("none"), " << /EarlyChange 0 >> /LZWDecode filter\n");
    // With 12 as its first parameter the LZW stream offers no filter text even at level 2, unlike
    // the two LZW streams that pass or default to 1 there.
    EXPECT_FALSE(lzwPredicted->getPSFilter(2, " ").has_value());
    EXPECT_EQ(rl->getPSFilter(2, " ").value_or("none"), " /RunLengthDecode filter\n");

    EXPECT_FALSE(hex->holdsBinaryData());
    EXPECT_FALSE(a85->holdsBinaryData());
    EXPECT_TRUE(lzw->holdsBinaryData(false));
    EXPECT_TRUE(rl->holdsBinaryData(false));
    EXPECT_EQ(hex->getStreamType(), StreamType::asciiHex);
    EXPECT_EQ(a85->getStreamType(), StreamType::ascii85);
    EXPECT_EQ(lzw->getStreamType(), StreamType::lzw);
    EXPECT_EQ(rl->getStreamType(), StreamType::runLength);
}

TEST(DecodersTest, ChainedDecodersDecodeTheirSourcesOutput)
{
    // RunLength data carried as ASCIIHex.
    RunLengthStream rl(new ASCIIHexStream(test::memoryStream(bytesOf("02616263 FE78 80>"))));
    // The hex text yields 02 'a' 'b' 'c' FE 'x' 80, so the outer decoder sees a three-byte literal
    // run and a repeat of three.
    EXPECT_EQ(test::readByChar(rl), bytesOf("abcxxx"));
}

}
