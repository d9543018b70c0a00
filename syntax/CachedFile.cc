/*
 * Serves random reads of a file from chunks held in memory, fetching absent ones through a loader.
 * Reads go through readLocked, which has cacheLocked work out the chunks still to be loaded and
 * pass them to the loader as ranges; the loader hands the bytes back through a CachedFileWriter,
 * which marks chunks loaded. FILECacheLoader instead reads the whole file up front in init.
 * CachedFileStream puts the stream interface on top and holds one reference to the cache.
 */
#include "syntax/CachedFile.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "base/Error.h"

CachedFileLoader::~CachedFileLoader() = default;

CachedFile::CachedFile(CachedFileLoader *cacheLoader) : loader(cacheLoader)
{
    // init may already append data through a writer, or only report the length and leave the
    // chunks to be loaded on demand.
    const size_t result = loader->init(this);
    // Lengths are 32-bit; a loader claiming more cannot be served either.
    if (result == static_cast<size_t>(-1) || result > UINT_MAX) {
        error(internalError, -1, "Failed to initialize file cache.");
        loaderFailed = true;
        length = 0;
        chunks.clear();
        return;
    }
    length = result;
    chunks.resize(length / chunkSize + 1);
}

CachedFile::~CachedFile() = default;

CachedFile::Chunk &CachedFile::chunkAt(size_t index)
{
    // Growing the vector can move its chunks, so a reference from an earlier call must not be kept
    // across this one.
    if (index >= chunks.size()) {
        chunks.resize(index + 1);
    }
    Chunk &chunk = chunks[index];
    if (!chunk.data) {
        chunk.data = std::make_unique<char[]>(chunkSize);
    }
    return chunk;
}

long CachedFile::tell()
{
    std::scoped_lock locked(mutex);
    return static_cast<long>(streamPos);
}

int CachedFile::seek(long offset, int origin)
{
    std::scoped_lock locked(mutex);
    long long target;
    if (origin == 0) {
        target = offset;
    } else if (origin == 1) {
        target = static_cast<long long>(streamPos) + offset;
    } else {
        target = static_cast<long long>(length) + offset;
    }
    if (target < 0 || target > static_cast<long long>(length)) {
        streamPos = 0;
        return 1;
    }
    streamPos = static_cast<size_t>(target);
    return 0;
}

size_t CachedFile::read(void *buffer, size_t unitSize, size_t count)
{
    std::scoped_lock locked(mutex);
    size_t bytes;
    if (__builtin_mul_overflow(unitSize, count, &bytes)) {
        // A product too large for size_t means as much as there is; readLocked cuts it to the end
        // of the file.
        bytes = SIZE_MAX;
    }
    const size_t copied = readLocked(streamPos, buffer, bytes);
    streamPos += copied;
    // The result is in bytes, not in units as with fread.
    return copied;
}

size_t CachedFile::readAt(size_t offset, void *buffer, size_t n)
{
    std::scoped_lock locked(mutex);
    return readLocked(offset, buffer, n);
}

size_t CachedFile::readLocked(size_t offset, void *buffer, size_t n)
{
    if (offset >= length) {
        return 0;
    }
    const size_t bytes = std::min(n, length - offset);
    if (bytes == 0 || cacheLocked({ { static_cast<unsigned>(offset), static_cast<unsigned>(bytes) } }) != 0) {
        return 0;
    }
    auto *out = static_cast<char *>(buffer);
    size_t copied = 0;
    while (copied < bytes) {
        const size_t pos = offset + copied;
        const size_t index = pos / chunkSize;
        // A loader that reported success without delivering ends the data.
        if (index >= chunks.size() || chunks[index].state != chunkStateLoaded) {
            break;
        }
        // A read that starts 10 bytes before a chunk boundary copies 10 bytes, then goes on at
        // byte 0 of the next chunk.
        const size_t inChunk = pos % chunkSize;
        const size_t step = std::min(bytes - copied, chunkSize - inChunk);
        std::memcpy(out + copied, chunks[index].data.get() + inChunk, step);
        copied += step;
    }
    return copied;
}

int CachedFile::cache(size_t offset, size_t lengthA)
{
    // Values too large for unsigned are cut rather than wrapped. A lengthA of 0 loads nothing,
    // unlike an empty vector, which stands for the whole file.
    const auto clampedOffset = static_cast<unsigned>(std::min<size_t>(offset, UINT_MAX));
    const auto clampedLength = static_cast<unsigned>(std::min<size_t>(lengthA, UINT_MAX));
    return cache(std::vector<ByteRange> { { clampedOffset, clampedLength } });
}

int CachedFile::cache(const std::vector<ByteRange> &ranges)
{
    std::scoped_lock locked(mutex);
    return cacheLocked(ranges);
}

int CachedFile::cacheLocked(const std::vector<ByteRange> &ranges)
{
    std::vector<ByteRange> all;
    const std::vector<ByteRange> *wanted = &ranges;
    if (ranges.empty()) {
        all.push_back({ 0, static_cast<unsigned>(length) });
        wanted = &all;
    }

    std::vector<int> needed;
    for (const ByteRange &r : *wanted) {
        if (r.length == 0 || r.offset >= length) {
            continue;
        }
        // The last byte wanted, not one past it, so a range ending on a boundary does not pull in
        // the next chunk.
        const size_t last = std::min<size_t>(static_cast<size_t>(r.offset) + r.length - 1, length - 1);
        for (size_t i = r.offset / chunkSize; i <= last / chunkSize; ++i) {
            if (i >= chunks.size() || chunks[i].state == chunkStateNew) {
                needed.push_back(static_cast<int>(i));
            }
        }
    }
    if (needed.empty()) {
        return 0;
    }
    // Overlapping ranges can name a chunk twice; sorting and removing repeats also sets the order
    // in which the writer fills them.
    std::sort(needed.begin(), needed.end());
    needed.erase(std::unique(needed.begin(), needed.end()), needed.end());

    std::vector<ByteRange> loadRanges;
    for (size_t i = 0; i < needed.size();) {
        // Neighbouring chunks join into one range: 2, 3, 4, 7 become a range of three chunks at 2
        // and a single chunk at 7.
        size_t j = i + 1;
        while (j < needed.size() && needed[j] == needed[j - 1] + 1) {
            ++j;
        }
        loadRanges.push_back({ static_cast<unsigned>(needed[i]) * chunkSize, static_cast<unsigned>(j - i) * chunkSize });
        i = j;
    }
    CachedFileWriter writer(this, &needed);
    // Runs with the mutex held while write locks it again, so the mutex must be recursive and a
    // loader has to write from this thread. The bytes of the ranges must arrive in order, back to
    // back.
    return loader->load(loadRanges, &writer);
}

CachedFileWriter::CachedFileWriter(CachedFile *cachedFileA, std::vector<int> *chunksA)
    : cachedFile(cachedFileA), chunks(chunksA), offset(0)
{
    // With a chunk list the writer fills those chunks in turn; without one it appends at the end
    // of the file.
    if (chunks) {
        it = chunks->begin();
    }
}

CachedFileWriter::~CachedFileWriter() = default;

size_t CachedFileWriter::write(const char *data, size_t len)
{
    std::scoped_lock locked(cachedFile->mutex);
    size_t written = 0;
    size_t chunk = 0;
    size_t chunkOffset = 0;
    // An empty write must not reach the check at the end, since chunks may still have no entries.
    bool wroteAny = false;
    while (written < len) {
        if (chunks) {
            if (it == chunks->end()) {
                break;
            }
            // offset survives between calls, so several writes can fill one chunk; the step to the
            // next chunk waits until more bytes come.
            if (offset == CachedFile::chunkSize) {
                ++it;
                if (it == chunks->end()) {
                    break;
                }
                offset = 0;
            }
            chunk = static_cast<size_t>(*it);
            chunkOffset = offset;
        } else {
            chunk = cachedFile->length / CachedFile::chunkSize;
            chunkOffset = cachedFile->length % CachedFile::chunkSize;
        }
        CachedFile::Chunk &c = cachedFile->chunkAt(chunk);
        const size_t step = std::min(len - written, CachedFile::chunkSize - chunkOffset);
        std::memcpy(c.data.get() + chunkOffset, data + written, step);
        written += step;
        chunkOffset += step;
        if (chunks) {
            offset = chunkOffset;
        } else {
            cachedFile->length += step;
        }
        if (chunkOffset == CachedFile::chunkSize) {
            c.state = CachedFile::chunkStateLoaded;
        }
        wroteAny = true;
    }
    // A short final chunk is complete once the data reach the file's end.
    if (wroteAny && chunk == cachedFile->length / CachedFile::chunkSize
        && chunkOffset == cachedFile->length % CachedFile::chunkSize) {
        cachedFile->chunks[chunk].state = CachedFile::chunkStateLoaded;
    }
    return written;
}

FILECacheLoader::~FILECacheLoader()
{
    // The loader owns the file and closes it, apart from stdin.
    if (file != stdin) {
        std::fclose(file);
    }
}

size_t FILECacheLoader::init(CachedFile *cachedFile)
{
    CachedFileWriter writer(cachedFile, nullptr);
    char buf[CachedFile::chunkSize];
    size_t total = 0;
    while (true) {
        const size_t n = std::fread(buf, 1, sizeof buf, file);
        writer.write(buf, n);
        total += n;
        if (n < sizeof buf) {
            break;
        }
    }
    return total;
}

int FILECacheLoader::load(const std::vector<ByteRange> & /*ranges*/, CachedFileWriter * /*writer*/)
{
    // init has already stored what the file holds, so nothing is left to fetch.
    return 0;
}

CachedFileStream::CachedFileStream(CachedFile *ccA, long long startA, bool limitedA, long long lengthA, Object &&dictA)
    : BaseSeekInputStream(startA, limitedA, lengthA, std::move(dictA)), cc(ccA), readPos(startA)
{
}

CachedFileStream::~CachedFileStream()
{
    // Drops the reference that copy and makeSubStream take before building a stream; the
    // constructor takes none itself.
    cc->decRefCnt();
}

long long CachedFileStream::sourceRead(char *buffer, long long count)
{
    if (readPos < 0 || count <= 0) {
        return 0;
    }
    const size_t got = cc->readAt(static_cast<size_t>(readPos), buffer, static_cast<size_t>(count));
    readPos += static_cast<long long>(got);
    return static_cast<long long>(got);
}

void CachedFileStream::setPos(long long pos, int dir)
{
    const auto size = static_cast<long long>(cc->getLength());
    if (dir < 0) {
        // Counted from the end of the file, not from length as in the base class: size 1000 and
        // pos 30 give 970.
        pos = size - std::clamp<long long>(pos, 0, size);
    } else if (pos < 0 || pos > size) {
        error(internalError, size, "CachedFileStream: Seek beyond end attempted, capped to file size");
        pos = size;
    }
    BaseSeekInputStream::setPos(pos, 0);
}

std::unique_ptr<BaseStream> CachedFileStream::copy()
{
    cc->incRefCnt();
    return std::make_unique<CachedFileStream>(cc, start, limited, length, dict.copy());
}

std::unique_ptr<BaseStream> CachedFileStream::makeSubStream(long long startA, bool limitedA, long long lengthA, Object &&dictA)
{
    cc->incRefCnt();
    return std::make_unique<CachedFileStream>(cc, startA, limitedA, lengthA, std::move(dictA));
}
