// The render thread of CLibRender: devices, composition of the panes and presenting.
#include "CLibRender.h"
#include "CLibRender_AdapterDevice.h"

#include "platform/d3d/D3DBitmap.h"
#include "platform/d3d/D3DXFont.h"
#include "platform/d3d/Direct3D.h"
#include "platform/d3d/Direct3DDevice.h"
#include "platform/d3d/IPresentTarget.h"
#include "platform/win32/TickCount.h"
#include "viewer/vms_library/layout/SplitLayout.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace {

// Colours are Direct3D ARGB values, all with alpha 0xFF so every fill and text is fully opaque.
constexpr D3DCOLOR kGrey = 0xFF6E6E6E;
constexpr D3DCOLOR kRed = 0xFFFF0000;
constexpr D3DCOLOR kBlack = 0xFF000000;
constexpr D3DCOLOR kWhite = 0xFFFFFFFF;
constexpr D3DCOLOR kYellow = 0xFFFFFF00;
constexpr D3DCOLOR kGreen = 0xFF006100;
constexpr D3DCOLOR kNavigatorPen = 0xFFED1C24; // RGB(237, 28, 36)

// Copies the four edges in the same order; no coordinate conversion is made.
D3DRect ToD3D(const win32::RECT& r) {
    return {r.left, r.top, r.right, r.bottom};
}

// Moves every edge inward by the given amount: with by = 2 a pane (0, 0, 640, 360) becomes (2, 2,
// 638, 358), which leaves the two-pixel border where the red selection fill stays visible.
win32::RECT Shrunk(win32::RECT r, int by) {
    r.left += by;
    r.top += by;
    r.right -= by;
    r.bottom -= by;
    return r;
}

// A rectangle clipped to (0, 0, w, h).
win32::RECT Clipped(win32::RECT r, int w, int h) {
    // Each edge is clamped on its own, so a rectangle lying wholly outside collapses to zero width
    // or height: (700, 0, 900, 10) with w = 640 becomes (640, 0, 640, 10), which callers then skip
    // as empty.
    r.left = std::clamp(r.left, 0, w);
    r.right = std::clamp(r.right, 0, w);
    r.top = std::clamp(r.top, 0, h);
    r.bottom = std::clamp(r.bottom, 0, h);
    return r;
}

void SleepMs(uint32_t ms) {
    win32::Sleep(ms);
}

// Everything DrawOsd draws for a pane lies inside this part of the pane's rectangle R: the texts from
// (R.left + 5, R.top + 5), their shadows one pixel further right and down, up to R.right + 1 and
// R.top + 46.
win32::RECT OsdArea(const win32::RECT& pane) {
    // For a pane (0, 0, 640, 360) this gives (5, 5, 641, 46); the right edge passes the pane by
    // one pixel, so callers clip it to the back buffer.
    return win32::RECT{pane.left + 5, pane.top + 5, pane.right + 1, pane.top + 46};
}

} // namespace

Direct3DDevice* CLibRender::FirstDevice() {
    // Null before CreateD3D9 has succeeded or after ReleaseD3D9; the device stays owned by
    // m_devices.
    return m_devices.empty() ? nullptr : m_devices.front()->device.get();
}

Direct3DSurface* CLibRender::FirstVideoSurface() {
    return m_devices.empty() ? nullptr : m_devices.front()->videoSurface.get();
}

// Handles one event per turn: it waits on the event set, takes m_engineLock, and creates devices,
// draws fully, draws new pictures or returns on quit.
unsigned CLibRender::RenderThreadProc() {
    for (;;) {
        // The wait's timeout depends on the split count seen on the previous turn; a timeout only
        // loops again, with no draw.
        const int event = m_events.WaitAny(m_lastSplitSeen <= 9 ? 5 : 10);
        if (event == win32::EventSet::kTimeout) {
            continue;
        }
        // The throttling sleep comes before the engine lock is taken, so waiting for the next
        // refresh never holds the lock, and the reset after the sleep spends the signals raised
        // during it.
        if (event == kEventNewFrame) {
            // At most one new-frame draw per display refresh: pictures the panes store meanwhile are
            // all taken by that one draw, so their signals are spent here.
            const auto due = m_lastNewFrameDraw + kDisplayRefresh;
            const auto now = std::chrono::steady_clock::now();
            if (now < due) {
                std::this_thread::sleep_for(due - now);
            }
            m_events.Reset(kEventNewFrame);
            m_lastNewFrameDraw = std::chrono::steady_clock::now();
        }
        // Held for the whole turn, including the quit case, which leaves through the return with
        // the lock released by the guard.
        std::lock_guard lock(m_engineLock);
        const int splitCount = InView([](RenderView& v) { return v.split.splitCount; });
        m_lastSplitSeen = splitCount;
        switch (event) {
        case kEventQuit:
            return 0;
        case kEventCreateDevices:
            // Device creation runs only while the target is a window; otherwise the event is spent
            // and nothing retries until it is signalled again.
            if (m_target != nullptr && m_target->IsWindow()) {
                if (CreateD3D9() != 0) {
                    // On failure the thread waits a second and signals itself, so creation is
                    // retried until it succeeds.
                    SleepMs(1000);
                    SignalCreateDevices();
                } else {
                    // On success CreateD3D9 has already signalled a full redraw, taken on a later
                    // turn.
                    SleepMs(100);
                }
            }
            break;
        case kEventFullRedraw:
            drawScene(splitCount, true);
            break;
        // A new-frame draw copies only what changed to the back buffer when it can; see drawScene.
        case kEventNewFrame:
            drawScene(splitCount, false);
            SleepMs(1);
            break;
        default:
            break;
        }
    }
}

std::unique_ptr<D3DBitmap> CLibRender::LoadLogoBitmap(int selector) const {
    // Selectors 2 and 3 first try LOGO_1.bmp or LOGO_2.bmp; the file name is appended to the
    // folder string exactly as the owner gives it, with no separator added.
    if (selector == 2 || selector == 3) {
        IRenderOwner* owner = m_owner.load();
        const std::string folder = owner != nullptr ? owner->LogoFolder() : std::string();
        if (!folder.empty()) {
            if (auto bitmap =
                    D3DBitmap::LoadFromFile(folder + (selector == 2 ? "LOGO_1.bmp" : "LOGO_2.bmp"))) {
                return bitmap;
            }
        }
    }
    // Fallback for any selector or a missing file: selector 1 takes the small built-in logo, every
    // other value the large one; null when that built-in is absent, which makes CreateD3D9 fail.
    const std::unique_ptr<D3DBitmap>& builtIn = selector == 1 ? m_builtInLogoSmall : m_builtInLogoLarge;
    return builtIn ? builtIn->Clone() : nullptr;
}

// Returns D3DERR_INVALIDCALL for a null surface or bitmap, otherwise whatever StretchOnto returns.
HRESULT CLibRender::LoadLogoSurface(Direct3DSurface* surface, const D3DBitmap* bitmap, int sx, int sy, int sw,
                                    int sh) {
    if (surface == nullptr || bitmap == nullptr) {
        return D3DERR_INVALIDCALL;
    }
    return bitmap->StretchOnto(*surface, sx, sy, sw, sh);
}

// The devices go before the Direct3D object they came from; within each AdapterDevice the members
// are destroyed in reverse order, fonts and surfaces before the device itself.
void CLibRender::ReleaseD3D9() {
    m_devices.clear();
    m_d3d.reset();
}

// Returns 0 when every adapter taken has its device, surfaces and fonts, and 1 after releasing
// everything on any failure, so a partly built device set is never kept.
int CLibRender::CreateD3D9() {
    IRenderOwner* owner = m_owner.load();
    const int selector = owner != nullptr ? owner->LogoSelector() : 0;
    ReleaseD3D9();
    m_d3d = std::make_unique<Direct3D>();

    // The first surface format the adapter takes on its display, with the converter's colour space.
    struct Choice {
        D3DFORMAT format;
        int colorSpace;
        int bitsPerPixel;
    };
    // The order is the preference: the first format the adapter accepts on its display format sets
    // the format, colour space and bits per pixel; if none is accepted the previous values stay.
    static constexpr Choice kChoices[] = {
        {D3DFMT_YUY2, 8, 16}, {D3DFMT_X8R8G8B8, 64, 32}, {D3DFMT_R5G6B5, 2048, 16}, {D3DFMT_R8G8B8, 512, 24}};
    const D3DFORMAT display = m_d3d->GetAdapterDisplayFormat(0);
    for (const Choice& c : kChoices) {
        if (m_d3d->CheckDeviceFormat(0, display, c.format) == D3D_OK) {
            m_displayFormat = c.format;
            m_colorSpace = c.colorSpace;
            m_bitsPerPixel = c.bitsPerPixel;
            break;
        }
    }
    const D3DFORMAT format = m_displayFormat.load();
    // Only adapter 0 is taken unless allAdapters is set; its back buffer size is the one all pane
    // layout uses.
    const int adapters = m_d3d->GetAdapterCount();
    const bool allAdapters = InView([](RenderView& v) { return v.allAdapters != 0; });
    for (int adapter = 0; adapter < adapters; ++adapter) {
        auto a = std::make_unique<AdapterDevice>();
        a->device = Direct3DDevice::Create(m_target, format);
        if (!a->device) {
            std::fprintf(stderr, "%s:%d: device creation failed\n", __FILE__, __LINE__);
            ReleaseD3D9();
            return 1;
        }
        if (adapter == 0) {
            m_backBufferWidth = a->device->BackBufferWidth();
            m_backBufferHeight = a->device->BackBufferHeight();
        }
        // Filled black so a present before the first draw shows black.
        a->device->GetBackBuffer()->ColorFill(nullptr, kBlack);
        a->composition =
            a->device->CreateRenderTarget(a->device->BackBufferWidth(), a->device->BackBufferHeight());
        a->videoSurface = a->device->CreateOffscreenPlainSurface(kVideoWidth, kVideoHeight, format);
        // The logo bitmap is loaded again for each adapter and released at the end of the
        // iteration, after its pixels have been stretched onto the logo surface.
        std::unique_ptr<D3DBitmap> logo = LoadLogoBitmap(selector);
        if (!a->composition || !a->videoSurface || !logo) {
            std::fprintf(stderr, "%s:%d: surface creation failed\n", __FILE__, __LINE__);
            ReleaseD3D9();
            return 1;
        }
        a->composition->ColorFill(nullptr, kBlack);
        a->videoSurface->ColorFill(nullptr, kBlack);
        a->logoSurface = Direct3DSurface::Create(logo->Width(), logo->Height(), format);
        a->logoTarget = Direct3DSurface::Create(logo->Width(), logo->Height(), format);
        if (!a->logoSurface || !a->logoTarget ||
            LoadLogoSurface(a->logoSurface.get(), logo.get(), 0, 0, 0, 0) != D3D_OK) {
            std::fprintf(stderr, "%s:%d: logo surface failed\n", __FILE__, __LINE__);
            ReleaseD3D9();
            return 1;
        }
        a->logoTarget->ColorFill(nullptr, kBlack);
        a->smallFont = D3DXFont::Create(14, 600, "Arial");
        a->largeFont = D3DXFont::Create(17, 900, "Arial");
        if (!a->smallFont || !a->largeFont) {
            ReleaseD3D9();
            return 1;
        }
        // An adapter is kept only once all its parts exist.
        m_devices.push_back(std::move(a));
        if (!allAdapters) {
            break;
        }
    }
    // The new devices hold only black surfaces, so a full redraw is requested to paint them.
    SignalFullRedraw();
    return 0;
}

// Uses adapter 0's back buffer size, so a pane has the same rectangle on every adapter.
win32::RECT CLibRender::PaneRectInBackBuffer(int pane, int splitCount) const {
    win32::RECT r;
    SplitLayout::CalcSplitRect(&r, pane, splitCount, m_backBufferWidth.load(), m_backBufferHeight.load());
    return r;
}

// Returns D3D_E_FAIL with no devices or when a present finds the device lost (after asking for new
// devices), otherwise 1. A full draw repaints the composition with grey, the selection frame and
// logos before placing pictures; a new-frame draw only places the pictures stored since.
HRESULT CLibRender::drawScene(int splitCount, bool full) {
    if (m_devices.empty()) {
        return D3D_E_FAIL;
    }
    const uint32_t now = win32::GetTickCount();
    // The draw works on this copy; the frame rectangles and navigator fields it changes are
    // written both to the copy and back to the shared view.
    RenderView view = ViewCopy();
    const int bw = m_backBufferWidth.load();
    const int bh = m_backBufferHeight.load();

    AdapterDevice& first = *m_devices.front();
    // One bit per source pane, set from src.sourcePane, so a source pane index must stay below 32.
    unsigned shownPanes = 0; // panes whose new picture this draw takes
    for (size_t d = 0; d < m_devices.size(); ++d) {
        AdapterDevice& a = *m_devices[d];
        Direct3DSurface& composition = *a.composition;
        // In logo-only mode the logo covers the whole composition and back buffer; clearing
        // backBufferComposed makes the next normal draw copy the whole composition.
        if (view.logoOnly != 0) {
            // Take pane 0's source picture so its decode thread is not held back.
            if (!full && d == 0) {
                const PaneSource src = view.paneSource[0];
                FetchFrame(src.sourcePane, m_staging, false);
            }
            composition.StretchRect(*a.logoSurface, nullptr, nullptr);
            a.device->GetBackBuffer()->StretchRect(composition, nullptr, nullptr);
            a.backBufferComposed = false;
            if (a.device->Present() == D3DERR_DEVICELOST) {
                SignalCreateDevices();
                return D3D_E_FAIL;
            }
            if (view.allAdapters == 0) {
                return 1;
            }
            continue;
        }
        if (full) {
            // The selected channel's pane is filled red over its whole rectangle, then the logo is
            // stretched into the rectangle shrunk by two pixels, leaving a red frame.
            composition.ColorFill(nullptr, kGrey);
            for (int j = 0; j < splitCount; ++j) {
                // Sleeps before panes 0, 8, 16 and so on.
                if (j % 8 == 0) {
                    SleepMs(1);
                }
                const win32::RECT r = PaneRectInBackBuffer(j, splitCount);
                // Only panes 0..3 stand for a channel; the others of a larger layout show the logo.
                const int c = j < 4 ? view.split.displayOrder[static_cast<size_t>(j)] : -1;
                if (c >= 0 && c == view.selected) {
                    const D3DRect frame = ToD3D(r);
                    composition.ColorFill(&frame, kRed);
                }
                const win32::RECT inner = Clipped(Shrunk(r, 2), bw, bh);
                if (!inner.IsEmpty()) {
                    const D3DRect to = ToD3D(inner);
                    composition.StretchRect(*a.logoSurface, nullptr, &to);
                }
            }
        }
        // Only the first four panes carry channels, which is why four slots are enough for the
        // redrawn rectangles.
        const int channelPanes = std::min(splitCount, 4);
        std::array<win32::RECT, 4> stretched{}; // pane rectangles of the composition drawn anew
        size_t stretchedCount = 0;
        for (int j = 0; j < channelPanes; ++j) {
            const int c = view.split.displayOrder[static_cast<size_t>(j)];
            if (c < 0 || c > 3) {
                continue;
            }
            const auto ci = static_cast<size_t>(c);
            // Pictures are fetched only on the first adapter's pass; later passes use the frame
            // rectangles that pass stored in the view copy.
            if (d == 0) {
                if (j % 2 == 0) {
                    SleepMs(1);
                }
                const PaneSource src = view.paneSource[ci];
                if (src.site < 0) {
                    continue;
                }
                int width = 0;
                int height = 0;
                if (splitCount == 1) {
                    // The picture goes into the video surface (the staging frame is for snapshot and
                    // capture), which the zoom and the navigator read.
                    if (FetchFrameToSurface(src.sourcePane, *first.videoSurface, full, &width, &height) !=
                        1) {
                        continue;
                    }
                } else {
                    // Several panes: each picture is stretched straight from its pane into place.
                    const win32::RECT inner = Clipped(Shrunk(PaneRectInBackBuffer(j, splitCount), 2), bw, bh);
                    // A pane counts as drawn only when the stretch returns 1; its inner rectangle
                    // is kept for the partial back-buffer copy.
                    if (StretchPaneFrame(src.sourcePane, composition, inner, full, &width, &height) != 1) {
                        continue;
                    }
                    stretched[stretchedCount++] = inner;
                }
                if (!full) {
                    // Taken as new: this draw is the first to show it. A full redraw shows the
                    // pictures it finds without taking them, so a new one is counted when taken.
                    shownPanes |= 1u << static_cast<unsigned>(src.sourcePane);
                }
                // The picture's own size, kept in both views so the zoom, navigator and resolution
                // text use it.
                const win32::RECT frameRect{0, 0, width, height};
                view.frameRect[ci] = frameRect;
                InView([&](RenderView& v) { v.frameRect[ci] = frameRect; });
            }
            const win32::RECT& fr = view.frameRect[ci];
            // Zooming applies only to the single-pane layout.
            if (fr.IsEmpty() || splitCount != 1) {
                continue;
            }
            // An empty zoom means the whole frame; the zoom is clipped to the frame, and the whole
            // frame is used again if nothing is left: with a 1920 x 1080 frame, (1800, 900, 2100,
            // 1200) becomes (1800, 900, 1920, 1080).
            win32::RECT zoom = view.zoomRect[ci].IsEmpty() ? fr : view.zoomRect[ci];
            zoom = Clipped(zoom, fr.right, fr.bottom);
            if (zoom.IsEmpty()) {
                zoom = fr;
            }
            const D3DRect from = ToD3D(zoom);
            if (composition.StretchRect(*first.videoSurface, &from, nullptr) != D3D_OK) {
                std::fprintf(stderr, "%s:%d: stretch failed\n", __FILE__, __LINE__);
            }
        }
        Direct3DSurface& backBuffer = *a.device->GetBackBuffer();
        // The partial copy needs a new-frame draw, several panes, a single adapter, and a back
        // buffer composed at the same split count; any other case copies the whole composition.
        if (!full && splitCount != 1 && view.allAdapters == 0 && a.backBufferComposed &&
            a.composedSplitCount == splitCount) {
            // The back buffer still holds the last draw: the same composition but for the panes drawn
            // now, with the on-screen text over it. Those panes and the text areas (drawn again below
            // over the composition's pixels) are all that must be copied to give the whole copy's
            // picture.
            for (size_t i = 0; i < stretchedCount; ++i) {
                const D3DRect r = ToD3D(stretched[i]);
                backBuffer.StretchRect(composition, &r, &r);
            }
            for (int j = 0; j < channelPanes; ++j) {
                const win32::RECT area = Clipped(OsdArea(PaneRectInBackBuffer(j, splitCount)), bw, bh);
                if (!area.IsEmpty()) {
                    const D3DRect r = ToD3D(area);
                    backBuffer.StretchRect(composition, &r, &r);
                }
            }
        } else {
            backBuffer.StretchRect(composition, nullptr, nullptr);
        }
        if (splitCount == 1 && view.zoomView != 0) {
            // Counts the navigator down by the time since the last draw: 3000 ms left and a tick
            // 1200 ms old give 1800; the tick is reset to now so the next draw subtracts only the
            // new interval.
            int timeLeft = view.navigatorTimeMs - static_cast<int>(now - view.navigatorTick);
            if (timeLeft <= 0) {
                timeLeft = 0;
                // At zero the navigator is switched off in both views.
                view.zoomView = 0;
            }
            view.navigatorTimeMs = timeLeft;
            view.navigatorTick = now;
            InView([&](RenderView& v) {
                v.navigatorTimeMs = timeLeft;
                v.navigatorTick = now;
                if (timeLeft == 0) {
                    v.zoomView = 0;
                }
            });
            const int c = view.split.displayOrder[0];
            if (timeLeft > 0 && c >= 0 && c < 4 && !view.frameRect[static_cast<size_t>(c)].IsEmpty()) {
                // The inset is 260 x 125 pixels, 10 from the pane's left and bottom edges: a pane
                // (0, 0, 1920, 1080) gives (10, 945, 270, 1070).
                const win32::RECT pane = PaneRectInBackBuffer(0, 1);
                const win32::RECT inset =
                    Clipped(win32::RECT{pane.left + 10, pane.bottom - 135, pane.left + 270, pane.bottom - 10},
                            bw, bh);
                if (!inset.IsEmpty()) {
                    const D3DRect from = ToD3D(view.frameRect[static_cast<size_t>(c)]);
                    const D3DRect to = ToD3D(inset);
                    backBuffer.StretchRect(*first.videoSurface, &from, &to);
                    DrawZoomNavigator(backBuffer, view, inset);
                }
            }
        }
        if (view.allAdapters == 0) {
            break;
        }
    }
    // The on-screen text is drawn on the back buffer after the composition copy, so the
    // composition itself never holds text.
    for (auto& a : m_devices) {
        a->device->BeginScene();
        DrawOsd(*a, view, splitCount);
        a->device->EndScene();
        // Matches the partial-copy condition above, so the next draw knows whether the back buffer
        // can be patched.
        a->backBufferComposed = splitCount != 1 && view.allAdapters == 0;
        a->composedSplitCount = splitCount;
        if (a->device->Present() == D3DERR_DEVICELOST) {
            SignalCreateDevices();
            return D3D_E_FAIL;
        }
        if (view.allAdapters == 0) {
            break;
        }
    }
    // Taken pictures are reported once per draw, and only when there is at least one.
    if (shownPanes != 0) {
        m_target->CountShownPictures(shownPanes);
    }
    return 1;
}

// For each channel pane the name is drawn with a black shadow one pixel right and down, yellow for
// the selected channel and white otherwise; the resolution follows 15 rows lower in green, also
// shadowed. All of it stays within OsdArea, which the partial copy relies on. Sleeps before every
// second pane.
void CLibRender::DrawOsd(AdapterDevice& a, const RenderView& view, int splitCount) {
    Direct3DSurface& backBuffer = *a.device->GetBackBuffer();
    const int channelPanes = std::min(splitCount, 4);
    for (int j = 0; j < channelPanes; ++j) {
        if (j % 2 == 0) {
            SleepMs(1);
        }
        const int c = view.split.displayOrder[static_cast<size_t>(j)];
        if (c < 0 || c > 3) {
            continue;
        }
        const auto ci = static_cast<size_t>(c);
        const win32::RECT r = PaneRectInBackBuffer(j, splitCount);
        const std::string& name = view.channelInfo[ci].name;
        if (view.osd[kOsdChannelName] != 0 && !name.empty()) {
            a.smallFont->DrawText(backBuffer, name, D3DRect{r.left + 6, r.top + 6, r.right + 1, r.top + 46},
                                  D3DXFont::kLeft, kBlack);
            a.smallFont->DrawText(backBuffer, name, D3DRect{r.left + 5, r.top + 5, r.right, r.top + 45},
                                  D3DXFont::kLeft, c == view.selected ? kYellow : kWhite);
        }
        const win32::RECT& fr = view.frameRect[ci];
        if (view.osd[kOsdResolution] != 0 && fr.Width() > 0 && fr.Height() > 0) {
            // Reads as width, multiplication sign, height, for example 704 × 576.
            const std::string text = std::to_string(fr.Width()) + " \u00D7 " + std::to_string(fr.Height());
            a.smallFont->DrawText(backBuffer, text, D3DRect{r.left + 6, r.top + 21, r.right + 1, r.top + 41},
                                  D3DXFont::kLeft, kBlack);
            a.smallFont->DrawText(backBuffer, text, D3DRect{r.left + 5, r.top + 20, r.right, r.top + 40},
                                  D3DXFont::kLeft, kGreen);
        }
    }
}

// Outlines the selection rectangle when its flag is set, then, while the navigator counts down,
// the selected channel's zoom rectangle mapped into the inset. The pen width comes from the
// window's client size and the back buffer size.
void CLibRender::DrawZoomNavigator(Direct3DSurface& surface, const RenderView& view,
                                   const win32::RECT& inset) {
    int w = 0;
    int h = 0;
    if (m_target != nullptr) {
        m_target->GetClientSize(&w, &h);
    }
    const int pen = NavigatorPenWidth(w, h, m_backBufferWidth.load(), m_backBufferHeight.load());
    if (view.m_bViewDZRect != 0 && !view.selectionRect.IsEmpty()) {
        DrawRectOutline(surface, ToD3D(view.selectionRect), pen, kNavigatorPen);
    }
    const int sel = view.selected;
    if (view.navigatorTimeMs <= 0 || sel < 0 || sel > 3) {
        return;
    }
    const win32::RECT& frame = view.frameRect[static_cast<size_t>(sel)];
    if (frame.IsEmpty()) {
        return;
    }
    const win32::RECT zoom =
        view.zoomRect[static_cast<size_t>(sel)].IsEmpty() ? frame : view.zoomRect[static_cast<size_t>(sel)];
    const int iw = inset.Width();
    const int ih = inset.Height();
    // Integer scaling from frame to inset coordinates truncates: a 1920 x 1080 frame, inset (10,
    // 945, 270, 1070) and zoom (480, 270, 1440, 810) give (75, 976, 205, 1038).
    const win32::RECT mapped{inset.left + (zoom.left - frame.left) * iw / frame.Width(),
                             inset.top + (zoom.top - frame.top) * ih / frame.Height(),
                             inset.left + (zoom.right - frame.left) * iw / frame.Width(),
                             inset.top + (zoom.bottom - frame.top) * ih / frame.Height()};
    if (!mapped.IsEmpty()) {
        DrawRectOutline(surface, ToD3D(mapped), pen, kNavigatorPen);
    }
}
