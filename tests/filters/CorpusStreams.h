/*
 * Finds the streams of a given filter in PDF files and fetches their dictionaries and undecoded
 * data through the qpdf program. The search works on the raw file text: each mention of the filter
 * name is traced back to the object header before it, which gives candidate object numbers. For
 * CCITT streams qpdf's view of each candidate then decides, and its dictionary text supplies the
 * decoding parameters.
 */
#pragma once

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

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
    // Walks back over each " obj" and reads the two numbers in front of it from right to left. For
    // "12 0 obj" it passes the 0 and the space, then returns 12. The test at > 0 keeps at - 1 from
    // wrapping round.
    for (size_t at = file.rfind(" obj", pos); at != std::string::npos && at > 0; at = file.rfind(" obj", at - 1)) {
        size_t i = at;
        // Moves i back over digits and tells whether there was at least one.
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
        // Stops the search after a rejected match more than 4096 bytes back. The test comes last,
        // so the nearest header is accepted at whatever distance.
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
    // A set, so an object that names the filter twice is listed once, and callers get the numbers
    // in ascending order.
    std::set<int> objects;
    for (size_t pos = file.find(filter); pos != std::string::npos; pos = file.find(filter, pos + 1)) {
        const int object = objectBefore(file, pos);
        if (object >= 0) {
            objects.insert(object);
        }
    }
    return objects;
}

// Returns the data as stored, with no filter undone. The caller must look at status, because a
// failed call can still return bytes.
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

// A stream whose one filter is CCITTFaxDecode, with the parameters of its
// DecodeParms (read from qpdf's text of the dictionary).
struct FaxStream
{
    std::string file;
    int object = 0;
    Bytes coded;
    int k = 0;
    int columns = 1728;
    int rows = 0;
    bool endOfLine = false;
    bool byteAlign = false;
    bool endOfBlock = true;
    bool blackIs1 = false;
};

inline std::vector<FaxStream> findFaxStreams(const std::filesystem::path &root)
{
    std::vector<FaxStream> streams;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(root)) {
        // The comparison is case-sensitive, so a file ending in ".PDF" is passed over.
        if (entry.path().extension() != ".pdf") {
            continue;
        }
        const std::string file = readFile(entry.path());
        for (int object : objectsNaming(file, "/CCITTFaxDecode")) {
            int status = 0;
            const std::string dict = qpdfObject(entry.path().string(), object, &status);
            auto count = [&](const char *text) {
                int n = 0;
                for (size_t at = dict.find(text); at != std::string::npos; at = dict.find(text, at + 1)) {
                    ++n;
                }
                return n;
            };
            // Counts filters by the word Decode. One fax filter with DecodeParms gives 2 - 1 = 1
            // and is kept; a Flate filter in front gives 3 - 1 = 2 and is skipped. A Decode array
            // adds one too, so such images are also left out.
            if (status != 0 || dict.find("/CCITTFaxDecode") == std::string::npos || count("Decode") - count("DecodeParms") != 1) {
                continue;
            }
            // The keys end in a space, so atoi starts at the number and a longer name beginning
            // with the same letters does not match.
            auto param = [&](const char *key, int fallback) {
                const size_t at = dict.find(key);
                return at == std::string::npos ? fallback : std::atoi(dict.c_str() + at + std::strlen(key));
            };
            // A key that is present with something other than " true" after it gives false,
            // whatever the fallback is.
            auto flag = [&](const char *key, bool fallback) {
                const size_t at = dict.find(key);
                return at == std::string::npos ? fallback : dict.compare(at + std::strlen(key), 5, " true") == 0;
            };
            FaxStream s;
            s.file = entry.path().string();
            s.object = object;
            s.coded = qpdfRaw(s.file, object, &status);
            s.k = param("/K ", 0);
            s.columns = param("/Columns ", 1728);
            s.rows = param("/Rows ", 0);
            s.endOfLine = flag("/EndOfLine", false);
            s.byteAlign = flag("/EncodedByteAlign", false);
            s.endOfBlock = flag("/EndOfBlock", true);
            s.blackIs1 = flag("/BlackIs1", false);
            // status now belongs to the qpdfRaw call, so streams whose data could not be extracted
            // are dropped.
            if (status == 0) {
                streams.push_back(std::move(s));
            }
        }
    }
    return streams;
}

} // namespace corpus
