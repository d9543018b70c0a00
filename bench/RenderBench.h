/*
 * Draws the same pages with the library's raster device and with mutool, and compares peak memory
 * and time. Each input passes through runRenderComparison twice: once per program in a child
 * process for its peak, then as a pair of registered benchmarks that run only after every input is
 * registered. renderInput and mutoolDrawArgs turn one RenderInput into matching work, so a change
 * to page range or resolution in one belongs in the other too.
 */
#pragma once

// The raster benchmarks' common run: pages drawn by the raster device
// (RGB8 on white paper, crop box) against `mutool draw` of the same pages in
// the same run, then the peak memory of both, each measured in a child
// process.

#include <memory>
#include <string>
#include <vector>

#include "bench/BenchReporter.h"
#include "bench/BenchSupport.h"
#include "document/PDFDoc.h"
#include "fonts/GlobalParams.h"
#include "raster/SplashOutputDev.h"

struct RenderInput
{
    std::string name;
    std::string path;
    int page = 0; // 0: every page
    double dpi = 150;
};

inline bool renderInput(const RenderInput &in)
{
    auto doc = std::make_unique<PDFDoc>(std::make_unique<GooString>(in.path));
    if (!doc->isOk() || in.page > doc->getNumPages()) {
        return false;
    }
    unsigned char paper[splashMaxColorComps] = { 255, 255, 255, 255, 255, 255, 255, 255 };
    SplashOutputDev dev(splashModeRGB8, 1, false, paper);
    dev.startDoc(doc.get());
    // Page 0 spans 1 to the page count; page 3 gives first = last = 3.
    const int first = in.page ? in.page : 1, last = in.page ? in.page : doc->getNumPages();
    for (int n = first; n <= last; ++n) {
        doc->displayPage(&dev, n, in.dpi, in.dpi, 0, false, true, false);
    }
    return true;
}

// Keep dpi whole: the cast turns 72.5 into 72, while renderInput passes the double on. Leaving out
// the page argument makes mutool draw the whole file.
inline std::vector<std::string> mutoolDrawArgs(const RenderInput &in)
{
    std::vector<std::string> args = { "mutool", "draw", "-q", "-r", std::to_string(static_cast<int>(in.dpi)), "-c", "rgb", "-F", "pnm", "-o", "/dev/null", in.path };
    if (in.page) {
        args.push_back(std::to_string(in.page));
    }
    return args;
}

// The whole program after benchmark::Initialize: peaks, timed runs, report.
inline int runRenderComparison(const std::vector<RenderInput> &inputs)
{
    GlobalParams::setFontDir("/usr/share/fonts/opentype/urw-base35/");
    setErrorCallback(&quietErrors);
    std::vector<BenchReporter::PeakMemory> peaks;
    for (const RenderInput &in : inputs) {
        // ru_maxrss is a high-water mark that never falls within a process, so each measurement
        // needs a child of its own.
        const long ours = childUsage([&] { renderInput(in); }).ru_maxrss;
        const long theirs = commandUsage(mutoolDrawArgs(in)).ru_maxrss;
        peaks.push_back({ in.name, ours, theirs });
    }
    for (const RenderInput &in : inputs) {
        benchmark::RegisterBenchmark(("veldrin/" + in.name).c_str(), [in](benchmark::State &state) {
            for (auto _ : state) {
                if (!renderInput(in)) {
                    // SkipWithError does not end the loop by itself, hence the break.
                    state.SkipWithError("cannot open the file");
                    break;
                }
            }
        })->Apply(comparedRuns);
        benchmark::RegisterBenchmark(("mutool/" + in.name).c_str(), [in](benchmark::State &state) {
            for (auto _ : state) {
                if (runQuietly(mutoolDrawArgs(in)) != 0) {
                    state.SkipWithError("mutool failed");
                    break;
                }
            }
        })->Apply(comparedRuns);
    }
    BenchReporter reporter("veldrin", "mutool");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    BenchReporter::printPeakMemory("veldrin", "mutool", peaks);
    return 0;
}
