// Broken and hostile images on the raster device: bad parameters report the
// interpreter's message or draw nothing; huge declared sizes with little
// data, huge placements and huge masks neither crash nor allocate by their
// declared size.

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "document/PDFDoc.h"
#include "fonts/GlobalParams.h"
#include "raster/SplashBitmap.h"
#include "raster/SplashOutputDev.h"
#include "tests/support/ErrorCapture.h"
#include "tests/support/PdfBuilder.h"
#include "tests/support/TempFiles.h"

namespace {

struct BadImage
{
    const char *name;
    std::string content; // page content, drawing /Im (and /M)
    std::string image; // the image's dictionary entries
    std::string data;
    std::string maskEntries; // a second image as /M, when not empty
    std::string maskData;
    int drawsSomething; // 1 yes, 0 no, -1 either
};

long peakKilobytes()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Renders the page at 72 dpi; the count of dark pixels.
int render(const BadImage &c, double *seconds)
{
    PdfBuilder b;
    const int pages = b.add("<< >>");
    std::string xobjects;
    if (!c.maskEntries.empty()) {
        const int mask = b.addStream("/Type /XObject /Subtype /Image " + c.maskEntries, c.maskData);
        xobjects += "/M " + std::to_string(mask) + " 0 R ";
    }
    std::string image = c.image;
    const size_t ref = image.find("MASKREF");
    if (ref != std::string::npos) {
        image.replace(ref, 7, std::to_string(b.nextNumber() - 1) + " 0 R");
    }
    const int im = b.addStream("/Type /XObject /Subtype /Image " + image, c.data);
    xobjects += "/Im " + std::to_string(im) + " 0 R ";
    const int content = b.addStream("", c.content);
    const int page = b.add("<< /Type /Page /Parent " + std::to_string(pages) + " 0 R /MediaBox [0 0 100 100] /Resources << /XObject << " + xobjects
                           + ">> >> /Contents " + std::to_string(content) + " 0 R >>");
    b.set(pages, "<< /Type /Pages /Kids [" + std::to_string(page) + " 0 R] /Count 1 >>");
    b.setRoot(b.add("<< /Type /Catalog /Pages " + std::to_string(pages) + " 0 R >>"));
    TempFile pdf(b.build());
    PDFDoc doc(std::make_unique<GooString>(pdf.path()));
    if (!doc.isOk()) {
        return -1;
    }
    const unsigned char paper[splashMaxColorComps] = { 255, 255, 255, 255, 255, 255, 255, 255 };
    SplashOutputDev dev(splashModeRGB8, 1, false, paper);
    dev.startDoc(&doc);
    const auto start = std::chrono::steady_clock::now();
    doc.displayPage(&dev, 1, 72, 72, 0, false, true, false);
    *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const SplashBitmap *bm = dev.getBitmap();
    int inked = 0;
    for (int y = 0; y < bm->getHeight(); ++y) {
        const unsigned char *p = bm->getDataPtr() + static_cast<long long>(y) * bm->getRowStride();
        for (int x = 0; x < bm->getWidth(); ++x) {
            inked += p[3 * x] < 128 || p[3 * x + 1] < 128 || p[3 * x + 2] < 128;
        }
    }
    return inked;
}

TEST(SplashImageBadInputTest, NothingCrashesOrAllocatesByDeclaredSize)
{
    globalParams = std::make_unique<GlobalParams>(VELDRIN_TEST_DATA_DIR);
    const std::string draw = "q 80 0 0 80 10 10 cm /Im Do Q";
    // Huge images stand mostly below the page: the rows above the visible
    // part are all that is read, which keeps the sanitizer run short.
    const std::string sliver = "q 80 0 0 80000 10 -79900 cm /Im Do Q";
    const std::string gray8 = "/Width 2 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 8";
    const std::string dark(4, '\0');
    const std::vector<BadImage> cases = {
        { "bits 0", draw, "/Width 2 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 0", dark, "", "", 0 },
        { "bits 31", draw, "/Width 2 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 31", dark, "", "", 0 },
        { "bits -1", draw, "/Width 2 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent -1", dark, "", "", 0 },
        { "short Decode", draw, "/Width 2 /Height 2 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Decode [0 1 0 1]", std::string(12, '\0'), "", "", 0 },
        { "hival 300 with a short lookup", draw, "/Width 2 /Height 2 /ColorSpace [/Indexed /DeviceRGB 300 <000000>] /BitsPerComponent 8", dark, "", "",
          0 },
        { "46340 squared with 10 bytes", sliver, "/Width 46340 /Height 46340 /ColorSpace /DeviceGray /BitsPerComponent 8", std::string(10, '\0'), "", "",
          -1 },
        { "10^7 wide", draw, "/Width 10000000 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8", std::string(100, '\0'), "", "", 0 },
        // A scale past the int range is refused (status 9): nothing drawn.
        { "1e30 matrix", "q 1e30 0 0 1e30 -5e29 -5e29 cm /Im Do Q", gray8, dark, "", "", 0 },
        { "1e30 rotated matrix", "q 0 1e30 -1e30 0 0 0 cm /Im Do Q", gray8, dark, "", "", 0 },
        { "NaN-making matrix", "q 1e300 0 0 1e300 0 0 cm 1e300 0 0 1e300 0 0 cm /Im Do Q", gray8, dark, "", "", 0 },
        { "Matte mask 40000 squared with 10 bytes", sliver, gray8 + " /SMask MASKREF", dark,
          "/Width 40000 /Height 40000 /ColorSpace /DeviceGray /BitsPerComponent 8 /Matte [0]", std::string(10, '\0'), -1 },
        { "stencil mask larger than the image", draw, gray8 + " /Mask MASKREF", dark, "/Width 16 /Height 16 /ImageMask true", std::string(32, '\0'), 1 },
        { "stencil mask 46340 squared with 10 bytes", sliver, gray8 + " /Mask MASKREF", dark, "/Width 46340 /Height 46340 /ImageMask true",
          std::string(10, '\0'), -1 },
    };
    const long before = peakKilobytes();
    for (const BadImage &c : cases) {
        ErrorCapture errors;
        double seconds = 0;
        const int inked = render(c, &seconds);
        ASSERT_GE(inked, 0) << c.name;
        std::printf("%s: %d dark pixels, %.2f s\n", c.name, inked, seconds);
        if (c.drawsSomething >= 0) {
            EXPECT_EQ(inked > 0, c.drawsSomething == 1) << c.name;
        }
        EXPECT_LT(seconds, 60) << c.name;
        // The page is 100 x 100: nothing near a declared size may be held.
        EXPECT_LT(peakKilobytes() - before, 512 * 1024) << c.name;
    }
    globalParams.reset();
}

} // namespace
