/*
 * Finds the JavaScript in a document and, when asked, writes it to a file. The scanJS overloads
 * set the mode and call scan, which walks the named scripts, the document actions, the widgets of
 * root form fields and then a range of pages with their annotations. Actions found on the way go
 * to scanLinkAction, which sets hasJS and prints through printLabel and printJS. currentPage
 * carries over between calls, so repeated calls can work through a document in page ranges, while
 * hasJS starts afresh each time.
 */
#include "forms/JSInfo.h"

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "annotations/Annot.h"
#include "annotations/AnnotLink.h"
#include "annotations/AnnotScreen.h"
#include "annotations/Annots.h"
#include "base/UTF.h"
#include "document/Catalog.h"
#include "document/Link.h"
#include "document/NameTree.h"
#include "document/PDFDoc.h"
#include "document/Page.h"
#include "fonts/UnicodeMap.h"
#include "syntax/Array.h"
#include "syntax/Dict.h"

namespace {

// Indexed by Catalog::DocumentAdditionalActionsType, so the order must match that enum and the
// count must match the loop in scan.
const char *const documentActionLabels[] = { "Before Close Document", "Before Save Document", "After Save Document", "Before Print Document", "After Print Document" };

// Keys in a widget's AA dictionary; formActionLabels has the label at the same index.
const char *const formActionKeys[] = { "K", "F", "V", "C" };
const char *const formActionLabels[] = { "Field Modified", "Format Field", "Validate Field", "Calculate Field" };

// Indexed by Annot::AdditionalActionsType, as is widgetActionLabels. A type added up to
// actionPageInvisible needs an entry at the same position in both.
const char *const screenActionLabels[] = { "Screen Annotation Cursor Enter", "Screen Annotation Cursor Leave", "Screen Annotation Mouse Pressed", "Screen Annotation Mouse Released",
                                           "Screen Annotation Focus In",     "Screen Annotation Focus Out",    "Screen Annotation Page Open",     "Screen Annotation Page Close",
                                           "Screen Annotation Page Visible", "Screen Annotation Page Invisible" };
const char *const widgetActionLabels[] = { "Widget Annotation Cursor Enter", "Widget Annotation Cursor Leave", "Widget Annotation Mouse Pressed", "Widget Annotation Mouse Released",
                                           "Widget Annotation Focus In",     "Widget Annotation Focus Out",    "Widget Annotation Page Open",     "Widget Annotation Page Close",
                                           "Widget Annotation Page Visible", "Widget Annotation Page Invisible" };

// Gives null for anything but a dictionary, which includes a missing entry. scanLinkAction accepts
// null, so callers pass the result on unchecked.
std::unique_ptr<LinkAction> parseActionObject(PDFDoc *doc, const Object &actionObj)
{
    if (!actionObj.isDict()) {
        return nullptr;
    }
    Catalog *catalog = doc->getCatalog();
    return LinkAction::parseAction(&actionObj, catalog ? catalog->getBaseUri() : std::optional<std::string>());
}

// The action under key in the "AA" dictionary of dict, or null.
std::unique_ptr<LinkAction> additionalAction(PDFDoc *doc, Dict *dict, const char *key)
{
    Object aa = dict->lookup("AA");
    return aa.isDict() ? parseActionObject(doc, aa.dictLookup(key)) : nullptr;
}

// Whether "FT", looked up through the Parent chain, names a field kind;
// the widgets of a field without one are not created.
bool hasFieldType(Dict *dict)
{
    // Object numbers of the parents followed so far. If 7 and 9 are each other's parent and the
    // search starts at 7, then 9 and 7 are recorded, and meeting 9 again ends it with false.
    std::set<int> visited;
    Object current;
    // Direct parents cannot loop, but nest no deeper than this.
    for (int depth = 0; dict && depth < 1000; ++depth) {
        // The nearest FT decides. A value outside the four kinds gives false without asking the
        // parent.
        Object type = dict->lookup("FT");
        if (!type.isNull()) {
            return type.isName("Btn") || type.isName("Tx") || type.isName("Ch") || type.isName("Sig");
        }
        const Object &parentNF = dict->lookupNF("Parent");
        if (parentNF.isRef() && !visited.insert(parentNF.getRef().num).second) {
            return false;
        }
        if (!parentNF.isRef() && !parentNF.isDict()) {
            return false;
        }
        // current keeps the parent dictionary alive while dict points to it.
        current = dict->lookup("Parent");
        dict = current.isDict() ? current.getDict() : nullptr;
    }
    return false;
}

// The widget dictionaries of a root field when the field tree makes it a
// terminal field; empty for a non-terminal one. A kid with a Parent is a
// child field; the first of child field and widget kid decides.
std::vector<Object> terminalRootWidgets(const Object &root, Ref rootRef)
{
    std::vector<Object> widgets;
    Dict *dict = root.getDict();
    Object kids = dict->lookup("Kids");
    bool terminal = false;
    if (kids.isArray()) {
        // For a child field followed by a widget, hasChildren is set first and the widget is
        // skipped, so the result is empty. For a widget followed by a child field, terminal is set
        // first; the child is then ignored and later widgets are still collected.
        bool hasChildren = false;
        for (int i = 0; i < kids.arrayGetLength(); ++i) {
            const Object &kidRef = kids.arrayGetNF(i);
            Object kid = kids.arrayGet(i);
            // Direct kids and a kid that refers back to the root have no say in whether the field
            // is terminal.
            if (!kidRef.isRef() || !kid.isDict() || kidRef.getRef() == rootRef) {
                continue;
            }
            const Object &parentNF = kid.dictLookupNF("Parent");
            if (parentNF.isRef() || kid.dictLookup("Parent").isDict()) {
                hasChildren = hasChildren || !terminal;
            } else if (kid.dictLookup("Subtype").isName("Widget") && !(hasChildren && !terminal)) {
                terminal = true;
                widgets.push_back(std::move(kid));
            }
        }
    } else if (dict->lookup("Subtype").isName("Widget")) {
        // Without a Kids array, the field and its widget are the same dictionary.
        terminal = true;
        widgets.push_back(root.copy());
    }
    if (!terminal || !hasFieldType(dict)) {
        widgets.clear();
    }
    return widgets;
}

} // namespace

// firstPage counts from 0 and currentPage from 1, so a firstPage of 0 starts at page 1.
JSInfo::JSInfo(PDFDoc *docA, int firstPage) : doc(docA), currentPage(firstPage + 1), hasJS(false), print(false), file(nullptr), uniMap(nullptr), onlyFirstJS(false) { }

// file and uniMap are borrowed, so nothing is closed or freed here.
JSInfo::~JSInfo() = default;

// Without a map the script's bytes are written unchanged. With one, they are decoded as a PDF text
// string and mapped character by character; a character the map has no output for is dropped.
void JSInfo::printJS(std::string_view js)
{
    if (!uniMap) {
        fwrite(js.data(), 1, js.size(), file);
        return;
    }
    char buf[8];
    for (Unicode u : TextStringToUCS4(js)) {
        const int n = uniMap->mapUnicode(u, buf, sizeof buf);
        if (n > 0) {
            fwrite(buf, 1, static_cast<size_t>(n), file);
        }
    }
}

// format must contain exactly one %s. The label is copied because a string_view need not end in a
// null byte, which %s relies on.
void JSInfo::printLabel(const char *format, std::string_view label)
{
    fprintf(file, format, std::string(label).c_str());
}

// A JavaScript action sets hasJS even if it is invalid or its script is empty; an empty one prints
// just its label. A rendition action counts only when it carries a script. Printing needs file to
// be set, which the scanJS overloads ensure.
void JSInfo::scanLinkAction(LinkAction *link, const char *action)
{
    if (!link) {
        return;
    }
    if (link->getActionType() == LinkActionType::javaScript) {
        hasJS = true;
        if (print && link->isValid()) {
            const std::string &script = static_cast<LinkJavaScript *>(link)->getScript();
            printLabel("%s:\n", action);
            if (!script.empty()) {
                printJS(script);
            }
            fputs("\n\n", file);
        }
    }
    if (link->getActionType() == LinkActionType::rendition) {
        const std::string &script = static_cast<LinkRendition *>(link)->getScript();
        if (!script.empty()) {
            hasJS = true;
            if (print) {
                printLabel("%s (Rendition):\n", action);
                printJS(script);
                fputs("\n\n", file);
            }
        }
    }
}

void JSInfo::scanJS(int nPages)
{
    print = false;
    file = nullptr;
    onlyFirstJS = false;
    scan(nPages);
}

// A null fout turns the call into a mere search: hasJS is set but nothing is written.
void JSInfo::scanJS(int nPages, FILE *fout, const UnicodeMap *uMap)
{
    print = fout != nullptr;
    file = fout;
    uniMap = uMap;
    onlyFirstJS = false;
    scan(nPages);
}

// With stopOnFirstJS the scan may end early, so hasJS is the only result to rely on.
void JSInfo::scanJS(int nPages, bool stopOnFirstJS)
{
    print = false;
    file = nullptr;
    onlyFirstJS = stopOnFirstJS;
    scan(nPages);
}

void JSInfo::scan(int nPages)
{
    // Reset on each call, so the result covers the document-level scripts, the root fields and
    // this call's pages, not earlier page ranges.
    hasJS = false;
    Catalog *catalog = doc->getCatalog();
    if (!catalog) {
        return;
    }

    const int nJS = catalog->numJS();
    if (nJS > 0) {
        hasJS = true;
        if (onlyFirstJS) {
            return;
        }
        if (print) {
            NameTree *tree = catalog->getJSNameTree();
            for (int i = 0; i < nJS; ++i) {
                const GooString *name = tree->getName(i);
                printLabel("Name Dictionary \"%s\":\n", name ? std::string_view(name->toStr()) : std::string_view());
                const std::string script = catalog->getJS(i);
                if (!script.empty()) {
                    printJS(script);
                }
                fputs("\n\n", file);
            }
        }
    }

    scanLinkAction(catalog->getOpenAction().get(), "Open Document Action");
    for (int i = 0; i < 5; ++i) {
        // These lookups may yield null, which scanLinkAction ignores.
        scanLinkAction(catalog->getAdditionalAction(static_cast<Catalog::DocumentAdditionalActionsType>(i)).get(), documentActionLabels[i]);
    }
    if (stopNow()) {
        return;
    }

    // The widgets of terminal root fields; the widgets of deeper fields are
    // found through the pages' annotations.
    if (catalog->getFormType() == Catalog::acroForm) {
        Object fields = catalog->getAcroForm()->dictLookup("Fields");
        // References already handled, so a field listed twice in Fields is scanned once.
        std::set<Ref> taken;
        for (int i = 0; fields.isArray() && i < fields.arrayGetLength(); ++i) {
            const Object &rootRef = fields.arrayGetNF(i);
            Object root = fields.arrayGet(i);
            if (!rootRef.isRef() || !root.isDict() || !taken.insert(rootRef.getRef()).second) {
                continue;
            }
            for (const Object &widget : terminalRootWidgets(root, rootRef.getRef())) {
                scanLinkAction(parseActionObject(doc, widget.dictLookup("A")).get(), "Field Activated");
                // Only the widget's own AA is consulted; actions are not inherited from a parent
                // field.
                for (int k = 0; k < 4; ++k) {
                    scanLinkAction(additionalAction(doc, widget.getDict(), formActionKeys[k]).get(), formActionLabels[k]);
                }
                if (stopNow()) {
                    return;
                }
            }
        }
    }

    const long long numPages = doc->getNumPages();
    // Also guarantees that the lower bound of the clamp below does not exceed the upper one, which
    // std::clamp requires.
    if (currentPage > numPages) {
        return;
    }
    // One past the last page to scan. With 10 pages, currentPage 9 and nPages 5, the sum 14 is cut
    // to 11, so pages 9 and 10 are scanned. A negative nPages gives an empty range, and adding in
    // long long keeps a huge nPages from overflowing.
    const int lastPage = static_cast<int>(std::clamp<long long>(static_cast<long long>(currentPage) + nPages, currentPage, numPages + 1));
    for (int p = currentPage; p < lastPage; ++p) {
        Page *page = doc->getPage(p);
        if (!page) {
            continue;
        }
        scanLinkAction(page->getAdditionalAction(Page::pageOpen).get(), "Page Open");
        scanLinkAction(page->getAdditionalAction(Page::pageClose).get(), "Page Close");
        if (stopNow()) {
            return;
        }
        Annots *annots = page->getAnnots();
        for (int a = 0; annots && a < annots->getNumAnnots(); ++a) {
            Annot *annot = annots->getAnnot(a);
            if (annot->getType() == Annot::typeLink) {
                scanLinkAction(static_cast<AnnotLink *>(annot)->getAction(), "Link Annotation Activated");
            } else if (annot->getType() == Annot::typeScreen) {
                auto *screen = static_cast<AnnotScreen *>(annot);
                scanLinkAction(screen->getAction(), "Screen Annotation Activated");
                for (int t = Annot::actionCursorEnter; t <= Annot::actionPageInvisible; ++t) {
                    scanLinkAction(screen->getAdditionalAction(static_cast<Annot::AdditionalActionsType>(t)).get(), screenActionLabels[t]);
                }
            } else if (annot->getDictObject().dictLookup("Subtype").isName("Widget")) {
                // Read from the dictionary as the widget annotation reads it.
                Dict *dict = annot->getDict();
                // The widget of a root field can turn up here again after the form pass, this time
                // under the widget labels.
                scanLinkAction(parseActionObject(doc, dict->lookup("A")).get(), "Widget Annotation Activated");
                for (int t = Annot::actionCursorEnter; t <= Annot::actionPageInvisible; ++t) {
                    scanLinkAction(additionalAction(doc, dict, Annot::additionalActionKey(static_cast<Annot::AdditionalActionsType>(t))).get(), widgetActionLabels[t]);
                }
            }
            // Tested after each annotation, so an early stop leaves the remaining annotations and
            // pages unvisited.
            if (stopNow()) {
                return;
            }
        }
    }
    // Reached only when the range was completed. The early returns leave currentPage as it was, so
    // the next call starts at the same page.
    currentPage = lastPage;
}
