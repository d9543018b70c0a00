#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class Stream;

// Test inputs for the decoders, made here so every test shows what it feeds in.
namespace test {

using Bytes = std::vector<unsigned char>;

// Words in lines, compressible like prose.
Bytes makeText(size_t size, unsigned seed = 1);
// Smooth gradients with a little noise, like photographs.
Bytes makeImageRows(int width, int height, int components, unsigned seed = 1);
Bytes makeRandom(size_t size, unsigned seed);

// zlib's deflate at a level and strategy; raw leaves out the zlib header and
// trailer.
Bytes zlibDeflate(const Bytes &data, int level, int strategy, bool raw);

// What zlib's inflate makes of zlib-wrapped data, as far as it gets (at most
// limit bytes), and whether it reached the end of the stream.
struct ZlibResult
{
    Bytes output;
    bool complete = false;
};
ZlibResult zlibInflate(const unsigned char *data, size_t size, size_t limit);

Bytes bytesOf(const std::string &text);

// A memory stream that owns a copy of the bytes.
Stream *memoryStream(const Bytes &data);
// Everything after a reset, byte by byte with getChar.
Bytes readByChar(Stream &stream);
// Everything after a reset, in getChars blocks of the given size.
Bytes readByBlocks(Stream &stream, int blockSize);

// Writes deflate bit streams by hand, for data no encoder would produce.
class BitWriter
{
public:
    // The low n bits of value, least significant first (header fields, extra bits).
    BitWriter &bits(uint32_t value, int n);
    // A Huffman code, most significant bit first.
    BitWriter &code(uint32_t value, int length);
    // A symbol of the fixed literal/length or distance code.
    BitWriter &fixedLiteral(int symbol);
    BitWriter &fixedDistance(int symbol);
    BitWriter &alignToByte();
    BitWriter &byte(unsigned char value);
    Bytes finish();

private:
    Bytes data;
    uint32_t pending = 0;
    int pendingBits = 0;
};

}
