// The backup's packet-kind test: which codec a packet belongs to and whether it starts a key frame.
#pragma once

#include <cstddef>
#include <cstdint>

namespace avibackup {

constexpr int kKindMpeg4 = 0;
constexpr int kKindH264 = 2;
constexpr int kKindUnknown = -1;

// 00 00 00 01: H.264, a key frame only when the first NAL byte is exactly 0x67 (an SPS with reference
// indication 3, as encoders put before every IDR picture). 00 00 01 B0: MPEG-4 visual object sequence,
// a key frame; 00 00 01 B2/B3/B6: MPEG-4, not a key frame. Anything else: unknown, key left as preset.
// Reads at most the first 5 bytes, and never past length.
inline int get_frame_kind(const uint8_t* data, size_t length, int& key) {
    if (data == nullptr || length < 4 || data[0] != 0 || data[1] != 0) {
        return kKindUnknown;
    }
    if (data[2] == 0 && data[3] == 1) {
        key = (length > 4 && data[4] == 0x67) ? 1 : 0;
        return kKindH264;
    }
    if (data[2] == 1) {
        switch (data[3]) {
        case 0xB0:
            key = 1;
            return kKindMpeg4;
        case 0xB2:
        case 0xB3:
        case 0xB6:
            key = 0;
            return kKindMpeg4;
        default:
            break;
        }
    }
    return kKindUnknown;
}

} // namespace avibackup
