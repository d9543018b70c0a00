// The page thumbnail. It lives with the interpreter because it decodes the
// image through the colour spaces; the document layer only declares it.

#include <cstdio>
#include <mutex>

#include "base/Memory.h"
#include "document/Page.h"
#include "interpreter/GfxColorSpace.h"
#include "interpreter/GfxImageColorMap.h"
#include "interpreter/GfxState.h"
#include "syntax/Dict.h"
#include "syntax/ImageStream.h"
#include "syntax/Stream.h"

bool Page::loadThumb(unsigned char **data, int *width, int *height, int *rowstride)
{
    std::scoped_lock locked(mutex);
    Object fetched = thumb.fetch(xref);
    if (!fetched.isStream()) {
        return false;
    }
    Stream *str = fetched.getStream();
    Dict *dict = str->getDict();
    int w, h, bits;
    if (!dict->lookupInt("Width", "W", &w) || !dict->lookupInt("Height", "H", &h) || !dict->lookupInt("BitsPerComponent", "BPC", &bits)) {
        return false;
    }
    // width x height x 3 must fit a signed 32-bit int.
    if (w < 1 || h < 1 || w > 715827882 / h) {
        return false;
    }

    Object csObj = dict->lookup("ColorSpace");
    if (csObj.isNull()) {
        csObj = dict->lookup("CS");
    }
    const PDFRectangle box;
    GfxState state(72.0, 72.0, &box, 0, false);
    std::unique_ptr<GfxColorSpace> colorSpace = GfxColorSpace::parse(nullptr, &csObj, nullptr, &state);
    if (!colorSpace) {
        fprintf(stderr, "Error: Cannot parse color space\n");
        return false;
    }

    Object decode = dict->lookup("Decode");
    if (decode.isNull()) {
        decode = dict->lookup("D");
    }
    GfxImageColorMap colorMap(bits, &decode, std::move(colorSpace));
    if (!colorMap.isOk()) {
        fprintf(stderr, "Error: invalid colormap\n");
        return false;
    }

    if (data) {
        ImageStream imgstr(str, w, colorMap.getNumPixelComps(), colorMap.getBits());
        if (!imgstr.reset()) {
            return false;
        }
        // Sized by the document: a failed allocation is an unreadable
        // thumbnail, not the end of the process. Rows the data does not
        // reach stay black.
        auto *pixbuf = static_cast<unsigned char *>(gmallocnZeroed(w * h, 3, true));
        if (!pixbuf) {
            imgstr.close();
            return false;
        }
        unsigned char *p = pixbuf;
        const long long pixels = static_cast<long long>(w) * h;
        unsigned char pixel[gfxColorMaxComps];
        for (long long i = 0; i < pixels; ++i) {
            // The image reader pads missing rows; a row that has no data
            // at all ends the reading instead.
            if (i % w == 0 && i > 0 && str->lookChar() == EOF) {
                break;
            }
            if (!imgstr.getPixel(pixel)) {
                break;
            }
            GfxRGB rgb;
            colorMap.getRGB(pixel, &rgb);
            *p++ = static_cast<unsigned char>((rgb.r * 255 + 0x8000) >> 16);
            *p++ = static_cast<unsigned char>((rgb.g * 255 + 0x8000) >> 16);
            *p++ = static_cast<unsigned char>((rgb.b * 255 + 0x8000) >> 16);
        }
        imgstr.close();
        *data = pixbuf;
    }

    if (width) {
        *width = w;
    }
    if (height) {
        *height = h;
    }
    if (rowstride) {
        *rowstride = w * 3;
    }
    return true;
}
