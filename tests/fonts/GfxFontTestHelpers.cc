/*
 * Provides the shared setup for the font tests: global parameters, documents built in memory,
 * fonts made from a line of PDF text, and reference data for CMap tests. A document goes through a
 * fixed order: objects are added to the builder, open serialises and parses them, and only then
 * can makeFont fetch a font by number. Setup problems are reported as test failures at the point
 * where they occur, and the helpers that return a value still return one, possibly null or empty.
 */
#include "GfxFontTestHelpers.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "EncodingTestHelpers.h"
#include "FontTestHelpers.h"
#include "fonts/GlobalParams.h"
#include "syntax/Stream.h"
#include "syntax/XRef.h"

void GfxFontTest::SetUp()
{
    globalParams = std::make_unique<GlobalParams>(testDataDir());
    // Messages that a test expects are captured; the rest would only be noise.
    globalParams->setErrQuiet(true);
}

// The font directory is set through a static call and so is not tied to the object freed here. It
// is cleared so that a later test does not find font files it never asked for.
void GfxFontTest::TearDown()
{
    GlobalParams::setFontDir("");
    globalParams.reset();
}

void GfxFontTest::useStandardFontDir()
{
    GlobalParams::setFontDir(urwOpenTypeDir());
}

// Objects added after this call do not reach the parsed document. The assertion at the end leaves
// only this function, so a caller goes on even when opening failed.
void FontDocument::open(const std::vector<std::string> &pageResources)
{
    const int catalog = builder.addMinimalDocument(static_cast<int>(pageResources.size()));
    for (size_t i = 0; i < pageResources.size(); ++i) {
        // Relies on the builder's numbering: the page tree follows the catalog and the pages
        // follow the tree. With the catalog at 5, the tree is 6 and the second page is 7.
        const int page = catalog + 2 + static_cast<int>(i);
        std::string body = "<< /Type /Page /Parent " + std::to_string(catalog + 1) + " 0 R /MediaBox [0 0 612 792]";
        if (!pageResources[i].empty()) {
            body += " /Resources " + pageResources[i];
        }
        builder.set(page, body + " >>");
    }
    const std::string bytes = builder.build();
    std::vector<char> data(bytes.begin(), bytes.end());
    document = std::make_unique<PDFDoc>(new AutoFreeMemStream(std::move(data), Object::null()));
    ASSERT_TRUE(document->isOk()) << "fixture document does not open";
}

std::unique_ptr<GfxFont> FontDocument::makeFont(int num, const char *tag) const
{
    Object dict = xref()->fetch(num, 0);
    if (!dict.isDict()) {
        ADD_FAILURE() << "object " << num << " is no dictionary";
        return nullptr;
    }
    return GfxFont::makeFont(xref(), tag, { num, 0 }, dict.getDict());
}

// The document is returned together with the font because tests need its xref for later calls such
// as locateFont.
TextFont fontFromText(const std::string &entries)
{
    TextFont result;
    result.document = std::make_unique<FontDocument>();
    const int num = result.document->addFont(entries);
    result.document->open();
    result.font = result.document->makeFont(num);
    return result;
}

std::string runFixtures(const std::string &arguments)
{
    int status;
    // Looks for the Python module first, with its error output discarded, so a missing package
    // gives one clear failure instead of a Python traceback.
    runCommand("/usr/bin/python3 -c 'import fontTools' 2>/dev/null", &status);
    if (status != 0) {
        ADD_FAILURE() << "fontTools (Debian python3-fonttools) is needed for this test";
        return "";
    }
    const std::string out = runCommand("/usr/bin/python3 " VELDRIN_SOURCE_DIR "/tests/fonts/gfxfont_fixtures.py " + arguments, &status);
    EXPECT_EQ(status, 0) << "gfxfont_fixtures.py " << arguments;
    return out;
}

const std::string &cmapFontDir()
{
    // The static makes the fixtures once per process and later callers share the directory. A
    // failure is reported in the test that asks first and is not retried.
    static const std::string dir = [] {
        const std::string d = makeTempDir();
        runFixtures("cmaps " + d);
        return d;
    }();
    return dir;
}


// Maps each CID to the Unicode values in its table row. A CID without values has no entry, and a
// value found in two chosen columns is listed twice. If the resources are missing, the result is
// simply empty, because the directory error goes into ec and the unopened file gives no lines.
std::map<CID, std::vector<CIDText>> collectionUnicode(const std::string &collection, bool allColumns)
{
    std::map<CID, std::vector<CIDText>> result;
    const std::filesystem::path resources = VELDRIN_SHARED_DATA_DIR "/cmap-resources";
    std::filesystem::path table;
    std::error_code ec;
    for (const auto &entry : std::filesystem::directory_iterator(resources, ec)) {
        const std::string name = entry.path().filename().string();
        // What follows the collection name and hyphen has to be digits only. For a collection Foo,
        // Foo-7 matches but Foo-UCS2 does not.
        if (name.rfind(collection + "-", 0) == 0 && name.find_first_not_of("0123456789", collection.size() + 1) == std::string::npos) {
            table = entry.path() / "cid2code.txt";
        }
    }
    std::ifstream in(table);
    std::string line;
    std::vector<size_t> columns;
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        std::stringstream s(line);
        std::string field;
        while (std::getline(s, field, '\t')) {
            fields.push_back(field);
        }
        if (line.rfind("CID\t", 0) == 0) {
            for (size_t i = 0; i < fields.size(); ++i) {
                const bool utf32 = fields[i].size() > 6 && fields[i].compare(fields[i].size() - 6, 6, "-UTF32") == 0;
                const bool ucs2 = fields[i].size() > 5 && fields[i].compare(fields[i].size() - 5, 5, "-UCS2") == 0;
                // By default only the first UTF32 column is used. With allColumns, each UTF32 and
                // UCS2 column is.
                if ((utf32 && columns.empty()) || (allColumns && (utf32 || ucs2))) {
                    columns.push_back(i);
                }
            }
            continue;
        }
        if (line.empty() || line[0] == '#' || columns.empty()) {
            continue;
        }
        for (size_t column : columns) {
            // Splitting drops an empty field at the end of a line, so a row can be shorter than
            // the header. An asterisk stands for no mapping.
            if (column >= fields.size() || fields[column] == "*") {
                continue;
            }
            std::stringstream values(fields[column]);
            while (std::getline(values, field, ',')) {
                if (!field.empty()) {
                    // The CID is decimal and the values are hexadecimal. A final v sets the flag
                    // and also ends the number, as it is no hex digit: "2014,fe31v" gives 0x2014
                    // with false and 0xfe31 with true.
                    result[static_cast<CID>(std::stoul(fields[0]))].push_back({ static_cast<Unicode>(std::stoul(field, nullptr, 16)), field.back() == 'v' });
                }
            }
        }
    }
    return result;
}
