/*
 * Makes repeatable inputs for the decoder tests, provides zlib as the reference codec and reads
 * streams back by byte or by block. The generators depend only on their arguments, seed included,
 * so a failing case can be reproduced. BitWriter collects bits in pending from the lowest position
 * up and moves each full byte to data. Its writing methods return the writer so that fields can be
 * chained, and finish must come last because a partly filled byte is not in data until then.
 */
#include "tests/filters/FilterTestData.h"

#include <zlib.h>

#include <random>

#include "syntax/Stream.h"

namespace test {

Bytes makeText(size_t size, unsigned seed)
{
    static const char *const words[] = { "the",    "stream", "of",    "page",   "content", "font",    "object", "and",
                                         "filter", "data",   "image", "render", "with",    "decoder", "table",  "window",
                                         "a",      "to",     "in",    "is",     "PDF",     "graphics", "state", "text" };
    // The standard fixes the output sequence of mt19937, and the code takes plain remainders of it
    // instead of using a library distribution, whose results may differ between implementations.
    std::mt19937 random(seed);
    Bytes text;
    text.reserve(size);
    int column = 0;
    while (text.size() < size) {
        const char *word = words[random() % std::size(words)];
        for (const char *p = word; *p && text.size() < size; ++p) {
            text.push_back(static_cast<unsigned char>(*p));
        }
        column += 1 + static_cast<int>(std::char_traits<char>::length(word));
        if (text.size() < size) {
            text.push_back(column > 70 ? '\n' : ' ');
        }
        if (column > 70) {
            column = 0;
        }
        // The insertion is at most five digits plus the four characters of " Td ", nine bytes. The
        // test leaves room for at least nine, so the text never exceeds size.
        if (random() % 50 == 0 && text.size() + 8 < size) {
            const std::string number = std::to_string(random() % 100000) + " Td ";
            text.insert(text.end(), number.begin(), number.end());
        }
    }
    return text;
}

Bytes makeImageRows(int width, int height, int components, unsigned seed)
{
    std::mt19937 random(seed);
    Bytes pixels;
    pixels.reserve(static_cast<size_t>(width) * height * components);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            for (int c = 0; c < components; ++c) {
                // Each component gets its own slope. For x = 10, y = 4, c = 1 the base is (20 + 8)
                // / 2 = 14, plus noise of 0 to 4. The cast keeps the low eight bits, so large
                // coordinates wrap around to dark values.
                const int value = (x * (c + 1) + y * (3 - c % 3)) / 2 + static_cast<int>(random() % 5);
                pixels.push_back(static_cast<unsigned char>(value));
            }
        }
    }
    return pixels;
}

Bytes makeRandom(size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    Bytes data(size);
    for (unsigned char &b : data) {
        b = static_cast<unsigned char>(random());
    }
    return data;
}

Bytes zlibDeflate(const Bytes &data, int level, int strategy, bool raw)
{
    z_stream z {};
    // Negative window bits make zlib leave out header and trailer; both forms use the 32 KB
    // window.
    deflateInit2(&z, level, Z_DEFLATED, raw ? -15 : 15, 8, strategy);
    // With room for the worst case, the single Z_FINISH call below can complete the stream without
    // a loop.
    Bytes out(deflateBound(&z, static_cast<uLong>(data.size())) + 16);
    z.next_in = const_cast<unsigned char *>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

ZlibResult zlibInflate(const unsigned char *data, size_t size, size_t limit)
{
    ZlibResult result;
    z_stream z {};
    inflateInit(&z);
    z.next_in = const_cast<unsigned char *>(data);
    z.avail_in = static_cast<uInt>(size);
    unsigned char block[65536];
    int status;
    do {
        z.next_out = block;
        z.avail_out = sizeof block;
        status = inflate(&z, Z_SYNC_FLUSH);
        // Appended before the status is tested, so bytes decoded ahead of a fault are kept in the
        // result.
        result.output.insert(result.output.end(), block, block + (sizeof block - z.avail_out));
    } while (status == Z_OK && z.avail_in > 0 && result.output.size() < limit);
    result.complete = status == Z_STREAM_END;
    inflateEnd(&z);
    return result;
}

Bytes bytesOf(const std::string &text)
{
    return Bytes(text.begin(), text.end());
}

Stream *memoryStream(const Bytes &data)
{
    return new AutoFreeMemStream(std::vector<char>(data.begin(), data.end()), Object());
}

Bytes readByChar(Stream &stream)
{
    Bytes result;
    stream.reset();
    // c is an int so that a data byte of 0xff stays distinct from EOF.
    for (int c; (c = stream.getChar()) != EOF;) {
        result.push_back(static_cast<unsigned char>(c));
    }
    return result;
}

Bytes readByBlocks(Stream &stream, int blockSize)
{
    Bytes result;
    stream.reset();
    std::vector<unsigned char> block(blockSize);
    // A read may return fewer bytes than asked, so only the first n are taken over.
    for (int n; (n = stream.getChars(blockSize, block.data())) > 0;) {
        result.insert(result.end(), block.begin(), block.begin() + n);
    }
    return result;
}

BitWriter &BitWriter::bits(uint32_t value, int n)
{
    for (int i = 0; i < n; ++i) {
        // Earlier fields sit in lower positions: bits(1, 1) followed by bits(2, 2) leaves binary
        // 101 in pending.
        pending |= ((value >> i) & 1) << pendingBits;
        if (++pendingBits == 8) {
            data.push_back(static_cast<unsigned char>(pending));
            pending = 0;
            pendingBits = 0;
        }
    }
    return *this;
}

BitWriter &BitWriter::code(uint32_t value, int length)
{
    // Deflate stores Huffman codes from their top bit down, the reverse of other fields, so the
    // bits are passed on singly.
    for (int i = length - 1; i >= 0; --i) {
        bits((value >> i) & 1, 1);
    }
    return *this;
}

BitWriter &BitWriter::fixedLiteral(int symbol)
{
    // The four ranges of deflate's fixed code: 'a' (97) becomes 0x91 in eight bits, 256 becomes 0
    // in seven and 285 becomes 0xc5 in eight. Symbols 286 and 287 can be written too, although
    // they stand for no length.
    if (symbol < 144) {
        return code(0x30 + symbol, 8);
    }
    if (symbol < 256) {
        return code(0x190 + symbol - 144, 9);
    }
    if (symbol < 280) {
        return code(symbol - 256, 7);
    }
    return code(0xc0 + symbol - 280, 8);
}

BitWriter &BitWriter::fixedDistance(int symbol)
{
    return code(symbol, 5);
}

BitWriter &BitWriter::alignToByte()
{
    // On a byte boundary nothing is added, so aligning twice is harmless.
    if (pendingBits > 0) {
        bits(0, 8 - pendingBits);
    }
    return *this;
}

BitWriter &BitWriter::byte(unsigned char value)
{
    return bits(value, 8);
}

Bytes BitWriter::finish()
{
    alignToByte();
    return data;
}

}
