/*
 * Implements MD5, the SHA-2 hashes, RC4 and AES in CBC mode as plain portable arithmetic over
 * caller-owned state. Each hash object collects bytes through feedBlocks, which hands full blocks
 * to compress; finish pushes the padding through the same update path and then writes out the
 * state words, so it must come last. AES tables are built at compile time and shared read-only by
 * key expansion and the block functions. A cipher state needs its key set up before use, and an
 * AES schedule serves one direction, fixed when the key is expanded. RC4 and CBC states change
 * with the data, so bytes must be processed in stream order.
 */
#include "syntax/Ciphers.h"

#include <array>
#include <cstring>

// The hash destructors and the functions that hold message data in local arrays call this as their
// last use of that memory. A null pointer or a zero size does nothing.
void wipeSecret(void *p, size_t n)
{
    if (!p || n == 0) {
        return;
    }
    std::memset(p, 0, n);
    // The empty asm statement claims to read the memory, so the stores above
    // cannot be removed as dead.
    asm volatile("" : : "r"(p) : "memory");
}

namespace {

// n must lie in 1 to 31: with n = 0 the right shift would be by 32, which is undefined for a
// 32-bit value. The same limit holds for rotr32, and 1 to 63 for rotr64.
inline uint32_t rotl32(uint32_t x, int n)
{
    return (x << n) | (x >> (32 - n));
}

inline uint32_t rotr32(uint32_t x, int n)
{
    return (x >> n) | (x << (32 - n));
}

inline uint64_t rotr64(uint64_t x, int n)
{
    return (x >> n) | (x << (64 - n));
}

// Assembles the word byte by byte, so neither the alignment of p nor the byte order of the host
// matters. The casts come before the shifts because a promoted signed int could not hold a high
// byte shifted by 24.
inline uint32_t loadBE32(const unsigned char *p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

inline void storeBE32(unsigned char *p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

inline uint64_t loadBE64(const unsigned char *p)
{
    return (uint64_t(loadBE32(p)) << 32) | loadBE32(p + 4);
}

inline void storeBE64(unsigned char *p, uint64_t v)
{
    storeBE32(p, uint32_t(v >> 32));
    storeBE32(p + 4, uint32_t(v));
}

inline uint32_t loadLE32(const unsigned char *p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

inline void storeLE32(unsigned char *p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

// Feeds bytes through a block buffer into compress(); shared by the three
// Merkle-Damgard hashes, which differ only in block size and compression.
template<size_t BlockSize, typename Compress>
void feedBlocks(unsigned char *buf, size_t &bufLen, uint64_t &total, const unsigned char *data, size_t len, Compress compress)
{
    // Returning here keeps a null data pointer with zero length away from memcpy.
    if (len == 0) {
        return;
    }
    // Counts bytes, not bits. The padding passed in by finish is counted too, which is harmless
    // because the length field has been computed by then.
    total += len;
    // A partly filled buffer is topped up first. With 64-byte blocks, bufLen 60 and len 100, 4
    // bytes complete the buffer, one block is compressed straight from data, and the last 32 bytes
    // are buffered.
    if (bufLen > 0) {
        size_t n = BlockSize - bufLen;
        if (n > len) {
            n = len;
        }
        std::memcpy(buf + bufLen, data, n);
        bufLen += n;
        data += n;
        len -= n;
        // The input ran out before the block was full, so the bytes wait in buf for the next call.
        if (bufLen < BlockSize) {
            return;
        }
        compress(buf);
        bufLen = 0;
    }
    // Whole blocks are compressed directly from the caller's memory, without a copy through buf.
    while (len >= BlockSize) {
        compress(data);
        data += BlockSize;
        len -= BlockSize;
    }
    // The buffer is empty at this point, so the tail goes to its start. On return bufLen is always
    // below BlockSize, which the subtraction above and finalPadding both rely on.
    if (len > 0) {
        std::memcpy(buf, data, len);
        bufLen = len;
    }
}

constexpr uint32_t md5K[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501, 0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8, 0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70, 0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1, 0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

// One row of four rotations per group of 16 steps, repeated within the group. Step 17 gives index
// (1 << 2) | 1 = 5, a rotation by 9.
constexpr int md5Shift[16] = { 7, 12, 17, 22, 5, 9, 14, 20, 4, 11, 16, 23, 6, 10, 15, 21 };

// These words equal the upper halves of the first 64 entries of sha512K, which gives a quick check
// on either table.
constexpr uint32_t sha256K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3, 0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

constexpr uint64_t sha512K[80] = {
    0x428a2f98d728ae22, 0x7137449123ef65cd, 0xb5c0fbcfec4d3b2f, 0xe9b5dba58189dbbc, 0x3956c25bf348b538, 0x59f111f1b605d019, 0x923f82a4af194f9b, 0xab1c5ed5da6d8118,
    0xd807aa98a3030242, 0x12835b0145706fbe, 0x243185be4ee4b28c, 0x550c7dc3d5ffb4e2, 0x72be5d74f27b896f, 0x80deb1fe3b1696b1, 0x9bdc06a725c71235, 0xc19bf174cf692694,
    0xe49b69c19ef14ad2, 0xefbe4786384f25e3, 0x0fc19dc68b8cd5b5, 0x240ca1cc77ac9c65, 0x2de92c6f592b0275, 0x4a7484aa6ea6e483, 0x5cb0a9dcbd41fbd4, 0x76f988da831153b5,
    0x983e5152ee66dfab, 0xa831c66d2db43210, 0xb00327c898fb213f, 0xbf597fc7beef0ee4, 0xc6e00bf33da88fc2, 0xd5a79147930aa725, 0x06ca6351e003826f, 0x142929670a0e6e70,
    0x27b70a8546d22ffc, 0x2e1b21385c26c926, 0x4d2c6dfc5ac42aed, 0x53380d139d95b3df, 0x650a73548baf63de, 0x766a0abb3c77b2a8, 0x81c2c92e47edaee6, 0x92722c851482353b,
    0xa2bfe8a14cf10364, 0xa81a664bbc423001, 0xc24b8b70d0f89791, 0xc76c51a30654be30, 0xd192e819d6ef5218, 0xd69906245565a910, 0xf40e35855771202a, 0x106aa07032bbd1b8,
    0x19a4c116b8d2d0c8, 0x1e376c085141ab53, 0x2748774cdf8eeb99, 0x34b0bcb5e19b48a8, 0x391c0cb3c5c95a63, 0x4ed8aa4ae3418acb, 0x5b9cca4f7763e373, 0x682e6ff3d6b2b8a3,
    0x748f82ee5defb2fc, 0x78a5636f43172f60, 0x84c87814a1f0ab72, 0x8cc702081a6439ec, 0x90befffa23631e28, 0xa4506cebde82bde9, 0xbef9a3f7b2c67915, 0xc67178f2e372532b,
    0xca273eceea26619c, 0xd186b8c721c0c207, 0xeada7dd6cde0eb1e, 0xf57d4f7fee6ed178, 0x06f067aa72176fba, 0x0a637dc5a2c898a6, 0x113f9804bef90dae, 0x1b710b35131c471b,
    0x28db77f523047d84, 0x32caab7b40c72493, 0x3c9ebe0a15c9bebc, 0x431d67c49c100d4c, 0x4cc5d4becb3e42b6, 0x597f299cfc657e2a, 0x5fcb6fab3ad6faec, 0x6c44198c4a475817,
};

// The upper halves of these words are the starting values in the Sha256 constructor.
constexpr uint64_t sha512Init[8] = { 0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b, 0xa54ff53a5f1d36f1, 0x510e527fade682d1, 0x9b05688c2b3e6c1f, 0x1f83d9abfb41bd6b, 0x5be0cd19137e2179 };
constexpr uint64_t sha384Init[8] = { 0xcbbb9d5dc1059ed8, 0x629a292a367cd507, 0x9159015a3070dd17, 0x152fecd8f70e5939, 0x67332667ffc00b31, 0x8eb44a8768581511, 0xdb0c2e0d64f98fa7, 0x47b5481dbefa4fa4 };

} // namespace

Md5::Md5() : h { 0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476 } { }

// Both the running state and the buffered tail derive from the message, so neither is left behind
// in freed memory.
Md5::~Md5()
{
    wipeSecret(h, sizeof(h));
    wipeSecret(buf, sizeof(buf));
}

// Mixes one 64-byte block into h. Apart from h it changes no member, so feedBlocks can call it on
// buf or on the caller's data alike.
void Md5::compress(const unsigned char *block)
{
    uint32_t m[16];
    for (int i = 0; i < 16; ++i) {
        m[i] = loadLE32(block + 4 * i);
    }
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
    // One loop per round function; each step rotates the roles of a..d.
    auto step = [&](uint32_t f, int i, int g) {
        // The order of these assignments matters: c takes the old b before b is replaced, and the
        // old d is saved to become the new a. The argument f was evaluated by the caller from the
        // values before the step.
        const uint32_t t = d;
        d = c;
        c = b;
        b = b + rotl32(a + f + md5K[i] + m[g], md5Shift[((i >> 4) << 2) | (i & 3)]);
        a = t;
    };
    for (int i = 0; i < 16; ++i) {
        step((b & c) | (~b & d), i, i);
    }
    for (int i = 16; i < 32; ++i) {
        // The index picks the message words in a different order for each group: here steps 16 and
        // 17 use words 1 and 6, while the third group starts at word 5 and the fourth at word 0.
        step((d & b) | (~d & c), i, (5 * i + 1) & 15);
    }
    for (int i = 32; i < 48; ++i) {
        step(b ^ c ^ d, i, (3 * i + 5) & 15);
    }
    for (int i = 48; i < 64; ++i) {
        step(c ^ (b | ~d), i, (7 * i) & 15);
    }
    // Adding the result to the previous state, rather than replacing it, chains the blocks
    // together and keeps the compression from being simply run backwards.
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    wipeSecret(m, sizeof(m));
}

void Md5::update(const unsigned char *data, size_t len)
{
    feedBlocks<64>(buf, bufLen, total, data, len, [this](const unsigned char *b) { compress(b); });
}

namespace {

// The closing padding shared by MD5 and SHA-2: 0x80, zeros, and the message
// length in bits in the last lengthBytes bytes of the final block. Lengths
// here never reach 2^61 bytes, so only the low 8 bytes of the field are used.
template<size_t BlockSize, size_t LengthBytes, bool BigEndian>
size_t finalPadding(size_t bufLen, uint64_t total, unsigned char *pad)
{
    // padLen counts the 0x80 byte and the zeros. With 64-byte blocks and an 8-byte field, room is
    // 56: bufLen 55 gives padLen 1 and 9 bytes in all, but bufLen 56 leaves no place for the 0x80
    // and spills into another block, giving padLen 64 and 72 bytes. The result always ends on a
    // block boundary, and at most 72 or, for 128-byte blocks, 144 bytes of pad are written.
    const size_t room = BlockSize - LengthBytes;
    const size_t padLen = bufLen < room ? room - bufLen : BlockSize + room - bufLen;
    std::memset(pad, 0, padLen + LengthBytes);
    pad[0] = 0x80;
    const uint64_t bits = total * 8;
    // Big-endian fields get the lowest byte last, little-endian ones first. A 3-byte message has
    // 24 bits, so 0x18 lands in the field's last byte for SHA-256 and in its first for MD5. The
    // upper half of a 16-byte field keeps the zeros from memset.
    for (size_t i = 0; i < 8; ++i) {
        pad[padLen + (BigEndian ? LengthBytes - 1 - i : i)] = uint8_t(bits >> (8 * i));
    }
    return padLen + LengthBytes;
}

// Supplies the word type, round count, constants and mixing functions that sha2Compress takes as
// its parameter R. The shifts in the small sigmas are plain shifts, not rotations, so they drop
// bits.
struct Sha256Rounds
{
    using Word = uint32_t;
    static constexpr int rounds = 64;
    static constexpr const Word *k = sha256K;
    static Word load(const unsigned char *p) { return loadBE32(p); }
    static Word bigSigma0(Word x) { return rotr32(x, 2) ^ rotr32(x, 13) ^ rotr32(x, 22); }
    static Word bigSigma1(Word x) { return rotr32(x, 6) ^ rotr32(x, 11) ^ rotr32(x, 25); }
    static Word smallSigma0(Word x) { return rotr32(x, 7) ^ rotr32(x, 18) ^ (x >> 3); }
    static Word smallSigma1(Word x) { return rotr32(x, 17) ^ rotr32(x, 19) ^ (x >> 10); }
};

// The 64-bit counterpart of Sha256Rounds, used for both SHA-384 and SHA-512. The members must keep
// the same names, since sha2Compress reaches them through its template parameter.
struct Sha512Rounds
{
    using Word = uint64_t;
    static constexpr int rounds = 80;
    static constexpr const Word *k = sha512K;
    static Word load(const unsigned char *p) { return loadBE64(p); }
    static Word bigSigma0(Word x) { return rotr64(x, 28) ^ rotr64(x, 34) ^ rotr64(x, 39); }
    static Word bigSigma1(Word x) { return rotr64(x, 14) ^ rotr64(x, 18) ^ rotr64(x, 41); }
    static Word smallSigma0(Word x) { return rotr64(x, 1) ^ rotr64(x, 8) ^ (x >> 7); }
    static Word smallSigma1(Word x) { return rotr64(x, 19) ^ rotr64(x, 61) ^ (x >> 6); }
};

// The SHA-2 compression function over one block of 16 words.
template<typename R>
void sha2Compress(typename R::Word *h, const unsigned char *block)
{
    using Word = typename R::Word;
    Word w[R::rounds];
    for (int i = 0; i < 16; ++i) {
        w[i] = R::load(block + sizeof(Word) * size_t(i));
    }
    // Extends the 16 message words to one word per round. Each new word needs entries up to 16
    // places back, so the loop must run upward.
    for (int i = 16; i < R::rounds; ++i) {
        w[i] = w[i - 16] + R::smallSigma0(w[i - 15]) + w[i - 7] + R::smallSigma1(w[i - 2]);
    }
    Word a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
    for (int i = 0; i < R::rounds; ++i) {
        // The expression on e, f and g takes each bit from f where e has a 1 and from g where it
        // has a 0. The one on a, b and c in t2 yields the bit that at least two of them share.
        const Word t1 = hh + R::bigSigma1(e) + ((e & f) ^ (~e & g)) + R::k[i] + w[i];
        const Word t2 = R::bigSigma0(a) + ((a & b) ^ (a & c) ^ (b & c));
        // The variables shift down from the end so that each one is read before it is overwritten;
        // e and a then receive the new values.
        hh = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    const Word v[8] = { a, b, c, d, e, f, g, hh };
    for (int i = 0; i < 8; ++i) {
        h[i] += v[i];
    }
    // The schedule begins with a verbatim copy of the message block, so it is cleared before the
    // stack space is reused.
    wipeSecret(w, sizeof(w));
}

// One-shot digest of size n through an incremental hash; the output may
// overlap the input.
template<size_t N, typename Hash, typename... Args>
void oneShot(const unsigned char *msg, int msgLen, unsigned char *out, Args... args)
{
    // A negative length leaves out untouched; without this test the cast to size_t would turn it
    // into a huge length.
    if (msgLen < 0) {
        return;
    }
    // N must match what finish writes: 16 for MD5, 32 for SHA-256, and 48 or 64 for Sha512
    // depending on its flag. The hash object clears its own state when it goes out of scope.
    unsigned char digest[N];
    Hash hash(args...);
    hash.update(msg, size_t(msgLen));
    hash.finish(digest);
    std::memcpy(out, digest, N);
    wipeSecret(digest, sizeof(digest));
}

} // namespace

void Md5::finish(unsigned char digest[16])
{
    unsigned char pad[128];
    // finalPadding is evaluated before update runs, so it sees the byte count of the message
    // alone. The padding completes the last block, after which h holds the digest. Nothing is
    // reset, so another message needs a new object.
    update(pad, finalPadding<64, 8, false>(bufLen, total, pad));
    for (int i = 0; i < 4; ++i) {
        storeLE32(digest + 4 * i, h[i]);
    }
}

Sha256::Sha256() : h { 0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19 } { }

Sha256::~Sha256()
{
    wipeSecret(h, sizeof(h));
    wipeSecret(buf, sizeof(buf));
}

void Sha256::compress(const unsigned char *block)
{
    sha2Compress<Sha256Rounds>(h, block);
}

void Sha256::update(const unsigned char *data, size_t len)
{
    feedBlocks<64>(buf, bufLen, total, data, len, [this](const unsigned char *b) { compress(b); });
}

void Sha256::finish(unsigned char hash[32])
{
    unsigned char pad[128];
    update(pad, finalPadding<64, 8, true>(bufLen, total, pad));
    for (int i = 0; i < 8; ++i) {
        storeBE32(hash + 4 * i, h[i]);
    }
}

// The two variants share the compression and differ in the starting state chosen here and in the
// number of words finish writes.
Sha512::Sha512(bool sha384) : is384(sha384)
{
    std::memcpy(h, sha384 ? sha384Init : sha512Init, sizeof(h));
}

Sha512::~Sha512()
{
    wipeSecret(h, sizeof(h));
    wipeSecret(buf, sizeof(buf));
}

void Sha512::compress(const unsigned char *block)
{
    sha2Compress<Sha512Rounds>(h, block);
}

void Sha512::update(const unsigned char *data, size_t len)
{
    feedBlocks<128>(buf, bufLen, total, data, len, [this](const unsigned char *b) { compress(b); });
}

void Sha512::finish(unsigned char *hash)
{
    unsigned char pad[256];
    update(pad, finalPadding<128, 16, true>(bufLen, total, pad));
    // SHA-384 outputs 48 bytes by leaving off the last two state words, so the caller's buffer may
    // be 48 bytes for that variant but must be 64 for SHA-512.
    const int words = is384 ? 6 : 8;
    for (int i = 0; i < words; ++i) {
        storeBE64(hash + 8 * i, h[i]);
    }
}

void md5Digest(const unsigned char *msg, int msgLen, unsigned char *digest)
{
    oneShot<16, Md5>(msg, msgLen, digest);
}

void sha256Digest(const unsigned char *msg, int msgLen, unsigned char *hash)
{
    oneShot<32, Sha256>(msg, msgLen, hash);
}

void sha384Digest(const unsigned char *msg, int msgLen, unsigned char *hash)
{
    oneShot<48, Sha512>(msg, msgLen, hash, true);
}

void sha512Digest(const unsigned char *msg, int msgLen, unsigned char *hash)
{
    oneShot<64, Sha512>(msg, msgLen, hash, false);
}

// Starts from the identity permutation and shuffles it under control of the key. An absent or
// negative key length stops after the reset, leaving the identity in place and key unread.
void rc4InitKey(const unsigned char *key, int keyLen, DecryptRC4State *s)
{
    for (int i = 0; i < 256; ++i) {
        s->state[i] = uint8_t(i);
    }
    s->x = 0;
    s->y = 0;
    if (keyLen <= 0) {
        return;
    }
    unsigned char j = 0;
    // k cycles through the key: with 5 bytes, i = 5 uses key[0] again. Bytes past the 256th have
    // no effect. j wraps modulo 256 through the cast.
    for (int i = 0, k = 0; i < 256; ++i) {
        j = uint8_t(j + s->state[i] + key[k]);
        unsigned char t = s->state[i];
        s->state[i] = s->state[j];
        s->state[j] = t;
        if (++k == keyLen) {
            k = 0;
        }
    }
}

// Advances the generator by one step and returns one keystream byte. Both table values are read
// before the swap; their sum is the same afterwards, so it can index the updated table.
unsigned char rc4NextByte(DecryptRC4State *s)
{
    s->x = uint8_t(s->x + 1);
    unsigned char tx = s->state[s->x];
    s->y = uint8_t(s->y + tx);
    unsigned char ty = s->state[s->y];
    s->state[s->x] = ty;
    s->state[s->y] = tx;
    return s->state[uint8_t(tx + ty)];
}

// Works in place, and because XOR undoes itself the same call encrypts and decrypts. The state
// carries over, so data split across several calls gives the same result as one call.
void rc4Crypt(DecryptRC4State *s, unsigned char *data, size_t len)
{
    for (size_t i = 0; i < len; ++i) {
        data[i] ^= rc4NextByte(s);
    }
}

namespace {

// The AES S-boxes and round tables, computed at compile time from the field
// arithmetic of GF(2^8) so that no hand-copied constant can be wrong.
constexpr uint8_t gfMul(uint8_t a, uint8_t b)
{
    uint8_t p = 0;
    while (b) {
        if (b & 1) {
            p ^= a;
        }
        // Doubles a in the field; when the top bit falls out, 0x1b folds it back in. For example
        // gfMul(0x80, 2) shifts 0x80 to 0 and yields 0x1b.
        a = uint8_t((a << 1) ^ ((a & 0x80) ? 0x1b : 0));
        b >>= 1;
    }
    return p;
}

// te merges the S-box with the column mixing of encryption, td the inverse S-box with the inverse
// mixing. The four tables of each set hold the same words rotated by one more byte, one table per
// row of the state.
struct AesTables
{
    uint8_t sbox[256];
    uint8_t invSbox[256];
    uint32_t te[4][256];
    uint32_t td[4][256];
};

constexpr AesTables makeAesTables()
{
    AesTables t {};
    // Powers of the generator 3 give the multiplicative inverses:
    // inv(3^k) = 3^(255-k).
    uint8_t expTable[256] {};
    uint8_t logTable[256] {};
    uint8_t x = 1;
    // The 255 steps visit every nonzero byte once. Zero has no logarithm, so its entry is never
    // used.
    for (int k = 0; k < 255; ++k) {
        expTable[k] = x;
        logTable[x] = uint8_t(k);
        x = gfMul(x, 3);
    }
    for (int i = 0; i < 256; ++i) {
        // Zero is mapped to itself. The modulus is needed for i = 1, whose logarithm 0 would
        // otherwise give index 255, an entry the loop above does not fill.
        uint8_t inv = i == 0 ? 0 : expTable[(255 - logTable[i]) % 255];
        // XORs the inverse with its rotations by 1 to 4 bits and then with 0x63. For i = 1 that is
        // 0x1f ^ 0x63 = 0x7c; for i = 0 just 0x63.
        uint8_t s = inv;
        uint8_t r = inv;
        for (int n = 0; n < 4; ++n) {
            r = uint8_t((r << 1) | (r >> 7));
            s ^= r;
        }
        s ^= 0x63;
        t.sbox[i] = s;
        t.invSbox[s] = uint8_t(i);
    }
    // Needs a separate loop because invSbox is filled in S-box order and is complete only once the
    // first loop ends.
    for (int i = 0; i < 256; ++i) {
        uint8_t s = t.sbox[i];
        // The column factors are 2, 1, 1, 3 from the top byte down. For i = 0 the S-box gives
        // 0x63, so te[0][0] is 0xc66363a5 and te[1][0], one byte further right, is 0xa5c66363.
        uint32_t e = (uint32_t(gfMul(s, 2)) << 24) | (uint32_t(s) << 16) | (uint32_t(s) << 8) | gfMul(s, 3);
        uint8_t v = t.invSbox[i];
        uint32_t d = (uint32_t(gfMul(v, 14)) << 24) | (uint32_t(gfMul(v, 9)) << 16) | (uint32_t(gfMul(v, 13)) << 8) | gfMul(v, 11);
        for (int k = 0; k < 4; ++k) {
            t.te[k][i] = e;
            t.td[k][i] = d;
            e = (e >> 8) | (e << 24);
            d = (d >> 8) | (d << 24);
        }
    }
    return t;
}

constexpr AesTables aes = makeAesTables();

inline uint32_t subWord(uint32_t w)
{
    return (uint32_t(aes.sbox[w >> 24]) << 24) | (uint32_t(aes.sbox[(w >> 16) & 0xff]) << 16) | (uint32_t(aes.sbox[(w >> 8) & 0xff]) << 8) | aes.sbox[w & 0xff];
}

// Expands nk key words into 4 * (nr + 1) round-key words; for decryption the
// schedule of the equivalent inverse cipher (reversed, InvMixColumns applied
// to the inner rounds) is stored instead.
void aesExpandKey(uint32_t *w, const unsigned char *key, int nk, bool decrypt)
{
    // A 4-word key gives 10 rounds and 44 schedule words, an 8-word key 14 rounds and 60. w must
    // have room for that many.
    const int nr = nk + 6;
    const int total = 4 * (nr + 1);
    uint8_t rcon = 1;
    for (int i = 0; i < nk; ++i) {
        w[i] = loadBE32(key + 4 * i);
    }
    for (int i = nk; i < total; ++i) {
        uint32_t temp = w[i - 1];
        // The round constant doubles in the field rather than as an integer: the 10 uses for a
        // 16-byte key run past 0x80 to 0x1b and 0x36.
        if (i % nk == 0) {
            temp = subWord(rotl32(temp, 8)) ^ (uint32_t(rcon) << 24);
            rcon = gfMul(rcon, 2);
        } else if (nk > 6 && i % nk == 4) {
            // An extra substitution halfway through each group, reached only with 8-word keys, for
            // example at i = 12.
            temp = subWord(temp);
        }
        w[i] = w[i - nk] ^ temp;
    }
    if (!decrypt) {
        return;
    }
    // Swaps whole round keys while keeping the word order within each. The number of round keys is
    // odd, so the middle one stays where it is.
    for (int i = 0, j = total - 4; i < j; i += 4, j -= 4) {
        for (int k = 0; k < 4; ++k) {
            uint32_t t = w[i + k];
            w[i + k] = w[j + k];
            w[j + k] = t;
        }
    }
    // td already contains the inverse S-box, so looking up through sbox first cancels it and
    // leaves just the inverse column mixing. The first and last round keys are skipped because
    // decryption adds them where no mixing takes place.
    for (int i = 4; i < total - 4; ++i) {
        uint32_t k = w[i];
        w[i] = aes.td[0][aes.sbox[k >> 24]] ^ aes.td[1][aes.sbox[(k >> 16) & 0xff]] ^ aes.td[2][aes.sbox[(k >> 8) & 0xff]] ^ aes.td[3][aes.sbox[k & 0xff]];
    }
}

} // namespace

// w must come from aesExpandKey with decrypt false, and nr must match its key size. The whole
// input is loaded before the output is stored, so in and out may be the same block.
void aesEncryptBlock(const uint32_t *w, int nr, const unsigned char *in, unsigned char *out)
{
    uint32_t s0 = loadBE32(in) ^ w[0];
    uint32_t s1 = loadBE32(in + 4) ^ w[1];
    uint32_t s2 = loadBE32(in + 8) ^ w[2];
    uint32_t s3 = loadBE32(in + 12) ^ w[3];
    const auto &te = aes.te;
    for (int r = 1; r < nr; ++r) {
        const uint32_t *k = w + 4 * r;
        // Taking each byte from the next column along performs the row shift. The results go to
        // temporaries because all four columns are computed from the old state.
        uint32_t t0 = te[0][s0 >> 24] ^ te[1][(s1 >> 16) & 0xff] ^ te[2][(s2 >> 8) & 0xff] ^ te[3][s3 & 0xff] ^ k[0];
        uint32_t t1 = te[0][s1 >> 24] ^ te[1][(s2 >> 16) & 0xff] ^ te[2][(s3 >> 8) & 0xff] ^ te[3][s0 & 0xff] ^ k[1];
        uint32_t t2 = te[0][s2 >> 24] ^ te[1][(s3 >> 16) & 0xff] ^ te[2][(s0 >> 8) & 0xff] ^ te[3][s1 & 0xff] ^ k[2];
        uint32_t t3 = te[0][s3 >> 24] ^ te[1][(s0 >> 16) & 0xff] ^ te[2][(s1 >> 8) & 0xff] ^ te[3][s2 & 0xff] ^ k[3];
        s0 = t0;
        s1 = t1;
        s2 = t2;
        s3 = t3;
    }
    // The last round has no column mixing, so it uses the plain S-box in place of the merged
    // tables.
    const uint32_t *k = w + 4 * nr;
    const uint8_t *sb = aes.sbox;
    storeBE32(out, ((uint32_t(sb[s0 >> 24]) << 24) | (uint32_t(sb[(s1 >> 16) & 0xff]) << 16) | (uint32_t(sb[(s2 >> 8) & 0xff]) << 8) | sb[s3 & 0xff]) ^ k[0]);
    storeBE32(out + 4, ((uint32_t(sb[s1 >> 24]) << 24) | (uint32_t(sb[(s2 >> 16) & 0xff]) << 16) | (uint32_t(sb[(s3 >> 8) & 0xff]) << 8) | sb[s0 & 0xff]) ^ k[1]);
    storeBE32(out + 8, ((uint32_t(sb[s2 >> 24]) << 24) | (uint32_t(sb[(s3 >> 16) & 0xff]) << 16) | (uint32_t(sb[(s0 >> 8) & 0xff]) << 8) | sb[s1 & 0xff]) ^ k[2]);
    storeBE32(out + 12, ((uint32_t(sb[s3 >> 24]) << 24) | (uint32_t(sb[(s0 >> 16) & 0xff]) << 16) | (uint32_t(sb[(s1 >> 8) & 0xff]) << 8) | sb[s2 & 0xff]) ^ k[3]);
}

// Mirrors aesEncryptBlock but needs a schedule expanded with decrypt true. The rows shift the
// other way, so the second byte of column 0 comes from s3 instead of s1. Here too in and out may
// coincide.
void aesDecryptBlock(const uint32_t *w, int nr, const unsigned char *in, unsigned char *out)
{
    uint32_t s0 = loadBE32(in) ^ w[0];
    uint32_t s1 = loadBE32(in + 4) ^ w[1];
    uint32_t s2 = loadBE32(in + 8) ^ w[2];
    uint32_t s3 = loadBE32(in + 12) ^ w[3];
    const auto &td = aes.td;
    for (int r = 1; r < nr; ++r) {
        const uint32_t *k = w + 4 * r;
        uint32_t t0 = td[0][s0 >> 24] ^ td[1][(s3 >> 16) & 0xff] ^ td[2][(s2 >> 8) & 0xff] ^ td[3][s1 & 0xff] ^ k[0];
        uint32_t t1 = td[0][s1 >> 24] ^ td[1][(s0 >> 16) & 0xff] ^ td[2][(s3 >> 8) & 0xff] ^ td[3][s2 & 0xff] ^ k[1];
        uint32_t t2 = td[0][s2 >> 24] ^ td[1][(s1 >> 16) & 0xff] ^ td[2][(s0 >> 8) & 0xff] ^ td[3][s3 & 0xff] ^ k[2];
        uint32_t t3 = td[0][s3 >> 24] ^ td[1][(s2 >> 16) & 0xff] ^ td[2][(s1 >> 8) & 0xff] ^ td[3][s0 & 0xff] ^ k[3];
        s0 = t0;
        s1 = t1;
        s2 = t2;
        s3 = t3;
    }
    const uint32_t *k = w + 4 * nr;
    const uint8_t *sb = aes.invSbox;
    storeBE32(out, ((uint32_t(sb[s0 >> 24]) << 24) | (uint32_t(sb[(s3 >> 16) & 0xff]) << 16) | (uint32_t(sb[(s2 >> 8) & 0xff]) << 8) | sb[s1 & 0xff]) ^ k[0]);
    storeBE32(out + 4, ((uint32_t(sb[s1 >> 24]) << 24) | (uint32_t(sb[(s0 >> 16) & 0xff]) << 16) | (uint32_t(sb[(s3 >> 8) & 0xff]) << 8) | sb[s2 & 0xff]) ^ k[1]);
    storeBE32(out + 8, ((uint32_t(sb[s2 >> 24]) << 24) | (uint32_t(sb[(s1 >> 16) & 0xff]) << 16) | (uint32_t(sb[(s0 >> 8) & 0xff]) << 8) | sb[s3 & 0xff]) ^ k[2]);
    storeBE32(out + 12, ((uint32_t(sb[s3 >> 24]) << 24) | (uint32_t(sb[(s2 >> 16) & 0xff]) << 16) | (uint32_t(sb[(s1 >> 8) & 0xff]) << 8) | sb[s0 & 0xff]) ^ k[3]);
}

namespace {

// Chains one 16-byte block: the input is XORed with the previous ciphertext, encrypted into buf,
// and the result is kept in cbc for the next call. The caller must place the initialization vector
// in cbc before the first block.
template<typename State>
void cbcEncrypt(State *s, int nr, const unsigned char *in)
{
    unsigned char block[16];
    for (int i = 0; i < 16; ++i) {
        block[i] = in[i] ^ s->cbc[i];
    }
    aesEncryptBlock(s->w, nr, block, s->buf);
    std::memcpy(s->cbc, s->buf, 16);
    s->bufIdx = 0;
    wipeSecret(block, sizeof(block));
}

template<typename State>
void cbcDecrypt(State *s, int nr, const unsigned char *in)
{
    unsigned char block[16];
    // The ciphertext is saved first because it becomes the next chaining value, and because in may
    // point into buf, which the decryption overwrites.
    std::memcpy(block, in, 16);
    aesDecryptBlock(s->w, nr, block, s->buf);
    for (int i = 0; i < 16; ++i) {
        s->buf[i] ^= s->cbc[i];
    }
    // Must follow the XOR loop, which still needs the previous ciphertext in cbc.
    std::memcpy(s->cbc, block, 16);
    s->bufIdx = 0;
}

} // namespace

// Reads 16 key bytes and sets only the round keys; cbc, buf and bufIdx are left for the caller to
// prepare.
void aes128ExpandKey(DecryptAESState *s, const unsigned char *objKey, bool decrypt)
{
    aesExpandKey(s->w, objKey, 4, decrypt);
}

// Reads 32 key bytes and fills 60 round-key words, again leaving the chaining value alone.
void aes256ExpandKey(DecryptAES256State *s, const unsigned char *objKey, bool decrypt)
{
    aesExpandKey(s->w, objKey, 8, decrypt);
}

// The 10 rounds must agree with the schedule length for a 4-word key, and the key must have been
// expanded for encryption. The ciphertext is left in s->buf.
void aes128EncryptCbcBlock(DecryptAESState *s, const unsigned char *in)
{
    cbcEncrypt(s, 10, in);
}

void aes256EncryptCbcBlock(DecryptAES256State *s, const unsigned char *in)
{
    cbcEncrypt(s, 14, in);
}

void aes128DecryptCbcBlock(DecryptAESState *s, const unsigned char *in)
{
    cbcDecrypt(s, 10, in);
}

// Uses the 14 rounds of an 8-word key and requires a key expanded with decrypt true. The plaintext
// is left in s->buf, and blocks must arrive in order.
void aes256DecryptCbcBlock(DecryptAES256State *s, const unsigned char *in)
{
    cbcDecrypt(s, 14, in);
}
