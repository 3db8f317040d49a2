#pragma once

#include "AudioEntry.h"
#include "FrameEntry.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// One recording start: the up to four channel files of one date, time and type.
struct RecFileInfo {
    static constexpr uint8_t kNoFile = 255;

    int64_t minuteStart = 0; // time of the recording's minute (second 0)
    int firstSecond = 0; // second of the file names; 0 when no channel has frames
    int lastSecond = 0; // second of the last key frame + 1
    uint8_t year = 0; // offset from 2000
    uint8_t month = 0; // from 0
    uint8_t day = 0;
    uint8_t hour = 0;
    uint8_t minute = 0;
    std::array<uint8_t, 4> typeCode{}; // per channel: RecordTypeCode of its file name
    std::array<uint8_t, 4> nameSecond{kNoFile, kNoFile, kNoFile, kNoFile};
    std::array<std::string, 4> path; // per channel: the file as the load found it
    std::vector<AudioEntry> audio; // from the channel-0 file only
    std::array<std::vector<FrameEntry>, 4> frames;
};
