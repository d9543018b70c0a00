/*
 * Reads a document's bookmark tree and edits it, keeping two forms in step: the indirect objects
 * in the xref and the OutlineItem objects in memory. The top level is read at construction, and
 * each item's children when open() first needs them. An edit fetches the dictionaries concerned,
 * relinks them, hands them back through setModifiedObject and then adjusts the item list. Outline
 * and OutlineItem share the insert and remove helpers, which differ for them in the parent passed.
 * Each list owns its items, so removing one also frees its loaded descendants.
 */
#include "document/Outline.h"

#include <climits>
#include <set>

#include "base/Error.h"
#include "base/UTF.h"
#include "document/Catalog.h"
#include "document/Link.h"
#include "document/PDFDoc.h"
#include "syntax/Array.h"
#include "syntax/Dict.h"
#include "syntax/XRef.h"

namespace {

// Outlines nested deeper than this are not read (their items would be freed
// recursively).
constexpr int maxOutlineDepth = 256;

using ItemList = std::vector<OutlineItem *>;

// Deleting an item runs its destructor, which calls this for its children, so a whole loaded
// subtree is freed. Null is accepted because an item's children may never have been read.
void deleteItems(ItemList *items)
{
    if (!items) {
        return;
    }
    for (OutlineItem *item : *items) {
        delete item;
    }
    delete items;
}

// [page /Fit]: the page object's reference when the page exists, else the
// 0-based page index.
Object pageDestArray(PDFDoc *doc, XRef *xref, int destPageNum)
{
    Object dest(new Array(xref));
    Ref *pageRef = doc->getCatalog() ? doc->getCatalog()->getPageRef(destPageNum) : nullptr;
    if (pageRef) {
        dest.arrayAdd(Object(*pageRef));
    } else {
        // Page numbers count from 1 and the index from 0, so page 3 is stored as 2. The INT_MIN
        // case avoids overflow in the subtraction.
        dest.arrayAdd(Object(destPageNum > INT_MIN ? destPageNum - 1 : INT_MIN));
    }
    dest.arrayAdd(Object(objName, "Fit"));
    return dest;
}

// Removes the objects of a First/Next chain and of all their descendants.
// Objects whose numbers are in visited (the items still in use) are never
// touched, so links that lead back up the tree end the walk.
void removeSubtree(const Object &first, XRef *xref, std::set<int> &visited, int depth)
{
    Object current = first.copy();
    // The insert both tests and marks the number, so each object is handled once even if chains
    // meet or loop. The set is shared with the recursive calls.
    while (current.isRef() && visited.insert(current.getRefNum()).second) {
        const Ref ref = current.getRef();
        Object item = xref->fetch(ref);
        if (!item.isDict()) {
            break;
        }
        // Children go before the item itself, whose First entry is the way to reach them. Beyond
        // the depth limit they are left in place.
        if (depth < maxOutlineDepth) {
            removeSubtree(item.dictLookupNF("First"), xref, visited, depth + 1);
        }
        // Next is copied out before the object is removed, as it is the only link to the rest of
        // the chain and the fetched item ends with this iteration.
        current = item.dictLookupNF("Next").copy();
        xref->removeIndirectObject(ref);
    }
}

// The numbers of items that a subtree removal must keep: the siblings and
// every ancestor, up to the Outlines dictionary.
std::set<int> itemsInUse(const ItemList &siblings, const OutlineItem *parent, Ref outlinesRef)
{
    // The sibling list still holds the item being removed, so a link from its subtree back to it
    // is not followed; removeChildItem removes that object itself.
    std::set<int> inUse;
    for (const OutlineItem *sibling : siblings) {
        inUse.insert(sibling->getRefNum());
    }
    for (const OutlineItem *ancestor = parent; ancestor; ancestor = ancestor->getParent()) {
        inUse.insert(ancestor->getRefNum());
    }
    if (outlinesRef != Ref::INVALID()) {
        inUse.insert(outlinesRef.num);
    }
    return inUse;
}

// The new object is added first, because its neighbours and parent need its reference. Then the
// links are set, the dictionaries are written, and last the in-memory list is updated. If the
// parent is not a dictionary or no reference can be obtained, the list stays unchanged.
void insertChildItem(const std::string &itemTitle, int destPageNum, unsigned int pos, Ref parentRef, OutlineItem *parentItem, PDFDoc *doc,
                     XRef *xref, ItemList &items)
{
    Object parentObj = xref->fetch(parentRef);
    if (!parentObj.isDict()) {
        return;
    }
    // A position past the end appends: 10 in a list of 3 becomes 3.
    const size_t position = std::min<size_t>(pos, items.size());

    Object newDict(new Dict(xref));
    newDict.dictSet("Title", Object(std::string(itemTitle)));
    newDict.dictSet("Dest", pageDestArray(doc, xref, destPageNum));
    // A positive Count makes the new item start open when the OutlineItem constructor reads it.
    newDict.dictSet("Count", Object(1));
    newDict.dictAdd("Parent", Object(parentRef));

    Object count = parentObj.dictLookup("Count");
    parentObj.dictSet("Count", Object(count.isInt() && count.getInt() < INT_MAX ? count.getInt() + 1 : 1));

    const Ref newRef = xref->addIndirectObject(newDict);
    if (newRef == Ref::INVALID()) {
        return;
    }
    // In an empty list the position equals both 0 and the size, so the new item becomes First and
    // Last.
    if (position == 0) {
        parentObj.dictSet("First", Object(newRef));
    }
    if (position == items.size()) {
        parentObj.dictSet("Last", Object(newRef));
    }
    // The item now at this position will follow the new one. Inserting at 1 into A, B sets Next to
    // B and Prev to A. This must come before items.insert, which shifts the indices.
    if (position < items.size()) {
        const Ref nextRef = items[position]->getRef();
        Object next = xref->fetch(nextRef);
        if (next.isDict()) {
            next.dictSet("Prev", Object(newRef));
            xref->setModifiedObject(&next, nextRef);
        }
        newDict.dictSet("Next", Object(nextRef));
    }
    if (position > 0) {
        const Ref prevRef = items[position - 1]->getRef();
        Object prev = xref->fetch(prevRef);
        if (prev.isDict()) {
            prev.dictSet("Next", Object(newRef));
            xref->setModifiedObject(&prev, prevRef);
        }
        newDict.dictSet("Prev", Object(prevRef));
    }
    // The object was added before Next and Prev were known, so it is written again with its links
    // complete.
    xref->setModifiedObject(&newDict, newRef);
    xref->setModifiedObject(&parentObj, parentRef);

    items.insert(items.begin() + static_cast<std::ptrdiff_t>(position), new OutlineItem(newDict.getDict(), newRef, parentItem, xref, doc));
}

// Unlinks the item from its siblings and parent, removes the objects below it, then the item's own
// object and its in-memory counterpart. A position outside the list does nothing.
void removeChildItem(unsigned int pos, const OutlineItem *parentItem, Ref outlinesRef, XRef *xref, ItemList &items)
{
    if (pos >= items.size()) {
        return;
    }
    OutlineItem *item = items[pos];
    Object itemObj = xref->fetch(item->getRef());

    if (itemObj.isDict()) {
        Ref parentRef;
        Object parentObj = itemObj.getDict()->lookup("Parent", &parentRef);
        if (parentObj.isDict()) {
            Object count = parentObj.dictLookup("Count");
            // The count is not taken below zero.
            if (count.isInt() && count.getInt() >= 1) {
                parentObj.dictSet("Count", Object(count.getInt() - 1));
            }
            // Neighbours come from the in-memory list and not from the item's own Prev and Next
            // entries, so those need not be correct.
            OutlineItem *prevSibling = pos > 0 ? items[pos - 1] : nullptr;
            OutlineItem *nextSibling = pos + 1 < items.size() ? items[pos + 1] : nullptr;
            Object prev = prevSibling ? xref->fetch(prevSibling->getRef()) : Object::null();
            Object next = nextSibling ? xref->fetch(nextSibling->getRef()) : Object::null();
            // A sole child leaves the parent without First and Last. At either end the parent and
            // the one neighbour change; in the middle just the two neighbours are joined, so
            // removing B from A, B, C links A to C.
            if (!prevSibling && !nextSibling) {
                parentObj.dictRemove("First");
                parentObj.dictRemove("Last");
            } else if (!prevSibling) {
                parentObj.dictSet("First", Object(nextSibling->getRef()));
                if (next.isDict()) {
                    next.dictRemove("Prev");
                }
            } else if (!nextSibling) {
                parentObj.dictSet("Last", Object(prevSibling->getRef()));
                if (prev.isDict()) {
                    prev.dictRemove("Next");
                }
            } else {
                if (prev.isDict()) {
                    prev.dictSet("Next", Object(nextSibling->getRef()));
                }
                if (next.isDict()) {
                    next.dictSet("Prev", Object(prevSibling->getRef()));
                }
            }
            if (prev.isDict()) {
                xref->setModifiedObject(&prev, prevSibling->getRef());
            }
            if (next.isDict()) {
                xref->setModifiedObject(&next, nextSibling->getRef());
            }
            // A Parent stored as a direct dictionary has no reference to write it back under.
            if (parentRef != Ref::INVALID()) {
                xref->setModifiedObject(&parentObj, parentRef);
            }
        }

        // Collected while the item is still listed, and before its object is removed, since its
        // First entry starts the walk.
        std::set<int> inUse = itemsInUse(items, parentItem, outlinesRef);
        removeSubtree(itemObj.dictLookupNF("First"), xref, inUse, 0);
    }

    // Done even when the object was not a dictionary, so the list loses the item either way. The
    // reference is read and the pointer erased before the item is deleted.
    xref->removeIndirectObject(item->getRef());
    items.erase(items.begin() + pos);
    delete item;
}

} // namespace

// outlineObj is kept as a pointer and not copied: it must outlive this object, and edits assign
// the updated dictionary through it. If it is not a dictionary no items are read here.
Outline::Outline(Object *outlineObjA, XRef *xrefA, PDFDoc *docA) : doc(docA), xref(xrefA), outlineObj(outlineObjA)
{
    if (outlineObj->isDict()) {
        items = OutlineItem::readItemList(nullptr, &outlineObj->dictLookupNF("First"), xref, doc, outlinesRootRef());
    }
}

// The reference lets the item walk recognise a link back to the root. A direct Outlines dictionary
// has none, and the walk then starts without that mark.
Ref Outline::outlinesRootRef()
{
    Object root = xref->getCatalog();
    if (!root.isDict()) {
        return Ref::INVALID();
    }
    const Object &entry = root.dictLookupNF("Outlines");
    return entry.isRef() ? entry.getRef() : Ref::INVALID();
}

Outline::~Outline()
{
    deleteItems(items);
}

// Editing needs Outlines to be an indirect object, since changes are written back under its
// reference; a direct dictionary makes this fail. The outputs are meaningful only when it returns
// true.
bool Outline::fetchOutlinesRoot(Object *outlines, Ref *outlinesRef)
{
    Object root = xref->getCatalog();
    if (!root.isDict()) {
        return false;
    }
    const Object &entry = root.dictLookupNF("Outlines");
    if (!entry.isRef()) {
        return false;
    }
    *outlinesRef = entry.getRef();
    *outlines = xref->fetch(*outlinesRef);
    return outlines->isDict();
}

void Outline::insertChild(const std::string &itemTitle, int destPageNum, unsigned int pos)
{
    Object outlines;
    Ref outlinesRef;
    if (!fetchOutlinesRoot(&outlines, &outlinesRef)) {
        // The first attempt failed, so the catalog is asked to create an outline and the root is
        // fetched again to obtain its reference. The null test has to come first.
        if (!doc->getCatalog() || !doc->getCatalog()->getCreateOutline()->isDict() || !fetchOutlinesRoot(&outlines, &outlinesRef)) {
            return;
        }
    }
    // The list may not exist yet if there was no outline dictionary at construction.
    if (!items) {
        items = new ItemList();
    }
    insertChildItem(itemTitle, destPageNum, pos, outlinesRef, nullptr, doc, xref, *items);
    *outlineObj = xref->fetch(outlinesRef);
}

void Outline::removeChild(unsigned int pos)
{
    Object outlines;
    Ref outlinesRef;
    if (!items || !fetchOutlinesRoot(&outlines, &outlinesRef)) {
        return;
    }
    removeChildItem(pos, nullptr, outlinesRef, xref, *items);
    *outlineObj = xref->fetch(outlinesRef);
}

// Replaces the whole outline. The old objects are removed while the root's First still leads to
// them, the new tree is written, the root is relinked to it, and the in-memory items are read
// afresh. Item pointers obtained earlier are invalid afterwards.
void Outline::setOutline(const std::vector<OutlineTreeNode> &nodeList)
{
    if (!outlineObj->isDict() && doc->getCatalog()) {
        doc->getCatalog()->getCreateOutline();
    }
    Object outlines;
    Ref outlinesRef;
    if (!fetchOutlinesRoot(&outlines, &outlinesRef)) {
        return;
    }

    // Only the root is protected, so the old items at all levels can be removed.
    std::set<int> inUse { outlinesRef.num };
    removeSubtree(outlines.dictLookupNF("First"), xref, inUse, 0);

    Ref firstRef;
    Ref lastRef;
    const int count = addOutlineTreeNodeList(nodeList, outlinesRef, firstRef, lastRef);
    if (nodeList.empty()) {
        outlines.dictRemove("First");
        outlines.dictRemove("Last");
    } else {
        outlines.dictSet("First", Object(firstRef));
        outlines.dictSet("Last", Object(lastRef));
    }
    outlines.dictSet("Count", Object(count));
    xref->setModifiedObject(&outlines, outlinesRef);

    // The old items are freed once the new objects are written; the new list is read from those
    // objects, which gives each item its reference. An empty outline gets an empty list, not null.
    deleteItems(items);
    const Object &first = outlines.dictLookupNF("First");
    items = first.isRef() ? OutlineItem::readItemList(nullptr, &first, xref, doc, outlinesRef) : new ItemList();
    *outlineObj = outlines.copy();
}

// Writes one level of siblings and, by recursion, everything below it. Returns the number of nodes
// added at all levels: two nodes, the first with one child, give (1 + 1) + (1 + 0) = 3. firstRef
// and lastRef receive the ends of this level and stay invalid for an empty list.
int Outline::addOutlineTreeNodeList(const std::vector<OutlineTreeNode> &nodeList, Ref &parentRef, Ref &firstRef, Ref &lastRef)
{
    firstRef = Ref::INVALID();
    lastRef = Ref::INVALID();
    int total = 0;
    Object prevDict;
    Ref prevRef = Ref::INVALID();
    for (const OutlineTreeNode &node : nodeList) {
        Object dict(new Dict(xref));
        // Added while still empty to obtain the reference that the previous sibling's Next and the
        // children's Parent need. The finished dictionary is written under it below.
        const Ref newRef = xref->addIndirectObject(dict);
        if (newRef == Ref::INVALID()) {
            // Ends this level; the total and lastRef cover the nodes added so far.
            break;
        }
        if (firstRef == Ref::INVALID()) {
            firstRef = newRef;
        }
        lastRef = newRef;

        dict.dictSet("Title", Object(std::string(node.title)));
        dict.dictSet("Dest", pageDestArray(doc, xref, node.destPageNum));
        if (prevRef != Ref::INVALID()) {
            dict.dictSet("Prev", Object(prevRef));
            // The previous sibling was already written without Next, because its successor had no
            // reference then. It is completed and written again here.
            prevDict.dictSet("Next", Object(newRef));
            xref->setModifiedObject(&prevDict, prevRef);
        }

        Ref childFirst;
        Ref childLast;
        // The callee takes the parent's reference as non-const, so it gets a mutable copy.
        Ref ownRef = newRef;
        const int children = addOutlineTreeNodeList(node.children, ownRef, childFirst, childLast);
        if (children > 0) {
            dict.dictSet("First", Object(childFirst));
            dict.dictSet("Last", Object(childLast));
        }
        dict.dictSet("Count", Object(children > 0 ? children : 1));
        dict.dictAdd("Parent", Object(parentRef));
        xref->setModifiedObject(&dict, newRef);

        total += 1 + children;
        // Kept for the next round, which adds Next to it; it must be taken after all other entries
        // are set.
        prevDict = dict.copy();
        prevRef = newRef;
    }
    return total;
}

OutlineItem::OutlineItem(const Dict *dict, Ref refA, OutlineItem *parentA, XRef *xrefA, PDFDoc *docA)
    : ref(refA), outlineRootRef(parentA ? parentA->outlineRootRef : Ref::INVALID()), parent(parentA), doc(docA), xref(xrefA)
{
    Object titleObj = dict->lookup("Title");
    if (titleObj.isString()) {
        title = TextStringToUCS4(titleObj.getString()->toStr());
        if (title.empty()) {
            // A title that is present but empty becomes a single zero-width space, which keeps it
            // distinct from a missing title, left empty.
            title.push_back(0x200B);
        }
    }

    Object dest = dict->lookup("Dest");
    // Dest has priority: when it is present, A is not consulted, even if Dest yields no usable
    // action.
    if (!dest.isNull()) {
        action = LinkAction::parseDest(&dest);
    } else {
        Object actionObj = dict->lookup("A");
        if (!actionObj.isNull()) {
            action = LinkAction::parseAction(&actionObj);
        }
    }

    Object count = dict->lookup("Count");
    // A missing, zero or negative Count means closed.
    startsOpen = count.isInt() && count.getInt() > 0;
}

OutlineItem::~OutlineItem()
{
    deleteItems(kids);
}

std::vector<OutlineItem *> *OutlineItem::readItemList(OutlineItem *parent, const Object *firstItemRef, XRef *xrefA, PDFDoc *docA)
{
    return readItemList(parent, firstItemRef, xrefA, docA, parent ? parent->outlineRootRef : Ref::INVALID());
}

// Follows Next from the first item and builds one level; children are left to open(). The caller
// owns the returned list, which is never null. Reading stops at the first link that is not a
// reference, is out of range, was seen before or does not lead to a dictionary, and the items read
// until then are kept.
std::vector<OutlineItem *> *OutlineItem::readItemList(OutlineItem *parent, const Object *firstItemRef, XRef *xrefA, PDFDoc *docA, Ref rootRef)
{
    auto *items = new ItemList();

    // Starts with the root and all ancestors, so a chain that leads back up the tree ends. Each
    // item read is added too, so A, B, then A again gives A and B.
    std::set<Ref> visited;
    if (rootRef != Ref::INVALID()) {
        visited.insert(rootRef);
    }
    int depth = 0;
    for (const OutlineItem *ancestor = parent; ancestor; ancestor = ancestor->parent) {
        visited.insert(ancestor->ref);
        ++depth;
    }
    // The depth is the number of ancestors. An empty list is returned so that open() has a result
    // and does not try again.
    if (depth >= maxOutlineDepth) {
        error(syntaxError, -1, "Outline nested too deeply");
        return items;
    }

    Object current = firstItemRef->copy();
    while (current.isRef() && current.getRefNum() >= 0 && current.getRefNum() < xrefA->getNumObjects() &&
           visited.find(current.getRef()) == visited.end()) {
        const Ref itemRef = current.getRef();
        Object obj = current.fetch(xrefA);
        if (!obj.isDict()) {
            break;
        }
        visited.insert(itemRef);
        auto *item = new OutlineItem(obj.getDict(), itemRef, parent, xrefA, docA);
        // Top-level items have no parent to take the root reference from, so it is set here and
        // passed on to their children.
        item->outlineRootRef = rootRef;
        items->push_back(item);
        current = obj.dictLookupNF("Next").copy();
    }
    return items;
}

// Reads the children once; a null kids means they have not been read. Afterwards kids is non-null
// even on failure, and the methods below dereference it on that ground.
void OutlineItem::open()
{
    if (kids) {
        return;
    }
    Object itemDict = xref->fetch(ref);
    if (itemDict.isDict()) {
        kids = readItemList(this, &itemDict.dictLookupNF("First"), xref, doc);
    } else {
        kids = new ItemList();
    }
}

bool OutlineItem::hasKids()
{
    open();
    return !kids->empty();
}

// No children is reported as null, not as an empty list. The list remains owned by the item.
const std::vector<OutlineItem *> *OutlineItem::getKids()
{
    open();
    return kids->empty() ? nullptr : kids;
}

// Memory gets the decoded title and the dictionary the bytes as passed. Neither changes if the
// object is not a dictionary.
void OutlineItem::setTitle(const std::string &titleA)
{
    Object dict = xref->fetch(ref);
    if (!dict.isDict()) {
        return;
    }
    title = TextStringToUCS4(titleA);
    dict.dictSet("Title", Object(std::string(titleA)));
    xref->setModifiedObject(&dict, ref);
}

bool OutlineItem::setPageDest(int pageNum)
{
    if (pageNum < 1) {
        return false;
    }
    Object dict = xref->fetch(ref);
    // An item without a Dest, such as one that works through A, is refused and stays unchanged.
    if (!dict.isDict() || dict.dictLookup("Dest").isNull()) {
        return false;
    }
    Object dest = pageDestArray(doc, xref, pageNum);
    // Parsed before the next line moves dest into the dictionary.
    action = LinkAction::parseDest(&dest);
    dict.dictSet("Dest", std::move(dest));
    xref->setModifiedObject(&dict, ref);
    return true;
}

// The sign of Count carries the open state and its size is preserved: closing an item with Count 3
// stores -3, and opening it restores 3. A zero or missing Count is left alone, so then only the
// in-memory flag changes. INT_MIN is excluded because it cannot be negated.
void OutlineItem::setStartsOpen(bool value)
{
    startsOpen = value;
    Object dict = xref->fetch(ref);
    if (!dict.isDict()) {
        return;
    }
    Object count = dict.dictLookup("Count");
    if (!count.isInt() || count.getInt() == INT_MIN) {
        return;
    }
    const int n = count.getInt();
    if ((value && n < 0) || (!value && n > 0)) {
        dict.dictSet("Count", Object(-n));
        xref->setModifiedObject(&dict, ref);
    }
}

void OutlineItem::insertChild(const std::string &itemTitle, int destPageNum, unsigned int pos)
{
    // Loads the existing children first, so that kids is non-null and pos counts among them.
    open();
    insertChildItem(itemTitle, destPageNum, pos, ref, this, doc, xref, *kids);
}

void OutlineItem::removeChild(unsigned int pos)
{
    open();
    removeChildItem(pos, this, Ref::INVALID(), xref, *kids);
}
