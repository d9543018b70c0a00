/*
 * Exercises file access, path editing and number parsing against real temporary files. Most tests
 * write known bytes through a TempFile, open them by path, and compare what comes back with values
 * worked out by hand. The last test changes process-wide state, the numeric locale and an
 * environment variable, and so puts both back before it ends. The others keep their state in local
 * objects and streams they close themselves.
 */
#include "base/GooFile.h"

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/GooString.h"
#include "tests/support/TempFiles.h"

namespace {

TEST(GooFileTest, PositionalReadsAndSize)
{
    TempFile file("0123456789");
    auto goo = GooFile::open(file.path());
    ASSERT_NE(goo, nullptr);
    EXPECT_EQ(goo->size(), 10);
    char buffer[8] = {};
    EXPECT_EQ(goo->read(buffer, 3, 4), 3);
    EXPECT_EQ(std::string(buffer, 3), "456");
    // Asks for 8 bytes at offset 8 of a 10-byte file, so only the last two arrive. A short count
    // is a normal result, while offset 10 gives 0 and a negative offset gives -1.
    EXPECT_EQ(goo->read(buffer, 8, 8), 2);
    EXPECT_EQ(std::string(buffer, 2), "89");
    EXPECT_EQ(goo->read(buffer, 3, 10), 0);
    EXPECT_EQ(goo->read(buffer, 3, -1), -1);
}

TEST(GooFileTest, OpenFailsSoftly)
{
    EXPECT_EQ(GooFile::open(std::string("/nonexistent/veldrin/file")), nullptr);
    // A failed open elsewhere can hand its -1 straight on, and the result is a null pointer here
    // too.
    EXPECT_EQ(GooFile::open(-1), nullptr);
    EXPECT_EQ(openFile("/nonexistent/veldrin/file", "rb"), nullptr);
}

TEST(GooFileTest, DescriptorsAreCloseOnExec)
{
    TempFile file("x");
    FILE *stream = openFile(file.path().c_str(), "rb");
    ASSERT_NE(stream, nullptr);
    // F_GETFD returns the descriptor flags. With FD_CLOEXEC set, a program started through exec
    // does not inherit the open file.
    EXPECT_TRUE(fcntl(fileno(stream), F_GETFD) & FD_CLOEXEC);
    std::fclose(stream);
    const int fd = openFileDescriptor(file.path().c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
    auto goo = GooFile::open(fd);
    ASSERT_NE(goo, nullptr);
}

TEST(GooFileTest, NoticesModificationAfterOpen)
{
    TempFile file("original");
    auto goo = GooFile::open(file.path());
    ASSERT_NE(goo, nullptr);
    EXPECT_FALSE(goo->modificationTimeChangedSinceOpen());

    FILE *rewrite = std::fopen(file.path().c_str(), "wb");
    ASSERT_NE(rewrite, nullptr);
    std::fputs("rewritten", rewrite);
    std::fclose(rewrite);
    struct stat info;
    ASSERT_EQ(stat(file.path().c_str(), &info), 0);
    struct timespec later[2] = { info.st_atim, info.st_mtim };
    // The rewrite may land within the same timestamp step as the first write, so the modification
    // time is pushed ten seconds ahead to make the change certain to show. In the array, access
    // time comes first and modification time second.
    later[1].tv_sec += 10;
    ASSERT_EQ(utimensat(AT_FDCWD, file.path().c_str(), later, 0), 0);
    EXPECT_TRUE(goo->modificationTimeChangedSinceOpen());
}

TEST(GooFileTest, GetLineKeepsLineEnds)
{
    // Holds all three line ends: "\r\n" counts as one end, a lone "\r" or "\n" as one each. The
    // final "\r" has nothing after it, which checks that looking for a following "\n" copes with
    // end of file.
    TempFile file("ab\r\ncd\ref\ngh\r");
    FILE *stream = openFile(file.path().c_str(), "rb");
    ASSERT_NE(stream, nullptr);
    char buffer[16];
    const char *expected[] = { "ab\r\n", "cd\r", "ef\n", "gh\r" };
    for (const char *line : expected) {
        ASSERT_NE(getLine(buffer, sizeof(buffer), stream), nullptr);
        EXPECT_STREQ(buffer, line);
    }
    EXPECT_EQ(getLine(buffer, sizeof(buffer), stream), nullptr);
    std::fclose(stream);
}

TEST(GooFileTest, GetLineLeavesLineFeedWithoutRoom)
{
    TempFile file("ab\r\nxyz");
    FILE *stream = openFile(file.path().c_str(), "rb");
    ASSERT_NE(stream, nullptr);
    // Room for three characters and the terminator. "ab\r" fills it, so the "\n" has to stay in
    // the stream and comes back as a line of its own. No byte is lost, and "xyz" then fills the
    // buffer without a line end.
    char buffer[4];
    ASSERT_NE(getLine(buffer, 4, stream), nullptr);
    EXPECT_STREQ(buffer, "ab\r");
    ASSERT_NE(getLine(buffer, 4, stream), nullptr);
    EXPECT_STREQ(buffer, "\n");
    ASSERT_NE(getLine(buffer, 4, stream), nullptr);
    EXPECT_STREQ(buffer, "xyz");
    std::fclose(stream);
}

TEST(GooFileTest, AppendToPath)
{
    const struct
    {
        const char *path;
        const char *component;
        const char *expected;
    } cases[] = {
        { "/usr/share", "..", "/usr" }, { "/usr", "..", "/" },   { "share", "..", ".." },           { "/usr/", "fonts", "/usr/fonts" },
        { "/usr", "fonts", "/usr/fonts" }, { "", "fonts", "fonts" }, { "/usr", ".", "/usr" },        { "/", "..", "/" },
        { "a/b/", "..", "a" },          { "", "..", ".." },        { "/usr/share/", "..", "/usr" },
    };
    // ".." takes off the last component, so "/usr/share" becomes "/usr", but the root stays "/". A
    // relative path with nothing left to remove becomes "..", and "." changes nothing. A trailing
    // slash is neither doubled nor counted as a component.
    for (const auto &c : cases) {
        GooString path(c.path);
        EXPECT_EQ(appendToPath(&path, c.component), &path);
        EXPECT_EQ(path, c.expected) << c.path << " + " << c.component;
    }
}

TEST(GooFileTest, Basename)
{
    EXPECT_EQ(gbasename("/usr/share/fonts/a.pfb"), "a.pfb");
    EXPECT_EQ(gbasename("plain"), "plain");
}

TEST(GooFileTest, SeekAndTell)
{
    TempFile file("0123456789");
    FILE *stream = openFile(file.path().c_str(), "rb");
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(Gfseek(stream, 6, SEEK_SET), 0);
    EXPECT_EQ(Gftell(stream), 6);
    EXPECT_EQ(std::fgetc(stream), '6');
    EXPECT_EQ(Gfseek(stream, -1, SEEK_END), 0);
    EXPECT_EQ(Gftell(stream), 9);
    // The largest signed 32-bit value is the least that is accepted as the offset limit.
    EXPECT_GE(maxFileOffset(), 2147483647LL);
    std::fclose(stream);
}

// Builds a locale whose decimal point is a comma in a private directory, since
// build hosts rarely have one installed.
std::string makeCommaLocale(const std::string &directory)
{
    std::filesystem::create_directories(directory);
    const std::string command = "localedef -i de_DE -f UTF-8 " + directory + "/de_DE.UTF-8 >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) {
        return {};
    }
    // Set only once localedef has succeeded, and before the caller tries setlocale again, since
    // the C library looks in this directory for the new locale.
    setenv("LOCPATH", directory.c_str(), 1);
    return "de_DE.UTF-8";
}

TEST(GooFileTest, NumbersIgnoreTheLocale)
{
    // Copied into a string because the next setlocale call may overwrite the storage behind the
    // returned pointer.
    const std::string previous = std::setlocale(LC_NUMERIC, nullptr);
    const char *commaLocale = std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    // The process id keeps test processes that run at the same time out of each other's directory.
    const std::string directory = "/tmp/veldrin-locale-" + std::to_string(getpid());
    if (!commaLocale) {
        const std::string built = makeCommaLocale(directory);
        commaLocale = built.empty() ? nullptr : std::setlocale(LC_NUMERIC, built.c_str());
    }
    // A locale that loads but keeps the point as its decimal mark would prove nothing, so the mark
    // itself is checked.
    if (!commaLocale || std::string(localeconv()->decimal_point) != ",") {
        std::setlocale(LC_NUMERIC, previous.c_str());
        std::filesystem::remove_all(directory);
        GTEST_SKIP() << "no locale with a comma decimal point could be installed (localedef with de_DE failed)";
    }

    EXPECT_EQ(gatof("1.5"), 1.5);
    EXPECT_EQ(gatof("  -2.25e1"), -22.5);
    char *end = nullptr;
    const char *text = "3.75 rest";
    EXPECT_EQ(strtodIgnoringLocale(text, &end), 3.75);
    // Parsing stops after the four characters of "3.75". When no number is found, as with "x1",
    // the end pointer equals the start, which tells a failed parse from a real 0.
    EXPECT_EQ(end, text + 4);
    const char *noNumber = "x1";
    EXPECT_EQ(strtodIgnoringLocale(noNumber, &end), 0);
    EXPECT_EQ(end, noNumber);

    std::setlocale(LC_NUMERIC, previous.c_str());
    unsetenv("LOCPATH");
    std::filesystem::remove_all(directory);
}

} // namespace
