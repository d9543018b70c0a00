// The fonts of the corpus: every font loads and is used without a fault, and
// the font inventory agrees with MuPDF's and qpdf's view of the documents.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <atomic>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

#include "EncodingTestHelpers.h"
#include "GfxFontTestHelpers.h"
#include "base/Error.h"
#include "base/UTF.h"
#include "document/PDFDoc.h"
#include "document/Page.h"
#include "fonts/CharCodeToUnicode.h"
#include "fonts/FoFiTrueType.h"
#include "fonts/FontInfo.h"
#include "fonts/GfxFont.h"
#include "fonts/GfxFontTable.h"
#include "fonts/GlobalParams.h"
#include "fonts/PSFontEmbedding.h"
#include "syntax/Dict.h"
#include "syntax/XRef.h"
#include "tests/support/Corpus.h"
#include "tests/support/Json.h"
#include "tests/support/ToolRunner.h"

namespace {

namespace fs = std::filesystem;

// Runs the library's font code over the PDF corpus and checks it in three ways. Each font is first
// decoded, located and mapped to glyphs, found by a walk through page, form, pattern and Type 3
// resources. Next the scanned inventory is matched by object number against mutool's font list and
// qpdf's JSON objects. Last, chosen codes are written to a plan file, drawn by mutool on added
// pages, and read back line by line against our own text. Files are handled in parallel, so a
// worker collects results locally and merges them under a mutex or into atomic counters. Documents
// that do not open or that a tool rejects are skipped silently, which is why the tests end with
// minimum counts.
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
    // getNextChar fills these for each code. The pointer u is used before the next call, so
    // nothing here depends on how long the text stays valid.
    CharCode code;
    const Unicode *u;
    int n;
    double dx, dy, ox, oy;
    std::string bytes;
    // Builds 512 bytes in which each byte value occurs twice. Read one byte at a time they cover
    // all simple codes; read in pairs they give 00FF, 01FE, 02FD and so on, which spreads two-byte
    // codes over the whole range.
    for (int c = 0; c < 256; ++c) {
        bytes += static_cast<char>(c);
        bytes += static_cast<char>(255 - c);
    }
    for (size_t pos = 0; pos < bytes.size();) {
        const int used = font.getNextChar(bytes.data() + pos, static_cast<int>(bytes.size() - pos), &code, &u, &n, &dx, &dy, &ox, &oy);
        // A return of 0 would leave pos where it is and the loop would not end. The assertion
        // leaves this function at once, so the rest of the font's checks are skipped after a
        // failure.
        ASSERT_GE(used, 1);
        for (int i = 0; i < n; ++i) {
            (void)u[i];
        }
        pos += static_cast<size_t>(used);
    }

    // The results of both locateFont calls are dropped, since running the two paths is the check:
    // first without PostScript embedding rules, then with rules that refuse TrueType programs.
    GooString substitute;
    font.locateFont(xref, nullptr, &substitute);
    PSFontEmbedding ps;
    ps.setEmbedTrueType(false);
    font.locateFont(xref, &ps, &substitute);

    // Other font types have their embedded program read as well, but it is not parsed as TrueType
    // and no glyph map is asked for.
    const bool trueType = font.getType() == GfxFontType::TrueType || font.getType() == GfxFontType::TrueTypeOpenType
                          || font.getType() == GfxFontType::CIDType2 || font.getType() == GfxFontType::CIDType2OpenType;
    // The three branches exclude each other: Type 3 fonts have glyph procedures, fonts with an
    // embedded reference have a program to read, and only CID fonts with neither reach the Unicode
    // route.
    if (font.getType() == GfxFontType::Type3) {
        auto &t3 = static_cast<Gfx8BitFont &>(font);
        for (int c = 0; c < 256; ++c) {
            t3.getCharProc(c);
            t3.getCharProcNF(c);
        }
    } else if (font.getEmbeddedFontRef() != Ref::INVALID()) {
        std::optional<std::vector<unsigned char>> program = font.readEmbFontFile(xref);
        // The upper bound of 1 GiB keeps the size within int for the cast on the next line; an
        // empty program is not handed to the parser.
        if (program && trueType && !program->empty() && program->size() < (1u << 30)) {
            if (std::unique_ptr<FoFiTrueType> ff = FoFiTrueType::make(program->data(), static_cast<int>(program->size()))) {
                // getCodeToGIDMap belongs to the two subclasses, so isCidKeyed decides which cast
                // is valid.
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
        // References already visited stop most cycles, but dictionaries without a reference can
        // not be remembered. The depth limit ends those chains: depths 0 to 20 are walked, 21
        // returns.
        if (depth > 20) {
            return;
        }
        Ref fontsRef;
        Object fonts = resources->lookup("Font", &fontsRef);
        // A shared Font dictionary is skipped on later visits, while the XObject and Pattern
        // entries below are still looked at, since this resource dictionary may hold others.
        if (fonts.isDict() && firstVisit(fontsRef)) {
            GfxFontTable table(xref, fontsRef, fonts.getDict());
            for (const std::shared_ptr<GfxFont> &font : table.getFonts()) {
                // Two Font dictionaries may name the same font, so fonts have a set of their own.
                // Null entries stand for fonts the table has no object for.
                if (!font || !seenFonts.insert(font->getRef()).second) {
                    continue;
                }
                exerciseFont(*font, xref, cjkFont, &cjkUsed);
                if (font->getType() == GfxFontType::Type3) {
                    // Type 3 glyphs are content streams and may use further fonts, so their
                    // resources go through the same walk, one level deeper.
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
                // The reference is taken along with the value because firstVisit needs it; entries
                // that are not streams are passed over before they are recorded.
                Object entry = objects.getDict()->getVal(i, &ref);
                if (!entry.isStream() || !firstVisit(ref)) {
                    continue;
                }
                Object nested = entry.streamGetDict()->lookup("Resources");
                // Guards against a form whose Resources is the very dictionary being walked, which
                // would otherwise recurse until the depth limit.
                if (nested.isDict() && nested.getDict() != resources) {
                    walk(nested.getDict(), depth + 1);
                }
            }
        }
    }

private:
    // True for a reference not met before, and for every invalid one, as there is no number to
    // remember it by. The call also records the reference, so asking twice gives false the second
    // time.
    bool firstVisit(Ref ref) { return ref == Ref::INVALID() || visited.insert(ref).second; }

    XRef *xref;
    FoFiTrueType *cjkFont;
    bool cjkUsed = false;
    std::set<Ref> visited;
    std::set<Ref> seenFonts;
};

// Fixture for the corpus tests. GoogleTest builds it anew for each test, so the file list is
// collected again each time.
class FontCorpusTest : public GfxFontTest
{
protected:
    void SetUp() override
    {
        // The base class goes first here and last in TearDown, so the error silencer is created
        // after its set-up and gone before its clean-up.
        GfxFontTest::SetUp();
        useStandardFontDir();
        quiet = std::make_unique<QuietErrors>();
        files = corpusPdfFiles();
        // A fatal failure in SetUp keeps the test body from running, so a missing corpus is
        // reported once instead of as a row of failed minimum counts.
        ASSERT_GT(files.size(), 100u) << "corpus not found under " << VELDRIN_CORPUS_DIR;
    }
    void TearDown() override
    {
        quiet.reset();
        GfxFontTest::TearDown();
    }

    std::unique_ptr<QuietErrors> quiet;
    std::vector<fs::path> files;
};

TEST_F(FontCorpusTest, EveryFontLoadsAndServes)
{
    std::unique_ptr<FoFiTrueType> cjkFont = FoFiTrueType::load("/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf");
    ASSERT_TRUE(cjkFont) << "fonts-ipafont-gothic is needed";
    // Atomic because the lambda below runs for several files at once.
    std::atomic<int> documents { 0 };
    forEachFileInParallel(files, std::chrono::seconds(120), [&](size_t i) {
        std::unique_ptr<PDFDoc> doc = openFile(files[i]);
        if (!doc) {
            return;
        }
        ++documents;
        // The text extraction's table and a copy of its own, as displays use.
        std::unique_ptr<FoFiTrueType> cjk = FoFiTrueType::make(cjkFont->getBuffer(), cjkFont->getLength());
        // The walker keeps bare pointers to the document's XRef and to the CJK font; both are
        // declared before it in this scope and so outlive it.
        FontWalker walker(doc->getXRef(), cjk.get());
        const int pages = std::min(doc->getNumPages(), pageLimit);
        for (int p = 1; p <= pages; ++p) {
            Page *page = doc->getPage(p);
            if (page && page->getResourceDict()) {
                walker.walk(page->getResourceDict());
            }
        }
        // The inventory scan covers the same pages as the walk. It hands out raw pointers that
        // belong to the caller, hence the delete.
        FontInfoScanner scanner(doc.get());
        for (FontInfo *info : scanner.scan(pages)) {
            delete info;
        }
    });
    // Counts the documents that opened. Without this minimum the test would pass even if openFile
    // returned null for the whole corpus.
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
    // The line "\t1\t(3 0 R):\tType1 'Helvetica' (5 0 R)" becomes fonts[5] = { 1, "Type1",
    // "Helvetica" }. The key is the font's object number, without its generation.
    std::map<int, MutoolFont> fonts;
    std::istringstream in(output);
    std::string line;
    bool inFonts = false;
    while (std::getline(in, line)) {
        // Everything before the "Fonts (" heading is skipped, and the first later line without a
        // leading tab ends the section, so other sections of the output are not parsed as fonts.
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
        // Holds the 63 characters that %63s allows plus the terminating null; change the two
        // together.
        char subtype[64];
        if (sscanf(line.c_str(), "\t%d\t(%d %d R):\t%63s", &page, &pageNum, &pageGen, subtype) != 4) {
            continue;
        }
        // The name runs from the first quote to the last one, so a name with an apostrophe inside
        // stays whole: 'A'B' gives A'B. The last parenthesis is wanted because the page reference
        // and a name may contain earlier ones.
        const size_t open = line.find('\'');
        const size_t close = line.rfind('\'');
        const size_t ref = line.rfind('(');
        int num, gen;
        if (open == std::string::npos || close <= open || ref == std::string::npos || sscanf(line.c_str() + ref, "(%d %d R)", &num, &gen) != 2) {
            continue;
        }
        // The first line for a number wins, so page is where mutool lists the font first. Entries
        // numbered 0 have no object to compare by and are dropped.
        if (num > 0 && !fonts.count(num)) {
            fonts[num] = { page, subtype, line.substr(open + 1, close - open - 1) };
        }
    }
    return fonts;
}

// The font dictionaries of qpdf's JSON output by number.
class QpdfObjects
{
public:
    // Keeps a pointer instead of a copy, so the JSON value passed in has to outlive this object.
    explicit QpdfObjects(const JsonValue &json) : objects(qpdfJsonObjects(json)) { }

    const JsonValue *object(int num, int gen) const
    {
        // Builds the string that a reference has in qpdf's JSON, such as "12 0 R" for object 12,
        // and lets the common resolver look it up.
        JsonValue ref;
        ref.type = JsonValue::Type::String;
        ref.string = std::to_string(num) + " " + std::to_string(gen) + " R";
        return objects ? qpdfJsonResolve(objects, &ref) : nullptr;
    }
    const JsonValue *lookup(const JsonValue *dict, const char *key) const
    {
        // A null or non-dictionary argument and a missing key all give null, so calls can be
        // nested without checks in between, as isFont and embedded do.
        return dict && dict->isObject() && dict->get(key) ? qpdfJsonResolve(objects, dict->get(key)) : nullptr;
    }
    bool isReference(const JsonValue *dict, const char *key) const
    {
        // Looks at the stored value without resolving it: the question is whether the key holds a
        // reference, whatever that leads to.
        const JsonValue *v = dict && dict->isObject() ? dict->get(key) : nullptr;
        int num, gen;
        return v && v->isString() && sscanf(v->string.c_str(), "%d %d R", &num, &gen) == 2;
    }

    // Decides by Subtype alone, and with generation 0. The descendant CIDFont types are not in the
    // list, so a descendant dictionary does not pass for a font.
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
        // A composite font has no descriptor itself; it belongs to the first descendant. Without
        // one, holder is null, the lookups below give null and the font counts as not embedded.
        if (subtype && subtype->isString() && subtype->string == "/Type0") {
            const JsonValue *descendants = lookup(font, "/DescendantFonts");
            holder = descendants && descendants->isArray() && !descendants->array.empty() ? qpdfJsonResolve(objects, &descendants->array[0]) : nullptr;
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

// Compares families, not exact types. Type0 has to be a CID font or Unknown and Type3 has to
// match, but the remaining subtypes accept anything that is neither, so a Type1 dictionary whose
// program turns out to be another simple kind is no mismatch.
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
    // The output is not needed; the exit status tells whether mutool can be run. The shell
    // redirects standard error so that nothing reaches the test log.
    runTool("mutool -v 2>&1", &status);
    ASSERT_EQ(status, 0) << "mutool (mupdf-tools) is needed as a reference (scripts/install-deps)";

    // Guards problems only; the three counters are atomic and need no lock.
    std::mutex mutex;
    std::vector<std::string> problems;
    std::atomic<int> compared { 0 };
    std::atomic<int> onlyMutool { 0 };
    std::atomic<int> documents { 0 };
    forEachFileInParallel(files, std::chrono::seconds(180), [&](size_t i) {
        std::unique_ptr<PDFDoc> doc = openFile(files[i]);
        // Longer documents are left out entirely instead of being cut at the limit, because the
        // comparison needs both sides to have seen every page.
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
        // The offset 8 is the length of "\nPages: ", newline and space included, so atoi starts at
        // the number.
        if (pagesAt == std::string::npos || std::atoi(info.c_str() + pagesAt + 8) != doc->getNumPages()) {
            return;
        }
        const std::string json = runTool("timeout 60 qpdf --json=2 --json-key=qpdf " + path + " 2>/dev/null", &rc);
        // The exit status of qpdf is not looked at, because it is also non-zero for files that
        // only gave warnings. Whether the output parses decides.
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
        // Turns false when a page can not be had. Fonts that mutool alone lists might belong to
        // that page, so they are then not reported.
        bool everyPage = true;
        FontInfoScanner scanner(doc.get());
        for (int p = 1; p <= doc->getNumPages(); ++p) {
            // Scanning one page per call is what ties a font to page p. It relies on one scanner
            // that carries on where its last call stopped, so it has to stay outside the loop.
            for (FontInfo *info : scanner.scan(1)) {
                // Ownership is taken before the test below, so entries that are not kept are freed
                // too.
                std::unique_ptr<FontInfo> owned(info);
                // Generations in a PDF file do not exceed 65535, so a value of 100000 or more is
                // no real reference and has no counterpart in the other tools' output.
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
                        // emplace leaves an existing entry alone, so the lowest page number stays.
                        pageLevel.emplace(font->getRef().num, p);
                    }
                }
            }
        }

        std::vector<std::string> found;
        const std::string file = files[i].filename().string();
        // Takes each page-level font through the checks: it has to be in the inventory; if mutool
        // lacks it, qpdf has to call it a font; otherwise name, kind and first page are compared.
        // Several problems can be recorded for one font.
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
            // Fonts that mutool lists without a name are not compared by name. If ours has none
            // while mutool has one, the two differ and ours is printed as ''.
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
        // Goes over the whole inventory, fonts of forms and patterns included, since qpdf's
        // objects are not tied to pages.
        for (const auto &[num, entry] : ours) {
            if (entry.second->getEmbedded() != objects.embedded(num)) {
                found.push_back(file + ": font " + std::to_string(num) + (entry.second->getEmbedded() ? " is" : " is not") + " embedded, qpdf's objects say otherwise");
            }
        }
        // The opposite direction: fonts that mutool lists and no page's own dictionary gave us.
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
        // Problems are gathered in a local list first, so the lock is held just for this merge and
        // not while the tools run.
        std::scoped_lock locked(mutex);
        problems.insert(problems.end(), found.begin(), found.end());
    });
    // Workers finish in varying order; sorting makes the failure list the same from run to run.
    std::sort(problems.begin(), problems.end());
    for (const std::string &p : problems) {
        ADD_FAILURE() << p;
    }
    EXPECT_GT(documents.load(), 800);
    EXPECT_GT(compared.load(), 1500);
    std::printf("fonts compared: %d in %d documents; listed by mutool only: %d\n", compared.load(), documents.load(), onlyMutool.load());
}

std::string utf8(const std::vector<Unicode> &text)
{
    std::string out;
    for (Unicode u : text) {
        // Picks the sequence length by range. U+20AC takes three bytes, E2 82 AC; U+1F600 takes
        // four, F0 9F 98 80. Values are encoded as they come, without a check for surrogates.
        if (u < 0x80) {
            out += static_cast<char>(u);
        } else if (u < 0x800) {
            out += static_cast<char>(0xc0 | (u >> 6));
            out += static_cast<char>(0x80 | (u & 0x3f));
        } else if (u < 0x10000) {
            out += static_cast<char>(0xe0 | (u >> 12));
            out += static_cast<char>(0x80 | ((u >> 6) & 0x3f));
            out += static_cast<char>(0x80 | (u & 0x3f));
        } else {
            out += static_cast<char>(0xf0 | (u >> 18));
            out += static_cast<char>(0x80 | ((u >> 12) & 0x3f));
            out += static_cast<char>(0x80 | ((u >> 6) & 0x3f));
            out += static_cast<char>(0x80 | (u & 0x3f));
        }
    }
    return out;
}

// The value of an XML attribute with its character references resolved.
std::string xmlAttribute(const std::string &element, const std::string &name)
{
    // The leading space keeps a short name such as c from matching the end of a longer attribute
    // name. With the equals sign and the quote it makes the 3 added to the name's length below.
    const size_t at = element.find(" " + name + "=\"");
    if (at == std::string::npos) {
        return {};
    }
    const size_t start = at + name.size() + 3;
    const std::string raw = element.substr(start, element.find('"', start) - start);
    std::string out;
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '&') {
            out += raw[i];
            continue;
        }
        const size_t end = raw.find(';', i);
        const std::string entity = raw.substr(i + 1, end - i - 1);
        // Moves to the semicolon, so the loop's increment continues with the character after the
        // reference.
        i = end;
        if (entity == "amp") {
            out += '&';
        } else if (entity == "lt") {
            out += '<';
        } else if (entity == "gt") {
            out += '>';
        } else if (entity == "quot") {
            out += '"';
        } else if (entity == "apos") {
            out += '\'';
        } else if (!entity.empty() && entity[0] == '#') {
            // Reads "#x41" as hexadecimal and "#65" as decimal; both give A. A named entity other
            // than the five above adds nothing to the result.
            const Unicode u = static_cast<Unicode>(entity[1] == 'x' ? std::stoul(entity.substr(2), nullptr, 16) : std::stoul(entity.substr(1)));
            out += utf8({ u });
        }
    }
    return out;
}

// MuPDF's text of each line of each page of structured-text output, by the
// line's index in the layout of mupdf_show_codes.js.
std::vector<std::map<int, std::string>> stextLines(const std::string &xml)
{
    std::vector<std::map<int, std::string>> pages;
    for (size_t pos = 0; (pos = xml.find('<', pos)) != std::string::npos; ++pos) {
        // The element is cut at the first '>', which relies on that character being written as a
        // reference inside attribute values.
        const size_t end = xml.find('>', pos);
        const std::string element = xml.substr(pos, end - pos);
        if (element.rfind("<page ", 0) == 0) {
            pages.emplace_back();
        } else if (element.rfind("<char ", 0) == 0 && !pages.empty()) {
            const double y = std::atof(xmlAttribute(element, "y").c_str());
            const int line = static_cast<int>(std::lround((y - 22) / 18));
            // Appends, since one code may yield several characters on its line. A line without
            // characters gets no entry, which the comparison reads as empty text.
            pages.back()[line] += xmlAttribute(element, "c");
        }
    }
    return pages;
}

// Text in the form both sides agree on: MuPDF's structured text spells out
// the Latin ligatures, turns every white-space character into a space and
// keeps U+FFFF where the library's maps hold U+FFFD.
std::string comparable(const std::vector<Unicode> &text)
{
    // Indexed by the distance from U+FB00, so the order matters: U+FB03 is index 3 and becomes f,
    // f, i.
    static const std::vector<Unicode> ligatures[] = { { 'f', 'f' }, { 'f', 'i' }, { 'f', 'l' }, { 'f', 'f', 'i' }, { 'f', 'f', 'l' }, { 0x17f, 't' }, { 's', 't' } };
    std::vector<Unicode> out;
    for (Unicode u : text) {
        if (u >= 0xfb00 && u <= 0xfb06) {
            out.insert(out.end(), ligatures[u - 0xfb00].begin(), ligatures[u - 0xfb00].end());
        } else if (isUnicodeWhitespace(u) || u == 0xa0) {
            out.push_back(' ');
        } else if (u == 0xffff) {
            out.push_back(0xfffd);
        } else {
            out.push_back(u);
        }
    }
    return utf8(out);
}

// One font whose ToUnicode codes are shown to MuPDF.
struct ShownFont
{
    Ref ref;
    // The four vectors run in parallel: index k means the same code in each, so every code has to
    // add one element to all of them.
    std::vector<std::string> codes; // hexadecimal
    std::vector<std::string> text; // ours, UTF-8
    // Codes whose text comes from a rule that MuPDF does not share: glyph
    // names the name tables do not know (the text is then a guess),
    // ligature names, and the Mac OS Roman glyphs that the PDF standard's
    // MacRomanEncoding leaves out.
    std::vector<bool> byOwnRule;
    // The CIDs' values in the collection's table, for Source::Collection.
    std::vector<std::set<std::string>> alternatives;
};

bool byOwnRule(const Gfx8BitFont &font, CharCode code)
{
    static const std::set<CharCode> macRomanAdditions = { 0xad, 0xb0, 0xb2, 0xb3, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xbd, 0xc3, 0xc5, 0xc6, 0xd7, 0xf0 };
    // Uses the code as an index into the encoding, so it has to be below 256 and have a name;
    // codesToShow makes sure of both for the GlyphNames source.
    const Unicode u = globalParams->mapNameToUnicodeText(font.getEncoding()[code]);
    return u == 0 || isPresentationFormChar(u) || (font.isMacRomanBased() && macRomanAdditions.count(code));
}

// Which codes of which fonts are shown to MuPDF.
enum class Source
{
    // Simple and Identity-H fonts with a ToUnicode stream: the codes the
    // stream maps.
    ToUnicode,
    // Simple fonts without one: the codes with glyph names.
    GlyphNames,
    // Identity-H fonts of the Adobe collections without one: the CIDs that
    // the collection's cidToUnicode data maps.
    Collection,
};

// The codes of one font whose text the comparison checks.
std::vector<CharCode> codesToShow(GfxFont &font, Dict *fontDict, Source source, bool identity)
{
    std::vector<CharCode> codes;
    if (source == Source::GlyphNames) {
        // Codes without a width are not meant to be shown; those of CFF
        // subsets carry standard names that the program does not have.
        const auto &simple = static_cast<Gfx8BitFont &>(font);
        const char *const *enc = simple.getEncoding();
        // At most 120 codes per font are taken here and in the loops below, which fills three
        // pages of 40 lines.
        for (CharCode code = 0; code < 256 && codes.size() < 120; ++code) {
            if (enc[code] && std::strcmp(enc[code], ".notdef") != 0 && simple.getWidth(static_cast<unsigned char>(code)) != 0) {
                codes.push_back(code);
            }
        }
        return codes;
    }
    if (source == Source::Collection) {
        const CharCodeToUnicode *map = font.getToUnicode();
        // Steps by 7 to reach further into the collection with the same number of codes: if each
        // tried CID is mapped, the 120th is 833 instead of 119. A font without a map gives an
        // empty list.
        for (CharCode code = 0; map && code < 0x10000 && codes.size() < 120; code += 7) {
            const Unicode *u;
            if (map->lookupUnicode(code, &u) != 0) {
                codes.push_back(code);
            }
        }
        return codes;
    }
    // Expects a stream, so the caller has to have checked hasToUnicodeMap first. The stream is
    // parsed again on its own so that the codes come from it and not from whatever else the font's
    // map may hold.
    Object stream = fontDict->lookup("ToUnicode");
    std::vector<unsigned char> bytes = stream.getStream()->toUnsignedChars();
    stream.getStream()->close();
    const GooString text(reinterpret_cast<const char *>(bytes.data()), bytes.size());
    std::unique_ptr<CharCodeToUnicode> own = CharCodeToUnicode::loadToUnicodeStream(&text, 16);
    // MuPDF leaves out the predefined CMaps that a ToUnicode stream may
    // build on.
    if (!own || text.find("usecmap") != std::string::npos) {
        return codes;
    }
    // Identity-H codes have two bytes, codes of simple fonts one.
    const CharCode limit = identity ? 0x10000 : 0x100;
    for (CharCode code = 0; code < limit && codes.size() < 120; ++code) {
        const Unicode *u;
        if (own->lookupUnicode(code, &u) != 0) {
            codes.push_back(code);
        }
    }
    return codes;
}

// Up to six fonts of the first pages' Font dictionaries, with our text of
// each code to show.
std::vector<ShownFont> fontsToShow(PDFDoc *doc, Source source)
{
    std::vector<ShownFont> shown;
    std::set<Ref> seen;
    // The ten-page and six-font limits bound the work per document; the font limit is tested again
    // inside, as one dictionary may hold more.
    for (int p = 1; p <= std::min(doc->getNumPages(), 10) && shown.size() < 6; ++p) {
        Page *page = doc->getPage(p);
        Dict *resources = page ? page->getResourceDict() : nullptr;
        Object fonts = resources ? resources->lookup("Font") : Object::null();
        if (!fonts.isDict()) {
            continue;
        }
        for (int i = 0; i < fonts.dictGetLength() && shown.size() < 6; ++i) {
            // The unresolved value is read because the plan names fonts by reference; fonts
            // written directly into the dictionary can not be named and are skipped. A font is
            // marked as seen before the later tests, so a rejected one is not built again.
            const Object &stored = fonts.getDict()->getValNF(i);
            if (!stored.isRef() || !seen.insert(stored.getRef()).second) {
                continue;
            }
            Object dict = stored.fetch(doc->getXRef());
            if (!dict.isDict()) {
                continue;
            }
            std::unique_ptr<GfxFont> font = GfxFont::makeFont(doc->getXRef(), "F0", stored.getRef(), dict.getDict());
            const bool identity = font->isCidKeyed() && font->getEncodingName() == "Identity-H";
            if (!font->isOk() || font->getType() == GfxFontType::Type3) {
                continue;
            }
            // The three sources do not overlap: fonts with a ToUnicode map go to the first, and of
            // those without one, simple fonts go to the second and Identity-H fonts to the third.
            // Adobe-Identity collections are excluded because their CIDs have no defined
            // characters.
            const bool wanted = source == Source::ToUnicode    ? font->hasToUnicodeMap() && (!font->isCidKeyed() || identity)
                                : source == Source::GlyphNames ? !font->hasToUnicodeMap() && !font->isCidKeyed()
                                                               : !font->hasToUnicodeMap() && identity && static_cast<GfxCIDFont &>(*font).getCollection()
                                          && static_cast<GfxCIDFont &>(*font).getCollection()->rfind("Adobe-Identity", 0) != 0;
            if (!wanted) {
                continue;
            }
            // MuPDF gives the codes of dingbat fonts as they are; the
            // library the dingbats' own code points.
            const Gfx8BitFont *simple = font->isCidKeyed() ? nullptr : static_cast<Gfx8BitFont *>(font.get());
            if (source == Source::GlyphNames && simple->getStandardFontEntry() && std::strcmp(simple->getStandardFontEntry()->standardName, "ZapfDingbats") == 0) {
                continue;
            }
            ShownFont f { stored.getRef(), {}, {}, {}, {} };
            std::map<CID, std::vector<CIDText>> table;
            if (source == Source::Collection) {
                table = collectionUnicode(static_cast<GfxCIDFont &>(*font).getCollection()->toStr(), true);
            }
            for (CharCode code : codesToShow(*font, dict.getDict(), source, identity)) {
                char hex[8];
                // The plan's text and the bytes decoded below have to describe the same code: 0x41
                // is "0041" and bytes 00 41 for Identity-H, but "41" and one byte 41 for a simple
                // font.
                std::snprintf(hex, sizeof(hex), identity ? "%04X" : "%02X", code);
                const std::string bytes = identity ? std::string { static_cast<char>(code >> 8), static_cast<char>(code) } : std::string(1, static_cast<char>(code));
                CharCode c;
                int n;
                double dx, dy, ox, oy;
                const Unicode *ours = nullptr;
                font->getNextChar(bytes.data(), static_cast<int>(bytes.size()), &c, &ours, &n, &dx, &dy, &ox, &oy);
                f.codes.push_back(hex);
                // Copies our text at once, before the next getNextChar call. With n = 0 the vector
                // is empty and so is the expected text.
                f.text.push_back(comparable(std::vector<Unicode>(ours, ours + n)));
                f.byOwnRule.push_back(source == Source::GlyphNames && byOwnRule(*simple, code));
                std::set<std::string> alternatives;
                // For the other sources the table is empty, so the lookup yields an empty list and
                // the code gets an empty set, which keeps the vectors the same length.
                for (const CIDText &t : table[code]) {
                    alternatives.insert(comparable({ t.u }));
                }
                f.alternatives.push_back(std::move(alternatives));
            }
            // A font without codes is dropped, so each plan line has at least one code and each
            // font takes at least one page in the count kept by compareWithMuPDF.
            if (!f.codes.empty()) {
                shown.push_back(std::move(f));
            }
        }
    }
    return shown;
}

// Totals over all files for one source. Workers add to it under the mutex in compareWithMuPDF.
struct MuPDFComparison
{
    std::vector<std::string> problems;
    int codes = 0;
    int differing = 0; // tolerated differences
    int fonts = 0;
};

// Shows the chosen codes of the corpus fonts on pages of their own and
// compares our text of each code with MuPDF's structured text.
MuPDFComparison compareWithMuPDF(const std::vector<fs::path> &files, Source source)
{
    const std::string dir = processTempDir();
    std::mutex mutex;
    MuPDFComparison result;
    forEachFileInParallel(files, std::chrono::seconds(180), [&](size_t i) {
        std::unique_ptr<PDFDoc> doc = openFile(files[i]);
        if (!doc) {
            return;
        }
        const std::vector<ShownFont> shown = fontsToShow(doc.get(), source);
        if (shown.empty()) {
            return;
        }
        // Source and file index make the name unique, so parallel workers do not overwrite each
        // other's files.
        const std::string base = dir + "/shown-" + std::to_string(static_cast<int>(source)) + "-" + std::to_string(i);
        {
            // The inner block closes the stream, which writes out the plan before mutool opens it.
            std::ofstream plan(base + ".plan");
            for (const ShownFont &f : shown) {
                plan << f.ref.num << " " << f.ref.gen;
                for (const std::string &code : f.codes) {
                    plan << " " << code;
                }
                plan << "\n";
            }
        }
        int rc;
        const std::string count = runTool("timeout 60 mutool run " VELDRIN_SOURCE_DIR "/tests/fonts/mupdf_show_codes.js " + base + ".plan "
                                              + shellQuote(files[i].string()) + " " + base + ".pdf 2>/dev/null",
                                          &rc);
        // The script's output is read as the number of pages before the added ones, so 12 means
        // drawing 13-N. Output without a number gives 0, first becomes 1, and the drawing is
        // skipped.
        const int first = std::atoi(count.c_str()) + 1;
        std::string xml;
        if (rc == 0 && first > 1) {
            xml = runTool("timeout 60 mutool draw -F stext -O preserve-whitespace,preserve-ligatures -o - " + base + ".pdf " + std::to_string(first) + "-N 2>/dev/null", &rc);
        }
        // Both files are removed before the early return below, so documents that fail leave
        // nothing behind.
        std::remove((base + ".plan").c_str());
        std::remove((base + ".pdf").c_str());
        if (rc != 0 || xml.empty()) {
            return;
        }
        const std::vector<std::map<int, std::string>> pages = stextLines(xml);
        std::vector<std::string> found;
        int codes = 0;
        int differing = 0;
        // Runs on across the fonts of the document. A font with 95 codes uses pages 0, 1 and 2,
        // moving on at k = 40 and k = 80; the increment after its loop starts the next font on
        // page 3.
        size_t page = 0;
        for (const ShownFont &f : shown) {
            for (size_t k = 0; k < f.codes.size() && page < pages.size(); ++k) {
                if (k % 40 == 0 && k > 0) {
                    ++page;
                }
                // The increment just above may have gone past the last page, which the loop
                // condition has not seen yet. Codes without a page are not compared or counted.
                if (page >= pages.size()) {
                    break;
                }
                const auto it = pages[page].find(static_cast<int>(k % 40));
                // MuPDF's text goes through the same normalization as ours. A line without
                // characters becomes the empty string and not a failure by itself.
                const std::string theirs = it == pages[page].end() ? "" : comparable(utf8ToUCS4(it->second));
                ++codes;
                // Where MuPDF finds no text or where each side has a rule of
                // its own, the answers may differ.
                // For collections, ours is one of the values that the
                // collection's table lists for the CID; MuPDF may choose
                // another or use a table of its own.
                const bool tolerated = (source == Source::GlyphNames && (f.byOwnRule[k] || theirs.empty() || theirs == "\xef\xbf\xbd"))
                                       || (source == Source::Collection && f.alternatives[k].count(f.text[k]));
                // A tolerated code is counted just when the texts differ, so differing measures
                // how often the exemption was needed.
                if (theirs != f.text[k] && tolerated) {
                    ++differing;
                } else if (theirs != f.text[k]) {
                    found.push_back(files[i].filename().string() + ": font " + std::to_string(f.ref.num) + " code " + f.codes[k] + ": '" + f.text[k] + "', MuPDF '" + theirs + "'");
                }
            }
            ++page;
        }
        std::scoped_lock locked(mutex);
        result.problems.insert(result.problems.end(), found.begin(), found.end());
        result.codes += codes;
        result.differing += differing;
        result.fonts += static_cast<int>(shown.size());
    });
    std::sort(result.problems.begin(), result.problems.end());
    return result;
}

// Tested up front by the text tests, because compareWithMuPDF skips documents whose mutool calls
// fail; without the tool they would fail on the minimum counts with no hint of the cause.
bool haveMutool()
{
    int status;
    runTool("mutool -v 2>&1", &status);
    return status == 0;
}

TEST_F(FontCorpusTest, ToUnicodeTextAgreesWithMuPDF)
{
    ASSERT_TRUE(haveMutool()) << "mutool (mupdf-tools) is needed as a reference (scripts/install-deps)";
    const MuPDFComparison result = compareWithMuPDF(files, Source::ToUnicode);
    for (const std::string &p : result.problems) {
        ADD_FAILURE() << p;
    }
    std::printf("ToUnicode codes compared: %d in %d fonts\n", result.codes, result.fonts);
    // Guards against a run in which most documents were skipped: no problems would be found then
    // either.
    EXPECT_GT(result.codes, 10000);
    EXPECT_GT(result.fonts, 300);
}

TEST_F(FontCorpusTest, CollectionTextAgreesWithMuPDF)
{
    ASSERT_TRUE(haveMutool()) << "mutool (mupdf-tools) is needed as a reference (scripts/install-deps)";
    const MuPDFComparison result = compareWithMuPDF(files, Source::Collection);
    for (const std::string &p : result.problems) {
        ADD_FAILURE() << p;
    }
    // The tolerated differences are printed without a limit, as MuPDF may pick another value for
    // any CID that has several.
    std::printf("collection codes compared: %d in %d fonts, %d differing within the collection's table\n", result.codes, result.fonts, result.differing);
    EXPECT_GT(result.codes, 400);
}

TEST_F(FontCorpusTest, GlyphNameTextAgreesWithMuPDF)
{
    ASSERT_TRUE(haveMutool()) << "mutool (mupdf-tools) is needed as a reference (scripts/install-deps)";
    const MuPDFComparison result = compareWithMuPDF(files, Source::GlyphNames);
    for (const std::string &p : result.problems) {
        ADD_FAILURE() << p;
    }
    std::printf("glyph-name codes compared: %d in %d fonts, %d differing by rules of their own\n", result.codes, result.fonts, result.differing);
    EXPECT_GT(result.codes, 50000);
    // Keeps the exemptions from hiding a general fault: fewer than one code in 50 may differ, so
    // with 50000 codes fewer than 1000.
    EXPECT_LT(result.differing, result.codes / 50);
}

} // namespace
