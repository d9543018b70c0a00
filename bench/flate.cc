// Flate decoding time of FlateStream against zlib's inflate on the same data
// in the same run. The table at the end (bench/BenchReporter.h) compares the
// two.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/BenchReporter.h"
#include "filters/FlateStream.h"
#include "syntax/Stream.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Page content like a text-heavy PDF: text objects with positioned strings
// of words drawn with a skewed frequency, numbers and path operators.
Bytes makeContentText(size_t size)
{
    // A fixed seed keeps the data the same from run to run, so timings of different runs can be
    // compared.
    std::mt19937 random(11);
    std::vector<std::string> vocabulary;
    for (int i = 0; i < 4000; ++i) {
        std::string word;
        const int length = 2 + static_cast<int>(random() % 9);
        for (int k = 0; k < length; ++k) {
            word += static_cast<char>('a' + random() % 26);
        }
        vocabulary.push_back(word);
    }
    std::string text;
    while (text.size() < size) {
        text += "BT\n/F" + std::to_string(1 + random() % 4) + " " + std::to_string(8 + random() % 6) + " Tf\n";
        for (int line = 0; line < 40; ++line) {
            // Lines step down by 14 from 700, so the last of the 40 sits at 700 - 39 * 14 = 154.
            text += std::to_string(72 + random() % 20) + "." + std::to_string(random() % 100) + " " + std::to_string(700 - line * 14) + " Td\n(";
            for (int w = 0; w < 10; ++w) {
                // Squaring a uniform value favours the first words.
                const double u = static_cast<double>(random()) / std::mt19937::max();
                // u is cubed here: u = 0.5 gives 0.125 * 4000 = 500, so about half of all draws
                // come from the first 500 of the 4000 words. That skew gives deflate repeats and
                // uneven symbol counts to work with.
                text += vocabulary[static_cast<size_t>(u * u * u * vocabulary.size())];
                text += ' ';
            }
            text += ") Tj\n";
        }
        text += "ET\n" + std::to_string(random() % 600) + " " + std::to_string(random() % 800) + " m " + std::to_string(random() % 600) + " "
            + std::to_string(random() % 800) + " l S\n";
    }
    text.resize(size);
    return Bytes(text.begin(), text.end());
}

// A photograph-like RGB image: smooth shading with sensor noise.
Bytes makeImage(int width, int height)
{
    std::mt19937 random(5);
    Bytes pixels;
    pixels.reserve(static_cast<size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // The mask keeps base in 0 to 255, but the channel offset and noise are added after it
            // and the cast below wraps again: base 250 with c = 2 and noise 6 gives 336, stored as
            // 80. The shading therefore has sharp jumps as well as smooth runs.
            const int base = (x * x / 97 + y * 3 + (x ^ y) / 16) & 0xff;
            for (int c = 0; c < 3; ++c) {
                pixels.push_back(static_cast<unsigned char>(base + c * 40 + static_cast<int>(random() % 7)));
            }
        }
    }
    return pixels;
}

// Produces the zlib-wrapped input for both decoders. size goes into compress2 as the capacity,
// where compressBound gives the worst case, and comes back as the real length, to which the buffer
// is then cut.
Bytes compress(const Bytes &data)
{
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    Bytes out(size);
    compress2(out.data(), &size, data.data(), static_cast<uLong>(data.size()), Z_DEFAULT_COMPRESSION);
    out.resize(size);
    return out;
}

// A stream together with its decoded form. The decoders read compressed; the single-stream
// benchmarks use the length of plain to check the result and to compute the rate.
struct Sample
{
    Bytes plain;
    Bytes compressed;
};

// Builds both samples on the first call and keeps them for the life of the process, so the
// returned reference stays valid and both decoders read the very same bytes. An unknown name makes
// at() throw.
const Sample &sample(const std::string &name)
{
    static const std::map<std::string, Sample> samples = [] {
        std::map<std::string, Sample> m;
        Bytes text = makeContentText(24 << 20);
        Bytes image = makeImage(2400, 2400);
        m["text"] = { text, compress(text) };
        m["image"] = { image, compress(image) };
        return m;
    }();
    return samples.at(name);
}

constexpr size_t blockSize = 65536;

// Decodes the whole sample once per iteration into one reused block, as flateStream does, so
// neither side pays for storing the full output.
void zlibInflate(benchmark::State &state, const std::string &name)
{
    const Sample &s = sample(name);
    Bytes block(blockSize);
    for (auto _ : state) {
        // Zeroing the struct leaves the allocator fields null, which makes zlib use its default
        // ones. State is set up and released inside the loop because flateStream also constructs
        // its decoder in every iteration.
        z_stream z {};
        inflateInit(&z);
        z.next_in = const_cast<unsigned char *>(s.compressed.data());
        z.avail_in = static_cast<uInt>(s.compressed.size());
        size_t total = 0;
        int status;
        // inflate returns Z_OK while there is more to do and Z_STREAM_END after the last byte.
        // Errors end the loop too, so the size check below is what tells a full decode from one
        // that stopped early.
        do {
            z.next_out = block.data();
            z.avail_out = blockSize;
            status = inflate(&z, Z_NO_FLUSH);
            // avail_out holds the unused room: if 1000 bytes are left of the block, 65536 - 1000 =
            // 64536 were decoded in this call.
            total += blockSize - z.avail_out;
        } while (status == Z_OK);
        inflateEnd(&z);
        if (total != s.plain.size()) {
            state.SkipWithError("zlib decoded the wrong size");
        }
        benchmark::DoNotOptimize(block.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.plain.size()));
}

void flateStream(benchmark::State &state, const std::string &name)
{
    const Sample &s = sample(name);
    Bytes block(blockSize);
    for (auto _ : state) {
        FlateStream flate(new MemStream(reinterpret_cast<const char *>(s.compressed.data()), 0, static_cast<long long>(s.compressed.size()), Object()));
        flate.reset();
        size_t total = 0;
        for (int n; (n = flate.getChars(blockSize, block.data())) > 0;) {
            total += static_cast<size_t>(n);
        }
        // A decoder that stops early would look fast, so a short or long result is reported as an
        // error.
        if (total != s.plain.size()) {
            state.SkipWithError("FlateStream decoded the wrong size");
        }
        benchmark::DoNotOptimize(block.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.plain.size()));
}

// Many small streams, as a page's content and form streams often are: the
// cost of setting up a decoder counts here.
const std::vector<Sample> &smallSamples()
{
    static const std::vector<Sample> samples = [] {
        std::vector<Sample> v;
        const Bytes text = makeContentText(4 << 20);
        // Pieces follow each other without gaps, because pos advances by the old size before the
        // new one is computed. Sizes run 700, 5600, 3900, 1000 and so on, always from 700 to 9699.
        // A tail shorter than the next size is dropped.
        for (size_t pos = 0, size = 700; pos + size <= text.size(); pos += size, size = 700 + (size * 7) % 9000) {
            Bytes part(text.begin() + static_cast<long>(pos), text.begin() + static_cast<long>(pos + size));
            v.push_back({ part, compress(part) });
        }
        return v;
    }();
    return samples;
}

// Takes the accessor function instead of the samples, so registering the benchmark at program
// start does not build the data or read the corpus. The set is built when a benchmark first asks
// for it.
void zlibInflateEach(benchmark::State &state, const std::vector<Sample> &(*samples)())
{
    Bytes block(blockSize);
    size_t bytes = 0;
    for (auto _ : state) {
        for (const Sample &s : samples()) {
            z_stream z {};
            inflateInit(&z);
            z.next_in = const_cast<unsigned char *>(s.compressed.data());
            z.avail_in = static_cast<uInt>(s.compressed.size());
            int status;
            do {
                z.next_out = block.data();
                z.avail_out = blockSize;
                status = inflate(&z, Z_NO_FLUSH);
            } while (status == Z_OK);
            bytes += z.total_out;
            inflateEnd(&z);
            benchmark::DoNotOptimize(block.data());
        }
    }
    // bytes already sums the output of all iterations, so it is not multiplied by the iteration
    // count as in zlibInflate.
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

// The counterpart of zlibInflateEach: one new decoder per stream, with the output counted as it is
// returned by getChars.
void flateStreamEach(benchmark::State &state, const std::vector<Sample> &(*samples)())
{
    Bytes block(blockSize);
    size_t bytes = 0;
    for (auto _ : state) {
        for (const Sample &s : samples()) {
            FlateStream flate(new MemStream(reinterpret_cast<const char *>(s.compressed.data()), 0, static_cast<long long>(s.compressed.size()), Object()));
            flate.reset();
            for (int n; (n = flate.getChars(blockSize, block.data())) > 0;) {
                bytes += static_cast<size_t>(n);
            }
            benchmark::DoNotOptimize(block.data());
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

// The zlib streams stored in the curated real-world files, found by their
// stream keyword, each decoded on its own.
const std::vector<Sample> &corpusSamples()
{
    static const std::vector<Sample> samples = [] {
        std::vector<Sample> v;
        const std::filesystem::path dir = std::filesystem::path(VELDRIN_CORPUS_DIR) / "sample-files";
        // Without the folder the list is empty and the corpus benchmarks loop over nothing; the
        // directory iterator would throw instead.
        if (!std::filesystem::is_directory(dir)) {
            return v;
        }
        for (const auto &entry : std::filesystem::recursive_directory_iterator(dir)) {
            if (entry.path().extension() != ".pdf") {
                continue;
            }
            std::ifstream in(entry.path(), std::ios::binary);
            const std::string file((std::istreambuf_iterator<char>(in)), {});
            // The 7 is the length of "stream\n". Only streams whose keyword is followed directly
            // by a line feed are found; one followed by a carriage return and line feed does not
            // match.
            for (size_t pos = file.find("stream\n"); pos != std::string::npos; pos = file.find("stream\n", pos + 7)) {
                const size_t start = pos + 7;
                const size_t end = file.find("endstream", start);
                // The search text also matches the tail of "endstream\n", so a hit preceded by
                // "end" is passed over. The pos >= 3 test comes first because pos - 3 would wrap
                // around at the very start of the file.
                if (end == std::string::npos || (pos >= 3 && file.compare(pos - 3, 3, "end") == 0)) {
                    continue;
                }
                // The range may take in the line break before endstream. That does no harm to the
                // decode, since uncompress stops at the end of the zlib data and ignores what
                // follows.
                Bytes compressed(file.begin() + static_cast<long>(start), file.begin() + static_cast<long>(end));
                uLongf size = 64 << 20;
                Bytes plain(size);
                // This call is the filter: data that is not a zlib stream, is damaged, or decodes
                // to more than 64 MiB fails here and is left out, so both decoders only get
                // streams that zlib accepts.
                if (uncompress(plain.data(), &size, compressed.data(), static_cast<uLong>(compressed.size())) == Z_OK) {
                    plain.resize(size);
                    v.push_back({ std::move(plain), std::move(compressed) });
                }
            }
        }
        return v;
    }();
    return samples;
}

// Name replaces the function name, so the part before the slash is one of the two names given to
// BenchReporter and the part after it is the same for both sides of a pair.
BENCHMARK_CAPTURE(zlibInflate, text, std::string("text"))->Name("zlib/text")->Apply(comparedRuns);
BENCHMARK_CAPTURE(flateStream, text, std::string("text"))->Name("veldrin/text")->Apply(comparedRuns);
BENCHMARK_CAPTURE(zlibInflate, image, std::string("image"))->Name("zlib/image")->Apply(comparedRuns);
BENCHMARK_CAPTURE(flateStream, image, std::string("image"))->Name("veldrin/image")->Apply(comparedRuns);
BENCHMARK_CAPTURE(zlibInflateEach, small, smallSamples)->Name("zlib/small")->Apply(comparedRuns);
BENCHMARK_CAPTURE(flateStreamEach, small, smallSamples)->Name("veldrin/small")->Apply(comparedRuns);
BENCHMARK_CAPTURE(zlibInflateEach, corpus, corpusSamples)->Name("zlib/corpus")->Apply(comparedRuns);
BENCHMARK_CAPTURE(flateStreamEach, corpus, corpusSamples)->Name("veldrin/corpus")->Apply(comparedRuns);

}

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    BenchReporter reporter("veldrin", "zlib");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
