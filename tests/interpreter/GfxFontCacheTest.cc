// Fonts shared between display passes of one document: what is shared, what
// is not (Type 3 fonts, edited documents, other tags), and passes on several
// threads at once.

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "document/PDFDoc.h"
#include "fonts/GfxFont.h"
#include "interpreter/GfxState.h"
#include "interpreter/OutputDev.h"
#include "syntax/XRef.h"
#include "tests/interpreter/GfxTextTestHelpers.h"

namespace {

std::string ref(int num)
{
    return std::to_string(num) + " 0 R";
}

// The font of every glyph drawn, with its tag. The fonts are held, so
// that a font built anew cannot reuse a freed one's address.
class FontNotingDev : public OutputDev
{
public:
    std::vector<std::pair<std::shared_ptr<GfxFont>, std::string>> fonts;

    bool isUpsideDown() override { return true; }
    bool wantsDrawChar() override { return true; }
    bool interpretsType3Chars() override { return false; }
    void drawChar(GfxState *state, double, double, double, double, double, double, unsigned int, int, const unsigned int *, int) override
    {
        fonts.emplace_back(state->getFont(), state->getFont()->getTag());
    }
};

std::vector<std::pair<std::shared_ptr<GfxFont>, std::string>> fontsOfPass(PDFDoc *doc, bool copyXRef = false)
{
    FontNotingDev dev;
    doc->displayPage(&dev, 1, 72, 72, 0, false, false, false, nullptr, nullptr, nullptr, nullptr, copyXRef);
    return dev.fonts;
}

class GfxFontCacheTest : public GfxTextTest
{
};

TEST_F(GfxFontCacheTest, PassesShareFontsByReferenceAndTag)
{
    TextDoc doc;
    const int font = doc.addSimpleFont();
    // One font object under two tags: two fonts, each keeping its own tag.
    doc.open("<< /Font << /F1 " + ref(font) + " /F2 " + ref(font) + " >> >>", "BT /F1 10 Tf (a) Tj /F2 10 Tf (b) Tj ET");
    const auto first = fontsOfPass(doc.doc());
    const auto second = fontsOfPass(doc.doc());
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first, second);
    EXPECT_NE(first[0].first, first[1].first);
    EXPECT_EQ(first[0].second, "F1");
    EXPECT_EQ(first[1].second, "F2");
}

TEST_F(GfxFontCacheTest, Type3FontsAndEditedDocumentsAreNotShared)
{
    TextDoc doc;
    const int t3 = doc.addType3Font({ { 97, "500 0 d0" } });
    const int font = doc.addSimpleFont();
    doc.open("<< /Font << /T1 " + ref(t3) + " /F1 " + ref(font) + " >> >>", "BT /T1 10 Tf (a) Tj /F1 10 Tf (a) Tj ET");
    const auto first = fontsOfPass(doc.doc());
    const auto second = fontsOfPass(doc.doc());
    ASSERT_EQ(first.size(), 2u);
    ASSERT_EQ(second.size(), 2u);
    // Type 3 fonts hold objects of the pass's table: built per pass.
    EXPECT_NE(first[0].first, second[0].first);
    EXPECT_EQ(first[1].first, second[1].first);

    // Once the document is edited, a font dictionary may have changed.
    XRef *xref = doc.doc()->getXRef();
    Object fontDict = xref->fetch(font, 0);
    ASSERT_TRUE(fontDict.isDict());
    fontDict.dictSet("Widths", Object::null());
    xref->setModifiedObject(&fontDict, { font, 0 });
    const auto edited = fontsOfPass(doc.doc());
    ASSERT_EQ(edited.size(), 2u);
    EXPECT_NE(edited[1].first, first[1].first);
}

TEST_F(GfxFontCacheTest, PassesOnSeveralThreadsShareOneFont)
{
    TextDoc doc;
    const int font = doc.addSimpleFont();
    doc.open("<< /Font << /F1 " + ref(font) + " >> >>", "BT /F1 10 Tf (abc) Tj ET");
    std::vector<std::set<const GfxFont *>> seen(4);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < seen.size(); ++t) {
        threads.emplace_back([&, t] {
            for (int pass = 0; pass < 20; ++pass) {
                // Each pass on its own copy of the table, as the frontend's.
                for (const auto &f : fontsOfPass(doc.doc(), true)) {
                    seen[t].insert(f.first.get());
                }
            }
        });
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
    std::set<const GfxFont *> all;
    for (const auto &s : seen) {
        all.insert(s.begin(), s.end());
    }
    // Two threads may build the font at once before either has cached it;
    // after that every pass takes the cached one.
    EXPECT_LE(all.size(), seen.size());
    EXPECT_EQ(fontsOfPass(doc.doc()).front().first, fontsOfPass(doc.doc()).front().first);
}

} // namespace
