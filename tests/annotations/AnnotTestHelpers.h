#pragma once

#include <memory>
#include <string>
#include <vector>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "annotations/AnnotMarkup.h"
#include "annotations/Annots.h"
#include "document/PDFDoc.h"
#include "document/Page.h"
#include "syntax/Parser.h"
#include "syntax/Stream.h"
#include "syntax/XRef.h"
#include "tests/support/PdfBuilder.h"
#include "tests/support/RecordingOutputDev.h"
#include "tests/support/StringOutStream.h"
#include "tests/support/ToolRunner.h"

// Documents of the annotation tests, opened from bytes in memory.
inline std::unique_ptr<PDFDoc> openPdfBytes(const std::string &bytes)
{
    return std::make_unique<PDFDoc>(new AutoFreeMemStream(std::vector<char>(bytes.begin(), bytes.end()), Object::null()));
}

// The saved document; empty when saving failed.
inline std::string savePdf(PDFDoc *doc, PDFWriteMode mode)
{
    StringOutStream out;
    if (doc->saveAs(&out, mode) != 0) {
        return std::string();
    }
    return out.bytes;
}

// A one-page document (catalog 1, pages 2, page 3) whose page lists the
// given objects; the page's Annots entry is pageAnnots (e.g. "[4 0 R]").
// annotBodies are objects 4, 5, ...
inline std::string annotatedPdf(const std::vector<std::string> &annotBodies, const std::string &pageAnnots, int pageCount = 1)
{
    PdfBuilder b;
    b.addMinimalDocument(pageCount);
    for (const std::string &body : annotBodies) {
        b.add(body);
    }
    b.set(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] " + (pageAnnots.empty() ? std::string() : "/Annots " + pageAnnots) + " >>");
    return b.build();
}

// One object parsed from PDF syntax; references stay unresolved.
inline Object parseObject(const std::string &text, XRef *xref = nullptr)
{
    Parser parser(xref, new MemStream(text.data(), 0, static_cast<long long>(text.size()), Object::null()), false);
    return parser.getObj();
}

// Whether the object's entry was freed.
inline bool isFreed(PDFDoc *doc, int num)
{
    XRefEntry *entry = doc->getXRef()->getEntry(num, false);
    return entry && entry->type == xrefEntryFree;
}

// The decoded bytes of a stream object; empty when it cannot be read.
inline std::string streamBytes(Object &stream)
{
    if (!stream.isStream() || !stream.streamReset()) {
        return std::string();
    }
    const std::vector<unsigned char> bytes = stream.getStream()->toUnsignedChars();
    stream.getStream()->close();
    return std::string(bytes.begin(), bytes.end());
}

// Objects 4, 5, ... of a one-page document; the page lists pageAnnots.
struct AnnotFixture
{
    explicit AnnotFixture(const std::vector<std::string> &bodies, const std::string &pageAnnots = "[4 0 R]")
    {
        doc = openPdfBytes(annotatedPdf(bodies, pageAnnots));
        page = doc->getPage(1);
        annots = page->getAnnots();
    }
    Annot *at(int i) const { return annots->getAnnot(i); }
    AnnotMarkup *markup(int i) const { return dynamic_cast<AnnotMarkup *>(at(i)); }

    std::unique_ptr<PDFDoc> doc;
    Page *page;
    Annots *annots;
};

struct InkBox
{
    int x1 = 1 << 30, y1 = 1 << 30, x2 = -1, y2 = -1;
    long count = 0;
};

// The box of the pixels that are not white in a binary PPM.
inline InkBox inkOf(const std::string &ppm)
{
    InkBox box;
    int width = 0, height = 0, maxValue = 0, used = 0;
    if (std::sscanf(ppm.c_str(), "P6 %d %d %d%n", &width, &height, &maxValue, &used) != 3 || width <= 0 || height <= 0) {
        return box;
    }
    const size_t start = static_cast<size_t>(used) + 1;
    if (ppm.size() < start + static_cast<size_t>(width) * static_cast<size_t>(height) * 3) {
        return box;
    }
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const unsigned char *p = reinterpret_cast<const unsigned char *>(ppm.data()) + start + (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 3;
            if (p[0] < 240 || p[1] < 240 || p[2] < 240) {
                box.x1 = std::min(box.x1, x);
                box.y1 = std::min(box.y1, y);
                box.x2 = std::max(box.x2, x);
                box.y2 = std::max(box.y2, y);
                ++box.count;
            }
        }
    }
    return box;
}


// Page 1 displayed once, which generates the missing appearances.
inline void displayOnce(PDFDoc *doc)
{
    RecordingOutputDev out;
    doc->displayPage(&out, 1, 72, 72, 0, false, true, false, nullptr, nullptr, nullptr, nullptr, false);
}

// An inclusive box of pixels; empty until a pixel is added.
struct PixelBox
{
    int x1 = 1 << 30, y1 = 1 << 30, x2 = -1, y2 = -1;
    bool empty() const { return x2 < 0; }
    long area() const { return empty() ? 0 : long(x2 - x1 + 1) * (y2 - y1 + 1); }
};

// Where two binary PPMs of one size differ by more than 16 levels.
inline PixelBox differenceBox(const std::string &a, const std::string &b)
{
    PixelBox box;
    int width = 0, height = 0, maxValue = 0, used = 0;
    if (a.size() != b.size() || std::sscanf(a.c_str(), "P6 %d %d %d%n", &width, &height, &maxValue, &used) != 3) {
        return box;
    }
    const size_t start = static_cast<size_t>(used) + 1;
    for (size_t i = start; i + 2 < a.size(); i += 3) {
        const int diff = std::max({ std::abs(a[i] - b[i]), std::abs(a[i + 1] - b[i + 1]), std::abs(a[i + 2] - b[i + 2]) });
        if (diff > 16) {
            const int pixel = static_cast<int>((i - start) / 3);
            box.x1 = std::min(box.x1, pixel % width);
            box.x2 = std::max(box.x2, pixel % width);
            box.y1 = std::min(box.y1, pixel / width);
            box.y2 = std::max(box.y2, pixel / width);
        }
    }
    return box;
}

inline double intersectionOverUnion(const PixelBox &a, const PixelBox &b)
{
    PixelBox both;
    both.x1 = std::max(a.x1, b.x1), both.x2 = std::min(a.x2, b.x2);
    both.y1 = std::max(a.y1, b.y1), both.y2 = std::min(a.y2, b.y2);
    const long overlap = both.x1 <= both.x2 && both.y1 <= both.y2 ? both.area() : 0;
    const long total = a.area() + b.area() - overlap;
    return total > 0 ? double(overlap) / double(total) : 0;
}

// mutool's drawing of page 1 at 72 dpi as a binary PPM; empty on failure.
inline std::string mutoolPpm(const std::string &path)
{
    int status = 0;
    return runTool("mutool draw -r 72 -F ppm -o - " + shellQuote(path) + " 2>/dev/null", &status);
}
