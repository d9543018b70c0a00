/*
 * Checks the text a recording device makes of page content, the form in which a test can compare a
 * whole trace as strings. The first test fixes how numbers are written, on which the later
 * expected lines rest. The others run a small content stream through the interpreter and compare
 * or count the lines that come out. Filters are set on the device before the page is recorded.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "tests/support/RecordingOutputDev.h"

namespace {

TEST(RecordingOutputDevTest, NumbersAreRoundedAndCanonical)
{
    // Rounding goes straight to three decimals: by way of four, 1.23449 would become 1.2345 and
    // then 1.235.
    EXPECT_EQ(RecordingOutputDev::number(1.23449), "1.234");
    // This rounds to negative zero, whose sign must not reach the trace.
    EXPECT_EQ(RecordingOutputDev::number(-0.0001), "0");
    EXPECT_EQ(RecordingOutputDev::number(2.0), "2");
    EXPECT_EQ(RecordingOutputDev::number(-12.5), "-12.5");
    EXPECT_EQ(RecordingOutputDev::number(std::nan("")), "nan");
    const double m[6] = { 1, 0, 0, -1, 0, 100 };
    EXPECT_EQ(RecordingOutputDev::matrix(m), "[1 0 0 -1 0 100]");
}

TEST(RecordingOutputDevTest, TracesPathsColoursAndMarkedContent)
{
    TracePage page({ "q 1 0 0 rg 10 20 30 40 re f Q /Span <</MCID 3>> BDC 0 0 1 RG 2 w 0 0 m 5 5 10 0 15 5 c S EMC /Tag BMC EMC" });
    // The rectangle 10 20 30 40 is traced as its corners, with 10 + 30 = 40 and 20 + 40 = 60, and
    // is closed by h.
    EXPECT_TRUE(traceEquals(page.trace(), {
                                              "fill ctm=[1 0 0 -1 0 100] fill=DeviceRGB(1,0,0) a=1 path=m 10 20 l 40 20 l 40 60 l 10 60 l 10 20 h",
                                              "beginMarkedContent Span mcid=3 props",
                                              "stroke ctm=[1 0 0 -1 0 100] stroke=DeviceRGB(0,0,1) w=2 a=1 path=m 0 0 c 5 5 10 0 15 5",
                                              "endMarkedContent",
                                              "beginMarkedContent Tag",
                                              "endMarkedContent",
                                          }));
}

TEST(RecordingOutputDevTest, InlineImageDataIsConsumed)
{
    // After the image the content goes on: the device read its data.
    TracePage page({ "q 10 0 0 10 0 0 cm BI /W 2 /H 2 /BPC 8 /CS /G ID \x01\x02\x03\x04 EI Q 0 0 5 5 re f" });
    RecordingOutputDev dev;
    dev.only({ "drawImage", "fill" });
    recordPage(page.doc(), 1, &dev);
    // The scale of 10 meets the page's flipped y axis and gives -10; Q undoes it, so the fill is
    // back in the page's own matrix.
    EXPECT_TRUE(traceEquals(dev.getLines(), {
                                                "drawImage 2x2 cs=DeviceGray bpc=8 inline ctm=[10 0 0 -10 0 100]",
                                                "fill ctm=[1 0 0 -1 0 100] fill=DeviceGray(0) a=1 path=m 0 0 l 5 0 l 5 5 l 0 5 l 0 0 h",
                                            }));
}

TEST(RecordingOutputDevTest, FiltersAndCounts)
{
    TracePage page({ "0 0 1 1 re f 0 0 1 1 re f 0 0 1 1 re S" });
    RecordingOutputDev dev;
    dev.ignore({ "fill" });
    recordPage(page.doc(), 1, &dev);
    EXPECT_EQ(dev.count("fill"), 0u);
    EXPECT_EQ(dev.count("stroke"), 1u);
    EXPECT_EQ(dev.count("startPage"), 1u);
}

} // namespace
