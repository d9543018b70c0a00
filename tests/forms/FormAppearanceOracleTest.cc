// Filled fields as MuPDF and qpdf see them: the pixels that change, the text
// MuPDF extracts, the objects a save adds and the states a check box keeps.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <fstream>

#include "annotations/AnnotWidget.h"
#include "document/Page.h"
#include "fonts/GlobalParams.h"
#include "tests/forms/FormAppearanceTestHelpers.h"
#include "tests/support/Corpus.h"
#include "tests/support/Json.h"
#include "tests/support/PixelCompare.h"
#include "tests/support/RecordingOutputDev.h"
#include "tests/support/StringOutStream.h"
#include "tests/support/TempFiles.h"
#include "tests/support/ToolRunner.h"

namespace {

std::string corpusFile(const std::string &name)
{
    return std::string(VELDRIN_CORPUS_DIR) + "/" + name;
}

std::unique_ptr<PDFDoc> openFile(const std::string &path)
{
    return std::make_unique<PDFDoc>(std::make_unique<GooString>(path));
}

// Writes the FE FF byte order mark and then a zero high byte before each input byte, so the result
// is big-endian UTF-16: "Hi" becomes FE FF 00 48 00 69. One input byte makes one character, so
// multi-byte UTF-8 input would come out as several characters.
std::string utf16(const std::string &ascii)
{
    std::string out("\xFE\xFF", 2);
    for (char c : ascii) {
        out += '\0';
        out += c;
    }
    return out;
}

// A failed save is recorded as a test failure but does not stop the caller, which still gets the
// path and goes on to run its tools on it.
std::string saveTo(PDFDoc *doc, const std::string &name)
{
    const std::string path = tempPath(name);
    EXPECT_EQ(doc->saveAs(GooString(path), standardWrite), 0);
    return path;
}

// A missing tool is a test failure, not a skip, so a machine without the tools cannot report these
// tests as passing. Callers have to return on false, because ADD_FAILURE does not end the test.
bool haveTools()
{
    int status = 0;
    runTool("mutool -v > /dev/null 2>&1", &status);
    if (toolExitCode(status) != 0 || !haveTool("qpdf")) {
        ADD_FAILURE() << "mutool and qpdf (Debian mupdf-tools, qpdf) are needed for this test";
        return false;
    }
    return true;
}

// Both corners belong to the box: the comparisons in changedOutside use <= at both ends. Rows
// count downwards from the top of the image, unlike PDF coordinates.
struct PixelBox
{
    int x0, y0, x1, y1;
};

// Pixels that differ by more than 16 levels in some channel, outside every
// box; *inside counts those within one.
long changedOutside(const PnmImage &a, const PnmImage &b, const std::vector<PixelBox> &boxes, long *inside)
{
    long outside = 0;
    *inside = 0;
    // Only the area common to both images is compared, so a difference in size is not counted as a
    // change by itself.
    const int width = std::min(a.width, b.width);
    const int height = std::min(a.height, b.height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const unsigned char *p = a.pixel(x, y);
            const unsigned char *q = b.pixel(x, y);
            bool differs = false;
            for (int c = 0; c < a.channels; ++c) {
                // The bytes are promoted to int before the subtraction, so the difference may be
                // negative and needs abs. A step of exactly 16 still counts as equal: 200 against
                // 184 is the same, 200 against 183 is not. The channel count comes from a, so b
                // must have at least as many.
                differs = differs || std::abs(p[c] - q[c]) > 16;
            }
            if (!differs) {
                continue;
            }
            // A pixel covered by several overlapping boxes is still counted once.
            bool in = false;
            for (const PixelBox &box : boxes) {
                in = in || (x >= box.x0 && x <= box.x1 && y >= box.y0 && y <= box.y1);
            }
            // The conditional yields one of the two counters as an lvalue, so exactly one of them
            // goes up for each differing pixel.
            ++(in ? *inside : outside);
        }
    }
    return outside;
}

// The widget rectangle in pixels of a page rendered at dpi, one pixel wider
// on every side.
PixelBox pixelBoxOf(Page *page, AnnotWidget *widget, double dpi)
{
    // PDF y grows upwards and image rows grow downwards, so the top row comes from the widget's
    // YMax and the bottom row from its YMin, both measured from the top of the crop box. This
    // holds for an unrotated page.
    const PDFRectangle *crop = page->getCropBox();
    const double scale = dpi / 72;
    // Floor on the near edges and ceil on the far ones take in partly covered pixels, and the
    // extra pixel leaves room for antialiasing. For /Rect [50 700 250 720] on a 612 by 792 page at
    // 144 dpi the scale is 2, which gives x 99 to 501 and y 143 to 185.
    return { static_cast<int>(std::floor((widget->getXMin() - crop->x1) * scale)) - 1, static_cast<int>(std::floor((crop->y2 - widget->getYMax()) * scale)) - 1,
             static_cast<int>(std::ceil((widget->getXMax() - crop->x1) * scale)) + 1, static_cast<int>(std::ceil((crop->y2 - widget->getYMin()) * scale)) + 1 };
}

// A page as pdf.js draws it (its canvas in node, white paper), or none.
std::optional<PnmImage> pdfjsPageImage(const std::string &path, int page, double dpi)
{
    // The arguments are read in the order the command below passes them: pdf.js directory, input
    // file, page number, dpi, output file. The canvas is painted opaque white first, so the alpha
    // channel can be dropped when the RGBA data is packed into a binary PPM. An uncaught error
    // makes node exit with a nonzero status, which is how a failed rendering gets back to this
    // function.
    static const char *const script = R"(import { readFileSync, writeFileSync } from "fs";
import { pathToFileURL } from "url";
const [pdfjsDir, file, pageNo, dpi, out] = process.argv.slice(2);
const modules = pdfjsDir + "/node_modules/";
const pdfjs = await import(pathToFileURL(modules + "pdfjs-dist/legacy/build/pdf.mjs").href);
const { createCanvas } = await import(pathToFileURL(modules + "@napi-rs/canvas/index.js").href);
const doc = await pdfjs.getDocument({ data: new Uint8Array(readFileSync(file)), verbosity: 0, isEvalSupported: false,
  standardFontDataUrl: modules + "pdfjs-dist/standard_fonts/" }).promise;
const page = await doc.getPage(Number(pageNo));
const viewport = page.getViewport({ scale: Number(dpi) / 72 });
const w = Math.round(viewport.width), h = Math.round(viewport.height);
const canvas = createCanvas(w, h);
const ctx = canvas.getContext("2d");
ctx.fillStyle = "#ffffff";
ctx.fillRect(0, 0, w, h);
await page.render({ canvasContext: ctx, viewport, canvas }).promise;
const rgba = ctx.getImageData(0, 0, w, h).data;
const rgb = Buffer.alloc(w * h * 3);
for (let i = 0; i < w * h; ++i) {
  rgb[3 * i] = rgba[4 * i]; rgb[3 * i + 1] = rgba[4 * i + 1]; rgb[3 * i + 2] = rgba[4 * i + 2];
}
writeFileSync(out, Buffer.concat([Buffer.from(`P6\n${w} ${h}\n255\n`), rgb]));
await doc.destroy();
)";
    const std::string scriptPath = tempPath("pdfjs-render.mjs");
    // The temporary stream is destroyed at the end of this statement, so the script is flushed and
    // closed before node reads it.
    std::ofstream(scriptPath) << script;
    const std::string out = tempPath("pdfjs-page.ppm");
    int status = 0;
    runTool("node " + shellQuote(scriptPath) + " " + shellQuote(pdfjsDir()) + " " + shellQuote(path) + " " + std::to_string(page) + " "
                + std::to_string(dpi) + " " + shellQuote(out) + " 2>&1",
            &status);
    // The output path is the same on each call, so the exit status must be checked before reading:
    // a file left by an earlier call could otherwise pass for this page.
    if (toolExitCode(status) != 0) {
        return std::nullopt;
    }
    return readPnmFile(out);
}

// Gives each text field its own value, saves, and then checks the saved file for valid structure,
// for changes limited to the widgets, for extractable text and for agreement between the
// renderers.
TEST(FormAppearanceOracleTest, FilledTextFieldsAsMuPDFShowsThem)
{
    if (!haveTools()) {
        return;
    }
    // Declared before the document, so it is destroyed after it.
    ScopedGlobalParams params;
    const std::string original = corpusFile("pdfjs/textfields.pdf");
    auto doc = openFile(original);
    ASSERT_TRUE(doc->isOk());
    Page *page = doc->getPage(1);
    std::unique_ptr<FormPageWidgets> widgets = page->getFormWidgets();
    ASSERT_NE(widgets, nullptr);
    std::vector<PixelBox> boxes;
    std::vector<std::string> shown;
    int filled = 0;
    for (int i = 0; i < widgets->getNumWidgets(); ++i) {
        auto *text = dynamic_cast<FormWidgetText *>(widgets->getWidget(i));
        // The cast gives null for other kinds of field. A text widget without an annotation has no
        // rectangle to measure, so it is left unfilled too.
        if (!text || !text->getWidgetAnnotation()) {
            continue;
        }
        // The widget index makes the values differ, so a missing one can be told from the failure
        // message: widget 3 gets "Fill3".
        const std::string value = "Fill" + std::to_string(i);
        text->setContent(std::make_unique<GooString>(utf16(value)));
        boxes.push_back(pixelBoxOf(page, text->getWidgetAnnotation(), 144));
        // A password field is expected to show one asterisk for each character, so "Fill3" is
        // looked for as "*****".
        shown.push_back(text->isPassword() ? std::string(value.size(), '*') : value);
        ++filled;
    }
    // At least four fields must have been filled; otherwise the loops below would have little or
    // nothing to check.
    ASSERT_GT(filled, 3);
    const std::string saved = saveTo(doc.get(), "form-textfields-filled.pdf");

    int status = 0;
    // qpdf also exits with a nonzero status when it has only warnings, so those fail the test as
    // well.
    const std::string check = runTool("qpdf --check " + shellQuote(saved) + " 2>&1", &status);
    EXPECT_EQ(toolExitCode(status), 0) << check;

    // The untouched corpus file is the baseline, drawn by the same renderer at the same
    // resolution, so the differences come from filling and saving.
    std::optional<PnmImage> before = mutoolPageImage(original, 1, 144);
    std::optional<PnmImage> after = mutoolPageImage(saved, 1, 144);
    ASSERT_TRUE(before && after);
    long inside = 0;
    EXPECT_EQ(changedOutside(*before, *after, boxes, &inside), 0);
    // Without this, a save that drew nothing new would pass the check above.
    EXPECT_GT(inside, 0);

    // Comb cells come out one character a line: white space is left out.
    std::string text;
    // A comb value extracted as "F", "i", "l", "l", "3" on separate lines is joined to "Fill3"
    // here. The cast is needed because isspace is undefined for negative char values, which UTF-8
    // bytes can be.
    for (char c : runTool("mutool draw -F txt -o - " + shellQuote(saved) + " 1 2>/dev/null", &status)) {
        if (!std::isspace(static_cast<unsigned char>(c))) {
            text += c;
        }
    }
    for (const std::string &value : shown) {
        EXPECT_NE(text.find(value), std::string::npos) << value << " in\n" << text;
    }

    // Our rendering of the saved file against MuPDF's.
    auto reopened = openFile(saved);
    // The saved file is opened again, so this tests what was written and not the state still held
    // in memory.
    const PixelComparison comparison = comparePixels(renderPageImage(reopened.get(), 1, 144), *after);
    EXPECT_GE(comparison.share(), 0.99) << comparison.describe();

    // And against pdf.js, whose changed pixels also stay inside the widgets.
    std::string why;
    ASSERT_TRUE(havePdfjs(&why)) << why;
    std::optional<PnmImage> pdfjsBefore = pdfjsPageImage(original, 1, 144);
    std::optional<PnmImage> pdfjsAfter = pdfjsPageImage(saved, 1, 144);
    ASSERT_TRUE(pdfjsBefore && pdfjsAfter);
    // The two pdf.js images are compared with each other, so differences between pdf.js and the
    // other renderers do not count here. changedOutside resets inside on entry, which lets the
    // variable be used again.
    EXPECT_EQ(changedOutside(*pdfjsBefore, *pdfjsAfter, boxes, &inside), 0);
    EXPECT_GT(inside, 0);
    const PixelComparison withPdfjs = comparePixels(renderPageImage(reopened.get(), 1, 144), *pdfjsAfter);
    EXPECT_GE(withPdfjs.share(), 0.99) << withPdfjs.describe();
}

// The stream objects qpdf finds in a file (cross-reference streams left
// out), with their dictionary keys.
std::map<std::string, std::string> qpdfStreams(const std::string &path)
{
    std::map<std::string, std::string> streams;
    int status = 0;
    // The error stream is discarded so that warnings cannot mix with the JSON. Output that does
    // not parse gives an empty map, the same as a file without streams.
    std::optional<JsonValue> json = parseJson(runTool("qpdf --json=2 --json-key=qpdf " + shellQuote(path) + " 2>/dev/null", &status));
    const JsonValue *objects = json ? qpdfJsonObjects(*json) : nullptr;
    if (!objects) {
        return streams;
    }
    for (const auto &[key, value] : objects->object) {
        if (const JsonValue *stream = value.get("stream")) {
            const JsonValue *type = stream->get("dict") ? stream->get("dict")->get("/Type") : nullptr;
            // A save may write its cross-reference table as a stream, which would look like an
            // added object to a caller that compares two files.
            if (type && type->isString() && type->string == "/XRef") {
                continue;
            }
            // The names of the dictionary keys serve to describe an unexpected stream in a failure
            // message.
            std::string keys;
            if (const JsonValue *dict = stream->get("dict")) {
                for (const auto &[name, entry] : dict->object) {
                    keys += name + " ";
                }
            }
            streams[key] = keys;
        }
    }
    return streams;
}

// Changes one field twice before a single save, to show that the second change reuses the
// appearance stream made by the first.
TEST(FormAppearanceOracleTest, TwoValueChangesAddOneStream)
{
    if (!haveTools()) {
        return;
    }
    ScopedGlobalParams params;
    const std::string original = corpusFile("pdfjs/textfields.pdf");
    auto doc = openFile(original);
    std::unique_ptr<FormPageWidgets> widgets = doc->getPage(1)->getFormWidgets();
    FormWidgetText *text = nullptr;
    // The loop ends at the first text widget, since text is then no longer null.
    for (int i = 0; i < widgets->getNumWidgets() && !text; ++i) {
        text = dynamic_cast<FormWidgetText *>(widgets->getWidget(i));
    }
    ASSERT_NE(text, nullptr);
    text->setContent(std::make_unique<GooString>(utf16("first")));
    text->setContent(std::make_unique<GooString>(utf16("second")));
    const std::string saved = saveTo(doc.get(), "form-two-changes.pdf");
    const auto before = qpdfStreams(original);
    const auto after = qpdfStreams(saved);
    // The first change drops the file's appearance and stores one new
    // stream; the second rewrites that same object.
    std::string added;
    int addedCount = 0;
    for (const auto &[key, keys] : after) {
        // Streams are matched by object key, so this relies on the save keeping the object numbers
        // of the original file.
        if (!before.count(key)) {
            added += key + ": " + keys + "\n";
            ++addedCount;
        }
    }
    EXPECT_EQ(addedCount, 1) << added;
    // The total is bounded as well as the number of new keys.
    EXPECT_LE(after.size(), before.size() + 1) << added;
    int status = 0;
    const std::string shown = runTool("mutool draw -F txt -o - " + shellQuote(saved) + " 1 2>/dev/null", &status);
    EXPECT_NE(shown.find("second"), std::string::npos);
    // The text of the whole page is searched, so the old value must be gone from the page and not
    // just covered by the new one.
    EXPECT_EQ(shown.find("first"), std::string::npos);
}

// Every widget's normal appearance state names, by object, as qpdf reads them.
std::map<std::string, std::vector<std::string>> normalStateNames(const std::string &path)
{
    std::map<std::string, std::vector<std::string>> states;
    int status = 0;
    std::optional<JsonValue> json = parseJson(runTool("qpdf --json=2 --json-key=qpdf " + shellQuote(path) + " 2>/dev/null", &status));
    const JsonValue *objects = json ? qpdfJsonObjects(*json) : nullptr;
    if (!objects) {
        return states;
    }
    for (const auto &[key, value] : objects->object) {
        // In this JSON format ordinary objects sit under "value" and streams under "stream", so
        // stream objects are passed over here.
        const JsonValue *dict = value.get("value");
        const JsonValue *subtype = dict ? dict->get("/Subtype") : nullptr;
        if (!subtype || !subtype->isString() || subtype->string != "/Widget") {
            continue;
        }
        // Both /AP and its /N entry may be written in place or as references to other objects, so
        // each is resolved before use.
        const JsonValue *ap = qpdfJsonResolve(objects, dict->get("/AP"));
        const JsonValue *normal = ap ? qpdfJsonResolve(objects, ap->get("/N")) : nullptr;
        // A dictionary with /Length is taken for that of a single appearance stream, which has no
        // states. Otherwise the keys are the state names, such as /Yes and /Off.
        if (normal && normal->isObject() && !normal->get("/Length")) {
            for (const auto &[name, ignored] : normal->object) {
                states[key].push_back(name);
            }
        }
    }
    return states;
}

// Toggles the check boxes, draws the pages and saves, then expects the same widgets with the same
// state names as before. Which state is selected is not compared.
TEST(FormAppearanceOracleTest, CheckBoxesKeepTheirStates)
{
    if (!haveTools()) {
        return;
    }
    ScopedGlobalParams params;
    const std::string original = corpusFile("qpdf/qpdf/button-set.pdf");
    const auto before = normalStateNames(original);
    // Two empty maps would compare equal at the end, so the original must yield some states.
    ASSERT_FALSE(before.empty());
    auto doc = openFile(original);
    int toggled = 0;
    for (int p = 1; p <= doc->getNumPages(); ++p) {
        std::unique_ptr<FormPageWidgets> widgets = doc->getPage(p)->getFormWidgets();
        // A page may have no form widgets object, hence the null test in the loop condition.
        for (int i = 0; widgets && i < widgets->getNumWidgets(); ++i) {
            auto *button = dynamic_cast<FormWidgetButton *>(widgets->getWidget(i));
            if (button && button->getButtonType() == formButtonCheck) {
                button->setState(!button->getState());
                ++toggled;
            }
        }
        // Drawing comes after the toggling and before the save, so anything it does to the
        // appearances also reaches the saved file.
        RecordingOutputDev out;
        doc->displayPage(&out, p, 72, 72, 0, false, true, false, nullptr, nullptr, nullptr, nullptr, false);
    }
    ASSERT_GT(toggled, 0);
    const std::string saved = saveTo(doc.get(), "form-button-set-toggled.pdf");
    // This fails if a state is lost, added or renamed, and also if a widget moves to another
    // object number.
    EXPECT_EQ(normalStateNames(saved), before);
}

// A page of fields without appearances: text, comb, check box, radio pair,
// list box and combo box.
std::string fieldsWithoutAppearances()
{
    // The references are written out by hand, so the order of the add calls matters: the minimal
    // document takes objects 1 to 3, the fields and widgets follow as 4 to 11, and the shared
    // stream is 12. Inserting an object in between would shift the later references.
    PdfBuilder b;
    b.addMinimalDocument(1);
    b.set(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [4 0 R 5 0 R 6 0 R 7 0 R 10 0 R 11 0 R] /DA (/Helv 0 Tf 0 g) >> >>");
    // /Annots lists the two radio widgets, 8 and 9, while /Fields lists their parent, 7. That
    // makes seven widgets, with the radio button that is off at index 4.
    b.set(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [4 0 R 5 0 R 6 0 R 8 0 R 9 0 R 10 0 R 11 0 R] >>");
    // This field has no /DA of its own and inherits the form's, whose font size of 0 asks for
    // automatic sizing.
    b.add("<< /FT /Tx /Subtype /Widget /F 4 /T (text) /Rect [50 700 250 720] /V (Hello form) /MK << /BC [0 0 1] >> /BS << /W 1 >> >>");
    // The rectangle is 180 points wide and /MaxLen is 6, so each comb cell is 30 points wide.
    b.add("<< /FT /Tx /Subtype /Widget /F 4 /T (comb) /Ff 16777216 /MaxLen 6 /Rect [50 650 230 670] /DA (/Helv 12 Tf 0 g) /V (abc123) >>");
    b.add("<< /FT /Btn /Subtype /Widget /F 4 /T (check) /Rect [50 600 70 620] /DA (/ZaDb 0 Tf 0 g) /V /Yes /AS /Yes >>");
    b.add("<< /FT /Btn /Ff 32768 /T (radio) /V /A /Kids [8 0 R 9 0 R] >>");
    // The radio buttons need an /AP because its keys are what name their on states, A and B. The
    // streams behind them are empty, so the buttons still draw nothing.
    b.add("<< /Parent 7 0 R /Subtype /Widget /F 4 /Rect [100 600 120 620] /AS /A /MK << /BC [1 0 0] >> /BS << /W 1 >> /AP << /N << /A 12 0 R /Off 12 0 R >> >> >>");
    b.add("<< /Parent 7 0 R /Subtype /Widget /F 4 /Rect [130 600 150 620] /AS /Off /MK << /BC [1 0 0] >> /BS << /W 1 >> /AP << /N << /B 12 0 R /Off 12 0 R >> >> >>");
    b.add("<< /FT /Ch /Subtype /Widget /F 4 /T (list) /Rect [300 560 400 620] /Opt [(Apple) (Pear) (Plum)] /V (Pear) /DA (/Helv 10 Tf 0 g) >>");
    b.add("<< /FT /Ch /Ff 131072 /Subtype /Widget /F 4 /T (combo) /Rect [300 700 400 720] /Opt [(North) (South)] /V (South) /DA (/Helv 10 Tf 0 g) >>");
    // Object 12, an empty form shared by the states of both radio buttons.
    b.addStream("/Type /XObject /Subtype /Form /BBox [0 0 20 20]", "");
    return b.build();
}

// The left and right edge of one extracted character, with the first byte of its text.
struct StextChar
{
    double x0, x1;
    char c;
};

std::vector<StextChar> stextChars(const std::string &xml)
{
    std::vector<StextChar> chars;
    // The search starts again one byte after the last match, so a skipped element does not stop
    // the scan.
    for (size_t p = xml.find("<char quad=\""); p != std::string::npos; p = xml.find("<char quad=\"", p + 1)) {
        double ulx, uly, urx;
        const size_t c = xml.find(" c=\"", p);
        // 12 is the length of the text searched for, up to and including the opening quote, so
        // sscanf starts at the first number. The quad begins with the upper left x and y and then
        // the upper right x.
        if (c == std::string::npos || std::sscanf(xml.c_str() + p + 12, "%lf %lf %lf", &ulx, &uly, &urx) != 3) {
            continue;
        }
        // Skips the four characters of the attribute's start to reach its value. Taking one byte
        // for each element keeps positions in the joined text equal to indexes in this vector; it
        // suits ASCII text, as an escaped or multi-byte character gives only its first byte.
        chars.push_back({ ulx, urx, xml[c + 4] });
    }
    return chars;
}

TEST(FormAppearanceOracleTest, GeneratedAppearancesAsMuPDFShowsThem)
{
    if (!haveTools()) {
        return;
    }
    ScopedGlobalParams params;
    const std::string bytes = fieldsWithoutAppearances();
    const std::string blank = tempPath("form-fields-blank.pdf");
    {
        // The enclosing block closes the file, so its contents are on disk before mutool and
        // pdf.js read it.
        std::ofstream out(blank, std::ios::binary);
        out << bytes;
    }
    auto doc = openFormBytes(bytes);
    Page *page = doc->getPage(1);
    std::unique_ptr<FormPageWidgets> widgets = page->getFormWidgets();
    // The index used for the radio button below depends on this count and on the widgets following
    // the order of /Annots.
    ASSERT_EQ(widgets->getNumWidgets(), 7);
    std::vector<PixelBox> boxes;
    for (int i = 0; i < widgets->getNumWidgets(); ++i) {
        AnnotWidget *annot = widgets->getWidget(i)->getWidgetAnnotation();
        ASSERT_NE(annot, nullptr);
        // Generation must come first: the next step takes the appearance it leaves in the
        // annotation and installs it.
        annot->generateFieldAppearance();
        // Installed as the file's appearance, keeping the widget's state.
        annot->setNewAppearance(annot->getAppearance(), true);
        boxes.push_back(pixelBoxOf(page, annot, 144));
    }
    const std::string saved = saveTo(doc.get(), "form-fields-generated.pdf");
    std::optional<PnmImage> before = mutoolPageImage(blank, 1, 144);
    std::optional<PnmImage> after = mutoolPageImage(saved, 1, 144);
    ASSERT_TRUE(before && after);
    long inside = 0;
    EXPECT_EQ(changedOutside(*before, *after, boxes, &inside), 0);
    // Every widget but the radio button that is off shows something.
    for (size_t i = 0; i < boxes.size(); ++i) {
        long in = 0;
        const long out = changedOutside(*before, *after, { boxes[i] }, &in);
        // When nothing changed outside the boxes, out and in add up to inside, so this asks for at
        // least one changed pixel in this widget's box, including the radio button that is off.
        EXPECT_LT(out, inside) << "widget " << i;
        // Index 4 is the radio button that is off. It has no mark to draw, so the higher threshold
        // is not applied to it.
        if (i != 4) {
            EXPECT_GT(in, 20) << "widget " << i;
        }
    }

    int status = 0;
    const std::string xml = runTool("mutool draw -F stext -o - " + shellQuote(saved) + " 1 2>/dev/null", &status);
    std::string text;
    for (const StextChar &c : stextChars(xml)) {
        text += c.c;
    }
    // The list box shows its three options, while the combo box shows only its selected one, so
    // "North" is not looked for.
    for (const char *value : { "Hello form", "abc123", "Apple", "Pear", "Plum", "South" }) {
        EXPECT_NE(text.find(value), std::string::npos) << value << " in " << text;
    }
    // Comb glyphs sit in the middle of their 30-point cells.
    const size_t comb = text.find("abc123");
    // The same XML is parsed again, so the position found in the text is also the index of that
    // character's entry here.
    const std::vector<StextChar> chars = stextChars(xml);
    ASSERT_NE(comb, std::string::npos);
    for (int k = 0; k < 6; ++k) {
        const StextChar &c = chars[comb + static_cast<size_t>(k)];
        // The field starts at x = 50 and a cell's middle is 15 points in, so the expected centres
        // run from 65 for "a" to 215 for "3", within one point.
        EXPECT_NEAR((c.x0 + c.x1) / 2, 50 + 15 + 30 * k, 1.0) << c.c;
    }

    auto reopened = openFile(saved);
    const PixelComparison comparison = comparePixels(renderPageImage(reopened.get(), 1, 144), *after);
    EXPECT_GE(comparison.share(), 0.99) << comparison.describe();

    std::string why;
    ASSERT_TRUE(havePdfjs(&why)) << why;
    // The file without appearances is the baseline for pdf.js too, so this again measures what the
    // generated appearances add.
    std::optional<PnmImage> pdfjsBefore = pdfjsPageImage(blank, 1, 144);
    std::optional<PnmImage> pdfjsAfter = pdfjsPageImage(saved, 1, 144);
    ASSERT_TRUE(pdfjsBefore && pdfjsAfter);
    EXPECT_EQ(changedOutside(*pdfjsBefore, *pdfjsAfter, boxes, &inside), 0);
    EXPECT_GT(inside, 0);
    const PixelComparison withPdfjs = comparePixels(renderPageImage(reopened.get(), 1, 144), *pdfjsAfter);
    EXPECT_GE(withPdfjs.share(), 0.99) << withPdfjs.describe();
}

// Fills a Helvetica field with Latin and Japanese characters, then checks that a second font is
// selected and that the text can be read back from the saved file in order.
TEST(FormAppearanceOracleTest, TypedCharactersGetFallbackFonts)
{
    if (!haveTools()) {
        return;
    }
    ScopedGlobalParams params;
    // The font directory is a global setting, so the old value is kept and put back after the
    // save.
    const std::string previousDir = GlobalParams::getFontDir();
    GlobalParams::setFontDir("/usr/share/fonts/opentype/ipafont-gothic");
    PdfBuilder b;
    b.addMinimalDocument(1);
    // The form's /Helv resource is object 5, Helvetica with WinAnsiEncoding, which has no codes
    // for hiragana. Those two characters therefore need another font.
    b.set(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [4 0 R] /DR << /Font << /Helv 5 0 R >> >> /DA (/Helv 0 Tf 0 g) >> >>");
    b.set(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [4 0 R] >>");
    b.add("<< /FT /Tx /Subtype /Widget /F 4 /T (name) /Rect [50 700 300 730] /DA (/Helv 14 Tf 0 g) >>");
    b.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    auto doc = openFormBytes(b.build());
    std::unique_ptr<FormPageWidgets> widgets = doc->getPage(1)->getFormWidgets();
    auto *text = dynamic_cast<FormWidgetText *>(widgets->getWidget(0));
    ASSERT_NE(text, nullptr);
    // "Ab" then HIRAGANA A and KA, then "c".
    text->setContent(std::make_unique<GooString>(std::string("\xFE\xFF\x00\x41\x00\x62\x30\x42\x30\x4B\x00\x63", 12)));
    const std::string content = appearanceBytes(text->getWidgetAnnotation());
    // The fallback font must be selected at the field's own size of 14 from its /DA.
    EXPECT_NE(content.find("/veldrinfont 14.00 Tf\n"), std::string::npos) << content;
    const std::string saved = saveTo(doc.get(), "form-fallback-font.pdf");
    GlobalParams::setFontDir(previousDir);

    int status = 0;
    const std::string shown = runTool("mutool draw -F txt -o - " + shellQuote(saved) + " 1 2>/dev/null", &status);
    // The bytes are the UTF-8 forms of U+3042 and U+304B. The literal is split before "c" because
    // that letter is a hex digit and would otherwise be read as part of the \x8B escape.
    EXPECT_NE(shown.find("Ab\xE3\x81\x82\xE3\x81\x8B" "c"), std::string::npos) << shown;
    const std::string check = runTool("qpdf --check " + shellQuote(saved) + " 2>&1", &status);
    EXPECT_EQ(toolExitCode(status), 0) << check;
}

} // namespace
