/*
 * Decodes symbol dictionaries and text regions, the two segment kinds that code a page as shapes
 * and their positions. Each segment reader parses the header, gathers the symbols and code tables
 * of the segments it refers to, prepares either the Huffman or the arithmetic decoder and fills a
 * parameter struct for the routine that does the decoding. The two meet where a dictionary builds
 * a symbol out of earlier ones, which runs the text region decoder on a small bitmap. Both
 * decoders keep state between calls, so values must be read in exactly the order of the data, even
 * those that are then ignored.
 */
#include <algorithm>
#include <climits>
#include <vector>

#include "base/Error.h"
#include "base/Memory.h"
#include "filters/JBIG2Decoder.h"

namespace {

// Clamps an unsigned header field to int, so that a huge size stays huge instead of turning
// negative.
int toDim(unsigned int v)
{
    return v > INT_MAX ? INT_MAX : static_cast<int>(v);
}

// The smallest n with 2^n >= count (count > 1).
unsigned int codeLength(unsigned long long count)
{
    unsigned int n = 0;
    // Counts the bits of count - 1. For 5 symbols i runs 4, 2, 1 and n is 3; for 4 symbols it runs
    // 3, 1 and n is 2.
    for (unsigned long long i = count - 1; i > 0; i >>= 1) {
        ++n;
    }
    return n;
}

bool fitsInt(long long v)
{
    return v >= INT_MIN && v <= INT_MAX;
}

// A growable array of pointers whose storage comes from the checked
// allocator, so that a count taken from the data never allocates more than
// what was actually decoded.
template<typename T>
class CheckedArray
{
public:
    // Frees only the array. The objects pointed to belong to someone else.
    ~CheckedArray() { std::free(items); }

    bool push(T item)
    {
        if (count == capacity) {
            // Grows from 16 by doubling up to INT_MAX, where newCapacity equals capacity and push
            // fails. A failed push leaves the items already held in place.
            const int newCapacity = capacity < 16 ? 16 : (capacity > INT_MAX / 2 ? INT_MAX : capacity * 2);
            if (newCapacity == capacity) {
                return false;
            }
            T *grown = static_cast<T *>(greallocnChecked(items, newCapacity, sizeof(T), true, false));
            if (!grown) {
                return false;
            }
            items = grown;
            capacity = newCapacity;
        }
        items[count++] = item;
        return true;
    }
    // Not range checked, and the reference goes stale at the next push that grows the array.
    T &operator[](size_t i) { return items[i]; }
    int size() const { return count; }
    T *data() { return items; }

private:
    T *items = nullptr;
    int count = 0;
    int capacity = 0;
};

// Symbols of the run-code table for symbol ID code lengths: 0 to 31 are
// lengths, the others repeat the previous length or give runs of zeros.
constexpr int runCodeRepeat = 0x100;
// Both markers lie above the lengths 0 to 31, and the longest repeat, 0x100 + 6, stays below
// 0x200. One comparison with each marker, the larger first, therefore tells the three kinds apart.
constexpr int runCodeZeros = 0x200;

} // namespace

// Parses the header of a symbol dictionary and sets up the decoders; decodeSymbolDict then reads
// the symbols. The fields must be read in this order, since the flags decide which of the later
// ones are present. False means that no dictionary was stored.
bool JBIG2Decoder::readSymbolDictSeg(unsigned int segNum, unsigned int, const unsigned int *refSegs, unsigned int nRefSegs)
{
    unsigned int flags;
    if (!readUWord(&flags)) {
        error(syntaxError, getPos(), "Unexpected EOF in JBIG2 stream");
        return false;
    }
    const bool huff = flags & 1;
    const bool refAgg = (flags >> 1) & 1;
    const unsigned int huffDH = (flags >> 2) & 3;
    const unsigned int huffDW = (flags >> 4) & 3;
    const unsigned int huffBMSize = (flags >> 6) & 1;
    const unsigned int huffAggInst = (flags >> 7) & 1;
    const bool contextUsed = (flags >> 8) & 1;
    const bool contextRetained = (flags >> 9) & 1;
    const unsigned int sdTemplate = (flags >> 10) & 3;
    const unsigned int sdrTemplate = (flags >> 12) & 1;

    int sdATX[4] = { 0, 0, 0, 0 };
    int sdATY[4] = { 0, 0, 0, 0 };
    int sdrATX[2] = { 0, 0 };
    int sdrATY[2] = { 0, 0 };
    bool ok = true;
    if (!huff) {
        // Template 0 has four adaptive pixels and the other templates one. They belong to
        // arithmetic coding, so Huffman data carry none.
        const int n = sdTemplate == 0 ? 4 : 1;
        for (int i = 0; i < n && ok; ++i) {
            ok = readByte(&sdATX[i]) && readByte(&sdATY[i]);
        }
    }
    if (refAgg && sdrTemplate == 0) {
        ok = ok && readByte(&sdrATX[0]) && readByte(&sdrATY[0]) && readByte(&sdrATX[1]) && readByte(&sdrATY[1]);
    }
    unsigned int numExSyms, numNewSyms;
    if (!ok || !readULong(&numExSyms) || !readULong(&numNewSyms)) {
        error(syntaxError, getPos(), "Unexpected EOF in JBIG2 stream");
        return false;
    }

    // The input symbols: those of the referred-to dictionaries, in order.
    unsigned long long numInputSyms = 0;
    const JBIG2SymbolDict *inputSymbolDict = nullptr;
    std::vector<const JBIG2SymbolDict *> inputs;
    std::vector<const JBIG2CodeTable *> codeTables;
    // Collects dictionaries and code tables in the order of the references, which later fixes both
    // the symbol numbers and which user table serves which purpose. Other segment types are passed
    // over, but a reference that finds nothing ends the dictionary. inputSymbolDict ends up as the
    // last dictionary, the one whose contexts may be taken over.
    for (unsigned int i = 0; i < nRefSegs; ++i) {
        const JBIG2Segment *seg = findSegment(refSegs[i]);
        if (!seg) {
            return false;
        }
        if (seg->getType() == jbig2SegSymbolDict) {
            inputSymbolDict = static_cast<const JBIG2SymbolDict *>(seg);
            inputs.push_back(inputSymbolDict);
            numInputSyms += inputSymbolDict->getSize();
            if (numInputSyms > UINT_MAX) {
                error(syntaxError, getPos(), "Too many input symbols in JBIG2 symbol dictionary");
                return false;
            }
        } else if (seg->getType() == jbig2SegCodeTable) {
            codeTables.push_back(static_cast<const JBIG2CodeTable *>(seg));
        }
    }
    const unsigned long long numSyms = numInputSyms + numNewSyms;
    // Symbol counts are passed on as int, and the list of symbols counts in int as well, so the
    // total of input and new symbols has to fit.
    if (numSyms > UINT_MAX || numSyms > static_cast<unsigned long long>(INT_MAX)) {
        error(syntaxError, getPos(), "Too many input symbols in JBIG2 symbol dictionary");
        return false;
    }
    // Sized for all symbols, including the new ones not decoded yet, so the code length stays the
    // same through the whole dictionary. A single symbol needs no bits in arithmetic coding, but
    // one bit is read in Huffman coding.
    const unsigned int symCodeLen = numSyms <= 1 ? (huff ? 1 : 0) : codeLength(numSyms);

    const JBIG2HuffmanTable *huffDHTable = nullptr;
    const JBIG2HuffmanTable *huffDWTable = nullptr;
    const JBIG2HuffmanTable *huffBMSizeTable = nullptr;
    const JBIG2HuffmanTable *huffAggInstTable = nullptr;
    if (huff) {
        size_t next = 0;
        // Hands out the user tables one after another. The four selections below must keep their
        // order, because each one that asks for a user table takes the next in line.
        auto userTable = [&]() -> const JBIG2HuffmanTable * { return next < codeTables.size() ? codeTables[next++]->getHuffTable() : nullptr; };
        // Selector 0 is table B.4 and 1 is B.5, the array index being one less than the table
        // number. Any other selector takes a user table. A missing table leaves this and the
        // following pointers null, so testing the last one covers all four.
        huffDHTable = huffDH == 0 ? jbig2StandardTables[3] : huffDH == 1 ? jbig2StandardTables[4] : userTable();
        if (huffDHTable) {
            huffDWTable = huffDW == 0 ? jbig2StandardTables[1] : huffDW == 1 ? jbig2StandardTables[2] : userTable();
        }
        if (huffDWTable) {
            huffBMSizeTable = huffBMSize == 0 ? jbig2StandardTables[0] : userTable();
        }
        if (huffBMSizeTable) {
            huffAggInstTable = huffAggInst == 0 ? jbig2StandardTables[0] : userTable();
        }
        if (!huffAggInstTable) {
            error(syntaxError, getPos(), "Missing code table in JBIG2 symbol dictionary");
            return false;
        }
        huffDecoder.reset();
    } else {
        // The contexts come from the last input dictionary only if the flags ask for it; otherwise
        // null is passed. All statistics are set up before the decoder starts on the coded data.
        if (!resetGenericStats(sdTemplate, contextUsed && inputSymbolDict ? inputSymbolDict->getGenericRegionContexts() : nullptr)) {
            return false;
        }
        if (!resetIntStats(static_cast<int>(symCodeLen))) {
            return false;
        }
        arithDecoder.initDecoder();
    }
    // Needed for Huffman dictionaries too, since refinements are always coded arithmetically.
    if (refAgg
        && !resetRefinementStats(sdrTemplate, contextUsed && inputSymbolDict ? inputSymbolDict->getRefinementRegionContexts() : nullptr)) {
        return false;
    }

    SymbolDictParams params;
    params.huff = huff;
    params.refAgg = refAgg;
    params.contextRetained = contextRetained;
    params.templ = sdTemplate;
    params.refinementTemplate = sdrTemplate;
    std::copy_n(sdATX, 4, params.atx);
    std::copy_n(sdATY, 4, params.aty);
    std::copy_n(sdrATX, 2, params.refinementAtx);
    std::copy_n(sdrATY, 2, params.refinementAty);
    params.numExSyms = numExSyms;
    params.numNewSyms = numNewSyms;
    params.numInputSyms = static_cast<unsigned int>(numInputSyms);
    params.inputs = std::move(inputs);
    params.symCodeLen = symCodeLen;
    params.tables = { huffDHTable, huffDWTable, huffBMSizeTable, huffAggInstTable };
    return decodeSymbolDict(segNum, params);
}

// Decodes the new symbols class by class, a class being symbols of one height, and then reads
// which symbols are exported. Input and new symbols share one numbering, inputs first, so with 3
// input symbols the first new one is number 3. On failure the new symbols are freed on return and
// nothing is stored.
bool JBIG2Decoder::decodeSymbolDict(unsigned int segNum, const SymbolDictParams &p)
{
    const bool huff = p.huff;
    const bool refAgg = p.refAgg;
    const unsigned int sdTemplate = p.templ;
    const unsigned int sdrTemplate = p.refinementTemplate;
    const int *sdATX = p.atx;
    const int *sdATY = p.aty;
    const int *sdrATX = p.refinementAtx;
    const int *sdrATY = p.refinementAty;
    const unsigned int numExSyms = p.numExSyms;
    const unsigned int numNewSyms = p.numNewSyms;
    const unsigned long long numInputSyms = p.numInputSyms;
    const unsigned long long numSyms = numInputSyms + numNewSyms;
    const unsigned int symCodeLen = p.symCodeLen;
    const JBIG2HuffmanTable *huffDHTable = p.tables.dh;
    const JBIG2HuffmanTable *huffDWTable = p.tables.dw;
    const JBIG2HuffmanTable *huffBMSizeTable = p.tables.bmSize;
    const JBIG2HuffmanTable *huffAggInstTable = p.tables.aggInst;

    // All symbols known while decoding: the input ones (borrowed), then the
    // new ones (owned until exported or discarded).
    CheckedArray<JBIG2Bitmap *> bitmaps;
    // Grows in step with bitmaps: new symbol k is newSymbols[k] and bitmaps[numInputSyms + k].
    // Both must be pushed and updated together, or symbol numbers would point at the wrong shape.
    std::vector<std::unique_ptr<JBIG2Bitmap>> newSymbols;
    for (const JBIG2SymbolDict *dict : p.inputs) {
        for (unsigned int k = 0; k < dict->getSize(); ++k) {
            if (!bitmaps.push(dict->getBitmap(k))) {
                return false;
            }
        }
    }


    // Reads one integer with whichever coding the segment uses. The table matters only to Huffman
    // data and the statistics only to arithmetic data. False marks the out-of-band value, which
    // ends a class.
    auto decodeInt = [&](int *x, const JBIG2HuffmanTable *table, MQContexts &stats) {
        return huff ? huffDecoder.decodeValue(x, table) : arithDecoder.decodeInteger(x, stats);
    };

    unsigned int symHeight = 0;
    unsigned int decoded = 0;
    std::vector<int> classWidths;
    while (decoded < numNewSyms) {
        int dh = 0;
        decodeInt(&dh, huffDHTable, iadhStats);
        // The height must stay above 0: from height 5 a delta of -4 is accepted and -5 is not. The
        // first class starts from 0 and so needs a positive delta. The delta is negated in 64 bits
        // because -INT_MIN does not fit an int.
        if (dh <= 0 && static_cast<unsigned int>(-static_cast<long long>(dh)) >= symHeight) {
            error(syntaxError, getPos(), "Bad delta-height value in JBIG2 symbol dictionary");
            return false;
        }
        symHeight = static_cast<unsigned int>(static_cast<long long>(symHeight) + dh);
        // Keeps the later casts of the height to int in range. At most 0x40000000 plus the largest
        // int also fits an unsigned int, so the sum above cannot wrap.
        if (symHeight > 0x40000000) {
            error(syntaxError, getPos(), "Bad height value in JBIG2 symbol dictionary");
            return false;
        }
        unsigned int symWidth = 0;
        unsigned long long totalWidth = 0;
        const unsigned int classStart = decoded;
        classWidths.clear();
        for (;;) {
            // Reads past the end still deliver bits, which could decode as widths for as many
            // symbols as the header claims, so the end of the data is tested before each symbol.
            if (reportEndOfData(dataExhausted(huff))) {
                return false;
            }
            int dw = 0;
            if (!decodeInt(&dw, huffDWTable, iadwStats)) {
                break;
            }
            // The same rule as for heights: a width starts from 0 in each class and must stay
            // above 0 after every delta.
            if (dw <= 0 && static_cast<unsigned long long>(-static_cast<long long>(dw)) >= symWidth) {
                error(syntaxError, getPos(), "Bad delta-height value in JBIG2 symbol dictionary");
                return false;
            }
            symWidth = static_cast<unsigned int>(static_cast<long long>(symWidth) + dw);
            if (symWidth > INT_MAX) {
                error(syntaxError, getPos(), "Bad delta-height value in JBIG2 symbol dictionary");
                return false;
            }
            // Tested only after a width was decoded, because the last class still has to read its
            // out-of-band value once all symbols are there.
            if (decoded >= numNewSyms) {
                error(syntaxError, getPos(), "Too many symbols in JBIG2 symbol dictionary");
                return false;
            }
            std::unique_ptr<JBIG2Bitmap> symbol;
            if (huff && !refAgg) {
                // Plain Huffman symbols have no bitmap of their own here. Only the widths are
                // noted, null placeholders are pushed below, and the shapes are cut from one
                // collective bitmap at the end of the class.
                classWidths.push_back(static_cast<int>(symWidth));
                totalWidth += symWidth;
            } else if (refAgg) {
                int refAggNum = 0;
                decodeInt(&refAggNum, huffAggInstTable, iaaiStats);
                // A single instance is coded in short form, as one symbol number and an offset,
                // and refined directly. Any other count is decoded as a small text region.
                if (refAggNum == 1) {
                    unsigned int symID;
                    int refDX = 0;
                    int refDY = 0;
                    if (huff) {
                        symID = huffDecoder.readBits(symCodeLen);
                        int bmSize = 0;
                        huffDecoder.decodeValue(&refDX, jbig2StandardTables[14]);
                        huffDecoder.decodeValue(&refDY, jbig2StandardTables[14]);
                        huffDecoder.decodeValue(&bmSize, jbig2StandardTables[0]);
                        // The refinement data start on a byte boundary, so the rest of the current
                        // byte is dropped before the arithmetic decoder starts there. bmSize is
                        // read only to get past it.
                        huffDecoder.reset();
                        arithDecoder.initDecoder();
                    } else {
                        symID = arithDecoder.decodeSymbolId(symCodeLen, *iaidStats);
                        arithDecoder.decodeInteger(&refDX, iardxStats);
                        arithDecoder.decodeInteger(&refDY, iardyStats);
                    }
                    // Only input symbols and new symbols already decoded may be referred to. With
                    // 3 inputs and 2 decoded, 4 is the highest valid number, although symCodeLen
                    // may allow larger ones.
                    if (symID >= numInputSyms + decoded) {
                        error(syntaxError, getPos(), "Invalid symbol ID in JBIG2 symbol dictionary");
                        return false;
                    }
                    const JBIG2Bitmap *refBitmap = bitmaps[symID];
                    // An entry can be null, for instance when an earlier symbol could not be
                    // refined, since that result is pushed without a check.
                    if (!refBitmap) {
                        error(syntaxError, getPos(), "Invalid ref bitmap for symbol ID {0:ud} in JBIG2 symbol dictionary", symID);
                        return false;
                    }
                    RefinementRegionParams refinement;
                    refinement.w = static_cast<int>(symWidth);
                    refinement.h = static_cast<int>(symHeight);
                    refinement.templ = static_cast<int>(sdrTemplate);
                    refinement.reference = refBitmap;
                    refinement.dx = refDX;
                    refinement.dy = refDY;
                    std::copy_n(sdrATX, 2, refinement.atx);
                    std::copy_n(sdrATY, 2, refinement.aty);
                    symbol = readGenericRefinementRegion(refinement);
                } else {
                    // T.88 Table 17: a one-strip region of OR-ed symbols
                    // placed from their top-left corners.
                    TextRegionParams aggregate;
                    aggregate.huff = huff;
                    aggregate.refine = true;
                    aggregate.w = static_cast<int>(symWidth);
                    aggregate.h = static_cast<int>(symHeight);
                    aggregate.numInstances = static_cast<unsigned int>(refAggNum);
                    aggregate.numSyms = static_cast<int>(numInputSyms + decoded);
                    // Borrows the current storage of the list. This holds because nothing is
                    // pushed until readTextRegion has returned.
                    aggregate.syms = bitmaps.data();
                    aggregate.symCodeLen = symCodeLen;
                    aggregate.refCorner = 1;
                    const JBIG2HuffmanTable *b15 = jbig2StandardTables[14];
                    // The standard tables B.6, B.8 and B.11 for first S, delta S and delta T, B.15
                    // for the four refinement deltas and B.1 for the size.
                    aggregate.tables = { jbig2StandardTables[5], jbig2StandardTables[7], jbig2StandardTables[10], b15, b15, b15, b15,
                                         jbig2StandardTables[0] };
                    aggregate.refinementTemplate = sdrTemplate;
                    std::copy_n(sdrATX, 2, aggregate.refinementAtx);
                    std::copy_n(sdrATY, 2, aggregate.refinementAty);
                    symbol = readTextRegion(aggregate);
                    if (!symbol) {
                        error(syntaxError, getPos(), "NULL bitmap in readTextRegion");
                        return false;
                    }
                }
            } else {
                GenericRegionParams generic;
                generic.w = static_cast<int>(symWidth);
                generic.h = static_cast<int>(symHeight);
                generic.templ = static_cast<int>(sdTemplate);
                std::copy_n(sdATX, 4, generic.atx);
                std::copy_n(sdATY, 4, generic.aty);
                symbol = readGenericBitmap(generic);
                if (!symbol) {
                    error(syntaxError, getPos(), "NULL bitmap in readGenericBitmap");
                    return false;
                }
            }
            // The list keeps a plain pointer while newSymbols takes ownership on the next lines.
            // get() has to come before the move, which empties symbol.
            if (!bitmaps.push(symbol.get())) {
                return false;
            }
            newSymbols.push_back(std::move(symbol));
            ++decoded;
        }

        if (huff && !refAgg) {
            int bmSize = 0;
            huffDecoder.decodeValue(&bmSize, huffBMSizeTable);
            // Drops the rest of the current byte, since the collective bitmap starts on a byte
            // boundary.
            huffDecoder.reset();
            if (totalWidth > INT_MAX) {
                error(syntaxError, getPos(), "collBitmap was null");
                return false;
            }
            std::unique_ptr<JBIG2Bitmap> collBitmap;
            // Size 0 means that the rows are stored uncompressed; any other value is the byte
            // length of MMR data.
            if (bmSize == 0) {
                collBitmap = std::make_unique<JBIG2Bitmap>(0, static_cast<int>(totalWidth), static_cast<int>(symHeight));
                if (collBitmap->isOk()) {
                    const int bpr = collBitmap->getLineSize();
                    for (int y = 0; y < collBitmap->getHeight(); ++y) {
                        unsigned char *row = collBitmap->getRow(y);
                        for (int k = 0; k < bpr; ++k) {
                            unsigned int b;
                            // Bytes missing at the end of the input become white, so a truncated
                            // bitmap keeps the rows already read.
                            row[k] = readUByte(&b) ? static_cast<unsigned char>(b) : 0;
                        }
                        if (totalWidth & 7) {
                            // Raw data may have padding bits set, while bitmaps promise them to be
                            // 0. For a total width of 13 the mask is 0xf8.
                            row[bpr - 1] &= static_cast<unsigned char>(0xff << (8 - (totalWidth & 7)));
                        }
                    }
                }
            } else {
                GenericRegionParams generic;
                generic.mmr = true;
                generic.w = static_cast<int>(totalWidth);
                generic.h = static_cast<int>(symHeight);
                generic.mmrDataLength = bmSize;
                collBitmap = readGenericBitmap(generic);
            }
            if (!collBitmap || !collBitmap->isOk()) {
                error(syntaxError, getPos(), "collBitmap was null");
                return false;
            }
            int x = 0;
            // Cuts the class apart from left to right, replacing the null placeholders in both
            // lists. Widths 10, 7 and 12 give slices at x = 0, 10 and 17.
            for (unsigned int j = classStart; j < decoded; ++j) {
                const int width = classWidths[j - classStart];
                auto slice = collBitmap->getSlice(x, 0, width, static_cast<int>(symHeight));
                bitmaps[numInputSyms + j] = slice.get();
                newSymbols[j] = std::move(slice);
                x += width;
            }
        }
    }

    // Export flags: alternate runs of symbols not exported and exported.
    const unsigned int total = static_cast<unsigned int>(numSyms);
    if (numExSyms > total) {
        error(syntaxError, getPos(), "Too few symbols in JBIG2 symbol dictionary");
        return false;
    }
    auto symbolDict = std::make_unique<JBIG2SymbolDict>(segNum, numExSyms);
    if (!symbolDict->isOk()) {
        return false;
    }
    unsigned int i = 0;
    unsigned int j = 0;
    bool exported = false;
    unsigned int emptyRuns = 0;
    // The first run counts symbols that are not exported, and each further run switches over. With
    // 3 input and 2 new symbols, the runs 3, 2 export just the new ones, while 0, 5 export
    // everything. The loop ends when the runs cover all symbols.
    while (i < total) {
        int run = 0;
        if (huff) {
            huffDecoder.decodeValue(&run, jbig2StandardTables[0]);
        } else {
            arithDecoder.decodeInteger(&run, iaexStats);
        }
        // The sums are taken in 64 bits, so a large run cannot wrap round. They keep i within the
        // symbols and j within the slots of the new dictionary.
        if (run < 0 || static_cast<unsigned long long>(i) + static_cast<unsigned int>(run) > total
            || (exported && static_cast<unsigned long long>(j) + static_cast<unsigned int>(run) > numExSyms)) {
            error(syntaxError, getPos(), "Too many exported symbols in JBIG2 symbol dictionary");
            return false;
        }
        // Runs of length 0 never end the flags on their own; damaged data
        // could produce them forever.
        if (run == 0 && ++emptyRuns > total + 2) {
            break;
        }
        if (exported) {
            for (int k = 0; k < run; ++k, ++i, ++j) {
                if (i >= numInputSyms) {
                    // i only moves forward, so each new symbol is moved out at most once. Input
                    // symbols still belong to their own dictionary and are copied instead.
                    symbolDict->setBitmap(j, std::move(newSymbols[i - numInputSyms]));
                } else if (bitmaps[i]) {
                    symbolDict->setBitmap(j, bitmaps[i]->copy());
                }
            }
        } else {
            i += static_cast<unsigned int>(run);
        }
        exported = !exported;
    }
    // Also catches the flags that were cut short after too many empty runs.
    if (j != numExSyms) {
        error(syntaxError, getPos(), "Too few symbols in JBIG2 symbol dictionary");
        return false;
    }

    if (p.contextRetained && !huff) {
        // Cloned because the decoder's own statistics go on being used and reset by later
        // segments, while the dictionary keeps the state reached here.
        symbolDict->setGenericRegionContexts(genericRegionStats->clone());
        if (refAgg) {
            symbolDict->setRefinementRegionContexts(refinementRegionStats->clone());
        }
    }
    segments.push_back(std::move(symbolDict));
    return true;
}

// Parses a text region header, gathers its symbols, builds or selects its codes and has
// readTextRegion draw it. An immediate region is combined into the page; any other is stored under
// segNum for later segments. Each failure returns without touching the page or the segment list.
void JBIG2Decoder::readTextRegionSeg(unsigned int segNum, bool imm, unsigned int, const unsigned int *refSegs, unsigned int nRefSegs)
{
    RegionInfo ri;
    unsigned int flags;
    if (!readRegionInfo(&ri) || !readUWord(&flags)) {
        error(syntaxError, getPos(), "Unexpected EOF in JBIG2 stream");
        return;
    }
    TextRegionParams params;
    params.w = toDim(ri.w);
    params.h = toDim(ri.h);
    const bool huff = flags & 1;
    params.huff = huff;
    params.refine = (flags >> 1) & 1;
    params.logStrips = (flags >> 2) & 3;
    params.refCorner = (flags >> 4) & 3;
    params.transposed = (flags >> 6) & 1;
    params.combOp = (flags >> 7) & 3;
    params.defPixel = (flags >> 9) & 1;
    params.sOffset = static_cast<int>((flags >> 10) & 0x1f);
    // The offset is a signed 5-bit number: 0x1f becomes 31 - 32 = -1 and 0x10 becomes -16.
    if (params.sOffset & 0x10) {
        params.sOffset -= 0x20;
    }
    params.refinementTemplate = (flags >> 15) & 1;

    unsigned int huffFlags = 0;
    // Only Huffman regions carry the second flag word. It has to be read before the refinement
    // pixels, which follow it in the data.
    bool ok = !huff || readUWord(&huffFlags);
    if (params.refine && params.refinementTemplate == 0) {
        ok = ok && readByte(&params.refinementAtx[0]) && readByte(&params.refinementAty[0]) && readByte(&params.refinementAtx[1])
                && readByte(&params.refinementAty[1]);
    }
    if (!ok || !readULong(&params.numInstances)) {
        error(syntaxError, getPos(), "Unexpected EOF in JBIG2 stream");
        return;
    }

    unsigned long long numSyms = 0;
    std::vector<const JBIG2CodeTable *> codeTables;
    // A first pass counts the symbols and checks that each reference exists, so the pass that
    // fills the array can use findSegment without testing for null.
    for (unsigned int i = 0; i < nRefSegs; ++i) {
        const JBIG2Segment *seg = findSegment(refSegs[i]);
        if (!seg) {
            error(syntaxError, getPos(), "Invalid segment reference in JBIG2 text region");
            return;
        }
        if (seg->getType() == jbig2SegSymbolDict) {
            numSyms += static_cast<const JBIG2SymbolDict *>(seg)->getSize();
            if (numSyms > static_cast<unsigned long long>(INT_MAX)) {
                error(syntaxError, getPos(), "Too many symbols in JBIG2 text region");
                return;
            }
        } else if (seg->getType() == jbig2SegCodeTable) {
            codeTables.push_back(static_cast<const JBIG2CodeTable *>(seg));
        }
    }
    const unsigned int symCodeLen = numSyms <= 1 ? (huff ? 1 : 0) : codeLength(numSyms);

    std::unique_ptr<JBIG2Bitmap *[], JBIG2Free> syms;
    if (numSyms > 0) {
        // Holds borrowed pointers. The bitmaps remain owned by their dictionaries, and only this
        // array is freed on return.
        syms.reset(static_cast<JBIG2Bitmap **>(gmallocnChecked(static_cast<int>(numSyms), sizeof(JBIG2Bitmap *), true)));
        if (!syms) {
            return;
        }
        size_t k = 0;
        for (unsigned int i = 0; i < nRefSegs; ++i) {
            const JBIG2Segment *seg = findSegment(refSegs[i]);
            if (seg->getType() == jbig2SegSymbolDict) {
                const auto *dict = static_cast<const JBIG2SymbolDict *>(seg);
                for (unsigned int n = 0; n < dict->getSize(); ++n) {
                    // Symbols are numbered through the dictionaries in the order of the
                    // references. An entry may be null, which readTextRegion checks before
                    // drawing.
                    syms[k++] = dict->getBitmap(n);
                }
            }
        }
    }

    const JBIG2HuffmanTable *tables[8] = {};
    std::unique_ptr<JBIG2HuffmanTable[], JBIG2Free> symCodeTab;
    if (huff) {
        size_t next = 0;
        auto userTable = [&]() -> const JBIG2HuffmanTable * { return next < codeTables.size() ? codeTables[next++]->getHuffTable() : nullptr; };
        // A selector within the list picks a standard table by index, and anything above takes the
        // next user table. The calls must therefore stay in the order of the tables array.
        auto pick = [&](unsigned int sel, std::initializer_list<int> standard) -> const JBIG2HuffmanTable * {
            return sel < standard.size() ? jbig2StandardTables[standard.begin()[sel]] : userTable();
        };
        const unsigned int fs = huffFlags & 3;
        const unsigned int ds = (huffFlags >> 2) & 3;
        const unsigned int dt = (huffFlags >> 4) & 3;
        // Selectors 2 and 3 both lead to a user table here, as the list has two entries.
        tables[0] = pick(fs == 3 ? 2 : fs, { 5, 6 });
        tables[1] = pick(ds, { 7, 8, 9 });
        tables[2] = pick(dt, { 10, 11, 12 });
        for (int k = 0; k < 4; ++k) {
            // Four 2-bit selectors from bit 6 upwards, for the width, height, x and y deltas of a
            // refinement, in that order.
            const unsigned int sel = (huffFlags >> (6 + 2 * k)) & 3;
            tables[3 + k] = pick(sel == 3 ? 2 : sel, { 13, 14 });
        }
        tables[7] = pick((huffFlags >> 14) & 1, { 0 });
        for (const JBIG2HuffmanTable *t : tables) {
            if (!t) {
                error(syntaxError, getPos(), "Missing code table in JBIG2 text region");
                return;
            }
        }

        // The symbol ID code: code lengths coded with a run-code table.
        huffDecoder.reset();
        JBIG2HuffmanTable runLengthTab[36];
        for (int i = 0; i < 35; ++i) {
            // Entry 32 repeats the previous length 3 to 6 times, 33 gives 3 to 10 zeros and 34
            // gives 11 to 138. The range bits are added to val, so entry 34 with extra bits worth
            // 5 decodes to 0x200 + 16, a run of 16 zeros.
            runLengthTab[i].val = i < 32 ? i : i == 32 ? runCodeRepeat + 3 : i == 33 ? runCodeZeros + 3 : runCodeZeros + 11;
            runLengthTab[i].prefixLen = huffDecoder.readBits(4);
            runLengthTab[i].rangeLen = i < 32 ? 0 : i == 32 ? 2 : i == 33 ? 3 : 7;
            runLengthTab[i].prefix = 0;
        }
        runLengthTab[35] = { 0, 0, jbig2HuffmanEOT, 0 };
        if (!JBIG2HuffmanReader::completeTable(runLengthTab, 35)) {
            return;
        }
        // One entry more than there are symbols, for the end marker; with no symbols the table is
        // just that marker.
        symCodeTab.reset(static_cast<JBIG2HuffmanTable *>(gmallocnChecked(static_cast<int>(numSyms) + 1, sizeof(JBIG2HuffmanTable), true)));
        if (!symCodeTab) {
            return;
        }
        for (unsigned int i = 0; i < numSyms; ++i) {
            // val is the symbol number and rangeLen is 0, so a decoded code answers the number
            // itself. This still holds after completeTable has sorted the entries by length.
            symCodeTab[i] = { static_cast<int>(i), 0, 0, 0 };
        }
        unsigned int i = 0;
        while (i < numSyms) {
            int code;
            if (!huffDecoder.decodeValue(&code, runLengthTab)) {
                error(syntaxError, getPos(), "Invalid symbol ID code table in JBIG2 text region");
                return;
            }
            if (code >= runCodeZeros) {
                // Stops at the last symbol even if the run is longer, as the repeat below does
                // too, so the end marker's entry is not overrun.
                for (int n = code - runCodeZeros; n > 0 && i < numSyms; --n) {
                    symCodeTab[i++].prefixLen = 0;
                }
            } else if (code >= runCodeRepeat) {
                // A repeat as the very first code has no previous length. The first entry then
                // counts as 0, which leaves a valid i - 1 for the copying.
                if (i == 0) {
                    symCodeTab[i++].prefixLen = 0;
                }
                for (int n = code - runCodeRepeat; n > 0 && i < numSyms; --n, ++i) {
                    symCodeTab[i].prefixLen = symCodeTab[i - 1].prefixLen;
                }
            } else {
                symCodeTab[i++].prefixLen = static_cast<unsigned int>(code);
            }
        }
        // completeTable expects the marker at index numSyms, so it is written before the call.
        symCodeTab[numSyms] = { 0, 0, jbig2HuffmanEOT, 0 };
        if (!JBIG2HuffmanReader::completeTable(symCodeTab.get(), static_cast<int>(numSyms))) {
            return;
        }
        // The table of lengths is followed by padding up to a byte boundary, which is dropped
        // before the instances are read.
        huffDecoder.reset();
    } else {
        if (!resetIntStats(static_cast<int>(symCodeLen))) {
            return;
        }
        arithDecoder.initDecoder();
    }
    if (params.refine && !resetRefinementStats(params.refinementTemplate, nullptr)) {
        return;
    }

    // Done before any decoding, since keptRows sets the height of the bitmap that readTextRegion
    // allocates. Stored regions skip it and keep their full height.
    if (imm && !keepRows(ri, &params.keptRows)) {
        return;
    }
    params.numSyms = static_cast<int>(numSyms);
    params.syms = syms.get();
    params.symCodeTab = symCodeTab.get();
    params.symCodeLen = symCodeLen;
    params.tables = { tables[0], tables[1], tables[2], tables[3], tables[4], tables[5], tables[6], tables[7] };
    auto bitmap = readTextRegion(params);
    if (!bitmap) {
        return;
    }
    if (imm) {
        // The page has to reach the bottom of the region before the region is combined into it.
        if (growPage(ri.y, ri.h)) {
            combineIntoPage(*bitmap, ri.x, ri.y, ri.flags & 7);
        }
    } else {
        // readTextRegion creates bitmaps with number 0, so the real one is set before the bitmap
        // is stored, for findSegment to go by.
        bitmap->setSegNum(segNum);
        segments.push_back(std::move(bitmap));
    }
}

// Draws symbol instances strip by strip. T places the strip and S runs along it, T being vertical
// and S horizontal unless the region is transposed. Invalid geometry or a missing symbol gives
// null, while data that end early give what has been drawn so far.
std::unique_ptr<JBIG2Bitmap> JBIG2Decoder::readTextRegion(const TextRegionParams &p)
{
    const int strips = 1 << p.logStrips;
    // With keptRows set, the bitmap has only that many rows, and combine clips whatever falls
    // below them.
    auto bitmap = std::make_unique<JBIG2Bitmap>(0, p.w, p.keptRows > 0 ? p.keptRows : p.h);
    if (!bitmap->isOk()) {
        return nullptr;
    }
    if (p.defPixel) {
        bitmap->clearToOne();
    }
    auto decodeInt = [&](int *x, const JBIG2HuffmanTable *table, MQContexts &stats) {
        return p.huff ? huffDecoder.decodeValue(x, table) : arithDecoder.decodeInteger(x, stats);
    };
    // The symbol ID code may have as many entries as there are symbols.
    const JBIG2HuffmanIndex symCodeIndex(p.symCodeTab ? p.symCodeTab : jbig2StandardTables[0]);

    int t = 0;
    decodeInt(&t, p.tables.dt, iadtStats);
    // The first T value counts negatively and in units of strips. With strips of 4, a value of 2
    // gives -8, and a following delta of 3 moves the strip to 4.
    long long tl = static_cast<long long>(t) * -strips;
    if (!fitsInt(tl)) {
        return nullptr;
    }
    long long firstS = 0;
    unsigned int inst = 0;
    while (inst < p.numInstances) {
        if (reportEndOfData(dataExhausted(p.huff))) {
            break;
        }
        int dt = 0;
        decodeInt(&dt, p.tables.dt, iadtStats);
        // tl and firstS fit an int before each step, so adding one scaled delta cannot overflow 64
        // bits. The test after the additions restores that for the next strip.
        tl += static_cast<long long>(dt) * strips;
        int dfs = 0;
        decodeInt(&dfs, p.tables.fs, iafsStats);
        firstS += dfs;
        if (!fitsInt(tl) || !fitsInt(firstS)) {
            return nullptr;
        }
        // Each strip starts from firstS, which adds up the first positions of the strips, not from
        // where the previous strip ended.
        long long s = firstS;
        while (inst < p.numInstances && !dataExhausted(p.huff)) {
            int tOffset = 0;
            // Strips of height 1 have no offset coded, so nothing may be read for them.
            if (strips > 1) {
                if (p.huff) {
                    tOffset = static_cast<int>(huffDecoder.readBits(p.logStrips));
                } else {
                    arithDecoder.decodeInteger(&tOffset, iaitStats);
                }
            }
            const long long tt = tl + tOffset;
            unsigned int symID;
            if (p.huff) {
                if (p.symCodeTab) {
                    // Starts at -1, which as an unsigned number lies above any valid symbol, so an
                    // ID that decodes to nothing is caught by the range check below.
                    int v = -1;
                    symCodeIndex.decodeValue(huffDecoder, &v);
                    symID = static_cast<unsigned int>(v);
                } else {
                    symID = huffDecoder.readBits(p.symCodeLen);
                }
            } else {
                symID = arithDecoder.decodeSymbolId(p.symCodeLen, *iaidStats);
            }
            if (symID >= static_cast<unsigned int>(p.numSyms)) {
                error(syntaxError, getPos(), "Invalid symbol number in JBIG2 text region");
                // A bad number skips one instance but still reads the delta that follows, which
                // keeps the rest in step. With more than 2048 instances left the region is given
                // up, as each could report the same error.
                if (p.numInstances - inst > 2048) {
                    return nullptr;
                }
            } else {
                int ri = 0;
                if (p.refine) {
                    if (p.huff) {
                        ri = static_cast<int>(huffDecoder.readBit());
                    } else {
                        arithDecoder.decodeInteger(&ri, iariStats);
                    }
                }
                const JBIG2Bitmap *symbolBitmap = p.syms[symID];
                std::unique_ptr<JBIG2Bitmap> refined;
                // The instance has its own refinement: the symbol serves as reference for a new
                // bitmap that is used once and freed after drawing.
                if (ri) {
                    int rdw = 0, rdh = 0, rdx = 0, rdy = 0;
                    decodeInt(&rdw, p.tables.rdw, iardwStats);
                    decodeInt(&rdh, p.tables.rdh, iardhStats);
                    decodeInt(&rdx, p.tables.rdx, iardxStats);
                    decodeInt(&rdy, p.tables.rdy, iardyStats);
                    // In Huffman data the refinement is a byte-aligned arithmetic-coded block, so
                    // the rest of the byte is dropped and the arithmetic decoder started. The size
                    // has to be read first, because it is Huffman coded.
                    if (p.huff) {
                        int bmSize = 0;
                        huffDecoder.decodeValue(&bmSize, p.tables.rSize);
                        huffDecoder.reset();
                        arithDecoder.initDecoder();
                    }
                    if (!symbolBitmap) {
                        return nullptr;
                    }
                    // floor() of half the size change, for negative values too.
                    const long long refDX = (rdw >> 1) + static_cast<long long>(rdx);
                    const long long refDY = (rdh >> 1) + static_cast<long long>(rdy);
                    const long long newW = static_cast<long long>(symbolBitmap->getWidth()) + rdw;
                    const long long newH = static_cast<long long>(symbolBitmap->getHeight()) + rdh;
                    if (!fitsInt(refDX) || !fitsInt(refDY) || !fitsInt(newW) || !fitsInt(newH)) {
                        return nullptr;
                    }
                    RefinementRegionParams refinement;
                    refinement.w = static_cast<int>(newW);
                    refinement.h = static_cast<int>(newH);
                    refinement.templ = static_cast<int>(p.refinementTemplate);
                    refinement.reference = symbolBitmap;
                    refinement.dx = static_cast<int>(refDX);
                    refinement.dy = static_cast<int>(refDY);
                    std::copy_n(p.refinementAtx, 2, refinement.atx);
                    std::copy_n(p.refinementAty, 2, refinement.aty);
                    refined = readGenericRefinementRegion(refinement);
                    if (!refined) {
                        return nullptr;
                    }
                    // refined still owns this bitmap and lives until the end of the iteration, so
                    // the pointer stays valid for the combine below.
                    symbolBitmap = refined.get();
                }
                if (!symbolBitmap || !symbolBitmap->isOk()) {
                    return nullptr;
                }
                // One less than the size, as positions name pixels: a symbol 10 wide placed at 20
                // ends at 29.
                const int bw = symbolBitmap->getWidth() - 1;
                const int bh = symbolBitmap->getHeight() - 1;
                if (bh < 0) {
                    error(syntaxError, getPos(), "Invalid symbol bitmap height");
                    return nullptr;
                }
                long long x, y;
                if (p.transposed) {
                    if (s > 2LL * p.h) {
                        error(syntaxError, getPos(), "Invalid JBIG2 combine");
                        return nullptr;
                    }
                    // Corners 0 and 1 are the left ones and 2 and 3 the right ones, where the
                    // width is taken off. In this layout S runs down the page and grows by the
                    // height.
                    x = p.refCorner <= 1 ? tt : tt - bw;
                    y = s;
                    s += bh;
                } else {
                    // Corners 0 and 2 are the bottom ones, so the symbol is moved up to make T its
                    // last row. With tt = 30 and a height of 8, y is 23.
                    y = (p.refCorner == 0 || p.refCorner == 2) ? tt - bh : tt;
                    // A position beyond twice the height ends the region. For a height of 100, y =
                    // 201 fails, while y = 150 is merely clipped by combine.
                    if (y > 2LL * p.h) {
                        error(syntaxError, getPos(), "Invalid JBIG2 combine");
                        return nullptr;
                    }
                    x = s;
                    s += bw;
                }
                if (fitsInt(x) && fitsInt(y)) {
                    bitmap->combine(*symbolBitmap, static_cast<int>(x), static_cast<int>(y), p.combOp);
                }
            }
            // Counts skipped instances as well, since numInstances covers every one coded.
            ++inst;
            int ds = 0;
            // The out-of-band value ends the strip. It is read after the last instance too, which
            // leaves the decoder behind the strip's data.
            if (!decodeInt(&ds, p.tables.ds, iadsStats)) {
                break;
            }
            // s stands on the last pixel of the symbol just drawn. From 29, a delta of 3 and an
            // offset of 0 place the next one at 32, two columns clear of it.
            s += p.sOffset + static_cast<long long>(ds);
            if (!fitsInt(s)) {
                return nullptr;
            }
        }
    }
    return bitmap;
}
