#pragma once

#include <cstddef>
#include <cstring>

// The slot of a virtual member function in its class's vtable. Under the
// Itanium C++ ABI a pointer to a virtual member holds 1 + the slot's byte
// offset; slots 0 and 1 are the two destructor entries.
template<typename M>
std::ptrdiff_t slotOf(M member)
{
    static_assert(sizeof(M) == 2 * sizeof(void *));
    std::ptrdiff_t words[2];
    std::memcpy(words, &member, sizeof member);
    return (words[0] - 1) / static_cast<std::ptrdiff_t>(sizeof(void *));
}
