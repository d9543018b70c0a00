#pragma once

#include <cstddef>
#include <cstdint>

#include "base/Export.h"

// The digests and block ciphers of the standard security handler: MD5
// (RFC 1321), SHA-256/384/512 (FIPS 180-4), AES-128/256 in CBC mode (FIPS 197)
// and RC4. All state lives in caller-provided structures, so the functions are
// safe to use from several threads at once.

// Overwrites n bytes in a way the compiler may not drop as a dead store; used
// for keys, passwords and cipher state before their memory is released.
VELDRIN_EXPORT void wipeSecret(void *p, size_t n);

// A negative length leaves the output untouched; the output may overlap the
// input.
VELDRIN_EXPORT void md5Digest(const unsigned char *msg, int msgLen, unsigned char *digest);
VELDRIN_EXPORT void sha256Digest(const unsigned char *msg, int msgLen, unsigned char *hash);
void sha384Digest(const unsigned char *msg, int msgLen, unsigned char *hash);
void sha512Digest(const unsigned char *msg, int msgLen, unsigned char *hash);

// Incremental MD5, for digests over several pieces without concatenating them.
class Md5
{
public:
    Md5();
    ~Md5();
    Md5(const Md5 &) = delete;
    Md5 &operator=(const Md5 &) = delete;

    void update(const unsigned char *data, size_t len);
    void finish(unsigned char digest[16]);

private:
    void compress(const unsigned char *block);

    uint32_t h[4];
    unsigned char buf[64];
    size_t bufLen = 0;
    uint64_t total = 0;
};

class Sha256
{
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256 &) = delete;
    Sha256 &operator=(const Sha256 &) = delete;

    void update(const unsigned char *data, size_t len);
    void finish(unsigned char hash[32]);

private:
    void compress(const unsigned char *block);

    uint32_t h[8];
    unsigned char buf[64];
    size_t bufLen = 0;
    uint64_t total = 0;
};

// SHA-512, or SHA-384 when built with the flag (other initial values, output
// cut to 48 bytes).
class Sha512
{
public:
    explicit Sha512(bool sha384 = false);
    ~Sha512();
    Sha512(const Sha512 &) = delete;
    Sha512 &operator=(const Sha512 &) = delete;

    void update(const unsigned char *data, size_t len);
    // Writes 64 bytes, or 48 for SHA-384.
    void finish(unsigned char *hash);

private:
    void compress(const unsigned char *block);

    uint64_t h[8];
    unsigned char buf[128];
    size_t bufLen = 0;
    uint64_t total = 0;
    bool is384;
};

struct DecryptRC4State
{
    unsigned char state[256];
    unsigned char x, y;
};

// A key of length 0 leaves the identity permutation.
void rc4InitKey(const unsigned char *key, int keyLen, DecryptRC4State *s);
unsigned char rc4NextByte(DecryptRC4State *s);
// XORs len bytes in place with the key stream.
void rc4Crypt(DecryptRC4State *s, unsigned char *data, size_t len);

struct DecryptAESState
{
    uint32_t w[44];
    unsigned char state[16];
    unsigned char cbc[16];
    unsigned char buf[16];
    bool paddingReached;
    int bufIdx;
};

struct DecryptAES256State
{
    uint32_t w[60];
    unsigned char state[16];
    unsigned char cbc[16];
    unsigned char buf[16];
    bool paddingReached;
    int bufIdx;
};

// With decrypt set the round keys are prepared for the inverse cipher.
void aes128ExpandKey(DecryptAESState *s, const unsigned char *objKey, bool decrypt);
void aes256ExpandKey(DecryptAES256State *s, const unsigned char *objKey, bool decrypt);

// CBC encryption of one block: buf = E(in XOR cbc); cbc = buf.
void aes128EncryptCbcBlock(DecryptAESState *s, const unsigned char *in);
void aes256EncryptCbcBlock(DecryptAES256State *s, const unsigned char *in);
// CBC decryption of one block: buf = D(in) XOR cbc; cbc = in.
void aes128DecryptCbcBlock(DecryptAESState *s, const unsigned char *in);
void aes256DecryptCbcBlock(DecryptAES256State *s, const unsigned char *in);

// Plain single-block AES over expanded round keys (nr = 10 or 14 rounds);
// in and out may be the same buffer.
void aesEncryptBlock(const uint32_t *w, int nr, const unsigned char *in, unsigned char *out);
void aesDecryptBlock(const uint32_t *w, int nr, const unsigned char *in, unsigned char *out);
