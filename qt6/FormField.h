#pragma once

#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPair>
#include <QRectF>
#include <QString>
#include <QStringList>

#include "qt6/Annotation.h"
#include "qt6/Converter.h"
#include "qt6/Export.h"

class Page;
class FormWidgetButton;
class FormWidgetText;
class FormWidgetChoice;
class FormWidgetSignature;

namespace Veldrin {

class DocumentData;
class Link;
class FormFieldData;
class FormFieldIconData;
class CertificateInfoPrivate;
class SignatureValidationInfoPrivate;

// A push button's appearance, to be given to another push button of the same
// document. Copies share what they carry.
class VELDRIN_QT6_EXPORT FormFieldIcon
{
public:
    // Takes the record over; null makes an icon that carries nothing.
    explicit FormFieldIcon(FormFieldIconData *data);
    FormFieldIcon(const FormFieldIcon &other);
    FormFieldIcon &operator=(const FormFieldIcon &other);
    ~FormFieldIcon();

private:
    FormFieldIconData *d_ptr;
    friend class FormFieldIconData;
};

// One widget of a form field on a page. Every getter reads the document and
// every setter writes to it at once. Owned by the caller; must not outlive
// its Document.
class VELDRIN_QT6_EXPORT FormField
{
public:
    enum FormType
    {
        FormButton = 0,
        FormText = 1,
        FormChoice = 2,
        FormSignature = 3
    };

    enum AdditionalActionType
    {
        FieldModified = 0,
        FormatField = 1,
        ValidateField = 2,
        CalculateField = 3
    };

    virtual ~FormField();
    FormField(const FormField &) = delete;
    FormField &operator=(const FormField &) = delete;

    virtual FormType type() const = 0;

    // In normalised page coordinates.
    QRectF rect() const;
    int id() const;
    QString name() const;
    void setName(const QString &name);
    QString fullyQualifiedName() const;
    QString uiName() const;
    bool isReadOnly() const;
    void setReadOnly(bool value);
    bool isVisible() const;
    void setVisible(bool value);
    bool isPrintable() const;
    void setPrintable(bool value);
    // Owned by the caller; null when there is none.
    Link *activationAction() const;
    std::unique_ptr<Link> additionalAction(AdditionalActionType type) const;
    std::unique_ptr<Link> additionalAction(Annotation::AdditionalActionType type) const;

protected:
    explicit FormField(std::unique_ptr<FormFieldData> dd);

    std::unique_ptr<FormFieldData> m_formData;
    friend class FormFieldData;
};

class VELDRIN_QT6_EXPORT FormFieldButton : public FormField
{
public:
    enum ButtonType
    {
        Push = 0,
        CheckBox = 1,
        Radio = 2
    };

    FormFieldButton(DocumentData *doc, ::Page *p, ::FormWidgetButton *w);
    ~FormFieldButton() override;

    FormType type() const override;
    ButtonType buttonType() const;
    QString caption() const;
    FormFieldIcon icon() const;
    // Only between push buttons of one document; anything else is ignored.
    void setIcon(const FormFieldIcon &icon);
    bool state() const;
    void setState(bool state);
    QList<int> siblings() const;
};

class VELDRIN_QT6_EXPORT FormFieldText : public FormField
{
public:
    enum TextType
    {
        Normal = 0,
        Multiline = 1,
        FileSelect = 2
    };

    FormFieldText(DocumentData *doc, ::Page *p, ::FormWidgetText *w);
    ~FormFieldText() override;

    FormType type() const override;
    TextType textType() const;
    QString text() const;
    void setText(const QString &text);
    // Changes only what is drawn, not the value.
    void setAppearanceText(const QString &text);
    bool isPassword() const;
    bool isRichText() const;
    // -1 when there is no limit.
    int maximumLength() const;
    Qt::Alignment textAlignment() const;
    bool canBeSpellChecked() const;
    double getFontSize() const;
    void setFontSize(int fontSize);
};

class VELDRIN_QT6_EXPORT FormFieldChoice : public FormField
{
public:
    enum ChoiceType
    {
        ComboBox = 0,
        ListBox = 1
    };

    FormFieldChoice(DocumentData *doc, ::Page *p, ::FormWidgetChoice *w);
    ~FormFieldChoice() override;

    FormType type() const override;
    ChoiceType choiceType() const;
    QStringList choices() const;
    // (display text, export value); the display text stands in for a
    // missing export value.
    QList<QPair<QString, QString>> choicesWithExportValues() const;
    bool isEditable() const;
    bool multiSelect() const;
    QList<int> currentChoices() const;
    void setCurrentChoices(const QList<int> &choice);
    QString editChoice() const;
    void setEditChoice(const QString &text);
    Qt::Alignment textAlignment() const;
    bool canBeSpellChecked() const;
    void setAppearanceChoiceText(const QString &text);
};

// A certificate's description. Copies share one record.
class VELDRIN_QT6_EXPORT CertificateInfo
{
public:
    enum PublicKeyType
    {
        RsaKey = 0,
        DsaKey = 1,
        EcKey = 2,
        OtherKey = 3
    };

    enum KeyUsageExtension
    {
        KuDigitalSignature = 0x80,
        KuNonRepudiation = 0x40,
        KuKeyEncipherment = 0x20,
        KuDataEncipherment = 0x10,
        KuKeyAgreement = 0x08,
        KuKeyCertSign = 0x04,
        KuClrSign = 0x02,
        KuEncipherOnly = 0x01,
        KuNone = 0x00
    };
    using KeyUsageExtensions = QFlags<KeyUsageExtension>;

    enum EntityInfoKey
    {
        CommonName = 0,
        DistinguishedName = 1,
        EmailAddress = 2,
        Organization = 3
    };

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

    CertificateInfo();
    // Takes the record over.
    explicit CertificateInfo(CertificateInfoPrivate *priv);
    CertificateInfo(const CertificateInfo &other);
    CertificateInfo &operator=(const CertificateInfo &other);
    ~CertificateInfo();

    bool isNull() const;
    int version() const;
    QByteArray serialNumber() const;
    QString issuerInfo(EntityInfoKey key) const;
    QString subjectInfo(EntityInfoKey key) const;
    QString nickName() const;
    QDateTime validityStart() const;
    QDateTime validityEnd() const;
    KeyUsageExtensions keyUsageExtensions() const;
    QByteArray publicKey() const;
    PublicKeyType publicKeyType() const;
    int publicKeyStrength() const;
    bool isSelfSigned() const;
    bool isQualified() const;
    CertificateType certificateType() const;
    KeyLocation keyLocation() const;
    QByteArray certificateData() const;
    // Whether password unlocks this certificate's key: a trial signature.
    bool checkPassword(const QString &password) const;

private:
    std::shared_ptr<CertificateInfoPrivate> d_ptr;
};

// The outcome of checking one signature. Copies share one record.
class VELDRIN_QT6_EXPORT SignatureValidationInfo
{
public:
    enum SignatureStatus
    {
        SignatureValid = 0,
        SignatureInvalid = 1,
        SignatureDigestMismatch = 2,
        SignatureDecodingError = 3,
        SignatureGenericError = 4,
        SignatureNotFound = 5,
        SignatureNotVerified = 6
    };

    enum CertificateStatus
    {
        CertificateTrusted = 0,
        CertificateUntrustedIssuer = 1,
        CertificateUnknownIssuer = 2,
        CertificateRevoked = 3,
        CertificateExpired = 4,
        CertificateGenericError = 5,
        CertificateNotVerified = 6,
        CertificateVerificationInProgress = 7
    };

    enum HashAlgorithm
    {
        HashAlgorithmUnknown = 0,
        HashAlgorithmMd2 = 1,
        HashAlgorithmMd5 = 2,
        HashAlgorithmSha1 = 3,
        HashAlgorithmSha256 = 4,
        HashAlgorithmSha384 = 5,
        HashAlgorithmSha512 = 6,
        HashAlgorithmSha224 = 7
    };

    // Takes the record over.
    explicit SignatureValidationInfo(SignatureValidationInfoPrivate *priv);
    SignatureValidationInfo(const SignatureValidationInfo &other);
    SignatureValidationInfo &operator=(const SignatureValidationInfo &other);
    ~SignatureValidationInfo();

    SignatureStatus signatureStatus() const;
    CertificateStatus certificateStatus() const;
    QString signerName() const;
    QString signerSubjectDN() const;
    QString location() const;
    QString reason() const;
    HashAlgorithm hashAlgorithm() const;
    time_t signingTime() const;
    QByteArray signature() const;
    QList<qint64> signedRangeBounds() const;
    // The two signed ranges cover the whole file except the signature.
    bool signsTotalDocument() const;
    CertificateInfo certificateInfo() const;

private:
    std::shared_ptr<SignatureValidationInfoPrivate> d_ptr;
    friend class FormFieldSignature;
};

// Emits done() in its own thread when a certificate check has finished; never
// after it was destroyed.
class VELDRIN_QT6_EXPORT AsyncObject : public QObject
{
    Q_OBJECT
public:
    AsyncObject();
    ~AsyncObject() override;
    AsyncObject(const AsyncObject &) = delete;
    AsyncObject &operator=(const AsyncObject &) = delete;

Q_SIGNALS:
    void done();
};

class VELDRIN_QT6_EXPORT FormFieldSignature : public FormField
{
public:
    enum SignatureType
    {
        UnknownSignatureType = 0,
        AdbePkcs7sha1 = 1,
        AdbePkcs7detached = 2,
        EtsiCAdESdetached = 3,
        UnsignedSignature = 4,
        G10cPgpSignatureDetached = 5
    };

    enum ValidateOption
    {
        ValidateVerifyCertificate = 0x1,
        ValidateForceRevalidation = 0x2,
        ValidateWithoutOCSPRevocationCheck = 0x4,
        ValidateUseAIACertFetch = 0x8
    };
    using ValidateOptions = QFlags<ValidateOption>;

    enum SigningResult
    {
        FieldAlreadySigned = 0,
        GenericSigningError = 1,
        SigningSuccess = 2,
        InternalError = 3,
        KeyMissing = 4,
        WriteFailed = 5,
        UserCancelled = 6,
        BadPassphrase = 7
    };

    FormFieldSignature(DocumentData *doc, ::Page *p, ::FormWidgetSignature *w);
    ~FormFieldSignature() override;

    FormType type() const override;
    SignatureType signatureType() const;
    // Blocks until the certificate check has finished.
    SignatureValidationInfo validate(ValidateOptions opt) const;
    SignatureValidationInfo validate(int opt, const QDateTime &validationTime) const;
    // The certificate status stays CertificateVerificationInProgress; the
    // application waits for done() and then asks validateResult().
    std::pair<SignatureValidationInfo, std::shared_ptr<AsyncObject>> validateAsync(ValidateOptions opt,
                                                                                   const QDateTime &validationTime = QDateTime()) const;
    // Blocks until the check of the last validation has finished.
    SignatureValidationInfo::CertificateStatus validateResult() const;
    SigningResult sign(const QString &outputFileName, const PDFConverter::NewSignatureData &data) const;
};

enum class CryptoSignBackend
{
    NSS = 0,
    GPG = 1
};

enum class CryptoSignBackendFeature
{
    // The backend asks for passphrases itself.
    BackendAsksPassphrase = 0
};

VELDRIN_QT6_EXPORT bool hasNSSSupport();
VELDRIN_QT6_EXPORT QList<CertificateInfo> getAvailableSigningCertificates();
VELDRIN_QT6_EXPORT QList<CryptoSignBackend> availableCryptoSignBackends();
VELDRIN_QT6_EXPORT std::optional<CryptoSignBackend> activeCryptoSignBackend();
VELDRIN_QT6_EXPORT bool setActiveCryptoSignBackend(CryptoSignBackend backend);
VELDRIN_QT6_EXPORT bool hasCryptoSignBackendFeature(CryptoSignBackend backend, CryptoSignBackendFeature feature);
// In Qt's file-name encoding.
VELDRIN_QT6_EXPORT QString getNSSDir();
VELDRIN_QT6_EXPORT void setNSSDir(const QString &pathURL);
VELDRIN_QT6_EXPORT void setNSSPasswordCallback(const std::function<char *(const char *)> &f);
VELDRIN_QT6_EXPORT void setPgpSignaturesAllowed(bool allowed);
VELDRIN_QT6_EXPORT bool arePgpSignaturesAllowed();

Q_DECLARE_OPERATORS_FOR_FLAGS(FormFieldSignature::ValidateOptions)
Q_DECLARE_OPERATORS_FOR_FLAGS(CertificateInfo::KeyUsageExtensions)

}
