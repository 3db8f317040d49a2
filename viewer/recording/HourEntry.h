#pragma once

#include <cstdint>

struct HourData;

// An element of the index's hour list (calendar order); its position is the hour part of a
// TimelineSecond.
struct HourEntry {
    uint8_t year = 0; // offset from 2000
    uint8_t month = 0; // from 0
    uint8_t day = 0;
    uint8_t hour = 0;
    HourData* data = nullptr; // owned by the DataCtrl calendar
};
