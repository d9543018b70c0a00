/*
 * Stores the elements of a PDF array and hands them out either as stored or resolved through xref.
 * copy and deepCopy share copyElements; changes and copying take the mutex, while the lookups
 * check the index and read without it.
 */
#include "syntax/Array.h"

#include <mutex>

Array::Array(XRef *xrefA) : xref(xrefA), ref(1) { }

Array::~Array() = default;

Array *Array::copyElements(XRef *xrefA, bool deep) const
{
    std::scoped_lock locker(mutex);
    // The new array starts with a reference count of 1, which belongs to the caller.
    auto *result = new Array(xrefA);
    result->elems.reserve(elems.size());
    for (const Object &elem : elems) {
        result->elems.push_back(deep ? elem.deepCopy() : elem.copy());
    }
    return result;
}

Array *Array::copy(XRef *xrefA) const
{
    return copyElements(xrefA, false);
}

Array *Array::deepCopy() const
{
    return copyElements(xref, true);
}

void Array::add(Object &&elem)
{
    std::scoped_lock locker(mutex);
    elems.push_back(std::move(elem));
}

void Array::remove(int i)
{
    std::scoped_lock locker(mutex);
    if (i < 0 || i >= getLength()) {
        return;
    }
    elems.erase(elems.begin() + i);
}

Object Array::get(int i, int recursion) const
{
    if (i < 0 || i >= getLength()) {
        return Object::null();
    }
    return elems[static_cast<size_t>(i)].fetch(xref, recursion);
}

Object Array::get(int i, Ref *returnRef, int recursion) const
{
    if (i < 0 || i >= getLength()) {
        *returnRef = Ref::INVALID();
        return Object::null();
    }
    const Object &elem = elems[static_cast<size_t>(i)];
    *returnRef = elem.isRef() ? elem.getRef() : Ref::INVALID();
    return elem.fetch(xref, recursion);
}

const Object &Array::getNF(int i) const
{
    if (i < 0 || i >= getLength()) {
        return Object::sharedNull();
    }
    // The reference points into the vector, so a later add or remove can leave it dangling.
    return elems[static_cast<size_t>(i)];
}

bool Array::getString(int i, GooString *string) const
{
    // A reference to a string is not followed: it gives false and leaves *string alone.
    const Object &elem = getNF(i);
    if (!elem.isString()) {
        return false;
    }
    string->assign(*elem.getString());
    return true;
}
