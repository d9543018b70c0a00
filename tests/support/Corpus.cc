/*
 * Selects the PDF files that corpus tests read and runs a test's work over them on a pool of
 * threads. One environment variable sets a stride that both thins the file list and scales the
 * counts expected of it, so the two stay in step. While the pool runs, a watchdog thread polls one
 * record per worker and aborts the process when a file exceeds its time limit.
 */
#include "tests/support/Corpus.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <pthread.h>
#include <time.h>
#include <string>
#include <thread>

namespace fs = std::filesystem;

std::vector<fs::path> corpusPdfFiles(bool wholeCorpus)
{
    const fs::path corpus = VELDRIN_CORPUS_DIR;
    std::vector<fs::path> files;
    for (const char *dir : { "qpdf", "pdfjs", "sample-files" }) {
        if (!fs::is_directory(corpus / dir)) {
            continue;
        }
        for (const auto &entry : fs::recursive_directory_iterator(corpus / dir)) {
            if (entry.is_regular_file() && entry.path().extension() == ".pdf") {
                files.push_back(entry.path());
            }
        }
    }
    // Directory iteration has no specified order, so this sort is what makes the subset below pick
    // the same files on each run.
    std::sort(files.begin(), files.end());
    const size_t stride = wholeCorpus ? 1 : corpusSubsetStride();
    if (stride > 1) {
        std::vector<fs::path> subset;
        size_t others = 0;
        for (fs::path &file : files) {
            // The || leaves others untouched for sample-files, so just the remaining files are
            // counted: with a stride of 4, the 4th, 8th and 12th of them are kept.
            if (*fs::relative(file, corpus).begin() == "sample-files" || ++others % stride == 0) {
                subset.push_back(std::move(file));
            }
        }
        files = std::move(subset);
    }
    return files;
}

size_t corpusSubsetStride()
{
    const char *text = std::getenv("VELDRIN_CORPUS_SUBSET");
    // Text that is not a number gives 0, and 0, 1 or a negative value all mean the whole corpus,
    // so the result is at least 1 and can be divided by.
    const long stride = text ? std::strtol(text, nullptr, 10) : 0;
    return stride > 1 ? static_cast<size_t>(stride) : 1;
}

int scaledToCorpusSubset(int wholeCorpusCount)
{
    // Integer division rounds down: 100 at a stride of 3 gives 33, and a count below the stride
    // gives 0.
    return wholeCorpusCount / static_cast<int>(corpusSubsetStride());
}

namespace {

void discardError(ErrorCategory, long long, const char *) { }

}

QuietErrors::QuietErrors() : previous(getErrorCallback())
{
    setErrorCallback(&discardError);
}

QuietErrors::~QuietErrors()
{
    setErrorCallback(previous);
}

void forEachFileInParallel(const std::vector<fs::path> &files, std::chrono::seconds limit, const std::function<void(size_t)> &work)
{
    const ::testing::TestInfo *test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string testName = test ? std::string(test->test_suite_name()) + "." + test->name() : "corpus test";
    // hardware_concurrency() may return 0 when the number is unknown; the clamp still gives one
    // worker.
    const unsigned workers = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
    struct Busy
    {
        std::mutex mutex;
        std::string path;
        std::chrono::steady_clock::time_point since;
        clockid_t cpuClock {};
        bool hasCpuClock = false;
        double cpuSince = 0;
    };
    // Seconds of processor time the worker's thread has used so far.
    auto cpuSeconds = [](const Busy &b) {
        timespec t {};
        return b.hasCpuClock && clock_gettime(b.cpuClock, &t) == 0 ? t.tv_sec + t.tv_nsec / 1e9 : 0.0;
    };
    std::vector<Busy> busy(workers);
    std::atomic<size_t> next { 0 };
    std::atomic<bool> finished { false };
    std::thread watchdog([&] {
        while (!finished) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            for (Busy &b : busy) {
                std::scoped_lock locked(b.mutex);
                // A file is stuck when its thread has computed for longer than
                // the limit; on a machine shared with other test processes
                // the wall clock alone says more about the load than about
                // the file, so it only counts at four times the limit (which
                // still ends a wait that uses no processor time).
                const bool busyTooLong = b.hasCpuClock && cpuSeconds(b) - b.cpuSince > static_cast<double>(limit.count());
                if (!b.path.empty() && (busyTooLong || std::chrono::steady_clock::now() - b.since > 4 * limit)) {
                    std::fprintf(stderr, "%s: %s takes longer than %llds, giving up\n", testName.c_str(), b.path.c_str(),
                                 static_cast<long long>(limit.count()));
                    std::abort();
                }
            }
        }
    });
    std::vector<std::thread> pool;
    for (unsigned w = 0; w < workers; ++w) {
        pool.emplace_back([&, w] {
            {
                std::scoped_lock locked(busy[w].mutex);
                busy[w].hasCpuClock = pthread_getcpuclockid(pthread_self(), &busy[w].cpuClock) == 0;
            }
            // fetch_add hands each index to exactly one worker, and a worker stops at the first
            // index past the end.
            for (size_t i; (i = next.fetch_add(1)) < files.size();) {
                {
                    std::scoped_lock locked(busy[w].mutex);
                    busy[w].path = files[i].string();
                    busy[w].since = std::chrono::steady_clock::now();
                    // The thread's clock runs on across files, so its reading at the start of this
                    // one is kept for the watchdog to subtract.
                    busy[w].cpuSince = cpuSeconds(busy[w]);
                }
                // The slot is unlocked while work runs, so the watchdog can inspect it meanwhile.
                // Calls for different files overlap, and work must allow for that.
                work(i);
                std::scoped_lock locked(busy[w].mutex);
                busy[w].path.clear();
            }
        });
    }
    for (std::thread &t : pool) {
        t.join();
    }
    // Set after the workers have joined, so that the last file is still watched. The watchdog sees
    // it once its current 200 ms sleep ends.
    finished = true;
    watchdog.join();
}
