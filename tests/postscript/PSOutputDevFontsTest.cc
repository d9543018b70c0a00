#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "document/PDFDoc.h"
#include "fonts/FoFiType1.h"
#include "postscript/PSOutputDev.h"
#include "syntax/Dict.h"
#include "syntax/Stream.h"
#include "syntax/XRef.h"
#include "tests/postscript/PSOutputDevTestSupport.h"
#include "tests/support/DscParser.h"
#include "tests/support/ErrorCapture.h"
#include "tests/support/PdfBuilder.h"
#include "tests/support/RecordingOutputDev.h"
#include "tests/support/TempFiles.h"
#include "tests/support/ToolRunner.h"

namespace {

const std::string corpus = std::string(VELDRIN_SOURCE_DIR) + "/../shared/corpus/";

// Sample files whose pages use embedded fonts of several kinds: Type 1
// (pdfLaTeX), TrueType and CID TrueType (office programs), Type 1C.
const char *const fontFiles[] = {
    "sample-files/003-pdflatex-image/pdflatex-image.pdf",
    "sample-files/004-pdflatex-4-pages/pdflatex-4-pages.pdf",
    "sample-files/006-pdflatex-outline/pdflatex-outline.pdf",
    "sample-files/010-pdflatex-forms/pdflatex-forms.pdf",
    "sample-files/026-latex-multicolumn/multicolumn.pdf",
    "sample-files/002-trivial-libre-office-writer/002-trivial-libre-office-writer.pdf",
    "sample-files/011-google-doc-document/google-doc-document.pdf",
    "sample-files/015-arabic/habibi.pdf",
    "sample-files/022-pdfkit/pdfkit.pdf",
    "sample-files/009-pdflatex-geotopo/GeoTopo-komprimiert.pdf",
    // A Type 1 program whose own name holds "#".
    "pdfjs/issue8960_reduced.pdf",
};

std::string resourceBody(const std::string &ps, const std::string &name)
{
    const std::string begin = "%%BeginResource: font " + name + "\n";
    const size_t a = ps.find(begin);
    if (a == std::string::npos) {
        return {};
    }
    const size_t b = ps.find("%%EndResource\n", a);
    return b == std::string::npos ? std::string() : ps.substr(a + begin.size(), b - a - begin.size());
}

std::string disassemble(const std::string &program)
{
    TempFile file(program);
    int status = 0;
    std::string out = runTool("t1disasm " + shellQuote(file.path()) + " 2>/dev/null", &status);
    // A long clear-text line may have been broken inside a string.
    for (size_t pos; (pos = out.find("\\\n")) != std::string::npos;) {
        out.erase(pos, 2);
    }
    // Blank lines mean nothing; where the clear-text trailer begins with a
    // line feed, the disassembly of binary and of hex encrypted data differ
    // by one.
    for (size_t pos; (pos = out.find("\n\n")) != std::string::npos;) {
        out.erase(pos, 1);
    }
    // A program stored without its trailer (Length3 0) gets the standard
    // one, 512 zeros and cleartomark, which the disassembly shows.
    const std::string trailer = "cleartomark\n";
    if (out.size() >= trailer.size() && out.compare(out.size() - trailer.size(), trailer.size(), trailer) == 0) {
        out.resize(out.size() - trailer.size());
    }
    return toolExitCode(status) == 0 ? out : std::string();
}

// Page 1 of each corpus file there is, written at levels 2 and 3.
void forFirstPagesAtLevels2And3(std::span<const char *const> names, const std::function<void(const std::string &path, const PSRun &run)> &check)
{
    for (const char *name : names) {
        const std::string path = corpus + name;
        if (!std::filesystem::exists(path)) {
            continue;
        }
        PDFDoc doc(std::make_unique<GooString>(path));
        ASSERT_TRUE(doc.isOk()) << name;
        for (const PSLevel level : { psLevel2, psLevel3 }) {
            SCOPED_TRACE(std::string(name) + " level " + std::to_string(level));
            PSRun run = writeDocumentPS(&doc, { 1 }, level);
            ASSERT_TRUE(run.finished);
            check(path, run);
        }
    }
}

}

// Each font the document supplies is found by the interpreter, so no font is
// substituted; the trailer lists them all.
TEST(PSOutputDevFontsTest, EmbeddedFontsNeedNoSubstitution)
{
    ScopedGlobalParams params;
    if (!haveGhostscript()) {
        GTEST_SKIP() << "no reference interpreter";
    }
    int fontsSeen = 0;
    forFirstPagesAtLevels2And3(fontFiles, [&](const std::string &, const PSRun &run) {
        const DscReport dsc = parseDsc(run.ps);
        EXPECT_TRUE(dsc.ok()) << dsc.summary();
        EXPECT_EQ(std::multiset<std::string>(dsc.suppliedFonts.begin(), dsc.suppliedFonts.end()), std::multiset<std::string>(dsc.trailerFonts.begin(), dsc.trailerFonts.end()));
        fontsSeen += static_cast<int>(dsc.suppliedFonts.size());
        std::string out;
        // Without -q the interpreter reports each font it substitutes.
        TempFile file(run.ps);
        int status = 0;
        out = runTool(std::string(VELDRIN_SOURCE_DIR) + "/../shared/tools/gs-ref -dSAFER -dBATCH -dNOPAUSE -sDEVICE=nullpage " + shellQuote(file.path()) + " 2>&1", &status);
        EXPECT_EQ(toolExitCode(status), 0) << out;
        for (const std::string &font : dsc.suppliedFonts) {
            for (const char *what : { "Substituting font ", "Can't find (or can't open) font file " }) {
                EXPECT_EQ(out.find(what + font), std::string::npos) << out;
            }
            EXPECT_EQ(out.find("for " + font + "."), std::string::npos) << out;
        }
        EXPECT_EQ(out.find("Error"), std::string::npos) << out;
    });
    EXPECT_GT(fontsSeen, 10);
}

// A verbatim Type 1 program disassembles to the embedded program.
TEST(PSOutputDevFontsTest, VerbatimType1IsTheEmbeddedProgram)
{
    ScopedGlobalParams params;
    if (!haveTool("t1disasm")) {
        GTEST_SKIP() << "no t1disasm";
    }
    int compared = 0;
    for (const char *name : fontFiles) {
        const std::string path = corpus + name;
        if (!std::filesystem::exists(path)) {
            continue;
        }
        PDFDoc doc(std::make_unique<GooString>(path));
        ASSERT_TRUE(doc.isOk());
        std::vector<int> pages;
        for (int pg = 1; pg <= doc.getNumPages(); ++pg) {
            pages.push_back(pg);
        }
        PSRun run = writeDocumentPS(&doc, pages, psLevel2);
        XRef *xref = doc.getXRef();
        for (int num = 1; num < xref->getNumObjects(); ++num) {
            Object obj = xref->fetch(num, 0);
            if (!obj.isDict() || !obj.getDict()->is("FontDescriptor")) {
                continue;
            }
            Object file = obj.getDict()->lookup("FontFile");
            if (!file.isStream()) {
                continue;
            }
            std::vector<unsigned char> program = file.getStream()->toUnsignedChars();
            std::unique_ptr<FoFiType1> ff = FoFiType1::make(program.data(), static_cast<int>(program.size()));
            ASSERT_TRUE(ff);
            const std::string body = resourceBody(run.ps, ff->getName());
            if (body.empty()) {
                continue; // a font of an unused descriptor
            }
            SCOPED_TRACE(std::string(name) + " " + ff->getName());
            const std::string theirs = disassemble(std::string(program.begin(), program.end()));
            ASSERT_FALSE(theirs.empty());
            EXPECT_TRUE(disassemble(body) == theirs);
            ++compared;
        }
    }
    EXPECT_GE(compared, 5);
}

namespace {

// A Type 1 font whose program is plain text; its lengths are the fixture.
std::string type1Fixture(const std::string &lengths)
{
    PdfBuilder b;
    const std::string clear = "%!PS-AdobeFont-1.0: Fixture\n/FontName /Fixture def\ncurrentfile eexec\n";
    const std::string secret = "0123456789abcdef0123456789abcdef\n";
    const int file = b.addStream(lengths, clear + secret + "cleartomark\n");
    const int desc = b.add("<< /Type /FontDescriptor /FontName /Fixture /Flags 32 /FontBBox [0 0 1000 1000] /ItalicAngle 0 /Ascent 800 /Descent -200 /CapHeight 700 /StemV 80 /FontFile " +
                           std::to_string(file) + " 0 R >>");
    const int font = b.add("<< /Type /Font /Subtype /Type1 /BaseFont /Fixture /FirstChar 32 /LastChar 32 /Widths [250] /FontDescriptor " + std::to_string(desc) + " 0 R >>");
    std::unique_ptr<PDFDoc> doc = buildTestDoc(b, { { "/MediaBox [0 0 100 100] /Resources << /Font << /F1 " + std::to_string(font) + " 0 R >> >>", "BT /F1 10 Tf (  ) Tj ET" } });
    PSRun run = writeDocumentPS(doc.get(), { 1 }, psLevel2);
    return run.finished ? run.ps : std::string("unfinished");
}

}

TEST(PSOutputDevFontsTest, Type1LengthsOutOfRange)
{
    ScopedGlobalParams params;
    struct Case
    {
        const char *what;
        const char *lengths;
        bool written;
        const char *message;
    };
    const Case cases[] = {
        { "lengths past the data", "/Length1 70 /Length2 100000 /Length3 0", true, nullptr },
        { "negative length", "/Length1 -5 /Length2 33 /Length3 0", false, "Missing length fields in embedded font stream dictionary" },
        { "missing length", "/Length1 70 /Length3 0", false, "Missing length fields in embedded font stream dictionary" },
        { "length2 zero", "/Length1 70 /Length2 0 /Length3 0", true, "Font has length2 as 0" },
        { "clear text past the data", "/Length1 100000 /Length2 10 /Length3 0", true, "Unexpected end of file in embedded font stream" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ErrorCapture errors;
        const std::string ps = type1Fixture(c.lengths);
        const DscReport dsc = parseDsc(ps);
        EXPECT_TRUE(dsc.ok()) << dsc.summary();
        EXPECT_EQ(ps.find("%%BeginResource: font Fixture") != std::string::npos, c.written);
        if (c.message) {
            bool found = false;
            for (const auto &r : errors.records()) {
                found = found || r.text.find(c.message) != std::string::npos;
            }
            EXPECT_TRUE(found) << c.message;
        }
        if (haveGhostscript()) {
            std::string out;
            // The fixture's program is not a working font; the document
            // around it must still parse.
            runGhostscript(ps, "-sDEVICE=nullpage", &out);
            EXPECT_EQ(out.find("syntaxerror"), std::string::npos) << out;
        }
    }
}

// Names from the document reach the output only sanitised: a resident font
// named with a blank could otherwise run "showpage".
TEST(PSOutputDevFontsTest, FontNamesFromTheDocumentAreSanitised)
{
    ScopedGlobalParams params;
    PdfBuilder b;
    const int font = b.add("<< /Type /Font /Subtype /Type1 /BaseFont /Foo#20showpage >>");
    const int digits = b.add("<< /Type /Font /Subtype /Type1 /BaseFont /9Bar#28 >>");
    std::unique_ptr<PDFDoc> doc = buildTestDoc(b, { { "/MediaBox [0 0 100 100] /Resources << /Font << /F1 " + std::to_string(font) + " 0 R /F2 " + std::to_string(digits) + " 0 R >> >>",
                                                      "BT /F1 10 Tf (a) Tj /F2 10 Tf (b) Tj ET" } });
    PSRun run = writeDocumentPS(doc.get(), { 1 }, psLevel2, psModePS, [](PSOutputDev &dev) { dev.setFontPassthrough(true); });
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.ps.find("/Foo showpage"), std::string::npos);
    EXPECT_NE(run.ps.find(" /Foo#20showpage "), std::string::npos);
    EXPECT_NE(run.ps.find(" /9Bar#28 "), std::string::npos);
    if (haveGhostscript()) {
        std::string out;
        EXPECT_TRUE(runGhostscript(run.ps, "-sDEVICE=nullpage", &out)) << out;
    }
}

// A Type 3 code whose encoding names no procedure is shown through /.notdef;
// the font supplies one when the document's procedures lack it, at every
// level (level 1 dictionaries do not grow).
TEST(PSOutputDevFontsTest, Type3CodeWithoutProcedureShowsNothing)
{
    ScopedGlobalParams params;
    PdfBuilder b;
    const int glyph = b.addStream("", "100 0 0 0 100 100 d1 0 0 100 100 re f");
    const int font = b.add("<< /Type /Font /Subtype /Type3 /FontBBox [0 0 100 100] /FontMatrix [0.01 0 0 0.01 0 0] /CharProcs << /a " + std::to_string(glyph) +
                           " 0 R >> /Encoding << /Differences [97 /a /missing] >> /FirstChar 97 /LastChar 99 /Widths [100 100 100] >>");
    std::unique_ptr<PDFDoc> doc = buildTestDoc(b, { { "/MediaBox [0 0 100 100] /Resources << /Font << /F1 " + std::to_string(font) + " 0 R >> >>", "BT /F1 20 Tf 10 10 Td (abc) Tj ET" } });
    for (const PSLevel level : { psLevel1, psLevel2, psLevel3 }) {
        SCOPED_TRACE(level);
        PSRun run = writeDocumentPS(doc.get(), { 1 }, level);
        ASSERT_TRUE(run.finished);
        EXPECT_NE(run.ps.find("/CharProcs 2 dict def\nCharProcs begin\n/.notdef { 0 0 setcharwidth } def\n"), std::string::npos);
        if (haveGhostscript()) {
            std::string out;
            EXPECT_TRUE(runGhostscript(run.ps, "-sDEVICE=nullpage", &out)) << out;
        }
    }
}

namespace {

// The sfnt of every Type 42 program in the output: the strings of each sfnts
// array put together, less the padding byte that ends a string of odd length.
std::vector<std::string> type42Sfnts(const std::string &ps)
{
    std::vector<std::string> fonts;
    for (size_t at = ps.find("sfnts [\n"); at != std::string::npos; at = ps.find("sfnts [\n", at + 1)) {
        const size_t end = ps.find("] def", at);
        if (end == std::string::npos) {
            break;
        }
        std::string font;
        for (size_t p = ps.find('<', at); p != std::string::npos && p < end; p = ps.find('<', p + 1)) {
            const size_t q = ps.find('>', p);
            std::string bytes;
            int hi = -1;
            for (size_t i = p + 1; i < q; ++i) {
                const char c = ps[i];
                const int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
                if (v < 0) {
                    continue;
                }
                if (hi < 0) {
                    hi = v;
                } else {
                    bytes.push_back(static_cast<char>(hi * 16 + v));
                    hi = -1;
                }
            }
            if (bytes.size() % 2 == 1) {
                bytes.pop_back();
            }
            font += bytes;
            p = q;
        }
        fonts.push_back(font);
    }
    return fonts;
}

// Each t42-*.ttf of the folder has the glyph count and the outline of every
// glyph of one of the font-*.ttf there; a glyph fontTools cannot draw in the
// embedded program (a component that refers to itself or to a glyph past a
// short 'loca') is not compared.
const char *const sameOutlinesScript = R"(
import glob, sys
from fontTools.ttLib import TTFont

def outlines(path):
    font = TTFont(path)
    glyf = font['glyf']
    result = []
    for name in font.getGlyphOrder():
        try:
            coords, ends, flags = glyf[name].getCoordinates(glyf)
            result.append((tuple(coords), tuple(ends), tuple(f & 1 for f in flags)))
        except Exception:
            result.append(None)
    return result

def same(original, mine):
    return len(original) == len(mine) and all(o is None or o == m for o, m in zip(original, mine))

originals = [outlines(p) for p in sorted(glob.glob(sys.argv[1] + '/font-*.ttf'))]
written = sorted(glob.glob(sys.argv[1] + '/t42-*.ttf'))
for path in written:
    mine = outlines(path)
    if not any(same(o, mine) for o in originals):
        best = max((sum(a == b for a, b in zip(o, mine)) for o in originals if len(o) == len(mine)), default=-1)
        print('%s: %d glyphs, no embedded program with the same outlines (best: %d equal)' % (path, len(mine), best))
        sys.exit(1)
print('%d programs' % len(written))
)";

}

// fontTools reads every Type 42 program the device writes with the outlines
// of the embedded TrueType program (as MuPDF extracts it), among them a
// 'loca' shorter than the glyph count and a six-byte 'maxp'.
TEST(PSOutputDevFontsTest, Type42ProgramsKeepTheEmbeddedOutlines)
{
    ScopedGlobalParams params;
    int status = 0;
    runTool("/usr/bin/python3 -c 'import fontTools' 2>&1 && mutool -v 2>&1", &status);
    if (toolExitCode(status) != 0) {
        GTEST_SKIP() << "fontTools (/usr/bin/python3) or mutool missing";
    }
    const char *const files[] = {
        "sample-files/002-trivial-libre-office-writer/002-trivial-libre-office-writer.pdf",
        "sample-files/011-google-doc-document/google-doc-document.pdf",
        "sample-files/015-arabic/habibi.pdf",
        "pdfjs/160F-2019.pdf",
        "pdfjs/issue14618.pdf",
        "pdfjs/recursiveCompositGlyf.pdf",
    };
    TempFile script(sameOutlinesScript);
    int programs = 0;
    forFirstPagesAtLevels2And3(files, [&](const std::string &path, const PSRun &run) {
        const std::vector<std::string> sfnts = type42Sfnts(run.ps);
        if (sfnts.empty()) {
            return;
        }
        TempDir dir;
        for (size_t i = 0; i < sfnts.size(); ++i) {
            dir.write("t42-" + std::to_string(i) + ".ttf", sfnts[i]);
        }
        runTool("cd " + shellQuote(dir.path()) + " && mutool extract " + shellQuote(path) + " >/dev/null 2>&1", &status);
        const std::string out = runTool("/usr/bin/python3 " + shellQuote(script.path()) + " " + shellQuote(dir.path()) + " 2>&1", &status);
        EXPECT_EQ(toolExitCode(status), 0) << out;
        programs += static_cast<int>(sfnts.size());
    });
    EXPECT_GE(programs, 8);
}
