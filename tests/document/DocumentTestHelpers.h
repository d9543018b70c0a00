/*
 * Lets tests open documents from bytes held in memory, either through a plain memory stream or
 * through a seekable source. Copies and substreams of the seekable kind hold the same Source, and
 * its data lives as long as one of them does. They also share its single position: a read or seek
 * through one stream moves it for the others, so a stream has to seek to its own place before it
 * reads.
 */
#pragma once

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/GooString.h"
#include "document/PDFDoc.h"
#include "syntax/Stream.h"
#include "tests/support/ToolRunner.h"

// A document over its own copy of the bytes.
inline std::unique_ptr<PDFDoc> openMemory(const std::string &bytes, const std::optional<GooString> &ownerPassword = {},
                                          const std::optional<GooString> &userPassword = {})
{
    // The stream takes over this copy, so the caller's string may go away while the document is
    // open.
    std::vector<char> data(bytes.begin(), bytes.end());
    return std::make_unique<PDFDoc>(new AutoFreeMemStream(std::move(data), Object::null()), ownerPassword, userPassword);
}

// A seekable source like the frontend's device adapter: every stream over
// one source shares the source's position.
class SharedSeekSource : public BaseSeekInputStream
{
public:
    struct Source
    {
        std::string data;
        long long position = 0;
    };

    SharedSeekSource(std::shared_ptr<Source> sourceA, long long startA, bool limitedA, long long lengthA, Object &&dictA)
        : BaseSeekInputStream(startA, limitedA, lengthA, std::move(dictA)), source(std::move(sourceA))
    {
    }
    // The stream starts at 0 without a limit and holds its own copy of the bytes. The result is a
    // raw pointer, to be handed to a PDFDoc.
    static SharedSeekSource *over(const std::string &bytes)
    {
        auto source = std::make_shared<Source>();
        source->data = bytes;
        return new SharedSeekSource(source, 0, false, static_cast<long long>(bytes.size()), Object::null());
    }

    // The copy has its own dictionary and bounds but not its own position.
    std::unique_ptr<BaseStream> copy() override { return std::make_unique<SharedSeekSource>(source, start, limited, length, dict.copy()); }
    std::unique_ptr<BaseStream> makeSubStream(long long startA, bool limitedA, long long lengthA, Object &&dictA) override
    {
        return std::make_unique<SharedSeekSource>(source, startA, limitedA, lengthA, std::move(dictA));
    }

protected:
    long long sourceTell() override { return source->position; }
    void sourceSeek(long long position) override { source->position = position; }
    // Reads at most what is left: with 10 bytes, position 8 and a count of 5, it copies 2 and
    // moves to 10. The next call returns 0, as does a position outside the data.
    long long sourceRead(char *buffer, long long count) override
    {
        const long long size = static_cast<long long>(source->data.size());
        if (source->position < 0 || source->position >= size) {
            return 0;
        }
        const long long n = std::min(count, size - source->position);
        std::memcpy(buffer, source->data.data() + source->position, static_cast<size_t>(n));
        source->position += n;
        return n;
    }

private:
    std::shared_ptr<Source> source;
};
