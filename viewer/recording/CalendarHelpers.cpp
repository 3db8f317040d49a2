/*
 * Calendar arithmetic for the loaders: month lengths, where a two-digit year is widened by the
 * local clock's century, and the split of yymmddhhmmss numbers into fields.
 */
#include "CalendarHelpers.h"

#include <ctime>

int DaysInMonth(const CalendarRecord& date, int currentYear) {
    int year = date.year;
    if (year < 100)
        year += currentYear / 100 * 100;
    // month counts from 0, so case 1 is February and 3, 5, 8 and 10 are April, June, September and
    // November.
    switch (date.month) {
    case 1: {
        const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
        return leap ? 29 : 28;
    }
    case 3:
    case 5:
    case 8:
    case 10:
        return 30;
    default:
        return 31;
    }
}

int DaysInMonth(const CalendarRecord& date) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // localtime_r fills the caller's tm rather than a shared static one.
    localtime_r(&now, &local);
    return DaysInMonth(date, local.tm_year + 1900);
}

void SplitTimestamp(int64_t timestamp, CalendarRecord& out) {
    // Work on the magnitude (unsigned, so INT64_MIN too) so that every field is 0-99.
    const uint64_t t =
        timestamp < 0 ? 0 - static_cast<uint64_t>(timestamp) : static_cast<uint64_t>(timestamp);
    // Example: 240315143005 gives year 24, month 3, day 15, hour 14, minute 30, second 5.
    out.year = static_cast<int>(t / 10000000000ULL % 100);
    out.month = static_cast<int>(t / 100000000ULL % 100);
    out.day = static_cast<int>(t / 1000000ULL % 100);
    out.hour = static_cast<int>(t / 10000ULL % 100);
    out.minute = static_cast<int>(t / 100ULL % 100);
    out.second = static_cast<int>(t % 100);
}
