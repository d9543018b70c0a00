/*
 * Checks the conversion of Unicode values to the bytes of an output encoding, both for built-in
 * maps and for maps parsed from unicodeMap files. The helper map() converts one value and returns
 * its bytes as a string, which is compared with a literal or with what iconv makes of the same
 * character. The fixture installs a new GlobalParams over a temporary directory. Tests that write
 * map files call useDataDir() again afterwards, so that their lookups go to an object created when
 * the files were already there.
 */
#include "fonts/UnicodeMap.h"

#include <gtest/gtest.h>

#include <iconv.h>

#include <string>
#include <vector>

#include "EncodingTestHelpers.h"
#include "fonts/GlobalParams.h"
#include "tests/support/ErrorCapture.h"

namespace {

// The string is built from the returned length, so an unmapped value gives an empty string and
// zero bytes are kept, as in 00 E9 for UTF-16. A size above 16 would let the map write past buf.
std::string map(const UnicodeMap &m, Unicode u, int size = 16)
{
    char buf[16] = {};
    const int n = m.mapUnicode(u, buf, size);
    return std::string(buf, n);
}

// Converts with iconv; empty when the character cannot be converted.
std::string viaIconv(iconv_t cd, const std::string &in)
{
    // One descriptor serves many characters, so it is put back into its initial state first; a
    // failed conversion could otherwise affect the next one.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    // Each character arrives as four bytes and needs at most four in the encodings used here, so
    // the output cannot run out of room.
    std::string out(in.size() * 4 + 16, '\0');
    char *inPtr = const_cast<char *>(in.data());
    size_t inLeft = in.size();
    char *outPtr = out.data();
    size_t outLeft = out.size();
    if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<size_t>(-1)) {
        return {};
    }
    out.resize(out.size() - outLeft);
    return out;
}

std::string utf32be(Unicode u)
{
    // The most significant byte comes first and there is no byte order mark: 0x1f600 becomes 00 01
    // F6 00.
    return std::string{static_cast<char>(u >> 24), static_cast<char>(u >> 16), static_cast<char>(u >> 8), static_cast<char>(u)};
}

class UnicodeMapTest : public ::testing::Test
{
protected:
    void SetUp() override { useDataDir(); }
    void TearDown() override { globalParams.reset(); }

    // File-based maps are parsed through the process-wide parameters, so the
    // tests install theirs there.
    void useDataDir()
    {
        // The assignment deletes the previous object, so params has to be renewed with it, and
        // maps must be fetched again from the new one.
        globalParams = std::make_unique<GlobalParams>(dir.path());
        params = globalParams.get();
    }

    TempDir dir;
    GlobalParams *params = nullptr;
};

TEST_F(UnicodeMapTest, ResidentMaps)
{
    // The cases include values at the limits of each map. For UTF-16, 0x1f600 less 0x10000 is
    // 0xf600; its upper ten bits, 0x3d, give D83D and its lower ten, 0x200, give DE00. A lone
    // surrogate is still encoded in UTF-8, while 0x110000 gives nothing. Latin1 and ASCII7 may
    // answer with several characters, such as -- for 0x2014.
    struct Case
    {
        const char *map;
        Unicode u;
        std::string bytes;
    } cases[] = {
        {"UTF-8", 0x41, "A"},
        {"UTF-8", 0xe9, "\xc3\xa9"},
        {"UTF-8", 0x20ac, "\xe2\x82\xac"},
        {"UTF-8", 0x1f600, "\xf0\x9f\x98\x80"},
        {"UTF-8", 0xd800, "\xed\xa0\x80"},
        {"UTF-8", 0x110000, ""},
        {"UTF-16", 0xe9, std::string("\x00\xe9", 2)},
        {"UTF-16", 0x1f600, std::string("\xd8\x3d\xde\x00", 4)},
        {"UTF-16", 0x110000, ""},
        {"Latin1", 0xe9, "\xe9"},
        {"Latin1", 0x2014, "--"},
        {"Latin1", 0xfb03, "ffi"},
        {"Latin1", 0x100, ""},
        {"Latin1", 0xad, ""},
        {"Latin1", 0x9, ""},
        {"ASCII7", 0xc9, "E"},
        {"ASCII7", 0xbd, "1/2"},
        {"ASCII7", 0x60, ""},
        {"ASCII7", 0xd2, "O"},
        {"ASCII7", 0xd1, "N"},
        {"Symbol", 0x3b1, "a"},
        {"Symbol", 0x2200, "\x22"},
        {"Symbol", 0xf8ff, ""},
        {"ZapfDingbats", 0x2701, "\x21"},
        {"ZapfDingbats", 0x27be, "\xfe"},
        {"ZapfDingbats", 0x2705, ""},
    };
    for (const Case &c : cases) {
        const UnicodeMap *m = params->getUnicodeMap(c.map);
        ASSERT_TRUE(m) << c.map;
        EXPECT_EQ(map(*m, c.u), c.bytes) << c.map << " " << std::hex << c.u;
    }
    EXPECT_TRUE(params->getUnicodeMap("UTF-8")->isUnicode());
    EXPECT_FALSE(params->getUnicodeMap("Latin1")->isUnicode());
    EXPECT_TRUE(params->getUnicodeMap("Latin1")->match("Latin1"));
}

TEST_F(UnicodeMapTest, SmallBuffersGetNothing)
{
    // Each size below is one byte too small: 3 for a four-byte character, 1 for two bytes, and 2
    // for the text 1/2. The x characters show that nothing is written in part before 0 is
    // returned.
    char buf[8] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(mapUTF8(0x1f600, buf, 3), 0);
    EXPECT_EQ(mapUTF8(0xe9, buf, 1), 0);
    EXPECT_EQ(mapUTF16(0x1f600, buf, 3), 0);
    EXPECT_EQ(params->getUnicodeMap("ASCII7")->mapUnicode(0xbd, buf, 2), 0);
    EXPECT_EQ(std::string(buf, 4), "xxxx");
}

TEST_F(UnicodeMapTest, UtfMapsAgreeWithIconv)
{
    for (const char *encoding : {"UTF-8", "UTF-16BE"}) {
        iconv_t cd = iconv_open(encoding, "UTF-32BE");
        ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1)) << encoding;
        std::string input;
        std::string ours;
        // iconv is asked for UTF-16BE because its plain UTF-16 may put a byte order mark in front,
        // while the map has the name UTF-16.
        const UnicodeMap *m = params->getUnicodeMap(std::string(encoding) == "UTF-8" ? "UTF-8" : "UTF-16");
        for (Unicode u = 0; u <= 0x10ffff; ++u) {
            // iconv rejects surrogates, and a single one would make viaIconv return an empty
            // string for the whole input.
            if (u >= 0xd800 && u <= 0xdfff) {
                continue;
            }
            input += utf32be(u);
            ours += map(*m, u);
        }
        EXPECT_EQ(ours, viaIconv(cd, input)) << encoding;
        iconv_close(cd);
    }
}

TEST_F(UnicodeMapTest, Latin1AgreesWithIconvWhereItMapsToItself)
{
    iconv_t cd = iconv_open("ISO-8859-1", "UTF-32BE");
    ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
    const UnicodeMap *latin1 = params->getUnicodeMap("Latin1");
    int compared = 0;
    for (Unicode u = 0; u <= 0xffff; ++u) {
        const std::string ours = map(*latin1, u);
        // Replacements such as -- for 0x2014 differ from iconv's strict conversion, so the
        // comparison is limited to characters that become their own byte.
        if (ours.size() == 1 && static_cast<unsigned char>(ours[0]) == u) {
            EXPECT_EQ(ours, viaIconv(cd, utf32be(u))) << std::hex << u;
            ++compared;
        }
    }
    // The ranges hold 95, 12 and 82 characters, which with 3 more makes 192. Without this count
    // the test would also pass if the loop compared nothing. 0xad lies between the last two ranges
    // because the map leaves it out.
    EXPECT_EQ(compared, 0x7e - 0x20 + 1 + 0xac - 0xa1 + 1 + 0xff - 0xae + 1 + 3);
    iconv_close(cd);
}

// unicodeMap files written from iconv's tables (one-byte, two-byte and
// four-byte encodings) map every code point of the Basic Multilingual Plane
// as iconv does.
TEST_F(UnicodeMapTest, GeneratedUnicodeMapFilesAgreeWithIconv)
{
    const char *encodings[] = {"KOI8-R", "SHIFT_JIS", "GB18030"};
    for (const char *encoding : encodings) {
        iconv_t cd = iconv_open(encoding, "UTF-32BE");
        ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1)) << encoding;
        std::vector<std::string> expected(0x10000);
        std::string file;
        for (Unicode u = 0; u <= 0xffff; ++u) {
            if (u >= 0xd800 && u <= 0xdfff) {
                continue;
            }
            expected[u] = viaIconv(cd, utf32be(u));
            // Printable ASCII goes into the file as one range, written when its first character is
            // reached so that the file stays in code point order. The next test keeps those
            // characters from being listed again one by one.
            if (u == 0x20) {
                file += "0020 007e 20\n";
            }
            if (u >= 0x20 && u <= 0x7e) {
                continue;
            }
            if (!expected[u].empty()) {
                // A line has five characters before the bytes and two for each byte, at most 13
                // here. In KOI8-R, for example, U+0430 gives "0430 c1".
                char line[64];
                int n = snprintf(line, sizeof(line), "%04x ", u);
                for (unsigned char c : expected[u]) {
                    n += snprintf(line + n, sizeof(line) - n, "%02x", c);
                }
                file += std::string(line, n) + "\n";
            }
        }
        iconv_close(cd);
        dir.write(std::string("unicodeMap/") + encoding, file);
    }

    useDataDir();
    for (const char *encoding : encodings) {
        const UnicodeMap *m = params->getUnicodeMap(encoding);
        ASSERT_TRUE(m) << encoding;
        EXPECT_FALSE(m->isUnicode());
        EXPECT_EQ(params->getUnicodeMap(encoding), m);
        iconv_t cd = iconv_open(encoding, "UTF-32BE");
        int mismatches = 0;
        // Stopping at ten mismatches keeps a broken map from producing tens of thousands of
        // failure messages.
        for (Unicode u = 0; u <= 0xffff && mismatches < 10; ++u) {
            if (u >= 0xd800 && u <= 0xdfff) {
                continue;
            }
            const std::string reference = viaIconv(cd, utf32be(u));
            if (map(*m, u) != reference) {
                ADD_FAILURE() << encoding << " U+" << std::hex << u;
                ++mismatches;
            }
        }
        iconv_close(cd);
    }
}

TEST_F(UnicodeMapTest, FileSyntax)
{
    // Ranges are looked up by bisection and so must come in code point order.
    dir.write("unicodeMap/Test", "0020 007e 20\n"
                                 "\n"
                                 "0100\n"
                                 "0101 0000000001\n"
                                 "0102 010203040506070\n"
                                 "0103 0104 123\n"
                                 "0200 0200 1234567890\n"
                                 "20ac 80\n");
    useDataDir();
    ErrorCapture errors;
    const UnicodeMap *m = params->getUnicodeMap("Test");
    ASSERT_TRUE(m);
    EXPECT_EQ(map(*m, 0x41), "A");
    EXPECT_EQ(map(*m, 0x20ac), "\x80");
    char buf[8];
    // This entry writes five bytes but is refused when the buffer has exactly five, so a long
    // entry needs room for one byte more than it writes.
    EXPECT_EQ(m->mapUnicode(0x101, buf, 5), 0);
    EXPECT_EQ(m->mapUnicode(0x101, buf, 6), 5);
    EXPECT_EQ(std::string(buf, 5), std::string("\x00\x00\x00\x00\x01", 5));
    // A trailing odd digit is ignored.
    EXPECT_EQ(map(*m, 0x102), "\x01\x02\x03\x04\x05\x06\x07");
    // One hex digit too many for the byte count: "123" writes one byte.
    EXPECT_EQ(map(*m, 0x103), "\x23");
    // Within a range the offset from its start is added to the bytes: 0x104 is one past 0x103, so
    // 0x23 becomes 0x24.
    EXPECT_EQ(map(*m, 0x104), "\x24");
    EXPECT_EQ(map(*m, 0x200), "");
    EXPECT_EQ(map(*m, 0x1f), "");
    ASSERT_EQ(errors.count(), 3u);
    EXPECT_TRUE(errors.contains(syntaxError, "Bad line (2) in unicodeMap file for the 'Test' encoding"));
    EXPECT_TRUE(errors.contains(syntaxError, "Bad line (3) in unicodeMap file for the 'Test' encoding"));
    EXPECT_TRUE(errors.contains(syntaxError, "Bad line (7) in unicodeMap file for the 'Test' encoding"));
}

TEST_F(UnicodeMapTest, OnlyExtendedEntries)
{
    // With five and six bytes, both entries are of the long kind, so the map has to work without a
    // single ordinary range.
    dir.write("unicodeMap/Long", "0041 4142434445\n0042 464748494a4b\n");
    useDataDir();
    const UnicodeMap *m = params->getUnicodeMap("Long");
    ASSERT_TRUE(m);
    EXPECT_EQ(map(*m, 0x41), "ABCDE");
    EXPECT_EQ(map(*m, 0x42), "FGHIJK");
    EXPECT_EQ(map(*m, 0x43), "");
}

TEST_F(UnicodeMapTest, MissingFileIsReportedEachTime)
{
    // A failed lookup is not remembered, so two requests give two messages.
    ErrorCapture errors;
    EXPECT_EQ(params->getUnicodeMap("NoSuchEncoding"), nullptr);
    EXPECT_EQ(params->getUnicodeMap("NoSuchEncoding"), nullptr);
    ASSERT_EQ(errors.count(), 2u);
    EXPECT_EQ(errors.records()[0].text, "Couldn't find unicodeMap file for the 'NoSuchEncoding' encoding");
}

TEST_F(UnicodeMapTest, MoveAndSwap)
{
    // One map converts through a function and the other through a table of ranges. A swap has to
    // exchange that distinction along with the data, or each would read its source in the wrong
    // way.
    UnicodeMap a("A", true, &mapUTF8);
    UnicodeMap b("B", false, ascii7UnicodeMapRanges);
    a.swap(b);
    EXPECT_EQ(a.getEncodingName(), "B");
    EXPECT_EQ(map(a, 0xc9), "E");
    EXPECT_EQ(map(b, 0xe9), "\xc3\xa9");
    UnicodeMap c(std::move(a));
    EXPECT_EQ(map(c, 0xbd), "1/2");
    EXPECT_FALSE(c.isUnicode());
}

} // namespace
