/*
 * Checks date strings in both directions: parsing text into fields or a time, and writing a time
 * as text. parse gathers the parser's outputs so that a whole result compares in one step, while
 * ScopedTimeZone fixes the local zone wherever the expected text depends on it.
 */
#include "base/DateInfo.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace {

// The member order is the order of the values in the braces of the expectations below.
struct Fields
{
    int year, month, day, hour, minute, second;
    char tz;
    int tzHours, tzMinutes;
    bool operator==(const Fields &) const = default;
};

// A refusal gives nullopt, so fields the parser may have filled before giving up are not compared.
std::optional<Fields> parse(const std::string &text)
{
    Fields f{};
    GooString date(text);
    if (!parseDateString(&date, &f.year, &f.month, &f.day, &f.hour, &f.minute, &f.second, &f.tz, &f.tzHours, &f.tzMinutes)) {
        return std::nullopt;
    }
    return f;
}

// Sets TZ for the lifetime of the object.
class ScopedTimeZone
{
public:
    explicit ScopedTimeZone(const char *zone)
    {
        const char *old = getenv("TZ");
        if (old) {
            // Copied, because the setenv below may invalidate the pointer from getenv.
            saved_ = old;
        }
        setenv("TZ", zone, 1);
        tzset();
    }
    // A TZ that was unset is removed again; an empty value would not mean the same to the C
    // library.
    ~ScopedTimeZone()
    {
        if (saved_) {
            setenv("TZ", saved_->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

private:
    std::optional<std::string> saved_;
};

// An offset east of UTC is subtracted: 1704164645 - 19800 = 1704144845.
TEST(DateTest, ParsesFullDate)
{
    EXPECT_EQ(parse("D:20240102030405+05'30'"), (Fields{2024, 1, 2, 3, 4, 5, '+', 5, 30}));
    GooString date("D:20240102030405+05'30'");
    // 2024-01-01 21:34:05 UTC
    EXPECT_EQ(dateStringToTime(&date), 1704144845);
}

// A western offset is added, 7200 seconds for two hours, and a date without a zone counts as UTC.
TEST(DateTest, ZoneDirections)
{
    GooString west("D:20240102030405-02'00'");
    GooString utc("D:20240102030405Z");
    GooString none("D:20240102030405");
    EXPECT_EQ(dateStringToTime(&west), 1704164645 + 7200);
    EXPECT_EQ(dateStringToTime(&utc), 1704164645);
    EXPECT_EQ(dateStringToTime(&none), 1704164645);
}

TEST(DateTest, MissingFieldsTakeDefaults)
{
    EXPECT_EQ(parse("D:2024"), (Fields{2024, 1, 1, 0, 0, 0, '\0', 0, 0}));
    EXPECT_EQ(parse("2024"), (Fields{2024, 1, 1, 0, 0, 0, '\0', 0, 0}));
    EXPECT_FALSE(parse("D"));
    EXPECT_FALSE(parse("D:"));
    EXPECT_FALSE(parse("D:abcd"));
    EXPECT_FALSE(parse(""));
    GooString bad("garbage");
    EXPECT_EQ(dateStringToTime(&bad), -1);
}

// Fifteen digits starting with 19 hold a three-digit count of years from 1900: 19 100 12 31 gives
// 2000. Thirteen digits are read the usual way, ending in a one-digit second, 9.
TEST(DateTest, ThreeDigitYearsAfter19)
{
    EXPECT_EQ(parse("D:191001231235959"), (Fields{2000, 12, 31, 23, 59, 59, '\0', 0, 0}));
    EXPECT_EQ(parse("D:1910012312359"), (Fields{1910, 1, 23, 12, 35, 9, '\0', 0, 0}));
    EXPECT_FALSE(parse("D:19A0012312359xx"));
    EXPECT_EQ(parse("D:1999"), (Fields{1999, 1, 1, 0, 0, 0, '\0', 0, 0}));
}

// Big-endian UTF-16: the byte order mark, then a zero byte before each ASCII character.
TEST(DateTest, Utf16DateParsesLikeAscii)
{
    std::string utf16("\xfe\xff", 2);
    for (char c : std::string("D:20240102030405Z")) {
        utf16.push_back('\0');
        utf16.push_back(c);
    }
    EXPECT_EQ(parse(utf16), parse("D:20240102030405Z"));
}

// POSIX zone strings count westward, so XXX-2 is two hours ahead of UTC.
TEST(DateTest, DateStringInEasternZone)
{
    ScopedTimeZone zone("XXX-2");
    const time_t t = 1704164645; // 2024-01-02 03:04:05 UTC
    std::unique_ptr<GooString> text = timeToDateString(&t);
    EXPECT_EQ(*text, "D:20240102050405+02'00'");
    EXPECT_EQ(text->size(), 23u);
    EXPECT_EQ(dateStringToTime(text.get()), t);
}

// Going back 3:30 from 03:04:05 crosses midnight, so the day changes too.
TEST(DateTest, DateStringInWesternZoneWithMinutes)
{
    ScopedTimeZone zone("XXX+3:30");
    const time_t t = 1704164645;
    EXPECT_EQ(*timeToDateString(&t), "D:20240101233405-03'30'");
}

TEST(DateTest, DateStringInUtcEndsWithZ)
{
    ScopedTimeZone zone("UTC0");
    const time_t t = 1704164645;
    EXPECT_EQ(*timeToDateString(&t), "D:20240102030405Z");
    EXPECT_FALSE(timeToDateString(nullptr)->empty());
}

TEST(DateTest, FormatsThatProduceNothingTerminate)
{
    const time_t t = 0;
    EXPECT_EQ(timeToStringWithFormat(&t, ""), "");
    EXPECT_EQ(timeToStringWithFormat(&t, "%%"), "%");
    {
        // A zone without a name: "%Z" expands to nothing, which strftime
        // reports as 0 at any buffer size.
        ScopedTimeZone zone("<>0");
        EXPECT_EQ(timeToStringWithFormat(&t, "%Z"), "");
    }
    std::string long_(500, 'x');
    EXPECT_EQ(timeToStringWithFormat(&t, long_.c_str()), long_);
}

} // namespace
