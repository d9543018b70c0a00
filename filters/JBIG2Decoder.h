#pragma once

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

    // The page, or null when no usable page information segment was read.
    const JBIG2Bitmap *getPageBitmap() const { return pageBitmap && pageBitmap->isOk() ? pageBitmap.get() : nullptr; }

private:
    struct RegionInfo
    {
        unsigned int w, h, x, y, flags;
    };

    void readSegments();
    bool readSymbolDictSeg(unsigned int segNum, unsigned int length, const unsigned int *refSegs, unsigned int nRefSegs);
    void readTextRegionSeg(unsigned int segNum, bool imm, unsigned int length, const unsigned int *refSegs, unsigned int nRefSegs);
    std::unique_ptr<JBIG2Bitmap> readTextRegion(bool huff, bool refine, int w, int h, unsigned int numInstances, unsigned int logStrips,
                                                int numSyms, const JBIG2HuffmanTable *symCodeTab, unsigned int symCodeLen,
                                                JBIG2Bitmap **syms, unsigned int defPixel, unsigned int combOp, unsigned int transposed,
                                                unsigned int refCorner, int sOffset, const JBIG2HuffmanTable *huffFSTable,
                                                const JBIG2HuffmanTable *huffDSTable, const JBIG2HuffmanTable *huffDTTable,
                                                const JBIG2HuffmanTable *huffRDWTable, const JBIG2HuffmanTable *huffRDHTable,
                                                const JBIG2HuffmanTable *huffRDXTable, const JBIG2HuffmanTable *huffRDYTable,
                                                const JBIG2HuffmanTable *huffRSizeTable, unsigned int templ, const int *atx,
                                                const int *aty);
    void readPatternDictSeg(unsigned int segNum, unsigned int length);
    void readHalftoneRegionSeg(unsigned int segNum, bool imm, unsigned int length, const unsigned int *refSegs, unsigned int nRefSegs);
    void readGenericRegionSeg(unsigned int segNum, bool imm, bool lossless, unsigned int length);
    std::unique_ptr<JBIG2Bitmap> readGenericBitmap(bool mmr, int w, int h, int templ, bool tpgdOn, bool useSkip,
                                                   const JBIG2Bitmap *skip, const int *atx, const int *aty, int mmrDataLength);
    std::unique_ptr<JBIG2Bitmap> readGenericArithBitmap(int w, int h, int templ, bool tpgdOn, const JBIG2Bitmap *skip,
                                                        const int *atx, const int *aty);
    std::unique_ptr<JBIG2Bitmap> readGenericMMRBitmap(int w, int h, int mmrDataLength);
    void readGenericRefinementRegionSeg(unsigned int segNum, bool imm, bool lossless, unsigned int length, const unsigned int *refSegs,
                                        unsigned int nRefSegs);
    std::unique_ptr<JBIG2Bitmap> readGenericRefinementRegion(int w, int h, int templ, bool tpgrOn, const JBIG2Bitmap *refBitmap,
                                                             int refDX, int refDY, const int *atx, const int *aty);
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
