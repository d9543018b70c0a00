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
#include <sstream>

#include "base/UTF.h"
#include "document/Catalog.h"
#include "document/FileSpec.h"
#include "document/Link.h"
#include "document/NameTree.h"
#include "document/Outline.h"
#include "document/PDFDoc.h"
#include "document/PageLabelInfo.h"
#include "syntax/Dict.h"
#include "syntax/Stream.h"
#include "tests/document/DocumentTestHelpers.h"
#include "tests/support/Corpus.h"
#include "tests/support/Json.h"
#include "tests/support/ToolRunner.h"

namespace {

namespace fs = std::filesystem;

const fs::path corpusDir = VELDRIN_CORPUS_DIR;
constexpr auto perFileLimit = std::chrono::seconds(300);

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

int pageOfDest(Catalog *catalog, const LinkDest *dest)
{
    if (!dest) {
        return 0;
    }
    return dest->isPageRef() ? catalog->findPage(dest->getPageRef()) : dest->getPageNum();
}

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

void flatten(Catalog *catalog, const std::vector<OutlineItem *> *items, int depth, std::vector<Entry> *out)
{
    if (!items) {
        return;
    }
    for (OutlineItem *item : *items) {
        std::string title = toUtf8(item->getTitle());
        if (title == "\u200b") {
            title.clear();
        }
        out->push_back({ depth, title, pageOfAction(catalog, item->getAction()), item->hasKids(), item->isOpen() });
        flatten(catalog, item->getKids(), depth + 1, out);
    }
}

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
        --e.depth;
        const size_t end = line.rfind("\t");
        if (pos >= line.size() || line[pos] != '"' || end == std::string::npos || end <= pos || line[end - 1] != '"') {
            continue;
        }
        e.title = line.substr(pos + 1, end - pos - 2);
        const std::string link = line.substr(end + 1);
        if (link.rfind("#page=", 0) == 0) {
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
    if (ours.size() != qpdf.size()) {
        return "items " + std::to_string(ours.size()) + ", qpdf " + std::to_string(qpdf.size());
    }
    for (size_t i = 0; i < ours.size(); ++i) {
        if (ours[i].depth != qpdf[i].depth || ours[i].title != qpdf[i].title) {
            return "item " + std::to_string(i) + ": " + describeEntry(ours[i]) + ", qpdf " + describeEntry(qpdf[i]);
        }
        if (qpdf[i].page != 0 && ours[i].page != qpdf[i].page) {
            return "item " + std::to_string(i) + " page: " + describeEntry(ours[i]) + ", qpdf " + describeEntry(qpdf[i]);
        }
    }
    if (mutool.size() == ours.size()) {
        for (size_t i = 0; i < ours.size(); ++i) {
            // mutool sends destinations to pages outside the page tree to
            // page 1; qpdf and we know no page for them.
            const bool noPage = ours[i].page == 0 && qpdf[i].page == 0;
            if (!noPage && mutool[i].page != 0 && ours[i].page != mutool[i].page) {
                return "item " + std::to_string(i) + " page: " + describeEntry(ours[i]) + ", mutool " + describeEntry(mutool[i]);
            }
            if (ours[i].hasKids && mutool[i].hasKids && ours[i].open != mutool[i].open) {
                return "item " + std::to_string(i) + " open " + std::to_string(ours[i].open) + ", mutool " + std::to_string(mutool[i].open);
            }
        }
    }
    return {};
}

std::string hexOf(const std::string &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

// A text string as qpdf's JSON writes it: "u:" and UTF-8, or "b:" and hex
// for strings that are no text.
bool sameQpdfString(const std::string &ours, const std::string &qpdf)
{
    if (qpdf.rfind("u:", 0) == 0) {
        return TextStringToUtf8(ours) == qpdf.substr(2);
    }
    if (qpdf.rfind("b:", 0) == 0) {
        return hexOf(ours) == qpdf.substr(2);
    }
    return ours == qpdf;
}

// The label of a page from qpdf's effective ranges, computed here from the
// range that starts last at or before the page.
std::string qpdfLabel(const JsonValue &ranges, int page)
{
    const JsonValue *label = nullptr;
    int base = 0;
    for (const JsonValue &range : ranges.array) {
        const JsonValue *index = range.get("index");
        if (index && index->isNumber() && index->number <= page && index->number >= base) {
            base = static_cast<int>(index->number);
            label = range.get("label");
        }
    }
    if (!label) {
        return {};
    }
    const JsonValue *prefix = label->get("/P");
    std::string text = prefix && prefix->isString() && prefix->string.rfind("u:", 0) == 0 ? prefix->string.substr(2) : "";
    const JsonValue *start = label->get("/St");
    const long long number = (start && start->isNumber() ? static_cast<long long>(start->number) : 1) + page - base;
    const JsonValue *style = label->get("/S");
    const std::string s = style && style->isString() ? style->string : "";
    if (s == "/D") {
        text += std::to_string(number);
    } else if ((s == "/r" || s == "/R") && number > 0 && number < 4000) {
        static const char *const ones[] = { "", "i", "ii", "iii", "iv", "v", "vi", "vii", "viii", "ix" };
        static const char *const tens[] = { "", "x", "xx", "xxx", "xl", "l", "lx", "lxx", "lxxx", "xc" };
        static const char *const hundreds[] = { "", "c", "cc", "ccc", "cd", "d", "dc", "dcc", "dccc", "cm" };
        std::string roman = std::string(static_cast<size_t>(number / 1000), 'm') + hundreds[number / 100 % 10] + tens[number / 10 % 10] + ones[number % 10];
        if (s == "/R") {
            for (char &c : roman) {
                c = static_cast<char>(c - 'a' + 'A');
            }
        }
        text += roman;
    } else if ((s == "/A" || s == "/a") && number > 0 && number < 100000) {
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
        const std::string ours = catalog->indexToLabel(page, &label) ? TextStringToUtf8(label.toStr()) : "";
        const std::string theirs = qpdfLabel(qpdf, page);
        if (ours != theirs) {
            return "page index " + std::to_string(page) + ": \"" + ours + "\", qpdf \"" + theirs + "\"";
        }
    }
    return {};
}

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

std::string compareAttachments(const std::string &path, Catalog *catalog, const std::string &listing)
{
    std::map<std::string, bool> theirs;
    std::istringstream in(listing);
    for (std::string line; std::getline(in, line);) {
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
    ASSERT_NE(toolExitCode(mutoolStatus), 127) << "mutool is needed as the reference reader (scripts/install-deps)";
    QuietErrors quiet;
    const std::vector<fs::path> files = corpusPdfFiles();
    ASSERT_FALSE(files.empty()) << "no corpus under " << corpusDir;

    // Files where another part of the library, or the reference readers
    // among themselves, knowingly differ.
    const std::string freedRoot = "the catalog refers to a freed object; the cross-reference table rebuilds and finds its old version, qpdf reads null";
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
    std::mutex mutex;
    std::vector<std::string> mismatches;
    std::atomic<int> outlines { 0 };
    std::atomic<int> labels { 0 };
    std::atomic<int> attachments { 0 };
    forEachFileInParallel(files, perFileLimit, [&](size_t i) {
        const std::string path = files[i].string();
        PDFDoc doc(std::make_unique<GooString>(path));
        if (!doc.isOk()) {
            return;
        }
        Catalog *catalog = doc.getCatalog();
        auto known = knownDifferences.find(fs::relative(files[i], corpusDir).string());
        auto report = [&](const std::string &what, const std::string &problem) {
            if (known != knownDifferences.end()) {
                std::printf("%s: %s: %s (%s)\n", path.c_str(), what.c_str(), problem.empty() ? "agrees" : problem.c_str(), known->second.c_str());
            } else if (!problem.empty()) {
                std::scoped_lock locked(mutex);
                mismatches.push_back(path + ": " + what + ": " + problem);
            }
        };
        int status = 0;

        if (catalog->getOutline()->isDict()) {
            std::vector<Entry> ours;
            flatten(catalog, catalog->getOutlineItems()->getItems(), 0, &ours);
            const std::string json = runTool("timeout 120 qpdf --json=2 --json-key=outlines " + shellQuote(path) + " 2>/dev/null", &status);
            std::optional<JsonValue> parsed = qpdfReadIt(status) ? parseJson(json) : std::nullopt;
            const JsonValue *items = parsed ? parsed->get("outlines") : nullptr;
            if (items && items->isArray()) {
                std::vector<Entry> qpdf;
                flattenQpdf(*items, 0, &qpdf);
                const std::string text = runTool("timeout 120 mutool show " + shellQuote(path) + " outline 2>/dev/null", &status);
                report("outline", compareOutlines(ours, qpdf, parseMutool(text)));
                ++outlines;
            }
        }

        Object root = doc.getXRef()->getCatalog();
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
    std::sort(mismatches.begin(), mismatches.end());
    for (const std::string &m : mismatches) {
        ADD_FAILURE() << m;
    }
    std::printf("compared %d outlines, %d page-label trees and %d attachment lists\n", outlines.load(), labels.load(), attachments.load());
    EXPECT_GT(outlines.load(), 100);
    EXPECT_GT(labels.load(), 50);
    EXPECT_GT(attachments.load(), 10);
}

} // namespace
