// The content interpreter on every corpus page onto a device that draws
// nothing, against `mutool draw -F bbox` on the same files in the same run
// (bomb_giant.pdf aside). One pass over the corpus is input "corpus":
// "veldrin/corpus" against "mutool/corpus", one mutool process per file, and
// "mutool-startup/corpus", mutool on a one-page file as often, for the row
// with MuPDF's start-up per file taken out. After the table: the files
// above 1.5x (fastest pass of each side, start-up taken out), peak memory
// (ours over a whole pass in a child process, MuPDF's on its largest file)
// and the cost of copying the cross-reference table per display pass on a
// 16,000-object file.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchReporter.h"
#include "bench/BenchSupport.h"
#include "fonts/GlobalParams.h"
#include "interpreter/OutputDev.h"
#include "syntax/Stream.h"

namespace {

// Draws nothing, shadings and tiling patterns included: they cost the
// interpreter nothing beyond what MuPDF's bounding-box device does for them.
class NullDev : public OutputDev
{
public:
    bool isUpsideDown() override { return true; }
    bool wantsDrawChar() override { return true; }
    bool interpretsType3Chars() override { return true; }
    bool handlesTilingPatterns() override { return true; }
    bool handlesShadingType(int) override { return true; }
    bool tilingPatternFill(GfxState *, Gfx *, Catalog *, GfxTilingPattern *, const double *, int, int, int, int, double, double) override { return true; }
    bool functionShadedFill(GfxState *, GfxFunctionShading *) override { return true; }
    bool axialShadedFill(GfxState *, GfxAxialShading *, double, double) override { return true; }
    bool radialShadedFill(GfxState *, GfxRadialShading *, double, double) override { return true; }
    bool gouraudTriangleShadedFill(GfxState *, GfxGouraudTriangleShading *) override { return true; }
    bool patchMeshShadedFill(GfxState *, GfxPatchMeshShading *) override { return true; }
};

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void displayAll(const std::string &path)
{
    auto doc = std::make_unique<PDFDoc>(std::make_unique<GooString>(path));
    if (doc->isOk()) {
        NullDev dev;
        const int n = doc->getNumPages();
        if (n > 0) {
            doc->displayPages(&dev, 1, n, 72, 72, 0, false, false, false);
        }
    }
}

std::vector<std::string> mutoolBBox(const std::string &path)
{
    return { "mutool", "draw", "-F", "bbox", "-o", "/dev/null", path };
}

// A one-page file with count further objects in its table.
std::string bigTableFile(int count)
{
    std::string pdf = "%PDF-1.7\n";
    std::vector<long long> offsets;
    auto add = [&](const std::string &body) {
        offsets.push_back(static_cast<long long>(pdf.size()));
        pdf += std::to_string(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
    };
    const std::string content = "BT /F1 12 Tf 72 720 Td (Hello) Tj ET 0 0 100 100 re f";
    add("<< /Type /Catalog /Pages 2 0 R >>");
    add("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >> >>");
    add("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
    while (static_cast<int>(offsets.size()) < count) {
        add("<< /Filler " + std::to_string(offsets.size()) + " >>");
    }
    const long long xref = static_cast<long long>(pdf.size());
    pdf += "xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f \n";
    char line[32];
    for (long long off : offsets) {
        std::snprintf(line, sizeof line, "%010lld 00000 n \n", off);
        pdf += line;
    }
    pdf += "trailer\n<< /Size " + std::to_string(offsets.size() + 1) + " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

// Per pass over a file, the display pass with the table copied less the one
// without, in milliseconds (fastest and median of 21); and the fastest pass
// without the copy.
void printCopyTableCost()
{
    const std::string big = bigTableFile(16000);
    auto doc = std::make_unique<PDFDoc>(new AutoFreeMemStream(std::vector<char>(big.begin(), big.end()), Object::null()));
    NullDev dev;
    std::vector<double> plain, copied;
    for (int r = 0; r < 21; ++r) {
        for (bool copyXRef : { false, true }) {
            const auto start = std::chrono::steady_clock::now();
            doc->displayPage(&dev, 1, 72, 72, 0, false, false, false, nullptr, nullptr, nullptr, nullptr, copyXRef);
            (copyXRef ? copied : plain).push_back(secondsSince(start) * 1000);
        }
    }
    const double plainFastest = *std::min_element(plain.begin(), plain.end());
    std::printf("\ncopy-table cost per pass (16000 objects): %.3f ms (median %.3f ms); pass without copy %.3f ms\n",
                *std::min_element(copied.begin(), copied.end()) - plainFastest, median(copied) - median(plain), plainFastest);
}

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    globalParams = std::make_unique<GlobalParams>();
    setErrorCallback(&quietErrors);

    std::vector<std::string> files;
    for (const std::string &f : benchCorpusFiles()) {
        if (f.find("bomb_giant.pdf") == std::string::npos) {
            files.push_back(f);
        }
    }
    const std::string trivial = std::string(VELDRIN_CORPUS_DIR) + "/sample-files/001-trivial/minimal-document.pdf";

    // Peaks first, while this process is small: a child's peak counts the
    // pages it shares with this process at the fork, even across an exec.
    const long oursPeakKB = childUsage([&] {
        for (const std::string &f : files) {
            displayAll(f);
        }
    }).ru_maxrss;
    long mutoolPeakKB = 0;
    for (const std::string &f : files) {
        mutoolPeakKB = std::max(mutoolPeakKB, commandUsage(mutoolBBox(f)).ru_maxrss);
    }

    runCorpusAgainstMutool(files, trivial, displayAll, mutoolBBox);

    BenchReporter::printPeakMemory("veldrin", "mutool", { { "corpus", oursPeakKB, mutoolPeakKB } });
    printCopyTableCost();
    setErrorCallback(nullptr);
    return 0;
}
