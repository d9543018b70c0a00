/*
 * Checks how ImageStream unpacks sample data into one byte per sample. The tests read rows or
 * pixels from short in-memory streams and compare them with hand-worked values. Reads, skips and
 * resets all move the underlying stream, so their order decides which bytes come next.
 */
#include "syntax/ImageStream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "syntax/Stream.h"
#include "tests/syntax/StreamTestHelpers.h"

namespace {

// A null line becomes an empty vector, so a failed read shows up as a mismatch and not a crash.
std::vector<int> row(ImageStream &img, int n)
{
    unsigned char *line = img.getLine();
    if (!line) {
        return {};
    }
    return std::vector<int>(line, line + n);
}

TEST(ImageStreamTest, UnpacksEverySampleDepth)
{
    struct Case
    {
        int width, components, bits;
        std::vector<unsigned char> packed;
        std::vector<int> values;
    };
    // Samples are cut high bit first and may cross bytes. The second 30-bit sample starts with the
    // last two bits of 0x78 (00) and the first six of 0x9A (100110), giving 00100110, or 0x26.
    const std::vector<Case> cases = {
        { 3, 1, 1, { 0xA0 }, { 1, 0, 1 } },
        { 9, 1, 1, { 0xFF, 0x00 }, { 1, 1, 1, 1, 1, 1, 1, 1, 0 } },
        { 3, 1, 4, { 0x12, 0x30 }, { 1, 2, 3 } },
        { 5, 1, 2, { 0x1B, 0xC0 }, { 0, 1, 2, 3, 3 } },
        { 2, 3, 16, { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12 }, { 1, 3, 5, 7, 9, 11 } },
        { 2, 2, 8, { 9, 8, 7, 6 }, { 9, 8, 7, 6 } },
        // Deeper samples give their top 8 bits, as 16-bit ones do.
        { 2, 1, 12, { 0xAB, 0xCD, 0xEF }, { 0xAB, 0xDE } },
        { 2, 1, 30, { 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0 }, { 0x12, 0x26 } },
    };
    for (const Case &c : cases) {
        for (bool blocks : { true, false }) {
            std::string data(c.packed.begin(), c.packed.end());
            Stream *base = new MemStream(data.data(), 0, static_cast<long long>(data.size()), Object::null());
            std::unique_ptr<Stream> src(blocks ? base : new PassFilter(base));
            ImageStream img(src.get(), c.width, c.components, c.bits);
            ASSERT_TRUE(img.reset());
            EXPECT_EQ(row(img, static_cast<int>(c.values.size())), c.values) << c.bits << " bits, blocks " << blocks;
            img.close();
        }
    }
}

TEST(ImageStreamTest, MissingBytesReadAsAllBitsSet)
{
    const std::string data = "\x01\x02\x03";
    MemStream src(data.data(), 0, 3, Object::null());
    // Only three of the four bytes exist. The second sample reads as 0x03FF, whose top byte is
    // still 3.
    ImageStream img(&src, 2, 1, 16);
    img.reset();
    EXPECT_EQ(row(img, 2), (std::vector<int> { 1, 3 }));
    // Rewinds src, which img8 shares, so img8 starts at the first byte.
    img.reset();
    ImageStream img8(&src, 2, 1, 8);
    EXPECT_EQ(row(img8, 2), (std::vector<int> { 1, 2 }));
    EXPECT_EQ(row(img8, 2), (std::vector<int> { 3, 0xFF }));
    EXPECT_EQ(row(img8, 2), (std::vector<int> { 0xFF, 0xFF }));
}

TEST(ImageStreamTest, PixelsAndSkippedRows)
{
    const std::string data = "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c";
    MemStream src(data.data(), 0, 12, Object::null());
    ImageStream img(&src, 2, 3, 8);
    img.reset();
    unsigned char pixel[3];
    ASSERT_TRUE(img.getPixel(pixel));
    EXPECT_EQ(pixel[0], 1);
    ASSERT_TRUE(img.getPixel(pixel));
    EXPECT_EQ(pixel[2], 6);
    // A row takes 2 * 3 = 6 bytes. The pixels used the first row and this skips the second, so the
    // next pixel lies past the data.
    img.skipLine();
    ASSERT_TRUE(img.getPixel(pixel));
    EXPECT_EQ(pixel[0], 0xFF);
}

TEST(ImageStreamTest, ImpossibleSizesGiveNoRows)
{
    const std::string data = "abc";
    MemStream src(data.data(), 0, 3, Object::null());
    struct Case
    {
        int width, components, bits;
    };
    // 0x40000000 * 4 is 2^32 and 0x7FFFFFF0 * 16 also exceeds 32 bits. Neither may wrap round to a
    // size that looks usable.
    const std::vector<Case> cases = { { 3, 0, 8 }, { 3, 1, 0 }, { 0, 1, 8 }, { 0x40000000, 4, 8 }, { 0x7FFFFFF0, 1, 16 }, { -5, 1, 8 } };
    for (const Case &c : cases) {
        ImageStream img(&src, c.width, c.components, c.bits);
        EXPECT_EQ(img.getLine(), nullptr) << c.width << " " << c.components << " " << c.bits;
        unsigned char pixel[4];
        EXPECT_FALSE(img.getPixel(pixel));
        img.skipLine();
    }
}

} // namespace
