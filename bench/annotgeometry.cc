// Pages whose line, shape, polygon, ink, markup, free-text and stamp
// annotations have no appearance (so ours are generated while drawing) and
// pages full of ink and free text, at 150 dpi, against `mutool draw -r 150`
// of the same pages in the same run.
#include <string>
#include <vector>

#include "bench/RenderBench.h"

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    globalParams = std::make_unique<GlobalParams>();
    const std::string corpus = VELDRIN_CORPUS_DIR;
    std::vector<RenderInput> inputs;
    for (const char *name : { "annotation-ink-without-appearance.pdf", "annotation-line-without-appearance.pdf", "annotation-polyline-polygon-without-appearance.pdf",
                              "annotation-square-circle-without-appearance.pdf", "annotation-squiggly-without-appearance.pdf", "annotation-underline-without-appearance.pdf",
                              "freetext_no_appearance.pdf", "freetexts.pdf", "inks.pdf", "rotated_ink.pdf", "annotation-stamp.pdf", "red_stamp.pdf" }) {
        inputs.push_back({ name, corpus + "/pdfjs/" + name, 0, 150 });
    }
    const int status = runRenderComparison(inputs);
    globalParams.reset();
    return status;
}
