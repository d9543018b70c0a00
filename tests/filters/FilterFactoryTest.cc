/*
 * Checks how the filter entries of a stream dictionary become a chain of decoders: which names
 * select which decoder, how arrays stack, how parameters pair with filters and what an unusable
 * entry leaves behind. Dictionaries are written as PDF text and parsed; Fixture then lays a memory
 * stream over the stored bytes, calls addFilters and reads the outermost stream to its end. Tests
 * that expect errors create their ErrorCapture before decoding, since building the chain can
 * already report. The last two tests assemble decryption, end-of-data and buffering streams by
 * hand.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "filters/BufStream.h"
#include "filters/EOFStream.h"
#include "syntax/Decrypt.h"
#include "syntax/Dict.h"
#include "syntax/Parser.h"
#include "syntax/Stream.h"
#include "tests/support/ErrorCapture.h"
#include "tests/syntax/StreamTestHelpers.h"

namespace {

Object parseObject(const std::string &text)
{
    Parser parser(nullptr, memStreamOver(text), false);
    // The parsed object owns copies of everything it needs.
    return parser.getObj();
}

std::string deflate(const std::string &data)
{
    // compressBound gives the worst-case length, so compress has room to finish. It then
    // overwrites size with the length really used, and the resize below cuts the string to that.
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    std::string out(size, '\0');
    EXPECT_EQ(compress(reinterpret_cast<Bytef *>(out.data()), &size, reinterpret_cast<const Bytef *>(data.data()), static_cast<uLong>(data.size())), Z_OK);
    out.resize(size);
    return out;
}

// Owns the stored bytes and the dictionary of one stream; decode() builds the
// chain as the parser does and reads it.
struct Fixture
{
    Fixture(std::string dataA, const std::string &dictText) : data(std::move(dataA)), dict(parseObject(dictText)) { }

    std::string decode(StreamType *outerType = nullptr)
    {
        // Each call builds a new base stream from a copy of the dictionary, so the Fixture keeps
        // its own. The stream gets a pointer into data, a member that outlives the chain, which is
        // local to this call.
        Stream *base = new MemStream(data.data(), 0, static_cast<long long>(data.size()), dict.copy());
        Object chain(base->addFilters(base->getDict()));
        if (outerType) {
            *outerType = chain.getStream()->getStreamType();
        }
        // However many filters were stacked, and even when one was rejected, the chain must still
        // lead back to the memory stream.
        EXPECT_EQ(chain.getStream()->getBaseStream(), base);
        return readAll(chain.getStream());
    }

    std::string data;
    Object dict;
};

TEST(FilterFactoryTest, NamesAndAbbreviations)
{
    struct Case
    {
        std::string filter;
        std::string data;
        StreamType type;
        std::string decoded;
    };
    // The odd digit count in "414>" makes the last digit count as 40 hex, which is '@'. In the
    // run-length data, 0x02 copies the next three bytes, 0xfe repeats the next byte 257 - 254 = 3
    // times and 0x80 ends the data. The explicit lengths matter because a string built from
    // "\x00k\x80" alone would stop at its leading zero. The LZW bytes hold the nine-bit codes 256,
    // 45, 258, 258, 65, 259, 66 and 257.
    const std::vector<Case> cases = {
        { "/ASCIIHexDecode", "41 42>", StreamType::asciiHex, "AB" },
        { "/AHx", "414>", StreamType::asciiHex, "A@" },
        { "/ASCII85Decode", "9jqo^~>", StreamType::ascii85, "Man " },
        { "/A85", "9jqo^~>", StreamType::ascii85, "Man " },
        { "/RunLengthDecode", std::string("\x02xyz\xfeq\x80", 7), StreamType::runLength, "xyzqqq" },
        { "/RL", std::string("\x00k\x80", 3), StreamType::runLength, "k" },
        { "/FlateDecode", deflate("flate data"), StreamType::flate, "flate data" },
        { "/Fl", deflate("abc"), StreamType::flate, "abc" },
        { "/LZWDecode", std::string("\x80\x0b\x60\x50\x22\x0c\x0c\x85\x01", 9), StreamType::lzw, "-----A---B" },
        { "/LZW", std::string("\x80\x0b\x60\x50\x22\x0c\x0c\x85\x01", 9), StreamType::lzw, "-----A---B" },
    };
    for (const Case &c : cases) {
        ErrorCapture errors;
        Fixture f(c.data, "<< /Filter " + c.filter + " >>");
        StreamType type;
        EXPECT_EQ(f.decode(&type), c.decoded) << c.filter;
        EXPECT_EQ(type, c.type) << c.filter;
        EXPECT_TRUE(errors.empty()) << c.filter;
    }
}

TEST(FilterFactoryTest, FilterArraysApplyInOrder)
{
    // The first array entry works on the stored bytes: "3739>" becomes the text "79", which the
    // second entry reads as hex 0x79, 'y'. That text has no '>', so the second decoder must also
    // accept plain end of data.
    Fixture f("3739>", "<< /Filter [/AHx /ASCIIHexDecode] >>");
    EXPECT_EQ(f.decode(), "y");
    Fixture inline_("414243>", "<< /F /AHx >>");
    EXPECT_EQ(inline_.decode(), "ABC");
    // An empty array adds no decoder, and the stored bytes come out as they are.
    Fixture empty("raw", "<< /Filter [] >>");
    EXPECT_EQ(empty.decode(), "raw");
}

TEST(FilterFactoryTest, UnusableChainsYieldNoData)
{
    struct Case
    {
        std::string dict;
        std::string message;
        // Later filters still stack over the end-of-data stream.
        StreamType outer = StreamType::other;
    };
    // A rejected entry puts an end-of-data stream in its place, so with the bad entry last the
    // outer type is other. In the third case the bad entry comes first and /AHx is stacked on top
    // of it, hence asciiHex with still no data. The last case shows that names are case-sensitive.
    const std::vector<Case> cases = {
        { "<< /Filter [/FlateDecode /Foo] >>", "Unknown filter 'Foo'" },
        { "<< /Filter [/FlateDecode 5] >>", "Bad filter name" },
        { "<< /Filter [5 /AHx] >>", "Bad filter name", StreamType::asciiHex },
        { "<< /Filter /flatedecode >>", "Unknown filter 'flatedecode'" },
    };
    for (const Case &c : cases) {
        ErrorCapture errors;
        Fixture f(deflate("data"), c.dict);
        StreamType type;
        EXPECT_EQ(f.decode(&type), "") << c.dict;
        EXPECT_EQ(type, c.outer) << c.dict;
        // Must be an ASSERT, because records()[0] is read next and would not exist with a count of
        // zero.
        ASSERT_EQ(errors.count(), 1u) << c.dict;
        EXPECT_EQ(errors.records()[0].text, c.message);
        EXPECT_EQ(errors.records()[0].category, syntaxError);
    }
}

TEST(FilterFactoryTest, BadFilterEntryLeavesTheStreamUndecoded)
{
    ErrorCapture errors;
    Fixture f("414243>", "<< /Filter 5 >>");
    StreamType type;
    // Unlike a bad name or a bad array entry, a Filter value that is neither name nor array adds
    // no end-of-data stream, so the stored bytes can still be read.
    EXPECT_EQ(f.decode(&type), "414243>");
    EXPECT_EQ(type, StreamType::other);
    EXPECT_TRUE(errors.contains(syntaxError, "Bad 'Filter' attribute in stream"));
}

TEST(FilterFactoryTest, DecodeParmsGoWithTheirFilter)
{
    // Two PNG "Up" rows of two bytes: 1 2, then 1 + 1, 2 + 1.
    const std::string predicted = deflate(std::string("\x02\x01\x02\x02\x01\x01", 6));
    const std::string applied = "\x01\x02\x02\x03";
    const std::string raw = std::string("\x02\x01\x02\x02\x01\x01", 6);
    struct Case
    {
        std::string dict;
        bool predictorApplies;
    };
    // The parameters must have the same shape as the filter entry: a dictionary beside a single
    // name, an array beside an array. Where the shapes differ, or Predictor is a real number, the
    // predictor is not applied and all six inflated bytes appear, row tags included.
    const std::vector<Case> cases = {
        { "<< /Filter /FlateDecode /DecodeParms << /Predictor 12 /Columns 2 >> >>", true },
        { "<< /Filter /FlateDecode /DP << /Predictor 12 /Columns 2 >> >>", true },
        { "<< /Filter [/FlateDecode] /DecodeParms [<< /Predictor 12 /Columns 2 >>] >>", true },
        { "<< /Filter /FlateDecode /DecodeParms [<< /Predictor 12 /Columns 2 >>] >>", false },
        { "<< /Filter [/FlateDecode] /DecodeParms << /Predictor 12 /Columns 2 >> >>", false },
        { "<< /Filter /FlateDecode /DecodeParms << /Predictor 12.0 /Columns 2 >> >>", false },
    };
    for (const Case &c : cases) {
        Fixture f(predicted, c.dict);
        EXPECT_EQ(f.decode(), c.predictorApplies ? applied : raw) << c.dict;
    }
    // Pins only that a real Columns value does not act as two columns, not what comes out instead.
    Fixture realColumns(predicted, "<< /Filter /FlateDecode /DecodeParms << /Predictor 12 /Columns 2.0 >> >>");
    EXPECT_NE(realColumns.decode(), applied);
}

TEST(FilterFactoryTest, CryptFilterReadsBelowTheDecryption)
{
    const unsigned char key[5] = { 9, 8, 7, 6, 5 };
    const std::string plain = "clear";
    Object dict = parseObject("<< /Filter /Crypt >>");
    {
        Stream *base = new MemStream(plain.data(), 0, 5, dict.copy());
        // The stored bytes were never encrypted, so RC4 would garble them. Getting "clear" back
        // shows that /Crypt made the chain read from base, underneath this decryption stream.
        Stream *decrypt = new DecryptStream(base, key, CryptAlgorithm::rc4, 5, Ref { 3, 0 });
        Object chain(decrypt->addFilters(decrypt->getDict()));
        EXPECT_EQ(chain.getStream()->getBaseStream(), base);
        EXPECT_EQ(readAll(chain.getStream()), "clear");
    }
    {
        ErrorCapture errors;
        Stream *base = new MemStream(plain.data(), 0, 5, dict.copy());
        // With no decryption stream to go beneath, addFilters reports an error and returns base
        // itself. The one delete below therefore frees the whole chain.
        Stream *result = base->addFilters(base->getDict());
        EXPECT_EQ(result, base);
        EXPECT_TRUE(errors.contains(syntaxError, "Can't revert non decrypt streams"));
        delete result;
    }
}

TEST(FilterFactoryTest, EOFStreamAndBufStream)
{
    const std::string data = "ab";
    auto *base = new MemStream(data.data(), 0, 2, Object::null());
    base->reset();
    // Moves base to position 1, so that a reset passed down by the end-of-data stream would show
    // up as position 0 below.
    base->getChar();
    Stream *eof = wrapInEOFStream(base);
    // Wrapping a stream that is already an end-of-data stream returns the same pointer and adds no
    // second layer.
    EXPECT_EQ(wrapInEOFStream(eof), eof);
    EXPECT_TRUE(eof->reset());
    EXPECT_EQ(base->getPos(), 1);
    EXPECT_EQ(eof->getChar(), EOF);
    EXPECT_EQ(eof->lookChar(), EOF);
    EXPECT_FALSE(eof->getPSFilter(3, "").has_value());
    EXPECT_FALSE(eof->holdsBinaryData());
    EXPECT_EQ(eof->getStreamType(), StreamType::other);
    EXPECT_EQ(eof->getSourceStream(), base);
    delete eof;

    // The buffer of four is larger than the two-byte source, so offsets 2 and 3 look beyond the
    // data and must give EOF. The peeks consume nothing: getChar afterwards still starts at 'a'.
    BufStream buf(new MemStream(data.data(), 0, 2, Object::null()), 4);
    EXPECT_TRUE(buf.reset());
    EXPECT_EQ(buf.lookCharAt(0), 'a');
    EXPECT_EQ(buf.lookCharAt(1), 'b');
    EXPECT_EQ(buf.lookCharAt(2), EOF);
    EXPECT_EQ(buf.lookCharAt(3), EOF);
    EXPECT_EQ(buf.lookChar(), 'a');
    EXPECT_EQ(buf.getChar(), 'a');
    EXPECT_EQ(buf.getChar(), 'b');
    EXPECT_EQ(buf.getChar(), EOF);
    EXPECT_FALSE(buf.getPSFilter(2, "").has_value());
}

} // namespace
