#include "viewer/vms_library/decode/Mosaic.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace {

// A 10 x 3 BGRA picture in blocks of 4 x 2: two whole blocks and a two-pixel strip per band.
TEST(Mosaic, BlocksTakeTheirFirstPixelAndTheStripIsNoisy) {
    const int w = 10;
    const int h = 3;
    std::vector<uint8_t> pic(static_cast<size_t>(w * h * 4));
    std::iota(pic.begin(), pic.end(), 0);
    const std::vector<uint8_t> original = pic;
    apply_mosaic(pic.data(), w, h, 4, 4, 2, 64);
    auto px = [&](const std::vector<uint8_t>& p, int x, int y, int b) {
        return p[static_cast<size_t>((y * w + x) * 4 + b)];
    };
    for (int y = 0; y < h; ++y) {
        const int bandTop = y / 2 * 2;
        for (int x = 0; x < 8; ++x) {
            for (int b = 0; b < 4; ++b) {
                ASSERT_EQ(px(pic, x, y, b), px(original, x / 4 * 4, bandTop, b)) << x << "," << y;
            }
        }
        // The strip keeps bytes 0 and 2 of its first pixel; bytes 1 and 3 are one random value.
        for (int x = 8; x < 10; ++x) {
            EXPECT_EQ(px(pic, x, y, 0), px(original, 8, bandTop, 0));
            EXPECT_EQ(px(pic, x, y, 2), px(original, 8, bandTop, 2));
            EXPECT_EQ(px(pic, x, y, 1), px(pic, x, y, 3));
        }
    }
}

// The packed formats the decode threads store (32-bit BGRA, 24-bit BGR, 16-bit RGB565): the block
// width is rounded down to a multiple of the bytes per pixel, and the row's rest forms the strip.
TEST(Mosaic, BlockWidthIsAMultipleOfTheBytesPerPixel) {
    struct Case {
        const char* format;
        int colorSpace;
        int bytesPerPixel;
        int width;
        int blockWidth;
        int blockPixels; // 0: no mosaic at all
    };
    const Case cases[] = {
        {"BGRA", 64, 4, 10, 6, 4},     // two blocks of 4 and a strip of 2
        {"BGRA", 64, 4, 10, 9, 8},     // one block of 8 and a strip of 2
        {"BGR", 512, 3, 14, 7, 6},     // two blocks of 6 and a strip of 2
        {"RGB565", 2048, 2, 10, 5, 4}, // two blocks of 4 and a strip of 2
        {"BGRA", 64, 4, 10, 3, 0},     // narrower than one unit of 4
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.format << " block width " << c.blockWidth);
        const int h = 3;
        const auto bpp = static_cast<size_t>(c.bytesPerPixel);
        const auto stride = static_cast<size_t>(c.width) * bpp;
        std::vector<uint8_t> pic(stride * h);
        std::iota(pic.begin(), pic.end(), 1);
        const std::vector<uint8_t> original = pic;
        apply_mosaic(pic.data(), c.width, h, c.bytesPerPixel, c.blockWidth, 2, c.colorSpace);
        if (c.blockPixels == 0) {
            EXPECT_EQ(pic, original);
            continue;
        }
        const int whole = c.width / c.blockPixels * c.blockPixels;
        for (int y = 0; y < h; ++y) {
            const size_t band = static_cast<size_t>(y / 2 * 2) * stride;
            for (int x = 0; x < whole; ++x) {
                const size_t first = band + static_cast<size_t>(x / c.blockPixels * c.blockPixels) * bpp;
                for (size_t b = 0; b < bpp; ++b) {
                    ASSERT_EQ(pic[static_cast<size_t>(y) * stride + static_cast<size_t>(x) * bpp + b],
                              original[first + b])
                        << "pixel " << x << " row " << y;
                }
            }
            // The strip starts after the last whole block and keeps byte 0 of its first pixel.
            for (int x = whole; x < c.width; ++x) {
                EXPECT_EQ(pic[static_cast<size_t>(y) * stride + static_cast<size_t>(x) * bpp],
                          original[band + static_cast<size_t>(whole) * bpp])
                    << "pixel " << x << " row " << y;
            }
        }
    }
}

TEST(Mosaic, Yuy2UsesPixelPairsAndTinyBlocksChangeNothing) {
    const int w = 8;
    std::vector<uint8_t> pic(static_cast<size_t>(w * 2 * 2));
    std::iota(pic.begin(), pic.end(), 10);
    std::vector<uint8_t> copy = pic;
    apply_mosaic(pic.data(), w, 2, 2, 4, 1, 8); // YUY2: 4-pixel blocks of two pairs
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < w * 2; ++x) {
            EXPECT_EQ(pic[static_cast<size_t>(y * w * 2 + x)],
                      copy[static_cast<size_t>(y * w * 2 + x / 8 * 8 + x % 4)]);
        }
    }
    // Blocks narrower than a unit or lower than a row are no mosaic at all.
    std::vector<uint8_t> same = copy;
    apply_mosaic(same.data(), w, 2, 2, 3, 1, 8);
    apply_mosaic(same.data(), w, 2, 2, 0, 4, 64);
    apply_mosaic(same.data(), w, 2, 2, 4, 0, 64);
    apply_mosaic(same.data(), w, 2, 2, -5, -5, 64);
    EXPECT_EQ(same, copy);
}

} // namespace
