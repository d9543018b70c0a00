/*
 * Builds one-page PDFs in memory, displays them on devices that record or count path fills, and
 * compares the pieces into which the interpreter cuts shadings with exact paths, colours and
 * counts. ShadingPage lays out the objects, with the shading as object 2 and a pattern around it
 * as object 3, and a test that needs a function adds it as object 4 before displaying. run() then
 * displays the page and returns the recorded fills, while other calls stay in the device for
 * counting. Devices may be offered a shading type first; the path fills that follow show that the
 * interpreter still painted it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/interpreter/GfxPatternFillTestHelpers.h"
#include "tests/interpreter/GfxShadingTestHelpers.h"
#include "tests/support/ErrorCapture.h"
#include "tests/support/PdfBuilder.h"

namespace {

// A page (object 1 its content, MediaBox [0 0 200 100]) whose resource Sh is
// object 2, a dictionary or a stream.
struct ShadingPage
{
    TracePage page;
    // For shadings that are plain dictionaries. The page must exist before anything is added: its
    // content takes number 1, so the two objects added here become 2 and 3, as the resources
    // expect.
    ShadingPage(const std::string &content, const std::string &shadingDict) : page({ content }, "<< /Shading << /Sh 2 0 R >> /Pattern << /P 3 0 R >> >>")
    {
        page.builder().add(shadingDict);
        page.builder().add("<< /PatternType 2 /Shading 2 0 R >>");
    }
    // For mesh shadings, whose vertices are stream data. Large meshes can be compressed to keep
    // the file small.
    ShadingPage(const std::string &content, const std::string &streamEntries, const std::string &data, PdfBuilder::Compression compression = PdfBuilder::Compression::None)
        : page({ content }, "<< /Shading << /Sh 2 0 R >> /Pattern << /P 3 0 R >> >>")
    {
        page.builder().addStream(streamEntries, data, compression);
        page.builder().add("<< /PatternType 2 /Shading 2 0 R >>");
    }
};

// The device settings must be made before the page is displayed. With upsideDown off, y grows
// upwards and the expected paths can be written in page units.
std::vector<std::string> run(TracePage &page, FillRecordingDev &dev)
{
    dev.upsideDown = false;
    dev.ignoreStateUpdates();
    displayFirstPage(page.doc(), &dev);
    return dev.linesOf("fill");
}

// Takes the rest of the line, since a path contains spaces. A line without a path gives an empty
// string.
std::string pathOf(const std::string &line)
{
    const size_t at = line.find(" path=");
    return at == std::string::npos ? std::string() : line.substr(at + 6);
}

size_t countOf(const std::string &text, const std::string &token)
{
    size_t n = 0;
    // The search resumes one character after the last match began, so a space shared by two
    // neighbouring tokens does not hide the second.
    for (size_t at = text.find(token); at != std::string::npos; at = text.find(token, at + 1)) {
        ++n;
    }
    return n;
}

// Both ends have the same value, so each parameter gives 0.5 and the colour never asks for another
// split. What splitting remains comes from the geometry alone.
const char *const constantGray = "<< /FunctionType 2 /Domain [0 1] /C0 [0.5] /C1 [0.5] /N 1 >>";

// A Gouraud mesh vertex of 8-bit fields: flag (type 4 only), x, y, value.
void vertex(BitWriter &w, int flag, int x, int y, int value)
{
    // A negative flag writes no flag byte, giving 3 bytes in place of 4.
    if (flag >= 0) {
        w.put(static_cast<uint32_t>(flag), 8);
    }
    w.put(static_cast<uint32_t>(x), 8).put(static_cast<uint32_t>(y), 8).put(static_cast<uint32_t>(value), 8);
}

} // namespace

TEST(GfxShadingFillTest, FunctionShadingPieces)
{
    {
        SCOPED_TRACE("a constant function is split once: four rectangles");
        ShadingPage s("/Sh sh", "<< /ShadingType 1 /ColorSpace /DeviceGray /Domain [0 10 0 10] /Function 4 0 R >>");
        s.page.builder().addStream("/FunctionType 4 /Domain [0 10 0 10] /Range [0 1]", "{pop pop 0.5}");
        FillRecordingDev dev;
        const std::vector<std::string> fills = run(s.page, dev);
        // One split halves both directions of the 10 by 10 domain and gives squares of 5. The
        // order runs up a column before moving right, so the second piece is the upper left one.
        ASSERT_EQ(fills.size(), 4u);
        EXPECT_EQ(pathOf(fills[0]), "m 0 0 l 5 0 l 5 5 l 0 5 l 0 0 h");
        EXPECT_EQ(pathOf(fills[1]), "m 0 5 l 5 5 l 5 10 l 0 10 l 0 5 h");
        for (const std::string &f : fills) {
            EXPECT_EQ(fieldOf(f, "fill"), "DeviceGray(0.5)");
        }
    }
    {
        SCOPED_TRACE("a gradient reaches depth 6; the shading matrix maps the pieces");
        ShadingPage s("/Sh sh", "<< /ShadingType 1 /ColorSpace /DeviceGray /Domain [0 1 0 1] /Matrix [100 0 0 50 0 0] /Function 4 0 R >>");
        s.page.builder().addStream("/FunctionType 4 /Domain [0 1 0 1] /Range [0 1]", "{add 2 div}");
        FillRecordingDev dev;
        // Lets the device be offered function shadings. It is asked once, and the fills below show
        // the interpreter painting afterwards.
        dev.offeredTypes = { 1 };
        const std::vector<std::string> fills = run(s.page, dev);
        EXPECT_EQ(dev.count("functionShadedFill"), 1u);
        // Six halvings in each direction make 64 by 64 pieces. Through the matrix each is 100 / 64
        // = 1.5625 by 50 / 64 = 0.78125 units, recorded with three decimals.
        ASSERT_EQ(fills.size(), 4096u);
        EXPECT_EQ(pathOf(fills[0]), "m 0 0 l 1.563 0 l 1.563 0.781 l 0 0.781 l 0 0 h");
    }
}

TEST(GfxShadingFillTest, AxialRangesOfferedAndStrips)
{
    // Expected results for one axis: the parameter range offered to the device, and the strips
    // painted after it. An empty paths list means the strips are not compared.
    struct Case
    {
        const char *name;
        std::string content;
        std::string coords;
        std::string offered;
        std::vector<std::string> paths;
    };
    // In the clipped case the visible area runs from -50 to 50 along an axis from 0 to 100.
    // Nothing extends below 0, so the range is 0 to 0.5, cut into two strips of 25. In the corner
    // case the parameter is (x + y) / 20, which gives 0, 0.25, 0.5 and 0.75 at the corners of the
    // 10 by 5 clip.
    const Case cases[] = {
        { "degenerate axis", "/Sh sh", "[0 0 0.005 0.005]", "t=0,0", {} },
        { "clip over half the axis", "1 0 0 1 100 0 cm -50 0 100 10 re W n /Sh sh", "[0 0 100 0]", "t=0,0.5", { "m 0 0 l 0 10 l 25 10 l 25 0 l 0 0 h", "m 25 0 l 25 10 l 50 10 l 50 0 l 25 0 h" } },
        { "two strips", "0 0 100 10 re W n /Sh sh", "[0 0 100 0]", "t=0,1", { "m 0 0 l 0 10 l 50 10 l 50 0 l 0 0 h", "m 50 0 l 50 10 l 100 10 l 100 0 l 50 0 h" } },
        // The corners' parameters 0.25 and 0.5 become strip boundaries.
        { "four strips at the corners", "0 0 10 5 re W n /Sh sh", "[0 0 10 10]", "t=0,0.75",
          { "m 0 0 l 0 0 l 0 5 l 5 0 l 0 0 h", "m 5 0 l 0 5 l 2.5 5 l 7.5 0 l 5 0 h", "m 7.5 0 l 2.5 5 l 5 5 l 10 0 l 7.5 0 h", "m 10 0 l 5 5 l 10 5 l 10 5 l 10 0 h" } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ShadingPage s(c.content, std::string("<< /ShadingType 2 /ColorSpace /DeviceGray /Coords ") + c.coords + " /Function " + constantGray + " >>");
        FillRecordingDev dev;
        dev.offeredTypes = { 2 };
        const std::vector<std::string> fills = run(s.page, dev);
        ASSERT_EQ(dev.count("axialShadedFill"), 1u);
        // The leading "t=" is cut off because fieldOf returns the value without its name.
        EXPECT_EQ(fieldOf(dev.linesOf("axialShadedFill")[0], "t"), c.offered.substr(2));
        if (!c.paths.empty()) {
            std::vector<std::string> paths;
            for (const std::string &f : fills) {
                paths.push_back(pathOf(f));
            }
            EXPECT_EQ(paths, c.paths);
        }
    }
}

TEST(GfxShadingFillTest, AxialGradientStaysWithin256Strips)
{
    ShadingPage s("0 0 200 100 re W n /Sh sh", std::string("<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 200 0] /Function ") + linearRGB + " /Extend [true true] >>");
    FillRecordingDev dev;
    const std::vector<std::string> fills = run(s.page, dev);
    // The lower bound shows that the gradient is really resolved into fine steps; the upper one
    // keeps a smooth ramp from producing fills without limit.
    EXPECT_GT(fills.size(), 64u);
    EXPECT_LE(fills.size(), 256u);
}

TEST(GfxShadingFillTest, RadialCircleStepsAndExtension)
{
    // Writes a radial shading from black to white; only the circles and the extension differ
    // between the cases.
    auto radial = [](const std::string &coords, const std::string &extend) {
        return std::string("<< /ShadingType 3 /ColorSpace /DeviceGray /Coords ") + coords + " /Function " + linearGray + " /Extend " + extend + " >>";
    };
    {
        SCOPED_TRACE("radii at most 0.9 at scale 1: 3 steps a circle");
        ShadingPage s("/Sh sh", radial("[50 50 0.5 50 50 0.9]", "[false false]"));
        FillRecordingDev dev;
        const std::vector<std::string> fills = run(s.page, dev);
        ASSERT_FALSE(fills.empty());
        const std::string path = pathOf(fills[0]);
        // A ring is one path with two subpaths, one for each circle.
        EXPECT_EQ(countOf(path, "m "), 2u);
        EXPECT_EQ(countOf(path, " l "), 2u * 3); // two lines a circle and the closing one
    }
    {
        SCOPED_TRACE("radius 1000: 200 steps");
        ShadingPage s("/Sh sh", radial("[50 50 500 50 50 1000]", "[false false]"));
        FillRecordingDev dev;
        const std::vector<std::string> fills = run(s.page, dev);
        ASSERT_FALSE(fills.empty());
        // A circle of n steps has a move, n - 1 lines and a closing line, so both circles together
        // hold 2n lines.
        EXPECT_EQ(countOf(pathOf(fills[0]), " l "), 2u * 200);
    }
    {
        SCOPED_TRACE("nested circles, end extended: the clip outside the end circle in the end colour");
        ShadingPage s("0 0 200 100 re W n /Sh sh", radial("[100 50 0 100 50 10]", "[false true]"));
        FillRecordingDev dev;
        dev.offeredTypes = { 3 };
        const std::vector<std::string> fills = run(s.page, dev);
        // The offered range ends at 1 although the end is extended: around nested circles the
        // extension is the whole outside, which is painted as one separate piece.
        EXPECT_EQ(fieldOf(dev.linesOf("radialShadedFill")[0], "s"), "0,1");
        ASSERT_GE(fills.size(), 2u);
        EXPECT_EQ(fieldOf(fills.back(), "fill"), "DeviceGray(1)");
        // A search for the last match at position 0 is a test of the beginning. The outline starts
        // with the clip rectangle, and the end circle follows as the hole.
        EXPECT_EQ(pathOf(fills.back()).rfind("m 0 0 l 0 100 l 200 100 l 200 0", 0), 0u) << fills.back();
        EXPECT_LE(fills.size(), 258u);
    }
    {
        SCOPED_TRACE("equal radii, distinct centres: capsule bands, not enclosed");
        ShadingPage s("0 0 200 100 re W n /Sh sh", radial("[20 50 10 180 50 10]", "[false false]"));
        FillRecordingDev dev;
        const std::vector<std::string> fills = run(s.page, dev);
        ASSERT_FALSE(fills.empty());
        // Neither circle contains the other, yet the band is still drawn as one path with two
        // contours.
        EXPECT_EQ(countOf(pathOf(fills[0]), "m "), 2u);
    }
    {
        SCOPED_TRACE("a narrowing cone ends at its apex beyond the end circle");
        // The radius is 20 - 10s and the centre 20 + 80s, so the cone closes at the point
        // (180,50), still inside the clip.
        ShadingPage s("0 0 200 100 re W n /Sh sh", radial("[20 50 20 100 50 10]", "[false true]"));
        FillRecordingDev dev;
        dev.offeredTypes = { 3 };
        run(s.page, dev);
        // The radius reaches 0 at s = 2.
        EXPECT_EQ(fieldOf(dev.linesOf("radialShadedFill")[0], "s"), "0,2");
    }
    {
        SCOPED_TRACE("point Coords");
        ShadingPage s("/Sh sh", radial("[0 0 0 0 0 0]", "[true true]"));
        FillRecordingDev dev;
        // Both circles are the same point, so there is no area to describe. The case just requires
        // that the fill ends within a bounded number of pieces.
        EXPECT_LE(run(s.page, dev).size(), 258u);
    }
}

TEST(GfxShadingFillTest, GouraudTriangles)
{
    // Coordinates decode to themselves over 0 to 255, so a byte is a page position; the gray value
    // is the byte divided by 255.
    const std::string gray8 = "/ShadingType 4 /BitsPerFlag 8 /ColorSpace /DeviceGray /BitsPerCoordinate 8 /BitsPerComponent 8 /Decode [0 255 0 255 0 1]";
    {
        SCOPED_TRACE("corner colours within 768: one piece in the first corner's colour");
        BitWriter w;
        vertex(w, 0, 0, 0, 100);
        vertex(w, 0, 100, 0, 102);
        vertex(w, 0, 0, 100, 101);
        ShadingPage s("/Sh sh", gray8, w.bytes());
        FillRecordingDev dev;
        const std::vector<std::string> fills = run(s.page, dev);
        ASSERT_EQ(fills.size(), 1u);
        // The first corner holds 100 / 255 = 0.392; the corners are not averaged.
        EXPECT_EQ(fieldOf(fills[0], "fill"), "DeviceGray(0.392)");
        EXPECT_EQ(pathOf(fills[0]), "m 0 0 l 100 0 l 0 100 l 0 0 h");
    }
    {
        SCOPED_TRACE("black to white: 4^6 pieces");
        BitWriter w;
        vertex(w, 0, 0, 0, 0);
        vertex(w, 0, 100, 0, 255);
        vertex(w, 0, 0, 100, 0);
        ShadingPage s("/Sh sh", gray8, w.bytes());
        FillRecordingDev dev;
        dev.offeredTypes = { 4 };
        // Each level cuts a triangle into four, and six levels give 4096.
        EXPECT_EQ(run(s.page, dev).size(), 4096u);
        EXPECT_EQ(dev.count("gouraudTriangleShadedFill"), 1u);
    }
    {
        SCOPED_TRACE("parameterized, equal parameters: one piece in the function's colour");
        BitWriter w;
        vertex(w, 0, 0, 0, 64);
        vertex(w, 0, 100, 0, 64);
        vertex(w, 0, 0, 100, 64);
        ShadingPage s("/Sh sh", gray8 + " /Function " + linearGray, w.bytes());
        FillRecordingDev dev;
        const std::vector<std::string> fills = run(s.page, dev);
        ASSERT_EQ(fills.size(), 1u);
        // The value 64 decodes to 64 / 255 = 0.251, and the linear function passes it on
        // unchanged.
        EXPECT_EQ(fieldOf(fills[0], "fill"), "DeviceGray(0.251)");
    }
}

// A million overlapping triangles of clashing colours are painted flat, one
// piece each, instead of 4^6 pieces each.
TEST(GfxShadingFillTest, MillionClashingTrianglesArePaintedFlat)
{
    BitWriter w;
    // 1001 by 501 vertices enclose 1000 by 500 cells of two triangles each, which is exactly
    // 1,000,000.
    const int perRow = 1001;
    const int rows = 501;
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < perRow; ++c) {
            // The mask wraps the coordinates so they fit in a byte and the cells overlap: column
            // 40 gives 280, stored as 24. Colours alternate like a chessboard, so each triangle
            // has both black and white corners and would otherwise be split.
            w.put(static_cast<uint32_t>((c * 7) & 0xff), 8).put(static_cast<uint32_t>((r * 13) & 0xff), 8).put((r + c) % 2 ? 255u : 0u, 8);
        }
    }
    ShadingPage s("/Sh sh", "/ShadingType 5 /VerticesPerRow 1001 /ColorSpace /DeviceGray /BitsPerCoordinate 8 /BitsPerComponent 8 /Decode [0 200 0 100 0 1]", w.bytes(), PdfBuilder::Compression::Flate);
    // Counts the fills without keeping a line of text for each of the million.
    FillCountingDev dev;
    displayFirstPage(s.page.doc(), &dev);
    EXPECT_EQ(dev.fills, 1000000);
}

TEST(GfxShadingFillTest, PatchMeshes)
{
    // n patches of flag 0, black along one edge and white along the other.
    auto mesh = [](int n) {
        BitWriter w;
        for (int i = 0; i < n; ++i) {
            w.put(0, 8);
            const int pts[12][2] = { { 0, 0 }, { 0, 30 }, { 0, 60 }, { 0, 90 }, { 30, 90 }, { 60, 90 }, { 90, 90 }, { 90, 60 }, { 90, 30 }, { 90, 0 }, { 60, 0 }, { 30, 0 } };
            for (const auto &p : pts) {
                // Each patch is shifted by 0 to 99 units. The largest x is 90 + 99 = 189, which
                // still fits the 8-bit field.
                w.put(static_cast<uint32_t>(p[0] + i % 100), 8).put(static_cast<uint32_t>(p[1]), 8);
            }
            // The colours follow the corners (0,0), (0,90), (90,90) and (90,0), so the bottom edge
            // is black and the top edge white.
            w.put(0, 8).put(255, 8).put(255, 8).put(0, 8);
        }
        return w.bytes();
    };
    const std::string entries = "/ShadingType 6 /BitsPerFlag 8 /ColorSpace /DeviceGray /BitsPerCoordinate 8 /BitsPerComponent 8 /Decode [0 255 0 255 0 1]";
    {
        SCOPED_TRACE("one patch: 4^6 pieces");
        ShadingPage s("/Sh sh", entries, mesh(1));
        FillRecordingDev dev;
        const std::vector<std::string> fills = run(s.page, dev);
        ASSERT_EQ(fills.size(), 4096u);
        // Patch pieces are bounded by curves, so the path goes on with "c" where a triangle's
        // would have "l".
        EXPECT_EQ(pathOf(fills[0]).rfind("m 0 0 c ", 0), 0u);
    }
    {
        SCOPED_TRACE("a NaN parameter gives no colour");
        // A number of 400 nines is beyond the largest double, about 1.8e308. The Decode range
        // becomes infinite at both ends, and adding the infinities while decoding gives NaN.
        const std::string huge(400, '9');
        ShadingPage s("/Sh sh", "/ShadingType 6 /BitsPerFlag 8 /ColorSpace /DeviceGray /BitsPerCoordinate 8 /BitsPerComponent 8 /Decode [0 255 0 255 -" + huge + " " + huge + "] /Function " + linearGray, mesh(1));
        FillRecordingDev dev;
        ErrorCapture errors;
        EXPECT_TRUE(run(s.page, dev).empty());
        EXPECT_TRUE(errors.empty());
        // The device was asked about the type, so the mesh did parse and reach the fill; the
        // missing pieces are due to the colour and not to a rejected shading.
        EXPECT_EQ(dev.count("handlesShadingType"), 1u);
    }
    {
        SCOPED_TRACE("200 patches: at most 3 levels each");
        ShadingPage s("/Sh sh", entries, mesh(200));
        FillCountingDev dev;
        displayFirstPage(s.page.doc(), &dev);
        // Three levels cut a patch into 4 * 4 * 4 = 64 pieces.
        EXPECT_EQ(dev.fills, 200 * 64);
    }
    {
        SCOPED_TRACE("100,000 patches: the budget starts them deeper");
        ShadingPage s("/Sh sh", entries, mesh(100000), PdfBuilder::Compression::Flate);
        FillCountingDev dev;
        displayFirstPage(s.page.doc(), &dev);
        // The limit is 1,048,576 fills. Cutting each patch into 4 gives 400,000 and fits, while 16
        // would give 1,600,000. The lower bound makes sure that no patch is dropped to stay within
        // it.
        EXPECT_LE(dev.fills, 1ll << 20);
        EXPECT_GE(dev.fills, 100000);
    }
}

TEST(GfxShadingFillTest, ShOperatorClipsAndIgnoresBackground)
{
    // The white Background differs from the constant gray, so a fill that used it would show at
    // once.
    ShadingPage s("/Sh sh", std::string("<< /ShadingType 2 /ColorSpace /DeviceGray /Coords [0 0 100 0] /BBox [10 10 50 50] /Background [1] /Function ") + constantGray + " >>");
    FillRecordingDev dev;
    dev.antialias = true;
    const std::vector<std::string> fills = run(s.page, dev);
    ASSERT_EQ(dev.count("clip"), 1u);
    // The BBox arrives as a clip path, and the pieces themselves are not cut to it.
    EXPECT_EQ(pathOf(dev.linesOf("clip")[0]), "m 10 10 l 50 10 l 50 50 l 10 50 l 10 10 h");
    ASSERT_FALSE(fills.empty());
    for (const std::string &f : fills) {
        EXPECT_EQ(fieldOf(f, "fill"), "DeviceGray(0.5)");
    }
    // Antialiasing is switched off while the pieces are drawn, as blended edges would leave seams
    // between neighbours, and then put back to what it was.
    EXPECT_EQ(dev.linesOf("setVectorAntialias"), (std::vector<std::string> { "setVectorAntialias 0", "setVectorAntialias 1" }));
}

TEST(GfxShadingFillTest, ShadingPatternPaintsBackgroundFirst)
{
    ShadingPage s("/Pattern cs /P scn 20 20 60 40 re f", std::string("<< /ShadingType 2 /ColorSpace /DeviceGray /Coords [0 0 100 0] /Background [1] /Function ") + constantGray + " >>");
    FillRecordingDev dev;
    const std::vector<std::string> fills = run(s.page, dev);
    // For a pattern the Background counts, unlike for the sh operator. It has to be the first
    // fill, over the whole painted path, or it would cover the gradient.
    ASSERT_GE(fills.size(), 2u);
    EXPECT_EQ(fieldOf(fills[0], "fill"), "DeviceGray(1)");
    EXPECT_EQ(pathOf(fills[0]), "m 20 20 l 80 20 l 80 60 l 20 60 l 20 20 h");
    EXPECT_EQ(fieldOf(fills[1], "fill"), "DeviceGray(0.5)");
}

TEST(GfxShadingFillTest, ShadingPatternStrokeClipsToTheOutline)
{
    ShadingPage s("/Pattern CS /P SCN 4 w 10 10 m 90 10 l S", std::string("<< /ShadingType 2 /ColorSpace /DeviceGray /Coords [0 0 100 0] /Function ") + constantGray + " >>");
    FillRecordingDev dev;
    const std::vector<std::string> fills = run(s.page, dev);
    EXPECT_EQ(dev.count("clipToStrokePath"), 1u);
    // The stroke's outline serves as the clip and the shading is filled through it, so the device
    // never sees a stroke.
    EXPECT_EQ(dev.count("stroke"), 0u);
    EXPECT_FALSE(fills.empty());
}

TEST(GfxShadingFillTest, SingularMatricesPaintNothing)
{
    const std::string axial = std::string("<< /ShadingType 2 /ColorSpace /DeviceGray /Coords [0 0 100 0] /Function ") + constantGray + " >>";
    struct Case
    {
        const char *name;
        std::string content;
        const char *message;
    };
    // The large scale is finite by itself, but applying it twice overflows to infinity. A null
    // message means that the errors are not checked for that case.
    const Case cases[] = {
        { "sh under a zero CTM", "0 0 0 0 0 0 cm /Sh sh", nullptr },
        { "sh under an infinite CTM", "100000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000 0 0 100000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000 0 0 cm 100000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000 0 0 100000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000 0 0 cm /Sh sh", nullptr },
        { "shading pattern under a zero CTM", "0 0 0 0 0 0 cm /Pattern cs /P scn 0 0 10 10 re f", "Singular matrix in shading pattern fill" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ShadingPage s(c.content, axial);
        FillRecordingDev dev;
        dev.offeredTypes = { 2 };
        ErrorCapture errors;
        EXPECT_TRUE(run(s.page, dev).empty());
        // The matrix has to be rejected before the device is asked, since a device that draws
        // shadings itself would need its inverse as well.
        EXPECT_EQ(dev.count("axialShadedFill"), 0u);
        if (c.message) {
            EXPECT_TRUE(errors.contains(syntaxError, c.message));
        }
    }
}

// The abort check is asked per piece: a fill of 4096 pieces stops at once.
TEST(GfxShadingFillTest, AbortCheckPerPiece)
{
    ShadingPage s("/Sh sh", "<< /ShadingType 1 /ColorSpace /DeviceGray /Domain [0 1 0 1] /Function 4 0 R >>");
    // The same gradient that is cut into 4096 pieces in the function shading test, so an abort has
    // plenty left to stop.
    s.page.builder().addStream("/FunctionType 4 /Domain [0 1 0 1] /Range [0 1]", "{add 2 div}");
    FillCountingDev dev;
    AbortAfter abort;
    abort.limit = 5;
    // The check function and the object it counts in are passed side by side, and the object has
    // to live until the display returns.
    displayFirstPage(s.page.doc(), &dev, &AbortAfter::check, &abort);
    // An abort asked for once per shading and not per piece would let all 4096 fills through.
    EXPECT_LE(dev.fills, 5);
}
