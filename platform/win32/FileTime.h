#pragma once

#include <cstdint>

namespace win32 {

// 100-ns units since 1601-01-01 00:00 UTC.
struct FILETIME {
    uint32_t dwLowDateTime = 0;
    uint32_t dwHighDateTime = 0;
};

// Calendar fields (UTC; months and days from 1, day of week 0 = Sunday).
struct SYSTEMTIME {
    uint16_t wYear = 0;
    uint16_t wMonth = 0;
    uint16_t wDayOfWeek = 0;
    uint16_t wDay = 0;
    uint16_t wHour = 0;
    uint16_t wMinute = 0;
    uint16_t wSecond = 0;
    uint16_t wMilliseconds = 0;
};

constexpr uint64_t kFileTimeUnitsPerSecond = 10000000ULL;
// 1601-01-01 to 1970-01-01 in 100-ns units.
constexpr uint64_t kFileTimeEpochOffset = 116444736000000000ULL;

inline uint64_t FileTimeToUInt64(const FILETIME& ft) {
    return (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}
inline FILETIME UInt64ToFileTime(uint64_t v) {
    return FILETIME{static_cast<uint32_t>(v), static_cast<uint32_t>(v >> 32)};
}

// Both refuse fields outside the calendar (years 1601..30827, month 1..12, day within the month,
// hour < 24, minute and second < 60, milliseconds < 1000) and answer false, leaving *out unchanged.
// The day of week is ignored on input and filled in on output. Thread-safe (timegm / gmtime_r).
bool SystemTimeToFileTime(const SYSTEMTIME& st, FILETIME* out);
bool FileTimeToSystemTime(const FILETIME& ft, SYSTEMTIME* out);

} // namespace win32
