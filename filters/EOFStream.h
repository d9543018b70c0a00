#pragma once

#include <optional>
#include <string>

#include "base/Export.h"
#include "syntax/Stream.h"

// Stands in for a filter chain that cannot be decoded: it yields no data.
// It owns its source.
class VELDRIN_EXPORT EOFStream : public FilterStream
{
public:
    explicit EOFStream(Stream *sourceA);
    ~EOFStream() override;

    StreamType getStreamType() const override { return StreamType::other; }
    bool reset() override { return true; }
    int getChar() override { return EOF; }
    int lookChar() override { return EOF; }
    std::optional<std::string> getPSFilter(int /*psLevel*/, const char * /*indent*/) override { return std::nullopt; }
    bool holdsBinaryData(bool /*last*/ = true) override { return false; }
};

// str itself when it already is an EOFStream, else a new one over it.
Stream *wrapInEOFStream(Stream *str);
