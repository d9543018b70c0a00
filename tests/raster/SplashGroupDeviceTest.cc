#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/raster/SplashGroupTestSupport.h"
#include "tests/support/ErrorCapture.h"

namespace {

const std::string bands = "0.2 0.6 0.9 rg 0 0 100 50 re f 0.9 0.8 0.1 rg 0 50 100 50 re f\n";
// A scale of 1e200, twice: the matrix overflows to infinity.
const std::string infiniteCTM = [] {
    const std::string big = "1" + std::string(200, '0');
    const std::string cm = big + " 0 0 " + big + " 0 0 cm ";
    return cm + cm;
}();

class SplashGroupDeviceTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        globalParams = std::make_unique<GlobalParams>(VELDRIN_TEST_DATA_DIR);
        globalParams->setErrQuiet(true);
    }
    static void TearDownTestSuite() { globalParams.reset(); }

    // The page at 72 dpi in RGB8 on white, with a group memory budget.
    static PnmImage render(const std::string &pdf, long long budget = SplashOutputDev::defaultGroupMemoryBudget)
    {
        std::unique_ptr<PDFDoc> doc = openPdf(pdf);
        EXPECT_TRUE(doc->isOk());
        unsigned char paper[8] = { 255, 255, 255, 255, 255, 255, 255, 255 };
        SplashOutputDev dev(splashModeRGB8, 1, false, paper);
        dev.setGroupMemoryBudget(budget);
        dev.startDoc(doc.get());
        doc->displayPage(&dev, 1, 72, 72, 0, false, true, false);
        return imageFromBitmap(*dev.getBitmap());
    }

    static void expectPixel(const PnmImage &img, int x, int y, int r, int g, int b, int tolerance, const std::string &what)
    {
        const unsigned char *p = img.pixel(x, y);
        EXPECT_NEAR(p[0], r, tolerance) << what << " at " << x << "," << y;
        EXPECT_NEAR(p[1], g, tolerance) << what << " at " << x << "," << y;
        EXPECT_NEAR(p[2], b, tolerance) << what << " at " << x << "," << y;
    }

    // Blue page, green painted through a soft mask made by gs /M.
    static std::string maskedPage(const std::string &smask, const std::vector<GroupObject> &more)
    {
        std::vector<GroupObject> objects = { plainObject("<< /SMask " + smask + " >>") };
        objects.insert(objects.end(), more.begin(), more.end());
        return groupPdf("0 0 1 rg 0 0 100 100 re f /M gs 0 1 0 rg 0 0 100 100 re f", "<< /ExtGState << /M @0 >> >>", objects);
    }
};

// The values of the PDF blend formulas for the overlap of two squares in
// an isolated group (worked out in floating point; mutool is up to 8 off).
TEST_F(SplashGroupDeviceTest, NonSeparableModesFollowTheFormula)
{
    struct Case
    {
        const char *mode;
        int r, g, b;
    };
    for (const Case &c : { Case { "Saturation", 178, 96, 80 }, Case { "Color", 79, 146, 82 }, Case { "Luminosity", 196, 100, 86 } }) {
        const std::string pdf = groupPdf(
            bands + "/G Do", "<< /XObject << /G @0 >> >>",
            { formObject("/Group << /S /Transparency /I true >> /Resources << /ExtGState << /A @1 >> >>",
                         "/A gs 0.9 0.2 0.3 rg 10 10 60 60 re f 0.1 0.7 0.4 rg 30 30 60 60 re f"),
              plainObject(std::string("<< /BM /") + c.mode + " /ca 0.7 >>") });
        expectPixel(render(pdf), 50, 40, c.r, c.g, c.b, 3, c.mode);
    }
}

TEST_F(SplashGroupDeviceTest, TransferFunctionsByHand)
{
    // Inverting TR on a luminosity mask whose group paints white on the
    // left half of its box: outside the box TR(0) = 1 (no seam), the left
    // half 0, the empty right half 1.
    const std::string lum = maskedPage("<< /S /Luminosity /G @1 /TR @2 >>",
                                       { { "/Type /XObject /Subtype /Form /BBox [20 20 80 80] /Group << /S /Transparency /CS /DeviceGray >>",
                                           "1 g 20 20 30 60 re f", true },
                                         plainObject("<< /FunctionType 2 /Domain [0 1] /C0 [1] /C1 [0] /N 1 >>") });
    const PnmImage a = render(lum);
    expectPixel(a, 5, 5, 0, 255, 0, 1, "outside the box");
    expectPixel(a, 30, 50, 0, 0, 255, 1, "white half");
    expectPixel(a, 70, 50, 0, 255, 0, 1, "empty half");

    // A TR reaching 2.0 clamps instead of wrapping: alpha 64 gives 0.5,
    // alpha 191 gives 1.5, which is 255 (not 126).
    const std::string alpha = maskedPage("<< /S /Alpha /G @1 /TR @2 >>",
                                         { formObject("/Group << /S /Transparency >> /Resources << /ExtGState << /Q @3 /T @4 >> >>",
                                                      "/Q gs 0 g 0 0 50 100 re f /T gs 50 0 50 100 re f"),
                                           plainObject("<< /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [2] /N 1 >>"), plainObject("<< /ca 0.25 >>"),
                                           plainObject("<< /ca 0.75 >>") });
    const PnmImage b = render(alpha);
    expectPixel(b, 25, 50, 0, 128, 127, 2, "TR(0.25)");
    expectPixel(b, 75, 50, 0, 255, 0, 1, "TR(0.75) clamped");
}

TEST_F(SplashGroupDeviceTest, MaskBackdropsAsDecided)
{
    // Luminosity without a blending space: white at 0.5 over black is 0.5,
    // isolated or not.
    for (const char *isolated : { "true", "false" }) {
        const std::string pdf
            = maskedPage("<< /S /Luminosity /G @1 >>", { formObject(std::string("/Group << /S /Transparency /I ") + isolated + " >> /Resources << /ExtGState << /H @2 >> >>",
                                                                    "/H gs 1 g 0 0 100 100 re f"),
                                                         plainObject("<< /ca 0.5 >>") });
        expectPixel(render(pdf), 50, 50, 0, 128, 127, 2, std::string("no CS, isolated ") + isolated);
    }
    // An alpha mask ignores BC: nothing shows outside the group's square.
    const std::string alpha = maskedPage("<< /S /Alpha /G @1 /BC [1] >>",
                                         { formObject("/Group << /S /Transparency /CS /DeviceGray >>", "0 g 20 20 60 60 re f") });
    const PnmImage img = render(alpha);
    expectPixel(img, 5, 5, 0, 0, 255, 1, "outside");
    expectPixel(img, 50, 50, 0, 255, 0, 1, "inside");
    // A luminosity mask takes BC outside the box: gray 0.6 there.
    const std::string bc = maskedPage("<< /S /Luminosity /G @1 /BC [0.6] >>",
                                      { { "/Type /XObject /Subtype /Form /BBox [20 20 80 80] /Group << /S /Transparency /CS /DeviceGray >>", "1 g 20 20 60 60 re f", true } });
    expectPixel(render(bc), 5, 5, 0, 153, 102, 2, "BC outside");
}

// A mask group in its own mode paints with the colour the state has at gs,
// converted into that mode: red is gray 0.3 in a DeviceGray group (read
// as the red byte it would be 1). mutool draws masks when they are used,
// with the colour of that moment (green, 0.59), so this is by hand.
TEST_F(SplashGroupDeviceTest, MaskGroupConvertsTheInheritedColour)
{
    for (const char *cs : { "/DeviceGray", "/DeviceRGB" }) {
        const std::string pdf = groupPdf("0 0 1 rg 0 0 100 100 re f 1 0 0 rg /M gs 0 1 0 rg 0 0 100 100 re f", "<< /ExtGState << /M @0 >> >>",
                                         { plainObject("<< /SMask << /S /Luminosity /G @1 >> >>"),
                                           formObject(std::string("/Group << /S /Transparency /I true /CS ") + cs + " >>", "0 0 50 100 re f") });
        expectPixel(render(pdf), 25, 50, 0, 77, 178, 2, cs);
    }
}

TEST_F(SplashGroupDeviceTest, BadInputDrawsLessAndStaysBounded)
{
    struct Case
    {
        const char *name;
        std::string pdf;
        const char *message; // expected in the messages, or null
    };
    const auto form = [](const std::string &bbox, const std::string &extra = {}) {
        return GroupObject { "/Type /XObject /Subtype /Form /BBox " + bbox + " /Group << /S /Transparency /I true >>" + extra, "0 0 1 rg -1e9 -1e9 2e9 2e9 re f", true };
    };
    const std::string doGroup = bands + "/G Do";
    const std::string xobj = "<< /XObject << /G @0 >> >>";
    std::vector<GroupObject> selfMask = {
        plainObject("<< /SMask << /S /Luminosity /G @1 >> >>"),
        { "/Type /XObject /Subtype /Form /BBox [0 0 100 100] /Group << /S /Transparency /CS /DeviceGray >> /Resources << /ExtGState << /M @0 >> >>", "/M gs 1 g 0 0 100 100 re f",
          true },
    };
    const Case cases[] = {
        { "huge box", groupPdf(doGroup, xobj, { form("[-1e30 -1e30 1e30 1e30]") }), nullptr },
        { "off-page box", groupPdf(doGroup, xobj, { form("[500 500 600 600]") }), nullptr },
        { "zero-area box", groupPdf(doGroup, xobj, { form("[10 10 10 10]") }), nullptr },
        { "40-number BC", maskedPage("<< /S /Luminosity /G @1 /BC [0.1 0.2 0.3 0.4 0.5 0.6 0.7 0.8 0.9 1 0.1 0.2 0.3 0.4 0.5 0.6 0.7 0.8 0.9 1 0.1 0.2 0.3 0.4 0.5 0.6 0.7 0.8 0.9 1 0.1 0.2 0.3 0.4 0.5 0.6 0.7 0.8 0.9 1] >>",
                                     { form("[0 0 100 100]", " /Resources << >>") }),
          nullptr },
        { "TR not 1-in-1-out", maskedPage("<< /S /Luminosity /G @1 /TR @2 >>", { form("[0 0 100 100]"), plainObject("<< /FunctionType 2 /Domain [0 1] /C0 [0 0] /C1 [1 1] /N 1 >>") }),
          "Invalid transfer function in soft mask in ExtGState" },
        { "G not a stream", maskedPage("<< /S /Luminosity /G << /Group << /S /Transparency >> >> >>", {}), "Invalid soft mask in ExtGState - missing group" },
        { "soft mask setting itself", groupPdf("/M gs 0 1 0 rg 0 0 100 100 re f", "<< /ExtGState << /M @0 >> >>", selfMask), nullptr },
        { "pattern stencil with an infinite matrix in a group",
          groupPdf(bands + "/G Do", xobj,
                   { formObject("/Group << /S /Transparency >> /Resources << /Pattern << /P @1 >> /XObject << /S @2 >> /ExtGState << /A @3 >> >>",
                                "/A gs /Pattern cs /P scn q " + infiniteCTM + "/S Do Q 1 0 0 rg 10 10 20 20 re f"),
                     { "/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 10 10] /XStep 10 /YStep 10 /Resources << >>", "0 0 0 rg 0 0 5 5 re f", true },
                     { "/Type /XObject /Subtype /Image /Width 8 /Height 8 /ImageMask true /BitsPerComponent 1", std::string(8, '\x55'), true },
                     plainObject("<< /ca 0.5 >>") }),
          nullptr },
    };
    for (const Case &c : cases) {
        ErrorCapture errors;
        const auto start = std::chrono::steady_clock::now();
        const PnmImage img = render(c.pdf);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(img.width, 100) << c.name;
        EXPECT_LT(seconds, 5) << c.name;
        if (c.message) {
            EXPECT_TRUE(errors.contains(c.message)) << c.name;
        }
    }
}

TEST_F(SplashGroupDeviceTest, StencilEndClosesOnlyItsOwnGroup)
{
    // The stencil with the infinite matrix begins no group; its end must not
    // close the form's group. The form is painted at 0.5; had its group been
    // closed early, the red square would land on the page opaque.
    const std::string pdf = groupPdf(bands + "/A gs /G Do", "<< /XObject << /G @0 >> /ExtGState << /A @3 >> >>",
                                     { formObject("/Group << /S /Transparency >> /Resources << /Pattern << /P @1 >> /XObject << /S @2 >> >>",
                                                  "/Pattern cs /P scn q " + infiniteCTM + "/S Do Q 1 0 0 rg 10 10 20 20 re f"),
                                       { "/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 10 10] /XStep 10 /YStep 10 /Resources << >>", "0 0 0 rg 0 0 5 5 re f", true },
                                       { "/Type /XObject /Subtype /Image /Width 8 /Height 8 /ImageMask true /BitsPerComponent 1", std::string(8, '\x55'), true },
                                       plainObject("<< /ca 0.5 >>") });
    // Red at 0.5 over (0.2, 0.6, 0.9).
    expectPixel(render(pdf), 20, 80, 153, 77, 115, 2, "red square");
}

TEST_F(SplashGroupDeviceTest, MemoryBudgetTakesTheNoStoragePath)
{
    // A 100 x 100 RGB8 group needs 40000 bytes, its knockout backdrop as
    // much; a DeviceGray mask group 20000 and its page-size mask 10000.
    const std::string group = groupPdf(bands + "/A gs /G Do", "<< /XObject << /G @0 >> /ExtGState << /A @1 >> >>",
                                       { formObject("/Group << /S /Transparency /I true >>", "1 0 0 rg 0 0 100 100 re f"), plainObject("<< /ca 0.5 >>") });
    expectPixel(render(group), 50, 80, 153, 77, 115, 2, "with storage");
    // Without storage the group is 1x1: the rest of the page keeps its bands.
    expectPixel(render(group, 0), 50, 80, 51, 153, 230, 1, "no storage");

    // The mask does not fit beside its group: nothing is painted under it.
    const std::string mask
        = maskedPage("<< /S /Luminosity /G @1 >>", { formObject("/Group << /S /Transparency /CS /DeviceGray >>", "1 g 0 0 100 100 re f") });
    expectPixel(render(mask), 50, 50, 0, 255, 0, 1, "mask with storage");
    expectPixel(render(mask, 25000), 50, 50, 0, 0, 255, 1, "mask without storage");

    // A knockout backdrop that does not fit leaves the group drawn.
    const std::string knockout = groupPdf(bands + "/G Do", "<< /XObject << /G @0 >> >>",
                                          { formObject("/Group << /S /Transparency /K true >>", "1 0 0 rg 0 0 100 100 re f") });
    expectPixel(render(knockout, 50000), 50, 80, 255, 0, 0, 1, "knockout without backdrop");
}

} // namespace
