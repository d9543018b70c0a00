// Corpus pages full of images (every colour space, depths 1 to 16, decode
// arrays, colour-key, stencil and soft masks with Matte, rotations) drawn by
// the raster device against `mutool draw` at 150 dpi.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "document/PDFDoc.h"
#include "fonts/GlobalParams.h"
#include "interpreter/GfxColorSpace.h"
#include "raster/SplashBitmap.h"
#include "raster/SplashOutputDev.h"
#include "tests/raster/RasterTestSupport.h"
#include "tests/raster/SplashImageTestSupport.h"
#include "tests/support/Corpus.h"
#include "tests/support/PixelCompare.h"
#include "tests/support/TempFiles.h"
#include "tests/support/ToolRunner.h"

namespace {

// Renders a fixed list of PDF pages twice, here and with mutool, and fails when too few pixels
// agree. The first test fills one result slot per job in parallel, then judges the slots in order;
// a page listed in knownDifferences has to reach its own floor instead of the common limits. The
// second test compares two files ink by ink, then in RGB after sending mutool's inks through the
// DeviceCMYK conversion used here. Both tests set the process-wide globalParams before opening a
// document and reset it at the end.
struct PageJob
{
    std::string file; // below the corpus folder
    // Counted from 1; the same number goes to mutool and to our renderer, and a job beyond
    // getNumPages is dropped as not rendered.
    int page;
};

// Pages that fall short for a reason outside the image code, with the share
// (within 16 levels) they must still reach.
struct Known
{
    // A fraction, not a percentage. With 0.0 any share passes, so such a page is checked only for
    // being rendered by both sides.
    double floor;
    const char *cause;
};
// The key is the job's file, a colon and its page, spelled as the test builds it. An entry spelled
// differently is not found, and its page is held to the common limits.
const std::map<std::string, Known> knownDifferences = {
    { "pdfjs/xobject-image.pdf:1", { 0.0, "a 1x1 JPEG declared 200x100: the missing rows read white here, black in MuPDF" } },
    { "pdfjs/colorspace_atan.pdf:1", { 0.0, "MuPDF draws the page blank" } },
    { "pdfjs/cmykjpeg.pdf:1", { 0.95, "CMYK to RGB by the 16-corner table here, 1 - (c + k) in MuPDF; compared in CMYK below" } },
    { "pdfjs/issue9940.pdf:1", { 0.95, "Indexed over DeviceN over CalRGB: CalRGB converts by its fixed matrix here (red about 20 levels off)" } },
    { "pdfjs/bug1815476.pdf:1", { 0.99, "a form button drawn by its widget annotation, which this build does not draw yet" } },
    { "pdfjs/bug1669099.pdf:1", { 0.98, "glyph edges of its text (98.5% within 32 levels missed by 0.05%)" } },
};

std::vector<PageJob> imagePages()
{
    std::vector<PageJob> jobs;
    for (const char *file :
         { "images.pdf", "colorkeymask.pdf", "smaskdim.pdf", "cmykjpeg.pdf", "issue13931.pdf", "issue17147.pdf", "issue4246.pdf", "issue4379.pdf", "bug1669099.pdf",
           "issue14821.pdf", "bug1815476.pdf", "issue7200.pdf", "image-rotated-black-white-ratio.pdf", "devicen.pdf", "issue9940.pdf", "xobject-image.pdf",
           "colorspace_atan.pdf" }) {
        jobs.push_back({ std::string("pdfjs/") + file, 1 });
    }
    jobs.push_back({ "qpdf/qpdf/png-filters.pdf", 1 });
    jobs.push_back({ "sample-files/003-pdflatex-image/pdflatex-image.pdf", 1 });
    jobs.push_back({ "sample-files/018-base64-image/base64image.pdf", 1 });
    jobs.push_back({ "sample-files/019-grayscale-image/grayscale-image.pdf", 1 });
    return jobs;
}

// rendered is set last, after both comparisons, so a job that returned early keeps false and is
// reported rather than judged by empty numbers.
struct PageResult
{
    bool rendered = false;
    PixelComparison within16, within32;
};

TEST(SplashImageCorpusTest, ImagePagesMatchMuPDF)
{
    int probe = 0;
    // The printed path decides: the shell prints nothing when mutool is not found, and the empty
    // string stops the test before any page is drawn.
    ASSERT_FALSE(runTool("command -v mutool", &probe).empty()) << "mutool (mupdf-tools) is missing";
    globalParams = std::make_unique<GlobalParams>(VELDRIN_TEST_DATA_DIR);
    globalParams->setErrQuiet(true);
    GlobalParams::setFontDir("/usr/share/fonts/opentype/urw-base35/");

    const std::string corpus = VELDRIN_CORPUS_DIR;
    const std::vector<PageJob> jobs = imagePages();
    // Kept in the order of jobs, so that one index i selects the path, the job and the result.
    std::vector<std::filesystem::path> names;
    for (const PageJob &job : jobs) {
        names.emplace_back(corpus + "/" + job.file);
    }
    constexpr double dpi = 150;
    // Sized before the workers start. They write to different elements and the vector never grows,
    // so no lock is needed.
    std::vector<PageResult> results(jobs.size());
    forEachFileInParallel(names, std::chrono::seconds(120), [&](size_t i) {
        const std::string path = names[i].string();
        PDFDoc doc(std::make_unique<GooString>(path));
        if (!doc.isOk() || jobs[i].page > doc.getNumPages()) {
            return;
        }
        const std::optional<PnmImage> ref = mutoolPageImage(path, jobs[i].page, dpi);
        if (!ref) {
            return;
        }
        const PnmImage ours = renderPageImage(&doc, jobs[i].page, dpi);
        results[i].within16 = comparePixels(ours, *ref, 16);
        results[i].within32 = comparePixels(ours, *ref, 32);
        results[i].rendered = true;
    });
    // The global settings go away after the parallel loop, when no worker has a document open any
    // more.
    globalParams.reset();
    GlobalParams::setFontDir("");

    for (size_t i = 0; i < jobs.size(); ++i) {
        const std::string key = jobs[i].file + ":" + std::to_string(jobs[i].page);
        if (!results[i].rendered) {
            ADD_FAILURE() << key << ": not rendered by both";
            continue;
        }
        const PageResult &r = results[i];
        // All three limits must hold together. A page with 97.5% within 16 levels but 98.45%
        // within 32 is below, even if its box distance is 0.
        const bool ok = r.within16.share() >= 0.97 && r.within32.share() >= 0.985 && r.within16.boxDistance <= 2;
        std::printf("%s: %s; within 32: %.2f%%%s\n", key.c_str(), r.within16.describe().c_str(), r.within32.share() * 100, ok ? "" : "  BELOW");
        // A listed page is judged by its floor alone; the share within 32 and the box distance are
        // printed but not checked. With floor 0.95, a share of 0.96 prints BELOW and still passes.
        const auto known = knownDifferences.find(key);
        if (known != knownDifferences.end()) {
            std::printf("  (listed: %s)\n", known->second.cause);
            EXPECT_GE(r.within16.share(), known->second.floor) << key << " (listed: " << known->second.cause << ")";
            continue;
        }
        EXPECT_TRUE(ok) << key << ": " << r.within16.describe() << "; within 32: " << r.within32.share() * 100 << "%";
    }
}

// CMYK pages compared where the two renderers share a colour model. mutool
// without ICC profiles makes RGB as 1 - min(1, c + k) per channel, our
// DeviceCMYK by the 16-corner table (K = 1 gives 35, 31, 32, not black), so
// RGB against RGB measures the formulas: 023's Indexed photograph agrees
// on 60% of its pixels that way. In CMYK both are compared directly, and
// our RGB page against mutool's CMYK raster converted by our own DeviceCMYK
// line conversion, which shows that images take the same conversion as the
// colour space (an Indexed lookup, Decode or image table going wrong would
// show there, not in CMYK alone).
TEST(SplashImageCorpusTest, CMYKPagesMatchMuPDFInCMYK)
{
    int probe = 0;
    ASSERT_FALSE(runTool("command -v mutool", &probe).empty()) << "mutool (mupdf-tools) is missing";
    globalParams = std::make_unique<GlobalParams>(VELDRIN_TEST_DATA_DIR);
    globalParams->setErrQuiet(true);
    TempDir dir;
    for (const char *file : { "pdfjs/cmykjpeg.pdf", "sample-files/023-cmyk-image/cmyk-image.pdf" }) {
        SCOPED_TRACE(file);
        const std::string path = std::string(VELDRIN_CORPUS_DIR) + "/" + file;
        const std::string out = dir.path() + "/page.pam";
        int status = 0;
        // The resolution and page number must match those given to cmykPageBitmap below, or the
        // pixels would not line up.
        runTool("mutool draw -q -A 8 -r 150 -c cmyk -F pam -o " + shellQuote(out) + " " + shellQuote(path) + " 1 2>/dev/null", &status);
        const std::optional<RasterImage> theirs = readRasterImage(readFileBytes(out));
        // The loops below step four bytes per pixel, so a raster with another channel count must
        // stop here.
        ASSERT_TRUE(theirs && theirs->channels == 4);

        PDFDoc doc(std::make_unique<GooString>(path));
        ASSERT_TRUE(doc.isOk());
        const std::unique_ptr<SplashBitmap> page = cmykPageBitmap(&doc, 1, 150);
        ASSERT_TRUE(page && page->getDataPtr());
        const SplashBitmap *bm = page.get();
        // If the sizes differ, the shared top left part is compared, which keeps both reads inside
        // their rasters.
        const int w = std::min(theirs->width, bm->getWidth()), h = std::min(theirs->height, bm->getHeight());
        long long close = 0;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                // Rows are stepped by the bitmap's own stride, which may be larger than 4 * width.
                const unsigned char *a = bm->getDataPtr() + static_cast<long long>(y) * bm->getRowStride() + 4 * x;
                const unsigned char *b = theirs->pixel(x, y);
                int d = 0;
                for (int c = 0; c < 4; ++c) {
                    // The worst of the four inks counts: differences of 0, 3, 17 and 1 give d =
                    // 17, and the pixel is not close.
                    d = std::max(d, std::abs(a[c] - b[c]));
                }
                close += d <= 16;
            }
        }
        const double share = static_cast<double>(close) / (static_cast<double>(w) * h);
        std::printf("%s in CMYK: %.2f%% of pixels within 16 levels\n", file, share * 100);
        EXPECT_GE(share, 0.97);

        PnmImage converted;
        converted.width = theirs->width;
        converted.height = theirs->height;
        converted.channels = 3;
        converted.pixels.resize(static_cast<size_t>(theirs->width) * theirs->height * 3);
        // One row of mutool's inks, refilled for each line. The copy relies on a raster row being
        // contiguous from pixel(0, y).
        std::vector<unsigned char> row(static_cast<size_t>(theirs->width) * 4);
        GfxDeviceCMYKColorSpace cmyk;
        for (int y = 0; y < theirs->height; ++y) {
            std::copy_n(theirs->pixel(0, y), row.size(), row.begin());
            // The RGB rows are packed without padding, so row y starts at y * width * 3.
            cmyk.getRGBLine(row.data(), converted.pixels.data() + static_cast<size_t>(y) * theirs->width * 3, theirs->width);
        }
        const PixelComparison c = comparePixels(renderPageImage(&doc, 1, 150), converted, 16);
        std::printf("%s in RGB against mutool's CMYK by our conversion: %s\n", file, c.describe().c_str());
        EXPECT_GE(c.share(), 0.97) << c.describe();
        EXPECT_LE(c.boxDistance, 2) << c.describe();
    }
    globalParams.reset();
}

} // namespace
