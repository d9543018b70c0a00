// Corpus pages with transparency groups, soft masks and blend modes drawn by
// the raster device at 150 and 300 dpi against `mutool draw` on the same
// pages in the same run, with the peak memory of both.
#include <string>
#include <vector>

#include "bench/RenderBench.h"

int main(int argc, char **argv)
{
    globalParams = std::make_unique<GlobalParams>();
    benchmark::Initialize(&argc, argv);
    const std::string corpus = VELDRIN_CORPUS_DIR;
    std::vector<RenderInput> inputs;
    for (double dpi : { 150.0, 300.0 }) {
        const std::string suffix = "@" + std::to_string(static_cast<int>(dpi));
        for (const char *file : { "blendmode", "bug1721218_reduced", "issue19360", "issue16287", "issue9017_reduced", "bug1019475_1", "bug1883609",
                                  "knockout_nested", "smask_luminosity_oob_transfer" }) {
            inputs.push_back({ std::string(file) + suffix, corpus + "/pdfjs/" + file + ".pdf", 0, dpi });
        }
        inputs.push_back({ "i3" + suffix, corpus + "/qpdf/qpdf/i3.pdf", 0, dpi });
        inputs.push_back({ "nested-images" + suffix, corpus + "/qpdf/qpdf/nested-images.pdf", 0, dpi });
    }
    return runRenderComparison(inputs);
}
