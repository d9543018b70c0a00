/*
 * Exercises the encrypting and decrypting streams by pushing in-memory data through them and
 * comparing the bytes that come out. The helpers wrap a string in a memory stream, lay a crypt
 * stream over it and drain it into a new string, so one test's ciphertext can feed the next
 * decryption. Encryption and decryption must agree on key, algorithm, key length and object
 * reference, because the RC4 and AES-128 keys are derived from the reference too. Key derivation
 * is checked against MD5 digests built by hand, and AES output against the openssl command line
 * tool.
 */
#include "syntax/Decrypt.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "syntax/Stream.h"
#include "tests/support/ToolRunner.h"

namespace {

const unsigned char fileKey16[16] = { 0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10 };
const unsigned char fileKey32[32] = { 0x60, 0x3d, 0xeb, 0x10, 0x15, 0xca, 0x71, 0xbe, 0x2b, 0x73, 0xae, 0xf0, 0x85, 0x7d, 0x77, 0x81,
                                      0x1f, 0x35, 0x2c, 0x07, 0x3b, 0x61, 0x08, 0xd7, 0x2d, 0x98, 0x10, 0xa3, 0x09, 0x14, 0xdf, 0xf4 };

// Resets the stream first, so calling it again on the same stream reads from the start. The stream
// stays with the caller.
std::string readAll(Stream *s)
{
    std::string out;
    EXPECT_TRUE(s->reset());
    // The result is held in an int so that a data byte of 0xff stays distinct from EOF.
    for (int c; (c = s->getChar()) != EOF;) {
        out += static_cast<char>(c);
    }
    return out;
}

// The crypt stream takes over the heap-allocated memory stream unless setOwnsSource(false) is
// called. The memory stream is handed a pointer into data, and every caller keeps that string
// alive for as long as the stream.
template<typename CryptStream>
std::unique_ptr<CryptStream> over(const std::string &data, const unsigned char *key, CryptAlgorithm algo, int keyLength, Ref ref = { 7, 0 })
{
    auto *mem = new MemStream(data.data(), 0, static_cast<long long>(data.size()), Object::null());
    return std::make_unique<CryptStream>(mem, key, algo, keyLength, ref);
}

std::string encrypt(const std::string &data, const unsigned char *key, CryptAlgorithm algo, int keyLength, Ref ref = { 7, 0 })
{
    return readAll(over<EncryptStream>(data, key, algo, keyLength, ref).get());
}

std::string decrypt(const std::string &data, const unsigned char *key, CryptAlgorithm algo, int keyLength, Ref ref = { 7, 0 })
{
    return readAll(over<DecryptStream>(data, key, algo, keyLength, ref).get());
}

// Cycles through the alphabet, so byte 26 is 'A' again and sample(40) ends in 'N'. The letters are
// all above 16, so no sample ends in a byte that could pass for AES padding.
std::string sample(size_t n)
{
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += static_cast<char>('A' + i % 26);
    }
    return s;
}

// Exposes the derived object key.
class KeyProbe : public DecryptStream
{
public:
    using DecryptStream::DecryptStream;
    // The length is passed explicitly because a key may contain zero bytes, which would cut a C
    // string short.
    std::string key() const { return std::string(reinterpret_cast<const char *>(objKey), size_t(objKeyLength)); }
};

// The key is read straight after construction, without a reset or any reading, so this relies on
// the constructor deriving it. An empty source is therefore enough.
std::string objectKey(const unsigned char *key, CryptAlgorithm algo, int keyLength, Ref ref)
{
    std::string empty;
    auto *mem = new MemStream(empty.data(), 0, 0, Object::null());
    KeyProbe probe(mem, key, algo, keyLength, ref);
    return probe.key();
}

TEST(CryptStreamTest, RoundTripsAndStoredSizes)
{
    struct
    {
        CryptAlgorithm algo;
        const unsigned char *key;
        int keyLength;
    } ciphers[] = {
        { CryptAlgorithm::rc4, fileKey16, 5 },
        { CryptAlgorithm::rc4, fileKey16, 16 },
        { CryptAlgorithm::aes128, fileKey16, 16 },
        { CryptAlgorithm::aes256, fileKey32, 32 },
    };
    for (const auto &c : ciphers) {
        // The sizes cover empty input, exactly one AES block, and two blocks plus a partial one of
        // 8 bytes.
        for (size_t n : { size_t(0), size_t(16), size_t(40) }) {
            SCOPED_TRACE(testing::Message() << "algorithm " << int(c.algo) << " key " << c.keyLength << " bytes " << n);
            const std::string plain = sample(n);
            const std::string stored = encrypt(plain, c.key, c.algo, c.keyLength);
            if (c.algo == CryptAlgorithm::rc4) {
                EXPECT_EQ(stored.size(), n);
                // Empty input encrypts to empty output under RC4, so only non-empty data can
                // differ from its plaintext.
                if (n > 0) {
                    EXPECT_NE(stored, plain);
                }
            } else {
                // Initialization vector, the data and a padding block or the
                // padded final block: 0 -> 32, 16 -> 48, 40 -> 64.
                EXPECT_EQ(stored.size(), 16 + (n / 16 + 1) * 16);
            }
            EXPECT_EQ(decrypt(stored, c.key, c.algo, c.keyLength), plain);
        }
    }
}

TEST(CryptStreamTest, AesEncryptionUsesFreshInitializationVectors)
{
    const std::string plain = sample(20);
    const std::string a = encrypt(plain, fileKey16, CryptAlgorithm::aes128, 16);
    const std::string b = encrypt(plain, fileKey16, CryptAlgorithm::aes128, 16);
    // The first 16 stored bytes are the vector. Decryption takes it from there, which is why both
    // results decrypt without it being passed in.
    EXPECT_NE(a.substr(0, 16), b.substr(0, 16));
    EXPECT_EQ(decrypt(a, fileKey16, CryptAlgorithm::aes128, 16), plain);
    EXPECT_EQ(decrypt(b, fileKey16, CryptAlgorithm::aes128, 16), plain);
}

TEST(CryptStreamTest, ResetRestartsTheCipher)
{
    // 33 bytes make two full blocks and one extra byte, so both chaining and padding are involved.
    const std::string plain = sample(33);
    auto enc = over<EncryptStream>(plain, fileKey16, CryptAlgorithm::aes128, 16);
    const std::string first = readAll(enc.get());
    // A second pass continues from the last CBC vector: different bytes, but
    // a valid encryption of the same data.
    const std::string second = readAll(enc.get());
    EXPECT_EQ(second.size(), first.size());
    EXPECT_EQ(decrypt(second, fileKey16, CryptAlgorithm::aes128, 16), plain);

    auto dec = over<DecryptStream>(first, fileKey16, CryptAlgorithm::aes128, 16);
    EXPECT_EQ(readAll(dec.get()), plain);
    EXPECT_EQ(readAll(dec.get()), plain);

    // RC4 changes its state with each byte, so reset must rebuild it from the key; otherwise the
    // second pass would produce garbage.
    const std::string rc4 = encrypt(plain, fileKey16, CryptAlgorithm::rc4, 16);
    auto rc4dec = over<DecryptStream>(rc4, fileKey16, CryptAlgorithm::rc4, 16);
    EXPECT_EQ(readAll(rc4dec.get()), plain);
    EXPECT_EQ(readAll(rc4dec.get()), plain);
}

TEST(CryptStreamTest, AesDecryptionDropsPartialBlockAndKeepsNonFinalBlock)
{
    // Vector, one block, then 8 stray bytes: the block is not the last one,
    // so it is delivered whole, and the stray bytes are dropped.
    const std::string stored = encrypt(sample(16), fileKey16, CryptAlgorithm::aes128, 16).substr(0, 32) + std::string(8, 'x');
    // The block ends in 'P', which is 80 and no valid padding value. Treating it as the final
    // block would give an empty result instead of the 16 bytes.
    EXPECT_EQ(decrypt(stored, fileKey16, CryptAlgorithm::aes128, 16), sample(16));
}

TEST(CryptStreamTest, AesFinalBlockWithBadPaddingYieldsNothing)
{
    // Encrypt 16 bytes whose last byte is 0 or 17 without padding: the
    // decrypted final block then carries an out-of-range padding byte.
    for (unsigned char last : { 0, 17 }) {
        std::string block = sample(15) + static_cast<char>(last);
        // Encrypting 16 bytes stores 48: vector, data block, padding block. Keeping 32 cuts off
        // the padding block and leaves the crafted block last.
        std::string stored = encrypt(block, fileKey16, CryptAlgorithm::aes128, 16).substr(0, 32);
        EXPECT_EQ(decrypt(stored, fileKey16, CryptAlgorithm::aes128, 16), "");
    }
    // Shorter than one vector: nothing.
    EXPECT_EQ(decrypt("abc", fileKey16, CryptAlgorithm::aes128, 16), "");
}

TEST(CryptStreamTest, ObjectKeys)
{
    // The MD5 kinds use key length plus 5 bytes, capped at 16: 5 + 5 = 10, while 16 + 5 = 21
    // becomes 16.
    EXPECT_EQ(objectKey(fileKey16, CryptAlgorithm::rc4, 5, { 1, 0 }).size(), 10u);
    EXPECT_EQ(objectKey(fileKey16, CryptAlgorithm::rc4, 16, { 1, 0 }).size(), 16u);
    EXPECT_EQ(objectKey(fileKey16, CryptAlgorithm::aes128, 16, { 1, 0 }).size(), 16u);
    EXPECT_NE(objectKey(fileKey16, CryptAlgorithm::rc4, 16, { 1, 0 }), objectKey(fileKey16, CryptAlgorithm::rc4, 16, { 1, 1 }));
    EXPECT_NE(objectKey(fileKey16, CryptAlgorithm::rc4, 16, { 1, 0 }), objectKey(fileKey16, CryptAlgorithm::aes128, 16, { 1, 0 }));
    // AES-256 uses the file key unchanged, so the object reference has no influence.
    EXPECT_EQ(objectKey(fileKey32, CryptAlgorithm::aes256, 32, { 1, 0 }), std::string(reinterpret_cast<const char *>(fileKey32), 32));
    EXPECT_EQ(objectKey(fileKey32, CryptAlgorithm::aes256, 32, { 1, 0 }), objectKey(fileKey32, CryptAlgorithm::aes256, 32, { 9, 3 }));

    // MD5 over key, number (3 bytes) and generation (2 bytes), low order first.
    unsigned char material[16 + 5 + 4];
    std::memcpy(material, fileKey16, 16);
    // Number 0x1234 becomes 34 12 00 and generation 2 becomes 02 00.
    const unsigned char id[5] = { 0x34, 0x12, 0x00, 0x02, 0x00 };
    std::memcpy(material + 16, id, 5);
    std::memcpy(material + 21, "sAlT", 4);
    unsigned char digest[16];
    // RC4 hashes the first 21 bytes, key and reference; AES-128 hashes all 25, including the four
    // salt bytes. This is why the two differ for the same object.
    md5Digest(material, 21, digest);
    EXPECT_EQ(objectKey(fileKey16, CryptAlgorithm::rc4, 16, { 0x1234, 2 }), std::string(reinterpret_cast<char *>(digest), 16));
    md5Digest(material, 25, digest);
    EXPECT_EQ(objectKey(fileKey16, CryptAlgorithm::aes128, 16, { 0x1234, 2 }), std::string(reinterpret_cast<char *>(digest), 16));
}

// A table without encryption hands out a null key; a stream made with it has
// a key of length 0 for AES-256 and the object part alone for the MD5 kinds.
TEST(CryptStreamTest, NullFileKeyCountsAsEmpty)
{
    EXPECT_EQ(objectKey(nullptr, CryptAlgorithm::aes256, 32, { 1, 0 }), "");
    // The null key overrides the stated length of 16, leaving 0 + 5 = 5 bytes.
    EXPECT_EQ(objectKey(nullptr, CryptAlgorithm::rc4, 16, { 1, 0 }).size(), 5u);
    EXPECT_EQ(objectKey(nullptr, CryptAlgorithm::aes128, 16, { 1, 0 }).size(), 5u);
    EXPECT_EQ(objectKey(nullptr, CryptAlgorithm::rc4, 16, { 1, 0 }), objectKey(fileKey16, CryptAlgorithm::rc4, 0, { 1, 0 }));
}

TEST(CryptStreamTest, StreamInterface)
{
    const std::string stored = encrypt(sample(40), fileKey16, CryptAlgorithm::aes128, 16);
    auto dec = over<DecryptStream>(stored, fileKey16, CryptAlgorithm::aes128, 16);
    EXPECT_EQ(dec->getStreamType(), StreamType::crypt);
    EXPECT_EQ(dec->getEncodedStream(), dec.get());
    EXPECT_TRUE(dec->isEncrypted());
    ASSERT_TRUE(dec->reset());
    EXPECT_EQ(dec->getPos(), 0);
    // Looking at a character must not advance the position, which is checked on both sides of the
    // call.
    EXPECT_EQ(dec->lookChar(), 'A');
    EXPECT_EQ(dec->getPos(), 0);
    for (int i = 0; i < 10; ++i) {
        dec->getChar();
    }
    EXPECT_EQ(dec->getPos(), 10);
    while (dec->getChar() != EOF) { }
    // The position counts decrypted bytes, 40 here rather than the 64 stored, and reading EOF does
    // not move it.
    EXPECT_EQ(dec->getPos(), 40);

    auto *mem = new MemStream(stored.data(), 0, static_cast<long long>(stored.size()), Object::null());
    EXPECT_FALSE(mem->isEncrypted());
    // No crypt stream was laid over this source, so the test has to delete it itself.
    delete mem;

    // noCrypt delivers nothing.
    EXPECT_EQ(decrypt(stored, fileKey16, CryptAlgorithm::noCrypt, 16), "");
}

TEST(CryptStreamTest, NotOwningTheSourceLeavesItAlive)
{
    const std::string plain = sample(5);
    MemStream mem(plain.data(), 0, 5, Object::null());
    {
        EncryptStream enc(&mem, fileKey16, CryptAlgorithm::rc4, 16, { 1, 0 });
        // The source lives on the stack, so ownership must be given up before enc is destroyed;
        // otherwise its destructor would delete an object that was not made with new.
        enc.setOwnsSource(false);
        EXPECT_EQ(readAll(&enc).size(), 5u);
    }
    // The encryption pass has read the source to its end, so it needs a reset before it can
    // deliver 'A' again.
    EXPECT_TRUE(mem.reset());
    EXPECT_EQ(mem.getChar(), 'A');
}

std::string toHex(const std::string &s)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // Bytes are taken as unsigned so that values from 0x80 up give an index of 0 to 15 after the
    // shift: 0xef becomes "ef".
    for (unsigned char c : s) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

TEST(CryptStreamTest, AesOutputDecryptsWithOpenssl)
{
    if (std::system("openssl version > /dev/null 2>&1") != 0) {
        FAIL() << "openssl is needed as the reference for AES-CBC (install it with scripts/install-deps)";
    }
    const std::string plain = sample(40);
    const std::string stored = encrypt(plain, fileKey16, CryptAlgorithm::aes128, 16, { 3, 0 });
    // Must use the same reference as the encryption above, or openssl would be given a different
    // key.
    const std::string key = objectKey(fileKey16, CryptAlgorithm::aes128, 16, { 3, 0 });
    const std::string dir = processTempDir();
    const std::string in = dir + "/crypt-aes.bin";
    const std::string out = dir + "/crypt-aes.out";
    // The vector is left out of the file because it goes on the command line. The temporary stream
    // closes at the end of the statement, so the data is on disk before openssl runs.
    std::ofstream(in, std::ios::binary) << stored.substr(16);
    const std::string cmd = "openssl enc -d -aes-128-cbc -K " + toHex(key) + " -iv " + toHex(stored.substr(0, 16)) + " -in " + in + " -out " + out;
    // openssl checks and strips the padding by default, so success also shows that the final block
    // was padded correctly.
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::stringstream ss;
    ss << std::ifstream(out, std::ios::binary).rdbuf();
    EXPECT_EQ(ss.str(), plain);
}

} // namespace
