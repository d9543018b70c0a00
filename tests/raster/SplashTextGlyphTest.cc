// Glyphs of every font kind drawn by the raster device against mutool on
// the same page: 10, 24 and 48 pixel text with every origin on a whole
// pixel; and quarter-pixel positions against FreeType on the same face.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "fonts/FoFiTrueType.h"
#include "raster/SplashFTFont.h"
#include "raster/SplashFont.h"
#include "tests/raster/SplashFontTestHelpers.h"
#include "tests/raster/SplashTextTestSupport.h"

namespace {

constexpr int sizes[] = { 10, 24, 48 };
constexpr int columns = 16;

// The glyph sheet: glyph i (a string of code bytes) at each size, placed
// with its own text matrix on whole points of a 72 dpi page.
struct Sheet
{
    std::string content;
    int width = 0;
    int height = 0;
};

Sheet glyphSheet(int count, const std::function<std::string(int)> &glyph, const std::string &fontName = "F1")
{
    Sheet sheet;
    sheet.width = 20 + columns * 60;
    int rowsHeight = 0;
    const int rows = (count + columns - 1) / columns;
    for (int size : sizes) {
        rowsHeight += rows * (size * 3 / 2);
    }
    sheet.height = rowsHeight + 40;
    int baseline = sheet.height - 10;
    for (int size : sizes) {
        const int advance = size * 5 / 4;
        sheet.content += "BT /" + fontName + " " + std::to_string(size) + " Tf\n";
        for (int i = 0; i < count; ++i) {
            if (i % columns == 0) {
                baseline -= size * 3 / 2;
            }
            const int x = 10 + (i % columns) * advance;
            sheet.content += "1 0 0 1 " + std::to_string(x) + " " + std::to_string(baseline) + " Tm " + pdfString(glyph(i)) + " Tj\n";
        }
        sheet.content += "ET\n";
    }
    return sheet;
}

// Handed to glyphSheet through a lambda: binding the function itself to the
// std::function trips UBSan's alignment check on ARM, whose Thumb code
// addresses are odd.
std::string singleByte(int i)
{
    return std::string(1, static_cast<char>(0x21 + i));
}

std::string twoByte(int code)
{
    return std::string { static_cast<char>(code >> 8), static_cast<char>(code & 0xff) };
}

struct Comparison
{
    InkAgreement agreement;
    long long oursInk = 0;
    long long theirsInk = 0;
};

// Every page of the document by the device and by mutool at dpi, pixel
// by pixel (radius 0: FreeType's glyphs against MuPDF's) or against the
// 3x3 neighbourhood (radius 1: vector shapes of two rasterizers).
std::vector<Comparison> compareWithMutool(const std::string &pdf, int dpi, int radius)
{
    const std::string path = writeTempPdf(pdf);
    const std::vector<PnmImage> theirs = mutoolPages(path, dpi);
    DeviceRender render(pdf);
    EXPECT_TRUE(render.ok());
    EXPECT_EQ(static_cast<int>(theirs.size()), render.pages());
    std::vector<Comparison> result;
    for (int page = 1; page <= render.pages() && page <= static_cast<int>(theirs.size()); ++page) {
        const PnmImage ours = render.page(page, dpi);
        EXPECT_EQ(ours.width, theirs[page - 1].width);
        EXPECT_EQ(ours.height, theirs[page - 1].height);
        result.push_back({ compareInk(ours, theirs[page - 1], radius), countInk(ours), countInk(theirs[page - 1]) });
    }
    std::remove(path.c_str());
    return result;
}

void expectLikeMutool(const std::string &pdf, const std::string &what, int radius = 0)
{
    const std::vector<Comparison> pages = compareWithMutool(pdf, 72, radius);
    ASSERT_FALSE(pages.empty()) << what;
    for (size_t i = 0; i < pages.size(); ++i) {
        const Comparison &c = pages[i];
        std::printf("%s, page %zu: %.2f%% of %lld ink pixels within 16 levels (ink %lld ours, %lld mutool)\n", what.c_str(), i + 1, 100 * c.agreement.share(),
                    c.agreement.inkPixels, c.oursInk, c.theirsInk);
        EXPECT_GT(c.theirsInk, 1000) << what << " page " << i + 1;
        EXPECT_GE(c.agreement.share(), 0.995) << what << " page " << i + 1;
    }
}

std::string descriptor(TextPdf &pdf, const std::string &name, int flags, const std::string &fontFileEntry)
{
    return std::to_string(pdf.add("<< /Type /FontDescriptor /FontName /" + name + " /Flags " + std::to_string(flags)
                                  + " /FontBBox [-300 -300 1300 1000] /ItalicAngle 0 /Ascent 900 /Descent -250 /CapHeight 700 /StemV 80 " + fontFileEntry + " >>"))
            + " 0 R";
}

// A simple font of the 94 codes 0x21-0x7e over an embedded program.
std::string simpleFontPdf(const std::string &subtype, const std::string &baseFont, int flags, const std::string &fontFileKey, const std::string &fontFileEntries,
                          const std::string &program, const std::string &extra = "")
{
    TextPdf pdf;
    const int file = pdf.addStream(fontFileEntries, program);
    const std::string fd = descriptor(pdf, baseFont, flags, "/" + fontFileKey + " " + std::to_string(file) + " 0 R");
    const int font = pdf.add("<< /Type /Font /Subtype /" + subtype + " /BaseFont /" + baseFont + " /FirstChar 33 /LastChar 126 /Widths " + uniformWidths(33, 126)
                             + " /FontDescriptor " + fd + " " + extra + " >>");
    const Sheet sheet = glyphSheet(94, [](int i) { return singleByte(i); });
    pdf.addPage("/Font << /F1 " + std::to_string(font) + " 0 R >>", sheet.content, sheet.width, sheet.height);
    return pdf.build();
}

std::string cffOf(const std::string &otfPath)
{
    const std::string otf = readFileBytes(otfPath);
    auto tt = FoFiTrueType::make(reinterpret_cast<const unsigned char *>(otf.data()), static_cast<int>(otf.size()));
    const unsigned char *start = nullptr;
    int length = 0;
    if (!tt || !tt->getCFFBlock(&start, &length)) {
        return {};
    }
    return std::string(reinterpret_cast<const char *>(start), static_cast<size_t>(length));
}

} // namespace

TEST_F(SplashTextTest, EmbeddedSimpleFontsMatchMutool)
{
    const std::string t1 = readFileBytes(urwType1Fonts + "NimbusSans-Regular.t1");
    ASSERT_FALSE(t1.empty());
    const std::string t1Lengths = "/Length1 " + std::to_string(t1.size()) + " /Length2 0 /Length3 0";
    const std::string cff = cffOf(urwOpenTypeFonts + "NimbusRoman-Regular.otf");
    ASSERT_FALSE(cff.empty());
    const std::string otf = readFileBytes(urwOpenTypeFonts + "NimbusSans-Bold.otf");
    const std::string ttf = readFileBytes(dejaVuSans);
    ASSERT_FALSE(ttf.empty());
    const std::string ttfLength = "/Length1 " + std::to_string(ttf.size());

    struct Case
    {
        const char *what;
        std::string pdf;
    };
    const Case cases[] = {
        { "Type 1 (FontFile)", simpleFontPdf("Type1", "NimbusSans-Regular", 32, "FontFile", t1Lengths, t1) },
        { "CFF (FontFile3 Type1C)", simpleFontPdf("Type1", "NimbusRoman-Regular", 34, "FontFile3", "/Subtype /Type1C", cff) },
        { "OpenType CFF (FontFile3 OpenType)", simpleFontPdf("Type1", "NimbusSans-Bold", 32, "FontFile3", "/Subtype /OpenType", otf) },
        { "TrueType, non-symbolic", simpleFontPdf("TrueType", "DejaVuSans", 32, "FontFile2", ttfLength, ttf, "/Encoding /WinAnsiEncoding") },
        { "TrueType, symbolic", simpleFontPdf("TrueType", "DejaVuSans", 4, "FontFile2", ttfLength, ttf) },
    };
    for (const Case &c : cases) {
        expectLikeMutool(c.pdf, c.what);
    }
}

TEST_F(SplashTextTest, EmbeddedCIDFontsMatchMutool)
{
    const std::string ttf = readFileBytes(ipaGothic);
    ASSERT_FALSE(ttf.empty());
    {
        TextPdf pdf;
        std::vector<int> gids;
        for (int i = 0; i < 64; ++i) {
            gids.push_back(20 + i * 151);
        }
        const int file = pdf.addStream("/Length1 " + std::to_string(ttf.size()), ttf);
        const std::string fd = descriptor(pdf, "IPAGothic", 4, "/FontFile2 " + std::to_string(file) + " 0 R");
        const int cidFont = pdf.add("<< /Type /Font /Subtype /CIDFontType2 /BaseFont /IPAGothic /CIDToGIDMap /Identity /FontDescriptor " + fd
                                    + " /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> /DW 1000 >>");
        const int font = pdf.add("<< /Type /Font /Subtype /Type0 /BaseFont /IPAGothic /Encoding /Identity-H /DescendantFonts [" + std::to_string(cidFont) + " 0 R] >>");
        const Sheet sheet = glyphSheet(static_cast<int>(gids.size()), [&](int i) { return twoByte(gids[i]); });
        pdf.addPage("/Font << /F1 " + std::to_string(font) + " 0 R >>", sheet.content, sheet.width, sheet.height);
        expectLikeMutool(pdf.build(), "CIDFontType2 (FontFile2, identity CIDToGIDMap)");
    }
    {
        // fontTools makes it from a urw face: glyph g becomes CID g + 100.
        const std::string cff = fontFixture("cid-cff", urwOpenTypeFonts + "NimbusSans-Italic.otf");
        ASSERT_FALSE(cff.empty());
        TextPdf pdf;
        const int file = pdf.addStream("/Subtype /CIDFontType0C", cff);
        const std::string fd = descriptor(pdf, "NimbusSans-Italic", 4, "/FontFile3 " + std::to_string(file) + " 0 R");
        const int cidFont = pdf.add("<< /Type /Font /Subtype /CIDFontType0 /BaseFont /NimbusSans-Italic /FontDescriptor " + fd
                                    + " /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> /DW 1000 >>");
        const int font = pdf.add("<< /Type /Font /Subtype /Type0 /BaseFont /NimbusSans-Italic /Encoding /Identity-H /DescendantFonts [" + std::to_string(cidFont) + " 0 R] >>");
        const Sheet sheet = glyphSheet(94, [](int i) { return twoByte(101 + i); });
        pdf.addPage("/Font << /F1 " + std::to_string(font) + " 0 R >>", sheet.content, sheet.width, sheet.height);
        expectLikeMutool(pdf.build(), "CIDFontType0 (FontFile3 CIDFontType0C)");
    }
}

// The 14 standard fonts without programs: the urw-base35 faces here,
// MuPDF's own copies of the same faces there.
TEST_F(SplashTextTest, StandardFontsMatchMutool)
{
    const char *names[] = { "Times-Roman",     "Times-Bold",          "Times-Italic", "Times-BoldItalic",     "Helvetica", "Helvetica-Bold", "Helvetica-Oblique",
                            "Helvetica-BoldOblique", "Courier", "Courier-Bold", "Courier-Oblique", "Courier-BoldOblique", "Symbol",    "ZapfDingbats" };
    TextPdf pdf;
    const Sheet sheet = glyphSheet(94, [](int i) { return singleByte(i); });
    for (const char *name : names) {
        const int font = pdf.add(std::string("<< /Type /Font /Subtype /Type1 /BaseFont /") + name + " >>");
        pdf.addPage("/Font << /F1 " + std::to_string(font) + " 0 R >>", sheet.content, sheet.width, sheet.height);
    }
    const std::vector<Comparison> pages = compareWithMutool(pdf.build(), 72, 0);
    ASSERT_EQ(pages.size(), std::size(names));
    InkAgreement all;
    for (size_t i = 0; i < pages.size(); ++i) {
        const Comparison &c = pages[i];
        std::printf("%s: %.2f%% of %lld ink pixels within 16 levels\n", names[i], 100 * c.agreement.share(), c.agreement.inkPixels);
        EXPECT_GT(c.theirsInk, 1000) << names[i];
        // The curve-heavy Symbol faces differ at single edge pixels between
        // the two rasterizers (99.4%); a wrong face or a shifted glyph falls
        // far below this.
        EXPECT_GE(c.agreement.share(), 0.993) << names[i];
        all.inkPixels += c.agreement.inkPixels;
        all.agreeing += c.agreement.agreeing;
    }
    std::printf("all 14: %.2f%%\n", 100 * all.share());
    EXPECT_GE(all.share(), 0.995);
}

TEST_F(SplashTextTest, Type3GlyphsMatchMutool)
{
    TextPdf pdf;
    const char *procs[] = {
        "1000 0 0 0 750 750 d1 0 0 750 750 re f",
        "1000 0 0 0 750 750 d1 0 0 m 750 0 l 375 750 l h f",
        "1000 0 0 0 750 750 d1 375 750 m 582 750 750 582 750 375 c 750 168 582 0 375 0 c 168 0 0 168 0 375 c 0 582 168 750 375 750 c h "
        "375 600 m 251 600 150 499 150 375 c 150 251 251 150 375 150 c 499 150 600 251 600 375 c 600 499 499 600 375 600 c h f*",
        "1000 0 0 0 750 750 d1 60 w 30 30 m 720 720 l 30 720 m 720 30 l S",
    };
    const int font = addType3Font(pdf, "0 0 750 750", { std::begin(procs), std::end(procs) }, 33);
    const Sheet sheet = glyphSheet(4 * 8, [](int i) { return singleByte(i % 4); });
    pdf.addPage("/Font << /F1 " + std::to_string(font) + " 0 R >>", sheet.content, sheet.width, sheet.height);
    // The glyph procedures are vector fills, not FreeType glyphs.
    expectLikeMutool(pdf.build(), "Type 3", 1);
}

// Text at x + q/4 pixels is FreeType's rendering of the face with an offset
// of q quarter pixels: the anti-aliased coverage lands on the page as ink.
TEST_F(SplashTextTest, QuarterPositionsAreFreeTypeOffsets)
{
    const std::string path = urwOpenTypeFonts + "NimbusSans-Regular.otf";
    ReferenceFace ref(path);
    ASSERT_TRUE(ref.face);
    const unsigned int gid = FT_Get_Name_Index(ref.face, const_cast<char *>("R"));
    ASSERT_GT(gid, 0u);
    TextPdf pdf;
    const int font = pdf.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    // At 72 dpi a point is a pixel: x = 20.25 is column 20 at quarter 1.
    std::string content = "0 g BT /F1 24 Tf ";
    for (int q = 0; q < 4; ++q) {
        content += "1 0 0 1 " + std::to_string(20 + 40 * q) + "." + std::to_string(q * 25) + " 40 Tm (R) Tj ";
    }
    pdf.addPage("/Font << /F1 " + std::to_string(font) + " 0 R >>", content + "ET", 200, 64);
    DeviceRender render(pdf.build(), splashModeMono8);
    const PnmImage page = render.page(1, 72);
    // The font matrix in device pixels (y down) divided as FreeType takes it.
    const double m[4] = { 24, 0, 0, 24 };
    for (int q = 0; q < 4; ++q) {
        const ReferenceGlyph g = ref.render(gid, 24, m, q * 16, true);
        ASSERT_TRUE(g.ok);
        int worst = 0;
        for (int y = 0; y < g.h; ++y) {
            for (int x = 0; x < g.w; ++x) {
                const int px = 20 + 40 * q + g.left + x;
                const int py = 64 - 40 - g.top + y;
                const int expected = 255 - g.rows[static_cast<size_t>(y) * g.w + x];
                worst = std::max(worst, std::abs(page.pixel(px, py)[0] - expected));
            }
        }
        // Black over white through the pipe: 255 - coverage, to rounding.
        EXPECT_LE(worst, 1) << "quarter " << q;
    }
}
