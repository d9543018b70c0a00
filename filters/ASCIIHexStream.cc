/*
 * Decodes hexadecimal text to bytes. lookChar does the work: it reads two digits through
 * readDigit, joins them and parks the byte in pending, from which getChar takes it. After the end
 * is seen, finished keeps lookChar from touching the source until reset.
 */
#include "filters/ASCIIHexStream.h"

#include "base/Error.h"
#include "base/PDFCharClasses.h"
#include "filters/PSFilter.h"

namespace {

// EOF fails both tests, so the loop in readDigit stops at the end of the data.
bool isHexSpace(int c)
{
    return (c >= 9 && c <= 13) || c == ' ';
}

}

ASCIIHexStream::ASCIIHexStream(Stream *strA) : FilterStream(strA) { }

ASCIIHexStream::~ASCIIHexStream()
{
    delete source;
}

bool ASCIIHexStream::reset()
{
    pending = -1;
    finished = false;
    return source->reset();
}

int ASCIIHexStream::readDigit()
{
    int c;
    do {
        c = source->getChar();
    } while (isHexSpace(c));
    return c;
}

int ASCIIHexStream::lookChar()
{
    if (pending >= 0) {
        return pending;
    }
    if (finished) {
        return EOF;
    }
    const int first = readDigit();
    // Data that simply end (with or without '>') after a complete pair give
    // no further byte.
    if (first == '>' || first == EOF) {
        finished = true;
        return EOF;
    }
    int second = readDigit();
    if (second == '>' || second == EOF) {
        // An odd final digit is padded with 0, whether or not '>' follows.
        finished = true;
        second = '0';
    }
    int high = hexDigitValue(first);
    if (high < 0) {
        error(syntaxError, getPos(), "Illegal character <{0:02x}> in ASCIIHex stream", first);
        // A bad character counts as digit 0 and keeps its place in the pair, so "4G" gives 0x40
        // and the following digits stay aligned.
        high = 0;
    }
    int low = hexDigitValue(second);
    if (low < 0) {
        error(syntaxError, getPos(), "Illegal character <{0:02x}> in ASCIIHex stream", second);
        low = 0;
    }
    pending = high << 4 | low;
    return pending;
}

int ASCIIHexStream::getChar()
{
    const int c = lookChar();
    // Clearing pending is what consumes the byte; without it lookChar would return the same one
    // again.
    pending = -1;
    return c;
}

std::optional<std::string> ASCIIHexStream::getPSFilter(int psLevel, const char *indent)
{
    if (psLevel < 2) {
        return std::nullopt;
    }
    return appendPSFilter(source, psLevel, indent, "/ASCIIHexDecode filter\n");
}

bool ASCIIHexStream::holdsBinaryData(bool /*last*/)
{
    return source->holdsBinaryData(false);
}
