// Flate encoding of FlateEncoder (which the document writer uses for edited
// streams) against zlib's deflate at the same level, on the same data in the
// same run; the table at the end (bench/BenchReporter.h) compares the two.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

#include "bench/BenchReporter.h"
#include "filters/Encoders.h"
#include "syntax/Stream.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Content-stream-like text: operators with numbers and words.
Bytes contentText(size_t size)
{
    // The seed is fixed, so every run of the same build compresses the same bytes.
    std::mt19937 random(3);
    std::string text;
    while (text.size() < size) {
        text += "BT /F" + std::to_string(1 + random() % 3) + " 10 Tf " + std::to_string(random() % 600) + " " + std::to_string(random() % 800) +
            " Td (";
        for (int w = 0; w < 8; ++w) {
            for (int k = 2 + static_cast<int>(random() % 7); k > 0; --k) {
                text += static_cast<char>('a' + random() % 26);
            }
            text += ' ';
        }
        text += ") Tj ET\n";
    }
    // The loop stops only once size is reached or passed, so the last text object is cut to
    // length, possibly in the middle of a word.
    text.resize(size);
    return Bytes(text.begin(), text.end());
}

// Smooth RGB samples with noise, like a photograph.
Bytes imageSamples(int width, int height)
{
    std::mt19937 random(7);
    Bytes pixels;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            for (int c = 0; c < 3; ++c) {
                // Integer division raises the shade one step per five pixels along a row, with 0
                // to 4 of noise on top. The cast wraps modulo 256: at x = 1599, y = 1199, c = 2
                // the base is 4077 / 5 = 815, which is stored as 47 before noise.
                pixels.push_back(static_cast<unsigned char>((x + 2 * y + 40 * c) / 5 + static_cast<int>(random() % 5)));
            }
        }
    }
    return pixels;
}

// Both inputs are built on the first call, whatever the name, and shared afterwards. A name other
// than "text" selects the image. Callers fetch the data before their timed loop.
const Bytes &input(const std::string &name)
{
    static const Bytes text = contentText(8 << 20);
    static const Bytes image = imageSamples(1600, 1200);
    return name == "text" ? text : image;
}

void zlib(benchmark::State &state, const std::string &name)
{
    const Bytes &data = input(name);
    Bytes out(compressBound(static_cast<uLong>(data.size())));
    for (auto _ : state) {
        // compress2 reads the capacity from size and overwrites it with the compressed length, so
        // size is set again in each iteration.
        uLongf size = static_cast<uLongf>(out.size());
        compress2(out.data(), &size, data.data(), static_cast<uLong>(data.size()), Z_DEFAULT_COMPRESSION);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

void veldrin(benchmark::State &state, const std::string &name)
{
    const Bytes &data = input(name);
    MemStream source(reinterpret_cast<const char *>(data.data()), 0, static_cast<long long>(data.size()), Object::null());
    Bytes block(65536);
    for (auto _ : state) {
        FlateEncoder encoder(&source);
        encoder.reset();
        size_t total = 0;
        // Pulls until getChars returns 0 or less. Each block overwrites the last, since only the
        // byte count is kept.
        for (int n; (n = encoder.getChars(static_cast<int>(block.size()), block.data())) > 0;) {
            total += static_cast<size_t>(n);
        }
        benchmark::DoNotOptimize(total);
    }
    // The rate counts uncompressed input, as in zlib(), so different output sizes do not skew it.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

// BENCHMARK_CAPTURE names a run function/case, giving veldrin/text and zlib/text here. The
// function names are therefore the same two strings that main hands to BenchReporter.
BENCHMARK_CAPTURE(veldrin, text, std::string("text"))->Apply(comparedRuns);
BENCHMARK_CAPTURE(zlib, text, std::string("text"))->Apply(comparedRuns);
BENCHMARK_CAPTURE(veldrin, image, std::string("image"))->Apply(comparedRuns);
BENCHMARK_CAPTURE(zlib, image, std::string("image"))->Apply(comparedRuns);

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    BenchReporter reporter("veldrin", "zlib");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
