#pragma once

#include "base/Export.h"
#include "syntax/Ciphers.h"
#include "syntax/Object.h"
#include "syntax/Stream.h"

// Numeric values are stable: the document writer and the cross-reference
// table store and compare them.
enum class CryptAlgorithm : int
{
    rc4 = 0,
    aes128 = 1,
    aes256 = 2,
    noCrypt = 3,
};

// The stream half of the standard security handler: a filter that encrypts
// or decrypts its source under the key of one object, derived from the
// document's file key and the object's number and generation.
class VELDRIN_EXPORT BaseCryptStream : public FilterStream
{
public:
    BaseCryptStream(Stream *sourceA, const unsigned char *fileKey, CryptAlgorithm algoA, int keyLength, Ref ref);
    ~BaseCryptStream() override;

    StreamType getStreamType() const override { return StreamType::crypt; }
    bool reset() override;
    int getChar() override;
    // Bytes delivered by getChar since the last reset, not stored bytes.
    long long getPos() override { return charactersRead; }
    bool holdsBinaryData(bool last = true) override { return source->holdsBinaryData(last); }
    Stream *getEncodedStream() override { return this; }

    // The document writer clears this for the streams it wraps and deletes
    // them itself.
    void setOwnsSource(bool value) { ownsSource = value; }

protected:
    // The shared reset and byte production of both directions.
    bool resetCipher(bool encrypting);
    int cryptLookChar(bool encrypting);

    CryptAlgorithm algo;
    int objKeyLength;
    unsigned char objKey[32];
    long long charactersRead;
    int nextCharBuff;
    bool ownsSource;

    union {
        DecryptRC4State rc4;
        DecryptAESState aes;
        DecryptAES256State aes256;
    } state;
};

// Encrypts while it is read; AES output starts with the random initialization
// vector and ends with PKCS#5 padding.
class VELDRIN_EXPORT EncryptStream : public BaseCryptStream
{
public:
    EncryptStream(Stream *sourceA, const unsigned char *fileKey, CryptAlgorithm algoA, int keyLength, Ref ref);
    ~EncryptStream() override;

    bool reset() override;
    int lookChar() override;
};

// Decrypts stored bytes: the parser puts one below the decoding filters of
// every stream of an encrypted document, and decrypts strings through one.
class VELDRIN_EXPORT DecryptStream : public BaseCryptStream
{
public:
    DecryptStream(Stream *sourceA, const unsigned char *fileKey, CryptAlgorithm algoA, int keyLength, Ref ref);
    ~DecryptStream() override;

    bool reset() override;
    // Serves RC4 bytes and bytes of an already decrypted AES block without
    // going through lookChar.
    int getChar() override;
    int lookChar() override;
};
