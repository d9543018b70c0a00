#pragma once

#include <atomic>
#include <vector>

#include "base/Export.h"
#include "base/SmallRecursiveMutex.h"
#include "syntax/Object.h"

// A reference-counted PDF array. Writers lock the array's mutex, readers do
// not: an array being modified must not be read on another thread.
class VELDRIN_EXPORT Array
{
public:
    explicit Array(XRef *xrefA);
    ~Array();
    Array(const Array &) = delete;
    Array &operator=(const Array &) = delete;

    int getLength() const { return static_cast<int>(elems.size()); }
    XRef *getXRef() const { return xref; }

    // A new array bound to xrefA with copies of the elements (nested
    // containers shared).
    Array *copy(XRef *xrefA) const;
    // A new array bound to the same xref, nested containers copied too.
    Array *deepCopy() const;

    // Appends by move; elem becomes dead.
    void add(Object &&elem);
    // Erases element i; an index out of range is ignored.
    void remove(int i);

    // Element i resolved through the array's xref; null when out of range.
    Object get(int i, int recursion = 0) const;
    // As get, and *returnRef is the element's Ref when it is a reference,
    // else (-1, -1).
    Object get(int i, Ref *returnRef, int recursion = 0) const;
    // The stored element; out of range gives a shared static null Object.
    const Object &getNF(int i) const;
    // Replaces *string by element i when it is a string.
    bool getString(int i, GooString *string) const;

    void incRef() { ref.fetch_add(1); }

private:
    friend class Object;

    int decRef() { return ref.fetch_sub(1) - 1; }
    Array *copyElements(XRef *xrefA, bool deep) const;

    XRef *xref;
    std::vector<Object> elems;
    std::atomic_int ref;
    mutable SmallRecursiveMutex mutex;
};
