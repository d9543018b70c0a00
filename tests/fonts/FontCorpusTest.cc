// The fonts of the corpus: every font loads and is used without a fault, and
// the font inventory agrees with MuPDF's and qpdf's view of the documents.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "EncodingTestHelpers.h"
#include "GfxFontTestHelpers.h"
#include "base/Error.h"
#include "document/PDFDoc.h"
#include "document/Page.h"
#include "fonts/CharCodeToUnicode.h"
#include "fonts/FoFiTrueType.h"
#include "fonts/FontInfo.h"
#include "fonts/GfxFont.h"
#include "fonts/GfxFontTable.h"
#include "fonts/GlobalParams.h"
#include "postscript/PSFontEmbedding.h"
#include "syntax/Dict.h"
#include "syntax/XRef.h"
#include "tests/support/Json.h"
#include "tests/support/ToolRunner.h"

namespace {

namespace fs = std::filesystem;

void quietErrors(ErrorCategory, long long, const char *) { }

std::vector<fs::path> corpusFiles()
{
    const fs::path corpus = VELDRIN_CORPUS_DIR;
    std::vector<fs::path> files;
    for (const char *dir : { "qpdf", "pdfjs", "sample-files" }) {
        if (!fs::is_directory(corpus / dir)) {
            continue;
        }
        for (const auto &entry : fs::recursive_directory_iterator(corpus / dir)) {
            if (entry.is_regular_file() && entry.path().extension() == ".pdf") {
                files.push_back(entry.path());
            }
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

// Runs work(i) for every file on up to eight threads. A file that takes
// longer than the limit ends the test run with its name, so a hang shows
// as what it is.
template<typename Work>
void forEachFile(const std::vector<fs::path> &files, std::chrono::seconds limit, Work work)
{
    const unsigned workers = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
    std::atomic<size_t> next { 0 };
    struct Busy
    {
        std::mutex mutex;
        std::string path;
        std::chrono::steady_clock::time_point since;
    };
    std::vector<Busy> busy(workers);
    std::atomic<bool> finished { false };
    std::thread watchdog([&] {
        while (!finished) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            for (Busy &b : busy) {
                std::scoped_lock locked(b.mutex);
                if (!b.path.empty() && std::chrono::steady_clock::now() - b.since > limit) {
                    std::fprintf(stderr, "FontCorpusTest: %s takes longer than %llds\n", b.path.c_str(), static_cast<long long>(limit.count()));
                    std::abort();
                }
            }
        }
    });
    std::vector<std::thread> pool;
    for (unsigned w = 0; w < workers; ++w) {
        pool.emplace_back([&, w] {
            for (size_t i; (i = next.fetch_add(1)) < files.size();) {
                {
                    std::scoped_lock locked(busy[w].mutex);
                    busy[w].path = files[i].string();
                    busy[w].since = std::chrono::steady_clock::now();
                }
                work(i);
                std::scoped_lock locked(busy[w].mutex);
                busy[w].path.clear();
            }
        });
    }
    for (std::thread &t : pool) {
        t.join();
    }
    finished = true;
    watchdog.join();
}

std::unique_ptr<PDFDoc> openFile(const fs::path &path)
{
    auto doc = std::make_unique<PDFDoc>(std::make_unique<GooString>(path.string()));
    return doc->isOk() ? std::move(doc) : nullptr;
}

// Pages looked at per document; enough to meet every kind of font the
// corpus has while bounding the long documents.
constexpr int pageLimit = 60;

// Uses a font the way devices and text extraction will.
void exerciseFont(GfxFont &font, XRef *xref, FoFiTrueType *cjkFont, bool *cjkUsed)
{
    CharCode code;
    const Unicode *u;
    int n;
    double dx, dy, ox, oy;
    std::string bytes;
    for (int c = 0; c < 256; ++c) {
        bytes += static_cast<char>(c);
        bytes += static_cast<char>(255 - c);
    }
    for (size_t pos = 0; pos < bytes.size();) {
        const int used = font.getNextChar(bytes.data() + pos, static_cast<int>(bytes.size() - pos), &code, &u, &n, &dx, &dy, &ox, &oy);
        ASSERT_GE(used, 1);
        for (int i = 0; i < n; ++i) {
            (void)u[i];
        }
        pos += static_cast<size_t>(used);
    }

    GooString substitute;
    font.locateFont(xref, nullptr, &substitute);
    PSFontEmbedding ps;
    ps.setEmbedTrueType(false);
    font.locateFont(xref, &ps, &substitute);

    const bool trueType = font.getType() == GfxFontType::TrueType || font.getType() == GfxFontType::TrueTypeOpenType
                          || font.getType() == GfxFontType::CIDType2 || font.getType() == GfxFontType::CIDType2OpenType;
    if (font.getType() == GfxFontType::Type3) {
        auto &t3 = static_cast<Gfx8BitFont &>(font);
        for (int c = 0; c < 256; ++c) {
            t3.getCharProc(c);
            t3.getCharProcNF(c);
        }
    } else if (font.getEmbeddedFontRef() != Ref::INVALID()) {
        std::optional<std::vector<unsigned char>> program = font.readEmbFontFile(xref);
        if (program && trueType && !program->empty() && program->size() < (1u << 30)) {
            if (std::unique_ptr<FoFiTrueType> ff = FoFiTrueType::make(program->data(), static_cast<int>(program->size()))) {
                const std::vector<int> map = font.isCidKeyed() ? static_cast<GfxCIDFont &>(font).getCodeToGIDMap(ff.get())
                                                               : static_cast<Gfx8BitFont &>(font).getCodeToGIDMap(ff.get());
                for (int gid : map) {
                    ASSERT_GE(gid, 0);
                }
            }
        }
    } else if (font.isCidKeyed() && cjkFont && !*cjkUsed) {
        // The Unicode route of non-embedded CID fonts, once per document.
        *cjkUsed = true;
        for (int gid : static_cast<GfxCIDFont &>(font).getCodeToGIDMap(cjkFont)) {
            ASSERT_GE(gid, 0);
        }
    }
}

// Every Font dictionary reachable from a resource dictionary, Type 3 glyph
// resources included.
class FontWalker
{
public:
    FontWalker(XRef *xrefA, FoFiTrueType *cjkFontA) : xref(xrefA), cjkFont(cjkFontA) { }

    void walk(Dict *resources, int depth = 0)
    {
        if (depth > 20) {
            return;
        }
        Ref fontsRef;
        Object fonts = resources->lookup("Font", &fontsRef);
        if (fonts.isDict() && firstVisit(fontsRef)) {
            GfxFontTable table(xref, fontsRef, fonts.getDict());
            for (const std::shared_ptr<GfxFont> &font : table.getFonts()) {
                if (!font || !seenFonts.insert(font->getRef()).second) {
                    continue;
                }
                exerciseFont(*font, xref, cjkFont, &cjkUsed);
                if (font->getType() == GfxFontType::Type3) {
                    if (Dict *glyphResources = static_cast<Gfx8BitFont &>(*font).getResources()) {
                        walk(glyphResources, depth + 1);
                    }
                }
            }
        }
        for (const char *key : { "XObject", "Pattern" }) {
            Object objects = resources->lookup(key);
            if (!objects.isDict()) {
                continue;
            }
            for (int i = 0; i < objects.dictGetLength(); ++i) {
                Ref ref;
                Object entry = objects.getDict()->getVal(i, &ref);
                if (!entry.isStream() || !firstVisit(ref)) {
                    continue;
                }
                Object nested = entry.streamGetDict()->lookup("Resources");
                if (nested.isDict() && nested.getDict() != resources) {
                    walk(nested.getDict(), depth + 1);
                }
            }
        }
    }

private:
    bool firstVisit(Ref ref) { return ref == Ref::INVALID() || visited.insert(ref).second; }

    XRef *xref;
    FoFiTrueType *cjkFont;
    bool cjkUsed = false;
    std::set<Ref> visited;
    std::set<Ref> seenFonts;
};

class FontCorpusTest : public GfxFontTest
{
protected:
    void SetUp() override
    {
        GfxFontTest::SetUp();
        useStandardFontDir();
        previous = getErrorCallback();
        setErrorCallback(quietErrors);
        files = corpusFiles();
        ASSERT_GT(files.size(), 100u) << "corpus not found under " << VELDRIN_CORPUS_DIR;
    }
    void TearDown() override
    {
        setErrorCallback(previous);
        GfxFontTest::TearDown();
    }

    ErrorCallback previous = nullptr;
    std::vector<fs::path> files;
};

TEST_F(FontCorpusTest, EveryFontLoadsAndServes)
{
    std::unique_ptr<FoFiTrueType> cjkFont = FoFiTrueType::load("/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf");
    ASSERT_TRUE(cjkFont) << "fonts-ipafont-gothic is needed";
    std::atomic<int> documents { 0 };
    forEachFile(files, std::chrono::seconds(120), [&](size_t i) {
        std::unique_ptr<PDFDoc> doc = openFile(files[i]);
        if (!doc) {
            return;
        }
        ++documents;
        // The text extraction's table and a copy of its own, as displays use.
        std::unique_ptr<FoFiTrueType> cjk = FoFiTrueType::make(cjkFont->getBuffer(), cjkFont->getLength());
        FontWalker walker(doc->getXRef(), cjk.get());
        const int pages = std::min(doc->getNumPages(), pageLimit);
        for (int p = 1; p <= pages; ++p) {
            Page *page = doc->getPage(p);
            if (page && page->getResourceDict()) {
                walker.walk(page->getResourceDict());
            }
        }
        FontInfoScanner scanner(doc.get());
        for (FontInfo *info : scanner.scan(pages)) {
            delete info;
        }
    });
    EXPECT_GT(documents.load(), 1000);
}

// One font as MuPDF lists it.
struct MutoolFont
{
    int page;
    std::string subtype;
    std::string name;
};

// "\t<page>\t(<page ref>):\t<Subtype> '<name>' [<encoding> ](<font ref>)"
std::map<int, MutoolFont> mutoolFonts(const std::string &output)
{
    std::map<int, MutoolFont> fonts;
    std::istringstream in(output);
    std::string line;
    bool inFonts = false;
    while (std::getline(in, line)) {
        if (line.rfind("Fonts (", 0) == 0) {
            inFonts = true;
            continue;
        }
        if (!inFonts) {
            continue;
        }
        if (line.empty() || line[0] != '\t') {
            break;
        }
        int page;
        int pageNum, pageGen;
        char subtype[64];
        if (sscanf(line.c_str(), "\t%d\t(%d %d R):\t%63s", &page, &pageNum, &pageGen, subtype) != 4) {
            continue;
        }
        const size_t open = line.find('\'');
        const size_t close = line.rfind('\'');
        const size_t ref = line.rfind('(');
        int num, gen;
        if (open == std::string::npos || close <= open || ref == std::string::npos || sscanf(line.c_str() + ref, "(%d %d R)", &num, &gen) != 2) {
            continue;
        }
        if (num > 0 && !fonts.count(num)) {
            fonts[num] = { page, subtype, line.substr(open + 1, close - open - 1) };
        }
    }
    return fonts;
}

// The objects of qpdf's JSON output by number.
class QpdfObjects
{
public:
    explicit QpdfObjects(const JsonValue &json)
    {
        const JsonValue *qpdf = json.get("qpdf");
        if (qpdf && qpdf->isArray() && qpdf->array.size() == 2 && qpdf->array[1].isObject()) {
            objects = &qpdf->array[1];
        }
    }

    const JsonValue *value(const JsonValue *v) const
    {
        for (int hops = 0; v && v->isString() && hops < 10; ++hops) {
            int num, gen;
            if (sscanf(v->string.c_str(), "%d %d R", &num, &gen) != 2) {
                break;
            }
            v = object(num, gen);
        }
        return v;
    }
    const JsonValue *object(int num, int gen) const
    {
        const JsonValue *entry = objects ? objects->get("obj:" + std::to_string(num) + " " + std::to_string(gen) + " R") : nullptr;
        const JsonValue *v = entry ? entry->get("value") : nullptr;
        if (!v && entry) {
            const JsonValue *stream = entry->get("stream");
            v = stream ? stream->get("dict") : nullptr;
        }
        return v;
    }
    const JsonValue *lookup(const JsonValue *dict, const char *key) const
    {
        dict = value(dict);
        return dict && dict->isObject() ? value(dict->get(key)) : nullptr;
    }
    bool isReference(const JsonValue *dict, const char *key) const
    {
        dict = value(dict);
        const JsonValue *v = dict && dict->isObject() ? dict->get(key) : nullptr;
        int num, gen;
        return v && v->isString() && sscanf(v->string.c_str(), "%d %d R", &num, &gen) == 2;
    }

    bool isFont(int num) const
    {
        const JsonValue *subtype = lookup(object(num, 0), "/Subtype");
        if (!subtype || !subtype->isString()) {
            return false;
        }
        for (const char *name : { "/Type1", "/MMType1", "/TrueType", "/Type3", "/Type0" }) {
            if (subtype->string == name) {
                return true;
            }
        }
        return false;
    }

    // Type 3, or a font descriptor with an embedded program reference.
    bool embedded(int num) const
    {
        const JsonValue *font = object(num, 0);
        const JsonValue *subtype = lookup(font, "/Subtype");
        if (subtype && subtype->isString() && subtype->string == "/Type3") {
            return true;
        }
        const JsonValue *holder = font;
        if (subtype && subtype->isString() && subtype->string == "/Type0") {
            const JsonValue *descendants = lookup(font, "/DescendantFonts");
            holder = descendants && descendants->isArray() && !descendants->array.empty() ? value(&descendants->array[0]) : nullptr;
        }
        const JsonValue *descriptor = lookup(holder, "/FontDescriptor");
        for (const char *key : { "/FontFile", "/FontFile2", "/FontFile3" }) {
            if (isReference(descriptor, key)) {
                return true;
            }
        }
        return false;
    }

private:
    const JsonValue *objects = nullptr;
};

bool sameKind(const std::string &mutoolSubtype, GfxFontType type)
{
    if (mutoolSubtype == "Type0") {
        return isCIDFontType(type) || type == GfxFontType::Unknown;
    }
    if (mutoolSubtype == "Type3") {
        return type == GfxFontType::Type3;
    }
    return !isCIDFontType(type) && type != GfxFontType::Type3;
}

TEST_F(FontCorpusTest, InventoryAgreesWithMutoolAndQpdf)
{
    ASSERT_TRUE(haveTool("qpdf")) << "qpdf is needed as a reference (scripts/install-deps)";
    int status;
    runTool("mutool -v 2>&1", &status);
    ASSERT_EQ(status, 0) << "mutool (mupdf-tools) is needed as a reference (scripts/install-deps)";

    std::mutex mutex;
    std::vector<std::string> problems;
    std::atomic<int> compared { 0 };
    std::atomic<int> onlyMutool { 0 };
    std::atomic<int> documents { 0 };
    forEachFile(files, std::chrono::seconds(180), [&](size_t i) {
        std::unique_ptr<PDFDoc> doc = openFile(files[i]);
        if (!doc || doc->getNumPages() > pageLimit) {
            return;
        }
        const std::string path = shellQuote(files[i].string());
        int rc;
        const std::string info = runTool("timeout 60 mutool info -F " + path + " 2>/dev/null", &rc);
        if (rc != 0) {
            return;
        }
        const std::map<int, MutoolFont> theirs = mutoolFonts(info);
        // Page trees that the two read differently are compared elsewhere.
        const size_t pagesAt = info.find("\nPages: ");
        if (pagesAt == std::string::npos || std::atoi(info.c_str() + pagesAt + 8) != doc->getNumPages()) {
            return;
        }
        const std::string json = runTool("timeout 60 qpdf --json=2 --json-key=qpdf " + path + " 2>/dev/null", &rc);
        std::optional<JsonValue> parsed = parseJson(json);
        if (!parsed) {
            return;
        }
        const QpdfObjects objects(*parsed);
        ++documents;

        // MuPDF lists the fonts of the pages' own Font dictionaries; the
        // inventory reports those and the fonts of forms and patterns.
        std::map<int, std::pair<int, std::unique_ptr<FontInfo>>> ours;
        std::map<int, int> pageLevel;
        bool everyPage = true;
        FontInfoScanner scanner(doc.get());
        for (int p = 1; p <= doc->getNumPages(); ++p) {
            for (FontInfo *info : scanner.scan(1)) {
                std::unique_ptr<FontInfo> owned(info);
                if (info->getRef().gen < 100000 && !ours.count(info->getRef().num)) {
                    ours[info->getRef().num] = { p, std::move(owned) };
                }
            }
            // MuPDF's listing does not inherit resources from the page tree.
            Page *page = doc->getPage(p);
            everyPage = everyPage && page;
            Dict *resources = page && page->getDict()->hasKey("Resources") ? page->getResourceDict() : nullptr;
            Ref fontsRef;
            Object fonts = resources ? resources->lookup("Font", &fontsRef) : Object::null();
            if (fonts.isDict()) {
                GfxFontTable table(doc->getXRef(), fontsRef, fonts.getDict());
                for (const std::shared_ptr<GfxFont> &font : table.getFonts()) {
                    if (font && font->getRef().gen < 100000) {
                        pageLevel.emplace(font->getRef().num, p);
                    }
                }
            }
        }

        std::vector<std::string> found;
        const std::string file = files[i].filename().string();
        for (const auto &[num, page] : pageLevel) {
            const auto it = theirs.find(num);
            const auto mine = ours.find(num);
            if (mine == ours.end()) {
                found.push_back(file + ": font " + std::to_string(num) + " of page " + std::to_string(page) + " is not reported");
                continue;
            }
            if (it == theirs.end()) {
                // Damaged files that MuPDF reads differently: qpdf decides.
                if (!objects.isFont(num)) {
                    found.push_back(file + ": font " + std::to_string(num) + " is neither listed by mutool nor a font for qpdf");
                }
                continue;
            }
            ++compared;
            const FontInfo &f = *mine->second.second;
            const MutoolFont &m = it->second;
            if (!m.name.empty() && f.getName() != m.name) {
                found.push_back(file + ": font " + std::to_string(num) + " is named '" + f.getName().value_or("") + "', mutool '" + m.name + "'");
            }
            if (!sameKind(m.subtype, f.getType())) {
                found.push_back(file + ": font " + std::to_string(num) + " has type " + std::to_string(static_cast<int>(f.getType())) + ", mutool " + m.subtype);
            }
            if (page != m.page) {
                found.push_back(file + ": font " + std::to_string(num) + " first on page " + std::to_string(page) + ", mutool " + std::to_string(m.page));
            }
            // A form on an earlier page may use the font first.
            if (mine->second.first > page) {
                found.push_back(file + ": font " + std::to_string(num) + " of page " + std::to_string(page) + " reported with page " + std::to_string(mine->second.first));
            }
        }
        for (const auto &[num, entry] : ours) {
            if (entry.second->getEmbedded() != objects.embedded(num)) {
                found.push_back(file + ": font " + std::to_string(num) + (entry.second->getEmbedded() ? " is" : " is not") + " embedded, qpdf's objects say otherwise");
            }
        }
        for (const auto &[num, m] : theirs) {
            if (pageLevel.count(num) || !everyPage) {
                continue;
            }
            ++onlyMutool;
            // Fonts that can not be built are left out on purpose.
            Object dict = doc->getXRef()->fetch(num, 0);
            if (dict.isDict() && GfxFont::makeFont(doc->getXRef(), "F", { num, 0 }, dict.getDict())->isOk()) {
                found.push_back(file + ": mutool lists font " + std::to_string(num) + " '" + m.name + "' that builds but is on no page");
            }
        }
        std::scoped_lock locked(mutex);
        problems.insert(problems.end(), found.begin(), found.end());
    });
    std::sort(problems.begin(), problems.end());
    for (const std::string &p : problems) {
        ADD_FAILURE() << p;
    }
    EXPECT_GT(documents.load(), 800);
    EXPECT_GT(compared.load(), 1500);
    std::printf("fonts compared: %d in %d documents; listed by mutool only: %d\n", compared.load(), documents.load(), onlyMutool.load());
}

} // namespace
