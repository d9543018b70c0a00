// Opening the cross-reference table of every corpus file and fetching every
// object it lists, against qpdf --check over the same files in the same run.
// qpdf runs as one process per file, so its total includes process start-up;
// a second row of the table shows the ratio with that start-up (qpdf
// --version per file) taken out.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "base/Error.h"
#include "base/GooFile.h"
#include "bench/BenchReporter.h"
#include "bench/BenchSupport.h"
#include "syntax/Lexer.h"
#include "syntax/Stream.h"
#include "syntax/XRef.h"

namespace {

// The document opener's view: header offset and the last startxref value in
// the file's tail.
void locate(GooFile &file, long long size, long long *headerOffset, long long *startxref)
{
    std::string head(1024, '\0');
    head.resize(static_cast<size_t>(std::max(0, file.read(head.data(), static_cast<int>(head.size()), 0))));
    const size_t header = head.find("%PDF-");
    *headerOffset = header == std::string::npos ? 0 : static_cast<long long>(header);

    const long long tailStart = std::max(0LL, size - 24576);
    std::string tail(static_cast<size_t>(size - tailStart), '\0');
    tail.resize(static_cast<size_t>(std::max(0, file.read(tail.data(), static_cast<int>(tail.size()), tailStart))));
    *startxref = 0;
    const size_t at = tail.rfind("startxref");
    if (at != std::string::npos) {
        size_t p = at + 9;
        while (p < tail.size() && Lexer::isSpace(tail[p] & 0xff)) {
            ++p;
        }
        while (p < tail.size() && tail[p] >= '0' && tail[p] <= '9' && *startxref < (1LL << 40)) {
            *startxref = *startxref * 10 + (tail[p++] - '0');
        }
    }
}

size_t openAndFetchAll(const std::string &path)
{
    std::unique_ptr<GooFile> file = GooFile::open(path);
    if (!file) {
        return 0;
    }
    const long long size = file->size();
    long long headerOffset;
    long long startxref;
    locate(*file, size, &headerOffset, &startxref);
    FileStream stream(file.get(), 0, false, size, Object::null());
    stream.moveStart(headerOffset);
    XRef xref(&stream, startxref);
    size_t fetched = 0;
    if (xref.isOk()) {
        for (int i = 0; i < xref.getNumObjects(); ++i) {
            const XRefEntry *e = xref.getEntry(i, false);
            if (e->type == xrefEntryUncompressed || e->type == xrefEntryCompressed) {
                const int gen = e->type == xrefEntryCompressed ? 0 : e->gen;
                fetched += !xref.fetch(i, gen).isNull();
            }
        }
    }
    return fetched;
}

void BM_VeldrinOpenFetchAll(benchmark::State &state)
{
    setErrorCallback(&quietErrors);
    size_t objects = 0;
    for (auto _ : state) {
        for (const std::string &path : benchCorpusFiles()) {
            objects += openAndFetchAll(path);
        }
    }
    state.counters["files"] = static_cast<double>(benchCorpusFiles().size());
    state.counters["objects"] = static_cast<double>(objects) / static_cast<double>(state.iterations());
    setErrorCallback(nullptr);
}

void BM_QpdfCheck(benchmark::State &state)
{
    for (auto _ : state) {
        for (const std::string &path : benchCorpusFiles()) {
            runQuietly({ "qpdf", "--check", path });
        }
    }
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

BENCHMARK(BM_VeldrinOpenFetchAll)->Name("veldrin/corpus")->Apply(comparedCorpusRuns);
BENCHMARK(BM_QpdfCheck)->Name("qpdf/corpus")->Apply(comparedCorpusRuns);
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
