// JBIG2 decoding time of JBIG2Stream against jbig2dec's library on the same
// streams in the same run: the corpus's scanned pages, the pdf.js suite's
// small pages (those jbig2dec decodes as we do), and large synthetic generic
// regions. The table at the end (bench/BenchReporter.h) compares the two.
#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/Error.h"
#include "bench/BenchReporter.h"
#include "filters/JBIG2Stream.h"
#include "tests/filters/JBIG2CorpusStreams.h"
#include "tests/filters/JBIG2TestData.h"

// Last: it defines inline away for old C compilers.
#include <jbig2.h>
#undef inline

namespace {

using jbig2corpus::CorpusStream;
using test::Bytes;

// Decodes with jbig2dec and answers the page rows (1 = black), or nothing.
Bytes jbig2decDecode(const CorpusStream &s)
{
    Bytes rows;
    auto quiet = [](void *, const char *, Jbig2Severity, uint32_t) { };
    Jbig2GlobalCtx *globals = nullptr;
    if (s.hasGlobals) {
        Jbig2Ctx *g = jbig2_ctx_new(nullptr, JBIG2_OPTIONS_EMBEDDED, nullptr, quiet, nullptr);
        jbig2_data_in(g, s.globals.data(), s.globals.size());
        globals = jbig2_make_global_ctx(g);
    }
    Jbig2Ctx *ctx = jbig2_ctx_new(nullptr, JBIG2_OPTIONS_EMBEDDED, globals, quiet, nullptr);
    jbig2_data_in(ctx, s.data.data(), s.data.size());
    jbig2_complete_page(ctx);
    if (Jbig2Image *page = jbig2_page_out(ctx)) {
        const size_t line = (page->width + 7) / 8;
        rows.resize(line * page->height);
        for (uint32_t y = 0; y < page->height; ++y) {
            std::memcpy(rows.data() + y * line, page->data + static_cast<size_t>(y) * page->stride, line);
        }
        jbig2_release_page(ctx, page);
    }
    jbig2_ctx_free(ctx);
    if (globals) {
        jbig2_global_ctx_free(globals);
    }
    return rows;
}

Bytes veldrinDecode(const CorpusStream &s)
{
    Object globals = s.hasGlobals ? Object(test::memoryStream(s.globals)) : Object();
    JBIG2Stream str(test::memoryStream(s.data), std::move(globals), nullptr);
    // readByBlocks resets the stream, which decodes the page.
    Bytes rows = test::readByBlocks(str, 65536);
    for (auto &b : rows) {
        b = static_cast<unsigned char>(~b);
    }
    return rows;
}

const std::vector<CorpusStream> &corpusStreams()
{
    static const std::vector<CorpusStream> streams = [] {
        std::vector<CorpusStream> v;
        for (CorpusStream &s : jbig2corpus::findCorpusStreams(VELDRIN_CORPUS_DIR, nullptr)) {
            if (jbig2corpus::declaredPixels(s.data) <= (1ull << 27)) {
                v.push_back(std::move(s));
            }
        }
        return v;
    }();
    return streams;
}

// The scanned pages (issue12963.pdf), and the small pages both decoders agree
// on: comparing time only makes sense where both do the same work.
std::vector<CorpusStream> selectCorpus(bool scans)
{
    std::vector<CorpusStream> v;
    for (const CorpusStream &s : corpusStreams()) {
        const bool scan = jbig2corpus::declaredPixels(s.data) > (1u << 20);
        if (scan == scans && veldrinDecode(s) == jbig2decDecode(s)) {
            v.push_back(s);
        }
    }
    return v;
}

const std::vector<CorpusStream> &scans()
{
    static const std::vector<CorpusStream> v = selectCorpus(true);
    return v;
}

const std::vector<CorpusStream> &small()
{
    static const std::vector<CorpusStream> v = selectCorpus(false);
    return v;
}

// A 2480 x 3508 page (A4 at 300 dpi) of the given template, arithmetic coded.
std::vector<CorpusStream> syntheticPage(int templ, bool tpgd)
{
    using namespace jbig2test;
    const Image im = Image::sample(2480, 3508, 17);
    CorpusStream s;
    segment(s.data, 0, 48, pageInfo(static_cast<uint32_t>(im.w), static_cast<uint32_t>(im.h)));
    segment(s.data, 1, 38, genericRegionData(im, templ, tpgd, nominalAtx(templ), nominalAty(templ)));
    return { s };
}

const std::vector<CorpusStream> &template0()
{
    static const std::vector<CorpusStream> v = syntheticPage(0, false);
    return v;
}

const std::vector<CorpusStream> &template2tpgd()
{
    static const std::vector<CorpusStream> v = syntheticPage(2, true);
    return v;
}

void veldrin(benchmark::State &state, const std::vector<CorpusStream> &(*streams)())
{
    if (streams().empty()) {
        state.SkipWithError("no input");
        return;
    }
    for (auto _ : state) {
        for (const CorpusStream &s : streams()) {
            benchmark::DoNotOptimize(veldrinDecode(s));
        }
    }
}

void jbig2dec(benchmark::State &state, const std::vector<CorpusStream> &(*streams)())
{
    if (streams().empty()) {
        state.SkipWithError("no input");
        return;
    }
    for (auto _ : state) {
        for (const CorpusStream &s : streams()) {
            benchmark::DoNotOptimize(jbig2decDecode(s));
        }
    }
}

BENCHMARK_CAPTURE(veldrin, scans, scans)->Apply(comparedRuns);
BENCHMARK_CAPTURE(jbig2dec, scans, scans)->Apply(comparedRuns);
BENCHMARK_CAPTURE(veldrin, pdfjs, small)->Apply(comparedRuns);
BENCHMARK_CAPTURE(jbig2dec, pdfjs, small)->Apply(comparedRuns);
BENCHMARK_CAPTURE(veldrin, template0, template0)->Apply(comparedRuns);
BENCHMARK_CAPTURE(jbig2dec, template0, template0)->Apply(comparedRuns);
BENCHMARK_CAPTURE(veldrin, template2tpgd, template2tpgd)->Apply(comparedRuns);
BENCHMARK_CAPTURE(jbig2dec, template2tpgd, template2tpgd)->Apply(comparedRuns);

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    // Damaged inputs would report through error() in every iteration.
    setErrorCallback([](ErrorCategory, long long, const char *) { });
    BenchReporter reporter("veldrin", "jbig2dec");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
