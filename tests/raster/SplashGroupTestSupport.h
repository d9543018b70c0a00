/*
 * Builds a small PDF in memory from text pieces, opens it, and measures how far two images agree
 * away from edges. A test describes its extra objects with plainObject and formObject, groupPdf
 * numbers them after four fixed objects and writes the file with its cross-reference table, and
 * openPdf turns the bytes into a document. Rendering is left to the caller, who hands the
 * resulting images to flatDifference. The order of the object list matters, because @n means its
 * n-th entry, counted from zero.
 */
#pragma once

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "document/PDFDoc.h"
#include "fonts/GlobalParams.h"
#include "raster/SplashBitmap.h"
#include "raster/SplashOutputDev.h"
#include "syntax/Stream.h"
#include "tests/support/PixelCompare.h"

// One-page documents for the transparency checks: a 100 x 100 point page
// with the given content and resources, and further objects that the
// content, the resources and each other name as @0, @1, ...
struct GroupObject
{
    std::string dict; // a dictionary, or a stream's dictionary entries
    std::string data; // stream data; a plain object when isStream is false
    bool isStream = true;
};

// The text lands in dict, which groupPdf writes as the object's whole body, so a dictionary must
// bring its own << >>.
inline GroupObject plainObject(std::string text)
{
    return { std::move(text), {}, false };
}

// The entries go without << >>, since groupPdf adds those together with /Length.
inline GroupObject formObject(std::string entries, std::string content)
{
    return { "/Type /XObject /Subtype /Form /BBox [0 0 100 100] " + std::move(entries), std::move(content), true };
}

inline std::string groupPdf(const std::string &content, const std::string &resources, const std::vector<GroupObject> &objects)
{
    // Objects 1 to 4 are the catalog, page tree, page and content stream, so @0 becomes 5 0 R and
    // @12 becomes 17 0 R. Another fixed body below would mean raising this number.
    constexpr int firstObject = 5;
    const auto resolve = [](std::string text) {
        for (size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at)) {
            size_t end = at + 1;
            while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) {
                ++end;
            }
            // std::stoi throws when no digit follows the @.
            const std::string ref = std::to_string(firstObject + std::stoi(text.substr(at + 1, end - at - 1))) + " 0 R";
            text.replace(at, end - at, ref);
            at += ref.size();
        }
        return text;
    };
    std::vector<std::string> bodies = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 4 0 R /Resources " + resolve(resources.empty() ? "<< >>" : resources) + " >>",
        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
    };
    for (const GroupObject &o : objects) {
        if (o.isStream) {
            bodies.push_back("<< " + resolve(o.dict) + " /Length " + std::to_string(o.data.size()) + " >>\nstream\n" + resolve(o.data) + "\nendstream");
        } else {
            bodies.push_back(resolve(o.dict));
        }
    }
    std::string pdf = "%PDF-1.7\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < bodies.size(); ++i) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + bodies[i] + "\nendobj\n";
    }
    const size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(bodies.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t off : offsets) {
        char line[32];
        // A cross-reference entry must be exactly 20 bytes, which is why a space stands before the
        // newline.
        std::snprintf(line, sizeof(line), "%010zu 00000 n \n", off);
        pdf += line;
    }
    pdf += "trailer\n<< /Size " + std::to_string(bodies.size() + 1) + " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

inline std::unique_ptr<PDFDoc> openPdf(const std::string &pdf)
{
    return std::make_unique<PDFDoc>(new AutoFreeMemStream(std::vector<char>(pdf.begin(), pdf.end()), Object::null()));
}

// Largest channel difference between two images of the same size over the
// pixels that are not on an edge of b (a 3x3 neighbourhood whose channels
// vary by more than the tolerance), and how many pixels exceed it.
struct FlatDifference
{
    int maxDiff = 0;
    long long over = 0;
    long long compared = 0;
};

inline FlatDifference flatDifference(const PnmImage &a, const PnmImage &b, int tolerance, const std::vector<int> &skip = {})
{
    FlatDifference d;
    if (a.width != b.width || a.height != b.height || a.channels != b.channels) {
        // 256 is more than two 8-bit channels can differ by, so a size mismatch fails any sensible
        // limit.
        d.maxDiff = 256;
        d.over = 1;
        return d;
    }
    for (int y = 0; y < a.height; ++y) {
        for (int x = 0; x < a.width; ++x) {
            // The rectangle is x0, y0, x1, y1 with both corners included; a list of another length
            // is ignored.
            if (skip.size() == 4 && x >= skip[0] && y >= skip[1] && x <= skip[2] && y <= skip[3]) {
                continue;
            }
            bool edge = false;
            for (int c = 0; c < b.channels && !edge; ++c) {
                int lo = 255, hi = 0;
                for (int dy = -1; dy <= 1; ++dy) {
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int xx = std::clamp(x + dx, 0, b.width - 1), yy = std::clamp(y + dy, 0, b.height - 1);
                        const int v = b.pixel(xx, yy)[c];
                        lo = std::min(lo, v);
                        hi = std::max(hi, v);
                    }
                }
                // With tolerance 2, a neighbourhood running from 100 to 103 is an edge and one
                // from 100 to 102 is flat.
                edge = hi - lo > tolerance;
            }
            if (edge) {
                continue;
            }
            // Callers can check this count: if each pixel is an edge or skipped, maxDiff and over
            // stay 0 although nothing was compared.
            ++d.compared;
            int diff = 0;
            for (int c = 0; c < a.channels; ++c) {
                diff = std::max(diff, std::abs(a.pixel(x, y)[c] - b.pixel(x, y)[c]));
            }
            d.maxDiff = std::max(d.maxDiff, diff);
            if (diff > tolerance) {
                ++d.over;
            }
        }
    }
    return d;
}
