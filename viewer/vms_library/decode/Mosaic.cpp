/*
 * Pixelates a packed picture in place, one band of blockHeight rows at a time. In each band only
 * the top row is worked on: each whole block repeats its first unit, and the strip left at the
 * row's end repeats its first unit with bytes 1 and 3 set to one random value. The finished top
 * row is then copied into the band's other rows. Random values come from a generator kept per
 * thread and seeded once.
 */
#include "Mosaic.h"

#include <cstring>
#include <random>

void apply_mosaic(uint8_t* pixels, int width, int height, int bytesPerPixel, int blockWidth, int blockHeight,
                  int colorSpace) {
    // A null picture, a size or pixel width of zero or less, or a block height under one leaves
    // the picture unchanged.
    if (pixels == nullptr || width <= 0 || height <= 0 || bytesPerPixel <= 0 || blockHeight < 1) {
        return;
    }
    const bool yuy2 = colorSpace == 8;
    // A YUY2 pixel pair shares its U and V bytes, so it is copied as one 4-byte unit.
    const int unitBytes = yuy2 ? 4 : bytesPerPixel;
    // Block width in pixels: a multiple of 4 for YUY2, otherwise a multiple of the bytes per pixel
    // (so a block of a 32-bit picture is 4, 8, 12, ... pixels wide).
    const int pixelsPerUnit = yuy2 ? 2 : 1;
    const int blockPixels = yuy2 ? (blockWidth / 4) * 4 : (blockWidth / bytesPerPixel) * bytesPerPixel;
    // For example, a block width of 3 with 4 bytes per pixel gives 0 pixels. Returning here also
    // keeps the division below from being by zero.
    if (blockPixels < pixelsPerUnit) {
        return;
    }
    thread_local std::minstd_rand random{std::random_device{}()};
    const size_t stride = static_cast<size_t>(width) * bytesPerPixel;
    // Example: width 10 and blockPixels 4 give 2 whole blocks and a strip of 2 pixels.
    const int wholeBlocks = width / blockPixels;
    const int restPixels = width - wholeBlocks * blockPixels;
    for (int top = 0; top < height; top += blockHeight) {
        uint8_t* row = pixels + static_cast<size_t>(top) * stride;
        for (int b = 0; b < wholeBlocks; ++b) {
            uint8_t* block = row + static_cast<size_t>(b) * blockPixels * bytesPerPixel;
            const size_t blockBytes = static_cast<size_t>(blockPixels) * bytesPerPixel;
            // Copies the first unit forward. A BGRA block of 4 pixels is 16 bytes, so bytes 0..3
            // go to offsets 4, 8 and 12.
            for (size_t off = static_cast<size_t>(unitBytes); off + unitBytes <= blockBytes;
                 off += unitBytes) {
                std::memcpy(block + off, block, static_cast<size_t>(unitBytes));
            }
        }
        if (restPixels > 0) {
            uint8_t* strip = row + static_cast<size_t>(wholeBlocks) * blockPixels * bytesPerPixel;
            const size_t stripBytes = static_cast<size_t>(restPixels) * bytesPerPixel;
            uint8_t unit[4] = {};
            // With YUY2 and 2 bytes per pixel, a 1-pixel strip is only 2 bytes, so fewer bytes
            // than a unit are taken.
            const size_t unitLen = std::min(static_cast<size_t>(unitBytes), stripBytes);
            std::memcpy(unit, strip, unitLen);
            const auto noise = static_cast<uint8_t>((random() * 255u) & 0xFF);
            if (unitLen > 1) {
                unit[1] = noise;
            }
            if (unitLen > 3) {
                unit[3] = noise;
            }
            // Only whole units are written. With 6 strip bytes and a unit of 4, only bytes 0..3
            // change and the last 2 keep their values.
            for (size_t off = 0; off + unitLen <= stripBytes; off += unitLen) {
                std::memcpy(strip + off, unit, unitLen);
            }
        }
        // The last band may be shorter than blockHeight; the height test stops the copy at the
        // picture's end.
        for (int y = top + 1; y < top + blockHeight && y < height; ++y) {
            std::memcpy(pixels + static_cast<size_t>(y) * stride, row, stride);
        }
    }
}
