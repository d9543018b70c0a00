#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "document/PDFDoc.h"
#include "postscript/PSOutputDev.h"
#include "tests/postscript/PSOutputDevTestSupport.h"
#include "tests/support/Corpus.h"
#include "tests/support/DscParser.h"
#include "tests/support/RecordingOutputDev.h"
#include "tests/support/TempFiles.h"
#include "tests/support/ToolRunner.h"

namespace {

// A spread of the corpus that keeps the sweep to a few minutes under the
// sanitizers: every sample file and every Nth of the others.
std::vector<std::filesystem::path> sweepFiles(size_t others)
{
    std::vector<std::filesystem::path> all = corpusPdfFiles();
    std::vector<std::filesystem::path> picked;
    size_t n = 0;
    for (const auto &f : all) {
        // Content bombs take minutes in any renderer.
        if (f.filename().string().find("bomb") != std::string::npos) {
            continue;
        }
        if (f.string().find("/sample-files/") != std::string::npos || n++ % others == 0) {
            picked.push_back(f);
        }
    }
    return picked;
}

bool mutoolRenders(const std::string &path, int page)
{
    int status = 0;
    runTool("mutool draw -q -o /dev/null " + shellQuote(path) + " " + std::to_string(page) + " 2>&1", &status);
    return toolExitCode(status) == 0;
}

const PSLevel sweepLevels[] = { psLevel1, psLevel2, psLevel3, psLevel1Sep, psLevel2Sep, psLevel3Sep };

}

// Our PostScript of corpus pages is conforming and runs in Ghostscript
// without an error, at every level (the level turns from file to file).
TEST(PSOutputDevCorpusTest, PagesRunInGhostscriptAtEveryLevel)
{
    ScopedGlobalParams params;
    if (!haveGhostscript()) {
        GTEST_SKIP() << "no reference interpreter";
    }
    QuietErrors quiet;
    const std::vector<std::filesystem::path> files = sweepFiles(static_cast<size_t>(std::max(1, 5 / static_cast<int>(corpusSubsetStride()))));
    std::mutex mutex;
    std::vector<std::string> failures;
    std::atomic<int> pagesRun { 0 };
    forEachFileInParallel(files, std::chrono::seconds(240), [&](size_t i) {
        PDFDoc doc(std::make_unique<GooString>(files[i].string()));
        if (!doc.isOk() || doc.getNumPages() < 1) {
            return;
        }
        const PSLevel level = sweepLevels[i % 6];
        // Pages the document cannot give are listed too: the header counts
        // only the pages written.
        std::vector<int> pages;
        for (int pg = 1; pg <= std::min(2, doc.getNumPages()); ++pg) {
            pages.push_back(pg);
        }
        PSRun run = writeDocumentPS(&doc, pages, level);
        std::string problem;
        const DscReport dsc = parseDsc(run.ps);
        if (!run.finished) {
            problem = "not finished";
        } else if (!dsc.ok()) {
            problem = "DSC: " + dsc.summary();
        } else {
            std::string out;
            if (!runGhostscript(run.ps, "-sDEVICE=nullpage", &out) && mutoolRenders(files[i].string(), 1)) {
                problem = "Ghostscript: " + out.substr(0, 400);
            }
        }
        pagesRun += static_cast<int>(pages.size());
        if (!problem.empty()) {
            std::scoped_lock lock(mutex);
            failures.push_back(files[i].string() + " level " + std::to_string(level) + ": " + problem);
        }
    });
    for (const std::string &f : failures) {
        ADD_FAILURE() << f;
    }
    std::cout << "pages written: " << pagesRun << " of " << files.size() << " files\n";
    EXPECT_GE(pagesRun, scaledToCorpusSubset(300));
}
