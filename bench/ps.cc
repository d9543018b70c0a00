// Writes documents as PostScript and times it against the reference tools,
// a process per file for them, in the same run.
//
//   bench_ps [-level 1|2|3] [-raster] FILE OUT.ps
//       writes every page of FILE as PostScript (level 2 by default; -raster
//       rasterizes every page at 300 dpi).
//   bench_ps [-raster] [-gs] [google-benchmark flags]
//       a spread of the corpus (the sample files and every 8th other file)
//       written at levels 2 and 3 (-raster: forced raster at 300 dpi, level 2)
//       against `mutool convert -F ps -O resolution=300`, which renders
//       every page into an image; with -gs against `gs-ref -sDEVICE=ps2write`
//       (vector output) instead.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "document/PDFDoc.h"
#include "fonts/GlobalParams.h"
#include "postscript/PSOutputDev.h"

namespace {

struct Options
{
    PSLevel level = psLevel2;
    bool raster = false;
};

void discard(void *, const char *, unsigned int) { }

void appendToFile(void *stream, const char *data, unsigned int length)
{
    std::fwrite(data, 1, length, static_cast<FILE *>(stream));
}

// Every page of the file through the device into the write function.
bool writeDocument(const std::string &path, const Options &opt, PSWriteCallback out, void *stream)
{
    PDFDoc doc(std::make_unique<GooString>(path));
    if (!doc.isOk() || doc.getNumPages() < 1) {
        return false;
    }
    std::vector<int> pages;
    for (int i = 1; i <= doc.getNumPages(); ++i) {
        pages.push_back(i);
    }
    PSOutputDev dev(out, stream, nullptr, &doc, pages, psModePS, -1, -1, false, false, 0, 0, 0, 0, opt.raster ? psAlwaysRasterize : psRasterizeWhenNeeded, false, nullptr, nullptr, opt.level);
    if (!dev.isOk()) {
        return false;
    }
    for (const int pg : pages) {
        doc.displayPage(&dev, pg, 72, 72, 0, false, true, true);
    }
    return dev.finish();
}

std::vector<std::string> benchFiles()
{
    std::vector<std::string> files;
    size_t n = 0;
    for (const std::string &f : benchCorpusFiles()) {
        if (f.find("bomb") != std::string::npos) {
            continue;
        }
        if (f.find("/sample-files/") != std::string::npos || n++ % 8 == 0) {
            files.push_back(f);
        }
    }
    return files;
}

int runBenchmarks(int argc, char **argv, bool raster, bool gs)
{
    benchmark::Initialize(&argc, argv);
    const std::vector<std::string> files = benchFiles();
    const std::string trivial = std::string(VELDRIN_CORPUS_DIR) + "/sample-files/001-trivial/minimal-document.pdf";
    const std::string gsRef = std::string(VELDRIN_CORPUS_DIR) + "/../tools/gs-ref";
    const std::vector<PSLevel> levels = raster ? std::vector<PSLevel> { psLevel2 } : std::vector<PSLevel> { psLevel2, psLevel3 };
    const auto ours = [&](const std::string &f) {
        for (const PSLevel level : levels) {
            Options opt;
            opt.level = level;
            opt.raster = raster;
            writeDocument(f, opt, discard, nullptr);
        }
    };
    // The reference writes once per level we write, so both sides do the
    // same number of documents.
    const auto reference = [&](const std::string &f) {
        std::vector<std::string> args;
        if (gs) {
            args = { gsRef, "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=ps2write", "-o", "/dev/null", f };
        } else {
            args = { "mutool", "convert", "-F", "ps", "-O", "resolution=300", "-o", "/dev/null", f };
        }
        return args;
    };
    const auto referenceTimes = [&](const std::string &f) {
        std::vector<std::string> args = reference(f);
        if (levels.size() == 2) {
            // Run twice through a shell, as ours writes twice.
            std::string command;
            for (const std::string &a : args) {
                command += "'" + a + "' ";
            }
            return std::vector<std::string> { "/bin/sh", "-c", command + ">/dev/null 2>&1; " + command + ">/dev/null 2>&1" };
        }
        return args;
    };
    runCorpusAgainstMutool(files, trivial, ours, referenceTimes);
    return 0;
}

int usage()
{
    std::fprintf(stderr, "usage: bench_ps [-level 1|2|3] [-raster] FILE OUT.ps\n       bench_ps [-raster] [-gs] [benchmark flags]\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    globalParams = std::make_unique<GlobalParams>();
    setErrorCallback(&quietErrors);
    Options opt;
    bool gs = false;
    std::vector<std::string> plain;
    std::vector<char *> benchArgs = { argv[0] };
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-raster") {
            opt.raster = true;
        } else if (arg == "-gs") {
            gs = true;
        } else if (arg == "-level" && i + 1 < argc) {
            const int l = std::atoi(argv[++i]);
            opt.level = l == 1 ? psLevel1 : l == 3 ? psLevel3 : psLevel2;
        } else if (arg.rfind("--", 0) == 0) {
            benchArgs.push_back(argv[i]);
        } else if (arg[0] != '-') {
            plain.push_back(arg);
        } else {
            return usage();
        }
    }
    if (plain.empty()) {
        int n = static_cast<int>(benchArgs.size());
        return runBenchmarks(n, benchArgs.data(), opt.raster, gs);
    }
    if (plain.size() != 2) {
        return usage();
    }
    FILE *f = std::fopen(plain[1].c_str(), "wb");
    if (!f) {
        return usage();
    }
    const bool ok = writeDocument(plain[0], opt, appendToFile, f);
    std::fclose(f);
    return ok ? 0 : 1;
}
