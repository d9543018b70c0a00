/*
 * Checks how line annotations are read, drawn and changed, including their endings, leader lines
 * and caption. Most tests generate the appearance of a single annotation directly, without
 * displaying the page, and look for operator fragments in its stream. The caption test also
 * displays the whole page to count strokes and characters. The setter test generates once and then
 * watches which calls discard the result.
 */
#include <gtest/gtest.h>

#include "annotations/AnnotLine.h"
#include "syntax/Array.h"
#include "syntax/Dict.h"
#include "tests/annotations/AnnotTestHelpers.h"
#include "tests/support/RecordingOutputDev.h"

namespace {

// Gives null when the annotation is of another class.
AnnotLine *lineOf(const AnnotFixture &f, int i = 0)
{
    return dynamic_cast<AnnotLine *>(f.at(i));
}

std::string generated(AnnotLine *line)
{
    // Called for its effect: it builds the appearance that the next line reads. The returned
    // resources are not needed, but the order is.
    line->getAppearanceResDict();
    Object stream = line->getAppearance();
    return streamBytes(stream);
}

TEST(AnnotLineTest, ReadingDefaultsAndBadEntries)
{
    // In the first line each bad value falls back alone: the string in L becomes 0, the unknown
    // ending None, and the negative LLE and LLO become 0, while a negative LL is legal and keeps
    // its sign. In the second, arrays of the wrong length are ignored as a whole, so even the
    // valid coordinates read as 0.
    AnnotFixture f({ "<< /Subtype /Line /Rect [0 0 10 10] /L [1 2 3 (x)] /LE [/Square /Foo] /IC [1 0 0] /LL -10 /LLE -3 /Cap true /IT /LineDimension /LLO -2 /CP /Top /CO [4 5] >>",
                     "<< /Subtype /Line /Rect [0 0 10 10] /L [1 2 3] /LE [/Square] /CO [1] /Border [0 0 2] >>" },
                   "[4 0 R 5 0 R]");
    AnnotLine *a = lineOf(f), *b = lineOf(f, 1);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->getX1(), 1);
    EXPECT_EQ(a->getY1(), 2);
    EXPECT_EQ(a->getX2(), 3);
    EXPECT_EQ(a->getY2(), 0);
    EXPECT_EQ(a->getStartStyle(), annotLineEndingSquare);
    EXPECT_EQ(a->getEndStyle(), annotLineEndingNone);
    ASSERT_NE(a->getInteriorColor(), nullptr);
    EXPECT_EQ(a->getLeaderLineLength(), -10);
    EXPECT_EQ(a->getLeaderLineExtension(), 0);
    EXPECT_TRUE(a->getCaption());
    EXPECT_EQ(a->getIntent(), AnnotLine::intentLineDimension);
    EXPECT_EQ(a->getLeaderLineOffset(), 0);
    EXPECT_EQ(a->getCaptionPos(), AnnotLine::captionPosTop);
    EXPECT_EQ(a->getCaptionTextHorizontal(), 4);
    EXPECT_EQ(a->getCaptionTextVertical(), 5);
    EXPECT_EQ(a->getBorder()->borderKind(), AnnotBorder::typeBS);

    EXPECT_EQ(b->getX2(), 0);
    EXPECT_EQ(b->getStartStyle(), annotLineEndingNone);
    EXPECT_EQ(b->getEndStyle(), annotLineEndingNone);
    EXPECT_EQ(b->getCaptionTextHorizontal(), 0);
    EXPECT_EQ(b->getBorder()->borderKind(), AnnotBorder::typeArray);
    EXPECT_EQ(b->getBorder()->lineWidth(), 2);
}

TEST(AnnotLineTest, GeneratedLineEndingsAndLeaderLines)
{
    AnnotFixture f({ "<< /Subtype /Line /Rect [90 90 210 110] /L [100 100 200 100] >>", "<< /Subtype /Line /Rect [0 0 40 10] /L [0 0 30 0] /BS << /W 4 >> /LE [/OpenArrow /ClosedArrow] >>",
                     "<< /Subtype /Line /Rect [0 0 100 100] /L [0 0 50 0] /LL -10 /LLE 5 >>" },
                   "[4 0 R 5 0 R 6 0 R]");
    const std::string plain = generated(lineOf(f));
    // Coordinates are relative to the corner of the rectangle at (90, 90): 100 becomes 10 and 200
    // becomes 110.
    EXPECT_NE(plain.find("10.00 10.00 m\n110.00 10.00 l S\n"), std::string::npos) << plain;
    Object bbox = lineOf(f)->getAppearance().streamGetDict()->lookup("BBox");
    // The rectangle is 120 wide and the box is one unit larger on either side, from -1 to 121.
    EXPECT_EQ(bbox.arrayGet(0).getNum(), -1);
    EXPECT_EQ(bbox.arrayGet(2).getNum(), 121);

    // The ending size is half the length (15), not six times the width; the
    // open arrow does not inset, the closed one does.
    const std::string arrows = generated(lineOf(f, 1));
    EXPECT_NE(arrows.find("0.00 0.00 m\n15.00 0.00 l S\n"), std::string::npos) << arrows;

    const std::string leaders = generated(lineOf(f, 2));
    // A leader length of -10 moves the line itself down to y = -10. The leader lines start at the
    // original end points and run 5 further, to -15.
    EXPECT_NE(leaders.find("0.00 -10.00 m\n50.00 -10.00 l S\n"), std::string::npos) << leaders;
    EXPECT_NE(leaders.find("0.00 0.00 m\n0.00 -15.00 l S\n50.00 0.00 m\n50.00 -15.00 l S\n"), std::string::npos) << leaders;
}

TEST(AnnotLineTest, CaptionPlacementAndDrawing)
{
    AnnotFixture f({ "<< /Subtype /Line /Rect [0 0 300 50] /L [0 10 300 10] /Cap true /Contents (Hi) >>", "<< /Subtype /Line /Rect [0 0 30 50] /L [0 10 20 10] /Cap true /Contents (A wide caption) >>" },
                   "[4 0 R 5 0 R]");
    const std::string inlineCaption = generated(lineOf(f));
    // The first and last stroke differ, so there are at least two: the line is split to leave a
    // gap for the caption.
    EXPECT_NE(inlineCaption.find(" l S\n"), inlineCaption.rfind(" l S\n")) << inlineCaption;
    EXPECT_NE(inlineCaption.find("(Hi)Tj\n"), std::string::npos) << inlineCaption;
    EXPECT_TRUE(lineOf(f)->getAppearanceResDict().isDict());
    // Wider than the line: on top, so the line is not interrupted.
    const std::string top = generated(lineOf(f, 1));
    EXPECT_EQ(top.find(" l S\n"), top.rfind(" l S\n")) << top;

    RecordingOutputDev out;
    f.doc->displayPage(&out, 1, 72, 72, 0, false, true, false, nullptr, nullptr, nullptr, nullptr, false);
    // The first line is drawn in two parts and the second in one, hence at least three strokes.
    // The captions have 2 and 14 characters, with spaces counted.
    EXPECT_GE(out.count("stroke"), 3u);
    EXPECT_EQ(out.count("drawChar"), 2u + 14u);
}

TEST(AnnotLineTest, SettersAndWhatTheyInvalidate)
{
    AnnotFixture f({ "<< /Subtype /Line /Rect [0 0 100 100] /L [0 0 50 0] /IC [1 0 0] >>" });
    AnnotLine *line = lineOf(f);
    Dict *dict = line->getDict();
    // An appearance must exist first, or the checks for null below would prove nothing.
    generated(line);
    line->setIntent(AnnotLine::intentLineDimension);
    EXPECT_TRUE(dict->lookup("IT").isName("LineDimension"));
    EXPECT_FALSE(line->getAppearanceObject().isNull());
    // The text is not drawn while the caption is off, so changing it keeps the appearance.
    line->setContents(std::make_unique<GooString>("x"));
    EXPECT_FALSE(line->getAppearanceObject().isNull());
    line->setCaption(true);
    EXPECT_TRUE(line->getAppearanceObject().isNull());

    line->setVertices(1, 2, 3, 4);
    EXPECT_EQ(dict->lookup("L").arrayGet(3).getNum(), 4);
    line->setStartEndStyle(annotLineEndingSlash, annotLineEndingNone);
    EXPECT_TRUE(dict->lookup("LE").arrayGet(0).isName("Slash"));
    EXPECT_TRUE(dict->lookup("LE").arrayGet(1).isName("None"));
    // An extension has no meaning without a leader length, so LL is present too, here with the
    // value 0.
    line->setLeaderLineExtension(3);
    EXPECT_EQ(dict->lookup("LLE").getNum(), 3);
    EXPECT_EQ(dict->lookup("LL").getNum(), 0);

    // A null colour writes nothing; an empty one removes the entry.
    line->setInteriorColor(nullptr);
    EXPECT_TRUE(dict->hasKey("IC"));
    EXPECT_EQ(line->getInteriorColor(), nullptr);
    line->setInteriorColor(std::make_unique<AnnotColor>());
    EXPECT_FALSE(dict->hasKey("IC"));
}

} // namespace
