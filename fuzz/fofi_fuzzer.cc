// Feeds arbitrary bytes to every font-file parser and converter.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "fonts/FoFiIdentifier.h"
#include "fonts/FoFiTrueType.h"
#include "fonts/FoFiType1.h"
#include "fonts/FoFiType1C.h"

namespace {

// Output sink for the converters: the text is dropped, since the conversion work itself is what is
// exercised.
void discard(void *, const char *, size_t) { }

struct ByteStream
{
    const uint8_t *data;
    size_t size;
    size_t pos;
};

// Yields a byte as 0 to 255, or -1 at the end. The position stops at size, so later calls keep
// returning -1.
int nextByte(void *stream)
{
    auto *s = static_cast<ByteStream *>(stream);
    return s->pos < s->size ? s->data[s->pos++] : -1;
}

void convertCFF(FoFiType1C &cff)
{
    // The cap of 64 keeps a font that declares a huge glyph count from using up the run.
    for (int gid = 0; gid < cff.getNumGlyphs() && gid < 64; ++gid) {
        cff.getGlyphName(gid);
    }
    cff.getCIDToGIDMap();
    cff.convertToType1(nullptr, nullptr, true, discard, nullptr);
    cff.convertToCIDType0("F", {}, discard, nullptr);
    cff.convertToType0("F", {}, discard, nullptr);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Inputs above 1048576 bytes are skipped, which also guarantees that the cast to int below
    // cannot overflow.
    if (size > (1 << 20)) {
        return 0;
    }
    const int length = static_cast<int>(size);
    ByteStream stream { data, size, 0 };
    probeFontStream(nextByte, &stream);

    if (const auto font = FoFiTrueType::make(data, length)) {
        for (int i = 0; i < font->getNumCmaps(); ++i) {
            // The codes range from 0 through one-byte and two-byte values to 0x1f600, which does
            // not fit in 16 bits.
            for (const unsigned int code : { 0u, 65u, 0x3042u, 0x8140u, 0x1f600u }) {
                font->mapCodeToGID(i, code);
            }
        }
        font->mapNameToGID("A");
        font->getEmbeddingRights();
        // The feature set-up comes before the mapToVertGID calls so that they run after it.
        font->setupGSUB("kana");
        for (unsigned int gid = 0; gid < 32; ++gid) {
            font->mapToVertGID(gid);
        }
        // An identity map, so code 65 asks for glyph 65 even when the font has fewer glyphs.
        std::vector<int> codeToGID(256);
        for (int c = 0; c < 256; ++c) {
            codeToGID[c] = c;
        }
        int maxValidGlyph;
        font->convertToType42("F", nullptr, codeToGID, discard, nullptr);
        font->convertToCIDType2("F", {}, true, discard, nullptr);
        font->convertToType0("F", {}, true, &maxValidGlyph, discard, nullptr);
        font->convertToType1("F", nullptr, true, discard, nullptr);
    }
    if (const auto cff = FoFiType1C::make(data, length)) {
        convertCFF(*cff);
    }
    const auto type1 = FoFiType1::make(data, length);
    type1->getName();
    type1->getEncoding();
    return 0;
}
