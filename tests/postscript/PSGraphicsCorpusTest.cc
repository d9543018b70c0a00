// Corpus pages written by the PostScript device at levels 1 to 3 run in the
// reference interpreter without error and look like our own raster
// rendering of the same page (72 dpi gray, no anti-aliasing).

#include <gtest/gtest.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "document/PDFDoc.h"
#include "document/Page.h"
#include "fonts/GlobalParams.h"
#include "postscript/PSOutputDev.h"
#include "raster/SplashBitmap.h"
#include "raster/SplashOutputDev.h"
#include "tests/postscript/PSOutputDevTestSupport.h"
#include "tests/support/Corpus.h"
#include "tests/support/PixelCompare.h"
#include "tests/support/TempFiles.h"
#include "tests/support/ToolRunner.h"

namespace {

void appendToString(void *stream, const char *data, unsigned int length)
{
    static_cast<std::string *>(stream)->append(data, length);
}

struct CorpusPage
{
    const char *file;
    int page;
};

// Text, vector graphics, images of several kinds (DCT, ASCII85, in-line,
// gray, CMYK), forms and annotations from common producers.
const CorpusPage pages[] = {
    { "sample-files/001-trivial/minimal-document.pdf", 1 },
    { "sample-files/002-trivial-libre-office-writer/002-trivial-libre-office-writer.pdf", 1 },
    { "sample-files/003-pdflatex-image/pdflatex-image.pdf", 1 },
    { "sample-files/008-reportlab-inline-image/inline-image.pdf", 1 },
    { "sample-files/011-google-doc-document/google-doc-document.pdf", 1 },
    { "sample-files/013-reportlab-overlay/reportlab-overlay.pdf", 1 },
    { "sample-files/019-grayscale-image/grayscale-image.pdf", 1 },
    { "sample-files/023-cmyk-image/cmyk-image.pdf", 1 },
    { "sample-files/026-latex-multicolumn/multicolumn.pdf", 1 },
};

// Our raster rendering of the page at 72 dpi in gray, without anti-aliasing.
PnmImage ourGrayPage(PDFDoc &doc, int page, bool printing)
{
    unsigned char paper[splashMaxColorComps] = { 255, 255, 255, 255, 255, 255, 255, 255 };
    SplashOutputDev raster(splashModeMono8, 1, false, paper);
    raster.setVectorAntialias(false);
    raster.setFontAntialias(false);
    raster.startDoc(&doc);
    doc.displayPage(&raster, page, 72, 72, 0, false, true, printing);
    return imageFromBitmap(*raster.getBitmap());
}

TEST(PSGraphicsCorpusTest, PagesRunAndLookLikeOurRendering)
{
    globalParams = std::make_unique<GlobalParams>(VELDRIN_TEST_DATA_DIR);
    globalParams->setErrQuiet(true);
    GlobalParams::setFontDir("/usr/share/fonts/opentype/urw-base35/");
    const std::string gsRef = std::string(VELDRIN_SOURCE_DIR) + "/../shared/tools/gs-ref";
    for (const CorpusPage &cp : pages) {
        const std::string path = std::string(VELDRIN_CORPUS_DIR) + "/" + cp.file;
        PDFDoc doc(std::make_unique<GooString>(path));
        if (!doc.isOk()) {
            ADD_FAILURE() << "cannot open " << path;
            continue;
        }
        const int w = static_cast<int>(doc.getPage(cp.page)->getCropWidth() + 0.5);
        const int h = static_cast<int>(doc.getPage(cp.page)->getCropHeight() + 0.5);
        const PnmImage ours = ourGrayPage(doc, cp.page, false);
        for (const PSLevel level : { psLevel1, psLevel2, psLevel3 }) {
            SCOPED_TRACE(std::string(cp.file) + " at level " + std::to_string(level));
            std::string ps;
            {
                std::vector<int> list = { cp.page };
                PSOutputDev dev(appendToString, &ps, nullptr, &doc, list, psModePS, w, h, false, false, 0, 0, 0, 0, psRasterizeWhenNeeded, false, nullptr, nullptr, level);
                ASSERT_TRUE(dev.isOk());
                doc.displayPage(&dev, cp.page, 72, 72, 0, false, true, true);
                EXPECT_TRUE(dev.finish());
            }
            TempFile file(ps);
            const std::string out = tempPath("corpus-page.pgm");
            int status = 0;
            const std::string messages = runTool(shellQuote(gsRef) + " -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pgmraw -r72 -dTextAlphaBits=1 -dGraphicsAlphaBits=1 -dUseFastColor -dDEVICEWIDTHPOINTS=" + std::to_string(w)
                                                         + " -dDEVICEHEIGHTPOINTS=" + std::to_string(h) + " -dFIXEDMEDIA -o " + shellQuote(out) + " " + shellQuote(file.path()) + " 2>&1",
                                                 &status);
            EXPECT_EQ(toolExitCode(status), 0) << messages;
            EXPECT_EQ(messages.find("Error"), std::string::npos) << messages;
            const auto gs = readPnmFile(out);
            std::remove(out.c_str());
            if (!gs) {
                ADD_FAILURE() << "no image";
                continue;
            }
            const PixelComparison cmp = comparePixels(*gs, ours, 32);
            // Glyph outlines come from different rasterizers; the 32 levels
            // and the 3x3 neighbourhood take that. CMYK images go out as CMYK
            // at levels 2 and 3, and the interpreter's colour management
            // turns them into gray its own way (the CMYK sample page agreed
            // on 87.7%); -dUseFastColor has it use the plain conversion
            // that ours uses.
            EXPECT_GE(cmp.share(), 0.99) << cmp.describe();
        }
    }
    GlobalParams::setFontDir("");
    globalParams.reset();
}

// Pages whose reference rendering of our PostScript falls below the bar
// against MuPDF's rendering of the PDF, with the cause.
struct MutoolDifference
{
    const char *file;
    const char *why;
};
const MutoolDifference mutoolDifferences[] = {
    { "sample-files/023-cmyk-image/cmyk-image.pdf", "an Indexed DeviceCMYK photograph of dark colours that MuPDF draws 29 levels darker on average; our raster "
                                                    "differs from MuPDF as much (54% within 16 levels), so the cause is the CMYK to gray conversion both our devices share" },
};

const char *mutoolDifference(const std::string &file)
{
    for (const MutoolDifference &d : mutoolDifferences) {
        if (*d.file && file == d.file) {
            return d.why;
        }
    }
    return nullptr;
}

// The same pages at levels 2 and 3 against `mutool draw` of the PDF: an
// oracle that shares no code with ours, so a fault that our raster device
// and our PostScript have in common shows here.
TEST(PSGraphicsCorpusTest, PagesLookLikeMutoolRendering)
{
    int status = 0;
    runTool("mutool -v 2>&1", &status);
    if (!haveGhostscript() || toolExitCode(status) != 0) {
        GTEST_SKIP() << "no reference interpreter or mutool";
    }
    globalParams = std::make_unique<GlobalParams>(VELDRIN_TEST_DATA_DIR);
    globalParams->setErrQuiet(true);
    GlobalParams::setFontDir("/usr/share/fonts/opentype/urw-base35/");
    std::vector<std::filesystem::path> files;
    for (const CorpusPage &cp : pages) {
        files.push_back(std::string(VELDRIN_CORPUS_DIR) + "/" + cp.file);
    }
    std::mutex mutex;
    std::vector<std::string> report;
    forEachFileInParallel(files, std::chrono::seconds(240), [&](size_t i) {
        const CorpusPage &cp = pages[i];
        PDFDoc doc(std::make_unique<GooString>(files[i].string()));
        if (!doc.isOk()) {
            std::scoped_lock lock(mutex);
            ADD_FAILURE() << "cannot open " << files[i];
            return;
        }
        TempFile drawn;
        runTool("mutool draw -q -N -A 0 -r 72 -c gray -o " + shellQuote(drawn.path()) + ".pgm " + shellQuote(files[i].string()) + " " + std::to_string(cp.page) + " 2>/dev/null", &status);
        const std::optional<PnmImage> mutool = readPnmFile(drawn.path() + ".pgm");
        std::remove((drawn.path() + ".pgm").c_str());
        const int w = static_cast<int>(doc.getPage(cp.page)->getCropWidth() + 0.5);
        const int h = static_cast<int>(doc.getPage(cp.page)->getCropHeight() + 0.5);
        // Our raster rendering against the same oracle tells a difference of
        // the PostScript from one that both our devices share.
        const double rasterShare = mutool ? comparePixels(ourGrayPage(doc, cp.page, true), *mutool, 16).share() : 0;
        for (const PSLevel level : { psLevel2, psLevel3 }) {
            SCOPED_TRACE(std::string(cp.file) + (level == psLevel2 ? " at level 2" : " at level 3"));
            const PSRun run = writeDocumentPS(&doc, { cp.page }, level, psModePS, {}, w, h);
            TempFile out;
            std::string log;
            const bool ran = run.finished
                             && runGhostscript(run.ps, "-r72 -dTextAlphaBits=1 -dGraphicsAlphaBits=1 -dUseFastColor=true -sDEVICE=pgmraw -dDEVICEWIDTHPOINTS=" + std::to_string(w) + " -dDEVICEHEIGHTPOINTS="
                                                           + std::to_string(h) + " -dFIXEDMEDIA -o " + shellQuote(out.path()),
                                               &log);
            const std::optional<PnmImage> gs = ran ? readPnmFile(out.path()) : std::nullopt;
            const PixelComparison at16 = gs && mutool ? comparePixels(*gs, *mutool, 16) : PixelComparison();
            const PixelComparison at32 = gs && mutool ? comparePixels(*gs, *mutool, 32) : PixelComparison();
            std::scoped_lock lock(mutex);
            char line[512];
            std::snprintf(line, sizeof line, "%s level %d: %.2f%% within 16 levels, %.2f%% within 32 (our raster: %.2f%% within 16)", cp.file, level == psLevel2 ? 2 : 3, at16.share() * 100,
                          at32.share() * 100, rasterShare * 100);
            report.push_back(line);
            EXPECT_TRUE(mutool) << cp.file;
            EXPECT_TRUE(gs) << cp.file << ": " << log;
            const char *why = mutoolDifference(cp.file);
            if (why) {
                // No worse than our raster on the page.
                std::cout << "known: " << cp.file << ": " << why << "\n";
                EXPECT_GE(at16.share(), rasterShare - 0.02) << cp.file << ": " << at16.describe();
            } else {
                EXPECT_GE(at16.share(), 0.99) << cp.file << ": " << at16.describe();
            }
        }
    });
    for (const std::string &r : report) {
        std::cout << r << "\n";
    }
    GlobalParams::setFontDir("");
    globalParams.reset();
}

} // namespace
