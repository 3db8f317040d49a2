#pragma once

#include <cstdint>

namespace win32 {

struct POINT {
    int32_t x = 0;
    int32_t y = 0;
};

// A rectangle that holds its left and top edges but not its right and bottom ones.
struct RECT {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;

    int32_t Width() const { return right - left; }
    int32_t Height() const { return bottom - top; }
    bool IsEmpty() const { return right <= left || bottom <= top; }
    bool Contains(POINT p) const { return p.x >= left && p.x < right && p.y >= top && p.y < bottom; }
    friend bool operator==(const RECT&, const RECT&) = default;
};

} // namespace win32
