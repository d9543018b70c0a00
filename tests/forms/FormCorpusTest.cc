/*
 * Compares the form code with two other readers, qpdf and pdf.js, over a corpus of PDF files, and
 * checks some damaged forms against fixed counts. Both comparisons find our widget for each record
 * of the other reader by its object reference and pass the pair to a compare function, whose text
 * of differences is empty on agreement. Files are handled in parallel, so the counters are atomic
 * and the list of misses is guarded by a mutex. Single misses are only printed; the share of
 * agreeing widgets decides the result. A comparison is skipped when its tool is missing.
 */
#include <atomic>
#include <cmath>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <algorithm>
#include <mutex>

#include <gtest/gtest.h>

#include "base/UTF.h"
#include "document/Catalog.h"
#include "document/PDFDoc.h"
#include "document/Page.h"
#include "forms/Form.h"
#include "syntax/Dict.h"
#include "tests/support/Corpus.h"
#include "tests/support/ErrorCapture.h"
#include "tests/support/Json.h"
#include "tests/support/ToolRunner.h"

namespace fs = std::filesystem;

namespace {

const fs::path corpusDir = VELDRIN_CORPUS_DIR;

std::optional<JsonValue> qpdfAcroForm(const fs::path &file)
{
    int status = 0;
    // The exit status is not looked at: whether the output parses as JSON decides. qpdf can end
    // with a non-zero status for mere warnings and still write a complete result.
    const std::string out = runTool("qpdf --json=2 --json-key=acroform " + shellQuote(file.string()) + " 2>/dev/null", &status);
    return parseJson(out);
}

std::string jsonText(const JsonValue *value)
{
    return value && value->isString() ? value->string : std::string();
}

int jsonInt(const JsonValue *value)
{
    // A missing number gives -1 and not 0, so that it can't agree with flags of 0 or a quadding of
    // 0.
    return value && value->isNumber() ? static_cast<int>(value->number) : -1;
}

// "N G R" as qpdf writes references.
bool parseRef(const std::string &text, Ref *ref)
{
    // sscanf counts the two numbers only, so "12 0 R" gives 12 and 0, and the R itself is not
    // verified. On failure ref may be partly filled and must not be used.
    return sscanf(text.c_str(), "%d %d R", &ref->num, &ref->gen) == 2;
}

std::string fieldTypeName(FormFieldType type)
{
    switch (type) {
    case formButton:
        return "/Btn";
    case formText:
        return "/Tx";
    case formChoice:
        return "/Ch";
    case formSignature:
        return "/Sig";
    default:
        return "";
    }
}

// One widget's differences from qpdf's record; empty when they agree.
std::string compareWidget(FormWidget *widget, unsigned page, const Form *form, const JsonValue &theirs)
{
    std::string diff;
    FormField *field = widget->getField();
    const GooString *name = field->getFullyQualifiedName();
    const std::string ourName = name ? TextStringToUtf8(name->toStr()) : std::string();
    if (ourName != jsonText(theirs.get("fullname"))) {
        diff += " name '" + ourName + "' vs '" + jsonText(theirs.get("fullname")) + "'";
    }
    const std::string type = jsonText(theirs.get("fieldtype"));
    if (fieldTypeName(field->getType()) != type) {
        diff += " type " + fieldTypeName(field->getType()) + " vs " + type;
    }
    // An Ff that is absent or not an integer counts as 0.
    Object ff = Form::fieldLookup(field->getObj()->getDict(), "Ff");
    const int flags = ff.isInt() ? ff.getInt() : 0;
    if (flags != jsonInt(theirs.get("fieldflags"))) {
        diff += " Ff " + std::to_string(flags) + " vs " + std::to_string(jsonInt(theirs.get("fieldflags")));
    }
    if (jsonInt(theirs.get("pageposfrom1")) != static_cast<int>(page)) {
        diff += " page " + std::to_string(page) + " vs " + std::to_string(jsonInt(theirs.get("pageposfrom1")));
    }
    // The field's own quadding comes first, then the form's default, then left.
    const int quadding = field->hasTextQuadding() ? static_cast<int>(field->getTextQuadding()) : static_cast<int>(form ? form->getTextQuadding() : VariableTextQuadding::leftJustified);
    if (quadding != jsonInt(theirs.get("quadding"))) {
        diff += " Q " + std::to_string(quadding) + " vs " + std::to_string(jsonInt(theirs.get("quadding")));
    }

    const std::string value = jsonText(theirs.get("value"));
    const std::string defaultValue = jsonText(theirs.get("defaultvalue"));
    if (field->getType() == formText) {
        auto *text = static_cast<FormFieldText *>(field);
        const std::string ours = text->getContent() ? "u:" + TextStringToUtf8(text->getContent()->toStr()) : "u:";
        // qpdf marks text with "u:", and values in another form are not compared. A field without
        // content becomes a bare "u:", which equals an empty text.
        if (value.rfind("u:", 0) == 0 && ours != value) {
            diff += " V '" + ours + "' vs '" + value + "'";
        }
    } else if (field->getType() == formButton) {
        auto *button = static_cast<FormFieldButton *>(field);
        // A push button has no lasting state. For the others qpdf's value counts as on only if it
        // is a slash plus this widget's on name: with the on name A, a group value of /B means
        // that this widget must be off.
        if (button->getButtonType() != formButtonPush && value.rfind("/", 0) == 0) {
            const bool on = static_cast<FormWidgetButton *>(widget)->getState();
            const char *onText = static_cast<FormWidgetButton *>(widget)->getOnStr();
            const bool theirsOn = onText && value == std::string("/") + onText;
            if (on != theirsOn) {
                diff += std::string(" state ") + (on ? "on" : "off") + " vs V " + value;
            }
        }
        const char *dv = button->getDefaultAppearanceState();
        // A kid may leave its default to the group, so the search climbs the parents until one has
        // it, and stops at a parent that is not a button. A default that only qpdf finds is a
        // difference.
        for (const FormField *up = field; !dv && up && up->getType() == formButton; up = up->getParent()) {
            dv = static_cast<const FormFieldButton *>(up)->getDefaultAppearanceState();
        }
        if (defaultValue.rfind("/", 0) == 0 && (!dv || defaultValue != std::string("/") + dv)) {
            diff += " DV " + std::string(dv ? dv : "null") + " vs " + defaultValue;
        }
    } else if (field->getType() == formChoice) {
        auto *choice = static_cast<FormFieldChoice *>(field);
        const JsonValue *choices = theirs.get("choices");
        // qpdf lists the options given as plain strings only.
        std::vector<std::string> names, keys, plain;
        for (int i = 0; i < choice->getNumChoices(); ++i) {
            const GooString *n = choice->getChoice(i);
            const GooString *e = choice->getExportVal(i);
            names.push_back(n ? TextStringToUtf8(n->toStr()) : std::string());
            keys.push_back(e ? TextStringToUtf8(e->toStr()) : names.back());
            // An option without an export value is its own key. For the options (a) and [(x) (b)]
            // the names are a and b, the keys a and x, and only a goes into plain, the list
            // compared with qpdf's.
            if (!e && n) {
                plain.push_back(names.back());
            }
        }
        std::vector<std::string> theirChoices;
        if (choices && choices->isArray()) {
            for (const JsonValue &c : choices->array) {
                theirChoices.push_back(c.isString() ? c.string : std::string());
            }
        }
        if (theirChoices != plain) {
            diff += " options differ (" + std::to_string(names.size()) + " vs " + std::to_string(theirChoices.size()) + ")";
        }
        // An empty value, a bare "u:", needs no selected option. Otherwise the typed text is tried
        // first, then the selected options by key and by name, as the value may match either.
        if (value.rfind("u:", 0) == 0 && value.size() > 2) {
            // The value is the key text of a selected option or the typed one.
            bool found = choice->getEditChoice() && "u:" + TextStringToUtf8(choice->getEditChoice()->toStr()) == value;
            for (int i = 0; i < choice->getNumChoices() && !found; ++i) {
                found = choice->isSelected(i) && ("u:" + keys[static_cast<size_t>(i)] == value || "u:" + names[static_cast<size_t>(i)] == value);
            }
            // With no options and no text entry there is nothing that could hold the value, so
            // this is not counted.
            if (!found && (choice->getNumChoices() > 0 || choice->hasEdit())) {
                diff += " V not selected: " + value;
            }
        }
    }
    return diff;
}

// Every corpus file with fields against qpdf's form view: per widget the
// name, type, flags, page, quadding, value, default and options.
TEST(FormCorpusTest, FieldsAgreeWithQpdf)
{
    if (!haveTool("qpdf")) {
        GTEST_SKIP() << "qpdf missing";
    }
    const std::vector<fs::path> files = corpusPdfFiles();
    std::mutex lock;
    std::vector<std::string> misses;
    std::atomic<int> filesWithFields = 0, widgets = 0, agreeing = 0;
    QuietErrors quiet;
    forEachFileInParallel(files, std::chrono::seconds(120), [&](size_t i) {
        std::optional<JsonValue> json = qpdfAcroForm(files[i]);
        const JsonValue *acroform = json ? json->get("acroform") : nullptr;
        const JsonValue *fields = acroform ? acroform->get("fields") : nullptr;
        // Files in which qpdf finds no fields are left before our reader opens them, so they don't
        // count towards filesWithFields.
        if (!fields || !fields->isArray() || fields->array.empty()) {
            return;
        }
        auto doc = std::make_unique<PDFDoc>(std::make_unique<GooString>(files[i].string()));
        if (!doc->isOk()) {
            return;
        }
        ++filesWithFields;
        Form *form = doc->getCatalog()->getForm();
        // Our widgets by annotation reference, with their page.
        // A widget shared by several pages is listed by qpdf once per page.
        std::multimap<std::pair<int, int>, std::pair<FormWidget *, unsigned>> ours;
        for (int p = 1; p <= doc->getNumPages(); ++p) {
            Page *page = doc->getPage(p);
            if (!page) {
                continue;
            }
            std::unique_ptr<FormPageWidgets> list = page->getFormWidgets();
            for (int w = 0; w < list->getNumWidgets(); ++w) {
                FormWidget *widget = list->getWidget(w);
                ours.emplace(std::make_pair(widget->getRef().num, widget->getRef().gen), std::make_pair(widget, static_cast<unsigned>(p)));
            }
        }
        for (const JsonValue &theirs : fields->array) {
            const JsonValue *annotation = theirs.get("annotation");
            Ref ref;
            if (!annotation || !parseRef(jsonText(annotation->get("object")), &ref)) {
                continue;
            }
            ++widgets;
            FormWidget *widget = nullptr;
            unsigned page = 0;
            const int theirPage = jsonInt(theirs.get("pageposfrom1"));
            // The first entry is taken in any case and replaced when a later one is on qpdf's
            // page. For a widget on pages 2 and 5 and a record for page 5, the entry of page 2 is
            // picked first and then gives way. If no page fits, the first stays and compareWidget
            // reports the page.
            auto [from, to] = ours.equal_range({ ref.num, ref.gen });
            for (auto it = from; it != to; ++it) {
                if (!widget || static_cast<int>(it->second.second) == theirPage) {
                    widget = it->second.first;
                    page = it->second.second;
                }
            }
            // A widget that is on no page can still be found through the form. Its page stays 0,
            // so it shows up as a page difference rather than as missing.
            if (!widget && form) {
                widget = form->findWidgetByRef(ref);
            }
            std::string diff = widget ? compareWidget(widget, page, form, theirs) : std::string(" widget missing");
            if (diff.empty()) {
                ++agreeing;
            } else {
                std::scoped_lock locked(lock);
                misses.push_back(files[i].filename().string() + " " + std::to_string(ref.num) + ":" + diff);
            }
        }
    });
    // The workers finish in any order; sorting makes the printed lists of two runs comparable.
    std::sort(misses.begin(), misses.end());
    for (const std::string &miss : misses) {
        std::printf("miss: %s\n", miss.c_str());
    }
    std::printf("files with fields %d, widgets %d, agreeing %d\n", filesWithFields.load(), widgets.load(), agreeing.load());
    // The lower bound on files keeps the percentage below meaningful, since with no widgets at all
    // 0 >= 0 would hold.
    EXPECT_GE(filesWithFields.load(), scaledToCorpusSubset(120));
    // A subset keeps the few files with listed misses (a quarter of the
    // corpus holds 6 of the 11 misses): the bar is 97% there.
    EXPECT_GE(agreeing.load(), widgets.load() * (corpusSubsetStride() > 1 ? 97 : 99) / 100);
}

// qpdf lists the widgets of a file whose Fields is no array as fields of
// their own; they are the page's standalone fields here.
TEST(FormCorpusTest, BadFieldsArrayGivesStandaloneFields)
{
    auto doc = std::make_unique<PDFDoc>(std::make_unique<GooString>((corpusDir / "qpdf" / "qpdf" / "form-bad-fields-array.pdf").string()));
    ASSERT_TRUE(doc->isOk());
    QuietErrors quiet;
    Form *form = doc->getCatalog()->getForm();
    ASSERT_NE(form, nullptr);
    // An unusable Fields entry gives a form with no root fields, not a missing form. The widgets
    // are then reached through the pages alone.
    EXPECT_EQ(form->getNumFields(), 0);
    int widgetCount = 0;
    std::set<std::string> names;
    for (int p = 1; p <= doc->getNumPages(); ++p) {
        std::unique_ptr<FormPageWidgets> list = doc->getPage(p)->getFormWidgets();
        for (int w = 0; w < list->getNumWidgets(); ++w) {
            EXPECT_TRUE(list->getWidget(w)->getField()->isStandAlone());
            names.insert(list->getWidget(w)->getFullyQualifiedName()->toStr());
            ++widgetCount;
        }
    }
    EXPECT_EQ(widgetCount, 11);
    // The set drops repeated names, so 11 widgets with 7 names means that some of them share a
    // name.
    EXPECT_EQ(names.size(), 7u);
}

// The damaged forms of the corpus: the messages, and every widget once.
TEST(FormCorpusTest, DamagedFormsKeepTheRest)
{
    // The length of widgetsPerPage also fixes the number of pages: { 6, 0, 4 } stands for three
    // pages, the second without widgets. A row without messages makes no claim about them.
    const struct
    {
        const char *file;
        int roots;
        std::vector<int> widgetsPerPage;
        std::vector<std::string> messages;
    } rows[] = {
        { "form-errors.pdf", 7, { 6, 0, 4 }, { "Invalid form field renference", "Reference in Fields array to an invalid or non existent object" } },
        { "field-parse-errors.pdf", 2, { 2 }, {} },
    };
    for (const auto &row : rows) {
        // The capture is set up before the file is opened, so messages from opening and from
        // reading the form are both recorded.
        ErrorCapture errors;
        PDFDoc doc(std::make_unique<GooString>((corpusDir / "qpdf" / "qpdf" / row.file).string()));
        ASSERT_TRUE(doc.isOk()) << row.file;
        Form *form = doc.getCatalog()->getForm();
        ASSERT_NE(form, nullptr) << row.file;
        EXPECT_EQ(form->getNumFields(), row.roots) << row.file;
        std::vector<int> counts;
        for (int p = 1; p <= doc.getNumPages(); ++p) {
            std::unique_ptr<FormPageWidgets> widgets = doc.getPage(p)->getFormWidgets();
            std::set<int> refs;
            for (int w = 0; w < widgets->getNumWidgets(); ++w) {
                // insert reports false for a number already in the set, which is how a widget
                // listed twice on one page is noticed. The set starts empty for each page.
                EXPECT_TRUE(refs.insert(widgets->getWidget(w)->getRef().num).second) << row.file << " widget twice";
            }
            counts.push_back(widgets->getNumWidgets());
        }
        EXPECT_EQ(counts, row.widgetsPerPage) << row.file;
        for (const std::string &message : row.messages) {
            EXPECT_TRUE(errors.contains(message)) << row.file << ": " << message;
        }
    }
}

// Our view of one widget against a pdf.js getFieldObjects record.
std::string compareWithPdfjs(FormWidget *widget, const JsonValue &theirs)
{
    std::string diff;
    FormField *field = widget->getField();
    const std::string value = jsonText(theirs.get("value"));
    // Only string values are compared; a value of another type says nothing about ours and is
    // passed over.
    const bool hasValue = theirs.get("value") && theirs.get("value")->isString();
    if (field->getType() == formText) {
        auto *text = static_cast<FormFieldText *>(field);
        const std::string ours = text->getContent() ? TextStringToUtf8(text->getContent()->toStr()) : std::string();
        if (hasValue && ours != value) {
            diff += " value '" + ours + "' vs '" + value + "'";
        }
        const JsonValue *limit = theirs.get("charLimit");
        if (limit && limit->isNumber() && static_cast<int>(limit->number) != text->getMaxLen()) {
            diff += " maxLen " + std::to_string(text->getMaxLen()) + " vs " + std::to_string(static_cast<int>(limit->number));
        }
        const JsonValue *comb = theirs.get("comb");
        if (comb && comb->type == JsonValue::Type::Bool && comb->boolean != text->isComb()) {
            diff += " comb";
        }
    } else if (field->getType() == formButton) {
        auto *button = static_cast<FormWidgetButton *>(widget);
        // Here the value is compared with the on name directly, without the slash that qpdf puts
        // before names. A button without an on name is left out.
        if (button->getButtonType() != formButtonPush && hasValue && button->getOnStr()) {
            const bool theirsOn = value == button->getOnStr();
            if (theirsOn != button->getState()) {
                diff += std::string(" state ") + (button->getState() ? "on" : "off") + " vs " + value;
            }
        }
    } else if (field->getType() == formChoice) {
        auto *choice = static_cast<FormFieldChoice *>(field);
        const JsonValue *items = theirs.get("items");
        if (items && items->isNumber() && static_cast<int>(items->number) != choice->getNumChoices()) {
            diff += " items " + std::to_string(choice->getNumChoices()) + " vs " + std::to_string(static_cast<int>(items->number));
        }
    }
    const JsonValue *rect = theirs.get("rect");
    if (rect && rect->isArray() && rect->array.size() == 4 && widget->getWidgetAnnotation()) {
        double r[4] = { 0, 0, 0, 0 };
        widget->getRect(&r[0], &r[1], &r[2], &r[3]);
        for (size_t k = 0; k < 4; ++k) {
            // The tolerance absorbs rounding of the coordinates, and the break reports a rectangle
            // once, however many of its sides differ.
            if (std::fabs(r[k] - rect->array[k].number) > 0.01) {
                diff += " rect";
                break;
            }
        }
    }
    return diff;
}

// The corpus files with widgets against pdf.js getFieldObjects: value,
// flags, character limit, comb, item count and rectangle per widget.
TEST(FormCorpusTest, FieldsAgreeWithPdfjs)
{
    std::string why;
    if (!havePdfjs(&why)) {
        GTEST_SKIP() << why;
    }
    const std::vector<fs::path> files = corpusPdfFiles();
    QuietErrors quiet;
    // Files where our reader finds form widgets.
    std::vector<fs::path> withFields;
    std::mutex lock;
    forEachFileInParallel(files, std::chrono::seconds(120), [&](size_t i) {
        PDFDoc doc(std::make_unique<GooString>(files[i].string()));
        if (!doc.isOk() || !doc.getCatalog()->getForm() || doc.getCatalog()->getForm()->getNumFields() == 0) {
            return;
        }
        std::scoped_lock locked(lock);
        withFields.push_back(files[i]);
    });
    // The files arrive in the order the workers finish, so they are sorted before being cut into
    // batches; otherwise each run would group them differently.
    std::sort(withFields.begin(), withFields.end());
    const size_t batchSize = 12;
    std::vector<fs::path> batches;
    for (size_t i = 0; i < withFields.size(); i += batchSize) {
        // A batch is represented by its first file, which only gives the parallel run one entry
        // per batch. The worker uses the index b to find the rest: 30 files give entries for 0, 12
        // and 24, and the last batch covers 24 to 29 because the end is capped at the size of the
        // list.
        batches.push_back(withFields[i]);
    }
    std::atomic<int> widgets = 0, agreeing = 0;
    std::vector<std::string> misses;
    forEachFileInParallel(batches, std::chrono::seconds(300), [&](size_t b) {
        // The 280 seconds for node stay below the 300 given to the parallel run, so the command's
        // own limit is the first to be reached.
        std::string command = "timeout 280 node " VELDRIN_SOURCE_DIR "/tests/forms/form_fields_pdfjs.mjs " + shellQuote(pdfjsDir());
        for (size_t i = b * batchSize; i < std::min(withFields.size(), (b + 1) * batchSize); ++i) {
            command += " " + shellQuote(withFields[i].string());
        }
        int status = 0;
        std::istringstream lines(runTool(command + " 2>/dev/null", &status));
        std::map<std::string, std::vector<JsonValue>> byFile;
        std::string line;
        while (std::getline(lines, line)) {
            std::optional<JsonValue> record = parseJson(line);
            // The script's output is read as one JSON record per line. Lines that don't parse and
            // records with an error are dropped, so their widgets are not counted on either side.
            if (record && !record->get("error")) {
                byFile[jsonText(record->get("file"))].push_back(*record);
            }
        }
        for (const auto &[file, records] : byFile) {
            PDFDoc doc(std::make_unique<GooString>(file));
            if (!doc.isOk()) {
                continue;
            }
            std::map<int, FormWidget *> ours;
            // Holds the page lists for as long as the widget pointers taken from them are in use.
            std::vector<std::unique_ptr<FormPageWidgets>> lists;
            for (int p = 1; p <= doc.getNumPages(); ++p) {
                lists.push_back(doc.getPage(p)->getFormWidgets());
                for (int w = 0; w < lists.back()->getNumWidgets(); ++w) {
                    // emplace keeps the first entry, so a widget shared by several pages is stored
                    // once. Unlike the qpdf comparison, this one doesn't compare pages.
                    ours.emplace(lists.back()->getWidget(w)->getRef().num, lists.back()->getWidget(w));
                }
            }
            for (const JsonValue &theirs : records) {
                const std::string id = jsonText(theirs.get("id"));
                // pdf.js writes a reference of generation 0 as "12R" and puts any other generation
                // after the R, as in "12R5". Only the first form passes here, which is why the
                // number alone is a sufficient key and the lookup below uses generation 0. atoi
                // stops at the R and gives 12.
                if (id.size() < 2 || id.back() != 'R') {
                    continue;
                }
                ++widgets;
                auto it = ours.find(std::atoi(id.c_str()));
                FormWidget *widget = it != ours.end() ? it->second : nullptr;
                if (!widget && doc.getCatalog()->getForm()) {
                    widget = doc.getCatalog()->getForm()->findWidgetByRef({ std::atoi(id.c_str()), 0 });
                }
                const std::string diff = !widget ? std::string(" widget missing") : compareWithPdfjs(widget, theirs);
                if (diff.empty()) {
                    ++agreeing;
                } else {
                    std::scoped_lock locked(lock);
                    misses.push_back(fs::path(file).filename().string() + " " + id + ":" + diff);
                }
            }
        }
    });
    std::sort(misses.begin(), misses.end());
    for (const std::string &miss : misses) {
        std::printf("pdf.js miss: %s\n", miss.c_str());
    }
    std::printf("pdf.js: files %zu, widgets %d, agreeing %d\n", withFields.size(), widgets.load(), agreeing.load());
    EXPECT_GE(agreeing.load(), widgets.load() * 99 / 100);
}

} // namespace
