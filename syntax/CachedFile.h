#pragma once

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

#include "base/Export.h"
#include "syntax/Stream.h"

class CachedFile;
class CachedFileLoader;

// A piece of the file: offset and length in bytes.
struct _ByteRange
{
    unsigned int offset;
    unsigned int length;
};
using ByteRange = _ByteRange;

// Fills a cache's chunks: either the chunks of a list, in order (what a load
// asked for), or, without a list, by appending at the cache's end (what an
// init that reads everything at once does).
class VELDRIN_EXPORT CachedFileWriter
{
public:
    CachedFileWriter(CachedFile *cachedFileA, std::vector<int> *chunksA);
    ~CachedFileWriter();
    CachedFileWriter(const CachedFileWriter &) = delete;
    CachedFileWriter &operator=(const CachedFileWriter &) = delete;

    // The number of bytes placed.
    size_t write(const char *data, size_t length);

private:
    CachedFile *cachedFile;
    std::vector<int> *chunks;
    std::vector<int>::iterator it;
    size_t offset;
};

// Supplies the bytes of a source that can only be read in pieces or once.
class VELDRIN_EXPORT CachedFileLoader
{
public:
    virtual ~CachedFileLoader();

    // The file length, or (size_t)-1 on failure. May already fill the cache
    // through an appending writer.
    virtual size_t init(CachedFile *cachedFile) = 0;
    // Writes the bytes of the ranges, in order, through writer; 0 on success.
    virtual int load(const std::vector<ByteRange> &ranges, CachedFileWriter *writer) = 0;
};

// The bytes of a loader's source as a random-access file, held in memory in
// chunks of 8192 bytes that are filled on demand. The reference count is
// atomic and reads lock the cache, so streams over one cache may be read on
// different threads (each stream keeps its own position).
class VELDRIN_EXPORT CachedFile
{
public:
    static constexpr unsigned int chunkSize = 8192;

    // Takes over the loader. When its init fails the cache is empty: length
    // 0, and every read returns nothing.
    explicit CachedFile(CachedFileLoader *cacheLoader);
    CachedFile(const CachedFile &) = delete;
    CachedFile &operator=(const CachedFile &) = delete;

    unsigned int getLength() const { return length; }
    bool isOk() const { return !loaderFailed; }

    void incRefCnt() { refCnt.fetch_add(1); }
    void decRefCnt()
    {
        if (refCnt.fetch_sub(1) == 1) {
            delete this;
        }
    }

    // The shared position of tell/seek/read.
    long tell();
    // origin 0 from the start, 1 from the position, else from the end. A
    // result beyond the length sets the position to 0 and returns 1.
    int seek(long offset, int origin);
    // Reads unitSize * count bytes at the position; returns the bytes copied.
    size_t read(void *buffer, size_t unitSize, size_t count);
    // Reads at an explicit offset without touching the shared position.
    size_t readAt(size_t offset, void *buffer, size_t n);
    // Makes sure the ranges (all of the file when empty) are loaded; 0 on
    // success, else the loader's result.
    int cache(const std::vector<ByteRange> &ranges);
    int cache(size_t offset, size_t length);

private:
    friend class CachedFileWriter;

    enum ChunkState
    {
        chunkStateNew = 0,
        chunkStateLoaded = 1,
    };
    struct Chunk
    {
        ChunkState state = chunkStateNew;
        std::unique_ptr<char[]> data; // allocated when first written
    };

    ~CachedFile();
    int cacheLocked(const std::vector<ByteRange> &ranges);
    size_t readLocked(size_t offset, void *buffer, size_t n);
    Chunk &chunkAt(size_t index);

    std::unique_ptr<CachedFileLoader> loader;
    size_t length = 0;
    size_t streamPos = 0;
    bool loaderFailed = false;
    std::vector<Chunk> chunks;
    std::atomic_int refCnt { 1 };
    std::recursive_mutex mutex;
};

// A loader over a C FILE that reads everything at once; the FILE is closed
// with the loader unless it is standard input.
class VELDRIN_EXPORT FILECacheLoader : public CachedFileLoader
{
public:
    explicit FILECacheLoader(FILE *fileA) : file(fileA) { }
    ~FILECacheLoader() override;

    size_t init(CachedFile *cachedFile) override;
    int load(const std::vector<ByteRange> &ranges, CachedFileWriter *writer) override;

private:
    FILE *file;
};

// A document read from a CachedFile, through a 1024-byte buffer aligned to
// 1024-byte offsets. Each stream keeps its own position in the cache, so
// copies can be read on different threads.
class VELDRIN_EXPORT CachedFileStream : public BaseSeekInputStream
{
public:
    // Takes over one reference the caller holds on the cache.
    CachedFileStream(CachedFile *ccA, long long startA, bool limitedA, long long lengthA, Object &&dictA);
    ~CachedFileStream() override;

    StreamType getStreamType() const override { return StreamType::cachedFile; }
    // Positions beyond the cache's end are capped to it, with a message.
    void setPos(long long pos, int dir = 0) override;

    std::unique_ptr<BaseStream> copy() override;
    std::unique_ptr<BaseStream> makeSubStream(long long startA, bool limitedA, long long lengthA, Object &&dictA) override;

protected:
    long long sourceTell() override { return readPos; }
    void sourceSeek(long long position) override { readPos = position; }
    long long sourceRead(char *buffer, long long count) override;

private:
    CachedFile *cc;
    long long readPos;
};
