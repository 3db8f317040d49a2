/*
 * Keeps a software pixel surface in one byte vector sized at creation, and offers fills,
 * nearest-pixel stretches and per-pixel reads over it. Create checks the size and format and
 * derives the bytes per pixel, and the constructor pads each row and zeroes the buffer. ColorFill
 * encodes the colour once through EncodeColor and repeats it across the rectangle. StretchRect
 * checks that the formats match and passes the source buffer to StretchFrom, which also takes
 * pictures held outside any surface. LockRect hands out the buffer itself, so writes through it
 * are seen at once by every other method.
 */
#include "Direct3DSurface.h"

#include <algorithm>
#include <cstring>

// Zero marks a format the surface cannot hold, and Create refuses it, so every constructed surface
// has a nonzero size per pixel. YUY2 counts two bytes because one four-byte Y U Y V group covers
// two pixels.
int BytesPerPixelOfFormat(D3DFORMAT format) {
    switch (format) {
    case D3DFMT_X8R8G8B8:
        return 4;
    case D3DFMT_R8G8B8:
        return 3;
    case D3DFMT_R5G6B5:
    case D3DFMT_YUY2:
        return 2;
    default:
        return 0;
    }
}

namespace {

// One pixel of the colour in the surface's format, in its first bytes.
void EncodeColor(D3DFORMAT format, D3DCOLOR color, uint8_t out[4]) {
    // Red is bits 16 to 23, green 8 to 15 and blue 0 to 7; the top byte is dropped, so an encoded
    // pixel never carries the colour's alpha.
    const uint8_t r = static_cast<uint8_t>(color >> 16);
    const uint8_t g = static_cast<uint8_t>(color >> 8);
    const uint8_t b = static_cast<uint8_t>(color);
    switch (format) {
    case D3DFMT_X8R8G8B8:
        out[0] = b;
        out[1] = g;
        out[2] = r;
        out[3] = 0xFF;
        break;
    case D3DFMT_R8G8B8:
        out[0] = b;
        out[1] = g;
        out[2] = r;
        break;
    case D3DFMT_R5G6B5: {
        // Keeps the top 5, 6 and 5 bits, little-endian: 0x336699 gives r 51>>3=6, g 102>>2=25, b
        // 153>>3=19, so v = 6<<11 | 25<<5 | 19 = 0x3333, stored as 0x33 0x33.
        const uint16_t v = static_cast<uint16_t>(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
        out[0] = static_cast<uint8_t>(v & 0xFF);
        out[1] = static_cast<uint8_t>(v >> 8);
        break;
    }
    case D3DFMT_YUY2: {
        // BT.601 video range; one pixel pair is Y U Y V, so a fill writes the pair pattern.
        const int y = ((66 * r + 129 * g + 25 * b + 128) >> 8) + 16;
        const int u = ((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128;
        const int v = ((112 * r - 94 * g - 18 * b + 128) >> 8) + 128;
        out[0] = static_cast<uint8_t>(y);
        out[1] = static_cast<uint8_t>(u);
        out[2] = static_cast<uint8_t>(y);
        out[3] = static_cast<uint8_t>(v);
        break;
    }
    // Other formats leave out as it was; ColorFill passes a zeroed array.
    default:
        break;
    }
}

// Right and bottom are exclusive, so a rectangle ending exactly at width or height fits, while
// right 11 on a surface 10 wide fails; an empty rectangle fails too.
bool Inside(const D3DRect& r, int width, int height) {
    return r.left >= 0 && r.top >= 0 && r.right <= width && r.bottom <= height && !r.IsEmpty();
}

} // namespace

Direct3DSurface::Direct3DSurface(int width, int height, D3DFORMAT format, int bytesPerPixel)
    : m_width(width), m_height(height), m_format(format), m_bytesPerPixel(bytesPerPixel),
      m_pitch((width * bytesPerPixel + 3) & ~3),
      m_bits(static_cast<size_t>(m_pitch) * static_cast<size_t>(height), 0) {}

std::unique_ptr<Direct3DSurface> Direct3DSurface::Create(int width, int height, D3DFORMAT format) {
    const int bpp = BytesPerPixelOfFormat(format);
    // YUY2 needs an even width because its pixels are stored in pairs that share chroma.
    if (width <= 0 || height <= 0 || width > 16384 || height > 16384 || bpp == 0 ||
        (format == D3DFMT_YUY2 && width % 2 != 0)) {
        return nullptr;
    }
    return std::unique_ptr<Direct3DSurface>(new Direct3DSurface(width, height, format, bpp));
}

HRESULT Direct3DSurface::LockRect(D3DLockedRect* locked) {
    if (locked == nullptr) {
        return D3DERR_INVALIDCALL;
    }
    // The caller gets the live buffer, not a copy; no method resizes the vector, so the pointer
    // stays valid for the surface's lifetime.
    locked->bits = m_bits.data();
    locked->pitch = m_pitch;
    return D3D_OK;
}

// Nothing to release, since LockRect handed out the buffer directly.
HRESULT Direct3DSurface::UnlockRect() {
    return D3D_OK;
}

HRESULT Direct3DSurface::ColorFill(const D3DRect* rect, D3DCOLOR color) {
    // A null rect means the whole surface; a given rect is then clipped to the surface, so a fill
    // never writes outside the buffer.
    D3DRect r = rect != nullptr ? *rect : D3DRect{0, 0, m_width, m_height};
    r.left = std::max(r.left, 0);
    r.top = std::max(r.top, 0);
    r.right = std::min(r.right, m_width);
    r.bottom = std::min(r.bottom, m_height);
    if (r.IsEmpty()) {
        return D3D_OK;
    }
    uint8_t pixel[4] = {};
    EncodeColor(m_format, color, pixel);
    // The fill works in whole pairs, so both edges are rounded down to even: left 3, right 7
    // becomes columns 2 to 6.
    if (m_format == D3DFMT_YUY2) {
        r.left &= ~1;
        r.right &= ~1;
    }
    const size_t rowBytes = static_cast<size_t>(r.Width()) * static_cast<size_t>(m_bytesPerPixel);
    uint8_t* first =
        m_bits.data() + static_cast<size_t>(r.top) * m_pitch + static_cast<size_t>(r.left) * m_bytesPerPixel;
    // YUY2 copies the four-byte pair pattern; the loop writes only whole units, so the row's
    // length must be a multiple of the unit.
    const int unit = m_format == D3DFMT_YUY2 ? 4 : m_bytesPerPixel;
    for (size_t i = 0; i + static_cast<size_t>(unit) <= rowBytes; i += static_cast<size_t>(unit)) {
        std::memcpy(first + i, pixel, static_cast<size_t>(unit));
    }
    // Only the first row is built pixel by pixel; each further row is a copy of it.
    for (int y = r.top + 1; y < r.bottom; ++y) {
        std::memcpy(m_bits.data() + static_cast<size_t>(y) * m_pitch +
                        static_cast<size_t>(r.left) * m_bytesPerPixel,
                    first, rowBytes);
    }
    return D3D_OK;
}

HRESULT Direct3DSurface::StretchRect(const Direct3DSurface& src, const D3DRect* srcRect,
                                     const D3DRect* dstRect) {
    // Bytes are copied without conversion, so a format mismatch is refused rather than
    // reinterpreted.
    if (src.m_format != m_format) {
        return D3DERR_INVALIDCALL;
    }
    return StretchFrom(src.m_bits.data(), src.m_pitch, src.m_width, src.m_height, srcRect, dstRect);
}

HRESULT Direct3DSurface::StretchFrom(const uint8_t* bits, int pitch, int width, int height,
                                     const D3DRect* srcRect, const D3DRect* dstRect) {
    const D3DRect s = srcRect != nullptr ? *srcRect : D3DRect{0, 0, width, height};
    const D3DRect d = dstRect != nullptr ? *dstRect : D3DRect{0, 0, m_width, m_height};
    // The pitch must hold at least one full row of the source width; both rectangles must be
    // nonempty and lie inside their pictures.
    if (bits == nullptr || pitch < width * m_bytesPerPixel || !Inside(s, width, height) ||
        !Inside(d, m_width, m_height)) {
        return D3DERR_INVALIDCALL;
    }
    const int bpp = m_bytesPerPixel;
    const int dw = d.Width();
    const int dh = d.Height();
    const int sw = s.Width();
    const int sh = s.Height();
    // At equal sizes each row is copied whole; memmove is used because src may be this same
    // surface.
    if (dw == sw && dh == sh) {
        for (int y = 0; y < dh; ++y) {
            std::memmove(m_bits.data() + static_cast<size_t>(d.top + y) * m_pitch +
                             static_cast<size_t>(d.left) * bpp,
                         bits + static_cast<size_t>(s.top + y) * static_cast<size_t>(pitch) +
                             static_cast<size_t>(s.left) * bpp,
                         static_cast<size_t>(dw) * bpp);
        }
        return D3D_OK;
    }
    // Source column of every destination column, sampled at pixel centres.
    std::vector<int> columns(static_cast<size_t>(dw));
    for (int x = 0; x < dw; ++x) {
        // Source column is s.left + floor((2x+1)·sw / 2dw), the column under the destination
        // pixel's centre: sw 4 and dw 8 give 0,0,1,1,2,2,3,3, and a 2-wide part shrunk to 1 gives
        // s.left+1.
        columns[static_cast<size_t>(x)] = s.left + static_cast<int>((static_cast<int64_t>(2 * x + 1) * sw) /
                                                                    (2 * static_cast<int64_t>(dw)));
    }
    const uint8_t* previousSource = nullptr;
    uint8_t* previousRow = nullptr;
    // Rows are sampled the same way as columns: sh 2 shrunk to dh 1 takes s.top+1, and sh 2 grown
    // to dh 4 takes 0,0,1,1.
    auto sourceRowOf = [&](int y) {
        const int sy =
            s.top + static_cast<int>((static_cast<int64_t>(2 * y + 1) * sh) / (2 * static_cast<int64_t>(dh)));
        return bits + static_cast<size_t>(sy) * static_cast<size_t>(pitch);
    };
    for (int y = 0; y < dh; ++y) {
        const uint8_t* sourceRow = sourceRowOf(y);
        // The next source row is prefetched only when it differs from this one; a repeated row is
        // already being read.
        if (y + 1 < dh && sourceRowOf(y + 1) != sourceRow) {
            // A shrinking stretch skips rows, which the processor's own prefetching does not foresee:
            // ask for the next sampled row while this one is copied (pictures come cold from the
            // decode threads).
            const uint8_t* next = sourceRowOf(y + 1) + static_cast<size_t>(s.left) * bpp;
            const size_t bytes = static_cast<size_t>(sw) * bpp;
            // Issues one prefetch hint per 64 bytes across the next row's sampled span.
            for (size_t offset = 0; offset < bytes; offset += 64) {
                __builtin_prefetch(next + offset);
            }
        }
        uint8_t* row =
            m_bits.data() + static_cast<size_t>(d.top + y) * m_pitch + static_cast<size_t>(d.left) * bpp;
        // When enlarging, consecutive destination rows sample the same source row, so the
        // destination row just built is copied instead of being sampled again.
        if (sourceRow == previousSource && previousRow != nullptr) {
            std::memcpy(row, previousRow, static_cast<size_t>(dw) * bpp);
            continue;
        }
        // Four-byte pixels are moved as whole 32-bit words through memcpy, which needs no
        // alignment of the row.
        if (bpp == 4) {
            auto* out = reinterpret_cast<uint32_t*>(row);
            for (int x = 0; x < dw; ++x) {
                uint32_t v;
                std::memcpy(&v, sourceRow + static_cast<size_t>(columns[static_cast<size_t>(x)]) * 4, 4);
                std::memcpy(out + x, &v, 4);
            }
        } else if (m_format == D3DFMT_YUY2) {
            // Pixel pairs share their chroma: copy whole pairs.
            for (int x = 0; x + 1 < dw; x += 2) {
                std::memcpy(row + static_cast<size_t>(x) * 2,
                            sourceRow + static_cast<size_t>(columns[static_cast<size_t>(x)] & ~1) * 2, 4);
            }
        } else {
            for (int x = 0; x < dw; ++x) {
                std::memcpy(row + static_cast<size_t>(x) * bpp,
                            sourceRow + static_cast<size_t>(columns[static_cast<size_t>(x)]) * bpp,
                            static_cast<size_t>(bpp));
            }
        }
        previousSource = sourceRow;
        previousRow = row;
    }
    return D3D_OK;
}

D3DCOLOR Direct3DSurface::PixelAt(int x, int y) const {
    // Out-of-range coordinates return 0, which no in-range X8R8G8B8, R8G8B8 or R5G6B5 pixel
    // yields, since those always carry alpha 0xFF.
    if (x < 0 || y < 0 || x >= m_width || y >= m_height) {
        return 0;
    }
    const uint8_t* p =
        m_bits.data() + static_cast<size_t>(y) * m_pitch + static_cast<size_t>(x) * m_bytesPerPixel;
    switch (m_format) {
    case D3DFMT_X8R8G8B8:
    case D3DFMT_R8G8B8:
        // Both formats store blue, green and red in their first three bytes; the X8 byte is
        // ignored.
        return 0xFF000000u | (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[1]) << 8) | p[0];
    case D3DFMT_R5G6B5: {
        const unsigned v = p[0] | (p[1] << 8);
        // Each channel is widened by shifting left, so low bits come back as zero: 0x3333 reads as
        // 0xFF306498, not the 0xFF336699 that was filled.
        return 0xFF000000u | (((v >> 11) << 3) << 16) | ((((v >> 5) & 0x3F) << 2) << 8) | ((v & 0x1F) << 3);
    }
    default:
        return 0;
    }
}
