#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "filters/ByteCursor.h"
#include "filters/JArithmeticDecoder.h"

// A codeword segment of a code-block: passes coded together and terminated
// together.
struct JPXSegment
{
    int passes = 0;
    int maxPasses = 0;
    int length = 0;
    // Passes and bytes that the packet being read adds.
    int newPasses = 0;
    int newLength = 0;
};

struct JPXBlock
{
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool seen = false;
    int lblock = 3;
    int zeroBitPlanes = 0;
    std::vector<JPXSegment> segments;
    struct Chunk
    {
        const unsigned char *data;
        int length;
    };
    // The block's bytes in every packet, in order.
    std::vector<Chunk> chunks;

    int width() const { return x1 - x0; }
    int height() const { return y1 - y0; }
};

// Code-block style bits of COD and COC.
enum JPXBlockStyle
{
    jpxBypass = 1,
    jpxResetContexts = 2,
    jpxTerminateAll = 4,
    jpxVerticallyCausal = 8,
    jpxPredictableTermination = 16,
    jpxSegmentationSymbols = 32,
};

// The bit-plane decoder of ISO/IEC 15444-1 Annex D. One decoder serves every
// block of a codestream in turn; its working arrays grow to the largest
// block.
class JPXBlockDecoder
{
public:
    JPXBlockDecoder();

    // Decodes the passes of a block of a band with the given orientation (0
    // LL, 1 HL, 2 LH, 3 HH) whose coefficients have bitPlanes magnitude bits.
    // The coefficients are signed magnitudes with one extra bit below the
    // last decoded bit plane, where the reconstruction's half step sits.
    // False when a segmentation symbol was wrong.
    bool decode(const JPXBlock &block, int orientation, int blockStyle, int bitPlanes);

    int32_t coefficient(int x, int y) const { return data[((static_cast<size_t>(y) >> 2) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4 + (y & 3)]; }

private:
    template<typename Visit>
    void forEachColumn(Visit &&visit);
    template<bool verticallyCausal, bool raw>
    void significancePass(int bitPlane, const unsigned char *contextTable);
    template<bool verticallyCausal, bool raw>
    void refinementPass(int bitPlane);
    template<bool verticallyCausal>
    void cleanupPass(int bitPlane, const unsigned char *contextTable);
    static uint64_t setSignificant(uint16_t *f, int rowInStripe, bool negative, ptrdiff_t stride);
    void resetContexts();
    void startRaw(const unsigned char *bytes, size_t length);
    int rawBit();

    int width = 0;
    int height = 0;
    // Flags by stripe of four rows, column after column, the four rows of
    // a column together; a border of one column and one stripe on every
    // side.
    int stripeStride = 0;
    // Coefficients by stripe like the flags, without the border.
    std::vector<int32_t> data;
    std::vector<uint16_t> flags;
    std::vector<unsigned char> bytes;
    MQContexts contexts;
    MQMemoryDecoder mq;
    ByteCursor cursor;
    unsigned int rawByte = 0;
    int rawBits = 0;
};
