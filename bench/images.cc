// Image-heavy corpus pages (every colour space, masks, Matte, large scans)
// drawn by the raster device at 150 and 300 dpi against `mutool draw` on the
// same pages in the same run, then the peak memory of both.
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
        for (const char *file : { "images", "colorkeymask", "smaskdim", "cmykjpeg", "issue13931", "issue17147", "issue4246", "bug1815476", "issue7200",
                                  "issue9940", "devicen" }) {
            inputs.push_back({ std::string(file) + suffix, corpus + "/pdfjs/" + file + ".pdf", 1, dpi });
        }
        inputs.push_back({ "png-filters" + suffix, corpus + "/qpdf/qpdf/png-filters.pdf", 1, dpi });
        inputs.push_back({ "grayscale-image" + suffix, corpus + "/sample-files/019-grayscale-image/grayscale-image.pdf", 1, dpi });
    }
    return runRenderComparison(inputs);
}
