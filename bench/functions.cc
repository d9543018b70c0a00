// Evaluation time per value of PDF functions and colour conversions, the
// work a shading or an image colour map does per pixel: sampled and
// calculator functions with distinct inputs (no cache hits) and with
// repeated ones, an exponential function, DeviceCMYK lines to RGB and Lab
// colours to RGB. Absolute figures: nanoseconds per value.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/Error.h"
#include "bench/BenchSupport.h"
#include "interpreter/Function.h"
#include "interpreter/GfxColorSpace.h"
#include "syntax/Parser.h"
#include "syntax/Stream.h"

namespace {

// One pass of the timed loop handles this many values, and the item counts are multiplied by it,
// so a batch of another size must change both. evaluateDistinct also uses it as its modulus and
// relies on it being a power of two.
constexpr int valuesPerRun = 4096;

// A benchmark program that reports errors measures the wrong thing.
long errorCount = 0;

// Keeps the texts alive for the memory streams over them.
std::vector<std::unique_ptr<std::string>> texts;

Object parseText(const std::string &text)
{
    // The strings sit behind pointers because the streams keep raw addresses of their characters.
    // When the vector grows, only the pointers move; a short string stored directly could take its
    // characters along to a new address.
    texts.push_back(std::make_unique<std::string>(text));
    const std::string &kept = *texts.back();
    Parser parser(nullptr, new MemStream(kept.data(), 0, static_cast<long long>(kept.size()), Object::null()), false);
    return parser.getObj();
}

// A function from its dictionary text and, for streams, its data.
std::unique_ptr<Function> makeFunction(const std::string &dict, const std::string *data = nullptr)
{
    Object obj = parseText(dict);
    if (data) {
        // The data is copied because callers pass a local string that ends before the function is
        // used.
        texts.push_back(std::make_unique<std::string>(*data));
        const std::string &kept = *texts.back();
        // The dictionary parsed above moves into the stream and becomes its dictionary. The length
        // comes from the data itself, which is why the dictionary texts carry no /Length.
        obj = Object(new MemStream(kept.data(), 0, static_cast<long long>(kept.size()), std::move(obj)));
    }
    auto f = Function::parse(&obj);
    if (!f) {
        std::fprintf(stderr, "functions: benchmark function did not parse: %s\n", dict.c_str());
        // The benchmarks dereference the result without a check, so a failed parse ends the
        // program here.
        std::exit(1);
    }
    return f;
}

std::unique_ptr<Function> sampledTint()
{
    // 1 input, 4 outputs, 256 samples of 8 bits: a typical tint transform.
    std::string data;
    // The four outputs of a sample lie side by side, one byte each, 1024 bytes in all. Sample 200
    // is 200, 55, 100 and 120, the last being 1400 cut to its low eight bits.
    for (int i = 0; i < 256; ++i) {
        data += static_cast<char>(i);
        data += static_cast<char>(255 - i);
        data += static_cast<char>(i / 2);
        data += static_cast<char>((i * 7) & 0xff);
    }
    return makeFunction("<< /FunctionType 0 /Domain [0 1] /Range [0 1 0 1 0 1 0 1] /Size [256] /BitsPerSample 8 >>", &data);
}

std::unique_ptr<Function> sampled3In()
{
    // 3 inputs on a 17^3 grid, 3 outputs of 16 bits (a colour lookup table).
    std::string data;
    // Each value is written high byte first, as sampled functions expect, and keeps only the low
    // 16 bits of i * 31: for i = 3000, 93000 becomes 27464, stored as 0x6B 0x48.
    for (int i = 0; i < 17 * 17 * 17 * 3; ++i) {
        data += static_cast<char>((i * 31) >> 8);
        data += static_cast<char>(i * 31);
    }
    return makeFunction("<< /FunctionType 0 /Domain [0 1 0 1 0 1] /Range [0 1 0 1 0 1] /Size [17 17 17] /BitsPerSample 16 >>", &data);
}

// Each "dup k mul exch" leaves one product below the tint, and the last "mul" consumes the tint
// itself. An input of 0.5 gives 0.1, 0.45, 0.05 and 0.025.
std::unique_ptr<Function> calculatorTint()
{
    // A Separation tint transform as producers write them.
    static const std::string program = "{ dup 0.2 mul exch dup 0.9 mul exch dup 0.1 mul exch 0.05 mul }";
    return makeFunction("<< /FunctionType 4 /Domain [0 1] /Range [0 1 0 1 0 1 0 1] >>", &program);
}

// Each "4 1 roll" takes the top value to the bottom, so the inputs are worked on from the third
// back to the first and end in their old order. Inputs 0.25, 0.25, 0.5, 0.2 give 0.5, 0.75, 0.35,
// 0.1: the third exceeds 0.3 and is scaled by 0.7, then still exceeds the fourth, which is halved.
std::unique_ptr<Function> calculatorDeviceN()
{
    // Four inks to CMYK with branches.
    static const std::string program = "{ 4 1 roll dup 0.3 gt { 0.7 mul } { 1.2 mul } ifelse 4 1 roll 1 exch sub abs 4 1 roll sqrt "
                                       "4 1 roll 2 copy gt { 0.5 mul } if }";
    return makeFunction("<< /FunctionType 4 /Domain [0 1 0 1 0 1 0 1] /Range [0 1 0 1 0 1 0 1] >>", &program);
}

std::unique_ptr<Function> exponential()
{
    return makeFunction("<< /FunctionType 2 /Domain [0 1] /C0 [0 0.2 0.4] /C1 [1 0.5 0] /N 2.2 >>");
}

void evaluateDistinct(benchmark::State &state, Function &f)
{
    const int m = f.getInputSize();
    double in[funcMaxInputs] = {}, out[funcMaxOutputs];
    for (auto _ : state) {
        for (int v = 0; v < valuesPerRun; ++v) {
            for (int i = 0; i < m; ++i) {
                // The first input steps by 3, which shares no factor with 4096, so it takes 4096
                // different values in a pass and no input set recurs within it. For v = 1000 the
                // first three inputs are 3000, 4000 and 904 over 4096; all stay below 1, inside
                // the domains.
                in[i] = ((v * (i + 3)) % valuesPerRun) / static_cast<double>(valuesPerRun);
            }
            f.evaluate(in, out);
            // Without this the compiler could drop work whose result is never read.
            benchmark::DoNotOptimize(out[0]);
        }
    }
    state.SetItemsProcessed(state.iterations() * valuesPerRun);
}

void evaluateRepeated(benchmark::State &state, Function &f)
{
    // Only the first four inputs are 0.5 and the rest are zero, which covers the one-input
    // functions measured here.
    double in[funcMaxInputs] = { 0.5, 0.5, 0.5, 0.5 }, out[funcMaxOutputs];
    for (auto _ : state) {
        for (int v = 0; v < valuesPerRun; ++v) {
            f.evaluate(in, out);
            benchmark::DoNotOptimize(out[0]);
        }
    }
    state.SetItemsProcessed(state.iterations() * valuesPerRun);
}

// The library may call a benchmark several times while it settles the iteration count. Building
// the function before the timed loop keeps parsing out of the figure.
void BM_SampledTint(benchmark::State &state)
{
    auto f = sampledTint();
    evaluateDistinct(state, *f);
}

void BM_SampledTintCacheHit(benchmark::State &state)
{
    auto f = sampledTint();
    evaluateRepeated(state, *f);
}

void BM_Sampled3In(benchmark::State &state)
{
    auto f = sampled3In();
    evaluateDistinct(state, *f);
}

void BM_CalculatorTint(benchmark::State &state)
{
    auto f = calculatorTint();
    evaluateDistinct(state, *f);
}

void BM_CalculatorTintCacheHit(benchmark::State &state)
{
    auto f = calculatorTint();
    evaluateRepeated(state, *f);
}

void BM_CalculatorDeviceN(benchmark::State &state)
{
    auto f = calculatorDeviceN();
    evaluateDistinct(state, *f);
}

void BM_Exponential(benchmark::State &state)
{
    auto f = exponential();
    evaluateDistinct(state, *f);
}

std::unique_ptr<GfxColorSpace> makeColorSpace(const std::string &text)
{
    Object obj = parseText(text);
    auto cs = GfxColorSpace::parse(nullptr, &obj, nullptr, nullptr, 0);
    if (!cs) {
        std::fprintf(stderr, "functions: colour space did not parse: %s\n", text.c_str());
        std::exit(1);
    }
    return cs;
}

void BM_CMYKLineToRGB(benchmark::State &state)
{
    auto cs = makeColorSpace("/DeviceCMYK");
    std::vector<unsigned char> in(valuesPerRun * 4), out(valuesPerRun * 3);
    for (size_t i = 0; i < in.size(); ++i) {
        // The pattern repeats every 256 bytes, that is every 64 pixels; the first pixel is 0, 37,
        // 74, 111.
        in[i] = static_cast<unsigned char>(i * 37);
    }
    for (auto _ : state) {
        cs->getRGBLine(in.data(), out.data(), valuesPerRun);
        benchmark::DoNotOptimize(out[0]);
    }
    state.SetItemsProcessed(state.iterations() * valuesPerRun);
}

void BM_LabToRGB(benchmark::State &state)
{
    // Lab offers no line conversion; image colour maps convert per value.
    auto cs = makeColorSpace("[/Lab << /WhitePoint [0.9505 1 1.089] /Range [-100 100 -100 100] >>]");
    std::vector<GfxColor> colors(valuesPerRun);
    for (int v = 0; v < valuesPerRun; ++v) {
        // Components are 16.16 fixed point, so whole numbers are multiplied by 0x10000. Lightness
        // stays within 0 to 96 and the other two within -100 to 99, inside the declared range: v =
        // 3 gives 48, -79 and -61.
        colors[v].c[0] = (v * 16) % 100 * 0x10000;
        colors[v].c[1] = ((v * 7) % 200 - 100) * 0x10000;
        colors[v].c[2] = ((v * 13) % 200 - 100) * 0x10000;
    }
    GfxRGB rgb;
    for (auto _ : state) {
        for (const GfxColor &color : colors) {
            cs->getRGB(&color, &rgb);
            benchmark::DoNotOptimize(rgb.r);
        }
    }
    state.SetItemsProcessed(state.iterations() * valuesPerRun);
}

BENCHMARK(BM_SampledTint);
BENCHMARK(BM_SampledTintCacheHit);
BENCHMARK(BM_Sampled3In);
BENCHMARK(BM_CalculatorTint);
BENCHMARK(BM_CalculatorTintCacheHit);
BENCHMARK(BM_CalculatorDeviceN);
BENCHMARK(BM_Exponential);
BENCHMARK(BM_CMYKLineToRGB);
BENCHMARK(BM_LabToRGB);

// The console report, then one line per benchmark: nanoseconds per value.
class PerValueReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            const auto items = run.counters.find("items_per_second");
            if (items != run.counters.end() && items->second.value > 0) {
                // The rate comes from SetItemsProcessed, so a benchmark that omits that call gets
                // no line at the end. 50 million items per second become 20 ns; a later run of the
                // same name replaces the earlier figure.
                perValue[run.benchmark_name()] = 1e9 / items->second.value;
            }
        }
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        // The map is sorted, so these lines come in order of name, not of registration.
        for (const auto &[name, ns] : perValue) {
            std::printf("%s: %.1f ns per value\n", name.c_str(), ns);
        }
    }

private:
    std::map<std::string, double> perValue;
};

} // namespace

int main(int argc, char **argv)
{
    // Installed before any benchmark parses its input, so errors from setup count too. Only the
    // first is printed, as a timed loop could repeat the same one endlessly.
    setErrorCallback([](ErrorCategory, long long, const char *msg) {
        if (++errorCount == 1) {
            std::fprintf(stderr, "functions: unexpected error: %s\n", msg);
        }
    });
    benchmark::Initialize(&argc, argv);
    PerValueReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // Any error counted during the run makes the exit status 1, even though the figures have been
    // printed.
    return errorCount == 0 ? 0 : 1;
}
