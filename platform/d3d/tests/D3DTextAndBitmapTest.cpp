#include "platform/d3d/D3DBitmap.h"
#include "platform/d3d/D3DXFont.h"

#include <QGuiApplication>
#include <gtest/gtest.h>

#include "tools/testsupport/CoreHeaderBmp.h"
#include "tools/testsupport/QtTestApp.h"
#include "tools/testsupport/ScratchDir.h"

#include <array>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

namespace {

[[maybe_unused]] ::testing::Environment* const kQt =
    ::testing::AddGlobalTestEnvironment(new testsupport::QtTestApp<QGuiApplication>);

using D3DQtTest = ::testing::Test;

// Counts pixels of one colour inside and outside a rectangle.
std::pair<int, int> CountColor(const Direct3DSurface& s, D3DCOLOR color, const D3DRect& r) {
    int inside = 0;
    int outside = 0;
    for (int y = 0; y < s.Height(); ++y) {
        for (int x = 0; x < s.Width(); ++x) {
            if (s.PixelAt(x, y) == color) {
                (x >= r.left && x < r.right && y >= r.top && y < r.bottom ? inside : outside)++;
            }
        }
    }
    return {inside, outside};
}

TEST_F(D3DQtTest, TextLandsInItsBoxInItsColour) {
    auto font = D3DXFont::Create(14, 600, "Arial");
    ASSERT_NE(font, nullptr);
    EXPECT_FALSE(font->Family().empty());
    auto s = Direct3DSurface::Create(200, 60, D3DFMT_X8R8G8B8);
    s->ColorFill(nullptr, 0xFF000000);
    const D3DRect box{10, 5, 200, 45};
    ASSERT_EQ(font->DrawText(*s, "Camera 1", box, D3DXFont::kLeft, 0xFFFFFF00), D3D_OK);
    const auto [inside, outside] = CountColor(*s, 0xFFFFFF00, box);
    EXPECT_GT(inside, 30);
    EXPECT_EQ(outside, 0);
    // The text starts at the box's left edge and stays within the cell height.
    int lowestRow = 0;
    int leftmost = 200;
    for (int y = 0; y < 60; ++y) {
        for (int x = 0; x < 200; ++x) {
            if (s->PixelAt(x, y) == 0xFFFFFF00u) {
                lowestRow = std::max(lowestRow, y);
                leftmost = std::min(leftmost, x);
            }
        }
    }
    EXPECT_LT(lowestRow, 5 + 14);
    EXPECT_LT(leftmost, 14);
    // Other formats take no text.
    auto small = Direct3DSurface::Create(20, 20, D3DFMT_R5G6B5);
    EXPECT_EQ(font->DrawText(*small, "x", box, D3DXFont::kLeft, 0xFFFFFFFF), D3DERR_INVALIDCALL);
}

TEST_F(D3DQtTest, CentredTextAndOutlines) {
    auto font = D3DXFont::Create(15, 900, "Tahoma");
    ASSERT_NE(font, nullptr);
    auto s = Direct3DSurface::Create(300, 40, D3DFMT_X8R8G8B8);
    s->ColorFill(nullptr, 0xFF000000);
    ASSERT_EQ(
        font->DrawText(*s, "2016-03-01    12:00:00", D3DRect{0, 25, 300, 40}, D3DXFont::kCenter, 0xFFFFFF00),
        D3D_OK);
    int left = 300;
    int right = 0;
    for (int y = 0; y < 40; ++y) {
        for (int x = 0; x < 300; ++x) {
            if (s->PixelAt(x, y) == 0xFFFFFF00u) {
                left = std::min(left, x);
                right = std::max(right, x);
                ASSERT_GE(y, 25);
            }
        }
    }
    ASSERT_LT(left, right);
    EXPECT_NEAR((left + right) / 2.0, 150.0, 4.0);

    s->ColorFill(nullptr, 0xFF000000);
    ASSERT_EQ(DrawRectOutline(*s, D3DRect{10, 5, 110, 35}, 2, 0xFFED1C24), D3D_OK);
    EXPECT_EQ(s->PixelAt(10, 20), 0xFFED1C24u);  // left edge
    EXPECT_EQ(s->PixelAt(60, 5), 0xFFED1C24u);   // top edge
    EXPECT_EQ(s->PixelAt(109, 20), 0xFFED1C24u); // right edge
    EXPECT_EQ(s->PixelAt(60, 20), 0xFF000000u);  // inside stays
}

// The viewer writes its logo as a BMP with the 12-byte core header; such a file loads, a damaged
// one is refused.
TEST_F(D3DQtTest, BitmapsFromCoreHeaderFilesStretchOntoSurfaces) {
    const testsupport::ScratchDir scratch("d3d");
    const auto& dir = scratch.Path();
    const int w = 4;
    const int h = 2;
    // Bottom-up rows: the bottom row is blue, the top row red (B, G, R bytes).
    const std::vector<uint8_t> bmp = testsupport::CoreHeaderBmp(w, h, [](int, int row) {
        return row == 0 ? std::array<uint8_t, 3>{0xFF, 0x00, 0x00} : std::array<uint8_t, 3>{0x00, 0x00, 0xFF};
    });
    const auto good = (dir / "logo.bmp").string();
    testsupport::WriteBytes(good, bmp);
    auto bitmap = D3DBitmap::LoadFromFile(good);
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(bitmap->Width(), w);
    EXPECT_EQ(bitmap->Height(), h);
    auto s = Direct3DSurface::Create(8, 8, D3DFMT_X8R8G8B8);
    ASSERT_EQ(bitmap->StretchOnto(*s, 0, 0, 0, 0), D3D_OK);
    EXPECT_EQ(s->PixelAt(3, 1), 0xFFFF0000u);
    EXPECT_EQ(s->PixelAt(3, 6), 0xFF0000FFu);
    // A part of the bitmap: its bottom row alone fills the surface.
    ASSERT_EQ(bitmap->StretchOnto(*s, 0, 1, 4, 1), D3D_OK);
    EXPECT_EQ(s->PixelAt(3, 1), 0xFF0000FFu);

    const auto bad = (dir / "damaged.bmp").string();
    std::ofstream(bad, std::ios::binary).write(reinterpret_cast<const char*>(bmp.data()), 20);
    EXPECT_EQ(D3DBitmap::LoadFromFile(bad), nullptr);
    EXPECT_EQ(D3DBitmap::LoadFromFile((dir / "missing.bmp").string()), nullptr);
}

// A BMP with the 40-byte header: bitsPerPixel 24 or 32, rows padded to four bytes, bottom-up unless
// topDown; pixel(x, y) gives B, G, R of the picture's row y counted from the top.
template <class PixelFn>
std::vector<uint8_t> InfoHeaderBmp(int w, int h, int bitsPerPixel, bool topDown, uint32_t compression,
                                   PixelFn pixel) {
    std::vector<uint8_t> b;
    auto put = [&](uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            b.push_back(static_cast<uint8_t>(v >> (8 * i)));
        }
    };
    const int pixelBytes = bitsPerPixel / 8;
    const uint32_t rowBytes = static_cast<uint32_t>(w * pixelBytes + 3) & ~3u;
    b = {'B', 'M'};
    put(54 + rowBytes * static_cast<uint32_t>(h), 4);
    put(0, 4);
    put(54, 4);
    put(40, 4);
    put(static_cast<uint32_t>(w), 4);
    put(static_cast<uint32_t>(topDown ? -h : h), 4);
    put(1, 2);
    put(static_cast<uint32_t>(bitsPerPixel), 2);
    put(compression, 4);
    for (int i = 0; i < 5; ++i) {
        put(0, 4);
    }
    for (int row = 0; row < h; ++row) {
        const int y = topDown ? row : h - 1 - row;
        for (int x = 0; x < w; ++x) {
            const std::array<uint8_t, 3> bgr = pixel(x, y);
            b.insert(b.end(), bgr.begin(), bgr.end());
            if (pixelBytes == 4) {
                b.push_back(0);
            }
        }
        for (uint32_t pad = static_cast<uint32_t>(w * pixelBytes); pad < rowBytes; ++pad) {
            b.push_back(0);
        }
    }
    return b;
}

// Logo files are read by our own code (no image plugin): the common uncompressed forms load with
// their rows the right way up and padding skipped; what it cannot read exactly is refused, so the
// caller falls back to its built-in picture.
TEST_F(D3DQtTest, BitmapFileFormsReadOrRefused) {
    const testsupport::ScratchDir scratch("d3d_forms");
    // Left column red, the rest of the top row green, everything else blue.
    auto pixel = [](int x, int y) {
        return x == 0 ? std::array<uint8_t, 3>{0, 0, 0xFF}
                      : (y == 0 ? std::array<uint8_t, 3>{0, 0xFF, 0} : std::array<uint8_t, 3>{0xFF, 0, 0});
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        bool loads;
    };
    std::vector<uint8_t> beyondEnd = InfoHeaderBmp(3, 2, 24, false, 0, pixel);
    beyondEnd.pop_back();
    std::vector<uint8_t> notBm = InfoHeaderBmp(3, 2, 24, false, 0, pixel);
    notBm[1] = 'A';
    std::vector<uint8_t> eightBits = InfoHeaderBmp(3, 2, 24, false, 0, pixel);
    eightBits[28] = 8;
    const Case cases[] = {
        {"24 bits, bottom-up, padded rows", InfoHeaderBmp(3, 2, 24, false, 0, pixel), true},
        {"32 bits, top-down", InfoHeaderBmp(3, 2, 32, true, 0, pixel), true},
        {"run-length compressed", InfoHeaderBmp(3, 2, 24, false, 1, pixel), false},
        {"8 bits per pixel", eightBits, false},
        {"pixels beyond the end of the file", beyondEnd, false},
        {"not a BMP", notBm, false},
        {"no width", InfoHeaderBmp(0, 2, 24, false, 0, pixel), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto path = (scratch.Path() / "logo.bmp").string();
        testsupport::WriteBytes(path, c.bytes);
        auto bitmap = D3DBitmap::LoadFromFile(path);
        ASSERT_EQ(bitmap != nullptr, c.loads);
        if (!c.loads) {
            continue;
        }
        ASSERT_EQ(bitmap->Width(), 3);
        ASSERT_EQ(bitmap->Height(), 2);
        auto s = Direct3DSurface::Create(3, 2, D3DFMT_X8R8G8B8);
        ASSERT_EQ(bitmap->StretchOnto(*s, 0, 0, 0, 0), D3D_OK);
        EXPECT_EQ(s->PixelAt(0, 0), 0xFFFF0000u);
        EXPECT_EQ(s->PixelAt(0, 1), 0xFFFF0000u);
        EXPECT_EQ(s->PixelAt(2, 0), 0xFF00FF00u);
        EXPECT_EQ(s->PixelAt(1, 1), 0xFF0000FFu);
        EXPECT_EQ(s->PixelAt(2, 1), 0xFF0000FFu);
    }
}

} // namespace
