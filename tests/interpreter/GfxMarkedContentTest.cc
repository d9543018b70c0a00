/*
 * Checks how the interpreter handles marked content: which sections, points and fills reach a
 * tracing device when optional content groups are on, off, faulty or absent. OcPage supplies a
 * document with one visible and one hidden group; its run() opens a page with the given content,
 * runs it and returns the section and fill lines. Content in a hidden section shows up as missing
 * fill lines, while the begin and end lines of the section remain. The last test covers
 * compatibility sections and the glyph metric operators.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/interpreter/XObjectTestHelpers.h"
#include "tests/support/ErrorCapture.h"

using Lines = std::vector<std::string>;

namespace {

std::string ref(int num)
{
    return std::to_string(num) + " 0 R";
}

const Lines sectionLines = { "bmc", "emc", "fill", "actualText", "endActualText", "mp", "count" };

// A page with groups On and Off (Off turned off) named in its Properties.
struct OcPage
{
    XDoc doc;
    int on = 0;
    int off = 0;

    // Both groups have to exist before setOff can list them, and run() writes their numbers into
    // the resources.
    OcPage()
    {
        on = doc.addGroup("on");
        off = doc.addGroup("off");
        doc.setOff({ on, off }, { off });
    }

    // Can be called repeatedly with other content on the same page object, as each call opens the
    // document anew. OffMember is a membership dictionary whose one group is off, so it hides its
    // section like Off does. Returned are the lines recorded by dev, which should be a fresh
    // device for each call.
    Lines run(const std::string &content, XTraceDev &dev, const std::string &extraResources = "")
    {
        doc.open("<< /Properties << /On " + ref(on) + " /Off " + ref(off) + " /OffMember << /Type /OCMD /OCGs [" + ref(off) + "] >> >> " + extraResources + " >>", content);
        doc.run(dev);
        return dev.only(sectionLines);
    }
};

}

class GfxMarkedContentTest : public XObjectTest
{
};

TEST_F(GfxMarkedContentTest, OptionalContentSections)
{
    struct Case
    {
        const char *name;
        std::string content;
        Lines expected;
    };
    const std::string f = " 0 0 1 1 re f ";
    // Hiding suppresses the fills, not the bmc and emc lines. Visibility nests: in the first case
    // three of the four rectangles are filled; in the second the inner On section cannot show
    // anything inside Off, and the rectangle after the inner EMC is still hidden, so only the last
    // one is filled. Actual text starts before its bmc line and ends before its emc line.
    const std::vector<Case> cases = {
        { "hidden inside visible", "/OC /On BDC" + f + "/OC /Off BDC" + f + "EMC" + f + "EMC" + f, { "bmc OC OCG", "fill", "bmc OC OCG", "emc", "fill", "emc", "fill" } },
        { "visible inside hidden", "/OC /Off BDC /OC /On BDC" + f + "EMC" + f + "EMC" + f, { "bmc OC OCG", "bmc OC OCG", "emc", "emc", "fill" } },
        { "membership dictionary", "/OC /OffMember BDC" + f + "EMC" + f, { "bmc OC OCMD", "emc", "fill" } },
        { "any tag starting with OC", "/OCX /Off BDC" + f + "EMC" + f, { "bmc OCX OCG", "emc", "fill" } },
        { "plain section", "/Span << /MCID 2 >> BDC" + f + "EMC /Artifact BMC" + f + "EMC", { "bmc Span MCID 2", "fill", "emc", "bmc Artifact none", "fill", "emc" } },
        { "actual text", "/Span << /ActualText (fi) >> BDC" + f + "EMC", { "actualText fi", "bmc Span dict", "fill", "endActualText", "emc" } },
        { "marked points", "/Tag MP /Tag << /MCID 1 >> DP /Tag /On DP", { "mp Tag", "mp Tag MCID 1", "mp Tag" } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        OcPage page;
        XTraceDev dev;
        ErrorCapture errors;
        EXPECT_EQ(page.run(c.content, dev), c.expected);
        EXPECT_TRUE(errors.empty()) << (errors.empty() ? "" : errors.records()[0].text);
    }
}

TEST_F(GfxMarkedContentTest, FaultyOptionalContentSectionsStayBalancedAndVisible)
{
    struct Case
    {
        std::string content;
        std::string message;
        ErrorCategory category;
        Lines expected;
    };
    // When the group cannot be determined, the section counts as visible and its EMC still closes
    // it, so the fill appears between a bmc and an emc. An EMC with nothing open is only a warning
    // and sends no emc line.
    const std::vector<Case> cases = {
        { "/OC BMC 0 0 1 1 re f EMC", "insufficient arguments for Marked Content", syntaxError, { "bmc OC none", "fill", "emc" } },
        { "/OC /Missing BDC 0 0 1 1 re f EMC", "DID NOT find Missing", syntaxError, { "bmc OC none", "fill", "emc" } },
        { "/OC << /Type /OCG >> BDC 0 0 1 1 re f EMC", "Unexpected MC Type: 7", syntaxError, { "bmc OC OCG", "fill", "emc" } },
        { "EMC 0 0 1 1 re f", "Mismatched EMC operator", syntaxWarning, { "fill" } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.content);
        OcPage page;
        XTraceDev dev;
        ErrorCapture errors;
        EXPECT_EQ(page.run(c.content, dev), c.expected);
        EXPECT_TRUE(errors.contains(c.category, c.message));
    }
}

TEST_F(GfxMarkedContentTest, WithoutOptionalContentOCSectionsArePlain)
{
    XDoc doc;
    // The group exists, but setOff is not called to list it; the OC section then behaves like any
    // other tag.
    const int group = doc.addGroup("g");
    doc.open("<< /Properties << /G " + ref(group) + " >> >>", "/OC /G BDC 0 0 1 1 re f EMC");
    XTraceDev dev;
    doc.run(dev);
    EXPECT_EQ(dev.only(sectionLines), (Lines { "bmc OC OCG", "fill", "emc" }));
}

TEST_F(GfxMarkedContentTest, HiddenContentStillCountsAndKeepsOperators)
{
    OcPage page;
    XTraceDev dev;
    // Must be set before the run, as it decides whether hidden forms are executed; the second
    // device below leaves it unset.
    dev.countsChars = true;
    const int form = page.doc.addStream("/Subtype /Form /BBox [0 0 1 1]", "0 0 1 1 re f");
    const int image = page.doc.addStream("/Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceGray", "x");
    const Lines lines = page.run("/OC /Off BDC /F Do /I Do BI /W 1 /H 1 /BPC 8 /CS /G ID x EI 0 0 1 1 re f EMC 0 0 1 1 re f", dev,
                                 "/XObject << /F " + ref(form) + " /I " + ref(image) + " >>");
    // Of three rectangles, in the form, in the hidden section and after it, only the last is
    // filled.
    EXPECT_EQ(lines, (Lines { "bmc OC OCG", "emc", "fill" }));
    // The counting device sees the hidden form run; images are skipped.
    EXPECT_EQ(dev.only({ "beginForm", "endForm", "image" }), (Lines { "beginForm " + std::to_string(form), "endForm " + std::to_string(form) }));
    // The same hidden form on a device that does not count characters: it is not run at all.
    XTraceDev plain;
    page.run("/OC /Off BDC /F Do EMC", plain, "/XObject << /F " + ref(form) + " >>");
    EXPECT_EQ(plain.count("beginForm"), 0u);
}

TEST_F(GfxMarkedContentTest, CompatibilitySectionsAndType3Metrics)
{
    XDoc doc;
    // The first foo stands between BX and EX and is ignored silently; the second is reported. The
    // surplus EX gives no message and does not start ignoring again, as bar is still reported. EI
    // without an image is the third record.
    doc.open("", "BX foo EX foo EX bar 1 2 d0 1 2 3 4 5 6 d1 EI");
    XTraceDev dev;
    ErrorCapture errors;
    doc.run(dev);
    EXPECT_EQ(dev.only({ "d0", "d1" }), (Lines { "d0 1 2", "d1 1 2 3 4 5 6" }));
    const auto records = errors.records();
    // An assertion, since the lines below index the records.
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].text, "Unknown operator 'foo'");
    EXPECT_EQ(records[1].text, "Unknown operator 'bar'");
    EXPECT_EQ(records[2].text, "Got 'EI' operator");
    EXPECT_EQ(records[2].category, internalError);
}
