/*
 * Defines the boundary between document signatures and the cryptographic library behind them. A
 * Factory picks and creates a Backend, which in turn makes a handler for one verification or one
 * signing and lists the certificates available for signing. Both kinds of handler receive the
 * document bytes piecewise through appendData before the result is requested. Ownership passes to
 * the caller through unique_ptr at each of these steps.
 */
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/Export.h"
#include "forms/CertificateInfo.h"
#include "forms/HashAlgorithm.h"
#include "forms/SignatureInfo.h"

namespace CryptoSign {

// Values 0 to 3 index the SubFilter name table in forms/CryptoSignBackend.cc; renumbering or
// inserting there must change both. The last two are states without a SubFilter name.
enum class SignatureType
{
    adbe_pkcs7_sha1 = 0,
    adbe_pkcs7_detached = 1,
    ETSI_CAdES_detached = 2,
    g10c_pgp_signature_detached = 3,
    unknown_signature_type = 4,
    unsigned_signature_field = 5
};

// Why a signing failed. The handler produces the first two; document signing
// adds the rest.
enum class SigningError
{
    GenericError = 0,
    InternalError = 1,
    WriteFailed = 2,
    UserCancelled = 3,
    KeyMissing = 4
};

VELDRIN_EXPORT SignatureType signatureTypeFromSubFilter(std::string_view name);
VELDRIN_EXPORT std::string subFilterName(SignatureType type);

// Checks one existing signature: the signed bytes go in through appendData.
// The order of the virtual operations is part of the interface.
class VELDRIN_EXPORT VerificationInterface
{
public:
    virtual void appendData(const unsigned char *data, int length) = 0;
    virtual SignatureValidationStatus checkSignature() = 0;
    virtual std::chrono::system_clock::time_point signingTimeValue() const = 0;
    virtual std::string signerCommonName() const = 0;
    virtual std::string signerSubjectDN() const = 0;
    virtual HashAlgorithm digestAlgorithm() const = 0;
    virtual CertificateValidationStatus certificateValidationResult() = 0;
    // Takes a callback for completion, apart from certificateValidationResult, which returns the
    // status.
    virtual void validateCertificateAsync(std::chrono::system_clock::time_point validationTime, bool ocspRevocationCheck,
                                          bool useAIACertFetch, const std::function<void()> &doneCallback) = 0;
    virtual std::unique_ptr<X509CertificateInfo> signerCertificateInfo() const = 0;
    // Virtual because handlers are destroyed through a unique_ptr to this base.
    virtual ~VerificationInterface();
};

// Makes one new detached signature over the bytes given to appendData.
class VELDRIN_EXPORT SigningInterface
{
public:
    virtual void appendData(const unsigned char *data, int length) = 0;
    virtual SignatureType producedSignatureType() const = 0;
    virtual std::unique_ptr<X509CertificateInfo> signerCertificateInfo() const = 0;
    // Holds either the signature bytes or the reason for failure, so the caller must test which
    // alternative is present before reading it.
    virtual std::variant<std::vector<unsigned char>, SigningError> signDetachedData(const std::string &password) = 0;
    virtual ~SigningInterface();
};

// Makes handlers for one cryptographic library. A new backend also needs a Type value and a branch
// in Factory::create.
class VELDRIN_EXPORT Backend
{
public:
    enum class Type
    {
        NSS3 = 0,
        GPGME = 1
    };

    // The signature is taken by value, so a caller that no longer needs its bytes can move them
    // in.
    virtual std::unique_ptr<VerificationInterface> makeVerificationHandler(std::vector<unsigned char> signature,
                                                                           SignatureType type) = 0;
    virtual std::unique_ptr<SigningInterface> makeSigningHandler(const std::string &certificateNickname,
                                                                 HashAlgorithm digestAlgorithm) = 0;
    virtual std::vector<std::unique_ptr<X509CertificateInfo>> listSigningCertificates() = 0;
    virtual ~Backend();
};

class VELDRIN_EXPORT Factory
{
public:
    static void setPreferredBackend(Backend::Type type);
    static std::optional<Backend::Type> typeFromString(std::string_view text);
    // Reports the selected type without checking that this build can create it; getAvailable lists
    // those it can.
    static std::optional<Backend::Type> getActive();
    static std::vector<Backend::Type> getAvailable();
    static std::unique_ptr<Backend> createActive();
    static std::unique_ptr<Backend> create(Backend::Type type);

    Factory() = delete;
};

}
