/*
 * Checks the stored bytes of fills in three formats, nearest-pixel stretching with its refusals,
 * and a device presenting its back buffer into a fake window. The fill test reads raw bytes
 * through Bits and Pitch, so it pins the exact layout of each format, not just what PixelAt
 * reports.
 */
#include "platform/d3d/Direct3D.h"
#include "platform/d3d/Direct3DDevice.h"
#include "platform/d3d/Direct3DSurface.h"

#include <gtest/gtest.h>

namespace {

TEST(Direct3DSurface, FillsInEveryFormat) {
    struct Case {
        D3DFORMAT format;
        int bytesPerPixel;
        std::vector<uint8_t> pixel; // 0xFF336699 as stored
    };
    const Case cases[] = {
        {D3DFMT_X8R8G8B8, 4, {0x99, 0x66, 0x33, 0xFF}},
        {D3DFMT_R8G8B8, 3, {0x99, 0x66, 0x33}},
        {D3DFMT_R5G6B5, 2, {0x33, 0x33}}, // r 6, g 25, b 19
    };
    for (const Case& c : cases) {
        auto s = Direct3DSurface::Create(7, 5, c.format);
        ASSERT_NE(s, nullptr);
        // Padded pitch: width 7 at 2 bytes per pixel gives 16, not 14.
        EXPECT_EQ(s->Pitch() % 4, 0);
        EXPECT_GE(s->Pitch(), 7 * c.bytesPerPixel);
        const D3DRect r{2, 1, 5, 4};
        ASSERT_EQ(s->ColorFill(&r, 0xFF336699), D3D_OK);
        for (int y = 0; y < 5; ++y) {
            for (int x = 0; x < 7; ++x) {
                const uint8_t* p = s->Bits() + y * s->Pitch() + x * c.bytesPerPixel;
                const bool inside = x >= 2 && x < 5 && y >= 1 && y < 4;
                for (int b = 0; b < c.bytesPerPixel; ++b) {
                    // Pixels outside the filled rectangle must stay 0, the zero fill of a new
                    // surface.
                    ASSERT_EQ(p[b], inside ? c.pixel[static_cast<size_t>(b)] : 0) << x << "," << y;
                }
            }
        }
    }
    // A zero width and an unknown format are both refused with null.
    EXPECT_EQ(Direct3DSurface::Create(0, 5, D3DFMT_X8R8G8B8), nullptr);
    EXPECT_EQ(Direct3DSurface::Create(5, 5, D3DFMT_UNKNOWN), nullptr);
}

// Nearest-pixel stretching: each destination pixel takes the source pixel under its centre.
TEST(Direct3DSurface, StretchesByNearestPixel) {
    auto src = Direct3DSurface::Create(4, 2, D3DFMT_X8R8G8B8);
    for (int x = 0; x < 4; ++x) {
        for (int y = 0; y < 2; ++y) {
            const D3DRect px{x, y, x + 1, y + 1};
            // Each source pixel's colour encodes its position: x in the high nibble and y in the
            // low, so (3,1) is 0x31.
            src->ColorFill(&px, 0xFF000000u | static_cast<uint32_t>(x * 16 + y));
        }
    }
    auto dst = Direct3DSurface::Create(10, 6, D3DFMT_X8R8G8B8);
    dst->ColorFill(nullptr, 0xFF808080);
    const D3DRect to{1, 1, 9, 5}; // 8 x 4: every source pixel becomes 2 x 2
    ASSERT_EQ(dst->StretchRect(*src, nullptr, &to), D3D_OK);
    for (int y = 0; y < 6; ++y) {
        for (int x = 0; x < 10; ++x) {
            const bool inside = x >= 1 && x < 9 && y >= 1 && y < 5;
            const D3DCOLOR want =
                inside ? 0xFF000000u | static_cast<uint32_t>(((x - 1) / 2) * 16 + (y - 1) / 2) : 0xFF808080u;
            ASSERT_EQ(dst->PixelAt(x, y), want) << x << "," << y;
        }
    }
    // Shrinking a part: (1,0)-(3,2) into 1 x 1 takes the source pixel (2,1).
    const D3DRect part{1, 0, 3, 2};
    const D3DRect one{0, 0, 1, 1};
    ASSERT_EQ(dst->StretchRect(*src, &part, &one), D3D_OK);
    EXPECT_EQ(dst->PixelAt(0, 0), 0xFF000000u | (2 * 16 + 1));
    // Rectangles outside a surface and mixed formats are refused.
    const D3DRect outside{0, 0, 11, 6};
    // A right edge of 11 on a 10-wide surface falls outside it.
    EXPECT_EQ(dst->StretchRect(*src, nullptr, &outside), D3DERR_INVALIDCALL);
    auto other = Direct3DSurface::Create(4, 2, D3DFMT_R5G6B5);
    // The same size in another format is still refused.
    EXPECT_EQ(dst->StretchRect(*other, nullptr, nullptr), D3DERR_INVALIDCALL);
}

// Counts the presents and records the top-left pixel of the last back buffer, which is enough to
// see that the fill reached the window.
class FakeWindow : public IPresentTarget {
public:
    bool IsWindow() const override { return alive; }
    void GetClientSize(int* w, int* h) const override {
        *w = width;
        *h = height;
    }
    void Present(const Direct3DSurface& backBuffer) override {
        ++presents;
        lastPixel = backBuffer.PixelAt(0, 0);
    }
    bool alive = true;
    int width = 320;
    int height = 200;
    int presents = 0;
    D3DCOLOR lastPixel = 0;
};

TEST(Direct3DDevice, BackBufferFollowsTheWindowAndPresentsIntoIt) {
    Direct3D d3d;
    EXPECT_EQ(d3d.GetAdapterCount(), 1);
    EXPECT_EQ(d3d.CheckDeviceFormat(0, D3DFMT_X8R8G8B8, D3DFMT_X8R8G8B8), D3D_OK);
    for (D3DFORMAT f : {D3DFMT_YUY2, D3DFMT_R5G6B5, D3DFMT_R8G8B8}) {
        EXPECT_NE(d3d.CheckDeviceFormat(0, D3DFMT_X8R8G8B8, f), D3D_OK);
    }
    FakeWindow window;
    auto device = Direct3DDevice::Create(&window, D3DFMT_X8R8G8B8);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->BackBufferWidth(), 320);
    EXPECT_EQ(device->BackBufferHeight(), 200);
    EXPECT_EQ(device->GetBackBuffer()->PixelAt(5, 5), 0xFF000000u); // made black
    device->GetBackBuffer()->ColorFill(nullptr, 0xFF123456);
    EXPECT_EQ(device->Present(), D3D_OK);
    EXPECT_EQ(window.presents, 1);
    EXPECT_EQ(window.lastPixel, 0xFF123456u);
    // With the window gone, Present reports a lost device without calling into the window, so the
    // count stays at 1.
    window.alive = false;
    EXPECT_EQ(device->Present(), D3DERR_DEVICELOST);
    EXPECT_EQ(window.presents, 1);
    // A device cannot be created for a window that is gone.
    EXPECT_EQ(Direct3DDevice::Create(&window, D3DFMT_X8R8G8B8), nullptr);
}

} // namespace
