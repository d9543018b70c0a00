// JPEG 2000 decoding time of JPXStream against opj_decompress (one thread)
// on the same files in the same run. The inputs are made with opj_compress
// at start-up; the table at the end (bench/BenchReporter.h) compares the
// two, in processor time on both sides.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "base/Error.h"
#include "bench/BenchReporter.h"
#include "filters/JPXStream.h"
#include "syntax/Stream.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Times JPEG 2000 decoding inside this process against a decoder run as a child process. The first
// call to inputs(), made by main, builds the sample files and loads them into memory, so that work
// stays outside the timings. main then registers two benchmarks per input and passes both the
// input's index in that list. Each iteration reports the processor time it measured itself:
// veldrin() reads the clock of its own thread, openjpeg() the total of finished child processes.
const std::filesystem::path &workDir()
{
    static const std::filesystem::path dir = [] {
        char pattern[] = "/tmp/veldrin-jpx-bench-XXXXXX";
        return std::filesystem::path(mkdtemp(pattern) ? pattern : "/tmp");
    }();
    return dir;
}

// A photograph-like RGB image: smooth shading, edges and sensor noise of the
// given amplitude.
void writeImage(const std::filesystem::path &path, int width, int height, int noise)
{
    // The fixed seed, used with the raw generator output, gives the same pixels on each run, so
    // results of separate runs can be compared.
    std::mt19937 random(5);
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << width << " " << height << "\n255\n";
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // A ramp plus squares of 64 pixels that add 60 in turn. On row 0, x = 63 gives 3 and x
            // = 64 gives 4 + 60 = 64, a hard vertical edge.
            const int base = (x * x / 997 + y / 3 + ((x / 64 + y / 64) % 2) * 60) & 0xff;
            for (int c = 0; c < 3; ++c) {
                // Noise runs from 0 to noise - 1, so noise must not be 0. The sum may pass 255 and
                // the cast keeps its low eight bits: 255 + 80 + 63 = 398 is stored as 142.
                out.put(static_cast<char>(base + c * 40 + static_cast<int>(random() % static_cast<unsigned>(noise))));
            }
        }
    }
}

struct Input
{
    std::string name;
    std::filesystem::path path;
    Bytes data;
};

const std::vector<Input> &inputs()
{
    static const std::vector<Input> list = [] {
        std::vector<Input> v;
        const std::filesystem::path image = workDir() / "image.ppm";
        const std::filesystem::path noisy = workDir() / "noisy.ppm";
        writeImage(image, 2048, 1536, 9);
        writeImage(noisy, 2048, 1536, 64);
        const struct
        {
            const char *name;
            const std::filesystem::path *source;
            const char *options;
        } kinds[] = {
            { "lossless53", &image, "" },
            { "lossless53noisy", &noisy, "" },
            { "lossy97", &image, "-I -r 20" },
            { "layers97", &image, "-I -r 80,40,20,10 -c [128,128] -p RPCL -t 512,512" },
            { "bypass53", &image, "-M 1 -r 8" },
        };
        for (const auto &kind : kinds) {
            const std::filesystem::path out = workDir() / (std::string(kind.name) + ".j2k");
            const std::string command = "opj_compress -i " + kind.source->string() + " -o " + out.string() + " " + kind.options + " > /dev/null 2>&1";
            // An encoder that is absent or fails leaves its kind out of the list. main registers
            // by the list's final size, so the remaining indexes stay valid.
            if (std::system(command.c_str()) == 0) {
                v.push_back({ kind.name, out, {} });
            }
        }
        const std::filesystem::path corpus = std::filesystem::path(VELDRIN_CORPUS_DIR) / "pdfjs" / "issue5481.pdf";
        const std::filesystem::path extracted = workDir() / "issue5481.jp2";
        const std::string extract = "qpdf --show-object=5 --raw-stream-data " + corpus.string() + " > " + extracted.string() + " 2>/dev/null";
        // The order matters: the shell creates the output file even when qpdf fails, and file_size
        // throws if there is no file. An empty result is not taken as an input.
        if (std::filesystem::exists(corpus) && std::system(extract.c_str()) == 0 && std::filesystem::file_size(extracted) > 0) {
            v.push_back({ "corpus5481", extracted, {} });
        }
        // Reading the files here keeps disk access out of veldrin()'s timing; opj_decompress opens
        // the file by its path within its own measured run.
        for (Input &input : v) {
            std::ifstream in(input.path, std::ios::binary);
            input.data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        return v;
    }();
    return list;
}

// Our side in processor time too, to match opj_decompress's.
double threadCpuSeconds()
{
    timespec t {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

void veldrin(benchmark::State &state, size_t index)
{
    if (index >= inputs().size()) {
        state.SkipWithError("input missing (opj_compress or qpdf not installed?)");
        return;
    }
    const Input &input = inputs()[index];
    // One buffer serves all iterations, so its allocation is not timed.
    Bytes block(65536);
    for (auto _ : state) {
        // The clock starts before the stream is built, so set-up in the constructor and in reset()
        // counts as decoding time.
        const double start = threadCpuSeconds();
        JPXStream stream(new MemStream(reinterpret_cast<const char *>(input.data.data()), 0, static_cast<long long>(input.data.size()), Object()));
        if (!stream.reset()) {
            state.SkipWithError("JPXStream failed");
            return;
        }
        // Pulls the decoded samples block by block until getChars returns 0 or less. DoNotOptimize
        // keeps the compiler from treating the unread output as dead.
        for (int n; (n = stream.getChars(static_cast<int>(block.size()), block.data())) > 0;) {
            benchmark::DoNotOptimize(block.data());
        }
        // The stream is still alive here, so its destruction falls outside the reported time.
        state.SetIterationTime(threadCpuSeconds() - start);
    }
}

// The kernel's total covers children that have ended and been waited for, which std::system does
// before it returns. The total only grows, so callers subtract two readings: 1.20 s before and
// 1.45 s after make 0.25 s, the shell that starts the tool included.
double childCpuSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_CHILDREN, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The processor time of a whole opj_decompress run, writing raw samples to a
// RAM-backed file when there is one. Processor times, not wall-clock times,
// are compared, so other load on the machine matters less.
void openjpeg(benchmark::State &state, size_t index)
{
    if (index >= inputs().size()) {
        state.SkipWithError("input missing (opj_compress or qpdf not installed?)");
        return;
    }
    const Input &input = inputs()[index];
    // The name is the same for each input, so a run overwrites the previous output instead of
    // filling memory.
    const std::filesystem::path out = std::filesystem::is_directory("/dev/shm") ? std::filesystem::path("/dev/shm") / "veldrin-jpx-bench.raw"
                                                                                : workDir() / "out.raw";
    const std::string command = "opj_decompress -quiet -threads 1 -i " + input.path.string() + " -o " + out.string() + " > /dev/null 2>&1";
    for (auto _ : state) {
        const double start = childCpuSeconds();
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("opj_decompress failed");
            return;
        }
        state.SetIterationTime(childCpuSeconds() - start);
    }
    std::filesystem::remove(out);
}

}

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    // Drops the library's error messages, which would otherwise be free to mix with the table.
    setErrorCallback([](ErrorCategory, long long, const char *) { });
    for (size_t i = 0; i < inputs().size(); ++i) {
        // UseManualTime makes the library use the values given to SetIterationTime. The part of
        // the name after the slash is the same for both sides of a pair.
        benchmark::RegisterBenchmark(("veldrin/" + inputs()[i].name).c_str(), veldrin, i)
            ->UseManualTime()
            ->MinTime(0.5)
            ->Apply(comparedRuns);
        benchmark::RegisterBenchmark(("openjpeg/" + inputs()[i].name).c_str(), openjpeg, i)
            ->UseManualTime()
            ->MinTime(0.5)
            ->Apply(comparedRuns);
    }
    BenchReporter reporter("veldrin", "openjpeg");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::filesystem::remove_all(workDir());
    return 0;
}
