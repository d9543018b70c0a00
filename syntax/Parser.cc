#include "syntax/Parser.h"

#include <algorithm>
#include <climits>
#include <memory>
#include <string>

#include "base/Error.h"
#include "syntax/Array.h"
#include "syntax/Dict.h"
#include "syntax/Stream.h"
#include "syntax/XRef.h"

namespace {

// Nesting depth of arrays and dictionaries, and of reference resolution passed
// down as the recursion count.
constexpr int recursionLimit = 500;

// Up to count bytes of base at the given position.
std::string bytesAt(BaseStream *base, long long at, long long count)
{
    std::string bytes;
    std::unique_ptr<BaseStream> sub = base->makeSubStream(at, true, count, Object::null());
    if (sub && sub->reset()) {
        bytes.resize(static_cast<size_t>(count));
        bytes.resize(static_cast<size_t>(std::max(0, sub->getChars(static_cast<int>(count), reinterpret_cast<unsigned char *>(bytes.data())))));
    }
    return bytes;
}

// After a rebuild by scanning, the position of each stream's endstream
// keyword is known. A Length followed by white space (an end of line) and
// the keyword is right and kept, as when the table was read; any other is
// replaced by the scanned end without the end of line before the keyword.
long long lengthBeforeStreamEnd(BaseStream *base, long long start, long long length, long long streamEnd)
{
    if (length >= 0 && start <= LLONG_MAX - length - 64) {
        const std::string after = bytesAt(base, start + length, 64);
        size_t keyword = 0;
        while (keyword < after.size() && Lexer::isSpace(after[keyword] & 0xff)) {
            ++keyword;
        }
        if (after.compare(keyword, 9, "endstream") == 0) {
            return length;
        }
    }
    long long end = streamEnd;
    const long long tail = std::min<long long>(2, end - start);
    std::string last = tail > 0 ? bytesAt(base, end - tail, tail) : std::string();
    if (!last.empty() && last.back() == '\n') {
        --end;
        last.pop_back();
    }
    if (!last.empty() && last.back() == '\r') {
        --end;
    }
    return end - start;
}

} // namespace

Parser::Parser(XRef *xrefA, Stream *streamA, bool allowStreamsA) : lexer(xrefA, streamA), allowStreams(allowStreamsA), inlineImg(0)
{
    buf1 = lexer.getObj();
    buf2 = lexer.getObj();
}

Parser::Parser(XRef *xrefA, Object *objectA, bool allowStreamsA) : lexer(xrefA, objectA), allowStreams(allowStreamsA), inlineImg(0)
{
    buf1 = lexer.getObj();
    buf2 = lexer.getObj();
}

Parser::~Parser() = default;

Object Parser::getObj(int recursion)
{
    return getObj(false, nullptr, CryptAlgorithm::rc4, 0, 0, 0, recursion, false, true);
}

Object Parser::getObj(bool simpleOnly, const unsigned char *fileKey, CryptAlgorithm encAlgorithm, int keyLength, int objNum, int objGen, int recursion,
                      bool strict, bool decryptString)
{
    // The image reader has consumed the inline image data behind the tokens.
    if (inlineImg == 2) {
        buf1 = lexer.getObj();
        buf2 = lexer.getObj();
        inlineImg = 0;
    }

    if (recursion >= recursionLimit) {
        return Object::error();
    }

    if (!simpleOnly && buf1.isCmd("[")) {
        shift();
        Object array(new Array(lexer.getXRef()));
        while (!buf1.isCmd("]") && !buf1.isEOF() && recursion + 1 < recursionLimit) {
            array.arrayAdd(getObj(false, fileKey, encAlgorithm, keyLength, objNum, objGen, recursion + 1));
        }
        if (recursion + 1 >= recursionLimit && strict) {
            return Object::error();
        }
        if (buf1.isEOF()) {
            error(syntaxError, getPos(), "End of file inside array");
            if (strict) {
                return Object::error();
            }
        }
        shift();
        return array;
    }

    if (!simpleOnly && buf1.isCmd("<<")) {
        // The token after the first key gets the object-boundary check of
        // long strings.
        shift(objNum);
        // The entries gather on a stack shared with nested dictionaries, so
        // that each dictionary is built once at its final size.
        const size_t firstEntry = pendingEntries.size();
        struct PendingScope
        {
            std::vector<std::pair<std::string, Object>> &entries;
            size_t first;
            ~PendingScope() { entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(first), entries.end()); }
        } pendingScope { pendingEntries, firstEntry };
        bool hasContentsEntry = false;
        while (!buf1.isCmd(">>") && !buf1.isEOF()) {
            if (!buf1.isName()) {
                error(syntaxError, getPos(), "Dictionary key must be a name object");
                if (strict) {
                    return Object::error();
                }
                shift();
                continue;
            }
            std::string key = buf1.getName();
            shift();
            if (buf1.isEOF() || buf1.isError()) {
                if (strict && buf1.isError()) {
                    return Object::error();
                }
                break;
            }
            // Signature values are stored in clear; decide once the whole
            // dictionary is known.
            const bool isContents = !hasContentsEntry && key == "Contents";
            hasContentsEntry = hasContentsEntry || isContents;
            Object value = getObj(false, fileKey, encAlgorithm, keyLength, objNum, objGen, recursion + 1, false, !isContents);
            if (recursion + 1 >= recursionLimit) {
                break;
            }
            pendingEntries.emplace_back(std::move(key), std::move(value));
        }
        auto *built = new Dict(lexer.getXRef());
        built->reserve(pendingEntries.size() - firstEntry);
        for (size_t i = firstEntry; i < pendingEntries.size(); ++i) {
            built->add(pendingEntries[i].first, std::move(pendingEntries[i].second));
        }
        Object dict(built);
        if (buf1.isEOF()) {
            error(syntaxError, getPos(), "End of file inside dictionary");
            if (strict) {
                return Object::error();
            }
        }
        if (fileKey && hasContentsEntry && !dict.getDict()->is("Sig")) {
            const Object &contents = dict.dictLookupNF("Contents");
            if (contents.isString()) {
                Object decrypted = decryptedString(contents, fileKey, encAlgorithm, keyLength, objNum, objGen);
                dict.dictSet("Contents", std::move(decrypted));
            }
        }
        if (buf2.isCmd("stream")) {
            if (allowStreams) {
                if (Stream *str = makeStream(std::move(dict), fileKey, encAlgorithm, keyLength, objNum, objGen, recursion + 1, strict)) {
                    return Object(str);
                }
            }
            return Object::error();
        }
        shift();
        return dict;
    }

    if (buf1.isInt()) {
        const int num = buf1.getInt();
        shift();
        if (buf1.isInt() && buf2.isCmd("R")) {
            const int gen = buf1.getInt();
            shift();
            shift();
            if (num <= 0 || gen < 0) {
                return Object();
            }
            return Object(Ref { num, gen });
        }
        return Object(num);
    }

    if (buf1.isString() && decryptString && fileKey) {
        Object decrypted = decryptedString(buf1, fileKey, encAlgorithm, keyLength, objNum, objGen);
        shift();
        return decrypted;
    }

    Object result = std::move(buf1);
    shift();
    return result;
}

Object Parser::decryptedString(const Object &str, const unsigned char *fileKey, CryptAlgorithm encAlgorithm, int keyLength, int objNum, int objGen) const
{
    const GooString *text = str.getString();
    DecryptStream decrypt(new MemStream(text->c_str(), 0, static_cast<long long>(text->size()), Object::null()), fileKey, encAlgorithm, keyLength,
                          Ref { objNum, objGen });
    std::string out;
    if (decrypt.reset()) {
        int c;
        while ((c = decrypt.getChar()) != EOF) {
            out.push_back(static_cast<char>(c));
        }
    }
    return Object(std::move(out));
}

void Parser::shift(int objNum)
{
    shift(nullptr, objNum);
}

void Parser::shift(const char *cmdA, int objNum)
{
    if (inlineImg > 0) {
        // A damaged content stream may show ID in the middle of other
        // tokens; the state always runs back to 0.
        inlineImg = inlineImg < 2 ? inlineImg + 1 : 0;
    } else if (buf2.isCmd("ID")) {
        // The white space after ID; the image data follow.
        lexer.skipChar();
        inlineImg = 1;
    }
    buf1 = std::move(buf2);
    if (inlineImg > 0) {
        buf2.setToNull();
    } else if (!cmdA || buf1.isCmd(cmdA)) {
        buf2 = lexer.getObj(objNum);
    } else {
        buf2 = lexer.getObj(cmdA, objNum);
    }
}

// The flag lives in the shared table, so a stream that (through its Length)
// refers back to itself is refused instead of parsed forever.
void Parser::setBeingParsed(int objNum, bool value) const
{
    XRef *xref = lexer.getXRef();
    if (xref && objNum >= 0 && objNum < xref->getNumObjects()) {
        xref->getEntry(objNum, false)->setFlag(XRefEntry::Parsing, value);
    }
}

Stream *Parser::makeStream(Object &&dict, const unsigned char *fileKey, CryptAlgorithm encAlgorithm, int keyLength, int objNum, int objGen, int recursion,
                           bool strict)
{
    XRef *xref = lexer.getXRef();
    if (xref && objNum >= 0 && objNum < xref->getNumObjects()) {
        if ((objNum != 0 || objGen != 0) && xref->getEntry(objNum, false)->getFlag(XRefEntry::Parsing)) {
            error(syntaxError, getPos(), "Object '{0:d} {1:d} obj' is being already parsed", objNum, objGen);
            return nullptr;
        }
        setBeingParsed(objNum, true);
    }

    lexer.skipToNextLine();
    Stream *current = lexer.getStream();
    if (!current) {
        return nullptr;
    }
    BaseStream *baseStr = current->getBaseStream();
    long long pos = current->getPos();

    long long length = 0;
    const Object lengthObj = dict.dictLookup("Length", recursion);
    if (lengthObj.isIntOrInt64()) {
        length = lengthObj.getIntOrInt64();
    } else {
        error(syntaxError, getPos(), "Bad 'Length' attribute in stream");
        if (strict) {
            return nullptr;
        }
    }

    // A byte read ahead after the line end already belongs to the data.
    if (lexer.hasPendingChar()) {
        lexer.clearPendingChar();
        --pos;
    }

    long long streamEnd;
    if (xref && xref->getStreamEnd(pos, &streamEnd)) {
        length = lengthBeforeStreamEnd(baseStr, pos, lengthObj.isIntOrInt64() ? length : -1, streamEnd);
    }
    if (length < 0 || pos > LLONG_MAX - length) {
        return nullptr;
    }

    lexer.setStreamPos(pos + length);
    shift();
    shift("endstream", objNum);
    if (buf1.isCmd("endstream")) {
        shift();
    } else {
        error(syntaxError, getPos(), "Missing 'endstream' or incorrect stream length");
        if (strict) {
            return nullptr;
        }
        if (xref && lexer.getStream()) {
            // The scan stopped after endstream, where another object begins,
            // or at the end of the input.
            length = lexer.getStreamPos() - pos;
        } else if (length <= LLONG_MAX - pos - 5000) {
            length += 5000;
        }
    }

    std::unique_ptr<BaseStream> sub = baseStr->makeSubStream(pos, true, length, std::move(dict));
    if (!sub) {
        return nullptr;
    }
    Stream *str = sub.release();
    if (fileKey) {
        str = new DecryptStream(str, fileKey, encAlgorithm, keyLength, Ref { objNum, objGen });
    }
    str = str->addFilters(str->getDict(), recursion);

    setBeingParsed(objNum, false);
    return str;
}
