/*
 * Streams one image through libpng in a fixed order: init builds the libpng structures and writes
 * the header chunks, the row methods write pixels all at once or one row at a time, and close
 * writes the end. Profile settings are only stored until init uses them. A fatal libpng error
 * jumps back into the method that made the call, so the writing methods set their own jump target
 * first. After such a jump a shared flag makes later writes and close fail without entering libpng
 * again.
 */
#include "base/PNGWriter.h"

#include <csetjmp>
#include <cstring>
#include <string>
#include <vector>

#include <png.h>

#include "base/Error.h"

struct PNGWriter::Private
{
    explicit Private(Format formatA) : format(formatA) { }
    // png_destroy_write_struct accepts null handles, so this also works when init never ran or
    // stopped early.
    ~Private() { png_destroy_write_struct(&png, &info); }

    Format format;
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::vector<unsigned char> iccData;
    std::string iccName;
    bool hasICCProfile = false;
    bool sRGBProfile = false;
    // Set once libpng has failed: its state is undefined from then on.
    bool failed = false;
};

namespace {

// libpng reports fatal errors through this function, which must not return;
// the jump lands in the operation that called into libpng, which then reports
// its own message and fails.
[[noreturn]] void pngError(png_structp png, png_const_charp message)
{
    error(internalError, -1, "libpng: {0:s}", message);
    png_longjmp(png, 1);
}

void pngWarning(png_structp /*png*/, png_const_charp message)
{
    // Returning lets libpng carry on after a warning.
    error(internalError, -1, "libpng: {0:s}", message);
}

} // namespace

PNGWriter::PNGWriter(Format format) : priv(std::make_unique<Private>(format)) { }

PNGWriter::~PNGWriter() = default;

void PNGWriter::setICCProfile(const char *name, unsigned char *data, int size)
{
    priv->iccName = name ? name : "";
    // A negative size gives an empty profile.
    priv->iccData.assign(data, data + (size > 0 ? size : 0));
    priv->hasICCProfile = true;
}

void PNGWriter::setSRGBProfile()
{
    priv->sRGBProfile = true;
}

bool PNGWriter::init(FILE *f, int width, int height, double hDPI, double vDPI)
{
    const double maxPixelsPerMeter = 4294967295.0;
    // The form !(x >= 0) rejects NaN along with negative values; the upper bound keeps the casts
    // to 32 bits below in range.
    if (!(hDPI >= 0) || !(vDPI >= 0) || hDPI / 0.0254 > maxPixelsPerMeter || vDPI / 0.0254 > maxPixelsPerMeter) {
        error(internalError, -1, "PNGWriter::init: hDPI or vDPI values are invalid {0:f} {1:f}", hDPI, vDPI);
        return false;
    }

    // A library that does not match the version of the header makes this return null.
    priv->png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, pngError, pngWarning);
    if (!priv->png) {
        error(internalError, -1, "png_create_write_struct failed");
        return false;
    }
    priv->info = png_create_info_struct(priv->png);
    if (!priv->info) {
        error(internalError, -1, "png_create_info_struct failed");
        return false;
    }

    png_structp png = priv->png;
    png_infop info = priv->info;
    if (setjmp(png_jmpbuf(png))) {
        priv->failed = true;
        error(internalError, -1, "png_jmpbuf failed");
        return false;
    }
    png_init_io(png, f);

    // Setting the target again only changes which message a failure from here on reports.
    if (setjmp(png_jmpbuf(png))) {
        priv->failed = true;
        error(internalError, -1, "Error during writing header");
        return false;
    }
    png_set_compression_level(png, 9);

    int bitDepth = 8;
    int colorType = PNG_COLOR_TYPE_RGB;
    switch (priv->format) {
    case RGB:
        break;
    case RGBA:
        colorType = PNG_COLOR_TYPE_RGB_ALPHA;
        break;
    case GRAY:
        colorType = PNG_COLOR_TYPE_GRAY;
        break;
    case MONOCHROME:
        bitDepth = 1;
        colorType = PNG_COLOR_TYPE_GRAY;
        break;
    case RGB48:
        bitDepth = 16;
        break;
    }
    png_set_IHDR(png, info, width, height, bitDepth, colorType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // pHYs stores whole pixels per metre: 300 dpi / 0.0254 is about 11811.02, stored as 11811.
    png_set_pHYs(png, info, static_cast<png_uint_32>(hDPI / 0.0254), static_cast<png_uint_32>(vDPI / 0.0254), PNG_RESOLUTION_METER);
    // The file gets one colour description: the ICC profile wins when both were set.
    if (priv->hasICCProfile) {
        png_set_iCCP(png, info, priv->iccName.c_str(), PNG_COMPRESSION_TYPE_BASE, priv->iccData.data(), static_cast<png_uint_32>(priv->iccData.size()));
    } else if (priv->sRGBProfile) {
        png_set_sRGB(png, info, PNG_sRGB_INTENT_RELATIVE);
    }

    if (setjmp(png_jmpbuf(png))) {
        priv->failed = true;
        error(internalError, -1, "error during writing png info bytes");
        return false;
    }
    png_write_info(png, info);
    return true;
}

bool PNGWriter::writePointers(unsigned char **rowPointers, int /*rowCount*/)
{
    if (!priv->png || priv->failed) {
        return false;
    }
    if (setjmp(png_jmpbuf(priv->png))) {
        priv->failed = true;
        error(internalError, -1, "Error during writing bytes");
        return false;
    }
    // libpng takes the row count from the header, so rowPointers needs an entry for each of the
    // height rows given to init.
    png_write_image(priv->png, rowPointers);
    return true;
}

bool PNGWriter::writeRow(unsigned char **row)
{
    if (!priv->png || priv->failed) {
        return false;
    }
    if (setjmp(png_jmpbuf(priv->png))) {
        priv->failed = true;
        error(internalError, -1, "error during png row write");
        return false;
    }
    png_write_rows(priv->png, row, 1);
    return true;
}

bool PNGWriter::close()
{
    if (!priv->png || priv->failed) {
        return false;
    }
    if (setjmp(png_jmpbuf(priv->png))) {
        priv->failed = true;
        error(internalError, -1, "Error during end of write");
        return false;
    }
    // All rows must have been written by now; the stream stays open for the caller.
    png_write_end(priv->png, priv->info);
    return true;
}
