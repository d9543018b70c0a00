#pragma once

#include <cstdio>

#include "base/Export.h"

// Writes rows of pixels to an image file on an open C stream, which the
// caller owns and closes. A writer is created for a pixel format, started with
// init, fed rows top row first, and closed.
class VELDRIN_EXPORT ImgWriter
{
public:
    ImgWriter() = default;
    ImgWriter(const ImgWriter &) = delete;
    ImgWriter &operator=(const ImgWriter &) = delete;
    virtual ~ImgWriter();

    // Writes the header; false on failure (reported through error()).
    virtual bool init(FILE *f, int width, int height, double hDPI, double vDPI) = 0;
    virtual bool writePointers(unsigned char **rowPointers, int rowCount) = 0;
    virtual bool writeRow(unsigned char **row) = 0;
    virtual bool close() = 0;
    virtual bool supportCMYK() { return false; }
};
