#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/CharTypes.h"
#include "document/PDFDoc.h"
#include "fonts/GfxFont.h"
#include "tests/support/PdfBuilder.h"

// The metric-compatible standard fonts of Debian's fonts-urw-base35.
inline const char *urwOpenTypeDir()
{
    return "/usr/share/fonts/opentype/urw-base35";
}
inline const char *urwType1Dir()
{
    return "/usr/share/fonts/type1/urw-base35";
}

// Process-wide parameters over the test data directory and, when asked, the
// standard-font directory, for the duration of a test.
class GfxFontTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;
    // Makes the 14 standard-font files findable (fonts-urw-base35).
    void useStandardFontDir();
};

// A document built in the test: fonts and other objects are added to the
// builder, then open() adds the page tree with each page's resources.
class FontDocument
{
public:
    PdfBuilder builder;

    int add(std::string body) { return builder.add(std::move(body)); }
    int addStream(std::string entries, std::string data) { return builder.addStream(std::move(entries), std::move(data)); }
    // A font dictionary with the given entries (Type /Font is added).
    int addFont(const std::string &entries) { return add("<< /Type /Font " + entries + " >>"); }

    // One page per entry; each entry is the text of its Resources value
    // (empty for none).
    void open(const std::vector<std::string> &pageResources = { "" });

    PDFDoc *doc() const { return document.get(); }
    XRef *xref() const { return document->getXRef(); }
    // Builds the font of object num under reference (num, 0).
    std::unique_ptr<GfxFont> makeFont(int num, const char *tag = "F1") const;

private:
    std::unique_ptr<PDFDoc> document;
};

// A font made from the entries of one font dictionary, in a document of its
// own that lives as long as the font is used.
struct TextFont
{
    std::unique_ptr<FontDocument> document;
    std::unique_ptr<GfxFont> font;
    GfxFont *operator->() const { return font.get(); }
};
TextFont fontFromText(const std::string &entries);

// The fixture script (tests/fonts/gfxfont_fixtures.py) run with
// /usr/bin/python3; fails the test when fontTools is missing.
std::string runFixtures(const std::string &arguments);
// The directory of the cmap-variant TrueType fonts, made once per process.
const std::string &cmapFontDir();

// The Unicode values of each CID of an Adobe collection from its cid2code
// table in the reference data: the first UTF-32 column, or with allColumns
// every UTF-32 and UCS-2 column. Vertical forms are marked.
struct CIDText
{
    Unicode u;
    bool verticalForm;
};
std::map<CID, std::vector<CIDText>> collectionUnicode(const std::string &collection, bool allColumns);
