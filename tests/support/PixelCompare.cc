/*
 * Brings page images from several sources into one PnmImage form and measures how well two of them
 * agree. PNM bytes, a raster bitmap and the output of an external mutool run are each converted to
 * interleaved 8-bit gray or RGB. The comparison takes the common top-left area, tests each image's
 * pixels against the local 3x3 range of the other, and separately compares the boxes of dark
 * pixels. Data that cannot be decoded comes back as an empty optional, which mutoolPageImage
 * passes on as its own failure result.
 */
#include "tests/support/PixelCompare.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "document/PDFDoc.h"
#include "raster/SplashBitmap.h"
#include "raster/SplashOutputDev.h"
#include "tests/support/ToolRunner.h"

namespace {

// Skips white space and '#' comments of a PNM header.
size_t skipSpace(const std::string &s, size_t pos)
{
    // A comment is skipped up to its newline, which the next round takes as white space. At the
    // end of the data pos equals the size, so callers must check before reading.
    while (pos < s.size()) {
        if (s[pos] == '#') {
            while (pos < s.size() && s[pos] != '\n') {
                ++pos;
            }
        } else if (s[pos] == ' ' || s[pos] == '\t' || s[pos] == '\n' || s[pos] == '\r') {
            ++pos;
        } else {
            break;
        }
    }
    return pos;
}

// Moves pos past leading space and the digits. None when no digit is found or the value reaches
// 1000000; the loop condition stops there, so v cannot overflow however many digits follow.
std::optional<int> readNumber(const std::string &s, size_t &pos)
{
    pos = skipSpace(s, pos);
    long long v = 0;
    size_t start = pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9' && v < 1000000) {
        v = v * 10 + (s[pos] - '0');
        ++pos;
    }
    if (pos == start || v >= 1000000) {
        return std::nullopt;
    }
    return static_cast<int>(v);
}

// Takes bytes above the space character. The result is empty at the end of the data or at a
// control byte that skipSpace does not skip.
std::string readWord(const std::string &s, size_t &pos)
{
    pos = skipSpace(s, pos);
    const size_t start = pos;
    while (pos < s.size() && s[pos] > ' ') {
        ++pos;
    }
    return s.substr(start, pos - start);
}

// The image with 3 channels, gray repeated when it has 1.
PnmImage asRGB(const PnmImage &image)
{
    if (image.channels == 3) {
        return image;
    }
    PnmImage out;
    out.width = image.width;
    out.height = image.height;
    out.channels = 3;
    // Anything without 3 channels is taken to have exactly one, so each source byte fills three
    // output bytes.
    out.pixels.resize(image.pixels.size() * 3);
    for (size_t i = 0; i < image.pixels.size(); ++i) {
        out.pixels[i * 3] = out.pixels[i * 3 + 1] = out.pixels[i * 3 + 2] = image.pixels[i];
    }
    return out;
}

// Per channel, the minimum and maximum over each pixel's 3x3 neighbourhood
// (clipped at the borders), on a w x h crop of the image.
void neighbourhoodRange(const PnmImage &image, int w, int h, std::vector<unsigned char> &lo, std::vector<unsigned char> &hi)
{
    const int c = image.channels;
    const size_t n = static_cast<size_t>(w) * h * c;
    // The 3x3 range is found in two passes, first along rows and then across them. Row minima of
    // 10, 40 and 20 above, at and below a pixel give 10, the same as looking at all nine pixels.
    std::vector<unsigned char> rowLo(n), rowHi(n);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            for (int k = 0; k < c; ++k) {
                unsigned char mn = 255, mx = 0;
                for (int dx = -1; dx <= 1; ++dx) {
                    const int xx = x + dx;
                    if (xx < 0 || xx >= w) {
                        continue;
                    }
                    const unsigned char v = image.pixel(xx, y)[k];
                    mn = std::min(mn, v);
                    mx = std::max(mx, v);
                }
                // The work arrays are packed for the crop, so their stride is w and not
                // image.width.
                const size_t i = (static_cast<size_t>(y) * w + x) * c + k;
                rowLo[i] = mn;
                rowHi[i] = mx;
            }
        }
    }
    // These starting values lose against any real sample, and the pixel's own row always takes
    // part, so none of them survives by mistake.
    lo.assign(n, 255);
    hi.assign(n, 0);
    for (int y = 0; y < h; ++y) {
        for (int dy = -1; dy <= 1; ++dy) {
            const int yy = y + dy;
            if (yy < 0 || yy >= h) {
                continue;
            }
            const size_t dst = static_cast<size_t>(y) * w * c;
            const size_t src = static_cast<size_t>(yy) * w * c;
            for (size_t i = 0; i < static_cast<size_t>(w) * c; ++i) {
                lo[dst + i] = std::min(lo[dst + i], rowLo[src + i]);
                hi[dst + i] = std::max(hi[dst + i], rowHi[src + i]);
            }
        }
    }
}

// Both images need the same channel count and must cover w x h, since one channel index k serves
// both.
double shareWithin(const PnmImage &a, const PnmImage &b, int w, int h, int tolerance)
{
    std::vector<unsigned char> lo, hi;
    neighbourhoodRange(b, w, h, lo, hi);
    const int c = a.channels;
    long long good = 0;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const unsigned char *p = a.pixel(x, y);
            const size_t i = (static_cast<size_t>(y) * w + x) * c;
            bool ok = true;
            for (int k = 0; k < c && ok; ++k) {
                // A neighbourhood of 100 to 120 with tolerance 16 accepts 84 to 136. The sums are
                // done in int, so they do not wrap at 255. One failing channel rejects the pixel.
                ok = p[k] + tolerance >= lo[i + k] && p[k] <= hi[i + k] + tolerance;
            }
            good += ok ? 1 : 0;
        }
    }
    const long long total = static_cast<long long>(w) * h;
    return total > 0 ? static_cast<double>(good) / static_cast<double>(total) : 1.0;
}

} // namespace

std::optional<PnmImage> readPnm(const std::string &bytes)
{
    if (bytes.size() < 2 || bytes[0] != 'P') {
        return std::nullopt;
    }
    const char kind = bytes[1];
    size_t pos = 2;
    PnmImage img;
    int depth = 0;
    int maxval = 255;
    if (kind == '7') {
        // P7 headers are key and value pairs in any order. Unknown keys are passed over if a
        // number follows, and an empty key ends the loop with failure, so it cannot spin at the
        // end of the data.
        for (;;) {
            const std::string key = readWord(bytes, pos);
            if (key.empty()) {
                return std::nullopt;
            }
            if (key == "ENDHDR") {
                break;
            }
            // The value of this key is a word, which readNumber would refuse.
            if (key == "TUPLTYPE") {
                readWord(bytes, pos);
                continue;
            }
            const std::optional<int> v = readNumber(bytes, pos);
            if (!v) {
                return std::nullopt;
            }
            if (key == "WIDTH") {
                img.width = *v;
            } else if (key == "HEIGHT") {
                img.height = *v;
            } else if (key == "DEPTH") {
                depth = *v;
            } else if (key == "MAXVAL") {
                maxval = *v;
            }
        }
    } else if (kind == '4' || kind == '5' || kind == '6') {
        const std::optional<int> w = readNumber(bytes, pos);
        const std::optional<int> h = readNumber(bytes, pos);
        if (!w || !h) {
            return std::nullopt;
        }
        img.width = *w;
        img.height = *h;
        if (kind != '4') {
            const std::optional<int> m = readNumber(bytes, pos);
            if (!m) {
                return std::nullopt;
            }
            maxval = *m;
        }
        // P4 has no maxval field, so the initial 255 stands and passes the check below.
        depth = kind == '6' ? 3 : 1;
    } else {
        return std::nullopt;
    }
    // One white-space byte ends the header.
    ++pos;
    // A P7 header that never gave a size or depth still has zeros here and is refused.
    if (maxval != 255 || depth < 1 || depth > 4 || img.width <= 0 || img.height <= 0) {
        return std::nullopt;
    }
    // Depth 2 becomes one channel and depth 4 becomes three.
    img.channels = depth >= 3 ? 3 : 1;
    const size_t count = static_cast<size_t>(img.width) * img.height;
    img.pixels.resize(count * img.channels);
    if (kind == '4') {
        // Each P4 row is padded to whole bytes: a width of 10 takes (10 + 7) / 8 = 2 bytes.
        const size_t rowBytes = (static_cast<size_t>(img.width) + 7) / 8;
        if (bytes.size() < pos + rowBytes * img.height) {
            return std::nullopt;
        }
        for (int y = 0; y < img.height; ++y) {
            for (int x = 0; x < img.width; ++x) {
                const unsigned char byte = static_cast<unsigned char>(bytes[pos + y * rowBytes + x / 8]);
                // The leftmost pixel is the highest bit, and a set bit is black. For x = 10 this
                // tests byte 1 of the row with mask 0x20.
                img.pixels[static_cast<size_t>(y) * img.width + x] = (byte & (0x80 >> (x & 7))) ? 0 : 255;
            }
        }
        return img;
    }
    if (bytes.size() < pos + count * depth) {
        return std::nullopt;
    }
    for (size_t i = 0; i < count; ++i) {
        for (int k = 0; k < img.channels; ++k) {
            // Source and target have different strides when alpha is present. At depth 4, pixel 2
            // is read from byte 8 and stored at byte 6, and the fourth sample is never copied.
            img.pixels[i * img.channels + k] = static_cast<unsigned char>(bytes[pos + i * depth + k]);
        }
    }
    return img;
}

std::optional<PnmImage> readPnmFile(const std::string &path)
{
    return readPnm(readFileBytes(path));
}

PnmImage imageFromBitmap(const SplashBitmap &bitmap)
{
    PnmImage img;
    img.width = bitmap.getWidth();
    img.height = bitmap.getHeight();
    const SplashColorMode mode = bitmap.getMode();
    const bool gray = mode == splashModeMono1 || mode == splashModeMono8;
    img.channels = gray ? 1 : 3;
    img.pixels.resize(static_cast<size_t>(img.width) * img.height * img.channels);
    // A bitmap without data keeps its size but yields zeroed pixels, which means an all-black
    // image.
    if (!bitmap.getDataPtr()) {
        return img;
    }
    std::vector<unsigned char> line(static_cast<size_t>(img.width) * 3);
    for (int y = 0; y < img.height; ++y) {
        unsigned char *out = img.pixels.data() + static_cast<size_t>(y) * img.width * img.channels;
        if (gray) {
            for (int x = 0; x < img.width; ++x) {
                SplashColor p;
                bitmap.getPixel(x, y, p);
                out[x] = p[0];
            }
        } else {
            // The row is written straight into the image, which fits because this branch has 3
            // channels.
            bitmap.getRGBLine(y, out);
        }
    }
    return img;
}

// The test is strict: at threshold 224 a sample of 223 is ink and 224 is not. One dark channel is
// enough, so pure yellow counts because of its blue.
InkBox inkBox(const PnmImage &image, int threshold)
{
    InkBox box;
    // Starting past the right and bottom edges lets the first ink pixel set x0 and y0 through min.
    box.x0 = image.width;
    box.y0 = image.height;
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            const unsigned char *p = image.pixel(x, y);
            bool ink = false;
            for (int k = 0; k < image.channels; ++k) {
                ink = ink || p[k] < threshold;
            }
            if (ink) {
                box.x0 = std::min(box.x0, x);
                box.y0 = std::min(box.y0, y);
                box.x1 = std::max(box.x1, x);
                box.y1 = std::max(box.y1, y);
            }
        }
    }
    // Without ink x1 is still -1; the reset also clears the starting x0 and y0.
    if (box.x1 < 0) {
        box = InkBox();
    }
    return box;
}

PixelComparison comparePixels(const PnmImage &a, const PnmImage &b, int tolerance)
{
    PixelComparison r;
    r.sizesDiffer = a.width != b.width || a.height != b.height;
    const int w = std::min(a.width, b.width);
    const int h = std::min(a.height, b.height);
    // With no common area the shares stay 0, so the result reads as a complete mismatch.
    if (w <= 0 || h <= 0) {
        r.boxDistance = 1 << 30;
        return r;
    }
    const bool sameKind = a.channels == b.channels;
    const PnmImage ca = sameKind ? a : asRGB(a);
    const PnmImage cb = sameKind ? b : asRGB(b);
    // Both directions are needed. If b has a one-pixel black dot on white and a is blank, a's
    // pixels still fall within b's ranges, but the dot lies outside a's.
    r.shareAinB = shareWithin(ca, cb, w, h, tolerance);
    r.shareBinA = shareWithin(cb, ca, w, h, tolerance);
    // The boxes come from the whole images, not the crop, so ink beyond the common area still
    // counts.
    r.boxA = inkBox(a);
    r.boxB = inkBox(b);
    if (r.boxA.empty() != r.boxB.empty()) {
        r.boxDistance = 1 << 30;
    } else if (!r.boxA.empty()) {
        // Boxes [10 10 50 50] and [12 10 50 47] differ by 2, 0, 0 and 3, which gives 3.
        r.boxDistance = std::max({ std::abs(r.boxA.x0 - r.boxB.x0), std::abs(r.boxA.y0 - r.boxB.y0), std::abs(r.boxA.x1 - r.boxB.x1), std::abs(r.boxA.y1 - r.boxB.y1) });
    }
    return r;
}

std::string PixelComparison::describe() const
{
    char text[256];
    std::snprintf(text, sizeof text, "share %.2f%% / %.2f%%, ink boxes [%d %d %d %d] vs [%d %d %d %d] (distance %d)%s", shareAinB * 100, shareBinA * 100, boxA.x0, boxA.y0, boxA.x1, boxA.y1, boxB.x0,
                  boxB.y0, boxB.x1, boxB.y1, boxDistance, sizesDiffer ? ", sizes differ" : "");
    return text;
}

PnmImage renderPageImage(PDFDoc *doc, int page, double dpi)
{
    unsigned char paper[splashMaxColorComps] = { 255, 255, 255, 255, 255, 255, 255, 255 };
    SplashOutputDev dev(splashModeRGB8, 1, false, paper);
    dev.startDoc(doc);
    doc->displayPage(&dev, page, dpi, dpi, 0, false, true, false);
    // The pixels are copied out here, because dev and its bitmap end with this function.
    return imageFromBitmap(*dev.getBitmap());
}

std::optional<PnmImage> mutoolPageImage(const std::string &pdfPath, int page, double dpi)
{
    // The counter gives each call its own output file, also when calls run in parallel threads.
    static std::atomic<int> serial { 0 };
    const std::string out = processTempDir() + "/mutool-page-" + std::to_string(++serial) + ".ppm";
    int status = 0;
    runTool("mutool draw -q -A 8 -r " + std::to_string(dpi) + " -c rgb -o " + shellQuote(out) + " " + shellQuote(pdfPath) + " " + std::to_string(page) + " 2>/dev/null", &status);
    // Success is judged by whether the output decodes, not by status. The file is deleted
    // afterwards in either case.
    std::optional<PnmImage> image = readPnmFile(out);
    std::remove(out.c_str());
    return image;
}
