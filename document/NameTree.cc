/*
 * Flattens a tree of Names and Kids arrays into one vector of owned entries, then answers lookups
 * by binary search. init must run before lookup, since it stores the xref that resolves values and
 * sorts what the walk collected. parse on its own appends without sorting. One record of visited
 * references is shared by the whole walk, so a node reached twice is read once.
 */
#include "document/NameTree.h"

#include <algorithm>

#include "base/Error.h"
#include "syntax/Array.h"
#include "syntax/Dict.h"

namespace {

// Far deeper than any real tree; a chain of distinct Kids references longer
// than this is cut so that the walk cannot exhaust the stack.
constexpr int maxTreeDepth = 512;

} // namespace

// A key may be direct or a reference. If neither yields a string, the entry is kept with an empty
// name. The value stays unresolved until lookup fetches it.
NameTree::Entry::Entry(Array *names, int i)
{
    const Object &key = names->getNF(i);
    if (key.isString()) {
        name.assign(*key.getString());
    } else {
        Object resolved = key.fetch(names->getXRef());
        if (resolved.isString()) {
            name.assign(*resolved.getString());
        } else {
            error(syntaxError, -1, "Invalid page tree");
        }
    }
    value = names->getNF(i + 1).copy();
}

NameTree::Entry::~Entry() = default;

NameTree::NameTree() = default;

NameTree::~NameTree() = default;

void NameTree::init(XRef *xrefA, Object *tree)
{
    xref = xrefA;
    RefRecursionChecker seen;
    parse(tree, seen);
    // A stable sort keeps duplicate names in the order they were read, so lookup returns the first
    // of them.
    std::stable_sort(entries.begin(), entries.end(), [](const std::unique_ptr<Entry> &a, const std::unique_ptr<Entry> &b) { return a->name < b->name; });
}

void NameTree::parse(const Object *node, RefRecursionChecker &seen)
{
    parseNode(node, seen, 0);
}

void NameTree::parseNode(const Object *node, RefRecursionChecker &seen, int depth)
{
    if (!node->isDict()) {
        return;
    }
    Dict *dict = node->getDict();

    Object names = dict->lookup("Names");
    if (names.isArray()) {
        Array *array = names.getArray();
        for (int i = 0; i < array->getLength(); i += 2) {
            entries.push_back(std::make_unique<Entry>(array, i));
        }
    }

    Ref kidsRef;
    Object kids = dict->lookup("Kids", &kidsRef);
    // This node's own Names are already collected here. A repeated Kids array ends this node,
    // whereas a repeated kid below is skipped and its siblings are still read.
    if (!seen.insert(kidsRef)) {
        error(syntaxError, -1, "loop in NameTree (numObj: {0:d})", kidsRef.num);
        return;
    }
    if (!kids.isArray()) {
        return;
    }
    if (depth >= maxTreeDepth) {
        error(syntaxError, -1, "NameTree nested too deeply");
        return;
    }
    Array *kidArray = kids.getArray();
    for (int i = 0; i < kidArray->getLength(); ++i) {
        Ref kidRef;
        Object kid = kidArray->get(i, &kidRef);
        if (!seen.insert(kidRef)) {
            error(syntaxError, -1, "loop in NameTree (numObj: {0:d})", kidRef.num);
            continue;
        }
        if (kid.isDict()) {
            parseNode(&kid, seen, depth + 1);
        }
    }
}

Object NameTree::lookup(const GooString *name)
{
    auto it = std::lower_bound(entries.begin(), entries.end(), name,
                               [](const std::unique_ptr<Entry> &entry, const GooString *key) { return entry->name < *key; });
    // lower_bound gives the first name not less than the key, which may be a larger one, so
    // equality has to be checked.
    if (it != entries.end() && (*it)->name == *name) {
        return (*it)->value.fetch(xref);
    }
    error(syntaxError, -1, "failed to look up ({0:t})", name);
    return Object::null();
}

Object *NameTree::getValue(int i)
{
    // Checked before the cast, which would turn a negative index into a huge one. The returned
    // pointer belongs to the tree.
    if (i < 0 || i >= numEntries()) {
        return nullptr;
    }
    return &entries[static_cast<size_t>(i)]->value;
}

const GooString *NameTree::getName(int i) const
{
    if (i < 0 || i >= numEntries()) {
        return nullptr;
    }
    return &entries[static_cast<size_t>(i)]->name;
}
