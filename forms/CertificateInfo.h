/*
 * Holds the description of one certificate as plain values, filled through setters and read
 * through getters, with no parsing or checking of its own. A new object starts with defaults, so a
 * reader can meet fields that were not set. The nested records group the names, the key and the
 * validity period, and the names are moved in, not copied.
 */
#pragma once

#include <ctime>
#include <string>

#include "base/Export.h"
#include "base/GooString.h"

// The fixed underlying type lets forms/Form.h declare this enum without including this header;
// both declarations must keep the same type.
enum CertificateValidationStatus : int
{
    CERTIFICATE_TRUSTED = 0,
    CERTIFICATE_UNTRUSTED_ISSUER = 1,
    CERTIFICATE_UNKNOWN_ISSUER = 2,
    CERTIFICATE_REVOKED = 3,
    CERTIFICATE_EXPIRED = 4,
    CERTIFICATE_GENERIC_ERROR = 5,
    CERTIFICATE_NOT_VERIFIED = 6
};

// The description of one certificate: its names, key, validity and DER bytes.
class VELDRIN_EXPORT X509CertificateInfo
{
public:
    enum class KeyLocation
    {
        Unknown = 0,
        Other = 1,
        Computer = 2,
        HardwareToken = 3
    };

    enum class CertificateType
    {
        X509 = 0,
        PGP = 1
    };

    // One party's names, used for both issuer and subject. It can be moved but not copied.
    struct EntityInfo
    {
        EntityInfo() = default;
        EntityInfo(const EntityInfo &) = delete;
        EntityInfo &operator=(const EntityInfo &) = delete;
        // The strings are first constructed empty, then the assignment does the work, so both
        // kinds of move leave the source empty.
        EntityInfo(EntityInfo &&other) noexcept { *this = std::move(other); }
        EntityInfo &operator=(EntityInfo &&other) noexcept;

        std::string commonName;
        std::string distinguishedName;
        std::string email;
        std::string organization;
    };

    struct PublicKeyInfo
    {
        GooString publicKey;
        int publicKeyType = 3;
        unsigned int publicKeyStrength = 0;
    };

    struct Validity
    {
        // Both times stay 0 until setValidity, which is also the valid time_t value of the epoch
        // on POSIX systems.
        time_t notBefore = 0;
        time_t notAfter = 0;
    };

    X509CertificateInfo();
    ~X509CertificateInfo();
    // Deleting the copies also suppresses the implicit moves, so an instance is handed over by
    // pointer, as the signing interfaces do with unique_ptr.
    X509CertificateInfo(const X509CertificateInfo &) = delete;
    X509CertificateInfo &operator=(const X509CertificateInfo &) = delete;

    int getVersion() const { return version; }
    // The getters that return references give access to the member itself, so a later setter call
    // changes what the caller sees.
    const GooString &getSerialNumber() const { return serialNumber; }
    const GooString &getNickName() const { return nickName; }
    const EntityInfo &getIssuerInfo() const { return issuerInfo; }
    const EntityInfo &getSubjectInfo() const { return subjectInfo; }
    const Validity &getValidity() const { return validity; }
    const PublicKeyInfo &getPublicKeyInfo() const { return publicKeyInfo; }
    unsigned int getKeyUsageExtensions() const { return keyUsageExtensions; }
    const GooString &getCertificateDER() const { return certificateDER; }
    bool getIsSelfSigned() const { return isSelfSigned; }
    KeyLocation getKeyLocation() const { return keyLocation; }
    bool isQualified() const { return qualified; }
    CertificateType getCertificateType() const { return certificateType; }

    void setVersion(int value) { version = value; }
    void setSerialNumber(const GooString &value) { serialNumber = value; }
    void setNickName(const GooString &value) { nickName = value; }
    void setCertificateDER(const GooString &value) { certificateDER = value; }
    // Takes an rvalue because EntityInfo cannot be copied; the caller's record has empty names
    // afterwards.
    void setIssuerInfo(EntityInfo &&value) { issuerInfo = std::move(value); }
    void setSubjectInfo(EntityInfo &&value) { subjectInfo = std::move(value); }
    void setPublicKeyInfo(PublicKeyInfo &&value) { publicKeyInfo = std::move(value); }
    void setValidity(Validity value) { validity = value; }
    void setKeyUsageExtensions(unsigned int value) { keyUsageExtensions = value; }
    void setIsSelfSigned(bool value) { isSelfSigned = value; }
    void setKeyLocation(KeyLocation value) { keyLocation = value; }
    void setQualified(bool value) { qualified = value; }
    void setCertificateType(CertificateType value) { certificateType = value; }

private:
    EntityInfo issuerInfo;
    EntityInfo subjectInfo;
    PublicKeyInfo publicKeyInfo;
    Validity validity;
    GooString serialNumber;
    GooString certificateDER;
    GooString nickName;
    unsigned int keyUsageExtensions = 0;
    // Stays -1 until setVersion is called.
    int version = -1;
    bool qualified = false;
    bool isSelfSigned = false;
    KeyLocation keyLocation = KeyLocation::Unknown;
    CertificateType certificateType = CertificateType::X509;
};
