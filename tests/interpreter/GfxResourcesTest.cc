/*
 * Tests name lookup through a chain of resource dictionaries, the messages for unknown names, and
 * the small cache behind graphics state lookups. The fixture builds a PDF in memory, opens it and
 * links a form's resources to those of a page. Lookups then start at the form and fall back to the
 * page, or start at the page directly. Tests with an ErrorCapture also check which misses are
 * reported. The cache template is tested on its own with integers.
 */
#include "interpreter/GfxResources.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "document/PDFDoc.h"
#include "fonts/GfxFont.h"
#include "syntax/Dict.h"
#include "syntax/XRef.h"
#include "tests/document/DocumentTestHelpers.h"
#include "tests/support/ErrorCapture.h"
#include "tests/support/PdfBuilder.h"

namespace {

// A document with a page-level and a form-level resource dictionary.
class GfxResourcesTest : public ::testing::Test
{
protected:
    // The entries are chosen for single tests: F1 exists on both levels with different fonts, F2
    // only on the page, D is a direct dictionary beside the references A to C, and N is null. The
    // form's ColorSpace is the number 5, so it can't answer a lookup. Failed ASSERTs here keep the
    // test body from running on a half-built chain.
    void SetUp() override
    {
        PdfBuilder b;
        b.addMinimalDocument();
        const int pageFont = b.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
        const int formFont = b.add("<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>");
        gsA = b.add("<< /LW 1 >>");
        gsB = b.add("<< /LW 2 >>");
        gsC = b.add("<< /LW 3 >>");
        const int image = b.addStream("/Type /XObject /Subtype /Image /Width 1 /Height 1", "x");
        pageRes = b.add("<< /Font << /F1 " + std::to_string(pageFont) + " 0 R /F2 " + std::to_string(pageFont) + " 0 R >> /ExtGState << /A " + std::to_string(gsA) + " 0 R /B "
                        + std::to_string(gsB) + " 0 R /C " + std::to_string(gsC) + " 0 R /D << /LW 4 >> /N null >> /XObject << /Im1 " + std::to_string(image)
                        + " 0 R >> /ColorSpace << /CS0 /DeviceRGB >> /Pattern [ /P1 1 ] /Properties << /MC0 << /Tag 1 >> >> >>");
        formRes = b.add("<< /Font << /F1 " + std::to_string(formFont) + " 0 R >> /ColorSpace 5 >>");
        doc = openMemory(b.build());
        ASSERT_TRUE(doc->isOk());
        pageDict = doc->getXRef()->fetch(pageRes, 0);
        formDict = doc->getXRef()->fetch(formRes, 0);
        ASSERT_TRUE(pageDict.isDict());
        ASSERT_TRUE(formDict.isDict());
        page = std::make_unique<GfxResources>(doc->getXRef(), pageDict.getDict(), nullptr);
        form = std::make_unique<GfxResources>(doc->getXRef(), formDict.getDict(), page.get());
    }

    int gsA = 0, gsB = 0, gsC = 0, pageRes = 0, formRes = 0;
    // The document is declared first among the objects so that it is destroyed last: both resource
    // levels hold its cross-reference table.
    std::unique_ptr<PDFDoc> doc;
    Object pageDict, formDict;
    std::unique_ptr<GfxResources> page, form;
};

TEST_F(GfxResourcesTest, InnerNamesHideOuterOnes)
{
    ErrorCapture errors;
    std::shared_ptr<GfxFont> inner = form->lookupFont("F1");
    ASSERT_TRUE(inner);
    EXPECT_EQ(inner->getName().value_or(""), "Courier");
    std::shared_ptr<GfxFont> outer = form->lookupFont("F2");
    ASSERT_TRUE(outer);
    EXPECT_EQ(outer->getName().value_or(""), "Helvetica");
    EXPECT_EQ(page->lookupFont("F1")->getName().value_or(""), "Helvetica");
    // Calls lookupFont through a pointer to const, so it must also be usable on resources that
    // can't be changed.
    const GfxResources *constForm = form.get();
    EXPECT_TRUE(constForm->lookupFont("F2"));
    EXPECT_TRUE(errors.empty());

    EXPECT_FALSE(form->lookupFont("F9"));
    EXPECT_TRUE(errors.contains(syntaxError, "Unknown font tag 'F9'"));
    EXPECT_EQ(form->getNext(), page.get());
}

TEST_F(GfxResourcesTest, LookupsPerCategory)
{
    ErrorCapture errors;
    EXPECT_TRUE(form->lookupXObject("Im1").isStream());
    // The NF variant returns the entry as written, here a reference, where lookupXObject gives the
    // stream it points to. MC0 is written directly, so its NF lookup gives a dictionary.
    EXPECT_TRUE(form->lookupXObjectNF("Im1").isRef());
    EXPECT_TRUE(form->lookupMarkedContentNF("MC0").isDict());
    // The form's ColorSpace entry is no dictionary: the page's is used.
    EXPECT_TRUE(form->lookupColorSpace("CS0").isName("DeviceRGB"));
    EXPECT_TRUE(errors.empty());

    // Missing colour spaces are silent; the others report.
    EXPECT_TRUE(form->lookupColorSpace("DefaultRGB").isNull());
    EXPECT_TRUE(errors.empty());
    EXPECT_TRUE(form->lookupXObject("Nope").isNull());
    EXPECT_TRUE(errors.contains(syntaxError, "XObject 'Nope' is unknown"));
    EXPECT_TRUE(form->lookupMarkedContentNF("MC9").isNull());
    EXPECT_TRUE(errors.contains(syntaxError, "Marked Content 'MC9' is unknown"));
    // An entry whose value is null counts as absent.
    EXPECT_TRUE(form->lookupGStateNF("N").isNull());
    EXPECT_TRUE(errors.contains(syntaxError, "ExtGState 'N' is unknown"));
    // One record each for the XObject, the marked content and the graphics state; the missing
    // colour space adds none.
    EXPECT_EQ(errors.count(), 3u);
}

TEST_F(GfxResourcesTest, GraphicsStatesAreCachedTwoDeep)
{
    ErrorCapture errors;
    Object direct = page->lookupGState("D");
    ASSERT_TRUE(direct.isDict());
    EXPECT_EQ(direct.dictLookup("LW").getInt(), 4);

    // Cached objects are shared copies, so a hit gives the same dictionary.
    Object a1 = page->lookupGState("A");
    // With the most recent first, the cache goes from A to B A, then A B on the second lookup of
    // A. C then pushes out B, leaving C A. Without that second lookup A would have been dropped
    // instead.
    Object b1 = page->lookupGState("B");
    Object a2 = page->lookupGState("A");
    Object c1 = page->lookupGState("C");
    ASSERT_TRUE(a1.isDict() && b1.isDict() && c1.isDict());
    EXPECT_EQ(a1.getDict(), a2.getDict());
    // After A, B, A, C the cache holds C and A: A is still a hit, B is fetched again.
    EXPECT_EQ(page->lookupGState("A").getDict(), a1.getDict());
    EXPECT_EQ(page->lookupGState("C").getDict(), c1.getDict());
    // The two hits above leave C A in the cache, so fetching B now drops A. b1 still holds the
    // first dictionary, so its address can't be reused and differing pointers do prove a new
    // fetch.
    Object b2 = page->lookupGState("B");
    EXPECT_NE(b2.getDict(), b1.getDict());
    EXPECT_EQ(b2.dictLookup("LW").getInt(), 2);
    EXPECT_TRUE(errors.empty());

    EXPECT_TRUE(page->lookupGState("Z").isNull());
    EXPECT_TRUE(errors.contains(syntaxError, "ExtGState 'Z' is unknown"));
}

TEST(LruCacheTest, HitMovesToTheFrontAndFullCacheDropsTheLast)
{
    LruCache<int, int> cache(2);
    cache.put(1, std::make_unique<int>(10));
    cache.put(2, std::make_unique<int>(20));
    // This lookup changes the order from 2 1 to 1 2, so that putting 3 drops 2 and leaves 3 1.
    ASSERT_NE(cache.lookup(1), nullptr);
    cache.put(3, std::make_unique<int>(30));
    EXPECT_EQ(cache.size(), 2u);
    EXPECT_EQ(cache.lookup(2), nullptr);
    EXPECT_EQ(*cache.lookup(1), 10);
    EXPECT_EQ(*cache.lookup(3), 30);
}

// A null dictionary is allowed and acts as an empty level. The count is two for three lookups
// because the font and the graphics state are reported while the colour space is not.
TEST(GfxResourcesNullTest, WithoutDictionaryEverythingIsAbsent)
{
    ErrorCapture errors;
    GfxResources empty(nullptr, nullptr, nullptr);
    EXPECT_FALSE(empty.lookupFont("F1"));
    EXPECT_TRUE(empty.lookupColorSpace("CS0").isNull());
    EXPECT_TRUE(empty.lookupGState("A").isNull());
    EXPECT_EQ(errors.count(), 2u);
}

} // namespace
