/*
 * Tests CMaps, which turn the bytes of a string into CIDs, by parsing short texts and looking
 * codes up in the result. Texts reach the parser as stream objects, or as files below a temporary
 * directory that GlobalParams is pointed at; the second way also goes through its cache and name
 * checks. The fixture sets up the global globalParams before each test and clears it afterwards,
 * and tests that write files build a new one once the files exist. Messages are collected with
 * ErrorCapture, because a CMap with damaged entries is still delivered. The last test runs over
 * real CMap data.
 */
#include "fonts/CMap.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "EncodingTestHelpers.h"
#include "base/GooString.h"
#include "fonts/CharCodeToUnicode.h"
#include "fonts/GlobalParams.h"
#include "syntax/Dict.h"
#include "syntax/Object.h"
#include "syntax/Stream.h"
#include "tests/support/ErrorCapture.h"

namespace {

struct Lookup
{
    CID cid;
    CharCode code;
    int used;
    bool operator==(const Lookup &) const = default;
};

// Lets a failed EXPECT_EQ print the three values with the code in hexadecimal; std::dec puts the
// stream back for the number that follows.
std::ostream &operator<<(std::ostream &os, const Lookup &l)
{
    return os << "{cid " << l.cid << ", code 0x" << std::hex << l.code << std::dec << ", used " << l.used << "}";
}

Lookup lookup(const CMap &cMap, const std::string &bytes)
{
    // Inputs that contain a zero byte must be built with an explicit length, since a plain literal
    // turned into a string would end at the zero.
    Lookup l{};
    l.cid = cMap.lookupCID(bytes.data(), static_cast<int>(bytes.size()), &l.code, &l.used);
    return l;
}

// A CMap stream object over its own copy of the text.
class CMapStream
{
public:
    explicit CMapStream(std::string text, Object useCMap = Object::null()) : data(std::move(text))
    {
        Dict *dict = new Dict(nullptr);
        if (!useCMap.isNull()) {
            dict->add("UseCMap", std::move(useCMap));
        }
        // The stream is given a pointer into data, so an object from get or take is to be used
        // only while this CMapStream lives. data is declared before object and so is destroyed
        // after it.
        object = Object(static_cast<Stream *>(new MemStream(data.data(), 0, static_cast<long long>(data.size()), Object(dict))));
    }
    Object &get() { return object; }
    Object take() { return std::move(object); }

private:
    std::string data;
    Object object;
};

class CMapTest : public ::testing::Test
{
protected:
    void SetUp() override { globalParams = std::make_unique<GlobalParams>(dir.path()); }
    void TearDown() override { globalParams.reset(); }

    void rescan() { globalParams = std::make_unique<GlobalParams>(dir.path()); }

    std::shared_ptr<CMap> fromText(const std::string &text, Object useCMap = Object::null())
    {
        CMapStream stream(text, std::move(useCMap));
        return CMap::fromObject(nullptr, &collection, &stream.get());
    }

    std::shared_ptr<CMap> named(const char *name)
    {
        GooString n(name);
        return globalParams->getCMap(&collection, &n);
    }

    TempDir dir;
    GooString collection{"Adobe-Test"};
};

TEST_F(CMapTest, BuiltInIdentity)
{
    std::shared_ptr<CMap> vertical = named("Identity-V");
    ASSERT_TRUE(vertical);
    EXPECT_EQ(vertical->getWMode(), 1);
    EXPECT_EQ(*vertical->getCMapName(), "Identity-V");
    EXPECT_EQ(*vertical->getCollection(), "Adobe-Test");
    // In the identity the CID is the two-byte code itself: bytes 12 34 give 0x1234. A lone byte is
    // no full code and gives CID 0, but one byte is still reported as used, so a caller can move
    // on.
    EXPECT_EQ(lookup(*vertical, "\x12\x34"), (Lookup{0x1234, 0x1234, 2}));
    EXPECT_EQ(lookup(*vertical, "\x12"), (Lookup{0, 0x12, 1}));
    std::shared_ptr<CMap> horizontal = named("Identity-H");
    ASSERT_TRUE(horizontal);
    EXPECT_EQ(horizontal->getWMode(), 0);
    ASSERT_TRUE(named("Identity"));
}

TEST_F(CMapTest, CidRanges)
{
    // The CID grows with the code: 0x8150 is 16 past 0x8140, so it gives 633 + 16 = 649. The
    // second range crosses a change of the first byte, where 0x00FF gives 11 and 0x0100 must go on
    // with 12.
    std::shared_ptr<CMap> cMap = fromText("/WMode 1 def\n1 begincidrange\n<8140> <817E> 633\n<00FE> <0102> 10\nendcidrange\n");
    ASSERT_TRUE(cMap);
    EXPECT_EQ(cMap->getCMapName(), nullptr);
    EXPECT_EQ(cMap->getWMode(), 1);
    EXPECT_EQ(lookup(*cMap, "\x81\x50"), (Lookup{649, 0x8150, 2}));
    EXPECT_EQ(lookup(*cMap, "\x81\x40"), (Lookup{633, 0x8140, 2}));
    EXPECT_EQ(lookup(*cMap, "\x20"), (Lookup{0, 0x20, 1}));
    EXPECT_EQ(lookup(*cMap, "\x81"), (Lookup{0, 0x81, 1}));
    EXPECT_EQ(lookup(*cMap, std::string("\x00\xfe", 2)).cid, 10u);
    EXPECT_EQ(lookup(*cMap, std::string("\x00\xff", 2)).cid, 11u);
    EXPECT_EQ(lookup(*cMap, std::string("\x01\x00", 2)).cid, 12u);
    EXPECT_EQ(lookup(*cMap, std::string("\x01\x02", 2)).cid, 14u);
    EXPECT_EQ(lookup(*cMap, std::string("\x01\x03", 2)).cid, 0u);
}

TEST_F(CMapTest, ShortCodesAndLongCodesSharingAPrefix)
{
    ErrorCapture errors;
    // The byte 01 already begins two-byte codes when the one-byte code comes, so the short code is
    // refused and 0x0105 stays 1 + 5 = 6. In the opposite order below, the longer codes replace
    // the short one without a message.
    std::shared_ptr<CMap> clash = fromText("1 begincidrange\n<0100> <0110> 1\nendcidrange\n1 begincidchar\n<01> 5\nendcidchar\n");
    ASSERT_TRUE(clash);
    EXPECT_TRUE(errors.contains(syntaxError, "Invalid CID (0 [1 bytes]) in CMap"));
    EXPECT_EQ(lookup(*clash, "\x01\x05").cid, 6u);

    errors.clear();
    std::shared_ptr<CMap> replaced = fromText("1 begincidchar\n<01> 5\nendcidchar\n1 begincidrange\n<0100> <0110> 1\nendcidrange\n");
    ASSERT_TRUE(replaced);
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(lookup(*replaced, "\x01\x05").cid, 6u);
}

TEST_F(CMapTest, MalformedEntries)
{
    ErrorCapture errors;
    std::shared_ptr<CMap> cMap = fromText("2 begincidrange\n<00> <FFFF> 1\n<20> <21> 7\nendcidrange\n"
                                          "3 begincidchar\n<123> 4\n<41> 9\nx 3\n<0102030405> 8\nendcidchar\n");
    ASSERT_TRUE(cMap);
    EXPECT_EQ(lookup(*cMap, "\x20").cid, 7u);
    EXPECT_EQ(lookup(*cMap, "\x41").cid, 9u);
    EXPECT_EQ(lookup(*cMap, "\x42").cid, 0u);
    std::vector<std::string> texts;
    for (const auto &r : errors.records()) {
        texts.push_back(r.text);
        EXPECT_EQ(r.category, syntaxError);
        EXPECT_EQ(r.position, -1);
    }
    // One message each for <123>, x and the five-byte code; the range whose ends differ in length
    // is skipped silently.
    EXPECT_EQ(texts, std::vector<std::string>(3, "Illegal entry in cidchar block in CMap"));

    errors.clear();
    fromText("1 begincidrange\n<20> <21>\nendcidrange\n");
    EXPECT_TRUE(errors.contains("Illegal entry in cidrange block in CMap"));
    errors.clear();
    fromText("1 begincidchar\n<20>\nendcidchar\n");
    EXPECT_TRUE(errors.contains("Illegal entry in cidchar block in CMap"));
    errors.clear();
    fromText("1 begincidrange\n<0102030405> <0102030406> 1\nendcidrange\n");
    EXPECT_TRUE(errors.contains("Illegal entry in cidchar block in CMap"));
}

TEST_F(CMapTest, UseCMapEntryOfAStream)
{
    // The stream's own entries win over the CMap it builds on: 0x0102 gives 7, and codes it leaves
    // out fall through to the identity.
    std::shared_ptr<CMap> cMap = fromText("1 begincidchar\n<0102> 7\nendcidchar\n", Object(objName, "Identity-H"));
    ASSERT_TRUE(cMap);
    EXPECT_EQ(lookup(*cMap, "\x01\x02"), (Lookup{7, 0x0102, 2}));
    EXPECT_EQ(lookup(*cMap, "\x30\x31"), (Lookup{0x3031, 0x3031, 2}));

    CMapStream base("1 begincidrange\n<0000> <00FF> 100\nendcidrange\n");
    // base must stay in scope here, since its text is read during this call. The result has codes
    // of both lengths: 41 alone gives 1 and 00 42 gives 100 + 66 = 166, while 42 alone is in
    // neither CMap.
    std::shared_ptr<CMap> onStream = fromText("1 begincidchar\n<41> 1\nendcidchar\n", base.take());
    ASSERT_TRUE(onStream);
    EXPECT_EQ(lookup(*onStream, "\x41").cid, 1u);
    EXPECT_EQ(lookup(*onStream, std::string("\x00\x42", 2)).cid, 166u);
    EXPECT_EQ(lookup(*onStream, "\x42").cid, 0u);
}

TEST_F(CMapTest, DeeplyNestedUseCMapStreamsAreBounded)
{
    CMapStream innermost("1 begincidchar\n<41> 1\nendcidchar\n");
    Object chain = innermost.take();
    std::vector<std::unique_ptr<CMapStream>> streams;
    for (int i = 0; i < 40; ++i) {
        // Each new stream takes the chain so far as its base, so the last one is the outermost.
        // The unique_ptr keeps each text buffer at its address when the vector grows.
        streams.push_back(std::make_unique<CMapStream>("1 begincidchar\n<42> 2\nendcidchar\n", std::move(chain)));
        chain = streams.back()->take();
    }
    ErrorCapture errors;
    std::shared_ptr<CMap> cMap = CMap::fromObject(nullptr, &collection, &chain);
    ASSERT_TRUE(cMap);
    EXPECT_EQ(lookup(*cMap, "\x42").cid, 2u);
    EXPECT_EQ(lookup(*cMap, "\x41").cid, 0u);
    EXPECT_TRUE(errors.contains(syntaxError, "nested too deeply"));

    errors.clear();
    CMapStream shallow("1 begincidchar\n<42> 2\nendcidchar\n", Object(objName, "Identity-V"));
    Object shallowObject = shallow.take();
    for (int i = 0; i < 5; ++i) {
        // Empty texts add nothing, so these levels only pass on what lies below. There 42 is a
        // one-byte code and wins over the two-byte identity code 4243, while 4344 has no such
        // entry and maps to itself.
        streams.push_back(std::make_unique<CMapStream>("", std::move(shallowObject)));
        shallowObject = streams.back()->take();
    }
    cMap = CMap::fromObject(nullptr, &collection, &shallowObject);
    ASSERT_TRUE(cMap);
    EXPECT_EQ(lookup(*cMap, "\x42\x43").cid, 2u);
    EXPECT_EQ(lookup(*cMap, "\x43\x44").cid, 0x4344u);
    EXPECT_TRUE(errors.empty());
}

TEST_F(CMapTest, EncodingValues)
{
    ErrorCapture errors;
    Object number(5);
    EXPECT_FALSE(CMap::fromObject(nullptr, &collection, &number));
    EXPECT_TRUE(errors.contains(syntaxError, "Invalid Encoding in Type 0 font"));
    errors.clear();
    Object unknown(objName, "NoSuchCMap");
    EXPECT_FALSE(CMap::fromObject(nullptr, &collection, &unknown));
    EXPECT_TRUE(errors.contains(syntaxError, "Couldn't find 'NoSuchCMap' CMap file for 'Adobe-Test' collection"));
    EXPECT_TRUE(errors.contains(syntaxError, "Unknown CMap 'NoSuchCMap' for character collection 'Adobe-Test'"));
}

TEST_F(CMapTest, CMapFilesWithUsecmap)
{
    // The path is cMap, then the collection, then the name. Derived pulls Base in first and then
    // adds its own one-byte 41, while 0042 still gives 1 + 66 = 67 and 8010 gives 300 + 16 = 316.
    dir.write("cMap/Adobe-Test/Base", "1 begincidrange\n<0000> <00FF> 1\nendcidrange\n1 begincidrange\n<8000> <80FF> 300\nendcidrange\n");
    dir.write("cMap/Adobe-Test/Derived", "/Base usecmap\n/WMode 1 def\n1 begincidchar\n<41> 1000\nendcidchar\n");
    dir.write("cMap/Adobe-Test/Collide", "1 begincidrange\n<4100> <41FF> 5\nendcidrange\n/Base usecmap\n");
    dir.write("cMap/Adobe-Test/Self", "/Self usecmap\n1 begincidchar\n<41> 1\nendcidchar\n");
    dir.write("cMap/Adobe-Test/Ping", "/Pong usecmap\n1 begincidchar\n<41> 1\nendcidchar\n");
    dir.write("cMap/Adobe-Test/Pong", "/Ping usecmap\n1 begincidchar\n<42> 2\nendcidchar\n");
    dir.write("cMap/Adobe-Test/IdentityBased", "/Identity-H usecmap\n1 begincidchar\n<0041> 9\nendcidchar\n");
    dir.write("cMap/Adobe-Test/Identity-H", "1 begincidchar\n<0041> 77\nendcidchar\n");
    rescan();

    std::shared_ptr<CMap> derived = named("Derived");
    ASSERT_TRUE(derived);
    EXPECT_EQ(derived->getWMode(), 1);
    EXPECT_EQ(lookup(*derived, "\x41").cid, 1000u);
    EXPECT_EQ(lookup(*derived, std::string("\x00\x42", 2)).cid, 67u);
    EXPECT_EQ(lookup(*derived, "\x42").cid, 0u);
    EXPECT_EQ(lookup(*derived, "\x80\x10").cid, 316u);

    ErrorCapture errors;
    std::shared_ptr<CMap> collide = named("Collide");
    ASSERT_TRUE(collide);
    EXPECT_TRUE(errors.contains(syntaxError, "Collision in usecmap"));
    // Collide has its own range before usecmap, and the clash leaves that range in place: 5 + 1 =
    // 6.
    EXPECT_EQ(lookup(*collide, "\x41\x01").cid, 6u);

    errors.clear();
    // Self names itself, and Ping and Pong name each other; the limit on nesting ends the loop,
    // and the entries of the file asked for still count.
    for (const char *name : {"Self", "Ping"}) {
        std::shared_ptr<CMap> cyclic = named(name);
        ASSERT_TRUE(cyclic) << name;
        EXPECT_EQ(lookup(*cyclic, "\x41").cid, 1u) << name;
    }
    EXPECT_TRUE(errors.contains("nested too deeply"));

    // A file of an identity name is read instead of the built-in identity.
    std::shared_ptr<CMap> identityFile = named("Identity-H");
    ASSERT_TRUE(identityFile);
    EXPECT_EQ(lookup(*identityFile, std::string("\x00\x41", 2)).cid, 77u);
    EXPECT_EQ(lookup(*identityFile, "\x30\x31").cid, 0u);
    std::shared_ptr<CMap> identityBased = named("IdentityBased");
    ASSERT_TRUE(identityBased);
    // The file's own entry comes after usecmap, so 9 wins over whatever the base gives for 0041.
    EXPECT_EQ(lookup(*identityBased, std::string("\x00\x41", 2)).cid, 9u);
}

TEST_F(CMapTest, CMapNamesAreNotPaths)
{
    dir.write("cMap/Adobe-Test/Good", "1 begincidchar\n<41> 1\nendcidchar\n");
    dir.write("cMap/Other/Secret", "1 begincidchar\n<41> 2\nendcidchar\n");
    dir.write("cMap/Adobe-Test/sub/Inner", "1 begincidchar\n<41> 3\nendcidchar\n");
    rescan();
    GooString good("Good");
    FILE *f = globalParams->findCMapFile(&collection, &good);
    ASSERT_TRUE(f);
    fclose(f);
    ErrorCapture errors;
    // Secret and Inner exist on disk, so they are refused for the form of the name. Separators,
    // dot names, a directory, a trailing slash and a line break must each fail, both in the file
    // search and in the CMap lookup.
    for (const char *name : {"../Other/Secret", "sub/Inner", "sub", "..", ".", "Good/", "Go\nod"}) {
        GooString n(name);
        EXPECT_EQ(globalParams->findCMapFile(&collection, &n), nullptr) << name;
        EXPECT_FALSE(named(name)) << name;
    }
    GooString other("Other");
    GooString secret("Secret");
    EXPECT_EQ(globalParams->findCMapFile(&collection, &secret), nullptr);
    f = globalParams->findCMapFile(&other, &secret);
    ASSERT_TRUE(f);
    fclose(f);
}

TEST_F(CMapTest, RecentCache)
{
    for (const char *name : {"A", "B", "C", "D", "E"}) {
        dir.write(std::string("cMap/Adobe-Test/") + name, "1 begincidchar\n<41> 1\nendcidchar\n");
    }
    rescan();
    std::shared_ptr<CMap> a = named("A");
    std::shared_ptr<CMap> b = named("B");
    ASSERT_TRUE(a && b);
    // Equal pointers show that the CMap came from the cache. Holding a and b keeps them alive, so
    // a newly read CMap cannot turn up at the same address and look like a hit.
    EXPECT_EQ(named("A"), a);
    named("C");
    named("D");
    // A hit moves to the front: after D the order is D, C, A, B, and the two lookups here make it
    // B, A, D, C. With four places, E then drops C.
    EXPECT_EQ(named("A"), a);
    EXPECT_EQ(named("B"), b);
    named("E");
    // Recent order now E, B, A, D: C dropped out, and reading it again makes
    // a new CMap, which pushes out D.
    EXPECT_EQ(named("A"), a);
    std::shared_ptr<CMap> c = named("C");
    ASSERT_TRUE(c);
    EXPECT_EQ(named("B"), b);
    EXPECT_EQ(named("C"), c);

    CMapRecentCache cache;
    GooString name("A");
    std::shared_ptr<CMap> own = cache.find(&collection, &name);
    ASSERT_TRUE(own);
    EXPECT_NE(own, a);
    EXPECT_EQ(cache.find(&collection, &name), own);
    GooString missing("Missing");
    ErrorCapture errors;
    EXPECT_FALSE(cache.find(&collection, &missing));
}

TEST_F(CMapTest, ReverseMap)
{
    std::shared_ptr<CMap> cMap = fromText("1 begincidrange\n<0100> <0103> 1\nendcidrange\n1 begincidchar\n<0200> 2\n<0201> 2\n<0202> 2\n<0203> 9\nendcidchar\n");
    ASSERT_TRUE(cMap);
    // Four CIDs with two slots each, CID n starting at n * 2, and 0 for a free slot. CID 2 has
    // four codes, 0x101, 0x200, 0x201 and 0x202, of which the first two fit. CIDs 4 and 9 lie past
    // the end of the table and must not be written.
    std::vector<CharCode> table(4 * 2, 0);
    cMap->buildReverseMap(table.data(), static_cast<unsigned int>(table.size()), 2);
    EXPECT_EQ(table[1 * 2], 0x100u);
    EXPECT_EQ(table[2 * 2], 0x101u);
    EXPECT_EQ(table[2 * 2 + 1], 0x200u);
    EXPECT_EQ(table[3 * 2], 0x102u);
    std::vector<CharCode> untouched(8, 0);
    named("Identity-H")->buildReverseMap(untouched.data(), 8, 2);
    EXPECT_EQ(untouched, std::vector<CharCode>(8, 0));
}

// Every predefined CMap of the reference data reads without a message, and a
// code point looked up through a Uni*-UCS2-H CMap and then the collection's
// Adobe-*-UCS2 ToUnicode map comes back as itself, except where several code
// points share a CID (compatibility and variant forms).
TEST(CMapDataTest, PredefinedCMapsAndUcs2RoundTrip)
{
    globalParams = std::make_unique<GlobalParams>(testDataDir());
    const std::string cMapDir = testDataDir() + "/cMap";
    ASSERT_TRUE(std::filesystem::is_directory(cMapDir)) << "test data directory missing: " << cMapDir;
    {
        ErrorCapture errors;
        int read = 0;
        for (const auto &collectionDir : std::filesystem::directory_iterator(cMapDir)) {
            GooString collection(collectionDir.path().filename().string());
            for (const auto &file : std::filesystem::directory_iterator(collectionDir.path())) {
                GooString name(file.path().filename().string());
                // These files map CIDs to Unicode and are loaded as ToUnicode maps further down,
                // so the CMap parser is not tried on them.
                if (name.find("UCS2") != std::string::npos && name.rfind("Adobe-", 0) == 0) {
                    continue;
                }
                EXPECT_TRUE(CMap::fromName(nullptr, &collection, &name)) << name;
                ++read;
            }
        }
        EXPECT_GT(read, 150);
        for (const auto &r : errors.records()) {
            ADD_FAILURE() << r.text;
        }
    }

    const struct
    {
        const char *collection;
        const char *cMap;
    } pairs[] = {{"Adobe-Japan1", "UniJIS-UCS2-H"}, {"Adobe-GB1", "UniGB-UCS2-H"}, {"Adobe-CNS1", "UniCNS-UCS2-H"}, {"Adobe-Korea1", "UniKS-UCS2-H"}};
    for (const auto &pair : pairs) {
        GooString collection(pair.collection);
        GooString cMapName(pair.cMap);
        std::shared_ptr<CMap> cMap = globalParams->getCMap(&collection, &cMapName);
        ASSERT_TRUE(cMap) << pair.cMap;
        GooString toUnicodeName(std::string(pair.collection) + "-UCS2");
        std::unique_ptr<CharCodeToUnicode> toUnicode = CharCodeToUnicode::loadToUnicodeFile(&toUnicodeName, 16);
        ASSERT_TRUE(toUnicode) << pair.collection;
        int mapped = 0;
        int same = 0;
        for (Unicode u = 0x20; u < 0x10000; ++u) {
            const char bytes[2] = {static_cast<char>(u >> 8), static_cast<char>(u & 0xff)};
            CharCode code;
            int used;
            const CID cid = cMap->lookupCID(bytes, 2, &code, &used);
            if (cid == 0) {
                continue;
            }
            ++mapped;
            const Unicode *text;
            // text is read only after the lookup has reported one character, which the order of &&
            // ensures. With 8000 mapped codes, more than 7200 must come back as themselves.
            same += toUnicode->lookupUnicode(cid, &text) == 1 && *text == u;
        }
        EXPECT_GT(mapped, 7000) << pair.cMap;
        EXPECT_GT(same, mapped * 90 / 100) << pair.cMap;
    }
    globalParams.reset();
}

} // namespace
