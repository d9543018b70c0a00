#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/Export.h"
#include "syntax/Stream.h"

class Function;
class GfxImageColorMap;
class ImageStream;

// Image data in a DeviceN space turned into the components of the space's
// alternate, 8 bits each, by running the tint transform on every pixel; PostScript
// level 2 has no DeviceN. The source is the image data; reset rewinds, so the
// recoder can be read more than once (once to count, once to write).
class VELDRIN_EXPORT DeviceNRecoder : public FilterStream
{
public:
    // colorMap is borrowed; its space must be DeviceN, else the recoder reads
    // as empty.
    DeviceNRecoder(Stream *str, int widthA, int heightA, GfxImageColorMap *colorMapA);
    ~DeviceNRecoder() override;

    StreamType getStreamType() const override { return StreamType::other; }
    bool reset() override;
    int getChar() override;
    int lookChar() override;
    std::optional<std::string> getPSFilter(int psLevel, const char *indent) override;
    bool holdsBinaryData(bool = true) override { return true; }
    bool isEncoder() const override { return true; }

    // The component count of the alternate space (bytes per pixel).
    int getComponentCount() const { return bufSize; }

private:
    // Converts the next pixel into buf; false at the end of the data.
    bool decodeNextRow();

    int width;
    int height;
    GfxImageColorMap *colorMap;
    const Function *func;
    std::unique_ptr<ImageStream> pixelReader;
    int buf[32];
    long long pixelIdx;
    int bufIdx;
    int bufSize;
};
