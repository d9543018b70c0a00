#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/Export.h"
#include "syntax/Decrypt.h"
#include "syntax/Lexer.h"
#include "syntax/Object.h"

class Stream;
class XRef;

// Assembles complete objects from the tokens of its lexer: arrays,
// dictionaries, references, strings (decrypted in encrypted documents) and
// streams with their decoding filters. Two tokens of look-ahead tell a
// reference (num gen R) from two integers. Damaged syntax is reported and
// repaired where possible; strict mode makes each repair a failure.
class VELDRIN_EXPORT Parser
{
public:
    // Takes over the caller's reference to the stream.
    Parser(XRef *xrefA, Stream *streamA, bool allowStreamsA);
    // A stream or an array of content streams that must outlive the parser.
    Parser(XRef *xrefA, Object *objectA, bool allowStreamsA);
    ~Parser();
    Parser(const Parser &) = delete;
    Parser &operator=(const Parser &) = delete;

    // The next object, without decryption.
    Object getObj(int recursion = 0);
    // The next object. fileKey is null when the document is not encrypted;
    // simpleOnly returns arrays and dictionaries as their bracket commands;
    // decryptString false leaves strings as stored.
    Object getObj(bool simpleOnly, const unsigned char *fileKey, CryptAlgorithm encAlgorithm, int keyLength, int objNum, int objGen, int recursion = 0,
                  bool strict = false, bool decryptString = true);

    Stream *getStream() { return lexer.getStream(); }
    // Where the last token read ended.
    long long getPos() const { return lexer.getStreamPos(); }

    void shift(int objNum = -1);
    // As shift, but finds the next token by scanning for the command cmdA
    // unless the new current token already is that command (null: no scan).
    void shift(const char *cmdA, int objNum);

private:
    Stream *makeStream(Object &&dict, const unsigned char *fileKey, CryptAlgorithm encAlgorithm, int keyLength, int objNum, int objGen, int recursion,
                       bool strict);
    Object decryptedString(const Object &str, const unsigned char *fileKey, CryptAlgorithm encAlgorithm, int keyLength, int objNum, int objGen) const;
    void setBeingParsed(int objNum, bool value) const;

    Lexer lexer;
    bool allowStreams;
    Object buf1, buf2;
    int inlineImg;
    // Entries of the dictionaries being read, innermost last.
    std::vector<std::pair<std::string, Object>> pendingEntries;
};
