/*
 * Checks SplashBitmap's memory layout, readers, conversions and file writers, together with the
 * CMYK encoder and the halftone screens. Most tests write known bytes straight through the data
 * pointer and read them back by another route, with outside decoders or libjpeg for written files.
 * The later tests cover work the bitmap puts off, namely opaque alpha and the colour under
 * unpainted pixels. They compare it with a bitmap cleared in full, or fresh for each page, so the
 * order in which they read matters: a read can settle the pending state.
 */
#include <gtest/gtest.h>

#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "interpreter/GfxColorSpace.h"
#include "raster/Splash.h"
#include "raster/SplashBitmap.h"
#include "raster/SplashBitmapCMYKEncoder.h"
#include "raster/SplashScreen.h"
#include "tests/raster/RasterTestSupport.h"
#include "tests/support/ErrorCapture.h"
#include "tests/support/ObjectDoc.h"
#include "tests/support/TempFiles.h"
#include "tests/support/ToolRunner.h"

namespace {

// The stride is the row's byte count rounded up to a multiple of pad. Ten Mono1 pixels need 2
// bytes, which pad 4 raises to 4; five RGB8 pixels need 15, raised to 16. A pad of 0 behaves like
// no padding: three DeviceN8 pixels stay at 3 * 8 = 24.
TEST(SplashBitmapTest, RowSizesFollowModeAndPadding)
{
    struct Case
    {
        int width, pad;
        SplashColorMode mode;
        int stride;
    } cases[] = {
        { 10, 4, splashModeMono1, 4 }, { 10, 1, splashModeMono1, 2 }, { 5, 4, splashModeRGB8, 16 }, { 3, 1, splashModeXBGR8, 12 },
        { 3, 0, splashModeDeviceN8, 24 }, { 7, 2, splashModeMono8, 8 },
    };
    for (const Case &c : cases) {
        SplashBitmap b(c.width, 3, c.pad, c.mode, false);
        EXPECT_EQ(b.getRowStride(), c.stride) << c.width << " pad " << c.pad;
        EXPECT_NE(b.getDataPtr(), nullptr);
    }
}

// A size that cannot be allocated must not throw or crash: the bitmap exists, but its data pointer
// is null, and callers have to test for that.
TEST(SplashBitmapTest, InvalidSizesGiveNoData)
{
    for (int width : { 0, -3 }) {
        SplashBitmap b(width, 3, 1, splashModeRGB8, true);
        EXPECT_EQ(b.getRowStride(), -1);
        EXPECT_EQ(b.getDataPtr(), nullptr);
        EXPECT_EQ(b.getAlphaPtr(), nullptr);
    }
    SplashBitmap noRows(5, 0, 1, splashModeRGB8, true);
    EXPECT_EQ(noRows.getDataPtr(), nullptr);
    // 600000000 * 4 is 2400000000 bytes, above the largest 32-bit int, 2147483647.
    SplashBitmap tooWide(600000000, 1, 1, splashModeXBGR8, false);
    EXPECT_EQ(tooWide.getRowStride(), -1);
    // The padded row size would overflow 32 bits.
    SplashBitmap padOverflow(100, 2, 0x7fffffff, splashModeMono8, false);
    EXPECT_EQ(padOverflow.getDataPtr(), nullptr);
}

// With the last argument false the rows lie in reverse order. The data pointer still addresses the
// top row and the stride is negative, so the usual "pointer plus y times stride" works for both
// layouts.
TEST(SplashBitmapTest, BottomUpAddressesTopRowFirst)
{
    SplashBitmap b(2, 3, 1, splashModeMono8, false, false);
    ASSERT_LT(b.getRowStride(), 0);
    // The top row is the last of three in memory, so two strides back leads to the start of the
    // allocation.
    unsigned char *block = b.getDataPtr() + 2 * b.getRowStride();
    block[0] = 7; // first byte of the block = last row
    SplashColor px = {};
    b.getPixel(0, 2, px);
    EXPECT_EQ(px[0], 7);
    // The data pointer is not the start of the block here, so the data cannot be given away as a
    // freeable pointer; the bitmap keeps it.
    EXPECT_EQ(b.takeData(), nullptr);
    EXPECT_NE(b.getDataPtr(), nullptr);
}

// XBGR8 stores blue, green, red and a filler byte in memory, while getPixel hands out red first.
TEST(SplashBitmapTest, PixelsReadInComponentOrder)
{
    SplashBitmap x(1, 1, 1, splashModeXBGR8, false);
    const unsigned char bytes[4] = { 10, 20, 30, 255 };
    std::memcpy(x.getDataPtr(), bytes, 4);
    SplashColor px = {};
    x.getPixel(0, 0, px);
    EXPECT_EQ(px[0], 30);
    EXPECT_EQ(px[1], 20);
    EXPECT_EQ(px[2], 10);
    EXPECT_EQ(px[3], 255);
    SplashColor untouched = { 1, 2, 3 };
    // Column 1 is outside a bitmap one pixel wide; the caller's colour must be left as it was.
    x.getPixel(1, 0, untouched);
    EXPECT_EQ(untouched[0], 1);
}

// No ink gives pure white, but full black ink gives (35, 31, 32) and not 0, because the conversion
// goes through the colour cube. Reading the row as CMYK involves no conversion and returns the
// stored bytes.
TEST(SplashBitmapTest, CMYKConvertsThroughTheCube)
{
    SplashBitmap b(2, 1, 1, splashModeCMYK8, false);
    const unsigned char bytes[8] = { 0, 0, 0, 0, 0, 0, 0, 255 };
    std::memcpy(b.getDataPtr(), bytes, 8);
    unsigned char rgb[6];
    b.getRGBLine(0, rgb);
    EXPECT_EQ(rgb[0], 255);
    EXPECT_EQ(rgb[1], 255);
    EXPECT_EQ(rgb[2], 255);
    EXPECT_EQ(rgb[3], 35);
    EXPECT_EQ(rgb[4], 31);
    EXPECT_EQ(rgb[5], 32);
    unsigned char cmyk[8];
    b.getCMYKLine(0, cmyk);
    EXPECT_EQ(0, std::memcmp(cmyk, bytes, 8));
}

TEST(SplashBitmapTest, ConvertToXBGR)
{
    SplashBitmap x(1, 1, 1, splashModeXBGR8, true);
    const unsigned char bytes[4] = { 200, 100, 50, 255 };
    std::memcpy(x.getDataPtr(), bytes, 4);
    x.getAlphaPtr()[0] = 128;
    // The opaque conversion ignores the alpha of 128, and since the mode is already XBGR8 the
    // bytes stay the same. That leaves the original values for the premultiplied conversion below.
    EXPECT_TRUE(x.convertToXBGR(SplashBitmap::conversionOpaque));
    EXPECT_EQ(0, std::memcmp(x.getDataPtr(), bytes, 4));
    // 200 * 128 / 255 is 100.4, stored as 100, and the filler byte takes the alpha value.
    EXPECT_TRUE(x.convertToXBGR(SplashBitmap::conversionAlphaPremultiplied));
    EXPECT_EQ(x.getDataPtr()[0], 100); // div255-style 200·128
    EXPECT_EQ(x.getDataPtr()[3], 128);

    SplashBitmap n(2, 1, 1, splashModeDeviceN8, false);
    SplashBitmap c(2, 1, 1, splashModeCMYK8, false);
    // Each DeviceN8 pixel has eight bytes: the four process inks, then four spot channels. With
    // the spots at 0 both bitmaps describe the same inks and must convert to the same bytes.
    const unsigned char dn[16] = { 10, 20, 30, 40, 0, 0, 0, 0, 200, 0, 100, 0, 0, 0, 0, 0 };
    const unsigned char ck[8] = { 10, 20, 30, 40, 200, 0, 100, 0 };
    std::memcpy(n.getDataPtr(), dn, 16);
    std::memcpy(c.getDataPtr(), ck, 8);
    ASSERT_TRUE(n.convertToXBGR());
    ASSERT_TRUE(c.convertToXBGR());
    EXPECT_EQ(n.getMode(), splashModeXBGR8);
    EXPECT_EQ(0, std::memcmp(n.getDataPtr(), c.getDataPtr(), 8));

    // Gray reads as itself; no alpha plane counts as opaque.
    SplashBitmap g(1, 1, 1, splashModeMono8, false);
    g.getDataPtr()[0] = 77;
    ASSERT_TRUE(g.convertToXBGR(SplashBitmap::conversionAlpha));
    EXPECT_EQ(g.getDataPtr()[0], 77);
    EXPECT_EQ(g.getDataPtr()[3], 255);
}

// Covers the exact bytes of a PBM file and the error code for each kind of refusal.
TEST(SplashBitmapTest, PNMHeadersAndBits)
{
    const std::string dir = processTempDir();
    SplashBitmap m(8, 1, 1, splashModeMono1, false);
    m.getDataPtr()[0] = 0xB0; // 1,0,1,1,0,0,0,0
    ASSERT_EQ(m.writePNMFile((dir + "/m.pbm").c_str()), splashOk);
    // In a PBM file a 1 bit is black, the opposite of Mono1 here, so 10110000 is written as
    // 01001111, or 0x4F. The explicit length of 8 is the 7 header bytes plus one byte of pixels.
    EXPECT_EQ(readFileBytes(dir + "/m.pbm"), std::string("P4\n8 1\n\x4F", 8));

    SplashBitmap cmyk(2, 2, 1, splashModeCMYK8, false);
    ErrorCapture errors;
    EXPECT_EQ(cmyk.writePNMFile((dir + "/c.ppm").c_str()), splashErrGeneric);
    EXPECT_TRUE(errors.contains("unsupported SplashBitmap mode"));

    // Without an alpha plane the call is refused and leaves no content behind.
    EXPECT_EQ(cmyk.writeAlphaPGMFile((dir + "/none.pgm").c_str()), splashErrModeMismatch);
    EXPECT_TRUE(readFileBytes(dir + "/none.pgm").empty());
    EXPECT_EQ(cmyk.writeImgFile(2, (dir + "/x.tif").c_str(), 72, 72), splashErrGeneric);
    EXPECT_TRUE(errors.contains("Support for this image type not compiled in"));
    // The same bitmap failed above with splashErrGeneric for its mode. Getting the open error here
    // shows that the file is opened before the mode is examined.
    EXPECT_EQ(cmyk.writePNMFile("/nonexistent-dir/x.ppm"), splashErrOpenFile);
    SplashBitmap rgb(2, 2, 1, splashModeRGB8, false);
    EXPECT_EQ(rgb.writePNMFile("/nonexistent-dir/x.ppm"), splashErrOpenFile);
}

// A bitmap of every mode with a recognisable pattern, and its expected RGB.
std::unique_ptr<SplashBitmap> patternBitmap(SplashColorMode mode, int w, int h)
{
    // RGB8 is built bottom-up and the others top-down, so the writers are also tried with a
    // negative stride.
    auto b = std::make_unique<SplashBitmap>(w, h, 4, mode, false, mode != splashModeRGB8);
    // Bytes per pixel, indexed by mode; Mono1 has 0 because its pixels are bits and are filled
    // separately.
    const int bpp[7] = { 0, 1, 3, 3, 4, 4, 8 };
    for (int y = 0; y < h; ++y) {
        unsigned char *row = b->getDataPtr() + static_cast<long long>(y) * b->getRowStride();
        if (mode == splashModeMono1) {
            for (int i = 0; i < (w + 7) / 8; ++i) {
                // Bars eight pixels wide that swap black and white every four rows, so both a
                // mirrored and an upside-down result would show.
                row[i] = static_cast<unsigned char>(((i + y / 4) & 1) ? 0xff : 0x00);
            }
            continue;
        }
        for (int x = 0; x < w; ++x) {
            for (int k = 0; k < bpp[mode]; ++k) {
                // The step of 60 between channels makes swapped components visible.
                row[x * bpp[mode] + k] = static_cast<unsigned char>((x * 3 + y * 5 + k * 60) & 0xff);
            }
            if (mode == splashModeXBGR8) {
                // Overwrites the pattern in the filler byte, which is no colour.
                row[x * 4 + 3] = 255;
            }
        }
    }
    return b;
}

// Joins the rows from top to bottom without padding, which is how PNM files store RGB pixels, so
// the decoded output can be compared as one string.
std::string expectedRGB(const SplashBitmap &b)
{
    std::string out;
    std::vector<unsigned char> line(static_cast<size_t>(b.getWidth()) * 3);
    for (int y = 0; y < b.getHeight(); ++y) {
        b.getRGBLine(y, line.data());
        out.append(reinterpret_cast<const char *>(line.data()), line.size());
    }
    return out;
}

// The pixel bytes of a PNM file (P5/P6 with maxval 255).
std::string pnmPixels(const std::string &pnm, int *channels)
{
    int fields = 0;
    size_t i = 0;
    *channels = pnm.compare(0, 2, "P6") == 0 ? 3 : 1;
    // The header has four fields separated by whitespace: the magic, width, height and maximum
    // value.
    while (fields < 4 && i < pnm.size()) {
        while (i < pnm.size() && std::isspace(static_cast<unsigned char>(pnm[i]))) {
            ++i;
        }
        while (i < pnm.size() && !std::isspace(static_cast<unsigned char>(pnm[i]))) {
            ++i;
        }
        ++fields;
    }
    // Exactly one whitespace byte ends the header. Skipping more would swallow pixels whose value
    // happens to be a whitespace character.
    return pnm.substr(i + 1);
}

// Writes each mode as PNG, PNM where possible, and JPEG, then lets separate programs decode the
// files. The lossless formats must match byte for byte, the JPEG only on average.
TEST(SplashBitmapTest, WrittenFilesDecodeToTheSamePixels)
{
    int probe = 0;
    ASSERT_FALSE(runTool("command -v pngtopnm ppmtoppm djpeg", &probe).empty()) << "netpbm or djpeg is missing";
    const std::string dir = processTempDir();
    for (int m = splashModeMono1; m <= splashModeDeviceN8; ++m) {
        const auto mode = static_cast<SplashColorMode>(m);
        // A width of 37 leaves a partly used last byte in Mono1 and padding in RGB8, where 111
        // bytes become 112. Padding that slipped into a file would shift the rows that follow.
        auto b = patternBitmap(mode, 37, 11);
        const std::string want = expectedRGB(*b);
        const std::string tag = std::to_string(m);

        ASSERT_EQ(b->writeImgFile(splashFormatPng, (dir + "/b" + tag + ".png").c_str(), 72, 72), splashOk);
        int status = 0, channels = 0;
        const std::string png = runTool("pngtopnm " + shellQuote(dir + "/b" + tag + ".png"), &status);
        EXPECT_EQ(pnmPixels(png, &channels), want) << "PNG of mode " << m;

        // The PNM writer has no form for ink modes; the test above expects the error for CMYK8.
        if (mode != splashModeCMYK8 && mode != splashModeDeviceN8) {
            ASSERT_EQ(b->writePNMFile((dir + "/b" + tag + ".pnm").c_str()), splashOk);
            // ppmtoppm reads every PNM kind and writes 8-bit RGB.
            const std::string ppm = runTool("ppmtoppm < " + shellQuote(dir + "/b" + tag + ".pnm"), &status);
            EXPECT_EQ(pnmPixels(ppm, &channels), want) << "PNM of mode " << m;
        }

        SplashBitmap::WriteImgParams params;
        params.quality = 95;
        ASSERT_EQ(b->writeImgFile(splashFormatJpeg, (dir + "/b" + tag + ".jpg").c_str(), 72, 72, &params), splashOk);
        const std::string jpg = pnmPixels(runTool("djpeg -pnm " + shellQuote(dir + "/b" + tag + ".jpg"), &status), &channels);
        // The loop below indexes jpg by the length of want, so a difference in size has to stop
        // the test first.
        ASSERT_EQ(jpg.size(), want.size()) << "JPEG of mode " << m;
        // JPEG loses detail; the smooth pattern stays within a narrow band.
        double sum = 0;
        for (size_t i = 0; i < want.size(); ++i) {
            // The casts are needed where char is signed: 200 would read as -56 and the difference
            // would be wrong.
            sum += std::abs(static_cast<unsigned char>(jpg[i]) - static_cast<unsigned char>(want[i]));
        }
        // An average of fewer than 6 levels per byte.
        EXPECT_LT(sum / want.size(), 6) << "JPEG of mode " << m;
    }
}

// Uses a single flat ink colour, (200, 0, 0, 30), so that JPEG loss stays small and a wrong
// channel or a missing inversion stands out clearly.
TEST(SplashBitmapTest, CMYKJpegKeepsTheBitmapAndDecodes)
{
    const std::string dir = processTempDir();
    SplashBitmap b(16, 8, 1, splashModeCMYK8, false);
    for (int i = 0; i < 16 * 8 * 4; ++i) {
        b.getDataPtr()[i] = static_cast<unsigned char>(i % 4 == 0 ? 200 : (i % 4 == 3 ? 30 : 0));
    }
    // The Adobe form stores inverted inks. This copy shows that the writer did not invert the
    // bitmap's own bytes in the process.
    const std::vector<unsigned char> before(b.getDataPtr(), b.getDataPtr() + 16 * 8 * 4);
    SplashBitmap::WriteImgParams params;
    params.quality = 100;
    ASSERT_EQ(b.writeImgFile(splashFormatJpegCMYK, (dir + "/c.jpg").c_str(), 72, 72, &params), splashOk);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), b.getDataPtr()));
    // libjpeg reads the Adobe file back; its inverted convention is undone.
    FILE *f = std::fopen((dir + "/c.jpg").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr jerr;
    // libjpeg's standard handler ends the process on a fatal error, so the calls below need no
    // checks for that.
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, f);
    ASSERT_EQ(jpeg_read_header(&cinfo, TRUE), JPEG_HEADER_OK);
    // Has to be set after the header is read, which fills in the default, and before decompression
    // starts, which uses it.
    cinfo.out_color_space = JCS_CMYK;
    jpeg_start_decompress(&cinfo);
    ASSERT_EQ(cinfo.output_components, 4);
    std::vector<unsigned char> row(16 * 4);
    int worst = 0;
    while (cinfo.output_scanline < cinfo.output_height) {
        unsigned char *rows[1] = { row.data() };
        jpeg_read_scanlines(&cinfo, rows, 1);
        for (int i = 0; i < 16 * 4; ++i) {
            // All rows of the bitmap are the same, so each decoded row can be compared with the
            // first 64 bytes of before. A stored 55 stands for ink 255 - 55 = 200.
            worst = std::max(worst, std::abs((255 - row[i]) - before[i]));
        }
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    std::fclose(f);
    EXPECT_LE(worst, 4);
}

// Every byte holds its own offset in the bitmap, so each value read tells where it came from. Rows
// are 2 * 4 = 8 bytes long and begin at 0, 8 and 16.
TEST(SplashBitmapCMYKEncoderTest, ServesRowsBottomUp)
{
    SplashBitmap b(2, 3, 1, splashModeCMYK8, false);
    for (int i = 0; i < 24; ++i) {
        b.getDataPtr()[i] = static_cast<unsigned char>(i);
    }
    SplashBitmapCMYKEncoder enc(&b);
    ASSERT_TRUE(enc.reset());
    std::vector<int> got;
    // The character has to be an int, because EOF must stay distinct from the byte value 255.
    for (int c; (c = enc.getChar()) != EOF;) {
        got.push_back(c);
    }
    ASSERT_EQ(got.size(), 24u);
    EXPECT_EQ(got[0], 16); // bottom row first
    EXPECT_EQ(got[8], 8);
    EXPECT_EQ(got[16], 0);
    EXPECT_FALSE(enc.isEncoder());
    EXPECT_TRUE(enc.holdsBinaryData());
    EXPECT_EQ(enc.getEncodedStream(), &enc);

    // Positions count in the order served, bottom row first. Position 9 is byte 1 of the second
    // row served, which is row 1 of the bitmap, at offset 8 + 1 = 9.
    enc.setPos(9, 0); // second row served, byte 1
    EXPECT_EQ(enc.getChar(), 9);
    // A negative direction counts back from the end of the data. The top row is served last, so
    // the final byte is its offset 7.
    enc.setPos(0, -1); // the last byte of the data
    EXPECT_EQ(enc.lookChar(), 7);
    // One past the last byte is a valid place to stand, and it reads as the end of data.
    enc.setPos(24, 0);
    EXPECT_EQ(enc.getChar(), EOF);
    // Positions before the start, reached from either direction, also read as the end and not as
    // the first byte.
    enc.setPos(1000, -1);
    EXPECT_EQ(enc.getChar(), EOF);
    enc.setPos(-5, 0);
    EXPECT_EQ(enc.getChar(), EOF);
}

// A screen without parameters uses a 2 x 2 matrix. A pixel is set when its value is at least the
// threshold, so at (0, 0) 84 fails and 85 passes.
TEST(SplashScreenTest, DefaultDispersedMatrix)
{
    SplashScreen screen(nullptr);
    screen.buildThresholds();
    ASSERT_EQ(screen.getSize(), 2);
    const unsigned char *t = screen.getThresholds();
    EXPECT_EQ(t[0], 85);
    EXPECT_EQ(t[1], 170);
    EXPECT_EQ(t[2], 255);
    EXPECT_EQ(t[3], 1);
    EXPECT_EQ(screen.testPixel(0, 0, 84), 0);
    EXPECT_EQ(screen.testPixel(0, 0, 85), 1);
    // Thresholds lie in 1..255, so 255 sets every pixel and 0 sets none. Going up to coordinate 3
    // also covers the repetition of the matrix.
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) {
            EXPECT_EQ(screen.testPixel(x, y, 255), 1);
            EXPECT_EQ(screen.testPixel(x, y, 0), 0);
        }
    }
}

// The built size is a power of two no smaller than 2: 5 becomes 8, while 0 and 1 become 2. For
// kind 2 the radius counts as well, since radius 3 raises size 4 to 8 where radius 2 leaves it at
// 4. Huge requests end at maxSize.
TEST(SplashScreenTest, SizesGammaAndLimits)
{
    struct Case
    {
        int kind, size, radius, built;
    } cases[] = {
        { 0, 4, 2, 4 }, { 0, 5, 2, 8 }, { 0, 1, 2, 2 }, { 0, 0, 2, 2 }, { 1, 8, 2, 8 }, { 2, 4, 2, 4 }, { 2, 4, 3, 8 }, { 0, 1 << 30, 2, SplashScreen::maxSize },
    };
    for (const Case &c : cases) {
        SplashScreenParams p;
        p.kind = c.kind;
        p.size = c.size;
        p.radius = c.radius;
        SplashScreen s(&p);
        s.buildThresholds();
        EXPECT_EQ(s.getSize(), c.built) << c.kind << " " << c.size << " " << c.radius;
        // Every threshold is a usable 1..255.
        for (int i = 0; i < s.getSize() * s.getSize(); ++i) {
            ASSERT_GE(s.getThresholds()[i], 1);
        }
    }
    SplashScreenParams p;
    p.size = 16;
    p.gamma = 2;
    SplashScreen plain(nullptr), squared(&p);
    // Changed after squared was constructed but before it is built. The comparison holds only
    // because each screen took its own copy of the parameters.
    p.gamma = 1;
    SplashScreen linear(&p);
    linear.buildThresholds();
    squared.buildThresholds();
    for (int i = 0; i < 256; ++i) {
        const int t = linear.getThresholds()[i];
        // The gamma curve applied to the linear threshold, never below 1. For 128 this is 255 *
        // 0.252 = 64.25, so 64; for 1 it rounds to 0 and is lifted to 1.
        const int want = std::max(1, static_cast<int>(std::floor(255 * std::pow(t / 255.0, 2) + 0.5)));
        EXPECT_EQ(squared.getThresholds()[i], want);
    }
}

TEST(SplashScreenTest, ParamsAreCopiedAndStochasticUsesTheRandomSource)
{
    auto params = std::make_unique<SplashScreenParams>();
    params->kind = splashScreenStochasticClustered;
    params->size = 16;
    SplashScreen a(params.get());
    // The parameters are gone before the thresholds are built, so a screen that kept the pointer
    // would read freed memory.
    params.reset();
    // A constant source makes the stochastic matrix repeatable, so that a and c can be compared
    // byte by byte.
    SplashScreen::setRandomSource([] { return 0.25; });
    a.buildThresholds();
    // Copied after building, so b must take over the finished matrix; buildThresholds is not
    // called on it.
    SplashScreen b(a);
    SplashScreenParams same;
    same.kind = splashScreenStochasticClustered;
    same.size = 16;
    SplashScreen c(&same);
    c.buildThresholds();
    // The source is shared by the whole process. It is dropped ahead of the first assertion, so a
    // failure cannot leave it installed for later tests.
    SplashScreen::setRandomSource(nullptr);
    ASSERT_EQ(a.getSize(), 16);
    EXPECT_EQ(0, std::memcmp(a.getThresholds(), b.getThresholds(), 256));
    EXPECT_EQ(0, std::memcmp(a.getThresholds(), c.getThresholds(), 256));
    int full = 0;
    for (int i = 0; i < 256; ++i) {
        full += a.getThresholds()[i] == 255;
    }
    EXPECT_GT(full, 0); // dot centres
}

// A DeviceN bitmap keeps copies of the device's separations and adds their
// tints' process colours when read as CMYK.
TEST(SplashBitmapTest, SpotChannelsAddTheirProcessColours)
{
    ObjectDoc doc;
    // An exponential function with exponent 1 is linear, so a full tint yields magenta 1 and black
    // 0.5.
    const int num = doc.add("[/Separation /Spot /DeviceCMYK << /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [0 1 0 0.5] /N 1 >>]");
    Object obj = doc.fetch(num);
    std::unique_ptr<GfxColorSpace> space = GfxColorSpace::parse(nullptr, &obj, nullptr, nullptr, 0);
    ASSERT_TRUE(space);
    ASSERT_EQ(space->getSpaceMode(), csSeparation);
    std::vector<GfxSeparationColorSpace *> spots { static_cast<GfxSeparationColorSpace *>(space.get()) };
    SplashBitmap n(1, 1, 1, splashModeDeviceN8, false, true, &spots);
    space.reset(); // the bitmap holds its own copy
    ASSERT_EQ(n.getSpotSpaces().size(), 1u);
    // Cyan 51 as process ink, then the first spot channel at full tint 255.
    const unsigned char pixel[8] = { 51, 0, 0, 0, 255, 0, 0, 0 };
    std::memcpy(n.getDataPtr(), pixel, 8);
    unsigned char cmyk[4];
    n.getCMYKLine(0, cmyk);
    // Cyan passes through unchanged. The spot adds magenta 255 and black 0.5 * 255 = 127.5, which
    // rounds to 128.
    EXPECT_EQ(cmyk[0], 51);
    EXPECT_EQ(cmyk[1], 255);
    EXPECT_EQ(cmyk[2], 0);
    EXPECT_EQ(cmyk[3], 128);
}

// Clearing the alpha plane to 0 drops its whole pages, and an opaque plane is
// written only when read: both must read back exactly as if every byte had
// been set, whatever the plane's size and alignment, through every reader.
TEST(SplashBitmapTest, AlphaClearsAndOpaqueFillReadBackEverywhere)
{
    // The sizes run from a few bytes, through an exact multiple of 4096, to planes of 2551 * 37 =
    // 94387 and 4097 * 9 = 36873 bytes that end inside a page.
    struct Case
    {
        int w, h;
    } cases[] = { { 3, 2 }, { 4096, 4 }, { 2551, 37 }, { 4097, 9 } };
    for (const Case &c : cases) {
        SplashBitmap b(c.w, c.h, 1, splashModeRGB8, true);
        ASSERT_NE(b.getAlphaPtr(), nullptr);
        const size_t n = static_cast<size_t>(c.w) * c.h;
        // Counts wrong bytes and checks once, so a broken plane gives a single message and not one
        // for each pixel.
        const auto expectAll = [&](const SplashBitmap &bm, unsigned char v, const char *what) {
            const unsigned char *a = bm.getAlphaPtr();
            size_t wrong = 0;
            for (size_t i = 0; i < n; ++i) {
                wrong += a[i] != v;
            }
            EXPECT_EQ(wrong, 0u) << what << " " << c.w << "x" << c.h;
        };
        for (size_t i = 0; i < n; ++i) {
            // Values run from 1 to 251 and are never 0, so a byte that the clear misses is
            // noticed.
            b.getAlphaPtr()[i] = static_cast<unsigned char>(i % 251 + 1);
        }
        b.clearAlpha(0);
        expectAll(b, 0, "cleared");
        // Puts one nonzero byte into a plane of zeros before the opaque fill is requested.
        b.getAlphaPtr()[n - 1] = 9;
        b.setAlphaOpaque();
        // Single reads and the copy come before the original's whole plane is requested, because
        // that request performs the pending fill and would hide a mistake in the other two.
        EXPECT_EQ(b.getAlpha(c.w - 1, c.h - 1), 255);
        EXPECT_EQ(b.getAlpha(0, 0), 255);
        expectAll(*SplashBitmap::copy(&b), 255, "copy of opaque");
        expectAll(b, 255, "opaque");
        // Once filled, the plane takes writes again.
        b.getAlphaPtr()[0] = 17;
        EXPECT_EQ(b.getAlpha(0, 0), 17);
        // The clear has to cancel the pending fill; otherwise the next read would turn the 40s
        // back into 255.
        b.setAlphaOpaque();
        b.clearAlpha(40);
        expectAll(b, 40, "cleared over pending opaque");
        // The rasterizer's clear and background composite go the same way.
        Splash splash(&b, false);
        const SplashColor white = { 255, 255, 255 };
        splash.clear(white, 0);
        expectAll(b, 0, "splash clear");
        // One half-covered pixel in a transparent plane: compositing must make that pixel and the
        // untouched ones opaque alike.
        b.getAlphaPtr()[n / 2] = 128;
        splash.compositeBackground(white);
        expectAll(b, 255, "composited");
    }
    SplashBitmap noAlpha(4, 4, 1, splashModeRGB8, false);
    // Without an alpha plane both calls have to do nothing.
    noAlpha.setAlphaOpaque();
    noAlpha.clearAlpha(0);
    EXPECT_EQ(noAlpha.getAlphaPtr(), nullptr);
}

// One bitmap drawn page after page, as the output device reuses it: from its
// second clear the alpha plane is written in place rather than handed back,
// the flatten keeps its pages and leaves them 0 for the next clear. Each
// page must come out as on a fresh bitmap, also where the page before
// painted and this one does not, and with the plane read between pages.
TEST(SplashBitmapTest, ReusedBitmapPagesMatchFreshOnes)
{
    struct Case
    {
        SplashColorMode mode;
        int bpp;
        int w, h;
    } cases[] = {
        { splashModeRGB8, 3, 700, 3000 }, { splashModeXBGR8, 4, 2551, 37 }, { splashModeMono8, 1, 4097, 9 },
        { splashModeBGR8, 3, 3, 2 },      { splashModeCMYK8, 4, 700, 300 },
    };
    const SplashColor paper = { 250, 240, 10, 0, 0, 0, 0, 0 };
    // Page k paints a band of varying alpha over rows shrinking with k, so
    // every later page leaves unpainted what an earlier one painted.
    const auto paint = [](SplashBitmap &b, int bpp, int page) {
        const int w = b.getWidth(), h = b.getHeight();
        // At least one row, since a height of 2 divided by 4 on page 3 would give none.
        const int rows = std::max(1, h / (page + 1));
        for (int y = 0; y < rows; ++y) {
            unsigned char *row = b.getDataPtr() + static_cast<long long>(y) * b.getRowStride();
            // Starting at the page number with a step of 2 makes successive pages paint alternate
            // columns, so leftovers from the page before lie between the new pixels.
            for (int x = page; x < w; x += 2) {
                const int a = (x * 5 + y + page * 31) % 256;
                b.getAlphaPtr()[static_cast<long long>(y) * w + x] = static_cast<unsigned char>(a);
                std::memset(row + static_cast<long long>(x) * bpp, (x + y * 3 + page) & 0xff, static_cast<size_t>(bpp));
            }
        }
    };
    // Takes the pixel bytes only, since padding at the end of a row carries no meaning and may
    // differ.
    const auto bytes = [](const SplashBitmap &b, int bpp) {
        std::string out;
        for (int y = 0; y < b.getHeight(); ++y) {
            out.append(reinterpret_cast<const char *>(b.getDataPtr()) + static_cast<long long>(y) * b.getRowStride(), static_cast<size_t>(b.getWidth()) * bpp);
        }
        return out;
    };
    for (const Case &c : cases) {
        // Lives through all four pages, while fresh is created anew for each and so always goes
        // through its first clear.
        SplashBitmap reused(c.w, c.h, 4, c.mode, true);
        for (int page = 0; page < 4; ++page) {
            SplashBitmap fresh(c.w, c.h, 4, c.mode, true);
            for (SplashBitmap *b : { &reused, &fresh }) {
                Splash splash(b, false);
                splash.clearUnpainted(paper);
                const unsigned char *a = b->getAlphaPtr();
                // Checked before painting, because a stale alpha byte would make an old pixel
                // count as painted on this page.
                size_t nonZero = 0;
                for (long long i = 0; i < static_cast<long long>(c.w) * c.h; ++i) {
                    nonZero += a[i] != 0;
                }
                EXPECT_EQ(nonZero, 0u) << "cleared page " << page << " mode " << c.mode << " " << c.w << "x" << c.h;
                paint(*b, c.bpp, page);
                splash.compositeBackground(paper);
            }
            // Compares inside EXPECT_TRUE so that a failure does not print megabytes of pixel
            // data.
            EXPECT_TRUE(bytes(reused, c.bpp) == bytes(fresh, c.bpp)) << "page " << page << " mode " << c.mode << " " << c.w << "x" << c.h;
            // On later pages this corner is outside the painted rows, so the value comes from the
            // flatten alone.
            EXPECT_EQ(reused.getAlpha(c.w - 1, c.h - 1), 255);
            // The flatten leaves the plane's bytes 0 under its opaque state
            // for the next clear; a reader in between gets 255 everywhere,
            // and the next clear must then write the zeros.
            if (page % 2 == 1) {
                const unsigned char *a = reused.getAlphaPtr();
                size_t opaque = 0;
                for (long long i = 0; i < static_cast<long long>(c.w) * c.h; ++i) {
                    opaque += a[i] == 255;
                }
                EXPECT_EQ(opaque, static_cast<size_t>(c.w) * c.h) << "read after page " << page << " mode " << c.mode;
            }
        }
    }
}

// A page cleared with clearUnpainted keeps whatever its colour planes held;
// every reader that does not weight colour by alpha must see the clear
// colour under the unpainted pixels, exactly as after a full clear, and the
// flatten onto that colour (which gives the alpha rows back on the way) must
// give the same bytes.
TEST(SplashBitmapTest, UnpaintedPixelsReadAsTheClearColour)
{
    struct Case
    {
        SplashColorMode mode;
        int bpp;
        bool deferred; // CMYK8 and DeviceN8 are cleared at once
    };
    const Case cases[] = {
        { splashModeMono8, 1, true }, { splashModeRGB8, 3, true },    { splashModeBGR8, 3, true },
        { splashModeXBGR8, 4, true }, { splashModeCMYK8, 4, false }, { splashModeDeviceN8, 8, false },
    };
    const SplashColor paper = { 10, 120, 250, 40, 50, 60, 70, 80 };
    const int w = 700, h = 3000;
    for (const Case &c : cases) {
        SplashBitmap ref(w, h, 4, c.mode, true), sub(w, h, 4, c.mode, true);
        Splash refSplash(&ref, false), subSplash(&sub, false);
        refSplash.clear(paper, 0);
        // Fills the planes with junk that differs from the paper, so any pixel read without the
        // clear colour being put in shows up.
        std::memset(sub.getDataPtr(), 0xa5, static_cast<size_t>(sub.getRowStride()) * h);
        subSplash.clearUnpainted(paper);
        // The pointer is non-null for as long as the clear colour is still owed to the planes.
        EXPECT_EQ(sub.getUnpaintedPixel() != nullptr, c.deferred) << c.mode;
        // The same painting on both: a band of varying colour and alpha,
        // some pixels left at alpha 0.
        for (SplashBitmap *b : { &ref, &sub }) {
            for (int y = 1000; y < 1100; ++y) {
                unsigned char *row = b->getDataPtr() + static_cast<long long>(y) * b->getRowStride();
                for (int x = 0; x < w; ++x) {
                    const int a = (x * 7 + y) % 256;
                    // Pixels with alpha 0 are not written in either bitmap; inside the band they
                    // must still end up as paper.
                    if (a != 0) {
                        b->getAlphaPtr()[static_cast<long long>(y) * w + x] = static_cast<unsigned char>(a);
                        std::memset(row + static_cast<long long>(x) * c.bpp, (x + y) & 0xff, static_cast<size_t>(c.bpp));
                    }
                }
            }
        }
        const auto bytes = [&](const SplashBitmap &b) {
            std::string out;
            for (int y = 0; y < h; ++y) {
                out.append(reinterpret_cast<const char *>(b.getDataPtr()) + static_cast<long long>(y) * b.getRowStride(), static_cast<size_t>(w) * c.bpp);
            }
            return out;
        };
        // A copy keeps the state and resolves alone, here through its first
        // getPixel; the original stays unwritten.
        auto copied = SplashBitmap::copy(&sub);
        EXPECT_EQ(copied->getUnpaintedPixel() != nullptr, c.deferred);
        SplashColor px = {}, expected = {};
        // Row 5 is above the painted band, so this read must return paper.
        copied->getPixel(3, 5, px);
        ref.getPixel(3, 5, expected);
        EXPECT_EQ(std::memcmp(px, expected, sizeof(px)), 0) << c.mode;
        // One read settles the copy as a whole, which is why all its bytes can be compared next
        // without further reads.
        EXPECT_EQ(copied->getUnpaintedPixel(), nullptr);
        EXPECT_TRUE(bytes(*copied) == bytes(ref)) << "copy " << c.mode;
        EXPECT_EQ(sub.getUnpaintedPixel() != nullptr, c.deferred);
        // A non-isolated group's backdrop copy gives the clear colour under
        // the source's transparent pixels too.
        SplashBitmap group(w, 40, 4, c.mode, true), refGroup(w, 40, 4, c.mode, true);
        // Source rows 990 to 1029 include ten rows above the band and thirty inside it, so
        // unpainted and painted pixels are both transferred.
        Splash(&group, false).blitTransparent(&sub, 0, 990, 0, 0, w, 40);
        Splash(&refGroup, false).blitTransparent(&ref, 0, 990, 0, 0, w, 40);
        // Whole strides can be compared: 700 pixels of 1, 3, 4 or 8 bytes are already a multiple
        // of 4, so there is no padding.
        EXPECT_EQ(std::memcmp(group.getDataPtr(), refGroup.getDataPtr(), static_cast<size_t>(group.getRowStride()) * 40), 0) << c.mode;
        // Flattened: alpha rows are released on the way, the result is the
        // full clear's, and the plane reads opaque.
        refSplash.compositeBackground(paper);
        // Comes after the copy and group checks, because flattening ends the pending state they
        // depend on.
        subSplash.compositeBackground(paper);
        EXPECT_EQ(sub.getUnpaintedPixel(), nullptr);
        EXPECT_TRUE(bytes(sub) == bytes(ref)) << "flattened " << c.mode;
        size_t opaque = 0;
        for (long long i = 0; i < static_cast<long long>(w) * h; ++i) {
            opaque += sub.getAlphaPtr()[i] == 255;
        }
        EXPECT_EQ(opaque, static_cast<size_t>(w) * h) << c.mode;
    }
    // Direct readers resolve first: files, conversion and taken data.
    for (int reader = 0; reader < 3; ++reader) {
        SplashBitmap ref(300, 300, 1, splashModeRGB8, true), sub(300, 300, 1, splashModeRGB8, true);
        Splash(&ref, false).clear(paper, 0);
        std::memset(sub.getDataPtr(), 0x3c, static_cast<size_t>(sub.getRowStride()) * 300);
        Splash(&sub, false).clearUnpainted(paper);
        if (reader == 0) {
            const std::string a = tempPath("unpainted-sub.ppm"), b = tempPath("unpainted-ref.ppm");
            ASSERT_EQ(sub.writePNMFile(a.c_str()), splashOk);
            ASSERT_EQ(ref.writePNMFile(b.c_str()), splashOk);
            EXPECT_TRUE(readFileBytes(a) == readFileBytes(b));
        } else if (reader == 1) {
            ASSERT_TRUE(sub.convertToXBGR());
            ASSERT_TRUE(ref.convertToXBGR());
            // The stride is asked for after the conversion, which has changed the pixel size from
            // 3 to 4 bytes.
            EXPECT_EQ(std::memcmp(sub.getDataPtr(), ref.getDataPtr(), static_cast<size_t>(sub.getRowStride()) * 300), 0);
        } else {
            unsigned char *a = sub.takeData(), *b = ref.takeData();
            // Rows are 300 * 3 = 900 bytes and pad 1 adds nothing, so the block is contiguous.
            EXPECT_EQ(std::memcmp(a, b, 900 * 300), 0);
            // Taken data belongs to the caller and is released with free, not delete.
            std::free(a);
            std::free(b);
        }
    }
}

} // namespace
