// Scenes rasterized by Splash against mutool draw of the same content as a
// PDF, in the same run. Benchmarks are named "veldrin/SCENE",
// "mutool/SCENE" (mutool draw) and "mutool-bbox/SCENE" (its -F bbox run,
// which interprets the page without rasterizing); the table's second row per
// scene takes the bbox time out of MuPDF's, so that both sides count drawing
// alone. Times are CPU times (the machine is shared, and wall time then
// mostly measures the other load). Peak memory of each side is measured
// once per scene in a child process and printed in a second table.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <ctime>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/BenchReporter.h"
#include "bench/BenchSupport.h"
#include "raster/Splash.h"
#include "raster/SplashBitmap.h"
#include "tests/raster/ContentScene.h"

namespace {

constexpr double pageSize = 600;
constexpr int dpi = 150;

std::string triangles(int count)
{
    std::mt19937 random(11);
    std::uniform_real_distribution<double> pos(10, pageSize - 10), off(-6, 6), gray(0, 1);
    std::string content;
    char buf[256];
    for (int i = 0; i < count; ++i) {
        const double x = pos(random), y = pos(random);
        std::snprintf(buf, sizeof buf, "%.3f g %.2f %.2f m %.2f %.2f l %.2f %.2f l h f\n", gray(random), x, y, x + off(random), y + off(random),
                      x + off(random), y + off(random));
        content += buf;
    }
    return content;
}

std::string dashedCurves(int count)
{
    std::mt19937 random(13);
    std::uniform_real_distribution<double> pos(0, pageSize);
    std::string content = "1.5 w [6 3] 0 d 1 J 0 G\n";
    char buf[256];
    for (int i = 0; i < count; ++i) {
        std::snprintf(buf, sizeof buf, "%.1f %.1f m %.1f %.1f %.1f %.1f %.1f %.1f c S\n", pos(random), pos(random), pos(random), pos(random),
                      pos(random), pos(random), pos(random), pos(random));
        content += buf;
    }
    return content;
}

std::string joinedPolylines(int count)
{
    std::mt19937 random(17);
    std::uniform_real_distribution<double> pos(20, pageSize - 20), step(-30, 30);
    std::string content = "4 w 1 j 0 J 0.3 G\n";
    char buf[128];
    for (int i = 0; i < count; ++i) {
        double x = pos(random), y = pos(random);
        std::snprintf(buf, sizeof buf, "%.1f %.1f m", x, y);
        content += buf;
        for (int k = 0; k < 6; ++k) {
            x += step(random);
            y += step(random);
            std::snprintf(buf, sizeof buf, " %.1f %.1f l", x, y);
            content += buf;
        }
        content += " S\n";
    }
    return content;
}

void renderOurs(const std::string &content)
{
    const int size = static_cast<int>(pageSize * dpi / 72);
    SplashBitmap bitmap(size, size, 1, splashModeRGB8, true);
    Splash splash(&bitmap, true);
    const SplashColor white = { 255, 255, 255 };
    splash.clear(white, 255);
    ContentScene::render(splash, content, pageSize, dpi);
}

double cpuSeconds()
{
    timespec t {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

double cpuOf(const rusage &usage)
{
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec * 1e-6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec * 1e-6;
}

// One render or one mutool process per iteration, its CPU time as the
// iteration's time.
void rasterRuns(benchmark::internal::Benchmark *b)
{
    b->Apply(comparedRuns)->Iterations(1)->UseManualTime();
}

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    struct Scene
    {
        const char *name;
        std::string content;
    };
    const Scene scenes[] = {
        { "20000-triangles", triangles(20000) },
        { "2000-dashed-curves", dashedCurves(2000) },
        { "3000-round-joined-polylines", joinedPolylines(3000) },
    };
    const std::string dir = "/tmp/veldrin-bench-raster-" + std::to_string(getpid());
    std::filesystem::create_directories(dir);
    // Filled by the benchmarks that run (a --benchmark_filter may leave some
    // out), in scene order.
    std::map<std::string, BenchReporter::PeakMemory> peaks;
    for (const Scene &scene : scenes) {
        const std::string name = scene.name;
        const std::string content = scene.content;
        const std::string pdfPath = dir + "/" + name + ".pdf";
        std::ofstream(pdfPath, std::ios::binary) << contentScenePdf({ content }, pageSize);
        const std::vector<std::string> draw = { "mutool", "draw", "-q", "-A", "8", "-r", std::to_string(dpi), "-c", "rgb", "-F", "pnm", "-o", "/dev/null", pdfPath };
        const std::vector<std::string> bbox = { "mutool", "draw", "-q", "-r", std::to_string(dpi), "-F", "bbox", "-o", "/dev/null", pdfPath };
        benchmark::RegisterBenchmark(("veldrin/" + name).c_str(), [content, name, &peaks](benchmark::State &state) {
            for (auto _ : state) {
                const double start = cpuSeconds();
                renderOurs(content);
                state.SetIterationTime(cpuSeconds() - start);
            }
            BenchReporter::PeakMemory &peak = peaks[name];
            peak.input = name;
            if (peak.oursKB == 0) {
                peak.oursKB = childUsage([&] { renderOurs(content); }).ru_maxrss;
            }
        })->Apply(rasterRuns);
        benchmark::RegisterBenchmark(("mutool/" + name).c_str(), [draw, name, &peaks](benchmark::State &state) {
            for (auto _ : state) {
                const rusage usage = commandUsage(draw);
                state.SetIterationTime(cpuOf(usage));
                BenchReporter::PeakMemory &peak = peaks[name];
                peak.input = name;
                peak.referenceKB = std::max(peak.referenceKB, usage.ru_maxrss);
            }
        })->Apply(rasterRuns);
        benchmark::RegisterBenchmark(("mutool-bbox/" + name).c_str(), [bbox](benchmark::State &state) {
            for (auto _ : state) {
                state.SetIterationTime(cpuOf(commandUsage(bbox)));
            }
        })->Apply(rasterRuns);
    }
    BenchReporter reporter("veldrin", "mutool", "mutool-bbox");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::vector<BenchReporter::PeakMemory> rows;
    for (const Scene &scene : scenes) {
        if (peaks.count(scene.name)) {
            rows.push_back(peaks[scene.name]);
        }
    }
    BenchReporter::printPeakMemory("veldrin", "mutool", rows);
    std::filesystem::remove_all(dir);
    return 0;
}
