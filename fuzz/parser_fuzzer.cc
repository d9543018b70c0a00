// The lexer and the parser on raw bytes, without a cross-reference table:
// every token, then every object with its streams decoded.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "syntax/Lexer.h"
#include "syntax/Parser.h"
#include "syntax/Stream.h"
#include "tests/sweep/DocumentWalk.h"

namespace {

constexpr int maxObjects = 100000;

Stream *streamOver(const uint8_t *data, size_t size)
{
    return new MemStream(reinterpret_cast<const char *>(data), 0, static_cast<long long>(size), Object::null());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    setUpFuzzing();
    {
        Lexer lexer(nullptr, streamOver(data, size));
        for (int i = 0; i < maxObjects && !lexer.getObj().isEOF(); ++i) { }
    }
    Parser parser(nullptr, streamOver(data, size), true);
    for (int i = 0; i < maxObjects; ++i) {
        Object obj = parser.getObj();
        if (obj.isEOF()) {
            break;
        }
        if (obj.isStream()) {
            drainStream(obj.getStream(), 1 << 16);
        }
    }
    return 0;
}
