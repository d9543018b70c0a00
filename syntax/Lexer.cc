/*
 * Splits PDF bytes into tokens: the first byte after white space and comments decides which reader
 * takes over. Bytes come through getChar and lookChar, which share a one-byte look-ahead; at the
 * end of a stream getChar moves on to the next one in the array, while lookChar reports EOF and
 * stays. The number, name and command readers peek at the byte after the token and leave it for
 * the next call. tokBuf is scratch space shared by several readers, so its text is copied into the
 * Object before the next token is read.
 */
#include "syntax/Lexer.h"

#include <climits>
#include <cstring>
#include <string>
#include <typeinfo>

#include "base/Error.h"
#include "base/PDFCharClasses.h"
#include "base/UTF.h"
#include "syntax/Array.h"
#include "syntax/XRef.h"

namespace {

// Counted in bytes after # escapes are decoded. getName gives up at this length rather than let a
// name grow without bound.
constexpr int maxNameLength = 1024 * 1024;

// Takes an int so that EOF can be passed straight from lookChar; it falls outside the range.
bool isDigit(int c)
{
    return c >= '0' && c <= '9';
}

// A string whose UTF-8 byte order mark marks it as UTF-8 becomes UTF-16BE
// with its mark, the form the rest of the library reads.
Object makeStringObject(std::string &&s)
{
    // At least one byte must follow the three-byte mark, so a string holding the mark alone stays
    // as it is. The casts matter where char is signed: 0xef would compare as a negative number.
    if (s.size() >= 4 && static_cast<unsigned char>(s[0]) == 0xef && static_cast<unsigned char>(s[1]) == 0xbb && static_cast<unsigned char>(s[2]) == 0xbf) {
        return Object(utf8ToUtf16WithBom(s));
    }
    return Object(std::move(s));
}

} // namespace

// The array gets a copy of curStr, which shares the stream through its reference count, so getChar
// can walk a single stream the same way as an array of them.
Lexer::Lexer(XRef *xrefA, Stream *str) : lookCharLastValueCached(noChar), strPtr(0), curStr(str), freeArray(true), xref(xrefA)
{
    streams = new Array(xrefA);
    streams->add(curStr.copy());
    curStr.streamReset();
    noteCurrentStream();
}

// An obj that is not a stream must be an array, since getArray aborts on other types. The array is
// borrowed, and freeArray tells the destructor to leave it alone.
Lexer::Lexer(XRef *xrefA, Object *obj) : lookCharLastValueCached(noChar), strPtr(0), xref(xrefA)
{
    if (obj->isStream()) {
        streams = new Array(xrefA);
        freeArray = true;
        streams->add(obj->copy());
    } else {
        streams = obj->getArray();
        freeArray = false;
    }
    // With an empty array, or a first entry that is not a stream, current ends up null and getChar
    // returns EOF from the start.
    if (streams->getLength() > 0) {
        curStr = streams->get(strPtr);
        if (curStr.isStream()) {
            curStr.streamReset();
        }
    }
    noteCurrentStream();
}

// Only the stream still being read needs closing here; getChar closes each earlier one as it
// leaves it.
Lexer::~Lexer()
{
    if (curStr.isStream()) {
        curStr.getStream()->close();
    }
    if (freeArray) {
        delete streams;
    }
}

// current is a plain pointer to the stream curStr holds, so this must run whenever curStr changes,
// or current could point at a released stream. typeid asks for the exact class: a class derived
// from FileStream might override getChar, which the direct call in readByte would bypass, so such
// a stream counts as other.
void Lexer::noteCurrentStream()
{
    current = curStr.isStream() ? curStr.getStream() : nullptr;
    if (!current) {
        currentKind = SourceKind::none;
    } else if (typeid(*current) == typeid(MemStream) || typeid(*current) == typeid(AutoFreeMemStream)) {
        currentKind = SourceKind::memory;
    } else if (typeid(*current) == typeid(FileStream)) {
        currentKind = SourceKind::file;
    } else {
        currentKind = SourceKind::other;
    }
}

// The exact type was checked, so these calls read what the virtual one would.
inline int Lexer::readByte()
{
    switch (currentKind) {
    case SourceKind::memory:
        return static_cast<BaseMemStream<const char> *>(current)->BaseMemStream<const char>::getChar();
    case SourceKind::file:
        return static_cast<FileStream *>(current)->FileStream::getChar();
    default:
        return current->getChar();
    }
}

// Hands out the held byte first, then reads the stream. With comesFromLook set, the end of a
// stream is returned as EOF without moving on; otherwise the loop goes through the following
// streams, skipping empty ones, until a byte turns up or the array ends.
int Lexer::getChar(bool comesFromLook)
{
    if (lookCharLastValueCached != noChar) {
        const int c = lookCharLastValueCached;
        lookCharLastValueCached = noChar;
        return c;
    }
    while (current) {
        const int c = readByte();
        if (c != EOF || comesFromLook) {
            return c;
        }
        // The stream is closed while curStr still keeps it alive. Noting the empty curStr then
        // clears current, which also ends the loop when no stream is left.
        current->close();
        curStr = Object();
        noteCurrentStream();
        ++strPtr;
        if (strPtr < streams->getLength()) {
            curStr = streams->get(strPtr);
            // An entry that is not a stream counts as ready but leaves current null, so the loop
            // stops and the result is EOF. A stream that fails to reset gives EOF at once.
            const bool ready = !curStr.isStream() || curStr.streamReset();
            noteCurrentStream();
            if (!ready) {
                return EOF;
            }
        }
    }
    return EOF;
}

// Because peeking does not cross into the next stream, a number, name or command ends where its
// stream ends: "12" closing one stream and "34" opening the next are two tokens.
int Lexer::lookChar()
{
    if (lookCharLastValueCached != noChar) {
        return lookCharLastValueCached;
    }
    const int c = getChar(true);
    // EOF is not held. A held EOF would be handed back by getChar, which has to read again to find
    // the end and go on to the next stream.
    if (c != EOF) {
        lookCharLastValueCached = c;
    }
    return c;
}

bool Lexer::isSpace(int c)
{
    return isPDFWhiteSpace(c);
}

// LF, CR and CR LF each count as one line end, so a CR needs a peek for the LF that may belong to
// it.
void Lexer::skipToNextLine()
{
    for (;;) {
        const int c = getChar();
        if (c == EOF || c == '\n') {
            return;
        }
        if (c == '\r') {
            if (lookChar() == '\n') {
                getChar();
            }
            return;
        }
    }
}

// A comment runs from % to the next CR or LF. After CR LF the LF is skipped as ordinary white
// space.
int Lexer::skipSpaceAndComments()
{
    bool comment = false;
    for (;;) {
        const int c = getChar();
        if (c == EOF) {
            return EOF;
        }
        if (comment) {
            if (c == '\r' || c == '\n') {
                comment = false;
            }
        } else if (c == '%') {
            comment = true;
        } else if (!isPDFWhiteSpace(c)) {
            return c;
        }
    }
}

// Brackets and the double angle brackets come back as commands. An illegal delimiter gives an
// error object, but its byte has been consumed, so the next call continues behind it.
Object Lexer::getObj(int objNum)
{
    const int c = skipSpaceAndComments();
    if (c == EOF) {
        return Object::eof();
    }

    switch (c) {
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9':
    case '+':
    case '-':
    case '.':
        return getNumber(c);
    case '(':
        return getLiteralString(objNum);
    case '/':
        return getName();
    case '[':
    case ']':
        tokBuf[0] = static_cast<char>(c);
        tokBuf[1] = '\0';
        return Object(objCmd, tokBuf);
    case '<':
        // One more byte tells a dictionary opening from a hex string. If it is not a second <, it
        // stays held and becomes the first byte getHexString reads.
        if (lookChar() == '<') {
            getChar();
            return Object(objCmd, "<<");
        }
        return getHexString();
    case '>':
        if (lookChar() == '>') {
            getChar();
            return Object(objCmd, ">>");
        }
        error(syntaxError, getStreamPos(), "Illegal character '>'");
        return Object::error();
    case ')':
    case '{':
    case '}':
        error(syntaxError, getStreamPos(), "Illegal character '{0:c}'", c);
        return Object::error();
    default:
        return getCommand(c);
    }
}

// Collects digits in an int and moves to 64 bits, then to double, only when the next digit would
// overflow. The result is an int, an int64 or a real accordingly, and a decimal point makes it a
// real in any case: "4." gives 4.0. A sign without digits gives 0.
Object Lexer::getNumber(int c)
{
    bool negative = false;
    bool isInt64 = false;
    bool isDouble = false;
    int xi = 0;
    long long xll = 0;
    double xf = 0;

    bool fraction = false;
    if (c == '-') {
        negative = true;
    } else if (c == '.') {
        fraction = true;
    } else if (c != '+') {
        xi = c - '0';
    }
    while (!fraction) {
        c = lookChar();
        if (isDigit(c)) {
            getChar();
            const int digit = c - '0';
            if (isDouble) {
                xf = xf * 10.0 + digit;
            } else if (isInt64) {
                // The first comparison is a cheap filter, so the division runs only near the
                // limit. 922337203685477580 followed by 7 still fits; followed by 8 it exceeds the
                // quotient 922337203685477579 and the number continues as a double.
                if (xll >= 922337203685477580LL && xll > (LLONG_MAX - digit) / 10) {
                    isDouble = true;
                    xf = static_cast<double>(xll) * 10.0 + digit;
                } else {
                    xll = xll * 10 + digit;
                }
            } else if (xi >= 214748364 && xi > (INT_MAX - digit) / 10.0) {
                // 214748364 followed by 7 still fits an int. Followed by 8 it is greater than
                // 214748363.9, so the value goes on as 2147483648 in 64 bits.
                isInt64 = true;
                xll = static_cast<long long>(xi) * 10 + digit;
            } else {
                xi = xi * 10 + digit;
            }
        } else if (c == '.') {
            getChar();
            fraction = true;
        } else {
            break;
        }
    }

    if (!fraction) {
        if (isDouble) {
            return Object(negative ? -xf : xf);
        }
        if (isInt64) {
            // The magnitude 2147483648 is too large for an int and was collected in 64 bits, but
            // its negative fits, so "-2147483648" is still returned as an int.
            if (negative && xll == -static_cast<long long>(INT_MIN)) {
                return Object(INT_MIN);
            }
            return Object(negative ? -xll : xll);
        }
        return Object(negative ? -xi : xi);
    }

    if (!isDouble) {
        xf = isInt64 ? static_cast<double>(xll) : xi;
    }
    double scale = 0.1;
    for (;;) {
        c = lookChar();
        // A minus sign among the decimals is reported and dropped without ending the number:
        // "1.5-3" reads as 1.53.
        if (c == '-') {
            error(syntaxWarning, getStreamPos(), "Badly formatted number");
            getChar();
            continue;
        }
        if (!isDigit(c)) {
            break;
        }
        getChar();
        xf += scale * (c - '0');
        scale *= 0.1;
    }
    return Object(negative ? -xf : xf);
}

// A literal string that grows past the object being parsed has lost its ")";
// reading on would swallow the objects that follow.
bool Lexer::stringLeftObject(int objNum) const
{
    // getStreamPos is compared with the cross-reference entry covering it. Without an object
    // number or an xref there is nothing to compare, and the string may grow freely.
    return objNum > 0 && xref && xref->getNumEntry(getStreamPos()) != objNum;
}

// Inner parentheses are kept and counted, and the string ends when numParen returns to zero. c2 is
// the byte to store; it stays EOF when the input adds nothing, as with a backslash before a line
// end. At the end of the input, what was read so far is still returned.
Object Lexer::getLiteralString(int objNum)
{
    std::string s;
    int n = 0;
    int numParen = 1;
    for (;;) {
        int c = getChar();
        int c2 = EOF;
        bool done = false;
        switch (c) {
        case EOF:
            error(syntaxError, getStreamPos(), "Unterminated string");
            done = true;
            break;
        case '(':
            ++numParen;
            c2 = c;
            break;
        case ')':
            if (--numParen == 0) {
                done = true;
            } else {
                c2 = c;
            }
            break;
        case '\\':
            c = getChar();
            switch (c) {
            case 'n':
                c2 = '\n';
                break;
            case 'r':
                c2 = '\r';
                break;
            case 't':
                c2 = '\t';
                break;
            case 'b':
                c2 = '\b';
                break;
            case 'f':
                c2 = '\f';
                break;
            case '0':
            case '1':
            case '2':
            case '3':
            case '4':
            case '5':
            case '6':
            case '7':
                // One to three octal digits are taken: \101 goes 1, 8, 65 and gives "A". The mask
                // keeps the low eight bits, so \400, which is 256, becomes 0. Peeking leaves a
                // byte that is not octal for the string itself.
                c2 = c - '0';
                for (int i = 0; i < 2; ++i) {
                    c = lookChar();
                    if (c < '0' || c > '7') {
                        break;
                    }
                    getChar();
                    c2 = (c2 << 3) + (c - '0');
                }
                c2 &= 0xff;
                break;
            case '\r':
                if (lookChar() == '\n') {
                    getChar();
                }
                break;
            case '\n':
                break;
            case EOF:
                error(syntaxError, getStreamPos(), "Unterminated string");
                done = true;
                break;
            // The backslash is dropped and the byte kept. An escaped parenthesis arrives here and
            // not in the outer cases, so it does not change numParen.
            default:
                c2 = c;
                break;
            }
            break;
        default:
            c2 = c;
            break;
        }
        if (done) {
            break;
        }
        if (c2 != EOF) {
            // The buffer is emptied only when a further byte needs room, so the object check runs
            // once per 128 stored bytes and a string of up to 128 bytes is never checked. A string
            // that has left its object is discarded and eof returned.
            if (n == tokBufSize) {
                s.append(tokBuf, tokBufSize);
                n = 0;
                if (stringLeftObject(objNum)) {
                    error(syntaxError, getStreamPos(), "Unterminated string");
                    return Object::eof();
                }
            }
            tokBuf[n++] = static_cast<char>(c2);
        }
    }
    s.append(tokBuf, n);
    return makeStringObject(std::move(s));
}

// "Illegal character <{0:02x}> in hex string", written without the
// formatter: damaged files give hundreds of thousands of these, and the
// text is printable without braces, so it goes out as it stands.
void Lexer::reportIllegalHexDigit(int c)
{
    // Positions 19 and 20 are the two x characters, so rewording the text means moving them. For
    // "G", byte 0x47, they become 4 and 7.
    static constexpr char hexDigits[] = "0123456789abcdef";
    char text[] = "Illegal character <xx> in hex string";
    text[19] = hexDigits[(c >> 4) & 0xf];
    text[20] = hexDigits[c & 0xf];
    errorPlain(syntaxError, getStreamPos(), text);
}

// Two digits make a byte, with white space allowed between them. An illegal byte is reported and
// counts as the digit 0, which keeps later digits paired as before: "<4G5>" gives 0x40 and 0x50.
// The result has the type objString, not objHexString.
Object Lexer::getHexString()
{
    std::string s;
    int pending = 0;
    int digits = 0;
    for (;;) {
        const int c = getChar();
        if (c == '>') {
            break;
        }
        if (c == EOF) {
            error(syntaxError, getStreamPos(), "Unterminated hex string");
            break;
        }
        if (isPDFWhiteSpace(c)) {
            continue;
        }
        int v = hexDigitValue(c);
        if (v < 0) {
            reportIllegalHexDigit(c);
            v = 0;
        }
        pending = (pending << 4) | v;
        if (++digits == 2) {
            s.push_back(static_cast<char>(pending));
            pending = 0;
            digits = 0;
        }
    }
    // A last digit without a partner is taken as the high half: "<41f>" gives 0x41 and 0xf0.
    if (digits == 1) {
        s.push_back(static_cast<char>(pending << 4));
    }
    return makeStringObject(std::move(s));
}

// The slash is already consumed, so a slash followed by a delimiter gives an empty name. Up to 127
// bytes stay in tokBuf with room for the closing zero; longer names move to longName and are only
// reported.
Object Lexer::getName()
{
    std::string longName;
    int n = 0;
    int c;
    while (isPDFRegular(c = lookChar())) {
        getChar();
        if (c == '#') {
            // The byte after # is first peeked at, so a # without a hex digit behind it stays in
            // the name as it is. "A#42" becomes "AB".
            const int h1 = hexDigitValue(lookChar());
            if (h1 >= 0) {
                getChar();
                const int h2 = hexDigitValue(getChar());
                if (h2 >= 0) {
                    c = (h1 << 4) | h2;
                } else {
                    error(syntaxError, getStreamPos(), "Illegal digit in hex char in name");
                    c = h1 << 4;
                }
            }
        }
        ++n;
        if (n < tokBufSize) {
            tokBuf[n - 1] = static_cast<char>(c);
        } else if (n == tokBufSize) {
            error(syntaxError, getStreamPos(), "Warning: name token is longer than what the specification says it can be");
            // At the 128th byte the 127 already in tokBuf move over together with the current one;
            // later bytes go straight to longName.
            longName.assign(tokBuf, tokBufSize - 1);
            longName.push_back(static_cast<char>(c));
        } else {
            if (n == maxNameLength) {
                error(syntaxError, getStreamPos(), "Error: name token is larger than 1 MB. Suspicion of hostile file. Stopping parsing");
                return Object::eof();
            }
            longName.push_back(static_cast<char>(c));
        }
    }
    if (n < tokBufSize) {
        tokBuf[n] = '\0';
        return Object(objName, static_cast<const char *>(tokBuf));
    }
    return Object(objName, longName.c_str());
}

// The 128th byte of an overlong token is read but not stored, leaving 127 characters. What follows
// it becomes the next token.
Object Lexer::getCommand(int c)
{
    tokBuf[0] = static_cast<char>(c);
    int n = 1;
    while (isPDFRegular(c = lookChar())) {
        getChar();
        if (++n == tokBufSize) {
            error(syntaxError, getStreamPos(), "Command token too long");
            break;
        }
        tokBuf[n - 1] = static_cast<char>(c);
    }
    tokBuf[std::min(n, tokBufSize - 1)] = '\0';
    // The length and first byte rule out the keywords for nearly every
    // content operator; the rest is compared inline.
    if (n == 4 && tokBuf[0] == 't' && std::memcmp(tokBuf, "true", 4) == 0) {
        return Object(true);
    }
    if (n == 5 && tokBuf[0] == 'f' && std::memcmp(tokBuf, "false", 5) == 0) {
        return Object(false);
    }
    if (n == 4 && tokBuf[0] == 'n' && std::memcmp(tokBuf, "null", 4) == 0) {
        return Object::null();
    }
    return Object(objCmd, static_cast<const char *>(tokBuf));
}

// Each token is a first byte of any kind plus the regular bytes after it, cut to 127 characters
// but consumed whole. Where the position leaves the object, the last token is returned, so the
// caller must still test that the result is cmdA.
Object Lexer::getObj(const char *cmdA, int objNum)
{
    // Clears what an earlier token left, which could otherwise match cmdA before anything is read.
    tokBuf[0] = '\0';
    while (std::strcmp(cmdA, tokBuf) != 0) {
        if (objNum >= 0 && xref && xref->getNumEntry(getStreamPos()) != objNum) {
            break;
        }
        int c = skipSpaceAndComments();
        if (c == EOF) {
            return Object::eof();
        }
        tokBuf[0] = static_cast<char>(c);
        int n = 1;
        while (isPDFRegular(c = lookChar())) {
            getChar();
            if (n < tokBufSize - 1) {
                tokBuf[n++] = static_cast<char>(c);
            }
        }
        tokBuf[n] = '\0';
    }
    return Object(objCmd, static_cast<const char *>(tokBuf));
}
