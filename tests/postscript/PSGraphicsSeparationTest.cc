// Pages written at the separable levels run in the reference interpreter's
// separation device: its process planes agree with our CMYK8 rendering,
// and every custom colour has a plane of its own, named as the document's
// custom-colour comment names it.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "document/PDFDoc.h"
#include "postscript/PSOutputDev.h"
#include "raster/SplashBitmap.h"
#include "raster/SplashOutputDev.h"
#include "tests/postscript/PSOutputDevTestSupport.h"
#include "tests/support/Corpus.h"
#include "tests/support/PdfBuilder.h"
#include "tests/support/PixelCompare.h"
#include "tests/support/TempFiles.h"
#include "tests/support/ToolRunner.h"

namespace {

// One plane of a separation file as 8 bits of ink (0 none), read through
// the libtiff-based converter.
std::optional<PnmImage> readPlane(const std::string &path)
{
    TempFile pgm;
    int status = 0;
    runTool("tifftopnm " + shellQuote(path) + " > " + shellQuote(pgm.path()) + " 2>/dev/null", &status);
    if (toolExitCode(status) != 0) {
        return std::nullopt;
    }
    std::optional<PnmImage> image = readPnmFile(pgm.path());
    // The converter shows the plane as a print of it: ink is dark.
    if (image) {
        for (unsigned char &v : image->pixels) {
            v = static_cast<unsigned char>(255 - v);
        }
    }
    return image;
}

struct Spot
{
    std::string plane;  // the custom colour's name
    double tint;        // the tint it is painted with
    unsigned char cmyk[4]; // our rendering of it: the alternate's CMYK
};

// Process colours, two custom colours (one with a parenthesis in its name)
// and a CMYK stroke, on a 200 x 200 page.
TEST(PSGraphicsSeparationTest, PlanesAgreeWithOurCMYKRendering)
{
    PdfBuilder b;
    const int gold = b.add("<< /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [0 0.2 0.9 0.1] /N 1 >>");
    const int varnish = b.add("<< /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [0.3 0 0 0.2] /N 1 >>");
    auto doc = buildTestDoc(b, { { "/MediaBox [0 0 200 200] /Resources << /ColorSpace << /Gold [/Separation /Spot#20Gold /DeviceCMYK " + std::to_string(gold)
                                       + " 0 R] /Var [/Separation /Var#29nish /DeviceCMYK " + std::to_string(varnish) + " 0 R] >> >>",
                                   "0.1 0.7 0.2 0.1 k 20 20 80 80 re f /Gold cs 0.7 scn 100 100 80 80 re f /Var cs 1 scn 20 110 60 30 re f"
                                   " 0 0 0 1 k 120 20 60 60 re f 0.5 0 0.3 0 K 6 w 20 180 m 180 160 l S" } });
    ASSERT_TRUE(doc->isOk());
    const std::vector<Spot> spots = { { "Spot Gold", 0.7, { 0, 36, 161, 18 } }, { "Var)nish", 1.0, { 77, 0, 0, 51 } } };

    const SplashColor paper = { 0, 0, 0, 0, 0, 0, 0, 0 };
    SplashOutputDev raster(splashModeCMYK8, 1, false, paper);
    raster.setVectorAntialias(false);
    raster.startDoc(doc.get());
    doc->displayPage(&raster, 1, 72, 72, 0, false, true, false);
    const SplashBitmap &ours = *raster.getBitmap();
    ASSERT_EQ(ours.getWidth(), 200);
    ASSERT_EQ(ours.getHeight(), 200);
    auto oursAt = [&](int x, int y, int c) { return int(ours.getDataPtr()[static_cast<size_t>(y) * ours.getRowStride() + 4 * x + c]); };

    QuietErrors quiet;
    for (const PSLevel level : { psLevel1Sep, psLevel2Sep, psLevel3Sep }) {
        SCOPED_TRACE("level " + std::to_string(level));
        const PSRun run = writeDocumentPS(doc.get(), { 1 }, level);
        ASSERT_TRUE(run.finished);
        // Level 1 separable writes custom colours as their CMYK.
        const bool withSpots = level != psLevel1Sep;
        const size_t comment = run.ps.rfind("%%DocumentCustomColors:");
        ASSERT_NE(comment, std::string::npos);
        const std::string names = run.ps.substr(comment, run.ps.find('\n', comment) - comment);
        EXPECT_EQ(names.find("(Spot Gold)") != std::string::npos, withSpots) << names;
        EXPECT_EQ(names.find("(Var\\)nish)") != std::string::npos, withSpots) << names;
        const std::string base = processTempDir() + "/sep-" + std::to_string(level);
        std::string log;
        EXPECT_TRUE(runGhostscript(run.ps, "-sDEVICE=tiffsep -r72 -o " + shellQuote(base + ".tif"), &log)) << log;
        std::vector<PnmImage> process;
        for (const char *name : { "Cyan", "Magenta", "Yellow", "Black" }) {
            auto plane = readPlane(base + "(" + name + ").tif");
            ASSERT_TRUE(plane && plane->width == 200 && plane->height == 200) << name;
            process.push_back(*plane);
        }
        std::vector<PnmImage> custom;
        for (const Spot &spot : spots) {
            if (!withSpots) {
                break;
            }
            auto plane = readPlane(base + "(" + spot.plane + ").tif");
            ASSERT_TRUE(plane && plane->width == 200 && plane->height == 200) << spot.plane;
            custom.push_back(*plane);
        }
        // No plane beyond the four process colours and the two custom ones.
        int files = 0;
        for (const auto &entry : std::filesystem::directory_iterator(processTempDir())) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("sep-" + std::to_string(level) + "(", 0) == 0) {
                ++files;
                std::filesystem::remove(entry.path());
            }
        }
        std::filesystem::remove(base + ".tif");
        EXPECT_EQ(files, withSpots ? 6 : 4);

        // A pixel agrees when each plane is within 8 levels: a custom
        // colour's plane holds its tint where our rendering holds its
        // alternate, the process planes hold ours everywhere else.
        long long agree = 0;
        std::vector<long long> spotPixels(spots.size(), 0);
        for (int y = 0; y < 200; ++y) {
            for (int x = 0; x < 200; ++x) {
                int painted = -1;
                for (size_t s = 0; s < custom.size(); ++s) {
                    if (custom[s].pixel(x, y)[0] > 8) {
                        painted = static_cast<int>(s);
                        ++spotPixels[s];
                    }
                }
                bool ok = true;
                for (int c = 0; c < 4; ++c) {
                    const int expected = painted >= 0 ? spots[size_t(painted)].cmyk[c] : oursAt(x, y, c);
                    const int got = painted >= 0 ? oursAt(x, y, c) : process[size_t(c)].pixel(x, y)[0];
                    ok = ok && std::abs(got - expected) <= 8;
                    if (painted >= 0) {
                        ok = ok && process[size_t(c)].pixel(x, y)[0] <= 8;
                    }
                }
                if (painted >= 0) {
                    ok = ok && std::abs(custom[size_t(painted)].pixel(x, y)[0] - int(spots[size_t(painted)].tint * 255 + 0.5)) <= 8;
                }
                agree += ok;
            }
        }
        EXPECT_GE(double(agree) / (200 * 200), 0.99);
        if (withSpots) {
            // The stroke crosses the gold box and knocks it out.
            EXPECT_NEAR(double(spotPixels[0]), 80 * 80 - 80 * 6, 300);
            EXPECT_NEAR(double(spotPixels[1]), 60 * 30, 200);
        }
    }
}

} // namespace
