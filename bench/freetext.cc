// A free-text annotation of 2,000 characters created on a page, given its
// contents and its appearance generated, against `mutool run` doing the same
// (createAnnotation, setContents, update) in the same run; each side opens
// the same one-page file first. Peak memory of each side is measured in a
// child process after the run.
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>

#include "annotations/AnnotFreeText.h"
#include "bench/BenchReporter.h"
#include "bench/BenchSupport.h"
#include "document/Page.h"
#include "fonts/GlobalParams.h"

namespace {

constexpr double x1 = 36, y1 = 36, x2 = 576, y2 = 756;

const char *createScript = R"(var doc = new PDFDocument(scriptArgs[0]);
var page = doc.loadPage(0);
var text = read(scriptArgs[1]);
var annot = page.createAnnotation("FreeText");
annot.setRect([36, 36, 576, 756]);
annot.setDefaultAppearance("Helv", 11, [0]);
annot.setContents(text);
annot.update();
)";

// Words of varied length, so that lines break at different places.
std::string sampleText()
{
    static const char *const words[] = { "form", "annotation", "of", "free", "text", "appearance", "generated", "a", "line", "breaks", "here", "and", "there" };
    std::string text;
    for (size_t i = 0; text.size() < 2000; ++i) {
        text += words[(i * 7) % (sizeof words / sizeof words[0])];
        text += (i % 17 == 16) ? "\n" : " ";
    }
    text.resize(2000);
    return text;
}

std::string writeTemp(const std::string &name, const std::string &text)
{
    const std::string path = "/tmp/veldrin-bench-freetext-" + std::to_string(getpid()) + "-" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

void createFreeText(const std::string &path, const std::string &text)
{
    PDFDoc doc(std::make_unique<GooString>(path));
    Page *page = doc.isOk() ? doc.getPage(1) : nullptr;
    if (!page) {
        return;
    }
    PDFRectangle rect(x1, y1, x2, y2);
    auto *annot = new AnnotFreeText(&doc, &rect);
    annot->setDefaultAppearance(DefaultAppearance(Object(objName, "Helv"), 11, std::make_unique<AnnotColor>(0.0)));
    page->addAnnot(annot);
    annot->setContents(std::make_unique<GooString>(text));
    // Generates the appearance under the annotation's lock, as drawing would.
    annot->getAppearanceResDict();
    annot->decRefCnt();
}

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    globalParams = std::make_unique<GlobalParams>();
    GlobalParams::setFontDir("/usr/share/fonts/opentype/urw-base35/");
    setErrorCallback(&quietErrors);

    const std::string input = std::string(VELDRIN_CORPUS_DIR) + "/sample-files/001-trivial/minimal-document.pdf";
    const std::string text = sampleText();
    const std::string textFile = writeTemp("text.txt", text);
    const std::string script = writeTemp("create.js", createScript);
    const std::vector<std::string> mutool { "mutool", "run", script, input, textFile };

    benchmark::RegisterBenchmark("veldrin/freetext-2000", [&](benchmark::State &state) {
        for (auto _ : state) {
            createFreeText(input, text);
        }
    })->Apply(comparedRuns);
    benchmark::RegisterBenchmark("mutool/freetext-2000", [&](benchmark::State &state) {
        for (auto _ : state) {
            runQuietly(mutool);
        }
    })->Apply(comparedRuns);

    BenchReporter reporter("veldrin", "mutool");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    BenchReporter::printPeakMemory("veldrin", "mutool",
                                   { { "freetext-2000", childUsage([&] { createFreeText(input, text); }).ru_maxrss, commandUsage(mutool).ru_maxrss } });
    for (const std::string &path : { textFile, script }) {
        std::remove(path.c_str());
    }
    setErrorCallback(nullptr);
    return 0;
}
