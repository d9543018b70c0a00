// The stamp kind: built-in designs by name and images as custom stamps.
#include <climits>
#include <vector>

#include <QDebug>

#include "annotations/AnnotStamp.h"
#include "document/Page.h"
#include "qt6/AnnotationKindsSupport.h"

namespace Veldrin {

using namespace kinds;

namespace {

// How the pixels of an image go into the stamp image object.
struct StampPixels
{
    // After normalise its depth is 1, 8, 24 or 32 bits, and makeStampImage picks its copy loop
    // from that depth. Depth 32 means ARGB32 and leads to a separate alpha mask.
    QImage image;
    // The defaults describe RGB with 8 bits per channel, so the gray and 1-bit branches of
    // normalise are the ones that change them.
    ColorSpace colorSpace = ColorSpace::DeviceRGB;
    int bits = 8;
    // A 1-bit image whose palette is [white, black]: the bits are flipped so
    // that 0 stays black in DeviceGray.
    bool invertBits = false;
};

// Asks for full opacity as well as the exact level, because the 1-bit DeviceGray form has no room
// for alpha.
bool isOpaqueGray(QRgb c, int level)
{
    return qAlpha(c) == 255 && qRed(c) == level && qGreen(c) == level && qBlue(c) == level;
}

StampPixels normalise(const QImage &source)
{
    StampPixels out;
    switch (source.format()) {
    case QImage::Format_Mono:
    case QImage::Format_MonoLSB: {
        const QList<QRgb> table = source.colorTable();
        // An empty palette counts as not gray and takes the RGB branch.
        bool gray = !table.isEmpty();
        for (QRgb c : table) {
            gray = gray && qIsGray(c);
        }
        if (!gray) {
            out.image = source.convertToFormat(QImage::Format_RGB888);
        } else if (table.size() == 2 && isOpaqueGray(table[0], 0) && isOpaqueGray(table[1], 255)) {
            // Also turns MonoLSB into Mono, which puts the leftmost pixel in the highest bit of a
            // byte, as PDF image data expects.
            out.image = source.convertToFormat(QImage::Format_Mono);
            out.colorSpace = ColorSpace::DeviceGray;
            out.bits = 1;
        } else if (table.size() == 2 && isOpaqueGray(table[0], 255) && isOpaqueGray(table[1], 0)) {
            out.image = source.convertToFormat(QImage::Format_Mono);
            out.colorSpace = ColorSpace::DeviceGray;
            out.bits = 1;
            out.invertBits = true;
        } else {
            // Palette indices are no gray levels: other grays go through
            // the palette into 8-bit gray.
            out.image = source.convertToFormat(QImage::Format_Grayscale8);
            out.colorSpace = ColorSpace::DeviceGray;
        }
        return out;
    }
    case QImage::Format_RGB16:
    case QImage::Format_RGB666:
    case QImage::Format_RGB555:
    case QImage::Format_RGB444:
        // These formats carry no alpha, so RGB888 holds their colours and spares the mask.
        out.image = source.convertToFormat(QImage::Format_RGB888);
        return out;
    case QImage::Format_ARGB32:
    case QImage::Format_RGB888:
        // QImage shares its pixels implicitly, so this assignment copies none of them.
        out.image = source;
        return out;
    case QImage::Format_Grayscale8:
        out.image = source;
        out.colorSpace = ColorSpace::DeviceGray;
        return out;
    case QImage::Format_Grayscale16:
        out.image = source.convertToFormat(QImage::Format_Grayscale8);
        out.colorSpace = ColorSpace::DeviceGray;
        return out;
    default:
        // Includes the RGBA8888 family: split as 0xAARRGGBB words their
        // bytes would come out as R G B A in the wrong places.
        out.image = source.convertToFormat(QImage::Format_ARGB32);
        return out;
    }
}

}

// ---- StampAnnotation ----

StampAnnotation::StampAnnotation() : Annotation(*new StampAnnotationPrivate) { }

StampAnnotation::StampAnnotation(StampAnnotationPrivate &dd) : Annotation(dd) { }

StampAnnotation::~StampAnnotation() = default;

Annotation::SubType StampAnnotation::subType() const
{
    return AStamp;
}

Annotation *StampAnnotationPrivate::createAliasWrapper()
{
    return new StampAnnotation(*this);
}

::Annot *StampAnnotationPrivate::createNativeAnnot(::Page *destPage, DocumentData *doc)
{
    // The setters are called through an alias on this private object, as the image code in
    // setStampCustomImage needs a tied annotation.
    std::unique_ptr<StampAnnotation> alias(static_cast<StampAnnotation *>(createAliasWrapper()));
    std::optional<PDFRectangle> rect = nativeRect(this, destPage, "StampAnnotationPrivate::createNativeAnnot");
    if (!rect) {
        return nullptr;
    }
    auto *annot = new AnnotStamp(destPage->getDoc(), &*rect);
    // Besides steering the setters to the core, the tie supplies the coreAnnot from which
    // makeStampImage gets its document.
    tieNew(this, annot, destPage, doc);
    applyPendingProperties();
    alias->setStampIconName(stampIconName);
    // The setter warns about a null image, so a stamp that has just an icon name skips the call.
    if (!stampCustomImage.isNull()) {
        alias->setStampCustomImage(stampCustomImage);
    }
    alias.reset();
    stampIconName.clear();
    stampCustomImage = QImage();
    return annot;
}

// Stores the image in the document of the tied annotation and returns its helper, or null if there
// is no document or image, conversion fails, the data is too large or an object cannot be made.
// The caller owns the result.
std::unique_ptr<AnnotStampImageHelper> StampAnnotationPrivate::makeStampImage(const QImage &source) const
{
    PDFDoc *doc = coreAnnot ? coreAnnot->getDoc() : nullptr;
    if (!doc || source.isNull()) {
        return nullptr;
    }
    const StampPixels pixels = normalise(source);
    const QImage &image = pixels.image;
    if (image.isNull()) {
        qWarning("StampAnnotation::setStampCustomImage: the image could not be converted; nothing changed");
        return nullptr;
    }
    const int width = image.width();
    const int height = image.height();
    const int depth = image.depth();
    // Length of a row without the padding QImage adds to reach a multiple of four bytes. At width
    // 10, Mono needs (10 + 7) / 8 = 2 bytes and RGB888 needs 30, although its scan line takes 32.
    // ARGB32 counts 3 bytes per pixel because alpha goes into its own buffer.
    const long long rowBytes = depth == 1 ? (width + 7LL) / 8 : static_cast<long long>(width) * (depth == 32 ? 3 : depth / 8);
    // The helper takes the length as an int. A 30000 x 30000 RGB image would need 2,700,000,000
    // bytes, above the limit of 2,147,483,647. The 64-bit arithmetic keeps the product itself from
    // overflowing. The alpha buffer is a third of the colour data, so it fits too.
    if (rowBytes * height > INT_MAX) {
        qWarning("StampAnnotation::setStampCustomImage: a %d x %d image is too large for a stamp; nothing changed", width, height);
        return nullptr;
    }
    std::vector<char> data;
    std::vector<char> alpha;
    data.reserve(static_cast<size_t>(rowBytes * height));
    if (depth == 32) {
        alpha.reserve(static_cast<size_t>(width) * static_cast<size_t>(height));
    }
    for (int y = 0; y < height; ++y) {
        const uchar *line = image.constScanLine(y);
        if (depth == 32) {
            // Reading whole QRgb words through qRed and its companions gives R, G, B order
            // whatever the byte order of the machine.
            const auto *px = reinterpret_cast<const QRgb *>(line);
            for (int x = 0; x < width; ++x) {
                data.push_back(static_cast<char>(qRed(px[x])));
                data.push_back(static_cast<char>(qGreen(px[x])));
                data.push_back(static_cast<char>(qBlue(px[x])));
                alpha.push_back(static_cast<char>(qAlpha(px[x])));
            }
        } else {
            // Stops at rowBytes, which leaves the padding out and joins the rows without gaps.
            for (long long i = 0; i < rowBytes; ++i) {
                data.push_back(static_cast<char>(pixels.invertBits ? ~line[i] : line[i]));
            }
        }
    }
    // Filled for depth 32 alone, so an empty buffer means that the image needs no mask.
    if (alpha.empty()) {
        auto helper = std::make_unique<AnnotStampImageHelper>(doc, width, height, pixels.colorSpace, pixels.bits, data.data(), static_cast<int>(data.size()));
        return helper->isOk() ? std::move(helper) : nullptr;
    }
    // The mask must exist before the image, whose constructor takes a reference to it.
    auto mask = std::make_unique<AnnotStampImageHelper>(doc, width, height, ColorSpace::DeviceGray, 8, alpha.data(), static_cast<int>(alpha.size()));
    if (!mask->isOk()) {
        return nullptr;
    }
    auto helper = std::make_unique<AnnotStampImageHelper>(doc, width, height, pixels.colorSpace, pixels.bits, data.data(), static_cast<int>(data.size()), mask->getRef());
    if (!helper->isOk()) {
        // The mask's object has already been made at this point and no image will refer to it, so
        // it is taken out again.
        mask->removeAnnotStampImageObject();
        return nullptr;
    }
    // The mask's object stays in the document, named by the image's SMask.
    return helper;
}

QString StampAnnotation::stampIconName() const
{
    const auto *d = static_cast<const StampAnnotationPrivate *>(d_ptr);
    if (!d->coreAnnot) {
        return d->stampIconName;
    }
    const auto *stamp = coreAs<AnnotStamp>(d);
    return stamp ? fromLatin1(stamp->getIcon()) : QString();
}

void StampAnnotation::setStampIconName(const QString &name)
{
    auto *d = static_cast<StampAnnotationPrivate *>(d_ptr);
    if (!d->coreAnnot) {
        d->stampIconName = name;
        return;
    }
    if (auto *stamp = writableAs<AnnotStamp>(d)) {
        // The string stays owned by this block and is freed at its end; the stamp gets a plain
        // pointer for the call.
        std::unique_ptr<GooString> icon = latin1(name);
        stamp->setIcon(icon.get());
    }
}

void StampAnnotation::setStampCustomImage(const QImage &image)
{
    auto *d = static_cast<StampAnnotationPrivate *>(d_ptr);
    if (image.isNull()) {
        qWarning("StampAnnotation::setStampCustomImage: the image is null; nothing changed");
        return;
    }
    if (!d->coreAnnot) {
        // A deep copy, because a QImage can wrap a buffer owned by the caller, which might change
        // or vanish before the annotation is tied.
        d->stampCustomImage = image.copy();
        return;
    }
    auto *stamp = writableAs<AnnotStamp>(d);
    if (!stamp) {
        return;
    }
    // Built in full before the stamp is changed, so a failure leaves the present appearance in
    // place.
    std::unique_ptr<AnnotStampImageHelper> helper = d->makeStampImage(image);
    if (!helper) {
        qWarning("StampAnnotation::setStampCustomImage: the image could not be stored; nothing changed");
        return;
    }
    // release() gives up ownership here, so the helper is not destroyed when this method returns.
    stamp->setCustomImage(helper.release());
}

// The arguments are not used. stampIconName() reads the name from the core once the annotation is
// tied.
Annotation *createStampAnnotationWrapper(::Annot *, ::Page *, DocumentData *)
{
    return new StampAnnotation(*new StampAnnotationPrivate);
}

}
