/*
 * Walks through the segments of JBIG2 data, keeps dictionaries and code tables for later reference
 * and combines regions into a page bitmap. decode runs readSegments over the global data first,
 * sets those segments apart, and then runs it over the page's own data. The header readers and the
 * arithmetic, Huffman and MMR decoders share one cursor, and each counts the bytes it takes; after
 * a segment the sum is compared with the stated length to find the next header. A page information
 * segment must come before the first region, since it creates the bitmap.
 */
#include "filters/JBIG2Decoder.h"

#include <algorithm>
#include <climits>

#include "base/Error.h"
#include "base/Memory.h"

namespace {

bool isRegionSegment(unsigned int type)
{
    return (type >= 4 && type <= 7) || (type >= 20 && type <= 43);
}

// Page dimensions are unsigned in the data; values beyond int reach the
// bitmap as INT_MAX so that it reports them as invalid.
int clampToInt(unsigned int v)
{
    return v > INT_MAX ? INT_MAX : static_cast<int>(v);
}

} // namespace

JBIG2Decoder::JBIG2Decoder()
    : genericRegionStats(std::make_unique<MQContexts>(2)),
      refinementRegionStats(std::make_unique<MQContexts>(2)),
      iadhStats(512),
      iadwStats(512),
      iaexStats(512),
      iaaiStats(512),
      iadtStats(512),
      iaitStats(512),
      iafsStats(512),
      iadsStats(512),
      iardxStats(512),
      iardyStats(512),
      iardwStats(512),
      iardhStats(512),
      iariStats(512),
      iaidStats(std::make_unique<MQContexts>(2))
{
    // The decoders keep the address of the member, so decode can hand them new data by assigning
    // to cursor.
    arithDecoder.attach(&cursor);
    huffDecoder.attach(&cursor);
    mmrDecoder.attach(&cursor);
}

JBIG2Decoder::~JBIG2Decoder() = default;

void JBIG2Decoder::clear()
{
    pageBitmap.reset();
    segments.clear();
    globalSegments.clear();
    fillerPixels = 0;
}

void JBIG2Decoder::decode(const unsigned char *globals, size_t globalsLength, long long globalsPos, const unsigned char *data,
                          size_t dataLength, long long dataPos)
{
    clear();
    if (globals) {
        cursor = ByteCursor(globals, globalsLength, globalsPos);
        huffDecoder.attach(&cursor);
        huffDecoder.reset();
        mmrDecoder.clear();
        readSegments();
        // Kept apart from the page's own segments, so that findSegment can look here first. The
        // explicit clear gives the moved-from list a definite empty state for the second pass.
        globalSegments = std::move(segments);
        segments.clear();
    }
    cursor = ByteCursor(data, dataLength, dataPos);
    huffDecoder.attach(&cursor);
    huffDecoder.reset();
    mmrDecoder.clear();
    readSegments();
}

void JBIG2Decoder::readSegments()
{
    for (;;) {
        unsigned int segNum, segFlags, refFlags, page, segLength;
        // Data ending exactly here, between two segments, is the normal end and is not reported;
        // running out further on in the header is an error.
        if (!readULong(&segNum)) {
            return;
        }
        if (!readUByte(&segFlags) || !readUByte(&refFlags)) {
            break;
        }
        const unsigned int segType = segFlags & 0x3f;
        unsigned int nRefSegs = refFlags >> 5;
        if (nRefSegs == 7) {
            unsigned int c1, c2, c3;
            if (!readUByte(&c1) || !readUByte(&c2) || !readUByte(&c3)) {
                break;
            }
            // The long form has a 29-bit count spread over four bytes: E0 00 00 09 means 9
            // referred-to segments, which are followed by (9 + 8) / 8 = 2 retention bytes.
            nRefSegs = ((refFlags << 24) | (c1 << 16) | (c2 << 8) | c3) & 0x1fffffff;
            // One retention bit for this segment and one per referred-to
            // segment, rounded up to whole bytes.
            const unsigned int retentionBytes = static_cast<unsigned int>((static_cast<unsigned long long>(nRefSegs) + 8) / 8);
            if (cursor.remaining() < retentionBytes) {
                break;
            }
            skipBytes(retentionBytes);
        }
        // A segment refers to lower numbers than its own, so its own number decides the width: one
        // byte up to 256, two up to 65536, four beyond.
        const unsigned int refSize = segNum <= 256 ? 1 : segNum <= 65536 ? 2 : 4;
        // Tested before the allocation, so that a huge count in a short file costs no memory. The
        // product is formed in 64 bits because it can exceed 32.
        if (static_cast<unsigned long long>(nRefSegs) * refSize > cursor.remaining()) {
            break;
        }
        std::unique_ptr<unsigned int[], JBIG2Free> refSegs;
        if (nRefSegs > 0) {
            refSegs.reset(static_cast<unsigned int *>(gmallocnChecked(static_cast<int>(nRefSegs), sizeof(unsigned int), true)));
            if (!refSegs) {
                return;
            }
        }
        bool ok = true;
        for (unsigned int i = 0; i < nRefSegs && ok; ++i) {
            unsigned int v = 0;
            ok = refSize == 1 ? readUByte(&v) : refSize == 2 ? readUWord(&v) : readULong(&v);
            refSegs[i] = v;
        }
        ok = ok && ((segFlags & 0x40) ? readULong(&page) : readUByte(&page));
        ok = ok && readULong(&segLength);
        if (!ok) {
            break;
        }

        // Dictionaries and code tables may come without a page, as they do in global data; a
        // region needs the bitmap and ends the decoding without it.
        if (isRegionSegment(segType) && !pageBitmap) {
            error(syntaxError, getPos(), "First JBIG2 segment associated with a page must be a page information segment");
            return;
        }

        // The stated length covers the data after the header, so the counts of all four readers
        // start from 0 here.
        byteCounter = 0;
        regionCut = false;
        // Arithmetic data end with their segment, as 1 bits beyond it; a
        // segment of unknown length ends where the data do.
        arithDecoder.setReadLimit(segLength == 0xffffffff || segLength > cursor.remaining() ? cursor.end : cursor.pos + segLength);
        arithDecoder.clearByteCount();
        huffDecoder.resetByteCounter();
        mmrDecoder.resetByteCounter();

        const unsigned int *refs = refSegs.get();
        switch (segType) {
        case 0:
            // A failed symbol dictionary ends the decoding. No other handler's outcome is looked
            // at here: the byte count below carries on to the next segment.
            if (!readSymbolDictSeg(segNum, segLength, refs, nRefSegs)) {
                error(syntaxError, getPos(), "readSymbolDictSeg reports syntax error!");
                return;
            }
            break;
        case 4:
            readTextRegionSeg(segNum, false, segLength, refs, nRefSegs);
            break;
        case 6:
        case 7:
            readTextRegionSeg(segNum, true, segLength, refs, nRefSegs);
            break;
        case 16:
            readPatternDictSeg(segNum, segLength);
            break;
        case 20:
            readHalftoneRegionSeg(segNum, false, segLength, refs, nRefSegs);
            break;
        case 22:
        case 23:
            readHalftoneRegionSeg(segNum, true, segLength, refs, nRefSegs);
            break;
        case 36:
            readGenericRegionSeg(segNum, false, false, segLength);
            break;
        case 38:
            readGenericRegionSeg(segNum, true, false, segLength);
            break;
        case 39:
            readGenericRegionSeg(segNum, true, true, segLength);
            break;
        case 40:
            readGenericRefinementRegionSeg(segNum, false, false, segLength, refs, nRefSegs);
            break;
        case 42:
            readGenericRefinementRegionSeg(segNum, true, false, segLength, refs, nRefSegs);
            break;
        case 43:
            readGenericRefinementRegionSeg(segNum, true, true, segLength, refs, nRefSegs);
            break;
        case 48:
            readPageInfoSeg();
            break;
        case 50:
            readEndOfStripeSeg(segLength);
            break;
        case 51:
            break;
        case 52:
            readProfilesSeg(segLength);
            break;
        case 53:
            readCodeTableSeg(segNum, segLength);
            break;
        case 62:
            readExtensionSeg(segLength);
            break;
        default:
            error(syntaxError, getPos(), "Unknown segment type in JBIG2 stream");
            if (cursor.remaining() < segLength) {
                cursor.skip(cursor.remaining());
                error(syntaxError, getPos(), "Unexpected EOF in JBIG2 stream");
                return;
            }
            skipBytes(segLength);
            break;
        }

        // A generic region of unknown length has no stated length to compare with.
        if (!(segType == 38 && segLength == 0xffffffff)) {
            const unsigned long long consumed = static_cast<unsigned long long>(byteCounter) + arithDecoder.bytesConsumed()
                    + huffDecoder.getByteCounter() + mmrDecoder.getByteCounter();
            // If a segment of 100 bytes had 18 read directly and 60 by the arithmetic decoder, the
            // other 22 are skipped to reach the next header. After a region cut short on purpose
            // such a rest is expected, so it goes unreported.
            if (segLength > consumed) {
                const auto extra = static_cast<unsigned int>(segLength - consumed);
                if (!regionCut) {
                    error(syntaxError, getPos(), "{0:ud} extraneous byte{1:s} after segment", extra, extra > 1 ? "s" : "");
                }
                cursor.skip(extra);
            } else if (segLength < consumed) {
                // Going on would take the middle of some segment for a header, and the cursor is
                // not moved back, so the decoding stops.
                error(syntaxError, getPos(), "Previous segment handler read too many bytes");
                return;
            }
        }
        if (segType == 51) {
            return;
        }
    }
    error(syntaxError, getPos(), "Unexpected EOF in JBIG2 stream");
}

// With duplicate numbers the global segment wins, then the earliest one. The list keeps ownership:
// the pointer dies with discardSegment, clear or the next decode.
JBIG2Segment *JBIG2Decoder::findSegment(unsigned int segNum) const
{
    for (const auto &seg : globalSegments) {
        if (seg->getSegNum() == segNum) {
            return seg.get();
        }
    }
    for (const auto &seg : segments) {
        if (seg->getSegNum() == segNum) {
            return seg.get();
        }
    }
    return nullptr;
}

// Searches in the same order as findSegment, so it removes the very segment that findSegment would
// return; a duplicate further on then becomes visible.
void JBIG2Decoder::discardSegment(unsigned int segNum)
{
    for (auto *list : { &globalSegments, &segments }) {
        auto it = std::find_if(list->begin(), list->end(), [segNum](const auto &seg) { return seg->getSegNum() == segNum; });
        if (it != list->end()) {
            list->erase(it);
            return;
        }
    }
}

void JBIG2Decoder::readPageInfoSeg()
{
    unsigned int xRes, yRes, flags, striping;
    if (!readULong(&pageW) || !readULong(&pageH) || !readULong(&xRes) || !readULong(&yRes) || !readUByte(&flags)
        || !readUWord(&striping)) {
        error(syntaxError, getPos(), "Unexpected EOF in JBIG2 stream");
        return;
    }
    pageDefPixel = (flags >> 2) & 1;
    defCombOp = (flags >> 3) & 3;
    // A page of unknown height starts with the maximum stripe height, the low 15 bits of striping,
    // and growPage extends it as regions arrive.
    unsigned int curPageH = pageH == 0xffffffff ? (striping & 0x7fff) : pageH;
    unsigned int keptW = pageW;
    pageRowLimit = UINT_MAX;
    if (outputLimit > 0 && pageW > 0) {
        // A refinement of the page reads its pixels up to 128 rows below and
        // columns right of the one it decodes; the margin keeps them.
        constexpr unsigned long long margin = 128;
        const unsigned long long line = (static_cast<unsigned long long>(pageW) + 7) / 8;
        // The limit counts output bytes. For a page 2480 pixels wide a line has 310 bytes, so a
        // limit of 1000 bytes touches 4 rows, and 4 + 128 = 132 rows are kept.
        const unsigned long long seenRows = (outputLimit + line - 1) / line;
        // When the output stops within the first row, the columns to the right are not needed
        // either: a limit of 100 bytes keeps 800 + 128 = 928 pixels.
        if (seenRows <= 1) {
            keptW = static_cast<unsigned int>(std::min<unsigned long long>(pageW, 8 * outputLimit + margin));
        }
        unsigned long long rows = seenRows + margin;
        if (pageH != 0xffffffff) {
            rows = std::min<unsigned long long>(rows, pageH);
        }
        pageRowLimit = static_cast<unsigned int>(std::min<unsigned long long>(rows, UINT_MAX));
        curPageH = std::min(curPageH, pageRowLimit);
    }
    pageBitmap = std::make_unique<JBIG2Bitmap>(0, clampToInt(keptW), clampToInt(curPageH));
    if (!pageBitmap->isOk()) {
        // With no bitmap left, readSegments stops at the next region segment.
        pageBitmap.reset();
        return;
    }
    // A new bitmap is all 0 already.
    if (pageDefPixel) {
        pageBitmap->clearToOne();
    }
}

// Makes room for a region of h rows at y. Just a page of unknown height grows, and not beyond
// pageRowLimit: at height 320, y 300 and h 64 extend it to 364. The sum is formed in 64 bits, as y
// + h may wrap. False means there is no page; a failed extension drops the one there was.
bool JBIG2Decoder::growPage(unsigned int y, unsigned int h)
{
    if (!pageBitmap || !pageBitmap->isOk()) {
        return false;
    }
    const unsigned long long bottom = std::min<unsigned long long>(static_cast<unsigned long long>(y) + h, pageRowLimit);
    if (pageH == 0xffffffff && bottom > static_cast<unsigned long long>(pageBitmap->getHeight())) {
        if (bottom > INT_MAX) {
            error(syntaxError, getPos(), "invalid width/height");
            pageBitmap.reset();
            return false;
        }
        if (!pageBitmap->expand(static_cast<int>(bottom), static_cast<int>(pageDefPixel))) {
            pageBitmap.reset();
            return false;
        }
    }
    return true;
}

// With a limit of 132 rows, a region of 64 rows at y 100 shows 32 of them, and at y 200 none. At y
// 0xfffffff6, which is -10, it shows 64, because min(64, 142) is 64. UINT_MAX stands for no limit.
unsigned int JBIG2Decoder::visibleRows(unsigned int y, unsigned int h) const
{
    if (pageRowLimit == UINT_MAX) {
        return h;
    }
    // A region's y is a signed offset, as combining places it: one starting
    // above the page shows its lower rows.
    const long long rows = static_cast<long long>(pageRowLimit) - static_cast<int>(y);
    return rows <= 0 ? 0 : static_cast<unsigned int>(std::min<long long>(h, rows));
}

// Writes *rows just when the region is cut, so the caller must have set it to the full height
// before. False means that no row is needed. regionCut tells readSegments that unread bytes are to
// be expected.
bool JBIG2Decoder::keepRows(const RegionInfo &ri, int *rows)
{
    const unsigned int kept = visibleRows(ri.y, ri.h);
    if (kept < ri.h) {
        regionCut = true;
        *rows = clampToInt(kept);
    }
    return kept > 0;
}

void JBIG2Decoder::combineIntoPage(const JBIG2Bitmap &bitmap, unsigned int x, unsigned int y, unsigned int extCombOp)
{
    // The offsets are signed values carried in unsigned fields: 0xffffffff places the bitmap at
    // -1.
    if (pageBitmap) {
        pageBitmap->combine(bitmap, static_cast<int>(x), static_cast<int>(y), extCombOp);
    }
}

bool JBIG2Decoder::reportEndOfData(bool exhausted) const
{
    if (exhausted) {
        error(syntaxError, getPos(), "Unexpected EOF in JBIG2 stream");
    }
    return exhausted;
}

// Lets rows decoded from filler alone pass until their pixels exceed maxFillerPixels, so slightly
// truncated data still give a picture while a tiny file cannot demand endless work. The budget
// spans all regions of a decode, global data included, since clear() is what resets it.
bool JBIG2Decoder::stopFillerRow(const MQDecoder::Registers &registers, int width)
{
    if (!registers.exhausted()) {
        return false;
    }
    fillerPixels += static_cast<unsigned int>(width);
    return reportEndOfData(fillerPixels > maxFillerPixels);
}

// Nothing is taken from the stripe's end row, because growPage gets the height from the regions.
// Skipping still counts the bytes, which keeps the segment's total right.
void JBIG2Decoder::readEndOfStripeSeg(unsigned int length)
{
    skipBytes(length);
}

void JBIG2Decoder::readProfilesSeg(unsigned int length)
{
    skipBytes(length);
}

void JBIG2Decoder::readExtensionSeg(unsigned int length)
{
    skipBytes(length);
}

// Builds a custom Huffman table: lines covering lowVal up to highVal, one for values below, one
// for values above, an optional OOB line and a terminator. On any failure the table is released
// and no segment is stored, so a later lookup of its number does not find it.
void JBIG2Decoder::readCodeTableSeg(unsigned int segNum, unsigned int length)
{
    unsigned int flags;
    int lowVal, highVal;
    if (!readUByte(&flags) || !readLong(&lowVal) || !readLong(&highVal)) {
        error(syntaxError, getPos(), "Unexpected EOF in JBIG2 stream");
        return;
    }
    // Flags 0x25, for example, give an OOB line, prefix lengths of 3 bits and range lengths of 3
    // bits.
    const bool oob = flags & 1;
    const unsigned int prefixBits = ((flags >> 1) & 7) + 1;
    const unsigned int rangeBits = ((flags >> 4) & 7) + 1;

    huffDecoder.reset();
    int tableSize = 8;
    std::unique_ptr<JBIG2HuffmanTable[], JBIG2Free> table(
            static_cast<JBIG2HuffmanTable *>(gmallocnChecked(tableSize, sizeof(JBIG2HuffmanTable), true)));
    auto grow = [&](int needed) {
        if (needed <= tableSize) {
            return true;
        }
        // Doubles the size, 8 to 16 for a ninth line, unless doubling would overflow int. After a
        // failure table is null and must not be touched, so callers return at once.
        const int newSize = needed > INT_MAX / 2 ? needed : std::max(needed, tableSize * 2);
        auto *p = static_cast<JBIG2HuffmanTable *>(greallocnChecked(table.release(), newSize, sizeof(JBIG2HuffmanTable), true, true));
        table.reset(p);
        tableSize = newSize;
        return p != nullptr;
    };
    if (!table) {
        error(internalError, getPos(), "Failed allocation when processing JBIG2 stream");
        return;
    }
    // The lines follow the 9 header bytes; each takes prefixBits + rangeBits
    // bits, so there are no more lines than the rest of the segment, or of
    // the data when they end early, can hold.
    const unsigned long long available = std::min<unsigned long long>(length > 9 ? length - 9 : 0, cursor.remaining());
    // A length of 15 leaves 6 bytes, or 48 bits, which hold 8 lines of 3 + 3 bits. Without this
    // bound, lines with rangeLen 0 would move val on by 1 at a time through up to 2^32 values.
    const unsigned long long maxLines = 8 * available / (prefixBits + rangeBits);
    int i = 0;
    long long val = lowVal;
    while (val < highVal) {
        if (reportEndOfData(static_cast<unsigned long long>(i) >= maxLines)) {
            return;
        }
        if (!grow(i + 1)) {
            error(internalError, getPos(), "Failed allocation when processing JBIG2 stream");
            return;
        }
        table[i].val = static_cast<int>(val);
        table[i].prefixLen = huffDecoder.readBits(prefixBits);
        table[i].rangeLen = huffDecoder.readBits(rangeBits);
        // Ranges of 32 bits or more are refused, which also keeps the shift below small. val is 64
        // bits wide, so the sum cannot overflow before it is tested. A line at -5 with rangeLen 3
        // covers -5 to 2, and the next starts at 3.
        if (table[i].rangeLen >= 32) {
            return;
        }
        val += 1LL << table[i].rangeLen;
        if (val > INT_MAX) {
            return;
        }
        ++i;
    }
    // Room for the lower, upper and OOB lines and the terminator.
    if (!grow(i + 4)) {
        error(internalError, getPos(), "Failed allocation when processing JBIG2 stream");
        return;
    }
    // Subtracted as unsigned, because lowVal may be INT_MIN.
    table[i].val = static_cast<int>(static_cast<unsigned int>(lowVal) - 1);
    table[i].prefixLen = huffDecoder.readBits(prefixBits);
    table[i].rangeLen = jbig2HuffmanLOW;
    ++i;
    table[i].val = highVal;
    table[i].prefixLen = huffDecoder.readBits(prefixBits);
    table[i].rangeLen = 32;
    ++i;
    if (oob) {
        table[i].val = 0;
        table[i].prefixLen = huffDecoder.readBits(prefixBits);
        table[i].rangeLen = jbig2HuffmanOOB;
        ++i;
    }
    table[i].val = 0;
    table[i].prefixLen = 0;
    table[i].rangeLen = jbig2HuffmanEOT;
    table[i].prefix = 0;
    // i counts the lines without the terminator.
    if (!JBIG2HuffmanReader::completeTable(table.get(), i)) {
        return;
    }
    segments.push_back(std::make_unique<JBIG2CodeTable>(segNum, std::move(table)));
}

// Takes 17 bytes. When the data end early, the fields not yet reached keep their old values, so
// info must not be used after false.
bool JBIG2Decoder::readRegionInfo(RegionInfo *info)
{
    return readULong(&info->w) && readULong(&info->h) && readULong(&info->x) && readULong(&info->y) && readUByte(&info->flags);
}

namespace {

// Number of pixels forming a context, by template: template 0 of a generic region needs 2^16 =
// 65536 contexts, template 1 needs 8192.
constexpr int genericContextBits[4] = { 16, 13, 10, 10 };
constexpr int refinementContextBits[2] = { 13, 10 };

// Starts from the states of an earlier segment if their number matches, otherwise from zero. The
// present table is reused when it has the right size, so memory is allocated just when the size
// changes. False means that allocation failed, and the contexts must not be used.
bool resetStats(std::unique_ptr<MQContexts> &stats, int size, const MQContexts *prevStats)
{
    if (prevStats && prevStats->size() == size) {
        if (stats->size() == size) {
            stats->assign(*prevStats);
        } else {
            stats = prevStats->clone();
        }
    } else if (stats->size() == size) {
        stats->clear();
    } else {
        stats = std::make_unique<MQContexts>(size);
    }
    return stats->isValid();
}

} // namespace

bool JBIG2Decoder::resetGenericStats(unsigned int templ, const MQContexts *prevStats)
{
    return resetStats(genericRegionStats, 1 << genericContextBits[templ & 3], prevStats);
}

bool JBIG2Decoder::resetRefinementStats(unsigned int templ, const MQContexts *prevStats)
{
    return resetStats(refinementRegionStats, 1 << refinementContextBits[templ & 1], prevStats);
}

// The integer contexts are cleared before the length is tested, so they are reset even when the
// result is false. A code length of 10 needs 2^11 = 2048 id contexts; the bound of 30 keeps 1 <<
// (symCodeLen + 1) within int.
bool JBIG2Decoder::resetIntStats(int symCodeLen)
{
    for (MQContexts *stats : { &iadhStats, &iadwStats, &iaexStats, &iaaiStats, &iadtStats, &iaitStats, &iafsStats, &iadsStats, &iardxStats,
                               &iardyStats, &iardwStats, &iardhStats, &iariStats }) {
        stats->clear();
    }
    if (symCodeLen < 0 || symCodeLen >= 30) {
        return false;
    }
    const int size = 1 << (symCodeLen + 1);
    if (iaidStats->size() == size) {
        iaidStats->clear();
    } else {
        iaidStats = std::make_unique<MQContexts>(size);
    }
    return iaidStats->isValid();
}

// Like the wider readers below, it moves the cursor and byteCounter together, since readSegments
// relies on the count. Short data return false with cursor, counter and *x unchanged.
bool JBIG2Decoder::readUByte(unsigned int *x)
{
    if (cursor.remaining() < 1) {
        return false;
    }
    *x = *cursor.pos++;
    ++byteCounter;
    return true;
}

// Extends the sign: 0xff becomes -1.
bool JBIG2Decoder::readByte(int *x)
{
    unsigned int u;
    if (!readUByte(&u)) {
        return false;
    }
    *x = static_cast<signed char>(u);
    return true;
}

// Big-endian, as are the four-byte values: 01 02 reads as 258. A lone last byte is not consumed.
bool JBIG2Decoder::readUWord(unsigned int *x)
{
    if (cursor.remaining() < 2) {
        return false;
    }
    *x = (static_cast<unsigned int>(cursor.pos[0]) << 8) | cursor.pos[1];
    cursor.pos += 2;
    byteCounter += 2;
    return true;
}

bool JBIG2Decoder::readULong(unsigned int *x)
{
    if (cursor.remaining() < 4) {
        return false;
    }
    *x = (static_cast<unsigned int>(cursor.pos[0]) << 24) | (static_cast<unsigned int>(cursor.pos[1]) << 16)
            | (static_cast<unsigned int>(cursor.pos[2]) << 8) | cursor.pos[3];
    cursor.pos += 4;
    byteCounter += 4;
    return true;
}

bool JBIG2Decoder::readLong(int *x)
{
    unsigned int u;
    if (!readULong(&u)) {
        return false;
    }
    *x = static_cast<int>(u);
    return true;
}

void JBIG2Decoder::skipBytes(unsigned int n)
{
    // Adds what the cursor reports as skipped rather than n, which may reach past the end of the
    // data.
    byteCounter += static_cast<unsigned int>(cursor.skip(n));
}
