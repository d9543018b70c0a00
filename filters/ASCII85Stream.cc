/*
 * Decodes base-85 text to bytes, one group at a time. getChar and lookChar serve bytes[next] and
 * call fillGroup once next reaches count; fillGroup takes its digits through readDigit, which
 * drops white space. Once finished is set, no more groups are read until reset clears it.
 */
#include "filters/ASCII85Stream.h"

#include "filters/PSFilter.h"
#include "syntax/Lexer.h"

ASCII85Stream::ASCII85Stream(Stream *strA) : FilterStream(strA) { }

ASCII85Stream::~ASCII85Stream()
{
    delete source;
}

bool ASCII85Stream::reset()
{
    next = 0;
    count = 0;
    finished = false;
    return source->reset();
}

int ASCII85Stream::readDigit()
{
    int c;
    do {
        c = source->getChar();
    } while (c != EOF && Lexer::isSpace(c));
    return c;
}

bool ASCII85Stream::fillGroup()
{
    next = 0;
    count = 0;
    if (finished) {
        return false;
    }
    digits[0] = readDigit();
    if (digits[0] == '~' || digits[0] == EOF) {
        finished = true;
        return false;
    }
    if (digits[0] == 'z') {
        bytes[0] = bytes[1] = bytes[2] = bytes[3] = 0;
        count = 4;
        return true;
    }
    int k = 1;
    for (; k < 5; ++k) {
        digits[k] = readDigit();
        if (digits[k] == '~' || digits[k] == EOF) {
            break;
        }
    }
    count = k - 1;
    if (k < 5) {
        for (int i = k; i < 5; ++i) {
            // Padding with the highest digit, 84, keeps the leading bytes right when the rest are
            // dropped. For "5s" the digits are 20, 82, 84, 84, 84; their sum 1094984874 has 65,
            // 'A', as its top byte, and count is 1.
            digits[i] = 'u';
        }
        finished = true;
    }
    // Characters outside '!'-'u' are not rejected; they enter the sum, which
    // wraps modulo 2^32.
    uint32_t t = 0;
    for (int digit : digits) {
        t = t * 85 + static_cast<uint32_t>(digit - 33);
    }
    for (int i = 3; i >= 0; --i) {
        bytes[i] = static_cast<int>(t & 0xff);
        t >>= 8;
    }
    // A lone digit before the end holds less than a byte, so count is 0 and the group yields
    // nothing.
    return count > 0;
}

int ASCII85Stream::lookChar()
{
    if (next >= count && !fillGroup()) {
        return EOF;
    }
    return bytes[next];
}

int ASCII85Stream::getChar()
{
    if (next >= count && !fillGroup()) {
        return EOF;
    }
    return bytes[next++];
}

std::optional<std::string> ASCII85Stream::getPSFilter(int psLevel, const char *indent)
{
    if (psLevel < 2) {
        return std::nullopt;
    }
    return appendPSFilter(source, psLevel, indent, "/ASCII85Decode filter\n");
}

bool ASCII85Stream::holdsBinaryData(bool /*last*/)
{
    return source->holdsBinaryData(false);
}
