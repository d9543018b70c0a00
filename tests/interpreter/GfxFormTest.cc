/*
 * Checks how the interpreter runs form XObjects, transparency groups, soft masks and PostScript
 * XObjects, and how it draws annotation appearances and borders. A typical test adds objects to an
 * XDoc, opens it with page resources and content, runs it onto an XTraceDev and compares the
 * recorded lines, narrowed to the kinds of interest. An ErrorCapture alive during the run collects
 * the reported messages. Many expectations are about nesting: begin and end calls, and saves and
 * restores, must pair up even when the content is malformed, recursive or aborted. The annotation
 * tests call Gfx::drawAnnot directly instead of going through page content.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "annotations/AnnotBorder.h"
#include "annotations/AnnotColor.h"
#include "document/Page.h"
#include "interpreter/Gfx.h"
#include "syntax/Array.h"
#include "syntax/Dict.h"
#include "syntax/XRef.h"
#include "tests/interpreter/MemoryProbe.h"
#include "tests/interpreter/XObjectTestHelpers.h"
#include "tests/support/ErrorCapture.h"
#include "tests/support/VtableSlot.h"

using Lines = std::vector<std::string>;

namespace {

std::string ref(int num)
{
    return std::to_string(num) + " 0 R";
}

// The 10 by 10 box is what the expected clips and group boxes in the tests come from. There is no
// FormType here, which the interpreter accepts without a message.
std::string formEntries(const std::string &extra = "")
{
    return "/Type /XObject /Subtype /Form /BBox [0 0 10 10] " + extra;
}

}

class GfxFormTest : public XObjectTest
{
};

// The box is carried through the form matrix to give the clip: with [2 0 0 2 10 10] the corner
// 10,10 becomes 2 * 10 + 10 = 30 on both axes, hence "clip 10,10 30,30".
TEST_F(GfxFormTest, FormMatrixAndBoxPlaceTheClip)
{
    struct Case
    {
        std::string matrix;
        std::string expectedCTM;
        std::string expectedClip;
    };
    const std::vector<Case> cases = {
        { "/Matrix [2 0 0 2 10 10]", "cm 2 0 0 2 10 10", "clip 10,10 30,30" },
        // Missing elements count as 0: no translation.
        { "/Matrix [2 0 0 2]", "cm 2 0 0 2 0 0", "clip 0,0 20,20" },
        { "", "cm 1 0 0 1 0 0", "clip 0,0 10,10" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.matrix);
        XDoc doc;
        const int form = doc.addStream(formEntries(c.matrix), "0 0 1 1 re f");
        doc.open("<< /XObject << /F " + ref(form) + " >> >>", "/F Do");
        XTraceDev dev;
        doc.run(dev);
        // The form's content has no q or Q, so the pair seen here is the interpreter's own bracket
        // around the form. The matrix must come before the clip, because the box is given in form
        // space.
        EXPECT_EQ(dev.only({ "beginForm", "endForm", "cm", "clip", "fill", "q", "Q" }),
                  (Lines { "beginForm " + std::to_string(form), "q", c.expectedCTM, c.expectedClip, "fill", "Q", "endForm " + std::to_string(form) }));
    }
}

TEST_F(GfxFormTest, BadFormDictionaries)
{
    struct Case
    {
        std::string entries;
        std::string message;
        bool drawn;
    };
    // Only the unknown FormType is reported and drawn all the same. A bad box or subtype is
    // reported and the form is skipped.
    const std::vector<Case> cases = {
        { "/Subtype /Form /BBox 5", "Bad form bounding box", false },
        { "/Subtype /Form /BBox [0 0 (x) 10]", "Bad form bounding box value", false },
        { "/Subtype /Form /BBox [0 0 10]", "Bad form bounding box value", false },
        { "/Subtype /Form /FormType 2 /BBox [0 0 10 10]", "Unknown form type", true },
        { "/Subtype /Picture /BBox [0 0 10 10]", "Unknown XObject subtype 'Picture'", false },
        { "/BBox [0 0 10 10]", "XObject subtype is missing or wrong type", false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.entries);
        XDoc doc;
        const int form = doc.addStream(c.entries, "0 0 1 1 re f");
        doc.open("<< /XObject << /F " + ref(form) + " >> >>", "/F Do");
        XTraceDev dev;
        // A new capture for each case keeps a message from an earlier case from satisfying this
        // one.
        ErrorCapture errors;
        doc.run(dev);
        EXPECT_TRUE(errors.contains(syntaxError, c.message));
        EXPECT_EQ(dev.count("fill"), c.drawn ? 1u : 0u);
    }
    // A plain dictionary with the right subtype is still no XObject: it has no stream to run.
    XDoc doc;
    const int notStream = doc.add("<< /Subtype /Form >>");
    doc.open("<< /XObject << /F " + ref(notStream) + " >> >>", "/F Do");
    XTraceDev dev;
    ErrorCapture errors;
    doc.run(dev);
    EXPECT_TRUE(errors.contains(syntaxError, "XObject 'F' is wrong type"));
}

// The inner Do is dropped silently, hence no errors. The second Do on the page runs the form
// again, so the guard covers only forms being drawn at that moment, not all forms seen before.
TEST_F(GfxFormTest, SelfReferencingFormIsDrawnOnceEachTime)
{
    XDoc doc;
    // The number is taken before the form is added, so that its own resources can refer to it.
    const int form = doc.nextNumber();
    doc.addStream(formEntries("/Resources << /XObject << /F " + ref(form) + " >> >>"), "0 0 1 1 re f /F Do");
    doc.open("<< /XObject << /F " + ref(form) + " >> >>", "/F Do /F Do");
    XTraceDev dev;
    ErrorCapture errors;
    doc.run(dev);
    const std::string n = std::to_string(form);
    EXPECT_EQ(dev.only({ "beginForm", "endForm", "fill" }), (Lines { "beginForm " + n, "fill", "endForm " + n, "beginForm " + n, "fill", "endForm " + n }));
    EXPECT_TRUE(errors.empty());
}

// When the device takes the form over, drawForm replaces beginForm and the content is not run, so
// no fill appears.
TEST_F(GfxFormTest, DeviceThatDrawsFormsItself)
{
    XDoc doc;
    const int form = doc.addStream(formEntries(), "0 0 1 1 re f");
    doc.open("<< /XObject << /F " + ref(form) + " >> >>", "/F Do");
    XTraceDev dev;
    dev.formsItself = true;
    doc.run(dev);
    EXPECT_EQ(dev.only({ "beginForm", "drawForm", "fill" }), (Lines { "drawForm " + std::to_string(form) }));
}

TEST_F(GfxFormTest, TenThousandNestedFormsStopAtTheDepthLimit)
{
    XDoc doc;
    const int count = 10000;
    // The forms are added one after another and get consecutive numbers, so form i can name form i
    // + 1 before that one exists.
    const int first = doc.nextNumber();
    for (int i = 0; i < count; ++i) {
        const std::string next = i + 1 < count ? "/Resources << /XObject << /N " + ref(first + i + 1) + " >> >>" : "";
        doc.addStream(formEntries(next), i + 1 < count ? "q 0 0 1 1 re f /N Do Q" : "0 0 1 1 re f");
    }
    doc.open("<< /XObject << /N " + ref(first) + " >> >>", "/N Do 0 0 1 1 re f");
    XTraceDev dev;
    ErrorCapture errors;
    doc.run(dev);
    // Forms 1 to 100 run; the 101st is entered but runs nothing.
    EXPECT_EQ(dev.count("beginForm"), 101u);
    EXPECT_EQ(dev.count("endForm"), 101u);
    // One fill from each of the 100 forms that run, plus the page's own after Do, which shows that
    // the page goes on once the limit has been met.
    EXPECT_EQ(dev.count("fill"), 101u);
    // Each running form has a save open while it draws the next, so stopping at the limit must
    // still unwind all of them.
    EXPECT_EQ(dev.count("q"), dev.count("Q"));
}

namespace {

// Samples the live heap at every fill, one fill per nesting level.
class HeapSamplingDev : public XTraceDev
{
public:
    std::vector<size_t> samples;
    // Does not call the base class, so fills add no trace lines that would themselves grow the
    // heap between samples.
    void fill(GfxState *) override { samples.push_back(MemoryProbe::allocatedBytes()); }
};

}

TEST_F(GfxFormTest, NestedFormsAndGroupsCostLittleMemoryPerLevel)
{
    XDoc doc;
    // As deep as forms still run according to the depth limit test above, so every level yields a
    // sample.
    const int levels = 100;
    const int first = doc.nextNumber();
    for (int i = 0; i < levels; ++i) {
        const std::string next = i + 1 < levels ? "/XObject << /N " + ref(first + i + 1) + " >>" : "";
        // /I true makes each form a real group whatever the device answers, as the table in
        // TransparencyGroupDecision shows. The fill comes before the nested Do, so each sample is
        // taken with all outer levels still live.
        doc.addStream(formEntries("/Group << /S /Transparency /I true >> /Resources << " + next + " >>"), "0 0 1 1 re f /N Do");
    }
    doc.open("<< /XObject << /N " + ref(first) + " >> >>", "/N Do");
    HeapSamplingDev dev;
    doc.run(dev);
    // Must stop the test on failure: front() and back() below need a sample to read.
    ASSERT_EQ(dev.samples.size(), static_cast<size_t>(levels));
    // 100 samples span 99 steps, and subtracting the first removes the cost of the document
    // itself. Growth from 1,000,000 to 1,990,000 bytes would give 10,000 per level.
    const double perLevel = (static_cast<double>(dev.samples.back()) - static_cast<double>(dev.samples.front())) / (levels - 1);
    std::printf("live heap per nesting level: %.0f bytes\n", perLevel);
    EXPECT_LT(perLevel, 64 * 1024);
}

namespace {

// State handed to abortAfter through the callback's void pointer; it has to outlive the run.
struct AbortCounter
{
    int calls = 0;
    int answerTrueAt = 0;
};

// Answers false until call number answerTrueAt and true from then on: with 200, the first 199
// calls return false. The answer stays true, so a later check cannot restart the work.
bool abortAfter(void *data)
{
    auto *counter = static_cast<AbortCounter *>(data);
    return ++counter->calls >= counter->answerTrueAt;
}

}

// Each of the first 29 forms draws the next one twice, so the last would be drawn 2^29 =
// 536,870,912 times and all forms together run 2^30 - 1 times. The nesting is only 30 deep and no
// form contains itself, so neither the depth limit nor the recursion guard ends this; the abort
// check has to.
TEST_F(GfxFormTest, FormGraphOfTwoToTheThirtyDrawsEndsAtTheAbortCheck)
{
    XDoc doc;
    const int levels = 30;
    const int first = doc.nextNumber();
    for (int i = 0; i < levels; ++i) {
        if (i + 1 < levels) {
            doc.addStream(formEntries("/Resources << /XObject << /N " + ref(first + i + 1) + " >> >>"), "/N Do /N Do");
        } else {
            doc.addStream(formEntries(), "0 0 1 1 re f");
        }
    }
    doc.open("<< /XObject << /N " + ref(first) + " >> >>", "/N Do");
    XTraceDev dev;
    AbortCounter counter;
    counter.answerTrueAt = 200;
    doc.run(dev, abortAfter, &counter);
    EXPECT_GE(counter.calls, 200);
    // A loose bound: it only shows that the run ended early, not after how many draws.
    EXPECT_LT(dev.count("fill"), 10000u);
    // An aborted run must still close each form and each save it opened.
    EXPECT_EQ(dev.count("beginForm"), dev.count("endForm"));
    EXPECT_EQ(dev.count("q"), dev.count("Q"));
}

// Marked-content sections belong to the stream that opens them. The first form leaves a hidden
// section open, and the second tries to close one that the page opened.
TEST_F(GfxFormTest, SectionsOpenedInAFormCloseWithIt)
{
    XDoc doc;
    const int off = doc.addGroup("off");
    doc.setOff({ off }, { off });
    const int opener = doc.addStream(formEntries("/Resources << /Properties << /Off " + ref(off) + " >> >>"), "/OC /Off BDC 0 0 1 1 re f");
    const int closer = doc.addStream(formEntries(), "EMC EMC 0 0 1 1 re f");
    doc.open("<< /XObject << /Open " + ref(opener) + " /Close " + ref(closer) + " >> >>", "/Open Do 0 0 1 1 re f /P << /MCID 3 >> BDC /Close Do 0 0 1 1 re f EMC");
    XTraceDev dev;
    ErrorCapture errors;
    doc.run(dev);
    const std::string o = std::to_string(opener), c = std::to_string(closer);
    // The opener's own fill is missing because its section is off, and the emc before its endForm
    // is the interpreter closing that section. The page's next fill is therefore visible. The last
    // emc comes from the page's EMC, since the closer could not end section P.
    EXPECT_EQ(dev.only({ "beginForm", "endForm", "fill", "bmc", "emc" }),
              (Lines { "beginForm " + o, "bmc OC OCG", "emc", "endForm " + o, "fill", "bmc P MCID 3", "beginForm " + c, "fill", "endForm " + c, "fill", "emc" }));
    // One warning for each EMC in the closer, and none for the section the opener left open.
    EXPECT_EQ(errors.count(), 2u);
    EXPECT_TRUE(errors.contains(syntaxWarning, "Mismatched EMC operator"));
}

// A form whose /OC group is off hides everything inside it, however its own sections are balanced.
TEST_F(GfxFormTest, HiddenFormIsAHidingLevel)
{
    XDoc doc;
    const int off = doc.addGroup("off");
    doc.setOff({ off }, { off });
    // The second EMC has no matching BDC. It must not end the hiding, or the last fill would show.
    const int form = doc.addStream(formEntries("/OC " + ref(off)), "/P << /MCID 0 >> BDC 0 0 1 1 re f EMC EMC 0 0 1 1 re f");
    const int badBox = doc.addStream("/Subtype /Form /BBox [0 0 (x) 1] /OC " + ref(off), "0 0 1 1 re f");
    doc.open("<< /XObject << /F " + ref(form) + " /B " + ref(badBox) + " >> >>", "/F Do /B Do 0 0 1 1 re f");
    {
        // A device that counts characters runs the form hidden, all of it.
        XTraceDev dev;
        dev.countsChars = true;
        doc.run(dev);
        // Marked-content calls still reach the device while painting is held back, and the form
        // with the unusable box gets its begin and end calls as well. The single fill is the
        // page's own.
        EXPECT_EQ(dev.only({ "beginForm", "endForm", "fill", "bmc", "emc" }),
                  (Lines { "beginForm " + std::to_string(form), "bmc P MCID 0", "emc", "endForm " + std::to_string(form), "beginForm " + std::to_string(badBox), "endForm " + std::to_string(badBox), "fill" }));
    }
    {
        XTraceDev dev;
        doc.run(dev);
        EXPECT_EQ(dev.only({ "fill", "bmc", "emc" }), (Lines { "fill" }));
    }
}

// The first form leaves two saves open and the second restores twice without saving. Neither may
// touch the save that the page holds around both of them.
TEST_F(GfxFormTest, FormWithUnbalancedSavesLeavesTheCallerAlone)
{
    XDoc doc;
    const int more = doc.addStream(formEntries(), "q q 2 w 0 0 1 1 re f");
    const int fewer = doc.addStream(formEntries(), "Q Q 0 0 1 1 re f");
    doc.open("<< /XObject << /A " + ref(more) + " /B " + ref(fewer) + " >> >>", "q /A Do /B Do Q 0 0 1 1 re f");
    XTraceDev dev;
    ErrorCapture errors;
    doc.run(dev);
    EXPECT_EQ(dev.count("q"), dev.count("Q"));
    // One fill from each form and one from the page after its own Q.
    EXPECT_EQ(dev.count("fill"), 3u);
    EXPECT_TRUE(errors.contains(syntaxError, "Restoring state when no valid states to pop"));
}

// A form with a /Group entry is painted as a group only when there is a reason: the device asks
// for it, the group is isolated, or the form's resources list a graphics state that needs one.
TEST_F(GfxFormTest, TransparencyGroupDecision)
{
    struct Case
    {
        std::string group;
        std::string resources;
        bool deviceSays;
        bool isGroup;
    };
    // The content never uses gs, so listing the state in the resources is enough. An opacity of
    // 1.5 is out of range and does not count, and neither do Normal and /None. With a subtype
    // other than Transparency, even /I true and a willing device give no group.
    const std::vector<Case> cases = {
        { "<< /S /Transparency >>", "", false, false },
        { "<< /S /Transparency >>", "", true, true },
        { "<< /S /Transparency /I true >>", "", false, true },
        { "<< /S /Transparency >>", "/ExtGState << /G << /ca 0.5 >> >>", false, true },
        { "<< /S /Transparency >>", "/ExtGState << /G << /ca 1.5 >> >>", false, false },
        { "<< /S /Transparency >>", "/ExtGState << /G << /BM /Multiply >> >>", false, true },
        { "<< /S /Transparency >>", "/ExtGState << /G << /BM /Normal /SMask /None >> >>", false, false },
        { "<< /S /Transparency >>", "/ExtGState << /G << /SMask << /S /Alpha >> >> >>", false, true },
        { "<< /S /Transparency >>", "/ExtGState << /G << /AIS true >> >>", false, true },
        { "<< /S /Other /I true >>", "", true, false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.group + " " + c.resources);
        XDoc doc;
        const int form = doc.addStream(formEntries("/Group " + c.group + " /Resources << " + c.resources + " >>"), "0 0 1 1 re f");
        doc.open("<< /XObject << /F " + ref(form) + " >> >>", "/F Do");
        XTraceDev dev;
        dev.groupAnswer = c.deviceSays;
        doc.run(dev);
        EXPECT_EQ(dev.count("beginGroup"), c.isGroup ? 1u : 0u);
        // Each group begun must also be painted, or its content would be lost.
        EXPECT_EQ(dev.count("paintGroup"), c.isGroup ? 1u : 0u);
    }
}

// The page's blend mode and opacity apply once, to the finished group. If the content inside kept
// ca 0.5 as well, the fill would end up at 0.5 * 0.5 = 0.25.
TEST_F(GfxFormTest, GroupStartsFromNormalBlendAndFullOpacity)
{
    XDoc doc;
    const int form = doc.addStream(formEntries("/Group << /S /Transparency /I true /CS /DeviceRGB >>"), "0 0 1 1 re f");
    doc.open("<< /XObject << /F " + ref(form) + " >> /ExtGState << /T << /BM /Multiply /ca 0.5 >> >> >>", "/T gs /F Do");
    XTraceDev dev;
    doc.run(dev);
    // beginGroup shows the reset state (bm=0 ca=1), and paintGroup shows the page's values back in
    // force (bm=1 ca=0.5).
    EXPECT_EQ(dev.only({ "beginGroup", "endGroup", "paintGroup", "clearSoftMask", "fill" }),
              (Lines { "clearSoftMask", "beginGroup 0,0 10,10 cs=3 isolated=1 knockout=0 softMask=0 bm=0 ca=1", "fill", "endGroup", "paintGroup bm=1 ca=0.5" }));
}

// The group's own content selects a graphics state whose mask is that same group. The inner
// request is refused with a message while the outer one completes.
TEST_F(GfxFormTest, SoftMaskGroupThatSetsItselfIsRefused)
{
    XDoc doc;
    const int group = doc.nextNumber();
    const std::string gs = "/ExtGState << /M << /SMask << /S /Luminosity /G " + ref(group) + " >> >> >>";
    doc.addStream(formEntries("/Group << /S /Transparency >> /Resources << " + gs + " >>"), "/M gs 0 0 1 1 re f");
    doc.open("<< " + gs + " >>", "/M gs 0 0 1 1 re f");
    XTraceDev dev;
    ErrorCapture errors;
    doc.run(dev);
    // The first fill is the mask's content, which goes on after the refusal; the second is the
    // page's, painted after setSoftMask.
    EXPECT_EQ(dev.only({ "beginGroup", "endGroup", "setSoftMask", "fill" }), (Lines { "beginGroup 0,0 10,10 cs=none isolated=0 knockout=0 softMask=1 bm=0 ca=1", "fill", "endGroup", "setSoftMask alpha=0", "fill" }));
    EXPECT_TRUE(errors.contains(syntaxError, "Invalid soft mask in ExtGState - missing group"));
}

// A box with a name among its numbers gives the mask no area, so the error is reported and no mask
// is set.
TEST_F(GfxFormTest, SoftMaskWithBadBox)
{
    XDoc doc;
    const int group = doc.addStream("/Subtype /Form /BBox [0 /x 1 1] /Group << /S /Transparency >>", "0 0 1 1 re f");
    doc.open("<< /ExtGState << /M << /SMask << /S /Alpha /G " + ref(group) + " >> >> >> >>", "/M gs");
    XTraceDev dev;
    ErrorCapture errors;
    doc.run(dev);
    EXPECT_TRUE(errors.contains(syntaxError, "Bad form bounding box (non number)"));
    EXPECT_EQ(dev.count("setSoftMask"), 0u);
}

TEST_F(GfxFormTest, PostScriptXObjects)
{
    XDoc doc;
    const int level1 = doc.addStream("", "1 pop");
    // /Level1 refers to a second stream, and the traced line shows that it reaches the device with
    // the XObject.
    const int ps = doc.addStream("/Subtype /PS /Level1 " + ref(level1), "2 pop");
    doc.open("<< /XObject << /P " + ref(ps) + " >> >>", "/P Do");
    XTraceDev dev;
    doc.run(dev);
    EXPECT_EQ(dev.only({ "psXObject" }), (Lines { "psXObject level1=yes" }));
}

class GfxAnnotTest : public XObjectTest
{
protected:
    // Draws one appearance (or none: appearanceId 0) through the page's interpreter.
    Lines draw(XDoc &doc, int appearanceId, AnnotBorder *border, AnnotColor *color, double x0, double y0, double x1, double y1, int rotate = 0)
    {
        XTraceDev dev;
        Page *page = doc.doc()->getPage(1);
        Gfx gfx(doc.doc(), &dev, 1, page->getResourceDict(), 72, 72, page->getMediaBox(), nullptr, 0, nullptr, nullptr);
        // Drops the lines recorded while the Gfx was being set up, so the expectations hold only
        // what drawAnnot causes.
        dev.lines.clear();
        // A null object stands for an annotation without an appearance, which leaves just the
        // border to draw.
        Object appearance = appearanceId ? doc.doc()->getXRef()->fetch(appearanceId, 0) : Object::null();
        gfx.drawAnnot(&appearance, border, color, x0, y0, x1, y1, rotate);
        // The result is taken before gfx is destroyed, so calls made during its teardown are not
        // in it.
        return dev.only({ "cm", "fill", "stroke", "w ", "dash", "strokeColor" });
    }
};

TEST_F(GfxAnnotTest, AppearanceIsFittedIntoTheRectangle)
{
    XDoc doc;
    const int wide = doc.addStream("/BBox [0 0 100 50]", "0 0 1 1 re f");
    const int thin = doc.addStream("/BBox [0 0 0 50]", "0 0 1 1 re f");
    const int badMatrix = doc.addStream("/BBox [0 0 1 1] /Matrix [1 0 0 1 0 /x]", "0 0 1 1 re f");
    doc.open("", "");
    ErrorCapture errors;
    // The rectangle is 50 by 25 and the box 100 by 50, so both scales are 0.5, and the origin
    // moves to 10,10.
    EXPECT_EQ(draw(doc, wide, nullptr, nullptr, 10, 10, 60, 35), (Lines { "cm 0.5 0 0 0.5 10 10", "fill" }));
    // A box without width cannot be scaled to fit, so x keeps the scale 1 while y still gets 25 /
    // 50 = 0.5.
    EXPECT_EQ(draw(doc, thin, nullptr, nullptr, 10, 10, 60, 35), (Lines { "cm 1 0 0 0.5 10 10", "fill" }));
    // A rectangle without width draws nothing at all.
    EXPECT_EQ(draw(doc, wide, nullptr, nullptr, 10, 10, 10, 35), Lines {});
    // The first matrix turns the appearance clockwise about the rectangle's upper left corner:
    // 0,50 maps to 50 - 50, 0 + 50 and so stays in place. The fit follows as a separate matrix,
    // here the identity.
    EXPECT_EQ(draw(doc, wide, nullptr, nullptr, 0, 0, 100, 50, 90), (Lines { "cm 0 -1 1 0 -50 50", "cm 1 0 0 1 0 0", "fill" }));
    AnnotBorderArray border;
    // A bad matrix gives up the whole annotation: the border passed along is not drawn either.
    EXPECT_EQ(draw(doc, badMatrix, &border, nullptr, 0, 0, 10, 10), Lines {});
    EXPECT_TRUE(errors.contains(syntaxError, "Bad form matrix"));
}

TEST_F(GfxAnnotTest, Borders)
{
    XDoc doc;
    const int dictNum = doc.add("<< /W 2 /S /U >>");
    const int dashedNum = doc.add("<< /W 1 /S /D /D [3 2] >>");
    const int emptyDashNum = doc.add("<< /W 1 /S /D /D [] >>");
    doc.open("", "");
    XRef *xref = doc.doc()->getXRef();
    Object underlineDict = xref->fetch(dictNum, 0);
    Object dashedDict = xref->fetch(dashedNum, 0);
    Object emptyDashDict = xref->fetch(emptyDashNum, 0);
    AnnotBorderBS underline(underlineDict.getDict());
    AnnotBorderBS dashed(dashedDict.getDict());
    AnnotBorderBS emptyDash(emptyDashDict.getDict());
    AnnotColor red(1, 0, 0), cmyk(0, 0, 0, 1), transparent;
    const std::string square = "stroke [0,0 10,0 10,10 0,10 0,0 closed]";

    // Style U strokes only the bottom edge. Colour components are traced in fixed point, where
    // 65536 stands for 1.
    EXPECT_EQ(draw(doc, 0, &underline, &red, 0, 0, 10, 10), (Lines { "strokeColor 65536 0 0", "w 2", "stroke [0,0 10,0]" }));
    // Without a colour the border is black.
    EXPECT_EQ(draw(doc, 0, &dashed, nullptr, 0, 0, 10, 10), (Lines { "strokeColor 0 0 0", "w 1", "dash 3 2 phase 0", square }));
    // An empty dash array sends no dash line to the device, so the square is stroked solid.
    EXPECT_EQ(draw(doc, 0, &emptyDash, nullptr, 0, 0, 10, 10), (Lines { "strokeColor 0 0 0", "w 1", square }));
    // A transparent colour suppresses the border entirely, whatever its width.
    EXPECT_EQ(draw(doc, 0, &underline, &transparent, 0, 0, 10, 10), Lines {});
    ErrorCapture errors;
    // A CMYK colour is reported as unsupported, and the border is still drawn, in black.
    EXPECT_EQ(draw(doc, 0, &underline, &cmyk, 0, 0, 10, 10), (Lines { "strokeColor 0 0 0", "w 2", "stroke [0,0 10,0]" }));
    EXPECT_TRUE(errors.contains(unimplementedFeature, "AnnotColor different than RGB and Transparent not supported"));
}

TEST_F(GfxAnnotTest, BorderArraysAndDashes)
{
    struct Case
    {
        std::string array;
        double width;
        std::vector<double> dash;
        AnnotBorder::AnnotBorderLineStyle style;
    };
    // One bad element spoils the whole border, not just its own value: a negative dash, a number
    // in place of the dash array, a string or a missing width all give width 0, no dashes and the
    // solid style.
    const std::vector<Case> cases = {
        { "[0 0 2]", 2, {}, AnnotBorder::borderSolid },
        { "[0 0 2 [3 1]]", 2, { 3, 1 }, AnnotBorder::borderDashed },
        { "[0 0 2 [3 -1]]", 0, {}, AnnotBorder::borderSolid },
        { "[0 0 2 5]", 0, {}, AnnotBorder::borderSolid },
        { "[0 (x) 2]", 0, {}, AnnotBorder::borderSolid },
        { "[0 0]", 0, {}, AnnotBorder::borderSolid },
        // Only ten elements are read; the rest of the pattern stays 0.
        { "[0 0 2 [1 1 1 1 1 1 1 1 1 1 7 7]]", 2, { 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0 }, AnnotBorder::borderDashed },
    };
    XDoc doc;
    std::vector<int> nums;
    for (const Case &c : cases) {
        // The arrays must be in the document before open, so their numbers are kept here and the
        // objects fetched by number below.
        nums.push_back(doc.add(c.array));
    }
    doc.open("", "");
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].array);
        Object array = doc.doc()->getXRef()->fetch(nums[i], 0);
        AnnotBorderArray border(array.getArray());
        EXPECT_EQ(border.lineWidth(), cases[i].width);
        EXPECT_EQ(border.dashPattern(), cases[i].dash);
        EXPECT_EQ(border.lineStyle(), cases[i].style);
        // The copy comes back through the base class pointer, so this also checks that it still
        // carries the values read from the array.
        std::unique_ptr<AnnotBorder> copy = border.copy();
        EXPECT_EQ(copy->lineWidth(), border.lineWidth());
        EXPECT_EQ(copy->dashPattern(), border.dashPattern());
    }
}

// Pins the order of the virtual functions. A new one declared before lineWidth, for example, would
// move that from slot 4 to 5 and shift all that follow, so additions belong after copy.
TEST(AnnotBorderLayoutTest, VirtualSlotsInTheSharedOrder)
{
    // Slots 0 and 1 are the destructor's two entries.
    EXPECT_EQ(slotOf(&AnnotBorder::assignWidth), 2);
    EXPECT_EQ(slotOf(&AnnotBorder::borderKind), 3);
    EXPECT_EQ(slotOf(&AnnotBorder::lineWidth), 4);
    EXPECT_EQ(slotOf(&AnnotBorder::dashPattern), 5);
    EXPECT_EQ(slotOf(&AnnotBorder::lineStyle), 6);
    EXPECT_EQ(slotOf(&AnnotBorder::writeToObject), 7);
    EXPECT_EQ(slotOf(&AnnotBorder::copy), 8);
}
