/*
 * Checks image embedding against independent command-line tools. A generated netpbm text image is
 * converted to PNG or JPEG, embedded into a fresh one-page document, and saved. qpdf then reads
 * the stream back out of the saved file, and its bytes or samples are compared with what the
 * netpbm or JPEG tools give for the same input. Failure tests feed damaged or foreign files and
 * expect Ref::INVALID() plus a captured error. Tests that need the converters call requireTools()
 * first, and an ErrorCapture has to be constructed before the embed call whose messages it should
 * see.
 */
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include "document/PDFDoc.h"
#include "forms/ImageEmbeddingUtils.h"
#include "syntax/Array.h"
#include "syntax/Dict.h"
#include "syntax/Stream.h"
#include "syntax/XRef.h"
#include "tests/support/ErrorCapture.h"
#include "tests/support/PdfBuilder.h"
#include "tests/support/StringOutStream.h"
#include "tests/support/TempFiles.h"
#include "tests/support/ToolRunner.h"
#include "tests/support/VtableSlot.h"

namespace {

// The bytes are copied into the stream's own vector, so the local string may go away while the
// document still reads from it. Each call gives a separate document, which keeps object counts and
// refs of one case independent of the next.
std::unique_ptr<PDFDoc> emptyDoc()
{
    PdfBuilder b;
    b.addMinimalDocument(1);
    const std::string bytes = b.build();
    return std::make_unique<PDFDoc>(new AutoFreeMemStream(std::vector<char>(bytes.begin(), bytes.end()), Object::null()));
}

void writeFile(const std::string &path, const std::string &bytes)
{
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// A non-zero exit is a non-fatal failure: the test continues with whatever output the command
// gave, so callers that index into the result check its size or depth first.
std::string run(const std::string &command)
{
    int status = 0;
    std::string out = runTool(command, &status);
    EXPECT_EQ(toolExitCode(status), 0) << command;
    return out;
}

// Returns void because gtest's ASSERT macros can only be used in such functions. The shell's
// "command -v" exits non-zero when the name can't be resolved, so no tool is actually run here.
void requireTools()
{
    for (const char *tool : { "qpdf", "pnmtopng", "pngtopam", "cjpeg", "djpeg" }) {
        int status = 0;
        runTool(std::string("command -v ") + tool, &status);
        ASSERT_EQ(toolExitCode(status), 0) << tool << " is needed: scripts/install-deps installs it";
    }
}

// A plain netpbm image (P2 gray or P3 colour) with a fixed pattern.
std::string netpbm(int width, int height, int channels, int maxval, int seed)
{
    std::ostringstream out;
    out << (channels == 1 ? "P2\n" : "P3\n") << width << " " << height << "\n" << maxval << "\n";
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            for (int c = 0; c < channels; ++c) {
                // The multipliers are odd, so with maxval 1 a sample is just the parity of x + y +
                // c + seed: a checkerboard. For three channels and an even seed the pixels
                // alternate between (0,1,0) and (1,0,1), exactly two colours. The palette cases
                // below depend on that.
                const long long v = (static_cast<long long>(x) * 7919 + y * 104729 + c * 1299709 + seed * 15485863) % (maxval + 1);
                out << v << " ";
            }
        }
        out << "\n";
    }
    return out.str();
}

// Decoded PAM image with interleaved samples, depth values per pixel. A default-constructed one,
// with depth 0, stands for a parse failure.
struct Pam
{
    int width = 0, height = 0, depth = 0, maxval = 0;
    std::vector<int> samples;
};

// Accepts only the P7 format with a complete raster. A missing header end or too few sample bytes
// gives the default Pam, which callers detect by its depth of 0.
Pam parsePam(const std::string &bytes)
{
    Pam pam;
    const size_t end = bytes.find("ENDHDR\n");
    if (bytes.rfind("P7\n", 0) != 0 || end == std::string::npos) {
        return pam;
    }
    std::istringstream header(bytes.substr(3, end - 3));
    std::string key;
    while (header >> key) {
        if (key == "WIDTH") {
            header >> pam.width;
        } else if (key == "HEIGHT") {
            header >> pam.height;
        } else if (key == "DEPTH") {
            header >> pam.depth;
        } else if (key == "MAXVAL") {
            header >> pam.maxval;
        } else {
            // Drops the rest of a line with another keyword, such as TUPLTYPE, so that its value
            // isn't taken for the next key.
            std::getline(header, key);
        }
    }
    // The raster starts right after "ENDHDR\n", which is 7 bytes long.
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.data()) + end + 7;
    const size_t n = static_cast<size_t>(pam.width) * pam.height * pam.depth;
    const size_t bytesPerSample = pam.maxval > 255 ? 2 : 1;
    if (bytes.size() < end + 7 + n * bytesPerSample) {
        return Pam();
    }
    for (size_t i = 0; i < n; ++i) {
        // PAM stores samples above maxval 255 as two bytes, high byte first.
        pam.samples.push_back(bytesPerSample == 2 ? (p[2 * i] << 8) | p[2 * i + 1] : p[i]);
    }
    return pam;
}

// Samples of decoded image data of the given depth, scaled to maxval.
std::vector<int> samplesOf(const std::string &data, int bits, int maxval)
{
    std::vector<int> out;
    const auto *p = reinterpret_cast<const unsigned char *>(data.data());
    // 16-bit samples are joined high byte first and not scaled, so maxval only matters for 8-bit
    // data.
    if (bits == 16) {
        for (size_t i = 0; i + 1 < data.size(); i += 2) {
            out.push_back((p[i] << 8) | p[i + 1]);
        }
        return out;
    }
    for (size_t i = 0; i < data.size(); ++i) {
        // Brings 8-bit data down to the reference's range. A 4-bit sample 5 that was widened to 85
        // becomes 85 * 15 / 255 = 5 again; 255 is divisible by 1, 3 and 15, so evenly widened
        // samples convert back without rounding loss.
        out.push_back(p[i] * maxval / 255);
    }
    return out;
}

// The result of one embedding: ref is valid in doc and also names the object in the file at
// savedPath. When embedding fails, ref stays INVALID and savedPath stays empty.
struct Embedded
{
    std::unique_ptr<PDFDoc> doc;
    Ref ref = Ref::INVALID();
    std::string savedPath;
};

Embedded embedFile(const std::string &imagePath, const std::string &name)
{
    Embedded e;
    e.doc = emptyDoc();
    e.ref = ImageEmbeddingUtils::embed(e.doc->getXRef(), imagePath);
    if (e.ref != Ref::INVALID()) {
        StringOutStream out;
        e.doc->saveAs(&out, standardWrite);
        e.savedPath = tempPath(name + ".pdf");
        writeFile(e.savedPath, out.bytes);
    }
    return e;
}

// Looks the object up by its in-memory number, so it relies on saving to keep object numbers, and
// on generation 0, which qpdf assumes when none is given. The mode picks decoded data
// (--filtered-stream-data) or the bytes as stored (--raw-stream-data).
std::string qpdfStream(const Embedded &e, Ref ref, const char *mode)
{
    return run("qpdf --show-object=" + std::to_string(ref.num) + " " + mode + " " + shellQuote(e.savedPath));
}

// netpbm's own PNGs read back through qpdf equal what netpbm decodes.
TEST(ImageEmbeddingTest, PngsMatchNetpbm)
{
    requireTools();
    const std::string dir = tempPath("png-cases");
    run("mkdir -p " + shellQuote(dir));
    auto file = [&](const std::string &name, const std::string &bytes) {
        writeFile(dir + "/" + name, bytes);
        return shellQuote(dir + "/" + name);
    };
    // Alpha planes have the same 13 x 7 size as the images they are combined with. An odd width of
    // 13 also leaves unused bits at the end of rows with 1, 2 or 4 bits per sample, so row padding
    // is exercised.
    const std::string alpha = file("alpha.pgm", netpbm(13, 7, 1, 255, 9));
    const std::string alpha16 = file("alpha16.pgm", netpbm(13, 7, 1, 65535, 9));
    // pngDepth and pngType describe the PNG that pnmtopng should write; colorSpace, bits and
    // softMask describe the embedded image. Depths below 8 are expected to widen to 8, while 16
    // stays 16. -force keeps pnmtopng from choosing a smaller representation; the two palette
    // cases omit it so that their two-colour images become 1-bit palettes. In "palette-trns" the
    // transparent ff/00/ff is one of those two colours, so the soft mask isn't uniformly opaque.
    struct Case
    {
        const char *name;
        std::string command;
        int pngDepth, pngType;
        const char *colorSpace;
        int bits;
        bool softMask;
    } cases[] = {
        { "gray1", "pnmtopng -force " + file("g1.pgm", netpbm(13, 7, 1, 1, 1)), 1, 0, "DeviceGray", 8, false },
        { "gray2", "pnmtopng -force " + file("g2.pgm", netpbm(13, 7, 1, 3, 2)), 2, 0, "DeviceGray", 8, false },
        { "gray4", "pnmtopng -force " + file("g4.pgm", netpbm(13, 7, 1, 15, 3)), 4, 0, "DeviceGray", 8, false },
        { "gray8", "pnmtopng -force " + file("g8.pgm", netpbm(13, 7, 1, 255, 4)), 8, 0, "DeviceGray", 8, false },
        { "gray16", "pnmtopng -force " + file("g16.pgm", netpbm(13, 7, 1, 65535, 5)), 16, 0, "DeviceGray", 16, false },
        { "gray-alpha", "pnmtopng -force -alpha=" + alpha + " " + file("ga.pgm", netpbm(13, 7, 1, 255, 6)), 8, 4, "DeviceGray", 8, true },
        { "gray16-alpha", "pnmtopng -force -alpha=" + alpha16 + " " + file("ga16.pgm", netpbm(13, 7, 1, 65535, 6)), 16, 4, "DeviceGray", 16, true },
        { "gray-trns", "pnmtopng -force -transparent=rgb:00/00/00 " + file("gt.pgm", netpbm(13, 7, 1, 3, 7)), 2, 0, "DeviceGray", 8, true },
        { "palette", "pnmtopng " + file("p.ppm", netpbm(13, 7, 3, 1, 8)), 1, 3, "DeviceRGB", 8, false },
        { "palette-trns", "pnmtopng -transparent=rgb:ff/00/ff " + file("pt.ppm", netpbm(13, 7, 3, 1, 10)), 1, 3, "DeviceRGB", 8, true },
        { "rgb8", "pnmtopng -force " + file("rgb8.ppm", netpbm(13, 7, 3, 255, 11)), 8, 2, "DeviceRGB", 8, false },
        { "rgb16", "pnmtopng -force " + file("rgb16.ppm", netpbm(13, 7, 3, 65535, 12)), 16, 2, "DeviceRGB", 16, false },
        { "rgba", "pnmtopng -force -alpha=" + alpha + " " + file("rgba.ppm", netpbm(13, 7, 3, 255, 13)), 8, 6, "DeviceRGB", 8, true },
        { "interlaced", "pnmtopng -force -interlace -alpha=" + alpha + " " + file("il.ppm", netpbm(13, 7, 3, 255, 14)), 8, 6, "DeviceRGB", 8, true },
        { "interlaced-gray1", "pnmtopng -force -interlace " + file("il1.pgm", netpbm(13, 7, 1, 1, 15)), 1, 0, "DeviceGray", 8, false },
    };
    for (const Case &c : cases) {
        const std::string png = dir + "/" + c.name + ".png";
        run(c.command + " > " + shellQuote(png) + " 2>/dev/null");
        const std::string pngBytes = readFileBytes(png);
        // Bit depth and colour type sit at offsets 24 and 25: 8 signature bytes, 8 bytes of chunk
        // length and type, then 4 each for width and height. Checking them proves that the
        // converter produced the variant this case is meant to cover.
        ASSERT_GT(pngBytes.size(), 26u) << c.name;
        EXPECT_EQ(pngBytes[24], c.pngDepth) << c.name;
        EXPECT_EQ(pngBytes[25], c.pngType) << c.name;
        const Pam reference = parsePam(run("pngtopam -alphapam " + shellQuote(png) + " 2>/dev/null"));
        ASSERT_GT(reference.depth, 0) << c.name;

        ErrorCapture errors;
        const Embedded e = embedFile(png, c.name);
        ASSERT_NE(e.ref, Ref::INVALID()) << c.name;
        EXPECT_TRUE(errors.empty()) << c.name;
        Object image = e.doc->getXRef()->fetch(e.ref);
        Dict *dict = image.streamGetDict();
        EXPECT_TRUE(dict->lookup("ColorSpace").isName(c.colorSpace)) << c.name;
        EXPECT_EQ(dict->lookup("BitsPerComponent").getInt(), c.bits) << c.name;
        EXPECT_EQ(dict->lookup("Width").getInt(), 13);
        EXPECT_EQ(dict->lookup("Height").getInt(), 7);
        EXPECT_TRUE(dict->lookup("Filter").isName("FlateDecode"));
        // lookupNF doesn't resolve the reference, so isRef() can tell a soft mask stored as its
        // own object from an absent entry, and its number is available for qpdf.
        const Object &mask = dict->lookupNF("SMask");
        EXPECT_EQ(mask.isRef(), c.softMask) << c.name;

        const int colors = std::string(c.colorSpace) == "DeviceGray" ? 1 : 3;
        // netpbm gives every image an alpha channel, opaque when the PNG has
        // none.
        ASSERT_EQ(reference.depth, colors + 1) << c.name;
        const std::vector<int> ours = samplesOf(qpdfStream(e, e.ref, "--filtered-stream-data"), c.bits, reference.maxval);
        std::vector<int> oursAlpha;
        if (mask.isRef()) {
            // The mask is read with the image's own bit depth, so a 16-bit image must come with a
            // 16-bit mask.
            oursAlpha = samplesOf(qpdfStream(e, mask.getRef(), "--filtered-stream-data"), c.bits, reference.maxval);
        }
        // Splits the interleaved reference into colour and alpha. With depth 4, indices 0, 1 and 2
        // of a pixel go to theirs and index 3 to theirsAlpha; with depth 2, index 0 is gray and
        // index 1 is alpha.
        std::vector<int> theirs, theirsAlpha;
        for (size_t i = 0; i < reference.samples.size(); ++i) {
            (static_cast<int>(i % reference.depth) < colors ? theirs : theirsAlpha).push_back(reference.samples[i]);
        }
        EXPECT_EQ(ours, theirs) << c.name;
        if (c.softMask) {
            EXPECT_EQ(oursAlpha, theirsAlpha) << c.name;
        } else {
            // Without a soft mask the reference must be fully opaque, otherwise transparency would
            // have been lost unnoticed.
            EXPECT_EQ(std::count(theirsAlpha.begin(), theirsAlpha.end(), reference.maxval), static_cast<long>(theirsAlpha.size())) << c.name;
        }
    }
}

// Truncated and damaged PNGs fail with a message and add nothing.
TEST(ImageEmbeddingTest, BrokenPngsAddNothing)
{
    requireTools();
    const std::string ppm = tempPath("big.ppm"), png = tempPath("big.png");
    writeFile(ppm, netpbm(200, 150, 3, 255, 3));
    run("pnmtopng " + shellQuote(ppm) + " > " + shellQuote(png) + " 2>/dev/null");
    run("pnmtopng -interlace " + shellQuote(ppm) + " > " + shellQuote(png + "i") + " 2>/dev/null");
    for (const std::string &source : { png, png + "i" }) {
        const std::string bytes = readFileBytes(source);
        ASSERT_GT(bytes.size(), 1000u);
        // The cuts fall at different stages of reading: 20 is inside the IHDR chunk, 40 is in the
        // header of the chunk after it (IHDR ends at byte 33), the half is deep in the file, and
        // the last one removes the 12-byte IEND chunk plus the 8 bytes before it.
        for (size_t cut : { size_t(20), size_t(40), bytes.size() / 2, bytes.size() - 20 }) {
            std::string damaged = bytes.substr(0, cut);
            const std::string path = tempPath("cut.png");
            writeFile(path, damaged);
            auto doc = emptyDoc();
            // Taken before embedding, so the comparison below shows that a failed attempt leaves
            // no orphaned image or mask object behind.
            const int before = doc->getXRef()->getNumObjects();
            ErrorCapture errors;
            EXPECT_EQ(ImageEmbeddingUtils::embed(doc->getXRef(), path), Ref::INVALID()) << cut;
            EXPECT_TRUE(errors.contains(internalError, "libpng")) << cut;
            EXPECT_EQ(doc->getXRef()->getNumObjects(), before) << cut;
        }
        // A flipped byte inside the image data breaks its checksum.
        std::string flipped = bytes;
        flipped[bytes.size() / 2] ^= 0x55;
        const std::string path = tempPath("flipped.png");
        writeFile(path, flipped);
        auto doc = emptyDoc();
        ErrorCapture errors;
        EXPECT_EQ(ImageEmbeddingUtils::embed(doc->getXRef(), path), Ref::INVALID());
        EXPECT_FALSE(errors.empty());
    }
    // A header claiming 2^30 x 2^30 pixels is refused before any decoding.
    std::string huge = readFileBytes(png);
    // PNG stores width at offset 16 and height at offset 20, both as 4 bytes with the high byte
    // first.
    const unsigned char side[4] = { 0x40, 0, 0, 0 };
    huge.replace(16, 4, reinterpret_cast<const char *>(side), 4);
    huge.replace(20, 4, reinterpret_cast<const char *>(side), 4);
    const std::string path = tempPath("huge.png");
    writeFile(path, huge);
    auto doc = emptyDoc();
    ErrorCapture errors;
    EXPECT_EQ(ImageEmbeddingUtils::embed(doc->getXRef(), path), Ref::INVALID());
    EXPECT_FALSE(errors.empty());
}

// Pins the vtable layout. Under the Itanium C++ ABI a virtual destructor takes two slots, so with
// the destructor declared first embedImage lands in slot 2. Declaring another virtual method ahead
// of it would shift the slot and fail here.
TEST(ImageEmbeddingTest, EmbedImageFollowsTheDestructors)
{
    EXPECT_EQ(slotOf(&ImageEmbeddingUtils::ImageEmbedder::embedImage), 2);
}

TEST(ImageEmbeddingTest, FilesThatAreNoImages)
{
    // The strings with embedded zero bytes need their explicit lengths: built from a plain
    // literal, "jp2" would be empty, since its first byte is zero. "seven" is one byte short of
    // the 8-byte PNG signature and is expected to fail just as the empty file does, before its
    // format matters.
    struct Case
    {
        const char *name;
        std::string bytes;
        ErrorCategory category;
        const char *message;
    } cases[] = {
        { "seven", std::string("\x89PNG\r\n\x1a", 7), ioError, "Couldn't load the image file" },
        { "empty", std::string(), ioError, "Couldn't load the image file" },
        { "gif", std::string("GIF89a\x01\x00\x01\x00\x00\x00\x00;", 14), unimplementedFeature, "Image format is not supported" },
        { "jp2", std::string("\x00\x00\x00\x0cjP  \r\n\x87\n", 12), unimplementedFeature, "JPEG2000 format is not supported" },
        { "jpeg-header-only", std::string("\xff\xd8\xff\xe0\x00\x10JFIF\x00", 11), internalError, "libjpeg failed to process the file" },
    };
    for (const Case &c : cases) {
        const std::string path = tempPath(c.name);
        writeFile(path, c.bytes);
        auto doc = emptyDoc();
        ErrorCapture errors;
        EXPECT_EQ(ImageEmbeddingUtils::embed(doc->getXRef(), path), Ref::INVALID()) << c.name;
        EXPECT_TRUE(errors.contains(c.category, c.message)) << c.name;
    }
    auto doc = emptyDoc();
    ErrorCapture errors;
    // This path was never written, so the failure comes from opening the file and has a different
    // message from the one for a file that is too short.
    EXPECT_EQ(ImageEmbeddingUtils::embed(doc->getXRef(), tempPath("no-such-image.png")), Ref::INVALID());
    EXPECT_TRUE(errors.contains(ioError, "Couldn't open"));
}

// Shows the image object on the page, one pixel per point.
void showOnPage(PDFDoc *doc, Ref image, int width, int height)
{
    XRef *xref = doc->getXRef();
    // The page is object 3 in the minimal document, the same number the form fixtures use.
    const Ref pageRef { 3, 0 };
    Object page = xref->fetch(pageRef);
    // An image is painted into the unit square, so the matrix "48 0 0 32 0 0" stretches it to 48 x
    // 32 points. With a MediaBox of that size, rendering at 72 dpi gives one output pixel per
    // image sample.
    std::string content = "q " + std::to_string(width) + " 0 0 " + std::to_string(height) + " 0 0 cm /Im0 Do Q";
    const Ref contents = xref->addStreamObject(new Dict(xref), std::vector<char>(content.begin(), content.end()), StreamCompression::uncompressed);
    auto *xobjects = new Dict(xref);
    xobjects->add("Im0", Object(image));
    auto *resources = new Dict(xref);
    resources->add("XObject", Object(xobjects));
    auto *box = new Array(xref);
    for (int v : { 0, 0, width, height }) {
        box->add(Object(v));
    }
    page.dictSet("Resources", Object(resources));
    page.dictSet("Contents", Object(contents));
    page.dictSet("MediaBox", Object(box));
    // Registers the edited page with the xref; saving would otherwise write the page without the
    // new content.
    xref->setModifiedObject(&page, pageRef);
}

// The largest difference of two binary PPM or PGM files of one size.
int largestDifference(const std::string &a, const std::string &b)
{
    int wa, ha, ma, ua = 0, wb, hb, mb, ub = 0;
    char ta, tb;
    // %n stores how many characters were read and isn't counted in sscanf's result, hence the
    // comparison with 4. For "P6\n48 32\n255\n" ua becomes 12.
    if (std::sscanf(a.c_str(), "P%c %d %d %d%n", &ta, &wa, &ha, &ma, &ua) != 4 || std::sscanf(b.c_str(), "P%c %d %d %d%n", &tb, &wb, &hb, &mb, &ub) != 4 || wa != wb || ha != hb) {
        // 256 is more than two 8-bit samples can differ, so images that can't be compared fail
        // whatever tolerance the caller allows.
        return 256;
    }
    const size_t channels = ta == '6' ? 3 : 1;
    const size_t n = static_cast<size_t>(wa) * ha * channels;
    // The extra 1 is the single whitespace byte between maxval and the raster. A 48 x 32 colour
    // image with a 12-byte header thus needs at least 12 + 1 + 4608 = 4621 bytes.
    if (a.size() < ua + 1 + n || b.size() < ub + 1 + n || ta != tb) {
        return 256;
    }
    int worst = 0;
    for (size_t i = 0; i < n; ++i) {
        worst = std::max(worst, std::abs(static_cast<unsigned char>(a[ua + 1 + i]) - static_cast<unsigned char>(b[ub + 1 + i])));
    }
    return worst;
}

// JPEG data should pass through unchanged: the stored stream has to equal the file byte for byte,
// and a renderer has to show the same picture as djpeg.
TEST(ImageEmbeddingTest, JpegsKeepTheirBytes)
{
    requireTools();
    const std::string ppm = tempPath("photo.ppm");
    writeFile(ppm, netpbm(48, 32, 3, 255, 21));
    struct Case
    {
        const char *name;
        const char *options;
        const char *colorSpace;
    } cases[] = {
        { "baseline", "-quality 90", "DeviceRGB" },
        { "progressive", "-progressive", "DeviceRGB" },
        { "gray", "-grayscale", "DeviceGray" },
    };
    for (const Case &c : cases) {
        const std::string jpeg = tempPath(std::string(c.name) + ".jpg");
        run(std::string("cjpeg ") + c.options + " " + shellQuote(ppm) + " > " + shellQuote(jpeg));
        // Done by hand instead of through embedFile, because the image has to be placed on the
        // page before the document is saved.
        Embedded e;
        e.doc = emptyDoc();
        ErrorCapture errors;
        e.ref = ImageEmbeddingUtils::embed(e.doc->getXRef(), jpeg);
        ASSERT_NE(e.ref, Ref::INVALID()) << c.name;
        EXPECT_TRUE(errors.empty()) << c.name;
        Object image = e.doc->getXRef()->fetch(e.ref);
        EXPECT_TRUE(image.streamGetDict()->lookup("Filter").isName("DCTDecode"));
        EXPECT_TRUE(image.streamGetDict()->lookup("ColorSpace").isName(c.colorSpace)) << c.name;
        EXPECT_EQ(image.streamGetDict()->lookup("Width").getInt(), 48);
        EXPECT_EQ(image.streamGetDict()->lookup("Height").getInt(), 32);
        EXPECT_EQ(image.streamGetDict()->lookup("BitsPerComponent").getInt(), 8);
        // Gray and RGB samples need no remapping, unlike the inverted CMYK case in the next test.
        EXPECT_FALSE(image.streamGetDict()->hasKey("Decode"));

        showOnPage(e.doc.get(), e.ref, 48, 32);
        StringOutStream out;
        e.doc->saveAs(&out, standardWrite);
        e.savedPath = tempPath(std::string(c.name) + ".pdf");
        writeFile(e.savedPath, out.bytes);
        EXPECT_EQ(qpdfStream(e, e.ref, "--raw-stream-data"), readFileBytes(jpeg)) << c.name;
        const bool gray = std::string(c.colorSpace) == "DeviceGray";
        // Output formats are matched to the image, PGM for gray and PPM for colour; differing
        // types would make largestDifference return 256.
        const std::string ours = run("mutool draw -r 72 -c " + std::string(gray ? "gray" : "rgb") + " -F " + (gray ? "pgm" : "ppm") + " -o - " + shellQuote(e.savedPath) + " 2>/dev/null");
        const std::string libjpeg = run(std::string("djpeg ") + (gray ? "-grayscale -pnm " : "-ppm ") + shellQuote(jpeg));
        // A difference of up to 2 levels per sample is tolerated between the two decoding paths,
        // so this checks colours and orientation but not exact rounding.
        EXPECT_LE(largestDifference(ours, libjpeg), 2) << c.name;
    }
}

// Patches JPEG headers while leaving the compressed data as it was. Counted from the frame marker,
// the length is at offset 2, the precision at 4, height at 5, width at 7, the component count at
// 9, and 3 bytes per component follow from 10.
TEST(ImageEmbeddingTest, JpegHeadersOnly)
{
    requireTools();
    const std::string ppm = tempPath("small.ppm");
    writeFile(ppm, netpbm(16, 16, 3, 255, 5));
    const std::string jpeg = tempPath("small.jpg");
    run("cjpeg -progressive " + shellQuote(ppm) + " > " + shellQuote(jpeg));
    std::string bytes = readFileBytes(jpeg);
    // The frame header claims 65000 x 65000 pixels: nothing that size is
    // decoded or allocated, the bytes are kept as they are.
    size_t sof = bytes.find("\xff\xc2");
    ASSERT_NE(sof, std::string::npos);
    // 0xFDE8 is 253 * 256 + 232 = 65000, high byte first as JPEG requires.
    const char side[2] = { char(0xFD), char(0xE8) };
    bytes.replace(sof + 5, 2, side, 2);
    bytes.replace(sof + 7, 2, side, 2);
    const std::string path = tempPath("huge.jpg");
    writeFile(path, bytes);
    auto doc = emptyDoc();
    const auto start = std::chrono::steady_clock::now();
    const Ref ref = ImageEmbeddingUtils::embed(doc->getXRef(), path);
    // A generous time limit that catches an embedder which starts decoding the claimed 4.2 billion
    // pixels.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    ASSERT_NE(ref, Ref::INVALID());
    Object image = doc->getXRef()->fetch(ref);
    EXPECT_EQ(image.streamGetDict()->lookup("Width").getInt(), 65000);
    EXPECT_EQ(image.streamGetDict()->lookup("Length").getInt(), static_cast<int>(bytes.size()));

    // A four-component frame with Adobe's marker is CMYK stored inverted.
    const std::string grayJpeg = tempPath("small-gray.jpg");
    run("cjpeg -grayscale " + shellQuote(ppm) + " > " + shellQuote(grayJpeg));
    std::string cmyk = readFileBytes(grayJpeg);
    // Without -progressive cjpeg writes a baseline frame, marked FF C0 instead of the FF C2
    // searched for above.
    sof = cmyk.find("\xff\xc0");
    ASSERT_NE(sof, std::string::npos);
    ASSERT_EQ(cmyk[sof + 9], 1);
    // The three bytes are the component's id, sampling factors and quantization table. The copies
    // get ids 2 to 4 and keep the other two bytes, so they refer to a table the file already has.
    const std::string component = cmyk.substr(sof + 10, 3);
    std::string more;
    for (char id : { '\x02', '\x03', '\x04' }) {
        more += id + component.substr(1);
    }
    cmyk.insert(sof + 13, more);
    // The length covers 8 fixed bytes plus 3 per component, here 20. It fits in the low byte, so
    // the high byte at offset 2 can stay zero.
    cmyk[sof + 3] = static_cast<char>(8 + 3 * 4);
    cmyk[sof + 9] = 4;
    // Goes in directly after the 2-byte start marker, and last, because it moves everything behind
    // it by 16 and would invalidate sof. The length 0x0e counts itself and the 12 bytes after it.
    // The literal is split because the A of Adobe would otherwise be read as another hex digit of
    // \x0e.
    cmyk.insert(2, std::string("\xff\xee\x00\x0e" "Adobe\x00\x64\x00\x00\x00\x00\x00", 16));
    writeFile(path, cmyk);
    const Ref cmykRef = ImageEmbeddingUtils::embed(doc->getXRef(), path);
    ASSERT_NE(cmykRef, Ref::INVALID());
    Object cmykImage = doc->getXRef()->fetch(cmykRef);
    EXPECT_TRUE(cmykImage.streamGetDict()->lookup("ColorSpace").isName("DeviceCMYK"));
    Object decode = cmykImage.streamGetDict()->lookup("Decode");
    ASSERT_TRUE(decode.isArray());
    // One pair for each of the four components; the pair 1 0 maps the sample range backwards,
    // undoing the inversion.
    EXPECT_EQ(decode.arrayGetLength(), 8);
    EXPECT_EQ(decode.arrayGet(0).getNum(), 1);
    EXPECT_EQ(decode.arrayGet(1).getNum(), 0);

    // Two components are neither gray, RGB nor CMYK.
    std::string twoComponents = readFileBytes(jpeg);
    sof = twoComponents.find("\xff\xc2");
    ASSERT_EQ(twoComponents[sof + 9], 3);
    // Frame length 8 + 3 * components; the third component is dropped.
    twoComponents[sof + 3] = static_cast<char>(8 + 3 * 2);
    twoComponents[sof + 9] = 2;
    // Two components take up 6 bytes from offset 10, so the third starts at offset 16.
    twoComponents.erase(sof + 10 + 6, 3);
    writeFile(path, twoComponents);
    // Constructed only now, so the error must come from the two-component file and not from the
    // two successful embeddings before it.
    ErrorCapture errors;
    EXPECT_EQ(ImageEmbeddingUtils::embed(doc->getXRef(), path), Ref::INVALID());
    EXPECT_FALSE(errors.empty());
}

} // namespace
