#pragma once

#include <cstdint>
#include <vector>

#include "base/Export.h"

class BaseStream;
class Linearization;
class SecurityHandler;
class Stream;
class XRef;

// The hint tables of a linearized file: the page offset hint table and the
// shared object hint table of the primary (and overflow) hint stream, enough
// to name the page object of every page without walking the page tree. Any
// failure while reading leaves the tables not ok.
class VELDRIN_EXPORT Hints
{
public:
    Hints(BaseStream *str, Linearization *linearization, XRef *xref, SecurityHandler *secHdlr);
    ~Hints();
    Hints(const Hints &) = delete;
    Hints &operator=(const Hints &) = delete;

    bool isOk() const { return ok; }
    // The object number of the page object of a 1-based page; 0 outside
    // 1..N.
    int getPageObjectNum(int page) const;

private:
    void readTables(BaseStream *str, Linearization *linearization, XRef *xref, SecurityHandler *secHdlr);
    bool readPageOffsetTable(Stream *str);
    bool readSharedObjectsTable(Stream *str);

    unsigned int hintsOffset = 0;
    unsigned int hintsLength = 0;
    unsigned int hintsOffset2 = 0;
    unsigned int hintsLength2 = 0;
    unsigned int mainXRefEntriesOffset = 0;
    int nPages = 0;
    int pageFirst = 0;
    int pageEndFirst = 0;
    int pageObjectFirst = 0;
    // Counts read from the document never exceed the table's object count.
    int objectLimit = 0;

    uint32_t nObjectLeast = 0;
    uint32_t objectOffsetFirst = 0;
    uint32_t nBitsDiffObjects = 0;
    uint32_t pageLengthLeast = 0;
    uint32_t nBitsDiffPageLength = 0;
    uint32_t offsetStreamLeast = 0;
    uint32_t nBitsOffsetStream = 0;
    uint32_t lengthStreamLeast = 0;
    uint32_t nBitsLengthStream = 0;
    uint32_t nBitsNumShared = 0;
    uint32_t nBitsShared = 0;
    uint32_t nBitsNumerator = 0;
    uint32_t denominator = 0;

    std::vector<int> nObjects;
    std::vector<int> pageObjectNum;
    std::vector<uint32_t> pageLength;
    std::vector<uint32_t> numSharedObject;
    // The shared-object identifiers of all pages, page after page.
    std::vector<uint32_t> sharedObjectIds;

    std::vector<uint32_t> groupLength;
    std::vector<bool> groupHasSignature;
    std::vector<uint32_t> groupNumObjects;

    bool ok = false;
};
