/*
 * Turns a PNG or JPEG file into an image XObject of a PDF document. The embed overloads read the
 * whole file into memory, choose a format by its first bytes and pass the bytes to an embedder,
 * which adds the streams through the XRef. PNG data is decoded by libpng, split into colour and
 * alpha samples and deflated again, with the alpha becoming a soft mask. JPEG data is stored as it
 * is, and libjpeg reads only its header to fill in the dictionary. Both libraries leave by longjmp
 * on an error, so the decoding calls sit in small functions with their own setjmp.
 */
#include "forms/ImageEmbeddingUtils.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <jpeglib.h>
#include <png.h>
#include <zlib.h>

#include "base/Error.h"
#include "base/GooFile.h"
#include "base/Memory.h"
#include "base/Numbers.h"
#include "syntax/Array.h"
#include "syntax/Dict.h"
#include "syntax/XRef.h"

namespace ImageEmbeddingUtils {

ImageEmbedder::~ImageEmbedder() = default;

namespace {

// Largest value of a 32-bit int. Sizes are cast to int for gmallocnOrNull and GooFile::read, so
// they are held to this limit for the cast to keep their value.
constexpr long long maxImageBytes = 0x7fffffffLL;

// Pairs buffers from gmallocnOrNull with free, so the early returns below need no cleanup of their
// own.
struct FreeDeleter
{
    void operator()(void *p) const { std::free(p); }
};
using Buffer = std::unique_ptr<unsigned char, FreeDeleter>;

// The caller has to hand the returned dictionary to addFlateStream or addStreamObject, or dispose
// of it.
Dict *makeImageXObjectDict(XRef *xref, const char *colorSpace, int width, int height, int bitsPerComponent)
{
    auto *dict = new Dict(xref);
    dict->add("Type", Object(objName, "XObject"));
    dict->add("Subtype", Object(objName, "Image"));
    dict->add("ColorSpace", Object(objName, colorSpace));
    dict->add("Width", Object(width));
    dict->add("Height", Object(height));
    dict->add("BitsPerComponent", Object(bitsPerComponent));
    return dict;
}

// Deflates length bytes into a new stream object with dict; invalid when
// memory runs out.
Ref addFlateStream(XRef *xref, Dict *dict, const unsigned char *data, long long length)
{
    // The bound covers the worst case, so compress2 has room whatever the data looks like. For a
    // length just under maxImageBytes the bound exceeds the limit, and the data is refused.
    uLongf size = compressBound(static_cast<uLong>(length));
    // The clamp only keeps the cast to int in range; the real size is tested in the next
    // condition, before anything is written to the buffer.
    Buffer packed(static_cast<unsigned char *>(gmallocnOrNull(static_cast<int>(std::min<unsigned long long>(size, maxImageBytes)), 1)));
    if (!packed || size > static_cast<uLongf>(maxImageBytes) || compress2(packed.get(), &size, data, static_cast<uLong>(length), Z_DEFAULT_COMPRESSION) != Z_OK) {
        error(internalError, -1, "Couldn't compress the image data");
        // dict was handed over by the caller, so the failure path disposes of it here.
        Object discarded(dict);
        return Ref::INVALID();
    }
    // compress2 has replaced size with the number of bytes it wrote, so only the used front of the
    // buffer is copied.
    std::vector<char> bytes(reinterpret_cast<const char *>(packed.get()), reinterpret_cast<const char *>(packed.get()) + size);
    return xref->addStreamObject(dict, std::move(bytes), StreamCompression::flateCompressed);
}

// ---------------------------------------------------------------- PNG

struct PngReader
{
    // Borrowed, so the file's buffer must outlive the reader. position + remaining stays equal to
    // the file length.
    const unsigned char *bytes;
    size_t position;
    size_t remaining;
};

// libpng expects exactly length bytes, as the callback has no way to return a short count.
void pngRead(png_structp png, png_bytep out, png_size_t length)
{
    auto *reader = static_cast<PngReader *>(png_get_io_ptr(png));
    if (length > reader->remaining) {
        // A truncated file: libpng must not go on with bytes it never got.
        png_error(png, "the file ends early");
    }
    std::memcpy(out, reader->bytes + reader->position, length);
    reader->position += length;
    reader->remaining -= length;
}

// An error handler must not return to libpng, so control jumps to the setjmp in pngReadHeader or
// pngReadImage.
void pngError(png_structp png, png_const_charp message)
{
    error(internalError, -1, "libpng: {0:s}", message ? message : "");
    png_longjmp(png, 1);
}

void pngWarning(png_structp /*png*/, png_const_charp message)
{
    error(syntaxWarning, -1, "libpng: {0:s}", message ? message : "");
}

// The header and the transforms to 8 or 16 bits per sample; false after a
// libpng error. Only trivially destructible locals live here, as libpng
// leaves by longjmp.
bool pngReadHeader(png_structp png, png_infop info)
{
    if (setjmp(png_jmpbuf(png))) {
        return false;
    }
    png_read_info(png, info);
    const int colorType = png_get_color_type(png, info);
    const int bitDepth = png_get_bit_depth(png, info);
    if (colorType == PNG_COLOR_TYPE_PALETTE) {
        png_set_palette_to_rgb(png);
    }
    // Expanding also scales the values: a 1-bit sample of 1 becomes 255. png_set_packing alone
    // would leave it at 1, nearly black.
    if (colorType == PNG_COLOR_TYPE_GRAY && bitDepth < 8) {
        png_set_expand_gray_1_2_4_to_8(png);
    }
    // A transparent colour or palette alpha becomes a real alpha channel, which embedImage can
    // split off as the soft mask.
    if (png_get_valid(png, info, PNG_INFO_tRNS)) {
        png_set_tRNS_to_alpha(png);
    }
    if (bitDepth < 8) {
        png_set_packing(png);
    }
    png_set_interlace_handling(png);
    // Updates info to describe the transformed rows, so the transforms must be requested before
    // this call. A 4-bit palette image with tRNS then reports 8 bits and 4 channels, the values
    // that create and embedImage work with.
    png_read_update_info(png, info);
    return true;
}

// Decodes every row (all passes of an interlaced file) into rows.
bool pngReadImage(png_structp png, png_bytepp rows)
{
    // The jump target from pngReadHeader became invalid when that function returned, so a new one
    // is set here.
    if (setjmp(png_jmpbuf(png))) {
        return false;
    }
    png_read_image(png, rows);
    return true;
}

class PngEmbedder : public ImageEmbedder
{
public:
    static std::unique_ptr<PngEmbedder> create(const unsigned char *bytes, size_t length);
    // create builds the object only once both structures exist, so they are freed here on every
    // later path, including a failed header.
    ~PngEmbedder() override { png_destroy_read_struct(&m_png, &m_info, nullptr); }
    Ref embedImage(XRef *xref) override;

private:
    // The size is known only after the header has been read, so it starts as 0 x 0 and create
    // fills it in.
    PngEmbedder(png_structp png, png_infop info, const unsigned char *bytes, size_t length) : ImageEmbedder(0, 0), m_png(png), m_info(info), m_reader { bytes, 0, length } { }

    png_structp m_png;
    png_infop m_info;
    PngReader m_reader;
    int m_type = 0;
    bool m_hasAlpha = false;
    int m_nComponents = 0;
    int m_nWithoutAlpha = 0;
    int m_bitDepth = 0;
    int m_byteDepth = 0;
};

// Reads the header and records the layout of the decoded rows. The bytes are not copied and are
// read again in embedImage, so they must stay valid until then.
std::unique_ptr<PngEmbedder> PngEmbedder::create(const unsigned char *bytes, size_t length)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, pngError, pngWarning);
    if (!png) {
        error(internalError, -1, "Couldn't load PNG. png_create_read_struct() failed");
        return nullptr;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        error(internalError, -1, "Couldn't load PNG. png_create_info_struct() failed");
        png_destroy_read_struct(&png, nullptr, nullptr);
        return nullptr;
    }
    // From here the embedder owns png and info, so the returns below must not destroy them by
    // hand.
    std::unique_ptr<PngEmbedder> embedder(new PngEmbedder(png, info, bytes, length));
    // libpng keeps the address of m_reader. It stays valid because the embedder lives on the heap
    // and only the unique_ptr moves.
    png_set_read_fn(png, &embedder->m_reader, pngRead);
    if (!pngReadHeader(png, info)) {
        error(internalError, -1, "Couldn't load PNG. Failed to set up error handling for reading PNG");
        return nullptr;
    }
    const int depth = png_get_bit_depth(png, info);
    if (depth != 8 && depth != 16) {
        error(internalError, -1, "Couldn't load PNG. Fixing bit depth failed");
        return nullptr;
    }
    embedder->m_width = static_cast<int>(std::min<png_uint_32>(png_get_image_width(png, info), 0x7fffffff));
    embedder->m_height = static_cast<int>(std::min<png_uint_32>(png_get_image_height(png, info), 0x7fffffff));
    embedder->m_type = png_get_color_type(png, info);
    embedder->m_hasAlpha = (embedder->m_type & PNG_COLOR_MASK_ALPHA) != 0;
    embedder->m_nComponents = png_get_channels(png, info);
    // RGBA gives 4 - 1 = 3 colour components, grey with alpha 2 - 1 = 1.
    embedder->m_nWithoutAlpha = embedder->m_nComponents - (embedder->m_hasAlpha ? 1 : 0);
    embedder->m_bitDepth = depth;
    embedder->m_byteDepth = depth / 8;
    return embedder;
}

// Decodes the whole image, separates colour from alpha, then adds the mask and the image. For 100
// x 50 pixels of 16-bit RGBA, sampleBytes is 10000, colorBytes 30000, rowBytes 800 and imageBytes
// 40000.
Ref PngEmbedder::embedImage(XRef *xref)
{
    long long pixels, sampleBytes, colorBytes, rowBytes, imageBytes;
    if (multiplyOverflows<long long>(m_width, m_height, &pixels) || multiplyOverflows<long long>(pixels, m_byteDepth, &sampleBytes) || sampleBytes > maxImageBytes) {
        error(ioError, -1, "PngEmbedder::embedImage: width * height * m_byteDepth overflows Goffset");
        return Ref::INVALID();
    }
    if (multiplyOverflows<long long>(sampleBytes, m_nWithoutAlpha, &colorBytes) || colorBytes > maxImageBytes) {
        error(ioError, -1, "PngEmbedder::embedImage: width * height * m_byteDepth * m_nWithoutAlpha overflows Goffset");
        return Ref::INVALID();
    }
    const long long pixelBytes = static_cast<long long>(m_nComponents) * m_byteDepth;
    rowBytes = static_cast<long long>(png_get_rowbytes(m_png, m_info));
    // A zero width or height passes the product checks above, so it is refused here. Comparing
    // rowBytes with pixelBytes * m_width ensures that the splitting loop stays inside each row.
    if (m_width <= 0 || m_height <= 0 || m_nWithoutAlpha <= 0 || rowBytes < pixelBytes * m_width || multiplyOverflows(rowBytes, static_cast<long long>(m_height), &imageBytes) || imageBytes > maxImageBytes) {
        error(ioError, -1, "PngEmbedder::embedImage: the image is too large");
        return Ref::INVALID();
    }

    Buffer image(static_cast<unsigned char *>(gmallocnOrNull(static_cast<int>(imageBytes), 1)));
    // The nothrow form returns null when memory runs out, so this allocation is covered by the
    // same test as the others.
    std::unique_ptr<png_bytep[]> rows(new (std::nothrow) png_bytep[static_cast<size_t>(m_height)]);
    Buffer colors(static_cast<unsigned char *>(gmallocnOrNull(static_cast<int>(colorBytes), 1)));
    Buffer alpha(m_hasAlpha ? static_cast<unsigned char *>(gmallocnOrNull(static_cast<int>(sampleBytes), 1)) : nullptr);
    if (!image || !rows || !colors || (m_hasAlpha && !alpha)) {
        error(internalError, -1, "Couldn't load PNG: not enough memory for {0:d} x {1:d} pixels", m_width, m_height);
        return Ref::INVALID();
    }
    // The whole image is kept in memory because later passes of an interlaced file fill in pixels
    // between those of earlier passes.
    for (int y = 0; y < m_height; ++y) {
        rows[static_cast<size_t>(y)] = image.get() + static_cast<size_t>(rowBytes) * static_cast<size_t>(y);
    }
    if (!pngReadImage(m_png, rows.get())) {
        error(internalError, -1, "Couldn't load PNG: the image data cannot be decoded");
        return Ref::INVALID();
    }

    const size_t colorSize = static_cast<size_t>(m_nWithoutAlpha) * static_cast<size_t>(m_byteDepth);
    const size_t alphaSize = static_cast<size_t>(m_byteDepth);
    unsigned char *colorOut = colors.get(), *alphaOut = alpha.get();
    for (int y = 0; y < m_height; ++y) {
        const unsigned char *in = rows[static_cast<size_t>(y)];
        for (int x = 0; x < m_width; ++x) {
            // Copying bytes is enough for 16-bit samples too, as both PNG and PDF store them high
            // byte first.
            std::memcpy(colorOut, in, colorSize);
            colorOut += colorSize;
            in += colorSize;
            if (m_hasAlpha) {
                std::memcpy(alphaOut, in, alphaSize);
                alphaOut += alphaSize;
                in += alphaSize;
            }
        }
    }
    // Freed before compression to lower the peak memory use. The pointers in rows must not be used
    // after this.
    image.reset();

    const char *colorSpace = m_nWithoutAlpha == 1 ? "DeviceGray" : "DeviceRGB";
    Dict *dict = makeImageXObjectDict(xref, colorSpace, m_width, m_height, m_bitDepth);
    Ref maskRef = Ref::INVALID();
    if (m_hasAlpha) {
        Dict *maskDict = makeImageXObjectDict(xref, "DeviceGray", m_width, m_height, m_bitDepth);
        // The mask is added first because the image dictionary needs its reference.
        maskRef = addFlateStream(xref, maskDict, alpha.get(), sampleBytes);
        if (maskRef == Ref::INVALID()) {
            // addFlateStream has disposed of maskDict, but dict was not handed over yet.
            Object discarded(dict);
            return Ref::INVALID();
        }
        dict->add("SMask", Object(maskRef));
    }
    const Ref imageRef = addFlateStream(xref, dict, colors.get(), colorBytes);
    // The mask is already in the document, but the image that would refer to it is not, so it is
    // taken out again.
    if (imageRef == Ref::INVALID() && maskRef != Ref::INVALID()) {
        xref->removeIndirectObject(maskRef);
    }
    return imageRef;
}

// ---------------------------------------------------------------- JPEG

struct JpegErrorManager
{
    // Must stay the first member: jpegErrorExit gets a pointer to pub and casts it back to the
    // whole struct.
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

// Replaces libjpeg's default handler, which ends the process.
void jpegErrorExit(j_common_ptr cinfo)
{
    char message[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, message);
    error(internalError, -1, "libjpeg: {0:s}", message);
    std::longjmp(reinterpret_cast<JpegErrorManager *>(cinfo->err)->jump, 1);
}

void jpegOutputMessage(j_common_ptr cinfo)
{
    char message[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, message);
    error(syntaxWarning, -1, "libjpeg: {0:s}", message);
}

struct JpegHeader
{
    int width = 0;
    int height = 0;
    int components = 0;
    bool adobe = false;
};

// Reads only the header: nothing image-sized is allocated, whatever size
// the file claims.
bool readJpegHeader(const unsigned char *bytes, size_t length, JpegHeader *header)
{
    jpeg_decompress_struct cinfo;
    JpegErrorManager errors;
    cinfo.err = jpeg_std_error(&errors.pub);
    errors.pub.error_exit = jpegErrorExit;
    errors.pub.output_message = jpegOutputMessage;
    // Set before jpeg_create_decompress because the calls from there on may end in jpegErrorExit.
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, bytes, static_cast<unsigned long>(length));
    // TRUE makes a file that holds only tables and no image an error.
    jpeg_read_header(&cinfo, TRUE);
    header->width = static_cast<int>(std::min<JDIMENSION>(cinfo.image_width, 0x7fffffff));
    header->height = static_cast<int>(std::min<JDIMENSION>(cinfo.image_height, 0x7fffffff));
    header->components = cinfo.num_components;
    header->adobe = cinfo.saw_Adobe_marker;
    jpeg_destroy_decompress(&cinfo);
    return true;
}

class JpegEmbedder : public ImageEmbedder
{
public:
    JpegEmbedder(const JpegHeader &header, std::vector<char> &&bytes) : ImageEmbedder(header.width, header.height), m_components(header.components), m_adobe(header.adobe), m_fileContent(std::move(bytes)) { }
    Ref embedImage(XRef *xref) override;

private:
    int m_components;
    bool m_adobe;
    std::vector<char> m_fileContent;
};

// Stores the file's bytes under a DCTDecode filter, so nothing is recompressed and no quality is
// lost. The bytes are moved out at the end, so an embedder serves for one image.
Ref JpegEmbedder::embedImage(XRef *xref)
{
    if (m_fileContent.empty()) {
        return Ref::INVALID();
    }
    const char *colorSpace = m_components == 1 ? "DeviceGray" : m_components == 3 ? "DeviceRGB" : "DeviceCMYK";
    Dict *dict = makeImageXObjectDict(xref, colorSpace, m_width, m_height, 8);
    dict->add("Filter", Object(objName, "DCTDecode"));
    if (m_components == 4 && m_adobe) {
        // Adobe's CMYK JPEGs store inverted samples.
        auto *decode = new Array(xref);
        // Builds [1 0 1 0 1 0 1 0], one pair per component: a stored 0 is read as 1.0 and a stored
        // 255 as 0.0, which undoes the inversion.
        for (int i = 0; i < 4; ++i) {
            decode->add(Object(1));
            decode->add(Object(0));
        }
        dict->add("Decode", Object(decode));
    }
    return xref->addStreamObject(dict, std::move(m_fileContent), StreamCompression::uncompressed);
}

std::unique_ptr<ImageEmbedder> createJpegEmbedder(std::vector<char> &&bytes)
{
    JpegHeader header;
    if (!readJpegHeader(reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size(), &header)) {
        error(internalError, -1, "libjpeg failed to process the file");
        return nullptr;
    }
    // embedImage has a colour space for 1, 3 and 4 components only; its last case, DeviceCMYK,
    // relies on this check.
    if (header.components != 1 && header.components != 3 && header.components != 4) {
        error(unimplementedFeature, -1, "JPEG images of {0:d} components are not supported", header.components);
        return nullptr;
    }
    if (header.width <= 0 || header.height <= 0) {
        error(internalError, -1, "libjpeg failed to process the file");
        return nullptr;
    }
    return std::make_unique<JpegEmbedder>(header, std::move(bytes));
}

} // namespace

Ref embed(XRef *xref, const std::string &imagePath)
{
    std::unique_ptr<GooFile> file = GooFile::open(imagePath);
    if (!file) {
        error(ioError, -1, "Couldn't open {0:s}", imagePath.c_str());
        return Ref::INVALID();
    }
    return embed(xref, *file);
}

Ref embed(XRef *xref, const GooFile &imageFile)
{
    const long long size = imageFile.size();
    if (size < 0) {
        error(ioError, -1, "Image file size could not be calculated");
        return Ref::INVALID();
    }
    if (size > maxImageBytes) {
        error(ioError, -1, "file size too big");
        return Ref::INVALID();
    }
    Buffer raw(static_cast<unsigned char *>(size > 0 ? gmallocnOrNull(static_cast<int>(size), 1) : nullptr));
    // Eight bytes is the length of the longest signature, so the memcmp calls below stay inside
    // the buffer. An empty file has no buffer and stops here as well.
    if (size < 8 || !raw || imageFile.read(reinterpret_cast<char *>(raw.get()), static_cast<int>(size), 0) != size) {
        error(ioError, -1, "Couldn't load the image file");
        return Ref::INVALID();
    }
    const unsigned char *bytes = raw.get();
    static const unsigned char pngSignature[] = { 0x89, 0x50, 0x4E, 0x47 };
    static const unsigned char jpegSignature[] = { 0xFF, 0xD8, 0xFF };
    static const unsigned char jpxSignature[] = { 0x00, 0x00, 0x00, 0x0C, 0x6A, 0x50, 0x20, 0x20 };

    // Declared after raw and so destroyed before it, as a PngEmbedder holds a pointer into that
    // buffer.
    std::unique_ptr<ImageEmbedder> embedder;
    // Four bytes are enough to choose the decoder; libpng checks the full signature itself.
    if (std::memcmp(bytes, pngSignature, sizeof pngSignature) == 0) {
        embedder = PngEmbedder::create(bytes, static_cast<size_t>(size));
    } else if (std::memcmp(bytes, jpegSignature, sizeof jpegSignature) == 0) {
        embedder = createJpegEmbedder(std::vector<char>(bytes, bytes + size));
    } else if (std::memcmp(bytes, jpxSignature, sizeof jpxSignature) == 0) {
        error(unimplementedFeature, -1, "JPEG2000 format is not supported");
        return Ref::INVALID();
    } else {
        error(unimplementedFeature, -1, "Image format is not supported");
        return Ref::INVALID();
    }
    if (!embedder) {
        return Ref::INVALID();
    }
    return embedder->embedImage(xref);
}

}
