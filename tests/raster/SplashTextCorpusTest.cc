// First pages of pdf.js suite files that are mostly text, in every font
// kind the suite has (embedded Type 1, CFF and TrueType, CID fonts,
// substitutes for missing programs, Type 3), drawn by the raster device
// against `mutool draw -A 8` at 72 and 150 dpi: the share of pixels within
// 16 levels of the other's 3x3 neighbourhood, both ways, and the ink boxes.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "document/PDFDoc.h"
#include "fonts/GlobalParams.h"
#include "tests/raster/SplashTextTestSupport.h"
#include "tests/support/Corpus.h"

namespace {

// Chosen from the suite's files with fonts on their first page (every
// fourth of those whose page is text and vector graphics only). Left out:
// bug1974436, issue18030 and issue6179_reduced, whose links have no Border
// entry and get the default solid border of width 1, which MuPDF does not
// draw.
const char *const textFiles[] = {
    "PDFJS-7562-reduced.pdf", "annotation-highlight.pdf", "bad-PageLabels.pdf", "bug1057544.pdf", "bug1175962.pdf", "bug1392647.pdf", "bug1650302_reduced.pdf",
    "bug1907000_reduced.pdf", "bug2009627.pdf", "bug847420.pdf", "bug868745.pdf", "bug898853.pdf", "cidfont_cmap_overflow.pdf",
    "helloworld-bad.pdf", "issue10900.pdf", "issue11740_reduced.pdf", "issue13147.pdf", "issue14627.pdf", "issue14847.pdf", "issue15372.pdf",
    "issue16287.pdf", "issue17147.pdf", "issue19695.pdf", "issue2074.pdf", "issue215.pdf", "issue2956.pdf",
    "issue3263r.pdf", "issue3584.pdf", "issue4630.pdf", "issue4684.pdf", "issue5010.pdf", "issue5256.pdf", "issue5470.pdf",
    "issue5804.pdf", "issue6068.pdf", "issue6605.pdf", "issue6889.pdf", "issue7439.pdf", "issue7665.pdf",
    "issue8088.pdf", "issue8234.pdf", "issue8697.pdf", "issue9252.pdf", "noembed-jis7.pdf", "pattern_text_embedded_font.pdf", "rotated.pdf",
    "structure_simple.pdf", "tracemonkey_with_editable_annotations.pdf",
};

// Pages whose ink boxes are further apart at 150 dpi, with the reason.
struct BoxAllowance
{
    const char *file;
    int distance;
    const char *cause;
};

const char *const flooredBaselines = "glyph origins are floored to whole pixels vertically, MuPDF places them in between: edges of large text move by up to 2 pixels";

const BoxAllowance boxAllowances[] = {
    { "annotation-highlight.pdf", 2, flooredBaselines },
    { "issue6605.pdf", 2, flooredBaselines },
    { "issue8088.pdf", 2, flooredBaselines },
    { "issue8234.pdf", 16, "one 200-point .notdef glyph (a composite) of an embedded TrueType font: its outline reaches 1475 units (300 pixels), as FreeType draws it; MuPDF's top is 16 pixels lower at 150 dpi, equal at 72 dpi" },
};

int allowedBoxDistance(const std::string &file)
{
    for (const BoxAllowance &a : boxAllowances) {
        if (file == a.file) {
            return a.distance;
        }
    }
    return 1;
}

struct Result
{
    bool rendered = false;
    PixelComparison at[2];
};

} // namespace

TEST_F(SplashTextTest, TextPagesMatchMutool)
{
    const int dpis[2] = { 72, 150 };
    const double floors[2] = { 0.98, 0.993 };
    std::vector<std::filesystem::path> names;
    const size_t stride = corpusSubsetStride();
    for (size_t i = 0; i < std::size(textFiles); i += stride) {
        names.emplace_back(std::string(VELDRIN_CORPUS_DIR) + "/pdfjs/" + textFiles[i]);
    }
    std::vector<Result> results(names.size());
    forEachFileInParallel(names, std::chrono::seconds(120), [&](size_t i) {
        const std::string path = names[i].string();
        PDFDoc doc(std::make_unique<GooString>(path));
        if (!doc.isOk()) {
            return;
        }
        for (int k = 0; k < 2; ++k) {
            const std::optional<PnmImage> ref = mutoolPageImage(path, 1, dpis[k]);
            if (!ref) {
                return;
            }
            results[i].at[k] = comparePixels(renderPageImage(&doc, 1, dpis[k]), *ref);
        }
        results[i].rendered = true;
    });
    double worst[2] = { 1, 1 };
    for (size_t i = 0; i < names.size(); ++i) {
        const std::string name = names[i].filename().string();
        ASSERT_TRUE(results[i].rendered) << name << ": not rendered by both";
        for (int k = 0; k < 2; ++k) {
            const PixelComparison &c = results[i].at[k];
            std::printf("%s @%d: %s\n", name.c_str(), dpis[k], c.describe().c_str());
            EXPECT_GE(c.share(), floors[k]) << name << " at " << dpis[k] << " dpi";
            EXPECT_LE(c.boxDistance, k == 0 ? 1 : allowedBoxDistance(name)) << name << " at " << dpis[k] << " dpi";
            worst[k] = std::min(worst[k], c.share());
        }
    }
    std::printf("%zu pages; lowest share %.2f%% at 72 dpi, %.2f%% at 150 dpi\n", names.size(), 100 * worst[0], 100 * worst[1]);
}
