// Image colour maps through the raster device, one sample per device pixel
// (72 dpi, the image at its pixel size), against `mutool draw`: depths 1 to
// 16 in gray, RGB, CMYK, Indexed, Separation, DeviceN and ICC-based spaces
// under four Decode arrays. CMYK-based spaces compare in CMYK output, as the
// two renderers turn CMYK into RGB by different formulas.
//
// Where MuPDF 1.21 is no oracle the values are computed here instead: it
// truncates a fractional palette index that this library rounds (index =
// decoded value + 0.5, truncated), it converts Lab by other constants, and
// it evaluates the type 4 tint transforms below (in fills as in images) to
// colours no PostScript reading of them gives.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "document/PDFDoc.h"
#include "fonts/GlobalParams.h"
#include "raster/SplashBitmap.h"
#include "raster/SplashOutputDev.h"
#include "tests/raster/SplashImageTestSupport.h"
#include "tests/support/PdfBuilder.h"
#include "tests/support/TempFiles.h"
#include "tests/support/ToolRunner.h"

namespace {

// 32 samples reach each of the 16 values of a 4-bit component, and they fill whole bytes at any
// depth and component count.
constexpr int samplesPerRow = 32;

// One colour space to test. cmykOutput decides which of the two documents it goes into, and
// indexed limits the depth to 8 bits and switches to Decode arrays that are counted in palette
// indices instead of 0 to 1.
struct Space
{
    const char *name;
    int comps;
    bool cmykOutput;
    bool indexed;
    bool mutoolOracle = true;
};

// Rows that leave out the last value keep mutoolOracle true; a false there keeps the space out of
// the comparison with mutool.
const Space spaces[] = {
    { "DeviceGray", 1, false, false },        { "DeviceRGB", 3, false, false },       { "DeviceCMYK", 4, true, false },
    { "Indexed RGB", 1, false, true },        { "Indexed CMYK", 1, true, true },      { "Indexed Lab", 1, false, true, false },
    { "Separation type 2", 1, false, false }, { "Separation type 4", 1, false, false, false }, { "DeviceN type 4", 2, false, false, false },
    { "ICCBased RGB", 3, false, false },
};

// The colour space of a case as PDF text, adding the objects it needs.
std::string spaceText(PdfBuilder &b, const Space &s, int bits)
{
    const std::string name = s.name;
    // Yields the last two items of an Indexed array, the highest index and the hex lookup string.
    // Each component steps by its own odd number modulo 256, so no value repeats within a
    // component and a wrong index shows as a wrong colour. At 2 bits with three components the
    // highest index is 3, and entry 1 is 37, 97 + 23 = 120 and 157 + 46 = 203, written 2578cb.
    auto palette = [&](int comps) {
        const int entries = 1 << std::min(bits, 8);
        std::string hex;
        char buf[4];
        for (int i = 0; i < entries; ++i) {
            for (int c = 0; c < comps; ++c) {
                std::snprintf(buf, sizeof buf, "%02x", (i * (37 + 60 * c) + 23 * c) & 0xff);
                hex += buf;
            }
        }
        return std::to_string(entries - 1) + " <" + hex + ">";
    };
    if (name == "Indexed RGB") {
        return "[/Indexed /DeviceRGB " + palette(3) + "]";
    }
    if (name == "Indexed CMYK") {
        return "[/Indexed /DeviceCMYK " + palette(4) + "]";
    }
    if (name == "Indexed Lab") {
        return "[/Indexed [/Lab << /WhitePoint [0.9505 1 1.089] /Range [-100 100 -100 100] >>] " + palette(3) + "]";
    }
    if (name == "Separation type 2") {
        // With N 1 the tint runs in a straight line from white at 0 to (0.2, 0.5, 0.9) at 1, so a
        // tint of 0.5 gives (0.6, 0.75, 0.95).
        return "[/Separation /Spot /DeviceRGB << /FunctionType 2 /Domain [0 1] /C0 [1 1 1] /C1 [0.2 0.5 0.9] /N 1 >>]";
    }
    if (name == "Separation type 4") {
        const int f = b.addStream("/FunctionType 4 /Domain [0 1] /Range [0 1 0 1 0 1]", "{ dup 0.8 mul exch dup 0.3 mul exch 1 exch sub }");
        return "[/Separation /Spot4 /DeviceRGB " + std::to_string(f) + " 0 R]";
    }
    if (name == "DeviceN type 4") {
        const int f = b.addStream("/FunctionType 4 /Domain [0 1 0 1] /Range [0 1 0 1 0 1]", "{ 2 copy add 2 div }");
        return "[/DeviceN [/InkA /InkB] /DeviceRGB " + std::to_string(f) + " 0 R]";
    }
    if (name == "ICCBased RGB") {
        // The stream holds no valid ICC profile, so the colours have to come from a fallback, the
        // /Alternate space or one chosen by /N 3. The case checks that fallback and not colour
        // management.
        const int icc = b.addStream("/N 3 /Alternate /DeviceRGB", "not a profile");
        return "[/ICCBased " + std::to_string(icc) + " 0 R]";
    }
    // The device spaces need no array or object: their names in the table are the PDF names, so
    // those entries must keep the exact spelling.
    return "/" + name;
}

// Sample j of component c: an even spread of the depth's range, each
// component in another order.
unsigned int sampleValue(int j, int c, int bits)
{
    const unsigned long long maxValue = (1ull << bits) - 1;
    // The components start at positions 0, 11, 22 and 1 of the same ramp, so they differ within a
    // sample and swapped channels are noticed.
    const int k = (j + 11 * c) % samplesPerRow;
    // Adding 15 before dividing by 31 rounds to the nearest value. At 8 bits position 1 gives (255
    // + 15) / 31 = 8, and position 31 gives exactly 255. At 1 bit positions 0 to 15 give 0 and the
    // rest give 1.
    return static_cast<unsigned int>((k * maxValue + (samplesPerRow - 1) / 2) / (samplesPerRow - 1));
}

// Packs the samples as PDF image data expects them: components interleaved, high bit first, with
// no gap between samples. A one-component row at 1 bit becomes the bytes 00 00 ff ff, and a 16-bit
// sample comes out high byte first.
std::string packRow(int comps, int bits)
{
    std::string out;
    unsigned long long acc = 0;
    int accBits = 0;
    for (int j = 0; j < samplesPerRow; ++j) {
        for (int c = 0; c < comps; ++c) {
            // At most 7 bits wait here before a sample is added, so 16 new ones make 23 and fit
            // easily. Bytes already written stay above them in acc and are masked off below or
            // shifted out at the top.
            acc = (acc << bits) | sampleValue(j, c, bits);
            accBits += bits;
            while (accBits >= 8) {
                out += static_cast<char>((acc >> (accBits - 8)) & 0xff);
                accBits -= 8;
            }
        }
    }
    // Pads the last byte with zeros on the right, so that leftover bits 101 would become a0. Rows
    // of 32 samples end on a byte boundary, so this matters once samplesPerRow is changed.
    if (accBits > 0) {
        out += static_cast<char>((acc << (8 - accBits)) & 0xff);
    }
    return out;
}

// Turns a case number into a Decode entry: 0 leaves it out, 1 inverts the range, 2 stretches it to
// [0 2] and 3 narrows it to the middle half. The text starts with a space so that it can be
// appended directly to other dictionary entries.
std::string decodeText(int decode, const Space &s, int bits)
{
    if (decode == 0) {
        return "";
    }
    std::string pair;
    if (s.indexed) {
        // An Indexed image decodes to palette indices, so the inverted array runs from the highest
        // index down to 0, as in [3 0] at 2 bits. It depends on the depth and is built here; the
        // first two strings of the table are fillers that keep the case numbers lined up.
        const int hival = (1 << std::min(bits, 8)) - 1;
        const char *pairs[] = { "", "", "0 2", "0.25 0.75" };
        pair = decode == 1 ? std::to_string(hival) + " 0" : pairs[decode];
    } else {
        // Under [0 2] the upper half of the samples decodes to more than 1, for example 200 of 255
        // to about 1.57, which tests clamping.
        const char *pairs[] = { "", "1 0", "0 2", "0.25 0.75" };
        pair = pairs[decode];
    }
    std::string text = " /Decode [";
    // Decode needs one pair per component, so inverted RGB reads [1 0 1 0 1 0].
    for (int c = 0; c < s.comps; ++c) {
        text += (c ? " " : "") + pair;
    }
    return text + "]";
}

// The entry at index i describes page i + 1 of the built document; compareWithMutool relies on
// this to name the case that failed.
struct Case
{
    std::string label;
};

// One page per case, each a row of samples 1 pt high at pixel size.
std::string buildDocument(bool cmykOutput, std::vector<Case> *cases)
{
    PdfBuilder b;
    std::vector<int> pages;
    // The page tree is reserved as an empty dictionary because each page needs its number as
    // /Parent, while the list of kids is known after the loop and filled in then.
    const int pagesObj = b.add("<< >>");
    for (const Space &s : spaces) {
        if (s.cmykOutput != cmykOutput || !s.mutoolOracle) {
            continue;
        }
        for (int bits : { 1, 2, 4, 8, 16 }) {
            // A palette has at most 256 entries, so a 16-bit index has no use.
            if (s.indexed && bits > 8) {
                continue;
            }
            for (int decode = 0; decode < 4; ++decode) {
                // Fractional palette indices: see above.
                if (s.indexed && (decode == 3 || (decode == 2 && bits > 1))) {
                    // Under [0 2] neighbouring samples decode 2 / (2^bits - 1) apart. At 1 bit
                    // that gives the whole indices 0 and 2, the second beyond the two-entry
                    // palette, so the case stays in; at 2 bits the step is already 2/3.
                    continue;
                }
                const std::string cs = spaceText(b, s, bits);
                const int image = b.addStream("/Type /XObject /Subtype /Image /Width " + std::to_string(samplesPerRow) + " /Height 1 /BitsPerComponent "
                                                  + std::to_string(bits) + " /ColorSpace " + cs + decodeText(decode, s, bits),
                                              packRow(s.comps, bits));
                // A hair under the pixel size: an image ending exactly on a
                // pixel edge takes that pixel too (upper rounding), which
                // would spread 32 samples over 33 pixels.
                const int content = b.addStream("", "q " + std::to_string(samplesPerRow - 1) + ".99 0 0 1 0 0 cm /Im Do Q");
                // The page is 2 points high and the image covers the lower one. As PDF counts y
                // upwards and bitmaps count rows downwards, the samples land in row 1, which both
                // readers below pick.
                pages.push_back(b.add("<< /Type /Page /Parent " + std::to_string(pagesObj) + " 0 R /MediaBox [0 0 " + std::to_string(samplesPerRow)
                                      + " 2] /Resources << /XObject << /Im " + std::to_string(image) + " 0 R >> >> /Contents " + std::to_string(content)
                                      + " 0 R >>"));
                // Added in the same pass as its page and after the last continue, which keeps
                // labels and pages in step.
                cases->push_back({ std::string(s.name) + ", " + std::to_string(bits) + " bits, Decode" + (decode ? decodeText(decode, s, bits) : " absent") });
            }
        }
    }
    std::string kids;
    for (int p : pages) {
        kids += std::to_string(p) + " 0 R ";
    }
    b.set(pagesObj, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>");
    b.setRoot(b.add("<< /Type /Catalog /Pages " + std::to_string(pagesObj) + " 0 R >>"));
    return b.build();
}

// Holds the global parameters for the length of one test. The documents are locals of the test
// bodies, so they are gone before TearDown releases the parameters.
class SplashImageColorMapTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        globalParams = std::make_unique<GlobalParams>(VELDRIN_TEST_DATA_DIR);
        globalParams->setErrQuiet(true);
    }
    void TearDown() override { globalParams.reset(); }

    // Our row of samples (row 1 of the page) in the output's channels.
    static std::vector<unsigned char> ourRow(PDFDoc *doc, int page, bool cmyk, int width = samplesPerRow)
    {
        // White paper is 255 in the additive RGB channels but 0, meaning no ink, in CMYK.
        const unsigned char paper[splashMaxColorComps] = { static_cast<unsigned char>(cmyk ? 0 : 255), static_cast<unsigned char>(cmyk ? 0 : 255),
                                                           static_cast<unsigned char>(cmyk ? 0 : 255), 0, 0, 0, 0, 0 };
        SplashOutputDev dev(cmyk ? splashModeCMYK8 : splashModeRGB8, 1, false, paper);
        dev.startDoc(doc);
        doc->displayPage(&dev, page, 72, 72, 0, false, true, false);
        const SplashBitmap *bm = dev.getBitmap();
        const int channels = cmyk ? 4 : 3;
        std::vector<unsigned char> row;
        // Too small a bitmap gives an empty row instead of a read past its end. A gtest ASSERT
        // needs a void function and cannot be used here, so callers must check the size of the
        // result.
        if (bm->getHeight() < 2 || bm->getWidth() < width) {
            return row;
        }
        // Stepping by the row stride and not by width times channels also holds when rows carry
        // padding.
        const unsigned char *p = bm->getDataPtr() + bm->getRowStride();
        row.assign(p, p + width * channels);
        return row;
    }

    // Renders one document with both programs and compares the sample row of each page. It is
    // called once per output mode, and the mode fixes the spaces, the file format and the channel
    // count together.
    void compareWithMutool(bool cmyk)
    {
        int probe = 0;
        // The shell prints the tool's path when it finds it, so empty output means it is absent.
        // That fails the test instead of skipping it.
        ASSERT_FALSE(runTool("command -v mutool", &probe).empty()) << "mutool (mupdf-tools) is missing";
        std::vector<Case> cases;
        TempFile pdf(buildDocument(cmyk, &cases));
        TempDir dir;
        int status = 0;
        // mutool replaces %d with the page number, and the names built in the loop below must
        // follow the same pattern.
        const std::string pattern = dir.path() + (cmyk ? "/p%d.pam" : "/p%d.ppm");
        runTool("mutool draw -q -A 8 -r 72 " + std::string(cmyk ? "-c cmyk -F pam" : "-c rgb") + " -o " + shellQuote(pattern) + " " + shellQuote(pdf.path())
                    + " 2>/dev/null",
                &status);
        PDFDoc doc(std::make_unique<GooString>(pdf.path()));
        ASSERT_TRUE(doc.isOk());
        // Labels are looked up by page position, so a differing page count would blame the wrong
        // case.
        ASSERT_EQ(doc.getNumPages(), static_cast<int>(cases.size()));
        const int channels = cmyk ? 4 : 3;
        int checked = 0;
        for (size_t i = 0; i < cases.size(); ++i) {
            const int page = static_cast<int>(i) + 1;
            char name[32];
            std::snprintf(name, sizeof name, cmyk ? "/p%d.pam" : "/p%d.ppm", page);
            const std::optional<RasterImage> ref = readRasterImage(readFileBytes(dir.path() + name));
            // Extra channels, such as an alpha channel in a PAM file, are accepted because the
            // comparison stops at the expected count. A page without a usable image is reported
            // and passed over, so the remaining cases still run.
            if (!ref || ref->channels < channels || ref->height < 2 || ref->width < samplesPerRow) {
                ADD_FAILURE() << cases[i].label << ": no mutool image";
                continue;
            }
            const std::vector<unsigned char> ours = ourRow(&doc, page, cmyk);
            ASSERT_EQ(ours.size(), static_cast<size_t>(samplesPerRow * channels)) << cases[i].label;
            int worst = 0, worstSample = 0;
            for (int j = 0; j < samplesPerRow; ++j) {
                for (int c = 0; c < channels; ++c) {
                    const int theirs = ref->pixel(j, 1)[c];
                    const int d = std::abs(ours[j * channels + c] - theirs);
                    // The strict comparison keeps the first sample among equally bad ones for the
                    // message.
                    if (d > worst) {
                        worst = d;
                        worstSample = j;
                    }
                }
            }
            ++checked;
            auto pixel = [&](const unsigned char *p) {
                std::string text;
                for (int c = 0; c < channels; ++c) {
                    text += (c ? " " : "") + std::to_string(p[c]);
                }
                return text;
            };
            // Two steps out of 255 are allowed for differences in rounding between the renderers.
            EXPECT_LE(worst, 2) << cases[i].label << ": sample " << worstSample << " differs by " << worst << " (ours "
                                << pixel(ours.data() + worstSample * channels) << ", mutool "
                                << pixel(ref->pixel(worstSample, 1)) << ")";
        }
        // Guards against a pass in which some pages were not compared.
        EXPECT_EQ(checked, static_cast<int>(cases.size()));
    }
};

TEST_F(SplashImageColorMapTest, RGBOutputMatchesMuPDF)
{
    compareWithMutool(false);
}

TEST_F(SplashImageColorMapTest, CMYKOutputMatchesMuPDF)
{
    compareWithMutool(true);
}

TEST_F(SplashImageColorMapTest, ValuesWhereMuPDFIsNoOracle)
{
    // Each image is a row of samples at one pixel each, placed side by side.
    struct Strip
    {
        std::string dict;
        std::string data;
        int samples;
        std::vector<std::vector<int>> want; // RGB per sample
    };
    // The explicit string lengths are needed because a zero byte would otherwise end the data. The
    // six bytes of the 12-bit row split into 000, 555, aaa and fff. The byte 1b holds the 2-bit
    // samples 0, 1, 2, 3, which decode to 0, 0.67, 1.33 and 2 before rounding.
    const std::vector<Strip> strips = {
        // mutool refuses 12-bit images; the samples keep their top 8 bits
        // (a ramp reads 0, 85, 170, 255, as pdf.js draws it).
        { "/BitsPerComponent 12 /ColorSpace /DeviceGray", std::string("\x00\x05\x55\xAA\xAF\xFF", 6), 4,
          { { 0, 0, 0 }, { 85, 85, 85 }, { 170, 170, 170 }, { 255, 255, 255 } } },
        // A tint transform beyond [0, 1] clamps instead of wrapping.
        { "/BitsPerComponent 8 /ColorSpace [/Separation /S /DeviceRGB << /FunctionType 2 /Domain [0 1] /C0 [1 1 1] /C1 [1.6 -0.5 0.5] /N 1 >>]",
          std::string("\xff\x00", 2), 2, { { 255, 0, 128 }, { 255, 255, 255 } } },
        // Palette indices round: 2-bit samples with Decode [0 2] give
        // indices 0, 1, 1, 2; 1-bit [0 2] gives 0 and 2.
        { "/BitsPerComponent 2 /Decode [0 2] /ColorSpace [/Indexed /DeviceRGB 2 <FF0000 00FF00 0000FF>]", std::string("\x1B", 1), 4,
          { { 255, 0, 0 }, { 0, 255, 0 }, { 0, 255, 0 }, { 0, 0, 255 } } },
        { "/BitsPerComponent 1 /Decode [0 2] /ColorSpace [/Indexed /DeviceRGB 2 <FF0000 00FF00 0000FF>]", std::string("\x40", 1), 2,
          { { 255, 0, 0 }, { 0, 0, 255 } } },
    };
    PdfBuilder b;
    // The program leaves three results on the stack, the deepest being red. From t it makes 0.8t
    // with t on top, then 0.8t, 0.3t and t, and the final 1 exch sub turns that t into 1 - t.
    const int f4 = b.addStream("/FunctionType 4 /Domain [0 1] /Range [0 1 0 1 0 1]", "{ dup 0.8 mul exch dup 0.3 mul exch 1 exch sub }");
    const int fN = b.addStream("/FunctionType 4 /Domain [0 1 0 1] /Range [0 1 0 1 0 1]", "{ 2 copy add 2 div }");
    // The type 4 strips name their function objects by number, which exist once the builder has
    // added them, so they join a copy of the fixed list.
    std::vector<Strip> all = strips;
    // Type 4 tints: (0.8t, 0.3t, 1 - t) and (a, b, (a + b) / 2).
    all.push_back({ "/BitsPerComponent 8 /ColorSpace [/Separation /S4 /DeviceRGB " + std::to_string(f4) + " 0 R]", std::string("\x00\xff", 2), 2,
                    { { 0, 0, 255 }, { 204, 76, 0 } } });
    // Two bytes make one sample here: (0, 1) averages to 0.5 and so does (1, 0), which is 128 in
    // blue both times, while red and green swap.
    all.push_back({ "/BitsPerComponent 8 /ColorSpace [/DeviceN [/A /B] /DeviceRGB " + std::to_string(fN) + " 0 R]", std::string("\x00\xff\xff\x00", 4), 2,
                    { { 0, 255, 128 }, { 255, 0, 128 } } });
    std::string content, xobjects;
    int x = 0;
    for (size_t i = 0; i < all.size(); ++i) {
        const int image = b.addStream("/Type /XObject /Subtype /Image /Width " + std::to_string(all[i].samples) + " /Height 1 " + all[i].dict, all[i].data);
        xobjects += "/I" + std::to_string(i) + " " + std::to_string(image) + " 0 R ";
        content += "q " + std::to_string(all[i].samples - 1) + ".99 0 0 1 " + std::to_string(x) + " 0 cm /I" + std::to_string(i) + " Do Q ";
        // One blank pixel separates the strips, so a strip that spills over by a pixel does not
        // touch the next. The widths 4, 2, 4, 2, 2, 2 put them at 0, 5, 8, 13, 16 and 19, and x
        // ends at 22, the page width.
        x += all[i].samples + 1;
    }
    const int contents = b.addStream("", content);
    const int pages = b.add("<< >>");
    const int page = b.add("<< /Type /Page /Parent " + std::to_string(pages) + " 0 R /MediaBox [0 0 " + std::to_string(x) + " 2] /Resources << /XObject << "
                           + xobjects + ">> >> /Contents " + std::to_string(contents) + " 0 R >>");
    b.set(pages, "<< /Type /Pages /Kids [" + std::to_string(page) + " 0 R] /Count 1 >>");
    b.setRoot(b.add("<< /Type /Catalog /Pages " + std::to_string(pages) + " 0 R >>"));
    TempFile pdf(b.build());
    PDFDoc doc(std::make_unique<GooString>(pdf.path()));
    ASSERT_TRUE(doc.isOk());
    // The width has to be passed: this page is narrower than the default of 32, for which ourRow
    // would return nothing.
    const std::vector<unsigned char> row = ourRow(&doc, 1, false, x);
    ASSERT_EQ(row.size(), static_cast<size_t>(x) * 3);
    // Walks the strips again with the same steps as the layout loop; both must change together.
    x = 0;
    for (const Strip &strip : all) {
        for (int j = 0; j < strip.samples; ++j) {
            const unsigned char *p = row.data() + (x + j) * 3;
            // No tolerance here, since the wanted values are worked out by hand and not taken from
            // another renderer.
            EXPECT_EQ((std::vector<int> { p[0], p[1], p[2] }), strip.want[j]) << strip.dict << ", sample " << j;
        }
        x += strip.samples + 1;
    }
}

} // namespace
