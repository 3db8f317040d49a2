#pragma once

#include <cstdint>

// One audio block of a recording's channel-0 file. timeMs is the time of the key frame before it;
// kNoKeyFrame marks blocks written before the file's first key frame. Like FrameEntry, 12 bytes: the
// block's data lies in the file's first 4 GiB.
struct AudioEntry {
    static constexpr int kNoKeyFrame = -1;

    int timeMs = 0;
    uint32_t size = 0;
    uint32_t fileOffset = 0;
};

static_assert(sizeof(AudioEntry) == 12, "AudioEntry is packed into 12 bytes");
