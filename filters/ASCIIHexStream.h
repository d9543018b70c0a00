#pragma once

#include <optional>
#include <string>

#include "base/Export.h"
#include "syntax/Stream.h"

// The ASCIIHexDecode filter: pairs of hexadecimal digits up to '>'.
class VELDRIN_EXPORT ASCIIHexStream : public FilterStream
{
public:
    explicit ASCIIHexStream(Stream *strA);
    ~ASCIIHexStream() override;

    StreamType getStreamType() const override { return StreamType::asciiHex; }
    bool reset() override;
    int getChar() override;
    int lookChar() override;
    std::optional<std::string> getPSFilter(int psLevel, const char *indent) override;
    bool holdsBinaryData(bool last = true) override;

private:
    int readDigit();

    // The decoded byte already looked at, or -1.
    int pending = -1;
    bool finished = false;
};
