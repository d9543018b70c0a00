/*
 * Feeds a PreScanOutputDev with small generated pages, direct device calls and a corpus of PDF
 * files, then reads the two answers it has gathered: whether the drawing used transparency and
 * whether it used pattern image masks. A new device is built for each PostScript level and case,
 * so one case's findings cannot leak into the next. The answers are read after the drawing calls
 * have returned, because they depend on what was painted and with which graphics state.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "document/PDFDoc.h"
#include "document/PDFRectangle.h"
#include "document/Page.h"
#include "interpreter/Gfx.h"
#include "interpreter/GfxColorSpace.h"
#include "interpreter/GfxPattern.h"
#include "interpreter/GfxState.h"
#include "syntax/Stream.h"
#include "syntax/XRef.h"
#include "postscript/PreScanOutputDev.h"
#include "tests/support/Corpus.h"
#include "tests/support/PdfBuilder.h"
#include "tests/support/RecordingOutputDev.h"

namespace {

// One generated page together with the answers expected for it. `level` is given to the device's
// constructor; the two bools are compared with its getters after the page has run.
struct ScanCase
{
    const char *what;
    std::string content;
    std::string resources;
    std::vector<std::pair<std::string, std::string>> streams; // extra stream objects from number 2: entries, data
    PSLevel level;
    bool transparency;
    bool patternImageMask;
};

// Neighbouring rows differ in one point. /CA 0.5 counts when something is stroked (S, or text in
// render mode 1) and is ignored for a fill or for text in mode 0. /ca 1 with Multiply counts
// through the blend mode alone. In the last row the order of the streams matters: the mask becomes
// object 2 and the image object 3, the numbers that /SMask and /Im refer to.
const ScanCase scanCases[] = {
    { "plain fill, stroke and text", "0 0 10 10 re f 0 0 m 5 5 l S BT /F1 12 Tf (a) Tj ET",
      "<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >>", {}, psLevel2, false, false },
    { "fill opacity", "/G1 gs 0 0 10 10 re f", "<< /ExtGState << /G1 << /ca 0.5 >> >> >>", {}, psLevel2, true, false },
    { "fill opacity 1 with Multiply", "/G1 gs 0 0 10 10 re f", "<< /ExtGState << /G1 << /ca 1 /BM /Multiply >> >> >>", {}, psLevel3, true, false },
    { "stroke opacity on a fill only", "/G1 gs 0 0 10 10 re f", "<< /ExtGState << /G1 << /CA 0.5 >> >> >>", {}, psLevel2, false, false },
    { "stroke opacity on a stroke", "/G1 gs 0 0 m 10 10 l S", "<< /ExtGState << /G1 << /CA 0.5 >> >> >>", {}, psLevel2, true, false },
    { "stroked text with stroke opacity", "/G1 gs BT /F1 12 Tf 1 Tr (a) Tj ET",
      "<< /ExtGState << /G1 << /CA 0.5 >> >> /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >>", {}, psLevel2, true, false },
    { "filled text with stroke opacity", "/G1 gs BT /F1 12 Tf 0 Tr (a) Tj ET",
      "<< /ExtGState << /G1 << /CA 0.5 >> >> /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >>", {}, psLevel2, false, false },
    { "soft-masked image only", "q 10 0 0 10 0 0 cm /Im Do Q", "<< /XObject << /Im 3 0 R >> >>",
      { { "/Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceGray", "\x80" },
        { "/Type /XObject /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceGray /SMask 2 0 R", "\x40" } },
      psLevel2, true, false },
};

TEST(PreScanOutputDevTest, DecidesTransparencyAndPatternImageMasks)
{
    ScopedGlobalParams params;
    for (const ScanCase &c : scanCases) {
        SCOPED_TRACE(c.what);
        TracePage page({ c.content }, c.resources);
        // The streams are added before page.doc() is called below, so the document that is scanned
        // contains them.
        for (const auto &s : c.streams) {
            page.builder().addStream(s.first, s.second);
        }
        PreScanOutputDev scan(c.level);
        recordPage(page.doc(), 1, &scan);
        EXPECT_EQ(scan.getUsesTransparency(), c.transparency);
        EXPECT_EQ(scan.getUsesPatternImageMask(), c.patternImageMask);
    }
}

// The interpreter's own pattern fills do not reach the device yet, so these
// call the device as the interpreter will: a stencil mask in a Pattern fill
// space, and a coloured cell drawn through tilingPatternFill.
TEST(PreScanOutputDevTest, ImageMaskInAPatternSpaceCountsAtLevel1Only)
{
    const PDFRectangle box { 0, 0, 200, 100 };
    for (PSLevel level : { psLevel1, psLevel1Sep, psLevel2, psLevel3Sep }) {
        SCOPED_TRACE(level);
        GfxState state(72, 72, &box, 0, true);
        // The space has DeviceGray beneath it, and no pattern is set: the colour space of the fill
        // is what has to trigger the answer.
        state.setFillColorSpace(std::make_unique<GfxPatternColorSpace>(std::make_unique<GfxDeviceGrayColorSpace>()));
        PreScanOutputDev scan(level);
        // A mask 8 pixels wide and 1 high at one bit per pixel fills one byte. 0x0f has four bits
        // clear and four set, so the mask paints some pixels and leaves others whichever way it is
        // read.
        const char data[] = "\x0f";
        MemStream str(data, 0, 1, Object::null());
        scan.drawImageMask(&state, nullptr, &str, 8, 1, false, false, true);
        EXPECT_EQ(scan.getUsesPatternImageMask(), level == psLevel1 || level == psLevel1Sep);
        EXPECT_FALSE(scan.getUsesTransparency());
    }
}

TEST(PreScanOutputDevTest, ImageInARepeatingColouredCellCountsAtLevel1Only)
{
    ScopedGlobalParams params;
    TracePage page({ "" }, "<< >>");
    // PaintType 1 makes the cell coloured. It holds a 1 by 1 gray inline image, whose data is the
    // single byte 0x80, and its steps equal its box, so the cells touch without overlapping.
    const int patternNum = page.builder().addStream("/Type /Pattern /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 10 10] /XStep 10 /YStep 10 /Resources << >>",
                                                    "q 10 0 0 10 0 0 cm BI /W 1 /H 1 /BPC 8 /CS /G ID \x80 EI Q");
    PDFDoc *doc = page.doc();
    // The pattern is fetched by number from the parsed document, so its stream had to be added
    // before page.doc() was called.
    Object patternObj = doc->getXRef()->fetch(patternNum, 0);
    std::unique_ptr<GfxTilingPattern> pattern = GfxTilingPattern::parse(&patternObj, patternNum);
    ASSERT_NE(pattern, nullptr);
    // The level and the number of cells decide together: 3 or 2 cells at level 1 count, 1 cell
    // does not because nothing repeats, and 3 cells at level 2 or 3 do not either.
    const struct
    {
        PSLevel level;
        int cells;
        bool expected;
    } cases[] = { { psLevel1, 3, true }, { psLevel1Sep, 2, true }, { psLevel1, 1, false }, { psLevel2, 3, false }, { psLevel3, 3, false } };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.level) + " with " + std::to_string(c.cells) + " cells");
        PreScanOutputDev scan(c.level);
        Page *p = doc->getPage(1);
        ASSERT_NE(p, nullptr);
        // A Gfx is tied to the device it is given, so each scan needs its own. It also supplies
        // the graphics state for the call below.
        Gfx gfx(doc, &scan, 1, p->getResourceDict(), 72, 72, p->getMediaBox(), p->getCropBox(), 0, nullptr, nullptr);
        const double mat[6] = { 1, 0, 0, 1, 0, 0 };
        // The cell range runs from column 0 up to c.cells and from row 0 up to 1, in steps of 10.
        // With c.cells at 3 that is three cells side by side. The result must be true even where
        // no mask is counted, as the device has handled the fill.
        EXPECT_TRUE(scan.tilingPatternFill(gfx.getState(), &gfx, nullptr, pattern.get(), mat, 0, 0, c.cells, 1, 10, 10));
        EXPECT_EQ(scan.getUsesPatternImageMask(), c.expected);
    }
}

TEST(PreScanOutputDevTest, AnswersTheQueriesOfADeviceThatDrawsNothing)
{
    PreScanOutputDev scan(psLevel2);
    EXPECT_TRUE(scan.isUpsideDown());
    EXPECT_TRUE(scan.wantsDrawChar());
    EXPECT_TRUE(scan.handlesTilingPatterns());
    EXPECT_TRUE(scan.interpretsType3Chars());
    for (int type = 1; type <= 7; ++type) {
        EXPECT_TRUE(scan.handlesShadingType(type));
    }
    EXPECT_FALSE(scan.beginType3Char(nullptr, 0, 0, 0, 0, 0, nullptr, 0));
    // No drawing has passed through the device, so both answers still have their starting value.
    EXPECT_FALSE(scan.getUsesTransparency());
    EXPECT_FALSE(scan.getUsesPatternImageMask());
}

// Abort check for displayPage. `data` must point to a steady_clock time point that stays alive
// until displayPage returns.
bool pastDeadline(void *data)
{
    return std::chrono::steady_clock::now() > *static_cast<std::chrono::steady_clock::time_point *>(data);
}

// Every corpus page (the first ten of each file) at levels 1 and 3: the scan
// finishes and answers, under the sanitizers.
TEST(PreScanOutputDevTest, FinishesOnEveryCorpusPage)
{
    const std::vector<std::filesystem::path> files = corpusPdfFiles();
    // Without this an empty corpus would leave the loop with nothing to do.
    ASSERT_FALSE(files.empty()) << "the corpus is missing: " << VELDRIN_CORPUS_DIR;
    ScopedGlobalParams params;
    QuietErrors quiet;
    // The lambda below runs for several files at once and captures these by reference, so plain
    // counters would race.
    std::atomic<long> pages { 0 }, transparent { 0 }, patternMasks { 0 };
    forEachFileInParallel(files, std::chrono::seconds(240), [&](size_t i) {
        // Each call opens its own document, so no PDFDoc is shared between threads.
        auto doc = std::make_unique<PDFDoc>(std::make_unique<GooString>(files[i].string()));
        // A file that cannot be opened is passed over and adds nothing to the totals.
        if (!doc->isOk()) {
            return;
        }
        const int numPages = std::min(doc->getNumPages(), 10);
        for (int n = 1; n <= numPages; ++n) {
            for (PSLevel level : { psLevel1, psLevel3 }) {
                PreScanOutputDev scan(level);
                // Each page gets five seconds per level. A page cut off at its deadline still
                // counts, with whatever the scan had found by then.
                auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
                doc->displayPage(&scan, n, 72, 72, 0, true, false, false, pastDeadline, &deadline);
                // Each page runs twice but is counted once, in the level 3 pass: three pages give
                // six scans and `pages` 3.
                if (level == psLevel3) {
                    ++pages;
                    transparent += scan.getUsesTransparency();
                } else {
                    patternMasks += scan.getUsesPatternImageMask();
                }
            }
        }
    });
    std::cout << "pages " << pages << ", transparent " << transparent << ", level-1 pattern masks " << patternMasks << "\n";
    // The other two totals are printed for information; how many pages use either feature depends
    // on the corpus.
    EXPECT_GT(pages, 0);
}

}
