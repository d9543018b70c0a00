// Text render modes in the raster device: fill through the glyph cache,
// stroke and fill+stroke through outlines, clips collected until the end
// of the text object, invisible text; and fonts loaded lazily.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "raster/SplashFont.h"
#include "tests/raster/SplashTextTestSupport.h"
#include "tests/support/ErrorCapture.h"

namespace {

// Big "O" and "W" in Helvetica in render mode r, red fill and blue stroke,
// then a green band across them that clipping modes confine to the glyphs.
std::string modePage(int mode, const std::string &lineWidth = "1.5")
{
    TextPdf pdf;
    const int font = pdf.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    const std::string content = "1 0 0 rg 0 0 1 RG " + lineWidth + " w BT /F1 64 Tf " + std::to_string(mode) + " Tr 1 0 0 1 12 20 Tm (OW) Tj ET 0 1 0 rg 0 40 200 16 re f";
    pdf.addPage("/Font << /F1 " + std::to_string(font) + " 0 R >>", content, 180, 90);
    return pdf.build();
}

struct Inks
{
    long long red = 0, blue = 0, green = 0;
};

Inks inks(const PnmImage &img)
{
    Inks n;
    for (int y = 0; y < img.height; ++y) {
        for (int x = 0; x < img.width; ++x) {
            const unsigned char *p = img.pixel(x, y);
            n.red += p[0] > 128 && p[1] < 64 && p[2] < 64;
            n.green += p[1] > 128 && p[0] < 64 && p[2] < 64;
            // Thin blue lines come anti-aliased: blue well above the rest.
            n.blue += p[2] > std::max(p[0], p[1]) + 40;
        }
    }
    return n;
}

} // namespace

TEST_F(SplashTextTest, RenderModesMatchMutool)
{
    const long long bandArea = 180 * 16;
    for (int mode = 0; mode < 8; ++mode) {
        const std::string pdf = modePage(mode);
        const std::string path = writeTempPdf(pdf);
        DeviceRender render(pdf);
        const PnmImage ours = render.page(1, 72);
        const std::optional<PnmImage> theirs = mutoolPageImage(path, 1, 72);
        ASSERT_TRUE(theirs);
        const PixelComparison cmp = comparePixels(ours, *theirs);
        std::printf("mode %d: %s\n", mode, cmp.describe().c_str());
        EXPECT_GE(cmp.share(), 0.98) << "mode " << mode;
        EXPECT_LE(cmp.boxDistance, 1) << "mode " << mode;

        const Inks n = inks(ours);
        const bool fills = mode == 0 || mode == 2 || mode == 4 || mode == 6;
        const bool strokes = mode == 1 || mode == 2 || mode == 5 || mode == 6;
        EXPECT_EQ(n.red > 200, fills) << "mode " << mode;
        EXPECT_EQ(n.blue > 50, strokes) << "mode " << mode;
        if (mode >= 4) {
            // The band survives only inside the glyphs.
            EXPECT_GT(n.green, 50) << "mode " << mode;
            EXPECT_LT(n.green, bandArea / 2) << "mode " << mode;
        } else {
            EXPECT_GT(n.green, bandArea * 3 / 4) << "mode " << mode;
        }
    }
}

// A glyph stroked with line width 0 is stroked 1 / (vertical resolution)
// wide in user space, as if that width had been set.
TEST_F(SplashTextTest, ZeroWidthGlyphStrokes)
{
    for (double dpi : { 72.0, 200.0 }) {
        DeviceRender zero(modePage(1, "0"));
        DeviceRender explicitWidth(modePage(1, std::to_string(1 / dpi)));
        const PnmImage a = zero.page(1, dpi);
        const PnmImage b = explicitWidth.page(1, dpi);
        EXPECT_GT(inks(a).blue, 20) << dpi;
        EXPECT_EQ(a.pixels, b.pixels) << dpi;
    }
}

// The font loads at the first glyph after a font change, not at Tf, and
// text too large for the page resolution is not drawn at all.
TEST_F(SplashTextTest, FontsLoadAtTheFirstGlyph)
{
    TextPdf pdf;
    const int font = pdf.add("<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman >>");
    // 10 x (72 + 72) = 1440 pixels is the largest size drawn at 72 dpi.
    pdf.addPage("/Font << /F1 " + std::to_string(font) + " 0 R >>", "BT /F1 12 Tf ET", 100, 100);
    pdf.addPage("/Font << /F1 " + std::to_string(font) + " 0 R >>", "0 g BT /F1 12 Tf 10 10 Td (x) Tj ET", 100, 100);
    pdf.addPage("/Font << /F1 " + std::to_string(font) + " 0 R >>", "0 g BT /F1 1441 Tf -100 -100 Td (.) Tj ET", 100, 100);
    pdf.addPage("/Font << /F1 " + std::to_string(font) + " 0 R >>", "0 g BT /F1 1439 Tf -100 -100 Td (.) Tj ET", 100, 100);
    DeviceRender render(pdf.build());
    render.page(1, 72);
    EXPECT_EQ(render.dev.getCurrentFont(), nullptr);
    EXPECT_GT(countInk(render.page(2, 72)), 5);
    EXPECT_NE(render.dev.getCurrentFont(), nullptr);
    EXPECT_EQ(countInk(render.page(3, 72)), 0);
    EXPECT_EQ(render.dev.getCurrentFont(), nullptr);
    EXPECT_GT(countInk(render.page(4, 72)), 100);
}

// A substitute that is wider than the document's widths is narrowed to
// them by the width of "m"; a symbolic font is left alone.
TEST_F(SplashTextTest, SubstitutesAreNarrowedToTheDocumentWidths)
{
    int widths[2] = {};
    for (int symbolic = 0; symbolic < 2; ++symbolic) {
        // Fixed pitch: Courier stands in, whose "m" is 600 units wide; the
        // document says 400.
        const int flags = 1 | (symbolic ? 4 : 32);
        TextPdf pdf;
        const int fd = pdf.add("<< /Type /FontDescriptor /FontName /SomeMono /Flags " + std::to_string(flags)
                               + " /FontBBox [0 -200 1000 900] /ItalicAngle 0 /Ascent 900 /Descent -200 /CapHeight 700 /StemV 80 >>");
        const int font = pdf.add("<< /Type /Font /Subtype /Type1 /BaseFont /SomeMono /FirstChar 109 /LastChar 109 /Widths [400] /Encoding /WinAnsiEncoding /FontDescriptor "
                                 + std::to_string(fd) + " 0 R >>");
        pdf.addPage("/Font << /F1 " + std::to_string(font) + " 0 R >>", "0 g BT /F1 100 Tf 10 20 Td (m) Tj ET", 200, 120);
        DeviceRender render(pdf.build());
        const InkBox box = inkBox(render.page(1, 72));
        ASSERT_FALSE(box.empty());
        widths[symbolic] = box.x1 - box.x0 + 1;
    }
    EXPECT_GT(widths[1], 50);
    EXPECT_NEAR(widths[0], widths[1] * 400 / 600, 2);
}

// A TrueType program standing in for a font of another kind draws nothing
// for codes without a glyph; the same program embedded as the document's
// own TrueType font draws its missing-glyph shape for them.
TEST_F(SplashTextTest, TrueTypeSubstitutesDrawNothingForMissingGlyphs)
{
    const std::string dir = processTempDir() + "/text-ttf-standard-fonts";
    std::filesystem::create_directories(dir);
    std::filesystem::remove(dir + "/NimbusSans-Regular.otf");
    std::filesystem::create_symlink(dejaVuSans, dir + "/NimbusSans-Regular.otf");
    GlobalParams::setFontDir(dir + "/");

    // Code 127 names a glyph that no font has.
    const std::string encoding = "<< /Type /Encoding /BaseEncoding /WinAnsiEncoding /Differences [127 /no.such.glyph] >>";
    const std::string content = "0 g BT /F1 40 Tf 10 20 Td <7f> Tj ET";
    TextPdf substituted;
    const int helvetica = substituted.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding " + encoding + " >>");
    substituted.addPage("/Font << /F1 " + std::to_string(helvetica) + " 0 R >>", content + " BT /F1 40 Tf 50 20 Td (A) Tj ET", 120, 70);
    DeviceRender sub(substituted.build());
    const PnmImage subPage = sub.page(1, 72);
    const InkBox subBox = inkBox(subPage);
    ASSERT_FALSE(subBox.empty()) << "the substitute draws its A";
    EXPECT_GE(subBox.x0, 50) << "nothing for code 127";

    TextPdf embedded;
    const std::string program = readFileBytes(dejaVuSans);
    const int file = embedded.addStream("/Length1 " + std::to_string(program.size()), program);
    const int fd = embedded.add("<< /Type /FontDescriptor /FontName /DejaVuSans /Flags 32 /FontBBox [-1021 -463 1793 1232] /ItalicAngle 0 /Ascent 928 /Descent -236 /CapHeight 700 "
                                "/StemV 80 /FontFile2 "
                                + std::to_string(file) + " 0 R >>");
    const int font = embedded.add("<< /Type /Font /Subtype /TrueType /BaseFont /DejaVuSans /Encoding " + encoding + " /FontDescriptor " + std::to_string(fd) + " 0 R >>");
    embedded.addPage("/Font << /F1 " + std::to_string(font) + " 0 R >>", content, 120, 70);
    DeviceRender emb(embedded.build());
    EXPECT_GT(countInk(emb.page(1, 72)), 50) << "the missing-glyph shape of the document's own TrueType font";
}

// Glyphs land the same in every colour mode: the three RGB memory orders
// give one image, gray follows the colour's gray value, and the 1-bit and
// CMYK pages put their ink where the RGB page has it.
TEST_F(SplashTextTest, GlyphsInEveryColourMode)
{
    TextPdf pdf;
    const int font = pdf.add("<< /Type /Font /Subtype /Type1 /BaseFont /Times-Bold >>");
    const int t3 = addType3Font(pdf, "0 0 750 750", { "1000 0 0 0 750 750 d1 0 0 750 375 re f" });
    pdf.addPage("/Font << /F1 " + std::to_string(font) + " 0 R /F2 " + std::to_string(t3) + " 0 R >>",
                "0.8 0.1 0.3 rg BT /F1 30 Tf 10 20 Td (Rgb) Tj /F2 30 Tf (aa) Tj ET", 160, 60);
    const std::string bytes = pdf.build();
    DeviceRender rgb(bytes, splashModeRGB8);
    const PnmImage reference = rgb.page(1, 72);
    const InkBox referenceBox = inkBox(reference);
    ASSERT_FALSE(referenceBox.empty());
    for (SplashColorMode mode : { splashModeBGR8, splashModeXBGR8 }) {
        DeviceRender other(bytes, mode);
        EXPECT_EQ(other.page(1, 72).pixels, reference.pixels) << "mode " << mode;
    }
    for (SplashColorMode mode : { splashModeMono8, splashModeMono1, splashModeCMYK8 }) {
        DeviceRender other(bytes, mode);
        const InkBox box = inkBox(other.page(1, 72), mode == splashModeMono8 ? 250 : 224);
        EXPECT_LE(std::abs(box.x0 - referenceBox.x0), 1) << "mode " << mode;
        EXPECT_LE(std::abs(box.x1 - referenceBox.x1), 1) << "mode " << mode;
        EXPECT_LE(std::abs(box.y0 - referenceBox.y0), 1) << "mode " << mode;
        EXPECT_LE(std::abs(box.y1 - referenceBox.y1), 1) << "mode " << mode;
    }
}
