#pragma once

#include <cstdio>
#include <string>

#include "syntax/Stream.h"
#include "tests/support/ObjectText.h"

// What is left of the stream from where it stands.
inline std::string readRest(Stream *str)
{
    std::string out;
    int c;
    while ((c = str->getChar()) != EOF) {
        out.push_back(static_cast<char>(c));
    }
    return out;
}

// The whole stream after a reset.
inline std::string readAll(Stream *str)
{
    if (!str->reset()) {
        return "<reset failed>";
    }
    return readRest(str);
}

// A memory stream over text, which must outlive it.
inline MemStream *memStreamOver(const std::string &text)
{
    return new MemStream(text.data(), 0, static_cast<long long>(text.size()), Object::null());
}

// A pass-through filter that owns its source and has no block reads, with a
// chosen type and a counter of destroyed instances for ownership tests.
class PassFilter : public FilterStream
{
public:
    explicit PassFilter(Stream *sourceA, StreamType typeA = StreamType::other, int *destroyedA = nullptr)
        : FilterStream(sourceA), type(typeA), destroyed(destroyedA)
    {
    }
    ~PassFilter() override
    {
        delete source;
        if (destroyed) {
            ++*destroyed;
        }
    }
    StreamType getStreamType() const override { return type; }
    bool reset() override { return source->reset(); }
    int getChar() override { return source->getChar(); }
    int lookChar() override { return source->lookChar(); }
    bool holdsBinaryData(bool last = true) override { return source->holdsBinaryData(last); }

private:
    StreamType type;
    int *destroyed;
};
