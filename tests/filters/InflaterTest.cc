/*
 * Checks the Inflater by round trips: zlib compresses known data, a VectorInput feeds the result
 * to an Inflater, and the output and recorded faults are compared with what is expected. After
 * start(), inflate() is called until it returns an empty piece, which marks the end of good data
 * and of broken data alike, so only the fault list tells the two apart. Most tests run in both
 * input modes, read-ahead and exact, which must give the same bytes. Cases that zlib would not
 * write are put together bit by bit with BitWriter, and one test looks at a Huffman table
 * directly.
 */
#include "filters/Inflater.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "tests/filters/FilterTestData.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Hands out the data in pieces of at most chunk bytes and records the faults.
class VectorInput : public InflateInput
{
public:
    explicit VectorInput(Bytes dataA, int chunkA = 1 << 30) : data(std::move(dataA)), chunk(chunkA) { }

    int read(unsigned char *buffer, int n) override
    {
        // Once pos reaches the end of data the remaining size is 0, so the count returned is 0,
        // which is how the inflater learns that the input is over.
        const int count = std::min<int>({ n, chunk, static_cast<int>(data.size() - pos) });
        std::copy_n(data.begin() + pos, count, buffer);
        pos += count;
        // Records the size asked for, not the size delivered, so a small chunk or a nearly empty
        // input cannot hide a large request.
        maxRequest = std::max(maxRequest, n);
        return count;
    }
    void reportFault(InflateFault fault) override { faults.push_back(fault); }

    Bytes data;
    int chunk;
    size_t pos = 0;
    int maxRequest = 0;
    std::vector<InflateFault> faults;
};

// Appends each piece before asking for the next one. start() must have been called already, and a
// second call without a new start() is not a new pass.
Bytes inflateAll(Inflater &inflater)
{
    Bytes result;
    for (auto piece = inflater.inflate(); !piece.empty(); piece = inflater.inflate()) {
        result.insert(result.end(), piece.begin(), piece.end());
    }
    return result;
}

// Builds a fresh input and inflater per call, so no window or fault carries over from one decode
// to the next. A given fault list is overwritten, not added to.
Bytes inflateRaw(const Bytes &deflated, std::vector<InflateFault> *faults = nullptr, bool exact = false, int chunk = 1 << 30)
{
    VectorInput input(deflated, chunk);
    Inflater inflater(input);
    inflater.start(exact);
    Bytes result = inflateAll(inflater);
    if (faults) {
        *faults = input.faults;
    }
    return result;
}

// Settings that push zlib towards different block types: level 0 only stores, and Z_FIXED rules
// out dynamic codes.
struct ZlibCase
{
    const char *name;
    int level;
    int strategy;
};

const ZlibCase zlibCases[] = {
    { "stored", 0, Z_DEFAULT_STRATEGY },  { "fixed", 6, Z_FIXED }, { "dynamic", 9, Z_DEFAULT_STRATEGY },
    { "fast", 1, Z_DEFAULT_STRATEGY },    { "huffmanOnly", 6, Z_HUFFMAN_ONLY }, { "rle", 6, Z_RLE },
};

TEST(InflaterTest, DecodesEveryZlibBlockTypeOnEveryKindOfData)
{
    const std::vector<std::pair<const char *, Bytes>> inputs = {
        { "empty", {} },
        { "text", test::makeText(300000) },
        { "image", test::makeImageRows(301, 257, 3) },
        { "random", test::makeRandom(100000, 7) },
        { "zeros", Bytes(200000, 0) },
    };
    for (const ZlibCase &zc : zlibCases) {
        for (const auto &[name, data] : inputs) {
            const Bytes deflated = test::zlibDeflate(data, zc.level, zc.strategy, true);
            std::vector<InflateFault> faults;
            EXPECT_EQ(inflateRaw(deflated, &faults), data) << zc.name << " " << name;
            EXPECT_TRUE(faults.empty()) << zc.name << " " << name;
            // Short reads must not be taken for the end of the data: here every refill brings at
            // most 3 bytes, however many were asked for.
            EXPECT_EQ(inflateRaw(deflated, nullptr, false, 3), data) << zc.name << " " << name << " in 3-byte pieces";
        }
    }
}

TEST(InflaterTest, ExactInputNeverAsksForMoreThanOneByteAtATime)
{
    const Bytes data = test::makeText(50000);
    for (const ZlibCase &zc : zlibCases) {
        const Bytes deflated = test::zlibDeflate(data, zc.level, zc.strategy, true);
        // Two bytes after the end give the inflater something to overread. Without them pos could
        // not pass deflated.size() and the last check of the loop would prove nothing.
        Bytes padded = deflated;
        padded.insert(padded.end(), { 'E', 'I' });
        VectorInput input(padded);
        Inflater inflater(input);
        inflater.start(true);
        EXPECT_EQ(inflateAll(inflater), data) << zc.name;
        // Stored blocks ask for their own bytes in one go; codes for single bytes.
        if (zc.level != 0) {
            EXPECT_EQ(input.maxRequest, 1) << zc.name;
        }
        EXPECT_LE(input.pos, deflated.size()) << zc.name;
    }
}

TEST(InflaterTest, MixedBlocksAndFlushesKeepTheByteAlignmentOfStoredBlocks)
{
    const Bytes text = test::makeText(80000);
    z_stream z {};
    // Negative window bits make zlib write raw deflate data with a 32 KB window and no header or
    // checksum.
    ASSERT_EQ(deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // Far more room than 80000 bytes of text need, so each deflate() call takes its whole input
    // and pos can simply advance by n.
    Bytes deflated(200000);
    z.next_out = deflated.data();
    z.avail_out = static_cast<uInt>(deflated.size());
    const int flushes[] = { Z_SYNC_FLUSH, Z_FULL_FLUSH, Z_BLOCK, Z_PARTIAL_FLUSH, Z_NO_FLUSH };
    size_t pos = 0;
    int step = 0;
    while (pos < text.size()) {
        const size_t n = std::min<size_t>(997 + step * 13, text.size() - pos);
        // Steps 2, 7, 12 and so on switch the settings. Step 2 gives level 9 with the default
        // strategy, step 7 level 0, and step 12 level 9 with fixed codes, so stored and coded
        // blocks meet at varying bit offsets.
        if (step % 5 == 2) {
            deflateParams(&z, step % 2 ? 0 : 9, step % 3 ? Z_DEFAULT_STRATEGY : Z_FIXED);
        }
        z.next_in = const_cast<unsigned char *>(text.data() + pos);
        z.avail_in = static_cast<uInt>(n);
        ASSERT_NE(deflate(&z, flushes[step % 5]), Z_STREAM_ERROR);
        pos += n;
        ++step;
    }
    ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    deflated.resize(z.total_out);
    deflateEnd(&z);

    EXPECT_EQ(inflateRaw(deflated), text);
    EXPECT_EQ(inflateRaw(deflated, nullptr, true), text);
}

TEST(InflaterTest, TruncatedDataDeliversEverythingBeforeTheCut)
{
    const Bytes text = test::makeText(40000);
    for (const ZlibCase &zc : zlibCases) {
        const Bytes deflated = test::zlibDeflate(text, zc.level, zc.strategy, true);
        // Even the cut of a single byte loses something needed: a stored byte or part of the last
        // end-of-block code.
        for (size_t cut : { deflated.size() / 3, deflated.size() / 2, deflated.size() - 1 }) {
            const Bytes truncated(deflated.begin(), deflated.begin() + cut);
            std::vector<InflateFault> faults;
            const Bytes out = inflateRaw(truncated, &faults);
            // Must stop the test on failure, as std::equal below would otherwise read past the end
            // of text.
            ASSERT_LE(out.size(), text.size());
            EXPECT_TRUE(std::equal(out.begin(), out.end(), text.begin())) << zc.name << " cut " << cut;
            EXPECT_FALSE(faults.empty()) << zc.name << " cut " << cut;
            EXPECT_EQ(faults.back(), InflateFault::unexpectedEnd) << zc.name << " cut " << cut;
            // Exact and read-ahead input decode the same prefix.
            EXPECT_EQ(inflateRaw(truncated, nullptr, true), out) << zc.name << " cut " << cut;
        }
    }
}

TEST(InflaterTest, CorruptedDataNeverCrashesAndMatchesInBothInputModes)
{
    const Bytes text = test::makeText(20000);
    // The fixed seed repeats the same damage on every run, so a reported round can be reproduced.
    std::mt19937 random(42);
    for (const ZlibCase &zc : zlibCases) {
        const Bytes deflated = test::zlibDeflate(text, zc.level, zc.strategy, true);
        for (int round = 0; round < 40; ++round) {
            Bytes damaged = deflated;
            for (int k = 0; k < 3; ++k) {
                // The mask is 1 to 255, never 0, so each hit changes its byte.
                damaged[random() % damaged.size()] ^= static_cast<unsigned char>(1 + random() % 255);
            }
            std::vector<InflateFault> fastFaults, exactFaults;
            const Bytes fast = inflateRaw(damaged, &fastFaults);
            const Bytes exact = inflateRaw(damaged, &exactFaults, true);
            // Damaged data has no known right output, so the two modes are held against each
            // other, including the order of their faults.
            EXPECT_EQ(fast, exact) << zc.name << " round " << round;
            EXPECT_EQ(fastFaults, exactFaults) << zc.name << " round " << round;
        }
    }
}

TEST(InflaterTest, EveryStartClearsTheWindow)
{
    // 70000 bytes exceed the 32 KB window, so after the first pass it holds nothing but x.
    VectorInput input(test::zlibDeflate(Bytes(70000, 'x'), 9, Z_DEFAULT_STRATEGY, true));
    Inflater inflater(input);
    inflater.start(false);
    EXPECT_EQ(inflateAll(inflater).size(), 70000u);

    // A final fixed block whose first symbol copies 3 bytes from distance 1,
    // before any byte was produced: zeros, not the x of the first pass.
    input.data = test::BitWriter().bits(1, 1).bits(1, 2).fixedLiteral(257).fixedDistance(0).fixedLiteral(256).finish();
    // The inflater still reads from this same object, so the new data and the rewound position
    // must be in place before it starts again.
    input.pos = 0;
    inflater.start(false);
    EXPECT_EQ(inflateAll(inflater), Bytes(3, 0));
    // A distance reaching back before the first output byte is not reported as a fault.
    EXPECT_TRUE(input.faults.empty());
}

TEST(HuffmanTableTest, OversubscribedCodesLetLaterCodesWin)
{
    // Three codes of length 1: the third gets code 2, whose low bit 0 is the
    // first code's, so it takes over index 0.
    std::vector<uint32_t> storage;
    const uint8_t lengths[] = { 1, 1, 1 };
    const HuffmanTable table = huffman::build(lengths, huffman::Alphabet::codeLength, storage);
    EXPECT_EQ(table.maxLen, 1);
    EXPECT_EQ(huffman::symbolOf(table.entries[0]), 2);
    // Symbol 1 has code 1, whose low bit differs from that of code 2, so it keeps its entry.
    EXPECT_EQ(huffman::symbolOf(table.entries[1]), 1);
}

}

TEST(InflaterTest, DynamicBlockHeaderCutShortIsReported)
{
    // A final dynamic block whose data ends inside its code counts: HLIT and
    // HDIST are there, HCLEN is not.
    const Bytes deflated = test::BitWriter().bits(1, 1).bits(2, 2).bits(29, 5).bits(29, 5).finish();
    for (bool exact : { false, true }) {
        std::vector<InflateFault> faults;
        EXPECT_TRUE(inflateRaw(deflated, &faults, exact).empty());
        ASSERT_FALSE(faults.empty());
        // Searches the whole list because other faults may be recorded beside this one.
        EXPECT_NE(std::find(faults.begin(), faults.end(), InflateFault::badDynamicTable), faults.end()) << exact;
    }
}
