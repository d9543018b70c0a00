/*
 * Builds and searches a tree of 256-entry tables that takes character codes of one to four bytes
 * to CIDs. CMap text from a file or a stream runs through readBody, which adds entries with
 * addRange and merges bases with useCMap; lookupCID then descends one table per code byte. Tables
 * refer to each other by index in one vector, so the tree can grow without pointers to repair. A
 * named base is found through the cache that was passed down, or through globalParams when there
 * is none.
 */
#include "fonts/CMap.h"

#include <cstdlib>
#include <cstring>

#include "base/Error.h"
#include "base/GooString.h"
#include "base/PSTokenizer.h"
#include "base/WalkGuard.h"
#include "fonts/GlobalParams.h"
#include "syntax/Object.h"
#include "syntax/Stream.h"

namespace {

// CMaps name their bases through usecmap and UseCMap, which may loop; a chain
// deeper than this is treated as a loop and its base as absent.
constexpr int maxUseCMapDepth = 16;
// Keyless steps: CMaps named by file and CMap streams nest through each other.
thread_local WalkSet<int> useCMapWalk(maxUseCMapDepth);

// A code tree of a document's CMap never grows beyond this many 256-entry
// tables (8 MiB), whatever ranges the CMap claims.
constexpr unsigned int maxTables = 4096;

// A code token: <...> with an even number of at least two hex digits.
bool isCodeToken(const char *token, int length)
{
    // The brackets add two characters, so an even length means an even number of digits: <8140>
    // has length 6 and stands for two bytes. The digits themselves are left to parseHexDigits.
    return length >= 4 && length % 2 == 0 && token[0] == '<' && token[length - 1] == '>';
}

int getStreamChar(void *data)
{
    return static_cast<Stream *>(data)->getChar();
}

} // namespace

// With withTree the root table starts as 256 unmapped leaves. Without it tables stays empty, which
// addRange, useCMap and lookupCID take as the sign that there is no tree to use.
CMap::CMap(const GooString *collectionA, const GooString *cMapNameA, bool isIdentA, int wModeA, bool withTree)
    : collection(std::make_unique<GooString>(collectionA)), cMapName(cMapNameA ? std::make_unique<GooString>(cMapNameA) : nullptr), isIdent(isIdentA), wMode(wModeA)
{
    if (withTree) {
        tables.resize(256);
    }
}

CMap::~CMap() = default;

std::shared_ptr<CMap> CMap::fromObject(CMapRecentCache * /*cache*/, const GooString *collection, Object *obj)
{
    if (obj->isName()) {
        const GooString name(obj->getName());
        std::shared_ptr<CMap> cMap = globalParams ? globalParams->getCMap(collection, &name) : nullptr;
        if (!cMap) {
            error(syntaxError, -1, "Unknown CMap '{0:t}' for character collection '{1:t}'", &name, collection);
        }
        return cMap;
    }
    if (obj->isStream()) {
        // No cache is passed on, so a usecmap inside the stream goes through globalParams rather
        // than straight to a CMapRecentCache.
        return fromStream(nullptr, collection, obj->getStream());
    }
    error(syntaxError, -1, "Invalid Encoding in Type 0 font");
    return nullptr;
}

std::shared_ptr<CMap> CMap::fromName(CMapRecentCache *cache, const GooString *collection, const GooString *name)
{
    // The step is held until this function returns. It therefore spans readBody, from which a
    // usecmap can lead back here.
    WalkGuard step(useCMapWalk);
    if (!step) {
        error(syntaxError, -1, "CMap '{0:t}' is nested too deeply through usecmap", name);
        return nullptr;
    }
    // The file is tried before the built-in names, so a file called Identity-H takes precedence
    // over the built-in one.
    if (FILE *f = globalParams ? globalParams->findCMapFile(collection, name) : nullptr) {
        std::shared_ptr<CMap> cMap(new CMap(collection, name, false, 0, true));
        cMap->readBody(cache, PSTokenReader::getFileChar, f);
        fclose(f);
        return cMap;
    }
    if (*name == "Identity" || *name == "Identity-H") {
        return std::shared_ptr<CMap>(new CMap(collection, name, true, 0, false));
    }
    if (*name == "Identity-V") {
        return std::shared_ptr<CMap>(new CMap(collection, name, true, 1, false));
    }
    error(syntaxError, -1, "Couldn't find '{0:t}' CMap file for '{1:t}' collection", name, collection);
    return nullptr;
}

std::shared_ptr<CMap> CMap::fromStream(CMapRecentCache *cache, const GooString *collection, Stream *str)
{
    // Made before the depth check, so a stream nested too deeply yields a CMap without mappings
    // instead of null.
    std::shared_ptr<CMap> cMap(new CMap(collection, nullptr, false, 0, true));
    WalkGuard step(useCMapWalk);
    if (!step) {
        error(syntaxError, -1, "CMap stream is nested too deeply through UseCMap");
        return cMap;
    }
    Object *dict = str->getDictObject();
    if (dict && dict->isDict()) {
        Object base = dict->dictLookup("UseCMap");
        if (!base.isNull()) {
            if (std::shared_ptr<CMap> baseCMap = fromObject(nullptr, collection, &base)) {
                // The base goes in before the body is read, so that the stream's own entries
                // overwrite those of the base.
                cMap->useCMap(*baseCMap);
            }
        }
    }
    if (str->reset()) {
        cMap->readBody(cache, getStreamChar, str);
    }
    str->close();
    return cMap;
}

void CMap::useCMap(CMapRecentCache *cache, const char *name)
{
    const GooString baseName(name);
    std::shared_ptr<CMap> base;
    if (cache) {
        base = cache->find(collection.get(), &baseName);
    } else if (globalParams) {
        base = globalParams->getCMap(collection.get(), &baseName);
    }
    if (base) {
        useCMap(*base);
    }
}

void CMap::useCMap(const CMap &base)
{
    // An identity base has no tables to merge; this flag is all that it contributes.
    isIdent = base.isIdent;
    if (!base.tables.empty() && !tables.empty()) {
        mergeTable(0, base, 0);
    }
}

// Copies one table of base over one table of this tree and descends where base has a child. The
// own slot is fetched anew at each use, because newTable resizes the vector and would leave a kept
// reference dangling.
void CMap::mergeTable(unsigned int into, const CMap &base, unsigned int from)
{
    for (unsigned int i = 0; i < 256; ++i) {
        const Entry &theirs = base.slot(from, i);
        if (theirs.child) {
            if (!slot(into, i).child) {
                const unsigned int child = newTable();
                if (!child) {
                    return;
                }
                slot(into, i) = Entry{0, child, false};
            }
            mergeTable(slot(into, i).child - 1, base, theirs.child - 1);
        } else if (slot(into, i).child) {
            error(syntaxError, -1, "Collision in usecmap");
        } else {
            // Leaves of the base replace the own ones even when they are unmapped, so a base has
            // to be merged before the entries that build on it.
            slot(into, i).cid = theirs.cid;
            slot(into, i).mapped = theirs.mapped;
        }
    }
}

// The result is the new table's index + 1: with only the root present, the table gets index 1 and
// 2 is returned. References obtained from slot are invalid after this call.
unsigned int CMap::newTable()
{
    const size_t count = tables.size() / 256;
    if (count >= maxTables) {
        if (!tooLarge) {
            error(syntaxError, -1, "CMap is too large; further codes are ignored");
            tooLarge = true;
        }
        return 0;
    }
    tables.resize(tables.size() + 256);
    return static_cast<unsigned int>(count) + 1;
}

// PostScript operators follow their operands, so the loop keeps a window of two tokens: tok1 is
// the one before tok2. For "/Name usecmap" the operand is in tok1, while /WMode is recognised in
// tok1 with its value in tok2. Each handled construct reads a new tok1, so that tokens already
// used are not looked at again.
void CMap::readBody(CMapRecentCache *cache, int (*getChar)(void *), void *data)
{
    PSTokenReader reader(getChar, data);
    char tok1[256], tok2[256], tok3[256];
    int n1, n2, n3;
    auto is = [](const char *token, const char *keyword) { return strcmp(token, keyword) == 0; };

    if (!reader.nextToken(tok1, sizeof(tok1), &n1)) {
        return;
    }
    while (reader.nextToken(tok2, sizeof(tok2), &n2)) {
        if (is(tok2, "usecmap")) {
            if (tok1[0] == '/') {
                useCMap(cache, tok1 + 1);
            }
            reader.nextToken(tok1, sizeof(tok1), &n1);
        } else if (is(tok1, "/WMode")) {
            wMode = atoi(tok2);
            reader.nextToken(tok1, sizeof(tok1), &n1);
        } else if (is(tok2, "begincidchar")) {
            while (reader.nextToken(tok1, sizeof(tok1), &n1) && !is(tok1, "endcidchar")) {
                if (!reader.nextToken(tok2, sizeof(tok2), &n2) || is(tok2, "endcidchar")) {
                    error(syntaxError, -1, "Illegal entry in cidchar block in CMap");
                    break;
                }
                unsigned int code;
                if (!isCodeToken(tok1, n1) || !parseHexDigits(tok1 + 1, n1 - 2, &code)) {
                    error(syntaxError, -1, "Illegal entry in cidchar block in CMap");
                    // Both tokens of the pair have been read, so the loop can go on with the next
                    // entry.
                    continue;
                }
                // The byte count goes along with the value because <41> and <0041> are different
                // codes with the same number.
                addRange(code, code, (n1 - 2) / 2, static_cast<CID>(atoi(tok2)));
            }
            reader.nextToken(tok1, sizeof(tok1), &n1);
        } else if (is(tok2, "begincidrange")) {
            while (reader.nextToken(tok1, sizeof(tok1), &n1) && !is(tok1, "endcidrange")) {
                if (!reader.nextToken(tok2, sizeof(tok2), &n2) || is(tok2, "endcidrange") || !reader.nextToken(tok3, sizeof(tok3), &n3) || is(tok3, "endcidrange")) {
                    error(syntaxError, -1, "Illegal entry in cidrange block in CMap");
                    break;
                }
                unsigned int start, end;
                if (tok1[0] == '<' && tok2[0] == '<' && n1 == n2 && n1 >= 4 && n1 % 2 == 0 && parseHexDigits(tok1 + 1, n1 - 2, &start) && parseHexDigits(tok2 + 1, n2 - 2, &end)) {
                    addRange(start, end, (n1 - 2) / 2, static_cast<CID>(atoi(tok3)));
                }
            }
            reader.nextToken(tok1, sizeof(tok1), &n1);
        } else {
            // Moves the window on by one token; the extra byte is the terminating zero.
            memcpy(tok1, tok2, n2 + 1);
            n1 = n2;
        }
    }
}

// Splits the range into blocks of 256 codes that differ only in the last byte, and walks or
// creates the path of the leading bytes once per block. <8140> to <8250> gives block 0x8100 with
// last bytes 0x40-0xff and block 0x8200 with 0x00-0x50. A reversed range maps nothing.
void CMap::addRange(unsigned int start, unsigned int end, unsigned int nBytes, CID firstCID)
{
    if (nBytes > 4) {
        error(syntaxError, -1, "Illegal entry in cidchar block in CMap");
        return;
    }
    if (tables.empty()) {
        return;
    }
    // The 64-bit counter can step past an end of 0xffffffff, where a 32-bit one would wrap to 0
    // and never stop.
    for (unsigned long long block = start & ~0xffu; block <= end; block += 256) {
        unsigned int table = 0;
        for (int k = static_cast<int>(nBytes) - 1; k >= 1; --k) {
            const unsigned int byte = (block >> (8 * k)) & 0xff;
            if (!slot(table, byte).child) {
                const unsigned int child = newTable();
                if (!child) {
                    return;
                }
                // A leaf that becomes a parent loses its CID: the longer code wins over a shorter
                // one that is its prefix. The check for entry.child below keeps to the same rule
                // when the shorter code comes later.
                slot(table, byte) = Entry{0, child, false};
            }
            table = slot(table, byte).child - 1;
        }
        const unsigned int first = block < start ? (start & 0xff) : 0;
        const unsigned int last = block + 255 > end ? (end & 0xff) : 255;
        for (unsigned int j = first; j <= last; ++j) {
            Entry &entry = slot(table, j);
            if (entry.child) {
                error(syntaxError, -1, "Invalid CID ({0:ux} [{1:ud} bytes]) in CMap", static_cast<unsigned int>(block), nBytes);
            } else {
                // With start 0x8140, last byte 0 of block 0x8200 gets firstCID + 0xc0, so the CIDs
                // run on across blocks.
                entry.cid = firstCID + static_cast<CID>(block + j - start);
                entry.mapped = true;
            }
        }
    }
}

bool CMap::matches(const GooString *collectionA, const GooString *cMapNameA) const
{
    return *collection == *collectionA && cMapName && *cMapName == *cMapNameA;
}

// Descends one table per byte and stops at the first slot without a child, so the tree itself
// decides how long a code is. If the bytes run out inside the tree, the fallbacks after the loop
// apply.
CID CMap::lookupCID(const char *s, int len, CharCode *code, int *nUsed) const
{
    if (!tables.empty()) {
        unsigned int table = 0;
        CharCode c = 0;
        for (int i = 0; i < len; ++i) {
            const auto byte = static_cast<unsigned char>(s[i]);
            c = (c << 8) | byte;
            const Entry &entry = slot(table, byte);
            if (!entry.child) {
                // A CMap built on an identity base leaves the codes it does
                // not map to that base.
                if (isIdent && !entry.mapped) {
                    break;
                }
                *code = c;
                *nUsed = i + 1;
                return entry.cid;
            }
            table = entry.child - 1;
        }
    }
    // Identity codes are two bytes, high byte first, and are their own CIDs: 01 02 gives 0x0102.
    if (isIdent && len >= 2) {
        const CharCode c = (static_cast<unsigned char>(s[0]) << 8) | static_cast<unsigned char>(s[1]);
        *code = c;
        *nUsed = 2;
        return c;
    }
    *code = len > 0 ? static_cast<unsigned char>(s[0]) : 0;
    *nUsed = 1;
    // One byte counts as used even when len is 0, so a caller that steps by nUsed moves on.
    return 0;
}

// An entry of 0 counts as empty, so the table has to be zeroed before the call.
void CMap::buildReverseMap(CharCode *table, unsigned int tableSize, unsigned int candidates) const
{
    if (!tables.empty() && candidates > 0) {
        reverseMapTable(0, 0, table, tableSize, candidates);
    }
}

void CMap::reverseMapTable(unsigned int tableIndex, CharCode prefix, CharCode *map, unsigned int mapSize, unsigned int candidates) const
{
    for (unsigned int i = 0; i < 256; ++i) {
        const Entry &entry = slot(tableIndex, i);
        if (entry.child) {
            // Shifts the bytes so far to make room for the next: 0x81 becomes prefix 0x8100.
            reverseMapTable(entry.child - 1, (prefix + i) * 256, map, mapSize, candidates);
            continue;
        }
        const CharCode code = prefix + i;
        // The 64-bit product keeps a large CID from wrapping round into another CID's row. With 4
        // candidates, CID 5 uses entries 20-23 and needs a mapSize of at least 24.
        const unsigned long long row = static_cast<unsigned long long>(entry.cid) * candidates;
        if (row + candidates > mapSize) {
            continue;
        }
        // When the row is full of other codes, this one is dropped.
        for (unsigned int k = 0; k < candidates; ++k) {
            CharCode &candidate = map[row + k];
            if (candidate == code) {
                break;
            }
            if (candidate == 0) {
                candidate = code;
                break;
            }
        }
    }
}

CMapRecentCache::CMapRecentCache() = default;

CMapRecentCache::~CMapRecentCache() = default;

std::shared_ptr<CMap> CMapRecentCache::find(const GooString *collection, const GooString *cMapName)
{
    if (cache[0] && cache[0]->matches(collection, cMapName)) {
        return cache[0];
    }
    for (int i = 1; i < size; ++i) {
        if (cache[i] && cache[i]->matches(collection, cMapName)) {
            std::shared_ptr<CMap> found = cache[i];
            // Moves the more recent CMaps down one place over the hit, which found keeps alive
            // meanwhile.
            for (int j = i; j >= 1; --j) {
                cache[j] = cache[j - 1];
            }
            cache[0] = found;
            return found;
        }
    }
    // Reading can come back into find for a usecmap base and reorder the cache, so the shift below
    // waits until the read is done. A failed read is not remembered.
    std::shared_ptr<CMap> cMap = CMap::fromName(this, collection, cMapName);
    if (cMap) {
        for (int j = size - 1; j >= 1; --j) {
            cache[j] = cache[j - 1];
        }
        cache[0] = cMap;
    }
    return cMap;
}
