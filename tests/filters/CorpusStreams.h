#pragma once

#include <cctype>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "tests/filters/FilterTestData.h"
#include "tests/support/ToolRunner.h"

// Finding the streams of a filter in the corpus files and extracting them
// with qpdf.
namespace corpus {

using test::Bytes;

inline std::string readFile(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// The number of the object whose "N G obj" header comes last before pos, or
// -1.
inline int objectBefore(const std::string &file, size_t pos)
{
    for (size_t at = file.rfind(" obj", pos); at != std::string::npos && at > 0; at = file.rfind(" obj", at - 1)) {
        size_t i = at;
        auto skipDigits = [&]() {
            const size_t end = i;
            while (i > 0 && std::isdigit(static_cast<unsigned char>(file[i - 1]))) {
                --i;
            }
            return i < end;
        };
        if (skipDigits() && i > 0 && file[i - 1] == ' ') {
            --i;
            while (i > 0 && file[i - 1] == ' ') {
                --i;
            }
            const size_t numEnd = i;
            if (skipDigits()) {
                return std::stoi(file.substr(i, numEnd - i));
            }
        }
        if (pos - at > 4096) {
            break;
        }
    }
    return -1;
}

// Objects whose dictionary names the filter (as "/Name"): stream
// dictionaries are never inside object streams, so the file text shows them,
// after "N G obj".
inline std::set<int> objectsNaming(const std::string &file, const std::string &filter)
{
    std::set<int> objects;
    for (size_t pos = file.find(filter); pos != std::string::npos; pos = file.find(filter, pos + 1)) {
        const int object = objectBefore(file, pos);
        if (object >= 0) {
            objects.insert(object);
        }
    }
    return objects;
}

inline Bytes qpdfRaw(const std::string &file, int object, int *status)
{
    const std::string out = runTool("qpdf --show-object=" + std::to_string(object) + " --raw-stream-data " + shellQuote(file) + " 2>/dev/null", status);
    return Bytes(out.begin(), out.end());
}

// The object's dictionary as qpdf prints it.
inline std::string qpdfObject(const std::string &file, int object, int *status)
{
    return runTool("qpdf --show-object=" + std::to_string(object) + " " + shellQuote(file) + " 2>/dev/null", status);
}

} // namespace corpus
