/*
 * Carries the details of a signature from the code that fills them in to the code that reads them,
 * through plain setters and getters that do no checks. Every field has a default, so an object not
 * yet filled reads as not verified, with an unknown hash algorithm, an unsupported subfilter and
 * no certificate.
 */
#pragma once

#include <ctime>
#include <memory>
#include <string>

#include "base/Export.h"
#include "base/GooString.h"
#include "forms/CertificateInfo.h"
#include "forms/HashAlgorithm.h"

enum SignatureValidationStatus
{
    SIGNATURE_VALID = 0,
    SIGNATURE_INVALID = 1,
    SIGNATURE_DIGEST_MISMATCH = 2,
    SIGNATURE_DECODING_ERROR = 3,
    SIGNATURE_GENERIC_ERROR = 4,
    SIGNATURE_NOT_FOUND = 5,
    SIGNATURE_NOT_VERIFIED = 6
};

// The outcome of verifying one signature field.
class VELDRIN_EXPORT SignatureInfo
{
public:
    SignatureInfo();
    ~SignatureInfo();
    // The certificate has a single owner, so copying is ruled out; with these declared there is no
    // implicit move either.
    SignatureInfo(const SignatureInfo &) = delete;
    SignatureInfo &operator=(const SignatureInfo &) = delete;

    SignatureValidationStatus getSignatureValStatus() const { return signatureValStatus; }
    std::string getSignerName() const { return signerName; }
    std::string getSubjectDN() const { return subjectDN; }
    const GooString &getLocation() const { return location; }
    const GooString &getReason() const { return reason; }
    HashAlgorithm getHashAlgorithm() const { return hashAlgorithm; }
    time_t getSigningTime() const { return signingTime; }
    // Still owned by this object: null until a certificate is set, and dangling once another
    // replaces it or the object is destroyed.
    const X509CertificateInfo *getCertificateInfo() const { return certificateInfo.get(); }
    bool isSubfilterSupported() const { return knownSubFilter; }

    void setSignatureValStatus(SignatureValidationStatus status) { signatureValStatus = status; }
    void setSignerName(const std::string &name) { signerName = name; }
    void setSubjectDN(const std::string &dn) { subjectDN = dn; }
    void setLocation(const GooString *text) { location = GooString(text); }
    void setReason(const GooString *text) { reason = GooString(text); }
    void setHashAlgorithm(HashAlgorithm algorithm) { hashAlgorithm = algorithm; }
    void setSigningTime(time_t time) { signingTime = time; }
    void setCertificateInfo(std::unique_ptr<X509CertificateInfo> info) { certificateInfo = std::move(info); }
    void setSubFilterSupport(bool supported) { knownSubFilter = supported; }

private:
    SignatureValidationStatus signatureValStatus = SIGNATURE_NOT_VERIFIED;
    std::unique_ptr<X509CertificateInfo> certificateInfo;
    std::string signerName;
    std::string subjectDN;
    GooString location;
    GooString reason;
    HashAlgorithm hashAlgorithm = HashAlgorithm::Unknown;
    // Reads as 0, the epoch on POSIX systems, until a time is set.
    time_t signingTime = 0;
    bool knownSubFilter = false;
};
