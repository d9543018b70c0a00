#pragma once

#include "base/Export.h"
#include "syntax/Object.h"
#include "syntax/Stream.h"

class Array;
class XRef;

// Turns the bytes of a stream, or of an array of content streams read one
// after another, into PDF tokens. Malformed input is reported and turned into
// the nearest sensible token.
class VELDRIN_EXPORT Lexer
{
public:
    // Takes over the caller's reference to the stream.
    Lexer(XRef *xrefA, Stream *str);
    // A stream, or an array of streams that must outlive the lexer.
    Lexer(XRef *xrefA, Object *obj);
    ~Lexer();
    Lexer(const Lexer &) = delete;
    Lexer &operator=(const Lexer &) = delete;

    // objNum is the object being parsed; long literal strings are checked
    // against it so that a missing ")" cannot swallow the following objects.
    Object getObj(int objNum = -1);
    // Scans for the command cmdA (used to find "endstream"); with objNum >= 0
    // the scan stops where another object begins.
    Object getObj(const char *cmdA, int objNum);

    void skipToNextLine();
    void skipChar() { getChar(); }
    long long getStreamPos() const { return curStr.isStream() ? curStr.getStream()->getPos() : -1; }
    void setStreamPos(long long pos, int dir = 0)
    {
        if (curStr.isStream()) {
            curStr.getStream()->setPos(pos, dir);
        }
    }
    // Whether a byte read ahead is held, and dropping it.
    bool hasPendingChar() const { return lookCharLastValueCached != noChar; }
    void clearPendingChar() { lookCharLastValueCached = noChar; }
    Stream *getStream() { return curStr.isStream() ? curStr.getStream() : nullptr; }
    XRef *getXRef() const { return xref; }

    static bool isSpace(int c);

    int getChar(bool comesFromLook = false);
    int lookChar();

private:
    static constexpr int noChar = -3;
    static constexpr int tokBufSize = 128;

    // The first byte after white space and comments, or EOF.
    int skipSpaceAndComments();
    Object getNumber(int c);
    Object getLiteralString(int objNum);
    Object getHexString();
    void reportIllegalHexDigit(int c);
    Object getName();
    Object getCommand(int c);
    bool stringLeftObject(int objNum) const;
    // Notes which kind of stream curStr holds, after every switch.
    void noteCurrentStream();
    int readByte();

    // The byte sources read most are called directly rather than through
    // the virtual getChar; other streams go the usual way.
    enum class SourceKind : unsigned char
    {
        none,
        memory,
        file,
        other,
    };

    int lookCharLastValueCached;
    Array *streams;
    int strPtr;
    Object curStr;
    Stream *current;
    SourceKind currentKind;
    bool freeArray;
    char tokBuf[tokBufSize];
    XRef *xref;
};
