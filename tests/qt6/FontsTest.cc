/*
 * Compares the fonts a Document finds with those that mutool lists, and the extracted font
 * programs with the streams qpdf decodes. The text output of both tools is parsed here by hand, so
 * the tests depend on its format as well as on the tools being installed. Fonts are walked page by
 * page with an iterator, and names are gathered into sets because the two sides repeat them
 * differently.
 */
#include <map>
#include <algorithm>
#include <iterator>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "qt6/Document.h"
#include "qt6/FontInfo.h"
#include "tests/qt6/QtTestSupport.h"
#include "tests/support/ToolRunner.h"

using namespace Veldrin;

namespace {

// The page is kept counting from 0, so that it compares directly with the iterator's current page.
struct MutoolFont
{
    int page;
    std::string name;
    int fontObject;
};

// The font lines of `mutool info -F`: page, font object, type, name.
std::vector<MutoolFont> mutoolFonts(const std::string &path)
{
    int status = 0;
    const std::string out = runTool("mutool info -F " + shellQuote(path) + " 2>/dev/null", &status);
    EXPECT_EQ(toolExitCode(status), 0) << "mutool is needed for this test";
    std::vector<MutoolFont> fonts;
    std::istringstream lines(out);
    std::string text;
    while (std::getline(lines, text)) {
        // "<page>\t(<n> 0 R):\t<type> '<name>' ..."
        std::istringstream fields(text);
        int page = 0;
        std::string ref, type;
        // For "1\t(5 0 R):\tType1 'Name'" the pieces read are 1, "(5", "0", "R):" and "Type1", so
        // the last extraction leaves the type. Headings and other lines fail one of these tests
        // and are skipped.
        if (!(fields >> page >> ref) || ref.empty() || ref[0] != '(' || !(fields >> ref >> ref >> type)) {
            continue;
        }
        const size_t open = text.find('\'');
        // Without an opening quote the closing position is npos too, so the single test below
        // covers both cases.
        const size_t close = open == std::string::npos ? open : text.find('\'', open + 1);
        if (close == std::string::npos) {
            continue;
        }
        // Type 3 fonts carry no font name of their own; mutool names them
        // after other entries, the core leaves them unnamed.
        if (type != "Type3") {
            fonts.push_back({ page - 1, text.substr(open + 1, close - open - 1), 0 });
        }
    }
    return fonts;
}

}

// Names are compared in both directions, so a font that either side lacks is reported by name.
// After that, the page on which each font first appears has to agree as well.
TEST(QtFontsTest, MatchMutoolInfo)
{
    const std::vector<std::string> files = {
        corpusFile("sample-files/004-pdflatex-4-pages/pdflatex-4-pages.pdf"),
        corpusFile("sample-files/015-arabic/habibi.pdf"),
        corpusFile("sample-files/026-latex-multicolumn/multicolumn.pdf"),
        corpusFile("sample-files/009-pdflatex-geotopo/GeoTopo-komprimiert.pdf"),
        corpusFile("sample-files/011-google-doc-document/google-doc-document.pdf"),
    };
    for (const std::string &file : files) {
        const std::vector<MutoolFont> expected = mutoolFonts(file);
        ASSERT_FALSE(expected.empty()) << file;
        auto doc = loadDocument(file);
        ASSERT_NE(doc, nullptr) << file;
        // mutool lists a font once per name where the document repeats a
        // name in several font dictionaries; the names must agree.
        std::set<std::string> theirs;
        for (const MutoolFont &f : expected) {
            theirs.insert(f.name);
        }
        std::set<std::string> ours;
        std::unique_ptr<FontIterator> it(doc->newFontIterator(0));
        std::map<std::string, int> firstPage;
        while (it->hasNext()) {
            const QList<FontInfo> fonts = it->next();
            for (const FontInfo &font : fonts) {
                if (font.type() != FontInfo::FontType3) {
                    ours.insert(font.name().toStdString());
                }
                // emplace keeps an existing entry, so a font used on several pages stays filed
                // under the first one. currentPage is read after next and refers to the page just
                // returned.
                firstPage.emplace(font.name().toStdString(), it->currentPage());
                EXPECT_FALSE(font.typeName().isEmpty());
                // Font data is expected just for embedded fonts other than Type 3, whose glyphs
                // are content streams and not a font file. For all others it has to be empty.
                if (font.isEmbedded() && font.type() != FontInfo::FontType3) {
                    EXPECT_FALSE(doc->fontData(font).isEmpty()) << file << " " << font.name().toStdString();
                } else {
                    EXPECT_TRUE(doc->fontData(font).isEmpty());
                }
            }
        }
        // GeoTopo's included figure sin-cos.pdf (a form XObject on page
        // 15) uses three fonts that no page uses directly; mutool does not
        // list them.
        std::set<std::string> extra;
        // set_difference needs sorted input, which the sets provide.
        std::set_difference(ours.begin(), ours.end(), theirs.begin(), theirs.end(), std::inserter(extra, extra.end()));
        const std::set<std::string> figureFonts = { "HZDBLB+CMR7", "ILUTBO+CMMI12", "SYHYOI+CMMI7" };
        EXPECT_TRUE(extra.empty() || (file.find("GeoTopo") != std::string::npos && extra == figureFonts)) << file << ": " << extra.size() << " more, first " << (extra.empty() ? "" : *extra.begin());
        std::set<std::string> missing;
        std::set_difference(theirs.begin(), theirs.end(), ours.begin(), ours.end(), std::inserter(missing, missing.end()));
        EXPECT_TRUE(missing.empty()) << file << ": " << (missing.empty() ? "" : *missing.begin());
        for (const MutoolFont &f : expected) {
            EXPECT_EQ(firstPage[f.name], f.page) << file << " " << f.name;
        }
        // The document may list more fonts than mutool: Type 3 fonts, repeated names and the
        // figure's fonts all count here.
        EXPECT_GE(doc->fonts().size(), static_cast<qsizetype>(expected.size()));
    }
}

TEST(QtFontsTest, FontDataIsTheEmbeddedProgramAsQpdfDecodesIt)
{
    const std::string path = corpusFile("sample-files/004-pdflatex-4-pages/pdflatex-4-pages.pdf");
    auto doc = loadDocument(path);
    ASSERT_NE(doc, nullptr);
    const QList<FontInfo> fonts = doc->fonts();
    // The search below takes the first font file in the listing, which is surely the right one
    // just because the document has a single font.
    ASSERT_EQ(fonts.size(), 1);
    ASSERT_TRUE(fonts[0].isEmbedded());
    // The font file stream: the descriptor's FontFile entry as qpdf reads it.
    int status = 0;
    const std::string json = runTool("qpdf --json=2 --json-key=qpdf " + shellQuote(path) + " 2>/dev/null", &status);
    ASSERT_EQ(toolExitCode(status), 0);
    // The open end of the search text also matches FontFile2 and FontFile3.
    const size_t key = json.find("\"/FontFile");
    ASSERT_NE(key, std::string::npos);
    const size_t value = json.find(": \"", key);
    ASSERT_NE(value, std::string::npos);
    // The value looks like "12 0 R". Three characters are skipped for the colon, the space and the
    // quote, and the text up to the next space is the object number.
    const std::string fontFile = json.substr(value + 3, json.find(' ', value + 3) - value - 3);
    const std::string program = runTool("qpdf --show-object=" + fontFile + " --filtered-stream-data " + shellQuote(path) + " 2>/dev/null", &status);
    ASSERT_EQ(toolExitCode(status), 0);
    EXPECT_EQ(doc->fontData(fonts[0]).toStdString(), program);

    EXPECT_TRUE(FontInfo().typeName() == QStringLiteral("unknown"));
}

// The iterator steps through pages and not through fonts. Three pages give three steps, whatever
// fonts the last two pages have.
TEST(QtFontsTest, IteratorPaging)
{
    std::unique_ptr<Document> doc(Document::loadFromData(QByteArray::fromStdString(pdfWithPages({ "BT /F1 9 Tf (a) Tj ET", "", "" }))));
    ASSERT_NE(doc, nullptr);
    std::unique_ptr<FontIterator> it(doc->newFontIterator(0));
    int steps = 0;
    while (it->hasNext()) {
        const QList<FontInfo> fonts = it->next();
        if (steps == 0) {
            EXPECT_EQ(it->currentPage(), 0);
            ASSERT_EQ(fonts.size(), 1);
            EXPECT_EQ(fonts[0].name(), QStringLiteral("Helvetica"));
            // Helvetica is one of the standard fonts and is just named in this PDF, so there is no
            // font program to return.
            EXPECT_FALSE(fonts[0].isEmbedded());
            EXPECT_TRUE(doc->fontData(fonts[0]).isEmpty());
        }
        ++steps;
    }
    EXPECT_EQ(steps, 3);
}
