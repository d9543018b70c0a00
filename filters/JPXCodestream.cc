/*
 * Decodes a JPEG 2000 codestream held in memory into integer samples for each component of each
 * tile. decode() first reads the main header and the tile-part headers in one pass, noting only
 * where the packet bytes lie, and then decodes the tiles one by one. For a tile, setUpBands() lays
 * out precincts and code-blocks, readPackets() attaches pass counts and byte chunks to the blocks,
 * and decodeBlocks() turns them into coefficients, which the inverse wavelet, the component
 * transform and the final clipping convert in place. Parameters are copied from defaults when a
 * tile's first tile-part appears, and the tile's own segments then override that copy. Chunks
 * point into the input or into joinedParts, so those bytes must stay put until the tile's blocks
 * are decoded.
 */
#include "filters/JPXCodestream.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <tuple>

#include "base/Error.h"
#include "filters/JPXWavelet.h"

namespace {

// Decoding holds every sample of the image in 32 bits; larger images are
// refused before anything is allocated.
constexpr uint64_t maxImageSamples = uint64_t(1) << 28;
// Precincts and code-blocks of one tile, and tile-components of the image,
// beyond which the bookkeeping alone would take too much memory.
constexpr size_t maxTilePrecincts = size_t(1) << 21;
constexpr size_t maxTileBlocks = size_t(1) << 22;
constexpr uint64_t maxTileComponents = uint64_t(1) << 18;
// The code-block bit-plane decoder keeps magnitudes, one bit of
// reconstruction offset and the sign in 32 bits.
constexpr int maxBitPlanes = 30;
// This equals the largest count one packet header can express, 37 + 127, but readPacket() applies
// it to the sum of a block's passes over all packets read so far.
constexpr int maxPassesPerBlock = 164;

// The second byte of each marker. The leading 0xFF is consumed by Reader::nextMarker() and is not
// part of these values.
enum MarkerCode
{
    markerSOC = 0x4f,
    markerSIZ = 0x51,
    markerCOD = 0x52,
    markerCOC = 0x53,
    markerTLM = 0x55,
    markerPLM = 0x57,
    markerPLT = 0x58,
    markerQCD = 0x5c,
    markerQCC = 0x5d,
    markerRGN = 0x5e,
    markerPOC = 0x5f,
    markerPPM = 0x60,
    markerPPT = 0x61,
    markerCRG = 0x63,
    markerCOM = 0x64,
    markerSOT = 0x90,
    markerSOP = 0x91,
    markerEPH = 0x92,
    markerSOD = 0x93,
    markerEOC = 0xd9,
};

// Tells the markers that stand alone from those followed by a two-byte length. SOP is not among
// them because it does carry a length.
bool hasNoSegment(int code)
{
    return code == 0x00 || (code >= 0x30 && code <= 0x3f) || code == markerSOC || code == markerEPH || code == markerSOD || code == markerEOC;
}

// The message for a marker segment cut short or malformed; null for codes
// without one of their own.
const char *segmentErrorMessage(int code)
{
    switch (code) {
    case markerSIZ:
        return "Error in JPX SIZ marker segment";
    case markerCOD:
        return "Error in JPX COD marker segment";
    case markerCOC:
        return "Error in JPX COC marker segment";
    case markerQCD:
        return "Error in JPX QCD marker segment";
    case markerQCC:
        return "Error in JPX QCC marker segment";
    case markerRGN:
        return "Error in JPX RGN marker segment";
    case markerPOC:
        return "Error in JPX POC marker segment";
    case markerPPM:
        return "Error in JPX PPM marker segment";
    case markerPPT:
        return "Error in JPX PPT marker segment";
    case markerTLM:
        return "Error in JPX TLM marker segment";
    case markerPLM:
        return "Error in JPX PLM marker segment";
    case markerPLT:
        return "Error in JPX PLT marker segment";
    case markerCRG:
        return "Error in JPX CRG marker segment";
    case markerCOM:
        return "Error in JPX COM marker segment";
    default:
        return nullptr;
    }
}

// C++ division truncates toward zero, so a negative inexact quotient comes out one too high and is
// lowered here: floorDiv(-3, 2) starts from -1 and returns -2. Divisors are positive throughout
// this code, but numerators can be negative, as for the bands of a tile that starts at 0.
int64_t floorDiv(int64_t a, int64_t b)
{
    const int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Uses the identity ceil(a/b) = -floor(-a/b), so 5 over 2 becomes -floorDiv(-5, 2) = 3, and the
// handling of signs stays in one place.
int64_t ceilDiv(int64_t a, int64_t b)
{
    return -floorDiv(-a, b);
}

// Rounds down, so 5 gives 2. Both 0 and 1 give 0, because the loop does not run for them.
int floorLog2(int v)
{
    int n = 0;
    while (v > 1) {
        v >>= 1;
        ++n;
    }
    return n;
}

} // namespace

// Bounds-checked big-endian reads over bytes in memory.
class JPXCodestream::Reader
{
public:
    // Both pointers are borrowed. A Reader over a part of the data confines a segment's parser to
    // that segment.
    Reader(const unsigned char *beginA, const unsigned char *endA) : p(beginA), end(endA) { }

    // Like the wider reads below, a failed read leaves both the position and the output as they
    // were.
    bool u8(int &v)
    {
        if (p >= end) {
            return false;
        }
        v = *p++;
        return true;
    }
    bool u16(int &v)
    {
        if (end - p < 2) {
            return false;
        }
        v = p[0] << 8 | p[1];
        p += 2;
        return true;
    }
    bool u32(uint32_t &v)
    {
        if (end - p < 4) {
            return false;
        }
        // Each byte is widened before the shift, since a byte of 0x80 or more shifted left by 24
        // would not fit a signed int.
        v = static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
        p += 4;
        return true;
    }
    size_t remaining() const { return static_cast<size_t>(end - p); }

    // The next marker code: fill bytes 0xFF are skipped, a 0xFF followed by
    // 0x00 is no marker.
    bool nextMarker(int &code)
    {
        // Bytes that are not 0xFF are passed over too, so stray bytes between segments do not stop
        // the parse. For FF FF 52 the result is 0x52; for FF 00 the search goes on behind the
        // zero. On success p stands just behind the code byte, so the marker's own 0xFF is at p -
        // 2, which the callers rely on.
        for (;;) {
            while (p < end && *p != 0xff) {
                ++p;
            }
            while (p < end && *p == 0xff) {
                ++p;
            }
            if (p >= end) {
                return false;
            }
            code = *p++;
            if (code != 0x00) {
                return true;
            }
        }
    }

    // Open to the callers, who move it past whole segments and use it to work out error positions.
    const unsigned char *p;
    const unsigned char *end;
};

// Packet headers: bits most significant first, with a 0 bit stuffed after
// every 0xFF byte. Bodies are taken from the same bytes.
class JPXCodestream::PacketReader
{
public:
    PacketReader(const unsigned char *beginA, const unsigned char *endA) : p(beginA), end(endA) { }

    // ct counts the bits of last that are still unread. A new byte is fetched only when a bit is
    // wanted, so p never runs ahead of the header by more than the byte in use.
    bool bit(int &b)
    {
        if (ct == 0) {
            if (p >= end) {
                return false;
            }
            // After 0xFF the next byte's top bit is the stuffed 0. Starting ct at 7 makes the
            // first bit taken bit 6, which passes over the stuffed one without reading it.
            ct = last == 0xff ? 7 : 8;
            last = *p++;
        }
        --ct;
        b = (last >> ct) & 1;
        return true;
    }
    // Asking for 0 bits succeeds with 0. When the data run out midway, v holds the bits got so far
    // and must not be used.
    bool bits(int n, uint32_t &v)
    {
        v = 0;
        for (int i = 0; i < n; ++i) {
            int b;
            if (!bit(b)) {
                return false;
            }
            v = v << 1 | static_cast<uint32_t>(b);
        }
        return true;
    }
    // Forgets the previous header's last byte. Packet bodies are taken through p directly and are
    // not bit-stuffed, so nothing before this point may influence how the first header byte is
    // read.
    void startHeader()
    {
        ct = 0;
        last = 0;
    }
    // The header ends on a byte boundary; after a final 0xFF the stuffed
    // byte belongs to it too.
    bool endHeader()
    {
        if (last == 0xff) {
            if (p >= end) {
                return false;
            }
            ++p;
        }
        // Bits left over in the current byte are padding and are dropped.
        ct = 0;
        last = 0;
        return true;
    }
    // Steps over a marker only if it is really there, so a stream that announces SOP or EPH
    // markers but omits some still parses. Comparing the length first also guards the two byte
    // reads, as both callers pass at least 2.
    void skipMarker(int code, size_t length)
    {
        if (static_cast<size_t>(end - p) >= length && p[0] == 0xff && p[1] == code) {
            p += length;
        }
    }
    bool atEnd() const { return p >= end; }
    size_t remaining() const { return static_cast<size_t>(end - p); }

    // readPacket() takes packet bodies from here directly. That is valid only between endHeader()
    // and the next startHeader(), when no partly read byte is pending.
    const unsigned char *p;
    const unsigned char *end;

private:
    unsigned int last = 0;
    int ct = 0;
};

// Lays the whole tree out in one array, the leaves first in raster order and then each coarser
// level, halved with rounding up, until one root is left. A 3 by 2 grid gives levels of 6, 2 and 1
// nodes, 9 in all. Leaf numbers therefore equal the block's place within its precinct, which
// readPacket() depends on.
bool JPXTagTree::build(int width, int height)
{
    nodes.clear();
    leaves = width * height;
    if (width <= 0 || height <= 0) {
        leaves = 0;
        return true;
    }
    std::vector<std::pair<int, int>> levels;
    int w = width;
    int h = height;
    size_t total = 0;
    for (;;) {
        levels.emplace_back(w, h);
        total += static_cast<size_t>(w) * static_cast<size_t>(h);
        if (w == 1 && h == 1) {
            break;
        }
        w = (w + 1) / 2;
        h = (h + 1) / 2;
    }
    // INT32_MAX stands for a value not known yet, 0 is the lower bound proven so far, and a parent
    // of -1 marks the root, where the climb in decodeTagTree() ends.
    nodes.assign(total, Node { INT32_MAX, 0, -1 });
    size_t start = 0;
    for (size_t l = 0; l + 1 < levels.size(); ++l) {
        const int lw = levels[l].first;
        const int lh = levels[l].second;
        const size_t next = start + static_cast<size_t>(lw) * static_cast<size_t>(lh);
        const int pw = levels[l + 1].first;
        for (int y = 0; y < lh; ++y) {
            for (int x = 0; x < lw; ++x) {
                // Two by two nodes share a parent. In the 3 by 2 grid the leaf at x 2, y 1 has
                // index 5, and its parent is 6 + 0 * 2 + 1 = 7.
                nodes[start + static_cast<size_t>(y) * lw + x].parent = static_cast<int>(next + static_cast<size_t>(y / 2) * pw + x / 2);
            }
        }
        start = next;
    }
    return true;
}

namespace {

// Decodes from a tag tree whether the leaf's value lies below threshold.
template<typename BitSource>
bool decodeTagTree(JPXTagTree &tree, int leaf, int threshold, BitSource &in, bool &below)
{
    // Halving an int dimension down to 1 takes at most 32 levels, so 40 entries hold the path of
    // every tree that build() makes.
    int path[40];
    int depth = 0;
    for (int n = leaf; n >= 0 && depth < 40; n = tree.nodes[static_cast<size_t>(n)].parent) {
        path[depth++] = n;
    }
    int low = 0;
    // Goes from the root down to the leaf, because a node's value is the minimum over its children
    // and so bounds what lies below it.
    for (int i = depth - 1; i >= 0; --i) {
        JPXTagTree::Node &node = tree.nodes[static_cast<size_t>(path[i])];
        // The bound proven for the parent holds for the child as well. Whichever of the two is
        // larger is carried on, so bits read for a sibling are not expected again.
        if (low > node.low) {
            node.low = low;
        } else {
            low = node.low;
        }
        // A 0 bit raises the lower bound by one and a 1 bit fixes the value at that bound. Reading
        // stops at the threshold even if the value is still unknown. What was learned stays in the
        // node, and a later call with a higher threshold continues from there, so the tree must
        // live as long as its precinct is being read.
        while (low < threshold && low < node.value) {
            int b;
            if (!in.bit(b)) {
                return false;
            }
            if (b) {
                node.value = low;
            } else {
                ++low;
            }
        }
        node.low = low;
    }
    // A value still unknown is INT32_MAX and counts as not below.
    below = tree.nodes[static_cast<size_t>(leaf)].value < threshold;
    return true;
}

} // namespace

// A negative count switches off the comparison with the number of components in SIZ.
JPXCodestream::JPXCodestream(int expectedComponentsA) : expectedComponents(expectedComponentsA) { }

JPXCodestream::~JPXCodestream() = default;

// Turns a pointer into the codestream into a position in the enclosing file, for messages. It is
// meaningful only for pointers into the buffer given to decode().
long long JPXCodestream::pos(const unsigned char *p) const
{
    return basePosition + (p - dataStart);
}

// data must stay valid for the whole call, since tile-parts and chunks point into it. The tiles'
// samples are the result, and they are complete only when this returns true: the first tile that
// fails ends the decoding.
bool JPXCodestream::decode(const unsigned char *data, size_t size, long long basePos)
{
    dataStart = data;
    basePosition = basePos;
    Reader in(data, data + size);
    if (!readMainHeader(in)) {
        return false;
    }
    // Checked before any tile is decoded, so a stream that lacks the first tile-part of some tile
    // is refused without doing the costly work.
    for (size_t i = 0; i < tiles.size(); ++i) {
        if (!tiles[i].initialized) {
            error(syntaxError, pos(in.p), "Uninitialized tile in JPX codestream");
            return false;
        }
    }
    for (size_t i = 0; i < tiles.size(); ++i) {
        if (!decodeTile(tiles[i])) {
            return false;
        }
    }
    joinedParts.clear();
    return true;
}

// Despite its name this goes on through all tile-parts and returns true only on reaching EOC.
// Tile-parts are merely recorded, because the parts of one tile may be interleaved with those of
// others.
bool JPXCodestream::readMainHeader(Reader &in)
{
    for (;;) {
        int code;
        if (!in.nextMarker(code)) {
            error(syntaxError, pos(in.p), "Error in JPX codestream");
            return false;
        }
        // Has to come before the hasNoSegment() test, which would refuse it.
        if (code == markerSOC) {
            continue;
        }
        if (hasNoSegment(code)) {
            // Nothing to skip by: the skip would run to the end of the data.
            error(syntaxError, pos(in.p), "Unknown marker segment {0:02x} in JPX stream", code);
            error(syntaxError, pos(in.end), "Error in JPX codestream");
            return false;
        }
        const char *segmentError = segmentErrorMessage(code);
        // Points at the marker's 0xFF. For SOT this matters beyond messages: readTilePart()
        // measures the tile-part's length from here.
        const unsigned char *markerPos = in.p - 2;
        if (code == markerSOT) {
            // The first SOT closes the main header. The tiles copy defaults from now on, so the
            // segments without which these are incomplete must have been seen.
            if (!haveSIZ) {
                error(syntaxError, pos(markerPos), "Missing SIZ marker segment in JPX stream");
                return false;
            }
            if (!haveCOD) {
                error(syntaxError, pos(markerPos), "Missing COD marker segment in JPX stream");
                return false;
            }
            if (!haveQCD) {
                error(syntaxError, pos(markerPos), "Missing QCD marker segment in JPX stream");
                return false;
            }
            // From here only further tile-parts or EOC may follow.
            for (;;) {
                if (!readTilePart(in, markerPos)) {
                    return false;
                }
                if (!in.nextMarker(code) || (code != markerSOT && code != markerEOC)) {
                    error(syntaxError, pos(in.p), "Missing EOC marker in JPX codestream");
                    return false;
                }
                if (code == markerEOC) {
                    return true;
                }
                markerPos = in.p - 2;
            }
        }
        int length;
        // The length counts its own two bytes, so 2 is an empty segment and anything less is
        // malformed.
        if (!in.u16(length) || length < 2 || in.remaining() < static_cast<size_t>(length - 2)) {
            error(syntaxError, pos(in.p), "{0:s}", segmentError ? segmentError : "Error in JPX codestream");
            return false;
        }
        // The segment gets a reader of its own and the main one moves on at once. A parser can
        // then neither read into the next segment nor leave the position wrong when it ignores
        // trailing bytes.
        Reader segment(in.p, in.p + (length - 2));
        in.p += length - 2;
        bool ok = true;
        switch (code) {
        case markerSIZ:
            if (haveSIZ) {
                error(syntaxError, pos(markerPos), "Duplicate SIZ marker segment in JPX stream");
                return false;
            }
            ok = readSIZ(segment, length);
            break;
        case markerCOD:
            if (!haveSIZ) {
                error(syntaxError, pos(markerPos), "JPX COD marker segment before SIZ segment");
                return false;
            }
            // The last argument ranks where a setting comes from: 0 for COD and QCD of the main
            // header, 1 for its COC and QCC, 2 and 3 for the same pairs in a tile-part. A segment
            // for all components does not replace a setting of higher rank.
            ok = readCOD(segment, length, defaults, 0);
            haveCOD = true;
            break;
        case markerCOC:
            if (!haveCOD) {
                error(syntaxError, pos(markerPos), "JPX COC marker segment before COD segment");
                return false;
            }
            ok = readCOC(segment, length, defaults, 1);
            break;
        case markerQCD:
            if (!haveSIZ) {
                error(syntaxError, pos(markerPos), "JPX QCD marker segment before SIZ segment");
                return false;
            }
            ok = readQCD(segment, length, defaults, 0);
            haveQCD = true;
            break;
        case markerQCC:
            if (!haveQCD) {
                error(syntaxError, pos(markerPos), "JPX QCC marker segment before QCD segment");
                return false;
            }
            ok = readQCC(segment, length, defaults, 1);
            break;
        case markerRGN:
            // Needs SIZ because the per-component tables are sized there, and the width of the
            // component number depends on the component count.
            ok = haveSIZ && readRGN(segment, length, defaults);
            break;
        case markerPOC:
            ok = haveSIZ && readPOC(segment, length, defaults);
            break;
        case markerPPM:
            error(unimplementedFeature, -1, "Got a JPX PPM segment");
            break;
        case markerTLM:
        case markerPLM:
        case markerCRG:
        case markerCOM:
            break;
        default:
            error(syntaxError, pos(markerPos), "Unknown marker segment {0:02x} in JPX stream", code);
            break;
        }
        if (!ok) {
            // readSIZ() sets faultReported when it has already given a more exact message, which
            // keeps the general one from following it.
            if (!faultReported) {
                error(syntaxError, pos(markerPos), "{0:s}", segmentError ? segmentError : "Error in JPX codestream");
            }
            return false;
        }
    }
}

// Validates the image and tile grid and sizes every table indexed by tile or component. Other
// segments must not be parsed before it has succeeded. The capability field rsiz is read only to
// step over it.
bool JPXCodestream::readSIZ(Reader &in, int /*length*/)
{
    int rsiz;
    int csiz;
    JPXImageGeometry &g = geometry;
    if (!in.u16(rsiz) || !in.u32(g.width) || !in.u32(g.height) || !in.u32(g.xOffset) || !in.u32(g.yOffset) || !in.u32(g.tileWidth)
        || !in.u32(g.tileHeight) || !in.u32(g.tileXOffset) || !in.u32(g.tileYOffset) || !in.u16(csiz)) {
        return false;
    }
    if (expectedComponents >= 0 && csiz != expectedComponents) {
        error(syntaxError, pos(in.p), "Different number of components in JPX SIZ marker segment");
        faultReported = true;
        return false;
    }
    // Later code keeps coordinates in int, hence the limit of INT32_MAX on width and height. The
    // tile grid must begin at or before the image's corner, and its first tile must reach past
    // that corner, so that no leading tile is empty. The sums are made in 64 bits because an
    // offset plus a tile size can exceed 32.
    if (csiz == 0 || csiz > 16384 || g.width == 0 || g.width > INT32_MAX || g.height > INT32_MAX || g.height == 0 || g.xOffset >= g.width || g.yOffset >= g.height || g.tileWidth == 0
        || g.tileHeight == 0 || g.tileXOffset > g.xOffset || g.tileYOffset > g.yOffset
        || uint64_t(g.xOffset) >= uint64_t(g.tileXOffset) + g.tileWidth || uint64_t(g.yOffset) >= uint64_t(g.tileYOffset) + g.tileHeight) {
        return false;
    }
    // Rounds up so that a partial last tile counts: a width of 1000 with tiles of 256 and no
    // offset gives 1255 / 256 = 4.
    const uint64_t across = (uint64_t(g.width) - g.tileXOffset + g.tileWidth - 1) / g.tileWidth;
    const uint64_t down = (uint64_t(g.height) - g.tileYOffset + g.tileHeight - 1) / g.tileHeight;
    // Dividing instead of multiplying avoids forming a product that might overflow. With 2 rows
    // the limit is 32767, so at most 32766 columns pass.
    if (across == 0 || down == 0 || across >= 65535 / down) {
        error(syntaxError, pos(in.p), "Bad tile count in JPX SIZ marker segment");
        faultReported = true;
        return false;
    }
    g.tilesAcross = static_cast<uint32_t>(across);
    g.tilesDown = static_cast<uint32_t>(down);
    g.numComponents = static_cast<uint32_t>(csiz);
    components.resize(static_cast<size_t>(csiz));
    uint64_t samples = 0;
    for (JPXComponentInfo &c : components) {
        int ssiz;
        if (!in.u8(ssiz) || !in.u8(c.dx) || !in.u8(c.dy) || c.dx == 0 || c.dy == 0) {
            return false;
        }
        // The low seven bits hold the depth minus one and the top bit the sign: 0x07 is 8 bits
        // unsigned, 0x87 is 8 bits signed.
        c.precision = (ssiz & 0x7f) + 1;
        c.isSigned = (ssiz & 0x80) != 0;
        // Samples end up in int32_t, and 31 bits is the most an unsigned sample can have there.
        if (c.precision > 31) {
            return false;
        }
        // Only grid positions that are multiples of dx carry a sample. For a width of 5, an offset
        // of 1 and dx 2 this gives 3 - 1 = 2 samples, those at positions 2 and 4.
        const uint64_t w = static_cast<uint64_t>(ceilDiv(g.width, c.dx) - ceilDiv(g.xOffset, c.dx));
        const uint64_t h = static_cast<uint64_t>(ceilDiv(g.height, c.dy) - ceilDiv(g.yOffset, c.dy));
        samples += w * h;
    }
    if (samples > maxImageSamples || across * down * components.size() > maxTileComponents) {
        error(syntaxError, pos(in.p), "JPX image is too large to decode");
        faultReported = true;
        return false;
    }
    tiles.resize(static_cast<size_t>(across * down));
    // Every rank starts at 0, so the first COD and QCD reach all components.
    defaults.coding.assign(components.size(), JPXCodingStyle());
    defaults.quantization.assign(components.size(), JPXQuantization());
    defaults.roiShift.assign(components.size(), 0);
    defaults.codingSource.assign(components.size(), 0);
    defaults.quantizationSource.assign(components.size(), 0);
    haveSIZ = true;
    return true;
}

// The part that COD and COC have in common. With up to 32 levels there can be 33 resolutions, and
// precinctExps gets an entry for each of them whether or not sizes are given.
bool JPXCodestream::readCodingStyle(Reader &in, JPXCodingStyle &style, bool precincts)
{
    int levels, xcb, ycb, blockStyle, transform;
    if (!in.u8(levels) || !in.u8(xcb) || !in.u8(ycb) || !in.u8(blockStyle) || !in.u8(transform)) {
        return false;
    }
    if (levels > 32 || xcb > 8 || ycb > 8 || transform > 1) {
        return false;
    }
    style.precinctsGiven = precincts;
    style.levels = levels;
    // Stored exponents are offset by 2, so the accepted range of 0 to 8 means block sides of 4 to
    // 1024 samples.
    style.blockWidthExp = xcb + 2;
    style.blockHeightExp = ycb + 2;
    style.blockStyle = blockStyle;
    style.transform = transform;
    for (int r = 0; r <= levels; ++r) {
        // Used when no sizes are given: both exponents are 15, which makes precincts of 32768 by
        // 32768.
        int exps = 0xff;
        if (precincts) {
            if (!in.u8(exps)) {
                return false;
            }
            // Below full resolution the bands halve the precincts.
            if (r > 0 && ((exps & 0x0f) == 0 || (exps >> 4) == 0)) {
                return false;
            }
        }
        style.precinctExps[r] = static_cast<unsigned char>(exps);
    }
    return true;
}

// Order, layers, component transform and marker use belong to the whole tile and are replaced
// outright, whereas the coding style goes to each component only as far as its rank allows.
bool JPXCodestream::readCOD(Reader &in, int /*length*/, JPXTileParams &params, int source)
{
    int scod, order, layers, mct;
    if (!in.u8(scod) || !in.u8(order) || !in.u16(layers) || !in.u8(mct) || order > 4 || layers == 0) {
        return false;
    }
    JPXCodingStyle style;
    if (!readCodingStyle(in, style, scod & 1)) {
        return false;
    }
    params.order = order;
    params.layers = layers;
    params.componentTransform = mct;
    params.sop = scod & 2;
    params.eph = scod & 4;
    // A COD in a tile-part (2) overrides a COC of the main header (1) but leaves alone a component
    // that a COC of the same tile (3) has set, in whichever order the two arrive.
    for (size_t c = 0; c < params.coding.size(); ++c) {
        if (params.codingSource[c] <= source) {
            params.coding[c] = style;
            params.codingSource[c] = static_cast<unsigned char>(source);
        }
    }
    return true;
}

bool JPXCodestream::readCOC(Reader &in, int /*length*/, JPXTileParams &params, int source)
{
    int component, scoc;
    // Component numbers take two bytes once there are more than 256 components. The same rule
    // holds in QCC, RGN and POC.
    const bool wide = components.size() > 256;
    if (!(wide ? in.u16(component) : in.u8(component)) || component >= static_cast<int>(components.size()) || !in.u8(scoc)) {
        return false;
    }
    JPXCodingStyle style;
    if (!readCodingStyle(in, style, scoc & 1)) {
        return false;
    }
    params.coding[component] = style;
    params.codingSource[component] = static_cast<unsigned char>(source);
    return true;
}

// count is the number of bytes left for the steps after the segment's fixed fields. Steps are
// stored in one form whatever the style: the exponent from bit 11 up and the mantissa in the low
// 11 bits, so setUpBands() need not know how they were written.
bool JPXCodestream::readQuantSteps(Reader &in, int count, JPXQuantization &q)
{
    int sq;
    if (!in.u8(sq)) {
        return false;
    }
    q.style = sq & 0x1f;
    q.guardBits = sq >> 5;
    q.steps.clear();
    if (q.style == 0) {
        if (count <= 0) {
            return false;
        }
        for (int i = 0; i < count; ++i) {
            int v;
            if (!in.u8(v)) {
                return false;
            }
            // Without quantization there is only an exponent, in the top five bits of a byte. 0x48
            // gives exponent 9, stored as 9 << 11 with mantissa 0.
            q.steps.push_back(static_cast<uint16_t>((v >> 3) << 11));
        }
    } else if (q.style == 1 || q.style == 2) {
        // Style 1 carries a single step, from which setUpBands() derives those of the other bands.
        // Style 2 lists them all at two bytes each.
        const int n = q.style == 1 ? 1 : count / 2;
        if (n <= 0) {
            return false;
        }
        for (int i = 0; i < n; ++i) {
            int v;
            if (!in.u16(v)) {
                return false;
            }
            q.steps.push_back(static_cast<uint16_t>(v));
        }
    } else {
        return false;
    }
    return true;
}

bool JPXCodestream::readQCD(Reader &in, int length, JPXTileParams &params, int source)
{
    JPXQuantization q;
    // The 3 bytes taken off are the length field and the style byte. QCC takes off one or two more
    // for the component number.
    if (!readQuantSteps(in, length - 3, q)) {
        return false;
    }
    for (size_t c = 0; c < params.quantization.size(); ++c) {
        if (params.quantizationSource[c] <= source) {
            params.quantization[c] = q;
            params.quantizationSource[c] = static_cast<unsigned char>(source);
        }
    }
    return true;
}

bool JPXCodestream::readQCC(Reader &in, int length, JPXTileParams &params, int source)
{
    int component;
    const bool wide = components.size() > 256;
    if (!(wide ? in.u16(component) : in.u8(component)) || component >= static_cast<int>(components.size())) {
        return false;
    }
    JPXQuantization q;
    if (!readQuantSteps(in, length - (wide ? 5 : 4), q)) {
        return false;
    }
    params.quantization[component] = q;
    params.quantizationSource[component] = static_cast<unsigned char>(source);
    return true;
}

// There is no ranking here. The last RGN for a component wins, which gives the tile precedence
// because its segments act on its own copy after the defaults were copied.
bool JPXCodestream::readRGN(Reader &in, int /*length*/, JPXTileParams &params)
{
    int component, style, shift;
    const bool wide = components.size() > 256;
    if (!(wide ? in.u16(component) : in.u8(component)) || component >= static_cast<int>(components.size()) || !in.u8(style) || !in.u8(shift)
        || style != 0) {
        return false;
    }
    params.roiShift[component] = shift;
    return true;
}

bool JPXCodestream::readPOC(Reader &in, int /*length*/, JPXTileParams &params)
{
    const bool wide = components.size() > 256;
    // The fixed fields take five bytes and the two component numbers one or two bytes each, which
    // makes 7 or 9. Leftover bytes shorter than an entry are ignored.
    const size_t entrySize = wide ? 9 : 7;
    if (in.remaining() < entrySize) {
        return false;
    }
    while (in.remaining() >= entrySize) {
        JPXProgression prog;
        int layerEnd, compStart, compEnd;
        if (!in.u8(prog.resolutionStart) || !(wide ? in.u16(compStart) : in.u8(compStart)) || !in.u16(layerEnd) || !in.u8(prog.resolutionEnd)
            || !(wide ? in.u16(compEnd) : in.u8(compEnd)) || !in.u8(prog.order) || prog.order > 4) {
            return false;
        }
        // One byte cannot express an end of 256, so 0 stands for it in the short form.
        if (compEnd == 0 && !wide) {
            compEnd = 256;
        }
        prog.componentStart = compStart;
        // Ends are exclusive and may be set generously by the stream. They are cut to what can
        // exist: the component count here, and 33 resolutions for 32 levels below.
        prog.componentEnd = std::min(compEnd, static_cast<int>(components.size()));
        prog.layerEnd = layerEnd;
        prog.resolutionEnd = std::min(prog.resolutionEnd, 33);
        params.progressions.push_back(prog);
    }
    return true;
}


// Parses a tile-part's header, notes where its packet data lie and leaves in.p at the end of the
// part. sot is the address of the SOT marker's 0xFF, since psot is counted from there and not from
// behind the segment.
bool JPXCodestream::readTilePart(Reader &in, const unsigned char *sot)
{
    int length, isot, tpsot, tnsot;
    uint32_t psot;
    if (!in.u16(length) || length != 10 || !in.u16(isot) || !in.u32(psot) || !in.u8(tpsot) || !in.u8(tnsot)) {
        error(syntaxError, pos(in.p), "Error in JPX SOT marker segment");
        return false;
    }
    // The first tile-part to arrive for a tile must carry number 0. Parts are later joined in the
    // order of arrival.
    if (isot >= static_cast<int>(tiles.size()) || (!tiles[static_cast<size_t>(isot)].initialized && tpsot != 0)) {
        error(syntaxError, pos(in.p), "Weird tile index in JPX stream");
        return false;
    }
    JPXTileRecord &tile = tiles[static_cast<size_t>(isot)];
    if (!tile.initialized) {
        // Copied only now, when the main header is complete. Later tile-parts of the tile go on
        // changing the same copy.
        tile.params = defaults;
        tile.initialized = true;
    }
    // A tile-part of length 0 runs to the end of the codestream, before
    // its EOC marker.
    // A tile-part holds at least its SOT segment and an SOD marker.
    if (psot != 0 && psot < 14) {
        error(syntaxError, pos(in.p), "Error in JPX SOT marker segment");
        return false;
    }
    // A psot that reaches past the data is cut to their end. The smallest psot accepted, 14, still
    // lies behind the 12 bytes of the SOT segment, so partEnd cannot come before in.p.
    const unsigned char *partEnd = in.end;
    if (psot != 0 && psot < static_cast<size_t>(in.end - sot)) {
        partEnd = sot + psot;
    } else if (psot == 0 && in.end - in.p >= 2 && in.end[-2] == 0xff && in.end[-1] == markerEOC) {
        // Leaves the EOC outside the part, where readMainHeader() looks for it next.
        partEnd = in.end - 2;
    }
    Reader part(in.p, partEnd);
    for (;;) {
        int code;
        if (!part.nextMarker(code)) {
            error(syntaxError, pos(part.p), "Error in JPX tile-part codestream");
            return false;
        }
        if (code == markerSOD) {
            break;
        }
        const unsigned char *markerPos = part.p - 2;
        if (hasNoSegment(code)) {
            error(syntaxError, pos(markerPos), "Unknown marker segment {0:02x} in JPX tile-part stream", code);
            // With no length to skip by, the search simply resumes behind the marker.
            continue;
        }
        const char *segmentError = segmentErrorMessage(code);
        if (!segmentError) {
            segmentError = "Error in JPX tile-part codestream";
        }
        int segmentLength;
        if (!part.u16(segmentLength) || segmentLength < 2 || part.remaining() < static_cast<size_t>(segmentLength - 2)) {
            error(syntaxError, pos(part.p), "{0:s}", segmentError);
            return false;
        }
        Reader segment(part.p, part.p + (segmentLength - 2));
        part.p += segmentLength - 2;
        bool ok = true;
        switch (code) {
        case markerCOD:
            // Ranks 2 and 3 lie above those of the main header, so the tile's settings win over
            // the copied ones.
            ok = readCOD(segment, segmentLength, tile.params, 2);
            break;
        case markerCOC:
            ok = readCOC(segment, segmentLength, tile.params, 3);
            break;
        case markerQCD:
            ok = readQCD(segment, segmentLength, tile.params, 2);
            break;
        case markerQCC:
            ok = readQCC(segment, segmentLength, tile.params, 3);
            break;
        case markerRGN:
            ok = readRGN(segment, segmentLength, tile.params);
            break;
        case markerPOC:
            // A tile's first POC replaces the progressions copied from the main header. Further
            // ones, also in later tile-parts, are appended to it.
            if (!tile.ownProgressions) {
                tile.params.progressions.clear();
                tile.ownProgressions = true;
            }
            ok = readPOC(segment, segmentLength, tile.params);
            break;
        case markerPPT:
            error(unimplementedFeature, -1, "Got a JPX PPT segment");
            break;
        case markerPLT:
        case markerCOM:
            break;
        default:
            error(syntaxError, pos(markerPos), "Unknown marker segment {0:02x} in JPX tile-part stream", code);
            break;
        }
        if (!ok) {
            error(syntaxError, pos(markerPos), "{0:s}", segmentError);
            return false;
        }
    }
    // part.p stands just behind SOD, so this covers packet data only. The bytes are not copied.
    tile.parts.push_back({ part.p, static_cast<size_t>(partEnd - part.p) });
    in.p = partEnd;
    return true;
}

// Computes the tile's rectangle on the reference grid and in each component, then builds the
// bands. Tiles are numbered row by row. The cell is clipped to the image: with a width of 1000 and
// tiles of 256, the fourth spans 768 to 1000 and not 1024.
bool JPXCodestream::setUpTile(JPXTileRecord &tile, int index)
{
    const JPXImageGeometry &g = geometry;
    const uint64_t tx = static_cast<uint64_t>(index) % g.tilesAcross;
    const uint64_t ty = static_cast<uint64_t>(index) / g.tilesAcross;
    tile.x0 = static_cast<int>(std::max<uint64_t>(g.xOffset, g.tileXOffset + tx * g.tileWidth));
    tile.y0 = static_cast<int>(std::max<uint64_t>(g.yOffset, g.tileYOffset + ty * g.tileHeight));
    tile.x1 = static_cast<int>(std::min<uint64_t>(g.width, g.tileXOffset + (tx + 1) * g.tileWidth));
    tile.y1 = static_cast<int>(std::min<uint64_t>(g.height, g.tileYOffset + (ty + 1) * g.tileHeight));
    tile.components.clear();
    tile.components.resize(components.size());
    // The limits on precincts and blocks apply to one tile over all its components, so the counts
    // restart here and not in setUpBands().
    tilePrecincts = 0;
    tileBlocks = 0;
    for (size_t c = 0; c < components.size(); ++c) {
        JPXTileComponent &tc = tile.components[c];
        const JPXComponentInfo &info = components[c];
        tc.x0 = static_cast<int>(ceilDiv(static_cast<uint32_t>(tile.x0), info.dx));
        tc.y0 = static_cast<int>(ceilDiv(static_cast<uint32_t>(tile.y0), info.dy));
        tc.x1 = static_cast<int>(ceilDiv(static_cast<uint32_t>(tile.x1), info.dx));
        tc.y1 = static_cast<int>(ceilDiv(static_cast<uint32_t>(tile.y1), info.dy));
        if (!setUpBands(tc, tile.params.coding[c], tile.params.quantization[c], info)) {
            return false;
        }
    }
    return true;
}

// Builds resolutions from the lowest up. Resolution 0 has only the LL band; each further one has
// HL, LH and HH. Precincts and blocks are placed on grids anchored at coordinate 0 and not at the
// tile's corner, so the first ones in a row or column may be partial.
bool JPXCodestream::setUpBands(JPXTileComponent &tc, const JPXCodingStyle &cs, const JPXQuantization &q, const JPXComponentInfo &info)
{
    const int levels = cs.levels;
    tc.resolutions.resize(static_cast<size_t>(levels) + 1);
    // Extra bits of range by orientation, in the order LL, HL, LH, HH: one for each direction
    // filtered high-pass.
    static const int gains[4] = { 0, 1, 1, 2 };
    for (int r = 0; r <= levels; ++r) {
        JPXResolutionLevel &res = tc.resolutions[static_cast<size_t>(r)];
        // In 64 bits, because 32 levels call for a shift by 32.
        const int64_t scale = int64_t(1) << (levels - r);
        res.x0 = static_cast<int>(ceilDiv(tc.x0, scale));
        res.y0 = static_cast<int>(ceilDiv(tc.y0, scale));
        res.x1 = static_cast<int>(ceilDiv(tc.x1, scale));
        res.y1 = static_cast<int>(ceilDiv(tc.y1, scale));
        res.precinctWidthExp = cs.precinctExps[r] & 0x0f;
        res.precinctHeightExp = cs.precinctExps[r] >> 4;
        const int64_t pw = int64_t(1) << res.precinctWidthExp;
        const int64_t ph = int64_t(1) << res.precinctHeightExp;
        // Counts the grid cells touched. For x from 100 to 300 and a width of 128 that is 3 - 0 =
        // 3. An empty resolution has no precincts and so no packets.
        res.precinctsAcross = res.x1 > res.x0 ? static_cast<int>(ceilDiv(res.x1, pw) - floorDiv(res.x0, pw)) : 0;
        res.precinctsDown = res.y1 > res.y0 ? static_cast<int>(ceilDiv(res.y1, ph) - floorDiv(res.y0, ph)) : 0;
        const size_t precincts = static_cast<size_t>(res.precinctsAcross) * static_cast<size_t>(res.precinctsDown);
        tilePrecincts += precincts;
        // Tested before the resize, so that a stream with tiny precincts cannot make it allocate
        // without bound.
        if (tilePrecincts > maxTilePrecincts) {
            error(syntaxError, -1, "JPX image is too large to decode");
            return false;
        }
        res.precincts.resize(precincts);

        res.numBands = r == 0 ? 1 : 3;
        // The number of decompositions behind the band. Resolutions 0 and 1 come from the same
        // split and share it: with 5 levels the values are 5, 5, 4, 3, 2, 1.
        const int nb = r == 0 ? levels : levels - r + 1;
        const int64_t bandScale = int64_t(1) << nb;
        const JPXResolutionLevel *lower = r > 0 ? &tc.resolutions[static_cast<size_t>(r) - 1] : nullptr;
        // Code-blocks do not cross the precincts, which the bands halve.
        const int split = r == 0 ? 0 : 1;
        // The subtraction cannot go below 0, since readCodingStyle() refuses an exponent of 0
        // above the lowest resolution.
        const int cbw = std::min(cs.blockWidthExp, res.precinctWidthExp - split);
        const int cbh = std::min(cs.blockHeightExp, res.precinctHeightExp - split);
        for (int b = 0; b < res.numBands; ++b) {
            JPXBand &band = res.bands[b];
            band.orientation = r == 0 ? 0 : b + 1;
            const int xob = (band.orientation == 1 || band.orientation == 3) ? 1 : 0;
            const int yob = (band.orientation == 2 || band.orientation == 3) ? 1 : 0;
            // High-pass samples sit half a band step off the low-pass ones. For x from 0 to 5 and
            // one decomposition, the low band gets ceil(5/2) = 3 columns and the high band
            // ceil(4/2) - ceil(-1/2) = 2, together 5 again.
            const int64_t half = r == 0 ? 0 : bandScale / 2;
            band.x0 = static_cast<int>(ceilDiv(tc.x0 - half * xob, bandScale));
            band.y0 = static_cast<int>(ceilDiv(tc.y0 - half * yob, bandScale));
            band.x1 = static_cast<int>(ceilDiv(tc.x1 - half * xob, bandScale));
            band.y1 = static_cast<int>(ceilDiv(tc.y1 - half * yob, bandScale));
            // Where the band begins in the component's sample array: the high-pass bands lie to
            // the right of and below the area of the next lower resolution, as the inverse wavelet
            // takes them. lower is null only for resolution 0, whose LL band has both offsets 0.
            band.arrayX = xob ? lower->x1 - lower->x0 : 0;
            band.arrayY = yob ? lower->y1 - lower->y0 : 0;

            // Steps are listed with LL first and then three per resolution, so the HL band of
            // resolution 2 has index 3 * 1 + 0 + 1 = 4.
            const size_t stepIndex = r == 0 ? 0 : static_cast<size_t>(3 * (r - 1) + b + 1);
            int exponent;
            int mantissa;
            if (q.style == 1) {
                if (q.steps.empty()) {
                    return false;
                }
                // Derived steps lose one from the exponent for each resolution above 1. A stored
                // exponent of 10 stays 10 for resolutions 0 and 1 and is 8 for resolution 3. The
                // mantissa is shared.
                exponent = std::max(0, (q.steps[0] >> 11) - (r == 0 ? 0 : r - 1));
                mantissa = q.steps[0] & 0x7ff;
            } else {
                if (stepIndex >= q.steps.size()) {
                    error(syntaxError, -1, "Wrong index for quantSteps in inverseTransformLevel in JPX stream");
                    return false;
                }
                exponent = q.steps[stepIndex] >> 11;
                mantissa = q.steps[stepIndex] & 0x7ff;
            }
            // Counts the bit planes before a block's own empty ones are taken off: 2 guard bits
            // and exponent 9 give 10.
            band.magnitudeBits = q.guardBits + exponent - 1;
            // The step is relative to the band's nominal range. For 8-bit samples in HL with
            // exponent 9 and mantissa 0 it is 2^(8 + 1 - 9) = 1, and with mantissa 1024 it is 1.5.
            // Only the irreversible path uses it.
            band.stepSize = static_cast<float>((1.0 + mantissa / 2048.0) * std::ldexp(1.0, info.precision + gains[band.orientation] - exponent));

            for (int py = 0; py < res.precinctsDown; ++py) {
                for (int px = 0; px < res.precinctsAcross; ++px) {
                    JPXPrecinctBand &pb = res.precincts[static_cast<size_t>(py) * res.precinctsAcross + px].bands[b];
                    int64_t rx0 = (floorDiv(res.x0, pw) + px) * pw;
                    int64_t ry0 = (floorDiv(res.y0, ph) + py) * ph;
                    int64_t rx1 = rx0 + pw;
                    int64_t ry1 = ry0 + ph;
                    // From resolution to band coordinates. The halving is exact, because above
                    // resolution 0 precinct sides are even.
                    if (r > 0) {
                        rx0 >>= 1;
                        ry0 >>= 1;
                        rx1 >>= 1;
                        ry1 >>= 1;
                    }
                    rx0 = std::max<int64_t>(rx0, band.x0);
                    ry0 = std::max<int64_t>(ry0, band.y0);
                    rx1 = std::min<int64_t>(rx1, band.x1);
                    ry1 = std::min<int64_t>(ry1, band.y1);
                    if (rx1 <= rx0 || ry1 <= ry0) {
                        // The precinct may still have blocks in the other bands, and its packets
                        // exist even if it has none at all.
                        continue;
                    }
                    const int64_t bw = int64_t(1) << cbw;
                    const int64_t bh = int64_t(1) << cbh;
                    const int64_t bx0 = floorDiv(rx0, bw);
                    const int64_t by0 = floorDiv(ry0, bh);
                    pb.blocksAcross = static_cast<int>(ceilDiv(rx1, bw) - bx0);
                    pb.blocksDown = static_cast<int>(ceilDiv(ry1, bh) - by0);
                    tileBlocks += static_cast<size_t>(pb.blocksAcross) * static_cast<size_t>(pb.blocksDown);
                    if (tileBlocks > maxTileBlocks) {
                        error(syntaxError, -1, "JPX image is too large to decode");
                        return false;
                    }
                    pb.blocks.reserve(static_cast<size_t>(pb.blocksAcross) * static_cast<size_t>(pb.blocksDown));
                    for (int j = 0; j < pb.blocksDown; ++j) {
                        for (int i = 0; i < pb.blocksAcross; ++i) {
                            // Blocks are added row by row, so the position in pb.blocks is also
                            // the leaf number in both tag trees. Changing this order would break
                            // readPacket().
                            JPXBlock block;
                            block.x0 = static_cast<int>(std::max(rx0, (bx0 + i) * bw));
                            block.y0 = static_cast<int>(std::max(ry0, (by0 + j) * bh));
                            block.x1 = static_cast<int>(std::min(rx1, (bx0 + i + 1) * bw));
                            block.y1 = static_cast<int>(std::min(ry1, (by0 + j + 1) * bh));
                            // An index and not a pointer, since band.blocks still grows while
                            // further precincts are added.
                            pb.blocks.push_back(static_cast<int>(band.blocks.size()));
                            band.blocks.push_back(std::move(block));
                        }
                    }
                    pb.inclusion.build(pb.blocksAcross, pb.blocksDown);
                    pb.zeroBitPlanes.build(pb.blocksAcross, pb.blocksDown);
                }
            }
        }
    }
    return true;
}

namespace {

// A new codeword segment of a block: every pass terminated, the bypass
// mode's alternation of ten first passes, then two raw and one arithmetic
// coded, or one segment for all passes.
JPXSegment newSegment(const JPXBlock &block, int blockStyle)
{
    JPXSegment segment;
    if (blockStyle & jpxTerminateAll) {
        segment.maxPasses = 1;
    } else if (blockStyle & jpxBypass) {
        // The maximum of the segment before tells where the alternation stands, giving 10, 2, 1,
        // 2, 1 and so on. The arithmetic coded segments are those of 10 and 1.
        if (block.segments.empty()) {
            segment.maxPasses = 10;
        } else {
            const int previous = block.segments.back().maxPasses;
            segment.maxPasses = (previous == 1 || previous == 10) ? 2 : 1;
        }
    } else {
        segment.maxPasses = 109;
    }
    return segment;
}

// One precinct in a position-driven progression. The key holds the loop variables from the
// outermost to the innermost, so that sorting replaces nested loops over the reference grid.
struct PacketPosition
{
    uint64_t key[4];
    int component;
    int resolution;
    int precinct;
};

} // namespace

// Walks the tile's progressions and reads each packet at most once. Running out of data between
// two packets is not an error: the walk ends and the blocks keep the passes they have. Running out
// inside a packet fails.
bool JPXCodestream::readPackets(JPXTileRecord &tile)
{
    const unsigned char *begin = nullptr;
    const unsigned char *end = nullptr;
    // A packet sequence may continue across tile-parts, so several parts are joined into one
    // buffer, while a single part is read in place.
    if (tile.parts.size() == 1) {
        begin = tile.parts[0].data;
        end = begin + tile.parts[0].length;
    } else if (tile.parts.size() > 1) {
        std::vector<unsigned char> joined;
        for (const JPXTileRecord::Part &part : tile.parts) {
            joined.insert(joined.end(), part.data, part.data + part.length);
        }
        // Kept in a member because the blocks' chunks point into it and are decoded only after
        // this method has returned.
        joinedParts.push_back(std::move(joined));
        begin = joinedParts.back().data();
        end = begin + joinedParts.back().size();
    }
    PacketReader packets(begin, end);
    const JPXTileParams &params = tile.params;
    const int numComponents = static_cast<int>(tile.components.size());

    int maxResolutions = 0;
    // For each component, resolution and precinct, the number of layers read so far. Progressions
    // may overlap, and this is how a packet named twice is recognized.
    std::vector<std::vector<std::vector<int>>> layersDone(static_cast<size_t>(numComponents));
    for (int c = 0; c < numComponents; ++c) {
        const JPXTileComponent &tc = tile.components[static_cast<size_t>(c)];
        maxResolutions = std::max(maxResolutions, static_cast<int>(tc.resolutions.size()));
        layersDone[static_cast<size_t>(c)].resize(tc.resolutions.size());
        for (size_t r = 0; r < tc.resolutions.size(); ++r) {
            layersDone[static_cast<size_t>(c)][r].assign(tc.resolutions[r].precincts.size(), 0);
        }
    }
    std::vector<JPXProgression> progressions = params.progressions;
    // Without a POC one progression in the order given by COD covers everything.
    if (progressions.empty()) {
        progressions.push_back({ params.layers, 0, maxResolutions, 0, numComponents, params.order });
    }

    // Reads one packet unless it was read before or the data are used up.
    // Every packet takes at least one byte; the steps through progressions
    // that name no new packets are limited in proportion, so that a stream
    // cannot make the walk endless.
    bool finished = false;
    // A tile with 1000 bytes of packets gets 16000 + 1048576 steps.
    size_t steps = 16 * packets.remaining() + (size_t(1) << 20);
    const auto step = [&]() {
        if (steps == 0) {
            finished = true;
        } else {
            --steps;
        }
        return !finished;
    };
    // Returns false only for a damaged packet. True also covers packets that do not exist, that
    // were read before, or that the data no longer reach; in the last case finished ends the
    // loops.
    const auto packet = [&](int c, int r, int p, int l) {
        if (!step()) {
            return true;
        }
        JPXTileComponent &tc = tile.components[static_cast<size_t>(c)];
        if (r >= static_cast<int>(tc.resolutions.size()) || p >= static_cast<int>(tc.resolutions[static_cast<size_t>(r)].precincts.size())) {
            return true;
        }
        int &done = layersDone[static_cast<size_t>(c)][static_cast<size_t>(r)][static_cast<size_t>(p)];
        if (l < done) {
            return true;
        }
        if (packets.atEnd()) {
            finished = true;
            return true;
        }
        // Every progression starts at layer 0 and counts up, so l equals done here and a
        // precinct's layers are read without gaps, as the state of its tag trees requires.
        done = l + 1;
        return readPacket(packets, params, tc.resolutions[static_cast<size_t>(r)], p, l, params.coding[static_cast<size_t>(c)].blockStyle);
    };
    // Components may have different numbers of levels, so a resolution that one of them lacks
    // counts as empty.
    const auto precinctCount = [&](int c, int r) {
        const JPXTileComponent &tc = tile.components[static_cast<size_t>(c)];
        return r < static_cast<int>(tc.resolutions.size()) ? static_cast<int>(tc.resolutions[static_cast<size_t>(r)].precincts.size()) : 0;
    };

    for (const JPXProgression &prog : progressions) {
        if (finished) {
            break;
        }
        const int layerEnd = std::min(prog.layerEnd, params.layers);
        const int cEnd = std::min(prog.componentEnd, numComponents);
        const int rEnd = std::min(prog.resolutionEnd, maxResolutions);
        // Orders 0 and 1 differ only in whether the layer or the resolution is the outer loop, so
        // they share one nest with the roles swapped.
        if (prog.order == 0 || prog.order == 1) {
            const bool layerFirst = prog.order == 0;
            const int outerEnd = layerFirst ? layerEnd : rEnd;
            const int innerEnd = layerFirst ? rEnd : layerEnd;
            for (int outer = layerFirst ? 0 : prog.resolutionStart; outer < outerEnd && !finished; ++outer) {
                for (int inner = layerFirst ? prog.resolutionStart : 0; inner < innerEnd && !finished; ++inner) {
                    const int l = layerFirst ? outer : inner;
                    const int r = layerFirst ? inner : outer;
                    // Charges a step per component as well, so that combinations without precincts
                    // also use up the budget.
                    for (int c = prog.componentStart; c < cEnd && step(); ++c) {
                        for (int p = 0, n = precinctCount(c, r); p < n && !finished; ++p) {
                            if (!packet(c, r, p, l)) {
                                return false;
                            }
                        }
                    }
                }
            }
            continue;
        }
        // Position-driven orders visit each precinct at the reference-grid
        // position of its top-left corner (or the tile's, for the first).
        std::vector<PacketPosition> positions;
        for (int c = prog.componentStart; c < cEnd; ++c) {
            const JPXTileComponent &tc = tile.components[static_cast<size_t>(c)];
            const JPXComponentInfo &info = components[static_cast<size_t>(c)];
            const int levels = static_cast<int>(tc.resolutions.size()) - 1;
            for (int r = prog.resolutionStart; r < std::min(rEnd, levels + 1); ++r) {
                const JPXResolutionLevel &res = tc.resolutions[static_cast<size_t>(r)];
                const int levelno = levels - r;
                for (int p = 0; p < static_cast<int>(res.precincts.size()); ++p) {
                    const int64_t i = p % res.precinctsAcross;
                    const int64_t j = p / res.precinctsAcross;
                    // The precinct's corner in its resolution, then scaled up to the reference
                    // grid. The second precinct, 128 wide, of a resolution starting at 0, two
                    // levels below full size and with dx 2, lies at (128 << 2) * 2 = 1024.
                    const int64_t prx = (floorDiv(res.x0, int64_t(1) << res.precinctWidthExp) + i) << res.precinctWidthExp;
                    const int64_t pry = (floorDiv(res.y0, int64_t(1) << res.precinctHeightExp) + j) << res.precinctHeightExp;
                    const uint64_t x = static_cast<uint64_t>(std::max<int64_t>(tile.x0, (prx << levelno) * info.dx));
                    const uint64_t y = static_cast<uint64_t>(std::max<int64_t>(tile.y0, (pry << levelno) * info.dy));
                    PacketPosition pos { {}, c, r, p };
                    const uint64_t cc = static_cast<uint64_t>(c);
                    const uint64_t rr = static_cast<uint64_t>(r);
                    // Order 2 puts the resolution first, order 3 the position, and the remaining
                    // one, 4, the component. The row always comes before the column.
                    if (prog.order == 2) {
                        pos.key[0] = rr, pos.key[1] = y, pos.key[2] = x, pos.key[3] = cc;
                    } else if (prog.order == 3) {
                        pos.key[0] = y, pos.key[1] = x, pos.key[2] = cc, pos.key[3] = rr;
                    } else {
                        pos.key[0] = cc, pos.key[1] = y, pos.key[2] = x, pos.key[3] = rr;
                    }
                    positions.push_back(pos);
                }
            }
        }
        // Stable, so that entries with equal keys would stay in the order they were generated.
        std::stable_sort(positions.begin(), positions.end(), [](const PacketPosition &a, const PacketPosition &b) {
            return std::tie(a.key[0], a.key[1], a.key[2], a.key[3]) < std::tie(b.key[0], b.key[1], b.key[2], b.key[3]);
        });
        for (const PacketPosition &position : positions) {
            if (finished) {
                break;
            }
            // In all three position-driven orders the layer is the innermost loop.
            for (int l = 0; l < layerEnd && !finished; ++l) {
                if (!packet(position.component, position.resolution, position.precinct, l)) {
                    return false;
                }
            }
        }
    }
    return true;
}

// Reads one packet: first the header for all blocks of the precinct, then the bodies of the
// included blocks in the same order. Header results are parked in newPasses and newLength until
// the bodies are taken. The pointers in included stay valid because no blocks are added once
// setUpBands() is done.
bool JPXCodestream::readPacket(PacketReader &in, const JPXTileParams &params, JPXResolutionLevel &res, int precinct, int layer, int blockStyle)
{
    const auto fail = [&]() {
        error(syntaxError, pos(in.p), "Error in JPX stream");
        return false;
    };
    if (params.sop) {
        // Marker, length and packet number, six bytes together. The number is not examined.
        in.skipMarker(markerSOP, 6);
    }
    in.startHeader();
    included.clear();
    int present;
    // A 0 bit means an empty packet. Its header must still be brought to a byte boundary by
    // endHeader() below.
    if (!in.bit(present)) {
        return fail();
    }
    JPXPrecinct &prec = res.precincts[static_cast<size_t>(precinct)];
    if (present) {
        for (int b = 0; b < res.numBands; ++b) {
            JPXPrecinctBand &pb = prec.bands[b];
            JPXBand &band = res.bands[b];
            for (size_t k = 0; k < pb.blocks.size(); ++k) {
                JPXBlock &block = band.blocks[static_cast<size_t>(pb.blocks[k])];
                bool isIncluded;
                // Until a block first appears, the tag tree tells whether its first layer is below
                // layer + 1, that is, whether it starts by now. Afterwards one plain bit per
                // packet is enough.
                if (!block.seen) {
                    if (!decodeTagTree(pb.inclusion, static_cast<int>(k), layer + 1, in, isIncluded)) {
                        return fail();
                    }
                } else {
                    int bit;
                    if (!in.bit(bit)) {
                        return fail();
                    }
                    isIncluded = bit;
                }
                if (!isIncluded) {
                    continue;
                }
                if (!block.seen) {
                    // Raises the threshold until the value is known. For 3 empty planes the answer
                    // is no at 1, 2 and 3 and yes at 4, hence the 1 subtracted below. The upper
                    // limit ends the loop on damaged data.
                    int threshold = 1;
                    for (;; ++threshold) {
                        bool below;
                        if (threshold > 74 || !decodeTagTree(pb.zeroBitPlanes, static_cast<int>(k), threshold, in, below)) {
                            return fail();
                        }
                        if (below) {
                            break;
                        }
                    }
                    block.zeroBitPlanes = threshold - 1;
                    block.seen = true;
                }
                int passes;
                int bit;
                uint32_t v;
                // The pass count has a prefix code: 0 is 1 pass, 10 is 2, 11 with two more bits is
                // 3 to 5, 1111 with five more is 6 to 36, and nine 1 bits with seven more are 37
                // to 164. The bits 1111 00010 therefore mean 6 + 2 = 8 passes.
                if (!in.bit(bit)) {
                    return fail();
                }
                if (!bit) {
                    passes = 1;
                } else if (!in.bit(bit)) {
                    return fail();
                } else if (!bit) {
                    passes = 2;
                } else if (!in.bits(2, v)) {
                    return fail();
                } else if (v < 3) {
                    passes = 3 + static_cast<int>(v);
                } else if (!in.bits(5, v)) {
                    return fail();
                } else if (v < 31) {
                    passes = 6 + static_cast<int>(v);
                } else if (!in.bits(7, v)) {
                    return fail();
                } else {
                    passes = 37 + static_cast<int>(v);
                }
                // Each 1 bit widens the block's length fields by one bit. The width starts at 3
                // and carries over to later packets, so it must not be reset here.
                for (;;) {
                    if (!in.bit(bit)) {
                        return fail();
                    }
                    if (!bit) {
                        break;
                    }
                    if (++block.lblock > 31) {
                        return fail();
                    }
                }
                int totalPasses = passes;
                for (const JPXSegment &segment : block.segments) {
                    totalPasses += segment.passes;
                }
                if (totalPasses > maxPassesPerBlock) {
                    return fail();
                }
                // A segment left unfinished by an earlier packet goes on taking passes; a new one
                // is begun only when the last is full.
                if (block.segments.empty() || block.segments.back().passes == block.segments.back().maxPasses) {
                    block.segments.push_back(newSegment(block, blockStyle));
                }
                for (;;) {
                    // Fetched anew in each round, because the push_back below may move the
                    // segments.
                    JPXSegment &segment = block.segments.back();
                    // Spreads the new passes over as many segments as needed, each with its own
                    // length. In bypass mode, a block that has 9 passes and gets 4 more puts 1
                    // into the first segment, 2 into a raw one and 1 into the next.
                    segment.newPasses = std::min(segment.maxPasses - segment.passes, passes);
                    // More passes get a wider length field: with lblock 3, five passes take 3 + 2
                    // = 5 bits.
                    const int lengthBits = block.lblock + floorLog2(segment.newPasses);
                    if (lengthBits > 31 || !in.bits(lengthBits, v) || v > INT32_MAX) {
                        return fail();
                    }
                    segment.newLength = static_cast<int>(v);
                    passes -= segment.newPasses;
                    if (passes <= 0) {
                        break;
                    }
                    block.segments.push_back(newSegment(block, blockStyle));
                }
                included.push_back(&block);
            }
        }
    }
    if (!in.endHeader()) {
        return fail();
    }
    if (params.eph) {
        in.skipMarker(markerEPH, 2);
    }
    for (JPXBlock *block : included) {
        for (JPXSegment &segment : block->segments) {
            // Segments finished in earlier packets have nothing new and are passed over.
            if (segment.newPasses == 0 && segment.newLength == 0) {
                continue;
            }
            if (static_cast<size_t>(segment.newLength) > in.remaining()) {
                return fail();
            }
            if (segment.newLength > 0) {
                // Only the address is kept. A segment continued over several packets is spread
                // over several chunks, and its total length says how many of their bytes belong to
                // it.
                block->chunks.push_back({ in.p, segment.newLength });
                in.p += segment.newLength;
            }
            segment.passes += segment.newPasses;
            segment.length += segment.newLength;
            // Cleared so that the next packet does not count these passes again.
            segment.newPasses = 0;
            segment.newLength = 0;
        }
    }
    return true;
}

// Decodes a component's blocks straight into their places in the array that the inverse wavelet
// works on. Reversible components go to tc.samples, the others to floatSamples, which is not
// touched otherwise.
void JPXCodestream::decodeBlocks(JPXTileComponent &tc, const JPXCodingStyle &cs, int roiShift, float *floatSamples)
{
    const size_t stride = static_cast<size_t>(tc.width());
    const bool reversible = cs.transform == 1;
    for (JPXResolutionLevel &res : tc.resolutions) {
        for (int b = 0; b < res.numBands; ++b) {
            JPXBand &band = res.bands[b];
            // Coefficients carry one extra bit below the last plane, so each unit is worth half a
            // step.
            const float scale = band.stepSize * 0.5f;
            for (JPXBlock &block : band.blocks) {
                if (block.segments.empty()) {
                    continue;
                }
                // Blocks with more bit planes than the decoder holds stay 0.
                const int bitPlanes = band.magnitudeBits - block.zeroBitPlanes + roiShift;
                // A band with 10 magnitude bits and a block with 3 empty planes leave 7 to decode.
                // Testing the shift by itself as well keeps the shift of 1 by roiShift below
                // within 32 bits.
                if (bitPlanes > maxBitPlanes || roiShift > maxBitPlanes) {
                    continue;
                }
                // A wrong symbol is only a warning, given once per codestream object. The
                // coefficients are used all the same.
                if (!blockDecoder.decode(block, band.orientation, cs.blockStyle, bitPlanes) && !segmentSymbolWarned) {
                    error(syntaxWarning, -1, "Missing or invalid segmentation symbol in JPX stream");
                    segmentSymbolWarned = true;
                }
                const int w = block.width();
                const int h = block.height();
                // The block's place within the band plus the band's place within the component's
                // array.
                const size_t x = static_cast<size_t>(band.arrayX + block.x0 - band.x0);
                const size_t y = static_cast<size_t>(band.arrayY + block.y0 - band.y0);
                const int32_t threshold = roiShift > 0 ? int32_t(1) << roiShift : 0;
                for (int j = 0; j < h; ++j) {
                    const size_t offset = (y + static_cast<size_t>(j)) * stride + x;
                    for (int i = 0; i < w; ++i) {
                        int32_t v = blockDecoder.coefficient(i, j);
                        if (roiShift > 0) {
                            const int32_t magnitude = v < 0 ? -v : v;
                            if (magnitude >= threshold) {
                                v = v < 0 ? -(magnitude >> roiShift) : (magnitude >> roiShift);
                            }
                        }
                        if (reversible) {
                            // Drops the extra bit. Division rounds toward zero, so 7 and -7 give 3
                            // and -3, where a shift would treat the signs differently.
                            tc.samples[offset + static_cast<size_t>(i)] = v / 2;
                        } else {
                            floatSamples[offset + static_cast<size_t>(i)] = static_cast<float>(v) * scale;
                        }
                    }
                }
            }
        }
    }
}

// Takes a tile from packet data to finished samples. The order is fixed: the layout must exist
// before packets are read, all packets before any block is decoded, and all components before the
// component transform, which mixes three of them.
bool JPXCodestream::decodeTile(JPXTileRecord &tile)
{
    const int index = static_cast<int>(&tile - tiles.data());
    if (!setUpTile(tile, index) || !readPackets(tile)) {
        return false;
    }
    std::vector<JPXSampleBuffer<float>> floatSamples(tile.components.size());
    for (size_t c = 0; c < tile.components.size(); ++c) {
        JPXTileComponent &tc = tile.components[c];
        const JPXCodingStyle &cs = tile.params.coding[c];
        const size_t count = static_cast<size_t>(tc.width()) * static_cast<size_t>(tc.height());
        // The float array is needed only for the irreversible transform. The integer array is
        // needed in both cases, as the final samples go there.
        if (!tc.samples.allocate(count) || (cs.transform == 0 && !floatSamples[c].allocate(count))) {
            error(syntaxError, -1, "JPX image is too large to decode");
            return false;
        }
        decodeBlocks(tc, cs, tile.params.roiShift[c], floatSamples[c].data());
        std::vector<JPXWaveletLevel> levels;
        for (const JPXResolutionLevel &res : tc.resolutions) {
            // The parity of a resolution's corner decides whether its first column or row is
            // low-pass or high-pass; with an odd coordinate it is high-pass.
            levels.push_back({ res.x1 - res.x0, res.y1 - res.y0, (res.x0 & 1) != 0, (res.y0 & 1) != 0 });
        }
        if (count > 0) {
            if (cs.transform == 1) {
                wavelet.inverse53(tc.samples.data(), static_cast<size_t>(tc.width()), levels);
            } else {
                wavelet.inverse97(floatSamples[c].data(), static_cast<size_t>(tc.width()), levels);
            }
        }
        // With the component's samples in place, its precincts, blocks and chunks are no longer
        // needed. Dropping them here keeps them from piling up across components and tiles.
        tc.resolutions.clear();
        tc.resolutions.shrink_to_fit();
    }
    return finishTile(tile, floatSamples);
}

// Undoes the component transform, shifts unsigned samples back to their range and clips everything
// to the component's depth.
bool JPXCodestream::finishTile(JPXTileRecord &tile, std::vector<JPXSampleBuffer<float>> &floatSamples)
{
    std::vector<JPXTileComponent> &tcs = tile.components;
    if (tile.params.componentTransform == 1) {
        // The transform combines samples of equal index, so the first three components must have
        // the same subsampling, which within one tile also gives them the same size. They must
        // also share one wavelet type, as it decides which arrays hold the values.
        if (tcs.size() < 3 || components[1].dx != components[0].dx || components[2].dx != components[0].dx || components[1].dy != components[0].dy
            || components[2].dy != components[0].dy || tile.params.coding[1].transform != tile.params.coding[0].transform
            || tile.params.coding[2].transform != tile.params.coding[0].transform) {
            error(syntaxError, -1, "Invalid component transform in JPX stream");
            return false;
        }
        const size_t n = tcs[0].samples.size();
        if (tile.params.coding[0].transform == 1) {
            jpxInverseRCT(tcs[0].samples.data(), tcs[1].samples.data(), tcs[2].samples.data(), n);
        } else {
            jpxInverseICT(floatSamples[0].data(), floatSamples[1].data(), floatSamples[2].data(), n);
        }
    }
    for (size_t c = 0; c < tcs.size(); ++c) {
        const JPXComponentInfo &info = components[c];
        // Unsigned samples are coded around 0 and need half the range added. For 8 bits the shift
        // is 128 and the limits are 0 and 255; signed samples have no shift and limits of -128 and
        // 127.
        const int64_t shift = info.isSigned ? 0 : int64_t(1) << (info.precision - 1);
        const int64_t low = info.isSigned ? -(int64_t(1) << (info.precision - 1)) : 0;
        const int64_t high = info.isSigned ? (int64_t(1) << (info.precision - 1)) - 1 : (int64_t(1) << info.precision) - 1;
        int32_t *samples = tcs[c].samples.data();
        const size_t n = tcs[c].samples.size();
        if (tile.params.coding[c].transform == 1) {
            for (size_t i = 0; i < n; ++i) {
                // The sum is made in 64 bits, so a large coefficient from damaged data is clipped
                // and does not wrap around.
                samples[i] = static_cast<int32_t>(std::clamp<int64_t>(samples[i] + shift, low, high));
            }
        } else {
            const float *values = floatSamples[c].data();
            for (size_t i = 0; i < n; ++i) {
                // A NaN is the one value for which v == v fails. It counts as 0, so an unsigned
                // 8-bit sample becomes 128.
                const float v = values[i];
                // NaN and values far out of range clip like any other.
                const int64_t rounded = v >= 4e9f ? high : (v <= -4e9f ? low : (v == v ? std::lrintf(v) : 0));
                samples[i] = static_cast<int32_t>(std::clamp<int64_t>(rounded + shift, low, high));
            }
        }
        // The integers now hold the result, so the float copy can go before the next component is
        // converted.
        floatSamples[c].release();
    }
    return true;
}
