/*
 * Checks form fields as the Qt layer shows them: reading and changing values, flags, icons and
 * rectangles, then saving and reading the result back. Small cases use a page built in memory,
 * while corpus files are compared widget by widget with pdf.js and MuPDF, which run as outside
 * programs and print one JSON object per line. Edits act on the loaded document and reach a file
 * through a save that includes changes. Lookups by name borrow pointers from the field vector,
 * which has to outlive them.
 */
#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include <QFile>

#include <gtest/gtest.h>

#include "qt6/Converter.h"
#include "qt6/Document.h"
#include "qt6/FormField.h"
#include "qt6/FormFieldPrivate.h"
#include "qt6/Link.h"
#include "qt6/Page.h"
#include "tests/qt6/QtTestSupport.h"
#include "tests/support/Corpus.h"
#include "tests/support/Json.h"
#include "tests/support/PdfBuilder.h"
#include "tests/support/TempFiles.h"
#include "tests/support/ToolRunner.h"
#include "tests/support/VtableSlot.h"

using namespace Veldrin;

namespace {

// One page of 612 x 792 with a field of every kind, each its own widget.
std::string formFixture(int rotate = 0)
{
    PdfBuilder b;
    const int font = b.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    // The page tree and the page are added empty to reserve their numbers: the widgets refer to
    // the page and the page refers to the widgets. Both are filled in with set once the fields
    // exist.
    const int pages = b.add("null");
    const int page = b.add("null");
    const std::string p = " /P " + std::to_string(page) + " 0 R";
    const int on = b.addStream("/Type /XObject /Subtype /Form /BBox [0 0 20 20]", "0 0 1 rg 2 2 16 16 re f");
    const int off = b.addStream("/Type /XObject /Subtype /Form /BBox [0 0 20 20]", "");
    // The two push buttons differ in colour, red for "press" and green for "plain", so a rendered
    // page shows which appearance is in use.
    const int pressAp = b.addStream("/Type /XObject /Subtype /Form /BBox [0 0 100 30]", "1 0 0 rg 0 0 100 30 re f");
    const int plainAp = b.addStream("/Type /XObject /Subtype /Form /BBox [0 0 100 30]", "0 1 0 rg 0 0 100 30 re f");
    // The check boxes start as Off. The name of their other state, Yes, is also what the tests
    // expect as the caption.
    const std::string checkAp = " /AP << /N << /Yes " + std::to_string(on) + " 0 R /Off " + std::to_string(off) + " 0 R >> >> /AS /Off /V /Off";
    // In /F, 4 is Print, 6 adds Hidden (2) and 36 adds NoView (32). In /Ff, 4096 is a multiline
    // text, 65536 a push button, 393216 an editable combo box (131072 + 262144) and 2097152 a list
    // with multiple selection. The getter tests rely on these values, and the order here becomes
    // the order in which the page lists the fields.
    const std::vector<int> fields = {
        b.add("<< /Type /Annot /Subtype /Widget /FT /Tx /T (name) /TU (Your name) /Rect [0 742 100 792] /F 4 /Q 1 /DA (/Helv 10 Tf 0 g)" + p + " >>"),
        b.add("<< /Type /Annot /Subtype /Widget /FT /Tx /T (code) /MaxLen 8 /Q 2 /Ff 4096 /V (abc) /Rect [200 700 300 720] /F 4 /DA (/Helv 10 Tf 0 g)" + p
              + " >>"),
        b.add("<< /Type /Annot /Subtype /Widget /FT /Btn /T (agree) /Rect [20 600 40 620] /F 6" + checkAp + p + " >>"),
        b.add("<< /Type /Annot /Subtype /Widget /FT /Btn /T (nv) /Rect [60 600 80 620] /F 36" + checkAp + p + " >>"),
        b.add("<< /Type /Annot /Subtype /Widget /FT /Btn /Ff 65536 /T (press) /MK << /CA (Press me) >> /AP << /N " + std::to_string(pressAp)
              + " 0 R >> /Rect [100 500 200 530] /F 4" + p + " >>"),
        b.add("<< /Type /Annot /Subtype /Widget /FT /Btn /Ff 65536 /T (plain) /AP << /N " + std::to_string(plainAp) + " 0 R >> /Rect [300 500 400 530] /F 4"
              + p + " >>"),
        b.add("<< /Type /Annot /Subtype /Widget /FT /Ch /Ff 393216 /T (pick) /Opt [(one) [(x2) (two)]] /V (one) /Rect [100 400 200 420] /F 4 /DA (/Helv 10 Tf 0 g)"
              + p + " >>"),
        b.add("<< /Type /Annot /Subtype /Widget /FT /Ch /Ff 2097152 /T (many) /Opt [(a) (b) (c)] /V [(a) (c)] /I [0 2] /Rect [300 350 400 420] /F 4 /DA (/Helv 10 Tf 0 g)"
              + p + " >>"),
        b.add("<< /Type /Annot /Subtype /Widget /FT /Sig /T (sig) /Rect [300 100 400 150] /F 4" + p + " >>"),
    };
    std::string refs;
    // One list of references serves both the page's /Annots and the form's /Fields, since every
    // field here is its own widget.
    for (const int f : fields) {
        refs += std::to_string(f) + " 0 R ";
    }
    const int content = b.addStream("", "BT /F1 12 Tf 100 300 Td (Form page) Tj ET");
    b.set(page, "<< /Type /Page /Parent " + std::to_string(pages) + " 0 R /MediaBox [0 0 612 792] /Rotate " + std::to_string(rotate) + " /Resources << /Font << /F1 "
                    + std::to_string(font) + " 0 R >> >> /Contents " + std::to_string(content) + " 0 R /Annots [" + refs + "] >>");
    b.set(pages, "<< /Type /Pages /Kids [" + std::to_string(page) + " 0 R] /Count 1 >>");
    // /DR supplies the font under the name /Helv, which the /DA strings of the fields use. The
    // page content uses the same font object under the name /F1.
    const int catalog = b.add("<< /Type /Catalog /Pages " + std::to_string(pages) + " 0 R /AcroForm << /Fields [" + refs + "] /DA (/Helv 0 Tf 0 g) /DR << /Font << /Helv "
                              + std::to_string(font) + " 0 R >> >> >> >>");
    b.setRoot(catalog);
    return b.build();
}

// Every call parses the fixture anew, so edits in one document do not show in another. The result
// is null if loading fails.
std::unique_ptr<Document> fixtureDocument(int rotate = 0)
{
    return std::unique_ptr<Document>(Document::loadFromData(QByteArray::fromStdString(formFixture(rotate))));
}

// The map borrows its pointers, so the vector has to stay alive while it is used. If two fields
// share a name the later one wins, and looking up an unknown name with [] gives null.
std::map<QString, FormField *> byName(const std::vector<std::unique_ptr<FormField>> &fields)
{
    std::map<QString, FormField *> m;
    for (const auto &f : fields) {
        m[f->name()] = f.get();
    }
    return m;
}

// Gives null if the field is of another kind or is itself null, so it serves both as a test of the
// kind and as the cast.
template<typename T>
T *as(FormField *f)
{
    return dynamic_cast<T *>(f);
}

// The name and the options have to be set before convert. Without SaveWithChanges the edits made
// through the fields would not be part of the output.
bool saveWithChanges(const Document &doc, const std::string &path)
{
    std::unique_ptr<PDFConverter> converter(doc.pdfConverter());
    converter->setOutputFileName(QString::fromStdString(path));
    converter->setPDFOptions(PDFConverter::SaveWithChanges);
    return converter->convert();
}

// Field rectangles are fractions of the page, so the tolerance of 1e-4 is about 0.06 points on a
// page 612 points wide. The four edges are compared one by one, which also catches a flipped
// rectangle.
void expectNear(const QRectF &r, double left, double top, double right, double bottom, const std::string &what)
{
    EXPECT_NEAR(r.left(), left, 1e-4) << what;
    EXPECT_NEAR(r.top(), top, 1e-4) << what;
    EXPECT_NEAR(r.right(), right, 1e-4) << what;
    EXPECT_NEAR(r.bottom(), bottom, 1e-4) << what;
}

// One widget as the pdf.js script reports it. hasChecked tells a widget without any check state
// from one that is unchecked. An option holds the export value first and the displayed text
// second, the reverse of choicesWithExportValues.
struct JsWidget
{
    int page = 0;
    std::string name, type, value;
    bool hasChecked = false;
    bool checked = false;
    std::vector<std::pair<std::string, std::string>> options;
    double rect[4] = { 0, 0, 0, 0 };
};

std::vector<JsWidget> pdfjsWidgets(const std::string &path)
{
    std::string why;
    // Without pdf.js the calling test fails and is not skipped, because an empty result could
    // otherwise hide that nothing was compared.
    if (!havePdfjs(&why)) {
        ADD_FAILURE() << why;
        return {};
    }
    int status = 0;
    std::istringstream lines(runTool("timeout 120 node " VELDRIN_SOURCE_DIR "/tests/qt6/pdfjs_formfields.mjs " + shellQuote(pdfjsDir()) + " " + shellQuote(path)
                                         + " 2>/dev/null",
                                     &status));
    std::vector<JsWidget> widgets;
    std::string line;
    while (std::getline(lines, line)) {
        const std::optional<JsonValue> json = parseJson(line);
        // A line that cannot be parsed, or that reports an error, fails the test but does not end
        // the loop, so the remaining widgets are still read.
        if (!json || json->get("error")) {
            ADD_FAILURE() << "pdf.js: " << line;
            continue;
        }
        JsWidget w;
        w.page = static_cast<int>(json->get("page")->number);
        w.name = json->get("name")->string;
        w.type = json->get("type")->string;
        // Just a string counts as a value. Other JSON types leave it empty, as does a widget
        // without a value.
        if (const JsonValue *v = json->get("value"); v && v->isString()) {
            w.value = v->string;
        }
        if (const JsonValue *c = json->get("checked"); c && c->type == JsonValue::Type::Bool) {
            w.hasChecked = true;
            w.checked = c->boolean;
        }
        if (const JsonValue *o = json->get("options"); o && o->isArray()) {
            for (const JsonValue &pair : o->array) {
                w.options.emplace_back(pair.array.at(0).string, pair.array.at(1).string);
            }
        }
        for (int i = 0; i < 4; ++i) {
            w.rect[i] = json->get("rect")->array.at(static_cast<size_t>(i)).number;
        }
        widgets.push_back(w);
    }
    return widgets;
}

// What mutool reads of every widget: type, value and the rectangle on the
// page's displayed bounds, normalised.
const char *const mutoolWidgets = R"(var doc = new PDFDocument(scriptArgs[0]);
for (var p = 0; p < doc.countPages(); ++p) {
  var page = doc.loadPage(p);
  var b = page.bound();
  var ws = page.getWidgets();
  for (var i = 0; i < ws.length; ++i) {
    var r = ws[i].getRect();
    print(JSON.stringify({type: ws[i].getFieldType(), value: ws[i].getValue(),
      rect: [(r[0] - b[0]) / (b[2] - b[0]), (r[1] - b[1]) / (b[3] - b[1]), (r[2] - b[0]) / (b[2] - b[0]), (r[3] - b[1]) / (b[3] - b[1])]}));
  }
}
)";

// Lines that are not JSON are dropped without a failure here; a lost widget shows up when the
// callers compare counts or values.
std::vector<JsonValue> mutoolWidgetList(const std::string &path)
{
    // Static, so the script is written to disk once and shared by all calls.
    static const TempFile script(mutoolWidgets);
    int status = 0;
    std::istringstream lines(runTool("timeout 120 mutool run " + shellQuote(script.path()) + " " + shellQuote(path) + " 2>/dev/null", &status));
    std::vector<JsonValue> result;
    std::string line;
    while (std::getline(lines, line)) {
        if (std::optional<JsonValue> json = parseJson(line)) {
            result.push_back(*json);
        }
    }
    return result;
}

// Gives a value in the form pdf.js reports it, for comparison. A choice gives its export values
// joined by line breaks, so a list with a and c selected gives "a\nc". Buttons and signatures give
// an empty string.
std::string valueOf(FormField *f)
{
    if (auto *t = as<FormFieldText>(f)) {
        return t->text().toStdString();
    }
    if (auto *c = as<FormFieldChoice>(f)) {
        const QList<QPair<QString, QString>> options = c->choicesWithExportValues();
        std::string value;
        for (const int i : c->currentChoices()) {
            value += (value.empty() ? "" : "\n") + options.value(i).second.toStdString();
        }
        return value;
    }
    return std::string();
}

}

// Programs built against the header call virtual methods by their slot number. A new virtual
// placed before type would move it away from slot 2 and break those programs without a compile
// error, so this test fails instead.
TEST(QtFormFieldTest, FormFieldVirtualSlotsArePinned)
{
    // Slots 0 and 1 are the destructor pair.
    EXPECT_EQ(slotOf(&FormField::type), 2);
}

TEST(QtFormFieldTest, KindsAndGettersReadTheWidgets)
{
    std::unique_ptr<Document> doc = fixtureDocument();
    ASSERT_TRUE(doc);
    std::unique_ptr<Veldrin::Page> page = pageOf(*doc, 0);
    const std::vector<std::unique_ptr<FormField>> fields = page->formFields();
    // The fixture puts nine widgets on the page, and each must come back as a field.
    ASSERT_EQ(fields.size(), 9u);
    auto f = byName(fields);

    auto *name = as<FormFieldText>(f["name"]);
    ASSERT_TRUE(name);
    EXPECT_EQ(name->type(), FormField::FormText);
    EXPECT_EQ(name->uiName(), "Your name");
    EXPECT_EQ(name->fullyQualifiedName(), "name");
    // The field has no /MaxLen, which is reported as -1 and not as 0.
    EXPECT_EQ(name->maximumLength(), -1);
    EXPECT_EQ(name->textAlignment(), Qt::AlignHCenter);
    EXPECT_EQ(name->textType(), FormFieldText::Normal);
    // The PDF rectangle [0 742 100 792] counts from the bottom of the page and the result from the
    // top. The top edge is (792 - 792) / 792 = 0, the bottom edge (792 - 742) / 792 = 50 / 792 and
    // the right edge 100 / 612.
    expectNear(name->rect(), 0, 0, 100.0 / 612, 50.0 / 792, "top-left widget");

    auto *code = as<FormFieldText>(f["code"]);
    ASSERT_TRUE(code);
    EXPECT_EQ(code->maximumLength(), 8);
    EXPECT_EQ(code->textAlignment(), Qt::AlignRight);
    EXPECT_EQ(code->textType(), FormFieldText::Multiline);
    EXPECT_EQ(code->text(), "abc");

    auto *agree = as<FormFieldButton>(f["agree"]);
    ASSERT_TRUE(agree);
    EXPECT_EQ(agree->buttonType(), FormFieldButton::CheckBox);
    EXPECT_EQ(agree->caption(), "Yes");
    EXPECT_FALSE(agree->state());
    EXPECT_EQ(as<FormFieldButton>(f["press"])->buttonType(), FormFieldButton::Push);
    EXPECT_EQ(as<FormFieldButton>(f["press"])->caption(), "Press me");
    EXPECT_EQ(as<FormFieldButton>(f["plain"])->caption(), "");
    EXPECT_TRUE(as<FormFieldButton>(f["press"])->siblings().isEmpty());

    auto *pick = as<FormFieldChoice>(f["pick"]);
    ASSERT_TRUE(pick);
    EXPECT_EQ(pick->choiceType(), FormFieldChoice::ComboBox);
    EXPECT_TRUE(pick->isEditable());
    EXPECT_FALSE(pick->multiSelect());
    // An option written as one string is both export value and text. In a pair the export value
    // comes first in the file, so [(x2) (two)] shows as "two" and is returned as { "two", "x2" }.
    EXPECT_EQ(pick->choices(), QStringList({ "one", "two" }));
    const QList<QPair<QString, QString>> expected = { { "one", "one" }, { "two", "x2" } };
    EXPECT_EQ(pick->choicesWithExportValues(), expected);

    auto *many = as<FormFieldChoice>(f["many"]);
    ASSERT_TRUE(many);
    EXPECT_EQ(many->choiceType(), FormFieldChoice::ListBox);
    EXPECT_TRUE(many->multiSelect());
    EXPECT_FALSE(many->isEditable());
    EXPECT_EQ(many->currentChoices(), QList<int>({ 0, 2 }));
    // A list box has no editable text, so the call has to leave the field as it is.
    many->setEditChoice("ignored");
    EXPECT_EQ(many->editChoice(), "");
    // The selection comes back in the order of the options and not in the order given: { 2, 1 } is
    // read as { 1, 2 }.
    many->setCurrentChoices({ 2, 1 });
    EXPECT_EQ(many->currentChoices(), QList<int>({ 1, 2 }));
    many->setCurrentChoices({});
    EXPECT_TRUE(many->currentChoices().isEmpty());

    auto *sig = as<FormFieldSignature>(f["sig"]);
    ASSERT_TRUE(sig);
    EXPECT_EQ(sig->type(), FormField::FormSignature);
    EXPECT_EQ(sig->signatureType(), FormFieldSignature::UnsignedSignature);
    // The fixture defines no actions, and their absence is reported as null.
    EXPECT_FALSE(name->activationAction());
    EXPECT_FALSE(name->additionalAction(FormField::FormatField));
    EXPECT_FALSE(name->additionalAction(Annotation::FocusInAction));
}

// A widget counts as invisible if either Hidden or NoView is set, so making it visible has to
// clear both. The flags are read again from a saved file, which shows that the setters changed the
// document and not just the wrapper.
TEST(QtFormFieldTest, VisibilityCoversHiddenAndNoView)
{
    std::unique_ptr<Document> doc = fixtureDocument();
    std::unique_ptr<Veldrin::Page> page = pageOf(*doc, 0);
    {
        const auto fields = page->formFields();
        auto f = byName(fields);
        // "agree" carries Hidden and "nv" carries NoView; both also carry Print, which visibility
        // leaves alone.
        EXPECT_FALSE(f["agree"]->isVisible());
        EXPECT_FALSE(f["nv"]->isVisible());
        EXPECT_TRUE(f["nv"]->isPrintable());
        f["nv"]->setVisible(true);
        f["agree"]->setVisible(true);
        // "name" starts with the flag value 4. Hiding it adds 2, which gives 6, and clearing Print
        // then takes away 4.
        f["name"]->setVisible(false);
        f["name"]->setPrintable(false);
    }
    const TempFile saved;
    ASSERT_TRUE(saveWithChanges(*doc, saved.path()));
    std::unique_ptr<Document> reread = loadDocument(saved.path());
    ASSERT_TRUE(reread);
    const auto fields = pageOf(*reread, 0)->formFields();
    auto f = byName(fields);
    EXPECT_TRUE(f["nv"]->isVisible());
    EXPECT_TRUE(f["agree"]->isVisible());
    EXPECT_TRUE(f["nv"]->isPrintable());
    EXPECT_FALSE(f["name"]->isVisible());
    EXPECT_FALSE(f["name"]->isPrintable());
    // Hiding sets Hidden only; with Print cleared the flags are 2.
    int status = 0;
    const std::string json = runTool("qpdf --json --json-key=acroform " + shellQuote(saved.path()), &status);
    EXPECT_NE(json.find("\"annotationflags\": 2"), std::string::npos) << json.substr(0, 2000);
}

// The refused icons are tried first and the allowed one last. That way the save in between can
// show that the refused calls changed nothing at all.
TEST(QtFormFieldTest, IconsMoveOnlyBetweenPushButtonsOfOneDocument)
{
    std::unique_ptr<Document> doc = fixtureDocument();
    std::unique_ptr<Document> other = fixtureDocument();
    std::unique_ptr<Veldrin::Page> page = pageOf(*doc, 0);
    std::unique_ptr<Veldrin::Page> otherPage = pageOf(*other, 0);
    const auto fields = page->formFields();
    auto otherFields = otherPage->formFields();
    auto f = byName(fields);
    auto g = byName(otherFields);
    auto *plain = as<FormFieldButton>(f["plain"]);

    // A check box carries no icon; one of the other document names objects
    // that mean something else here.
    plain->setIcon(as<FormFieldButton>(f["agree"])->icon());
    plain->setIcon(as<FormFieldButton>(g["press"])->icon());
    const TempFile unchanged;
    ASSERT_TRUE(saveWithChanges(*doc, unchanged.path()));
    // A save without any change must give back the original bytes, and the fixture builds the same
    // bytes on every call.
    EXPECT_EQ(readFileBytes(unchanged.path()), formFixture()) << "nothing was to be written";

    const FormFieldIcon icon = as<FormFieldButton>(f["press"])->icon();
    // The icon takes a detour through an object built from null and then assigned, so the
    // assignment has to carry over everything setIcon needs.
    FormFieldIcon copy(nullptr);
    copy = icon;
    plain->setIcon(copy);
    const TempFile saved;
    ASSERT_TRUE(saveWithChanges(*doc, saved.path()));
    std::unique_ptr<Document> reread = loadDocument(saved.path());
    // The red appearance of "press" now draws where "plain" is.
    const QImage image = pageOf(*reread, 0)->renderToImage(72, 72);
    // At 72 dpi one pixel is one point. "plain" lies at [300 500 400 530], so its centre is (350,
    // 515) from the bottom and row 792 - 515 = 277 from the top.
    const QColor at = image.pixelColor(350, 792 - 515);
    EXPECT_GT(at.red(), 200);
    EXPECT_LT(at.green(), 60);

    // An icon may outlive its document.
    FormFieldIcon survivor = as<FormFieldButton>(g["press"])->icon();
    // The map goes first because it points into the vector; then the fields, the page and the
    // document follow, until just the icon is left.
    g.clear();
    otherFields.clear();
    otherPage.reset();
    other.reset();
    FormFieldIcon late(survivor);
    // The copy was made after the document was gone, so copying an icon must not touch the
    // document either.
    EXPECT_TRUE(FormFieldIconData::getData(late));
}

// Rectangles refer to the page as displayed. Rotated by 90 degrees it measures 792 by 612, and the
// field "name" moves from the top left to the top right: left 742 / 792, top 0, right 1 and bottom
// 100 / 612. The expected values come from pdf.js for all four rotations.
TEST(QtFormFieldTest, RectanglesFollowThePageRotation)
{
    for (const int rotate : { 0, 90, 180, 270 }) {
        const TempFile file(formFixture(rotate));
        std::unique_ptr<Document> doc = loadDocument(file.path());
        const auto fields = pageOf(*doc, 0)->formFields();
        const std::vector<JsWidget> js = pdfjsWidgets(file.path());
        // The loop pairs both lists by index, so their lengths have to agree before it starts.
        ASSERT_EQ(js.size(), fields.size()) << rotate;
        for (size_t i = 0; i < fields.size(); ++i) {
            EXPECT_EQ(fields[i]->name().toStdString(), js[i].name);
            expectNear(fields[i]->rect(), js[i].rect[0], js[i].rect[1], js[i].rect[2], js[i].rect[3], js[i].name + " at " + std::to_string(rotate));
        }
    }
}

TEST(QtFormFieldTest, NamesOutsideLatin1StayOneLevel)
{
    std::unique_ptr<Document> doc = fixtureDocument();
    {
        const auto fields = pageOf(*doc, 0)->formFields();
        auto f = byName(fields);
        // The low byte of U+4E2E is '.', which would split the name.
        f["name"]->setName(QString::fromUtf8("a\u4e2eb"));
        // This name fits into Latin-1 and the one above does not, so both kinds of text have to
        // survive the save.
        f["code"]->setName(QString::fromUtf8("caf\u00e9"));
        EXPECT_EQ(f["name"]->fullyQualifiedName(), QString::fromUtf8("a\u4e2eb"));
    }
    const TempFile saved;
    ASSERT_TRUE(saveWithChanges(*doc, saved.path()));
    // Just the presence of the two names matters, so the order and the other fields are left out
    // of the comparison.
    std::set<std::string> names;
    for (const JsWidget &w : pdfjsWidgets(saved.path())) {
        names.insert(w.name);
    }
    EXPECT_TRUE(names.count("a\u4e2eb"));
    EXPECT_TRUE(names.count("caf\u00e9"));
}

// Fields are paired with the widgets of both programs by their position in page order. The counts
// are therefore asserted first, and a field that is out of order shows up as a wrong name or
// rectangle.
TEST(QtFormFieldTest, CorpusFieldsMatchPdfjs)
{
    for (const char *name : { "qpdf/qpdf/form-fields-and-annotations.pdf", "pdfjs/bug1947248_forms.pdf", "pdfjs/resetform.pdf" }) {
        const std::string path = corpusFile(name);
        std::unique_ptr<Document> doc = loadDocument(path);
        ASSERT_TRUE(doc) << name;
        std::vector<std::unique_ptr<FormField>> ours;
        for (int p = 0; p < doc->numPages(); ++p) {
            // The fields are moved out of the page's vector and the page itself is gone after the
            // loop, so a field has to remain usable without the Page it came from.
            for (auto &f : pageOf(*doc, p)->formFields()) {
                ours.push_back(std::move(f));
            }
        }
        const std::vector<JsWidget> js = pdfjsWidgets(path);
        ASSERT_EQ(ours.size(), js.size()) << name;
        const std::vector<JsonValue> mu = mutoolWidgetList(path);
        ASSERT_EQ(ours.size(), mu.size()) << name;
        for (size_t i = 0; i < mu.size(); ++i) {
            const std::vector<JsonValue> &r = mu[i].get("rect")->array;
            expectNear(ours[i]->rect(), r.at(0).number, r.at(1).number, r.at(2).number, r.at(3).number, std::string(name) + " in MuPDF");
        }
        for (size_t i = 0; i < js.size(); ++i) {
            FormField *f = ours[i].get();
            const std::string what = std::string(name) + " " + js[i].name;
            EXPECT_EQ(f->fullyQualifiedName().toStdString(), js[i].name) << what;
            // Whatever is not text, choice or button is taken for a signature, to match the four
            // field types of the PDF format.
            const char *type = f->type() == FormField::FormText ? "Tx" : f->type() == FormField::FormChoice ? "Ch" : f->type() == FormField::FormButton ? "Btn" : "Sig";
            EXPECT_EQ(type, js[i].type) << what;
            if (js[i].type == "Tx") {
                EXPECT_EQ(valueOf(f), js[i].value) << what;
            }
            if (js[i].type == "Ch") {
                EXPECT_EQ(valueOf(f), js[i].value) << what;
                auto *c = as<FormFieldChoice>(f);
                ASSERT_EQ(static_cast<size_t>(c->choices().size()), js[i].options.size()) << what;
                for (size_t k = 0; k < js[i].options.size(); ++k) {
                    // The two sides store a pair the other way round, so first is compared with
                    // second and second with first.
                    EXPECT_EQ(c->choicesWithExportValues()[static_cast<qsizetype>(k)].first.toStdString(), js[i].options[k].second) << what;
                    EXPECT_EQ(c->choicesWithExportValues()[static_cast<qsizetype>(k)].second.toStdString(), js[i].options[k].first) << what;
                }
            }
            // Push buttons, texts and choices report no check state and are skipped here.
            if (js[i].hasChecked) {
                EXPECT_EQ(as<FormFieldButton>(f)->state(), js[i].checked) << what;
            }
            expectNear(f->rect(), js[i].rect[0], js[i].rect[1], js[i].rect[2], js[i].rect[3], what);
        }
    }
}

// Every text field gets text with delimiters and CJK, every choice its last
// option, every check box and radio button is turned over; the incremental
// save is read back by pdf.js and MuPDF.
TEST(QtFormFieldTest, FilledCorpusFormsReadBackInPdfjsAndMupdf)
{
    for (const char *name : { "qpdf/qpdf/form-fields-and-annotations.pdf", "pdfjs/bug1947248_forms.pdf", "pdfjs/resetform.pdf" }) {
        const std::string path = corpusFile(name);
        std::unique_ptr<Document> doc = loadDocument(path);
        ASSERT_TRUE(doc) << name;
        std::map<std::string, std::string> expectedText;
        std::map<std::string, bool> expectedState;
        int filled = 0;
        std::vector<std::unique_ptr<Veldrin::Page>> pages;
        std::vector<std::unique_ptr<FormField>> ours;
        for (int p = 0; p < doc->numPages(); ++p) {
            pages.push_back(pageOf(*doc, p));
            for (auto &f : pages.back()->formFields()) {
                ours.push_back(std::move(f));
            }
        }
        std::set<std::string> toggled;
        for (const auto &f : ours) {
            const std::string fq = f->fullyQualifiedName().toStdString();
            if (auto *t = as<FormFieldText>(f.get())) {
                // The counter gives each text field its own text, the first being "Filled (1) \\"
                // followed by two CJK characters. The brackets and the backslash need escaping in
                // a PDF string, and the CJK characters cannot be stored in a one-byte encoding.
                const QString text = QString::fromUtf8("Filled (%1) \\ \u540d\u524d").arg(++filled);
                t->setText(text);
                // Widgets with the same full name share one entry. The last text set is then
                // expected for all of them, since they show the value of one field.
                expectedText[fq] = text.toStdString();
            } else if (auto *c = as<FormFieldChoice>(f.get())) {
                const int last = static_cast<int>(c->choices().size()) - 1;
                c->setCurrentChoices({ last });
                // The export value is recorded, as that is what both programs report for a choice.
                expectedText[fq] = c->choicesWithExportValues().value(last).second.toStdString();
            } else if (auto *b = as<FormFieldButton>(f.get()); b && b->buttonType() == FormFieldButton::CheckBox) {
                b->setState(!b->state());
            } else if (b && b->buttonType() == FormFieldButton::Radio && !toggled.count(fq) && !b->state()) {
                // One radio button per group goes on.
                b->setState(true);
                // Remembering the full name keeps a later button of the same group from being
                // switched on, which would turn this one off again.
                toggled.insert(fq);
            }
        }
        // The states are collected after all edits are done, because switching on one radio button
        // can change others that were visited before it.
        std::vector<std::pair<std::string, bool>> states;
        for (const auto &f : ours) {
            if (auto *b = as<FormFieldButton>(f.get()); b && b->buttonType() != FormFieldButton::Push) {
                states.emplace_back(f->fullyQualifiedName().toStdString(), b->state());
            }
        }
        const TempFile saved;
        ASSERT_TRUE(saveWithChanges(*doc, saved.path())) << name;
        const std::string original = readFileBytes(path);
        const std::string written = readFileBytes(saved.path());
        // An incremental save appends its changes, so the written file has to begin with every
        // byte of the original.
        EXPECT_EQ(written.compare(0, original.size(), original), 0) << name << ": an incremental update";
        int status = 0;
        runTool("qpdf --check " + shellQuote(saved.path()) + " >/dev/null 2>&1", &status);
        // qpdf exits with 0 just when it found neither errors nor warnings.
        EXPECT_EQ(toolExitCode(status), 0) << name;

        // Buttons of one group share a name, so they are matched by position: the nth widget with
        // a check state belongs to the nth entry of states.
        size_t stateIndex = 0;
        for (const JsWidget &w : pdfjsWidgets(saved.path())) {
            if (expectedText.count(w.name)) {
                EXPECT_EQ(w.value, expectedText[w.name]) << name << " " << w.name;
            }
            if (w.hasChecked) {
                ASSERT_LT(stateIndex, states.size());
                EXPECT_EQ(w.checked, states[stateIndex].second) << name << " " << w.name;
                ++stateIndex;
            }
        }
        // The mutool listing carries no names, so the values are compared without regard to order.
        // A multiset is used because equal values in several widgets have to be counted.
        std::multiset<std::string> mutoolValues;
        for (const JsonValue &w : mutoolWidgetList(saved.path())) {
            if (w.get("type")->string == "text" || w.get("type")->string == "combobox" || w.get("type")->string == "listbox") {
                mutoolValues.insert(w.get("value")->string);
            }
        }
        std::multiset<std::string> ourValues;
        for (const auto &f : ours) {
            if (as<FormFieldText>(f.get()) || as<FormFieldChoice>(f.get())) {
                ourValues.insert(expectedText[f->fullyQualifiedName().toStdString()]);
            }
        }
        EXPECT_EQ(mutoolValues, ourValues) << name;
        // The regenerated appearances draw the Latin part of the text.
        if (filled > 0) {
            // The text is taken from the drawn page and not from the field values, so it is found
            // just if the appearance was written anew as well.
            const std::string text = runTool("mutool draw -q -F txt -o - " + shellQuote(saved.path()) + " 2>/dev/null", &status);
            EXPECT_NE(text.find("Filled (1)"), std::string::npos) << name;
        }
    }
}

// Runs over the whole corpus, damaged files included. Most results are thrown away: the point is
// that every getter returns, whatever the file holds, and that rectangles stay finite.
TEST(QtFormFieldTest, EveryCorpusFieldAnswersEveryGetter)
{
    // Damaged files would produce a flood of messages, so the error callback is replaced by one
    // that does nothing.
    setDebugErrorFunction([](const QString &, const QVariant &) { }, QVariant());
    std::vector<std::filesystem::path> files;
    for (const std::filesystem::path &file : corpusPdfFiles()) {
        const std::string bytes = readFileBytes(file.string());
        // A search of the raw bytes picks the files without parsing them. It matches just names
        // that are written uncompressed.
        if (bytes.find("/Widget") != std::string::npos || bytes.find("/AcroForm") != std::string::npos) {
            files.push_back(file);
        }
    }
    // Several workers count into this at the same time, so it has to be atomic.
    std::atomic<int> wrapped { 0 };
    forEachFileInParallel(files, std::chrono::seconds(120), [&](size_t i) {
        std::unique_ptr<Document> doc = loadDocument(files[i].string());
        // A file that does not load, or that needs a password, has no fields to ask.
        if (!doc || doc->isLocked()) {
            return;
        }
        std::unique_ptr<PDFConverter> converter(doc->pdfConverter());
        // At most 50 pages per file are visited, which keeps long documents within the time limit.
        for (int p = 0; p < std::min(doc->numPages(), 50); ++p) {
            std::unique_ptr<Veldrin::Page> page = pageOf(*doc, p);
            if (!page) {
                continue;
            }
            for (const auto &f : page->formFields()) {
                ++wrapped;
                const QRectF r = f->rect();
                EXPECT_TRUE(std::isfinite(r.x()) && std::isfinite(r.width())) << files[i];
                (void)f->id();
                (void)f->name();
                (void)f->fullyQualifiedName();
                (void)f->uiName();
                (void)f->isReadOnly();
                (void)f->isVisible();
                (void)f->isPrintable();
                // The caller owns the returned link. Deleting null does nothing, so fields without
                // an action need no test.
                delete f->activationAction();
                for (int t = 0; t < 5; ++t) {
                    (void)f->additionalAction(static_cast<FormField::AdditionalActionType>(t));
                }
                (void)f->additionalAction(Annotation::PageOpeningAction);
                if (auto *b = as<FormFieldButton>(f.get())) {
                    (void)b->buttonType();
                    (void)b->caption();
                    (void)b->state();
                    (void)b->siblings();
                    const FormFieldIcon icon = b->icon();
                    (void)icon;
                } else if (auto *t = as<FormFieldText>(f.get())) {
                    (void)t->textType();
                    (void)t->text();
                    (void)t->isPassword();
                    (void)t->isRichText();
                    (void)t->maximumLength();
                    (void)t->textAlignment();
                    (void)t->canBeSpellChecked();
                    (void)t->getFontSize();
                } else if (auto *c = as<FormFieldChoice>(f.get())) {
                    (void)c->choiceType();
                    (void)c->choicesWithExportValues();
                    (void)c->isEditable();
                    (void)c->multiSelect();
                    (void)c->currentChoices();
                    (void)c->editChoice();
                    (void)c->textAlignment();
                    (void)c->canBeSpellChecked();
                } else if (auto *s = as<FormFieldSignature>(f.get())) {
                    (void)s->signatureType();
                }
            }
        }
        // These objects are made for the caller, who has to delete them, here while the document
        // is still alive.
        for (FormFieldSignature *s : doc->signatures()) {
            (void)s->rect();
            (void)s->signatureType();
            const SignatureValidationInfo info = s->validate(FormFieldSignature::ValidateOptions());
            EXPECT_LE(static_cast<int>(info.signatureStatus()), 6) << files[i];
            EXPECT_LE(static_cast<int>(info.certificateStatus()), 6) << files[i];
            (void)info.signsTotalDocument();
            (void)info.certificateInfo().subjectInfo(CertificateInfo::CommonName);
            delete s;
        }
    });
    // Without a lower bound the test would also pass if no field had been found. The bound is
    // scaled down when just a part of the corpus is in use.
    EXPECT_GT(wrapped.load(), scaledToCorpusSubset(100));
}

// Field values change while another thread renders the same page: the
// core's page and annotation locks keep the two apart.
TEST(QtFormFieldTest, EditsWhileAnotherThreadRenders)
{
    std::unique_ptr<Document> doc = fixtureDocument();
    std::atomic<bool> stop { false };
    std::atomic<int> renders { 0 };
    std::thread renderer([&] {
        // The renderer has its own Page object for the same page, so the two threads share the
        // document but no wrapper.
        std::unique_ptr<Veldrin::Page> page = pageOf(*doc, 0);
        while (!stop.load()) {
            const QImage image = page->renderToImage(36, 36);
            EXPECT_FALSE(image.isNull());
            ++renders;
        }
    });
    {
        std::unique_ptr<Veldrin::Page> page = pageOf(*doc, 0);
        const auto fields = page->formFields();
        auto f = byName(fields);
        // The last round, i = 39, decides what is expected after the save: the text "Round 39", a
        // cleared check box since 39 is odd, and choice 39 % 3 = 0.
        for (int i = 0; i < 40; ++i) {
            as<FormFieldText>(f["name"])->setText(QStringLiteral("Round %1").arg(i));
            as<FormFieldButton>(f["agree"])->setState(i % 2 == 0);
            as<FormFieldChoice>(f["many"])->setCurrentChoices({ i % 3 });
            f["code"]->setVisible(i % 2 == 1);
        }
    }
    // The edits may be finished before the first image is, so the test waits for two renders;
    // otherwise it could end without having rendered anything.
    while (renders.load() < 2) {
        std::this_thread::yield();
    }
    stop = true;
    // The thread uses doc by reference, so it has to end before the document is saved and
    // destroyed. Destroying a std::thread that was not joined would end the program.
    renderer.join();
    const TempFile saved;
    ASSERT_TRUE(saveWithChanges(*doc, saved.path()));
    int status = 0;
    runTool("qpdf --check " + shellQuote(saved.path()) + " >/dev/null 2>&1", &status);
    EXPECT_EQ(toolExitCode(status), 0);
    std::unique_ptr<Document> reread = loadDocument(saved.path());
    // The values are read from the saved file, which shows that no edit was lost or half written
    // while the other thread was drawing.
    const auto fields = pageOf(*reread, 0)->formFields();
    auto f = byName(fields);
    EXPECT_EQ(as<FormFieldText>(f["name"])->text(), "Round 39");
    EXPECT_FALSE(as<FormFieldButton>(f["agree"])->state());
    EXPECT_EQ(as<FormFieldChoice>(f["many"])->currentChoices(), QList<int>({ 0 }));
}
