/*
 * Runs the encoders over data in memory and checks their output against exact bytes, against the
 * program's own decoders, and against zlib and qpdf as independent ones. encode stacks an encoder
 * on a source that the caller keeps and drains it, and roundTripInputs supplies the shared inputs
 * for the decoding checks. Exact comparisons pin down line breaks, run records and end marks,
 * which a round trip alone would not notice. Other tests cover what stacked streams rely on: reset
 * starts the encoding again, and destroying an encoder leaves the source at the bottom alive.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include "filters/ASCII85Stream.h"
#include "filters/ASCIIHexStream.h"
#include "filters/Encoders.h"
#include "filters/FlateStream.h"
#include "filters/LZWStream.h"
#include "filters/RunLengthStream.h"
#include "tests/filters/FilterTestData.h"
#include "tests/support/ErrorCapture.h"
#include "tests/support/PdfBuilder.h"
#include "tests/support/ToolRunner.h"

namespace {

using test::Bytes;
using test::bytesOf;

template<typename Encoder, typename... Args>
Bytes encode(const Bytes &input, Args... args)
{
    // The source is owned here, since encoders do not delete it. Declared before the encoder, it
    // is also destroyed after it.
    std::unique_ptr<Stream> source(test::memoryStream(input));
    Encoder encoder(source.get(), args...);
    return test::readByChar(encoder);
}

// Turns encoded bytes into a string for comparison with literals.
std::string text(const Bytes &bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// Inputs that reach every boundary of the encoders: empty, partial groups,
// runs of exactly 128, literals of 128, and enough data for LZW to fill its
// code table several times.
std::vector<Bytes> roundTripInputs()
{
    std::vector<Bytes> inputs = { {}, { 7 }, { 1, 2 }, { 3, 3 }, { 1, 2, 3 }, { 0, 0, 0, 0 }, { 0, 0, 0, 0, 0 } };
    inputs.push_back(Bytes(128, 'a'));
    inputs.push_back(Bytes(129, 'a'));
    inputs.push_back(Bytes(300, 0));
    Bytes alternating;
    // Even positions hold 0 and odd ones an odd value, so no two neighbours are equal. The 300
    // bytes contain no run and force literals to be split at 128.
    for (int i = 0; i < 300; ++i) {
        alternating.push_back(static_cast<unsigned char>(i % 2 ? i : 0));
    }
    inputs.push_back(alternating);
    Bytes pairs;
    // The values 0, 0, 1, 1 up to 99, 99 make a chain of the shortest possible runs.
    for (int i = 0; i < 200; ++i) {
        pairs.push_back(static_cast<unsigned char>(i / 2));
    }
    inputs.push_back(pairs);
    inputs.push_back(test::makeText(5000));
    inputs.push_back(test::makeRandom(4095, 3));
    inputs.push_back(test::makeRandom(70000, 4));
    inputs.push_back(test::makeText(200000, 5));
    inputs.push_back(test::makeImageRows(300, 200, 3));
    return inputs;
}

TEST(EncoderTest, ASCIIHexLinesAndEnd)
{
    std::string line;
    for (int i = 0; i < 32; ++i) {
        line += "ab";
    }
    // 32 bytes make a full line of 64 digits. The other 8 of the 40 bytes give 16 digits, and '>'
    // follows them without another newline.
    EXPECT_EQ(text(encode<ASCIIHexEncoder>(Bytes(40, 0xab))), line + "\n" + line.substr(0, 16) + ">");
    EXPECT_EQ(text(encode<ASCIIHexEncoder>(Bytes {})), ">");
    EXPECT_EQ(text(encode<ASCIIHexEncoder>(Bytes { 0x00, 0x0f, 0xf0 })), "000ff0>");
}

TEST(EncoderTest, ASCII85Groups)
{
    EXPECT_EQ(text(encode<ASCII85Encoder>(Bytes { 0, 0, 0, 0 })), "z~>");
    EXPECT_EQ(text(encode<ASCII85Encoder>(bytesOf("Hello"))), "87cURDZ~>");
    EXPECT_EQ(text(encode<ASCII85Encoder>(Bytes {})), "~>");
    // A short final group of zeros is written out, never as "z".
    EXPECT_EQ(text(encode<ASCII85Encoder>(Bytes { 0, 0 })), "!!!~>");
    // 13 groups of five characters fill one line of 65.
    const std::string encoded = text(encode<ASCII85Encoder>(Bytes(56, 0xff)));
    EXPECT_EQ(encoded.find('\n'), 65u);
    EXPECT_EQ(encoded.substr(encoded.size() - 2), "~>");
}

TEST(EncoderTest, RunLengthRecords)
{
    EXPECT_EQ(encode<RunLengthEncoder>(bytesOf("abcxxx")), Bytes({ 0x02, 'a', 'b', 'c', 0xfe, 'x' }));
    // A repeat record covers at most 128 bytes: 200 splits into 128 and 72, with length bytes 257
    // - 128 = 0x81 and 257 - 72 = 0xb9. No 0x80 end byte follows here or in the other records.
    EXPECT_EQ(encode<RunLengthEncoder>(Bytes(200, 'q')), Bytes({ 0x81, 'q', 0xb9, 'q' }));
    EXPECT_EQ(encode<RunLengthEncoder>(bytesOf("z")), Bytes({ 0x00, 'z' }));
    EXPECT_EQ(encode<RunLengthEncoder>(Bytes {}), Bytes {});
    EXPECT_EQ(encode<RunLengthEncoder>(bytesOf("abb")), Bytes({ 0x00, 'a', 0xff, 'b' }));
}

TEST(EncoderTest, GrayConversions)
{
    // The first three components are weighted 3, 6 and 1 tenths and the fourth is added: 10, 20,
    // 30, 40 gives 40 + 18 = 58. The three bytes left at the end are not a whole pixel and give no
    // output.
    EXPECT_EQ(encode<CMYKGrayEncoder>(Bytes { 255, 255, 255, 0, 0, 0, 0, 0, 10, 20, 30, 40, 0, 0, 0 }),
              Bytes({ 255, 0, 40 + (30 + 120 + 30) / 10 }));
    // The same weights apply, but the result is subtracted from 255, so 255, 255, 255 gives 0 and
    // 10, 20, 30 gives 237. The single 9 at the end is dropped.
    EXPECT_EQ(encode<RGBGrayEncoder>(Bytes { 255, 255, 255, 0, 0, 0, 10, 20, 30, 9 }), Bytes({ 0, 255, 255 - (30 + 120 + 30) / 10 }));
}

TEST(EncoderTest, FixedLengthCutsAndLooks)
{
    std::unique_ptr<Stream> source(test::memoryStream(bytesOf("abcdef")));
    FixedLengthEncoder fixed(source.get(), 3);
    ASSERT_TRUE(fixed.reset());
    EXPECT_EQ(fixed.lookChar(), 'a');
    EXPECT_EQ(fixed.getChar(), 'a');
    EXPECT_EQ(fixed.getChar(), 'b');
    EXPECT_EQ(fixed.getChar(), 'c');
    // The source still holds "def"; looking ahead must respect the limit just as reading does.
    EXPECT_EQ(fixed.lookChar(), EOF);
    EXPECT_EQ(fixed.getChar(), EOF);
    // A negative length means no limit, and a length beyond the input adds no padding.
    EXPECT_EQ(text(encode<FixedLengthEncoder>(bytesOf("abcdef"), -1)), "abcdef");
    EXPECT_EQ(text(encode<FixedLengthEncoder>(bytesOf("ab"), 5)), "ab");
}

TEST(EncoderTest, StreamProperties)
{
    // One source can serve four encoders because only their properties are queried and nothing is
    // read.
    std::unique_ptr<Stream> source(test::memoryStream(bytesOf("x")));
    ASCIIHexEncoder hex(source.get());
    RunLengthEncoder rl(source.get());
    FixedLengthEncoder fixed(source.get(), 1);
    FlateEncoder flate(source.get());
    for (Stream *s : std::initializer_list<Stream *> { &hex, &rl, &fixed, &flate }) {
        EXPECT_EQ(s->getStreamType(), StreamType::other);
        EXPECT_TRUE(s->isEncoder());
        EXPECT_FALSE(s->getPSFilter(2, "").has_value());
    }
    EXPECT_FALSE(hex.holdsBinaryData());
    EXPECT_TRUE(rl.holdsBinaryData());
    EXPECT_TRUE(fixed.holdsBinaryData());
    EXPECT_TRUE(flate.holdsBinaryData());
    EXPECT_FALSE(source->isEncoder());
}

// Destroys only what it is told to: the encoders above it must not delete it.
class TrackedStream : public MemStream
{
public:
    TrackedStream(const char *data, int length, bool *destroyedA) : MemStream(data, 0, length, Object()), destroyed(destroyedA) { }
    ~TrackedStream() override { *destroyed = true; }

private:
    // Points to a flag of the caller, which has to outlive the stream because the destructor
    // writes to it.
    bool *destroyed;
};

TEST(EncoderTest, StackIsDestroyedFromItsTopAndLeavesTheSource)
{
    static const char data[] = "aaaabcd";
    bool destroyed = false;
    // The length 7 counts the letters without the terminating NUL.
    auto *bottom = new TrackedStream(data, 7, &destroyed);
    {
        // The middle encoder is handed to top and not deleted here; just the source at the bottom
        // remains the test's to free.
        auto *rl = new RunLengthEncoder(bottom);
        ASCII85Encoder top(rl);
        const Bytes encoded = test::readByChar(top);
        // Decoding undoes the layers in reverse: ASCII85 was applied last, so its decoder sits
        // next to the data.
        RunLengthStream decoded(new ASCII85Stream(test::memoryStream(encoded)));
        EXPECT_EQ(text(test::readByChar(decoded)), "aaaabcd");
    }
    // top went out of scope at the brace above, so a source deleted along with the stack would
    // show here, before the explicit delete.
    EXPECT_FALSE(destroyed);
    delete bottom;
    EXPECT_TRUE(destroyed);
}

TEST(EncoderTest, RoundTripsThroughOurDecoders)
{
    for (const Bytes &input : roundTripInputs()) {
        const std::string what = "input of " + std::to_string(input.size()) + " bytes";
        {
            ASCIIHexStream d(test::memoryStream(encode<ASCIIHexEncoder>(input)));
            EXPECT_EQ(test::readByChar(d), input) << what;
        }
        {
            ASCII85Stream d(test::memoryStream(encode<ASCII85Encoder>(input)));
            EXPECT_EQ(test::readByChar(d), input) << what;
        }
        {
            RunLengthStream d(test::memoryStream(encode<RunLengthEncoder>(input)));
            EXPECT_EQ(test::readByChar(d), input) << what;
        }
        {
            // The last argument must match the encoder, which widens its codes one entry early;
            // with 0 longer inputs would be misread.
            LZWStream d(test::memoryStream(encode<LZWEncoder>(input)), 1, 1, 1, 8, 1);
            EXPECT_EQ(test::readByChar(d), input) << what;
        }
        {
            FlateStream d(test::memoryStream(encode<FlateEncoder>(input)));
            EXPECT_EQ(test::readByChar(d), input) << what;
        }
    }
}

TEST(EncoderTest, FlateOutputInflatesWithZlib)
{
    for (const Bytes &input : roundTripInputs()) {
        const Bytes encoded = encode<FlateEncoder>(input);
        // A mistake shared by FlateEncoder and FlateStream would cancel out in a round trip, but
        // not with zlib. Completeness is checked apart from the bytes, as a stream without a
        // proper end could still yield all its data.
        const test::ZlibResult inflated = test::zlibInflate(encoded.data(), encoded.size(), input.size() + 1);
        EXPECT_TRUE(inflated.complete) << input.size();
        EXPECT_EQ(inflated.output, input) << input.size();
    }
}

TEST(EncoderTest, ResetRestartsTheEncoding)
{
    const Bytes input = test::makeText(40000, 9);
    std::unique_ptr<Stream> source(test::memoryStream(input));
    auto check = [&](Stream &encoder) {
        ASSERT_TRUE(encoder.reset());
        // Leaves the encoder in the middle of its output with state pending. The first full read
        // thus starts from a half-used encoder and the second from an exhausted one, and both have
        // to give the same bytes.
        for (int i = 0; i < 100; ++i) {
            encoder.getChar();
        }
        const Bytes first = test::readByChar(encoder);
        const Bytes second = test::readByBlocks(encoder, 777);
        EXPECT_EQ(first, second);
        EXPECT_FALSE(first.empty());
    };
    LZWEncoder lzw(source.get());
    check(lzw);
    // The source is at its end after the previous check, so resetting an encoder must rewind the
    // source too.
    FlateEncoder flate(source.get());
    check(flate);
    RunLengthEncoder rl(source.get());
    check(rl);
    ASCII85Encoder a85(source.get());
    check(a85);
}

// qpdf decodes what our encoders wrote, as stream data of a document.
TEST(EncoderTest, QpdfDecodesTheEncodedStreams)
{
    // A missing tool fails the test rather than skipping it.
    ASSERT_TRUE(haveTool("qpdf")) << "qpdf is needed as an independent decoder";
    const Bytes input = test::makeRandom(60000, 11);
    struct Case
    {
        const char *filter;
        Bytes encoded;
        // Object number of the stream in the document, filled in once the builder has added it and
        // used later to ask qpdf for that stream.
        int num = 0;
    };
    std::vector<Case> cases = {
        { "/ASCIIHexDecode", encode<ASCIIHexEncoder>(input) }, { "/ASCII85Decode", encode<ASCII85Encoder>(input) },
        { "/RunLengthDecode", encode<RunLengthEncoder>(input) }, { "/LZWDecode", encode<LZWEncoder>(input) },
        { "/FlateDecode", encode<FlateEncoder>(input) },
    };
    PdfBuilder builder;
    builder.addMinimalDocument();
    for (Case &c : cases) {
        // RunLengthDecode data without the end byte are complete for qpdf too.
        c.num = builder.addStream(std::string("/Filter ") + c.filter, text(c.encoded));
    }
    const std::string path = processTempDir() + "/encoded.pdf";
    {
        // The inner scope closes the file, and so flushes it, before qpdf opens it.
        std::ofstream file(path, std::ios::binary);
        file << builder.build();
    }
    for (const Case &c : cases) {
        int status = 0;
        const std::string decoded = runTool("qpdf --show-object=" + std::to_string(c.num) + " --filtered-stream-data " + shellQuote(path), &status);
        EXPECT_EQ(status, 0) << c.filter;
        // Comparing inside EXPECT_TRUE keeps 60000 binary bytes out of a failure message, which
        // reports the filter and decoded size instead.
        EXPECT_TRUE(decoded == text(input)) << c.filter << ": " << decoded.size() << " bytes";
    }
}

}
