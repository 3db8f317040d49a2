// Picture size from the MPEG-4 part 2 headers (visual object sequence / object layer) of a key packet.
#pragma once

#include <cstddef>
#include <cstdint>

// 0 with the size when the headers give a non-zero width and height, else 1.
int mpeg4_get_resolution(const uint8_t* data, size_t length, int& width, int& height);
