#include "GfxFontTestHelpers.h"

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

void GfxFontTest::TearDown()
{
    GlobalParams::setFontDir("");
    globalParams.reset();
}

void GfxFontTest::useStandardFontDir()
{
    GlobalParams::setFontDir(urwOpenTypeDir());
}

void FontDocument::open(const std::vector<std::string> &pageResources)
{
    const int catalog = builder.addMinimalDocument(static_cast<int>(pageResources.size()));
    for (size_t i = 0; i < pageResources.size(); ++i) {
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
    static const std::string dir = [] {
        const std::string d = makeTempDir();
        runFixtures("cmaps " + d);
        return d;
    }();
    return dir;
}

std::string readFileText(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}
