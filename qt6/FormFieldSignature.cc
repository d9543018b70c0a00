/*
 * Checks and signs signature fields through the core form widget and gives the results in frontend
 * types. validateAsync does the main work: it starts the check, copies what is known at once into
 * a new record and returns it with an object that emits done() later. validateResult then asks for
 * the certificate status, and the blocking validate runs these two in that order. sign hands the
 * caller's texts and passwords to the core as strings and translates its error code.
 * Document::signatures builds the wrappers these calls are made on.
 */
#include <QMetaObject>
#include <QThread>

#include "annotations/AnnotColor.h"
#include "annotations/AnnotWidget.h"
#include "document/PDFDoc.h"
#include "forms/CryptoSignBackend.h"
#include "forms/Form.h"
#include "forms/SignatureInfo.h"
#include "qt6/AnnotationPrivate.h"
#include "qt6/Conversions.h"
#include "qt6/DocumentData.h"
#include "qt6/FormField.h"
#include "qt6/FormFieldPrivate.h"

namespace Veldrin {

namespace {

// The last reference may go on the core's worker thread (it held the
// object while posting): the object is then deleted by its own thread.
void deleteAsyncObject(AsyncObject *object)
{
    // A QObject must not be deleted while its own thread may be delivering events to it, so
    // another thread only queues the deletion for that thread's event loop.
    if (object->thread() == QThread::currentThread()) {
        delete object;
    } else {
        object->deleteLater();
    }
}

// Keeps the status within 0 to 6: 4 stays 4, while 9 or a negative value becomes the generic
// error. The frontend's 7, verification in progress, can therefore not come out of a finished
// check.
int clampedCertificateStatus(CertificateValidationStatus status)
{
    const int value = static_cast<int>(status);
    return value >= 0 && value < 7 ? value : CERTIFICATE_GENERIC_ERROR;
}

}

// It has no parent, because a parent would delete it as well as the shared pointer that owns it.
AsyncObject::AsyncObject() : QObject(nullptr) { }
AsyncObject::~AsyncObject() = default;

FormFieldSignature::FormFieldSignature(DocumentData *doc, ::Page *p, ::FormWidgetSignature *w) : FormField(std::make_unique<FormFieldData>(doc, p, w)) { }

FormFieldSignature::~FormFieldSignature() = default;

FormField::FormType FormFieldSignature::type() const
{
    return FormSignature;
}

FormFieldSignature::SignatureType FormFieldSignature::signatureType() const
{
    switch (static_cast<const ::FormWidgetSignature *>(m_formData->widget)->signatureType()) {
    case CryptoSign::SignatureType::adbe_pkcs7_sha1:
        return AdbePkcs7sha1;
    case CryptoSign::SignatureType::adbe_pkcs7_detached:
        return AdbePkcs7detached;
    case CryptoSign::SignatureType::ETSI_CAdES_detached:
        return EtsiCAdESdetached;
    case CryptoSign::SignatureType::g10c_pgp_signature_detached:
        return G10cPgpSignatureDetached;
    case CryptoSign::SignatureType::unknown_signature_type:
        return UnknownSignatureType;
    case CryptoSign::SignatureType::unsigned_signature_field:
        return UnsignedSignature;
    }
    return AdbePkcs7detached;
}

std::pair<SignatureValidationInfo, std::shared_ptr<AsyncObject>> FormFieldSignature::validateAsync(ValidateOptions opt, const QDateTime &validationTime) const
{
    auto *widget = static_cast<::FormWidgetSignature *>(m_formData->widget);
    std::shared_ptr<AsyncObject> async(new AsyncObject, deleteAsyncObject);
    const std::weak_ptr<AsyncObject> weak = async;
    // Runs on the core's worker thread (or at once in this one): it only
    // posts to the object's own thread, which emits done() if the object is
    // still there when the event loop gets to it.
    const std::function<void()> doneCallback = [weak] {
        const std::shared_ptr<AsyncObject> object = weak.lock();
        if (!object) {
            return;
        }
        // Queued even when the callback runs in this thread, so that validateAsync can return and
        // the caller can connect before done() is emitted. Qt discards the call if the object, its
        // context, is destroyed first.
        QMetaObject::invokeMethod(
            object.get(),
            [weak] {
                if (const std::shared_ptr<AsyncObject> alive = weak.lock()) {
                    Q_EMIT alive->done();
                }
            },
            Qt::QueuedConnection);
    };
    const time_t when = validationTime.isValid() ? static_cast<time_t>(validationTime.toSecsSinceEpoch()) : static_cast<time_t>(-1);
    // The revocation check is the one option with reversed sense: with no flags set the core gets
    // true for it and false for the other three.
    const ::SignatureInfo *info = widget->validateSignatureAsync(opt.testFlag(ValidateVerifyCertificate), opt.testFlag(ValidateForceRevalidation), when,
                                                                 !opt.testFlag(ValidateWithoutOCSPRevocationCheck), opt.testFlag(ValidateUseAIACertFetch),
                                                                 doneCallback);

    auto *d = new SignatureValidationInfoPrivate(CertificateInfo(certificateInfoFromCore(info ? info->getCertificateInfo() : nullptr)));
    if (info) {
        const int status = static_cast<int>(info->getSignatureValStatus());
        d->signatureStatus = status >= 0 && status < 7 ? status : SIGNATURE_GENERIC_ERROR;
        d->signerName = QString::fromStdString(info->getSignerName());
        d->signerSubjectDN = QString::fromStdString(info->getSubjectDN());
        d->hashAlgorithm = static_cast<int>(info->getHashAlgorithm());
        d->location = UnicodeParsedString(&info->getLocation());
        d->reason = UnicodeParsedString(&info->getReason());
        d->signingTime = info->getSigningTime();
    } else {
        // The record starts with status 0, which reads as SignatureValid, so a missing result has
        // to be turned into an error here.
        d->signatureStatus = SIGNATURE_GENERIC_ERROR;
    }
    d->certificateStatus = SignatureValidationInfo::CertificateVerificationInProgress;
    for (const long long bound : widget->getSignedRangeBounds()) {
        d->signedRangeBounds.append(bound);
    }
    long long fileLength = 0;
    const std::optional<GooString> checked = widget->getCheckedSignature(&fileLength);
    d->fileLength = fileLength;
    // Four bounds mean two signed ranges. The core gives the signature as hexadecimal text, so
    // "3082" becomes the two bytes 0x30 and 0x82; without both conditions the signature stays
    // empty.
    if (d->signedRangeBounds.size() == 4 && checked) {
        d->signature = QByteArray::fromHex(QByteArray(checked->c_str(), static_cast<qsizetype>(checked->size())));
    }
    return { SignatureValidationInfo(d), async };
}

SignatureValidationInfo::CertificateStatus FormFieldSignature::validateResult() const
{
    auto *widget = static_cast<::FormWidgetSignature *>(m_formData->widget);
    return static_cast<SignatureValidationInfo::CertificateStatus>(clampedCertificateStatus(widget->validateSignatureResult()));
}

SignatureValidationInfo FormFieldSignature::validate(ValidateOptions opt) const
{
    return validate(static_cast<int>(opt), QDateTime());
}

SignatureValidationInfo FormFieldSignature::validate(int opt, const QDateTime &validationTime) const
{
    // Only the record is kept: the notifying object goes at the end of this line, so done() is not
    // emitted. validateResult then waits for the check just started, and its status replaces the
    // one for a check in progress.
    SignatureValidationInfo info = validateAsync(ValidateOptions::fromInt(opt), validationTime).first;
    info.d_ptr->certificateStatus = validateResult();
    return info;
}

FormFieldSignature::SigningResult FormFieldSignature::sign(const QString &outputFileName, const PDFConverter::NewSignatureData &data) const
{
    auto *widget = static_cast<::FormWidgetSignature *>(m_formData->widget);
    if (widget->signatureType() != CryptoSign::SignatureType::unsigned_signature_field) {
        return FieldAlreadySigned;
    }
    // A field whose type still reads as unsigned is refused too if it already has a signature.
    if (widget->getCheckedSignature(nullptr)) {
        return FieldAlreadySigned;
    }
    const std::unique_ptr<GooString> reason = data.reason().isEmpty() ? nullptr : QStringToUnicodeGooString(data.reason());
    const std::unique_ptr<GooString> location = data.location().isEmpty() ? nullptr : QStringToUnicodeGooString(data.location());
    std::optional<GooString> ownerPassword = passwordBytes(data.documentOwnerPassword());
    std::optional<GooString> userPassword = passwordBytes(data.documentUserPassword());
    const std::unique_ptr<GooString> text = QStringToUnicodeGooString(data.signatureText());
    const std::unique_ptr<GooString> leftText = QStringToUnicodeGooString(data.signatureLeftText());
    std::string password = secretUtf8(data.password());

    const std::optional<int> error = widget->signDocumentWithAppearance(
        outputFileName.toStdString(), data.certNickname().toStdString(), password, reason.get(), location.get(), ownerPassword, userPassword, *text, *leftText,
        data.fontSize(), data.leftFontSize(), colorToAnnotColor(data.fontColor()), data.borderWidth(), colorToAnnotColor(data.borderColor()),
        colorToAnnotColor(data.backgroundColor()));

    // Wiped before the error is looked at, so success and failure both pass here.
    wipeSecretCopy(password);
    wipeSecretCopy(*ownerPassword);
    wipeSecretCopy(*userPassword);

    if (!error) {
        return SigningSuccess;
    }
    // The core's code is the index: 2 gives WriteFailed and 4 gives KeyMissing, while a negative
    // code or one above 5 gives GenericSigningError.
    static const SigningResult byCoreCode[] = { GenericSigningError, InternalError, WriteFailed, UserCancelled, KeyMissing, BadPassphrase };
    return *error >= 0 && *error < 6 ? byCoreCode[*error] : GenericSigningError;
}

// The list is empty for a locked or unloaded document. The caller owns the wrappers and must
// delete them before the document goes.
std::vector<FormFieldSignature *> Document::signatures() const
{
    std::vector<FormFieldSignature *> result;
    if (m_doc->locked || !m_doc->doc) {
        return result;
    }
    PDFDoc *doc = m_doc->doc.get();
    for (::FormFieldSignature *field : doc->getSignatureFields()) {
        if (!field) {
            continue;
        }
        ::FormWidget *widget = field->getCreateWidget();
        if (!widget) {
            continue;
        }
        const AnnotWidget *annot = widget->getWidgetAnnotation();
        // Pages count from 1, so 0 stands for a widget without an annotation. Such a field, or one
        // with a page number outside the document, is still listed, with a null page.
        const int pageNumber = annot ? annot->getPageNum() : 0;
        ::Page *page = pageNumber >= 1 && pageNumber <= doc->getNumPages() ? doc->getPage(pageNumber) : nullptr;
        result.push_back(new FormFieldSignature(m_doc, page, static_cast<::FormWidgetSignature *>(widget)));
    }
    return result;
}

}
