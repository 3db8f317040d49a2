#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The BMP file of a captured picture: a 14-byte file header, a 40-byte BITMAPINFOHEADER and the
// pixels, rows bottom-up and each padded to a multiple of 4 bytes, no colour table, uncompressed.
// 32-bit files hold blue, green, red and a zero byte per pixel; 16-bit files hold 5-5-5 pixels, which
// is what an uncompressed 16-bit bitmap means to every reader.
class CaptureBitmap {
public:
    static constexpr uint32_t kHeaderBytes = 54;

    // A picture in the display surface's format, top row first: 32 bits per pixel (blue, green, red,
    // unused) or 16 bits per pixel (5-6-5), rows pitch bytes apart.
    struct Picture {
        int width = 0;
        int height = 0;
        int bitsPerPixel = 0;
        const uint8_t* pixels = nullptr;
        int pitch = 0;
    };

    // Bytes of one stored row: width x bits rounded up to whole 32-bit words.
    static uint32_t RowBytes(int width, int bitsPerPixel);

    // The whole file; empty for a picture that cannot be stored (no pixels, an empty or too large
    // size, a pitch shorter than a row, bits other than 16 and 32).
    static std::vector<uint8_t> Encode(const Picture& picture);

    // Writes the file, creating or replacing it. The bytes go to a temporary file beside it that is
    // renamed over the path once complete, so a failed write leaves no partial file and keeps an
    // older file of that name. False when the file was not written.
    static bool Write(const std::string& path, const Picture& picture);
    // The same with the bytes of an encoded file.
    static bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes);
};
