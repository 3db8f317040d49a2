#pragma once

#include <cstdint>

// One audio block of a recording's channel-0 file. timeMs is the time of the key frame before it;
// kNoKeyFrame marks blocks written before the file's first key frame.
struct AudioEntry {
    static constexpr int kNoKeyFrame = -1;

    int timeMs = 0;
    uint32_t size = 0;
    uint64_t fileOffset = 0;
};
