/*
 * Checks the Qt annotation wrappers against the core annotations beneath them: first the
 * conversions of flags, colours, text and geometry, then the life of a wrapper from creation to
 * removal. A detached wrapper keeps its values in a private record; adding it to a page pushes
 * them into a core annotation, and from then on getters and setters work on that. Most of the
 * later tests open generated PDF bytes, edit through wrappers, save, and examine the saved file
 * with qpdf, so both the value read back and the value written are covered. Several wrappers can
 * stand for one annotation, and wrappers can outlive their page and document, which the later
 * tests exercise.
 */
#include <cmath>
#include <cstddef>

#include <QJsonArray>

#include <gtest/gtest.h>

#include "annotations/Annot.h"
#include "annotations/AnnotColor.h"
#include "document/PDFDoc.h"
#include "fonts/GlobalParams.h"
#include "qt6/Annotation.h"
#include "qt6/AnnotationPrivate.h"
#include "qt6/Conversions.h"
#include "qt6/Document.h"
#include "qt6/Page.h"
#include "syntax/XRef.h"
#include "tests/qt6/AnnotationTestSupport.h"
#include "tests/qt6/QtTestSupport.h"
#include "tests/support/TempFiles.h"
#include "tests/support/ToolRunner.h"
#include "tests/support/VtableSlot.h"

using namespace Veldrin;

namespace {

// /F 4 is the Print bit alone, which the frontend reads as no flags at all. Later tests look for
// the contents "Hello" to show that an annotation was left untouched.
const std::string squareDict = "<< /Type /Annot /Subtype /Square /Rect [100 100 200 150] /F 4 /C [1 0 0] /T (Alice) /Contents (Hello) /NM (sq1) >>";

// A core document over a temporary file, for the geometry of core pages.
struct CoreDoc
{
    explicit CoreDoc(const std::string &bytes) : file(bytes), initer(forwardCoreError), doc(std::make_unique<GooString>(file.path())) { }
    ::Page *page() { return doc.getPage(1); }

    // The order of these three members matters: they are initialised from top to bottom, so the
    // file exists and the global parameters are set up before the document opens, and the document
    // is destroyed first.
    TempFile file;
    GlobalParamsIniter initer;
    PDFDoc doc;
};

// Gives the object reference in the text form that the qpdf helpers use, so it can be compared
// with qpdfPageAnnots and passed to qpdfObject. The wrapper must be tied; a detached one has the
// reference -1, -1, which names no object.
QString refOf(const Annotation *a)
{
    return refText(AnnotationPrivate::coreObjectRef(recordOf(a)));
}

}

TEST(QtAnnotationCoreTest, VirtualSlotsAndFieldOrderArePinned)
{
    // A virtual function inserted ahead of one of these would shift its slot and fail here, as
    // code already built against the old table would then call the wrong function.
    EXPECT_EQ(slotOf(&Annotation::subType), 0);
    EXPECT_EQ(slotOf(&AnnotationPrivate::createAliasWrapper), 2);
    EXPECT_EQ(slotOf(&AnnotationPrivate::createNativeAnnot), 3);

    TestSquare square;
    const AnnotationPrivate *d = recordOf(&square);
    // Distance in bytes from the start of the record to a field.
    const auto at = [d](const void *field) { return static_cast<const char *>(field) - reinterpret_cast<const char *>(d); };
    const std::vector<std::ptrdiff_t> order = { at(&d->author),        at(&d->contents),      at(&d->uniqueName),    at(&d->modificationDate),
                                                at(&d->creationDate),  at(&d->flags),         at(&d->boundary),      at(&d->style),
                                                at(&d->popup),         at(&d->revisionScope), at(&d->revisionType),  at(&d->revisions),
                                                at(&d->coreAnnot),     at(&d->corePage),      at(&d->documentData),  at(&d->annotationAppearance) };
    // Only the order is pinned, not the offsets themselves, so a member may change size without
    // failing the test.
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
    // Plain numbers are used here, so renumbering the enumerators would be noticed as well.
    EXPECT_EQ(d->revisionType, 1);
    EXPECT_EQ(d->flags, 0);
}

TEST(QtAnnotationCoreTest, StyleAndPopupAreSharedValuesWithTheirDefaults)
{
    Annotation::Style style;
    EXPECT_FALSE(style.color().isValid());
    EXPECT_EQ(style.opacity(), 1.0);
    EXPECT_EQ(style.width(), 1.0);
    EXPECT_EQ(style.lineStyle(), Annotation::Solid);
    EXPECT_EQ(style.dashArray(), QList<double> { 3.0 });
    EXPECT_EQ(style.lineEffect(), 1);
    EXPECT_EQ(style.effectIntensity(), 1.0);
    // The copy starts out equal to the original; changing it must leave the original's width at 1.
    Annotation::Style copy = style;
    copy.setWidth(4);
    EXPECT_EQ(style.width(), 1.0);
    EXPECT_EQ(copy.width(), 4.0);

    Annotation::Popup popup;
    // -1 marks the absence of a pop-up, which differs from 0, a pop-up with no flags set. Later
    // tests rely on that distinction.
    EXPECT_EQ(popup.flags(), -1);
    EXPECT_TRUE(popup.geometry().isNull());
    Annotation::Popup other = popup;
    other.setTitle(QStringLiteral("t"));
    EXPECT_TRUE(popup.title().isEmpty());
}

TEST(QtAnnotationCoreTest, FlagsConvertBothWaysAndKeepTheBitsTheyDoNotName)
{
    struct Case
    {
        // The value of /F as the core holds it, against what the frontend should report for it.
        unsigned int core;
        int frontend;
    };
    // Print is inverted between the two sides: a core value of 0 reads as NoPrint, and flagPrint
    // alone reads as 0. ReadOnly yields both NoWrite and NoDelete, while Locked yields NoDelete
    // only. The last row has bits without a frontend name, which vanish on reading.
    const Case cases[] = {
        { 0x0, Annotation::NoPrint },
        { Annot::flagPrint, 0 },
        { Annot::flagReadOnly | Annot::flagPrint, Annotation::NoWrite | Annotation::NoDelete },
        { Annot::flagLocked | Annot::flagPrint, Annotation::NoDelete },
        { Annot::flagHidden | Annot::flagNoZoom | Annot::flagNoRotate | Annot::flagToggleNoView, Annotation::Hidden | Annotation::NoZoom | Annotation::NoRotate | Annotation::ToggleView | Annotation::NoPrint },
        { Annot::flagInvisible | Annot::flagNoView | Annot::flagLockedContents | Annot::flagPrint, 0 },
    };
    for (const Case &c : cases) {
        EXPECT_EQ(fromCoreAnnotFlags(c.core), c.frontend) << c.core;
    }
    // Writing back what was read changes nothing, for every core value.
    for (unsigned int core = 0; core < 0x400; ++core) {
        // The second argument is the old core value, needed because reading loses information.
        // ReadOnly alone, 0x40, reads as NoWrite, NoDelete and NoPrint; without the old value
        // NoDelete would add Locked, 0x80, on the way back. The range below 0x400 covers all ten
        // flag bits that PDF defines.
        ASSERT_EQ(toCoreAnnotFlags(fromCoreAnnotFlags(core), core), core) << core;
    }
    // The unnamed bits survive a change of a named one.
    const unsigned int keep = Annot::flagInvisible | Annot::flagNoView | Annot::flagLockedContents;
    // NoPrint is missing from the new flags, so Print is switched on along with Hidden.
    EXPECT_EQ(toCoreAnnotFlags(Annotation::Hidden, keep), keep | Annot::flagHidden | Annot::flagPrint);
    // Asking for NoPrint clears the Print bit and leaves the three unnamed bits alone.
    EXPECT_EQ(toCoreAnnotFlags(Annotation::NoPrint, keep | Annot::flagPrint), keep);
    // With an old value of 0 there is no ReadOnly to explain NoDelete, so it has to be written as
    // Locked.
    EXPECT_EQ(toCoreAnnotFlags(Annotation::NoDelete, 0), Annot::flagPrint | Annot::flagLocked);
}

TEST(QtAnnotationCoreTest, ColoursConvertBothWays)
{
    // No colour object and a colour object without components are kept apart: the first gives an
    // invalid QColor, the second a transparent one.
    EXPECT_FALSE(annotColorToColor(nullptr).isValid());
    const AnnotColor none;
    EXPECT_EQ(annotColorToColor(&none), QColor(Qt::transparent));
    const AnnotColor gray(0.5);
    // QColor stores its components in 16 bits, so 0.5 comes back slightly off and an exact
    // comparison would fail.
    EXPECT_NEAR(annotColorToColor(&gray).redF(), 0.5, 1e-4);
    EXPECT_NEAR(annotColorToColor(&gray).blueF(), 0.5, 1e-4);
    const AnnotColor cmyk(0.1, 0.2, 0.3, 0.4);
    EXPECT_EQ(annotColorToColor(&cmyk).spec(), QColor::Cmyk);
    EXPECT_NEAR(annotColorToColor(&cmyk).blackF(), 0.4, 1e-4);

    // Three inputs give no core colour: an invalid QColor, one with alpha 0, and one in extended
    // RGB.
    EXPECT_EQ(colorToAnnotColor(QColor()), nullptr);
    EXPECT_EQ(colorToAnnotColor(QColor(10, 20, 30, 0)), nullptr);
    EXPECT_EQ(colorToAnnotColor(QColor::fromRgbF(0.1f, 0.2f, 0.3f, 1.0f).toExtendedRgb()), nullptr);
    // Hue 120 at full saturation and value is pure green, so after the conversion to RGB component
    // 1 is 1.0.
    std::unique_ptr<AnnotColor> rgb = colorToAnnotColor(QColor::fromHsv(120, 255, 255));
    ASSERT_NE(rgb, nullptr);
    EXPECT_EQ(rgb->getSpace(), AnnotColor::colorRGB);
    EXPECT_NEAR(rgb->getValues()[1], 1.0, 1e-6);
    // CMYK is kept in its own space, without a detour through RGB.
    std::unique_ptr<AnnotColor> c4 = colorToAnnotColor(QColor::fromCmykF(0.1f, 0.2f, 0.3f, 0.4f));
    ASSERT_NE(c4, nullptr);
    EXPECT_EQ(c4->getSpace(), AnnotColor::colorCMYK);
}

TEST(QtAnnotationCoreTest, TextStringsAreBytesOnlyWhenTheyReadBackEqual)
{
    // The fourth sample is the tricky one. Written as single bytes, U+00FE U+00FF would be FE FF,
    // the UTF-16 byte order mark, and would read back as an empty Unicode string, so it has to be
    // stored as UTF-16 although each character fits in a byte. The null string must read back as
    // empty.
    for (const QString &text : { QStringLiteral("plain"), QStringLiteral("caf\u00e9 \u2022"), QStringLiteral("\u4e2e"), QStringLiteral("\u00fe\u00ff"), QString() }) {
        std::unique_ptr<GooString> bytes = QStringToPdfTextString(text);
        EXPECT_EQ(UnicodeParsedString(bytes.get()), text) << text.toStdString();
    }
    // ASCII text stays as bare bytes, with no marker in front.
    EXPECT_EQ(QStringToPdfTextString(QStringLiteral("sq1"))->toStr(), "sq1");
    EXPECT_TRUE(QStringToPdfTextString(QStringLiteral("\u4e2e"))->hasUnicodeMarker());
}

TEST(QtAnnotationCoreTest, NormalisationMapsTheDisplayedPageOntoTheUnitSquare)
{
    CoreDoc core(pdfWithPages({ "" }, "", "", "[0 0 612 792]"));
    ASSERT_TRUE(core.doc.isOk());
    // The six values map a page point as x' = m[0]x + m[2]y + m[4] and y' = m[1]x + m[3]y + m[5].
    // The page's upper left corner (0, 792) must land on (0, 0) and its lower right (612, 0) on
    // (1, 1), because y runs downwards in the unit square.
    const AnnotationTransform m = AnnotationPrivate::normalizationFromPageState(core.page(), 0);
    EXPECT_NEAR(m[0] * 0 + m[2] * 792 + m[4], 0, 1e-12);
    EXPECT_NEAR(m[1] * 0 + m[3] * 792 + m[5], 0, 1e-12);
    EXPECT_NEAR(m[0] * 612 + m[2] * 0 + m[4], 1, 1e-12);
    EXPECT_NEAR(m[1] * 612 + m[3] * 0 + m[5], 1, 1e-12);

    // Horizontally 0.25 to 0.75 of 612 is 153 to 459. Vertically 0.5 to 0.75 is measured from the
    // top, so in page space it runs from 792 * 0.25 = 198 to 792 * 0.5 = 396.
    const std::optional<PDFRectangle> r = AnnotationPrivate::rectToPdfRectangle(core.page(), QRectF(0.25, 0.5, 0.5, 0.25), 0);
    ASSERT_TRUE(r);
    EXPECT_NEAR(r->x1, 153, 1e-9);
    EXPECT_NEAR(r->x2, 459, 1e-9);
    EXPECT_NEAR(r->y1, 198, 1e-9);
    EXPECT_NEAR(r->y2, 396, 1e-9);

    const double nan = std::nan("");
    EXPECT_FALSE(AnnotationPrivate::rectToPdfRectangle(core.page(), QRectF(nan, 0, 1, 1), 0));
    EXPECT_FALSE(AnnotationPrivate::rectToPdfRectangle(core.page(), QRectF(0, 0, INFINITY, 1), 0));
    // These inputs are finite, but 1e308 times the page width overflows to infinity, so the result
    // has to be checked as well as the input.
    EXPECT_FALSE(AnnotationPrivate::rectToPdfRectangle(core.page(), QRectF(0, 0, 1e308, 1e308), 0));
}

TEST(QtAnnotationCoreTest, NoRotateAnchorsTheUnrotatedSizeOnRotatedPages)
{
    for (const int rotation : { 90, 180, 270 }) {
        // The sides differ, so a mix-up of width and height cannot go unnoticed.
        CoreDoc core(pdfWithPages({ "" }, "/Rotate " + std::to_string(rotation), "", "[0 0 600 800]"));
        const QRectF rect(0.1, 0.2, 0.3, 0.1);
        const std::optional<PDFRectangle> plain = AnnotationPrivate::rectToPdfRectangle(core.page(), rect, 0);
        const std::optional<PDFRectangle> anchored = AnnotationPrivate::rectToPdfRectangle(core.page(), rect, Annotation::NoRotate);
        ASSERT_TRUE(plain && anchored);
        // Measured in unrotated page space, so at 90 and 270 degrees `w` is the height seen on
        // screen and `h` the width.
        const double w = plain->x2 - plain->x1, h = plain->y2 - plain->y1;
        PDFRectangle expected;
        // The corner shown at the upper left stays put while the size is laid out upright from it.
        // At 90 degrees the plain rectangle is x 120 to 180, y 80 to 320, so w is 60 and h is 240.
        // The corner shown at the upper left is (120, 80), and the expected rectangle is x 120 to
        // 360, y 20 to 80: 240 wide and 60 high, as on screen.
        if (rotation == 90) {
            expected = PDFRectangle(plain->x1, plain->y1 - w, plain->x1 + h, plain->y1);
        } else if (rotation == 180) {
            // The sides keep their roles at 180 degrees and only the anchor moves: x 360 to 540, y
            // 160 to 240 becomes x 540 to 720, y 80 to 160. The result may reach beyond the page,
            // here 600 wide, and is not clipped.
            expected = PDFRectangle(plain->x2, plain->y1 - h, plain->x2 + w, plain->y1);
        } else {
            // At 270 degrees the sides swap again, and the anchor is the plain rectangle's corner
            // (x2, y2).
            expected = PDFRectangle(plain->x2, plain->y2 - w, plain->x2 + h, plain->y2);
        }
        EXPECT_NEAR(anchored->x1, expected.x1, 1e-9) << rotation;
        EXPECT_NEAR(anchored->y1, expected.y1, 1e-9) << rotation;
        EXPECT_NEAR(anchored->x2, expected.x2, 1e-9) << rotation;
        EXPECT_NEAR(anchored->y2, expected.y2, 1e-9) << rotation;
    }
}

TEST(QtAnnotationCoreTest, ACropBoxWithoutAreaIsSingularAndGivesNoNaN)
{
    AnnotationMessages messages;
    // The crop box is 0 wide and 200 high, so mapping it onto the unit square cannot be undone.
    const std::string bytes = pdfWithAnnotations({ squareDict }, "/CropBox [100 100 100 300]");
    CoreDoc core(bytes);
    const std::optional<PDFRectangle> r = AnnotationPrivate::rectToPdfRectangle(core.page(), QRectF(0.1, 0.1, 0.2, 0.2), 0);
    // A rectangle is still returned, collapsed to zeros. This differs from non-finite input, which
    // gives no rectangle at all.
    ASSERT_TRUE(r);
    EXPECT_EQ(r->x1, 0);
    EXPECT_EQ(r->y2, 0);
    EXPECT_TRUE(messages.contains(QStringLiteral("Tried to invert singular matrix, something won't work")));

    // Through the frontend: the boundary reads as zeros, a write refuses to put a NaN in the file.
    std::unique_ptr<Document> doc = openAnnotationData(bytes);
    ASSERT_NE(doc, nullptr);
    std::unique_ptr<Veldrin::Page> page = pageOf(*doc, 0);
    std::vector<std::unique_ptr<Annotation>> annots = page->annotations();
    ASSERT_EQ(annots.size(), 1u);
    const QRectF b = annots[0]->boundary();
    EXPECT_TRUE(std::isfinite(b.x()) && std::isfinite(b.y()) && std::isfinite(b.width()) && std::isfinite(b.height()));
    // Writes are tried on both paths: on an annotation already in the file, and on a new one whose
    // pending boundary is converted when it is added.
    annots[0]->setBoundary(QRectF(0.2, 0.2, 0.1, 0.1));
    TestSquare added;
    added.setBoundary(QRectF(0.1, 0.1, 0.5, 0.5));
    page->addAnnotation(&added);
    const std::string out = saveAnnotationDocument(*doc);
    // A NaN formatted as a number would show up as this text, so the bytes of the whole file are
    // searched.
    EXPECT_EQ(readFileBytes(out).find("nan"), std::string::npos);
}

TEST(QtAnnotationCoreTest, PendingValuesArePushedWhenAdded)
{
    std::unique_ptr<Document> doc = openAnnotationData(pdfWithPages({ "" }));
    ASSERT_NE(doc, nullptr);
    std::unique_ptr<Veldrin::Page> page = pageOf(*doc, 0);
    TestSquare square;
    // U+4E2E forces the author into UTF-16, while the parentheses and backslash in the contents
    // need escaping inside a PDF string.
    square.setAuthor(QStringLiteral("Bob \u4e2e"));
    square.setContents(QStringLiteral("( ) \\ \u00e9"));
    square.setUniqueName(QStringLiteral("name-1"));
    square.setFlags(Annotation::NoZoom | Annotation::NoPrint);
    square.setBoundary(QRectF(0.25, 0.25, 0.5, 0.25));
    square.setModificationDate(QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9), Qt::UTC));
    Annotation::Style style;
    style.setColor(QColor(0, 0, 255));
    style.setWidth(3);
    square.setStyle(style);
    Annotation::Popup popup;
    // 0 makes the pending pop-up distinguishable from the default of -1, so the check after the
    // add shows that it is gone.
    popup.setFlags(0);
    square.setPopup(popup);
    EXPECT_EQ(square.popup().flags(), 0);
    EXPECT_TRUE(square.revisions().empty());
    // Until it is added the square has no object in the document, which this reference expresses.
    EXPECT_EQ(AnnotationPrivate::coreObjectRef(recordOf(&square)), (Ref { -1, -1 }));

    page->addAnnotation(&square);
    EXPECT_EQ(square.author(), QStringLiteral("Bob \u4e2e"));
    EXPECT_EQ(square.contents(), QStringLiteral("( ) \\ \u00e9"));
    EXPECT_EQ(square.uniqueName(), QStringLiteral("name-1"));
    EXPECT_EQ(square.flags(), Annotation::NoZoom | Annotation::NoPrint);
    EXPECT_NEAR(square.boundary().left(), 0.25, 1e-9);
    EXPECT_NEAR(square.boundary().height(), 0.25, 1e-9);
    EXPECT_EQ(square.style().color(), QColor(0, 0, 255));
    EXPECT_EQ(square.style().width(), 3.0);
    // A square without a pop-up: flags -1; the pending pop-up was dropped.
    EXPECT_EQ(square.popup().flags(), -1);
    // The record's own copy is emptied by the add, so the author checked above came from the core
    // annotation.
    EXPECT_TRUE(recordOf(&square)->author.isEmpty());

    const std::string out = saveAnnotationDocument(*doc);
    const QJsonObject objects = qpdfObjects(out);
    const std::vector<QString> listed = qpdfPageAnnots(objects, out);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0], refOf(&square));
    const QJsonObject dict = qpdfObject(objects, listed[0]).toObject();
    EXPECT_EQ(dict.value(QStringLiteral("/Subtype")).toString(), QStringLiteral("/Square"));
    // NoPrint is expressed by leaving Print out, so NoZoom is the one bit left.
    EXPECT_EQ(dict.value(QStringLiteral("/F")).toInt(), Annot::flagNoZoom);
    // qpdf puts "u:" in front of text strings in its JSON output.
    EXPECT_EQ(dict.value(QStringLiteral("/NM")).toString(), QStringLiteral("u:name-1"));
    EXPECT_EQ(dict.value(QStringLiteral("/T")).toString(), QStringLiteral("u:Bob \u4e2e"));
    EXPECT_EQ(dict.value(QStringLiteral("/C")).toArray().size(), 3);
    int status = 0;
    // Exit code 0 means that qpdf found neither errors nor warnings in the file.
    runTool("qpdf --check " + shellQuote(out) + " 2>&1", &status);
    EXPECT_EQ(toolExitCode(status), 0);
}

TEST(QtAnnotationCoreTest, ARefusedAddReportsAndChangesNothing)
{
    AnnotationMessages messages;
    std::unique_ptr<Document> doc = openAnnotationData(pdfWithAnnotations({ squareDict }));
    std::unique_ptr<Veldrin::Page> page = pageOf(*doc, 0);
    std::vector<std::unique_ptr<Annotation>> before = page->annotations();
    ASSERT_EQ(before.size(), 1u);

    // Already tied.
    page->addAnnotation(before[0].get());
    // The refused wrapper is still owned by `before`; a refusal must not delete it.
    EXPECT_TRUE(messages.contains(QStringLiteral("Annotation is already tied")));
    // A kind without a core annotation.
    messages.clear();
    // The argument makes this square one for which no core annotation is created, so the add has
    // to fail after it has started.
    TestSquare refused(true);
    refused.setContents(QStringLiteral("kept"));
    page->addAnnotation(&refused);
    EXPECT_FALSE(messages.joined().isEmpty());
    // The pending contents and the invalid reference show that the wrapper is still detached, and
    // the page still lists a single annotation.
    EXPECT_EQ(refused.contents(), QStringLiteral("kept"));
    EXPECT_EQ(AnnotationPrivate::coreObjectRef(recordOf(&refused)).num, -1);
    EXPECT_EQ(page->annotations().size(), 1u);

    // Removing a detached wrapper or one of another page reports and keeps it.
    messages.clear();
    page->removeAnnotation(&refused);
    EXPECT_TRUE(messages.contains(QStringLiteral("Annotation is not tied")));
    std::unique_ptr<Document> other = openAnnotationData(pdfWithPages({ "", "" }));
    std::unique_ptr<Veldrin::Page> otherPage = pageOf(*other, 1);
    // A null argument is accepted and has no effect.
    page->removeAnnotation(nullptr);
    // A successful removal deletes the wrapper. This one must be refused, so passing get() leaves
    // ownership with `before`, and the contents are read through it afterwards.
    otherPage->removeAnnotation(before[0].get());
    EXPECT_TRUE(messages.contains(QStringLiteral("Annotation doesn't belong to the specified page")));
    EXPECT_EQ(before[0]->contents(), QStringLiteral("Hello"));

    // Nothing of it reaches the file: it saves as the original.
    const std::string out = saveAnnotationDocument(*doc);
    const QJsonObject objects = qpdfObjects(out);
    EXPECT_EQ(qpdfPageAnnots(objects, out).size(), 1u);
}

TEST(QtAnnotationCoreTest, TiedGettersAndSettersGoThroughTheCore)
{
    // The entries are chosen for their edge cases: /F 64 lacks Print, /C is an empty array, and
    // none of the three has a creation date.
    std::unique_ptr<Document> doc = openAnnotationData(pdfWithAnnotations(
            { "<< /Type /Annot /Subtype /Square /Rect [100 100 200 150] /F 64 /C [] /T (Alice) /Contents (Hello) /NM (sq1) /M (D:20240102030405Z) >>",
              "<< /Type /Annot /Subtype /Line /Rect [0 0 10 10] /L [0 0 10 10] /M (D:20240102030405Z) >>",
              "<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] /M (D:20240102030405Z) >>" }));
    std::unique_ptr<Veldrin::Page> page = pageOf(*doc, 0);
    std::vector<std::unique_ptr<Annotation>> annots = page->annotations();
    ASSERT_EQ(annots.size(), 3u);
    // What a link cannot hold is ignored: no author, the creation date is the modification date.
    Annotation *link = annots[2].get();
    link->setAuthor(QStringLiteral("nobody"));
    link->setCreationDate(QDateTime(QDate(2020, 1, 1), QTime(0, 0), Qt::UTC));
    EXPECT_TRUE(link->author().isEmpty());
    EXPECT_EQ(link->creationDate(), link->modificationDate());
    Annotation *square = annots[0].get();
    // ReadOnly alone, no Print.
    EXPECT_EQ(square->flags(), Annotation::NoWrite | Annotation::NoDelete | Annotation::NoPrint);
    // The empty /C array counts as a colour without components, hence transparent.
    EXPECT_EQ(square->style().color(), QColor(Qt::transparent));
    EXPECT_EQ(square->author(), QStringLiteral("Alice"));
    EXPECT_EQ(square->uniqueName(), QStringLiteral("sq1"));
    EXPECT_EQ(square->modificationDate(), QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5), Qt::UTC));
    // No creation date: the modification date.
    EXPECT_EQ(annots[1]->creationDate(), annots[1]->modificationDate());
    EXPECT_EQ(square->revisionScope(), Annotation::Root);
    EXPECT_EQ(square->revisionType(), Annotation::None);

    // The new flags replace the old set, so NoWrite and NoDelete go away together with the
    // ReadOnly bit.
    square->setFlags(Annotation::NoPrint);
    EXPECT_EQ(square->flags(), Annotation::NoPrint);
    // An empty set means printable, so this turns the Print bit on; the saved /F is checked for it
    // at the end.
    square->setFlags({});
    EXPECT_EQ(square->flags(), 0);
    const QDateTime when(QDate(2025, 3, 4), QTime(5, 6, 7), Qt::UTC);
    square->setModificationDate(when);
    EXPECT_EQ(square->modificationDate(), when);
    // Once a creation date has been stored it is reported by itself, a day apart from the
    // modification date.
    square->setCreationDate(when.addDays(-1));
    EXPECT_EQ(square->creationDate(), when.addDays(-1));
    annots[1]->setCreationDate(when);
    EXPECT_EQ(annots[1]->creationDate(), when);
    // An invalid date removes the stored one.
    square->setModificationDate(QDateTime());
    EXPECT_FALSE(square->modificationDate().isValid());

    // style() hands out a value, so changes to it take effect only through setStyle.
    Annotation::Style style = square->style();
    style.setColor(QColor(255, 0, 0));
    style.setWidth(2);
    square->setStyle(style);
    EXPECT_EQ(square->style().color(), QColor(255, 0, 0));
    // An alpha of 0 yields no core colour, so /C is removed and the colour reads back as invalid.
    // That differs from the transparent colour the empty array gave earlier.
    style.setColor(QColor(0, 0, 0, 0));
    square->setStyle(style);
    EXPECT_FALSE(square->style().color().isValid());
    // Non-finite style values are refused.
    style.setWidth(std::nan(""));
    square->setStyle(style);
    // The width of 2 set earlier is still in place.
    EXPECT_EQ(square->style().width(), 2.0);

    // A boundary equal to the current one writes nothing; setPopup nothing at
    // all. Any write would also stamp /M with the current time.
    square->setModificationDate(when);
    const QRectF b = square->boundary();
    const std::string unchanged = saveAnnotationDocument(*doc);
    square->setBoundary(b);
    square->setPopup(Annotation::Popup());
    // A boundary with a NaN is refused before anything is written, so it leaves no stamp either.
    square->setBoundary(QRectF(std::nan(""), 0, 1, 1));
    const std::string after = saveAnnotationDocument(*doc);
    // Comparing whole files catches a write to any entry, but it relies on two saves of an
    // unchanged document being identical.
    EXPECT_EQ(readFileBytes(after), readFileBytes(unchanged));

    const QJsonObject objects = qpdfObjects(after);
    const QJsonObject dict = qpdfObject(objects, refOf(square)).toObject();
    EXPECT_FALSE(dict.contains(QStringLiteral("/C")));
    EXPECT_EQ(dict.value(QStringLiteral("/F")).toInt(), Annot::flagPrint);
}

TEST(QtAnnotationCoreTest, EachFlagChangesJustItsBitBesideNoViewAndInvisible)
{
    // Invisible and NoView have no frontend name and Print is the absence of NoPrint, so this base
    // reads as no flags at all.
    const unsigned int base = Annot::flagInvisible | Annot::flagNoView | Annot::flagPrint;
    struct Case
    {
        Annotation::Flag flag;
        unsigned int coreBit;
    };
    const Case cases[] = {
        { Annotation::Hidden, Annot::flagHidden },     { Annotation::NoZoom, Annot::flagNoZoom },  { Annotation::NoRotate, Annot::flagNoRotate },
        { Annotation::NoPrint, Annot::flagPrint },     { Annotation::NoWrite, Annot::flagReadOnly }, { Annotation::NoDelete, Annot::flagLocked },
        { Annotation::ToggleView, Annot::flagToggleNoView },
    };
    const std::string bytes = pdfWithAnnotations({ "<< /Type /Annot /Subtype /Square /Rect [100 100 200 150] /F " + std::to_string(base) + " >>" });
    for (const Case &c : cases) {
        // Each case starts from a fresh document, so a bit left behind by one flag cannot hide a
        // fault in the next.
        std::unique_ptr<Document> doc = openAnnotationData(bytes);
        std::unique_ptr<Veldrin::Page> page = pageOf(*doc, 0);
        std::vector<std::unique_ptr<Annotation>> annots = page->annotations();
        ASSERT_EQ(annots.size(), 1u);
        const QString num = refOf(annots[0].get());
        const int original = annots[0]->flags();

        annots[0]->setFlags(Annotation::Flags::fromInt(original | c.flag));
        const std::string set = saveAnnotationDocument(*doc);
        // NoWrite reads back with NoDelete: Locked must not come with it.
        const unsigned int expectedSet = c.flag == Annotation::NoPrint ? base & ~Annot::flagPrint : base | c.coreBit;
        EXPECT_EQ(qpdfObject(qpdfObjects(set), num).toObject().value(QStringLiteral("/F")).toInt(), static_cast<int>(expectedSet)) << c.flag;

        // After NoWrite was set, the flags read back hold NoDelete too, so clearing NoWrite passes
        // NoDelete alone. It was already reported before the call and so is no change: Locked must
        // stay off and /F must return to the base.
        annots[0]->setFlags(Annotation::Flags::fromInt(annots[0]->flags() & ~c.flag));
        const std::string cleared = saveAnnotationDocument(*doc);
        EXPECT_EQ(qpdfObject(qpdfObjects(cleared), num).toObject().value(QStringLiteral("/F")).toInt(), static_cast<int>(base)) << c.flag;
    }
}

TEST(QtAnnotationCoreTest, AliasesShareOneRecordAndARemovedAnnotationTakesNoWrites)
{
    std::unique_ptr<Document> doc = openAnnotationData(pdfWithAnnotations({ squareDict, squareDict }));
    std::unique_ptr<Veldrin::Page> page = pageOf(*doc, 0);
    // Two separate lists over the same page: their wrappers have records of their own but stand
    // for the same core annotations.
    std::vector<std::unique_ptr<Annotation>> earlier = page->annotations();
    std::vector<std::unique_ptr<Annotation>> annots = page->annotations();
    ASSERT_EQ(annots.size(), 2u);
    const QString removedRef = refOf(annots[0].get());
    // The raw pointer returned belongs to the caller. Both wrappers now hold the one record, which
    // brings its reference count to 2.
    std::unique_ptr<Annotation> alias(recordOf(annots[0].get())->createAliasWrapper());
    EXPECT_EQ(recordOf(alias.get()), recordOf(annots[0].get()));
    EXPECT_EQ(recordOf(alias.get())->ref.loadRelaxed(), 2);

    // Remove through one wrapper; the alias and the earlier list stay readable but write nothing.
    page->removeAnnotation(annots[0].release());
    EXPECT_EQ(recordOf(alias.get())->ref.loadRelaxed(), 1);
    EXPECT_EQ(alias->contents(), QStringLiteral("Hello"));
    // Added before the stale writes below, so that one of them landing on the wrong object would
    // show in this annotation's dictionary.
    TestSquare added;
    added.setBoundary(QRectF(0.5, 0.5, 0.1, 0.1));
    added.setContents(QStringLiteral("new one"));
    page->addAnnotation(&added);
    alias->setContents(QStringLiteral("stale alias"));
    alias->setFlags(Annotation::Hidden);
    alias->setBoundary(QRectF(0, 0, 1, 1));
    earlier[0]->setContents(QStringLiteral("stale list"));
    earlier[0]->setStyle(Annotation::Style());
    earlier[0]->setUniqueName(QStringLiteral("x"));
    // Removing it again through the earlier list only deletes that wrapper.
    page->removeAnnotation(earlier[0].release());
    // Two at the start, one removed and one added; the second removal must not take another
    // annotation with it.
    EXPECT_EQ(page->annotations().size(), 2u);

    const std::string out = saveAnnotationDocument(*doc);
    const QJsonObject objects = qpdfObjects(out);
    const std::vector<QString> listed = qpdfPageAnnots(objects, out);
    ASSERT_EQ(listed.size(), 2u);
    // The removed reference must be gone from the page's list, and the new one must be there just
    // once.
    EXPECT_EQ(std::count(listed.begin(), listed.end(), removedRef), 0);
    EXPECT_EQ(std::count(listed.begin(), listed.end(), refOf(&added)), 1);
    const QJsonObject fresh = qpdfObject(objects, refOf(&added)).toObject();
    EXPECT_EQ(fresh.value(QStringLiteral("/Contents")).toString(), QStringLiteral("u:new one"));
    // No name was given to the new square, so an empty one is expected; "x" here would mean that a
    // stale write had reached it.
    EXPECT_EQ(fresh.value(QStringLiteral("/NM")).toString(), QStringLiteral("u:"));
    EXPECT_EQ(fresh.value(QStringLiteral("/F")).toInt() & Annot::flagHidden, 0);
    for (const QString &ref : listed) {
        // Each reference the page lists must lead to a dictionary, so none is left dangling by the
        // removal.
        EXPECT_TRUE(qpdfObject(objects, ref).isObject()) << ref.toStdString();
    }
    int status = 0;
    const std::string check = runTool("qpdf --check " + shellQuote(out) + " 2>&1", &status);
    EXPECT_EQ(toolExitCode(status), 0) << check;
}

TEST(QtAnnotationCoreTest, WrappersMayBeDestroyedAfterTheirDocument)
{
    // Declared outside the block so that these wrappers outlive the page and the document.
    std::vector<std::unique_ptr<Annotation>> annots;
    auto square = std::make_unique<TestSquare>();
    {
        std::unique_ptr<Document> doc = openAnnotationData(pdfWithAnnotations({ squareDict }));
        std::unique_ptr<Veldrin::Page> page = pageOf(*doc, 0);
        annots = page->annotations();
        square->setBoundary(QRectF(0.1, 0.1, 0.1, 0.1));
        // The page does not take over the wrapper, so `square` still owns it after the block.
        page->addAnnotation(square.get());
        ASSERT_EQ(annots.size(), 1u);
    }
    // Nothing is asserted here. The test passes if the destructors get by without touching the
    // document that is gone.
    annots.clear();
    square.reset();
}

TEST(QtAnnotationCoreTest, AppearancesOfAnotherDocumentAreRefused)
{
    AnnotationMessages messages;
    std::unique_ptr<Document> a = openAnnotationData(pdfWithAnnotations({ squareDict }));
    std::unique_ptr<Document> other = openAnnotationData(pdfWithAnnotations({ squareDict }));
    // The page object is a temporary that dies at the end of this statement, and its annotations
    // remain usable.
    std::vector<std::unique_ptr<Annotation>> fromA = pageOf(*a, 0)->annotations();
    std::vector<std::unique_ptr<Annotation>> fromOther = pageOf(*other, 0)->annotations();
    ASSERT_EQ(fromA.size(), 1u);
    ASSERT_EQ(fromOther.size(), 1u);
    // Draw once so that the square has an appearance stream.
    (void)pageOf(*a, 0)->renderToImage(20, 20);
    std::unique_ptr<AnnotationAppearance> appearance = fromA[0]->annotationAppearance();
    // An appearance refers to objects by their numbers in its own document, and those numbers mean
    // something else in another one.
    fromOther[0]->setAnnotationAppearance(*appearance);
    EXPECT_TRUE(messages.contains(QStringLiteral("another document")));

    // A detached square belongs to no document yet, so a mismatch can first be seen when it is
    // added. The saved file has to stay valid in spite of it.
    TestSquare detached;
    detached.setBoundary(QRectF(0.1, 0.1, 0.2, 0.2));
    detached.setAnnotationAppearance(*appearance);
    std::unique_ptr<Veldrin::Page> otherPage = pageOf(*other, 0);
    otherPage->addAnnotation(&detached);
    // Of the same document it is taken.
    TestSquare same;
    same.setBoundary(QRectF(0.3, 0.3, 0.2, 0.2));
    (void)otherPage->renderToImage(20, 20);
    // The appearance is read from an annotation of the same document, after the page has been
    // drawn once to create it. The object passed is a temporary, gone when the statement ends.
    same.setAnnotationAppearance(*fromOther[0]->annotationAppearance());
    otherPage->addAnnotation(&same);
    EXPECT_TRUE(same.annotationAppearance() != nullptr);
    const std::string out = saveAnnotationDocument(*other);
    int status = 0;
    const std::string check = runTool("qpdf --check " + shellQuote(out) + " 2>&1", &status);
    EXPECT_EQ(toolExitCode(status), 0) << check;
}

TEST(QtAnnotationCoreTest, RepliesComeThroughRevisionsAndPopupsAreLeftOut)
{
    // 4 a closed note with its open pop-up 5 (NoZoom), 6 and 7 replies to it, 8 a square.
    std::unique_ptr<Document> doc = openAnnotationData(pdfWithAnnotations({
            "<< /Type /Annot /Subtype /Text /Rect [100 700 120 720] /Open false /Popup 5 0 R /Contents (root) >>",
            "<< /Type /Annot /Subtype /Popup /Rect [200 600 400 700] /Parent 4 0 R /Open true /F 8 >>",
            "<< /Type /Annot /Subtype /Text /Rect [100 650 120 670] /IRT 4 0 R /State (Accepted) /StateModel (Review) /Contents (reply) >>",
            "<< /Type /Annot /Subtype /Square /Rect [10 10 20 20] /IRT 4 0 R /RT /Group >>",
            squareDict,
    }));
    std::unique_ptr<Veldrin::Page> page = pageOf(*doc, 0);
    std::vector<std::unique_ptr<Annotation>> annots = page->annotations();
    // Five annotations are in the file and two are listed: the pop-up is skipped, and both replies
    // are reached through the note they answer.
    ASSERT_EQ(annots.size(), 2u);
    EXPECT_EQ(annots[0]->subType(), Annotation::AText);
    EXPECT_EQ(annots[1]->subType(), Annotation::AGeom);
    // The grouped square is of this type too, but the filter works on the listed annotations, so
    // it is not counted.
    EXPECT_EQ(page->annotations({ Annotation::AGeom }).size(), 1u);
    EXPECT_TRUE(page->annotations({ Annotation::ARichMedia, Annotation::AInk }).empty());

    std::vector<std::unique_ptr<Annotation>> replies = annots[0]->revisions();
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[0]->contents(), QStringLiteral("reply"));
    // /IRT without /RT makes a plain reply; /RT /Group makes the second one a member of the group.
    // The type comes from /State, and without that entry it is None.
    EXPECT_EQ(replies[0]->revisionScope(), Annotation::Reply);
    EXPECT_EQ(replies[0]->revisionType(), Annotation::Accepted);
    EXPECT_EQ(replies[1]->revisionScope(), Annotation::Group);
    EXPECT_EQ(replies[1]->revisionType(), Annotation::None);
    EXPECT_TRUE(annots[1]->revisions().empty());

    // The closed note: 0x1; its pop-up's NoZoom: 0x2; geometry the pop-up's rectangle.
    const Annotation::Popup popup = annots[0]->popup();
    // The pop-up's own /Open true does not count; the note's /Open false decides the closed bit.
    EXPECT_EQ(popup.flags(), 0x3);
    // The page is 600 by 800 and the pop-up spans x 200 to 400 and y 600 to 700. Its top edge lies
    // 800 - 700 = 100 below the top of the page, hence 100 / 800.
    EXPECT_NEAR(popup.geometry().left(), 200.0 / 600, 1e-9);
    EXPECT_NEAR(popup.geometry().top(), 100.0 / 800, 1e-9);
    EXPECT_NEAR(popup.geometry().width(), 200.0 / 600, 1e-9);
}
