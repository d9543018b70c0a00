/*
 * Feeds FlateStream with data from zlib and with deflate bits written by hand, and checks both the
 * decoded bytes and the reported errors. flateOver puts a decoder on a memory stream; readByChar
 * and readByBlocks reset it first, so one decoder can be read several times. Handmade data usually
 * starts with fixedBlock, ends with symbol 256 and goes through zlibWrapped. Damaged and truncated
 * data is measured against what zlib itself can decode.
 */
#include "filters/FlateStream.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <memory>
#include <random>

#include "tests/filters/FilterTestData.h"
#include "tests/support/ErrorCapture.h"

namespace {

using test::Bytes;

// Predictor 1 means no prediction, so by default the inflated bytes come out unchanged.
std::unique_ptr<FlateStream> flateOver(const Bytes &data, int predictor = 1, int columns = 1, int colors = 1, int bits = 8)
{
    return std::make_unique<FlateStream>(test::memoryStream(data), predictor, columns, colors, bits);
}

// A zlib header followed by raw deflate data.
Bytes zlibWrapped(const Bytes &deflate)
{
    // Only the header is added. There is no Adler-32 trailer, so these tests also rely on the
    // decoder finishing without one.
    Bytes data = { 0x78, 0x9c };
    data.insert(data.end(), deflate.begin(), deflate.end());
    return data;
}

// Opens a final fixed-code block.
test::BitWriter fixedBlock()
{
    test::BitWriter writer;
    // The first bit marks the last block; the next two hold type 1, the fixed codes.
    writer.bits(1, 1).bits(1, 2);
    return writer;
}

TEST(FlateStreamTest, MatchesZlibForEveryLevelStrategyAndReadingStyle)
{
    const Bytes text = test::makeText(150000);
    const Bytes image = test::makeImageRows(200, 150, 4);
    // Level 0 produces stored blocks and Z_FIXED fixed codes. Z_HUFFMAN_ONLY uses no back
    // references, and Z_RLE only those of distance one.
    const struct
    {
        int level;
        int strategy;
    } settings[] = { { 0, Z_DEFAULT_STRATEGY }, { 1, Z_DEFAULT_STRATEGY }, { 6, Z_DEFAULT_STRATEGY }, { 9, Z_DEFAULT_STRATEGY },
                     { 6, Z_FIXED },            { 6, Z_HUFFMAN_ONLY },     { 6, Z_RLE },               { 6, Z_FILTERED } };
    for (const auto &setting : settings) {
        for (const Bytes *data : { &text, &image }) {
            auto flate = flateOver(test::zlibDeflate(*data, setting.level, setting.strategy, false));
            ErrorCapture errors;
            EXPECT_EQ(test::readByChar(*flate), *data) << setting.level << "/" << setting.strategy;
            // The same decoder is read again, so each reset must restart both the input and the
            // decoding state. The 70001-byte requests are larger than deflate's 32768-byte window,
            // so one call has to deliver more than a window's worth.
            EXPECT_EQ(test::readByBlocks(*flate, 1000), *data) << setting.level << "/" << setting.strategy;
            EXPECT_EQ(test::readByBlocks(*flate, 70001), *data) << setting.level << "/" << setting.strategy;
            EXPECT_TRUE(errors.empty());
        }
    }
}

TEST(FlateStreamTest, LookCharPeeksAndRawCharsPadWithEof)
{
    auto flate = flateOver(test::zlibDeflate(test::bytesOf("abc"), 6, Z_DEFAULT_STRATEGY, false));
    ASSERT_TRUE(flate->reset());
    EXPECT_EQ(flate->lookChar(), 'a');
    EXPECT_EQ(flate->getChar(), 'a');
    int raw[4];
    // Four values are requested with two bytes left; the remaining slots must be filled with EOF
    // and not left unset.
    flate->getRawChars(4, raw);
    EXPECT_EQ(raw[0], 'b');
    EXPECT_EQ(raw[1], 'c');
    EXPECT_EQ(raw[2], EOF);
    EXPECT_EQ(raw[3], EOF);
    EXPECT_EQ(flate->lookChar(), EOF);
    EXPECT_EQ(flate->getRawChar(), EOF);
}

TEST(FlateStreamTest, BadHeadersGiveNoData)
{
    // 0x789d leaves remainder 1 when divided by 31. 0x799c fails that test as well but must be
    // reported for its method, so the method is checked first. 0x78bb is 31 * 997 and passes both
    // checks, which leaves the dictionary bit as the only fault.
    const struct
    {
        Bytes data;
        const char *message;
    } cases[] = {
        { { 0x78, 0x9d, 0x03, 0x00 }, "Bad FCHECK in flate stream" },
        { { 0x79, 0x9c, 0x03, 0x00 }, "Unknown compression method in flate stream" },
        { { 0x78, 0xbb, 0x03, 0x00 }, "FDICT bit set in flate stream" },
        { {}, nullptr },
        { { 0x78 }, nullptr },
    };
    for (const auto &c : cases) {
        ErrorCapture errors;
        auto flate = flateOver(c.data);
        EXPECT_FALSE(flate->reset());
        EXPECT_EQ(flate->getChar(), EOF);
        // Input too short to hold a header makes reset fail without any report.
        if (c.message) {
            ASSERT_EQ(errors.count(), 1u);
            EXPECT_EQ(errors.records()[0].text, c.message);
            EXPECT_EQ(errors.records()[0].category, syntaxError);
        } else {
            EXPECT_TRUE(errors.empty());
        }
    }
}

TEST(FlateStreamTest, StoredBlockWithWrongNlenIsStillCopied)
{
    // The length 3 should be followed by its complement 0xfffc; 0x1234 is written instead. The
    // decoder reports the mismatch but trusts the length and copies all three bytes.
    const Bytes data = zlibWrapped(test::BitWriter().bits(1, 1).bits(0, 2).alignToByte().bits(3, 16).bits(0x1234, 16).byte('a').byte('b').byte('c').finish());
    ErrorCapture errors;
    auto flate = flateOver(data);
    EXPECT_EQ(test::readByChar(*flate), test::bytesOf("abc"));
    ASSERT_EQ(errors.count(), 1u);
    EXPECT_EQ(errors.records()[0].text, "Bad uncompressed block length in flate stream");
}

TEST(FlateStreamTest, DynamicBlockMayStartItsLengthsWithARepeat)
{
    // Code-length code: symbols 0, 1, 16 and 18 with 2 bits each (codes 00,
    // 01, 10, 11 in that order). HCLEN covers the order up to symbol 1.
    test::BitWriter w;
    // After the final bit and type 2, the counts are 257 literal/length codes, 1 distance code and
    // 14 + 4 = 18 code-length entries. The lengths sent below must therefore add up to 258.
    w.bits(1, 1).bits(2, 2).bits(0, 5).bits(0, 5).bits(14, 4);
    const int order[] = { 16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1 };
    for (int symbol : order) {
        w.bits(symbol == 0 || symbol == 1 || symbol == 16 || symbol == 18 ? 2 : 0, 3);
    }
    // 16 first repeats the length 0 six times; then zeros up to 'a', which
    // gets length 1, zeros up to 256, which gets length 1, and no distance code.
    w.code(2, 2).bits(3, 2);
    // Symbol 18 stands for 11 zeros plus its seven extra bits. Here 6 + 91 = 97 entries are done,
    // so the next one belongs to 'a'; after it, 98 + 138 + 20 = 256 leads to the end symbol.
    w.code(3, 2).bits(91 - 11, 7);
    w.code(1, 2);
    w.code(3, 2).bits(138 - 11, 7);
    w.code(3, 2).bits(20 - 11, 7);
    w.code(1, 2);
    w.code(0, 2);
    // Two symbols of length 1 get their codes in symbol order: 0 for 'a' and 1 for 256. The bits
    // read 'a', 'a', end.
    w.code(0, 1).code(0, 1).code(1, 1);
    ErrorCapture errors;
    auto flate = flateOver(zlibWrapped(w.finish()));
    EXPECT_EQ(test::readByChar(*flate), test::bytesOf("aa"));
    EXPECT_TRUE(errors.empty());
}

TEST(FlateStreamTest, ReferenceBeforeTheFirstByteReadsZerosOnEveryPass)
{
    // Distance 1 before any output, then over 32768 bytes of 'x' so that a
    // window left over from the first pass would be full of them.
    test::BitWriter w = fixedBlock();
    // Symbol 257 is a match of length 3 and distance symbol 0 means distance 1, which points
    // before the start of the output. The decoder must supply three zeros there.
    w.fixedLiteral(257).fixedDistance(0).fixedLiteral('x');
    for (int i = 0; i < 160; ++i) {
        // Symbol 285 copies 258 bytes, so the loop yields 160 * 258 = 41280, enough to overwrite
        // the whole window.
        w.fixedLiteral(285).fixedDistance(0);
    }
    w.fixedLiteral(256);
    auto flate = flateOver(zlibWrapped(w.finish()));
    Bytes expected = { 0, 0, 0 };
    expected.resize(3 + 1 + 160 * 258, 'x');
    EXPECT_EQ(test::readByChar(*flate), expected);
    // The second pass gives zeros again only if the reset clears what the first left in the
    // window.
    EXPECT_EQ(test::readByBlocks(*flate, 4096), expected);
}

TEST(FlateStreamTest, FixedCodeLengths286And287CopyTheLongestMatch)
{
    for (int symbol : { 286, 287 }) {
        test::BitWriter w = fixedBlock();
        // The fixed code has room for 286 and 287 but deflate gives them no length. The decoder
        // treats them like 285: one 'q' plus 258 copies makes 259.
        w.fixedLiteral('q').fixedLiteral(symbol).fixedDistance(0).fixedLiteral(256);
        auto flate = flateOver(zlibWrapped(w.finish()));
        EXPECT_EQ(test::readByChar(*flate), Bytes(259, 'q')) << symbol;
    }
}

TEST(FlateStreamTest, DistanceSymbols30And31EndTheData)
{
    for (int symbol : { 30, 31 }) {
        test::BitWriter w = fixedBlock();
        // Distance symbols 30 and 31 have no distance assigned. Decoding has to stop at the match,
        // so the 's' behind it must not appear, and the report is the same as for data that ends
        // too early.
        w.fixedLiteral('q').fixedLiteral('r').fixedLiteral(257).fixedDistance(symbol).fixedLiteral('s').fixedLiteral(256);
        ErrorCapture errors;
        auto flate = flateOver(zlibWrapped(w.finish()));
        EXPECT_EQ(test::readByChar(*flate), test::bytesOf("qr")) << symbol;
        ASSERT_EQ(errors.count(), 1u);
        EXPECT_EQ(errors.records()[0].text, "Unexpected end of file in flate stream");
    }
}

TEST(FlateStreamTest, BadBlockTypeAndBadDynamicTableAreReported)
{
    {
        ErrorCapture errors;
        // Block type 3 is reserved in deflate.
        auto flate = flateOver(zlibWrapped(test::BitWriter().bits(1, 1).bits(3, 2).finish()));
        EXPECT_TRUE(test::readByChar(*flate).empty());
        ASSERT_EQ(errors.count(), 1u);
        EXPECT_EQ(errors.records()[0].text, "Bad block header in flate stream");
    }
    {
        // HDIST 31 is beyond the 30 distance codes.
        ErrorCapture errors;
        auto flate = flateOver(zlibWrapped(test::BitWriter().bits(1, 1).bits(2, 2).bits(0, 5).bits(30, 5).bits(0, 4).bits(0, 24).finish()));
        EXPECT_TRUE(test::readByChar(*flate).empty());
        // One bad table is reported twice, first for the table and then for the block that needed
        // it.
        ASSERT_EQ(errors.count(), 2u);
        EXPECT_EQ(errors.records()[0].text, "Bad dynamic code table in flate stream");
        EXPECT_EQ(errors.records()[1].text, "Bad block header in flate stream");
    }
}

TEST(FlateStreamTest, TruncatedStreamDeliversEveryByteBeforeTheCut)
{
    const Bytes text = test::makeText(100000);
    for (int level : { 0, 1, 9 }) {
        const Bytes deflated = test::zlibDeflate(text, level, Z_DEFAULT_STRATEGY, false);
        const size_t cut = deflated.size() * 2 / 3;
        // zlib decodes the same cut data as far as it can: we get at least as far.
        const Bytes reference = test::zlibInflate(deflated.data(), cut, text.size()).output;

        ErrorCapture errors;
        auto flate = flateOver(Bytes(deflated.begin(), deflated.begin() + cut));
        const Bytes decoded = test::readByChar(*flate);
        // zlib's output sets the lower bound. The upper bound must hold before the comparison
        // below, which would otherwise read past the end of text.
        ASSERT_GE(decoded.size(), reference.size()) << level;
        ASSERT_LE(decoded.size(), text.size()) << level;
        EXPECT_TRUE(std::equal(decoded.begin(), decoded.end(), text.begin())) << level;
        EXPECT_TRUE(errors.contains("Unexpected end of file in flate stream")) << level;
    }
}

TEST(FlateStreamTest, CorruptedDataAgreesWithZlibUpToWhereZlibStops)
{
    const Bytes text = test::makeText(30000, 5);
    // The fixed seed damages the same positions on every run, so the level and round in a failure
    // message identify the case.
    std::mt19937 random(7);
    for (int level : { 1, 6, 9 }) {
        const Bytes deflated = test::zlibDeflate(text, level, level == 1 ? Z_FIXED : Z_DEFAULT_STRATEGY, false);
        for (int round = 0; round < 60; ++round) {
            Bytes damaged = deflated;
            // Starts at 2 to keep the zlib header intact. The XOR value lies between 1 and 255,
            // never 0, so the chosen byte really changes.
            const size_t at = 2 + random() % (damaged.size() - 2);
            damaged[at] ^= static_cast<unsigned char>(1 + random() % 255);

            const Bytes reference = test::zlibInflate(damaged.data(), damaged.size(), 200000).output;

            ErrorCapture errors;
            auto flate = flateOver(damaged);
            const Bytes decoded = test::readByBlocks(*flate, 8192);
            // The decoder may go on where zlib gives up, or stop earlier, so only the shorter
            // length is compared.
            const size_t common = std::min(decoded.size(), reference.size());
            EXPECT_TRUE(std::equal(decoded.begin(), decoded.begin() + common, reference.begin())) << level << " " << round;
        }
    }
}

TEST(FlateStreamTest, InlineImageDataIsNotReadPastItsEnd)
{
    const Bytes pixels = test::makeImageRows(40, 30, 3);
    for (int level : { 0, 6 }) {
        Bytes content = test::zlibDeflate(pixels, level, Z_DEFAULT_STRATEGY, false);
        const size_t compressedSize = content.size();
        const Bytes tail = test::bytesOf("\nEI Q");
        content.insert(content.end(), tail.begin(), tail.end());
        std::unique_ptr<Stream> contentStream(test::memoryStream(content));
        contentStream->reset();
        // The embedded stream reads from contentStream, which the test still owns and needs for
        // its position afterwards. It is declared before the decoder and so is destroyed after it.
        auto flate = std::make_unique<FlateStream>(new EmbedStream(contentStream.get(), Object(), false, 0, true));
        EXPECT_EQ(test::readByBlocks(*flate, 500), pixels);
        // At most the Adler-32 trailer has been touched.
        EXPECT_LE(contentStream->getPos(), static_cast<long long>(compressedSize)) << level;
    }
}

TEST(FlateStreamTest, PredictorTwelveWithThreeColumns)
{
    // Rows of tag 2 (Up) plus three bytes.
    const Bytes rows = { 2, 1, 2, 3, 2, 1, 1, 1, 0, 9, 9, 9 };
    // The second row adds 1 to each byte above it, giving 2 3 4. The third has tag 0 and is taken
    // as it stands, so the tag in each row decides and not the predictor number 12.
    auto flate = flateOver(test::zlibDeflate(rows, 6, Z_DEFAULT_STRATEGY, false), 12, 3);
    EXPECT_EQ(test::readByChar(*flate), Bytes({ 1, 2, 3, 2, 3, 4, 9, 9, 9 }));
}

TEST(FlateStreamTest, PostScriptFilterNeedsLevelThreeAndNoPredictor)
{
    const Bytes data = test::zlibDeflate(test::bytesOf("x"), 6, Z_DEFAULT_STRATEGY, false);
    EXPECT_FALSE(flateOver(data)->getPSFilter(2, "  ").has_value());
    // The result is held by value, since the temporary decoder is gone after this statement. The
    // indent passed in comes back at the front of the text.
    const std::optional<std::string> text = flateOver(data)->getPSFilter(3, "  ");
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, "  << >> /FlateDecode filter\n");
    EXPECT_FALSE(flateOver(data, 12, 3)->getPSFilter(3, "  ").has_value());
    EXPECT_EQ(flateOver(data)->getStreamType(), StreamType::flate);
}

TEST(FlateStreamTest, ResetEncodedLeavesNoDecodedData)
{
    auto flate = flateOver(test::zlibDeflate(test::bytesOf("hello"), 6, Z_DEFAULT_STRATEGY, false));
    ASSERT_TRUE(flate->reset());
    EXPECT_EQ(flate->getChar(), 'h');
    // Goes back to the start of the compressed bytes: the next encoded byte is the header's 0x78,
    // while getChar must not hand out the rest of "hello" decoded earlier.
    EXPECT_TRUE(flate->resetEncoded());
    EXPECT_EQ(flate->getChar(), EOF);
    EXPECT_EQ(flate->getEncodedChar(), 0x78);
}

}
