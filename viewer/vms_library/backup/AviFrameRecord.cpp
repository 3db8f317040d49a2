#include "AviFrameRecord.h"

#include <ctime>

AviCalendarTime AviCalendarFromTime(int64_t secondsSince1970, int milliseconds) {
    AviCalendarTime result;
    const time_t t = static_cast<time_t>(secondsSince1970);
    tm fields{};
    if (gmtime_r(&t, &fields) == nullptr) {
        return result;
    }
    result.year = fields.tm_year + 1900;
    result.month = fields.tm_mon + 1;
    result.dayOfWeek = fields.tm_wday;
    result.day = fields.tm_mday;
    result.hour = fields.tm_hour;
    result.minute = fields.tm_min;
    result.second = fields.tm_sec;
    result.milliseconds = milliseconds;
    return result;
}
