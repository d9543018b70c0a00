/*
 * Checks how fonts get into a form's default resources: how widths are packed, what an embedded
 * font's dictionaries hold, which names it gets, which files are refused and when a text makes the
 * form add a font. Most cases build a small PDF in memory, call the form and read the resulting
 * objects back through the cross-reference table. Widths are compared with those fontTools
 * computes from the same file. The fonts come from fixed system directories, so the cases that
 * embed one need it installed there. Cases on fallback fonts switch the global font directory and
 * put the old one back at their end.
 */
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "annotations/AnnotAppearanceBuilder.h"
#include "fonts/GlobalParams.h"
#include "interpreter/GfxResources.h"
#include "forms/WidthSegmentBuilder.h"
#include "syntax/Array.h"
#include "syntax/Dict.h"
#include "syntax/XRef.h"
#include "tests/forms/FormAppearanceTestHelpers.h"
#include "tests/support/ErrorCapture.h"
#include "tests/support/RecordingOutputDev.h"
#include "tests/support/ToolRunner.h"

namespace {

// One OpenType font and two TrueType fonts, as embedding writes different dictionaries for the two
// kinds.
const char *const nimbusSans = "/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf";
const char *const ipaGothic = "/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf";
const char *const dejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// Writes the segments as a W array lists them: a range as first, last and width, a list as first
// and bracketed widths. Each segment ends in a space, which the expected strings include.
std::string segmentsText(const std::vector<WidthSegment> &segments)
{
    std::string text;
    for (const WidthSegment &segment : segments) {
        if (const auto *range = std::get_if<RangeWidthSegment>(&segment)) {
            text += std::to_string(range->first) + " " + std::to_string(range->last) + " " + std::to_string(range->width) + " ";
        } else {
            const auto &list = std::get<ListWidthSegment>(segment);
            text += std::to_string(list.first) + " [";
            for (size_t i = 0; i < list.widths.size(); ++i) {
                text += (i ? " " : "") + std::to_string(list.widths[i]);
            }
            text += "] ";
        }
    }
    return text;
}

TEST(FormFontsTest, WidthSegments)
{
    struct Case
    {
        std::vector<std::pair<int, int>> pairs;
        const char *expected;
    };
    // In the first case codes 0 to 5 share 500 and become a range, while the four unequal widths
    // after them go into one list. The second and last filled cases fix the turning point: four
    // equal widths end a list and form a range, three stay in a list. A gap starts a new segment
    // even at the same width, as for code 4 after code 2.
    const Case cases[] = {
        { { { 0, 500 }, { 1, 500 }, { 2, 500 }, { 3, 500 }, { 4, 500 }, { 5, 500 }, { 6, 600 }, { 7, 700 }, { 8, 800 }, { 9, 900 } }, "0 5 500 6 [600 700 800 900] " },
        { { { 0, 1 }, { 1, 2 }, { 2, 3 }, { 3, 4 }, { 4, 5 }, { 5, 5 }, { 6, 5 }, { 7, 5 } }, "0 [1 2 3 4] 4 7 5 " },
        // A code not above the last one is ignored; a gap ends the run.
        { { { 3, 7 }, { 3, 9 }, { 2, 1 }, { 4, 7 }, { 9, 1 } }, "3 [7 7] 9 [1] " },
        { { { 0, 5 }, { 1, 5 }, { 2, 5 }, { 4, 5 } }, "0 [5 5 5] 4 [5] " },
        { {}, "" },
    };
    for (const Case &c : cases) {
        WidthSegmentBuilder builder;
        for (const auto &[code, width] : c.pairs) {
            builder.add(code, width);
        }
        EXPECT_EQ(segmentsText(builder.finish()), c.expected);
        // Finishing empties the builder, so a second call has nothing left to give.
        EXPECT_EQ(segmentsText(builder.finish()), "");
    }
    WidthSegmentBuilder all;
    // An int can pass 0xFFFF and end the loop, where a 16-bit counter would wrap to 0.
    for (int u = 0; u <= 0xFFFF; ++u) {
        all.add(u, 600);
    }
    EXPECT_EQ(segmentsText(all.finish()), "0 65535 600 ");
}

// A one-page document whose form has no fields; the argument supplies its default resources and
// appearance, so a case can leave them out.
struct FontFixture
{
    explicit FontFixture(const std::string &acroForm = "/DR << /Font << /Helv 10 0 R >> >> /DA (/Helv 0 Tf 0 g)")
    {
        PdfBuilder b;
        b.addMinimalDocument(1);
        // Puts a catalog with a form in place of the minimal one, so it must come after
        // addMinimalDocument.
        b.set(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [] " + acroForm + " >> >>");
        // Object 10 is written even when the argument does not refer to it; the form then has no
        // name for it.
        b.set(10, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
        doc = openFormBytes(b.build());
        form = doc->getCatalog()->getForm();
    }

    // The width W gives to a code, -1 when it gives none.
    int widthOf(Ref fontRef, int code) const
    {
        Object font = doc->getXRef()->fetch(fontRef);
        Object w = font.dictLookup("DescendantFonts").arrayGet(0).dictLookup("W");
        // W mixes two layouts: a code followed by an array takes two entries, a code followed by a
        // last code and a width takes three. In 0 5 500 6 [600 700], code 7 misses the range, i
        // moves to 3, and the list that starts at 6 gives its element 1, which is 700.
        for (int i = 0; i + 1 < w.arrayGetLength();) {
            Object first = w.arrayGet(i);
            Object second = w.arrayGet(i + 1);
            if (second.isArray()) {
                // The end is exclusive here, because the array length counts from the first code;
                // the last code of a range below is inclusive.
                if (code >= first.getInt() && code < first.getInt() + second.arrayGetLength()) {
                    return second.arrayGet(code - first.getInt()).getInt();
                }
                i += 2;
            } else {
                if (code >= first.getInt() && code <= second.getInt()) {
                    return w.arrayGet(i + 2).getInt();
                }
                i += 3;
            }
        }
        return -1;
    }

    // Declared before the document, so it is created first and destroyed last, and the global
    // parameters exist for the document's whole life.
    ScopedGlobalParams params;
    std::unique_ptr<PDFDoc> doc;
    // Comes from the document and must not be used after doc is gone.
    Form *form;
};

// fontTools' advances of the characters, scaled to 1000 units per em.
std::map<int, double> fontToolsWidths(const std::string &path, const std::string &codes)
{
    int status = 0;
    // An advance of 1024 in a font of 2048 units per em is printed as 500. A character absent from
    // the font's cmap prints no line.
    const std::string script = "import sys\nfrom fontTools.ttLib import TTFont\nf = TTFont(sys.argv[1])\ncmap = f.getBestCmap()\nupem = f['head'].unitsPerEm\n"
                               "for c in sys.argv[2].split(','):\n    g = cmap.get(int(c))\n    if g: print(c, f['hmtx'][g][0] * 1000.0 / upem)\n";
    TempFile scriptFile(script);
    const std::string out = runTool("/usr/bin/python3 " + shellQuote(scriptFile.path()) + " " + shellQuote(path) + " " + codes, &status);
    std::map<int, double> widths;
    std::istringstream in(out);
    int code;
    double width;
    // Reading stops at the first text that is not a pair of numbers. A failed run leaves the map
    // empty, which the caller has to check.
    while (in >> code >> width) {
        widths[code] = width;
    }
    return widths;
}

TEST(FormFontsTest, EmbeddedWidthsMatchFontTools)
{
    const std::pair<const char *, const char *> fonts[] = { { nimbusSans, "Nimbus Sans" }, { ipaGothic, "IPAGothic" } };
    // Latin letters, an accented one, the euro sign, Japanese characters and a full-width A. Those
    // a font lacks drop out in fontToolsWidths, so one list serves both fonts.
    const std::string codes = "32,65,87,97,105,233,8364,12354,20013,65313";
    for (const auto &[path, family] : fonts) {
        FontFixture f;
        const Form::AddFontResult added = f.form->addFontToDefaultResources(path, 0, family, "", false);
        ASSERT_FALSE(added.fontName.empty()) << path;
        const std::map<int, double> expected = fontToolsWidths(path, codes);
        ASSERT_FALSE(expected.empty()) << "fontTools (Debian python3-fonttools) is needed for this test";
        for (const auto &[code, width] : expected) {
            // The widths in W are read as integers while fontTools gives fractions, hence the
            // tolerance of one unit.
            EXPECT_NEAR(f.widthOf(added.ref, code), width, 1.0) << path << " U+" << code;
        }
        Object font = f.doc->getXRef()->fetch(added.ref);
        EXPECT_TRUE(font.dictLookup("ToUnicode").isStream());
        // Identity-H takes the two-byte code itself as the CID. The codes here are Unicode values,
        // so W is indexed by them and CIDToGIDMap has to lead from them to the glyphs.
        EXPECT_TRUE(font.dictLookup("Encoding").isName("Identity-H"));
        Object descendant = font.dictLookup("DescendantFonts").arrayGet(0);
        Object descriptor = descendant.dictLookup("FontDescriptor");
        const bool openType = std::string(path).ends_with(".otf");
        // CFF outlines belong in FontFile3 under a CIDFontType0, TrueType outlines in FontFile2
        // under a CIDFontType2.
        EXPECT_TRUE(descendant.dictLookup("Subtype").isName(openType ? "CIDFontType0" : "CIDFontType2"));
        EXPECT_TRUE(descriptor.dictLookup(openType ? "FontFile3" : "FontFile2").isStream());
        EXPECT_TRUE(descendant.dictLookup("CIDToGIDMap").isStream());
    }
}

TEST(FormFontsTest, ResourceNamesFlagsAndLookup)
{
    FontFixture f;
    // The same file is added under three names, so differences in the results stem from the names
    // passed in and not from the font's own data.
    const Form::AddFontResult first = f.form->addFontToDefaultResources(dejaVuSans, 0, "Noto Sans", "Bold", false);
    const Form::AddFontResult second = f.form->addFontToDefaultResources(dejaVuSans, 0, "Liberation Serif", "", false);
    const Form::AddFontResult third = f.form->addFontToDefaultResources(dejaVuSans, 0, "DejaVu Sans Serif", "", false);
    EXPECT_EQ(first.fontName, "veldrinfont");
    // The first font has the bare name; numbering starts at 0 with the second.
    EXPECT_EQ(second.fontName, "veldrinfont0");
    EXPECT_EQ(third.fontName, "veldrinfont1");
    XRef *xref = f.doc->getXRef();
    EXPECT_TRUE(xref->fetch(first.ref).dictLookup("BaseFont").isName("Noto Sans Bold"));
    auto flagsOf = [&](Ref ref) { return xref->fetch(ref).dictLookup("DescendantFonts").arrayGet(0).dictLookup("FontDescriptor").dictLookup("Flags").getInt(); };
    // The value 2 is the Serif flag. Liberation Serif gets it from its name, while the third name
    // holds both Sans and Serif and gets 0.
    EXPECT_EQ(flagsOf(first.ref), 0);
    EXPECT_EQ(flagsOf(second.ref), 2);
    EXPECT_EQ(flagsOf(third.ref), 0);

    // The lookup takes the family and style given when the font was added and returns the resource
    // name.
    EXPECT_EQ(f.form->findFontInDefaultResources("Noto Sans", "Bold"), "veldrinfont");
    EXPECT_EQ(f.form->findFontInDefaultResources("Liberation Serif", ""), "veldrinfont0");
    // Fonts of other names are never found by family, even with that BaseFont.
    EXPECT_EQ(f.form->findFontInDefaultResources("Helvetica", ""), "");
    // The form's resources see the new fonts.
    EXPECT_NE(f.form->getDefaultResources()->lookupFont("veldrinfont0"), nullptr);

    // With the last argument true the resource is called by the family name itself instead of the
    // next numbered name.
    const Form::AddFontResult forced = f.form->addFontToDefaultResources(dejaVuSans, 0, "Forced", "", true);
    EXPECT_EQ(forced.fontName, "Forced");
    ErrorCapture errors;
    // Counted once the first Forced font is in, so the refused second one must not leave objects
    // behind.
    const int before = xref->getNumObjects();
    EXPECT_TRUE(f.form->addFontToDefaultResources(dejaVuSans, 0, "Forced", "", true).fontName.empty());
    EXPECT_TRUE(errors.contains(internalError, "Form::addFontToDefaultResources: Asked to forceName but font name exists Forced"));
    EXPECT_EQ(xref->getNumObjects(), before);
}

TEST(FormFontsTest, RefusedFilesAddNothing)
{
    FontFixture f;
    TempDir dir;
    // The capital extension is refused with a message that names family and style. The second file
    // has an accepted extension and is refused for its content.
    const std::string upper = dir.write("Font.TTF", "x");
    const std::string notAFont = dir.write("font.ttf", "not a font at all");
    const int before = f.doc->getXRef()->getNumObjects();
    ErrorCapture errors;
    EXPECT_TRUE(f.form->addFontToDefaultResources(upper, 0, "A", "B", false).fontName.empty());
    EXPECT_TRUE(errors.contains(ioError, "We only support embedding ttf/ttc/otf fonts for now. The font file for A B was " + upper));
    EXPECT_TRUE(f.form->addFontToDefaultResources(notAFont, 0, "A", "", false).fontName.empty());
    EXPECT_TRUE(errors.contains(ioError, "was " + notAFont + " of type 8"));
    EXPECT_EQ(f.doc->getXRef()->getNumObjects(), before);
}

TEST(FormFontsTest, DefaultResourcesWithoutFontKeepTheirEntries)
{
    // The first form has no DR and needs one created; the second has a DR without Font, which must
    // be extended and not replaced.
    for (const char *acroForm : { "", "/DR << /ProcSet [/PDF] >>" }) {
        FontFixture f(acroForm);
        ASSERT_NE(f.form, nullptr);
        const Form::AddFontResult added = f.form->addFontToDefaultResources(dejaVuSans, 0, "DejaVu Sans", "", false);
        EXPECT_EQ(added.fontName, "veldrinfont");
        Object dr = f.doc->getCatalog()->getAcroForm()->dictLookup("DR");
        ASSERT_TRUE(dr.isDict()) << acroForm;
        EXPECT_TRUE(dr.dictLookup("Font").dictLookup("veldrinfont").isDict()) << acroForm;
        EXPECT_EQ(dr.dictLookup("ProcSet").isArray(), acroForm[0] != '\0') << acroForm;
        EXPECT_NE(f.form->getDefaultResources()->lookupFont("veldrinfont"), nullptr);
    }
}

TEST(FormFontsTest, FontsForCharacters)
{
    FontFixture f;
    // The font directory is shared by the whole process, so the old value is kept for the tests
    // that run later.
    const std::string previousDir = GlobalParams::getFontDir();
    GlobalParams::setFontDir("/usr/share/fonts/opentype/ipafont-gothic");
    ErrorCapture errors;
    // The length is given because the text holds zero bytes, at which a plain C string would end:
    // two bytes of mark and three characters of two bytes make 8.
    const std::string ascii = std::string("\xFE\xFF\x00H\x00i\x00\x0a", 8);
    const GooString asciiText(ascii);
    // Helv with WinAnsiEncoding covers H and i, and the line feed does not call for a font.
    EXPECT_TRUE(f.form->ensureFontsForAllCharacters(&asciiText, "Helv").empty());

    // U+3042 twice and an odd trailing byte: one font, no overread.
    const GooString cjk(std::string("\xFE\xFF\x30\x42\x30\x42\x00", 7));
    const std::vector<Form::AddFontResult> added = f.form->ensureFontsForAllCharacters(&cjk, "Helv");
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0].fontName, "veldrinfont");
    Object font = f.doc->getXRef()->fetch(added[0].ref);
    EXPECT_TRUE(font.dictLookup("BaseFont").isName("IPAGothic Regular"));
    // Found again instead of added twice.
    EXPECT_TRUE(f.form->ensureFontsForAllCharacters(&cjk, "Helv").empty());

    // A name that is neither in the resources nor a known form name adds nothing and leaves an
    // error. The next test shows names that are filled in instead.
    EXPECT_TRUE(f.form->ensureFontsForAllCharacters(&cjk, "Nothing").empty());
    EXPECT_TRUE(errors.contains(internalError, "Form::ensureFontsForAllCharacters: No ccToUnicode, this should not happen"));
    GlobalParams::setFontDir(previousDir);
}

TEST(FormFontsTest, FormResourceNamesStandForStandardFonts)
{
    // The token carries the slash it has in a DA string. F1 is unknown and the last Helv lacks the
    // slash, so both give the default passed in.
    const struct
    {
        const char *token;
        const char *font;
    } names[] = {
        { "/Helv", "Helvetica" }, { "/HeBo", "Helvetica-Bold" }, { "/HeOb", "Helvetica-Oblique" }, { "/HeBO", "Helvetica-BoldOblique" },
        { "/Cour", "Courier" }, { "/CoBO", "Courier-BoldOblique" }, { "/TiRo", "TimesNewRoman" }, { "/TiBI", "Times-BoldItalic" },
        { "/Symb", "Symbol" }, { "/ZaDb", "ZapfDingbats" }, { "/Helvetica-Bold", "Helvetica-Bold" }, { "/F1", "Default" }, { "Helv", "Default" },
    };
    for (const auto &name : names) {
        EXPECT_EQ(pickFallbackFontName(name.token, "Default"), name.font) << name.token;
    }

    // A form without resources whose DA names Helv or HeBo gets the standard
    // font's file under that name (Helvetica's i is 222 wide, the bold's 278).
    ScopedGlobalParams params;
    const std::string previousDir = GlobalParams::getFontDir();
    GlobalParams::setFontDir("/usr/share/fonts/opentype/urw-base35");
    for (const auto &[resourceName, widthOfI] : { std::pair<const char *, int> { "Helv", 222 }, { "HeBo", 278 } }) {
        FontFixture f("");
        ErrorCapture errors;
        const GooString text(std::string("\xFE\xFF\x00H\x00i", 6));
        // The font put in for the missing resource is not reported: the list is empty, yet DR
        // holds the font afterwards.
        EXPECT_TRUE(f.form->ensureFontsForAllCharacters(&text, resourceName).empty());
        EXPECT_FALSE(errors.contains(internalError, "Form::ensureFontsForAllCharacters: No ccToUnicode, this should not happen")) << resourceName;
        Object fonts = f.doc->getCatalog()->getAcroForm()->dictLookup("DR").dictLookup("Font");
        ASSERT_TRUE(fonts.isDict()) << resourceName;
        // Looked up without following the reference, because widthOf needs the Ref itself.
        Object font = fonts.dictLookupNF(resourceName).copy();
        ASSERT_TRUE(font.isRef()) << resourceName;
        // widthOf reads the W of a descendant font, so a match also shows that the font was added
        // as a composite one.
        EXPECT_EQ(f.widthOf(font.getRef(), 'i'), widthOfI) << resourceName;
    }
    GlobalParams::setFontDir(previousDir);
}

} // namespace
