// Calendar helpers of the loaders and the log parser.
#pragma once

#include <cstdint>

// Calendar fields as the viewer passes them around; which month base applies is said at each use.
struct CalendarRecord {
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
};

// Days of a month. month counts from 0; a year below 100 is taken in the current century (the
// current local year rounded down to a hundred, added). Gregorian leap years.
int DaysInMonth(const CalendarRecord& date);
// The same with the current year given (for a fixed "now").
int DaysInMonth(const CalendarRecord& date, int currentYear);

// Splits a number yymmddhhmmss into its fields (month 1-12 as written). Each field is the number's
// two digits at that place, 0-99; a negative number is taken by its magnitude.
void SplitTimestamp(int64_t timestamp, CalendarRecord& out);
