// Filter chains: the input is a stream dictionary, the keyword "stream" and
// end of line, and the stored data, as in a file. The dictionary chooses the
// filters and their parameters; the data are decoded through them.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "syntax/Parser.h"
#include "syntax/Stream.h"
#include "tests/sweep/DocumentWalk.h"

namespace {

constexpr long long maxDecoded = 4 << 20;

// Reads the chain again byte by byte, mixing look-ahead with reads.
void readByteWise(Stream *stream)
{
    if (!stream->reset()) {
        stream->close();
        return;
    }
    for (int i = 0; i < (1 << 16); ++i) {
        const int peeked = stream->lookChar();
        if (stream->getChar() != peeked) {
            __builtin_trap();
        }
        if (peeked == EOF) {
            break;
        }
    }
    stream->close();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    setUpFuzzing();
    const std::string_view input(reinterpret_cast<const char *>(data), size);
    const size_t keyword = input.find("stream");
    if (keyword == std::string_view::npos) {
        return 0;
    }
    size_t start = keyword + 6;
    if (start < size && input[start] == '\r') {
        ++start;
    }
    if (start < size && input[start] == '\n') {
        ++start;
    }

    Object dict;
    {
        Parser parser(nullptr, new MemStream(input.data(), 0, static_cast<long long>(keyword), Object::null()), false);
        dict = parser.getObj();
    }
    if (!dict.isDict()) {
        return 0;
    }
    Stream *stream = new MemStream(input.data(), static_cast<long long>(start), static_cast<long long>(size - start), std::move(dict));
    const Object chain(stream->addFilters(stream->getDict()));
    stream = chain.getStream();
    drainStream(stream, maxDecoded);
    readByteWise(stream);
    for (int level = 1; level <= 3; ++level) {
        stream->getPSFilter(level, "");
    }
    stream->holdsBinaryData();
    int bits = 0;
    ImageColorKind kind = imageColorNone;
    bool alpha = false;
    stream->getImageParams(&bits, &kind, &alpha);
    return 0;
}
