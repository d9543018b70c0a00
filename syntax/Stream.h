#pragma once

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/Export.h"
#include "syntax/Object.h"

class BaseStream;
class Dict;
class GooFile;
class GooString;

// Numeric values are stable: the filter factory and the writers compare them.
enum class StreamType : int
{
    file = 0,
    cachedFile = 1,
    asciiHex = 2,
    ascii85 = 3,
    lzw = 4,
    runLength = 5,
    ccittFax = 6,
    dct = 7,
    flate = 8,
    jbig2 = 9,
    jpx = 10,
    other = 11,
    crypt = 12,
};

// Colour description carried by image data itself (JPEG 2000).
enum ImageColorKind
{
    imageColorNone = 0,
    imageColorGray = 1,
    imageColorRGB = 2,
    imageColorCMYK = 3,
};

// The byte source of every read. The order of the virtual operations is shared
// with the frontend library and must not change.
class VELDRIN_EXPORT Stream
{
public:
    Stream();
    virtual ~Stream();
    Stream(const Stream &) = delete;
    Stream &operator=(const Stream &) = delete;

    virtual StreamType getStreamType() const = 0;
    // False when the stream cannot be read.
    virtual bool reset() = 0;
    virtual void close();
    // Next byte 0..255, or EOF.
    virtual int getChar() = 0;
    virtual int lookChar() = 0;
    // Only predictor sources answer these two.
    virtual int getRawChar();
    virtual void getRawChars(int nChars, int *buffer);
    // The stored bytes below all decoding.
    virtual int getEncodedChar() = 0;
    virtual bool resetEncoded() = 0;
    virtual char *getLine(char *buffer, int size);
    virtual unsigned int discardChars(unsigned int n);
    virtual long long getPos() = 0;
    // dir >= 0 counts from the start, dir < 0 back from the end.
    virtual void setPos(long long pos, int dir = 0) = 0;
    // An empty text for base streams, nothing when there is no PostScript
    // equivalent.
    virtual std::optional<std::string> getPSFilter(int psLevel, const char *indent);
    virtual bool holdsBinaryData(bool last = true) = 0;
    virtual BaseStream *getBaseStream() = 0;
    virtual Stream *getEncodedStream() = 0;
    virtual Dict *getDict() = 0;
    virtual Object *getDictObject() = 0;
    virtual bool isEncoder() const;
    // Leaves the outputs unchanged unless the data carry their own colour
    // description.
    virtual void getImageParams(int *bitsPerComponent, ImageColorKind *colorKind, bool *hasAlpha);
    virtual Stream *getSourceStream() const;
    // Block readers use getChars only when this answers true.
    virtual bool supportsGetChars();
    virtual int getChars(int nChars, unsigned char *buffer);

    int incRefCnt() { return refCnt.fetch_add(1) + 1; }
    int decRefCnt() { return refCnt.fetch_sub(1) - 1; }

    // True when a crypt stream lies anywhere in the chain.
    bool isEncrypted();

    // Up to n bytes from the current position into buffer, in block reads
    // where the stream offers them; the count read (short only at the end).
    int readBlock(unsigned char *buffer, int n);

    // Reads the whole stream after a reset; empty when the reset fails.
    std::vector<unsigned char> toUnsignedChars(int initialSize = 4096, int sizeIncrement = 4096);

    // The filter chain: addFilters and makeFilter are defined with the
    // decoders, in filters/FilterFactory.cc.
    // Wraps this stream in the decoders named by the dictionary. The result
    // replaces this stream in the caller's hands: it owns the chain below it.
    Stream *addFilters(Dict *dict, int recursion = 0);
    // Wraps str in the one filter that name denotes. dict is the stream
    // dictionary when the Filter entry is a single name, else null.
    Stream *makeFilter(const char *name, Stream *str, Object *params, int recursion = 0, Dict *dict = nullptr);

private:
    std::atomic_int refCnt;
};

// The bottom of every chain: stored bytes of a file, a memory buffer or a
// caller-supplied source. It owns its dictionary, not the data beneath it.
class VELDRIN_EXPORT BaseStream : public Stream
{
public:
    BaseStream(Object &&dictA, long long lengthA);
    ~BaseStream() override;

    bool holdsBinaryData(bool last = true) override { return last; }
    BaseStream *getBaseStream() override { return this; }
    Stream *getEncodedStream() override { return this; }
    Dict *getDict() override { return dict.getDict(); }
    Object *getDictObject() override { return &dict; }

    // A new stream over the same data and range, positioned independently.
    virtual std::unique_ptr<BaseStream> copy() = 0;
    virtual std::unique_ptr<BaseStream> makeSubStream(long long start, bool limited, long long length, Object &&dictA) = 0;
    virtual const GooString *getSourceFileName() { return nullptr; }
    virtual long long getDataLength() const { return length; }
    virtual long long getStart() = 0;
    virtual void moveStart(long long delta) = 0;

protected:
    Object dict;
    long long length;
};

// The base of every decoder, encoder and crypt stream. It does not delete its
// source: each concrete filter does so in its own destructor, so deleting the
// outermost stream of a chain deletes the chain.
class VELDRIN_EXPORT FilterStream : public Stream
{
public:
    explicit FilterStream(Stream *sourceA);
    ~FilterStream() override;

    void close() override;
    int getEncodedChar() override { return source->getEncodedChar(); }
    bool resetEncoded() override { return source->resetEncoded(); }
    long long getPos() override { return source->getPos(); }
    void setPos(long long pos, int dir = 0) override;
    BaseStream *getBaseStream() override { return source->getBaseStream(); }
    Stream *getEncodedStream() override { return source->getEncodedStream(); }
    Dict *getDict() override { return source->getDict(); }
    Object *getDictObject() override { return source->getDictObject(); }
    Stream *getSourceStream() const override { return source; }

protected:
    Stream *source;
};

// Reads the stored bytes below a chain: every reading operation goes to the
// base stream of the wrapped stream, which it owns.
class VELDRIN_EXPORT BaseStreamStream : public Stream
{
public:
    explicit BaseStreamStream(Stream *wrappedA);
    ~BaseStreamStream() override;

    StreamType getStreamType() const override;
    bool reset() override;
    int getChar() override;
    int lookChar() override;
    int getEncodedChar() override;
    bool resetEncoded() override;
    long long getPos() override;
    void setPos(long long pos, int dir = 0) override;
    bool holdsBinaryData(bool last = true) override;
    BaseStream *getBaseStream() override;
    Stream *getEncodedStream() override;
    Dict *getDict() override;
    Object *getDictObject() override;

private:
    Stream *wrapped;
};

// Positional reads of a GooFile; several FileStreams on one file never disturb
// each other. The file is not owned.
class VELDRIN_EXPORT FileStream : public BaseStream
{
public:
    FileStream(GooFile *fileA, long long startA, bool limitedA, long long lengthA, Object &&dictA);
    ~FileStream() override;

    StreamType getStreamType() const override { return StreamType::file; }
    bool reset() override;
    void close() override;
    int getChar() override { return (bufPtr >= bufEnd && !fillBuf()) ? EOF : (*bufPtr++ & 0xff); }
    int lookChar() override { return (bufPtr >= bufEnd && !fillBuf()) ? EOF : (*bufPtr & 0xff); }
    int getEncodedChar() override { return getChar(); }
    bool resetEncoded() override { return reset(); }
    long long getPos() override { return bufPos + (bufPtr - buf); }
    void setPos(long long pos, int dir = 0) override;
    bool supportsGetChars() override { return true; }
    int getChars(int nChars, unsigned char *buffer) override;
    // As Stream::getLine, a buffer piece at a time (the rebuild of a damaged
    // table reads whole files by line).
    char *getLine(char *buffer, int size) override;

    std::unique_ptr<BaseStream> copy() override;
    std::unique_ptr<BaseStream> makeSubStream(long long startA, bool limitedA, long long lengthA, Object &&dictA) override;
    long long getStart() override { return start; }
    void moveStart(long long delta) override;

    bool getEncryptOnWrite() const { return encryptOnWrite; }
    void setEncryptOnWrite(bool value) { encryptOnWrite = value; }

private:
    static constexpr int bufSize = 256;

    bool fillBuf();

    GooFile *file;
    long long offset;
    long long start;
    bool limited;
    char buf[bufSize];
    char *bufPtr;
    char *bufEnd;
    long long bufPos;
    long long savePos;
    bool saved;
    bool encryptOnWrite;
};

// A byte range of a buffer that the stream does not own.
template<typename T>
class VELDRIN_EXPORT BaseMemStream : public BaseStream
{
    static_assert(sizeof(T) == 1);

public:
    BaseMemStream(T *bufA, long long startA, long long lengthA, Object &&dictA)
        : BaseStream(std::move(dictA), lengthA), buf(bufA), start(startA), bufEnd(bufA + startA + lengthA), bufPtr(bufA + startA)
    {
    }

    StreamType getStreamType() const override { return StreamType::other; }
    bool reset() override
    {
        bufPtr = buf + start;
        return true;
    }
    int getChar() override { return bufPtr < bufEnd ? (*bufPtr++ & 0xff) : EOF; }
    int lookChar() override { return bufPtr < bufEnd ? (*bufPtr & 0xff) : EOF; }
    int getEncodedChar() override { return getChar(); }
    bool resetEncoded() override { return reset(); }
    long long getPos() override { return bufPtr - buf; }
    void setPos(long long pos, int dir = 0) override
    {
        long long i = dir >= 0 ? pos : start + length - pos;
        if (i < start) {
            i = start;
        } else if (i > start + length) {
            i = start + length;
        }
        bufPtr = buf + i;
    }
    bool supportsGetChars() override { return true; }
    int getChars(int nChars, unsigned char *buffer) override
    {
        if (nChars <= 0 || bufPtr >= bufEnd) {
            return 0;
        }
        const long long n = std::min<long long>(nChars, bufEnd - bufPtr);
        std::copy(bufPtr, bufPtr + n, buffer);
        bufPtr += n;
        return static_cast<int>(n);
    }

    std::unique_ptr<BaseStream> copy() override { return std::make_unique<BaseMemStream>(buf, start, length, dict.copy()); }
    std::unique_ptr<BaseStream> makeSubStream(long long startA, bool limited, long long lengthA, Object &&dictA) override
    {
        const long long dataEnd = start + length;
        long long newLength;
        startA = std::clamp<long long>(startA, 0, dataEnd);
        if (limited && lengthA >= 0 && lengthA <= dataEnd - startA) {
            newLength = lengthA;
        } else {
            newLength = dataEnd - startA;
        }
        return std::make_unique<BaseMemStream>(buf, startA, newLength, std::move(dictA));
    }
    long long getStart() override { return start; }
    void moveStart(long long delta) override
    {
        start += delta;
        length -= delta;
        bufPtr = buf + start;
    }

private:
    T *buf;
    long long start;
    T *bufEnd;
    T *bufPtr;
};

extern template class BaseMemStream<const char>;

// The caller keeps the buffer alive for the stream's lifetime.
class VELDRIN_EXPORT MemStream : public BaseMemStream<const char>
{
public:
    MemStream(const char *bufA, long long startA, long long lengthA, Object &&dictA)
        : BaseMemStream<const char>(bufA, startA, lengthA, std::move(dictA))
    {
    }
    ~MemStream() override;
};

// A memory stream that owns its bytes. Its copies and sub-streams do not and
// must not outlive it.
class VELDRIN_EXPORT AutoFreeMemStream : public BaseMemStream<const char>
{
public:
    AutoFreeMemStream(std::vector<char> &&dataA, Object &&dictA);
    ~AutoFreeMemStream() override;

    // Tells the document writer to keep the stream's Filter entry unchanged.
    bool isFilterRemovalBlocked() const { return filterRemovalBlocked; }
    void setFilterRemovalBlocked(bool value) { filterRemovalBlocked = value; }

private:
    std::vector<char> data;
    bool filterRemovalBlocked;
};

// Data that sit inside another stream (inline images, objects of an object
// stream). A replayable stream records what it reads so that it can be read
// again. The source is not owned.
class VELDRIN_EXPORT EmbedStream : public BaseStream
{
public:
    EmbedStream(Stream *sourceA, Object &&dictA, bool limitedA, long long lengthA, bool replayableA = false);
    ~EmbedStream() override;

    StreamType getStreamType() const override { return source->getStreamType(); }
    bool reset() override;
    int getChar() override;
    int lookChar() override;
    int getEncodedChar() override { return source->getEncodedChar(); }
    bool resetEncoded() override { return source->resetEncoded(); }
    long long getPos() override;
    void setPos(long long pos, int dir = 0) override;
    bool supportsGetChars() override { return true; }
    int getChars(int nChars, unsigned char *buffer) override;

    std::unique_ptr<BaseStream> copy() override;
    std::unique_ptr<BaseStream> makeSubStream(long long startA, bool limitedA, long long lengthA, Object &&dictA) override;
    long long getStart() override;
    void moveStart(long long delta) override;

    // Switches to reading the recording from its start.
    void rewind();
    // Switches back to the source, where it stands.
    void restore();

private:
    void record(const unsigned char *bytes, long long n);

    Stream *source;
    bool limited;
    bool replayable;
    bool recording;
    bool replaying;
    unsigned char *recordBuf;
    int recordCapacity;
    int recordLength;
    int replayPos;
    long long start;
};

// Buffers any seekable source; the subclass supplies the three source
// operations and copy/makeSubStream. Streams over one source share its
// position: reset and close save and restore it.
class VELDRIN_EXPORT BaseSeekInputStream : public BaseStream
{
public:
    BaseSeekInputStream(long long startA, bool limitedA, long long lengthA, Object &&dictA);
    ~BaseSeekInputStream() override;

    StreamType getStreamType() const override { return StreamType::other; }
    bool reset() override;
    void close() override;
    int getChar() override { return (bufPtr >= bufEnd && !fillBuf()) ? EOF : (*bufPtr++ & 0xff); }
    int lookChar() override { return (bufPtr >= bufEnd && !fillBuf()) ? EOF : (*bufPtr & 0xff); }
    int getEncodedChar() override { return getChar(); }
    bool resetEncoded() override { return reset(); }
    long long getPos() override { return bufPos + (bufPtr - buf); }
    void setPos(long long pos, int dir = 0) override;
    bool supportsGetChars() override { return true; }
    int getChars(int nChars, unsigned char *buffer) override;

    long long getStart() override { return start; }
    void moveStart(long long delta) override;

protected:
    virtual long long sourceTell() = 0;
    virtual void sourceSeek(long long position) = 0;
    virtual long long sourceRead(char *buffer, long long count) = 0;

    long long start;
    bool limited;

private:
    static constexpr int bufSize = 1024;

    bool fillBuf();

    char buf[bufSize];
    char *bufPtr;
    char *bufEnd;
    long long bufPos;
    long long savePos;
    bool saved;
};

// The byte sink of every writer. The order of the virtual operations is shared
// with the frontend library.
class VELDRIN_EXPORT OutStream
{
public:
    OutStream();
    virtual ~OutStream();
    OutStream(const OutStream &) = delete;
    OutStream &operator=(const OutStream &) = delete;

    virtual void close() = 0;
    // Where the next byte lands.
    virtual long long getPos() = 0;
    virtual void put(char c) = 0;
    // The number of bytes written; fewer than given means a write error.
    virtual size_t write(std::span<const unsigned char> data) = 0;
    __attribute__((format(printf, 2, 3))) virtual void printf(const char *format, ...) = 0;
};

// Writes to a C FILE that the creator opens and closes. Only write reports
// errors; the creator checks the FILE's error state for the others.
class VELDRIN_EXPORT FileOutStream : public OutStream
{
public:
    FileOutStream(FILE *fa, long long startA);
    ~FileOutStream() override;

    void close() override;
    long long getPos() override;
    void put(char c) override;
    size_t write(std::span<const unsigned char> data) override;
    __attribute__((format(printf, 2, 3))) void printf(const char *format, ...) override;

    // The offset given at construction; getPos does not add it.
    long long getStart() const { return start; }

private:
    FILE *f;
    long long start;
};
