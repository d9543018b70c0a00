/*
 * Writes rows of pixels as a JPEG stream through libjpeg. init creates the compressor, applies the
 * settings and starts it, writePointers and writeRow feed rows through Private::writeRows, and
 * close finishes the image. On a fatal error libjpeg calls errorExit, which jumps back into the
 * setjmp of the running method; that method sets failed and returns false, and later writes are
 * refused until init starts anew.
 */
#include "base/JpegWriter.h"

#include <csetjmp>
#include <vector>

#include <jpeglib.h>

#include "base/Error.h"

namespace {

struct ErrorManager
{
    // Must stay first: errorExit casts the address of pub back to the whole ErrorManager.
    jpeg_error_mgr pub;
    jmp_buf setjmpBuffer;
};

void outputMessage(j_common_ptr cinfo)
{
    char buffer[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, buffer);
    error(internalError, -1, "{0:s}", buffer);
}

// libjpeg's default would end the process; report and jump back instead.
[[noreturn]] void errorExit(j_common_ptr cinfo)
{
    (*cinfo->err->output_message)(cinfo);
    longjmp(reinterpret_cast<ErrorManager *>(cinfo->err)->setjmpBuffer, 1);
}

} // namespace

struct JpegWriter::Private
{
    bool progressive;
    bool optimize = false;
    int quality;
    Format format;
    jpeg_compress_struct cinfo = {};
    ErrorManager err = {};
    bool created = false;
    // Set after a libjpeg failure: the compressor must not be used again.
    bool failed = false;
    // A member rather than a local of writeRows, so that a longjmp out of libjpeg does not skip
    // its destructor.
    std::vector<unsigned char> invertedRow;

    ~Private()
    {
        if (created) {
            jpeg_destroy_compress(&cinfo);
        }
    }

    int rowBytes() const { return static_cast<int>(cinfo.image_width) * cinfo.input_components; }

    // Writes rows, inverting CMYK into a private buffer first.
    bool writeRows(unsigned char **rows, int count)
    {
        if (!created || failed) {
            return false;
        }
        // Armed anew in each call, because the frame of an earlier setjmp is gone once its method
        // has returned.
        if (setjmp(err.setjmpBuffer)) {
            failed = true;
            return false;
        }
        for (int i = 0; i < count; ++i) {
            JSAMPROW row = rows[i];
            if (format == CMYK) {
                invertedRow.resize(rowBytes());
                for (size_t j = 0; j < invertedRow.size(); ++j) {
                    // Samples are stored inverted, 0 as 255, to go with the marker init requests
                    // for CMYK; the caller's row stays unchanged.
                    invertedRow[j] = 0xff - rows[i][j];
                }
                row = invertedRow.data();
            }
            jpeg_write_scanlines(&cinfo, &row, 1);
        }
        return true;
    }
};

JpegWriter::JpegWriter(int quality, bool progressive, Format format) : priv(std::make_unique<Private>())
{
    priv->quality = quality;
    priv->progressive = progressive;
    priv->format = format;
}

// A quality of -1 lies outside 0 to 100, so init leaves libjpeg's default in place.
JpegWriter::JpegWriter(Format format) : JpegWriter(-1, false, format) { }

JpegWriter::~JpegWriter() = default;

void JpegWriter::setQuality(int quality)
{
    priv->quality = quality;
}

void JpegWriter::setProgressive(bool progressive)
{
    priv->progressive = progressive;
}

void JpegWriter::setOptimize(bool optimize)
{
    priv->optimize = optimize;
}

bool JpegWriter::supportCMYK()
{
    return priv->format == CMYK;
}

bool JpegWriter::init(FILE *f, int width, int height, double hDPI, double vDPI)
{
    // Written as negated ranges so that NaN, which fails every comparison, is rejected too; 65535
    // is the largest value the 16-bit density fields hold.
    if (!(hDPI >= 0 && hDPI <= 65535) || !(vDPI >= 0 && vDPI <= 65535)) {
        error(internalError, -1, "JpegWriter::init: hDPI or vDPI values are invalid {0:f} {1:f}", hDPI, vDPI);
        return false;
    }
    if (priv->created) {
        jpeg_destroy_compress(&priv->cinfo);
        priv->created = false;
    }
    priv->failed = false;

    jpeg_compress_struct &cinfo = priv->cinfo;
    // The handlers must be in place before jpeg_create_compress, which can already fail and report
    // through them.
    cinfo.err = jpeg_std_error(&priv->err.pub);
    priv->err.pub.error_exit = errorExit;
    priv->err.pub.output_message = outputMessage;
    if (setjmp(priv->err.setjmpBuffer)) {
        priv->failed = true;
        return false;
    }
    jpeg_create_compress(&cinfo);
    priv->created = true;

    switch (priv->format) {
    case RGB:
        cinfo.in_color_space = JCS_RGB;
        cinfo.input_components = 3;
        break;
    case GRAY:
        cinfo.in_color_space = JCS_GRAYSCALE;
        cinfo.input_components = 1;
        break;
    case CMYK:
        cinfo.in_color_space = JCS_CMYK;
        cinfo.input_components = 4;
        break;
    default:
        return false;
    }
    // The defaults depend on in_color_space, so it is set first; they also overwrite earlier
    // parameters, so the changes below come after.
    jpeg_set_defaults(&cinfo);
    jpeg_stdio_dest(&cinfo, f);
    cinfo.image_width = width;
    cinfo.image_height = height;
    // Unit 1 means dots per inch; fractions of a DPI are cut off.
    cinfo.density_unit = 1;
    cinfo.X_density = static_cast<UINT16>(hDPI);
    cinfo.Y_density = static_cast<UINT16>(vDPI);
    if (priv->format == CMYK) {
        jpeg_set_colorspace(&cinfo, JCS_YCCK);
        cinfo.write_Adobe_marker = TRUE;
    }
    if (priv->quality >= 0 && priv->quality <= 100) {
        jpeg_set_quality(&cinfo, priv->quality, TRUE);
    }
    if (priv->progressive) {
        jpeg_simple_progression(&cinfo);
    }
    cinfo.optimize_coding = priv->optimize ? TRUE : FALSE;
    jpeg_start_compress(&cinfo, TRUE);
    return true;
}

bool JpegWriter::writePointers(unsigned char **rowPointers, int rowCount)
{
    return priv->writeRows(rowPointers, rowCount);
}

bool JpegWriter::writeRow(unsigned char **row)
{
    return priv->writeRows(row, 1);
}

bool JpegWriter::close()
{
    if (!priv->created || priv->failed) {
        return false;
    }
    if (setjmp(priv->err.setjmpBuffer)) {
        priv->failed = true;
        return false;
    }
    jpeg_finish_compress(&priv->cinfo);
    return true;
}
