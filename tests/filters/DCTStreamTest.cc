/*
 * Checks the JPEG decoder against djpeg, sample by sample. The fixture writes small test pictures,
 * has cjpeg or libjpeg compress them and reads djpeg's output back as the expected result. Some
 * tests edit the compressed bytes first, removing or changing marker segments, to reach the rules
 * for color transforms, damaged data and odd dimensions. The last test leaves the fixture and
 * compares the image parameters reported for corpus streams with djpeg's trace output.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <cstdio>
#include <jpeglib.h>

#include "filters/DCTStream.h"
#include "syntax/Dict.h"
#include "syntax/Stream.h"
#include "tests/filters/CodecTestTools.h"
#include "tests/filters/FilterTestData.h"
#include "tests/support/Corpus.h"
#include "tests/support/ErrorCapture.h"
#include "tests/support/ToolRunner.h"
#include "tests/filters/CorpusStreams.h"
#include "document/PDFDoc.h"
#include "syntax/XRef.h"

namespace {

using test::Bytes;

// The samples of a binary PNM file (P5 or P6 with maxval 255).
Bytes pnmSamples(const Bytes &pnm)
{
    // Skips four fields (magic, width, height, maxval) and then exactly one whitespace byte, since
    // a first sample such as 0x20 would look like whitespace too. For "P5\n37 29\n255\n" pos stops
    // at 12 and the samples start at 13. Input that ends early gives an empty result.
    size_t pos = 0;
    int fields = 0;
    while (pos < pnm.size() && fields < 4) {
        while (pos < pnm.size() && std::isspace(pnm[pos])) {
            ++pos;
        }
        while (pos < pnm.size() && !std::isspace(pnm[pos])) {
            ++pos;
        }
        ++fields;
    }
    return Bytes(pnm.begin() + static_cast<std::ptrdiff_t>(std::min(pos + 1, pnm.size())), pnm.end());
}

// JPEG files made by cjpeg (CMYK ones, which cjpeg cannot make, by
// libjpeg-turbo's compressor directly) in a private directory, decoded by
// djpeg as the oracle.
class DCTStreamTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (const char *tool : { "cjpeg", "djpeg" }) {
            ASSERT_TRUE(test::toolAvailable(tool)) << tool << " is needed (scripts/install-deps installs it)";
        }
        ASSERT_FALSE(dir.path().empty());
        // Neither 37 nor 29 is a multiple of 8, so the blocks at the right and bottom edges are
        // partly filled and the decoder has to crop them.
        writePnm("rgb.ppm", 37, 29, 3);
        writePnm("gray.pgm", 37, 29, 1);
    }

    void writePnm(const std::string &name, int width, int height, int components)
    {
        const std::string header = (components == 3 ? "P6\n" : "P5\n") + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
        Bytes data(header.begin(), header.end());
        const Bytes pixels = test::makeImageRows(width, height, components, 7);
        data.insert(data.end(), pixels.begin(), pixels.end());
        test::writeFile(dir / name, data);
    }

    // Four-component data with the Adobe marker (transform 0), the output of
    // libjpeg-turbo for CMYK input.
    Bytes makeCmyk()
    {
        constexpr int width = 37;
        constexpr int height = 29;
        const Bytes pixels = test::makeImageRows(width, height, 4, 7);
        jpeg_compress_struct cinfo {};
        jpeg_error_mgr jerr {};
        cinfo.err = jpeg_std_error(&jerr);
        jpeg_create_compress(&cinfo);
        // jpeg_mem_dest allocates the buffer when it is given null. It belongs to the caller, and
        // jpeg_destroy_compress does not free it.
        unsigned char *buffer = nullptr;
        unsigned long size = 0;
        jpeg_mem_dest(&cinfo, &buffer, &size);
        cinfo.image_width = width;
        cinfo.image_height = height;
        cinfo.input_components = 4;
        cinfo.in_color_space = JCS_CMYK;
        // The defaults are chosen from in_color_space, so that field has to be set before this
        // call. For CMYK they include writing the Adobe marker.
        jpeg_set_defaults(&cinfo);
        jpeg_start_compress(&cinfo, TRUE);
        // jpeg_write_scanlines advances next_scanline, which is what ends the loop. The const_cast
        // is needed because the API takes non-const rows, though it just reads them.
        while (cinfo.next_scanline < cinfo.image_height) {
            JSAMPROW row = const_cast<unsigned char *>(pixels.data()) + static_cast<size_t>(cinfo.next_scanline) * width * 4;
            jpeg_write_scanlines(&cinfo, &row, 1);
        }
        jpeg_finish_compress(&cinfo);
        jpeg_destroy_compress(&cinfo);
        // buffer and size are final only after jpeg_finish_compress, and the bytes must be copied
        // before the free.
        Bytes jpeg(buffer, buffer + size);
        std::free(buffer);
        return jpeg;
    }

    // Runs the command inside the private directory, so it can use bare file names. The check is
    // an EXPECT because ASSERT cannot be used in a function that returns a value.
    Bytes make(const std::string &command, const std::string &output)
    {
        int status;
        runTool("cd " + shellQuote(dir.path()) + " && " + command + " 2>/dev/null", &status);
        EXPECT_EQ(status, 0) << command;
        return test::readFile(dir / output);
    }

    // The exit status is not checked: djpeg reports warnings through it even when it wrote a
    // complete picture, as it does for truncated files. Callers judge by the samples.
    Bytes djpeg(const Bytes &jpeg)
    {
        test::writeFile(dir / "in.jpg", jpeg);
        int status;
        const std::string out = runTool("djpeg -pnm " + shellQuote((dir / "in.jpg").string()) + " 2>/dev/null", &status);
        return pnmSamples(Bytes(out.begin(), out.end()));
    }

    TempDir dir;
};

// A colorTransform of -1 means that the parameter is not given. The dictionary stays with the
// caller.
Bytes decode(const Bytes &jpeg, int colorTransform = -1, Dict *dict = nullptr)
{
    DCTStream stream(test::memoryStream(jpeg), colorTransform, dict, 0);
    return test::readByChar(stream);
}

// djpeg writes CMYK as RGB with this conversion.
Bytes cmykToRgb(const Bytes &cmyk)
{
    // The samples are inverted as Adobe writes them, with 255 for no ink, so each color is
    // multiplied by K. For 200 and K 128 that is 100.39, and adding 0.5 before the cut gives 100.
    Bytes rgb;
    for (size_t i = 0; i + 3 < cmyk.size(); i += 4) {
        for (int j = 0; j < 3; ++j) {
            rgb.push_back(static_cast<unsigned char>(cmyk[i + j] * cmyk[i + 3] / 255.0 + 0.5));
        }
    }
    return rgb;
}

// The offset of the first marker segment with the given code after SOI.
size_t findSegment(const Bytes &jpeg, int code)
{
    // Starts after the two SOI bytes and hops from segment to segment. The stored length counts
    // its own two bytes but not the marker, so a length of 16 at offset 2 leads to 2 + 2 + 16 =
    // 20. The walk ends at the first byte that is not 0xff, normally the coded data after a scan
    // header.
    size_t pos = 2;
    while (pos + 4 <= jpeg.size() && jpeg[pos] == 0xff) {
        if (jpeg[pos + 1] == code) {
            return pos;
        }
        pos += 2 + (jpeg[pos + 2] << 8 | jpeg[pos + 3]);
    }
    return std::string::npos;
}

// Works on its own copy and returns it unchanged when there is no such segment, so a test that
// relies on the removal has to check for it.
Bytes withoutSegment(Bytes jpeg, int code)
{
    const size_t pos = findSegment(jpeg, code);
    if (pos != std::string::npos) {
        const size_t length = 2 + (jpeg[pos + 2] << 8 | jpeg[pos + 3]);
        jpeg.erase(jpeg.begin() + static_cast<std::ptrdiff_t>(pos), jpeg.begin() + static_cast<std::ptrdiff_t>(pos + length));
    }
    return jpeg;
}

TEST_F(DCTStreamTest, DecodesLikeDjpeg)
{
    // Each case takes another way through the decoder: sequential or progressive scans, one
    // component, restart intervals, reduced chroma resolution, and RGB stored without a color
    // transform.
    const struct
    {
        const char *name;
        const char *command;
    } cases[] = {
        { "baseline", "cjpeg -quality 85 rgb.ppm > out.jpg" },
        { "progressive", "cjpeg -progressive rgb.ppm > out.jpg" },
        { "gray", "cjpeg -grayscale gray.pgm > out.jpg" },
        { "restart markers", "cjpeg -restart 1 -sample 1x1 rgb.ppm > out.jpg" },
        { "optimized 4:2:0", "cjpeg -optimize -sample 2x2 rgb.ppm > out.jpg" },
        { "RGB with an Adobe marker", "cjpeg -rgb rgb.ppm > out.jpg" },
    };
    for (const auto &c : cases) {
        const Bytes jpeg = make(c.command, "out.jpg");
        ASSERT_FALSE(jpeg.empty()) << c.name;
        const Bytes expected = djpeg(jpeg);
        ASSERT_FALSE(expected.empty()) << c.name;
        EXPECT_EQ(decode(jpeg), expected) << c.name;

        // A fresh stream read in blocks must give the same samples. Rows are 111 or 37 bytes long,
        // so blocks of 1000 end in the middle of a row.
        DCTStream stream(test::memoryStream(jpeg), -1, nullptr, 0);
        EXPECT_EQ(test::readByBlocks(stream, 1000), expected) << c.name;
    }
}

TEST_F(DCTStreamTest, CmykWithAnAdobeMarker)
{
    const Bytes jpeg = makeCmyk();
    // 0xee is the APP14 marker code that Adobe segments use. Without it the test would not cover
    // what it is meant to.
    ASSERT_NE(findSegment(jpeg, 0xee), std::string::npos);
    const Bytes samples = decode(jpeg);
    ASSERT_EQ(samples.size(), 37u * 29u * 4u);
    EXPECT_EQ(cmykToRgb(samples), djpeg(jpeg));
}

TEST_F(DCTStreamTest, ColorTransformRules)
{
    const Bytes rgbJpeg = make("cjpeg -rgb rgb.ppm > out.jpg", "out.jpg");
    const Bytes rgbExpected = djpeg(rgbJpeg);
    // The Adobe marker's transform 0 wins over the parameter.
    EXPECT_EQ(decode(rgbJpeg, 1), rgbExpected);
    // Without the marker, component identifiers R, G, B mean RGB data.
    const Bytes bareRgb = withoutSegment(rgbJpeg, 0xee);
    // Makes sure a segment was really removed; otherwise the checks below would repeat the case
    // with the marker.
    ASSERT_NE(bareRgb.size(), rgbJpeg.size());
    EXPECT_EQ(decode(bareRgb), rgbExpected);
    // An explicit 1 overrides the guess from the identifiers: the RGB samples are taken as YCbCr
    // and come out different.
    EXPECT_NE(decode(bareRgb, 1), rgbExpected);

    // A JFIF file is YCbCr unless the parameter says otherwise.
    const Bytes ycc = make("cjpeg rgb.ppm > ycc.jpg", "ycc.jpg");
    EXPECT_EQ(decode(ycc), djpeg(ycc));
    EXPECT_NE(decode(ycc, 0), djpeg(ycc));

    // Four components with ColorTransform 1 and no Adobe marker are YCCK:
    // the same data marked as YCCK (Adobe transform 2) is the oracle.
    Bytes cmyk = makeCmyk();
    const size_t adobe = findSegment(cmyk, 0xee);
    ASSERT_NE(adobe, std::string::npos);
    // The transform byte follows the marker (2), length (2), "Adobe" (5), version (2) and two flag
    // words (4), which puts it at offset 15.
    cmyk[adobe + 15] = 2;
    const Bytes ycck = djpeg(cmyk);
    const Bytes bare = withoutSegment(cmyk, 0xee);
    // With the marker gone, the parameter alone has to select the conversion that djpeg chose
    // because of the marker.
    EXPECT_EQ(cmykToRgb(decode(bare, 1)), ycck);
    EXPECT_NE(cmykToRgb(decode(bare, 0)), ycck);
}

TEST_F(DCTStreamTest, TruncatedDataAreCompletedAsLibjpegDoes)
{
    for (const char *options : { "", "-progressive" }) {
        const Bytes jpeg = make(std::string("cjpeg ") + options + " rgb.ppm > out.jpg", "out.jpg");
        // Cut inside the entropy-coded data of the last scan: cut tables make
        // djpeg give up.
        size_t scan = jpeg.size() - 2;
        // Searches backwards for the last scan header, since a progressive file has several.
        // Inside coded data 0xff is followed by 0x00 or a restart code, so ff da cannot turn up
        // there by chance.
        while (scan > 0 && !(jpeg[scan] == 0xff && jpeg[scan + 1] == 0xda)) {
            --scan;
        }
        ASSERT_GT(scan, 0u) << options;
        // Keeps half of what lies between the last scan header and the end of the file.
        const Bytes cut(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(scan + (jpeg.size() - scan) / 2));
        const Bytes expected = djpeg(cut);
        // djpeg still writes a full picture of 37 * 29 * 3 = 3219 bytes. This makes sure the
        // oracle did not give up, which would leave little to compare.
        ASSERT_EQ(expected.size(), 37u * 29u * 3u) << options;
        // libjpeg prints its warnings to stderr. A capture has to be fetched before the next one
        // starts, so both calls are inside the loop.
        testing::internal::CaptureStderr();
        EXPECT_EQ(decode(cut), expected) << options;
        EXPECT_NE(testing::internal::GetCapturedStderr().find("Premature end of JPEG file"), std::string::npos);
    }
}

TEST_F(DCTStreamTest, FindsTheStartOfImage)
{
    const Bytes jpeg = make("cjpeg -grayscale gray.pgm > out.jpg", "out.jpg");
    const Bytes expected = djpeg(jpeg);
    // The prefixes try the search for ff d8: an ff followed by another byte, and one or three
    // extra ff bytes directly before the real marker, where the search must not step over the
    // second ff.
    for (const Bytes &prefix : { Bytes { 'x', 0x00, 0xff, 0x00, '\n' }, Bytes { 0xff }, Bytes { 0xff, 0xff, 0xff } }) {
        Bytes data = prefix;
        data.insert(data.end(), jpeg.begin(), jpeg.end());
        ErrorCapture errors;
        EXPECT_EQ(decode(data), expected);
    }

    ErrorCapture errors;
    // Contains ff d9 but no ff d8, so the reset has to fail and reading must give EOF, with a
    // single error reported.
    DCTStream none(test::memoryStream(Bytes { 1, 2, 0xff, 0xd9, 3 }), -1, nullptr, 0);
    EXPECT_FALSE(none.reset());
    EXPECT_EQ(none.getChar(), EOF);
    ASSERT_EQ(errors.count(), 1u);
    EXPECT_EQ(errors.records()[0].text, "Could not find start of jpeg data");
    EXPECT_EQ(errors.records()[0].category, syntaxError);
    EXPECT_EQ(errors.records()[0].position, -1);
}

TEST_F(DCTStreamTest, UnusableHeaderFailsTheReset)
{
    // The first input ends right after SOI. The second has a frame header of length 3, too short
    // for its fields. libjpeg treats such errors as fatal and by default ends the process, so the
    // decoder has to turn them into a failed reset.
    for (const Bytes &data : { Bytes { 0xff, 0xd8 }, Bytes { 0xff, 0xd8, 0xff, 0xc0, 0x00, 0x03, 0x01, 0xff, 0xd9 } }) {
        DCTStream stream(test::memoryStream(data), -1, nullptr, 0);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(stream.reset());
        EXPECT_EQ(stream.getChar(), EOF);
        EXPECT_EQ(stream.lookChar(), EOF);
        // A second reset starts again from a fresh decompressor.
        EXPECT_FALSE(stream.reset());
        // Fetches the captured text just to end the capture; the messages are not checked.
        testing::internal::GetCapturedStderr();
    }
}

TEST_F(DCTStreamTest, LookCharAndEndOfData)
{
    const Bytes jpeg = make("cjpeg -grayscale gray.pgm > out.jpg", "out.jpg");
    const Bytes expected = djpeg(jpeg);
    DCTStream stream(test::memoryStream(jpeg), -1, nullptr, 0);
    ASSERT_TRUE(stream.reset());
    // Looking must not consume: getChar returns the same sample afterwards.
    EXPECT_EQ(stream.lookChar(), expected[0]);
    EXPECT_EQ(stream.getChar(), expected[0]);
    unsigned char rest[37 * 29];
    // The buffer holds 37 * 29 = 1073 bytes but one sample is already read, so the call must
    // return a short count of 1072.
    EXPECT_EQ(stream.getChars(sizeof(rest), rest), static_cast<int>(expected.size()) - 1);
    EXPECT_EQ(stream.lookChar(), EOF);
    EXPECT_EQ(stream.getChar(), EOF);

    // Every reset decodes from the start again.
    EXPECT_EQ(test::readByChar(stream), expected);
    EXPECT_EQ(test::readByChar(stream), expected);
}

// Width and Height of the stream dictionary stand in for dimensions above
// libjpeg's limit, but only when both are sane.
TEST_F(DCTStreamTest, DictionaryDimensionsReplaceOversizedOnes)
{
    const Bytes jpeg = make("cjpeg -grayscale gray.pgm > out.jpg", "out.jpg");
    const Bytes expected = djpeg(jpeg);
    Bytes oversized = jpeg;
    // 0xc0 is the baseline frame header. After marker (2), length (2) and precision (1) come the
    // height at offset 5 and the width at offset 7, both high byte first.
    const size_t sof = findSegment(oversized, 0xc0);
    ASSERT_NE(sof, std::string::npos);
    // Width 65535, above libjpeg's largest dimension.
    oversized[sof + 7] = 0xff;
    oversized[sof + 8] = 0xff;

    // Decodes the oversized file with a dictionary that has the given size. The unique_ptr keeps
    // the dictionary alive until decode has returned.
    const auto withDims = [&](int width, int height) {
        auto dict = std::make_unique<Dict>(nullptr);
        dict->add("Width", Object(width));
        dict->add("Height", Object(height));
        testing::internal::CaptureStderr();
        Bytes out = decode(oversized, -1, dict.get());
        testing::internal::GetCapturedStderr();
        return out;
    };
    // The true size from the dictionary restores the full picture. A width of 70000, a height of 0
    // or no dictionary at all yields no data.
    EXPECT_EQ(withDims(37, 29), expected);
    EXPECT_TRUE(withDims(70000, 29).empty());
    EXPECT_TRUE(withDims(37, 0).empty());
    testing::internal::CaptureStderr();
    EXPECT_TRUE(decode(oversized).empty());
    testing::internal::GetCapturedStderr();
}

TEST_F(DCTStreamTest, MadeByTheFilterFactory)
{
    const Bytes jpeg = make("cjpeg -rgb rgb.ppm > out.jpg", "out.jpg");
    const Bytes bare = withoutSegment(jpeg, 0xee);
    auto params = std::make_unique<Dict>(nullptr);
    params->add("ColorTransform", Object(1));
    // The Object takes over the dictionary released by the unique_ptr.
    Object paramsObject(params.release());
    Stream *base = test::memoryStream(bare);
    std::unique_ptr<Stream> stream(base->makeFilter("DCTDecode", base, &paramsObject, 0, nullptr));
    EXPECT_EQ(stream->getStreamType(), StreamType::dct);
    // Shows that the factory passes ColorTransform on: for this file, decoding without the
    // parameter gives other samples.
    EXPECT_EQ(test::readByChar(*stream), decode(bare, 1));
    // The PostScript text has an empty dictionary although ColorTransform was given.
    EXPECT_EQ(*stream->getPSFilter(2, "  "), "  << >> /DCTDecode filter\n");
    EXPECT_FALSE(stream->getPSFilter(1, "  "));
}

// A source like an inline image's: a second reset does not rewind.
class OneShotSource : public FilterStream
{
public:
    explicit OneShotSource(Stream *sourceA) : FilterStream(sourceA) { }
    // Owns the wrapped stream and deletes it.
    ~OneShotSource() override { delete source; }
    StreamType getStreamType() const override { return StreamType::other; }
    // The first call is passed on and later ones report success without rewinding. A decoder that
    // resets its source again would go on reading in the middle of the data and lose the header.
    bool reset() override
    {
        ++resets;
        return resets > 1 || source->reset();
    }
    int getChar() override { return source->getChar(); }
    int lookChar() override { return source->lookChar(); }
    bool holdsBinaryData(bool) override { return true; }
    int resets = 0;
};

TEST_F(DCTStreamTest, ImageParamsFromTheFrameHeader)
{
    const struct
    {
        const char *command; // null: a CMYK file written with libjpeg itself
        const char *output;
        ImageColorKind kind;
    } cases[] = {
        { "cjpeg -grayscale gray.pgm > out.jpg", "out.jpg", imageColorGray },
        { "cjpeg rgb.ppm > out.jpg", "out.jpg", imageColorRGB },
        { nullptr, nullptr, imageColorCMYK },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.command ? c.command : "CMYK");
        const Bytes jpeg = c.command ? make(c.command, c.output) : makeCmyk();
        // The raw pointer is kept to read the reset counter after the stream has used the source.
        auto *source = new OneShotSource(test::memoryStream(jpeg));
        DCTStream stream(source, -1, nullptr, 0);
        // The start values differ from the expected answers, so a call that sets nothing cannot
        // pass.
        int bits = 0;
        ImageColorKind kind = imageColorNone;
        bool alpha = true;
        stream.getImageParams(&bits, &kind, &alpha);
        EXPECT_EQ(bits, 8);
        EXPECT_EQ(kind, c.kind);
        EXPECT_FALSE(alpha);
        // The data are read once: the reset after the header continues.
        const Bytes samples = test::readByChar(stream);
        // getImageParams already reset the source to read the header. A count of 1 proves that
        // decoding carried on from there.
        EXPECT_EQ(source->resets, 1);
        EXPECT_EQ(samples, decode(jpeg));
        // Asked again after decoding: the same answer, nothing read.
        kind = imageColorNone;
        stream.getImageParams(&bits, &kind, &alpha);
        EXPECT_EQ(kind, c.kind);
        EXPECT_EQ(source->resets, 1);
    }
    // No usable header: the values stay as they were.
    const Bytes junk = { 0xff, 0xd8, 0xff, 0xd9 };
    DCTStream stream(test::memoryStream(junk), -1, nullptr, 0);
    int bits = 5;
    ImageColorKind kind = imageColorNone;
    bool alpha = true;
    testing::internal::CaptureStderr();
    stream.getImageParams(&bits, &kind, &alpha);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(bits, 5);
    EXPECT_EQ(kind, imageColorNone);
    // alpha changes from true to false even without a usable header, unlike the other two values.
    EXPECT_FALSE(alpha);
}

// The DCT streams of the corpus report the component count that djpeg reads
// from their frame headers.
TEST(DCTCorpusTest, ImageParamsMatchDjpeg)
{
    ASSERT_TRUE(test::toolAvailable("djpeg") && test::toolAvailable("qpdf"));
    QuietErrors quiet;
    const std::string dir = processTempDir();
    int checked = 0;
    for (const auto &path : corpusPdfFiles()) {
        const std::string file = corpus::readFile(path);
        const std::set<int> objects = corpus::objectsNaming(file, "/DCTDecode");
        // Skips files without the filter name before the cost of opening them as a document.
        if (objects.empty()) {
            continue;
        }
        PDFDoc doc(std::make_unique<GooString>(path.string()));
        if (!doc.isOk()) {
            continue;
        }
        int perFile = 0;
        for (int num : objects) {
            // Takes at most the three lowest object numbers of a file. Candidates skipped further
            // down count as well.
            if (++perFile > 3) {
                break;
            }
            Object obj = doc.getXRef()->fetch(num, 0);
            if (!obj.isStream() || obj.getStream()->getStreamType() != StreamType::dct) {
                continue;
            }
            // Only streams whose one filter is DCTDecode: their stored data
            // are the JPEG file.
            int status = 0;
            // Matches just the form with a single name; a filter written as an array is skipped,
            // even with one entry.
            if (corpus::qpdfObject(path.string(), num, &status).find("/Filter /DCTDecode") == std::string::npos) {
                continue;
            }
            const test::Bytes raw = corpus::qpdfRaw(path.string(), num, &status);
            const std::string jpeg(raw.begin(), raw.end());
            if (jpeg.empty()) {
                continue;
            }
            const std::string jpegPath = dir + "/corpus.jpg";
            std::ofstream(jpegPath, std::ios::binary) << jpeg;
            // Given twice, -verbose makes djpeg print the frame header. The order of the
            // redirections matters: stderr goes to the pipe first, then stdout alone is discarded.
            const std::string info = runTool("djpeg -verbose -verbose " + shellQuote(jpegPath) + " 2>&1 >/dev/null", &status);
            const size_t at = info.find("components=");
            if (at == std::string::npos) {
                continue;
            }
            // "components=" is 11 characters long, so atoi starts at the digit after it.
            const int components = std::atoi(info.c_str() + at + 11);
            int bits = 0;
            ImageColorKind kind = imageColorNone;
            bool alpha = false;
            obj.getStream()->getImageParams(&bits, &kind, &alpha);
            const ImageColorKind expected = components == 1 ? imageColorGray : components == 3 ? imageColorRGB : components == 4 ? imageColorCMYK : imageColorNone;
            EXPECT_EQ(kind, expected) << path << " object " << num;
            EXPECT_EQ(bits, 8) << path << " object " << num;
            ++checked;
        }
    }
    std::printf("%d corpus DCT streams checked\n", checked);
    // Keeps the test from passing when nearly all streams were skipped.
    EXPECT_GT(checked, scaledToCorpusSubset(20));
}

} // namespace
