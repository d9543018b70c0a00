// The object writers of the document: names, strings, numbers, containers
// and the three ways streams are written.

#include <gtest/gtest.h>

#include <zlib.h>

#include <memory>
#include <string>

#include "document/PDFDoc.h"
#include "filters/Encoders.h"
#include "syntax/Array.h"
#include "syntax/Decrypt.h"
#include "syntax/Dict.h"
#include "syntax/Parser.h"
#include "syntax/Stream.h"
#include "syntax/XRef.h"
#include "tests/document/SaveTestHelpers.h"
#include "tests/support/ErrorCapture.h"
#include "tests/support/PdfBuilder.h"

namespace {

// Writes single objects to a string and compares the text, or reads it back with the parser, a
// decrypting stream or zlib. Most tests go through written(), and those on encryption give
// parsed() or DecryptStream the same key and object reference that the writer had. Stream tests
// cut the output with splitStream() and compare Length with the bytes really present. The zlib
// helpers here are independent of the program's own filters, so a mistake shared by its encoder
// and decoder would still show.
std::string inflateWithZlib(const std::string &data, bool *complete)
{
    z_stream zs {};
    inflateInit(&zs);
    zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    std::string out;
    int status = Z_OK;
    // Truncated input ends the loop too: once inflate can make no progress it returns Z_BUF_ERROR,
    // and complete becomes false.
    while (status == Z_OK) {
        char buffer[4096];
        zs.next_out = reinterpret_cast<Bytef *>(buffer);
        zs.avail_out = sizeof buffer;
        status = inflate(&zs, Z_NO_FLUSH);
        out.append(buffer, sizeof buffer - zs.avail_out);
    }
    inflateEnd(&zs);
    *complete = status == Z_STREAM_END;
    return out;
}

std::string deflateWithZlib(const std::string &data)
{
    // compressBound gives the largest size the result can have. compress2 replaces it with the
    // real size, to which the string is then cut.
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    std::string out(size, '\0');
    compress2(reinterpret_cast<Bytef *>(out.data()), &size, reinterpret_cast<const Bytef *>(data.data()), static_cast<uLong>(data.size()), 9);
    out.resize(size);
    return out;
}

// A stream that cannot be reset reads as an empty string. The character stays an int until it is
// compared with EOF, so a 0xff byte does not end the loop.
std::string readAll(Stream &stream)
{
    std::string out;
    if (stream.reset()) {
        for (int c; (c = stream.getChar()) != EOF;) {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

const unsigned char testKey[32] = { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                                     17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32 };

// A null key means no encryption, which is what a default-constructed value stands for. The key is
// borrowed, not owned.
struct Encryption
{
    unsigned char *key = nullptr;
    CryptAlgorithm algorithm = CryptAlgorithm::rc4;
    int keyLength = 0;
};

Encryption encryptedWith(CryptAlgorithm algorithm)
{
    // The buffer is static because the returned struct points into it. Calls share it but write
    // the same bytes, so an earlier result stays valid.
    static unsigned char key[32];
    std::copy(std::begin(testKey), std::end(testKey), key);
    // RC4 and AES-128 use the first 16 bytes of the key, AES-256 all 32.
    return { key, algorithm, algorithm == CryptAlgorithm::aes256 ? 32 : 16 };
}

// The reference is the one the encryption key is derived from, and its default matches that of
// parsed(), so text can be read back without naming it. numOffset is added to the object numbers
// of references inside the object.
std::string written(Object &&obj, Encryption e = {}, Ref ref = { 7, 0 }, unsigned int numOffset = 0)
{
    StringOutStream out;
    PDFDoc::writeObject(&obj, &out, nullptr, numOffset, e.key, e.algorithm, e.keyLength, ref, nullptr);
    return out.bytes;
}

Object name(const char *text)
{
    return Object(objName, text);
}

Object string(const std::string &text)
{
    return Object(std::string(text));
}

// What our parser reads from written text, decrypting with the key of ref.
Object parsed(const std::string &text, Encryption e = {}, Ref ref = { 7, 0 })
{
    auto *stream = new AutoFreeMemStream(std::vector<char>(text.begin(), text.end()), Object::null());
    Parser parser(nullptr, stream, true);
    return parser.getObj(false, e.key, e.algorithm, e.keyLength, ref.num, ref.gen);
}

TEST(SaveObjectTest, NamesAreSanitized)
{
    // Spaces, delimiters and bytes outside printable ASCII become # and two lowercase hex digits:
    // the space, 0x20, turns "A B" into A#20B. The # is escaped as well, or a reader would take it
    // for the start of an escape.
    const struct
    {
        const char *name;
        const char *expected;
    } cases[] = {
        { "A B", "A#20B" },
        { "a#b", "a#23b" },
        { "Type", "Type" },
        { "(x)/<y>[z]{w}%", "#28x#29#2f#3cy#3e#5bz#5d#7bw#7d#25" },
        { "\x7f\xe9\x01", "#7f#e9#01" },
        { "", "" },
    };
    for (const auto &c : cases) {
        EXPECT_EQ(PDFDoc::sanitizedName(c.name), c.expected) << c.name;
    }
    // The writer ends a value with a space, so containers need no separators of their own.
    EXPECT_EQ(written(name("A B")), "/A#20B ");
    // Keys go through the same escapes.
    Object dict(new Dict(nullptr));
    dict.dictAdd("K e/y", Object(1));
    EXPECT_EQ(written(std::move(dict)), "<</K#20e#2fy 1 >> ");
}

TEST(SaveObjectTest, ScalarsAndContainers)
{
    EXPECT_EQ(written(Object(true)), "true ");
    EXPECT_EQ(written(Object(false)), "false ");
    EXPECT_EQ(written(Object(-42)), "-42 ");
    EXPECT_EQ(written(Object(0.1)), "0.1 ");
    EXPECT_EQ(written(Object(3.0)), "3 ");
    EXPECT_EQ(written(Object(-0.5)), "-0.5 ");
    const std::string big = written(Object(1e20));
    // 1e20 has 21 digits, and the closing space makes 22. PDF has no exponent notation, so the
    // digits must be written out.
    EXPECT_EQ(big.size(), 22u) << big;
    EXPECT_EQ(big.find_first_of("eE"), std::string::npos) << big;
    // This value does not fit in 32 bits.
    EXPECT_EQ(written(Object(12345678901LL)), "12345678901 ");
    EXPECT_EQ(written(Object::null()), "null ");
    // The offset moves the object number, 5 + 100 = 105, and leaves the generation alone.
    EXPECT_EQ(written(Object(Ref { 5, 2 }), {}, { 7, 0 }, 100), "105 2 R ");
    EXPECT_EQ(written(Object(objCmd, "BT")), "BT\n");

    auto *array = new Array(nullptr);
    array->add(Object(1));
    array->add(name("N"));
    array->add(Object(Ref { 3, 0 }));
    EXPECT_EQ(written(Object(array)), "[1 /N 3 0 R ] ");

    // What a damaged object reads as keeps the output readable.
    EXPECT_EQ(written(Object::error()), "null ");
}

TEST(SaveObjectTest, StringForms)
{
    // A raw carriage return in a literal string would be read back as a line feed, so line ends
    // are written as escapes.
    EXPECT_EQ(written(string("a(b)c\\d\ne\rf")), "(a\\(b\\)c\\\\d\\ne\\rf) ");
    // The length is given because the text contains a zero byte. The leading fe ff marks UTF-16,
    // and such strings are written in hex.
    EXPECT_EQ(written(string(std::string("\xfe\xff\x00\x41", 4))), "<feff0041> ");
    EXPECT_EQ(written(string("")), "() ");
    // A hex string stays in hex form.
    EXPECT_EQ(written(Object(objHexString, std::make_unique<GooString>("\x01\xab"))), "<01ab> ");
}

TEST(SaveObjectTest, StringsOfEncryptedDocumentsAreEncrypted)
{
    const std::string plain = "Secret (text) \xfe\xff with bytes";
    for (CryptAlgorithm algorithm : { CryptAlgorithm::rc4, CryptAlgorithm::aes128, CryptAlgorithm::aes256 }) {
        const Encryption e = encryptedWith(algorithm);
        // Reading back needs this same reference, as its numbers go into the key for RC4 and
        // AES-128.
        const Ref ref { 12, 3 };
        for (ObjectType type : { objString, objHexString }) {
            const std::string text = written(Object(type, std::make_unique<GooString>(plain)), e, ref);
            EXPECT_EQ(text.find("Secret"), std::string::npos) << text;
            const Object back = parsed(text, e, ref);
            // Stops here if the text did not parse as a string, since getString() is called on the
            // result next.
            ASSERT_TRUE(back.isString()) << text;
            EXPECT_EQ(*back.getString(), plain) << static_cast<int>(algorithm);
            // Below AES-256 the key is the object's own.
            if (algorithm != CryptAlgorithm::aes256) {
                EXPECT_NE(*parsed(text, e, { 13, 3 }).getString(), plain);
            }
        }
    }
}

TEST(SaveObjectTest, SignatureContentsStayInClear)
{
    const Encryption e = encryptedWith(CryptAlgorithm::aes128);
    Object sig(new Dict(nullptr));
    sig.dictAdd("Type", name("Sig"));
    sig.dictAdd("Contents", Object(objHexString, std::make_unique<GooString>("\x30\x82")));
    sig.dictAdd("Reason", string("why"));
    const std::string text = written(std::move(sig), e);
    // The Contents of a signature dictionary are exempt from encryption by the PDF standard. The
    // Reason beside it shows that the exemption covers that entry and not the whole dictionary.
    EXPECT_NE(text.find("/Contents <3082> "), std::string::npos) << text;
    EXPECT_EQ(text.find("(why)"), std::string::npos) << text;
}

TEST(SaveObjectTest, DictionaryThatContainsItself)
{
    Object dict(new Dict(nullptr));
    dict.dictAdd("A", Object(1));
    // The dictionary is about to be held by a second Object, which needs a reference of its own;
    // otherwise both would release the same one.
    dict.getDict()->incRef();
    dict.dictAdd("Self", Object(dict.getDict()));
    ErrorCapture errors;
    // A copy is written, so that dict is still there for the removal below.
    EXPECT_EQ(written(dict.copy()), "<</A 1 /Self null >> ");
    EXPECT_TRUE(errors.contains(syntaxWarning, "PDFDoc::writeDictionary: Found recursive dicts"));
    // Breaks the cycle; a dictionary that holds a reference to itself would never be freed.
    dict.dictRemove("Self");

    // One dictionary shared by two values is written at both places.
    Object shared(new Dict(nullptr));
    shared.dictAdd("X", Object(2));
    auto *array = new Array(nullptr);
    array->add(shared.copy());
    array->add(shared.copy());
    // Cleared so that the check for no errors covers the shared dictionary alone. It must not
    // count as recursive, because its first writing has ended before the second begins.
    errors.clear();
    EXPECT_EQ(written(Object(array)), "[<</X 2 >> <</X 2 >> ] ");
    EXPECT_TRUE(errors.empty());
}

TEST(SaveObjectTest, HeaderAndObjectFrame)
{
    StringOutStream out;
    PDFDoc::writeHeader(&out, 1, 7);
    // The bytes above 127 in the second line tell other programs that the file is binary.
    EXPECT_EQ(out.bytes, "%PDF-1.7\n%\xe2\xe3\xcf\xd3\n");
    Ref ref { 4, 1 };
    // The two header lines take 9 and 6 bytes, so the object starts at 15. The returned value is
    // the position before the object header is written, as a cross-reference table needs it.
    EXPECT_EQ(PDFDoc::writeObjectHeader(&ref, &out), 15);
    PDFDoc::writeObjectFooter(&out);
    EXPECT_EQ(out.bytes.substr(15), "4 1 obj\r\n\r\nendobj\r\n");
}

// The dictionary and data of a written stream object.
struct WrittenStream
{
    Object dict;
    std::string data;
};

WrittenStream splitStream(const std::string &text)
{
    WrittenStream result;
    const size_t start = text.find("stream\r\n");
    // Searched from the end, as the data may contain the same words. Text without both markers
    // gives an empty result, which the isDict() checks of the callers catch.
    const size_t end = text.rfind("\r\nendstream\r\n");
    if (start == std::string::npos || end == std::string::npos || end < start) {
        return result;
    }
    result.dict = parsed(text.substr(0, start));
    // The opening marker is 8 characters long, so the data start at start + 8.
    result.data = text.substr(start + 8, end - start - 8);
    return result;
}

Object memoryStreamObject(const std::string &data, std::initializer_list<std::pair<const char *, Object>> entries)
{
    auto *dict = new Dict(nullptr);
    for (const auto &[key, value] : entries) {
        // Elements of an initializer list are const, so the values are copied rather than moved.
        dict->add(key, value.copy());
    }
    return Object(new AutoFreeMemStream(std::vector<char>(data.begin(), data.end()), Object(dict)));
}

TEST(SaveObjectTest, EditedStreamsAreEncodedAgain)
{
    const std::string data = std::string(2000, 'x') + "end";
    Object params(new Dict(nullptr));
    params.dictAdd("Predictor", Object(12));
    {
        // FlateDecode means "compress when written"; the parameters are gone.
        const WrittenStream s = splitStream(written(memoryStreamObject(data, { { "Filter", name("FlateDecode") }, { "DecodeParms", params.copy() } })));
        ASSERT_TRUE(s.dict.isDict());
        EXPECT_TRUE(s.dict.dictLookup("Filter").isName("FlateDecode"));
        EXPECT_FALSE(s.dict.getDict()->hasKey("DecodeParms"));
        EXPECT_EQ(s.dict.dictLookup("Length").getIntOrInt64(), static_cast<long long>(s.data.size()));
        bool complete = false;
        EXPECT_EQ(inflateWithZlib(s.data, &complete), data);
        EXPECT_TRUE(complete);
    }
    {
        // Any other filter of a memory stream goes: its bytes are the data.
        const WrittenStream s = splitStream(written(memoryStreamObject("abc", { { "Filter", name("ASCIIHexDecode") } })));
        // If the filter stayed, a reader would decode the text "abc" as hex digits into the bytes
        // ab c0.
        EXPECT_FALSE(s.dict.getDict()->hasKey("Filter"));
        EXPECT_EQ(s.data, "abc");
    }
    {
        // A Crypt filter stays, and the data are not encrypted again.
        const Encryption e = encryptedWith(CryptAlgorithm::rc4);
        // Here a key is passed, and the data still come out as "abc".
        const WrittenStream s = splitStream(written(memoryStreamObject("abc", { { "Filter", name("Crypt") } }), e));
        EXPECT_TRUE(s.dict.dictLookup("Filter").isName("Crypt"));
        EXPECT_EQ(s.data, "abc");
    }
}

TEST(SaveObjectTest, StreamsAddedCompressedAreNotCompressedTwice)
{
    XRef xref;
    // Entry 0 is the head of the free list, with generation 65535, so number 0 is taken before the
    // stream is added.
    xref.add(0, 65535, 0, false);
    const std::string plain = "q 1 0 0 1 0 0 cm Q";
    const std::string compressed = deflateWithZlib(plain);
    // The bytes are handed over already deflated, and the flag says so; the dictionary starts
    // without a Filter.
    const Ref ref = xref.addStreamObject(new Dict(&xref), std::vector<char>(compressed.begin(), compressed.end()), StreamCompression::flateCompressed);
    for (Encryption e : { Encryption {}, encryptedWith(CryptAlgorithm::aes128) }) {
        Object obj = xref.fetch(ref);
        const WrittenStream s = splitStream(written(std::move(obj), e, ref));
        ASSERT_TRUE(s.dict.isDict());
        EXPECT_TRUE(s.dict.dictLookup("Filter").isName("FlateDecode"));
        EXPECT_EQ(s.dict.dictLookup("Length").getIntOrInt64(), static_cast<long long>(s.data.size()));
        std::string stored = s.data;
        if (e.key) {
            DecryptStream decrypt(new MemStream(s.data.data(), 0, static_cast<long long>(s.data.size()), Object::null()), e.key, e.algorithm,
                                  e.keyLength, ref);
            stored = readAll(decrypt);
        }
        // Compared with the compressed bytes and not with the plain text, so a second round of
        // compression would be noticed.
        EXPECT_EQ(stored, compressed);
    }
}

TEST(SaveObjectTest, EncryptedStreamLengthCountsTheEncryptedBytes)
{
    const Encryption e = encryptedWith(CryptAlgorithm::aes128);
    const Ref ref { 9, 0 };
    // Twenty bytes take 12 of padding to fill two blocks of 16, which makes 32; with the 16 bytes
    // of the vector the stream is 48 long.
    const WrittenStream s = splitStream(written(memoryStreamObject(std::string(20, 'z'), {}), e, ref));
    // The initialization vector and the padding to whole blocks.
    EXPECT_EQ(s.data.size(), 16u + 32u);
    EXPECT_EQ(s.dict.dictLookup("Length").getIntOrInt64(), 48);
    DecryptStream decrypt(new MemStream(s.data.data(), 0, static_cast<long long>(s.data.size()), Object::null()), e.key, e.algorithm,
                          e.keyLength, ref);
    EXPECT_EQ(readAll(decrypt), std::string(20, 'z'));
}

TEST(SaveObjectTest, StoredStreamsAreCopiedWithAMatchingLength)
{
    PdfBuilder builder;
    builder.addMinimalDocument();
    // The data are not valid Flate data although the dictionary says so. They come through
    // unchanged only if the writer copies the stored bytes without decoding them.
    const int good = builder.addStream("/Filter /FlateDecode", "stored bytes", PdfBuilder::Compression::None);
    const int bad = builder.addStream("/Filter /FlateDecode", "0123456789abcdef", PdfBuilder::Compression::None);
    // The declared length no longer fits the data, so the writer has to find the real end: all 16
    // bytes must arrive, and Length must say 16.
    builder.setWrongLength(bad, -6);
    const std::string bytes = builder.build();
    std::unique_ptr<PDFDoc> doc = openMemory(bytes);
    ASSERT_TRUE(doc->isOk());
    for (auto [num, expected] : { std::pair { good, std::string("stored bytes") }, std::pair { bad, std::string("0123456789abcdef") } }) {
        Object obj = doc->getXRef()->fetch(num, 0);
        const WrittenStream s = splitStream(written(std::move(obj), {}, { num, 0 }));
        EXPECT_EQ(s.data, expected) << num;
        EXPECT_EQ(s.dict.dictLookup("Length").getIntOrInt64(), static_cast<long long>(expected.size())) << num;
        EXPECT_TRUE(s.dict.dictLookup("Filter").isName("FlateDecode"));
    }
}

}
