#pragma once

#include <memory>
#include <vector>

#include "document/PDFDoc.h"
#include "fonts/GlobalParams.h"
#include "raster/Splash.h"
#include "raster/SplashBitmap.h"
#include "raster/SplashOutputDev.h"
#include "raster/SplashPath.h"
#include "raster/SplashPattern.h"

// Small builders shared by the rasterizer tests.

inline std::unique_ptr<SplashPath> rectPath(double x0, double y0, double x1, double y1)
{
    auto p = std::make_unique<SplashPath>();
    p->moveTo(x0, y0);
    p->lineTo(x1, y0);
    p->lineTo(x1, y1);
    p->lineTo(x0, y1);
    p->close();
    return p;
}

inline SplashSolidColor *solid(unsigned char c0, unsigned char c1 = 0, unsigned char c2 = 0, unsigned char c3 = 0)
{
    const SplashColor c = { c0, c1, c2, c3, 0, 0, 0, 0 };
    return new SplashSolidColor(c);
}

// A colour per pixel that changes along the row, none at every seventh.
class GappedRampPattern : public SplashPattern
{
public:
    SplashPattern *copy() const override { return new GappedRampPattern; }
    bool getColor(int x, int y, SplashColorPtr c) override
    {
        if (x % 7 == 3) {
            return false;
        }
        for (int i = 0; i < 4; ++i) {
            c[i] = static_cast<unsigned char>(x * (11 + 20 * i) + y * 3 + 5);
        }
        return true;
    }
    bool hasConstantColor() override { return false; }
    bool usesCMYKSpace() override { return false; }
};

// A bitmap cleared to one byte value with the given alpha.
inline std::unique_ptr<SplashBitmap> clearedBitmap(int w, int h, SplashColorMode mode, bool alpha, unsigned char value, unsigned char a = 255)
{
    auto bitmap = std::make_unique<SplashBitmap>(w, h, 1, mode, alpha);
    Splash splash(bitmap.get(), false);
    const SplashColor c = { value, value, value, value, value, value, value, value };
    splash.clear(c, a);
    return bitmap;
}

inline int countNonValue(const SplashBitmap &b, unsigned char value)
{
    int n = 0;
    for (int y = 0; y < b.getHeight(); ++y) {
        for (int x = 0; x < b.getWidth(); ++x) {
            SplashColor px = {};
            b.getPixel(x, y, px);
            if (px[0] != value) {
                ++n;
            }
        }
    }
    return n;
}

// Page n (1-based) of doc drawn by the raster device in CMYK8 on ink-free
// paper, as `mutool draw -c cmyk` draws it.
inline std::unique_ptr<SplashBitmap> cmykPageBitmap(PDFDoc *doc, int page, double dpi)
{
    const unsigned char paper[splashMaxColorComps] = {};
    SplashOutputDev dev(splashModeCMYK8, 1, false, paper);
    dev.startDoc(doc);
    doc->displayPage(&dev, page, dpi, dpi, 0, false, true, false);
    return dev.takeBitmap();
}

// Process-wide parameters for rendering corpus pages: the test data, quiet
// errors and the URW base fonts; for a suite's set-up and tear-down.
inline void setUpCorpusRendering()
{
    globalParams = std::make_unique<GlobalParams>(VELDRIN_TEST_DATA_DIR);
    globalParams->setErrQuiet(true);
    GlobalParams::setFontDir("/usr/share/fonts/opentype/urw-base35/");
}

inline void tearDownCorpusRendering()
{
    GlobalParams::setFontDir("");
    globalParams.reset();
}
