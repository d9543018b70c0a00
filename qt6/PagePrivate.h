#pragma once

#include <QImage>
#include <QVariant>

#include "qt6/QPainterOutputDev.h"
#include "raster/SplashOutputDev.h"
#include "qt6/Page.h"
#include "qt6/PageTransition.h"

class Annot;
class Page;

namespace Veldrin {

class DocumentData;

class PagePrivate
{
public:
    DocumentData *documentData;
    ::Page *corePage;
    int index;
    PageTransition *cachedTransition = nullptr;
};

// What a render call hands its device: the application's callbacks and their
// payload.
class OutputDevCallbackHelper
{
public:
    Veldrin::Page::RenderToImagePartialUpdateFunc partialUpdateCallback = nullptr;
    Veldrin::Page::ShouldRenderToImagePartialQueryFunc shouldDoPartialUpdateCallback = nullptr;
    Veldrin::Page::ShouldAbortQueryFunc shouldAbortRenderCallback = nullptr;
    QVariant payload;
};

// The raster device of the frontend: the core's, plus partial updates.
class Qt6SplashOutputDev : public SplashOutputDev, public OutputDevCallbackHelper
{
public:
    Qt6SplashOutputDev(SplashColorMode colorMode, const unsigned char *paperColor, SplashThinLineMode thinLineMode, bool overprintPreview, bool ignorePaperColorA);
    ~Qt6SplashOutputDev() override;

    void partialUpdate() override;

    bool ignorePaperColor;
};

// The painter device of the frontend: partial updates hand the callback a
// copy of the image being painted.
class QImageDumpingQPainterOutputDev : public QPainterOutputDev, public OutputDevCallbackHelper
{
public:
    QImageDumpingQPainterOutputDev(QPainter *painter, QImage *image) : QPainterOutputDev(painter), m_image(image) { }
    ~QImageDumpingQPainterOutputDev() override;

    void partialUpdate() override;

private:
    QImage *m_image;
};

// The device's bitmap as a QImage: taken over (the bitmap loses its buffer)
// or copied. Null when the bitmap cannot be converted.
QImage splashBitmapToImage(Qt6SplashOutputDev *device, bool take);
bool abortCheckTrampoline(void *data);
bool widgetOnlyAnnotFilter(Annot *annot, void *);

}
