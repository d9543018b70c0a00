/*
 * Exercises text and choice fields from parsing to saving: each test writes small field
 * dictionaries as PDF source, loads them through a fixture, and compares both the in-memory field
 * state and the dictionary entries it leaves behind. The helpers turn strings into hex so that
 * encoding differences show up in failures. Widgets are the way in for edits, while the fixture's
 * entry lookup shows what was stored. The bodies given to a fixture become objects 5, 6 and so on,
 * which is why the Fields arrays name those numbers.
 */
#include <gtest/gtest.h>

#include "syntax/Dict.h"
#include "tests/forms/FormTreeTestHelpers.h"
#include "tests/support/ErrorCapture.h"

namespace {

// Keeps a missing string apart from an empty one: a null pointer gives "null", an empty string
// gives the hex of nothing.
std::string hexOrNull(const GooString *text)
{
    return text ? hexOf(text->toStr()) : "null";
}

FormFieldText *textField(FormFixture &f, const char *name)
{
    // The cast is unchecked, so the named field must have been declared with /FT /Tx.
    return static_cast<FormFieldText *>(f.field(name));
}

FormFieldChoice *choiceField(FormFixture &f, const char *name)
{
    // Unchecked as well: the field has to be declared with /FT /Ch.
    return static_cast<FormFieldChoice *>(f.field(name));
}

std::string textOf(const Object &value)
{
    // A lone string comes out as hex, but strings inside an array come out as raw bytes, so a
    // selection reads as "[a c]" and an index list as "[0 2]". An absent entry gives "null", which
    // differs from the empty result of an empty string.
    if (value.isString()) {
        return hexOf(value.getString()->toStr());
    }
    if (value.isArray()) {
        std::string out = "[";
        for (int i = 0; i < value.arrayGetLength(); ++i) {
            Object element = value.arrayGet(i);
            out += (i ? " " : "") + (element.isString() ? element.getString()->toStr() : element.isInt() ? std::to_string(element.getInt()) : "?");
        }
        return out + "]";
    }
    return value.isNull() ? "null" : "?";
}

TEST(FormTextTest, ReadingValues)
{
    // The value column is what loading gives, defaultValue what is left after a reset. A bare byte
    // order mark, an empty string and a number all read as no content. Octal \240 is byte A0, the
    // euro sign in PDFDocEncoding, hence 20 AC.
    const struct
    {
        std::string entries;
        std::string value;
        std::string defaultValue;
    } rows[] = {
        { "/V (abc)", "FE FF 00 61 00 62 00 63", "null" },
        { "/V <FEFF>", "null", "null" },
        { "/V ()", "null", "null" },
        { "/V <FEFF0041> /DV (\\240)", "FE FF 00 41", "FE FF 20 AC" },
        { "/V 12", "null", "null" },
    };
    for (const auto &row : rows) {
        FormFixture f({ "<< /T (t) /FT /Tx /Subtype /Widget /Rect [0 0 100 20] " + row.entries + " >>" }, "[5 0 R]");
        EXPECT_EQ(hexOrNull(textField(f, "t")->getContent()), row.value) << row.entries;
        FormFieldText *field = textField(f, "t");
        // The exclusion list is empty, so the field does reset: it takes DV, or loses its content
        // when there is none.
        field->reset({});
        EXPECT_EQ(hexOrNull(field->getContent()), row.defaultValue) << row.entries;
    }
}

TEST(FormTextTest, FlagsAndMaxLen)
{
    // The flags and MaxLen stand on the parent only, so reading them through the kid's widget also
    // proves inheritance.
    FormFixture f({ "<< /T (p) /FT /Tx /Ff 58728448 /MaxLen 8 /Kids [6 0 R] >>", "<< /T (k) /Parent 5 0 R /Subtype /Widget /Rect [0 0 100 20] >>" }, "[5 0 R]");
    auto *widget = static_cast<FormWidgetText *>(f.field("p.k")->getWidget(0));
    // 0x3802000: password, doNotScroll, comb, richText.
    EXPECT_TRUE(widget->isPassword());
    EXPECT_TRUE(widget->isComb());
    EXPECT_TRUE(widget->noScroll());
    EXPECT_TRUE(widget->isRichText());
    EXPECT_FALSE(widget->isMultiline());
    EXPECT_FALSE(widget->isFileSelect());
    EXPECT_EQ(widget->getMaxLen(), 8);
}

TEST(FormTextTest, StoringValues)
{
    const struct
    {
        // A function per row, because setContent takes ownership of the string and a const table
        // could not give up a stored pointer.
        std::unique_ptr<GooString> (*make)();
        std::string stored;
    } rows[] = {
        // Unmarked bytes are PDFDocEncoding: converted, not just marked.
        { [] { return std::make_unique<GooString>("abc"); }, "FE FF 00 61 00 62 00 63" },
        { [] { return std::make_unique<GooString>(std::string("\xfe\xff\x30\x42", 4)); }, "FE FF 30 42" },
        { [] { return std::unique_ptr<GooString>(); }, "" },
    };
    for (const auto &row : rows) {
        FormFixture f({ "<< /T (t) /FT /Tx /Subtype /Widget /Rect [0 0 100 20] /V (old) >>" }, "[5 0 R]");
        auto *widget = static_cast<FormWidgetText *>(f.field("t")->getWidget(0));
        widget->setContent(row.make());
        // Null content overwrites "old" with an empty string and does not remove V: a removed
        // entry would print as "null" here.
        EXPECT_EQ(textOf(f.entry("t", "V")), row.stored);
        const std::string saved = saveBytes(f.doc.get(), standardWrite);
        auto reopened = openFormBytes(saved);
        FormField *again = reopened->getCatalog()->getForm()->findFieldByFullyQualifiedName("t");
        ASSERT_NE(again, nullptr);
        // After the round trip an empty V reads as no content, so the expectation changes from ""
        // to "null".
        EXPECT_EQ(hexOrNull(static_cast<FormFieldText *>(again)->getContent()), row.stored.empty() ? "null" : row.stored);
    }
}

TEST(FormTextTest, PasswordValueStaysInMemory)
{
    // 8192 is the password flag. The content must be readable from the widget but must reach
    // neither V nor the saved bytes.
    FormFixture f({ "<< /T (pw) /FT /Tx /Ff 8192 /Subtype /Widget /Rect [0 0 100 20] >>" }, "[5 0 R]");
    auto *widget = static_cast<FormWidgetText *>(f.field("pw")->getWidget(0));
    widget->setContent(std::make_unique<GooString>("secret"));
    EXPECT_EQ(hexOrNull(widget->getContent()), hexOf(pdfDocEncodingToUTF16("secret")));
    EXPECT_TRUE(f.entry("pw", "V").isNull());
    const std::string saved = saveBytes(f.doc.get(), forcedRewrite);
    EXPECT_EQ(saved.find("secret"), std::string::npos);
    // Content is held as UTF-16, so a leak would have zero bytes between the letters and the plain
    // search above would miss it.
    EXPECT_EQ(saved.find(pdfDocEncodingToUTF16("secret")), std::string::npos);
}

TEST(FormTextTest, FontSizeInDA)
{
    const struct
    {
        // A size of -1 means that no usable number stands before Tf, as with "12x" or a missing
        // operand. Writing 9 into "/Helv 12 Tf 0 g" replaces just that operand. With no Tf at all
        // the tokens are stored back joined by single spaces, so "  0   g  " becomes "0 g". A Tf
        // with nothing before it, or no DA, is reported as invalid.
        std::string da; // empty: no DA
        double size;
        int write;
        std::string written; // "" when unchanged
        bool invalid;
    } rows[] = {
        { "(/Helv 12 Tf 0 g)", 12, 9, "/Helv 9 Tf 0 g", false },
        { "(/Helv 10.5 Tf)", 10.5, 0, "", false },
        { "(/Helv Tf)", -1, 0, "", false },
        { "(0 g)", -1, 7, "0 g", false },
        { "(  0   g  )", -1, 7, "0 g", false },
        { "(Tf 1)", -1, 7, "", true },
        { "", -1, 7, "", true },
        { "(/Helv 12x Tf)", -1, 0, "", false },
    };
    for (const auto &row : rows) {
        ErrorCapture errors;
        FormFixture f({ "<< /T (t) /FT /Tx /Subtype /Widget /Rect [0 0 100 20] " + (row.da.empty() ? std::string() : "/DA " + row.da) + " >>" }, "[5 0 R]");
        auto *widget = static_cast<FormWidgetText *>(f.field("t")->getWidget(0));
        EXPECT_EQ(widget->getTextFontSize(), row.size) << row.da;
        // Zero marks a row that only reads; its other columns are then not looked at.
        if (row.write) {
            widget->setTextFontSize(row.write);
            Object da = f.entry("t", "DA");
            if (!row.written.empty()) {
                ASSERT_TRUE(da.isString()) << row.da;
                EXPECT_EQ(da.getString()->toStr(), row.written);
            }
            EXPECT_EQ(errors.contains(syntaxError, "FormFieldText:: invalid DA object"), row.invalid) << row.da;
        }
    }
}

TEST(FormTextTest, SplitDaTokens)
{
    std::vector<std::string> tokens;
    // The result is the index of the last match: the tokens are /F 1 Tf /G 2 Tf, so 5 and not 2.
    EXPECT_EQ(FormFieldText::splitDaTokens("/F 1 Tf /G 2 Tf", &tokens, "Tf"), 5);
    EXPECT_EQ(tokens.size(), 6u);
    EXPECT_EQ(FormFieldText::splitDaTokens("", &tokens, "Tf"), -1);
    // The token list may be null when only the position is wanted.
    EXPECT_EQ(FormFieldText::splitDaTokens("a", nullptr, "Tf"), -1);
}

const char *const choiceWidget = "/Subtype /Widget /Rect [0 0 100 20]";

TEST(FormChoiceTest, ReadingOptionsAndValues)
{
    const struct
    {
        std::string entries;
        std::vector<std::string> names; // option names ("-" for none)
        std::vector<std::string> exports;
        std::vector<int> selected;
        std::string edited;
        std::string message;
    } rows[] = {
        { "/Opt [(a) [(x) (b)]] /V (x)", { "a", "b" }, { "-", "x" }, { 1 }, "", "" },
        { "/Opt [(a) (b)] /I [1] /V (a)", { "a", "b" }, { "-", "-" }, { 1 }, "", "" },
        { "/Opt [(a) (b)] /I [7 -1 (x) 0]", { "a", "b" }, { "-", "-" }, { 0 }, "", "" },
        { "/Ff 393216 /Opt [(a) (b)] /V (typed)", { "a", "b" }, { "-", "-" }, {}, "typed", "" },
        { "/Opt [(a) (b)] /V (typed)", { "a", "b" }, { "-", "-" }, {}, "", "" },
        { "/Ff 2097152 /Opt [(a) (b) (c)] /V [(c) (a) 3]", { "a", "b", "c" }, { "-", "-", "-" }, { 0, 2 }, "", "FormWidgetChoice:: V array contains a non string object" },
        { "/Opt [[(x)] (b)]", { "-", "b" }, { "-", "-" }, {}, "", "FormWidgetChoice:: invalid Opt entry -- array's length < 2" },
        { "/Opt [[1 (b)]]", { "b" }, { "-" }, {}, "", "FormWidgetChoice:: invalid Opt entry -- exported value not a string" },
        { "/Opt [[(x) 2]]", { "-" }, { "x" }, {}, "", "FormWidgetChoice:: invalid Opt entry -- choice name not a string" },
        { "/Opt [(a) 5]", { "a", "-" }, { "-", "-" }, {}, "", "FormWidgetChoice:: invalid 1 Opt entry" },
        { "/Opt [(a)] /TI -3", { "a" }, { "-" }, {}, "", "FormFieldChoice:: invalid topIdx entry" },
    };
    for (const auto &row : rows) {
        // The capture has to exist before the fixture, since these messages come from loading.
        ErrorCapture errors;
        FormFixture f({ "<< /T (c) /FT /Ch " + std::string(choiceWidget) + " " + row.entries + " >>" }, "[5 0 R]");
        FormFieldChoice *field = choiceField(f, "c");
        // This must stop the test on a mismatch: the loop below indexes the expected names and
        // exports by the field's own count.
        ASSERT_EQ(field->getNumChoices(), static_cast<int>(row.names.size())) << row.entries;
        std::vector<int> selected;
        for (int i = 0; i < field->getNumChoices(); ++i) {
            EXPECT_EQ(field->getChoice(i) ? field->getChoice(i)->toStr() : "-", row.names[i]) << row.entries;
            EXPECT_EQ(field->getExportVal(i) ? field->getExportVal(i)->toStr() : "-", row.exports[i]) << row.entries;
            if (field->isSelected(i)) {
                selected.push_back(i);
            }
        }
        EXPECT_EQ(selected, row.selected) << row.entries;
        EXPECT_EQ(field->getEditChoice() ? field->getEditChoice()->toStr() : "", row.edited) << row.entries;
        if (!row.message.empty()) {
            EXPECT_TRUE(errors.contains(syntaxError, row.message)) << row.entries;
        }
        // Holds for each row, including the one whose TI is -3: a negative top index falls back to
        // 0.
        EXPECT_EQ(field->getTopIndex(), 0);
    }
}

TEST(FormChoiceTest, ValuesMatchOptionsAsText)
{
    // The same text in the two encodings selects the option.
    const struct
    {
        std::string entries;
        int selected;
    } rows[] = {
        { "/Opt [<FEFF0031> <FEFF0032>] /V (2)", 1 },
        { "/Opt [(a) (b)] /V <FEFF0061>", 0 },
        { "/Ff 2097152 /Opt [(a) <FEFF20AC>] /V [(\\240)]", 1 },
        { "/Opt [(a) (b)] /V <FEFF0063>", -1 },
    };
    for (const auto &row : rows) {
        FormFixture f({ "<< /T (c) /FT /Ch " + std::string(choiceWidget) + " " + row.entries + " >>" }, "[5 0 R]");
        FormFieldChoice *field = choiceField(f, "c");
        // Stays -1 when nothing is selected. Each row expects one match at most, so keeping the
        // last index loses nothing.
        int selected = -1;
        for (int i = 0; i < field->getNumChoices(); ++i) {
            if (field->isSelected(i)) {
                selected = i;
            }
        }
        EXPECT_EQ(selected, row.selected) << row.entries;
    }
}

TEST(FormChoiceTest, ChangingTheSelection)
{
    {
        FormFixture f({ "<< /T (c) /FT /Ch " + std::string(choiceWidget) + " /Opt [(a) (b) (c)] /I [0] >>" }, "[5 0 R]");
        auto *widget = static_cast<FormWidgetChoice *>(f.field("c")->getWidget(0));
        // Selecting the option that is already selected must not disturb the next step, where
        // choosing 2 clears 0 because the field takes a single selection.
        widget->select(0);
        widget->select(2);
        EXPECT_FALSE(widget->isSelected(0));
        EXPECT_TRUE(widget->isSelected(2));
        EXPECT_EQ(textOf(f.entry("c", "V")), hexOf("c"));
        EXPECT_TRUE(f.entry("c", "I").isNull());
        widget->deselectAll();
        // Deselecting leaves an empty string in V, not a missing entry.
        EXPECT_EQ(textOf(f.entry("c", "V")), "");

        ErrorCapture errors;
        // With three options the valid range is 0 to 2, so these are the nearest values outside
        // it. Both are reported and change nothing.
        widget->select(-1);
        widget->select(3);
        EXPECT_TRUE(errors.contains(internalError, "FormWidgetChoice::_checkRange i out of range : -1"));
        EXPECT_TRUE(errors.contains(internalError, "FormWidgetChoice::_checkRange i out of range : 3"));
        EXPECT_FALSE(widget->isSelected(0) || widget->isSelected(1) || widget->isSelected(2));
        widget->setEditChoice(std::make_unique<GooString>("x"));
        EXPECT_TRUE(errors.contains(internalError, "FormFieldChoice::setEditChoice : trying to edit an non-editable choice"));
    }
    {
        FormFixture f({ "<< /T (m) /FT /Ch /Ff 2097152 " + std::string(choiceWidget) + " /Opt [(a) [(bx) (b)] (c)] >>" }, "[5 0 R]");
        auto *widget = static_cast<FormWidgetChoice *>(f.field("m")->getWidget(0));
        widget->select(0);
        widget->select(2);
        EXPECT_EQ(textOf(f.entry("m", "V")), "[a c]");
        EXPECT_EQ(textOf(f.entry("m", "I")), "[0 2]");
        widget->toggle(0);
        EXPECT_EQ(textOf(f.entry("m", "V")), hexOf("c"));
        EXPECT_EQ(textOf(f.entry("m", "I")), "[2]");
        widget->toggle(1);
        EXPECT_EQ(textOf(f.entry("m", "V")), "[bx c]");
    }
    {
        FormFixture f({ "<< /T (e) /FT /Ch /Ff 393216 " + std::string(choiceWidget) + " /Opt [(a) (b)] /V (a) >>" }, "[5 0 R]");
        auto *widget = static_cast<FormWidgetChoice *>(f.field("e")->getWidget(0));
        // Typed text and a selected option exclude each other. Setting the text drops option "a"
        // and puts UTF-16 in V; selecting option 1 then clears the text and puts the option's own
        // bytes there.
        widget->setEditChoice(std::make_unique<GooString>("new"));
        EXPECT_EQ(hexOrNull(widget->getEditChoice()), hexOf(pdfDocEncodingToUTF16("new")));
        EXPECT_FALSE(widget->isSelected(0));
        EXPECT_EQ(textOf(f.entry("e", "V")), hexOf(pdfDocEncodingToUTF16("new")));
        widget->select(1);
        EXPECT_EQ(widget->getEditChoice(), nullptr);
        EXPECT_EQ(textOf(f.entry("e", "V")), hexOf("b"));
    }
}

TEST(FormChoiceTest, Reset)
{
    const std::vector<std::string> bodies = {
        "<< /T (c) /FT /Ch " + std::string(choiceWidget) + " /Opt [(a) (b)] /V (b) /DV (a) >>",
        "<< /T (free) /FT /Ch /Ff 393216 " + std::string(choiceWidget) + " /Opt [(a) (b)] /V (unlisted) >>",
    };
    {
        FormFixture f(bodies, "[5 0 R 6 0 R]");
        // An empty list without exclusion resets the whole form. Field "c" goes back to its DV,
        // and "free", having none, ends with an empty V.
        f.form->reset({}, false);
        EXPECT_TRUE(choiceField(f, "c")->isSelected(0));
        EXPECT_EQ(textOf(f.entry("c", "V")), hexOf("a"));
        EXPECT_EQ(textOf(f.entry("free", "V")), "");
    }
    {
        // An excluded field keeps its value, also one that matches no option.
        FormFixture f(bodies, "[5 0 R 6 0 R]");
        // With true the names are the fields to leave alone, so "c" is the one that resets. The
        // kept value is still in its source bytes, not turned into UTF-16.
        f.form->reset({ "free" }, true);
        EXPECT_EQ(textOf(f.entry("free", "V")), hexOf("unlisted"));
        EXPECT_EQ(choiceField(f, "free")->getEditChoice()->toStr(), "unlisted");
        EXPECT_EQ(textOf(f.entry("c", "V")), hexOf("a"));
    }
}

} // namespace
