/*
 * Writes a document out as PDF or PostScript, to a device the caller supplies or to a file named
 * by the caller. Both converters follow the same path: refuse a locked document, open the output,
 * write through an adapter that remembers write errors, then close the output with the outcome so
 * that an own file is committed or discarded. The settings, the device and the last error live in
 * a private record that the base class owns and each converter casts to its own type. A converter
 * can be used again, since an own device is dropped after each run and made anew from the file
 * name.
 */
#include "qt6/Converter.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QtDebug>

#include "annotations/Annot.h"
#include "postscript/PSOutputDev.h"
#include "qt6/DocumentData.h"
#include "qt6/QIODeviceStreams.h"

namespace Veldrin {

// Holds the output device through one conversion. Each successful openOutputDevice() is paired
// with a closeOutputDevice(), which alone decides whether an own file replaces its target.
class BaseConverterPrivate
{
public:
    explicit BaseConverterPrivate(DocumentData *doc) : document(doc) { }
    virtual ~BaseConverterPrivate()
    {
        // Both flags start out as for an own device, with a null pointer that is harmless to
        // delete. A save file still pending here is discarded, since nothing committed it.
        if (ownsOutputDevice) {
            delete outputDevice;
        }
    }

    // The caller's device, or a file of our own on outputFileName written
    // beside the target and renamed over it when committed, so that a
    // failed save (or one over the document's own source) never leaves a
    // truncated file.
    QIODevice *openOutputDevice()
    {
        if (!outputDevice) {
            if (outputFileName.isEmpty()) {
                return nullptr;
            }
            const QFileInfo target(outputFileName);
            // A device or pipe (/dev/full, a FIFO) is written in place:
            // nothing there can be truncated, and a file renamed over it
            // would replace the device itself.
            if (target.exists() && !target.isFile()) {
                outputDevice = new QFile(outputFileName);
                ownsSaveFile = false;
            } else {
                outputDevice = new QSaveFile(outputFileName);
                ownsSaveFile = true;
            }
            ownsOutputDevice = true;
        }
        // A caller's device that is already open is used as it stands, from its current position.
        // One that is closed is opened here and stays open afterwards.
        if (!outputDevice->isOpen() && !outputDevice->open(QIODevice::WriteOnly)) {
            if (ownsOutputDevice) {
                // Clearing the pointer lets a later attempt start again from the file name, which
                // may have changed by then.
                delete outputDevice;
                outputDevice = nullptr;
            }
            return nullptr;
        }
        return outputDevice;
    }

    // Commits an own file when the write succeeded, else discards it; false
    // when the bytes did not all reach it.
    bool closeOutputDevice(bool success)
    {
        if (!outputDevice) {
            return success;
        }
        if (!ownsOutputDevice) {
            // A caller's file stays open, but what it still buffers must
            // reach the file now, or a failing write would pass unseen.
            auto *file = qobject_cast<QFileDevice *>(outputDevice);
            // The flush comes first in the expression so that it runs even after a failed write. A
            // device that is not a file, such as a buffer, has nothing to flush here.
            return (!file || file->flush()) && success;
        }
        bool closed = success;
        // The flag tells which class was created in openOutputDevice(), and so which cast is
        // valid.
        if (ownsSaveFile) {
            auto *file = static_cast<QSaveFile *>(outputDevice);
            if (success) {
                // The rename happens here, and commit() also fails when an earlier write to the
                // file did. Until then the target keeps its old contents.
                closed = file->commit();
            } else {
                // After cancelWriting() the commit only removes the temporary file and leaves the
                // target untouched.
                file->cancelWriting();
                file->commit();
            }
        } else {
            auto *file = static_cast<QFile *>(outputDevice);
            // Flushed before closing because close() returns nothing, so a full device would
            // otherwise go unnoticed.
            closed = file->flush() && success;
            file->close();
        }
        delete outputDevice;
        outputDevice = nullptr;
        return closed;
    }

    DocumentData *document;
    QString outputFileName;
    // Null between conversions unless the caller set a device.
    QIODevice *outputDevice = nullptr;
    bool ownsOutputDevice = true;
    bool ownsSaveFile = false;
    BaseConverter::Error lastError = BaseConverter::NoError;
};

class PDFConverterPrivate : public BaseConverterPrivate
{
public:
    using BaseConverterPrivate::BaseConverterPrivate;
    PDFConverter::PDFOptions opts;
};

class PSConverterPrivate : public BaseConverterPrivate
{
public:
    using BaseConverterPrivate::BaseConverterPrivate;
    QList<int> pageList;
    QString title;
    // At 72 per inch one unit is one PDF point.
    double hDPI = 72;
    double vDPI = 72;
    int rotate = 0;
    int paperWidth = -1;
    int paperHeight = -1;
    // The margins are subtracted from the paper size, so they must be in the same unit as it.
    int marginRight = 0;
    int marginBottom = 0;
    int marginLeft = 0;
    int marginTop = 0;
    PSConverter::PSOptions opts = PSConverter::ForPrinting;
    // Optional; called after each page has been drawn, with the payload handed back unchanged.
    void (*pageConvertedCallback)(int, void *) = nullptr;
    void *pageConvertedPayload = nullptr;
};

// Takes ownership of a record that the derived constructor allocated with new. The record's
// virtual destructor makes the delete through the base pointer correct.
BaseConverter::BaseConverter(BaseConverterPrivate &dd) : d_ptr(&dd) { }

BaseConverter::~BaseConverter()
{
    delete d_ptr;
}

void BaseConverter::setOutputFileName(const QString &outputFileName)
{
    d_ptr->outputFileName = outputFileName;
}

// The caller keeps ownership and must keep the device alive until the conversion is over. Passing
// null returns to the output file name, as openOutputDevice() then creates an own device.
void BaseConverter::setOutputDevice(QIODevice *device)
{
    if (d_ptr->ownsOutputDevice) {
        delete d_ptr->outputDevice;
    }
    d_ptr->outputDevice = device;
    d_ptr->ownsOutputDevice = false;
}

BaseConverter::Error BaseConverter::lastError() const
{
    return d_ptr->lastError;
}

PDFConverter::PDFConverter(DocumentData *document) : BaseConverter(*new PDFConverterPrivate(document)) { }
PDFConverter::~PDFConverter() = default;

void PDFConverter::setPDFOptions(PDFOptions options)
{
    static_cast<PDFConverterPrivate *>(d_ptr)->opts = options;
}

PDFConverter::PDFOptions PDFConverter::pdfOptions() const
{
    return static_cast<PDFConverterPrivate *>(d_ptr)->opts;
}

bool PDFConverter::convert()
{
    auto *d = static_cast<PDFConverterPrivate *>(d_ptr);
    d->lastError = NoError;
    // Checked before the output is opened, so a refused conversion does not touch the target.
    if (d->document->locked) {
        d->lastError = DocumentLocked;
        return false;
    }
    QIODevice *device = d->openOutputDevice();
    if (!device) {
        d->lastError = OutputOpenFailed;
        return false;
    }
    QIODeviceOutStream stream(device);
    // The two save calls report through the same codes; without SaveWithChanges the edits made to
    // the document are left out.
    const int code = (d->opts & SaveWithChanges) ? d->document->doc->saveAs(&stream, standardWrite) : d->document->doc->saveWithoutChangesAs(&stream);
    // The return code alone is not enough, as the stream records failed device writes separately.
    const bool written = code == errNone && !stream.hadWriteError();
    // Closing comes first in the condition so that it happens whatever the code is. With errNone a
    // false result means a failed write, flush or commit; other codes go on to the checks below.
    if (!d->closeOutputDevice(written) && code == errNone) {
        d->lastError = SaveFailed;
        return false;
    }
    if (code == errOpenFile) {
        d->lastError = OutputOpenFailed;
        return false;
    }
    // Reached with a core error other than errOpenFile, since a write error under errNone has
    // already returned.
    if (!written) {
        d->lastError = SaveFailed;
        return false;
    }
    return true;
}

// Signing (the rest is in qt6/ConverterSign.cc).
DocumentData *PDFConverter::signingDocument() const
{
    return d_ptr->document;
}

QString PDFConverter::signingOutputFileName() const
{
    return d_ptr->outputFileName;
}

// Lets signing report its outcome through the same lastError() as convert().
void PDFConverter::setSigningError(Error error)
{
    d_ptr->lastError = error;
}

PSConverter::PSConverter(DocumentData *document) : BaseConverter(*new PSConverterPrivate(document)) { }
PSConverter::~PSConverter() = default;

// The cast holds because the constructor below this class's name always passes a
// PSConverterPrivate to the base.
#define PS_D auto *d = static_cast<PSConverterPrivate *>(d_ptr)
void PSConverter::setPageList(const QList<int> &pageList) { PS_D; d->pageList = pageList; }
void PSConverter::setTitle(const QString &title) { PS_D; d->title = title; }
void PSConverter::setHDPI(double hDPI) { PS_D; d->hDPI = hDPI; }
void PSConverter::setVDPI(double vDPI) { PS_D; d->vDPI = vDPI; }
void PSConverter::setRotate(int rotate) { PS_D; d->rotate = rotate; }
void PSConverter::setPaperWidth(int paperWidth) { PS_D; d->paperWidth = paperWidth; }
void PSConverter::setPaperHeight(int paperHeight) { PS_D; d->paperHeight = paperHeight; }
void PSConverter::setRightMargin(int marginRight) { PS_D; d->marginRight = marginRight; }
void PSConverter::setBottomMargin(int marginBottom) { PS_D; d->marginBottom = marginBottom; }
void PSConverter::setLeftMargin(int marginLeft) { PS_D; d->marginLeft = marginLeft; }
void PSConverter::setTopMargin(int marginTop) { PS_D; d->marginTop = marginTop; }
// The three switches here each change one bit of the options, while setPSOptions() replaces them
// all, so the order of these calls matters.
void PSConverter::setStrictMargins(bool on) { PS_D; d->opts.setFlag(ScaleIntoMargins, on); }
void PSConverter::setForceRasterize(bool on) { PS_D; d->opts.setFlag(AlwaysRasterize, on); }
void PSConverter::setForceOverprintPreview(bool on) { PS_D; d->opts.setFlag(OverprintPreview, on); }
void PSConverter::setPSOptions(PSOptions options) { PS_D; d->opts = options; }
PSConverter::PSOptions PSConverter::psOptions() const { PS_D; return d->opts; }

void PSConverter::setPageConvertedCallback(void (*callback)(int, void *), void *payload)
{
    PS_D;
    d->pageConvertedCallback = callback;
    d->pageConvertedPayload = payload;
}
#undef PS_D

namespace {

// Where the PostScript device's chunks go; a short write is remembered, as
// the device's write function cannot report it.
struct PSOutputTarget
{
    QIODevice *device;
    bool failed = false;
};

void writeToOutputDevice(void *stream, const char *data, unsigned int length)
{
    auto *target = static_cast<PSOutputTarget *>(stream);
    // After the first short write nothing more is sent, so the output never continues past a gap.
    if (target->failed || length == 0) {
        return;
    }
    if (target->device->write(data, length) != qint64(length)) {
        target->failed = true;
    }
}

// Form widgets are drawn whatever the options say; data points to the flag that decides for the
// other annotations.
bool psAnnotFilter(Annot *annot, void *data)
{
    return annot->getType() == Annot::typeWidget || *static_cast<bool *>(data);
}

}

bool PSConverter::convert()
{
    auto *d = static_cast<PSConverterPrivate *>(d_ptr);
    d->lastError = NoError;
    if (d->document->locked) {
        d->lastError = DocumentLocked;
        return false;
    }
    QIODevice *device = d->openOutputDevice();
    if (!device) {
        d->lastError = OutputOpenFailed;
        return false;
    }
    // Kept in a local so that the pointer given to the device stays valid while the device exists.
    QByteArray title = d->title.toLocal8Bit();
    const std::vector<int> pages(d->pageList.cbegin(), d->pageList.cend());
    PSOutputTarget target { device };
    // The margins become the corners of the printable area: paper of 600 by 800 with margins of 30
    // gives 30, 30, 570, 770.
    auto ps = std::make_unique<PSOutputDev>(&writeToOutputDevice, &target, d->title.isEmpty() ? nullptr : title.data(), d->document->doc.get(), pages,
                                            (d->opts & EncapsulatedOutput) ? psModeEPS : psModePS, d->paperWidth, d->paperHeight, false, false, d->marginLeft, d->marginBottom,
                                            d->paperWidth - d->marginRight, d->paperHeight - d->marginTop, (d->opts & AlwaysRasterize) ? psAlwaysRasterize : psRasterizeWhenNeeded,
                                            false, nullptr, nullptr, psLevel2);
    // Overprint simulation overrides the rasterising mode chosen above, even when AlwaysRasterize
    // is off.
    if (d->opts & OverprintPreview) {
        ps->setSimulateOverprint(true);
        ps->setForceRasterize(psAlwaysRasterize);
    }
    // With the default paper (-1: each page's own size) there is no paper to
    // scale into; the formula would ask for 1 + the margins, enlarging it.
    if ((d->opts & ScaleIntoMargins) && d->paperWidth > 0 && d->paperHeight > 0) {
        // Each axis is scaled on its own: a width of 600 with 30 on both sides gives 540 / 600 =
        // 0.9, so unequal margins change the proportions.
        ps->setScale(double(d->paperWidth - d->marginLeft - d->marginRight) / d->paperWidth, double(d->paperHeight - d->marginBottom - d->marginTop) / d->paperHeight);
    }
    if (!ps->isOk()) {
        // The PostScript device goes first, because it writes through the target to a device that
        // closeOutputDevice() may delete.
        ps.reset();
        d->closeOutputDevice(false);
        return false;
    }
    bool showAnnotations = !(d->opts & HideNonWidgetAnnotations);
    // Pages come out in the order of the list, and a page listed twice is written twice.
    for (const int page : pages) {
        d->document->doc->displayPage(ps.get(), page, d->hDPI, d->vDPI, d->rotate, false, true, bool(d->opts & ForPrinting), nullptr, nullptr, &psAnnotFilter, &showAnnotations, true);
        if (d->pageConvertedCallback) {
            d->pageConvertedCallback(page, d->pageConvertedPayload);
        }
    }
    // Deleting the device writes the trailer.
    ps.reset();
    // Only now are all the bytes written, so a failure while the trailer goes out also discards an
    // own file.
    if (!d->closeOutputDevice(!target.failed) || target.failed) {
        d->lastError = SaveFailed;
        return false;
    }
    return true;
}

}
