#pragma once

#include <cstdlib>
#include <memory>

class Stream;

// Undoes the TIFF (2) or PNG (10-15) row prediction of Flate and LZW data.
// It pulls the decoded bytes from the decoder that owns it through that
// stream's getRawChar and getRawChars.
class RowPredictor
{
public:
    RowPredictor(Stream *sourceA, int predictorA, int columnsA, int componentsA, int bitsPerComponentA);
    ~RowPredictor();
    RowPredictor(const RowPredictor &) = delete;
    RowPredictor &operator=(const RowPredictor &) = delete;

    // False when the parameters were rejected; the data are then used as decoded.
    bool isOk() const { return ok; }
    // Starts again before the first row, as a decoder does when it is reset.
    void reset();

    int lookChar();
    int getChar();
    // Copies up to n bytes; fewer only at the end of the data.
    int getChars(int n, unsigned char *buffer);

private:
    bool predictNextRow();
    void undoPngFilter(int method, int validEnd);
    void undoTiffPredictor();

    struct FreeDeleter
    {
        void operator()(void *block) const { std::free(block); }
    };

    Stream *source;
    int predictor;
    int columns;
    int components;
    int bitsPerComponent;
    int valuesPerRow = 0;
    int bytesPerPixel = 0;
    int bytesPerRow = 0;
    // The first bytesPerPixel bytes stay 0: the left neighbours of the first pixel.
    std::unique_ptr<unsigned char[], FreeDeleter> row;
    std::unique_ptr<int[], FreeDeleter> raw;
    int rawSize = 0;
    int rowPos = 0;
    bool ok = false;
};
