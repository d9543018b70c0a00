/*
 * Encodes small images through the PNG, JPEG and NetPBM writers and checks the files by decoding
 * them again. A fixture supplies a temporary path, collects error messages in a shared vector, and
 * drives each writer through init, rows and close. Two readers built directly on libpng and
 * libjpeg turn a file back into plain structs, so the results do not rest on the writers' own
 * code. Some tests also have command line tools read the output. Failing cases cover bad
 * resolutions and a full device.
 */
#include "base/JpegWriter.h"
#include "base/NetPBMWriter.h"
#include "base/PNGWriter.h"

#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <png.h>
#include <zlib.h>
#include <unistd.h>

#include "base/Error.h"
#include "tests/support/TempFiles.h"
#include "tests/support/ToolRunner.h"

namespace {

// Lives at namespace level because the callback is a plain function with no object passed to it.
// The fixture empties it before each test, and tests with several cases clear it in between.
std::vector<std::string> messages;

void collect(ErrorCategory, long long, const char *msg)
{
    // Stores a copy of the text, so it does not matter how long the caller's buffer lives.
    messages.emplace_back(msg);
}

class ImgWriterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        messages.clear();
        // Installed after the clearing and taken out again in TearDown, so no message from
        // elsewhere is counted.
        setErrorCallback(collect);
        ASSERT_FALSE(path.empty());
    }
    void TearDown() override { setErrorCallback(nullptr); }

    // Writes the rows (each of rowBytes bytes) through the writer into path.
    bool write(ImgWriter &writer, int width, const std::vector<std::vector<unsigned char>> &rows, double dpi = 72, bool byRows = true)
    {
        FILE *f = fopen(path.c_str(), "wb");
        if (!f) {
            return false;
        }
        // The image height is the number of rows given. Both resolutions get the same value.
        bool ok = writer.init(f, width, static_cast<int>(rows.size()), dpi, dpi);
        std::vector<unsigned char *> pointers;
        for (const auto &row : rows) {
            // The writers take pointers to non-const bytes, so constness is cast away. Tests that
            // care whether the rows are modified compare them afterwards.
            pointers.push_back(const_cast<unsigned char *>(row.data()));
        }
        if (ok) {
            if (byRows) {
                for (auto &p : pointers) {
                    // The && stops calling the writer after the first row that fails, while the
                    // loop runs out idle.
                    ok = ok && writer.writeRow(&p);
                }
            } else {
                ok = writer.writePointers(pointers.data(), static_cast<int>(pointers.size()));
            }
            // close() stands on the left so that it runs even after a failed row. It is skipped
            // only when init failed.
            ok = writer.close() && ok;
        }
        // Flushes buffered data, which has to happen before a test reads the path again.
        fclose(f);
        return ok;
    }

    // The command's standard output.
    std::string run(const std::string &command)
    {
        int status;
        return runTool(command + " 2>/dev/null", &status);
    }

    void requireTool(const char *tool)
    {
        // "command -v" prints something for a tool the shell can find and nothing otherwise, so
        // empty output means it is missing.
        if (run(std::string("command -v ") + tool).empty()) {
            FAIL() << tool << " is needed for this test (scripts/install-deps installs it)";
        }
    }

    // Must be declared before path. Members are initialised in the order of declaration, and path
    // is read from this object.
    TempFile target;
    const std::string path = target.path();
};

// What libpng reports about a decoded file. The defaults remain where a chunk is absent, so a
// resolution of 0 means that none was stored.
struct DecodedPNG
{
    int width = 0, height = 0, bitDepth = 0, colorType = 0;
    png_uint_32 xPPM = 0, yPPM = 0;
    bool hasICC = false, hasSRGB = false;
    int srgbIntent = -1;
    std::string iccName;
    std::vector<std::vector<unsigned char>> rows;
};

// Reads the whole file and fills *out, which should come in freshly made because fields are not
// reset here. It returns false when the file can't be opened or libpng meets an error.
bool readPNG(const std::string &path, DecodedPNG *out)
{
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) {
        return false;
    }
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports a fatal error by jumping back to this point, where setjmp then returns
    // nonzero. The structs and the file are released here because the jump skips the normal end of
    // the function.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_read_info(png, info);
    out->width = png_get_image_width(png, info);
    out->height = png_get_image_height(png, info);
    out->bitDepth = png_get_bit_depth(png, info);
    out->colorType = png_get_color_type(png, info);
    int unit;
    png_get_pHYs(png, info, &out->xPPM, &out->yPPM, &unit);
    png_charp name;
    int compression;
    png_bytep profile;
    png_uint_32 length;
    // The returned name points into memory owned by the info struct, so it is copied before that
    // struct is destroyed.
    if (png_get_iCCP(png, info, &name, &compression, &profile, &length)) {
        out->hasICC = true;
        out->iccName = name;
    }
    out->hasSRGB = png_get_sRGB(png, info, &out->srgbIntent) != 0;
    // Takes bit depth and channels into account: 10 pixels of one bit need 2 bytes, one RGB48
    // pixel needs 6.
    const size_t rowBytes = png_get_rowbytes(png, info);
    out->rows.assign(out->height, std::vector<unsigned char>(rowBytes));
    for (auto &row : out->rows) {
        png_read_row(png, row.data(), nullptr);
    }
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    fclose(f);
    return true;
}

// The decoded pixels with the header facts the tests ask about. The colour space is the one stored
// in the file, while components counts the channels after decoding.
struct DecodedJPEG
{
    int width = 0, height = 0, components = 0;
    J_COLOR_SPACE jpegColorSpace = JCS_UNKNOWN;
    bool adobe = false;
    int densityUnit = 0, xDensity = 0, yDensity = 0;
    bool progressive = false;
    std::vector<std::vector<unsigned char>> rows;
};

struct JpegReadError
{
    // Must stay the first member. libjpeg knows only a pointer to this part, and the handler casts
    // it back to the whole struct to reach the jump buffer.
    jpeg_error_mgr pub;
    jmp_buf jump;
};

bool readJPEG(const std::string &path, DecodedJPEG *out)
{
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) {
        return false;
    }
    *out = DecodedJPEG();
    jpeg_decompress_struct cinfo;
    JpegReadError err;
    cinfo.err = jpeg_std_error(&err.pub);
    // The default handler would end the process. Jumping out lets a broken file become a false
    // result.
    err.pub.error_exit = [](j_common_ptr c) { longjmp(reinterpret_cast<JpegReadError *>(c->err)->jump, 1); };
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        fclose(f);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, f);
    jpeg_read_header(&cinfo, TRUE);
    out->jpegColorSpace = cinfo.jpeg_color_space;
    out->adobe = cinfo.saw_Adobe_marker;
    out->densityUnit = cinfo.density_unit;
    out->xDensity = cinfo.X_density;
    out->yDensity = cinfo.Y_density;
    // Several scans are taken as the sign of a progressive file. The answer is known once the
    // header has been read.
    out->progressive = jpeg_has_multiple_scans(&cinfo);
    jpeg_start_decompress(&cinfo);
    out->width = cinfo.output_width;
    out->height = cinfo.output_height;
    out->components = cinfo.output_components;
    // The library advances output_scanline with each row read, which is what ends this loop.
    while (cinfo.output_scanline < cinfo.output_height) {
        std::vector<unsigned char> row(out->width * out->components);
        JSAMPROW p = row.data();
        jpeg_read_scanlines(&cinfo, &p, 1);
        out->rows.push_back(std::move(row));
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    fclose(f);
    return true;
}


using Rows = std::vector<std::vector<unsigned char>>;

TEST_F(ImgWriterTest, PngFormatsRoundTrip)
{
    struct Case
    {
        PNGWriter::Format format;
        int width;
        Rows rows;
        int bitDepth;
        int colorType;
    } cases[] = {
        {PNGWriter::RGB, 2, {{255, 0, 0, 0, 255, 0}, {0, 0, 255, 10, 20, 30}}, 8, PNG_COLOR_TYPE_RGB},
        {PNGWriter::RGBA, 2, {{1, 2, 3, 4, 5, 6, 7, 8}}, 8, PNG_COLOR_TYPE_RGB_ALPHA},
        {PNGWriter::GRAY, 3, {{0, 128, 255}}, 8, PNG_COLOR_TYPE_GRAY},
        {PNGWriter::MONOCHROME, 10, {{0xa5, 0xc0}, {0xff, 0xff}}, 1, PNG_COLOR_TYPE_GRAY},
        {PNGWriter::RGB48, 1, {{0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc}}, 16, PNG_COLOR_TYPE_RGB},
    };
    for (const Case &c : cases) {
        // Both ways of passing the rows, one at a time and as a whole array, have to give the same
        // picture.
        for (bool byRows : {true, false}) {
            PNGWriter writer(c.format);
            ASSERT_TRUE(write(writer, c.width, c.rows, 72, byRows)) << c.format;
            DecodedPNG png;
            ASSERT_TRUE(readPNG(path, &png)) << c.format;
            EXPECT_EQ(png.width, c.width);
            EXPECT_EQ(png.height, static_cast<int>(c.rows.size()));
            EXPECT_EQ(png.bitDepth, c.bitDepth) << c.format;
            EXPECT_EQ(png.colorType, c.colorType) << c.format;
            // PNG stores pixels per metre: 72 / 0.0254 is 2834.6, and the fraction is cut off.
            EXPECT_EQ(png.xPPM, 2834u);
            EXPECT_EQ(png.yPPM, 2834u);
            if (c.format == PNGWriter::MONOCHROME) {
                // The two padding bits of each row are not part of the image.
                for (size_t r = 0; r < c.rows.size(); ++r) {
                    // Ten pixels fill the first byte and the top two bits of the second, which the
                    // mask 0xc0 picks out.
                    EXPECT_EQ(png.rows[r][0], c.rows[r][0]);
                    EXPECT_EQ(png.rows[r][1] & 0xc0, c.rows[r][1] & 0xc0);
                }
            } else {
                EXPECT_EQ(png.rows, c.rows) << c.format;
            }
            EXPECT_TRUE(messages.empty());
        }
    }
}

TEST_F(ImgWriterTest, PngPixelsReadByNetpbm)
{
    requireTool("pngtopam");
    PNGWriter writer(PNGWriter::RGB);
    ASSERT_TRUE(write(writer, 2, {{255, 0, 0, 0, 255, 0}, {0, 0, 255, 10, 20, 30}}, 300));
    const std::string ppm = run("pngtopam " + path);
    // The length is given because the pixel data contains zero bytes, at which a C string would
    // end.
    const std::string expectedPixels("\xff\x00\x00\x00\xff\x00\x00\x00\xff\x0a\x14\x1e", 12);
    ASSERT_GE(ppm.size(), expectedPixels.size());
    EXPECT_EQ(ppm.substr(0, 3), "P6\n");
    // Comparing the last 12 bytes, 2 by 2 pixels of 3 bytes each, avoids depending on how the
    // header is laid out.
    EXPECT_EQ(ppm.substr(ppm.size() - 12), expectedPixels);
    DecodedPNG png;
    ASSERT_TRUE(readPNG(path, &png));
    EXPECT_EQ(png.xPPM, 11811u);
}

// A small profile that libpng accepts: a display-class RGB header with the
// D50 illuminant and one tag of 16 zero bytes.
std::vector<unsigned char> minimalRgbProfile()
{
    // 160 bytes are a header of 128, a tag count of 4, one tag entry of 12 and 16 bytes of tag
    // data. The data thus starts at 144, the offset written into the entry below.
    std::vector<unsigned char> p(160, 0);
    auto put32 = [&p](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            // Writes the highest byte first: 160 becomes 00 00 00 a0.
            p[at + i] = static_cast<unsigned char>(v >> (24 - 8 * i));
        }
    };
    auto putTag = [&p](size_t at, const char *tag) { std::copy(tag, tag + 4, p.begin() + at); };
    put32(0, 160);
    put32(8, 0x02100000);
    putTag(12, "mntr");
    putTag(16, "RGB ");
    putTag(20, "XYZ ");
    putTag(36, "acsp");
    // The illuminant is stored as fixed-point numbers with 16 fraction bits: 0xf6d6 / 65536 is
    // about 0.9642, the next value is 1.0, and 0xd32d / 65536 is about 0.8249.
    put32(68, 0x0000f6d6);
    put32(72, 0x00010000);
    put32(76, 0x0000d32d);
    put32(128, 1);
    putTag(132, "desc");
    put32(136, 144);
    put32(140, 16);
    return p;
}

TEST_F(ImgWriterTest, PngColourProfiles)
{
    {
        PNGWriter writer(PNGWriter::RGB);
        writer.setSRGBProfile();
        ASSERT_TRUE(write(writer, 1, {{1, 2, 3}}));
        DecodedPNG png;
        ASSERT_TRUE(readPNG(path, &png));
        EXPECT_TRUE(png.hasSRGB);
        // Intent 1 is relative colorimetric in the PNG standard.
        EXPECT_EQ(png.srgbIntent, 1);
        EXPECT_FALSE(png.hasICC);
    }
    {
        const std::vector<unsigned char> profile = minimalRgbProfile();
        std::vector<unsigned char> scratch = profile;
        PNGWriter writer(PNGWriter::RGB);
        writer.setICCProfile("Test profile", scratch.data(), static_cast<int>(scratch.size()));
        // Asks for sRGB on top of the ICC profile. The ICC profile wins, as the check for a
        // missing sRGB chunk shows.
        writer.setSRGBProfile();
        // Wipes the caller's buffer before anything is written, so the test passes only if the
        // writer took its own copy of the profile.
        scratch.assign(scratch.size(), 0);
        ASSERT_TRUE(write(writer, 1, {{1, 2, 3}}));
        // The iCCP chunk, read with zlib: keyword, NUL, method 0, deflated profile.
        const std::string file = readFileBytes(path);
        const size_t at = file.find("iCCP");
        ASSERT_NE(at, std::string::npos);
        EXPECT_EQ(file.find("sRGB"), std::string::npos);
        // The four bytes before a chunk's type hold the length of its data, highest byte first.
        const uint32_t length = (uint8_t(file[at - 4]) << 24) | (uint8_t(file[at - 3]) << 16) | (uint8_t(file[at - 2]) << 8) | uint8_t(file[at - 1]);
        const std::string body = file.substr(at + 4, length);
        // The keyword has 12 characters, and with its NUL and the method byte the compressed
        // profile begins at byte 14.
        ASSERT_EQ(body.substr(0, 14), std::string("Test profile\0\0", 14));
        // Sixteen spare bytes let a profile that came out slightly too long show up as a mismatch.
        // The size variable goes in as the capacity and comes back as the real length.
        std::vector<unsigned char> inflated(profile.size() + 16);
        uLongf inflatedSize = inflated.size();
        ASSERT_EQ(uncompress(inflated.data(), &inflatedSize, reinterpret_cast<const Bytef *>(body.data() + 14), body.size() - 14), Z_OK);
        inflated.resize(inflatedSize);
        EXPECT_EQ(inflated, profile);
    }
}

TEST_F(ImgWriterTest, PngRejectsInvalidResolution)
{
    for (double dpi : {-1.0, 1e9}) {
        messages.clear();
        PNGWriter writer(PNGWriter::RGB);
        FILE *f = fopen(path.c_str(), "wb");
        // Calls init directly, since the fixture's write would hide whether the refusal came from
        // init or from a later step.
        EXPECT_FALSE(writer.init(f, 1, 1, dpi, 72));
        fclose(f);
        // The refusal comes before any byte reaches the file, so no broken header is left behind.
        EXPECT_EQ(readFileBytes(path), "");
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].rfind("PNGWriter::init: hDPI or vDPI values are invalid ", 0), 0u);
        // Closing a writer whose init failed reports failure too, and must not crash.
        EXPECT_FALSE(writer.close());
    }
}

// Writes 256 RGB rows of 512 pixels to /dev/full, where every write fails;
// true only when the writer claims success throughout.
bool writeToFullDevice(ImgWriter &writer)
{
    FILE *f = fopen("/dev/full", "wb");
    if (!f) {
        ADD_FAILURE() << "/dev/full cannot be opened";
        return false;
    }
    // Without stdio buffering a failed write shows up at once inside the writer, not later in
    // fclose, whose result is not looked at.
    setvbuf(f, nullptr, _IONBF, 0);
    std::vector<unsigned char> row(3 * 512, 0x55);
    bool ok = writer.init(f, 512, 256, 72, 72);
    for (int y = 0; y < 256; ++y) {
        unsigned char *p = row.data();
        ok = ok && writer.writeRow(&p);
    }
    ok = ok && writer.close();
    fclose(f);
    return ok;
}

TEST_F(ImgWriterTest, WriteFailuresAreReportedNotFatal)
{
    {
        PNGWriter writer(PNGWriter::RGB);
        EXPECT_FALSE(writeToFullDevice(writer));
        EXPECT_FALSE(messages.empty());
    }
    // The messages of the PNG part would otherwise satisfy the check for JPEG.
    messages.clear();
    {
        JpegWriter writer(JpegWriter::RGB);
        EXPECT_FALSE(writeToFullDevice(writer));
        EXPECT_FALSE(messages.empty());
        // The helper does not reach close() once a row has failed, so calling it here covers
        // closing after an error.
        EXPECT_FALSE(writer.close());
    }
}

// A repeatable pattern that grows by 7 per byte and 3 per row: byte 2 of row 1 is 14 + 3 = 17.
// Sums above 255 wrap around, so 259 becomes 3. Neighbouring channels differ as well, because x
// counts bytes and not pixels.
Rows gradient(int width, int height, int components)
{
    Rows rows(height, std::vector<unsigned char>(width * components));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width * components; ++x) {
            rows[y][x] = static_cast<unsigned char>((x * 7 + y * 3) & 0xff);
        }
    }
    return rows;
}

// The largest difference between bytes in the area both images share. Missing rows or bytes are
// not counted, so sizes need their own check. With inverted set, b is flipped first: 20 against
// 235 compares 20 with 255 - 235 and gives 0.
int maxDifference(const Rows &a, const Rows &b, bool inverted = false)
{
    int worst = 0;
    for (size_t y = 0; y < a.size() && y < b.size(); ++y) {
        for (size_t x = 0; x < a[y].size() && x < b[y].size(); ++x) {
            const int value = inverted ? 255 - b[y][x] : b[y][x];
            worst = std::max(worst, std::abs(a[y][x] - value));
        }
    }
    return worst;
}

TEST_F(ImgWriterTest, JpegRgbAndGray)
{
    Rows rgb(16, std::vector<unsigned char>(16 * 3, 0));
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            rgb[y][x * 3] = 200;
            rgb[y][x * 3 + 1] = 100;
            rgb[y][x * 3 + 2] = 50;
        }
    }
    JpegWriter writer(90, false, JpegWriter::RGB);
    EXPECT_FALSE(writer.supportCMYK());
    ASSERT_TRUE(write(writer, 16, rgb, 300, false));
    DecodedJPEG jpeg;
    ASSERT_TRUE(readJPEG(path, &jpeg));
    EXPECT_EQ(jpeg.width, 16);
    EXPECT_EQ(jpeg.height, 16);
    EXPECT_EQ(jpeg.components, 3);
    // Density unit 1 means dots per inch, so the 300 below is stored without conversion.
    EXPECT_EQ(jpeg.densityUnit, 1);
    EXPECT_EQ(jpeg.xDensity, 300);
    EXPECT_EQ(jpeg.yDensity, 300);
    EXPECT_FALSE(jpeg.progressive);
    // JPEG is lossy, so a small difference is allowed even for a single flat colour.
    EXPECT_LE(maxDifference(rgb, jpeg.rows), 3);

    // The highest value here is 23 * 7 + 7 * 3 = 182, so the pattern does not wrap and has no hard
    // edges for JPEG to blur.
    const Rows gray = gradient(24, 8, 1);
    JpegWriter grayWriter(JpegWriter::GRAY);
    grayWriter.setQuality(100);
    // The settings are made before write() calls init.
    grayWriter.setProgressive(true);
    grayWriter.setOptimize(true);
    ASSERT_TRUE(write(grayWriter, 24, gray));
    ASSERT_TRUE(readJPEG(path, &jpeg));
    EXPECT_EQ(jpeg.components, 1);
    EXPECT_TRUE(jpeg.progressive);
    EXPECT_LE(maxDifference(gray, jpeg.rows), 2);
}

TEST_F(ImgWriterTest, JpegReadByDjpeg)
{
    requireTool("djpeg");
    JpegWriter writer(JpegWriter::RGB);
    const Rows rgb(8, std::vector<unsigned char>(8 * 3, 128));
    ASSERT_TRUE(write(writer, 8, rgb));
    const std::string ppm = run("djpeg -pnm " + path);
    // The header takes 11 bytes, which leaves two pixel bytes in the 13 compared. Mid grey
    // survives the encoding exactly as 0x80.
    EXPECT_EQ(ppm.substr(0, 13), "P6\n8 8\n255\n\x80\x80");
}

TEST_F(ImgWriterTest, JpegQualityOutsideRangeKeepsDefault)
{
    const Rows rows = gradient(32, 32, 3);
    // Returns the file's bytes, so equal settings can be recognised by equal files. Each call
    // overwrites the same path.
    auto encode = [&](int quality) {
        JpegWriter writer(quality, false, JpegWriter::RGB);
        EXPECT_TRUE(write(writer, 32, rows));
        return readFileBytes(path);
    };
    const std::string byDefault = encode(-1);
    // Both -1 and 200 lie outside the range and fall back to 75. Quality 0 is inside it and so has
    // to give a different file.
    EXPECT_EQ(encode(200), byDefault);
    EXPECT_EQ(encode(75), byDefault);
    EXPECT_NE(encode(0), byDefault);
}

TEST_F(ImgWriterTest, JpegResolutionLimits)
{
    const Rows rows = gradient(2, 2, 3);
    JpegWriter accepted(JpegWriter::RGB);
    // Density is a 16-bit field in a JPEG file, so 65535 is the largest value that fits and 65536
    // is refused.
    EXPECT_TRUE(write(accepted, 2, rows, 65535));
    DecodedJPEG jpeg;
    ASSERT_TRUE(readJPEG(path, &jpeg));
    EXPECT_EQ(jpeg.xDensity, 65535);
    EXPECT_TRUE(messages.empty());

    JpegWriter refused(JpegWriter::RGB);
    EXPECT_FALSE(write(refused, 2, rows, 65536));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "JpegWriter::init: hDPI or vDPI values are invalid 65536 65536");
}

TEST_F(ImgWriterTest, JpegCmykLeavesCallerRowsAlone)
{
    // Smooth from pixel to pixel, so chroma subsampling changes little.
    Rows cmyk(16, std::vector<unsigned char>(16 * 4));
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            for (int k = 0; k < 4; ++k) {
                cmyk[y][x * 4 + k] = static_cast<unsigned char>(20 + 50 * k + 4 * x + 2 * y);
            }
        }
    }
    for (bool byRows : {true, false}) {
        // The writer is given a copy, so that any change made to its rows shows up against the
        // original.
        Rows copy = cmyk;
        JpegWriter writer(95, false, JpegWriter::CMYK);
        EXPECT_TRUE(writer.supportCMYK());
        ASSERT_TRUE(write(writer, 16, copy, 72, byRows));
        EXPECT_EQ(copy, cmyk);
        DecodedJPEG jpeg;
        ASSERT_TRUE(readJPEG(path, &jpeg));
        EXPECT_EQ(jpeg.components, 4);
        EXPECT_TRUE(jpeg.adobe);
        // The four channels are stored as YCCK. libjpeg converts them back to CMYK on reading but
        // leaves them inverted.
        EXPECT_EQ(jpeg.jpegColorSpace, JCS_YCCK);
        // Adobe CMYK JPEGs hold inverted values.
        EXPECT_LE(maxDifference(cmyk, jpeg.rows, true), 12);

    }
}

TEST_F(ImgWriterTest, NetPbm)
{
    requireTool("pnmtoplainpnm");
    NetPBMWriter pbm(NetPBMWriter::MONOCHROME);
    ASSERT_TRUE(write(pbm, 10, {{0xff, 0xc0}, {0x00, 0x3f}}));
    // PBM uses 1 for black, so the input bits are flipped: 0xff 0xc0 becomes 0x00 0x3f. The
    // padding bits flip too, but readers ignore them. The length of 12 is 8 header bytes and 4
    // data bytes, and is needed because of the zero byte.
    EXPECT_EQ(readFileBytes(path), std::string("P4\n10 2\n\x00\x3f\xff\xc0", 12));
    // Plain PBM: 1 is black.
    EXPECT_EQ(run("pnmtoplainpnm " + path), "P1\n10 2\n0000000000\n1111111111\n");

    NetPBMWriter ppm(NetPBMWriter::RGB);
    // Passes false to cover the route that hands over the whole array of rows.
    ASSERT_TRUE(write(ppm, 2, {{1, 2, 3, 4, 5, 6}}, 72, false));
    EXPECT_EQ(run("pnmtoplainpnm " + path), "P3\n2 1\n255\n1 2 3 4 5 6 \n");
}

} // namespace
