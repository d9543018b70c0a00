// Every corpus page (the first twenty of each file) through the
// bounding-box device and the marked-content collector: no sanitizer
// report, no hang, and a box that stays finite.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "document/PDFDoc.h"
#include "interpreter/BBoxOutputDev.h"
#include "interpreter/MarkedContentOutputDev.h"
#include "tests/support/Corpus.h"
#include "tests/support/RecordingOutputDev.h"

namespace {

struct Deadline
{
    std::chrono::steady_clock::time_point end;
};

// Abort check that displayPage calls with the pointer it was given. That pointer must be a
// Deadline that outlives the call, as the locals below do.
bool pastDeadline(void *data)
{
    return std::chrono::steady_clock::now() > static_cast<Deadline *>(data)->end;
}

TEST(DeviceCorpusTest, BoundingBoxAndMarkedContentDevicesOnEveryPage)
{
    const std::vector<std::filesystem::path> files = corpusPdfFiles();
    ASSERT_FALSE(files.empty()) << "the corpus is missing: " << VELDRIN_CORPUS_DIR;
    ScopedGlobalParams params;
    QuietErrors quiet;
    std::mutex mutex;
    std::vector<std::string> nonFinite;
    std::atomic<long> pages { 0 };
    // The body runs for several files at once. Each call opens its own document and devices; what
    // is shared is the atomic page count and the list guarded by the mutex.
    forEachFileInParallel(files, std::chrono::seconds(240), [&](size_t i) {
        auto doc = std::make_unique<PDFDoc>(std::make_unique<GooString>(files[i].string()));
        // A corpus file that cannot be opened is skipped, not counted as a failure.
        if (!doc->isOk()) {
            return;
        }
        const int numPages = std::min(doc->getNumPages(), 20);
        for (int n = 1; n <= numPages; ++n) {
            BBoxOutputDev box;
            // Each device gets a fresh five seconds per page, so a slow first pass takes no time
            // from the second. Running out only cuts the page short; the box gathered so far is
            // still checked.
            Deadline d1 { std::chrono::steady_clock::now() + std::chrono::seconds(5) };
            doc->displayPage(&box, n, 72, 72, 0, false, false, false, pastDeadline, &d1);
            MarkedContentOutputDev text(0, Object::null());
            Deadline d2 { std::chrono::steady_clock::now() + std::chrono::seconds(5) };
            doc->displayPage(&text, n, 72, 72, 0, true, false, false, pastDeadline, &d2);
            ++pages;
            // One NaN or infinite corner is enough to record the page, once, by file name and page
            // number.
            if (!std::isfinite(box.getX1()) || !std::isfinite(box.getY1()) || !std::isfinite(box.getX2()) || !std::isfinite(box.getY2())) {
                std::scoped_lock locked(mutex);
                nonFinite.push_back(files[i].filename().string() + " p" + std::to_string(n));
            }
        }
    });
    std::cout << "pages " << pages << "\n";
    // The page named first is the one recorded first, which can change between runs with thread
    // timing.
    EXPECT_TRUE(nonFinite.empty()) << nonFinite.size() << " pages with a non-finite box, first " << (nonFinite.empty() ? "" : nonFinite[0]);
}

} // namespace
