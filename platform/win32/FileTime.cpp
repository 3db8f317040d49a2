/*
 * Converts between calendar fields and 100-ns counts since 1601 by way of Unix seconds. Each
 * direction shifts between the two epochs by a whole-second offset and leaves the calendar work to
 * timegm or gmtime_r, carrying milliseconds separately.
 */
#include "FileTime.h"

#include <ctime>

namespace win32 {

namespace {

// The header's offset in whole seconds, 11644473600; it divides evenly, so no fraction is lost.
constexpr int64_t kEpochOffsetSeconds = static_cast<int64_t>(kFileTimeEpochOffset / kFileTimeUnitsPerSecond);

bool IsLeap(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int year, int month) {
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

} // namespace

bool SystemTimeToFileTime(const SYSTEMTIME& st, FILETIME* out) {
    // The month is checked before DaysInMonth runs, so its table index stays within 0..11;
    // February 29 passes only in leap years.
    if (out == nullptr || st.wYear < 1601 || st.wYear > 30827 || st.wMonth < 1 || st.wMonth > 12 ||
        st.wDay < 1 || st.wDay > DaysInMonth(st.wYear, st.wMonth) || st.wHour > 23 || st.wMinute > 59 ||
        st.wSecond > 59 || st.wMilliseconds > 999) {
        return false;
    }
    std::tm tm{};
    tm.tm_year = st.wYear - 1900;
    tm.tm_mon = st.wMonth - 1;
    tm.tm_mday = st.wDay;
    tm.tm_hour = st.wHour;
    tm.tm_min = st.wMinute;
    tm.tm_sec = st.wSecond;
    const int64_t unixSeconds = timegm(&tm);
    // For 1970-01-01 00:00:00.500, unixSeconds is 0, giving 11644473600 * 10000000 + 500 * 10000 =
    // 116444736005000000.
    const uint64_t units =
        static_cast<uint64_t>(unixSeconds + kEpochOffsetSeconds) * kFileTimeUnitsPerSecond +
        static_cast<uint64_t>(st.wMilliseconds) * 10000ULL;
    *out = UInt64ToFileTime(units);
    return true;
}

bool FileTimeToSystemTime(const FILETIME& ft, SYSTEMTIME* out) {
    const uint64_t units = FileTimeToUInt64(ft);
    // Counts with the top bit set are refused before the signed cast below.
    if (out == nullptr || units >= 0x8000000000000000ULL) {
        return false;
    }
    const auto seconds = static_cast<int64_t>(units / kFileTimeUnitsPerSecond);
    const time_t unixSeconds = static_cast<time_t>(seconds - kEpochOffsetSeconds);
    std::tm tm{};
    if (gmtime_r(&unixSeconds, &tm) == nullptr || tm.tm_year + 1900 > 30827) {
        return false;
    }
    out->wYear = static_cast<uint16_t>(tm.tm_year + 1900);
    out->wMonth = static_cast<uint16_t>(tm.tm_mon + 1);
    out->wDayOfWeek = static_cast<uint16_t>(tm.tm_wday);
    out->wDay = static_cast<uint16_t>(tm.tm_mday);
    out->wHour = static_cast<uint16_t>(tm.tm_hour);
    out->wMinute = static_cast<uint16_t>(tm.tm_min);
    out->wSecond = static_cast<uint16_t>(tm.tm_sec);
    // Sub-second units are truncated to whole milliseconds: a remainder of 5009999 gives 500.
    out->wMilliseconds = static_cast<uint16_t>((units % kFileTimeUnitsPerSecond) / 10000ULL);
    return true;
}

} // namespace win32
