#pragma once

#include "base/ImgWriter.h"

// PBM (monochrome, rows of bits where 1 is white) or PPM (8-bit RGB).
class VELDRIN_EXPORT NetPBMWriter : public ImgWriter
{
public:
    enum Format
    {
        RGB,
        MONOCHROME
    };

    explicit NetPBMWriter(Format format = RGB);
    ~NetPBMWriter() override;

    bool init(FILE *f, int width, int height, double hDPI, double vDPI) override;
    bool writePointers(unsigned char **rowPointers, int rowCount) override;
    bool writeRow(unsigned char **row) override;
    bool close() override;

private:
    Format format;
    FILE *file = nullptr;
    int width = 0;
};
