/*
 * Turns a Unicode value into the bytes of an output encoding, from one of three sources held in a
 * single variant: an owned range table, a borrowed one or a conversion function. A store request
 * for a name first searches the maps already parsed. On a miss, parse reads the encoding's text
 * file, putting outputs of up to four bytes into the range table and longer ones into a separate
 * list. Lookups then try the function, the ranges and the long entries in that order.
 */
#include "fonts/UnicodeMap.h"

#include <cstdlib>
#include <cstring>

#include "base/Error.h"
#include "base/GooFile.h"
#include "base/PSTokenizer.h"
#include "fonts/GlobalParams.h"

namespace {

// The tokens of a unicodeMap line, split at space, TAB, CR and LF.
std::vector<char *> splitLine(char *line)
{
    // The tokens point into line, where strtok_r overwrites separators with NULs, so they are
    // valid only while that buffer is unchanged.
    std::vector<char *> tokens;
    char *state = nullptr;
    for (char *token = strtok_r(line, " \t\r\n", &state); token; token = strtok_r(nullptr, " \t\r\n", &state)) {
        tokens.push_back(token);
    }
    return tokens;
}

unsigned int parseHex(const char *text)
{
    // strtoul stops at the first character that is no hex digit and yields 0 when there is none.
    return static_cast<unsigned int>(strtoul(text, nullptr, 16));
}

} // namespace

std::unique_ptr<UnicodeMap> UnicodeMap::parse(const std::string &encodingName)
{
    FILE *f = globalParams ? globalParams->getUnicodeMapFile(encodingName) : nullptr;
    if (!f) {
        error(syntaxError, -1, "Couldn't find unicodeMap file for the '{0:s}' encoding", encodingName.c_str());
        return nullptr;
    }

    auto map = std::make_unique<UnicodeMap>(encodingName);
    // This constructor stores the vector alternative, which std::get requires; it would throw for
    // the other two.
    auto &ranges = std::get<std::vector<UnicodeMapRange>>(map->data);
    char buf[256];
    int line = 1;
    while (getLine(buf, sizeof(buf), f)) {
        const std::vector<char *> tokens = splitLine(buf);
        if (tokens.size() >= 3 && strlen(tokens[2]) <= 9) {
            // Two hex digits make one output byte: "20 7e 20" becomes start 0x20, end 0x7e, code
            // 0x20, length 1.
            ranges.push_back({parseHex(tokens[0]), parseHex(tokens[1]), parseHex(tokens[2]), static_cast<unsigned int>(strlen(tokens[2]) / 2)});
        } else if (tokens.size() == 2 && strlen(tokens[1]) <= 9) {
            const Unicode u = parseHex(tokens[0]);
            ranges.push_back({u, u, parseHex(tokens[1]), static_cast<unsigned int>(strlen(tokens[1]) / 2)});
        } else if (tokens.size() == 2) {
            ExtendedEntry entry{parseHex(tokens[0]), {}};
            const size_t digits = strlen(tokens[1]);
            // Takes the digits in pairs, so "0102030405" gives five bytes; an unpaired last digit
            // is ignored.
            for (size_t i = 0; i + 1 < digits; i += 2) {
                unsigned int byte = 0;
                parseHexDigits(tokens[1] + i, 2, &byte);
                entry.bytes.push_back(static_cast<char>(byte));
            }
            map->extended.push_back(std::move(entry));
        } else {
            // A line of another shape is reported and skipped; the map is still returned with the
            // remaining lines.
            error(syntaxError, -1, "Bad line ({0:d}) in unicodeMap file for the '{1:s}' encoding", line, encodingName.c_str());
        }
        ++line;
    }
    fclose(f);
    return map;
}

UnicodeMap::UnicodeMap(const std::string &encodingNameA) : encodingName(encodingNameA), data(std::vector<UnicodeMapRange>()) { }

UnicodeMap::UnicodeMap(const char *encodingNameA, bool unicodeOutA, std::span<const UnicodeMapRange> rangesA)
    : encodingName(encodingNameA), unicodeOut(unicodeOutA), data(rangesA)
{
}

UnicodeMap::UnicodeMap(const char *encodingNameA, bool unicodeOutA, UnicodeMapFunc func) : encodingName(encodingNameA), unicodeOut(unicodeOutA), data(func) { }

UnicodeMap::UnicodeMap(UnicodeMap &&other) noexcept = default;

UnicodeMap &UnicodeMap::operator=(UnicodeMap &&other) noexcept = default;

UnicodeMap::~UnicodeMap() = default;

void UnicodeMap::swap(UnicodeMap &other) noexcept
{
    // A new data member must be swapped here too, or the two maps would end up mixed.
    std::swap(encodingName, other.encodingName);
    std::swap(unicodeOut, other.unicodeOut);
    std::swap(data, other.data);
    std::swap(extended, other.extended);
}

std::span<const UnicodeMapRange> UnicodeMap::ranges() const
{
    if (const auto *owned = std::get_if<std::vector<UnicodeMapRange>>(&data)) {
        return *owned;
    }
    if (const auto *borrowed = std::get_if<std::span<const UnicodeMapRange>>(&data)) {
        return *borrowed;
    }
    return {};
}

int UnicodeMap::mapUnicode(Unicode u, char *buf, int bufSize) const
{
    if (const auto *func = std::get_if<UnicodeMapFunc>(&data)) {
        return (*func)(u, buf, bufSize);
    }

    // Ranges come before the long entries, so a code point present in both gets its range output.
    if (const UnicodeMapRange *range = findUnicodeMapRange(ranges(), u)) {
        return writeUnicodeMapRange(*range, u, buf, bufSize);
    }

    for (const ExtendedEntry &entry : extended) {
        if (entry.u == u) {
            const int n = static_cast<int>(entry.bytes.size());
            if (n >= bufSize) {
                return 0;
            }
            memcpy(buf, entry.bytes.data(), n);
            return n;
        }
    }
    return 0;
}

const UnicodeMap *UnicodeMapStore::getUnicodeMap(const std::string &encodingName)
{
    for (const auto &map : maps) {
        if (map->match(encodingName)) {
            return map.get();
        }
    }
    std::unique_ptr<UnicodeMap> map = UnicodeMap::parse(encodingName);
    if (!map) {
        return nullptr;
    }
    maps.push_back(std::move(map));
    // The vector holds unique_ptrs, so its growth moves only the pointers and maps handed out
    // earlier stay where they are.
    return maps.back().get();
}
