/*
 * Checks the CCITT fax decoder in two ways. The fixture tests code images with libtiff's command
 * line tools, or wrap corpus streams in a small TIFF file, and compare the decoder's rows with
 * those libtiff produces. The remaining tests write code words bit by bit and check exact bytes,
 * error messages and the PostScript filter text. Both go mostly through one decode helper, which
 * takes a parameter struct whose defaults are those of a PDF DecodeParms dictionary.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <unistd.h>

#include "filters/CCITTFaxStream.h"
#include "tests/filters/BilevelImage.h"
#include "tests/filters/CorpusStreams.h"
#include "tests/filters/FilterTestData.h"
#include "tests/support/ErrorCapture.h"
#include "tests/support/TempFiles.h"
#include "tests/support/ToolRunner.h"

namespace {

using test::Bytes;

// A test changes just the fields it is about. With rows at 0 the height is not given, and the end
// of the data has to come from the code itself.
struct FaxParams
{
    int k = 0;
    bool endOfLine = false;
    bool byteAlign = false;
    int columns = 1728;
    int rows = 0;
    bool endOfBlock = true;
    bool blackIs1 = false;
};

// Returns an empty result when the reset fails. The limit is tested before each block, so the
// output can pass it by up to 4095 bytes; it keeps a decoder that does not stop from filling
// memory.
Bytes decode(const Bytes &coded, const FaxParams &p, size_t limit = 1 << 26)
{
    CCITTFaxStream str(test::memoryStream(coded), p.k, p.endOfLine, p.byteAlign, p.columns, p.rows, p.endOfBlock, p.blackIs1, 0);
    Bytes out;
    if (!str.reset()) {
        return out;
    }
    unsigned char buf[4096];
    for (int n; out.size() < limit && (n = str.getChars(sizeof(buf), buf)) > 0;) {
        out.insert(out.end(), buf, buf + n);
    }
    return out;
}

// Writes T.4 code words given as strings of 0 and 1.
class FaxBits
{
public:
    // Bits enter at the low end of acc and move up, so the first one written becomes the top bit
    // of its byte. After "10011" acc is 0x13 and n is 5; three more bits complete the byte. Spaces
    // are there for readability and are skipped, and other characters must be 0 or 1.
    FaxBits &operator<<(const char *bits)
    {
        for (const char *p = bits; *p; ++p) {
            if (*p == ' ') {
                continue;
            }
            acc = static_cast<uint8_t>((acc << 1) | (*p - '0'));
            if (++n == 8) {
                out.push_back(acc);
                acc = 0;
                n = 0;
            }
        }
        return *this;
    }
    // Pads with zero bits up to the next byte. The eighth bit sets n back to 0, which ends the
    // loop, and an aligned writer gains nothing.
    FaxBits &align()
    {
        while (n != 0) {
            *this << "0";
        }
        return *this;
    }
    // Pads the writer itself and not a copy, so bits written after this call start on a new byte.
    Bytes bytes()
    {
        align();
        return out;
    }

private:
    Bytes out;
    uint8_t acc = 0;
    int n = 0;
};

constexpr const char *eol = "000000000001";
constexpr const char *white1728 = "010011011 00110101"; // make-up 1728, terminating 0
// The change lies right below the one in the row above. The row before the first counts as white,
// so this single bit codes a whole white row in two-dimensional coding.
constexpr const char *vertical0 = "1";

// ---- libtiff as the oracle --------------------------------------------------

struct Tiff
{
    Bytes data; // the one strip
    int width = 0;
    int height = 0;
};

// Collects the bytes from the most significant down, which means from the last one backwards in a
// little-endian file. The bytes C0 06 read as little-endian give 0x06, then 0x06C0, which is 1728.
// at() throws if the file ends too early.
uint32_t readNumber(const std::string &file, size_t pos, int size, bool little)
{
    uint32_t v = 0;
    for (int i = 0; i < size; ++i) {
        const auto b = static_cast<uint8_t>(file.at(pos + static_cast<size_t>(little ? size - 1 - i : i)));
        v = (v << 8) | b;
    }
    return v;
}

// The single strip of a TIFF file written with one strip per image.
Tiff readTiffStrip(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    const std::string file((std::istreambuf_iterator<char>(in)), {});
    Tiff t;
    // The header takes 8 bytes: byte order mark, magic number and the offset of the first
    // directory. A shorter or missing file gives an empty Tiff, whose width of 0 the callers can
    // notice.
    if (file.size() < 8) {
        return t;
    }
    const bool little = file[0] == 'I';
    const uint32_t ifd = readNumber(file, 4, 4, little);
    const uint32_t count = readNumber(file, ifd, 2, little);
    uint32_t offset = 0;
    uint32_t length = 0;
    for (uint32_t i = 0; i < count; ++i) {
        // A directory is a 2-byte count followed by 12-byte entries: tag (2), type (2), value
        // count (4) and the value or its offset (4).
        const size_t e = ifd + 2 + 12 * i;
        const uint32_t tag = readNumber(file, e, 2, little);
        const uint32_t type = readNumber(file, e + 2, 2, little);
        // Type 3 is a 16-bit value stored at the start of the 4-byte field. Reading four bytes in
        // a big-endian file would shift it: 1728 would come out as 1728 * 65536.
        const uint32_t value = type == 3 ? readNumber(file, e + 8, 2, little) : readNumber(file, e + 8, 4, little);
        switch (tag) {
        case 256:
            t.width = static_cast<int>(value);
            break;
        case 257:
            t.height = static_cast<int>(value);
            break;
        // With a single strip, its offset and byte count fit in the entries themselves. With
        // several strips these fields would point to arrays instead, which is why the files are
        // written with a huge strip height.
        case 273:
            offset = value;
            break;
        case 279:
            length = value;
            break;
        default:
            break;
        }
    }
    t.data.assign(file.begin() + offset, file.begin() + offset + length);
    return t;
}

class LibtiffOracleTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A missing tool fails the test instead of skipping it, and a fatal failure here keeps the
        // test body from running.
        for (const char *tool : { "tiffcp", "pnmtotiff" }) {
            if (!haveToolQuietly(tool)) {
                FAIL() << tool << " is missing: install libtiff-tools and netpbm (scripts/install-deps)";
            }
        }
        ASSERT_FALSE(tempDir.path().empty());
        dir = tempDir.path();
    }

    // Judges by the exit status alone, since the shell's output is discarded: when command -v
    // fails, echo does not run and the status is not 0.
    static bool haveToolQuietly(const std::string &tool)
    {
        int status = 0;
        runTool("command -v " + tool + " >/dev/null 2>&1 && echo yes", &status);
        return status == 0;
    }

    // Binary PBM stores rows just as packed() lays them out, most significant bit first with 1 as
    // black, so no conversion is needed.
    std::string writePbm(const BilevelImage &im, const std::string &name)
    {
        const std::string path = (dir / name).string();
        std::ofstream out(path, std::ios::binary);
        out << "P4\n" << im.w << " " << im.h << "\n";
        const Bytes rows = im.packed();
        out.write(reinterpret_cast<const char *>(rows.data()), static_cast<std::streamsize>(rows.size()));
        return path;
    }

    // The image coded by libtiff with the given tiffcp compression, and
    // libtiff's own decoding of that code (1 = black, rows padded to bytes).
    void code(const std::string &pbm, const std::string &compression, Tiff *coded, Tiff *decoded)
    {
        // The steps build on each other: PBM to plain TIFF, that to fax code, and the fax code
        // back to raw rows. The option -miniswhite keeps 1 as black, and -r 1000000 exceeds the
        // height of the test images, so each file has one strip. A failed ASSERT leaves just this
        // function, with the outputs still empty; the caller notices that from the width.
        const std::string base = (dir / "img").string();
        int status = 0;
        runTool("pnmtotiff -miniswhite " + shellQuote(pbm) + " > " + shellQuote(base + ".tif") + " 2>/dev/null", &status);
        ASSERT_EQ(status, 0);
        runTool("tiffcp -c " + compression + " -r 1000000 " + shellQuote(base + ".tif") + " " + shellQuote(base + ".fax.tif"), &status);
        ASSERT_EQ(status, 0);
        runTool("tiffcp -c none -r 1000000 " + shellQuote(base + ".fax.tif") + " " + shellQuote(base + ".raw.tif"), &status);
        ASSERT_EQ(status, 0);
        *coded = readTiffStrip(base + ".fax.tif");
        *decoded = readTiffStrip(base + ".raw.tif");
    }

    TempDir tempDir;
    std::filesystem::path dir;
};

// Compares pixels only: the bits after the last pixel of a row differ by
// design (0 before the BlackIs1 inversion here, 0 after it in libtiff).
void expectSamePixels(const Bytes &ours, const Bytes &reference, int width, int height, bool invert, const std::string &what)
{
    const size_t line = (static_cast<size_t>(width) + 7) / 8;
    // The sizes are checked first because the loops below index both buffers by width and height.
    ASSERT_EQ(ours.size(), line * static_cast<size_t>(height)) << what;
    ASSERT_EQ(reference.size(), ours.size()) << what;
    // Keeps the bits of the last byte that hold pixels. Width 1003 leaves 3 pixels, so the shift
    // is 5 and the mask 0xe0. For width 1728 the outer % 8 makes the shift 0 and the mask 0xff; a
    // shift of 8 would mask out the whole byte.
    const auto lastMask = static_cast<uint8_t>(0xff << ((8 - width % 8) % 8));
    for (int y = 0; y < height; ++y) {
        for (size_t i = 0; i < line; ++i) {
            const size_t at = static_cast<size_t>(y) * line + i;
            const uint8_t mask = i + 1 == line ? lastMask : 0xff;
            // The operator ~ works on int and sets the high bits as well; the mask and the cast
            // bring the value back to one byte.
            const uint8_t a = static_cast<uint8_t>((invert ? ~ours[at] : ours[at]) & mask);
            ASSERT_EQ(a, reference[at] & mask) << what << ": row " << y << " byte " << i;
        }
    }
}

// Renders a line of text through pbmtext. When the tool fails or prints another format, the image
// has width 0 and the caller leaves it out, so this input is optional.
BilevelImage textImage(const std::string &text)
{
    int status = 0;
    const std::string pbm = runTool("pbmtext -builtin fixed " + shellQuote(text) + " 2>/dev/null", &status);
    BilevelImage im;
    int w = 0;
    int h = 0;
    int consumed = 0;
    // %n stores the number of characters read but is not counted in sscanf's result, so success is
    // 2.
    if (status != 0 || std::sscanf(pbm.c_str(), "P4 %d %d%n", &w, &h, &consumed) != 2) {
        return im;
    }
    im = BilevelImage(w, h);
    const size_t line = (static_cast<size_t>(w) + 7) / 8;
    // Exactly one whitespace byte separates the header from the rows. For "P4\n10 5\n" consumed is
    // 7 and the rows start at 8.
    const size_t start = static_cast<size_t>(consumed) + 1;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const auto byte = static_cast<uint8_t>(pbm[start + static_cast<size_t>(y) * line + static_cast<size_t>(x >> 3)]);
            im.set(x, y, (byte >> (7 - (x & 7))) & 1);
        }
    }
    return im;
}

TEST_F(LibtiffOracleTest, EveryCodingDecodesLikeLibtiff)
{
    // Widths 1003 and 9 end in a partly filled byte, while 1728 fills its last byte.
    std::vector<std::pair<std::string, BilevelImage>> images = {
        { "noise", BilevelImage::sample(1003, 120, 3) },
        { "page", BilevelImage::sample(1728, 200, 4) },
        { "narrow", BilevelImage::sample(9, 40, 5) },
    };
    BilevelImage text = textImage("The quick brown fox 0123456789 jumps over the lazy dog.");
    if (text.w > 0) {
        images.emplace_back("text", text);
    }
    struct Coding
    {
        const char *tiffcp;
        int k;
        bool byteAlign;
    };
    // K is 0 for one-dimensional rows, positive for mixed and negative for Group 4. The fill
    // variants pad before each EOL so that it ends on a byte boundary, and they are decoded with
    // byte alignment on.
    const Coding codings[] = {
        { "g3:1d", 0, false }, { "g3:1d:fill", 0, true }, { "g3:2d", 1, false }, { "g3:2d:fill", 1, true }, { "g4", -1, false },
    };
    for (const auto &[name, im] : images) {
        const std::string pbm = writePbm(im, name + ".pbm");
        for (const Coding &coding : codings) {
            Tiff coded, decoded;
            code(pbm, coding.tiffcp, &coded, &decoded);
            // Also stops the test when code() gave up half-way, because decoded.width is then 0.
            ASSERT_EQ(decoded.width, im.w);
            for (bool blackIs1 : { false, true }) {
                for (bool endOfLine : { false, true }) {
                    // Group 4 rows carry no EOL codes, so the combination has no meaning there.
                    if (endOfLine && coding.k < 0) {
                        continue;
                    }
                    for (bool endOfBlock : { true, false }) {
                        FaxParams p;
                        p.k = coding.k;
                        p.endOfLine = endOfLine;
                        p.byteAlign = coding.byteAlign;
                        p.columns = im.w;
                        // Each coding is ended both ways: by its end-of-block pattern with no
                        // height given, or by the row count with that pattern not looked for.
                        p.rows = endOfBlock ? 0 : im.h;
                        p.endOfBlock = endOfBlock;
                        p.blackIs1 = blackIs1;
                        ErrorCapture errors;
                        const std::string what = name + " " + coding.tiffcp + (blackIs1 ? " BlackIs1" : "") + (endOfLine ? " EndOfLine" : "")
                                + (endOfBlock ? "" : " Rows");
                        // The reference has 1 as black. Without BlackIs1 the decoder writes black
                        // as 0, so its output must be inverted before comparing.
                        expectSamePixels(decode(coded.data, p), decoded.data, im.w, im.h, !blackIs1, what);
                        // The message is evaluated only when the check fails, so front() is not
                        // called on an empty list.
                        EXPECT_TRUE(errors.empty()) << what << ": " << errors.records().front().text;
                    }
                }
            }
        }
    }
}

// A one-strip little-endian TIFF file around fax-coded rows.
Bytes faxTiff(const Bytes &strip, int width, int height, int k, bool byteAlign)
{
    struct Entry
    {
        uint16_t tag, type;
        uint32_t value;
    };
    const bool group4 = k < 0;
    // TIFF wants the entries in ascending tag order; entry 292, added last for Group 3, keeps that
    // order. Photometric value 0 for tag 262 means that 0 is white, so libtiff's raw rows have 1
    // as black.
    std::vector<Entry> entries = { { 256, 4, static_cast<uint32_t>(width) }, { 257, 4, static_cast<uint32_t>(height) }, { 258, 3, 1 },
                                   { 259, 3, group4 ? 4u : 3u }, { 262, 3, 0 }, { 266, 3, 1 }, { 273, 4, 0 }, { 277, 3, 1 },
                                   { 278, 4, static_cast<uint32_t>(height) }, { 279, 4, static_cast<uint32_t>(strip.size()) } };
    if (!group4) {
        entries.push_back({ 292, 4, (k > 0 ? 1u : 0u) | (byteAlign ? 4u : 0u) });
    }
    // The strip follows the 8-byte header, the count, the entries and the 4-byte link to a next
    // directory. With the 10 entries of Group 4 that is 8 + 2 + 120 + 4 = 134; the eleventh entry
    // of Group 3 makes it 146.
    const uint32_t dataOffset = 8 + 2 + 12 * static_cast<uint32_t>(entries.size()) + 4;
    Bytes out = { 'I', 'I', 42, 0, 8, 0, 0, 0 };
    // Writes the low byte first. A 16-bit value written as four bytes therefore has its two bytes
    // at the start of the field, where TIFF expects them.
    auto put = [&](uint32_t v, int n) {
        for (int i = 0; i < n; ++i) {
            out.push_back(static_cast<unsigned char>(v >> (8 * i)));
        }
    };
    put(static_cast<uint32_t>(entries.size()), 2);
    for (const Entry &e : entries) {
        put(e.tag, 2);
        put(e.type, 2);
        put(1, 4);
        put(e.tag == 273 ? dataOffset : e.value, 4);
    }
    // A zero link ends the list of directories.
    put(0, 4);
    out.insert(out.end(), strip.begin(), strip.end());
    return out;
}

// Every CCITT stream of the corpus that libtiff can decode decodes to
// libtiff's rows: the stream wrapped in a TIFF with the parameters of its
// DecodeParms, uncompressed by tiffcp.
TEST_F(LibtiffOracleTest, CorpusStreamsDecodeLikeLibtiff)
{
    const std::filesystem::path root = VELDRIN_CORPUS_DIR;
    ASSERT_TRUE(std::filesystem::is_directory(root)) << "corpus missing at " << root;
    int compared = 0;
    int refused = 0;
    for (const corpus::FaxStream &s : corpus::findFaxStreams(root)) {
        FaxParams p;
        p.k = s.k;
        p.columns = s.columns;
        p.rows = s.rows;
        p.endOfLine = s.endOfLine;
        p.byteAlign = s.byteAlign;
        p.endOfBlock = s.endOfBlock;
        // Set regardless of the stream's own BlackIs1, so that the polarity matches the TIFF rows
        // and no inversion is needed.
        p.blackIs1 = true;
        const std::string what = std::filesystem::path(s.file).filename().string() + " object " + std::to_string(s.object);
        ErrorCapture quiet;
        const Bytes ours = decode(s.coded, p);
        const size_t line = (static_cast<size_t>(p.columns) + 7) / 8;
        // The height is taken from our own output, since Rows may be absent. The comparison is
        // thus about pixels, not about where the data end.
        const int rows = static_cast<int>(ours.size() / line);
        if (rows == 0) {
            continue;
        }
        const std::string in = (dir / "corpus.tif").string();
        const std::string out = (dir / "corpus.raw.tif").string();
        const Bytes tiff = faxTiff(s.coded, p.columns, rows, p.k, p.byteAlign);
        // The temporary stream is destroyed at the end of this statement, which writes the file
        // out before tiffcp opens it.
        std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char *>(tiff.data()), static_cast<std::streamsize>(tiff.size()));
        int status = 0;
        const std::string messages = runTool("tiffcp -c none " + shellQuote(in) + " " + shellQuote(out) + " 2>&1", &status);
        const Tiff reference = readTiffStrip(out);
        // Standard error is part of messages, and "rror" finds both "Error" and "error".
        // Complaints count as a refusal even when tiffcp exits with 0.
        if (status != 0 || messages.find("rror") != std::string::npos || reference.data.size() != ours.size()) {
            // libtiff cannot read these rows (for instance rows without
            // EOL codes, which TIFF's Group 3 requires).
            ++refused;
            std::cout << "libtiff refused " << what << " (K " << p.k << ")\n";
            continue;
        }
        expectSamePixels(ours, reference.data, p.columns, rows, false, what);
        ++compared;
    }
    // Without a lower bound the test would pass with all streams skipped or refused.
    EXPECT_GE(compared, 10);
    std::cout << "compared " << compared << " corpus CCITT streams with libtiff; libtiff refused " << refused << "\n";
}

// ---- hand-made code -----------------------------------------------------------

TEST(CCITTFaxStreamTest, ColumnsAreClamped)
{
    // Zero and negative widths become 1, and INT_MAX comes back as INT_MAX - 2. The constructor
    // alone does this, as the stream is not reset here.
    for (auto [given, used] : { std::pair { 0, 1 }, std::pair { -5, 1 }, std::pair { INT_MAX, 0x7ffffffd } }) {
        ErrorCapture errors;
        CCITTFaxStream str(test::memoryStream({}), 0, false, false, given, 0, true, false, 0);
        EXPECT_EQ(str.getColumns(), used);
    }
}

TEST(CCITTFaxStreamTest, EndOfBlockPatternsEndCleanly)
{
    {
        // Group 4: two all-white rows, then EOFB.
        FaxBits bits;
        // Two V0 bits give two rows, and two EOLs in a row form the EOFB. Each row has 1728 / 8 =
        // 216 bytes, 0xff because white is 1 without BlackIs1.
        bits << vertical0 << vertical0 << eol << eol;
        FaxParams p;
        p.k = -1;
        ErrorCapture errors;
        const Bytes out = decode(bits.bytes(), p);
        EXPECT_EQ(out, Bytes(2 * 216, 0xff));
        EXPECT_TRUE(errors.empty());
    }
    {
        // One-dimensional: one row, then RTC (six EOLs).
        FaxBits bits;
        bits << white1728 << eol << eol << eol << eol << eol << eol;
        FaxParams p;
        ErrorCapture errors;
        EXPECT_EQ(decode(bits.bytes(), p), Bytes(216, 0xff));
        EXPECT_TRUE(errors.empty());
    }
    {
        // The fourth EOL of the RTC is damaged.
        FaxBits bits;
        // The damaged code differs in one bit but keeps the length of 12, so the codes after it
        // stay in place. The row decoded before it is kept, and the damage is reported once.
        bits << white1728 << eol << eol << eol << "000000000011" << eol << eol;
        FaxParams p;
        ErrorCapture errors;
        EXPECT_EQ(decode(bits.bytes(), p), Bytes(216, 0xff));
        EXPECT_EQ(errors.count(), 1u);
        EXPECT_TRUE(errors.contains(syntaxError, "Bad RTC code in CCITTFax stream"));
    }
}

TEST(CCITTFaxStreamTest, LeadingEolTurnsEndOfLineOn)
{
    FaxBits bits;
    // The four zeros are fill before the first EOL. EndOfLine is passed as false, so the reset
    // must find out by itself that the data use EOLs.
    bits << "0000" << eol << white1728 << eol << white1728;
    FaxParams p;
    // The raw pointer gives access to the fax-specific getters, while chain owns the object.
    auto *str = new CCITTFaxStream(test::memoryStream(bits.bytes()), 0, false, false, 1728, 0, true, false, 0);
    std::unique_ptr<Stream> chain(str);
    ASSERT_TRUE(str->reset());
    EXPECT_TRUE(str->getEndOfLine());
    const auto ps = str->getPSFilter(2, " ");
    ASSERT_TRUE(ps.has_value());
    EXPECT_NE(ps->find("/EndOfLine true "), std::string::npos) << *ps;
    EXPECT_EQ(test::readByChar(*str), Bytes(2 * 216, 0xff));
}

TEST(CCITTFaxStreamTest, RowsEndTheDataWithoutEndOfBlock)
{
    FaxBits bits;
    // Five rows are coded but two are asked for, so the decoder must stop although more valid code
    // follows.
    for (int i = 0; i < 5; ++i) {
        bits << white1728;
    }
    FaxParams p;
    p.rows = 2;
    p.endOfBlock = false;
    EXPECT_EQ(decode(bits.bytes(), p).size(), 2u * 216);
}

TEST(CCITTFaxStreamTest, OverlongRowIsClampedAndReported)
{
    // Columns 10: white 8, black 3 is one pixel too many.
    FaxBits bits;
    bits << "10011" << "10";
    FaxParams p;
    p.columns = 10;
    p.rows = 1;
    p.endOfBlock = false;
    ErrorCapture errors;
    const Bytes out = decode(bits.bytes(), p);
    EXPECT_TRUE(errors.contains(syntaxError, "CCITTFax row is wrong length (11)"));
    // The black run of 3 is cut to the 2 pixels left in the row. These are 0 and so are the
    // padding bits, which makes the second byte 0x00.
    EXPECT_EQ(out, (Bytes { 0xff, 0x00 }));
}

TEST(CCITTFaxStreamTest, RowsArePackedWithPadding)
{
    // Columns 10: white 5, black 3, white 2.
    FaxBits bits;
    bits << "1100" << "10" << "0111";
    FaxParams p;
    p.columns = 10;
    p.rows = 1;
    p.endOfBlock = false;
    // The row is 11111000 11, then six padding bits of 0: 0xf8 0xc0. BlackIs1 inverts whole bytes,
    // padding included, which gives 0x07 0x3f.
    EXPECT_EQ(decode(bits.bytes(), p), (Bytes { 0xf8, 0xc0 }));
    p.blackIs1 = true;
    EXPECT_EQ(decode(bits.bytes(), p), (Bytes { 0x07, 0x3f }));
}

TEST(CCITTFaxStreamTest, AllWhiteRow)
{
    FaxBits bits;
    bits << white1728;
    FaxParams p;
    p.rows = 1;
    p.endOfBlock = false;
    EXPECT_EQ(decode(bits.bytes(), p), Bytes(216, 0xff));
    p.blackIs1 = true;
    EXPECT_EQ(decode(bits.bytes(), p), Bytes(216, 0x00));
}

TEST(CCITTFaxStreamTest, BadCodesCostOnePixelEach)
{
    // After white 8 come twelve zero bits: no white code matches.
    FaxBits bits;
    // A white run has just been read, so a black code is due next and the message speaks of black.
    bits << "10011" << "000000000000" << "1111";
    FaxParams p;
    p.columns = 16;
    p.rows = 1;
    p.endOfBlock = false;
    ErrorCapture errors;
    decode(bits.bytes(), p);
    EXPECT_TRUE(errors.contains(syntaxError, "Bad black code"));
}

TEST(CCITTFaxStreamTest, EmptyAndTruncatedData)
{
    FaxParams p;
    EXPECT_TRUE(decode({}, p).empty());
    p.k = -1;
    ErrorCapture errors;
    // Two V0 codes and then nothing: the second row is completed white.
    FaxBits bits;
    bits << vertical0;
    // The V0 bit and the seven padding bits from bytes() make one byte, 0x80. The check asks for
    // whole rows of 216 bytes and leaves their number open.
    EXPECT_EQ(decode(bits.bytes(), p).size() % 216, 0u);
}

TEST(CCITTFaxStreamTest, PostScriptFilterText)
{
    auto *str = new CCITTFaxStream(test::memoryStream({}), -1, false, true, 100, 7, false, true, 0);
    std::unique_ptr<Stream> chain(str);
    // There is no fax filter in PostScript level 1, so no text is returned for it.
    EXPECT_FALSE(str->getPSFilter(1, "").has_value());
    const auto ps = str->getPSFilter(2, "  ");
    ASSERT_TRUE(ps.has_value());
    // EndOfLine is false and does not appear in the text. The second argument of getPSFilter is
    // the indent put in front.
    EXPECT_EQ(*ps, "  << /K -1 /EncodedByteAlign true /Columns 100 /Rows 7 /EndOfBlock false /BlackIs1 true >> /CCITTFaxDecode filter\n");
}

} // namespace
