#pragma once

#include <memory>

#include "base/ImgWriter.h"

// PNG files through libpng, with the resolution as a pHYs chunk and an
// optional ICC profile or sRGB chunk.
class VELDRIN_EXPORT PNGWriter : public ImgWriter
{
public:
    // Bit depth, colour type and input row layout:
    //   RGB         8-bit truecolour, 3 bytes a pixel
    //   RGBA        8-bit truecolour with alpha, 4 bytes a pixel
    //   GRAY        8-bit greyscale, 1 byte a pixel
    //   MONOCHROME  1-bit greyscale, 1 bit a pixel, 1 = white
    //   RGB48       16-bit truecolour, 6 bytes a pixel, big-endian values
    enum Format
    {
        RGB,
        RGBA,
        GRAY,
        MONOCHROME,
        RGB48
    };

    explicit PNGWriter(Format format = RGB);
    ~PNGWriter() override;

    // Both must be called before init; the profile is copied.
    void setICCProfile(const char *name, unsigned char *data, int size);
    void setSRGBProfile();

    bool init(FILE *f, int width, int height, double hDPI, double vDPI) override;
    bool writePointers(unsigned char **rowPointers, int rowCount) override;
    bool writeRow(unsigned char **row) override;
    bool close() override;

private:
    struct Private;
    std::unique_ptr<Private> priv;
};
