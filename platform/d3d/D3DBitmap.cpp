/*
 * Turns BMP files or in-memory pictures into RGB32 QImages held by D3DBitmap, and copies, scales
 * and stretches them onto X8R8G8B8 surfaces. Files go through the hand-written BMP decoder below,
 * and memory goes through Qt's decoders and then Checked. Both paths are capped at 64 MiB of input
 * and 16384 pixels a side. Each D3DBitmap owns one QImage that the other methods only read, so
 * Clone and Scaled hand out separate bitmaps.
 */
#include "D3DBitmap.h"

#include <QImage>
#include <QPainter>

#include <cstdint>
#include <fstream>
#include <vector>

namespace {

constexpr qint64 kMaxFileBytes = 64ll << 20;
// Caps each side of a decoded or scaled picture, so width times height times four bytes stays at
// most 2^30.
constexpr int kMaxSide = 16384;

// Refuses pictures Qt could not decode or that are too large on a side, and converts the rest to
// RGB32, the same layout the BMP decoder produces and StretchOnto paints from.
std::unique_ptr<QImage> Checked(QImage image) {
    if (image.isNull() || image.width() > kMaxSide || image.height() > kMaxSide) {
        return nullptr;
    }
    return std::make_unique<QImage>(image.convertToFormat(QImage::Format_RGB32));
}

// Reads an unsigned little-endian value of 2 or 4 bytes by shifting in bytes from the last down to
// the first: bytes 0x10 0x02 give 0x0210 = 528. The caller must already know that at + bytes lies
// inside b.
uint32_t Le(const std::vector<uint8_t>& b, size_t at, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) {
        v = (v << 8) | b[at + static_cast<size_t>(i)];
    }
    return v;
}

// Our own BMP reading: Qt's picture reading consults its plugin loader, which must not run on the
// render thread once the application object is gone. Rows are padded to four bytes, as BMP files
// store them; a file shorter than its rows is refused.
std::unique_ptr<QImage> DecodeBmp(const std::vector<uint8_t>& b) {
    // 26 bytes cover the 14-byte file header plus the core-header fields up to the bit count at
    // offset 24.
    if (b.size() < 26 || b[0] != 'B' || b[1] != 'M') {
        return nullptr;
    }
    const uint32_t pixelOffset = Le(b, 10, 4);
    const uint32_t headerSize = Le(b, 14, 4);
    int64_t width = 0;
    int64_t height = 0;
    uint32_t bitsPerPixel = 0;
    // A 12-byte core header stores unsigned 16-bit sizes, so such pictures are always bottom-up.
    if (headerSize == 12) {
        width = Le(b, 18, 2);
        height = Le(b, 20, 2);
        bitsPerPixel = Le(b, 24, 2);
    } else if (headerSize >= 40 && b.size() >= 14 + 40) {
        width = static_cast<int32_t>(Le(b, 18, 4));
        height = static_cast<int32_t>(Le(b, 22, 4));
        bitsPerPixel = Le(b, 28, 2);
        if (Le(b, 30, 4) != 0) { // compressed or with colour masks
            return nullptr;
        }
    } else {
        return nullptr;
    }
    // A negative height marks rows stored top row first; the sign is noted and then dropped.
    const bool topDown = height < 0;
    height = topDown ? -height : height;
    if ((bitsPerPixel != 24 && bitsPerPixel != 32) || width <= 0 || height <= 0 || width > kMaxSide ||
        height > kMaxSide) {
        return nullptr;
    }
    // Example: width 3 at 24 bits is 9 bytes, padded to 12; 32-bit rows are already multiples of
    // four.
    const int64_t pixelBytes = bitsPerPixel / 8;
    const int64_t rowBytes = (width * pixelBytes + 3) & ~int64_t{3};
    // Pixels may not start inside the headers, and every padded row must lie in the buffer; int64
    // keeps the product from wrapping for sides up to 16384.
    if (pixelOffset < 14 + headerSize ||
        static_cast<int64_t>(pixelOffset) + rowBytes * height > static_cast<int64_t>(b.size())) {
        return nullptr;
    }
    auto image =
        std::make_unique<QImage>(static_cast<int>(width), static_cast<int>(height), QImage::Format_RGB32);
    // QImage gives a null image when it cannot allocate its pixels.
    if (image->isNull()) {
        return nullptr;
    }
    // Bottom-up files hold the lowest scanline first, so stored row 0 lands on scanline height - 1
    // unless topDown.
    for (int64_t row = 0; row < height; ++row) {
        const uint8_t* in = b.data() + pixelOffset + row * rowBytes;
        auto* out =
            reinterpret_cast<QRgb*>(image->scanLine(static_cast<int>(topDown ? row : height - 1 - row)));
        for (int64_t x = 0; x < width; ++x, in += pixelBytes) {
            // Pixels are stored B, G, R; at 32 bits the fourth byte is skipped by the pixelBytes
            // stride.
            out[x] = qRgb(in[2], in[1], in[0]);
        }
    }
    return image;
}

} // namespace

D3DBitmap::D3DBitmap(std::unique_ptr<QImage> image) : m_image(std::move(image)) {}

D3DBitmap::~D3DBitmap() = default;

std::unique_ptr<D3DBitmap> D3DBitmap::LoadFromFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return nullptr;
    }
    // The size comes from seeking to the end; a failed tellg gives -1 and is refused along with an
    // empty file.
    file.seekg(0, std::ios::end);
    const std::streamoff size = file.tellg();
    if (size <= 0 || size > kMaxFileBytes) {
        return nullptr;
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    file.seekg(0);
    if (!file.read(reinterpret_cast<char*>(bytes.data()), size)) {
        return nullptr;
    }
    auto image = DecodeBmp(bytes);
    return image ? std::unique_ptr<D3DBitmap>(new D3DBitmap(std::move(image))) : nullptr;
}

std::unique_ptr<D3DBitmap> D3DBitmap::LoadFromMemory(std::span<const unsigned char> bytes) {
    if (bytes.empty() || bytes.size() > static_cast<size_t>(kMaxFileBytes)) {
        return nullptr;
    }
    // fromRawData wraps the caller's bytes without copying; fromData decodes them before
    // returning, so they need only live for the call.
    auto image = Checked(QImage::fromData(QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()),
                                                                  static_cast<qsizetype>(bytes.size()))));
    return image ? std::unique_ptr<D3DBitmap>(new D3DBitmap(std::move(image))) : nullptr;
}

std::unique_ptr<D3DBitmap> D3DBitmap::Clone() const {
    // Copies the QImage, which Qt shares implicitly until one side is modified.
    return std::unique_ptr<D3DBitmap>(new D3DBitmap(std::make_unique<QImage>(*m_image)));
}

int D3DBitmap::Width() const {
    return m_image->width();
}

int D3DBitmap::Height() const {
    return m_image->height();
}

std::unique_ptr<D3DBitmap> D3DBitmap::Scaled(int width, int height) const {
    if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) {
        return nullptr;
    }
    return std::unique_ptr<D3DBitmap>(new D3DBitmap(std::make_unique<QImage>(
        m_image->scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation))));
}

HRESULT D3DBitmap::StretchOnto(Direct3DSurface& surface, int sx, int sy, int sw, int sh) const {
    if (surface.Format() != D3DFMT_X8R8G8B8) {
        return D3DERR_INVALIDCALL;
    }
    // Zero width or height selects the whole picture. Any other part is clipped to the picture, so
    // a part wholly outside it, or one with a negative size, ends up empty and is refused.
    QRect source =
        (sw == 0 || sh == 0) ? m_image->rect() : QRect(sx, sy, sw, sh).intersected(m_image->rect());
    if (source.isEmpty()) {
        return D3DERR_INVALIDCALL;
    }
    // Wraps the surface memory without copying, so the painter writes straight into the surface;
    // painting finishes when the painter goes out of scope at return.
    QImage target(surface.Bits(), surface.Width(), surface.Height(), surface.Pitch(), QImage::Format_RGB32);
    QPainter painter(&target);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    // The target is the whole surface, so the chosen part is scaled to the surface's size.
    painter.drawImage(QRect(0, 0, surface.Width(), surface.Height()), *m_image, source);
    return D3D_OK;
}
