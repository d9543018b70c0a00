// Times the Qt6 frontend's page rendering on the same pages in one run:
// the raster backend through the frontend against the core's raster device
// alone (the frontend's cost), and the painter backend against the raster
// one.
//
//   bench_qt6 [-r DPI] [-n REPEATS] [FILE...]
//       every page of each file (default: a few text-and-vector corpus
//       files) at DPI (default 150), REPEATS times (default 3); prints the
//       best total time of each way and the ratios.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QGuiApplication>

#include "document/PDFDoc.h"
#include "fonts/GlobalParams.h"
#include "qt6/Conversions.h"
#include "qt6/Document.h"
#include "qt6/Page.h"
#include "raster/SplashOutputDev.h"

namespace {

// Drops the core's error messages, so that a damaged page adds nothing to the printed table.
void quiet(ErrorCategory, long long, const char *) { }

// Runs the work `repeats` times and keeps the shortest wall time, since other load on the machine
// can only lengthen a run. With no repeats it would return the 1e300 start value; main keeps the
// count at 1 or more.
double bestSeconds(int repeats, const std::function<void()> &work)
{
    double best = 1e300;
    for (int i = 0; i < repeats; ++i) {
        const auto start = std::chrono::steady_clock::now();
        work();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        best = std::min(best, took.count());
    }
    return best;
}

// The baseline: opens the document anew on each call, as renderFrontend does, so that opening
// counts on both sides of the ratio. A document that fails to open ends the call early, and its
// time is that of the failed open.
void renderCore(const std::string &path, double dpi)
{
    GlobalParamsIniter initer(quiet);
    PDFDoc doc(std::make_unique<GooString>(path));
    if (!doc.isOk()) {
        return;
    }
    // The frontend's default raster settings: XBGR8 on white, rows of 4 bytes.
    const unsigned char paper[8] = { 255, 255, 255, 0, 0, 0, 0, 0 };
    // The core counts pages from 1, the frontend loop below from 0.
    for (int n = 1; n <= doc.getNumPages(); ++n) {
        // A new device for every page, so its setup is part of each page's time.
        SplashOutputDev dev(splashModeXBGR8, 4, false, paper, true, splashThinLineDefault, false);
        dev.setFontAntialias(false);
        dev.setVectorAntialias(false);
        dev.startDoc(&doc);
        doc.displayPageSlice(&dev, n, dpi, dpi, 0, false, true, false, -1, -1, -1, -1, nullptr, nullptr, nullptr, nullptr, true);
    }
}

// Same work through the frontend. The backend has to be set before the first page is rendered, and
// each image is dropped at once, so only the rendering is timed.
void renderFrontend(const std::string &path, double dpi, Veldrin::Document::RenderBackend backend)
{
    std::unique_ptr<Veldrin::Document> doc(Veldrin::Document::load(QString::fromStdString(path)));
    if (!doc) {
        return;
    }
    doc->setRenderBackend(backend);
    for (int n = 0; n < doc->numPages(); ++n) {
        std::unique_ptr<Veldrin::Page> page(doc->page(n));
        if (page) {
            (void)page->renderToImage(dpi, dpi);
        }
    }
}

}

int main(int argc, char **argv)
{
    // Must come before the QGuiApplication, which picks its platform plugin when constructed;
    // offscreen needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt sees only the program name, so it cannot take or remove the options parsed below. It
    // holds this count by reference, so the variable has to outlive app.
    int qtArgc = 1;
    QGuiApplication app(qtArgc, argv);
    Veldrin::setDebugErrorFunction([](const QString &, const QVariant &) { }, QVariant());
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) { });

    double dpi = 150;
    int repeats = 3;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        // An option given last, without a value, fails this test and ends up as a file name.
        if (!std::strcmp(argv[i], "-r") && i + 1 < argc) {
            dpi = std::atof(argv[++i]);
        } else if (!std::strcmp(argv[i], "-n") && i + 1 < argc) {
            repeats = std::max(1, std::atoi(argv[++i]));
        } else {
            files.emplace_back(argv[i]);
        }
    }
    if (files.empty()) {
        const std::string corpus = VELDRIN_CORPUS_DIR "/sample-files/";
        files = { corpus + "004-pdflatex-4-pages/pdflatex-4-pages.pdf", corpus + "026-latex-multicolumn/multicolumn.pdf",
                  corpus + "009-pdflatex-geotopo/GeoTopo-komprimiert.pdf", corpus + "011-google-doc-document/google-doc-document.pdf" };
    }

    std::printf("%-60s %10s %10s %10s %8s %8s\n", "file", "core s", "raster s", "painter s", "ras/core", "pai/ras");
    double coreTotal = 0;
    double rasterTotal = 0;
    double painterTotal = 0;
    for (const std::string &file : files) {
        const double core = bestSeconds(repeats, [&] { renderCore(file, dpi); });
        const double raster = bestSeconds(repeats, [&] { renderFrontend(file, dpi, Veldrin::Document::SplashBackend); });
        const double painter = bestSeconds(repeats, [&] { renderFrontend(file, dpi, Veldrin::Document::QPainterBackend); });
        coreTotal += core;
        rasterTotal += raster;
        painterTotal += painter;
        // Keeps the last 60 characters, where the file name is, so the columns stay aligned.
        const std::string name = file.size() > 60 ? file.substr(file.size() - 60) : file;
        // With core 0.20, raster 0.25 and painter 0.50 the ratios are 1.250 and 2.000: the
        // frontend adds a quarter, and the painter takes twice the raster time.
        std::printf("%-60s %10.4f %10.4f %10.4f %8.3f %8.3f\n", name.c_str(), core, raster, painter, raster / core, painter / raster);
    }
    // Ratios of the sums, so slow files weigh more than in a mean of the rows above.
    std::printf("%-60s %10.4f %10.4f %10.4f %8.3f %8.3f\n", "total", coreTotal, rasterTotal, painterTotal, rasterTotal / coreTotal, painterTotal / rasterTotal);
    return 0;
}
