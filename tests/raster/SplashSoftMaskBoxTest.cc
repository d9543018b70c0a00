/*
 * Paints the same picture twice over identical pages, once under a small mask with a position and
 * an outside value and once under a mask as large as the page, and compares the resulting colour
 * and alpha bytes. boxBytes feeds both mask builders, so the two masks differ in form and not in
 * content. paintUnder makes a new page for each run and sets the mask before it paints, which
 * leaves the mask as the one thing that can make two results differ. Further tests show that the
 * comparison can fail, and cover boxes off the bitmap and saved state. The last fixture makes the
 * same comparison on rendered PDF pages and needs globalParams set first.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "raster/SplashBlend.h"
#include "raster/SplashGlyphBitmap.h"
#include "tests/raster/RasterTestSupport.h"
#include "tests/raster/SplashGroupTestSupport.h"

// A soft mask held as its box plus the one value outside it must paint
// exactly what the same mask written out over the whole bitmap paints.

namespace {

// Some boxes below have literal positions that rely on this size. The box at x = 7 with width 20
// is also tried one pixel to the right, so W must be at least 28, and the 9 x 9 box needs H to be
// at least 9. With less room fullMask would write outside its rows.
constexpr int W = 41, H = 9;

struct Box
{
    int x, y, w, h;
    // Mask value that holds for each bitmap pixel the box does not cover.
    unsigned char outside;
};

// Mask bytes of the box: every pixel a different value, some 0 and 255.
std::vector<unsigned char> boxBytes(const Box &b)
{
    std::vector<unsigned char> v(static_cast<size_t>(b.w) * b.h);
    for (size_t i = 0; i < v.size(); ++i) {
        // The sequence starts 255, 0, 85, 122, 159, then 255 again. Neighbours differ, so a mask
        // read one pixel off gives other results, and the cast keeps the low eight bits of larger
        // products.
        v[i] = static_cast<unsigned char>(i % 5 == 0 ? 255 : (i % 5 == 1 ? 0 : i * 37 + 11));
    }
    return v;
}

// Builds a bitmap of just the box size; b.x, b.y and b.outside are not in it and must go to
// setSoftMask beside it. The result is a raw pointer that the tests hand straight to setSoftMask
// and do not delete, so each call needs a new mask.
SplashBitmap *boxMask(const Box &b)
{
    auto *mask = new SplashBitmap(b.w, b.h, 1, splashModeMono8, false);
    const std::vector<unsigned char> bytes = boxBytes(b);
    for (int y = 0; y < b.h; ++y) {
        // The source rows are packed b.w bytes apart while the bitmap has its own stride, hence
        // one copy per row.
        std::memcpy(mask->getDataPtr() + static_cast<long long>(y) * mask->getRowStride(), bytes.data() + static_cast<size_t>(y) * b.w, b.w);
    }
    return mask;
}

// The same mask over the whole bitmap.
SplashBitmap *fullMask(const Box &b)
{
    auto *mask = new SplashBitmap(W, H, 1, splashModeMono8, false);
    const std::vector<unsigned char> bytes = boxBytes(b);
    for (int y = 0; y < H; ++y) {
        unsigned char *row = mask->getDataPtr() + static_cast<long long>(y) * mask->getRowStride();
        std::memset(row, b.outside, W);
        // The row range is half open: a box with y = 2 and h = 4 fills rows 2 to 5, and rows 0, 1,
        // 6, 7 and 8 keep the outside value. Nothing is clipped here, so the box must lie wholly
        // on the bitmap.
        if (y >= b.y && y < b.y + b.h) {
            std::memcpy(row + b.x, bytes.data() + static_cast<size_t>(y - b.y) * b.w, b.w);
        }
    }
    return mask;
}

// A page of varied colours and alphas.
std::unique_ptr<SplashBitmap> variedPage(SplashColorMode mode)
{
    auto page = std::make_unique<SplashBitmap>(W, H, 1, mode, true);
    for (int y = 0; y < H; ++y) {
        unsigned char *row = page->getDataPtr() + static_cast<long long>(y) * page->getRowStride();
        // Runs over the whole stride and not just the visible pixels, because samePixels compares
        // any padding bytes too and they must have known values.
        for (int i = 0; i < page->getRowStride(); ++i) {
            row[i] = static_cast<unsigned char>(i * 53 + y * 17 + 7);
        }
        for (int x = 0; x < W; ++x) {
            // The alpha plane is packed W bytes to a row. The zero test comes first: x = 1, y = 0
            // gives 255, but x = 1, y = 3 gives 0 because the sum is 4. At x = 2, y = 0 the alpha
            // is 58.
            page->getAlphaPtr()[y * W + x] = static_cast<unsigned char>((x + y) % 4 == 0 ? 0 : (x % 4 == 1 ? 255 : x * 29 + y));
        }
    }
    return page;
}

// Row source for drawImage. The caller's counter in data tells which row is due, so it must start
// at 0 for each image. Row 0 starts 3, 44, 85 and row 1 starts 70, 111, 152, five RGB pixels each.
bool imageRow(void *data, SplashColorPtr line, unsigned char *)
{
    int &row = *static_cast<int *>(data);
    for (int i = 0; i < 5 * 3; ++i) {
        line[i] = static_cast<unsigned char>(i * 41 + row * 67 + 3);
    }
    ++row;
    return true;
}

// One way of painting, run again for each mask and mode. It must depend on nothing but its
// arguments, or the two pages of a pair would differ for reasons other than the mask.
struct Painting
{
    const char *name;
    // Goes to the Splash constructor, so it is fixed before the mask is set.
    bool antialias;
    // The second argument is a separate backdrop bitmap, not the page being painted, although some
    // entries call it page.
    std::function<void(Splash &, SplashBitmap &)> paint;
};

const std::vector<Painting> &paintings()
{
    static const std::vector<Painting> list = {
        { "opaque rectangle", false,
          [](Splash &s, SplashBitmap &) {
              s.setFillPattern(solid(200, 40, 120, 30));
              s.fill(*rectPath(0, 0, W, H), false);
          } },
        { "translucent rectangle", false,
          [](Splash &s, SplashBitmap &) {
              // Starts at x = -3, so part of the path lies left of the bitmap and has no mask or
              // page pixel.
              s.setFillPattern(solid(200, 40, 120, 30));
              s.setFillAlpha(0.6);
              s.fill(*rectPath(-3, 1, W + 3, H - 1), false);
          } },
        { "anti-aliased triangle", true,
          [](Splash &s, SplashBitmap &) {
              s.setFillPattern(solid(10, 220, 90, 60));
              SplashPath p;
              p.moveTo(0.3, 0.2);
              p.lineTo(W - 0.6, 2.7);
              p.lineTo(3.4, H - 0.1);
              p.close();
              s.fill(p, false);
          } },
        { "pattern", false,
          [](Splash &s, SplashBitmap &) {
              s.setFillPattern(new GappedRampPattern);
              s.setFillAlpha(0.8);
              s.fill(*rectPath(0, 0, W, H), false);
          } },
        { "anti-aliased pattern", true,
          [](Splash &s, SplashBitmap &) {
              s.setFillPattern(new GappedRampPattern);
              SplashPath p;
              p.moveTo(0.5, 0.5);
              p.lineTo(W - 0.5, 0.5);
              p.lineTo(W / 2.0, H - 0.5);
              p.close();
              s.fill(p, false);
          } },
        { "blend mode", false,
          [](Splash &s, SplashBitmap &) {
              s.setBlendFunc(blendRoutineTable[1]);
              s.setFillPattern(solid(200, 40, 120, 30));
              s.fill(*rectPath(0, 0, W, H), false);
          } },
        { "non-isolated backdrop", false,
          [](Splash &s, SplashBitmap &page) {
              // Splash is given the address of the backdrop, so that bitmap has to stay alive
              // while the fill runs.
              s.setInNonIsolatedGroup(&page, 0, 0);
              s.setFillPattern(solid(90, 140, 20, 200));
              s.setFillAlpha(0.7);
              s.fill(*rectPath(0, 0, W, H), false);
          } },
        { "group composite", false,
          [](Splash &s, SplashBitmap &page) {
              auto group = variedPage(page.getMode());
              for (int i = 0; i < W * H; ++i) {
                  // Replaces the group's alpha with a pattern unlike the page's, zero at each
                  // sixth pixel, so the group's own alpha and the mask value both vary across the
                  // composite.
                  group->getAlphaPtr()[i] = static_cast<unsigned char>(i % 6 == 0 ? 0 : i * 19);
              }
              s.setFillAlpha(0.9);
              s.composite(group.get(), 0, 0, 0, 0, W, H, false, false);
              // Differs from the call before only in the last flag and lands on its result, so one
              // comparison of the page covers both settings.
              s.composite(group.get(), 0, 0, 0, 0, W, H, false, true);
          } },
        { "image", false,
          [](Splash &s, SplashBitmap &page) {
              // imageRow supplies three bytes per pixel. In other modes nothing is drawn and both
              // pages stay as variedPage made them.
              if (page.getMode() != splashModeRGB8) {
                  return;
              }
              int row = 0;
              // Scales the 5 x 4 source to 37 x 8 with its origin at (2, 0.5), so source pixels
              // are enlarged and the vertical position is fractional.
              const double mat[6] = { W - 4.0, 0, 0, H - 1.0, 2, 0.5 };
              s.setFillAlpha(0.75);
              s.drawImage(&imageRow, nullptr, &row, splashModeRGB8, false, 5, 4, mat, false);
          } },
        { "anti-aliased glyph", true,
          [](Splash &s, SplashBitmap &) {
              std::vector<unsigned char> coverage(30 * 7);
              for (size_t i = 0; i < coverage.size(); ++i) {
                  coverage[i] = static_cast<unsigned char>(i % 3 == 0 ? 255 : i * 23);
              }
              SplashGlyphBitmap glyph;
              glyph.w = 30;
              glyph.h = 7;
              glyph.aa = true;
              // The glyph points into the local vector, which must outlive the fillGlyph call.
              glyph.data = coverage.data();
              s.setFillPattern(solid(30, 60, 250, 10));
              s.fillGlyph(5, 1, &glyph);
          } },
    };
    return list;
}

// Boxes inside the bitmap, on each of its edges, of one pixel and of the
// whole bitmap, with outside values 0, 255 and between.
const std::vector<Box> boxes = {
    { 7, 2, 20, 4, 0 }, { 0, 0, 9, 9, 255 }, { W - 6, H - 3, 6, 3, 140 }, { 13, 0, 1, 1, 61 }, { 0, 0, W, H, 0 }, { 0, 4, W, 2, 200 },
};

const SplashColorMode modes[] = { splashModeMono8, splashModeRGB8, splashModeBGR8, splashModeXBGR8, splashModeCMYK8 };

// The page and backdrop are declared before the Splash that points at them, so they outlive it.
// Returning the page moves only its owner; the bitmap stays where it is.
std::unique_ptr<SplashBitmap> paintUnder(SplashColorMode mode, const Painting &p, const std::function<void(Splash &)> &setMask)
{
    auto page = variedPage(mode);
    auto backdrop = variedPage(mode);
    Splash splash(page.get(), p.antialias);
    setMask(splash);
    p.paint(splash, *backdrop);
    return page;
}

bool samePixels(const SplashBitmap &a, const SplashBitmap &b)
{
    // Takes both bitmaps to be W x H in the same mode; the stride of the first serves for both.
    return std::memcmp(a.getDataPtr(), b.getDataPtr(), static_cast<size_t>(a.getRowStride()) * H) == 0
        && std::memcmp(a.getAlphaPtr(), b.getAlphaPtr(), static_cast<size_t>(W) * H) == 0;
}

TEST(SplashSoftMaskBoxTest, BoxAndOutsideValuePaintAsTheWholeMask)
{
    for (SplashColorMode mode : modes) {
        for (const Painting &p : paintings()) {
            for (const Box &b : boxes) {
                const std::string what = std::string(p.name) + " mode " + std::to_string(mode) + " box " + std::to_string(b.x) + ","
                    + std::to_string(b.y) + " " + std::to_string(b.w) + "x" + std::to_string(b.h);
                // 5 modes, 10 paintings and 6 boxes make 300 pairs. EXPECT lets the loop go on, so
                // each failing combination is named.
                auto boxed = paintUnder(mode, p, [&](Splash &s) { s.setSoftMask(boxMask(b), b.x, b.y, b.outside); });
                auto whole = paintUnder(mode, p, [&](Splash &s) { s.setSoftMask(fullMask(b)); });
                EXPECT_TRUE(samePixels(*boxed, *whole)) << what;
            }
        }
    }
}

// The comparison sees a box one pixel off and a wrong outside value.
TEST(SplashSoftMaskBoxTest, PlantedFaultsAreSeen)
{
    // This box has room to move: shifted right it ends at column 27 and lowered it ends at row 6.
    // It therefore stays on the bitmap, and a difference comes from the misplaced mask and not
    // from the rule for boxes off the bitmap.
    const Box b = boxes[0];
    for (const Painting &p : paintings()) {
        if (std::string(p.name) == "image") {
            continue;
        }
        auto whole = paintUnder(splashModeRGB8, p, [&](Splash &s) { s.setSoftMask(fullMask(b)); });
        auto shifted = paintUnder(splashModeRGB8, p, [&](Splash &s) { s.setSoftMask(boxMask(b), b.x + 1, b.y, b.outside); });
        auto lowered = paintUnder(splashModeRGB8, p, [&](Splash &s) { s.setSoftMask(boxMask(b), b.x, b.y + 1, b.outside); });
        // The right outside value is 0, which leaves pixels around the box unpainted; 90 lets
        // paint through there.
        auto outside = paintUnder(splashModeRGB8, p, [&](Splash &s) { s.setSoftMask(boxMask(b), b.x, b.y, 90); });
        EXPECT_FALSE(samePixels(*shifted, *whole)) << p.name;
        EXPECT_FALSE(samePixels(*lowered, *whole)) << p.name;
        EXPECT_FALSE(samePixels(*outside, *whole)) << p.name;
    }
}

// A box not wholly on the bitmap has no pixel to give: nothing is painted.
TEST(SplashSoftMaskBoxTest, BoxOffTheBitmapPaintsNothing)
{
    // One box for each edge: the second ends at 37 + 5 = 42 of 41 columns, the third at 7 + 3 = 10
    // of 9 rows. The outside value is 255, so using it would let the black fill show. fullMask
    // cannot take these boxes.
    const Box offBoxes[] = { { -1, 0, 5, 5, 255 }, { W - 4, 0, 5, 5, 255 }, { 0, H - 2, 3, 3, 255 }, { 0, -1, 3, 3, 255 } };
    for (const Box &b : offBoxes) {
        auto page = clearedBitmap(W, H, splashModeRGB8, true, 255, 255);
        Splash splash(page.get(), false);
        splash.setSoftMask(boxMask(b), b.x, b.y, b.outside);
        splash.setFillPattern(solid(0, 0, 0));
        splash.fill(*rectPath(0, 0, W, H), false);
        EXPECT_EQ(countNonValue(*page, 255), 0) << b.x << "," << b.y;
    }
}

// A boxed mask saved and replaced by another comes back on restore, box,
// place and outside value alike.
TEST(SplashSoftMaskBoxTest, NestedMasksAndRestore)
{
    const Box outer = boxes[2], inner = boxes[0];
    for (const Painting &p : paintings()) {
        const auto run = [&](bool boxedMasks) {
            auto page = variedPage(splashModeRGB8);
            auto backdrop = variedPage(splashModeRGB8);
            Splash splash(page.get(), p.antialias);
            if (boxedMasks) {
                splash.setSoftMask(boxMask(outer), outer.x, outer.y, outer.outside);
            } else {
                splash.setSoftMask(fullMask(outer));
            }
            // The outer mask must survive the inner one replacing it, since the state saved here
            // is painted with again below.
            splash.saveState();
            if (boxedMasks) {
                splash.setSoftMask(boxMask(inner), inner.x, inner.y, inner.outside);
            } else {
                splash.setSoftMask(fullMask(inner));
            }
            p.paint(splash, *backdrop);
            splash.restoreState();
            // Paints under the restored outer mask on top of the first result, so the final page
            // depends on both masks.
            p.paint(splash, *backdrop);
            return page;
        };
        EXPECT_TRUE(samePixels(*run(true), *run(false))) << p.name;
    }
}

// The raster device's masks against the same mask drawn with a group box
// that covers the page: outside its box a mask group gives what an empty
// pixel of it gives, so the two pages agree pixel for pixel.
class SplashSoftMaskBoxDeviceTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        globalParams = std::make_unique<GlobalParams>(VELDRIN_TEST_DATA_DIR);
        globalParams->setErrQuiet(true);
    }
    static void TearDownTestSuite() { globalParams.reset(); }

    static PnmImage render(const std::string &pdf)
    {
        std::unique_ptr<PDFDoc> doc = openPdf(pdf);
        EXPECT_TRUE(doc->isOk());
        // White paper, so unpainted parts are equal in both renderings.
        unsigned char paper[8] = { 255, 255, 255, 255, 255, 255, 255, 255 };
        SplashOutputDev dev(splashModeRGB8, 1, false, paper);
        dev.startDoc(doc.get());
        doc->displayPage(&dev, 1, 72, 72, 0, false, true, false);
        return imageFromBitmap(*dev.getBitmap());
    }
};

TEST_F(SplashSoftMaskBoxDeviceTest, MaskBoxesMatchAPageWideBox)
{
    struct Place
    {
        const char *name;
        std::string bbox;
        // Each rectangle lies within its bbox. Widening the box to the page therefore uncovers no
        // further paint, and only the treatment of the area outside it changes.
        std::string content; // painted inside the box and, when on it, the page
    };
    const Place places[] = {
        { "inside", "[30 30 60 60]", "0.7 g 34 36 10 12 re f 0.2 g 45 31 9 9 re f" },
        { "crossing", "[-20 70 40 130]", "0.7 g 0 75 10 12 re f 0.3 g 20 90 20 40 re f" },
        { "outside", "[150 150 200 200]", "0.7 g 160 160 10 10 re f" },
    };
    struct Kind
    {
        const char *name;
        std::string entries; // of the mask dictionary
        std::string group;   // of the group dictionary
    };
    const Kind kinds[] = {
        { "alpha", "/S /Alpha", "" },
        { "alpha with backdrop", "/S /Alpha /BC [0.4]", "/CS /DeviceGray" },
        { "alpha with transfer", "/S /Alpha /TR @2", "" },
        { "luminosity", "/S /Luminosity", "" },
        { "luminosity gray", "/S /Luminosity", "/CS /DeviceGray" },
        { "luminosity with backdrop", "/S /Luminosity /BC [0.6]", "/CS /DeviceGray" },
        { "luminosity RGB with backdrop", "/S /Luminosity /BC [0.1 0.8 0.3]", "/CS /DeviceRGB" },
        { "luminosity with backdrop and transfer", "/S /Luminosity /BC [0.6] /TR @2", "/CS /DeviceGray" },
    };
    // Maps x to 0.9 - 0.7x, so the value outside the box is not simply 0. An alpha of 0 becomes
    // 0.9, and a gray backdrop of 0.6 becomes 0.9 - 0.42 = 0.48.
    const std::string transfer = "<< /FunctionType 2 /Domain [0 1] /C0 [0.9] /C1 [0.2] /N 1 >>";
    for (const Place &place : places) {
        for (const Kind &kind : kinds) {
            const auto page = [&](const std::string &bbox) {
                // The order is fixed by the references: @0 is the graphics state, @1 the mask
                // group and @2 the transfer function.
                const std::vector<GroupObject> objects = {
                    plainObject("<< /SMask << " + kind.entries + " /G @1 >> >>"),
                    { "/Type /XObject /Subtype /Form /BBox " + bbox + " /Group << /S /Transparency " + kind.group + " >>", place.content, true },
                    plainObject(transfer),
                };
                // Sets the mask once at the outer level and again inside q and Q, over a blue and
                // orange page, so it is also applied while already in force.
                return groupPdf("0 0 1 rg 0 0 100 50 re f 1 0.5 0 rg 0 50 100 50 re f /M gs 0 1 0 rg 0 0 100 100 re f q /M gs 1 0 1 rg 10 10 30 80 re f Q",
                                "<< /ExtGState << /M @0 >> >>", objects);
            };
            const PnmImage boxed = render(page(place.bbox)), wide = render(page("[-1000 -1000 1000 1000]"));
            // Stops the test on unequal sizes, because the loop indexes both images by the length
            // of the first.
            ASSERT_EQ(boxed.pixels.size(), wide.pixels.size());
            long long differ = 0;
            for (size_t i = 0; i < boxed.pixels.size(); ++i) {
                differ += boxed.pixels[i] != wide.pixels[i];
            }
            EXPECT_EQ(differ, 0) << place.name << ", " << kind.name;
        }
    }
}

} // namespace
