#pragma once

#include <cstddef>
#include <cstdint>

// The picture size in the MPEG-4 visual headers (VOL) at the start of data: 0 with width and height
// when both are found and non-zero, else 1. Reads only the bytes given.
int mpeg4_get_resolution(const uint8_t* data, size_t length, int* width, int* height);
