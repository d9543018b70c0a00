// Shadings and tiling patterns through the raster device: pages built in the
// test against MuPDF, the device's own fills against the interpreter's
// fallback, the device's refusals, and hostile input.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "base/GooString.h"
#include "document/PDFDoc.h"
#include "fonts/GlobalParams.h"
#include "raster/SplashBitmap.h"
#include "raster/SplashOutputDev.h"
#include "tests/support/PdfBuilder.h"
#include "tests/support/PixelCompare.h"
#include "tests/support/TempFiles.h"
#include "tests/support/ToolRunner.h"

namespace {

// A one-page PDF of w x h points. Resources may name the extra streams as
// @0, @1, ... (replaced by their references).
struct PageSpec
{
    std::string content;
    std::string resources = "<< >>";
    std::vector<std::pair<std::string, std::string>> streams; // dictionary entries, data
    double width = 200, height = 200;
};

// Objects are added in a fixed order that the references in the text rely on: catalog 1, page tree
// 2, page 3, content 4, then the extra streams from 5 on. "@0" in the resources thus becomes "5 0
// R" and "@1" becomes "6 0 R".
std::string buildPage(const PageSpec &spec)
{
    PdfBuilder b;
    // Must equal one more than the number of objects added ahead of the extra streams.
    const int first = 5;
    std::string resources = spec.resources;
    // Counts down so that longer keys go first: replacing "@1" before "@10" would turn the latter
    // into "6 0 R0". Testing i before decrementing it lets an unsigned index end the loop after 0.
    for (size_t i = spec.streams.size(); i-- > 0;) {
        const std::string key = "@" + std::to_string(i);
        // Repeats until the key is gone, since a stream may be named more than once. It ends
        // because the replacement contains no "@".
        for (size_t pos; (pos = resources.find(key)) != std::string::npos;) {
            resources.replace(pos, key.size(), std::to_string(first + static_cast<int>(i)) + " 0 R");
        }
    }
    b.add("<< /Type /Catalog /Pages 2 0 R >>");
    b.add("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(spec.width) + " " + std::to_string(spec.height) + "] /Resources " + resources
          + " /Contents 4 0 R >>");
    b.addStream("", spec.content);
    for (const auto &s : spec.streams) {
        b.addStream(s.first, s.second);
    }
    b.setRoot(1);
    return b.build();
}

// The process-wide parameters with the standard fonts, for pages with text.
struct StandardFonts
{
    StandardFonts()
    {
        globalParams = std::make_unique<GlobalParams>(VELDRIN_TEST_DATA_DIR);
        globalParams->setErrQuiet(true);
        GlobalParams::setFontDir("/usr/share/fonts/opentype/urw-base35/");
    }
    // Clears both process-wide settings when the object leaves scope, so a later test does not
    // inherit these fonts.
    ~StandardFonts()
    {
        globalParams.reset();
        GlobalParams::setFontDir("");
    }
};

// A device that leaves every shading to the interpreter.
class FallbackDevice : public SplashOutputDev
{
public:
    using SplashOutputDev::SplashOutputDev;
    // Refusing each type here sends the shading down the interpreter's own subdivision, which the
    // differential test uses as its reference.
    bool handlesShadingType(int) override { return false; }
    bool handlesTilingPatterns() override { return false; }
};

// Records what the device answered to each tiling-pattern offer.
class TilingProbe : public SplashOutputDev
{
public:
    using SplashOutputDev::SplashOutputDev;
    bool tilingPatternFill(GfxState *state, Gfx *gfx, Catalog *cat, GfxTilingPattern *tPat, const double *mat, int x0, int y0, int x1, int y1, double xStep,
                           double yStep) override
    {
        // The base class does the real work and its answer is passed on unchanged, so probing does
        // not alter what is painted.
        const bool r = SplashOutputDev::tilingPatternFill(state, gfx, cat, tPat, mat, x0, y0, x1, y1, xStep, yStep);
        answers.push_back(r);
        return r;
    }
    // One entry per offer, in call order; true means that the device took the pattern. Tests read
    // it after rendering, through the pointer that render hands back.
    std::vector<bool> answers;
};

// Paper colour given to each device. Entries beyond the eight listed would be zero, so the list
// has to keep up with splashMaxColorComps.
const unsigned char white[splashMaxColorComps] = { 255, 255, 255, 255, 255, 255, 255, 255 };

// Draws page 1 into an RGB bitmap and returns a picture of it, or an empty image when the document
// does not open. With a probe argument the device passes to the caller, who must delete it. On
// failure the probe is left untouched, which is why callers start it at nullptr. The document is
// local and gone on return, so use a returned device only for what it recorded.
template<typename Device = SplashOutputDev>
PnmImage render(const std::string &path, double dpi, Device **probe = nullptr)
{
    PDFDoc doc(std::make_unique<GooString>(path));
    if (!doc.isOk()) {
        return {};
    }
    auto dev = std::make_unique<Device>(splashModeRGB8, 1, false, white);
    dev->startDoc(&doc);
    doc.displayPage(dev.get(), 1, dpi, dpi, 0, false, true, false);
    // Taken while the device still exists, because the bitmap belongs to it.
    PnmImage image = imageFromBitmap(*dev->getBitmap());
    if (probe) {
        *probe = dev.release();
    }
    return image;
}

// Big-endian bytes of mesh data.
struct MeshData
{
    std::string bytes;
    // Keeps just the low eight bits, which lets u16 pass its whole value for the second byte:
    // 0x1234 is written as 0x12, 0x34.
    void u8(int v) { bytes.push_back(static_cast<char>(v & 0xff)); }
    void u16(int v)
    {
        u8(v >> 8);
        u8(v);
    }
    // A point on the 0..200 grid of Decode [0 200 0 200].
    void point(double x, double y)
    {
        // Inverse of the Decode mapping, rounded to the nearest step: 0 gives 0, 100 gives 32768
        // and 200 gives 65535. Coordinates outside 0 to 200 would not fit the 16 bits and would
        // wrap.
        u16(static_cast<int>(x / 200 * 65535 + 0.5));
        u16(static_cast<int>(y / 200 * 65535 + 0.5));
    }
    void rgb(double r, double g, double b)
    {
        u8(static_cast<int>(r * 255 + 0.5));
        u8(static_cast<int>(g * 255 + 0.5));
        u8(static_cast<int>(b * 255 + 0.5));
    }
};

// With exponent 1 the colour runs evenly: halfway along, at 0.5, it is (0.5, 0.25, 0.5).
const char *linearRGB = "<< /FunctionType 2 /Domain [0 1] /C0 [1 0.2 0] /C1 [0 0.3 1] /N 1 >>";
// The exponent 2 bends the ramp: at 0.5 the weight is 0.25, giving (0.3, 0.7, 0.3) rather than the
// midpoint. A fill that merely blended the end colours would show up.
const char *expRGB = "<< /FunctionType 2 /Domain [0 1] /C0 [0.1 0.9 0.2] /C1 [0.9 0.1 0.6] /N 2 >>";

// Two triangles that share the edge between points 1 and 2 and together fill a slightly skewed
// quadrilateral. A vertex takes 8 bytes with a colour or 7 with a parameter, so the
// BitsPerComponent of the shading dictionary must be 8 or 16 to match.
std::string type4Mesh(bool parameter)
{
    MeshData d;
    const double pts[4][2] = { { 20, 20 }, { 180, 30 }, { 30, 180 }, { 170, 170 } };
    const double cols[4][3] = { { 1, 0, 0 }, { 0, 1, 0 }, { 0, 0, 1 }, { 1, 1, 0 } };
    const double ts[4] = { 0, 0.4, 0.7, 1 };
    const int order[6] = { 0, 1, 2, 1, 3, 2 };
    for (int k = 0; k < 6; ++k) {
        // Flag 0 on each vertex starts every triangle afresh, so the shared corners are written
        // out twice instead of being taken from the previous triangle.
        d.u8(0);
        d.point(pts[order[k]][0], pts[order[k]][1]);
        if (parameter) {
            // The parameter is stored in 16 bits for a Decode range of 0 to 1, so 1 becomes 65535.
            // The shading's function turns it into a colour.
            d.u16(static_cast<int>(ts[order[k]] * 65535));
        } else {
            d.rgb(cols[order[k]][0], cols[order[k]][1], cols[order[k]][2]);
        }
    }
    return d.bytes;
}

// A lattice of three rows of three vertices, written row by row without flags. The row length has
// to agree with the VerticesPerRow entry in shadingCases.
std::string type5Mesh()
{
    MeshData d;
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col) {
            // Each row shifts 5 points to the right, so the cells are parallelograms: the last
            // vertex lies at (190, 180), not (180, 180).
            d.point(20 + col * 80 + row * 5, 20 + row * 80);
            d.rgb(col / 2.0, row / 2.0, 0.5);
        }
    }
    return d.bytes;
}

// A single patch in stream order: flag, 12 boundary points, 4 inner points for a tensor patch,
// then 4 corner colours. That makes 61 bytes for a Coons patch and 77 for a tensor patch; the
// reader finds the colours purely by position.
std::string patchMesh(bool tensor)
{
    MeshData d;
    d.u8(0);
    // Boundary points of the Coons patch, counter-clockwise from the
    // lower-left corner, with gently curved sides.
    const double b[12][2] = { { 20, 20 }, { 20, 80 }, { 30, 130 }, { 20, 180 }, { 80, 190 }, { 130, 170 }, { 180, 180 },
                              { 170, 130 }, { 190, 70 }, { 180, 20 }, { 120, 30 }, { 70, 10 } };
    for (const auto &p : b) {
        d.point(p[0], p[1]);
    }
    if (tensor) {
        const double inner[4][2] = { { 70, 70 }, { 70, 130 }, { 130, 130 }, { 130, 70 } };
        for (const auto &p : inner) {
            d.point(p[0], p[1]);
        }
    }
    // The colours belong to boundary points 0, 3, 6 and 9: red at (20, 20), green at (20, 180),
    // blue at (180, 180) and yellow at (180, 20).
    d.rgb(1, 0, 0);
    d.rgb(0, 1, 0);
    d.rgb(0, 0, 1);
    d.rgb(1, 1, 0);
    return d.bytes;
}

struct ShadingCase
{
    const char *name;
    std::string shading; // dictionary entries for an inline or stream shading
    // When filled, the entries above become the dictionary of a stream object and these bytes its
    // data.
    std::string meshData; // non-empty: a stream shading
    // Selects the cases that are also drawn by both the device and the interpreter and compared
    // with each other.
    bool differential; // types 1-5 with smooth functions
};

std::vector<ShadingCase> shadingCases()
{
    // These bit widths must match what MeshData writes: u16 for coordinates, u8 for flags and
    // colour components.
    const std::string mesh = " /BitsPerCoordinate 16 /BitsPerComponent 8 /BitsPerFlag 8 ";
    // One pair of limits each for x, y, red, green and blue. The parameter mesh has a single value
    // per vertex and so carries its own shorter Decode.
    const std::string rgbDecode = " /Decode [0 200 0 200 0 1 0 1 0 1]";
    return {
        { "function-calculator", "/ShadingType 1 /ColorSpace /DeviceRGB /Domain [0 1 0 1] /Matrix [200 0 0 200 0 0] /Function @0", "", false },
        { "function-calculator-bbox", "/ShadingType 1 /ColorSpace /DeviceRGB /Domain [0 1 0 1] /Matrix [160 0 0 160 20 20] /BBox [30 30 170 150] /Function @0", "", false },
        { "axial", "/ShadingType 2 /ColorSpace /DeviceRGB /Coords [30 40 170 150] /Function " + std::string(linearRGB), "", true },
        { "axial-extend", "/ShadingType 2 /ColorSpace /DeviceRGB /Coords [60 100 140 100] /Extend [true true] /Function " + std::string(expRGB), "", true },
        { "axial-extend-start-bbox", "/ShadingType 2 /ColorSpace /DeviceRGB /Coords [60 100 140 100] /Extend [true false] /BBox [20 20 180 160] /Function " + std::string(linearRGB), "", true },
        { "axial-background", "/ShadingType 2 /ColorSpace /DeviceRGB /Coords [60 60 140 140] /Background [0.2 0.6 0.2] /Function " + std::string(linearRGB), "", true },
        { "radial-nested", "/ShadingType 3 /ColorSpace /DeviceRGB /Coords [100 100 10 110 100 80] /Extend [true true] /Function " + std::string(linearRGB), "", true },
        { "radial-touching", "/ShadingType 3 /ColorSpace /DeviceRGB /Coords [60 100 20 120 100 80] /Function " + std::string(expRGB), "", true },
        { "radial-disjoint-extend", "/ShadingType 3 /ColorSpace /DeviceRGB /Coords [50 60 20 150 140 40] /Extend [true true] /Function " + std::string(linearRGB), "", true },
        // Equal circles sweep no area: nothing is painted (as MuPDF does).
        { "radial-equal-circles", "/ShadingType 3 /ColorSpace /DeviceRGB /Coords [100 100 50 100 100 50] /Extend [true true] /Function " + std::string(linearRGB), "", false },
        { "gouraud-free-colour", "/ShadingType 4 /ColorSpace /DeviceRGB" + mesh + rgbDecode, type4Mesh(false), true },
        { "gouraud-free-parameter", "/ShadingType 4 /ColorSpace /DeviceRGB /BitsPerCoordinate 16 /BitsPerComponent 16 /BitsPerFlag 8 /Decode [0 200 0 200 0 1] /Function " + std::string(linearRGB), type4Mesh(true), true },
        { "gouraud-lattice", "/ShadingType 5 /ColorSpace /DeviceRGB /BitsPerCoordinate 16 /BitsPerComponent 8 /VerticesPerRow 3" + rgbDecode, type5Mesh(), true },
        { "coons", "/ShadingType 6 /ColorSpace /DeviceRGB" + mesh + rgbDecode, patchMesh(false), false },
        { "tensor", "/ShadingType 7 /ColorSpace /DeviceRGB" + mesh + rgbDecode, patchMesh(true), false },
    };
}

// Wraps a case in a page, either as a pattern filling a rectangle or as a direct `sh` inside a
// clip. A case uses at most one extra stream, holding either the function or the mesh, so "@0" is
// unambiguous.
PageSpec shadingPage(const ShadingCase &c, bool asPattern)
{
    PageSpec spec;
    std::string shadingRef = "<< " + c.shading + " >>";
    // The function's stack for x = 0.5, y = 0.2: the copy and mul leave 0.5 0.2 0.1, and the roll
    // brings the product to the front, giving 0.1 0.5 0.2.
    if (c.shading.find("@0") != std::string::npos) {
        // The calculator function (x, y) -> (x y, x, y) is a stream.
        spec.streams.push_back({ "/FunctionType 4 /Domain [0 1 0 1] /Range [0 1 0 1 0 1]", "{ 2 copy mul 3 1 roll }" });
    } else if (!c.meshData.empty()) {
        spec.streams.push_back({ c.shading, c.meshData });
        shadingRef = "@0";
    }
    if (asPattern) {
        spec.resources = "<< /Pattern << /P0 << /PatternType 2 /Shading " + shadingRef + " >> >> >>";
        spec.content = "/Pattern cs /P0 scn 10 10 180 180 re f";
    } else {
        spec.resources = "<< /Shading << /Sh0 " + shadingRef + " >> >>";
        // `sh` paints the whole current clip, so the rectangle is what bounds it; q and Q keep
        // that clip from outlasting the shading.
        spec.content = "q 15 15 170 170 re W n /Sh0 sh Q";
    }
    return spec;
}

// A failed ASSERT leaves only this helper, so the calling test goes on to its next case. The empty
// checks come first so that a rendering that failed is reported as such and not compared.
void expectLike(const PnmImage &ours, const PnmImage &theirs, double minShare, int maxBoxDistance, int tolerance = 16)
{
    ASSERT_FALSE(ours.empty());
    ASSERT_FALSE(theirs.empty());
    const PixelComparison c = comparePixels(ours, theirs, tolerance);
    EXPECT_GE(c.share(), minShare) << c.describe();
    EXPECT_LE(c.boxDistance, maxBoxDistance) << c.describe();
}

// Our rendering of the one-page PDF at 72 dpi against MuPDF's.
void expectPageLikeMuPDF(const std::string &pdf, double minShare = 0.98)
{
    // Has to live until both programs have read the file by its path.
    const TempFile file(pdf);
    const std::optional<PnmImage> theirs = mutoolPageImage(file.path(), 1, 72);
    ASSERT_TRUE(theirs.has_value());
    expectLike(render(file.path(), 72), *theirs, minShare, 2);
}

TEST(SplashShadingMutoolTest, ShadingTypesAgainstMuPDF)
{
    ASSERT_EQ(std::system("mutool -v >/dev/null 2>&1"), 0) << "mutool is missing (scripts/install-deps installs it)";
    for (const ShadingCase &c : shadingCases()) {
        for (const bool asPattern : { false, true }) {
            // `sh` leaves the Background out, where MuPDF paints it.
            if (!asPattern && c.shading.find("/Background") != std::string::npos) {
                continue;
            }
            // Names the case and the way it was painted, since the failing check itself sits in a
            // shared helper.
            SCOPED_TRACE(std::string(c.name) + (asPattern ? " pattern" : " sh"));
            expectPageLikeMuPDF(buildPage(shadingPage(c, asPattern)));
        }
    }
}

TEST(SplashShadingDifferentialTest, DeviceFillsAgreeWithTheInterpretersSubdivision)
{
    for (const ShadingCase &c : shadingCases()) {
        if (!c.differential) {
            continue;
        }
        SCOPED_TRACE(c.name);
        // Both pictures come from this renderer, so the test needs no mutool. Just the `sh` form
        // is drawn.
        const TempFile file(buildPage(shadingPage(c, false)));
        const PnmImage device = render(file.path(), 72);
        // Same file and resolution; only the two refusals in FallbackDevice differ, so a
        // difference points to the device's own shading fill.
        const PnmImage fallback = render<FallbackDevice>(file.path(), 72);
        // Away from edges: the comparison allows each pixel its neighbours'
        // range, which absorbs the aliased edges of the fallback's pieces.
        expectLike(device, fallback, 0.97, 2, 8);
    }
}

// A function shading whose function reads one input (or none) shares
// colours between pixels of equal input, within a row and down a column;
// the pixels must be exactly those of the same function written to read
// both inputs. Rotated and clipped cases take the paths without the column
// share and with runs cut short.
TEST(SplashShadingDeviceTest, OneInputFunctionShadingsPaintLikeTwoInputOnes)
{
    struct OneInputCase
    {
        const char *name;
        const char *space;
        const char *oneInput;
        const char *twoInputs;
        // Number of colour components, which must match both the colour space and what each
        // program leaves on the stack.
        int nOut;
    };
    // The second program of each pair multiplies the input it does not need by 0 and adds it,
    // which leaves the value as it was but still reads both. For "x" at (0.4, 0.9), one leaves 0.4
    // after the pop and the other computes 0.4 + 0.9 * 0 = 0.4.
    const OneInputCase functions[] = {
        { "x", "/DeviceGray", "{ pop }", "{ 0 mul add }", 1 },
        { "y", "/DeviceGray", "{ exch pop 3 mul sin }", "{ exch 0 mul add 3 mul sin }", 1 },
        { "none", "/DeviceGray", "{ pop pop 0.3 }", "{ 0 mul exch 0 mul add 0.3 add }", 1 },
        { "x-rgb", "/DeviceRGB", "{ pop dup dup mul 1 index 0.5 mul }", "{ 0 mul add dup dup mul 1 index 0.5 mul }", 3 },
        { "y-cmyk", "/DeviceCMYK", "{ exch pop dup 0.5 mul dup 0.5 mul 0.1 }", "{ exch 0 mul add dup 0.5 mul dup 0.5 mul 0.1 }", 4 },
    };
    struct Placement
    {
        const char *name;
        const char *matrix;
        const char *content;
    };
    // The rotated matrix keeps the square about 180 points wide but makes both inputs change along
    // a row. The clipped case starts and ends at fractions of a point, and the pattern's square of
    // 150 points lies inside a larger fill, so pixels outside the function's domain occur as well.
    const Placement placements[] = {
        { "upright", "[180 0 0 180 10 10]", "q 10 10 180 180 re W n /Sh0 sh Q" },
        { "flipped", "[-180 0 0 -180 190 190]", "q 10 10 180 180 re W n /Sh0 sh Q" },
        { "rotated", "[127 127 -127 127 100 10]", "q 10 10 180 180 re W n /Sh0 sh Q" },
        { "clipped", "[180 0 0 180 10 10]", "q 37.3 20 55.5 150 re W n /Sh0 sh Q q 120 20 30 30 re W n /Sh0 sh Q" },
        { "pattern", "[150 0 0 150 25 25]", "/Pattern cs /P0 scn 10 10 180 180 re f" },
    };
    for (const OneInputCase &f : functions) {
        for (const Placement &pl : placements) {
            SCOPED_TRACE(std::string(f.name) + " " + pl.name);
            std::string range;
            // A calculator function takes its number of outputs from Range, one pair each: three
            // outputs give " 0 1 0 1 0 1".
            for (int i = 0; i < f.nOut; ++i) {
                range += " 0 1";
            }
            PnmImage images[2];
            for (int k = 0; k < 2; ++k) {
                PageSpec spec;
                spec.streams.push_back({ "/FunctionType 4 /Domain [0 1 0 1] /Range [" + range + " ]", k == 0 ? f.oneInput : f.twoInputs });
                const std::string shading = std::string("<< /ShadingType 1 /ColorSpace ") + f.space + " /Domain [0 1 0 1] /Matrix " + pl.matrix + " /Function @0 >>";
                // The shading is listed both directly and as a pattern, so either form of content
                // finds its resource.
                spec.resources = "<< /Shading << /Sh0 " + shading + " >> /Pattern << /P0 << /PatternType 2 /Shading " + shading + " >> >> >>";
                spec.content = pl.content;
                const TempFile file(buildPage(spec));
                // At 100 dpi the page is about 278 pixels wide, so pixels do not line up with
                // whole points.
                images[k] = render(file.path(), 100);
            }
            // Checking one image is enough: the comparisons below fail if the other is empty.
            ASSERT_FALSE(images[0].empty());
            EXPECT_EQ(images[0].width, images[1].width);
            EXPECT_EQ(images[0].height, images[1].height);
            // Exact equality without a tolerance, because sharing a colour must not change a
            // single byte. Comparing inside EXPECT_TRUE avoids printing two whole images on
            // failure.
            EXPECT_TRUE(images[0].pixels == images[1].pixels);
        }
    }
}

// The pattern is always T0 and Helvetica always F1, so the content passed in can use both names.
std::string tilingPage(const std::string &patternEntries, const std::string &cell, const std::string &content)
{
    PageSpec spec;
    spec.streams.push_back({ patternEntries, cell });
    spec.resources = "<< /Pattern << /T0 @0 >> /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >>";
    spec.content = content;
    return buildPage(spec);
}

struct TilingCase
{
    const char *name;
    std::string entries;
    std::string content;
    // Lowered for a case whose cell edges cannot match MuPDF's to the pixel.
    double minShare = 0.98;
};

TEST(SplashShadingMutoolTest, TilingPatternsAgainstMuPDF)
{
    ASSERT_EQ(std::system("mutool -v >/dev/null 2>&1"), 0) << "mutool is missing (scripts/install-deps installs it)";
    const std::string colored = "/PatternType 1 /PaintType 1 /TilingType 1 /Resources << >> ";
    // PaintType 2 cells carry no colour of their own; it comes from the operands of scn.
    const std::string uncolored = "/PatternType 1 /PaintType 2 /TilingType 1 /Resources << >> ";
    // Paints two diagonal quarters of the cell, red below left and blue above right. The other two
    // stay unpainted, so a shifted or mirrored tile is visible.
    const std::string cell = "1 0 0 rg 0 0 10 10 re f 0 0 1 rg 10 10 10 10 re f";
    const std::string grayCell = "0 0 10 10 re f 10 10 10 10 re f";
    const std::string fill = "/Pattern cs /T0 scn 10 10 180 180 re f";
    const std::vector<TilingCase> cases = {
        { "coloured", colored + "/BBox [0 0 20 20] /XStep 20 /YStep 20", fill },
        { "coloured-scaled", colored + "/BBox [0 0 20 20] /XStep 20 /YStep 20 /Matrix [0.7 0 0 0.7 3 5]", fill },
        // Whole-pixel tiles stretched onto 14.6 x 12.2-pixel cells: cell
        // edges land a pixel off MuPDF's own per-cell placement here and there.
        { "coloured-fractional-scale", colored + "/BBox [0 0 20 20] /XStep 20 /YStep 20 /Matrix [0.73 0 0 0.61 0 0]", fill, 0.94 },
        { "coloured-rotated", colored + "/BBox [0 0 20 20] /XStep 20 /YStep 20 /Matrix [0.6 0.5 -0.5 0.6 0 0]", fill },
        { "steps-differ", colored + "/BBox [0 0 20 20] /XStep 25 /YStep 30", fill },
        { "negative-steps", colored + "/BBox [0 0 20 20] /XStep -20 /YStep -20", fill },
        { "stroke", colored + "/BBox [0 0 20 20] /XStep 20 /YStep 20", "/Pattern CS /T0 SCN 12 w 40 40 120 120 re S" },
        { "text", colored + "/BBox [0 0 20 20] /XStep 20 /YStep 20", "BT /F1 90 Tf /Pattern cs /T0 scn 10 60 Td (Hg) Tj ET" },
        { "cm-does-not-move-cells", colored + "/BBox [0 0 20 20] /XStep 20 /YStep 20", "1 0 0 1 7 3 cm " + fill },
    };
    // Needed by the text case, and kept for the rest of the test.
    const StandardFonts fonts;
    for (const TilingCase &c : cases) {
        SCOPED_TRACE(c.name);
        expectPageLikeMuPDF(tilingPage(c.entries, cell, c.content), c.minShare);
    }
    // Uncoloured cells in the colour given with the pattern.
    {
        PageSpec spec;
        spec.streams.push_back({ uncolored + "/BBox [0 0 20 20] /XStep 20 /YStep 20", grayCell });
        // An uncoloured pattern needs a Pattern space with an underlying colour space; the three
        // numbers before the name in scn are read in that space.
        spec.resources = "<< /Pattern << /T0 @0 >> /ColorSpace << /PRGB [/Pattern /DeviceRGB] >> >>";
        spec.content = "/PRGB cs 0.1 0.6 0.3 /T0 scn 10 10 180 180 re f";
        expectPageLikeMuPDF(buildPage(spec));
    }
    // A pattern whose cell paints with another pattern.
    {
        PageSpec spec;
        spec.streams.push_back({ "/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 40 40] /XStep 40 /YStep 40 /Resources << /Pattern << /I @1 >> >> ", "/Pattern cs /I scn 0 0 30 30 re f" });
        spec.streams.push_back({ colored + "/BBox [0 0 6 6] /XStep 6 /YStep 6", "0 0.5 0 rg 0 0 3 3 re f" });
        spec.resources = "<< /Pattern << /T0 @0 >> >>";
        spec.content = "/Pattern cs /T0 scn 10 10 180 180 re f";
        expectPageLikeMuPDF(buildPage(spec));
    }
}

TEST(SplashTilingDeviceTest, DeviceTakesOnlyWhatItCanTile)
{
    const std::string colored = "/PatternType 1 /PaintType 1 /TilingType 1 /Resources << >> ";
    const std::string cell = "1 0 0 rg 0 0 10 10 re f";
    struct Offer
    {
        const char *name;
        std::string entries;
        std::string content;
        bool taken;
    };
    // The repeat counts follow from the filled area on cells of 20 points. From 1 to 39 in both
    // directions touches 2 x 2 cells, which the device leaves to the interpreter; widening it to
    // 59 touches 3 x 2, which it takes.
    const std::vector<Offer> offers = {
        { "steps equal the box, many repeats", colored + "/BBox [0 0 20 20] /XStep 20 /YStep 20", "/Pattern cs /T0 scn 0 0 200 200 re f", true },
        { "XStep differs from the box", colored + "/BBox [0 0 20 20] /XStep 25 /YStep 20", "/Pattern cs /T0 scn 0 0 200 200 re f", false },
        { "2 x 2 repeats", colored + "/BBox [0 0 20 20] /XStep 20 /YStep 20", "/Pattern cs /T0 scn 1 1 38 38 re f", false },
        { "3 x 2 repeats", colored + "/BBox [0 0 20 20] /XStep 20 /YStep 20", "/Pattern cs /T0 scn 1 1 58 38 re f", true },
        { "box of negative width", colored + "/BBox [20 0 0 20] /XStep -20 /YStep 20", "/Pattern cs /T0 scn 0 0 200 200 re f", false },
    };
    for (const Offer &o : offers) {
        SCOPED_TRACE(o.name);
        const TempFile file(tilingPage(o.entries, cell, o.content));
        TilingProbe *probe = nullptr;
        // The picture is dropped: this test asks who tiles, not how the result looks.
        render<TilingProbe>(file.path(), 72, &probe);
        ASSERT_NE(probe, nullptr);
        // Takes over the device at once, so it is deleted even if an assertion below returns
        // early.
        std::unique_ptr<TilingProbe> owner(probe);
        // One fill should produce one offer. The check also guards the index used next.
        ASSERT_EQ(probe->answers.size(), 1u);
        EXPECT_EQ(probe->answers[0], o.taken);
    }
}

TEST(SplashTilingDeviceTest, SubPixelCellsCoverThePageNotAQuarter)
{
    // 0.2-point cells over the page: the device packs many cells into one
    // tile instead of shrinking the area it covers.
    const std::string entries = "/PatternType 1 /PaintType 1 /TilingType 1 /Resources << >> /BBox [0 0 0.2 0.2] /XStep 0.2 /YStep 0.2";
    const TempFile file(tilingPage(entries, "0 0 0 rg 0 0 0.1 0.2 re f", "/Pattern cs /T0 scn 0 0 200 200 re f"));
    TilingProbe *probe = nullptr;
    const PnmImage ours = render<TilingProbe>(file.path(), 72, &probe);
    std::unique_ptr<TilingProbe> owner(probe);
    ASSERT_EQ(probe->answers.size(), 1u);
    EXPECT_TRUE(probe->answers[0]);
    // The painted area must reach to within two pixels of all four edges. Had the tiled area
    // shrunk to a quarter of the page, the far sides would end near 100.
    const InkBox box = inkBox(ours, 250);
    EXPECT_LE(box.x0, 1);
    EXPECT_LE(box.y0, 1);
    EXPECT_GE(box.x1, 198);
    EXPECT_GE(box.y1, 198);
    // Half of every cell is black: neither paper nor ink on average.
    const unsigned char *mid = ours.pixel(150, 150);
    // The limits are wide on purpose: an even mix would be near 127, but the exact value depends
    // on how the tiny cells are sampled.
    EXPECT_GT(mid[0], 20);
    EXPECT_LT(mid[0], 235);
}

// Pattern-filled text becomes a clip the pattern paints through: text that
// gives no outline (spaces; a font that cannot be loaded) paints nothing,
// and what follows the text object paints as usual.
TEST(SplashShadingDeviceTest, PatternTextWithoutOutlinesPaintsNothing)
{
    struct Case
    {
        const char *what;
        const char *baseFont;
        const char *text;
    };
    const Case cases[] = {
        { "spaces of a standard font", "Helvetica", "(     )" },
        { "a font that is nowhere", "NoSuchFontAnywhere-Bold", "(Hello)" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // No font folder: a font the document does not embed cannot load.
        globalParams = std::make_unique<GlobalParams>(VELDRIN_TEST_DATA_DIR);
        globalParams->setErrQuiet(true);
        // Helvetica does get its folder, so that case tests glyphs that load but have no outline;
        // the other case tests a font that fails to load.
        GlobalParams::setFontDir(std::string(c.baseFont) == "Helvetica" ? "/usr/share/fonts/opentype/urw-base35/" : "/nonexistent");
        PageSpec spec;
        spec.resources = "<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /" + std::string(c.baseFont)
                         + " >> >> /Pattern << /P0 << /PatternType 2 /Shading << /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 200 0] /Function "
                         + std::string(linearRGB) + " >> >> >> >>";
        // The text stands on a baseline 80 points up. The blue square that follows ET lies lower,
        // from 10 to 50 points, and reveals whether an empty text clip is still in force.
        spec.content = "BT /F1 40 Tf /Pattern cs /P0 scn 10 80 Td " + std::string(c.text) + " Tj ET 0 0 1 rg 150 10 40 40 re f";
        const TempFile file(buildPage(spec));
        const PnmImage ours = render(file.path(), 72);
        // Restored before the assertions, because a failing ASSERT returns from the test and would
        // leave the settings in place.
        globalParams.reset();
        GlobalParams::setFontDir("");
        ASSERT_FALSE(ours.empty());
        int painted = 0;
        // Rows count from the top at one pixel per point, so the first 140 rows cover heights 60
        // to 200: the text but not the square.
        for (int y = 0; y < 140; ++y) {
            for (int x = 0; x < 200; ++x) {
                const unsigned char *p = ours.pixel(x, y);
                painted += p[0] != 255 || p[1] != 255 || p[2] != 255;
            }
        }
        EXPECT_EQ(painted, 0);
        // Pixel (170, 170) is the point (170, 30), the middle of the square.
        const unsigned char *square = ours.pixel(170, 170);
        EXPECT_EQ(square[2], 255);
        EXPECT_LT(square[0], 10);
    }
}

TEST(SplashShadingDeviceTest, HostileInputRendersWithoutHarm)
{
    const std::string colored = "/PatternType 1 /PaintType 1 /TilingType 1 /Resources << >> ";
    // Extreme or degenerate geometry: vanishing and gigantic cells, zero steps, circles without
    // radius, a matrix that flattens everything, and numbers near the limits of double. The
    // expected picture is left open; rendering has to come to an end and return an image.
    const std::vector<std::string> pages = {
        tilingPage(colored + "/BBox [0 0 0.000001 0.000001] /XStep 0.000001 /YStep 0.000001", "0 0 0.000001 0.000001 re f", "/Pattern cs /T0 scn 0 0 200 200 re f"),
        tilingPage(colored + "/BBox [0 0 1000000000000000000000000000000 1000000000000000000000000000000] /XStep 1000000000000000000000000000000 /YStep 1000000000000000000000000000000", "0 0 10 10 re f", "/Pattern cs /T0 scn 0 0 200 200 re f"),
        tilingPage(colored + "/BBox [0 0 20 20] /XStep 0 /YStep 0", "0 0 10 10 re f", "/Pattern cs /T0 scn 0 0 200 200 re f"),
        tilingPage("/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 20 20] /XStep 20 /YStep 20 /Resources << /Pattern << /T0 @0 >> >> ", "/Pattern cs /T0 scn 0 0 20 20 re f",
                   "/Pattern cs /T0 scn 0 0 200 200 re f"),
        buildPage({ "/Sh0 sh", "<< /Shading << /Sh0 << /ShadingType 3 /ColorSpace /DeviceRGB /Coords [100 100 0 100 100 0] /Extend [true true] /Function "
                                   + std::string(linearRGB) + " >> >> >>" }),
        buildPage({ "0 0 0 0 0 0 cm /Sh0 sh", "<< /Shading << /Sh0 << /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 100 100] /Function "
                                                + std::string(linearRGB) + " >> >> >>" }),
        buildPage({ "100000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000 0 0 100000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000 0 0 cm /Sh0 sh", "<< /Shading << /Sh0 << /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 1000000000000000000000000000000 1000000000000000000000000000000] /Function "
                                                        + std::string(linearRGB) + " >> >> >>" }),
    };
    // A colour mesh of many triangles whose corners clash: refused at once,
    // then drawn by the fallback.
    {
        MeshData d;
        // 30000 vertices make 10000 separate triangles. Positions repeat every 200 vertices but
        // reds every 3, so one point gets different colours: vertices 0 and 200 both lie at (0,
        // 0), with red 0 and red 1.
        for (int i = 0; i < 30000; ++i) {
            d.u8(0);
            d.point((i * 7) % 200, (i * 13) % 200);
            d.rgb((i % 3) / 2.0, 0, 0);
        }
        PageSpec spec;
        spec.streams.push_back({ "/ShadingType 4 /ColorSpace /DeviceRGB /BitsPerCoordinate 16 /BitsPerComponent 8 /BitsPerFlag 8 /Decode [0 200 0 200 0 1 0 1 0 1]",
                                 d.bytes });
        spec.resources = "<< /Shading << /Sh0 @0 >> >>";
        spec.content = "/Sh0 sh";
        const std::string pdf = buildPage(spec);
        const TempFile file(pdf);
        // Non-empty is all that is asked, as for the pages below; the mesh has its own block
        // because its data is built in a loop.
        EXPECT_FALSE(render(file.path(), 72).empty());
    }
    for (size_t i = 0; i < pages.size(); ++i) {
        // The pages have no names, so the index in the list identifies the one that failed.
        SCOPED_TRACE(i);
        const TempFile file(pages[i]);
        EXPECT_FALSE(render(file.path(), 72).empty());
    }
}

} // namespace
