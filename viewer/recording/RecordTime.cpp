#include "RecordTime.h"

#include <ctime>

int64_t MakeTime(int yearOffset, int month0, int day, int hour, int minute, int second) {
    struct tm t{};
    t.tm_year = yearOffset + 100;
    t.tm_mon = month0;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    t.tm_isdst = 0;
    return static_cast<int64_t>(mktime(&t));
}

int MinuteKeyOf(int yearOffset, int month0, int day, int hour, int minute) {
    return (((yearOffset * 12 + month0) * 32 + day) * 24 + hour) * 60 + minute;
}

int MonthLength(int yearOffset, int month0) {
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month0 < 0 || month0 > 11) {
        return 31;
    }
    if (month0 == 1 && yearOffset % 4 == 0) {
        return 29;
    }
    return kDays[month0];
}

namespace {

// Floor division that also works for negative values.
int FloorDiv(int value, int divisor) {
    int q = value / divisor;
    if (value % divisor != 0 && value < 0) {
        --q;
    }
    return q;
}

} // namespace

void NormalizeTime(int& hour, int& month0, int& day, int& yearOffset, int& minute, int& second) {
    // The player moves by at most a few seconds or minutes, but every carry is taken so that no field
    // leaves its range whatever the step.
    int carry = FloorDiv(second, 60);
    second -= carry * 60;
    minute += carry;
    carry = FloorDiv(minute, 60);
    minute -= carry * 60;
    hour += carry;
    carry = FloorDiv(hour, 24);
    hour -= carry * 24;
    day += carry;
    carry = FloorDiv(month0, 12);
    month0 -= carry * 12;
    yearOffset += carry;
    // Days move month by month; the bound keeps a wild value from spinning.
    for (int guard = 0; guard < 2400 && day > MonthLength(yearOffset, month0); ++guard) {
        day -= MonthLength(yearOffset, month0);
        if (++month0 == 12) {
            month0 = 0;
            ++yearOffset;
        }
    }
    for (int guard = 0; guard < 2400 && day < 1; ++guard) {
        if (--month0 < 0) {
            month0 = 11;
            --yearOffset;
        }
        day += MonthLength(yearOffset, month0);
    }
}

int CompareFrameTime(int timeMs, int64_t second, int millisecond, int64_t minuteStart) {
    const int64_t frameSecond = minuteStart + timeMs / 1000;
    const int frameMs = timeMs % 1000;
    if (second != frameSecond) {
        return second < frameSecond ? -1 : 1;
    }
    if (millisecond != frameMs) {
        return millisecond < frameMs ? -1 : 1;
    }
    return 0;
}
