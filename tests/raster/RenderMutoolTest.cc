// Whole corpus pages drawn by the raster device against `mutool draw -A 8`
// at 72 and 150 dpi: the share of pixels within 16 levels of the other
// image's 3x3 neighbourhood (both ways) and the ink boxes. Pages that fall
// short for a known reason are listed with it below.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "document/PDFDoc.h"
#include "fonts/GlobalParams.h"
#include "tests/support/Corpus.h"
#include "tests/support/PixelCompare.h"
#include "tests/support/ToolRunner.h"

namespace {

// One page to compare; file and page joined by a colon form the key into knownShortfalls.
struct PageJob
{
    std::string file; // below the corpus folder
    // Counted from 1.
    int page;
};

struct Threshold
{
    int dpi;
    // Lowest accepted share of matching pixels, from 0 to 1.
    double share;
};

// The order is relied on: index 0 is 72 dpi and index 1 is 150 dpi in PageResult::at, in the worst
// shares and in the closing summary line.
const Threshold thresholds[] = { { 72, 0.980 }, { 150, 0.993 } };

// Pages below a threshold for a reason outside the device core, by
// "file:page", with the share they must still reach; their boxes are not
// checked.
struct Shortfall
{
    // Applies at both resolutions alike.
    double floor;
    // Used only in messages; it has no influence on the comparison.
    const char *cause;
};

const char *const annotationsCause = "annotation appearances (form widgets, ink) are not drawn yet";
const char *const cmykCause = "DeviceCMYK black: the fixed CMYK-to-RGB cube gives (35, 31, 32), MuPDF without ICC (0, 0, 0)";

const char *const tinyImageCause = "an 8 x 8 point page of one small image scaled up at 150 dpi: MuPDF interpolates the samples, we repeat them";

const char *const linkBorderCause = "hyperref links with Border [0 0 1] draw their coloured border rectangles, as the border entry asks; MuPDF draws no link borders";

// Keys must equal PageJob::file plus ":" and the page number exactly, because the test looks them
// up by string. An entry whose page is not among the checked ones has no effect. Other pages of a
// listed file keep the normal thresholds: freeculture pages 1 and 161 are drawn too but have no
// entry.
const std::map<std::string, Shortfall> knownShortfalls = {
    { "sample-files/007-imagemagick-images/imagemagick-ASCII85Decode.pdf:1", { 0.85, tinyImageCause } },
    { "sample-files/007-imagemagick-images/imagemagick-images.pdf:1", { 0.85, tinyImageCause } },
    { "sample-files/007-imagemagick-images/imagemagick-images.pdf:2", { 0.85, tinyImageCause } },
    { "sample-files/007-imagemagick-images/imagemagick-images.pdf:3", { 0.85, tinyImageCause } },
    { "sample-files/007-imagemagick-images/imagemagick-images.pdf:4", { 0.85, tinyImageCause } },
    { "sample-files/007-imagemagick-images/imagemagick-images.pdf:5", { 0.85, tinyImageCause } },
    { "sample-files/007-imagemagick-images/imagemagick-images.pdf:6", { 0.85, tinyImageCause } },
    { "sample-files/007-imagemagick-images/imagemagick-CCITTFaxDecode.pdf:1", { 0.85, tinyImageCause } },
    { "sample-files/007-imagemagick-images/imagemagick-lzw.pdf:1", { 0.85, tinyImageCause } },
    { "sample-files/009-pdflatex-geotopo/GeoTopo-komprimiert.pdf:55", { 0.98, "a hatched tiling pattern repeats its tile with faint moire bands" } },
    { "sample-files/009-pdflatex-geotopo/GeoTopo-komprimiert.pdf:109", { 0.97, "links in DeviceCMYK magenta" } },
    { "sample-files/023-cmyk-image/cmyk-image.pdf:1", { 0.55, "a DeviceCMYK photograph: the fixed CMYK-to-RGB cube against MuPDF's plain inversion" } },
    { "sample-files/024-annotations/annotated_pdf.pdf:1", { 0.99, annotationsCause } },
    { "sample-files/010-pdflatex-forms/pdflatex-forms.pdf:1", { 0.99, annotationsCause } },
    { "pdfjs/issue16473.pdf:1", { 0.85, annotationsCause } },
    { "pdfjs/issue12750.pdf:1", { 0.99, annotationsCause } },
    { "pdfjs/ZapfDingbats.pdf:1", { 0.98, annotationsCause } },
    { "pdfjs/inks.pdf:1", { 0.97, annotationsCause } },
    { "pdfjs/160F-2019.pdf:1", { 0.85, annotationsCause } },
    { "pdfjs/issue11549_reduced.pdf:1", { 0.88, "MuPDF cannot read the font dictionary (\"invalid key in dict\") and draws no text; we draw it, as pdf.js does" } },
    { "sample-files/006-pdflatex-outline/pdflatex-outline.pdf:1", { 0.99, linkBorderCause } },
    { "sample-files/014-outlines/mistitled_outlines_example.pdf:1", { 0.99, linkBorderCause } },
    { "pdfjs/freeculture.pdf:41", { 0.97, cmykCause } },
    { "pdfjs/freeculture.pdf:81", { 0.97, cmykCause } },
    { "pdfjs/freeculture.pdf:121", { 0.97, cmykCause } },
    { "pdfjs/freeculture.pdf:201", { 0.97, cmykCause } },
    { "pdfjs/freeculture.pdf:241", { 0.97, cmykCause } },
    { "pdfjs/freeculture.pdf:281", { 0.97, cmykCause } },
    { "pdfjs/freeculture.pdf:321", { 0.97, cmykCause } },
    { "pdfjs/issue1002.pdf:1", { 0.97, cmykCause } },
    { "pdfjs/complex_ttf_font.pdf:1", { 0.98, cmykCause } },
};

// Expands a file into one job per page, 1 up to and including pages; a count of 0 gives no jobs.
std::vector<PageJob> allPages(const std::string &file, int pages)
{
    std::vector<PageJob> jobs;
    for (int p = 1; p <= pages; ++p) {
        jobs.push_back({ file, p });
    }
    return jobs;
}

// Every page of the sample files (those MuPDF can draw) and a chosen set
// from the pdf.js suite, of which the subset build keeps every Nth.
std::vector<PageJob> checkedPages()
{
    std::vector<PageJob> jobs;
    // The page counts are written out by hand. A count larger than the file's real one yields jobs
    // that the test reports as not rendered, while a smaller one silently leaves pages unchecked.
    const std::vector<std::pair<std::string, int>> samples = {
        { "sample-files/001-trivial/minimal-document.pdf", 1 },
        { "sample-files/002-trivial-libre-office-writer/002-trivial-libre-office-writer.pdf", 1 },
        { "sample-files/003-pdflatex-image/pdflatex-image.pdf", 1 },
        { "sample-files/004-pdflatex-4-pages/pdflatex-4-pages.pdf", 4 },
        { "sample-files/006-pdflatex-outline/pdflatex-outline.pdf", 4 },
        { "sample-files/007-imagemagick-images/imagemagick-ASCII85Decode.pdf", 1 },
        { "sample-files/007-imagemagick-images/imagemagick-images.pdf", 6 },
        { "sample-files/007-imagemagick-images/imagemagick-CCITTFaxDecode.pdf", 1 },
        { "sample-files/007-imagemagick-images/imagemagick-lzw.pdf", 1 },
        { "sample-files/008-reportlab-inline-image/inline-image.pdf", 1 },
        { "sample-files/009-pdflatex-geotopo/GeoTopo-komprimiert.pdf", 117 },
        { "sample-files/010-pdflatex-forms/pdflatex-forms.pdf", 1 },
        { "sample-files/011-google-doc-document/google-doc-document.pdf", 1 },
        { "sample-files/012-libreoffice-form/libreoffice-form.pdf", 1 },
        { "sample-files/013-reportlab-overlay/reportlab-overlay.pdf", 1 },
        { "sample-files/014-outlines/mistitled_outlines_example.pdf", 4 },
        { "sample-files/015-arabic/habibi.pdf", 1 },
        { "sample-files/015-arabic/habibi-rotated.pdf", 4 },
        { "sample-files/015-arabic/habibi-oneline-cmap.pdf", 1 },
        { "sample-files/016-libre-office-link/libre-office-link.pdf", 1 },
        { "sample-files/018-base64-image/base64image.pdf", 1 },
        { "sample-files/019-grayscale-image/grayscale-image.pdf", 1 },
        { "sample-files/020-xmp/output_with_metadata_pymupdf.pdf", 1 },
        { "sample-files/021-pdfa/crazyones-pdfa.pdf", 1 },
        { "sample-files/022-pdfkit/pdfkit.pdf", 1 },
        { "sample-files/023-cmyk-image/cmyk-image.pdf", 1 },
        { "sample-files/024-annotations/annotated_pdf.pdf", 1 },
        { "sample-files/025-attachment/with-attachment.pdf", 1 },
        { "sample-files/026-latex-multicolumn/multicolumn.pdf", 3 },
    };
    for (const auto &[file, pages] : samples) {
        const std::vector<PageJob> p = allPages(file, pages);
        jobs.insert(jobs.end(), p.begin(), p.end());
    }
    // Kept apart from jobs so that the stride below thins out only this set and the sample files
    // stay complete.
    std::vector<PageJob> chosen;
    // Gives pages 1, 41, 81 and so on up to 321; the next step, 361, is past the limit.
    for (int p = 1; p <= 352; p += 40) {
        chosen.push_back({ "pdfjs/freeculture.pdf", p });
    }
    for (const char *file : { "issue11549_reduced.pdf", "clippath.pdf", "colors.pdf", "canvas.pdf", "helloworld.pdf", "hello_world_rotated.pdf", "TAMReview.pdf", "Type3WordSpacing.pdf",
                              "simpletype3font.pdf", "ZapfDingbats.pdf", "glyph_accent.pdf", "german-umlaut-r.pdf", "bigboundingbox.pdf", "filled-background.pdf", "inks.pdf",
                              "devicen.pdf", "160F-2019.pdf", "doc_1_3_pages.pdf", "Test-plusminus.pdf", "issue1002.pdf", "blendmode.pdf", "issue11016_reduced.pdf",
                              "issue12750.pdf", "issue13193.pdf", "issue14048.pdf", "issue15012.pdf", "issue16021.pdf", "issue16473.pdf", "ThuluthFeatures.pdf",
                              "arial_unicode_ab_cidfont.pdf", "complex_ttf_font.pdf", "bug1671312_ArialNarrow.pdf", "issue1055r.pdf", "find_all.pdf" }) {
        chosen.push_back({ std::string("pdfjs/") + file, 1 });
    }
    // Must be at least 1 for the loop to advance. A stride of 4 takes indices 0, 4 and 8 first,
    // which are freeculture pages 1, 161 and 321. Inserting a file in the list above therefore
    // changes which pages a subset build picks after it.
    const size_t stride = corpusSubsetStride();
    for (size_t i = 0; i < chosen.size(); i += stride) {
        jobs.push_back(chosen[i]);
    }
    return jobs;
}

// Three-channel image with every byte set to v, so 255 gives white paper without ink.
PnmImage blankImage(int w, int h, unsigned char v)
{
    PnmImage img;
    img.width = w;
    img.height = h;
    img.channels = 3;
    // Widening before the multiplication keeps the byte count from overflowing int.
    img.pixels.assign(static_cast<size_t>(w) * h * 3, v);
    return img;
}

// The right and bottom edges are exclusive, so 10, 10, 20, 20 paints 100 pixels. Nothing is
// clipped: the rectangle must lie inside the image, and the image must have three channels.
void paintRect(PnmImage &img, int x0, int y0, int x1, int y1, unsigned char r, unsigned char g, unsigned char b)
{
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
            unsigned char *p = img.pixels.data() + (static_cast<size_t>(y) * img.width + x) * 3;
            p[0] = r;
            p[1] = g;
            p[2] = b;
        }
    }
}

// The comparison itself: a one-pixel shift of sharp edges stays inside the
// neighbourhood ranges, swapped channels and a moved box do not.
TEST(RenderMutoolTest, ComparisonToleratesPlacementButNotColourOrBoxes)
{
    PnmImage a = blankImage(40, 30, 255);
    paintRect(a, 10, 10, 20, 20, 255, 0, 0);
    PnmImage shifted = blankImage(40, 30, 255);
    paintRect(shifted, 11, 10, 21, 20, 255, 0, 0);
    PixelComparison c = comparePixels(a, shifted);
    // Each pixel that differs has its own colour right next to it in the other image, so none
    // counts as wrong. The box still moves by one pixel, which is the most the corpus test
    // accepts.
    EXPECT_EQ(c.share(), 1.0);
    EXPECT_EQ(c.boxDistance, 1);

    PnmImage swapped = blankImage(40, 30, 255);
    paintRect(swapped, 10, 10, 20, 20, 0, 0, 255);
    c = comparePixels(a, swapped);
    // All 100 pixels of the square fail out of 40 * 30 = 1200. Those on its edge fail as well: the
    // other image has only blue and white around them, both with blue at 255, while red has 0
    // there.
    EXPECT_NEAR(c.share(), 1.0 - 100.0 / 1200.0, 1e-9);
    EXPECT_EQ(c.boxDistance, 0);

    PnmImage moved = blankImage(40, 30, 255);
    paintRect(moved, 13, 10, 23, 20, 255, 0, 0);
    c = comparePixels(a, moved);
    // The first two red columns, 10 and 11, have no red within one pixel in the moved square,
    // which starts at 13.
    EXPECT_LT(c.share(), 1.0);
    EXPECT_EQ(c.boxDistance, 3);

    c = comparePixels(a, blankImage(40, 30, 255));
    // One image has no ink and so no box to compare; the distance must then be far too large to
    // pass as a near match.
    EXPECT_GT(c.boxDistance, 1000);

    const std::optional<PnmImage> gray = readPnm(std::string("P5\n2 1\n255\n") + '\x10' + '\xf0');
    ASSERT_TRUE(gray);
    EXPECT_EQ(gray->channels, 1);
    EXPECT_EQ(gray->pixel(1, 0)[0], 0xf0);
    // A 2 x 2 P6 image needs 12 pixel bytes; with three the reader has to report failure instead
    // of a partly filled image.
    EXPECT_FALSE(readPnm("P6\n2 2\n255\nabc"));
}

// Result slot of one job. It stays at rendered == false when the worker leaves early, which the
// final loop turns into a failure.
struct PageResult
{
    bool rendered = false;
    // Indexed like thresholds.
    PixelComparison at[2];
};

// Runs in three stages: set up the global parameters, compare all pages in parallel into fixed
// slots, then judge and print the results in job order on the test's own thread. Expectations are
// thus kept out of the workers.
TEST(RenderMutoolTest, CorpusPagesMatchMuPDF)
{
    int probe = 0;
    // The shell prints nothing for an unknown command, so empty output means the tool is absent.
    // The check comes before the global set-up, so leaving here needs no clean-up.
    ASSERT_FALSE(runTool("command -v mutool", &probe).empty()) << "mutool (mupdf-tools) is missing";
    // Has to be in place before the workers open documents, and may be reset only once they have
    // finished.
    globalParams = std::make_unique<GlobalParams>(VELDRIN_TEST_DATA_DIR);
    globalParams->setErrQuiet(true);
    GlobalParams::setFontDir("/usr/share/fonts/opentype/urw-base35/");

    const std::string corpus = VELDRIN_CORPUS_DIR;
    const std::vector<PageJob> jobs = checkedPages();
    // Parallel to jobs, index by index; a file with several pages appears once for each of them.
    std::vector<std::filesystem::path> names;
    for (const PageJob &job : jobs) {
        names.emplace_back(corpus + "/" + job.file);
    }
    // Sized in advance so that each worker writes only its own element and the vector never
    // reallocates under them.
    std::vector<PageResult> results(jobs.size());
    forEachFileInParallel(names, std::chrono::seconds(120), [&](size_t i) {
        const std::string path = names[i].string();
        // Every job opens its own document, so pages of the same file do not share one between
        // workers.
        PDFDoc doc(std::make_unique<GooString>(path));
        if (!doc.isOk() || jobs[i].page > doc.getNumPages()) {
            return;
        }
        for (int k = 0; k < 2; ++k) {
            // The reference is made first; without it there is nothing to compare, and our own
            // rendering is skipped.
            const std::optional<PnmImage> ref = mutoolPageImage(path, jobs[i].page, thresholds[k].dpi);
            if (!ref) {
                return;
            }
            const PnmImage ours = renderPageImage(&doc, jobs[i].page, thresholds[k].dpi);
            results[i].at[k] = comparePixels(ours, *ref);
        }
        // Reached only after both resolutions were compared, so a page that fails at 150 dpi does
        // not count as rendered.
        results[i].rendered = true;
    });
    globalParams.reset();
    GlobalParams::setFontDir("");

    // Starts at the highest possible share and is lowered by unlisted pages only.
    double worst[2] = { 1, 1 };
    for (size_t i = 0; i < jobs.size(); ++i) {
        const std::string key = jobs[i].file + ":" + std::to_string(jobs[i].page);
        if (!results[i].rendered) {
            ADD_FAILURE() << key << ": not rendered by both";
            continue;
        }
        const auto known = knownShortfalls.find(key);
        const bool listed = known != knownShortfalls.end();
        for (int k = 0; k < 2; ++k) {
            const PixelComparison &c = results[i].at[k];
            // Both conditions are needed: the share can stay high on a mostly white page while its
            // little ink sits in the wrong place, which the box distance reveals.
            const bool ok = c.share() >= thresholds[k].share && c.boxDistance <= 1;
            // Printed for listed pages too, so a BELOW mark does not by itself mean that the test
            // fails.
            std::printf("%s @%d: %s%s\n", key.c_str(), thresholds[k].dpi, c.describe().c_str(), ok ? "" : "  BELOW");
            if (listed) {
                EXPECT_GE(c.share(), known->second.floor) << key << " at " << thresholds[k].dpi << " dpi (listed: " << known->second.cause << ")";
                // Moves on to the next resolution, leaving out the normal thresholds and the worst
                // share.
                continue;
            }
            worst[k] = std::min(worst[k], c.share());
            EXPECT_TRUE(ok) << key << " at " << thresholds[k].dpi << " dpi: " << c.describe();
        }
        if (listed) {
            std::printf("  (listed: %s)\n", known->second.cause);
        }
    }
    std::printf("%zu pages; lowest share of the unlisted pages: %.2f%% at 72 dpi, %.2f%% at 150 dpi\n", jobs.size(), worst[0] * 100, worst[1] * 100);
}

} // namespace
