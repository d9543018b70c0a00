/*
 * Checks a page's annotation list against PDFs built in memory: which entries become annotations,
 * how adding and removing change the page's array, and which objects a removal frees. A test
 * writes numbered objects, opens the bytes, acts through the page or its list, then looks at the
 * list, the raw objects, or the file after saving and reopening. References such as 4 0 R are
 * written by hand, so they hold only while the objects are added in the order shown. Drawing,
 * thumbnails and fonts found in appearances are covered as well.
 */
#include <cstdlib>

#include <gtest/gtest.h>

#include "annotations/Annot.h"
#include "annotations/Annots.h"
#include "document/Page.h"
#include "syntax/Array.h"
#include "syntax/Dict.h"
#include "syntax/XRef.h"
#include "tests/annotations/AnnotTestHelpers.h"
#include "tests/support/ErrorCapture.h"
#include "tests/support/RecordingOutputDev.h"

namespace {

// The new annotation comes with one reference that belongs to the caller; the tests drop it with
// decRefCnt after the page has taken the annotation.
Annot *newSquare(PDFDoc *doc, PDFRectangle rect)
{
    auto *annot = new Annot(doc, &rect);
    annot->update("Subtype", Object(objName, "Square"));
    return annot;
}

// Reads the names from the dictionaries and not from getType, so subtypes that map to typeUnknown
// can still be told apart. An entry whose Subtype is not a name would appear as "?".
std::vector<std::string> subtypesOf(Annots *annots)
{
    std::vector<std::string> names;
    for (Annot *annot : annots->getAnnots()) {
        Object subtype = annot->getDictObject().dictLookup("Subtype");
        names.push_back(subtype.isName() ? subtype.getName() : "?");
    }
    return names;
}

// Objects are numbered from 4, so 4 is the TrapNet, 5 the Foo, 6 the number 42 and 11 the
// dictionary without a Subtype. The third row loses 12, (x) and object 6, none of which is a
// dictionary; the fourth loses 11. A number in place of the array gives an empty list.
TEST(AnnotsTest, ListKeepsDictionariesInOrderAndSkipsTheRest)
{
    const struct
    {
        std::string annots;
        std::vector<std::string> subtypes;
    } rows[] = {
        { "", {} },
        { "7", {} },
        { "[4 0 R 12 (x) 5 0 R 6 0 R]", { "TrapNet", "Foo" } },
        { "[8 0 R 9 0 R 10 0 R 11 0 R]", { "Popup", "Watermark", "text" } },
    };
    for (const auto &row : rows) {
        ErrorCapture errors;
        auto doc = openPdfBytes(annotatedPdf({ "<< /Subtype /TrapNet /Rect [0 0 1 1] >>", "<< /Subtype /Foo /Rect [0 0 1 1] >>", "42", "<< /Subtype /Popup /Parent 4 0 R /Rect [0 0 1 1] >>",
                                               "<< /Subtype /Popup /Rect [0 0 1 1] >>", "<< /Subtype /Watermark /Rect [0 0 1 1] >>", "<< /Subtype /text /Rect [0 0 1 1] >>", "<< /Rect [0 0 1 1] >>" },
                                             row.annots));
        Annots *annots = doc->getPage(1)->getAnnots();
        EXPECT_EQ(subtypesOf(annots), row.subtypes) << row.annots;
        for (Annot *annot : annots->getAnnots()) {
            // TrapNet, Foo, Watermark and the lowercase "text" are kept in the list although they
            // have no type of their own here; they report typeUnknown.
            const bool popup = annot->getDictObject().dictLookup("Subtype").isName("Popup");
            EXPECT_EQ(annot->getType(), popup ? Annot::typePopup : Annot::typeUnknown);
            EXPECT_EQ(annot->getPageNum(), 1);
        }
    }
}

TEST(AnnotsTest, FactoryRemovalAndLookup)
{
    auto doc = openPdfBytes(annotatedPdf({ "<< /Subtype /Square /Rect [0 0 1 1] >>" }, "[4 0 R 4 0 R]"));
    Annots *annots = doc->getPage(1)->getAnnots();
    // The same reference listed twice makes two separate annotations, so the lookup below has two
    // candidates and must return the earlier one.
    ASSERT_EQ(annots->getNumAnnots(), 2);
    Ref ref { 4, 0 };
    EXPECT_EQ(annots->findAnnot(&ref), annots->getAnnot(0));
    Ref missing { 99, 0 };
    EXPECT_EQ(annots->findAnnot(&missing), nullptr);

    // The factory returns null for a value that is not a dictionary, and for a dictionary whose
    // Subtype is not a name.
    EXPECT_EQ(annots->createAnnot(Object(42), nullptr), nullptr);
    EXPECT_EQ(annots->createAnnot(parseObject("<< /Subtype 3 >>"), nullptr), nullptr);

    Annot *first = annots->getAnnot(0);
    Annot *second = annots->getAnnot(1);
    // The extra reference keeps first alive after the list lets go of it; without it the second
    // removeAnnot could be handed a dangling pointer.
    first->incRefCnt();
    EXPECT_TRUE(annots->removeAnnot(first));
    EXPECT_FALSE(annots->removeAnnot(first));
    // Removal closes the gap: the entry from index 1 moves to 0.
    EXPECT_EQ(annots->getAnnot(0), second);
    first->decRefCnt();
}

TEST(PageAnnotsTest, AddCreatesAnIndirectArrayThenAppends)
{
    auto doc = openPdfBytes(annotatedPdf({}, ""));
    Page *page = doc->getPage(1);
    PDFRectangle rect(10, 10, 20, 20);
    Annot *first = newSquare(doc.get(), rect);
    Annot *second = newSquare(doc.get(), rect);
    EXPECT_TRUE(page->addAnnot(first));
    EXPECT_TRUE(page->addAnnot(second));
    // The NF accessor returns the entry unresolved, so this shows that the page points to an array
    // object and does not hold the array inline.
    EXPECT_TRUE(page->getAnnotsObjectNF().isRef());
    Object array = page->getAnnotsObject();
    ASSERT_EQ(array.arrayGetLength(), 2);
    EXPECT_EQ(array.arrayGetNF(1).getRef(), second->getRef());
    EXPECT_EQ(page->getAnnots()->getNumAnnots(), 2);
    EXPECT_EQ(first->getPageNum(), 1);
    // Adding also writes the link back from the annotation to its page, as a reference and not as
    // a copy of the page dictionary.
    EXPECT_TRUE(doc->getXRef()->fetch(first->getRef()).dictLookupNF("P").isRef());

    // Saved and read back: both are there.
    auto reopened = openPdfBytes(savePdf(doc.get(), standardWrite));
    EXPECT_EQ(reopened->getPage(1)->getAnnots()->getNumAnnots(), 2);
    // Dropped last, because the checks above still read through these pointers.
    first->decRefCnt();
    second->decRefCnt();
}

// The stranger is made for the same document but never added to the page, so removal must report
// an internal error and leave the one listed annotation in place. The test still holds its
// reference afterwards and drops it itself.
TEST(PageAnnotsTest, RemovalOfAForeignAnnotationChangesNothing)
{
    auto doc = openPdfBytes(annotatedPdf({ "<< /Subtype /Square /Rect [0 0 1 1] >>" }, "[4 0 R]"));
    PDFRectangle rect(0, 0, 1, 1);
    auto *stranger = new Annot(doc.get(), &rect);
    ErrorCapture errors;
    doc->getPage(1)->removeAnnot(stranger);
    EXPECT_TRUE(errors.contains(internalError, "Annotation doesn't belong to this page"));
    EXPECT_EQ(doc->getPage(1)->getAnnots()->getNumAnnots(), 1);
    stranger->decRefCnt();
}

// No extra reference is taken, so the annotation may be destroyed during the call and its pointer
// must not be used afterwards. Object 4 is the annotation and 5 its appearance stream; no other
// page lists them, so both are freed.
TEST(PageAnnotsTest, RemovalWhenTheListHoldsTheLastReference)
{
    auto doc = openPdfBytes(annotatedPdf({ "<< /Subtype /Square /Rect [0 0 1 1] /AP << /N 5 0 R >> >>", "<< /Subtype /Form /BBox [0 0 1 1] /Length 0 >>\nstream\n\nendstream" }, "[4 0 R]"));
    Page *page = doc->getPage(1);
    page->removeAnnot(page->getAnnots()->getAnnot(0));
    EXPECT_EQ(page->getAnnots()->getNumAnnots(), 0);
    EXPECT_EQ(page->getAnnotsObject().arrayGetLength(), 0);
    EXPECT_TRUE(isFreed(doc.get(), 4));
    EXPECT_TRUE(isFreed(doc.get(), 5));
}

// Annotations written inline in the array have no object number to compare, so the entry must be
// found by the annotation itself. Removing index 0, the Square, must leave the Circle in the saved
// file.
TEST(PageAnnotsTest, DirectAnnotationsAreRemovedByIdentity)
{
    auto doc = openPdfBytes(annotatedPdf({}, "[<< /Subtype /Square /Rect [0 0 1 1] >> << /Subtype /Circle /Rect [0 0 2 2] >>]"));
    Page *page = doc->getPage(1);
    page->removeAnnot(page->getAnnots()->getAnnot(0));
    auto reopened = openPdfBytes(savePdf(doc.get(), standardWrite));
    Annots *annots = reopened->getPage(1)->getAnnots();
    EXPECT_EQ(subtypesOf(annots), std::vector<std::string>({ "Circle" }));
}

// Pages 1 and 2 list annotation 6; pages 2 and 3 share the array 9.
std::unique_ptr<PDFDoc> sharedListsDoc()
{
    // Objects are numbered in the order of the add calls, and the first one after the three pages
    // is 6. An add inserted in the middle would shift the later numbers and break the references
    // written in these strings.
    PdfBuilder b;
    b.addMinimalDocument(3); // pages 3, 4, 5
    b.add("<< /Subtype /Square /Rect [0 0 1 1] /AP << /N 10 0 R >> >>"); // 6
    b.add("<< /Subtype /Circle /Rect [0 0 1 1] >>"); // 7
    b.add("[6 0 R 7 0 R]"); // 8
    b.add("[6 0 R 11 0 R]"); // 9
    b.add("<< /Subtype /Form /BBox [0 0 1 1] /Length 0 >>\nstream\n\nendstream"); // 10
    b.add("<< /Subtype /Line /Rect [0 0 1 1] >>"); // 11
    // The pages already exist; set replaces their bodies to attach the lists, which lets them name
    // arrays added later.
    b.set(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots 8 0 R >>");
    b.set(4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots 9 0 R >>");
    b.set(5, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots 9 0 R >>");
    return openPdfBytes(b.build());
}

// Index 0 on page 1 is annotation 6. Array 8 belongs to that page alone, so it shrinks from two
// entries to one under the same number, while 6 and its appearance 10 must survive for pages 2 and
// 3.
TEST(PageAnnotsTest, RemovalFreesOnlyWhatNoOtherPageLists)
{
    auto doc = sharedListsDoc();
    Page *page1 = doc->getPage(1);
    page1->removeAnnot(page1->getAnnots()->getAnnot(0));
    // Page 2 still lists 6: object and appearance stay.
    EXPECT_TRUE(doc->getXRef()->fetch(6, 0).isDict());
    EXPECT_TRUE(doc->getXRef()->fetch(6, 0).dictLookup("AP").isDict());
    EXPECT_TRUE(doc->getXRef()->fetch(10, 0).isStream());
    EXPECT_EQ(doc->getXRef()->fetch(8, 0).arrayGetLength(), 1);

    auto reopened = openPdfBytes(savePdf(doc.get(), standardWrite));
    EXPECT_EQ(subtypesOf(reopened->getPage(1)->getAnnots()), std::vector<std::string>({ "Circle" }));
    EXPECT_EQ(subtypesOf(reopened->getPage(2)->getAnnots()), std::vector<std::string>({ "Square", "Line" }));
    EXPECT_EQ(subtypesOf(reopened->getPage(3)->getAnnots()), std::vector<std::string>({ "Square", "Line" }));
}

// Index 1 on page 2 is annotation 11, the Line. Changing array 9 in place would take it from page
// 3 too, so page 2 must end up with an array under another number.
TEST(PageAnnotsTest, ASharedArrayIsCopiedBeforeItChanges)
{
    auto doc = sharedListsDoc();
    Page *page2 = doc->getPage(2);
    page2->removeAnnot(page2->getAnnots()->getAnnot(1));
    EXPECT_NE(page2->getAnnotsObjectNF().getRef(), (Ref { 9, 0 }));
    // Page 3 keeps both, and annotation 11 it still lists is not freed.
    EXPECT_EQ(doc->getXRef()->fetch(9, 0).arrayGetLength(), 2);
    EXPECT_TRUE(doc->getXRef()->fetch(11, 0).isDict());

    PDFRectangle rect(0, 0, 3, 3);
    Annot *added = newSquare(doc.get(), rect);
    Page *page3 = doc->getPage(3);
    ASSERT_TRUE(page3->addAnnot(added));
    // The test's reference can go before saving, since the annotation is already part of the
    // document: page 3 is read back with 6, 11 and the new square.
    added->decRefCnt();

    auto reopened = openPdfBytes(savePdf(doc.get(), forcedRewrite));
    EXPECT_EQ(reopened->getPage(1)->getAnnots()->getNumAnnots(), 2);
    EXPECT_EQ(subtypesOf(reopened->getPage(2)->getAnnots()), std::vector<std::string>({ "Square" }));
    EXPECT_EQ(reopened->getPage(3)->getAnnots()->getNumAnnots(), 3);
}

// Both annotations use form 6, whose content fills one rectangle, so two fills mean two drawn
// appearances. The counts must be the same for both values of copyXRef.
TEST(PageDisplayAnnotsTest, AnnotationsAreDrawnAfterTheContentThroughTheFilter)
{
    const std::string form = "<< /Type /XObject /Subtype /Form /BBox [0 0 10 10] /Length 12 >>\nstream\n0 0 5 5 re f\nendstream";
    auto doc = openPdfBytes(annotatedPdf({ "<< /Subtype /Square /Rect [0 0 10 10] /AP << /N 6 0 R >> >>", "<< /Subtype /Square /Rect [20 20 40 40] /AP << /N 6 0 R >> >>", form }, "[4 0 R 5 0 R]"));
    for (bool copyXRef : { false, true }) {
        RecordingOutputDev out;
        doc->displayPage(&out, 1, 72, 72, 0, false, true, false, nullptr, nullptr, nullptr, nullptr, copyXRef);
        EXPECT_EQ(out.linesOf("fill").size(), 2u);
        EXPECT_EQ(out.linesOf("partialUpdate").size(), 2u);
    }
    RecordingOutputDev filtered;
    // An annotation for which the filter returns false is not drawn. The left edges are 0 and 20,
    // so only the first passes and one fill remains.
    auto onlyFirst = [](Annot *annot, void *) { return annot->getXMin() == 0; };
    doc->displayPage(&filtered, 1, 72, 72, 0, false, true, false, nullptr, nullptr, onlyFirst, nullptr, true);
    EXPECT_EQ(filtered.linesOf("fill").size(), 1u);
}

// Accepted thumbnails come out as three bytes per pixel even from gray data, hence a stride of
// width * 3, which is 6 for two pixels. Refused are a zero width, an unknown colour space, and
// 65536 x 65536, whose product 2^32 does not fit in 32 bits.
TEST(PageThumbTest, ThumbnailBytesAndRefusals)
{
    const struct
    {
        std::string dict;
        std::string hexData;
        bool ok;
    } rows[] = {
        { "/Width 2 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceRGB", "ff000000 80ff>", true },
        { "/W 2 /H 1 /BPC 8 /CS /DeviceGray", "ff00>", true },
        { "/Width 0 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceRGB", ">", false },
        { "/Width 65536 /Height 65536 /BitsPerComponent 8 /ColorSpace /DeviceRGB", ">", false },
        { "/Width 2 /Height 1 /BitsPerComponent 8 /ColorSpace /Nope", ">", false },
        // Short data: the rest stays black.
        { "/Width 2 /Height 2 /BitsPerComponent 8 /ColorSpace /DeviceGray", "ff>", true },
    };
    for (const auto &row : rows) {
        PdfBuilder b;
        // With one page, object 3 is the page and the stream added next is object 4, the one
        // /Thumb names.
        b.addMinimalDocument(1);
        b.addStream(row.dict + " /Filter /ASCIIHexDecode", row.hexData);
        b.set(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Thumb 4 0 R >>");
        auto doc = openPdfBytes(b.build());
        unsigned char *data = nullptr;
        int width = 0, height = 0, stride = 0;
        ErrorCapture errors;
        EXPECT_EQ(doc->getPage(1)->loadThumb(&data, &width, &height, &stride), row.ok) << row.dict;
        if (row.ok) {
            EXPECT_EQ(stride, width * 3);
            ASSERT_NE(data, nullptr);
            EXPECT_EQ(data[0], 255);
            // Of the accepted rows only the first is RGB. Its second pixel is 00 80 ff at bytes 3
            // to 5, so byte 4 is 128 and byte 5 is 255.
            if (row.dict.find("RGB") != std::string::npos) {
                EXPECT_EQ(data[4], 128);
                EXPECT_EQ(data[5], 255);
            }
            // Only the short-data row has two lines. Its single byte covers the first pixel; bytes
            // 6 to 11 are the second line, whose first and last bytes must be 0.
            if (height == 2) {
                EXPECT_EQ(data[6], 0);
                EXPECT_EQ(data[11], 0);
            }
        }
        // The caller owns the buffer. free accepts null, so a refused row that leaves data null
        // needs no branch.
        std::free(data);
    }
}

} // namespace

#include "fonts/FontInfo.h"

namespace {

// The font, object 6, is named in the Resources of appearance form 5, so finding Courier shows
// that the scan follows annotations into their appearances.
TEST(FontInfoAnnotsTest, FontsOfAppearanceResourcesAreListed)
{
    auto doc = openPdfBytes(annotatedPdf({ "<< /Subtype /FreeText /Rect [0 0 10 10] /AP << /N 5 0 R >> >>",
                                           "<< /Type /XObject /Subtype /Form /BBox [0 0 10 10] /Resources << /Font << /F1 6 0 R >> >> /Length 0 >>\nstream\n\nendstream",
                                           "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>" },
                                         "[4 0 R]"));
    FontInfoScanner scanner(doc.get());
    std::vector<FontInfo *> fonts = scanner.scan(1);
    ASSERT_EQ(fonts.size(), 1u);
    EXPECT_EQ(fonts[0]->getName().value_or(""), "Courier");
    // The FontInfo objects belong to the caller once scan returns.
    for (FontInfo *font : fonts) {
        delete font;
    }
}

} // namespace

namespace {

// Popup 5 names annotation 4 as its parent and gets no list entry of its own, so four array
// entries give three annotations. Removing 4 takes 5 along, which brings the array from four
// entries to two and frees both objects.
TEST(PageAnnotsTest, PopupsGoWithTheirParentAndNamedObjectsStay)
{
    auto doc = openPdfBytes(annotatedPdf({ "<< /Subtype /Text /Rect [0 0 1 1] /Popup 5 0 R >>", "<< /Subtype /Popup /Rect [0 0 1 1] /Parent 4 0 R >>", "<< /Subtype /Widget /Rect [0 0 1 1] /FT /Tx >>",
                                           "<< /Subtype /Link /Rect [0 0 1 1] /StructParent 2 >>" },
                                         "[4 0 R 5 0 R 6 0 R 7 0 R]"));
    Page *page = doc->getPage(1);
    ASSERT_EQ(page->getAnnots()->getNumAnnots(), 3);
    page->removeAnnot(page->getAnnots()->getAnnot(0));
    EXPECT_EQ(page->getAnnotsObject().arrayGetLength(), 2);
    EXPECT_TRUE(isFreed(doc.get(), 4));
    EXPECT_TRUE(isFreed(doc.get(), 5));
    // The form's fields and the structure tree still name these two.
    page->removeAnnot(page->getAnnots()->getAnnot(0));
    // Index 0 once more: with the Widget 6 gone, the Link 7 has moved up into its place.
    page->removeAnnot(page->getAnnots()->getAnnot(0));
    EXPECT_EQ(page->getAnnotsObject().arrayGetLength(), 0);
    // Leaving the page's array and being freed are separate steps: both annotations are off the
    // page, yet their objects must stay.
    EXPECT_FALSE(isFreed(doc.get(), 6));
    EXPECT_FALSE(isFreed(doc.get(), 7));
}

} // namespace
