/*
 * Reads the document's root dictionary and serves its pages, page count, names, metadata and
 * viewing settings. The constructor takes a few entries at once, and most others are looked up on
 * first use and kept in members whose initial value means "not read yet". Pages come from a
 * depth-first walk of the page tree that can pause: requests advance it step by step until the
 * wanted page is in pageList, and walkStack holds the position between calls. The page and cache
 * accessors lock the mutex, while the walk helpers rely on their caller holding it.
 */
#include "document/Catalog.h"

#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <unordered_set>

#include "base/Error.h"
#include "base/Numbers.h"
#include "document/PDFDoc.h"
#include "document/Page.h"
#include "syntax/Array.h"
#include "syntax/Dict.h"
#include "syntax/Stream.h"
#include "syntax/XRef.h"

namespace {

// Turns the count of pages listed so far into the 1-based number of the page being read: with 4
// listed, messages speak of page 5.
unsigned long pageNumberForMessage(size_t listed)
{
    return static_cast<unsigned long>(listed + 1);
}

} // namespace

// Returns how many numbers were read: "1.7" gives 2, "2" or "2.x" gives 1, and "x" gives 0. A
// number that isn't read, or that overflows an int, leaves its output untouched. Text after the
// second number is ignored.
int scanVersionNumbers(const char *text, int *major, int *minor)
{
    const char *end = text + std::strlen(text);
    // from_chars doesn't skip leading white space itself.
    while (text < end && std::isspace(static_cast<unsigned char>(*text))) {
        ++text;
    }
    auto first = std::from_chars(text, end, *major);
    if (first.ec != std::errc()) {
        return 0;
    }
    if (first.ptr == end || *first.ptr != '.') {
        return 1;
    }
    auto second = std::from_chars(first.ptr + 1, end, *minor);
    return second.ec == std::errc() ? 2 : 1;
}

Catalog::Catalog(PDFDoc *docA) : doc(docA), xref(docA->getXRef())
{
    pageIndexByRef.max_load_factor(1.0f);

    Object catDict = xref->getCatalog();
    if (!catDict.isDict()) {
        error(syntaxError, -1, "Catalog object is wrong type ({0:s})", catDict.getTypeName());
        ok = false;
        return;
    }
    Dict *dict = catDict.getDict();

    acroFormObj = dict->lookup("AcroForm");

    Object uri = dict->lookupEnsureEncryptedIfNeeded("URI");
    if (uri.isDict()) {
        Object base = uri.getDict()->lookupEnsureEncryptedIfNeeded("Base");
        if (base.isString()) {
            baseUri = base.getString()->toStr();
        }
    }

    // Copied as written, without following a reference, so the member doesn't depend on the local
    // catDict.
    additionalActions = dict->lookupNF("AA").copy();
    viewerPreferences = dict->lookup("ViewerPreferences");

    Object version = dict->lookup("Version");
    if (version.isName()) {
        int major = 0;
        int minor = 0;
        // Only a complete pair is taken over: "2.0" sets both members, while "2" leaves both as
        // they were.
        if (scanVersionNumbers(version.getName(), &major, &minor) == 2) {
            versionMajor = major;
            versionMinor = minor;
        }
    }
}

Catalog::~Catalog() = default;

Object Catalog::rootDict()
{
    Object catDict = xref->getCatalog();
    if (!catDict.isDict()) {
        error(syntaxError, -1, "Catalog object is wrong type ({0:s})", catDict.getTypeName());
        return Object::null();
    }
    return catDict;
}

// Pages count from 1. The walk goes only as far as needed: asking for page 3 first lists pages 1
// to 3 and stops. Null means that i is below 1 or that the walk ended before page i. The catalog
// keeps ownership of the page.
Page *Catalog::getPage(int i)
{
    if (i < 1) {
        return nullptr;
    }
    std::scoped_lock locked(mutex);
    if (pageList.size() < static_cast<size_t>(i) && !cachePageTree(i)) {
        return nullptr;
    }
    return pageList[static_cast<size_t>(i - 1)].first.get();
}

Ref *Catalog::getPageRef(int i)
{
    if (i < 1) {
        return nullptr;
    }
    std::scoped_lock locked(mutex);
    if (pageList.size() < static_cast<size_t>(i) && !cachePageTree(i)) {
        return nullptr;
    }
    // The pointer leads into pageList itself, so callers should copy the Ref rather than keep the
    // pointer across calls that may lengthen the list.
    return &pageList[static_cast<size_t>(i - 1)].second;
}

// Returns the 1-based page number, or 0 when the reference isn't found. A reference not listed yet
// continues the walk, which for one that is no page means going through the rest of the tree.
int Catalog::findPage(Ref ref)
{
    std::scoped_lock locked(mutex);
    auto it = pageIndexByRef.find(ref);
    if (it != pageIndexByRef.end()) {
        return it->second;
    }
    return cachePageTreeForRef(ref);
}

bool Catalog::cachePageTree(int n)
{
    if (!initPageList()) {
        return false;
    }
    // Tests the list's length and not the number of steps, because a step may enter or leave a
    // node without adding a page.
    while (pageList.size() < static_cast<size_t>(n)) {
        if (!cacheSubTree()) {
            return false;
        }
    }
    return true;
}

int Catalog::cachePageTreeForRef(Ref ref)
{
    if (!initPageList()) {
        return 0;
    }
    for (;;) {
        // Checked before each step, so the walk stops as soon as the page is listed and later
        // pages wait for a later call.
        auto it = pageIndexByRef.find(ref);
        if (it != pageIndexByRef.end()) {
            return it->second;
        }
        if (!cacheSubTree()) {
            return 0;
        }
    }
}

bool Catalog::initPageList()
{
    // Set only once everything below has succeeded, so a failed set-up is tried again on the next
    // call.
    if (walkSetUp) {
        return true;
    }
    Object catDict = xref->getCatalog();
    if (!catDict.isDict()) {
        error(syntaxError, -1, "Could not find catalog dictionary");
        return false;
    }
    const Object &pagesEntry = catDict.dictLookupNF("Pages");
    // The object number is checked against the table's size before the fetch.
    if (!pagesEntry.isRef() || pagesEntry.getRefNum() < 0 || pagesEntry.getRefNum() >= xref->getNumObjects()) {
        error(syntaxError, -1, "Catalog dictionary does not contain a valid \"Pages\" entry");
        return false;
    }
    Ref rootRef = pagesEntry.getRef();
    Object root = xref->fetch(rootRef);
    if (!root.isDict()) {
        error(syntaxError, -1, "Top-level pages object is wrong type ({0:s})", root.getTypeName());
        return false;
    }

    // An entry that points into the tree instead of at its top: climb the
    // Parent chain to the real root.
    if (!root.dictLookup("Kids").isArray()) {
        // Holds the numbers of the nodes climbed from. If the entry names page 7, whose Parent is
        // node 3 and has no Parent itself, rootRef goes from 7 to 3 and the climb ends. On a loop,
        // the walk starts from the node reached so far.
        std::unordered_set<int> visited;
        for (;;) {
            Ref parentRef = Ref::INVALID();
            Object parent = root.getDict()->lookup("Parent", &parentRef);
            if (!parent.isDict()) {
                break;
            }
            if (!visited.insert(rootRef.num).second) {
                error(syntaxError, -1, "Loop detected in Pages tree (numObj: {0:d})", rootRef.num);
                break;
            }
            root = std::move(parent);
            // A Parent written as a direct dictionary has no reference, in which case rootRef
            // keeps the previous number.
            if (parentRef != Ref::INVALID()) {
                rootRef = parentRef;
            }
        }
    }

    // Pages are moved aside instead of destroyed, so pointers already returned by getPage stay
    // valid.
    for (auto &entry : pageList) {
        retiredPages.push_back(std::move(entry.first));
    }
    pageList.clear();
    pageIndexByRef.clear();

    // Must be built before the next statement moves root away. The top node has no parent to
    // inherit attributes from.
    auto attrs = std::make_unique<PageAttrs>(nullptr, root.getDict());
    walkStack.push_back(WalkNode { std::move(root), Object(), rootRef, std::move(attrs), 0 });
    walkSetUp = true;
    return true;
}

// Compares with the ancestors of the current position alone. A node met again in another branch
// isn't a loop and is left to the visit limit in cacheSubTree.
bool Catalog::isOnWalkStack(int objNum) const
{
    for (const WalkNode &node : walkStack) {
        if (node.ref.num == objNum) {
            return true;
        }
    }
    return false;
}

// Takes one step: leaves a finished node, skips a bad kid, lists a page or enters a subtree. True
// means the walk may go on, even if no page was added; false means the end or an error. For a root
// holding page A and node B, with page C in B, the steps are list A, enter B, list C, leave B,
// leave the root, and the sixth call returns false.
bool Catalog::cacheSubTree()
{
    if (walkStack.empty()) {
        return false;
    }
    // Refers to an element of walkStack, so it must not be used after the pop or push below.
    WalkNode &current = walkStack.back();
    // An empty Object marks Kids as not fetched yet; it is then kept for all the kids of this
    // node.
    if (current.kids.isNone()) {
        current.kids = current.node.dictLookup("Kids");
    }
    if (!current.kids.isArray()) {
        error(syntaxError, -1, "Kids object (page {0:uld}) is wrong type ({1:s})", pageNumberForMessage(pageList.size()), current.kids.getTypeName());
        return false;
    }
    if (current.kidIndex >= current.kids.arrayGetLength()) {
        walkStack.pop_back();
        if (!walkStack.empty()) {
            // Entering a subtree leaves the parent's index on that kid, and it moves on here once
            // the subtree is done. Advancing it in both places would skip a sibling.
            ++walkStack.back().kidIndex;
        }
        return true;
    }

    const Object &kidRef = current.kids.arrayGetNF(current.kidIndex);
    if (!kidRef.isRef()) {
        error(syntaxError, -1, "Kid object (page {0:uld}) is not an indirect reference ({1:s})", pageNumberForMessage(pageList.size()), kidRef.getTypeName());
        return false;
    }
    const Ref ref = kidRef.getRef();
    if (isOnWalkStack(ref.num)) {
        error(syntaxError, -1, "Loop in Pages tree");
        // Moving past the offending kid lets the walk go on with its siblings.
        ++current.kidIndex;
        return true;
    }

    // A tree meets each node once; shared subtrees could make the walk
    // meet them again exponentially often.
    if (++kidsVisited > 2LL * xref->getNumObjects() + 64) {
        // In a file of 10 objects the limit is 84, so the 85th visit ends the walk. The count
        // covers the whole walk, not one node.
        error(syntaxError, -1, "Pages tree meets more nodes than the file has objects ({0:d})", xref->getNumObjects());
        return false;
    }
    Object kid = xref->fetch(ref);
    // A dictionary without Kids counts as a page even if its Type is missing or different.
    if (kid.isDict("Page") || (kid.isDict() && !kid.getDict()->hasKey("Kids"))) {
        // The attributes are read from kid before it is moved into the page, and they inherit from
        // the node being walked.
        auto attrs = std::make_unique<PageAttrs>(current.attrs.get(), kid.getDict());
        auto page = std::make_unique<Page>(doc, static_cast<int>(pageList.size() + 1), std::move(kid), ref, std::move(attrs), nullptr);
        if (!page->isOk()) {
            error(syntaxError, -1, "Failed to create page (page {0:uld})", pageNumberForMessage(pageList.size()));
            return false;
        }
        if (!appendPage(std::move(page), ref)) {
            return false;
        }
        ++current.kidIndex;
        return true;
    }
    if (kid.isDict()) {
        // Inherits from current, so this has to come before the push.
        auto attrs = std::make_unique<PageAttrs>(current.attrs.get(), kid.getDict());
        walkStack.push_back(WalkNode { std::move(kid), Object(), ref, std::move(attrs), 0 });
        return true;
    }
    error(syntaxError, -1, "Kid object (page {0:uld}) is wrong type ({1:s})", pageNumberForMessage(pageList.size()), kid.getTypeName());
    ++current.kidIndex;
    return true;
}

bool Catalog::appendPage(std::unique_ptr<Page> page, Ref ref)
{
    // A pageCount of -1 means unknown, so the limit applies only after getNumPages has run. With a
    // count of 0, no page is added.
    if (pageCount >= 0 && pageList.size() >= static_cast<size_t>(pageCount)) {
        error(syntaxError, -1, "Page count in top-level pages object is incorrect");
        return false;
    }
    pageList.emplace_back(std::move(page), ref);
    // The list has already grown, so its size is the new page's 1-based number. A reference listed
    // as both page 2 and page 5 keeps 2, since try_emplace doesn't overwrite.
    pageIndexByRef.try_emplace(ref, static_cast<int>(pageList.size()));
    return true;
}

// Reports the tree's Count entry instead of walking the tree. A count that was read, or rejected
// as 0, is kept; the early returns for a missing tree keep nothing, so the next call tries again.
int Catalog::getNumPages()
{
    std::scoped_lock locked(mutex);
    if (pageCount != -1) {
        return pageCount;
    }
    if (!initPageList()) {
        return 0;
    }
    Object catDict = rootDict();
    if (!catDict.isDict()) {
        return 0;
    }
    Object pages = catDict.dictLookup("Pages");
    if (!pages.isDict()) {
        error(syntaxError, -1, "Top-level pages object is wrong type ({0:s})", pages.getTypeName());
        return 0;
    }

    Object count = pages.dictLookup("Count");
    // A missing Count is accepted in one case, where the catalog points straight at a single page.
    if (!count.isNum()) {
        pageCount = recoverSinglePage(pages);
        if (pageCount == 0 && !pages.isDict("Page")) {
            error(syntaxError, -1, "Page count in top-level pages object is wrong type ({0:s})", count.getTypeName());
        }
        return pageCount;
    }

    int value;
    if (count.isInt()) {
        value = count.getInt();
    } else if (count.isInt64()) {
        value = static_cast<int>(static_cast<uint32_t>(count.getInt64()));
    } else {
        value = saturatingDoubleToInt(count.getReal());
    }
    // The accepted range is 1 to the number of objects: a count of 12 in a file of 10 objects is
    // stored as 0.
    if (value <= 0) {
        error(syntaxError, -1, "Invalid page count {0:d}", value);
        pageCount = 0;
    } else if (value > xref->getNumObjects()) {
        error(syntaxError, -1, "Page count ({0:d}) larger than number of objects ({1:d})", value, xref->getNumObjects());
        pageCount = 0;
    } else {
        pageCount = value;
    }
    return pageCount;
}

int Catalog::recoverSinglePage(const Object &pages)
{
    if (!pages.isDict("Page")) {
        return 0;
    }
    error(syntaxError, -1, "Pages top-level is a single Page. The document is malformed, trying to recover...");
    Object catDict = rootDict();
    if (!catDict.isDict() || !catDict.dictLookupNF("Pages").isRef()) {
        return 0;
    }
    if (!pageList.empty()) {
        // The walk already found the page by climbing from it.
        return 1;
    }
    const Ref ref = catDict.dictLookupNF("Pages").getRef();
    auto attrs = std::make_unique<PageAttrs>(nullptr, pages.getDict());
    // Passes a copy because the caller still tests pages after this returns.
    auto page = std::make_unique<Page>(doc, 1, pages.copy(), ref, std::move(attrs), nullptr);
    if (!page->isOk()) {
        return 0;
    }
    // The caller then stores a count of 1, which makes appendPage refuse more pages, so a later
    // walk can't list this one twice.
    pageList.emplace_back(std::move(page), ref);
    pageIndexByRef.try_emplace(ref, 1);
    return 1;
}

// Fills the member on first use. A missing key is stored as null, which differs from the initial
// none, so it isn't looked up again. The returned pointer leads to the catalog's own member.
Object *Catalog::lookupOnce(Object *entry, const char *key)
{
    std::scoped_lock locked(mutex);
    if (entry->isNone()) {
        Object catDict = rootDict();
        *entry = catDict.isDict() ? catDict.dictLookup(key) : Object::null();
    }
    return entry;
}

Object *Catalog::getDests()
{
    return lookupOnce(&dests, "Dests");
}

Object *Catalog::getNames()
{
    return lookupOnce(&names, "Names");
}

Object *Catalog::getOutline()
{
    return lookupOnce(&outline, "Outlines");
}

std::unique_ptr<GooString> Catalog::readMetadata()
{
    std::scoped_lock locked(mutex);
    // Locks the mutex a second time on the same thread, so the mutex has to be recursive.
    lookupOnce(&metadata, "Metadata");
    if (!metadata.isStream()) {
        return nullptr;
    }
    Object subtype = metadata.streamGetDict()->lookup("Subtype");
    if (!subtype.isName("XML")) {
        // Only a warning: the bytes are returned whatever the subtype says.
        error(syntaxWarning, -1, "Unknown Metadata type: '{0:s}'", subtype.isName() ? subtype.getName() : "???");
    }
    Stream *stream = metadata.getStream();
    std::vector<unsigned char> bytes = stream->toUnsignedChars();
    stream->close();
    return std::make_unique<GooString>(reinterpret_cast<const char *>(bytes.data()), bytes.size());
}

// Gives the position in names of the root entry's value, or -1 if the entry is absent, isn't a
// name or isn't in the list. Null elements never match, so they can hold a place.
int Catalog::rootNameIndex(const char *key, std::span<const char *const> names)
{
    Object catDict = rootDict();
    Object value = catDict.isDict() ? catDict.dictLookup(key) : Object::null();
    for (size_t i = 0; value.isName() && i < names.size(); ++i) {
        if (names[i] && value.isName(names[i])) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

Catalog::PageMode Catalog::getPageMode()
{
    // The index is cast straight to PageMode, so the order must follow the enum: "UseOC" gives 4.
    static constexpr const char *modeNames[] = { "UseNone", "UseOutlines", "UseThumbs", "FullScreen", "UseOC", "UseAttachments" };
    std::scoped_lock locked(mutex);
    if (pageMode == pageModeNull) {
        const int index = rootNameIndex("PageMode", modeNames);
        pageMode = index >= 0 ? static_cast<PageMode>(index) : pageModeUseNone;
    }
    return pageMode;
}

Catalog::PageLayout Catalog::getPageLayout()
{
    // The leading null keeps the positions in step with PageLayout, so "SinglePage" gives 1. An
    // unknown name falls back to pageLayoutNone.
    static constexpr const char *layoutNames[] = { nullptr, "SinglePage", "OneColumn", "TwoColumnLeft", "TwoColumnRight", "TwoPageLeft", "TwoPageRight" };
    std::scoped_lock locked(mutex);
    if (pageLayout == pageLayoutNull) {
        const int index = rootNameIndex("PageLayout", layoutNames);
        pageLayout = index >= 0 ? static_cast<PageLayout>(index) : pageLayoutNone;
    }
    return pageLayout;
}

int Catalog::getMarkInfo()
{
    struct Flag
    {
        const char *key;
        MarkInfoFlags bit;
        const char *wrongType;
    };
    // Each row ties a key to its bit and its message, so a new flag needs only a new row.
    static constexpr Flag flags[] = {
        { "Marked", markInfoMarked, "Marked object is wrong type ({0:s})" },
        { "Suspects", markInfoSuspects, "Suspects object is wrong type ({0:s})" },
        { "UserProperties", markInfoUserProperties, "UserProperties object is wrong type ({0:s})" },
    };
    std::scoped_lock locked(mutex);
    if (markInfo != markInfoNull) {
        return static_cast<int>(markInfo);
    }
    // Replaces the "not read" value before any early return, so a missing or malformed entry is
    // examined and reported once.
    markInfo = 0;
    Object catDict = rootDict();
    if (!catDict.isDict()) {
        return 0;
    }
    Object info = catDict.dictLookup("MarkInfo");
    if (info.isDict()) {
        for (const Flag &flag : flags) {
            Object value = info.dictLookup(flag.key);
            // Marked true with Suspects false sets markInfoMarked alone. A value of another type
            // is reported and leaves its bit clear.
            if (value.isBool()) {
                if (value.getBool()) {
                    markInfo |= flag.bit;
                }
            } else if (!value.isNull()) {
                error(syntaxError, -1, flag.wrongType, value.getTypeName());
            }
        }
    } else if (!info.isNull()) {
        error(syntaxError, -1, "MarkInfo object is wrong type ({0:s})", info.getTypeName());
    }
    return static_cast<int>(markInfo);
}

Catalog::FormType Catalog::getFormType()
{
    if (!acroFormObj.isDict()) {
        return noForm;
    }
    Object xfa = acroFormObj.dictLookup("XFA");
    // An XFA entry that is a stream or an array decides the type, whatever else the form holds;
    // any other XFA value is passed over. It relies on the AcroForm entry read by the constructor.
    return (xfa.isStream() || xfa.isArray()) ? xfaForm : acroForm;
}
