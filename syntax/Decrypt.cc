/*
 * Encrypts or decrypts a source stream byte by byte under a key that the base constructor derives.
 * Both directions share resetCipher and cryptLookChar and pass a flag for the direction. reset
 * must run before reading, because it sets up the cipher state. After that lookChar parks a byte
 * in nextCharBuff and getChar consumes it. AES goes through a 16-byte buffer, where bufIdx is the
 * next byte to hand out and 16 means used up.
 */
#include "syntax/Decrypt.h"

#include <algorithm>
#include <cstring>

#include "base/Random.h"

namespace {

constexpr unsigned char aesSalt[4] = { 's', 'A', 'l', 'T' };

} // namespace

BaseCryptStream::BaseCryptStream(Stream *sourceA, const unsigned char *fileKey, CryptAlgorithm algoA, int keyLength, Ref ref)
    : FilterStream(sourceA), algo(algoA), objKeyLength(0), objKey {}, charactersRead(0), nextCharBuff(EOF), ownsSource(true), state {}
{
    // Without a key (an unencrypted table's parameters) the key length is 0.
    keyLength = fileKey ? std::clamp(keyLength, 0, 32) : 0;
    switch (algo) {
    // AES-256 takes the file key as it is, so ref has no influence here. The length test keeps a
    // null fileKey away from memcpy.
    case CryptAlgorithm::aes256:
        if (keyLength > 0) {
            std::memcpy(objKey, fileKey, size_t(keyLength));
        }
        objKeyLength = keyLength;
        break;
    case CryptAlgorithm::rc4:
    case CryptAlgorithm::aes128: {
        unsigned char digest[16];
        // The low three bytes of the object number and the low two of the generation, least
        // significant first: object 300, generation 0 gives 2C 01 00 00 00.
        const unsigned char id[5] = { uint8_t(ref.num), uint8_t(ref.num >> 8), uint8_t(ref.num >> 16), uint8_t(ref.gen), uint8_t(ref.gen >> 8) };
        Md5 md5;
        md5.update(fileKey, size_t(keyLength));
        md5.update(id, sizeof(id));
        if (algo == CryptAlgorithm::aes128) {
            md5.update(aesSalt, sizeof(aesSalt));
        }
        md5.finish(digest);
        // Five bytes more than the file key, up to the digest's 16: a 5-byte key gives 10, a
        // 16-byte key stays at 16.
        objKeyLength = std::min(keyLength + 5, 16);
        std::memcpy(objKey, digest, size_t(objKeyLength));
        wipeSecret(digest, sizeof(digest));
        break;
    }
    case CryptAlgorithm::noCrypt:
        break;
    }
}

BaseCryptStream::~BaseCryptStream()
{
    wipeSecret(objKey, sizeof(objKey));
    wipeSecret(&state, sizeof(state));
    if (ownsSource) {
        delete source;
    }
}

bool BaseCryptStream::reset()
{
    charactersRead = 0;
    nextCharBuff = EOF;
    return source->reset();
}

int BaseCryptStream::getChar()
{
    const int c = lookChar();
    nextCharBuff = EOF;
    if (c != EOF) {
        ++charactersRead;
    }
    return c;
}

EncryptStream::EncryptStream(Stream *sourceA, const unsigned char *fileKey, CryptAlgorithm algoA, int keyLength, Ref ref)
    : BaseCryptStream(sourceA, fileKey, algoA, keyLength, ref)
{
    // The vector must be in cbc before reset, which copies it to the output.
    if (algo == CryptAlgorithm::aes128) {
        randomFillBytes(state.aes.cbc, 16);
    } else if (algo == CryptAlgorithm::aes256) {
        randomFillBytes(state.aes256.cbc, 16);
    }
}

EncryptStream::~EncryptStream() = default;

namespace {

// Reads the next plaintext block and encrypts it; a short block is completed
// with PKCS#5 padding and ends the stream.
template<typename State>
int encryptNext(State *s, Stream *source, void (*encrypt)(State *, const unsigned char *))
{
    // A 20-byte source ends in a block of 4 data bytes and twelve 12s. A 16-byte source gets a
    // further block of sixteen 16s, so the reader finds padding in every case.
    if (s->bufIdx == 16 && !s->paddingReached) {
        unsigned char in[16];
        const int n = source->readBlock(in, 16);
        if (n < 16) {
            std::memset(in + n, 16 - n, size_t(16 - n));
            s->paddingReached = true;
        }
        encrypt(s, in);
        wipeSecret(in, sizeof(in));
    }
    if (s->bufIdx == 16) {
        return EOF;
    }
    return s->buf[s->bufIdx++];
}

// Decrypts the next complete block; the block that ends the source loses its
// padding. A trailing partial block is dropped.
template<typename State>
int decryptNext(State *s, Stream *source, void (*decrypt)(State *, const unsigned char *))
{
    if (s->bufIdx == 16 && !s->paddingReached) {
        unsigned char in[16];
        const int n = source->readBlock(in, 16);
        if (n == 16) {
            decrypt(s, in);
            // Peeking at the source tells whether this was the last block, the one that carries
            // the padding.
            if (source->lookChar() == EOF) {
                int pad = s->buf[15];
                // Only the last byte is examined; a value outside 1 to 16 counts as 16 and drops
                // the whole block.
                if (pad == 0 || pad > 16) {
                    pad = 16;
                }
                // Moves the data to the end of the buffer so that bufIdx == 16 still marks its
                // end: with pad 4, the 12 data bytes go to positions 4 to 15 and reading starts at
                // 4. The ranges can overlap, hence memmove.
                std::memmove(s->buf + pad, s->buf, size_t(16 - pad));
                s->bufIdx = pad;
                s->paddingReached = true;
            }
        } else {
            s->paddingReached = true;
        }
    }
    if (s->bufIdx == 16) {
        return EOF;
    }
    return s->buf[s->bufIdx++];
}

// The initialization vector: the first 16 stored bytes (0xFF for missing
// ones).
template<typename State>
void readInitVector(State *s, Stream *source)
{
    for (unsigned char &b : s->cbc) {
        const int c = source->getChar();
        b = c == EOF ? 0xff : uint8_t(c);
    }
    s->bufIdx = 16;
    s->paddingReached = false;
}

// Encryption output starts with the initialization vector itself.
template<typename State>
void startEncryption(State *s)
{
    std::memcpy(s->buf, s->cbc, 16);
    s->bufIdx = 0;
    s->paddingReached = false;
}

} // namespace

bool BaseCryptStream::resetCipher(bool encrypting)
{
    // The qualified call avoids virtual dispatch to the subclass's reset, which would call this
    // method again. It comes first because readInitVector takes the first 16 bytes of the reset
    // source. On failure the setup below still runs.
    const bool ok = BaseCryptStream::reset();
    switch (algo) {
    case CryptAlgorithm::rc4:
        rc4InitKey(objKey, objKeyLength, &state.rc4);
        break;
    case CryptAlgorithm::aes128:
        aes128ExpandKey(&state.aes, objKey, !encrypting);
        if (encrypting) {
            startEncryption(&state.aes);
        } else {
            readInitVector(&state.aes, source);
        }
        break;
    case CryptAlgorithm::aes256:
        aes256ExpandKey(&state.aes256, objKey, !encrypting);
        if (encrypting) {
            startEncryption(&state.aes256);
        } else {
            readInitVector(&state.aes256, source);
        }
        break;
    case CryptAlgorithm::noCrypt:
        break;
    }
    return ok;
}

int BaseCryptStream::cryptLookChar(bool encrypting)
{
    // A parked byte is returned without touching the cipher; drawing a second key stream byte for
    // it would put RC4 out of step.
    if (nextCharBuff != EOF) {
        return nextCharBuff;
    }
    int c = EOF;
    switch (algo) {
    case CryptAlgorithm::rc4: {
        const int in = source->getChar();
        if (in != EOF) {
            c = (in ^ rc4NextByte(&state.rc4)) & 0xff;
        }
        break;
    }
    case CryptAlgorithm::aes128:
        c = encrypting ? encryptNext(&state.aes, source, aes128EncryptCbcBlock) : decryptNext(&state.aes, source, aes128DecryptCbcBlock);
        break;
    case CryptAlgorithm::aes256:
        c = encrypting ? encryptNext(&state.aes256, source, aes256EncryptCbcBlock) : decryptNext(&state.aes256, source, aes256DecryptCbcBlock);
        break;
    case CryptAlgorithm::noCrypt:
        break;
    }
    nextCharBuff = c;
    return c;
}

bool EncryptStream::reset()
{
    return resetCipher(true);
}

int EncryptStream::lookChar()
{
    return cryptLookChar(true);
}

bool DecryptStream::reset()
{
    return resetCipher(false);
}

int DecryptStream::lookChar()
{
    return cryptLookChar(false);
}

DecryptStream::DecryptStream(Stream *sourceA, const unsigned char *fileKey, CryptAlgorithm algoA, int keyLength, Ref ref)
    : BaseCryptStream(sourceA, fileKey, algoA, keyLength, ref)
{
}

DecryptStream::~DecryptStream() = default;

int DecryptStream::getChar()
{
    // The shortcuts apply only while no peeked byte is waiting, or that byte would be lost. When
    // the AES buffer is used up, the base version gets the next block through lookChar. Each
    // shortcut counts its own byte to keep getPos right.
    if (nextCharBuff == EOF) {
        if (algo == CryptAlgorithm::aes128 && state.aes.bufIdx < 16) {
            ++charactersRead;
            return state.aes.buf[state.aes.bufIdx++];
        }
        if (algo == CryptAlgorithm::aes256 && state.aes256.bufIdx < 16) {
            ++charactersRead;
            return state.aes256.buf[state.aes256.bufIdx++];
        }
        if (algo == CryptAlgorithm::rc4) {
            const int in = source->getChar();
            if (in == EOF) {
                return EOF;
            }
            ++charactersRead;
            return (in ^ rc4NextByte(&state.rc4)) & 0xff;
        }
    }
    return BaseCryptStream::getChar();
}

