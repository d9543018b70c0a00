/*
 * Lets a caller pick an output, adjust a few settings and then write the document in one call.
 * Target and error state sit in the shared base behind d_ptr, and each converter adds its own
 * format and options. The order is to set the output first, then call convert() or sign(), and
 * read lastError() afterwards. Signing takes its details from a separate record, not from
 * converter settings, so one converter can be used with several records.
 */
#pragma once

#include <QByteArray>
#include <QColor>
#include <QFlags>
#include <QList>
#include <QRectF>
#include <QString>

#include "qt6/Export.h"

class QIODevice;

namespace Veldrin {

class BaseConverterPrivate;
class DocumentData;

// Writes a document to a file name or a borrowed QIODevice (which wins).
class VELDRIN_QT6_EXPORT BaseConverter
{
public:
    // NoError is zero, so the value tests as false in a condition when no error is recorded.
    enum Error
    {
        NoError = 0,
        DocumentLocked = 1,
        OutputOpenFailed = 2,
        SaveFailed = 3
    };

    // Virtual, so that a converter can be deleted through a BaseConverter pointer.
    virtual ~BaseConverter();
    // A copy would leave two converters pointing at the same private record.
    BaseConverter(const BaseConverter &) = delete;
    BaseConverter &operator=(const BaseConverter &) = delete;

    void setOutputFileName(const QString &outputFileName);
    void setOutputDevice(QIODevice *device);
    virtual bool convert() = 0;
    Error lastError() const;

protected:
    // Protected, so the private record comes from the derived class, which can extend
    // BaseConverterPrivate with settings of its own format.
    explicit BaseConverter(BaseConverterPrivate &dd);
    BaseConverterPrivate *d_ptr;
};

class VELDRIN_QT6_EXPORT PDFConverter : public BaseConverter
{
public:
    enum PDFOption
    {
        SaveWithChanges = 0x1
    };
    using PDFOptions = QFlags<PDFOption>;

    // The document is the one that Document::pdfConverter() passes in, its own m_doc, so the
    // converter must not be used once that Document is gone.
    explicit PDFConverter(DocumentData *document);
    ~PDFConverter() override;

    void setPDFOptions(PDFOptions options);
    PDFOptions pdfOptions() const;
    bool convert() override;

    // What a new signature looks like and who signs it. Passwords are wiped
    // when the record goes, unless the caller still shares their storage.
    class VELDRIN_QT6_EXPORT NewSignatureData
    {
    public:
        NewSignatureData();
        ~NewSignatureData();
        // The record owns d and deletes it; a copy would delete it twice.
        NewSignatureData(const NewSignatureData &) = delete;
        NewSignatureData &operator=(const NewSignatureData &) = delete;

        QString certNickname() const;
        void setCertNickname(const QString &certNickname);
        QString password() const;
        void setPassword(const QString &password);
        // 0-based.
        int page() const;
        void setPage(int page);
        // In normalised page coordinates.
        QRectF boundingRectangle() const;
        void setBoundingRectangle(const QRectF &rect);
        QString signatureText() const;
        // sign() returns false while this text is empty.
        void setSignatureText(const QString &text);
        QString signatureLeftText() const;
        void setSignatureLeftText(const QString &text);
        QString reason() const;
        // An empty reason is passed on as absent, and so is an empty location.
        void setReason(const QString &reason);
        QString location() const;
        void setLocation(const QString &location);
        double fontSize() const;
        void setFontSize(double fontSize);
        double leftFontSize() const;
        void setLeftFontSize(double fontSize);
        QColor fontColor() const;
        void setFontColor(const QColor &color);
        QColor borderColor() const;
        void setBorderColor(const QColor &color);
        double borderWidth() const;
        void setBorderWidth(double width);
        QColor backgroundColor() const;
        void setBackgroundColor(const QColor &color);
        // A new UUID until set, so that two new signatures never share a field.
        QString fieldPartialName() const;
        // Setting an empty name is allowed: sign() then makes up a fresh UUID for that call.
        void setFieldPartialName(const QString &name);
        QByteArray documentOwnerPassword() const;
        void setDocumentOwnerPassword(const QByteArray &password);
        QByteArray documentUserPassword() const;
        void setDocumentUserPassword(const QByteArray &password);
        QString imagePath() const;
        void setImagePath(const QString &path);

    private:
        // Defined in the source file, so fields can be added without changing the size of this
        // exported class.
        struct NewSignatureDataPrivate;
        NewSignatureDataPrivate *d;
    };

    // Writes a signed copy of the document to the output file name (an
    // output device plays no part); false on any failure.
    bool sign(const NewSignatureData &data);

private:
    // Through these three sign() gets the document, the file name and the error slot without
    // touching d_ptr itself.
    DocumentData *signingDocument() const;
    QString signingOutputFileName() const;
    void setSigningError(Error error);
};

class VELDRIN_QT6_EXPORT PSConverter : public BaseConverter
{
public:
    // One bit per option, so that they combine: ForPrinting with AlwaysRasterize is 0x1 | 0x4 =
    // 0x5. A new option needs the next free bit, 0x40.
    enum PSOption
    {
        ForPrinting = 0x1,
        ScaleIntoMargins = 0x2,
        AlwaysRasterize = 0x4,
        EncapsulatedOutput = 0x8,
        HideNonWidgetAnnotations = 0x10,
        OverprintPreview = 0x20
    };
    using PSOptions = QFlags<PSOption>;

    explicit PSConverter(DocumentData *document);
    ~PSConverter() override;

    void setPageList(const QList<int> &pageList);
    void setTitle(const QString &title);
    void setHDPI(double hDPI);
    void setVDPI(double vDPI);
    void setRotate(int rotate);
    void setPaperWidth(int paperWidth);
    void setPaperHeight(int paperHeight);
    void setRightMargin(int marginRight);
    void setBottomMargin(int marginBottom);
    void setLeftMargin(int marginLeft);
    void setTopMargin(int marginTop);
    void setStrictMargins(bool strictMargins);
    void setForceRasterize(bool forceRasterize);
    void setForceOverprintPreview(bool forceOverprintPreview);
    void setPSOptions(PSOptions options);
    PSOptions psOptions() const;
    // A plain function pointer can't carry state, so payload holds the caller's context. It has to
    // stay valid for as long as a convert() may use it.
    void setPageConvertedCallback(void (*callback)(int page, void *payload), void *payload);
    bool convert() override;
};

// Without these operators, joining two enumerators with | gives a plain int, which doesn't convert
// to the flags type.
Q_DECLARE_OPERATORS_FOR_FLAGS(PDFConverter::PDFOptions)
Q_DECLARE_OPERATORS_FOR_FLAGS(PSConverter::PSOptions)

}
