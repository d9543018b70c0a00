#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <random>

#include "filters/JArithmeticDecoder.h"
#include "syntax/Stream.h"
#include "tests/filters/FilterTestData.h"
#include "tests/support/MQEncoder.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct CodedBits
{
    std::vector<int> contexts;
    std::vector<int> bits;
    Bytes data;
};

// Skewed bits in a few contexts, so that states move both ways and the coder
// emits 0xFF bytes (and so stuffing) now and then.
CodedBits codeRandomBits(int n, unsigned int seed, int numContexts)
{
    CodedBits coded;
    std::mt19937 rng(seed);
    MQEncoder enc(numContexts);
    for (int i = 0; i < n; ++i) {
        const int cx = static_cast<int>(rng() % static_cast<unsigned int>(numContexts));
        const int bit = static_cast<int>(rng() % 100) < (cx % 2 ? 90 : 15) ? 1 : 0;
        enc.encode(cx, bit);
        coded.contexts.push_back(cx);
        coded.bits.push_back(bit);
    }
    coded.data = enc.finish();
    return coded;
}

TEST(MQDecoder, DecodesWhatTheEncoderWrote)
{
    for (unsigned int seed = 1; seed <= 6; ++seed) {
        const CodedBits coded = codeRandomBits(20000, seed, 1 << (seed % 5 + 1));
        ByteCursor cursor(coded.data.data(), coded.data.size());
        MQDecoder decoder;
        decoder.attach(&cursor);
        decoder.initDecoder();
        MQContexts contexts(64);
        for (size_t i = 0; i < coded.bits.size(); ++i) {
            ASSERT_EQ(decoder.decodeBit(static_cast<unsigned int>(coded.contexts[i]), contexts), coded.bits[i]) << "seed " << seed << " bit " << i;
        }
    }
}

TEST(MQDecoder, CodedDataContainsStuffedBytes)
{
    // The round trip above is only convincing if the data exercise the 0xFF
    // cases of BYTEIN.
    int stuffed = 0;
    for (unsigned int seed = 1; seed <= 6; ++seed) {
        const Bytes data = codeRandomBits(20000, seed, 1 << (seed % 5 + 1)).data;
        for (size_t i = 0; i + 2 < data.size(); ++i) {
            stuffed += data[i] == 0xff;
        }
    }
    EXPECT_GT(stuffed, 0);
}

TEST(MQDecoder, IntegerAndSymbolIdProcedures)
{
    const std::vector<int> values = { 0, 1, 3, 4, 19, 20, 83, 84, 339, 340, 4435, 4436, 100000, INT_MAX, -1, -3, -4, -4436, -4437, INT_MIN + 1 };
    MQEncoder enc(1);
    MQEncoder::Table intTable(512);
    MQEncoder::Table idTable(1 << 9);
    for (int v : values) {
        enc.encodeInteger(intTable, v);
        enc.encodeSymbolId(idTable, 8, static_cast<unsigned int>(v) & 0xff);
    }
    enc.encodeInteger(intTable, 0, true);
    const Bytes data = enc.finish();

    ByteCursor cursor(data.data(), data.size());
    MQDecoder decoder;
    decoder.attach(&cursor);
    decoder.initDecoder();
    MQContexts intContexts(512);
    MQContexts idContexts(1 << 9);
    for (int v : values) {
        int decoded = 12345;
        ASSERT_TRUE(decoder.decodeInteger(&decoded, intContexts));
        EXPECT_EQ(decoded, v);
        EXPECT_EQ(decoder.decodeSymbolId(8, idContexts), static_cast<unsigned int>(v) & 0xff);
    }
    int oob = 12345;
    EXPECT_FALSE(decoder.decodeInteger(&oob, intContexts));
}

// T.88 E.3.4: from a marker on the decoder is fed 1 bits, whether its input
// is limited to a segment's length or not.
TEST(MQDecoder, MarkerEndsTheInputLimitedOrNot)
{
    const Bytes data = { 0x12, 0xff, 0x90, 0x34, 0x56, 0x78, 0x9a, 0xbc };
    for (bool limit : { false, true }) {
        std::unique_ptr<Stream> stream(test::memoryStream(data));
        ASSERT_TRUE(stream->reset());
        MQDecoder decoder;
        if (limit) {
            decoder.attachLimited(stream.get(), static_cast<int>(data.size()));
        } else {
            decoder.attach(stream.get());
        }
        decoder.initDecoder();
        MQContexts contexts(1);
        for (int i = 0; i < 200; ++i) {
            decoder.decodeBit(0, contexts);
        }
        EXPECT_EQ(decoder.bytesConsumed(), 3u) << "limited " << limit;
        // The 1 bits after a marker are the coded data's own end, not a
        // sign that the data ran out.
        EXPECT_FALSE(decoder.ranOut()) << "limited " << limit;
        EXPECT_TRUE(decoder.exhausted()) << "limited " << limit;
    }
}

// The JPEG 2000 code-block decoder's segments end in a forced 0xFF 0xFF: a
// marker to BYTEIN, where it stops reading and is fed 1 bits.
TEST(MQMemoryDecoder, ForcedEndIsAMarker)
{
    const CodedBits coded = codeRandomBits(5000, 3, 4);
    Bytes data(coded.data.begin(), coded.data.end() - 2);
    const size_t end = data.size();
    data.insert(data.end(), { 0xff, 0xff });
    MQMemoryDecoder decoder;
    decoder.start(data.data());
    unsigned char states[4] = {};
    for (size_t i = 0; i < coded.bits.size(); ++i) {
        ASSERT_EQ(decoder.decodeBit(states[coded.contexts[i]]), coded.bits[i]) << "bit " << i;
    }
    for (int i = 0; i < 1000; ++i) {
        decoder.decodeBit(states[0]);
    }
    EXPECT_EQ(decoder.pos, data.data() + end);
}

TEST(MQDecoder, ResumeReplacesOneBitsFedBeyondAnEmptySegment)
{
    const CodedBits coded = codeRandomBits(3000, 7, 4);
    std::unique_ptr<Stream> stream(test::memoryStream(coded.data));
    ASSERT_TRUE(stream->reset());
    MQDecoder decoder;
    decoder.attachLimited(stream.get(), 0);
    decoder.initDecoder();
    EXPECT_EQ(decoder.bytesConsumed(), 0u);
    decoder.resume(static_cast<int>(coded.data.size()));
    MQContexts contexts(4);
    for (size_t i = 0; i < coded.bits.size(); ++i) {
        ASSERT_EQ(decoder.decodeBit(static_cast<unsigned int>(coded.contexts[i]), contexts), coded.bits[i]) << "bit " << i;
    }
}

TEST(MQDecoder, ResumeContinuesAfterAShortFirstSegment)
{
    // Initialisation takes three bytes: a first segment of 1, 2 or 3 bytes is
    // overrun by two, by the look-ahead byte only, or not at all.
    const CodedBits coded = codeRandomBits(4000, 9, 8);
    for (int first : { 1, 2, 3 }) {
        std::unique_ptr<Stream> stream(test::memoryStream(coded.data));
        ASSERT_TRUE(stream->reset());
        MQDecoder decoder;
        decoder.attachLimited(stream.get(), first);
        decoder.initDecoder();
        decoder.resume(static_cast<int>(coded.data.size()) - first);
        MQContexts contexts(8);
        for (size_t i = 0; i < coded.bits.size(); ++i) {
            ASSERT_EQ(decoder.decodeBit(static_cast<unsigned int>(coded.contexts[i]), contexts), coded.bits[i]) << "first " << first << " bit " << i;
        }
    }
}

TEST(MQContexts, SizesAndCopies)
{
    EXPECT_FALSE(MQContexts(0).isValid());
    EXPECT_FALSE(MQContexts(-1).isValid());
    MQContexts contexts(16);
    ASSERT_TRUE(contexts.isValid());
    contexts.setState(3, 46, 1);
    auto copy = contexts.clone();
    EXPECT_EQ(copy->size(), 16);
    EXPECT_EQ(copy->data()[3], (46 << 1) | 1);
    MQContexts other(16);
    other.assign(contexts);
    EXPECT_EQ(other.data()[3], (46 << 1) | 1);
    other.clear();
    EXPECT_EQ(other.data()[3], 0);
}

} // namespace
