/*
 * Interprets one page built in memory and compares the entire list of device callbacks, as text,
 * with a literal list. The single content stream mixes an inline image, a soft-masked image, a
 * stencil mask, a form with a transparency group and nested sections, so the order across them is
 * checked along with their arguments. The streams have to be added before the trace is taken, in
 * the order that gives them the object numbers the resources name.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/ErrorCapture.h"
#include "tests/support/PdfBuilder.h"
#include "tests/support/RecordingOutputDev.h"

// Whole traces of the XObject, image, form and marked-content operators on
// the shared recording device (whose image slots consume inline data).
TEST(GfxXObjectTraceTest, ImagesFormsAndSections)
{
    ScopedGlobalParams params;
    // Object 1 is the content; the fixture's objects follow from 2.
    TracePage page({ "/P << /MCID 4 >> BDC "
                     "BI /W 2 /H 2 /BPC 8 /CS /G ID wxyz EI "
                     "q 20 0 0 10 5 5 cm /Im Do /Mk Do Q "
                     "EMC "
                     "/Span << /ActualText (A) >> BDC /F Do EMC "
                     "BX /X unknownOp EX" },
                   "<< /XObject << /Im 3 0 R /Mk 4 0 R /F 5 0 R >> >>");
    PdfBuilder &b = page.builder();
    EXPECT_EQ(b.addStream("/Width 2 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceGray", "ab"), 2);
    // Two RGB pixels of 8 bits take the six data bytes. The cm of the content on top of the page's
    // [1 0 0 -1 0 100] gives [20 0 0 -10 5 95], since 100 - 5 = 95.
    EXPECT_EQ(b.addStream("/Type /XObject /Subtype /Image /Width 2 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceRGB /SMask 2 0 R", "abcdef"), 3);
    // Eight one-bit samples fill one byte. Decode [1 0] appears in the trace as invert.
    EXPECT_EQ(b.addStream("/Type /XObject /Subtype /Image /Width 8 /Height 1 /ImageMask true /Decode [1 0]", "a"), 4);
    // The Matrix moves x by 50, so clip, group and fill all carry [1 0 0 -1 50 100].
    EXPECT_EQ(b.addStream("/Type /XObject /Subtype /Form /BBox [0 0 10 10] /Matrix [1 0 0 1 50 0] /Group << /S /Transparency /I true >>", "/Q BMC 0 0 5 5 re f"), 5);
    ErrorCapture errors;
    // The form's open section ends with the form, inside its group.
    EXPECT_TRUE(traceEquals(page.trace(), {
                                              "beginMarkedContent P mcid=4 props",
                                              "drawImage 2x2 cs=DeviceGray bpc=8 inline ctm=[1 0 0 -1 0 100]",
                                              "drawSoftMaskedImage 2x1 cs=DeviceRGB bpc=8 smask=2x1 smaskBpc=8 ctm=[20 0 0 -10 5 95]",
                                              "drawImageMask 8x1 invert ctm=[20 0 0 -10 5 95] fill=DeviceGray(0)",
                                              "endMarkedContent",
                                              "beginActualText len=1",
                                              "beginMarkedContent Span props",
                                              "beginForm 5 0",
                                              "clip ctm=[1 0 0 -1 50 100] path=m 0 0 l 10 0 l 10 10 l 0 10 l 0 0 h",
                                              "clearSoftMask",
                                              "beginTransparencyGroup bbox=[0 0 10 10] isolated ctm=[1 0 0 -1 50 100]",
                                              "beginMarkedContent Q",
                                              "fill ctm=[1 0 0 -1 50 100] fill=DeviceGray(0) a=1 path=m 0 0 l 5 0 l 5 5 l 0 5 l 0 0 h",
                                              "endMarkedContent",
                                              "endTransparencyGroup",
                                              "paintTransparencyGroup",
                                              "endForm 5 0",
                                              "endActualText",
                                              "endMarkedContent",
                                          }));
    // Neither the unknown operator between BX and EX nor the form's missing EMC may be reported.
    EXPECT_TRUE(errors.empty());
}
