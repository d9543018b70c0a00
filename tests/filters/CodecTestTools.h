#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/ToolRunner.h"

// Files and tools for the image codec tests, which make their inputs with
// reference encoders and check the output against reference decoders.
namespace test {

inline bool toolAvailable(const std::string &name)
{
    int status;
    runTool("command -v " + name + " > /dev/null 2>&1", &status);
    return status == 0;
}

inline std::vector<unsigned char> readFile(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::filesystem::path &path, const std::vector<unsigned char> &data)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(data.data()), static_cast<std::streamsize>(data.size()));
}

// A private directory, removed with everything in it.
class TempDir
{
public:
    TempDir()
    {
        char pattern[] = "/tmp/veldrin-codec-XXXXXX";
        if (mkdtemp(pattern)) {
            path = pattern;
        }
    }
    ~TempDir()
    {
        if (!path.empty()) {
            std::filesystem::remove_all(path);
        }
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    std::filesystem::path operator/(const std::string &name) const { return path / name; }

    std::filesystem::path path;
};

}
