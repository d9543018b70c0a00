/*
 * Builds small mesh shadings from dictionary text and hand-packed bits, then checks what the
 * parser made of them: Gouraud triangle meshes of types 4 and 5, and patch meshes of types 6 and
 * 7. Each test packs its data with a BitWriter or a raw string, hands it with the dictionary
 * entries to gouraud() or patches(), and inspects the typed result or expects null for refused
 * input. The test data numbers its vertices and grid points by coordinate, so a decoded position
 * tells which input it came from. Error messages are read through ErrorCapture and memory growth
 * through MemoryProbe, both set up before the parse they observe.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "interpreter/GfxShading.h"
#include "tests/interpreter/GfxShadingTestHelpers.h"
#include "tests/interpreter/MemoryProbe.h"
#include "tests/support/ErrorCapture.h"

namespace {

using Triangle = std::tuple<int, int, int>;

// Gray vertices with 8-bit flags, coordinates and components; the Decode
// maps coordinates and components to their byte values and [0, 1].
const std::string gray8 = "/ColorSpace /DeviceGray /BitsPerCoordinate 8 /BitsPerComponent 8 /Decode [0 255 0 255 0 1]";

// Packs one free-form vertex per flag, four bytes each: the flag, x = i, y = 2i and a component of
// 10i. Vertex 2 is therefore at (2, 4) with component 20. The component fits its byte up to i =
// 25, so longer meshes need their own data.
std::string freeForm(const std::vector<int> &flags)
{
    BitWriter w;
    for (size_t i = 0; i < flags.size(); ++i) {
        w.put(flags[i], 8).put(static_cast<uint32_t>(i), 8).put(static_cast<uint32_t>(2 * i), 8).put(static_cast<uint32_t>(10 * i), 8);
    }
    return w.bytes();
}

// Parses the stream and narrows the result to the Gouraud class. A null from the parser passes
// through the cast as null, which is how the tests recognise a refused shading.
std::unique_ptr<GfxGouraudTriangleShading> gouraud(const std::string &entries, const std::string &data)
{
    std::unique_ptr<GfxShading> s = shadingFromStream(entries, data);
    return std::unique_ptr<GfxGouraudTriangleShading>(dynamic_cast<GfxGouraudTriangleShading *>(s.release()));
}

// The patch mesh counterpart of gouraud(), with the same null result when the parser refuses the
// shading.
std::unique_ptr<GfxPatchMeshShading> patches(const std::string &entries, const std::string &data)
{
    std::unique_ptr<GfxShading> s = shadingFromStream(entries, data);
    return std::unique_ptr<GfxPatchMeshShading>(dynamic_cast<GfxPatchMeshShading *>(s.release()));
}

// Reduces a mesh to vertex numbers so that connectivity can be compared as plain tuples. This
// needs distinct integer x values and a Decode that leaves them unscaled, as gray8 does; the y
// values and colours are fetched only because getTriangle returns them together.
std::vector<Triangle> trianglesOf(const GfxGouraudTriangleShading &s)
{
    // The vertices are numbered by their x coordinate.
    std::vector<Triangle> out;
    for (int i = 0; i < s.getNTriangles(); ++i) {
        double x[3], y[3];
        GfxColor c[3];
        s.getTriangle(i, &x[0], &y[0], &c[0], &x[1], &y[1], &c[1], &x[2], &y[2], &c[2]);
        out.emplace_back(static_cast<int>(x[0]), static_cast<int>(x[1]), static_cast<int>(x[2]));
    }
    return out;
}

// Checks how edge flags connect vertices. Flag 1 keeps the last two vertices of the previous
// triangle and flag 2 keeps its first and third: after (0, 1, 2), vertex 3 with flag 2 gives (0,
// 2, 3), and vertex 4 with flag 1 then gives (2, 3, 4). Flag 3 is expected to act like flag 2.
TEST(GfxGouraudTriangleShadingTest, FreeFormFlags)
{
    struct Case
    {
        std::vector<int> flags;
        std::vector<Triangle> triangles;
    };
    const Case cases[] = {
        { { 0, 0, 0, 2, 1 }, { { 0, 1, 2 }, { 0, 2, 3 }, { 2, 3, 4 } } },
        { { 0, 0, 0, 1, 1 }, { { 0, 1, 2 }, { 1, 2, 3 }, { 2, 3, 4 } } },
        { { 0, 0, 0, 3, 2 }, { { 0, 1, 2 }, { 0, 2, 3 }, { 0, 3, 4 } } },
        // A flag 0 starts a new triangle that needs two more vertices.
        { { 0, 0, 0, 0, 1 }, { { 0, 1, 2 } } },
        { { 0, 0, 0, 0, 1, 1, 2 }, { { 0, 1, 2 }, { 3, 4, 5 }, { 3, 5, 6 } } },
        // The flags of the first two vertices of a triangle are not read.
        { { 3, 2, 1, 1 }, { { 0, 1, 2 }, { 1, 2, 3 } } },
        { { 0, 0 }, {} },
    };
    for (const Case &c : cases) {
        auto s = gouraud("/ShadingType 4 /BitsPerFlag 8 " + gray8, freeForm(c.flags));
        ASSERT_NE(s, nullptr);
        // Vertices that complete no triangle still count: the flags 0, 0, 0, 0, 1 leave five
        // vertices but one triangle.
        EXPECT_EQ(s->getNVertices(), static_cast<int>(c.flags.size()));
        EXPECT_EQ(trianglesOf(*s), c.triangles);
    }
}

// Checks the values of single vertices: coordinates and components after Decode, and the component
// count taken from the Decode array.
TEST(GfxGouraudTriangleShadingTest, DecodedVertices)
{
    auto s = gouraud("/ShadingType 4 /BitsPerFlag 8 " + gray8, freeForm({ 0, 0, 0 }));
    ASSERT_NE(s, nullptr);
    double x[3], y[3];
    GfxColor c[3];
    s->getTriangle(0, &x[0], &y[0], &c[0], &x[1], &y[1], &c[1], &x[2], &y[2], &c[2]);
    EXPECT_EQ(x[2], 2);
    EXPECT_EQ(y[2], 4);
    // Component byte 20 decodes to 20/255 before its conversion to fixed point. The slot after the
    // single gray component must read as zero.
    EXPECT_EQ(c[2].c[0], doubleToComponent(20 / 255.0));
    EXPECT_EQ(c[2].c[1], 0);
    EXPECT_EQ(s->getNComps(), 1);

    // 0x80 with 8 bits over 0..255 is 128; Decode pairs give the component count.
    BitWriter w;
    // One vertex is enough for a valid shading, although it forms no triangle. The last Decode
    // pair is [1 0], so the blue byte 255 decodes to 0, while the red byte 255 decodes to 1, which
    // is 65536 in fixed point.
    w.put(0, 8).put(0x80, 8).put(0x80, 8).put(255, 8).put(0, 8).put(255, 8);
    auto rgb = gouraud("/ShadingType 4 /BitsPerFlag 8 /ColorSpace /DeviceRGB /BitsPerCoordinate 8 /BitsPerComponent 8 /Decode [0 255 0 255 0 1 0 1 1 0]", w.bytes());
    ASSERT_NE(rgb, nullptr);
    EXPECT_EQ(rgb->getNComps(), 3);
    GfxGouraudVertex v;
    rgb->getVertex(0, &v);
    EXPECT_EQ(v.x, 128);
    EXPECT_EQ(v.y, 128);
    EXPECT_EQ(v.color.c[0], 65536);
    EXPECT_EQ(v.color.c[1], 0);
    EXPECT_EQ(v.color.c[2], 0);
}

// Checks the lattice form, where position in the rows replaces flags, and the limits on
// VerticesPerRow.
TEST(GfxGouraudTriangleShadingTest, LatticeForm)
{
    auto s = gouraud("/ShadingType 5 /VerticesPerRow 3 " + gray8, freeForm({ 0, 0, 0, 0, 0, 0, 0 }).substr(0));
    // freeForm writes a flag byte per vertex; a lattice has none, so the
    // same bytes make more vertices. Build the lattice data directly.
    BitWriter w;
    // Seven vertices at three per row make two full rows and one left over.
    for (int i = 0; i < 7; ++i) {
        w.put(i, 8).put(0, 8).put(0, 8);
    }
    s = gouraud("/ShadingType 5 /VerticesPerRow 3 " + gray8, w.bytes());
    ASSERT_NE(s, nullptr);
    // Each cell between the two rows is split into two triangles: the cell 0, 1, 3, 4 gives (0, 1,
    // 3) and (1, 3, 4). Vertex 6 belongs to no full row and must not appear.
    EXPECT_EQ(trianglesOf(*s), (std::vector<Triangle> { { 0, 1, 3 }, { 1, 3, 4 }, { 1, 2, 4 }, { 2, 4, 5 } }));

    BitWriter three;
    for (int i = 0; i < 3; ++i) {
        three.put(i, 8).put(0, 8).put(0, 8);
    }
    // A lattice needs at least two rows of at least two vertices, so a single row of three and a
    // row length of 1 are both refused. The largest int must be refused too, without the row
    // arithmetic going astray.
    EXPECT_EQ(gouraud("/ShadingType 5 /VerticesPerRow 3 " + gray8, three.bytes()), nullptr);
    EXPECT_EQ(gouraud("/ShadingType 5 /VerticesPerRow 1 " + gray8, w.bytes()), nullptr);
    EXPECT_EQ(gouraud("/ShadingType 5 /VerticesPerRow 2147483647 " + gray8, w.bytes()), nullptr);
    // Unlike 1, a row length of 0 yields a shading, but one without triangles.
    auto none = gouraud("/ShadingType 5 /VerticesPerRow 0 " + gray8, w.bytes());
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->getNTriangles(), 0);
}

// Checks that a bad dictionary yields null and a specific warning. The entries are otherwise well
// formed, so the expected message comes from the one entry under test.
TEST(GfxGouraudTriangleShadingTest, DictionaryMessages)
{
    struct Case
    {
        std::string entries;
        const char *message;
    };
    // The cases separate a missing or wrongly typed value from one out of range: BitsPerCoordinate
    // 8.0 is a real and counts as missing or invalid, whereas 0 is an integer but an invalid one.
    const Case cases[] = {
        { "/ShadingType 4 /BitsPerFlag 8 /ColorSpace /DeviceGray /BitsPerCoordinate 0 /BitsPerComponent 8 /Decode [0 1 0 1 0 1]", "Invalid BitsPerCoordinate in shading dictionary" },
        { "/ShadingType 4 /BitsPerFlag 8 /ColorSpace /DeviceGray /BitsPerCoordinate 8.0 /BitsPerComponent 8 /Decode [0 1 0 1 0 1]", "Missing or invalid BitsPerCoordinate in shading dictionary" },
        { "/ShadingType 4 /BitsPerFlag 8 /ColorSpace /DeviceGray /BitsPerCoordinate 8 /BitsPerComponent 32 /Decode [0 1 0 1 0 1]", "Invalid BitsPerComponent in shading dictionary" },
        { "/ShadingType 4 /BitsPerFlag 8 /ColorSpace /DeviceGray /BitsPerCoordinate 8 /Decode [0 1 0 1 0 1]", "Missing or invalid BitsPerComponent in shading dictionary" },
        { "/ShadingType 4 /ColorSpace /DeviceGray /BitsPerCoordinate 8 /BitsPerComponent 8 /Decode [0 1 0 1 0 1]", "Missing or invalid BitsPerFlag in shading dictionary" },
        { "/ShadingType 5 /ColorSpace /DeviceGray /BitsPerCoordinate 8 /BitsPerComponent 8 /Decode [0 1 0 1 0 1]", "Missing or invalid VerticesPerRow in shading dictionary" },
        { "/ShadingType 4 /BitsPerFlag 8 /ColorSpace /DeviceGray /BitsPerCoordinate 8 /BitsPerComponent 8 /Decode [0 1 0 1 0]", "Missing or invalid Decode array in shading dictionary" },
        { "/ShadingType 4 /BitsPerFlag 8 /ColorSpace /DeviceGray /BitsPerCoordinate 8 /BitsPerComponent 8 /Decode [0 1 0 /a 0 1]", "Missing or invalid Decode array in shading dictionary" },
        { "/ShadingType 4 /BitsPerFlag 8 " + gray8 + " /Function << /FunctionType 2 /Domain [0 1] /C0 [0 0] /C1 [1 1] /N 1 >>", "GfxGouraudTriangleShading: function with wrong output size" },
        { "/ShadingType 4 /BitsPerFlag 8 " + gray8 + " /Function /Identity", "GfxGouraudTriangleShading: function with wrong input size" },
        { "/ShadingType 6 /BitsPerFlag 8 " + gray8 + " /Function << /FunctionType 2 /Domain [0 1] /C0 [0 0] /C1 [1 1] /N 1 >>", "GfxPatchMeshShading: function with wrong output size" },
        { "/ShadingType 4 /BitsPerFlag 8 " + gray8 + " /Function [" + [] {
              // Joins 33 copies of a function into one array, which must be refused for its length
              // rather than for any single function.
              std::string s;
              for (int i = 0; i < 33; ++i) {
                  s += std::string(linearGray);
              }
              return s;
          }() + "]",
          "Invalid Function array in shading dictionary" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.entries);
        // A new capture for each case keeps a warning from an earlier case from satisfying a later
        // one.
        ErrorCapture errors;
        EXPECT_EQ(shadingFromStream(c.entries, freeForm({ 0, 0, 0 })), nullptr);
        EXPECT_TRUE(errors.contains(syntaxWarning, c.message));
    }
    // An empty Function array means no functions.
    auto plain = gouraud("/ShadingType 4 /BitsPerFlag 8 " + gray8 + " /Function []", freeForm({ 0, 0, 0 }));
    ASSERT_NE(plain, nullptr);
    EXPECT_FALSE(plain->isParameterized());
}

// Checks field widths that the dictionary reader accepts although they exceed 32 bits or are
// negative. The parser must stay in step with the data and still give finite values.
TEST(GfxGouraudTriangleShadingTest, BitWidthsWithoutUpperBound)
{
    // 64-bit coordinates keep their last 32 bits: all ones is 2^32 - 1 over
    // 2^64 - 1 of the range.
    BitWriter wide;
    for (int i = 0; i < 3; ++i) {
        // Each coordinate takes two 32-bit writes, high word first. The high words of x and y
        // differ, 0 against all ones, yet both must decode from the same low word.
        wide.put(0, 8).put(0, 32).put(0xffffffff, 32).put(0xffffffff, 32).put(0xffffffff, 32).put(128, 8);
    }
    auto s = gouraud("/ShadingType 4 /BitsPerFlag 8 /ColorSpace /DeviceGray /BitsPerCoordinate 64 /BitsPerComponent 8 /Decode [0 1 0 18446744073709551615 0 1]", wide.bytes());
    ASSERT_NE(s, nullptr);
    GfxGouraudVertex v;
    s->getVertex(2, &v);
    EXPECT_NEAR(v.x, 4294967295.0 / 18446744073709551615.0, 1e-20);
    // The y range ends at 2^64 - 1, so dividing by the 64-bit maximum and scaling back gives the
    // low word itself, 4294967295.
    EXPECT_NEAR(v.y, 4294967295.0, 1e3);
    EXPECT_EQ(s->getNTriangles(), 1);

    // Widths of thousands or billions of bits read until the data ends.
    for (const char *bits : { "1000", "2147483647" }) {
        // With 1000-bit coordinates a vertex takes 8 + 1000 + 1000 + 8 bits, or 252 bytes, so the
        // 2000 bytes hold seven. With 2147483647 bits not even one coordinate fits, and the
        // shading must still be created.
        auto huge = gouraud(std::string("/ShadingType 4 /BitsPerFlag 8 /ColorSpace /DeviceGray /BitsPerComponent 8 /Decode [0 1 0 1 0 1] /BitsPerCoordinate ") + bits, std::string(2000, '\xff'));
        ASSERT_NE(huge, nullptr) << bits;
        for (int i = 0; i < huge->getNVertices(); ++i) {
            huge->getVertex(i, &v);
            EXPECT_TRUE(std::isfinite(v.x));
        }
    }

    // A negative BitsPerFlag reads no bits: every flag is 0.
    BitWriter noFlags;
    for (int i = 0; i < 6; ++i) {
        noFlags.put(i, 8).put(0, 8).put(0, 8);
    }
    // Without flag bits a vertex is three bytes, and flag 0 throughout groups the six vertices
    // into two separate triangles.
    auto flagless = gouraud("/ShadingType 4 /BitsPerFlag -8 " + gray8, noFlags.bytes());
    ASSERT_NE(flagless, nullptr);
    EXPECT_EQ(trianglesOf(*flagless), (std::vector<Triangle> { { 0, 1, 2 }, { 3, 4, 5 } }));

    // A 40-bit flag keeps its last 32 bits (1 here).
    BitWriter longFlags;
    for (int i = 0; i < 4; ++i) {
        longFlags.put(i == 3 ? 1 : 0, 40).put(i, 8).put(0, 8).put(0, 8);
    }
    // Only vertex 3 has flag 1, so it joins vertices 1 and 2. Had the wide flag been read at the
    // wrong width, the x values that follow it would be shifted too.
    auto wideFlag = gouraud("/ShadingType 4 /BitsPerFlag 40 " + gray8, longFlags.bytes());
    ASSERT_NE(wideFlag, nullptr);
    EXPECT_EQ(trianglesOf(*wideFlag), (std::vector<Triangle> { { 0, 1, 2 }, { 1, 2, 3 } }));
}

// Checks that an incomplete last vertex is dropped, and that a mesh with a Function stores a
// parameter per vertex instead of a colour, also in a copy.
TEST(GfxGouraudTriangleShadingTest, TruncatedAndParameterized)
{
    std::string data = freeForm({ 0, 0, 0 });
    // Cutting two bytes leaves the third vertex with only its flag and x, so two vertices remain
    // and no triangle.
    auto cut = gouraud("/ShadingType 4 /BitsPerFlag 8 " + gray8, data.substr(0, data.size() - 2));
    ASSERT_NE(cut, nullptr);
    EXPECT_EQ(cut->getNVertices(), 2);
    EXPECT_EQ(cut->getNTriangles(), 0);

    // t = 0.3 is stored as the component 19660.
    BitWriter w;
    for (int i = 0; i < 3; ++i) {
        // The fields add up to 55 bits, so align() pads each vertex to seven bytes, because
        // vertices start on byte boundaries. The value 0x4ccccccd is 0.6 of the 31-bit maximum,
        // and the Decode range [0 0.5] turns it into 0.3.
        w.put(0, 8).put(i, 8).put(0, 8).put(i == 1 ? 0x4ccccccd : 0, 31).align();
    }
    auto p = gouraud(std::string("/ShadingType 4 /BitsPerFlag 8 /ColorSpace /DeviceRGB /BitsPerCoordinate 8 /BitsPerComponent 31 /Decode [0 255 0 255 0 0.5] /Function ") + linearRGB, w.bytes());
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(p->isParameterized());
    double x[3], y[3], t[3];
    p->getTriangle(0, &x[0], &y[0], &t[0], &x[1], &y[1], &t[1], &x[2], &y[2], &t[2]);
    // 0.3 * 65536 is 19660.8, and the fraction is dropped on storing. The parameter therefore
    // comes back as 19660/65536, about 0.29999, and not as 0.3.
    EXPECT_EQ(t[1] * 65536, 19660);
    EXPECT_NEAR(t[1], 0.29999, 1e-5);
    GfxColor color;
    p->getParameterizedColor(0.5, &color);
    // At t = 0.5 the function returns 0.5, 0.25 and 0.125, here in fixed point. The fourth slot
    // lies beyond the three components and must be zero.
    EXPECT_EQ(color.c[0], 32768);
    EXPECT_EQ(color.c[1], 16384);
    EXPECT_EQ(color.c[2], 8192);
    EXPECT_EQ(color.c[3], 0);

    // The copy must carry the vertices, the triangles and the function, so both a triangle and a
    // colour are read from it.
    auto copied = p->copy();
    auto &q = static_cast<GfxGouraudTriangleShading &>(*copied);
    EXPECT_EQ(q.getNTriangles(), 1);
    q.getTriangle(0, &x[0], &y[0], &t[0], &x[1], &y[1], &t[1], &x[2], &y[2], &t[2]);
    EXPECT_EQ(t[1] * 65536, 19660);
    q.getParameterizedColor(1, &color);
    EXPECT_EQ(color.c[1], 32768);
}

// Checks that a large degenerate mesh is parsed in reasonable time, and that a mesh too large in
// memory for its input is refused before much is allocated.
TEST(GfxGouraudTriangleShadingTest, MillionClashingTrianglesAndTheBudget)
{
    // A million vertices at one point, each flag 1 adding a triangle.
    BitWriter w;
    for (int i = 0; i < 1000000; ++i) {
        w.put(1, 8).put(7, 8).put(7, 8).put(0, 8);
    }
    const auto start = std::chrono::steady_clock::now();
    auto s = gouraud("/ShadingType 4 /BitsPerFlag 8 " + gray8, w.bytes());
    ASSERT_NE(s, nullptr);
    // The first three vertices make one triangle and each of the other 999,997 adds one, which
    // gives 999,998. Coinciding points are neither merged nor dropped.
    EXPECT_EQ(s->getNTriangles(), 999998);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));

    // 32 components per vertex from 6 bytes: the mesh budget refuses the
    // mesh as it would an impossible allocation.
    std::string decode = "[0 1 0 1";
    for (int k = 0; k < 32; ++k) {
        decode += " 0 1";
    }
    decode += "]";
    // A vertex is 8 + 1 + 1 + 32 = 42 bits, padded to 6 bytes, so this string describes 400,000
    // complete vertices in 2.4 MB.
    const std::string many(6 * 400000, '\0');
    // Taken after the input string exists, so that the string does not count towards the growth
    // allowed below.
    const size_t before = MemoryProbe::allocatedBytes();
    ErrorCapture errors;
    EXPECT_EQ(gouraud("/ShadingType 4 /BitsPerFlag 8 /ColorSpace /DeviceGray /BitsPerCoordinate 1 /BitsPerComponent 1 /Decode " + decode, many), nullptr);
    EXPECT_TRUE(errors.contains("GfxGouraudTriangleShading: vertices size overflow"));
    // Refusing the mesh only after building it would not do: the reading may rise by less than 16
    // MiB.
    EXPECT_LT(MemoryProbe::allocatedBytes(), before + (16u << 20));
}

// Points p[i][j] at (j, i) on the square (0,0)-(3,3): the first row, then
// the rest of the boundary clockwise, then the interior of a tensor patch.
const int readOrder[16][2] = { { 0, 0 }, { 0, 1 }, { 0, 2 }, { 0, 3 }, { 1, 3 }, { 2, 3 }, { 3, 3 }, { 3, 2 }, { 3, 1 }, { 3, 0 }, { 2, 0 }, { 1, 0 }, { 1, 1 }, { 1, 2 }, { 2, 2 }, { 2, 1 } };

// One patch of gray corners 10, 20, 30, 40 (in the order (0,0), (0,3),
// (3,3), (3,0)), shifted right by dx; with a non-zero flag the first four
// points and two colours are left out.
void putPatch(BitWriter &w, int type, int flag, int dx, int colorBase = 10)
{
    w.put(flag, 8);
    const int points = type == 6 ? 12 : 16;
    // A continuing patch takes its first row and first two colours from the patch before it, so
    // writing starts at point 4 and colour 2. At 8 bits per field, a type 6 patch is 29 bytes with
    // flag 0 and 19 bytes otherwise.
    for (int i = flag == 0 ? 0 : 4; i < points; ++i) {
        // readOrder holds row and column, while the stream wants x first, so the column is written
        // before the row.
        w.put(readOrder[i][1] + dx, 8).put(readOrder[i][0], 8);
    }
    for (int c = flag == 0 ? 0 : 2; c < 4; ++c) {
        w.put(colorBase + 10 * c, 8);
    }
    w.align();
}

// Decode ranges of 0 to 255 leave coordinates and colours at their byte values, so a colour byte
// of 10 is stored as 10 * 65536.
const std::string patch8 = "/BitsPerFlag 8 /ColorSpace /DeviceGray /BitsPerCoordinate 8 /BitsPerComponent 8 /Decode [0 255 0 255 0 255]";

// Checks the point and colour order of a single patch of either type.
TEST(GfxPatchMeshShadingTest, CoonsInteriorAndTensorPoints)
{
    for (int type : { 6, 7 }) {
        SCOPED_TRACE(type);
        BitWriter w;
        putPatch(w, type, 0, 0);
        auto s = patches("/ShadingType " + std::to_string(type) + " " + patch8, w.bytes());
        ASSERT_NE(s, nullptr);
        ASSERT_EQ(s->getNPatches(), 1);
        const GfxPatch *p = s->getPatch(0);
        for (int i = 0; i < 4; ++i) {
            for (int j = 0; j < 4; ++j) {
                // Type 6 supplies no interior points, so the parser computes them from the
                // boundary. On this evenly spaced grid they must fall on the grid points, which
                // lets both types share one expectation.
                EXPECT_NEAR(p->x[i][j], j, 1e-12) << i << j;
                EXPECT_NEAR(p->y[i][j], i, 1e-12) << i << j;
            }
        }
        EXPECT_EQ(p->color[0][0].c[0], 10 * 65536);
        EXPECT_EQ(p->color[0][1].c[0], 20 * 65536);
        // Corner colours run around the patch and not row by row: the third belongs to [1][1] and
        // the fourth to [1][0].
        EXPECT_EQ(p->color[1][1].c[0], 30 * 65536);
        EXPECT_EQ(p->color[1][0].c[0], 40 * 65536);
        EXPECT_EQ(p->color[1][0].c[1], 0);
    }
}

// Checks which edge a continuing patch inherits, and in which direction, for both patch types.
TEST(GfxPatchMeshShadingTest, ContinuingFlags)
{
    // Flags 1 to 3 take an edge and two corner colours of the previous patch.
    struct Case
    {
        int flag;
        int edge[4][2]; // previous patch's points forming the new first row
        int colors[2]; // previous patch's colours (by value) at (0,0), (0,3)
    };
    const Case cases[] = {
        { 1, { { 0, 3 }, { 1, 3 }, { 2, 3 }, { 3, 3 } }, { 20, 30 } },
        { 2, { { 3, 3 }, { 3, 2 }, { 3, 1 }, { 3, 0 } }, { 30, 40 } },
        { 3, { { 3, 0 }, { 2, 0 }, { 1, 0 }, { 0, 0 } }, { 40, 10 } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.flag);
        for (int type : { 6, 7 }) {
            BitWriter w;
            putPatch(w, type, 0, 0);
            // The shift of 100 and the colour base of 50 make the patch's own values differ from
            // inherited ones.
            putPatch(w, type, c.flag, 100, 50);
            auto s = patches("/ShadingType " + std::to_string(type) + " " + patch8, w.bytes());
            ASSERT_NE(s, nullptr);
            ASSERT_EQ(s->getNPatches(), 2);
            GfxPatch prev, next;
            s->getPatch(0, &prev);
            s->getPatch(1, &next);
            for (int j = 0; j < 4; ++j) {
                EXPECT_EQ(next.x[0][j], prev.x[c.edge[j][0]][c.edge[j][1]]);
                EXPECT_EQ(next.y[0][j], prev.y[c.edge[j][0]][c.edge[j][1]]);
            }
            // This is the first point read from the patch's own data, 3 + 100. The colours below
            // are also its own: 50 + 20 = 70 and 50 + 30 = 80.
            EXPECT_EQ(next.x[1][3], 103);
            EXPECT_EQ(next.color[0][0].c[0], c.colors[0] * 65536);
            EXPECT_EQ(next.color[0][1].c[0], c.colors[1] * 65536);
            EXPECT_EQ(next.color[1][1].c[0], 70 * 65536);
            EXPECT_EQ(next.color[1][0].c[0], 80 * 65536);
        }
    }
}

// Checks patches whose flag cannot be followed or whose data ends early.
TEST(GfxPatchMeshShadingTest, CorruptFlagsAndTruncation)
{
    {
        BitWriter w;
        putPatch(w, 6, 1, 0);
        ErrorCapture errors;
        // A first patch with flag 1 has no predecessor to continue. The shading is refused, and no
        // error is reported.
        EXPECT_EQ(patches("/ShadingType 6 " + patch8, w.bytes()), nullptr);
        EXPECT_TRUE(errors.empty());
    }
    {
        // A flag above 3 reads a continuing patch's data and stores a zeroed
        // patch, which the next continuing patch then follows.
        BitWriter w;
        putPatch(w, 7, 0, 0);
        putPatch(w, 7, 9, 100);
        putPatch(w, 7, 1, 100);
        auto s = patches("/ShadingType 7 " + patch8, w.bytes());
        ASSERT_NE(s, nullptr);
        ASSERT_EQ(s->getNPatches(), 3);
        GfxPatch p;
        s->getPatch(1, &p);
        EXPECT_EQ(p.x[1][3], 0);
        EXPECT_EQ(p.color[1][1].c[0], 0);
        s->getPatch(2, &p);
        // Point (0, 0) of the last patch comes from the zeroed patch. Had it continued the first
        // patch instead, flag 1 would have given x = 3.
        EXPECT_EQ(p.x[0][0], 0);
        EXPECT_EQ(p.x[1][3], 103);
    }
    {
        BitWriter w;
        putPatch(w, 6, 0, 0);
        putPatch(w, 6, 0, 10);
        std::string data = w.bytes();
        // Only the last colour byte of the second patch is missing, yet the whole patch is dropped
        // and the first is kept.
        auto s = patches("/ShadingType 6 " + patch8, data.substr(0, data.size() - 1));
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->getNPatches(), 1);
    }
    {
        // A negative BitsPerFlag: every patch has flag 0.
        BitWriter w;
        for (int k = 0; k < 2; ++k) {
            for (int i = 0; i < 12; ++i) {
                w.put(readOrder[i][1], 8).put(readOrder[i][0], 8);
            }
            for (int c = 0; c < 4; ++c) {
                w.put(5, 8);
            }
        }
        auto s = patches("/ShadingType 6 /BitsPerFlag -1 /ColorSpace /DeviceGray /BitsPerCoordinate 8 /BitsPerComponent 8 /Decode [0 255 0 255 0 255]", w.bytes());
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->getNPatches(), 2);
        // The interior point is computed from the boundary, so it comes out as 2 only if the
        // second patch began exactly where the first ended, after 28 bytes.
        EXPECT_EQ(s->getPatch(1)->x[2][2], 2);
    }
}

// Checks patches that store a function parameter in place of colours, and the memory budget for
// patch meshes.
TEST(GfxPatchMeshShadingTest, ParameterizedAndBudget)
{
    BitWriter w;
    putPatch(w, 6, 0, 0);
    auto s = patches("/ShadingType 6 /BitsPerFlag 8 /ColorSpace /DeviceRGB /BitsPerCoordinate 8 /BitsPerComponent 8 /Decode [0 255 0 255 0 2.55] /Function " + std::string(linearRGB), w.bytes());
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(s->isParameterized());
    // Decode [0 2.55] maps colour byte 10 to 0.1. The parameter is kept in c[0] as that plain
    // value, without the factor 65536 used for colours.
    EXPECT_NEAR(s->getPatch(0)->color[0][0].c[0], 0.1, 1e-12);
    EXPECT_NEAR(s->getPatch(0)->color[1][0].c[0], 0.4, 1e-12);
    GfxColor color;
    s->getParameterizedColor(0.5, &color);
    EXPECT_EQ(color.c[1], 16384);
    auto copied = s->copy();
    EXPECT_NEAR(static_cast<GfxPatchMeshShading &>(*copied).getPatch(0)->color[1][1].c[0], 0.3, 1e-12);

    // Zero bytes make flag-0 patches of 1-bit values: 20 bytes each claim
    // 1,280 bytes with 32 components; the budget stops them.
    std::string decode = "[0 1 0 1";
    for (int k = 0; k < 32; ++k) {
        decode += " 0 1";
    }
    decode += "]";
    const size_t before = MemoryProbe::allocatedBytes();
    // A patch is 8 flag bits, 24 coordinate bits and 4 * 32 component bits, which is 160 bits or
    // 20 bytes. The 6 MB input thus describes 300,000 complete patches, and the refusal must come
    // from their size in memory and not from missing data.
    EXPECT_EQ(patches("/ShadingType 6 /BitsPerFlag 8 /ColorSpace /DeviceGray /BitsPerCoordinate 1 /BitsPerComponent 1 /Decode " + decode, std::string(20 * 300000, '\0')), nullptr);
    EXPECT_LT(MemoryProbe::allocatedBytes(), before + (16u << 20));
}

} // namespace
