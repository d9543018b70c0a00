/*
 * Draws small PDFs built from strings both with this renderer and with mutool, and fails a fixture
 * when too large a share of its flat pixels differs by more than 4 levels. Three builder functions
 * return lists of fixtures: page content, resources, numbered objects and any tolerated
 * differences. Each test hands one list to check(), which assembles a PDF, gives the same bytes to
 * both renderers and compares the two images. An @n in a fixture's resources or objects is a
 * position in its object list, so inserting or reordering objects means renumbering the
 * references.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/raster/SplashGroupTestSupport.h"
#include "tests/support/TempFiles.h"
#include "tests/support/ToolRunner.h"

namespace {

// The names go straight into /BM, so they must be spelled as PDF names. Their order matters too:
// blendFixtures() treats index 13 and up as Saturation, Color and Luminosity, while Hue, at 12,
// stays outside that exception.
const char *const blendModes[16] = { "Normal",    "Multiply",   "Screen",    "Overlay",    "Darken",     "Lighten", "ColorDodge", "ColorBurn",
                                     "HardLight", "SoftLight", "Difference", "Exclusion", "Hue",        "Saturation", "Color",   "Luminosity" };

// Two colour bands under everything, so that blending has a backdrop.
const std::string bands = "0.2 0.6 0.9 rg 0 0 100 50 re f 0.9 0.8 0.1 rg 0 50 100 50 re f\n";

struct Fixture
{
    // The constructor below suppresses the implicit default one, which the builders that fill a
    // fixture field by field need.
    Fixture() = default;
    Fixture(std::string nameA, std::string contentA, std::string resourcesA, std::vector<GroupObject> objectsA)
        : name(std::move(nameA)), content(std::move(contentA)), resources(std::move(resourcesA)), objects(std::move(objectsA))
    {
    }

    std::string name;
    std::string content;
    std::string resources;
    std::vector<GroupObject> objects;
    // Shares of flat pixels that may differ by more than 4 levels (known
    // differences; see the comment at the fixture).
    double allowedOver = 0;
    // A pixel box left out of the comparison (x0, y0, x1, y1 inclusive).
    std::vector<int> skip;
};

// An empty cs leaves /CS out altogether, which the "no CS" mask fixtures rely on. For example
// (true, false, "/DeviceGray") gives "/Group << /S /Transparency /I true /K false /CS /DeviceGray
// >>".
std::string groupEntry(bool isolated, bool knockout, const std::string &cs = {})
{
    return "/Group << /S /Transparency /I " + std::string(isolated ? "true" : "false") + " /K " + (knockout ? "true" : "false")
        + (cs.empty() ? "" : " /CS " + cs) + " >>";
}

std::vector<Fixture> blendFixtures()
{
    std::vector<Fixture> fixtures;
    for (int mode = 0; mode < 16; ++mode) {
        // Bit 0 is isolation and bit 1 knockout, so flags 3 is an isolated knockout group; 16
        // modes by 4 combinations make 64 fixtures.
        for (int flags = 0; flags < 4; ++flags) {
            const bool isolated = flags & 1, knockout = flags & 2;
            Fixture f;
            f.name = std::string(blendModes[mode]) + (isolated ? " isolated" : " non-isolated") + (knockout ? " knockout" : "");
            f.content = bands + "/G Do";
            f.resources = "<< /XObject << /G @0 >> >>";
            // The two squares span 10 to 70 and 30 to 90 on both axes. One blend mode and alpha
            // apply to both, so the second square also blends with the first where they overlap.
            f.objects = {
                formObject(groupEntry(isolated, knockout) + " /Resources << /ExtGState << /A @1 >> >>",
                           "/A gs 0.9 0.2 0.3 rg 10 10 60 60 re f 0.1 0.7 0.4 rg 30 30 60 60 re f"),
                plainObject(std::string("<< /BM /") + blendModes[mode] + " /ca 0.7 >>"),
            };
            // A knockout group's own fills are not knocked out by this
            // renderer's group model (only child groups are): the overlap
            // of the two squares differs.
            if (knockout) {
                // The overlap runs from 30 to 70 on both axes, and flipping y on a page 100 high
                // maps that range onto itself. The box adds a small margin for the edges; the rest
                // of both squares is still compared.
                f.skip = { 29, 29, 71, 71 };
            }
            // In the overlap of an isolated group the non-separable modes
            // differ from mutool by up to 8 levels but lie within 2 of the
            // PDF formula (NonSeparableModesFollowTheFormula).
            if (isolated && mode >= 13) {
                f.skip = { 29, 29, 71, 71 };
            }
            fixtures.push_back(f);
        }
    }
    return fixtures;
}

// Green is painted over a blue page through the mask, so the result shows the mask value directly:
// 0 leaves blue, 1 gives green and 0.5 gives about (0, 128, 127).
std::vector<Fixture> maskFixtures()
{
    std::vector<Fixture> fixtures;
    struct Space
    {
        const char *name;
        const char *cs; // empty: no blending space
        // One number for each component of the space. In CMYK, 0.7 black matches the gray 0.3 of
        // the other rows.
        const char *bc;
        const char *paint; // two gray levels in the group's space
    };
    // The rows describe the same picture in different spaces: a mid-gray square from 20 to 60 and
    // a white one from 50 to 80 painted over its corner. Only the area outside both squares
    // depends on the backdrop.
    const Space spaces[] = {
        { "gray", "/DeviceGray", "[0.3]", "0.5 g 20 20 40 40 re f 1 g 50 50 30 30 re f" },
        { "RGB", "/DeviceRGB", "[0.3 0.3 0.3]", "0.5 0.5 0.5 rg 20 20 40 40 re f 1 1 1 rg 50 50 30 30 re f" },
        { "CMYK", "/DeviceCMYK", "[0 0 0 0.7]", "0 0 0 0.5 k 20 20 40 40 re f 0 0 0 0 k 50 50 30 30 re f" },
        { "no CS", "", "[0.3]", "0.5 g 20 20 40 40 re f 1 g 50 50 30 30 re f" },
    };
    for (const Space &s : spaces) {
        for (int flags = 0; flags < 4; ++flags) {
            const bool isolated = flags & 1, withBC = flags & 2;
            Fixture f;
            f.name = std::string("luminosity ") + s.name + (isolated ? " isolated" : " non-isolated") + (withBC ? " BC" : "");
            f.content = "0 0 1 rg 0 0 100 100 re f /M gs 0 1 0 rg 0 0 100 100 re f";
            f.resources = "<< /ExtGState << /M @0 >> >>";
            f.objects = {
                plainObject(std::string("<< /SMask << /S /Luminosity /G @1 ") + (withBC ? std::string("/BC ") + s.bc : "") + " >> >>"),
                formObject(groupEntry(isolated, false, s.cs), s.paint),
            };
            // Without a blending space BC has no meaning here and the group
            // is flattened onto black (decided); mutool reads [0.3] as gray.
            if (withBC && !*s.cs) {
                // The squares cover 1600 + 900 - 100 = 2400 of the page's 10000 units, so the
                // differing backdrop takes about 76% of the page, just under this limit.
                f.allowedOver = 0.8;
            }
            fixtures.push_back(f);
        }
    }
    for (int withBC = 0; withBC < 2; ++withBC) {
        Fixture f;
        f.name = std::string("alpha mask") + (withBC ? " BC" : "");
        f.content = "0 0 1 rg 0 0 100 100 re f /M gs 0 1 0 rg 0 0 100 100 re f";
        f.resources = "<< /ExtGState << /M @0 >> >>";
        // The paint is black, so a mask wrongly taken from luminosity would be 0 everywhere. Taken
        // from alpha it is 1 in the first square and 0.5 in the part of the second outside it.
        f.objects = {
            plainObject(std::string("<< /SMask << /S /Alpha /G @1 ") + (withBC ? "/BC [0.6]" : "") + " >> >>"),
            formObject(groupEntry(false, false, "/DeviceGray") + " /Resources << /ExtGState << /H @2 >> >>",
                       "0 g 20 20 40 40 re f /H gs 50 50 30 30 re f"),
            plainObject("<< /ca 0.5 >>"),
        };
        fixtures.push_back(f);
    }
    // The decided fixture: a non-isolated mask group never sees the page.
    Fixture leak;
    // White at 0.5 over black gives a mask of 0.5. Were the blue page to show through, its
    // luminosity of about 0.11 would add 0.055, some 14 levels, well over the tolerance of 4.
    leak.name = "luminosity group does not read the page";
    leak.content = "0 0 1 rg 0 0 100 100 re f /M gs 0 1 0 rg 0 0 100 100 re f";
    leak.resources = "<< /ExtGState << /M @0 >> >>";
    leak.objects = {
        plainObject("<< /SMask << /S /Luminosity /G @1 >> >>"),
        formObject(groupEntry(false, false, "/DeviceGray") + " /Resources << /ExtGState << /H @2 >> >>", "/H gs 1 g 0 0 100 100 re f"),
        plainObject("<< /ca 0.5 >>"),
    };
    fixtures.push_back(leak);
    return fixtures;
}

std::vector<Fixture> otherFixtures()
{
    std::vector<Fixture> fixtures;
    // Fill and stroke apart: B with transparency paints them as one object.
    fixtures.push_back({ "ca and CA", bands + "/A gs 0 0 1 rg 1 0 0 RG 10 w 20 20 60 60 re f 20 20 60 60 re S", "<< /ExtGState << /A @0 >> >>",
                         { plainObject("<< /ca 0.5 /CA 0.3 >>") } });
    fixtures.push_back({ "alpha is shape", bands + "/G Do", "<< /XObject << /G @0 >> >>",
                         { formObject(groupEntry(true, false) + " /Resources << /ExtGState << /A @1 >> >>", "/A gs 1 0 0 rg 20 20 60 60 re f"),
                           plainObject("<< /AIS true /ca 0.5 >>") } });
    // /H Do runs while A is still in force, so the inner group is itself painted at 0.6, and the
    // outer group then goes onto the page at 0.8.
    fixtures.push_back({ "nested groups", bands + "/O gs /G Do", "<< /XObject << /G @0 >> /ExtGState << /O @3 >> >>",
                         { formObject(groupEntry(true, false) + " /Resources << /XObject << /H @1 >> /ExtGState << /A @2 >> >>",
                                      "/A gs 1 0 0 rg 10 10 50 50 re f /H Do"),
                           formObject(groupEntry(false, false) + " /Resources << /ExtGState << /B @4 >> >>", "/B gs 0 0.8 0 rg 30 30 50 50 re f"),
                           plainObject("<< /ca 0.6 >>"), plainObject("<< /ca 0.8 >>"), plainObject("<< /BM /Multiply /ca 0.9 >>") } });
    fixtures.push_back({ "group in a pattern cell", bands + "/Pattern cs /P scn 0 0 100 100 re f", "<< /Pattern << /P @0 >> >>",
                         { { "/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 25 25] /XStep 25 /YStep 25 /Resources << /XObject << /G @1 >> >>",
                             "/G Do", true },
                           { "/Type /XObject /Subtype /Form /BBox [0 0 25 25] " + groupEntry(true, false) + " /Resources << /ExtGState << /A @2 >> >>",
                             "/A gs 1 0 0 rg 2 2 16 16 re f 0 0 1 rg 8 8 16 16 re f", true },
                           plainObject("<< /ca 0.5 /BM /Multiply >>") } });
    // The mask ramps along x and the green component along y, so swapped axes would show. The
    // largest value, 19 * 12 = 228, still fits in a byte.
    std::string maskData(20 * 20, '\0'), imageData;
    for (int y = 0; y < 20; ++y) {
        for (int x = 0; x < 20; ++x) {
            maskData[y * 20 + x] = static_cast<char>(x * 12);
            imageData += static_cast<char>(200);
            imageData += static_cast<char>(y * 12);
            imageData += static_cast<char>(40);
        }
    }
    fixtures.push_back({ "soft-masked image in a group", bands + "/G Do", "<< /XObject << /G @0 >> >>",
                         { formObject(groupEntry(false, false) + " /Resources << /XObject << /I @1 >> /ExtGState << /A @3 >> >>", "/A gs q 80 0 0 80 10 10 cm /I Do Q"),
                           { "/Type /XObject /Subtype /Image /Width 20 /Height 20 /ColorSpace /DeviceRGB /BitsPerComponent 8 /SMask @2", imageData, true },
                           { "/Type /XObject /Subtype /Image /Width 20 /Height 20 /ColorSpace /DeviceGray /BitsPerComponent 8", maskData, true },
                           plainObject("<< /ca 0.7 >>") } });
    // 8 x 8 checkerboard of 2 x 2 cells as a stencil, painted with a pattern.
    std::string stencil;
    // Eight one-bit samples make each row exactly one byte. Rows 0 and 1 are 11001100, rows 2 and
    // 3 are 00110011, and so on; by default an image mask paints where the bit is 0.
    for (int y = 0; y < 8; ++y) {
        stencil += static_cast<char>((y / 2) % 2 ? 0x33 : 0xcc);
    }
    fixtures.push_back({ "pattern-filled stencil mask", bands + "/Pattern cs /P scn q 80 0 0 80 10 10 cm /S Do Q",
                         "<< /Pattern << /P @0 >> /XObject << /S @1 >> >>",
                         { { "/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 10 10] /XStep 10 /YStep 10 /Resources << >>",
                             "1 0 0 rg 0 0 5 10 re f 0 0 0 rg 5 0 5 10 re f", true },
                           { "/Type /XObject /Subtype /Image /Width 8 /Height 8 /ImageMask true /BitsPerComponent 1", stencil, true } } });
    return fixtures;
}

class SplashGroupMutoolTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        globalParams = std::make_unique<GlobalParams>(VELDRIN_TEST_DATA_DIR);
        globalParams->setErrQuiet(true);
    }
    static void TearDownTestSuite() { globalParams.reset(); }

    // A failed ASSERT returns from this function and drops the remaining fixtures of the list,
    // whereas a pixel mismatch is only an EXPECT, so the others still run and print their figures.
    static void check(const std::vector<Fixture> &fixtures)
    {
        int status = 0;
        ASSERT_FALSE(runTool("command -v mutool", &status).empty()) << "mutool (mupdf-tools) is missing";
        for (const Fixture &f : fixtures) {
            const std::string pdf = groupPdf(f.content, f.resources, f.objects);
            // Named so that it lives until the end of the iteration, past the mutool run that
            // reads its path.
            TempFile file(pdf);
            std::unique_ptr<PDFDoc> doc = openPdf(pdf);
            ASSERT_TRUE(doc->isOk()) << f.name;
            // At 72 dpi one PDF unit is one pixel, which lets the skip boxes be written in the
            // numbers of the page content.
            const PnmImage ours = renderPageImage(doc.get(), 1, 72);
            const std::optional<PnmImage> ref = mutoolPageImage(file.path(), 1, 72);
            ASSERT_TRUE(ref) << f.name;
            const FlatDifference d = flatDifference(ours, *ref, 4, f.skip);
            // When nothing was compared the share counts as 1, above every allowedOver in use, so
            // an empty comparison fails instead of passing.
            const double share = d.compared ? static_cast<double>(d.over) / static_cast<double>(d.compared) : 1;
            std::printf("%-44s max %3d, %5.2f%% of %lld flat pixels over 4\n", f.name.c_str(), d.maxDiff, share * 100, d.compared);
            EXPECT_LE(share, f.allowedOver) << f.name << ": max difference " << d.maxDiff;
        }
    }
};

TEST_F(SplashGroupMutoolTest, BlendModesIsolationAndKnockout)
{
    check(blendFixtures());
}

TEST_F(SplashGroupMutoolTest, SoftMasks)
{
    check(maskFixtures());
}

// These fixtures set neither allowedOver nor skip, so a single flat pixel more than 4 levels off
// fails the test.
TEST_F(SplashGroupMutoolTest, OpacityNestingPatternsAndImages)
{
    check(otherFixtures());
}

} // namespace
