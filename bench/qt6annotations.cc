// Annotation and form editing through the Qt6 frontend against a `mutool run`
// script doing the same on the same input in the same run: a generated
// document of 10 pages with 100 text fields each; 100 annotations added on
// every page (squares, ink, highlights, lines and notes in turn, each with a
// rectangle, colour and contents, the ink, quads and line with their
// points), every field's value set (its appearance regenerated), and one
// incremental save. Neither side writes the new annotations' appearances
// (MuPDF's update() is called for the widgets only, as our frontend
// regenerates widget appearances when a value is set).
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include <QGuiApplication>

#include "bench/BenchReporter.h"
#include "bench/BenchSupport.h"
#include "qt6/Annotation.h"
#include "qt6/Converter.h"
#include "qt6/Document.h"
#include "qt6/FormField.h"
#include "qt6/Page.h"

namespace {

// The script below repeats perPage as a literal 100, and makeInput repeats the page size in its
// MediaBox, so a change here has to be made there too.
constexpr int pageCount = 10;
constexpr int perPage = 100;
constexpr double pageWidth = 612;
constexpr double pageHeight = 792;

// Run with the input path as scriptArgs[0] and the output path as scriptArgs[1]. Its grid,
// colours, texts and order of kinds must stay equal to editWithFrontend's, or the two times no
// longer cover the same work.
const char *editScript = R"(var doc = new PDFDocument(scriptArgs[0]);
var n = doc.countPages();
var kinds = ["Square", "Ink", "Highlight", "Line", "Text"];
for (var i = 0; i < n; ++i) {
  var page = doc.loadPage(i);
  for (var j = 0; j < 100; ++j) {
    var k = kinds[j % 5];
    var x = 20 + (j % 10) * 58, y = 20 + Math.floor(j / 10) * 75;
    var a = page.createAnnotation(k);
    // MuPDF derives the rectangle of ink, highlights and lines from their points.
    if (k == "Square" || k == "Text") a.setRect([x, y, x + 50, y + 30]);
    a.setColor([1, 0, 0]);
    a.setContents("Note " + j);
    if (k == "Ink") a.setInkList([[[x, y], [x + 25, y + 30], [x + 50, y]]]);
    if (k == "Highlight") a.setQuadPoints([[x, y, x + 50, y, x, y + 30, x + 50, y + 30]]);
    if (k == "Line") a.setLine([x, y], [x + 50, y + 30]);
  }
  var widgets = page.getWidgets();
  for (var w = 0; w < widgets.length; ++w) {
    if (widgets[w].getFieldType() == "text") { widgets[w].setTextValue("Filled 123"); widgets[w].update(); }
  }
}
doc.save(scriptArgs[1], "incremental");
)";

// The process id keeps two runs at the same time from overwriting each other's files.
std::string tempName(const std::string &name)
{
    return "/tmp/veldrin-bench-qt6annots-" + std::to_string(getpid()) + "-" + name;
}

// The input: pages of text fields in a 10 x 10 grid, written by hand.
std::string makeInput()
{
    // Object number n is kept at index n - 1. Bodies that refer to later objects are added empty
    // to reserve their number and filled in once those numbers are known.
    std::vector<std::string> objects;
    auto add = [&](const std::string &body) {
        objects.push_back(body);
        return static_cast<int>(objects.size());
    };
    auto ref = [](int n) { return std::to_string(n) + " 0 R"; };
    // Has to be the first object added, because the trailer names 1 0 R as the root.
    const int catalog = add("");
    const int pages = add("");
    const int helv = add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    std::string kids, fields;
    for (int p = 0; p < pageCount; ++p) {
        const int content = add("<< /Length 0 >>\nstream\n\nendstream");
        // Reserved before its fields, which point back to it through /P.
        const int page = add("");
        std::string annots;
        for (int f = 0; f < perPage; ++f) {
            // PDF space has y upwards, so rows go down from the top: field 0 gets [20 732 70 752]
            // and field 99 gets [542 57 592 77], both inside the 612 x 792 page. The row number
            // relies on integer division.
            const double x = 20 + (f % 10) * 58, y = pageHeight - 60 - (f / 10) * 75;
            char rect[96];
            std::snprintf(rect, sizeof rect, "[%.0f %.0f %.0f %.0f]", x, y, x + 50, y + 20);
            // Field and widget share one dictionary, so the same reference goes into the page's
            // /Annots and the form's /Fields. Page and index make the name unique, as in f3_42.
            const int field = add("<< /Type /Annot /Subtype /Widget /FT /Tx /T (f" + std::to_string(p) + "_" + std::to_string(f) + ") /Rect " + rect +
                                  " /P " + ref(page) + " /F 4 /DA (/Helv 10 Tf 0 g) /V (old) >>");
            annots += ref(field) + " ";
            fields += ref(field) + " ";
        }
        objects[page - 1] = "<< /Type /Page /Parent " + ref(pages) + " /MediaBox [0 0 612 792] /Contents " + ref(content) + " /Annots [" + annots + "] >>";
        kids += ref(page) + " ";
    }
    objects[catalog - 1] = "<< /Type /Catalog /Pages " + ref(pages) + " /AcroForm << /Fields [" + fields + "] /DA (/Helv 10 Tf 0 g) /DR << /Font << /Helv " + ref(helv) +
                           " >> >> >> >>";
    objects[pages - 1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pageCount) + " >>";
    // The four bytes above 127 in the comment mark the file as binary for tools that guess.
    std::string out = "%PDF-1.7\n%\xe2\xe3\xcf\xd3\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objects.size(); ++i) {
        // Taken before the object is appended, so it is the offset of its "N 0 obj" line, which
        // the cross-reference table needs.
        offsets.push_back(out.size());
        out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const size_t xref = out.size();
    // One more than the objects, for the free entry 0: 3 + 10 * 102 = 1023 objects give 1024
    // entries.
    out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t off : offsets) {
        char line[24];
        // Each entry must be exactly 20 bytes, including the space before the newline, because
        // readers find entries by multiplying.
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
        out += line;
    }
    out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return out;
}

// The same edits as the script, in normalised page space (y down).
void editWithFrontend(const std::string &input, const std::string &output)
{
    std::unique_ptr<Veldrin::Document> doc(Veldrin::Document::load(QString::fromStdString(input)));
    if (!doc) {
        return;
    }
    Veldrin::Annotation::Style style;
    style.setColor(Qt::red);
    for (int p = 0; p < doc->numPages(); ++p) {
        std::unique_ptr<Veldrin::Page> page(doc->page(p));
        // Keeps the annotations alive until the page's edits are done, as addAnnotation is handed
        // only a raw pointer. Declared after page, so they are destroyed before it.
        std::vector<std::unique_ptr<Veldrin::Annotation>> added;
        for (int j = 0; j < perPage; ++j) {
            // For j = 37 this is column 7, row 3: x = 426, y = 245, which at() turns into about
            // (0.696, 0.309).
            const double x = 20 + (j % 10) * 58, y = 20 + (j / 10) * 75;
            const auto at = [](double px, double py) { return QPointF(px / pageWidth, py / pageHeight); };
            const QRectF box(at(x, y), at(x + 50, y + 30));
            std::unique_ptr<Veldrin::Annotation> a;
            // Follows the order of the script's kinds array, giving 20 annotations of each kind
            // per page.
            switch (j % 5) {
            case 0:
                a = std::make_unique<Veldrin::GeomAnnotation>();
                break;
            case 1: {
                auto ink = std::make_unique<Veldrin::InkAnnotation>();
                ink->setInkPaths({ { at(x, y), at(x + 25, y + 30), at(x + 50, y) } });
                a = std::move(ink);
                break;
            }
            case 2: {
                auto highlight = std::make_unique<Veldrin::HighlightAnnotation>();
                Veldrin::HighlightAnnotation::Quad quad;
                // The corners go round the box, while the script lists its quad row by row, so the
                // last two points are swapped between the two.
                quad.corners[0] = at(x, y);
                quad.corners[1] = at(x + 50, y);
                quad.corners[2] = at(x + 50, y + 30);
                quad.corners[3] = at(x, y + 30);
                highlight->setHighlightQuads({ quad });
                a = std::move(highlight);
                break;
            }
            case 3: {
                auto line = std::make_unique<Veldrin::LineAnnotation>(Veldrin::LineAnnotation::StraightLine);
                line->setLinePoints({ at(x, y), at(x + 50, y + 30) });
                a = std::move(line);
                break;
            }
            default:
                a = std::make_unique<Veldrin::TextAnnotation>(Veldrin::TextAnnotation::Linked);
            }
            // Set for every kind here; the script sets it only for squares and notes.
            a->setBoundary(box);
            a->setStyle(style);
            a->setContents(QStringLiteral("Note %1").arg(j));
            page->addAnnotation(a.get());
            added.push_back(std::move(a));
        }
        for (const std::unique_ptr<Veldrin::FormField> &field : page->formFields()) {
            // This check is what makes the downcast valid.
            if (field->type() == Veldrin::FormField::FormText) {
                static_cast<Veldrin::FormFieldText *>(field.get())->setText(QStringLiteral("Filled 123"));
            }
        }
    }
    // One save after all pages, like the script's single save call. SaveWithChanges is what
    // carries the edits into the output.
    std::unique_ptr<Veldrin::PDFConverter> converter(doc->pdfConverter());
    converter->setOutputFileName(QString::fromStdString(output));
    converter->setPDFOptions(Veldrin::PDFConverter::SaveWithChanges);
    converter->convert();
}

}

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int qtArgc = 1;
    QGuiApplication app(qtArgc, argv);
    Veldrin::setDebugErrorFunction([](const QString &, const QVariant &) { }, QVariant());
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) { });
    // Removes the benchmark flags it knows from argv; Qt was given its own count above, so it
    // leaves them alone.
    benchmark::Initialize(&argc, argv);

    const std::string input = tempName("input.pdf");
    const std::string script = tempName("edit.js");
    const std::string ours = tempName("veldrin.pdf");
    const std::string theirs = tempName("mutool.pdf");
    // The temporary stream closes at the end of the statement, so the file is complete before
    // either side opens it.
    std::ofstream(input, std::ios::binary) << makeInput();
    std::ofstream(script) << editScript;

    // Both sides once, so that a failing side shows before it is timed.
    editWithFrontend(input, ours);
    const int status = std::system(("mutool run " + script + " " + input + " " + theirs).c_str());
    std::error_code ec;
    // editWithFrontend reports nothing back, so its output file is the only sign that it got as
    // far as saving.
    if (status != 0 || !std::filesystem::exists(theirs, ec) || !std::filesystem::exists(ours, ec)) {
        std::fprintf(stderr, "a side wrote no output (mutool status %d)\n", status);
        return 1;
    }

    // The 1000 is pageCount times perPage. Output goes to another path than the input, so every
    // iteration starts from the unedited document.
    benchmark::RegisterBenchmark("veldrin/1000 annotations + 1000 fields", [&](benchmark::State &state) {
        for (auto _ : state) {
            editWithFrontend(input, ours);
        }
    })->Apply(comparedRuns);
    benchmark::RegisterBenchmark("mutool/1000 annotations + 1000 fields", [&](benchmark::State &state) {
        for (auto _ : state) {
            // A whole process per iteration, so mutool's start-up and script parsing are part of
            // its time.
            runQuietly({ "mutool", "run", script, input, theirs });
        }
    })->Apply(comparedRuns);

    BenchReporter reporter("veldrin", "mutool");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::error_code ec1, ec2;
    // With an error code, file_size does not throw; a file that cannot be read prints as -1.
    std::printf("output sizes: veldrin %lld bytes, mutool %lld bytes\n", static_cast<long long>(std::filesystem::file_size(ours, ec1)),
                static_cast<long long>(std::filesystem::file_size(theirs, ec2)));
    // VELDRIN_BENCH_KEEP=1 leaves the files for a look with qpdf or mutool.
    if (!std::getenv("VELDRIN_BENCH_KEEP")) {
        for (const std::string &path : { input, script, ours, theirs }) {
            std::remove(path.c_str());
        }
    }
    return 0;
}
