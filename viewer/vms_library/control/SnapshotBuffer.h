#pragma once

#include <cstddef>
#include <cstdint>

// The host's snapshot buffer: height rows of width x bytes per pixel bytes without padding, the last
// picture row first.
class SnapshotBuffer {
public:
    // Bytes the picture needs in the host's buffer; 0 for an empty or negative size.
    static size_t RequiredBytes(int width, int height, int bytesPerPixel);

    // Copies a top-down picture (rows pitch bytes apart) into the buffer bottom-up. False, with the
    // buffer untouched, when there is no buffer or picture, or the picture does not fit the capacity.
    static bool CopyBottomUp(uint8_t* buffer, size_t capacity, const uint8_t* pixels, int pitch, int width,
                             int height, int bytesPerPixel);
};
