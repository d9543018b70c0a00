#pragma once

#include <cstddef>

#include "base/Export.h"

// Allocation helpers with uniform failure handling. Exhausted memory and
// impossible sizes are fatal ("Out of memory", "Bogus memory allocation size"
// on standard error, then abort) unless a checked variant is asked not to
// abort; those return null instead. Blocks are released with std::free.

// A new block of size bytes; null for size 0. Sizes above INT_MAX are bogus.
VELDRIN_EXPORT void *gmalloc(size_t size);

// A block of count * size bytes; null for count 0. A negative count, a size
// of 0 or less, or a product that does not fit in an int is a bogus size.
VELDRIN_EXPORT void *gmallocnChecked(int count, int size, bool noAbort = false);

// Like gmallocnChecked, with the block zeroed. Large blocks come as fresh
// zero pages, so memory that is never written is never touched.
void *gmallocnZeroed(int count, int size, bool noAbort = false);

// Like gmallocnChecked, but always returns null on failure.
VELDRIN_EXPORT void *gmallocnOrNull(int count, int size);

// Resizes block to count * size bytes (allocates when block is null). Count 0
// gives null, freeing the old block only when freeOnFailure is set.
VELDRIN_EXPORT void *greallocnChecked(void *block, int count, int size, bool noAbort = false, bool freeOnFailure = false);

// NUL-terminated copies in gmalloc blocks.
VELDRIN_EXPORT char *copyString(const char *text);
VELDRIN_EXPORT char *copyStringN(const char *bytes, int n);
