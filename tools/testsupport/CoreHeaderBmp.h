#pragma once
// Test support: 24-bit BMP files with the 12-byte core header, the form in which the viewer writes its
// logo.

#include <array>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace testsupport {

// pixel(x, row) gives the B, G, R bytes of a pixel; rows count bottom-up, as the file stores them.
template <class PixelFn> std::vector<uint8_t> CoreHeaderBmp(int w, int h, PixelFn pixel) {
    std::vector<uint8_t> bmp = {'B', 'M'};
    auto put32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            bmp.push_back(static_cast<uint8_t>(v >> (8 * i)));
        }
    };
    auto put16 = [&](uint16_t v) {
        bmp.push_back(static_cast<uint8_t>(v));
        bmp.push_back(static_cast<uint8_t>(v >> 8));
    };
    const uint32_t rowBytes = static_cast<uint32_t>(w * 3 + 3) & ~3u;
    put32(26 + rowBytes * static_cast<uint32_t>(h));
    put32(0);
    put32(26);
    put32(12);
    put16(static_cast<uint16_t>(w));
    put16(static_cast<uint16_t>(h));
    put16(1);
    put16(24);
    for (int row = 0; row < h; ++row) {
        for (int x = 0; x < w; ++x) {
            const std::array<uint8_t, 3> bgr = pixel(x, row);
            bmp.insert(bmp.end(), bgr.begin(), bgr.end());
        }
        bmp.resize(bmp.size() + (rowBytes - static_cast<uint32_t>(w) * 3), 0);
    }
    return bmp;
}

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

} // namespace testsupport
