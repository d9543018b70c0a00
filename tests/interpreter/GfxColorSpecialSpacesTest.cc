// Indexed, Separation, DeviceN and Pattern colour spaces: parsing, value and
// line conversions, spot-ink mapping and cheap copies.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "GfxColorTestHelpers.h"
#include "interpreter/Function.h"
#include "interpreter/GfxColorSpace.h"
#include "MemoryProbe.h"
#include "tests/support/ErrorCapture.h"

namespace {

// Exponential functions with N 1, so they interpolate linearly from C0 to C1. linearGray returns
// its input, and constantGray returns 0.3 whatever the tint, which shows whether a conversion
// called it. tintToCMYK turns tint 0.5 into C 0.25, M 0.125, Y 0, K 0.5, which are 0x4000, 0x2000,
// 0 and 0x8000 in the 16.16 fixed point of the colour components.
const char *const linearGray = "<< /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >>";
const char *const constantGray = "<< /FunctionType 2 /Domain [0 1] /C0 [0.3] /C1 [0.3] /N 1 >>";
const char *const tintToCMYK = "<< /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [0.5 0.25 0 1] /N 1 >>";

// Counts records with exactly this text and position -1, and wants exactly the given number. Other
// messages do not disturb the count, so a row may report more than the one it names.
bool reports(const ErrorCapture &errors, const std::string &text, size_t times = 1)
{
    size_t n = 0;
    for (const auto &record : errors.records()) {
        // The comparison adds 0 or 1.
        n += record.text == text && record.position == -1;
    }
    return n == times;
}

// Each case parses (or fails) and reports its message exactly once, or
// nothing at all when it names none.
struct ParseCase
{
    std::string object;
    bool ok;
    // Null means that nothing at all may be reported, which is stricter than leaving a message
    // unnamed.
    const char *message;
};

// Each row gets its own ErrorCapture, so a message from one row cannot satisfy or spoil the next.
void expectParses(const std::vector<ParseCase> &cases)
{
    for (const ParseCase &row : cases) {
        ErrorCapture errors;
        std::unique_ptr<GfxColorSpace> cs = colorSpaceFrom(row.object);
        EXPECT_EQ(static_cast<bool>(cs), row.ok) << row.object;
        if (row.message) {
            EXPECT_TRUE(reports(errors, row.message)) << row.object;
        } else {
            EXPECT_TRUE(errors.empty()) << row.object;
        }
    }
}

// A lookup string needs (hival + 1) times the base's component count in bytes. With hival 1 over
// DeviceRGB that is 6: five bytes fail, and surplus bytes are accepted. A negative hival is
// repaired to 0 with a message, while a non-integer one fails the parse.
TEST(GfxIndexedColorSpaceTest, ParseRows)
{
    expectParses({
        { "[/Indexed /DeviceRGB 1 <000000 ffffff>]", true, nullptr },
        { "[/Indexed /DeviceRGB 1 <000000 ffff>]", false, "Bad Indexed color space (lookup table string too short)" },
        { "[/Indexed /DeviceRGB 1 (\\000\\000\\000\\377\\377\\377 and more)]", true, nullptr },
        { "[/Indexed /DeviceRGB 1]", false, "Bad Indexed color space" },
        { "[/Indexed /DeviceRGB 1 <00> 5]", false, "Bad Indexed color space" },
        { "[/Indexed /Foo 1 <000000>]", false, "Bad Indexed color space (base color space)" },
        { "[/Indexed /DeviceRGB 1.5 <000000ffffff>]", false, "Bad Indexed color space (hival)" },
        { "[/Indexed /DeviceRGB -3 <000000>]", true, "Bad Indexed color space (invalid indexHigh value, was -3 using 0 to try to recover)" },
        { "[/Indexed /DeviceRGB 1 5]", false, "Bad Indexed color space (lookup table)" },
        { "[/Indexed /Pattern 3 <>]", true, nullptr },
    });
}

TEST(GfxIndexedColorSpaceTest, HighIndexIsCutTo255)
{
    // 768 is 256 entries of 3 bytes, just enough for the reduced index; the stated 300 would need
    // 903. The filler byte is neither a parenthesis nor a backslash, so it can stand in a literal
    // string unescaped.
    const std::string table(768, '\x7f');
    ErrorCapture errors;
    std::unique_ptr<GfxColorSpace> cs = colorSpaceFrom("[/Indexed /DeviceRGB 300 (" + table + ")]");
    ASSERT_TRUE(cs);
    EXPECT_TRUE(reports(errors, "Bad Indexed color space (invalid indexHigh value, was 300 using 255 to try to recover)"));
    EXPECT_EQ(static_cast<GfxIndexedColorSpace &>(*cs).getIndexHigh(), 255);
    errors.clear();
    // One byte fewer fails, which shows that the required size is worked out from 255 after the
    // cut and that the table must still cover it.
    EXPECT_FALSE(colorSpaceFrom("[/Indexed /DeviceRGB 300 (" + table.substr(1) + ")]"));
    EXPECT_TRUE(reports(errors, "Bad Indexed color space (lookup table string too short)"));
}

// A short stream is repaired where a short string is refused. The table needs 6 bytes and has 4,
// and the message is expected twice, matching the two bytes filled with zero.
TEST(GfxIndexedColorSpaceTest, ShortLookupStreamIsPadded)
{
    // A stream must be an indirect object, so this test builds a document and refers to the table
    // by number.
    ColorDoc d;
    const int table = d.addStream("", std::string("\x10\x20\x30\x40", 4));
    const int cs = d.add("[/Indexed /DeviceRGB 1 " + std::to_string(table) + " 0 R]");
    ErrorCapture errors;
    std::unique_ptr<GfxColorSpace> parsed = d.parse(cs);
    ASSERT_TRUE(parsed);
    EXPECT_TRUE(reports(errors, "Bad Indexed color space (lookup table stream too short) padding with zeroes", 2));
    const unsigned char *lookup = static_cast<GfxIndexedColorSpace &>(*parsed).getLookup();
    EXPECT_EQ(std::vector<unsigned char>(lookup, lookup + 6), std::vector<unsigned char>({ 0x10, 0x20, 0x30, 0x40, 0, 0 }));
}

// The index is rounded to the nearest entry. Anything that rounds outside 0 to 2 gives black
// instead of the nearest palette end.
TEST(GfxIndexedColorSpaceTest, IndexSelectsEntry)
{
    std::unique_ptr<GfxColorSpace> cs = colorSpaceFrom("[/Indexed /DeviceRGB 2 <ff0000 00ff00 0000ff>]");
    ASSERT_TRUE(cs);
    struct Row
    {
        // In 16.16 fixed point: 157286 is 2.4 and picks entry 2, blue; -26214 is -0.4 and rounds
        // to entry 0, red. INT_MAX and INT_MIN check that the rounding survives the ends of the
        // integer range.
        GfxColorComponent index;
        GfxColorComponent r, g, b;
    } rows[] = {
        { 157286, 0, 0, 0x10000 }, // 2.4
        { 0, 0x10000, 0, 0 },
        { -26214, 0x10000, 0, 0 }, // -0.4
        { 3 * 65536, 0, 0, 0 }, // top + 1
        { INT_MAX, 0, 0, 0 },
        { INT_MIN, 0, 0, 0 },
    };
    for (const Row &row : rows) {
        GfxColor color {};
        color.c[0] = row.index;
        GfxRGB rgb;
        cs->getRGB(&color, &rgb);
        EXPECT_EQ(rgb.r, row.r) << row.index;
        EXPECT_EQ(rgb.g, row.g) << row.index;
        EXPECT_EQ(rgb.b, row.b) << row.index;
    }
    double low[1], range[1];
    // The maximum sample value comes back as the range, so a 4-bit sample such as 7 decodes to
    // index 7 and is not scaled to 0..1.
    cs->getDefaultRanges(low, range, 15);
    EXPECT_EQ(low[0], 0);
    EXPECT_EQ(range[0], 15);
}

// Palette bytes are spread over each base component's own range. Lab has L from 0 to 100 and, by
// default, a and b from -100 to 100. Entry 1 is ff ff 80, so L = 100, a = -100 + 200 = 100 and b =
// -100 + 200 * 128 / 255 = 0.392.
TEST(GfxIndexedColorSpaceTest, LabPaletteUsesTheBaseRanges)
{
    std::unique_ptr<GfxColorSpace> cs = colorSpaceFrom("[/Indexed [/Lab << >>] 1 <00ff00 ffff80>]");
    ASSERT_TRUE(cs);
    GfxColor index {}, lab;
    // 0x10000 is 1.0, the second palette entry.
    index.c[0] = 0x10000;
    static_cast<GfxIndexedColorSpace &>(*cs).baseColorOfIndex(&index, &lab);
    EXPECT_EQ(lab.c[0], 100 * 65536);
    EXPECT_EQ(lab.c[1], 100 * 65536);
    EXPECT_NEAR(lab.c[2], 0.392 * 65536, 20);
}

TEST(GfxIndexedColorSpaceTest, LinesExpandThroughTheBase)
{
    std::unique_ptr<GfxColorSpace> cs = colorSpaceFrom("[/Indexed /DeviceRGB 1 <102030 ff0000>]");
    ASSERT_TRUE(cs);
    // Wider than one expansion block; indices above the top give zeros.
    std::vector<unsigned char> in(1000);
    for (size_t i = 0; i < in.size(); ++i) {
        // Cycles through 0, 1 and 2, where 2 is one above the top index.
        in[i] = static_cast<unsigned char>(i % 3);
    }
    // Output sizes for 1000 pixels: 3 bytes each for RGB, 4 for CMYK and 8 for DeviceN.
    std::vector<unsigned char> rgb(3000), cmyk(4000), deviceN(8000);
    std::vector<unsigned int> words(1000);
    cs->getRGBLine(in.data(), rgb.data(), 1000);
    cs->getRGBLine(in.data(), words.data(), 1000);
    cs->getCMYKLine(in.data(), cmyk.data(), 1000);
    cs->getDeviceNLine(in.data(), deviceN.data(), 1000);
    // Samples both ends of the line; the last three pixels would go wrong if a later block started
    // at the wrong offset.
    for (size_t i : { 0ul, 1ul, 2ul, 997ul, 998ul, 999ul }) {
        const unsigned char expected[3][3] = { { 0x10, 0x20, 0x30 }, { 0xff, 0, 0 }, { 0, 0, 0 } };
        const auto &e = expected[i % 3];
        EXPECT_EQ(std::vector<unsigned char>(rgb.begin() + 3 * i, rgb.begin() + 3 * i + 3), std::vector<unsigned char>(e, e + 3)) << i;
        // The word form packs a pixel as 0xRRGGBB, so entry 0 is 0x102030.
        EXPECT_EQ(words[i], (unsigned(e[0]) << 16) | (unsigned(e[1]) << 8) | e[2]) << i;
    }
    // Pixel 1 is red, which is full magenta and yellow in CMYK.
    EXPECT_EQ(std::vector<unsigned char>(cmyk.begin() + 4, cmyk.begin() + 8), std::vector<unsigned char>({ 0, 255, 255, 0 }));
    // Pixel 2 is above the top. Its zeros are RGB components, taken before the base converts them,
    // so it comes out as full black ink and not as four zero inks.
    EXPECT_EQ(std::vector<unsigned char>(cmyk.begin() + 8, cmyk.begin() + 12), std::vector<unsigned char>({ 0, 0, 0, 255 }));
    // 998 % 3 is 2, again an index above the top. Channel 3 of the 8 is black.
    EXPECT_EQ(deviceN[8 * 998 + 3], 255);
    // An Indexed space has no gray line conversion, so callers have to ask before using one.
    EXPECT_FALSE(cs->useGetGrayLine());
}

// The palette is shared between copies by pointer while the base space is duplicated, so changing
// one copy's base cannot affect the other. The 2048 hex digits are 1024 bytes, 256 entries of four
// components.
TEST(GfxIndexedColorSpaceTest, CopiesShareThePalette)
{
    std::unique_ptr<GfxColorSpace> cs = colorSpaceFrom("[/Indexed /DeviceCMYK 255 <" + std::string(2048, 'a') + ">]");
    ASSERT_TRUE(cs);
    std::unique_ptr<GfxColorSpace> copy = cs->copy();
    auto &a = static_cast<GfxIndexedColorSpace &>(*cs);
    auto &b = static_cast<GfxIndexedColorSpace &>(*copy);
    EXPECT_EQ(a.getLookup(), b.getLookup());
    EXPECT_NE(a.getBase(), b.getBase());
    EXPECT_EQ(b.getIndexHigh(), 255);
    EXPECT_EQ(b.getBase()->getSpaceMode(), csDeviceCMYK);
}

// The colorant must be a name, so a string is refused. The tint function must give at least as
// many outputs as the alternate space has components: one output serves DeviceGray but not
// DeviceRGB.
TEST(GfxSeparationColorSpaceTest, ParseRows)
{
    expectParses({
        { std::string("[/Separation /Gold /DeviceGray ") + linearGray + "]", true, nullptr },
        { "[/Separation /Gold /DeviceGray]", false, "Bad Separation color space" },
        { std::string("[/Separation (Gold) /DeviceGray ") + linearGray + "]", false, "Bad Separation color space (name)" },
        { std::string("[/Separation /Gold /Foo ") + linearGray + "]", false, "Bad Separation color space (alternate color space)" },
        { "[/Separation /Gold /DeviceGray /Identity]", false, "Bad SeparationColorSpace function" },
        { "[/Separation /Gold /DeviceGray 5]", false, "Expected function dictionary or stream" },
        // Fewer outputs than the alternate has components: fails silently.
        { std::string("[/Separation /Gold /DeviceRGB ") + linearGray + "]", false, nullptr },
    });
}

// Covers the three routes a tint can take: the Black over gray shortcut, the tint function into
// the alternate space, and the direct route for process ink names.
TEST(GfxSeparationColorSpaceTest, Conversions)
{
    // Black over DeviceGray inverts the tint without the function.
    std::unique_ptr<GfxColorSpace> black = colorSpaceFrom(std::string("[/Separation /Black /DeviceGray ") + constantGray + "]");
    ASSERT_TRUE(black);
    const GfxColor quarter = colorOf({ 0.25 });
    GfxGray gray;
    GfxRGB rgb;
    GfxCMYK cmyk;
    black->getGray(&quarter, &gray);
    black->getRGB(&quarter, &rgb);
    black->getCMYK(&quarter, &cmyk);
    // 1 - 0.25 = 0.75, which is 49152. Had the function been used, the gray would be 0.3, about
    // 19661.
    EXPECT_EQ(gray, 49152);
    EXPECT_EQ(rgb.g, 49152);
    EXPECT_EQ(cmyk.c, 0);
    // In CMYK the tint is the amount of black ink itself, so 0.25 stays 0x4000 without inversion.
    EXPECT_EQ(cmyk.k, 0x4000);

    std::unique_ptr<GfxColorSpace> gold = colorSpaceFrom(std::string("[/Separation /Gold /DeviceCMYK ") + tintToCMYK + "]");
    ASSERT_TRUE(gold);
    const GfxColor half = colorOf({ 0.5 });
    gold->getCMYK(&half, &cmyk);
    EXPECT_EQ(cmyk.c, 0x4000);
    EXPECT_EQ(cmyk.m, 0x2000);
    EXPECT_EQ(cmyk.k, 0x8000);
    GfxColor deviceN;
    // Without a mapping, DeviceN output goes through CMYK and fills channels 0 to 3, with black in
    // channel 3.
    gold->getDeviceN(&half, &deviceN);
    EXPECT_EQ(deviceN.c[3], 0x8000);
    GfxColor def;
    // The default colour of a Separation is tint 1, full ink, not 0.
    gold->getDefaultColor(&def);
    EXPECT_EQ(def.c[0], 0x10000);

    // Process names map the tint straight to their ink, clamped.
    std::unique_ptr<GfxColorSpace> magenta = colorSpaceFrom(std::string("[/Separation /Magenta /DeviceCMYK ") + tintToCMYK + "]");
    // A tint of 3 is limited to 1. The cyan check shows that the function was bypassed: at tint 1
    // it would give cyan 0.5.
    const GfxColor over = colorOf({ 3 });
    magenta->getCMYK(&over, &cmyk);
    EXPECT_EQ(cmyk.m, 0x10000);
    EXPECT_EQ(cmyk.c, 0);
    EXPECT_EQ(magenta->getOverprintMask(), 0x02u);
}

// Mask bits 0 to 3 stand for cyan, magenta, yellow and black. Names are matched with case, so
// "black" is an ordinary spot ink that may touch all four process channels. None keeps the same
// mask but is flagged as non-marking.
TEST(GfxSeparationColorSpaceTest, OverprintMasksAndNonMarking)
{
    const struct
    {
        const char *name;
        unsigned int mask;
        bool nonMarking;
    } rows[] = {
        { "Cyan", 0x01, false }, { "Magenta", 0x02, false }, { "Yellow", 0x04, false }, { "Black", 0x08, false },
        { "All", 0xffffffff, false }, { "None", 0x0f, true }, { "black", 0x0f, false }, { "Gold", 0x0f, false },
    };
    for (const auto &row : rows) {
        std::unique_ptr<GfxColorSpace> cs = colorSpaceFrom(std::string("[/Separation /") + row.name + " /DeviceCMYK " + tintToCMYK + "]");
        ASSERT_TRUE(cs) << row.name;
        EXPECT_EQ(cs->getOverprintMask(), row.mask) << row.name;
        EXPECT_EQ(cs->isNonMarking(), row.nonMarking) << row.name;
    }
    std::unique_ptr<GfxColorSpace> none = colorSpaceFrom(std::string("[/Separation /None /DeviceCMYK ") + tintToCMYK + "]");
    GfxSeparationList list;
    // An ink that leaves no mark needs no device channel, so the mapping stays empty and the list
    // does not grow.
    none->createMapping(&list, 4);
    EXPECT_TRUE(none->getMapping().empty());
    EXPECT_TRUE(list.empty());
}

// A spot's channel is 4 plus its place in the shared list, and its overprint mask is the bit of
// that channel. Process inks use channels 0 to 3 and add nothing to the list.
TEST(GfxSeparationColorSpaceTest, MappingToSpotChannels)
{
    // Each call parses a space of its own, so Gold and goldAgain hold separate function objects;
    // they have to be matched by content.
    auto separation = [](const std::string &name, const std::string &fn = tintToCMYK) {
        return colorSpaceFrom("[/Separation /" + name + " /DeviceCMYK " + fn + "]");
    };
    GfxSeparationList list;
    std::unique_ptr<GfxColorSpace> gold = separation("Gold");
    std::unique_ptr<GfxColorSpace> silver = separation("Silver");
    std::unique_ptr<GfxColorSpace> goldAgain = separation("Gold");
    std::unique_ptr<GfxColorSpace> yellow = separation("Yellow");
    gold->createMapping(&list, 4);
    silver->createMapping(&list, 4);
    goldAgain->createMapping(&list, 4);
    yellow->createMapping(&list, 4);
    // Four mappings leave two entries: Gold once for both of its spaces, Silver, and none for
    // Yellow.
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(*list[1]->getName(), "Silver");
    EXPECT_EQ(gold->getMapping(), std::vector<int>({ 4 }));
    // Gold is list entry 0, so channel 4 and mask 1 << 4 = 0x10. Silver follows with channel 5 and
    // 0x20.
    EXPECT_EQ(gold->getOverprintMask(), 0x10u);
    EXPECT_EQ(silver->getMapping(), std::vector<int>({ 5 }));
    EXPECT_EQ(silver->getOverprintMask(), 0x20u);
    EXPECT_EQ(goldAgain->getMapping(), std::vector<int>({ 4 }));
    EXPECT_EQ(yellow->getMapping(), std::vector<int>({ 2 }));
    EXPECT_EQ(yellow->getOverprintMask(), 0x04u);

    // A mapped tint lands on its own channel only.
    GfxColor deviceN;
    const GfxColor half = colorOf({ 0.5 });
    // Once mapped, the raw tint goes to the channel and the function is not applied: 0.5 arrives
    // as 0x8000. Every other channel must be written as 0, since deviceN starts uninitialised.
    silver->getDeviceN(&half, &deviceN);
    for (int i = 0; i < gfxColorMaxComps; ++i) {
        EXPECT_EQ(deviceN.c[i], i == 5 ? 0x8000 : 0) << i;
    }

    // A full list refuses a new spot; the space keeps its mask.
    ErrorCapture errors;
    std::unique_ptr<GfxColorSpace> copper = separation("Copper");
    // The list already holds two spots, so a limit of 2 leaves no room for a third.
    copper->createMapping(&list, 2);
    EXPECT_TRUE(reports(errors, "Too many (2) spots, convert 'Copper' immediately"));
    EXPECT_TRUE(copper->getMapping().empty());
    EXPECT_EQ(copper->getOverprintMask(), 0x0fu);
    // An unmapped spot falls back on its alternate: cyan is 0.5 * 0.5 = 0.25, or 0x4000.
    copper->getDeviceN(&half, &deviceN);
    EXPECT_EQ(deviceN.c[0], 0x4000); // through CMYK again
}

// Two spaces may share a spot channel only when both name and tint function agree, because one
// device separation stands for both.
TEST(GfxSeparationColorSpaceTest, DifferentTintFunctionsForOneInk)
{
    ColorDoc d;
    // Two samples of four one-byte outputs make 8 bytes. The explicit length is needed because the
    // data starts with zero bytes, which would end a plain C string.
    const int f1 = d.addStream("/FunctionType 0 /Domain [0 1] /Range [0 1 0 1 0 1 0 1] /Size [2] /BitsPerSample 8", std::string("\0\0\0\0\xff\xff\xff\xff", 8));
    // Differs from the first table in one byte: magenta at full tint is 0x80 in place of 0xff.
    const int f2 = d.addStream("/FunctionType 0 /Domain [0 1] /Range [0 1 0 1 0 1 0 1] /Size [2] /BitsPerSample 8", std::string("\0\0\0\0\xff\x80\xff\xff", 8));
    const int a = d.add("[/Separation /Gold /DeviceCMYK " + std::to_string(f1) + " 0 R]");
    const int b = d.add("[/Separation /Gold /DeviceCMYK " + std::to_string(f2) + " 0 R]");
    std::unique_ptr<GfxColorSpace> first = d.parse(a);
    std::unique_ptr<GfxColorSpace> second = d.parse(b);
    ASSERT_TRUE(first && second);
    GfxSeparationList list;
    first->createMapping(&list, 4);
    ErrorCapture errors;
    // The second space stays unmapped and the list unchanged, so it is converted through its
    // alternate instead of borrowing the first one's channel.
    second->createMapping(&list, 4);
    EXPECT_TRUE(reports(errors, "Different functions found for 'Gold', convert immediately"));
    EXPECT_TRUE(second->getMapping().empty());
    EXPECT_EQ(list.size(), 1u);
}

// The name is shared by pointer, the function object is a separate one, and the mapping and mask
// come along, so a copy need not be mapped again.
TEST(GfxSeparationColorSpaceTest, CopiesShareTheName)
{
    std::unique_ptr<GfxColorSpace> cs = colorSpaceFrom(std::string("[/Separation /Gold /DeviceCMYK ") + tintToCMYK + "]");
    GfxSeparationList list;
    cs->createMapping(&list, 4);
    std::unique_ptr<GfxColorSpace> copy = cs->copy();
    auto &a = static_cast<GfxSeparationColorSpace &>(*cs);
    auto &b = static_cast<GfxSeparationColorSpace &>(*copy);
    EXPECT_EQ(a.getName(), b.getName());
    EXPECT_NE(a.getFunc(), b.getFunc());
    EXPECT_EQ(b.getMapping(), std::vector<int>({ 4 }));
    EXPECT_EQ(b.getOverprintMask(), 0x10u);
}

// The fifth element, the attributes dictionary, is optional but must be a dictionary when present.
// A Colorants value that is no array fails the whole space, whereas an array that does not parse
// as a Separation is only left out.
TEST(GfxDeviceNColorSpaceTest, ParseRows)
{
    const std::string fn = tintToCMYK;
    expectParses({
        { "[/DeviceN [/Gold] /DeviceCMYK " + fn + "]", true, nullptr },
        { "[/DeviceN [/Gold] /DeviceCMYK " + fn + " << >>]", true, nullptr },
        { "[/DeviceN [/Gold] /DeviceCMYK]", false, "Bad DeviceN color space" },
        { "[/DeviceN /Gold /DeviceCMYK " + fn + "]", false, "Bad DeviceN color space (names)" },
        { "[/DeviceN [/Gold (x)] /DeviceCMYK " + fn + "]", false, "Bad DeviceN color space (names)" },
        { "[/DeviceN [/Gold] /Foo " + fn + "]", false, "Bad DeviceN color space (alternate color space)" },
        { "[/DeviceN [/Gold] /DeviceCMYK " + fn + " 5]", false, "Bad DeviceN color space (attributes)" },
        { "[/DeviceN [/Gold] /DeviceCMYK " + fn + " << /Colorants << /Gold 5 >> >>]", false, "Bad DeviceN color space (colorant value entry is not an Array)" },
        // A colorant that does not parse is skipped.
        { "[/DeviceN [/Gold] /DeviceCMYK " + fn + " << /Colorants << /Gold [/Separation] >> >>]", true, "Bad Separation color space" },
        // Identity has 32 inputs, more than there are names: fails silently.
        { "[/DeviceN [/Gold] /DeviceCMYK /Identity]", false, nullptr },
        { std::string("[/DeviceN [/Gold] /DeviceRGB ") + linearGray + "]", false, nullptr },
    });
}

// Names past the 32nd are dropped with a message and the space stays usable: S0 to S31 remain and
// S32 is lost. The tint function has a single input here, and fewer inputs than components are
// accepted.
TEST(GfxDeviceNColorSpaceTest, TooManyNamesKeepThirtyTwo)
{
    std::string names;
    for (int i = 0; i < 33; ++i) {
        names += "/S" + std::to_string(i) + " ";
    }
    ErrorCapture errors;
    std::unique_ptr<GfxColorSpace> cs = colorSpaceFrom("[/DeviceN [" + names + "] /DeviceCMYK " + tintToCMYK + "]");
    ASSERT_TRUE(cs);
    EXPECT_TRUE(reports(errors, "DeviceN color space with too many (33 > 32) components"));
    EXPECT_EQ(cs->getNumComps(), 32);
    EXPECT_EQ(static_cast<GfxDeviceNColorSpace &>(*cs).getColorantName(31), "S31");
    GfxColor def;
    cs->getDefaultColor(&def);
    // Checks the last component kept: the default is full ink for all of them, not just the first.
    EXPECT_EQ(def.c[31], 0x10000);
}

// The masks of the names combine: cyan and magenta give 0x01 | 0x02 = 0x03. A spot name widens the
// mask to all four process inks, All sets every bit wherever it stands, and None adds nothing. The
// space is non-marking only if each name is None.
TEST(GfxDeviceNColorSpaceTest, OverprintMasksAndNonMarking)
{
    const struct
    {
        const char *names;
        unsigned int mask;
        bool nonMarking;
    } rows[] = {
        { "/Cyan /Spot1", 0x0f, false }, { "/Cyan /Magenta", 0x03, false }, { "/None /None", 0, true },   { "/Spot1 /Yellow", 0x0f, false },
        { "/Black /None", 0x08, false }, { "/All /Cyan", 0xffffffff, false }, { "/Cyan /All", 0xffffffff, false },
    };
    for (const auto &row : rows) {
        std::unique_ptr<GfxColorSpace> cs = colorSpaceFrom(std::string("[/DeviceN [") + row.names + "] /DeviceCMYK " + tintToCMYK + "]");
        ASSERT_TRUE(cs) << row.names;
        EXPECT_EQ(cs->getOverprintMask(), row.mask) << row.names;
        EXPECT_EQ(cs->isNonMarking(), row.nonMarking) << row.names;
    }
}

// Cyan and None need no colorant entry. Gold has one and Silver does not, which is enough to make
// the mapping fail for the whole space.
TEST(GfxDeviceNColorSpaceTest, ConversionsAndMapping)
{
    ColorDoc d;
    const int fn = d.add(tintToCMYK);
    const int sep = d.add("[/Separation /Gold /DeviceCMYK " + std::to_string(fn) + " 0 R]");
    const int cs = d.add("[/DeviceN [/Gold /Cyan /None /Silver] /DeviceCMYK " + std::to_string(fn) + " 0 R << /Colorants << /Gold " + std::to_string(sep) + " 0 R >> >>]");
    std::unique_ptr<GfxColorSpace> parsed = d.parse(cs);
    ASSERT_TRUE(parsed);
    auto &deviceN = static_cast<GfxDeviceNColorSpace &>(*parsed);
    // Only Gold is listed under Colorants, so one separation is stored for four names.
    ASSERT_EQ(deviceN.getSepsCS().size(), 1u);

    // The tint transform reads the first component only.
    const GfxColor color = colorOf({ 0.5, 0.25, 1, 1 });
    GfxCMYK cmyk;
    parsed->getCMYK(&color, &cmyk);
    EXPECT_EQ(cmyk.c, 0x4000);
    EXPECT_EQ(cmyk.k, 0x8000);

    // Silver has no colorant separation to hand to the device: the mapping
    // fails and every ink may be touched.
    GfxSeparationList list;
    ErrorCapture errors;
    parsed->createMapping(&list, 4);
    EXPECT_TRUE(reports(errors, "DeviceN has no suitable colorant"));
    EXPECT_TRUE(parsed->getMapping().empty());
    // With no mapping it is unknown which channels are touched, so the mask is opened to all bits.
    // The 0x0f from parsing is not kept, unlike a refused Separation.
    EXPECT_EQ(parsed->getOverprintMask(), 0xffffffffu);
    GfxColor out;
    parsed->getDeviceN(&color, &out);
    // Again the CMYK route: cyan from the function is 0.25, which is 0x4000.
    EXPECT_EQ(out.c[0], 0x4000);
}

// Covers a successful mapping with spot, process and None names together, then a full list, and
// last the state carried by copies.
TEST(GfxDeviceNColorSpaceTest, MappingToSpotChannels)
{
    ColorDoc d;
    const int fn = d.add(tintToCMYK);
    const int sep = d.add("[/Separation /Gold /DeviceCMYK " + std::to_string(fn) + " 0 R]");
    const int cs = d.add("[/DeviceN [/Gold /Cyan /None] /DeviceCMYK " + std::to_string(fn) + " 0 R << /Colorants << /Gold " + std::to_string(sep) + " 0 R >> >>]");
    // Has no Colorants dictionary, so its device separation can only come from the space itself.
    const int single = d.add("[/DeviceN [/Copper] /DeviceCMYK " + std::to_string(fn) + " 0 R]");
    std::unique_ptr<GfxColorSpace> parsed = d.parse(cs);
    std::unique_ptr<GfxColorSpace> copper = d.parse(single);
    ASSERT_TRUE(parsed && copper);

    GfxSeparationList list;
    parsed->createMapping(&list, 4);
    // One entry per name: Gold gets the first spot channel, 4; Cyan its process channel, 0; and
    // None gets -1, meaning no output.
    EXPECT_EQ(parsed->getMapping(), std::vector<int>({ 4, 0, -1 }));
    // Bit 4 for Gold and bit 0 for Cyan.
    EXPECT_EQ(parsed->getOverprintMask(), 0x11u);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(*list[0]->getName(), "Gold");

    const GfxColor color = colorOf({ 0.5, 0.25, 1 });
    GfxColor out;
    parsed->getDeviceN(&color, &out);
    for (int i = 0; i < gfxColorMaxComps; ++i) {
        // Each tint goes unchanged to its mapped channel: 0.5 to channel 4 and 0.25 to channel 0.
        // The tint of 1 for None must appear nowhere.
        EXPECT_EQ(out.c[i], i == 4 ? 0x8000 : i == 0 ? 0x4000 : 0) << i;
    }

    // One component: the space's own function makes the device separation.
    copper->createMapping(&list, 4);
    EXPECT_EQ(copper->getMapping(), std::vector<int>({ 5 }));
    EXPECT_EQ(copper->getOverprintMask(), 0x20u);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(*list[1]->getName(), "Copper");

    // A full list fails the whole mapping.
    std::unique_ptr<GfxColorSpace> again = d.parse(single);
    std::unique_ptr<GfxColorSpace> tin = colorSpaceFrom(std::string("[/DeviceN [/Tin /Cyan] /DeviceCMYK ") + tintToCMYK + "]");
    ErrorCapture errors;
    // Tin has no colorant either, yet the report is about the limit, so the limit is tested first.
    // Cyan alone could be mapped, but a partial mapping is not kept.
    tin->createMapping(&list, 2);
    EXPECT_TRUE(reports(errors, "Too many (2) spots, convert 'Tin' immediately"));
    EXPECT_TRUE(tin->getMapping().empty());
    EXPECT_EQ(tin->getOverprintMask(), 0xffffffffu);
    // The limit stops new spots only. Copper is found in the list, so it gets channel 5 even
    // though the list is full.
    again->createMapping(&list, 2);
    EXPECT_EQ(again->getMapping(), std::vector<int>({ 5 }));

    // Copies carry the mapping, names and colorants.
    std::unique_ptr<GfxColorSpace> copy = parsed->copy();
    EXPECT_EQ(copy->getMapping(), parsed->getMapping());
    auto &copied = static_cast<GfxDeviceNColorSpace &>(*copy);
    EXPECT_EQ(copied.getColorantName(0), "Gold");
    ASSERT_EQ(copied.getSepsCS().size(), 1u);
    // The colorant separations are duplicated, so each copy owns its own set.
    EXPECT_NE(copied.getSepsCS()[0].get(), static_cast<GfxDeviceNColorSpace &>(*parsed).getSepsCS()[0].get());
}

// A Pattern space has no components of its own and may carry an underlying space for uncoloured
// patterns. It has no colour value to convert, so every conversion gives black.
TEST(GfxPatternColorSpaceTest, ParseAndConversions)
{
    std::unique_ptr<GfxColorSpace> bare = colorSpaceFrom("[/Pattern]");
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->getNumComps(), 0);
    EXPECT_EQ(static_cast<GfxPatternColorSpace &>(*bare).getUnder(), nullptr);
    std::unique_ptr<GfxColorSpace> under = colorSpaceFrom("[/Pattern /DeviceRGB]");
    ASSERT_TRUE(under);
    EXPECT_EQ(static_cast<GfxPatternColorSpace &>(*under).getUnder()->getSpaceMode(), csDeviceRGB);
    EXPECT_EQ(under->copy()->getSpaceMode(), csPattern);
    // The temporary copy lives until the end of the full expression, so the pointer from
    // getUnder() is still valid when it is read.
    EXPECT_EQ(static_cast<GfxPatternColorSpace &>(*under->copy()).getUnder()->getSpaceMode(), csDeviceRGB);
    {
        ErrorCapture errors;
        EXPECT_FALSE(colorSpaceFrom("[/Pattern /DeviceRGB /Foo]"));
        EXPECT_TRUE(reports(errors, "Bad Pattern color space"));
    }
    {
        ErrorCapture errors;
        EXPECT_FALSE(colorSpaceFrom("[/Pattern /Foo]"));
        EXPECT_TRUE(reports(errors, "Bad Pattern color space (underlying color space)"));
    }
    GfxColor color {};
    // Starts at a value other than the expected 0, so the check fails if getGray leaves it
    // untouched.
    GfxGray gray = 5;
    GfxRGB rgb;
    GfxCMYK cmyk;
    GfxColor deviceN;
    under->getGray(&color, &gray);
    under->getRGB(&color, &rgb);
    under->getCMYK(&color, &cmyk);
    under->getDeviceN(&color, &deviceN);
    EXPECT_EQ(gray, 0);
    EXPECT_EQ(rgb.r + rgb.g + rgb.b, 0);
    // Black is the black channel at full with no other ink, hence 0x10000 here and in DeviceN
    // channel 3.
    EXPECT_EQ(cmyk.k, 0x10000);
    EXPECT_EQ(deviceN.c[3], 0x10000);
    EXPECT_EQ(deviceN.c[0], 0);
}

} // namespace

namespace {

// Measures the memory that copying takes, then checks that the last copy in the chain still
// converts like the original.
TEST(GfxColorSpaceCopyTest, CopiesShareLargeData)
{
    // A 2 MB tint table under an Indexed space: a copy costs a few small
    // objects, not the table.
    ColorDoc d;
    // 65536 samples of four outputs are 262144 values, which come to 2 MB at eight bytes each.
    const int fn = d.addStream("/FunctionType 0 /Domain [0 1] /Range [0 1 0 1 0 1 0 1] /Size [65536] /BitsPerSample 8", std::string(4 * 65536, '\x40'));
    // 512 hex digits give 256 bytes: one tint for each index from 0 to 255.
    const int cs = d.add("[/Indexed [/Separation /Gold /DeviceCMYK " + std::to_string(fn) + " 0 R] 255 <" + std::string(512, '8') + ">]");
    std::unique_ptr<GfxColorSpace> parsed = d.parse(cs);
    ASSERT_TRUE(parsed);
    // Taken after parsing, so the table itself is not part of the growth.
    const size_t before = MemoryProbe::allocatedBytes();
    std::vector<std::unique_ptr<GfxColorSpace>> copies;
    copies.push_back(parsed->copy());
    for (int i = 0; i < 200; ++i) {
        // Each copy is made from the one before, which would also expose sharing that works only
        // for copies of the original. The vector keeps them all alive, so no freed copy hides its
        // cost.
        copies.push_back(copies.back()->copy());
    }
    const size_t grown = MemoryProbe::allocatedBytes() - before;
    // 200 * 4096 is 819200 bytes. Even at one byte per value, four duplicated tables would take
    // 1048576 and break the limit.
    EXPECT_LT(grown, 200u * 4096u);

    GfxColor index {};
    index.c[0] = 3 * 65536;
    GfxCMYK a, b;
    parsed->getCMYK(&index, &a);
    copies.back()->getCMYK(&index, &b);
    EXPECT_EQ(a.c, b.c);
    EXPECT_EQ(a.k, b.k);
    // 0x40 / 255 is about 0.251, or roughly 16448 in fixed point. With a constant table the result
    // does not depend on which tint the palette holds.
    EXPECT_NEAR(a.k, 0x10000 * (0x40 / 255.0), 64); // every sample is 0x40
}

} // namespace

namespace {

// Feeds each kind of space parameters and functions with extreme results, and checks the outputs
// before and after mapping. No space here may fail to parse or report an error while converting.
TEST(GfxColorSpaceRangeTest, EveryKindConvertsWithinRange)
{
    const std::string big = "100000000000";
    const std::string hugeRange = "/Range [-" + big + " " + big + " -" + big + " " + big + " -" + big + " " + big + " -" + big + " " + big + "]";
    ColorDoc d;
    // Discards its input and leaves four results: two huge values of opposite sign, the logarithm
    // of 0 and the square root of -1.
    const int wild = d.addStream("/FunctionType 4 /Domain [-" + big + " " + big + "] " + hugeRange, "{pop " + big + " -" + big + " 0 ln -1 sqrt}");
    // Cubes inputs of up to 1e11 and scales the result by about 2e11, so values go far beyond what
    // fixed point can hold. Its four outputs also serve alternates with one or three components,
    // since surplus outputs are allowed.
    const int steep = d.add("<< /FunctionType 2 /Domain [-" + big + " " + big + "] /C0 [-" + big + " 0 0 " + big + "] /C1 [" + big + " 1 -1 0] /N 3 >>");
    const std::string w = " " + std::to_string(wild) + " 0 R";
    const std::string s = " " + std::to_string(steep) + " 0 R";
    std::vector<int> spaces;
    for (const std::string &text : {
             std::string("/DeviceGray"), std::string("/DeviceRGB"), std::string("/DeviceCMYK"), std::string("[/CalGray << /Gamma 0.45 >>]"),
             std::string("[/CalRGB << /Gamma [3 0.1 -2] /Matrix [1 2 3 4 5 6 7 8 9] >>]"), std::string("[/Lab << /Range [-" + big + " " + big + " 0 0] >>]"),
             std::string("[/Indexed /DeviceRGB 2 <00ff80 ff0080 808080>]"), std::string("[/Indexed [/Lab << >>] 1 <00ff00 ffff80>]"),
             "[/Separation /Gold /DeviceCMYK" + w + "]", "[/Separation /Gold /DeviceRGB" + s + "]", "[/Separation /Black /DeviceGray" + s + "]",
             "[/Separation /Cyan /DeviceCMYK" + w + "]", "[/DeviceN [/A /B /Black /None] /DeviceCMYK" + w + "]",
             "[/DeviceN [/A /B] [/Lab << >>]" + s + "]", "[/Indexed [/DeviceN [/Cyan /Spot] /DeviceCMYK" + w + "] 1 <0000 ffff>]", std::string("[/Pattern /DeviceRGB]"),
         }) {
        spaces.push_back(d.add(text));
    }
    for (int num : spaces) {
        ErrorCapture errors;
        std::unique_ptr<GfxColorSpace> cs = d.parse(num);
        ASSERT_TRUE(cs) << num;
        std::string why;
        EXPECT_TRUE(convertsWithinRange(*cs, &why)) << num << ": " << why;
        // Has to come before createMapping, which may report a refusal. records()[0] is evaluated
        // only when the expectation fails, and then at least one record exists.
        EXPECT_TRUE(errors.empty()) << num << ": " << errors.records()[0].text;
        // Mapping may refuse (DeviceN without colorants); the values stay valid.
        GfxSeparationList spots;
        cs->createMapping(&spots, 4);
        EXPECT_TRUE(convertsWithinRange(*cs, &why)) << num << " mapped: " << why;
    }
    // Built directly, because no PDF colour-space object stands for it and the parse loop above
    // cannot reach it.
    GfxDeviceRGBAColorSpace rgba;
    std::string why;
    EXPECT_TRUE(convertsWithinRange(rgba, &why)) << why;
}

} // namespace
