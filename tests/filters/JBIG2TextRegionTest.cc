#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/filters/JBIG2TestData.h"
#include "tests/support/ErrorCapture.h"
#include "tests/support/JBIG2TextEncoder.h"
#include "tests/support/ToolRunner.h"

namespace {

using namespace jbig2test;

// A frame with a filled block in its top-left corner and a diagonal, so that
// a symbol placed shifted or mirrored shows.
Image markedSymbol(int w, int h, int seed)
{
    Image im(w, h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const bool frame = x == 0 || y == 0 || x == w - 1 || y == h - 1;
            const bool block = x < w / 4 && y < h / 5;
            const bool diagonal = (x * h) / w == y || (x + y + seed) % 11 == 0;
            im.set(x, y, frame || block || diagonal);
        }
    }
    return im;
}

// Two 30 x 30 symbols, 100 x 100 and 120 x 250, in ID order.
std::vector<Image> fourSymbols()
{
    return { markedSymbol(30, 30, 0), markedSymbol(30, 30, 5), markedSymbol(100, 100, 2), markedSymbol(120, 250, 7) };
}

// Where T.88 6.4.5 step 3 c puts an instance's top-left pixel: CURS moves by
// the symbol's extent along S (width, or height when transposed) less one,
// before the placement for the corners on the far side (right, or bottom when
// transposed) and after it for the others, so the near edge always lies at
// the CURS before the instance.
std::pair<int, int> topLeftOf(const jbig2enc::TextRegion &region, const jbig2enc::TextInstance &inst, const Image &sym)
{
    const int t = inst.stripT + inst.tOffset;
    const bool bottom = region.refCorner == 0 || region.refCorner == 2;
    const bool right = region.refCorner >= 2;
    if (region.transposed) {
        return { right ? t - (sym.w - 1) : t, inst.curs };
    }
    return { inst.curs, bottom ? t - (sym.h - 1) : t };
}

Image expectedPage(const jbig2enc::TextRegion &region, const std::vector<Image> &symbols)
{
    Image page(region.w, region.h);
    for (const jbig2enc::TextInstance &inst : region.instances) {
        const Image &sym = symbols[static_cast<size_t>(inst.symbol)];
        const auto [x0, y0] = topLeftOf(region, inst, sym);
        for (int y = 0; y < sym.h; ++y) {
            for (int x = 0; x < sym.w; ++x) {
                if (sym.get(x, y) && x0 + x >= 0 && y0 + y >= 0 && x0 + x < page.w && y0 + y < page.h) {
                    page.set(x0 + x, y0 + y, 1);
                }
            }
        }
    }
    return page;
}

// Four strips of a 399 x 400 page, of size 1 or 2; some instances reach over
// the page's edges.
// CURS advances as the decoder will advance it, by the symbol's extent along
// S less one, plus SBDSOFFSET and the coded delta.
jbig2enc::TextRegion cornerRegion(const std::vector<Image> &symbols, unsigned int corner, bool transposed, int sOffset, bool huffman,
                                  unsigned int logStrips)
{
    jbig2enc::TextRegion r;
    r.w = 399;
    r.h = 400;
    r.logStrips = logStrips;
    r.refCorner = corner;
    r.transposed = transposed;
    r.sOffset = sOffset;
    r.huffman = huffman;
    for (const Image &s : symbols) {
        r.symbolSizes.push_back({ s.w, s.h });
    }
    struct Step
    {
        int stripT, tOffset, symbol, gap;
    };
    const Step steps[] = { { 10, 1, 3, -20 }, { 10, 0, 0, 4 }, { 10, 1, 2, 2 }, { 140, 0, 1, 20 }, { 140, 1, 0, 0 }, { 280, 0, 2, 12 },
                           { 280, 1, 1, 10 }, { 280, 0, 3, 1 }, { 390, 1, 2, 330 } };
    int curs = 0;
    int stripT = -1;
    for (const Step &s : steps) {
        curs = s.stripT != stripT ? s.gap : curs + s.gap;
        stripT = s.stripT;
        r.instances.push_back({ s.stripT, logStrips > 0 ? s.tOffset : 0, s.symbol, curs });
        curs += r.advance(s.symbol) + 1;
    }
    return r;
}

Bytes cornerPage(const jbig2enc::TextRegion &region, const std::vector<Image> &symbols)
{
    Bytes data;
    segment(data, 0, 48, pageInfo(399, 400));
    segment(data, 1, 0, symbolDictionaryData(symbols));
    if (region.huffman) {
        for (uint32_t n = 2; n <= 4; ++n) {
            segment(data, n, 53, jbig2enc::SmallHuffmanTable::segmentData());
        }
        segment(data, 5, 6, region.segmentData(), { 1, 2, 3, 4 });
    } else {
        segment(data, 5, 6, region.segmentData(), { 1 });
    }
    return data;
}

// Every reference corner, transposed or not, with and without an S offset,
// arithmetic and Huffman coded, in strips of 1 and 2: the page equals the
// placement T.88 gives, and jbig2dec's.
TEST(JBIG2TextRegion, ReferenceCornersPlaceLikeJbig2dec)
{
    ASSERT_TRUE(haveTool("jbig2dec")) << "jbig2dec is missing (scripts/install-deps)";
    const std::vector<Image> symbols = fourSymbols();
    for (bool huffman : { false, true }) {
        const unsigned int logStrips = huffman ? 1 : 0;
        for (bool transposed : { false, true }) {
            for (int sOffset : { 0, 3, -5 }) {
                for (unsigned int corner = 0; corner < 4; ++corner) {
                    const jbig2enc::TextRegion region = cornerRegion(symbols, corner, transposed, sOffset, huffman, logStrips);
                    const Bytes data = cornerPage(region, symbols);
                    const std::string what = std::string(huffman ? "Huffman" : "arithmetic") + (transposed ? " transposed" : "") + " corner "
                            + std::to_string(corner) + " SBDSOFFSET " + std::to_string(sOffset);
                    const Image expected = expectedPage(region, symbols);
                    ErrorCapture errors;
                    EXPECT_EQ(decodePage(data), expected) << what;
                    EXPECT_TRUE(errors.empty()) << what;
                    std::string said;
                    EXPECT_EQ(jbig2decPage(data, &said), expected) << what << ": jbig2dec said " << said;
                }
            }
        }
    }
}

} // namespace

