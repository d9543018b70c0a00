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
    std::vector<char *> tokens;
    char *state = nullptr;
    for (char *token = strtok_r(line, " \t\r\n", &state); token; token = strtok_r(nullptr, " \t\r\n", &state)) {
        tokens.push_back(token);
    }
    return tokens;
}

unsigned int parseHex(const char *text)
{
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
    auto &ranges = std::get<std::vector<UnicodeMapRange>>(map->data);
    char buf[256];
    int line = 1;
    while (getLine(buf, sizeof(buf), f)) {
        const std::vector<char *> tokens = splitLine(buf);
        if (tokens.size() >= 3 && strlen(tokens[2]) <= 9) {
            ranges.push_back({parseHex(tokens[0]), parseHex(tokens[1]), parseHex(tokens[2]), static_cast<unsigned int>(strlen(tokens[2]) / 2)});
        } else if (tokens.size() == 2 && strlen(tokens[1]) <= 9) {
            const Unicode u = parseHex(tokens[0]);
            ranges.push_back({u, u, parseHex(tokens[1]), static_cast<unsigned int>(strlen(tokens[1]) / 2)});
        } else if (tokens.size() == 2) {
            ExtendedEntry entry{parseHex(tokens[0]), {}};
            const size_t digits = strlen(tokens[1]);
            for (size_t i = 0; i + 1 < digits; i += 2) {
                unsigned int byte = 0;
                parseHexDigits(tokens[1] + i, 2, &byte);
                entry.bytes.push_back(static_cast<char>(byte));
            }
            map->extended.push_back(std::move(entry));
        } else {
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

    const std::span<const UnicodeMapRange> table = ranges();
    if (!table.empty() && u >= table[0].start) {
        size_t lo = 0;
        size_t hi = table.size();
        while (hi - lo > 1) {
            const size_t mid = (lo + hi) / 2;
            if (u < table[mid].start) {
                hi = mid;
            } else {
                lo = mid;
            }
        }
        const UnicodeMapRange &range = table[lo];
        if (u <= range.end) {
            const int n = static_cast<int>(range.nBytes);
            if (n > bufSize) {
                return 0;
            }
            const unsigned int code = range.code + (u - range.start);
            for (int j = n - 1, shift = 0; j >= 0; --j, shift += 8) {
                buf[j] = static_cast<char>((code >> shift) & 0xff);
            }
            return n;
        }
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

int mapUTF8(Unicode u, char *buf, int bufSize)
{
    if (u <= 0x7f) {
        if (bufSize < 1) {
            return 0;
        }
        buf[0] = static_cast<char>(u);
        return 1;
    }
    if (u <= 0x7ff) {
        if (bufSize < 2) {
            return 0;
        }
        buf[0] = static_cast<char>(0xc0 | (u >> 6));
        buf[1] = static_cast<char>(0x80 | (u & 0x3f));
        return 2;
    }
    if (u <= 0xffff) {
        if (bufSize < 3) {
            return 0;
        }
        buf[0] = static_cast<char>(0xe0 | (u >> 12));
        buf[1] = static_cast<char>(0x80 | ((u >> 6) & 0x3f));
        buf[2] = static_cast<char>(0x80 | (u & 0x3f));
        return 3;
    }
    if (u <= 0x10ffff) {
        if (bufSize < 4) {
            return 0;
        }
        buf[0] = static_cast<char>(0xf0 | (u >> 18));
        buf[1] = static_cast<char>(0x80 | ((u >> 12) & 0x3f));
        buf[2] = static_cast<char>(0x80 | ((u >> 6) & 0x3f));
        buf[3] = static_cast<char>(0x80 | (u & 0x3f));
        return 4;
    }
    return 0;
}

int mapUTF16(Unicode u, char *buf, int bufSize)
{
    if (u <= 0xffff) {
        if (bufSize < 2) {
            return 0;
        }
        buf[0] = static_cast<char>(u >> 8);
        buf[1] = static_cast<char>(u & 0xff);
        return 2;
    }
    if (u <= 0x10ffff) {
        if (bufSize < 4) {
            return 0;
        }
        const Unicode high = 0xd800 + ((u - 0x10000) >> 10);
        const Unicode low = 0xdc00 + ((u - 0x10000) & 0x3ff);
        buf[0] = static_cast<char>(high >> 8);
        buf[1] = static_cast<char>(high & 0xff);
        buf[2] = static_cast<char>(low >> 8);
        buf[3] = static_cast<char>(low & 0xff);
        return 4;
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
    return maps.back().get();
}
