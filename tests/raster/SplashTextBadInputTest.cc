// Hostile text for the raster device: absurd font boxes and sizes, broken
// font programs, huge text clips and deeply nested Type 3 glyphs. Each
// renders without crash, hang or font-sized allocation, with the messages
// the device gives.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "raster/SplashFont.h"
#include "raster/T3FontCache.h"
#include "tests/raster/SplashTextTestSupport.h"
#include "tests/support/ErrorCapture.h"

namespace {

// 10^e written out: content streams have no exponent notation.
std::string power(int e)
{
    return e >= 0 ? "1" + std::string(static_cast<size_t>(e), '0') : "0." + std::string(static_cast<size_t>(-e - 1), '0') + "1";
}

std::string fontResources(int font)
{
    return "/Font << /F1 " + std::to_string(font) + " 0 R >>";
}

std::string embeddedTrueType(TextPdf &pdf, const std::string &name, const std::string &program, int flags = 32)
{
    const int file = pdf.addStream("/Length1 " + std::to_string(program.size()), program);
    const int fd = pdf.add("<< /Type /FontDescriptor /FontName /" + name + " /Flags " + std::to_string(flags)
                           + " /FontBBox [0 -200 1000 900] /ItalicAngle 0 /Ascent 900 /Descent -200 /CapHeight 700 /StemV 80 /FontFile2 " + std::to_string(file) + " 0 R >>");
    return std::to_string(pdf.add("<< /Type /Font /Subtype /TrueType /BaseFont /" + name + " /FirstChar 32 /LastChar 126 /Widths " + uniformWidths(32, 126, 600)
                                  + " /Encoding /WinAnsiEncoding /FontDescriptor " + std::to_string(fd) + " 0 R >>"));
}

} // namespace

// Type 3 font boxes from nowhere: the cache falls back to 100 x 100 slots
// (or its own small box) and the glyphs still draw.
TEST_F(SplashTextTest, AbsurdType3FontBoxes)
{
    const std::string boxes[] = { "-" + power(30) + " -" + power(30) + " " + power(30) + " " + power(30), "0 0 " + power(6) + " " + power(6), "0 0 " + power(9) + " 1",
                                  power(30) + " " + power(30) + " " + power(30) + " " + power(30), "-2147483648 -2147483648 2147483647 2147483647", "0 0 " + power(-30) + " 1" };
    for (const std::string &box : boxes) {
        TextPdf pdf;
        const int font = addType3Font(pdf, box, { "1000 0 0 0 750 750 d1 0 0 750 750 re f" });
        pdf.addPage(fontResources(font), "0 g BT /F1 24 Tf 20 40 Td (aa) Tj ET", 100, 100);
        ErrorCapture errors;
        DeviceRender render(pdf.build());
        const PnmImage page = render.page(1, 72);
        ASSERT_EQ(render.dev.getNumType3Caches(), 1) << box;
        const T3FontCache *cache = render.dev.getType3Cache(0);
        EXPECT_LE(static_cast<long long>(cache->glyphW) * cache->glyphH, 100000) << box;
        EXPECT_GT(countInk(page), 2 * 250) << box;
    }
}

// A face claiming the largest possible box would need megabyte glyph
// slots: its cache is off and glyphs render per call, still like mutool.
TEST_F(SplashTextTest, AbsurdFaceBoxesTurnTheGlyphCacheOff)
{
    // 19999 units: a bit more is taken for a 16.16 box.
    const std::string program = fontFixture("big-bbox", dejaVuSans);
    ASSERT_FALSE(program.empty());
    TextPdf pdf;
    const std::string font = embeddedTrueType(pdf, "BigBox", program);
    pdf.addPage("/Font << /F1 " + font + " 0 R >>", "0 g BT /F1 48 Tf 10 20 Td (Boxes) Tj ET", 200, 80);
    const std::string bytes = pdf.build();
    DeviceRender render(bytes);
    const PnmImage ours = render.page(1, 72);
    ASSERT_NE(render.dev.getCurrentFont(), nullptr);
    EXPECT_FALSE(render.dev.getCurrentFont()->isCacheOn());
    const std::string path = writeTempPdf(bytes);
    const std::optional<PnmImage> theirs = mutoolPageImage(path, 1, 72);
    ASSERT_TRUE(theirs);
    const PixelComparison cmp = comparePixels(ours, *theirs);
    EXPECT_GE(cmp.share(), 0.995) << cmp.describe();
}

// Sizes and matrices that overflow: nothing drawn where the size is out
// of range or not a number, no crash or huge allocation anywhere.
TEST_F(SplashTextTest, AbsurdFontSizesAndMatrices)
{
    struct Case
    {
        std::string content;
        bool draws;
    };
    const std::string e30 = power(30), e308 = power(308);
    const Case cases[] = {
        { "BT /F1 " + e30 + " Tf 10 10 Td (A) Tj ET", false },
        { "BT /F1 -" + e30 + " Tf 10 10 Td (A) Tj ET", false },
        { "BT /F1 " + e308 + " Tf " + e308 + " 0 0 " + e308 + " 0 0 Tm (A) Tj ET", false },
        // inf - inf: a NaN size.
        { e308 + " " + e308 + " -" + e308 + " " + e308 + " 0 0 cm BT /F1 " + e308 + " Tf " + e308 + " " + e308 + " " + e308 + " -" + e308 + " 0 0 Tm (A) Tj ET", false },
        { "BT /F1 12 Tf " + e30 + " Tz 10 10 Td (A) Tj ET", false },
        { "BT /F1 12 Tf 0 0 0 0 10 10 Tm (A) Tj ET", false },
        { "BT /F1 " + power(-30) + " Tf 10 10 Td (A) Tj ET", false },
        { "BT /F1 12 Tf " + e30 + " " + e30 + " Td (A) Tj ET", false },
        { "BT /F1 12 Tf 2 Tr " + power(-300) + " w 10 10 Td (A) Tj ET", true },
        // No font, no clip outline: the text clips everything, as glyphs
        // without outlines do.
        { "BT /F1 12 Tf 7 Tr " + e30 + " 0 0 " + e30 + " 10 10 Tm (A) Tj ET 10 10 50 50 re f", false },
        { "BT /F1 12 Tf 10 10 Td (A) Tj ET", true },
    };
    for (const Case &c : cases) {
        TextPdf pdf;
        const int font = pdf.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
        const int t3 = addType3Font(pdf, "0 0 750 750", { "1000 0 0 0 750 750 d1 0 0 750 750 re f" }, 65);
        pdf.addPage("/Font << /F1 " + std::to_string(font) + " 0 R >>", "0 g " + c.content, 100, 100);
        pdf.addPage("/Font << /F1 " + std::to_string(t3) + " 0 R >>", "0 g " + c.content, 100, 100);
        DeviceRender render(pdf.build());
        const PnmImage page = render.page(1, 72);
        EXPECT_EQ(countInk(page) > 0, c.draws) << c.content;
        render.page(2, 72);
    }
}

// Font programs that do not load: the device says so and tries once more
// without the embedded program, drawing with a substitute.
TEST_F(SplashTextTest, BrokenEmbeddedFonts)
{
    const std::string dejaVu = readFileBytes(dejaVuSans);
    struct Case
    {
        const char *what;
        std::string program;
    };
    const Case cases[] = {
        { "garbage", std::string(4000, '\x5a') },
        { "truncated", dejaVu.substr(0, 3000) },
        { "empty", "" },
        { "a table directory promising 4000 tables", std::string("\x00\x01\x00\x00\x0f\xa0", 6) + std::string(64, '\xff') },
    };
    for (const Case &c : cases) {
        TextPdf pdf;
        const std::string font = embeddedTrueType(pdf, "Broken", c.program);
        pdf.addPage("/Font << /F1 " + font + " 0 R >>", "0 g BT /F1 24 Tf 10 20 Td (Text) Tj ET", 120, 60);
        ErrorCapture errors;
        DeviceRender render(pdf.build());
        const PnmImage page = render.page(1, 72);
        EXPECT_TRUE(errors.contains(syntaxError, "Couldn't create a font for 'Broken'")) << c.what;
        EXPECT_GT(countInk(page), 100) << c.what << ": the substitute draws";
    }

    {
        // The program reference leads to no stream: a substitute draws.
        TextPdf pdf;
        const int notAStream = pdf.add("42");
        const int fd = pdf.add("<< /Type /FontDescriptor /FontName /NoStream /Flags 32 /FontBBox [0 -200 1000 900] /ItalicAngle 0 /Ascent 900 /Descent -200 /CapHeight 700 "
                               "/StemV 80 /FontFile2 "
                               + std::to_string(notAStream) + " 0 R >>");
        const int font = pdf.add("<< /Type /Font /Subtype /TrueType /BaseFont /NoStream /Encoding /WinAnsiEncoding /FontDescriptor " + std::to_string(fd) + " 0 R >>");
        pdf.addPage(fontResources(font), "0 g BT /F1 24 Tf 10 20 Td (Text) Tj ET", 120, 60);
        pdf.addPage(fontResources(font), "0 g BT /F1 24 Tf 10 20 Td (Text) Tj ET", 120, 60);
        DeviceRender render(pdf.build());
        EXPECT_GT(countInk(render.page(1, 72)), 100);
        EXPECT_GT(countInk(render.page(2, 72)), 100);
    }
    {
        // A CID TrueType with a broken program and no collection to find a
        // substitute by: one message and nothing drawn, page after page.
        TextPdf pdf;
        const int file = pdf.addStream("", std::string(3000, '\x33'));
        const int fd = pdf.add("<< /Type /FontDescriptor /FontName /BrokenCID /Flags 4 /FontBBox [0 -200 1000 900] /ItalicAngle 0 /Ascent 900 /Descent -200 /CapHeight 700 "
                               "/StemV 80 /FontFile2 "
                               + std::to_string(file) + " 0 R >>");
        const int cidFont = pdf.add("<< /Type /Font /Subtype /CIDFontType2 /BaseFont /BrokenCID /FontDescriptor " + std::to_string(fd)
                                    + " /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> >>");
        const int font = pdf.add("<< /Type /Font /Subtype /Type0 /BaseFont /BrokenCID /Encoding /Identity-H /DescendantFonts [" + std::to_string(cidFont) + " 0 R] >>");
        pdf.addPage(fontResources(font), "0 g BT /F1 24 Tf 10 20 Td <00410042> Tj ET", 120, 60);
        ErrorCapture errors;
        DeviceRender render(pdf.build());
        EXPECT_EQ(countInk(render.page(1, 72)), 0);
        int messages = 0;
        for (const ErrorCapture::Record &r : errors.records()) {
            messages += r.text.find("a font for 'BrokenCID'") != std::string::npos;
        }
        EXPECT_EQ(messages, 1);
    }
}

// 10^5 glyphs in clip mode make one text clip at the end of the text
// object; what is filled afterwards shows only inside the glyphs.
TEST_F(SplashTextTest, HundredThousandGlyphTextClip)
{
    TextPdf pdf;
    const int font = pdf.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold >>");
    std::string content = "BT /F1 4 Tf 7 Tr 4 TL 2 398 Td ";
    const std::string line = "(" + std::string(100, 'W') + ") '\n";
    for (int i = 0; i < 1000; ++i) {
        content += line;
        if (i % 100 == 99) {
            content += "1 0 0 1 2 398 Tm ";
        }
    }
    content += "ET 0 0 1 rg 0 0 400 400 re f";
    pdf.addPage(fontResources(font), content, 400, 400);
    DeviceRender render(pdf.build());
    const PnmImage page = render.page(1, 72);
    const long long ink = countInk(page);
    EXPECT_GT(ink, 400 * 400 / 10);
    EXPECT_LT(ink, 400 * 400 * 9 / 10);
}

// Glyph procedures that show the next glyph of their own font, 120 deep:
// the interpreter stops at its nesting limit, every glyph frame is
// unwound, and the next page draws into the page bitmap again.
TEST_F(SplashTextTest, Type3GlyphsNestedPastTheLimit)
{
    for (const char *setup : { "1000 0 0 0 750 750 d1", "1000 0 d0" }) {
        TextPdf pdf;
        std::vector<std::string> procs;
        const int first = 1;
        const int depth = 120;
        for (int i = 0; i < depth; ++i) {
            char next[8];
            std::snprintf(next, sizeof(next), "\\%03o", first + i + 1);
            procs.push_back(std::string(setup) + " 0 0 750 750 re f BT /T3 0.9 Tf (" + next + ") Tj ET");
        }
        // The font's Resources name the font itself, as a self reference.
        const int self = pdf.builder.nextNumber() + depth;
        const int font = addType3Font(pdf, "0 0 750 750", procs, first, "/Resources << /Font << /T3 " + std::to_string(self) + " 0 R >> >>");
        ASSERT_EQ(font, self);
        pdf.addPage(fontResources(font), "0 g BT /F1 24 Tf 10 20 Td <01> Tj ET", 100, 60);
        pdf.addPage("", "0 g 10 10 20 20 re f", 100, 60);
        DeviceRender render(pdf.build());
        EXPECT_GT(countInk(render.page(1, 72)), 100) << setup;
        const PnmImage second = render.page(2, 72);
        EXPECT_EQ(countInk(second), 400) << setup;
        EXPECT_EQ(render.dev.getBitmap()->getWidth(), 100);
    }
}
