#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/Export.h"
#include "base/GooString.h"
#include "forms/CryptoSignBackend.h"

// Builds for targets without NSS development files have no signature backend.
#if __has_include(<nss.h>) && __has_include(<cms.h>)
#define VELDRIN_HAVE_NSS 1
#else
#define VELDRIN_HAVE_NSS 0
#endif

// The process-wide NSS set-up: which certificate database is open and who
// answers token password requests.
class VELDRIN_EXPORT NSSSignatureConfiguration
{
public:
    // Initialises NSS on the first call of the process: with dir when it is not
    // empty, otherwise with the default databases.
    static void setNSSDir(const GooString &dir);
    static std::string getNSSDir();
    // The callback receives the token name and returns a password that NSS
    // takes over (allocated with malloc), or null.
    static void setNSSPasswordCallback(const std::function<char *(const char *)> &callback);

    NSSSignatureConfiguration() = delete;
};

#if VELDRIN_HAVE_NSS

#include <condition_variable>
#include <mutex>
#include <pthread.h>

#include <cert.h>
#include <cms.h>
#include <sechash.h>

class NSSDigestContext
{
public:
    explicit NSSDigestContext(HashAlgorithm algorithm);
    ~NSSDigestContext();
    NSSDigestContext(const NSSDigestContext &) = delete;
    NSSDigestContext &operator=(const NSSDigestContext &) = delete;

    bool isValid() const { return context != nullptr; }
    HashAlgorithm getHashAlgorithm() const { return algorithm; }
    void update(const unsigned char *data, int length);
    // The digest; empty for algorithms whose length is not known here.
    std::vector<unsigned char> finish();

private:
    HASHContext *context = nullptr;
    HashAlgorithm algorithm;
    std::optional<std::vector<unsigned char>> finished;
};

class NSSSignatureVerification final : public CryptoSign::VerificationInterface
{
public:
    explicit NSSSignatureVerification(std::vector<unsigned char> signature);
    ~NSSSignatureVerification() override;

    void appendData(const unsigned char *data, int length) override;
    SignatureValidationStatus checkSignature() override;
    std::chrono::system_clock::time_point signingTimeValue() const override;
    std::string signerCommonName() const override;
    std::string signerSubjectDN() const override;
    HashAlgorithm digestAlgorithm() const override;
    CertificateValidationStatus certificateValidationResult() override;
    void validateCertificateAsync(std::chrono::system_clock::time_point validationTime, bool ocspRevocationCheck,
                                  bool useAIACertFetch, const std::function<void()> &doneCallback) override;
    std::unique_ptr<X509CertificateInfo> signerCertificateInfo() const override;

    // What a worker publishes; shared so that it outlives neither side.
    struct PendingCheck
    {
        std::mutex mutex;
        std::condition_variable published;
        bool ready = false;
        CertificateValidationStatus status = CERTIFICATE_GENERIC_ERROR;
        std::function<void()> doneCallback;
    };

private:
    void startWorker(CertificateValidationStatus status, const std::function<void()> &doneCallback);
    void joinWorker();

    std::vector<unsigned char> signature;
    NSSCMSMessage *cmsMessage = nullptr;
    NSSCMSSignedData *signedData = nullptr;
    NSSCMSSignerInfo *signerInfo = nullptr;
    SECItem signatureItem {};
    std::unique_ptr<NSSDigestContext> digest;
    std::vector<CERTCertificate *> tempCertificates;
    std::shared_ptr<PendingCheck> pending;
    pthread_t worker {};
    bool workerRunning = false;
    CertificateValidationStatus cachedResult = CERTIFICATE_NOT_VERIFIED;
    bool cached = false;
};

class NSSSignatureCreation final : public CryptoSign::SigningInterface
{
public:
    NSSSignatureCreation(const std::string &certNickname, HashAlgorithm digestAlgorithm);
    ~NSSSignatureCreation() override;

    void appendData(const unsigned char *data, int length) override;
    CryptoSign::SignatureType producedSignatureType() const override;
    std::unique_ptr<X509CertificateInfo> signerCertificateInfo() const override;
    std::variant<std::vector<unsigned char>, CryptoSign::SigningError> signDetachedData(const std::string &password) override;

private:
    std::unique_ptr<NSSDigestContext> digest;
    CERTCertificate *signingCert = nullptr;
};

class NSSCryptoSignBackend final : public CryptoSign::Backend
{
public:
    std::unique_ptr<CryptoSign::VerificationInterface> makeVerificationHandler(std::vector<unsigned char> signature,
                                                                               CryptoSign::SignatureType type) override;
    std::unique_ptr<CryptoSign::SigningInterface> makeSigningHandler(const std::string &certificateNickname,
                                                                     HashAlgorithm digestAlgorithm) override;
    std::vector<std::unique_ptr<X509CertificateInfo>> listSigningCertificates() override;
    ~NSSCryptoSignBackend() override;
};

// The certificate record of an NSS certificate; null for null.
std::unique_ptr<X509CertificateInfo> makeCertificateInfo(CERTCertificate *certificate);

// The DER value of a SigningCertificateV2 attribute naming certificate by its
// SHA-256 hash, issuer and serial number; empty on failure.
std::vector<unsigned char> encodeSigningCertificateV2(const CERTCertificate *certificate);

#endif
