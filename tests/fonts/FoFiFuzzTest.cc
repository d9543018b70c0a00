/*
 * Damages copies of eight seed fonts, by cutting them short or altering bits and bytes, and runs
 * the font code over the results. The test makes the copies, and exerciseAll passes each one to
 * the format probe and to the TrueType, CFF and Type 1 parsers. Fonts that parse are then queried
 * and converted, mostly into a callback that just counts bytes. Output is checked only for Type 42
 * made from the plain glyf seeds; otherwise surviving is the test. The random state starts from a
 * constant, so each run repeats the same damage.
 */
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fonts/FoFiIdentifier.h"
#include "fonts/FoFiTrueType.h"
#include "fonts/FoFiType1.h"
#include "fonts/FoFiType1C.h"
#include "tests/fonts/FontTestHelpers.h"

// Truncated and bit-flipped font files must never crash or read outside the
// buffer (the sanitizer build catches the reads); every parser and converter
// runs over each damaged copy.

namespace {

// Discards the converted text. The stream argument must point to a size_t, because the callback
// casts it back without a check.
void countBytes(void *stream, const char * /*data*/, size_t len)
{
    *static_cast<size_t *>(stream) += len;
}

// Borrows the vector, which must outlive the stream.
struct ByteStream
{
    const std::vector<unsigned char> *bytes;
    size_t pos = 0;
};

// Returns 0 to 255, or -1 at the end; pos then stops moving, so further calls keep returning -1.
int nextByte(void *data)
{
    auto *s = static_cast<ByteStream *>(data);
    return s->pos < s->bytes->size() ? (*s->bytes)[s->pos++] : -1;
}

// Gives 0 when four bytes do not fit, for example at pos 7 of a 10-byte vector. The top byte is
// widened to uint32_t first, since shifting a promoted int by 24 could reach its sign bit.
uint32_t big32(const std::vector<unsigned char> &b, size_t pos)
{
    return pos + 4 <= b.size() ? (uint32_t(b[pos]) << 24) | (b[pos + 1] << 16) | (b[pos + 2] << 8) | b[pos + 3] : 0;
}

// A rebuilt sfnt whose 'loca' ends exactly at the end of its 'glyf'.
void expectLocaMatchesGlyf(const std::vector<unsigned char> &font)
{
    if (font.size() < 12) {
        return;
    }
    // The table count is at offset 4 of the 12-byte sfnt header, and 16-byte records follow it. A
    // record holds the tag, the checksum, the offset at +8 and the length at +12.
    const int n = (font[4] << 8) | font[5];
    uint32_t glyfLength = 0, locaOffset = 0, locaLength = 0, headOffset = 0;
    for (int i = 0; i < n; ++i) {
        const size_t r = 12 + 16 * static_cast<size_t>(i);
        const std::string tag(font.begin() + r, font.begin() + r + 4);
        if (tag == "glyf") {
            glyfLength = big32(font, r + 12);
        } else if (tag == "loca") {
            locaOffset = big32(font, r + 8);
            locaLength = big32(font, r + 12);
        } else if (tag == "head") {
            headOffset = big32(font, r + 8);
        }
    }
    ASSERT_GE(locaLength, 2u);
    ASSERT_LE(static_cast<size_t>(locaOffset) + locaLength, font.size());
    // The low byte of head's indexToLocFormat: 0 means two-byte loca entries, 1 means four-byte
    // ones.
    const bool longFormat = font[headOffset + 51] != 0;
    // The last loca entry marks the end of the last glyph. Short entries store half the offset, so
    // bytes 01 20 mean 2 * 288 = 576.
    const uint32_t end = longFormat ? big32(font, locaOffset + locaLength - 4) : 2u * ((font[locaOffset + locaLength - 2] << 8) | font[locaOffset + locaLength - 1]);
    EXPECT_EQ(end, glyfLength);
    // The sfnt format sets head's checkSumAdjustment so that the whole font sums to this constant.
    EXPECT_EQ(fontChecksum(font), 0xb1b0afbau);
}

void exerciseTrueType(const std::vector<unsigned char> &bytes, bool checkSfnts)
{
    const auto font = FoFiTrueType::make(bytes.data(), static_cast<int>(bytes.size()));
    // Refusing a damaged font is a valid outcome.
    if (!font) {
        return;
    }
    for (int i = 0; i < font->getNumCmaps(); ++i) {
        // The last three codes do not fit in 16 bits, and adding 1 to the last would wrap to 0.
        for (const unsigned int code : { 0u, 32u, 65u, 0x100u, 0x3000u, 0x8140u, 0xfff5u, 0x1f601u, 0x30005u, 0xffffffffu }) {
            font->mapCodeToGID(i, code);
        }
    }
    font->mapNameToGID("a");
    font->getEmbeddingRights();
    font->getCIDToGIDMap();
    double matrix[6];
    font->getFontMatrix(matrix);
    // Chooses the vertical feature first; without a choice the mapToVertGID loop would only return
    // its inputs.
    font->setupGSUB("kana", "JAN");
    for (int gid = 0; gid < 100; ++gid) {
        font->mapToVertGID(gid);
    }
    size_t n = 0;
    std::vector<int> codeToGID(256);
    // The identity map asks for glyphs up to 255, whether or not the font has that many.
    for (int c = 0; c < 256; ++c) {
        codeToGID[c] = c;
    }
    int maxValid;
    if (checkSfnts) {
        std::string ps;
        font->convertToType42("F", nullptr, codeToGID, appendToString, &ps);
        int strings;
        if (!ps.empty()) {
            expectLocaMatchesGlyf(sfntsFont(ps, "sfnts", &strings));
        }
    }
    font->convertToCIDType2("F", {}, true, countBytes, &n);
    // 70000 does not fit in a 16-bit glyph index and -3 is negative, so the converter meets
    // unusable map entries even when the font is intact.
    font->convertToType0("F", { 0, 5, 70000, -3 }, true, &maxValid, countBytes, &n);
    font->convertToType1("F", nullptr, true, countBytes, &n);
    font->convertToCIDType0("F", {}, countBytes, &n);
    font->convertToType0("F", {}, countBytes, &n);
}

void exerciseCFF(const unsigned char *data, int length)
{
    const auto cff = FoFiType1C::make(data, length);
    if (!cff) {
        return;
    }
    cff->getName();
    // Runs from one before the first glyph to one past the last, to cover both bounds.
    for (int gid = -1; gid <= cff->getNumGlyphs(); ++gid) {
        cff->getGlyphName(gid);
    }
    cff->getCIDToGIDMap();
    size_t n = 0;
    cff->convertToType1(nullptr, nullptr, false, countBytes, &n);
    cff->convertToCIDType0("F", {}, countBytes, &n);
    cff->convertToType0("F", { 0, 1, 2, 100000, -1 }, countBytes, &n);
}

void exerciseAll(const std::vector<unsigned char> &bytes, bool checkSfnts)
{
    ByteStream stream { &bytes };
    probeFontStream(nextByte, &stream);
    exerciseTrueType(bytes, checkSfnts);
    exerciseCFF(bytes.data(), static_cast<int>(bytes.size()));
    const auto otf = FoFiTrueType::make(bytes.data(), static_cast<int>(bytes.size()));
    const unsigned char *cff;
    int cffLength;
    // An OpenType wrapper hides its CFF data from the raw attempt above, so the block is taken out
    // and exercised by itself.
    if (otf && otf->getCFFBlock(&cff, &cffLength)) {
        exerciseCFF(cff, cffLength);
    }
    const auto type1 = FoFiType1::make(bytes.data(), static_cast<int>(bytes.size()));
    type1->getName();
    type1->getEncoding();
}

TEST(FoFiFuzzTest, DamagedFontsNeverCrash)
{
    const std::string dir = oracleFontDir();
    // checkSfnts is set for the single-face TrueType seeds and clear for the collection, the CFF
    // fonts and the Type 1 font.
    const struct
    {
        std::string path;
        bool checkSfnts;
    } seeds[] = {
        { dir + "/cmaps.ttf", true },
        { dir + "/gsub-vrt2.ttf", true },
        { dir + "/post20-custom.ttf", true },
        { dir + "/pair.ttc", false },
        { dir + "/charstrings.otf", false },
        { dir + "/cid.otf", false },
        { "/usr/share/fonts/opentype/urw-base35/StandardSymbolsPS.otf", false },
        { "/usr/share/fonts/X11/Type1/D050000L.pfb", false },
    };
    uint64_t state = 0x9e3779b97f4a7c15ull;
    auto next = [&state] {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        // Keeps the top 31 bits, because the low bits of this kind of generator repeat with short
        // periods, and the callers take small remainders.
        return static_cast<uint32_t>(state >> 33);
    };
    for (const auto &seed : seeds) {
        SCOPED_TRACE(seed.path);
        const std::vector<unsigned char> original = readBytes(seed.path);
        // An absent seed stops the test here, which also keeps the remainders by size below from
        // dividing by zero.
        ASSERT_FALSE(original.empty());
        for (int i = 1; i <= 40; ++i) {
            // Cuts at 1/41 to 40/41 of the size: a 4100-byte font is tried at 100, 200 and so on
            // up to 4000 bytes, never whole.
            const std::vector<unsigned char> cut(original.begin(), original.begin() + original.size() * i / 41);
            exerciseAll(cut, seed.checkSfnts);
        }
        for (int i = 0; i < 120; ++i) {
            std::vector<unsigned char> damaged = original;
            // One to eight flips; two that land on the same bit cancel out.
            const int flips = 1 + next() % 8;
            for (int f = 0; f < flips; ++f) {
                // Bias the damage towards the directories and headers at the front.
                const size_t range = (next() & 1) ? std::min<size_t>(damaged.size(), 512) : damaged.size();
                damaged[next() % range] ^= static_cast<unsigned char>(1u << (next() % 8));
            }
            // About one copy in four also has a whole byte forced to 0xff or 0x00, the extremes
            // for counts and offsets.
            if (next() % 4 == 0) {
                const size_t pos = next() % damaged.size();
                damaged[pos] = (next() & 1) ? 0xff : 0x00;
            }
            exerciseAll(damaged, seed.checkSfnts);
        }
    }
}

} // namespace
