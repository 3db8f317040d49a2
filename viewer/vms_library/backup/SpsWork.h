// Picture size from an H.264 sequence parameter set, as the backup manager (and the decode threads)
// read it from the first key frame of a stream.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// One sequence parameter set with its emulation-prevention bytes removed.
struct SpsWork {
    // An SPS of a key packet is searched up to offset 128, so it never needs more than this.
    static constexpr size_t kRbspCapacity = 256;
    int nalRefIdc = 0;
    int nalType = 0;
    size_t rbspLength = 0;
    std::array<uint8_t, kRbspCapacity> rbsp{};
};

// Splits off the NAL header and copies the payload without its 00 00 03 escapes (at most
// kRbspCapacity bytes are kept). Answers 0.
int h264_nal_unescape(SpsWork& work, const uint8_t* nal, size_t length);

// Reads the coded size (macroblocks × 16; a 1080-line stream gives 1088). 0 with the size; 0 with the
// outputs untouched when the NAL unit is not an SPS; -1 for an SPS it cannot read.
int h264_parse_sps(const SpsWork& work, int& width, int& height);

// The size of the stream of a key packet: the packet must start 00 00 00 01 with an SPS, and the PPS
// start code must follow within its first 129 bytes. 0 with the size (0 × 0 when the SPS did not
// parse), or -1. Never reads past length.
int h264_get_resolution(SpsWork& work, const uint8_t* packet, size_t length, int& width, int& height);
