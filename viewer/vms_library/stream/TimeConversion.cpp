/*
 * Converts between seconds since 1970 and the FILETIME and SYSTEMTIME forms. It shifts the
 * FILETIME count by the 1970 epoch offset and scales it by the units per second. The SYSTEMTIME
 * paths always go through FILETIME.
 */
#include "TimeConversion.h"

using win32::FILETIME;
using win32::kFileTimeEpochOffset;
using win32::kFileTimeUnitsPerSecond;
using win32::SYSTEMTIME;

int32_t filetime_to_time(const FILETIME& ft) {
    const auto units = static_cast<int64_t>(win32::FileTimeToUInt64(ft));
    // The arithmetic is signed, so a FILETIME before 1970 gives negative seconds, truncated toward
    // zero, then narrowed to 32 bits.
    return static_cast<int32_t>((units - static_cast<int64_t>(kFileTimeEpochOffset)) /
                                static_cast<int64_t>(kFileTimeUnitsPerSecond));
}

int32_t systemtime_to_time(const SYSTEMTIME& st) {
    FILETIME ft;
    if (!win32::SystemTimeToFileTime(st, &ft)) {
        // The same 0 is returned for a calendar time that fails to convert and for exactly
        // 1970-01-01 00:00:00.
        return 0;
    }
    return filetime_to_time(ft);
}

int64_t systemtime_to_time64(const SYSTEMTIME& st) {
    FILETIME ft;
    if (!win32::SystemTimeToFileTime(st, &ft)) {
        return 0;
    }
    // The division is unsigned: a date before 1970 gives a large value, never a negative one.
    return static_cast<int64_t>((win32::FileTimeToUInt64(ft) - kFileTimeEpochOffset) /
                                kFileTimeUnitsPerSecond);
}

FILETIME time_to_filetime(int32_t seconds) {
    // Widening to 64 bits before multiplying keeps the product from overflowing 32 bits for any
    // int32 seconds value.
    const int64_t units = static_cast<int64_t>(seconds) * static_cast<int64_t>(kFileTimeUnitsPerSecond) +
                          static_cast<int64_t>(kFileTimeEpochOffset);
    return win32::UInt64ToFileTime(static_cast<uint64_t>(units));
}

SYSTEMTIME time_to_systemtime(int32_t seconds) {
    SYSTEMTIME st;
    win32::FileTimeToSystemTime(time_to_filetime(seconds), &st);
    return st;
}
