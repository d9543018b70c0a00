#include "base/GooFile.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <string>

#include <fcntl.h>
#include <sys/types.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

// The build names the target it is for (scripts/test-armhf says "armhf"),
// so a cross build that silently fell back to the host compiler, or ran
// its tests outside the emulator, fails here at once.
TEST(TargetAbiTest, IsTheOneTheBuildIsFor)
{
    const std::string target = VELDRIN_TEST_TARGET;
    if (target == "armhf") {
        EXPECT_EQ(sizeof(long), 4u);
        EXPECT_EQ(sizeof(void *), 4u);
        EXPECT_EQ(sizeof(size_t), 4u);
        EXPECT_EQ(CHAR_MIN, 0) << "char is unsigned on ARM";
        EXPECT_EQ(__BYTE_ORDER__, __ORDER_LITTLE_ENDIAN__);
        struct utsname machine;
        ASSERT_EQ(uname(&machine), 0);
        EXPECT_EQ(std::string(machine.machine).substr(0, 3), "arm") << machine.machine;
    } else {
        EXPECT_EQ(target, "") << "no checks for this target";
    }
    // File offsets are 64 bits whatever long and pointers are.
    EXPECT_EQ(sizeof(off_t), 8u);
    EXPECT_EQ(maxFileOffset(), INT64_MAX);
}

// A sparse file with a byte past 4 GiB: the positional reads, the size and
// the stdio seeks all reach it.
TEST(TargetAbiTest, FileOffsetsPastFourGiB)
{
    char name[] = "/tmp/veldrin-offsets-XXXXXX";
    const int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    const long long far = (5LL << 30) + 3;
    ASSERT_EQ(pwrite(fd, "Z", 1, static_cast<off_t>(far)), 1) << "the file system must allow sparse files of 5 GiB";
    close(fd);

    auto file = GooFile::open(std::string(name));
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->size(), far + 1);
    char byte = 0;
    EXPECT_EQ(file->read(&byte, 1, far), 1);
    EXPECT_EQ(byte, 'Z');

    FILE *stdioFile = std::fopen(name, "rb");
    ASSERT_NE(stdioFile, nullptr);
    EXPECT_EQ(Gfseek(stdioFile, far, SEEK_SET), 0);
    EXPECT_EQ(Gftell(stdioFile), far);
    EXPECT_EQ(std::fgetc(stdioFile), 'Z');
    std::fclose(stdioFile);
    std::remove(name);
}

} // namespace
