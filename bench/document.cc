// Opening every corpus file as a document and reading every page's boxes
// and rotation, against mutool pages (which opens the file and prints the
// same for every page) over the same files in the same run. mutool runs as
// one process per file, so the last line also shows the ratio with that
// start-up (mutool without arguments, once per file) taken out.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "base/Error.h"
#include "bench/BenchSupport.h"
#include "document/PDFDoc.h"
#include "document/Page.h"

namespace {

double openAndWalkPages(const std::string &path)
{
    PDFDoc doc(std::make_unique<GooString>(path));
    double sum = 0;
    if (doc.isOk()) {
        const int count = doc.getNumPages();
        for (int i = 1; i <= count; ++i) {
            if (Page *page = doc.getPage(i)) {
                sum += page->getMediaWidth() + page->getCropHeight() + page->getRotate();
            }
        }
    }
    return sum;
}

void quietErrors(ErrorCategory, long long, const char *) { }

void BM_VeldrinOpenWalkPages(benchmark::State &state)
{
    setErrorCallback(&quietErrors);
    for (auto _ : state) {
        double sum = 0;
        for (const std::string &path : benchCorpusFiles()) {
            sum += openAndWalkPages(path);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.counters["files"] = static_cast<double>(benchCorpusFiles().size());
    setErrorCallback(nullptr);
}

void BM_MutoolPages(benchmark::State &state)
{
    for (auto _ : state) {
        for (const std::string &path : benchCorpusFiles()) {
            runQuietly({ "mutool", "pages", path });
        }
    }
    state.counters["files"] = static_cast<double>(benchCorpusFiles().size());
}

void BM_MutoolStartup(benchmark::State &state)
{
    for (auto _ : state) {
        for (size_t i = 0; i < benchCorpusFiles().size(); ++i) {
            runQuietly({ "mutool" });
        }
    }
}

BENCHMARK(BM_VeldrinOpenWalkPages)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_MutoolPages)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_MutoolStartup)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    StartupRatioReporter reporter("BM_VeldrinOpenWalkPages/iterations:3", "BM_MutoolPages/iterations:1", "BM_MutoolStartup/iterations:1",
                           "veldrin open+walk pages against mutool pages");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
