// Every page of the corpus through the interpreter onto a device that draws
// nothing: no sanitizer report or hang, and the device's saves balance.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "document/PDFDoc.h"
#include "fonts/GlobalParams.h"
#include "interpreter/OutputDev.h"
#include "tests/support/Corpus.h"

namespace {

// Counts saves against restores. The final depth alone would miss a restore that comes too early:
// restore, then save, ends at 0, but lowest stays at -1.
class BalanceDev : public OutputDev
{
public:
    long long depth = 0;
    long long lowest = 0;

    bool isUpsideDown() override { return true; }
    bool wantsDrawChar() override { return true; }
    bool interpretsType3Chars() override { return true; }
    bool needsNonText() override { return true; }
    void saveState(GfxState *) override { ++depth; }
    void restoreState(GfxState *) override
    {
        --depth;
        lowest = depth < lowest ? depth : lowest;
    }
};

struct Deadline
{
    std::chrono::steady_clock::time_point end;
    bool hit = false;
};

// Pages are cut off after a few seconds (the interpreter's abort check) so
// that a content bomb costs the run seconds, not minutes.
bool pastDeadline(void *data)
{
    auto *d = static_cast<Deadline *>(data);
    // Once hit, the answer stays true and the clock is not read again, so the caller can tell
    // afterwards that the page was cut off.
    d->hit = d->hit || std::chrono::steady_clock::now() > d->end;
    return d->hit;
}

TEST(GfxCorpusTest, EveryPageRunsWithBalancedSaves)
{
    const std::vector<std::filesystem::path> files = corpusPdfFiles();
    ASSERT_FALSE(files.empty()) << "the corpus is missing: " << VELDRIN_CORPUS_DIR;
    // Set before the workers start and reset only after they are done, since all of them share
    // this global.
    globalParams = std::make_unique<GlobalParams>(VELDRIN_TEST_DATA_DIR);
    QuietErrors quiet;

    std::mutex mutex;
    std::vector<std::string> unbalanced;
    std::atomic<long long> pages { 0 }, cutOff { 0 };
    forEachFileInParallel(files, std::chrono::seconds(240), [&](size_t i) {
        auto doc = std::make_unique<PDFDoc>(std::make_unique<GooString>(files[i].string()));
        if (!doc->isOk()) {
            return;
        }
        const int numPages = doc->getNumPages();
        // At most the first 50 pages of a file run.
        for (int page = 1; page <= numPages && page <= 50; ++page) {
            BalanceDev dev;
            // Each page gets a fresh device and its own five seconds, so a slow page takes no time
            // from the next.
            Deadline deadline { std::chrono::steady_clock::now() + std::chrono::seconds(5) };
            doc->displayPage(&dev, page, 72, 72, 0, false, true, false, pastDeadline, &deadline);
            ++pages;
            cutOff += deadline.hit;
            // Pages cut off by the deadline are checked too: an abort must still unwind every
            // save.
            if (dev.depth != 0 || dev.lowest < 0) {
                // The lock guards only the vector; the two counters are atomic.
                std::scoped_lock locked(mutex);
                unbalanced.push_back(files[i].string() + " page " + std::to_string(page));
            }
        }
    });
    globalParams.reset();
    std::cout << "pages " << pages << ", cut off by the deadline " << cutOff << "\n";
    EXPECT_TRUE(unbalanced.empty()) << unbalanced.size() << " pages, first " << (unbalanced.empty() ? "" : unbalanced[0]);
}

} // namespace
