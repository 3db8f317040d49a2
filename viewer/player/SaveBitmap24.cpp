/*
 * Writes a picture of 24 or more bits per pixel as an uncompressed 24-bit BMP with the 12-byte
 * core header. It validates the input, builds the 26-byte header, then writes rows bottom first,
 * each padded to four bytes. Bitmap24FileSize gives the exact length the writer produces.
 */
#include "SaveBitmap24.h"

#include "platform/posix/OwnFileWrite.h"
#include "platform/posix/UniqueFd.h"

#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr int kHeaderBytes = 14 + 12;

int64_t PaddedRowBytes(int width) {
    // Each row is rounded up to a multiple of 4 bytes: width 5 gives 15 bytes, stored as 16; width
    // 1920 gives 5760, with no padding.
    return (int64_t{width} * 3 + 3) / 4 * 4;
}

void Put16(std::vector<uint8_t>& out, unsigned v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t>& out, uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};

} // namespace

int64_t Bitmap24FileSize(int width, int height) {
    return PaddedRowBytes(width) * height + kHeaderBytes;
}

int SaveBitmap24(const BitmapBits& bitmap, const std::string& path) {
    // Width and height must fit the header's 16-bit fields, and each source row must hold width
    // whole pixels.
    if (bitmap.bits == nullptr || bitmap.width < 1 || bitmap.height < 1 || bitmap.width > 0xFFFF ||
        bitmap.height > 0xFFFF || bitmap.bitsPerPixel < 24 || bitmap.bitsPerPixel % 8 != 0 ||
        bitmap.bytesPerRow < bitmap.width * (bitmap.bitsPerPixel / 8)) {
        return 0;
    }
    const int64_t fileSize = Bitmap24FileSize(bitmap.width, bitmap.height);
    if (fileSize > 0xFFFFFFFFll) {
        return 0;
    }
    std::vector<uint8_t> header;
    header.reserve(kHeaderBytes);
    Put16(header, 0x4D42); // "BM"
    Put32(header, static_cast<uint32_t>(fileSize));
    Put32(header, 0);
    Put32(header, kHeaderBytes);
    Put32(header, 12);
    Put16(header, static_cast<unsigned>(bitmap.width));
    Put16(header, static_cast<unsigned>(bitmap.height));
    Put16(header, 1);
    Put16(header, 24);

    UniqueFd fd = posix::OpenOwnFileForWriting(path, 0644);
    // If fdopen fails, fd still owns the descriptor and closes it; Release runs only once the
    // stream holds it.
    std::unique_ptr<FILE, FileCloser> file(fd ? ::fdopen(fd.Get(), "wb") : nullptr);
    if (!file) {
        return 0;
    }
    fd.Release(); // the stream owns it now
    bool ok = std::fwrite(header.data(), 1, header.size(), file.get()) == header.size();
    const size_t stride = static_cast<size_t>(bitmap.bitsPerPixel / 8);
    std::vector<uint8_t> row(static_cast<size_t>(PaddedRowBytes(bitmap.width)), 0);
    // A BMP with a positive height stores the bottom row first, so rows run from height - 1
    // upward. The padding bytes of row are never written and stay 0.
    for (int y = bitmap.height - 1; ok && y >= 0; --y) {
        const uint8_t* src = bitmap.bits + static_cast<size_t>(y) * static_cast<size_t>(bitmap.bytesPerRow);
        for (size_t x = 0; x < static_cast<size_t>(bitmap.width); ++x) {
            row[x * 3] = src[x * stride];
            row[x * 3 + 1] = src[x * stride + 1];
            row[x * 3 + 2] = src[x * stride + 2];
        }
        ok = std::fwrite(row.data(), 1, row.size(), file.get()) == row.size();
    }
    ok = std::fflush(file.get()) == 0 && ok;
    // release() hands the stream to fclose so the deleter does not close it again. A failed write,
    // flush or close removes the partial file and returns 0.
    ok = std::fclose(file.release()) == 0 && ok;
    if (!ok) {
        std::remove(path.c_str());
        return 0;
    }
    return 1;
}
