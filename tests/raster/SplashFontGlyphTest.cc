/*
 * Checks that fonts made by the engine draw what FreeType draws when called directly on the same
 * face. The bitmap tests pair character codes with glyph indexes and hand the pairs, a reference
 * face and a loading callback to expectSameGlyphs, which renders the code through the engine and
 * the index through the reference, then compares placement, size and pixels. Separate tests cover
 * quarter-pixel offsets, vector outlines and faces with unusable boxes. Fonts are read from fixed
 * system paths or built at run time by fontTools scripts, so both the font packages and Python
 * must be installed.
 */
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fonts/FoFiEncodings.h"
#include "fonts/FoFiTrueType.h"
#include "raster/SplashClip.h"
#include "raster/SplashFTFont.h"
#include "raster/SplashFTFontFile.h"
#include "raster/SplashFontEngine.h"
#include "raster/SplashPath.h"
#include "tests/support/ToolRunner.h"
#include "tests/raster/SplashFontTestHelpers.h"

// Glyphs of every font kind against FreeType called directly on the same
// face: bitmaps at whole-pixel origins and quarter-pixel offsets, and
// outlines against the face's unscaled decomposition.

namespace {

// The two directory constants end in a slash because the tests append file names to them directly.
const std::string urwType1 = "/usr/share/fonts/type1/urw-base35/";
const std::string urwOpenType = "/usr/share/fonts/opentype/urw-base35/";
const std::string dejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const std::string ipaGothic = "/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf";

std::vector<unsigned char> fileBytes(const std::string &path)
{
    const std::string s = readFileBytes(path);
    return std::vector<unsigned char>(s.begin(), s.end());
}

// The glyph names of gids 1..255 as an encoding, so that code i names
// glyph i; nullptr where the face has fewer glyphs.
struct NameEncoding
{
    // The strings that enc points into. The vector gets its full size up front and is not resized,
    // so the c_str() pointers stay valid for the life of the object; a copy of the struct would
    // still point into the strings of the object it was copied from.
    std::vector<std::string> names;
    std::vector<const char *> enc;
    // The face must not be null, since its glyph count is read at once. Entry 0 stays null because
    // the loop starts at glyph 1.
    explicit NameEncoding(FT_Face face) : names(256), enc(256, nullptr)
    {
        for (int i = 1; i < 256 && i < face->num_glyphs; ++i) {
            char name[128];
            // A face without glyph names makes the call return an error, and an empty name is no
            // use for lookup; in both cases the code keeps its nullptr.
            if (FT_Get_Glyph_Name(face, i, name, sizeof(name)) == 0 && name[0]) {
                names[i] = name;
                enc[i] = names[i].c_str();
            }
        }
    }
};

// The codes 0x21..0x7e through a cmap of the file, as a caller builds a
// TrueType code-to-glyph map.
std::vector<int> cmapMap(const std::string &path, int platform, int encoding, unsigned int offset)
{
    // Zero means "no glyph". If the file can't be loaded or has no such cmap, the map stays all
    // zeros, mappedCases then yields no cases, and expectSameGlyphs fails on its final count
    // instead of passing with nothing compared.
    std::vector<int> map(256, 0);
    auto tt = FoFiTrueType::load(path.c_str());
    if (!tt) {
        return map;
    }
    const int cmap = tt->findCmap(platform, encoding);
    for (int c = 0; c < 256 && cmap >= 0; ++c) {
        // The offset shifts the lookup for cmaps that keep their codes in a higher range; the
        // callers here pass 0, so code c is looked up as c.
        map[c] = tt->mapCodeToGID(cmap, offset + c);
    }
    return map;
}

// Runs a fontTools script with two arguments; false (with the output in the
// failure) when fontTools is missing or the script fails.
bool runFontTools(const std::string &script, const std::string &arg1, const std::string &arg2)
{
    // Numbers the scripts so that each call in the process writes a file of its own:
    // fonttools1.py, then fonttools2.py.
    static int n = 0;
    const std::string path = processTempDir() + "/fonttools" + std::to_string(++n) + ".py";
    FILE *f = std::fopen(path.c_str(), "w");
    if (!f) {
        return false;
    }
    std::fputs(script.c_str(), f);
    // Closing flushes the buffered text, so Python finds the complete script on disk.
    std::fclose(f);
    int status = 0;
    // Standard error is merged into the output so that a Python traceback shows up in the failure
    // message.
    const std::string output = runTool("/usr/bin/python3 " + shellQuote(path) + " " + shellQuote(arg1) + " " + shellQuote(arg2) + " 2>&1", &status);
    // A non-fatal check, because the ASSERT macros return without a value and can't be used in a
    // function returning bool. Callers assert on the result to stop the test.
    EXPECT_EQ(toolExitCode(status), 0) << "fontTools (python3-fonttools) builds this fixture: " << output;
    return toolExitCode(status) == 0;
}

// One comparison: code is what the engine's font is asked for, gid is the glyph the reference face
// renders. They differ wherever an encoding or map lies between the two.
struct GlyphCase
{
    int code;
    unsigned int gid;
};

// Renders every case at 10, 24 and 48 px (and a sheared matrix) at the four
// quarter positions, anti-aliased and 1-bit, comparing with the reference.
// Each mode gets an engine of its own, as anti-aliasing is fixed when a
// font is made.
using FontLoader = std::function<SplashFontFile *(SplashFontEngine &)>;

// The loader runs twice, once per anti-aliasing mode, so it must not use up what it captures. A
// failed ASSERT leaves this function only; the calling test carries on with its next statement.
void expectSameGlyphs(const FontLoader &load, ReferenceFace &ref, const std::vector<GlyphCase> &cases, const std::string &what)
{
    ASSERT_TRUE(ref.face) << what;
    // Glyphs are placed at (500, 500), far from every edge even at 48 px, so clipping plays no
    // part in the comparison.
    SplashClip clip(0, 0, 1000, 1000, true);
    int compared = 0;
    for (bool aa : { true, false }) {
        SplashFontEngine engine(true, false, false, aa);
        SplashFontFile *fontFile = load(engine);
        ASSERT_TRUE(fontFile) << what;
        for (double px : { 10.0, 24.0, 48.0 }) {
            for (double shear : { 0.0, 0.3 }) {
                // The shear goes into the third element: at 10 px with shear 0.3 the matrix is {
                // 10, 0, 3, 10 }.
                const double textMat[4] = { px, 0, px * shear, px };
                const double ctm[4] = { 1, 0, 0, -1 };
                SplashFont *font = engine.getFont(fontFile, textMat, ctm);
                ASSERT_TRUE(font);
                const double *mat = font->getMatrix();
                // The ctm flips y, yet the font's matrix has to come back with a positive vertical
                // scale. The reference is given this same matrix, so a wrong sign would turn both
                // renderings upside down unnoticed.
                ASSERT_DOUBLE_EQ(mat[3], px);
                for (const GlyphCase &gc : cases) {
                    for (int frac = 0; frac < 4; ++frac) {
                        SplashGlyphBitmap g;
                        SplashClipResult res;
                        // The reference is sized by the font's own choice of pixel size, so this
                        // function compares rendering at that size and does not test how the size
                        // was chosen.
                        const int pixelSize = static_cast<SplashFTFont *>(font)->getPixelSize();
                        // FreeType offsets are in 1/64 pixel, so a quarter is 16 units: frac 3
                        // becomes 48, or 0.75 pixel.
                        const ReferenceGlyph r = ref.render(gc.gid, pixelSize, mat, frac * 16, aa);
                        const bool got = static_cast<SplashFTFont *>(font)->renderGlyph(gc.code, frac, 0, &g, 500, 500, &clip, &res);
                        // Failing on both sides counts as agreement; such a glyph is skipped below
                        // and not added to the count.
                        ASSERT_EQ(got, r.ok) << what << " code " << gc.code << " at " << px << " px, frac " << frac << ", shear " << shear << (aa ? " aa " : " mono ") << r.w << "x" << r.h;
                        if (!got) {
                            continue;
                        }
                        // The horizontal offset has the opposite sign to FreeType's left bearing:
                        // a bitmap starting 2 pixels right of the origin has left 2 and must give
                        // g.x of -2. The vertical offset has the same sign on both sides.
                        EXPECT_EQ(g.x, -r.left) << what << " code " << gc.code;
                        EXPECT_EQ(g.y, r.top) << what << " code " << gc.code;
                        // Sizes are fatal checks because comparing rows only makes sense for
                        // bitmaps of equal dimensions.
                        ASSERT_EQ(g.w, r.w);
                        ASSERT_EQ(g.h, r.h);
                        EXPECT_EQ(glyphRows(g), r.rows) << what << " code " << gc.code << " at " << px << " px, frac " << frac << (aa ? " aa" : " mono");
                        // renderGlyph was called directly, so the pixel buffer is released here,
                        // unlike the bitmaps that getGlyph returns in later tests.
                        std::free(g.data);
                        ++compared;
                    }
                }
            }
        }
    }
    // Without this an empty case list, or glyphs that fail on both sides throughout, would pass
    // without a single bitmap compared.
    EXPECT_GT(compared, 0) << what;
    std::printf("%s: %d glyph bitmaps equal FreeType's\n", what.c_str(), compared);
}

// Pairs each code with the glyph of the same index. The range includes last but stops at the
// face's glyph count: 1 to 120 on a face of 50 glyphs gives 1 to 49.
std::vector<GlyphCase> identityCases(FT_Face face, int first, int last)
{
    std::vector<GlyphCase> cases;
    for (int i = first; i <= last && i < face->num_glyphs; ++i) {
        cases.push_back({ i, static_cast<unsigned int>(i) });
    }
    return cases;
}

// Keeps only the codes that map to a real glyph; index 0 is .notdef. The map is indexed without a
// bounds check, so last must be below its size.
std::vector<GlyphCase> mappedCases(const std::vector<int> &map, int first, int last)
{
    std::vector<GlyphCase> cases;
    for (int c = first; c <= last; ++c) {
        if (map[c] > 0) {
            cases.push_back({ c, static_cast<unsigned int>(map[c]) });
        }
    }
    return cases;
}

} // namespace

TEST(SplashFontGlyphTest, Type1FileMatchesFreeType)
{
    ReferenceFace ref(urwType1 + "NimbusSans-Regular.t1");
    ASSERT_TRUE(ref.face);
    // The standard encoding, mapped through glyph names by the engine; the
    // reference finds the same glyphs through FreeType's Unicode cmap.
    const char **enc = const_cast<const char **>(fofiType1StandardEncoding);
    auto load = [enc](SplashFontEngine &engine) { return engine.loadType1Font(fontID(1), fileSource(urwType1 + "NimbusSans-Regular.t1"), enc); };
    std::vector<GlyphCase> cases;
    for (int c = 0x21; c < 0x7f; ++c) {
        // At these two codes the encodings disagree: Unicode has the straight quotesingle at 0x27
        // and grave at 0x60, so the engine and the reference would be drawing different glyphs.
        if (c != 0x27 && c != 0x60) { // quoteright and quoteleft in StandardEncoding
            cases.push_back({ c, FT_Get_Char_Index(ref.face, c) });
        }
    }
    expectSameGlyphs(load, ref, cases, "Type 1 NimbusSans-Regular");
}

TEST(SplashFontGlyphTest, BareCFFFromBufferMatchesFreeType)
{
    auto otf = fileBytes(urwOpenType + "NimbusRoman-Regular.otf");
    auto tt = FoFiTrueType::make(otf.data(), static_cast<int>(otf.size()));
    ASSERT_TRUE(tt);
    const unsigned char *start;
    int length;
    ASSERT_TRUE(tt->getCFFBlock(&start, &length));
    // Only the CFF table is kept, without its OpenType wrapper, so both sides have to open a bare
    // CFF. The loader and the reference use the same bytes.
    std::vector<unsigned char> cff(start, start + length);
    ReferenceFace ref(cff);
    ASSERT_TRUE(ref.face);
    NameEncoding names(ref.face);
    auto load = [&](SplashFontEngine &engine) {
        SplashFontSrc *src = bufferSource(cff);
        SplashFontFile *file = engine.loadType1CFont(fontID(1), src, names.enc.data());
        // Gives up the lambda's own reference after loading. The returned file is used long after
        // this point, so it can't depend on this reference.
        src->unref();
        return file;
    };
    expectSameGlyphs(load, ref, identityCases(ref.face, 1, 120), "CFF NimbusRoman-Regular");
}

// Name-based encodings make code i select glyph i, which is why identityCases fits here although
// the engine looks glyphs up by name.
TEST(SplashFontGlyphTest, StandardFontsMatchFreeType)
{
    const char *files[] = { "NimbusMonoPS-Regular", "NimbusMonoPS-Bold", "NimbusMonoPS-BoldItalic", "NimbusMonoPS-Italic", "NimbusSans-Regular",
                            "NimbusSans-Bold",      "NimbusSans-BoldItalic", "NimbusSans-Italic",  "StandardSymbolsPS",  "NimbusRoman-Bold",
                            "NimbusRoman-BoldItalic", "NimbusRoman-Italic", "NimbusRoman-Regular", "D050000L" };
    for (const char *name : files) {
        const std::string path = urwOpenType + name + ".otf";
        ReferenceFace ref(path);
        ASSERT_TRUE(ref.face) << path;
        NameEncoding names(ref.face);
        auto load = [&](SplashFontEngine &engine) { return engine.loadOpenTypeT1CFont(fontID(1), fileSource(path), names.enc.data()); };
        expectSameGlyphs(load, ref, identityCases(ref.face, 1, 60), name);
    }
}

TEST(SplashFontGlyphTest, TrueTypeMatchesFreeType)
{
    ReferenceFace ref(dejaVu);
    // Unicode cmap (non-symbolic) and the Macintosh cmap (as symbolic fonts
    // are mapped).
    std::vector<int> unicode = cmapMap(dejaVu, 3, 1, 0);
    // The map is copied on each call because the loader runs once per mode and the same map is
    // needed again for the cases.
    auto loadUnicode = [&](SplashFontEngine &engine) { return engine.loadTrueTypeFont(fontID(1), fileSource(dejaVu), std::vector<int>(unicode)); };
    expectSameGlyphs(loadUnicode, ref, mappedCases(unicode, 0x21, 0x7e), "TrueType DejaVuSans, Unicode cmap");

    std::vector<int> mac = cmapMap(dejaVu, 1, 0, 0);
    auto loadMac = [&](SplashFontEngine &engine) {
        // Loads the same font from memory, so this test covers a buffer source as well as a file
        // source.
        SplashFontSrc *src = bufferSource(fileBytes(dejaVu));
        SplashFontFile *file = engine.loadTrueTypeFont(fontID(2), src, std::vector<int>(mac));
        src->unref();
        return file;
    };
    // The upper half is where Mac Roman departs from Unicode: 0x80 is Adieresis there. Below it
    // the two agree on the printable codes, already covered above.
    expectSameGlyphs(loadMac, ref, mappedCases(mac, 0x80, 0xff), "TrueType DejaVuSans, Macintosh cmap");
}

TEST(SplashFontGlyphTest, CIDTrueTypeMatchesFreeType)
{
    ReferenceFace ref(ipaGothic);
    ASSERT_TRUE(ref.face);
    // Identity: codes are glyph indexes; and an explicit CID-to-GID map.
    auto identity = [](SplashFontEngine &engine) { return engine.loadTrueTypeFont(fontID(1), fileSource(ipaGothic), {}); };
    std::vector<GlyphCase> cases;
    // Indexes well beyond 255 show that codes are not cut down to one byte.
    for (int gid : { 10, 100, 1000, 3000, 7000, 12000 }) {
        cases.push_back({ gid, static_cast<unsigned int>(gid) });
    }
    expectSameGlyphs(identity, ref, cases, "CID TrueType ipag, identity");

    auto mapped = [](SplashFontEngine &engine) { return engine.loadTrueTypeFont(fontID(2), fileSource(ipaGothic), { 0, 5000, 5001, 8000 }); };
    // The map has four entries, so code 1 gives glyph 5000 and code 3 gives 8000, while code 4000
    // lies past its end and must be taken as the glyph index itself.
    expectSameGlyphs(mapped, ref, { { 1, 5000 }, { 2, 5001 }, { 3, 8000 }, { 4000, 4000 } }, "CID TrueType ipag, mapped");
}

// A CID-keyed CFF made by fontTools from a urw face: CID 2i + 1 is glyph i.
TEST(SplashFontGlyphTest, CIDKeyedCFFMatchesFreeType)
{
    const std::string out = processTempDir() + "/cid.cff";
    // Turns a name-keyed CFF into a CID-keyed one. It keeps the first 80 glyphs and renames glyph
    // i to CID 2i + 1, leaving .notdef first, so the highest CID is 159 and CIDCount is 161. A
    // CID-keyed font holds its Private data in font dictionaries, so the top-level one is copied
    // into a single FontDict, every glyph is assigned to that dictionary, and the original entry
    // is deleted.
    const std::string script = R"(
import copy, sys
from fontTools.ttLib import TTFont
from fontTools.cffLib import FDArrayIndex, FDSelect, FontDict
font = TTFont(sys.argv[1])
cff = font["CFF "].cff
top = cff[cff.fontNames[0]]
glyphs = top.getGlyphOrder()[:80]
top.ROS = ("Adobe", "Identity", 0)
fd = FontDict()
fd.Private = copy.deepcopy(top.Private)
fd.FontName = "FD0"
fdarray = FDArrayIndex()
fdarray.append(fd)
top.FDArray = fdarray
select = FDSelect()
select.format = 3
select.gidArray = [0] * len(glyphs)
top.FDSelect = select
names = [".notdef"] + ["cid%05d" % (2 * i + 1) for i in range(1, len(glyphs))]
strings = top.CharStrings
top.CharStrings.charStrings = {n: strings.charStrings[g] for g, n in zip(glyphs, names)}
top.charset = names
top.CIDCount = 2 * len(glyphs) + 1
del top.rawDict["Private"]
del top.Private
with open(sys.argv[2], "wb") as f:
    cff.compile(f, font)
)";
    ASSERT_TRUE(runFontTools(script, urwOpenType + "NimbusSans-Regular.otf", out));
    std::vector<unsigned char> cff = fileBytes(out);
    ReferenceFace ref(cff);
    ASSERT_TRUE(ref.face);
    ReferenceFace source(urwOpenType + "NimbusSans-Regular.otf");
    auto load = [&](SplashFontEngine &engine) {
        SplashFontSrc *src = bufferSource(cff);
        SplashFontFile *file = engine.loadCIDFont(fontID(1), src);
        src->unref();
        return file;
    };
    // FreeType takes CIDs as glyph indexes of a bare CID-keyed CFF, so the
    // reference renders the same CIDs; it must draw the source's glyphs.
    std::vector<GlyphCase> cases;
    for (int i = 1; i < 80; ++i) {
        cases.push_back({ 2 * i + 1, static_cast<unsigned int>(2 * i + 1) });
    }
    expectSameGlyphs(load, ref, cases, "CID-keyed CFF");
    const double m[4] = { 24, 0, 0, 24 };
    // Ties the CIDs to the original glyphs: CID 73 must look like glyph 36. The comparison above
    // uses the same CIDs on both sides and could not notice if both drew the wrong glyph.
    EXPECT_EQ(ref.render(2 * 36 + 1, 24, m, 0, true).rows, source.render(36, 24, m, 0, true).rows);

    // Even CIDs have no glyph: nothing to draw, no crash.
    const double textMat[4] = { 24, 0, 0, 24 };
    const double ctm[4] = { 1, 0, 0, -1 };
    SplashFontEngine engine(true, false, false, true);
    SplashFont *font = engine.getFont(load(engine), textMat, ctm);
    SplashClip clip(0, 0, 100, 100, true);
    SplashGlyphBitmap g;
    SplashClipResult res;
    // CID 4 falls between glyph 1 (CID 3) and glyph 2 (CID 5), so getGlyph has to return false.
    EXPECT_FALSE(font->getGlyph(4, 0, 0, &g, 50, 50, &clip, &res));
}

// The quarter positions are FreeType's offsets of 16/64 pixel: position q
// of a glyph equals FreeType's rendering with delta 16q, and differs from
// position 0.
TEST(SplashFontGlyphTest, QuarterPositionsShiftByAQuarterPixel)
{
    SplashFontEngine engine(true, false, false, true);
    const std::string path = urwOpenType + "NimbusSans-Regular.otf";
    ReferenceFace ref(path);
    NameEncoding names(ref.face);
    SplashFontFile *file = engine.loadOpenTypeT1CFont(fontID(1), fileSource(path), names.enc.data());
    const double textMat[4] = { 12, 0, 0, 12 };
    const double ctm[4] = { 1, 0, 0, -1 };
    SplashFont *font = engine.getFont(file, textMat, ctm);
    SplashClip clip(0, 0, 100, 100, true);
    // The letter is little more than a vertical stem, so a sideways shift shows as changed
    // coverage along its edges. Its index also serves as the character code, because the encoding
    // names glyph i at code i.
    const unsigned int gid = FT_Get_Name_Index(ref.face, const_cast<char *>("l"));
    std::vector<std::vector<unsigned char>> seen;
    for (int q = 0; q < 4; ++q) {
        SplashGlyphBitmap g;
        SplashClipResult res;
        ASSERT_TRUE(font->getGlyph(static_cast<int>(gid), q, 0, &g, 50, 50, &clip, &res));
        // The pixels remain the font's property, so this test must not free them.
        EXPECT_FALSE(g.freeData);
        const ReferenceGlyph r = ref.render(gid, 12, font->getMatrix(), 16 * q, true);
        EXPECT_EQ(glyphRows(g), r.rows) << q;
        // Compares with every earlier position, not just the first, so that all four bitmaps are
        // shown to be distinct.
        for (const auto &other : seen) {
            EXPECT_NE(glyphRows(g), other) << q;
        }
        seen.push_back(glyphRows(g));
    }
}

// Outlines in text space: FreeType's unscaled decomposition scaled to the
// font size, within the rounding of the scaled load.
TEST(SplashFontGlyphTest, OutlinesMatchFreeTypeDecomposition)
{
    struct Case
    {
        const char *path;
        bool trueType;
    } fonts[] = { { "/usr/share/fonts/opentype/urw-base35/NimbusRoman-Italic.otf", false },
                  { "/usr/share/fonts/type1/urw-base35/NimbusSans-Bold.t1", false },
                  { "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf", true } };
    // One engine serves all three fonts, so each is loaded under an id of its own.
    SplashFontEngine engine(true, false, false, true);
    int n = 0;
    for (const Case &fc : fonts) {
        ReferenceFace ref(fc.path);
        ASSERT_TRUE(ref.face);
        SplashFontFile *file;
        NameEncoding names(ref.face);
        // Both branches make code equal glyph index: the empty map passes codes through, and the
        // name encoding sends code i to glyph i.
        if (fc.trueType) {
            file = engine.loadTrueTypeFont(fontID(++n), fileSource(fc.path), {});
        } else {
            file = engine.loadType1Font(fontID(++n), fileSource(fc.path), names.enc.data());
        }
        ASSERT_TRUE(file);
        for (double size : { 10.0, 37.5 }) {
            const double textMat[4] = { size, 0, 0, size };
            // Scales by 2, so the sizes 10 and 37.5 are loaded at 20 and 75 pixels. The outlines
            // must still come back in text space, unaffected by this factor.
            const double ctm[4] = { 2, 0, 0, -2 };
            SplashFont *font = engine.getFont(file, textMat, ctm);
            for (int code = 1; code < 100; ++code) {
                const auto gid = static_cast<unsigned int>(code);
                std::unique_ptr<SplashPath> expected = ref.outline(gid, size);
                std::unique_ptr<SplashPath> got(font->glyphOutline(code));
                // Either both sides have an outline or neither has; a glyph without one is then
                // skipped.
                ASSERT_EQ(!got, !expected) << fc.path << " " << code;
                if (!got) {
                    continue;
                }
                // Fatal, because the loop below reads both paths by the same index and would run
                // past the end of a shorter one.
                ASSERT_EQ(got->getLength(), expected->getLength()) << fc.path << " " << code;
                for (int i = 0; i < got->getLength(); ++i) {
                    double gx, gy, ex, ey;
                    unsigned char gf, ef;
                    got->getPoint(i, &gx, &gy, &gf);
                    expected->getPoint(i, &ex, &ey, &ef);
                    // Two 26.6 units at the pixel size (twice the text size),
                    // in text space: scaled TrueType points are rounded.
                    const double tol = 2.0 / 64 / 2 + 1e-9;
                    // The tolerance works out at 1/64, or 0.015625 text units, plus a little for
                    // floating-point error.
                    EXPECT_NEAR(gx, ex, tol) << fc.path << " " << code << " point " << i;
                    EXPECT_NEAR(gy, ey, tol) << fc.path << " " << code << " point " << i;
                    // The flags must match exactly, since equal coordinates with different flags
                    // would describe a different curve.
                    EXPECT_EQ(gf, ef) << fc.path << " " << code << " point " << i;
                }
            }
        }
    }
}

// Faces whose boxes say nothing usable, and a ligature named the underscore
// way, built by fontTools.
TEST(SplashFontGlyphTest, FaceBoxesAndLigatureNames)
{
    // Builds two small fonts of 1000 units per em in which "A" and "f_i" are rectangles 700 units
    // high. Turning off recalcBBoxes matters: otherwise saving would replace the box written into
    // the head table with one computed from the glyphs.
    const std::string script = R"(
import sys
from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen
def box(w):
    pen = TTGlyphPen(None)
    pen.moveTo((50, 0)); pen.lineTo((50, 700)); pen.lineTo((w, 700)); pen.lineTo((w, 0)); pen.closePath()
    return pen.glyph()
for name, xmax in (("zero", 0), ("fixed", 30000)):
    fb = FontBuilder(1000, isTTF=True)
    names = [".notdef", "A", "f_i"]
    fb.setupGlyphOrder(names)
    fb.setupCharacterMap({0x41: "A"})
    fb.setupGlyf({".notdef": TTGlyphPen(None).glyph(), "A": box(400), "f_i": box(600)})
    fb.setupHorizontalMetrics({n: (700, 50) for n in names})
    fb.setupHorizontalHeader(ascent=800, descent=-200)
    fb.setupNameTable({"familyName": "Box", "styleName": "Regular"})
    fb.setupOS2()
    fb.setupPost()
    fb.font.recalcBBoxes = False
    head = fb.font["head"]
    head.xMin, head.yMin, head.xMax, head.yMax = 0, 0, xmax, 0
    fb.save(sys.argv[1] + "/" + name + ".ttf")
)";
    const std::string dir = processTempDir();
    // The script reads only the directory; the dash fills the second argument that runFontTools
    // requires.
    ASSERT_TRUE(runFontTools(script, dir, "-"));
    SplashFontEngine engine(true, false, false, true);
    const double ctm[4] = { 1, 0, 0, -1 };
    const char *enc[256] = {};
    enc[0x41] = "A";
    // The font has no glyph called "fi", only "f_i", so the lookup succeeds only if the engine
    // tries the underscore spelling. Glyph 2 is its place in the glyph order.
    enc[0x42] = "fi";
    int n = 0;
    for (const char *name : { "zero", "fixed" }) {
        // A box of zero size, or one read as 16.16 because xMax > 20000, is
        // the pixel size wide and 1.2 times as high.
        SplashFontFile *file = engine.loadType1Font(fontID(++n), fileSource(dir + "/" + name + ".ttf"), enc);
        ASSERT_TRUE(file) << name;
        EXPECT_EQ(static_cast<SplashFTFontFile *>(file)->getCodeToGID()[0x42], 2) << "fi is found as f_i";
        // At 20 px the expected box is 20 wide and 1.2 * 20 = 24 high. For the second font, 30000
        // read as 16.16 is about 0.46 font units, or 0.009 pixel, so its box collapses just like
        // the zero one.
        const double tm[4] = { 20, 0, 0, 20 };
        SplashFont *font = engine.getFont(file, tm, ctm);
        int box[4];
        font->getBBox(&box[0], &box[1], &box[2], &box[3]);
        EXPECT_EQ(box[0], 0) << name;
        EXPECT_EQ(box[1], 0) << name;
        EXPECT_EQ(box[2], 20) << name;
        EXPECT_EQ(box[3], 24) << name;
        SplashClip clip(0, 0, 100, 100, true);
        SplashGlyphBitmap g;
        SplashClipResult res;
        ASSERT_TRUE(font->getGlyph(0x42, 0, 0, &g, 50, 50, &clip, &res)) << name;
        // The height follows from the outline, not from the declared box: 700 of 1000 units at 20
        // px is 14 rows, with both edges on whole pixels.
        EXPECT_EQ(g.h, 14) << name;
    }
}
