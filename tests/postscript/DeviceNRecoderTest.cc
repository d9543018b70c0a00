/*
 * Checks the stream that turns the samples of a DeviceN image into CMYK bytes. Each image is built
 * from literal bytes and a C++ lambda as tint transform, so the expected output can be worked out
 * by hand. The samples pass through the colour map into the lambda, and its four results come back
 * as four bytes for each pixel. The tests cover exact values, rereading, clamping, and images
 * whose data, size or colour space gives nothing to convert.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "interpreter/Function.h"
#include "interpreter/GfxColorSpace.h"
#include "interpreter/GfxImageColorMap.h"
#include "postscript/DeviceNRecoder.h"
#include "syntax/Object.h"
#include "syntax/Stream.h"

namespace {

// A tint transform given as a C++ function of the inputs, with m inputs and
// n outputs.
class LambdaFunction : public Function
{
public:
    // The sizes belong to the base class, so they are set in the body and not in the initialiser
    // list. The function must write as many outputs as it declares.
    LambdaFunction(int inputs, int outputs, std::function<void(const double *, double *)> fA) : f(std::move(fA))
    {
        m = inputs;
        n = outputs;
        hasRange = false;
    }
    // A copy holds its own function object, but anything a lambda captures by reference must
    // outlive the copies too.
    std::unique_ptr<Function> copy() const override { return std::make_unique<LambdaFunction>(m, n, f); }
    int getFunctionType() const override { return 4; }
    // Results pass through unclamped, which lets a test hand the recoder values outside 0 to 1.
    void evaluate(const double *in, double *out) const override { f(in, out); }
    bool isValid() const override { return true; }

private:
    std::function<void(const double *, double *)> f;
};

// An image over a DeviceN space of nInks inks with a CMYK alternate.
struct DeviceNImage
{
    // Declared before the stream, which is given a pointer into this string, so the bytes are
    // there first and go last. Don't move the struct: moving a short string can change where its
    // bytes lie.
    std::string data;
    std::unique_ptr<GfxImageColorMap> colorMap;
    std::unique_ptr<MemStream> stream;

    DeviceNImage(int nInks, int bits, std::string bytes, std::function<void(const double *, double *)> tint) : data(std::move(bytes))
    {
        std::vector<std::string> names;
        for (int i = 0; i < nInks; ++i) {
            names.push_back("Ink" + std::to_string(i));
        }
        auto space = std::make_unique<GfxDeviceNColorSpace>(nInks, std::move(names), std::make_unique<GfxDeviceCMYKColorSpace>(),
                                                            std::make_unique<LambdaFunction>(nInks, 4, std::move(tint)),
                                                            std::vector<std::unique_ptr<GfxSeparationColorSpace>> {});
        // A null Decode leaves the default mapping, so an 8-bit sample of 0 to 255 reaches the
        // tint function as 0 to 1.
        Object noDecode = Object::null();
        colorMap = std::make_unique<GfxImageColorMap>(bits, &noDecode, std::move(space));
        stream = std::make_unique<MemStream>(data.data(), 0, static_cast<long long>(data.size()), Object::null());
    }
};

std::vector<int> readAll(Stream &s)
{
    std::vector<int> bytes;
    for (int c; (c = s.getChar()) != EOF;) {
        bytes.push_back(c);
        // Bounds the loop, so a stream that never ends fails its test instead of hanging it.
        if (bytes.size() > 100000) {
            break;
        }
    }
    return bytes;
}

TEST(DeviceNRecoderTest, TwoByTwoImageGivesFourComponentsPerPixelThenEnd)
{
    // The explicit length is needed because the first byte is zero and would end a C string.
    DeviceNImage image(1, 8, std::string("\x00\x80\xff\x40", 4), [](const double *in, double *out) {
        out[0] = in[0];
        out[1] = 0.5;
        out[2] = 0;
        out[3] = 1;
    });
    ASSERT_TRUE(image.colorMap->isOk());
    DeviceNRecoder recoder(image.stream.get(), 2, 2, image.colorMap.get());
    EXPECT_EQ(recoder.getStreamType(), StreamType::other);
    EXPECT_TRUE(recoder.isEncoder());
    EXPECT_TRUE(recoder.holdsBinaryData());
    EXPECT_FALSE(recoder.getPSFilter(2, "").has_value());
    ASSERT_TRUE(recoder.reset());
    // Looking must not consume the byte: the full read that follows still has to give 16.
    EXPECT_EQ(recoder.lookChar(), 0);
    const std::vector<int> bytes = readAll(recoder);
    ASSERT_EQ(bytes.size(), 16u);
    // Each group of four is one pixel. The sample 0x80 is 128/255 and comes back as 128; the
    // constant 0.5 is 127.5 of 255 and rounds up to 128.
    const std::vector<int> expected = { 0, 128, 0, 255, 128, 128, 0, 255, 255, 128, 0, 255, 64, 128, 0, 255 };
    EXPECT_EQ(bytes, expected);
    EXPECT_EQ(recoder.getChar(), EOF);
    EXPECT_EQ(recoder.lookChar(), EOF);
}

TEST(DeviceNRecoderTest, ResetRewindsForASecondReading)
{
    DeviceNImage image(2, 8, std::string("\x10\x20\x30\x40\x50\x60", 6), [](const double *in, double *out) {
        out[0] = in[0];
        out[1] = in[1];
        out[2] = out[3] = 0;
    });
    DeviceNRecoder recoder(image.stream.get(), 3, 1, image.colorMap.get());
    ASSERT_TRUE(recoder.reset());
    const std::vector<int> first = readAll(recoder);
    ASSERT_TRUE(recoder.reset());
    const std::vector<int> second = readAll(recoder);
    EXPECT_EQ(first.size(), 12u);
    EXPECT_EQ(first, second);
    // Byte 4 begins the second pixel, whose ink values are the third and fourth source bytes.
    EXPECT_EQ(first[4], 0x30);
    EXPECT_EQ(first[5], 0x40);
}

// The values 2.5 and infinity end at 255, -7 and NaN at 0. NaN needs its own check because it
// compares false with any bound, so a clamp made of comparisons can let it through.
TEST(DeviceNRecoderTest, OutputsOutsideTheUnitRangeAndNaNAreClamped)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    DeviceNImage image(1, 8, std::string("\x80", 1), [nan](const double *, double *out) {
        out[0] = 2.5;
        out[1] = -7;
        out[2] = nan;
        out[3] = std::numeric_limits<double>::infinity();
    });
    DeviceNRecoder recoder(image.stream.get(), 1, 1, image.colorMap.get());
    ASSERT_TRUE(recoder.reset());
    EXPECT_EQ(readAll(recoder), (std::vector<int> { 255, 0, 0, 255 }));
}

TEST(DeviceNRecoderTest, ShortDataAndEmptyImagesStayBounded)
{
    // Two bytes for a 4 x 4 image: the rows past the data read as set bits,
    // and the output still ends after width x height pixels.
    DeviceNImage shortData(1, 8, std::string("\x00\x00", 2), [](const double *in, double *out) {
        out[0] = in[0];
        out[1] = out[2] = out[3] = 0;
    });
    DeviceNRecoder recoder(shortData.stream.get(), 4, 4, shortData.colorMap.get());
    ASSERT_TRUE(recoder.reset());
    // The limit is 4 x 4 pixels of four bytes; fewer bytes are accepted as well.
    EXPECT_LE(readAll(recoder).size(), 64u);

    // No width, no height and a negative width must each give the end at once, even though a
    // sample byte is there.
    for (const auto &size : { std::pair { 0, 4 }, std::pair { 4, 0 }, std::pair { -1, 3 } }) {
        DeviceNImage empty(1, 8, std::string("\x00", 1), [](const double *, double *out) { out[0] = out[1] = out[2] = out[3] = 0; });
        DeviceNRecoder none(empty.stream.get(), size.first, size.second, empty.colorMap.get());
        none.reset();
        EXPECT_EQ(none.getChar(), EOF);
    }
}

// The three bytes are a complete RGB pixel, so the stream is empty because of the colour space and
// not for lack of data.
TEST(DeviceNRecoderTest, NonDeviceNSpaceReadsAsEmpty)
{
    const std::string data("\x00\x00\x00", 3);
    Object noDecode = Object::null();
    GfxImageColorMap rgb(8, &noDecode, std::make_unique<GfxDeviceRGBColorSpace>());
    MemStream stream(data.data(), 0, 3, Object::null());
    DeviceNRecoder recoder(&stream, 1, 1, &rgb);
    recoder.reset();
    EXPECT_EQ(recoder.getChar(), EOF);
}

}
