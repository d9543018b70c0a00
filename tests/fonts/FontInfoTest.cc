/*
 * Builds small PDF documents in memory, runs a FontInfoScanner over their pages and checks the
 * records it returns. Tests add objects to a FontDocument first, then call open() with one
 * resource dictionary text per page, and create the scanner after that. The scanner keeps its page
 * position and the fonts it has met between calls, so the order of scan calls within a test is
 * part of what is checked. scan() takes ownership of the returned records and namesOf() reduces
 * them to names that can be compared in order.
 */
#include "fonts/FontInfo.h"

#include <gtest/gtest.h>

#include <memory>

#include "GfxFontTestHelpers.h"
#include "tests/support/ToolRunner.h"
#include "fonts/GlobalParams.h"

namespace {

using T = GfxFontType;

// The records of one scan call, owned.
std::vector<std::unique_ptr<FontInfo>> scan(FontInfoScanner &scanner, int pages)
{
    std::vector<std::unique_ptr<FontInfo>> result;
    // The scanner returns raw pointers; wrapping them at once means that the records are freed
    // when the result goes out of scope, also after a failed assertion.
    for (FontInfo *info : scanner.scan(pages)) {
        result.emplace_back(info);
    }
    return result;
}

std::vector<std::string> namesOf(const std::vector<std::unique_ptr<FontInfo>> &infos)
{
    std::vector<std::string> names;
    for (const auto &info : infos) {
        // The name is optional. The placeholder keeps a nameless record in the list, so that a
        // comparison shows it instead of losing it.
        names.push_back(info->getName().value_or("(none)"));
    }
    return names;
}

// An indirect reference in PDF syntax with generation 0, for example "7 0 R" for object 7.
std::string ref(int num)
{
    return std::to_string(num) + " 0 R";
}

class FontInfoTest : public GfxFontTest
{
};

// Three pages share Helvetica and each adds a font of its own. A step of two pages covers pages
// one and two, the next step covers the remaining page, and further calls find nothing. Helvetica
// appears in the first step alone although all three pages name it.
TEST_F(FontInfoTest, ScansInStepsAndReportsEachFontOnce)
{
    // Must be in place before the scan: the file names expected below are those of the fonts in
    // this directory.
    useStandardFontDir();
    FontDocument d;
    const int helvetica = d.addFont("/Subtype /Type1 /BaseFont /Helvetica");
    const int times = d.addFont("/Subtype /Type1 /BaseFont /Times-Roman /Encoding /WinAnsiEncoding");
    const int courier = d.addFont("/Subtype /Type1 /BaseFont /Courier");
    const int symbol = d.addFont("/Subtype /Type1 /BaseFont /Symbol");
    d.open({ "<< /Font << /F1 " + ref(helvetica) + " /F2 " + ref(times) + " >> >>", "<< /Font << /F1 " + ref(helvetica) + " /F3 " + ref(courier) + " >> >>",
             "<< /Font << /F1 " + ref(helvetica) + " /F4 " + ref(symbol) + " >> >>" });

    // The second argument is the index of the page to start from, counted from 0.
    FontInfoScanner scanner(d.doc(), 0);
    auto first = scan(scanner, 2);
    EXPECT_EQ(namesOf(first), (std::vector<std::string> { "Helvetica", "Times-Roman", "Courier" }));
    auto second = scan(scanner, 2);
    EXPECT_EQ(namesOf(second), (std::vector<std::string> { "Symbol" }));
    // Past the last page a scan returns an empty list, whatever number of pages is asked for.
    EXPECT_TRUE(scan(scanner, 2).empty());
    EXPECT_TRUE(scan(scanner, 1).empty());

    const FontInfo &h = *first[0];
    // The record carries the number of the font object, which lets a caller get back to the font
    // dictionary.
    EXPECT_EQ(h.getRef(), (Ref { helvetica, 0 }));
    EXPECT_EQ(h.getType(), T::Type1);
    EXPECT_FALSE(h.getEmbedded());
    EXPECT_FALSE(h.getSubset());
    EXPECT_FALSE(h.getToUnicode());
    // Without an embedded program there is no stream to refer to, so the reference is the invalid
    // one.
    EXPECT_EQ(h.getEmbRef(), Ref::INVALID());
    EXPECT_EQ(h.getFile(), std::string(urwOpenTypeDir()) + "/NimbusSans-Regular.otf");
    EXPECT_FALSE(h.getSubstituteName().has_value());
    EXPECT_EQ(h.getEncoding(), "Standard");
    EXPECT_EQ(first[1]->getEncoding(), "WinAnsi");
    EXPECT_EQ(second[0]->getFile(), std::string(urwOpenTypeDir()) + "/StandardSymbolsPS.otf");

    // A new scanner starts with no fonts remembered. From index 1 it skips the first page, so
    // Times-Roman is missing, while Helvetica is reported again because the second page uses it
    // too. Asking for 5 pages with 2 left is allowed.
    FontInfoScanner later(d.doc(), 1);
    EXPECT_EQ(namesOf(scan(later, 5)), (std::vector<std::string> { "Helvetica", "Courier", "Symbol" }));
}

// One page holds the three cases side by side: an embedded TrueType program, a standard font with
// no program, and a Type 3 font, whose glyphs are content streams in the document itself.
TEST_F(FontInfoTest, FontsWithoutFilesAndEmbeddedFonts)
{
    const std::string ttf = readFileBytes("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
    FontDocument d;
    const int program = d.addStream("", ttf);
    const int toUnicode = d.addStream("", "begincmap 1 begincodespacerange <00> <FF> endcodespacerange 1 beginbfchar <41> <0042> endbfchar endcmap");
    // The six capitals and the plus sign before the name are the PDF mark of a subset, which is
    // what getSubset() is expected to recognise.
    const int embedded = d.addFont("/Subtype /TrueType /BaseFont /ABCDEF+DejaVuSans /ToUnicode " + ref(toUnicode) + " /FontDescriptor << /FontFile2 " + ref(program) + " >>");
    const int helvetica = d.addFont("/Subtype /Type1 /BaseFont /Helvetica");
    const int type3 = d.addFont("/Subtype /Type3 /Name /T3 /CharProcs << >> /Encoding << /Differences [] >>");
    d.open({ "<< /Font << /A " + ref(embedded) + " /B " + ref(helvetica) + " /C " + ref(type3) + " >> >>" });

    FontInfoScanner scanner(d.doc());
    auto infos = scan(scanner, 1);
    // Fatal, because the checks below index the three records.
    ASSERT_EQ(infos.size(), 3u);
    EXPECT_TRUE(infos[0]->getEmbedded());
    EXPECT_TRUE(infos[0]->getSubset());
    EXPECT_TRUE(infos[0]->getToUnicode());
    EXPECT_EQ(infos[0]->getEmbRef(), (Ref { program, 0 }));
    EXPECT_EQ(infos[0]->getType(), T::TrueType);
    EXPECT_FALSE(infos[0]->getFile().has_value());
    // No font directory: nothing to stand in.
    EXPECT_FALSE(infos[1]->getEmbedded());
    EXPECT_FALSE(infos[1]->getFile().has_value());
    // A Type 3 font counts as embedded although it has no font program, which is why its embedded
    // reference stays invalid.
    EXPECT_TRUE(infos[2]->getEmbedded());
    EXPECT_EQ(infos[2]->getType(), T::Type3);
    EXPECT_EQ(infos[2]->getEmbRef(), Ref::INVALID());
    EXPECT_FALSE(infos[2]->getFile().has_value());
    // The font has no BaseFont, so the name comes from its Name entry.
    EXPECT_EQ(infos[2]->getName(), "T3");
}

// Fonts can sit in the resources of a form or a tiling pattern and not in those of the page. The
// test places one font in each kind of nested resource and checks which kinds the scanner enters.
TEST_F(FontInfoTest, FormsAndTilingPatternsAreEnteredOnce)
{
    FontDocument d;
    const int inForm = d.addFont("/Subtype /Type1 /BaseFont /InForm");
    const int inPattern = d.addFont("/Subtype /Type1 /BaseFont /InPattern");
    const int inGlyph = d.addFont("/Subtype /Type1 /BaseFont /InGlyph");
    const int inShading = d.addFont("/Subtype /Type1 /BaseFont /InShading");
    // The number is reserved before the stream is written, since the form's own dictionary has to
    // mention it. A scanner that did not remember visited forms would follow this loop without
    // end.
    const int form = d.builder.nextNumber();
    // The form names itself among its XObjects.
    d.builder.setStream(form, "/Type /XObject /Subtype /Form /BBox [0 0 1 1] /Resources << /Font << /F " + ref(inForm) + " >> /XObject << /Self "
                                  + ref(form) + " >> >>",
                        "");
    const int pattern = d.addStream("/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 1 1] /XStep 1 /YStep 1 /Resources << /Font << /F "
                                        + ref(inPattern) + " >> >>",
                                    "");
    const int glyph = d.addStream("", "0 0 d0");
    const int type3 = d.addFont("/Subtype /Type3 /Name /Glyphs /CharProcs << /a " + ref(glyph) + " >> /Encoding << /Differences [0 /a] >> /Resources << /Font << /G "
                                + ref(inGlyph) + " >> >>");
    const int shading = d.add("<< /PatternType 2 /Shading << /ShadingType 2 /ColorSpace /DeviceGray /Coords [0 0 1 1] >> /Resources << /Font << /S "
                              + ref(inShading) + " >> >> >>");
    const std::string resources = "<< /Font << /T " + ref(type3) + " >> /XObject << /Fm " + ref(form) + " >> /Pattern << /P " + ref(pattern) + " /S "
                                  + ref(shading) + " >> >>";
    // Both pages use the same resources, so the second page has nothing new to offer.
    d.open({ resources, resources });

    FontInfoScanner scanner(d.doc());
    // InGlyph and InShading are absent: the resources of a Type 3 font and of a shading pattern
    // are not searched. The page's own font comes before those found in the form and the pattern.
    EXPECT_EQ(namesOf(scan(scanner, 1)), (std::vector<std::string> { "Glyphs", "InForm", "InPattern" }));
    EXPECT_TRUE(scan(scanner, 1).empty());
}

// A font written directly inside a font dictionary has no object number, so the scanner needs
// another identity to tell repeats from new fonts.
TEST_F(FontInfoTest, DirectFontsOfDifferentFontDictionariesAreEachReported)
{
    FontDocument d;
    const int fonts1 = d.add("<< /F1 << /Type /Font /Subtype /Type1 /BaseFont /First >> >>");
    const int fonts2 = d.add("<< /F1 << /Type /Font /Subtype /Type1 /BaseFont /Second >> >>");
    const std::string direct = "<< /Font << /X << /Type /Font /Subtype /Type1 /BaseFont /Direct >> >> >>";
    // Page three repeats the dictionary of page one and page five repeats page four, so five pages
    // give three records.
    d.open({ "<< /Font " + ref(fonts1) + " >>", "<< /Font " + ref(fonts2) + " >>", "<< /Font " + ref(fonts1) + " >>", direct, direct });

    FontInfoScanner scanner(d.doc());
    auto infos = scan(scanner, 5);
    EXPECT_EQ(namesOf(infos), (std::vector<std::string> { "First", "Second", "Direct" }));
    ASSERT_EQ(infos.size(), 3u);
    // The made-up reference has number 0 and a generation of 100000 plus the number of the
    // enclosing font dictionary. With dictionary 7 that is generation 100007. The two F1 fonts
    // thus stay distinct although they share a resource name.
    EXPECT_EQ(infos[0]->getRef(), (Ref { 0, 100000 + fonts1 }));
    EXPECT_EQ(infos[1]->getRef(), (Ref { 0, 100000 + fonts2 }));
    // Here the enclosing dictionary is direct as well, so there is no object number to add.
    EXPECT_EQ(infos[2]->getRef().gen, 100000);
}

TEST_F(FontInfoTest, DocumentsWithoutFonts)
{
    FontDocument d;
    // A Type0 font without DescendantFonts cannot be built, so it must not produce a record.
    const int broken = d.addFont("/Subtype /Type0 /BaseFont /Broken");
    // The second page has a number in place of a font dictionary, and the third has a number in
    // place of a font.
    d.open({ "", "<< /Font 5 >>", "<< /Font << /F1 " + ref(broken) + " /F2 7 >> >>" });
    FontInfoScanner scanner(d.doc());
    EXPECT_TRUE(scan(scanner, 100).empty());
    EXPECT_TRUE(scan(scanner, 1).empty());
}

} // namespace
