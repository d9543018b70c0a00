#pragma once

#include <vector>

#include "base/Export.h"
#include "syntax/Stream.h"

class SplashBitmap;

// Serves a bitmap's pixels as 4-byte CMYK (spot channels folded in), rows
// from the bottom up, for the PostScript writer's rasterized pages. The
// bitmap is borrowed.
class VELDRIN_EXPORT SplashBitmapCMYKEncoder : public Stream
{
public:
    explicit SplashBitmapCMYKEncoder(SplashBitmap *bitmap);
    ~SplashBitmapCMYKEncoder() override;

    StreamType getStreamType() const override { return StreamType::other; }
    bool reset() override;
    int getChar() override;
    int lookChar() override;
    int getEncodedChar() override { return getChar(); }
    bool resetEncoded() override { return reset(); }
    long long getPos() override { return pos; }
    // A position beyond the data leaves the stream at its end.
    void setPos(long long position, int dir = 0) override;
    std::optional<std::string> getPSFilter(int psLevel, const char *indent) override;
    bool holdsBinaryData(bool last = true) override;
    BaseStream *getBaseStream() override { return nullptr; }
    Stream *getEncodedStream() override { return this; }
    Dict *getDict() override { return nullptr; }
    Object *getDictObject() override { return nullptr; }
    bool isEncoder() const override { return false; }

private:
    bool fillBuf();
    void fetchRow(int row);

    SplashBitmap *bitmap;
    long long rowBytes;
    int height;
    std::vector<unsigned char> buf;
    long long bufPos;
    int nextRow;
    long long pos = 0;
};
