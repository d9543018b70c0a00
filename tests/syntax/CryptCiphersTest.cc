/*
 * Checks the digest, AES and RC4 primitives against published test vectors written as hex text.
 * Small helpers turn hex into bytes and back, so that a failing comparison prints readable digits.
 * Digests are computed both in one call and in pieces, AES is run as single blocks and as a CBC
 * chain in both directions, and RC4 is run in place on a string. Edge cases such as a negative
 * length, an empty key and overlapping buffers have tests of their own.
 */
#include "syntax/Ciphers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Takes two digits at a time; a single digit left over at the end is dropped. Text that does not
// start with a hex digit makes std::stoi throw.
std::vector<unsigned char> fromHex(const std::string &hex)
{
    std::vector<unsigned char> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

// Writes lower-case digits, high half first, so 0xAB becomes "ab". Expected values are compared as
// text and must therefore be lower case too.
std::string toHex(const unsigned char *p, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

// The pointer is into the string itself and is valid only while that string lives and is not
// changed. Passing a temporary is fine within one full expression, as in the md5Digest call on
// "abc".
const unsigned char *bytes(const std::string &s)
{
    return reinterpret_cast<const unsigned char *>(s.data());
}

// A null sha256 marks a message with an MD5 value only. The test looks at that one field to decide
// for all three SHA columns, so they must be given together or left out together.
struct DigestCase
{
    std::string message;
    const char *md5;
    const char *sha256;
    const char *sha384;
    const char *sha512;
};

// RFC 1321 appendix A.5 and FIPS 180-4 example messages.
const DigestCase digestCases[] = {
    { "", "d41d8cd98f00b204e9800998ecf8427e", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
      "38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da274edebfe76f65fbd51ad2f14898b95b",
      "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e" },
    { "abc", "900150983cd24fb0d6963f7d28e17f72", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
      "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7",
      "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f" },
    { "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "8215ef0796a20bcaaae116d3876c664a", "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1",
      "3391fdddfc8dc7393707a65b1b4709397cf8b1d162af05abfe8f450de5f36bc6b0455a8520bc4e6f5fe95b1fe3c8452b",
      "204a8fc6dda82f0a0ced7beb8e08a41657c16ef468b228a8279be331a703c33596fd15c13b1b07f9aa1d3bea57789ca031ad85c7a71dd70354ec631238ca3445" },
    { "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu", "03dd8807a93175fb062dfb55dc7d359c",
      "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1",
      "09330c33f71147e83d192fc782cd1b4753111b173b3b05d22fa08086e3b0f712fcc7c71a557e2db966c3e9fa91746039",
      "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018501d289e4900f7e4331b99dec4b5433ac7d329eeb6dd26545e96e55b874be909" },
    { std::string(1000000, 'a'), "7707d6ae4e027c70eea2a935c2296f21", "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0",
      "9d0e1809716474cb086e834e310a4a1ced149e9c00f248527972cec5704c2a5b07b8b3dc38ecc4ebae97ddd87f3d8985",
      "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973ebde0ff244877ea60a4cb0432ce577c31beb009c5c2c49aa2e4eadb217ad8cc09b" },
    { "message digest", "f96b697d7cb7938d525a2f31aaf161d0", nullptr, nullptr, nullptr },
    { "abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b", nullptr, nullptr, nullptr },
    { "12345678901234567890123456789012345678901234567890123456789012345678901234567890", "57edf4a22be3c955ac49da2e2107b67a", nullptr, nullptr, nullptr },
};

TEST(CryptCiphersTest, DigestsMatchPublishedVectors)
{
    for (const DigestCase &c : digestCases) {
        // Cut to 40 characters so that a failure in the message of a million letters does not
        // print it whole.
        SCOPED_TRACE(c.message.substr(0, 40));
        const int n = static_cast<int>(c.message.size());
        // Large enough for the longest digest, the 64 bytes of SHA-512. The shorter ones fill only
        // the front, so each comparison names its own size.
        unsigned char out[64];
        md5Digest(bytes(c.message), n, out);
        EXPECT_EQ(toHex(out, 16), c.md5);
        if (c.sha256) {
            sha256Digest(bytes(c.message), n, out);
            EXPECT_EQ(toHex(out, 32), c.sha256);
            sha384Digest(bytes(c.message), n, out);
            EXPECT_EQ(toHex(out, 48), c.sha384);
            sha512Digest(bytes(c.message), n, out);
            EXPECT_EQ(toHex(out, 64), c.sha512);
        }
    }
}

// The digest of msg fed in two pieces split at split equals the one-shot one.
template<typename Hash>
void checkInPieces(const std::string &msg, size_t split, void (*oneShot)(const unsigned char *, int, unsigned char *), size_t size)
{
    // The split must not exceed the message size, or the length of the second piece would wrap
    // round to a huge value. A split of 0 makes the first update an empty one, which must leave
    // the hash unchanged.
    unsigned char whole[64], pieces[64];
    oneShot(bytes(msg), static_cast<int>(msg.size()), whole);
    Hash hash;
    hash.update(bytes(msg), split);
    hash.update(bytes(msg) + split, msg.size() - split);
    hash.finish(pieces);
    EXPECT_EQ(toHex(whole, size), toHex(pieces, size));
}

TEST(CryptCiphersTest, IncrementalDigestsAgreeAcrossBlockBoundaries)
{
    std::string msg;
    for (int i = 0; i < 300; ++i) {
        // The product is cut to eight bits, so the bytes run through all 256 values before
        // repeating: i = 37 gives 259, stored as 3.
        msg += static_cast<char>(i * 7);
    }
    // The splits leave the internal buffer at its critical fill levels. With 64-byte blocks, 55
    // bytes are the most that still fit with the padding byte and the 8-byte length (55 + 1 + 8 =
    // 64); with the 128-byte blocks of SHA-512 the same limit is 111 (111 + 1 + 16 = 128). 64 and
    // 128 end exactly on a block, and 299 leaves one byte for the second update.
    for (size_t split : { size_t(0), size_t(1), size_t(55), size_t(56), size_t(63), size_t(64), size_t(111), size_t(112), size_t(128), size_t(299) }) {
        SCOPED_TRACE(split);
        checkInPieces<Md5>(msg, split, md5Digest, 16);
        checkInPieces<Sha256>(msg, split, sha256Digest, 32);
        checkInPieces<Sha512>(msg, split, sha512Digest, 64);
    }
}

TEST(CryptCiphersTest, Md5NegativeLengthLeavesOutputAndMayOverlapInput)
{
    unsigned char out[16];
    // A fill value that a digest would hardly produce in all 16 places, so any write to the output
    // shows.
    std::memset(out, 0xAB, sizeof(out));
    md5Digest(bytes("abc"), -1, out);
    for (unsigned char b : out) {
        EXPECT_EQ(b, 0xAB);
    }

    unsigned char buf[16] = { 'a', 'b', 'c' };
    // Input and output are the same buffer, so the message has to be consumed before the digest is
    // stored. Only the first 3 bytes are message; all 16 are overwritten.
    md5Digest(buf, 3, buf);
    EXPECT_EQ(toHex(buf, 16), "900150983cd24fb0d6963f7d28e17f72");
}

// All three values are hex text. The key's length selects the cipher: 32 digits mean AES-128, and
// the test takes anything else as AES-256.
struct AesCase
{
    const char *key;
    const char *plain;
    const char *cipher;
};

// FIPS 197 appendices B and C.
const AesCase aesBlockCases[] = {
    { "2b7e151628aed2a6abf7158809cf4f3c", "3243f6a8885a308d313198a2e0370734", "3925841d02dc09fbdc118597196a0b32" },
    { "000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff", "69c4e0d86a7b0430d8cdb78070b4c55a" },
    { "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "00112233445566778899aabbccddeeff", "8ea2b7ca516745bfeafc49904b496089" },
};

TEST(CryptCiphersTest, AesBlocksMatchFips197)
{
    for (const AesCase &c : aesBlockCases) {
        SCOPED_TRACE(c.key);
        auto key = fromHex(c.key);
        auto plain = fromHex(c.plain);
        unsigned char out[16];
        if (key.size() == 16) {
            // Encryption and decryption use separately expanded keys, chosen by the last argument
            // of the expand call. The round count passed to the block functions must fit the key
            // size: 10 for 128 bits, 14 for 256.
            DecryptAESState enc, dec;
            aes128ExpandKey(&enc, key.data(), false);
            aes128ExpandKey(&dec, key.data(), true);
            aesEncryptBlock(enc.w, 10, plain.data(), out);
            EXPECT_EQ(toHex(out, 16), c.cipher);
            // Decrypts in place, which also checks that the block function does not overwrite
            // input it still needs.
            aesDecryptBlock(dec.w, 10, out, out);
            EXPECT_EQ(toHex(out, 16), c.plain);
        } else {
            DecryptAES256State enc, dec;
            aes256ExpandKey(&enc, key.data(), false);
            aes256ExpandKey(&dec, key.data(), true);
            aesEncryptBlock(enc.w, 14, plain.data(), out);
            EXPECT_EQ(toHex(out, 16), c.cipher);
            aesDecryptBlock(dec.w, 14, out, out);
            EXPECT_EQ(toHex(out, 16), c.plain);
        }
    }
}

// NIST SP 800-38A F.2.1/F.2.5 (CBC-AES128, CBC-AES256), four blocks each.
const char *const cbcPlain = "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e5130c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";
const char *const cbcIv = "000102030405060708090a0b0c0d0e0f";

// Runs one CBC chain in each direction for either key size. The state carries the chain: cbc holds
// the previous cipher block, starting with the initialization vector, and buf receives the result
// of each call. The vector must be in place before the first block, and blocks must be passed in
// order. No padding is involved, as the plain text is exactly four blocks of 16 bytes.
template<typename State>
void checkCbc(const char *keyHex, const char *cipherHex, void (*expand)(State *, const unsigned char *, bool), void (*encrypt)(State *, const unsigned char *),
              void (*decrypt)(State *, const unsigned char *))
{
    auto key = fromHex(keyHex);
    auto plain = fromHex(cbcPlain);
    auto iv = fromHex(cbcIv);
    State enc;
    expand(&enc, key.data(), false);
    std::memcpy(enc.cbc, iv.data(), 16);
    std::string cipher;
    for (size_t off = 0; off < plain.size(); off += 16) {
        encrypt(&enc, plain.data() + off);
        cipher += toHex(enc.buf, 16);
    }
    EXPECT_EQ(cipher, cipherHex);

    // Decrypts the published cipher text, not the output from above, so an error that cancels out
    // between the two directions still shows.
    auto stored = fromHex(cipherHex);
    State dec;
    expand(&dec, key.data(), true);
    std::memcpy(dec.cbc, iv.data(), 16);
    std::string back;
    for (size_t off = 0; off < stored.size(); off += 16) {
        decrypt(&dec, stored.data() + off);
        back += toHex(dec.buf, 16);
    }
    EXPECT_EQ(back, cbcPlain);
}

TEST(CryptCiphersTest, AesCbcMatchesSp80038a)
{
    checkCbc<DecryptAESState>("2b7e151628aed2a6abf7158809cf4f3c",
                              "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b273bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7",
                              aes128ExpandKey, aes128EncryptCbcBlock, aes128DecryptCbcBlock);
    checkCbc<DecryptAES256State>("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
                                 "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b",
                                 aes256ExpandKey, aes256EncryptCbcBlock, aes256DecryptCbcBlock);
}

TEST(CryptCiphersTest, Rc4MatchesKnownKeyStreams)
{
    struct
    {
        const char *key;
        const char *plain;
        const char *cipher;
    } cases[] = {
        { "Key", "Plaintext", "bbf316e8d940af0ad3" },
        { "Wiki", "pedia", "1021bf0420" },
        { "Secret", "Attack at dawn", "4543cb48deea40ac797757fb1333" },
    };
    for (const auto &c : cases) {
        // RC4 advances its state with every byte, so each case needs a freshly keyed one.
        DecryptRC4State s;
        rc4InitKey(bytes(c.key), static_cast<int>(std::strlen(c.key)), &s);
        // The cipher works in place, so the literal is copied into a string that may be written.
        std::string data = c.plain;
        rc4Crypt(&s, reinterpret_cast<unsigned char *>(data.data()), data.size());
        EXPECT_EQ(toHex(bytes(data), data.size()), c.cipher);
    }
}

// RC4 key setup first fills the table with 0 to 255 and then mixes in key bytes taken modulo the
// key length. A length of 0 has nothing to mix in, so the table must stay as filled and the null
// key must not be read.
TEST(CryptCiphersTest, Rc4EmptyKeyLeavesIdentityPermutation)
{
    DecryptRC4State s;
    rc4InitKey(nullptr, 0, &s);
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(s.state[i], i);
    }
}

TEST(CryptCiphersTest, WipeSecretClearsMemory)
{
    unsigned char key[32];
    // Starts from non-zero bytes, since a wipe of zeros would prove nothing.
    std::memset(key, 0x5A, sizeof(key));
    wipeSecret(key, sizeof(key));
    for (unsigned char b : key) {
        EXPECT_EQ(b, 0);
    }
}

} // namespace
