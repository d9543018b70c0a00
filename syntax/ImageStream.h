#pragma once

#include "base/Export.h"

class Stream;

// Unpacks the decoded bytes of an image into rows with one byte per value
// (1 to 32 bits per component; values deeper than 8 bits keep their top 8
// bits). The source is not owned.
class VELDRIN_EXPORT ImageStream
{
public:
    ImageStream(Stream *sourceA, int widthA, int componentsA, int bitsA);
    ~ImageStream();
    ImageStream(const ImageStream &) = delete;
    ImageStream &operator=(const ImageStream &) = delete;

    bool reset();
    void close();

    // The next row, or null when the buffers could not be allocated. Rows past
    // the end of the data read as all bits set.
    unsigned char *getLine();
    // Copies the next pixel's components, reading a new row when needed.
    bool getPixel(unsigned char *pixel);
    void skipLine();

private:
    int readPackedRow();

    Stream *source;
    int width;
    int components;
    int bits;
    int valuesPerRow;
    int packedRowSize;
    unsigned char *packedRow;
    unsigned char *unpackedRow;
    int pixelIndex;
};
