/*
 * Turns a captured picture into the bytes of a BMP file and writes them to disk in one step.
 * Encode rejects pictures it cannot store, fills the 54-byte header with Put16 and Put32, then
 * copies rows bottom-up into a zero-filled buffer. It converts 16-bit 5-6-5 rows to 5-5-5 and
 * clears the fourth byte of 32-bit pixels. Write passes Encode's result to WriteBytes, which
 * writes a temporary file beside the path and renames it over the path only after a full write and
 * close.
 */
#include "CaptureBitmap.h"
#include "platform/posix/FileIo.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Pictures are at most this wide and high (a 16384 x 16384 surface); keeps every size below in 32 bits.
constexpr int kMaxExtent = 16384;

using Header = std::array<uint8_t, CaptureBitmap::kHeaderBytes>;

// Little-endian, low byte first, as BMP stores its fields; 54 becomes 0x36, 0x00.
void Put16(Header& out, size_t at, uint32_t v) {
    out[at] = static_cast<uint8_t>(v);
    out[at + 1] = static_cast<uint8_t>(v >> 8);
}

// Stored as two 16-bit halves, the low half first.
void Put32(Header& out, size_t at, uint32_t v) {
    Put16(out, at, v & 0xFFFF);
    Put16(out, at + 2, v >> 16);
}

// One row of 5-6-5 pixels as 5-5-5 (the green channel loses its lowest bit).
void Row565To555(const uint8_t* src, uint8_t* dst, int width) {
    for (int x = 0; x < width; ++x) {
        const uint32_t p = static_cast<uint32_t>(src[2 * x]) | (static_cast<uint32_t>(src[2 * x + 1]) << 8);
        // Worked: white 0xFFFF gives red 0x1F << 10, green (bits 6..10) 0x1F << 5 and blue 0x1F,
        // so q = 0x7FFF. Green's lowest bit (bit 5) is dropped.
        const uint32_t q = ((p >> 11) & 0x1F) << 10 | ((p >> 6) & 0x1F) << 5 | (p & 0x1F);
        dst[2 * x] = static_cast<uint8_t>(q);
        dst[2 * x + 1] = static_cast<uint8_t>(q >> 8);
    }
}

// One row of 32-bit pixels with the unused byte cleared.
void Row32(const uint8_t* src, uint8_t* dst, int width) {
    // Copies the whole row, then zeroes byte 3 of each pixel, so the surface's unused byte never
    // reaches the file.
    std::memcpy(dst, src, static_cast<size_t>(width) * 4);
    for (int x = 0; x < width; ++x) {
        dst[4 * x + 3] = 0;
    }
}

} // namespace

uint32_t CaptureBitmap::RowBytes(int width, int bitsPerPixel) {
    // Worked: width 3 at 16 bits is 48 bits, (48 + 31) / 32 = 2 words, so 8 bytes, of which 2 are
    // padding. At 32 bits a row is always width * 4 bytes.
    return (static_cast<uint32_t>(width) * static_cast<uint32_t>(bitsPerPixel) + 31) / 32 * 4;
}

std::vector<uint8_t> CaptureBitmap::Encode(const Picture& p) {
    // With both sides at most 16384, width * bitsPerPixel / 8 fits in an int. The largest image,
    // 65536 * 16384 bytes, fits in uint32_t with the header added.
    if (p.pixels == nullptr || (p.bitsPerPixel != 32 && p.bitsPerPixel != 16) || p.width <= 0 ||
        p.height <= 0 || p.width > kMaxExtent || p.height > kMaxExtent ||
        p.pitch < p.width * p.bitsPerPixel / 8) {
        return {};
    }
    const uint32_t rowBytes = RowBytes(p.width, p.bitsPerPixel);
    const uint32_t imageBytes = rowBytes * static_cast<uint32_t>(p.height);
    Header header{};
    header[0] = 'B';
    header[1] = 'M';
    // File size, then the offset of the pixels, then the 40-byte info header size.
    Put32(header, 2, kHeaderBytes + imageBytes);
    Put32(header, 10, kHeaderBytes);
    Put32(header, 14, 40);
    Put32(header, 18, static_cast<uint32_t>(p.width));
    Put32(header, 22, static_cast<uint32_t>(p.height)); // positive: rows bottom-up
    Put16(header, 26, 1);
    Put16(header, 28, static_cast<uint32_t>(p.bitsPerPixel));
    Put32(header, 30, 0); // uncompressed
    Put32(header, 34, imageBytes);

    std::vector<uint8_t> out(header.begin(), header.end());
    // Zero-filling also sets each row's padding bytes.
    out.resize(kHeaderBytes + imageBytes, 0);
    uint8_t* const image = out.data() + kHeaderBytes;
    for (int y = 0; y < p.height; ++y) {
        const uint8_t* src = p.pixels + static_cast<size_t>(y) * static_cast<size_t>(p.pitch);
        // Source row y goes to stored row height - 1 - y, because the positive height declares
        // bottom-up rows.
        uint8_t* dst = image + static_cast<size_t>(p.height - 1 - y) * rowBytes;
        if (p.bitsPerPixel == 32) {
            Row32(src, dst, p.width);
        } else {
            Row565To555(src, dst, p.width);
        }
    }
    return out;
}

bool CaptureBitmap::Write(const std::string& path, const Picture& picture) {
    return WriteBytes(path, Encode(picture));
}

bool CaptureBitmap::WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    if (bytes.empty() || path.empty()) {
        return false;
    }
    // The temporary name is unique to this process and call; open() applies the umask to 0666 as
    // for any new file.
    static std::atomic<unsigned> serial{0};
    // Process id plus an atomic counter keep the names distinct across threads and processes.
    const std::string temp =
        path + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(serial.fetch_add(1));
    // O_EXCL makes the call fail if that name already exists, instead of writing into an existing
    // file.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        return false;
    }
    bool ok = posix::WriteAll(fd, bytes.data(), bytes.size());
    // The close result counts as well, since a write can still fail there.
    ok = ::close(fd) == 0 && ok;
    // rename replaces any file at path in one step and runs only after a complete write.
    ok = ok && ::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) {
        ::unlink(temp.c_str());
    }
    return ok;
}
