/*
 * Turns bits into arithmetic-coded bytes and back, with probabilities that adapt per context. The
 * encoder's public coding calls all end in the private encode, which narrows the interval held in
 * a (size) and c (base); renormalize scales it up again and byteOut moves finished bits to out.
 * finish comes once, after the last bit, because it flushes the registers and appends the marker.
 * The decoder walks the same state table and must be asked for the same contexts in the same
 * order, since the state a bit leaves behind decides how the next bit of that context is read.
 */
#pragma once

#include <cstdint>
#include <vector>

// The MQ arithmetic encoder of T.88 Annex E, written independently of the
// decoder so that tests can produce arithmetic-coded data. It includes the
// integer and symbol-ID procedures of Annex A.
class MQEncoder
{
public:
    explicit MQEncoder(int contexts) : states(static_cast<size_t>(contexts), 0), mps(static_cast<size_t>(contexts), 0) { }

    // Coding contexts of a second table (the integer procedures keep their
    // own 512 contexts each).
    struct Table
    {
        // Index into MQEncoder::table for each context; mps at the same position holds the bit
        // value currently taken as more probable.
        std::vector<uint8_t> states;
        std::vector<uint8_t> mps;
        explicit Table(int n) : states(static_cast<size_t>(n), 0), mps(static_cast<size_t>(n), 0) { }
    };

    void encode(int context, int bit) { encode(states[static_cast<size_t>(context)], mps[static_cast<size_t>(context)], bit); }
    void encode(Table &t, int context, int bit) { encode(t.states[static_cast<size_t>(context)], t.mps[static_cast<size_t>(context)], bit); }

    // T.88 A.2; oob codes the out-of-band value.
    void encodeInteger(Table &t, int value, bool oob = false)
    {
        // The context is a leading 1 followed by the bits coded so far, so after 1 and 0 it is 6
        // (binary 110). From 256 on only the last 8 bits are kept below a fixed top bit, which
        // keeps it under 512, the size the table needs.
        unsigned int prev = 1;
        auto put = [&](int bit) {
            encode(t, static_cast<int>(prev), bit);
            prev = prev < 256 ? ((prev << 1) | static_cast<unsigned int>(bit)) : ((((prev << 1) | static_cast<unsigned int>(bit)) & 511) | 256);
        };
        if (oob) {
            // These bits are a sign of 1 with magnitude 0. Minus zero is never produced by a real
            // value, which leaves it free to mean out-of-band.
            put(1);
            put(0);
            put(0);
            put(0);
            return;
        }
        const int sign = value < 0 ? 1 : 0;
        // Widened before the negation, because the smallest int has no positive counterpart in
        // int.
        const long long v = value < 0 ? -static_cast<long long>(value) : value;
        struct Range
        {
            int prefixOnes, bits;
            long long offset;
        };
        // Each range starts where the one before it ends. 25 is too large for the second (below
        // 20) and fits the third (below 84): sign 0, prefix 1 1 0, then 25 - 20 = 5 in 6 bits,
        // 000101.
        static const Range ranges[] = { { 0, 2, 0 }, { 1, 4, 4 }, { 2, 6, 20 }, { 3, 8, 84 }, { 4, 12, 340 }, { 5, 32, 4436 } };
        const Range *r = &ranges[5];
        for (const Range &candidate : ranges) {
            if (v < candidate.offset + (1LL << candidate.bits)) {
                r = &candidate;
                break;
            }
        }
        put(sign);
        for (int i = 0; i < r->prefixOnes; ++i) {
            put(1);
        }
        // The last range has no closing 0, as five ones already tell it apart.
        if (r->prefixOnes < 5) {
            put(0);
        }
        const long long rest = v - r->offset;
        for (int i = r->bits - 1; i >= 0; --i) {
            put(static_cast<int>((rest >> i) & 1));
        }
    }

    // T.88 A.3.
    void encodeSymbolId(Table &t, unsigned int codeLength, unsigned int id)
    {
        // Every prefix of the ID has its own context, so t needs 1 << codeLength of them. With
        // length 3 and ID 5 (binary 101) the contexts are 1, 3 and 6.
        unsigned int prev = 1;
        for (int i = static_cast<int>(codeLength) - 1; i >= 0; --i) {
            const int bit = static_cast<int>((id >> i) & 1);
            encode(t, static_cast<int>(prev), bit);
            prev = (prev << 1) | static_cast<unsigned int>(bit);
        }
    }

    // FLUSH with the 0xFF 0xAC marker; answers the coded bytes.
    std::vector<uint8_t> finish()
    {
        // Picks a value inside the final interval with as many low 1 bits as possible: fill the
        // low 16 bits, and step back by 0x8000 if that reaches the upper end.
        const uint32_t tempC = c + a;
        c |= 0xffff;
        if (c >= tempC) {
            c -= 0x8000;
        }
        c <<= ct;
        byteOut();
        c <<= ct;
        byteOut();
        // A trailing 0xff from the data serves as the first byte of the marker, so it is not
        // written twice.
        if (out.back() != 0xff) {
            out.push_back(0xff);
        }
        out.push_back(0xac);
        // The first entry is the dummy byte before the data.
        return std::vector<uint8_t>(out.begin() + 1, out.end());
    }

    // One probability state: qe is the size of the less probable part, nmps and nlps are the next
    // states after a more or less probable bit, and sw says that the less probable bit also flips
    // mps.
    struct Entry
    {
        uint16_t qe;
        uint8_t nmps, nlps, sw;
    };
    // T.88 Table E.1.
    static constexpr Entry table[47] = {
        { 0x5601, 1, 1, 1 },   { 0x3401, 2, 6, 0 },   { 0x1801, 3, 9, 0 },   { 0x0AC1, 4, 12, 0 },  { 0x0521, 5, 29, 0 },  { 0x0221, 38, 33, 0 },
        { 0x5601, 7, 6, 1 },   { 0x5401, 8, 14, 0 },  { 0x4801, 9, 14, 0 },  { 0x3801, 10, 14, 0 }, { 0x3001, 11, 17, 0 }, { 0x2401, 12, 18, 0 },
        { 0x1C01, 13, 20, 0 }, { 0x1601, 29, 21, 0 }, { 0x5601, 15, 14, 1 }, { 0x5401, 16, 14, 0 }, { 0x5101, 17, 15, 0 }, { 0x4801, 18, 16, 0 },
        { 0x3801, 19, 17, 0 }, { 0x3401, 20, 18, 0 }, { 0x3001, 21, 19, 0 }, { 0x2801, 22, 19, 0 }, { 0x2401, 23, 20, 0 }, { 0x2201, 24, 21, 0 },
        { 0x1C01, 25, 22, 0 }, { 0x1801, 26, 23, 0 }, { 0x1601, 27, 24, 0 }, { 0x1401, 28, 25, 0 }, { 0x1201, 29, 26, 0 }, { 0x1101, 30, 27, 0 },
        { 0x0AC1, 31, 28, 0 }, { 0x09C1, 32, 29, 0 }, { 0x08A1, 33, 30, 0 }, { 0x0521, 34, 31, 0 }, { 0x0441, 35, 32, 0 }, { 0x02A1, 36, 33, 0 },
        { 0x0221, 37, 34, 0 }, { 0x0141, 38, 35, 0 }, { 0x0111, 39, 36, 0 }, { 0x0085, 40, 37, 0 }, { 0x0049, 41, 38, 0 }, { 0x0025, 42, 39, 0 },
        { 0x0015, 43, 40, 0 }, { 0x0009, 44, 41, 0 }, { 0x0005, 45, 42, 0 }, { 0x0001, 45, 43, 0 }, { 0x5601, 46, 46, 0 },
    };

private:
    // The lower qe of the interval normally belongs to the less probable bit. When the rest is
    // smaller than qe the two parts change roles: at the start a = 0x8000 and qe = 0x5601 leave
    // 0x29ff, so the more probable bit takes the 0x5601 part and c stays put.
    void encode(uint8_t &index, uint8_t &mpsBit, int bit)
    {
        const uint32_t qe = table[index].qe;
        if (bit == mpsBit) {
            a -= qe;
            if ((a & 0x8000) == 0) {
                if (a < qe) {
                    a = qe;
                } else {
                    c += qe;
                }
                index = table[index].nmps;
                renormalize();
            } else {
                c += qe;
            }
        } else {
            a -= qe;
            if (a < qe) {
                c += qe;
            } else {
                a = qe;
            }
            // The flip must be read from the old state, before index moves on.
            if (table[index].sw) {
                mpsBit = static_cast<uint8_t>(1 - mpsBit);
            }
            index = table[index].nlps;
            renormalize();
        }
    }

    // Called only with a below 0x8000, so at least one shift is due. ct counts the shifts left
    // until c holds a full byte.
    void renormalize()
    {
        do {
            a <<= 1;
            c <<= 1;
            if (--ct == 0) {
                byteOut();
            }
        } while ((a & 0x8000) == 0);
    }

    void byteOut()
    {
        // After 0xff only 7 new bits are taken, leaving the top bit of the next byte free for a
        // carry. That way a carry never has to travel back past the 0xff.
        if (out.back() == 0xff) {
            out.push_back(static_cast<uint8_t>(c >> 20));
            c &= 0xfffff;
            ct = 7;
        } else if (c < 0x8000000) {
            out.push_back(static_cast<uint8_t>(c >> 19));
            c &= 0x7ffff;
            ct = 8;
        } else {
            // Bit 27 of c is a carry and belongs to the byte already written. If this turns that
            // byte into 0xff, the next one has to follow the 7-bit rule as well.
            ++out.back();
            if (out.back() == 0xff) {
                c &= 0x7ffffff;
                out.push_back(static_cast<uint8_t>(c >> 20));
                c &= 0xfffff;
                ct = 7;
            } else {
                out.push_back(static_cast<uint8_t>(c >> 19));
                c &= 0x7ffff;
                ct = 8;
            }
        }
    }

    std::vector<uint8_t> states;
    std::vector<uint8_t> mps;
    uint32_t a = 0x8000;
    uint32_t c = 0;
    int ct = 12;
    // Starts with a placeholder byte so that byteOut can look at out.back() on its first call;
    // finish drops it.
    std::vector<uint8_t> out { 0 };
};

// The MQ decoder of T.88 E.3 as the standard's flowcharts give it, bit by bit
// with 16-bit registers, as a reference for the decoder's fast paths. Bytes
// beyond the data read as 0xFF; from a marker on it is fed 1 bits.
class MQReferenceDecoder
{
public:
    // Keeps the code register inverted: byteIn adds the complement of each byte, which is why the
    // first byte is XORed with 0xff.
    MQReferenceDecoder(const std::vector<uint8_t> &dataA, int contexts)
        : data(dataA), states(static_cast<size_t>(contexts), 0), mps(static_cast<size_t>(contexts), 0)
    {
        c = static_cast<uint32_t>(byteAt(0) ^ 0xff) << 16;
        byteIn();
        c <<= 7;
        ct -= 7;
        a = 0x8000;
    }

    int decode(int context)
    {
        uint8_t &index = states[static_cast<size_t>(context)];
        uint8_t &mpsBit = mps[static_cast<size_t>(context)];
        const uint32_t qe = MQEncoder::table[index].qe;
        int d;
        a -= qe;
        // With the inverted register the more probable part is at the bottom, below a, whereas the
        // encoder has it on top.
        if ((c >> 16) < a) {
            if (a & 0x8000) {
                // a is still at least 0x8000, so neither the state nor the registers need an
                // update, matching the encoder's branch without renormalize.
                return mpsBit;
            }
            // MPS_EXCHANGE
            if (a < qe) {
                d = 1 - mpsBit;
                lpsTransition(index, mpsBit);
            } else {
                d = mpsBit;
                index = MQEncoder::table[index].nmps;
            }
        } else {
            c -= a << 16;
            // LPS_EXCHANGE
            if (a < qe) {
                a = qe;
                d = mpsBit;
                index = MQEncoder::table[index].nmps;
            } else {
                a = qe;
                d = 1 - mpsBit;
                lpsTransition(index, mpsBit);
            }
        }
        do {
            if (ct == 0) {
                byteIn();
            }
            a <<= 1;
            c <<= 1;
            --ct;
        } while ((a & 0x8000) == 0);
        return d;
    }

private:
    static void lpsTransition(uint8_t &index, uint8_t &mpsBit)
    {
        if (MQEncoder::table[index].sw) {
            mpsBit = static_cast<uint8_t>(1 - mpsBit);
        }
        index = MQEncoder::table[index].nlps;
    }

    unsigned int byteAt(size_t i) const { return i < data.size() ? data[i] : 0xff; }

    void byteIn()
    {
        if (byteAt(bp) == 0xff) {
            // 0xff followed by more than 0x8f is a marker: bp stays there and nothing is added to
            // c, which in inverted form is a supply of 1 bits. The end of the data acts the same
            // way, as byteAt gives 0xff there.
            if (byteAt(bp + 1) > 0x8f) {
                ct = 8;
            } else {
                ++bp;
                // The byte after 0xff carries 7 bits, hence the shift by 9 in place of 8 and the
                // count of 7.
                c = c + 0xfe00 - (byteAt(bp) << 9);
                ct = 7;
            }
        } else {
            ++bp;
            c = c + 0xff00 - (byteAt(bp) << 8);
            ct = 8;
        }
    }

    std::vector<uint8_t> data;
    std::vector<uint8_t> states;
    std::vector<uint8_t> mps;
    size_t bp = 0;
    uint32_t a = 0;
    uint32_t c = 0;
    int ct = 0;
};
