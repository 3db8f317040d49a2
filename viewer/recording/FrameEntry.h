#pragma once

#include <cstdint>

// One video frame of a channel file: its time from the recording's minute start, its kind (7 = key
// frame, otherwise the index flags byte) and where its data lies in the file.
struct FrameEntry {
    int timeMs = 0;
    uint8_t kind = 0;
    uint32_t size = 0;
    uint64_t fileOffset = 0;
};
