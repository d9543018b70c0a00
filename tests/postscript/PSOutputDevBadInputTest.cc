#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "document/PDFDoc.h"
#include "postscript/PSOutputDev.h"
#include "tests/postscript/PSOutputDevTestSupport.h"
#include "tests/support/DscParser.h"
#include "tests/support/ErrorCapture.h"
#include "tests/support/PdfBuilder.h"
#include "tests/support/RecordingOutputDev.h"

namespace {

bool anyMessage(const ErrorCapture &errors, const std::string &text)
{
    for (const auto &r : errors.records()) {
        if (r.text.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

void expectSoundDocument(const std::string &ps)
{
    const DscReport dsc = parseDsc(ps);
    EXPECT_TRUE(dsc.ok()) << dsc.summary();
    EXPECT_EQ(dsc.pagesFound, 1);
    if (haveGhostscript()) {
        std::string out;
        EXPECT_TRUE(runGhostscript(ps, "-sDEVICE=nullpage", &out)) << out.substr(0, 2000);
    }
}

}

// Forms nested 10,000 deep, with and without preloading: the walk and the
// interpreter stop at their limits.
TEST(PSOutputDevBadInputTest, DeeplyNestedForms)
{
    ScopedGlobalParams params;
    PdfBuilder b;
    const int depth = 10000;
    const int first = b.nextNumber();
    for (int i = 0; i < depth; ++i) {
        const std::string inner = i + 1 < depth ? "/Resources << /XObject << /X " + std::to_string(first + i + 1) + " 0 R >> >>" : "/Resources << >>";
        b.addStream("/Type /XObject /Subtype /Form /BBox [0 0 100 100] " + inner, i + 1 < depth ? "/X Do" : "0 0 10 10 re f");
    }
    std::unique_ptr<PDFDoc> doc = buildTestDoc(b, { { "/MediaBox [0 0 100 100] /Resources << /XObject << /X " + std::to_string(first) + " 0 R >> >>", "/X Do" } });
    for (const bool preload : { false, true }) {
        SCOPED_TRACE(preload ? "preloaded" : "inline");
        ErrorCapture errors;
        PSRun run = writeDocumentPS(doc.get(), { 1 }, psLevel2, psModePS, [&](PSOutputDev &dev) { dev.setPreloadImagesForms(preload); });
        ASSERT_TRUE(run.finished);
        expectSoundDocument(run.ps);
        if (preload) {
            EXPECT_TRUE(anyMessage(errors, "Resources nested too deeply"));
        }
    }
}

// A preloaded form and a Type 3 font that use each other, and a form that
// uses itself through another: the use that closes the cycle is dropped, so
// the printer never loops.
TEST(PSOutputDevBadInputTest, FormsAndType3FontsUsingEachOther)
{
    ScopedGlobalParams params;
    PdfBuilder b;
    // 1: form A draws B; 2: form B draws A and shows text in the Type 3 font.
    const int a = b.nextNumber();
    const int bNum = a + 1;
    const int t3 = a + 2;
    const int glyph = a + 3;
    b.addStream("/Type /XObject /Subtype /Form /BBox [0 0 100 100] /Resources << /XObject << /B " + std::to_string(bNum) + " 0 R >> >>", "/B Do");
    b.addStream("/Type /XObject /Subtype /Form /BBox [0 0 100 100] /Resources << /XObject << /A " + std::to_string(a) + " 0 R >> /Font << /T " + std::to_string(t3) + " 0 R >> >>",
                "/A Do BT /T 10 Tf (a) Tj ET");
    b.add("<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 0.001 0 0] /CharProcs << /a " + std::to_string(glyph) +
          " 0 R >> /Encoding << /Differences [97 /a] >> /FirstChar 97 /LastChar 97 /Widths [1000] /Resources << /XObject << /B " + std::to_string(bNum) + " 0 R >> >> >>");
    b.addStream("", "1000 0 0 0 1000 1000 d1 /B Do");
    std::unique_ptr<PDFDoc> doc = buildTestDoc(b, { { "/MediaBox [0 0 100 100] /Resources << /XObject << /A " + std::to_string(a) + " 0 R >> /Font << /T " + std::to_string(t3) + " 0 R >> >>",
                                                      "/A Do BT /T 10 Tf (a) Tj ET" } });
    for (const PSLevel level : { psLevel1, psLevel2, psLevel3 }) {
        SCOPED_TRACE(level);
        ErrorCapture errors;
        PSRun run = writeDocumentPS(doc.get(), { 1 }, level, psModePS, [](PSOutputDev &dev) { dev.setPreloadImagesForms(true); });
        ASSERT_TRUE(run.finished);
        EXPECT_NE(run.ps.find("/f_" + std::to_string(a) + "_0 {"), std::string::npos);
        EXPECT_NE(run.ps.find("/f_" + std::to_string(bNum) + "_0 {"), std::string::npos);
        expectSoundDocument(run.ps);
        // Once the forms call each other by name, a cycle must have been cut.
        if (run.ps.find("\nf_" + std::to_string(a) + "_0\n") != std::string::npos) {
            EXPECT_TRUE(anyMessage(errors, "uses itself"));
        }
    }
}

TEST(PSOutputDevBadInputTest, ResourceUseGraphDropsTheUseClosingACycle)
{
    ScopedGlobalParams params;
    TracePage page({ "" });
    // A device whose use graph is driven as the drawing operations drive it.
    struct Probe : PSOutputDev
    {
        using PSOutputDev::PSOutputDev;
        void defining(char kind, Ref id) { resourcesBeingDefinedForTest().push_back({ kind, id }); }
        void done() { resourcesBeingDefinedForTest().pop_back(); }
    };
    std::string sink;
    Probe dev([](void *s, const char *d, unsigned n) { static_cast<std::string *>(s)->append(d, n); }, &sink, nullptr, page.doc(), { 1 }, psModePS);
    ASSERT_TRUE(dev.isOk());
    const Ref f1 { 10, 0 }, f2 { 11, 0 }, t1 { 12, 0 };
    EXPECT_TRUE(dev.noteResourceUse('f', f1)); // a page: no resource is being defined
    ErrorCapture errors;
    dev.defining('f', f1);
    EXPECT_TRUE(dev.noteResourceUse('f', f2));
    EXPECT_TRUE(dev.noteResourceUse('t', t1));
    dev.done();
    dev.defining('t', t1);
    EXPECT_FALSE(dev.noteResourceUse('f', f1)); // t1 -> f1 -> t1
    EXPECT_FALSE(dev.noteResourceUse('t', t1)); // a glyph using its own font
    dev.done();
    dev.defining('f', f2);
    EXPECT_FALSE(dev.noteResourceUse('f', f1));
    EXPECT_TRUE(dev.noteResourceUse('f', Ref { 13, 0 }));
    dev.done();
    EXPECT_EQ(errors.count(), 3u);
}
