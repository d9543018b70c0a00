#pragma once

#include <optional>
#include <string>

#include "base/Export.h"
#include "syntax/Stream.h"

// Keeps the next N characters of its source in view, for decoders that must
// peek at marker bytes. It owns its source.
class VELDRIN_EXPORT BufStream : public FilterStream
{
public:
    BufStream(Stream *sourceA, int bufSizeA);
    ~BufStream() override;

    StreamType getStreamType() const override { return StreamType::other; }
    bool reset() override;
    int getChar() override;
    int lookChar() override;
    std::optional<std::string> getPSFilter(int /*psLevel*/, const char * /*indent*/) override { return std::nullopt; }
    bool holdsBinaryData(bool /*last*/ = true) override { return source->holdsBinaryData(true); }

    // The character i positions ahead (0 <= i < N) without consuming it.
    int lookCharAt(int i) const { return buf[i]; }

private:
    int *buf;
    int bufSize;
};
