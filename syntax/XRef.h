#pragma once

#include "base/Export.h"
#include "syntax/Object.h"

enum XRefEntryType
{
    xrefEntryFree = 0,
    xrefEntryUncompressed = 1,
    xrefEntryCompressed = 2,
    xrefEntryNone = 3,
};

struct XRefEntry
{
    enum Flag
    {
        Updated = 1,
        Parsing = 2,
        Unencrypted = 4,
        DontRewrite = 8,
    };

    long long offset = -1;
    int gen = 0;
    XRefEntryType type = xrefEntryNone;
    int flags = 0;
    Object obj;

    bool getFlag(Flag flag) const { return (flags & flag) != 0; }
    void setFlag(Flag flag, bool value) { flags = value ? (flags | flag) : (flags & ~flag); }
};

// Placeholder cross-reference table with only what objects, dictionaries and
// the parser need; the table proper replaces it.
class VELDRIN_EXPORT XRef
{
public:
    XRef() = default;

    // The number of object numbers known.
    int getNumObjects() const { return 0; }
    XRefEntry *getEntry(int /*num*/, bool /*complainIfMissing*/ = true) { return &dummyEntry; }
    // The number of the object whose recorded offset is the greatest below
    // offset; -1 for an empty table.
    int getNumEntry(long long /*offset*/) const { return -1; }
    // The smallest stream end recorded by reconstruction at or after
    // streamStart; false when none is known.
    bool getStreamEnd(long long /*streamStart*/, long long * /*streamEnd*/) const { return false; }

    Object fetch(Ref ref, int recursion = 0) { return fetch(ref.num, ref.gen, recursion); }
    Object fetch(int /*num*/, int /*gen*/, int /*recursion*/ = 0, long long *endPos = nullptr)
    {
        if (endPos) {
            *endPos = -1;
        }
        return Object::null();
    }

    bool isEncrypted() const { return encrypted; }
    bool isRefEncrypted(Ref /*ref*/) { return false; }

private:
    bool encrypted = false;
    XRefEntry dummyEntry;
};
