/*
 * Compares the page matrix that GfxState computes with the one MuPDF reports for the same page,
 * over the rotated files of a corpus. Files are first filtered by a search of their raw bytes,
 * then handled in parallel: each worker runs mutool, opens the file as a PDFDoc and compares page
 * by page. Workers share atomic counters and a list of failures under a mutex, and these are
 * evaluated once the parallel run is over.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "document/PDFDoc.h"
#include "document/Page.h"
#include "interpreter/GfxState.h"
#include "syntax/Stream.h"
#include "tests/support/Corpus.h"
#include "tests/support/ToolRunner.h"

namespace {

// The page state's upside-down CTM at 72 dpi against MuPDF's page transform,
// on every corpus page that states a rotation (first ten pages a file).
TEST(GfxStateCorpusTest, PageCtmMatchesMuPdf)
{
    int toolStatus = 0;
    runTool("mutool -v 2>&1", &toolStatus);
    ASSERT_EQ(toolExitCode(toolStatus), 0) << "mutool (mupdf-tools) is needed; scripts/install-deps installs it";
    std::vector<std::filesystem::path> files;
    for (const std::filesystem::path &file : corpusPdfFiles()) {
        const std::string bytes = readFileBytes(file.string());
        // UserUnit scales MuPDF's transform but not the page state.
        if (bytes.find("/Rotate") != std::string::npos && bytes.find("/UserUnit") == std::string::npos) {
            files.push_back(file);
        }
    }
    // Guards against a missing or nearly empty corpus, with which the comparison would pass by
    // having nothing to do.
    ASSERT_GT(files.size(), static_cast<size_t>(scaledToCorpusSubset(100)));

    QuietErrors quiet;
    std::atomic<int> pagesCompared { 0 };
    std::atomic<int> rotatedPages { 0 };
    std::mutex failuresMutex;
    std::vector<std::string> failures;
    forEachFileInParallel(files, std::chrono::seconds(120), [&](size_t index) {
        const std::string path = files[index].string();
        int status = 0;
        // A run that fails or is stopped by its 60 seconds leaves little or no output, so its
        // pages go uncompared; the minimum counts at the end catch that happening widely.
        const std::string out = runTool("timeout 60 mutool run " VELDRIN_SOURCE_DIR "/tests/interpreter/page_transforms.js " + shellQuote(path) + " 2>/dev/null", &status);
        std::vector<char> data;
        const std::string bytes = readFileBytes(path);
        data.assign(bytes.begin(), bytes.end());
        PDFDoc doc(new AutoFreeMemStream(std::move(data), Object::null()));
        if (!doc.isOk()) {
            return;
        }
        std::istringstream lines(out);
        int pageIndex;
        // Each record is a page index counted from 0 followed by six matrix entries, whereas
        // getPage() counts from 1.
        while (lines >> pageIndex) {
            double theirs[6];
            for (double &v : theirs) {
                lines >> v;
            }
            if (pageIndex >= doc.getNumPages()) {
                continue;
            }
            Page *page = doc.getPage(pageIndex + 1);
            if (!page || page->getRotate() % 90 != 0) {
                continue;
            }
            GfxState state(72, 72, page->getCropBox(), page->getRotate(), true);
            const double *ours = state.getCTM();
            bool same = true;
            // The tolerance is relative for large entries and absolute for small ones: an offset
            // of 792 may differ by 0.792, a zero by 0.001. A NaN fails the comparison.
            for (int k = 0; k < 6; ++k) {
                // MuPDF computes in single precision.
                same = same && std::fabs(ours[k] - theirs[k]) <= 1e-3 * std::max(1.0, std::fabs(theirs[k]));
            }
            ++pagesCompared;
            if (page->getRotate() != 0) {
                ++rotatedPages;
            }
            if (!same) {
                std::ostringstream message;
                message << path << " page " << pageIndex + 1 << " rotate " << page->getRotate() << ": ours";
                for (int k = 0; k < 6; ++k) {
                    message << ' ' << ours[k];
                }
                message << " mutool";
                for (double v : theirs) {
                    message << ' ' << v;
                }
                std::lock_guard<std::mutex> lock(failuresMutex);
                failures.push_back(message.str());
            }
        }
    });
    // Workers only collect text, and the failures are reported here, after the run.
    for (const std::string &failure : failures) {
        ADD_FAILURE() << failure;
    }
    EXPECT_GT(pagesCompared.load(), scaledToCorpusSubset(200));
    EXPECT_GT(rotatedPages.load(), scaledToCorpusSubset(20));
    std::printf("page CTMs compared: %d (%d rotated), differing: %zu\n", pagesCompared.load(), rotatedPages.load(), failures.size());
}

} // namespace
