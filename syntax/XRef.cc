/*
 * Finds the objects of a PDF file by number and reads them, loading the cross-reference sections
 * step by step as entries are asked for. fetch goes through getEntry, which follows the chain of
 * older sections from prevXRefOffset, then parses the object at its offset or takes it from a
 * cached object stream. When the stored sections fail, constructXRef scans the file for object
 * headers and trailers instead. Edits live in entries flagged Updated, which both a rebuild and
 * copy() carry over. A call that grows the table moves the entry array, so entry pointers and
 * references must not be kept across it.
 */
#include "syntax/XRef.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/Error.h"
#include "base/GooFile.h"
#include "base/Memory.h"
#include "syntax/Array.h"
#include "syntax/BlockLines.h"
#include "syntax/Ciphers.h"
#include "syntax/Dict.h"
#include "syntax/Lexer.h"
#include "syntax/ObjectStream.h"
#include "syntax/Parser.h"
#include "syntax/Stream.h"

namespace {

// The entry array must stay addressable with int byte counts.
constexpr int maxCapacity = INT_MAX / static_cast<int>(sizeof(XRefEntry));
// Holds only while an entry takes 40 bytes: 2147483647 / 40 = 53687091. A new field in XRefEntry
// that changes its size stops the build here, so that the limit is looked at again.
static_assert(maxCapacity == 53687091);

// Parsed object streams are kept while they fit in the budget (in the
// readers' estimate of their memory), so a document whose object numbers
// jump between many object streams parses each of them once; the five most
// recently used are kept whatever their size.
constexpr int objectStreamCacheSize = 5;
constexpr size_t objectStreamCacheBudget = size_t { 16 } << 20;
constexpr size_t maxXRefStm = 4096;
// Keeps the rounding in recordObject within int: this number rounds up to 2147483392, while a
// number of 2147483392 or more would go to 2147483648 and overflow.
constexpr int maxReconstructedObjectNumber = 2147483390;
constexpr size_t maxStreamEnds = 536870847;

// Bits of the P value in the encryption dictionary. The PDF standard counts them from 1, so its
// bit 3 is 1 << 2 here.
enum Permission
{
    permPrint = 1 << 2,
    permChange = 1 << 3,
    permCopy = 1 << 4,
    permNotes = 1 << 5,
    permFillForm = 1 << 8,
    permAccessibility = 1 << 9,
    permAssemble = 1 << 10,
    permHighResPrint = 1 << 11,
};

// Returned for invalid object numbers. Callers may write flags into what they
// get, so each call hands out a fresh thread-local copy of this pristine entry.
const XRefEntry dummyXRefEntry { -1, 0, xrefEntryNone, 0, Object() };

XRefEntry *dummyEntry()
{
    // One object per thread serves every call, so a second failed lookup on a thread resets the
    // entry that the first caller may still hold.
    thread_local XRefEntry scratch;
    scratch.offset = dummyXRefEntry.offset;
    scratch.gen = dummyXRefEntry.gen;
    scratch.type = dummyXRefEntry.type;
    scratch.flags = dummyXRefEntry.flags;
    scratch.obj.setToNull();
    return &scratch;
}

// Builds an entry in raw memory without destroying what was there, so the slot must not hold a
// live entry. The offset of -1 means "not filled yet"; both section readers test for it.
void initEntry(XRefEntry *e, XRefEntryType type)
{
    new (e) XRefEntry { -1, 0, type, 0, Object::null() };
}

// A whole-number prefix as the C library reads it, clamped to int.
int clampedAtoi(const char *p)
{
    // strtoll stops at the first other character and gives 0 when there are no digits, so "12 0
    // obj" yields 12. A number such as 99999999999 becomes INT_MAX instead of wrapping to some
    // other object number.
    long long v = std::strtoll(p, nullptr, 10);
    return static_cast<int>(std::clamp<long long>(v, INT_MIN, INT_MAX));
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isCSpace(char c)
{
    // The range 9 to 13 covers tab, line feed, vertical tab, form feed and carriage return,
    // whatever the locale.
    return c == ' ' || (c >= 9 && c <= 13);
}

char *skipPdfSpace(char *p, long long *pos)
{
    // The mask turns a char into 0 to 255, as bytes from 128 up are negative where char is signed.
    // The position moves in step with the pointer, so the caller's pos stays the file position of
    // the text at p.
    while (*p && Lexer::isSpace(*p & 0xff)) {
        ++p;
        if (pos) {
            ++*pos;
        }
    }
    return p;
}

// One token, arrays and dictionaries left as their bracket commands.
Object simpleObj(Parser *parser)
{
    return parser->getObj(true, nullptr, CryptAlgorithm::rc4, 0, 0, 0);
}

std::unique_ptr<Parser> parserAt(BaseStream *str, XRef *xref, long long pos, bool allowStreams)
{
    // The table reader and the rebuild pass a null xref here: they parse while the table is
    // incomplete, when no reference can be looked up through it.
    return std::make_unique<Parser>(xref, str->makeSubStream(pos, false, 0, Object::null()).release(), allowStreams);
}

} // namespace

XRef::XRef() : objStrs(std::make_unique<MruCache<long long, ObjectStreamReader>>(objectStreamCacheSize, objectStreamCacheBudget)) { }

XRef::XRef(const Object *trailerDictA) : XRef()
{
    if (trailerDictA->isDict()) {
        trailerDict = trailerDictA->copy();
    }
}

XRef::XRef(BaseStream *strA, long long pos, long long mainXRefEntriesOffsetA, bool *wasReconstructed, bool reconstruct,
           const std::function<void()> &xrefReconstructedCallback)
    : XRef()
{
    // Everything that readXRef and resize depend on (the stream, its start, the object limit) has
    // to be set before the first section is read below.
    mainXRefEntriesOffset = mainXRefEntriesOffsetA;
    xrefReconstructedCb = xrefReconstructedCallback;
    str = strA;
    start = str->getStart();
    prevXRefOffset = mainXRefOffset = pos;
    const long long length = str->getDataLength();
    if (length > 0) {
        // Allows two objects per byte plus 1024, so a file of 1000 bytes may use numbers below
        // 3024. The inner min keeps the doubling from overflowing, the outer one keeps the limit
        // within maxCapacity.
        fileObjectLimit = static_cast<int>(std::min<long long>(maxCapacity, 2 * std::min<long long>(length, maxCapacity) + 1024));
    }

    auto rebuild = [&]() {
        if (!constructXRef(wasReconstructed)) {
            ok = false;
            errCode = errDamaged;
            return false;
        }
        ok = true;
        return true;
    };

    // An offset of 0 stands for "no section known", as it does in readXRefUntil, so there is
    // nothing to read and the scan is the only source.
    if (reconstruct || prevXRefOffset == 0) {
        if (!rebuild()) {
            return;
        }
    } else {
        std::vector<long long> followedXRefStm;
        // Reads just the newest section; getEntry fetches older ones on demand. The return value
        // can be ignored because ok reports failure, and a section without Prev leaves
        // prevXRefOffset unchanged until readXRefUntil sets it to 0.
        readXRef(&prevXRefOffset, &followedXRefStm, nullptr);
        if (!ok && !rebuild()) {
            return;
        }
    }

    if (!trailerDict.isDict() && !rebuild()) {
        return;
    }
    const Object &sizeObj = trailerDict.dictLookupNF("Size");
    if (!sizeObj.isInt()) {
        error(syntaxWarning, -1, "No valid XRef size in trailer");
    } else {
        announceSize(sizeObj.getInt());
    }

    // A reference into trailerDict, which rebuild() may replace. Neither rootObj nor sizeObj may
    // be read after the rebuild below.
    const Object &rootObj = trailerDict.dictLookupNF("Root");
    if (rootObj.isRef()) {
        rootNum = rootObj.getRefNum();
        rootGen = rootObj.getRefGen();
    } else if (!rebuild()) {
        return;
    }

    bindTrailer();
}

XRef::~XRef()
{
    // The cached readers were made with a pointer to this table, so they go first, while entries
    // and stream still exist.
    objStrs.reset();
    // The array comes from malloc and free runs no destructors, so the entries must be destroyed
    // by hand before it.
    clearEntries();
    std::free(entries);
    if (ownsStr) {
        delete str;
    }
    wipeSecret(fileKey, sizeof fileKey);
}

// The trailer is parsed with a null xref. This swaps its dictionary for a copy tied to this table,
// which lookups such as Info in getDocInfo need to follow a reference. A second call finds the
// table already set and does nothing.
void XRef::bindTrailer()
{
    if (trailerDict.isDict() && trailerDict.getDict()->getXRef() != this) {
        trailerDict = Object(trailerDict.getDict()->copy(this));
    }
}

void XRef::announceSize(int newSize)
{
    // A trailer's Size is a claim, not data: the entries appear as sections
    // fill them, and no claim reaches past what the file can hold.
    declaredSize = std::max(declaredSize, std::clamp(newSize, 0, fileObjectLimit));
}

// Makes an independent table over its own copy of the stream, or returns null when the entry array
// cannot be allocated. Parsed object streams are not taken along; the new table starts with an
// empty cache.
std::unique_ptr<XRef> XRef::copy() const
{
    std::scoped_lock locked(mutex);
    auto xref = std::make_unique<XRef>();
    xref->str = str ? str->copy().release() : nullptr;
    xref->ownsStr = true;
    xref->encrypted = encrypted;
    xref->xRefStream = xRefStream;
    xref->prevXRefOffset = prevXRefOffset;
    xref->mainXRefOffset = mainXRefOffset;
    xref->mainXRefEntriesOffset = mainXRefEntriesOffset;
    xref->start = start;
    xref->permFlags = permFlags;
    xref->ownerPasswordOk = ownerPasswordOk;
    xref->rootNum = rootNum;
    xref->rootGen = rootGen;
    xref->trailerDict = trailerDict.copy();
    xref->encRevision = encRevision;
    xref->encVersion = encVersion;
    xref->encAlgorithm = encAlgorithm;
    xref->keyLength = keyLength;
    std::memcpy(xref->fileKey, fileKey, sizeof fileKey);
    xref->declaredSize = declaredSize;
    xref->fileObjectLimit = fileObjectLimit;

    if (xref->reserve(size) < size) {
        error(syntaxError, -1, "unable to allocate {0:d} entries", size);
        return nullptr;
    }
    for (int i = 0; i < size; ++i) {
        XRefEntry *e = &xref->entries[i];
        initEntry(e, entries[i].type);
        e->offset = entries[i].offset;
        e->gen = entries[i].gen;
        e->flags = entries[i].flags;
        // Edited objects exist in memory alone, so they must be copied. Others stay null in the
        // copy and are read again from its stream.
        if (entries[i].getFlag(XRefEntry::Updated)) {
            e->obj = entries[i].obj.copy();
        }
    }
    // Set last: the destructor destroys size entries, so the count may cover a slot only once
    // initEntry has built it.
    xref->size = size;
    xref->streamEnds = streamEnds;
    return xref;
}

// Looks without loading: a number outside the array, or one whose section has not been read yet,
// gives xrefEntryNone. Use getEntry where the real type is needed.
XRefEntryType XRef::typeOf(int num) const
{
    return num >= 0 && num < size ? entries[num].type : xrefEntryNone;
}

void XRef::clearEntries()
{
    for (int i = 0; i < size; ++i) {
        entries[i].~XRefEntry();
    }
    // The array and its capacity stay, so the caller must free the memory or fill it again.
    size = 0;
}

// Moves the entries to a new array, which must have room for at least size of them. If the
// allocation fails, the old array is untouched and still valid. On success, pointers into the old
// array dangle.
bool XRef::setCapacity(int newCapacity)
{
    auto *newEntries = static_cast<XRefEntry *>(gmallocnChecked(newCapacity, sizeof(XRefEntry), true));
    if (!newEntries) {
        return false;
    }
    for (int i = 0; i < size; ++i) {
        new (&newEntries[i]) XRefEntry(std::move(entries[i]));
        entries[i].~XRefEntry();
    }
    std::free(entries);
    entries = newEntries;
    capacity = newCapacity;
    return true;
}

// Returns the capacity, or 0 on failure, so callers compare the result with what they asked for. A
// table starting empty that needs 3000 slots goes 1024, 2048, 4096. Slots past size remain raw
// memory.
int XRef::reserve(int newSize)
{
    if (newSize <= capacity) {
        return capacity;
    }
    long long newCapacity = capacity ? capacity : 1024;
    while (newCapacity < newSize) {
        newCapacity *= 2;
    }
    // Doubling from 1024, the last capacity accepted is 33554432, since the next step, 67108864,
    // passes maxCapacity.
    if (newCapacity >= maxCapacity) {
        std::fputs("Too large XRef size\n", stderr);
        return 0;
    }
    return setCapacity(static_cast<int>(newCapacity)) ? capacity : 0;
}

// Returns the resulting size, which is the old one when the file limit or the allocation refuses
// the growth. Callers have to check it before they index the new slots.
int XRef::resize(int newSize)
{
    // getNumEntry rebuilds its index when this counter has moved. Code that changes an offset, or
    // turns a free entry into a used one, has to raise it too, or lookups by offset miss the
    // change.
    ++entriesVersion;
    if (newSize > size) {
        if (newSize > fileObjectLimit || reserve(newSize) < newSize) {
            return size;
        }
        for (int i = size; i < newSize; ++i) {
            initEntry(&entries[i], xrefEntryNone);
        }
    } else {
        for (int i = newSize; i < size; ++i) {
            entries[i].~XRefEntry();
        }
    }
    size = newSize;
    return size;
}

// Reads one section at *pos, counted from start. True means that *pos now holds the offset of an
// older section; false means there is none or the reading failed, and ok tells the two apart.
bool XRef::readXRef(long long *pos, std::vector<long long> *followedXRefStm, std::vector<int> *xrefStreamObjsNum)
{
    ++entriesVersion;
    long long parsePos;
    if (__builtin_add_overflow(start, *pos, &parsePos) || parsePos < 0) {
        ok = false;
        return false;
    }
    auto parser = parserAt(str, nullptr, parsePos, true);

    Object obj = simpleObj(parser.get());
    if (obj.isCmd("xref")) {
        return readXRefTable(parser.get(), pos, followedXRefStm, xrefStreamObjsNum);
    }
    if (obj.isInt()) {
        const int objNum = obj.getInt();
        if (simpleObj(parser.get()).isInt() && simpleObj(parser.get()).isCmd("obj")) {
            obj = parser->getObj();
            if (obj.isStream()) {
                // Only a stream met before any trailer, the newest section, makes this a
                // stream-based file. getEntry, fetch and rebuildAfterBrokenChain all behave
                // differently when this is set.
                if (trailerDict.isNone()) {
                    xRefStream = true;
                }
                if (xrefStreamObjsNum) {
                    // Collected for scanSpecialFlags, which marks these streams as stored in
                    // clear.
                    xrefStreamObjsNum->push_back(objNum);
                }
                return readXRefStream(obj.getStream(), pos);
            }
        }
    }
    ok = false;
    return false;
}

bool XRef::readXRefTable(Parser *parser, long long *pos, std::vector<long long> *followedXRefStm,
                         std::vector<int> *xrefStreamObjsNum)
{
    auto fail = [this]() {
        ok = false;
        return false;
    };

    while (true) {
        Object obj = simpleObj(parser);
        if (obj.isCmd("trailer")) {
            break;
        }
        if (!obj.isInt()) {
            return fail();
        }
        int first = obj.getInt();
        obj = simpleObj(parser);
        if (!obj.isInt()) {
            return fail();
        }
        const int n = obj.getInt();
        // The last test keeps first + n below from overflowing; for example, first = 2147483647
        // with n = 1 is refused.
        if (first < 0 || n < 0 || first > INT_MAX - n) {
            return fail();
        }
        int end = first + n;
        for (int i = first; i < end; ++i) {
            Object offsetObj = simpleObj(parser);
            Object genObj = simpleObj(parser);
            Object typeObj = simpleObj(parser);
            if (!offsetObj.isIntOrInt64() || !genObj.isInt() || !typeObj.isCmd()) {
                return fail();
            }
            XRefEntryType type;
            if (typeObj.isCmd("n")) {
                type = xrefEntryUncompressed;
            } else if (typeObj.isCmd("f")) {
                type = xrefEntryFree;
            } else {
                return fail();
            }
            // Grown one entry at a time: each costs twenty bytes of the file.
            if (i >= size && resize(i + 1) <= i) {
                error(syntaxError, -1, "Invalid 'obj' parameters'");
                return fail();
            }
            XRefEntry &e = entries[i];
            // Sections are read from newest to oldest, so an entry already filled comes from a
            // later update of the file and must win. The three tokens are consumed all the same,
            // which keeps the parser in step.
            if (e.offset != -1) {
                continue;
            }
            e.offset = offsetObj.getIntOrInt64();
            e.gen = genObj.getInt();
            e.type = type;
            // Some writers number a subsection that starts with the free
            // head of the list from 1; it really starts at 0.
            if (first == 1 && i == 1 && e.offset == 0 && e.gen == 65535 && e.type == xrefEntryFree) {
                XRefEntry &zero = entries[0];
                zero.offset = 0;
                zero.gen = 65535;
                zero.type = xrefEntryFree;
                zero.flags = e.flags;
                zero.obj = std::move(e.obj);
                e.offset = -1;
                e.gen = 0;
                e.type = xrefEntryNone;
                e.flags = 0;
                e.obj = Object::null();
                // With "1 6" the loop would fill 1 to 6. Having moved the first line to entry 0,
                // it now has to end at 6, and the loop's ++i makes the next line entry 1, so the
                // six lines fill 0 to 5.
                first = 0;
                end = n;
                i = 0;
            }
        }
    }

    Object trailer = parser->getObj();
    if (!trailer.isDict()) {
        return fail();
    }
    bool more = false;
    // A Prev written as a reference is accepted too: "1234 0 R" is taken as offset 1234. The
    // comparison with *pos catches a section that names itself; longer circles are caught in
    // readXRefUntil.
    const Object &prev = trailer.dictLookupNF("Prev");
    if (prev.isIntOrInt64()) {
        if (prev.getIntOrInt64() == *pos) {
            error(syntaxWarning, -1, "Infinite loop in xref table");
        } else {
            *pos = prev.getIntOrInt64();
            more = true;
        }
    } else if (prev.isRef()) {
        *pos = static_cast<unsigned int>(prev.getRefNum());
        more = true;
    }
    // The first trailer read is the newest, and it stays. It must be stored before XRefStm is
    // followed, or readXRef would take that stream for the newest section and set xRefStream for a
    // file based on tables.
    if (trailerDict.isNone()) {
        trailerDict = trailer.copy();
    }

    Object xrefStm = trailer.dictLookup("XRefStm");
    if (xrefStm.isIntOrInt64()) {
        long long stmPos = xrefStm.getIntOrInt64();
        // The list is shared through the recursion, so a stream position that comes up a second
        // time ends the reading instead of looping.
        if (std::find(followedXRefStm->begin(), followedXRefStm->end(), stmPos) != followedXRefStm->end()) {
            return fail();
        }
        if (followedXRefStm->size() > maxXRefStm) {
            error(syntaxError, -1, "File has more than 4096 XRefStm, aborting");
            return fail();
        }
        followedXRefStm->push_back(stmPos);
        // stmPos is a local copy, so a Prev inside the stream does not disturb the chain in *pos.
        // The result is ignored because only ok matters here.
        readXRef(&stmPos, followedXRefStm, xrefStreamObjsNum);
        if (!ok) {
            return fail();
        }
    }
    return more;
}

bool XRef::readXRefStream(Stream *xrefStr, long long *pos)
{
    // Stays false through every early return and becomes true once the whole section has been
    // read.
    ok = false;
    Dict *dict = xrefStr->getDict();
    const Object &sizeObj = dict->lookupNF("Size");
    if (!sizeObj.isInt() || sizeObj.getInt() < 0) {
        error(syntaxError, -1, "Invalid 'size' parameter");
        return false;
    }
    const int newSize = sizeObj.getInt();
    announceSize(newSize);

    Object wObj = dict->lookupNF("W").copy();
    if (!wObj.isArray() || wObj.arrayGetLength() < 3) {
        return false;
    }
    int w[3];
    for (int i = 0; i < 3; ++i) {
        Object wi = wObj.arrayGet(i);
        if (!wi.isInt() || wi.getInt() < 0) {
            return false;
        }
        w[i] = wi.getInt();
    }
    // readField shifts bytes into a 64-bit value, so fields of up to 8 bytes fit; the type may
    // take at most 4.
    if (w[0] > 4 || w[1] > 8 || w[2] > 8) {
        return false;
    }
    if (!xrefStr->reset()) {
        return false;
    }

    // Index holds pairs of first number and count; a leftover odd element is ignored. Without
    // Index the rows describe objects 0 to Size - 1. Sections follow one another in the stream, so
    // they must be read in order.
    const Object &index = dict->lookupNF("Index");
    if (index.isArray()) {
        for (int i = 0; i + 1 < index.arrayGetLength(); i += 2) {
            Object firstObj = index.arrayGet(i);
            Object nObj = index.arrayGet(i + 1);
            if (!firstObj.isInt() || !nObj.isInt() || firstObj.getInt() < 0 || nObj.getInt() < 0) {
                return false;
            }
            if (!readXRefStreamSection(xrefStr, w, firstObj.getInt(), nObj.getInt())) {
                return false;
            }
        }
    } else if (!readXRefStreamSection(xrefStr, w, 0, newSize)) {
        return false;
    }

    bool more = false;
    const Object &prev = dict->lookupNF("Prev");
    if (prev.isIntOrInt64() && prev.getIntOrInt64() >= 0) {
        *pos = prev.getIntOrInt64();
        more = true;
    }
    if (trailerDict.isNone()) {
        trailerDict = xrefStr->getDictObject()->copy();
    }
    ok = true;
    return more;
}

bool XRef::readXRefStreamSection(Stream *xrefStr, const int *w, int first, int n)
{
    if (first < 0 || n < 0 || first > INT_MAX - n) {
        return false;
    }
    // Reads a big-endian number. A width of 0 reads nothing and gives 0; the end of the data
    // inside a field gives false.
    auto readField = [xrefStr](int width, unsigned long long *value) {
        *value = 0;
        for (int j = 0; j < width; ++j) {
            const int c = xrefStr->getChar();
            if (c == EOF) {
                return false;
            }
            *value = (*value << 8) | static_cast<unsigned>(c);
        }
        return true;
    };
    const unsigned long long maxOffset = static_cast<unsigned long long>(maxFileOffset());
    for (int i = first; i < first + n; ++i) {
        // A type width of 0 means that every row is type 1. With W [1 2 1] the bytes 01 12 34 00
        // give type 1, offset 0x1234 = 4660 and generation 0.
        unsigned long long type = 1;
        unsigned long long offset;
        unsigned long long gen;
        if ((w[0] > 0 && !readField(w[0], &type)) || !readField(w[1], &offset) || !readField(w[2], &gen)) {
            return false;
        }
        if (offset > maxOffset) {
            error(syntaxError, -1, "Offset inside xref table too large for fseek");
            return false;
        }
        // Entry 0 may carry a generation with all 32 bits set; it is taken as 65535, the usual
        // value for the head of the free list. Anywhere else such a value does not fit an int and
        // fails the section.
        if (gen > INT_MAX) {
            if (i == 0 && gen == 4294967295ULL) {
                gen = 65535;
            } else {
                error(syntaxError, -1, "Gen inside xref table too large (bigger than INT_MAX)");
                return false;
            }
        }
        // Entries appear only as the stream delivers them.
        if (i >= size && resize(i + 1) <= i) {
            error(syntaxError, -1, "Invalid 'first' or 'n' inside xref table");
            return false;
        }
        XRefEntry &e = entries[i];
        // As in the table reader, the newer section wins. The row has been read in full by now, so
        // the stream stands at the next one.
        if (e.offset != -1) {
            continue;
        }
        switch (type) {
        case 0:
            e.type = xrefEntryFree;
            break;
        case 1:
            e.type = xrefEntryUncompressed;
            break;
        case 2:
            e.type = xrefEntryCompressed;
            break;
        default:
            return false;
        }
        // For type 2 these fields are no file position: the bytes 02 00 0C 03 mean the object at
        // index 3 of object stream 12. fetchCompressed reads offset and gen that way.
        e.offset = static_cast<long long>(offset);
        e.gen = static_cast<int>(gen);
    }
    return true;
}

// Stream-based files are left as they are, with ok unchanged. For others the scan replaces the
// table, and ok then tells whether it found a trailer.
void XRef::rebuildAfterBrokenChain()
{
    if (xRefStream) {
        return;
    }
    ok = constructXRef(nullptr);
    if (!ok) {
        errCode = errDamaged;
    }
}

// Reads older sections until the wanted entry has a type, or all of them for -1. A number at or
// past getNumObjects() reads nothing. False means the chain was broken or ended without the entry,
// and the table may have been rebuilt, so callers must look the entry up again.
bool XRef::readXRefUntil(int untilEntryNum, std::vector<int> *xrefStreamObjsNum)
{
    std::unordered_set<long long> followedPrev;
    while (prevXRefOffset != 0
           && (untilEntryNum == -1 || (untilEntryNum < getNumObjects() && typeOf(untilEntryNum) == xrefEntryNone))) {
        // Remembers each offset visited in this call; without it, two sections whose Prev entries
        // point at each other would be read forever.
        if (!followedPrev.insert(prevXRefOffset).second) {
            error(syntaxError, -1, "Circular XRef");
            rebuildAfterBrokenChain();
            return false;
        }
        std::vector<long long> followedXRefStm;
        // No older section, so 0 ends the chain. Later calls then skip the loop and return true
        // even for an entry without a type.
        if (!readXRef(&prevXRefOffset, &followedXRefStm, xrefStreamObjsNum)) {
            prevXRefOffset = 0;
        }
        if (!ok || (untilEntryNum != -1 && prevXRefOffset == 0 && typeOf(untilEntryNum) == xrefEntryNone)) {
            rebuildAfterBrokenChain();
            return false;
        }
    }
    return true;
}

// Reads a single table record (offset, generation, n or f) and overwrites the whole entry, flags
// and object included. On a mismatch the entry is left as it was.
bool XRef::parseEntry(long long offset, XRefEntry *entry)
{
    if (!entry) {
        return false;
    }
    auto parser = parserAt(str, nullptr, offset, false);
    Object offsetObj = simpleObj(parser.get());
    Object genObj = simpleObj(parser.get());
    Object typeObj = simpleObj(parser.get());
    if (!offsetObj.isIntOrInt64() || !genObj.isInt() || !(typeObj.isCmd("n") || typeObj.isCmd("f"))) {
        return false;
    }
    ++entriesVersion;
    entry->offset = offsetObj.getIntOrInt64();
    entry->gen = genObj.getInt();
    entry->type = typeObj.isCmd("n") ? xrefEntryUncompressed : xrefEntryFree;
    entry->flags = 0;
    entry->obj = Object::null();
    return true;
}

XRefEntry *XRef::getEntry(int num, bool complainIfMissing)
{
    if (num < 0) {
        error(internalError, -1, "Request for invalid XRef entry [{0:d}]", num);
        return dummyEntry();
    }
    // fetch, isRefEncrypted and others call this with the mutex already held, so it must be a
    // recursive one.
    std::scoped_lock locked(mutex);
    if (num < size && entries[num].type != xrefEntryNone) {
        return &entries[num];
    }
    // With the position of record 0 known, one record can be read without its section. Records are
    // 20 bytes long, so entry 7 lies 140 bytes after record 0. The overflow checks matter because
    // both the number and the position can be large.
    if (!xRefStream && mainXRefEntriesOffset) {
        if (num >= getNumObjects() || resize(std::max(size, num + 1)) <= num) {
            error(internalError, -1, "Request for out-of-bounds XRef entry [{0:d}]", num);
            return dummyEntry();
        }
        long long entryPos;
        if (__builtin_mul_overflow(20LL, static_cast<long long>(num), &entryPos)
            || __builtin_add_overflow(entryPos, mainXRefEntriesOffset, &entryPos)
            || __builtin_add_overflow(entryPos, start, &entryPos) || !parseEntry(entryPos, &entries[num])) {
            error(syntaxError, -1, "Failed to parse XRef entry [{0:d}].", num);
            return dummyEntry();
        }
        return &entries[num];
    }
    // This may rebuild the table with fewer objects, so the bounds are tested afterwards and no
    // entry pointer is taken before.
    readXRefUntil(num);
    if (num >= getNumObjects() || resize(std::max(size, num + 1)) <= num) {
        return dummyEntry();
    }
    XRefEntry *e = &entries[num];
    if (e->type == xrefEntryNone) {
        if (complainIfMissing) {
            error(syntaxError, -1, "Invalid XRef entry {0:d}", num);
        }
        // Remembers that nothing defines this number, so the next request returns at the top
        // without another search or message.
        e->type = xrefEntryFree;
    }
    return e;
}

// Gives the number of the object that starts closest before offset, 0 if there is none and -1 for
// an empty table. With entry 0 at 0, object 1 at 15 and object 2 at 200, offset 201 gives 2,
// offset 200 gives 1 and offset 10 gives 0.
int XRef::getNumEntry(long long offset) const
{
    std::scoped_lock locked(mutex);
    if (size == 0) {
        return -1;
    }
    // The lexer asks for every long string it reads, so no linear scan.
    if (offsetIndexVersion != entriesVersion) {
        offsetIndex.clear();
        for (int i = 1; i < size; ++i) {
            if (entries[i].type != xrefEntryFree) {
                offsetIndex.emplace_back(entries[i].offset, i);
            }
        }
        std::sort(offsetIndex.begin(), offsetIndex.end());
        offsetIndexVersion = entriesVersion;
    }
    // The largest offset below the given one; among equal offsets the
    // largest number.
    auto it = std::lower_bound(offsetIndex.begin(), offsetIndex.end(), std::make_pair(offset, INT_MIN));
    while (it != offsetIndex.begin()) {
        --it;
        const auto [entryOffset, num] = *it;
        // Entry 0's offset is the lower bound. The index is sorted, so everything further down is
        // smaller still.
        if (entryOffset < entries[0].offset) {
            break;
        }
        // The index can be out of date without a new version, as removeIndirectObject frees an
        // entry without raising the counter, so each hit is checked against the table.
        if (num < size && entries[num].type != xrefEntryFree && entries[num].offset == entryOffset) {
            return num;
        }
    }
    return 0;
}

// Finds the first recorded end at or after streamStart. The binary search relies on the forward
// scan in constructXRef, which records the ends in rising order. Before a rebuild the list is
// empty and the answer is false.
bool XRef::getStreamEnd(long long streamStart, long long *streamEnd) const
{
    std::scoped_lock locked(mutex);
    if (streamEnds.empty() || streamStart > streamEnds.back()) {
        return false;
    }
    *streamEnd = *std::lower_bound(streamEnds.begin(), streamEnds.end(), streamStart);
    return true;
}

// Enters an object header found by the scan; pos is an absolute position and is stored relative to
// start. False stops the whole rebuild, while a header that is merely ignored returns true.
bool XRef::recordObject(int num, int gen, long long pos)
{
    if (num >= size) {
        if (num > maxReconstructedObjectNumber) {
            error(syntaxError, -1, "Bad object number");
            return false;
        }
        // A header whose number no file of this length could use is data
        // that happens to look like one.
        if (num >= fileObjectLimit) {
            return true;
        }
        // Grows in steps of 256 so that a scan with rising numbers does not resize for each
        // object: number 300 gives a size of 512, or the file limit if that is lower.
        const int newSize = std::min((num / 256) * 256 + 256, fileObjectLimit);
        if (resize(newSize) != newSize) {
            error(syntaxError, -1, "Invalid 'obj' parameters");
            return false;
        }
    }
    XRefEntry &e = entries[num];
    // With equal generations the later header wins, because updates are appended to a PDF file. A
    // header with a lower generation does not replace a higher one.
    if (e.type == xrefEntryFree || gen >= e.gen) {
        ++entriesVersion;
        e.offset = pos - start;
        e.gen = gen;
        e.type = xrefEntryUncompressed;
    }
    return true;
}

// Positions are absolute here, unlike the entry offsets, which count from start.
bool XRef::recordStreamEnd(long long pos)
{
    if (streamEnds.size() >= maxStreamEnds) {
        error(syntaxError, -1, "Invalid 'endstream' parameter.");
        return false;
    }
    streamEnds.push_back(pos);
    return true;
}

// The lines of the table's stream during a rebuild, read in large blocks:
// a file stream refills 256 bytes a read, and the rebuild reads whole files.
// Lines and positions are those the stream's own getLine gives.
class XRef::ScanLines
{
public:
    explicit ScanLines(BaseStream *strA) : str(strA), blockPos(strA->getPos()) { }

    // blockPos is the stream position of block[0], so adding the bytes consumed so far gives the
    // position of the next unread byte.
    long long getPos() const { return blockPos + static_cast<long long>(next - block); }

    char *getLine(char *buffer, int size)
    {
        return getLineFromBlocks(next, end, [this] { return refill(); }, buffer, size);
    }

private:
    bool refill()
    {
        // The finished block has to be counted before the pointers are reset, or getPos would fall
        // behind by its length. On the first call the block is empty and this adds 0.
        blockPos += static_cast<long long>(end - block);
        next = end = block;
        if (atEnd) {
            return false;
        }
        const int n = str->readBlock(reinterpret_cast<unsigned char *>(block), blockSize);
        // A short read is taken as the end of the stream, so the next refill returns false without
        // reading again.
        atEnd = n < blockSize;
        end = block + std::max(n, 0);
        return n > 0;
    }

    static constexpr int blockSize = 64 * 1024;
    BaseStream *str;
    long long blockPos;
    char block[blockSize];
    // Both pointers refer to the object's own array, so a copied or moved ScanLines would still
    // point into the old one.
    char *next = block;
    char *end = block;
    bool atEnd = false;
};

// Rebuilds the table from the file's text and picks a trailer. With needCatalogDict the first
// trailer that has a Root reference is kept, otherwise the last.
bool XRef::constructXRef(bool *wasReconstructed, bool needCatalogDict)
{
    std::scoped_lock locked(mutex);
    // Objects edited in memory are not in the file: a rescan must not lose
    // them, or a later save would silently write the unedited document.
    struct EditedEntries
    {
        XRef *xref;
        std::vector<std::pair<int, XRefEntry>> entries;
        ~EditedEntries()
        {
            for (auto &[num, entry] : entries) {
                // Runs on every return path, after the scan and with the mutex still held, since
                // the lock was declared earlier. add() makes the slot, growing the table if the
                // scan found fewer objects; the move then restores the edited object and its flags
                // over whatever the scan recorded.
                if (xref->add(num, entry.gen, entry.offset, entry.type != xrefEntryFree)) {
                    xref->entries[num] = std::move(entry);
                }
            }
        }
    } edited { this, {} };
    for (int i = 0; i < size; ++i) {
        if (entries[i].getFlag(XRefEntry::Updated)) {
            edited.entries.emplace_back(i, std::move(entries[i]));
        }
    }
    clearEntries();
    std::free(entries);
    // reserve trusts capacity and setCapacity frees entries, so both have to be reset along with
    // the free above.
    entries = nullptr;
    capacity = 0;
    declaredSize = 0;
    streamEnds.clear();
    // The scan covers the whole file: the stored sections are not read again.
    prevXRefOffset = 0;
    // Left set, it would make getEntry read records from the stored table for numbers the scan did
    // not find.
    mainXRefEntriesOffset = 0;

    if (wasReconstructed) {
        *wasReconstructed = true;
    }
    reconstructed = true;
    // The callback runs before the scan, while the table is empty and the mutex is held.
    if (xrefReconstructedCb) {
        xrefReconstructedCb();
    }
    if (!str->reset()) {
        return false;
    }

    bool gotRoot = false;
    char buf[256];
    // On the heap because the object contains its 64 KiB block.
    auto lines = std::make_unique<ScanLines>(str);
    while (true) {
        long long pos = lines->getPos();
        if (!lines->getLine(buf, sizeof buf)) {
            break;
        }
        char *p = skipPdfSpace(buf, &pos);
        while (true) {
            // Every piece between "endobj" keywords is looked at on its own.
            char *endobj = std::strstr(p, "endobj");
            if (endobj) {
                *endobj = '\0';
            }
            const long long pieceLength = static_cast<long long>(std::strlen(p));

            if (!std::strncmp(p, "trailer", 7)) {
                // The dictionary may span many lines, so a parser reads it from the file, starting
                // 7 bytes on, after the keyword.
                auto parser = parserAt(str, nullptr, pos + 7, false);
                Object newTrailer = parser->getObj();
                if (newTrailer.isDict()) {
                    const Object &root = newTrailer.dictLookupNF("Root");
                    // A later update appends its trailer, so normally each one replaces the one
                    // before. getCatalog asks for the first instead, once the Root chosen so far
                    // has not led to a dictionary.
                    if (root.isRef() && (!needCatalogDict || !gotRoot)) {
                        rootNum = root.getRefNum();
                        rootGen = root.getRefGen();
                        trailerDict = newTrailer.copy();
                        gotRoot = true;
                    }
                }
            } else if (isDigit(*p)) {
                const int num = clampedAtoi(p);
                // Object 0 is never a real object. Rows of a stored table such as "0000000015
                // 00000 n" come this way too and fail the test for "obj" in scanObjectHeader.
                if (num > 0) {
                    long long replacedLinePos = -1;
                    if (!scanObjectHeader(*lines, p, buf, sizeof buf, num, pos, &replacedLinePos)) {
                        return false;
                    }
                    // endobj and pieceLength belong to the text that was overwritten, so the step
                    // past "endobj" below must not run for it.
                    if (replacedLinePos >= 0) {
                        // The header went on into the next line, which now
                        // fills the buffer: examine that line from its start.
                        pos = replacedLinePos;
                        p = skipPdfSpace(buf, &pos);
                        continue;
                    }
                }
            } else if (char *endstream = std::strstr(p, "endstream")) {
                const long long at = endstream - p;
                // Counts "endstream" only as a whole word, so that "myendstream" in the data does
                // not record an end.
                const bool startsWord = endstream == p || Lexer::isSpace(endstream[-1] & 0xff);
                const bool endsWord = at >= 247 || endstream[9] == '\0' || Lexer::isSpace(endstream[9] & 0xff);
                if (startsWord && endsWord && !recordStreamEnd(pos + at)) {
                    return false;
                }
            }

            if (!endobj) {
                break;
            }
            // The 6 is the length of "endobj". For "endobj 7 0 obj" at position 100 the piece is
            // empty, pos becomes 106, and skipping the space gives 107, where object 7 starts.
            pos += pieceLength + 6;
            p = skipPdfSpace(endobj + 6, &pos);
        }
    }

    // Success means that a trailer with a Root reference was found, however many objects were
    // recorded. On failure the entries found so far stay in the table.
    if (gotRoot) {
        bindTrailer();
        return true;
    }
    error(syntaxError, -1, "Couldn't find trailer dictionary");
    return false;
}

// Recognizes "12 0 obj" at p, also when a line ends after either number. Text that is no header
// returns true, so the scan goes on; false comes only from recordObject. pos is where the first
// number starts, even if the header runs into the next line.
bool XRef::scanObjectHeader(ScanLines &lines, char *p, char *buf, int bufSize, int num, long long pos, long long *replacedLinePos)
{
    // After a number comes white space; a line end continues on the next
    // line, which replaces the current one in the buffer.
    auto afterNumber = [&](char *q) -> char * {
        while (isDigit(*q)) {
            ++q;
        }
        if (*q == '\0') {
            // The position must be taken before getLine moves on. It is handed back even if no
            // header follows, because the caller's buffer has been replaced by then.
            const long long linePos = lines.getPos();
            if (!lines.getLine(buf, bufSize)) {
                return nullptr;
            }
            *replacedLinePos = linePos;
            q = buf;
        } else if (isCSpace(*q)) {
            ++q;
        } else {
            return nullptr;
        }
        while (*q && isCSpace(*q)) {
            ++q;
        }
        return q;
    };

    char *q = afterNumber(p);
    if (!q || !isDigit(*q)) {
        return true;
    }
    const int gen = clampedAtoi(q);
    q = afterNumber(q);
    // Compares just the prefix, so "12 0 obj<<" counts as a header as well.
    if (!q || std::strncmp(q, "obj", 3) != 0) {
        return true;
    }
    return recordObject(num, gen, pos);
}

// Returns a copy of the object, or null if it cannot be found. The first miss may rebuild the
// table and try once more. endPos receives the position after the object, or -1 for one from an
// object stream or not found.
Object XRef::fetch(int num, int gen, int recursion, long long *endPos)
{
    std::scoped_lock locked(mutex);
    const bool tracked = !(num == -1 && gen == -1);
    // An object that is asked for again while it is being read gives null; a stream whose Length
    // refers to the stream itself would otherwise recurse without end.
    if (tracked && !objNumsInProgress.insert(num).second) {
        return Object::null();
    }
    struct InProgress
    {
        XRef *xref;
        int num;
        bool tracked;
        ~InProgress()
        {
            if (tracked) {
                xref->objNumsInProgress.erase(num);
            }
        }
    } inProgress { this, num, tracked };

    bool found = false;
    Object result;
    if (tracked && num >= 0 && num < getNumObjects()) {
        const XRefEntry *e = getEntry(num);
        // An object held in memory comes before the file, whatever the entry's type or offset
        // says. This is how edits become visible to readers.
        if (!e->obj.isNull()) {
            return e->obj.copy();
        }
        // The entry is copied: parsing can read sections and move the array.
        const XRefEntry entry { e->offset, e->gen, e->type, e->flags, Object::null() };
        if (entry.type == xrefEntryUncompressed) {
            result = fetchUncompressed(entry, num, gen, recursion, endPos, &found);
        } else if (entry.type == xrefEntryCompressed) {
            result = fetchCompressed(entry, num, recursion, endPos, &found);
        }
    }
    if (found) {
        return result;
    }

    // One rebuild is the limit: constructXRef sets xrefReconstructed, so the retry below ends here
    // if the object is still missing. Stream-based files are not rebuilt for a missing object.
    if (xRefStream || xrefReconstructed) {
        if (endPos) {
            *endPos = -1;
        }
        return Object::null();
    }
    for (int i = 0; i < size; ++i) {
        if (entries[i].getFlag(XRefEntry::Updated)) {
            error(internalError, -1, "xref num {0:d} not found but needed, document has changes, reconstruct aborted", num);
            // Set although nothing was rebuilt, so that later misses return null above without
            // walking the entries again.
            xrefReconstructed = true;
            return Object::null();
        }
    }
    error(internalError, -1, "xref num {0:d} not found but needed, try to reconstruct", num);
    rootNum = -1;
    constructXRef(&xrefReconstructed);
    if (tracked) {
        // The retry inserts the same number, so it has to be released first or the nested call
        // would return null. Clearing tracked leaves the removal to that call.
        objNumsInProgress.erase(num);
        inProgress.tracked = false;
    }
    return fetch(num, gen, recursion + 1, endPos);
}

// Checks that "num gen obj" really stands at the offset before it reads the value. On a mismatch
// *found stays false, which tells fetch that the entry is wrong and lets it rebuild the table.
Object XRef::fetchUncompressed(const XRefEntry &e, int num, int gen, int recursion, long long *endPos, bool *found)
{
    long long pos;
    if (e.gen != gen || e.offset < 0 || __builtin_add_overflow(start, e.offset, &pos)) {
        return Object();
    }
    auto parser = parserAt(str, this, pos, true);
    Object numObj = parser->getObj();
    Object genObj = parser->getObj();
    Object cmdObj = parser->getObj();
    if (!numObj.isInt() || numObj.getInt() != num || !genObj.isInt() || genObj.getInt() != gen || !cmdObj.isCmd()) {
        return Object();
    }
    if (!cmdObj.isCmd("obj")) {
        // Some writers glue the value to the keyword, as in "12 0 obj7".
        const char *cmd = cmdObj.getCmd();
        if (std::strlen(cmd) > 3 && !std::strncmp(cmd, "obj", 3)) {
            char *endPtr;
            errno = 0;
            // Base 0 follows the C prefixes, so "obj0x10" gives 16. The whole rest of the word
            // must be a number that fits an int, or the object counts as not found.
            const long value = std::strtol(cmd + 3, &endPtr, 0);
            if (*endPtr == '\0' && errno == 0 && value >= INT_MIN && value <= INT_MAX) {
                error(syntaxWarning, -1, "Cmd was not obj but {0:s}, assuming the creator meant obj {1:d}", cmd,
                      static_cast<int>(value));
                if (endPos) {
                    *endPos = parser->getPos();
                }
                *found = true;
                return Object(static_cast<int>(value));
            }
        }
        return Object();
    }
    const bool decrypt = encrypted && !e.getFlag(XRefEntry::Unencrypted);
    Object obj = parser->getObj(false, decrypt ? fileKey : nullptr, encAlgorithm, keyLength, num, gen, recursion);
    // The type can be tested on the decrypted read because Type holds a name, and PDF encryption
    // covers strings and streams but not names.
    if (decrypt && obj.isStream() && obj.streamGetDict()->is("XRef")) {
        // Cross-reference streams and the strings of their dictionaries are
        // stored in clear, as the save path already treats them.
        parser = parserAt(str, this, pos, true);
        // Steps over the number, the generation and "obj", which were checked above.
        for (int i = 0; i < 3; ++i) {
            parser->getObj();
        }
        obj = parser->getObj(false, nullptr, encAlgorithm, keyLength, num, gen, recursion);
    }
    if (endPos) {
        *endPos = parser->getPos();
    }
    *found = true;
    return obj;
}

// Takes the object from the object stream numbered e.offset, at the index in e.gen. The reader for
// that stream is cached, so its neighbours cost no further parsing.
Object XRef::fetchCompressed(const XRefEntry &e, int num, int recursion, long long *endPos, bool *found)
{
    const long long objStrNum = e.offset;
    const XRefEntryType holder = objStrNum >= 0 && objStrNum < getNumObjects() ? typeOf(static_cast<int>(objStrNum)) : xrefEntryFree;
    // An object stream may not lie inside another one, and refusing a compressed holder also
    // prevents endless nesting. xrefEntryNone passes, as its section may simply not have been read
    // yet; a number out of range counts as free and is refused.
    if (holder != xrefEntryUncompressed && holder != xrefEntryNone) {
        error(syntaxError, -1, "Invalid object stream");
        return Object();
    }
    int index = e.gen;
    ObjectStreamReader *reader = objStrs->lookup(objStrNum);
    if (!reader) {
        auto newReader = std::make_unique<ObjectStreamReader>(this, static_cast<int>(objStrNum), recursion + 1);
        if (!newReader->isOk()) {
            return Object();
        }
        // Reading the object stream may have rebuilt the table.
        index = getEntry(num)->gen;
        // The raw pointer stays valid after the move into the cache, because the most recently
        // used readers are kept even when one alone exceeds the budget.
        reader = newReader.get();
        const size_t cost = newReader->getMemorySize();
        objStrs->put(objStrNum, std::move(newReader), cost);
    }
    if (endPos) {
        *endPos = -1;
    }
    *found = true;
    return reader->getObject(index, num);
}

// Fetches the object that Root names. If that is no dictionary, the table is rebuilt and the first
// trailer with a Root is tried; the result may still not be a dictionary, so callers must check.
Object XRef::getCatalog()
{
    std::scoped_lock locked(mutex);
    Object catalog = fetch(rootNum, rootGen);
    if (catalog.isDict()) {
        return catalog;
    }
    bool wasReconstructed = false;
    if (constructXRef(&wasReconstructed, true)) {
        catalog = fetch(rootNum, rootGen);
    }
    return catalog;
}

Object XRef::getDocInfo()
{
    return trailerDict.isDict() ? trailerDict.dictLookup("Info") : Object::null();
}

Object XRef::getDocInfoNF()
{
    return trailerDict.isDict() ? trailerDict.dictLookupNF("Info").copy() : Object::null();
}

void XRef::setEncryption(int permFlagsA, bool ownerPasswordOkA, const unsigned char *fileKeyA, int keyLengthA,
                         int encVersionA, int encRevisionA, CryptAlgorithm encAlgorithmA)
{
    encrypted = true;
    permFlags = permFlagsA;
    ownerPasswordOk = ownerPasswordOkA;
    // The clamp keeps the copy within fileKey. Bytes past the key stay zero, so nothing remains of
    // a longer key set before, and with length 0 fileKeyA is not read at all.
    keyLength = std::clamp(keyLengthA, 0, static_cast<int>(sizeof fileKey));
    std::memset(fileKey, 0, sizeof fileKey);
    if (keyLength > 0) {
        std::memcpy(fileKey, fileKeyA, keyLength);
    }
    encVersion = encVersionA;
    encRevision = encRevisionA;
    encAlgorithm = encAlgorithmA;
}

// The key pointer leads into this table and is no copy: it is valid as long as the table lives,
// and a later setEncryption changes the bytes behind it. Without encryption the key is null and
// its length 0.
void XRef::getEncryptionParameters(unsigned char **fileKeyA, CryptAlgorithm *encAlgorithmA, int *keyLengthA)
{
    if (encrypted) {
        *fileKeyA = fileKey;
        *encAlgorithmA = encAlgorithm;
        *keyLengthA = keyLength;
    } else {
        *fileKeyA = nullptr;
        *encAlgorithmA = CryptAlgorithm::rc4;
        *keyLengthA = 0;
    }
}

bool XRef::isRefEncrypted(Ref r)
{
    std::scoped_lock locked(mutex);
    const XRefEntry *e = getEntry(r.num);
    // An object held in memory is not read from the file, so no decryption applies to it.
    if (!e->obj.isNull()) {
        return false;
    }
    if (e->type == xrefEntryUncompressed) {
        return encrypted && !e->getFlag(XRefEntry::Unencrypted);
    }
    if (e->type == xrefEntryCompressed) {
        const long long objStrNum = e->offset;
        if (objStrNum < 0 || objStrNum >= getNumObjects()) {
            error(syntaxError, -1, "XRef::isRefEncrypted - Compressed object offset out of xref bounds");
            return false;
        }
        // Objects in an object stream are encrypted as part of that stream and not one by one, so
        // the stream's own state decides. Object streams have generation 0.
        Object objStr = fetch(static_cast<int>(objStrNum), 0);
        return objStr.isStream() && objStr.getStream()->isEncrypted();
    }
    return false;
}

void XRef::markUnencrypted()
{
    if (!trailerDict.isDict()) {
        return;
    }
    // The strings of the encryption dictionary are stored in clear, so decrypting them would
    // garble them. A direct dictionary has no entry of its own to mark.
    const Object &encrypt = trailerDict.dictLookupNF("Encrypt");
    if (encrypt.isRef()) {
        getEntry(encrypt.getRefNum())->setFlag(XRefEntry::Unencrypted, true);
    }
}

void XRef::markUnencrypted(Object *obj)
{
    // Iterative, so that long reference chains cannot exhaust the stack.
    std::vector<Object> pending;
    pending.push_back(obj->copy());
    while (!pending.empty()) {
        Object current = std::move(pending.back());
        pending.pop_back();
        switch (current.getType()) {
        case objArray:
            for (int i = 0; i < current.arrayGetLength(); ++i) {
                pending.push_back(current.arrayGetNF(i).copy());
            }
            break;
        case objDict:
        case objStream: {
            Dict *dict = current.isDict() ? current.getDict() : current.streamGetDict();
            for (int i = 0; i < dict->getLength(); ++i) {
                pending.push_back(dict->getValNF(i).copy());
            }
            break;
        }
        case objRef: {
            const Ref ref = current.getRef();
            if (ref.num < 0 || ref.num >= getNumObjects()) {
                break;
            }
            XRefEntry *e = getEntry(ref.num);
            if (e->getFlag(XRefEntry::Unencrypted)) {
                break;
            }
            // Set before the fetch for two reasons: fetch then reads the object without decrypting
            // it, and a reference back to it finds the flag and stops, so circles end. e must not
            // be used after the fetch, which can move the array.
            e->setFlag(XRefEntry::Unencrypted, true);
            pending.push_back(fetch(ref));
            break;
        }
        default:
            break;
        }
    }
}

void XRef::scanSpecialFlags()
{
    std::scoped_lock locked(mutex);
    if (scannedSpecialFlags) {
        return;
    }
    scannedSpecialFlags = true;
    // Goes back to the newest section so that the walk below passes all of them and collects the
    // numbers of the cross-reference streams. Entries already filled are kept.
    prevXRefOffset = mainXRefOffset;

    std::vector<int> xrefStreamObjsNum;
    // A rebuild is what fills streamEnds, so entries here mean that the table came from a scan and
    // the stored chain is not followed.
    if (streamEnds.empty()) {
        readXRefUntil(-1, &xrefStreamObjsNum);
    }
    for (int i = 0; i < getNumObjects(); ++i) {
        const XRefEntry *e = getEntry(i);
        if (e->type != xrefEntryCompressed) {
            continue;
        }
        // Copied out of the entry first, because the getEntry call below may move the array that e
        // points into.
        const long long objStrNum = e->offset;
        if (objStrNum < 0 || objStrNum >= getNumObjects()) {
            error(syntaxError, -1, "Compressed object offset out of xref bounds");
        } else {
            getEntry(static_cast<int>(objStrNum))->setFlag(XRefEntry::DontRewrite, true);
        }
    }
    for (int num : xrefStreamObjsNum) {
        XRefEntry *e = getEntry(num);
        // Cross-reference streams are never encrypted, since they are needed before the key can be
        // known.
        e->setFlag(XRefEntry::Unencrypted, true);
        e->setFlag(XRefEntry::DontRewrite, true);
    }
    markUnencrypted();
}

// The owner password lifts the restriction unless the caller asks to ignore it; otherwise the bit
// in permFlags decides. The other okTo methods with a single bit work the same way.
bool XRef::okToPrint(bool ignoreOwnerPW) const
{
    return (!ignoreOwnerPW && ownerPasswordOk) || (permFlags & permPrint);
}

bool XRef::okToPrintHighRes(bool ignoreOwnerPW) const
{
    if (!encrypted) {
        return true;
    }
    // Revision 2 has no separate bit for high resolution, so the print bit decides alone. From
    // revision 3 on both bits count: permFlags of 4 allows printing but not in high resolution, as
    // 4 & 2048 is 0.
    if (encRevision == 2) {
        return okToPrint(ignoreOwnerPW);
    }
    if (encRevision >= 3) {
        return okToPrint(ignoreOwnerPW) && (permFlags & permHighResPrint);
    }
    return false;
}

bool XRef::okToChange(bool ignoreOwnerPW) const
{
    return (!ignoreOwnerPW && ownerPasswordOk) || (permFlags & permChange);
}

bool XRef::okToCopy(bool ignoreOwnerPW) const
{
    return (!ignoreOwnerPW && ownerPasswordOk) || (permFlags & permCopy);
}

bool XRef::okToAddNotes(bool ignoreOwnerPW) const
{
    return (!ignoreOwnerPW && ownerPasswordOk) || (permFlags & permNotes);
}

bool XRef::okToFillForm(bool ignoreOwnerPW) const
{
    return (!ignoreOwnerPW && ownerPasswordOk) || (permFlags & permFillForm);
}

bool XRef::okToAccessibility(bool ignoreOwnerPW) const
{
    return (!ignoreOwnerPW && ownerPasswordOk) || (permFlags & permAccessibility);
}

bool XRef::okToAssemble(bool ignoreOwnerPW) const
{
    return (!ignoreOwnerPW && ownerPasswordOk) || (permFlags & permAssemble);
}

// Creates or resets an entry, dropping its object and flags; a caller that stores an object must
// set Updated itself. Unlike resize it does not apply fileObjectLimit, since added objects need
// not be in the file.
bool XRef::add(int num, int gen, long long offset, bool used)
{
    std::scoped_lock locked(mutex);
    if (num < 0) {
        return false;
    }
    if (num >= size) {
        if (num >= capacity) {
            // The size grows to exactly num + 1; the capacity geometrically,
            // so that adding objects one by one stays linear.
            const long long wanted = std::max<long long>({ num + 1LL, 2LL * capacity, 1024 });
            const int newCapacity = static_cast<int>(std::min<long long>(wanted, INT_MAX));
            // With capacity 1024, number 1024 asks for 2048 slots. If there is no memory for that,
            // the bare minimum is tried before giving up.
            if (!setCapacity(newCapacity) && !setCapacity(num + 1)) {
                return false;
            }
        }
        for (int i = size; i <= num; ++i) {
            // Numbers a lazily read section may still define stay unread.
            initEntry(&entries[i], i < declaredSize ? xrefEntryNone : xrefEntryFree);
        }
        size = num + 1;
    }
    ++entriesVersion;
    XRefEntry &e = entries[num];
    e.gen = gen;
    e.obj = Object::null();
    e.flags = 0;
    if (used) {
        e.type = xrefEntryUncompressed;
        e.offset = offset;
    } else {
        e.type = xrefEntryFree;
        e.offset = 0;
    }
    return true;
}

// Stores a copy of the object under the lowest free number, or under a new one at the end. Returns
// an invalid reference if the table cannot grow.
Ref XRef::addIndirectObject(const Object &o)
{
    std::scoped_lock locked(mutex);
    int num = -1;
    // Number 0 heads the free list and is skipped, and a slot whose generation has reached 65535
    // may not be used again. Entries not read yet are of type xrefEntryNone, so their numbers are
    // not taken by mistake.
    for (int i = 1; i < size; ++i) {
        if (entries[i].type == xrefEntryFree && entries[i].gen < 65535) {
            num = i;
            break;
        }
    }
    if (num < 0) {
        // Takes the count that includes declared but unread objects, as size alone could hit a
        // number that an older section still defines.
        num = getNumObjects();
        if (!add(num, 0, 0, false)) {
            return Ref::INVALID();
        }
    }
    ++entriesVersion;
    XRefEntry &e = entries[num];
    e.type = xrefEntryUncompressed;
    e.obj = o.copy();
    e.setFlag(XRefEntry::Updated, true);
    modified = true;
    return { num, e.gen };
}

void XRef::removeIndirectObject(Ref r)
{
    std::scoped_lock locked(mutex);
    if (r.num < 0 || r.num >= getNumObjects()) {
        error(internalError, -1, "XRef::removeIndirectObject on unknown ref: {0:d}, {1:d}", r.num, r.gen);
        return;
    }
    // Loads the entry if its section has not been read yet. A number that nothing defines comes
    // back as free and is left alone, without a message.
    XRefEntry *e = getEntry(r.num, false);
    if (e->type == xrefEntryFree) {
        return;
    }
    e->obj.free();
    e->type = xrefEntryFree;
    // The next user of the number gets the raised generation: if object 7 with generation 0 is
    // removed, addIndirectObject can later hand out 7 with generation 1.
    if (e->gen < 65535) {
        ++e->gen;
    }
    // Marks the removal as an edit, so that a rebuild does not bring the object back from the
    // file.
    e->setFlag(XRefEntry::Updated, true);
    modified = true;
}

void XRef::setModifiedObject(const Object *o, Ref r)
{
    std::scoped_lock locked(mutex);
    if (r.num < 0 || r.num >= getNumObjects()) {
        error(internalError, -1, "XRef::setModifiedObject on unknown ref: {0:d}, {1:d}", r.num, r.gen);
        return;
    }
    XRefEntry *e = getEntry(r.num);
    // A free entry is reported, yet the object is still stored and the type stays free.
    if (e->type == xrefEntryFree) {
        error(internalError, -1, "XRef::setModifiedObject on ref: {0:d}, {1:d} that is marked as free. This will cause a memory leak",
              r.num, r.gen);
    }
    // Type and offset keep describing the old object in the file; fetch looks at obj first and so
    // returns the new one.
    e->obj = o->copy();
    e->setFlag(XRefEntry::Updated, true);
    modified = true;
}
