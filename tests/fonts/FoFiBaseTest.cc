/*
 * Checks the bounds-checked readers over a byte buffer and the probe that tells font file kinds
 * apart. The reader tests share one convention: a failed read returns zero and clears a caller's
 * flag, so the flag has to be set to true before a group of reads. The probe tests build tiny font
 * headers byte by byte and run each through the file probe and the stream probe, which must agree.
 * One last test repeats that comparison on fonts installed on the system.
 */
#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fonts/FoFiBase.h"
#include "fonts/FoFiIdentifier.h"
#include "tests/fonts/FontTestHelpers.h"
#include "tests/support/ErrorCapture.h"

namespace {

const std::string urwDir = "/usr/share/fonts/opentype/urw-base35/";

TEST(FoFiBaseTest, EmptyBufferFailsEveryReader)
{
    FoFiBase base(nullptr, 0, false);
    bool ok = true;
    EXPECT_EQ(base.getS8(0, &ok), 0);
    EXPECT_FALSE(ok);
    // The unary plus turns each captureless lambda into a plain function pointer. Without it every
    // lambda would have its own type and the list could not be deduced. Widening to long long lets
    // signed and unsigned readers share one comparison.
    for (auto read : { +[](const FoFiBase &b, bool *o) { return static_cast<long long>(b.getU8(0, o)); }, +[](const FoFiBase &b, bool *o) { return static_cast<long long>(b.getU16BE(0, o)); },
                       +[](const FoFiBase &b, bool *o) { return static_cast<long long>(b.getS16BE(0, o)); }, +[](const FoFiBase &b, bool *o) { return static_cast<long long>(b.getS32BE(0, o)); },
                       +[](const FoFiBase &b, bool *o) { return static_cast<long long>(b.getU32BE(0, o)); }, +[](const FoFiBase &b, bool *o) { return static_cast<long long>(b.getU32LE(0, o)); },
                       +[](const FoFiBase &b, bool *o) { return static_cast<long long>(b.getUVarBE(0, 1, o)); } }) {
        // Must be set again for each reader, since the one before has just cleared it.
        ok = true;
        EXPECT_EQ(read(base, &ok), 0);
        EXPECT_FALSE(ok);
    }
    // An empty region at the very end is inside the buffer, even when the buffer has no bytes.
    EXPECT_TRUE(base.checkRegion(0, 0));
    EXPECT_FALSE(base.checkRegion(0, 1));
}

TEST(FoFiBaseTest, ReadersCheckBothEndsAndNeverSetTheFlag)
{
    // The first two bytes have their high bit set, so a wrong sign extension shows: 0x80 read as
    // signed is -128, while 0xff read as unsigned stays 255.
    const unsigned char data[] = { 0x80, 0xff, 0x01, 0x02, 0x03, 0x04 };
    FoFiBase base(data, sizeof(data), false);
    bool ok = true;
    EXPECT_EQ(base.getS8(0, &ok), -128);
    EXPECT_EQ(base.getU8(1, &ok), 0xff);
    EXPECT_EQ(base.getS16BE(0, &ok), static_cast<short>(0x80ff));
    EXPECT_EQ(base.getU16BE(4, &ok), 0x0304); // length - 2
    EXPECT_EQ(base.getU32BE(2, &ok), 0x01020304u);
    EXPECT_EQ(base.getS32BE(0, &ok), static_cast<int>(0x80ff0102u));
    EXPECT_EQ(base.getU32LE(2, &ok), 0x04030201u);
    EXPECT_EQ(base.getUVarBE(1, 3, &ok), 0xff0102u);
    // Reading zero bytes at position 6, just past the last byte, succeeds and gives zero.
    EXPECT_EQ(base.getUVarBE(6, 0, &ok), 0u);
    // One check covers all the reads above, because a failure in any of them would have left the
    // flag cleared.
    EXPECT_TRUE(ok);

    EXPECT_EQ(base.getU16BE(5, &ok), 0); // length - 1
    EXPECT_FALSE(ok);
    ok = false;
    base.getU8(0, &ok);
    EXPECT_FALSE(ok) << "a reader never sets the flag";

    // Near INT_MAX, adding the size of the read overflows an int: INT_MAX - 3 plus four bytes is
    // already one too many. The bounds test therefore has to avoid computing that sum.
    for (const int pos : { -1, INT_MAX, INT_MAX - 1, INT_MAX - 3, INT_MIN }) {
        ok = true;
        base.getU8(pos, &ok);
        base.getU16BE(pos, &ok);
        base.getU32BE(pos, &ok);
        EXPECT_FALSE(ok) << pos;
        ok = true;
        base.getUVarBE(pos, 4, &ok);
        EXPECT_FALSE(ok) << pos;
        EXPECT_FALSE(base.checkRegion(pos, 2));
    }
    // Position 2 plus 4 bytes ends exactly at the length of 6; one byte more is outside. Negative
    // lengths are refused as well.
    EXPECT_TRUE(base.checkRegion(2, 4));
    EXPECT_FALSE(base.checkRegion(2, 5));
    EXPECT_FALSE(base.checkRegion(1, -1));
    EXPECT_FALSE(base.checkRegion(1, INT_MAX));
}

TEST(FoFiBaseTest, ReadFileReportsWhatFailed)
{
    ErrorCapture errors;
    // Starts at a value no file can have, so the zero reported for an empty file is known to have
    // been written.
    int length = -1;
    EXPECT_EQ(FoFiBase::readFile("/nonexistent/font.ttf", &length), nullptr);
    EXPECT_TRUE(errors.contains(ioError, "Cannot open '/nonexistent/font.ttf'"));

    const std::string dir = makeTempDir();
    writeBytes(dir + "/empty", "");
    errors.clear();
    // An empty file also returns null, but with length 0 and no error message, unlike a file that
    // cannot be opened.
    EXPECT_EQ(FoFiBase::readFile((dir + "/empty").c_str(), &length), nullptr);
    EXPECT_EQ(length, 0);
    EXPECT_TRUE(errors.empty());

    writeBytes(dir + "/three", "abc");
    unsigned char *data = FoFiBase::readFile((dir + "/three").c_str(), &length);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(length, 3);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(data), 3), "abc");
    // The buffer belongs to the caller and is released with free, not delete[].
    free(data);
}

struct ProbeCase
{
    const char *what;
    std::string bytes;
    FontFileKind kind;
};

// Lowest byte first, as PFB segment lengths are stored: 20 becomes 14 00 00 00 in hex. The brace
// list keeps the zero bytes, which a C string would cut off.
std::string u32le(unsigned int v)
{
    return std::string { static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16), static_cast<char>(v >> 24) };
}

std::string u16be(unsigned int v)
{
    return std::string { static_cast<char>(v >> 8), static_cast<char>(v) };
}

// A bare CFF whose Top DICT holds the given bytes.
std::string bareCFF(const std::string &topDict)
{
    // The CFF header: version 1.0, a header size of 4 and an offset size of 1. The explicit length
    // is needed because of the zero byte.
    std::string cff("\x01\x00\x04\x01", 4);
    // One entry with one-byte offsets 1 and 2. The letter is a literal of its own because in
    // "\x02A" the A would be taken as another hex digit.
    cff += u16be(1) + "\x01\x01\x02" + "A"; // Name INDEX with one name
    // INDEX offsets count from 1, so the end offset is the size plus one: 6 for the five bytes of
    // ros. It is stored in a single byte, which limits the Top DICT to 254 bytes.
    cff += u16be(1) + "\x01\x01" + static_cast<char>(1 + topDict.size()) + topDict;
    return cff;
}

std::vector<ProbeCase> probeCases()
{
    const std::string ros = std::string("\x8b\x8b\x8b\x0c\x1e", 5); // three small integers, then ROS
    // One table; the six zero bytes fill the 12-byte header.
    std::string otto = "OTTO" + u16be(1) + std::string(6, '\0');
    // The table record takes 16 bytes, so the CFF data starts at 12 + 16 = 28, or 0x1c. The table
    // length is left at zero, so the expected kinds cannot depend on it.
    otto += "CFF " + std::string(4, '\0') + std::string("\0\0\0\x1c", 4) + std::string(4, '\0');
    const std::string ottoCID = otto + bareCFF(ros);
    // Several cases sit on a boundary. "%!FontType1" is 11 characters long, so a PFB segment of 11
    // is accepted and one of 10 is not. In the real number case, 1e 2a 5f encodes 2.5 ahead of two
    // integers. The truncated CFF ends after 9 bytes, inside the Name INDEX.
    return {
        { "PFA", "%!PS-AdobeFont-1.0: Foo", FontFileKind::Type1PFA },
        { "PFA FontType1", "%!FontType1-1.0: Foo", FontFileKind::Type1PFA },
        { "PFB", std::string("\x80\x01", 2) + u32le(20) + "%!PS-AdobeFont-1.0: Foo", FontFileKind::Type1PFB },
        { "PFB short FontType1 segment", std::string("\x80\x01", 2) + u32le(11) + "%!FontType1", FontFileKind::Type1PFB },
        { "PFB segment too short", std::string("\x80\x01", 2) + u32le(10) + "%!FontType1", FontFileKind::Unknown },
        { "TrueType", std::string("\0\x01\0\0", 4) + std::string(8, '\0'), FontFileKind::TrueType },
        { "TrueType true", "true" + std::string(8, '\0'), FontFileKind::TrueType },
        { "collection", "ttcf" + std::string(8, '\0'), FontFileKind::TrueTypeCollection },
        { "OpenType CFF 8-bit", otto + bareCFF("\x8b\x8b\x00"), FontFileKind::OpenTypeCFF8Bit },
        { "OpenType CFF CID", ottoCID, FontFileKind::OpenTypeCFFCID },
        { "OpenType without CFF", "OTTO" + u16be(0), FontFileKind::Unknown },
        { "bare CFF", bareCFF("\x8b\x00"), FontFileKind::CFF8Bit },
        { "bare CFF CID", bareCFF(ros), FontFileKind::CFFCID },
        { "real number before ROS", bareCFF(std::string("\x1e\x2a\x5f\x8b\x8b\x0c\x1e", 7)), FontFileKind::CFF8Bit },
        { "stray byte before CFF", "\x25" + bareCFF(ros), FontFileKind::CFFCID },
        { "truncated CFF", bareCFF(ros).substr(0, 9), FontFileKind::Unknown },
        { "empty", "", FontFileKind::Unknown },
        { "text", "hello world", FontFileKind::Unknown },
    };
}

// Only points at the bytes, so the string must outlive the stream. The position doubles as the
// number of bytes handed out.
struct CountingStream
{
    const std::string *bytes;
    size_t pos = 0;
};

int countingGetChar(void *data)
{
    auto *s = static_cast<CountingStream *>(data);
    if (s->pos >= s->bytes->size()) {
        return -1;
    }
    // The cast keeps bytes from 0x80 up positive; otherwise 0xff could not be told from the -1
    // that marks the end.
    return static_cast<unsigned char>((*s->bytes)[s->pos++]);
}

TEST(FontTypeProbeTest, ClassifiesFilesAndStreamsAlike)
{
    const std::string dir = makeTempDir();
    for (const ProbeCase &c : probeCases()) {
        const std::string path = dir + "/probe";
        writeBytes(path, c.bytes);
        EXPECT_EQ(probeFontFile(path.c_str()), c.kind) << c.what;
        // A new stream for each case, since probing consumes it from the start.
        CountingStream stream { &c.bytes };
        EXPECT_EQ(probeFontStream(countingGetChar, &stream), c.kind) << c.what;
    }
    EXPECT_EQ(probeFontFile("/nonexistent/font"), FontFileKind::OpenFailed);
}

TEST(FontTypeProbeTest, StreamReadsOnlyWhatTheRulesNeed)
{
    // The long tail would be read in full by a probe that loads the whole stream; the limit below
    // proves that it stops early.
    std::string pfa = "%!PS-AdobeFont-1.0: Foo\n" + std::string(100000, 'x');
    CountingStream stream { &pfa };
    EXPECT_EQ(probeFontStream(countingGetChar, &stream), FontFileKind::Type1PFA);
    EXPECT_LE(stream.pos, 1024u);
}

TEST(FontTypeProbeTest, InstalledFonts)
{
    // These paths need the packages named in the failure message; without them the file probe
    // cannot return the expected kind.
    const struct
    {
        std::string path;
        FontFileKind kind;
    } cases[] = {
        { urwDir + "NimbusSans-Regular.otf", FontFileKind::OpenTypeCFF8Bit },
        { "/usr/share/fonts/type1/urw-base35/NimbusSans-Regular.t1", FontFileKind::Type1PFA },
        { "/usr/share/fonts/X11/Type1/NimbusSans-Regular.pfb", FontFileKind::Type1PFB },
        { "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", FontFileKind::TrueType },
        { "/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf", FontFileKind::TrueType },
    };
    for (const auto &c : cases) {
        EXPECT_EQ(probeFontFile(c.path.c_str()), c.kind) << c.path << " (packages fonts-urw-base35, fonts-dejavu-core, fonts-ipafont-gothic)";
        const std::vector<unsigned char> bytes = readBytes(c.path);
        const std::string s(bytes.begin(), bytes.end());
        CountingStream stream { &s };
        EXPECT_EQ(probeFontStream(countingGetChar, &stream), c.kind) << c.path;
    }
}

} // namespace
