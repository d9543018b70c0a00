// Pages dominated by shadings and tiling patterns, rendered by the raster
// device against `mutool draw` on the same pages in the same run, at 150 and
// 300 dpi, then the peak memory of both (each in a child process).
#include <string>
#include <vector>

#include "bench/RenderBench.h"

int main(int argc, char **argv)
{
    globalParams = std::make_unique<GlobalParams>();
    benchmark::Initialize(&argc, argv);
    const std::string corpus = VELDRIN_CORPUS_DIR;
    const std::string geoTopo = corpus + "/sample-files/009-pdflatex-geotopo/GeoTopo-komprimiert.pdf";
    const std::vector<RenderInput> pages = {
        { "GeoTopo-p95", geoTopo, 95 },
        { "GeoTopo-p56", geoTopo, 56 },
        { "function_based_shading", corpus + "/pdfjs/function_based_shading.pdf", 1 },
        { "shading_extend", corpus + "/pdfjs/shading_extend.pdf", 1 },
        { "tiling-pattern-box", corpus + "/pdfjs/tiling-pattern-box.pdf", 1 },
        { "issue6231_1", corpus + "/pdfjs/issue6231_1.pdf", 1 },
    };
    std::vector<RenderInput> inputs;
    for (const int dpi : { 150, 300 }) {
        for (RenderInput p : pages) {
            p.name.append("@").append(std::to_string(dpi));
            p.dpi = dpi;
            inputs.push_back(p);
        }
    }
    return runRenderComparison(inputs);
}
