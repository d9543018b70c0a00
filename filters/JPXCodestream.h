#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "filters/JPXBlockDecoder.h"
#include "filters/JPXSampleBuffer.h"
#include "filters/JPXWavelet.h"

// Image and tile grid of a codestream (the SIZ marker segment).
struct JPXImageGeometry
{
    uint32_t width = 0; // Xsiz
    uint32_t height = 0; // Ysiz
    uint32_t xOffset = 0; // XOsiz
    uint32_t yOffset = 0; // YOsiz
    uint32_t tileWidth = 0;
    uint32_t tileHeight = 0;
    uint32_t tileXOffset = 0;
    uint32_t tileYOffset = 0;
    uint32_t numComponents = 0;
    uint32_t tilesAcross = 0;
    uint32_t tilesDown = 0;
};

struct JPXComponentInfo
{
    int precision = 8;
    bool isSigned = false;
    int dx = 1;
    int dy = 1;
};

// Coding style of one tile-component (COD or COC).
struct JPXCodingStyle
{
    bool precinctsGiven = false;
    int levels = 0;
    int blockWidthExp = 6;
    int blockHeightExp = 6;
    int blockStyle = 0;
    // 0 the irreversible 9/7 wavelet, 1 the reversible 5/3.
    int transform = 0;
    // Per resolution: precinct width exponent in the low nibble, height in
    // the high nibble.
    unsigned char precinctExps[33] = {};
};

// Quantization of one tile-component (QCD or QCC).
struct JPXQuantization
{
    // 0 none, 1 scalar derived, 2 scalar expounded.
    int style = 0;
    int guardBits = 0;
    // Per band: exponent << 11 | mantissa.
    std::vector<uint16_t> steps;
};

// One progression: packets of layers below layerEnd, resolutions and
// components in the given ranges, in the given order (0 LRCP .. 4 CPRL).
struct JPXProgression
{
    int layerEnd = 0;
    int resolutionStart = 0;
    int resolutionEnd = 0;
    int componentStart = 0;
    int componentEnd = 0;
    int order = 0;
};

// Coding parameters of one tile: the main header's, then the tile-part
// headers' replacements.
struct JPXTileParams
{
    int order = 0;
    int layers = 1;
    int componentTransform = 0;
    bool sop = false;
    bool eph = false;
    std::vector<JPXCodingStyle> coding;
    std::vector<JPXQuantization> quantization;
    std::vector<int> roiShift;
    // Which marker set each component's coding style and quantization:
    // 0 main default, 1 main component, 2 tile default, 3 tile component.
    std::vector<unsigned char> codingSource;
    std::vector<unsigned char> quantizationSource;
    std::vector<JPXProgression> progressions;
};

struct JPXTagTree
{
    struct Node
    {
        int value;
        int low;
        int parent;
    };

    // A tree over a width x height grid of leaves; false when it cannot be
    // built.
    bool build(int width, int height);
    int leafCount() const { return leaves; }

    std::vector<Node> nodes;
    int leaves = 0;
};

struct JPXPrecinctBand
{
    // Code-block grid of the precinct in this band: indices into the band's
    // blocks.
    int blocksAcross = 0;
    int blocksDown = 0;
    std::vector<int> blocks;
    JPXTagTree inclusion;
    JPXTagTree zeroBitPlanes;
};

struct JPXBand
{
    // 0 LL, 1 HL, 2 LH, 3 HH.
    int orientation = 0;
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    // Position of the band's samples in the tile-component array.
    int arrayX = 0, arrayY = 0;
    // Most significant magnitude bit planes (Mb).
    int magnitudeBits = 0;
    float stepSize = 1.0f;
    std::vector<JPXBlock> blocks;
};

struct JPXPrecinct
{
    JPXPrecinctBand bands[3];
};

struct JPXResolutionLevel
{
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    int precinctWidthExp = 15;
    int precinctHeightExp = 15;
    int precinctsAcross = 0;
    int precinctsDown = 0;
    int numBands = 1;
    JPXBand bands[3];
    std::vector<JPXPrecinct> precincts;
};

struct JPXTileComponent
{
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    std::vector<JPXResolutionLevel> resolutions;
    // Decoded samples, (x1 - x0) per row.
    JPXSampleBuffer<int32_t> samples;

    int width() const { return x1 - x0; }
    int height() const { return y1 - y0; }
};

struct JPXTileRecord
{
    bool initialized = false;
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    JPXTileParams params;
    std::vector<JPXTileComponent> components;
    // Set once a tile-part header gave progression changes, which replace
    // the main header's.
    bool ownProgressions = false;
    // The tile-part bodies, in order.
    struct Part
    {
        const unsigned char *data;
        size_t length;
    };
    std::vector<Part> parts;
};

// Decodes a whole JPEG 2000 codestream held in memory into one sample array
// per tile and component. Messages report positions relative to basePos.
class JPXCodestream
{
public:
    // expectedComponents: the component count of the image header box, or
    // -1 without one.
    explicit JPXCodestream(int expectedComponentsA);
    ~JPXCodestream();
    JPXCodestream(const JPXCodestream &) = delete;
    JPXCodestream &operator=(const JPXCodestream &) = delete;

    bool decode(const unsigned char *data, size_t size, long long basePos);

    const JPXImageGeometry &getGeometry() const { return geometry; }
    const JPXComponentInfo &getComponent(int c) const { return components[c]; }
    const JPXTileRecord &getTile(int index) const { return tiles[index]; }
    size_t getTileCount() const { return tiles.size(); }

private:
    class Reader;
    class PacketReader;

    bool readMainHeader(Reader &in);
    bool readSIZ(Reader &in, int length);
    bool readCOD(Reader &in, int length, JPXTileParams &params, int source);
    bool readCOC(Reader &in, int length, JPXTileParams &params, int source);
    bool readQCD(Reader &in, int length, JPXTileParams &params, int source);
    bool readQCC(Reader &in, int length, JPXTileParams &params, int source);
    bool readRGN(Reader &in, int length, JPXTileParams &params);
    bool readPOC(Reader &in, int length, JPXTileParams &params);
    bool readQuantSteps(Reader &in, int length, JPXQuantization &q);
    bool readCodingStyle(Reader &in, JPXCodingStyle &style, bool precincts);
    bool readTilePart(Reader &in, const unsigned char *sot);
    bool setUpTile(JPXTileRecord &tile, int index);
    bool setUpBands(JPXTileComponent &tc, const JPXCodingStyle &cs, const JPXQuantization &q, const JPXComponentInfo &info);
    bool readPackets(JPXTileRecord &tile);
    bool readPacket(PacketReader &packets, const JPXTileParams &params, JPXResolutionLevel &res, int precinct, int layer, int blockStyle);
    bool decodeTile(JPXTileRecord &tile);
    void decodeBlocks(JPXTileComponent &tc, const JPXCodingStyle &cs, int roiShift, float *floatSamples);
    bool finishTile(JPXTileRecord &tile, std::vector<JPXSampleBuffer<float>> &floatSamples);
    long long pos(const unsigned char *p) const;

    int expectedComponents;
    JPXImageGeometry geometry;
    std::vector<JPXComponentInfo> components;
    JPXTileParams defaults;
    std::vector<JPXTileRecord> tiles;
    // Tiles whose parts had to be joined keep the joined bytes here.
    std::vector<std::vector<unsigned char>> joinedParts;
    JPXBlockDecoder blockDecoder;
    JPXWavelet wavelet;
    // Blocks included in the packet being read.
    std::vector<JPXBlock *> included;
    const unsigned char *dataStart = nullptr;
    long long basePosition = 0;
    bool haveSIZ = false;
    bool haveCOD = false;
    bool haveQCD = false;
    bool segmentSymbolWarned = false;
    // Bookkeeping of the tile being set up.
    size_t tilePrecincts = 0;
    size_t tileBlocks = 0;
    // Set when a marker segment reader gave its own message for a fault.
    bool faultReported = false;
};
