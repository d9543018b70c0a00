// A slice of a page is that part of the whole page: the same pixels at every
// rotation, for text, images, shadings, transparency and annotations. An
// edge lying within a thousandth of a pixel of a pixel boundary may fall on
// either side of it (the slice's origin is computed in page units), so a
// thousandth of the slice's pixels may differ.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "document/PDFDoc.h"
#include "raster/SplashBitmap.h"
#include "raster/SplashOutputDev.h"
#include "tests/support/Corpus.h"

namespace {

struct Rendered
{
    int width = 0;
    int height = 0;
    std::string rgb; // rows of width * 3 bytes
};

Rendered render(PDFDoc &doc, int page, int rotate, int x, int y, int w, int h)
{
    unsigned char paper[splashMaxColorComps] = { 255, 255, 255, 255, 255, 255, 255, 255 };
    SplashOutputDev dev(splashModeRGB8, 1, false, paper);
    dev.startDoc(&doc);
    doc.displayPageSlice(&dev, page, 72, 72, rotate, false, true, false, x, y, w, h);
    SplashBitmap *bitmap = dev.getBitmap();
    Rendered r;
    r.width = bitmap->getWidth();
    r.height = bitmap->getHeight();
    for (int row = 0; row < r.height; ++row) {
        r.rgb.append(reinterpret_cast<const char *>(bitmap->getDataPtr() + static_cast<ptrdiff_t>(row) * bitmap->getRowStride()), static_cast<size_t>(r.width) * 3);
    }
    return r;
}

// Pixels of the slice that differ from the same place of the whole page by
// more than one level in some component.
int differingPixels(const Rendered &whole, const Rendered &slice, int x, int y)
{
    int count = 0;
    for (int row = 0; row < slice.height; ++row) {
        for (int col = 0; col < slice.width; ++col) {
            const char *a = &slice.rgb[(static_cast<size_t>(row) * slice.width + col) * 3];
            const char *b = &whole.rgb[(static_cast<size_t>(row + y) * whole.width + col + x) * 3];
            for (int c = 0; c < 3; ++c) {
                const int d = std::abs(static_cast<unsigned char>(a[c]) - static_cast<unsigned char>(b[c]));
                if (d > 1) {
                    ++count;
                    break;
                }
            }
        }
    }
    return count;
}

TEST(SplashOutputDevSliceTest, ASliceIsThatPartOfTheWholePage)
{
    struct Case
    {
        const char *file;
        int page;
    };
    const Case cases[] = {
        { "sample-files/004-pdflatex-4-pages/pdflatex-4-pages.pdf", 1 },
        { "sample-files/009-pdflatex-geotopo/GeoTopo-komprimiert.pdf", 3 },
        { "pdfjs/blendmode.pdf", 1 },
        { "pdfjs/ShowText-ShadingPattern.pdf", 1 },
        { "pdfjs/annotation-stamp.pdf", 1 },
    };
    QuietErrors quiet;
    for (const Case &c : cases) {
        PDFDoc doc(std::make_unique<GooString>(std::string(VELDRIN_CORPUS_DIR) + "/" + c.file));
        ASSERT_TRUE(doc.isOk()) << c.file;
        for (int rotate = 0; rotate < 360; rotate += 90) {
            const Rendered whole = render(doc, c.page, rotate, -1, -1, -1, -1);
            ASSERT_GT(whole.width, 8) << c.file;
            ASSERT_GT(whole.height, 8) << c.file;
            // An off-centre window of about a third of the page, and one
            // reaching the page's right and lower edges.
            const int x = whole.width / 5, y = whole.height / 4;
            const int w = whole.width / 3, h = whole.height / 3;
            const Rendered slice = render(doc, c.page, rotate, x, y, w, h);
            ASSERT_EQ(slice.width, w) << c.file << " rotation " << rotate;
            ASSERT_EQ(slice.height, h) << c.file << " rotation " << rotate;
            EXPECT_LE(differingPixels(whole, slice, x, y), w * h / 1000) << c.file << " rotation " << rotate;

            const int ex = whole.width - w / 2, ey = whole.height - h / 2;
            const Rendered edge = render(doc, c.page, rotate, ex, ey, w / 2, h / 2);
            ASSERT_EQ(edge.width, w / 2) << c.file << " rotation " << rotate;
            EXPECT_LE(differingPixels(whole, edge, ex, ey), w / 2 * (h / 2) / 1000) << c.file << " rotation " << rotate << " at the edge";
        }
    }
}

} // namespace
