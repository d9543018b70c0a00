#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/Export.h"
#include "syntax/Object.h"
#include "syntax/Stream.h"

class JBIG2Decoder;

// The JBIG2Decode filter: JBIG2 data in the embedded organisation, optionally
// preceded by the segments of a JBIG2Globals stream. The whole page is decoded
// on reset; the stream then hands out its rows with black as 0 bits.
class VELDRIN_EXPORT JBIG2Stream : public FilterStream
{
public:
    // The globals are kept only when globalsStreamA is a stream, their
    // reference only when globalsStreamRefA is an indirect reference.
    JBIG2Stream(Stream *strA, Object &&globalsStreamA, Object *globalsStreamRefA);
    ~JBIG2Stream() override;

    StreamType getStreamType() const override { return StreamType::jbig2; }
    bool reset() override;
    void close() override;
    long long getPos() override;
    int getChar() override { return outPos < outEnd ? (*outPos++ ^ 0xff) : EOF; }
    int lookChar() override { return outPos < outEnd ? (*outPos ^ 0xff) : EOF; }
    std::optional<std::string> getPSFilter(int psLevel, const char *indent) override;
    bool holdsBinaryData(bool last = true) override;
    bool supportsGetChars() override { return true; }
    int getChars(int nChars, unsigned char *buffer) override;

    virtual Object *getGlobals() { return &globalsStream; }
    virtual Ref getGlobalsRef() { return globalsStreamRef; }

private:
    Object globalsStream;
    Ref globalsStreamRef;
    std::unique_ptr<JBIG2Decoder> decoder;
    const unsigned char *outStart = nullptr;
    const unsigned char *outPos = nullptr;
    const unsigned char *outEnd = nullptr;
};
