/*
 * Checks that form text sizes, default appearances, generated field content and note icons keep a
 * point as decimal separator while LC_NUMERIC uses a comma. A scoped guard switches the locale
 * first, and the test skips with the guard's reason when no such locale can be had. It then opens
 * a two-field form, reads sizes back as numbers, regenerates both appearances and scans the
 * produced bytes. The locale is process-wide state, so the guard has to outlive every call under
 * test.
 */
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "annotations/AnnotText.h"
#include "annotations/DefaultAppearance.h"
#include "tests/forms/FormAppearanceTestHelpers.h"
#include "tests/support/RecordingOutputDev.h"
#include "tests/support/TempFiles.h"
#include "tests/support/ToolRunner.h"

namespace {

// Switches LC_NUMERIC to a locale whose decimal separator is a comma for
// its lifetime: an installed one, else one made by localedef into a
// temporary directory (found through LOCPATH).
class DecimalCommaLocale
{
public:
    DecimalCommaLocale()
    {
        // The name is copied into a string because a later setlocale call may overwrite the
        // returned buffer. It has to be stored before the first tryLocale, which goes back to it
        // on failure.
        const char *previous = std::setlocale(LC_NUMERIC, nullptr);
        saved = previous ? previous : "C";
        static const char *const candidates[] = { "de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "de_DE", "fr_FR" };
        for (const char *name : candidates) {
            if (tryLocale(name)) {
                return;
            }
        }
        int status = 0;
        runTool("command -v localedef >/dev/null", &status);
        if (toolExitCode(status) != 0) {
            why = "no decimal-comma locale is installed and localedef is missing";
            return;
        }
        const std::string out = runTool("localedef -i de_DE -f UTF-8 " + shellQuote(dir / "de_DE.UTF-8") + " 2>&1", &status);
        // localedef warns (exit 1) about things that do not stop the locale.
        if (toolExitCode(status) > 1) {
            why = "localedef could not make de_DE.UTF-8: " + out;
            return;
        }
        // LOCPATH is changed only once localedef has left something in the directory. setLocPath
        // then tells the destructor to remove the variable; on the earlier return paths the
        // environment stays as it was.
        setenv("LOCPATH", dir.path().c_str(), 1);
        setLocPath = true;
        if (!tryLocale("de_DE.UTF-8")) {
            why = "the locale localedef made does not load: " + out;
        }
    }

    ~DecimalCommaLocale()
    {
        // This body runs before the members are destroyed, so the temporary directory still exists
        // while the locale loaded from it is being replaced.
        std::setlocale(LC_NUMERIC, saved.c_str());
        if (setLocPath) {
            unsetenv("LOCPATH");
        }
    }

    DecimalCommaLocale(const DecimalCommaLocale &) = delete;
    DecimalCommaLocale &operator=(const DecimalCommaLocale &) = delete;

    bool active() const { return isActive; }
    const std::string &reason() const { return why; }

private:
    bool tryLocale(const char *name)
    {
        // A locale that loads is not enough: its separator is checked too, and one that still uses
        // a point is undone before the next candidate is tried.
        if (!std::setlocale(LC_NUMERIC, name)) {
            return false;
        }
        if (std::strcmp(std::localeconv()->decimal_point, ",") == 0) {
            isActive = true;
            return true;
        }
        std::setlocale(LC_NUMERIC, saved.c_str());
        return false;
    }

    TempDir dir;
    std::string saved;
    std::string why;
    bool isActive = false;
    bool setLocPath = false;
};

// Numbers in content outside strings: a comma there means the locale's
// separator leaked into PDF syntax.
bool hasCommaOutsideStrings(const std::string &content)
{
    // Depth counts open parentheses, since PDF strings may nest them. In "(1,5) Tj 0,5 g" the
    // first comma is at depth 1 and passes; the second is at depth 0 and returns true.
    int depth = 0;
    for (size_t i = 0; i < content.size(); ++i) {
        const char c = content[i];
        // Skipping the escaped byte keeps "(a\),b)" at depth 1 up to its real end, so its comma is
        // not reported.
        if (c == '\\' && depth > 0) {
            ++i;
        } else if (c == '(') {
            ++depth;
        } else if (c == ')' && depth > 0) {
            --depth;
        } else if (c == ',' && depth == 0) {
            return true;
        }
    }
    return false;
}

TEST(FormDecimalCommaLocaleTest, SizesAndAppearancesKeepTheirPoint)
{
    DecimalCommaLocale locale;
    if (!locale.active()) {
        GTEST_SKIP() << "no decimal-comma locale: " << locale.reason();
    }
    // The C library now reads "10.5" as 10.
    ASSERT_EQ(std::strtod("10.5", nullptr), 10.0);

    ScopedGlobalParams params;
    auto doc = openFormBytes(formPdf({ "<< /FT /Tx /Subtype /Widget /T (t) /Rect [0 0 200 30] /V (1.5 x) /DA (0.5 g /Helv 10.5 Tf) >>",
                                       "<< /FT /Tx /Subtype /Widget /T (auto) /Rect [0 0 80.5 20.25] /V (Auto) /DA (/Helv 0 Tf 0.25 0.5 0.75 rg) >>" }));
    Form *form = doc->getCatalog()->getForm();
    ASSERT_NE(form, nullptr);
    auto *text = static_cast<FormWidgetText *>(form->getRootField(0)->getWidget(0));
    // 10.5 has an exact binary form, so plain equality works; a parse stopping at the point would
    // give 10.
    EXPECT_EQ(text->getTextFontSize(), 10.5);

    const DefaultAppearance da(std::make_unique<GooString>("0.5 g /Helv 10.5 Tf").get());
    EXPECT_EQ(da.getFontPtSize(), 10.5);
    ASSERT_NE(da.getFontColor(), nullptr);
    EXPECT_EQ(da.getFontColor()->getValues()[0], 0.5);
    EXPECT_EQ(da.toAppearanceString()->toStr(), "0.50000 g\n/Helv 10.50 Tf\n");

    for (int i = 0; i < 2; ++i) {
        AnnotWidget *annot = widgetOf(doc.get(), i);
        ASSERT_NE(annot, nullptr);
        annot->generateFieldAppearance();
        const std::string content = appearanceBytes(annot);
        ASSERT_FALSE(content.empty());
        EXPECT_FALSE(hasCommaOutsideStrings(content)) << content;
        // The DA's own tokens are copied; the position is formatted.
        EXPECT_NE(content.find(i == 0 ? "0.5 g /Helv 10.5 Tf 1 0 0 1 2.00 " : "0.25 0.5 0.75 rg 1 0 0 1 2.00 "), std::string::npos) << content;
    }

    // Note icons are drawn from numbers formatted at run time.
    for (const char *name : { "Comment", "Key", "Help", "NewParagraph", "Paragraph", "Insert", "Cross", "Circle", "Note" }) {
        const std::string icon = AnnotText::iconContent(name);
        EXPECT_FALSE(icon.empty()) << name;
        EXPECT_FALSE(hasCommaOutsideStrings(icon)) << name << ": " << icon;
    }
}

} // namespace
