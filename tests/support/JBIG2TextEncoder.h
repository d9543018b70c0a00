#pragma once

#include <cstdint>
#include <vector>

#include "tests/support/MQEncoder.h"

// An encoder for JBIG2 text regions (T.88 6.4 and 7.4.3), arithmetic or
// Huffman coded, written from the standard independently of the decoder so
// that tests can place symbols exactly where they want them.
namespace jbig2enc {

using Bytes = std::vector<uint8_t>;

// Bits most significant first, padded with 0 bits to whole bytes.
class BitWriter
{
public:
    void put(uint64_t value, int bits)
    {
        for (int i = bits - 1; i >= 0; --i) {
            acc = static_cast<uint8_t>((acc << 1) | ((value >> i) & 1));
            if (++count == 8) {
                out.push_back(acc);
                acc = 0;
                count = 0;
            }
        }
    }
    void align()
    {
        if (count > 0) {
            put(0, 8 - count);
        }
    }
    Bytes finish()
    {
        align();
        return out;
    }

private:
    Bytes out;
    uint8_t acc = 0;
    int count = 0;
};

// A user Huffman table (T.88 7.4.13) with an out-of-band value: one line of
// 9 range bits for -64..447 with the prefix 0, the lower range 10, the upper
// range 110 and OOB 111 (canonical codes of the lengths 1, 2, 3, 3).
struct SmallHuffmanTable
{
    static constexpr int low = -64;
    static constexpr int high = 448;

    // The data of a code table segment (type 53).
    static Bytes segmentData()
    {
        Bytes b;
        // HTOOB, HTPS = 2 bits, HTRS = 4 bits.
        b.push_back(0x01 | (1 << 1) | (3 << 4));
        for (int v : { low, high }) {
            const auto u = static_cast<uint32_t>(v);
            b.insert(b.end(), { static_cast<uint8_t>(u >> 24), static_cast<uint8_t>(u >> 16), static_cast<uint8_t>(u >> 8), static_cast<uint8_t>(u) });
        }
        BitWriter lines;
        lines.put(1, 2); // the range line: prefix length 1,
        lines.put(9, 4); // range length 9
        lines.put(2, 2); // lower range prefix length
        lines.put(3, 2); // upper range prefix length
        lines.put(3, 2); // OOB prefix length
        const Bytes tail = lines.finish();
        b.insert(b.end(), tail.begin(), tail.end());
        return b;
    }

    static void encode(BitWriter &w, int value)
    {
        w.put(0, 1);
        w.put(static_cast<uint64_t>(value - low), 9);
    }
    static void encodeOOB(BitWriter &w) { w.put(7, 3); }
};

// One symbol instance: the strip's T (a multiple of the strip size), the
// instance's T offset in the strip, its symbol, and CURS, the S coordinate
// before the instance's placement adjustments of T.88 6.4.5 step 3 c.
struct TextInstance
{
    int stripT;
    int tOffset;
    int symbol;
    int curs;
};

struct TextRegion
{
    int w = 0;
    int h = 0;
    unsigned int logStrips = 0;
    unsigned int refCorner = 1;
    bool transposed = false;
    int sOffset = 0;
    bool huffman = false;
    // Widths and heights of the symbols, in symbol ID order.
    std::vector<std::pair<int, int>> symbolSizes;
    // In coding order: strips in increasing T, instances in increasing CURS.
    std::vector<TextInstance> instances;

    unsigned int codeLength() const
    {
        unsigned int n = 0;
        while ((1u << n) < symbolSizes.size()) {
            ++n;
        }
        return n;
    }

    // How far CURS moves past an instance (steps 3 c x and xiv together).
    int advance(int symbol) const
    {
        const auto &size = symbolSizes[static_cast<size_t>(symbol)];
        return (transposed ? size.second : size.first) - 1;
    }

    // The segment data of an immediate text region at (0, 0) combined with
    // OR, without refinement. A Huffman region uses the user tables of
    // SmallHuffmanTable for FS, DS and DT (the segment must refer to three
    // code table segments after its symbol dictionaries).
    Bytes segmentData() const
    {
        Bytes b;
        auto put32 = [&](uint32_t v) {
            b.insert(b.end(), { static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v) });
        };
        put32(static_cast<uint32_t>(w));
        put32(static_cast<uint32_t>(h));
        put32(0);
        put32(0);
        b.push_back(0);
        const unsigned int flags = (huffman ? 1 : 0) | (logStrips << 2) | (refCorner << 4) | (transposed ? 0x40 : 0)
                | ((static_cast<unsigned int>(sOffset) & 0x1f) << 10);
        b.push_back(static_cast<uint8_t>(flags >> 8));
        b.push_back(static_cast<uint8_t>(flags));
        if (huffman) {
            // FS, DS and DT from user tables, the others standard.
            b.push_back(0x00);
            b.push_back(0x3f);
        }
        put32(static_cast<uint32_t>(instances.size()));
        const Bytes coded = huffman ? huffmanData() : arithmeticData();
        b.insert(b.end(), coded.begin(), coded.end());
        return b;
    }

private:
    // Calls the coders in T.88 6.4.5 order: dt(value), fs(value), ds(value
    // or OOB), it(value), id(symbol).
    template<typename Coder>
    void walk(Coder &coder) const
    {
        const int strips = 1 << logStrips;
        // An initial DT of 0 starts STRIPT at 0.
        coder.dt(0);
        int stripT = 0;
        int firstS = 0;
        int curs = 0;
        for (size_t i = 0; i < instances.size(); ++i) {
            const TextInstance &inst = instances[i];
            const bool first = i == 0 || inst.stripT != instances[i - 1].stripT;
            if (first) {
                if (i > 0) {
                    coder.dsOOB();
                }
                coder.dt((inst.stripT - stripT) / strips);
                stripT = inst.stripT;
                coder.fs(inst.curs - firstS);
                firstS = inst.curs;
            } else {
                coder.ds(inst.curs - curs - sOffset);
            }
            if (strips > 1) {
                coder.it(inst.tOffset);
            }
            coder.id(inst.symbol);
            curs = inst.curs + advance(inst.symbol);
        }
        coder.dsOOB();
    }

    Bytes arithmeticData() const
    {
        struct Coder
        {
            unsigned int codeLen;
            MQEncoder enc { 1 };
            MQEncoder::Table iadt { 512 }, iafs { 512 }, iads { 512 }, iait { 512 }, iaid;
            explicit Coder(unsigned int n) : codeLen(n), iaid(1 << (n + 1)) { }
            void dt(int v) { enc.encodeInteger(iadt, v); }
            void fs(int v) { enc.encodeInteger(iafs, v); }
            void ds(int v) { enc.encodeInteger(iads, v); }
            void dsOOB() { enc.encodeInteger(iads, 0, true); }
            void it(int v) { enc.encodeInteger(iait, v); }
            void id(int s) { enc.encodeSymbolId(iaid, codeLen, static_cast<unsigned int>(s)); }
        } coder(codeLength());
        walk(coder);
        return coder.enc.finish();
    }

    Bytes huffmanData() const
    {
        struct Coder
        {
            BitWriter bits;
            unsigned int logStrips;
            unsigned int codeLen;
            void dt(int v) { SmallHuffmanTable::encode(bits, v); }
            void fs(int v) { SmallHuffmanTable::encode(bits, v); }
            void ds(int v) { SmallHuffmanTable::encode(bits, v); }
            void dsOOB() { SmallHuffmanTable::encodeOOB(bits); }
            void it(int v) { bits.put(static_cast<uint64_t>(v), static_cast<int>(logStrips)); }
            void id(int s) { bits.put(static_cast<uint64_t>(s), static_cast<int>(codeLen)); }
        } coder { {}, logStrips, codeLength() };
        // The symbol ID code (7.4.3.1.7): every symbol gets a code of
        // codeLen bits, so the canonical codes are the IDs in binary. The
        // run-code table gives its length codeLen the only code, 0.
        for (unsigned int i = 0; i < 35; ++i) {
            coder.bits.put(i == codeLength() ? 1 : 0, 4);
        }
        for (size_t i = 0; i < symbolSizes.size(); ++i) {
            coder.bits.put(0, 1);
        }
        coder.bits.align();
        walk(coder);
        return coder.bits.finish();
    }
};

} // namespace jbig2enc
