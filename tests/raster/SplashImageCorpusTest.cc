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
#include "raster/SplashBitmap.h"
#include "raster/SplashOutputDev.h"
#include "tests/raster/SplashImageTestSupport.h"
#include "tests/support/Corpus.h"
#include "tests/support/PixelCompare.h"
#include "tests/support/TempFiles.h"
#include "tests/support/ToolRunner.h"

namespace {

struct PageJob
{
    std::string file; // below the corpus folder
    int page;
};

// Pages that fall short for a reason outside the image code, with the share
// (within 16 levels) they must still reach.
struct Known
{
    double floor;
    const char *cause;
};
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

struct PageResult
{
    bool rendered = false;
    PixelComparison within16, within32;
};

TEST(SplashImageCorpusTest, ImagePagesMatchMuPDF)
{
    int probe = 0;
    ASSERT_FALSE(runTool("command -v mutool", &probe).empty()) << "mutool (mupdf-tools) is missing";
    globalParams = std::make_unique<GlobalParams>(VELDRIN_TEST_DATA_DIR);
    globalParams->setErrQuiet(true);
    GlobalParams::setFontDir("/usr/share/fonts/opentype/urw-base35/");

    const std::string corpus = VELDRIN_CORPUS_DIR;
    const std::vector<PageJob> jobs = imagePages();
    std::vector<std::filesystem::path> names;
    for (const PageJob &job : jobs) {
        names.emplace_back(corpus + "/" + job.file);
    }
    constexpr double dpi = 150;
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
    globalParams.reset();
    GlobalParams::setFontDir("");

    for (size_t i = 0; i < jobs.size(); ++i) {
        const std::string key = jobs[i].file + ":" + std::to_string(jobs[i].page);
        if (!results[i].rendered) {
            ADD_FAILURE() << key << ": not rendered by both";
            continue;
        }
        const PageResult &r = results[i];
        const bool ok = r.within16.share() >= 0.97 && r.within32.share() >= 0.985 && r.within16.boxDistance <= 2;
        std::printf("%s: %s; within 32: %.2f%%%s\n", key.c_str(), r.within16.describe().c_str(), r.within32.share() * 100, ok ? "" : "  BELOW");
        const auto known = knownDifferences.find(key);
        if (known != knownDifferences.end()) {
            std::printf("  (listed: %s)\n", known->second.cause);
            EXPECT_GE(r.within16.share(), known->second.floor) << key << " (listed: " << known->second.cause << ")";
            continue;
        }
        EXPECT_TRUE(ok) << key << ": " << r.within16.describe() << "; within 32: " << r.within32.share() * 100 << "%";
    }
}

TEST(SplashImageCorpusTest, CMYKJpegMatchesMuPDFInCMYK)
{
    int probe = 0;
    ASSERT_FALSE(runTool("command -v mutool", &probe).empty()) << "mutool (mupdf-tools) is missing";
    const std::string path = std::string(VELDRIN_CORPUS_DIR) + "/pdfjs/cmykjpeg.pdf";
    TempDir dir;
    const std::string out = dir.path() + "/page.pam";
    int status = 0;
    runTool("mutool draw -q -A 8 -r 150 -c cmyk -F pam -o " + shellQuote(out) + " " + shellQuote(path) + " 1 2>/dev/null", &status);
    const std::optional<RasterImage> theirs = readRasterImage(readFileBytes(out));
    ASSERT_TRUE(theirs && theirs->channels == 4);

    globalParams = std::make_unique<GlobalParams>(VELDRIN_TEST_DATA_DIR);
    globalParams->setErrQuiet(true);
    PDFDoc doc(std::make_unique<GooString>(path));
    ASSERT_TRUE(doc.isOk());
    const unsigned char paper[splashMaxColorComps] = {};
    SplashOutputDev dev(splashModeCMYK8, 1, false, paper);
    dev.startDoc(&doc);
    doc.displayPage(&dev, 1, 150, 150, 0, false, true, false);
    const SplashBitmap *bm = dev.getBitmap();
    const int w = std::min(theirs->width, bm->getWidth()), h = std::min(theirs->height, bm->getHeight());
    long long close = 0;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const unsigned char *a = bm->getDataPtr() + static_cast<long long>(y) * bm->getRowStride() + 4 * x;
            const unsigned char *b = theirs->pixel(x, y);
            int d = 0;
            for (int c = 0; c < 4; ++c) {
                d = std::max(d, std::abs(a[c] - b[c]));
            }
            close += d <= 16;
        }
    }
    globalParams.reset();
    const double share = static_cast<double>(close) / (static_cast<double>(w) * h);
    std::printf("cmykjpeg in CMYK: %.2f%% of pixels within 16 levels\n", share * 100);
    EXPECT_GE(share, 0.97);
}

} // namespace
