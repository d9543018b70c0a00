#pragma once

#include <memory>
#include <string>

#include <QByteArray>
#include <QImage>
#include <QString>

#include "qt6/Document.h"
#include "qt6/Page.h"

// Helpers of the frontend suite.

inline std::string samplePdf()
{
    return VELDRIN_SOURCE_DIR "/samples/sample.pdf";
}

inline std::string corpusFile(const std::string &relative)
{
    return std::string(VELDRIN_CORPUS_DIR) + "/" + relative;
}

inline std::unique_ptr<Veldrin::Document> loadDocument(const std::string &path, const QByteArray &password = QByteArray())
{
    return std::unique_ptr<Veldrin::Document>(Veldrin::Document::load(QString::fromStdString(path), password, password));
}

inline std::unique_ptr<Veldrin::Page> pageOf(const Veldrin::Document &doc, int index)
{
    return std::unique_ptr<Veldrin::Page>(doc.page(index));
}

// A PDF of one page per content stream, built in memory.
std::string pdfWithPages(const std::vector<std::string> &contents, const std::string &pageExtra = "", const std::string &catalogExtra = "",
                         const std::string &mediaBox = "[0 0 600 800]");

// The core raster device's bitmap of the page, rendered the way the frontend
// does for the default settings, as XBGR bytes (row stride = width * 4).
struct CoreBitmap
{
    int width = 0;
    int height = 0;
    std::string bytes;
};
CoreBitmap coreRender(const std::string &path, int page, double dpi, int rotate, int x = -1, int y = -1, int w = -1, int h = -1, int hints = 0);

// The image's bytes row by row without padding.
std::string imageBytes(const QImage &image);

// Share of pixels (the smaller of both directions) whose every channel lies
// within tolerance of the other image's range over a 3x3 neighbourhood:
// glyph edges of two rasterizers differ by sub-pixel placement, not by what
// is drawn.
double agreement(const QImage &a, const QImage &b, int tolerance);
