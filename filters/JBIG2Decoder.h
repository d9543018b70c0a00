#pragma once

#include <climits>
#include <memory>
#include <vector>

#include "filters/ByteCursor.h"
#include "filters/JArithmeticDecoder.h"
#include "filters/JBIG2Huffman.h"
#include "filters/JBIG2MMRReader.h"
#include "filters/JBIG2Segment.h"

// Decodes the segments of JBIG2 data in the embedded organisation (no file
// header) into one page bitmap. The data are read from memory; the global
// segments, when any, are read first.
class JBIG2Decoder
{
public:
    JBIG2Decoder();
    ~JBIG2Decoder();
    JBIG2Decoder(const JBIG2Decoder &) = delete;
    JBIG2Decoder &operator=(const JBIG2Decoder &) = delete;

    // Reads all segments of the globals, then of the page data. basePos values
    // are the stream positions of the first bytes, for messages.
    void decode(const unsigned char *globals, size_t globalsLength, long long globalsPos, const unsigned char *data,
                size_t dataLength, long long dataPos);
    // Discards the page and all stored segments.
    void clear();

    // Bounds the page by what a reader of its first bytes bytes can see (0:
    // no bound), for an image that consumes no more than its own rows of the
    // page's data: the page and the regions composed into it keep the rows
    // those bytes cover, and of a single row the columns; the rest is decoded
    // only as far as reading the segments after it needs. Set before decode().
    void setOutputLimit(unsigned long long bytes) { outputLimit = bytes; }

    // The page, or null when no usable page information segment was read.
    const JBIG2Bitmap *getPageBitmap() const { return pageBitmap && pageBitmap->isOk() ? pageBitmap.get() : nullptr; }

private:
    struct RegionInfo
    {
        unsigned int w, h, x, y, flags;
    };

    // The inputs of the generic region decoding procedure (T.88 6.2).
    struct GenericRegionParams
    {
        bool mmr = false;
        int w = 0;
        int h = 0;
        int templ = 0;
        bool tpgdOn = false;
        // Pixels set here are not coded and stay 0 (halftone grey planes).
        const JBIG2Bitmap *skip = nullptr;
        int atx[4] = { 0, 0, 0, 0 };
        int aty[4] = { 0, 0, 0, 0 };
        // MMR data: their length in bytes, or -1 when they end in an EOFB
        // code; other negative values leave the reader where the rows end.
        int mmrDataLength = 0;
    };

    // The inputs of the refinement region decoding procedure (T.88 6.3).
    struct RefinementRegionParams
    {
        int w = 0;
        int h = 0;
        int templ = 0;
        bool tpgrOn = false;
        const JBIG2Bitmap *reference = nullptr;
        int dx = 0;
        int dy = 0;
        int atx[2] = { 0, 0 };
        int aty[2] = { 0, 0 };
    };

    // The inputs of the text region decoding procedure (T.88 6.4).
    struct TextRegionParams
    {
        bool huff = false;
        bool refine = false;
        int w = 0;
        int h = 0;
        unsigned int numInstances = 0;
        unsigned int logStrips = 0;
        int numSyms = 0;
        JBIG2Bitmap **syms = nullptr;
        // The symbol ID code of a Huffman region; without one the IDs are
        // raw bits of symCodeLen.
        const JBIG2HuffmanTable *symCodeTab = nullptr;
        unsigned int symCodeLen = 0;
        unsigned int defPixel = 0;
        unsigned int combOp = 0;
        bool transposed = false;
        unsigned int refCorner = 0;
        int sOffset = 0;
        // Huffman tables, used with huff only.
        struct Tables
        {
            const JBIG2HuffmanTable *fs, *ds, *dt, *rdw, *rdh, *rdx, *rdy, *rSize;
        } tables = {};
        // The rows of the region kept (0: all h); the others lie outside the
        // part of the page that is read.
        int keptRows = 0;
        // The refinement of instances, used with refine only.
        unsigned int refinementTemplate = 0;
        int refinementAtx[2] = { 0, 0 };
        int refinementAty[2] = { 0, 0 };
    };

    // The inputs of the symbol dictionary decoding procedure (T.88 6.5).
    struct SymbolDictParams
    {
        bool huff = false;
        bool refAgg = false;
        // The generic and refinement contexts are kept with the dictionary.
        bool contextRetained = false;
        unsigned int templ = 0;
        unsigned int refinementTemplate = 0;
        int atx[4] = { 0, 0, 0, 0 };
        int aty[4] = { 0, 0, 0, 0 };
        int refinementAtx[2] = { 0, 0 };
        int refinementAty[2] = { 0, 0 };
        unsigned int numExSyms = 0;
        unsigned int numNewSyms = 0;
        // The input symbols: those of these dictionaries, in order.
        unsigned int numInputSyms = 0;
        std::vector<const JBIG2SymbolDict *> inputs;
        unsigned int symCodeLen = 0;
        // Huffman tables, used with huff only.
        struct Tables
        {
            const JBIG2HuffmanTable *dh, *dw, *bmSize, *aggInst;
        } tables = {};
    };

    void readSegments();
    bool readSymbolDictSeg(unsigned int segNum, unsigned int length, const unsigned int *refSegs, unsigned int nRefSegs);
    // Decodes the symbols of a dictionary whose header has been read and
    // stores the dictionary; false on failure.
    bool decodeSymbolDict(unsigned int segNum, const SymbolDictParams &p);
    void readTextRegionSeg(unsigned int segNum, bool imm, unsigned int length, const unsigned int *refSegs, unsigned int nRefSegs);
    std::unique_ptr<JBIG2Bitmap> readTextRegion(const TextRegionParams &p);
    void readPatternDictSeg(unsigned int segNum, unsigned int length);
    void readHalftoneRegionSeg(unsigned int segNum, bool imm, unsigned int length, const unsigned int *refSegs, unsigned int nRefSegs);
    void readGenericRegionSeg(unsigned int segNum, bool imm, bool lossless, unsigned int length);
    std::unique_ptr<JBIG2Bitmap> readGenericBitmap(const GenericRegionParams &p);
    std::unique_ptr<JBIG2Bitmap> readGenericArithBitmap(const GenericRegionParams &p);
    std::unique_ptr<JBIG2Bitmap> readGenericMMRBitmap(int w, int h, int mmrDataLength);
    void readGenericRefinementRegionSeg(unsigned int segNum, bool imm, bool lossless, unsigned int length, const unsigned int *refSegs,
                                        unsigned int nRefSegs);
    std::unique_ptr<JBIG2Bitmap> readGenericRefinementRegion(const RefinementRegionParams &params);
    void readPageInfoSeg();
    void readEndOfStripeSeg(unsigned int length);
    void readProfilesSeg(unsigned int length);
    void readCodeTableSeg(unsigned int segNum, unsigned int length);
    void readExtensionSeg(unsigned int length);
    bool readRegionInfo(RegionInfo *info);

    JBIG2Segment *findSegment(unsigned int segNum) const;
    void discardSegment(unsigned int segNum);
    // Makes the page tall enough for a region of height h at y when the page
    // height is unknown; false when the page lost its data.
    bool growPage(unsigned int y, unsigned int h);
    // The rows of an immediate region of h rows at y that can show in the
    // bounded page; h when the page is not bounded.
    unsigned int visibleRows(unsigned int y, unsigned int h) const;
    // Cuts *rows, the height of an immediate region, to its visible rows and
    // answers whether any are left; a cut leaves the rest of the segment's
    // data unread without complaint.
    bool keepRows(const RegionInfo &ri, int *rows);
    void combineIntoPage(const JBIG2Bitmap &bitmap, unsigned int x, unsigned int y, unsigned int extCombOp);

    bool resetGenericStats(unsigned int templ, const MQContexts *prevStats);
    bool resetRefinementStats(unsigned int templ, const MQContexts *prevStats);
    bool resetIntStats(int symCodeLen);
    // True when the Huffman or the arithmetic reader has run well beyond the
    // end of the data, so that a loop over symbols or instances must stop.
    bool dataExhausted(bool huff) const { return huff ? huffDecoder.exhausted() : arithDecoder.exhausted(); }
    // Reports that the data ended where more were needed when exhausted is
    // set, and answers it.
    bool reportEndOfData(bool exhausted) const;
    // Counts a row of width pixels about to be decoded by a region decoder
    // and answers whether decoding must stop. Rows decoded from the 1 bits
    // that follow a marker are what the standard asks for, but their number
    // is bounded only by the region's declared size, so a few bytes could
    // ask for billions of pixels: beyond a budget for the whole stream the
    // rest of the region stays white.
    bool stopFillerRow(const MQDecoder::Registers &registers, int width);

    bool readUByte(unsigned int *x);
    bool readByte(int *x);
    bool readUWord(unsigned int *x);
    bool readULong(unsigned int *x);
    bool readLong(int *x);
    void skipBytes(unsigned int n);
    long long getPos() const { return cursor.getPos(); }

    ByteCursor cursor;
    unsigned int byteCounter = 0;

    std::unique_ptr<JBIG2Bitmap> pageBitmap;
    unsigned int pageW = 0;
    unsigned int pageH = 0;
    unsigned int pageDefPixel = 0;
    unsigned int defCombOp = 0;
    unsigned long long outputLimit = 0;
    // The page's rows that can be seen, and a margin below them; UINT_MAX
    // when not bounded.
    unsigned int pageRowLimit = UINT_MAX;
    // The segment handler left the rest of its data unread on purpose.
    bool regionCut = false;
    // Pixels decoded well beyond the end of the data, over all regions.
    unsigned long long fillerPixels = 0;
    static constexpr unsigned long long maxFillerPixels = 1ull << 22;
    std::vector<std::unique_ptr<JBIG2Segment>> segments;
    std::vector<std::unique_ptr<JBIG2Segment>> globalSegments;

    MQDecoder arithDecoder;
    std::unique_ptr<MQContexts> genericRegionStats;
    std::unique_ptr<MQContexts> refinementRegionStats;
    MQContexts iadhStats, iadwStats, iaexStats, iaaiStats, iadtStats, iaitStats, iafsStats, iadsStats, iardxStats, iardyStats,
            iardwStats, iardhStats, iariStats;
    std::unique_ptr<MQContexts> iaidStats;
    JBIG2HuffmanReader huffDecoder;
    JBIG2MMRReader mmrDecoder;
};
