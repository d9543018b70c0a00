/*
 * Builds the structure tree in two passes inside the constructor. The first pass walks the
 * ParentTree number tree and records, for each key, the references its list holds, with a reverse
 * map from reference to list position. The second pass builds the elements under K and uses that
 * reverse map to fill in the element pointers, so the order of the passes matters. Afterwards the
 * reverse map is dropped and lookups by key and index read the finished lists. The lists only
 * borrow their elements; the vector of top-level elements owns the tree.
 */
#include "document/StructTreeRoot.h"

#include "base/Error.h"
#include "document/Catalog.h"
#include "document/NameTree.h"
#include "document/PDFDoc.h"
#include "document/StructElement.h"
#include "syntax/Array.h"
#include "syntax/Dict.h"

namespace {

// Far deeper than any real parent tree; longer Kids chains are cut.
constexpr int maxNumberTreeDepth = 512;

} // namespace

StructTreeRoot::StructTreeRoot(PDFDoc *docA, Dict *rootDict) : doc(docA)
{
    // doc is already set here by the initializer list; parse reads the catalog through it and
    // hands this object to the elements it creates.
    parse(rootDict);
}

// Defined here because destroying the owned elements needs the complete StructElement type, which
// the header only declares.
StructTreeRoot::~StructTreeRoot() = default;

const StructElement *StructTreeRoot::getChild(int i) const
{
    return i >= 0 && static_cast<size_t>(i) < elements.size() ? elements[static_cast<size_t>(i)].get() : nullptr;
}

StructElement *StructTreeRoot::getChild(int i)
{
    return i >= 0 && static_cast<size_t>(i) < elements.size() ? elements[static_cast<size_t>(i)].get() : nullptr;
}

// Gives null for an unknown key, an index past the list, and an entry whose reference no element
// was linked to.
const StructElement *StructTreeRoot::findParentElement(int key, unsigned index) const
{
    auto it = parentTree.find(key);
    if (it == parentTree.end() || index >= it->second.size()) {
        return nullptr;
    }
    return it->second[index].element;
}

void StructTreeRoot::parse(Dict *rootDict)
{
    roleMap = rootDict->lookup("RoleMap");
    classMap = rootDict->lookup("ClassMap");

    Ref parentTreeRef;
    Object parentTreeObj = rootDict->lookup("ParentTree", &parentTreeRef);
    if (parentTreeObj.isDict()) {
        RefRecursionChecker seenNodes;
        seenNodes.insert(parentTreeRef);
        parseNumberTreeNode(parentTreeObj.getDict(), seenNodes, 0);
    }

    RefRecursionChecker seen;
    // Affects warnings only: the same elements are kept whether or not the document is marked, and
    // a null doc counts as unmarked.
    const bool marked = doc && doc->getCatalog() && (doc->getCatalog()->getMarkInfo() & Catalog::markInfoMarked);
    Object kids = rootDict->lookup("K");
    if (kids.isArray()) {
        Array *array = kids.getArray();
        if (marked && array->getLength() > 1) {
            error(syntaxWarning, -1, "K in StructTreeRoot has more than one children in a tagged PDF");
        }
        for (int i = 0; i < array->getLength(); ++i) {
            const Object &kidNF = array->getNF(i);
            // A kid written directly in the array keeps the invalid reference, so it is added to
            // the tree but never linked to the parent tree.
            Ref ref = Ref::INVALID();
            if (kidNF.isRef()) {
                ref = kidNF.getRef();
                seen.insert(ref);
            }
            Object kid = array->get(i);
            if (!kid.isDict()) {
                error(syntaxWarning, -1, "K has a child of wrong type ({0:s})", kid.getTypeName());
                continue;
            }
            addTopLevelElement(kid.getDict(), ref, marked, seen);
        }
    } else if (kids.isDict()) {
        // The element's own number goes into the checker as for an array, so
        // that a child referring back to it does not repeat its subtree.
        const Object &kidsNF = rootDict->lookupNF("K");
        const Ref ref = kidsNF.isRef() ? kidsNF.getRef() : Ref::INVALID();
        seen.insert(ref);
        addTopLevelElement(kids.getDict(), ref, marked, seen);
    } else if (!kids.isNull()) {
        error(syntaxWarning, -1, "K in StructTreeRoot is wrong type ({0:s})", kids.getTypeName());
    }

    // The map serves only while elements are being built. A parentTreeAdd call after this point
    // finds no slots and changes nothing.
    refToParentMap.clear();
}

void StructTreeRoot::addTopLevelElement(Dict *elementDict, Ref ref, bool marked, RefRecursionChecker &seen)
{
    // The constructor reads the whole subtree before returning, so descendants exist before this
    // element is checked or stored. The null parent marks it as top-level.
    auto element = std::make_unique<StructElement>(elementDict, this, nullptr, seen);
    if (!element->isOk()) {
        error(syntaxWarning, -1, "StructTreeRoot element could not be parsed");
        return;
    }
    if (marked) {
        const StructElementType type = element->getType();
        if (type != StructElementType::Document && type != StructElementType::Part && type != StructElementType::Art &&
            type != StructElementType::Div) {
            error(syntaxWarning, -1, "StructTreeRoot element of tagged PDF is wrong type ({0:s})", element->getTypeName());
        }
    }
    // Taken before the move empties the unique_ptr. The element stays at the same heap address
    // when the vector grows, so the pointer stored in the parent tree remains valid.
    StructElement *added = element.get();
    elements.push_back(std::move(element));
    if (ref != Ref::INVALID()) {
        parentTreeAdd(ref, added);
    }
}

void StructTreeRoot::parseNumberTreeNode(Dict *node, RefRecursionChecker &seen, int depth)
{
    Object kids = node->lookup("Kids");
    if (kids.isArray()) {
        // The root has depth 0, so a node at depth 512 may still supply Nums, but its Kids are not
        // followed.
        if (depth >= maxNumberTreeDepth) {
            error(syntaxError, -1, "ParentTree nested too deeply");
            return;
        }
        Array *array = kids.getArray();
        for (int i = 0; i < array->getLength(); ++i) {
            Ref kidRef;
            Object kid = array->get(i, &kidRef);
            if (!kid.isDict()) {
                error(syntaxError, -1, "Kids item at position {0:d} is wrong type ({1:s})", i, kid.getTypeName());
                continue;
            }
            // The checker is shared by the whole walk, so a node reached again through another
            // branch is skipped as well as one that forms a cycle.
            if (!seen.insert(kidRef)) {
                error(syntaxError, -1, "Loop in ParentTree Kids at object {0:d}", kidRef.num);
                continue;
            }
            parseNumberTreeNode(kid.getDict(), seen, depth + 1);
        }
        // A node with a Kids array is treated as intermediate, and any Nums in it is ignored. A
        // Kids of another type is reported, but Nums is still read.
        return;
    }
    if (!kids.isNull()) {
        error(syntaxError, -1, "Kids object is wrong type ({0:s})", kids.getTypeName());
    }

    Object nums = node->lookup("Nums");
    if (!nums.isArray()) {
        error(syntaxError, -1, "Nums object is wrong type ({0:s})", nums.getTypeName());
        return;
    }
    Array *array = nums.getArray();
    const int length = array->getLength();
    if (length % 2 != 0) {
        error(syntaxError, -1, "Nums array length is not a even ({0:d})", length);
        return;
    }
    for (int i = 0; i < length; i += 2) {
        Object key = array->get(i);
        if (!key.isInt()) {
            error(syntaxError, -1, "Nums item at position {0:d} is wrong type ({1:s})", i, key.getTypeName());
            continue;
        }
        const int keyValue = key.getInt();
        // Creates an empty list for a new key even if its value proves unusable; lookups on it
        // then give null.
        std::vector<ParentTreeEntry> &list = parentTree[keyValue];
        Object value = array->get(i + 1);
        if (value.isArray()) {
            Array *valueArray = value.getArray();
            // Sized to the full array so that positions match the file. For key 5 with [10 0 R,
            // null, 11 0 R], the list has three entries, entry 1 stays empty, and
            // findParentElement(5, 2) gives the element of object 11 once linked.
            list.assign(static_cast<size_t>(valueArray->getLength()), ParentTreeEntry());
            for (int j = 0; j < valueArray->getLength(); ++j) {
                const Object &item = valueArray->getNF(j);
                if (item.isRef()) {
                    registerParentTreeEntry(keyValue, static_cast<size_t>(j), item.getRef());
                } else if (!item.isNull()) {
                    error(syntaxError, -1, "Nums array item at position {0:d}/{1:d} is invalid type ({2:s})", i, j, item.getTypeName());
                }
            }
        } else {
            const Object &valueNF = array->getNF(i + 1);
            if (valueNF.isRef()) {
                list.assign(1, ParentTreeEntry());
                registerParentTreeEntry(keyValue, 0, valueNF.getRef());
            } else {
                error(syntaxError, -1, "Nums item at position {0:d} is wrong type ({1:s})", i + 1, valueNF.getTypeName());
            }
        }
    }
}

void StructTreeRoot::registerParentTreeEntry(int key, size_t index, Ref ref)
{
    parentTree[key][index].ref = ref;
    // A multimap, since one element may be named by several keys or positions, and each of them
    // must be linked.
    refToParentMap.emplace(ref, ParentTreeSlot { key, index });
}

void StructTreeRoot::parentTreeAdd(Ref ref, StructElement *element)
{
    auto [first, last] = refToParentMap.equal_range(ref);
    for (auto it = first; it != last; ++it) {
        auto list = parentTree.find(it->second.key);
        if (list == parentTree.end() || it->second.index >= list->second.size()) {
            continue;
        }
        ParentTreeEntry &entry = list->second[it->second.index];
        // A repeated key replaces its list but leaves the old slots in the map. Comparing
        // references keeps such a stale slot from linking an element to an entry that now names
        // another object.
        if (entry.ref == ref) {
            entry.element = element;
        }
    }
}
