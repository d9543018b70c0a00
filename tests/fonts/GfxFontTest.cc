/*
 * Checks how font dictionaries become font objects, how a font program is found for them and how a
 * resource dictionary becomes a table of fonts. The cases build a small PDF in memory, open it,
 * fetch a dictionary by object number and hand it to the code under test, so objects have to be
 * added before the document is opened. The location cases go on to locateFont, whose answer
 * depends on the embedded reference, the PostScript options and the global font directory. That
 * directory is shared state: the fixture clears it after each test, and a case that needs font
 * files sets it first.
 */
#include "fonts/GfxFont.h"

#include <gtest/gtest.h>

#include <cmath>

#include "FontTestHelpers.h"
#include "GfxFontTestHelpers.h"
#include "fonts/CharCodeToUnicode.h"
#include "fonts/GfxFontTable.h"
#include "fonts/GlobalParams.h"
#include "fonts/PSFontEmbedding.h"
#include "syntax/Array.h"
#include "syntax/Dict.h"
#include "syntax/XRef.h"
#include "tests/support/ErrorCapture.h"
#include "tests/support/ToolRunner.h"

namespace {

using T = GfxFontType;

// A missing file is recorded as a non-fatal failure that names the packages to install. The test
// then goes on with an empty string, so later failures in the same test may only be consequences
// of this one.
std::string fileBytes(const std::string &path)
{
    std::string bytes = readFileBytes(path);
    EXPECT_FALSE(bytes.empty()) << path << " is missing (fonts-urw-base35, fonts-dejavu-core)";
    return bytes;
}

class GfxFontBaseTest : public GfxFontTest
{
};

// Each font drops the source that won in the one before, which shows the order of precedence. A
// BaseFont that is not a name object, such as the number 12, counts as absent: getName then gives
// no value, while getNameWithoutSubsetTag still gives an empty string.
TEST_F(GfxFontBaseTest, NameComesFromBaseFontThenDescriptorThenName)
{
    auto base = fontFromText("/Subtype /Type1 /BaseFont /Foo /Name /Bar /FontDescriptor << /FontName /Baz >>");
    EXPECT_EQ(base->getName(), "Foo");
    auto descriptor = fontFromText("/Subtype /Type1 /Name /Bar /FontDescriptor << /FontName /Baz >>");
    EXPECT_EQ(descriptor->getName(), "Baz");
    auto own = fontFromText("/Subtype /Type3 /Name /Bar /CharProcs << >> /Encoding << /Differences [] >>");
    EXPECT_EQ(own->getName(), "Bar");
    auto none = fontFromText("/Subtype /Type1 /BaseFont 12");
    EXPECT_FALSE(none->getName().has_value());
    EXPECT_EQ(none->getNameWithoutSubsetTag(), "");
}

TEST_F(GfxFontBaseTest, SubsetTags)
{
    // A tag is exactly six capital letters and a plus sign, with at least one character after it.
    // "ABCDEF+M" is the shortest subset name here. "ABCDEF+" has nothing left to name, "ABCdEF+"
    // breaks the capitals rule and "ABCDEFG+" has the plus one place too late, so those names come
    // back whole.
    const struct
    {
        const char *name;
        bool subset;
        const char *withoutTag;
    } cases[] = {
        { "ABCDEF+Minion", true, "Minion" },  { "ABCDEF+", false, "ABCDEF+" },   { "ABCDEF+M", true, "M" },
        { "ABCdEF+Minion", false, "ABCdEF+Minion" }, { "ABCDEFG+Minion", false, "ABCDEFG+Minion" }, { "Minion", false, "Minion" },
    };
    for (const auto &c : cases) {
        auto font = fontFromText(std::string("/Subtype /Type1 /BaseFont /") + c.name);
        EXPECT_EQ(font->isSubset(), c.subset) << c.name;
        EXPECT_EQ(font->getNameWithoutSubsetTag(), c.withoutTag) << c.name;
    }
}

// Tests the static classifier straight on dictionaries, without building fonts. The result comes
// from the declared Subtype, the key that holds the program and a probe of the program's bytes,
// and these can disagree.
TEST_F(GfxFontBaseTest, ClassifiesSubtypesAndEmbeddedPrograms)
{
    const std::string ttf = fileBytes("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
    const std::string pfa = fileBytes(std::string(urwType1Dir()) + "/NimbusSans-Regular.t1");
    const std::string otf = fileBytes(std::string(urwOpenTypeDir()) + "/NimbusSans-Regular.otf");

    FontDocument d;
    const int ttfStream = d.addStream("", ttf);
    const int pfaStream = d.addStream("", pfa);
    const int otfStream = d.addStream("/Subtype /OpenType", otf);
    // The junk streams are readable but resemble no font format, so the probe gives no answer and
    // the choice falls back to what the dictionaries declare.
    const int junkStream = d.addStream("", "not a font program at all");
    const int junkFile3 = d.addStream("/Subtype /Type1C", "not a font program at all");
    const int otfAsCID = d.addStream("/Subtype /OpenType", otf);
    const int unknownFile3 = d.addStream("/Subtype /Bogus", "x");
    auto ref = [](int n) { return std::to_string(n) + " 0 R"; };
    struct Case
    {
        std::string entries;
        T type;
        // Object number of the program that should be reported, or -1 when no usable reference
        // exists.
        int embedded;
        // Compared in both directions, so a false here also asserts that no mismatch warning is
        // raised.
        bool mismatch;
        // Text that has to be among the captured messages. With nullptr the messages are not
        // checked, apart from the mismatch warning.
        const char *message;
    };
    // The question marks in one expected message are escaped because two of them followed by a
    // quote form a trigraph in older language modes, which would change the string.
    const std::vector<Case> cases = {
        { "/Subtype /Type1 /BaseFont /Helvetica", T::Type1, -1, false, nullptr },
        { "/Subtype /MMType1 /BaseFont /X", T::Type1, -1, false, nullptr },
        { "/Subtype /Type3", T::Type3, -1, false, nullptr },
        { "/Subtype /TrueType", T::TrueType, -1, false, nullptr },
        { "/Subtype /Funny", T::Unknown, -1, false, "Unknown font type: 'Funny'" },
        { "/Subtype 7", T::Unknown, -1, false, "Unknown font type: \'\?\?\?\'" },
        { "/Subtype /Type1 /FontDescriptor << /FontFile " + ref(pfaStream) + " >>", T::Type1, pfaStream, false, nullptr },
        { "/Subtype /TrueType /FontDescriptor << /FontFile2 " + ref(ttfStream) + " >>", T::TrueType, ttfStream, false, nullptr },
        // FontFile in a TrueType font: a mismatch whatever the probe says.
        { "/Subtype /TrueType /FontDescriptor << /FontFile " + ref(ttfStream) + " >>", T::TrueType, ttfStream, true, nullptr },
        { "/Subtype /TrueType /FontDescriptor << /FontFile " + ref(junkStream) + " >>", T::TrueType, junkStream, true,
          "Embedded font file may be invalid" },
        { "/Subtype /Type1 /FontDescriptor << /FontFile3 " + ref(otfStream) + " >>", T::Type1COpenType, otfStream, false, nullptr },
        { "/Subtype /TrueType /FontDescriptor << /FontFile3 " + ref(otfStream) + " >>", T::Type1COpenType, otfStream, true, nullptr },
        // The probe can not tell; the FontFile3 Subtype decides.
        { "/Subtype /Type1 /FontDescriptor << /FontFile3 " + ref(junkFile3) + " >>", T::Type1C, junkFile3, false, nullptr },
        { "/Subtype /Type1 /FontDescriptor << /FontFile3 " + ref(unknownFile3) + " >>", T::Type1, unknownFile3, false, "Unknown font type 'Bogus'" },
        // The first reference wins; a direct FontFile does not count.
        { "/Subtype /Type1 /FontDescriptor << /FontFile 5 /FontFile2 " + ref(ttfStream) + " >>", T::TrueType, ttfStream, true, nullptr },
        { "/Subtype /Type0 /DescendantFonts [<< /Subtype /CIDFontType2 /FontDescriptor << /FontFile2 " + ref(ttfStream) + " >> >>]", T::CIDType2,
          ttfStream, false, nullptr },
        { "/Subtype /Type0 /DescendantFonts [<< /Subtype /CIDFontType0 /FontDescriptor << /FontFile3 " + ref(otfAsCID) + " >> >>]",
          T::CIDType0COpenType, otfAsCID, false, nullptr },
        { "/Subtype /Type0", T::Unknown, -1, false, nullptr },
        { "/Subtype /Type0 /DescendantFonts []", T::Unknown, -1, false, "Empty DescendantFonts array in font" },
        { "/Subtype /Type1 /DescendantFonts [<< /Subtype /CIDFontType2 >>]", T::Type1, -1, false, "Non-CID font with DescendantFonts array" },
    };
    // The font objects are all added before the single open call, because opening serialises the
    // document. nums[i] stays parallel to cases[i].
    std::vector<int> nums;
    for (const Case &c : cases) {
        nums.push_back(d.addFont(c.entries));
    }
    d.open();
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case &c = cases[i];
        Object dict = d.xref()->fetch(nums[i], 0);
        // A fresh capture and a fresh reference for each case keep the messages or the stream
        // number of one case from satisfying the next.
        ErrorCapture errors;
        Ref embRef;
        EXPECT_EQ(GfxFont::getFontType(d.xref(), dict.getDict(), &embRef), c.type) << c.entries;
        EXPECT_EQ(embRef.num, c.embedded) << c.entries;
        EXPECT_EQ(errors.contains(syntaxWarning, "Mismatch between font type and embedded font file"), c.mismatch) << c.entries;
        if (c.message) {
            EXPECT_TRUE(errors.contains(c.message)) << c.entries;
        }
    }
}

// A Type 0 dictionary yields a CID-keyed object even when it is unusable. Without descendants the
// type stays Unknown and isOk is false, so callers have to test isOk and not rely on the kind of
// object they got.
TEST_F(GfxFontBaseTest, Type0DictionariesAlwaysBuildCIDFonts)
{
    auto bare = fontFromText("/Subtype /Type0 /BaseFont /Bare");
    EXPECT_TRUE(bare->isCidKeyed());
    EXPECT_EQ(bare->getType(), T::Unknown);
    EXPECT_FALSE(bare->isOk());

    // A Type 1 program under a Type 0 font still reads as a CID type.
    const std::string pfa = fileBytes(std::string(urwType1Dir()) + "/NimbusSans-Regular.t1");
    FontDocument d;
    const int program = d.addStream("", pfa);
    const int font = d.addFont("/Subtype /Type0 /BaseFont /T /Encoding /Identity-H /DescendantFonts [<< /Subtype /CIDFontType0 /CIDSystemInfo << "
                               "/Registry (Adobe) /Ordering (Identity) >> /FontDescriptor << /FontFile "
                               + std::to_string(program) + " 0 R >> >>]");
    d.open();
    Object dict = d.xref()->fetch(font, 0);
    Ref embRef;
    // The classifier on its own reports plain Type1, since that is what the program is. Building
    // the font turns this into CIDType0, as the last checks show, so the two answers are meant to
    // differ.
    EXPECT_EQ(GfxFont::getFontType(d.xref(), dict.getDict(), &embRef), T::Type1);
    auto f = d.makeFont(font);
    EXPECT_TRUE(f->isCidKeyed());
    EXPECT_EQ(f->getType(), T::CIDType0);
    EXPECT_TRUE(f->isOk());
}

TEST_F(GfxFontBaseTest, FontDescriptorValues)
{
    // Flags 262178 is 262144 + 32 + 2: force bold, nonsymbolic and serif. The italic bit, 64, is
    // not set, hence the false from isItalic below.
    auto font = fontFromText("/Subtype /Type1 /BaseFont /X /FontDescriptor << /Flags 262178 /FontName /Inner /FontFamily (Fam) "
                             "/FontStretch /Condensed /FontWeight 700 /MissingWidth 250 /Ascent 0 /Descent 200 /FontBBox [10 20] >>");
    EXPECT_EQ(font->getFlags(), 262178);
    EXPECT_TRUE(font->isBold());
    EXPECT_TRUE(font->isSerif());
    EXPECT_FALSE(font->isItalic());
    EXPECT_EQ(font->getEmbeddedFontName()->toStr(), "Inner");
    EXPECT_EQ(font->getFamily()->toStr(), "Fam");
    EXPECT_EQ(font->getStretch(), GfxFont::Condensed);
    EXPECT_EQ(font->getWeight(), GfxFont::W700);
    // MissingWidth keeps the units of the file, whereas ascent, descent and the box are divided by
    // 1000.
    EXPECT_EQ(font->getMissingWidth(), 250);
    // An Ascent of 0 is taken as not given, so the default 0.95 remains. The positive Descent of
    // 200 has its sign turned and becomes -0.2, because a descent lies below the baseline.
    EXPECT_DOUBLE_EQ(font->getAscent(), 0.95);
    EXPECT_DOUBLE_EQ(font->getDescent(), -0.2);
    // The box has just two numbers. Those are scaled, 10 to 0.01 and 20 to 0.02, and the two
    // corners that are absent stay 0.
    EXPECT_DOUBLE_EQ(font->getFontBBox()[0], 0.01);
    EXPECT_DOUBLE_EQ(font->getFontBBox()[1], 0.02);
    EXPECT_EQ(font->getFontBBox()[2], 0);
    EXPECT_EQ(font->getFontBBox()[3], 0);

    ErrorCapture errors;
    // Each bad value is ignored on its own and leaves its default in place. Ascent 40000 would be
    // 40 times the font size and is replaced by 0.95, while Descent -500 is plausible and becomes
    // -0.5.
    auto odd = fontFromText("/Subtype /Type1 /FontDescriptor << /Fontname /Misspelt /FontStretch /Squashed /FontWeight 450 /Ascent 40000 "
                            "/Descent -500 >>");
    EXPECT_EQ(odd->getEmbeddedFontName()->toStr(), "Misspelt");
    EXPECT_FALSE(odd->getName().has_value()); // only FontName names a font
    EXPECT_TRUE(errors.contains(syntaxWarning, "The file uses Fontname instead of FontName please notify the creator that the file is broken"));
    EXPECT_TRUE(errors.contains(syntaxWarning, "Invalid Font Stretch"));
    EXPECT_TRUE(errors.contains(syntaxWarning, "Invalid Font Weight"));
    EXPECT_EQ(odd->getStretch(), GfxFont::StretchNotDefined);
    EXPECT_EQ(odd->getWeight(), GfxFont::WeightNotDefined);
    EXPECT_DOUBLE_EQ(odd->getAscent(), 0.95);
    EXPECT_DOUBLE_EQ(odd->getDescent(), -0.5);
    // Without Flags the font counts as serif.
    EXPECT_EQ(odd->getFlags(), GfxFont::fontSerif);
}

// The reference is accepted when the font is built and its target is examined only on reading. A
// failed read also resets the reference, so that later calls no longer treat the font as embedded.
TEST_F(GfxFontBaseTest, EmbeddedProgramThatIsNoStreamIsDropped)
{
    FontDocument d;
    const int notStream = d.add("<< /Length 3 >>");
    const int font = d.addFont("/Subtype /TrueType /BaseFont /Broken /FontDescriptor << /FontFile2 " + std::to_string(notStream) + " 0 R >>");
    d.open();
    auto f = d.makeFont(font);
    EXPECT_EQ(f->getEmbeddedFontRef().num, notStream);
    ErrorCapture errors;
    EXPECT_FALSE(f->readEmbFontFile(d.xref()).has_value());
    EXPECT_TRUE(errors.contains(syntaxError, "Embedded font file is not a stream"));
    EXPECT_EQ(f->getEmbeddedFontRef(), Ref::INVALID());
}

TEST_F(GfxFontBaseTest, ReadsTheWholeEmbeddedProgram)
{
    const std::string ttf = fileBytes("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
    FontDocument d;
    // The stream is stored compressed, so equality with the original bytes shows that reading
    // decodes the data and does not stop early.
    const int program = d.builder.addStream("", ttf, PdfBuilder::Compression::Flate);
    const int font = d.addFont("/Subtype /TrueType /BaseFont /DejaVuSans /FontDescriptor << /FontFile2 " + std::to_string(program) + " 0 R >>");
    d.open();
    auto f = d.makeFont(font);
    std::optional<std::vector<unsigned char>> data = f->readEmbFontFile(d.xref());
    ASSERT_TRUE(data.has_value());
    EXPECT_EQ(std::string(data->begin(), data->end()), ttf);
}

// The result is nullptr for a name without an alternate and also for a null name, so a caller can
// pass a name on unchecked but has to test what comes back.
TEST_F(GfxFontBaseTest, AlternateNamesOfLigatures)
{
    EXPECT_STREQ(GfxFont::getAlternateName("fi"), "f_i");
    EXPECT_STREQ(GfxFont::getAlternateName("fl"), "f_l");
    EXPECT_STREQ(GfxFont::getAlternateName("ff"), "f_f");
    EXPECT_STREQ(GfxFont::getAlternateName("ffi"), "f_f_i");
    EXPECT_STREQ(GfxFont::getAlternateName("ffl"), "f_f_l");
    EXPECT_EQ(GfxFont::getAlternateName("f"), nullptr);
    EXPECT_EQ(GfxFont::getAlternateName(nullptr), nullptr);
}

// The family is chosen first: fixed width wins over serif, and neither of them gives Helvetica.
// Bold and italic then pick the variant within that family. With fixed width and serif both set,
// for example, the answer is Courier and not Times-Roman.
TEST_F(GfxFontBaseTest, SubstituteIndexFollowsFlags)
{
    EXPECT_STREQ(GfxFont::getSubstituteName(GfxFont::getSubstituteIndex(0)), "Helvetica");
    EXPECT_STREQ(GfxFont::getSubstituteName(GfxFont::getSubstituteIndex(GfxFont::fontSerif)), "Times-Roman");
    EXPECT_STREQ(GfxFont::getSubstituteName(GfxFont::getSubstituteIndex(GfxFont::fontFixedWidth | GfxFont::fontSerif)), "Courier");
    EXPECT_STREQ(GfxFont::getSubstituteName(GfxFont::getSubstituteIndex(GfxFont::fontSerif | GfxFont::fontBold | GfxFont::fontItalic)),
                 "Times-BoldItalic");
    EXPECT_STREQ(GfxFont::getSubstituteName(GfxFont::getSubstituteIndex(GfxFont::fontItalic)), "Helvetica-Oblique");
    EXPECT_STREQ(GfxFont::getSubstituteName(GfxFont::getSubstituteIndex(GfxFont::fontFixedWidth | GfxFont::fontBold)), "Courier-Bold");
}

class GfxFontLocationTest : public GfxFontTest
{
};

// The glyphs of a Type 3 font are content streams in the PDF itself, so there is no program to
// find. The font directory is set and the name is a standard one to show that neither tempts the
// search, with or without a PostScript device.
TEST_F(GfxFontLocationTest, Type3FontsHaveNoLocation)
{
    useStandardFontDir();
    auto font = fontFromText("/Subtype /Type3 /BaseFont /Helvetica /CharProcs << >>");
    EXPECT_FALSE(font->locateFont(font.document->xref(), nullptr, nullptr).has_value());
    PSFontEmbedding ps;
    EXPECT_FALSE(font->locateFont(font.document->xref(), &ps, nullptr).has_value());
}

// No font directory is set here, so nothing in this test can come from a file. A resident font is
// one the printer is expected to have, and path then holds a PostScript name instead of a file
// path.
TEST_F(GfxFontLocationTest, PostScriptDeviceGetsResidentStandardFonts)
{
    PSFontEmbedding ps;
    auto arial = fontFromText("/Subtype /TrueType /BaseFont /Arial,Bold");
    std::optional<GfxFontLoc> loc = arial->locateFont(arial.document->xref(), &ps, nullptr);
    ASSERT_TRUE(loc.has_value());
    EXPECT_EQ(loc->kind, FontLocKind::Resident);
    // The type describes the resident font, so it is Type1 although the dictionary says TrueType.
    EXPECT_EQ(loc->fontType, T::Type1);
    EXPECT_EQ(loc->path, "Helvetica-Bold");

    ErrorCapture errors;
    // With neither a name nor Flags the font counts as serif, which selects Times-Roman at index
    // 8. The absent name is printed as 'null' in the warning.
    auto anonymous = fontFromText("/Subtype /Type1");
    loc = anonymous->locateFont(anonymous.document->xref(), &ps, nullptr);
    ASSERT_TRUE(loc.has_value());
    EXPECT_EQ(loc->kind, FontLocKind::Resident);
    EXPECT_EQ(loc->path, "Times-Roman");
    EXPECT_EQ(loc->substIndex, 8);
    EXPECT_TRUE(errors.contains(syntaxWarning, "Substituting font 'Times-Roman' for 'null'"));

    // The option stays set on ps, so this case comes last. It lets an unknown name through
    // unchanged, where the font before it was given a substitute.
    ps.setPassFontNamesThrough(true);
    auto other = fontFromText("/Subtype /TrueType /BaseFont /SomeFont");
    loc = other->locateFont(other.document->xref(), &ps, nullptr);
    ASSERT_TRUE(loc.has_value());
    EXPECT_EQ(loc->kind, FontLocKind::Resident);
    EXPECT_EQ(loc->path, "SomeFont");
}

// One font object is located three times and only the device argument changes. No device and a
// device with default options both use the embedded program. Switching TrueType embedding off
// makes the search go on by name, and Arial leads to the resident Helvetica.
TEST_F(GfxFontLocationTest, PostScriptEmbeddingOptionsDecideForEmbeddedPrograms)
{
    useStandardFontDir();
    const std::string ttf = readFileBytes("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
    FontDocument d;
    const int program = d.addStream("", ttf);
    const int font = d.addFont("/Subtype /TrueType /BaseFont /Arial /FontDescriptor << /FontFile2 " + std::to_string(program) + " 0 R >>");
    d.open();
    auto f = d.makeFont(font);

    std::optional<GfxFontLoc> loc = f->locateFont(d.xref(), nullptr, nullptr);
    ASSERT_TRUE(loc.has_value());
    EXPECT_EQ(loc->kind, FontLocKind::Embedded);
    EXPECT_EQ(loc->fontType, T::TrueType);
    EXPECT_EQ(loc->embFontRef.num, program);

    PSFontEmbedding ps;
    loc = f->locateFont(d.xref(), &ps, nullptr);
    ASSERT_TRUE(loc.has_value());
    EXPECT_EQ(loc->kind, FontLocKind::Embedded);

    ps.setEmbedTrueType(false);
    loc = f->locateFont(d.xref(), &ps, nullptr);
    ASSERT_TRUE(loc.has_value());
    EXPECT_EQ(loc->kind, FontLocKind::Resident);
    EXPECT_EQ(loc->path, "Helvetica");
}

TEST_F(GfxFontLocationTest, StandardFontFilesAndSubstitutes)
{
    useStandardFontDir();
    auto helvetica = fontFromText("/Subtype /Type1 /BaseFont /Helvetica");
    std::optional<GfxFontLoc> loc = helvetica->locateFont(helvetica.document->xref(), nullptr, nullptr);
    ASSERT_TRUE(loc.has_value());
    EXPECT_EQ(loc->kind, FontLocKind::ExternalFile);
    EXPECT_EQ(loc->path, std::string(urwOpenTypeDir()) + "/NimbusSans-Regular.otf");
    EXPECT_EQ(loc->fontType, T::Type1COpenType);
    // A match on a standard name leaves the font's own name alone. Only a real substitution, as
    // for Garamond below, replaces it.
    EXPECT_EQ(helvetica->getName(), "Helvetica");

    // An alias finds the file through the standard name.
    auto times = fontFromText("/Subtype /TrueType /BaseFont /TimesNewRomanPS-BoldMT");
    loc = times->locateFont(times.document->xref(), nullptr, nullptr);
    ASSERT_TRUE(loc.has_value());
    EXPECT_EQ(loc->path, std::string(urwOpenTypeDir()) + "/NimbusRoman-Bold.otf");
    // An alias is not a substitution, so the index stays -1 and callers can use it to tell the two
    // apart.
    EXPECT_EQ(loc->substIndex, -1);

    ErrorCapture errors;
    // Flags 262210 is 262144 + 64 + 2: force bold, italic and serif. That leads to
    // Times-BoldItalic at index 11, and the warning has to name the original font because getName
    // afterwards gives the substitute.
    auto unknown = fontFromText("/Subtype /TrueType /BaseFont /Garamond /FontDescriptor << /Flags 262210 >>");
    loc = unknown->locateFont(unknown.document->xref(), nullptr, nullptr);
    ASSERT_TRUE(loc.has_value());
    EXPECT_EQ(loc->path, std::string(urwOpenTypeDir()) + "/NimbusRoman-BoldItalic.otf");
    EXPECT_EQ(loc->substIndex, 11);
    EXPECT_EQ(unknown->getName(), "Times-BoldItalic");
    EXPECT_TRUE(errors.contains(syntaxWarning, "Substituting font 'Times-BoldItalic' for 'Garamond'"));
}

// Without a directory the search fails and the name is kept, since no substitute was put in place.
// The CID font fails even with the directory set: a standard name such as Helvetica does not lead
// a CID font to the standard files.
TEST_F(GfxFontLocationTest, NothingWithoutFiles)
{
    ErrorCapture errors;
    auto unknown = fontFromText("/Subtype /TrueType /BaseFont /Garamond");
    EXPECT_FALSE(unknown->locateFont(unknown.document->xref(), nullptr, nullptr).has_value());
    EXPECT_EQ(unknown->getName(), "Garamond");
    auto cid = fontFromText("/Subtype /Type0 /BaseFont /Helvetica /Encoding /Identity-H /DescendantFonts [<< /Subtype /CIDFontType2 >>]");
    GlobalParams::setFontDir(urwOpenTypeDir());
    EXPECT_FALSE(cid->locateFont(cid.document->xref(), nullptr, nullptr).has_value());
}

// A name is only compared with known font names and is not opened as a path. The three names are
// an absolute path, a relative path to a real font and the bare name of a file inside the font
// directory. All are treated as unknown fonts and get the ordinary substitute.
TEST_F(GfxFontLocationTest, FontNamesAreNeverPaths)
{
    useStandardFontDir();
    ErrorCapture errors;
    for (const char *name : { "/etc/passwd", "../../../../usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "NimbusSans-Regular.otf" }) {
        Object obj(objName, name);
        FontDocument d;
        const int num = d.add("<< /Type /Font /Subtype /TrueType /FontDescriptor << /Flags 32 >> >>");
        d.open();
        Object dict = d.xref()->fetch(num, 0);
        // The name is put in after parsing because a slash ends a name in PDF syntax and would
        // have to be escaped in the source text.
        dict.dictSet("BaseFont", std::move(obj));
        auto f = GfxFont::makeFont(d.xref(), "F1", { num, 0 }, dict.getDict());
        // Makes sure the path reached the font unchanged, as the test would otherwise prove
        // nothing.
        ASSERT_EQ(f->getName(), name);
        std::optional<GfxFontLoc> loc = f->locateFont(d.xref(), nullptr, nullptr);
        ASSERT_TRUE(loc.has_value());
        EXPECT_EQ(loc->path, std::string(urwOpenTypeDir()) + "/NimbusSans-Regular.otf") << name;
        // Index 4 is Helvetica, which Flags 32 selects as neither the serif nor the fixed width
        // bit is set. For the last name this matters most: the path equals the file asked for, and
        // only the index shows that it was reached by substitution.
        EXPECT_EQ(loc->substIndex, 4);
    }
}

// The wrong type is reported as an error but does not end the search. It goes on with the
// BaseFont, so Courier is found among the standard files.
TEST_F(GfxFontLocationTest, EmbeddedReferenceToADictionaryFallsBackToFiles)
{
    useStandardFontDir();
    FontDocument d;
    const int notStream = d.add("<< /Foo 1 >>");
    const int font = d.addFont("/Subtype /TrueType /BaseFont /Courier /FontDescriptor << /FontFile2 " + std::to_string(notStream) + " 0 R >>");
    d.open();
    auto f = d.makeFont(font);
    ErrorCapture errors;
    std::optional<GfxFontLoc> loc = f->locateFont(d.xref(), nullptr, nullptr);
    EXPECT_TRUE(errors.contains(syntaxError, "Embedded font object is wrong type"));
    ASSERT_TRUE(loc.has_value());
    EXPECT_EQ(loc->kind, FontLocKind::ExternalFile);
    EXPECT_EQ(loc->path, std::string(urwOpenTypeDir()) + "/NimbusMonoPS-Regular.otf");
}

TEST_F(GfxFontLocationTest, InvalidatedEmbeddedProgramFallsBackToFiles)
{
    useStandardFontDir();
    const std::string ttf = fileBytes("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
    FontDocument d;
    const int program = d.builder.addStream("", ttf);
    const int font = d.addFont("/Subtype /TrueType /BaseFont /Courier /FontDescriptor << /FontFile2 " + std::to_string(program) + " 0 R >>");
    d.open();
    auto f = d.makeFont(font);
    ASSERT_EQ(f->locateFont(d.xref(), nullptr, nullptr)->kind, FontLocKind::Embedded);
    // Only the reference in the font object is reset, as the document still holds the stream. The
    // next search therefore skips the embedded step and goes by the name Courier.
    f->invalidateEmbeddedFont();
    EXPECT_EQ(f->getEmbeddedFontRef(), Ref::INVALID());
    std::optional<GfxFontLoc> loc = f->locateFont(d.xref(), nullptr, nullptr);
    ASSERT_TRUE(loc.has_value());
    EXPECT_EQ(loc->kind, FontLocKind::ExternalFile);
}

// The type is read from the file's contents, and the second argument asks for a CID font. The same
// TrueType file gives TrueType or CIDType2 depending on it. The OpenType file is refused as a CID
// font, and so are a missing file and a file that is no font.
TEST_F(GfxFontLocationTest, ExternalFontsAreClassifiedByContents)
{
    const std::string dejavu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    const std::string nimbus = std::string(urwOpenTypeDir()) + "/NimbusSans-Regular.otf";
    const std::string pfa = std::string(urwType1Dir()) + "/NimbusSans-Regular.t1";
    std::optional<GfxFontLoc> loc = GfxFont::getExternalFont(dejavu, false);
    ASSERT_TRUE(loc.has_value());
    EXPECT_EQ(loc->fontType, T::TrueType);
    EXPECT_EQ(loc->kind, FontLocKind::ExternalFile);
    EXPECT_EQ(loc->path, dejavu);
    loc = GfxFont::getExternalFont(dejavu, true);
    ASSERT_TRUE(loc.has_value());
    EXPECT_EQ(loc->fontType, T::CIDType2);
    loc = GfxFont::getExternalFont(pfa, false);
    ASSERT_TRUE(loc.has_value());
    EXPECT_EQ(loc->fontType, T::Type1);
    EXPECT_FALSE(GfxFont::getExternalFont(nimbus, true).has_value());
    EXPECT_FALSE(GfxFont::getExternalFont("/nonexistent/font.ttf", false).has_value());
    EXPECT_FALSE(GfxFont::getExternalFont("/etc/hostname", false).has_value());

    // The failed lookups above were not assigned to loc, so it still holds the Type 1 result.
    // Moving from the value leaves the optional engaged, which is why loc->path can still be read.
    GfxFontLoc moved = std::move(*loc);
    EXPECT_EQ(moved.path, pfa);
    EXPECT_TRUE(loc->path.empty());
}

class GfxFontTableTest : public GfxFontTest
{
};

// Entries that give no usable font keep an empty slot, so positions in getFonts match positions in
// the dictionary. F2 is a number and F4 is a font that is not ok; both slots are empty, but only
// F2 is reported as not being a dictionary.
TEST_F(GfxFontTableTest, OneSlotPerEntry)
{
    FontDocument d;
    const int f1 = d.addFont("/Subtype /Type1 /BaseFont /Helvetica");
    const int table = d.add("<< /F1 " + std::to_string(f1) + " 0 R /F2 42 /F3 << /Type /Font /Subtype /Type1 /BaseFont /Courier >> /F4 << /Subtype /Type0 >> >>");
    d.open();
    Object dict = d.xref()->fetch(table, 0);
    ErrorCapture errors;
    GfxFontTable fonts(d.xref(), { table, 0 }, dict.getDict());
    ASSERT_EQ(fonts.getFonts().size(), 4u);
    EXPECT_TRUE(fonts.getFonts()[0]);
    EXPECT_FALSE(fonts.getFonts()[1]);
    EXPECT_TRUE(fonts.getFonts()[2]);
    EXPECT_FALSE(fonts.getFonts()[3]); // not ok
    int notDict = 0;
    for (const auto &r : errors.records()) {
        notDict += r.text == "font resource is not a dictionary";
    }
    EXPECT_EQ(notDict, 1);
    // The parentheses around Ref are needed because the macro would otherwise split its arguments
    // at the comma inside the braces.
    EXPECT_EQ(fonts.lookup("F1")->getRef(), (Ref { f1, 0 }));
    // A font written directly in the table has no object number, so a reference is made up: its
    // index, here 2, and a generation of 100000 plus the object number of the table. The offset
    // keeps it apart from ordinary generations.
    EXPECT_EQ(fonts.lookup("F3")->getRef(), (Ref { 2, 100000 + table }));
    EXPECT_EQ(fonts.lookup("F3")->getName(), "Courier");
    EXPECT_FALSE(fonts.lookup("F2"));
    // F and F10 are a shortened and a lengthened F1, which shows that tags are compared in full.
    EXPECT_FALSE(fonts.lookup("F"));
    EXPECT_FALSE(fonts.lookup("F10"));
}

TEST_F(GfxFontTableTest, DirectFontsInDirectFontDictionariesAreKeyedByContents)
{
    // Builds a separate document for each call, so equal results can only come from equal
    // contents. Neither the font nor the dictionary around it has an object number, which is why
    // the table is given an invalid reference. The reference is returned by value as the document
    // ends with the call.
    auto refOf = [](const std::string &fontDict) {
        FontDocument d;
        const int holder = d.add("<< /Font << /A " + fontDict + " >> >>");
        d.open();
        Object res = d.xref()->fetch(holder, 0);
        Object font = res.dictLookup("Font");
        GfxFontTable table(d.xref(), Ref::INVALID(), font.getDict());
        EXPECT_TRUE(table.lookup("A"));
        return table.lookup("A") ? table.lookup("A")->getRef() : Ref::INVALID();
    };
    const Ref a = refOf("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Widths [500 600.5] /FirstChar 32 >>");
    const Ref b = refOf("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Widths [500 600.5] /FirstChar 32 >>");
    // Differs from the others only in the fraction of one width, 600.25 against 600.5, so real
    // numbers have to enter the hash without rounding.
    const Ref c = refOf("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Widths [500 600.25] /FirstChar 32 >>");
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    // The bare offset marks a reference made from a hash, as there is no table number to add.
    EXPECT_EQ(a.gen, 100000);
    EXPECT_GE(a.num, 0);
    EXPECT_EQ(c.gen, 100000);
}

// Pins the byte format behind the made-up references. One letter gives the type, integers follow
// as four bytes and reals as eight, lowest byte first, and names and strings follow as plain text.
// A change to this format changes which direct fonts count as the same.
TEST_F(GfxFontTableTest, HashSerialisesEveryObjectType)
{
    // FNV-1a of the serialisation: "d", count 1 (LE), key "K", then the value.
    auto expected = [](const std::string &value) {
        // The lengths are given explicitly because the literals contain zero bytes, at which a
        // plain conversion would stop.
        std::string bytes = std::string("d\x01\x00\x00\x00K", 6) + value;
        uint32_t h = 0x811c9dc5u;
        for (unsigned char b : bytes) {
            h = (h ^ b) * 0x01000193u;
        }
        // Folds the top bit into the lowest one, so that the result fits a non-negative int
        // without simply dropping a bit. A hash of 0x80000000, for instance, becomes 1.
        return static_cast<int>((h & 0x7fffffffu) ^ (h >> 31));
    };
    auto hashOf = [](Object &&value) {
        Dict *dict = new Dict(nullptr);
        dict->add("K", std::move(value));
        return GfxFontTable::hashFontObject(Object(dict));
    };
    EXPECT_EQ(hashOf(Object(true)), expected(std::string("b\x01", 2)));
    // -2 in two's complement is 0xfffffffe, stored from the lowest byte up as fe ff ff ff.
    EXPECT_EQ(hashOf(Object(-2)), expected(std::string("i\xfe\xff\xff\xff", 5)));
    EXPECT_EQ(hashOf(Object(1.0)), expected(std::string("r\0\0\0\0\0\0\xf0\x3f", 9)));
    EXPECT_EQ(hashOf(Object(std::string("ab"))), expected("sab"));
    EXPECT_EQ(hashOf(Object(objName, "N")), expected("nN"));
    EXPECT_EQ(hashOf(Object::null()), expected("z"));
    EXPECT_EQ(hashOf(Object(Ref { 7, 1 })), expected(std::string("f\x07\0\0\0\x01\0\0\0", 9)));
    // A 64-bit integer falls into the catch-all "u", which carries no value, so two different ones
    // hash alike.
    EXPECT_EQ(hashOf(Object(5LL)), expected("u"));
    Array *array = new Array(nullptr);
    array->add(Object(3));
    // Elements are serialised in turn behind the count, each with its own type letter: one
    // element, then "i" and the number 3.
    EXPECT_EQ(hashOf(Object(array)), expected(std::string("a\x01\0\0\0i\x03\0\0\0", 10)));
}

TEST_F(GfxFontTableTest, EmptyAndRepeatedTags)
{
    FontDocument d;
    const int empty = d.add("<< >>");
    const int repeated = d.add("<< /F1 << /Type /Font /Subtype /Type1 /BaseFont /Courier >> /F1 << /Type /Font /Subtype /Type1 /BaseFont /Symbol >> >>");
    d.open();
    Object emptyDict = d.xref()->fetch(empty, 0);
    GfxFontTable none(d.xref(), { empty, 0 }, emptyDict.getDict());
    EXPECT_TRUE(none.getFonts().empty());
    EXPECT_FALSE(none.lookup("F1"));
    Object repeatedDict = d.xref()->fetch(repeated, 0);
    GfxFontTable twice(d.xref(), { repeated, 0 }, repeatedDict.getDict());
    ASSERT_TRUE(twice.lookup("F1"));
    // The name is checked only if the dictionary kept both entries. In that case the first one has
    // to win.
    if (twice.getFonts().size() == 2) {
        EXPECT_EQ(twice.lookup("F1")->getName(), "Courier");
    }
}

} // namespace
