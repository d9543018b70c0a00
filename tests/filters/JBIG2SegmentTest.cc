/*
 * Builds JBIG2 segments byte by byte in memory, decodes them, and compares the resulting page or
 * the reported errors with values worked out separately from the same input. Small encoders for
 * generic, halftone, symbol and text data fill a region body, which segment() wraps and appends to
 * the stream in file order. Page information has to come before the regions drawn on it, and
 * dictionaries before the segments that refer to them by number. An ErrorCapture is set up ahead
 * of the decoding whose messages it checks. The Huffman tests skip the segment layer and drive the
 * tables and reader directly.
 */
#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "filters/JBIG2Huffman.h"
#include "filters/JBIG2Stream.h"
#include "tests/filters/FilterTestData.h"
#include "tests/filters/JBIG2TestData.h"
#include "tests/support/ErrorCapture.h"

namespace {

using namespace jbig2test;

Image blank(int w, int h, int pixel = 0)
{
    Image im(w, h);
    std::fill(im.px.begin(), im.px.end(), static_cast<uint8_t>(pixel));
    return im;
}

// The condition equals x * (y + 1) divisible by 5, so columns 0, 5, 10 and so on are solid, and so
// are rows 4, 9 and so on. A 3 x 5 image is a left edge plus a bottom row, which shows shifts and
// flips. Below five rows just the columns remain, and the halftone tests rely on that.
Image pattern(int w, int h)
{
    Image im(w, h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            im.set(x, y, (x * y + x) % 5 == 0);
        }
    }
    return im;
}

// Encodes with template 0 and its nominal adaptive pixels. The operator says how the region meets
// the page: 0 is OR and 2 is XOR.
Bytes generic(const Image &im, uint32_t x = 0, uint32_t y = 0, unsigned int op = 0)
{
    return genericRegionData(im, 0, false, nominalAtx(0), nominalAty(0), x, y, op);
}

// ORs the image in, as a region or symbol with the default operator would be. Pixels past the
// right and bottom edges are dropped, but the left and top are not checked, so x0 and y0 must not
// be negative.
void paste(Image &page, const Image &im, int x0, int y0)
{
    for (int y = 0; y < im.h; ++y) {
        for (int x = 0; x < im.w; ++x) {
            if (x0 + x < page.w && y0 + y < page.h) {
                page.set(x0 + x, y0 + y, im.get(x, y) | page.get(x0 + x, y0 + y));
            }
        }
    }
}

TEST(JBIG2StreamTest, WhitePageComesOutAsOneBits)
{
    Bytes data;
    segment(data, 0, 48, pageInfo(16, 2));
    JBIG2Stream str(test::memoryStream(data), Object(), nullptr);
    ASSERT_TRUE(str.reset());
    // Two rows of 16 pixels pack into 2 bytes each, 4 in all. Unset pixels leave the filter as 1
    // bits, hence 0xff.
    EXPECT_EQ(test::readByChar(str), Bytes(4, 0xff));
    EXPECT_EQ(str.getPos(), 4);
    EXPECT_EQ(str.getStreamType(), StreamType::jbig2);
    EXPECT_FALSE(str.getPSFilter(3, "").has_value());
}

Bytes symbolDict(const std::vector<Image> &symbols, std::vector<int> exportRuns, uint32_t exported);
Bytes textRegionOf(const std::vector<Image> &symbols);

TEST(JBIG2StreamTest, GlobalsAreReadFirstAndTheirReferenceKept)
{
    // The globals hold the symbol dictionary that the page's text uses.
    const std::vector<Image> symbols = { pattern(3, 5), pattern(5, 5), pattern(4, 5) };
    Bytes globals;
    segment(globals, 1, 0, symbolDict(symbols, { 0, 3 }, 3));
    Bytes data;
    segment(data, 0, 48, pageInfo(16, 8));
    // The reference to segment 1 can be resolved only if the globals were parsed before the page's
    // own data.
    segment(data, 2, 6, textRegionOf(symbols), { 1 });

    Object ref(Ref { 7, 0 });
    JBIG2Stream str(test::memoryStream(data), Object(test::memoryStream(globals)), &ref);
    EXPECT_EQ(str.getGlobalsRef(), (Ref { 7, 0 }));
    ASSERT_TRUE(str.getGlobals()->isStream());
    ASSERT_TRUE(str.reset());
    // The page is 8 rows of 2 bytes, 16 bytes in total, so blocks of 7 arrive as 7, 7 and 2 and
    // end in the middle of rows.
    const Bytes out = test::readByBlocks(str, 7);
    Image expected(16, 8);
    paste(expected, symbols[1], 1, 2);
    paste(expected, symbols[2], 8, 2);
    Bytes packed = expected.packed();
    // The filter delivers set pixels as 0 bits while packed() keeps them as 1, so the expected
    // bytes are complemented before comparing.
    for (auto &b : packed) {
        b = static_cast<uint8_t>(~b);
    }
    EXPECT_EQ(out, packed);

    // An object of another type in place of the reference leaves the invalid one, and globals that
    // are no stream are ignored. Segment 1 then exists nowhere, so the same page data now fail at
    // the text region's reference.
    Object notARef(3);
    JBIG2Stream plain(test::memoryStream(data), Object(5), &notARef);
    EXPECT_EQ(plain.getGlobalsRef(), Ref::INVALID());
    EXPECT_FALSE(plain.getGlobals()->isStream());
    ErrorCapture errors;
    plain.reset();
    EXPECT_TRUE(errors.contains(syntaxError, "Invalid segment reference in JBIG2 text region"));
}

TEST(JBIG2StreamTest, NoPageNoData)
{
    ErrorCapture errors;
    Bytes data;
    // The region is well formed; it fails because no page exists to draw it on. The stream then
    // ends at once and its position stays 0.
    segment(data, 1, 38, generic(pattern(8, 8)));
    JBIG2Stream str(test::memoryStream(data), Object(), nullptr);
    str.reset();
    EXPECT_EQ(str.getChar(), EOF);
    EXPECT_EQ(str.getPos(), 0);
    EXPECT_TRUE(errors.contains(syntaxError, "First JBIG2 segment associated with a page must be a page information segment"));
}

TEST(JBIG2SegmentsTest, UnknownHeightPageGrowsWithItsRegions)
{
    // Striping 0x8040: 64 rows to start with.
    const Image a = pattern(20, 50);
    const Image b = pattern(20, 30);
    Bytes data;
    segment(data, 0, 48, pageInfo(20, 0xffffffff, 0, 0x8040));
    segment(data, 1, 38, generic(a, 0, 40));
    segment(data, 2, 38, generic(b, 0, 10));
    // The first region covers rows 40 to 89 and pushes the page from 64 to 90 rows. The second
    // covers rows 10 to 39, so it must neither shrink the page again nor disturb what is already
    // there.
    Image expected(20, 90);
    paste(expected, a, 0, 40);
    paste(expected, b, 0, 10);
    EXPECT_EQ(decodePage(data), expected);

    Bytes small;
    segment(small, 0, 48, pageInfo(20, 0xffffffff, 0, 0x8040));
    // With no region to extend it, the page keeps its initial 64 rows.
    EXPECT_EQ(decodePage(small).h, 64);
}

TEST(JBIG2SegmentsTest, ImmediateRegionOfUnknownLength)
{
    const Image im = pattern(24, 12);
    Bytes data;
    segment(data, 0, 48, pageInfo(24, 12));
    Bytes region = generic(im);
    // A region of unknown length carries a 4-byte row count after its coded data, here all 12
    // rows. The decoder must find the end of the data itself and step over this count, or segment
    // 2 would be read from the wrong place.
    put32(region, 12);
    segment(data, 1, 38, region, {}, 0xffffffff);
    segment(data, 2, 49, {});
    ErrorCapture errors;
    EXPECT_EQ(decodePage(data), im);
    // Only the end-of-page segment is reported: no byte-count check ran.
    EXPECT_EQ(errors.count(), 1u);
    EXPECT_TRUE(errors.contains(syntaxError, "Unknown segment type in JBIG2 stream"));
}

TEST(JBIG2SegmentsTest, ByteCountMismatches)
{
    const Image im = pattern(16, 4);
    {
        Bytes data;
        segment(data, 0, 48, pageInfo(16, 4));
        Bytes region = generic(im);
        // The picture is complete before these bytes, so it still decodes in full; the surplus is
        // reported with its number.
        region.insert(region.end(), { 1, 2, 3 });
        segment(data, 1, 38, region);
        ErrorCapture errors;
        EXPECT_EQ(decodePage(data), im);
        EXPECT_TRUE(errors.contains(syntaxError, "3 extraneous bytes after segment"));
    }
    {
        Bytes data;
        segment(data, 0, 48, pageInfo(16, 4));
        Bytes region = generic(im);
        region.push_back(9);
        segment(data, 1, 38, region);
        ErrorCapture errors;
        decodePage(data);
        EXPECT_TRUE(errors.contains(syntaxError, "1 extraneous byte after segment"));
    }
    {
        // A page information segment that claims 10 bytes reads 19.
        Bytes data;
        segment(data, 0, 48, pageInfo(16, 4), {}, 10);
        segment(data, 1, 38, generic(im));
        ErrorCapture errors;
        // The page had been set up before the mismatch was noticed, so it survives at full size.
        // Decoding stops there, and the region that follows leaves no mark.
        EXPECT_EQ(decodePage(data), blank(16, 4));
        EXPECT_TRUE(errors.contains(syntaxError, "Previous segment handler read too many bytes"));
    }
    {
        Bytes data;
        segment(data, 0, 48, pageInfo(16, 4));
        // A segment number and a type byte, and then the data stop inside the header. What was
        // decoded up to that point is still delivered.
        data.insert(data.end(), { 0, 0, 0, 1, 38 });
        ErrorCapture errors;
        EXPECT_EQ(decodePage(data), blank(16, 4));
        EXPECT_TRUE(errors.contains(syntaxError, "Unexpected EOF in JBIG2 stream"));
    }
}

TEST(JBIG2SegmentsTest, LongFormOfReferredToSegments)
{
    // Seven references take the long form: a 4-byte count and one retention
    // byte (8 bits for the segment and its 7 references).
    const Image im = pattern(12, 12);
    Bytes data;
    segment(data, 0, 48, pageInfo(12, 12));
    segment(data, 1, 36, generic(im));
    for (uint32_t n = 2; n <= 7; ++n) {
        // Empty extension segments whose one purpose is to give the refinement enough segment
        // numbers to refer to.
        segment(data, n, 62, {});
    }
    Bytes refinement = regionInfo(12, 12, 0, 0);
    // Refinement template 1 has no adaptive pixels, so none are written to the segment and the
    // zeros in at are just placeholders for the encoder's parameters.
    put8(refinement, 1);
    const int at[2] = { 0, 0 };
    append(refinement, encodeRefinement(im, im, 1, false, at, at));
    segment(data, 8, 42, refinement, { 1, 2, 3, 4, 5, 6, 7 });
    // This 4 x 4 region fills the corner from (8, 8) to (11, 11). XOR on an untouched page gives
    // the region itself, so it appears in the result exactly when the long header before it was
    // measured correctly.
    segment(data, 9, 38, generic(pattern(4, 4), 8, 8, 2));
    ErrorCapture errors;
    const Image page = decodePage(data);
    // Seven references are too many for a refinement, but the segment after
    // it is found where it should be.
    EXPECT_TRUE(errors.contains(syntaxError, "Bad reference in JBIG2 generic refinement segment"));
    Image expected(12, 12);
    const Image small = pattern(4, 4);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) {
            expected.set(8 + x, 8 + y, small.get(x, y));
        }
    }
    EXPECT_EQ(page, expected);
}

TEST(JBIG2SegmentsTest, InvalidPageSizes)
{
    // A zero width is refused outright. 0x7ffffff9 is the smallest width for which adding 7, as
    // when rounding up to whole bytes, passes the largest 32-bit int. The last pair is acceptable
    // side by side, but needs 12,500 bytes for each of 100,000,000 rows.
    for (auto [w, h, message] : { std::tuple { 0u, 5u, "invalid width/height" }, std::tuple { 0x7ffffff9u, 1u, "invalid width" },
                                  std::tuple { 100000u, 100000000u, "invalid width/height" } }) {
        Bytes data;
        segment(data, 0, 48, pageInfo(w, h));
        ErrorCapture errors;
        JBIG2Stream str(test::memoryStream(data), Object(), nullptr);
        str.reset();
        EXPECT_EQ(str.getChar(), EOF);
        EXPECT_TRUE(errors.contains(syntaxError, message)) << w << "x" << h;
    }
}

// ---- pattern dictionaries and halftone regions --------------------------------

// A pattern dictionary of n patterns w x h whose collective bitmap is coll.
Bytes patternDict(const Image &coll, int w, int h, int n)
{
    Bytes b;
    put8(b, 0);
    put8(b, static_cast<unsigned int>(w));
    put8(b, static_cast<unsigned int>(h));
    // The segment stores the largest gray value rather than the count, so four patterns are
    // written as 3.
    put32(b, static_cast<uint32_t>(n - 1));
    // These positions are not written to the segment: the decoder derives them from the pattern
    // width. The first one points a whole pattern to the left, at the same place in the previous
    // pattern. Other values here would put encoder and decoder out of step.
    const int atx[4] = { -w, -3, 2, -2 };
    const int aty[4] = { 0, -1, -2, -2 };
    append(b, encodeGeneric(coll, 0, false, atx, aty));
    return b;
}

// A halftone region gridW x gridH over cells of the pattern size with the
// given gray values (bpp bits each), placed on a step x 0 grid.
Bytes halftone(int w, int h, int gridW, int gridH, int step, const std::vector<int> &grays, int bpp, unsigned int flags = 0)
{
    Bytes b = regionInfo(static_cast<uint32_t>(w), static_cast<uint32_t>(h), 0, 0);
    put8(b, flags);
    put32(b, static_cast<uint32_t>(gridW));
    put32(b, static_cast<uint32_t>(gridH));
    put32(b, 0);
    put32(b, 0);
    // Grid vectors are in 1/256 pixel, so a step of 4 is stored as 1024. With the second component
    // 0, the same step also separates the rows of cells.
    put16(b, static_cast<unsigned int>(step * 256));
    put16(b, 0);
    // Gray planes, most significant first, Gray-coded, template 0.
    MQEncoder enc(1 << 16);
    // As in the pattern dictionary, the adaptive pixels are implied and not stored, so they have
    // to match those the decoder uses for gray planes.
    const int atx[4] = { 3, -3, 2, -2 };
    const int aty[4] = { -1, -1, -2, -2 };
    // One encoder runs through all the planes without a restart, so the statistics learned in one
    // carry over to the next. In Gray code, values 0, 1, 2, 3 become 0, 1, 3, 2: for a cell of
    // gray value 2 both planes hold 1, while for 3 just the upper one does. grays needs gridW *
    // gridH entries, row by row.
    for (int j = bpp - 1; j >= 0; --j) {
        Image plane(gridW, gridH);
        for (int m = 0; m < gridH; ++m) {
            for (int n = 0; n < gridW; ++n) {
                const int g = grays[static_cast<size_t>(m * gridW + n)];
                const int gray = g ^ (g >> 1);
                plane.set(n, m, (gray >> j) & 1);
            }
        }
        for (int y = 0; y < plane.h; ++y) {
            for (int x = 0; x < plane.w; ++x) {
                enc.encode(static_cast<int>(genericContext(plane, 0, x, y, atx, aty)), plane.get(x, y));
            }
        }
    }
    append(b, enc.finish());
    return b;
}

TEST(JBIG2HalftoneTest, PatternsPlacedByGrayValue)
{
    // Four 4x3 patterns from a 16-pixel wide collective bitmap.
    const Image coll = pattern(16, 3);
    // The collective bitmap has columns 0, 5, 10 and 15 set, so pattern g is a single vertical
    // line in its own column g. A wrongly decoded gray value therefore shows as a displaced line.
    const std::vector<int> grays = { 0, 1, 2, 3, 3, 2 };
    Bytes data;
    // The grid vector (4, 0) puts the cells 4 pixels apart both ways.
    segment(data, 0, 48, pageInfo(12, 7));
    segment(data, 1, 16, patternDict(coll, 4, 3, 4));
    segment(data, 2, 22, halftone(12, 7, 3, 2, 4, grays, 2), { 1 });
    // Cells are 4 rows apart but patterns are 3 tall: the upper ones fill rows 0 to 2, row 3 stays
    // blank, and the lower ones fill rows 4 to 6.
    Image expected(12, 7);
    for (int m = 0; m < 2; ++m) {
        for (int n = 0; n < 3; ++n) {
            const int g = grays[static_cast<size_t>(m * 3 + n)];
            for (int y = 0; y < 3; ++y) {
                for (int x = 0; x < 4; ++x) {
                    if (m * 4 + y < 7) {
                        expected.set(n * 4 + x, m * 4 + y, coll.get(g * 4 + x, y));
                    }
                }
            }
        }
    }
    EXPECT_EQ(decodePage(data), expected);
}

TEST(JBIG2HalftoneTest, BadReferencesAndGrayValues)
{
    const Image coll = pattern(16, 3);
    {
        // Three patterns; gray value 3 needs a fourth.
        Bytes data;
        segment(data, 0, 48, pageInfo(12, 3));
        segment(data, 1, 16, patternDict(pattern(12, 3), 4, 3, 3));
        // Three patterns still take 2 bits per gray value, so 3 can be coded although no pattern
        // has that number. Cell 0 alone would draw a line in column 0; the blank page shows that
        // the whole region is dropped, not just the bad cell.
        segment(data, 2, 22, halftone(12, 3, 3, 1, 4, { 0, 3, 1 }, 2), { 1 });
        ErrorCapture errors;
        EXPECT_EQ(decodePage(data), blank(12, 3));
        EXPECT_TRUE(errors.contains(syntaxError, "Bad pattern bitmap"));
    }
    {
        Bytes data;
        segment(data, 0, 48, pageInfo(12, 3));
        segment(data, 1, 36, generic(pattern(4, 4)));
        // Segment 1 exists but holds an intermediate bitmap, so finding the number is not enough:
        // the kind of segment has to match too.
        segment(data, 2, 22, halftone(12, 3, 3, 1, 4, { 0, 1, 1 }, 1), { 1 });
        ErrorCapture errors;
        decodePage(data);
        EXPECT_TRUE(errors.contains(syntaxError, "Bad symbol dictionary reference in JBIG2 halftone segment"));
    }
}

TEST(JBIG2HalftoneTest, SkippedCellsLieOutsideTheRegion)
{
    // With skipping on, the cells whose patterns fall outside the region are
    // not coded at all; here the region is narrower than the grid.
    const Image coll = pattern(8, 2);
    Bytes data;
    segment(data, 0, 48, pageInfo(6, 2));
    segment(data, 1, 16, patternDict(coll, 2, 2, 4));
    // Grid 4 x 1 over a region 6 wide: the fourth cell starts at x = 6.
    Bytes region = regionInfo(6, 2, 0, 0);
    // Bit 3 of the halftone flags turns skipping on.
    put8(region, 0x08);
    put32(region, 4);
    put32(region, 1);
    put32(region, 0);
    put32(region, 0);
    put16(region, 2 * 256);
    put16(region, 0);
    MQEncoder enc(1 << 16);
    const int atx[4] = { 3, -3, 2, -2 };
    const int aty[4] = { -1, -1, -2, -2 };
    const int grays[3] = { 1, 2, 3 };
    for (int j = 1; j >= 0; --j) {
        Image plane(4, 1);
        // The loops stop at three cells although the plane is four wide. Coding a bit for the
        // skipped cell would shift everything after it; its pixel just stays 0. Gray values 1, 2,
        // 3 become 1, 3, 2, which gives an upper plane of 0, 1, 1 and a lower plane of 1, 1, 0.
        for (int n = 0; n < 3; ++n) {
            const int gray = grays[n] ^ (grays[n] >> 1);
            plane.set(n, 0, (gray >> j) & 1);
        }
        for (int x = 0; x < 3; ++x) {
            enc.encode(static_cast<int>(genericContext(plane, 0, x, 0, atx, aty)), plane.get(x, 0));
        }
    }
    append(region, enc.finish());
    segment(data, 2, 22, region, { 1 });
    Image expected(6, 2);
    for (int n = 0; n < 3; ++n) {
        for (int y = 0; y < 2; ++y) {
            for (int x = 0; x < 2; ++x) {
                // The collective bitmap has columns 0 and 5 set, so among patterns 1 to 3 just
                // pattern 2 has ink, in its right column. Placed in the second cell, it sets
                // column 3 of the region.
                expected.set(n * 2 + x, y, coll.get(grays[n] * 2 + x, y));
            }
        }
    }
    ErrorCapture errors;
    EXPECT_EQ(decodePage(data), expected);
    EXPECT_TRUE(errors.empty());
}

// ---- Huffman tables -------------------------------------------------------------

TEST(JBIG2HuffmanTest, StandardTablesAreCompleteCanonicalCodes)
{
    for (int t = 0; t < 15; ++t) {
        const JBIG2HuffmanTable *table = jbig2StandardTables[t];
        double kraft = 0;
        unsigned int code = 0;
        for (int i = 0; table[i].rangeLen != jbig2HuffmanEOT; ++i) {
            ASSERT_GT(table[i].prefixLen, 0u);
            if (i > 0) {
                ASSERT_GE(table[i].prefixLen, table[i - 1].prefixLen) << "B." << t + 1;
                // The next canonical code is the previous one plus 1, extended with zeros to the
                // new length, which is why entries must be sorted by length. Lengths 1, 2, 3, 3
                // give 0, 10, 110, 111.
                code = (code + 1) << (table[i].prefixLen - table[i - 1].prefixLen);
            }
            EXPECT_EQ(table[i].prefix, code) << "B." << t + 1 << " entry " << i;
            kraft += 1.0 / static_cast<double>(1u << table[i].prefixLen);
        }
        // Each code of length n takes up 1/2^n of all bit strings. A sum of exactly 1 means that
        // no bit string is left without a code and none is claimed twice: 1/2 + 1/4 + 1/8 + 1/8
        // for the lengths above.
        EXPECT_DOUBLE_EQ(kraft, 1.0) << "B." << t + 1;
    }
}

TEST(JBIG2HuffmanTest, DecodesRangesOutOfBandAndLowerRange)
{
    // B.3: 0 is "0"; 3..10 is "1110" + 3 bits; OOB "111110"; lower range
    // "11111111" + 32 bits below -256.
    const Bytes data = { 0x0e, 0xbe, 0xff, 0x00, 0x00, 0x00, 0x05 };
    ByteCursor cursor(data.data(), data.size());
    JBIG2HuffmanReader reader;
    reader.attach(&cursor);
    int v = 99;
    // bits: 0 | 0001110... : the first byte 0x0e = 0000 1110.
    ASSERT_TRUE(reader.decodeValue(&v, jbig2StandardTables[2]));
    EXPECT_EQ(v, 0);
    // Seven bits of the first byte are still unread, and reset() drops them. The reader holds a
    // pointer to the cursor, so assigning a new cursor in place moves it to the second byte
    // without attaching again.
    reader.reset();
    cursor = ByteCursor(data.data() + 1, data.size() - 1);
    // 0xbe = 1011 1110: "10" is 1, then "111110" is OOB.
    ASSERT_TRUE(reader.decodeValue(&v, jbig2StandardTables[2]));
    EXPECT_EQ(v, 1);
    // Out of band is signalled by a false return rather than by a value. Its six bits finish the
    // byte, so the next code starts at 0xff.
    EXPECT_FALSE(reader.decodeValue(&v, jbig2StandardTables[2]));
    // 0xff then 32 bits 5: -257 - 5.
    ASSERT_TRUE(reader.decodeValue(&v, jbig2StandardTables[2]));
    EXPECT_EQ(v, -262);
}

TEST(JBIG2HuffmanTest, PrefixLengthJumpAbove32FailsTheTable)
{
    // Going from length 1 to length 40 would shift the code by 39 places, more than a 32-bit
    // prefix can hold. The count passed to completeTable leaves out the end entry.
    JBIG2HuffmanTable table[3] = { { 0, 1, 0, 0 }, { 1, 40, 0, 0 }, { 0, 0, jbig2HuffmanEOT, 0 } };
    ErrorCapture errors;
    EXPECT_FALSE(JBIG2HuffmanReader::completeTable(table, 2));
    EXPECT_TRUE(errors.contains(syntaxError, "Failed to build table for JBIG2 stream"));

    // Completing a table sorts it by prefix length, drops entries of length 0 and moves the end
    // entry up behind the rest. Value 9 with length 1 gets code 0; value 7 with length 3 gets (0 +
    // 1) << 2 = 4.
    JBIG2HuffmanTable unsorted[4] = { { 7, 3, 0, 0 }, { 8, 0, 0, 0 }, { 9, 1, 0, 0 }, { 0, 0, jbig2HuffmanEOT, 0 } };
    ASSERT_TRUE(JBIG2HuffmanReader::completeTable(unsorted, 3));
    EXPECT_EQ(unsorted[0].val, 9);
    EXPECT_EQ(unsorted[0].prefix, 0u);
    EXPECT_EQ(unsorted[1].val, 7);
    EXPECT_EQ(unsorted[1].prefix, 4u);
    EXPECT_EQ(unsorted[2].rangeLen, jbig2HuffmanEOT);
}

TEST(JBIG2HuffmanTest, IndexDecodesLikeTheTableWalk)
{
    // A symbol ID code of 300 symbols with lengths 0 to 12 (0: unused), and
    // one overfull (lengths 1, 1, 1, 2): the index agrees with the walk on
    // every value and on the bits it consumes.
    std::mt19937 rng(5);
    for (int round = 0; round < 2; ++round) {
        std::vector<JBIG2HuffmanTable> table;
        if (round == 0) {
            for (int i = 0; i < 300; ++i) {
                table.push_back({ i, static_cast<unsigned int>(rng() % 13), 0, 0 });
            }
        } else {
            for (unsigned int len : { 1u, 1u, 1u, 2u }) {
                table.push_back({ static_cast<int>(table.size()), len, 0, 0 });
            }
        }
        // The count is taken before the end entry is added. The index is built afterwards from the
        // completed table, since it needs the sorted entries and their prefixes.
        const int n = static_cast<int>(table.size());
        table.push_back({ 0, 0, jbig2HuffmanEOT, 0 });
        ASSERT_TRUE(JBIG2HuffmanReader::completeTable(table.data(), n));
        const JBIG2HuffmanIndex index(table.data());
        // A matched code of at most 12 bits plus the extra bit read in each round comes to 26,000
        // bits over 2000 rounds, within the 32,000 held here.
        Bytes data(4000);
        for (auto &b : data) {
            b = static_cast<uint8_t>(rng());
        }
        ByteCursor a(data.data(), data.size());
        ByteCursor b(data.data(), data.size());
        JBIG2HuffmanReader walk;
        JBIG2HuffmanReader indexed;
        walk.attach(&a);
        indexed.attach(&b);
        for (int i = 0; i < 2000; ++i) {
            int x = -1;
            int y = -1;
            const bool okWalk = walk.decodeValue(&x, table.data());
            const bool okIndex = index.decodeValue(indexed, &y);
            ASSERT_EQ(okWalk, okIndex) << i;
            ASSERT_EQ(x, y) << i;
            // Equal values do not prove equal consumption. Comparing the next bit each round
            // exposes a reader that has run ahead or fallen behind, which is also why each one has
            // its own cursor.
            ASSERT_EQ(walk.readBit(), indexed.readBit()) << i;
        }
    }
}

// ---- symbol dictionaries and text regions -------------------------------------

// Arithmetic coding of a symbol dictionary (template 0, nominal adaptive
// pixels) and of text regions over it.
struct SymbolCoder
{
    MQEncoder enc { 1 << 16 };
    // Each kind of integer keeps its own adaptive statistics, as in the decoder; sharing a table
    // between two kinds would make the coded bits unreadable. They start fresh in each segment, so
    // every segment gets a new SymbolCoder.
    MQEncoder::Table iadh { 512 }, iadw { 512 }, iaex { 512 }, iadt { 512 }, iafs { 512 }, iads { 512 }, iait { 512 };
    MQEncoder::Table iaid;
    unsigned int codeLen;

    // Symbol IDs are coded bit by bit with the bits so far, behind a leading 1, as context. For
    // codeLen 2 that stays below 8, the size of the table. iaid is declared before codeLen, so it
    // must be sized from the parameter and not from the member.
    explicit SymbolCoder(unsigned int codeLenA) : iaid(1 << (codeLenA + 1)), codeLen(codeLenA) { }

    // One height class of symbols of the same height; extraWidths delta
    // widths are coded beyond the given symbols (with no bitmaps).
    void heightClass(int deltaHeight, const std::vector<Image> &symbols, int extraWidths = 0)
    {
        enc.encodeInteger(iadh, deltaHeight);
        // Widths are coded as differences, starting from 0 in each class: 3, 5, 4 is written as 3,
        // 2, -1. The bitmap follows each width directly, through the same encoder.
        int width = 0;
        for (const Image &s : symbols) {
            enc.encodeInteger(iadw, s.w - width);
            width = s.w;
            for (int y = 0; y < s.h; ++y) {
                for (int x = 0; x < s.w; ++x) {
                    enc.encode(static_cast<int>(genericContext(s, 0, x, y, nominalAtx(0), nominalAty(0))), s.get(x, y));
                }
            }
        }
        for (int i = 0; i < extraWidths; ++i) {
            enc.encodeInteger(iadw, 1);
        }
        // An out-of-band width difference closes the height class.
        enc.encodeInteger(iadw, 0, true);
    }
};

// Flags of 0 select arithmetic coding with template 0 and no refinement. The two counts are
// written as given, so a test can announce numbers that its coded data do not keep to.
Bytes symbolDictHeader(uint32_t exported, uint32_t newSymbols)
{
    Bytes b;
    put16(b, 0);
    for (int i = 0; i < 4; ++i) {
        put8(b, static_cast<unsigned int>(nominalAtx(0)[i]) & 0xff);
        put8(b, static_cast<unsigned int>(nominalAty(0)[i]) & 0xff);
    }
    put32(b, exported);
    put32(b, newSymbols);
    return b;
}

std::vector<Image> threeSymbols()
{
    return { pattern(3, 5), pattern(5, 5), pattern(4, 5) };
}

Bytes symbolDict(const std::vector<Image> &symbols, std::vector<int> exportRuns, uint32_t exported)
{
    // All the symbols go into one height class, so they must share the height of the first. The
    // export runs alternate between symbols left out and symbols exported, beginning with those
    // left out: { 0, 3 } exports all three, { 1, 2 } skips the first and exports two.
    SymbolCoder coder(2);
    coder.heightClass(symbols.front().h, symbols);
    for (int run : exportRuns) {
        coder.enc.encodeInteger(coder.iaex, run);
    }
    Bytes b = symbolDictHeader(exported, static_cast<uint32_t>(symbols.size()));
    append(b, coder.enc.finish());
    return b;
}

struct Instance
{
    int symbol;
    // T and S are positions across and along the strip. textRegion codes T just once, from the
    // first instance, so the others have to carry the same value.
    int t;
    int s;
};

// A text region of one strip, reference corner refCorner, placing the
// instances (each given by its T and its S as coded, in order).
Bytes textRegion(int w, int h, unsigned int codeLen, const std::vector<Instance> &instances, const std::vector<Image> &symbols,
                 unsigned int refCorner = 1, bool transposed = false)
{
    Bytes b = regionInfo(static_cast<uint32_t>(w), static_cast<uint32_t>(h), 0, 0);
    // Bits 4 and 5 hold the reference corner and bit 6 the transposition. The rest being 0 selects
    // arithmetic coding and strips one row high, so no T offset is coded per instance.
    put16(b, (refCorner << 4) | (transposed ? 0x40 : 0));
    put32(b, static_cast<uint32_t>(instances.size()));
    SymbolCoder coder(codeLen);
    // The first value is the starting T of the region, the second the step from there to the only
    // strip.
    coder.enc.encodeInteger(coder.iadt, 0);
    coder.enc.encodeInteger(coder.iadt, instances.front().t);
    coder.enc.encodeInteger(coder.iafs, instances.front().s);
    // Follows the decoder's running S, which after a symbol stands on its last column, or on its
    // last row when transposed. A symbol 5 wide at S = 1 leaves it at 5, so the next one at S = 8
    // is coded as 3.
    int curS = instances.front().s;
    for (size_t i = 0; i < instances.size(); ++i) {
        const Instance &inst = instances[i];
        if (i > 0) {
            coder.enc.encodeInteger(coder.iads, inst.s - curS);
            curS = inst.s;
        }
        coder.enc.encodeSymbolId(coder.iaid, codeLen, static_cast<unsigned int>(inst.symbol));
        // A number outside the dictionary has no width, so S stays where it is, just as in a
        // decoder that skips the instance.
        if (inst.symbol < static_cast<int>(symbols.size())) {
            const Image &sym = symbols[static_cast<size_t>(inst.symbol)];
            curS += (transposed ? sym.h : sym.w) - 1;
        }
    }
    coder.enc.encodeInteger(coder.iads, 0, true);
    append(b, coder.enc.finish());
    return b;
}

Bytes textRegionOf(const std::vector<Image> &symbols)
{
    return textRegion(16, 8, 2, { { 1, 2, 1 }, { 2, 2, 8 } }, symbols);
}

TEST(JBIG2TextTest, SymbolsPlacedFromTheirReferenceCorners)
{
    const std::vector<Image> symbols = threeSymbols();
    for (unsigned int corner = 0; corner < 4; ++corner) {
        Bytes data;
        segment(data, 0, 48, pageInfo(30, 20));
        segment(data, 1, 0, symbolDict(symbols, { 0, 3 }, 3));
        const std::vector<Instance> instances = { { 0, 10, 2 }, { 2, 10, 8 }, { 1, 10, 16 } };
        segment(data, 2, 6, textRegion(30, 20, 2, instances, symbols, corner), { 1 });
        Image expected(30, 20);
        for (const Instance &inst : instances) {
            const Image &sym = symbols[static_cast<size_t>(inst.symbol)];
            // Corners 0 and 2 are the bottom ones: T is then the symbol's last row, and a height
            // of 5 at T = 10 puts the top at 6. Corners 1 and 3 put the top row on T itself. The
            // left edge is at S for all four.
            const int top = (corner == 0 || corner == 2) ? inst.t - (sym.h - 1) : inst.t;
            paste(expected, sym, inst.s, top);
        }
        ErrorCapture errors;
        EXPECT_EQ(decodePage(data), expected) << "corner " << corner;
        EXPECT_TRUE(errors.empty()) << "corner " << corner;
    }
}

TEST(JBIG2TextTest, BottomRightCornerPutsTheTopRowAboveT)
{
    // A 5 x 7 symbol at T = 10 from corner 2 has its top row at y = 4.
    const std::vector<Image> symbols = { pattern(5, 7) };
    Bytes data;
    segment(data, 0, 48, pageInfo(12, 16));
    segment(data, 1, 0, symbolDict(symbols, { 0, 1 }, 1));
    // With a single symbol its ID takes no bits, hence the code length of 0.
    segment(data, 2, 6, textRegion(12, 16, 0, { { 0, 10, 3 } }, symbols, 2), { 1 });
    Image expected(12, 16);
    paste(expected, symbols[0], 3, 4);
    EXPECT_EQ(decodePage(data), expected);
}

TEST(JBIG2TextTest, TransposedPlacement)
{
    const std::vector<Image> symbols = threeSymbols();
    Bytes data;
    segment(data, 0, 48, pageInfo(30, 30));
    segment(data, 1, 0, symbolDict(symbols, { 0, 3 }, 3));
    const std::vector<Instance> instances = { { 0, 4, 1 }, { 1, 4, 9 } };
    segment(data, 2, 6, textRegion(30, 30, 2, instances, symbols, 1, true), { 1 });
    Image expected(30, 30);
    for (const Instance &inst : instances) {
        // Transposed text runs downwards, so T becomes x and S becomes y; the symbol bitmaps
        // themselves are not turned.
        paste(expected, symbols[static_cast<size_t>(inst.symbol)], inst.t, inst.s);
    }
    EXPECT_EQ(decodePage(data), expected);
}

TEST(JBIG2TextTest, InvalidSymbolNumberPlacesNothing)
{
    const std::vector<Image> symbols = threeSymbols();
    Bytes data;
    segment(data, 0, 48, pageInfo(40, 12));
    segment(data, 1, 0, symbolDict(symbols, { 0, 3 }, 3));
    // IDs of 2 bits reach up to 3, one more than the last symbol. The instances after the bad one
    // must keep their positions, so the decoder may neither stop there nor move S for it.
    const std::vector<Instance> instances = { { 0, 2, 0 }, { 1, 2, 6 }, { 3, 2, 14 }, { 2, 2, 20 }, { 0, 2, 30 } };
    segment(data, 2, 6, textRegion(40, 12, 2, instances, symbols), { 1 });
    Image expected(40, 12);
    for (const Instance &inst : instances) {
        if (inst.symbol < 3) {
            paste(expected, symbols[static_cast<size_t>(inst.symbol)], inst.s, inst.t);
        }
    }
    ErrorCapture errors;
    EXPECT_EQ(decodePage(data), expected);
    EXPECT_EQ(errors.count(), 1u);
    EXPECT_TRUE(errors.contains(syntaxError, "Invalid symbol number in JBIG2 text region"));
}

TEST(JBIG2TextTest, SymbolCountFaultsFailTheDictionary)
{
    const std::vector<Image> symbols = threeSymbols();
    {
        // Three announced, a fourth delta width follows.
        SymbolCoder coder(2);
        coder.heightClass(5, symbols, 1);
        Bytes dict = symbolDictHeader(3, 3);
        append(dict, coder.enc.finish());
        Bytes data;
        segment(data, 0, 48, pageInfo(8, 8));
        segment(data, 1, 0, dict);
        ErrorCapture errors;
        decodePage(data);
        EXPECT_TRUE(errors.contains(syntaxError, "Too many symbols in JBIG2 symbol dictionary"));
        EXPECT_TRUE(errors.contains(syntaxError, "readSymbolDictSeg reports syntax error!"));
    }
    {
        // Two of three announced exports; the region after it is not read.
        Bytes data;
        segment(data, 0, 48, pageInfo(8, 8));
        segment(data, 1, 0, symbolDict(symbols, { 1, 2 }, 3));
        segment(data, 2, 38, generic(pattern(8, 8)));
        ErrorCapture errors;
        // The failed dictionary ends the decoding of the stream, so even a region that does not
        // refer to it stays undrawn.
        EXPECT_EQ(decodePage(data), blank(8, 8));
        EXPECT_TRUE(errors.contains(syntaxError, "Too few symbols in JBIG2 symbol dictionary"));
    }
    {
        Bytes data;
        segment(data, 0, 48, pageInfo(8, 8));
        segment(data, 1, 0, symbolDict(symbols, { 0, 4 }, 3));
        ErrorCapture errors;
        decodePage(data);
        EXPECT_TRUE(errors.contains(syntaxError, "Too many exported symbols in JBIG2 symbol dictionary"));
    }
}

TEST(JBIG2TextTest, HuffmanRegionWithoutASymbolIdCodeIsDropped)
{
    // All 35 run-code lengths 0: the symbol ID code table cannot be built,
    // so the region fails rather than being decoded arithmetically.
    const std::vector<Image> symbols = threeSymbols();
    Bytes data;
    segment(data, 0, 48, pageInfo(20, 10));
    segment(data, 1, 0, symbolDict(symbols, { 0, 3 }, 3));
    Bytes region = regionInfo(20, 10, 0, 0);
    put16(region, 1);
    put16(region, 0);
    put32(region, 1);
    // 35 lengths of 4 bits are 140 bits, which fill 18 bytes with padding. The bytes of 1 bits
    // behind them leave data to read, so the failure comes from the table and not from the end of
    // the data.
    region.insert(region.end(), 18, 0);
    region.insert(region.end(), 8, 0xff);
    segment(data, 2, 6, region, { 1 });
    ErrorCapture errors;
    EXPECT_EQ(decodePage(data), blank(20, 10));
    EXPECT_TRUE(errors.contains(syntaxError, "Invalid symbol ID code table in JBIG2 text region"));
}

// ---- data that end long before what they declare -------------------------------

Bytes nominalAdaptivePixels(int count)
{
    Bytes b;
    for (int i = 0; i < count; ++i) {
        put8(b, static_cast<unsigned int>(nominalAtx(0)[i]) & 0xff);
        put8(b, static_cast<unsigned int>(nominalAty(0)[i]) & 0xff);
    }
    return b;
}

TEST(JBIG2ExhaustedTest, DecodingStopsWhereTheDataEnd)
{
    // Each stream declares far more than its few bytes hold; decoding used to
    // go on through filler input for every declared row, line or symbol.
    struct Case
    {
        const char *what;
        Bytes data;
        const char *message;
    };
    std::vector<Case> cases;
    {
        Bytes table;
        put8(table, 0);
        put32(table, 0);
        // With flags of 0, a table line has a 1-bit prefix length and a 1-bit range length, so it
        // spans at most two values. This range would take over a billion lines, from two bytes of
        // data. The unknown segment length sets no limit either.
        put32(table, 0x7fffffff);
        put16(table, 0);
        Bytes data;
        segment(data, 0, 53, table, {}, 0xffffffffu);
        cases.push_back({ "code table of unbounded length", data, "Unexpected EOF in JBIG2 stream" });
    }
    // An immediate region of template 0 with two bytes of coded data.
    auto tallRegion = [](unsigned int type, int adaptivePixels) {
        // The number of adaptive pixels has to suit the segment type, four for a generic region
        // and two for a refinement, so that the two bytes after them are taken as coded data.
        Bytes region = regionInfo(512, 8192, 0, 0);
        put8(region, 0);
        append(region, nominalAdaptivePixels(adaptivePixels));
        put16(region, 0x1234);
        Bytes data;
        segment(data, 0, 48, pageInfo(512, 8192));
        segment(data, 1, type, region);
        return data;
    };
    cases.push_back({ "tall arithmetic generic region", tallRegion(38, 4), "Unexpected EOF in JBIG2 stream" });
    cases.push_back({ "tall refinement region", tallRegion(42, 2), "Unexpected EOF in JBIG2 stream" });
    {
        Bytes dict;
        put16(dict, 0);
        append(dict, nominalAdaptivePixels(4));
        put32(dict, 1000000);
        put32(dict, 1000000);
        put16(dict, 0x9abc);
        Bytes data;
        segment(data, 0, 48, pageInfo(16, 16));
        segment(data, 1, 0, dict);
        cases.push_back({ "symbol dictionary of a million symbols", data, "readSymbolDictSeg reports syntax error!" });
    }
    {
        // Sixteen million 1 x 1 patterns cut from two bytes of data.
        Bytes dict;
        put8(dict, 0);
        put8(dict, 1);
        put8(dict, 1);
        // The field holds the largest gray value, so this announces 2^24 patterns.
        put32(dict, (1u << 24) - 1);
        put16(dict, 0x2468);
        Bytes data;
        segment(data, 0, 16, dict);
        cases.push_back({ "pattern dictionary beyond its data", data, "Unexpected EOF in JBIG2 stream" });
    }
    {
        // Sixteen million cells with a zero grid step, all on one spot.
        Bytes region = regionInfo(12, 3, 0, 0);
        put8(region, 0);
        // No gray planes follow the header. The expected message is about the grid and not about
        // the end of the data, so the grid has to be refused before its cells are read.
        put32(region, 1u << 24);
        put32(region, 1);
        put32(region, 0);
        put32(region, 0);
        put16(region, 0);
        put16(region, 0);
        Bytes data;
        segment(data, 0, 48, pageInfo(12, 3));
        segment(data, 1, 16, patternDict(pattern(16, 3), 4, 3, 4));
        segment(data, 2, 22, region, { 1 });
        cases.push_back({ "halftone grid painting one spot", data, "Bad grid size in JBIG2 halftone segment" });
    }
    for (const Case &c : cases) {
        ErrorCapture errors;
        // The page is not compared, as it matters here that decoding returns with the right
        // message. A decoder that kept going to the declared size would show up as a very long
        // run.
        decodePage(c.data);
        EXPECT_TRUE(errors.contains(syntaxError, c.message)) << c.what;
    }
}

TEST(JBIG2ExhaustedTest, MMRBitmapStopsAtTheFirstUnreadableCode)
{
    // MMR rows cannot be resynchronised: one bad code ends the bitmap rather
    // than failing again on each of the 100000 rows.
    Bytes region = regionInfo(64, 100000, 0, 0);
    put8(region, 1);
    // An MMR region has no adaptive pixels, so the coded data start right here. A run of 32 zero
    // bits matches no two-dimensional code, and the very first row fails.
    put32(region, 0);
    Bytes data;
    segment(data, 0, 48, pageInfo(64, 100000));
    segment(data, 1, 38, region);
    ErrorCapture errors;
    EXPECT_EQ(decodePage(data), blank(64, 100000));
    EXPECT_TRUE(errors.contains(syntaxError, "Bad two dim code in JBIG2 MMR stream"));
    // The limit leaves room for a few follow-on messages, but not for one per row.
    EXPECT_LT(errors.count(), 5u);
}

} // namespace
