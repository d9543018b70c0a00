/*
 * Converts image samples in a DeviceN space to bytes of its alternate space, one pixel at a time.
 * reset() builds the pixel reader and has to precede reading; getChar() and lookChar() then drain
 * buf, and decodeNextRow() refills it once bufIdx reaches bufSize.
 */
#include "postscript/DeviceNRecoder.h"

#include <algorithm>
#include <cmath>

#include "interpreter/Function.h"
#include "interpreter/GfxColor.h"
#include "interpreter/GfxColorSpace.h"
#include "interpreter/GfxImageColorMap.h"
#include "syntax/ImageStream.h"

DeviceNRecoder::DeviceNRecoder(Stream *str, int widthA, int heightA, GfxImageColorMap *colorMapA)
    : FilterStream(str), width(widthA), height(heightA), colorMap(colorMapA), func(nullptr), buf {}, pixelIdx(0), bufIdx(32), bufSize(0)
{
    GfxColorSpace *space = colorMap ? colorMap->getColorSpace() : nullptr;
    if (space && space->getSpaceMode() == csDeviceN) {
        auto *deviceN = static_cast<GfxDeviceNColorSpace *>(space);
        func = deviceN->getTintTransformFunc();
        if (deviceN->getAlt()) {
            bufSize = std::min(deviceN->getAlt()->getNumComps(), 32);
        }
    }
    // A bufSize of 0 marks the recoder as unusable: reset() then only resets source, and reads
    // return EOF.
    if (!func || width <= 0 || height <= 0) {
        bufSize = 0;
    }
    bufIdx = bufSize;
}

DeviceNRecoder::~DeviceNRecoder()
{
    // The reader was built on source, so it is destroyed before source can be.
    pixelReader.reset();
    if (source->isEncoder()) {
        delete source;
    }
}

bool DeviceNRecoder::reset()
{
    pixelIdx = 0;
    // Marks buf as used up, so the first read decodes a pixel.
    bufIdx = bufSize;
    pixelReader.reset();
    if (bufSize == 0) {
        return source->reset();
    }
    pixelReader = std::make_unique<ImageStream>(source, width, colorMap->getNumPixelComps(), colorMap->getBits());
    return pixelReader->reset();
}

int DeviceNRecoder::getChar()
{
    if (bufIdx >= bufSize && !decodeNextRow()) {
        return EOF;
    }
    return buf[bufIdx++];
}

int DeviceNRecoder::lookChar()
{
    if (bufIdx >= bufSize && !decodeNextRow()) {
        return EOF;
    }
    return buf[bufIdx];
}

std::optional<std::string> DeviceNRecoder::getPSFilter(int, const char *)
{
    return std::nullopt;
}

// Decodes a single pixel, not a row; false means end of data. The long long product keeps large
// dimensions from overflowing int.
bool DeviceNRecoder::decodeNextRow()
{
    if (bufSize == 0 || !pixelReader || pixelIdx >= static_cast<long long>(width) * height) {
        return false;
    }
    unsigned char pixel[gfxColorMaxComps];
    if (!pixelReader->getPixel(pixel)) {
        return false;
    }
    GfxColor color;
    colorMap->getColor(pixel, &color);
    double in[funcMaxInputs] = {};
    const int nComps = std::min(colorMap->getNumPixelComps(), funcMaxInputs);
    for (int i = 0; i < nComps; ++i) {
        // Color components are fixed point with 65536 as 1.0, so 32768 becomes 0.5.
        in[i] = color.c[i] / 65536.0;
    }
    double out[funcMaxOutputs] = {};
    func->evaluate(in, out);
    for (int i = 0; i < bufSize; ++i) {
        // Tint transforms may answer anything; the bytes stay 0..255.
        double v = out[i];
        if (std::isnan(v) || v < 0) {
            v = 0;
        } else if (v > 1) {
            v = 1;
        }
        // Adding 0.5 rounds to nearest: 0.5 * 255 + 0.5 gives 128.
        buf[i] = static_cast<int>(v * 255 + 0.5);
    }
    ++pixelIdx;
    bufIdx = 0;
    return true;
}
