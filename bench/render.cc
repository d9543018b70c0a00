// Renders pages with the raster device, as a command-line tool and as a
// benchmark against `mutool draw` on the same pages in the same run.
//
//   bench_render [-r DPI] [-p PAGE] [-o PREFIX] [-gray] [-png] FILE
//       draws page PAGE (default: every page) at DPI (default 150) and writes
//       PREFIX-N.ppm (PREFIX-N.pgm with -gray, PREFIX-N.png with -png), or
//       discards the bitmaps without -o.
//   bench_render -bench [google-benchmark flags]
//       times whole documents at 150 dpi, one thread, output discarded,
//       against `mutool draw -r 150 -c rgb -F pnm -o /dev/null`, then prints
//       the peak memory of both (bench/RenderBench.h).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/RenderBench.h"
#include "document/PDFDoc.h"
#include "fonts/GlobalParams.h"
#include "raster/SplashBitmap.h"
#include "raster/SplashOutputDev.h"

namespace {

// The standard 14 fonts come from urw-base35, as the library ships them.
const char *const fontDir = "/usr/share/fonts/opentype/urw-base35/";

struct RenderOptions
{
    double dpi = 150;
    int page = 0; // 0: every page
    std::string prefix; // empty: discard
    bool gray = false;
    bool png = false;
};

// Renders the pages asked for; false when the document cannot be opened.
bool renderDocument(const std::string &path, const RenderOptions &opt)
{
    auto doc = std::make_unique<PDFDoc>(std::make_unique<GooString>(path));
    if (!doc->isOk()) {
        return false;
    }
    const SplashColorMode mode = opt.gray ? splashModeMono8 : splashModeRGB8;
    unsigned char paper[splashMaxColorComps] = { 255, 255, 255, 255, 255, 255, 255, 255 };
    SplashOutputDev dev(mode, 1, false, paper);
    dev.startDoc(doc.get());
    const int first = opt.page > 0 ? opt.page : 1;
    const int last = opt.page > 0 ? opt.page : doc->getNumPages();
    for (int n = first; n <= last && n <= doc->getNumPages(); ++n) {
        doc->displayPage(&dev, n, opt.dpi, opt.dpi, 0, false, true, false);
        if (!opt.prefix.empty()) {
            const std::string out = opt.prefix + "-" + std::to_string(n) + (opt.png ? ".png" : opt.gray ? ".pgm" : ".ppm");
            SplashBitmap *bitmap = dev.getBitmap();
            const SplashStatus status = opt.png ? bitmap->writeImgFile(splashFormatPng, out.c_str(), opt.dpi, opt.dpi) : bitmap->writePNMFile(out.c_str());
            if (status != splashOk) {
                std::fprintf(stderr, "cannot write %s\n", out.c_str());
            }
        }
    }
    return true;
}

int runBenchmarks(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    const std::string corpus = VELDRIN_CORPUS_DIR;
    return runRenderComparison({
        { "GeoTopo", corpus + "/sample-files/009-pdflatex-geotopo/GeoTopo-komprimiert.pdf" },
        { "freeculture", corpus + "/pdfjs/freeculture.pdf" },
    });
}

int usage()
{
    std::fprintf(stderr, "usage: bench_render [-r DPI] [-p PAGE] [-o PREFIX] [-gray] [-png] FILE\n       bench_render -bench [benchmark flags]\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    globalParams = std::make_unique<GlobalParams>();
    GlobalParams::setFontDir(fontDir);
    if (argc >= 2 && std::strcmp(argv[1], "-bench") == 0) {
        argv[1] = argv[0];
        return runBenchmarks(argc - 1, argv + 1);
    }
    RenderOptions opt;
    std::string file;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "-r" && hasValue) {
            opt.dpi = std::atof(argv[++i]);
        } else if (arg == "-p" && hasValue) {
            opt.page = std::atoi(argv[++i]);
        } else if (arg == "-o" && hasValue) {
            opt.prefix = argv[++i];
        } else if (arg == "-gray") {
            opt.gray = true;
        } else if (arg == "-png") {
            opt.png = true;
        } else if (arg[0] != '-' && file.empty()) {
            file = arg;
        } else {
            return usage();
        }
    }
    if (file.empty() || !(opt.dpi > 0 && opt.dpi <= 2400)) {
        return usage();
    }
    if (!renderDocument(file, opt)) {
        std::fprintf(stderr, "cannot open %s\n", file.c_str());
        return 1;
    }
    return 0;
}
