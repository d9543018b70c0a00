// Opening every corpus file as a document and reading every page's boxes
// and rotation, against mutool pages (which opens the file and prints the
// same for every page) over the same files in the same run. mutool runs as
// one process per file, so a second row of the table shows the ratio with
// that start-up (mutool without arguments, once per file) taken out.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/BenchReporter.h"
#include "bench/BenchSupport.h"

namespace {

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
