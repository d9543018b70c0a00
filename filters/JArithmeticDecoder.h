#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "filters/ByteCursor.h"

class Stream;

// Adaptive context states of the MQ coder: per context (state index << 1) +
// MPS, all starting in state 0 with MPS 0.
class MQContexts
{
public:
    // A size of 0 or less, or exhausted memory, leaves the table absent.
    explicit MQContexts(int sizeA);

    bool isValid() const { return states != nullptr; }
    int size() const { return states ? count : 0; }
    void clear();
    std::unique_ptr<MQContexts> clone() const;
    // Copies the states of a table of the same size.
    void assign(const MQContexts &other);
    void setState(int context, int stateIndex, int mps);

    unsigned char *data() { return states.get(); }

private:
    struct Free
    {
        void operator()(unsigned char *p) const { std::free(p); }
    };

    std::unique_ptr<unsigned char[], Free> states;
    int count;
};

// The MQ coder's probability states, indexed by a whole context byte, with
// the MPS switch folded into the LPS successor.
struct MQStateTables
{
    uint32_t qe[94];
    // The next state after an MPS renormalisation ([0]) and after an LPS
    // ([1]).
    unsigned char next[2][94];
};
extern const MQStateTables mqStateTables;

// The decoding procedure of T.88 Annex E, shared by the decoders, each of
// which supplies BYTEIN for its kind of input as Input::byteIn(). A and C
// hold the 16-bit registers of the standard shifted up by 16 bits.
template<typename Input>
struct MQArithmetic
{
    uint32_t c = 0;
    uint32_t a = 0;
    int ct = 0;

    // Decodes one bit with the context whose state byte is given. Hot loops
    // are built around it, so it is always inlined.
    [[gnu::always_inline]] int decodeBit(unsigned char &state)
    {
        const unsigned int s = state;
        const uint32_t qe = mqStateTables.qe[s];
        int bit;
        a -= qe;
        if (c < a) {
            if (a & 0x80000000u) {
                return static_cast<int>(s & 1);
            }
            // MPS exchange
            if (a < qe) {
                bit = static_cast<int>((s & 1) ^ 1);
                state = mqStateTables.next[1][s];
            } else {
                bit = static_cast<int>(s & 1);
                state = mqStateTables.next[0][s];
            }
        } else {
            c -= a;
            // LPS exchange
            if (a < qe) {
                bit = static_cast<int>(s & 1);
                state = mqStateTables.next[0][s];
            } else {
                bit = static_cast<int>((s & 1) ^ 1);
                state = mqStateTables.next[1][s];
            }
            a = qe;
        }
        renormalize();
        return bit;
    }

    // The same decision as decodeBit, made with masks instead of branches:
    // for bits near even odds, such as JPEG 2000 refinement and sign bits,
    // those branches would often be mispredicted.
    [[gnu::always_inline]] int decodeEvenBit(unsigned char &state)
    {
        const unsigned int s = state;
        const uint32_t qe = mqStateTables.qe[s];
        a -= qe;
        const bool lps = c >= a;
        const unsigned int exchange = static_cast<unsigned int>(lps) ^ static_cast<unsigned int>(a < qe);
        const uint32_t lpsMask = 0u - static_cast<uint32_t>(lps);
        c -= a & lpsMask;
        a ^= (a ^ qe) & lpsMask;
        const unsigned int next = mqStateTables.next[exchange][s];
        // Only a decision that renormalises moves the state.
        state = static_cast<unsigned char>((a & 0x80000000u) ? s : next);
        renormalize();
        return static_cast<int>((s & 1) ^ exchange);
    }

    // Shifts as far as the bits in C allow at once, and feeds a byte
    // whenever they are used up.
    [[gnu::always_inline]] void renormalize()
    {
        int shift = __builtin_clz(a);
        while (shift > ct) {
            a <<= ct;
            c <<= ct;
            shift -= ct;
            static_cast<Input *>(this)->byteIn();
        }
        a <<= shift;
        c <<= shift;
        ct -= shift;
    }
};

// The MQ decoder of JBIG2. The input is either a stream or a cursor over
// bytes in memory; neither is owned.
class MQDecoder
{
public:
    // The decoder's state. A hot loop copies it into a local variable, so that
    // the compiler can keep it in machine registers, decodes with the copy and
    // writes it back afterwards.
    struct Registers : MQArithmetic<Registers>
    {
        unsigned int buf0 = 0;
        unsigned int buf1 = 0;
        Stream *stream = nullptr;
        ByteCursor *cursor = nullptr;
        // Where the bytes of a cursor end for this decoder (a segment's end).
        const unsigned char *cursorEnd = nullptr;
        unsigned int bytesRead = 0;
        // Bytes of 1 bits fed since the input ran out, and since a marker
        // ended it while data remained.
        unsigned int bytesPastEnd = 0;
        unsigned int bytesPastMarker = 0;
        int dataLength = 0;
        bool limited = false;
        // The input (or the limited segment) has run out: the 0xFF bytes read
        // since are filler, and so is a marker they form.
        bool ended = false;

        // Well-formed data need only the few bytes of 1 bits that cover the
        // encoder's final flush; beyond this many the data are used up and
        // whatever is decoded comes from filler alone.
        static constexpr unsigned int maxBytesPastEnd = 16;
        // The data ran out before the decoding did. A marker is the coded
        // data's own end: what follows it decodes from 1 bits as the encoder
        // meant, so this does not count it.
        bool ranOut() const { return bytesPastEnd > maxBytesPastEnd; }
        // Either the data ran out or the decoding went well beyond a marker:
        // a loop whose count comes from the data must stop.
        bool exhausted() const { return bytesPastEnd + bytesPastMarker > maxBytesPastEnd; }

        // T.88 BYTEIN.
        void byteIn()
        {
            if (buf0 == 0xff) {
                if (buf1 > 0x8f) {
                    // A marker, in a length-limited segment too (T.88
                    // E.3.4): nothing more is read and the decoder is fed 1
                    // bits from now on. Filler beyond a limited segment's end
                    // still counts its bytes, which resume() replaces.
                    if (ended && limited) {
                        buf0 = buf1;
                        buf1 = readByte();
                    } else if (ended) {
                        ++bytesPastEnd;
                    } else {
                        ++bytesPastMarker;
                    }
                    ct = 8;
                } else {
                    buf0 = buf1;
                    buf1 = readByte();
                    c = c + 0xfe00 - (buf0 << 9);
                    ct = 7;
                }
            } else {
                buf0 = buf1;
                buf1 = readByte();
                c = c + 0xff00 - (buf0 << 8);
                ct = 8;
            }
        }

        // The end of the data, and of a limited segment, reads as 0xFF.
        unsigned int readByte()
        {
            if (limited && --dataLength < 0) {
                ++bytesPastEnd;
                ended = true;
                return 0xff;
            }
            int b;
            if (cursor) {
                b = cursor->pos < cursorEnd ? *cursor->pos++ : EOF;
            } else {
                b = readStreamByte(stream);
            }
            if (b < 0) {
                ++bytesPastEnd;
                ended = true;
                return 0xff;
            }
            ++bytesRead;
            return static_cast<unsigned int>(b);
        }
    };

    MQDecoder();
    ~MQDecoder();
    MQDecoder(const MQDecoder &) = delete;
    MQDecoder &operator=(const MQDecoder &) = delete;

    void attach(Stream *streamA);
    void attachLimited(Stream *streamA, int length);
    void attach(ByteCursor *cursorA);
    // Reads the cursor's bytes no further than end (nor its own end).
    void setReadLimit(const unsigned char *end) { r.cursorEnd = r.cursor && end > r.cursor->end ? r.cursor->end : end; }

    void initDecoder();

    int decodeBit(unsigned int context, MQContexts &contexts) { return r.decodeBit(contexts.data()[context]); }

    // The integer procedure of T.88 A.2 over 512 contexts; false for OOB.
    bool decodeInteger(int *result, MQContexts &contexts);
    // The IAID procedure of T.88 A.3 over 2^(codeLength + 1) contexts.
    unsigned int decodeSymbolId(unsigned int codeLength, MQContexts &contexts);

    // Continues a length-limited segment with length further bytes.
    void resume(int length);
    // Drops the rest of a length-limited segment.
    void skipRest();

    bool exhausted() const { return r.exhausted(); }
    bool ranOut() const { return r.ranOut(); }
    unsigned int bytesConsumed() const { return r.bytesRead; }
    void clearByteCount() { r.bytesRead = 0; }

    Registers &registers() { return r; }

private:
    static int readStreamByte(Stream *stream);
    int decodeIntBit(MQContexts &contexts);

    Registers r;
    unsigned int prev = 0;
};

// An MQ decoder over bytes in memory that are followed by two 0xFF bytes.
// Those read as a marker, where the decoder stops reading and is fed 1 bits,
// so that no byte is read past them and the end need not be checked: the
// lean state suits the hot loops of JPEG 2000 code-blocks.
struct MQMemoryDecoder : MQArithmetic<MQMemoryDecoder>
{
    // The byte fed last; BYTEIN looks at the one after it.
    const unsigned char *pos = nullptr;

    // T.88 INITDEC over the data, which must end in 0xFF 0xFF.
    void start(const unsigned char *terminatedData)
    {
        pos = terminatedData;
        c = (static_cast<uint32_t>(pos[0]) ^ 0xff) << 16;
        byteIn();
        c <<= 7;
        ct -= 7;
        a = 0x80000000u;
    }

    // T.88 BYTEIN.
    [[gnu::always_inline]] void byteIn()
    {
        if (pos[0] == 0xff) {
            if (pos[1] > 0x8f) {
                ct = 8;
            } else {
                ++pos;
                c = c + 0xfe00 - (static_cast<uint32_t>(pos[0]) << 9);
                ct = 7;
            }
        } else {
            ++pos;
            c = c + 0xff00 - (static_cast<uint32_t>(pos[0]) << 8);
            ct = 8;
        }
    }
};
