#pragma once

#include <cstdint>
#include <memory>

// One site's byte buffer: packet records (header + payload), oldest first, without gaps, between
// readOffset and writeOffset. Guarded by its site lock (StreamInput).
struct StreamBuffer {
    static constexpr int kCapacityBytes = 1572864;

    int readOffset = 0;
    int writeOffset = 0;
    std::unique_ptr<uint8_t[]> data; // null until the first video packet of the site

    int PendingBytes() const { return writeOffset - readOffset; }
};
