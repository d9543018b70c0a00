#pragma once

#include <cstdio>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/CharTypes.h"
#include "base/Export.h"

class GooString;

// The text of a code that maps to more than one code point (or to none).
struct UnicodeSequenceEntry
{
    CharCode code;
    std::vector<Unicode> text;
};

// Maps character codes of a font to Unicode text: from a 256-entry table of a
// simple font, the identity, a cidToUnicode file of the data directory, or a
// ToUnicode CMap. Filled while a font is built, read-only afterwards, so
// threads may share it.
//
// codeBits is the width of the font's codes: 8 limits codes to 0xFF, 16 to
// 0xFFFF, anything else to 0xFFFFFFFF. Codes above 0xFFFFFF are never stored.
class VELDRIN_EXPORT CharCodeToUnicode
{
public:
    // Every code maps to the code point of the same value.
    static std::unique_ptr<CharCodeToUnicode> createIdentity();
    static std::unique_ptr<CharCodeToUnicode> createFrom8BitTable(const Unicode *toUnicode);
    // Line i of the file is the code point of CID i, in hexadecimal. Null
    // when the file cannot be opened.
    static std::unique_ptr<CharCodeToUnicode> loadCIDToUnicodeFile(const char *path, const std::string &collection);
    // Parses the text of a ToUnicode CMap (a NUL byte ends it); null when it
    // gave no entry.
    static std::unique_ptr<CharCodeToUnicode> loadToUnicodeStream(const GooString *text, int codeBits);
    // Parses the named ToUnicode CMap file of the data directory. An unknown
    // name gives an empty map, a file without entries null.
    static std::unique_ptr<CharCodeToUnicode> loadToUnicodeFile(const GooString *name, int codeBits);

    CharCodeToUnicode(const CharCodeToUnicode &) = delete;
    CharCodeToUnicode &operator=(const CharCodeToUnicode &) = delete;
    ~CharCodeToUnicode();

    // Adds the entries of a ToUnicode CMap, overriding existing ones.
    void mergeToUnicodeStream(const GooString *text, int codeBits);

    // Adds one ToUnicode entry: n hexadecimal digits, one code point (n <= 4)
    // or UTF-16 units; offset is added to the (last) unit.
    void addMapping(CharCode code, const char *digits, int n, int offset);
    // Sets the text of a code below the size of the direct table.
    void assignSequence(CharCode code, const Unicode *points, int count);

    // The number of code points of the code's text and a pointer to them,
    // valid while the map lives (for the identity, until this thread's next
    // lookup of a code above 0xFFFF).
    int lookupUnicode(CharCode code, const Unicode **text) const;
    // 1 and the code when some code has this text, else 0.
    int findCharCode(const Unicode *points, int count, CharCode *code) const;

    // The collection of a map read from a cidToUnicode file.
    const std::optional<std::string> &getTag() const { return tag; }
    bool isIdentityMap() const { return isIdentity; }

private:
    struct Destination;

    CharCodeToUnicode();

    // Reads ToUnicode CMap text from the token source; true when at least one
    // entry was taken.
    bool readToUnicodeBody(int (*getChar)(void *), void *data, int codeBits);
    void growTo(CharCode code);
    // The ToUnicode entries of a bfrange from low to last (at most the
    // largest stored code) with one destination, read once.
    void addRange(CharCode low, CharCode last, const char *digits, int n);
    void assignDestination(CharCode code, const Destination &destination, unsigned int offset);

    // Stores one value as the text of a code below the size of direct.
    void setDirect(CharCode code, Unicode u);
    // The text of a code below the size of direct, to be filled with its new
    // sequence; null when no further entry can be indexed.
    std::vector<Unicode> *sequenceText(CharCode code);
    bool findOrAddEntry(CharCode code, Unicode *index);
    // Table values that would read as a slot index are kept in entries.
    void holdTaggedValues();
    // The value of a code as a plain table of single code points has it: 0
    // for a code whose text is a sequence.
    Unicode directValue(CharCode code) const;

    std::optional<std::string> tag;
    // A slot with the top bit set holds the index of the code's entry in
    // sequences, so that a lookup never searches them. Once a code has an
    // entry it keeps it: a later single value is held in it (marked by the
    // next bit), which bounds sequences by the number of codes.
    std::vector<Unicode> direct;
    std::vector<UnicodeSequenceEntry> sequences;
    bool isIdentity = false;
};

// The most recently used maps, found by their tag. Not synchronised: its owner
// locks around it.
class VELDRIN_EXPORT ToUnicodeMapCache
{
public:
    explicit ToUnicodeMapCache(int capacity);

    std::shared_ptr<CharCodeToUnicode> find(const std::string &tag);
    void add(std::shared_ptr<CharCodeToUnicode> map);

private:
    size_t capacity;
    std::deque<std::shared_ptr<CharCodeToUnicode>> maps;
};
