#pragma once

#include "D3DTypes.h"

#include <memory>
#include <vector>

// A software surface: width x height pixels of one format in rows of Pitch() bytes.
// Surfaces are used under their owner's lock (the render engine's); they hold no lock of their own.
class Direct3DSurface {
public:
    // Null for an empty size, a size above 16384 x 16384 or an unknown format.
    static std::unique_ptr<Direct3DSurface> Create(int width, int height, D3DFORMAT format);

    D3DSurfaceDesc GetDesc() const { return {m_format, m_width, m_height}; }
    int Width() const { return m_width; }
    int Height() const { return m_height; }
    D3DFORMAT Format() const { return m_format; }
    int Pitch() const { return m_pitch; }
    uint8_t* Bits() { return m_bits.data(); }
    const uint8_t* Bits() const { return m_bits.data(); }

    HRESULT LockRect(D3DLockedRect* locked);
    HRESULT UnlockRect();

    // Fills rect (null: the whole surface), clipped to the surface, with an opaque colour.
    HRESULT ColorFill(const D3DRect* rect, D3DCOLOR color);
    // Copies srcRect of src (null: all of it) over dstRect of this surface (null: all of it), scaling
    // by nearest pixel without filtering. Both surfaces have the same format; rectangles must lie inside.
    HRESULT StretchRect(const Direct3DSurface& src, const D3DRect* srcRect, const D3DRect* dstRect);
    // The same from a picture in memory: width x height pixels of this surface's format in rows of
    // pitch bytes.
    HRESULT StretchFrom(const uint8_t* bits, int pitch, int width, int height, const D3DRect* srcRect,
                        const D3DRect* dstRect);

    // The pixel at (x, y) as 0xAARRGGBB with alpha 0xFF (formats other than YUY2).
    D3DCOLOR PixelAt(int x, int y) const;

private:
    Direct3DSurface(int width, int height, D3DFORMAT format, int bytesPerPixel);

    int m_width;
    int m_height;
    D3DFORMAT m_format;
    int m_bytesPerPixel;
    int m_pitch;
    std::vector<uint8_t> m_bits;
};
