// One queued packet of a backup channel: what the host said about it, and (in a slot) its bytes.
#pragma once

#include "platform/win32/FileTime.h"

#include <cstdint>
#include <vector>

// Calendar fields of a time in seconds since 1970 taken as UTC (the backup applies no time-zone shift),
// with the packet's milliseconds; all zero for a time before 1601.
win32::SYSTEMTIME AviCalendarFromTime(int64_t secondsSince1970, int milliseconds);

// Header of a FIFO record; the payload follows it directly in the FIFO.
struct AviFrameRecord {
    int32_t audio = 0;
    int32_t channel = 0;
    int64_t time = 0; // seconds since 1970
    int32_t key = 0;
    int32_t size = 0; // payload bytes
    win32::SYSTEMTIME calendar;
};

// A record with room for its payload. data holds at least record.size bytes.
struct AviFrameSlot {
    AviFrameRecord record;
    std::vector<uint8_t> data;
};
