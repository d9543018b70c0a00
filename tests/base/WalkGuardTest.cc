#include <algorithm>

#include <gtest/gtest.h>

#include "base/WalkGuard.h"

namespace {

TEST(WalkGuardTest, RefusesReentryAndErasesOnExit)
{
    WalkSet<int> walk(10);
    {
        WalkGuard outer(walk, 7);
        ASSERT_TRUE(outer);
        EXPECT_TRUE(walk.contains(7));
        EXPECT_EQ(walk.depth(), 1);

        WalkGuard again(walk, 7);
        EXPECT_FALSE(again);
        EXPECT_TRUE(again.reentered());
        EXPECT_FALSE(again.tooDeep());
        EXPECT_EQ(walk.depth(), 1);

        WalkGuard other(walk, 8);
        EXPECT_TRUE(other);
        EXPECT_EQ(walk.depth(), 2);
    }
    // The refused guard's destructor must not have erased the outer key early;
    // after the scope nothing is left.
    EXPECT_FALSE(walk.contains(7));
    EXPECT_FALSE(walk.contains(8));
    EXPECT_EQ(walk.depth(), 0);

    // A node shared by two branches is walked at both places.
    for (int branch = 0; branch < 2; ++branch) {
        WalkGuard shared(walk, 7);
        EXPECT_TRUE(shared);
    }
}

TEST(WalkGuardTest, LimitsDepthForKeyedAndKeylessSteps)
{
    WalkSet<const void *> walk(3);
    int a = 0, b = 0, c = 0;
    WalkGuard first(walk, &a);
    WalkGuard direct(walk);
    WalkGuard third(walk, &b);
    ASSERT_TRUE(first && direct && third);
    EXPECT_EQ(walk.depth(), 3);

    WalkGuard fourth(walk, &c);
    EXPECT_FALSE(fourth);
    EXPECT_TRUE(fourth.tooDeep());
    EXPECT_FALSE(walk.contains(&c));
    WalkGuard fourthDirect(walk);
    EXPECT_TRUE(fourthDirect.tooDeep());
    EXPECT_EQ(walk.depth(), 3);
}

TEST(WalkGuardTest, LeaveEndsTheStepOnce)
{
    WalkSet<int> walk(2);
    WalkGuard guard(walk, 1);
    guard.leave();
    EXPECT_FALSE(walk.contains(1));
    EXPECT_EQ(walk.depth(), 0);
    {
        WalkGuard retry(walk, 1);
        EXPECT_TRUE(retry);
    }
    guard.leave();
    EXPECT_EQ(walk.depth(), 0);
}

int nest(WalkSet<int> &walk, int key, int *deepest)
{
    WalkGuard guard(walk, key);
    if (!guard) {
        return 0;
    }
    *deepest = std::max(*deepest, walk.depth());
    // Each node points to itself and to the next one: the self edge is refused
    // and the chain ends at the depth limit.
    return 1 + nest(walk, key, deepest) + nest(walk, key + 1, deepest);
}

TEST(WalkGuardTest, EndsACyclicChainAtTheDepthLimit)
{
    WalkSet<int> walk(5);
    int deepest = 0;
    EXPECT_EQ(nest(walk, 0, &deepest), 5);
    EXPECT_EQ(deepest, 5);
    EXPECT_EQ(walk.depth(), 0);
}

}
