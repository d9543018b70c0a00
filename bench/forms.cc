// Form fields against pdf.js and `mutool run` on the same files in the same
// run, one process per side over the whole list.
// "read": every corpus file whose AcroForm has Fields; each terminal field's
// name, type and value and each widget's rectangle read. pdf.js reads the
// same through getFieldObjects (one node process), MuPDF through every
// page's getWidgets() (one mutool process).
// "fill/<file>": every text field of the ten forms with the most text fields
// gets a new value (appearance regenerated), saved incrementally; MuPDF sets
// the same through setTextValue and update() and saves incrementally too.
// Peak memory of each side is measured in a child process after the run.
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <unistd.h>
#include <vector>

#include "bench/BenchReporter.h"
#include "bench/BenchSupport.h"
#include "document/Catalog.h"
#include "document/Page.h"
#include "fonts/GlobalParams.h"
#include "forms/Form.h"
#include "tests/support/ToolRunner.h"

namespace {

// The list file ends in a newline, so its last entry is empty and skipped. The lengths and the
// right edge of each rectangle are summed to make the script really fetch them. A file, page or
// widget that throws is skipped without ending the run.
const char *readScriptMutool = R"(var list = read(scriptArgs[0]).split("\n");
var total = 0;
for (var f = 0; f < list.length; ++f) {
  if (!list[f]) continue;
  var doc;
  try { doc = new PDFDocument(list[f]); } catch (e) { continue; }
  var n = doc.countPages();
  for (var i = 0; i < n; ++i) {
    var widgets;
    try { widgets = doc.loadPage(i).getWidgets(); } catch (e) { continue; }
    for (var j = 0; j < widgets.length; ++j) {
      var w = widgets[j];
      try { total += w.getFieldType().length + String(w.getValue()).length + w.getRect()[2]; } catch (e) {}
    }
  }
}
print(total);
)";

// Node script; argv: pdf.js folder, list file.
const char *readScriptPdfjs = R"(import { readFileSync } from "fs";
import { pathToFileURL } from "url";
const [pdfjsDir, listFile] = process.argv.slice(2);
const pdfjs = await import(pathToFileURL(pdfjsDir + "/node_modules/pdfjs-dist/legacy/build/pdf.mjs").href);
let total = 0;
for (const file of readFileSync(listFile, "utf8").split("\n")) {
  if (!file) continue;
  try {
    const data = new Uint8Array(readFileSync(file));
    const doc = await pdfjs.getDocument({ data, verbosity: 0, isEvalSupported: false, useSystemFonts: false }).promise;
    const fields = (await doc.getFieldObjects()) || {};
    for (const [name, widgets] of Object.entries(fields)) {
      for (const w of widgets) {
        total += name.length + String(w.type).length + String(w.value).length + (w.rect ? w.rect[2] : 0);
      }
    }
    await doc.destroy();
  } catch (e) {}
}
console.log(total);
)";

// The arguments are the input and the output path. The flag test leaves out read-only fields, as
// isReadOnly does in fillTextFields, and a widget that throws does not stop the others.
const char *fillScriptMutool = R"(var doc = new PDFDocument(scriptArgs[0]);
var n = doc.countPages();
for (var i = 0; i < n; ++i) {
  var widgets = doc.loadPage(i).getWidgets();
  for (var j = 0; j < widgets.length; ++j) {
    var w = widgets[j];
    try {
      if (w.getFieldType() == "text" && !(w.getFieldFlags() & 1)) { w.setTextValue("Filled 123"); w.update(); }
    } catch (e) {}
  }
}
doc.save(scriptArgs[1], "incremental");
)";

// Shared by readField and countTextFields. Roots start at depth 0, so levels 0 to 64 are visited
// and anything deeper counts as 0, which also ends a field tree that loops.
constexpr int maxFieldDepth = 64;

// Used for scripts, the file list and an empty output file alike. The process id in the name
// separates runs going on at once, and the stream is closed before the path is returned.
std::string writeTemp(const std::string &name, const std::string &text)
{
    const std::string path = "/tmp/veldrin-bench-forms-" + std::to_string(getpid()) + "-" + name;
    std::ofstream(path) << text;
    return path;
}

// The catalog's AcroForm has a non-empty Fields array.
bool hasFields(const std::string &path)
{
    PDFDoc doc(std::make_unique<GooString>(path));
    if (!doc.isOk()) {
        return false;
    }
    Object *acroForm = doc.getCatalog()->getAcroForm();
    // A catalog whose AcroForm is missing or is not a dictionary counts as having no form, so the
    // lookup below is made on a dictionary only.
    if (!acroForm->isDict()) {
        return false;
    }
    Object fields = acroForm->dictLookup("Fields");
    return fields.isArray() && fields.arrayGetLength() > 0;
}

// Reads one field and everything below it. The returned sum has no meaning of its own; it depends
// on every value read, so that none of the reads can be left out.
double readField(FormField *field, int depth)
{
    if (!field || depth > maxFieldDepth) {
        return 0;
    }
    double total = 0;
    // An inner node adds nothing itself. Its part of the name is still read, through the fully
    // qualified names of the terminal fields under it.
    if (!field->isTerminal()) {
        for (int i = 0; i < field->getNumChildren(); ++i) {
            total += readField(field->getChildren(i), depth + 1);
        }
        return total;
    }
    const GooString *name = field->getFullyQualifiedName();
    total += (name ? name->size() : 0) + field->getType();
    // Stays null for buttons and for types without a branch here. A text field with a name of 4
    // bytes, content of 10 and one widget ending at x = 200 adds 4 + 10 + 200 plus the number of
    // its type.
    const GooString *value = nullptr;
    if (field->getType() == formText) {
        value = static_cast<FormFieldText *>(field)->getContent();
    } else if (field->getType() == formChoice) {
        value = static_cast<FormFieldChoice *>(field)->getSelectedChoice();
    } else if (field->getType() == formButton) {
        // A button has no text value to measure, so its appearance state is fetched and counts as
        // 1 when present.
        const char *state = static_cast<FormFieldButton *>(field)->getAppearanceState();
        total += state ? 1 : 0;
    }
    total += value ? value->size() : 0;
    for (int w = 0; w < field->getNumWidgets(); ++w) {
        double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
        field->getWidget(w)->getRect(&x1, &y1, &x2, &y2);
        // Only the right edge is added, the same element [2] that the two scripts take from their
        // rectangles.
        total += x2;
    }
    return total;
}

// Parses the file anew on each call, so opening is part of the time, as it is in the scripts. A
// file that fails to open or has no form leaves form null and gives 0.
double readFields(const std::string &path)
{
    PDFDoc doc(std::make_unique<GooString>(path));
    Form *form = doc.isOk() ? doc.getCatalog()->getForm() : nullptr;
    double total = 0;
    for (int i = 0; form && i < form->getNumFields(); ++i) {
        total += readField(form->getRootField(i), 0);
    }
    return total;
}

// Counts text fields without reading their values, which keeps the choice of files apart from the
// measured work. Inner nodes return the sum over their children.
int countTextFields(FormField *field, int depth)
{
    if (!field || depth > maxFieldDepth) {
        return 0;
    }
    if (field->isTerminal()) {
        return field->getType() == formText ? 1 : 0;
    }
    int n = 0;
    for (int i = 0; i < field->getNumChildren(); ++i) {
        n += countTextFields(field->getChildren(i), depth + 1);
    }
    return n;
}

// Text fields of a form whose appearances are its own (with NeedAppearances
// the viewer redraws them, and neither side regenerates the same way).
int fillableTextFields(const std::string &path)
{
    PDFDoc doc(std::make_unique<GooString>(path));
    // 0 means the file is not used for filling. It can still be in the read list, because
    // hasFields does not test for encryption or NeedAppearances.
    if (!doc.isOk() || doc.isEncrypted()) {
        return 0;
    }
    Form *form = doc.getCatalog()->getForm();
    if (!form || form->getNeedAppearances()) {
        return 0;
    }
    int n = 0;
    for (int i = 0; i < form->getNumFields(); ++i) {
        n += countTextFields(form->getRootField(i), 0);
    }
    return n;
}

// Loads the document, sets the value page by page and writes the result to out, which is
// overwritten by each call. The source file is reloaded every time, so each iteration starts from
// the unfilled form.
void fillTextFields(const std::string &path, const std::string &out)
{
    // "Filled 123" as UTF-16BE text with its byte-order mark.
    static const std::string value("\xFE\xFF\0F\0i\0l\0l\0e\0d\0 \0" "1\0" "2\0" "3", 22);
    PDFDoc doc(std::make_unique<GooString>(path));
    // Pages are numbered from 1. A page that cannot be had gives no widgets and is skipped.
    for (int p = 1; doc.isOk() && p <= doc.getNumPages(); ++p) {
        Page *page = doc.getPage(p);
        std::unique_ptr<FormPageWidgets> widgets = page ? page->getFormWidgets() : nullptr;
        for (int i = 0; widgets && i < widgets->getNumWidgets(); ++i) {
            FormWidget *widget = widgets->getWidget(i);
            if (widget->getType() == formText && !widget->isReadOnly()) {
                // The static cast relies on the type test just above; a widget of another type
                // must not get here.
                static_cast<FormWidgetText *>(widget)->setContent(std::make_unique<GooString>(value));
            }
        }
    }
    doc.saveAs(GooString(out), standardWrite);
}

// The pdf.js table beside the mutool one: a second reporter sees the same
// runs with its console output dropped, and prints only its ratio table.
class FormsReporter : public BenchReporter
{
public:
    // A stream built on a null buffer is in a failed state and discards what is written to it.
    // pdfjs is declared before dropped and so is constructed first, which is why the streams are
    // set in the body, when both exist.
    FormsReporter() : BenchReporter("veldrin", "mutool"), pdfjs("veldrin", "pdfjs"), dropped(nullptr)
    {
        pdfjs.SetOutputStream(&dropped);
        pdfjs.SetErrorStream(&dropped);
    }

    // The return value tells the library whether to go on with the runs. Only the answer of the
    // base reporter counts.
    bool ReportContext(const Context &context) override
    {
        pdfjs.ReportContext(context);
        return BenchReporter::ReportContext(context);
    }

    // Both reporters must get each batch of runs, since each builds its own comparison from them.
    void ReportRuns(const std::vector<Run> &runs) override
    {
        pdfjs.ReportRuns(runs);
        BenchReporter::ReportRuns(runs);
    }

    // The base finishes first, so the mutool table is printed above the pdf.js one.
    void Finalize() override
    {
        BenchReporter::Finalize();
        pdfjs.Finalize();
    }

private:
    BenchReporter pdfjs;
    std::ostream dropped;
};

// On Linux ru_maxrss is already in kilobytes, so no conversion is needed.
long peakKB(const rusage &usage)
{
    return usage.ru_maxrss;
}

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    globalParams = std::make_unique<GlobalParams>();
    setErrorCallback(&quietErrors);

    std::string why;
    // Checked before any temporary file is written, so this early return leaves nothing behind.
    if (!havePdfjs(&why)) {
        std::fprintf(stderr, "pdf.js not available: %s\n", why.c_str());
        return 1;
    }

    std::vector<std::string> files;
    std::string listText;
    std::vector<std::pair<int, std::string>> forms;
    // Every file with fields goes into the read list, once for the in-process loop and once as a
    // line for the scripts, so all three sides see the same files in the same order. Only those
    // with fillable text fields become candidates for the fill runs.
    for (const std::string &f : benchCorpusFiles()) {
        if (!hasFields(f)) {
            continue;
        }
        files.push_back(f);
        listText += f + "\n";
        if (const int n = fillableTextFields(f); n > 0) {
            forms.emplace_back(n, f);
        }
    }
    // Largest count first, with the path as tie-break, so the ten chosen files do not depend on
    // the order of the corpus list.
    std::sort(forms.begin(), forms.end(), [](const auto &a, const auto &b) { return a.first != b.first ? a.first > b.first : a.second < b.second; });
    forms.resize(std::min<size_t>(forms.size(), 10));
    std::printf("files with fields: %zu\n", files.size());

    const std::string listFile = writeTemp("files.txt", listText);
    const std::string readJs = writeTemp("read.js", readScriptMutool);
    const std::string readMjs = writeTemp("read.mjs", readScriptPdfjs);
    const std::string fillJs = writeTemp("fill.js", fillScriptMutool);
    const std::string out = writeTemp("out.pdf", "");
    // The order matches the script, which drops the first two arguments (node and itself) and
    // takes the pdf.js folder, then the list.
    const std::vector<std::string> pdfjsRead { "node", readMjs, pdfjsDir(), listFile };
    const std::vector<std::string> mutoolRead { "mutool", "run", readJs, listFile };
    const auto oursRead = [&] {
        // Writing to a volatile keeps the compiler from dropping the reads, whose sums are not
        // used otherwise.
        volatile double sink = 0;
        for (const std::string &f : files) {
            sink = sink + readFields(f);
        }
    };

    // Capturing by reference works here because files, oursRead and the command vectors are locals
    // of main and outlive RunSpecifiedBenchmarks.
    benchmark::RegisterBenchmark("veldrin/read", [&](benchmark::State &state) {
        for (auto _ : state) {
            oursRead();
        }
    })->Apply(comparedCorpusRuns);
    benchmark::RegisterBenchmark("pdfjs/read", [&](benchmark::State &state) {
        for (auto _ : state) {
            runQuietly(pdfjsRead);
        }
    })->Apply(comparedCorpusRuns);
    benchmark::RegisterBenchmark("mutool/read", [&](benchmark::State &state) {
        for (auto _ : state) {
            runQuietly(mutoolRead);
        }
    })->Apply(comparedCorpusRuns);

    for (const auto &[count, path] : forms) {
        std::printf("%d text fields: %s\n", count, path.c_str());
        const std::string name = path.substr(path.find_last_of('/') + 1);
        // path is copied because the binding ends with its pass of the loop while the lambda runs
        // later. out and fillJs live until the end of main and are held by reference.
        benchmark::RegisterBenchmark(("veldrin/fill/" + name).c_str(), [&out, path](benchmark::State &state) {
            for (auto _ : state) {
                fillTextFields(path, out);
            }
        })->Apply(comparedRuns);
        benchmark::RegisterBenchmark(("mutool/fill/" + name).c_str(), [&out, &fillJs, path](benchmark::State &state) {
            for (auto _ : state) {
                runQuietly({ "mutool", "run", fillJs, path, out });
            }
        })->Apply(comparedRuns);
    }

    FormsReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    // The peak of a process never goes down, so measuring here in the parent would include the
    // corpus scan and all benchmark runs. A child process per measurement separates the workloads.
    // This figure is taken once and used in both tables.
    const long oursReadKB = peakKB(childUsage(oursRead));
    BenchReporter::printPeakMemory("veldrin", "pdfjs", { { "read", oursReadKB, peakKB(commandUsage(pdfjsRead)) } });
    std::vector<BenchReporter::PeakMemory> mutoolRows { { "read", oursReadKB, peakKB(commandUsage(mutoolRead)) } };
    for (const auto &[count, path] : forms) {
        const std::string name = path.substr(path.find_last_of('/') + 1);
        // Unlike the benchmark lambdas, this one is called before the loop moves on, so it can
        // hold its variables by reference.
        mutoolRows.push_back({ "fill/" + name, peakKB(childUsage([&] { fillTextFields(path, out); })), peakKB(commandUsage({ "mutool", "run", fillJs, path, out })) });
    }
    BenchReporter::printPeakMemory("veldrin", "mutool", mutoolRows);

    // Has to come after the memory measurements, which run the scripts and write out once more.
    for (const std::string &path : { listFile, readJs, readMjs, fillJs, out }) {
        std::remove(path.c_str());
    }
    setErrorCallback(nullptr);
    return 0;
}
