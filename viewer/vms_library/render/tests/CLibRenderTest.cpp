#include "platform/media/tests/TestClip.h"
#include "viewer/vms_library/render/CDlgRender.h"
#include "viewer/vms_library/render/CLibRender.h"
#include "viewer/vms_library/stream/StreamInput.h"

#include <QApplication>
#include <gtest/gtest.h>

#include "platform/d3d/Direct3DSurface.h"
#include "platform/media/FieldChromaBgra.h"
#include "tools/testsupport/CoreHeaderBmp.h"
#include "tools/testsupport/QtTestApp.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <random>
#include <set>
#include <string>
#include <thread>

namespace {

// The control's side of the engine, with the real site buffers.
class Host : public IRenderOwner {
public:
    int LogoSelector() const override { return 0; }
    std::string LogoFolder() const override { return {}; }
    void GetMosaic(int* w, int* h, bool* on) const override {
        *w = 8;
        *h = 8;
        *on = false;
    }
    int PopStreamPacket(int site, StreamPacketHeader* header, uint8_t* payload, size_t capacity) override {
        {
            char name[16] = {};
            pthread_getname_np(pthread_self(), name, sizeof name);
            std::lock_guard lock(m_lock);
            m_sitesPopped.insert(site);
            m_poppers.insert(name);
        }
        const int r = input.PopStreamPacket(site, header, payload, capacity);
        if (r == 0) {
            ++packetsPopped;
        } else {
            emptyAfter = packetsPopped.load();
        }
        return r;
    }
    uint64_t StreamWakes() const override { return input.Wakes(); }
    void WaitStreamPacket(int site, uint64_t wakes, int timeoutMs) override {
        input.WaitForPacket(site, wakes, std::chrono::milliseconds(timeoutMs));
    }
    void WakeStreamWaiters() override { input.WakeWaiters(); }
    void CountDecodedPicture() override { ++decoded; }

    void Push(int site, const std::vector<uint8_t>& unit) {
        StreamPacketHeader h;
        h.payloadSize = static_cast<int32_t>(unit.size());
        h.site = site;
        ASSERT_EQ(input.PushStreamPacket(site, h, unit.data()), 0);
    }
    std::set<int> SitesPopped() {
        std::lock_guard lock(m_lock);
        return m_sitesPopped;
    }
    // Names of the threads that popped packets.
    std::set<std::string> Poppers() {
        std::lock_guard lock(m_lock);
        return m_poppers;
    }

    StreamInput input;
    std::atomic<int> decoded{0};
    std::atomic<int> packetsPopped{0};
    // Packets popped before the last pop that found the buffer empty: a decode thread pops again only
    // when it is done with its packet, so every packet counted here has been decoded or dropped.
    std::atomic<int> emptyAfter{-1};

private:
    std::mutex m_lock;
    std::set<int> m_sitesPopped;
    std::set<std::string> m_poppers;
};

[[maybe_unused]] ::testing::Environment* const kQt =
    ::testing::AddGlobalTestEnvironment(new testsupport::QtTestApp<QApplication>);

class RenderTest : public ::testing::Test {
protected:
    // Waits, letting the window paint, until check() holds.
    template <class F> static bool WaitFor(F check, int seconds = 60) {
        return testsupport::WaitFor(check, std::chrono::seconds(seconds));
    }
};

QRgb Rgb(uint32_t rgb) {
    return 0xFF000000u | rgb;
}

bool Near(QRgb a, QRgb b, int tolerance) {
    return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
           std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

int CountPixels(const QImage& image, const QRect& area, QRgb color) {
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (image.pixel(x, y) == color) {
                ++n;
            }
        }
    }
    return n;
}

// Four sites carry flat pictures of four colours; the composed picture is checked pane by pane at
// split 16 (the engine's first layout), 4, 1 and 9: pane pictures, the red frame of the selected
// pane, the grey frame of the others, the logo in panes without a channel, and the on-screen names
// (yellow for the selected channel, white for others) and picture sizes (green).
TEST_F(RenderTest, ComposesPanesFramesLogoAndText) {
    const uint32_t colors[4] = {0x2080E0, 0x20C040, 0xC04020, 0x8020A0};
    std::vector<std::vector<uint8_t>> keys;
    for (int site = 0; site < 4; ++site) {
        char source[32];
        std::snprintf(source, sizeof source, "color=c=0x%06X", colors[site]);
        const auto clip = testclip::Encode(testclip::ScratchDir("render"), "site" + std::to_string(site), 352,
                                           240, 1, source);
        ASSERT_EQ(clip.units.size(), 1u);
        keys.push_back(clip.units[0]);
    }

    CDlgRender window;
    window.resize(640, 360);
    window.show();
    QApplication::processEvents();
    Host host;
    CLibRender engine(&window, &host);
    engine.WithView([](RenderView& v) {
        for (int c = 0; c < 4; ++c) {
            v.paneSource[static_cast<size_t>(c)] = PaneSource{c, 0, c, 1};
            v.channelInfo[static_cast<size_t>(c)].name = "CH" + std::to_string(c + 1);
        }
    });
    engine.SignalCreateDevices();
    for (int site = 0; site < 4; ++site) {
        host.Push(site, keys[static_cast<size_t>(site)]);
    }
    ASSERT_TRUE(WaitFor([&] { return host.decoded.load() == 4; }));

    struct Layout {
        int channel; // SetSplitMode's first channel
        int count;
        int grid;
    };
    for (const Layout layout : {Layout{0, 16, 4}, Layout{0, 4, 2}, Layout{2, 1, 1}, Layout{0, 9, 3}}) {
        SCOPED_TRACE("split " + std::to_string(layout.count));
        if (layout.count != 16) {
            ASSERT_EQ(engine.SetSplitMode(layout.channel, layout.count), 1);
        }
        const int cellW = 640 / layout.grid;
        const int cellH = 360 / layout.grid;
        const auto order = engine.ViewCopy().split.displayOrder;
        auto paneRect = [&](int j) {
            return QRect(j % layout.grid * cellW, j / layout.grid * cellH, cellW, cellH);
        };
        const bool composed = WaitFor([&] {
            const QImage shot = window.grab().toImage();
            if (shot.width() != 640) {
                return false;
            }
            for (int j = 0; j < std::min(layout.count, 4); ++j) {
                const QRect r = paneRect(j);
                // Below the text lines, well inside the pane.
                const QPoint probe(r.center().x(), r.top() + r.height() * 3 / 4);
                if (!Near(shot.pixel(probe), Rgb(colors[order[static_cast<size_t>(j)]]), 14)) {
                    return false;
                }
            }
            return true;
        });
        ASSERT_TRUE(composed);
        const QImage shot = window.grab().toImage();
        for (int j = 0; j < std::min(layout.count, 4); ++j) {
            SCOPED_TRACE("pane " + std::to_string(j));
            const QRect r = paneRect(j);
            const int channel = order[static_cast<size_t>(j)];
            // The pointer side sees the same panes in the window's client area.
            win32::RECT client;
            engine.GetPaneRect(&client, j, layout.count);
            EXPECT_EQ(QRect(client.left, client.top, client.Width(), client.Height()), r);
            EXPECT_EQ(engine.HitTest({r.center().x(), r.center().y()}), channel);
            if (layout.count == 1) {
                // One pane fills the window without a frame.
                EXPECT_TRUE(Near(shot.pixel(r.left(), r.bottom()), Rgb(colors[channel]), 14));
            } else {
                const QRgb frame = channel == 0 ? Rgb(0xFF0000) : Rgb(0x6E6E6E);
                EXPECT_EQ(shot.pixel(r.left(), r.bottom()), frame);
                EXPECT_EQ(shot.pixel(r.left() + 1, r.center().y()), frame);
            }
            const QRect nameLine(r.left() + 5, r.top() + 5, 40, 14);
            const QRgb nameColor = channel == 0 ? Rgb(0xFFFF00) : Rgb(0xFFFFFF);
            EXPECT_GT(CountPixels(shot, nameLine, nameColor), 10);
            EXPECT_GT(CountPixels(shot, nameLine, Rgb(0x000000)), 5); // the shadow
            const QRect sizeLine(r.left() + 5, r.top() + 20, 80, 14);
            EXPECT_GT(CountPixels(shot, sizeLine, Rgb(0x006100)), 10);
        }
        // Panes past the fourth stand for no channel: the logo in a grey frame, no text.
        for (int j = 4; j < layout.count; ++j) {
            const QRect r = paneRect(j);
            EXPECT_EQ(shot.pixel(r.left(), r.top()), Rgb(0x6E6E6E)) << "pane " << j;
            EXPECT_NE(shot.pixel(r.center()), Rgb(0x6E6E6E)) << "pane " << j;
            const QRect text(r.left() + 5, r.top() + 5, 40, 30);
            EXPECT_EQ(CountPixels(shot, text, Rgb(0xFFFFFF)) + CountPixels(shot, text, Rgb(0x006100)), 0);
        }
    }
}

// Writes a solid-colour BMP with the 12-byte core header, as the viewer writes its logo.
void WriteCoreBmp(const std::string& path, int w, int h, uint8_t r, uint8_t g, uint8_t b) {
    testsupport::WriteBytes(path, testsupport::CoreHeaderBmp(w, h, [&](int, int) {
                                return std::array<uint8_t, 3>{b, g, r};
                            }));
}

// A host that chooses a logo and the folder its files come from.
class LogoHost : public Host {
public:
    LogoHost(int selector, std::string folder) : m_selector(selector), m_folder(std::move(folder)) {}
    int LogoSelector() const override { return m_selector; }
    std::string LogoFolder() const override { return m_folder; }

private:
    int m_selector;
    std::string m_folder;
};

// With logo choice 2 the panes show LOGO_1.bmp from the owner's logo folder, whatever the current
// folder is; without that file (or with a damaged one) they show the built-in logo. Logo-only mode
// shows the logo over the whole window without any text.
TEST_F(RenderTest, LogoFromTheOwnersFolderOrBuiltIn) {
    const std::filesystem::path folder = testclip::ScratchDir("render_logo");
    struct Case {
        const char* what;
        bool writeFile;
        bool damaged;
        bool expectFileColour;
    };
    for (const Case c : {Case{"viewer's logo", true, false, true}, Case{"no file", false, false, false},
                         Case{"damaged file", true, true, false}}) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(folder / "LOGO_1.bmp");
        if (c.writeFile) {
            WriteCoreBmp((folder / "LOGO_1.bmp").string(), 64, 36, 0x30, 0xA0, 0x50);
            if (c.damaged) {
                std::filesystem::resize_file(folder / "LOGO_1.bmp", 20);
            }
        }
        CDlgRender window;
        window.resize(400, 300);
        window.show();
        LogoHost host(2, folder.string() + "/");
        CLibRender engine(&window, &host);
        ASSERT_EQ(engine.SetSplitMode(0, 4), 1);
        engine.WithView([](RenderView& v) { v.channelInfo[1].name = "CH2"; });
        engine.SignalCreateDevices();
        const QRgb fileColour = Rgb(0x30A050);
        const bool drawn = WaitFor([&] {
            const QImage shot = window.grab().toImage();
            // Pane 1's middle shows a logo (the file's colour or not), inside a grey frame.
            return shot.width() == 400 && shot.pixel(200, 0) == Rgb(0x6E6E6E) &&
                   (shot.pixel(300, 75) == fileColour) == c.expectFileColour &&
                   CountPixels(shot, QRect(205, 5, 40, 14), Rgb(0xFFFFFF)) > 5;
        });
        EXPECT_TRUE(drawn);
        if (c.expectFileColour) {
            engine.WithView([](RenderView& v) { v.logoOnly = 1; });
            engine.SignalFullRedraw();
            EXPECT_TRUE(WaitFor([&] {
                const QImage shot = window.grab().toImage();
                return shot.pixel(0, 0) == fileColour && shot.pixel(200, 0) == fileColour &&
                       shot.pixel(399, 299) == fileColour &&
                       CountPixels(shot, shot.rect(), Rgb(0xFFFFFF)) == 0;
            }));
        }
    }
}

// What a pane decodes of what its site gets: every packet of a group up to the frame limit, only the
// SPS packets at limit 1, nothing from a key frame whose PPS starts beyond the first 32 bytes, and a
// follower pane pops nothing (its owner decodes).
TEST_F(RenderTest, DecodeThreadsKeepTheFrameLimitAndTheSpsRules) {
    const auto clip = testclip::Encode(testclip::ScratchDir("render"), "gate", 352, 240, 6);
    ASSERT_EQ(clip.units.size(), 6u);
    // The key frame with 40 bytes of filler data between its SPS and its PPS.
    std::vector<uint8_t> farPps = clip.units[0];
    const uint8_t startCode[] = {0, 0, 0, 1};
    const auto pps =
        std::search(farPps.begin() + 4, farPps.end(), std::begin(startCode), std::end(startCode));
    ASSERT_NE(pps, farPps.end());
    std::vector<uint8_t> filler = {0, 0, 0, 1, 0x0C};
    filler.insert(filler.end(), 40, 0xFF);
    filler.push_back(0x80);
    farPps.insert(pps, filler.begin(), filler.end());

    struct Case {
        const char* what;
        int frameLimit;
        bool farKey;
        int decoded;
    };
    for (const Case c : {Case{"limit 30", 30, false, 6}, Case{"limit 3", 3, false, 3},
                         Case{"limit 1", 1, false, 1}, Case{"PPS beyond 32 bytes", 30, true, 0}}) {
        SCOPED_TRACE(c.what);
        CDlgRender window;
        window.resize(320, 180);
        window.show();
        Host host;
        CLibRender engine(&window, &host);
        engine.WithView([&](RenderView& v) {
            v.paneSource[0] = PaneSource{0, 0, 0, 1};
            v.paneSource[1] = PaneSource{0, 0, 0, 0}; // follows pane 0
            v.channelInfo[0].frameLimit = c.frameLimit;
        });
        engine.SignalCreateDevices();
        ASSERT_TRUE(WaitFor([&] { return window.PresentCount() > 0; }));
        for (size_t n = 0; n < clip.units.size(); ++n) {
            host.Push(0, n == 0 && c.farKey ? farPps : clip.units[n]);
        }
        // Once the thread finds the buffer empty after the sixth packet, it is done with all six.
        ASSERT_TRUE(WaitFor([&] { return host.emptyAfter.load() == 6; }, 60));
        EXPECT_EQ(host.decoded.load(), c.decoded);
        EXPECT_EQ(host.SitesPopped(), std::set<int>{0});
        EXPECT_EQ(host.Poppers(), std::set<std::string>{"decode0"});
    }
}

// A window that is gone: the engine never gets devices, so pictures are never taken.
class NoWindow : public IPresentTarget {
public:
    bool IsWindow() const override { return false; }
    void GetClientSize(int* w, int* h) const override {
        *w = 0;
        *h = 0;
    }
    void Present(const Direct3DSurface&) override {}
};

// A window that keeps a copy of every presented picture.
class Recorder : public IPresentTarget {
public:
    Recorder(int width, int height) : m_width(width), m_height(height) {}
    bool IsWindow() const override { return true; }
    void GetClientSize(int* w, int* h) const override {
        *w = m_width;
        *h = m_height;
    }
    void Present(const Direct3DSurface& s) override {
        std::lock_guard lock(m_lock);
        m_last.assign(s.Bits(), s.Bits() + static_cast<size_t>(s.Pitch()) * static_cast<size_t>(s.Height()));
        ++m_presents;
    }
    int Presents() {
        std::lock_guard lock(m_lock);
        return m_presents;
    }
    std::vector<uint8_t> Last() {
        std::lock_guard lock(m_lock);
        return m_last;
    }

private:
    const int m_width;
    const int m_height;
    std::mutex m_lock;
    std::vector<uint8_t> m_last; // guarded by m_lock
    int m_presents = 0;          // guarded by m_lock
};

// An engine drawing into a recorded window of the given size, with panes 0..3 showing sites 0..3 and
// the given names. Drawn(signal) runs signal and waits for the next present.
struct RecordedEngine {
    RecordedEngine(int width, int height, const std::string& nameTail = {}) : window(width, height) {
        engine.WithView([&](RenderView& v) {
            for (int c = 0; c < 4; ++c) {
                v.paneSource[static_cast<size_t>(c)] = PaneSource{c, 0, c, 1};
                if (!nameTail.empty()) {
                    v.channelInfo[static_cast<size_t>(c)].name = "CH" + std::to_string(c + 1) + nameTail;
                }
            }
        });
    }
    template <class F> bool Drawn(F signal) {
        const int before = window.Presents();
        signal();
        return testsupport::WaitFor([&] { return window.Presents() > before; }, std::chrono::seconds(60));
    }
    Recorder window;
    Host host;
    CLibRender engine{&window, &host};
};

// A new-frame draw that brings one pane's new picture presents exactly what a full redraw of the same
// pictures presents: the other panes, the frames between them and every pane's on-screen text (names
// long enough to run to the pane's edge, and, in the small window, text areas taller than the panes).
TEST_F(RenderTest, NewFrameDrawsPresentWhatAFullRedrawPresents) {
    struct Size {
        int width;
        int height;
    };
    for (const Size size : {Size{640, 360}, Size{100, 60}}) {
        SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height));
        RecordedEngine recorded(size.width, size.height, std::string(60, 'W'));
        CLibRender& engine = recorded.engine;
        Recorder& window = recorded.window;
        auto drawn = [&](auto signal) { return recorded.Drawn(signal); };
        ASSERT_TRUE(drawn([&] { engine.SignalCreateDevices(); }));
        ASSERT_TRUE(drawn([&] { ASSERT_EQ(engine.SetSplitMode(0, 4), 1); }));
        constexpr int kW = 352;
        constexpr int kH = 240;
        auto picture = [&](int pane, int variant) {
            std::vector<uint8_t> p(size_t{kW} * kH * 4);
            for (size_t i = 0; i < p.size(); ++i) {
                p[i] = static_cast<uint8_t>(i * 7 + i / (kW * 4) * 13 + static_cast<size_t>(pane * 50 + variant * 90));
            }
            return p;
        };
        for (int pane = 0; pane < 4; ++pane) {
            ASSERT_EQ(engine.StoreFrame(pane, 0, kW, kH, 4, picture(pane, 0).data()), 1);
        }
        ASSERT_TRUE(drawn([&] { engine.SignalNewFrame(); })); // takes all four
        ASSERT_EQ(engine.StoreFrame(1, 0, kW, kH, 4, picture(1, 1).data()), 1);
        ASSERT_TRUE(drawn([&] { engine.SignalNewFrame(); })); // takes pane 1's only
        const std::vector<uint8_t> newFrameDraw = window.Last();
        ASSERT_TRUE(drawn([&] { engine.SignalFullRedraw(); }));
        const std::vector<uint8_t> fullRedraw = window.Last();
        ASSERT_EQ(newFrameDraw.size(), fullRedraw.size());
        EXPECT_TRUE(newFrameDraw == fullRedraw);
    }
}

// Random 4:2:0 planes in rows wider than the picture, kept alive by the picture's hold.
PlanarPicture RandomPlanes(int width, int height, unsigned seed) {
    struct Planes {
        std::vector<uint8_t> y, u, v;
    };
    auto planes = std::make_shared<Planes>();
    std::mt19937 random(seed);
    const int lumaStride = width + 24;
    const int chromaStride = width / 2 + 40;
    for (auto* plane : {&planes->y, &planes->u, &planes->v}) {
        const size_t rows =
            plane == &planes->y ? static_cast<size_t>(height) : static_cast<size_t>(height / 2);
        plane->resize(rows * static_cast<size_t>(plane == &planes->y ? lumaStride : chromaStride));
        for (auto& b : *plane) {
            b = static_cast<uint8_t>(random());
        }
    }
    PlanarPicture p;
    p.planes[0] = planes->y.data();
    p.planes[1] = planes->u.data();
    p.planes[2] = planes->v.data();
    p.strides[0] = lumaStride;
    p.strides[1] = chromaStride;
    p.strides[2] = chromaStride;
    p.hold = planes;
    return p;
}

std::vector<uint8_t> Converted(const PlanarPicture& p, int width, int height) {
    std::vector<uint8_t> bgra(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    ConvertFieldChromaToBgra(p.planes, p.strides, width, height, bgra.data(), width * 4);
    return bgra;
}

// Converting only the pixels a stretch shows gives, byte for byte, the stretch of the whole converted
// picture, and writes nothing outside its rectangle: shrinking by about two (four panes of 1080p), by
// more than two, to almost the same size, enlarging, down to one pixel, and sources barely wider than
// one block of columns.
TEST(PaneStretch, ConvertingOnlyTheShownPixelsGivesTheStretchOfTheWholePicture) {
    struct Case {
        int width, height;       // the picture
        int dstWidth, dstHeight; // the rectangle it is stretched over
    };
    const Case cases[] = {{1920, 1080, 956, 536}, {1920, 1080, 1916, 1076}, {1920, 1080, 300, 170},
                          {1280, 720, 1277, 719}, {352, 240, 1000, 700},    {704, 576, 17, 9},
                          {64, 8, 1, 1},          {32, 4, 48, 4},           {34, 12, 33, 5}};
    unsigned seed = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " over " +
                     std::to_string(c.dstWidth) + "x" + std::to_string(c.dstHeight));
        const PlanarPicture picture = RandomPlanes(c.width, c.height, seed++);
        const std::vector<uint8_t> whole = Converted(picture, c.width, c.height);
        // The rectangle lies 3 pixels in from the top left of a larger surface, filled beforehand.
        const D3DRect to{3, 3, 3 + c.dstWidth, 3 + c.dstHeight};
        auto expected = Direct3DSurface::Create(c.dstWidth + 8, c.dstHeight + 6, D3DFMT_X8R8G8B8);
        auto actual = Direct3DSurface::Create(c.dstWidth + 8, c.dstHeight + 6, D3DFMT_X8R8G8B8);
        ASSERT_NE(expected, nullptr);
        ASSERT_NE(actual, nullptr);
        expected->ColorFill(nullptr, 0xFF123456);
        actual->ColorFill(nullptr, 0xFF123456);
        ASSERT_EQ(expected->StretchFrom(whole.data(), c.width * 4, c.width, c.height, nullptr, &to), D3D_OK);
        StretchFieldChromaToBgra(picture.planes, picture.strides, c.width, c.height,
                                 actual->Bits() + 3 * actual->Pitch() + 3 * 4, actual->Pitch(), c.dstWidth,
                                 c.dstHeight);
        const size_t bytes = static_cast<size_t>(expected->Pitch()) * static_cast<size_t>(expected->Height());
        EXPECT_EQ(std::memcmp(expected->Bits(), actual->Bits(), bytes), 0);
    }
}

// Panes holding their pictures as decoded show, fetch and give up exactly what they would holding the
// converted pictures: four panes shrunk (and, in the large window, enlarged), one pane in the video
// surface, and the copy a snapshot or capture takes. A stored picture lets go of the decoder's buffer
// when the next picture replaces it or the pane is cleared.
TEST_F(RenderTest, PanesStoredAsDecodedShowTheBytesOfTheirConversion) {
    constexpr int kW = 352;
    constexpr int kH = 240;
    struct Size {
        int width;
        int height;
    };
    for (const Size size : {Size{640, 360}, Size{1500, 860}}) {
        SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height));
        RecordedEngine recorded(size.width, size.height);
        CLibRender& engine = recorded.engine;
        Recorder& window = recorded.window;
        auto drawn = [&](auto signal) { return recorded.Drawn(signal); };
        ASSERT_TRUE(drawn([&] { engine.SignalCreateDevices(); }));
        std::vector<PlanarPicture> pictures;
        for (int pane = 0; pane < 4; ++pane) {
            pictures.push_back(RandomPlanes(kW, kH, static_cast<unsigned>(100 + pane)));
        }
        for (const int split : {4, 1}) {
            SCOPED_TRACE("split " + std::to_string(split));
            ASSERT_TRUE(drawn([&] { ASSERT_EQ(engine.SetSplitMode(0, split), 1); }));
            for (int pane = 0; pane < 4; ++pane) {
                ASSERT_EQ(engine.StoreDecodedFrame(pane, 0, kW, kH, pictures[static_cast<size_t>(pane)]), 1);
            }
            ASSERT_TRUE(drawn([&] { engine.SignalFullRedraw(); }));
            const std::vector<uint8_t> asDecoded = window.Last();
            for (int pane = 0; pane < 4; ++pane) {
                ASSERT_EQ(engine.StoreFrame(pane, 0, kW, kH, 4,
                                            Converted(pictures[static_cast<size_t>(pane)], kW, kH).data()),
                          1);
            }
            ASSERT_TRUE(drawn([&] { engine.SignalFullRedraw(); }));
            const std::vector<uint8_t> asConverted = window.Last();
            ASSERT_EQ(asDecoded.size(), asConverted.size());
            EXPECT_TRUE(asDecoded == asConverted);
        }

        std::weak_ptr<const void> held = pictures[2].hold;
        ASSERT_EQ(engine.StoreDecodedFrame(2, 5, kW, kH, pictures[2]), 1);
        PaneFrame copy;
        ASSERT_EQ(engine.FetchFrame(2, copy, true), 1);
        EXPECT_EQ(copy.channel, 5);
        EXPECT_EQ(copy.width, kW);
        EXPECT_EQ(copy.height, kH);
        EXPECT_EQ(copy.bytesPerPixel, 4);
        EXPECT_EQ(std::memcmp(copy.pixels.get(), Converted(pictures[2], kW, kH).data(), size_t{kW} * kH * 4),
                  0);
        pictures.clear();
        EXPECT_FALSE(held.expired()); // the pane keeps it
        ASSERT_EQ(engine.StoreFrame(2, 0, kW, kH, 4, copy.pixels.get()), 1);
        EXPECT_TRUE(held.expired());

        PlanarPicture cleared = RandomPlanes(kW, kH, 7);
        held = cleared.hold;
        ASSERT_EQ(engine.StoreDecodedFrame(3, 0, kW, kH, std::move(cleared)), 1);
        EXPECT_FALSE(held.expired());
        EXPECT_EQ(engine.ClearImageData(3), 1);
        EXPECT_TRUE(held.expired());
        EXPECT_EQ(engine.FetchFrame(3, copy, true), 0);
    }
}

// Pictures the pane cannot hold as decoded are refused, and leave the pane's picture as it was.
TEST(CLibRender, DecodedPicturesOfOtherShapesAreRefused) {
    NoWindow target;
    Host host;
    CLibRender engine(&target, &host);
    const PlanarPicture good = RandomPlanes(64, 16, 3);
    ASSERT_EQ(engine.StoreDecodedFrame(0, 0, 64, 16, good), 1);
    PlanarPicture noHold = good;
    noHold.hold = nullptr;
    PlanarPicture narrow = good;
    narrow.strides[1] = 31;
    PlanarPicture missing = good;
    missing.planes[2] = nullptr;
    struct Case {
        int pane;
        int width;
        int height;
        const PlanarPicture* picture;
    };
    const Case cases[] = {{0, 63, 16, &good},   {0, 64, 14, &good},   {0, 1922, 16, &good},
                          {0, 64, 1092, &good}, {4, 64, 16, &good},   {-1, 64, 16, &good},
                          {0, 64, 16, &noHold}, {0, 64, 16, &narrow}, {0, 64, 16, &missing}};
    for (const Case& c : cases) {
        EXPECT_EQ(engine.StoreDecodedFrame(c.pane, 0, c.width, c.height, *c.picture), 0)
            << c.pane << " " << c.width << "x" << c.height;
    }
    PaneFrame copy;
    ASSERT_EQ(engine.FetchFrame(0, copy, true), 1);
    EXPECT_EQ(copy.width, 64);
    EXPECT_EQ(copy.height, 16);
    EXPECT_EQ(std::memcmp(copy.pixels.get(), Converted(good, 64, 16).data(), size_t{64} * 16 * 4), 0);
}

// A decode thread held back by a picture nobody takes still stops when the engine ends, and panes
// set to sites without buffers never reach the site buffers.
TEST_F(RenderTest, DecodeThreadsStopWhileHeldBackAndStayWithinTheSites) {
    const auto clip = testclip::Encode(testclip::ScratchDir("render"), "held", 352, 240, 5);
    ASSERT_EQ(clip.units.size(), 5u);
    NoWindow target;
    Host host;
    auto engine = std::make_unique<CLibRender>(&target, &host);
    engine->WithView([](RenderView& v) {
        v.paneSource[0] = PaneSource{0, 0, 0, 1};
        v.paneSource[1] = PaneSource{5, 0, 1, 1};  // beyond the four sites
        v.paneSource[2] = PaneSource{15, 3, 2, 1}; // below the maximum split count, still no site
    });
    for (const auto& unit : clip.units) {
        host.Push(0, unit);
    }
    // The key frame is decoded and stored; the next (a reference P slice) waits for the render thread.
    ASSERT_TRUE(WaitFor([&] { return host.decoded.load() == 1 && host.packetsPopped.load() >= 2; }, 60));
    // Ending the engine returns although the picture is never taken. A hang is reported here (after a
    // generous deadline) rather than by the test runner's timeout.
    std::promise<void> ended;
    std::future<void> endedFuture = ended.get_future();
    std::thread ender([&] {
        engine.reset();
        ended.set_value();
    });
    if (endedFuture.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
        std::fprintf(stderr, "FAILED: the engine did not end while a decode thread was held back\n");
        std::_Exit(1);
    }
    ender.join();
    // Held back: nothing after the key frame was decoded while the engine ran.
    EXPECT_EQ(host.decoded.load(), 1);
    for (int site : host.SitesPopped()) {
        EXPECT_TRUE(site >= 0 && site <= 3) << site;
    }
    EXPECT_EQ(host.Poppers(), std::set<std::string>{"decode0"});
}

// Every picture a pane stores is counted once, by the first draw that shows it, in the four-pane and
// the one-pane layout: full redraws while the pictures arrive and after them show pictures again
// without counting them twice or losing the count of a picture they found new, and the other panes,
// which store nothing, count nothing.
TEST_F(RenderTest, ShownPicturesCountEachStoredPictureOnce) {
    const auto clip = testclip::Encode(testclip::ScratchDir("render"), "shown", 352, 240, 6);
    ASSERT_EQ(clip.units.size(), 6u);
    for (const int split : {4, 1}) {
        SCOPED_TRACE(split);
        CDlgRender window;
        window.resize(320, 180);
        window.show();
        Host host;
        CLibRender engine(&window, &host);
        // Pane 0's decode thread alone pops, so the host's count of packets done is its own.
        engine.WithView([](RenderView& v) { v.paneSource[0] = PaneSource{0, 0, 0, 1}; });
        engine.SignalCreateDevices();
        ASSERT_TRUE(WaitFor([&] { return window.PresentCount() > 0; }));
        ASSERT_EQ(engine.SetSplitMode(0, split), 1);
        for (const auto& unit : clip.units) {
            host.Push(0, unit);
        }
        // A full redraw now and then while the pictures arrive; one on every look would keep a slow
        // (sanitized, busy) render thread redrawing and the decode thread waiting on its lock.
        auto lastRedraw = std::chrono::steady_clock::now() - std::chrono::seconds(1);
        ASSERT_TRUE(WaitFor([&] {
            if (std::chrono::steady_clock::now() - lastRedraw >= std::chrono::milliseconds(100)) {
                engine.SignalFullRedraw();
                lastRedraw = std::chrono::steady_clock::now();
            }
            return host.emptyAfter.load() == 6;
        }));
        const int decoded = host.decoded.load();
        ASSERT_EQ(decoded, 6);
        ASSERT_TRUE(WaitFor([&] { return window.ShownPictures(0) == decoded; }))
            << window.ShownPictures(0) << " of " << decoded << " counted";
        for (int redraw = 0; redraw < 3; ++redraw) {
            const int before = window.PresentCount();
            engine.SignalFullRedraw();
            ASSERT_TRUE(WaitFor([&] { return window.PresentCount() > before; }));
        }
        EXPECT_EQ(window.ShownPictures(0), decoded);
        for (int pane = 1; pane < 4; ++pane) {
            EXPECT_EQ(window.ShownPictures(pane), 0) << "pane " << pane;
        }
    }
}

TEST(CLibRender, TimeLineTexts) {
    const int64_t t = 1456833600; // 2016-03-01 12:00:00 UTC
    struct Case {
        int format;
        int daylight;
        const char* text;
    };
    const Case cases[] = {
        {0, 0, "2016-03-01    12:00:00"},
        {1, 0, "03-01-2016    12:00:00"},
        {2, 0, "01-03-2016    12:00:00"},
        {3, 0, "2016/03/01    12:00:00"},
        {4, 0, "03/01/2016    12:00:00"},
        {5, 0, "01/03/2016    12:00:00"},
        {0, 1, "2016-03-01    13:00:00"},
        // Daylight flag 2 marks the time with "'" at character 16, right after the hour.
        {0, 2, "2016-03-01    12':00:00"},
        {4, 2, "03/01/2016    12':00:00"},
        {6, 0, ""},
        {-1, 0, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CLibRender::TimeOsdText(t, c.daylight, c.format), c.text) << c.format << "/" << c.daylight;
    }
}

// The window reuses the buffer of the picture before last: while the render thread presents flat
// pictures one after another (and changes their size halfway), every picture the UI thread paints is
// one whole presented picture, never one being overwritten, and the last one stays.
TEST_F(RenderTest, PaintedPicturesAreWholePresentedPictures) {
    CDlgRender window;
    window.resize(320, 180);
    window.show();
    QApplication::processEvents();
    constexpr int kPictures = 400;
    auto color = [](int i) {
        return 0xFF000000u |
               static_cast<uint32_t>((i * 37) % 256 << 16 | (i * 91) % 256 << 8 | (i * 53) % 256);
    };
    std::atomic<bool> done{false};
    std::thread renderer([&] {
        for (int i = 0; i < kPictures; ++i) {
            const bool small = i >= kPictures / 2;
            const auto surface =
                Direct3DSurface::Create(small ? 160 : 320, small ? 90 : 180, D3DFMT_X8R8G8B8);
            surface->ColorFill(nullptr, color(i));
            window.Present(*surface);
        }
        done = true;
    });
    int torn = 0;
    int painted = 0;
    auto paintAndCheck = [&] {
        const QImage shot = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
        ++painted;
        const QRgb first = shot.pixel(0, 0);
        if (CountPixels(shot, shot.rect(), first) != shot.width() * shot.height()) {
            ++torn;
        }
        return shot;
    };
    while (!done) {
        paintAndCheck();
    }
    renderer.join();
    EXPECT_EQ(torn, 0) << "of " << painted << " pictures painted";
    EXPECT_EQ(window.PresentCount(), kPictures);
    EXPECT_TRUE(WaitFor([&] { return paintAndCheck().pixel(160, 90) == color(kPictures - 1); }));
    EXPECT_EQ(window.LastPresented().size(), QSize(160, 90));
}

TEST(CLibRender, NavigatorPenWidths) {
    struct Case {
        int w, h, pen;
    };
    // Back buffer 1000 x 600.
    const Case cases[] = {{1000, 600, 2}, {950, 560, 2}, {1200, 700, 2}, {700, 600, 4}, {1000, 400, 4},
                          {400, 600, 5},  {400, 250, 5}, {300, 180, 6},  {200, 100, 7}};
    for (const Case& c : cases) {
        EXPECT_EQ(CLibRender::NavigatorPenWidth(c.w, c.h, 1000, 600), c.pen) << c.w << "x" << c.h;
    }
}

} // namespace
