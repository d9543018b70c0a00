// Pages dominated by shadings and tiling patterns, rendered by the raster
// device against `mutool draw` on the same pages in the same run, at 150 and
// 300 dpi, then the peak memory of both (each in a child process).
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchReporter.h"
#include "bench/BenchSupport.h"
#include "document/PDFDoc.h"
#include "fonts/GlobalParams.h"
#include "raster/SplashOutputDev.h"

namespace {

const char *const fontDir = "/usr/share/fonts/opentype/urw-base35/";

struct PageInput
{
    std::string name;
    std::string path;
    int page;
    double dpi = 150;
};

bool renderPage(const PageInput &in)
{
    auto doc = std::make_unique<PDFDoc>(std::make_unique<GooString>(in.path));
    if (!doc->isOk() || in.page > doc->getNumPages()) {
        return false;
    }
    unsigned char paper[splashMaxColorComps] = { 255, 255, 255, 255, 255, 255, 255, 255 };
    SplashOutputDev dev(splashModeRGB8, 1, false, paper);
    dev.startDoc(doc.get());
    doc->displayPage(&dev, in.page, in.dpi, in.dpi, 0, false, true, false);
    return true;
}

std::vector<std::string> mutoolDraw(const PageInput &in)
{
    return { "mutool", "draw", "-q", "-r", std::to_string(static_cast<int>(in.dpi)), "-c", "rgb", "-F", "pnm", "-o", "/dev/null", in.path, std::to_string(in.page) };
}

} // namespace

int main(int argc, char **argv)
{
    globalParams = std::make_unique<GlobalParams>();
    GlobalParams::setFontDir(fontDir);
    benchmark::Initialize(&argc, argv);
    setErrorCallback(&quietErrors);
    const std::string corpus = VELDRIN_CORPUS_DIR;
    const std::string geoTopo = corpus + "/sample-files/009-pdflatex-geotopo/GeoTopo-komprimiert.pdf";
    const std::vector<PageInput> pages = {
        { "GeoTopo-p95", geoTopo, 95 },
        { "GeoTopo-p56", geoTopo, 56 },
        { "function_based_shading", corpus + "/pdfjs/function_based_shading.pdf", 1 },
        { "shading_extend", corpus + "/pdfjs/shading_extend.pdf", 1 },
        { "tiling-pattern-box", corpus + "/pdfjs/tiling-pattern-box.pdf", 1 },
        { "issue6231_1", corpus + "/pdfjs/issue6231_1.pdf", 1 },
    };
    std::vector<PageInput> inputs;
    for (const int dpi : { 150, 300 }) {
        for (PageInput p : pages) {
            p.name.append("@").append(std::to_string(dpi));
            p.dpi = dpi;
            inputs.push_back(p);
        }
    }

    std::vector<BenchReporter::PeakMemory> peaks;
    for (const PageInput &in : inputs) {
        const long ours = childUsage([&] { renderPage(in); }).ru_maxrss;
        const long theirs = commandUsage(mutoolDraw(in)).ru_maxrss;
        peaks.push_back({ in.name, ours, theirs });
    }
    for (const PageInput &in : inputs) {
        benchmark::RegisterBenchmark(("veldrin/" + in.name).c_str(), [in](benchmark::State &state) {
            for (auto _ : state) {
                if (!renderPage(in)) {
                    state.SkipWithError("cannot open the page");
                    break;
                }
            }
        })->Apply(comparedRuns);
        benchmark::RegisterBenchmark(("mutool/" + in.name).c_str(), [in](benchmark::State &state) {
            for (auto _ : state) {
                if (runQuietly(mutoolDraw(in)) != 0) {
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
