// Type 3 glyphs in the raster device: the glyph caches, the glyphs that
// are drawn directly instead, the eight-font limit, and real files.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "raster/T3FontCache.h"
#include "tests/raster/SplashTextTestSupport.h"
#include "tests/support/ErrorCapture.h"

namespace {

const std::string square = "1000 0 0 0 750 750 d1 0 0 750 750 re f";

// Text of code 'a' in font /F1 at size 24 with its origin at (x, y).
std::string showAt(const std::string &x, const std::string &y, const std::string &text = "a", const std::string &font = "F1")
{
    return "BT /" + font + " 24 Tf 1 0 0 1 " + x + " " + y + " Tm (" + text + ") Tj ET\n";
}

std::string onePage(TextPdf &pdf, const std::string &fonts, const std::string &content, int width = 200, int height = 100)
{
    pdf.addPage("/Font << " + fonts + " >>", content, width, height);
    return pdf.build();
}

std::string fontRef(const std::string &name, int num)
{
    return "/" + name + " " + std::to_string(num) + " 0 R ";
}

// Slots of a cache that hold a glyph.
int validSlots(const T3FontCache &cache)
{
    int n = 0;
    for (int i = 0; cache.cacheTags && i < cache.cacheSets * cache.cacheAssoc; ++i) {
        n += (cache.cacheTags[i].mru & T3FontCache::slotValid) ? 1 : 0;
    }
    return n;
}

} // namespace

// Without a font box the cache guesses 30 x 45 pixels around the origin
// plus the margins: 34 x 49 slots at a whole-pixel origin, one more each
// way at a fractional one.
TEST_F(SplashTextTest, Type3CacheSlotsWithoutAFontBox)
{
    struct Case
    {
        const char *x;
        const char *y;
        int width;
        int height;
    };
    for (const Case &c : { Case { "20", "40", 34, 49 }, Case { "20.5", "40.25", 35, 50 } }) {
        TextPdf pdf;
        const int font = addType3Font(pdf, "0 0 0 0", { square });
        DeviceRender render(onePage(pdf, fontRef("F1", font), "0 g " + showAt(c.x, c.y) + showAt(c.x, c.y)));
        const PnmImage page = render.page(1, 72);
        ASSERT_EQ(render.dev.getNumType3Caches(), 1);
        const T3FontCache *cache = render.dev.getType3Cache(0);
        EXPECT_EQ(cache->glyphW, c.width) << c.x;
        EXPECT_EQ(cache->glyphH, c.height) << c.y;
        EXPECT_FALSE(cache->validBBox);
        EXPECT_EQ(validSlots(*cache), 1);
        EXPECT_GT(countInk(page), 250);
    }
}

// Glyphs that cannot be cached are drawn straight into the page: a d1 box
// outside the font box (reported when the font box is real), and q or Q
// before d1. They look like cached glyphs and leave no slot behind.
TEST_F(SplashTextTest, Type3GlyphsDrawnDirectly)
{
    TextPdf reference;
    const int refFont = addType3Font(reference, "0 0 750 750", { square });
    DeviceRender cached(onePage(reference, fontRef("F1", refFont), "0 g " + showAt("20", "40") + showAt("120", "40")));
    const PnmImage cachedPage = cached.page(1, 72);
    ASSERT_EQ(validSlots(*cached.dev.getType3Cache(0)), 1);

    struct Case
    {
        const char *what;
        std::string bbox;
        std::string proc;
        const char *message; // null: none
    };
    const Case cases[] = {
        { "d1 box outside the font box", "0 0 750 750", "1000 0 -400 -400 1400 1400 d1 0 0 750 750 re f", "Bad bounding box in Type 3 glyph" },
        { "d1 box outside the guessed box", "0 0 0 0", "1000 0 -400 -400 1400 1400 d1 0 0 750 750 re f", nullptr },
        { "q before d1", "0 0 750 750", "q 1000 0 0 0 750 750 d1 0 0 750 750 re f Q", "Save (q) operator before d0/d1 in Type 3 glyph" },
        { "Q before d1", "0 0 750 750", "q Q 1000 0 0 0 750 750 d1 0 0 750 750 re f", "Restore (Q) operator before d0/d1 in Type 3 glyph" },
    };
    for (const Case &c : cases) {
        TextPdf pdf;
        const int font = addType3Font(pdf, c.bbox, { c.proc });
        ErrorCapture errors;
        DeviceRender render(onePage(pdf, fontRef("F1", font), "0 g " + showAt("20", "40") + showAt("120", "40")));
        const PnmImage page = render.page(1, 72);
        ASSERT_EQ(render.dev.getNumType3Caches(), 1) << c.what;
        EXPECT_EQ(validSlots(*render.dev.getType3Cache(0)), 0) << c.what;
        if (c.message) {
            EXPECT_TRUE(errors.contains(syntaxWarning, c.message)) << c.what;
        } else {
            EXPECT_FALSE(errors.contains("Bad bounding box")) << c.what;
        }
        const PixelComparison cmp = comparePixels(page, cachedPage);
        EXPECT_GE(cmp.share(), 0.999) << c.what << ": " << cmp.describe();
    }
}

// A cache serves one font at one matrix; the least recently used of eight
// goes for a ninth, unless an enclosing glyph still draws with it: then
// the glyph is skipped with a warning.
TEST_F(SplashTextTest, Type3CachesHoldEightFonts)
{
    {
        TextPdf pdf;
        std::string fonts, content = "0 g ";
        std::vector<int> nums;
        for (int i = 0; i < 9; ++i) {
            nums.push_back(addType3Font(pdf, "0 0 750 750", { square }));
            fonts += fontRef("F" + std::to_string(i), nums.back());
            content += showAt(std::to_string(10 + 20 * i), "40", "a", "F" + std::to_string(i));
        }
        // The second font again, at a second size: a cache of its own.
        content += "BT /F1 12 Tf 1 0 0 1 10 80 Tm (a) Tj ET";
        DeviceRender render(onePage(pdf, fonts, content));
        render.page(1, 72);
        ASSERT_EQ(render.dev.getNumType3Caches(), 8);
        // Most recent first: the second font at 12 points, then the ninth
        // font, ..., the third. The first font went for the ninth, the
        // second at 24 points for the second size.
        EXPECT_EQ(render.dev.getType3Cache(0)->fontID.num, nums[1]);
        EXPECT_DOUBLE_EQ(render.dev.getType3Cache(0)->m11, 0.012);
        for (int i = 1; i < 8; ++i) {
            EXPECT_EQ(render.dev.getType3Cache(i)->fontID.num, nums[9 - i]);
        }
    }
    {
        // The outer glyph (d0, drawn directly) shows glyphs of eight other
        // fonts; the eighth of them needs the outer font's cache.
        TextPdf pdf;
        std::string innerFonts, innerText;
        for (int i = 0; i < 8; ++i) {
            innerFonts += fontRef("I" + std::to_string(i), addType3Font(pdf, "0 0 750 750", { square }));
            innerText += "/I" + std::to_string(i) + " 0.1 Tf (a) Tj ";
        }
        const int outer = addType3Font(pdf, "0 0 750 750", { "1000 0 d0 0 0 100 100 re f BT " + innerText + "ET" }, 97,
                                       "/Resources << /Font << " + innerFonts + ">> >>");
        ErrorCapture errors;
        DeviceRender render(onePage(pdf, fontRef("F1", outer), "0 g " + showAt("20", "40")));
        const PnmImage page = render.page(1, 72);
        EXPECT_TRUE(errors.contains(syntaxWarning, "t3FontCache reaches limit but font still on stack in SplashOutputDev::beginType3Char"));
        EXPECT_EQ(render.dev.getNumType3Caches(), 8);
        EXPECT_GT(countInk(page), 0);
    }
}

// Colours set after d1 do not reach the cached coverage: the glyph is
// painted in the text's colour, as if they were not there.
TEST_F(SplashTextTest, Type3ColoursAfterD1AreIgnored)
{
    PnmImage pages[2];
    for (int withColours = 0; withColours < 2; ++withColours) {
        TextPdf pdf;
        const std::string colours = withColours ? "0 g 0 G 0.5 0.5 0 rg " : "";
        const int font = addType3Font(pdf, "0 0 750 750", { "1000 0 0 0 750 750 d1 " + colours + "0 0 750 375 re f 100 w 0 600 m 750 600 l S" });
        DeviceRender render(onePage(pdf, fontRef("F1", font), "1 0 0 rg 0 0 1 RG " + showAt("20", "40") + showAt("120", "40")));
        pages[withColours] = render.page(1, 72);
        EXPECT_EQ(validSlots(*render.dev.getType3Cache(0)), 1);
    }
    EXPECT_EQ(pages[1].pixels, pages[0].pixels);
    EXPECT_GT(countInk(pages[1]), 2 * 250);
}

// d0 outside a glyph is reported; a second d1 is ignored.
TEST_F(SplashTextTest, Type3OperatorsOutsideTheirPlace)
{
    TextPdf pdf;
    const int font = addType3Font(pdf, "0 0 750 750", { "1000 0 0 0 750 750 d1 1000 0 0 0 750 750 d1 0 0 750 750 re f" });
    ErrorCapture errors;
    DeviceRender render(onePage(pdf, fontRef("F1", font), "1000 0 d0 0 g " + showAt("20", "40")));
    const PnmImage page = render.page(1, 72);
    EXPECT_TRUE(errors.contains(syntaxWarning, "t3GlyphStack was null in SplashOutputDev::type3D0"));
    EXPECT_EQ(validSlots(*render.dev.getType3Cache(0)), 1);
    EXPECT_GT(countInk(page), 250);
}

// Real Type 3 documents against mutool.
TEST_F(SplashTextTest, Type3CorpusFilesMatchMutool)
{
    struct File
    {
        const char *name;
        double floor72, floor150;
        int boxDistance;
    };
    const File files[] = {
        { "pdfjs/simpletype3font.pdf", 0.98, 0.993, 1 },
        { "pdfjs/Type3WordSpacing.pdf", 0.98, 0.993, 1 },
        // Colours set after d1 in every glyph; hairline strokes come out a
        // little heavier here (97.7% at 72 dpi). With a zero FontBBox and
        // zero d1 boxes the glyphs are cached in the 30 x 45 pixel guess,
        // which at 150 dpi cuts their tops (8 pixels).
        { "pdfjs/issue14953.pdf", 0.97, 0.993, 8 },
    };
    for (const File &f : files) {
        const std::string path = std::string(VELDRIN_CORPUS_DIR) + "/" + f.name;
        auto render = DeviceRender::fromFile(path);
        ASSERT_TRUE(render->ok()) << f.name;
        for (int dpi : { 72, 150 }) {
            for (int page = 1; page <= render->pages(); ++page) {
                const PnmImage ours = render->page(page, dpi);
                const std::optional<PnmImage> theirs = mutoolPageImage(path, page, dpi);
                ASSERT_TRUE(theirs) << f.name;
                const PixelComparison cmp = comparePixels(ours, *theirs);
                std::printf("%s page %d at %d dpi: %s\n", f.name, page, dpi, cmp.describe().c_str());
                EXPECT_GE(cmp.share(), dpi == 72 ? f.floor72 : f.floor150) << f.name << " page " << page;
                EXPECT_LE(cmp.boxDistance, f.boxDistance) << f.name << " page " << page;
            }
        }
    }
}

// A glyph procedure that shows text at seventeen sizes evicts every font
// the page drew with from the engine's sixteen; the page's own glyphs
// after it load their font again.
TEST_F(SplashTextTest, Type3ProceduresEvictThePageFont)
{
    const std::string content = "0 g BT /F1 24 Tf 10 20 Td (I) Tj /T3 1 Tf (a) Tj /F1 24 Tf (I) Tj ET 0 g BT /F1 24 Tf 60 20 Td (I) Tj ET";
    std::string text = "BT ";
    for (int size = 1; size <= 17; ++size) {
        text += "/H " + std::to_string(size * 10) + " Tf (o) Tj ";
    }
    // The same page again with a procedure that shows nothing.
    PnmImage pages[2];
    for (int evicting = 0; evicting < 2; ++evicting) {
        TextPdf pdf;
        const int helvetica = pdf.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
        const int t3 = addType3Font(pdf, "0 0 750 750", { evicting ? "1000 0 d0 " + text + "ET" : "1000 0 d0" }, 97,
                                    "/Resources << /Font << /H " + std::to_string(helvetica) + " 0 R >> >>");
        DeviceRender render(onePage(pdf, fontRef("F1", helvetica) + fontRef("T3", t3), content));
        pages[evicting] = render.page(1, 72);
    }
    const PixelComparison cmp = comparePixels(pages[1], pages[0]);
    EXPECT_GE(cmp.share(), 0.999) << cmp.describe();
    EXPECT_GT(countInk(pages[0]), 100);
}

// A display stopped inside a cached glyph's procedure leaves the device
// drawing into its page bitmap: the next page renders as usual.
TEST_F(SplashTextTest, Type3DisplayAbortedInsideAGlyph)
{
    TextPdf pdf;
    std::string busy = "1000 0 0 0 750 750 d1";
    for (int i = 0; i < 2000; ++i) {
        busy += " 0 0 750 750 re f";
    }
    const int font = addType3Font(pdf, "0 0 750 750", { busy });
    pdf.addPage("/Font << " + fontRef("F1", font) + ">>", "0 g " + showAt("20", "40") + showAt("60", "40"), 100, 100);
    pdf.addPage("", "0 g 10 10 20 20 re f", 100, 100);
    DeviceRender render(pdf.build());
    int polls = 0;
    auto abortSoon = [](void *data) { return ++*static_cast<int *>(data) > 20; };
    render.doc->displayPage(&render.dev, 1, 72, 72, 0, true, false, false, abortSoon, &polls);
    EXPECT_GT(polls, 20);
    EXPECT_EQ(render.dev.getBitmap()->getWidth(), 100);
    const PnmImage second = render.page(2, 72);
    EXPECT_EQ(countInk(second), 400);
}
