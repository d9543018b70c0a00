/*
 * Stores what a new signature needs and turns it into one signing call on the core document.
 * sign() runs in a fixed order: it checks the document and the record, maps the rectangle onto the
 * page, converts the Qt values to core types, signs, and then wipes its own copies of secrets. The
 * record keeps its passwords apart from the other fields, because replacing or destroying them has
 * to wipe the old bytes too.
 */
#include <QUuid>
#include <QtDebug>

#include "annotations/AnnotColor.h"
#include "document/PDFDoc.h"
#include "document/Page.h"
#include "qt6/AnnotationPrivate.h"
#include "qt6/Conversions.h"
#include "qt6/Converter.h"
#include "qt6/DocumentData.h"
#include "qt6/FormFieldPrivate.h"

namespace Veldrin {

// A new record already has a page, sizes, colours and a field name. The signature text starts
// empty, and sign() refuses the record in that state.
struct PDFConverter::NewSignatureData::NewSignatureDataPrivate
{
    QString certNickname;
    QString password;
    int page = 0;
    QRectF boundingRectangle;
    QString signatureText;
    QString signatureLeftText;
    QString reason;
    QString location;
    double fontSize = 10;
    double leftFontSize = 20;
    QColor fontColor = Qt::red;
    QColor borderColor = Qt::red;
    double borderWidth = 1.5;
    QColor backgroundColor = QColor(240, 240, 240);
    // Runs once per record, so each gets its own name. A UUID has no period, the character that
    // PDF uses to join partial names into a full field name.
    QString partialName = QUuid::createUuid().toString();
    QByteArray documentOwnerPassword;
    QByteArray documentUserPassword;
    QString imagePath;
};

PDFConverter::NewSignatureData::NewSignatureData() : d(new NewSignatureDataPrivate) { }

PDFConverter::NewSignatureData::~NewSignatureData()
{
    // The wipes must come before the delete: freeing a string's memory doesn't clear it.
    wipeUnshared(d->password);
    wipeUnshared(d->documentOwnerPassword);
    wipeUnshared(d->documentUserPassword);
    delete d;
}

// Generates a getter that returns a copy and a setter that assigns. The three passwords must not
// be moved into this macro, since plain assignment would release the old secret without wiping it.
// Types passed by value use the second macro below.
#define SIGNATURE_FIELD(Type, getter, setter, member)                                                                                                     \
    Type PDFConverter::NewSignatureData::getter() const { return d->member; }                                                                              \
    void PDFConverter::NewSignatureData::setter(const Type &value) { d->member = value; }

SIGNATURE_FIELD(QString, certNickname, setCertNickname, certNickname)
SIGNATURE_FIELD(QRectF, boundingRectangle, setBoundingRectangle, boundingRectangle)
SIGNATURE_FIELD(QString, signatureText, setSignatureText, signatureText)
SIGNATURE_FIELD(QString, signatureLeftText, setSignatureLeftText, signatureLeftText)
SIGNATURE_FIELD(QString, reason, setReason, reason)
SIGNATURE_FIELD(QString, location, setLocation, location)
SIGNATURE_FIELD(QColor, fontColor, setFontColor, fontColor)
SIGNATURE_FIELD(QColor, borderColor, setBorderColor, borderColor)
SIGNATURE_FIELD(QColor, backgroundColor, setBackgroundColor, backgroundColor)
SIGNATURE_FIELD(QString, fieldPartialName, setFieldPartialName, partialName)
SIGNATURE_FIELD(QString, imagePath, setImagePath, imagePath)
#undef SIGNATURE_FIELD

#define SIGNATURE_VALUE(Type, getter, setter, member)                                                                                                      \
    Type PDFConverter::NewSignatureData::getter() const { return d->member; }                                                                              \
    void PDFConverter::NewSignatureData::setter(Type value) { d->member = value; }

SIGNATURE_VALUE(int, page, setPage, page)
SIGNATURE_VALUE(double, fontSize, setFontSize, fontSize)
SIGNATURE_VALUE(double, leftFontSize, setLeftFontSize, leftFontSize)
SIGNATURE_VALUE(double, borderWidth, setBorderWidth, borderWidth)
#undef SIGNATURE_VALUE

// A new secret replaces the old one, which is wiped unless the caller still
// shares it.
QString PDFConverter::NewSignatureData::password() const
{
    // The returned string shares its storage with the record. While the caller holds it, a later
    // setPassword() leaves those bytes alone, so they remain in memory.
    return d->password;
}

void PDFConverter::NewSignatureData::setPassword(const QString &password)
{
    // The order matters: after the assignment the old buffer could no longer be reached. Passing
    // in the record's own password works too, because the argument then shares the storage and the
    // wipe passes it by.
    wipeUnshared(d->password);
    d->password = password;
}

QByteArray PDFConverter::NewSignatureData::documentOwnerPassword() const
{
    return d->documentOwnerPassword;
}

void PDFConverter::NewSignatureData::setDocumentOwnerPassword(const QByteArray &password)
{
    // Wiped before the assignment, as in setPassword().
    wipeUnshared(d->documentOwnerPassword);
    d->documentOwnerPassword = password;
}

QByteArray PDFConverter::NewSignatureData::documentUserPassword() const
{
    return d->documentUserPassword;
}

void PDFConverter::NewSignatureData::setDocumentUserPassword(const QByteArray &password)
{
    wipeUnshared(d->documentUserPassword);
    d->documentUserPassword = password;
}

// The record is only read, so it can be used again for another call. The checks go from the
// document to the text, the page and the rectangle, and each failure returns before anything is
// signed.
bool PDFConverter::sign(const NewSignatureData &data)
{
    // Clears the error of an earlier call, so that lastError() doesn't report it for this one.
    setSigningError(NoError);
    DocumentData *document = signingDocument();
    // Comes first because the page lookup and the signing below need an open document.
    if (document->locked || !document->doc) {
        setSigningError(DocumentLocked);
        return false;
    }
    if (data.signatureText().isEmpty()) {
        qWarning() << "No signature text given";
        return false;
    }
    PDFDoc *doc = document->doc.get();
    // The rectangle is mapped on the page, so the page must exist first.
    if (data.page() < 0 || data.page() >= doc->getNumPages()) {
        // With three pages, indexes 0 to 2 pass, while -1 and 3 end here.
        return false;
    }
    ::Page *page = doc->getPage(data.page() + 1);
    // The core counts pages from 1, so index 0 asked for page 1. A number in range can still give
    // no page object, and the mapping below needs one.
    if (!page) {
        return false;
    }
    // The record holds normalised coordinates, which mean nothing in PDF units until they are
    // applied to this page. An empty result means that no rectangle could be made.
    const std::optional<PDFRectangle> rect = AnnotationPrivate::rectToPdfRectangle(page, data.boundingRectangle(), Annotation::NoRotate);
    if (!rect) {
        return false;
    }

    const std::unique_ptr<GooString> text = QStringToUnicodeGooString(data.signatureText());
    const std::unique_ptr<GooString> leftText = QStringToUnicodeGooString(data.signatureLeftText());
    // An empty reason or location becomes a null pointer, which marks it as absent. The two texts
    // above are passed by reference instead, so they are converted even when empty.
    const std::unique_ptr<GooString> reason = data.reason().isEmpty() ? nullptr : QStringToUnicodeGooString(data.reason());
    const std::unique_ptr<GooString> location = data.location().isEmpty() ? nullptr : QStringToUnicodeGooString(data.location());
    // Two unnamed signature fields would be one field.
    const QString partialName = data.fieldPartialName().isEmpty() ? QUuid::createUuid().toString() : data.fieldPartialName();
    std::optional<GooString> ownerPassword = passwordBytes(data.documentOwnerPassword());
    std::optional<GooString> userPassword = passwordBytes(data.documentUserPassword());
    // A UTF-8 copy outside the record, which the record's destructor can't reach; it needs its own
    // wipe below.
    std::string password = secretUtf8(data.password());

    // The page number is 1-based here again. The converted strings are handed over as references
    // and raw pointers, so their owners above must live until the call returns.
    const std::optional<int> error = doc->sign(
        signingOutputFileName().toStdString(), data.certNickname().toStdString(), password, QStringToPdfTextString(partialName),
        data.page() + 1, *rect, *text, *leftText, data.fontSize(), data.leftFontSize(), colorToAnnotColor(data.fontColor()), data.borderWidth(),
        colorToAnnotColor(data.borderColor()), colorToAnnotColor(data.backgroundColor()), reason.get(), location.get(), data.imagePath().toStdString(),
        ownerPassword, userPassword);

    // Wiped before the result is looked at, so that a failed signing clears it as well. A return
    // placed above this line would skip it.
    wipeSecretCopy(password);
    wipeSecretCopy(*ownerPassword);
    wipeSecretCopy(*userPassword);
    // An empty optional means success; a value in it is the core's error.
    return !error.has_value();
}

}
