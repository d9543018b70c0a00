#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/filters/JBIG2TestData.h"
#include "tests/support/ErrorCapture.h"
#include "tests/support/MQEncoder.h"
#include "tests/support/ToolRunner.h"

// Arithmetic-coded regions whose data end in the terminating marker FF AC:
// from the marker on the decoder is fed 1 bits (T.88 E.3.4) up to the end of
// the region, whatever else the segment holds after it.
namespace {

using namespace jbig2test;

const Bytes markerOnly = { 0xff, 0xac };

Bytes genericHeader(int w, int h, unsigned int combOp)
{
    Bytes b = regionInfo(static_cast<uint32_t>(w), static_cast<uint32_t>(h), 0, 0, combOp);
    put8(b, 0);
    for (int i = 0; i < 4; ++i) {
        put8(b, static_cast<unsigned int>(nominalAtx(0)[i]) & 0xff);
        put8(b, static_cast<unsigned int>(nominalAty(0)[i]) & 0xff);
    }
    return b;
}

// The generic region (template 0, nominal adaptive pixels) that the standard's
// decoding procedure gives for the coded data.
Image referenceGeneric(const Bytes &coded, int w, int h)
{
    MQReferenceDecoder decoder(coded, 1 << 16);
    Image im(w, h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            im.set(x, y, decoder.decode(static_cast<int>(genericContext(im, 0, x, y, nominalAtx(0), nominalAty(0)))));
        }
    }
    return im;
}

Bytes withoutMarker(const Bytes &coded)
{
    return coded.size() < 2 ? coded : Bytes(coded.begin(), coded.end() - 2);
}

// A 399 x 400 generic region combined with XOR, with the given coded data,
// and a small region after it that must still be found and placed.
TEST(JBIG2Marker, GenericRegionsDecodeLikeJbig2dec)
{
    ASSERT_TRUE(haveTool("jbig2dec")) << "jbig2dec is missing (scripts/install-deps)";
    const Image picture = Image::sample(399, 400, 3);
    const Bytes coded = encodeGeneric(picture, 0, false, nominalAtx(0), nominalAty(0));
    Bytes padded = coded;
    append(padded, { 0x00, 0x00, 0x00 });
    Bytes markerPadded = markerOnly;
    append(markerPadded, { 0x00, 0x7f, 0xff });
    struct Case
    {
        const char *name;
        Bytes data;
        // The page that the coded bits give, when known.
        const Image *expected;
        bool jbig2decAgrees;
    };
    // Data that end with the segment but without a marker read as 0xFF
    // bytes after it, which end the picture as coded; jbig2dec 0.19's page
    // differs from it in the last row and where the next region lies.
    const Case cases[] = {
        { "marker only", markerOnly, nullptr, true },
        { "marker, then bytes in the segment", markerPadded, nullptr, true },
        { "coded picture", coded, &picture, true },
        { "coded picture, then bytes in the segment", padded, &picture, true },
        { "coded picture without its marker", withoutMarker(coded), &picture, false },
    };
    const Image small = Image::sample(40, 30, 9);
    for (const Case &c : cases) {
        for (bool last : { true, false }) {
            Bytes data;
            segment(data, 0, 48, pageInfo(399, 400));
            Bytes region = genericHeader(399, 400, 2);
            append(region, c.data);
            segment(data, 1, 38, region);
            if (!last) {
                segment(data, 2, 38, genericRegionData(small, 0, false, nominalAtx(0), nominalAty(0), 300, 5));
            }
            const std::string what = std::string(c.name) + (last ? "" : ", another region after it");
            ErrorCapture errors;
            const Image ours = decodePage(data);
            ASSERT_EQ(ours.w, 399) << what;
            if (c.jbig2decAgrees) {
                EXPECT_EQ(ours, jbig2decPage(data)) << what;
            }
            Image expected = c.expected ? *c.expected : referenceGeneric(c.data, 399, 400);
            if (!last) {
                for (int y = 0; y < small.h; ++y) {
                    for (int x = 0; x < small.w; ++x) {
                        expected.set(300 + x, 5 + y, expected.get(300 + x, 5 + y) | small.get(x, y));
                    }
                }
            }
            EXPECT_EQ(ours, expected) << what;
        }
    }
}

// Refinement regions are checked against the standard's decoding rather than
// jbig2dec's.
Image referenceRefinement(const Bytes &coded, const Image &ref, int templ)
{
    const int at[2] = { -1, -1 };
    MQReferenceDecoder decoder(coded, 1 << 13);
    Image im(ref.w, ref.h);
    for (int y = 0; y < im.h; ++y) {
        for (int x = 0; x < im.w; ++x) {
            im.set(x, y, decoder.decode(static_cast<int>(refinementContext(im, ref, templ, x, y, 0, 0, at, at))));
        }
    }
    return im;
}

TEST(JBIG2Marker, RefinementRegionFollowsTheStandard)
{
    const Image picture = Image::sample(64, 48, 5);
    Bytes markerPadded = markerOnly;
    append(markerPadded, { 0x00, 0x00 });
    for (int templ : { 0, 1 }) {
        for (const Bytes &coded : { markerOnly, markerPadded }) {
            Bytes data;
            segment(data, 0, 48, pageInfo(64, 48));
            segment(data, 1, 38, genericRegionData(picture, 0, false, nominalAtx(0), nominalAty(0)));
            // Immediate refinement of the page, replacing it.
            Bytes region = regionInfo(64, 48, 0, 0, 4);
            put8(region, static_cast<unsigned int>(templ));
            if (templ == 0) {
                append(region, { 0xff, 0xff, 0xff, 0xff });
            }
            append(region, coded);
            segment(data, 2, 42, region);
            ErrorCapture errors;
            EXPECT_EQ(decodePage(data), referenceRefinement(coded, picture, templ)) << "template " << templ << ", " << coded.size() << " bytes";
        }
    }
}

// The reference decoder itself decodes what the encoder wrote.
TEST(JBIG2Marker, ReferenceDecoderRoundTrip)
{
    const Image picture = Image::sample(120, 60, 11);
    EXPECT_EQ(referenceGeneric(encodeGeneric(picture, 0, false, nominalAtx(0), nominalAty(0)), 120, 60), picture);
}

} // namespace
