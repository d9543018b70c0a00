#pragma once

#include <optional>
#include <string>

#include "base/Export.h"
#include "syntax/Stream.h"

// The RunLengthDecode filter: literal runs of 1-128 bytes and repeat runs of
// one byte 2-128 times, ended by the length byte 128.
class VELDRIN_EXPORT RunLengthStream : public FilterStream
{
public:
    explicit RunLengthStream(Stream *strA);
    ~RunLengthStream() override;

    StreamType getStreamType() const override { return StreamType::runLength; }
    bool reset() override;
    int getChar() override { return (runPos < runEnd || fillRun()) ? run[runPos++] : EOF; }
    int lookChar() override { return (runPos < runEnd || fillRun()) ? run[runPos] : EOF; }
    std::optional<std::string> getPSFilter(int psLevel, const char *indent) override;
    bool holdsBinaryData(bool last = true) override;
    bool supportsGetChars() override { return true; }
    int getChars(int nChars, unsigned char *buffer) override;

private:
    bool fillRun();

    unsigned char run[128];
    int runPos = 0;
    int runEnd = 0;
    bool finished = false;
};
