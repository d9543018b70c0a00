/*
 * Turns an encryption dictionary and a password into the document's file key. The factory builds a
 * handler whose constructor parses the dictionary into version, revision, algorithm and key
 * strings, and sets ok only for supported combinations. checkPasswords then runs the owner and
 * user tests, which leave the derived key in fileKey, and setXRefEncryption hands the result to
 * the cross-reference table, so it belongs after a successful check. Revisions 2 and 3 derive the
 * key with MD5 and RC4. Revisions 5 and 6 hash the password with salts and unwrap a stored key
 * with AES-256.
 */
#include "syntax/SecurityHandler.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/Error.h"
#include "syntax/Dict.h"
#include "syntax/XRef.h"

namespace {

// Serves twice: it completes short passwords to 32 bytes, and it is the known plaintext against
// which the user key U is checked.
constexpr unsigned char passwordPad[32] = { 0x28, 0xbf, 0x4e, 0x5e, 0x4e, 0x75, 0x8a, 0x41, 0x64, 0x00, 0x4e, 0x56, 0xff, 0xfa, 0x01, 0x08,
                                            0x2e, 0x2e, 0x00, 0xb6, 0xd0, 0x68, 0x3e, 0x80, 0x2f, 0x0c, 0xa9, 0xfe, 0x64, 0x53, 0x69, 0x7a };

// Counted in bytes; whatever follows in a longer password is ignored. It also bounds the work
// buffers of revision6Hash.
constexpr int maxR6PasswordLength = 127;

const unsigned char *bytesOf(const std::string &s)
{
    return reinterpret_cast<const unsigned char *>(s.data());
}

// The password cut or completed with the standard padding to 32 bytes.
void padPassword(const GooString *password, unsigned char *out)
{
    size_t n = password ? std::min<size_t>(password->size(), 32) : 0;
    if (n > 0) {
        // "abc" gives its 3 bytes followed by the first 29 of the padding; a null or empty
        // password gives the padding alone.
        std::memcpy(out, password->data(), n);
    }
    std::memcpy(out + n, passwordPad, 32 - n);
}

// Undoes the twenty RC4 passes of revision 3 and later: keys XORed with 19
// down to 0.
void rc4TwentyPasses(const unsigned char *key, int keyLength, unsigned char *data, size_t len)
{
    // Holds at most 16 key bytes, which readEncryptDict ensures by limiting fileKeyLength for the
    // revisions that come here.
    unsigned char passKey[16];
    DecryptRC4State rc4;
    for (int i = 19; i >= 0; --i) {
        for (int j = 0; j < keyLength; ++j) {
            passKey[j] = key[j] ^ uint8_t(i);
        }
        // RC4 changes its state while it runs, so each pass needs a fresh key setup. The last
        // pass, with i at 0, uses the key unchanged.
        rc4InitKey(passKey, keyLength, &rc4);
        rc4Crypt(&rc4, data, len);
    }
    wipeSecret(passKey, sizeof(passKey));
    wipeSecret(&rc4, sizeof(rc4));
}

// The single pass of revision 2, done in place. RC4 encrypts and decrypts with the same operation.
void rc4Once(const unsigned char *key, int keyLength, unsigned char *data, size_t len)
{
    DecryptRC4State rc4;
    rc4InitKey(key, keyLength, &rc4);
    rc4Crypt(&rc4, data, len);
    wipeSecret(&rc4, sizeof(rc4));
}

// AES-256-CBC with a zero vector and no padding over one 32-byte value.
void aes256DecryptKey(const unsigned char *key, const unsigned char *in, unsigned char *out)
{
    // The chaining vector is cleared once, before the loop, because the second block has to be
    // chained to the first.
    DecryptAES256State aes;
    aes256ExpandKey(&aes, key, true);
    std::memset(aes.cbc, 0, sizeof(aes.cbc));
    for (int i = 0; i < 32; i += 16) {
        aes256DecryptCbcBlock(&aes, in + i);
        std::memcpy(out + i, aes.buf, 16);
    }
    wipeSecret(&aes, sizeof(aes));
}

// The length in bytes, or -1 for anything but a string, so that a missing entry fails every
// minimum or exact length test.
int objectLength(const Object &obj)
{
    return obj.isString() ? obj.getString()->getLength() : -1;
}

} // namespace

// The passwords are wiped while the strings still own their memory; after the members are
// destroyed it would be out of reach.
SecurityPasswordData::~SecurityPasswordData()
{
    wipeSecret(ownerPassword.data(), ownerPassword.size());
    wipeSecret(userPassword.data(), userPassword.size());
}

// encryptDict must hold a dictionary. Null means a missing or unknown Filter; a Standard
// dictionary with bad contents still yields a handler, and checkPasswords is what then refuses it.
std::unique_ptr<SecurityHandler> SecurityHandler::fromEncryptDict(PDFDoc *docA, Object *encryptDict)
{
    Object filter = encryptDict->getDict()->lookup("Filter");
    if (!filter.isName()) {
        error(syntaxError, -1, "Missing or invalid 'Filter' entry in encryption dictionary");
        return nullptr;
    }
    if (filter.isName("Standard")) {
        return std::make_unique<StandardSecurityHandler>(docA, encryptDict);
    }
    error(syntaxError, -1, "Couldn't find the '{0:s}' security handler", filter.getName());
    return nullptr;
}

SecurityHandler::SecurityHandler(PDFDoc *docA) : doc(docA) { }

SecurityHandler::~SecurityHandler() = default;

// The order of the first two tests matters: an Identity crypt filter leaves ok false, yet the
// document needs no password. Without passwords the handler is first tried with null data, then
// once more with two empty passwords. That second call counts as given, so the recursion ends
// there, and its failure is the one reported as an incorrect password.
bool SecurityHandler::checkPasswords(const std::optional<GooString> &ownerPassword, const std::optional<GooString> &userPassword)
{
    if (isUnencrypted()) {
        return true;
    }
    if (!ok) {
        error(syntaxError, -1, "Encrypted document cannot be opened: its security handler is unsupported or malformed");
        return false;
    }
    SecurityPasswordData *data = nullptr;
    const bool given = ownerPassword || userPassword;
    if (given) {
        data = makePasswordData(ownerPassword, userPassword);
    }
    const bool opened = checkPasswordData(data);
    // Released as soon as the test is over, so the copies of the passwords live no longer than
    // needed.
    freePasswordData(data);
    if (opened) {
        return true;
    }
    if (given) {
        error(commandLineError, -1, "Incorrect password");
        return false;
    }
    return checkPasswords(GooString(), GooString());
}

void SecurityHandler::setXRefEncryption(XRef *xref)
{
    if (isUnencrypted() || !ok) {
        return;
    }
    xref->setEncryption(getPermissionBits(), isOwnerPasswordAccepted(), getDocumentKey(), getDocumentKeyLength(), getEncryptionVersion(), getEncryptionRevision(), getCryptAlgorithm());
    xref->markUnencrypted();
    if (!metadataEncrypted) {
        // EncryptMetadata false: the document's metadata stream is stored in
        // clear and must not go through decryption.
        Object catalog = xref->getTrailerDict()->isDict() ? xref->getTrailerDict()->dictLookup("Root") : Object::null();
        if (catalog.isDict()) {
            // Looked up without following the reference, since the object number is what selects
            // the table entry to flag. A number outside the table is ignored.
            const Object &metadata = catalog.dictLookupNF("Metadata");
            if (metadata.isRef() && metadata.getRefNum() >= 0 && metadata.getRefNum() < xref->getNumObjects()) {
                xref->getEntry(metadata.getRefNum())->setFlag(XRefEntry::Unencrypted, true);
            }
        }
    }
}

// Takes the file identifier from the trailer of the table the dictionary belongs to. Without a
// trailer dictionary the ID stays null and the key is derived with an empty identifier.
StandardSecurityHandler::StandardSecurityHandler(PDFDoc *docA, Object *encryptDict) : SecurityHandler(docA)
{
    Object trailerID;
    XRef *xref = encryptDict->getDict()->getXRef();
    if (xref && xref->getTrailerDict()->isDict()) {
        trailerID = xref->getTrailerDict()->dictLookup("ID");
    }
    readEncryptDict(encryptDict, trailerID);
}

StandardSecurityHandler::StandardSecurityHandler(PDFDoc *docA, Object *encryptDict, const Object &trailerID) : SecurityHandler(docA)
{
    readEncryptDict(encryptDict, trailerID);
}

StandardSecurityHandler::~StandardSecurityHandler()
{
    wipeSecret(fileKey, sizeof(fileKey));
}

// Leaves ok false on each early return and for unsupported version and revision pairs; the
// password tests rely on the string lengths checked here and do not test them again.
void StandardSecurityHandler::readEncryptDict(Object *encryptDict, const Object &trailerID)
{
    Dict *dict = encryptDict->getDict();
    Object versionObj = dict->lookup("V");
    Object revisionObj = dict->lookup("R");
    Object lengthObj = dict->lookup("Length");
    Object ownerKeyObj = dict->lookup("O");
    Object userKeyObj = dict->lookup("U");
    Object ownerEncObj = dict->lookup("OE");
    Object userEncObj = dict->lookup("UE");
    Object permObj = dict->lookup("P");

    if (permObj.isInt64()) {
        // Some files write the permissions as an unsigned number: 4294967292 is 0xFFFFFFFC and
        // becomes -4, the same 32 bits that go into the key digest.
        permObj = Object(static_cast<int>(static_cast<uint32_t>(permObj.getInt64())));
    }
    if (!versionObj.isInt() || !revisionObj.isInt() || !permObj.isInt() || !ownerKeyObj.isString() || !userKeyObj.isString()) {
        error(syntaxError, -1, "Weird encryption info");
        return;
    }
    encVersion = versionObj.getInt();
    encRevision = revisionObj.getInt();

    const int ownerLength = objectLength(ownerKeyObj);
    const int userLength = objectLength(userKeyObj);
    const bool oldKeysOk = encRevision <= 4 && ownerLength >= 1 && userLength >= 1;
    // The 48 bytes are a 32-byte hash, an 8-byte validation salt and an 8-byte key salt;
    // tryPasswordR6 reads them at fixed offsets. OE and UE each hold one wrapped 32-byte key.
    const bool newKeysOk = (encRevision == 5 || encRevision == 6) && ownerLength >= 48 && userLength >= 48 && objectLength(ownerEncObj) == 32 && objectLength(userEncObj) == 32;
    if (!oldKeysOk && !newKeysOk) {
        error(syntaxError, -1,
              "Invalid encryption key length. version: {0:d} - revision: {1:d} - ownerKeyLength: {2:d} - userKeyLength: {3:d} - ownerEncIsString: {4:d} - ownerEncLength: {5:d} - userEncIsString: {6:d} - userEncLength: {7:d}",
              encVersion, encRevision, ownerLength, userLength, ownerEncObj.isString() ? 1 : 0, objectLength(ownerEncObj), userEncObj.isString() ? 1 : 0, objectLength(userEncObj));
        return;
    }

    encAlgorithm = CryptAlgorithm::rc4;
    // The top-level Length counts bits, so 128 gives 16 bytes. Revision 2 has a fixed 40-bit key,
    // which is also the default when Length is absent.
    fileKeyLength = (encRevision == 2 || !lengthObj.isInt()) ? 5 : lengthObj.getInt() / 8;
    encryptMetadata = true;

    if ((encVersion == 4 || encVersion == 5) && (encRevision == 4 || encRevision == 5 || encRevision == 6)) {
        Object cryptFilters = dict->lookup("CF");
        Object streamFilter = dict->lookup("StmF");
        Object stringFilter = dict->lookup("StrF");
        // Only one algorithm is kept for the whole document, so the crypt filter is used only if
        // streams and strings name the same one. Otherwise a 4/4 pair stays as it is and is
        // reported as unsupported below.
        if (cryptFilters.isDict() && streamFilter.isName() && stringFilter.isName() && std::strcmp(streamFilter.getName(), stringFilter.getName()) == 0) {
            if (streamFilter.isName("Identity")) {
                // The pair -1/-1 is the mark isUnencrypted looks for; ok stays false for it.
                encVersion = encRevision = -1;
            } else {
                Object cryptFilter = cryptFilters.dictLookup(streamFilter.getName());
                if (cryptFilter.isDict()) {
                    Object method = cryptFilter.dictLookup("CFM");
                    bool known = true;
                    if (method.isName("V2")) {
                        encVersion = 2;
                        encRevision = 3;
                    } else if (method.isName("AESV2")) {
                        // Key derivation is that of revision 3, so the pair is mapped to 2/3 and
                        // the later code need not know revision 4. Only the algorithm tells AES
                        // from RC4.
                        encVersion = 2;
                        encRevision = 3;
                        encAlgorithm = CryptAlgorithm::aes128;
                    } else if (method.isName("AESV3")) {
                        // The revision is kept, because it selects the hash in tryPasswordR6. With
                        // revision 4 the resulting pair 5/4 is rejected below.
                        encVersion = 5;
                        encAlgorithm = CryptAlgorithm::aes256;
                    } else {
                        known = false;
                    }
                    if (known) {
                        // A crypt filter's Length counts bytes, not bits.
                        Object filterLength = cryptFilter.dictLookup("Length");
                        if (filterLength.isInt()) {
                            fileKeyLength = filterLength.getInt();
                        }
                    }
                }
            }
        }
        // Embedded files are read with the stream filter; a different EFF
        // cannot be honoured, so say that their contents will be wrong.
        Object embeddedFileFilter = dict->lookup("EFF");
        if (embeddedFileFilter.isName() && !(streamFilter.isName() && std::strcmp(streamFilter.getName(), embeddedFileFilter.getName()) == 0)) {
            error(unimplementedFeature, -1, "Embedded files use the crypt filter '{0:s}', which differs from the stream filter; their contents cannot be decrypted",
                  embeddedFileFilter.getName());
        }
        Object encryptMetadataObj = dict->lookup("EncryptMetadata");
        if (encryptMetadataObj.isBool()) {
            encryptMetadata = encryptMetadataObj.getBool();
        }
    }

    metadataEncrypted = encryptMetadata;
    permFlags = permObj.getInt();
    ownerKey = ownerKeyObj.getString()->toStr();
    userKey = userKeyObj.getString()->toStr();

    // The identifier goes into the key digest of these revisions only; the newer ones do without
    // it.
    if ((encVersion == 1 || encVersion == 2) && (encRevision == 2 || encRevision == 3)) {
        if (trailerID.isArray() && trailerID.arrayGetLength() > 0) {
            Object first = trailerID.arrayGet(0);
            if (first.isString()) {
                fileID = first.getString()->toStr();
            }
        }
        // Also catches crypt filters that give their Length in bits: 128 is taken as 128 bytes
        // above and comes down to 16 here. The MD5 digest that supplies the key has no more than
        // 16 bytes.
        if (fileKeyLength > 16 || fileKeyLength < 0) {
            fileKeyLength = 16;
        }
        ok = true;
    } else if (encVersion == 5 && (encRevision == 5 || encRevision == 6)) {
        ownerEnc = ownerEncObj.getString()->toStr();
        userEnc = userEncObj.getString()->toStr();
        if (fileKeyLength > 32 || fileKeyLength < 0) {
            fileKeyLength = 32;
        }
        ok = true;
    } else if (!(encVersion == -1 && encRevision == -1)) {
        error(unimplementedFeature, -1, "Unsupported version/revision ({0:d}/{1:d}) of Standard security handler", encVersion, encRevision);
    }

    if (encRevision <= 4) {
        // The tests for old revisions read 32 bytes of O and U without looking at the size, while
        // a single byte was enough to get this far.
        if (ownerKey.size() < 32) {
            ownerKey.resize(32, '\0');
        }
        if (userKey.size() < 32) {
            userKey.resize(32, '\0');
        }
    }
}

bool StandardSecurityHandler::isUnencrypted() const
{
    return encVersion == -1 && encRevision == -1;
}

// A password that was not given stays empty in the result and is tried as the empty password. The
// caller returns the data through freePasswordData.
SecurityPasswordData *StandardSecurityHandler::makePasswordData(const std::optional<GooString> &ownerPassword, const std::optional<GooString> &userPassword)
{
    auto *data = new SecurityPasswordData;
    if (ownerPassword) {
        data->ownerPassword.assign(*ownerPassword);
    }
    if (userPassword) {
        data->userPassword.assign(*userPassword);
    }
    return data;
}

void StandardSecurityHandler::freePasswordData(SecurityPasswordData *data)
{
    delete data;
}

// Tries the owner password first, since it grants more than the user password. Null data stands
// for no password at all. When both tests fail, fileKey is wiped so that no rejected key remains.
bool StandardSecurityHandler::checkPasswordData(SecurityPasswordData *data)
{
    ownerPasswordOk = false;
    if (!ok) {
        return false;
    }
    if (encRevision == 5 || encRevision == 6) {
        if (!data) {
            return false;
        }
        if (tryPasswordR6(data->ownerPassword, true)) {
            ownerPasswordOk = true;
            return true;
        }
        if (tryPasswordR6(data->userPassword, false)) {
            return true;
        }
        wipeSecret(fileKey, sizeof(fileKey));
        return false;
    }

    if (data && tryOwnerPasswordR3(data->ownerPassword)) {
        ownerPasswordOk = true;
        return true;
    }
    unsigned char padded[32];
    // With null data this is the padding alone, the same as an empty user password; many encrypted
    // documents open that way.
    padPassword(data ? &data->userPassword : nullptr, padded);
    const bool opened = tryUserPasswordR3(padded);
    wipeSecret(padded, sizeof(padded));
    if (!opened) {
        wipeSecret(fileKey, sizeof(fileKey));
    }
    return opened;
}

// Has no check of its own: the owner password is right if what it recovers from O passes as the
// user password. The same call also fills fileKey.
bool StandardSecurityHandler::tryOwnerPasswordR3(const GooString &password)
{
    unsigned char padded[32];
    unsigned char digest[16];
    padPassword(&password, padded);
    md5Digest(padded, 32, digest);
    if (encRevision == 3) {
        for (int i = 0; i < 50; ++i) {
            // Each round hashes only the first fileKeyLength bytes, so with a 5-byte key 11 bytes
            // of the previous digest are dropped.
            md5Digest(digest, fileKeyLength, digest);
        }
    }
    // The owner password's key decrypts O into the user password.
    unsigned char userPassword[32];
    std::memcpy(userPassword, ownerKey.data(), 32);
    if (encRevision == 2) {
        rc4Once(digest, fileKeyLength, userPassword, 32);
    } else {
        rc4TwentyPasses(digest, fileKeyLength, userPassword, 32);
    }
    // O stores the user password already padded, so the 32 bytes go in as they are, without
    // padPassword.
    const bool opened = tryUserPasswordR3(userPassword);
    wipeSecret(padded, sizeof(padded));
    wipeSecret(digest, sizeof(digest));
    wipeSecret(userPassword, sizeof(userPassword));
    return opened;
}

// Derives the file key from the padded password, then proves it against U. fileKey is overwritten
// whether or not the test succeeds, which is why checkPasswordData wipes it on failure.
bool StandardSecurityHandler::tryUserPasswordR3(const unsigned char *paddedPassword)
{
    unsigned char digest[16];
    // Lowest byte first on every platform: -4 gives fc ff ff ff.
    const unsigned char perm[4] = { uint8_t(permFlags), uint8_t(permFlags >> 8), uint8_t(permFlags >> 16), uint8_t(uint32_t(permFlags) >> 24) };
    {
        Md5 md5;
        md5.update(paddedPassword, 32);
        md5.update(bytesOf(ownerKey), 32);
        md5.update(perm, 4);
        md5.update(bytesOf(fileID), fileID.size());
        // The flag is part of the key: reading it wrongly would make every password fail, not just
        // garble the metadata. It stays true for dictionaries of versions below 4.
        if (!encryptMetadata) {
            const unsigned char noMetadata[4] = { 0xff, 0xff, 0xff, 0xff };
            md5.update(noMetadata, 4);
        }
        md5.finish(digest);
    }
    if (encRevision == 3) {
        for (int i = 0; i < 50; ++i) {
            md5Digest(digest, fileKeyLength, digest);
        }
    }
    std::memcpy(fileKey, digest, size_t(fileKeyLength));
    wipeSecret(digest, sizeof(digest));

    unsigned char check[32];
    std::memcpy(check, userKey.data(), 32);
    bool opened = false;
    if (encRevision == 2) {
        rc4Once(fileKey, fileKeyLength, check, 32);
        // In revision 2, U is the padding encrypted with the file key, so all 32 bytes must match.
        opened = std::memcmp(check, passwordPad, 32) == 0;
    } else if (encRevision == 3) {
        rc4TwentyPasses(fileKey, fileKeyLength, check, 32);
        unsigned char expected[16];
        Md5 md5;
        md5.update(passwordPad, 32);
        md5.update(bytesOf(fileID), fileID.size());
        md5.finish(expected);
        // From revision 3 on, only the first 16 bytes of U carry the encrypted digest; the rest is
        // arbitrary filler and must not be compared.
        opened = std::memcmp(check, expected, 16) == 0;
    }
    wipeSecret(check, sizeof(check));
    return opened;
}

// Hashes the password twice with different salts: the first hash proves the password, the second
// unwraps the file key. fileKey is touched only on success. Needs the lengths that readEncryptDict
// has checked.
bool StandardSecurityHandler::tryPasswordR6(const GooString &password, bool owner)
{
    const auto *pw = reinterpret_cast<const unsigned char *>(password.data());
    const int pwLength = std::min<int>(password.getLength(), maxR6PasswordLength);
    const std::string &key = owner ? ownerKey : userKey;
    const unsigned char *validationSalt = bytesOf(key) + 32;
    const unsigned char *keySalt = bytesOf(key) + 40;
    // The owner hash also covers the first 48 bytes of U, which ties the owner entry to the user
    // entry; the user hash leaves them out.
    const unsigned char *userData = owner ? bytesOf(userKey) : nullptr;

    unsigned char hash[32];
    auto passwordHash = [&](const unsigned char *salt) {
        if (encRevision == 6) {
            revision6Hash(pw, pwLength, salt, userData, hash);
        } else {
            Sha256 sha;
            sha.update(pw, size_t(pwLength));
            sha.update(salt, 8);
            if (userData) {
                sha.update(userData, 48);
            }
            sha.finish(hash);
        }
    };

    passwordHash(validationSalt);
    bool opened = std::memcmp(hash, key.data(), 32) == 0;
    if (opened) {
        // Replaces the validation hash in the same buffer. That one is stored openly in the
        // document, so the wrapping key has to come from the other salt.
        passwordHash(keySalt);
        aes256DecryptKey(hash, bytesOf(owner ? ownerEnc : userEnc), fileKey);
    }
    wipeSecret(hash, sizeof(hash));
    return opened;
}

// Starts from a SHA-256 of password, salt and optional user key, then hardens it in rounds: repeat
// the input 64 times, encrypt it with AES-128, and hash the result with a function chosen by the
// ciphertext. userKey48 is null for the user password; hash receives 32 bytes.
void revision6Hash(const unsigned char *password, int passwordLength, const unsigned char *salt, const unsigned char *userKey48, unsigned char *hash)
{
    passwordLength = std::clamp(passwordLength, 0, maxR6PasswordLength);
    const size_t userLength = userKey48 ? 48 : 0;
    unsigned char k[64];
    size_t kLength = 32;
    {
        Sha256 sha;
        sha.update(password, size_t(passwordLength));
        sha.update(salt, 8);
        sha.update(userKey48, userLength);
        sha.finish(k);
    }

    // Sized once for the longest K of 64 bytes, so no round has to reallocate. An empty user
    // password gives 64 * 64 = 4096 bytes, of which the first round, with K at 32 bytes, uses
    // 2048.
    std::vector<unsigned char> k1(64 * (size_t(passwordLength) + 64 + userLength));
    std::vector<unsigned char> e(k1.size());
    DecryptAESState aes;
    for (int round = 1;; ++round) {
        const size_t seqLength = size_t(passwordLength) + kLength + userLength;
        unsigned char *p = k1.data();
        for (int i = 0; i < 64; ++i) {
            std::memcpy(p, password, size_t(passwordLength));
            std::memcpy(p + passwordLength, k, kLength);
            if (userLength) {
                std::memcpy(p + passwordLength + kLength, userKey48, userLength);
            }
            p += seqLength;
        }
        // As a multiple of 64 this is always a whole number of 16-byte blocks, so the encryption
        // needs no padding.
        const size_t total = 64 * seqLength;

        // K supplies both the key, bytes 0 to 15, and the vector, bytes 16 to 31; its shortest
        // form of 32 bytes is just enough.
        aes128ExpandKey(&aes, k, false);
        std::memcpy(aes.cbc, k + 16, 16);
        for (size_t off = 0; off < total; off += 16) {
            aes128EncryptCbcBlock(&aes, k1.data() + off);
            std::memcpy(e.data() + off, aes.buf, 16);
        }

        // The first 16 bytes of E as a number modulo 3: 256 is 1 mod 3, so
        // the byte sum gives the same remainder.
        unsigned sum = 0;
        for (int i = 0; i < 16; ++i) {
            sum += e[size_t(i)];
        }
        // The remainders 0, 1 and 2 select SHA-256, SHA-384 and SHA-512. kLength must follow the
        // choice, as it sets how much of k enters the next round.
        switch (sum % 3) {
        case 0: {
            Sha256 sha;
            sha.update(e.data(), total);
            sha.finish(k);
            kLength = 32;
            break;
        }
        case 1: {
            Sha512 sha(true);
            sha.update(e.data(), total);
            sha.finish(k);
            kLength = 48;
            break;
        }
        default: {
            Sha512 sha;
            sha.update(e.data(), total);
            sha.finish(k);
            kLength = 64;
            break;
        }
        }
        // At least 64 rounds run. Round 64 ends the loop if the last ciphertext byte is at most
        // 32, round 65 if it is at most 33, and so on; at round 287 the bound is 255, so the loop
        // cannot go further.
        if (round >= 64 && e[total - 1] <= unsigned(round - 32)) {
            break;
        }
    }
    // The last digest may be 48 or 64 bytes long; only its first 32 bytes are the result.
    std::memcpy(hash, k, 32);
    wipeSecret(k, sizeof(k));
    wipeSecret(k1.data(), k1.size());
    wipeSecret(e.data(), e.size());
    wipeSecret(&aes, sizeof(aes));
}
