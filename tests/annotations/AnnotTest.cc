/*
 * Checks annotations along their whole path: reading entries from a dictionary, choosing an
 * appearance stream, editing, and saving. Fixtures turn dictionary text into a PDF in memory,
 * where object 3 is the page and the first added annotation is object 4. Write tests call a setter
 * and then fetch object 4 from the XRef, so they see what the document holds and not just the
 * annotation's own fields. Further tests pin the class layout, the visibility and rotation flags,
 * and the defaults that replace broken entries.
 */
#include <gtest/gtest.h>

#include "annotations/Annot.h"
#include "annotations/AnnotAppearanceBuilder.h"
#include "annotations/Annots.h"
#include "document/Catalog.h"
#include "document/Page.h"
#include "syntax/Array.h"
#include "syntax/Dict.h"
#include "syntax/XRef.h"
#include "tests/annotations/AnnotTestHelpers.h"
#include "tests/support/ErrorCapture.h"
#include "tests/support/VtableSlot.h"

namespace {

// Reads the protected fields to pin their order.
struct AnnotProbe : Annot
{
    using Annot::Annot;
    // Lists the fields in the order expected in memory. Moving a field in Annot breaks the
    // ascending addresses, while a new field passes unnoticed until it is added here.
    std::vector<const void *> fieldAddresses() const
    {
        return { &annotObj, &refCnt, &type,   &rect,  &contents, &name, &modified, &page, &flags, &appearStreams, &appearance, &appearBBox,
                 &appearState, &treeKey, &oc, &doc, &ref, &border, &color, &ok, &hasRef, &mutex, &updated };
    }
};

// Inserting or reordering virtual methods in Annot shifts the slot numbers and fails here. Slots 3
// and 4 are not checked.
TEST(AnnotLayoutTest, VirtualSlotsAndFieldOrderArePinned)
{
    EXPECT_EQ(slotOf(&Annot::draw), 0);
    EXPECT_EQ(slotOf(&Annot::getAppearanceResDict), 1);
    EXPECT_EQ(slotOf(&Annot::setContents), 2);
    EXPECT_EQ(slotOf(&Annot::removeReferencedObjects), 5);
    EXPECT_EQ(slotOf(&Annot::invalidateAppearance), 6);

    auto doc = openPdfBytes(annotatedPdf({}, ""));
    PDFRectangle rect(0, 0, 10, 10);
    // Annotations are reference counted, so this one is made with new and given up through
    // decRefCnt, not delete.
    auto *probe = new AnnotProbe(doc.get(), &rect);
    const auto addresses = probe->fieldAddresses();
    // Compares neighbours, which is enough to prove the whole order; the index in the message
    // names the later field of the bad pair.
    for (size_t i = 1; i < addresses.size(); ++i) {
        EXPECT_LT(addresses[i - 1], addresses[i]) << "field " << i;
    }
    Annot *base = probe;
    EXPECT_NE(dynamic_cast<AnnotProbe *>(base), nullptr);
    base->decRefCnt();
}

// The first annotation of page 1 of a one-annotation fixture.
struct OneAnnot
{
    // The body becomes object 4 and the extra bodies follow from 5 on. Just object 4 is listed in
    // /Annots, so the extras serve as targets for references such as 5 0 R.
    explicit OneAnnot(const std::string &body, const std::vector<std::string> &more = {})
    {
        std::vector<std::string> bodies { body };
        bodies.insert(bodies.end(), more.begin(), more.end());
        doc = openPdfBytes(annotatedPdf(bodies, "[4 0 R]"));
        annots = doc->getPage(1)->getAnnots();
    }
    Annot *first() const { return annots->getAnnot(0); }

    std::unique_ptr<PDFDoc> doc;
    // Borrowed from the page, valid as long as doc is.
    Annots *annots;
};

TEST(AnnotReadTest, RectIsNormalisedAndBadEntriesTakeDefaults)
{
    // The corners are given in the wrong order: x runs from 10 to 5 and y from 20 to 2. Reading
    // must sort each pair.
    OneAnnot a("<< /Type /Annot /Subtype /Square /Rect [10 20 5 2] >>");
    ASSERT_NE(a.first(), nullptr);
    EXPECT_EQ(a.first()->getXMin(), 5);
    EXPECT_EQ(a.first()->getYMin(), 2);
    EXPECT_EQ(a.first()->getXMax(), 10);
    EXPECT_EQ(a.first()->getYMax(), 20);
    EXPECT_EQ(a.first()->getContents()->toStr(), "");
    // The edges belong to the rectangle: (5, 20) is a corner and counts as inside.
    EXPECT_TRUE(a.first()->inRect(5, 20));
    EXPECT_FALSE(a.first()->inRect(4.9, 3));

    OneAnnot stringCorner("<< /Subtype /Square /Rect [0 0 (x) 5] >>");
    ASSERT_NE(stringCorner.first(), nullptr);
    // A corner that is not a number does not lose the annotation; a default takes over, with 1 as
    // its right edge. An array of three entries, as below, drops the annotation and reports an
    // error.
    EXPECT_EQ(stringCorner.first()->getXMax(), 1);

    // Has to exist before the document is opened, since the error is raised while the annotations
    // are read.
    ErrorCapture errors;
    OneAnnot broken("<< /Subtype /Square /Rect [0 0 5] /C [0.5] >>");
    EXPECT_EQ(broken.annots->getNumAnnots(), 0);
    EXPECT_TRUE(errors.contains(syntaxError, "Bad bounding box for annotation"));
}

TEST(AnnotReadTest, CommonEntries)
{
    OneAnnot a("<< /Subtype /PrinterMark /Rect [0 0 10 10] /Contents (hi) /NM (n1) /M (D:20200101) /F 6 /P 3 0 R /C [1 0 0] /Border [0 0 3] /StructParent 7 /OC 9 0 R >>");
    Annot *annot = a.first();
    ASSERT_NE(annot, nullptr);
    EXPECT_EQ(annot->getContents()->toStr(), "hi");
    EXPECT_EQ(annot->getName()->toStr(), "n1");
    EXPECT_EQ(annot->getModified()->toStr(), "D:20200101");
    EXPECT_EQ(annot->getFlags(), 6u);
    // /P names object 3, the page itself, which resolves to page number 1.
    EXPECT_EQ(annot->getPageNum(), 1);
    ASSERT_NE(annot->getColor(), nullptr);
    EXPECT_EQ(annot->getColor()->getLength(), 3);
    ASSERT_NE(annot->getBorder(), nullptr);
    // The third number of /Border is the width; the first two are corner radii.
    EXPECT_EQ(annot->getBorder()->lineWidth(), 3);
    EXPECT_EQ(annot->getTreeKey(), 7);
    // Optional content is kept as the reference and not resolved on reading.
    EXPECT_TRUE(annot->getOptionalContent().isRef());
    EXPECT_TRUE(annot->getHasRef());
    EXPECT_EQ(annot->getRef(), (Ref { 4, 0 }));
    // PrinterMark has no type of its own here, yet the common entries are read in full.
    EXPECT_EQ(annot->getType(), Annot::typeUnknown);
}

TEST(AnnotReadTest, AppearanceStateFallback)
{
    const std::string form = "<< /Type /XObject /Subtype /Form /BBox [0 0 1 1] /Length 0 >>\nstream\n\nendstream";
    {
        ErrorCapture errors;
        // Without /AS a single state is unambiguous, so On is taken and its stream selected. The
        // problem is still reported, exactly once.
        OneAnnot a("<< /Subtype /Widget /Rect [0 0 10 10] /AP << /N << /On 5 0 R >> >> >>", { form });
        EXPECT_EQ(a.first()->getAppearState()->toStr(), "On");
        EXPECT_TRUE(a.first()->getAppearanceObject().isRef());
        EXPECT_EQ(errors.count(), 1u);
        EXPECT_TRUE(errors.contains(syntaxError, "Invalid or missing AS value in annotation containing one or more appearance subdictionaries"));
    }
    {
        ErrorCapture errors;
        // With two states there is no obvious choice, so the state becomes Off. Neither entry has
        // that name, which makes the stream null.
        OneAnnot a("<< /Subtype /Widget /Rect [0 0 10 10] /AP << /N << /On 5 0 R /Yes 5 0 R >> >> >>", { form });
        EXPECT_EQ(a.first()->getAppearState()->toStr(), "Off");
        EXPECT_TRUE(a.first()->getAppearanceObject().isNull());
        EXPECT_TRUE(errors.contains("Invalid or missing AS value"));
    }
    {
        // A direct stream under N is not selected: none, which is not null.
        OneAnnot a("<< /Subtype /Square /Rect [0 0 10 10] /AP << /D 5 0 R >> >>", { form });
        // /AP has /D alone, so there is nothing for the normal appearance. Callers must tell this
        // none object from the null of a state that was not found.
        EXPECT_TRUE(a.first()->getAppearanceObject().isNone());
    }
}

// Runs the selection on parsed dictionaries alone. The streams they name need not exist, because
// findStream gives back the reference without loading it.
TEST(AnnotAppearanceStreamsTest, SelectionByKindAndState)
{
    auto doc = openPdfBytes(annotatedPdf({}, ""));
    {
        Object ap = parseObject("<< /N 5 0 R >>");
        AnnotAppearanceStreams streams(doc.get(), &ap);
        // There is no /R entry, so rollover falls back to the normal appearance. A single stream
        // has no states, whatever name is asked for.
        EXPECT_EQ(streams.findStream(AnnotAppearanceStreams::appearRollover, nullptr).getRef(), (Ref { 5, 0 }));
        EXPECT_EQ(streams.stateCount(), 0);
        EXPECT_EQ(streams.stateName(0), nullptr);
    }
    {
        Object ap = parseObject("<< /N << /On 6 0 R /Off 7 0 R >> >>");
        AnnotAppearanceStreams streams(doc.get(), &ap);
        EXPECT_EQ(streams.findStream(AnnotAppearanceStreams::appearNormal, "Off").getRef(), (Ref { 7, 0 }));
        // An unknown state name gives null, while asking without a name when there are several
        // states gives none.
        EXPECT_TRUE(streams.findStream(AnnotAppearanceStreams::appearNormal, "Yes").isNull());
        EXPECT_TRUE(streams.findStream(AnnotAppearanceStreams::appearNormal, nullptr).isNone());
        EXPECT_EQ(streams.stateCount(), 2);
        // States are numbered in the order of the dictionary, from 0.
        EXPECT_EQ(streams.stateName(0)->toStr(), "On");
        // Outside the states: null, not a read past the end.
        EXPECT_EQ(streams.stateName(2), nullptr);
        EXPECT_EQ(streams.stateName(-1), nullptr);
        EXPECT_TRUE(streams.usesStream({ 7, 0 }));
        // Object number and generation must both match.
        EXPECT_FALSE(streams.usesStream({ 7, 1 }));
    }
    {
        Object ap = parseObject("<< /D << /On 8 0 R >> >>");
        AnnotAppearanceStreams streams(doc.get(), &ap);
        // The fallback goes one way: down and rollover may use normal, but normal never borrows
        // from down.
        EXPECT_TRUE(streams.findStream(AnnotAppearanceStreams::appearNormal, "On").isNone());
        EXPECT_EQ(streams.findStream(AnnotAppearanceStreams::appearDown, "On").getRef(), (Ref { 8, 0 }));
    }
}

TEST(AnnotWriteTest, UpdateStampsModificationDateAndMarksTheObject)
{
    OneAnnot a("<< /Subtype /Square /Rect [0 0 10 10] /C [1 0 0] >>");
    Annot *annot = a.first();
    // PDFDocEncoding text is stored as UTF-16 with its mark, not just marked.
    const std::string abc("\xfe\xff\0a\0b\0c", 8);
    annot->setContents(std::make_unique<GooString>("abc"));
    EXPECT_EQ(annot->getContents()->toStr(), abc);
    Object stored = a.doc->getXRef()->fetch(4, 0);
    EXPECT_EQ(stored.dictLookup("Contents").getString()->toStr(), abc);
    // Text that already has the mark is stored as it is, not converted a second time.
    annot->setContents(std::make_unique<GooString>(abc));
    EXPECT_EQ(annot->getContents()->toStr(), abc);
    ASSERT_TRUE(stored.dictLookup("M").isString());
    // The date goes in before the entry that was changed, so /M is second to last and /Contents
    // follows it.
    EXPECT_EQ(stored.dictGetKey(stored.dictGetLength() - 2), std::string("M"));
    EXPECT_TRUE(annot->isUpdated());

    annot->setContents(nullptr);
    // Null contents are stored as an empty string, whereas a null date below makes /M read as
    // null.
    EXPECT_EQ(a.doc->getXRef()->fetch(4, 0).dictLookup("Contents").getString()->toStr(), "");

    annot->setModified(nullptr);
    EXPECT_TRUE(a.doc->getXRef()->fetch(4, 0).dictLookup("M").isNull());

    // setRect sorts its corners as reading does: 10, 20, 5, 2 is stored as 5, 2, 10, 20.
    annot->setRect(10, 20, 5, 2);
    Object rect = a.doc->getXRef()->fetch(4, 0).dictLookup("Rect");
    EXPECT_EQ(rect.arrayGet(0).getNum(), 5);
    EXPECT_EQ(rect.arrayGet(3).getNum(), 20);

    // A colour without components makes /C read as null. A null pointer is different: after it /C
    // is still an array.
    annot->setColor(std::make_unique<AnnotColor>());
    EXPECT_TRUE(a.doc->getXRef()->fetch(4, 0).dictLookup("C").isNull());
    annot->setColor(std::make_unique<AnnotColor>(0.5));
    annot->setColor(nullptr);
    EXPECT_TRUE(a.doc->getXRef()->fetch(4, 0).dictLookup("C").isArray());

    auto bs = std::make_unique<AnnotBorderBS>();
    bs->assignWidth(2);
    annot->setBorder(std::move(bs));
    EXPECT_EQ(a.doc->getXRef()->fetch(4, 0).dictLookup("BS").dictLookup("W").getNum(), 2);
    annot->setFlags(Annot::flagPrint | Annot::flagNoView);
    // Print is 4 and NoView is 0x20, together 0x24.
    EXPECT_EQ(a.doc->getXRef()->fetch(4, 0).dictLookup("F").getInt(), 0x24);
}

TEST(AnnotWriteTest, DirectAnnotationEditsAreSavedThroughTheirContainer)
{
    // The array is direct in the page, the annotation direct in the array.
    auto doc = openPdfBytes(annotatedPdf({}, "[<< /Subtype /Square /Rect [0 0 10 10] >>]"));
    Annot *annot = doc->getPage(1)->getAnnots()->getAnnot(0);
    ASSERT_NE(annot, nullptr);
    EXPECT_FALSE(annot->getHasRef());
    // With no object of its own, the annotation is saved as part of the nearest indirect object
    // around it, here the page.
    EXPECT_EQ(annot->getContainerRef(), (Ref { 3, 0 }));
    EXPECT_TRUE(annot->update("Contents", Object(std::string("edited"))));
    const std::string saved = savePdf(doc.get(), standardWrite);
    // Reading the saved bytes again proves that the page was marked as changed; an edit left in
    // memory would be lost at this point.
    auto reopened = openPdfBytes(saved);
    Annot *again = reopened->getPage(1)->getAnnots()->getAnnot(0);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->getContents()->toStr(), "edited");

    // An annotation the document does not hold cannot be saved: an error.
    auto *loose = new Annot(doc.get(), parseObject("<< /Subtype /Square /Rect [0 0 1 1] >>"));
    ErrorCapture errors;
    EXPECT_FALSE(loose->update("F", Object(4)));
    EXPECT_FALSE(errors.empty());
    loose->decRefCnt();
}

TEST(AnnotWriteTest, InvalidationFreesOnlyUnsharedStreams)
{
    const std::string form = "<< /Type /XObject /Subtype /Form /BBox [0 0 1 1] /Length 0 >>\nstream\n\nendstream";
    PdfBuilder b;
    b.addMinimalDocument(1);
    // Objects are numbered in the order they are added, so the references in these strings depend
    // on it. Both the normal and the down appearance of this annotation use stream 6, and so does
    // the next annotation.
    b.add("<< /Subtype /Square /Rect [0 0 10 10] /AP << /N 6 0 R /D 6 0 R >> >>"); // 4
    b.add("<< /Subtype /Square /Rect [0 0 10 10] /AP << /N 6 0 R >> >>"); // 5
    b.add(form); // 6
    b.add("<< /Subtype /Square /Rect [0 0 10 10] /AP << /N 8 0 R >> >>"); // 7
    b.add("<< /Type /XObject /Subtype /Form /BBox [0 0 1 1] /Resources << /XObject << /X 10 0 R >> >> /Length 0 >>\nstream\n\nendstream"); // 8
    b.add("<< /Subtype /Square /Rect [0 0 10 10] /AP << /N 10 0 R >> >>"); // 9
    b.add(form); // 10
    // Indexes 0 to 3 in the annotation list stand for objects 4, 5, 7 and 9.
    b.set(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [4 0 R 5 0 R 7 0 R 9 0 R] >>");
    auto doc = openPdfBytes(b.build());
    Annots *annots = doc->getPage(1)->getAnnots();
    ASSERT_EQ(annots->getNumAnnots(), 4);
    XRef *xref = doc->getXRef();

    annots->getAnnot(0)->invalidateAppearance();
    // Object 5 still draws stream 6, so it survives while the /AP of object 4 goes. Once object 5
    // lets go as well, the stream has no user left and is freed.
    EXPECT_TRUE(xref->fetch(6, 0).isStream());
    EXPECT_TRUE(xref->fetch(4, 0).dictLookup("AP").isNull());
    annots->getAnnot(1)->invalidateAppearance();
    EXPECT_TRUE(isFreed(doc.get(), 6));
    // 10 is also drawn inside 7's appearance: it stays.
    annots->getAnnot(3)->invalidateAppearance();
    EXPECT_TRUE(xref->fetch(10, 0).isStream());
    annots->getAnnot(2)->invalidateAppearance();
    // Stream 8 was used by object 7 alone. The order matters: had it gone first, stream 10 would
    // no longer have been drawn inside it when object 9 was invalidated.
    EXPECT_TRUE(isFreed(doc.get(), 8));
}

TEST(AnnotWriteTest, NewAppearanceStreamIsStoredWithStateN)
{
    OneAnnot a("<< /Subtype /Square /Rect [0 0 10 10] /AS /On >>");
    Annot *annot = a.first();
    const double bbox[4] = { 0, 0, 10, 10 };
    GooString content("0 0 m 10 10 l S");
    // The new form is a direct stream; storing it makes it an object of its own, so /N holds a
    // reference. The earlier state /On gives way to /N.
    annot->setNewAppearance(annot->createForm(&content, bbox, false, Object::null()));
    Object stored = a.doc->getXRef()->fetch(4, 0);
    ASSERT_TRUE(stored.dictLookup("AP").isDict());
    EXPECT_TRUE(stored.dictLookup("AP").dictLookupNF("N").isRef());
    EXPECT_TRUE(stored.dictLookup("AS").isName("N"));
    EXPECT_TRUE(stored.dictLookup("AP").dictLookup("N").isStream());

    annot->setNewAppearance(Object::null());
    // Passing null does not disturb the state that was stored before.
    EXPECT_TRUE(a.doc->getXRef()->fetch(4, 0).dictLookup("AS").isName("N"));

    // A dictionary without a current state takes the reading fallback.
    annot->invalidateAppearance();
    // Invalidation came first so that no old state could decide. With one entry, that entry's name
    // becomes the state, as in reading.
    annot->setNewAppearance(parseObject("<< /N << /Only 5 0 R >> >>"));
    ASSERT_NE(annot->getAppearState(), nullptr);
    EXPECT_EQ(annot->getAppearState()->toStr(), "Only");
}

TEST(AnnotFormTest, FormsAndOpacityWrapper)
{
    auto doc = openPdfBytes(annotatedPdf({}, ""));
    XRef *xref = doc->getXRef();
    const double bbox[4] = { 0, 0, 5, 5 };
    GooString content("0 0 5 5 re f");
    Object inner = Annot::createForm(&content, bbox, true, Object::null(), xref);
    ASSERT_TRUE(inner.isStream());
    Dict *dict = inner.streamGetDict();
    // Length, Subtype, a box and Group make four keys: a null resources argument adds no
    // /Resources, and the true argument asks for the group.
    ASSERT_EQ(dict->getLength(), 4);
    EXPECT_STREQ(dict->getKey(0), "Length");
    EXPECT_STREQ(dict->getKey(1), "Subtype");
    EXPECT_STREQ(dict->getKey(3), "Group");
    EXPECT_EQ(dict->lookup("Length").getInt(), content.getLength());

    // The form is moved into the resources, so inner is not used after this, nor is the dict
    // pointer taken from it.
    Dict *resources = Annot::createResourcesDict("Fm0", std::move(inner), "GS0", 0.5, nullptr, xref);
    Object res(resources);
    Object gs = res.dictLookup("ExtGState").dictLookup("GS0");
    // Opacity goes into both the stroke and the fill entry. Without a blend mode there is no /BM.
    EXPECT_EQ(gs.dictLookup("CA").getNum(), 0.5);
    EXPECT_EQ(gs.dictLookup("ca").getNum(), 0.5);
    EXPECT_TRUE(gs.dictLookup("BM").isNull());
    EXPECT_TRUE(res.dictLookup("XObject").dictLookup("Fm0").isStream());

    Object opaque(Annot::createResourcesDict("Fm0", Object::null(), "GS0", 1, "Multiply", xref));
    Object opaqueState = opaque.dictLookup("ExtGState").dictLookup("GS0");
    // Full opacity is left out altogether, so the blend mode is the single entry.
    EXPECT_EQ(opaqueState.dictGetLength(), 1);
    EXPECT_TRUE(opaqueState.dictLookup("BM").isName("Multiply"));
}

TEST(AnnotVisibilityTest, FlagsDecideWhatIsDrawn)
{
    // Screen and print are decided separately. Without flags an annotation shows on screen but is
    // not printed, Hidden overrides Print, and NoView takes away the screen alone.
    const struct
    {
        unsigned flags;
        bool screen;
        bool print;
    } rows[] = {
        { 0, true, false },
        { Annot::flagHidden | Annot::flagPrint, false, false },
        { Annot::flagPrint, true, true },
        { Annot::flagNoView | Annot::flagPrint, false, true },
    };
    OneAnnot a("<< /Subtype /Square /Rect [0 0 10 10] >>");
    for (const auto &row : rows) {
        // setFlags replaces the whole set, so one annotation can serve the rows in turn.
        a.first()->setFlags(row.flags);
        EXPECT_EQ(a.first()->isVisible(false), row.screen) << row.flags;
        EXPECT_EQ(a.first()->isVisible(true), row.print) << row.flags;
    }
}

TEST(AnnotVisibilityTest, NoRotateCountersThePageRotation)
{
    PdfBuilder b;
    b.addMinimalDocument(1);
    // 16 is the NoRotate flag. On a page turned by 90 degrees the annotation turns by 360 - 90 =
    // 270 to stay upright; its neighbour without the flag keeps 0.
    b.add("<< /Subtype /Square /Rect [0 0 10 10] /F 16 >>");
    b.add("<< /Subtype /Square /Rect [0 0 10 10] >>");
    b.set(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Rotate 90 /Annots [4 0 R 5 0 R] >>");
    auto doc = openPdfBytes(b.build());
    Annots *annots = doc->getPage(1)->getAnnots();
    EXPECT_EQ(annots->getAnnot(0)->getRotation(), 270);
    EXPECT_EQ(annots->getAnnot(1)->getRotation(), 0);
}

} // namespace

namespace {

// A broken entry gives its default; everything else is still read.
TEST(AnnotBadInputTest, BrokenEntriesKeepTheRest)
{
    // Each row puts one odd entry into an otherwise sound dictionary. An empty /C still gives a
    // colour, with length 0, unlike a string, which gives none. A /Border of two numbers gives a
    // border of width 0.
    const struct
    {
        const char *entry;
        bool hasColor;
        int colorLength;
        bool hasBorder;
        // Whether the appearance object is null. It is not for /N 99 0 R, since the reference is
        // kept even though no such object was added.
        bool appearanceNull;
    } rows[] = {
        { "/AP 5", false, 0, false, true },
        { "/AP << /N 99 0 R >>", false, 0, false, false },
        { "/C (red)", false, 0, false, true },
        { "/C [/x 0.5 2]", true, 3, false, true },
        { "/C []", true, 0, false, true },
        { "/Border 7", false, 0, false, true },
        { "/Border [0 0]", false, 0, true, true },
        { "/F (x)", false, 0, false, true },
    };
    for (const auto &row : rows) {
        OneAnnot a(std::string("<< /Subtype /PrinterMark /Rect [1 2 3 4] /Contents (kept) ") + row.entry + " >>");
        ASSERT_NE(a.first(), nullptr) << row.entry;
        Annot *annot = a.first();
        EXPECT_EQ(annot->getContents()->toStr(), "kept") << row.entry;
        EXPECT_EQ(annot->getXMax(), 3) << row.entry;
        EXPECT_EQ(annot->getColor() != nullptr, row.hasColor) << row.entry;
        if (annot->getColor()) {
            EXPECT_EQ(annot->getColor()->getLength(), row.colorLength) << row.entry;
        }
        EXPECT_EQ(annot->getBorder() != nullptr, row.hasBorder) << row.entry;
        if (annot->getBorder()) {
            EXPECT_EQ(annot->getBorder()->lineWidth(), 0) << row.entry;
        }
        EXPECT_EQ(annot->getAppearanceObject().isNull(), row.appearanceNull) << row.entry;
        // Holds for the dangling reference too: it is kept as an entry but yields no resources.
        EXPECT_TRUE(annot->getAppearanceResDict().isNull()) << row.entry;
        EXPECT_EQ(annot->getFlags(), 0u) << row.entry;
    }
}

} // namespace
