#pragma once

#include <cstdint>

// The access unit that blanks a channel: a black 352 x 240 key picture (sequence and picture
// parameter sets, SEI and an IDR slice). Its first NAL header byte is 0x67.
inline constexpr int kBlankH264FrameSize = 528;
extern const uint8_t kBlankH264Frame[kBlankH264FrameSize];
