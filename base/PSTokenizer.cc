/*
 * Cuts a byte stream into raw tokens and converts hexadecimal text. The reader pulls bytes from a
 * callback through a one-byte lookahead, skips white space and comments, and lets the first byte
 * of a token decide how the rest is read.
 */
#include "base/PSTokenizer.h"

#include <cstdio>

#include "base/PDFCharClasses.h"

int PSTokenReader::getFileChar(void *file)
{
    const int c = fgetc(static_cast<FILE *>(file));
    return c == EOF ? -1 : c;
}

bool parseHexDigits(const char *digits, int n, unsigned int *value)
{
    unsigned int v = 0;
    for (int i = 0; i < n; ++i) {
        const int digit = hexDigitValue(static_cast<unsigned char>(digits[i]));
        if (digit < 0) {
            return false;
        }
        // Past eight digits the high ones shift out: 123456789 gives 0x23456789.
        v = v * 16 + static_cast<unsigned int>(digit);
    }
    *value = v;
    return true;
}

PSTokenReader::PSTokenReader(int (*getCharFuncA)(void *), void *dataA) : getCharFunc(getCharFuncA), data(dataA) { }

int PSTokenReader::getChar()
{
    if (lookahead >= 0) {
        const int c = lookahead;
        lookahead = -1;
        return c;
    }
    return getCharFunc(data);
}

int PSTokenReader::lookChar()
{
    if (lookahead < 0) {
        // The end marker -1 also means an empty lookahead, so the callback can be asked again at
        // the end and must keep returning -1.
        lookahead = getCharFunc(data);
    }
    return lookahead;
}

bool PSTokenReader::nextToken(char *buf, int size, int *length)
{
    int c;
    for (;;) {
        c = getChar();
        if (c < 0) {
            buf[0] = '\0';
            *length = 0;
            return false;
        }
        if (c == '%') {
            do {
                c = getChar();
            } while (c >= 0 && c != '\n' && c != '\r');
            if (c < 0) {
                buf[0] = '\0';
                *length = 0;
                return false;
            }
        } else if (!isPDFWhiteSpace(c)) {
            break;
        }
    }

    int n = 0;
    auto store = [&](int byte) {
        // Surplus bytes are dropped but still read: with size 4, begin becomes beg.
        if (n < size - 1) {
            buf[n++] = static_cast<char>(byte);
        }
    };
    store(c);

    if (c == '(') {
        bool escaped = false;
        while ((c = getChar()) >= 0) {
            store(c);
            if (c == ')' && !escaped) {
                break;
            }
            escaped = c == '\\';
        }
    } else if (c == '<') {
        // White space is left out, so < 00 41 > becomes <0041>.
        while ((c = getChar()) >= 0) {
            if (!isPDFWhiteSpace(c)) {
                store(c);
            }
            if (c == '>') {
                break;
            }
        }
    } else if (c != '[' && c != ']') {
        // Peeking leaves the next delimiter for the following call, so /A/B gives /A and then /B.
        while (isPDFRegular(c = lookChar())) {
            getChar();
            store(c);
        }
    }

    buf[n] = '\0';
    *length = n;
    return true;
}
