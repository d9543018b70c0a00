// The signature annotation: a new visible signature that the application
// adds to a page (creating its field and widget) and then signs through.
#include <optional>
#include <string>

#include <QUuid>

#include "annotations/AnnotColor.h"
#include "annotations/AnnotWidget.h"
#include "document/PDFDoc.h"
#include "forms/Form.h"
#include "qt6/Annotation.h"
#include "qt6/AnnotationPrivate.h"
#include "qt6/Conversions.h"
#include "qt6/DocumentData.h"
#include "qt6/FormField.h"

namespace Veldrin {

SignatureAnnotationPrivate::SignatureAnnotationPrivate() = default;

SignatureAnnotationPrivate::~SignatureAnnotationPrivate()
{
    // The widget stays on the page after this record is gone; it must not
    // keep pointing at the field deleted here.
    if (coreAnnot && coreAnnot->getType() == Annot::typeWidget) {
        auto *widget = static_cast<AnnotWidget *>(coreAnnot);
        if (signatureField && widget->getField() == signatureField) {
            widget->setField(nullptr);
        }
    }
    delete signatureField;
}

Annotation *SignatureAnnotationPrivate::createAliasWrapper()
{
    return new SignatureAnnotation(*this);
}

::Annot *SignatureAnnotationPrivate::createNativeAnnot(::Page *destPage, DocumentData *doc)
{
    if (!destPage || !doc || !doc->doc) {
        return nullptr;
    }
    std::unique_ptr<Annotation> alias(createAliasWrapper());
    corePage = destPage;
    documentData = doc;
    const std::optional<PDFRectangle> rect = rectToPdfRectangle(destPage, boundary, flags);
    if (!rect) {
        corePage = nullptr;
        documentData = nullptr;
        return nullptr;
    }
    // Two fields without a name would merge into one: an unnamed signature
    // gets a fresh UUID, which the record keeps so that the caller can find
    // the field. The name goes in as a text string, so that a character
    // beyond Latin-1 cannot become a '.' that starts a new field level.
    if (fieldPartialName.isEmpty()) {
        fieldPartialName = QUuid::createUuid().toString();
    }
    std::optional<PDFDoc::CreatedSignatureField> created = doc->doc->createSignature(
            destPage, QStringToPdfTextString(fieldPartialName), *rect, *QStringToUnicodeGooString(text), *QStringToUnicodeGooString(leftText), fontSize,
            leftFontSize, colorToAnnotColor(fontColor), borderWidth, colorToAnnotColor(borderColor), colorToAnnotColor(backgroundColor),
            imagePath.toUtf8().toStdString());
    if (!created) {
        corePage = nullptr;
        documentData = nullptr;
        return nullptr;
    }
    if (created->formWidget) {
        created->formWidget->updateWidgetAppearance();
    }
    delete signatureField;
    signatureField = created->field.release();
    // Run while still detached: the pending author, contents and name are
    // dropped instead of written, so the widget keeps what the signing
    // entry gave it.
    applyPendingProperties();
    tieToNativeAnnot(created->widget, destPage, doc);
    return created->widget;
}

SignatureAnnotation::SignatureAnnotation() : Annotation(*new SignatureAnnotationPrivate) { }
SignatureAnnotation::SignatureAnnotation(SignatureAnnotationPrivate &dd) : Annotation(dd) { }
SignatureAnnotation::~SignatureAnnotation() = default;
Annotation::SubType SignatureAnnotation::subType() const { return AWidget; }

void SignatureAnnotation::setText(const QString &text) { static_cast<SignatureAnnotationPrivate *>(d_ptr)->text = text; }
void SignatureAnnotation::setLeftText(const QString &text) { static_cast<SignatureAnnotationPrivate *>(d_ptr)->leftText = text; }
double SignatureAnnotation::fontSize() const { return static_cast<const SignatureAnnotationPrivate *>(d_ptr)->fontSize; }
void SignatureAnnotation::setFontSize(double fontSize) { static_cast<SignatureAnnotationPrivate *>(d_ptr)->fontSize = fontSize; }
double SignatureAnnotation::leftFontSize() const { return static_cast<const SignatureAnnotationPrivate *>(d_ptr)->leftFontSize; }
void SignatureAnnotation::setLeftFontSize(double fontSize) { static_cast<SignatureAnnotationPrivate *>(d_ptr)->leftFontSize = fontSize; }
QColor SignatureAnnotation::fontColor() const { return static_cast<const SignatureAnnotationPrivate *>(d_ptr)->fontColor; }
void SignatureAnnotation::setFontColor(const QColor &color) { static_cast<SignatureAnnotationPrivate *>(d_ptr)->fontColor = color; }
QColor SignatureAnnotation::borderColor() const { return static_cast<const SignatureAnnotationPrivate *>(d_ptr)->borderColor; }
void SignatureAnnotation::setBorderColor(const QColor &color) { static_cast<SignatureAnnotationPrivate *>(d_ptr)->borderColor = color; }
double SignatureAnnotation::borderWidth() const { return static_cast<const SignatureAnnotationPrivate *>(d_ptr)->borderWidth; }
void SignatureAnnotation::setBorderWidth(double width) { static_cast<SignatureAnnotationPrivate *>(d_ptr)->borderWidth = width; }
QColor SignatureAnnotation::backgroundColor() const { return static_cast<const SignatureAnnotationPrivate *>(d_ptr)->backgroundColor; }
void SignatureAnnotation::setBackgroundColor(const QColor &color) { static_cast<SignatureAnnotationPrivate *>(d_ptr)->backgroundColor = color; }
QString SignatureAnnotation::imagePath() const { return static_cast<const SignatureAnnotationPrivate *>(d_ptr)->imagePath; }
void SignatureAnnotation::setImagePath(const QString &imagePath) { static_cast<SignatureAnnotationPrivate *>(d_ptr)->imagePath = imagePath; }
QString SignatureAnnotation::fieldPartialName() const { return static_cast<const SignatureAnnotationPrivate *>(d_ptr)->fieldPartialName; }
void SignatureAnnotation::setFieldPartialName(const QString &fieldPartialName)
{
    static_cast<SignatureAnnotationPrivate *>(d_ptr)->fieldPartialName = fieldPartialName;
}

SignatureAnnotation::SigningResult SignatureAnnotation::sign(const QString &outputFileName, const PDFConverter::NewSignatureData &data)
{
    auto *d = static_cast<SignatureAnnotationPrivate *>(d_ptr);
    // Never added to a page (or taken off it again): there is no field to
    // sign, and the document stays as it is.
    if (!d->signatureField || !d->documentData || !d->canWrite()) {
        return GenericSigningError;
    }
    ::FormWidget *widget = d->signatureField->getCreateWidget();
    if (!widget || widget->getType() != formSignature) {
        return GenericSigningError;
    }
    const int result = [&] {
        const FormFieldSignature field(d->documentData, d->corePage, static_cast<::FormWidgetSignature *>(widget));
        return static_cast<int>(field.sign(outputFileName, data));
    }();
    switch (result) {
    case FormFieldSignature::FieldAlreadySigned:
        return FieldAlreadySigned;
    case FormFieldSignature::GenericSigningError:
        return GenericSigningError;
    case FormFieldSignature::SigningSuccess:
        return SigningSuccess;
    case FormFieldSignature::InternalError:
    case FormFieldSignature::KeyMissing:
    case FormFieldSignature::WriteFailed:
    case FormFieldSignature::UserCancelled:
    case FormFieldSignature::BadPassphrase:
        return static_cast<SigningResult>(result);
    default:
        return GenericSigningError;
    }
}

}
