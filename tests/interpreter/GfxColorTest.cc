// Colour values, the colour-space interface and its parser, and the device,
// calibrated, Lab and ICC-based spaces.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "GfxColorTestHelpers.h"
#include "interpreter/GfxColor.h"
#include "interpreter/GfxColorSpace.h"
#include "tests/support/ErrorCapture.h"
#include "tests/support/VtableSlot.h"

namespace {

// These extremes feed the conversion and clamping tests: converting an infinite or NaN double
// straight to int is undefined in C++, so the code under test has to handle them before it casts.
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

TEST(GfxColorLayoutTest, VirtualSlotOrderIsFixed)
{
    using CS = GfxColorSpace;
    // The list follows the expected order of the virtual table. A virtual inserted, removed or
    // moved in the class shifts later slots and fails from that index on. The two getRGBLine
    // overloads need casts because a bare member pointer would be ambiguous; the unsigned int
    // output comes before the byte output.
    const std::vector<std::ptrdiff_t> slots = {
        slotOf(&CS::copy),
        slotOf(&CS::getSpaceMode),
        slotOf(&CS::getGray),
        slotOf(&CS::getRGB),
        slotOf(&CS::getCMYK),
        slotOf(&CS::getDeviceN),
        slotOf(&CS::getGrayLine),
        slotOf(static_cast<void (CS::*)(unsigned char *, unsigned int *, int)>(&CS::getRGBLine)),
        slotOf(static_cast<void (CS::*)(unsigned char *, unsigned char *, int)>(&CS::getRGBLine)),
        slotOf(&CS::getRGBXLine),
        slotOf(&CS::getCMYKLine),
        slotOf(&CS::getDeviceNLine),
        slotOf(&CS::createMapping),
        slotOf(&CS::useGetRGBLine),
        slotOf(&CS::useGetGrayLine),
        slotOf(&CS::useGetCMYKLine),
        slotOf(&CS::useGetDeviceNLine),
        slotOf(&CS::getNumComps),
        slotOf(&CS::getDefaultColor),
        slotOf(&CS::getDefaultRanges),
        slotOf(&CS::isNonMarking),
    };
    // Entry 0, copy, is expected in slot 2. Under the Itanium C++ ABI a virtual destructor
    // declared first takes two slots, which fits that offset.
    for (size_t i = 0; i < slots.size(); ++i) {
        EXPECT_EQ(slots[i], static_cast<std::ptrdiff_t>(i) + 2) << "GfxColorSpace slot " << i;
    }
}

TEST(GfxColorLayoutTest, ModesAndNames)
{
    // The array index is the numeric mode value, so this order pins the enumeration as well as the
    // spelling: index 10 is Pattern and index 11 is DeviceRGBA.
    const char *names[] = { "DeviceGray", "CalGray", "DeviceRGB", "CalRGB", "DeviceCMYK", "Lab", "ICCBased", "Indexed", "Separation", "DeviceN", "Pattern", "DeviceRGBA" };
    // This has to be an ASSERT, since the loop below indexes a twelve-entry array on the strength
    // of it.
    ASSERT_EQ(GfxColorSpace::getNumColorSpaceModes(), 12);
    for (int i = 0; i < 12; ++i) {
        EXPECT_STREQ(GfxColorSpace::getColorSpaceModeName(i), names[i]);
    }
    // One past the end and one before the start both give a null name, so the lookup has to check
    // both bounds.
    EXPECT_EQ(GfxColorSpace::getColorSpaceModeName(12), nullptr);
    EXPECT_EQ(GfxColorSpace::getColorSpaceModeName(-1), nullptr);
    EXPECT_EQ(csPattern, 10);
    EXPECT_EQ(csDeviceRGBA, 11);
    EXPECT_EQ(GfxDeviceRGBAColorSpace().getSpaceMode(), csDeviceRGBA);
    // The default overprint mask has the low four bits set.
    EXPECT_EQ(GfxDeviceGrayColorSpace().getOverprintMask(), 0x0fu);
    EXPECT_TRUE(GfxDeviceGrayColorSpace().getMapping().empty());
}

TEST(GfxColorComponentTest, Conversions)
{
    EXPECT_EQ(byteToComponent(0), 0);
    // A byte is spread over 0 to 0x10000, not 0 to 0xffff. The value 128 gives 128 * 257 = 0x8080
    // plus 1, and 255 gives 0xffff plus 1, so full intensity is exactly 1.0 in 16.16 fixed point.
    EXPECT_EQ(byteToComponent(128), 0x8081);
    EXPECT_EQ(byteToComponent(255), 0x10000);
    EXPECT_EQ(componentToByte(0), 0);
    // The way back rounds to nearest: 0x8000 * 255 / 65536 is 127.5 and becomes 128.
    EXPECT_EQ(componentToByte(0x8000), 128);
    EXPECT_EQ(componentToByte(0x10000), 255);
    // Going to a component and back must lose nothing for any of the 256 byte values, or repeated
    // conversions would make image data drift.
    for (int b = 0; b < 256; ++b) {
        EXPECT_EQ(componentToByte(byteToComponent(static_cast<unsigned char>(b))), b);
    }
    // Raw values far outside [0, 1] give the end bytes, without overflow.
    EXPECT_EQ(componentToByte(INT_MAX), 255);
    // This is 129.0 in fixed point. Multiplied by 255 it is 2155806720, just above INT_MAX, so a
    // plain 32-bit product would wrap instead of giving 255.
    EXPECT_EQ(componentToByte(0x810000), 255);
    EXPECT_EQ(componentToByte(INT_MIN), 0);
    EXPECT_EQ(componentToByte(-1), 0);

    EXPECT_EQ(doubleToComponent(0.5), 0x8000);
    EXPECT_EQ(doubleToComponent(-0.5), -0x8000);
    // 0.99999999 * 65536 is about 65535.9993. The fraction is dropped, so a value just below 1
    // stays below 0x10000.
    EXPECT_EQ(doubleToComponent(0.99999999), 0xffff); // truncated
    // 32768.0 * 65536 is 2^31, one more than an int can hold, so this is the smallest whole number
    // that has to saturate at the top.
    EXPECT_EQ(doubleToComponent(32768.0), INT_MAX);
    EXPECT_EQ(doubleToComponent(-32768.5), INT_MIN);
    EXPECT_EQ(doubleToComponent(inf), INT_MAX);
    EXPECT_EQ(doubleToComponent(-inf), INT_MIN);
    // NaN fails every ordered comparison, so clamping by comparison alone need not catch it. The
    // rule here is that it becomes 0.
    EXPECT_EQ(doubleToComponent(nan), 0);
    EXPECT_DOUBLE_EQ(componentToDouble(0x8000), 0.5);
    EXPECT_DOUBLE_EQ(componentToDouble(-0x10000), -1.0);

    EXPECT_EQ(clampComponent(-1), 0);
    EXPECT_EQ(clampComponent(0x10001), 0x10000);
    EXPECT_EQ(clampComponent(0x1234), 0x1234);
    // The difference is 65536 + 2^31, which does not fit in an int. The 64-bit clamp lets a
    // complement such as 1 - x be formed for any raw component before it is narrowed.
    EXPECT_EQ(clampComponent64(0x10000LL - INT_MIN), 0x10000);
}

// Gray, RGB, CMYK and DeviceN of one value.
struct Converted
{
    // Each result is in 16.16 fixed point. The tests expect the getters to clamp device results to
    // 0 to 0x10000 even when the input component lies outside that range.
    GfxGray gray;
    GfxRGB rgb;
    GfxCMYK cmyk;
    GfxColor deviceN;
};

// Runs the four single-colour conversions on one input. Nothing here initialises the result, so
// each getter has to fill in whatever the caller then checks.
Converted convert(const GfxColorSpace &cs, const GfxColor &color)
{
    Converted c;
    cs.getGray(&color, &c.gray);
    cs.getRGB(&color, &c.rgb);
    cs.getCMYK(&color, &c.cmyk);
    cs.getDeviceN(&color, &c.deviceN);
    return c;
}

TEST(GfxDeviceColorSpaceTest, GrayValues)
{
    GfxDeviceGrayColorSpace gray;
    struct Row
    {
        // Inputs are raw fixed-point values, which lets a row go outside 0 to 1. The expected
        // black is 0x10000 minus the clamped gray: 0x18000 clamps to 0x10000 and leaves black 0.
        // The INT_MIN row would overflow if the subtraction were done in 32 bits before clamping.
        GfxColorComponent in;
        GfxColorComponent gray, k;
    } rows[] = {
        { 0, 0, 0x10000 }, { 0x8000, 0x8000, 0x8000 }, { 0x10000, 0x10000, 0 }, { 0x18000, 0x10000, 0 }, { -5, 0, 0x10000 }, { INT_MAX, 0x10000, 0 }, { INT_MIN, 0, 0x10000 },
    };
    for (const Row &row : rows) {
        GfxColor color {};
        color.c[0] = row.in;
        const Converted c = convert(gray, color);
        EXPECT_EQ(c.gray, row.gray) << row.in;
        EXPECT_EQ(c.rgb.r, row.gray);
        EXPECT_EQ(c.rgb.g, row.gray);
        EXPECT_EQ(c.rgb.b, row.gray);
        EXPECT_EQ(c.cmyk.c, 0);
        EXPECT_EQ(c.cmyk.m, 0);
        EXPECT_EQ(c.cmyk.y, 0);
        EXPECT_EQ(c.cmyk.k, row.k) << row.in;
        // The loop runs over the full component capacity, not just the four process colours, so
        // leftovers from the uninitialised result would show. Black goes to component 3 and the
        // rest must be zero.
        for (int i = 0; i < gfxColorMaxComps; ++i) {
            EXPECT_EQ(c.deviceN.c[i], i == 3 ? row.k : 0);
        }
    }
}

TEST(GfxDeviceColorSpaceTest, GrayLines)
{
    GfxDeviceGrayColorSpace gray;
    unsigned char in[] = { 0, 128, 255 };
    // The largest output below is DeviceN at eight bytes a pixel, so three pixels need 24 bytes.
    unsigned char out[24];
    unsigned int words[3];

    gray.getGrayLine(in, out, 3);
    EXPECT_EQ(std::vector<unsigned char>(out, out + 3), std::vector<unsigned char>({ 0, 128, 255 }));
    gray.getRGBLine(in, words, 3);
    // Packed words hold 0xRRGGBB with the top byte zero. Gray input cannot show the channel order;
    // the RGB test below does.
    EXPECT_EQ(words[1], 0x808080u);
    EXPECT_EQ(words[2], 0xffffffu);
    gray.getRGBLine(in, out, 3);
    EXPECT_EQ(std::vector<unsigned char>(out, out + 9), std::vector<unsigned char>({ 0, 0, 0, 128, 128, 128, 255, 255, 255 }));
    gray.getRGBXLine(in, out, 3);
    // The fourth byte of an RGBX pixel is written as 255. Two of the three converted pixels are
    // compared here.
    EXPECT_EQ(std::vector<unsigned char>(out, out + 8), std::vector<unsigned char>({ 0, 0, 0, 255, 128, 128, 128, 255 }));
    // Black ink is 255 - G, so gray 0 is full black as in the value form.
    gray.getCMYKLine(in, out, 3);
    EXPECT_EQ(std::vector<unsigned char>(out, out + 12), std::vector<unsigned char>({ 0, 0, 0, 255, 0, 0, 0, 127, 0, 0, 0, 0 }));
    gray.getDeviceNLine(in, out, 3);
    // A DeviceN pixel takes eight bytes with black in byte 3, and the unused bytes have to be
    // cleared, not skipped. Gray 128 gives 255 - 128 = 127.
    EXPECT_EQ(std::vector<unsigned char>(out, out + 24),
              std::vector<unsigned char>({ 0, 0, 0, 255, 0, 0, 0, 0, 0, 0, 0, 127, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 }));
}

TEST(GfxDeviceColorSpaceTest, RGBValuesAndLines)
{
    GfxDeviceRGBColorSpace rgb;
    Converted red = convert(rgb, colorOf({ 1, 0, 0 }));
    EXPECT_EQ(red.gray, 19661); // 0.3 * 65536 + 0.5
    EXPECT_EQ(red.cmyk.c, 0);
    // CMYK starts from the complements, here 0, 1 and 1. Their minimum becomes black and is taken
    // off each of them. The minimum is 0 for red, so magenta and yellow stay full.
    EXPECT_EQ(red.cmyk.m, 0x10000);
    EXPECT_EQ(red.cmyk.y, 0x10000);
    EXPECT_EQ(red.cmyk.k, 0);
    Converted mid = convert(rgb, colorOf({ 0.5, 0.5, 0.5 }));
    EXPECT_EQ(mid.cmyk.c, 0);
    EXPECT_EQ(mid.cmyk.m, 0);
    EXPECT_EQ(mid.cmyk.y, 0);
    // The three complements are all 0.5, so the whole amount moves into black and no coloured ink
    // is left.
    EXPECT_EQ(mid.cmyk.k, 0x8000);
    EXPECT_EQ(mid.deviceN.c[3], 0x8000);
    GfxColor extreme {};
    extreme.c[0] = INT_MIN;
    extreme.c[1] = INT_MAX;
    extreme.c[2] = 0x18000;
    Converted clamped = convert(rgb, extreme);
    EXPECT_EQ(clamped.rgb.r, 0);
    EXPECT_EQ(clamped.rgb.g, 0x10000);
    // The order matters. Weighting the raw values gives roughly 0.3 * -2^31 + 0.59 * 2^31, which
    // is far above 1 and clamps to 0x10000. Clamping first would give 0, 1 and 1, and so about
    // 0.7.
    EXPECT_EQ(clamped.gray, 0x10000); // the raw components, clamped after weighting
    EXPECT_EQ(clamped.cmyk.c, 0x10000);
    EXPECT_EQ(clamped.cmyk.k, 0);

    unsigned char in[] = { 255, 0, 0, 10, 20, 30 };
    unsigned char out[16];
    unsigned int words[2];
    rgb.getGrayLine(in, out, 2);
    // The byte form uses integer weights: 19595 * 255 >> 16 is 76. The three weights in the next
    // check add up to 65536, so white stays 255. The red weight is about 0.299, slightly less than
    // the 0.3 of the value form.
    EXPECT_EQ(out[0], 76);
    EXPECT_EQ(out[1], (19595 * 10 + 38469 * 20 + 7472 * 30) >> 16);
    rgb.getCMYKLine(in, out, 1);
    EXPECT_EQ(std::vector<unsigned char>(out, out + 4), std::vector<unsigned char>({ 0, 255, 255, 0 }));
    rgb.getDeviceNLine(in, out, 2);
    EXPECT_EQ(std::vector<unsigned char>(out, out + 8), std::vector<unsigned char>({ 0, 255, 255, 0, 0, 0, 0, 0 }));
    // For 10, 20, 30 the complements are 245, 235, 225. The minimum 225 becomes black, leaving 20,
    // 10 and 0.
    EXPECT_EQ(std::vector<unsigned char>(out + 8, out + 16), std::vector<unsigned char>({ 20, 10, 0, 225, 0, 0, 0, 0 }));
    rgb.getRGBLine(in, words, 2);
    EXPECT_EQ(words[0], 0xff0000u);
    // Bytes 10, 20, 30 become 0x0a, 0x14, 0x1e, which fixes red in bits 16 to 23 and blue in the
    // lowest byte.
    EXPECT_EQ(words[1], 0x0a141eu);
    rgb.getRGBXLine(in, out, 2);
    EXPECT_EQ(std::vector<unsigned char>(out, out + 8), std::vector<unsigned char>({ 255, 0, 0, 255, 10, 20, 30, 255 }));
}

TEST(GfxDeviceColorSpaceTest, RGBAPremultipliedLine)
{
    GfxDeviceRGBAColorSpace rgba;
    unsigned char in[] = { 255, 128, 0, 128, 9, 9, 9, 0 };
    unsigned int out[2];
    rgba.getARGBPremultipliedLine(in, out, 2);
    // The word is alpha, red, green, blue from the top. Red is 255 * 128 = 32640, and dropping the
    // low eight bits gives 127 (0x7F); dividing by 255 would have given 128. Green is 128 * 128 >>
    // 8 = 64 (0x40).
    EXPECT_EQ(out[0], 0x807F4000u);
    // With alpha 0 the colour bytes 9, 9, 9 must vanish too, because premultiplied colour is
    // scaled by alpha.
    EXPECT_EQ(out[1], 0u);
    EXPECT_EQ(rgba.getNumComps(), 4);
    GfxColor color {};
    // A marker value shows that getDefaultColor leaves the fourth component as the caller set it,
    // although the space has four components.
    color.c[3] = 1234;
    rgba.getDefaultColor(&color);
    EXPECT_EQ(color.c[3], 1234);
    EXPECT_TRUE(rgba.useGetRGBLine());
}

// The sRGB of every corner of the CMYK cube.
struct Corner
{
    // Ink amounts and sRGB results are fractions from 0 to 1; the test scales them to components
    // and to bytes.
    double c, m, y, k, r, g, b;
};

// The rows count up in binary with c as the highest bit and k as the lowest, so each of the
// sixteen corners appears once.
const Corner cubeCorners[] = {
    { 0, 0, 0, 0, 1, 1, 1 },
    { 0, 0, 0, 1, 0.1373, 0.1216, 0.1255 },
    { 0, 0, 1, 0, 1, 0.949, 0 },
    { 0, 0, 1, 1, 0.1098, 0.102, 0 },
    { 0, 1, 0, 0, 0.9255, 0, 0.549 },
    { 0, 1, 0, 1, 0.1412, 0, 0 },
    { 0, 1, 1, 0, 0.9294, 0.1098, 0.1412 },
    { 0, 1, 1, 1, 0.1333, 0, 0 },
    { 1, 0, 0, 0, 0, 0.6784, 0.9373 },
    { 1, 0, 0, 1, 0, 0.0588, 0.1412 },
    { 1, 0, 1, 0, 0, 0.651, 0.3137 },
    { 1, 0, 1, 1, 0, 0.0745, 0 },
    { 1, 1, 0, 0, 0.1804, 0.1922, 0.5725 },
    { 1, 1, 0, 1, 0, 0, 0.0078 },
    { 1, 1, 1, 0, 0.2118, 0.2119, 0.2235 },
    { 1, 1, 1, 1, 0, 0, 0 },
};

TEST(GfxDeviceColorSpaceTest, CMYKCubeCorners)
{
    GfxDeviceCMYKColorSpace cmyk;
    for (const Corner &corner : cubeCorners) {
        GfxRGB rgb;
        const GfxColor color = colorOf({ corner.c, corner.m, corner.y, corner.k });
        cmyk.getRGB(&color, &rgb);
        const std::string at = std::to_string(corner.c) + " " + std::to_string(corner.m) + " " + std::to_string(corner.y) + " " + std::to_string(corner.k);
        // The table values do not scale to whole components: 0.1373 * 65536 is about 8998.05. A
        // tolerance of 1 covers the dropped fraction.
        EXPECT_NEAR(rgb.r, std::min(65536.0, corner.r * 65536), 1) << at;
        EXPECT_NEAR(rgb.g, std::min(65536.0, corner.g * 65536), 1) << at;
        EXPECT_NEAR(rgb.b, std::min(65536.0, corner.b * 65536), 1) << at;

        // Corner inks are exactly 0 or 1, so these casts give exactly 0 or 255 and the byte form
        // is tested at the same corners as the value form.
        unsigned char in[4] = { static_cast<unsigned char>(corner.c * 255), static_cast<unsigned char>(corner.m * 255), static_cast<unsigned char>(corner.y * 255),
                                static_cast<unsigned char>(corner.k * 255) };
        unsigned char bytes[3];
        cmyk.getRGBLine(in, bytes, 1);
        EXPECT_NEAR(bytes[0], corner.r * 255, 1) << at;
        EXPECT_NEAR(bytes[1], corner.g * 255, 1) << at;
        EXPECT_NEAR(bytes[2], corner.b * 255, 1) << at;
    }
}

TEST(GfxDeviceColorSpaceTest, CMYKValuesAndLines)
{
    GfxDeviceCMYKColorSpace cmyk;
    Converted black = convert(cmyk, colorOf({ 0, 0, 0, 1 }));
    // Pure black ink is not RGB zero but the dark gray of its cube corner. The fraction is
    // dropped: 0.1255 * 65536 is about 8224.8 and gives 8224 for blue.
    EXPECT_EQ(black.rgb.r, 8998);
    EXPECT_EQ(black.rgb.g, 7969);
    EXPECT_EQ(black.rgb.b, 8224);
    // Gray is worked out from the inks, not from the RGB result, so full black ink gives exactly 0
    // here although the RGB above is not zero.
    EXPECT_EQ(black.gray, 0);
    Converted white = convert(cmyk, colorOf({ 0, 0, 0, 0 }));
    EXPECT_EQ(white.rgb.r, 0x10000);
    EXPECT_EQ(white.rgb.g, 0x10000);
    EXPECT_EQ(white.rgb.b, 0x10000);
    EXPECT_EQ(white.gray, 0x10000);
    Converted some = convert(cmyk, colorOf({ 0.25, 0.5, 0.125, 0.0625 }));
    // Gray is 1 - k - 0.3c - 0.59m - 0.11y, then rounded. The inks are 16384, 32768, 8192 and
    // 4096, so the sum is 36290.56 and the result 36291.
    EXPECT_EQ(some.gray, static_cast<int>(65536 - 4096 - 0.3 * 16384 - 0.59 * 32768 - 0.11 * 8192 + 0.5));
    EXPECT_EQ(some.deviceN.c[1], 0x8000);

    // Extremes: raw components of any size clamp at the ends.
    GfxColor extreme {};
    // The signs are mixed so that the terms of the gray sum and of the colour cube cannot simply
    // cancel or saturate in the same direction.
    extreme.c[0] = INT_MIN;
    extreme.c[1] = INT_MAX;
    extreme.c[2] = INT_MAX;
    extreme.c[3] = INT_MIN;
    Converted e = convert(cmyk, extreme);
    for (GfxColorComponent v : { e.gray, e.rgb.r, e.rgb.g, e.rgb.b, e.cmyk.c, e.cmyk.m, e.cmyk.y, e.cmyk.k }) {
        EXPECT_GE(v, 0);
        EXPECT_LE(v, 0x10000);
    }

    unsigned char in[] = { 0, 0, 0, 255, 1, 2, 3, 4 };
    unsigned char out[16];
    unsigned int words[2];
    cmyk.getRGBLine(in, out, 1);
    EXPECT_EQ(std::vector<unsigned char>(out, out + 3), std::vector<unsigned char>({ 35, 31, 32 }));
    cmyk.getRGBLine(in, words, 1);
    EXPECT_EQ(words[0], (35u << 16) | (31u << 8) | 32u);
    cmyk.getRGBXLine(in, out, 1);
    EXPECT_EQ(out[3], 255);
    cmyk.getCMYKLine(in, out, 2);
    EXPECT_EQ(std::vector<unsigned char>(out, out + 8), std::vector<unsigned char>(in, in + 8));
    cmyk.getDeviceNLine(in, out, 2);
    // The four inks are copied unchanged into the first four bytes and the other four are cleared.
    // The second pixel is checked because its bytes are all different.
    EXPECT_EQ(std::vector<unsigned char>(out + 8, out + 16), std::vector<unsigned char>({ 1, 2, 3, 4, 0, 0, 0, 0 }));
    // False tells callers not to use the gray line form for CMYK; the next test shows that calling
    // it anyway only reports an error.
    EXPECT_FALSE(cmyk.useGetGrayLine());

    GfxColor def;
    cmyk.getDefaultColor(&def);
    // The default colour of CMYK is black, so its fourth component starts full.
    EXPECT_EQ(def.c[3], 0x10000);
}

TEST(GfxColorSpaceTest, UnofferedLineConversionsReport)
{
    ErrorCapture errors;
    GfxDeviceCMYKColorSpace cmyk;
    // The output is filled with 7 so that a write would show: the base class version reports and
    // leaves the buffer as it was.
    unsigned char in[4] = {}, out[4] = { 7, 7, 7, 7 };
    cmyk.getGrayLine(in, out, 1);
    EXPECT_TRUE(errors.contains(internalError, "GfxColorSpace::getGrayLine this should not happen"));
    EXPECT_EQ(out[0], 7);
    std::unique_ptr<GfxColorSpace> lab = colorSpaceFrom("[/Lab << >>]");
    ASSERT_TRUE(lab);
    unsigned int words[1];
    // The type of the output argument picks the overload. The word buffer reaches the first
    // variant and the byte buffer on the next line the second, and each has its own message.
    lab->getRGBLine(in, words, 1);
    lab->getRGBLine(in, out, 1);
    lab->getRGBXLine(in, out, 1);
    lab->getCMYKLine(in, out, 1);
    lab->getDeviceNLine(in, out, 1);
    for (const char *text : { "GfxColorSpace::getRGBLine (first variant) this should not happen", "GfxColorSpace::getRGBLine (second variant) this should not happen",
                              "GfxColorSpace::getRGBXLine this should not happen", "GfxColorSpace::getCMYKLine this should not happen",
                              "GfxColorSpace::getDeviceNLine this should not happen" }) {
        EXPECT_TRUE(errors.contains(internalError, text)) << text;
    }
    // The predicates agree with the calls above: a space that answers false has no line form, and
    // its colours go through the single-colour getters.
    EXPECT_FALSE(lab->useGetRGBLine() || lab->useGetGrayLine() || lab->useGetCMYKLine() || lab->useGetDeviceNLine());
}

// Parsing: each row an object, the expected mode (or failure) and message.
struct ParseRow
{
    const char *object;
    int mode; // -1: fails
    const char *message; // nullptr: no message
};

TEST(GfxColorSpaceParseTest, Dispatch)
{
    // Some rows differ only slightly. /I is refused as a bare name because Indexed needs
    // parameters, but it is accepted at the head of an array. /RGB works as a name but not inside
    // a /ColorSpace dictionary. For Lab, an array of the wrong length is ignored, while one of the
    // right length holding a non-number fails the whole space.
    const ParseRow rows[] = {
        { "/DeviceGray", csDeviceGray, nullptr },
        { "/G", csDeviceGray, nullptr },
        { "/DeviceRGB", csDeviceRGB, nullptr },
        { "/RGB", csDeviceRGB, nullptr },
        { "/DeviceCMYK", csDeviceCMYK, nullptr },
        { "/CMYK", csDeviceCMYK, nullptr },
        { "/Pattern", csPattern, nullptr },
        { "/I", -1, "Bad color space 'I'" },
        { "/Foo", -1, "Bad color space 'Foo'" },
        { "[/G]", csDeviceGray, nullptr },
        { "[/CMYK]", csDeviceCMYK, nullptr },
        { "[/CalGray << >>]", csCalGray, nullptr },
        { "[/CalRGB << >>]", csCalRGB, nullptr },
        { "[/Lab << >>]", csLab, nullptr },
        { "[/I /DeviceRGB 0 <000000>]", csIndexed, nullptr },
        { "[/Pattern]", csPattern, nullptr },
        { "[]", -1, "Bad color space - expected name or array or dict" },
        { "[/Foo]", -1, "Bad color space" },
        { "[5]", -1, "Bad color space" },
        { "[/Indexed]", -1, "Bad Indexed color space" },
        { "<< /ColorSpace /DeviceRGB >>", csDeviceRGB, nullptr },
        { "<< /ColorSpace /DeviceCMYK >>", csDeviceCMYK, nullptr },
        { "<< /ColorSpace /RGB >>", -1, "Bad color space dict'" },
        { "<< >>", -1, "Bad color space dict'" },
        { "5", -1, "Bad color space - expected name or array or dict" },
        { "(DeviceRGB)", -1, "Bad color space - expected name or array or dict" },
        { "null", -1, "Bad color space - expected name or array or dict" },
        { "[/CalGray]", -1, "Bad CalGray color space" },
        { "[/CalRGB 5]", -1, "Bad CalRGB color space" },
        { "[/Lab]", -1, "Bad Lab color space" },
        { "[/Lab << /Range [0 /x 0 1] >>]", -1, "Bad Lab color space" },
        { "[/Lab << /WhitePoint [1 (x) 1] /Range [0 1] >>]", -1, "Bad Lab color space" },
        { "[/Lab << /Range [0 1] /WhitePoint [1] >>]", csLab, nullptr },
        { "[/ICCBased]", -1, "Bad ICCBased color space" },
        { "[/ICCBased << /N 3 >>]", -1, "Bad ICCBased color space (stream)" },
    };
    for (const ParseRow &row : rows) {
        // A new capture for each row keeps one row's messages from satisfying or spoiling the
        // next.
        ErrorCapture errors;
        std::unique_ptr<GfxColorSpace> cs = colorSpaceFrom(row.object);
        if (row.mode < 0) {
            EXPECT_FALSE(cs) << row.object;
        } else {
            // ASSERT stops here on failure, because the next check dereferences the pointer.
            ASSERT_TRUE(cs) << row.object;
            EXPECT_EQ(cs->getSpaceMode(), row.mode) << row.object;
        }
        if (row.message) {
            bool exact = false;
            for (const auto &record : errors.records()) {
                // The whole text is compared because "Bad color space" is also the beginning of
                // several longer messages. Position -1 means the report carries no file offset.
                // Other messages may accompany the expected one.
                exact = exact || (record.text == row.message && record.position == -1);
            }
            EXPECT_TRUE(exact) << row.object << " should report " << row.message;
        } else {
            EXPECT_TRUE(errors.empty()) << row.object << ": " << (errors.empty() ? "" : errors.records()[0].text);
        }
    }
}

TEST(GfxColorSpaceParseTest, NestingDepthIsLimited)
{
    // Nine nested Indexed spaces parse; a tenth level is a loop.
    auto nested = [](int levels) {
        // Each pass wraps the text once more, so two levels give "[/Indexed [/Indexed /DeviceGray
        // 0 <00>] 0 <00>]". Highest index 0 over a one-component base needs one lookup byte, so
        // the wrappers are valid and depth is the sole reason to fail.
        std::string text = "/DeviceGray";
        for (int i = 0; i < levels; ++i) {
            text = "[/Indexed " + text + " 0 <00>]";
        }
        return text;
    };
    {
        ErrorCapture errors;
        // Counting the innermost DeviceGray, this text holds nine spaces; the failing one below
        // holds eleven.
        EXPECT_TRUE(colorSpaceFrom(nested(8)));
        EXPECT_TRUE(errors.empty());
    }
    {
        ErrorCapture errors;
        EXPECT_FALSE(colorSpaceFrom(nested(10)));
        EXPECT_TRUE(errors.contains(syntaxError, "Loop detected in color space objects"));
    }
    // A space whose base refers back to itself.
    ColorDoc d;
    // The number is taken before the object is added, so the text can refer to itself. Nothing
    // else may be added in between, or the reference would point elsewhere.
    const int self = d.nextNumber();
    d.add("[/Indexed " + std::to_string(self) + " 0 R 0 <00>]");
    ErrorCapture errors;
    EXPECT_FALSE(d.parse(self));
    EXPECT_TRUE(errors.contains("Loop detected in color space objects"));
}

TEST(GfxColorSpaceParseTest, BranchingColorantsStayBounded)
{
    // Every colorant's alternate is the DeviceN itself: depth alone would
    // allow 20^9 parses.
    ColorDoc d;
    const int deviceN = d.nextNumber();
    // The numbers of the next two objects are predicted, so the three add calls below must stay in
    // this order: DeviceN, Separation, function.
    const int sep = deviceN + 1;
    const int fn = deviceN + 2;
    std::string colorants;
    for (int i = 0; i < 20; ++i) {
        // Twenty different colorant names all point to the same Separation, whose alternate is the
        // DeviceN again, so each visit to the DeviceN can branch twenty ways.
        colorants += "/S" + std::to_string(i) + " " + std::to_string(sep) + " 0 R ";
    }
    d.add("[/DeviceN [/S0] " + std::to_string(sep) + " 0 R " + std::to_string(fn) + " 0 R << /Colorants << " + colorants + ">> >>]");
    d.add("[/Separation /S0 " + std::to_string(deviceN) + " 0 R " + std::to_string(fn) + " 0 R]");
    d.add("<< /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >>");
    ErrorCapture errors;
    // The result is ignored on purpose: what matters is that parsing ends and reports the loop.
    d.parse(deviceN);
    EXPECT_TRUE(errors.contains("Loop detected in color space objects"));
    // The number of messages stands in for the amount of work. Unbounded branching would give
    // about 5 * 10^11 parses, so a count below 5000 shows that failures cut the search short.
    EXPECT_LT(errors.count(), 5000u);
}

TEST(GfxColorSpaceParseTest, DefaultSpacesFromResources)
{
    ColorDoc d;
    const int icc = d.addStream("/N 3", "profile");
    // The three defaults cover three cases: a usable replacement for RGB, a broken one for gray,
    // and one for CMYK that names the device space itself.
    const int res = d.add("<< /ColorSpace << /DefaultRGB [/ICCBased " + std::to_string(icc) + " 0 R] /DefaultGray /Foo /DefaultCMYK /DeviceCMYK >> >>");
    const int rgbName = d.add("/DeviceRGB");
    const int rgbArray = d.add("[/RGB]");
    const int grayName = d.add("/G");
    const int cmykDict = d.add("<< /ColorSpace /DeviceCMYK >>");
    const int indexed = d.add("[/Indexed /DeviceRGB 0 <000000>]");

    std::unique_ptr<GfxColorSpace> rgb = d.parse(rgbName, res);
    ASSERT_TRUE(rgb);
    EXPECT_EQ(rgb->getSpaceMode(), csICCBased);
    EXPECT_EQ(static_cast<GfxICCBasedColorSpace &>(*rgb).getRef().num, icc);
    // The abbreviated array form is replaced as well, and so is the base of an Indexed space on
    // the next line. There the parsed space is a temporary that lives until the end of the full
    // expression, so the base pointer must not be kept beyond it.
    EXPECT_EQ(d.parse(rgbArray, res)->getSpaceMode(), csICCBased);
    EXPECT_EQ(static_cast<GfxIndexedColorSpace &>(*d.parse(indexed, res)).getBase()->getSpaceMode(), csICCBased);
    // Without resources there is nothing to look up, and the same object stays plain DeviceRGB.
    EXPECT_EQ(d.parse(rgbName)->getSpaceMode(), csDeviceRGB);
    // The default space is parsed without resources, so naming the device
    // space itself does not recurse.
    EXPECT_EQ(d.parse(cmykDict, res)->getSpaceMode(), csDeviceCMYK);

    ErrorCapture errors;
    // A default that exists but cannot be parsed makes the whole parse fail; there is no quiet
    // return to DeviceGray.
    EXPECT_FALSE(d.parse(grayName, res));
    EXPECT_TRUE(errors.contains("Bad color space 'Foo'"));
}

TEST(GfxColorSpaceParseTest, DefaultSpaceParseStartsAtDepthZero)
{
    // Eight levels of Indexed over DeviceRGB, whose default is again eight
    // levels deep: each chain is counted on its own.
    std::string inner = "/DeviceGray";
    for (int i = 0; i < 8; ++i) {
        inner = "[/Indexed " + inner + " 0 <00>]";
    }
    std::string outer = "/DeviceRGB";
    for (int i = 0; i < 8; ++i) {
        // Three zero bytes are enough for one entry whether the base has three components or, as
        // after the replacement by the default, one.
        outer = "[/Indexed " + outer + " 0 <000000>]";
    }
    ColorDoc d;
    const int res = d.add("<< /ColorSpace << /DefaultRGB " + inner + " >> >>");
    const int cs = d.add(outer);
    ErrorCapture errors;
    // If the depth carried over into the default space, the two chains together would hold more
    // than sixteen levels and fail, since ten wrappers are already too many in the nesting test.
    EXPECT_TRUE(d.parse(cs, res));
    EXPECT_TRUE(errors.empty());
}

TEST(GfxCalibratedColorSpaceTest, CalGray)
{
    std::unique_ptr<GfxColorSpace> d65 = colorSpaceFrom("[/CalGray << /WhitePoint [0.9505 1 1.089] /BlackPoint [0.1 0.1 0.1] >>]");
    ASSERT_TRUE(d65);
    GfxRGB rgb;
    const GfxColor one = colorOf({ 1 });
    // The expected numbers match using the gray value for X, Y and Z alike. The rows of the
    // standard XYZ to sRGB matrix then sum to about 1.205, 0.948 and 0.909: red clips at the top,
    // green compands to about 0.977 and blue to about 0.959.
    d65->getRGB(&one, &rgb);
    EXPECT_EQ(rgb.r, 65535);
    EXPECT_NEAR(rgb.g, 0.9769 * 65536, 10);
    EXPECT_NEAR(rgb.b, 0.9588 * 65536, 10);
    EXPECT_DOUBLE_EQ(static_cast<GfxCalGrayColorSpace &>(*d65).getBlackX(), 0.1);

    // Without a white point (1, 1, 1) the colour is adapted, and white maps
    // to white.
    std::unique_ptr<GfxColorSpace> plain = colorSpaceFrom("[/CalGray << >>]");
    plain->getRGB(&one, &rgb);
    EXPECT_GE(rgb.g, 65500);
    EXPECT_GE(rgb.b, 65500);
    GfxGray gray;
    plain->getGray(&one, &gray);
    EXPECT_GE(gray, 65500);

    std::unique_ptr<GfxColorSpace> gamma = colorSpaceFrom("[/CalGray << /WhitePoint [0.9505 1 1.089] /Gamma 2.2 >>]");
    const GfxColor half = colorOf({ 0.5 });
    gamma->getRGB(&half, &rgb);
    // In numbers, 0.2176 * 1.2048 is about 0.2622, which compands to about 0.549, and 0.549 *
    // 65536 is about 35977.
    EXPECT_NEAR(rgb.r, 35977, 2); // 0.5^2.2 = 0.2176, times the sum of the r row, companded
    // A negative value to a fractional power is NaN: black, no report.
    const GfxColor negative = colorOf({ -0.5 });
    gamma->getRGB(&negative, &rgb);
    EXPECT_EQ(rgb.r, 0);
    EXPECT_EQ(rgb.g, 0);
    EXPECT_EQ(rgb.b, 0);
    gamma->getGray(&negative, &gray);
    EXPECT_EQ(gray, 0);

    // Non-numbers in the white point count 1; other lengths are ignored.
    std::unique_ptr<GfxColorSpace> partial = colorSpaceFrom("[/CalGray << /WhitePoint [0.5 /x 0.7] /BlackPoint [1 2] /Gamma (x) >>]");
    // The black point has two entries instead of three and is ignored, so it stays 0. The gamma is
    // a string, so it stays 1. None of this makes the parse fail, unlike a non-number in a Lab
    // white point.
    auto &p = static_cast<GfxCalGrayColorSpace &>(*partial);
    EXPECT_DOUBLE_EQ(p.getWhiteX(), 0.5);
    EXPECT_DOUBLE_EQ(p.getWhiteY(), 1);
    EXPECT_DOUBLE_EQ(p.getBlackX(), 0);
    EXPECT_DOUBLE_EQ(p.getGamma(), 1);
}

TEST(GfxCalibratedColorSpaceTest, CalRGB)
{
    std::unique_ptr<GfxColorSpace> cs = colorSpaceFrom("[/CalRGB << /WhitePoint [0.9505 1 1.089] /Gamma [1 1 /x] /Matrix [0.4124 0.2126 0.0193 0.3576 (x) 0.1192 0.1805 0.0722 0.9505] >>]");
    ASSERT_TRUE(cs);
    auto &cal = static_cast<GfxCalRGBColorSpace &>(*cs);
    EXPECT_DOUBLE_EQ(cal.getMatrix()[4], 1); // the identity's value stays
    EXPECT_DOUBLE_EQ(cal.getMatrix()[8], 0.9505);
    EXPECT_DOUBLE_EQ(cal.getGammaB(), 1);
    // With the sRGB primaries (but Yb 1) red stays close to red.
    GfxRGB rgb;
    const GfxColor red = colorOf({ 1, 0, 0 });
    cs->getRGB(&red, &rgb);
    // Pure red uses just the first three matrix entries, which are the standard sRGB red primary,
    // so the replaced entry at index 4 has no effect here.
    EXPECT_GE(rgb.r, 65000);
    EXPECT_LE(rgb.g, 600);
    EXPECT_LE(rgb.b, 600);
    GfxCMYK cmyk;
    cs->getCMYK(&red, &cmyk);
    // CMYK is derived from the converted RGB, so its bounds mirror those above: red of at least
    // 65000 leaves at most 536 for cyan.
    EXPECT_LE(cmyk.c, 600);
    EXPECT_GE(cmyk.m, 65000);
}

TEST(GfxCalibratedColorSpaceTest, Lab)
{
    std::unique_ptr<GfxColorSpace> cs = colorSpaceFrom("[/Lab << /WhitePoint [0.9505 1 1.089] >>]");
    ASSERT_TRUE(cs);
    GfxRGB rgb;
    // Lab components are in their own units, so L is 50, not 0.5. (50 + 16) / 116 cubed is about
    // 0.1842, which compands to about 0.4663. With a and b at 0 the three channels come out equal.
    const GfxColor mid = colorOf({ 50, 0, 0 });
    cs->getRGB(&mid, &rgb);
    EXPECT_NEAR(rgb.r, 0.4663 * 65536, 60);
    EXPECT_NEAR(rgb.g, 0.4663 * 65536, 60);
    EXPECT_NEAR(rgb.b, 0.4663 * 65536, 60);
    const GfxColor white = colorOf({ 100, 0, 0 });
    cs->getRGB(&white, &rgb);
    EXPECT_GE(rgb.g, 65500);
    GfxGray gray;
    cs->getGray(&white, &gray);
    EXPECT_GE(gray, 65500);

    std::unique_ptr<GfxColorSpace> ranged = colorSpaceFrom("[/Lab << /WhitePoint [0.9505 1 1.089] /Range [10 20 -30 -5] >>]");
    GfxColor def {};
    ranged->getDefaultColor(&def);
    EXPECT_EQ(def.c[0], 0);
    // The default is the point of the range nearest to zero: the lower end 10 for 10 to 20, and on
    // the next line the upper end -5 for -30 to -5.
    EXPECT_EQ(def.c[1], 10 * 65536);
    EXPECT_EQ(def.c[2], -5 * 65536);
    double low[3], range[3];
    ranged->getDefaultRanges(low, range, 255);
    EXPECT_EQ(std::vector<double>(low, low + 3), std::vector<double>({ 0, 10, -30 }));
    // The second array holds widths, not upper ends: 100 - 0, 20 - 10 and -5 - (-30).
    EXPECT_EQ(std::vector<double>(range, range + 3), std::vector<double>({ 100, 10, 25 }));
    std::unique_ptr<GfxColorSpace> centred = colorSpaceFrom("[/Lab << /WhitePoint [0.9505 1 1.089] /Range [-10 20 -30 5] >>]");
    centred->getDefaultColor(&def);
    EXPECT_EQ(def.c[1], 0);
    EXPECT_EQ(def.c[2], 0);
    // Defaults far outside the component range saturate instead of overflowing.
    std::unique_ptr<GfxColorSpace> huge = colorSpaceFrom("[/Lab << /Range [100000000000 200000000000 -200000000000 -100000000000] >>]");
    huge->getDefaultColor(&def);
    // The value nearest to zero is 10^11, far above the limit of about 32768 for a 16.16
    // component, so it is held at INT_MAX; the negative range ends at INT_MIN in the same way.
    EXPECT_EQ(def.c[1], INT_MAX);
    EXPECT_EQ(def.c[2], INT_MIN);
}

TEST(GfxCalibratedColorSpaceTest, DegenerateWhitePointsStayInRange)
{
    // Zero white points invite division by zero, and huge or negative ones infinities and NaN. The
    // large numbers are written out in full because PDF syntax has no exponent form.
    for (const char *text : { "[/CalGray << /WhitePoint [0 0 0] >>]", "[/CalRGB << /WhitePoint [0 0 0] >>]", "[/Lab << /WhitePoint [0 0 0] >>]",
                              "[/CalRGB << /WhitePoint [10000000000000000000000000000000000000000 -10000000000000000000000000000000000000000 10000000000000000000000000000000000000000] /Gamma [-3 0.5 10000000000000000000000000000000000000000] >>]", "[/Lab << /WhitePoint [10000000000000000000000000000000000000000 1 -10000000000000000000000000000000000000000] >>]" }) {
        std::unique_ptr<GfxColorSpace> cs = colorSpaceFrom(text);
        ASSERT_TRUE(cs) << text;
        for (double v : { 0.0, 1.0, -1.0, 100.0, -1e300, 1e300, inf, -inf, nan }) {
            const GfxColor color = colorOf({ v, v, v });
            const Converted c = convert(*cs, color);
            // DeviceN is left out; the other results must stay within 0 to 0x10000 whatever
            // happens in between.
            for (GfxColorComponent x : { c.gray, c.rgb.r, c.rgb.g, c.rgb.b, c.cmyk.c, c.cmyk.m, c.cmyk.y, c.cmyk.k }) {
                EXPECT_GE(x, 0) << text << " at " << v;
                EXPECT_LE(x, 0x10000) << text << " at " << v;
            }
        }
    }
}

TEST(GfxICCBasedColorSpaceTest, Parse)
{
    struct Row
    {
        std::string dict;
        // On rows that fail, the alternate mode is a filler and is not compared.
        int comps; // -1: fails
        int altMode;
        const char *message;
    } rows[] = {
        { "/N 3", 3, csDeviceRGB, nullptr },
        { "/N 1", 1, csDeviceGray, nullptr },
        { "/N 4", 4, csDeviceCMYK, nullptr },
        { "/N 5", 4, csDeviceCMYK, "ICCBased color space with too many (5 > 4) components" },
        { "/N 2", -1, 0, "Bad ICCBased color space - invalid N" },
        { "/N 0", -1, 0, "Bad ICCBased color space - invalid N" },
        { "/N -7", -1, 0, "Bad ICCBased color space - invalid N" },
        { "/N 3.0", -1, 0, "Bad ICCBased color space (N)" },
        { "", -1, 0, "Bad ICCBased color space (N)" },
        { "/N 3 /Alternate /DeviceGray", -1, 0, "Bad ICCBased color space - N doesn't match alt color space" },
        { "/N 3 /Alternate /Foo", 3, csDeviceRGB, "Bad color space 'Foo'" },
        { "/N 3 /Alternate [/CalRGB << >>]", 3, csCalRGB, nullptr },
        { "/N 1 /Alternate [/Indexed /DeviceRGB 1 <000000ffffff>]", 1, csIndexed, nullptr },
    };
    for (const Row &row : rows) {
        ColorDoc d;
        // The stream data is not a real profile, yet rows without a message parse cleanly, so the
        // outcome here depends on the dictionary alone. N has to be an integer object: 3.0 is
        // refused as a type error, while 2, 0 and -7 are integers but not valid counts. N 5 is cut
        // to 4 with a message.
        const int stream = d.addStream(row.dict, "profile data");
        const int cs = d.add("[/ICCBased " + std::to_string(stream) + " 0 R]");
        ErrorCapture errors;
        std::unique_ptr<GfxColorSpace> parsed = d.parse(cs);
        if (row.comps < 0) {
            EXPECT_FALSE(parsed) << row.dict;
        } else {
            ASSERT_TRUE(parsed) << row.dict;
            auto &icc = static_cast<GfxICCBasedColorSpace &>(*parsed);
            EXPECT_EQ(icc.getNumComps(), row.comps) << row.dict;
            // Without a usable Alternate, N picks the device space: 1 gray, 3 RGB, 4 CMYK. An
            // Alternate that parses must have N components, which is why DeviceGray fails for N 3
            // and Indexed is accepted for N 1.
            EXPECT_EQ(icc.getAlt()->getSpaceMode(), row.altMode) << row.dict;
            EXPECT_EQ(icc.getRef().num, stream);
        }
        if (row.message) {
            EXPECT_TRUE(errors.contains(row.message)) << row.dict;
        } else {
            EXPECT_TRUE(errors.empty()) << row.dict;
        }
        // The fallback for a failed Alternate adds no message of its own.
        if (row.dict.find("/Foo") != std::string::npos) {
            // An exact count is needed, since the check above would pass even with extra messages.
            EXPECT_EQ(errors.count(), 1u);
        }
    }
    ErrorCapture errors;
    EXPECT_FALSE(colorSpaceFrom("[/ICCBased]"));
    EXPECT_TRUE(errors.contains(syntaxError, "Bad ICCBased color space"));
}

TEST(GfxICCBasedColorSpaceTest, ConvertsThroughItsAlternate)
{
    ColorDoc d;
    // The four ranges cover the cases for the default colour: zero at an end, zero inside, wholly
    // above zero and wholly below it. With no Alternate given, N 4 makes DeviceCMYK the alternate.
    const int stream = d.addStream("/N 4 /Range [0 1 -1 2 0.5 1 -3 -2]", "");
    const int cs = d.add("[/ICCBased " + std::to_string(stream) + " 0 R]");
    const int direct = d.add("[/ICCBased << /N 4 >>]");
    std::unique_ptr<GfxColorSpace> parsed = d.parse(cs);
    ASSERT_TRUE(parsed);
    GfxColor def {};
    parsed->getDefaultColor(&def);
    EXPECT_EQ(def.c[0], 0);
    EXPECT_EQ(def.c[1], 0);
    // Zero is moved to the nearest end of each range: 0.5 for 0.5 to 1, and -2 for -3 to -2 on the
    // next line.
    EXPECT_EQ(def.c[2], 0x8000);
    EXPECT_EQ(def.c[3], -2 * 65536);
    double low[4], range[4];
    parsed->getDefaultRanges(low, range, 255);
    // The widths are 1 even for the component whose Range is -1 to 2, so the ranges given in the
    // stream affect the default colour but not this result.
    EXPECT_EQ(std::vector<double>(range, range + 4), std::vector<double>(4, 1.0));

    const Converted c = convert(*parsed, colorOf({ 0, 0, 0, 1 }));
    // This is the same value as black in plain DeviceCMYK, which shows that the colour passes
    // through the alternate.
    EXPECT_EQ(c.rgb.r, 8998);
    EXPECT_EQ(c.cmyk.k, 0x10000);
    EXPECT_EQ(c.deviceN.c[3], 0x10000);
    // The three answers match those of the CMYK alternate, which offers RGB and CMYK lines but no
    // gray line.
    EXPECT_TRUE(parsed->useGetRGBLine());
    EXPECT_TRUE(parsed->useGetCMYKLine());
    EXPECT_FALSE(parsed->useGetGrayLine());
    unsigned char in[] = { 0, 0, 0, 255 }, out[3];
    parsed->getRGBLine(in, out, 1);
    EXPECT_EQ(std::vector<unsigned char>(out, out + 3), std::vector<unsigned char>({ 35, 31, 32 }));

    std::unique_ptr<GfxColorSpace> copy = parsed->copy();
    auto &copied = static_cast<GfxICCBasedColorSpace &>(*copy);
    EXPECT_EQ(copied.getRef().num, stream);
    // The copy must carry over the ranges as well as the reference; the last component is used
    // because its minimum differs from the usual 0.
    EXPECT_DOUBLE_EQ(copied.getRangeMin(3), -3);
    // Each space owns its alternate, so copying has to duplicate it. A shared pointer value would
    // leave two owners for one object.
    EXPECT_NE(copied.getAlt(), static_cast<GfxICCBasedColorSpace &>(*parsed).getAlt());

    // A profile that is not an indirect object has no reference (direct
    // streams do not occur in files, so a dictionary stands in and fails).
    ErrorCapture errors;
    EXPECT_FALSE(d.parse(direct));
    EXPECT_TRUE(errors.contains("Bad ICCBased color space (stream)"));
    // The constructor takes over the alternate. With a null reference argument, getRef has to
    // return the invalid reference instead of reading through the pointer.
    GfxICCBasedColorSpace unreferenced(3, std::make_unique<GfxDeviceRGBColorSpace>(), nullptr);
    EXPECT_EQ(unreferenced.getRef(), Ref::INVALID());
}

} // namespace
