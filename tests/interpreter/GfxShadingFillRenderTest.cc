// The software shading and tiling fills rendered by the raster device:
// against the device's own fills (the same shading, the device refusing it)
// and against mutool, one table of small smooth fixtures at 72 dpi.

#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "document/PDFDoc.h"
#include "raster/SplashOutputDev.h"
#include "syntax/Stream.h"
#include "tests/interpreter/GfxShadingTestHelpers.h"
#include "tests/support/Corpus.h"
#include "tests/support/PdfBuilder.h"
#include "tests/support/PixelCompare.h"
#include "tests/support/RecordingOutputDev.h"
#include "tests/support/TempFiles.h"
#include "tests/support/ToolRunner.h"

namespace {

// The raster device refusing every shading and tiling pattern, so that the
// interpreter's fills draw them through plain path fills.
class FallbackSplashDev : public SplashOutputDev
{
public:
    explicit FallbackSplashDev(const unsigned char *paper) : SplashOutputDev(splashModeRGB8, 1, false, paper) { }
    bool handlesShadingType(int) override { return false; }
    bool handlesTilingPatterns() override { return false; }
};

// Draws page 1 at 72 dpi, where one page unit is one pixel, so the 100 by 100 pages give images of
// equal size either way. With fallback set, the refusing device is driven by hand.
PnmImage render(PDFDoc *doc, bool fallback)
{
    // White, matching the background the other renderings are compared on; anything else would
    // count every unpainted pixel as a difference.
    unsigned char paper[splashMaxColorComps] = { 255, 255, 255, 255, 255, 255, 255, 255 };
    if (!fallback) {
        return renderPageImage(doc, 1, 72);
    }
    FallbackSplashDev dev(paper);
    dev.startDoc(doc);
    doc->displayPage(&dev, 1, 72, 72, 0, false, true, false);
    // The bitmap is turned into an image before dev goes out of scope.
    return imageFromBitmap(*dev.getBitmap());
}

// One test page. An empty data string makes object 2 a plain dictionary; otherwise shading holds
// just the entries and data the mesh bytes of a stream. The table fills the fields by position, so
// their order matters.
struct Fixture
{
    const char *name;
    std::string content;
    std::string shading; // object 2: a dictionary, or stream entries when data is set
    std::string data = {};
    std::string extra = {}; // object 4, when the shading refers to it
    // Types 6 and 7 have no device fill to compare with.
    bool deviceFills = true;
};

// Objects are numbered in the order they are added, and the strings refer to those numbers: 1
// content, 2 shading, 3 pattern, 4 function, 5 page, 6 page tree, 7 catalog. Moving an add() call
// means changing the references.
std::string pageBytes(const Fixture &f)
{
    PdfBuilder b;
    const int content = b.addStream("", f.content);
    if (f.data.empty()) {
        b.add(f.shading);
    } else {
        b.addStream(f.shading, f.data);
    }
    // Present in every file, though just the fixtures whose content selects /P paint through it.
    b.add("<< /PatternType 2 /Shading 2 0 R /Matrix [1 0 0 1 0 0] >>");
    if (!f.extra.empty()) {
        // Two inputs and three outputs. The program "2 copy add 2 div" keeps x and y and adds
        // their mean, so the point (0.2, 0.6) gets the colour 0.2 0.6 0.4.
        b.addStream("/FunctionType 4 /Domain [0 1 0 1] /Range [0 1 0 1 0 1]", f.extra);
    } else {
        // Holds number 4 when there is no function, so that the page stays object 5.
        b.add("null");
    }
    b.add("<< /Type /Page /Parent 6 0 R /MediaBox [0 0 100 100] /Resources << /Shading << /Sh 2 0 R >> /Pattern << /P 3 0 R >> >> /Contents " + std::to_string(content) + " 0 R >>");
    b.add("<< /Type /Pages /Kids [5 0 R] /Count 1 >>");
    b.setRoot(b.add("<< /Type /Catalog /Pages 6 0 R >>"));
    return b.build();
}

// One vertex of 8-bit fields. With a Decode range of 0 to 100 the byte is a fraction of 255, not a
// page position: x = 100 lands at 100 / 255 * 100, about 39.2 units.
std::string rgbVertex(int flag, int x, int y, int r, int g, int bl)
{
    BitWriter w;
    // A negative flag leaves the field out, as lattice meshes (type 5) have none; writing it would
    // shift every field after it by a byte.
    if (flag >= 0) {
        w.put(static_cast<uint32_t>(flag), 8);
    }
    w.put(static_cast<uint32_t>(x), 8).put(static_cast<uint32_t>(y), 8).put(static_cast<uint32_t>(r), 8).put(static_cast<uint32_t>(g), 8).put(static_cast<uint32_t>(bl), 8);
    return w.bytes();
}

// As above with a single parameter for the colour: t = 128 decodes to about 0.502 and is then
// looked up in the function.
std::string parameterVertex(int flag, int x, int y, int t)
{
    BitWriter w;
    w.put(static_cast<uint32_t>(flag), 8).put(static_cast<uint32_t>(x), 8).put(static_cast<uint32_t>(y), 8).put(static_cast<uint32_t>(t), 8);
    return w.bytes();
}

// One patch that starts fresh (flag 0): twelve boundary points, four inner ones for a tensor
// patch, then four corner colours. That makes 37 bytes for the plain Coons patch, 45 for the
// tensor patch and 29 for the parameterized one.
std::string coonsPatch(bool tensor, bool parameterized = false)
{
    BitWriter w;
    w.put(0, 8);
    // The points run up the left side, along the top, down the right side and back along the
    // bottom, evenly spaced, so the edges are straight. After decoding the square spans about 2 to
    // 37 units.
    const int boundary[12][2] = { { 5, 5 }, { 5, 35 }, { 5, 65 }, { 5, 95 }, { 35, 95 }, { 65, 95 }, { 95, 95 }, { 95, 65 }, { 95, 35 }, { 95, 5 }, { 65, 5 }, { 35, 5 } };
    for (const auto &p : boundary) {
        w.put(static_cast<uint32_t>(p[0]), 8).put(static_cast<uint32_t>(p[1]), 8);
    }
    if (tensor) {
        // Given in the order the format wants, round the inner square and not row by row. They lie
        // on the same even grid as the boundary, so the tensor patch covers the same square as the
        // Coons patch.
        const int inner[4][2] = { { 35, 35 }, { 35, 65 }, { 65, 65 }, { 65, 35 } };
        for (const auto &p : inner) {
            w.put(static_cast<uint32_t>(p[0]), 8).put(static_cast<uint32_t>(p[1]), 8);
        }
    }
    // Red belongs to the corner (5,5), green to (5,95), blue to (95,95) and yellow to (95,5),
    // following the boundary.
    const int colors[4][3] = { { 255, 0, 0 }, { 0, 255, 0 }, { 0, 0, 255 }, { 255, 255, 0 } };
    for (const auto &c : colors) {
        w.put(static_cast<uint32_t>(c[0]), 8);
        // A parameterized patch keeps the first number of each colour, so the corners get t = 1,
        // 0, 0 and 1.
        if (!parameterized) {
            w.put(static_cast<uint32_t>(c[1]), 8).put(static_cast<uint32_t>(c[2]), 8);
        }
    }
    return w.bytes();
}

std::vector<Fixture> fixtures()
{
    // Halfway along, at t = 0.5, this gives 0.5 0.25 0.5.
    const std::string linear = "<< /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0.5 1] /N 1 >>";
    // The exponent 2 bends the ramp: t = 0.5 counts as 0.25 and gives 0.75 0.75 0.25.
    const std::string exponential = "<< /FunctionType 2 /Domain [0 1] /C0 [1 1 0] /C1 [0 0 1] /N 2 >>";
    const std::string meshEntries = "/ColorSpace /DeviceRGB /BitsPerCoordinate 8 /BitsPerComponent 8 /Decode [0 100 0 100 0 1 0 1 0 1]";
    // The fourth vertex has flag 1 and reuses the last two vertices of the triangle before it.
    // Four vertices thus make two triangles that fill a square.
    const std::string triangles = rgbVertex(0, 0, 0, 255, 0, 0) + rgbVertex(0, 100, 0, 0, 255, 0) + rgbVertex(0, 0, 100, 0, 0, 255) + rgbVertex(1, 100, 100, 255, 255, 0);
    // Three rows of three vertices: four cells, each cut into two triangles. No vertex carries a
    // flag; VerticesPerRow tells the reader where a row ends.
    const std::string lattice = rgbVertex(-1, 0, 0, 255, 0, 0) + rgbVertex(-1, 50, 0, 128, 128, 0) + rgbVertex(-1, 100, 0, 0, 255, 0) + rgbVertex(-1, 0, 50, 128, 0, 128) + rgbVertex(-1, 50, 50, 128, 128, 128)
        + rgbVertex(-1, 100, 50, 0, 128, 128) + rgbVertex(-1, 0, 100, 0, 0, 255) + rgbVertex(-1, 50, 100, 128, 128, 255) + rgbVertex(-1, 100, 100, 255, 255, 255);
    // Fields left out of a row take their defaults. Two radial rows sit at geometric limits: in
    // the narrowing cone the radius falls from 20 to 10 and reaches 0 at twice the axis, at x =
    // 100, and the touching circles have centres 30 apart with radii 10 and 20, so they meet at x
    // = 40.
    return {
        { "function", "/Sh sh", "<< /ShadingType 1 /ColorSpace /DeviceRGB /Domain [0 1 0 1] /Matrix [100 0 0 100 0 0] /Function 4 0 R >>", "", "{2 copy add 2 div}" },
        { "axial linear extended", "/Sh sh", "<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [10 10 90 90] /Function " + linear + " /Extend [true true] >>" },
        { "axial exponential, BBox", "/Sh sh", "<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 50 100 50] /BBox [10 10 90 90] /Function " + exponential + " >>" },
        { "axial through a pattern with Background", "/Pattern cs /P scn 10 10 80 80 re f",
          "<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [30 0 70 0] /Background [0 1 0] /Function " + linear + " >>" },
        { "radial nested, extended", "/Sh sh", "<< /ShadingType 3 /ColorSpace /DeviceRGB /Coords [50 50 5 50 50 45] /Function " + linear + " /Extend [true true] >>" },
        { "radial apart", "/Sh sh", "<< /ShadingType 3 /ColorSpace /DeviceRGB /Coords [30 50 10 70 50 30] /Function " + exponential + " /Extend [false false] >>" },
        { "gouraud free-form", "/Sh sh", "/ShadingType 4 /BitsPerFlag 8 " + meshEntries, triangles },
        { "gouraud lattice", "/Sh sh", "/ShadingType 5 /VerticesPerRow 3 " + meshEntries, lattice },
        { "radial narrowing cone, end extended to the apex", "/Sh sh", "<< /ShadingType 3 /ColorSpace /DeviceRGB /Coords [20 50 20 60 50 10] /Function " + linear + " /Extend [true true] >>" },
        { "radial touching", "/Sh sh", "<< /ShadingType 3 /ColorSpace /DeviceRGB /Coords [30 50 10 60 50 20] /Function " + linear + " /Extend [true true] >>" },
        { "radial equal circles", "/Sh sh", "<< /ShadingType 3 /ColorSpace /DeviceRGB /Coords [50 50 20 50 50 20] /Function " + linear + " /Extend [true true] >>" },
        { "gouraud parameterized", "/Sh sh", "/ShadingType 4 /BitsPerFlag 8 /ColorSpace /DeviceRGB /BitsPerCoordinate 8 /BitsPerComponent 8 /Decode [0 100 0 100 0 1] /Function " + linear,
          parameterVertex(0, 0, 0, 0) + parameterVertex(0, 100, 0, 128) + parameterVertex(0, 0, 100, 255) + parameterVertex(1, 100, 100, 64) },
        { "coons patch", "/Sh sh", "/ShadingType 6 /BitsPerFlag 8 " + meshEntries, coonsPatch(false), "", false },
        { "coons patch parameterized", "/Sh sh", "/ShadingType 6 /BitsPerFlag 8 /ColorSpace /DeviceRGB /BitsPerCoordinate 8 /BitsPerComponent 8 /Decode [0 100 0 100 0 1] /Function " + linear,
          coonsPatch(false, true), "", false },
        { "tensor patch", "/Sh sh", "/ShadingType 7 /BitsPerFlag 8 " + meshEntries, coonsPatch(true), "", false },
    };
}

// The bytes are copied into the stream the document reads from, so the string may go away before
// the document does.
std::unique_ptr<PDFDoc> docOf(const std::string &bytes)
{
    return std::make_unique<PDFDoc>(new AutoFreeMemStream(std::vector<char>(bytes.begin(), bytes.end()), Object::null()));
}

} // namespace

// Types 1 to 5 drawn by the device and by the software fills agree within
// 8 levels (the comparison allows each pixel its neighbours' range, which
// absorbs the pieces' edges).
TEST(GfxShadingFillRenderTest, SoftwareFillsAgreeWithTheDevice)
{
    QuietErrors quiet;
    for (const Fixture &f : fixtures()) {
        if (!f.deviceFills) {
            continue;
        }
        SCOPED_TRACE(f.name);
        const std::string bytes = pageBytes(f);
        auto doc = docOf(bytes);
        ASSERT_TRUE(doc->isOk());
        // Both images come from the same document at the same size, so a difference can only come
        // from who draws the shading.
        const PnmImage device = render(doc.get(), false);
        const PnmImage software = render(doc.get(), true);
        const PixelComparison cmp = comparePixels(device, software, 8);
        std::cout << f.name << ", device vs software: " << cmp.describe() << "\n";
        // Up to 2 pixels in 100 may fall outside the tolerance.
        EXPECT_GE(cmp.share(), 0.98) << cmp.describe();
    }
}

TEST(GfxShadingFillRenderTest, FixturesAgainstMutool)
{
    int status = 0;
    // Probes for the tool before any fixture is built. FAIL() returns from the test, so a missing
    // mutool is an error and not a silent skip.
    runTool("mutool -v 2>&1", &status);
    if (status != 0) {
        FAIL() << "mutool is missing: scripts/install-deps installs mupdf-tools";
    }
    QuietErrors quiet;
    for (const Fixture &f : fixtures()) {
        SCOPED_TRACE(f.name);
        const std::string bytes = pageBytes(f);
        const std::string path = tempPath("shading-fixture.pdf");
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before mutool opens it.
        std::ofstream(path, std::ios::binary) << bytes;
        std::optional<PnmImage> reference = mutoolPageImage(path, 1, 72);
        ASSERT_TRUE(reference.has_value());
        auto doc = docOf(bytes);
        const PnmImage software = render(doc.get(), true);
        // The tolerance is 16 levels here against 8 between the two fills of the same device, as
        // two separate renderers are compared.
        const PixelComparison cmp = comparePixels(software, *reference, 16);
        std::cout << f.name << ", software vs mutool: " << cmp.describe() << "\n";
        EXPECT_GE(cmp.share(), 0.98) << cmp.describe();
        // The share alone could miss a small part painted in the wrong place; the ink box catches
        // paint that reaches too far or not far enough.
        EXPECT_LE(cmp.boxDistance, 2) << cmp.describe();
    }
}

namespace {

struct TilingFixture
{
    const char *name;
    std::string content;
    std::string pattern; // entries of object 2, a tiling pattern
    std::string cell;
    // The raster device does not yet clip to glyphs drawn in render mode 7
    // (its text clip), so a text fill covers the page; the figures are
    // printed but not checked until it does.
    bool awaitsTextClip = false;
};

// Numbered by order of the add calls: 1 content, 2 the tested pattern, 3 the inner pattern, 4
// page, 5 page tree, 6 catalog.
std::string tilingPageBytes(const TilingFixture &f)
{
    PdfBuilder b;
    const int content = b.addStream("", f.content);
    // The resources are appended to every pattern, so a cell may select /Q; only the nested case
    // does.
    b.addStream(f.pattern + " /Resources << /Pattern << /Q 3 0 R >> >>", f.cell);
    // The inner pattern: a blue 2 by 2 square in the corner of each 4 by 4 cell, leaving the rest
    // unpainted.
    b.addStream("/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 4 4] /XStep 4 /YStep 4 /Resources << >>", "0 0 1 rg 0 0 2 2 re f");
    // Cs1 is a pattern space over DeviceRGB. An uncoloured pattern needs it, since its colour is
    // given along with the name, as in "0 0.5 0 /P scn".
    b.add("<< /Type /Page /Parent 5 0 R /MediaBox [0 0 100 100] /Resources << /Pattern << /P 2 0 R >> /ColorSpace << /Cs1 [/Pattern /DeviceRGB] >> "
          "/Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >> /Contents "
          + std::to_string(content) + " 0 R >>");
    b.add("<< /Type /Pages /Kids [4 0 R] /Count 1 >>");
    b.setRoot(b.add("<< /Type /Catalog /Pages 5 0 R >>"));
    return b.build();
}

} // namespace

// Tiling fills drawn cell by cell against mutool: coloured and uncoloured,
// steps unlike the box, negative steps, a rotated matrix, a nested pattern,
// and fills, strokes, text and image masks painted with a pattern.
TEST(GfxShadingFillRenderTest, TilingFixturesAgainstMutool)
{
    int status = 0;
    runTool("mutool -v 2>&1", &status);
    if (status != 0) {
        FAIL() << "mutool is missing: scripts/install-deps installs mupdf-tools";
    }
    const std::string coloured = "/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 10 10] /XStep 10 /YStep 10";
    // Red below left and blue above right, so a cell that is turned or shifted changes the
    // picture.
    const std::string twoSquares = "1 0 0 rg 0 0 5 5 re f 0 0 1 rg 5 5 5 5 re f";
    // Leaves a margin of 5 units, so paint outside the filled area would show in the ink box.
    const std::string fillArea = "/Pattern cs /P scn 5 5 90 90 re f";
    // With a box of 6 and steps of 9 and 7, gaps of 3 and 1 units stay between the cells, and the
    // box cuts the blue square down to 1 unit. The rotated matrix keeps lengths, as 0.8 and 0.6
    // squared add up to 1: the cell corner (10,0) moves to (58,6).
    const TilingFixture cases[] = {
        { "coloured", fillArea, coloured, twoSquares },
        { "uncoloured", "/Cs1 cs 0 0.5 0 /P scn 5 5 90 90 re f", "/PatternType 1 /PaintType 2 /TilingType 1 /BBox [0 0 10 10] /XStep 10 /YStep 10", "0 0 6 6 re f" },
        { "steps unlike the box", fillArea, "/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 6 6] /XStep 9 /YStep 7", twoSquares },
        { "negative steps", fillArea, "/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 10 10] /XStep -10 /YStep -10", twoSquares },
        { "rotated", fillArea, coloured + " /Matrix [0.8 0.6 -0.6 0.8 50 0]", twoSquares },
        { "nested", fillArea, coloured, "/Pattern cs /Q scn 0 0 8 8 re f" },
        { "stroke", "/Pattern CS /P SCN 12 w 10 10 m 90 80 l S", coloured, twoSquares },
        { "text", "BT /F1 48 Tf /Pattern cs /P scn 5 30 Td (HI) Tj ET", coloured, twoSquares, true },
        { "image mask", "/Pattern cs /P scn q 80 0 0 80 10 10 cm BI /W 8 /H 8 /IM true ID \x0f\x0f\x0f\x0f\xf0\xf0\xf0\xf0 EI Q", coloured, twoSquares },
    };
    ScopedGlobalParams params;
    QuietErrors quiet;
    for (const TilingFixture &f : cases) {
        SCOPED_TRACE(f.name);
        const std::string bytes = tilingPageBytes(f);
        const std::string path = tempPath("tiling-fixture.pdf");
        std::ofstream(path, std::ios::binary) << bytes;
        std::optional<PnmImage> reference = mutoolPageImage(path, 1, 72);
        ASSERT_TRUE(reference.has_value());
        auto doc = docOf(bytes);
        // Cells and device are both measured against the same reference, but just the cells'
        // figures are checked below; the device's are printed for comparison.
        const PixelComparison software = comparePixels(render(doc.get(), true), *reference, 16);
        const PixelComparison device = comparePixels(render(doc.get(), false), *reference, 16);
        std::cout << f.name << ", cells vs mutool: " << software.describe() << "; device vs mutool: " << device.describe() << "\n";
        // Comes after the output line, so the figures of an unchecked case still appear in the
        // log.
        if (f.awaitsTextClip) {
            continue;
        }
        EXPECT_GE(software.share(), 0.98) << software.describe();
        EXPECT_LE(software.boxDistance, 2) << software.describe();
    }
}

// The corpus pages at 150 dpi, every shading and tiling pattern
// drawn by the interpreter's fills (the device refusing them all), against
// mutool: the share of pixels within 16 levels and the ink box.
TEST(GfxShadingFillRenderTest, CorpusPagesThroughTheSoftwareFills)
{
    int status = 0;
    runTool("mutool -v 2>&1", &status);
    if (status != 0) {
        FAIL() << "mutool is missing: scripts/install-deps installs mupdf-tools";
    }
    struct Page
    {
        const char *file;
        int page;
        // The smallest share of matching pixels this page may have. It is set per page, because
        // some differ for reasons outside the pattern fill.
        double minShare;
        // Ink boxes are compared unless the page's own text (fonts that
        // are not embedded) or a case named below moves them.
        bool compareBox;
    };
    const char *const geoTopo = "sample-files/009-pdflatex-geotopo/GeoTopo-komprimiert.pdf";
    const Page pages[] = {
        { "pdfjs/shading_extend.pdf", 1, 0.98, false },
        // The checkerboard square's calculator function applies `mod` to
        // reals (floor's results): it evaluates to black, in the device's
        // fill as well.
        { "pdfjs/function_based_shading.pdf", 1, 0.965, true },
        { "pdfjs/issue6006.pdf", 1, 0.98, true },
        { "pdfjs/issue18816.pdf", 1, 0.98, true },
        { "pdfjs/issue17848.pdf", 1, 0.98, false },
        { "pdfjs/issue6231_1.pdf", 1, 0.98, true },
        { "pdfjs/tensor-allflags-withfunction.pdf", 1, 0.98, true },
        { "pdfjs/tiling-pattern-box.pdf", 1, 0.98, true },
        // The cell paints past its BBox (to x 4000, the box ends at 3950):
        // the box clips it here, mutool paints on.
        { "pdfjs/tiling-pattern-large-steps.pdf", 1, 0.98, false },
        { "pdfjs/issue11473.pdf", 1, 0.98, true },
        { "pdfjs/pattern_text_embedded_font.pdf", 1, 0.98, true },
        { "pdfjs/issue5804.pdf", 1, 0.98, true },
        // Hairline grid cells: the strokes differ, not the cells.
        { "pdfjs/bug1743245.pdf", 1, 0.94, true },
        { "pdfjs/issue2177.pdf", 1, 0.97, true },
        // A pattern through a halftone mask (mutool against its own 2x
        // rendering: 81%).
        { "pdfjs/issue13372.pdf", 1, 0.94, true },
        { geoTopo, 3, 0.98, true },
        { geoTopo, 13, 0.98, true },
        { geoTopo, 23, 0.98, true },
        { geoTopo, 56, 0.98, true },
        { geoTopo, 95, 0.98, true },
    };
    ScopedGlobalParams params;
    QuietErrors quiet;
    for (const Page &p : pages) {
        // The file name alone would not tell the pages of one document apart, so the page number
        // is added.
        SCOPED_TRACE(std::string(p.file) + " p" + std::to_string(p.page));
        const std::string path = std::string(VELDRIN_CORPUS_DIR) + "/" + p.file;
        auto doc = std::make_unique<PDFDoc>(std::make_unique<GooString>(path));
        ASSERT_TRUE(doc->isOk());
        // The page is drawn here and not through render(), which is fixed to page 1 at 72 dpi.
        unsigned char paper[splashMaxColorComps] = { 255, 255, 255, 255, 255, 255, 255, 255 };
        FallbackSplashDev dev(paper);
        dev.startDoc(doc.get());
        // The resolution has to equal the one given to mutool below, or the images differ in size:
        // a page 612 units wide becomes 612 * 150 / 72 = 1275 pixels.
        doc->displayPage(&dev, p.page, 150, 150, 0, false, true, false);
        const PnmImage ours = imageFromBitmap(*dev.getBitmap());
        std::optional<PnmImage> reference = mutoolPageImage(path, p.page, 150);
        ASSERT_TRUE(reference.has_value());
        const PixelComparison cmp = comparePixels(ours, *reference, 16);
        std::cout << p.file << " p" << p.page << ": " << cmp.describe() << "\n";
        EXPECT_GE(cmp.share(), p.minShare) << cmp.describe();
        if (p.compareBox) {
            EXPECT_LE(cmp.boxDistance, 2) << cmp.describe();
        }
    }
}
