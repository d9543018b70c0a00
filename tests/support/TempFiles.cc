/*
 * Gives tests scratch files and directories under one directory named after the process id. Each
 * helper goes through processTempDir(), whose first call creates that directory and registers its
 * removal at exit. TempFile and TempDir then ask the system for a unique name inside it, and their
 * destructors delete what they made. A failed creation leaves the stored path empty, which the
 * destructors take as nothing to remove.
 */
#include "tests/support/TempFiles.h"

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>
#include <unistd.h>

namespace {

std::string processDirName()
{
    std::string dir = testing::TempDir();
    if (!dir.empty() && dir.back() == '/') {
        dir.pop_back();
    }
    return dir + "/veldrin-" + std::to_string(getpid());
}

} // namespace

std::string processTempDir()
{
    // The static initialiser runs once even with several threads, so the exit handler is
    // registered a single time.
    static const bool created = [] {
        std::filesystem::create_directories(processDirName());
        std::atexit([] {
            // The error_code overload reports failure without throwing, since an exception leaving
            // an exit handler would terminate the process.
            std::error_code ignored;
            std::filesystem::remove_all(processDirName(), ignored);
        });
        return true;
    }();
    (void)created;
    return processDirName();
}

std::string tempPath(const std::string &name)
{
    return processTempDir() + "/" + name;
}

TempFile::TempFile(const std::string &contents)
{
    std::string pattern = processTempDir() + "/file-XXXXXX";
    // mkstemp replaces the X characters in place, so pattern holds the real name afterwards.
    const int fd = mkstemp(pattern.data());
    EXPECT_GE(fd, 0) << "cannot create a file in " << processTempDir();
    if (fd < 0) {
        return;
    }
    filePath = pattern;
    EXPECT_EQ(::write(fd, contents.data(), contents.size()), static_cast<ssize_t>(contents.size()));
    ::close(fd);
}

TempFile::~TempFile()
{
    if (!filePath.empty()) {
        ::unlink(filePath.c_str());
    }
}

TempDir::TempDir()
{
    std::string pattern = processTempDir() + "/dir-XXXXXX";
    if (mkdtemp(pattern.data())) {
        dirPath = pattern;
    }
    EXPECT_FALSE(dirPath.empty()) << "cannot create a directory in " << processTempDir();
}

TempDir::~TempDir()
{
    if (!dirPath.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(dirPath, ignored);
    }
}

std::string TempDir::write(const std::string &relative, const std::string &contents) const
{
    const std::filesystem::path file = std::filesystem::path(dirPath) / relative;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << contents;
    return file.string();
}
