/*
 * Builds small PDFs in memory, renders pages straight through the Splash device and compares
 * pictures. coreRender and imageBytes both return rows of four bytes a pixel with no padding, so a
 * frontend image and a core bitmap can be compared as plain strings. agreement is the looser
 * measure for images from different rasterizers.
 */
#include "tests/qt6/QtTestSupport.h"

#include <algorithm>

#include "document/PDFDoc.h"
#include "fonts/GlobalParams.h"
#include "qt6/Conversions.h"
#include "raster/SplashBitmap.h"
#include "raster/SplashOutputDev.h"
#include "tests/support/PdfBuilder.h"

std::string pdfWithPages(const std::vector<std::string> &contents, const std::string &pageExtra, const std::string &catalogExtra, const std::string &mediaBox)
{
    PdfBuilder b;
    const int font = b.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    std::string kids;
    std::vector<int> pageNums;
    // The page tree gets its number early because each page names its parent before the list of
    // kids is complete; set replaces the placeholder after the loop.
    const int pagesNum = b.add("null");
    for (const std::string &content : contents) {
        const int stream = b.addStream("", content);
        const int page = b.add("<< /Type /Page /Parent " + std::to_string(pagesNum) + " 0 R /MediaBox " + mediaBox + " /Resources << /Font << /F1 " +
                               std::to_string(font) + " 0 R >> >> /Contents " + std::to_string(stream) + " 0 R " + pageExtra + " >>");
        kids += std::to_string(page) + " 0 R ";
    }
    b.set(pagesNum, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(contents.size()) + " >>");
    const int catalog = b.add("<< /Type /Catalog /Pages " + std::to_string(pagesNum) + " 0 R " + catalogExtra + " >>");
    b.setRoot(catalog);
    return b.build();
}

CoreBitmap coreRender(const std::string &path, int page, double dpi, int rotate, int x, int y, int w, int h, int hints)
{
    // The process-wide parameters must exist like under a frontend document.
    GlobalParamsIniter initer(Veldrin::forwardCoreError);
    PDFDoc doc(std::make_unique<GooString>(path));
    CoreBitmap result;
    // A file that does not open gives a bitmap of size 0x0 without bytes, which callers notice by
    // comparing sizes.
    if (!doc.isOk()) {
        return result;
    }
    const unsigned char paper[8] = { 255, 255, 255, 0, 0, 0, 0, 0 };
    SplashOutputDev dev(splashModeXBGR8, 4, false, paper, true, splashThinLineDefault, false);
    dev.setFontAntialias(hints & Veldrin::Document::AntialiasText);
    dev.setVectorAntialias(hints & Veldrin::Document::AntialiasShapes);
    dev.setFreeTypeHinting(hints & Veldrin::Document::HintText, hints & Veldrin::Document::HintTextSlightly);
    dev.startDoc(&doc);
    // Callers count pages from 0, the core from 1.
    doc.displayPageSlice(&dev, page + 1, dpi, dpi, rotate, false, true, false, x, y, w, h, nullptr, nullptr, nullptr, nullptr, true);
    SplashBitmap *bitmap = dev.getBitmap();
    result.width = bitmap->getWidth();
    result.height = bitmap->getHeight();
    // The stride may exceed width * 4, so rows are copied one by one; the long long product keeps
    // the offset from overflowing int.
    for (int row = 0; row < result.height; ++row) {
        result.bytes.append(reinterpret_cast<const char *>(bitmap->getDataPtr()) + static_cast<long long>(row) * bitmap->getRowStride(),
                            static_cast<size_t>(result.width) * 4);
    }
    return result;
}

std::string imageBytes(const QImage &image)
{
    std::string bytes;
    for (int row = 0; row < image.height(); ++row) {
        // Four bytes per pixel are assumed, so the image must have a 32-bit format.
        bytes.append(reinterpret_cast<const char *>(image.constScanLine(row)), static_cast<size_t>(image.width()) * 4);
    }
    return bytes;
}

// Share of a's pixels whose every channel lies within tolerance of that
// channel's range over b's 3x3 neighbourhood: glyph edges of the two
// rasterizers differ by sub-pixel placement, not by what is drawn.
static double shareWithinNeighbourhood(const QImage &x, const QImage &y, int tolerance)
{
    // Only the area both images share, from the top left corner, is compared; an empty image
    // scores 0.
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
                    // Clamping repeats the border pixels: for row 0, dy = -1 reads row 0 again.
                    const int yy = std::clamp(row + dy, 0, h - 1);
                    const auto *q = reinterpret_cast<const QRgb *>(y.constScanLine(yy));
                    for (int dx = -1; dx <= 1; ++dx) {
                        const QRgb v = q[std::clamp(col + dx, 0, w - 1)];
                        const int c = k == 0 ? qRed(v) : (k == 1 ? qGreen(v) : qBlue(v));
                        lo = std::min(lo, c);
                        hi = std::max(hi, c);
                    }
                }
                // With neighbours between 40 and 200 and a tolerance of 10, values from 30 to 210
                // pass.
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
    // One direction is not enough: a blank page finds white beside thin strokes nearly everywhere,
    // but the strokes find no match in the blank page.
    return std::min(shareWithinNeighbourhood(x, y, tolerance), shareWithinNeighbourhood(y, x, tolerance));
}
