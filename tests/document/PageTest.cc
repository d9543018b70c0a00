// Pages: inherited attributes, the boxes and their clipping, rotation,
// resources and the entries read from the page dictionary.

#include <gtest/gtest.h>

#include "base/Error.h"
#include "document/Catalog.h"
#include "document/Link.h"
#include "document/PDFDoc.h"
#include "document/Page.h"
#include "syntax/Dict.h"
#include "syntax/XRef.h"
#include "tests/document/DocumentTestHelpers.h"
#include "tests/support/ErrorCapture.h"
#include "tests/support/PdfBuilder.h"

namespace {

// A document whose one page (object 3) sits below a Pages node (object 2)
// with the given entries.
std::unique_ptr<PDFDoc> onePage(const std::string &pagesEntries, const std::string &pageEntries, PdfBuilder *b = nullptr)
{
    PdfBuilder local;
    // A caller's builder lets a test add objects of its own. Numbers 1 to 3 are written below, so
    // extra objects should start at 4.
    PdfBuilder &builder = b ? *b : local;
    builder.set(1, "<< /Type /Catalog /Pages 2 0 R >>");
    builder.set(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 " + pagesEntries + " >>");
    builder.set(3, "<< /Type /Page /Parent 2 0 R " + pageEntries + " >>");
    builder.setRoot(1);
    return openMemory(builder.build());
}

::testing::AssertionResult boxIs(const PDFRectangle *box, double x1, double y1, double x2, double y2)
{
    // Exact comparison of doubles works because the expected coordinates are whole numbers or
    // halves, which binary floating point holds without rounding.
    if (box->x1 == x1 && box->y1 == y1 && box->x2 == x2 && box->y2 == y2) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "[" << box->x1 << " " << box->y1 << " " << box->x2 << " " << box->y2 << "]";
}

TEST(PageTest, DefaultsWithoutAnyBox)
{
    auto doc = onePage("", "");
    // Pages are numbered from 1 here, unlike the zero-based indexes used for page labels.
    Page *page = doc->getPage(1);
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(boxIs(page->getMediaBox(), 0, 0, 612, 792));
    // The fallbacks chain: without a crop box the media box is used, and the art box in turn takes
    // the crop box.
    EXPECT_TRUE(boxIs(page->getCropBox(), 0, 0, 612, 792));
    EXPECT_FALSE(page->isCropped());
    EXPECT_TRUE(boxIs(page->getArtBox(), 0, 0, 612, 792));
    EXPECT_EQ(page->getRotate(), 0);
    EXPECT_EQ(page->getResourceDict(), nullptr);
    // For both the duration and the StructParents key, -1 stands for an absent entry.
    EXPECT_EQ(page->getDuration(), -1);
    EXPECT_EQ(page->getStructParents(), -1);
    EXPECT_EQ(page->getRef(), (Ref { 3, 0 }));
    EXPECT_TRUE(page->getContentsNF().isNull());
}

TEST(PageTest, InheritedAttributes)
{
    // Object 9 is not defined in this document. That does no harm, as the test asks just for the
    // Font key and does not follow the reference.
    auto doc = onePage("/MediaBox [0 0 200 300] /CropBox [10 10 190 290] /Rotate 90 /Resources << /Font << /F1 9 0 R >> >>", "");
    Page *page = doc->getPage(1);
    EXPECT_TRUE(boxIs(page->getMediaBox(), 0, 0, 200, 300));
    EXPECT_TRUE(boxIs(page->getCropBox(), 10, 10, 190, 290));
    EXPECT_TRUE(page->isCropped());
    // The missing trim box follows the inherited crop box, not the larger media box.
    EXPECT_TRUE(boxIs(page->getTrimBox(), 10, 10, 190, 290));
    EXPECT_EQ(page->getRotate(), 90);
    ASSERT_NE(page->getResourceDict(), nullptr);
    EXPECT_TRUE(page->getResourceDict()->hasKey("Font"));

    // The page's own entries win. Resources are replaced as a whole and not merged, so the Font
    // key from the Pages node must vanish once the page has a dictionary of its own.
    auto own = onePage("/MediaBox [0 0 200 300] /Rotate 90 /Resources << /Font << >> >>",
                       "/MediaBox [0 0 100 100] /Rotate 180 /Resources << /XObject << >> >>");
    Page *p = own->getPage(1);
    EXPECT_TRUE(boxIs(p->getMediaBox(), 0, 0, 100, 100));
    EXPECT_TRUE(boxIs(p->getCropBox(), 0, 0, 100, 100));
    EXPECT_EQ(p->getRotate(), 180);
    EXPECT_TRUE(p->getResourceDict()->hasKey("XObject"));
    EXPECT_FALSE(p->getResourceDict()->hasKey("Font"));
}

TEST(PageTest, AttributesThatAreNotInherited)
{
    auto doc = onePage("/TrimBox [1 1 2 2] /Group << /S /Transparency >>", "/LastModified (D:2020) /PieceInfo << >>");
    Page *page = doc->getPage(1);
    // The Pages node's TrimBox is ignored, so the box falls back to the default extent instead of
    // [1 1 2 2].
    EXPECT_TRUE(boxIs(page->getTrimBox(), 0, 0, 612, 792));
    EXPECT_EQ(page->getGroup(), nullptr);
    ASSERT_NE(page->getLastModified(), nullptr);
    EXPECT_EQ(page->getLastModified()->toStr(), "D:2020");
    EXPECT_NE(page->getPieceInfo(), nullptr);
}

TEST(PageTest, Rotation)
{
    struct Case
    {
        const char *inherited;
        const char *own;
        int rotate;
    };
    // Angles are brought into the range 0 to 359: -90 + 360 = 270, and -450 + 720 = 270. A value
    // that is not a number leaves the inherited angle in place. The last row gives 127, which
    // shows that the result is not rounded to a quarter turn.
    const Case cases[] = {
        { "", "/Rotate -90", 270 }, { "", "/Rotate 720", 0 }, { "", "/Rotate 450", 90 }, { "", "/Rotate -450", 270 },
        { "/Rotate 90", "/Rotate 90.0", 90 }, { "/Rotate 270", "/Rotate /x", 270 }, { "/Rotate -180", "", 180 },
        { "", "/Rotate 2147483647", 2147483647 % 360 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.inherited) + " | " + c.own);
        auto doc = onePage(c.inherited, c.own);
        EXPECT_EQ(doc->getPage(1)->getRotate(), c.rotate);
    }
}

TEST(PageTest, BoxReading)
{
    struct Case
    {
        const char *media;
        PDFRectangle expected;
    };
    // Corners may come in either order and are sorted, also when the array is reached through a
    // reference. An empty box, a short array or a non-numeric coordinate makes the page fall back
    // to the inherited box.
    const Case cases[] = {
        { "/MediaBox [612 792 0 0]", { 0, 0, 612, 792 } },
        { "/MediaBox [0 0 0 0]", { 0, 0, 200, 300 } },
        { "/MediaBox [0 0 100]", { 0, 0, 200, 300 } },
        { "/MediaBox [0 0 100 /x]", { 0, 0, 200, 300 } },
        { "/MediaBox 5 0 R", { -10, -20, 30.5, 40 } },
        { "/MediaBox [-10 -20 30.5 40]", { -10, -20, 30.5, 40 } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.media);
        PdfBuilder b;
        b.set(5, "[30.5 40 -10 -20]");
        // The inherited box differs from the 612 by 792 default, so a fallback to the parent can
        // be told from a fallback to the default.
        auto doc = onePage("/MediaBox [0 0 200 300]", c.media, &b);
        const PDFRectangle *box = doc->getPage(1)->getMediaBox();
        EXPECT_TRUE(boxIs(box, c.expected.x1, c.expected.y1, c.expected.x2, c.expected.y2));
    }
}

TEST(PageTest, CropBoxWiderThanMediaBoxAndClipping)
{
    auto doc = onePage("", "/MediaBox [0 0 200 300] /CropBox [-50 20 400 100] /BleedBox [-5 -5 500 500] /ArtBox [10 250 20 400]");
    Page *page = doc->getPage(1);
    // Clipping to the media box moves x from -50 to 0 and from 400 to 200; the y values already
    // lie inside and stay.
    EXPECT_TRUE(boxIs(page->getCropBox(), 0, 20, 200, 100));
    // The bleed box is clipped to the media box, not to the smaller crop box, otherwise its y
    // range would be 20 to 100.
    EXPECT_TRUE(boxIs(page->getBleedBox(), 0, 0, 200, 300));
    EXPECT_TRUE(boxIs(page->getArtBox(), 10, 250, 20, 300));
    EXPECT_TRUE(boxIs(page->getTrimBox(), 0, 20, 200, 100));
    EXPECT_EQ(page->getCropWidth(), 200);
    // Taken from the clipped box: 100 - 20 = 80.
    EXPECT_EQ(page->getCropHeight(), 80);

    // Only a Page dictionary takes the media box's extent; a crop box
    // inherited from Pages is clipped, not widened back.
    auto inherited = onePage("/CropBox [-50 20 400 100]", "/MediaBox [0 0 200 300]");
    EXPECT_TRUE(boxIs(inherited->getPage(1)->getCropBox(), 0, 20, 200, 100));
}

TEST(PageTest, MalformedAnnotsKeepsTheContents)
{
    ErrorCapture errors;
    // Contents and Thumb are there to show that reading goes on after the bad Annots entry. Their
    // targets, objects 4 and 6, do not exist, which is fine because the NF getters return the
    // reference itself.
    auto doc = onePage("", "/Annots 5 /Contents 4 0 R /Thumb 6 0 R");
    Page *page = doc->getPage(1);
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(page->isOk());
    EXPECT_TRUE(page->getAnnotsObjectNF().isNull());
    EXPECT_TRUE(page->getContentsNF().isRef());
    EXPECT_TRUE(page->getThumbNF().isRef());
    EXPECT_TRUE(errors.contains(syntaxError, "Page annotations object (page 1) is wrong type (integer)"));
}

TEST(PageTest, MalformedContentsFailsThePage)
{
    ErrorCapture errors;
    auto doc = onePage("", "/Contents (text)");
    EXPECT_EQ(doc->getNumPages(), 1);
    // Unlike a bad Annots entry, a bad Contents entry costs the whole page: the lookup returns
    // null, while the page count still says 1.
    EXPECT_EQ(doc->getPage(1), nullptr);
    EXPECT_TRUE(errors.contains(syntaxError, "Page contents object (page 1) is wrong type (string)"));
    EXPECT_TRUE(errors.contains(syntaxError, "Failed to create page (page 1)"));
}

TEST(PageTest, AdditionalActions)
{
    {
        // Each block has a capture of its own, so the empty() check covers the messages of one
        // document.
        ErrorCapture errors;
        PdfBuilder b;
        b.set(5, "<< /O << /S /Named /N /NextPage >> >>");
        auto doc = onePage("", "/AA 5 0 R", &b);
        Page *page = doc->getPage(1);
        // The NF getter keeps the reference as written in the page, while getActions resolves it
        // to the dictionary.
        EXPECT_TRUE(page->getActionsNF().isRef());
        EXPECT_TRUE(page->getActions().isDict());
        EXPECT_TRUE(errors.empty());
    }
    {
        ErrorCapture errors;
        auto doc = onePage("", "/AA << /C << /S /Named /N /PrevPage >> >>");
        EXPECT_TRUE(doc->getPage(1)->getActions().isDict());
        EXPECT_TRUE(errors.empty());
    }
    struct Case
    {
        const char *aa;
        const char *message;
    };
    // The type is checked after resolving: the second row is a reference, but the message names
    // the array it leads to. In both rows the entry ends up null.
    const Case refused[] = {
        { "/AA 7", "Page additional action object (page 1) is wrong type (integer)" },
        { "/AA 5 0 R", "Page additional action object (page 1) is wrong type (array)" },
    };
    for (const Case &c : refused) {
        SCOPED_TRACE(c.aa);
        ErrorCapture errors;
        PdfBuilder b;
        b.set(5, "[1]");
        auto doc = onePage("", c.aa, &b);
        EXPECT_TRUE(doc->getPage(1)->getActionsNF().isNull());
        EXPECT_TRUE(errors.contains(syntaxError, c.message));
    }
}

TEST(PageTest, EntryTypes)
{
    struct Case
    {
        const char *entries;
        const char *message;
    };
    // These entries are optional, so a wrong type is reported and the page stays usable.
    // StructParents must be an integer, so even the real 1.5 is refused.
    const Case cases[] = {
        { "/Trans 7", "Page transition object (page 1) is wrong type (integer)" },
        { "/Dur /long", "Page duration object (page 1) is wrong type (name)" },
        { "/StructParents 1.5", "Page StructParents object (page 1) is wrong type (real)" },
        { "/Thumb [1]", "Page thumb object (page 1) is wrong type (array)" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.entries);
        ErrorCapture errors;
        auto doc = onePage("", c.entries);
        Page *page = doc->getPage(1);
        ASSERT_NE(page, nullptr);
        EXPECT_TRUE(page->isOk());
        EXPECT_TRUE(errors.contains(syntaxError, c.message));
    }
    // Declared after the loop, so the messages provoked there cannot reach this capture and
    // empty() judges the well-formed entries alone.
    ErrorCapture errors;
    auto doc = onePage("", "/Trans << /S /Wipe >> /Dur 2.5 /StructParents 4");
    Page *page = doc->getPage(1);
    EXPECT_TRUE(page->getTrans().isDict());
    EXPECT_EQ(page->getDuration(), 2.5);
    EXPECT_EQ(page->getStructParents(), 4);
    EXPECT_TRUE(errors.empty());
}

TEST(PageTest, ResourceCopyIsBoundToTheGivenTable)
{
    auto doc = onePage("", "/Resources << /Font << /F1 << /Type /Font >> >> >>");
    Page *page = doc->getPage(1);
    // A fresh table, unrelated to the document, so that the copy's binding can be told from the
    // original's.
    XRef other;
    Dict *copy = page->getResourceDictCopy(&other);
    ASSERT_NE(copy, nullptr);
    // Wrapping the raw pointer hands the copy to an Object, which releases it at the end of the
    // scope. Being declared after other, holder is destroyed before the table that the copy points
    // to.
    Object holder(copy);
    EXPECT_EQ(copy->getXRef(), &other);
    EXPECT_NE(copy, page->getResourceDict());
    EXPECT_TRUE(copy->hasKey("Font"));
    // The binding has to reach nested dictionaries too; an inner one still tied to the old table
    // would resolve its references in the wrong document.
    EXPECT_EQ(copy->lookup("Font").getDict()->getXRef(), &other);

    auto bare = onePage("", "");
    // A page without resources yields null rather than an empty dictionary, so callers must test
    // the result.
    EXPECT_EQ(bare->getPage(1)->getResourceDictCopy(&other), nullptr);
}

TEST(PageTest, AttrsWithoutParent)
{
    // Neither a table nor parent attributes are given, so the defaults must come from PageAttrs
    // itself, with nothing to inherit or resolve.
    Dict dict(nullptr);
    dict.add("Type", Object(objName, "Page"));
    PageAttrs attrs(nullptr, &dict);
    EXPECT_TRUE(boxIs(attrs.getMediaBox(), 0, 0, 612, 792));
    EXPECT_TRUE(boxIs(attrs.getCropBox(), 0, 0, 612, 792));
    EXPECT_FALSE(attrs.isCropped());
    EXPECT_EQ(attrs.getRotate(), 0);
}

TEST(PageTest, OpenAndCloseActions)
{
    {
        PdfBuilder b;
        // One action is written inline and the other as a reference, which covers both ways of
        // storing it.
        b.set(4, "<< /O << /S /Named /N /NextPage >> /C 5 0 R >>");
        b.set(5, "<< /S /URI /URI (https://example.org/) >>");
        auto doc = onePage("", "/AA 4 0 R", &b);
        Page *page = doc->getPage(1);
        ASSERT_NE(page, nullptr);
        auto open = page->getAdditionalAction(Page::pageOpen);
        ASSERT_NE(open, nullptr);
        // The type check has to be fatal: it leaves the test on a mismatch, before the static_cast
        // below would treat the object as the wrong class.
        ASSERT_EQ(open->getActionType(), LinkActionType::named);
        EXPECT_EQ(static_cast<LinkNamed *>(open.get())->getName(), "NextPage");
        auto close = page->getAdditionalAction(Page::pageClose);
        ASSERT_NE(close, nullptr);
        ASSERT_EQ(close->getActionType(), LinkActionType::uri);
        EXPECT_EQ(static_cast<LinkURI *>(close.get())->getURI(), "https://example.org/");
    }
    // Missing AA, a missing key, a non-dictionary action: null.
    for (const char *entries : { "", "/AA << /C << /S /Named /N /FirstPage >> >>", "/AA << /O /NextPage >>", "/AA 7" }) {
        SCOPED_TRACE(entries);
        auto doc = onePage("", entries);
        Page *page = doc->getPage(1);
        ASSERT_NE(page, nullptr);
        // In the last row the wrongly typed AA was already dropped while the page was read, so
        // this call meets a null entry rather than the number 7.
        EXPECT_EQ(page->getAdditionalAction(Page::pageOpen), nullptr);
    }
}

} // namespace
