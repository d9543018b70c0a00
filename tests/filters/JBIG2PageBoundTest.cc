#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "filters/JBIG2Stream.h"
#include "syntax/Dict.h"
#include "tests/filters/FilterTestData.h"
#include "tests/filters/JBIG2CorpusStreams.h"
#include "tests/filters/JBIG2TestData.h"
#include "tests/support/JBIG2TextEncoder.h"
#include "tests/support/ErrorCapture.h"

// An image consumes rows of its own /Width and /Height from the JBIG2 page,
// whatever size the page information declares: the page is bounded by the
// bytes those rows take, and the bytes read stay those of the whole page.
namespace {

using namespace jbig2test;

// The filter's output over data whose stream dictionary gives the image size
// (none when width is 0).
Bytes filtered(const Bytes &data, int width, int height, const Bytes *globals = nullptr)
{
    Object dict;
    if (width > 0) {
        auto d = std::make_unique<Dict>(nullptr);
        d->add("Width", Object(width));
        d->add("Height", Object(height));
        dict = Object(d.release());
    }
    Stream *base = new AutoFreeMemStream(std::vector<char>(data.begin(), data.end()), std::move(dict));
    JBIG2Stream str(base, globals ? Object(test::memoryStream(*globals)) : Object(), nullptr);
    return test::readByBlocks(str, 65536);
}

Bytes prefix(const Bytes &b, size_t n)
{
    return Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(std::min(n, b.size())));
}

// The image's bytes as the filter delivers them: 0 bits black.
Bytes inverted(const Image &im)
{
    Bytes b = im.packed();
    for (auto &v : b) {
        v = static_cast<uint8_t>(~v);
    }
    return b;
}

Bytes textRegionOfOneSymbol(const Image &symbol, uint32_t y)
{
    jbig2enc::TextRegion r;
    r.w = 399;
    r.h = 400;
    r.symbolSizes = { { symbol.w, symbol.h } };
    r.instances = { { 10, 0, 0, 3 }, { 10, 0, 0, 50 } };
    Bytes data = r.segmentData();
    // The region's y in its region information.
    for (int i = 0; i < 4; ++i) {
        data[12 + static_cast<size_t>(i)] = static_cast<uint8_t>(y >> (24 - 8 * i));
    }
    return data;
}

// Regions all over a page declared 399 x height: a generic region combined
// with XOR at the top, one reaching over the bound, a refinement of the page
// just above it, a text region and a generic region far below.
Bytes spreadPage(uint32_t height, bool striped = false)
{
    const Image top = Image::sample(399, 400, 4);
    const Image across = Image::sample(399, 300, 6);
    const Image symbol = Image::sample(24, 24, 8);
    Bytes data;
    segment(data, 0, 48, striped ? pageInfo(399, 0xffffffff, 0, 0x8000 | 1000) : pageInfo(399, height));
    segment(data, 1, 38, genericRegionData(top, 0, false, nominalAtx(0), nominalAty(0), 0, 0, 2));
    segment(data, 2, 38, genericRegionData(across, 1, true, nominalAtx(1), nominalAty(1), 0, 350, 0));
    Bytes refinement = regionInfo(399, 200, 0, 380, 4);
    put8(refinement, 0);
    append(refinement, { 0xff, 0xff, 0xff, 0xff, 0xff, 0xac });
    segment(data, 3, 42, refinement);
    segment(data, 4, 0, symbolDictionaryData({ symbol }));
    segment(data, 5, 6, textRegionOfOneSymbol(symbol, 2000), { 4 });
    segment(data, 6, 38, genericRegionData(Image::sample(399, 100, 10), 0, false, nominalAtx(0), nominalAty(0), 0, height - 200));
    return data;
}

TEST(JBIG2PageBoundTest, ImageReadsTheBytesOfTheWholePage)
{
    // 399 x 40000 is small enough to decode whole for comparison.
    const Bytes data = spreadPage(40000);
    const Bytes whole = filtered(data, 0, 0);
    ASSERT_EQ(whole.size(), 50u * 40000u);
    struct Size
    {
        int w, h;
    };
    for (const Size s : { Size { 399, 400 }, Size { 399, 1 }, Size { 7, 3 }, Size { 800, 900 }, Size { 399, 50000 } }) {
        ErrorCapture errors;
        const Bytes bounded = filtered(data, s.w, s.h);
        const size_t read = (static_cast<size_t>(s.w) + 7) / 8 * static_cast<size_t>(s.h);
        EXPECT_EQ(prefix(bounded, read), prefix(whole, read)) << s.w << " x " << s.h;
        EXPECT_GE(bounded.size(), std::min(read, whole.size())) << s.w << " x " << s.h;
        EXPECT_TRUE(errors.empty()) << s.w << " x " << s.h;
    }
}

TEST(JBIG2PageBoundTest, FarLargerDeclaredPageIsNotAllocated)
{
    const Image top = Image::sample(399, 400, 4);
    struct Page
    {
        uint32_t w, h;
    };
    // 3.2 Gpixels tall, and 1 Gpixel in rows of 125,000 bytes.
    for (const Page p : { Page { 399, 8000000 }, Page { 1000000, 1000 } }) {
        Bytes data;
        segment(data, 0, 48, pageInfo(p.w, p.h));
        segment(data, 1, 38, genericRegionData(top, 0, false, nominalAtx(0), nominalAty(0), 0, 0, 2));
        segment(data, 2, 38, genericRegionData(Image::sample(399, 100, 10), 0, false, nominalAtx(0), nominalAty(0), 0, p.h - 200));
        ErrorCapture errors;
        const Bytes out = filtered(data, 399, 400);
        // The 20,000 bytes read and a margin of 128 rows (of 20,016 bytes in
        // the wide page), instead of 400 MB and 125 MB.
        EXPECT_LT(out.size(), 3u << 20) << p.w << " x " << p.h;
        EXPECT_TRUE(errors.empty()) << p.w << " x " << p.h;
        Bytes expected;
        if (p.w == 399) {
            expected = inverted(top);
        } else {
            // The image's 20,000 bytes all lie in the page's first row.
            Image row(160000, 1);
            for (int x = 0; x < 399; ++x) {
                row.set(x, 0, top.get(x, 0));
            }
            expected = inverted(row);
        }
        EXPECT_EQ(prefix(out, 20000), expected) << p.w << " x " << p.h;
    }
}

TEST(JBIG2PageBoundTest, StripedPageGrowsOnlyToTheBound)
{
    const Bytes data = spreadPage(900000, true);
    ErrorCapture errors;
    const Bytes out = filtered(data, 399, 400);
    EXPECT_LT(out.size(), 1u << 20);
    // The same regions on a page of known height.
    EXPECT_EQ(prefix(out, 20000), prefix(filtered(spreadPage(900000), 399, 400), 20000));
}

TEST(JBIG2PageBoundTest, RegionAboveThePageShowsItsLowerRows)
{
    // y = -2 as an unsigned offset: the bound must not take it for a region
    // below the page.
    Image region(10, 6);
    for (int y = 0; y < 6; ++y) {
        for (int x = 0; x < 10; ++x) {
            region.set(x, y, (x + y) % 3 == 0);
        }
    }
    Bytes data;
    segment(data, 0, 48, pageInfo(16, 9));
    segment(data, 1, 38, genericRegionData(region, 1, false, nominalAtx(1), nominalAty(1), 3, static_cast<uint32_t>(-2)));
    const Bytes whole = filtered(data, 0, 0);
    ASSERT_EQ(whole.size(), 18u);
    EXPECT_NE(whole, Bytes(18, 0xff));
    EXPECT_EQ(filtered(data, 16, 9), whole);
}

// Every corpus stream read through a bound of part of its page gives the
// first bytes of its whole page.
TEST(JBIG2PageBoundTest, CorpusPagesKeepTheirFirstBytes)
{
    const auto streams = jbig2corpus::findCorpusStreams(VELDRIN_CORPUS_DIR, nullptr);
    ASSERT_FALSE(streams.empty());
    int compared = 0;
    for (const jbig2corpus::CorpusStream &s : streams) {
        if (jbig2corpus::declaredPixels(s.data) > (1ull << 25)) {
            continue;
        }
        ErrorCapture quiet;
        const Bytes *globals = s.hasGlobals ? &s.globals : nullptr;
        const Bytes whole = filtered(s.data, 0, 0, globals);
        if (whole.size() < 64) {
            continue;
        }
        // A third of the page as rows of 64 pixels.
        const int rows = static_cast<int>(whole.size() / 3 / 8);
        const Bytes bounded = filtered(s.data, 64, rows, globals);
        EXPECT_EQ(prefix(bounded, static_cast<size_t>(rows) * 8), prefix(whole, static_cast<size_t>(rows) * 8)) << s.file << " object " << s.object;
        ++compared;
    }
    EXPECT_GT(compared, 0);
}

} // namespace
