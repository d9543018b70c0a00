// Opening every corpus file as a document and reading every page's boxes
// and rotation, against mutool pages (which opens the file and prints the
// same for every page) over the same files in the same run. mutool runs as
// one process per file, so a second row of the table shows the ratio with
// that start-up (mutool without arguments, once per file) taken out.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "base/Error.h"
#include "bench/BenchReporter.h"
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

BENCHMARK(BM_VeldrinOpenWalkPages)->Name("veldrin/corpus")->Apply(comparedCorpusRuns);
BENCHMARK(BM_MutoolPages)->Name("mutool/corpus")->Apply(comparedCorpusRuns);
BENCHMARK(BM_MutoolStartup)->Name("mutool-start-up/corpus")->Apply(comparedCorpusRuns);

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    BenchReporter reporter("veldrin", "mutool", "mutool-start-up");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
