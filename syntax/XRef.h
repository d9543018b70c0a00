#pragma once

#include <algorithm>
#include <climits>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "base/Export.h"
#include "syntax/Decrypt.h"
#include "syntax/DocumentErrorCode.h"
#include "syntax/Object.h"

class Array;
class BaseStream;
class Dict;
class GooString;
class ObjectStreamReader;
class OutStream;
class Parser;
class Stream;
template<typename Key, typename Item>
class MruCache;

enum XRefEntryType : int
{
    xrefEntryFree = 0,
    xrefEntryUncompressed = 1,
    xrefEntryCompressed = 2,
    xrefEntryNone = 3,
};

// How addStreamObject's data are stored. The values are fixed.
enum class StreamCompression : int
{
    uncompressed = 0,
    flateCompressed = 1,
};

// One object number of the table. offset is a byte offset (uncompressed),
// the number of the holding object stream (compressed) or the next free
// number (free); gen is the generation, or the index inside the object stream.
struct VELDRIN_EXPORT XRefEntry
{
    long long offset = -1;
    int gen = 0;
    XRefEntryType type = xrefEntryNone;
    int flags = 0;
    Object obj; // set by edits only; parsed objects are not cached here

    enum Flag
    {
        Updated = 1, // obj holds an object set by an edit
        Parsing = 2, // the parser is reading this object's stream data
        Unencrypted = 4, // stored in clear inside an encrypted document
        DontRewrite = 8, // object and cross-reference streams, skipped by a complete rewrite
    };

    bool getFlag(Flag flag) const { return (flags & flag) != 0; }
    void setFlag(Flag flag, bool value)
    {
        if (value) {
            flags |= flag;
        } else {
            flags &= ~flag;
        }
    }
};

// The cross-reference table of one document: maps object numbers to where
// each object is stored, reads older sections lazily, rebuilds itself by
// scanning a damaged file, fetches objects (with a cache of parsed object
// streams) and records edits. fetch, isRefEncrypted, the on-demand reading of
// getEntry and the editing operations hold the table's recursive mutex;
// concurrent displays work on private copies (copy).
class VELDRIN_EXPORT XRef
{
public:
    // An empty table, for documents built from nothing.
    XRef();
    // An empty table whose trailer is a copy of trailerDictA when that is a
    // dictionary.
    explicit XRef(const Object *trailerDictA);
    // The table of the document in strA whose newest section starts at pos.
    XRef(BaseStream *strA, long long pos, long long mainXRefEntriesOffsetA = 0, bool *wasReconstructed = nullptr,
         bool reconstruct = false, const std::function<void()> &xrefReconstructedCallback = {});
    ~XRef();
    XRef(const XRef &) = delete;
    XRef &operator=(const XRef &) = delete;

    // A private table for a concurrent display: its own stream copy, mutex
    // and object-stream cache; null when the entries cannot be allocated.
    std::unique_ptr<XRef> copy() const;

    bool isOk() const { return ok; }
    // errNone, or errDamaged when even a rebuild failed.
    int getErrorCode() const { return errCode; }

    // Security set-up; keys longer than 32 bytes are cut.
    void setEncryption(int permFlagsA, bool ownerPasswordOkA, const unsigned char *fileKeyA, int keyLengthA, int encVersionA,
                       int encRevisionA, CryptAlgorithm encAlgorithmA);
    // A null key (and algorithm 0, length 0) when not encrypted.
    void getEncryptionParameters(unsigned char **fileKeyA, CryptAlgorithm *encAlgorithmA, int *keyLengthA);
    bool isEncrypted() const { return encrypted; }
    // Whether the object is stored encrypted in the file.
    bool isRefEncrypted(Ref r);
    // Flags the entry of the trailer's Encrypt reference as stored in clear.
    void markUnencrypted();
    // Flags every object referenced from obj (recursively) as stored in clear.
    void markUnencrypted(Object *obj);

    // Permissions; true whenever the owner password was accepted, unless
    // ignoreOwnerPW.
    bool okToPrint(bool ignoreOwnerPW = false) const;
    bool okToPrintHighRes(bool ignoreOwnerPW = false) const;
    bool okToChange(bool ignoreOwnerPW = false) const;
    bool okToCopy(bool ignoreOwnerPW = false) const;
    bool okToAddNotes(bool ignoreOwnerPW = false) const;
    bool okToFillForm(bool ignoreOwnerPW = false) const;
    bool okToAccessibility(bool ignoreOwnerPW = false) const;
    bool okToAssemble(bool ignoreOwnerPW = false) const;
    int getPermFlags() const { return permFlags; }
    bool isOwnerPasswordOk() const { return ownerPasswordOk; }
    int getEncryptionVersion() const { return encVersion; }
    int getEncryptionRevision() const { return encRevision; }

    // The root object; a rebuild asking for a catalog when it is no dictionary.
    Object getCatalog();

    // The object num/gen, or null (also for a fetch that would re-enter an
    // object already being fetched). endPos receives the position after the
    // parsed object, or -1.
    Object fetch(Ref ref, int recursion = 0) { return fetch(ref.num, ref.gen, recursion); }
    Object fetch(int num, int gen, int recursion = 0, long long *endPos = nullptr);

    // The trailer's Info, resolved / as stored.
    Object getDocInfo();
    Object getDocInfoNF();

    // Every number a section defined or announced.
    int getNumObjects() const
    {
        std::scoped_lock locked(mutex);
        return std::max(size, declaredSize);
    }
    int getRootNum() const { return rootNum; }
    int getRootGen() const { return rootGen; }
    Ref getRoot() const { return { rootNum, rootGen }; }

    // The smallest recorded "endstream" at or after streamStart (recorded by
    // reconstruction only).
    bool getStreamEnd(long long streamStart, long long *streamEnd) const;
    // The non-free object whose entry offset is the largest one below offset.
    int getNumEntry(long long offset) const;

    // Before a complete rewrite: reads every section and flags object and
    // cross-reference streams do-not-rewrite.
    void scanSpecialFlags();

    // The entry of num, reading older sections on demand; the shared dummy
    // entry (free, never changed) for an invalid number.
    XRefEntry *getEntry(int num, bool complainIfMissing = true);
    Object *getTrailerDict() { return &trailerDict; }
    bool isXRefStream() const { return xRefStream; }
    // Whether the entries come from scanning the file rather than from its
    // cross-reference sections (whose chain then cannot be continued).
    bool isReconstructed() const { return reconstructed; }

    // Rebuilds the table by scanning the whole file. True when a trailer
    // with a Root reference was found.
    bool constructXRef(bool *wasReconstructed, bool needCatalogDict = false);

    // Editing.
    bool isModified() const { return modified; }
    void setModified() { modified = true; }
    // Makes entry num exist with generation gen: in use at offset, or free.
    bool add(int num, int gen, long long offset, bool used);
    bool add(Ref ref, long long offset, bool used) { return add(ref.num, ref.gen, offset, used); }
    // Stores a copy of o under a reused free number or a new one.
    Ref addIndirectObject(const Object &o);
    void removeIndirectObject(Ref r);
    void setModifiedObject(const Object *o, Ref r);
    // Stores data (taken over) as a new stream object with dict; with
    // flateCompressed the data must already be Flate-compressed.
    Ref addStreamObject(Dict *dict, std::vector<char> data, StreamCompression compression);
    // The trailer's Info dictionary as an indirect object, made (empty) when
    // there is none or it is stored directly; ref receives its reference.
    Object createDocInfoIfNeeded(Ref *ref);
    void removeDocInfo();

    // Receives the sections and entries of a cross-reference section. The
    // order of the virtual operations is fixed.
    class VELDRIN_EXPORT XRefWriter
    {
    public:
        XRefWriter() = default;
        XRefWriter(const XRefWriter &) = delete;
        XRefWriter &operator=(const XRefWriter &) = delete;
        virtual void startSection(int first, int count) = 0;
        virtual void writeEntry(long long offset, int gen, XRefEntryType type) = 0;
        virtual ~XRefWriter();
    };

    // The classic "xref" table lines; the stream is not owned.
    class VELDRIN_EXPORT XRefTableWriter : public XRefWriter
    {
    public:
        explicit XRefTableWriter(OutStream *outA) : out(outA) { }
        void startSection(int first, int count) override;
        void writeEntry(long long offset, int gen, XRefEntryType type) override;

    private:
        OutStream *out;
    };

    // The Index pairs and binary entries of a cross-reference stream; index
    // and buffer are not owned.
    class VELDRIN_EXPORT XRefStreamWriter : public XRefWriter
    {
    public:
        XRefStreamWriter(Array *indexA, GooString *bufferA, int offsetSizeA)
            : index(indexA), buffer(bufferA), offsetSize(offsetSizeA)
        {
        }
        void startSection(int first, int count) override;
        void writeEntry(long long offset, int gen, XRefEntryType type) override;

    private:
        Array *index;
        GooString *buffer;
        int offsetSize;
    };

    // Finds out whether some offset needs more than 32 bits.
    class VELDRIN_EXPORT XRefPreScanWriter : public XRefWriter
    {
    public:
        XRefPreScanWriter() = default;
        void startSection(int, int) override { }
        void writeEntry(long long offset, int gen, XRefEntryType type) override;

        bool hasOffsetsBeyond4GB = false;
    };

    // Writes the entries, chaining the free ones. Without writeAllEntries
    // the free entries of generation 0 (numbers the table never defined)
    // are left out and split the sections.
    void writeXRef(XRefWriter *writer, bool writeAllEntries);
    void writeTableToFile(OutStream *outStr, bool writeAllEntries);
    // Fills buffer with the entries of a cross-reference stream and sets
    // Type, Index (bound to xref) and W in xrefDict.
    void writeStreamToBuffer(GooString *buffer, Dict *xrefDict, XRef *xref);

    // The saving code holds the table across a whole write.
    void lock() { mutex.lock(); }
    void unlock() { mutex.unlock(); }

private:
    void bindTrailer();
    void announceSize(int newSize);
    XRefEntryType typeOf(int num) const;
    void clearEntries();
    bool setCapacity(int newCapacity);
    // Capacity and size of the entry array; growth fails softly, and resize
    // never reaches past what the file can hold.
    int reserve(int newSize);
    int resize(int newSize);

    bool readXRef(long long *pos, std::vector<long long> *followedXRefStm, std::vector<int> *xrefStreamObjsNum);
    bool readXRefTable(Parser *parser, long long *pos, std::vector<long long> *followedXRefStm,
                       std::vector<int> *xrefStreamObjsNum);
    bool readXRefStreamSection(Stream *xrefStr, const int *w, int first, int n);
    bool readXRefStream(Stream *xrefStr, long long *pos);
    bool readXRefUntil(int untilEntryNum, std::vector<int> *xrefStreamObjsNum = nullptr);
    bool parseEntry(long long offset, XRefEntry *entry);
    void rebuildAfterBrokenChain();

    // Reconstruction helpers; false aborts the rebuild.
    class ScanLines;
    bool scanObjectHeader(ScanLines &lines, char *p, char *buf, int bufSize, int num, long long pos, long long *replacedLinePos);
    bool recordObject(int num, int gen, long long pos);
    bool recordStreamEnd(long long pos);

    Object fetchUncompressed(const XRefEntry &e, int num, int gen, int recursion, long long *endPos, bool *found);
    Object fetchCompressed(const XRefEntry &e, int num, int recursion, long long *endPos, bool *found);

    BaseStream *str = nullptr;
    bool ownsStr = false;
    long long start = 0;
    XRefEntry *entries = nullptr;
    int capacity = 0;
    int size = 0;
    // The largest Size a section announced. The entry array grows only as
    // sections fill it, so a claim alone reserves nothing.
    int declaredSize = 0;
    // No file can define more object numbers than this (twice its length):
    // bounds every growth driven by the document.
    int fileObjectLimit = INT_MAX;
    int rootNum = -1;
    int rootGen = -1;
    bool ok = true;
    int errCode = errNone;
    bool xrefReconstructed = false;
    bool reconstructed = false;
    Object trailerDict;
    bool modified = false;
    std::vector<long long> streamEnds;
    std::unique_ptr<MruCache<long long, ObjectStreamReader>> objStrs;
    bool encrypted = false;
    int encRevision = 0;
    int encVersion = 0;
    CryptAlgorithm encAlgorithm = CryptAlgorithm::noCrypt;
    int keyLength = 0;
    int permFlags = 0xfffc;
    unsigned char fileKey[32] = {};
    bool ownerPasswordOk = false;
    long long prevXRefOffset = 0;
    long long mainXRefOffset = 0;
    long long mainXRefEntriesOffset = 0;
    bool xRefStream = false;
    bool scannedSpecialFlags = false;
    std::function<void()> xrefReconstructedCb;
    mutable std::recursive_mutex mutex;
    std::unordered_set<int> objNumsInProgress;
    // getNumEntry answers from the non-free entries sorted by offset. Code
    // that adds entries or moves offsets bumps entriesVersion; entries that
    // became free are skipped when found.
    unsigned long long entriesVersion = 0;
    mutable unsigned long long offsetIndexVersion = ~0ULL;
    mutable std::vector<std::pair<long long, int>> offsetIndex;
};
