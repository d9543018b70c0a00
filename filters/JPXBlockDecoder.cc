#include "filters/JPXBlockDecoder.h"

#include <algorithm>
#include <cstring>

namespace {

// Per-sample flags: the significance of the eight neighbours, the signs of
// the four direct ones, and the sample's own state.
enum : uint16_t
{
    sigN = 1 << 0,
    sigW = 1 << 1,
    sigE = 1 << 2,
    sigS = 1 << 3,
    sigNW = 1 << 4,
    sigNE = 1 << 5,
    sigSW = 1 << 6,
    sigSE = 1 << 7,
    negN = 1 << 8,
    negW = 1 << 9,
    negE = 1 << 10,
    negS = 1 << 11,
    significant = 1 << 12,
    visited = 1 << 13,
    refined = 1 << 14,
    neighbours = 0xff,
    // What the vertically causal mode hides from the last row of a stripe.
    below = sigS | sigSW | sigSE | negS,
};

constexpr unsigned runLengthContext = 17;
constexpr unsigned uniformContext = 18;
constexpr int contextCount = 19;

struct ContextTables
{
    // Significance contexts by orientation (LL and LH share one) and the
    // eight neighbour bits.
    unsigned char significance[3][256];
    // Sign context << 1 | XOR bit, by the direct neighbours' significance
    // (bits 0-3) and signs (bits 4-7).
    unsigned char sign[256];
};

constexpr ContextTables makeTables()
{
    ContextTables t {};
    for (int n = 0; n < 256; ++n) {
        const int h = ((n & sigW) ? 1 : 0) + ((n & sigE) ? 1 : 0);
        const int v = ((n & sigN) ? 1 : 0) + ((n & sigS) ? 1 : 0);
        const int d = ((n & sigNW) ? 1 : 0) + ((n & sigNE) ? 1 : 0) + ((n & sigSW) ? 1 : 0) + ((n & sigSE) ? 1 : 0);
        for (int o = 0; o < 2; ++o) {
            // HL swaps the roles of the horizontal and vertical neighbours.
            const int hh = o == 0 ? h : v;
            const int vv = o == 0 ? v : h;
            int cx;
            if (hh == 2) {
                cx = 8;
            } else if (hh == 1) {
                cx = vv >= 1 ? 7 : (d >= 1 ? 6 : 5);
            } else if (vv == 2) {
                cx = 4;
            } else if (vv == 1) {
                cx = 3;
            } else {
                cx = d >= 2 ? 2 : d;
            }
            t.significance[o][n] = static_cast<unsigned char>(cx);
        }
        const int hv = h + v;
        int cx;
        if (d >= 3) {
            cx = 8;
        } else if (d == 2) {
            cx = hv >= 1 ? 7 : 6;
        } else if (d == 1) {
            cx = hv >= 2 ? 5 : (hv == 1 ? 4 : 3);
        } else {
            cx = hv >= 2 ? 2 : hv;
        }
        t.significance[2][n] = static_cast<unsigned char>(cx);

        // n bits 0-3: N, W, E, S significant; bits 4-7: N, W, E, S negative.
        const auto contribution = [n](int sigBit, int negBit) { return (n & sigBit) ? ((n & negBit) ? -1 : 1) : 0; };
        const int hc = std::clamp(contribution(1 << 1, 1 << 5) + contribution(1 << 2, 1 << 6), -1, 1);
        const int vc = std::clamp(contribution(1 << 0, 1 << 4) + contribution(1 << 3, 1 << 7), -1, 1);
        int sc;
        int flip = 0;
        int hp = hc;
        int vp = vc;
        if (hp < 0 || (hp == 0 && vp < 0)) {
            hp = -hp;
            vp = -vp;
            flip = 1;
        }
        if (hp == 1) {
            sc = vp == 1 ? 13 : (vp == 0 ? 12 : 11);
        } else {
            sc = vp == 1 ? 10 : 9;
        }
        t.sign[n] = static_cast<unsigned char>(sc << 1 | flip);
    }
    return t;
}

constexpr ContextTables tables = makeTables();

inline unsigned signIndex(uint16_t f)
{
    return (f & 0x0f) | ((f >> 4) & 0xf0);
}

// The four flags of a stripe column as one word.
constexpr uint64_t lanes(uint16_t bits)
{
    return uint64_t(bits) * 0x0001000100010001ull;
}

inline uint64_t loadColumn(const uint16_t *f)
{
    uint64_t word;
    std::memcpy(&word, f, sizeof(word));
    return word;
}

inline void storeColumn(uint16_t *f, uint64_t word)
{
    std::memcpy(f, &word, sizeof(word));
}

// Bit 0 of each lane of a column word: set where a condition holds.
inline uint64_t hasNeighbours(uint64_t word)
{
    return (((word & lanes(neighbours)) + lanes(neighbours)) >> 8) & lanes(1);
}

inline uint64_t isBusy(uint64_t word)
{
    return ((word >> 12) | (word >> 13)) & lanes(1);
}

inline uint64_t isSignificant(uint64_t word)
{
    return (word >> 12) & lanes(1);
}

inline uint64_t isVisited(uint64_t word)
{
    return (word >> 13) & lanes(1);
}

// The lanes of the rows a stripe has.
inline uint64_t rowLanes(int rows)
{
    return rows == 4 ? lanes(1) : lanes(1) & ((uint64_t(1) << (16 * rows)) - 1);
}

// The flags as the context rules see them: in the vertically causal mode
// the last row of a stripe ignores the stripe below.
template<bool verticallyCausal>
inline uint16_t contextFlags(uint16_t f, int rowInStripe)
{
    if (verticallyCausal && rowInStripe == 3) {
        return static_cast<uint16_t>(f & ~below);
    }
    return f;
}

// A pass's copy of the context states, on the stack, where they are
// addressed without a register of their own.
struct PassStates
{
    unsigned char s[contextCount];

    explicit PassStates(MQContexts &contexts) { std::memcpy(s, contexts.data(), contextCount); }
    void save(MQContexts &contexts) const { std::memcpy(contexts.data(), s, contextCount); }
    unsigned char &operator[](unsigned i) { return s[i]; }
};

const unsigned char *significanceTable(int orientation)
{
    return tables.significance[orientation == 1 ? 1 : (orientation == 3 ? 2 : 0)];
}

} // namespace

JPXBlockDecoder::JPXBlockDecoder() : contexts(contextCount) { }

void JPXBlockDecoder::resetContexts()
{
    contexts.clear();
    contexts.setState(0, 4, 0);
    contexts.setState(runLengthContext, 3, 0);
    contexts.setState(uniformContext, 46, 0);
}

void JPXBlockDecoder::startRaw(const unsigned char *p, size_t length)
{
    cursor = ByteCursor(p, length);
    rawByte = 0;
    rawBits = 0;
}

// Bypassed passes store bits plainly, with a 0 bit stuffed after 0xFF.
int JPXBlockDecoder::rawBit()
{
    if (rawBits == 0) {
        if (rawByte == 0xff) {
            if (cursor.pos < cursor.end && *cursor.pos <= 0x8f) {
                rawByte = *cursor.pos++;
                rawBits = 7;
            } else {
                rawByte = 0xff;
                rawBits = 8;
            }
        } else {
            rawByte = cursor.pos < cursor.end ? *cursor.pos++ : 0xff;
            rawBits = 8;
        }
    }
    --rawBits;
    return static_cast<int>((rawByte >> rawBits) & 1);
}

// Calls visit(f, d, present) for every column of every stripe: f the
// column's four flags, d its four coefficients, present the lanes of the rows
// the stripe has. The passes' visitors are always inlined: out of line they
// would cost a call for every column.
template<typename Visit>
inline void JPXBlockDecoder::forEachColumn(Visit &&visit)
{
    const int w = width;
    const int h = height;
    uint16_t *const stripes = flags.data() + stripeStride;
    int32_t *const coefficients = data.data();
    for (int y0 = 0; y0 < h; y0 += 4) {
        const uint64_t present = rowLanes(std::min(4, h - y0));
        uint16_t *f = stripes + (y0 / 4) * stripeStride + 4;
        int32_t *d = coefficients + static_cast<size_t>(y0) * static_cast<size_t>(w);
        for (int x = 0; x < w; ++x, f += 4, d += 4) {
            visit(f, d, present);
        }
    }
}

inline void orColumn(uint16_t *f, uint64_t bits)
{
    storeColumn(f, loadColumn(f) | bits);
}

// Marks the sample in row r of the column at f significant: tells the
// columns on either side and, for the first and last rows, the stripes above
// and below, and answers the bits of the column itself, which the caller
// holds. Flags change only as whole column words, so that reading a column
// right after never waits for narrower stores.
inline uint64_t JPXBlockDecoder::setSignificant(uint16_t *f, int r, bool negative, ptrdiff_t stride)
{
    const int lane = 16 * r;
    uint64_t self = uint64_t(significant) << lane;
    uint64_t left = uint64_t(sigE | (negative ? negE : 0)) << lane;
    uint64_t right = uint64_t(sigW | (negative ? negW : 0)) << lane;
    if (r > 0) {
        self |= uint64_t(sigS | (negative ? negS : 0)) << (lane - 16);
        left |= uint64_t(sigSE) << (lane - 16);
        right |= uint64_t(sigSW) << (lane - 16);
    } else {
        uint16_t *up = f - stride;
        orColumn(up - 4, uint64_t(sigSE) << 48);
        orColumn(up, uint64_t(sigS | (negative ? negS : 0)) << 48);
        orColumn(up + 4, uint64_t(sigSW) << 48);
    }
    if (r < 3) {
        self |= uint64_t(sigN | (negative ? negN : 0)) << (lane + 16);
        left |= uint64_t(sigNE) << (lane + 16);
        right |= uint64_t(sigNW) << (lane + 16);
    } else {
        uint16_t *down = f + stride;
        orColumn(down - 4, sigNE);
        orColumn(down, sigN | (negative ? negN : 0));
        orColumn(down + 4, sigNW);
    }
    orColumn(f - 4, left);
    orColumn(f + 4, right);
    return self;
}

inline uint16_t laneOf(uint64_t word, int r)
{
    return static_cast<uint16_t>(word >> (16 * r));
}

template<bool verticallyCausal, bool raw>
void JPXBlockDecoder::significancePass(int bitPlane, const unsigned char *contextTable)
{
    const int32_t oneplushalf = (1 << bitPlane) | (1 << (bitPlane - 1));
    const ptrdiff_t stride = stripeStride;
    // The coder state lives in locals for the pass, so that it can stay in
    // registers.
    MQMemoryDecoder coder = mq;
    PassStates states(contexts);
    forEachColumn([&](uint16_t *f, int32_t *d, uint64_t present) __attribute__((always_inline)) {
        // Only samples not yet significant with significant neighbours
        // are coded; while none is, none becomes significant.
        uint64_t word = loadColumn(f);
        uint64_t candidates = hasNeighbours(word) & ~isBusy(word) & present;
        if (!candidates) {
            return;
        }
        do {
            const int r = __builtin_ctzll(candidates) >> 4;
            candidates &= candidates - 1;
            const uint16_t cf = contextFlags<verticallyCausal>(laneOf(word, r), r);
            if (verticallyCausal && !(cf & neighbours)) {
                continue;
            }
            bool isSignificant;
            bool negative = false;
            if (raw) {
                isSignificant = rawBit();
                negative = isSignificant && rawBit();
            } else {
                isSignificant = coder.decodeBit(states[contextTable[cf & neighbours]]);
                if (isSignificant) {
                    const unsigned sc = tables.sign[signIndex(cf)];
                    negative = coder.decodeEvenBit(states[sc >> 1]) != static_cast<int>(sc & 1);
                }
            }
            if (isSignificant) {
                d[r] = negative ? -oneplushalf : oneplushalf;
                word |= setSignificant(f, r, negative, stride);
                // The rows below may have become candidates.
                candidates = hasNeighbours(word) & ~isBusy(word) & present & ~((uint64_t(2) << (16 * r)) - 1);
            }
            word |= uint64_t(visited) << (16 * r);
        } while (candidates);
        storeColumn(f, word);
    });
    mq = coder;
    states.save(contexts);
}

template<bool verticallyCausal, bool raw>
void JPXBlockDecoder::refinementPass(int bitPlane)
{
    const int32_t half = 1 << (bitPlane - 1);
    // The coder state lives in locals for the pass, so that it can stay in
    // registers.
    MQMemoryDecoder coder = mq;
    PassStates states(contexts);
    forEachColumn([&](uint16_t *f, int32_t *d, uint64_t present) __attribute__((always_inline)) {
        uint64_t word = loadColumn(f);
        uint64_t candidates = isSignificant(word) & ~isVisited(word) & present;
        if (!candidates) {
            return;
        }
        do {
            const int r = __builtin_ctzll(candidates) >> 4;
            candidates &= candidates - 1;
            int bit;
            if (raw) {
                bit = rawBit();
            } else {
                const uint16_t cf = contextFlags<verticallyCausal>(laneOf(word, r), r);
                bit = coder.decodeEvenBit(states[(cf & refined) ? 16 : ((cf & neighbours) ? 15 : 14)]);
            }
            const int32_t t = bit ? half : -half;
            d[r] += d[r] < 0 ? -t : t;
            word |= uint64_t(refined) << (16 * r);
        } while (candidates);
        storeColumn(f, word);
    });
    mq = coder;
    states.save(contexts);
}

template<bool verticallyCausal>
void JPXBlockDecoder::cleanupPass(int bitPlane, const unsigned char *contextTable)
{
    const int32_t oneplushalf = (1 << bitPlane) | (1 << (bitPlane - 1));
    constexpr uint64_t busy = lanes(significant | visited | neighbours);
    // The vertically causal mode hides the stripe below from the last row.
    constexpr uint64_t runMask = verticallyCausal ? busy & ~(uint64_t(below) << 48) : busy;
    const ptrdiff_t stride = stripeStride;
    // The coder state lives in locals for the pass, so that it can stay in
    // registers.
    MQMemoryDecoder coder = mq;
    PassStates states(contexts);
    forEachColumn([&](uint16_t *f, int32_t *d, uint64_t present) __attribute__((always_inline)) {
        uint64_t word = loadColumn(f);
        // Coding a sample does not change which of the others are coded.
        uint64_t candidates = ~isBusy(word) & present;
        if (candidates && present == lanes(1) && (word & runMask) == 0) {
            if (!coder.decodeBit(states[runLengthContext])) {
                return;
            }
            const int high = coder.decodeBit(states[uniformContext]);
            const int r = high << 1 | coder.decodeBit(states[uniformContext]);
            const uint16_t cf = contextFlags<verticallyCausal>(laneOf(word, r), r);
            const unsigned sc = tables.sign[signIndex(cf)];
            const bool negative = coder.decodeEvenBit(states[sc >> 1]) != static_cast<int>(sc & 1);
            d[r] = negative ? -oneplushalf : oneplushalf;
            word |= setSignificant(f, r, negative, stride);
            candidates &= r == 3 ? 0 : ~((uint64_t(2) << (16 * r)) - 1);
        }
        for (; candidates; candidates &= candidates - 1) {
            const int r = __builtin_ctzll(candidates) >> 4;
            const uint16_t cf = contextFlags<verticallyCausal>(laneOf(word, r), r);
            if (coder.decodeBit(states[contextTable[cf & neighbours]])) {
                const unsigned sc = tables.sign[signIndex(cf)];
                const bool negative = coder.decodeEvenBit(states[sc >> 1]) != static_cast<int>(sc & 1);
                d[r] = negative ? -oneplushalf : oneplushalf;
                word |= setSignificant(f, r, negative, stride);
            }
        }
        storeColumn(f, word & ~lanes(visited));
    });
    mq = coder;
    states.save(contexts);
}

bool JPXBlockDecoder::decode(const JPXBlock &block, int orientation, int blockStyle, int bitPlanes)
{
    width = block.width();
    height = block.height();
    stripeStride = (width + 2) * 4;
    const size_t count = static_cast<size_t>(width) * height;
    data.assign(static_cast<size_t>(width) * static_cast<size_t>((height + 3) / 4) * 4, 0);
    flags.assign(static_cast<size_t>(stripeStride) * static_cast<size_t>((height + 3) / 4 + 2), 0);
    if (count == 0 || bitPlanes <= 0 || block.segments.empty()) {
        return true;
    }

    size_t total = 0;
    for (const JPXBlock::Chunk &chunk : block.chunks) {
        total += static_cast<size_t>(chunk.length);
    }
    // Room for the two bytes that end each segment for the MQ decoder.
    bytes.resize(total + 2);
    size_t filled = 0;
    for (const JPXBlock::Chunk &chunk : block.chunks) {
        std::memcpy(bytes.data() + filled, chunk.data, static_cast<size_t>(chunk.length));
        filled += static_cast<size_t>(chunk.length);
    }

    resetContexts();
    const unsigned char *contextTable = significanceTable(orientation);
    const bool causal = blockStyle & jpxVerticallyCausal;
    const bool bypass = blockStyle & jpxBypass;
    bool symbolsOk = true;
    // Pass types: 0 significance propagation, 1 magnitude refinement, 2
    // cleanup; the first pass is a cleanup pass.
    int passType = 2;
    int passIndex = 0;
    int bitPlane = bitPlanes;
    size_t offset = 0;
    for (const JPXSegment &segment : block.segments) {
        if (bitPlane < 1) {
            break;
        }
        const size_t length = std::min(static_cast<size_t>(segment.length), total - offset);
        const bool raw = bypass && passIndex >= 10 && passType != 2;
        // While the segment's passes are decoded, the two bytes after it read
        // 0xFF 0xFF, the end that the MQ decoder stops at; they are put back
        // afterwards, as they may begin the next segment.
        unsigned char *const end = bytes.data() + offset + length;
        const unsigned char following[2] = { end[0], end[1] };
        if (raw) {
            startRaw(bytes.data() + offset, length);
        } else {
            end[0] = 0xff;
            end[1] = 0xff;
            mq.start(bytes.data() + offset);
        }
        offset += length;
        for (int k = 0; k < segment.passes && bitPlane >= 1; ++k) {
            if (passType == 0) {
                if (raw) {
                    causal ? significancePass<true, true>(bitPlane, contextTable) : significancePass<false, true>(bitPlane, contextTable);
                } else {
                    causal ? significancePass<true, false>(bitPlane, contextTable) : significancePass<false, false>(bitPlane, contextTable);
                }
            } else if (passType == 1) {
                if (raw) {
                    refinementPass<false, true>(bitPlane);
                } else {
                    causal ? refinementPass<true, false>(bitPlane) : refinementPass<false, false>(bitPlane);
                }
            } else {
                causal ? cleanupPass<true>(bitPlane, contextTable) : cleanupPass<false>(bitPlane, contextTable);
                if (blockStyle & jpxSegmentationSymbols) {
                    int symbol = 0;
                    for (int i = 0; i < 4; ++i) {
                        symbol = symbol << 1 | mq.decodeBit(contexts.data()[uniformContext]);
                    }
                    if (symbol != 0xa) {
                        symbolsOk = false;
                    }
                }
            }
            if (blockStyle & jpxResetContexts) {
                resetContexts();
            }
            if (++passType == 3) {
                passType = 0;
                --bitPlane;
            }
            ++passIndex;
        }
        std::memcpy(end, following, sizeof(following));
    }
    return symbolsOk;
}
