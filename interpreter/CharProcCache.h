#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "syntax/Object.h"
#include "syntax/Stream.h"

// The decoded bytes of one Type 3 glyph procedure as its first run read them,
// with the position its stream reported once each byte had been read or
// looked at. A decoder's position depends only on how far its output has been
// read, so a later run lexed from these bytes reports every message at the
// position the decoder would have given, without fetching or decoding again.
struct CharProcBytes
{
    Object stream; // the fetched procedure: dictionary, stored bytes, base
    std::vector<unsigned char> bytes;
    long long startPos = -1; // after the reset, before any byte
    // Runs (last byte index, position): the position once byte k was
    // touched is that of the first run whose index is at least k; index
    // bytes.size() stands for the end of the data.
    std::vector<std::pair<size_t, long long>> positions;

    // The position once every byte up to touched was read or looked at
    // (-1: none yet).
    long long positionAfter(long long touched) const;
};

// Decoded glyph procedures of one page display by reference, bounded in
// bytes. Only Flate-encoded procedures whose first run read them to the end
// without a single report are kept: later runs then report exactly what a
// fresh fetch and decode would. (A Flate stream's position moves only when
// it inflates more, that is when a byte beyond those inflated is read or
// looked at; unfiltered and decrypted streams count bytes consumed instead.)
class CharProcCache
{
public:
    // The cached procedure, or null.
    const CharProcBytes *find(Ref ref) const;
    // A stream over the fetched procedure that records what the run reads;
    // finish() keeps it when the run qualified. reportsBefore is the report
    // count before the procedure was fetched.
    Object startRecording(const Object &charProc, unsigned long long reportsBefore);
    void finish(Ref ref, Object &recording);
    // A stream that replays a cached procedure.
    static Object replay(const CharProcBytes *bytes);

    // Per procedure and for the whole page display.
    static constexpr size_t maxProcBytes = 256 * 1024;
    static constexpr size_t maxTotalBytes = 4 * 1024 * 1024;

private:
    static unsigned long long key(Ref ref) { return (static_cast<unsigned long long>(static_cast<unsigned int>(ref.num)) << 32) | static_cast<unsigned int>(ref.gen); }

    std::unordered_map<unsigned long long, std::unique_ptr<CharProcBytes>> procs;
    size_t totalBytes = 0;
};

// What a glyph procedure's stream answers besides its decoded bytes: the
// recorder and the replay take it from the fetched stream.
class CharProcStreamBase : public Stream
{
public:
    explicit CharProcStreamBase(Stream *innerA) : inner(innerA) { }

    StreamType getStreamType() const override { return inner->getStreamType(); }
    std::optional<std::string> getPSFilter(int psLevel, const char *indent) override { return inner->getPSFilter(psLevel, indent); }
    bool holdsBinaryData(bool last = true) override { return inner->holdsBinaryData(last); }
    BaseStream *getBaseStream() override { return inner->getBaseStream(); }
    Stream *getEncodedStream() override { return inner->getEncodedStream(); }
    Dict *getDict() override { return inner->getDict(); }
    Object *getDictObject() override { return inner->getDictObject(); }
    bool isEncoder() const override { return inner->isEncoder(); }
    void getImageParams(int *bitsPerComponent, ImageColorKind *colorKind, bool *hasAlpha) override { inner->getImageParams(bitsPerComponent, colorKind, hasAlpha); }
    Stream *getSourceStream() const override { return inner; }
    bool supportsGetChars() override { return true; }

protected:
    Stream *inner;
};

// Passes a glyph procedure's stream through and records the bytes read and
// the positions reported after each first touch.
class CharProcRecorder : public CharProcStreamBase
{
public:
    CharProcRecorder(const Object &charProc, unsigned long long reportsBeforeA);

    // The record, when the run read to the end, reported nothing and used
    // nothing the replay cannot answer the same way.
    std::unique_ptr<CharProcBytes> take();

    bool reset() override;
    void close() override { inner->close(); }
    int getChar() override;
    int lookChar() override;
    int getEncodedChar() override;
    bool resetEncoded() override;
    long long getPos() override { return inner->getPos(); }
    void setPos(long long pos, int dir = 0) override;
    int getChars(int nChars, unsigned char *buffer) override;

private:
    void touched(int c);

    std::unique_ptr<CharProcBytes> record;
    unsigned long long reportsBefore;
    bool faithful = true;
    bool wasReset = false;
    bool sawEnd = false;
    long long maxTouched = -1;
};

// Reads a cached glyph procedure; everything but the decoded bytes and their
// positions comes from the fetched stream.
class CharProcReplayStream : public CharProcStreamBase
{
public:
    explicit CharProcReplayStream(const CharProcBytes *bytesA) : CharProcStreamBase(bytesA->stream.getStream()), proc(bytesA) { }

    bool reset() override;
    int getChar() override;
    int lookChar() override;
    int getEncodedChar() override { return inner->getEncodedChar(); }
    bool resetEncoded() override { return inner->resetEncoded(); }
    long long getPos() override { return proc->positionAfter(maxTouched); }
    void setPos(long long pos, int dir = 0) override;
    int getChars(int nChars, unsigned char *buffer) override;

private:
    void touch(long long index) { maxTouched = index > maxTouched ? index : maxTouched; }

    const CharProcBytes *proc;
    size_t next = 0;
    long long maxTouched = -1;
};
