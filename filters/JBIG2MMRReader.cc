/*
 * Turns the bits of an MMR-coded bitmap into mode codes and run lengths by table lookup. Bits
 * queue in buf with the newest lowest, and bufLen counts the unread ones; whatever lies above them
 * is stale and gets masked off. The readers share this queue, so they must be called in the order
 * of the coded data. A code that matches nothing yields a fallback value and the reader goes on.
 */
#include "filters/JBIG2MMRReader.h"

#include "base/Error.h"
#include "filters/CCITTCodeTables.h"

void JBIG2MMRReader::fillByte()
{
    unsigned int b = 0;
    if (cursor && cursor->pos < cursor->end) {
        b = *cursor->pos++;
        ++nBytesRead;
        ++byteCounter;
    } else {
        ++bytesPastEnd;
    }
    buf = (buf << 8) | b;
    bufLen += 8;
}

// Matches the next code against a table of Bits-bit windows, taking bytes
// only while the code needs more bits than are held. Answers the code length
// (0 when nothing matches in a full window) and stores the value.
template<int Bits, class Table>
int JBIG2MMRReader::lookup(const Table &table, unsigned int *code)
{
    constexpr unsigned int mask = (1u << Bits) - 1;
    for (;;) {
        // While fewer than Bits bits are held, the window is padded with zeros below them: 101 in
        // a 7-bit window looks up 1010000. The entry found counts only if its length is at most
        // the 3 bits held; otherwise another byte is fetched.
        const unsigned int window = bufLen >= Bits ? (buf >> (bufLen - Bits)) & mask : (buf << (Bits - bufLen)) & mask;
        const ccitt::Code c = table[window];
        if (c.length() > 0 && static_cast<unsigned int>(c.length()) <= bufLen) {
            bufLen -= static_cast<unsigned int>(c.length());
            *code = static_cast<unsigned int>(c.value());
            return c.length();
        }
        if (bufLen >= Bits) {
            *code = window;
            return 0;
        }
        fillByte();
    }
}

int JBIG2MMRReader::readModeCode()
{
    unsigned int code;
    if (!lookup<ccitt::twoDimBits>(ccitt::twoDimTable, &code)) {
        error(syntaxError, cursor ? cursor->getPos() : -1, "Bad two dim code in JBIG2 MMR stream");
        return -1;
    }
    return static_cast<int>(code);
}

int JBIG2MMRReader::readWhiteRun()
{
    unsigned int code;
    if (!lookup<ccitt::whiteBits>(ccitt::whiteTable, &code)) {
        error(syntaxError, cursor ? cursor->getPos() : -1, "Bad white code in JBIG2 MMR stream");
        // One bit is dropped so that the next read starts at a new position. The lookup failed on
        // a full window, so bufLen cannot go below 0.
        --bufLen;
        return 1;
    }
    return static_cast<int>(code);
}

int JBIG2MMRReader::readBlackRun()
{
    unsigned int code;
    if (!lookup<ccitt::blackBits>(ccitt::blackTable, &code)) {
        error(syntaxError, cursor ? cursor->getPos() : -1, "Bad black code in JBIG2 MMR stream");
        --bufLen;
        return 1;
    }
    return static_cast<int>(code);
}

unsigned int JBIG2MMRReader::read24Bits()
{
    while (bufLen < 24) {
        fillByte();
    }
    bufLen -= 24;
    return (buf >> bufLen) & 0xffffff;
}

void JBIG2MMRReader::skipTo(unsigned int length)
{
    if (cursor && nBytesRead < length) {
        const size_t n = cursor->skip(length - nBytesRead);
        nBytesRead += static_cast<unsigned int>(n);
        byteCounter += static_cast<unsigned int>(n);
    }
}
