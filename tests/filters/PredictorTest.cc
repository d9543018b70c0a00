/*
 * Checks the row predictors behind FlateStream and LZWStream by decoding data whose plain form is
 * known. For the PNG predictors, libpng writes an image in memory and its IDAT data goes straight
 * into a FlateStream. For TIFF differencing, an uncompressed TIFF built here passes through the
 * tiffcp tool, and the strip cut out of its output goes into an LZWStream; depths below 8 bits use
 * a differencing routine of the tests instead. Hand-written rows cover tags, short data, rejected
 * parameters and reset.
 */
#include "filters/Predictor.h"

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>

#include "filters/FlateStream.h"
#include "filters/LZWStream.h"
#include "tests/filters/FilterTestData.h"
#include "tests/support/TempFiles.h"

namespace {

using test::Bytes;

std::unique_ptr<FlateStream> flateOver(const Bytes &compressed, int predictor, int columns, int colors, int bits)
{
    return std::make_unique<FlateStream>(test::memoryStream(compressed), predictor, columns, colors, bits);
}

Bytes deflate(const Bytes &data)
{
    return test::zlibDeflate(data, 6, Z_DEFAULT_STRATEGY, false);
}

void appendToBytes(png_structp png, png_bytep data, png_size_t length)
{
    auto *file = static_cast<Bytes *>(png_get_io_ptr(png));
    file->insert(file->end(), data, data + length);
}

void flushNothing(png_structp) { }

uint32_t bigEndian32(const unsigned char *p)
{
    return static_cast<uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
}

// The zlib data of all IDAT chunks of a PNG file written by libpng.
Bytes writePngIdat(const Bytes &rows, int width, int height, int depth, int colorType, int filters)
{
    // The header fields must be set before png_write_info and the filter choice before the first
    // row. The rows go in without tags; libpng puts one in front of each while filtering.
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    Bytes file;
    png_set_write_fn(png, &file, appendToBytes, flushNothing);
    png_set_IHDR(png, info, width, height, depth, colorType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, filters);
    png_write_info(png, info);
    const size_t rowBytes = rows.size() / height;
    for (int y = 0; y < height; ++y) {
        png_write_row(png, rows.data() + y * rowBytes);
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);

    Bytes idat;
    // Chunks start after the 8-byte signature, each with length, type, data and checksum, so 5
    // data bytes move pos on by 17. Several IDAT chunks form one zlib stream only when joined in
    // file order.
    for (size_t pos = 8; pos + 12 <= file.size();) {
        const uint32_t length = bigEndian32(&file[pos]);
        if (std::equal(file.begin() + pos + 4, file.begin() + pos + 8, "IDAT")) {
            idat.insert(idat.end(), file.begin() + pos + 8, file.begin() + pos + 8 + length);
        }
        pos += 12 + length;
    }
    return idat;
}

// The filter tags libpng chose, to make sure a forced filter was really used.
std::set<int> rowTags(const Bytes &idat, size_t rowBytes, int height)
{
    Bytes raw((rowBytes + 1) * height);
    uLongf size = static_cast<uLongf>(raw.size());
    uncompress(raw.data(), &size, idat.data(), static_cast<uLong>(idat.size()));
    std::set<int> tags;
    for (int y = 0; y < height; ++y) {
        tags.insert(raw[y * (rowBytes + 1)]);
    }
    return tags;
}

TEST(RowPredictorTest, DecodesLibpngRowsForEveryFilterDepthAndColourType)
{
    // The tag is the byte expected before a row coded with that filter. With PNG_ALL_FILTERS
    // libpng picks a filter row by row, so -1 means there is no single tag to look for.
    const struct
    {
        int filter;
        int tag;
    } filters[] = { { PNG_FILTER_NONE, 0 }, { PNG_FILTER_SUB, 1 }, { PNG_FILTER_UP, 2 }, { PNG_FILTER_AVG, 3 }, { PNG_FILTER_PAETH, 4 }, { PNG_ALL_FILTERS, -1 } };
    const struct
    {
        int colorType;
        int channels;
        std::vector<int> depths;
    } formats[] = {
        { PNG_COLOR_TYPE_GRAY, 1, { 1, 2, 4, 8, 16 } },
        { PNG_COLOR_TYPE_GRAY_ALPHA, 2, { 8, 16 } },
        { PNG_COLOR_TYPE_RGB, 3, { 8, 16 } },
        { PNG_COLOR_TYPE_RGB_ALPHA, 4, { 8, 16 } },
    };
    const int width = 37;
    const int height = 23;
    for (const auto &format : formats) {
        for (int depth : format.depths) {
            // Rounds up to whole bytes: 37 one-bit pixels need (37 + 7) / 8 = 5 bytes, which
            // leaves three padding bits. The comparison of whole rows includes such bits.
            const size_t rowBytes = (static_cast<size_t>(width) * format.channels * depth + 7) / 8;
            // Smooth data, so the filters have something to predict.
            Bytes rows = test::makeImageRows(static_cast<int>(rowBytes), height, 1, depth * 7 + format.channels);
            for (const auto &f : filters) {
                const Bytes idat = writePngIdat(rows, width, height, depth, format.colorType, f.filter);
                if (f.tag >= 0) {
                    ASSERT_TRUE(rowTags(idat, rowBytes, height).contains(f.tag)) << "libpng did not use filter " << f.tag;
                }
                // The tag in front of each row decides the filter, so 10 and 15 must give the same
                // result. Blocks of 97 bytes match no row length here, so block ends fall inside
                // rows and the position must carry over between calls.
                for (int predictor : { 10, 15 }) {
                    auto flate = flateOver(idat, predictor, width, format.channels, depth);
                    EXPECT_EQ(test::readByBlocks(*flate, 97), rows)
                        << "colour type " << format.colorType << " depth " << depth << " filter " << f.tag << " predictor " << predictor;
                }
            }
        }
    }
}

void put16(Bytes &out, unsigned v)
{
    out.push_back(static_cast<unsigned char>(v >> 8));
    out.push_back(static_cast<unsigned char>(v));
}

void put32(Bytes &out, uint32_t v)
{
    put16(out, v >> 16);
    put16(out, v & 0xffff);
}

// A big-endian, uncompressed, single-strip TIFF of the given samples.
Bytes writeTiff(const Bytes &pixels, int width, int height, int samples, int bits)
{
    // The parts follow one another: 8 header bytes, the directory of 2 + 10 * 12 + 4 = 126 bytes,
    // the bit depths at 134, then the pixels, at 140 with three samples. entries must equal the
    // number of entries written below, since these offsets rest on it.
    const int entries = 10;
    const uint32_t ifdSize = 2 + entries * 12 + 4;
    const uint32_t bitsOffset = 8 + ifdSize;
    const uint32_t dataOffset = bitsOffset + 2 * samples;
    Bytes out = { 'M', 'M', 0, 42 };
    put32(out, 8);
    put16(out, entries);
    auto entry = [&](unsigned tag, unsigned type, uint32_t count, uint32_t value) {
        put16(out, tag);
        put16(out, type);
        put32(out, count);
        // A single 16-bit value sits in the first half of the 4-byte value field in a big-endian
        // file, so the padding comes after it; put32 would move it into the wrong half.
        if (type == 3 && count == 1) {
            put16(out, value);
            put16(out, 0);
        } else {
            put32(out, value);
        }
    };
    entry(256, 4, 1, width);
    entry(257, 4, 1, height);
    // Up to two 16-bit depths fit in the value field itself; from three on, the field holds the
    // offset of the array that follows the directory.
    if (samples <= 2) {
        put16(out, 258);
        put16(out, 3);
        put32(out, samples);
        put16(out, bits);
        put16(out, samples == 2 ? bits : 0);
    } else {
        entry(258, 3, samples, bitsOffset);
    }
    entry(259, 3, 1, 1);
    entry(262, 3, 1, samples >= 3 ? 2 : 1);
    entry(273, 4, 1, dataOffset);
    entry(277, 3, 1, samples);
    entry(278, 4, 1, height);
    entry(279, 4, 1, static_cast<uint32_t>(pixels.size()));
    entry(284, 3, 1, 1);
    put32(out, 0);
    for (int i = 0; i < samples; ++i) {
        put16(out, bits);
    }
    out.insert(out.end(), pixels.begin(), pixels.end());
    return out;
}

struct TiffStrip
{
    Bytes data;
    unsigned compression = 0;
    unsigned predictor = 1;
};

// Reads the one strip of a TIFF file, in either byte order.
TiffStrip readSingleStrip(const Bytes &file)
{
    const bool big = file[0] == 'M';
    auto get16 = [&](size_t p) { return big ? (file[p] << 8 | file[p + 1]) : (file[p + 1] << 8 | file[p]); };
    auto get32 = [&](size_t p) {
        return big ? (static_cast<uint32_t>(get16(p)) << 16 | get16(p + 2)) : (static_cast<uint32_t>(get16(p + 2)) << 16 | get16(p));
    };
    TiffStrip strip;
    const uint32_t ifd = get32(4);
    uint32_t offset = 0, count = 0, strips = 0;
    for (int i = 0; i < get16(ifd); ++i) {
        // Entries are 12 bytes long after a 2-byte count: tag, type, count and value at 0, 2, 4
        // and 8. A value of type 3 fills the first two value bytes in both byte orders, so reading
        // four would give a wrong number in a big-endian file.
        const size_t e = ifd + 2 + 12 * i;
        const unsigned tag = get16(e);
        const unsigned type = get16(e + 2);
        const uint32_t value = type == 3 ? get16(e + 8) : get32(e + 8);
        if (tag == 259) {
            strip.compression = value;
        } else if (tag == 317) {
            strip.predictor = value;
        } else if (tag == 273) {
            strips = get32(e + 4);
            offset = value;
        } else if (tag == 279) {
            count = value;
        }
    }
    // With more than one strip, tag 273 leads to an array of offsets and not to pixels, so data
    // stays empty and the caller's check on it fails.
    if (strips == 1 && offset + count <= file.size()) {
        strip.data.assign(file.begin() + offset, file.begin() + offset + count);
    }
    return strip;
}

Bytes readFile(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

TiffStrip tiffcp(const Bytes &tiff, const char *compression)
{
    const TempDir tempDir;
    const std::filesystem::path dir = tempDir.path();
    {
        std::ofstream(dir / "in.tif", std::ios::binary).write(reinterpret_cast<const char *>(tiff.data()), static_cast<std::streamsize>(tiff.size()));
    }
    // -B asks for big-endian output, which keeps 16-bit samples in the byte order of the pixels
    // they are compared with. A strip of 100000 rows is taller than the images used here, so each
    // lands in one strip.
    const std::string command = std::string("tiffcp -B -r 100000 -c ") + compression + " " + (dir / "in.tif").string() + " " + (dir / "out.tif").string();
    const int status = std::system(command.c_str());
    TiffStrip strip;
    if (status == 0) {
        strip = readSingleStrip(readFile(dir / "out.tif"));
    } else {
        // The empty strip returned after this has compression 0, so the caller's first ASSERT_EQ
        // ends the test.
        ADD_FAILURE() << "tiffcp failed; it comes with libtiff-tools (scripts/install-deps): " << command;
    }
    return strip;
}

TEST(RowPredictorTest, DecodesLibtiffLzwStripsWithHorizontalDifferencing)
{
    const struct
    {
        int samples;
        int bits;
    } formats[] = { { 1, 8 }, { 3, 8 }, { 4, 8 }, { 1, 16 }, { 3, 16 } };
    const int width = 61;
    const int height = 40;
    for (const auto &format : formats) {
        const Bytes pixels = test::makeImageRows(width * format.bits / 8, height, format.samples, format.samples + format.bits);
        const TiffStrip strip = tiffcp(writeTiff(pixels, width, height, format.samples, format.bits), "lzw:2");
        // Compression 5 is LZW and predictor 2 horizontal differencing. Both are read back from
        // the file, so the test stops if tiffcp wrote something else.
        ASSERT_EQ(strip.compression, 5u);
        ASSERT_EQ(strip.predictor, 2u);
        ASSERT_FALSE(strip.data.empty());
        LZWStream lzw(test::memoryStream(strip.data), 2, width, format.samples, format.bits, 1);
        EXPECT_EQ(test::readByBlocks(lzw, 1000), pixels) << format.samples << " samples of " << format.bits << " bits";
    }
}

TEST(RowPredictorTest, DecodesLibtiffLzwWithTableResets)
{
    // Random bytes fill the 4096-entry table many times over.
    const int width = 300;
    const int height = 200;
    const Bytes pixels = test::makeRandom(width * height, 3);
    const TiffStrip strip = tiffcp(writeTiff(pixels, width, height, 1, 8), "lzw");
    ASSERT_EQ(strip.compression, 5u);
    ASSERT_FALSE(strip.data.empty());
    LZWStream lzw(test::memoryStream(strip.data));
    EXPECT_EQ(test::readByChar(lzw), pixels);
}

// TIFF differencing below 8 bits, which libtiff does not write: each sample
// minus the same component of the sample before it.
Bytes tiffDifference(const Bytes &rows, int width, int samples, int bits)
{
    const size_t rowBytes = (static_cast<size_t>(width) * samples * bits + 7) / 8;
    Bytes out = rows;
    for (size_t start = 0; start < rows.size(); start += rowBytes) {
        // Samples are packed from the high bit down. With 2 bits, sample 5 starts at bit 10, so it
        // is in byte 1, shifted by 8 - 2 - 2 = 4. Depths 1, 2 and 4 divide 8, so a sample does not
        // cross a byte.
        auto sample = [&](const Bytes &b, int i) {
            const size_t bit = static_cast<size_t>(i) * bits;
            return (b[start + bit / 8] >> (8 - bits - bit % 8)) & ((1 << bits) - 1);
        };
        for (int i = width * samples - 1; i >= samples; --i) {
            // The mask makes the difference wrap: with 4 bits, 3 - 5 gives -2 & 15 = 14, and the
            // decoder gets 3 back from (14 + 5) & 15. The first pixel's samples have nothing
            // before them and stay as copied into out.
            const int value = (sample(rows, i) - sample(rows, i - samples)) & ((1 << bits) - 1);
            const size_t bit = static_cast<size_t>(i) * bits;
            const int shift = 8 - bits - static_cast<int>(bit % 8);
            unsigned char &byte = out[start + bit / 8];
            byte = static_cast<unsigned char>((byte & ~(((1 << bits) - 1) << shift)) | value << shift);
        }
    }
    return out;
}

TEST(RowPredictorTest, UndoesTiffDifferencingAtLowDepths)
{
    const int width = 29;
    const int height = 9;
    const struct
    {
        int samples;
        int bits;
    } formats[] = { { 1, 1 }, { 3, 1 }, { 1, 2 }, { 2, 2 }, { 1, 4 }, { 3, 4 }, { 5, 4 } };
    for (const auto &format : formats) {
        const size_t rowBytes = (static_cast<size_t>(width) * format.samples * format.bits + 7) / 8;
        Bytes rows = test::makeRandom(rowBytes * height, format.bits * 10 + format.samples);
        // The unused low bits of each row's last byte keep the input's bits,
        // except with one 1-bit component, where whole bytes are undone.
        const int spare = static_cast<int>(rowBytes * 8 - static_cast<size_t>(width) * format.samples * format.bits);
        const bool wholeBytes = format.samples == 1 && format.bits == 1;
        auto clearSpareBits = [&](Bytes &b) {
            for (size_t y = 0; y < static_cast<size_t>(height); ++y) {
                b[(y + 1) * rowBytes - 1] &= static_cast<unsigned char>(0xff << spare);
            }
        };
        if (!wholeBytes) {
            clearSpareBits(rows);
        }
        const Bytes differenced = tiffDifference(rows, width, format.samples, format.bits);
        auto flate = flateOver(deflate(differenced), 2, width, format.samples, format.bits);
        Bytes decoded = test::readByChar(*flate);
        if (wholeBytes) {
            clearSpareBits(decoded);
            clearSpareBits(rows);
        }
        EXPECT_EQ(decoded, rows) << format.samples << " samples of " << format.bits << " bits";
    }
}

TEST(RowPredictorTest, RejectedParametersDeliverTheDataUnpredicted)
{
    const Bytes data = { 2, 1, 2, 3, 4, 2, 1, 1, 1, 1 };
    // The last two cases pass the range of a 32-bit int only in a product: 0x40000000 * 4 is 2^32,
    // and 200000000 fits by itself but 200000000 * 16 = 3200000000 exceeds 2147483647.
    const struct
    {
        int columns;
        int colors;
        int bits;
    } cases[] = { { 0, 1, 8 }, { 4, 33, 8 }, { 4, 1, 32 }, { 4, 1, 0 }, { 0x40000000, 4, 8 }, { 200000000, 1, 16 } };
    for (const auto &c : cases) {
        RowPredictor predictor(nullptr, 12, c.columns, c.colors, c.bits);
        EXPECT_FALSE(predictor.isOk());
        auto flate = flateOver(deflate(data), 12, c.columns, c.colors, c.bits);
        EXPECT_EQ(test::readByChar(*flate), data) << c.columns << " " << c.colors << " " << c.bits;
    }
}

TEST(RowPredictorTest, EachRowFollowsItsTagAndUnknownTagsActAsNone)
{
    // Two bytes per row, one byte per pixel.
    const Bytes data = { 0, 10, 20, 1, 1, 2, 2, 1, 1, 3, 4, 4, 4, 1, 1, 7, 5, 6 };
    // None: 10 20. Sub: 1 3. Up: 2 4. Average: (0+2)/2+4=5, (5+4)/2+4=8.
    // Paeth: left 0/up 5/upLeft 0 picks up: 6; left 6, up 8, upLeft 5 picks up: 9. Tag 7: 5 6.
    auto flate = flateOver(deflate(data), 15, 2, 1, 8);
    EXPECT_EQ(test::readByChar(*flate), Bytes({ 10, 20, 1, 3, 2, 4, 5, 8, 6, 9, 5, 6 }));
}

TEST(RowPredictorTest, ShortLastRowKeepsThePreviousRowsBytes)
{
    // The second row has only one byte after its Up tag: 1 + 5 = 6. The row is still delivered in
    // full, with 2 and 3 left over from the row above.
    auto flate = flateOver(deflate({ 0, 1, 2, 3, 2, 5 }), 12, 3, 1, 8);
    EXPECT_EQ(test::readByChar(*flate), Bytes({ 1, 2, 3, 6, 2, 3 }));
    // Data that end right after a tag end there.
    auto tagOnly = flateOver(deflate({ 0, 1, 2, 3, 2 }), 12, 3, 1, 8);
    EXPECT_EQ(test::readByChar(*tagOnly), Bytes({ 1, 2, 3 }));
}

TEST(RowPredictorTest, ResetStartsAgainFromAnEmptyPreviousRow)
{
    // Up rows: after a reset in the middle of the second row, the first row
    // must again be predicted from zeros.
    auto flate = flateOver(deflate({ 2, 1, 1, 2, 1, 1 }), 12, 2, 1, 8);
    ASSERT_TRUE(flate->reset());
    EXPECT_EQ(flate->getChar(), 1);
    EXPECT_EQ(flate->getChar(), 1);
    EXPECT_EQ(flate->getChar(), 2);
    // One byte of the second row is still unread here, so the predictor holds a partly delivered
    // row as well as a previous one. If the row 1 1 were kept, the first row would come out as 2
    // 2.
    ASSERT_TRUE(flate->reset());
    EXPECT_EQ(test::readByChar(*flate), Bytes({ 1, 1, 2, 2 }));
}

}
