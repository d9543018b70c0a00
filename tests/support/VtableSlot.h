#pragma once

#include <cstddef>
#include <cstring>

// The vtable slot of a virtual member function, for tests that pin a
// class's virtual-slot order. A pointer to a virtual member is two words.
// Under the Itanium C++ ABI the first holds 1 + the slot's byte offset; ARM's
// variant of it (32- and 64-bit) keeps the slot's byte offset there and marks
// the pointer virtual in the low bit of the second word instead, since
// function addresses may be odd there (Thumb code).
template<typename M>
std::ptrdiff_t slotOf(M member)
{
    static_assert(sizeof(M) == 2 * sizeof(void *));
    std::ptrdiff_t words[2];
    std::memcpy(words, &member, sizeof member);
#if defined(__arm__) || defined(__aarch64__)
    return words[0] / static_cast<std::ptrdiff_t>(sizeof(void *));
#else
    return (words[0] - 1) / static_cast<std::ptrdiff_t>(sizeof(void *));
#endif
}
