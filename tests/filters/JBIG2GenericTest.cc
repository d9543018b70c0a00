#include <gtest/gtest.h>

#include "tests/filters/JBIG2TestData.h"
#include "tests/support/ErrorCapture.h"

namespace {

using namespace jbig2test;

Image decodeGenericPage(const Image &im, int templ, bool tpgdOn, const int *atx, const int *aty)
{
    Bytes data;
    segment(data, 0, 48, pageInfo(static_cast<uint32_t>(im.w), static_cast<uint32_t>(im.h)));
    segment(data, 1, 38, genericRegionData(im, templ, tpgdOn, atx, aty));
    return decodePage(data);
}

struct AdaptiveCase
{
    const char *name;
    int atx[4];
    int aty[4];
};

// Nominal places, other places inside the decoder's shift registers, and
// places it must read from the bitmap (far left in the row, rows further up).
const AdaptiveCase adaptiveCases[] = {
    { "nominal", { 0, 0, 0, 0 }, { 0, 0, 0, 0 } },
    { "near", { -1, 4, -5, 1 }, { -2, -1, -1, -2 } },
    { "edges", { 8, -16, -32, 7 }, { -1, -2, 0, -2 } },
    { "far", { -40, 20, -3, 100 }, { 0, -1, -5, -128 } },
};

TEST(JBIG2GenericTest, EveryTemplateDecodesWhatWasCoded)
{
    const struct
    {
        int w, h;
    } sizes[] = { { 1, 1 }, { 8, 3 }, { 37, 23 }, { 130, 41 } };
    for (int templ = 0; templ < 4; ++templ) {
        for (const AdaptiveCase &ac : adaptiveCases) {
            const int *atx = ac.atx[0] == 0 && ac.aty[0] == 0 ? nominalAtx(templ) : ac.atx;
            const int *aty = ac.atx[0] == 0 && ac.aty[0] == 0 ? nominalAty(templ) : ac.aty;
            for (bool tpgd : { false, true }) {
                for (const auto &size : sizes) {
                    const Image im = Image::sample(size.w, size.h, static_cast<unsigned int>(templ * 100 + size.w));
                    EXPECT_EQ(decodeGenericPage(im, templ, tpgd, atx, aty), im)
                            << "template " << templ << " " << ac.name << (tpgd ? " tpgd" : "") << " " << size.w << "x" << size.h;
                }
            }
        }
    }
}

TEST(JBIG2GenericTest, WhiteAreasDecodeLikeThePixelsAroundThem)
{
    // Long white stretches let the decoder take whole white bytes at once;
    // the marks around them, at every offset in a byte, must still come out.
    Image im(600, 90);
    for (int y = 0; y < im.h; ++y) {
        for (int x = 0; x < im.w; ++x) {
            const bool mark = (y % 23 == 7 && x % 97 < 3 + y % 5) || (x == (y * 7) % im.w) || (y > 80 && x > 590);
            im.set(x, y, mark);
        }
    }
    for (int templ = 0; templ < 4; ++templ) {
        for (bool tpgd : { false, true }) {
            EXPECT_EQ(decodeGenericPage(im, templ, tpgd, nominalAtx(templ), nominalAty(templ)), im) << "template " << templ << (tpgd ? " tpgd" : "");
        }
    }
}

TEST(JBIG2GenericTest, TypicalPredictionCopiesTheRowAboveTheRegion)
{
    // A white first row is predicted from the all-0 row above the region: the
    // very first bit decoded is the SLTP bit 1.
    Image im(20, 4);
    im.set(3, 2, 1);
    im.set(4, 3, 1);
    EXPECT_EQ(decodeGenericPage(im, 0, true, nominalAtx(0), nominalAty(0)), im);
}

TEST(JBIG2GenericTest, ImmediateRegionsCombineIntoThePage)
{
    // A black default page, regions placed partly outside it, every operator.
    Image region(10, 6);
    for (int y = 0; y < 6; ++y) {
        for (int x = 0; x < 10; ++x) {
            region.set(x, y, (x + y) % 3 == 0);
        }
    }
    for (unsigned int op = 0; op <= 4; ++op) {
        Bytes data;
        segment(data, 0, 48, pageInfo(16, 9, 0x04));
        segment(data, 1, 38, genericRegionData(region, 1, false, nominalAtx(1), nominalAty(1), 11, 5, op));
        segment(data, 2, 38, genericRegionData(region, 1, false, nominalAtx(1), nominalAty(1), static_cast<uint32_t>(-3), static_cast<uint32_t>(-2), op));
        Image expected(16, 9);
        for (int y = 0; y < 9; ++y) {
            for (int x = 0; x < 16; ++x) {
                expected.set(x, y, 1);
            }
        }
        for (const auto &[ox, oy] : { std::pair { 11, 5 }, std::pair { -3, -2 } }) {
            for (int y = 0; y < region.h; ++y) {
                for (int x = 0; x < region.w; ++x) {
                    const int px = ox + x;
                    const int py = oy + y;
                    if (px < 0 || py < 0 || px >= 16 || py >= 9) {
                        continue;
                    }
                    const int d = expected.get(px, py);
                    const int s = region.get(x, y);
                    const int results[5] = { d | s, d & s, d ^ s, 1 - (d ^ s), s };
                    expected.set(px, py, results[op]);
                }
            }
        }
        EXPECT_EQ(decodePage(data), expected) << "operator " << op;
    }
}

TEST(JBIG2GenericTest, IntermediateRegionRefinedIntoThePage)
{
    // Segment 1 is stored, segment 2 refines it (template 1, typical
    // prediction) straight into the page; the refinement codes a changed
    // picture against the stored one.
    const Image reference = Image::sample(45, 30, 5);
    Image target = reference;
    for (int x = 5; x < 30; ++x) {
        target.set(x, 12, 1);
    }
    target.set(0, 0, 1);
    for (int templ : { 0, 1 }) {
        for (bool tpgr : { false, true }) {
            Bytes data;
            segment(data, 0, 48, pageInfo(45, 30));
            segment(data, 1, 36, genericRegionData(reference, 0, false, nominalAtx(0), nominalAty(0)));
            Bytes refinement = regionInfo(45, 30, 0, 0);
            put8(refinement, static_cast<unsigned int>(templ | (tpgr ? 2 : 0)));
            const int atx[2] = { -1, -1 };
            const int aty[2] = { -1, -1 };
            if (templ == 0) {
                for (int i = 0; i < 2; ++i) {
                    put8(refinement, static_cast<unsigned int>(atx[i]) & 0xff);
                    put8(refinement, static_cast<unsigned int>(aty[i]) & 0xff);
                }
            }
            append(refinement, encodeRefinement(target, reference, templ, tpgr, atx, aty));
            segment(data, 2, 42, refinement, { 1 });
            EXPECT_EQ(decodePage(data), target) << "template " << templ << (tpgr ? " tpgr" : "");
        }
    }
}

TEST(JBIG2GenericTest, RefinementPredictionOverSparseReference)
{
    // White rows and white byte runs of the reference are predicted without
    // decoding; the few black marks around them are coded.
    Image reference(200, 60);
    for (int y = 20; y < 26; ++y) {
        for (int x = 90; x < 130; ++x) {
            reference.set(x, y, (x * 7 + y) % 5 != 0);
        }
    }
    reference.set(3, 50, 1);
    // Marks on the last pixel of a byte: the next byte's first pixel sees them.
    reference.set(15, 40, 1);
    reference.set(47, 8, 1);
    Image target = reference;
    target.set(16, 40, 1);
    target.set(100, 22, 1 - target.get(100, 22));
    target.set(150, 40, 1);
    target.set(199, 59, 1);
    const int atx[2] = { -1, -1 };
    const int aty[2] = { -1, -1 };
    for (int templ : { 0, 1 }) {
        Bytes data;
        segment(data, 0, 48, pageInfo(200, 60));
        segment(data, 1, 36, genericRegionData(reference, 0, false, nominalAtx(0), nominalAty(0)));
        Bytes refinement = regionInfo(200, 60, 0, 0);
        put8(refinement, static_cast<unsigned int>(templ | 2));
        if (templ == 0) {
            for (int i = 0; i < 2; ++i) {
                put8(refinement, static_cast<unsigned int>(atx[i]) & 0xff);
                put8(refinement, static_cast<unsigned int>(aty[i]) & 0xff);
            }
        }
        append(refinement, encodeRefinement(target, reference, templ, true, atx, aty));
        segment(data, 2, 42, refinement, { 1 });
        EXPECT_EQ(decodePage(data), target) << "template " << templ;
    }
}

TEST(JBIG2GenericTest, RegionsDecodedFromFillerStopAtABudget)
{
    // A marker alone codes a region from 1 bits to its end; over a
    // 4096 x 4096 region that is the budget's worth of rows and then white,
    // with a message, rather than seconds of decoding from nothing.
    Bytes data;
    segment(data, 0, 48, pageInfo(4096, 4096));
    Bytes region = regionInfo(4096, 4096, 0, 0);
    put8(region, 0);
    for (int i = 0; i < 4; ++i) {
        put8(region, static_cast<unsigned int>(nominalAtx(0)[i]) & 0xff);
        put8(region, static_cast<unsigned int>(nominalAty(0)[i]) & 0xff);
    }
    put8(region, 0xff);
    put8(region, 0xac);
    segment(data, 1, 38, region);
    ErrorCapture errors;
    const Image page = decodePage(data);
    EXPECT_TRUE(errors.contains("Unexpected EOF in JBIG2 stream"));
    bool bottomWhite = true;
    for (int x = 0; x < 4096; ++x) {
        bottomWhite = bottomWhite && page.get(x, 4095) == 0;
    }
    EXPECT_TRUE(bottomWhite);
}

TEST(JBIG2GenericTest, RefinementPredictionOverUniformReferenceCodesNoPixels)
{
    // Inside an all-black reference every 3x3 neighbourhood is uniform, so
    // with typical prediction only the border pixels are coded; a decoder
    // that decoded the predicted pixels too would lose step with the data.
    Image black(64, 40);
    for (int y = 0; y < 40; ++y) {
        for (int x = 0; x < 64; ++x) {
            black.set(x, y, 1);
        }
    }
    const int atx[2] = { -1, -1 };
    const int aty[2] = { -1, -1 };
    const Bytes predicted = encodeRefinement(black, black, 0, true, atx, aty);

    Bytes data;
    segment(data, 0, 48, pageInfo(64, 40));
    segment(data, 1, 36, genericRegionData(black, 0, false, nominalAtx(0), nominalAty(0)));
    Bytes refinement = regionInfo(64, 40, 0, 0);
    put8(refinement, 2);
    put16(refinement, 0xffff);
    put16(refinement, 0xffff);
    append(refinement, predicted);
    segment(data, 2, 42, refinement, { 1 });
    EXPECT_EQ(decodePage(data), black);
}

} // namespace
