#pragma once

#include <map>
#include <memory>
#include <vector>

#include "base/Export.h"
#include "syntax/Object.h"

class Dict;
class PDFDoc;
class RefRecursionChecker;
class StructElement;

// The logical structure tree of a tagged document, read completely at
// construction, with its parent tree (StructParents keys back to elements).
class VELDRIN_EXPORT StructTreeRoot
{
public:
    StructTreeRoot(PDFDoc *docA, Dict *rootDict);
    ~StructTreeRoot();
    StructTreeRoot(const StructTreeRoot &) = delete;
    StructTreeRoot &operator=(const StructTreeRoot &) = delete;

    PDFDoc *getDoc() { return doc; }
    Dict *getRoleMap() { return roleMap.isDict() ? roleMap.getDict() : nullptr; }
    Dict *getClassMap() { return classMap.isDict() ? classMap.getDict() : nullptr; }
    unsigned getNumChildren() const { return static_cast<unsigned>(elements.size()); }
    const StructElement *getChild(int i) const;
    StructElement *getChild(int i);

    // The element that entry index of the parent-tree list for key points
    // at, or null.
    const StructElement *findParentElement(int key, unsigned index = 0) const;

    // Links every parent-tree entry waiting for ref to element.
    void parentTreeAdd(Ref ref, StructElement *element);

private:
    struct ParentTreeEntry
    {
        Ref ref = Ref::INVALID();
        StructElement *element = nullptr;
    };
    // Where a registered parent-tree entry lives; looked up again when the
    // element is linked, so a key that is refilled later leaves nothing
    // dangling.
    struct ParentTreeSlot
    {
        int key;
        size_t index;
    };

    void parse(Dict *rootDict);
    void parseNumberTreeNode(Dict *node, RefRecursionChecker &seen, int depth);
    void registerParentTreeEntry(int key, size_t index, Ref ref);
    // Appends a top-level element made from elementDict.
    void addTopLevelElement(Dict *elementDict, Ref ref, bool marked, RefRecursionChecker &seen);

    PDFDoc *doc;
    Object roleMap;
    Object classMap;
    std::vector<std::unique_ptr<StructElement>> elements;
    std::map<int, std::vector<ParentTreeEntry>> parentTree;
    std::multimap<Ref, ParentTreeSlot> refToParentMap;
};
