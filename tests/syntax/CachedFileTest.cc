/*
 * Checks a chunked file cache and the stream class on top of it against predictable byte patterns.
 * A loader tells the cache how long the data is and then delivers byte ranges through a writer.
 * One loader here wraps a temporary FILE, the other serves a string and records the ranges
 * requested, so the tests can see when a read causes a load. The last tests read the cache through
 * streams, first one at a time and then from several threads that share one cache.
 */
#include "syntax/CachedFile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/ErrorCapture.h"

namespace {

// The i / 251 term shifts the letters by one every 251 bytes, so data read from a wrong offset is
// unlikely to match. Without it the text would repeat every 26 bytes: index 251 gives 'q' (1758 %
// 26 = 16) where the plain cycle would give 'p'.
std::string pattern(size_t n)
{
    std::string out(n, '\0');
    for (size_t i = 0; i < n; ++i) {
        out[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    }
    return out;
}

// A FILE holding the bytes, for FILECacheLoader.
FILE *fileWith(const std::string &bytes)
{
    FILE *f = std::tmpfile();
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    // Writing leaves the position at the end, so a loader reading from the current position would
    // otherwise find nothing.
    std::rewind(f);
    return f;
}

// Serves loads from a string and records what was asked.
class RecordingLoader : public CachedFileLoader
{
public:
    RecordingLoader(std::string dataA, std::vector<std::vector<ByteRange>> *requestsA, bool failA = false)
        : data(std::move(dataA)), requests(requestsA), fail(failA)
    {
    }

    // A size of all ones is how a loader reports failure; the cache then counts as not ok and has
    // length 0.
    size_t init(CachedFile *) override { return fail ? static_cast<size_t>(-1) : data.size(); }
    int load(const std::vector<ByteRange> &ranges, CachedFileWriter *writer) override
    {
        requests->push_back(ranges);
        for (const ByteRange &r : ranges) {
            // Requests are made in whole chunks and may reach past the data, so the end is cut to
            // the string's size. A range that starts at or after the end writes nothing.
            const size_t end = std::min<size_t>(data.size(), static_cast<size_t>(r.offset) + r.length);
            if (r.offset < end) {
                writer->write(data.data() + r.offset, end - r.offset);
            }
        }
        return 0;
    }

private:
    std::string data;
    std::vector<std::vector<ByteRange>> *requests;
    bool fail;
};

std::string readStream(Stream *str)
{
    std::string out;
    str->reset();
    for (int c = str->getChar(); c != EOF; c = str->getChar()) {
        out.push_back(static_cast<char>(c));
    }
    return out;
}

TEST(CachedFileTest, FileLoaderReadsEverythingAtOnce)
{
    const std::string bytes = pattern(20000);
    auto *cache = new CachedFile(new FILECacheLoader(fileWith(bytes)));
    EXPECT_EQ(cache->getLength(), 20000u);
    char buf[100];
    EXPECT_EQ(cache->seek(19950, 0), 0);
    // The count returned is in bytes and stops at the end: 20000 - 19950 = 50. The read of 25
    // items of 4 bytes further down likewise returns 100, not 25.
    EXPECT_EQ(cache->read(buf, 1, 100), 50u);
    EXPECT_EQ(std::string(buf, 50), bytes.substr(19950));
    EXPECT_EQ(cache->tell(), 20000);
    // Reading a second time needs no load: the file loader cannot load.
    EXPECT_EQ(cache->seek(-8000, 2), 0);
    EXPECT_EQ(cache->read(buf, 4, 25), 100u);
    EXPECT_EQ(std::string(buf, 100), bytes.substr(12000, 100));
    cache->decRefCnt();

    auto *exact = new CachedFile(new FILECacheLoader(fileWith(pattern(16384))));
    EXPECT_EQ(exact->getLength(), 16384u);
    EXPECT_EQ(exact->cache({}), 0);
    EXPECT_EQ(exact->readAt(16380, buf, 10), 4u);
    exact->decRefCnt();
}

TEST(CachedFileTest, SeekRules)
{
    auto *cache = new CachedFile(new FILECacheLoader(fileWith(pattern(5000))));
    EXPECT_EQ(cache->seek(0, 2), 0);
    EXPECT_EQ(cache->tell(), 5000);
    // A refused seek returns 1 and also moves the position back to 0, so the old position is lost.
    // Seeking exactly to the end is still allowed.
    EXPECT_EQ(cache->seek(1, 2), 1);
    EXPECT_EQ(cache->tell(), 0);
    EXPECT_EQ(cache->seek(10, 0), 0);
    EXPECT_EQ(cache->seek(-20, 1), 1);
    EXPECT_EQ(cache->tell(), 0);
    cache->decRefCnt();
}

TEST(CachedFileTest, LoadsOnlyMissingChunksInMergedRanges)
{
    std::vector<std::vector<ByteRange>> requests;
    const std::string bytes = pattern(50000);
    auto *cache = new CachedFile(new RecordingLoader(bytes, &requests));
    char buf[20000];
    // The ten bytes from 8190 to 8199 straddle a chunk boundary, so two chunks are requested,
    // joined in one range. The later read at 8000 lies inside them and adds no request.
    EXPECT_EQ(cache->readAt(8190, buf, 10), 10u);
    ASSERT_EQ(requests.size(), 1u);
    ASSERT_EQ(requests[0].size(), 1u);
    EXPECT_EQ(requests[0][0].offset, 0u);
    EXPECT_EQ(requests[0][0].length, 2 * CachedFile::chunkSize);
    EXPECT_EQ(std::string(buf, 10), bytes.substr(8190, 10));

    EXPECT_EQ(cache->readAt(8000, buf, 100), 100u);
    EXPECT_EQ(requests.size(), 1u);

    // The whole file: the rest in one merged range reaching past the end.
    EXPECT_EQ(cache->cache({}), 0);
    ASSERT_EQ(requests.size(), 2u);
    ASSERT_EQ(requests[1].size(), 1u);
    EXPECT_EQ(requests[1][0].offset, 2 * CachedFile::chunkSize);
    EXPECT_EQ(requests[1][0].length, 5 * CachedFile::chunkSize);
    EXPECT_EQ(cache->readAt(30000, buf, 20000), 20000u);
    EXPECT_EQ(std::string(buf, 20000), bytes.substr(30000));
    cache->decRefCnt();
}

TEST(CachedFileTest, FailedOrEmptyLoaderReadsNothing)
{
    ErrorCapture errors;
    std::vector<std::vector<ByteRange>> requests;
    auto *failed = new CachedFile(new RecordingLoader("abc", &requests, true));
    EXPECT_TRUE(errors.contains(internalError, "Failed to initialize file cache."));
    EXPECT_FALSE(failed->isOk());
    EXPECT_EQ(failed->getLength(), 0u);
    char buf[16];
    EXPECT_EQ(failed->read(buf, 1, 16), 0u);
    // With length 0 every offset is past the end, so reads return 0 and the loader is not asked to
    // load anything.
    EXPECT_EQ(failed->readAt(1000, buf, 16), 0u);
    EXPECT_EQ(failed->seek(5, 0), 1);
    EXPECT_EQ(failed->cache({}), 0);
    CachedFileStream str(failed, 0, false, 0, Object::null());
    EXPECT_EQ(str.getChar(), EOF);
    EXPECT_TRUE(requests.empty());

    auto *empty = new CachedFile(new RecordingLoader("", &requests));
    EXPECT_EQ(empty->read(buf, 1, 16), 0u);
    empty->decRefCnt();
}

TEST(CachedFileTest, StreamRanges)
{
    const std::string bytes = pattern(5000);
    auto *cache = new CachedFile(new FILECacheLoader(fileWith(bytes)));
    CachedFileStream whole(cache, 0, false, 5000, Object::null());
    EXPECT_EQ(whole.getStreamType(), StreamType::cachedFile);
    EXPECT_EQ(readStream(&whole), bytes);

    // The substream covers bytes 5 to 14. Its position counts from the start of the file, so it
    // ends at 15, not at 10.
    std::unique_ptr<BaseStream> limited = whole.makeSubStream(5, true, 10, Object::null());
    EXPECT_EQ(readStream(limited.get()), bytes.substr(5, 10));
    EXPECT_EQ(limited->getPos(), 15);

    ErrorCapture errors;
    whole.setPos(100000, 0);
    EXPECT_TRUE(errors.contains(internalError, "CachedFileStream: Seek beyond end attempted, capped to file size"));
    EXPECT_EQ(whole.getPos(), 5000);
    EXPECT_EQ(whole.getChar(), EOF);

    // A negative direction counts back from the end: 5000 - 10 = 4990.
    whole.setPos(10, -1);
    EXPECT_EQ(whole.getPos(), 4990);
    EXPECT_EQ(whole.getChar(), bytes[4990] & 0xff);

    whole.moveStart(7);
    EXPECT_EQ(whole.getStart(), 7);
    whole.reset();
    EXPECT_EQ(whole.getChar(), bytes[7] & 0xff);
}

// Copies keep their own positions, so threads reading them do not disturb
// each other.
TEST(CachedFileTest, CopiesReadIndependentlyOnThreads)
{
    const std::string bytes = pattern(100000);
    std::vector<std::vector<ByteRange>> requests;
    auto *cache = new CachedFile(new RecordingLoader(bytes, &requests));
    CachedFileStream original(cache, 0, false, 100000, Object::null());
    std::vector<std::unique_ptr<BaseStream>> copies;
    for (int i = 0; i < 6; ++i) {
        copies.push_back(i % 2 ? original.copy() : original.makeSubStream(1000 * i, true, 50000, Object::null()));
    }
    // Sized before the threads start, so that each thread writes its own element and the vector is
    // not reallocated under them.
    std::vector<std::string> results(copies.size());
    std::vector<std::thread> threads;
    for (size_t i = 0; i < copies.size(); ++i) {
        // The index is captured by value because the loop goes on changing it while the thread
        // runs.
        threads.emplace_back([&, i]() { results[i] = readStream(copies[i].get()); });
    }
    for (std::thread &t : threads) {
        t.join();
    }
    for (size_t i = 0; i < copies.size(); ++i) {
        EXPECT_EQ(results[i], i % 2 ? bytes : bytes.substr(1000 * i, 50000)) << "copy " << i;
    }
}

} // namespace
