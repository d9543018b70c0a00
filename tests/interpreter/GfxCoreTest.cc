/*
 * Feeds short content streams to the interpreter and compares what a recording device saw, and
 * which errors were reported, with expected text. ContentDoc wraps the streams in an in-memory
 * document, displayPage interprets them, and CoreTraceDev notes each device call as a line. Tests
 * of operators compare the lines belonging to the content, while tests of page set-up and clean-up
 * look at the whole trace. FormPage and chain build pages whose forms draw further forms, to
 * exercise nesting limits, aborting and the separation between a form and its caller. Helpers that
 * end a run early count their calls through a pointer the test supplies.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "document/PDFDoc.h"
#include "document/Page.h"
#include "interpreter/Gfx.h"
#include "tests/interpreter/GfxCoreTestHelpers.h"
#include "tests/support/ErrorCapture.h"

namespace {

// Use a fresh one for each run: runPage replaces lines but appends to messages, and dev keeps what
// it has recorded.
struct PageRun
{
    std::vector<std::string> lines; // device calls of the content
    std::vector<std::string> messages;
    // Its trace also holds calls such as startPage and endPage, which lines leaves out.
    CoreTraceDev dev;
};

// Results go out through run because ASSERT_TRUE needs a function returning void. A failed
// assertion leaves only this function, so the caller carries on with empty lines and messages.
void runPage(PageRun &run, const std::vector<std::string> &streams, const std::string &resources = "<< >>", bool (*abortCheck)(void *) = nullptr, void *abortData = nullptr)
{
    ContentDoc content(streams, resources);
    ASSERT_TRUE(content.doc()->isOk());
    // Created after the document is built, so that messages holds what displaying the page reports
    // and not what opening the document does.
    ErrorCapture errors;
    content.doc()->displayPage(&run.dev, 1, 72, 72, 0, false, false, false, abortCheck, abortData);
    run.lines = run.dev.content();
    for (const auto &r : errors.records()) {
        run.messages.push_back(r.text);
    }
}

struct TraceCase
{
    // Becomes part of the test's name, so it must be unique in the table and contain only letters,
    // digits and underscores.
    const char *name;
    const char *content;
    std::vector<std::string> lines;
    std::vector<std::string> messages;
};

class GfxTraceTest : public ::testing::TestWithParam<TraceCase>
{
};

// Both vectors are compared whole, so an additional, missing or reordered call or message fails
// the case.
TEST_P(GfxTraceTest, MatchesGolden)
{
    const TraceCase &c = GetParam();
    PageRun run;
    runPage(run, { c.content });
    EXPECT_EQ(run.lines, c.lines);
    EXPECT_EQ(run.messages, c.messages);
}

// Colour components are recorded as the value times 65536: 0.5 gives 32768, and 1.5 gives 98304
// because it is not clamped. The number after a colour space update is 0 for gray, 2 for RGB and 4
// for CMYK. In paths, h marks a closed subpath. Operand errors differ in reach: a wrong type or
// too many operands skips one operator, too few abandons the rest of the content, and surplus
// leading operands of a fixed-count operator are dropped, so 10 20 30 m moves to 20,30.
const TraceCase traceCases[] = {
    { "LeadingExtraOperandIgnored", "10 20 30 m 40 50 l S", { "stroke  20,30 40,50" }, {} },
    { "TooFewAbandonsRest", "0 0 m 5 5 l S 1 m 7 w 0 0 m 9 9 l S", { "stroke  0,0 5,5" }, { "Too few (1) args to 'm' operator" } },
    { "TooManyForVariableCountSkipsOnly", "0.1 0.2 0.3 0.4 0.5 SC 2 w", { "updateLineWidth 2" }, { "Too many (5) args to 'SC' operator" } },
    { "NameThenNumberUsesNumber", "/N 3 w", { "updateLineWidth 3" }, {} },
    { "WrongTypeSkips", "(x) w 4 w", { "updateLineWidth 4" }, { "Arg #0 to 'w' operator is wrong type (string)" } },
    { "UnknownOperator", "foo 1 w", { "updateLineWidth 1" }, { "Unknown operator 'foo'" } },
    { "LeftoverOperands", "1 w 2 3", { "updateLineWidth 1" }, { "Leftover args in content stream" } },
    { "IntegerCheckRefusesReal", "1.5 J", {}, { "Arg #0 to 'J' operator is wrong type (real)" } },
    // The clip is applied after the painting, at the next path-ending operator.
    { "ClipAfterFill", "0 0 10 10 re W f", { "fill  0,0 10,0 10,10 0,10 0,0 h", "clip  0,0 10,0 10,10 0,10 0,0 h" }, {} },
    { "EOClipWithEndPath", "0 0 5 5 re W* n", { "eoClip  0,0 5,0 5,5 0,5 0,0 h" }, {} },
    { "ClipPendingOverEmptyPath", "W f 0 0 2 2 re f", { "fill  0,0 2,0 2,2 0,2 0,0 h", "clip  0,0 2,0 2,2 0,2 0,0 h" }, {} },
    { "MoveOnlyPaintsNothingButClips", "1 1 m W f", { "clip " }, {} },
    { "NoCurrentPoint", "5 5 l h 0 0 m h S", { "stroke  0,0 h" }, { "No current point in lineto", "No current point in closepath" } },
    { "CurveShorthands", "0 0 m 1 1 2 2 v 3 3 4 4 y S", { "stroke  0,0 0,0 1,1 2,2 3,3 4,4 4,4" }, {} },
    { "NegativeRectangle", "10 10 -5 -5 re S", { "stroke  10,10 5,10 5,5 10,5 10,10 h" }, {} },
    { "CloseStrokeCloses", "0 0 m 3 0 l 3 3 l s", { "stroke  0,0 3,0 3,3 0,0 h" }, {} },
    { "RestoreWithoutSave", "Q 1 w", { "updateLineWidth 1" }, { "Restoring state when no valid states to pop" } },
    { "RestoreResetsPendingClip", "q 0 0 1 1 re W Q n 1 w", { "saveState", "restoreState", "updateLineWidth 1" }, {} },
    { "GrayNotClamped", "1.5 g", { "updateFillColorSpace 0", "updateFillColor 98304 0 0 0" }, {} },
    { "ShortcutKeepsOtherComponents", "0.5 0.25 0.125 rg 1 g", { "updateFillColorSpace 2", "updateFillColor 32768 16384 8192 0", "updateFillColorSpace 0", "updateFillColor 65536 16384 8192 0" }, {} },
    { "ScCountMismatch", "0.1 0.2 0.3 sc", {}, { "Incorrect number of arguments in 'sc' command" } },
    { "ScnNewColour", "/DeviceRGB cs 0.5 1 0 scn", { "updateFillColorSpace 2", "updateFillColor 0 0 0 0", "updateFillColor 32768 65536 0 0" }, {} },
    { "BadColorSpace", "/Nope cs /Nope CS", {}, { "Bad color space 'Nope'", "Bad color space (fill)", "Bad color space 'Nope'", "Bad color space (stroke)" } },
    { "CmykInitialColour", "/DeviceCMYK CS", { "updateStrokeColorSpace 4", "updateStrokeColor 0 0 0 65536" }, {} },
    { "TooManyOperandsInBuffer", "0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24 25 26 27 28 29 30 31 32 33 scn", {}, { "Too many args in content stream", "Incorrect number of arguments in 'scn' command" } },
    { "DashFromArray", "[3 /x 2] 1 d", { "updateLineDash [ 3 0 2 ] 1" }, {} },
    { "FlatnessTruncated", "2.9 i -2.9 i", { "updateFlatness 2", "updateFlatness -2" }, {} },
    // Huge and overflowing operands reach the device unchanged and do not trap.
    { "HugeOperands",
      "1000000000000000000000000000000000000000000000000000000000000000000000000000000000000 i "
      "1000000000000000000000000000000000000000000000000000000000000000000000000000000000000 g",
      { "updateFlatness 2147483647", "updateFillColorSpace 0", "updateFillColor 2147483647 0 0 0" },
      {} },
};

INSTANTIATE_TEST_SUITE_P(Operators, GfxTraceTest, ::testing::ValuesIn(traceCases), [](const auto &info) { return std::string(info.param.name); });

// The second stream is well formed and would stroke 0,0 3,3 by itself; its absence shows that the
// streams of one page count as a single content when an operator lacks operands.
TEST(GfxCoreTest, TooFewSkipsLaterStreamsOfContentsArray)
{
    PageRun run;
    runPage(run, { "0 0 m 1 1 l S 2 l", "0 0 m 3 3 l S" });
    EXPECT_EQ(run.lines, (std::vector<std::string> { "stroke  0,0 1,1" }));
}

// Four q and no Q leave four states open across two streams. They must be restored before endPage,
// which has to remain the last call.
TEST(GfxCoreTest, SavesBalancedAtEndOfPage)
{
    PageRun run;
    runPage(run, { "q q 1 w q", "q" });
    EXPECT_EQ(run.dev.countOf("saveState"), run.dev.countOf("restoreState"));
    EXPECT_EQ(run.dev.trace.back(), "endPage");
}

TEST(GfxCoreTest, ProgressReportsEvery20000Units)
{
    std::string content;
    for (int i = 0; i < 40000; ++i) {
        content += "n\n";
    }
    PageRun run;
    runPage(run, { content });
    // After the 19999th and 39999th operator, then once at the end of the
    // page content (no annotations are drawn).
    EXPECT_EQ(run.dev.countOf("partialUpdate"), 3u);
}

// The data pointer must refer to an int that outlives the run; it counts how often the check was
// asked.
bool abortAlways(void *data)
{
    ++*static_cast<int *>(data);
    return true;
}

// The content has 101 operators, but the check is first asked after ten, and its first true ends
// the run, hence a single call. The state saved by q must still be restored.
TEST(GfxCoreTest, AbortCheckStopsAfterTenOperators)
{
    std::string content = "q ";
    for (int i = 0; i < 100; ++i) {
        content += "1 w ";
    }
    PageRun run;
    int calls = 0;
    runPage(run, { content }, "<< >>", abortAlways, &calls);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(std::count(run.lines.begin(), run.lines.end(), "updateLineWidth 1"), 9); // q is the first of the ten
    EXPECT_EQ(run.dev.countOf("saveState"), run.dev.countOf("restoreState"));
}

// The out-of-range ca of 7 reaches the device as 1, and the dash is set before the opacity
// although ca is written first. Width and dash are expected again at the end.
TEST(GfxCoreTest, ExtGStateKeys)
{
    PageRun run;
    runPage(run, { "/A gs /B gs /Missing gs" }, "<< /ExtGState << /A << /LW 2 /ca 7 /D [[4 2] 1] /SMask /None >> /B 5 >> >>");
    EXPECT_EQ(run.lines, (std::vector<std::string> { "updateLineWidth 2", "updateLineDash [ 4 2 ] 1", "updateFillOpacity 1", "clearSoftMask", "updateLineWidth 2", "updateLineDash [ 4 2 ] 1" }));
    // Guards the index below; further messages are allowed and not compared.
    ASSERT_GE(run.messages.size(), 1u);
    EXPECT_EQ(run.messages[0], "ExtGState 'B' is wrong type");
}

// With a three-component DefaultGray, g stays in gray (0) while G switches to RGB (2) and sets
// just the first component.
TEST(GfxCoreTest, DefaultGrayWithTooManyComponentsIgnoredByFillOnly)
{
    PageRun run;
    runPage(run, { "0.5 g 0.5 G" }, "<< /ColorSpace << /DefaultGray /DeviceRGB >> >>");
    EXPECT_EQ(run.lines, (std::vector<std::string> { "updateFillColorSpace 0", "updateFillColor 32768 0 0 0", "updateStrokeColorSpace 2", "updateStrokeColor 32768 0 0 0" }));
}

// The strict comparison rejects duplicates as well as misplaced names. Strings compare by
// character code, so capitals sort before small letters.
TEST(GfxCoreTest, OperatorTableSortedAndComplete)
{
    for (int i = 1; i < Gfx::numOps; ++i) {
        EXPECT_LT(std::string(Gfx::opTab[i - 1].name), std::string(Gfx::opTab[i].name));
    }
}

// Page display: the device sees the page CTM for the rotation and slice.
struct DisplayCase
{
    const char *name;
    int rotate;
    // All four are -1 to display the whole page.
    int sliceX, sliceY, sliceW, sliceH;
    std::string startPage;
};

class PageDisplayCtmTest : public ::testing::TestWithParam<DisplayCase>
{
};

TEST_P(PageDisplayCtmTest, StartPageCarriesCtm)
{
    const DisplayCase &c = GetParam();
    ContentDoc content({ "" });
    CoreTraceDev dev;
    content.doc()->displayPageSlice(&dev, 1, 144, 72, c.rotate, false, false, false, c.sliceX, c.sliceY, c.sliceW, c.sliceH);
    // The first line is the checkPageSlice call, so startPage is the second.
    ASSERT_GE(dev.trace.size(), 2u);
    EXPECT_EQ(dev.trace[1], c.startPage);
}

// At 144 by 72 dpi x is doubled and y is kept. The offsets of 200 come from a page 200 wide and
// 100 high: turned by 90, y becomes 200 - x; turned by -90, x becomes 200 - 2y. A rotation of 450
// equals 90, as 450 - 360 = 90. A slice at 20,10 shifts the origin by -20,-10, and its size does
// not enter the matrix. The comparison is textual, so -0 and 0 are different here.
const DisplayCase displayCases[] = {
    { "Whole", 0, -1, -1, -1, -1, "startPage 1 [2 0 0 1 -0 -0]" },
    { "Rotated90", 90, -1, -1, -1, -1, "startPage 1 [0 -1 2 0 -0 200]" },
    { "RotationWraps", 450, -1, -1, -1, -1, "startPage 1 [0 -1 2 0 -0 200]" },
    { "NegativeRotation", -90, -1, -1, -1, -1, "startPage 1 [0 1 -2 0 200 -0]" },
    { "Slice", 0, 20, 10, 100, 50, "startPage 1 [2 0 0 1 -20 -10]" },
};

INSTANTIATE_TEST_SUITE_P(Pages, PageDisplayCtmTest, ::testing::ValuesIn(displayCases), [](const auto &info) { return std::string(info.param.name); });

TEST(PageDisplayTest, RefusedSliceGetsNoOtherCall)
{
    ContentDoc content({ "0 0 1 1 re f" });
    CoreTraceDev dev;
    // Makes the device turn the page down, after which not even startPage or endPage may follow.
    dev.acceptSlice = false;
    content.doc()->displayPage(&dev, 1, 72, 72, 0, false, false, false);
    EXPECT_EQ(dev.trace, (std::vector<std::string> { "checkPageSlice" }));
}

TEST(PageDisplayTest, CopiedTableLeavesPageAlone)
{
    ContentDoc content({ "0 0 1 1 re f" }, "<< /ExtGState << /A << /LW 3 >> >> >>");
    PDFDoc *doc = content.doc();
    Page *page = doc->getPage(1);
    XRef *before = page->getXRef();
    CoreTraceDev plain, copied;
    doc->displayPage(&plain, 1, 72, 72, 0, false, false, false);
    // The final true requests the copied table. Afterwards the page must hold the same table
    // pointer as before, and the drawing must not differ.
    doc->displayPage(&copied, 1, 72, 72, 0, false, false, false, nullptr, nullptr, nullptr, nullptr, true);
    EXPECT_EQ(page->getXRef(), before);
    EXPECT_EQ(plain.trace, copied.trace);
}

TEST(PageDisplayTest, MissingPagesDrawNothing)
{
    ContentDoc content({ "" });
    CoreTraceDev dev;
    // Pages 0, 2 and 3 do not exist, so just page 1 starts. The reversed range below is empty and
    // leaves the count on the same device at 1.
    content.doc()->displayPages(&dev, 0, 3, 72, 72, 0, false, false, false);
    EXPECT_EQ(dev.countOf("startPage"), 1u);
    content.doc()->displayPages(&dev, 3, 1, 72, 72, 0, false, false, false);
    EXPECT_EQ(dev.countOf("startPage"), 1u);
}

TEST(PageDisplayTest, CropFlagClipsToCropBox)
{
    ContentDoc content({ "" });
    CoreTraceDev dev;
    content.doc()->displayPageSlice(&dev, 1, 72, 72, 0, true, true, false, 0, 0, 50, 50);
    EXPECT_EQ(dev.countOf("clip"), 1u);
    CoreTraceDev noCrop;
    content.doc()->displayPage(&noCrop, 1, 72, 72, 0, false, true, false);
    EXPECT_EQ(noCrop.countOf("clip"), 0u); // without a slice the crop flag is cleared
    // The device can ask for the crop clip itself. The count was 0 until here, so the clip found
    // next comes from this second display.
    noCrop.cropClip = true;
    content.doc()->displayPage(&noCrop, 1, 72, 72, 0, false, true, false);
    EXPECT_EQ(noCrop.countOf("clip"), 1u);
}

TEST(PageDisplayTest, DefaultCtmRotationCancels)
{
    // Rotation 90 on a page whose Rotate is 270 displays unrotated.
    ContentDoc content({ "" }, "<< >>", "/Rotate 270");
    Page *page = content.doc()->getPage(1);
    double ctm[6];
    page->getDefaultCTM(ctm, 72, 72, 90, false, false);
    // 270 + 90 is a full turn, and 72 dpi gives scale 1. Compared as numbers, -0 equals 0, unlike
    // in the traces above.
    EXPECT_EQ(std::vector<double>(ctm, ctm + 6), (std::vector<double> { 1, 0, 0, 1, 0, 0 }));
}

TEST(NestedGfxTest, StartsAtParentDepthAndSharesGuards)
{
    ContentDoc content({ "" });
    CoreTraceDev dev;
    PDFRectangle box(0, 0, 10, 10);
    Gfx page(content.doc(), &dev, 1, nullptr, 72, 72, &box, nullptr, 0, nullptr, nullptr);
    // Passing the parent makes the nested interpreter continue from its depth instead of starting
    // afresh. Declared after page, it is also destroyed before it.
    Gfx nested(content.doc(), &dev, nullptr, &box, nullptr, nullptr, nullptr, &page);
    EXPECT_EQ(nested.getNestingDepth(), page.getNestingDepth());
    EXPECT_EQ(nested.getXRef(), page.getXRef());
}

} // namespace

namespace {

// A page whose resources name forms F0..F(n-1); form i has contents[i].
// Forms have no resources of their own and so see the page's names.
struct FormPage
{
    explicit FormPage(const std::string &pageContent, const std::vector<std::string> &forms)
    {
        // Objects: 1 page content, 2 page, 3 pages, 4 catalog, then the forms.
        std::string names;
        for (size_t i = 0; i < forms.size(); ++i) {
            // F0 is object 5 and F2 is object 7. The references are written before the forms
            // exist, so the forms must be added in list order, directly after object 4.
            names += " /F" + std::to_string(i) + " " + std::to_string(5 + i) + " 0 R";
        }
        content = std::make_unique<ContentDoc>(std::vector<std::string> { pageContent }, "<< /XObject <<" + names + " >> >>");
        for (const std::string &form : forms) {
            content->builder().addStream("/Type /XObject /Subtype /Form /BBox [-1000 -1000 1000 1000]", form);
        }
    }
    // A pointer, because the document can be created only once the resource names have been put
    // together.
    std::unique_ptr<ContentDoc> content;
};

// Form i draws form i + 1 and the final one holds last: a depth of 3 gives "/F1 Do", "/F2 Do",
// last. A depth of 1 gives last alone.
std::vector<std::string> chain(int depth, const std::string &last)
{
    std::vector<std::string> forms;
    for (int i = 0; i + 1 < depth; ++i) {
        forms.push_back("/F" + std::to_string(i + 1) + " Do");
    }
    forms.push_back(last);
    return forms;
}

// Messages captured here are dropped; a test that needs them must display the page under its own
// ErrorCapture.
std::vector<std::string> runForms(FormPage &page, CoreTraceDev &dev, bool (*abortCheck)(void *) = nullptr, void *data = nullptr)
{
    ErrorCapture errors;
    page.content->doc()->displayPage(&dev, 1, 72, 72, 0, false, false, false, abortCheck, data);
    return dev.content();
}

} // namespace

// F0 runs at level 1, so with depth 100 the fill sits at level 100 and is drawn, while with 101 it
// is one level too deep. Saves must balance even where the chain is cut off.
TEST(GfxNestingTest, ContentBeyondHundredLevelsIsNotRun)
{
    for (const auto &[depth, drawn] : { std::pair { 100, true }, std::pair { 101, false }, std::pair { 10000, false } }) {
        FormPage page("/F0 Do", chain(depth, "0 0 1 1 re f"));
        CoreTraceDev dev;
        runForms(page, dev);
        EXPECT_EQ(dev.countOf("fill"), drawn ? 1u : 0u) << depth;
        EXPECT_EQ(dev.countOf("saveState"), dev.countOf("restoreState")) << depth;
    }
}

// Counts before comparing, so call 1001 is the first to return true.
bool abortAfterThousand(void *data)
{
    return ++*static_cast<int *>(data) > 1000;
}

TEST(GfxNestingTest, AbortCheckEndsFormDag)
{
    // 2^30 draws of the innermost form: only the abort check ends it.
    std::vector<std::string> forms;
    for (int i = 0; i < 30; ++i) {
        forms.push_back("/F" + std::to_string(i + 1) + " Do /F" + std::to_string(i + 1) + " Do");
    }
    forms.push_back("0 0 1 1 re f");
    FormPage page("/F0 Do", forms);
    CoreTraceDev dev;
    int calls = 0;
    runForms(page, dev, abortAfterThousand, &calls);
    // Exactly one true answer: the stop must pass up through all open forms without the check
    // being asked again.
    EXPECT_EQ(calls, 1001);
    EXPECT_LT(dev.countOf("fill"), 20000u);
    EXPECT_EQ(dev.countOf("saveState"), dev.countOf("restoreState"));
}

// Neither Q in the form has a matching q there, so both must be refused. The caller's own Q then
// still finds its state, and all four widths arrive in order.
TEST(GfxNestingTest, FormCannotPopCallersStates)
{
    FormPage page("q 2 w /F0 Do 3 w Q 4 w", { "Q Q 5 w" });
    CoreTraceDev dev;
    ErrorCapture errors;
    page.content->doc()->displayPage(&dev, 1, 72, 72, 0, false, false, false);
    EXPECT_TRUE(errors.contains("Restoring state when no valid states to pop"));
    const std::vector<std::string> lines = dev.content();
    const std::vector<std::string> widths = [&] {
        std::vector<std::string> w;
        for (const std::string &l : lines) {
            // Matches at position 0 only, which makes it a prefix test.
            if (l.rfind("updateLineWidth", 0) == 0) {
                w.push_back(l);
            }
        }
        return w;
    }();
    EXPECT_EQ(widths, (std::vector<std::string> { "updateLineWidth 2", "updateLineWidth 5", "updateLineWidth 3", "updateLineWidth 4" }));
    EXPECT_EQ(dev.countOf("saveState"), dev.countOf("restoreState"));
}

// The form's stroke is lost with the rest of its content, but the page goes on after Do. The two
// counts together show that the one stroke is the page's.
TEST(GfxNestingTest, TooFewInFormLosesOnlyTheForm)
{
    FormPage page("/F0 Do 0 0 m 2 2 l S", { "1 m 0 0 m 1 1 l S" });
    CoreTraceDev dev;
    runForms(page, dev);
    EXPECT_EQ(dev.countOf("stroke"), 1u);
    EXPECT_EQ(dev.countOf("stroke  0,0 2,2"), 1u);
}
