#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/Error.h"
#include "base/WalkGuard.h"
#include "document/PDFDoc.h"
#include "filters/Encoders.h"
#include "syntax/Array.h"
#include "syntax/Decrypt.h"
#include "syntax/Dict.h"
#include "syntax/Stream.h"

namespace {

// Direct values nest only as deep as the parser allows; anything deeper was
// built by an edit that made a cycle.
constexpr int maxWriteDepth = 1000;
thread_local WalkSet<const Object *> writeWalk(maxWriteDepth);

void writeBytes(OutStream *outStr, const unsigned char *data, size_t n)
{
    if (n > 0) {
        outStr->write(std::span<const unsigned char>(data, n));
    }
}

void writeText(OutStream *outStr, const std::string &text)
{
    writeBytes(outStr, reinterpret_cast<const unsigned char *>(text.data()), text.size());
}

// The bytes of s encrypted with the key of ref; false when the encrypting
// stream cannot be started.
bool encryptBytes(const GooString *s, const unsigned char *fileKey, CryptAlgorithm encAlgorithm, int keyLength, Ref ref, std::string *out)
{
    MemStream plain(s->c_str(), 0, s->getLength(), Object::null());
    EncryptStream encrypted(&plain, fileKey, encAlgorithm, keyLength, ref);
    encrypted.setOwnsSource(false);
    if (!encrypted.reset()) {
        return false;
    }
    out->clear();
    for (int c = encrypted.getChar(); c != EOF; c = encrypted.getChar()) {
        out->push_back(static_cast<char>(c));
    }
    return true;
}

void writeHexForm(OutStream *outStr, const std::string &bytes)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * bytes.size() + 3);
    text.push_back('<');
    for (char c : bytes) {
        const unsigned char b = static_cast<unsigned char>(c);
        text.push_back(digits[b >> 4]);
        text.push_back(digits[b & 0x0f]);
    }
    text.append("> ");
    writeText(outStr, text);
}

void writeLiteralForm(OutStream *outStr, const std::string &bytes)
{
    std::string text;
    text.reserve(bytes.size() + 3);
    text.push_back('(');
    for (char c : bytes) {
        switch (c) {
        case '\n':
            text.append("\\n");
            break;
        case '\r':
            text.append("\\r");
            break;
        case '(':
        case ')':
        case '\\':
            text.push_back('\\');
            text.push_back(c);
            break;
        default:
            text.push_back(c);
            break;
        }
    }
    text.append(") ");
    writeText(outStr, text);
}

// A string or hex string, encrypted when a key is given. Bytes that cannot
// be encrypted are written as an empty string, so the object stays whole.
void writeStringValue(const GooString *s, OutStream *outStr, const unsigned char *fileKey, CryptAlgorithm encAlgorithm, int keyLength,
                      Ref ref, bool hexForm)
{
    std::string bytes;
    if (fileKey) {
        if (!encryptBytes(s, fileKey, encAlgorithm, keyLength, ref, &bytes)) {
            error(internalError, -1, "Couldn't encrypt a string of object {0:d} {1:d}; writing it empty", ref.num, ref.gen);
            bytes.clear();
        }
    } else {
        bytes = *s;
    }
    if (hexForm || (bytes.size() >= 2 && bytes[0] == '\xfe' && bytes[1] == '\xff')) {
        writeHexForm(outStr, bytes);
    } else {
        writeLiteralForm(outStr, bytes);
    }
}

// Copies a stream's bytes (after a reset that the caller made) in blocks.
void copyStreamBytes(Stream *str, OutStream *outStr)
{
    unsigned char buffer[4096];
    for (;;) {
        int n = 0;
        if (str->supportsGetChars()) {
            n = str->getChars(sizeof buffer, buffer);
        } else {
            for (int c; n < static_cast<int>(sizeof buffer) && (c = str->getChar()) != EOF;) {
                buffer[n++] = static_cast<unsigned char>(c);
            }
        }
        if (n <= 0) {
            break;
        }
        writeBytes(outStr, buffer, static_cast<size_t>(n));
    }
}

long long countStreamBytes(Stream *str)
{
    unsigned char buffer[4096];
    long long count = 0;
    if (str->supportsGetChars()) {
        for (int n; (n = str->getChars(sizeof buffer, buffer)) > 0;) {
            count += n;
        }
    } else {
        while (str->getChar() != EOF) {
            ++count;
        }
    }
    return count;
}

bool filterNamesCrypt(const Object &filter)
{
    if (filter.isName("Crypt")) {
        return true;
    }
    if (filter.isArray()) {
        for (int i = 0; i < filter.arrayGetLength(); ++i) {
            if (filter.arrayGetNF(i).isName("Crypt")) {
                return true;
            }
        }
    }
    return false;
}

// Streams whose bytes are what they hold, not a stored encoding: memory
// streams made by edits and decrypted streams without a filter above them.
// They are written re-encoded; every other stream is copied as stored.
bool holdsDecodedData(Stream *str)
{
    const StreamType type = str->getStreamType();
    if (type == StreamType::crypt) {
        return true;
    }
    return type == StreamType::other && !dynamic_cast<FilterStream *>(str);
}

void writeDecodedStream(Stream *str, OutStream *outStr, XRef *xRef, unsigned int numOffset, unsigned char *fileKey,
                        CryptAlgorithm encAlgorithm, int keyLength, Ref ref, std::set<Dict *> *alreadyWrittenDicts)
{
    Dict *dict = str->getDict();
    const Object filter = dict->lookup("Filter");
    const auto *memory = dynamic_cast<AutoFreeMemStream *>(str);
    // Data added as already encoded keep their Filter and are not encoded
    // again.
    const bool storedEncoded = memory && memory->isFilterRemovalBlocked();
    bool encrypt = fileKey != nullptr;
    bool keepFilter = storedEncoded;
    if (str->getStreamType() == StreamType::other && filterNamesCrypt(filter)) {
        encrypt = false;
        keepFilter = true;
    }

    Stream *outer = str;
    std::unique_ptr<FlateEncoder> flate;
    if (filter.isName("FlateDecode") && !storedEncoded) {
        flate = std::make_unique<FlateEncoder>(outer);
        outer = flate.get();
        keepFilter = true;
    }
    std::unique_ptr<EncryptStream> encrypted;
    if (encrypt) {
        encrypted = std::make_unique<EncryptStream>(outer, fileKey, encAlgorithm, keyLength, ref);
        encrypted->setOwnsSource(false);
        outer = encrypted.get();
    }

    if (!outer->reset()) {
        error(syntaxError, -1, "Couldn't read a stream of object {0:d} {1:d}; writing null", ref.num, ref.gen);
        outStr->printf("null ");
        return;
    }
    const long long length = countStreamBytes(outer);
    dict->set("Length", Object(length));
    if (!keepFilter) {
        dict->remove("Filter");
    }
    dict->remove("DecodeParms");
    PDFDoc::writeDictionary(dict, outStr, xRef, numOffset, fileKey, encAlgorithm, keyLength, ref, alreadyWrittenDicts);
    outStr->printf("stream\r\n");
    if (outer->reset()) {
        copyStreamBytes(outer, outStr);
    } else {
        error(syntaxError, -1, "Couldn't read a stream of object {0:d} {1:d} again", ref.num, ref.gen);
    }
    outStr->printf("\r\nendstream\r\n");
}

// An embedded file read from disk, encrypted on the way out.
void writeEncryptedFileStream(Stream *str, OutStream *outStr, XRef *xRef, unsigned int numOffset, unsigned char *fileKey,
                              CryptAlgorithm encAlgorithm, int keyLength, Ref ref, std::set<Dict *> *alreadyWrittenDicts)
{
    EncryptStream encrypted(str, fileKey, encAlgorithm, keyLength, ref);
    encrypted.setOwnsSource(false);
    // The encrypted data are longer than the file (AES adds its
    // initialization vector and padding), so Length is counted.
    if (encrypted.reset()) {
        str->getDict()->set("Length", Object(countStreamBytes(&encrypted)));
    }
    PDFDoc::writeDictionary(str->getDict(), outStr, xRef, numOffset, fileKey, encAlgorithm, keyLength, ref, alreadyWrittenDicts);
    PDFDoc::writeStream(&encrypted, outStr);
}

// The stored length of a stream whose Length is damaged: up to the first
// "endstream" keyword (without the line end before it) or to the end of the
// bytes the parser took.
long long recoveredStreamLength(Stream *str)
{
    static constexpr std::string_view keyword = "endstream";
    if (!str->resetEncoded()) {
        return 0;
    }
    // The last bytes read: the keyword and the two bytes before it.
    std::string tail;
    long long count = 0;
    for (int c; (c = str->getEncodedChar()) != EOF;) {
        ++count;
        tail.push_back(static_cast<char>(c));
        if (tail.size() > keyword.size() + 2) {
            tail.erase(0, 1);
        }
        if (tail.size() >= keyword.size() && std::string_view(tail).substr(tail.size() - keyword.size()) == keyword) {
            long long end = count - static_cast<long long>(keyword.size());
            const std::string_view before = std::string_view(tail).substr(0, tail.size() - keyword.size());
            if (before.ends_with("\r\n")) {
                end -= 2;
            } else if (before.ends_with('\n') || before.ends_with('\r')) {
                end -= 1;
            }
            return std::max(0LL, end);
        }
    }
    return count;
}

void writeStoredStream(Stream *str, OutStream *outStr, XRef *xRef, unsigned int numOffset, unsigned char *fileKey,
                       CryptAlgorithm encAlgorithm, int keyLength, Ref ref, std::set<Dict *> *alreadyWrittenDicts)
{
    Dict *dict = str->getDict();
    if (BaseStream *base = str->getBaseStream()) {
        // When the parser did not take Length bytes for the stream (a
        // damaged Length, an end found by rebuilding the table, or a file
        // that ends inside the stream), Length is set to the stored bytes up
        // to the first "endstream", so that Length and the copy agree.
        const Object length = dict->lookup("Length");
        if (!length.isIntOrInt64() || length.getIntOrInt64() != base->getDataLength()) {
            dict->set("Length", Object(recoveredStreamLength(str)));
        }
    }
    PDFDoc::writeDictionary(dict, outStr, xRef, numOffset, fileKey, encAlgorithm, keyLength, ref, alreadyWrittenDicts);
    PDFDoc::writeRawStream(str, outStr);
}


}

std::string PDFDoc::sanitizedName(const std::string &name)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(name.size());
    for (char ch : name) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c <= 0x20 || c >= 0x7f || std::strchr("#%()/<>[]{}", c)) {
            out.push_back('#');
            out.push_back(digits[c >> 4]);
            out.push_back(digits[c & 0x0f]);
        } else {
            out.push_back(ch);
        }
    }
    return out;
}

void PDFDoc::writeString(const GooString *s, OutStream *outStr, const unsigned char *fileKey, CryptAlgorithm encAlgorithm, int keyLength,
                         Ref ref)
{
    writeStringValue(s, outStr, fileKey, encAlgorithm, keyLength, ref, false);
}

void PDFDoc::writeDictionary(Dict *dict, OutStream *outStr, XRef *xRef, unsigned int numOffset, unsigned char *fileKey,
                             CryptAlgorithm encAlgorithm, int keyLength, Ref ref, std::set<Dict *> *alreadyWrittenDicts)
{
    std::set<Dict *> ownSet;
    std::set<Dict *> *inProgress = alreadyWrittenDicts ? alreadyWrittenDicts : &ownSet;
    if (!inProgress->insert(dict).second) {
        error(syntaxWarning, -1, "PDFDoc::writeDictionary: Found recursive dicts");
        // Something must stand where the value belongs.
        outStr->printf("null ");
        return;
    }
    // The parser leaves a signature's Contents in clear, so the writer does.
    const bool signature = fileKey && dict->is("Sig");
    outStr->printf("<<");
    for (int i = 0; i < dict->getLength(); ++i) {
        const std::string key = dict->getKey(i);
        writeText(outStr, "/" + sanitizedName(key) + " ");
        Object value = dict->getValNF(i).copy();
        const bool clear = signature && key == "Contents";
        writeObject(&value, outStr, xRef, numOffset, clear ? nullptr : fileKey, encAlgorithm, keyLength, ref, inProgress);
    }
    outStr->printf(">> ");
    // Only a dictionary that contains itself is refused: one shared by two
    // values is written at both places.
    inProgress->erase(dict);
}

void PDFDoc::writeObject(Object *obj, OutStream *outStr, XRef *xRef, unsigned int numOffset, unsigned char *fileKey,
                         CryptAlgorithm encAlgorithm, int keyLength, int objNum, int objGen, std::set<Dict *> *alreadyWrittenDicts)
{
    writeObject(obj, outStr, xRef, numOffset, fileKey, encAlgorithm, keyLength, Ref { objNum, objGen }, alreadyWrittenDicts);
}

void PDFDoc::writeObject(Object *obj, OutStream *outStr, XRef *xRef, unsigned int numOffset, unsigned char *fileKey,
                         CryptAlgorithm encAlgorithm, int keyLength, Ref ref, std::set<Dict *> *alreadyWrittenDicts)
{
    WalkGuard step(writeWalk);
    if (!step) {
        error(syntaxError, -1, "Objects nested too deeply to write; writing null");
        outStr->printf("null ");
        return;
    }
    switch (obj->getType()) {
    case objBool:
        outStr->printf("%s ", obj->getBool() ? "true" : "false");
        break;
    case objInt:
        outStr->printf("%i ", obj->getInt());
        break;
    case objReal: {
        const GooString text = GooString::format("{0:.10g}", obj->getReal());
        outStr->printf("%s ", text.c_str());
        break;
    }
    case objString:
        writeStringValue(obj->getString(), outStr, fileKey, encAlgorithm, keyLength, ref, false);
        break;
    case objHexString:
        writeStringValue(obj->getHexString(), outStr, fileKey, encAlgorithm, keyLength, ref, true);
        break;
    case objName:
        writeText(outStr, "/" + sanitizedName(obj->getName()) + " ");
        break;
    case objNull:
        outStr->printf("null ");
        break;
    case objArray: {
        Array *array = obj->getArray();
        outStr->printf("[");
        for (int i = 0; i < array->getLength(); ++i) {
            Object element = array->getNF(i).copy();
            writeObject(&element, outStr, xRef, numOffset, fileKey, encAlgorithm, keyLength, ref, alreadyWrittenDicts);
        }
        outStr->printf("] ");
        break;
    }
    case objDict:
        writeDictionary(obj->getDict(), outStr, xRef, numOffset, fileKey, encAlgorithm, keyLength, ref, alreadyWrittenDicts);
        break;
    case objStream: {
        Stream *str = obj->getStream();
        auto *file = dynamic_cast<FileStream *>(str);
        if (holdsDecodedData(str)) {
            writeDecodedStream(str, outStr, xRef, numOffset, fileKey, encAlgorithm, keyLength, ref, alreadyWrittenDicts);
        } else if (fileKey && file && file->getEncryptOnWrite()) {
            writeEncryptedFileStream(str, outStr, xRef, numOffset, fileKey, encAlgorithm, keyLength, ref, alreadyWrittenDicts);
        } else {
            writeStoredStream(str, outStr, xRef, numOffset, fileKey, encAlgorithm, keyLength, ref, alreadyWrittenDicts);
        }
        break;
    }
    case objRef:
        outStr->printf("%lli %i R ", static_cast<long long>(obj->getRefNum()) + numOffset, obj->getRefGen());
        break;
    case objCmd:
        outStr->printf("%s\n", obj->getCmd());
        break;
    case objError:
    case objEOF:
    case objNone:
        // What a damaged object read as has no PDF form; a null keeps the
        // written object readable.
        outStr->printf("null ");
        break;
    case objInt64:
        outStr->printf("%lli ", obj->getInt64());
        break;
    default:
        error(unimplementedFeature, -1, "Unhandled objType : {0:d}, please report a bug with a testcase", static_cast<int>(obj->getType()));
        break;
    }
}

void PDFDoc::writeStream(Stream *str, OutStream *outStr)
{
    if (!str->reset()) {
        return;
    }
    outStr->printf("stream\r\n");
    copyStreamBytes(str, outStr);
    outStr->printf("\r\nendstream\r\n");
}

void PDFDoc::writeRawStream(Stream *str, OutStream *outStr)
{
    const Object lengthObj = str->getDict()->lookup("Length");
    if (!lengthObj.isIntOrInt64()) {
        error(syntaxError, -1, "PDFDoc::writeRawStream, no Length in stream dict");
        return;
    }
    const long long length = lengthObj.getIntOrInt64();
    outStr->printf("stream\r\n");
    if (!str->resetEncoded()) {
        error(syntaxError, -1, "PDFDoc::writeRawStream, reset failed");
        // The keyword keeps the rest of the file readable.
        outStr->printf("\r\nendstream\r\n");
        return;
    }
    unsigned char buffer[4096];
    int filled = 0;
    for (long long i = 0; i < length; ++i) {
        const int c = str->getEncodedChar();
        if (c == EOF) {
            error(syntaxError, -1, "PDFDoc::writeRawStream: EOF reading stream");
            break;
        }
        buffer[filled++] = static_cast<unsigned char>(c);
        if (filled == static_cast<int>(sizeof buffer)) {
            writeBytes(outStr, buffer, sizeof buffer);
            filled = 0;
        }
    }
    writeBytes(outStr, buffer, static_cast<size_t>(filled));
    // Closing rather than resetting: a reset would make image decoders
    // decode the whole image for nothing.
    str->close();
    outStr->printf("\r\nendstream\r\n");
}

long long PDFDoc::writeObjectHeader(Ref *ref, OutStream *outStr)
{
    const long long offset = outStr->getPos();
    outStr->printf("%i %i obj\r\n", ref->num, ref->gen);
    return offset;
}

void PDFDoc::writeObjectFooter(OutStream *outStr)
{
    outStr->printf("\r\nendobj\r\n");
}

void PDFDoc::writeHeader(OutStream *outStr, int major, int minor)
{
    outStr->printf("%%PDF-%d.%d\n", major, minor);
    outStr->printf("%%%c%c%c%c\n", 0xe2, 0xe3, 0xcf, 0xd3);
}
