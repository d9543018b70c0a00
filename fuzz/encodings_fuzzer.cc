// Text encodings on arbitrary bytes: PDF text strings, UTF-8, NFKC, ToUnicode
// CMaps and embedded CMap streams.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "base/GooString.h"
#include "base/UTF.h"
#include "fonts/CMap.h"
#include "fonts/CharCodeToUnicode.h"
#include "fuzz/fuzz_support.h"
#include "syntax/Dict.h"
#include "syntax/Object.h"
#include "syntax/Stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    setUpFuzzing();

    const std::string bytes(reinterpret_cast<const char *>(data), size);
    // The raw input goes to each decoder directly, so malformed sequences are expected; text is
    // kept because findCharCode uses it below.
    const std::vector<Unicode> text = TextStringToUCS4(bytes);
    (void)TextStringToUtf8(bytes);
    (void)utf8ToUtf16WithBom(bytes);
    const std::vector<Unicode> decoded = utf8ToUCS4(bytes);

    int len = 0;
    int *indices = nullptr;
    // The normalized text and the index array come back as buffers this function must release with
    // free, not delete.
    Unicode *normalized = unicodeNormalizeNFKC(decoded.data(), static_cast<int>(decoded.size()), &len, &indices, true);
    std::free(normalized);
    std::free(indices);

    const GooString cmapText(bytes);
    if (std::unique_ptr<CharCodeToUnicode> map = CharCodeToUnicode::loadToUnicodeStream(&cmapText, 16)) {
        const Unicode *u;
        // Codes 0 to 511 cover the single-byte range and the first 256 codes above it.
        for (CharCode code = 0; code < 512; ++code) {
            map->lookupUnicode(code, &u);
        }
        CharCode found;
        if (!text.empty()) {
            // At most four code points are searched for, and an empty text is skipped because
            // there would be no first element to point at.
            map->findCharCode(text.data(), static_cast<int>(std::min<size_t>(text.size(), 4)), &found);
        }
    }

    const GooString collection("Adobe-Fuzz");
    Object stream(static_cast<Stream *>(new MemStream(bytes.data(), 0, static_cast<long long>(bytes.size()), Object(new Dict(nullptr)))));
    if (std::shared_ptr<CMap> cMap = CMap::fromObject(nullptr, &collection, &stream)) {
        CharCode code;
        int used;
        // Each step advances by the byte count that lookupCID stores in used, so the loop ends
        // only if that count is positive; the length passed shrinks to match.
        for (size_t i = 0; i < bytes.size(); i += static_cast<size_t>(used)) {
            cMap->lookupCID(bytes.data() + i, static_cast<int>(bytes.size() - i), &code, &used);
        }
        std::vector<CharCode> reverse(1024);
        cMap->buildReverseMap(reverse.data(), static_cast<unsigned int>(reverse.size()), 2);
    }
    return 0;
}
