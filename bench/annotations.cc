// Annotations against `mutool run` scripts on the same files in the same run.
// "lists": every corpus file with an Annots entry (not encrypted), each
// page's annotation list and the common values (subtype, flags, contents,
// rectangle, colour, border) read; MuPDF reads the same through
// page.getAnnotations() in one process over the whole list. "remove/<file>":
// every annotation of the file removed and the file saved incrementally.
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "annotations/Annot.h"
#include "annotations/Annots.h"
#include "bench/BenchReporter.h"
#include "bench/BenchSupport.h"
#include "document/Page.h"
#include "fonts/GlobalParams.h"

namespace {

// The path list ends in a newline, so split leaves an empty last entry, which the first test
// skips. Separate try blocks keep one getter that throws, say for a type without a colour, from
// losing the other values of that annotation.
const char *listScript = R"(var list = read(scriptArgs[0]).split("\n");
var total = 0;
for (var f = 0; f < list.length; ++f) {
  if (!list[f]) continue;
  var doc;
  try { doc = new PDFDocument(list[f]); } catch (e) { continue; }
  var n = doc.countPages();
  for (var i = 0; i < n; ++i) {
    var annots;
    try { annots = doc.loadPage(i).getAnnotations(); } catch (e) { continue; }
    for (var j = 0; j < annots.length; ++j) {
      var a = annots[j];
      try { total += a.getType().length + a.getFlags() + a.getContents().length + a.getBounds()[2]; } catch (e) {}
      try { total += a.getColor().length; } catch (e) {}
      try { total += a.getBorderWidth(); } catch (e) {}
    }
  }
}
print(total);
)";

// The annotation array is fetched once per page, before any deletion, so the index can walk it
// upwards while the page's own list shrinks.
const char *removeScript = R"(var doc = new PDFDocument(scriptArgs[0]);
var n = doc.countPages();
for (var i = 0; i < n; ++i) {
  var page = doc.loadPage(i);
  var annots = page.getAnnotations();
  for (var j = 0; j < annots.length; ++j) page.deleteAnnotation(annots[j]);
}
doc.save(scriptArgs[1], "incremental");
)";

// The process id keeps simultaneous runs apart. The temporary stream is destroyed at the end of
// its statement, so the text is flushed and the file closed before the path is handed to anyone.
std::string writeTemp(const std::string &name, const std::string &text)
{
    const std::string path = "/tmp/veldrin-bench-annots-" + std::to_string(getpid()) + "-" + name;
    std::ofstream(path) << text;
    return path;
}

// Stops at the first page whose entry is not null. The entry's contents are not examined, so an
// empty array counts as well.
bool hasAnnotations(const std::string &path)
{
    auto doc = std::make_unique<PDFDoc>(std::make_unique<GooString>(path));
    if (!doc->isOk() || doc->isEncrypted()) {
        return false;
    }
    for (int p = 1; p <= doc->getNumPages(); ++p) {
        Page *page = doc->getPage(p);
        if (page && !page->getAnnotsObjectNF().isNull()) {
            return true;
        }
    }
    return false;
}

// Opens the document anew on each call, so parsing is part of the measured time, as it is in the
// script. A file that does not open adds 0.
double readLists(const std::string &path)
{
    double total = 0;
    auto doc = std::make_unique<PDFDoc>(std::make_unique<GooString>(path));
    if (!doc->isOk()) {
        return total;
    }
    for (int p = 1; p <= doc->getNumPages(); ++p) {
        Page *page = doc->getPage(p);
        if (!page) {
            continue;
        }
        for (Annot *annot : page->getAnnots()->getAnnots()) {
            Object subtype = annot->getDictObject().dictLookup("Subtype");
            // The sum only forces the values to be read. A named subtype, flags 4, ten bytes of
            // contents and a right edge at 200 add 1 + 4 + 10 + 200 = 215. The script adds the
            // length of the type name instead of 1, so the two totals are not comparable.
            total += (subtype.isName() ? 1 : 0) + annot->getFlags() + annot->getContents()->size() + annot->getXMax();
            if (annot->getColor()) {
                total += annot->getColor()->getLength();
            }
            if (annot->getBorder()) {
                total += annot->getBorder()->lineWidth();
            }
        }
    }
    return total;
}

void removeAll(const std::string &path, const std::string &out)
{
    auto doc = std::make_unique<PDFDoc>(std::make_unique<GooString>(path));
    for (int p = 1; p <= doc->getNumPages(); ++p) {
        Page *page = doc->getPage(p);
        if (!page) {
            continue;
        }
        Annots *annots = page->getAnnots();
        // Removing shortens the list, so the entry at index 0 is taken until none is left: three
        // annotations mean three removals at index 0. Counting an index upwards would skip every
        // second one.
        while (annots->getNumAnnots() > 0) {
            page->removeAnnot(annots->getAnnot(0));
        }
    }
    // Writing to a separate path leaves the input as it was, so the next iteration finds the same
    // annotations to remove.
    doc->saveAs(GooString(out), standardWrite);
}

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    globalParams = std::make_unique<GlobalParams>();
    setErrorCallback(&quietErrors);

    std::vector<std::string> files;
    std::string listText;
    // The selection is made once, before any timing, and gives both programs the same files in the
    // same order.
    for (const std::string &f : benchCorpusFiles()) {
        if (hasAnnotations(f)) {
            files.push_back(f);
            listText += f + "\n";
        }
    }
    std::printf("files with annotations: %zu\n", files.size());
    const std::string listFile = writeTemp("files.txt", listText);
    const std::string listJs = writeTemp("list.js", listScript);
    const std::string removeJs = writeTemp("remove.js", removeScript);
    // Created empty to have a path; both removal benchmarks write their result over it.
    const std::string out = writeTemp("out.pdf", "");

    // Stores to a volatile cannot be dropped, which keeps the results of readLists in use.
    volatile double sink = 0;
    // Capturing by reference works here because the files, paths and sink live in main until
    // RunSpecifiedBenchmarks has returned.
    benchmark::RegisterBenchmark("veldrin/lists", [&](benchmark::State &state) {
        for (auto _ : state) {
            for (const std::string &f : files) {
                sink = sink + readLists(f);
            }
        }
    })->Apply(comparedCorpusRuns);
    benchmark::RegisterBenchmark("mutool/lists", [&](benchmark::State &state) {
        for (auto _ : state) {
            // One process serves the whole list, so its start-up is counted once per iteration and
            // not once per file.
            runQuietly({ "mutool", "run", listJs, listFile });
        }
    })->Apply(comparedCorpusRuns);

    const std::string corpus = VELDRIN_CORPUS_DIR;
    for (const std::string name : { "pdfjs/issue12963.pdf", "qpdf/qpdf/overlay-copy-annotations.pdf" }) {
        const std::string path = corpus + "/" + name;
        // Captured by value, unlike above: path and name end with each pass of this loop, long
        // before the benchmark runs.
        benchmark::RegisterBenchmark(("veldrin/remove/" + name).c_str(), [=](benchmark::State &state) {
            for (auto _ : state) {
                removeAll(path, out);
            }
        })->Apply(comparedRuns);
        benchmark::RegisterBenchmark(("mutool/remove/" + name).c_str(), [=](benchmark::State &state) {
            for (auto _ : state) {
                runQuietly({ "mutool", "run", removeJs, path, out });
            }
        })->Apply(comparedRuns);
    }

    BenchReporter reporter("veldrin", "mutool");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // The scripts and the list are read in every mutool iteration, so they can go only after the
    // benchmarks have run.
    for (const std::string &path : { listFile, listJs, removeJs, out }) {
        std::remove(path.c_str());
    }
    setErrorCallback(nullptr);
    return 0;
}
