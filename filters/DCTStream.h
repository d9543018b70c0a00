#pragma once

#include <csetjmp>
#include <cstdio>
#include <optional>
#include <string>

#include <jpeglib.h>

#include "base/Export.h"
#include "syntax/Stream.h"

class Dict;

// The DCTDecode filter: baseline and progressive JPEG decoded by libjpeg,
// delivered row by row with the components of a pixel interleaved.
class VELDRIN_EXPORT DCTStream : public FilterStream
{
public:
    // colorTransformA: -1 decides from the data, 0 none, 1 YCbCr/YCCK. The
    // dictionary (may be null) supplies Width and Height for images whose
    // own dimensions libjpeg refuses.
    DCTStream(Stream *sourceA, int colorTransformA, Dict *dict, int recursion);
    ~DCTStream() override;

    StreamType getStreamType() const override { return StreamType::dct; }
    bool reset() override;
    void close() override;
    int getChar() override { return (current < limit || readRow()) ? *current++ : EOF; }
    int lookChar() override { return (current < limit || readRow()) ? *current : EOF; }
    std::optional<std::string> getPSFilter(int psLevel, const char *indent) override;
    bool holdsBinaryData(bool last = true) override;
    bool supportsGetChars() override { return true; }
    int getChars(int nChars, unsigned char *buffer) override;
    // From the frame header: 8 bits, and 1, 3 or 4 components as gray, RGB
    // or CMYK (other counts leave colorKind as it was). The header is read by
    // starting the decoder; the next reset continues from there instead of
    // reading the data again, so an inline image's data are read once.
    void getImageParams(int *bitsPerComponent, ImageColorKind *colorKind, bool *hasAlpha) override;

    // libjpeg's callbacks reach the stream through these records; they are
    // plain data so that a longjmp out of libjpeg skips no destructor.
    struct ErrorManager
    {
        jpeg_error_mgr pub;
        std::jmp_buf jumpTarget;
        int dictWidth;
        int dictHeight;
    };
    struct SourceManager
    {
        jpeg_source_mgr pub;
        Stream *stream;
        JOCTET buffer[2];
        int markerBytesSupplied;
    };

private:
    bool setUpDecompressor();
    void destroyDecompressor();
    bool findStartOfImage();
    void chooseColorSpace();
    bool readRow();

    int colorTransformParam;
    int colorTransform;
    jpeg_decompress_struct decompressor;
    ErrorManager errorHandler;
    SourceManager sourceManager;
    bool decompressorCreated = false;
    // Set once libjpeg has been handed data; the next reset starts afresh.
    bool decompressorUsed = false;
    bool decompressing = false;
    // The last reset read a usable frame header.
    bool headerRead = false;
    // getImageParams started the decoder and nothing has been read since;
    // the next reset answers primedResult without starting again.
    bool primed = false;
    bool primedResult = false;
    JSAMPARRAY rowBuffer = nullptr;
    unsigned char *current = nullptr;
    unsigned char *limit = nullptr;
};
