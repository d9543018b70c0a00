/*
 * Parses short PDF shading dictionaries held in memory and checks the objects that come out:
 * memory layout, messages and refusals, values read, colours, parameter ranges and the sample
 * cache. The text is put together by axial() and radial(), goes through shadingFromDict(), and
 * as() narrows the result to the concrete class. Colour components are compared as fixed-point
 * integers in which 65536 stands for 1.0. Radial ranges are held against a brute-force sampler,
 * not against stored numbers. In the cache test the order of calls matters, because every
 * setupCache() changes how later getColor() calls on that object are answered.
 */
#include "interpreter/GfxShading.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "interpreter/Function.h"
#include "interpreter/GfxColorSpace.h"
#include "interpreter/Matrix.h"
#include "tests/interpreter/GfxShadingTestHelpers.h"
#include "tests/support/ErrorCapture.h"
#include "tests/support/VtableSlot.h"

// Turns a live shading into a list of byte offsets, written in the order the fields are expected
// to be declared. A field added to one of these classes belongs at the matching place in the list,
// or its position goes unchecked.
struct GfxShadingLayout
{
    static std::vector<std::ptrdiff_t> univariate(const GfxUnivariateShading &s)
    {
        const char *base = reinterpret_cast<const char *>(&s);
        // The offset is taken by subtracting addresses of a real object, because offsetof is only
        // conditionally supported for classes with virtual functions.
        auto at = [base](const void *field) { return reinterpret_cast<const char *>(field) - base; };
        return { at(&s.type),   at(&s.hasBackground), at(&s.hasBBox),   at(&s.colorSpace),  at(&s.background),  at(&s.bbox_xMin),  at(&s.bbox_yMin),
                 at(&s.bbox_xMax), at(&s.bbox_yMax),  at(&s.t0),        at(&s.t1),          at(&s.funcs),       at(&s.extend0),    at(&s.extend1),
                 at(&s.cacheSize), at(&s.lastMatch),  at(&s.cacheBounds), at(&s.cacheCoeff), at(&s.cacheValues) };
    }
    static std::vector<std::ptrdiff_t> radial(const GfxRadialShading &s)
    {
        const char *base = reinterpret_cast<const char *>(&s);
        auto at = [base](const void *field) { return reinterpret_cast<const char *>(field) - base; };
        // Starts with cacheValues, the last entry of the univariate list, so the two lists chain
        // together: the circle fields must follow the whole base part.
        return { at(&s.cacheValues), at(&s.x0), at(&s.y0), at(&s.r0), at(&s.x1), at(&s.y1), at(&s.r1) };
    }
    static std::vector<std::ptrdiff_t> function(const GfxFunctionShading &s)
    {
        const char *base = reinterpret_cast<const char *>(&s);
        auto at = [base](const void *field) { return reinterpret_cast<const char *>(field) - base; };
        // Here bbox_yMax is the link to the base class, whose box fields come before the domain,
        // the matrix and the functions.
        return { at(&s.bbox_yMax), at(&s.x0), at(&s.y0), at(&s.x1), at(&s.y1), at(&s.matrix), at(&s.funcs) };
    }
};

namespace {

// Comparing neighbours is enough to prove the whole order. The index in the message is that of the
// later field of the pair, and a list with fewer than two entries passes without a check.
void expectIncreasing(const std::vector<std::ptrdiff_t> &offsets)
{
    for (size_t i = 1; i < offsets.size(); ++i) {
        EXPECT_LT(offsets[i - 1], offsets[i]) << "field " << i;
    }
}

// The default axis runs from (0, 0) to (10, 0), so with the default domain the parameter at a
// point is x / 10. The ranges and cache sizes expected below rest on that length.
std::string axial(const std::string &extra, const std::string &coords = "[0 0 10 0]", const std::string &function = linearRGB)
{
    return "<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords " + coords + " /Function " + function + " " + extra + " >>";
}

// Uses a gray space with a one-output function, so the two agree in component count and a case can
// vary the circles alone.
std::string radial(const std::string &coords, const std::string &extra = "")
{
    return std::string("<< /ShadingType 3 /ColorSpace /DeviceGray /Coords ") + coords + " /Function " + linearGray + " " + extra + " >>";
}

// Hands ownership over to a pointer of the concrete class. A refused parse arrives as null and
// stays null, so callers can check the parse and the narrowing with one assertion.
template<typename T>
std::unique_ptr<T> as(std::unique_ptr<GfxShading> s)
{
    return std::unique_ptr<T>(dynamic_cast<T *>(s.release()));
}

TEST(GfxShadingLayoutTest, SlotsAndFieldsAreInTheSharedOrder)
{
    // In the Itanium C++ ABI a virtual destructor takes two table entries, 0 and 1, so the first
    // method after it lands in slot 2. An override keeps the slot of the method it overrides,
    // which is why GfxAxialShading::copy is again 2 and GfxPatchMeshShading::init again 3.
    EXPECT_EQ(slotOf(&GfxShading::copy), 2);
    EXPECT_EQ(slotOf(&GfxShading::init), 3);
    EXPECT_EQ(slotOf(&GfxUnivariateShading::getParamRangeInBox), 4);
    EXPECT_EQ(slotOf(&GfxUnivariateShading::getParamDistance), 5);
    EXPECT_EQ(slotOf(&GfxAxialShading::copy), 2);
    EXPECT_EQ(slotOf(&GfxPatchMeshShading::init), 3);

    auto r = as<GfxRadialShading>(shadingFromDict(radial("[0 0 1 0 0 2]")));
    ASSERT_NE(r, nullptr);
    expectIncreasing(GfxShadingLayout::univariate(*r));
    expectIncreasing(GfxShadingLayout::radial(*r));
    auto f = as<GfxFunctionShading>(shadingFromDict("<< /ShadingType 1 /ColorSpace /DeviceGray /Function << /FunctionType 4 /Domain [0 1 0 1] /Range [0 1] >> >>"));
    if (f) {
        expectIncreasing(GfxShadingLayout::function(*f));
    }
}

// One dictionary with its complete outcome. The messages are the full list in order, so an
// additional or missing one fails too; made set to false with no messages means a silent refusal.
struct ParseCase
{
    const char *name;
    std::string dict;
    bool made;
    std::vector<std::string> messages;
};

// One input and one output, 0 at 0 and 1 at 1. It must stay above parseCases: both are initialised
// at run time in order of definition, and the table copies this string while it is being built.
const std::string gray2in = "<< /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >>";

// The rows separate two outcomes. A bad BBox, Background or Extend costs only that entry and the
// shading is still made, while a bad type, colour space, Coords or function gives null. Function
// counts must fit the space: DeviceRGB takes three one-output functions, but two of them, or a
// single one alone, are refused. A name among four Coords is accepted, whereas a name in the
// Domain or Matrix of a type 1 shading is not.
const ParseCase parseCases[] = {
    { "mesh type as a dictionary", "<< /ShadingType 4 /ColorSpace /DeviceGray >>", false, { "Invalid Type 4 shading object" } },
    { "type 7 as a dictionary", "<< /ShadingType 7 /ColorSpace /DeviceGray >>", false, { "Invalid Type 7 shading object" } },
    { "unknown type", "<< /ShadingType 8 >>", false, { "Unimplemented shading type 8" } },
    { "real type", "<< /ShadingType 2.0 >>", false, { "Invalid ShadingType in shading dictionary" } },
    { "bad colour space", axial("").replace(axial("").find("/DeviceRGB"), 10, "/Nonsense"), false, { "Bad color space 'Nonsense'", "Bad color space in shading dictionary" } },
    { "box of three", axial("/BBox [0 0 10]"), true, { "Bad BBox in shading dictionary" } },
    { "box with a name", axial("/BBox [0 0 /x 10]"), true, { "Bad BBox in shading dictionary (Values not numbers)" } },
    { "box not an array", axial("/BBox 5"), true, {} },
    { "background of the wrong length", axial("/Background [0 0 0 0]"), true, { "Bad Background in shading dictionary" } },
    { "background with a name", axial("/Background [0 /x 0]"), true, { "Bad Background in shading dictionary" } },
    { "point coords", axial("", "[5 5 5 5]"), true, {} },
    { "coords of five", axial("", "[0 0 1 1 1]"), false, { "Missing or invalid Coords in shading dictionary" } },
    { "coords not an array", axial("", "7"), false, { "Missing or invalid Coords in shading dictionary" } },
    { "coords with a name count 0", axial("", "[0 /x 1 1]"), true, {} },
    { "empty function array", axial("", "[0 0 1 0]", "[]"), false, { "Invalid Function array in shading dictionary" } },
    { "three one-output functions", axial("", "[0 0 1 0]", "[" + gray2in + gray2in + gray2in + "]"), true, {} },
    { "two one-output functions", axial("", "[0 0 1 0]", "[" + gray2in + gray2in + "]"), false, {} },
    { "wrong output count", axial("", "[0 0 1 0]", gray2in), false, { "GfxUnivariateShading: function with wrong output size" } },
    { "two inputs", axial("", "[0 0 1 0]", "/Identity"), false, { "GfxUnivariateShading: function with wrong input size" } },
    { "extend with a number", axial("/Extend [true 1]"), true, { "Invalid axial shading extend (1)" } },
    { "radial extend with a number", radial("[0 0 1 0 0 2]", "/Extend [true 1]"), true, {} },
    { "radial coords of four", radial("[0 0 1 0]"), false, { "Missing or invalid Coords in shading dictionary" } },
    { "function domain with a name", "<< /ShadingType 1 /ColorSpace /DeviceGray /Domain [0 1 0 /a] /Function " + gray2in + " >>", false, { "Invalid Domain array in function shading dictionary" } },
    { "function matrix with a name", "<< /ShadingType 1 /ColorSpace /DeviceGray /Matrix [1 0 0 1 0 /a] /Function " + gray2in + " >>", false, { "Invalid Matrix array in function shading dictionary" } },
    { "function of one input", "<< /ShadingType 1 /ColorSpace /DeviceGray /Domain [0 1 0] /Function " + gray2in + " >>", false, { "GfxFunctionShading: function with input size != 2" } },
    { "function array of 33", "<< /ShadingType 1 /ColorSpace /DeviceGray /Function [" + [] {
          // A lambda called on the spot lets a loop write the 33 functions inside the table's
          // initialiser.
          std::string s;
          for (int i = 0; i < 33; ++i) {
              s += gray2in;
          }
          return s;
      }() + "] >>",
      false, { "Invalid Function array in shading dictionary" } },
};

TEST(GfxShadingTest, ParseMessagesAndRefusals)
{
    for (const ParseCase &c : parseCases) {
        SCOPED_TRACE(c.name);
        // Created before the parse and anew for each row, so that the messages compared below come
        // from this dictionary alone.
        ErrorCapture errors;
        std::unique_ptr<GfxShading> s = shadingFromDict(c.dict);
        EXPECT_EQ(s != nullptr, c.made);
        std::vector<std::string> texts;
        for (const auto &r : errors.records()) {
            EXPECT_EQ(r.category, syntaxWarning) << r.text;
            texts.push_back(r.text);
        }
        EXPECT_EQ(texts, c.messages);
    }
}

TEST(GfxShadingTest, BackgroundBoxAndExtendAsRead)
{
    // The box is deliberately unordered, with 10 left of -5 swapped, to show that corners are kept
    // as written. The large number is spelled out in digits because PDF number syntax has no
    // exponents.
    auto cmyk = shadingFromDict("<< /ShadingType 2 /ColorSpace /DeviceCMYK /Coords [0 0 1 0] /Background [0.5 -0.2 1 0] /BBox [10 20 -5 1000000000000000000000000000000] /Function "
                                "<< /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [1 1 1 1] /N 1 >> >>");
    ASSERT_NE(cmyk, nullptr);
    EXPECT_TRUE(cmyk->getHasBackground());
    EXPECT_EQ(cmyk->getBackground()->c[0], 32768);
    // -0.2 * 65536 is -13107.2, which is cut towards zero. The negative value survives, so
    // components are not clamped to 0..1 when they are read.
    EXPECT_EQ(cmyk->getBackground()->c[1], -13107);
    EXPECT_EQ(cmyk->getBackground()->c[2], 65536);
    EXPECT_TRUE(cmyk->getHasBBox());
    double box[4];
    cmyk->getBBox(&box[0], &box[1], &box[2], &box[3]);
    EXPECT_EQ(std::vector<double>(box, box + 3), (std::vector<double> { 10, 20, -5 }));
    // Compared with a tolerance of a few units in the last place, since reading 31 digits may
    // round differently from the literal 1e30.
    EXPECT_DOUBLE_EQ(box[3], 1e30);

    auto named = shadingFromDict(axial("/BBox [0 0 /x 10] /Background [1 1 1 1]"));
    ASSERT_NE(named, nullptr);
    EXPECT_FALSE(named->getHasBBox());
    EXPECT_FALSE(named->getHasBackground());
    named->getBBox(&box[0], &box[1], &box[2], &box[3]);
    // The flag is what tells that the box is unusable. The numbers stay readable: the name counts
    // as 0 and the 10 after it is still stored, so callers must ask getHasBBox() first.
    EXPECT_EQ(std::vector<double>(box, box + 4), (std::vector<double> { 0, 0, 0, 10 }));

    struct ExtendCase
    {
        std::string dict;
        bool e0, e1;
    };
    // The two flags are read one by one, so [true 1] keeps its first value and leaves the second
    // false. An array of three is ignored as a whole, and a missing entry means false for both.
    const ExtendCase extends[] = {
        { axial("/Extend [true 1]"), true, false },   { axial("/Extend [false true]"), false, true }, { axial("/Extend [true true true]"), false, false },
        { radial("[0 0 1 0 0 2]", "/Extend [true 1]"), true, false }, { axial(""), false, false },
    };
    for (const ExtendCase &c : extends) {
        auto s = as<GfxUnivariateShading>(shadingFromDict(c.dict));
        ASSERT_NE(s, nullptr) << c.dict;
        EXPECT_EQ(s->getExtend0(), c.e0) << c.dict;
        EXPECT_EQ(s->getExtend1(), c.e1) << c.dict;
    }
}

TEST(GfxShadingTest, DomainsAndColors)
{
    struct DomainCase
    {
        std::string domain;
        double t0, t1;
    };
    // A reversed domain is kept as 1 to 0, not sorted. Names and an array of the wrong length fall
    // back to the default 0 to 1.
    const DomainCase domains[] = { { "", 0, 1 }, { "/Domain [0.25 0.75]", 0.25, 0.75 }, { "/Domain [1 0]", 1, 0 }, { "/Domain [/a /b]", 0, 1 }, { "/Domain [2]", 0, 1 } };
    for (const DomainCase &d : domains) {
        auto s = as<GfxAxialShading>(shadingFromDict(axial(d.domain)));
        ASSERT_NE(s, nullptr) << d.domain;
        EXPECT_DOUBLE_EQ(s->getDomain0(), d.t0) << d.domain;
        EXPECT_DOUBLE_EQ(s->getDomain1(), d.t1) << d.domain;
    }

    auto s = as<GfxAxialShading>(shadingFromDict(axial("")));
    ASSERT_NE(s, nullptr);
    GfxColor color {};
    // A marker in the fourth component: an RGB shading returns 3 and must leave everything beyond
    // its own components untouched.
    color.c[3] = 77;
    EXPECT_EQ(s->getColor(0.5, &color), 3);
    // At 0.5 the function gives (0.5, 0.25, 0.125), which times 65536 is 32768, 16384 and 8192.
    EXPECT_EQ(color.c[0], 32768);
    EXPECT_EQ(color.c[1], 16384);
    EXPECT_EQ(color.c[2], 8192);
    EXPECT_EQ(color.c[3], 77);
    // NaN and huge parameters give components, not undefined behaviour.
    s->getColor(std::numeric_limits<double>::quiet_NaN(), &color);
    s->getColor(1e300, &color);

    // Three one-output functions write one component each.
    auto three = as<GfxAxialShading>(shadingFromDict(axial("", "[0 0 1 0]", "[" + gray2in + " << /FunctionType 2 /Domain [0 1] /C0 [1] /C1 [0] /N 1 >> " + gray2in + "]")));
    ASSERT_NE(three, nullptr);
    EXPECT_EQ(three->getColor(0.25, &color), 3);
    // The middle function falls from 1 to 0, so at 0.25 it gives 0.75, or 49152, between two
    // values of 0.25, or 16384. A mixed-up function order would show here.
    EXPECT_EQ(color.c[0], 16384);
    EXPECT_EQ(color.c[1], 49152);
    EXPECT_EQ(color.c[2], 16384);

    // Function shading: gray = (x + y) / 2 over the domain [0 2] x [0 4];
    // the point is not clamped.
    auto f = as<GfxFunctionShading>(
        shadingFromDict("<< /ShadingType 1 /ColorSpace /DeviceGray /Domain [0 2 0 4] /Matrix [2 0 0 2 1 1] /Function << /FunctionType 4 /Domain [-10 10 -10 10] /Range [-10 10] /Length 0 >> >>"));
    EXPECT_EQ(f, nullptr) << "a calculator function needs a stream";
    ObjectDoc doc;
    // A PDF stream has to be an indirect object, so the function gets its own number and the
    // shading refers to it.
    const int fn = doc.addStream("/FunctionType 4 /Domain [-10 10 -10 10] /Range [-10 10]", "{ add 2 div }");
    const int sh = doc.add("<< /ShadingType 1 /ColorSpace /DeviceGray /Domain [0 2 0 4] /Matrix [2 0 0 2 1 1] /Function " + std::to_string(fn) + " 0 R >>");
    Object obj = doc.fetch(sh);
    f = as<GfxFunctionShading>(GfxShading::parse(nullptr, &obj, nullptr, nullptr));
    ASSERT_NE(f, nullptr);
    double x0, y0, x1, y1;
    f->getDomain(&x0, &y0, &x1, &y1);
    // The dictionary lists the domain as x0 x1 y0 y1, while getDomain() hands it out by corners,
    // so [0 2 0 4] comes back as 0, 0, 2, 4.
    EXPECT_EQ(std::vector<double>({ x0, y0, x1, y1 }), (std::vector<double> { 0, 0, 2, 4 }));
    EXPECT_EQ(f->getMatrix()[4], 1);
    f->getColor(0.5, 0.25, &color);
    // (0.5 + 0.25) / 2 is 0.375, and 0.375 * 65536 is 24576. The matrix plays no part in
    // getColor(), which takes a point of the domain.
    EXPECT_EQ(color.c[0], 24576);
    // Both coordinates lie outside the domain. (3 + 5) / 2 is 4, which the function's range of -10
    // to 10 lets through.
    f->getColor(3, 5, &color);
    EXPECT_EQ(color.c[0], 4 * 65536);
    auto copied = f->copy();
    static_cast<GfxFunctionShading &>(*copied).getColor(0.5, 0.25, &color);
    EXPECT_EQ(color.c[0], 24576);
}

TEST(GfxShadingTest, AxialParameterRanges)
{
    auto s = as<GfxAxialShading>(shadingFromDict(axial("")));
    ASSERT_NE(s, nullptr);
    struct BoxCase
    {
        double box[4];
        double lo, hi;
    };
    // Along this axis only x counts. A box from 2 to 4 gives 0.2 to 0.4, boxes wholly before or
    // after the axis collapse to 0 or 1, and the last row repeats the first range with its corners
    // swapped.
    const BoxCase boxes[] = {
        { { 2, -5, 4, 5 }, 0.2, 0.4 }, { { -20, 0, -10, 1 }, 0, 0 }, { { 20, 0, 30, 1 }, 1, 1 }, { { -1e30, -1, 1e30, 1 }, 0, 1 }, { { 4, 4, 2, 2 }, 0.2, 0.4 },
    };
    for (const BoxCase &b : boxes) {
        double lo, hi;
        s->getParamRangeInBox(&lo, &hi, b.box[0], b.box[1], b.box[2], b.box[3]);
        EXPECT_NEAR(lo, b.lo, 1e-12);
        EXPECT_NEAR(hi, b.hi, 1e-12);
    }
    EXPECT_DOUBLE_EQ(s->getParamDistance(0.2, 0.7), 5);
    auto point = as<GfxAxialShading>(shadingFromDict(axial("", "[5 5 5 5]")));
    // Start values that cannot be the answer, so an output left unwritten is noticed. An axis of
    // no length has no direction to project on, and the range must come out as 0 to 0.
    double lo = 9, hi = 9;
    point->getParamRangeInBox(&lo, &hi, 0, 0, 10, 10);
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 0);
}

// The range of s whose circle (radius >= 0) passes through the box, by
// sampling: the circle's radius lies between the nearest and the farthest
// distance from its centre to the box.
void sampledRadialRange(const double c[6], const double box[4], double *lo, double *hi, bool *any)
{
    *any = false;
    // Steps of 0.00005. The first hit sets lo and each later one moves hi, so a gap between hits
    // is covered by the range. Without a hit lo and hi keep the caller's values.
    for (int i = 0; i <= 20000; ++i) {
        const double s = i / 20000.0;
        const double cx = c[0] + s * (c[3] - c[0]), cy = c[1] + s * (c[4] - c[1]), r = c[2] + s * (c[5] - c[2]);
        if (r < 0) {
            continue;
        }
        // The nearest distance is zero on an axis where the centre lies within the box; the
        // farthest is to the more distant side. For circles round the origin with radius 10s and
        // the box from (6, -1) to (8, 1), the limits are 6 and hypot(8, 1), about 8.06, so s runs
        // from 0.6 to about 0.806.
        const double nx = std::max(box[0] - cx, std::max(0.0, cx - box[2]));
        const double ny = std::max(box[1] - cy, std::max(0.0, cy - box[3]));
        const double fx = std::max(std::fabs(cx - box[0]), std::fabs(cx - box[2]));
        const double fy = std::max(std::fabs(cy - box[1]), std::fabs(cy - box[3]));
        if (std::hypot(nx, ny) <= r && r <= std::hypot(fx, fy)) {
            if (!*any) {
                *lo = s;
            }
            *hi = s;
            *any = true;
        }
    }
}

TEST(GfxShadingTest, RadialParameterRangesMatchSampling)
{
    struct RadialCase
    {
        const char *name;
        double coords[6];
        double box[4];
    };
    // Covers the ways two circles can lie to each other, since each needs its own treatment of the
    // algebra. In "touching inside" the centres are 5 apart and the radii differ by 5, so every
    // circle passes through (-5, 0). With equal radii only the centre moves, and with unequal ones
    // further apart the circles form a cone.
    const RadialCase cases[] = {
        { "nested, box at the centre", { 0, 0, 0, 0, 0, 10 }, { -1, -1, 1, 1 } },
        { "nested, box on the rim", { 0, 0, 0, 0, 0, 10 }, { 6, -1, 8, 1 } },
        { "nested off centre", { 1, 0, 2, 0, 0, 10 }, { -9, -2, -7, 2 } },
        { "shrinking", { 0, 0, 10, 0, 0, 2 }, { 3, 3, 4, 4 } },
        { "touching inside", { 0, 0, 5, 5, 0, 10 }, { 14, -1, 16, 1 } },
        { "touching outside", { 0, 0, 5, 10, 0, 5 }, { 14, -1, 16, 1 } },
        { "equal radii moving", { 0, 0, 5, 10, 0, 5 }, { 3, 3, 4, 4 } },
        { "cone with apex", { 0, 0, 1, 10, 0, 3 }, { -1.5, -0.5, -0.5, 0.5 } },
        { "cone, box beside the axis", { 0, 0, 1, 10, 0, 3 }, { 4, 1, 6, 3 } },
        { "start radius zero", { 0, 0, 0, 10, 10, 4 }, { 0, 0, 10, 10 } },
        { "growing past the box", { 5, 5, 0, 5, 5, 100 }, { 0, 0, 10, 10 } },
    };
    for (const RadialCase &c : cases) {
        SCOPED_TRACE(c.name);
        char coords[200];
        // The coordinates in the table are small whole numbers, which %g prints without an
        // exponent, as PDF syntax requires.
        std::snprintf(coords, sizeof coords, "[%g %g %g %g %g %g]", c.coords[0], c.coords[1], c.coords[2], c.coords[3], c.coords[4], c.coords[5]);
        auto s = as<GfxRadialShading>(shadingFromDict(radial(coords)));
        ASSERT_NE(s, nullptr);
        double lo = -1, hi = -1;
        s->getParamRangeInBox(&lo, &hi, c.box[0], c.box[1], c.box[2], c.box[3]);
        double slo = 0, shi = 0;
        bool any;
        sampledRadialRange(c.coords, c.box, &slo, &shi, &any);
        // A row whose box meets no circle would otherwise be compared with the placeholder range 0
        // to 0.
        ASSERT_TRUE(any);
        // The tolerances differ by direction. The range may fall short of the sampled one by
        // 0.0001, two sampling steps, because a narrower one would lose part of the box. It may be
        // up to 0.002 wider.
        EXPECT_LE(lo, slo + 1e-4);
        EXPECT_GE(hi, shi - 1e-4);
        EXPECT_GE(lo, slo - 2e-3);
        EXPECT_LE(hi, shi + 2e-3);
        EXPECT_GE(lo, 0);
        EXPECT_LE(hi, 1);
    }
    // Coinciding circles and an empty box give [0, 0].
    auto same = as<GfxRadialShading>(shadingFromDict(radial("[3 3 2 3 3 2]")));
    double lo = 1, hi = 1;
    same->getParamRangeInBox(&lo, &hi, 0, 0, 10, 10);
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 0);
    auto nested = as<GfxRadialShading>(shadingFromDict(radial("[0 0 0 0 0 10]")));
    nested->getParamRangeInBox(&lo, &hi, 5, 5, 5, 6);
    EXPECT_EQ(hi, 0);
    nested->getParamRangeInBox(&lo, &hi, 0, 0, std::numeric_limits<double>::quiet_NaN(), 1);
    EXPECT_EQ(hi, 0);
    // The centres coincide, so the distance is the change of radius alone: half of 10.
    EXPECT_DOUBLE_EQ(nested->getParamDistance(0, 0.5), 5);
    auto moving = as<GfxRadialShading>(shadingFromDict(radial("[0 0 1 3 4 3]")));
    // The centres move by 5, from (0, 0) to (3, 4), and the radius grows by 2; the two add up to
    // 7.
    EXPECT_DOUBLE_EQ(moving->getParamDistance(0, 1), 7);
}

TEST(GfxShadingTest, SampleCache)
{
    const Matrix identity;
    // Samples at 0, 0.5 and 1 of v^2: 0.25 lies halfway between the first two.
    auto s = as<GfxAxialShading>(shadingFromDict(axial("", "[0 0 3 0]", "<< /FunctionType 2 /Domain [0 1] /C0 [0 0 0] /C1 [1 1 1] /N 2 >>")));
    ASSERT_NE(s, nullptr);
    // The axis is 3 device units long under the identity, which gives the 3 samples.
    s->setupCache(&identity, 0, 0, 3, 10);
    EXPECT_EQ(s->getCacheSize(), 3);
    GfxColor color {};
    EXPECT_EQ(s->getColor(0.25, &color), 3);
    // Interpolating halfway between 0 and 0.25 gives 0.125, or 8192. The function itself would
    // give 0.0625, so this number proves that the cache answered.
    EXPECT_EQ(color.c[0], 8192);
    // Lookups move both ways from the last match.
    s->getColor(0.9, &color);
    s->getColor(0.1, &color);
    EXPECT_EQ(color.c[0], doubleToComponent(0.1 * 0.5));
    s->getColor(std::numeric_limits<double>::quiet_NaN(), &color);
    s->getColor(-1e300, &color);
    // A copy has no cache and evaluates the function.
    auto copied = s->copy();
    EXPECT_EQ(static_cast<GfxAxialShading &>(*copied).getCacheSize(), 0);
    static_cast<GfxAxialShading &>(*copied).getColor(0.25, &color);
    // The exact 0.25 squared, 0.0625 * 65536, in contrast to the interpolated 8192 above.
    EXPECT_EQ(color.c[0], 4096);

    // One sample per device unit along the axis.
    auto linear = as<GfxAxialShading>(shadingFromDict(axial("")));
    const Matrix scale2(2, 0, 0, 2, 0, 0);
    linear->setupCache(&scale2, 0, 0, 10, 10);
    EXPECT_EQ(linear->getCacheSize(), 20);
    for (double t : { 0.0, 0.13, 0.5, 0.77, 1.0 }) {
        linear->getColor(t, &color);
        // Interpolation of a linear function adds no error of its own, so only rounding to fixed
        // point is allowed for.
        EXPECT_NEAR(color.c[1], t * 0.5 * 65536, 2) << t;
    }
    // A box of one device pixel keeps no cache; the functions answer.
    linear->setupCache(&identity, 0, 0, 1, 1);
    // This also shows that a new setup discards the 20 samples of the one before.
    EXPECT_EQ(linear->getCacheSize(), 0);
    // A huge stretch is capped, a singular or NaN matrix makes none.
    const Matrix huge(1e30, 0, 0, 1e30, 0, 0);
    linear->setupCache(&huge, 0, 0, 10, 10);
    EXPECT_EQ(linear->getCacheSize(), GfxUnivariateShading::maxCacheSize);
    linear->getColor(0.5, &color);
    EXPECT_NEAR(color.c[0], 32768, 2);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Matrix bogus(nan, 0, 0, nan, 0, 0);
    linear->setupCache(&bogus, 0, 0, 10, 10);
    EXPECT_EQ(linear->getCacheSize(), 0);
    linear->setupCache(&identity, 0, 0, 1e30, 1e30);
    // The box is cut to the axis first, so its enormous size does not reach the count: 10 units,
    // 10 samples.
    EXPECT_EQ(linear->getCacheSize(), 10);
    // Equal domain ends: no interval to sample.
    auto flat = as<GfxAxialShading>(shadingFromDict(axial("/Domain [0.5 0.5]")));
    flat->setupCache(&identity, 0, 0, 100, 100);
    EXPECT_EQ(flat->getCacheSize(), 0);
    flat->getColor(0.5, &color);
    EXPECT_EQ(color.c[0], 32768);
}

} // namespace
