#pragma once

#include "GSensorSample.h"
#include "GpsFix.h"

#include <array>
#include <cstdint>
#include <memory>

// One indexed hour: the recordings that start in each of its minutes and the per-second G-sensor and
// GPS slots that the hour's log.txt fills (slot = minute x 60 + second).
struct HourData {
    uint8_t firstMinute = 60; // lowest minute with recordings; 60 = none
    uint8_t lastMinute = 0;
    std::array<int, 60> firstFile{}; // per minute: file index of its first recording
    std::array<int, 60> fileCount{}; // per minute: recordings that start in it

    uint8_t gpsFirstMinute = 60;
    uint8_t gpsLastMinute = 0;
    std::array<std::unique_ptr<GpsFix>, 3600> gps;

    uint8_t gFirstMinute = 60;
    uint8_t gLastMinute = 0;
    std::array<std::unique_ptr<GSensorSample>, 3600> gsensor;

    int ordinal = 0; // 1-based position in the hour list; 0 until a load numbers it
    uint8_t logLoaded = 0;
};
