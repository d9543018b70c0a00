#include "base/PSTokenizer.h"

#include <cstdio>

namespace {

// 0 regular, 1 white space, 2 delimiter: the character classes of PDF syntax.
const unsigned char charClass[256] = {
    1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 1, 1, 0, 0, // 0x00
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, // 0x10
    1, 0, 0, 0, 0, 2, 0, 0, 2, 2, 0, 0, 0, 0, 0, 2, // 0x20: % ( ) /
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 2, 0, // 0x30: < >
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, // 0x40
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 2, 0, 0, // 0x50: [ ]
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, // 0x60
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 2, 0, 0, // 0x70: { }
};

bool isSpace(int c)
{
    return c >= 0 && charClass[c] == 1;
}

bool isRegular(int c)
{
    return c >= 0 && charClass[c] == 0;
}

} // namespace

int PSTokenReader::getFileChar(void *file)
{
    const int c = fgetc(static_cast<FILE *>(file));
    return c == EOF ? -1 : c;
}

bool parseHexDigits(const char *digits, int n, unsigned int *value)
{
    unsigned int v = 0;
    for (int i = 0; i < n; ++i) {
        const char c = digits[i];
        int digit;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else {
            return false;
        }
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
        } else if (!isSpace(c)) {
            break;
        }
    }

    int n = 0;
    auto store = [&](int byte) {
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
        while ((c = getChar()) >= 0) {
            if (!isSpace(c)) {
                store(c);
            }
            if (c == '>') {
                break;
            }
        }
    } else if (c != '[' && c != ']') {
        while (isRegular(c = lookChar())) {
            getChar();
            store(c);
        }
    }

    buf[n] = '\0';
    *length = n;
    return true;
}
