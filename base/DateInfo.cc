/*
 * Converts between PDF date text and time_t in both directions. For reading, parseDateString
 * splits the text into fields and dateStringToTime turns them into UTC seconds by taking out the
 * zone offset. For writing, the local time and its zone offset are worked out first and strftime
 * does the rest. No state is kept between calls.
 */
#include "base/DateInfo.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/UTF.h"

bool parseDateString(const GooString *date, int *year, int *month, int *day, int *hour, int *minute, int *second, char *tz, int *tzHours, int *tzMinutes)
{
    if (!date) {
        return false;
    }
    std::string text;
    for (Unicode c : TextStringToUCS4(*date)) {
        if (c < 128) {
            text.push_back(static_cast<char>(c));
        }
    }
    if (text.size() <= 1) {
        return false;
    }
    if (text.compare(0, 2, "D:") == 0) {
        text.erase(0, 2);
    }

    *month = 1;
    *day = 1;
    *hour = 0;
    *minute = 0;
    *second = 0;
    *tz = '\0';
    *tzHours = 0;
    *tzMinutes = 0;
    // sscanf stops at the first field that does not match, so later fields keep the defaults set
    // above. In "+05'30'" the %*c skips the apostrophe between hours and minutes.
    if (sscanf(text.c_str(), "%4d%2d%2d%2d%2d%2d%c%2d%*c%2d", year, month, day, hour, minute, second, tz, tzHours, tzMinutes) <= 0) {
        return false;
    }
    if (*year > 1929) {
        return true;
    }
    if (text.size() < 15) {
        return *year > 0;
    }
    // Some software wrote the years since 1900 as three digits after "19"
    // (19100 for 2000).
    int century;
    int years;
    *tz = '\0';
    *tzHours = 0;
    *tzMinutes = 0;
    // For "191000101120000" the first attempt read the year 1910. Here 19 and 100 give 19 * 100 +
    // 100 = 2000, followed by 1 January, 12:00:00.
    if (sscanf(text.c_str(), "%2d%3d%2d%2d%2d%2d%2d", &century, &years, month, day, hour, minute, second) != 7) {
        return false;
    }
    *year = century * 100 + years;
    return *year > 0;
}

time_t dateStringToTime(const GooString *date)
{
    int year, month, day, hour, minute, second, tzHours, tzMinutes;
    char tz;
    if (!parseDateString(date, &year, &month, &day, &hour, &minute, &second, &tz, &tzHours, &tzMinutes)) {
        return -1;
    }
    struct tm tm = {};
    tm.tm_sec = second;
    tm.tm_min = minute;
    tm.tm_hour = hour;
    tm.tm_mday = day;
    tm.tm_mon = month - 1;
    tm.tm_year = year - 1900;
    tm.tm_isdst = -1;
    time_t time = timegm(&tm);
    if (time == static_cast<time_t>(-1)) {
        return -1;
    }
    // The fields were converted as if they were UTC. A zone of "+02'00'" is ahead of UTC, so 7200
    // seconds are subtracted and 12:00 becomes 10:00 UTC.
    const time_t offset = (static_cast<time_t>(tzHours) * 60 + tzMinutes) * 60;
    return tz == '-' ? time + offset : time - offset;
}

std::string timeToStringWithFormat(const time_t *time, const char *format)
{
    const time_t t = time ? *time : ::time(nullptr);
    struct tm local;
    localtime_r(&t, &local);
    // timegm may rewrite the structure it is given, so it works on a copy and strftime later sees
    // the local time untouched. Reading local time as UTC and subtracting t leaves the zone
    // offset, such as 19800 for "+05'30'".
    struct tm copy = local;
    const long long offset = static_cast<long long>(timegm(&copy)) - t;

    char zone[32];
    if (offset > 0) {
        snprintf(zone, sizeof(zone), "+%02lld'%02lld'", offset / 3600, (offset % 3600) / 60);
    } else if (offset < 0) {
        snprintf(zone, sizeof(zone), "-%02lld'%02lld'", -offset / 3600, (-offset % 3600) / 60);
    } else {
        snprintf(zone, sizeof(zone), "Z");
    }

    std::string fmt(format ? format : "");
    if (fmt.empty()) {
        return {};
    }
    if (fmt.size() >= 2) {
        // This has to happen before strftime runs, which would write the zone without apostrophes.
        const size_t z = fmt.find("%z");
        if (z != std::string::npos) {
            fmt.replace(z, 2, zone);
        }
    }

    // strftime answers 0 both for a buffer that is too small and for a format
    // whose result is empty (such as "%p" in some locales), so the buffer
    // stops growing at a size no conversion can need.
    const size_t limit = 256 * (fmt.size() + 1);
    std::vector<char> buffer(50);
    for (;;) {
        const size_t length = strftime(buffer.data(), buffer.size(), fmt.c_str(), &local);
        if (length > 0 || buffer.size() >= limit) {
            return std::string(buffer.data(), length);
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::unique_ptr<GooString> timeToDateString(const time_t *time)
{
    return std::make_unique<GooString>(timeToStringWithFormat(time, "D:%Y%m%d%H%M%S%z"));
}
