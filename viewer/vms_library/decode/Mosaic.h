#pragma once

#include <cstdint>

// Blurs a packed picture into blocks (the mosaic the host can switch on): each block takes the colour
// of its first unit; the pixels left over at a row's end take their first unit's colour with bytes 1
// and 3 of the unit (those inside it) replaced by random values. The unit is a pixel pair (4 bytes)
// for YUY2 (colour space 8), one pixel otherwise. The block width is rounded down to a multiple of 4
// pixels for YUY2 and to a multiple of the bytes per pixel otherwise. Blocks that come out narrower
// than a unit, or lower than a row, leave the picture as it is.
void apply_mosaic(uint8_t* pixels, int width, int height, int bytesPerPixel, int blockWidth, int blockHeight,
                  int colorSpace);
