// Opening every corpus file and writing it as a complete rewrite to a file,
// against qpdf rewriting the same files (qpdf in.pdf out.pdf) in the same
// run. qpdf runs as one process per file, so a second row of the table shows
// the ratio with that start-up (qpdf --version, once per file) taken out.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "base/Error.h"
#include "bench/BenchReporter.h"
#include "bench/BenchSupport.h"
#include "document/PDFDoc.h"

namespace {

std::string outputPath()
{
    return "/tmp/veldrin-bench-save-" + std::to_string(getpid()) + ".pdf";
}

void BM_VeldrinRewrite(benchmark::State &state)
{
    setErrorCallback(&quietErrors);
    const GooString target(outputPath());
    int saved = 0;
    for (auto _ : state) {
        saved = 0;
        for (const std::string &path : benchCorpusFiles()) {
            PDFDoc doc(std::make_unique<GooString>(path));
            if (doc.isOk() && doc.saveAs(target, forcedRewrite) == errNone) {
                ++saved;
            }
        }
    }
    unlink(target.c_str());
    state.counters["saved"] = saved;
    setErrorCallback(nullptr);
}

void BM_QpdfRewrite(benchmark::State &state)
{
    const std::string target = outputPath();
    for (auto _ : state) {
        for (const std::string &path : benchCorpusFiles()) {
            runQuietly({ "qpdf", path, target });
        }
    }
    unlink(target.c_str());
    state.counters["files"] = static_cast<double>(benchCorpusFiles().size());
}

void BM_QpdfStartup(benchmark::State &state)
{
    for (auto _ : state) {
        for (size_t i = 0; i < benchCorpusFiles().size(); ++i) {
            runQuietly({ "qpdf", "--version" });
        }
    }
}

BENCHMARK(BM_VeldrinRewrite)->Name("veldrin/corpus")->Apply(comparedCorpusRuns);
BENCHMARK(BM_QpdfRewrite)->Name("qpdf/corpus")->Apply(comparedCorpusRuns);
BENCHMARK(BM_QpdfStartup)->Name("qpdf-start-up/corpus")->Apply(comparedCorpusRuns);

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    BenchReporter reporter("veldrin", "qpdf", "qpdf-start-up");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
