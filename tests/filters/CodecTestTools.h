#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/TempFiles.h"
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

}
