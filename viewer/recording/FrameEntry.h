#pragma once

#include <cstdint>

// One video frame of a channel file: its time from the recording's minute start, its kind (7 = key
// frame, otherwise the index flags byte) and where its data lies in the file. A card holds millions of
// these (1,800 a channel file), so the entry is packed into 12 bytes, less than the 16 of the idx1
// entry it comes from: a time is at most 255,999 ms (second byte 255, milliseconds 0-999) and fits 24
// signed bits; the data of a recording lies in its first 4 GiB (the index's offsets are 32-bit), so
// fileOffset and size are 32-bit.
struct FrameEntry {
    int timeMs : 24 = 0;
    uint8_t kind = 0;
    uint32_t size = 0;
    uint32_t fileOffset = 0;
};

static_assert(sizeof(FrameEntry) == 12, "FrameEntry is packed into 12 bytes");
