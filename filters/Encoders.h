#pragma once

#include <optional>
#include <string>

#include <zlib.h>

#include "base/Export.h"
#include "syntax/Stream.h"

// The common part of the encoders: streams that read their source and hand
// out its bytes encoded. An encoder deletes its source only when that is an
// encoder too, so a stack of encoders is deleted from its top while the data
// at its bottom stay with whoever made them.
class VELDRIN_EXPORT EncoderStream : public FilterStream
{
public:
    explicit EncoderStream(Stream *sourceA);
    ~EncoderStream() override;

    StreamType getStreamType() const override { return StreamType::other; }
    std::optional<std::string> getPSFilter(int psLevel, const char *indent) override;
    bool isEncoder() const override { return true; }
    bool reset() override;
    int getChar() override { return (outPos < outEnd || refill()) ? out[outPos++] : EOF; }
    int lookChar() override { return (outPos < outEnd || refill()) ? out[outPos] : EOF; }
    bool supportsGetChars() override { return true; }
    int getChars(int nChars, unsigned char *buffer) override;

protected:
    static constexpr int outCapacity = 16384;

    // Restarts the encoding after the source was reset.
    virtual void restart() = 0;
    // Appends output at out[outEnd] (outEnd is 0 on entry); false when the
    // output has ended.
    virtual bool fill() = 0;
    // The source's next byte through a block-read buffer.
    int nextSourceChar() { return (inPos < inEnd || fillInput()) ? in[inPos++] : EOF; }
    int peekSourceChar() { return (inPos < inEnd || fillInput()) ? in[inPos] : EOF; }
    // Up to n bytes straight from the source (bypassing the input buffer,
    // which must be empty).
    int readSource(unsigned char *buffer, int n);
    // One output byte, ink(pixel), for each whole pixel of the given number
    // of components; a short last pixel is dropped.
    template<int components, typename Ink>
    bool fillPixels(Ink ink)
    {
        while (outEnd < outCapacity) {
            int pixel[components];
            for (int &v : pixel) {
                if ((v = nextSourceChar()) == EOF) {
                    return outEnd > 0;
                }
            }
            out[outEnd++] = static_cast<unsigned char>(ink(pixel));
        }
        return true;
    }

    unsigned char out[outCapacity];
    int outPos = 0;
    int outEnd = 0;

private:
    bool refill();
    bool fillInput();

    unsigned char in[4096];
    int inPos = 0;
    int inEnd = 0;
    bool inputEnded = false;
};

// At most length bytes of the source (no limit when length is negative).
class VELDRIN_EXPORT FixedLengthEncoder : public FilterStream
{
public:
    FixedLengthEncoder(Stream *sourceA, int lengthA);
    ~FixedLengthEncoder() override;

    StreamType getStreamType() const override { return StreamType::other; }
    std::optional<std::string> getPSFilter(int psLevel, const char *indent) override;
    bool isEncoder() const override { return true; }
    bool holdsBinaryData(bool last = true) override;
    bool reset() override;
    int getChar() override;
    int lookChar() override;

private:
    bool atLimit() const { return length >= 0 && count >= length; }

    int length;
    int count = 0;
};

// Lower-case hexadecimal pairs in lines of 64 digits, ended by ">".
class VELDRIN_EXPORT ASCIIHexEncoder : public EncoderStream
{
public:
    explicit ASCIIHexEncoder(Stream *sourceA);
    ~ASCIIHexEncoder() override;

    bool holdsBinaryData(bool = true) override { return false; }

private:
    void restart() override;
    bool fill() override;

    int lineLength = 0;
    bool ended = false;
};

// Base-85 groups ("z" for four zero bytes) in lines of 65 characters, ended
// by "~>".
class VELDRIN_EXPORT ASCII85Encoder : public EncoderStream
{
public:
    explicit ASCII85Encoder(Stream *sourceA);
    ~ASCII85Encoder() override;

    bool holdsBinaryData(bool = true) override { return false; }

private:
    void restart() override;
    bool fill() override;
    void emit(char c);

    int lineLength = 0;
    bool ended = false;
};

// RunLengthDecode records, without the end-of-data byte.
class VELDRIN_EXPORT RunLengthEncoder : public EncoderStream
{
public:
    explicit RunLengthEncoder(Stream *sourceA);
    ~RunLengthEncoder() override;

    bool holdsBinaryData(bool = true) override { return true; }

private:
    void restart() override;
    bool fill() override;
    int next();
    int peek();

    // Two equal bytes that ended a literal record and start the next one.
    int carried[2];
    int carriedCount = 0;
    int carriedPos = 0;
};

// LZWDecode data for EarlyChange 1: codes of 9 to 12 bits, a clear code
// whenever the code table is full.
class VELDRIN_EXPORT LZWEncoder : public EncoderStream
{
public:
    explicit LZWEncoder(Stream *sourceA);
    ~LZWEncoder() override;

    bool holdsBinaryData(bool = true) override { return true; }

private:
    static constexpr int tableSize = 4096;

    // The table as a tree of strings; a node also holds its first child's
    // byte, so following a run needs one node read a byte.
    struct Node
    {
        unsigned char byte;
        unsigned char firstChildByte;
        short children; // first child, -1 for none
        short next; // next sibling, -1 for none
    };

    void restart() override;
    bool fill() override;
    void clearTable();
    void putCode(int code, int width);

    Node table[tableSize];
    int current = -1; // the code of the string matched so far, -1 for none
    bool endPending = false; // the source ended: the end code is due
    int nextCode = 258;
    int codeWidth = 9;
    unsigned long long bits = 0;
    int bitCount = 0;
    bool started = false;
    bool ended = false;
};

// One ink byte per CMYK pixel: min(255, k + (3c + 6m + y) / 10).
class VELDRIN_EXPORT CMYKGrayEncoder : public EncoderStream
{
public:
    explicit CMYKGrayEncoder(Stream *sourceA);
    ~CMYKGrayEncoder() override;

    bool holdsBinaryData(bool = true) override { return false; }

private:
    void restart() override { }
    bool fill() override;
};

// One ink byte per RGB pixel: max(0, 255 - (3r + 6g + b) / 10).
class VELDRIN_EXPORT RGBGrayEncoder : public EncoderStream
{
public:
    explicit RGBGrayEncoder(Stream *sourceA);
    ~RGBGrayEncoder() override;

    bool holdsBinaryData(bool = true) override { return false; }

private:
    void restart() override { }
    bool fill() override;
};

// A zlib stream (deflate at the default level).
class VELDRIN_EXPORT FlateEncoder : public EncoderStream
{
public:
    explicit FlateEncoder(Stream *sourceA);
    ~FlateEncoder() override;

    bool holdsBinaryData(bool = true) override { return true; }
    bool reset() override;

private:
    void restart() override { }
    bool fill() override;
    void fail();

    z_stream zs;
    bool zsInitialised = false;
    unsigned char input[outCapacity];
    bool inputEnded = false;
    bool outputEnded = false;
};
