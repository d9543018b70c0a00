#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include <QPainter>

#include <gtest/gtest.h>

#include "qt6/Document.h"
#include "qt6/Page.h"
#include "tests/qt6/QtTestSupport.h"

using namespace Veldrin;

namespace {

// Share of a's pixels whose every channel lies within tolerance of that
// channel's range over b's 3x3 neighbourhood: glyph edges of the two
// rasterizers differ by sub-pixel placement, not by what is drawn.
double shareWithinNeighbourhood(const QImage &x, const QImage &y, int tolerance)
{
    const int w = std::min(x.width(), y.width());
    const int h = std::min(x.height(), y.height());
    if (w <= 0 || h <= 0) {
        return 0;
    }
    long long close = 0;
    for (int row = 0; row < h; ++row) {
        const auto *p = reinterpret_cast<const QRgb *>(x.constScanLine(row));
        for (int col = 0; col < w; ++col) {
            const int channels[3] = { qRed(p[col]), qGreen(p[col]), qBlue(p[col]) };
            bool ok = true;
            for (int k = 0; k < 3 && ok; ++k) {
                int lo = 255;
                int hi = 0;
                for (int dy = -1; dy <= 1; ++dy) {
                    const int yy = std::clamp(row + dy, 0, h - 1);
                    const auto *q = reinterpret_cast<const QRgb *>(y.constScanLine(yy));
                    for (int dx = -1; dx <= 1; ++dx) {
                        const QRgb v = q[std::clamp(col + dx, 0, w - 1)];
                        const int c = k == 0 ? qRed(v) : (k == 1 ? qGreen(v) : qBlue(v));
                        lo = std::min(lo, c);
                        hi = std::max(hi, c);
                    }
                }
                ok = channels[k] >= lo - tolerance && channels[k] <= hi + tolerance;
            }
            close += ok;
        }
    }
    return static_cast<double>(close) / (static_cast<double>(w) * h);
}

double agreement(const QImage &a, const QImage &b, int tolerance)
{
    const QImage x = a.convertToFormat(QImage::Format_RGB32);
    const QImage y = b.convertToFormat(QImage::Format_RGB32);
    return std::min(shareWithinNeighbourhood(x, y, tolerance), shareWithinNeighbourhood(y, x, tolerance));
}

struct Renders
{
    QImage raster;
    QImage painter;
};

Renders renderBoth(const std::string &path, int page, double dpi, int hints = Document::AntialiasShapes | Document::AntialiasText)
{
    Renders out;
    auto doc = loadDocument(path);
    if (!doc) {
        return out;
    }
    doc->setRenderHint(static_cast<Document::RenderHint>(hints), true);
    auto p = pageOf(*doc, page);
    if (!p) {
        return out;
    }
    out.raster = p->renderToImage(dpi, dpi);
    doc->setRenderBackend(Document::QPainterBackend);
    out.painter = p->renderToImage(dpi, dpi);
    return out;
}

}

TEST(QtPainter, AgreesWithTheRasterBackendOnTextAndVectorPages)
{
    struct Case
    {
        const char *file;
        int page;
    };
    const Case cases[] = {
        { "sample-files/001-trivial/minimal-document.pdf", 0 },
        { "sample-files/004-pdflatex-4-pages/pdflatex-4-pages.pdf", 0 },
        { "sample-files/004-pdflatex-4-pages/pdflatex-4-pages.pdf", 2 },
        { "sample-files/026-latex-multicolumn/multicolumn.pdf", 0 },
        { "sample-files/002-trivial-libre-office-writer/002-trivial-libre-office-writer.pdf", 0 },
        { "sample-files/011-google-doc-document/google-doc-document.pdf", 0 },
        { "sample-files/016-libre-office-link/libre-office-link.pdf", 0 },
        { "sample-files/022-pdfkit/pdfkit.pdf", 0 },
        { "sample-files/009-pdflatex-geotopo/GeoTopo-komprimiert.pdf", 0 },
    };
    for (const Case &c : cases) {
        const Renders r = renderBoth(corpusFile(c.file), c.page, 150);
        ASSERT_FALSE(r.raster.isNull()) << c.file;
        ASSERT_FALSE(r.painter.isNull()) << c.file;
        EXPECT_EQ(r.painter.size(), r.raster.size()) << c.file;
        const double share = agreement(r.painter, r.raster, 32);
        std::printf("%s page %d: %.4f\n", c.file, c.page, share);
        EXPECT_GE(share, 0.97) << c.file << " page " << c.page;
    }
}
