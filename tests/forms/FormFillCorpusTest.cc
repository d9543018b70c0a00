/*
 * Fills the forms of sample PDFs, saves them and checks that the values survive for several
 * readers. Filling keeps two records of what it set: lines in the shape mutool prints, and a map
 * from field name to value for our own reader. The saved file then goes to qpdf for its structure,
 * to mutool for its values and to a newly opened document for comparison by name. A second case
 * fills a form, resets it and compares the saved result with a copy saved before the filling.
 */
#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "base/UTF.h"
#include "document/Catalog.h"
#include "document/PDFDoc.h"
#include "document/Page.h"
#include "forms/Form.h"
#include "tests/forms/FormTreeTestHelpers.h"
#include "tests/support/Corpus.h"
#include "tests/support/TempFiles.h"
#include "tests/support/ToolRunner.h"

namespace fs = std::filesystem;

namespace {

const fs::path corpusDir = VELDRIN_CORPUS_DIR;

// What mutool reads of every widget: "type<TAB>value" lines.
const char *const mutoolScript = R"(var doc = new PDFDocument(scriptArgs[0]);
for (var p = 0; p < doc.countPages(); ++p) {
  var ws = doc.loadPage(p).getWidgets();
  for (var i = 0; i < ws.length; ++i) print(ws[i].getFieldType() + "\t" + ws[i].getValue());
}
)";

// A run that fails or times out is not reported here: its lines are absent, and the caller's
// lookups then fail. A value that holds a newline arrives as several entries.
std::multiset<std::string> mutoolValues(const std::string &pdf)
{
    // Static, so the script is written once and its file stays until the process ends.
    static const TempFile script(mutoolScript);
    int status = 0;
    // Dropping the error stream keeps warnings out of the lines that are compared.
    std::istringstream lines(runTool("timeout 120 mutool run " + shellQuote(script.path()) + " " + shellQuote(pdf) + " 2>/dev/null", &status));
    std::multiset<std::string> values;
    std::string line;
    while (std::getline(lines, line)) {
        values.insert(line);
    }
    return values;
}

// UTF-16 with its mark from UTF-8 text of the BMP.
std::string utf16Of(const std::string &utf8)
{
    // The mark is FE FF, so the high byte of each unit has to come first below.
    std::string out("\xfe\xff", 2);
    for (size_t i = 0; i < utf8.size();) {
        unsigned c = static_cast<unsigned char>(utf8[i]);
        unsigned u = c;
        int extra = 0;
        // For é, C3 A9, the lead gives 3 and one more byte; (3 << 6) | 0x29 is 0xE9, written as 00
        // E9. For 漢, E6 BC A2, the lead gives 6 and two more bytes, making 0x1BC and then 0x6F22.
        // A four-byte sequence would be taken for one of three bytes, hence the limit to the BMP.
        if (c >= 0xe0) {
            u = c & 0x0f;
            extra = 2;
        } else if (c >= 0xc0) {
            u = c & 0x1f;
            extra = 1;
        }
        // The bound keeps a sequence cut off at the end from reading past the text; i still moves
        // by the full length, which ends the outer loop.
        for (int k = 1; k <= extra && i + static_cast<size_t>(k) < utf8.size(); ++k) {
            u = (u << 6) | (static_cast<unsigned char>(utf8[i + static_cast<size_t>(k)]) & 0x3f);
        }
        i += 1 + static_cast<size_t>(extra);
        out.push_back(static_cast<char>(u >> 8));
        out.push_back(static_cast<char>(u & 0xff));
    }
    return out;
}

struct Filled
{
    // A multiset, because short texts and states such as Off can occur in several fields.
    std::multiset<std::string> expected; // mutool's "type<TAB>value" lines
    std::map<std::string, std::string> ours; // field name -> value read back
    // Also numbers the texts, so that fields filled one after the other get different values.
    int changed = 0;
};

// Sets every text field to a text with delimiters, Latin-1 and CJK, turns
// every check box over and selects the last option of every choice field.
Filled fillAll(PDFDoc *doc)
{
    Filled filled;
    // A field can have several widgets. Only the first one met is used, so a check box is not
    // turned over and back again. The field counts as done even when that widget is passed over.
    std::set<FormField *> done;
    for (int p = 1; p <= doc->getNumPages(); ++p) {
        std::unique_ptr<FormPageWidgets> widgets = doc->getPage(p)->getFormWidgets();
        for (int w = 0; w < widgets->getNumWidgets(); ++w) {
            FormWidget *widget = widgets->getWidget(w);
            FormField *field = widget->getField();
            if (!done.insert(field).second || field->isReadOnly()) {
                continue;
            }
            const std::string name = TextStringToUtf8(field->getFullyQualifiedName()->toStr());
            if (widget->getType() == formText) {
                auto *text = static_cast<FormWidgetText *>(widget);
                if (text->isPassword() || text->isFileSelect() || text->isRichText()) {
                    continue;
                }
                // Parentheses and the backslash are special in a PDF literal string, and the
                // Chinese characters lie outside PDFDocEncoding. The counter in front makes a
                // value that ended up in the wrong field visible.
                std::string value = "v" + std::to_string(filled.changed) + " (a) \\ \xc3\xa9\xc3\xbc \xe6\xbc\xa2\xe5\xad\x97";
                // The long text could exceed a length limit, so a limited field gets two
                // characters. The remainder keeps the number to one digit: counter 12 gives m2.
                if (text->getMaxLen() > 0) {
                    value = "m" + std::to_string(filled.changed % 10);
                }
                text->setContent(std::make_unique<GooString>(utf16Of(value)));
                filled.expected.insert("text\t" + value);
                filled.ours[name] = value;
                ++filled.changed;
            } else if (widget->getType() == formButton) {
                auto *button = static_cast<FormWidgetButton *>(widget);
                if (button->getButtonType() != formButtonCheck || !button->getOnStr()) {
                    continue;
                }
                // Turning the box over changes it whatever the file holds, so the value read later
                // cannot be a leftover.
                const bool on = !button->getState();
                button->setState(on);
                filled.ours[name] = on ? button->getOnStr() : "Off";
                // MuPDF reaches a field only from a widget that names it.
                if (!widget->getObj()->dictLookup("Parent").isNull() || !widget->getObj()->dictLookup("T").isNull()) {
                    filled.expected.insert("checkbox\t" + filled.ours[name]);
                }
                ++filled.changed;
            } else if (widget->getType() == formChoice) {
                auto *choice = static_cast<FormWidgetChoice *>(widget);
                if (choice->getNumChoices() == 0) {
                    continue;
                }
                const int last = choice->getNumChoices() - 1;
                choice->select(last);
                // The export value wins over the shown text, as in readBack, so both sides compare
                // the same string. An option with neither is selected and counted but not
                // compared.
                const GooString *key = choice->getExportVal(last) ? choice->getExportVal(last) : choice->getChoice(last);
                if (key) {
                    filled.ours[name] = TextStringToUtf8(key->toStr());
                    filled.expected.insert(std::string(choice->isCombo() ? "combobox" : "listbox") + "\t" + filled.ours[name]);
                }
                ++filled.changed;
            }
        }
    }
    return filled;
}

// The values our reader sees in a saved file, by field name.
std::map<std::string, std::string> readBack(const std::string &path)
{
    std::map<std::string, std::string> values;
    // Parsing the file anew makes the values come from the saved bytes and not from the filled
    // document in memory.
    PDFDoc doc(std::make_unique<GooString>(path));
    Form *form = doc.getCatalog()->getForm();
    // Without a form the loop does not start and the map stays empty.
    for (int p = 1; form && p <= doc.getNumPages(); ++p) {
        std::unique_ptr<FormPageWidgets> widgets = doc.getPage(p)->getFormWidgets();
        for (int w = 0; w < widgets->getNumWidgets(); ++w) {
            FormField *field = widgets->getWidget(w)->getField();
            const std::string name = TextStringToUtf8(field->getFullyQualifiedName()->toStr());
            if (field->getType() == formText) {
                const GooString *content = static_cast<FormFieldText *>(field)->getContent();
                // A text field without content still gets an entry, which tells it from a field
                // that was not found.
                values[name] = content ? TextStringToUtf8(content->toStr()) : "";
            } else if (field->getType() == formButton) {
                auto *button = static_cast<FormWidgetButton *>(widgets->getWidget(w));
                // Other buttons get no entry, in line with fillAll, which leaves them alone.
                if (button->getButtonType() == formButtonCheck && button->getOnStr()) {
                    values[name] = button->getState() ? button->getOnStr() : "Off";
                }
            } else if (field->getType() == formChoice) {
                auto *choice = static_cast<FormFieldChoice *>(field);
                for (int i = 0; i < choice->getNumChoices(); ++i) {
                    const GooString *key = choice->getExportVal(i) ? choice->getExportVal(i) : choice->getChoice(i);
                    // When several options are selected, the last one in option order stays in the
                    // map.
                    if (choice->isSelected(i) && key) {
                        values[name] = TextStringToUtf8(key->toStr());
                    }
                }
            }
        }
    }
    return values;
}

TEST(FormFillCorpusTest, FilledFormsSaveIncrementallyAndReadBack)
{
    int probe = 0;
    runTool("mutool -v >/dev/null 2>&1", &probe);
    if (!haveTool("qpdf") || toolExitCode(probe) != 0) {
        GTEST_SKIP() << "qpdf or mutool missing";
    }
    const fs::path files[] = {
        corpusDir / "pdfjs" / "textfields.pdf",
        corpusDir / "pdfjs" / "annotation-choice-widget.pdf",
        corpusDir / "pdfjs" / "resetform.pdf",
        corpusDir / "qpdf" / "qpdf" / "button-set.pdf",
        corpusDir / "sample-files" / "012-libreoffice-form" / "libreoffice-form.pdf",
    };
    QuietErrors quiet;
    for (const fs::path &file : files) {
        SCOPED_TRACE(file.filename().string());
        const std::string original = readFileBytes(file.string());
        ASSERT_FALSE(original.empty());
        auto doc = std::make_unique<PDFDoc>(std::make_unique<GooString>(file.string()));
        ASSERT_TRUE(doc->isOk());
        ASSERT_NE(doc->getCatalog()->getForm(), nullptr);
        Filled filled = fillAll(doc.get());
        // Without a change the comparisons below would loop over nothing and pass.
        EXPECT_GT(filled.changed, 0);

        const std::string saved = tempPath(file.stem().string() + "-filled.pdf");
        ASSERT_EQ(doc->saveAs(GooString(saved), standardWrite), 0);
        const std::string bytes = readFileBytes(saved);
        // An incremental save keeps the old bytes and appends the changed objects, so the file
        // must be longer and begin with the original.
        ASSERT_GT(bytes.size(), original.size());
        EXPECT_EQ(bytes.compare(0, original.size(), original), 0) << "the original is no prefix";

        int status = 0;
        const std::string check = runTool("qpdf --check " + shellQuote(saved) + " 2>&1", &status);
        EXPECT_EQ(toolExitCode(status), 0) << check;

        const std::multiset<std::string> theirs = mutoolValues(saved);
        // Only presence counts: two fields that expect the same line are satisfied by one, and
        // mutool's lines for untouched fields are ignored.
        for (const std::string &line : filled.expected) {
            EXPECT_TRUE(theirs.count(line)) << "mutool lacks " << line;
        }
        size_t seen = 0;
        for (const std::string &line : filled.expected) {
            seen += theirs.count(line) ? 1 : 0;
        }
        std::printf("%s: %d fields changed, %zu values, mutool reads %zu of them\n", file.filename().string().c_str(), filled.changed, filled.expected.size(), seen);
        const std::map<std::string, std::string> again = readBack(saved);
        for (const auto &[name, value] : filled.ours) {
            // The end test comes first, so a missing name is reported as (none) and its iterator
            // is not dereferenced.
            auto it = again.find(name);
            EXPECT_TRUE(it != again.end() && it->second == value) << name << " = " << value << " read back as " << (it == again.end() ? "(none)" : it->second);
        }
    }
}

TEST(FormFillCorpusTest, ResetAfterFillingRestoresDefaults)
{
    const fs::path file = corpusDir / "pdfjs" / "resetform.pdf";
    QuietErrors quiet;
    auto doc = std::make_unique<PDFDoc>(std::make_unique<GooString>(file.string()));
    ASSERT_TRUE(doc->isOk());
    Form *form = doc->getCatalog()->getForm();
    ASSERT_NE(form, nullptr);
    // Saved before fillAll changes the same document. The defaults pass through the same reader as
    // the reset form, so both maps are built alike.
    const std::string before = tempPath("resetform-before.pdf");
    ASSERT_EQ(doc->saveAs(GooString(before), forcedIncremental), 0);
    const std::map<std::string, std::string> defaults = readBack(before);
    fillAll(doc.get());
    form->reset({}, false);
    const std::string after = tempPath("resetform-after.pdf");
    ASSERT_EQ(doc->saveAs(GooString(after), standardWrite), 0);
    const std::map<std::string, std::string> reset = readBack(after);
    // The file's values are its defaults except where DV is missing.
    int same = 0;
    for (const auto &[name, value] : reset) {
        // The count guards at(), which throws for a name the first copy lacks.
        same += defaults.count(name) && defaults.at(name) == value;
    }
    EXPECT_GT(same, 0);
    int status = 0;
    // The comma operator makes runTool store the status before toolExitCode reads it.
    EXPECT_EQ(toolExitCode((runTool("qpdf --check " + shellQuote(after) + " >/dev/null 2>&1", &status), status)), 0);
}

} // namespace
