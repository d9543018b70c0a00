#pragma once

#include <memory>

#include "base/ImgWriter.h"

// JPEG files through libjpeg. CMYK is written as YCCK with the Adobe marker,
// whose convention stores inverted values.
class VELDRIN_EXPORT JpegWriter : public ImgWriter
{
public:
    enum Format
    {
        RGB,
        GRAY,
        CMYK
    };

    // A quality outside 0..100 keeps the library's default.
    JpegWriter(int quality, bool progressive, Format format = RGB);
    explicit JpegWriter(Format format = RGB);
    ~JpegWriter() override;

    // Settings for the next init.
    void setQuality(int quality);
    void setProgressive(bool progressive);
    void setOptimize(bool optimize);

    bool init(FILE *f, int width, int height, double hDPI, double vDPI) override;
    // The caller's rows are never modified (CMYK rows are inverted in a copy).
    bool writePointers(unsigned char **rowPointers, int rowCount) override;
    bool writeRow(unsigned char **row) override;
    bool close() override;
    bool supportCMYK() override;

private:
    struct Private;
    std::unique_ptr<Private> priv;
};
