/*
 * Checks how square, circle, polygon, polyline, ink and caret annotations are read from their
 * dictionaries, changed by setters and turned into drawing operators. Each test builds a small
 * document from literal dictionaries, whose objects are numbered from 4 in the order given. A
 * setter that alters the look drops the appearance, and displaying the page generates it again, so
 * drawing tests display first and read the stream afterwards. Expected content is matched as a
 * fragment of the stream, while dictionary entries are compared exactly.
 */
#include <gtest/gtest.h>

#include "annotations/AnnotGeometry.h"
#include "syntax/Array.h"
#include "syntax/Dict.h"
#include "tests/annotations/AnnotTestHelpers.h"
#include "annotations/AnnotStamp.h"
#include "tests/support/ErrorCapture.h"
#include "tests/support/VtableSlot.h"

namespace {

// Pins the position of virtual methods in the class tables. Adding, removing or reordering a
// virtual method ahead of one of these shifts its slot, and callers compiled against the old
// layout would then reach the wrong method.
TEST(AnnotGeometryTest, VirtualSlotsArePinned)
{
    EXPECT_EQ(slotOf(&AnnotGeometry::draw), 0);
    EXPECT_EQ(slotOf(&AnnotPolygon::draw), 0);
    EXPECT_EQ(slotOf(&AnnotInk::draw), 0);
    EXPECT_EQ(slotOf(&AnnotStamp::draw), 0);
    EXPECT_EQ(slotOf(&AnnotStamp::getAppearanceResDict), 1);
    EXPECT_EQ(slotOf(&AnnotCaret::invalidateAppearance), 6);
}

// The content that draws the shape: the inner form when an opacity wraps it.
std::string drawnContent(Annot *annot)
{
    // The appearance may not exist until the page has been drawn, so this has to come before the
    // stream is read.
    displayOnce(annot->getDoc());
    Object stream = annot->getAppearance();
    // Goes down from the resources to the inner form one level at a time. A missing level yields
    // null instead of failing, and the outer stream is then used. With an opacity the outer stream
    // only sets a graphics state and calls Fm0, so it holds no path operators to look for.
    Object resources = stream.isStream() ? stream.streamGetDict()->lookup("Resources") : Object::null();
    Object xobjects = resources.isDict() ? resources.dictLookup("XObject") : Object::null();
    Object inner = xobjects.isDict() ? xobjects.dictLookup("Fm0") : Object::null();
    return streamBytes(inner.isStream() ? inner : stream);
}

std::vector<double> numbers(const Object &array)
{
    std::vector<double> out;
    // The array test is part of the loop condition, so a missing or wrong entry gives an empty
    // vector that fails the comparison in the caller. The elements themselves must be numbers.
    for (int i = 0; array.isArray() && i < array.arrayGetLength(); ++i) {
        out.push_back(array.arrayGet(i).getNum());
    }
    return out;
}

TEST(AnnotGeometryTest, SquaresAndCirclesByBorderAndFill)
{
    // The outline is inset by half the border width so the stroke stays inside the rectangle. With
    // width 2, a 100 by 50 square starts at 1, 1 and measures 98 by 48, and a 20 by 10 circle
    // starts at its rightmost point, 20 - 1 = 19, at half height 5. With the default width 1 the
    // inset is 0.5.
    struct Case
    {
        const char *body;
        // A fragment, mostly ending in the painting operator: S strokes, f fills, b closes, fills
        // and strokes. With neither border nor fill the path is followed directly by Q. One colour
        // component selects g, three select rg.
        const char *expected;
    } cases[] = {
        { "<< /Subtype /Square /Rect [0 0 100 50] /BS << /W 2 >> >>", "1.00 1.00 98.00 48.00 re\nS\nQ\n" },
        { "<< /Subtype /Square /Rect [0 0 100 50] /BS << /W 0 >> /IC [1 0 0] >>", "1.00000 0.00000 0.00000 rg\n0.00 0.00 100.00 50.00 re\nf\nQ\n" },
        { "<< /Subtype /Square /Rect [0 0 100 50] /IC [0.5] >>", "0.50000 g\n0.50 0.50 99.00 49.00 re\nb\nQ\n" },
        { "<< /Subtype /Square /Rect [0 0 100 50] /BS << /W 0 >> >>", "0.00 0.00 100.00 50.00 re\nQ\n" },
        // A colour without components fills nothing.
        { "<< /Subtype /Square /Rect [0 0 100 50] /IC [] >>", "99.00 49.00 re\nS\nQ\n" },
        { "<< /Subtype /Circle /Rect [0 0 20 10] /BS << /W 2 >> >>", "19.00 5.00 m\n" },
        { "<< /Subtype /Circle /Rect [0 0 20 10] /IC [0 0 1] >>", "b\nQ\n" },
    };
    for (const Case &c : cases) {
        AnnotFixture f({ c.body });
        auto *shape = dynamic_cast<AnnotGeometry *>(f.at(0));
        ASSERT_NE(shape, nullptr) << c.body;
        const std::string content = drawnContent(shape);
        EXPECT_NE(content.find(c.expected), std::string::npos) << c.body << "\n" << content;
        // The form has its own coordinates, with the origin at the lower left corner of the
        // annotation, so the box holds only the width and height of the rectangle.
        EXPECT_EQ(numbers(shape->getAppearance().streamGetDict()->lookup("BBox")), (std::vector<double> { 0, 0, shape->getXMax() - shape->getXMin(), shape->getYMax() - shape->getYMin() }));
    }
}

TEST(AnnotGeometryTest, ReadingShapes)
{
    // The circle becomes object 4 and the square object 5. The square's left inset of 30 is larger
    // than its width of 20, which leaves no usable inner rectangle.
    AnnotFixture f({ "<< /Subtype /Circle /Rect [0 0 20 10] /IC [1 0 0] /BE << /S /C /I 1 >> /RD [1 2 3 4] /Border [0 0 3] >>", "<< /Subtype /Square /Rect [0 0 20 10] /RD [30 0 0 0] >>" }, "[4 0 R 5 0 R]");
    auto *circle = dynamic_cast<AnnotGeometry *>(f.at(0));
    auto *square = dynamic_cast<AnnotGeometry *>(f.at(1));
    ASSERT_TRUE(circle && square);
    EXPECT_EQ(circle->getType(), Annot::typeCircle);
    ASSERT_NE(circle->getInteriorColor(), nullptr);
    EXPECT_EQ(circle->getInteriorColor()->getLength(), 3);
    ASSERT_NE(circle->getBorderEffect(), nullptr);
    EXPECT_EQ(circle->getBorderEffect()->getEffectType(), AnnotBorderEffect::borderEffectCloudy);
    ASSERT_NE(circle->getGeometryRect(), nullptr);
    // The insets are left, bottom, right, top and the result is in absolute coordinates: x1 = 0 +
    // 1 = 1 and y2 = 10 - 4 = 6.
    EXPECT_EQ(circle->getGeometryRect()->x1, 1);
    EXPECT_EQ(circle->getGeometryRect()->y2, 6);
    // Border without BS keeps the array border.
    EXPECT_EQ(circle->getBorder()->borderKind(), AnnotBorder::typeArray);
    EXPECT_EQ(square->getType(), Annot::typeSquare);
    EXPECT_EQ(square->getGeometryRect(), nullptr);
    // With neither Border nor BS in the dictionary, the shape gets a default border of the BS kind
    // with width 1.
    EXPECT_EQ(square->getBorder()->borderKind(), AnnotBorder::typeBS);
    EXPECT_EQ(square->getBorder()->lineWidth(), 1);
}

TEST(AnnotGeometryTest, InteriorColourSetterWritesNullForNone)
{
    AnnotFixture f({ "<< /Subtype /Square /Rect [0 0 20 10] /IC [1 0 0] >>" });
    auto *square = dynamic_cast<AnnotGeometry *>(f.at(0));
    square->setInteriorColor(std::make_unique<AnnotColor>(0.0, 0.0, 1.0));
    EXPECT_EQ(numbers(square->getDict()->lookup("IC")), (std::vector<double> { 0, 0, 1 }));
    // The new colour makes the old drawing stale, so the appearance is gone until the next
    // display.
    EXPECT_TRUE(square->getAppearance().isNull());
    // A colour without components and a null pointer end alike for shapes: the entry is absent
    // from the dictionary.
    square->setInteriorColor(std::make_unique<AnnotColor>());
    EXPECT_FALSE(square->getDict()->hasKey("IC"));
    square->setInteriorColor(nullptr);
    EXPECT_EQ(square->getInteriorColor(), nullptr);
    EXPECT_FALSE(square->getDict()->hasKey("IC"));

    square->setType(Annot::typeCircle);
    EXPECT_TRUE(square->getDict()->lookup("Subtype").isName("Circle"));
    // A kind that is neither square nor circle is ignored, and the shape remains the circle it
    // was.
    square->setType(Annot::typeInk);
    EXPECT_EQ(square->getType(), Annot::typeCircle);
}

TEST(AnnotGeometryTest, PolygonEndings)
{
    // A polygon ends in s, b or f, depending on whether it is stroked, filled and stroked, or only
    // filled. Without vertices only the state setup remains between q and Q. In the row with width
    // 10 the square ending has size min(40 / 2, 6 * 10) = 20, so the line begins at x = 10 + 20 =
    // 30.
    struct Case
    {
        const char *body;
        const char *expected;
    } cases[] = {
        { "<< /Subtype /Polygon /Rect [0 0 100 100] /Vertices [10 10 50 10 30 40] >>", "10.00 10.00 m\n50.00 10.00 l\n30.00 40.00 l\ns\nQ\n" },
        { "<< /Subtype /Polygon /Rect [0 0 100 100] /Vertices [10 10 50 10 30 40] /IC [0 1 0] >>", "30.00 40.00 l\nb\nQ\n" },
        { "<< /Subtype /Polygon /Rect [0 0 100 100] /Vertices [10 10 50 10 30 40] /IC [0 1 0] /BS << /W 0 >> >>", "30.00 40.00 l\nf\nQ\n" },
        { "<< /Subtype /Polygon /Rect [0 0 100 100] /Vertices [] /C [1 0 0] >>", "q\n1.00000 0.00000 0.00000 RG\n[] 0 d\n1.00 w\nQ\n" },
        // The line stops e = min(L / 2, 6w) = 6 before the closed arrow.
        { "<< /Subtype /PolyLine /Rect [0 0 100 100] /Vertices [10 10 50 10 50 50] /LE [/OpenArrow /ClosedArrow] >>", "10.00 10.00 m\n50.00 10.00 l\n50.00 44.00 l S\n" },
        { "<< /Subtype /PolyLine /Rect [0 0 100 100] /Vertices [10 10 50 10] /LE [/Square /None] /BS << /W 10 >> >>", "30.00 10.00 m\n50.00 10.00 l S\n" },
        // One vertex: the next and the next-to-last read as (0, 0), never
        // outside the path.
        { "<< /Subtype /PolyLine /Rect [0 0 100 100] /Vertices [10 20] /LE [/Circle /Circle] >>", "10.00 20.00 m\n" },
    };
    for (const Case &c : cases) {
        AnnotFixture f({ c.body });
        auto *polygon = dynamic_cast<AnnotPolygon *>(f.at(0));
        ASSERT_NE(polygon, nullptr) << c.body;
        const std::string content = drawnContent(polygon);
        EXPECT_NE(content.find(c.expected), std::string::npos) << c.body << "\n" << content;
    }
}

TEST(AnnotGeometryTest, PolygonReading)
{
    // An LE array needs two entries, so a single style is ignored altogether. With two, each is
    // judged alone: an unknown name or a value that is not a name becomes None while the other is
    // kept. For IT, a missing entry or a string reads as polygonCloud, but an unknown name reads
    // as polygonDimension.
    struct Case
    {
        const char *entries;
        AnnotLineEndingStyle start, end;
        AnnotPolygon::AnnotPolygonIntent intent;
    } cases[] = {
        { "/LE [/Square]", annotLineEndingNone, annotLineEndingNone, AnnotPolygon::polygonCloud },
        { "/LE [/Diamond /Foo] /IT /Foo", annotLineEndingDiamond, annotLineEndingNone, AnnotPolygon::polygonDimension },
        { "/LE [1 /Slash] /IT /PolyLineDimension", annotLineEndingNone, annotLineEndingSlash, AnnotPolygon::polylineDimension },
        { "/IT (PolygonDimension)", annotLineEndingNone, annotLineEndingNone, AnnotPolygon::polygonCloud },
    };
    for (const Case &c : cases) {
        // Each row is a polyline with four numbers, which make the two points checked at the end.
        AnnotFixture f({ std::string("<< /Subtype /PolyLine /Rect [0 0 10 10] /Vertices [1 2 3 4] ") + c.entries + " >>" });
        auto *polygon = dynamic_cast<AnnotPolygon *>(f.at(0));
        ASSERT_NE(polygon, nullptr) << c.entries;
        EXPECT_EQ(polygon->getType(), Annot::typePolyLine);
        EXPECT_EQ(polygon->getStartStyle(), c.start) << c.entries;
        EXPECT_EQ(polygon->getEndStyle(), c.end) << c.entries;
        EXPECT_EQ(polygon->getIntent(), c.intent) << c.entries;
        EXPECT_EQ(polygon->getVertices()->getCoordsLength(), 2);
    }
}

TEST(AnnotGeometryTest, BadVerticesAndInkListsAreReportedAndDropped)
{
    // Has to exist before the fixture, because the errors are reported while the annotations are
    // being read.
    ErrorCapture errors;
    AnnotFixture f({ "<< /Subtype /Polygon /Rect [0 0 10 10] /Vertices 5 >>", "<< /Subtype /PolyLine /Rect [0 0 10 10] >>", "<< /Subtype /Ink /Rect [0 0 10 10] /InkList (x) >>",
                     "<< /Subtype /Ink /Rect [0 0 10 10] /AP << /N 8 0 R >> >>", "<< /Subtype /Polygon /Rect [0 0 10 10] /Vertices [1 2 (x) 4] >>",
                     "<< /Type /XObject /Subtype /Form /BBox [0 0 10 10] /Length 0 >>\nstream\n\nendstream" },
                   "[4 0 R 5 0 R 6 0 R 7 0 R 8 0 R]");
    EXPECT_TRUE(errors.contains(syntaxError, "Bad Annot Polygon Vertices"));
    EXPECT_TRUE(errors.contains(syntaxError, "Bad Annot Ink List"));
    // Only the ink with an appearance and the polygon with a damaged (but
    // present) vertex array stay listed.
    ASSERT_EQ(f.annots->getNumAnnots(), 2);
    auto *ink = dynamic_cast<AnnotInk *>(f.at(0));
    ASSERT_NE(ink, nullptr);
    // Without an InkList the ink has no paths, and asking for the first returns null instead of
    // reading past the end.
    EXPECT_EQ(ink->getInkListLength(), 0);
    EXPECT_EQ(ink->getInkPath(0), nullptr);
    auto *polygon = dynamic_cast<AnnotPolygon *>(f.at(1));
    ASSERT_NE(polygon, nullptr);
    // One string among the four numbers discards the whole list, including the valid pair in front
    // of it.
    EXPECT_EQ(polygon->getVertices()->getCoordsLength(), 0);
    // Drawing has to cope with an ink without paths and a polygon without points.
    displayOnce(f.doc.get());
}

TEST(AnnotGeometryTest, PolygonSetters)
{
    AnnotFixture f({ "<< /Subtype /Polygon /Rect [0 0 100 100] /Vertices [1 2 3 4] >>" });
    auto *polygon = dynamic_cast<AnnotPolygon *>(f.at(0));
    polygon->setVertices(AnnotPath(std::vector<AnnotCoord> { AnnotCoord(5, 6), AnnotCoord(7, 8), AnnotCoord(9, 10) }));
    EXPECT_EQ(numbers(polygon->getDict()->lookup("Vertices")), (std::vector<double> { 5, 6, 7, 8, 9, 10 }));
    EXPECT_EQ(polygon->getVertices()->getX(2), 9);
    // The second value matches no style and is written as None. Both entries are written together,
    // since LE is an array of two.
    polygon->setStartEndStyle(annotLineEndingRClosedArrow, static_cast<AnnotLineEndingStyle>(12));
    Object le = polygon->getDict()->lookup("LE");
    EXPECT_TRUE(le.arrayGet(0).isName("RClosedArrow"));
    EXPECT_TRUE(le.arrayGet(1).isName("None"));

    // Generates an appearance, so that the checks below can tell a setter that keeps it from one
    // that drops it.
    displayOnce(f.doc.get());
    ASSERT_TRUE(polygon->getAppearance().isStream());
    // An intent outside the known values is written as PolygonDimension.
    polygon->setIntent(static_cast<AnnotPolygon::AnnotPolygonIntent>(7));
    EXPECT_TRUE(polygon->getDict()->lookup("IT").isName("PolygonDimension"));
    EXPECT_TRUE(polygon->getAppearance().isStream()) << "the intent keeps the appearance";
    polygon->setIntent(AnnotPolygon::polylineDimension);
    EXPECT_TRUE(polygon->getDict()->lookup("IT").isName("PolyLineDimension"));

    // The dictionary had no IC entry to begin with, yet the call still drops the appearance.
    polygon->setInteriorColor(nullptr);
    EXPECT_FALSE(polygon->getDict()->hasKey("IC"));
    EXPECT_TRUE(polygon->getAppearance().isNull());
    polygon->setType(Annot::typePolyLine);
    EXPECT_TRUE(polygon->getDict()->lookup("Subtype").isName("PolyLine"));

    PDFRectangle rect(0, 0, 10, 10);
    // A new polygon starts with one point at (0, 0), stored as real numbers, so Vertices is
    // present from the start.
    AnnotPolygon created(f.doc.get(), &rect, Annot::typePolyLine);
    EXPECT_EQ(created.getType(), Annot::typePolyLine);
    EXPECT_EQ(numbers(created.getDict()->lookup("Vertices")), (std::vector<double> { 0, 0 }));
    EXPECT_TRUE(created.getDict()->lookup("Vertices").arrayGet(0).isReal());
    // A kind that is neither polygon nor polyline falls back to polygon in memory, and the
    // dictionary gets no Subtype entry.
    AnnotPolygon other(f.doc.get(), &rect, Annot::typeInk);
    EXPECT_EQ(other.getType(), Annot::typePolygon);
    EXPECT_FALSE(other.getDict()->hasKey("Subtype"));
}

TEST(AnnotGeometryTest, PolygonExtentGrowsPastTheRectangle)
{
    // The extent is relative to the corner of the rectangle at (10, 10), so the points (0, 0) and
    // (40, 10) become (-10, -10) and (30, 0). The arrow at the second point pushes the maximum
    // beyond 30.
    AnnotFixture f({ "<< /Subtype /PolyLine /Rect [10 10 20 20] /Vertices [0 0 40 10] /LE [/None /ROpenArrow] /BS << /W 2 >> >>" });
    displayOnce(f.doc.get());
    const AnnotAppearanceExtent *extent = f.at(0)->getAppearanceBBox();
    ASSERT_NE(extent, nullptr);
    EXPECT_EQ(extent->getMinX(), -10);
    EXPECT_EQ(extent->getMinY(), -10);
    EXPECT_GT(extent->getMaxX(), 30);
    EXPECT_EQ(extent->getBorderWidth(), 2);
    const PDFRectangle page = extent->pageRect();
    // Back in page coordinates and widened by the border: 10 - 10 - 2 = -2.
    EXPECT_EQ(page.x1, -2);
    EXPECT_EQ(page.y1, -2);
}

TEST(AnnotGeometryTest, InkListsWithNullEntries)
{
    AnnotFixture f({ "<< /Subtype /Ink /Rect [0 0 100 100] /InkList [[10 10 20 20] 5 [30 30] []] /C [0 0 1] >>" });
    auto *ink = dynamic_cast<AnnotInk *>(f.at(0));
    ASSERT_NE(ink, nullptr);
    // An entry that is not an array keeps its place as a null path, so the indexes still match the
    // file. Indexes outside 0 to 3 return null as well.
    ASSERT_EQ(ink->getInkListLength(), 4);
    EXPECT_EQ(ink->getInkPath(1), nullptr);
    EXPECT_EQ(ink->getInkPath(-1), nullptr);
    EXPECT_EQ(ink->getInkPath(4), nullptr);
    EXPECT_EQ(ink->getInkPath(2)->getCoordsLength(), 1);
    const std::string content = drawnContent(ink);
    EXPECT_NE(content.find("q\n0.00000 0.00000 1.00000 RG\n"), std::string::npos) << content;
    // Null and empty paths draw nothing. The path with a single point still gives a move and a
    // stroke.
    EXPECT_NE(content.find("10.00 10.00 m\n20.00 20.00 l\nS\n30.00 30.00 m\nS\nQ\n"), std::string::npos) << content;
}

TEST(AnnotGeometryTest, InkSetterAndOpacity)
{
    AnnotFixture f({ "<< /Subtype /Ink /Rect [0 0 100 100] /InkList [[1 1 2 2]] /CA 0.5 /M (D:20000101000000Z) >>" });
    auto *ink = dynamic_cast<AnnotInk *>(f.at(0));
    displayOnce(f.doc.get());
    Object outer = ink->getAppearance();
    // With an opacity, the outer stream only selects the graphics state and draws the inner form.
    // That form is a transparency group, so the opacity applies to the finished drawing and
    // overlapping strokes do not add up.
    EXPECT_EQ(streamBytes(outer), "/GS0 gs\n/Fm0 Do");
    Object inner = outer.streamGetDict()->lookup("Resources").dictLookup("XObject").dictLookup("Fm0");
    EXPECT_TRUE(inner.streamGetDict()->lookup("Group").dictLookup("S").isName("Transparency"));

    std::vector<std::unique_ptr<AnnotPath>> paths;
    paths.push_back(std::make_unique<AnnotPath>(std::vector<AnnotCoord> { AnnotCoord(3, 4), AnnotCoord(5, 6) }));
    paths.push_back(nullptr);
    ink->setInkList(paths);
    Object list = ink->getDict()->lookup("InkList");
    ASSERT_EQ(list.arrayGetLength(), 2);
    EXPECT_EQ(numbers(list.arrayGet(0)), (std::vector<double> { 3, 4, 5, 6 }));
    // A null path is written as an empty array, which keeps the later paths at their positions.
    EXPECT_EQ(list.arrayGet(1).arrayGetLength(), 0);
    EXPECT_EQ(ink->getInkPath(0)->getY(1), 6);
    EXPECT_TRUE(ink->getAppearance().isNull());
    // The setter also renews the modification date, so the old value must be gone.
    EXPECT_STRNE(ink->getDict()->lookup("M").getString()->c_str(), "D:20000101000000Z");
    // The annotation is object 4. An incremental save writes the objects carrying this flag, so
    // without it the new strokes would be lost.
    XRefEntry *entry = f.doc->getXRef()->getEntry(4, false);
    EXPECT_TRUE(entry->getFlag(XRefEntry::Updated));

    PDFRectangle rect(0, 0, 10, 10);
    // A new ink starts with one path holding the single point (0, 0).
    AnnotInk created(f.doc.get(), &rect);
    ASSERT_EQ(created.getInkListLength(), 1);
    EXPECT_EQ(numbers(created.getDict()->lookup("InkList").arrayGet(0)), (std::vector<double> { 0, 0 }));
}

TEST(AnnotGeometryTest, Carets)
{
    // An unknown symbol name reads as no symbol, and without RD there is no inner rectangle. For
    // the other caret the right inset gives x2 = 10 - 1 = 9.
    AnnotFixture f({ "<< /Subtype /Caret /Rect [0 0 10 10] /Sy /Q >>", "<< /Subtype /Caret /Rect [0 0 10 10] /Sy /P /RD [1 1 1 1] >>" }, "[4 0 R 5 0 R]");
    auto *q = dynamic_cast<AnnotCaret *>(f.at(0));
    auto *p = dynamic_cast<AnnotCaret *>(f.at(1));
    ASSERT_TRUE(q && p);
    EXPECT_EQ(q->getSymbol(), AnnotCaret::symbolNone);
    EXPECT_EQ(q->getCaretRect(), nullptr);
    EXPECT_EQ(p->getSymbol(), AnnotCaret::symbolP);
    ASSERT_NE(p->getCaretRect(), nullptr);
    EXPECT_EQ(p->getCaretRect()->x2, 9);
    q->setSymbol(AnnotCaret::symbolP);
    EXPECT_TRUE(q->getDict()->lookup("Sy").isName("P"));
    // A value outside the enumeration is written as None rather than leaving the earlier P in
    // place.
    q->setSymbol(static_cast<AnnotCaret::AnnotCaretSymbol>(5));
    EXPECT_TRUE(q->getDict()->lookup("Sy").isName("None"));
    // Without an appearance of its own a caret draws nothing.
    displayOnce(f.doc.get());
    EXPECT_TRUE(q->getAppearance().isNull());

    PDFRectangle rect(0, 0, 10, 10);
    AnnotCaret created(f.doc.get(), &rect);
    EXPECT_EQ(created.getType(), Annot::typeCaret);
    EXPECT_TRUE(created.getDict()->lookup("Subtype").isName("Caret"));
}

TEST(AnnotGeometryTest, FactoryRows)
{
    // The last row shows that subtype names are case sensitive: a lower-case ink is kept in the
    // list but has the unknown type. Empty Vertices and InkList arrays are enough for an
    // annotation to stay listed, unlike missing ones.
    AnnotFixture f({ "<< /Subtype /Square /Rect [0 0 1 1] >>", "<< /Subtype /Circle /Rect [0 0 1 1] >>", "<< /Subtype /Polygon /Rect [0 0 1 1] /Vertices [] >>",
                     "<< /Subtype /PolyLine /Rect [0 0 1 1] /Vertices [] >>", "<< /Subtype /Stamp /Rect [0 0 1 1] >>", "<< /Subtype /Caret /Rect [0 0 1 1] >>",
                     "<< /Subtype /Ink /Rect [0 0 1 1] /InkList [] >>", "<< /Subtype /ink /Rect [0 0 1 1] >>" },
                   "[4 0 R 5 0 R 6 0 R 7 0 R 8 0 R 9 0 R 10 0 R 11 0 R]");
    const Annot::AnnotSubtype expected[] = { Annot::typeSquare, Annot::typeCircle, Annot::typePolygon, Annot::typePolyLine, Annot::typeStamp, Annot::typeCaret, Annot::typeInk, Annot::typeUnknown };
    // Stops here on a wrong count, since the loop indexes eight annotations.
    ASSERT_EQ(f.annots->getNumAnnots(), 8);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(f.at(i)->getType(), expected[i]) << i;
    }
}

} // namespace
