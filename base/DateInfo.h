#pragma once

#include <ctime>
#include <memory>
#include <string>

#include "base/Export.h"
#include "base/GooString.h"

// PDF dates: D:YYYYMMDDHHmmSSOHH'mm'.

// Parses a PDF date (PDFDocEncoding or UTF-16 text, "D:" optional). Fields
// that are absent keep their defaults (month and day 1, time 0, no zone:
// tz NUL). True when at least the year could be read.
VELDRIN_EXPORT bool parseDateString(const GooString *date, int *year, int *month, int *day, int *hour, int *minute, int *second, char *tz, int *tzHours,
                                    int *tzMinutes);

// Seconds since 1970-01-01 UTC, or -1 when the text does not parse or the
// time cannot be represented.
VELDRIN_EXPORT time_t dateStringToTime(const GooString *date);

// The time (now when null) in local time, formatted by strftime after the
// first "%z" of the format was replaced by the PDF zone ("+HH'mm'", "-HH'mm'"
// or "Z").
VELDRIN_EXPORT std::string timeToStringWithFormat(const time_t *time, const char *format);

// timeToStringWithFormat of "D:%Y%m%d%H%M%S%z".
VELDRIN_EXPORT std::unique_ptr<GooString> timeToDateString(const time_t *time);
