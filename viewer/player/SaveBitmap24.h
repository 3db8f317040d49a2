#pragma once

#include <cstdint>
#include <string>

// A picture's description as a bitmap object gives it: size, bytes per row, bits per pixel and its
// rows from the top row down. 24- and 32-bit pixels hold blue, green, red first.
struct BitmapBits {
    int width = 0;
    int height = 0;
    int bytesPerRow = 0;
    int bitsPerPixel = 0;
    const uint8_t* bits = nullptr;
};

// Writes the picture as a 24-bit bottom-up BMP with the short (12-byte core) header: the rows from
// the bottom of the picture up, each pixel the first three bytes of the source pixel, each row padded
// with zero bytes to a multiple of 4 (no padding when width x 3 is one already, as for 1920 x 1080,
// whose file is 6,220,826 bytes). The file is created or emptied; only this user's own regular file
// of one name is written, never a link in its place (see OwnFileWrite.h).
// Answers 1 when the whole file was written, 0 when the picture cannot be written in this form
// (under 24 bits per pixel, a side outside 1..65535) or the file cannot be created or written;
// a failed write leaves no partial file behind.
int SaveBitmap24(const BitmapBits& bitmap, const std::string& path);

// The file size SaveBitmap24 writes for a picture of that size.
int64_t Bitmap24FileSize(int width, int height);
