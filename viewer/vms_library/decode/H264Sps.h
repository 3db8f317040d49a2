#pragma once

#include <cstddef>
#include <cstdint>

// Reading a stream's picture size from its H.264 sequence parameter set (SPS). Used by the decode
// threads (a new decoder when the size changes) and by the backup (the size of its files).
// Nothing here reads past the bytes it is given.

struct SpsWork {
    static constexpr size_t kRbspCapacity = 128;
    int nalRefIdc = 0;
    int nalUnitType = 0;
    size_t rbspLength = 0;
    uint8_t rbsp[kRbspCapacity] = {};
};

// Splits the NAL header byte off and copies the rest into work.rbsp without its emulation-prevention
// bytes (00 00 03 -> 00 00, unless the 03 sits in the last three bytes). Keeps at most kRbspCapacity
// bytes. -> 0.
int h264_nal_unescape(SpsWork& work, const uint8_t* nal, size_t length);

// Parses the SPS in work.rbsp: 0 with the size in pixels (the coded size: a 1080-line stream reports
// 1088), 0 with the outputs untouched when the NAL is not an SPS, -1 when it is malformed.
int h264_parse_sps(SpsWork& work, int* width, int* height);

// The size of the SPS at the start of a packet (00 00 00 01, NAL type 7) up to the next PPS start
// code (00 00 00 01, NAL type 8) within the first 128 bytes: 0 with the size (0 x 0 when the SPS
// does not parse), -1 when the packet does not start that way.
int h264_get_resolution(SpsWork& work, const uint8_t* packet, size_t length, int* width, int* height);

// Offset of the first 00 00 00 01 start code of a NAL of the given type at offsets 0..lastOffset
// (within length), or -1.
int FindStartCode(const uint8_t* packet, size_t length, int nalType, int lastOffset);
