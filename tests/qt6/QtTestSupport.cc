#include "tests/qt6/QtTestSupport.h"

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
    if (!doc.isOk()) {
        return result;
    }
    const unsigned char paper[8] = { 255, 255, 255, 0, 0, 0, 0, 0 };
    SplashOutputDev dev(splashModeXBGR8, 4, false, paper, true, splashThinLineDefault, false);
    dev.setFontAntialias(hints & Veldrin::Document::AntialiasText);
    dev.setVectorAntialias(hints & Veldrin::Document::AntialiasShapes);
    dev.setFreeTypeHinting(hints & Veldrin::Document::HintText, hints & Veldrin::Document::HintTextSlightly);
    dev.startDoc(&doc);
    doc.displayPageSlice(&dev, page + 1, dpi, dpi, rotate, false, true, false, x, y, w, h, nullptr, nullptr, nullptr, nullptr, true);
    SplashBitmap *bitmap = dev.getBitmap();
    result.width = bitmap->getWidth();
    result.height = bitmap->getHeight();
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
        bytes.append(reinterpret_cast<const char *>(image.constScanLine(row)), static_cast<size_t>(image.width()) * 4);
    }
    return bytes;
}
