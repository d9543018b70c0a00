// The navigation structures of the corpus against independent readers: the
// outline (titles, nesting, open state, destination pages) against qpdf and
// mutool, page labels against qpdf, and embedded files (names and bytes)
// against qpdf; and exact values for the curated samples.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

#include "base/GooFile.h"
#include "base/UTF.h"
#include "document/Catalog.h"
#include "document/FileSpec.h"
#include "document/Link.h"
#include "document/NameTree.h"
#include "document/Outline.h"
#include "document/PDFDoc.h"
#include "document/Page.h"
#include "document/StructElement.h"
#include "document/StructTreeRoot.h"
#include "document/PageLabelInfo.h"
#include "syntax/Dict.h"
#include "syntax/Stream.h"
#include "tests/document/DocumentTestHelpers.h"
#include "tests/support/Corpus.h"
#include "tests/support/Json.h"
#include "tests/support/ToolRunner.h"

namespace {

namespace fs = std::filesystem;

// Runs the reader over a corpus of PDF files and compares what it finds with what qpdf and mutool
// report. Both sides are brought to the same plain form first: outlines become depth-first lists
// of Entry, structure trees become lists of "depth:type" strings, and labels and attachment names
// become UTF-8. The compare functions return an empty string for agreement or a description of the
// first difference, which the corpus tests gather under a mutex and report after the parallel
// loop. The sample tests reuse the same flattening to check fixed files against exact text.
const fs::path corpusDir = VELDRIN_CORPUS_DIR;
constexpr auto perFileLimit = std::chrono::seconds(300);

// Goes through UTF-16 because the conversion used at the end takes that form. Code points above
// 0xFFFF are split into a surrogate pair: U+1F600 minus 0x10000 is 0xF600, whose upper bits give
// 0xD83D and whose low ten bits give 0xDE00.
std::string toUtf8(const std::vector<Unicode> &text)
{
    std::u16string units;
    for (Unicode u : text) {
        if (u >= 0x10000 && u <= 0x10FFFF) {
            units.push_back(static_cast<char16_t>(0xD800 + ((u - 0x10000) >> 10)));
            units.push_back(static_cast<char16_t>(0xDC00 + ((u - 0x10000) & 0x3FF)));
        } else {
            units.push_back(static_cast<char16_t>(u));
        }
    }
    return utf16ToUtf8(units.c_str(), static_cast<int>(units.size()));
}

// One outline item in depth-first order.
struct Entry
{
    int depth = 0;
    std::string title;
    int page = 0; // 1-based; 0 when no page is known
    bool hasKids = false;
    bool open = false;
};

// A destination names its page either by object reference, which has to be searched for in the
// page tree, or directly by number. A null destination gives 0, so callers can pass the result of
// a failed lookup straight in.
int pageOfDest(Catalog *catalog, const LinkDest *dest)
{
    if (!dest) {
        return 0;
    }
    return dest->isPageRef() ? catalog->findPage(dest->getPageRef()) : dest->getPageNum();
}

// Gives a page for go-to actions and 0 for other kinds. A null action also ends at 0, since
// dynamic_cast of null is null. An explicit destination is preferred; a named one is looked up in
// the catalog, and the unique_ptr keeps the result alive while its page is worked out.
int pageOfAction(Catalog *catalog, const LinkAction *action)
{
    const auto *goTo = dynamic_cast<const LinkGoTo *>(action);
    if (!goTo) {
        return 0;
    }
    if (goTo->getDest()) {
        return pageOfDest(catalog, goTo->getDest());
    }
    if (goTo->getNamedDest()) {
        std::unique_ptr<LinkDest> named = catalog->findDest(goTo->getNamedDest());
        return pageOfDest(catalog, named.get());
    }
    return 0;
}

// Appends an item before its children, the same order flattenQpdf produces and mutool prints, so
// that equal indexes mean the same item in the lists. Closed items are descended into as well. A
// null list, as for an item without children, ends the recursion.
void flatten(Catalog *catalog, const std::vector<OutlineItem *> *items, int depth, std::vector<Entry> *out)
{
    if (!items) {
        return;
    }
    for (OutlineItem *item : *items) {
        std::string title = toUtf8(item->getTitle());
        // A title made of nothing but a zero-width space is compared as an empty one.
        if (title == "\u200b") {
            title.clear();
        }
        out->push_back({ depth, title, pageOfAction(catalog, item->getAction()), item->hasKids(), item->isOpen() });
        flatten(catalog, item->getKids(), depth + 1, out);
    }
}

// Builds the same depth-first list from qpdf's nested JSON. The open field keeps its default
// because it is not read here; compareOutlines takes the open state from mutool instead. A missing
// or non-numeric page becomes 0, which the comparison treats as unknown.
void flattenQpdf(const JsonValue &items, int depth, std::vector<Entry> *out)
{
    for (const JsonValue &item : items.array) {
        Entry e;
        e.depth = depth;
        const JsonValue *title = item.get("title");
        e.title = title && title->isString() ? title->string : "";
        const JsonValue *page = item.get("destpageposfrom1");
        e.page = page && page->isNumber() ? static_cast<int>(page->number) : 0;
        const JsonValue *kids = item.get("kids");
        e.hasKids = kids && kids->isArray() && !kids->array.empty();
        out->push_back(e);
        if (e.hasKids) {
            flattenQpdf(*kids, depth + 1, out);
        }
    }
}

// mutool's lines: a flag ('-' open, '+' closed, '|' no children), a tab per
// level, the quoted title, a tab and the link.
std::vector<Entry> parseMutool(const std::string &text)
{
    std::vector<Entry> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.size() < 3) {
            continue;
        }
        Entry e;
        e.hasKids = line[0] != '|';
        e.open = line[0] == '-';
        size_t pos = 1;
        while (pos < line.size() && line[pos] == '\t') {
            ++pos;
            ++e.depth;
        }
        // A top-level line has one tab after the flag, so the count of tabs is one more than the
        // depth.
        --e.depth;
        // Searching from the right keeps a tab inside the title from being taken for the one
        // before the link.
        const size_t end = line.rfind("\t");
        // Lines that do not have the quoted form are dropped. That makes the list shorter than
        // ours, and compareOutlines then leaves mutool out of the comparison.
        if (pos >= line.size() || line[pos] != '"' || end == std::string::npos || end <= pos || line[end - 1] != '"') {
            continue;
        }
        // In the line |, tab, "Foo", tab, link, the opening quote is at 2 and the last tab at 7,
        // so the title starts at 3 and has 7 - 2 - 2 = 3 characters.
        e.title = line.substr(pos + 1, end - pos - 2);
        const std::string link = line.substr(end + 1);
        if (link.rfind("#page=", 0) == 0) {
            // The six skipped characters are "#page=". atoi stops at the first non-digit, so
            // anything that follows the number is ignored. Links of another form leave the page at
            // 0.
            e.page = std::atoi(link.c_str() + 6);
        }
        out.push_back(e);
    }
    return out;
}

std::string describeEntry(const Entry &e)
{
    return std::to_string(e.depth) + " \"" + e.title + "\" page " + std::to_string(e.page);
}

// The first difference between our outline and qpdf's (titles, nesting) and
// mutool's (pages, open state of items with children).
std::string compareOutlines(const std::vector<Entry> &ours, const std::vector<Entry> &qpdf, const std::vector<Entry> &mutool)
{
    // With the counts known to be equal, the loops below can use one index for both lists.
    if (ours.size() != qpdf.size()) {
        return "items " + std::to_string(ours.size()) + ", qpdf " + std::to_string(qpdf.size());
    }
    for (size_t i = 0; i < ours.size(); ++i) {
        if (ours[i].depth != qpdf[i].depth || ours[i].title != qpdf[i].title) {
            return "item " + std::to_string(i) + ": " + describeEntry(ours[i]) + ", qpdf " + describeEntry(qpdf[i]);
        }
        // A page of 0 from qpdf means that it gave none, which says nothing against ours.
        if (qpdf[i].page != 0 && ours[i].page != qpdf[i].page) {
            return "item " + std::to_string(i) + " page: " + describeEntry(ours[i]) + ", qpdf " + describeEntry(qpdf[i]);
        }
    }
    // mutool is a second opinion: its list is used when it has as many items as ours, since
    // otherwise the indexes would not line up. Its titles are not compared.
    if (mutool.size() == ours.size()) {
        for (size_t i = 0; i < ours.size(); ++i) {
            // mutool sends destinations to pages outside the page tree to
            // page 1; qpdf and we know no page for them.
            const bool noPage = ours[i].page == 0 && qpdf[i].page == 0;
            if (!noPage && mutool[i].page != 0 && ours[i].page != mutool[i].page) {
                return "item " + std::to_string(i) + " page: " + describeEntry(ours[i]) + ", mutool " + describeEntry(mutool[i]);
            }
            // The open flag carries meaning for items with children, so both readers must agree
            // that there are some before their flags are compared.
            if (ours[i].hasKids && mutool[i].hasKids && ours[i].open != mutool[i].open) {
                return "item " + std::to_string(i) + " open " + std::to_string(ours[i].open) + ", mutool " + std::to_string(mutool[i].open);
            }
        }
    }
    return {};
}

// The label of a page from qpdf's effective ranges, computed here from the
// range that starts last at or before the page.
std::string qpdfLabel(const JsonValue &ranges, int page)
{
    const JsonValue *label = nullptr;
    int base = 0;
    for (const JsonValue &range : ranges.array) {
        const JsonValue *index = range.get("index");
        // Picks the greatest start that does not exceed the page, whatever order the ranges come
        // in. With ranges starting at 0 and 4, page index 5 first takes 0 and then 4. Of two
        // ranges with the same start, the later one wins.
        if (index && index->isNumber() && index->number <= page && index->number >= base) {
            base = static_cast<int>(index->number);
            label = range.get("label");
        }
    }
    if (!label) {
        return {};
    }
    const JsonValue *prefix = label->get("/P");
    // qpdf's JSON marks text strings with "u:", which is cut off here. A value without that mark
    // adds no prefix to the label.
    std::string text = prefix && prefix->isString() && prefix->string.rfind("u:", 0) == 0 ? prefix->string.substr(2) : "";
    const JsonValue *start = label->get("/St");
    // The range's first page gets /St, or 1 when that is absent. With /St 5 and a range starting
    // at index 4, page index 6 is numbered 5 + 6 - 4 = 7.
    const long long number = (start && start->isNumber() ? static_cast<long long>(start->number) : 1) + page - base;
    const JsonValue *style = label->get("/S");
    const std::string s = style && style->isString() ? style->string : "";
    if (s == "/D") {
        text += std::to_string(number);
    } else if ((s == "/r" || s == "/R") && number > 0 && number < 4000) {
        static const char *const ones[] = { "", "i", "ii", "iii", "iv", "v", "vi", "vii", "viii", "ix" };
        static const char *const tens[] = { "", "x", "xx", "xxx", "xl", "l", "lx", "lxx", "lxxx", "xc" };
        static const char *const hundreds[] = { "", "c", "cc", "ccc", "cd", "d", "dc", "dcc", "dccc", "cm" };
        // Thousands are repeated letters and the other digits come from the tables: 1994 gives m,
        // cm, xc and iv, so "mcmxciv". The range check in the condition keeps the thousands to at
        // most three; numbers outside it leave just the prefix.
        std::string roman = std::string(static_cast<size_t>(number / 1000), 'm') + hundreds[number / 100 % 10] + tens[number / 10 % 10] + ones[number % 10];
        if (s == "/R") {
            for (char &c : roman) {
                c = static_cast<char>(c - 'a' + 'A');
            }
        }
        text += roman;
    } else if ((s == "/A" || s == "/a") && number > 0 && number < 100000) {
        // Letter labels repeat one letter rather than counting in base 26: 26 is "z", 27 is "aa"
        // and 28 is "bb", since (28 - 1) / 26 + 1 = 2 letters and (28 - 1) % 26 = 1 selects b. The
        // upper bound limits how long the repeated string can grow.
        text += std::string(static_cast<size_t>((number - 1) / 26 + 1), static_cast<char>((s == "/A" ? 'A' : 'a') + (number - 1) % 26));
    }
    return text;
}

// Every page's label, ours against the one qpdf's ranges give.
std::string compareLabels(Catalog *catalog, const JsonValue &qpdf)
{
    const int pages = catalog->getNumPages();
    for (int page = 0; page < pages; ++page) {
        GooString label;
        // A page for which the catalog has no label counts as an empty one, matching what
        // qpdfLabel returns when no range covers the page. Page indexes are zero-based on both
        // sides.
        const std::string ours = catalog->indexToLabel(page, &label) ? TextStringToUtf8(label.toStr()) : "";
        const std::string theirs = qpdfLabel(qpdf, page);
        if (ours != theirs) {
            return "page index " + std::to_string(page) + ": \"" + ours + "\", qpdf \"" + theirs + "\"";
        }
    }
    return {};
}

// Reads attachment i in full. The flag, not the returned string, tells success from failure,
// because an attachment may itself be empty. The file pointer comes from spec, so the bytes are
// copied out while spec is still in scope. The index must be below the number of entries in the
// tree.
std::string embeddedBytes(Catalog *catalog, int i, bool *ok)
{
    std::unique_ptr<FileSpec> spec = catalog->embeddedFile(i);
    EmbFile *file = spec->isOk() ? spec->getEmbeddedFile() : nullptr;
    *ok = file && file->isOk();
    if (!*ok) {
        return {};
    }
    std::vector<unsigned char> bytes = file->stream()->toUnsignedChars();
    return std::string(bytes.begin(), bytes.end());
}

// Checks both directions: what we can read must be listed by qpdf with the same bytes, and what
// qpdf lists must be readable here. Entries whose stream cannot be opened are left out of our map,
// so they surface as missing if qpdf lists them. The map holds the tree index, needed later to
// fetch the bytes again.
std::string compareAttachments(const std::string &path, Catalog *catalog, const std::string &listing)
{
    std::map<std::string, bool> theirs;
    std::istringstream in(listing);
    for (std::string line; std::getline(in, line);) {
        // A listing line is a name, an arrow and an object. The last arrow is the separator, so "a
        // -> b -> 8,0" yields the name "a -> b". Indented lines carry details of the entry above
        // and are skipped.
        const size_t arrow = line.rfind(" -> ");
        if (arrow != std::string::npos && !line.empty() && line[0] != ' ') {
            theirs[line.substr(0, arrow)] = true;
        }
    }
    NameTree *tree = catalog->getEmbeddedFileNameTree();
    std::map<std::string, int> ours;
    for (int i = 0; i < tree->numEntries(); ++i) {
        bool ok = false;
        embeddedBytes(catalog, i, &ok);
        if (ok) {
            ours[TextStringToUtf8(tree->getName(i)->toStr())] = i;
        }
    }
    for (const auto &[name, i] : ours) {
        if (!theirs.count(name)) {
            return "attachment \"" + name + "\" is not listed by qpdf";
        }
        int status = 0;
        const std::string bytes = runTool("timeout 120 qpdf --show-attachment=" + shellQuote(name) + " " + shellQuote(path) + " 2>/dev/null", &status);
        bool ok = false;
        // Contents are compared when qpdf exits with 0. After a warning or an error its output is
        // no reference, and the name alone counts.
        if (toolExitCode(status) == 0 && bytes != embeddedBytes(catalog, i, &ok)) {
            return "attachment \"" + name + "\": bytes differ from qpdf's";
        }
    }
    for (const auto &[name, unused] : theirs) {
        if (!ours.count(name)) {
            return "qpdf lists attachment \"" + name + "\", which is missing";
        }
    }
    return {};
}

// qpdf exits with 0, or 3 after warnings, when it could read the file.
bool qpdfReadIt(int status)
{
    return toolExitCode(status) == 0 || toolExitCode(status) == 3;
}

// The type test must come first, because getDict is meaningful for a dictionary and a catalog may
// have no name dictionary.
bool hasNamesEntry(Catalog *catalog, const char *key)
{
    Object *names = catalog->getNames();
    return names->isDict() && names->getDict()->hasKey(key);
}

TEST(NavigationCorpusTest, OutlinesLabelsAndAttachmentsMatchQpdfAndMutool)
{
    ASSERT_TRUE(haveTool("qpdf")) << "qpdf is needed as the reference reader (scripts/install-deps)";
    int mutoolStatus = 0;
    runTool("mutool -v 2>/dev/null", &mutoolStatus);
    // 127 is the shell's exit code for a command it cannot find. Other codes are accepted, since
    // this asks whether mutool exists and not whether printing its version succeeds.
    ASSERT_NE(toolExitCode(mutoolStatus), 127) << "mutool is needed as the reference reader (scripts/install-deps)";
    QuietErrors quiet;
    const std::vector<fs::path> files = corpusPdfFiles();
    ASSERT_FALSE(files.empty()) << "no corpus under " << corpusDir;

    // Files where another part of the library, or the reference readers
    // among themselves, knowingly differ.
    const std::string freedRoot = "the catalog refers to a freed object; the cross-reference table rebuilds and finds its old version, qpdf reads null";
    // Keys are paths relative to the corpus directory, with forward slashes. A listed file is
    // still compared, but its result is printed together with the reason instead of failing the
    // test.
    const std::map<std::string, std::string> knownDifferences = {
        { "qpdf/examples/bookmarks/5.pdf", freedRoot },
        { "qpdf/qpdf/append-page-content.pdf", freedRoot },
        { "qpdf/qpdf/append-xref-loop.pdf", freedRoot },
        { "qpdf/qpdf/delete-and-reuse.pdf", freedRoot },
        { "qpdf/qpdf/lin-delete-and-reuse.pdf", freedRoot },
        { "qpdf/qpdf/page-labels-num-tree-damaged.pdf", "the Nums entries are out of order: ranges are kept in tree order here, qpdf drops some" },
        { "qpdf/qpdf/xref-compressed-in-compressed.pdf", "qpdf's repair of the cross-reference table finds another catalog, without page labels" },
        { "qpdf/qpdf/outlines-with-loop.pdf", "the outline loops back to an ancestor: the chain ends there, qpdf repeats items once, mutool shows no outline" },
    };
    // The file callbacks run in parallel and share the list and the counters below: the list is
    // guarded by this mutex, and the counters are atomic.
    std::mutex mutex;
    std::vector<std::string> mismatches;
    std::atomic<int> outlines { 0 };
    std::atomic<int> labels { 0 };
    std::atomic<int> attachments { 0 };
    forEachFileInParallel(files, perFileLimit, [&](size_t i) {
        const std::string path = files[i].string();
        PDFDoc doc(std::make_unique<GooString>(path));
        // A file that cannot be opened is passed over without a failure; the minimum counts at the
        // end keep this from emptying the test unnoticed.
        if (!doc.isOk()) {
            return;
        }
        Catalog *catalog = doc.getCatalog();
        auto known = knownDifferences.find(fs::relative(files[i], corpusDir).string());
        auto report = [&](const std::string &what, const std::string &problem) {
            if (known != knownDifferences.end()) {
                // Agreement is printed too, so an entry in the table that is no longer needed
                // shows up in the output.
                std::printf("%s: %s: %s (%s)\n", path.c_str(), what.c_str(), problem.empty() ? "agrees" : problem.c_str(), known->second.c_str());
            } else if (!problem.empty()) {
                std::scoped_lock locked(mutex);
                mismatches.push_back(path + ": " + what + ": " + problem);
            }
        };
        // Shared by the tool runs below and overwritten by each, so it has to be examined before
        // the next one starts.
        int status = 0;

        if (catalog->getOutline()->isDict()) {
            std::vector<Entry> ours;
            flatten(catalog, catalog->getOutlineItems()->getItems(), 0, &ours);
            const std::string json = runTool("timeout 120 qpdf --json=2 --json-key=outlines " + shellQuote(path) + " 2>/dev/null", &status);
            // The exit code is checked before parsing. When the time limit strikes, timeout exits
            // with 124, which qpdfReadIt rejects, so truncated output is not mistaken for an
            // outline.
            std::optional<JsonValue> parsed = qpdfReadIt(status) ? parseJson(json) : std::nullopt;
            const JsonValue *items = parsed ? parsed->get("outlines") : nullptr;
            if (items && items->isArray()) {
                std::vector<Entry> qpdf;
                flattenQpdf(*items, 0, &qpdf);
                // The exit code of mutool is not looked at. If it fails, its output gives no
                // matching number of items and the outline is compared with qpdf alone.
                const std::string text = runTool("timeout 120 mutool show " + shellQuote(path) + " outline 2>/dev/null", &status);
                report("outline", compareOutlines(ours, qpdf, parseMutool(text)));
                ++outlines;
            }
        }

        Object root = doc.getXRef()->getCatalog();
        // Asks the catalog dictionary itself, so files without page labels do not count towards
        // the total.
        if (root.isDict() && root.getDict()->hasKey("PageLabels")) {
            const std::string json = runTool("timeout 120 qpdf --json=2 --json-key=pagelabels " + shellQuote(path) + " 2>/dev/null", &status);
            std::optional<JsonValue> parsed = qpdfReadIt(status) ? parseJson(json) : std::nullopt;
            const JsonValue *theirs = parsed ? parsed->get("pagelabels") : nullptr;
            if (theirs && theirs->isArray()) {
                report("page labels", compareLabels(catalog, *theirs));
                ++labels;
            }
        }

        if (hasNamesEntry(catalog, "EmbeddedFiles")) {
            const std::string listing = runTool("timeout 120 qpdf --list-attachments " + shellQuote(path) + " 2>/dev/null", &status);
            if (qpdfReadIt(status)) {
                report("attachments", compareAttachments(path, catalog, listing));
                ++attachments;
            }
        }
    });
    // Files finish in varying order; sorting makes the failure report the same from run to run.
    std::sort(mismatches.begin(), mismatches.end());
    for (const std::string &m : mismatches) {
        ADD_FAILURE() << m;
    }
    std::printf("compared %d outlines, %d page-label trees and %d attachment lists\n", outlines.load(), labels.load(), attachments.load());
    // Without lower bounds the test would pass when nothing was compared, for example when qpdf's
    // output could no longer be parsed. The bounds are scaled for runs on part of the corpus.
    EXPECT_GT(outlines.load(), scaledToCorpusSubset(100));
    EXPECT_GT(labels.load(), scaledToCorpusSubset(50));
    EXPECT_GT(attachments.load(), scaledToCorpusSubset(10));
}

} // namespace

namespace {

// Built from corpusDir, which must stay defined earlier in the same source file: namespace-scope
// objects are initialized in the order of their definitions.
const fs::path samples = corpusDir / "sample-files";

std::vector<Entry> outlineOf(PDFDoc *doc)
{
    std::vector<Entry> entries;
    flatten(doc->getCatalog(), doc->getCatalog()->getOutlineItems()->getItems(), 0, &entries);
    return entries;
}

// Writes one line per item: a space per level, a flag as in mutool's output, the title and the
// page. An open item "Fourth" at depth 1 leading to page 2 becomes " - Fourth p2". A whole outline
// can then be checked as one string, and a failure shows it in readable form.
std::string describeOutline(const std::vector<Entry> &entries)
{
    std::string out;
    for (const Entry &e : entries) {
        out += std::string(static_cast<size_t>(e.depth), ' ') + (e.hasKids ? (e.open ? "- " : "+ ") : "| ") + e.title + " p" + std::to_string(e.page) + "\n";
    }
    return out;
}

TEST(NavigationSampleFilesTest, PdflatexOutline)
{
    PDFDoc doc(std::make_unique<GooString>((samples / "006-pdflatex-outline" / "pdflatex-outline.pdf").string()));
    ASSERT_TRUE(doc.isOk());
    EXPECT_EQ(describeOutline(outlineOf(&doc)), "| Foo p2\n| Bar p2\n| Baz p2\n| Foo p2\n| Bar p3\n| Baz p3\n| Foo p3\n| Bar p4\n| Baz p4\n");
}

TEST(NavigationSampleFilesTest, NestedOutlinesWithOpenAndClosedItems)
{
    PDFDoc doc(std::make_unique<GooString>((samples / "014-outlines" / "mistitled_outlines_example.pdf").string()));
    ASSERT_TRUE(doc.isOk());
    // "Seventh" and "Fifteenth" are closed, yet their children are expected below them: being
    // closed affects the flag and not which items are listed.
    EXPECT_EQ(describeOutline(outlineOf(&doc)),
              "- First p2\n"
              " | Second p2\n"
              " | Third p2\n"
              " - Fourth p2\n"
              "  | Fifth p3\n"
              "  | Sixth p3\n"
              " + Seventh p3\n"
              "  | Eighth p4\n"
              "  | Ninth p4\n"
              "- Tenth p2\n"
              " | Eleventh p2\n"
              " | Twelfth p2\n"
              " | Thirteenth p2\n"
              " | Fourteenth p3\n"
              "+ Fifteenth p3\n"
              " | Sixteenth p3\n"
              " | Seventeenth p4\n"
              "| Eighteenth p4\n"
              "- Nineteenth p2\n"
              " | Twentieth p2\n"
              " | Twenty-first p2\n"
              " | Twenty-second p2\n"
              " | Twenty-third p3\n"
              " | Twenty-fourth p3\n"
              " | Twenty-fifth p3\n"
              " | Twenty-sixth p4\n"
              " | Twenty-seventh p4\n");
}

TEST(NavigationSampleFilesTest, Attachment)
{
    PDFDoc doc(std::make_unique<GooString>((samples / "025-attachment" / "with-attachment.pdf").string()));
    ASSERT_TRUE(doc.isOk());
    Catalog *catalog = doc.getCatalog();
    ASSERT_EQ(catalog->numEmbeddedFiles(), 1);
    EXPECT_EQ(catalog->getEmbeddedFileNameTree()->getName(0)->toStr(), "image.png");
    EXPECT_TRUE(catalog->hasEmbeddedFile("image.png"));
    std::unique_ptr<FileSpec> spec = catalog->embeddedFile(0);
    ASSERT_TRUE(spec->isOk());
    EXPECT_EQ(spec->getFileName()->toStr(), "image.png");
    bool ok = false;
    const std::string bytes = embeddedBytes(catalog, 0, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(bytes.size(), 6669u);
    // These are the eight signature bytes that begin a PNG file, so the stream was decoded and not
    // returned in its stored form.
    EXPECT_EQ(bytes.substr(0, 8), "\x89PNG\r\n\x1a\n");
    // The file's attachment entry supplies neither a size nor a type. The size is reported as -1
    // and is not filled in from the 6669 bytes read above.
    EXPECT_EQ(spec->getEmbeddedFile()->size(), -1);
    EXPECT_EQ(spec->getEmbeddedFile()->mimeType(), nullptr);
}

TEST(NavigationSampleFilesTest, EditedOutlineAndNewAttachmentSurviveAnIncrementalSave)
{
    ASSERT_TRUE(haveTool("qpdf")) << "qpdf is needed to check the saved file";
    const std::string dir = processTempDir();
    const std::string attachmentPath = dir + "/notes.txt";
    {
        // The inner block ends with the file closed, so its content is flushed to disk before
        // GooFile opens it below.
        std::FILE *f = std::fopen(attachmentPath.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs("attached notes\n", f);
        std::fclose(f);
    }
    auto attachment = GooFile::open(attachmentPath);
    ASSERT_NE(attachment, nullptr);

    PDFDoc doc(std::make_unique<GooString>((samples / "006-pdflatex-outline" / "pdflatex-outline.pdf").string()));
    ASSERT_TRUE(doc.isOk());
    Outline *outline = doc.getOutline();
    ASSERT_NE(outline->getItems(), nullptr);
    (*outline->getItems())[0]->setTitle("Foo (edited)");
    (*outline->getItems())[1]->insertChild("Bar child", 4, 0);
    // Position 100 lies far past the end, and the new item is expected last. The removal that
    // follows counts from zero and takes out the third item, the first "Baz"; the appended item
    // does not shift it.
    outline->insertChild("Last", 1, 100);
    outline->removeChild(2);
    doc.getCatalog()->addEmbeddedFile(attachment.get(), "notes.txt");

    const std::string path = dir + "/edited-outline.pdf";
    ASSERT_EQ(doc.saveAs(GooString(path), standardWrite), errNone);

    // Nine top-level items plus "Last" minus "Baz" leave nine, and "Bar child" makes ten lines.
    // "Bar" changes its flag from | to - because it now has a child and is open.
    const std::string expected = "| Foo (edited) p2\n- Bar p2\n | Bar child p4\n| Foo p2\n| Bar p3\n| Baz p3\n| Foo p3\n| Bar p4\n| Baz p4\n| Last p1\n";
    // Reading the saved file into a second document checks what was written and not the edited
    // state still held in memory.
    PDFDoc reopened(std::make_unique<GooString>(path));
    ASSERT_TRUE(reopened.isOk());
    EXPECT_EQ(describeOutline(outlineOf(&reopened)), expected);
    ASSERT_EQ(reopened.getCatalog()->numEmbeddedFiles(), 1);
    bool ok = false;
    EXPECT_EQ(embeddedBytes(reopened.getCatalog(), 0, &ok), "attached notes\n");

    int status = 0;
    std::optional<JsonValue> json = parseJson(runTool("qpdf --json=2 --json-key=outlines " + shellQuote(path) + " 2>/dev/null", &status));
    ASSERT_TRUE(json && json->get("outlines"));
    std::vector<Entry> theirs;
    flattenQpdf(*json->get("outlines"), 0, &theirs);
    std::vector<Entry> ours = outlineOf(&reopened);
    ASSERT_EQ(theirs.size(), ours.size());
    for (size_t i = 0; i < ours.size(); ++i) {
        EXPECT_EQ(theirs[i].title, ours[i].title) << i;
        EXPECT_EQ(theirs[i].depth, ours[i].depth) << i;
    }
    // Index 2 in depth-first order is "Bar child", after the two top-level items before it. qpdf
    // must resolve its destination to page 4, the page given at insertion.
    EXPECT_EQ(theirs[2].page, 4);
    EXPECT_EQ(runTool("qpdf --show-attachment=notes.txt " + shellQuote(path), &status), "attached notes\n");
    EXPECT_EQ(toolExitCode(status), 0);
    runTool("qpdf --check " + shellQuote(path) + " >/dev/null 2>&1", &status);
    // qpdf exits with 3 for warnings, so requiring 0 demands a file that it accepts without any
    // complaint.
    EXPECT_EQ(toolExitCode(status), 0);
}

// Links are read here from the page's Annots array directly; the link list
// over annotation objects belongs to the annotation subsystem.
TEST(NavigationSampleFilesTest, LinkAction)
{
    PDFDoc doc(std::make_unique<GooString>((samples / "016-libre-office-link" / "libre-office-link.pdf").string()));
    ASSERT_TRUE(doc.isOk());
    Object annots = doc.getPage(1)->getAnnotsObject();
    ASSERT_TRUE(annots.isArray());
    ASSERT_EQ(annots.arrayGetLength(), 1);
    Object link = annots.arrayGet(0);
    EXPECT_TRUE(link.dictLookup("Subtype").isName("Link"));
    Object actionObj = link.dictLookup("A");
    std::unique_ptr<LinkAction> action = LinkAction::parseAction(&actionObj, doc.getCatalog()->getBaseUri());
    ASSERT_NE(action, nullptr);
    // The type is asserted before the static_cast below, which does no check of its own.
    ASSERT_EQ(action->getActionType(), LinkActionType::uri);
    EXPECT_EQ(static_cast<const LinkURI *>(action.get())->getURI(), "https://martin-thoma.com/");
    EXPECT_TRUE(action->nextActions().empty());
}

} // namespace

namespace {

// The structure tree as qpdf's objects describe it, walked here
// independently; a tree with anything the reader would have to repair or
// drop counts as not clean and is not compared.
class QpdfStructTree
{
public:
    // Stores a pointer without owning it, so the parsed JSON must outlive this object. A null
    // pointer is accepted here; the caller returns before read in that case.
    explicit QpdfStructTree(const JsonValue *objectsA) : objects(objectsA) { }

    // Walks the tree from its root dictionary, which must not be null, and fills shape. The return
    // value tells whether shape may be compared: false means that something on the way would need
    // repair. A root with no /K, or a null one, is clean and gives an empty shape.
    bool read(const JsonValue *root)
    {
        const JsonValue *roleMapValue = lookup(root, "/RoleMap");
        roleMap = roleMapValue && roleMapValue->isObject() ? roleMapValue : nullptr;
        // Both forms are kept: the resolved value for its type, and the stored one because
        // resolving it hides whether it was a reference.
        const JsonValue *stored = root->get("/K");
        const JsonValue *kids = stored ? resolve(stored) : nullptr;
        if (kids && kids->isArray()) {
            for (const JsonValue &kid : kids->array) {
                if (isRef(kid)) {
                    // Top-level elements are recorded before they are entered, so a descendant
                    // that points back to one is caught in child as a repeat.
                    seen.insert(kid.string);
                }
                const JsonValue *dict = resolve(&kid);
                if (!dict || !dict->isObject()) {
                    return false;
                }
                element(dict, 0);
            }
        } else if (kids && kids->isObject()) {
            if (isRef(*stored)) {
                seen.insert(stored->string);
            }
            element(kids, 0);
        } else if (kids && !kids->isNull()) {
            clean = false;
        }
        return clean;
    }

    // The nodes in depth-first order as "depth:type", for example "0:Document", "1:P", "2:mcid".
    // ourShape writes the same strings.
    std::vector<std::string> shape;

private:
    // qpdf writes references as strings such as "12 0 R". All three conversions must succeed, so
    // names starting with a slash and strings marked "u:" are refused at the first number.
    static bool isRef(const JsonValue &v)
    {
        int num;
        int gen;
        char r;
        return v.isString() && std::sscanf(v.string.c_str(), "%d %d %c", &num, &gen, &r) == 3 && r == 'R';
    }

    const JsonValue *resolve(const JsonValue *value) const { return qpdfJsonResolve(objects, value); }

    // Gives null for a null or non-dictionary argument as well as for an absent key, so lookups
    // need no checks beforehand. The result is resolved; code that must see whether a reference
    // was stored calls get on the dictionary instead.
    const JsonValue *lookup(const JsonValue *dict, const std::string &key) const
    {
        const JsonValue *v = dict && dict->isObject() ? dict->get(key) : nullptr;
        return v ? resolve(v) : nullptr;
    }

    static std::string nameOf(const JsonValue *v) { return v && v->isString() && !v->string.empty() && v->string[0] == '/' ? v->string.substr(1) : ""; }

    static bool isStandard(const std::string &name)
    {
        static const std::set<std::string> standard = {
            "Document", "Part", "Art", "Sect", "Div", "BlockQuote", "Caption", "NonStruct", "Index", "Private", "Span", "Quote", "Note",
            "Reference", "BibEntry", "Code", "Link", "Annot", "Ruby", "RB", "RT", "RP", "Warichu", "WT", "WP", "P", "H", "H1", "H2",
            "H3", "H4", "H5", "H6", "L", "LI", "Lbl", "LBody", "Table", "TR", "TH", "TD", "THead", "TFoot", "TBody", "Figure", "Formula",
            "Form", "TOC", "TOCI",
        };
        return standard.count(name) > 0;
    }

    // The standard type of a structure type name: the role map first, then
    // the name itself.
    std::string typeOf(const std::string &s)
    {
        // Remembers the names passed through, so a role map that leads A to B and back to A ends
        // the loop instead of running forever.
        std::set<std::string> visited { s };
        std::string current = s;
        while (roleMap) {
            const JsonValue *mapped = lookup(roleMap, "/" + current);
            if (!mapped || mapped->isNull()) {
                break;
            }
            const std::string name = nameOf(mapped);
            if (name.empty()) {
                // A role mapped to something other than a name would need repair, so the tree is
                // given up.
                clean = false;
                return {};
            }
            // The first standard type reached wins: with MyPara mapped to Body and Body to P, the
            // result is P. Since the map is asked first, even a standard name can be redirected.
            if (isStandard(name)) {
                return name;
            }
            if (!visited.insert(name).second) {
                break;
            }
            current = name;
        }
        // Reached when there is no role map, the chain breaks off or it loops. The original name
        // then decides, not the last one reached; an empty result makes element mark the tree as
        // not clean.
        return isStandard(s) ? s : "";
    }

    void element(const JsonValue *dict, int depth)
    {
        const JsonValue *type = lookup(dict, "/Type");
        const JsonValue *parent = dict->get("/P");
        const std::string s = nameOf(lookup(dict, "/S"));
        const std::string standard = s.empty() ? "" : typeOf(s);
        // /Type may be absent, but if present it must be StructElem. The parent has to be a
        // reference, and the type must lead to a standard one. The depth bound keeps the recursion
        // from running too deep.
        if ((type && nameOf(type) != "StructElem") || !parent || !isRef(*parent) || standard.empty() || depth > 400) {
            clean = false;
            return;
        }
        shape.push_back(std::to_string(depth) + ":" + standard);
        const JsonValue *stored = dict->get("/K");
        const JsonValue *kids = stored ? resolve(stored) : nullptr;
        if (kids && kids->isArray()) {
            for (const JsonValue &kid : kids->array) {
                child(&kid, depth + 1);
            }
        } else if (kids && (kids->isObject() || kids->isNumber())) {
            // Passes the stored value and not the resolved one, because child has to see whether
            // an element was reached by reference.
            child(stored, depth + 1);
        }
    }

    // Sorts a kid by what it is: an integer or a marked-content dictionary becomes "mcid", an
    // object reference dictionary "objr", and other dictionaries are taken for elements. The depth
    // is already that of the kid, so element receives it unchanged.
    void child(const JsonValue *stored, int depth)
    {
        const JsonValue *kid = resolve(stored);
        if (kid && kid->isNumber() && kid->integral) {
            shape.push_back(std::to_string(depth) + ":mcid");
            return;
        }
        if (!kid || !kid->isObject()) {
            clean = false;
            return;
        }
        const std::string type = nameOf(lookup(kid, "/Type"));
        if (type == "MCR") {
            const JsonValue *mcid = lookup(kid, "/MCID");
            const JsonValue *stm = kid->get("/Stm");
            // /MCID must be an integer, directly or through a reference. /Stm is optional, but
            // when it is there it must be a reference or null.
            if (!mcid || !mcid->isNumber() || !mcid->integral || (stm && !isRef(*stm) && !stm->isNull())) {
                clean = false;
                return;
            }
            shape.push_back(std::to_string(depth) + ":mcid");
        } else if (type == "OBJR") {
            const JsonValue *obj = kid->get("/Obj");
            if (!obj || !isRef(*obj)) {
                clean = false;
                return;
            }
            shape.push_back(std::to_string(depth) + ":objr");
        } else if (!isRef(*stored) || !seen.insert(stored->string).second) {
            // An element must be an indirect object that was not met before. The insertion into
            // seen is part of the test, so a shared or cyclic element is stopped here before it is
            // entered a second time.
            clean = false;
        } else {
            element(kid, depth);
        }
    }

    const JsonValue *objects;
    const JsonValue *roleMap = nullptr;
    std::set<std::string> seen;
    // Goes from true to false and is not set back, so one problem anywhere rules out the
    // comparison. An object therefore serves for a single read.
    bool clean = true;
};

// Writes our tree in the form of QpdfStructTree::shape: a node before its children, with marked
// content and object references as leaves. Attribute counts are added to the total that the caller
// passes in.
void ourShape(const StructElement *e, int depth, std::vector<std::string> *shape, int *attributes)
{
    if (e->getType() == StructElementType::MarkedContent) {
        shape->push_back(std::to_string(depth) + ":mcid");
        return;
    }
    if (e->getType() == StructElementType::ObjectReference) {
        shape->push_back(std::to_string(depth) + ":objr");
        return;
    }
    shape->push_back(std::to_string(depth) + ":" + e->getTypeName());
    *attributes += static_cast<int>(e->getNumAttributes());
    for (Attribute::Type type : { Attribute::Placement, Attribute::TextAlign, Attribute::BBox, Attribute::Width }) {
        // The result is dropped and affects neither the shape nor the count; the lookup is simply
        // run on real elements.
        e->findAttribute(type, true);
    }
    for (unsigned i = 0; i < e->getNumChildren(); ++i) {
        ourShape(e->getChild(static_cast<int>(i)), depth + 1, shape, attributes);
    }
}

TEST(NavigationCorpusTest, StructureTreesMatchQpdfObjects)
{
    ASSERT_TRUE(haveTool("qpdf")) << "qpdf is needed as the reference reader (scripts/install-deps)";
    QuietErrors quiet;
    const std::vector<fs::path> files = corpusPdfFiles();
    std::mutex mutex;
    std::vector<std::string> mismatches;
    std::atomic<int> compared { 0 };
    std::atomic<int> damaged { 0 };
    std::atomic<int> attributes { 0 };
    forEachFileInParallel(files, perFileLimit, [&](size_t i) {
        const std::string path = files[i].string();
        PDFDoc doc(std::make_unique<GooString>(path));
        if (!doc.isOk()) {
            return;
        }
        StructTreeRoot *root = doc.getCatalog()->getStructTreeRoot();
        if (!root) {
            return;
        }
        std::vector<std::string> ours;
        int attributeCount = 0;
        for (unsigned k = 0; k < root->getNumChildren(); ++k) {
            ourShape(root->getChild(static_cast<int>(k)), 0, &ours, &attributeCount);
        }
        // The walk counts into a local variable, and the shared atomic is updated once per file.
        // Files that are not compared further down contribute as well.
        attributes += attributeCount;

        int status = 0;
        const std::string out = runTool("timeout 120 qpdf --json=2 --json-key=qpdf " + shellQuote(path) + " 2>/dev/null", &status);
        std::optional<JsonValue> json = qpdfReadIt(status) ? parseJson(out) : std::nullopt;
        const JsonValue *objects = json ? qpdfJsonObjects(*json) : nullptr;
        const JsonValue *trailer = objects ? objects->get("trailer") : nullptr;
        QpdfStructTree theirs(objects);
        // A catalog found here implies that objects is not null, because trailer was taken from
        // it. The lookups in objects below depend on this early return.
        const JsonValue *catalog = trailer && trailer->get("value") ? trailer->get("value")->get("/Root") : nullptr;
        if (!catalog) {
            return;
        }
        // Objects are keyed by "obj:" and the reference text, so a catalog stored as "1 0 R" is
        // found under "obj:1 0 R". The structure tree root is followed in the same way and must be
        // a reference too.
        const JsonValue *catalogObj = objects->get("obj:" + catalog->string);
        const JsonValue *catalogDict = catalogObj ? catalogObj->get("value") : nullptr;
        const JsonValue *treeRef = catalogDict ? catalogDict->get("/StructTreeRoot") : nullptr;
        const JsonValue *treeObj = treeRef && treeRef->isString() ? objects->get("obj:" + treeRef->string) : nullptr;
        const JsonValue *tree = treeObj ? treeObj->get("value") : nullptr;
        if (!tree || !tree->isObject()) {
            return;
        }
        // A tree that needs repair is counted and left out, since the two sides need not repair it
        // alike.
        if (!theirs.read(tree)) {
            ++damaged;
            return;
        }
        ++compared;
        if (ours != theirs.shape) {
            size_t at = 0;
            // Stops at the first unequal node or at the end of the shorter list. In the latter
            // case one side has no node at that index, and the message shows "end" for it.
            while (at < ours.size() && at < theirs.shape.size() && ours[at] == theirs.shape[at]) {
                ++at;
            }
            std::scoped_lock locked(mutex);
            mismatches.push_back(path + ": " + std::to_string(ours.size()) + " nodes, qpdf's objects " + std::to_string(theirs.shape.size()) +
                                 "; first difference at node " + std::to_string(at) + ": " + (at < ours.size() ? ours[at] : "end") + ", expected " +
                                 (at < theirs.shape.size() ? theirs.shape[at] : "end"));
        }
    });
    std::sort(mismatches.begin(), mismatches.end());
    for (const std::string &m : mismatches) {
        ADD_FAILURE() << m;
    }
    std::printf("compared %d structure trees (%d more needed repairs), %d attributes read\n", compared.load(), damaged.load(), attributes.load());
    // Keeps the test from passing when most trees are skipped or judged to need repairs.
    EXPECT_GT(compared.load(), scaledToCorpusSubset(30));
}

} // namespace
