#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/Export.h"
#include "base/GooString.h"
#include "syntax/Decrypt.h"
#include "syntax/Object.h"

class PDFDoc;
class XRef;

// The owner and user passwords of one authorisation attempt; a password the
// caller did not give is an empty string. Wiped when destroyed.
struct SecurityPasswordData
{
    GooString ownerPassword;
    GooString userPassword;

    SecurityPasswordData() = default;
    ~SecurityPasswordData();
    SecurityPasswordData(const SecurityPasswordData &) = delete;
    SecurityPasswordData &operator=(const SecurityPasswordData &) = delete;
};

// Turns the passwords of an encrypted document into its file key and
// permissions. The order of the virtual operations is fixed.
class VELDRIN_EXPORT SecurityHandler
{
public:
    // The handler named by the dictionary's Filter; null (with a message)
    // for an unknown or missing Filter. encryptDict must be a dictionary.
    static std::unique_ptr<SecurityHandler> fromEncryptDict(PDFDoc *docA, Object *encryptDict);

    explicit SecurityHandler(PDFDoc *docA);
    virtual ~SecurityHandler();
    SecurityHandler(const SecurityHandler &) = delete;
    SecurityHandler &operator=(const SecurityHandler &) = delete;

    // True when the document opens with these passwords (either may be
    // absent). A handler that could not read its dictionary never opens a
    // document: it says so and answers false.
    bool checkPasswords(const std::optional<GooString> &ownerPassword, const std::optional<GooString> &userPassword);

    // Hands the file key, permissions and algorithm to a cross-reference
    // table and marks the Encrypt dictionary (and, without EncryptMetadata,
    // the catalog's metadata stream) as stored in clear. The opener
    // calls it after a successful checkPasswords, and again for a table it
    // rebuilds later, so that the new table keeps decrypting. Does nothing
    // when isUnencrypted answers true.
    void setXRefEncryption(XRef *xref);

    // False when the dictionary was malformed or asks for something this
    // library cannot decrypt; such a document must not be read as if it were
    // unencrypted.
    bool isOk() const { return ok; }
    // False when the document's metadata stream is stored in clear.
    bool isMetadataEncrypted() const { return metadataEncrypted; }

    // True only when nothing in the document is encrypted (the Identity crypt
    // filter).
    virtual bool isUnencrypted() const = 0;
    // The caller frees the result with freePasswordData.
    virtual SecurityPasswordData *makePasswordData(const std::optional<GooString> &ownerPassword, const std::optional<GooString> &userPassword) = 0;
    virtual void freePasswordData(SecurityPasswordData *data) = 0;
    // Derives the file key; null data tries no password at all.
    virtual bool checkPasswordData(SecurityPasswordData *data) = 0;
    virtual int getPermissionBits() = 0;
    virtual bool isOwnerPasswordAccepted() = 0;
    // The 32-byte key buffer; getDocumentKeyLength bytes of it are used.
    virtual const unsigned char *getDocumentKey() = 0;
    virtual int getDocumentKeyLength() = 0;
    virtual int getEncryptionVersion() = 0;
    virtual int getEncryptionRevision() = 0;
    virtual CryptAlgorithm getCryptAlgorithm() = 0;

protected:
    PDFDoc *doc;
    bool ok = false;
    bool metadataEncrypted = true;
};

// The password-based handler of the PDF standard: revisions 2 and 3 (RC4 and
// AES-128 with MD5-derived keys; revision 4 crypt filters map onto them) and
// revisions 5 and 6 (AES-256).
class VELDRIN_EXPORT StandardSecurityHandler : public SecurityHandler
{
public:
    // The document ID is read from the trailer of the dictionary's table.
    StandardSecurityHandler(PDFDoc *docA, Object *encryptDict);
    // As above with the trailer's ID value given directly (any object; only
    // an array whose first element is a string supplies an ID).
    StandardSecurityHandler(PDFDoc *docA, Object *encryptDict, const Object &trailerID);
    ~StandardSecurityHandler() override;

    bool isUnencrypted() const override;
    SecurityPasswordData *makePasswordData(const std::optional<GooString> &ownerPassword, const std::optional<GooString> &userPassword) override;
    void freePasswordData(SecurityPasswordData *data) override;
    bool checkPasswordData(SecurityPasswordData *data) override;
    int getPermissionBits() override { return permFlags; }
    bool isOwnerPasswordAccepted() override { return ownerPasswordOk; }
    const unsigned char *getDocumentKey() override { return fileKey; }
    int getDocumentKeyLength() override { return ok ? fileKeyLength : 0; }
    int getEncryptionVersion() override { return encVersion; }
    int getEncryptionRevision() override { return encRevision; }
    CryptAlgorithm getCryptAlgorithm() override { return encAlgorithm; }

private:
    void readEncryptDict(Object *encryptDict, const Object &trailerID);

    // Revisions 2 and 3: the 32-byte padded password tried as user password;
    // on success the file key is set.
    bool tryUserPasswordR3(const unsigned char *paddedPassword);
    bool tryOwnerPasswordR3(const GooString &password);
    bool tryPasswordR6(const GooString &password, bool owner);

    int permFlags = 0;
    bool ownerPasswordOk = false;
    unsigned char fileKey[32] = {};
    int fileKeyLength = 0;
    int encVersion = 0;
    int encRevision = 0;
    bool encryptMetadata = true;
    CryptAlgorithm encAlgorithm = CryptAlgorithm::noCrypt;
    std::string ownerKey;
    std::string userKey;
    std::string ownerEnc;
    std::string userEnc;
    std::string fileID;
};

// The revision-6 password hash (ISO 32000-2 Algorithm 2.B): 32 bytes from
// the password (at most 127 bytes used), an 8-byte salt and, for the owner
// password, the 48 bytes of U (null otherwise).
void revision6Hash(const unsigned char *password, int passwordLength, const unsigned char *salt, const unsigned char *userKey48, unsigned char *hash);
