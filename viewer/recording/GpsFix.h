#pragma once

// The GPS fix of one second: micro-degrees (south and west negative) and the speed value
// (logged speed x 180 + 50, truncated).
struct GpsFix {
    int latitude = 0;
    int longitude = 0;
    int speed = 0;
};
