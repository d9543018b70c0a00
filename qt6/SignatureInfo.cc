/*
 * Presents certificates, signature validation results and signing backends through Qt types.
 * Certificate details are copied once from a core object into private data, which copies of the
 * public object then share and the getters read. Several stored integers are range-checked before
 * they become enum values. The free functions query or choose a backend through
 * CryptoSign::Factory, and a password is checked by making a trial signature with that backend.
 * Secrets pass through helpers that overwrite a buffer before clearing it, provided no one else
 * shares that buffer.
 */
#include <string>
#include <variant>

#include <QFile>
#include <QtDebug>

#include "forms/CertificateInfo.h"
#include "forms/CryptoSignBackend.h"
#include "forms/NSSCryptoSignBackend.h"
#include "qt6/Conversions.h"
#include "qt6/FormField.h"
#include "qt6/FormFieldPrivate.h"
#include "syntax/Ciphers.h"

namespace Veldrin {

namespace {

// The explicit length keeps zero bytes inside binary data such as DER; building from the pointer
// alone would stop at the first one.
QByteArray bytesOf(const GooString &s)
{
    return QByteArray(s.c_str(), static_cast<qsizetype>(s.size()));
}

}

// clear() resets the length but can leave the characters in the buffer, so they are overwritten
// first, while size() still tells how many there are.
void wipeSecretCopy(std::string &s)
{
    if (!s.empty()) {
        wipeSecret(s.data(), s.size());
    }
    s.clear();
}

// The temporary UTF-8 array is wiped here, but the returned string is the caller's to wipe with
// wipeSecretCopy, as checkPassword does.
std::string secretUtf8(const QString &s)
{
    QByteArray utf8 = s.toUtf8();
    std::string bytes(utf8.constData(), static_cast<size_t>(utf8.size()));
    wipeUnshared(utf8);
    return bytes;
}

// Calling data() on a shared QString would first make a private copy, and the wipe would then hit
// that copy. Shared text is therefore just released and its other owners keep it. The length
// counts 16-bit units, so 8 units mean 16 bytes to overwrite.
void wipeUnshared(QString &s)
{
    if (!s.isEmpty() && s.isDetached()) {
        wipeSecret(s.data(), static_cast<size_t>(s.size()) * sizeof(QChar));
    }
    s.clear();
}

// Follows the same sharing rule as the QString version, but the size is already in bytes and needs
// no scaling.
void wipeUnshared(QByteArray &bytes)
{
    if (!bytes.isEmpty() && bytes.isDetached()) {
        wipeSecret(bytes.data(), static_cast<size_t>(bytes.size()));
    }
    bytes.clear();
}

// Returns a new object that the caller must own; handing it to the CertificateInfo constructor
// does that. A null info yields default data, and isNull is set to false only after a real
// certificate has been read.
CertificateInfoPrivate *certificateInfoFromCore(const X509CertificateInfo *info)
{
    auto *d = new CertificateInfoPrivate;
    if (!info) {
        return d;
    }
    const auto entity = [](const X509CertificateInfo::EntityInfo &from, CertificateInfoPrivate::EntityInfo &to) {
        to.commonName = QString::fromStdString(from.commonName);
        to.emailAddress = QString::fromStdString(from.email);
        to.organization = QString::fromStdString(from.organization);
        to.distinguishedName = QString::fromStdString(from.distinguishedName);
    };
    entity(info->getIssuerInfo(), d->issuerInfo);
    entity(info->getSubjectInfo(), d->subjectInfo);
    d->nickName = QString::fromUtf8(info->getNickName().c_str(), static_cast<qsizetype>(info->getNickName().size()));
    d->certificateData = bytesOf(info->getCertificateDER());
    d->serialNumber = bytesOf(info->getSerialNumber());
    const X509CertificateInfo::PublicKeyInfo &key = info->getPublicKeyInfo();
    d->publicKey = bytesOf(key.publicKey);
    // The core validity times are seconds since the epoch, and are given as UTC so that the result
    // does not depend on the local time zone.
    d->validityStart = QDateTime::fromSecsSinceEpoch(static_cast<qint64>(info->getValidity().notBefore), Qt::UTC);
    d->validityEnd = QDateTime::fromSecsSinceEpoch(static_cast<qint64>(info->getValidity().notAfter), Qt::UTC);
    d->publicKeyType = key.publicKeyType;
    d->publicKeyStrength = static_cast<int>(key.publicKeyStrength);
    d->keyUsageExtensions = static_cast<unsigned char>(info->getKeyUsageExtensions());
    d->version = info->getVersion();
    d->isSelfSigned = info->getIsSelfSigned();
    d->isNull = false;
    d->isQualified = info->isQualified();
    d->certificateType = info->getCertificateType() == X509CertificateInfo::CertificateType::PGP ? 1 : 0;
    const int location = static_cast<int>(info->getKeyLocation());
    // Values outside 0..3 become 0 here, which is why keyLocation() can cast the stored number
    // without checking it again.
    d->keyLocation = location >= 0 && location < 4 ? location : 0;
    return d;
}

CertificateInfo::CertificateInfo() : d_ptr(std::make_shared<CertificateInfoPrivate>()) { }
// Takes ownership of priv and replaces null with default data, so the getters can dereference
// d_ptr without a test.
CertificateInfo::CertificateInfo(CertificateInfoPrivate *priv) : d_ptr(priv ? priv : new CertificateInfoPrivate) { }
CertificateInfo::CertificateInfo(const CertificateInfo &other) = default;
CertificateInfo &CertificateInfo::operator=(const CertificateInfo &other) = default;
CertificateInfo::~CertificateInfo() = default;

bool CertificateInfo::isNull() const { return d_ptr->isNull; }
int CertificateInfo::version() const { return d_ptr->version; }
QByteArray CertificateInfo::serialNumber() const { return d_ptr->serialNumber; }
QString CertificateInfo::nickName() const { return d_ptr->nickName; }
QDateTime CertificateInfo::validityStart() const { return d_ptr->validityStart; }
QDateTime CertificateInfo::validityEnd() const { return d_ptr->validityEnd; }
QByteArray CertificateInfo::publicKey() const { return d_ptr->publicKey; }
int CertificateInfo::publicKeyStrength() const { return d_ptr->publicKeyStrength; }
bool CertificateInfo::isSelfSigned() const { return d_ptr->isSelfSigned; }
bool CertificateInfo::isQualified() const { return d_ptr->isQualified; }
QByteArray CertificateInfo::certificateData() const { return d_ptr->certificateData; }

CertificateInfo::KeyUsageExtensions CertificateInfo::keyUsageExtensions() const
{
    return KeyUsageExtensions::fromInt(d_ptr->keyUsageExtensions);
}

CertificateInfo::PublicKeyType CertificateInfo::publicKeyType() const
{
    const int type = d_ptr->publicKeyType;
    // Accepts 0, 1 and 2; any other stored number is reported as OtherKey.
    return type >= 0 && type < 3 ? static_cast<PublicKeyType>(type) : OtherKey;
}

CertificateInfo::CertificateType CertificateInfo::certificateType() const
{
    return d_ptr->certificateType == 1 ? CertificateType::PGP : CertificateType::X509;
}

CertificateInfo::KeyLocation CertificateInfo::keyLocation() const
{
    return static_cast<KeyLocation>(d_ptr->keyLocation);
}

static QString entityField(const CertificateInfoPrivate::EntityInfo &info, CertificateInfo::EntityInfoKey key)
{
    switch (key) {
    case CertificateInfo::CommonName:
        return info.commonName;
    case CertificateInfo::DistinguishedName:
        return info.distinguishedName;
    case CertificateInfo::EmailAddress:
        return info.emailAddress;
    case CertificateInfo::Organization:
        return info.organization;
    }
    // Reached for a key outside the four enumerators, which gives a null string.
    return QString();
}

QString CertificateInfo::issuerInfo(EntityInfoKey key) const
{
    return entityField(d_ptr->issuerInfo, key);
}

QString CertificateInfo::subjectInfo(EntityInfoKey key) const
{
    return entityField(d_ptr->subjectInfo, key);
}

// Signs a few bytes with this certificate and the given password. True means that a signature came
// back; a missing backend, a missing handler or any other signing failure also reads as false, not
// just a wrong password.
bool CertificateInfo::checkPassword(const QString &password) const
{
    const std::unique_ptr<CryptoSign::Backend> backend = CryptoSign::Factory::createActive();
    if (!backend) {
        return false;
    }
    const std::unique_ptr<CryptoSign::SigningInterface> handler = backend->makeSigningHandler(d_ptr->nickName.toStdString(), HashAlgorithm::Sha256);
    if (!handler) {
        return false;
    }
    static const unsigned char probe[] = { 't', 'e', 's', 't', 0 };
    handler->appendData(probe, static_cast<int>(sizeof probe));
    std::string secret = secretUtf8(password);
    const auto result = handler->signDetachedData(secret);
    // Wiped before the result is examined, so the copy goes away on success and on failure alike.
    wipeSecretCopy(secret);
    return std::holds_alternative<std::vector<unsigned char>>(result);
}

// As with CertificateInfo, null is replaced by default data, so d_ptr can be used unchecked.
SignatureValidationInfo::SignatureValidationInfo(SignatureValidationInfoPrivate *priv) : d_ptr(priv ? priv : new SignatureValidationInfoPrivate(CertificateInfo())) { }
SignatureValidationInfo::SignatureValidationInfo(const SignatureValidationInfo &other) = default;
SignatureValidationInfo &SignatureValidationInfo::operator=(const SignatureValidationInfo &other) = default;
SignatureValidationInfo::~SignatureValidationInfo() = default;

SignatureValidationInfo::SignatureStatus SignatureValidationInfo::signatureStatus() const
{
    return static_cast<SignatureStatus>(d_ptr->signatureStatus);
}

SignatureValidationInfo::CertificateStatus SignatureValidationInfo::certificateStatus() const
{
    return static_cast<CertificateStatus>(d_ptr->certificateStatus);
}

QString SignatureValidationInfo::signerName() const { return d_ptr->signerName; }
QString SignatureValidationInfo::signerSubjectDN() const { return d_ptr->signerSubjectDN; }
QString SignatureValidationInfo::location() const { return d_ptr->location; }
QString SignatureValidationInfo::reason() const { return d_ptr->reason; }
time_t SignatureValidationInfo::signingTime() const { return d_ptr->signingTime; }
QByteArray SignatureValidationInfo::signature() const { return d_ptr->signature; }
QList<qint64> SignatureValidationInfo::signedRangeBounds() const { return d_ptr->signedRangeBounds; }
CertificateInfo SignatureValidationInfo::certificateInfo() const { return d_ptr->certificateInfo; }

SignatureValidationInfo::HashAlgorithm SignatureValidationInfo::hashAlgorithm() const
{
    const int algorithm = d_ptr->hashAlgorithm;
    // Accepts 0 to 7; anything else is reported as unknown.
    return algorithm >= 0 && algorithm < 8 ? static_cast<HashAlgorithm>(algorithm) : HashAlgorithmUnknown;
}

bool SignatureValidationInfo::signsTotalDocument() const
{
    const QList<qint64> &b = d_ptr->signedRangeBounds;
    // Expects two ranges, the first starting at 0 and the second ending at the file's end, with a
    // gap between them. For a 1000-byte file the bounds 0, 400, 600, 1000 pass; ending at 900
    // fails, because bytes after the signed part are not covered. An empty signature fails too.
    return b.size() == 4 && b[0] == 0 && b[1] >= 0 && b[1] < b[2] && b[3] >= b[2] && b[3] == d_ptr->fileLength && !d_ptr->signature.isEmpty();
}

bool hasNSSSupport()
{
    return true;
}

QList<CertificateInfo> getAvailableSigningCertificates()
{
    QList<CertificateInfo> result;
    const std::unique_ptr<CryptoSign::Backend> backend = CryptoSign::Factory::createActive();
    if (!backend) {
        return result;
    }
    for (const std::unique_ptr<X509CertificateInfo> &info : backend->listSigningCertificates()) {
        // The conversion copies what it needs from the core object, and the new CertificateInfo
        // takes over the raw pointer it returns.
        result.append(CertificateInfo(certificateInfoFromCore(info.get())));
    }
    return result;
}

QList<CryptoSignBackend> availableCryptoSignBackends()
{
    QList<CryptoSignBackend> result;
    for (const CryptoSign::Backend::Type type : CryptoSign::Factory::getAvailable()) {
        switch (type) {
        case CryptoSign::Backend::Type::NSS3:
            result.append(CryptoSignBackend::NSS);
            break;
        case CryptoSign::Backend::Type::GPGME:
            result.append(CryptoSignBackend::GPG);
            break;
        }
    }
    return result;
}

std::optional<CryptoSignBackend> activeCryptoSignBackend()
{
    const std::optional<CryptoSign::Backend::Type> active = CryptoSign::Factory::getActive();
    if (!active) {
        return std::nullopt;
    }
    // An active backend of neither known type falls through to nullopt, just as if none were
    // active.
    switch (*active) {
    case CryptoSign::Backend::Type::NSS3:
        return CryptoSignBackend::NSS;
    case CryptoSign::Backend::Type::GPGME:
        return CryptoSignBackend::GPG;
    }
    return std::nullopt;
}

// Refuses a backend that is not available. Otherwise it reads the active backend back after
// setting the preference, so true means the choice took effect.
bool setActiveCryptoSignBackend(CryptoSignBackend backend)
{
    if (!availableCryptoSignBackends().contains(backend)) {
        return false;
    }
    CryptoSign::Factory::setPreferredBackend(backend == CryptoSignBackend::GPG ? CryptoSign::Backend::Type::GPGME : CryptoSign::Backend::Type::NSS3);
    return activeCryptoSignBackend() == backend;
}

bool hasCryptoSignBackendFeature(CryptoSignBackend backend, CryptoSignBackendFeature feature)
{
    return backend == CryptoSignBackend::GPG && feature == CryptoSignBackendFeature::BackendAsksPassphrase;
}

QString getNSSDir()
{
    return QFile::decodeName(QByteArray::fromStdString(NSSSignatureConfiguration::getNSSDir()));
}

void setNSSDir(const QString &pathURL)
{
    // An empty path leaves the configured directory as it is.
    if (pathURL.isEmpty()) {
        return;
    }
    // encodeName gives the bytes the file system expects, and getNSSDir reverses it with
    // decodeName.
    const QByteArray encoded = QFile::encodeName(pathURL);
    NSSSignatureConfiguration::setNSSDir(GooString(encoded.constData(), static_cast<size_t>(encoded.size())));
}

void setNSSPasswordCallback(const std::function<char *(const char *)> &f)
{
    NSSSignatureConfiguration::setNSSPasswordCallback(f);
}

void setPgpSignaturesAllowed(bool)
{
    qWarning() << "Trying to enable pgp signatures, but pgp not enabled in this build";
}

bool arePgpSignaturesAllowed()
{
    return false;
}

}
