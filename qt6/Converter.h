#pragma once

#include <QFlags>
#include <QList>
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
    enum Error
    {
        NoError = 0,
        DocumentLocked = 1,
        OutputOpenFailed = 2,
        SaveFailed = 3
    };

    virtual ~BaseConverter();
    BaseConverter(const BaseConverter &) = delete;
    BaseConverter &operator=(const BaseConverter &) = delete;

    void setOutputFileName(const QString &outputFileName);
    void setOutputDevice(QIODevice *device);
    virtual bool convert() = 0;
    Error lastError() const;

protected:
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

    explicit PDFConverter(DocumentData *document);
    ~PDFConverter() override;

    void setPDFOptions(PDFOptions options);
    PDFOptions pdfOptions() const;
    bool convert() override;
};

class VELDRIN_QT6_EXPORT PSConverter : public BaseConverter
{
public:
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
    void setPageConvertedCallback(void (*callback)(int page, void *payload), void *payload);
    bool convert() override;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(PDFConverter::PDFOptions)
Q_DECLARE_OPERATORS_FOR_FLAGS(PSConverter::PSOptions)

}
