#pragma once

#include <cstdint>

// Seconds since 1970 of a calendar time on the recorder's clock: the C library's local-time
// conversion with daylight-saving time off (the PC's time zone applies). yearOffset is from 2000,
// month0 from 0.
int64_t MakeTime(int yearOffset, int month0, int day, int hour, int minute, int second);

// MinuteKey of a minute: (((yearOffset x 12 + month0) x 32 + day) x 24 + hour) x 60 + minute.
int MinuteKeyOf(int yearOffset, int month0, int day, int hour, int minute);

// Days of a month for the frame reader's carries: February has 29 days when the year offset is
// divisible by 4 (true of every leap year from 2000 to 2099).
int MonthLength(int yearOffset, int month0);

// Carries a second outside 0-59 into minute, hour, day, month and year (and borrows backwards).
void NormalizeTime(int& hour, int& month0, int& day, int& yearOffset, int& minute, int& second);

// Compares (second, millisecond) with a frame's time, minuteStart + timeMs / 1000 seconds and
// timeMs mod 1000 milliseconds: -1, 0 or 1.
int CompareFrameTime(int timeMs, int64_t second, int millisecond, int64_t minuteStart);
