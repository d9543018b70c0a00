#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

// Damage met while inflating, reported in the order it is found.
enum class InflateFault
{
    badBlockHeader,
    badStoredLength,
    badDynamicTable,
    unexpectedEnd,
};

// Where an Inflater takes its compressed bytes from and reports damage to.
class InflateInput
{
public:
    virtual ~InflateInput() = default;
    // Stores up to n bytes; answers the number stored, 0 at the end of the data.
    virtual int read(unsigned char *buffer, int n) = 0;
    virtual void reportFault(InflateFault fault) = 0;
};

// A canonical Huffman code as a two-level lookup table: the low rootBits of
// the input select a root entry, which either holds the symbol or links to a
// subtable indexed by the following bits.
struct HuffmanTable
{
    const uint32_t *entries = nullptr;
    int rootBits = 0;
    // The longest code length; 0 when the code is empty.
    int maxLen = 0;
};

// Decoder of raw deflate data (RFC 1951). Output is produced into a buffer
// that keeps the last 32768 bytes before it as the window, so back-references
// are copied without wrap-around or bounds tests.
class Inflater
{
public:
    explicit Inflater(InflateInput &inputA);
    ~Inflater();
    Inflater(const Inflater &) = delete;
    Inflater &operator=(const Inflater &) = delete;

    // Begins a new deflate stream with a cleared window. With exactInput no
    // byte is read before it is needed, for data that something else reads on
    // from; otherwise input is read ahead in blocks.
    void start(bool exactInput);
    // Ends the data: nothing more is produced until the next start.
    void finish();
    bool atEnd() const { return blockDone && lastBlockSeen; }

    // Decodes more data. The bytes stay valid until the next call; an empty
    // result means the data have ended.
    std::span<const unsigned char> inflate();

    static constexpr int windowSize = 32768;

private:
    static constexpr int outputSize = 65536;
    static constexpr int maxMatch = 258;
    static constexpr int outputSlack = maxMatch + 16;
    static constexpr int inputSize = 4096;
    static constexpr int inputSlack = 8;

    bool needBits(int n);
    bool readBits(int n, uint32_t &value);
    bool decodeSymbol(const HuffmanTable &table, uint32_t &entry);
    bool fillInput();
    void fail(InflateFault fault);

    bool readBlockHeader();
    bool readDynamicTables();
    void copyStored();
    void decodeHuffman();
    void decodeFast();
    bool decodeSlow();

    InflateInput &input;
    bool exactInput = false;

    std::unique_ptr<unsigned char[]> buffer;
    unsigned char *out = nullptr;
    unsigned char *outLimit = nullptr;

    std::unique_ptr<unsigned char[]> inBuffer;
    const unsigned char *in = nullptr;
    const unsigned char *inEnd = nullptr;
    bool inputEnded = false;

    // Bits above bitCount are zero except inside decodeFast.
    uint64_t bitBuffer = 0;
    int bitCount = 0;

    bool huffmanBlock = false;
    int storedLeft = 0;
    bool blockDone = true;
    bool lastBlockSeen = true;

    HuffmanTable literalTable;
    HuffmanTable distanceTable;
    std::vector<uint32_t> literalEntries;
    std::vector<uint32_t> distanceEntries;
};

// Entries of a HuffmanTable: bits 0-7 the number of input bits the entry
// stands for, bits 8-15 flags and extra-bit count, bits 16-31 the value.
namespace huffman {

inline constexpr uint32_t literalFlag = 0x8000;
inline constexpr uint32_t endOfBlockFlag = 0x4000;
inline constexpr uint32_t subtableFlag = 0x2000;
inline constexpr uint32_t invalidFlag = 0x1000;
inline constexpr uint32_t kindMask = 0xf000;

enum class Alphabet
{
    literalLength,
    distance,
    codeLength,
};

// Builds the table of the code given by one length per symbol. Codes that
// over-subscribe the code space are not diagnosed: later codes overwrite the
// entries of earlier ones, and unassigned entries stay invalid.
HuffmanTable build(std::span<const uint8_t> lengths, Alphabet alphabet, std::vector<uint32_t> &storage);

// The symbol of an entry found in a table of the codeLength alphabet.
inline int symbolOf(uint32_t entry)
{
    return static_cast<int>(entry >> 16);
}

}
