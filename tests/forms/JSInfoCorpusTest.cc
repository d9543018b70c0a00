/*
 * Checks PDFDoc::hasJavascript() against a second reading of the same files. For each corpus PDF
 * that can be compared, the test has qpdf dump the objects and pages as JSON, wraps them in
 * QpdfJavascript and asks that class whether a script sits in the scanned sources. The class only
 * borrows the parsed JSON, so the JSON has to outlive it. Its lookups go from the catalog or a
 * page through resolve() and entry(), and end in isScript(), which judges a single action. Files
 * are handled in parallel, and results are gathered under one mutex and reported at the end.
 */
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "document/PDFDoc.h"
#include "tests/support/Corpus.h"
#include "tests/support/Json.h"
#include "tests/support/ToolRunner.h"

namespace fs = std::filesystem;

namespace {

// Whether a document holds JavaScript where the scan looks, read from qpdf's
// JSON of its objects: the JavaScript name tree, the open and document
// actions, the widgets of terminal root fields, and per page the page
// actions and the actions of link, screen and widget annotations.
class QpdfJavascript
{
public:
    // Both pointers are used later without a null test, and pages must be an array, so the caller
    // checks this before building the object.
    QpdfJavascript(const JsonValue *objectsA, const JsonValue *pagesA) : objects(objectsA), pages(pagesA) { }

    bool inScanSources() const { return nameTreeHasEntries() || documentActions() || formFields() || pageSources(); }

    // A JavaScript action anywhere in the file (Next lists, outlines, ...).
    bool anywhere() const
    {
        // References are not followed here: each indirect object gets its own turn in this loop,
        // so a script behind a reference is found when its object comes up.
        for (const auto &[key, object] : objects->object) {
            const JsonValue *value = object.get("value");
            if (value && anyScript(value, 0)) {
                return true;
            }
        }
        return false;
    }

private:
    // Null goes in and null comes out, here and in entry(), so lookups can be chained such as
    // entry(entry(root(), "/Names"), "/JavaScript") and tested once at the end.
    const JsonValue *resolve(const JsonValue *value) const { return value ? qpdfJsonResolve(objects, value) : nullptr; }
    const JsonValue *entry(const JsonValue *dict, const char *key) const { return dict && dict->isObject() ? resolve(dict->get(key)) : nullptr; }
    static bool isName(const JsonValue *value, const char *name) { return value && value->isString() && value->string == std::string("/") + name; }
    // In qpdf's JSON a string starts with "u:" (Unicode text) or "b:" (hex bytes). Names start
    // with "/" and references look like "8 0 R", so neither passes for text.
    static bool isText(const JsonValue *value) { return value && value->isString() && (value->string.rfind("u:", 0) == 0 || value->string.rfind("b:", 0) == 0); }

    const JsonValue *root() const
    {
        const JsonValue *trailer = objects->get("trailer");
        return trailer ? entry(trailer->get("value"), "/Root") : nullptr;
    }

    // The script value: a string, or a stream (true when non-empty is
    // asked and its stored length is not 0).
    bool scriptValue(const JsonValue *dict, bool nonEmpty) const
    {
        // The raw entry is kept beside the resolved one because a stream is found through the text
        // of its reference.
        const JsonValue *raw = dict->get("/JS");
        const JsonValue *value = resolve(raw);
        if (isText(value)) {
            // The two-character prefix is always there, so "u:" alone is an empty script and "u:x"
            // is not.
            return !nonEmpty || value->string.size() > 2;
        }
        // A reference ends in " R": "8 0 R" is looked up as "obj:8 0 R", and only an object with a
        // "stream" member counts as a script.
        if (raw && raw->isString() && raw->string.size() > 2 && raw->string.compare(raw->string.size() - 2, 2, " R") == 0) {
            const JsonValue *object = objects->get("obj:" + raw->string);
            const JsonValue *stream = object ? object->get("stream") : nullptr;
            if (stream) {
                const JsonValue *length = entry(stream->get("dict"), "/Length");
                // A stream whose length is missing or not a number counts as non-empty; only a
                // number of 0 or less makes it empty.
                return !nonEmpty || !length || !length->isNumber() || length->number > 0;
            }
        }
        return false;
    }

    // A JavaScript action counts even when its script is empty, while a Rendition action needs a
    // non-empty one. Only this action is judged: a script in its Next entry does not count, which
    // is what sets inScanSources() apart from anywhere().
    bool isScript(const JsonValue *action) const
    {
        action = resolve(action);
        if (!action || !action->isObject()) {
            return false;
        }
        const JsonValue *kind = entry(action, "/S");
        return (isName(kind, "JavaScript") && scriptValue(action, false)) || (isName(kind, "Rendition") && scriptValue(action, true));
    }

    // Searches direct values only, so reference loops cannot trap it; the depth limit bounds the
    // recursion on deeply nested arrays and dictionaries.
    bool anyScript(const JsonValue *value, int depth) const
    {
        if (depth > 50) {
            return false;
        }
        if (value->isObject()) {
            if (isName(value->get("/S"), "JavaScript")) {
                return true;
            }
            for (const auto &[key, member] : value->object) {
                if (anyScript(&member, depth + 1)) {
                    return true;
                }
            }
        } else if (value->isArray()) {
            for (const JsonValue &element : value->array) {
                if (anyScript(&element, depth + 1)) {
                    return true;
                }
            }
        }
        return false;
    }

    // Only the triggers named in keys count, so each caller decides which ones its kind of object
    // may use. The raw member can be passed on because isScript() resolves it and takes null.
    bool additionalActions(const JsonValue *dict, std::initializer_list<const char *> keys) const
    {
        const JsonValue *aa = entry(dict, "/AA");
        if (!aa || !aa->isObject()) {
            return false;
        }
        for (const char *key : keys) {
            if (isScript(aa->get(key))) {
                return true;
            }
        }
        return false;
    }

    bool nameTreeHasEntries() const
    {
        const JsonValue *tree = entry(entry(root(), "/Names"), "/JavaScript");
        // Visited nodes are remembered so that a Kids entry pointing back up the tree cannot keep
        // the loop going.
        std::set<const JsonValue *> seen;
        std::vector<const JsonValue *> todo = { tree };
        while (!todo.empty()) {
            const JsonValue *node = todo.back();
            todo.pop_back();
            // A document without the tree starts with one null node, which is dropped here, and
            // the answer is then false.
            if (!node || !node->isObject() || !seen.insert(node).second) {
                continue;
            }
            const JsonValue *names = entry(node, "/Names");
            if (names && names->isArray()) {
                // Names holds key and value in turn. With [(a) 8 0 R (b)] only (a) is looked at,
                // since the last key has no value. The key alone decides: the action beside it is
                // not examined.
                for (size_t i = 0; i + 1 < names->array.size(); i += 2) {
                    if (isText(resolve(&names->array[i]))) {
                        return true;
                    }
                }
            }
            const JsonValue *kids = entry(node, "/Kids");
            for (size_t i = 0; kids && kids->isArray() && i < kids->array.size(); ++i) {
                todo.push_back(resolve(&kids->array[i]));
            }
        }
        return false;
    }

    bool documentActions() const
    {
        const JsonValue *catalog = root();
        // OpenAction may also be a destination array; that is no dictionary, so isScript() says
        // false.
        return isScript(entry(catalog, "/OpenAction")) || additionalActions(catalog, { "/WC", "/WS", "/DS", "/WP", "/DP" });
    }

    // The widget dictionaries of a root field that the field tree makes a
    // terminal one: kids without Parent that are widgets, or the field
    // itself; the first of child field and widget kid decides.
    std::vector<const JsonValue *> terminalWidgets(const JsonValue *field, const std::string &fieldRef) const
    {
        std::vector<const JsonValue *> widgets;
        const JsonValue *kids = entry(field, "/Kids");
        if (kids && kids->isArray()) {
            // Becomes true only if a child field comes before every widget kid. Kids [child,
            // widget] then give no widgets, while [widget, child, widget] gives both widgets and
            // ignores the child.
            bool children = false;
            for (const JsonValue &raw : kids->array) {
                const JsonValue *kid = resolve(&raw);
                // Kids count only as references, and a field that lists itself is skipped: field
                // "8 0 R" with Kids [8 0 R 9 0 R] is left with 9.
                if (!raw.isString() || raw.string == fieldRef || !kid || !kid->isObject()) {
                    continue;
                }
                const JsonValue *parent = kid->get("/Parent");
                // Parent has to lead to a dictionary, directly or by reference. A null or dangling
                // Parent is treated as none, so such a kid can still be a widget.
                if (parent && !parent->isNull() && (parent->isObject() || (resolve(parent) && resolve(parent)->isObject()))) {
                    children = children || widgets.empty();
                } else if (isName(entry(kid, "/Subtype"), "Widget") && !(children && widgets.empty())) {
                    widgets.push_back(kid);
                }
            }
        } else if (isName(entry(field, "/Subtype"), "Widget")) {
            widgets.push_back(field);
        }
        // Fields of no known type get no widgets.
        const JsonValue *dict = field;
        // FT is inherited, so the nearest one on the way up decides. The limit of 100 steps ends a
        // Parent loop, and the field then has no type and no widgets.
        for (int depth = 0; dict && depth < 100; ++depth) {
            const JsonValue *type = entry(dict, "/FT");
            if (type) {
                return isName(type, "Btn") || isName(type, "Tx") || isName(type, "Ch") || isName(type, "Sig") ? widgets : std::vector<const JsonValue *>();
            }
            dict = entry(dict, "/Parent");
        }
        return {};
    }

    bool formFields() const
    {
        const JsonValue *form = entry(root(), "/AcroForm");
        if (!form || !form->isObject()) {
            return false;
        }
        const JsonValue *xfa = entry(form, "/XFA");
        // An XFA entry that is an array or a reference to a stream takes the whole form out of the
        // scan. Any other value, such as a plain string, leaves the fields in. The raw entry can
        // be dereferenced because xfa is non-null only when it exists.
        if (xfa && (xfa->isArray() || (form->get("/XFA")->isString() && objects->get("obj:" + form->get("/XFA")->string) && objects->get("obj:" + form->get("/XFA")->string)->get("stream")))) {
            return false;
        }
        const JsonValue *fields = entry(form, "/Fields");
        for (size_t i = 0; fields && fields->isArray() && i < fields->array.size(); ++i) {
            const JsonValue &raw = fields->array[i];
            const JsonValue *field = resolve(&raw);
            // Direct dictionaries and stray values such as numbers are skipped. A field listed
            // twice does no harm, as only yes or no is asked.
            if (!raw.isString() || !field || !field->isObject()) {
                continue;
            }
            for (const JsonValue *widget : terminalWidgets(field, raw.string)) {
                // These are the keystroke, format, validate and calculate triggers. Mouse, focus
                // and page triggers of a widget count only when it is reached through a page.
                if (isScript(entry(widget, "/A")) || additionalActions(widget, { "/K", "/F", "/V", "/C" })) {
                    return true;
                }
            }
        }
        return false;
    }

    bool pageSources() const
    {
        for (const JsonValue &page : pages->array) {
            const JsonValue *dict = entry(&page, "object");
            if (!dict || !dict->isObject()) {
                continue;
            }
            if (additionalActions(dict, { "/O", "/C" })) {
                return true;
            }
            const JsonValue *annots = entry(dict, "/Annots");
            for (size_t i = 0; annots && annots->isArray() && i < annots->array.size(); ++i) {
                const JsonValue *annot = resolve(&annots->array[i]);
                const JsonValue *rect = entry(annot, "/Rect");
                // An annotation without a four-element Rect is passed over whatever actions it
                // has.
                if (!annot || !annot->isObject() || !rect || !rect->isArray() || rect->array.size() != 4) {
                    continue;
                }
                const JsonValue *subtype = entry(annot, "/Subtype");
                const JsonValue *dest = annot->get("/Dest");
                // A link with a destination ignores its action, so Dest must be absent or null for
                // the script to count.
                if (isName(subtype, "Link") && (!dest || dest->isNull()) && isScript(entry(annot, "/A"))) {
                    return true;
                }
                // Screens lack the focus triggers Fo and Bl that the widget list below has.
                if (isName(subtype, "Screen") && (isScript(entry(annot, "/A")) || additionalActions(annot, { "/E", "/X", "/D", "/U", "/PO", "/PC", "/PV", "/PI" }))) {
                    return true;
                }
                if (isName(subtype, "Widget") && (isScript(entry(annot, "/A")) || additionalActions(annot, { "/E", "/X", "/D", "/U", "/Fo", "/Bl", "/PO", "/PC", "/PV", "/PI" }))) {
                    return true;
                }
            }
        }
        return false;
    }

    const JsonValue *objects;
    const JsonValue *pages;
};

TEST(JSInfoCorpusTest, HasJavascriptWhereQpdfShowsAScriptInTheScannedSources)
{
    ASSERT_TRUE(haveTool("qpdf")) << "qpdf is needed: scripts/install-deps installs it";
    const std::vector<fs::path> files = corpusPdfFiles();
    // Guards the two lists, which the worker threads share; the counters are atomic because
    // compared is raised before the lock is taken.
    std::mutex lock;
    std::vector<std::string> misses, elsewhere;
    std::atomic<int> compared = 0, agreeing = 0, withScripts = 0;
    QuietErrors quiet;
    forEachFileInParallel(files, std::chrono::seconds(120), [&](size_t i) {
        // The limit is 20 * 1048576 = 20971520 bytes; larger files are left out and not counted as
        // compared.
        if (fs::file_size(files[i]) > (20 << 20)) {
            return;
        }
        PDFDoc doc(std::make_unique<GooString>(files[i].string()));
        if (!doc.isOk() || doc.isEncrypted()) {
            return;
        }
        int status = 0;
        // Error output is dropped to keep warnings out of the JSON. The exit status is not
        // consulted: whether the output parses decides if the file can be compared.
        const auto json = parseJson(runTool("qpdf --json=2 --json-key=pages --json-key=qpdf " + shellQuote(files[i].string()) + " 2>/dev/null", &status));
        const JsonValue *objects = json ? qpdfJsonObjects(*json) : nullptr;
        const JsonValue *pages = json ? json->get("pages") : nullptr;
        // With different page counts the two readers see different page trees, and a disagreement
        // about scripts would say nothing about the scan.
        if (!objects || !pages || !pages->isArray() || static_cast<int>(pages->array.size()) != doc.getNumPages()) {
            return;
        }
        const QpdfJavascript theirs(objects, pages);
        const bool expected = theirs.inScanSources();
        const bool ours = doc.hasJavascript();
        const std::string name = fs::relative(files[i], VELDRIN_CORPUS_DIR).string();
        ++compared;
        // Taken only after the parsing and both scans, so the threads wait for each other just for
        // the bookkeeping.
        std::scoped_lock locked(lock);
        if (ours == expected) {
            ++agreeing;
            withScripts += ours ? 1 : 0;
            // Both sides agree that the scanned sources hold nothing, yet a script exists
            // elsewhere. Such files are listed for information and do not fail the test.
            if (!ours && theirs.anywhere()) {
                elsewhere.push_back(name);
            }
        } else {
            misses.push_back(name + (ours ? ": we find a script" : ": we find none"));
        }
    });
    // Threads finish in no fixed order; sorting makes the report the same from run to run.
    std::sort(misses.begin(), misses.end());
    std::sort(elsewhere.begin(), elsewhere.end());
    std::cout << "files compared: " << compared << ", agreeing: " << agreeing << ", with JavaScript: " << withScripts << "\n";
    for (const std::string &miss : misses) {
        std::cout << "  miss: " << miss << "\n";
    }
    for (const std::string &file : elsewhere) {
        std::cout << "  scripts outside the scanned sources only: " << file << "\n";
    }
    // Without a minimum, a run in which every file was skipped would pass with an empty list of
    // misses.
    EXPECT_GE(compared, scaledToCorpusSubset(1000));
    EXPECT_TRUE(misses.empty());
}

} // namespace
