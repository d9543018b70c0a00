// Large documents with many objects and object streams, made at run time in
// a temporary folder: opening each and fetching every object in number
// order against `mutool show -g FILE grep` (which prints every object), and
// opening each and walking every page (boxes, then the font inventory of
// every page's resources) against `mutool info`. The documents are the
// largest corpus files rewritten with generated object streams, a long
// document concatenated from corpus pages, and pages that inherit one
// Resources dictionary with 300 form XObjects. Benchmarks are named
// "veldrin/fetch/FILE" against "mutool/fetch/FILE" (mutool show) and
// "veldrin/walk/FILE" against "mutool/walk/FILE" (mutool info); mutool runs
// as one process per file, so its times include its start-up.
// Arguments, after Google Benchmark's own: [repetitions (default 5, at least
// 2) [part of a file name: only the files whose names contain it; or the
// path of a PDF file: only that file]].
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <zlib.h>

#include "bench/BenchReporter.h"
#include "bench/BenchSupport.h"
#include "syntax/XRef.h"

namespace fs = std::filesystem;

namespace {

size_t openAndFetchAll(const std::string &path)
{
    PDFDoc doc(std::make_unique<GooString>(path));
    size_t fetched = 0;
    if (doc.isOk()) {
        XRef *xref = doc.getXRef();
        for (int i = 0; i < xref->getNumObjects(); ++i) {
            const XRefEntry *e = xref->getEntry(i, false);
            if (e->type == xrefEntryUncompressed || e->type == xrefEntryCompressed) {
                fetched += !xref->fetch(i, e->type == xrefEntryCompressed ? 0 : e->gen).isNull();
            }
        }
    }
    return fetched;
}

std::string deflated(const std::string &data)
{
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    std::string out(size, '\0');
    compress2(reinterpret_cast<Bytef *>(out.data()), &size, reinterpret_cast<const Bytef *>(data.data()), static_cast<uLong>(data.size()), 6);
    out.resize(size);
    return out;
}

// A document laid out the way pdfTeX writes: its objects sit in object
// streams of about 200 objects, but an object's number says little about
// which stream holds it (numbers are given out when an object is first
// referred to, the object is written later), so fetching in number order
// moves between a dozen object streams all the time. Each page has its
// dictionary and eight link annotations in object streams and a content
// stream of its own.
void writeInterleavedObjectStreams(const fs::path &out, int pages)
{
    constexpr int perPage = 10;
    constexpr int streamsPerBlock = 12;
    constexpr int blockSize = 200 * streamsPerBlock;
    const int firstObjStm = 3 + pages * perPage;
    std::vector<std::string> bodies(static_cast<size_t>(firstObjStm));
    std::vector<bool> inStream(static_cast<size_t>(firstObjStm), false);
    std::string kids;
    for (int p = 0; p < pages; ++p) {
        const int base = 3 + p * perPage;
        std::string annots;
        for (int a = 0; a < perPage - 2; ++a) {
            const int num = base + 2 + a;
            annots += std::to_string(num) + " 0 R ";
            bodies[num] = "<< /Type /Annot /Subtype /Link /Rect [" + std::to_string(72 + a) + " 700 200 " + std::to_string(712 + a) +
                    "] /Border [0 0 0] /A << /S /URI /URI (https://example.org/page" + std::to_string(p) + "/link" + std::to_string(a) + ") >> >>";
            inStream[num] = true;
        }
        bodies[base] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents " + std::to_string(base + 1) + " 0 R /Annots [" + annots + "] >>";
        inStream[base] = true;
        const std::string content = "BT /F1 12 Tf 72 720 Td (Page " + std::to_string(p + 1) + ") Tj ET";
        bodies[base + 1] = "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream";
        kids += std::to_string(base) + " 0 R ";
    }
    bodies[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    bodies[2] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>";

    // Compressed object j (in number order) goes to one of the dozen streams
    // of its block, chosen by a hash of j / 2.
    std::vector<std::vector<int>> streams;
    int compressed = 0;
    for (int num = 0; num < firstObjStm; ++num) {
        if (!inStream[num]) {
            continue;
        }
        const unsigned half = static_cast<unsigned>(compressed / 2) * 2654435761u;
        const size_t stream = static_cast<size_t>(compressed / blockSize * streamsPerBlock + static_cast<int>((half >> 16) % streamsPerBlock));
        streams.resize(std::max(streams.size(), stream + 1));
        streams[stream].push_back(num);
        ++compressed;
    }

    const int size = firstObjStm + static_cast<int>(streams.size()) + 1;
    struct Entry
    {
        int type = 0;
        long long field2 = 0;
        int field3 = 0;
    };
    std::vector<Entry> xref(static_cast<size_t>(size));
    xref[0] = { 0, 0, 65535 };
    std::string pdf = "%PDF-1.5\n%\xe2\xe3\xcf\xd3\n";
    for (int num = 1; num < firstObjStm; ++num) {
        if (!inStream[num]) {
            xref[num] = { 1, static_cast<long long>(pdf.size()), 0 };
            pdf += std::to_string(num) + " 0 obj\n" + bodies[num] + "\nendobj\n";
        }
    }
    for (size_t s = 0; s < streams.size(); ++s) {
        const int objStmNum = firstObjStm + static_cast<int>(s);
        std::string header;
        std::string objects;
        for (size_t i = 0; i < streams[s].size(); ++i) {
            const int num = streams[s][i];
            header += std::to_string(num) + " " + std::to_string(objects.size()) + " ";
            objects += bodies[num] + "\n";
            xref[num] = { 2, objStmNum, static_cast<int>(i) };
        }
        const std::string data = deflated(header + objects);
        xref[objStmNum] = { 1, static_cast<long long>(pdf.size()), 0 };
        pdf += std::to_string(objStmNum) + " 0 obj\n<< /Type /ObjStm /N " + std::to_string(streams[s].size()) + " /First " + std::to_string(header.size()) +
                " /Filter /FlateDecode /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream\nendobj\n";
    }
    const int xrefNum = size - 1;
    xref[xrefNum] = { 1, static_cast<long long>(pdf.size()), 0 };
    std::string rows;
    for (const Entry &e : xref) {
        rows.push_back(static_cast<char>(e.type));
        for (int shift = 24; shift >= 0; shift -= 8) {
            rows.push_back(static_cast<char>((e.field2 >> shift) & 0xff));
        }
        rows.push_back(static_cast<char>((e.field3 >> 8) & 0xff));
        rows.push_back(static_cast<char>(e.field3 & 0xff));
    }
    const std::string data = deflated(rows);
    const long long xrefOffset = xref[xrefNum].field2;
    pdf += std::to_string(xrefNum) + " 0 obj\n<< /Type /XRef /Size " + std::to_string(size) + " /W [1 4 2] /Root 1 0 R /Filter /FlateDecode /Length " +
            std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream\nendobj\nstartxref\n" + std::to_string(xrefOffset) + "\n%%EOF\n";
    std::ofstream(out, std::ios::binary) << pdf;
}

// A document of `pages` pages under one Pages node whose Resources hold
// `forms` form XObjects, each with resources of its own; every page draws a
// few of them.
void writeInheritedResources(const fs::path &out, int pages, int forms)
{
    std::string pdf = "%PDF-1.5\n";
    std::vector<size_t> offsets;
    auto begin = [&](size_t num) {
        offsets.resize(std::max(offsets.size(), num + 1));
        offsets[num] = pdf.size();
        pdf += std::to_string(num) + " 0 obj\n";
    };
    const int formsFirst = 4;
    const int pagesFirst = formsFirst + forms;
    begin(1);
    pdf += "<< /Type /Catalog /Pages 2 0 R >>\nendobj\n";
    begin(3);
    pdf += "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>\nendobj\n";
    for (int i = 0; i < forms; ++i) {
        const std::string content = "BT /F1 8 Tf 0 0 Td (form " + std::to_string(i) + ") Tj ET";
        begin(static_cast<size_t>(formsFirst + i));
        pdf += "<< /Type /XObject /Subtype /Form /BBox [0 0 100 20] /Resources << /Font << /F1 3 0 R >> /ProcSet [/PDF /Text] >> /Length " +
                std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream\nendobj\n";
    }
    std::string xobjects;
    for (int i = 0; i < forms; ++i) {
        xobjects += "/Fx" + std::to_string(i) + " " + std::to_string(formsFirst + i) + " 0 R ";
    }
    for (int p = 0; p < pages; ++p) {
        const int contentNum = pagesFirst + 2 * p + 1;
        begin(static_cast<size_t>(pagesFirst + 2 * p));
        pdf += "<< /Type /Page /Parent 2 0 R /Contents " + std::to_string(contentNum) + " 0 R >>\nendobj\n";
        std::string content;
        for (int k = 0; k < 3; ++k) {
            content += "q 1 0 0 1 72 " + std::to_string(100 + 30 * k) + " cm /Fx" + std::to_string((p * 7 + k) % forms) + " Do Q\n";
        }
        begin(static_cast<size_t>(contentNum));
        pdf += "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "endstream\nendobj\n";
    }
    std::string kids;
    for (int p = 0; p < pages; ++p) {
        kids += std::to_string(pagesFirst + 2 * p) + " 0 R ";
    }
    begin(2);
    pdf += "<< /Type /Pages /MediaBox [0 0 612 792] /Resources << /XObject << " + xobjects + ">> /Font << /F1 3 0 R >> >> /Kids [" + kids +
            "] /Count " + std::to_string(pages) + " >>\nendobj\n";
    const size_t xrefOffset = pdf.size();
    pdf += "xref\n0 " + std::to_string(offsets.size()) + "\n0000000000 65535 f \n";
    for (size_t i = 1; i < offsets.size(); ++i) {
        char line[24];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", offsets[i]);
        pdf += line;
    }
    pdf += "trailer\n<< /Size " + std::to_string(offsets.size()) + " /Root 1 0 R >>\nstartxref\n" + std::to_string(xrefOffset) + "\n%%EOF\n";
    std::ofstream(out, std::ios::binary) << pdf;
}

// The documents of the set, written into dir; files qpdf could not make are
// left out.
std::vector<fs::path> makeDocuments(const fs::path &dir)
{
    const fs::path corpus = VELDRIN_CORPUS_DIR;
    const char *largest[] = { "pdfjs/bug1978317.pdf", "sample-files/009-pdflatex-geotopo/GeoTopo-komprimiert.pdf", "pdfjs/freeculture.pdf",
                              "pdfjs/tracemonkey_with_annotations.pdf", "pdfjs/issue12963.pdf", "pdfjs/TAMReview.pdf" };
    std::vector<fs::path> docs;
    auto qpdf = [&](std::vector<std::string> args, const fs::path &out) {
        args.insert(args.begin(), "qpdf");
        args.push_back(out.string());
        const int status = runQuietly(args);
        // Exit status 3 is qpdf's "done, with warnings".
        if (status != -1 && WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 3) && fs::exists(out)) {
            docs.push_back(out);
        }
    };
    for (const char *name : largest) {
        qpdf({ "--object-streams=generate", (corpus / name).string() }, dir / ("objstm-" + fs::path(name).filename().string()));
    }

    std::vector<std::string> concat { "--empty", "--object-streams=generate", "--pages" };
    for (int copy = 0; copy < 4; ++copy) {
        for (const char *name : { "sample-files/009-pdflatex-geotopo/GeoTopo-komprimiert.pdf", "pdfjs/freeculture.pdf", "pdfjs/tracemonkey_with_annotations.pdf",
                                  "pdfjs/TAMReview.pdf" }) {
            concat.push_back((corpus / name).string());
        }
    }
    concat.push_back("--");
    qpdf(concat, dir / "concatenated.pdf");

    writeInterleavedObjectStreams(dir / "interleaved.pdf", 1600);
    if (runQuietly({ "qpdf", "--check", (dir / "interleaved.pdf").string() }) == 0) {
        docs.push_back(dir / "interleaved.pdf");
    }

    writeInheritedResources(dir / "inherited-plain.pdf", 1500, 300);
    qpdf({ "--object-streams=generate", (dir / "inherited-plain.pdf").string() }, dir / "inherited-resources.pdf");
    return docs;
}

// One pass per repetition: a pass over a large file takes long enough, and
// mutool runs as a process per pass.
void largeDocRuns(benchmark::internal::Benchmark *b, int repetitions)
{
    b->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(repetitions)->ComputeStatistics("min", fastestRun)->DisplayAggregatesOnly(true);
}

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    // Google Benchmark computes no fastest or median of a single run.
    const int repetitions = argc > 1 ? std::max(2, std::atoi(argv[1])) : benchRepetitions;
    std::string pattern = (fs::temp_directory_path() / "veldrin-largedocs-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        std::fprintf(stderr, "cannot make a temporary folder\n");
        return 1;
    }
    const fs::path dir = pattern;
    const bool givenFile = argc > 2 && fs::is_regular_file(argv[2]);
    const std::vector<fs::path> docs = givenFile ? std::vector<fs::path> { argv[2] } : makeDocuments(dir);
    const std::string only = argc > 2 && !givenFile ? argv[2] : "";
    setErrorCallback(&quietErrors);
    for (const fs::path &doc : docs) {
        const std::string name = doc.filename().string();
        if (name.find(only) == std::string::npos) {
            continue;
        }
        const std::string path = doc.string();
        const double kilobytes = static_cast<double>(fs::file_size(doc)) / 1024;
        auto add = [&](const std::string &benchName, auto run) {
            largeDocRuns(benchmark::RegisterBenchmark(benchName.c_str(), [run, kilobytes](benchmark::State &state) {
                for (auto _ : state) {
                    run();
                }
                state.counters["KB"] = kilobytes;
            }), repetitions);
        };
        add("veldrin/fetch/" + name, [path] { benchmark::DoNotOptimize(openAndFetchAll(path)); });
        add("mutool/fetch/" + name, [path] { runQuietly({ "mutool", "show", "-g", path, "grep" }); });
        add("veldrin/walk/" + name, [path] { benchmark::DoNotOptimize(openAndWalkPages(path, true)); });
        add("mutool/walk/" + name, [path] { runQuietly({ "mutool", "info", path }); });
    }
    BenchReporter reporter("veldrin", "mutool");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    setErrorCallback(nullptr);
    fs::remove_all(dir);
    return 0;
}
