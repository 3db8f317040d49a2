#pragma once

#include <cstddef>
#include <cstdint>

// Packet kinds of the start of a payload.
enum FrameKind : int {
    kFrameKindUnknown = -1, // not a start code we know (also a payload shorter than 5 bytes)
    kFrameKindMpeg4 = 0,    // MPEG-4 part 2 (00 00 01 B0/B2/B3/B6)
    kFrameKindH264 = 2,     // H.264 with a four-byte start code (00 00 00 01)
};

// The test the site buffers use: an H.264 packet is a key frame when its first NAL unit is a sequence
// parameter set (type 7) or supplemental information (type 6). *key is left alone for an unknown
// kind, so the caller presets it.
int GetFrameKind(const uint8_t* payload, size_t size, int* key);

// The backup's sister test: an H.264 packet is a key frame only when byte 4 is exactly 0x67.
int get_frame_kind(const uint8_t* payload, size_t size, int* key);
