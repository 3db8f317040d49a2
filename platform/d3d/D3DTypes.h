#pragma once

#include <cstdint>

#include "platform/win32/Rect.h"

// Values of our software stand-in for the 3D device: pixel formats, colours and results.

enum D3DFORMAT : uint32_t {
    D3DFMT_UNKNOWN = 0,
    D3DFMT_R8G8B8 = 20,       // B, G, R bytes
    D3DFMT_X8R8G8B8 = 22,     // B, G, R, unused bytes (one little-endian 0xXXRRGGBB word)
    D3DFMT_R5G6B5 = 23,       // 16-bit 5-6-5, little-endian
    D3DFMT_YUY2 = 0x32595559, // Y0, U, Y1, V
};

// Colours are 0xAARRGGBB.
using D3DCOLOR = uint32_t;

using HRESULT = int32_t;
inline constexpr HRESULT D3D_OK = 0;
inline constexpr HRESULT D3DERR_INVALIDCALL = static_cast<HRESULT>(0x8876086C);
inline constexpr HRESULT D3DERR_DEVICELOST = static_cast<HRESULT>(0x88760868);
inline constexpr HRESULT D3DERR_NOTAVAILABLE = static_cast<HRESULT>(0x8876086A);
inline constexpr HRESULT D3D_E_FAIL = static_cast<HRESULT>(0x80004005);

// Bytes per pixel of a surface format; 0 for an unknown one.
int BytesPerPixelOfFormat(D3DFORMAT format);

// Rectangles of the device are the window system's: left and top inside, right and bottom outside.
using D3DRect = win32::RECT;

struct D3DLockedRect {
    int pitch = 0;
    uint8_t* bits = nullptr;
};

struct D3DSurfaceDesc {
    D3DFORMAT format = D3DFMT_UNKNOWN;
    int width = 0;
    int height = 0;
};
