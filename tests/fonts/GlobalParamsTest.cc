/*
 * Checks the shared font and encoding settings: glyph-name tables, the lookup of standard-font
 * files, Unicode and CID maps, and the life of the global instance. Test input is mostly small
 * files in a temporary directory, which a GlobalParams object takes as its data directory. Some
 * tests keep that object local, while others install it in globalParams because the code they
 * exercise reads the process-wide instance itself. The font directory is static state that
 * outlives any single object, so the fixture resets both it and globalParams after each test.
 */
#include "fonts/GlobalParams.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "EncodingTestHelpers.h"
#include "base/GooString.h"
#include "base/UTF.h"
#include "tests/support/ErrorCapture.h"

namespace {

// There are 14 names, one for each standard font, and the test with the missing directory counts
// on that number: one failed lookup reports 14 errors.
const char *const standardFontFiles[] = {"NimbusMonoPS-Regular.otf", "NimbusMonoPS-Bold.otf", "NimbusMonoPS-BoldItalic.otf", "NimbusMonoPS-Italic.otf",
                                         "NimbusSans-Regular.otf",   "NimbusSans-Bold.otf",   "NimbusSans-BoldItalic.otf",   "NimbusSans-Italic.otf",
                                         "StandardSymbolsPS.otf",    "NimbusRoman-Bold.otf",  "NimbusRoman-BoldItalic.otf",  "NimbusRoman-Italic.otf",
                                         "NimbusRoman-Regular.otf",  "D050000L.otf"};

class GlobalParamsTest : public ::testing::Test
{
protected:
    // Both settings belong to the process. A font directory left behind would steer the lookups of
    // the next test, and Initers asserts that globalParams is null when it starts.
    void TearDown() override
    {
        GlobalParams::setFontDir("");
        globalParams.reset();
    }

    // Members are destroyed after TearDown has run, so the global object is gone before the
    // directory that it reads from.
    TempDir dir;
};

TEST_F(GlobalParamsTest, GlyphNames)
{
    // Nothing has been written to the directory, so the values expected below come from built-in
    // tables. Both kinds of lookup answer 0 for a name they don't know.
    GlobalParams params(dir.path());
    EXPECT_EQ(params.getMacRomanCharCode("space"), 32u);
    EXPECT_EQ(params.getMacRomanCharCode("Adieresis"), 0x80u);
    EXPECT_EQ(params.getMacRomanCharCode("apple"), 0xf0u);
    EXPECT_EQ(params.getMacRomanCharCode("caron"), 0xffu);
    EXPECT_EQ(params.getMacRomanCharCode("nosuchglyph"), 0u);
    // This lookup covers the Zapf Dingbats names as well as ordinary ones: a9 gives 0x2720 here,
    // but 0 from mapNameToUnicodeText below.
    EXPECT_EQ(params.mapNameToUnicodeAll("a9"), 0x2720u);
    EXPECT_EQ(params.mapNameToUnicodeAll("a1"), 0x2701u);
    EXPECT_EQ(params.mapNameToUnicodeAll("a100"), 0x275eu);
    EXPECT_EQ(params.mapNameToUnicodeAll("a206"), 0x2770u);
    EXPECT_EQ(params.mapNameToUnicodeAll("A"), 0x41u);
    EXPECT_EQ(params.mapNameToUnicodeText("a9"), 0u);
    EXPECT_EQ(params.mapNameToUnicodeText("Aacute"), 0xc1u);
    EXPECT_EQ(params.mapNameToUnicodeText("afii10017"), 0x410u);
    EXPECT_EQ(params.mapNameToUnicodeText("Euro"), 0x20acu);
    EXPECT_EQ(params.mapNameToUnicodeText("fi"), 0xfb01u);
    EXPECT_EQ(params.mapNameToUnicodeText("zukatakana"), 0x30bau);
    // A single punctuation character serves as the name of its own code, here 0x21.
    EXPECT_EQ(params.mapNameToUnicodeText("!"), 0x21u);
    EXPECT_EQ(params.mapNameToUnicodeText("~"), 0x7eu);
    EXPECT_EQ(params.mapNameToUnicodeText("\\"), 0x5cu);
    EXPECT_EQ(params.mapNameToUnicodeText(""), 0u);
    // Names with several code points are not in the table.
    EXPECT_EQ(params.mapNameToUnicodeText("dalethatafpatah"), 0u);
}

TEST_F(GlobalParamsTest, NameToUnicodeFiles)
{
    // Each line gives a hexadecimal code and a glyph name. E000 A replaces the built-in value
    // 0x41, and the blank second line is the one that gets reported.
    const std::string file = dir.write("nameToUnicode/extra", "0041 Aalt\n\nE000 A\nzz Zero\n");
    // Created before params, so that no message is missed whether the file is read at construction
    // or at the first lookup.
    ErrorCapture errors;
    GlobalParams params(dir.path());
    EXPECT_EQ(params.mapNameToUnicodeText("Aalt"), 0x41u);
    EXPECT_EQ(params.mapNameToUnicodeText("A"), 0xe000u);
    EXPECT_EQ(params.mapNameToUnicodeText("Zero"), 0u);
    ASSERT_EQ(errors.count(), 1u);
    EXPECT_EQ(errors.records()[0].category, configError);
    EXPECT_EQ(errors.records()[0].text, "Bad line in 'nameToUnicode' file (" + file + ":2)");

    errors.clear();
    params.parseNameToUnicode(dir.path() + "/missing");
    EXPECT_TRUE(errors.contains(ioError, "Couldn't open 'nameToUnicode' file '" + dir.path() + "/missing'"));
}

TEST_F(GlobalParamsTest, StandardFontFiles)
{
    // The files hold four letters instead of font data. That is enough because the lookup goes by
    // file name and does not parse what it finds.
    for (const char *name : standardFontFiles) {
        dir.write(std::string("fonts/") + name, "font");
    }
    {
        GlobalParams::setFontDir(dir.path() + "/fonts");
        GlobalParams params(dir.path());
        ErrorCapture errors;
        EXPECT_EQ(params.findFontFile("Times-Roman"), dir.path() + "/fonts/NimbusRoman-Regular.otf");
        EXPECT_EQ(params.findFontFile("ZapfDingbats"), dir.path() + "/fonts/D050000L.otf");
        // Arial is not one of the standard names, so having no file for it is no error. After
        // addFontFile the registered path is returned, although the test never creates that file.
        EXPECT_EQ(params.findFontFile("Arial"), std::nullopt);
        EXPECT_TRUE(errors.empty());
        params.addFontFile("Arial", "/some/arial.ttf");
        EXPECT_EQ(params.findFontFile("Arial"), "/some/arial.ttf");
    }
    {
        GlobalParams::setFontDir(dir.path() + "/nowhere");
        GlobalParams params(dir.path());
        // The capture starts after construction, so the 14 messages counted below come from the
        // first lookup. It reports each standard font that is missing, not just Courier.
        ErrorCapture errors;
        EXPECT_EQ(params.findFontFile("Courier"), std::nullopt);
        EXPECT_EQ(errors.count(), 14u);
        EXPECT_TRUE(errors.contains(configError, "No display font for 'Courier'"));
        // Looked for again, and reported again, on every lookup.
        EXPECT_EQ(params.findFontFile("Courier"), std::nullopt);
        EXPECT_EQ(errors.count(), 28u);
        // A directory given to setupBaseFonts counts only without a font directory.
        params.setupBaseFonts((dir.path() + "/fonts").c_str());
        EXPECT_EQ(params.findFontFile("Courier"), std::nullopt);
        // The earlier setupBaseFonts call was made while the font directory was still set, so the
        // call is repeated once the directory has been cleared.
        GlobalParams::setFontDir("");
        params.setupBaseFonts((dir.path() + "/fonts").c_str());
        EXPECT_EQ(params.findFontFile("Courier"), dir.path() + "/fonts/NimbusMonoPS-Regular.otf");
    }
}

TEST_F(GlobalParamsTest, UrwFontsOfTheSystem)
{
    const std::string urw = "/usr/share/fonts/opentype/urw-base35";
    // The installed fonts are required: without them the test fails instead of being skipped. One
    // file stands for the package, and the lookups below check the others they name.
    if (!std::filesystem::exists(urw + "/NimbusSans-Regular.otf")) {
        FAIL() << "fonts-urw-base35 is needed (scripts/install-deps installs it)";
    }
    GlobalParams::setFontDir(urw);
    GlobalParams params(dir.path());
    ErrorCapture errors;
    for (const char *font : {"Courier", "Helvetica-BoldOblique", "Symbol", "Times-Italic", "ZapfDingbats"}) {
        std::optional<std::string> path = params.findFontFile(font);
        // This has to stop the test, because the next line dereferences the optional.
        ASSERT_TRUE(path) << font;
        EXPECT_TRUE(std::filesystem::is_regular_file(*path)) << *path;
    }
    EXPECT_TRUE(errors.empty());
}

TEST_F(GlobalParamsTest, UnicodeMapsAndEncodingNames)
{
    dir.write("unicodeMap/KOI8-R", "0020 007e 20\n");
    globalParams = std::make_unique<GlobalParams>(dir.path());
    const UnicodeMap *latin1 = globalParams->getUnicodeMap("Latin1");
    ASSERT_TRUE(latin1);
    // The same pointer comes back from both calls, so a resident map is one shared object. KOI8-R
    // comes from a file, and the resident lookup therefore does not find it.
    EXPECT_EQ(latin1, globalParams->getResidentUnicodeMap("Latin1"));
    EXPECT_EQ(globalParams->getResidentUnicodeMap("KOI8-R"), nullptr);
    EXPECT_TRUE(globalParams->getUnicodeMap("KOI8-R"));
    EXPECT_EQ(globalParams->getUtf8Map(), globalParams->getUnicodeMap("UTF-8"));
    // Resident encodings come first and the one from the data directory is added at the end, so
    // KOI8-R is not sorted in after ASCII7.
    EXPECT_EQ(globalParams->getEncodingNames(), (std::vector<std::string>{"ASCII7", "Latin1", "Symbol", "UTF-16", "UTF-8", "ZapfDingbats", "KOI8-R"}));

    EXPECT_EQ(globalParams->getTextEncodingName(), "UTF-8");
    EXPECT_EQ(globalParams->getTextEncoding(), globalParams->getUtf8Map());
    globalParams->setTextEncoding("Latin1");
    EXPECT_EQ(globalParams->getTextEncoding(), latin1);
    globalParams->setTextEncoding(nullptr);
    EXPECT_EQ(globalParams->getTextEncodingName(), "");
    ErrorCapture errors;
    EXPECT_EQ(globalParams->getTextEncoding(), nullptr);
}

TEST_F(GlobalParamsTest, CidToUnicodeIsCached)
{
    // The position of a line, counted from zero, is the CID: CID 2 is the third line, which holds
    // 0042.
    dir.write("cidToUnicode/Adobe-Test", "0000\n0041\n0042\n");
    GlobalParams params(dir.path());
    std::shared_ptr<CharCodeToUnicode> map = params.getCIDToUnicode("Adobe-Test");
    ASSERT_TRUE(map);
    const Unicode *u;
    // The return value is the number of code points that u now points at, so it must be checked
    // before *u is read.
    ASSERT_EQ(map->lookupUnicode(2, &u), 1);
    EXPECT_EQ(*u, 0x42u);
    // The test still holds the first map, so a file read a second time would give an object at
    // another address.
    EXPECT_EQ(params.getCIDToUnicode("Adobe-Test"), map);
    EXPECT_FALSE(params.getCIDToUnicode("Adobe-None"));
}

TEST_F(GlobalParamsTest, TestDataDirectory)
{
    // CMap files are read through the process-wide parameters.
    globalParams = std::make_unique<GlobalParams>(testDataDir());
    GlobalParams &params = *globalParams;
    std::shared_ptr<CharCodeToUnicode> japan = params.getCIDToUnicode("Adobe-Japan1");
    ASSERT_TRUE(japan) << "test data directory missing: " << testDataDir();
    const Unicode *u;
    ASSERT_EQ(japan->lookupUnicode(1, &u), 1);
    EXPECT_EQ(*u, 0x20u);
    ASSERT_EQ(japan->lookupUnicode(7000, &u), 1);
    EXPECT_EQ(*u, 0x930fu);
    GooString collection("Adobe-Japan1");
    GooString name("90ms-RKSJ-H");
    std::shared_ptr<CMap> cMap = params.getCMap(&collection, &name);
    ASSERT_TRUE(cMap);
    CharCode code;
    int used;
    // The bytes 82 A0 are the Shift-JIS code of the hiragana letter a, which this CMap turns into
    // CID 843.
    EXPECT_EQ(cMap->lookupCID("\x82\xa0", 2, &code, &used), 843u);
    EXPECT_EQ(params.getCMap(&collection, &name), cMap);
}

TEST_F(GlobalParamsTest, SettingsAndSystemFonts)
{
    GlobalParams params(dir.path());
    EXPECT_FALSE(params.getPrintCommands());
    EXPECT_FALSE(params.getProfileCommands());
    EXPECT_FALSE(params.getErrQuiet());
    params.setPrintCommands(true);
    params.setProfileCommands(true);
    EXPECT_TRUE(params.getPrintCommands());
    EXPECT_TRUE(params.getProfileCommands());
    params.setErrQuiet(true);
    EXPECT_TRUE(params.getErrQuiet());
    // The quiet setting reaches a process-wide flag that would outlast params, so it is switched
    // off again below.
    EXPECT_TRUE(isErrorQuiet());
    params.setErrQuiet(false);
    EXPECT_FALSE(isErrorQuiet());

    bool flag = false;
    EXPECT_TRUE(GlobalParams::parseYesNo2("yes", &flag));
    EXPECT_TRUE(flag);
    EXPECT_TRUE(GlobalParams::parseYesNo2("no", &flag));
    EXPECT_FALSE(flag);
    EXPECT_FALSE(GlobalParams::parseYesNo2("maybe", &flag));
    EXPECT_FALSE(flag);

    ErrorCapture errors;
    // With no font search on this platform, the caller can recognise the failure by the empty
    // path; face index 0 alone would look valid.
    FamilyStyleFontSearchResult family = params.findSystemFontFileForFamilyAndStyle("DejaVu Sans", "Book");
    EXPECT_TRUE(family.filepath.empty());
    EXPECT_EQ(family.faceIndex, 0);
    EXPECT_TRUE(errors.contains(unimplementedFeature, "GlobalParams::findSystemFontFileForFamilyAndStyle not implemented for this platform"));
}

// Initers share one instance: the first creates it, the nested one reuses it, and it is destroyed
// when the last goes out of scope. The custom data directory is accepted before and after that
// span, but refused while the instance exists.
TEST_F(GlobalParamsTest, Initers)
{
    ASSERT_FALSE(globalParams);
    EXPECT_TRUE(GlobalParamsIniter::setCustomDataDir(dir.path()));
    {
        GlobalParamsIniter first(nullptr);
        GlobalParams *shared = globalParams.get();
        ASSERT_TRUE(shared);
        EXPECT_FALSE(GlobalParamsIniter::setCustomDataDir("/elsewhere"));
        {
            GlobalParamsIniter second(nullptr);
            EXPECT_EQ(globalParams.get(), shared);
        }
        EXPECT_EQ(globalParams.get(), shared);
    }
    EXPECT_FALSE(globalParams);
    // TearDown does not cover this static setting, which would otherwise keep naming the directory
    // of this test.
    EXPECT_TRUE(GlobalParamsIniter::setCustomDataDir(""));
}

TEST_F(GlobalParamsTest, UnicodeToAscii7UsesTheResidentMap)
{
    // 0xc9 becomes E, 0xbd becomes the three characters 1/2, and 0x4e00 has no ASCII form and
    // becomes 0x1f: five in all. Each output character takes the index of its source, so index 1
    // appears three times. inIdx has one entry more than the text, and that end index, 7, is
    // carried over to the end of outIdx.
    const Unicode in[] = {0xc9, 0xbd, 0x4e00};
    const int inIdx[] = {0, 1, 2, 7};
    // The first pass runs with no global instance and the second with one; the result must be the
    // same.
    for (bool withParams : {false, true}) {
        if (withParams) {
            globalParams = std::make_unique<GlobalParams>(dir.path());
        }
        Unicode *out = nullptr;
        int *outIdx = nullptr;
        int outLen = 0;
        unicodeToAscii7(in, 3, &out, &outLen, inIdx, &outIdx);
        ASSERT_EQ(outLen, 5);
        EXPECT_EQ(std::vector<Unicode>(out, out + 5), (std::vector<Unicode>{'E', '1', '/', '2', 0x1f}));
        EXPECT_EQ(std::vector<int>(outIdx, outIdx + 6), (std::vector<int>{0, 1, 1, 1, 2, 7}));
        free(out);
        free(outIdx);
    }
    // The outputs start with values that are plainly wrong, so the test shows that empty input
    // sets them to null and 0 and does not leave them as they were.
    Unicode *out = reinterpret_cast<Unicode *>(1);
    int outLen = 5;
    unicodeToAscii7(in, 0, &out, &outLen, nullptr, nullptr);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(outLen, 0);
}

// Lookups and settings from many threads at once; run it under
// ThreadSanitizer (-DVELDRIN_SANITIZE=thread) to check the locking.
TEST_F(GlobalParamsTest, ConcurrentLookups)
{
    dir.write("unicodeMap/Test", "0020 007e 20\n");
    dir.write("cidToUnicode/Adobe-Test", "0041\n0042\n");
    dir.write("cMap/Adobe-Test/Small", "1 begincidchar\n<41> 1\nendcidchar\n");
    // Other refers to Small through usecmap, so reading it calls for a second CMap while other
    // threads may be asking for Small directly.
    dir.write("cMap/Adobe-Test/Other", "/Small usecmap\n1 begincidchar\n<42> 2\nendcidchar\n");
    dir.write("nameToUnicode/extra", "0041 Aalt\n");
    globalParams = std::make_unique<GlobalParams>(dir.path());
    for (const char *name : standardFontFiles) {
        dir.write(std::string("fonts/") + name, "font");
    }
    GlobalParams::setFontDir(dir.path() + "/fonts");

    std::atomic<int> failures = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t, &failures] {
            GooString collection("Adobe-Test");
            GooString small("Small");
            GooString other("Other");
            for (int i = 0; i < 200; ++i) {
                bool ok = true;
                ok &= globalParams->getUnicodeMap("Test") != nullptr;
                ok &= globalParams->getUnicodeMap(i % 2 ? "Latin1" : "UTF-16") != nullptr;
                ok &= globalParams->getUtf8Map() != nullptr;
                ok &= globalParams->getCIDToUnicode("Adobe-Test") != nullptr;
                ok &= globalParams->getCMap(&collection, i % 2 ? &small : &other) != nullptr;
                ok &= globalParams->mapNameToUnicodeText("Aalt") == 0x41;
                ok &= globalParams->findFontFile("Helvetica").has_value();
                // Threads overwrite each other's choice of encoding, so the next line can expect
                // some map but not a particular one.
                globalParams->setTextEncoding(t % 2 ? "UTF-8" : "Latin1");
                ok &= globalParams->getTextEncoding() != nullptr;
                globalParams->setPrintCommands(i % 2);
                (void)globalParams->getPrintCommands();
                // One thread sets the directory to its present value at i = 0, 50, 100 and 150.
                // That brings a writer into play without changing what findFontFile should find in
                // the other threads.
                if (t == 0 && i % 50 == 0) {
                    GlobalParams::setFontDir(GlobalParams::getFontDir());
                }
                if (!ok) {
                    ++failures;
                }
            }
        });
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failures, 0);
}

} // namespace
