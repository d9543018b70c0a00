/*
 * Builds image colour maps from short PDF object texts and checks their two conversion paths, the
 * per-pixel getters and the line methods, against worked-out bytes or against each other. Samples
 * are one byte per component at any bit depth, while the getters return fixed-point components
 * that componentToByte brings back to bytes for comparison. Line methods may overwrite their
 * input, so the line helpers take their samples by value and the comparison test hands each
 * conversion a fresh copy. The helpers also size their output from the map's component count, so
 * they need a valid map and a whole number of pixels.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "GfxColorTestHelpers.h"
#include "interpreter/GfxColorSpace.h"
#include "interpreter/GfxImageColorMap.h"
#include "syntax/Object.h"
#include "tests/support/ErrorCapture.h"
#include "tests/support/ObjectDoc.h"

namespace {

// A map from a colour-space object and a Decode object given as text ("" for
// no Decode).
std::unique_ptr<GfxImageColorMap> mapOf(int bits, const std::string &decodeText, const std::string &spaceText)
{
    // The document and the Decode object end with this call, so the returned map has to hold all
    // it needs by then. The space is handed over to it as a unique_ptr.
    ColorDoc d;
    const int spaceNum = d.add(spaceText);
    Object decode = Object::null();
    if (!decodeText.empty()) {
        // Both objects are added before anything is fetched, an order the document requires.
        const int decodeNum = d.add(decodeText);
        decode = d.fetch(decodeNum);
    }
    return std::make_unique<GfxImageColorMap>(bits, &decode, d.parse(spaceNum));
}

std::vector<unsigned char> grayLine(GfxImageColorMap &map, std::vector<unsigned char> in)
{
    // The pixel count is the samples divided by the components of the image space. An Indexed
    // image has one component, the index, whatever its base space.
    std::vector<unsigned char> out(in.size() / map.getNumPixelComps());
    map.getGrayLine(in.data(), out.data(), static_cast<int>(out.size()));
    return out;
}

std::vector<unsigned char> rgbLine(GfxImageColorMap &map, std::vector<unsigned char> in)
{
    // Three bytes come out per pixel, not per sample: five Indexed samples give 15 bytes, and
    // three DeviceRGB samples give 3.
    std::vector<unsigned char> out(in.size() / map.getNumPixelComps() * 3);
    map.getRGBLine(in.data(), out.data(), static_cast<int>(in.size() / map.getNumPixelComps()));
    return out;
}

TEST(GfxImageColorMapTest, BitsOutsideOneToThirtyAreInvalid)
{
    // 0 and 31 lie just outside the accepted range, and 1 and 30 in the loop below just inside it,
    // so a shift of either bound by one is noticed.
    for (int bits : { 0, 31, -1 }) {
        EXPECT_FALSE(mapOf(bits, "", "/DeviceGray")->isOk()) << bits;
    }
    for (int bits : { 1, 2, 4, 8, 12, 16, 30 }) {
        EXPECT_TRUE(mapOf(bits, "", "/DeviceGray")->isOk()) << bits;
    }
}

TEST(GfxImageColorMapTest, DecodeArrayShapes)
{
    // DeviceRGB needs three pairs. Two pairs are too few, the second array has the right length
    // but holds a name, and the third value is no array at all. Each of them invalidates the map.
    EXPECT_FALSE(mapOf(8, "[0 1 0 1]", "/DeviceRGB")->isOk());
    EXPECT_FALSE(mapOf(8, "[0 1 0 /x 0 1]", "/DeviceRGB")->isOk());
    EXPECT_FALSE(mapOf(8, "5", "/DeviceRGB")->isOk());
    // Has to exist before the map is built, since the warning is raised during construction.
    ErrorCapture errors;
    // Eight numbers are one pair too many: the map stays valid, the first six count and the last
    // pair is ignored.
    auto map = mapOf(8, "[1 0 0 1 0 0.5 0 1]", "/DeviceRGB");
    ASSERT_TRUE(map->isOk());
    EXPECT_TRUE(errors.contains(syntaxWarning, "Too many elements in Decode array"));
    EXPECT_EQ(map->getNumPixelComps(), 3);
    // An inverted pair is kept as given, low 1 and high 0, and is not sorted.
    EXPECT_EQ(map->getDecodeLow(0), 1);
    EXPECT_EQ(map->getDecodeHigh(0), 0);
    EXPECT_EQ(map->getDecodeHigh(2), 0.5);
}

// Gray bytes of the samples 0 … maxPixel of one depth and Decode, per pixel
// and through the line path.
struct GrayCase
{
    int bits;
    const char *decode;
    std::vector<unsigned char> samples;
    std::vector<unsigned char> expected;
};

TEST(GfxImageColorMapTest, GrayDepthsAndDecodes)
{
    // Expected bytes follow low + sample × (high − low) / maxPixel, times 255. At 2 bits sample 1
    // gives 1/3, so 85. At 4 bits with [0.25 0.75], sample 0 gives 63.75, so 64, and sample 15
    // gives 191.25, so 191. At 8 bits with [0 2], sample 64 doubles to 128, while 200 would reach
    // 400 and is clamped to 255.
    const GrayCase cases[] = {
        { 1, "", { 0, 1 }, { 0, 255 } },
        { 1, "[1 0]", { 0, 1 }, { 255, 0 } },
        { 2, "", { 0, 1, 2, 3 }, { 0, 85, 170, 255 } },
        { 4, "", { 0, 5, 15 }, { 0, 85, 255 } },
        { 4, "[0.25 0.75]", { 0, 15 }, { 64, 191 } },
        { 8, "", { 0, 128, 255 }, { 0, 128, 255 } },
        { 8, "[1 0]", { 0, 255 }, { 255, 0 } },
        { 8, "[0 2]", { 0, 64, 200 }, { 0, 128, 255 } },
        // Deeper samples arrive as their top 8 bits.
        { 12, "", { 0, 85, 170, 255 }, { 0, 85, 170, 255 } },
        { 16, "", { 0, 128, 255 }, { 0, 128, 255 } },
        { 16, "[1 0]", { 0, 255 }, { 255, 0 } },
        { 30, "", { 7, 255 }, { 7, 255 } },
    };
    for (const GrayCase &c : cases) {
        SCOPED_TRACE(std::to_string(c.bits) + " bits, Decode " + c.decode);
        auto map = mapOf(c.bits, c.decode, "/DeviceGray");
        ASSERT_TRUE(map->isOk());
        for (size_t i = 0; i < c.samples.size(); ++i) {
            GfxGray gray;
            map->getGray(&c.samples[i], &gray);
            // The getter's value passes through fixed point and back to a byte, so it may be off
            // by one. The line path below has to match exactly.
            EXPECT_NEAR(componentToByte(gray), c.expected[i], 1) << "sample " << int(c.samples[i]);
        }
        EXPECT_EQ(grayLine(*map, c.samples), c.expected);
    }
}

TEST(GfxImageColorMapTest, OneBitInvertedDecodeRewritesTheInputLine)
{
    // Pins a side effect callers must know: here the line is inverted in place, so both buffers
    // end up with the result. A caller that still needs its samples has to copy them first.
    auto map = mapOf(1, "[1 0]", "/DeviceGray");
    std::vector<unsigned char> in = { 0, 1, 1, 0 }, out(4);
    map->getGrayLine(in.data(), out.data(), 4);
    EXPECT_EQ(out, (std::vector<unsigned char> { 255, 0, 0, 255 }));
    EXPECT_EQ(in, (std::vector<unsigned char> { 255, 0, 0, 255 }));
}

TEST(GfxImageColorMapTest, SixteenBitsWithoutDecodePassHighBytesStraight)
{
    auto map = mapOf(16, "", "/DeviceRGB");
    std::vector<unsigned char> in = { 10, 20, 30 };
    EXPECT_EQ(rgbLine(*map, in), (std::vector<unsigned char> { 10, 20, 30 }));
}

// Eight-bit samples over [0 1] ranges reach the line unchanged; a range
// that is not [0 1] still goes through its table.
TEST(GfxImageColorMapTest, UnitRangesPassEveryByteUnchanged)
{
    struct Case
    {
        // The space and Decode are object texts as mapOf takes them. A false identity demands that
        // at least one output byte differs, which shows that the Decode was applied and not
        // skipped.
        const char *space;
        const char *decode;
        bool identity;
    };
    const Case cases[] = {
        { "/DeviceGray", "", true },
        { "/DeviceGray", "[0 1]", true },
        { "/DeviceGray", "[0.1 1]", false },
        { "/DeviceRGB", "", true },
        { "/DeviceRGB", "[0 1 0 1 0 1]", true },
        { "/DeviceRGB", "[0 1 0 1 1 0]", false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.space) + " " + c.decode);
        auto map = mapOf(8, c.decode, c.space);
        ASSERT_TRUE(map->isOk());
        const int comps = map->getNumPixelComps();
        std::vector<unsigned char> in(static_cast<size_t>(256 * comps));
        for (size_t i = 0; i < in.size(); ++i) {
            // Every component of a pixel holds the pixel's number, so each component runs through
            // all 256 values. With [0 1 0 1 1 0] pixel 0 then comes out as 0, 0, 255, which is
            // enough to break the identity.
            in[i] = static_cast<unsigned char>(i / static_cast<size_t>(comps));
        }
        const std::vector<unsigned char> out = comps == 1 ? grayLine(*map, in) : rgbLine(*map, in);
        EXPECT_EQ(out == in, c.identity);
    }
}

TEST(GfxImageColorMapTest, RGBOutputForms)
{
    auto map = mapOf(8, "", "/DeviceRGB");
    unsigned char in[] = { 255, 0, 0, 0, 0, 255 };
    unsigned int words[2];
    map->getRGBLine(in, words, 2);
    // A word packs the pixel as 0x00RRGGBB, with the top byte zero, unlike the RGBX form below,
    // whose fourth byte is 255.
    EXPECT_EQ(words[0], 0x00FF0000u);
    EXPECT_EQ(words[1], 0x000000FFu);
    unsigned char rgbx[8];
    // Reads the same input again, which works because 8-bit samples without a Decode are not
    // rewritten by the call before.
    map->getRGBXLine(in, rgbx, 2);
    EXPECT_EQ(std::vector<unsigned char>(rgbx, rgbx + 8), (std::vector<unsigned char> { 255, 0, 0, 255, 0, 0, 255, 255 }));

    // Lab has no line conversion: the per-pixel path writes the fourth byte.
    auto lab = mapOf(8, "", "[/Lab << /WhitePoint [0.9505 1 1.089] >>]");
    ASSERT_TRUE(lab->isOk());
    unsigned char labIn[] = { 255, 128, 128 }, labOut[4] = {};
    lab->getRGBXLine(labIn, labOut, 1);
    EXPECT_EQ(labOut[3], 255);
    // 255 is L = 100, and 128 is about 0.4 on the default range of −100 to 100, so the colour is
    // almost white. The bound leaves room for that slight tint and for rounding.
    EXPECT_GE(labOut[0], 250);
}

TEST(GfxImageColorMapTest, IndexedSamplesAboveHivalTakeHivalsEntry)
{
    // Hival 2 means three palette entries: red, green and blue. Samples 3 and 255 point past the
    // table and have to give blue instead of reading beyond it.
    auto map = mapOf(8, "", "[/Indexed /DeviceRGB 2 <FF0000 00FF00 0000FF>]");
    ASSERT_TRUE(map->isOk());
    std::vector<unsigned char> in = { 0, 1, 2, 3, 255 };
    EXPECT_EQ(rgbLine(*map, in), (std::vector<unsigned char> { 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 255, 0, 0, 255 }));
    // The per-pixel path needs the same limit, as it does not go through the line conversion.
    for (unsigned char s : { 3, 200 }) {
        GfxRGB rgb;
        map->getRGB(&s, &rgb);
        EXPECT_EQ(rgb.b, gfxColorComp1);
        EXPECT_EQ(rgb.r, 0);
    }
    // Decode [0 2] on 1 bit: sample 1 is index 2.
    auto decoded = mapOf(1, "[0 2]", "[/Indexed /DeviceRGB 2 <FF0000 00FF00 0000FF>]");
    ASSERT_TRUE(decoded->isOk());
    EXPECT_EQ(rgbLine(*decoded, { 0, 1 }), (std::vector<unsigned char> { 255, 0, 0, 0, 0, 255 }));
    // Inverted Decode on 2 bits walks the palette backwards.
    auto inverted = mapOf(2, "[3 0]", "[/Indexed /DeviceGray 3 <00 55 AA FF>]");
    EXPECT_EQ(grayLine(*inverted, { 0, 1, 2, 3 }), (std::vector<unsigned char> { 255, 170, 85, 0 }));
}

TEST(GfxImageColorMapTest, IndexedOverCMYKAndLab)
{
    // Each palette entry takes as many bytes as the base space has components, four here, so index
    // 1 starts at the fifth byte and is full cyan.
    auto cmyk = mapOf(8, "", "[/Indexed /DeviceCMYK 1 <00000000 FF000000>]");
    ASSERT_TRUE(cmyk->isOk());
    unsigned char in[] = { 0, 1 }, out[8];
    cmyk->getCMYKLine(in, out, 2);
    EXPECT_EQ(std::vector<unsigned char>(out, out + 8), (std::vector<unsigned char> { 0, 0, 0, 0, 255, 0, 0, 0 }));
    // Lab's default ranges scale the palette bytes: L 0…100, a and b −100…100.
    auto lab = mapOf(8, "", "[/Indexed [/Lab << /WhitePoint [0.9505 1 1.089] >>] 0 <FF8080>]");
    ASSERT_TRUE(lab->isOk());
    unsigned char s = 0;
    GfxRGB rgb;
    lab->getRGB(&s, &rgb);
    // The single entry is L = 100 with a and b close to zero, so nearly white. Reading its bytes
    // on a 0 to 1 scale would give an almost black colour instead.
    EXPECT_GE(componentToByte(rgb.r), 250);
    EXPECT_GE(componentToByte(rgb.g), 250);
}

TEST(GfxImageColorMapTest, SeparationTintsAreTabledAndClamped)
{
    // Tint t maps to (1.6 t, −0.5 t, 0.5 t) in RGB: outside values clamp.
    auto map = mapOf(8, "", "[/Separation /Spot /DeviceRGB << /FunctionType 2 /Domain [0 1] /C0 [0 0 0] /C1 [1.6 -0.5 0.5] /N 1 >>]");
    ASSERT_TRUE(map->isOk());
    // At t = 1 red is 1.6 and clamps to 255, green is −0.5 and clamps to 0, and blue is 0.5, or
    // 127.5, which rounds to 128. At t = 0 all three are 0.
    EXPECT_EQ(rgbLine(*map, { 255, 0 }), (std::vector<unsigned char> { 255, 0, 128, 0, 0, 0 }));
    unsigned char s = 255;
    GfxRGB rgb;
    // The getter has to clamp too, since a component outside [0, 1] would not fit in a byte.
    map->getRGB(&s, &rgb);
    EXPECT_EQ(componentToByte(rgb.r), 255);
    EXPECT_EQ(componentToByte(rgb.g), 0);
    EXPECT_EQ(componentToByte(rgb.b), 128);
}

// The line conversions agree with the per-pixel ones (within rounding) for
// every kind of space, depth and Decode, whichever path each takes.
TEST(GfxImageColorMapTest, LinesAgreeWithPixels)
{
    // The spaces' own line conversions round a little differently from
    // their per-pixel ones (RGB to gray by up to 2 levels).
    constexpr int tolerance = 2;
    ColorDoc d;
    // For a tint t this leaves 0.5t, t + 0.25, 0 and t as C, M, Y and K. At t = 1 magenta would be
    // 1.25, and the Range limits it to 1.
    const int tint4 = d.addStream("/FunctionType 4 /Domain [0 1] /Range [0 1 0 1 0 1 0 1]", "{ dup 0.5 mul exch dup 0.25 add exch 0 exch }");
    const std::string tint4Ref = std::to_string(tint4) + " 0 R";
    // Drops the first ink and turns the second, b, into 0.5b, 0, b and 0. A conversion that mixed
    // up the order of the two inks would show.
    const int twoInks = d.addStream("/FunctionType 4 /Domain [0 1 0 1] /Range [0 1 0 1 0 1 0 1]", "{ exch pop dup 0.5 mul exch 0 exch 0 }");
    // The roll brings the third ink to the bottom and the two pops remove the others, so the
    // result is a gray made of the third ink alone.
    const int threeInks = d.addStream("/FunctionType 4 /Domain [0 1 0 1 0 1] /Range [0 1 0 1 0 1]", "{ 3 1 roll pop pop dup dup }");
    // The stream holds no usable profile, yet the space still has to parse, as asserted below,
    // leaving its N and Alternate entries to define it.
    const int icc = d.addStream("/N 3 /Alternate /DeviceRGB", "not a profile");
    const std::string spaces[] = {
        "/DeviceGray",
        "/DeviceRGB",
        "/DeviceCMYK",
        "[/CalGray << /WhitePoint [0.9505 1 1.089] /Gamma 2.2 >>]",
        "[/CalRGB << /WhitePoint [0.9505 1 1.089] >>]",
        "[/Lab << /WhitePoint [0.9505 1 1.089] >>]",
        "[/ICCBased " + std::to_string(icc) + " 0 R]",
        "[/Indexed /DeviceRGB 2 <FF0000 00FF00 0000FF>]",
        "[/Indexed /DeviceCMYK 1 <00000000 FF00FF00>]",
        "[/Indexed [/Lab << /WhitePoint [0.9505 1 1.089] >>] 1 <FF8080 408000>]",
        "[/Separation /Spot /DeviceRGB << /FunctionType 2 /Domain [0 1] /C0 [0 0 0] /C1 [0.8 0.2 0.5] /N 1 >>]",
        "[/Separation /Spot /DeviceCMYK " + tint4Ref + "]",
        "[/Separation /Spot /DeviceGray << /FunctionType 2 /Domain [0 1] /C0 [1] /C1 [0] /N 1 >>]",
        "[/DeviceN [/Cyan /Spot] /DeviceCMYK " + std::to_string(twoInks) + " 0 R]",
        "[/DeviceN [/A /B /C] /DeviceRGB " + std::to_string(threeInks) + " 0 R]",
    };
    // The document takes every object before its first fetch: one space and
    // one Decode object per case, added up front.
    const int componentCounts[] = { 1, 3, 4, 1, 3, 3, 3, 1, 1, 1, 1, 1, 1, 2, 3 };
    // Decodes within [0, 1] only: beyond it the line path's byte tables clamp
    // each component before the space converts, the pixel path does not.
    const char *decodes[] = { "", "1 0", "0.25 0.75", "0.5 0" };
    struct Case
    {
        std::string text;
        // The space and decode fields are object numbers in d. A decode of 0 marks a case without
        // Decode, as object 0 is reserved in a PDF and can't be a real one.
        int space;
        int decode;
    };
    std::vector<Case> cases;
    for (size_t s = 0; s < std::size(spaces); ++s) {
        for (const char *pair : decodes) {
            std::string text;
            // The test on *pair keeps the text empty for the default case. For DeviceRGB the pair
            // "1 0" becomes "1 0 1 0 1 0 ".
            for (int i = 0; *pair && i < componentCounts[s]; ++i) {
                text += std::string(pair) + " ";
            }
            cases.push_back({ spaces[s] + " Decode [" + text + "]", d.add(spaces[s]), *pair ? d.add("[" + text + "]") : 0 });
        }
    }
    for (const Case &c : cases) {
        for (int bits : { 1, 2, 4, 8, 12, 16 }) {
            {
                SCOPED_TRACE(c.text + " " + std::to_string(bits) + " bits");
                // Parsed again for every depth, because each map takes its space over.
                std::unique_ptr<GfxColorSpace> cs = d.parse(c.space);
                ASSERT_TRUE(cs);
                // Read before the space is moved into the map.
                const int n = cs->getNumComps();
                Object decode = c.decode ? d.fetch(c.decode) : Object::null();
                GfxImageColorMap map(bits, &decode, std::move(cs));
                ASSERT_TRUE(map.isOk());
                const int maxPixel = bits >= 8 ? 255 : (1 << bits) - 1;
                const int pixels = 64;
                std::vector<unsigned char> samples(static_cast<size_t>(pixels) * n);
                for (size_t i = 0; i < samples.size(); ++i) {
                    // The modulo keeps samples within the depth. With three components, i = 4
                    // gives 148 + 11 = 159, which is 3 at 2 bits. The multipliers vary
                    // neighbouring samples, so components swapped by mistake don't go unnoticed.
                    samples[i] = static_cast<unsigned char>((i * 37 + i / n * 11) % (maxPixel + 1));
                }
                std::vector<unsigned char> gray(pixels), rgb(pixels * 3), rgbx(pixels * 4), cmyk(pixels * 4), deviceN(pixels * 8);
                std::vector<unsigned int> words(pixels);
                // Gives each conversion its own copy of the samples. The getters below read the
                // untouched originals, so an in-place rewrite by one line method can't affect
                // another result.
                auto run = [&](auto convert) {
                    std::vector<unsigned char> in = samples;
                    convert(in.data());
                };
                run([&](unsigned char *in) { map.getGrayLine(in, gray.data(), pixels); });
                run([&](unsigned char *in) { map.getRGBLine(in, rgb.data(), pixels); });
                run([&](unsigned char *in) { map.getRGBLine(in, words.data(), pixels); });
                run([&](unsigned char *in) { map.getRGBXLine(in, rgbx.data(), pixels); });
                run([&](unsigned char *in) { map.getCMYKLine(in, cmyk.data(), pixels); });
                run([&](unsigned char *in) { map.getDeviceNLine(in, deviceN.data(), pixels); });
                for (int p = 0; p < pixels; ++p) {
                    const unsigned char *x = &samples[static_cast<size_t>(p) * n];
                    GfxGray g;
                    map.getGray(x, &g);
                    EXPECT_NEAR(gray[p], componentToByte(g), tolerance) << "gray pixel " << p;
                    GfxRGB c;
                    map.getRGB(x, &c);
                    const int expected[] = { componentToByte(c.r), componentToByte(c.g), componentToByte(c.b) };
                    for (int k = 0; k < 3; ++k) {
                        EXPECT_NEAR(rgb[p * 3 + k], expected[k], tolerance) << "rgb pixel " << p;
                        EXPECT_NEAR(rgbx[p * 4 + k], expected[k], tolerance) << "rgbx pixel " << p;
                        // The shift is 16, 8 and 0 for k = 0, 1 and 2, which takes red, green and
                        // blue out of the word.
                        EXPECT_NEAR(static_cast<int>((words[p] >> (16 - 8 * k)) & 0xFF), expected[k], tolerance) << "word pixel " << p;
                    }
                    EXPECT_EQ(rgbx[p * 4 + 3], 255);
                    GfxCMYK k4;
                    map.getCMYK(x, &k4);
                    const int expectedCMYK[] = { componentToByte(k4.c), componentToByte(k4.m), componentToByte(k4.y), componentToByte(k4.k) };
                    for (int k = 0; k < 4; ++k) {
                        EXPECT_NEAR(cmyk[p * 4 + k], expectedCMYK[k], tolerance) << "cmyk pixel " << p;
                    }
                    GfxColor dn;
                    map.getDeviceN(x, &dn);
                    // All eight slots are compared even for a one-component image, so both paths
                    // have to fill the ones its space doesn't use.
                    for (int k = 0; k < 8; ++k) {
                        EXPECT_NEAR(deviceN[p * 8 + k], componentToByte(dn.c[k]), tolerance) << "deviceN pixel " << p << " component " << k;
                    }
                }
            }
        }
    }
}

TEST(GfxImageColorMapTest, GetColorGivesDecodedValues)
{
    auto map = mapOf(8, "[0 1]", "/DeviceGray");
    unsigned char s = 255;
    GfxColor color;
    map->getColor(&s, &color);
    // 0x10000 is 1.0 in the fixed-point format, reached from 255 / 255.
    EXPECT_EQ(color.c[0], 0x10000);
    // 16-bit samples arrive as their high byte: 255 is the top of the range.
    auto deep = mapOf(16, "[0 1]", "/DeviceGray");
    deep->getColor(&s, &color);
    // Dividing the byte by the 16-bit maximum would give 255 / 65535, or about 0.004, instead of
    // 1.
    EXPECT_EQ(color.c[0], 0x10000);
}

TEST(GfxImageColorMapTest, CopyIsDeepAndKeepsMatte)
{
    auto map = mapOf(8, "", "[/Indexed /DeviceRGB 1 <FF0000 00FF00>]");
    GfxColor matte = colorOf({ 0.5 });
    map->setMatteColor(&matte);
    std::unique_ptr<GfxImageColorMap> copy = map->copy();
    // Destroying the original first means that a palette or table still shared with it would now
    // be read after being freed.
    map.reset();
    ASSERT_TRUE(copy->isOk());
    ASSERT_NE(copy->getMatteColor(), nullptr);
    // The matte has to be carried over by value along with the tables, as the original that held
    // it is gone.
    EXPECT_EQ(copy->getMatteColor()->c[0], matte.c[0]);
    EXPECT_EQ(rgbLine(*copy, { 1 }), (std::vector<unsigned char> { 0, 255, 0 }));
}

} // namespace
