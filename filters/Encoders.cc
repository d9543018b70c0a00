/*
 * Encodes a source stream on demand as hex, base-85, run-length or LZW data, or reduces CMYK and
 * RGB pixels to one ink byte each. A read that finds out used up goes through refill to the
 * subclass's fill, which draws bytes through the in buffer and appends whole units while the
 * largest one still fits. reset must come before the first read, as it rewinds the source and then
 * has restart clear the encoder's state. FixedLengthEncoder works without these buffers and just
 * counts the bytes it passes on.
 */
#include "filters/Encoders.h"

#include <algorithm>
#include <cstring>

EncoderStream::EncoderStream(Stream *sourceA) : FilterStream(sourceA) { }

EncoderStream::~EncoderStream()
{
    if (source->isEncoder()) {
        delete source;
    }
}

std::optional<std::string> EncoderStream::getPSFilter(int /*psLevel*/, const char * /*indent*/)
{
    return std::nullopt;
}

// restart runs even when the source's reset fails, so no state of an earlier pass survives; the
// failure is still returned.
bool EncoderStream::reset()
{
    outPos = outEnd = 0;
    inPos = inEnd = 0;
    inputEnded = false;
    const bool ok = source->reset();
    restart();
    return ok;
}

// A fill that returns true but wrote nothing also counts as the end, so getChar and lookChar do
// not index an empty buffer.
bool EncoderStream::refill()
{
    outPos = outEnd = 0;
    return fill() && outEnd > 0;
}

int EncoderStream::getChars(int nChars, unsigned char *buffer)
{
    int copied = 0;
    while (copied < nChars && (outPos < outEnd || refill())) {
        const int n = std::min(nChars - copied, outEnd - outPos);
        std::memcpy(buffer + copied, out + outPos, n);
        outPos += n;
        copied += n;
    }
    return copied;
}

// An empty block is remembered as the end, so encoders may ask again after EOF without the source
// being read until the next reset.
bool EncoderStream::fillInput()
{
    if (inputEnded) {
        return false;
    }
    inPos = 0;
    inEnd = readSource(in, sizeof in);
    inputEnded = inEnd == 0;
    return inEnd > 0;
}

int EncoderStream::readSource(unsigned char *buffer, int n)
{
    return source->readBlock(buffer, n);
}

FixedLengthEncoder::FixedLengthEncoder(Stream *sourceA, int lengthA) : FilterStream(sourceA), length(lengthA) { }

FixedLengthEncoder::~FixedLengthEncoder()
{
    if (source->isEncoder()) {
        delete source;
    }
}

std::optional<std::string> FixedLengthEncoder::getPSFilter(int /*psLevel*/, const char * /*indent*/)
{
    return std::nullopt;
}

bool FixedLengthEncoder::holdsBinaryData(bool /*last*/)
{
    return source->holdsBinaryData(true);
}

bool FixedLengthEncoder::reset()
{
    count = 0;
    return source->reset();
}

int FixedLengthEncoder::getChar()
{
    // At the limit the source is not touched, so whatever follows stays unread in it.
    if (atLimit()) {
        return EOF;
    }
    const int c = source->getChar();
    if (c != EOF) {
        ++count;
    }
    return c;
}

int FixedLengthEncoder::lookChar()
{
    return atLimit() ? EOF : source->lookChar();
}

namespace {

constexpr char hexDigits[] = "0123456789abcdef";

}

ASCIIHexEncoder::ASCIIHexEncoder(Stream *sourceA) : EncoderStream(sourceA) { }

ASCIIHexEncoder::~ASCIIHexEncoder() = default;

void ASCIIHexEncoder::restart()
{
    lineLength = 0;
    ended = false;
}

bool ASCIIHexEncoder::fill()
{
    if (ended) {
        return false;
    }
    while (outEnd <= outCapacity - 3) {
        const int c = nextSourceChar();
        if (c == EOF) {
            out[outEnd++] = '>';
            ended = true;
            break;
        }
        // The newline waits for the next byte, so 32 bytes give 64 digits followed directly by
        // ">", and a 33rd byte starts the new line.
        if (lineLength >= 64) {
            out[outEnd++] = '\n';
            lineLength = 0;
        }
        out[outEnd++] = hexDigits[(c >> 4) & 0x0f];
        out[outEnd++] = hexDigits[c & 0x0f];
        lineLength += 2;
    }
    return true;
}

ASCII85Encoder::ASCII85Encoder(Stream *sourceA) : EncoderStream(sourceA) { }

ASCII85Encoder::~ASCII85Encoder() = default;

void ASCII85Encoder::restart()
{
    lineLength = 0;
    ended = false;
}

void ASCII85Encoder::emit(char c)
{
    out[outEnd++] = static_cast<unsigned char>(c);
    if (++lineLength >= 65) {
        out[outEnd++] = '\n';
        lineLength = 0;
    }
}

bool ASCII85Encoder::fill()
{
    if (ended) {
        return false;
    }
    // One group needs at most five characters, two newlines and "~>".
    while (outEnd <= outCapacity - 9) {
        unsigned int group = 0;
        int n = 0;
        for (int c; n < 4 && (c = nextSourceChar()) != EOF; ++n) {
            group |= static_cast<unsigned int>(c) << (8 * (3 - n));
        }
        // Only a full group may become "z"; a single trailing zero byte goes out as "!!", which
        // keeps its length.
        if (n == 4 && group == 0) {
            emit('z');
            continue;
        }
        // A short group is padded with zero bytes and cut to n + 1 digits. The lone byte 0x01
        // gives 0x01000000, base-85 digits 0 27 27 9 1, of which "!<" is written.
        if (n > 0) {
            char digits[5];
            for (int i = 4; i >= 0; --i) {
                digits[i] = static_cast<char>(group % 85 + 33);
                group /= 85;
            }
            for (int i = 0; i <= std::min(n, 4); ++i) {
                emit(digits[i]);
            }
        }
        if (n < 4) {
            // Written past emit, so a line break cannot separate the two characters.
            out[outEnd++] = '~';
            out[outEnd++] = '>';
            ended = true;
            break;
        }
    }
    return true;
}

RunLengthEncoder::RunLengthEncoder(Stream *sourceA) : EncoderStream(sourceA) { }

RunLengthEncoder::~RunLengthEncoder() = default;

void RunLengthEncoder::restart()
{
    carriedCount = carriedPos = 0;
}

int RunLengthEncoder::next()
{
    if (carriedPos < carriedCount) {
        return carried[carriedPos++];
    }
    return nextSourceChar();
}

int RunLengthEncoder::peek()
{
    return carriedPos < carriedCount ? carried[carriedPos] : peekSourceChar();
}

bool RunLengthEncoder::fill()
{
    // A record is at most 129 bytes.
    while (outEnd <= outCapacity - 129) {
        const int c1 = next();
        if (c1 == EOF) {
            break;
        }
        const int c2 = next();
        if (c2 == EOF) {
            out[outEnd++] = 0;
            out[outEnd++] = static_cast<unsigned char>(c1);
            break;
        }
        if (c1 == c2) {
            int n = 2;
            while (n < 128 && peek() == c1) {
                next();
                ++n;
            }
            // Runs of 2 to 128 give length bytes 255 down to 129; literals of 1 to 128 bytes give
            // 0 to 127.
            out[outEnd++] = static_cast<unsigned char>(257 - n);
            out[outEnd++] = static_cast<unsigned char>(c1);
            continue;
        }
        unsigned char *lengthByte = &out[outEnd++];
        out[outEnd++] = static_cast<unsigned char>(c1);
        out[outEnd++] = static_cast<unsigned char>(c2);
        int n = 2;
        while (n < 128) {
            const int c = next();
            if (c == EOF) {
                break;
            }
            if (c == out[outEnd - 1]) {
                // The two equal bytes leave the literal and start a run.
                carried[0] = carried[1] = c;
                carriedCount = 2;
                carriedPos = 0;
                // For A B B the literal held A B when the second B came; B is taken back, leaving
                // the record 0 A, and both Bs are read again as a run. At least one byte remains,
                // since n was 2 or more.
                --outEnd;
                --n;
                break;
            }
            out[outEnd++] = static_cast<unsigned char>(c);
            ++n;
        }
        *lengthByte = static_cast<unsigned char>(n - 1);
    }
    return outEnd > 0;
}

LZWEncoder::LZWEncoder(Stream *sourceA) : EncoderStream(sourceA) { }

LZWEncoder::~LZWEncoder() = default;

void LZWEncoder::restart()
{
    clearTable();
    codeWidth = 9;
    bits = 0;
    bitCount = 0;
    current = -1;
    endPending = false;
    started = false;
    ended = false;
}

// Resetting the 256 roots is enough: older nodes become unreachable and are overwritten before
// they are linked again. Codes 256 (clear) and 257 (end) have no node.
void LZWEncoder::clearTable()
{
    for (int i = 0; i < 256; ++i) {
        table[i] = { static_cast<unsigned char>(i), 0, -1, -1 };
    }
    nextCode = 258;
}

void LZWEncoder::putCode(int code, int width)
{
    bits = (bits << width) | static_cast<unsigned int>(code);
    bitCount += width;
    while (bitCount >= 8) {
        bitCount -= 8;
        out[outEnd++] = static_cast<unsigned char>(bits >> bitCount);
    }
    // Fewer than 8 bits stay pending between calls, so the next shift cannot lose any.
    bits &= (1ULL << bitCount) - 1;
}

// Greedy longest matches, one source byte at a time: the string matched so
// far is extended while the table holds it, then its code goes out and the
// string plus the byte that ended it becomes the next code.
bool LZWEncoder::fill()
{
    if (ended) {
        return false;
    }
    if (!started) {
        started = true;
        // The data open with a clear code. An empty source yields just 256 and 257 in 9 bits each,
        // padded to the bytes 80 40 40 (hex).
        putCode(256, 9);
        current = nextSourceChar();
        endPending = current == EOF;
    }
    // One step writes at most two codes of 12 bits.
    while (outEnd <= outCapacity - 4) {
        if (endPending) {
            putCode(257, codeWidth);
            if (bitCount > 0) {
                out[outEnd++] = static_cast<unsigned char>(bits << (8 - bitCount));
                bitCount = 0;
            }
            ended = true;
            break;
        }
        int c;
        int code = current;
        const Node *nodes = table;
        while ((c = nextSourceChar()) != EOF) {
            int child = nodes[code].children;
            // The first child's byte is stored in the parent, so siblings are walked only when it
            // differs.
            if (child >= 0 && nodes[code].firstChildByte != c) {
                for (child = nodes[child].next; child >= 0 && nodes[child].byte != c; child = nodes[child].next) { }
            }
            if (child < 0) {
                break;
            }
            code = child;
        }
        current = code;
        putCode(current, codeWidth);
        // The last code still takes a table entry, as the decoder counts it.
        if (c != EOF) {
            Node &prefix = table[current];
            // The new node goes to the head of the sibling list, so the old head must be read
            // before children is replaced.
            table[nextCode] = { static_cast<unsigned char>(c), 0, -1, prefix.children };
            prefix.children = static_cast<short>(nextCode);
            prefix.firstChildByte = static_cast<unsigned char>(c);
        }
        ++nextCode;
        // Once entry 511 is counted, nextCode is 512 and the next code takes 10 bits. At 4096 the
        // table is full: a clear code goes out, still in 12 bits, and coding restarts at 9 bits
        // with c as the new string.
        if (nextCode == (1 << codeWidth)) {
            ++codeWidth;
            if (codeWidth == 13) {
                putCode(256, 12);
                clearTable();
                codeWidth = 9;
            }
        }
        if (c == EOF) {
            endPending = true;
        } else {
            current = c;
        }
    }
    return true;
}

CMYKGrayEncoder::CMYKGrayEncoder(Stream *sourceA) : EncoderStream(sourceA) { }

CMYKGrayEncoder::~CMYKGrayEncoder() = default;

bool CMYKGrayEncoder::fill()
{
    // The pixel 100, 50, 20, 30 gives 30 + 620 / 10 = 92. The sum can reach 510, hence the cap at
    // 255.
    return fillPixels<4>([](const int *p) { return std::min(255, p[3] + (3 * p[0] + 6 * p[1] + p[2]) / 10); });
}

RGBGrayEncoder::RGBGrayEncoder(Stream *sourceA) : EncoderStream(sourceA) { }

RGBGrayEncoder::~RGBGrayEncoder() = default;

bool RGBGrayEncoder::fill()
{
    // The weights add up to 10, so white (three times 255) gives 0 ink and black gives 255.
    return fillPixels<3>([](const int *p) { return std::max(0, 255 - (3 * p[0] + 6 * p[1] + p[2]) / 10); });
}
