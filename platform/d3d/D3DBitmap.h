#pragma once

#include "Direct3DSurface.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>

class QImage;

// A picture loaded from a BMP file or from the library's embedded images, drawn onto surfaces by
// stretching. Needs no window; safe on any thread for bitmaps that thread owns.
class D3DBitmap {
public:
    // A BMP file (24 or 32 bits per pixel, uncompressed, 12-byte core or 40-byte and longer header),
    // read by our own code: safe on any thread at any time, also while the application object goes
    // away. Null when the file is missing, larger than 64 MiB or not such a picture (checked, never
    // trusted).
    static std::unique_ptr<D3DBitmap> LoadFromFile(const std::string& path);
    // Any picture format Qt reads. Goes through Qt's image plugins: call it only on the thread of the
    // application object while that object lives.
    static std::unique_ptr<D3DBitmap> LoadFromMemory(std::span<const unsigned char> bytes);
    // The same picture (shares the pixels until either is changed).
    std::unique_ptr<D3DBitmap> Clone() const;
    ~D3DBitmap();
    D3DBitmap(const D3DBitmap&) = delete;
    D3DBitmap& operator=(const D3DBitmap&) = delete;

    int Width() const;
    int Height() const;
    // A copy scaled to width x height (smoothly, as a picture loaded at a fixed size).
    std::unique_ptr<D3DBitmap> Scaled(int width, int height) const;
    // Stretches the part (sx, sy, sw, sh) of the bitmap (sw or sh 0: all of it) over the whole
    // X8R8G8B8 surface, by nearest pixel.
    HRESULT StretchOnto(Direct3DSurface& surface, int sx, int sy, int sw, int sh) const;

private:
    explicit D3DBitmap(std::unique_ptr<QImage> image);
    std::unique_ptr<QImage> m_image;
};
