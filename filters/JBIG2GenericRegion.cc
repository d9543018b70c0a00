#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "base/Error.h"
#include "base/Memory.h"
#include "filters/FaxRowDecoder.h"
#include "filters/JBIG2Decoder.h"

namespace {

int toDim(unsigned int v)
{
    return v > INT_MAX ? INT_MAX : static_cast<int>(v);
}

// Contexts are numbered as in T.88: the pixels of each row in order, each
// adaptive pixel in the place of its nominal position, rows further up in
// the higher bits. The typical-prediction contexts are T.88's.
constexpr unsigned int genericLtpContext[4] = { 0x9b25, 0x0795, 0x00e5, 0x0195 };
constexpr int genericContextBits[4] = { 16, 13, 10, 10 };

// The pixel rows of the context are kept in shift registers, one bit per
// pixel, shifted left once per pixel and fed a byte every eight pixels. For
// the rows above, bit 15 - d holds pixel x + d (d from -16 to 8); for the row
// being decoded, bit j holds pixel x - 1 - j (j up to 31).
struct RowRegisters
{
    uint32_t line0 = 0;
    uint32_t line1 = 0;
    uint32_t line2 = 0;
};

// Where an adaptive pixel is read from: a register and a bit, or the bitmap.
struct AdaptivePixel
{
    enum Source
    {
        current,
        above1,
        above2,
        bitmap
    } source;
    int shift;
    int dx, dy;

    // rowsAbove: how many rows above the current one have registers.
    static AdaptivePixel make(int dx, int dy, int rowsAbove)
    {
        if (dy == 0 && dx < 0 && dx >= -32) {
            return { current, -dx - 1, dx, dy };
        }
        if (dy < 0 && -dy <= rowsAbove && dx >= -16 && dx <= 8) {
            return { dy == -1 ? above1 : above2, 15 - dx, dx, dy };
        }
        return { bitmap, 0, dx, dy };
    }

    unsigned int get(const RowRegisters &r, const JBIG2Bitmap &bm, int x, int y) const
    {
        switch (source) {
        case current:
            return (r.line0 >> shift) & 1;
        case above1:
            return (r.line1 >> shift) & 1;
        case above2:
            return (r.line2 >> shift) & 1;
        default:
            return static_cast<unsigned int>(bm.getPixel(x + dx, y + dy));
        }
    }
};

inline uint32_t rowByte(const unsigned char *row, int k, int line)
{
    return (row && k < line) ? row[k] : 0;
}

// The context of template Templ with the adaptive pixels at their nominal
// places: each row's pixels, adaptive ones included, are adjacent in its
// register.
template<int Templ>
constexpr unsigned int nominalContext(const RowRegisters &r)
{
    if constexpr (Templ == 0) {
        return ((r.line2 >> 2) & 0xf800) | ((r.line1 >> 8) & 0x07f0) | (r.line0 & 0x000f);
    } else if constexpr (Templ == 1) {
        return ((r.line2 >> 4) & 0x1e00) | ((r.line1 >> 9) & 0x01f8) | (r.line0 & 0x0007);
    } else if constexpr (Templ == 2) {
        return ((r.line2 >> 7) & 0x0380) | ((r.line1 >> 11) & 0x007c) | (r.line0 & 0x0003);
    } else {
        return ((r.line1 >> 9) & 0x03f0) | (r.line0 & 0x000f);
    }
}

// The context without the adaptive pixels, which the caller adds at
// adaptiveBit[Templ][i].
template<int Templ>
inline unsigned int fixedContext(const RowRegisters &r)
{
    if constexpr (Templ == 0) {
        return ((r.line2 >> 2) & 0x7000) | ((r.line1 >> 8) & 0x03e0) | (r.line0 & 0x000f);
    } else if constexpr (Templ == 1) {
        return ((r.line2 >> 4) & 0x1e00) | ((r.line1 >> 9) & 0x01f0) | (r.line0 & 0x0007);
    } else if constexpr (Templ == 2) {
        return ((r.line2 >> 7) & 0x0380) | ((r.line1 >> 11) & 0x0078) | (r.line0 & 0x0003);
    } else {
        return ((r.line1 >> 9) & 0x03e0) | (r.line0 & 0x000f);
    }
}

constexpr int adaptiveBit[4][4] = { { 4, 10, 11, 15 }, { 3, 0, 0, 0 }, { 2, 0, 0, 0 }, { 4, 0, 0, 0 } };

bool isNominal(int templ, const int *atx, const int *aty)
{
    switch (templ) {
    case 0:
        return atx[0] == 3 && aty[0] == -1 && atx[1] == -3 && aty[1] == -1 && atx[2] == 2 && aty[2] == -2 && atx[3] == -2 && aty[3] == -2;
    case 1:
        return atx[0] == 3 && aty[0] == -1;
    default:
        return atx[0] == 2 && aty[0] == -1;
    }
}

// The bits of a row register that the nominal context of Templ reads at any
// of the next eight pixels, the register being shifted once per pixel: where
// all of them are 0, every pixel of that byte has context 0, as long as the
// pixels decoded are 0 too.
template<int Templ>
constexpr uint32_t byteContextMask(uint32_t RowRegisters::*lineRegister)
{
    uint32_t read = 0;
    for (int b = 0; b < 32; ++b) {
        RowRegisters r;
        r.*lineRegister = 1u << b;
        if (nominalContext<Templ>(r) != 0) {
            read |= 1u << b;
        }
    }
    uint32_t mask = 0;
    for (int i = 0; i < 8; ++i) {
        mask |= read >> i;
    }
    return mask;
}

// Decodes n decisions of the context state s in one step when each would be
// its MPS without exchange or renormalisation: A stays at 0x8000 (shifted)
// or above and C below A throughout, so only A changes. In white areas the
// context of white pixels is that skewed, and this is most of a page.
inline bool decodeMpsRun(MQDecoder::Registers &decoder, unsigned char s, unsigned int n)
{
    const uint64_t span = static_cast<uint64_t>(mqStateTables.qe[s]) * n;
    if (decoder.a - 0x80000000u < span || decoder.a - decoder.c <= span) {
        return false;
    }
    decoder.a -= static_cast<uint32_t>(span);
    return true;
}

// One row of template Templ. Nominal: the adaptive pixels are at their
// nominal places; Skip: a skip bitmap is given. x and y are needed only for
// other adaptive pixels and for skipping, which keeps the common case lean.
template<int Templ, bool Nominal, bool Skip>
void decodeGenericRow(MQDecoder::Registers &registers, unsigned char *states, JBIG2Bitmap &bm, int y, const AdaptivePixel *at,
                      const JBIG2Bitmap *skip)
{
    MQDecoder::Registers decoder = registers;
    const int w = bm.getWidth();
    const int line = bm.getLineSize();
    unsigned char *out = bm.getRow(y);
    const unsigned char *row1 = y >= 1 ? bm.getRow(y - 1) : nullptr;
    const unsigned char *row2 = y >= 2 ? bm.getRow(y - 2) : nullptr;
    RowRegisters r;
    r.line1 = (rowByte(row1, 0, line) << 8) | rowByte(row1, 1, line);
    r.line2 = (rowByte(row2, 0, line) << 8) | rowByte(row2, 1, line);
    auto pixel = [&](int x) {
        unsigned int cx;
        if constexpr (Nominal) {
            cx = nominalContext<Templ>(r);
        } else if constexpr (Templ == 0) {
            cx = fixedContext<Templ>(r) | (at[0].get(r, bm, x, y) << adaptiveBit[0][0]) | (at[1].get(r, bm, x, y) << adaptiveBit[0][1])
                    | (at[2].get(r, bm, x, y) << adaptiveBit[0][2]) | (at[3].get(r, bm, x, y) << adaptiveBit[0][3]);
        } else {
            cx = fixedContext<Templ>(r) | (at[0].get(r, bm, x, y) << adaptiveBit[Templ][0]);
        }
        unsigned int bit;
        if (Skip && skip->getPixel(x, y)) {
            bit = 0;
        } else {
            bit = static_cast<unsigned int>(decoder.decodeBit(states[cx]));
        }
        r.line0 = (r.line0 << 1) | bit;
        r.line1 <<= 1;
        r.line2 <<= 1;
    };
    const int fullBytes = w >> 3;
    for (int k = 0; k < fullBytes && !decoder.ranOut(); ++k) {
        if constexpr (Nominal && !Skip) {
            constexpr uint32_t mask0 = byteContextMask<Templ>(&RowRegisters::line0);
            constexpr uint32_t mask1 = byteContextMask<Templ>(&RowRegisters::line1);
            constexpr uint32_t mask2 = byteContextMask<Templ>(&RowRegisters::line2);
            // A white byte in a white neighbourhood whose context favours white.
            if (((r.line0 & mask0) | (r.line1 & mask1) | (r.line2 & mask2)) == 0 && (states[0] & 1) == 0
                && decodeMpsRun(decoder, states[0], 8)) {
                r.line0 <<= 8;
                r.line1 <<= 8;
                r.line2 <<= 8;
                out[k] = 0;
                r.line1 |= rowByte(row1, k + 2, line);
                r.line2 |= rowByte(row2, k + 2, line);
                continue;
            }
        }
        for (int i = 0; i < 8; ++i) {
            pixel(8 * k + i);
        }
        out[k] = static_cast<unsigned char>(r.line0);
        r.line1 |= rowByte(row1, k + 2, line);
        r.line2 |= rowByte(row2, k + 2, line);
    }
    if (const int rest = w & 7) {
        for (int i = 0; i < rest; ++i) {
            pixel(8 * fullBytes + i);
        }
        out[fullBytes] = static_cast<unsigned char>(r.line0 << (8 - rest));
    }
    registers = decoder;
}

template<int Templ>
void decodeGenericRowFor(bool nominal, MQDecoder::Registers &registers, unsigned char *states, JBIG2Bitmap &bm, int y,
                         const AdaptivePixel *at, const JBIG2Bitmap *skip)
{
    if (skip) {
        decodeGenericRow<Templ, false, true>(registers, states, bm, y, at, skip);
    } else if (nominal) {
        decodeGenericRow<Templ, true, false>(registers, states, bm, y, at, skip);
    } else {
        decodeGenericRow<Templ, false, false>(registers, states, bm, y, at, skip);
    }
}

// Reports the faults of MMR rows for the shared row decoder.
struct MMRSource
{
    JBIG2MMRReader &reader;
    const ByteCursor &cursor;

    int readModeCode() { return reader.readModeCode(); }
    int readWhiteRun() { return reader.readWhiteRun(); }
    int readBlackRun() { return reader.readBlackRun(); }
    void rowTooLong(int a1) { error(syntaxError, cursor.getPos(), "JBIG2 MMR row is wrong length ({0:d})", a1); }
    void negativeElement() { error(syntaxError, cursor.getPos(), "Invalid JBIG2 MMR code"); }
    void badReference(int) { error(syntaxError, cursor.getPos(), "Invalid JBIG2 MMR code"); }
};

} // namespace

std::unique_ptr<JBIG2Bitmap> JBIG2Decoder::readGenericBitmap(const GenericRegionParams &p)
{
    if (p.mmr) {
        return readGenericMMRBitmap(p.w, p.h, p.mmrDataLength);
    }
    return readGenericArithBitmap(p);
}

std::unique_ptr<JBIG2Bitmap> JBIG2Decoder::readGenericArithBitmap(const GenericRegionParams &p)
{
    const int templ = p.templ & 3;
    if (genericRegionStats->size() < (1 << genericContextBits[templ])) {
        return nullptr;
    }
    auto bitmap = std::make_unique<JBIG2Bitmap>(0, p.w, p.h);
    if (!bitmap->isOk()) {
        return nullptr;
    }
    AdaptivePixel at[4];
    for (int i = 0; i < 4; ++i) {
        at[i] = AdaptivePixel::make(p.atx[i], p.aty[i], 2);
    }
    const bool nominal = isNominal(templ, p.atx, p.aty);
    unsigned char *states = genericRegionStats->data();
    MQDecoder::Registers &registers = arithDecoder.registers();
    bool ltp = false;
    for (int y = 0; y < p.h; ++y) {
        if (reportEndOfData(registers.ranOut()) || stopFillerRow(registers, p.w)) {
            break;
        }
        if (p.tpgdOn) {
            if (registers.decodeBit(states[genericLtpContext[templ]])) {
                ltp = !ltp;
            }
            if (ltp) {
                bitmap->duplicateRow(y);
                continue;
            }
        }
        switch (templ) {
        case 0:
            decodeGenericRowFor<0>(nominal, registers, states, *bitmap, y, at, p.skip);
            break;
        case 1:
            decodeGenericRowFor<1>(nominal, registers, states, *bitmap, y, at, p.skip);
            break;
        case 2:
            decodeGenericRowFor<2>(nominal, registers, states, *bitmap, y, at, p.skip);
            break;
        default:
            decodeGenericRowFor<3>(nominal, registers, states, *bitmap, y, at, p.skip);
            break;
        }
    }
    return bitmap;
}

std::unique_ptr<JBIG2Bitmap> JBIG2Decoder::readGenericMMRBitmap(int w, int h, int mmrDataLength)
{
    auto bitmap = std::make_unique<JBIG2Bitmap>(0, w, h);
    if (!bitmap->isOk()) {
        return nullptr;
    }
    mmrDecoder.clear();
    ccitt::RowLines lines;
    if (!lines.allocate(w)) {
        error(syntaxError, getPos(), "Bad width in JBIG2 generic bitmap");
        return nullptr;
    }
    MMRSource source { mmrDecoder, cursor };
    ccitt::RowDecoder<MMRSource> rowDecoder(source, w);
    for (int y = 0; y < h; ++y) {
        if (reportEndOfData(mmrDecoder.exhausted())) {
            break;
        }
        const int *codingLine = lines.coding();
        const ccitt::RowStatus status = rowDecoder.decodeTwoDim(lines.coding(), lines.reference());
        unsigned char *row = bitmap->getRow(y);
        const int last = rowDecoder.lastIndex();
        for (int i = 0; i + 1 <= last; i += 2) {
            ccitt::fillRun(row, codingLine[i], codingLine[i + 1]);
        }
        // MMR data have no row markers to resynchronise on: after a code
        // that cannot be read (the end-of-block code among them) the rest of
        // the bitmap stays white.
        if (status == ccitt::RowStatus::noModeCode) {
            break;
        }
        lines.advance(last, rowDecoder.highestIndex());
    }
    if (mmrDataLength >= 0) {
        mmrDecoder.skipTo(static_cast<unsigned int>(mmrDataLength));
    } else if (mmrDataLength == -1) {
        if (mmrDecoder.read24Bits() != 0x001001) {
            error(syntaxError, getPos(), "Missing EOFB in JBIG2 MMR bitmap data");
        }
    }
    return bitmap;
}

std::unique_ptr<JBIG2Bitmap> JBIG2Decoder::readGenericRefinementRegion(const RefinementRegionParams &params)
{
    // A local copy: the stores into the bitmap's bytes in the loop below
    // could otherwise alias the parameters and make them reload per pixel.
    const RefinementRegionParams p = params;
    const int templ = p.templ & 1;
    if (!p.reference || !p.reference->isOk() || refinementRegionStats->size() < (1 << (templ ? 10 : 13))) {
        return nullptr;
    }
    auto bitmap = std::make_unique<JBIG2Bitmap>(0, p.w, p.h);
    if (!bitmap->isOk()) {
        return nullptr;
    }
    unsigned char *states = refinementRegionStats->data();
    MQDecoder::Registers decoder = arithDecoder.registers();
    const unsigned int ltpContext = templ ? 0x0008 : 0x0010;
    const int line = bitmap->getLineSize();
    const int refLine = p.reference->getLineSize();
    const int refH = p.reference->getHeight();
    // Reference pixel (x - dx + d) sits at bit 15 - d of the reference
    // registers, like the rows above in the generic decoder.
    auto refByte = [&](int ry, int k) -> uint32_t {
        if (ry < 0 || ry >= refH) {
            return 0;
        }
        return jbig2ReadByteAt(p.reference->getRow(ry), refLine, 8 * k - p.dx);
    };
    const AdaptivePixel at1 = AdaptivePixel::make(p.atx[0], p.aty[0], 1);
    const bool at2InWindow = p.aty[1] >= -1 && p.aty[1] <= 1 && p.atx[1] >= -16 && p.atx[1] <= 8;
    // With typical prediction on, a pixel whose reference neighbourhood is
    // all white is white without decoding, so a row over three white
    // reference rows costs nothing; a region far larger than its reference
    // is mostly such rows.
    std::vector<bool> whiteRefRows;
    if (p.tpgrOn) {
        whiteRefRows.resize(static_cast<size_t>(refH));
        for (int ry = 0; ry < refH; ++ry) {
            const unsigned char *row = p.reference->getRow(ry);
            whiteRefRows[static_cast<size_t>(ry)] = std::all_of(row, row + refLine, [](unsigned char b) { return b == 0; });
        }
    }
    auto whiteRef = [&](int ry) { return ry < 0 || ry >= refH || whiteRefRows[static_cast<size_t>(ry)]; };
    bool ltp = false;
    for (int y = 0; y < p.h; ++y) {
        if (reportEndOfData(decoder.ranOut()) || stopFillerRow(decoder, p.w)) {
            break;
        }
        if (p.tpgrOn && decoder.decodeBit(states[ltpContext])) {
            ltp = !ltp;
        }
        if (ltp && whiteRef(y - p.dy - 1) && whiteRef(y - p.dy) && whiteRef(y - p.dy + 1)) {
            continue;
        }
        unsigned char *out = bitmap->getRow(y);
        const unsigned char *row1 = y >= 1 ? bitmap->getRow(y - 1) : nullptr;
        const int ry = y - p.dy;
        RowRegisters cur;
        cur.line1 = (rowByte(row1, 0, line) << 8) | rowByte(row1, 1, line);
        uint32_t refRows[3];
        for (int j = 0; j < 3; ++j) {
            refRows[j] = (refByte(ry - 1 + j, 0) << 8) | refByte(ry - 1 + j, 1);
        }
        int x = 0;
        for (int k = 0; k < line && !decoder.ranOut(); ++k) {
            const int n = std::min(8, p.w - x);
            // Eight pixels over a white reference window, predicted.
            constexpr uint32_t byteWindow = 0x1ff80;
            if (ltp && n == 8 && ((refRows[0] | refRows[1] | refRows[2]) & byteWindow) == 0) {
                x += 8;
                cur.line0 <<= 8;
                cur.line1 <<= 8;
                for (int j = 0; j < 3; ++j) {
                    refRows[j] = (refRows[j] << 8) | refByte(ry - 1 + j, k + 2);
                }
                out[k] = 0;
                cur.line1 |= rowByte(row1, k + 2, line);
                continue;
            }
            for (int i = 0; i < n; ++i, ++x) {
                unsigned int bit;
                const unsigned int above = (refRows[0] >> 14) & 7;
                const unsigned int middle = (refRows[1] >> 14) & 7;
                const unsigned int below = (refRows[2] >> 14) & 7;
                if (ltp && (above | middle | below) == 0) {
                    bit = 0;
                } else if (ltp && (above & middle & below) == 7) {
                    bit = 1;
                } else {
                    unsigned int cx;
                    if (templ == 0) {
                        unsigned int a2;
                        if (at2InWindow) {
                            a2 = (refRows[p.aty[1] + 1] >> (15 - p.atx[1])) & 1;
                        } else {
                            a2 = static_cast<unsigned int>(p.reference->getPixel(x - p.dx + p.atx[1], ry + p.aty[1]));
                        }
                        cx = (at1.get(cur, *bitmap, x, y) << 12) | ((cur.line1 >> 4) & 0x0c00) | ((cur.line0 & 1) << 9) | (a2 << 8)
                                | ((above & 3) << 6) | (middle << 3) | below;
                    } else {
                        cx = ((cur.line1 >> 7) & 0x0380) | ((cur.line0 & 1) << 6) | ((above & 2) << 4) | (middle << 2) | (below & 3);
                    }
                    bit = static_cast<unsigned int>(decoder.decodeBit(states[cx]));
                }
                cur.line0 = (cur.line0 << 1) | bit;
                cur.line1 <<= 1;
                refRows[0] <<= 1;
                refRows[1] <<= 1;
                refRows[2] <<= 1;
            }
            out[k] = static_cast<unsigned char>(cur.line0 << (8 - n));
            cur.line1 |= rowByte(row1, k + 2, line);
            for (int j = 0; j < 3; ++j) {
                refRows[j] |= refByte(ry - 1 + j, k + 2);
            }
        }
    }
    arithDecoder.registers() = decoder;
    return bitmap;
}

void JBIG2Decoder::readGenericRegionSeg(unsigned int segNum, bool imm, bool, unsigned int length)
{
    RegionInfo ri;
    unsigned int flags;
    if (!readRegionInfo(&ri) || !readUByte(&flags)) {
        error(syntaxError, getPos(), "Unexpected EOF in JBIG2 stream");
        return;
    }
    const bool mmr = flags & 1;
    const int templ = static_cast<int>((flags >> 1) & 3);
    GenericRegionParams params;
    params.mmr = mmr;
    params.w = toDim(ri.w);
    params.h = toDim(ri.h);
    params.templ = templ;
    params.tpgdOn = (flags >> 3) & 1;
    params.mmrDataLength = mmr ? static_cast<int>(length - 18) : 0;
    if (!mmr) {
        const int n = templ == 0 ? 4 : 1;
        for (int i = 0; i < n; ++i) {
            if (!readByte(&params.atx[i]) || !readByte(&params.aty[i])) {
                error(syntaxError, getPos(), "Unexpected EOF in JBIG2 stream");
                return;
            }
        }
        if (!resetGenericStats(static_cast<unsigned int>(templ), nullptr)) {
            return;
        }
        arithDecoder.initDecoder();
    }
    // Rows decode top down, so those below the part of the page that is read
    // can stay undecoded when the segment's length tells where the next one
    // starts.
    if (imm && length != 0xffffffff && !keepRows(ri, &params.h)) {
        return;
    }

    auto bitmap = readGenericBitmap(params);
    if (!bitmap) {
        return;
    }
    if (imm) {
        if (!growPage(ri.y, ri.h)) {
            error(syntaxError, getPos(), "JBIG2Stream::readGenericRegionSeg: expand failed");
            return;
        }
        combineIntoPage(*bitmap, ri.x, ri.y, ri.flags & 7);
        if (length == 0xffffffff) {
            unsigned int rowCount;
            readULong(&rowCount);
        }
    } else {
        bitmap->setSegNum(segNum);
        segments.push_back(std::move(bitmap));
    }
}

void JBIG2Decoder::readGenericRefinementRegionSeg(unsigned int segNum, bool imm, bool, unsigned int, const unsigned int *refSegs,
                                                  unsigned int nRefSegs)
{
    RegionInfo ri;
    unsigned int flags;
    if (!readRegionInfo(&ri) || !readUByte(&flags)) {
        error(syntaxError, getPos(), "Unexpected EOF in JBIG2 stream");
        return;
    }
    RefinementRegionParams params;
    params.w = toDim(ri.w);
    params.h = toDim(ri.h);
    params.templ = static_cast<int>(flags & 1);
    params.tpgrOn = (flags >> 1) & 1;
    if (params.templ == 0) {
        if (!readByte(&params.atx[0]) || !readByte(&params.aty[0]) || !readByte(&params.atx[1]) || !readByte(&params.aty[1])) {
            error(syntaxError, getPos(), "Unexpected EOF in JBIG2 stream");
            return;
        }
    }
    if (nRefSegs > 1) {
        error(syntaxError, getPos(), "Bad reference in JBIG2 generic refinement segment");
        return;
    }
    if ((nRefSegs == 0 || imm) && !growPage(ri.y, ri.h)) {
        return;
    }
    if (imm && !keepRows(ri, &params.h)) {
        if (nRefSegs == 1) {
            discardSegment(refSegs[0]);
        }
        return;
    }
    std::unique_ptr<JBIG2Bitmap> pageSlice;
    if (nRefSegs == 1) {
        JBIG2Segment *seg = findSegment(refSegs[0]);
        if (!seg || seg->getType() != jbig2SegBitmap) {
            error(syntaxError, getPos(), "Bad bitmap reference in JBIG2 generic refinement segment");
            return;
        }
        params.reference = static_cast<JBIG2Bitmap *>(seg);
    } else {
        pageSlice = pageBitmap->getSlice(static_cast<int>(ri.x), static_cast<int>(ri.y), toDim(ri.w), params.h);
        params.reference = pageSlice.get();
    }
    if (!resetRefinementStats(static_cast<unsigned int>(params.templ), nullptr)) {
        return;
    }
    arithDecoder.initDecoder();
    auto bitmap = readGenericRefinementRegion(params);
    if (!bitmap) {
        error(syntaxError, getPos(), "readGenericRefinementRegionSeg with null bitmap");
    } else if (imm) {
        combineIntoPage(*bitmap, ri.x, ri.y, ri.flags & 7);
    } else {
        bitmap->setSegNum(segNum);
        segments.push_back(std::move(bitmap));
    }
    if (nRefSegs == 1) {
        discardSegment(refSegs[0]);
    }
}

void JBIG2Decoder::readPatternDictSeg(unsigned int segNum, unsigned int length)
{
    unsigned int flags, patternW, patternH, grayMax;
    if (!readUByte(&flags) || !readUByte(&patternW) || !readUByte(&patternH) || !readULong(&grayMax)) {
        error(syntaxError, getPos(), "Unexpected EOF in JBIG2 stream");
        return;
    }
    const bool mmr = flags & 1;
    const unsigned int templ = (flags >> 1) & 3;
    if (!mmr) {
        if (!resetGenericStats(templ, nullptr)) {
            return;
        }
        arithDecoder.initDecoder();
    }
    const unsigned long long collWidth = (static_cast<unsigned long long>(grayMax) + 1) * patternW;
    if (collWidth >= INT_MAX) {
        return;
    }
    GenericRegionParams params;
    params.mmr = mmr;
    params.w = static_cast<int>(collWidth);
    params.h = static_cast<int>(patternH);
    params.templ = static_cast<int>(templ);
    const int atx[4] = { -static_cast<int>(patternW), -3, 2, -2 };
    const int aty[4] = { 0, -1, -2, -2 };
    std::copy_n(atx, 4, params.atx);
    std::copy_n(aty, 4, params.aty);
    params.mmrDataLength = static_cast<int>(length - 7);
    auto bitmap = readGenericBitmap(params);
    if (!bitmap) {
        return;
    }
    // Patterns cut from a collective bitmap whose data ran out would be
    // filler; the dictionary is dropped rather than sliced into them.
    if (reportEndOfData(mmr ? mmrDecoder.exhausted() : arithDecoder.ranOut())) {
        return;
    }
    auto patternDict = std::make_unique<JBIG2PatternDict>(segNum, grayMax + 1);
    patternDict->setCollective(std::move(bitmap), static_cast<int>(patternW), static_cast<int>(patternH));
    segments.push_back(std::move(patternDict));
}

void JBIG2Decoder::readHalftoneRegionSeg(unsigned int segNum, bool imm, unsigned int, const unsigned int *refSegs, unsigned int nRefSegs)
{
    RegionInfo ri;
    unsigned int flags, gridW, gridH, stepX, stepY;
    int gridX, gridY;
    if (!readRegionInfo(&ri) || !readUByte(&flags) || !readULong(&gridW) || !readULong(&gridH) || !readLong(&gridX) || !readLong(&gridY)
        || !readUWord(&stepX) || !readUWord(&stepY)) {
        error(syntaxError, getPos(), "Unexpected EOF in JBIG2 stream");
        return;
    }
    if (ri.w == 0 || ri.h == 0 || ri.w >= INT_MAX / ri.h) {
        error(syntaxError, getPos(), "Bad bitmap size in JBIG2 halftone segment");
        return;
    }
    if (gridH == 0 || gridW >= INT_MAX / gridH) {
        error(syntaxError, getPos(), "Bad grid size in JBIG2 halftone segment");
        return;
    }
    const bool mmr = flags & 1;
    const unsigned int templ = (flags >> 1) & 3;
    const bool enableSkip = (flags >> 3) & 1;
    const unsigned int combOp = (flags >> 4) & 7;
    const unsigned int defPixel = (flags >> 7) & 1;

    JBIG2Segment *seg = nRefSegs == 1 ? findSegment(refSegs[0]) : nullptr;
    if (!seg || seg->getType() != jbig2SegPatternDict) {
        error(syntaxError, getPos(), "Bad symbol dictionary reference in JBIG2 halftone segment");
        return;
    }
    const auto *patternDict = static_cast<JBIG2PatternDict *>(seg);
    const JBIG2Bitmap *pattern0 = patternDict->getBitmap(0);
    if (!pattern0) {
        error(syntaxError, getPos(), "Bad pattern bitmap");
        return;
    }
    int bpp = 0;
    while (bpp < 32 && (1ull << bpp) < patternDict->getSize()) {
        ++bpp;
    }
    const int patternW = pattern0->getWidth();
    const int patternH = pattern0->getHeight();
    // The grid normally tiles the region with cells the size of a pattern. A
    // grid whose cells would paint the region over and over (a step of 0
    // stacks every cell on one spot) would cost time without limit.
    const double paintedArea = static_cast<double>(gridW) * gridH * patternW * patternH;
    if (paintedArea > 64.0 * ri.w * ri.h + 16777216.0) {
        error(syntaxError, getPos(), "Bad grid size in JBIG2 halftone segment");
        return;
    }

    if (!mmr) {
        if (!resetGenericStats(templ, nullptr)) {
            return;
        }
        arithDecoder.initDecoder();
    }
    int keptH = static_cast<int>(ri.h);
    if (imm && !keepRows(ri, &keptH)) {
        return;
    }
    auto bitmap = std::make_unique<JBIG2Bitmap>(segNum, static_cast<int>(ri.w), keptH);
    if (!bitmap->isOk()) {
        return;
    }
    if (defPixel) {
        bitmap->clearToOne();
    }

    const int gw = static_cast<int>(gridW);
    const int gh = static_cast<int>(gridH);
    auto cellX = [&](long long m, long long n) { return gridX + m * static_cast<long long>(stepY) + n * static_cast<long long>(stepX); };
    auto cellY = [&](long long m, long long n) { return gridY + m * static_cast<long long>(stepX) - n * static_cast<long long>(stepY); };

    std::unique_ptr<JBIG2Bitmap> skipBitmap;
    if (enableSkip) {
        skipBitmap = std::make_unique<JBIG2Bitmap>(0, gw, gh);
        if (!skipBitmap->isOk()) {
            return;
        }
        for (int m = 0; m < gh; ++m) {
            for (int n = 0; n < gw; ++n) {
                // Cells whose pattern would lie wholly outside the region.
                const long long xx = cellX(m, n) >> 8;
                const long long yy = cellY(m, n) >> 8;
                if (xx + patternW <= 0 || xx >= ri.w || yy + patternH <= 0 || yy >= ri.h) {
                    skipBitmap->setPixel(n, m);
                }
            }
        }
    }

    std::unique_ptr<unsigned int[], JBIG2Free> grayImg(static_cast<unsigned int *>(gmallocnChecked(gw * gh, sizeof(unsigned int), true)));
    if (!grayImg) {
        return;
    }
    std::fill_n(grayImg.get(), static_cast<size_t>(gw) * static_cast<size_t>(gh), 0u);
    GenericRegionParams params;
    params.mmr = mmr;
    params.w = gw;
    params.h = gh;
    params.templ = static_cast<int>(templ);
    params.skip = enableSkip ? skipBitmap.get() : nullptr;
    const int atx[4] = { templ <= 1 ? 3 : 2, -3, 2, -2 };
    const int aty[4] = { -1, -1, -2, -2 };
    std::copy_n(atx, 4, params.atx);
    std::copy_n(aty, 4, params.aty);
    params.mmrDataLength = -1;
    for (int j = bpp - 1; j >= 0; --j) {
        auto plane = readGenericBitmap(params);
        if (!plane) {
            return;
        }
        size_t i = 0;
        for (int m = 0; m < gh; ++m) {
            for (int n = 0; n < gw; ++n, ++i) {
                const unsigned int bit = static_cast<unsigned int>(plane->getPixel(n, m)) ^ (grayImg[i] & 1);
                grayImg[i] = (grayImg[i] << 1) | bit;
            }
        }
    }

    size_t i = 0;
    for (int m = 0; m < gh; ++m) {
        for (int n = 0; n < gw; ++n, ++i) {
            if (enableSkip && skipBitmap->getPixel(n, m)) {
                continue;
            }
            const JBIG2Bitmap *pattern = patternDict->getBitmap(grayImg[i]);
            if (!pattern) {
                error(syntaxError, getPos(), "Bad pattern bitmap");
                return;
            }
            const long long px = std::clamp<long long>(cellX(m, n) >> 8, INT_MIN + 1, INT_MAX);
            const long long py = std::clamp<long long>(cellY(m, n) >> 8, INT_MIN + 1, INT_MAX);
            bitmap->combine(*pattern, static_cast<int>(px), static_cast<int>(py), combOp);
        }
    }

    if (imm) {
        if (!growPage(ri.y, ri.h)) {
            return;
        }
        combineIntoPage(*bitmap, ri.x, ri.y, ri.flags & 7);
    } else {
        segments.push_back(std::move(bitmap));
    }
}
