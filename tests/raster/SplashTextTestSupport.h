#pragma once

// Text fixtures for the raster device: one-page PDFs with embedded or
// standard fonts, rendered by SplashOutputDev and by mutool, and compared
// by their ink.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "document/PDFDoc.h"
#include "fonts/GlobalParams.h"
#include "raster/SplashBitmap.h"
#include "raster/SplashOutputDev.h"
#include "syntax/Stream.h"
#include "tests/support/PdfBuilder.h"
#include "tests/support/PixelCompare.h"
#include "tests/support/TempFiles.h"
#include "tests/support/ToolRunner.h"

inline const std::string urwOpenTypeFonts = "/usr/share/fonts/opentype/urw-base35/";
inline const std::string urwType1Fonts = "/usr/share/fonts/type1/urw-base35/";
inline const std::string dejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
inline const std::string ipaGothic = "/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf";

// Process-wide parameters over the test data, the urw-base35 faces as the
// standard fonts, messages kept off standard error.
class SplashTextTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        globalParams = std::make_unique<GlobalParams>(VELDRIN_TEST_DATA_DIR);
        globalParams->setErrQuiet(true);
        GlobalParams::setFontDir(urwOpenTypeFonts);
    }
    void TearDown() override
    {
        GlobalParams::setFontDir("");
        globalParams.reset();
    }
};

// A PDF built in the test: resources and content of each page are text.
class TextPdf
{
public:
    PdfBuilder builder;

    int add(std::string body) { return builder.add(std::move(body)); }
    int addStream(std::string entries, std::string data) { return builder.addStream(std::move(entries), std::move(data)); }

    // A page of width x height points with these Resources (the text inside
    // the dictionary brackets) and content.
    void addPage(const std::string &resources, const std::string &content, int width, int height)
    {
        pages.push_back({ resources, builder.addStream("", content), width, height });
    }

    std::string build()
    {
        const int catalog = builder.addMinimalDocument(static_cast<int>(pages.size()));
        for (size_t i = 0; i < pages.size(); ++i) {
            const Page &p = pages[i];
            builder.set(catalog + 2 + static_cast<int>(i), "<< /Type /Page /Parent " + std::to_string(catalog + 1) + " 0 R /MediaBox [0 0 " + std::to_string(p.width) + " "
                                                                + std::to_string(p.height) + "] /Resources << " + p.resources + " >> /Contents " + std::to_string(p.content)
                                                                + " 0 R >>");
        }
        return builder.build();
    }

private:
    struct Page
    {
        std::string resources;
        int content;
        int width;
        int height;
    };
    std::vector<Page> pages;
};

// PDF string syntax of raw bytes.
inline std::string pdfString(const std::string &bytes)
{
    std::string out = "<";
    static const char hex[] = "0123456789ABCDEF";
    for (unsigned char c : bytes) {
        out += hex[c >> 4];
        out += hex[c & 15];
    }
    return out + ">";
}

// "[1000 1000 ...]" for codes first..last: every advance a whole number of
// pixels at whole-pixel sizes, so that each glyph origin is on a pixel.
inline std::string uniformWidths(int first, int last, int width = 1000)
{
    std::string out = "[";
    for (int c = first; c <= last; ++c) {
        out += std::to_string(width) + " ";
    }
    return out + "]";
}

// A Type 3 font with glyph procedures for codes first, first + 1, ...
// (named g<code>), a font matrix of 1/1000 and the given FontBBox and extra
// entries (such as its Resources); returns its object number.
inline int addType3Font(TextPdf &pdf, const std::string &bbox, const std::vector<std::string> &procs, int first = 97, const std::string &extra = "")
{
    std::string charProcs = "<<";
    std::string differences = "[" + std::to_string(first);
    for (size_t i = 0; i < procs.size(); ++i) {
        const std::string name = "g" + std::to_string(first + static_cast<int>(i));
        charProcs += " /" + name + " " + std::to_string(pdf.addStream("", procs[i])) + " 0 R";
        differences += " /" + name;
    }
    const int last = first + static_cast<int>(procs.size()) - 1;
    return pdf.add("<< /Type /Font /Subtype /Type3 /FontBBox [" + bbox + "] /FontMatrix [0.001 0 0 0.001 0 0] /CharProcs " + charProcs + " >> /Encoding << /Type /Encoding /Differences "
                   + differences + "] >> /FirstChar " + std::to_string(first) + " /LastChar " + std::to_string(last) + " /Widths " + uniformWidths(first, last) + " " + extra + " >>");
}

// The pages of a PDF file as mutool draws them (8 bits of anti-aliasing).
inline std::vector<PnmImage> mutoolPages(const std::string &pdfPath, int dpi)
{
    static int serial = 0;
    const std::string base = processTempDir() + "/text-mutool" + std::to_string(++serial);
    int status = 0;
    const std::string output = runTool("mutool draw -q -A 8 -r " + std::to_string(dpi) + " -c rgb -o " + shellQuote(base + "-%d.pnm") + " " + shellQuote(pdfPath) + " 2>&1", &status);
    EXPECT_EQ(toolExitCode(status), 0) << "mutool (mupdf-tools) is the oracle here: " << output;
    std::vector<PnmImage> images;
    for (int page = 1;; ++page) {
        const std::string path = base + "-" + std::to_string(page) + ".pnm";
        const std::string bytes = readFileBytes(path);
        if (bytes.empty()) {
            break;
        }
        images.push_back(readPnm(bytes).value_or(PnmImage {}));
        std::remove(path.c_str());
    }
    return images;
}

inline std::string writeTempPdf(const std::string &pdf)
{
    static int serial = 0;
    const std::string path = processTempDir() + "/text-fixture" + std::to_string(++serial) + ".pdf";
    std::ofstream(path, std::ios::binary) << pdf;
    return path;
}

// A font program made by tests/raster/splash_text_fixtures.py (command,
// source file), as bytes; empty (and a failure) without fontTools.
inline std::string fontFixture(const std::string &command, const std::string &source)
{
    static int serial = 0;
    const std::string out = processTempDir() + "/text-font" + std::to_string(++serial);
    int status = 0;
    const std::string output = runTool("/usr/bin/python3 " + shellQuote(std::string(VELDRIN_SOURCE_DIR) + "/tests/raster/splash_text_fixtures.py") + " " + command + " "
                                           + shellQuote(source) + " " + shellQuote(out) + " 2>&1",
                                       &status);
    EXPECT_EQ(toolExitCode(status), 0) << "fontTools (python3-fonttools) builds this fixture: " << output;
    std::string bytes = readFileBytes(out);
    std::remove(out.c_str());
    return bytes;
}

// A document rendered page by page through one device, as the frontend
// does: startDoc once, then displayPage.
class DeviceRender
{
public:
    explicit DeviceRender(const std::string &pdf, SplashColorMode mode = splashModeRGB8)
        : doc(std::make_unique<PDFDoc>(new AutoFreeMemStream(std::vector<char>(pdf.begin(), pdf.end()), Object::null()))),
          dev(mode, 1, false, mode == splashModeCMYK8 || mode == splashModeDeviceN8 ? noInk : white)
    {
        dev.startDoc(doc.get());
    }
    static std::unique_ptr<DeviceRender> fromFile(const std::string &path, SplashColorMode mode = splashModeRGB8)
    {
        return std::make_unique<DeviceRender>(readFileBytes(path), mode);
    }

    bool ok() const { return doc->isOk(); }
    int pages() const { return doc->getNumPages(); }
    PnmImage page(int n, double dpi)
    {
        doc->displayPage(&dev, n, dpi, dpi, 0, true, false, false);
        return imageFromBitmap(*dev.getBitmap());
    }

    std::unique_ptr<PDFDoc> doc;
    SplashOutputDev dev;

private:
    static constexpr unsigned char white[8] = { 255, 255, 255, 255, 255, 255, 255, 255 };
    static constexpr unsigned char noInk[8] = {};
};

// How two renderings agree on their ink: the share of pixels that are ink
// (a channel below 224) in either image whose channels lie within 16
// levels of the other image's pixel (radius 0) or of the range of its
// 3x3 neighbourhood (radius 1).
struct InkAgreement
{
    long long inkPixels = 0;
    long long agreeing = 0;
    double share() const { return inkPixels ? static_cast<double>(agreeing) / static_cast<double>(inkPixels) : 1.0; }
};

inline bool isInk(const PnmImage &img, const unsigned char *p)
{
    for (int k = 0; k < img.channels; ++k) {
        if (p[k] < 224) {
            return true;
        }
    }
    return false;
}

inline bool withinNeighbourhood(const PnmImage &other, int x, int y, const unsigned char *p, int radius)
{
    for (int k = 0; k < other.channels; ++k) {
        int lo = 255, hi = 0;
        for (int dy = -radius; dy <= radius; ++dy) {
            for (int dx = -radius; dx <= radius; ++dx) {
                const int xx = x + dx, yy = y + dy;
                if (xx < 0 || yy < 0 || xx >= other.width || yy >= other.height) {
                    continue;
                }
                lo = std::min<int>(lo, other.pixel(xx, yy)[k]);
                hi = std::max<int>(hi, other.pixel(xx, yy)[k]);
            }
        }
        if (p[k] < lo - 16 || p[k] > hi + 16) {
            return false;
        }
    }
    return true;
}

inline InkAgreement compareInk(const PnmImage &a, const PnmImage &b, int radius)
{
    InkAgreement r;
    if (a.width != b.width || a.height != b.height || a.channels != b.channels) {
        return r;
    }
    for (int y = 0; y < a.height; ++y) {
        for (int x = 0; x < a.width; ++x) {
            const unsigned char *pa = a.pixel(x, y);
            const unsigned char *pb = b.pixel(x, y);
            if (!isInk(a, pa) && !isInk(b, pb)) {
                continue;
            }
            ++r.inkPixels;
            if (withinNeighbourhood(b, x, y, pa, radius) && withinNeighbourhood(a, x, y, pb, radius)) {
                ++r.agreeing;
            }
        }
    }
    return r;
}

inline long long countInk(const PnmImage &img)
{
    long long n = 0;
    for (int y = 0; y < img.height; ++y) {
        for (int x = 0; x < img.width; ++x) {
            n += isInk(img, img.pixel(x, y)) ? 1 : 0;
        }
    }
    return n;
}
