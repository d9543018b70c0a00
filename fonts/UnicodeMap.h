#pragma once

#include <memory>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "base/CharTypes.h"
#include "base/Export.h"
#include "base/UTF.h"
#include "base/UnicodeMapRange.h"

// A conversion function: writes the encoding of u into buf (size bytes) and
// returns the byte count, 0 when there is none or buf is too small.
using UnicodeMapFunc = int (*)(Unicode u, char *buf, int size);

// Encodes code points into the bytes of an output encoding: by computation
// (UTF-8, UTF-16), by a built-in range table, or by a unicodeMap file of the
// data directory. Immutable after construction; usable from any thread.
class VELDRIN_EXPORT UnicodeMap
{
public:
    // Reads the unicodeMap file of the encoding; null (with a message) when
    // there is none.
    static std::unique_ptr<UnicodeMap> parse(const std::string &encodingName);

    // An empty map that parse fills.
    explicit UnicodeMap(const std::string &encodingName);
    // A map over a built-in table, which must outlive it, sorted by start and
    // without overlaps.
    UnicodeMap(const char *encodingName, bool unicodeOut, std::span<const UnicodeMapRange> ranges);
    UnicodeMap(const char *encodingName, bool unicodeOut, UnicodeMapFunc func);

    UnicodeMap(UnicodeMap &&other) noexcept;
    UnicodeMap &operator=(UnicodeMap &&other) noexcept;
    UnicodeMap(const UnicodeMap &) = delete;
    UnicodeMap &operator=(const UnicodeMap &) = delete;
    ~UnicodeMap();
    void swap(UnicodeMap &other) noexcept;

    const std::string &getEncodingName() const { return encodingName; }
    // True for the UTF-8 and UTF-16 maps.
    bool isUnicode() const { return unicodeOut; }
    bool match(const std::string &encodingNameA) const { return encodingName == encodingNameA; }

    // Writes the encoding of u into buf and returns the byte count; 0, with
    // nothing written, when u has no mapping or buf is too small.
    int mapUnicode(Unicode u, char *buf, int bufSize) const;

private:
    // Outputs longer than four bytes (file maps only).
    struct ExtendedEntry
    {
        Unicode u;
        std::vector<char> bytes;
    };

    std::span<const UnicodeMapRange> ranges() const;

    std::string encodingName;
    bool unicodeOut = false;
    std::variant<std::vector<UnicodeMapRange>, std::span<const UnicodeMapRange>, UnicodeMapFunc> data;
    std::vector<ExtendedEntry> extended;
};

// The conversion functions of the "UTF-8" and "UTF-16" maps, mapUTF8 and
// mapUTF16, are in base/UTF.h.

// The resident range tables (the ASCII7 one is in base/UnicodeMapRange.h).
extern const std::span<const UnicodeMapRange> latin1UnicodeMapRanges;
extern const std::span<const UnicodeMapRange> symbolUnicodeMapRanges;
extern const std::span<const UnicodeMapRange> zapfDingbatsUnicodeMapRanges;

// The parsed file-based maps, searched by name. Not synchronised: GlobalParams
// uses it under its Unicode-map-store lock.
class UnicodeMapStore
{
public:
    // The stored map, or the one parsed on first use; null when the name has
    // no file (a failed parse is tried again next time).
    const UnicodeMap *getUnicodeMap(const std::string &encodingName);

private:
    std::vector<std::unique_ptr<UnicodeMap>> maps;
};
