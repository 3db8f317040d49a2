#pragma once

#include "platform/win32/FileTime.h"

#include <cstdint>

// Conversions between seconds since 1970 and calendar time, all in UTC: the control never applies
// the PC's time zone to the times it is given.
int32_t filetime_to_time(const win32::FILETIME& ft);
// Fields outside the calendar answer 0.
int32_t systemtime_to_time(const win32::SYSTEMTIME& st);
int64_t systemtime_to_time64(const win32::SYSTEMTIME& st);
win32::FILETIME time_to_filetime(int32_t seconds);
win32::SYSTEMTIME time_to_systemtime(int32_t seconds);
