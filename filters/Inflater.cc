/*
 * Decodes raw deflate data into a buffer that keeps earlier output in front as the window for
 * back-references. start prepares a pass; inflate then fills the output area, moving between block
 * headers, stored copies and Huffman decoding as blockDone and huffmanBlock direct. huffman::build
 * turns code lengths into tables that map the next input bits to a symbol entry. Huffman blocks
 * run through decodeFast while at least 8 input bytes are buffered and through decodeSlow
 * otherwise. A call to fail ends the pass, but bytes already decoded are still returned.
 */
#include "filters/Inflater.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace {

// Bits resolved by the first table lookup; longer codes need a second one in a subtable. The
// lengths of the code-length code are sent as 3-bit numbers, at most 7, so its table never needs
// subtables.
constexpr int literalRootBits = 10;
constexpr int distanceRootBits = 8;
constexpr int codeLengthRootBits = 7;

// Symbols 257-287; 286 and 287 only occur in damaged data and mean 258.
constexpr std::array<uint16_t, 31> lengthBase = { 3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23,  27, 31,
                                                  35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258, 258, 258 };
constexpr std::array<uint8_t, 31> lengthExtra = { 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2,
                                                  3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0, 0, 0 };
// Base plus extra bits gives the value: distance symbol 10 has base 33 and 4 extra bits, so it
// covers 33 to 48, and symbol 11 starts at 49.
constexpr std::array<uint16_t, 30> distanceBase = { 1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                                    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577 };
constexpr std::array<uint8_t, 30> distanceExtra = { 0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13 };
// A dynamic header sends the lengths of the code-length code in this order, so that zeros at the
// end can be left out.
constexpr std::array<uint8_t, 19> codeLengthOrder = { 16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15 };

constexpr int maxCodeLength = 15;

// Packs the meaning of a symbol into a table entry: the literal, base or plain symbol from bit 16
// up, the number of extra bits from bit 8, and the low byte left for the code length that build
// adds. Length symbol 265 becomes 11 << 16 | 1 << 8.
uint32_t entryFor(huffman::Alphabet alphabet, int symbol)
{
    using namespace huffman;
    switch (alphabet) {
    case Alphabet::literalLength:
        if (symbol < 256) {
            return literalFlag | static_cast<uint32_t>(symbol) << 16;
        }
        if (symbol == 256) {
            return endOfBlockFlag;
        }
        return static_cast<uint32_t>(lengthBase[symbol - 257]) << 16 | static_cast<uint32_t>(lengthExtra[symbol - 257]) << 8;
    case Alphabet::distance:
        if (symbol >= 30) {
            return invalidFlag;
        }
        return static_cast<uint32_t>(distanceBase[symbol]) << 16 | static_cast<uint32_t>(distanceExtra[symbol]) << 8;
    case Alphabet::codeLength:
        break;
    }
    return static_cast<uint32_t>(symbol) << 16;
}

int rootBitsFor(huffman::Alphabet alphabet)
{
    switch (alphabet) {
    case huffman::Alphabet::literalLength:
        return literalRootBits;
    case huffman::Alphabet::distance:
        return distanceRootBits;
    case huffman::Alphabet::codeLength:
        break;
    }
    return codeLengthRootBits;
}

// Deflate sends Huffman codes from their top bit, while the bit buffer is consumed from the low
// end, so table indexes need the code mirrored: 110 becomes 011.
uint32_t reverseBits(uint32_t code, int length)
{
    uint32_t reversed = 0;
    for (int i = 0; i < length; ++i) {
        reversed = reversed << 1 | (code & 1);
        code >>= 1;
    }
    return reversed;
}

inline uint64_t load64(const unsigned char *p)
{
    uint64_t v;
    std::memcpy(&v, p, 8);
    if constexpr (std::endian::native == std::endian::big) {
        v = __builtin_bswap64(v);
    }
    return v;
}

inline uint32_t lowBits(uint64_t bits, unsigned n)
{
    return static_cast<uint32_t>(bits) & ((1u << n) - 1);
}

// The low rootBits bits pick the root entry. If that links to a subtable, its upper half is the
// offset, and bits 8 to 11 tell how many further bits pick the final entry.
inline uint32_t lookup(const HuffmanTable &table, uint64_t bits)
{
    uint32_t entry = table.entries[lowBits(bits, table.rootBits)];
    if (entry & huffman::subtableFlag) {
        entry = table.entries[(entry >> 16) + lowBits(bits >> table.rootBits, (entry >> 8) & 15)];
    }
    return entry;
}

// Copies length bytes from distance bytes back, repeating the pattern when the
// two overlap. May write up to 15 bytes past the end; the caller leaves room.
inline unsigned char *copyMatch(unsigned char *out, unsigned distance, unsigned length)
{
    unsigned char *const end = out + length;
    const unsigned char *src = out - distance;
    if (distance >= 16) {
        do {
            std::memcpy(out, src, 16);
            out += 16;
            src += 16;
        } while (out < end);
        return end;
    }
    // The source is too close for an 8-byte copy, so the first 8 bytes go one at a time, each able
    // to read one just written.
    if (distance < 8) {
        for (int i = 0; i < 8; ++i) {
            out[i] = src[i];
        }
        if (length <= 8) {
            return end;
        }
        // The output repeats with every multiple of the distance; the
        // smallest one of at least 8 still lies within the bytes written.
        out += 8;
        // Distance 3 gives 3 * (10 / 3) = 9: the source moves to 9 bytes back, a whole number of
        // periods, and 8-byte copies no longer overlap.
        src = out - distance * ((distance + 7) / distance);
    }
    do {
        std::memcpy(out, src, 8);
        out += 8;
        src += 8;
    } while (out < end);
    return end;
}

struct FixedTables
{
    std::vector<uint32_t> literalEntries;
    std::vector<uint32_t> distanceEntries;
    HuffmanTable literal;
    HuffmanTable distance;
};

// Built once, on first use. The tables point into the heap storage of the vectors, which survives
// a move out of the lambda; a copied FixedTables would still refer to the vectors of the original.
const FixedTables &fixedTables()
{
    static const FixedTables tables = [] {
        FixedTables t;
        std::array<uint8_t, 288> literalLengths;
        std::fill(literalLengths.begin(), literalLengths.begin() + 144, 8);
        std::fill(literalLengths.begin() + 144, literalLengths.begin() + 256, 9);
        std::fill(literalLengths.begin() + 256, literalLengths.begin() + 280, 7);
        std::fill(literalLengths.begin() + 280, literalLengths.end(), 8);
        // All 32 five-bit codes get a length so that the code is complete, though entryFor marks
        // symbols 30 and 31 as invalid.
        std::array<uint8_t, 32> distanceLengths;
        distanceLengths.fill(5);
        t.literal = huffman::build(literalLengths, huffman::Alphabet::literalLength, t.literalEntries);
        t.distance = huffman::build(distanceLengths, huffman::Alphabet::distance, t.distanceEntries);
        return t;
    }();
    return tables;
}

}

namespace huffman {

// Builds a two-level decoding table from code lengths, where 0 marks an unused symbol. The result
// points into storage, so it is good only until storage is rebuilt or freed. Lengths may not
// exceed 15, nor their number 320, the size of the work arrays. Incomplete sets are accepted: bit
// patterns without a code get invalidFlag.
HuffmanTable build(std::span<const uint8_t> lengths, Alphabet alphabet, std::vector<uint32_t> &storage)
{
    const int rootBits = rootBitsFor(alphabet);
    const uint32_t rootSize = 1u << rootBits;

    std::array<int, maxCodeLength + 2> count {};
    int maxLen = 0;
    for (uint8_t len : lengths) {
        ++count[len];
        maxLen = std::max<int>(maxLen, len);
    }

    // Symbols in canonical order: by length, then by symbol.
    std::array<int, maxCodeLength + 2> next {};
    for (int len = 1; len <= maxCodeLength; ++len) {
        next[len + 1] = next[len] + count[len];
    }
    std::array<uint16_t, 320> sorted;
    for (size_t symbol = 0; symbol < lengths.size(); ++symbol) {
        if (lengths[symbol] != 0) {
            sorted[next[lengths[symbol]]++] = static_cast<uint16_t>(symbol);
        }
    }
    const int codeCount = static_cast<int>(lengths.size()) - count[0];

    std::array<uint16_t, 320> reversed;
    // Codes count up within a length and double on the step to the next. In the fixed literal code
    // the 24 seven-bit codes are 0 to 23, so the eight-bit ones start at 48 and symbol 0 gets
    // 00110000.
    uint32_t code = 0;
    for (int i = 0, len = 1; len <= maxLen; ++len, code <<= 1) {
        for (int k = 0; k < count[len]; ++k, ++i, ++code) {
            reversed[i] = static_cast<uint16_t>(reverseBits(code & ((1u << len) - 1), len));
        }
    }

    // A complete code covers every root entry, so only other codes need the
    // entries cleared first.
    uint32_t kraft = 0;
    for (int len = 1; len <= maxCodeLength; ++len) {
        kraft += static_cast<uint32_t>(count[len]) << (maxCodeLength - len);
    }
    const bool complete = kraft == 1u << maxCodeLength;
    storage.resize(rootSize);
    if (!complete) {
        std::fill(storage.begin(), storage.end(), invalidFlag);
    }

    // Roots that lead to longer codes, with the subtable bits they need.
    std::array<uint16_t, 320> longRoots;
    std::array<uint8_t, 1u << literalRootBits> subBits;
    int longRootCount = 0;
    for (int i = 0; i < codeCount; ++i) {
        const int len = lengths[sorted[i]];
        if (len <= rootBits) {
            uint32_t entry = entryFor(alphabet, sorted[i]);
            if (!(entry & invalidFlag)) {
                entry |= static_cast<uint32_t>(len);
            }
            // Every index whose low len bits match gets the entry, whatever bits follow the code:
            // a 3-bit code mirrored to 011 fills 3, 11, 19 and so on.
            for (uint32_t index = reversed[i]; index < rootSize; index += 1u << len) {
                storage[index] = entry;
            }
            continue;
        }
        const uint32_t root = reversed[i] & (rootSize - 1);
        const uint8_t bits = static_cast<uint8_t>(len - rootBits);
        if (std::find(longRoots.begin(), longRoots.begin() + longRootCount, root) == longRoots.begin() + longRootCount) {
            longRoots[longRootCount++] = static_cast<uint16_t>(root);
            subBits[root] = bits;
        } else {
            // The longest code under a root sets the subtable size: lengths 11 and 13 with 10 root
            // bits need 3 bits, hence 8 entries.
            subBits[root] = std::max(subBits[root], bits);
        }
    }

    // A subtable starts as copies of its root entry, so short codes that
    // share the prefix keep answering where no long code overwrites them.
    for (int k = 0; k < longRootCount; ++k) {
        const uint32_t root = longRoots[k];
        const uint32_t offset = static_cast<uint32_t>(storage.size());
        // In a complete code no short code has written this root entry, and it may hold data from
        // an earlier build, so it is not copied; the long codes then fill the whole subtable.
        const uint32_t rootEntry = complete ? invalidFlag : storage[root];
        storage.resize(offset + (1u << subBits[root]), rootEntry);
        storage[root] = subtableFlag | offset << 16 | static_cast<uint32_t>(subBits[root]) << 8 | static_cast<uint32_t>(rootBits);
    }
    // A second pass is needed because the subtable sizes and offsets are fixed only now. Entries
    // store the full code length, root bits included, so a decoder drops the code in one step.
    for (int i = 0; i < codeCount; ++i) {
        const int len = lengths[sorted[i]];
        if (len > rootBits) {
            const uint32_t link = storage[reversed[i] & (rootSize - 1)];
            const uint32_t offset = link >> 16;
            const uint32_t size = 1u << ((link >> 8) & 15);
            uint32_t entry = entryFor(alphabet, sorted[i]);
            if (!(entry & invalidFlag)) {
                entry |= static_cast<uint32_t>(len);
            }
            for (uint32_t index = reversed[i] >> rootBits; index < size; index += 1u << (len - rootBits)) {
                storage[offset + index] = entry;
            }
        }
    }

    return HuffmanTable { storage.data(), rootBits, maxLen };
}

}

Inflater::Inflater(InflateInput &inputA) : input(inputA) { }

Inflater::~Inflater() = default;

// Begins a new pass; the input must stand at the first deflate byte. The buffers are allocated on
// the first call and reused later. With exactInputA, fillInput asks for a single byte at a time.
void Inflater::start(bool exactInputA)
{
    if (!buffer) {
        buffer = std::make_unique_for_overwrite<unsigned char[]>(windowSize + outputSize + outputSlack);
        inBuffer = std::make_unique_for_overwrite<unsigned char[]>(inputSize);
    }
    // A back-reference before the first byte reads zeros, never an earlier pass.
    std::memset(buffer.get(), 0, windowSize);
    out = buffer.get() + windowSize;
    outLimit = out + outputSize;
    in = inEnd = inBuffer.get();
    inputEnded = false;
    exactInput = exactInputA;
    bitBuffer = 0;
    bitCount = 0;
    huffmanBlock = false;
    storedLeft = 0;
    blockDone = true;
    lastBlockSeen = false;
}

// Marks the pass as over with the same two flags as fail, but reports nothing; leftover bits and
// buffered input are discarded.
void Inflater::finish()
{
    blockDone = true;
    lastBlockSeen = true;
    bitBuffer = 0;
    bitCount = 0;
    in = inEnd;
}

// Returns the bytes decoded by this call; an empty span means there is nothing more. The span
// points into the buffer and holds only until the next call, which may slide the window over it.
std::span<const unsigned char> Inflater::inflate()
{
    if (!buffer || atEnd()) {
        return {};
    }
    // The window must directly precede the new output. Its end is out, not outLimit, because a
    // match or a run of literals may have passed the limit into the slack.
    if (out >= outLimit) {
        std::memmove(buffer.get(), out - windowSize, windowSize);
        out = buffer.get() + windowSize;
    }
    unsigned char *const begin = out;
    while (out < outLimit && !atEnd()) {
        if (blockDone) {
            readBlockHeader();
        } else if (huffmanBlock) {
            decodeHuffman();
        } else {
            copyStored();
        }
    }
    return { begin, static_cast<size_t>(out - begin) };
}

void Inflater::fail(InflateFault fault)
{
    input.reportFault(fault);
    blockDone = true;
    lastBlockSeen = true;
}

// Moves the unread bytes to the front and appends after them, so decodeFast finds its 8 bytes in
// one piece even across reads. Once a read yields nothing, inputEnded keeps the input from being
// asked again until the next start.
bool Inflater::fillInput()
{
    if (inputEnded) {
        return false;
    }
    unsigned char *const base = inBuffer.get();
    const size_t kept = static_cast<size_t>(inEnd - in);
    std::memmove(base, in, kept);
    in = base;
    inEnd = base + kept;
    const int wanted = exactInput ? 1 : inputSize - static_cast<int>(kept);
    const int got = input.read(base + kept, wanted);
    if (got <= 0) {
        inputEnded = true;
        return false;
    }
    inEnd += got;
    return true;
}

bool Inflater::needBits(int n)
{
    while (bitCount < n) {
        if (in == inEnd && !fillInput()) {
            return false;
        }
        bitBuffer |= static_cast<uint64_t>(*in++) << bitCount;
        bitCount += 8;
    }
    return true;
}

bool Inflater::readBits(int n, uint32_t &value)
{
    if (!needBits(n)) {
        return false;
    }
    value = lowBits(bitBuffer, n);
    bitBuffer >>= n;
    bitCount -= n;
    return true;
}

bool Inflater::decodeSymbol(const HuffmanTable &table, uint32_t &entry)
{
    // At the end of the data the code may be shorter than the longest one.
    needBits(table.maxLen);
    if (bitCount == 0) {
        return false;
    }
    const uint32_t found = lookup(table, bitBuffer);
    const int len = static_cast<int>(found & 0xff);
    // Bits missing at the end of the data read as zeros in the lookup, so a code counts only if
    // its whole length is really present.
    if ((found & huffman::invalidFlag) || len == 0 || len > bitCount) {
        return false;
    }
    bitBuffer >>= len;
    bitCount -= len;
    entry = found;
    return true;
}

bool Inflater::readBlockHeader()
{
    uint32_t header;
    if (!readBits(3, header)) {
        fail(InflateFault::badBlockHeader);
        return false;
    }
    // The lowest bit marks the last block and the other two give the type: 5, binary 101, is a
    // last block of type 2, with dynamic tables.
    if (header & 1) {
        lastBlockSeen = true;
    }
    switch (header >> 1) {
    case 0: {
        // Stored data start on a byte boundary. Bytes enter the bit buffer whole, so bitCount & 7
        // is what remains of the current one: with 13 bits held, 5 are dropped.
        const int partial = bitCount & 7;
        bitBuffer >>= partial;
        bitCount -= partial;
        uint32_t len, nlen;
        if (!readBits(16, len) || !readBits(16, nlen)) {
            fail(InflateFault::badBlockHeader);
            return false;
        }
        // A mismatch is only reported; len is used all the same.
        if (nlen != (~len & 0xffff)) {
            input.reportFault(InflateFault::badStoredLength);
        }
        huffmanBlock = false;
        storedLeft = static_cast<int>(len);
        break;
    }
    case 1:
        huffmanBlock = true;
        literalTable = fixedTables().literal;
        distanceTable = fixedTables().distance;
        break;
    case 2:
        if (!readDynamicTables()) {
            fail(InflateFault::badBlockHeader);
            return false;
        }
        huffmanBlock = true;
        break;
    default:
        fail(InflateFault::badBlockHeader);
        return false;
    }
    blockDone = false;
    return true;
}

// Reads the code lengths of both alphabets as one run-length coded sequence, then splits it at
// hlit and builds the two tables. The counts are stored with an offset: raw zeros stand for 257
// literal codes, 1 distance code and 4 code-length lengths.
bool Inflater::readDynamicTables()
{
    // Counts stay 0 when the header is cut short; ok then skips their use.
    uint32_t hlit = 0, hdist = 0, hclen = 0;
    bool ok = readBits(5, hlit) && readBits(5, hdist) && readBits(4, hclen);
    hlit += 257;
    hdist += 1;
    hclen += 4;
    // hlit cannot exceed 31 + 257 = 288, so with this bound both sets fit into lengths.
    ok = ok && hdist <= 30;

    std::array<uint8_t, 19> codeLengthLengths {};
    for (uint32_t i = 0; ok && i < hclen; ++i) {
        uint32_t len = 0;
        ok = readBits(3, len);
        codeLengthLengths[codeLengthOrder[i]] = static_cast<uint8_t>(len);
    }

    std::array<uint8_t, 288 + 30> lengths {};
    const uint32_t total = hlit + hdist;
    if (ok) {
        // The literal storage is rebuilt below, so it can hold this table meanwhile.
        const HuffmanTable codeLengthTable = huffman::build(codeLengthLengths, huffman::Alphabet::codeLength, literalEntries);
        uint32_t n = 0;
        uint8_t previous = 0;
        while (ok && n < total) {
            uint32_t entry;
            if (!decodeSymbol(codeLengthTable, entry)) {
                ok = false;
                break;
            }
            const int symbol = huffman::symbolOf(entry);
            if (symbol < 16) {
                lengths[n++] = static_cast<uint8_t>(symbol);
                previous = static_cast<uint8_t>(symbol);
                continue;
            }
            uint32_t repeat;
            uint8_t value = 0;
            // Symbol 16 repeats the previous length 3 to 6 times, 17 gives 3 to 10 zeros and 18
            // gives 11 to 138. previous starts at 0, so a 16 in first place repeats zeros.
            if (symbol == 16) {
                ok = readBits(2, repeat);
                repeat += 3;
                value = previous;
            } else if (symbol == 17) {
                ok = readBits(3, repeat);
                repeat += 3;
            } else {
                ok = readBits(7, repeat);
                repeat += 11;
            }
            // A run may cross from the literal lengths into the distance lengths, but not past the
            // end of both.
            if (!ok || n + repeat > total) {
                ok = false;
                break;
            }
            std::fill_n(lengths.begin() + n, repeat, value);
            n += repeat;
            previous = value;
        }
    }
    if (!ok) {
        input.reportFault(InflateFault::badDynamicTable);
        return false;
    }
    literalTable = huffman::build(std::span(lengths.data(), hlit), huffman::Alphabet::literalLength, literalEntries);
    distanceTable = huffman::build(std::span(lengths.data() + hlit, hdist), huffman::Alphabet::distance, distanceEntries);
    return true;
}

// Takes bytes in stream order: first those left in the bit buffer, then buffered input, then reads
// straight into the output. The block header left a multiple of 8 bits, so the bit buffer drains
// completely.
void Inflater::copyStored()
{
    while (storedLeft > 0 && out < outLimit) {
        if (bitCount >= 8) {
            *out++ = static_cast<unsigned char>(bitBuffer);
            bitBuffer >>= 8;
            bitCount -= 8;
            --storedLeft;
            continue;
        }
        const int room = std::min<int>(storedLeft, static_cast<int>(outLimit - out));
        int got;
        if (in < inEnd) {
            got = std::min<int>(room, static_cast<int>(inEnd - in));
            std::memcpy(out, in, got);
            in += got;
        } else {
            // Only the block's own bytes are asked for, so this never reads ahead.
            got = inputEnded ? 0 : input.read(out, room);
            if (got <= 0) {
                inputEnded = true;
                fail(InflateFault::unexpectedEnd);
                return;
            }
        }
        out += got;
        storedLeft -= got;
    }
    // If the output filled up first, blockDone stays false and the next inflate call carries on
    // from storedLeft.
    if (storedLeft == 0) {
        blockDone = true;
    }
}

// Chooses the decoder anew each round. Exact input never has more than one byte buffered, so it
// always goes through decodeSlow; otherwise that serves only when fewer than 8 bytes can be
// gathered.
void Inflater::decodeHuffman()
{
    constexpr ptrdiff_t fastInput = 8;
    while (!blockDone && out < outLimit) {
        if (!exactInput && inEnd - in < fastInput) {
            fillInput();
        }
        if (inEnd - in >= fastInput) {
            decodeFast();
        } else if (!decodeSlow()) {
            return;
        }
    }
}

// Decodes one literal, match or end of block, checking every read. The caller ensures out <
// outLimit; a match may still run past it into the slack. Invalid codes are reported as
// unexpectedEnd too.
bool Inflater::decodeSlow()
{
    using namespace huffman;
    uint32_t entry, extra;
    if (!decodeSymbol(literalTable, entry)) {
        fail(InflateFault::unexpectedEnd);
        return false;
    }
    if (entry & literalFlag) {
        *out++ = static_cast<unsigned char>(entry >> 16);
        return true;
    }
    if (entry & endOfBlockFlag) {
        blockDone = true;
        return true;
    }
    if (!readBits((entry >> 8) & 15, extra)) {
        fail(InflateFault::unexpectedEnd);
        return false;
    }
    const unsigned length = (entry >> 16) + extra;
    // The first call replaces entry with the distance entry, from which the second takes its
    // number of extra bits, so their order matters.
    if (!decodeSymbol(distanceTable, entry) || !readBits((entry >> 8) & 15, extra)) {
        fail(InflateFault::unexpectedEnd);
        return false;
    }
    out = copyMatch(out, (entry >> 16) + extra, length);
    return true;
}

// The main loop: the input holds at least 8 bytes, so one 64-bit refill per
// symbol pair suffices (at most 15 + 5 + 15 + 13 bits), and the output has room
// for a whole match, so nothing is checked per byte. Distances need no check
// either: the window before the output is always 32768 bytes.
void Inflater::decodeFast()
{
    using namespace huffman;
    uint64_t bits = bitBuffer;
    unsigned count = static_cast<unsigned>(bitCount);
    const unsigned char *ip = in;
    const unsigned char *const ipLast = inEnd - 8;
    unsigned char *op = out;
    unsigned char *const opLimit = outLimit;
    const HuffmanTable lit = literalTable;
    const HuffmanTable dist = distanceTable;
    bool damaged = false;

    while (ip <= ipLast && op < opLimit) {
        // Bits above count are the input bytes that follow ip, so or-ing the
        // next load over them changes nothing.
        bits |= load64(ip) << count;
        // Only whole bytes that fit are counted: with count at 10, ip moves 53 >> 3 = 6 bytes and
        // count becomes 58, which is also 10 | 56. After a refill count is 56 to 63.
        ip += (63 - count) >> 3;
        count |= 56;

        uint32_t entry = lookup(lit, bits);
        bits >>= entry & 0xff;
        count -= entry & 0xff;
        if (entry & literalFlag) {
            *op++ = static_cast<unsigned char>(entry >> 16);
            // At least 41 bits are left: enough for two more literals, not
            // for a length and distance, which wait for the next refill.
            entry = lookup(lit, bits);
            if (entry & literalFlag) {
                bits >>= entry & 0xff;
                count -= entry & 0xff;
                *op++ = static_cast<unsigned char>(entry >> 16);
                entry = lookup(lit, bits);
                if (entry & literalFlag) {
                    bits >>= entry & 0xff;
                    count -= entry & 0xff;
                    *op++ = static_cast<unsigned char>(entry >> 16);
                }
            }
            // A non-literal entry seen by the extra lookups has not been consumed, so it is looked
            // up again after the refill.
            continue;
        }
        if (entry & kindMask) {
            if (entry & endOfBlockFlag) {
                blockDone = true;
            } else {
                damaged = true;
            }
            break;
        }
        unsigned extra = (entry >> 8) & 15;
        const unsigned length = (entry >> 16) + lowBits(bits, extra);
        bits >>= extra;
        count -= extra;

        entry = lookup(dist, bits);
        if (entry & kindMask) {
            damaged = true;
            break;
        }
        bits >>= entry & 0xff;
        count -= entry & 0xff;
        extra = (entry >> 8) & 15;
        const unsigned distance = (entry >> 16) + lowBits(bits, extra);
        bits >>= extra;
        count -= extra;
        op = copyMatch(op, distance, length);
    }

    // Bits above count belong to bytes that ip has not passed. They are cleared because copyStored
    // can take those bytes straight from the input, after which needBits would mix the stale bits
    // with new ones.
    bitBuffer = bits & ((uint64_t(1) << count) - 1);
    bitCount = static_cast<int>(count);
    in = ip;
    out = op;
    if (damaged) {
        fail(InflateFault::unexpectedEnd);
    }
}
