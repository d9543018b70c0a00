// A whole document opened from memory: catalog, every page with its boxes,
// resources and annotations, every object of the table and every stream
// decoded through its filters.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "document/PDFDoc.h"
#include "fuzz/fuzz_support.h"
#include "syntax/Stream.h"
#include "tests/sweep/DocumentWalk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    setUpFuzzing();
    std::vector<char> bytes(data, data + size);
    PDFDoc doc(new AutoFreeMemStream(std::move(bytes), Object::null()));
    WalkLimits limits;
    limits.maxPages = 64;
    limits.maxStreamBytes = 1 << 20;
    limits.maxTotalBytes = 8 << 20;
    walkDocument(doc, limits);
    return 0;
}
