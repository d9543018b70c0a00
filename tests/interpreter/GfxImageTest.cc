/*
 * Runs small hand-written pages through the content stream interpreter and checks which image
 * calls reach a tracing device, with which sizes, component counts, masks and colour keys. A test
 * builds an XDoc, adds its image streams, opens a page whose resources name them by object number,
 * and runs it on an XTraceDev that records the calls as text lines. Streams therefore come before
 * open(), as their numbers are written into the resources. Where messages matter, an ErrorCapture
 * is alive during the run and collects them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/interpreter/XObjectTestHelpers.h"
#include "tests/support/ErrorCapture.h"

using Lines = std::vector<std::string>;

namespace {

// "fill" is listed next to the image calls because many pages end in a filled rectangle: its line
// shows that the operators after an image still ran.
const Lines imageLines = { "image", "imageMask", "maskedImage", "softMaskedImage", "fill" };

// Runs one page whose resources name /Im as image XObject imageId.
Lines runImagePage(XDoc &doc, XTraceDev &dev, const std::string &content, int imageId, const std::string &extraResources = "")
{
    // The image must have been added before, since its number goes into the text here.
    // extraResources lands inside the same dictionary, so it is given as bare entries without
    // their own << >>.
    doc.open("<< /XObject << /Im " + std::to_string(imageId) + " 0 R >> " + extraResources + " >>", content);
    doc.run(dev);
    return dev.only(imageLines);
}

// An image XObject with the given entries.
int addImage(XDoc &doc, const std::string &entries, const std::string &data)
{
    // The returned object number is what the callers turn into an "N 0 R" reference.
    return doc.addStream("/Type /XObject /Subtype /Image " + entries, data);
}

}

class GfxImageTest : public XObjectTest
{
};

// The error check matters as much as the fill: image bytes left over and parsed as operators would
// be reported.
TEST_F(GfxImageTest, InlineImageReachesTheDeviceAndParsingResumesAfterEI)
{
    XDoc doc;
    XTraceDev dev;
    // 8 columns of one 8-bit component make 8 bytes a row, so the 2 rows are exactly the 16 'x'
    // bytes; the newline only separates them from EI.
    doc.open("", "BI /W 8 /H 2 /BPC 8 /CS /G ID\n" + std::string(16, 'x') + "\nEI 0 0 1 1 re f");
    ErrorCapture errors;
    doc.run(dev);
    EXPECT_EQ(dev.only(imageLines), (Lines { "image 8x2 comps=1 bits=8 inline=1 key=none", "fill" }));
    EXPECT_TRUE(errors.empty());
}

// "EI" inside binary data followed by a regular byte is image data, whether the
// device read nothing, a text-only device read the rows, or a decoder stopped
// early: parsing resumes only after the real EI.
TEST_F(GfxImageTest, EIInsideBinaryDataDoesNotEndTheImage)
{
    struct Case
    {
        const char *name;
        // False makes the device a text-only one, which gets no image call; the expected "image"
        // count below follows this flag.
        bool nonText;
        std::string image;
    };
    // 5 + 3 + 5 + 3 = 16 bytes, the full 4x4 image. The NULs need a counted string, as a literal
    // would end at the first one, and "EIx" stands in a literal of its own because its E is a hex
    // digit and would be read as part of the \xfe escape.
    const std::string binary = std::string("abEIq") + std::string(3, '\0') + "EI0\xff\xfe" + "EIx";
    // In the second image the 16 row bytes ("EIq" five times and an "E") are followed by a surplus
    // "EIx", so the search that starts after the last row has to pass one more false end. In the
    // third, "EIz 77" lies between the decoder's end and the real EI and must be skipped as well.
    const std::vector<Case> cases = {
        // Rows the device leaves unread hold "EIq", "EI0" and "EIx".
        { "device reads nothing", true, "BI /W 4 /H 4 /BPC 8 /CS /G ID " + binary + "\nEI" },
        { "text-only device reads the rows", false, "BI /W 4 /H 4 /BPC 8 /CS /G ID " + std::string("EIqEIqEIqEIqEIqE") + "EIx\nEI" },
        // The decoder ends at '>' after one byte; four rows were asked for.
        { "decoder stops early", false, "BI /W 4 /H 4 /BPC 8 /CS /G /F /AHx ID 00> EIz 77 EI" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        XDoc doc;
        XTraceDev dev;
        dev.nonText = c.nonText;
        doc.open("", c.image + " 0 0 1 1 re f");
        ErrorCapture errors;
        doc.run(dev);
        // Exactly one fill: the rectangle after the real EI ran, and no image byte was taken for a
        // fill operator.
        EXPECT_EQ(dev.count("fill"), 1u);
        EXPECT_EQ(dev.count("image"), c.nonText ? 1u : 0u);
        EXPECT_TRUE(errors.empty()) << (errors.empty() ? "" : errors.records()[0].text);
    }
}

// Each block has its own document and device, so a line or message from one ending cannot satisfy
// the checks of another.
TEST_F(GfxImageTest, InlineImageEndingAtTheEndOfDataOrInItsDictionary)
{
    {
        XDoc doc;
        XTraceDev dev;
        // One 8-bit pixel is one byte, the 'x'. EI follows it without white space and is also the
        // last thing in the content, and the image is still delivered.
        doc.open("", "BI /W 1 /H 1 /BPC 8 /CS /G ID xEI");
        ErrorCapture errors;
        doc.run(dev);
        EXPECT_EQ(dev.only(imageLines), (Lines { "image 1x1 comps=1 bits=8 inline=1 key=none" }));
    }
    {
        XDoc doc;
        XTraceDev dev;
        // The content stops after a key, before its value and before ID: this has to give a
        // message and no image.
        doc.open("", "BI /W 1 /H 1 /BPC");
        ErrorCapture errors;
        doc.run(dev);
        EXPECT_TRUE(errors.contains(syntaxError, "End of file in inline image"));
        EXPECT_TRUE(dev.only(imageLines).empty());
    }
    {
        XDoc doc;
        XTraceDev dev;
        // The 5 stands where a key belongs. It is reported, and the image still arrives, so the
        // keys after it are still paired with their own values.
        doc.open("", "BI 5 /W 1 /H 1 /BPC 8 /CS /G ID x EI");
        ErrorCapture errors;
        doc.run(dev);
        EXPECT_TRUE(errors.contains(syntaxError, "Inline image dictionary key must be a name object"));
        EXPECT_EQ(dev.count("image"), 1u);
    }
}

// CS0 is a name from the page's ColorSpace resources, not a device space. An indexed pixel is a
// single index, hence comps=1 although the palette is RGB; the two 1-bit pixels fit into the one
// byte 'x'.
TEST_F(GfxImageTest, InlineColourSpaceNamesComeFromTheResources)
{
    XDoc doc;
    XTraceDev dev;
    doc.open("<< /ColorSpace << /CS0 [/Indexed /DeviceRGB 1 <000000ffffff>] >> >>", "BI /W 2 /H 1 /BPC 1 /CS /CS0 ID x EI");
    doc.run(dev);
    EXPECT_EQ(dev.only(imageLines), (Lines { "image 2x1 comps=1 bits=1 inline=1 key=none" }));
}

TEST_F(GfxImageTest, ImageParameters)
{
    struct Case
    {
        std::string entries;
        std::string expected; // the device line, or "bad"
    };
    // Real sizes are cut to integers (8.9 gives 8), and the short keys work for an XObject too.
    // The pixel count decides on large images: 46340 squared is 2,147,395,600, just below 2^31,
    // while 65536 squared is 2^32 and is refused. A stencil mask may leave out BitsPerComponent,
    // but a value of 2 is refused. Its Decode inverts when it starts with 1; 0.8 does not count as
    // 1.
    const std::vector<Case> cases = {
        { "/Width 8 /Height 2 /BitsPerComponent 8 /ColorSpace /DeviceRGB", "image 8x2 comps=3 bits=8 inline=0 key=none" },
        { "/W 8.9 /H 2 /BPC 8 /CS /DeviceGray", "image 8x2 comps=1 bits=8 inline=0 key=none" },
        { "/Width 46340 /Height 46340 /BitsPerComponent 1 /ColorSpace /DeviceGray", "image 46340x46340 comps=1 bits=1 inline=0 key=none" },
        { "/Width 65536 /Height 65536 /BitsPerComponent 1 /ColorSpace /DeviceGray", "bad" },
        { "/Width 0 /Height 2 /BitsPerComponent 8 /ColorSpace /DeviceGray", "bad" },
        { "/Width (8) /Height 2 /BitsPerComponent 8 /ColorSpace /DeviceGray", "bad" },
        { "/Width 8 /Height 2 /ColorSpace /DeviceGray", "bad" },
        { "/Width 8 /Height 2 /BitsPerComponent 8", "bad" },
        { "/Width 8 /Height 2 /BitsPerComponent 8 /ColorSpace /DeviceGray /Decode 3", "bad" },
        { "/Width 8 /Height 2 /ImageMask /yes", "bad" },
        { "/Width 8 /Height 2 /ImageMask true", "imageMask 8x2 invert=0 inline=0" },
        { "/Width 8 /Height 2 /ImageMask true /Decode [1 0]", "imageMask 8x2 invert=1 inline=0" },
        { "/Width 8 /Height 2 /ImageMask true /Decode [0.8 0]", "imageMask 8x2 invert=0 inline=0" },
        { "/Width 8 /Height 2 /ImageMask true /BitsPerComponent 2", "bad" },
        { "/Width 8 /Height 2 /ImageMask true /Decode 1", "bad" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.entries);
        XDoc doc;
        XTraceDev dev;
        // 16 bytes are right for 8x2 grey and far too few for 46340x46340, which does not matter
        // here: the expected lines hold parameters, not pixels.
        const int image = addImage(doc, c.entries, std::string(16, '\0'));
        ErrorCapture errors;
        const Lines lines = runImagePage(doc, dev, "/Im Do", image);
        // A bad case needs both halves: no device line, so nothing is painted from faulty
        // parameters, and the message, so the image is not dropped silently.
        if (c.expected == "bad") {
            EXPECT_TRUE(lines.empty());
            EXPECT_TRUE(errors.contains(syntaxError, "Bad image parameters"));
        } else {
            EXPECT_EQ(lines, (Lines { c.expected }));
        }
    }
}

TEST_F(GfxImageTest, MasksReachTheirSlotsWithTheirSizes)
{
    struct Case
    {
        std::string mask; // Mask / SMask entries; MASK stands for the mask stream's reference
        std::string maskEntries; // the mask stream's dictionary, empty for none
        std::string expected;
        // Messages expected on top of the result, in good and bad cases alike. An empty list does
        // not claim that there are none.
        std::vector<std::string> messages;
    };
    // 8 x 2 pixels of 3 bytes are the 48 bytes of data passed below. The trailing space keeps the
    // mask entry apart from the colour space name.
    const std::string rgb = "/Width 8 /Height 2 /BitsPerComponent 8 /ColorSpace /DeviceRGB ";
    // A colour key needs two integers per component, six for RGB; 10.5 is used as 10 with a
    // message. Masks may differ in size from the image, except under a Matte. A Matte needs one
    // number for each image component, printed in units of 1/65536, so 0.5 shows as 32768. A
    // faulty Matte costs only the matte and the soft mask stays, whereas a fault in the mask
    // itself, such as an RGB soft mask or a zero size, rejects the whole image.
    const std::vector<Case> cases = {
        { "/Mask [0 10 0 10 0 10]", "", "image 8x2 comps=3 bits=8 inline=0 key=0,10,0,10,0,10", {} },
        { "/Mask [0 10 0 10 0 10.5]", "", "image 8x2 comps=3 bits=8 inline=0 key=0,10,0,10,0,10", { "Mask entry should be an integer but it's a real, trying to use it" } },
        // Too short for three components: no colour key at all.
        { "/Mask [0 10]", "", "image 8x2 comps=3 bits=8 inline=0 key=none", {} },
        { "/Mask [0 /x 0 10 0 10]", "", "bad", { "Mask entry should be an integer but it's of type 4" } },
        { "/Mask MASK", "/Width 4 /Height 4 /ImageMask true", "maskedImage 8x2 comps=3 bits=8 mask 4x4 invert=0", {} },
        { "/Mask MASK", "/Width 4 /Height 4 /ImageMask true /Decode [1 0]", "maskedImage 8x2 comps=3 bits=8 mask 4x4 invert=1", {} },
        { "/Mask MASK", "/Width 4.5 /Height 4 /ImageMask true", "maskedImage 8x2 comps=3 bits=8 mask 4x4 invert=0", {} },
        { "/Mask MASK", "/Width 0 /Height 4 /ImageMask true", "bad", {} },
        { "/Mask MASK", "/Width 65536 /Height 65536 /ImageMask true", "bad", {} },
        { "/Mask MASK", "/Width 4 /Height 4", "bad", {} },
        { "/SMask MASK", "/Width 3 /Height 5 /BitsPerComponent 8 /ColorSpace /DeviceGray", "softMaskedImage 8x2 comps=3 bits=8 mask 3x5 comps=1 bits=8 matte=none", {} },
        // A Mask stream that is an image (not a stencil) is the soft mask.
        { "/Mask MASK", "/Type /XObject /Subtype /Image /Width 3 /Height 5 /BitsPerComponent 8 /ColorSpace /G", "softMaskedImage 8x2 comps=3 bits=8 mask 3x5 comps=1 bits=8 matte=none", {} },
        { "/SMask MASK", "/Width 8 /Height 2 /BitsPerComponent 8 /ColorSpace /DeviceGray /Matte [0 0.5 1]", "softMaskedImage 8x2 comps=3 bits=8 mask 8x2 comps=1 bits=8 matte=0,32768,65536", {} },
        { "/SMask MASK", "/Width 8 /Height 2 /BitsPerComponent 8 /ColorSpace /DeviceGray /Matte [0 0.5]", "softMaskedImage 8x2 comps=3 bits=8 mask 8x2 comps=1 bits=8 matte=none",
          { "Matte entry should have 3 components but has 2" } },
        { "/SMask MASK", "/Width 4 /Height 2 /BitsPerComponent 8 /ColorSpace /DeviceGray /Matte [0 0 0]", "softMaskedImage 8x2 comps=3 bits=8 mask 4x2 comps=1 bits=8 matte=none",
          { "Softmask with matte entry 4 x 2 must have same geometry as the image 8 x 2" } },
        { "/SMask MASK", "/Width 8 /Height 2 /BitsPerComponent 8 /ColorSpace /DeviceGray /Matte [0 /x 0]", "softMaskedImage 8x2 comps=3 bits=8 mask 8x2 comps=1 bits=8 matte=none",
          { "Matte entry 1 should be a number but it's of type 4" } },
        { "/SMask MASK", "/Width 8 /Height 2 /BitsPerComponent 8 /ColorSpace /DeviceRGB", "bad", {} },
        { "/SMask MASK", "/Width 8 /Height 2 /ColorSpace /DeviceGray", "bad", {} },
        { "/SMask MASK", "/Width 8 /Height 0 /BitsPerComponent 8 /ColorSpace /DeviceGray", "bad", {} },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mask + " " + c.maskEntries);
        XDoc doc;
        XTraceDev dev;
        std::string mask = c.mask;
        if (!c.maskEntries.empty()) {
            const int maskId = doc.addStream(c.maskEntries, std::string(16, '\0'));
            // The search is case-sensitive, so in "/SMask MASK" it passes the key and finds the
            // placeholder: with id 7 the entry becomes "/SMask 7 0 R". A case with maskEntries
            // must contain MASK, or replace() throws for a position outside the string.
            mask.replace(mask.find("MASK"), 4, std::to_string(maskId) + " 0 R");
        }
        const int image = addImage(doc, rgb + mask, std::string(48, '\0'));
        ErrorCapture errors;
        const Lines lines = runImagePage(doc, dev, "/Im Do", image);
        if (c.expected == "bad") {
            EXPECT_TRUE(lines.empty());
            EXPECT_TRUE(errors.contains(syntaxError, "Bad image parameters"));
        } else {
            EXPECT_EQ(lines, (Lines { c.expected }));
        }
        for (const std::string &message : c.messages) {
            EXPECT_TRUE(errors.contains(syntaxError, message)) << message;
        }
    }
}

TEST_F(GfxImageTest, InlineColourKeyMask)
{
    XDoc doc;
    XTraceDev dev;
    // Grey has one component, so a single pair is a complete key; 'x' and 'y' are the two pixels.
    doc.open("", "BI /W 2 /H 1 /BPC 8 /CS /G /Mask [0 0] ID xy EI");
    doc.run(dev);
    EXPECT_EQ(dev.only(imageLines), (Lines { "image 2x1 comps=1 bits=8 inline=1 key=0,0" }));
}

TEST_F(GfxImageTest, DegenerateMatrixSkipsColourImagesOnly)
{
    XDoc doc;
    XTraceDev dev;
    const int image = addImage(doc, "/Width 8 /Height 2 /BitsPerComponent 8 /ColorSpace /DeviceGray", std::string(16, '\0'));
    // At one bit a pixel, a row of 8 takes one byte, so two bytes hold the stencil.
    const int mask = addImage(doc, "/Width 8 /Height 2 /ImageMask true", std::string(2, '\0'));
    // The x scale of 1e-7 leaves a determinant of 1e-7 and stays in force for everything that
    // follows. The inline image is not painted, yet its data must still be consumed: the sixteen
    // 'E' bytes before EI would otherwise be parsed as operators and reported as errors.
    doc.open("<< /XObject << /Im " + std::to_string(image) + " 0 R /Mk " + std::to_string(mask) + " 0 R >> >>", "0.0000001 0 0 1 0 0 cm /Im Do /Mk Do BI /W 8 /H 2 /BPC 8 /CS /G ID " + std::string(16, 'E') + " EI 0 0 1 1 re f");
    ErrorCapture errors;
    doc.run(dev);
    EXPECT_EQ(dev.only(imageLines), (Lines { "imageMask 8x2 invert=0 inline=0", "fill" }));
    EXPECT_TRUE(errors.empty());
}

TEST_F(GfxImageTest, HiddenImagesAndTextOnlyDevices)
{
    XDoc doc;
    const int off = doc.addGroup("off");
    // The first list names the document's groups, the second those turned off.
    doc.setOff({ off }, { off });
    // The image is hidden by its own OC entry; no marked content section surrounds it.
    const int hidden = addImage(doc, "/Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceGray /OC " + std::to_string(off) + " 0 R", "x");
    const int opi = addImage(doc, "/Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceGray /OPI << /Version 2.0 >>", "x");
    doc.open("<< /XObject << /H " + std::to_string(hidden) + " 0 R /O " + std::to_string(opi) + " 0 R >> >>", "/H Do /O Do");
    {
        XTraceDev dev;
        doc.run(dev);
        // Two Do operators but one image line: the hidden image leaves no trace, and the OPI calls
        // enclose the other.
        EXPECT_EQ(dev.only({ "image", "opi" }), (Lines { "opiBegin", "image 1x1 comps=1 bits=8 inline=0 key=none", "opiEnd" }));
    }
    {
        XTraceDev dev;
        dev.nonText = false;
        doc.run(dev);
        // A text-only device loses the image but still gets the OPI calls, begin and end paired.
        EXPECT_EQ(dev.only({ "image", "opi" }), (Lines { "opiBegin", "opiEnd" }));
    }
}
