/*
 * Checks that the allocators answer impossible sizes with one fixed message on standard error, and
 * that the caller's flags choose between a null result and the end of the process. The tests of
 * null results go through allocateCapturingStderr, so pointer and message are judged together,
 * while the aborting cases run as death tests. Blocks are released with std::free, so they have to
 * come from the malloc family.
 */
#include "base/Memory.h"

#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

namespace {

// Runs allocate with standard error captured; returns the block and the text.
template<typename Allocate>
std::pair<void *, std::string> allocateCapturingStderr(Allocate allocate)
{
    testing::internal::CaptureStderr();
    void *block = allocate();
    // Fetching the text also ends the capture, which must happen before the next call because
    // gtest allows one stderr capture at a time.
    return { block, testing::internal::GetCapturedStderr() };
}

TEST(MemoryTest, CheckedAllocationReportsBogusSizes)
{
    // 65536 x 65536 is 2^32, beyond INT_MAX and 0 when cut to 32 bits, so the product cannot
    // simply be computed and tested. A zero count is a silent null, whereas a zero size with a
    // positive count is reported.
    const struct
    {
        int count;
        int size;
        const char *message;
    } cases[] = {
        { -1, 4, "Bogus memory allocation size\n" },
        { 65536, 65536, "Bogus memory allocation size\n" },
        { 4, 0, "Bogus memory allocation size\n" },
        { 4, -8, "Bogus memory allocation size\n" },
        { 0, 4, "" },
    };
    for (const auto &c : cases) {
        auto [block, written] = allocateCapturingStderr([&] { return gmallocnChecked(c.count, c.size, true); });
        EXPECT_EQ(block, nullptr) << c.count << " x " << c.size;
        EXPECT_EQ(written, c.message) << c.count << " x " << c.size;
        auto [orNull, orNullWritten] = allocateCapturingStderr([&] { return gmallocnOrNull(c.count, c.size); });
        EXPECT_EQ(orNull, nullptr);
        EXPECT_EQ(orNullWritten, c.message);
    }
    EXPECT_EQ(gmallocnChecked(0, 4, false), nullptr);
}

TEST(MemoryTest, CheckedAllocationSucceeds)
{
    auto *block = static_cast<int *>(gmallocnChecked(16, sizeof(int)));
    ASSERT_NE(block, nullptr);
    // Marks the last of the 16 ints, so growing to 1024 must carry over the whole old block.
    block[15] = 7;
    block = static_cast<int *>(greallocnChecked(block, 1024, sizeof(int)));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block[15], 7);
    std::free(block);
    EXPECT_EQ(gmalloc(0), nullptr);
}

TEST(MemoryTest, ReallocationFailureFreesOnlyWhenAsked)
{
    void *block = gmalloc(8);
    auto [kept, written] = allocateCapturingStderr([&] { return greallocnChecked(block, -1, 4, true, false); });
    EXPECT_EQ(kept, nullptr);
    EXPECT_EQ(written, "Bogus memory allocation size\n");
    // block is still ours; the failing call with freeOnFailure releases it
    // (leak checking would flag it otherwise).
    auto [freed, freedWritten] = allocateCapturingStderr([&] { return greallocnChecked(block, INT_MAX, 2, true, true); });
    EXPECT_EQ(freed, nullptr);
    EXPECT_EQ(freedWritten, "Bogus memory allocation size\n");

    void *another = gmalloc(8);
    // Nothing frees the block afterwards, so the call with count zero has to release it.
    EXPECT_EQ(greallocnChecked(another, 0, 4, false, true), nullptr);
}

TEST(MemoryDeathTest, BogusSizesAbortUnlessAskedNotTo)
{
    EXPECT_DEATH(gmallocnChecked(-1, 4, false), "Bogus memory allocation size");
    EXPECT_DEATH(greallocnChecked(nullptr, 65536, 65536, false, false), "Bogus memory allocation size");
    EXPECT_DEATH(copyStringN("abc", -1), "Bogus memory allocation size");
}

TEST(MemoryTest, CopyStringMakesTerminatedCopies)
{
    char *copy = copyString("hello");
    EXPECT_STREQ(copy, "hello");
    std::free(copy);
    char *prefix = copyStringN("hello", 3);
    EXPECT_STREQ(prefix, "hel");
    std::free(prefix);
    // A zero length still gives an allocated string holding just the terminator, unlike
    // gmalloc(0).
    char *empty = copyStringN("", 0);
    EXPECT_STREQ(empty, "");
    std::free(empty);
}

} // namespace
