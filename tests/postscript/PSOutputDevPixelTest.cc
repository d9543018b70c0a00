/*
 * Renders the first page of many corpus PDFs with our raster device, with mutool, and with
 * Ghostscript from the PostScript our device writes. A page is counted only once our raster and
 * mutool agree on it, so a later mismatch points at the PostScript path. The file's index picks
 * one of four levels. Workers render without the lock and take it only to add to the shared
 * tallies and the list of poor pages, which are printed and checked after the parallel loop.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "document/PDFDoc.h"
#include "postscript/PSOutputDev.h"
#include "raster/SplashBitmap.h"
#include "raster/SplashOutputDev.h"
#include "tests/postscript/PSOutputDevTestSupport.h"
#include "tests/support/Corpus.h"
#include "tests/support/PixelCompare.h"
#include "tests/support/RecordingOutputDev.h"
#include "tests/support/TempFiles.h"
#include "tests/support/ToolRunner.h"

namespace {

// 72 dpi gray without anti-aliasing, the common ground of the three
// renderers; printed, as the PostScript is (annotations without the print
// flag stay off).
PnmImage ourGrayPage(PDFDoc *doc, int page)
{
    const SplashColor white = { 255, 255, 255, 255, 255, 255, 255, 255 };
    SplashOutputDev out(splashModeMono8, 1, false, white, true);
    out.setVectorAntialias(false);
    out.setFontAntialias(false);
    out.startDoc(doc);
    doc->displayPage(&out, page, 72, 72, 0, false, true, true);
    return imageFromBitmap(*out.getBitmap());
}

std::optional<PnmImage> mutoolGrayPage(const std::string &path, int page)
{
    // mutool writes to the temporary name plus ".pgm", and the extension also tells it the format.
    // That is a second file beside the one TempFile stands for, so it is removed by hand below,
    // after it has been read.
    TempFile out;
    int status = 0;
    runTool("mutool draw -q -A 0 -r 72 -c gray -o " + shellQuote(out.path()) + ".pgm " + shellQuote(path) + " " + std::to_string(page) + " 2>/dev/null", &status);
    std::optional<PnmImage> image = readPnmFile(out.path() + ".pgm");
    std::remove((out.path() + ".pgm").c_str());
    return image;
}

std::optional<PnmImage> ghostscriptGrayPage(const std::string &ps)
{
    TempFile out;
    std::string log;
    // Device colours convert to gray by the plain weights (0.3, 0.59, 0.11),
    // as ours and MuPDF's do, rather than through ICC profiles.
    if (!runGhostscript(ps, "-r72 -dGraphicsAlphaBits=1 -dTextAlphaBits=1 -dUseFastColor=true -sDEVICE=pgmraw -o " + shellQuote(out.path()), &log)) {
        // The log is dropped here. The caller sees only a missing image, which it scores as a
        // share of 0.
        return std::nullopt;
    }
    return readPnmFile(out.path());
}

struct LevelTally
{
    int pages = 0;
    int agreeing = 0;
};

// Pages known to differ, with the cause (whole corpus, first page, the level
// turning from file to file): printed, and counted as differing.
struct KnownDifference
{
    const char *file;
    const char *why;
};
const KnownDifference knownDifferences[] = {
    { "pdfjs/function_based_shading.pdf", "a function-based shading whose function is a calculator program comes out black" },
    { "pdfjs/issue10339_reduced.pdf", "levels 2, 3: an Indexed space over Lab (CIEBasedABC) is drawn in other grays" },
    { "pdfjs/issue11740_reduced.pdf", "a CIDFontType0 font whose program is a Type 1 font: no program to convert, the text is dropped" },
    { "pdfjs/issue12963.pdf", "page size not whole points: the paper is rounded up, small text falls a fraction of a pixel lower" },
    { "pdfjs/issue20232.pdf", "page size not whole points: the paper is rounded up, small text falls a fraction of a pixel lower" },
};

const char *knownDifference(const std::string &path)
{
    // Entries match the end of the path, so the corpus may lie in any directory:
    // "/x/pdfjs/issue12963.pdf" matches "pdfjs/issue12963.pdf". The size test comes first because
    // the subtraction would wrap around for a shorter path.
    for (const KnownDifference &k : knownDifferences) {
        const std::string file = k.file;
        if (path.size() >= file.size() && path.compare(path.size() - file.size(), std::string::npos, file) == 0) {
            return k.why;
        }
    }
    return nullptr;
}

}

// Where our raster device and MuPDF agree on a page, Ghostscript's rendering
// of our PostScript for it agrees with ours.
TEST(PSOutputDevPixelTest, GhostscriptDrawsOurPostScriptLikeOurRaster)
{
    ScopedGlobalParams params;
    int status = 0;
    runTool("mutool -v 2>&1", &status);
    if (!haveGhostscript() || toolExitCode(status) != 0) {
        GTEST_SKIP() << "no reference interpreter or mutool";
    }
    QuietErrors quiet;
    std::vector<std::filesystem::path> files;
    size_t n = 0;
    for (const auto &f : corpusPdfFiles()) {
        // Files under sample-files are all kept; of the others one in k is, with k = max(1, 5 /
        // stride). Stride 1 keeps numbers 0, 5, 10; a stride above 5 divides to 0 and is lifted to
        // 1, which avoids a modulo by zero. The counter moves only for files that reach it, so
        // sample files do not shift the choice.
        if (f.filename().string().find("bomb") == std::string::npos && (f.string().find("/sample-files/") != std::string::npos || n++ % std::max<size_t>(1, 5 / corpusSubsetStride()) == 0)) {
            files.push_back(f);
        }
    }
    // The order matters: the first two entries are held to the stricter limits by the li < 2 tests
    // below.
    const PSLevel levels[] = { psLevel2, psLevel3, psLevel1, psLevel1Sep };
    std::mutex mutex;
    LevelTally tally[4];
    std::vector<std::string> poor;
    forEachFileInParallel(files, std::chrono::seconds(240), [&](size_t i) {
        PDFDoc doc(std::make_unique<GooString>(files[i].string()));
        if (!doc.isOk() || doc.getNumPages() < 1 || !doc.getPage(1)) {
            return;
        }
        const PnmImage ours = ourGrayPage(&doc, 1);
        std::optional<PnmImage> theirs = mutoolGrayPage(files[i].string(), 1);
        if (ours.empty() || !theirs || comparePixels(ours, *theirs, 32).share() < 0.995) {
            return;
        }
        // File 0 goes to level 2, file 1 to level 3, file 2 to level 1, file 3 to level 1
        // separated, file 4 to level 2 again. Adding or removing a file shifts the level of those
        // after it.
        const size_t li = i % 4;
        PSRun run = writeDocumentPS(&doc, { 1 }, levels[li]);
        std::optional<PnmImage> gs = run.finished ? ghostscriptGrayPage(run.ps) : std::nullopt;
        const double share = gs ? comparePixels(ours, *gs, 32).share() : 0;
        std::scoped_lock lock(mutex);
        ++tally[li].pages;
        if (share >= (li < 2 ? 0.99 : 0.98)) {
            ++tally[li].agreeing;
        } else {
            const char *why = knownDifference(files[i].string());
            poor.push_back(files[i].string() + " level " + std::to_string(levels[li]) + ": " + std::to_string(share) + (why ? std::string(" (known: ") + why + ")" : std::string()));
        }
    });
    for (const std::string &p : poor) {
        std::cout << "differs: " << p << "\n";
    }
    for (int li = 0; li < 4; ++li) {
        std::cout << "level " << levels[li] << ": " << tally[li].agreeing << " of " << tally[li].pages << " pages agree\n";
        if (tally[li].pages > 0) {
            // With 40 counted pages, level 2 needs 38.8, so 39 must agree, while level 1 needs 38.
            EXPECT_GE(tally[li].agreeing, (li < 2 ? 0.97 : 0.95) * tally[li].pages) << "level " << levels[li];
        }
    }
}
