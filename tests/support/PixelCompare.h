#pragma once

#include <optional>
#include <string>
#include <vector>

class PDFDoc;
class SplashBitmap;

// Image comparison of the rendering checks against an independent renderer:
// the share of pixels that agree up to anti-aliasing and sub-pixel placement,
// and the boxes of inked pixels.

// An 8-bit image of 1 (gray) or 3 (RGB) interleaved channels, top row first.
struct PnmImage
{
    int width = 0;
    int height = 0;
    int channels = 0;
    std::vector<unsigned char> pixels;

    bool empty() const { return width <= 0 || height <= 0; }
    const unsigned char *pixel(int x, int y) const { return pixels.data() + (static_cast<size_t>(y) * width + x) * channels; }
};

// P4, P5 and P6 files with maxval 255 (P4 bits become 0 / 255 gray) and P7
// files of depth 1 or 3 (or 2 and 4, whose alpha channel is dropped); none
// for anything else or truncated data.
std::optional<PnmImage> readPnm(const std::string &bytes);
std::optional<PnmImage> readPnmFile(const std::string &path);

// The bitmap's colour as gray (Mono1, Mono8) or RGB (the other modes,
// CMYK converted); alpha is ignored.
PnmImage imageFromBitmap(const SplashBitmap &bitmap);

// Inclusive pixel box; empty when no pixel qualifies.
struct InkBox
{
    int x0 = 0, y0 = 0, x1 = -1, y1 = -1;
    bool empty() const { return x1 < x0 || y1 < y0; }
};

// The box of pixels of which some channel is below threshold.
InkBox inkBox(const PnmImage &image, int threshold = 224);

struct PixelComparison
{
    // Share of a's pixels whose every channel lies within the tolerance of
    // the range of that channel over b's 3x3 neighbourhood, and the reverse.
    double shareAinB = 0;
    double shareBinA = 0;
    InkBox boxA, boxB;
    // Largest difference of corresponding box edges; 0 for two empty
    // boxes, a large value when only one is empty.
    int boxDistance = 0;
    bool sizesDiffer = false;

    double share() const { return shareAinB < shareBinA ? shareAinB : shareBinA; }
    std::string describe() const;
};

// Compares on the common area (sizes may differ by a rounding pixel, which
// sizesDiffer reports); gray and RGB images compare with gray repeated.
PixelComparison comparePixels(const PnmImage &a, const PnmImage &b, int tolerance = 16);

// Our rendering of page n (1-based) at dpi through the raster device: RGB8 on
// white paper, crop box, as the frontend draws it.
PnmImage renderPageImage(PDFDoc *doc, int page, double dpi);

// `mutool draw -A 8` of page n at dpi in RGB; none when mutool fails.
std::optional<PnmImage> mutoolPageImage(const std::string &pdfPath, int page, double dpi);
