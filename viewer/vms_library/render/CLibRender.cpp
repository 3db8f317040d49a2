/*
 * Starts and stops the engine's render thread and four per-pane decode threads, keeps each pane's
 * latest picture, and edits the shared view. Writers store a picture under the pane's lock through
 * StoreFrameWith, which sets newFrame. Readers go through TakePaneFrame, which without force
 * accepts only a picture not yet taken and clears newFrame. A decoded planar picture stays as
 * planes until pixels are asked for: MakePixelsCurrent converts it into the pane's buffer, and the
 * surface paths convert straight into the surface where they can. View edits run under the view
 * lock and then set the full-redraw event for the render thread.
 */
#include "CLibRender.h"
#include "CLibRender_AdapterDevice.h"

#include "render_resources.h"
#include "platform/d3d/D3DBitmap.h"
#include "platform/d3d/D3DXFont.h"
#include "platform/d3d/Direct3D.h"
#include "platform/d3d/Direct3DDevice.h"
#include "platform/d3d/IPresentTarget.h"
#include "platform/media/FieldChromaBgra.h"
#include "platform/media/YuvImage.h"
#include "platform/win32/TickCount.h"
#include "viewer/vms_library/decode/Mosaic.h"
#include "viewer/vms_library/layout/SplitLayout.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iterator>
#include <new>
#include <utility>

namespace {
// Until devices exist the back buffer is taken to have the screen's size.
constexpr int kDefaultScreenWidth = 1920;
// Also the starting back-buffer size written by the constructor.
constexpr int kDefaultScreenHeight = 1080;

// The pane's picture as pixels: a picture stored as decoded is converted when first asked for.
bool MakePixelsCurrent(PaneFrame& f) {
    // Nothing to convert (no planes held, or the buffer already matches them), so the answer is
    // only whether a buffer exists.
    if (!f.planar.hold || f.pixelsCurrent) {
        return f.pixels != nullptr;
    }
    // The buffer is allocated on first need and kept afterwards; nothrow turns a failed allocation
    // into false rather than an exception.
    if (!f.pixels) {
        f.pixels.reset(new (std::nothrow) uint8_t[PaneFrame::kPixelBytes]);
        if (!f.pixels) {
            return false;
        }
    }
    // The destination stride is width * 4, so rows are packed with no padding, the layout
    // FetchFrame and StretchPaneFrame read back.
    ConvertFieldChromaToBgra(f.planar.planes, f.planar.strides, f.width, f.height, f.pixels.get(),
                             f.width * 4);
    f.pixelsCurrent = true;
    return true;
}

// True when the pane's pixels buffer, if any, still belongs to an older picture.
bool HoldsOnlyPlanes(const PaneFrame& f) {
    return f.planar.hold && !f.pixelsCurrent;
}

// Requires a non-empty rectangle lying wholly inside the surface, because the planar stretch
// writes at the rectangle's offset without clipping.
bool InsideSurface(const win32::RECT& r, const Direct3DSurface& surface) {
    return r.left >= 0 && r.top >= 0 && r.left < r.right && r.top < r.bottom && r.right <= surface.Width() &&
           r.bottom <= surface.Height();
}
} // namespace

// The quit event is manual-reset, so it stays set for every wait until StopRenderThread clears it;
// the other four are auto-reset.
CLibRender::CLibRender(IPresentTarget* target, IRenderOwner* owner)
    : m_target(target), m_owner(owner), m_backBufferWidth(kDefaultScreenWidth),
      m_backBufferHeight(kDefaultScreenHeight),
      m_events({win32::EventReset::Manual, win32::EventReset::Auto, win32::EventReset::Auto,
                win32::EventReset::Auto, win32::EventReset::Auto}) {
    for (int pane = 0; pane < 4; ++pane) {
        m_paneFrames[static_cast<size_t>(pane)].pane = pane;
    }
    // The staging buffer uses plain new, so a failed allocation throws out of the constructor
    // before any thread exists.
    m_staging.pixels.reset(new uint8_t[PaneFrame::kPixelBytes]);
    m_timeFont = D3DXFont::Create(15, 900, "Tahoma");
    // The small logo is decoded, then scaled to 480 x 350 once here; if decoding fails,
    // m_builtInLogoSmall stays null.
    if (auto small = D3DBitmap::LoadFromMemory(render::Resource("logo_203.png"))) {
        m_builtInLogoSmall = small->Scaled(480, 350);
    }
    m_builtInLogoLarge = D3DBitmap::LoadFromMemory(render::Resource("logo_209.png"));
    // The render thread starts before any decode thread, so their new-frame signals have a
    // listener.
    StartRenderThread();
    for (int pane = 0; pane < 4; ++pane) {
        // Each pane's converter exists before its decode thread starts, since only that thread
        // uses it.
        InitColorConverter(pane);
        StartDecodeThread(pane);
    }
}

CLibRender::~CLibRender() {
    // Decode threads stop first: StopDecodeThread wakes them through the owner, which must still
    // be set.
    for (int pane = 0; pane < 4; ++pane) {
        StopDecodeThread(pane);
    }
    // No decode thread runs any more: nothing reaches the owner after this.
    m_owner = nullptr;
    // The render thread stops before the converters and devices it may be using are freed.
    StopRenderThread();
    for (int pane = 0; pane < 4; ++pane) {
        FreeColorConverter(pane);
    }
    // ReleaseD3D9 runs under the engine lock, the same lock snapshot and capture take before
    // touching devices.
    std::lock_guard lock(m_engineLock);
    ReleaseD3D9();
}

void CLibRender::StartRenderThread() {
    // Restarting ends any running render thread first; every event is then reset so a leftover
    // quit or redraw does not reach the new thread.
    StopRenderThread();
    for (int e = 0; e < m_events.Count(); ++e) {
        m_events.Reset(e);
    }
    // The lambda captures this, so the engine must outlive the thread, which the destructor
    // ensures by stopping it.
    m_renderThread = std::make_unique<win32::Thread>("render", [this] { return RenderThreadProc(); });
    m_renderThread->Resume();
}

void CLibRender::StopRenderThread() {
    if (!m_renderThread) {
        return;
    }
    // Quit is set and then the thread is polled in 1 ms waits until it has returned.
    m_events.Set(kEventQuit);
    while (!m_renderThread->Wait(1)) {
    }
    m_renderThread.reset();
    // Quit is manual-reset, so it must be cleared here or a later StartRenderThread's thread would
    // quit at once.
    m_events.Reset(kEventQuit);
}

void CLibRender::InitColorConverter(int pane) {
    // The 2048 x 1216 converter covers the 1920 x 1088 video size.
    m_converters[static_cast<size_t>(pane)] = std::make_unique<YuvImage>(2048, 1216);
}

void CLibRender::FreeColorConverter(int pane) {
    m_converters[static_cast<size_t>(pane)].reset();
}

bool CLibRender::ImportPicture(int pane, int width, int height, const uint8_t* const planes[3],
                               const int strides[3]) {
    // A pane whose converter was freed answers false instead of converting.
    YuvImage* image = m_converters[static_cast<size_t>(pane)].get();
    return image != nullptr && image->Import(width, height, planes, strides);
}

bool CLibRender::ExportPicture(int pane, uint8_t* destination, int stride, int colorSpace) {
    const YuvImage* image = m_converters[static_cast<size_t>(pane)].get();
    return image != nullptr && image->Export(destination, stride, colorSpace);
}

bool CLibRender::ConvertPicture(int pane, int width, int height, const uint8_t* const planes[3],
                                const int strides[3], uint8_t* destination, int stride, int colorSpace) {
    YuvImage* image = m_converters[static_cast<size_t>(pane)].get();
    return image != nullptr && image->Convert(width, height, planes, strides, destination, stride, colorSpace);
}

void CLibRender::StartDecodeThread(int pane) {
    const auto p = static_cast<size_t>(pane);
    // The flag is set before the thread exists, so split_ch sees it true on its first turn.
    m_decodeRunning[p] = true;
    m_decodeThreads[p] = std::make_unique<win32::Thread>("decode" + std::to_string(pane),
                                                         [this, pane] { return split_ch(pane); });
    m_decodeThreads[p]->Resume();
}

void CLibRender::StopDecodeThread(int pane) {
    const auto p = static_cast<size_t>(pane);
    if (!m_decodeThreads[p]) {
        return;
    }
    // The thread looks at its running flag at every turn and while it waits for the render thread.
    do {
        // The flag is cleared and the threads woken again every 10 ms, so a thread that started
        // waiting just after a wake is still reached on the next round.
        m_decodeRunning[p] = false;
        WakeDecodeThreads();
    } while (!m_decodeThreads[p]->Wait(10));
    m_decodeThreads[p].reset();
}

void CLibRender::WakeDecodeThreads() {
    // Once the destructor clears the owner this does nothing, which is why the decode threads are
    // stopped before that.
    if (IRenderOwner* owner = m_owner.load()) {
        owner->WakeStreamWaiters();
    }
}

RenderView CLibRender::ViewCopy() const {
    std::lock_guard lock(m_viewLock);
    return m_view;
}

int CLibRender::SetSplitMode(int channel, int count) {
    // Without an owner the engine is being torn down, and the split stays as it was.
    if (!HasOwner()) {
        return -1;
    }
    {
        std::lock_guard lock(m_viewLock);
        // Nothing else changes unless the layout accepts the mode and returns 1.
        if (SplitLayout::ApplySplitMode(m_view.split, channel, count) != 1) {
            return -1;
        }
        const auto first = static_cast<size_t>(m_view.split.firstDrawn);
        // The first drawn pane's zoom goes back to its whole frame rectangle; a firstDrawn of 4 or
        // more touches no zoom rectangle.
        if (first < 4) {
            m_view.zoomRect[first] = m_view.frameRect[first];
        }
        m_view.zoomLevel = 0;
        // Only a single-pane split keeps the zoomed view.
        if (count != 1) {
            m_view.zoomView = 0;
        }
    }
    // The redraw is signalled after the view lock is released, so the render thread can take that
    // lock right away.
    SignalFullRedraw();
    return 1;
}

int CLibRender::HitTest(win32::POINT point) const {
    int w = 0;
    int h = 0;
    // Without a target the size stays 0 x 0, and the layout hit-tests against an empty area.
    if (m_target != nullptr) {
        // The client size is read before the view lock is taken; it comes from atomics written on
        // the UI thread's resize.
        m_target->GetClientSize(&w, &h);
    }
    std::lock_guard lock(m_viewLock);
    return SplitLayout::HitTest(point, m_view.split.splitCount, w, h, m_view.split.displayOrder);
}

void CLibRender::GetPaneRect(win32::RECT* out, int pane, int splitCount) const {
    int w = 0;
    int h = 0;
    if (m_target != nullptr) {
        m_target->GetClientSize(&w, &h);
    }
    SplitLayout::CalcSplitRect(out, pane, splitCount, w, h);
}

void CLibRender::InitDragAndDropPos() {
    {
        std::lock_guard lock(m_viewLock);
        m_view.split.dragDropOrder = {0, 1, 2, 3};
        m_view.split.displayOrder = {0, 1, 2, 3};
        // With the display order reset to identity, pane 0 becomes the first drawn.
        m_view.split.firstDrawn = m_view.split.displayOrder[0];
    }
    SignalFullRedraw();
}

void CLibRender::ResetChannelInfo(int pane) {
    if (pane < 0 || pane > 3) {
        return;
    }
    std::lock_guard lock(m_viewLock);
    auto& info = m_view.channelInfo[static_cast<size_t>(pane)];
    info.flags = {};
    info.name.clear();
    m_view.frameRect[static_cast<size_t>(pane)] = {};
}

int CLibRender::ClearImageData(int pane) {
    if (pane < 0 || pane > 3) {
        return 0;
    }
    const auto p = static_cast<size_t>(pane);
    // Declared before the lock guard, so it is destroyed after the guard: the old planes are freed
    // outside the pane lock.
    PlanarPicture released; // let go of after the lock
    std::lock_guard lock(m_paneLocks[p]);
    PaneFrame& f = m_paneFrames[p];
    // A pane that never stored a picture answers 0 and is left as it is.
    if (!f.pixels && !f.planar.hold) {
        return 0;
    }
    released = std::exchange(f.planar, {});
    f.pixelsCurrent = false;
    f.pane = 0;
    f.channel = 0;
    f.width = 0;
    f.height = 0;
    f.bytesPerPixel = 0;
    f.reserved = 0;
    return 1;
}

template <class F> int CLibRender::TakePaneFrame(int pane, bool force, F&& f) {
    if (pane < 0 || pane > 3) {
        return 0;
    }
    const auto p = static_cast<size_t>(pane);
    std::lock_guard lock(m_paneLocks[p]);
    PaneFrame& frame = m_paneFrames[p];
    // A pane with no size or no picture data (cleared, or never stored) is never handed to f.
    if (frame.width <= 0 || frame.height <= 0 || frame.bytesPerPixel <= 0 ||
        (!frame.pixels && !frame.planar.hold)) {
        return 0;
    }
    if (!force && !frame.newFrame) {
        return 0;
    }
    // A forced take leaves newFrame set, so the render thread still draws the picture as new.
    if (!force) {
        frame.newFrame = false;
    }
    return f(frame) ? 1 : 0;
}

int CLibRender::FetchFrame(int pane, PaneFrame& dest, bool force) {
    // The destination buffer is allocated before the pane lock is taken, so the lock is not held
    // during allocation.
    if (!dest.pixels) {
        dest.pixels.reset(new (std::nothrow) uint8_t[PaneFrame::kPixelBytes]);
        if (!dest.pixels) {
            return 0;
        }
    }
    return TakePaneFrame(pane, force, [&](PaneFrame& f) {
        if (!MakePixelsCurrent(f)) {
            return false;
        }
        dest.pane = f.pane;
        dest.channel = f.channel;
        dest.width = f.width;
        dest.height = f.height;
        dest.bytesPerPixel = f.bytesPerPixel;
        dest.reserved = f.reserved;
        // The byte count is width * height * bytesPerPixel, which StoreFrameWith bounded when the
        // picture was stored.
        std::memcpy(dest.pixels.get(), f.pixels.get(),
                    static_cast<size_t>(f.width) * static_cast<size_t>(f.height) *
                        static_cast<size_t>(f.bytesPerPixel));
        return true;
    });
}

int CLibRender::FetchFrameToSurface(int pane, Direct3DSurface& surface, bool force, int* width, int* height) {
    return TakePaneFrame(pane, force, [&](PaneFrame& f) {
        // The picture's bytes per pixel must match the surface's format, because rows are copied
        // or converted without any format change.
        if (f.bytesPerPixel != BytesPerPixelOfFormat(surface.Format())) {
            return false;
        }
        D3DLockedRect locked;
        // Planes that fit the surface are converted straight into it, so the pane buffer stays
        // untouched and stays marked as not current.
        if (HoldsOnlyPlanes(f) && f.width <= surface.Width() && f.height <= surface.Height()) {
            // Converted straight into the surface.
            surface.LockRect(&locked);
            ConvertFieldChromaToBgra(f.planar.planes, f.planar.strides, f.width, f.height, locked.bits,
                                     locked.pitch);
            surface.UnlockRect();
            *width = f.width;
            *height = f.height;
            return true;
        }
        if (!MakePixelsCurrent(f)) {
            return false;
        }
        surface.LockRect(&locked);
        // A picture bigger than the surface is clipped at its right and bottom, and the clipped
        // size is what the method answers.
        const int rows = std::min(f.height, surface.Height());
        const int columns = std::min(f.width, surface.Width());
        const size_t sourcePitch = static_cast<size_t>(f.width) * static_cast<size_t>(f.bytesPerPixel);
        for (int y = 0; y < rows; ++y) {
            std::memcpy(locked.bits + static_cast<size_t>(y) * static_cast<size_t>(locked.pitch),
                        f.pixels.get() + static_cast<size_t>(y) * sourcePitch,
                        static_cast<size_t>(columns) * static_cast<size_t>(f.bytesPerPixel));
        }
        surface.UnlockRect();
        *width = columns;
        *height = rows;
        return true;
    });
}

int CLibRender::StretchPaneFrame(int pane, Direct3DSurface& surface, const win32::RECT& dstRect, bool force,
                                 int* width, int* height) {
    return TakePaneFrame(pane, force, [&](PaneFrame& f) {
        // An empty destination rectangle draws nothing and answers 0, even though the picture is
        // taken.
        if (f.bytesPerPixel != BytesPerPixelOfFormat(surface.Format()) || dstRect.IsEmpty()) {
            return false;
        }
        if (HoldsOnlyPlanes(f)) {
            // Only the pixels shown are converted, straight into place: the bytes a stretch of the
            // whole converted picture gives.
            if (!InsideSurface(dstRect, surface)) {
                return false;
            }
            D3DLockedRect locked;
            surface.LockRect(&locked);
            // The byte offset uses 4 bytes a pixel: decoded pictures are stored at 4, and the
            // check above makes the surface match.
            StretchFieldChromaToBgra(f.planar.planes, f.planar.strides, f.width, f.height,
                                     locked.bits + static_cast<ptrdiff_t>(dstRect.top) * locked.pitch +
                                         static_cast<ptrdiff_t>(dstRect.left) * 4,
                                     locked.pitch, dstRect.Width(), dstRect.Height());
            surface.UnlockRect();
            *width = f.width;
            *height = f.height;
            return true;
        }
        if (!MakePixelsCurrent(f)) {
            return false;
        }
        const D3DRect to{dstRect.left, dstRect.top, dstRect.right, dstRect.bottom};
        // A null source rectangle stretches the whole picture; its row pitch is width *
        // bytesPerPixel, the packed layout stored in the pane.
        if (surface.StretchFrom(f.pixels.get(), f.width * f.bytesPerPixel, f.width, f.height, nullptr, &to) !=
            D3D_OK) {
            return false;
        }
        *width = f.width;
        *height = f.height;
        return true;
    });
}

template <class Ready, class Put>
int CLibRender::StoreFrameWith(int pane, int channel, int width, int height, int bytesPerPixel, uint8_t* pixels,
                               Ready&& ready, Put&& put) {
    if (pane < 0 || pane > 3) {
        return 0;
    }
    // The pane buffer holds at most 1920 x 1088 pictures of 4 bytes a pixel.
    if (width <= 0 || height <= 0 || bytesPerPixel <= 0 || bytesPerPixel > 4 ||
        width > PaneFrame::kMaxWidth || height > PaneFrame::kMaxHeight) {
        return 0;
    }
    const auto p = static_cast<size_t>(pane);
    PlanarPicture released; // the pane's previous decoded picture, let go of after the lock
    std::lock_guard lock(m_paneLocks[p]);
    PaneFrame& f = m_paneFrames[p];
    // ready runs before the header is changed, so a failed buffer allocation leaves the pane's
    // previous picture intact.
    if (!ready(f)) {
        return 0;
    }
    f.pane = pane;
    f.channel = channel;
    f.width = width;
    f.height = height;
    f.bytesPerPixel = bytesPerPixel;
    f.reserved = 0;
    // The mosaic is applied in place to the caller's pixels before put copies or takes them; the
    // owner is asked under the pane lock.
    if (IRenderOwner* owner = m_owner.load(); owner != nullptr && pixels != nullptr) {
        int bw = 0;
        int bh = 0;
        bool on = false;
        owner->GetMosaic(&bw, &bh, &on);
        if (on) {
            apply_mosaic(pixels, width, height, bytesPerPixel, bw, bh, m_colorSpace.load());
        }
    }
    // The previous planes move into released, which is destroyed after the lock guard (declared
    // before it), outside the lock.
    released = std::exchange(f.planar, {});
    f.pixelsCurrent = true;
    put(f);
    // newFrame is set last, after put has placed the whole picture.
    f.newFrame = true;
    return 1;
}

int CLibRender::StoreFrame(int pane, int channel, int width, int height, int bytesPerPixel, uint8_t* pixels) {
    if (pixels == nullptr) {
        return 0;
    }
    return StoreFrameWith(
        pane, channel, width, height, bytesPerPixel, pixels,
        [](PaneFrame& f) {
            // The buffer is allocated on first use and then reused for every later picture of the
            // pane.
            if (!f.pixels) {
                f.pixels.reset(new (std::nothrow) uint8_t[PaneFrame::kPixelBytes]);
            }
            return f.pixels != nullptr;
        },
        [&](PaneFrame& f) {
            std::memcpy(f.pixels.get(), pixels,
                        static_cast<size_t>(width) * static_cast<size_t>(height) *
                            static_cast<size_t>(bytesPerPixel));
        });
}

int CLibRender::StoreFrame(int pane, int channel, int width, int height, int bytesPerPixel,
                           std::unique_ptr<uint8_t[]>& pixels) {
    if (!pixels) {
        return 0;
    }
    return StoreFrameWith(
        pane, channel, width, height, bytesPerPixel, pixels.get(), [](PaneFrame&) { return true; },
        // Exchanged, not copied: the caller gets the pane's previous buffer (none the first time).
        [&](PaneFrame& f) { std::swap(f.pixels, pixels); });
}

int CLibRender::StoreDecodedFrame(int pane, int channel, int width, int height, PlanarPicture picture) {
    // Null planes, odd widths, heights that are not a multiple of 4, or strides shorter than a row
    // (full width for luma, half for each chroma plane) are refused before the pane is touched.
    if (!picture.hold || picture.planes[0] == nullptr || picture.planes[1] == nullptr ||
        picture.planes[2] == nullptr || width % 2 != 0 || height % 4 != 0 || picture.strides[0] < width ||
        picture.strides[1] < width / 2 || picture.strides[2] < width / 2) {
        return 0;
    }
    return StoreFrameWith(
        pane, channel, width, height, 4, nullptr, [](PaneFrame&) { return true; },
        [&](PaneFrame& f) {
            // The planes replace the picture and pixelsCurrent goes back to false, overriding
            // StoreFrameWith's true, so the old pixels buffer is treated as stale.
            f.planar = std::move(picture);
            f.pixelsCurrent = false;
        });
}

std::string CLibRender::TimeOsdText(int64_t t, int daylightFlag, int format) {
    // Flag 1 shifts the time by an hour; the result is then broken down as UTC.
    const time_t when = static_cast<time_t>(t + (daylightFlag == 1 ? 3600 : 0));
    std::tm tm{};
    if (gmtime_r(&when, &tm) == nullptr) {
        return {};
    }
    const int year = tm.tm_year + 1900;
    const int month = tm.tm_mon + 1;
    const int day = tm.tm_mday;
    // Date layouts: the pattern and the order of its three numbers (Y year, M month, D day).
    struct Layout {
        const char* pattern;
        char order[4];
    };
    static constexpr Layout kLayouts[] = {
        {"%d-%02d-%02d    %02d:%02d:%02d", "YMD"}, {"%02d-%02d-%d    %02d:%02d:%02d", "MDY"},
        {"%02d-%02d-%d    %02d:%02d:%02d", "DMY"}, {"%d/%02d/%02d    %02d:%02d:%02d", "YMD"},
        {"%02d/%02d/%d    %02d:%02d:%02d", "MDY"}, {"%02d/%02d/%d    %02d:%02d:%02d", "DMY"},
    };
    if (format < 0 || format >= static_cast<int>(std::size(kLayouts))) {
        return {};
    }
    const Layout& layout = kLayouts[format];
    int fields[3] = {};
    for (int k = 0; k < 3; ++k) {
        // The layout's order string picks the value for each slot; for "DMY" the slots are day,
        // month, year.
        fields[k] = layout.order[k] == 'Y' ? year : layout.order[k] == 'M' ? month : day;
    }
    char text[64] = {};
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    std::snprintf(text, sizeof text, layout.pattern, fields[0], fields[1], fields[2], tm.tm_hour, tm.tm_min,
                  tm.tm_sec);
#pragma GCC diagnostic pop
    std::string s = text;
    // With a four-digit year the date and the four spaces take 14 characters, so the hour is at 14
    // and 15 and the apostrophe goes between the hour and its colon.
    if (daylightFlag == 2 && s.size() >= 16) {
        s = s.substr(0, 16) + "'" + s.substr(16);
    }
    return s;
}

void CLibRender::DrawTimeOsd(Direct3DSurface& surface, int64_t t, int daylightFlag, int format) {
    const std::string text = TimeOsdText(t, daylightFlag, format);
    // An unknown format or an out-of-range time gives empty text, and nothing is drawn.
    if (text.empty() || !m_timeFont) {
        return;
    }
    // The text is centred in a 15-pixel band along the bottom edge, in yellow with full alpha.
    const D3DRect line{0, surface.Height() - 15, surface.Width(), surface.Height()};
    m_timeFont->DrawText(surface, text, line, D3DXFont::kCenter, 0xFFFFFF00);
}

int CLibRender::NavigatorPenWidth(int w, int h, int bw, int bh) {
    // The tests run from the largest window down; for a 1920 x 1080 back buffer, a window of 1000
    // x 500 gets 4 (1000 is over 960), while 400 x 300 fails the half and third tests and gets 6
    // (300 is over 270).
    if (w >= 0.9 * bw && h >= 0.9 * bh) {
        return 2;
    }
    if ((bw / 2 < w && w < bw) || (bh / 2 < h && h < bh)) {
        return 4;
    }
    if ((bw / 3 < w && w < bw) || (bh / 3 < h && h < bh)) {
        return 5;
    }
    if ((bw / 4 < w && w < bw) || (bh / 4 < h && h < bh)) {
        return 6;
    }
    return 7;
}
