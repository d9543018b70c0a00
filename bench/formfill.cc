// Filling form fields against `mutool run` on the same files in the same run:
// every text field of the ten corpus forms with the most text fields gets a
// new value (its appearance regenerated) and the file is saved
// incrementally; MuPDF sets the same values through PDFWidget.setTextValue
// and update() and saves incrementally too.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "bench/BenchReporter.h"
#include "bench/BenchSupport.h"
#include "document/Catalog.h"
#include "document/Page.h"
#include "fonts/GlobalParams.h"
#include "forms/Form.h"

namespace {

// Run by mutool with the input and output paths as arguments. Bit 1 of the field flags is
// ReadOnly, so the script skips the same fields as the isReadOnly test in fillAll. A widget that
// throws is passed over.
const char *fillScript = R"(var doc = new PDFDocument(scriptArgs[0]);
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

// The process id keeps two runs at once from sharing files. The temporary stream closes at the end
// of its statement, so the text is on disk before the path is returned.
std::string writeTemp(const std::string &name, const std::string &text)
{
    const std::string path = "/tmp/veldrin-bench-formfill-" + std::to_string(getpid()) + "-" + name;
    std::ofstream(path) << text;
    return path;
}

// Counts terminal text fields below and including field. The depth limit ends the recursion on a
// field tree that is very deep or loops back on itself.
int textFieldCount(FormField *field, int depth = 0)
{
    if (!field || depth > 64) {
        return 0;
    }
    if (field->isTerminal()) {
        return field->getType() == formText ? 1 : 0;
    }
    int n = 0;
    for (int i = 0; i < field->getNumChildren(); ++i) {
        n += textFieldCount(field->getChildren(i), depth + 1);
    }
    return n;
}

// Returns 0 for a file that cannot take part: one that does not open, is encrypted, has no form,
// or asks the viewer to build appearances. main drops files with 0.
int textFields(const std::string &path)
{
    auto doc = std::make_unique<PDFDoc>(std::make_unique<GooString>(path));
    if (!doc->isOk() || doc->isEncrypted()) {
        return 0;
    }
    Form *form = doc->getCatalog()->getForm();
    if (!form || form->getNeedAppearances()) {
        return 0;
    }
    int n = 0;
    for (int i = 0; i < form->getNumFields(); ++i) {
        n += textFieldCount(form->getRootField(i));
    }
    return n;
}

// Opens the file anew on each call, so no value carries over between iterations and opening and
// saving are timed, as they are for the mutool process.
void fillAll(const std::string &path, const std::string &out)
{
    // The length is given because the text contains zero bytes: 2 for the byte-order mark plus 10
    // characters of 2 bytes make 22. The literal is split before the digits, since "\01" would be
    // read as a single octal escape.
    static const std::string value("\xFE\xFF\0F\0i\0l\0l\0e\0d\0 \0" "1\0" "2\0" "3", 22);
    auto doc = std::make_unique<PDFDoc>(std::make_unique<GooString>(path));
    for (int p = 1; p <= doc->getNumPages(); ++p) {
        Page *page = doc->getPage(p);
        std::unique_ptr<FormPageWidgets> widgets = page ? page->getFormWidgets() : nullptr;
        for (int i = 0; widgets && i < widgets->getNumWidgets(); ++i) {
            // The cast yields null for widgets of other types, which skips them.
            auto *text = dynamic_cast<FormWidgetText *>(widgets->getWidget(i));
            if (text && !text->isReadOnly()) {
                text->setContent(std::make_unique<GooString>(value));
            }
        }
    }
    doc->saveAs(GooString(out), standardWrite);
}

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    globalParams = std::make_unique<GlobalParams>();
    setErrorCallback(&quietErrors);

    std::vector<std::pair<int, std::string>> forms;
    for (const std::string &f : benchCorpusFiles()) {
        if (const int n = textFields(f); n > 0) {
            forms.emplace_back(n, f);
        }
    }
    // Most text fields first. Ties are ordered by path, so the same ten files are chosen each
    // time.
    std::sort(forms.begin(), forms.end(), [](const auto &a, const auto &b) { return a.first != b.first ? a.first > b.first : a.second < b.second; });
    forms.resize(std::min<size_t>(forms.size(), 10));
    const std::string fillJs = writeTemp("fill.js", fillScript);
    const std::string out = writeTemp("out.pdf", "");
    for (const auto &[count, path] : forms) {
        std::printf("%d text fields: %s\n", count, path.c_str());
        const std::string name = path.substr(path.find_last_of('/') + 1);
        // Captured by copy: the lambda runs in RunSpecifiedBenchmarks, after this loop and its
        // bindings are gone.
        benchmark::RegisterBenchmark(("veldrin/fill/" + name).c_str(), [=](benchmark::State &state) {
            for (auto _ : state) {
                fillAll(path, out);
            }
        })->Apply(comparedRuns);
        benchmark::RegisterBenchmark(("mutool/fill/" + name).c_str(), [=](benchmark::State &state) {
            for (auto _ : state) {
                runQuietly({ "mutool", "run", fillJs, path, out });
            }
        })->Apply(comparedRuns);
    }

    BenchReporter reporter("veldrin", "mutool");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // Removed only after the runs and the report, since each iteration uses these paths.
    for (const std::string &path : { fillJs, out }) {
        std::remove(path.c_str());
    }
    setErrorCallback(nullptr);
    return 0;
}
