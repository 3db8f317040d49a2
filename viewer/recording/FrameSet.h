#pragma once

#include "FrameCursor.h"
#include "GpsFix.h"

#include <cstdint>

// What one playback step delivers: each channel's frame (an H.264 access unit), the audio due with
// it, the time of the frames and, on a new second, its calendar fields and GPS fix.
struct FrameSet {
    static constexpr int kFrameSlotBytes = 1 << 20;
    static constexpr int kAudioSlotBytes = 64 << 10;

    int size[4]; // bytes of each channel's frame; 0 = none
    uint8_t data[4][kFrameSlotBytes];
    int audioSize; // 0 = none
    uint8_t audio[kAudioSlotBytes];
    int64_t second; // seconds since 1970 of the frames
    int millisecond;
    uint8_t hasGps;
    uint8_t newSecond;
    const GpsFix* gps;
    uint8_t year; // offset from 2000
    uint8_t month; // from 0
    uint8_t day;
    uint8_t hour;
    uint8_t minute;
    uint8_t sec;
    FrameCursor cursor;
};

// True when the set carries a frame of some channel; a set of audio alone carries none.
bool FrameSetHasPicture(const FrameSet& set);

// The one frame set of the player (UI thread only).
extern FrameSet g_frameSet;
