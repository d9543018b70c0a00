/*
 * Wraps the C allocator so that failures are handled in one way. Requests given as count times
 * size pass one range check before the C library is called, and failures end in one of two
 * reporters, which abort or hand back null. The string copies build on the plain allocator, whose
 * failures abort, so they use their block without testing it.
 */
#include "base/Memory.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void *reportOutOfMemory(bool noAbort)
{
    std::fputs("Out of memory\n", stderr);
    if (!noAbort) {
        std::abort();
    }
    return nullptr;
}

void *reportBogusSize(bool noAbort)
{
    std::fputs("Bogus memory allocation size\n", stderr);
    if (!noAbort) {
        std::abort();
    }
    return nullptr;
}

// The byte count of count * size, or -1 when the request is bogus.
long long checkedByteCount(int count, int size)
{
    if (count < 0 || size <= 0) {
        return -1;
    }
    // Widening before the multiplication keeps it from overflowing: 70000 * 70000 gives
    // 4900000000, which is then rejected as above INT_MAX.
    const long long bytes = static_cast<long long>(count) * size;
    return bytes > INT_MAX ? -1 : bytes;
}

} // namespace

void *gmalloc(size_t size)
{
    if (size == 0) {
        return nullptr;
    }
    if (size > static_cast<size_t>(INT_MAX)) {
        return reportBogusSize(false);
    }
    void *block = std::malloc(size);
    return block ? block : reportOutOfMemory(false);
}

void *gmallocnChecked(int count, int size, bool noAbort)
{
    if (count == 0) {
        return nullptr;
    }
    const long long bytes = checkedByteCount(count, size);
    if (bytes < 0) {
        return reportBogusSize(noAbort);
    }
    void *block = std::malloc(static_cast<size_t>(bytes));
    return block ? block : reportOutOfMemory(noAbort);
}

void *gmallocnZeroed(int count, int size, bool noAbort)
{
    if (count == 0) {
        return nullptr;
    }
    const long long bytes = checkedByteCount(count, size);
    if (bytes < 0) {
        return reportBogusSize(noAbort);
    }
    void *block = std::calloc(static_cast<size_t>(bytes), 1);
    return block ? block : reportOutOfMemory(noAbort);
}

void *gmallocnOrNull(int count, int size)
{
    return gmallocnChecked(count, size, true);
}

// A caller that leaves freeOnFailure unset still owns the old block when null comes back.
void *greallocnChecked(void *block, int count, int size, bool noAbort, bool freeOnFailure)
{
    if (count == 0) {
        if (freeOnFailure) {
            std::free(block);
        }
        return nullptr;
    }
    const long long bytes = checkedByteCount(count, size);
    if (bytes < 0) {
        // Without noAbort the report ends the process, so freeing matters only when the caller
        // will see null.
        if (freeOnFailure && noAbort) {
            std::free(block);
        }
        return reportBogusSize(noAbort);
    }
    void *resized = std::realloc(block, static_cast<size_t>(bytes));
    if (!resized) {
        if (freeOnFailure && noAbort) {
            std::free(block);
        }
        return reportOutOfMemory(noAbort);
    }
    return resized;
}

namespace {

char *copyBytes(const char *bytes, size_t n)
{
    // The extra byte for the terminator keeps the size above 0, so gmalloc cannot return null
    // here.
    char *copy = static_cast<char *>(gmalloc(n + 1));
    std::memcpy(copy, bytes, n);
    copy[n] = '\0';
    return copy;
}

} // namespace

char *copyString(const char *text)
{
    return copyBytes(text, std::strlen(text));
}

char *copyStringN(const char *bytes, int n)
{
    if (n < 0) {
        // Aborts, so a negative length never reaches the cast to size_t.
        reportBogusSize(false);
    }
    return copyBytes(bytes, static_cast<size_t>(n));
}
