/*
 * Sizes and fills the host's snapshot buffer. RequiredBytes gives width × height × bytes per
 * pixel, and CopyBottomUp uses that number both to check the capacity and to derive the length of
 * one row. It then writes each source row, pitch bytes apart, into the mirrored row of the buffer.
 */
#include "SnapshotBuffer.h"

#include <cstring>

size_t SnapshotBuffer::RequiredBytes(int width, int height, int bytesPerPixel) {
    if (width <= 0 || height <= 0 || bytesPerPixel <= 0) {
        return 0;
    }
    // Each factor is widened to size_t before multiplying, so a product such as 1920 × 1088 × 4 =
    // 8355840 is computed in size_t rather than int.
    return static_cast<size_t>(width) * static_cast<size_t>(height) * static_cast<size_t>(bytesPerPixel);
}

bool SnapshotBuffer::CopyBottomUp(uint8_t* buffer, size_t capacity, const uint8_t* pixels, int pitch,
                                  int width, int height, int bytesPerPixel) {
    const size_t required = RequiredBytes(width, height, bytesPerPixel);
    // required is 0 for any non-positive size. Every check runs before the first write, so a
    // refused copy leaves the buffer as it was.
    if (buffer == nullptr || pixels == nullptr || required == 0 || required > capacity) {
        return false;
    }
    // This is width × bytes per pixel; for example, 24 / 2 = 12 for a 3 × 2 picture of 4-byte
    // pixels.
    const size_t rowBytes = required / static_cast<size_t>(height);
    // A negative pitch is refused, as is one shorter than a packed row.
    if (pitch < 0 || static_cast<size_t>(pitch) < rowBytes) {
        return false;
    }
    for (int j = 0; j < height; ++j) {
        // Source row j lands at row height - 1 - j. With height 2, row 0 goes to offset rowBytes
        // and row 1 goes to offset 0.
        std::memcpy(buffer + static_cast<size_t>(height - 1 - j) * rowBytes,
                    pixels + static_cast<size_t>(j) * static_cast<size_t>(pitch), rowBytes);
    }
    return true;
}
