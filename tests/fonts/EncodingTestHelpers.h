#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

// A temporary directory, removed with everything in it at the end of the test.
class TempDir
{
public:
    TempDir()
    {
        char name[] = "/tmp/veldrin-encodingsXXXXXX";
        path_ = mkdtemp(name) ? name : "";
    }
    ~TempDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::string &path() const { return path_; }

    // Writes a file below the directory, creating its folders.
    std::string write(const std::string &relative, const std::string &contents) const
    {
        const std::filesystem::path file = std::filesystem::path(path_) / relative;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << contents;
        return file.string();
    }

private:
    std::string path_;
};

// The data directory that the test build makes from the reference tables.
inline std::string testDataDir()
{
    return VELDRIN_TEST_DATA_DIR;
}
