// Small image fixtures on the raster device against `mutool draw` and hand-
// computed values: placements (upright, flipped, mirrored, 90 and 45 degrees,
// one pixel) of images and stencil masks, a 16-bit Matte soft mask, and
// colour-key bounds (inclusive, 16-bit keys against the delivered high byte).

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "document/PDFDoc.h"
#include "fonts/GlobalParams.h"
#include "raster/SplashBitmap.h"
#include "raster/SplashOutputDev.h"
#include "tests/support/PdfBuilder.h"
#include "tests/support/PixelCompare.h"
#include "tests/support/TempFiles.h"
#include "tests/support/ToolRunner.h"

namespace {

struct XObject
{
    std::string name;
    std::string entries; // dictionary entries after /Type and /Subtype; "SMASK" names the next object
    std::string data;
};

// A 100 x 100 page drawing content with the given images; the last one may
// be referred to as SMASK by the one before it.
std::string onePage(const std::string &content, const std::vector<XObject> &images)
{
    PdfBuilder b;
    const int pages = b.add("<< >>");
    std::string xobjects;
    int previous = 0;
    for (const XObject &x : images) {
        std::string entries = x.entries;
        const size_t ref = entries.find("SMASK");
        if (ref != std::string::npos) {
            entries.replace(ref, 5, std::to_string(previous) + " 0 R");
        }
        previous = b.addStream("/Type /XObject /Subtype /Image " + entries, x.data);
        if (!x.name.empty()) {
            xobjects += "/" + x.name + " " + std::to_string(previous) + " 0 R ";
        }
    }
    const int contents = b.addStream("", content);
    const int page = b.add("<< /Type /Page /Parent " + std::to_string(pages) + " 0 R /MediaBox [0 0 100 100] /Resources << /XObject << " + xobjects
                           + ">> >> /Contents " + std::to_string(contents) + " 0 R >>");
    b.set(pages, "<< /Type /Pages /Kids [" + std::to_string(page) + " 0 R] /Count 1 >>");
    b.setRoot(b.add("<< /Type /Catalog /Pages " + std::to_string(pages) + " 0 R >>"));
    return b.build();
}

class SplashImageFixtureTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        globalParams = std::make_unique<GlobalParams>(VELDRIN_TEST_DATA_DIR);
        globalParams->setErrQuiet(true);
    }
    void TearDown() override { globalParams.reset(); }

    struct Rendered
    {
        PnmImage ours;
        std::optional<PnmImage> mutool;
    };

    static Rendered render(const std::string &pdfBytes)
    {
        TempFile pdf(pdfBytes);
        PDFDoc doc(std::make_unique<GooString>(pdf.path()));
        Rendered r;
        if (doc.isOk()) {
            r.ours = renderPageImage(&doc, 1, 72);
        }
        r.mutool = mutoolPageImage(pdf.path(), 1, 72);
        return r;
    }

    static std::vector<int> rgb(const PnmImage &img, int x, int y)
    {
        const unsigned char *p = img.pixel(x, y);
        return img.channels == 3 ? std::vector<int> { p[0], p[1], p[2] } : std::vector<int> { p[0], p[0], p[0] };
    }
};

TEST_F(SplashImageFixtureTest, PlacementsMatchMuPDF)
{
    int probe = 0;
    ASSERT_FALSE(runTool("command -v mutool", &probe).empty()) << "mutool (mupdf-tools) is missing";
    // 4 x 3 RGB samples, each its own colour, and an 8 x 8 stencil.
    std::string rgbData;
    for (int i = 0; i < 12; ++i) {
        rgbData += static_cast<char>(i * 20);
        rgbData += static_cast<char>(255 - i * 20);
        rgbData += static_cast<char>((i * 70) & 0xff);
    }
    const XObject image = { "Im", "/Width 4 /Height 3 /BitsPerComponent 8 /ColorSpace /DeviceRGB", rgbData };
    const XObject stencil = { "Im", "/Width 8 /Height 8 /ImageMask true", std::string("\x0f\x0f\xf0\xf0\x3c\x3c\xff\x00", 8) };
    struct Placement
    {
        const char *name;
        const char *matrix;
    };
    const Placement placements[] = {
        { "upright", "60 0 0 40 20 30" },     { "flipped", "60 0 0 -40 20 70" },         { "mirrored", "-60 0 0 40 80 30" },
        { "90 degrees", "0 60 -40 0 70 20" }, { "45 degrees", "42.43 42.43 -28.28 28.28 50 10" }, { "one pixel", "1 0 0 1 50 50" },
        { "sheared", "50 10 20 40 15 20" },
    };
    for (const XObject &x : { image, stencil }) {
        for (const Placement &p : placements) {
            const Rendered r = render(onePage(std::string("q 0.2 0.4 0.8 rg ") + p.matrix + " cm /Im Do Q", { x }));
            ASSERT_TRUE(r.mutool) << p.name;
            const PixelComparison c = comparePixels(r.ours, *r.mutool);
            const std::string what = std::string(x.entries.find("ImageMask") != std::string::npos ? "stencil " : "image ") + p.name;
            std::printf("%s: %s\n", what.c_str(), c.describe().c_str());
            EXPECT_LE(c.boxDistance, 1) << what << ": " << c.describe();
            // A one-pixel image is all edge; elsewhere edges are a small part.
            if (std::string(p.name) != "one pixel") {
                EXPECT_GE(c.share(), 0.97) << what << ": " << c.describe();
            }
        }
    }
}

TEST_F(SplashImageFixtureTest, SixteenBitMatteMaskUnpremultipliesEveryRow)
{
    // A 2 x 4 RGB image premultiplied against the matte gray 0.5 with a
    // 16-bit soft mask: c' = m + (c - m) * a. The mask's bytes are twice its
    // samples, so its lower rows come from the second half of its data.
    const int alpha[8] = { 255, 128, 64, 255, 128, 255, 0, 192 };
    const int colour[8][3] = { { 255, 0, 0 }, { 0, 255, 0 }, { 0, 0, 255 }, { 255, 255, 0 }, { 0, 255, 255 }, { 255, 0, 255 }, { 10, 20, 30 }, { 200, 100, 50 } };
    std::string mask, data;
    for (int i = 0; i < 8; ++i) {
        mask += static_cast<char>(alpha[i]);
        mask += static_cast<char>(0x5a);
        for (int c = 0; c < 3; ++c) {
            data += static_cast<char>(128 + (colour[i][c] - 128) * alpha[i] / 255);
        }
    }
    const std::string pdf = onePage("q 0 0 1 rg 0 0 100 100 re f 80 0 0 80 10 10 cm /Im Do Q",
                                    { { "", "/Width 2 /Height 4 /BitsPerComponent 16 /ColorSpace /DeviceGray /Matte [0.5 0.5 0.5]", mask },
                                      { "Im", "/Width 2 /Height 4 /BitsPerComponent 8 /ColorSpace /DeviceRGB /SMask SMASK", data } });
    const Rendered r = render(pdf);
    ASSERT_FALSE(r.ours.empty());
    // Sample centres: columns at x 30 and 70, rows at y 20, 40, 60, 80.
    for (int i = 0; i < 8; ++i) {
        const int x = i % 2 ? 70 : 30, y = 20 + 20 * (i / 2);
        const std::vector<int> got = rgb(r.ours, x, y);
        for (int c = 0; c < 3; ++c) {
            // Over the blue page: a * colour + (1 - a) * backdrop.
            const int backdrop = c == 2 ? 255 : 0;
            const int want = (colour[i][c] * alpha[i] + backdrop * (255 - alpha[i])) / 255;
            EXPECT_NEAR(got[c], want, 6) << "sample " << i << " channel " << c;
        }
    }
    if (r.mutool) {
        const PixelComparison c = comparePixels(r.ours, *r.mutool);
        std::printf("16-bit Matte: %s\n", c.describe().c_str());
        EXPECT_GE(c.share(), 0.97) << c.describe();
    }
}

TEST_F(SplashImageFixtureTest, ColourKeyBoundsAreInclusive)
{
    // Samples 62 .. 255 over a red page: the keyed ones (63 to 128, bounds
    // included) leave the red showing. 16-bit samples are compared by
    // their high byte against the key's high bytes.
    const int samples[8] = { 62, 63, 64, 100, 128, 129, 200, 255 };
    std::string eight, sixteen;
    for (int s : samples) {
        eight += static_cast<char>(s);
        sixteen += static_cast<char>(s);
        sixteen += static_cast<char>(0x77);
    }
    for (bool deep : { false, true }) {
        const std::string entries = deep ? "/Width 8 /Height 1 /BitsPerComponent 16 /ColorSpace /DeviceGray /Mask [16128 33023]"
                                         : "/Width 8 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceGray /Mask [63 128]";
        const Rendered r = render(onePage("q 1 0 0 rg 0 0 100 100 re f 80 0 0 20 10 40 cm /Im Do Q", { { "Im", entries, deep ? sixteen : eight } }));
        ASSERT_FALSE(r.ours.empty());
        for (int i = 0; i < 8; ++i) {
            const std::vector<int> got = rgb(r.ours, 15 + 10 * i, 50);
            const bool keyed = samples[i] >= 63 && samples[i] <= 128;
            EXPECT_EQ(got, keyed ? (std::vector<int> { 255, 0, 0 }) : (std::vector<int> { samples[i], samples[i], samples[i] }))
                << (deep ? "16-bit" : "8-bit") << " sample " << samples[i];
            if (r.mutool) {
                EXPECT_EQ(rgb(*r.mutool, 15 + 10 * i, 50), got) << "mutool, " << (deep ? "16-bit" : "8-bit") << " sample " << samples[i];
            }
        }
    }
}

TEST_F(SplashImageFixtureTest, ClippedOutInlineMaskConsumesItsRowsAndHighIndicesTakeHival)
{
    // The inline mask lies outside the clip, so nothing of it is drawn; its
    // data must still be read up to EI or the red square after it is lost.
    // The 2-bit Indexed image has hival 1: samples 2 and 3 take entry 1.
    const std::string content = "q 0 0 5 5 re W n q 20 0 0 20 50 50 cm BI /IM true /W 8 /H 8 ID\n"
                                + std::string("\x00\xff\x00\xff\x00\xff\x00\xff", 8)
                                + "\nEI Q Q 1 0 0 rg 10 10 20 20 re f q 80 0 0 10 10 80 cm /Ix Do Q";
    const Rendered r = render(onePage(content, { { "Ix", "/Width 4 /Height 1 /BitsPerComponent 2 /ColorSpace [/Indexed /DeviceRGB 1 <00FF00 0000FF>]",
                                                   std::string("\x1b", 1) } }));
    ASSERT_FALSE(r.ours.empty());
    EXPECT_EQ(rgb(r.ours, 20, 80), (std::vector<int> { 255, 0, 0 }));
    EXPECT_EQ(rgb(r.ours, 60, 40), (std::vector<int> { 255, 255, 255 }));
    const std::vector<int> green = { 0, 255, 0 }, blue = { 0, 0, 255 };
    EXPECT_EQ(rgb(r.ours, 20, 15), green);
    EXPECT_EQ(rgb(r.ours, 40, 15), blue);
    EXPECT_EQ(rgb(r.ours, 60, 15), blue);
    EXPECT_EQ(rgb(r.ours, 80, 15), blue);
}

TEST_F(SplashImageFixtureTest, GrayIndexedImageOverprintsInCMYK)
{
    // With overprint preview in CMYK8, an Indexed image whose palette uses
    // black only leaves cyan, magenta and yellow of the backdrop alone;
    // an RGB-based palette (not gray-indexed) replaces them.
    for (bool grayPalette : { true, false }) {
        PdfBuilder b;
        const int pages = b.add("<< >>");
        const std::string palette = grayPalette ? "[/Indexed /DeviceCMYK 1 <00000000 000000FF>]" : "[/Indexed /DeviceCMYK 1 <00000000 FF0000FF>]";
        const int image = b.addStream("/Type /XObject /Subtype /Image /Width 2 /Height 1 /BitsPerComponent 8 /ColorSpace " + palette, std::string("\x00\x01", 2));
        const int contents = b.addStream("", "1 0 0 0 k 0 0 100 100 re f /G gs q 80 0 0 80 10 10 cm /Im Do Q");
        const int page = b.add("<< /Type /Page /Parent " + std::to_string(pages) + " 0 R /MediaBox [0 0 100 100] /Resources << /XObject << /Im " + std::to_string(image)
                               + " 0 R >> /ExtGState << /G << /OP true /op true /OPM 1 >> >> >> /Contents " + std::to_string(contents) + " 0 R >>");
        b.set(pages, "<< /Type /Pages /Kids [" + std::to_string(page) + " 0 R] /Count 1 >>");
        b.setRoot(b.add("<< /Type /Catalog /Pages " + std::to_string(pages) + " 0 R >>"));
        TempFile pdf(b.build());
        PDFDoc doc(std::make_unique<GooString>(pdf.path()));
        ASSERT_TRUE(doc.isOk());
        const unsigned char paper[splashMaxColorComps] = {};
        SplashOutputDev dev(splashModeCMYK8, 1, false, paper, true, splashThinLineDefault, true);
        dev.startDoc(&doc);
        doc.displayPage(&dev, 1, 72, 72, 0, false, true, false);
        const SplashBitmap *bm = dev.getBitmap();
        // Sample 1 (black) at x 70, y 50.
        const unsigned char *p = bm->getDataPtr() + 50LL * bm->getRowStride() + 70 * 4;
        EXPECT_EQ(p[3], 255) << grayPalette;
        EXPECT_EQ(p[0], 255) << grayPalette;
        // Sample 0 (no ink at all) at x 30: the cyan stays only when gray-indexed.
        const unsigned char *q = bm->getDataPtr() + 50LL * bm->getRowStride() + 30 * 4;
        EXPECT_EQ(q[0], grayPalette ? 255 : 0) << grayPalette;
    }
}

} // namespace
