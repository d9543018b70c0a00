#pragma once

#include <memory>
#include <set>
#include <vector>

#include "base/Export.h"
#include "base/GooString.h"
#include "syntax/Object.h"

class Array;
class XRef;

// The object numbers a recursive walk has entered. The invalid Ref stands for
// a direct object: it is always allowed and never recorded.
class VELDRIN_EXPORT RefRecursionChecker
{
public:
    RefRecursionChecker() = default;
    RefRecursionChecker(const RefRecursionChecker &) = delete;
    RefRecursionChecker &operator=(const RefRecursionChecker &) = delete;

    // True (and the number recorded) when the walk may enter ref.
    bool insert(Ref ref)
    {
        if (ref == Ref::INVALID()) {
            return true;
        }
        return seenNums.insert(ref.num).second;
    }

private:
    std::set<int> seenNums;
};

// A name tree read completely into one list sorted by name, so that lookups
// are binary searches and entries can be addressed by index.
class VELDRIN_EXPORT NameTree
{
public:
    // One leaf pair: the key and its value as stored (usually a reference).
    class VELDRIN_EXPORT Entry
    {
    public:
        // The pair at positions i and i + 1 of a Names array.
        Entry(Array *names, int i);
        ~Entry();
        Entry(const Entry &) = delete;
        Entry &operator=(const Entry &) = delete;

        GooString name;
        Object value;
    };

    NameTree();
    ~NameTree();
    NameTree(const NameTree &) = delete;
    NameTree &operator=(const NameTree &) = delete;

    // Reads the tree below tree and sorts the entries.
    void init(XRef *xrefA, Object *tree);
    // Appends the entries of node and its descendants.
    void parse(const Object *node, RefRecursionChecker &seen);

    // The value of the entry named name, resolved; null when there is none.
    Object lookup(const GooString *name);
    // The stored value / name of entry i; null out of range.
    Object *getValue(int i);
    const GooString *getName(int i) const;
    int numEntries() const { return static_cast<int>(entries.size()); }

private:
    void parseNode(const Object *node, RefRecursionChecker &seen, int depth);

    XRef *xref = nullptr;
    std::vector<std::unique_ptr<Entry>> entries;
};
