#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Colour-space values of the packed pixel formats a picture can be converted into (xvidcore's values).
inline constexpr int kCspPlanar = 1;    // planar 4:2:0 with explicit strides (the decoder's output)
inline constexpr int kCspYuy2 = 8;      // Y0 U Y1 V, 2 bytes a pixel
inline constexpr int kCspBgra = 64;     // B G R A, 4 bytes a pixel
inline constexpr int kCspBgr = 512;     // B G R, 3 bytes a pixel
inline constexpr int kCspRgb565 = 2048; // 16-bit 5-6-5, 2 bytes a pixel

// Bytes per pixel of a packed colour space; 0 for one we do not convert into.
int BytesPerPixelOfCsp(int csp);

// One pane's colour converter: a planar 4:2:0 picture buffer that decoded pictures are imported into and
// exported from, packed, by xvidcore's conversion. Import and Export run on one thread at a time.
class YuvImage {
public:
    // Largest picture the buffer is made for.
    YuvImage(int maxWidth, int maxHeight);
    YuvImage(const YuvImage&) = delete;
    YuvImage& operator=(const YuvImage&) = delete;

    // Copies a planar 4:2:0 picture in. False (nothing kept) for an empty, odd-sized or too large
    // picture, null planes or strides shorter than a row.
    bool Import(int width, int height, const uint8_t* const planes[3], const int strides[3]);
    // Converts the imported picture into dst (rows of dstStride bytes) in the packed colour space csp.
    // False when nothing was imported, the colour space is unknown or dstStride is shorter than a row.
    bool Export(uint8_t* dst, int dstStride, int csp) const;

    // Import and Export in one step, straight from the planes where the format allows: BGRA of a
    // picture whose height is a multiple of 4 (field-wise chroma) is converted from the planes into dst
    // without the intermediate copy, with the same bytes Export gives; every other case imports and
    // exports. The same refusals as Import and Export; nothing is kept for a later Export on the direct way.
    bool Convert(int width, int height, const uint8_t* const planes[3], const int strides[3], uint8_t* dst,
                 int dstStride, int csp);

    int Width() const { return m_width; }
    int Height() const { return m_height; }

private:
    int m_maxWidth;
    int m_maxHeight;
    int m_width = 0;
    int m_height = 0;
    std::vector<uint8_t> m_yv12; // Y, then V, then U, each plane's rows back to back
};
