#pragma once

#include <optional>
#include <string>

#include "base/Export.h"
#include "syntax/Stream.h"

// The ASCII85Decode filter: groups of five base-85 digits, 'z' for four zero
// bytes, up to '~'.
class VELDRIN_EXPORT ASCII85Stream : public FilterStream
{
public:
    explicit ASCII85Stream(Stream *strA);
    ~ASCII85Stream() override;

    StreamType getStreamType() const override { return StreamType::ascii85; }
    bool reset() override;
    int getChar() override;
    int lookChar() override;
    std::optional<std::string> getPSFilter(int psLevel, const char *indent) override;
    bool holdsBinaryData(bool last = true) override;

private:
    int readDigit();
    bool fillGroup();

    int digits[5] = {};
    int bytes[4] = {};
    int next = 0;
    int count = 0;
    bool finished = false;
};
