/*
 * Checks JPXStream against the OpenJPEG command-line tools. Most tests write a synthetic image,
 * run opj_compress on it and decode the result in process. The comparison tests also run
 * opj_decompress, read its PGX planes and repack them into the byte layout a PDF image stream
 * uses, so both decoders can be compared byte by byte or sample by sample. Other tests wrap
 * codestreams in hand-made boxes or change chosen bytes, then check the reported messages and
 * whether any pixels come out. Files and tools meet in the fixture's temporary directory, where
 * parallel commands must finish before their output is read.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "filters/JPXStream.h"
#include "syntax/Stream.h"
#include "tests/filters/CodecTestTools.h"
#include "tests/filters/FilterTestData.h"
#include "tests/support/ErrorCapture.h"

namespace {

using test::Bytes;

// One component plane as opj_decompress writes it to a PGX file.
struct Plane
{
    int width = 0;
    int height = 0;
    int depth = 0;
    bool isSigned = false;
    // Row by row, width * height values. They are the stored bit patterns with no sign extension:
    // a byte of 0xff in a signed 8-bit plane is kept as 255, not -1.
    std::vector<int32_t> samples;
};

// Parses a one-line text header and then the binary samples. A false result also serves readPlanes
// as its end-of-list signal, so an absent plane needs no separate check.
bool readPgx(const std::filesystem::path &path, Plane &plane)
{
    const Bytes data = test::readFile(path);
    const auto newline = std::find(data.begin(), data.end(), '\n');
    if (newline == data.end()) {
        return false;
    }
    std::istringstream header(std::string(data.begin(), newline));
    std::string magic, order, sign;
    header >> magic >> order >> sign >> plane.depth >> plane.width >> plane.height;
    if (magic != "PG" || plane.depth < 1 || plane.depth > 16) {
        return false;
    }
    plane.isSigned = sign == "-";
    // Depths up to 8 take one byte per sample, depths 9 to 16 take two. This is why the header
    // check refuses anything above 16.
    const size_t bytes = plane.depth <= 8 ? 1 : 2;
    const size_t count = static_cast<size_t>(plane.width) * static_cast<size_t>(plane.height);
    // The samples begin right after the header's newline. They are binary, so they are addressed
    // by pointer and not read through the text stream.
    const unsigned char *p = &*newline + 1;
    // The whole plane must be present before the loop starts, because the loop reads without
    // further bounds checks. A 45 by 31 plane of depth 12 needs 2790 bytes here.
    if (static_cast<size_t>(data.data() + data.size() - p) < count * bytes) {
        return false;
    }
    for (size_t i = 0; i < count; ++i, p += bytes) {
        // The header's order field picks the byte order of two-byte samples. Bytes 01 02 give 513
        // under LM and 258 under any other order.
        uint32_t v = bytes == 1 ? p[0] : (order == "LM" ? (p[1] << 8 | p[0]) : (p[0] << 8 | p[1]));
        plane.samples.push_back(static_cast<int32_t>(v));
    }
    return true;
}

// The image area and subsampling from a codestream's SIZ segment.
struct Siz
{
    uint32_t x1 = 0, y1 = 0, x0 = 0, y0 = 0;
    // Horizontal and vertical sample spacing, one entry per component in codestream order. A
    // component with dx 2 has one sample for two image columns.
    std::vector<int> dx, dy;
};

// Scans for the marker bytes ff 51 and does not walk boxes, so it takes a bare codestream and a
// JP2 file alike. The first match wins.
bool readSiz(const Bytes &data, Siz &siz)
{
    // A match needs at least 42 bytes from the marker on, which covers the fixed fields and the
    // first component's depth and horizontal spacing.
    for (size_t i = 0; i + 42 <= data.size(); ++i) {
        if (data[i] == 0xff && data[i + 1] == 0x51) {
            const auto u32 = [&](size_t at) { return uint32_t(data[at]) << 24 | uint32_t(data[at + 1]) << 16 | uint32_t(data[at + 2]) << 8 | data[at + 3]; };
            // Skips the marker, the segment length and the capabilities field, two bytes each. The
            // four area values follow, then 16 bytes of tile geometry, which puts the component
            // count at s + 32.
            const size_t s = i + 6;
            siz.x1 = u32(s);
            siz.y1 = u32(s + 4);
            siz.x0 = u32(s + 8);
            siz.y0 = u32(s + 12);
            const int n = data[s + 32] << 8 | data[s + 33];
            // Each component has three bytes: depth, dx, dy. Depth is passed over. A cut segment
            // gives fewer entries than n, which compareWithPlanes notices by comparing the count
            // with the planes.
            for (int c = 0; c < n && s + 34 + 3 * c + 2 < data.size(); ++c) {
                siz.dx.push_back(data[s + 35 + 3 * c]);
                siz.dy.push_back(data[s + 36 + 3 * c]);
            }
            return true;
        }
    }
    return false;
}

// What a PDF image stream holds for the planes: pixels row by row with the
// components interleaved, each sample in its plane's depth, rows padded to
// bytes; a subsampled component repeats each sample over its area.
Bytes packPlanes(const std::vector<Plane> &planes, const Siz &siz)
{
    Bytes out;
    // Walks the reference grid from the image offset, not from zero, since subsampled positions
    // depend on absolute coordinates. The bit buffer starts anew on each row, so no row shares a
    // byte with the next.
    for (uint32_t y = siz.y0; y < siz.y1; ++y) {
        uint64_t buffer = 0;
        int bits = 0;
        for (uint32_t x = siz.x0; x < siz.x1; ++x) {
            for (size_t c = 0; c < planes.size(); ++c) {
                const Plane &p = planes[c];
                const uint32_t dx = static_cast<uint32_t>(siz.dx[c]);
                const uint32_t dy = static_cast<uint32_t>(siz.dy[c]);
                // The plane's first column lies at x0 / dx rounded up. With x0 = 3 and dx = 2 that
                // is 2, so x = 3 gives 1 - 2 = -1 and is clamped to column 0, x = 4 and 5 also
                // give 0, and x = 6 gives 1.
                const int px = std::clamp(static_cast<int>(x / dx) - static_cast<int>((siz.x0 + dx - 1) / dx), 0, p.width - 1);
                const int py = std::clamp(static_cast<int>(y / dy) - static_cast<int>((siz.y0 + dy - 1) / dy), 0, p.height - 1);
                // The mask keeps just the sample's own bits. A signed 12-bit -1 is stored as
                // 0xffff and becomes 0xfff; without the mask its upper bits would overwrite the
                // samples already in the buffer.
                const uint32_t v = static_cast<uint32_t>(p.samples[static_cast<size_t>(py) * p.width + px]) & ((1u << p.depth) - 1);
                // At most 7 bits wait from earlier samples and a sample adds up to 16, so 23 bits
                // matter at a time. Older bits move up and are cut off by the cast to a byte.
                buffer = buffer << p.depth | v;
                bits += p.depth;
                while (bits >= 8) {
                    bits -= 8;
                    out.push_back(static_cast<unsigned char>(buffer >> bits));
                }
            }
        }
        // Fills the row's last byte with zero bits on the right. Ten 1-bit pixels leave 2 bits,
        // which are shifted left by 6 to form the second byte.
        if (bits > 0) {
            out.push_back(static_cast<unsigned char>(buffer << (8 - bits)));
        }
    }
    return out;
}

// The samples of packed data, for comparisons with a tolerance.
std::vector<int32_t> unpack(const Bytes &data, const std::vector<Plane> &planes, const Siz &siz)
{
    // Reverses packPlanes into one value per pixel and component, in the same interleaved order.
    // The result is as long for short data as for full data, so two unpacked images of the same
    // planes can be compared index by index.
    std::vector<int32_t> values;
    size_t pos = 0;
    for (uint32_t y = siz.y0; y < siz.y1; ++y) {
        // Dropping the leftover bits at the start of a row skips the padding of the row before;
        // pos already points at the new row's first byte.
        uint64_t buffer = 0;
        int bits = 0;
        for (uint32_t x = siz.x0; x < siz.x1; ++x) {
            for (const Plane &p : planes) {
                while (bits < p.depth) {
                    // Past the end of the data zeros are supplied, and pos still advances.
                    buffer = buffer << 8 | (pos < data.size() ? data[pos] : 0);
                    ++pos;
                    bits += 8;
                }
                bits -= p.depth;
                values.push_back(static_cast<int32_t>((buffer >> bits) & ((1u << p.depth) - 1)));
            }
        }
    }
    return values;
}

// Runs one complete decode: reset, then block reads until getChars returns zero or less. Reading
// goes on even if reset failed, which lets the fault tests check that a refused stream yields no
// bytes. Pass ok to learn the result of reset.
Bytes decode(const Bytes &data, bool *ok = nullptr)
{
    JPXStream stream(test::memoryStream(data));
    const bool resetOk = stream.reset();
    if (ok) {
        *ok = resetOk;
    }
    Bytes out;
    unsigned char block[4096];
    for (int n; (n = stream.getChars(sizeof(block), block)) > 0;) {
        out.insert(out.end(), block, block + n);
    }
    return out;
}

// The decoded image against opj_decompress's planes, with a tolerance for
// the irreversible transform. Returns a description of the first mismatch.
std::string compareWithPlanes(const Bytes &file, const std::vector<Plane> &planes, int tolerance)
{
    // An empty string means a match, so callers can compare with "" and have the description
    // printed on failure. The checks run from structure to content: component count, reset, total
    // size, then data.
    Siz siz;
    if (!readSiz(file, siz) || siz.dx.size() != planes.size()) {
        return "no SIZ segment matching the planes";
    }
    bool ok;
    const Bytes ours = decode(file, &ok);
    if (!ok) {
        return "reset failed";
    }
    const Bytes expected = packPlanes(planes, siz);
    // Equal sizes are required before the content checks, since std::mismatch is given no end for
    // the expected bytes and would run past a shorter buffer.
    if (ours.size() != expected.size()) {
        return "size " + std::to_string(ours.size()) + ", expected " + std::to_string(expected.size());
    }
    if (tolerance == 0) {
        if (ours != expected) {
            const size_t at = static_cast<size_t>(std::mismatch(ours.begin(), ours.end(), expected.begin()).first - ours.begin());
            return "first difference at byte " + std::to_string(at);
        }
        return "";
    }
    // With a tolerance the bytes can't be compared directly. The 12-bit values 0x0ff and 0x100
    // differ by one, yet their packed bytes differ widely, so both sides are split into samples
    // first.
    const std::vector<int32_t> a = unpack(ours, planes, siz);
    const std::vector<int32_t> b = unpack(expected, planes, siz);
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::abs(a[i] - b[i]) > tolerance) {
            return "sample " + std::to_string(i) + " is " + std::to_string(a[i]) + ", expected " + std::to_string(b[i]);
        }
    }
    return "";
}

// Collects name_0.pgx, name_1.pgx and so on until one can't be read. The file number is the
// component number, so the vector is in component order. An empty result means that opj_decompress
// produced nothing usable.
std::vector<Plane> readPlanes(const std::filesystem::path &dir, const std::string &name)
{
    std::vector<Plane> planes;
    for (int c = 0;; ++c) {
        Plane plane;
        if (!readPgx(dir / (name + "_" + std::to_string(c) + ".pgx"), plane)) {
            break;
        }
        planes.push_back(std::move(plane));
    }
    return planes;
}

// Writes a binary PNM file: P6 for three components, P5 otherwise. The seed fixes the noise, so a
// failing image can be made again exactly.
void writePnm(const std::filesystem::path &path, int width, int height, int components, int maxValue, unsigned seed)
{
    std::mt19937 random(seed);
    const std::string header = std::string(components == 3 ? "P6\n" : "P5\n") + std::to_string(width) + " " + std::to_string(height) + "\n"
        + std::to_string(maxValue) + "\n";
    Bytes data(header.begin(), header.end());
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            for (int c = 0; c < components; ++c) {
                // A diagonal gradient with noise from -4 to 4, steeper in x for later components
                // so that they differ. For 67 by 45 at 255, the last pixel of component 2 is (66 *
                // 4 + 44 * 3) * 255 / 403 = 250 before noise. The clamp keeps the noise from
                // leaving the sample range.
                const int v = std::clamp(((x * (c + 2) + y * 3) * maxValue) / (width * 4 + height * 3) + static_cast<int>(random() % 9) - 4, 0, maxValue);
                // PNM stores samples in two bytes, high byte first, once the maximum exceeds 255.
                // A 4095 image therefore takes two bytes for each 12-bit sample.
                if (maxValue > 255) {
                    data.push_back(static_cast<unsigned char>(v >> 8));
                }
                data.push_back(static_cast<unsigned char>(v));
            }
        }
    }
    test::writeFile(path, data);
}

// Raw planes for opj_compress -F: samples of the given depth, big-endian in
// two bytes above 8 bits, one plane per component at its subsampled size.
void writeRawPlanes(const std::filesystem::path &path, int width, int height, int depth, bool isSigned, const std::vector<int> &subsampling)
{
    std::mt19937 random(3);
    Bytes data;
    for (size_t c = 0; c < subsampling.size(); ++c) {
        const int s = subsampling[c];
        // Plane sizes round up, so a partly covered last column still gets a sample: width 45
        // gives 23 columns at spacing 2 and 15 at spacing 3. The size must agree with what
        // opj_compress derives from its -F option.
        const int w = (width + s - 1) / s;
        const int h = (height + s - 1) / s;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const int range = 1 << depth;
                // The remainder keeps values inside the depth and makes the gradient wrap, which
                // adds sharp edges to the image. The term with c sets the components apart.
                int v = ((x * 7 + y * 5 + static_cast<int>(c) * 50) * range / 512 + static_cast<int>(random() % 13)) % range;
                if (isSigned) {
                    // Moves the range to be centred on zero: 12 bits give -2048 to 2047. The bytes
                    // written below are two's complement, so -1 at this depth becomes ff ff.
                    v -= range / 2;
                }
                if (depth > 8) {
                    data.push_back(static_cast<unsigned char>(v >> 8));
                }
                data.push_back(static_cast<unsigned char>(v));
            }
        }
    }
    test::writeFile(path, data);
}

// Fixture for tests that need real codestreams. Source images, encoded files and decoded planes
// share one directory, and the tools are run from inside it, so commands can use plain file names.
class JPXStreamTest : public ::testing::Test
{
protected:
    // A fatal assertion here keeps the test body from running, so a missing tool shows up as a
    // clear message and not as a series of empty files.
    void SetUp() override
    {
        for (const char *tool : { "opj_compress", "opj_decompress" }) {
            ASSERT_TRUE(test::toolAvailable(tool)) << tool << " is needed (scripts/install-deps installs it)";
        }
        ASSERT_FALSE(dir.path().empty());
    }

    // Runs shell commands in parallel in the test directory.
    void runAll(const std::vector<std::string> &commands)
    {
        std::string script = "cd " + shellQuote(dir.path()) + " && { ";
        for (const std::string &command : commands) {
            // The parentheses make the redirection cover a whole chain such as "compress &&
            // decompress". Every command runs in the background, so steps that depend on each
            // other must be joined inside one string.
            script += "( " + command + " ) > /dev/null 2>&1 & ";
        }
        // The wait holds the shell until all background jobs have ended, so callers may read the
        // output files as soon as runAll returns. Tool failures are not reported here; callers
        // find them as missing or empty results.
        script += "wait; }";
        int status;
        runTool(script, &status);
    }

    // Encodes a file already written to the directory and returns the bytes. The extension of name
    // selects the format, .j2k for a bare codestream and .jp2 for a boxed one. Calls with the
    // default name reuse the same file, so keep the returned bytes and not the path.
    Bytes encode(const std::string &source, const std::string &options, const std::string &name = "made.j2k")
    {
        runAll({ "opj_compress -i " + source + " -o " + name + " " + options });
        return test::readFile(dir / name);
    }

    TempDir dir;
};

// The codestream of a JP2 file made by opj_compress, for tests that build
// their own boxes around it.
Bytes makeBox(const char *type, const Bytes &payload)
{
    // The length field counts its own 4 bytes and the 4 type bytes. A payload of 4 bytes, as in
    // signature(), gives 12. The type must have at least four characters, as exactly four are
    // copied.
    const uint32_t length = static_cast<uint32_t>(payload.size() + 8);
    Bytes box = { static_cast<unsigned char>(length >> 24), static_cast<unsigned char>(length >> 16), static_cast<unsigned char>(length >> 8),
                  static_cast<unsigned char>(length) };
    box.insert(box.end(), type, type + 4);
    box.insert(box.end(), payload.begin(), payload.end());
    return box;
}

// Joins whole boxes into a file, and also joins inner boxes into the payload of an outer one, as
// the tests do for jp2h.
Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes &part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

// Builds the payload of an ihdr box. Note the order, height before width, and that depth is stored
// as bits minus one, so 7 means 8-bit samples. Compression 7 is the accepted value; another one
// serves to provoke an error.
Bytes imageHeader(uint32_t height, uint32_t width, int components, int depth, int compression = 7)
{
    return { static_cast<unsigned char>(height >> 24),
             static_cast<unsigned char>(height >> 16),
             static_cast<unsigned char>(height >> 8),
             static_cast<unsigned char>(height),
             static_cast<unsigned char>(width >> 24),
             static_cast<unsigned char>(width >> 16),
             static_cast<unsigned char>(width >> 8),
             static_cast<unsigned char>(width),
             static_cast<unsigned char>(components >> 8),
             static_cast<unsigned char>(components),
             static_cast<unsigned char>(depth),
             static_cast<unsigned char>(compression),
             0,
             0 };
}

// Builds a colr payload whose first byte, 1, selects an enumerated colour space. Only the low 16
// bits of space are written. The tests use 16 for RGB, 17 for grey and 12 for CMYK.
Bytes enumeratedColor(uint32_t space, int precedence = 0)
{
    return { 1, static_cast<unsigned char>(precedence), 0, 0, 0, static_cast<unsigned char>(space >> 8), static_cast<unsigned char>(space) };
}

Bytes signature()
{
    return makeBox("jP  ", { 0x0d, 0x0a, 0x87, 0x0a });
}

// The offset of a main-header marker segment of a codestream.
size_t findMarker(const Bytes &codestream, int code)
{
    // Starts after the two-byte start marker and hops from segment to segment. A segment's length
    // counts its own two bytes but not the marker, hence the 2 added for each hop. The walk needs
    // a bare codestream, since a JP2 file does not begin this way.
    size_t pos = 2;
    while (pos + 4 <= codestream.size() && codestream[pos] == 0xff) {
        if (codestream[pos + 1] == code) {
            return pos;
        }
        // The first tile-part ends the main header; data after it isn't a plain chain of segments.
        if (codestream[pos + 1] == 0x90) {
            break;
        }
        pos += 2 + (codestream[pos + 2] << 8 | codestream[pos + 3]);
    }
    return std::string::npos;
}

// Works on its own copy, so the caller's codestream stays intact for the next variation. If the
// marker is absent the copy comes back unchanged.
Bytes withoutMarker(Bytes codestream, int code)
{
    const size_t pos = findMarker(codestream, code);
    if (pos != std::string::npos) {
        // Marker plus segment: a length field of 4 removes 6 bytes.
        const size_t length = 2 + (codestream[pos + 2] << 8 | codestream[pos + 3]);
        codestream.erase(codestream.begin() + static_cast<std::ptrdiff_t>(pos), codestream.begin() + static_cast<std::ptrdiff_t>(pos + length));
    }
    return codestream;
}

TEST_F(JPXStreamTest, MatchesOpenJPEGOverEncoderOptions)
{
    // Odd sizes make the halves of each wavelet level unequal and leave partial code-blocks and
    // tiles at the edges. The raw files cover what these PNM sources don't: signed samples, single
    // bits and subsampled components.
    writePnm(dir / "rgb.ppm", 67, 45, 3, 255, 1);
    writePnm(dir / "gray.pgm", 67, 45, 1, 255, 2);
    writePnm(dir / "rgb16.ppm", 37, 29, 3, 65535, 3);
    writePnm(dir / "gray12.pgm", 41, 23, 1, 4095, 4);
    writeRawPlanes(dir / "bilevel.raw", 10, 7, 1, false, { 1 });
    writePnm(dir / "big.ppm", 130, 97, 3, 255, 6);
    writeRawPlanes(dir / "signed12.raw", 45, 31, 12, true, { 1 });
    writeRawPlanes(dir / "signed8.raw", 45, 31, 8, true, { 1, 1, 1 });
    // opj_decompress converts three components subsampled as 4:2:0 from
    // YCbCr to RGB: a fourth component keeps its planes as decoded.
    writeRawPlanes(dir / "sub420.raw", 46, 30, 8, false, { 1, 2, 2, 1 });
    writeRawPlanes(dir / "sub.raw", 45, 31, 8, false, { 1, 2, 3 });

    // The strings also steer the test. A name starting with jp2 selects the boxed format, "-n " in
    // the options turns off the added level count, and "-I" allows a tolerance. Names must be
    // unique, because they become file names used by commands running at the same time.
    const struct
    {
        const char *name;
        const char *source;
        const char *options;
    } cases[] = {
        { "rgb", "rgb.ppm", "" },
        { "gray", "gray.pgm", "" },
        { "rgb16", "rgb16.ppm", "" },
        { "gray12", "gray12.pgm", "" },
        { "bilevel", "bilevel.raw", "-F 10,7,1,1,u -n 2" },
        { "signed12", "signed12.raw", "-F 45,31,1,12,s" },
        { "signed8", "signed8.raw", "-F 45,31,3,8,s" },
        { "sub420", "sub420.raw", "-F 46,30,4,8,u@1x1:2x2:2x2:1x1" },
        { "sub", "sub.raw", "-F 45,31,3,8,u@1x1:2x2:3x3 -n 3" },
        { "i97", "rgb.ppm", "-I" },
        { "i97gray", "gray.pgm", "-I -r 10" },
        { "i97rgb16", "rgb16.ppm", "-I" },
        { "i97gray12", "gray12.pgm", "-I -r 5" },
        { "i97signed", "signed12.raw", "-F 45,31,1,12,s -I" },
        { "i97sub", "sub420.raw", "-F 46,30,4,8,u@1x1:2x2:2x2:1x1 -I" },
        { "levels1", "rgb.ppm", "-n 1" },
        { "levels6", "big.ppm", "-n 6 -I" },
        { "blocks16", "rgb.ppm", "-b 16,16" },
        { "blocks32x8", "gray.pgm", "-b 32,8" },
        { "blocks4", "gray.pgm", "-b 4,4 -n 3" },
        { "lrcp", "big.ppm", "-p LRCP -r 40,20,1" },
        { "rlcp", "big.ppm", "-p RLCP -r 40,20,1" },
        { "rpcl", "big.ppm", "-p RPCL -r 40,20,1" },
        { "pcrl", "big.ppm", "-p PCRL -r 40,20,1" },
        { "cprl", "big.ppm", "-p CPRL -r 40,20,1" },
        { "precincts", "big.ppm", "-c [32,32],[16,16] -p RPCL" },
        { "precinctsPcrl", "big.ppm", "-c [64,32],[32,16],[16,8] -p PCRL -r 30,10,1" },
        { "precinctsCprl97", "big.ppm", "-c [64,32],[32,16],[16,8] -p CPRL -I" },
        { "layers", "big.ppm", "-r 80,40,10" },
        { "layersQuality", "big.ppm", "-q 30,40,50" },
        { "layers97", "big.ppm", "-I -r 80,40,10" },
        { "tiles", "big.ppm", "-t 32,32" },
        { "tiles97", "big.ppm", "-t 48,40 -n 4 -I" },
        { "offsets", "big.ppm", "-d 3,5 -t 32,32 -T 1,2" },
        { "offsets97", "big.ppm", "-d 7,9 -t 64,64 -T 3,3 -c [16,16] -b 8,8 -n 4 -p RPCL -I -r 10,3" },
        { "offsetPrecincts", "big.ppm", "-d 5,3 -t 48,40 -T 2,1 -c [32,32],[16,16] -p PCRL" },
        { "offsetSub", "sub420.raw", "-F 46,30,4,8,u@1x1:2x2:2x2:1x1 -d 3,1 -t 16,16" },
        { "sopEph", "big.ppm", "-SOP -EPH -r 20,5" },
        { "bypass", "big.ppm", "-M 1 -r 10,1" },
        { "reset", "big.ppm", "-M 2" },
        { "terminateAll", "big.ppm", "-M 4 -r 10,1" },
        { "causal", "big.ppm", "-M 8" },
        { "predictable", "big.ppm", "-M 16" },
        { "segmentSymbols", "big.ppm", "-M 32" },
        { "allModes", "big.ppm", "-M 63 -r 10,1" },
        { "allModes97", "big.ppm", "-M 63 -I -r 10,1" },
        { "tilePartsByResolution", "big.ppm", "-t 64,64 -TP R -r 10,2" },
        { "tilePartsByComponent", "big.ppm", "-TP C" },
        { "regionShift", "big.ppm", "-ROI c=0,U=3" },
        { "progressionChanges", "big.ppm", "-POC T1=0,0,1,3,3,CPRL/T1=0,0,1,6,3,LRCP -r 10,1" },
        { "markers", "big.ppm", "-PLT -TLM -C comment" },
        { "lossy53", "big.ppm", "-r 30" },
        { "jp2", "rgb.ppm", "" },
        { "jp2Tiled97", "big.ppm", "-I -t 50,50" },
    };
    std::vector<std::string> commands;
    for (const auto &c : cases) {
        const std::string file = std::string(c.name) + (std::string(c.name).rfind("jp2", 0) == 0 ? ".jp2" : ".j2k");
        // Small images take fewer than the default six resolutions.
        const std::string levels = std::string(c.options).find("-n ") == std::string::npos && std::string(c.source) != "big.ppm" ? " -n 4" : "";
        // The decoder starts only if the encoder succeeded. A failed encoding therefore leaves no
        // planes, and the assertions in the second loop name the case.
        commands.push_back("opj_compress -i " + std::string(c.source) + " -o " + file + " " + c.options + levels + " && opj_decompress -i " + file
                           + " -o " + c.name + ".pgx");
    }
    runAll(commands);

    for (const auto &c : cases) {
        const std::string file = std::string(c.name) + (std::string(c.name).rfind("jp2", 0) == 0 ? ".jp2" : ".j2k");
        const Bytes data = test::readFile(dir / file);
        const std::vector<Plane> planes = readPlanes(dir.path(), c.name);
        ASSERT_FALSE(data.empty()) << c.name << ": opj_compress made nothing";
        ASSERT_FALSE(planes.empty()) << c.name << ": opj_decompress made nothing";
        // One capture per case keeps the messages of one decode, such as the warning for a bare
        // .j2k file, apart from those of the next.
        ErrorCapture errors;
        // The reversible transform is integer arithmetic and must agree exactly, even for lossy
        // rates, since the reference is opj_decompress's output and not the source image. The
        // irreversible one uses fractional arithmetic, where two decoders may round differently by
        // one.
        const int tolerance = std::string(c.options).find("-I") != std::string::npos ? 1 : 0;
        EXPECT_EQ(compareWithPlanes(data, planes, tolerance), "") << c.name << " " << c.options;
    }
}

TEST_F(JPXStreamTest, RowsArePackedAndPadded)
{
    writeRawPlanes(dir / "bilevel.raw", 10, 3, 1, false, { 1 });
    writePnm(dir / "rgb.ppm", 3, 2, 3, 255, 9);
    writePnm(dir / "gray12.pgm", 3, 2, 1, 4095, 9);
    ErrorCapture errors;
    // Ten 1-bit pixels take two bytes per row with padding. Packing without row padding would give
    // 30 bits, or 4 bytes, and not 6.
    EXPECT_EQ(decode(encode("bilevel.raw", "-F 10,3,1,1,u -n 1")).size(), 2u * 3u);
    EXPECT_EQ(decode(encode("rgb.ppm", "-n 1")).size(), 9u * 2u);
    // 12-bit samples cross byte boundaries: three of them take 4.5 bytes.
    EXPECT_EQ(decode(encode("gray12.pgm", "-n 1")).size(), 5u * 2u);
}

TEST_F(JPXStreamTest, BareCodestreamGivesAWarning)
{
    writePnm(dir / "gray.pgm", 16, 16, 1, 255, 1);
    const Bytes codestream = encode("gray.pgm", "-n 3");
    ErrorCapture errors;
    bool ok;
    EXPECT_EQ(decode(codestream, &ok).size(), 256u);
    EXPECT_TRUE(ok);
    // Exactly one record: the missing wrapper is reported once for the whole decode, as a warning,
    // and the image is still delivered.
    ASSERT_EQ(errors.count(), 1u);
    EXPECT_EQ(errors.records()[0].text, "Naked JPEG 2000 codestream, missing JP2/JPX wrapper");
    EXPECT_EQ(errors.records()[0].category, syntaxWarning);
}

TEST_F(JPXStreamTest, BoxStructureFaults)
{
    writePnm(dir / "gray.pgm", 16, 16, 1, 255, 1);
    const Bytes codestream = encode("gray.pgm", "-n 3");
    const Bytes ihdr = makeBox("ihdr", imageHeader(16, 16, 1, 7));
    const Bytes colr = makeBox("colr", enumeratedColor(17));
    const Bytes jp2c = makeBox("jp2c", codestream);
    // The intact file is decoded first as a control. Each fault below departs from it in one
    // respect, so the expected message can be tied to that change.
    const Bytes good = concat({ signature(), makeBox("jp2h", concat({ ihdr, colr })), jp2c });
    {
        ErrorCapture errors;
        bool ok;
        EXPECT_EQ(decode(good, &ok).size(), 256u);
        EXPECT_TRUE(ok);
        EXPECT_TRUE(errors.empty());
    }

    // A length field of 1 announces a 64-bit length after the type. Here that is
    // 0x0000000100000000, which is 2^32, the first value that no longer fits in 32 bits.
    Bytes hugeBox = { 0, 0, 0, 1, 'u', 'u', 'i', 'd', 0, 0, 0, 1, 0, 0, 0, 0 };
    // Every entry must stop the decode with a single message. The cut cases differ in place: "cut
    // header" ends after 3 of a box header's 8 bytes, while "cut box" promises 100 bytes and holds
    // 10.
    const struct
    {
        const char *name;
        Bytes data;
        const char *message;
    } faults[] = {
        { "compression 6", concat({ signature(), makeBox("jp2h", concat({ makeBox("ihdr", imageHeader(16, 16, 1, 7, 6)), colr })), jp2c }),
          "Unknown compression type in JPX stream" },
        { "bpcc first", concat({ signature(), makeBox("jp2h", concat({ makeBox("bpcc", { 7 }), ihdr, colr })), jp2c }),
          "Found bits per component box before image header box in JPX stream" },
        { "bpcc size", concat({ signature(), makeBox("jp2h", concat({ ihdr, makeBox("bpcc", { 7, 7 }), colr })), jp2c }),
          "Invalid bits per component box in JPX stream" },
        { "colour space 2", concat({ signature(), makeBox("jp2h", concat({ ihdr, makeBox("colr", enumeratedColor(2)) })), jp2c }),
          "Error in JPX color spec" },
        { "no components", concat({ signature(), makeBox("jp2h", concat({ makeBox("ihdr", imageHeader(16, 16, 0, 7)), colr })), jp2c }),
          "JPX image header box gives no components" },
        { "component mismatch", concat({ signature(), makeBox("jp2h", concat({ makeBox("ihdr", imageHeader(16, 16, 3, 7)), colr })), jp2c }),
          "Different number of components in JPX SIZ marker segment" },
        { "no codestream", concat({ signature(), makeBox("jp2h", concat({ ihdr, colr })) }), "JPX stream has no codestream" },
        { "cut header", concat({ signature(), makeBox("jp2h", concat({ ihdr, colr })), Bytes { 0, 0, 1 } }), "Unexpected EOF in JPX stream" },
        { "huge box first", concat({ signature(), hugeBox, jp2c }), "JPX stream contains a box larger than 2^32 bytes" },
        { "cut box", concat({ signature(), makeBox("jp2h", concat({ ihdr, colr })), Bytes { 0, 0, 0, 100, 'x', 'm', 'l', ' ', 1, 2 } }),
          "Unexpected EOF in JPX stream" },
    };
    for (const auto &f : faults) {
        ErrorCapture errors;
        bool ok;
        EXPECT_TRUE(decode(f.data, &ok).empty()) << f.name;
        EXPECT_FALSE(ok) << f.name;
        // Fatal, because the next line reads the first record and would go out of range on an
        // empty list.
        ASSERT_EQ(errors.count(), 1u) << f.name << ": " << (errors.empty() ? "" : errors.records()[0].text);
        EXPECT_EQ(errors.records()[0].text, f.message) << f.name;
    }

    // A box too large to handle after the codestream ends the walk; the image
    // stays.
    ErrorCapture errors;
    bool ok;
    EXPECT_EQ(decode(concat({ good, hugeBox }), &ok).size(), 256u);
    EXPECT_TRUE(ok);
    ASSERT_EQ(errors.count(), 1u);
    EXPECT_EQ(errors.records()[0].text, "JPX stream contains a box larger than 2^32 bytes");

    // Missing header and colour boxes are reported; the codestream decodes.
    errors.clear();
    EXPECT_EQ(decode(concat({ signature(), jp2c }), &ok).size(), 256u);
    EXPECT_TRUE(ok);
    EXPECT_TRUE(errors.contains("JPX stream is missing the image header box"));
    EXPECT_TRUE(errors.contains("JPX stream has no supported color spec"));
}

TEST_F(JPXStreamTest, ImageParamsFromTheHeaders)
{
    writePnm(dir / "rgb.ppm", 8, 8, 3, 255, 1);
    writePnm(dir / "gray12.pgm", 8, 8, 1, 4095, 1);
    const Bytes rgb = encode("rgb.ppm", "-n 3");
    const Bytes gray12 = encode("gray12.pgm", "-n 3", "gray12.j2k");
    // Asks a fresh stream for its parameters without calling reset first. alpha starts as true and
    // kind as none, so a call that left them untouched would fail the checks.
    const auto params = [](const Bytes &data) {
        JPXStream stream(test::memoryStream(data));
        int bits = 0;
        ImageColorKind kind = imageColorNone;
        bool alpha = true;
        stream.getImageParams(&bits, &kind, &alpha);
        EXPECT_FALSE(alpha);
        return std::make_pair(bits, kind);
    };
    const Bytes jp2c = makeBox("jp2c", rgb);
    EXPECT_EQ(params(concat({ signature(), makeBox("jp2h", concat({ makeBox("ihdr", imageHeader(8, 8, 3, 7)), makeBox("colr", enumeratedColor(16)) })), jp2c })),
              std::make_pair(8, imageColorRGB));
    // The colour specification of larger precedence wins.
    EXPECT_EQ(params(concat({ signature(),
                              makeBox("jp2h", concat({ makeBox("ihdr", imageHeader(8, 8, 3, 7)), makeBox("colr", enumeratedColor(17, 0)),
                                                       makeBox("colr", enumeratedColor(12, 1)) })),
                              jp2c })),
              std::make_pair(8, imageColorCMYK));
    // Without a colour box the codestream's SIZ segment answers.
    EXPECT_EQ(params(concat({ signature(), makeBox("jp2h", makeBox("ihdr", imageHeader(8, 8, 3, 7))), jp2c })), std::make_pair(8, imageColorRGB));
    // With no boxes at all, the kind follows from the component count, three for RGB and one for
    // grey, and the bit count from the component depth.
    EXPECT_EQ(params(rgb), std::make_pair(8, imageColorRGB));
    EXPECT_EQ(params(gray12), std::make_pair(12, imageColorGray));

    // The stream still decodes after the question.
    JPXStream stream(test::memoryStream(rgb));
    int bits;
    ImageColorKind kind;
    bool alpha;
    stream.getImageParams(&bits, &kind, &alpha);
    ErrorCapture errors;
    // Asking for parameters has already read from the stream, so a full image of 192 bytes shows
    // that decoding begins again from the start.
    EXPECT_EQ(test::readByChar(stream).size(), 8u * 8u * 3u);
}

TEST_F(JPXStreamTest, CodestreamFaults)
{
    writePnm(dir / "big.ppm", 64, 48, 3, 255, 1);
    // 64 by 48 in tiles of 32 by 32 gives four tiles, the lower two only 16 rows high. Having
    // several tiles lets one be removed while the others stay valid.
    const Bytes good = encode("big.ppm", "-t 32,32");
    ASSERT_FALSE(good.empty());
    const size_t cod = findMarker(good, 0x52);
    const size_t qcd = findMarker(good, 0x5c);
    ASSERT_NE(cod, std::string::npos);
    ASSERT_NE(qcd, std::string::npos);

    Bytes noEoc(good.begin(), good.end() - 2);
    Bytes levels33 = good;
    // The level count sits 9 bytes after the COD marker, behind the length, style, progression,
    // layer count and component transform. The highest value allowed is 32, so 33 is the first bad
    // one.
    levels33[cod + 9] = 33;
    Bytes blockExponent9 = good;
    // The code-block width is stored as its exponent minus 2. A 9 means 2^11 = 2048 samples, above
    // the limit of 1024.
    blockExponent9[cod + 10] = 9;
    // QCD with expounded steps and only its style byte.
    Bytes shortQcd = withoutMarker(good, 0x5c);
    // The length of 4 covers the length field, the style byte and one more byte. An expounded step
    // needs two bytes, so not even one step is complete.
    const Bytes qcdBytes = { 0xff, 0x5c, 0x00, 0x04, 0x42, 0x00 };
    // Removing the old segment moved nothing in front of it, so the offset found in the intact
    // stream is still the right place to insert.
    shortQcd.insert(shortQcd.begin() + static_cast<std::ptrdiff_t>(qcd), qcdBytes.begin(), qcdBytes.end());
    // The last tile's tile-part dropped.
    size_t lastSot = good.size() - 2;
    // Searches backwards for the last start-of-tile-part marker. Coded packet data can't contain
    // ff 90, so the first hit from the end is a real marker.
    while (lastSot > 0 && !(good[lastSot] == 0xff && good[lastSot + 1] == 0x90)) {
        --lastSot;
    }
    Bytes missingTile(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(lastSot));
    // The end marker is put back so that the missing tile, and not a missing end marker, is the
    // fault being tested.
    missingTile.push_back(0xff);
    missingTile.push_back(0xd9);
    Bytes noComponents = good;
    const size_t siz = findMarker(good, 0x51);
    // The component count lies 38 bytes after the marker, the same place readSiz reads as s + 32.
    noComponents[siz + 38] = 0;
    noComponents[siz + 39] = 0;
    Bytes huge = good;
    // Sets the right and lower image edges to 0x00f00000, or 15728640. The loop after it gives the
    // tiles the same size, so that a single tile covers the image and its area is the problem, not
    // the number of tiles.
    for (size_t i : { siz + 6, siz + 10 }) {
        huge[i] = 0x00;
        huge[i + 1] = 0xf0;
        huge[i + 2] = 0x00;
        huge[i + 3] = 0x00;
    }
    for (size_t i : { siz + 22, siz + 26 }) {
        huge[i] = 0x00;
        huge[i + 1] = 0xf0;
        huge[i + 2] = 0x00;
        huge[i + 3] = 0x00;
    }

    const struct
    {
        const char *name;
        Bytes data;
        const char *message;
    } faults[] = {
        { "no EOC", noEoc, "Missing EOC marker in JPX codestream" },
        { "no COD", withoutMarker(good, 0x52), "Missing COD marker segment in JPX stream" },
        { "no QCD", withoutMarker(good, 0x5c), "Missing QCD marker segment in JPX stream" },
        { "33 levels", levels33, "Error in JPX COD marker segment" },
        { "block exponent 9", blockExponent9, "Error in JPX COD marker segment" },
        { "short QCD", shortQcd, "Error in JPX QCD marker segment" },
        { "tile never sent", missingTile, "Uninitialized tile in JPX codestream" },
        { "no components", noComponents, "Error in JPX SIZ marker segment" },
        { "too large", huge, "JPX image is too large to decode" },
        { "cut in the main header", Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cod + 5)), "Error in JPX COD marker segment" },
    };
    for (const auto &f : faults) {
        ErrorCapture errors;
        bool ok;
        EXPECT_TRUE(decode(f.data, &ok).empty()) << f.name;
        EXPECT_FALSE(ok) << f.name;
        // Looks for the message among all records, because these bare codestreams also cause the
        // missing-wrapper warning.
        EXPECT_TRUE(errors.contains(f.message)) << f.name << ": " << (errors.empty() ? "no message" : errors.records().back().text);
        // The naked-codestream warning and the fault, nothing per byte.
        EXPECT_LE(errors.count(), 3u) << f.name;
    }
}

TEST_F(JPXStreamTest, WrongSegmentationSymbolWarnsAndDecodes)
{
    writePnm(dir / "gray.pgm", 32, 32, 1, 255, 1);
    // One resolution and a 32 by 32 block for a 32 by 32 image leave a single code-block. The
    // bytes just before the end marker therefore belong to it, close to its last segmentation
    // symbol.
    const Bytes good = encode("gray.pgm", "-M 32 -n 1 -b 32,32");
    bool ok;
    ErrorCapture errors;
    const Bytes expected = decode(good, &ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(errors.count(), 1u);

    // Flip bits near the end of the code-block data until the symbol breaks.
    bool warned = false;
    // Starts at 3 because the last two bytes are the end marker. A given flip need not disturb a
    // symbol, so positions are tried until one does; at least one of the nine must.
    for (size_t back = 3; back < 12 && !warned; ++back) {
        Bytes broken = good;
        broken[broken.size() - back] ^= 0x55;
        errors.clear();
        decode(broken, &ok);
        warned = errors.contains(syntaxWarning, "Missing or invalid segmentation symbol in JPX stream");
        if (warned) {
            // A broken symbol is only a warning: reset must still succeed.
            EXPECT_TRUE(ok);
        }
    }
    EXPECT_TRUE(warned);
}

TEST_F(JPXStreamTest, DamagedDataNeverCrash)
{
    writePnm(dir / "rgb.ppm", 40, 30, 3, 255, 1);
    const std::vector<std::pair<std::string, std::string>> kinds = {
        { "a.j2k", "-t 16,16 -SOP -EPH -r 20,5" }, { "b.jp2", "-I -c [16,16] -p PCRL" }, { "c.j2k", "-M 63 -POC T1=0,0,1,6,3,CPRL -r 4,1" }
    };
    std::vector<std::string> commands;
    for (const auto &k : kinds) {
        commands.push_back("opj_compress -i rgb.ppm -n 4 -o " + k.first + " " + k.second);
    }
    runAll(commands);
    // The fixed seed makes every run damage the same bytes, so a crash can be repeated.
    std::mt19937 random(17);
    ErrorCapture errors;
    for (const auto &k : kinds) {
        const Bytes good = test::readFile(dir / k.first);
        // Needed before the loop, since the sizes below are used as divisors and an empty file
        // would mean a division by zero.
        ASSERT_FALSE(good.empty()) << k.first;
        for (int i = 0; i < 150; ++i) {
            Bytes bad = good;
            const int edits = 1 + static_cast<int>(random() % 4);
            for (int e = 0; e < edits; ++e) {
                bad[random() % bad.size()] = static_cast<unsigned char>(random());
            }
            // Every fifth variant is also cut at a random length, possibly to nothing, which adds
            // early end of data to the changed bytes.
            if (i % 5 == 0) {
                bad.resize(random() % bad.size());
            }
            // The result is ignored on purpose: damaged input may decode or be refused, and the
            // test only requires that the call returns.
            decode(bad);
        }
    }
}

TEST_F(JPXStreamTest, MadeByTheFilterFactory)
{
    writePnm(dir / "gray.pgm", 8, 8, 1, 255, 1);
    const Bytes data = encode("gray.pgm", "-n 3");
    Stream *base = test::memoryStream(data);
    Object none;
    // Creates the decoder by its PDF filter name with a null parameter object, the way a stream
    // dictionary without decode parameters would.
    std::unique_ptr<Stream> stream(base->makeFilter("JPXDecode", base, &none, 0, nullptr));
    EXPECT_EQ(stream->getStreamType(), StreamType::jpx);
    EXPECT_FALSE(stream->getPSFilter(3, ""));
    ErrorCapture errors;
    const Bytes out = test::readByChar(*stream);
    EXPECT_EQ(out.size(), 64u);
    // Reading a second time must give the same 64 bytes, so the stream has to be able to start
    // over after reaching its end.
    EXPECT_EQ(test::readByChar(*stream), out);
}

// The palette of a JP2 file is not applied: its codestream decoded bare is
// the oracle.
Bytes codestreamOf(const Bytes &file)
{
    // Walks the boxes and returns the payload of the first jp2c. Input without one is returned
    // whole: a bare codestream starts with ff 4f ff 51, which reads as a huge length of unknown
    // type and carries the walk past the end.
    size_t pos = 0;
    while (pos + 8 <= file.size()) {
        uint64_t length = uint64_t(file[pos]) << 24 | uint64_t(file[pos + 1]) << 16 | uint64_t(file[pos + 2]) << 8 | file[pos + 3];
        const std::string type(file.begin() + static_cast<std::ptrdiff_t>(pos + 4), file.begin() + static_cast<std::ptrdiff_t>(pos + 8));
        size_t header = 8;
        // A length of 1 means the real length is in the 8 bytes after the type, which makes the
        // header 16 bytes long.
        if (length == 1 && pos + 16 <= file.size()) {
            length = 0;
            for (int i = 0; i < 8; ++i) {
                length = length << 8 | file[pos + 8 + static_cast<size_t>(i)];
            }
            header = 16;
        } else if (length == 0) {
            length = file.size() - pos;
        }
        if (type == "jp2c") {
            const size_t end = static_cast<size_t>(std::min<uint64_t>(file.size(), pos + length));
            return Bytes(file.begin() + static_cast<std::ptrdiff_t>(pos + header), file.begin() + static_cast<std::ptrdiff_t>(end));
        }
        // A length shorter than the header can't be right, and a zero step would repeat the same
        // box forever.
        if (length < header) {
            break;
        }
        // For jp2h only the header is skipped, so the walk goes on through its inner boxes. Other
        // boxes are stepped over whole.
        pos += type == "jp2h" ? header : static_cast<size_t>(length);
    }
    return file;
}

TEST_F(JPXStreamTest, CorpusStreamsMatchOpenJPEG)
{
    ASSERT_TRUE(test::toolAvailable("qpdf")) << "qpdf is needed (scripts/install-deps installs it)";
    const std::filesystem::path corpus = VELDRIN_CORPUS_DIR;
    ASSERT_TRUE(std::filesystem::is_directory(corpus)) << corpus;
    // Every file whose objects name the filter, object streams unpacked.
    int status;
    // Eight qpdf processes print their hits as they finish, so the order of the files can change
    // between runs. Rewriting them in QDF form makes the filter name visible to grep even when it
    // was inside a compressed object stream.
    const std::string list = runTool("find " + shellQuote(corpus.string()) + " -name '*.pdf' -print0 | xargs -0 -P8 -I{} sh -c "
                                     "'qpdf --qdf --object-streams=disable --stream-data=preserve \"{}\" - 2>/dev/null | grep -q JPXDecode && echo \"{}\"'",
                                     &status);
    std::istringstream files(list);
    int streams = 0;
    std::vector<std::string> commands;
    std::vector<std::string> names;
    for (std::string file; std::getline(files, file);) {
        const std::string qdf = runTool("qpdf --qdf --object-streams=disable --stream-data=preserve " + shellQuote(file) + " - 2>/dev/null", &status);
        // Each object of the QDF form starts with its original number.
        const std::string tag = "%% Original object ID: ";
        for (size_t at = qdf.find(tag); at != std::string::npos;) {
            const size_t next = qdf.find(tag, at + tag.size());
            const std::string object = qdf.substr(at, next == std::string::npos ? std::string::npos : next - at);
            const size_t stream = object.find("stream\n");
            // Only the text before the stream keyword is searched, so the filter's name occurring
            // inside binary data does not count.
            if (stream != std::string::npos && object.substr(0, stream).find("/JPXDecode") != std::string::npos) {
                // atoi stops at the space after the object number: "12 0" gives 12. The number is
                // valid in the source file, which is where the next command extracts from.
                const int number = std::atoi(object.c_str() + tag.size());
                const std::string name = "corpus" + std::to_string(streams++);
                runTool("qpdf --show-object=" + std::to_string(number) + " --raw-stream-data " + shellQuote(file) + " > " + shellQuote((dir / (name + ".jpx")).string()),
                        &status);
                // Two files are kept for each stream: the .jpx as embedded in the PDF for
                // JPXStream, and the bare codestream for opj_decompress.
                test::writeFile(dir / (name + ".j2k"), codestreamOf(test::readFile(dir / (name + ".jpx"))));
                commands.push_back("opj_decompress -i " + name + ".j2k -o " + name + ".pgx");
                // The corpus numbers depend on the order of the search, so failures are reported
                // with the file name and object number.
                names.push_back(name + " (" + std::filesystem::path(file).filename().string() + " object " + std::to_string(number) + ")");
            }
            at = next;
        }
    }
    // A corpus without a single matching stream would otherwise pass without testing anything.
    ASSERT_GT(streams, 0);
    runAll(commands);
    for (int i = 0; i < streams; ++i) {
        const std::string name = "corpus" + std::to_string(i);
        const Bytes data = test::readFile(dir / (name + ".jpx"));
        const std::vector<Plane> planes = readPlanes(dir.path(), name);
        ASSERT_FALSE(planes.empty()) << names[static_cast<size_t>(i)];
        const Bytes codestream = codestreamOf(data);
        const size_t cod = findMarker(codestream, 0x52);
        ASSERT_NE(cod, std::string::npos) << names[static_cast<size_t>(i)];
        // The byte 13 after the COD marker tells the wavelet transform: 1 is the reversible one,
        // which must match exactly, and otherwise a difference of one is accepted.
        const int tolerance = codestream[cod + 13] == 1 ? 0 : 1;
        ErrorCapture errors;
        EXPECT_EQ(compareWithPlanes(data, planes, tolerance), "") << names[static_cast<size_t>(i)];
    }
}

} // namespace
