/*
 * Checks the base helpers for Base64 text, random numbers, timing, saturating number conversion
 * and overflow detection. Fixed inputs are compared with exact results, while random values and
 * elapsed times are held only to bounds or to each other. The tests share no fixture, and each
 * sets up the values it needs.
 */
#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/Base64.h"
#include "base/GooTimer.h"
#include "base/Numbers.h"
#include "base/Random.h"

namespace {

TEST(Base64Test, EncodesWithPadding)
{
    // One, two and three input bytes cover two, one and no padding characters. The last case
    // passes the length 3 explicitly, because a plain literal would end at its zero byte.
    const struct
    {
        std::string input;
        std::string expected;
    } cases[] = {
        { "", "" }, { "a", "YQ==" }, { "ab", "YWI=" }, { "abc", "YWJj" }, { "abcd", "YWJjZA==" }, { std::string("\xff\xfe\x00", 3), "//4A" },
    };
    for (const auto &c : cases) {
        EXPECT_EQ(gbase64Encode(c.input), c.expected);
    }
}

TEST(RandomTest, FillBytesLooksRandom)
{
    std::vector<unsigned char> first(64), second(64);
    randomFillBytes(first.data(), 64);
    randomFillBytes(second.data(), 64);
    EXPECT_NE(first, second);
    // 64 draws from 256 values give about 57 distinct ones on average, so 16 is a loose bound.
    std::set<unsigned char> distinct(first.begin(), first.end());
    EXPECT_GT(distinct.size(), 16u);
    // A null buffer must be accepted when the count is zero.
    randomFillBytes(nullptr, 0);
}

TEST(RandomTest, UnitDoublesStayInRange)
{
    double sum = 0;
    for (int i = 0; i < 10000; ++i) {
        const double value = randomUnitDouble();
        ASSERT_GE(value, 0.0);
        ASSERT_LT(value, 1.0);
        sum += value;
    }
    // The standard error of 10000 uniform draws is about 0.003, so 0.05 leaves a wide margin.
    EXPECT_NEAR(sum / 10000, 0.5, 0.05);
}

TEST(RandomTest, EachThreadHasItsOwnGenerator)
{
    // Sized before the threads start: each writes its own element, so no lock is needed.
    std::vector<double> values(4);
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&values, i] { values[i] = randomUnitDouble(); });
    }
    for (auto &thread : threads) {
        thread.join();
    }
    // The set drops duplicates, so two generators giving the same first value would make it
    // smaller.
    EXPECT_EQ(std::set<double>(values.begin(), values.end()).size(), values.size());
}

TEST(GooTimerTest, RunsUntilStopped)
{
    GooTimer timer;
    const double early = timer.getElapsed();
    EXPECT_GE(early, 0.0);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const double later = timer.getElapsed();
    EXPECT_GT(later, early);
    timer.stop();
    const double stopped = timer.getElapsed();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(timer.getElapsed(), stopped);
    timer.start();
    // Restarting must begin from zero again, not add to the stopped time, which includes the 20 ms
    // sleep.
    EXPECT_LT(timer.getElapsed(), stopped);
}

TEST(NumbersTest, SaturatingConversion)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(saturatingDoubleToInt(nan), 0);
    EXPECT_EQ(saturatingDoubleToInt(inf), INT_MAX);
    EXPECT_EQ(saturatingDoubleToInt(-inf), INT_MIN);
    EXPECT_EQ(saturatingDoubleToInt(1e10), INT_MAX);
    EXPECT_EQ(saturatingDoubleToInt(-1e10), INT_MIN);
    EXPECT_EQ(saturatingDoubleToInt(2.9), 2);
    EXPECT_EQ(saturatingDoubleToInt(-2.9), -2);
    EXPECT_EQ(saturatingDoubleToInt64(1e30), LLONG_MAX);
    EXPECT_EQ(saturatingDoubleToInt64(-1e30), LLONG_MIN);
    EXPECT_EQ(saturatingDoubleToInt64(nan), 0);
    EXPECT_EQ(saturatingDoubleToInt64(5e15), 5000000000000000LL);
}

TEST(NumbersTest, OverflowChecks)
{
    int result = 0;
    EXPECT_FALSE(addOverflows(1, 2, &result));
    EXPECT_EQ(result, 3);
    EXPECT_TRUE(addOverflows(INT_MAX, 1, &result));
    EXPECT_TRUE(subtractOverflows(INT_MIN, 1, &result));
    // The product is 2^32, whose low 32 bits are all zero, so a wrapped result would not look
    // suspicious.
    EXPECT_TRUE(multiplyOverflows(65536, 65536, &result));
    long long wide = 0;
    EXPECT_FALSE(multiplyOverflows(65536LL, 65536LL, &wide));
    EXPECT_EQ(wide, 4294967296LL);
}

} // namespace
