/*
 * Renders pages to images or onto a painter and answers questions about a page's size, label,
 * actions and links. The shorter renderToImage() overloads end in the longest one, which picks the
 * rasterizer or the painter backend, sets up a device from the document's hints and lets
 * displayPageSlice() draw. While drawing, the device calls back through partialUpdate() and
 * abortCheckTrampoline(), so callbacks and payload must be set before that. Page indexes count
 * from zero here and from one in the core, hence each index + 1.
 */
#include "qt6/Page.h"

#include <cmath>
#include <cstdlib>

#include <QPainter>

#include "annotations/Annot.h"
#include "base/Numbers.h"
#include "document/Catalog.h"
#include "document/Link.h"
#include "document/Page.h"
#include "document/PDFDoc.h"
#include "interpreter/GfxState.h"
#include "qt6/Conversions.h"
#include "qt6/DocumentData.h"
#include "qt6/Link.h"
#include "qt6/LinkPrivate.h"
#include "qt6/PagePrivate.h"
#include "raster/SplashBitmap.h"

namespace Veldrin {

namespace {

// The raster device records the size each page asked for, so that the 1x1
// bitmap the rasterizer falls back to when it cannot allocate is told apart
// from a real page.
class RenderDevice : public Qt6SplashOutputDev
{
public:
    using Qt6SplashOutputDev::Qt6SplashOutputDev;

    // Stores the size before handing over to the base class. The rounding has to match that of the
    // bitmap made there, or gotRequestedBitmap() would reject good pages.
    void startPage(int pageNum, GfxState *state, XRef *xref) override
    {
        if (state) {
            expectedWidth = std::max(1, saturatingDoubleToInt(state->getPageWidth() + 0.5));
            expectedHeight = std::max(1, saturatingDoubleToInt(state->getPageHeight() + 0.5));
        }
        Qt6SplashOutputDev::startPage(pageNum, state, xref);
    }

    bool gotRequestedBitmap() const
    {
        SplashBitmap *bitmap = getBitmap();
        // With no page started the expected width is still 0 and the test fails; a page that truly
        // asked for 1x1 passes.
        return expectedWidth > 0 && bitmap && bitmap->getDataPtr() && bitmap->getWidth() == expectedWidth && bitmap->getHeight() == expectedHeight;
    }

private:
    int expectedWidth = 0;
    int expectedHeight = 0;
};

int roundHalfAway(double v)
{
    return saturatingDoubleToInt(std::round(v));
}

bool resolutionUsable(double res)
{
    // isfinite() turns away NaN and infinity, which would spoil the size sums.
    return std::isfinite(res) && res > 0;
}

QFont::HintingPreference painterHinting(int hints)
{
    // HintTextSlightly counts only together with HintText.
    if (!(hints & Document::HintText)) {
        return QFont::PreferNoHinting;
    }
    return (hints & Document::HintTextSlightly) ? QFont::PreferVerticalHinting : QFont::PreferFullHinting;
}

// The painter backend's drawing of one page (slice) onto a painter.
void paintPageWithPainter(QImageDumpingQPainterOutputDev *device, QPainter *painter, DocumentData *doc, int index, double xres, double yres, int x, int y, int w, int h,
                          Page::Rotation rotate, Page::PainterFlags flags)
{
    const int hints = doc->hints;
    // With NoSaveRestore the caller's painter keeps the render hints and the shift set below.
    if (!(flags & Page::NoSaveRestore)) {
        painter->save();
    }
    if (hints & Document::AntialiasShapes) {
        painter->setRenderHint(QPainter::Antialiasing);
    }
    if (hints & Document::AntialiasText) {
        painter->setRenderHint(QPainter::TextAntialiasing);
    }
    // Moves the slice's corner to the painter's origin: for x = 100 and y = 50 the shift is (-100,
    // -50). The value -1 stands for no offset and gives no shift.
    painter->translate(x == -1 ? 0 : -x, y == -1 ? 0 : -y);
    device->startDoc(doc->doc.get());
    // The trampoline is passed only when a callback is set, because it calls it without a check.
    // The cast to OutputDevCallbackHelper matters: the pointer travels as void * and is cast back
    // to that type, whose address inside the device may differ from the device's own.
    doc->doc->displayPageSlice(device, index + 1, xres, yres, static_cast<int>(rotate) * 90, false, true, false, x, y, w, h,
                               device->shouldAbortRenderCallback ? abortCheckTrampoline : nullptr, static_cast<OutputDevCallbackHelper *>(device),
                               (hints & Document::WidgetAnnotationsOnly) ? widgetOnlyAnnotFilter : nullptr, nullptr, true);
    if (!(flags & Page::NoSaveRestore)) {
        painter->restore();
    }
}

}

Qt6SplashOutputDev::Qt6SplashOutputDev(SplashColorMode colorMode, const unsigned char *paperColor, SplashThinLineMode thinLineMode, bool overprintPreview,
                                       bool ignorePaperColorA)
    : SplashOutputDev(colorMode, 4, false, paperColor, true, thinLineMode, overprintPreview), ignorePaperColor(ignorePaperColorA)
{
}

Qt6SplashOutputDev::~Qt6SplashOutputDev() = default;

void Qt6SplashOutputDev::partialUpdate()
{
    // The query comes before the conversion, so a refused update costs no copy of the bitmap.
    if (partialUpdateCallback && shouldDoPartialUpdateCallback && shouldDoPartialUpdateCallback(payload)) {
        partialUpdateCallback(splashBitmapToImage(this, false), payload);
    }
}

QImageDumpingQPainterOutputDev::~QImageDumpingQPainterOutputDev() = default;

void QImageDumpingQPainterOutputDev::partialUpdate()
{
    // m_image is null when drawing on a caller's painter, so no partial images are sent then. The
    // deep copy lets the receiver keep its image while drawing goes on.
    if (m_image && partialUpdateCallback && shouldDoPartialUpdateCallback && shouldDoPartialUpdateCallback(payload)) {
        partialUpdateCallback(m_image->copy(), payload);
    }
}

QImage splashBitmapToImage(Qt6SplashOutputDev *device, bool take)
{
    // With the paper ignored, uncovered parts stay transparent, so the alpha channel is kept;
    // otherwise the image is opaque.
    const SplashBitmap::ConversionMode mode = device->ignorePaperColor ? SplashBitmap::conversionAlphaPremultiplied : SplashBitmap::conversionOpaque;
    const QImage::Format format = device->ignorePaperColor ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
    SplashBitmap *live = device->getBitmap();
    if (!live || !live->getDataPtr()) {
        return QImage();
    }
    if (!take) {
        // Partial images are copies: converting the live bitmap in place
        // would change the mode the rasterizer keeps drawing in.
        std::unique_ptr<SplashBitmap> copy = SplashBitmap::copy(live);
        if (!copy || !copy->getDataPtr() || !copy->convertToXBGR(mode)) {
            return QImage();
        }
        // wrapped only borrows the pixels of copy, which are freed on return, so the result must
        // be a deep copy.
        const QImage wrapped(copy->getDataPtr(), copy->getWidth(), copy->getHeight(), copy->getRowStride(), format);
        return wrapped.copy();
    }
    // Drawing is over when take is set, so the bitmap may be converted in place and give up its
    // buffer, which saves a second full-size copy.
    if (!live->convertToXBGR(mode)) {
        return QImage();
    }
    const int width = live->getWidth();
    const int height = live->getHeight();
    const int stride = live->getRowStride();
    unsigned char *data = live->takeData();
    if (!data) {
        return QImage();
    }
    // The image now owns the buffer and frees it with its last shared copy. If QImage refuses the
    // arguments it is null and does not run the cleanup function, hence the free() by hand below.
    QImage image(data, width, height, stride, format, [](void *p) { std::free(p); }, data);
    if (image.isNull()) {
        std::free(data);
    }
    return image;
}

bool abortCheckTrampoline(void *data)
{
    auto *helper = static_cast<OutputDevCallbackHelper *>(data);
    return helper->shouldAbortRenderCallback(helper->payload);
}

bool widgetOnlyAnnotFilter(Annot *annot, void *)
{
    return annot->getType() == Annot::typeWidget;
}

Page::Page(DocumentData *doc, int index) : m_page(new PagePrivate { doc, doc->doc->getPage(index + 1), index, nullptr }) { }

Page::~Page()
{
    delete m_page->cachedTransition;
    delete m_page;
}

PageTransition *Page::transition() const
{
    // The result stays owned by the page and is deleted with it. A page without a transition
    // dictionary caches nothing and is looked up again on each call.
    if (!m_page->cachedTransition) {
        Object trans = m_page->corePage->getTrans();
        if (trans.isDict()) {
            m_page->cachedTransition = new PageTransition(PageTransitionParams { &trans });
        }
    }
    return m_page->cachedTransition;
}

QImage Page::renderToImage(double xres, double yres, int x, int y, int w, int h, Rotation rotate) const
{
    return renderToImage(xres, yres, x, y, w, h, rotate, nullptr, nullptr, nullptr, QVariant());
}

QImage Page::renderToImage(double xres, double yres, int x, int y, int w, int h, Rotation rotate, RenderToImagePartialUpdateFunc partialUpdateCallback,
                           ShouldRenderToImagePartialQueryFunc shouldDoPartialUpdateCallback, const QVariant &payload) const
{
    return renderToImage(xres, yres, x, y, w, h, rotate, partialUpdateCallback, shouldDoPartialUpdateCallback, nullptr, payload);
}

QImage Page::renderToImage(double xres, double yres, int x, int y, int w, int h, Rotation rotate, RenderToImagePartialUpdateFunc partialUpdateCallback,
                           ShouldRenderToImagePartialQueryFunc shouldDoPartialUpdateCallback, ShouldAbortQueryFunc shouldAbortRenderCallback,
                           const QVariant &payload) const
{
    DocumentData *doc = m_page->documentData;
    if (!resolutionUsable(xres) || !resolutionUsable(yres)) {
        return QImage();
    }
    const int hints = doc->hints;
    QImage image;
    if (doc->renderBackend == Document::SplashBackend) {
        const QColor paper = doc->paperColor;
        unsigned char paperBytes[8] = { 0, 0, 0, 0, 0, 0, 0, 0 };
        SplashColorMode colorMode;
        if (hints & Document::PreviewOverprint) {
            colorMode = splashModeDeviceN8;
            const int r = paper.red();
            const int g = paper.green();
            const int b = paper.blue();
            // For paper (255, 240, 200) m is 255, giving 0, 15, 55 and black 0; for grey 200 m is
            // 200, giving 0, 0, 0 and black 55.
            const int m = std::max({ r, g, b });
            // Cyan, magenta and yellow are what each of red, green and blue
            // lacks; black is what the brightest lacks.
            paperBytes[0] = static_cast<unsigned char>(m - r);
            paperBytes[1] = static_cast<unsigned char>(m - g);
            paperBytes[2] = static_cast<unsigned char>(m - b);
            paperBytes[3] = static_cast<unsigned char>(255 - m);
        } else {
            colorMode = splashModeXBGR8;
            // This mode takes the bytes in the order blue, green, red.
            paperBytes[0] = static_cast<unsigned char>(paper.blue());
            paperBytes[1] = static_cast<unsigned char>(paper.green());
            paperBytes[2] = static_cast<unsigned char>(paper.red());
        }
        SplashThinLineMode thinLineMode = splashThinLineDefault;
        if (hints & Document::SolidThinLines) {
            thinLineMode = splashThinLineSolid;
        } else if (hints & Document::ShapedThinLines) {
            thinLineMode = splashThinLineShape;
        }
        const bool ignorePaper = hints & Document::NoPaperFill;
        RenderDevice device(colorMode, ignorePaper ? nullptr : paperBytes, thinLineMode, hints & Document::PreviewOverprint, ignorePaper);
        device.partialUpdateCallback = partialUpdateCallback;
        device.shouldDoPartialUpdateCallback = shouldDoPartialUpdateCallback;
        device.shouldAbortRenderCallback = shouldAbortRenderCallback;
        device.payload = payload;
        device.setFontAntialias(hints & Document::AntialiasText);
        device.setVectorAntialias(hints & Document::AntialiasShapes);
        device.setFreeTypeHinting(hints & Document::HintText, hints & Document::HintTextSlightly);
        device.startDoc(doc->doc.get());
        doc->doc->displayPageSlice(&device, m_page->index + 1, xres, yres, static_cast<int>(rotate) * 90, false, true, false, x, y, w, h,
                                   shouldAbortRenderCallback ? abortCheckTrampoline : nullptr, static_cast<OutputDevCallbackHelper *>(&device),
                                   (hints & Document::WidgetAnnotationsOnly) ? widgetOnlyAnnotFilter : nullptr, nullptr, true);
        // A failed allocation leaves image null instead of returning the tiny fallback bitmap.
        if (device.gotRequestedBitmap()) {
            image = splashBitmapToImage(&device, true);
        }
    }
    if (doc->renderBackend == Document::QPainterBackend) {
        const QSizeF size = pageSizeF();
        // Points, 72 to the inch, are rounded before scaling: 595.276 points at 300 dpi become 595
        // and then 2479.17, so 2479, where scaling first would give 2480. A given w is used as it
        // is.
        const long long width = w != -1 ? w : roundHalfAway(roundHalfAway(size.width()) * xres / 72);
        const long long height = h != -1 ? h : roundHalfAway(roundHalfAway(size.height()) * yres / 72);
        // An image that cannot be allocated gives a null result.
        if (width > 0 && height > 0 && width <= 32767 && height <= 32767 && width * height <= (1LL << 28)) {
            // The area is limited as well as the sides: 20000 x 20000 is 400 million pixels, above
            // 2^28 (about 268 million), and gives a null image.
            image = QImage(static_cast<int>(width), static_cast<int>(height), QImage::Format_ARGB32);
        }
        if (!image.isNull()) {
            image.fill(doc->paperColor);
            QPainter painter(&image);
            QImageDumpingQPainterOutputDev device(&painter, &image);
            device.partialUpdateCallback = partialUpdateCallback;
            device.shouldDoPartialUpdateCallback = shouldDoPartialUpdateCallback;
            device.shouldAbortRenderCallback = shouldAbortRenderCallback;
            device.payload = payload;
            device.setHintingPreference(painterHinting(hints));
            paintPageWithPainter(&device, &painter, doc, m_page->index, xres, yres, x, y, w, h, rotate, NoSaveRestore);
            painter.end();
        }
    }
    // An aborted run leaves a half-drawn image, so the callback is asked once more and a yes
    // discards it.
    if (shouldAbortRenderCallback && shouldAbortRenderCallback(payload)) {
        return QImage();
    }
    return image;
}

bool Page::renderToPainter(QPainter *painter, double xres, double yres, int x, int y, int w, int h, Rotation rotate, PainterFlags flags) const
{
    DocumentData *doc = m_page->documentData;
    // The painter is left untouched when this returns false.
    if (!painter || doc->renderBackend != Document::QPainterBackend) {
        return false;
    }
    QImageDumpingQPainterOutputDev device(painter, nullptr);
    device.setHintingPreference(painterHinting(doc->hints));
    paintPageWithPainter(&device, painter, doc, m_page->index, xres, yres, x, y, w, h, rotate, flags);
    return true;
}

QImage Page::thumbnail() const
{
    unsigned char *data = nullptr;
    int width = 0;
    int height = 0;
    int rowstride = 0;
    if (!m_page->corePage->loadThumb(&data, &width, &height, &rowstride) || !data) {
        // free() accepts null, so this covers both a failed load and one that left a buffer
        // behind.
        std::free(data);
        return QImage();
    }
    const QImage wrapped(data, width, height, rowstride, QImage::Format_RGB888);
    // Copied before data is freed, as wrapped shares that memory.
    QImage result = wrapped.copy();
    std::free(data);
    return result;
}

QSizeF Page::pageSizeF() const
{
    const PDFRectangle *box = m_page->corePage->getCropBox();
    const double width = box->x2 - box->x1;
    const double height = box->y2 - box->y1;
    const int rotate = m_page->corePage->getRotate();
    // A quarter turn swaps the sides: a 612 x 792 box turned by 90 is reported as 792 x 612.
    if (rotate == 90 || rotate == 270) {
        return QSizeF(height, width);
    }
    return QSizeF(width, height);
}

QSize Page::pageSize() const
{
    const QSizeF size = pageSizeF();
    return QSize(roundHalfAway(size.width()), roundHalfAway(size.height()));
}

Page::Orientation Page::orientation() const
{
    switch (m_page->corePage->getRotate()) {
    case 90:
        return Rotated90;
    case 270:
        return Rotated270;
    case 180:
        return Rotated180;
    default:
        return Upright;
    }
}

void Page::defaultCTM(double *CTM, double dpiX, double dpiY, int rotate, bool upsideDown)
{
    m_page->corePage->getDefaultCTM(CTM, dpiX, dpiY, rotate, false, upsideDown);
}

double Page::duration() const
{
    return m_page->corePage->getDuration();
}

QString Page::label() const
{
    Catalog *cat = m_page->documentData->catalog();
    GooString text;
    // When no label can be found the result is a null string, not the page number.
    if (!cat || !cat->indexToLabel(m_page->index, &text)) {
        return QString();
    }
    return UnicodeParsedString(&text);
}

int Page::index() const
{
    return m_page->index;
}

Link *Page::action(PageAction act) const
{
    if (act != PageOpened && act != PageClosed) {
        return nullptr;
    }
    Object actions = m_page->corePage->getActions();
    if (!actions.isDict()) {
        return nullptr;
    }
    // O and C are the PDF keys for the actions run on opening and closing a page.
    Object entry = actions.dictLookup(act == PageOpened ? "O" : "C");
    Catalog *cat = m_page->documentData->catalog();
    std::unique_ptr<::LinkAction> core = ::LinkAction::parseAction(&entry, cat ? cat->getBaseUri() : std::optional<std::string>());
    // core is destroyed when the method returns, so the link must not keep pointers into it. The
    // empty rectangle is passed because a page action has no area on the page.
    return core ? wrapLinkAction(core.get(), m_page->documentData, QRectF()) : nullptr;
}

std::vector<std::unique_ptr<Link>> Page::links() const
{
    LinkExtractorOutputDev device(m_page);
    // The device gathers the links while the core walks the page, so takeLinks() has to come
    // after.
    m_page->documentData->doc->processLinks(&device, m_page->index + 1);
    return device.takeLinks();
}

}
