#pragma once

#include <filesystem>
#include <string>

// Temporary files of tests, all under one directory of the test process, so
// that tests run in parallel never share names and nothing outlives the run.

// The process's directory under the test temp directory, created on first
// use and removed with everything in it at exit.
std::string processTempDir();

// A path named name in the process's directory (the file is not created).
std::string tempPath(const std::string &name);

// A file of its own holding contents, removed with the object.
class TempFile
{
public:
    explicit TempFile(const std::string &contents = {});
    ~TempFile();
    TempFile(const TempFile &) = delete;
    TempFile &operator=(const TempFile &) = delete;

    const std::string &path() const { return filePath; }

private:
    std::string filePath;
};

// A directory of its own, removed with everything in it.
class TempDir
{
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::string &path() const { return dirPath; }
    std::filesystem::path operator/(const std::string &name) const { return std::filesystem::path(dirPath) / name; }
    // Writes a file below the directory, creating its folders; its path.
    std::string write(const std::string &relative, const std::string &contents) const;

private:
    std::string dirPath;
};
