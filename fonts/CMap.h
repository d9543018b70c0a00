#pragma once

#include <memory>
#include <vector>

#include "base/CharTypes.h"
#include "base/Export.h"

class GooString;
class Object;
class Stream;
class CMapRecentCache;

// The mapping of a composite font from code bytes to CIDs: a predefined CMap
// of the data directory, a built-in identity CMap, or a CMap stream of the
// document. Read-only after it is read, so fonts on several threads share it.
class VELDRIN_EXPORT CMap
{
public:
    // The CMap of a Type 0 font's Encoding value: a name or a stream.
    static std::shared_ptr<CMap> fromObject(CMapRecentCache *cache, const GooString *collection, Object *obj);
    // A predefined CMap: the CMap file of that collection and name, else the
    // built-in "Identity", "Identity-H" or "Identity-V".
    static std::shared_ptr<CMap> fromName(CMapRecentCache *cache, const GooString *collection, const GooString *name);
    // A CMap stream, with its UseCMap base.
    static std::shared_ptr<CMap> fromStream(CMapRecentCache *cache, const GooString *collection, Stream *str);

    CMap(const CMap &) = delete;
    CMap &operator=(const CMap &) = delete;
    ~CMap();

    const GooString *getCollection() const { return collection.get(); }
    // Null for a CMap read from a stream.
    const GooString *getCMapName() const { return cMapName.get(); }
    int getWMode() const { return wMode; }
    bool matches(const GooString *collectionA, const GooString *cMapNameA) const;

    // The CID of the character code at the start of s (len bytes); stores the
    // code and the number of bytes it used.
    CID lookupCID(const char *s, int len, CharCode *code, int *nUsed) const;

    // For each code of the CMap whose CID has a row in table (tableSize
    // entries, candidates entries a row), stores the code in the first empty
    // entry of the CID's row unless the row already holds it.
    void buildReverseMap(CharCode *table, unsigned int tableSize, unsigned int candidates) const;

private:
    CMap(const GooString *collection, const GooString *cMapName, bool isIdent, int wMode, bool withTree);

    // One slot of a 256-entry table: a leaf with a CID, or a table for the
    // next code byte (child is the table's index + 1). mapped tells a leaf
    // that a CMap entry set from one left at CID 0 from the start.
    struct Entry
    {
        CID cid = 0;
        unsigned int child = 0;
        bool mapped = false;
    };

    void readBody(CMapRecentCache *cache, int (*getChar)(void *), void *data);
    void useCMap(CMapRecentCache *cache, const char *name);
    void useCMap(const CMap &base);
    void mergeTable(unsigned int into, const CMap &base, unsigned int from);
    void addRange(unsigned int start, unsigned int end, unsigned int nBytes, CID firstCID);
    // A new table of 256 leaves; 0 when the CMap has reached its size limit.
    unsigned int newTable();
    Entry &slot(unsigned int table, unsigned int index) { return tables[table * 256 + index]; }
    const Entry &slot(unsigned int table, unsigned int index) const { return tables[table * 256 + index]; }
    void reverseMapTable(unsigned int table, CharCode prefix, CharCode *map, unsigned int mapSize, unsigned int candidates) const;

    std::unique_ptr<GooString> collection;
    std::unique_ptr<GooString> cMapName;
    bool isIdent;
    int wMode;
    // All tables of the code tree, 256 entries each; table 0 is the root.
    // Empty only for the built-in identity CMaps.
    std::vector<Entry> tables;
    bool tooLarge = false;
};

// The four most recently used named CMaps. Not synchronised: GlobalParams
// calls it under its (recursive) CMap-cache lock.
class VELDRIN_EXPORT CMapRecentCache
{
public:
    CMapRecentCache();
    ~CMapRecentCache();

    // The cached CMap, else the one read by CMap::fromName, which then becomes
    // the most recent; empty when it cannot be found.
    std::shared_ptr<CMap> find(const GooString *collection, const GooString *cMapName);

private:
    static constexpr int size = 4;
    std::shared_ptr<CMap> cache[size];
};
