/*
 * Declares a filter stream made of cooperating parts: an adapter that lets the inflater read from
 * the source stream, the inflater itself, and an optional row predictor on top. Inflated data stay
 * in the inflater's buffer, and two pointers track the unread rest, so the inflater is called
 * again only when a piece runs out.
 */
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/Export.h"
#include "filters/Inflater.h"
#include "filters/Predictor.h"
#include "syntax/Stream.h"

// The FlateDecode filter: zlib-wrapped deflate data, inflated by the
// library's own Inflater, then the optional row predictor.
class VELDRIN_EXPORT FlateStream : public FilterStream
{
public:
    FlateStream(Stream *strA, int predictorA = 1, int columnsA = 1, int colorsA = 1, int bitsA = 8);
    ~FlateStream() override;

    StreamType getStreamType() const override { return StreamType::flate; }
    bool reset() override;
    int getChar() override;
    int lookChar() override;
    int getRawChar() override;
    void getRawChars(int nChars, int *buffer) override;
    bool resetEncoded() override;
    std::optional<std::string> getPSFilter(int psLevel, const char *indent) override;
    bool holdsBinaryData(bool last = true) override;
    bool supportsGetChars() override { return true; }
    int getChars(int nChars, unsigned char *buffer) override;

private:
    // Adapts the source stream to the inflater's input interface. The stream is only borrowed: the
    // destructor of FlateStream deletes it.
    class SourceInput : public InflateInput
    {
    public:
        explicit SourceInput(Stream *sourceA) : source(sourceA) { }
        int read(unsigned char *buffer, int n) override;
        void reportFault(InflateFault fault) override;

    private:
        Stream *source;
    };

    bool refill();
    int nextRaw() { return (next < end || refill()) ? *next++ : EOF; }

    std::unique_ptr<RowPredictor> predictor;
    // Declared before inflater, which is constructed with a reference to it and is therefore
    // destroyed first.
    SourceInput input;
    Inflater inflater;
    // The inflated bytes not yet handed out.
    const unsigned char *next = nullptr;
    const unsigned char *end = nullptr;
};
