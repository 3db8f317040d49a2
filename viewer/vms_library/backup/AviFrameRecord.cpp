/*
 * Turns seconds since 1970 into calendar fields by moving the time onto the platform's 1601-based
 * file-time scale and converting it there, then sets clamped milliseconds.
 */
#include "AviFrameRecord.h"

win32::SYSTEMTIME AviCalendarFromTime(int64_t secondsSince1970, int milliseconds) {
    win32::SYSTEMTIME result;
    constexpr int64_t kSecondsBefore1970 =
        static_cast<int64_t>(win32::kFileTimeEpochOffset / win32::kFileTimeUnitsPerSecond);
    // Times before 1601 or beyond 2^40 seconds are turned away before the conversion, which keeps
    // the multiplication below within 64 bits.
    if (secondsSince1970 < -kSecondsBefore1970 || secondsSince1970 > (int64_t{1} << 40)) {
        return result;
    }
    const uint64_t units =
        static_cast<uint64_t>(secondsSince1970 + kSecondsBefore1970) * win32::kFileTimeUnitsPerSecond;
    if (!win32::FileTimeToSystemTime(win32::UInt64ToFileTime(units), &result)) {
        return win32::SYSTEMTIME{};
    }
    // Milliseconds are clamped to 0..999, so -5 becomes 0 and 1200 becomes 999.
    result.wMilliseconds = static_cast<uint16_t>(milliseconds < 0     ? 0
                                                 : milliseconds > 999 ? 999
                                                                      : milliseconds);
    return result;
}
