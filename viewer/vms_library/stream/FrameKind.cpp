/*
 * Classifies a payload as H.264 or MPEG-4 part 2 by its leading start code and sets *key. The two
 * public functions share that reading and differ only in how an H.264 packet's fifth byte marks a
 * key frame.
 */
#include "FrameKind.h"

namespace {

// Shared start-code reading; h264Key decides the key flag of an H.264 packet from its fifth byte.
template <class H264Key> int ClassifyPayload(const uint8_t* p, size_t size, int* key, H264Key h264Key) {
    if (p == nullptr || size < 5) {
        return kFrameKindUnknown;
    }
    if (p[0] != 0 || p[1] != 0) {
        return kFrameKindUnknown;
    }
    if (p[2] == 0 && p[3] == 1) {
        *key = h264Key(p[4]) ? 1 : 0;
        return kFrameKindH264;
    }
    if (p[2] == 1) {
        switch (p[3]) {
        case 0xB0:
            *key = 1;
            return kFrameKindMpeg4;
        case 0xB2:
        case 0xB3:
        case 0xB6:
            *key = 0;
            return kFrameKindMpeg4;
        default:
            break;
        }
    }
    return kFrameKindUnknown;
}

} // namespace

int GetFrameKind(const uint8_t* payload, size_t size, int* key) {
    return ClassifyPayload(payload, size, key, [](uint8_t b) {
        // The low five bits are the NAL unit type, so 0x67 gives 7 and 0x06 gives 6, and both
        // count as key.
        int nalType = b & 0x1F;
        return nalType == 7 || nalType == 6;
    });
}

int get_frame_kind(const uint8_t* payload, size_t size, int* key) {
    // Only this exact byte counts, so 0x27, also type 7, is not a key.
    return ClassifyPayload(payload, size, key, [](uint8_t b) { return b == 0x67; });
}
