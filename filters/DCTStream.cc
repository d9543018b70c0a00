/*
 * Decodes JPEG data through libjpeg and hands out the samples row by row. reset finds the start
 * marker, reads the header, picks the colour space and starts decompression; getChars then copies
 * from the span between current and limit, which readRow refills. Every libjpeg call that can fail
 * while decoding goes through a guarded function, because a fatal error comes back by longjmp.
 * getImageParams may run the reset early, and primed lets the next reset reuse that work.
 */
#include "filters/DCTStream.h"

#include <algorithm>
#include <cstring>

#include <jerror.h>

#include "base/Error.h"
#include "filters/PSFilter.h"
#include "syntax/Dict.h"

namespace {

// Equals libjpeg's own JPEG_MAX_DIMENSION, so a dictionary size accepted by dictDimension also
// fits libjpeg.
constexpr int maxDimension = 65500;

// A fatal libjpeg error jumps back to the guarded call that was running. The
// one exception is an image dimension above libjpeg's limit when the stream
// dictionary supplies both dimensions: those replace the image's and libjpeg
// goes on.
void errorExit(j_common_ptr cinfo)
{
    // The cast relies on pub being at the start of ErrorManager, since libjpeg only knows the
    // address of pub.
    auto *err = reinterpret_cast<DCTStream::ErrorManager *>(cinfo->err);
    if (cinfo->err->msg_code == JERR_IMAGE_TOO_BIG && cinfo->is_decompressor && err->dictWidth > 0 && err->dictHeight > 0) {
        auto *dinfo = reinterpret_cast<j_decompress_ptr>(cinfo);
        if (dinfo->image_width > static_cast<JDIMENSION>(maxDimension) || dinfo->image_height > static_cast<JDIMENSION>(maxDimension)) {
            dinfo->image_width = static_cast<JDIMENSION>(err->dictWidth);
            dinfo->image_height = static_cast<JDIMENSION>(err->dictHeight);
            return;
        }
    }
    // error_exit must not return to libjpeg in the ordinary case. The target is valid only while
    // the guarded function that set it is still running.
    std::longjmp(err->jumpTarget, 1);
}

void initSource(j_decompress_ptr) { }

void termSource(j_decompress_ptr) { }

// One byte per refill, so that libjpeg never reads past the end of the JPEG
// data (inline images continue in the content stream). The start-of-image
// marker, consumed while searching for it, is supplied first. At the end of
// the data an end-of-image marker is inserted, as libjpeg's own sources do,
// so a truncated image is completed the way libjpeg completes it.
boolean fillInputBuffer(j_decompress_ptr cinfo)
{
    auto *src = reinterpret_cast<DCTStream::SourceManager *>(cinfo->src);
    int c;
    if (src->markerBytesSupplied < 2) {
        c = src->markerBytesSupplied == 0 ? 0xff : 0xd8;
        ++src->markerBytesSupplied;
    } else {
        c = src->stream->getChar();
    }
    if (c == EOF) {
        WARNMS(cinfo, JWRN_JPEG_EOF);
        src->buffer[0] = 0xff;
        src->buffer[1] = JPEG_EOI;
        src->pub.bytes_in_buffer = 2;
    } else {
        src->buffer[0] = static_cast<JOCTET>(c);
        src->pub.bytes_in_buffer = 1;
    }
    src->pub.next_input_byte = src->buffer;
    return TRUE;
}

void skipInputData(j_decompress_ptr cinfo, long count)
{
    if (count <= 0) {
        return;
    }
    jpeg_source_mgr *src = cinfo->src;
    size_t n = static_cast<size_t>(count);
    // Each refill adds one or two bytes, even at the end of the data, so the loop ends. With count
    // 3 and one byte buffered, n goes 3, 2, 1 over two refills, and the last byte is skipped
    // below.
    while (n > src->bytes_in_buffer) {
        n -= src->bytes_in_buffer;
        fillInputBuffer(cinfo);
    }
    src->next_input_byte += n;
    src->bytes_in_buffer -= n;
}

// The guarded calls: each sets the jump target and makes one libjpeg call.
// They hold no objects with destructors, so the jump skips nothing.

bool guardedCreate(j_decompress_ptr cinfo, DCTStream::ErrorManager *err)
{
    if (setjmp(err->jumpTarget)) {
        return false;
    }
    jpeg_create_decompress(cinfo);
    return true;
}

bool guardedReadHeader(j_decompress_ptr cinfo, DCTStream::ErrorManager *err)
{
    if (setjmp(err->jumpTarget)) {
        return false;
    }
    return jpeg_read_header(cinfo, TRUE) == JPEG_HEADER_OK;
}

JSAMPARRAY guardedStart(j_decompress_ptr cinfo, DCTStream::ErrorManager *err)
{
    if (setjmp(err->jumpTarget)) {
        return nullptr;
    }
    if (!jpeg_start_decompress(cinfo)) {
        return nullptr;
    }
    const JDIMENSION rowSize = cinfo->output_width * static_cast<JDIMENSION>(cinfo->output_components);
    // The row comes from libjpeg's image pool and is released with the decompressor, so nobody
    // frees it separately. An RGB image 100 pixels wide needs 300 samples.
    return (*cinfo->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE, rowSize, 1);
}

JDIMENSION guardedReadScanline(j_decompress_ptr cinfo, DCTStream::ErrorManager *err, JSAMPARRAY rows)
{
    if (setjmp(err->jumpTarget)) {
        // 0 can only mean failure here, as the source never suspends and readRow has already
        // checked that rows remain.
        return 0;
    }
    return jpeg_read_scanlines(cinfo, rows, 1);
}

int dictDimension(Dict *dict, const char *key, int recursion)
{
    const Object value = dict->lookup(key, recursion);
    if (value.isInt() && value.getInt() >= 1 && value.getInt() <= maxDimension) {
        return value.getInt();
    }
    // 0 marks a missing or unusable size; errorExit replaces the image's size only when both
    // values are positive.
    return 0;
}

} // namespace

DCTStream::DCTStream(Stream *sourceA, int colorTransformA, Dict *dict, int recursion)
    : FilterStream(sourceA), colorTransformParam(colorTransformA), colorTransform(colorTransformA)
{
    std::memset(&decompressor, 0, sizeof(decompressor));
    std::memset(&errorHandler, 0, sizeof(errorHandler));
    std::memset(&sourceManager, 0, sizeof(sourceManager));
    if (dict) {
        errorHandler.dictWidth = dictDimension(dict, "Width", recursion);
        errorHandler.dictHeight = dictDimension(dict, "Height", recursion);
    }
    setUpDecompressor();
}

DCTStream::~DCTStream()
{
    destroyDecompressor();
    delete source;
}

bool DCTStream::setUpDecompressor()
{
    // The error manager must be in place before guardedCreate, as creation can itself fail.
    // jpeg_std_error installs the default handlers, so error_exit is overridden after it.
    decompressor.err = jpeg_std_error(&errorHandler.pub);
    errorHandler.pub.error_exit = errorExit;

    sourceManager.pub.init_source = initSource;
    sourceManager.pub.fill_input_buffer = fillInputBuffer;
    sourceManager.pub.skip_input_data = skipInputData;
    sourceManager.pub.resync_to_restart = jpeg_resync_to_restart;
    sourceManager.pub.term_source = termSource;
    sourceManager.pub.next_input_byte = nullptr;
    sourceManager.pub.bytes_in_buffer = 0;
    sourceManager.stream = source;
    sourceManager.markerBytesSupplied = 0;

    current = limit = nullptr;
    rowBuffer = nullptr;
    decompressing = false;
    decompressorUsed = false;
    decompressorCreated = guardedCreate(&decompressor, &errorHandler);
    if (!decompressorCreated) {
        jpeg_destroy_decompress(&decompressor);
        return false;
    }
    // Set only now because jpeg_create_decompress zeroes the structure apart from a few fields
    // such as err, and would wipe an earlier src.
    decompressor.src = &sourceManager.pub;
    return true;
}

void DCTStream::destroyDecompressor()
{
    if (decompressorCreated) {
        jpeg_destroy_decompress(&decompressor);
        decompressorCreated = false;
    }
    rowBuffer = nullptr;
    current = limit = nullptr;
    decompressing = false;
}

bool DCTStream::reset()
{
    // getImageParams has already read the header and started decompression. Resetting again would
    // repeat that work, so its result is returned once and the flag dropped.
    if (primed) {
        primed = false;
        return primedResult;
    }
    headerRead = false;
    const bool sourceOk = source->reset();
    // A used decompressor may have stopped anywhere, even in a fatal error, so it is rebuilt. This
    // also sets markerBytesSupplied back to 0, so that the start marker is supplied again.
    if (decompressorUsed || !decompressorCreated) {
        destroyDecompressor();
        if (!setUpDecompressor()) {
            return false;
        }
    }
    current = limit = nullptr;
    if (!findStartOfImage()) {
        error(syntaxError, -1, "Could not find start of jpeg data");
        return false;
    }
    decompressorUsed = true;
    // A header libjpeg cannot use gives no rows; the reset says so.
    if (!guardedReadHeader(&decompressor, &errorHandler)) {
        return false;
    }
    headerRead = true;
    // Has to come after the header, which supplies the markers and components, and before
    // guardedStart, which fixes the conversion.
    chooseColorSpace();
    rowBuffer = guardedStart(&decompressor, &errorHandler);
    if (!rowBuffer) {
        return false;
    }
    decompressing = true;
    return sourceOk;
}

void DCTStream::close()
{
    primed = false;
    FilterStream::close();
}

// A 0xFF directly followed by 0xD8; further 0xFF bytes before the 0xD8 are
// fill bytes of the marker.
bool DCTStream::findStartOfImage()
{
    int c = source->getChar();
    while (c != EOF) {
        if (c == 0xff) {
            c = source->getChar();
            if (c == 0xd8) {
                return true;
            }
            continue;
        }
        c = source->getChar();
    }
    return false;
}

void DCTStream::chooseColorSpace()
{
    // An Adobe marker outranks the parameter, and -1 means none was given. Three components then
    // count as YCbCr unless there is no JFIF marker and their ids spell R, G, B; four count as
    // plain CMYK.
    if (decompressor.saw_Adobe_marker) {
        colorTransform = decompressor.Adobe_transform;
    } else if (colorTransformParam == -1) {
        colorTransform = 0;
        if (decompressor.num_components == 3) {
            colorTransform = 1;
            if (!decompressor.saw_JFIF_marker && decompressor.comps_in_scan >= 3 && decompressor.cur_comp_info[0]->component_id == 'R'
                && decompressor.cur_comp_info[1]->component_id == 'G' && decompressor.cur_comp_info[2]->component_id == 'B') {
                colorTransform = 0;
            }
        }
    } else {
        colorTransform = colorTransformParam;
    }
    if (decompressor.num_components == 3) {
        decompressor.jpeg_color_space = colorTransform ? JCS_YCbCr : JCS_RGB;
    } else if (decompressor.num_components == 4) {
        decompressor.jpeg_color_space = colorTransform ? JCS_YCCK : JCS_CMYK;
    }
}

bool DCTStream::readRow()
{
    // Once rows are being taken the stream is no longer at its start, so the next reset must be a
    // real one.
    primed = false;
    if (!decompressing || decompressor.output_scanline >= decompressor.output_height) {
        return false;
    }
    // After a fatal error libjpeg must not be called again before the next
    // reset.
    if (guardedReadScanline(&decompressor, &errorHandler, rowBuffer) == 0) {
        decompressing = false;
        return false;
    }
    current = rowBuffer[0];
    limit = current + static_cast<size_t>(decompressor.output_width) * static_cast<size_t>(decompressor.output_components);
    return true;
}

void DCTStream::getImageParams(int *bitsPerComponent, ImageColorKind *colorKind, bool *hasAlpha)
{
    *hasAlpha = false;
    // A header that failed to parse leaves decompressorUsed set, so it is not tried again here.
    if (!headerRead && !decompressorUsed) {
        primedResult = reset();
        primed = true;
    }
    if (!headerRead) {
        // Without a header the depth and colour kind keep the caller's values.
        return;
    }
    *bitsPerComponent = 8;
    switch (decompressor.num_components) {
    case 1:
        *colorKind = imageColorGray;
        break;
    case 3:
        *colorKind = imageColorRGB;
        break;
    case 4:
        *colorKind = imageColorCMYK;
        break;
    default:
        break;
    }
}

int DCTStream::getChars(int nChars, unsigned char *buffer)
{
    int copied = 0;
    while (copied < nChars && (current < limit || readRow())) {
        // Takes what is left of the row or of the request, whichever is smaller. With 300-sample
        // rows, a request for 500 copies 300 and then 200, leaving 100 for the next call.
        const int count = static_cast<int>(std::min<std::ptrdiff_t>(nChars - copied, limit - current));
        std::memcpy(buffer + copied, current, count);
        current += count;
        copied += count;
    }
    // A count below nChars means that the rows ran out or decoding failed.
    return copied;
}

std::optional<std::string> DCTStream::getPSFilter(int psLevel, const char *indent)
{
    if (psLevel < 2) {
        return std::nullopt;
    }
    return appendPSFilter(source, psLevel, indent, "<< >> /DCTDecode filter\n");
}

bool DCTStream::holdsBinaryData(bool /*last*/)
{
    return source->holdsBinaryData(true);
}
