#include <algorithm>
#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "base/Error.h"
#include "filters/Encoders.h"
#include "interpreter/GfxColorSpace.h"
#include "interpreter/GfxImageColorMap.h"
#include "interpreter/GfxState.h"
#include "postscript/DeviceNRecoder.h"
#include "postscript/PSOutputDev.h"
#include "syntax/ImageStream.h"
#include "syntax/Stream.h"

namespace {

// Past this many finished rectangles the cover is no longer kept: it is
// written as a clipping path while the mask is read.
constexpr size_t maxKeptRectangles = 16383;

struct ClipRect
{
    int x0, x1, y0, y1;
};

// The data length of an image: height x bytes per row, in 64 bits and
// clamped to what the encoders count (an int), never negative.
int imageDataLength(int width, int height, int components, int bits)
{
    const long long rowBytes = (static_cast<long long>(std::max(width, 0)) * std::max(components, 0) * std::max(bits, 0) + 7) / 8;
    const long long total = rowBytes * std::max(height, 0);
    return static_cast<int>(std::min<long long>(total, INT_MAX));
}

// The bytes the stream delivers from its start, up to limit; -1 when it
// cannot be read.
long long decodedBytes(Stream *str, long long limit)
{
    if (!str->reset()) {
        return -1;
    }
    long long have = 0;
    unsigned char buf[16384];
    while (have < limit) {
        const int n = str->getChars(static_cast<int>(std::min<long long>(sizeof buf, limit - have)), buf);
        if (n <= 0) {
            break;
        }
        have += n;
    }
    str->close();
    return have;
}

// The rows of an image whose data are there. The level-1 operators read
// exactly the rows declared, so short data are padded; data that end far
// before the declared size (a 20,000 x 20,000 image of 16 bytes) would be
// padded to gigabytes. Images above a few megabytes are counted first and
// declared with the rows their data hold, the image matrix kept, so those
// rows land in place and the output stays bounded by the input.
int rowsWithData(Stream *str, long long rowBytes, int height)
{
    constexpr long long countAbove = 4 << 20;
    if (rowBytes <= 0 || height <= 0 || rowBytes * height <= countAbove) {
        return height;
    }
    const long long have = decodedBytes(str, rowBytes * height);
    if (have < 0) {
        return height;
    }
    return static_cast<int>(std::min<long long>(height, (have + rowBytes - 1) / rowBytes));
}

// Writes bytes as hex pairs in 64-digit lines or raw, flushing a 64-character
// buffer as the level-1 writers do.
class Level1Data
{
public:
    Level1Data(PSOutputDev *devA, bool binaryA) : dev(devA), binary(binaryA) { }
    // Inside a procedure the data go ahead of the operator as an array of
    // hex strings, each within the printers' string limit.
    static Level1Data strings(PSOutputDev *devA)
    {
        Level1Data data(devA, false);
        data.inStrings = true;
        devA->writePS("[<");
        return data;
    }
    void put(unsigned char b)
    {
        if (inStrings && stringBytes == 65532) {
            flush();
            dev->writePS("><");
            stringBytes = 0;
        }
        ++stringBytes;
        if (binary) {
            buf.push_back(static_cast<char>(b));
        } else {
            static const char hex[] = "0123456789abcdef";
            buf.push_back(hex[b >> 4]);
            buf.push_back(hex[b & 15]);
        }
        if (buf.size() >= 64) {
            flush();
        }
    }
    void finish()
    {
        if (!buf.empty()) {
            flush();
        }
        if (inStrings) {
            dev->writePS(">]\n0\n");
        }
    }

private:
    void flush()
    {
        if (!binary) {
            buf.push_back('\n');
        }
        dev->writePSBuf(buf.data(), static_cast<int>(buf.size()));
        buf.clear();
    }
    PSOutputDev *dev;
    bool binary;
    bool inStrings = false;
    long long stringBytes = 0;
    std::string buf;
};

}

bool PSOutputDev::writeRectangleCover(ImageStream *reader, int width, int height, int nComps, const int *maskColors, unsigned char want)
{
    auto covered = [nComps, maskColors, want](const unsigned char *row, int x) {
        if (!maskColors) {
            return row[x] == want;
        }
        for (int j = 0; j < nComps; ++j) {
            const int v = row[static_cast<size_t>(x) * nComps + j];
            if (v < maskColors[2 * j] || v > maskColors[2 * j + 1]) {
                return true;
            }
        }
        return false;
    };
    std::vector<ClipRect> open, current, finished;
    bool pathForm = false;
    auto finish = [&](const ClipRect &r) {
        if (!pathForm && finished.size() >= maxKeptRectangles) {
            pathForm = true;
            writePS("gsave newpath\n");
            for (const ClipRect &f : finished) {
                writePSFmt("{0:.6g} {1:.6g} {2:.6g} {3:.6g} re\n", double(f.x0) / width, double(f.y0) / height, double(f.x1 - f.x0) / width, double(f.y1 - f.y0) / height);
            }
            finished.clear();
        }
        if (pathForm) {
            writePSFmt("{0:.6g} {1:.6g} {2:.6g} {3:.6g} re\n", double(r.x0) / width, double(r.y0) / height, double(r.x1 - r.x0) / width, double(r.y1 - r.y0) / height);
        } else {
            finished.push_back(r);
        }
    };
    int rowsRead = 0;
    for (int y = 0; y < height; ++y) {
        const unsigned char *row = reader->getLine();
        if (!row) {
            break;
        }
        ++rowsRead;
        auto nextRun = [&](int from, int *x0, int *x1) {
            int x = from;
            while (x < width && !covered(row, x)) {
                ++x;
            }
            *x0 = x;
            while (x < width && covered(row, x)) {
                ++x;
            }
            *x1 = x;
        };
        int x0, x1;
        nextRun(0, &x0, &x1);
        size_t i = 0;
        current.clear();
        while (x0 < width || i < open.size()) {
            // A finished rectangle spans the rows from its start row to this
            // one, counted from the bottom of the image.
            auto emit = [&]() {
                finish({ open[i].x0, open[i].x1, height - y, height - open[i].y0 });
                ++i;
            };
            if (x0 >= width) {
                emit();
            } else if (i >= open.size() || x0 < open[i].x0) {
                current.push_back({ x0, x1, y, 0 });
                nextRun(x1, &x0, &x1);
            } else if (open[i].x0 < x0) {
                emit();
            } else if (open[i].x1 == x1) {
                current.push_back(open[i]);
                ++i;
                nextRun(x1, &x0, &x1);
            } else {
                emit();
                current.push_back({ x0, x1, y, 0 });
                nextRun(x1, &x0, &x1);
            }
        }
        open.swap(current);
    }
    for (const ClipRect &r : open) {
        finish({ r.x0, r.x1, height - rowsRead, height - r.y0 });
    }
    if (pathForm) {
        writePS("clip\n");
        return true;
    }
    writePSFmt("{0:d} array 0\n", static_cast<int>(4 * finished.size()));
    for (const ClipRect &r : finished) {
        writePSFmt("[{0:d} {1:d} {2:d} {3:d}] pr\n", r.x0, r.y0, r.x1 - r.x0, r.y1 - r.y0);
    }
    writePSFmt("pop {0:d} {1:d} pdfImClip\n", width, height);
    return false;
}

void PSOutputDev::maskToClippingPath(Stream *maskStr, int maskWidth, int maskHeight, bool maskInverted)
{
    ImageStream reader(maskStr, maskWidth, 1, 1);
    if (maskWidth <= 0 || maskHeight <= 0 || !reader.reset()) {
        // An unreadable mask still gets a clip, so that the caller's
        // pdfImClipEnd has its save to restore.
        writePSFmt("{0:d} array 0\n", 0);
        writePSFmt("pop {0:d} {1:d} pdfImClip\n", std::max(maskWidth, 1), std::max(maskHeight, 1));
        return;
    }
    const unsigned char want = maskInverted ? 1 : 0;
    writeRectangleCover(&reader, maskWidth, maskHeight, 1, nullptr, want);
    reader.close();
}

void PSOutputDev::drawImageMask(GfxState *, Object *ref, Stream *str, int width, int height, bool invert, bool, bool inlineImg)
{
    const int len = imageDataLength(width, height, 1, 1);
    if (level == psLevel1 || level == psLevel1Sep) {
        doImageL1(ref, nullptr, invert, inlineImg, str, width, height, len, nullptr, nullptr, 0, 0, false);
    } else {
        doImageL23(ref, nullptr, invert, inlineImg, str, width, height, len, nullptr, nullptr, 0, 0, false);
    }
}

void PSOutputDev::drawImage(GfxState *, Object *ref, Stream *str, int width, int height, GfxImageColorMap *colorMap, bool, const int *maskColors, bool inlineImg)
{
    const int len = imageDataLength(width, height, colorMap->getNumPixelComps(), colorMap->getBits());
    if (level == psLevel1) {
        doImageL1(ref, colorMap, false, inlineImg, str, width, height, len, maskColors, nullptr, 0, 0, false);
    } else if (level == psLevel1Sep) {
        doImageL1Sep(ref, colorMap, false, inlineImg, str, width, height, len, maskColors, nullptr, 0, 0, false);
    } else {
        doImageL23(ref, colorMap, false, inlineImg, str, width, height, len, maskColors, nullptr, 0, 0, false);
    }
    procCacheable = false;
}

void PSOutputDev::drawMaskedImage(GfxState *, Object *ref, Stream *str, int width, int height, GfxImageColorMap *colorMap, bool, Stream *maskStr, int maskWidth, int maskHeight, bool maskInvert,
                                  bool)
{
    const int len = imageDataLength(width, height, colorMap->getNumPixelComps(), colorMap->getBits());
    if (level == psLevel1) {
        doImageL1(ref, colorMap, false, false, str, width, height, len, nullptr, maskStr, maskWidth, maskHeight, maskInvert);
    } else if (level == psLevel1Sep) {
        doImageL1Sep(ref, colorMap, false, false, str, width, height, len, nullptr, maskStr, maskWidth, maskHeight, maskInvert);
    } else {
        doImageL23(ref, colorMap, false, false, str, width, height, len, nullptr, maskStr, maskWidth, maskHeight, maskInvert);
    }
    procCacheable = false;
}

void PSOutputDev::setSoftMaskFromImageMask(GfxState *, Object *, Stream *str, int width, int height, bool invert, bool, double *)
{
    if (level >= psLevel2) {
        maskToClippingPath(str, width, height, invert);
    }
}

void PSOutputDev::unsetSoftMaskFromImageMask(GfxState *, double *)
{
    if (level >= psLevel2) {
        writePS("pdfImClipEnd\n");
    }
}

// An image mask written as an array of hex strings on the operand stack
// (inside a cell or glyph procedure): the first len bytes of the stream.
bool PSOutputDev::writeMaskArray(Stream *str, int len)
{
    // The hex encoder deletes the cut (an encoder) with itself.
    ASCIIHexEncoder hex(new FixedLengthEncoder(str, len));
    if (!hex.reset()) {
        return false;
    }
    writePS("[<");
    int digits = 0;
    for (int c; (c = hex.getChar()) != EOF && c != '>';) {
        if (c == '\n' || c == '\r') {
            continue;
        }
        if (digits == 240) {
            writePS(">\n<");
            digits = 0;
        }
        writePSChar(static_cast<char>(c));
        ++digits;
    }
    writePS(">]\n");
    writePS("0\n");
    hex.close();
    return true;
}

void PSOutputDev::doImageL1(Object *, GfxImageColorMap *colorMap, bool invert, bool inlineImg, Stream *str, int width, int height, int len, const int *maskColors, Stream *maskStr, int maskWidth,
                            int maskHeight, bool maskInverted)
{
    (void)inlineImg;
    const bool clip = maskStr && !(maskColors && colorMap);
    if (clip) {
        maskToClippingPath(maskStr, maskWidth, maskHeight, maskInverted);
    }
    // Colour-key masking has no level-1 form; the rectangle cover of the
    // unmasked pixels clips the image as at level 2.
    bool keyClip = false, keyPathClip = false;
    if (colorMap && maskColors && !inlineImg) {
        ImageStream keyReader(str, width, colorMap->getNumPixelComps(), colorMap->getBits());
        if (keyReader.reset()) {
            keyPathClip = writeRectangleCover(&keyReader, width, height, colorMap->getNumPixelComps(), maskColors, 0);
            keyReader.close();
            keyClip = true;
        }
    }
    if (!colorMap && (inProcDefinition || preloadImagesAndForms)) {
        // Inside a procedure the data cannot follow the operator; every such
        // mask goes out as an array of its own bytes.
        if (writeMaskArray(str, len)) {
            writePSFmt("{0:d} {1:d} {2:s} [{3:d} 0 0 {4:d} 0 {5:d}] pdfImM1a\n", width, height, invert ? "true" : "false", width, -height, height);
        }
    } else if (colorMap) {
        const int rows = rowsWithData(str, (static_cast<long long>(width) * colorMap->getNumPixelComps() * colorMap->getBits() + 7) / 8, height);
        ImageStream reader(str, width, colorMap->getNumPixelComps(), colorMap->getBits());
        // The operator goes out only when its data can follow: image would
        // otherwise read the program after it as data.
        if (reader.reset()) {
            // Inside a procedure the data cannot follow the operator.
            const bool inProc = inProcDefinition || preloadImagesAndForms;
            if (!inProc) {
                writePSFmt("{0:d} {1:d} 8 [{2:d} 0 0 {3:d} 0 {4:d}] pdfIm1{5:s}\n", width, rows, width, -height, height, binaryData ? "Bin" : "");
            }
            Level1Data data = inProc ? Level1Data::strings(this) : Level1Data(this, binaryData);
            const int nComps = colorMap->getNumPixelComps();
            for (int y = 0; y < rows; ++y) {
                const unsigned char *row = reader.getLine();
                for (int x = 0; x < width; ++x) {
                    GfxGray gray = 0;
                    if (row) {
                        colorMap->getGray(row + static_cast<size_t>(x) * nComps, &gray);
                    }
                    data.put(static_cast<unsigned char>((static_cast<long long>(clampComponent(gray)) * 255 + 0x8000) >> 16));
                }
            }
            data.finish();
            if (inProc) {
                writePSFmt("{0:d} {1:d} 8 [{2:d} 0 0 {3:d} 0 {4:d}] pdfIm1a\n", width, rows, width, -height, height);
            }
            reader.close();
        }
    } else if (const int rows = rowsWithData(str, (static_cast<long long>(width) + 7) / 8, height); str->reset()) {
        writePSFmt("{0:d} {1:d} {2:s} [{3:d} 0 0 {4:d} 0 {5:d}] pdfImM1{6:s}\n", width, rows, invert ? "true" : "false", width, -height, height, binaryData ? "Bin" : "");
        Level1Data data(this, binaryData);
        const int rowBytes = (width + 7) / 8;
        for (int y = 0; y < rows; ++y) {
            for (int i = 0; i < rowBytes; ++i) {
                const int c = str->getChar();
                // Short data are padded so that imagemask reads exactly its
                // rows and nothing of the program after them.
                data.put(c == EOF ? 0xff : static_cast<unsigned char>(c));
            }
        }
        data.finish();
        str->close();
    }
    if (keyClip) {
        writePS(keyPathClip ? "grestore\n" : "pdfImClipEnd\n");
    }
    if (clip) {
        writePS("pdfImClipEnd\n");
    }
}

void PSOutputDev::doImageL1Sep(Object *, GfxImageColorMap *colorMap, bool, bool, Stream *str, int width, int height, int, const int *maskColors, Stream *maskStr, int maskWidth, int maskHeight,
                               bool maskInverted)
{
    const bool clip = maskStr && !maskColors;
    if (clip) {
        maskToClippingPath(maskStr, maskWidth, maskHeight, maskInverted);
    }
    const int nComps = colorMap->getNumPixelComps();
    auto toByte = [](GfxColorComponent v) { return static_cast<unsigned char>((static_cast<long long>(clampComponent(v)) * 255 + 0x8000) >> 16); };
    bool neutral = false;
    bool readable = true;
    if (neutralCMYKToBlack) {
        ImageStream pass(str, width, nComps, colorMap->getBits());
        readable = pass.reset();
        if (readable) {
            neutral = true;
            for (int y = 0; y < height && neutral; ++y) {
                const unsigned char *row = pass.getLine();
                for (int x = 0; row && x < width && neutral; ++x) {
                    GfxCMYK cmyk;
                    colorMap->getCMYK(row + static_cast<size_t>(x) * nComps, &cmyk);
                    neutral = toByte(cmyk.c) == toByte(cmyk.m) && toByte(cmyk.m) == toByte(cmyk.y);
                }
            }
            pass.close();
        }
    }
    const int rows = readable ? rowsWithData(str, (static_cast<long long>(width) * nComps * colorMap->getBits() + 7) / 8, height) : height;
    ImageStream reader(str, width, nComps, colorMap->getBits());
    if (readable && reader.reset()) {
        // Inside a procedure the data cannot follow the operator; they go
        // ahead of it, the four components interleaved.
        const bool inProc = inProcDefinition || preloadImagesAndForms;
        if (!inProc) {
            writePSFmt("{0:d} {1:d} 8 [{2:d} 0 0 {3:d} 0 {4:d}] pdfIm1{5:s}{6:s}\n", width, rows, width, -height, height, neutral ? "" : "Sep", binaryData ? "Bin" : "");
        }
        Level1Data data = inProc ? Level1Data::strings(this) : Level1Data(this, binaryData);
        std::vector<unsigned char> planes(static_cast<size_t>(std::max(width, 0)) * 4);
        for (int y = 0; y < rows; ++y) {
            const unsigned char *row = reader.getLine();
            const bool noteBlack = !(processColorsUsed & 8);
            const bool noteAll = (processColorsUsed & 15) != 15;
            for (int x = 0; x < width; ++x) {
                GfxCMYK cmyk = { 0, 0, 0, 0 };
                if (row) {
                    colorMap->getCMYK(row + static_cast<size_t>(x) * nComps, &cmyk);
                }
                const unsigned char c = toByte(cmyk.c), m = toByte(cmyk.m), yy = toByte(cmyk.y), k = toByte(cmyk.k);
                if (neutral) {
                    const int sum = c + k;
                    if (noteBlack && sum > 0) {
                        processColorsUsed |= 8;
                    }
                    data.put(static_cast<unsigned char>(std::max(255 - sum, 0)));
                } else {
                    if (noteAll) {
                        addProcessColor(componentToDouble(cmyk.c), componentToDouble(cmyk.m), componentToDouble(cmyk.y), componentToDouble(cmyk.k));
                    }
                    if (inProc) {
                        data.put(c);
                        data.put(m);
                        data.put(yy);
                        data.put(k);
                        continue;
                    }
                    planes[x] = c;
                    planes[width + x] = m;
                    planes[2 * static_cast<size_t>(width) + x] = yy;
                    planes[3 * static_cast<size_t>(width) + x] = k;
                }
            }
            if (!neutral && !inProc) {
                for (unsigned char b : planes) {
                    data.put(b);
                }
            }
        }
        data.finish();
        if (inProc) {
            writePSFmt("{0:d} {1:d} 8 [{2:d} 0 0 {3:d} 0 {4:d}] pdfIm1{5:s}a\n", width, rows, width, -height, height, neutral ? "" : "Sep");
        }
        reader.close();
    }
    if (clip) {
        writePS("pdfImClipEnd\n");
    }
}

// The image data at levels 2 and 3 go out as stored, under the device's
// ASCII encoder, when they are binary and PostScript has their filters;
// otherwise they come from the decoded image, re-encoded by the device:
// stored data in an ASCII filter could end the image early and leave the
// rest of the document's bytes to run as program.
void PSOutputDev::doImageL23(Object *, GfxImageColorMap *colorMap, bool invert, bool inlineImg, Stream *str, int width, int height, int len, const int *maskColors, Stream *maskStr, int maskWidth,
                             int maskHeight, bool maskInverted)
{
    const bool level3 = level == psLevel3 || level == psLevel3Sep;
    const bool separable = level == psLevel2Sep || level == psLevel3Sep;
    GfxColorSpace *space = colorMap ? colorMap->getColorSpace() : nullptr;
    const bool deviceN = space && space->getSpaceMode() == csDeviceN;
    const bool recodeDeviceN = deviceN && !level3;
    const bool preloaded = mode == psModeForm || inProcDefinition || preloadImagesAndForms;
    // A masked image needs its mask in a file after the operator, which a
    // preloaded image does not have: it is clipped by the mask instead.
    const bool masked3 = level3 && maskStr && !preloaded;
    const bool hexEncoding = asciiHexEncoding;
    const char *compression = level3 && flateCompression ? "Flate" : lzwCompression ? "LZW" : "RunLength";

    // Builds the chain over the image data; the encoders above the given
    // stream are owned by the vector.
    auto chain = [&](Stream *base, int length, bool recode, bool ascii, std::vector<std::unique_ptr<Stream>> &owned) -> Stream * {
        Stream *s = base;
        owned.push_back(std::make_unique<FixedLengthEncoder>(s, length));
        s = owned.back().get();
        if (recode) {
            owned.push_back(std::make_unique<DeviceNRecoder>(s, width, height, colorMap));
            s = owned.back().get();
        }
        if (std::string(compression) == "Flate") {
            owned.push_back(std::make_unique<FlateEncoder>(s));
        } else if (std::string(compression) == "LZW") {
            owned.push_back(std::make_unique<LZWEncoder>(s));
        } else {
            owned.push_back(std::make_unique<RunLengthEncoder>(s));
        }
        s = owned.back().get();
        if (ascii) {
            if (hexEncoding) {
                owned.push_back(std::make_unique<ASCIIHexEncoder>(s));
            } else {
                owned.push_back(std::make_unique<ASCII85Encoder>(s));
            }
            s = owned.back().get();
        }
        return s;
    };
    // The chains keep only the top encoder as the deleting owner of the ones
    // below (encoders delete encoder sources), so release all but the top.
    auto release = [](std::vector<std::unique_ptr<Stream>> &owned) {
        for (size_t i = 0; i + 1 < owned.size(); ++i) {
            if (owned[i]->isEncoder()) {
                owned[i].release();
            }
        }
    };

    // Passed through: not in-line data (their length is the decoded one),
    // recoded DeviceN or preloaded images, nor four-component JPEG, whose
    // Adobe inversion the PostScript decoder does not know. The stored data
    // must decode whole here first: a damaged stream that our decoder reads
    // past would stop the printer's (ioerror).
    std::optional<std::string> storedFilters;
    const bool cmykJPEG = str->getStreamType() == StreamType::dct && colorMap && colorMap->getNumPixelComps() == 4;
    if (!inlineImg && !recodeDeviceN && !preloaded && !cmykJPEG && str->holdsBinaryData()) {
        storedFilters = str->getPSFilter(level3 ? 3 : 2, "    ");
        // Unfiltered data compress better through our own encoder.
        if (storedFilters && (storedFilters->empty() || decodedBytes(str, len) != len)) {
            storedFilters.reset();
        }
    }

    // The data chain is opened first: an image whose data cannot be read
    // writes nothing, so no operator waits for data that never come.
    std::vector<std::unique_ptr<Stream>> owned;
    Stream *data = nullptr;
    if (storedFilters) {
        Stream *stored = str->getEncodedStream();
        if (hexEncoding) {
            owned.push_back(std::make_unique<ASCIIHexEncoder>(stored));
        } else {
            owned.push_back(std::make_unique<ASCII85Encoder>(stored));
        }
        data = owned.back().get();
    } else {
        data = chain(str, len, recodeDeviceN, true, owned);
        release(owned);
    }
    if (!data->reset()) {
        error(ioError, -1, "Image data cannot be read for PostScript output; the image is left out");
        return;
    }

    bool clipWritten = false, pathClip = false;
    if (!level3 || (maskStr && !masked3)) {
        if (!level3 && colorMap && maskColors && !inlineImg) {
            ImageStream reader(str, width, colorMap->getNumPixelComps(), colorMap->getBits());
            if (!reader.reset()) {
                data->close();
                return;
            }
            pathClip = writeRectangleCover(&reader, width, height, colorMap->getNumPixelComps(), maskColors, 0);
            reader.close();
            clipWritten = true;
            // The cover read the image; its data are read again from the start.
            data->close();
            if (!data->reset()) {
                writePS(pathClip ? "grestore\n" : "pdfImClipEnd\n");
                return;
            }
        } else if (maskStr) {
            maskToClippingPath(maskStr, maskWidth, maskHeight, maskInverted);
            clipWritten = true;
        }
    }

    if (colorMap) {
        dumpColorSpaceL2(nullptr, space, false, !(deviceN && separable), false);
        writePS(" setcolorspace\n");
    }

    // Preloaded images go out as strings on the operand stack ahead of the
    // dictionary.
    if (preloaded) {
        writePS(hexEncoding ? "[<" : "[<~");
        const int endMark = hexEncoding ? '>' : '~';
        auto next = [data]() {
            int c;
            do {
                c = data->getChar();
            } while (c == '\n' || c == '\r');
            return c;
        };
        int line = 0;
        for (int c; (c = next()) != EOF && c != endMark;) {
            // A string ends only between whole groups: two hex digits, or
            // five ASCII85 characters (or one "z").
            std::string group(1, static_cast<char>(c));
            const int more = hexEncoding ? 1 : (c == 'z' ? 0 : 4);
            for (int k = 0; k < more; ++k) {
                int d = data->lookChar();
                while (d == '\n' || d == '\r') {
                    data->getChar();
                    d = data->lookChar();
                }
                if (d == EOF || d == endMark) {
                    break;
                }
                group.push_back(static_cast<char>(data->getChar()));
            }
            writePSBuf(group.data(), static_cast<int>(group.size()));
            line += static_cast<int>(group.size());
            if (line > 240) {
                writePS(hexEncoding ? ">\n<" : "~>\n<~");
                line = 0;
            }
        }
        writePS(hexEncoding ? ">\n" : "~>\n");
        writePS("<>]\n");
        writePS("0\n");
    }

    std::vector<std::unique_ptr<Stream>> maskOwned;
    Stream *maskData = nullptr;
    if (masked3) {
        // The mask is read into a reusable stream before the dictionary that
        // names it; one that cannot be read is an empty, complete encoding.
        const int maskLen = imageDataLength(maskWidth, maskHeight, 1, 1);
        maskData = chain(maskStr, maskLen, false, true, maskOwned);
        release(maskOwned);
        writePS("currentfile\n");
        writePSFmt("  /ASCII{0:s}Decode filter\n", hexEncoding ? "Hex" : "85");
        writePSFmt("  /{0:s}Decode filter\n", compression);
        writePS("pdfMask\n");
        if (maskData->reset()) {
            copyStreamToOutput(maskData, !hexEncoding);
            maskData->close();
        } else {
            writePS(hexEncoding ? ">" : "~>");
        }
        writePS("\n%-EOD-\n");
        writePS("<<\n  /ImageType 3\n");
        writePS("  /InterleaveType 3\n");
        writePS("  /DataDict\n");
    }
    const bool colorKey = level3 && colorMap && maskColors;
    writePSFmt("<<\n  /ImageType {0:d}\n", colorKey ? 4 : 1);
    if (colorKey) {
        writePS("  /MaskColor [\n");
        for (int i = 0; i < colorMap->getNumPixelComps(); ++i) {
            writePSFmt("    {0:d} {1:d}\n", maskColors[2 * i], maskColors[2 * i + 1]);
        }
        writePS("  ]\n");
    }
    writePSFmt("  /Width {0:d}\n", width);
    writePSFmt("  /Height {0:d}\n", height);
    writePSFmt("  /ImageMatrix [{0:d} 0 0 {1:d} 0 {2:d}]\n", width, -height, height);
    const bool sepImage = colorMap && separable && space->getSpaceMode() == csSeparation;
    if (colorMap) {
        writePSFmt("  /BitsPerComponent {0:d}\n", recodeDeviceN ? 8 : colorMap->getBits());
        writePS("  /Decode [");
        if (sepImage) {
            const double n = static_cast<double>((1 << colorMap->getBits()) - 1);
            writePSFmt("{0:.4g} {1:.4g}", colorMap->getDecodeLow(0) * n, colorMap->getDecodeHigh(0) * n);
        } else if (recodeDeviceN) {
            GfxColorSpace *alt = static_cast<GfxDeviceNColorSpace *>(space)->getAlt();
            for (int i = 0; i < alt->getNumComps(); ++i) {
                writePS(i > 0 ? " 0 1" : "0 1");
            }
        } else {
            for (int i = 0; i < colorMap->getNumPixelComps(); ++i) {
                writePSFmt(i > 0 ? " {0:.4g} {1:.4g}" : "{0:.4g} {1:.4g}", colorMap->getDecodeLow(i), colorMap->getDecodeHigh(i));
            }
        }
        writePS("]\n");
    } else {
        writePSFmt("  /BitsPerComponent {0:d}\n", 1);
        writePSFmt("  /Decode [{0:d} {1:d}]\n", invert ? 1 : 0, invert ? 0 : 1);
    }
    writePS(preloaded ? "  /DataSource { pdfImStr }\n" : "  /DataSource currentfile\n");
    if (!preloaded) {
        writePSFmt("    /ASCII{0:s}Decode filter\n", hexEncoding ? "Hex" : "85");
    }
    if (storedFilters) {
        writePS(storedFilters->c_str());
    } else {
        writePSFmt("    /{0:s}Decode filter\n", compression);
    }
    writePS(">>\n");

    if (masked3) {
        writePS("  /MaskDict\n");
        writePS("<<\n");
        writePS("  /ImageType 1\n");
        writePSFmt("  /Width {0:d}\n", maskWidth);
        writePSFmt("  /Height {0:d}\n", maskHeight);
        writePSFmt("  /ImageMatrix [{0:d} 0 0 {1:d} 0 {2:d}]\n", maskWidth, -maskHeight, maskHeight);
        writePS("  /BitsPerComponent 1\n");
        writePSFmt("  /Decode [{0:d} {1:d}]\n", maskInverted ? 1 : 0, maskInverted ? 0 : 1);
        writePS("  /DataSource maskStream\n");
        writePS(">>\n");
        writePS(">>\n");
    }

    if (preloaded) {
        writePSFmt("{0:s}\n", colorMap ? "image" : "imagemask");
        writePS("pop pop\n");
        data->close();
    } else {
        // The data are counted by writing them to a buffer first when an OPI
        // 1.3 object needs their size.
        std::string counted;
        const bool countData = opi13Depth > 0;
        if (countData) {
            if (inlineImg) {
                error(syntaxError, -1, "OPI in inline image");
            }
            std::unique_ptr<GooString> saved = std::move(captureBuffer);
            captureBuffer = std::make_unique<GooString>();
            copyStreamToOutput(data, !hexEncoding);
            counted = *captureBuffer;
            captureBuffer = std::move(saved);
        }
        std::string op;
        if (sepImage && colorMap->getBits() == 8) {
            auto *sep = static_cast<GfxSeparationColorSpace *>(space);
            GfxColor full;
            full.c[0] = doubleToComponent(1);
            GfxCMYK cmyk;
            sep->getCMYK(&full, &cmyk);
            op = GooString::format("{0:.4g} {1:.4g} {2:.4g} {3:.4g} ", componentToDouble(cmyk.c), componentToDouble(cmyk.m), componentToDouble(cmyk.y), componentToDouble(cmyk.k));
            op += psStringLiteral(sep->getName() ? sep->getName()->toStr() : std::string(), false);
            op += " pdfImSep\n";
        } else {
            op = colorMap ? "pdfIm\n" : "pdfImM\n";
        }
        if (countData) {
            writePSFmt("%%BeginData: {0:d} Hex Bytes\n", static_cast<int>(std::min<size_t>(counted.size() + op.size(), INT_MAX)));
            writePS(op.c_str());
            writePSBuf(counted.data(), static_cast<int>(std::min<size_t>(counted.size(), INT_MAX)));
        } else {
            writePS(op.c_str());
            copyStreamToOutput(data, !hexEncoding);
        }
        data->close();
        writePS("\n%-EOD-\n");
        if (countData) {
            writePS("%%EndData\n");
        }
        if (maskData) {
            writePS("pdfMaskEnd\n");
        }
    }
    if (clipWritten) {
        writePS(pathClip ? "grestore\n" : "pdfImClipEnd\n");
    }
}

void PSOutputDev::copyStreamToOutput(Stream *s, bool ascii85)
{
    char buf[4096];
    int n = 0;
    bool lineStart = true;
    for (int c; (c = s->getChar()) != EOF;) {
        // A line of ASCII85 data may begin with "%", which a spooler would
        // take for a comment; a blank, which the decoder skips, goes first.
        if (ascii85 && lineStart && c == '%') {
            buf[n++] = ' ';
        }
        buf[n++] = static_cast<char>(c);
        lineStart = c == '\n';
        if (n >= static_cast<int>(sizeof buf) - 2) {
            writePSBuf(buf, n);
            n = 0;
        }
    }
    writePSBuf(buf, n);
}
