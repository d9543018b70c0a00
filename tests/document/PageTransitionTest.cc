// Page transitions from a page's Trans dictionary.

#include <gtest/gtest.h>

#include "document/Page.h"
#include "document/PageTransition.h"
#include "tests/document/NavTestHelpers.h"

namespace {

// Parses the text of a dictionary into a PageTransition and compares what its getters return with
// the expected values. The local object dies when the helper returns, so the transition must have
// read everything it needs in its constructor. One test fixes the defaults, for an empty
// dictionary and for none at all; the other runs a table of dictionaries through the same getters.
PageTransition transitionOf(const std::string &text)
{
    Object trans = parseObject(text);
    return PageTransition(&trans);
}

TEST(PageTransitionTest, DefaultsForAnEmptyDictionaryAndForNoDictionary)
{
    PageTransition empty = transitionOf("<< >>");
    EXPECT_TRUE(empty.isOk());
    EXPECT_EQ(empty.getType(), transitionReplace);
    EXPECT_EQ(empty.getDuration(), 1.0);
    EXPECT_EQ(empty.getAlignment(), 0);
    EXPECT_EQ(empty.getDirection(), 0);
    EXPECT_EQ(empty.getAngle(), 0);
    EXPECT_EQ(empty.getScale(), 1.0);
    EXPECT_FALSE(empty.isRectangular());

    EXPECT_FALSE(PageTransition(nullptr).isOk());
    NavDoc nav;
    auto doc = nav.open();
    Object trans = doc->getPage(1)->getTrans();
    PageTransition none(&trans);
    EXPECT_FALSE(none.isOk());
    // A transition that is not ok still has to answer with the default values.
    EXPECT_EQ(none.getDuration(), 1.0);
}

TEST(PageTransitionTest, Entries)
{
    struct Case
    {
        const char *text;
        int type;
        double duration;
        int alignment;
        int direction;
        int angle;
        double scale;
        bool rectangular;
    };
    // An entry of the wrong type or with an unknown name falls back by itself without spoiling its
    // neighbours or isOk(). In the third row /split has the wrong case, so the type stays replace,
    // while /Dm /V and /M /O still give 1 and 1. In the sixth, 45.5 is no integer and 1 is no
    // boolean, so angle and rectangular keep 0 and false.
    const Case cases[] = {
        { "<< /S /Fade /D 2 >>", transitionFade, 2.0, 0, 0, 0, 1.0, false },
        { "<< /S (Split) >>", transitionReplace, 1.0, 0, 0, 0, 1.0, false },
        { "<< /S /split /Dm /V /M /O >>", transitionReplace, 1.0, 1, 1, 0, 1.0, false },
        { "<< /S /Fly /Di 90 /SS 0.5 /B true >>", transitionFly, 1.0, 0, 0, 90, 0.5, true },
        { "<< /S /Glitter /Di /None /D 0.25 >>", transitionGlitter, 0.25, 0, 0, 0, 1.0, false },
        { "<< /Di 45.5 /B 1 /Dm /X >>", transitionReplace, 1.0, 0, 0, 0, 1.0, false },
        { "<< /S /Uncover /D (3) >>", transitionUncover, 1.0, 0, 0, 0, 1.0, false },
    };
    for (const Case &c : cases) {
        PageTransition t = transitionOf(c.text);
        EXPECT_TRUE(t.isOk()) << c.text;
        EXPECT_EQ(t.getType(), c.type) << c.text;
        EXPECT_EQ(t.getDuration(), c.duration) << c.text;
        EXPECT_EQ(t.getAlignment(), c.alignment) << c.text;
        EXPECT_EQ(t.getDirection(), c.direction) << c.text;
        EXPECT_EQ(t.getAngle(), c.angle) << c.text;
        EXPECT_EQ(t.getScale(), c.scale) << c.text;
        EXPECT_EQ(t.isRectangular(), c.rectangular) << c.text;
    }
}

} // namespace
