/*
 * Tests two calendar helpers: DaysInMonth, which places a two-digit year in the century of a
 * reference year before applying leap rules, and SplitTimestamp, which cuts a yymmddhhmmss number
 * into the six fields of a CalendarRecord. SplitTimestamp checks no ranges and drops the sign.
 */
#include "viewer/recording/CalendarHelpers.h"

#include <gtest/gtest.h>

#include <ctime>

namespace {

TEST(CalendarHelpers, DaysInMonth) {
    struct Case {
        // month0 is zero-based, so 1 is February; currentYear only chooses the century for years
        // below 100.
        int year, month0, currentYear, days;
    };
    // Worked: year 0 with 2016 reads as 2000, which is divisible by 400, giving 29; with 2123 it
    // reads as 2100, giving 28. Years 2000 and 2100 are taken as full years.
    const Case cases[] = {
        {0, 1, 2016, 29},  {16, 1, 2016, 29}, {17, 1, 2016, 28},  {2100, 1, 2016, 28}, {2000, 1, 2016, 29},
        {0, 1, 2123, 28},  {99, 1, 2016, 28}, {96, 1, 2016, 29},  {16, 0, 2016, 31},   {16, 2, 2016, 31},
        {16, 3, 2016, 30}, {16, 4, 2016, 31}, {16, 5, 2016, 30},  {16, 6, 2016, 31},   {16, 7, 2016, 31},
        {16, 8, 2016, 30}, {16, 9, 2016, 31}, {16, 10, 2016, 30}, {16, 11, 2016, 31},
    };
    for (const Case& c : cases) {
        CalendarRecord date;
        date.year = c.year;
        date.month = c.month0;
        EXPECT_EQ(DaysInMonth(date, c.currentYear), c.days) << c.year << "-" << c.month0;
    }
    // With the real clock, a two-digit year lands in this century.
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // E.g. tm_year 124 is 2024, so century is 2000; year 0 then means the century year, which is
    // leap only if divisible by 400.
    const int century = (local.tm_year + 1900) / 100 * 100;
    CalendarRecord feb;
    feb.month = 1;
    feb.year = 0;
    const bool leap = century % 400 == 0;
    // The one-argument overload takes its century from the clock.
    EXPECT_EQ(DaysInMonth(feb), leap ? 29 : 28);
}

TEST(CalendarHelpers, SplitTimestampReadsEveryTwelveDigitField) {
    struct Case {
        int64_t stamp;
        CalendarRecord want;
    };
    // INT64_MIN: only the last twelve digits of its magnitude 9223372036854775808 are read,
    // 036854775808, giving month 68 and hour 77 unchecked.
    const Case cases[] = {
        {160315120510LL, {16, 3, 15, 12, 5, 10}},   {491231235959LL, {49, 12, 31, 23, 59, 59}},
        {999999999999LL, {99, 99, 99, 99, 99, 99}}, {-160315120510LL, {16, 3, 15, 12, 5, 10}},
        {INT64_MIN, {3, 68, 54, 77, 58, 8}},        {5, {0, 0, 0, 0, 0, 5}},
    };
    for (const Case& c : cases) {
        CalendarRecord got;
        SplitTimestamp(c.stamp, got);
        EXPECT_EQ(got.year, c.want.year) << c.stamp;
        EXPECT_EQ(got.month, c.want.month) << c.stamp;
        EXPECT_EQ(got.day, c.want.day) << c.stamp;
        EXPECT_EQ(got.hour, c.want.hour) << c.stamp;
        EXPECT_EQ(got.minute, c.want.minute) << c.stamp;
        EXPECT_EQ(got.second, c.want.second) << c.stamp;
    }
}

} // namespace
