// Every page of every corpus file drawn by the raster device at 72 dpi: no
// crash or sanitizer report, and every page done within a time bound (the
// abort check stops a page that overruns, and the page is reported).

#include <gtest/gtest.h>

#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "document/PDFDoc.h"
#include "fonts/GlobalParams.h"
#include "raster/SplashBitmap.h"
#include "raster/SplashOutputDev.h"
#include "tests/support/Corpus.h"

namespace {

// Processor seconds, generous for the sanitizer build; a page of the corpus
// takes well under a second in a release build.
constexpr std::chrono::seconds pageLimit(30);

// Pages that may run into the bound; the abort check must still end them.
const std::map<std::string, std::string> slowPages = {
    { "pdfjs/bomb_giant.pdf:1", "a content bomb: mutool takes minutes as well" },
};

// The processor time of the calling thread: the wall clock would count the
// waits of a loaded machine against the page.
double threadSeconds()
{
    timespec ts {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

struct Deadline
{
    double end;
    bool hit = false;
};

bool pastDeadline(void *data)
{
    auto *d = static_cast<Deadline *>(data);
    if (threadSeconds() > d->end) {
        d->hit = true;
    }
    return d->hit;
}

TEST(SplashOutputDevCorpusTest, EveryPageRendersWithinItsTimeBound)
{
    globalParams = std::make_unique<GlobalParams>(VELDRIN_TEST_DATA_DIR);
    globalParams->setErrQuiet(true);
    GlobalParams::setFontDir("/usr/share/fonts/opentype/urw-base35/");
    QuietErrors quiet;

    const std::vector<std::filesystem::path> files = corpusPdfFiles();
    std::atomic<int> pages { 0 };
    std::atomic<int> opened { 0 };
    std::mutex slowMutex;
    std::vector<std::string> slow;
    forEachFileInParallel(files, std::chrono::seconds(600), [&](size_t i) {
        PDFDoc doc(std::make_unique<GooString>(files[i].string()));
        if (!doc.isOk()) {
            return;
        }
        ++opened;
        const unsigned char white[splashMaxColorComps] = { 255, 255, 255, 255, 255, 255, 255, 255 };
        SplashOutputDev dev(splashModeXBGR8, 4, false, white);
        dev.startDoc(&doc);
        for (int p = 1; p <= doc.getNumPages(); ++p) {
            Deadline deadline { threadSeconds() + static_cast<double>(pageLimit.count()) };
            doc.displayPage(&dev, p, 72, 72, 0, false, true, false, &pastDeadline, &deadline);
            ++pages;
            if (deadline.hit) {
                std::lock_guard lock(slowMutex);
                slow.push_back(std::filesystem::relative(files[i], VELDRIN_CORPUS_DIR).string() + ":" + std::to_string(p));
            }
            EXPECT_GE(dev.getBitmapWidth(), 1);
        }
    });
    globalParams.reset();
    GlobalParams::setFontDir("");

    std::printf("%d files opened, %d pages drawn\n", opened.load(), pages.load());
    EXPECT_GE(opened.load(), scaledToCorpusSubset(1150));
    for (const std::string &s : slow) {
        const auto known = slowPages.find(s);
        if (known != slowPages.end()) {
            std::printf("%s stopped by the abort check (listed: %s)\n", s.c_str(), known->second.c_str());
        } else {
            ADD_FAILURE() << s << " took longer than " << pageLimit.count() << " s of processor time";
        }
    }
}

} // namespace
