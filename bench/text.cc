// Text extraction in reading order of every corpus page to a sink that
// drops the bytes, against `mutool draw -F txt` on the same files in the
// same run (bomb_giant.pdf aside): "veldrin/corpus" against
// "mutool/corpus", one mutool process per file, and "mutool-startup/corpus"
// (mutool on a one-page file as often) for the row with MuPDF's start-up
// taken out. After the table: per-page times of hostile pages (10^5 words
// on one baseline; 10^4 blocks on a grid, in staggered columns, in
// staggered columns cut by a block across both, a ragged column, a skewed
// grid, a skewed column and one row) at several sizes, to show how they
// grow.
//
// Given a file name (and optionally a page number) instead, it prints that
// text to standard output: `bench_text FILE [PAGE]` (`bench_text --layout
// FILE [PAGE]` in physical layout); `bench_text --hostile` prints only the
// hostile pages' times, and `bench_text --write-hostile DIR` writes them as
// files (5,000 to 40,000 blocks or words) for runs of other builds.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchReporter.h"
#include "bench/BenchSupport.h"
#include "fonts/GlobalParams.h"
#include "syntax/Stream.h"
#include "text/TextOutputDev.h"

namespace {

void dropText(void *, const char *, int) { }

void writeStdout(void *, const char *text, int len)
{
    std::fwrite(text, 1, static_cast<size_t>(len), stdout);
}

void extractAll(PDFDoc *doc, TextWriteCallback sink, int first, int last, bool physLayout = false)
{
    int sinkData = 0;
    TextOutputDev dev(sink, &sinkData, physLayout, 0, false);
    for (int n = first; n <= last; ++n) {
        doc->displayPage(&dev, n, 72, 72, 0, false, true, false);
    }
}

void extractFile(const std::string &path)
{
    auto doc = std::make_unique<PDFDoc>(std::make_unique<GooString>(path));
    if (doc->isOk() && doc->getNumPages() > 0) {
        extractAll(doc.get(), &dropText, 1, doc->getNumPages());
    }
}

std::vector<std::string> mutoolText(const std::string &path)
{
    return { "mutool", "draw", "-F", "txt", "-o", "/dev/null", path };
}

// A one-page file with the given content stream.
std::string onePageFile(const std::string &content, int width, int height)
{
    std::string pdf = "%PDF-1.7\n";
    std::vector<long long> offsets;
    auto add = [&](const std::string &body) {
        offsets.push_back(static_cast<long long>(pdf.size()));
        pdf += std::to_string(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
    };
    add("<< /Type /Catalog /Pages 2 0 R >>");
    add("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(width) + " " + std::to_string(height) + "] /Contents 4 0 R /Resources << /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >> >>");
    add("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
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

// n words of two letters on one baseline, a small gap after each.
std::string oneBaseline(int n)
{
    std::string c = "BT /F1 3 Tf 1 0 0 1 0 100 Tm\n";
    for (int i = 0; i < n; ++i) {
        c += "(ab) Tj 4 0 Td\n";
    }
    return c + "ET";
}

// n separate blocks on a grid.
std::string manyBlocks(int n)
{
    std::string c = "BT /F1 10 Tf\n";
    const int side = 100;
    for (int i = 0; i < n; ++i) {
        c += "1 0 0 1 " + std::to_string(100 + (i % side) * 150) + " " + std::to_string(100 + (i / side) * 60) + " Tm (word) Tj\n";
    }
    return c + "ET";
}

// Two columns of n / 2 blocks each, the right one's rows a little lower
// but still beside the left one's: the columns stay apart, and the blocks
// of one column lie between the rows of the other.
std::string staggeredColumns(int n)
{
    std::string c = "BT /F1 10 Tf\n";
    for (int i = 0; i < n; ++i) {
        const int row = i / 2;
        const int y = 100 + row * 30 + (i % 2) * 7;
        c += "1 0 0 1 " + std::to_string(i % 2 ? 400 : 100) + " " + std::to_string(y) + " Tm (word word) Tj\n";
    }
    return c + "ET";
}

// The staggered columns cut in two by a block across both halfway down:
// each half's blocks have that block between them and the other half's.
std::string splitColumns(int n)
{
    std::string c = "BT /F1 10 Tf\n";
    const int rows = n / 2;
    int y = 100;
    for (int row = 0; row < rows; ++row) {
        if (row == rows / 2) {
            c += "1 0 0 1 100 " + std::to_string(y + 10) + " Tm (";
            for (int k = 0; k < 10; ++k) {
                c += "across both columns ";
            }
            c += ") Tj\n";
            y += 40;
        }
        c += "1 0 0 1 100 " + std::to_string(y) + " Tm (word word) Tj\n";
        c += "1 0 0 1 400 " + std::to_string(y + 7) + " Tm (word word) Tj\n";
        y += 30;
    }
    return c + "ET";
}

// n blocks in one column, ragged right: every width differs from the next.
std::string raggedColumn(int n)
{
    std::string c = "BT /F1 10 Tf\n";
    for (int i = 0; i < n; ++i) {
        c += "1 0 0 1 100 " + std::to_string(100 + i * 30) + " Tm (" + std::string(static_cast<size_t>(1 + i % 23), 'w') + ") Tj\n";
    }
    return c + "ET";
}

// The block grid drawn with a shear, as a skewed scan: each row starts a
// little further right, so no two blocks of a column share a start.
std::string skewedGrid(int n)
{
    std::string c = "BT /F1 10 Tf\n";
    const int side = 100;
    char pos[64];
    for (int i = 0; i < n; ++i) {
        std::snprintf(pos, sizeof pos, "%.2f %d", 100 + (i % side) * 150 + (i / side) * 0.05, 100 + (i / side) * 60);
        c += std::string("1 0 0 1 ") + pos + " Tm (word) Tj\n";
    }
    return c + "ET";
}

// n blocks in one column drawn with a little shear: every start and end
// differs, and each block overlaps nearly every block below it.
std::string skewedColumn(int n)
{
    std::string c = "BT /F1 10 Tf\n";
    char pos[64];
    for (int i = 0; i < n; ++i) {
        std::snprintf(pos, sizeof pos, "%.3f %d", 100 + i * 0.003, 100 + i * 30);
        c += std::string("1 0 0 1 ") + pos + " Tm (" + std::string(static_cast<size_t>(1 + i % 23), 'w') + ") Tj\n";
    }
    return c + "ET";
}

// n separate blocks side by side on one row.
std::string oneRow(int n)
{
    std::string c = "BT /F1 10 Tf\n";
    for (int i = 0; i < n; ++i) {
        c += "1 0 0 1 " + std::to_string(100 + i * 60) + " 100 Tm (word) Tj\n";
    }
    return c + "ET";
}

struct HostilePage
{
    const char *name;
    std::string (*content)(int);
    // Page size for n blocks or words.
    int (*width)(int);
    int (*height)(int);
};

const HostilePage hostilePages[] = {
    { "words on one baseline", oneBaseline, [](int n) { return 4 * n + 100; }, [](int) { return 200; } },
    { "blocks", manyBlocks, [](int) { return 15200; }, [](int n) { return 100 + 60 * (n / 100 + 1); } },
    { "blocks in staggered columns", staggeredColumns, [](int) { return 600; }, [](int n) { return 200 + 15 * n; } },
    { "blocks in split columns", splitColumns, [](int) { return 600; }, [](int n) { return 300 + 15 * n; } },
    { "blocks in a ragged column", raggedColumn, [](int) { return 400; }, [](int n) { return 200 + 30 * n; } },
    { "blocks on a skewed grid", skewedGrid, [](int n) { return 15200 + n / 10; }, [](int n) { return 100 + 60 * (n / 100 + 1); } },
    { "blocks in a skewed column", skewedColumn, [](int) { return 600; }, [](int n) { return 200 + 30 * n; } },
    { "blocks on one row", oneRow, [](int n) { return 200 + 60 * n; }, [](int) { return 200; } },
};

double pageSeconds(const std::string &content, int width, int height)
{
    const std::string pdf = onePageFile(content, width, height);
    auto doc = std::make_unique<PDFDoc>(new AutoFreeMemStream(std::vector<char>(pdf.begin(), pdf.end()), Object::null()));
    double best = 1e9;
    for (int r = 0; r < 3; ++r) {
        const auto start = std::chrono::steady_clock::now();
        extractAll(doc.get(), &dropText, 1, 1);
        best = std::min(best, secondsSince(start));
    }
    return best;
}

void printHostilePages()
{
    std::printf("\nhostile pages (fastest of 3, ms):\n");
    for (const HostilePage &page : hostilePages) {
        const bool words = page.content == oneBaseline;
        const std::vector<int> sizes = words ? std::vector<int> { 50000, 100000 } : std::vector<int> { 5000, 10000, 20000 };
        for (int n : sizes) {
            std::printf("  %6d %-28s %9.1f\n", n, page.name, pageSeconds(page.content(n), page.width(n), page.height(n)) * 1000);
        }
    }
}

// Writes the hostile pages as files into dir, for runs of other builds.
int writeHostilePages(const char *dir)
{
    int k = 0;
    for (const HostilePage &page : hostilePages) {
        ++k;
        for (int n : { 5000, 10000, 20000, 40000 }) {
            const std::string path = std::string(dir) + "/hostile-" + std::to_string(k) + "-" + std::to_string(n) + ".pdf";
            const std::string pdf = onePageFile(page.content(n), page.width(n), page.height(n));
            FILE *f = std::fopen(path.c_str(), "wb");
            if (!f || std::fwrite(pdf.data(), 1, pdf.size(), f) != pdf.size() || std::fclose(f) != 0) {
                std::fprintf(stderr, "cannot write %s\n", path.c_str());
                return 1;
            }
        }
    }
    return 0;
}

int printText(const char *path, const char *pageArg, bool physLayout)
{
    auto doc = std::make_unique<PDFDoc>(std::make_unique<GooString>(path));
    if (!doc->isOk()) {
        std::fprintf(stderr, "cannot open %s (error %d)\n", path, doc->getErrorCode());
        return 1;
    }
    int first = 1, last = doc->getNumPages();
    if (pageArg) {
        first = last = std::atoi(pageArg);
        if (first < 1 || first > doc->getNumPages()) {
            std::fprintf(stderr, "no page %s in %s (%d pages)\n", pageArg, path, doc->getNumPages());
            return 1;
        }
    }
    extractAll(doc.get(), &writeStdout, first, last, physLayout);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc >= 2 && std::strncmp(argv[1], "--", 2) != 0) {
        globalParams = std::make_unique<GlobalParams>();
        return printText(argv[1], argc >= 3 ? argv[2] : nullptr, false);
    }
    if (argc >= 3 && std::strcmp(argv[1], "--layout") == 0) {
        globalParams = std::make_unique<GlobalParams>();
        return printText(argv[2], argc >= 4 ? argv[3] : nullptr, true);
    }
    if (argc >= 3 && std::strcmp(argv[1], "--write-hostile") == 0) {
        return writeHostilePages(argv[2]);
    }
    if (argc >= 2 && std::strcmp(argv[1], "--hostile") == 0) {
        globalParams = std::make_unique<GlobalParams>();
        setErrorCallback(&quietErrors);
        printHostilePages();
        setErrorCallback(nullptr);
        return 0;
    }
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

    runCorpusAgainstMutool(files, trivial, extractFile, mutoolText);
    printHostilePages();
    setErrorCallback(nullptr);
    return 0;
}
