/*
 * Draws image XObjects and inline images, and builds the stream that an inline image is read from.
 * doImage works through the dictionary in stages (size, stencil flag, depth, colour space, decode
 * map, attached masks) and gives up at the first essential part it cannot use, so the device is
 * called only once all parameters are known. An image that gets that far without being drawn has
 * its data read through instead, which for an inline image moves the content stream past it.
 * buildImageStream collects the keys and values up to ID and layers the image stream over the
 * parser's own.
 */
#include "interpreter/Gfx.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <string>
#include <cstring>

#include "base/Error.h"
#include "base/Numbers.h"
#include "document/Catalog.h"
#include "document/OptionalContent.h"
#include "interpreter/GfxColorSpace.h"
#include "interpreter/GfxImageColorMap.h"
#include "interpreter/GfxResources.h"
#include "interpreter/OutputDev.h"
#include "syntax/Array.h"
#include "syntax/Dict.h"
#include "syntax/Parser.h"
#include "syntax/Stream.h"

namespace {

// The full key, or its inline abbreviation when the full key is absent.
Object lookupImageKey(Dict *dict, const char *full, const char *abbreviation)
{
    // Both spellings are accepted for any image, inline or not, and the full key wins when both
    // are present. A full key whose value is null counts as absent.
    Object obj = dict->lookup(full);
    if (obj.isNull() && abbreviation) {
        obj = dict->lookup(abbreviation);
    }
    return obj;
}

// Width and height of an image or a mask: integers or reals (truncated), at
// least 1, with width × height in 31 bits.
bool readImageSize(Dict *dict, int *width, int *height)
{
    Object w = lookupImageKey(dict, "Width", "W");
    Object h = lookupImageKey(dict, "Height", "H");
    if (!(w.isInt() || w.isReal()) || !(h.isInt() || h.isReal())) {
        return false;
    }
    *width = w.isInt() ? w.getInt() : saturatingDoubleToInt(w.getReal());
    *height = h.isInt() ? h.getInt() : saturatingDoubleToInt(h.getReal());
    // Dividing keeps the check itself from overflowing, and it runs only once the height is known
    // to be at least 1. For a height of 65536 the largest width is 32767. The outputs are already
    // written when this returns false, so they must not be used then.
    return *width >= 1 && *height >= 1 && *width <= INT_MAX / *height;
}

bool readInterpolate(Dict *dict)
{
    Object obj = lookupImageKey(dict, "Interpolate", "I");
    return obj.isBool() && obj.getBool();
}

// A Decode array whose first element is at least 0.9 inverts a mask. False
// when Decode is neither absent nor an array.
bool readMaskInvert(Dict *dict, bool *invert)
{
    Object decode = lookupImageKey(dict, "Decode", "D");
    *invert = false;
    // [1 0] inverts and [0 1] does not. An empty array or a first element that is not a number
    // still returns true, with the mask not inverted.
    if (decode.isArray()) {
        if (decode.arrayGetLength() > 0) {
            Object first = decode.arrayGet(0);
            *invert = first.isNum() && first.getNum() >= 0.9;
        }
        return true;
    }
    return decode.isNull();
}

// Reads an undrawn image's data through, stopping at the end of the data.
bool skipImageData(Stream *str, long long nBytes)
{
    // A false result means that the stream could not be started; data that ends too early still
    // counts as success.
    if (!str->reset()) {
        return false;
    }
    while (nBytes > 0) {
        // Pieces of at most 1 << 20 bytes let a long long count pass through an unsigned
        // parameter: 2500000 bytes go as 1048576, 1048576 and 402848.
        const unsigned int want = static_cast<unsigned int>(std::min<long long>(nBytes, 1 << 20));
        const unsigned int got = str->discardChars(want);
        nBytes -= got;
        // A short count means the data has ended. Without the break, a count stuck at 0 would keep
        // the loop running for ever.
        if (got < want) {
            break;
        }
    }
    str->close();
    return true;
}

}

// Handles ordinary images and stencil masks. The stencil branch returns early, since colour spaces
// and attached masks do not apply to it.
void Gfx::doImage(Object *ref, Stream *str, bool inlineImg)
{
    auto badImage = [this] { error(syntaxError, getPos(), "Bad image parameters"); };

    int streamBits = 0;
    ImageColorKind streamColorKind = imageColorNone;
    bool streamHasAlpha = false;
    // Asks the stream what its encoded data says about itself. A depth found here overrides
    // BitsPerComponent, and the colour kind picks a space when the dictionary has none; the
    // initial values stand for "not known".
    str->getImageParams(&streamBits, &streamColorKind, &streamHasAlpha);

    Dict *dict = str->getDict();
    if (!dict) {
        badImage();
        return;
    }

    // Only an image that came with a ref is tested for optional content, and a hidden one returns
    // without its data being read.
    if (ref) {
        OCGs *ocgs = catalog ? catalog->getOptionalContent() : nullptr;
        if (ocgs) {
            Object oc = dict->lookupNF("OC").copy();
            if (!ocgs->optContentIsVisible(&oc)) {
                return;
            }
        }
    }

    const double *ctm = state->getCTM();
    // The signed area that the unit square covers after the matrix. Near zero, the image collapses
    // to a line or a point, and the drawing step below leaves it out.
    const double det = ctm[0] * ctm[3] - ctm[1] * ctm[2];

    int width, height;
    if (!readImageSize(dict, &width, &height)) {
        badImage();
        return;
    }
    const bool interpolate = readInterpolate(dict);
    // Work is counted by the pixel up to 1000: a 20 x 20 image costs 400, a 1000 x 1000 one costs
    // 1000.
    const long long work = std::min<long long>(static_cast<long long>(width) * height, 1000);

    bool mask = false;
    Object maskObj = lookupImageKey(dict, "ImageMask", "IM");
    if (maskObj.isBool()) {
        mask = maskObj.getBool();
    } else if (!maskObj.isNull()) {
        badImage();
        return;
    }

    int bits = streamBits;
    // Without a depth from the stream, the dictionary has to give one. Only a stencil may omit it,
    // as it has one bit per pixel by definition.
    if (bits == 0) {
        Object bitsObj = lookupImageKey(dict, "BitsPerComponent", "BPC");
        if (bitsObj.isInt()) {
            bits = bitsObj.getInt();
        } else if (mask) {
            bits = 1;
        } else {
            badImage();
            return;
        }
    }

    if (mask) {
        bool invert;
        if (bits != 1 || !readMaskInvert(dict, &invert)) {
            badImage();
            return;
        }
        if (contentVisible && out->needsNonText()) {
            // A pattern gives no single colour to paint through the stencil, so this case has its
            // own method.
            if (state->getFillColorSpace()->getSpaceMode() == csPattern) {
                doPatternImageMask(ref, str, width, height, invert, inlineImg);
            } else {
                out->drawImageMask(state, ref, str, width, height, invert, interpolate, inlineImg);
            }
        } else if (!skipImageData(str, static_cast<long long>(height) * ((static_cast<long long>(width) + 7) / 8))) {
            badImage();
            return;
        }
        // Counted whether the stencil was drawn or just read through.
        addWork(work);
        return;
    }

    // A zero or negative depth must not reach the colour map or the row size computed at the end.
    if (bits <= 0) {
        badImage();
        return;
    }

    bool hasAlpha = false;
    Object csObj = lookupImageKey(dict, "ColorSpace", "CS");
    // Alpha inside the image data matters only for JPX streams in RGB or CMYK, on a device that
    // can use it. Without a ColorSpace entry the stream's own flag decides; with one, a non-zero
    // SMaskInData does.
    if (str->getStreamType() == StreamType::jpx && out->handlesJpxSMaskInData() && (streamColorKind == imageColorRGB || streamColorKind == imageColorCMYK)) {
        if (csObj.isNull()) {
            hasAlpha = streamHasAlpha;
        } else {
            Object smaskInData = dict->lookup("SMaskInData");
            hasAlpha = smaskInData.isInt() && smaskInData.getInt() != 0;
        }
    }
    // An inline image can refer to a space in the resources by name. A name not found there stays
    // as it is and is parsed as a built-in space.
    if (inlineImg && csObj.isName()) {
        Object named = resources->lookupColorSpace(csObj.getName());
        if (!named.isNull()) {
            csObj = std::move(named);
        }
    }

    std::unique_ptr<GfxColorSpace> colorSpace;
    // Alpha takes this path even if the dictionary has a ColorSpace, because the samples then need
    // the RGBA space.
    if (csObj.isNull() || hasAlpha) {
        // A default space in the resources replaces the device space. If there is none, or it does
        // not parse, the null result makes the callers below fall back to the device space.
        auto defaultSpace = [&](const char *name) -> std::unique_ptr<GfxColorSpace> {
            Object obj = resources->lookupColorSpace(name);
            return obj.isNull() ? nullptr : GfxColorSpace::parse(resources, &obj, out, state, 0);
        };
        if (streamColorKind == imageColorGray) {
            colorSpace = defaultSpace("DefaultGray");
            if (!colorSpace) {
                colorSpace = std::make_unique<GfxDeviceGrayColorSpace>();
            }
        } else if (streamColorKind == imageColorRGB || streamColorKind == imageColorCMYK) {
            const bool rgb = streamColorKind == imageColorRGB;
            if (hasAlpha) {
                colorSpace = std::make_unique<GfxDeviceRGBAColorSpace>();
            } else {
                colorSpace = defaultSpace(rgb ? "DefaultRGB" : "DefaultCMYK");
                if (!colorSpace) {
                    colorSpace = rgb ? std::unique_ptr<GfxColorSpace>(std::make_unique<GfxDeviceRGBColorSpace>()) : std::make_unique<GfxDeviceCMYKColorSpace>();
                }
            }
        }
    } else {
        Object intent = dict->lookup("Intent");
        // The image's Intent holds only while its colour space is parsed. The old one is copied
        // into a string first, since setting the new one replaces it.
        std::string previousIntent = state->getRenderingIntent();
        if (intent.isName()) {
            state->setRenderingIntent(std::string(intent.getName()).substr(0, 31).c_str());
        }
        colorSpace = GfxColorSpace::parse(resources, &csObj, out, state, 0);
        if (intent.isName()) {
            state->setRenderingIntent(previousIntent.c_str());
        }
    }
    // Null when the dictionary's space does not parse, and also when the dictionary names none and
    // the stream reports no colour kind.
    if (!colorSpace) {
        badImage();
        return;
    }
    // Read now, because the next step moves colorSpace into the colour map and leaves this pointer
    // null.
    const int nComps = colorSpace->getNumComps();

    Object decode = lookupImageKey(dict, "Decode", "D");
    auto colorMap = std::make_unique<GfxImageColorMap>(bits, &decode, std::move(colorSpace));
    if (!colorMap->isOk()) {
        badImage();
        return;
    }

    // The masks. Their sizes follow the image's own rules.
    Object maskEntry = dict->lookup("Mask");
    Object smaskEntry = dict->lookup("SMask");
    Stream *maskStr = nullptr;
    int maskWidth = 0, maskHeight = 0;
    bool maskInvert = false, maskInterpolate = false;
    bool haveSoftMask = false, haveStencilMask = false;
    std::unique_ptr<GfxImageColorMap> maskColorMap;
    // Two limits for each component, up to the largest number of components. The contents are used
    // only when haveColorKey is set.
    int maskColors[2 * gfxColorMaxComps];
    bool haveColorKey = false;

    // Tells a full image under Mask from a stencil. Any boolean ImageMask rules it out, even
    // false.
    auto isImageStream = [](const Object &obj) {
        if (!obj.isStream()) {
            return false;
        }
        Dict *d = obj.streamGetDict();
        Object type = d->lookup("Type");
        Object subtype = d->lookup("Subtype");
        return type.isName("XObject") && subtype.isName("Image") && !lookupImageKey(d, "ImageMask", "IM").isBool();
    };
    // A full image under Mask is used as a soft mask and comes before SMask. An SMask stream in
    // turn comes before a colour key or stencil under Mask.
    Object *softMaskObj = isImageStream(maskEntry) ? &maskEntry : (smaskEntry.isStream() ? &smaskEntry : nullptr);

    if (softMaskObj) {
        if (inlineImg) {
            badImage();
            return;
        }
        // Borrowed from maskEntry or smaskEntry, which live until the drawing call is over.
        maskStr = softMaskObj->getStream();
        Dict *maskDict = maskStr->getDict();
        if (!readImageSize(maskDict, &maskWidth, &maskHeight)) {
            badImage();
            return;
        }
        maskInterpolate = readInterpolate(maskDict);
        Object maskBits = lookupImageKey(maskDict, "BitsPerComponent", "BPC");
        Object maskCS = lookupImageKey(maskDict, "ColorSpace", "CS");
        // A name may stand for another space in the resources, so it is resolved before the test
        // for gray.
        if (maskCS.isName()) {
            Object named = resources->lookupColorSpace(maskCS.getName());
            if (!named.isNull()) {
                maskCS = std::move(named);
            }
        }
        // What remains must be plain device gray by name; a space given as an array is refused,
        // and the image with it.
        if (!maskBits.isInt() || !(maskCS.isName("DeviceGray") || maskCS.isName("G"))) {
            badImage();
            return;
        }
        Object maskDecode = lookupImageKey(maskDict, "Decode", "D");
        maskColorMap = std::make_unique<GfxImageColorMap>(maskBits.getInt(), &maskDecode, std::make_unique<GfxDeviceGrayColorSpace>());
        if (!maskColorMap->isOk()) {
            badImage();
            return;
        }
        Object matte = maskDict->lookup("Matte");
        if (matte.isArray()) {
            const int length = matte.arrayGetLength();
            // Trouble with the matte is reported but does not reject the image, which is then
            // drawn with its soft mask and no matte. The sizes must match because the matte colour
            // is taken out pixel by pixel.
            if (length != nComps) {
                error(syntaxError, -1, "Matte entry should have {0:d} components but has {1:d}", nComps, length);
            } else if (maskWidth != width || maskHeight != height) {
                error(syntaxError, -1, "Softmask with matte entry {0:d} x {1:d} must have same geometry as the image {2:d} x {3:d}", maskWidth, maskHeight, width, height);
            } else {
                GfxColor matteColor {};
                bool valid = true;
                for (int i = 0; i < length && valid; ++i) {
                    Object elem = matte.arrayGet(i);
                    if (!elem.isNum()) {
                        error(syntaxError, -1, "Matte entry {0:d} should be a number but it's of type {1:d}", i, static_cast<int>(elem.getType()));
                        valid = false;
                    } else {
                        matteColor.c[i] = saturatingDoubleToInt(elem.getNum() * 65536);
                    }
                }
                if (valid) {
                    maskColorMap->setMatteColor(&matteColor);
                }
            }
        }
        haveSoftMask = true;
    } else if (maskEntry.isArray()) {
        // Capped at the size of maskColors, so a longer array cannot write past its end. An RGB
        // image needs 2 * 3 = 6 entries; with only 4, it is drawn without a colour key.
        const int length = std::min(maskEntry.arrayGetLength(), 2 * gfxColorMaxComps);
        for (int i = 0; i < length; ++i) {
            Object elem = maskEntry.arrayGet(i);
            if (elem.isInt()) {
                maskColors[i] = elem.getInt();
            } else if (elem.isReal()) {
                error(syntaxError, -1, "Mask entry should be an integer but it's a real, trying to use it");
                maskColors[i] = saturatingDoubleToInt(elem.getReal());
            } else {
                error(syntaxError, -1, "Mask entry should be an integer but it's of type {0:d}", static_cast<int>(elem.getType()));
                badImage();
                return;
            }
        }
        // A short array would leave ranges unset: no colour key then.
        haveColorKey = length >= 2 * nComps;
    } else if (maskEntry.isStream()) {
        if (inlineImg) {
            badImage();
            return;
        }
        maskStr = maskEntry.getStream();
        Dict *maskDict = maskStr->getDict();
        if (!readImageSize(maskDict, &maskWidth, &maskHeight)) {
            badImage();
            return;
        }
        maskInterpolate = readInterpolate(maskDict);
        Object imageMask = lookupImageKey(maskDict, "ImageMask", "IM");
        // A mask stream that did not pass as a full image has to be a true stencil, so ImageMask
        // false or absent ends with an error here.
        if (!imageMask.isBool() || !imageMask.getBool() || !readMaskInvert(maskDict, &maskInvert)) {
            badImage();
            return;
        }
        haveStencilMask = true;
    }

    // All three conditions are needed to draw. Failing one still leads to reading the data, so the
    // stream ends up past the image either way.
    if (contentVisible && out->needsNonText() && std::abs(det) >= 1e-6) {
        if (haveSoftMask) {
            out->drawSoftMaskedImage(state, ref, str, width, height, colorMap.get(), interpolate, maskStr, maskWidth, maskHeight, maskColorMap.get(), maskInterpolate);
        } else if (haveStencilMask) {
            out->drawMaskedImage(state, ref, str, width, height, colorMap.get(), interpolate, maskStr, maskWidth, maskHeight, maskInvert, maskInterpolate);
        } else {
            out->drawImage(state, ref, str, width, height, colorMap.get(), interpolate, haveColorKey ? maskColors : nullptr, inlineImg);
        }
    } else {
        // Each row is rounded up to whole bytes: width 5 with 3 components of 4 bits is 60 bits,
        // which takes 8 bytes. Only the image's own data is read; mask streams are separate
        // objects.
        const long long rowBytes = (static_cast<long long>(width) * nComps * bits + 7) / 8;
        if (!skipImageData(str, static_cast<long long>(height) * rowBytes)) {
            badImage();
            return;
        }
    }
    addWork(work);
}

// Expects the parser to stand at the first key. Returns null if the dictionary is cut short, a
// value is an error or the parser has no stream; otherwise the caller owns the result.
std::unique_ptr<Stream> Gfx::buildImageStream()
{
    Object dict(new Dict(xref));
    Object obj = parser->getObj();
    while (!obj.isCmd("ID") && !obj.isEOF()) {
        // A stray token is reported and dropped, and reading resumes with the next one, so it does
        // not cost the whole image.
        if (!obj.isName()) {
            error(syntaxError, getPos(), "Inline image dictionary key must be a name object");
            obj = parser->getObj();
            continue;
        }
        std::string key = obj.getName();
        Object value = parser->getObj();
        if (value.isEOF() || value.isError()) {
            // Moved into obj so that the checks after the loop see why it stopped: the end of the
            // file is reported there, while an error object returns null through the test for ID.
            obj = std::move(value);
            break;
        }
        dict.dictAdd(key, std::move(value));
        obj = parser->getObj();
    }
    if (obj.isEOF()) {
        error(syntaxError, getPos(), "End of file in inline image");
        return nullptr;
    }
    if (!obj.isCmd("ID")) {
        return nullptr;
    }
    Stream *contentStr = parser->getStream();
    if (!contentStr) {
        return nullptr;
    }
    // Reads directly from the content stream after ID, so consuming the image data also moves the
    // position from which the parser continues.
    Stream *str = new EmbedStream(contentStr, std::move(dict), false, 0, true);
    // addFilters returns the outermost stream of the chain, which may differ from the one passed
    // in, so the unique_ptr takes ownership only afterwards.
    str = str->addFilters(str->getDict());
    return std::unique_ptr<Stream>(str);
}
