/*
 * Decodes the MQ arithmetic code of JBIG2 into bits, integers and symbol ids. Once attach or
 * attachLimited has named the input, initDecoder loads the registers, and decodeInteger and
 * decodeSymbolId then build their values bit by bit. The adaptive states live outside the decoder
 * in MQContexts, one byte per context, so a caller can clear or copy them between runs. When a
 * length-limited segment is continued by another, resume joins the new bytes on where the earlier
 * ones ran out.
 */
#include "filters/JArithmeticDecoder.h"

#include <cstring>

#include "base/Memory.h"
#include "syntax/Stream.h"

namespace {

// T.88 Table E.1: Qe, NMPS, NLPS and SWITCH of the 47 states.
struct QeEntry
{
    uint32_t qe;
    unsigned char nmps;
    unsigned char nlps;
    unsigned char switchFlag;
};

constexpr QeEntry qeEntries[47] = {
    { 0x5601, 1, 1, 1 },    { 0x3401, 2, 6, 0 },    { 0x1801, 3, 9, 0 },    { 0x0AC1, 4, 12, 0 },   { 0x0521, 5, 29, 0 },
    { 0x0221, 38, 33, 0 },  { 0x5601, 7, 6, 1 },    { 0x5401, 8, 14, 0 },   { 0x4801, 9, 14, 0 },   { 0x3801, 10, 14, 0 },
    { 0x3001, 11, 17, 0 },  { 0x2401, 12, 18, 0 },  { 0x1C01, 13, 20, 0 },  { 0x1601, 29, 21, 0 },  { 0x5601, 15, 14, 1 },
    { 0x5401, 16, 14, 0 },  { 0x5101, 17, 15, 0 },  { 0x4801, 18, 16, 0 },  { 0x3801, 19, 17, 0 },  { 0x3401, 20, 18, 0 },
    { 0x3001, 21, 19, 0 },  { 0x2801, 22, 19, 0 },  { 0x2401, 23, 20, 0 },  { 0x2201, 24, 21, 0 },  { 0x1C01, 25, 22, 0 },
    { 0x1801, 26, 23, 0 },  { 0x1601, 27, 24, 0 },  { 0x1401, 28, 25, 0 },  { 0x1201, 29, 26, 0 },  { 0x1101, 30, 27, 0 },
    { 0x0AC1, 31, 28, 0 },  { 0x09C1, 32, 29, 0 },  { 0x08A1, 33, 30, 0 },  { 0x0521, 34, 31, 0 },  { 0x0441, 35, 32, 0 },
    { 0x02A1, 36, 33, 0 },  { 0x0221, 37, 34, 0 },  { 0x0141, 38, 35, 0 },  { 0x0111, 39, 36, 0 },  { 0x0085, 40, 37, 0 },
    { 0x0049, 41, 38, 0 },  { 0x0025, 42, 39, 0 },  { 0x0015, 43, 40, 0 },  { 0x0009, 44, 41, 0 },  { 0x0005, 45, 42, 0 },
    { 0x0001, 45, 43, 0 },  { 0x5601, 46, 46, 0 },
};

} // namespace

// Qe moves up 16 bits to match the A and C registers. An LPS in a state with switchFlag set flips
// the MPS: byte 0 (state 0, MPS 0) goes to 2 after an MPS, but to 3, which is state 1 with MPS 1,
// after an LPS.
const MQStateTables mqStateTables = [] {
    MQStateTables t {};
    for (int i = 0; i < 47; ++i) {
        for (int mps = 0; mps < 2; ++mps) {
            const int s = (i << 1) | mps;
            const QeEntry &e = qeEntries[i];
            t.qe[s] = e.qe << 16;
            t.next[0][s] = static_cast<unsigned char>((e.nmps << 1) | mps);
            t.next[1][s] = static_cast<unsigned char>((e.nlps << 1) | (e.switchFlag ? 1 - mps : mps));
        }
    }
    return t;
}();

MQContexts::MQContexts(int sizeA) : count(sizeA)
{
    if (sizeA != 0) {
        states.reset(static_cast<unsigned char *>(gmallocnChecked(sizeA, 1, true)));
    }
    clear();
}

void MQContexts::clear()
{
    if (states) {
        std::memset(states.get(), 0, static_cast<size_t>(count));
    }
}

std::unique_ptr<MQContexts> MQContexts::clone() const
{
    auto copy = std::make_unique<MQContexts>(size());
    if (copy->isValid()) {
        std::memcpy(copy->states.get(), states.get(), static_cast<size_t>(count));
    }
    return copy;
}

void MQContexts::assign(const MQContexts &other)
{
    if (states && other.states && other.count == count) {
        std::memcpy(states.get(), other.states.get(), static_cast<size_t>(count));
    }
}

void MQContexts::setState(int context, int stateIndex, int mps)
{
    if (states && context >= 0 && context < count && stateIndex >= 0 && stateIndex < 47) {
        states[context] = static_cast<unsigned char>((stateIndex << 1) | (mps & 1));
    }
}

MQDecoder::MQDecoder() = default;

// Leaves a limited stream behind its segment, so the stream must outlive the decoder unless
// attach() has replaced it.
MQDecoder::~MQDecoder()
{
    skipRest();
}

void MQDecoder::attach(Stream *streamA)
{
    r.stream = streamA;
    r.cursor = nullptr;
    r.dataLength = 0;
    r.limited = false;
}

void MQDecoder::attachLimited(Stream *streamA, int length)
{
    r.stream = streamA;
    r.cursor = nullptr;
    r.dataLength = length;
    r.limited = true;
}

// The end is copied here: when the cursor object is later given other bytes, setReadLimit must
// renew it, as JBIG2Decoder does before each segment.
void MQDecoder::attach(ByteCursor *cursorA)
{
    r.stream = nullptr;
    r.cursor = cursorA;
    r.cursorEnd = cursorA ? cursorA->end : nullptr;
    r.dataLength = 0;
    r.limited = false;
}

int MQDecoder::readStreamByte(Stream *stream)
{
    return stream ? stream->getChar() : EOF;
}

// C holds the complement of the data, so filler bytes of 0xFF add nothing to it. byteIn leaves 8
// or 7 in ct, and the shift by 7 leaves 1 or 0 bits before the next byte is due.
void MQDecoder::initDecoder()
{
    r.bytesPastEnd = 0;
    r.bytesPastMarker = 0;
    r.ended = false;
    r.buf0 = r.readByte();
    r.buf1 = r.readByte();
    r.c = (r.buf0 ^ 0xff) << 16;
    r.byteIn();
    r.c <<= 7;
    r.ct -= 7;
    r.a = 0x80000000u;
}

// prev starts at 1 and gathers bits up to a length of 9; from then on it holds the last 8 with bit
// 8 set, so it stays below 512. With prev 0x12c and bit 1, 0x259 is cut to 0x059 and becomes
// 0x159.
int MQDecoder::decodeIntBit(MQContexts &contexts)
{
    const int bit = decodeBit(prev, contexts);
    if (prev < 0x100) {
        prev = (prev << 1) | static_cast<unsigned int>(bit);
    } else {
        prev = (((prev << 1) | static_cast<unsigned int>(bit)) & 0x1ff) | 0x100;
    }
    return bit;
}

// Each prefix class starts where the one before it ends: 2 bits from 0, 4 bits from 4, 6 bits from
// 20. Prefix 1 0 with value bits 0110 gives 6 + 4 = 10, or -10 with the sign set. A negative zero
// means OOB and leaves *result untouched.
bool MQDecoder::decodeInteger(int *result, MQContexts &contexts)
{
    prev = 1;
    const int sign = decodeIntBit(contexts);
    int bits;
    unsigned int offset;
    if (!decodeIntBit(contexts)) {
        bits = 2;
        offset = 0;
    } else if (!decodeIntBit(contexts)) {
        bits = 4;
        offset = 4;
    } else if (!decodeIntBit(contexts)) {
        bits = 6;
        offset = 20;
    } else if (!decodeIntBit(contexts)) {
        bits = 8;
        offset = 84;
    } else if (!decodeIntBit(contexts)) {
        bits = 12;
        offset = 340;
    } else {
        bits = 32;
        offset = 4436;
    }
    unsigned int v = 0;
    for (int i = 0; i < bits; ++i) {
        v = (v << 1) | static_cast<unsigned int>(decodeIntBit(contexts));
    }
    v += offset;
    if (sign) {
        if (v == 0) {
            return false;
        }
        *result = static_cast<int>(0u - v);
    } else {
        *result = static_cast<int>(v);
    }
    return true;
}

// The leading 1 in prev gives each bit prefix its own context. For codeLength 3 and bits 1 0 1,
// prev runs 1, 3, 6, 13, and 13 - 8 = 5.
unsigned int MQDecoder::decodeSymbolId(unsigned int codeLength, MQContexts &contexts)
{
    prev = 1;
    for (unsigned int i = 0; i < codeLength; ++i) {
        prev = (prev << 1) | static_cast<unsigned int>(decodeBit(prev, contexts));
    }
    return prev - (1u << codeLength);
}

void MQDecoder::resume(int length)
{
    r.bytesPastEnd = 0;
    r.bytesPastMarker = 0;
    r.ended = false;
    if (r.dataLength >= 0) {
        r.dataLength = length;
        return;
    }
    // One filler byte was read, but it still waits in buf1 and has not reached C, so the first new
    // byte simply takes its place.
    if (r.dataLength == -1) {
        r.dataLength = length;
        r.buf1 = r.readByte();
        return;
    }
    // The previous segment was overrun: k bits of 1 were fed beyond its end.
    // The new bytes replace them, each at the place its bits would have taken.
    const int k = (-r.dataLength - 1) * 8 - r.ct;
    // With dataLength -3 and ct 3, two filler bytes went into C and k is 13: two plain new bytes
    // cover 16 bits, ct becomes 3 again and the bits are added at position 13. A byte after 0xFF
    // counts 7 bits because of stuffing.
    r.dataLength = length;
    uint32_t bits = 0;
    int covered = 0;
    unsigned int last = 0;
    while (covered < k) {
        const unsigned int b = r.readByte();
        if (last == 0xff) {
            bits = (bits << 7) + (0x7fu - b);
            covered += 7;
        } else {
            bits = (bits << 8) + (0xffu - b);
            covered += 8;
        }
        last = b;
    }
    r.ct = covered - k;
    r.c += bits << (16 - r.ct);
    // The fake 0xFF bytes must not make the next byte look stuffed.
    r.buf0 = last;
    r.buf1 = r.readByte();
}

// readByte lowers dataLength even when the stream has ended, so the loop terminates on short data
// too.
void MQDecoder::skipRest()
{
    if (!r.limited) {
        return;
    }
    while (r.dataLength > 0) {
        r.buf0 = r.buf1;
        r.buf1 = r.readByte();
    }
}
