#pragma once

#include "base/Export.h"
#include "syntax/Object.h"

// Placeholder cross-reference table with only what objects and dictionaries
// need; the table proper replaces it.
class VELDRIN_EXPORT XRef
{
public:
    XRef() = default;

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
};
