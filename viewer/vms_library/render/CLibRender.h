#pragma once

#include "IRenderOwner.h"
#include "PaneFrame.h"
#include "RenderView.h"
#include "platform/d3d/D3DTypes.h"
#include "platform/win32/CriticalSection.h"
#include "platform/win32/EventSet.h"
#include "platform/win32/Rect.h"
#include "platform/win32/Thread.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class D3DBitmap;
class D3DXFont;
class Direct3D;
class Direct3DDevice;
class Direct3DSurface;
class IPresentTarget;
class YuvImage;

// The render engine of one video control: the software devices that draw into the control's render
// window, the four panes with their decode threads, and the render thread that composes the panes
// with logo, selection frame, zoom navigator and on-screen text and presents the picture.
//
// Threads (see docs/threads.md):
//   - "render": every drawing action, device creation and release, under the engine lock;
//   - "decode0".."decode3": one per pane; take only their pane's lock (and the view lock alone);
//   - the control's UI thread: methods and pointer handlers change the view under the view lock and
//     signal the render thread; snapshot and capture take the engine lock, then a pane lock.
// Lock order: engine lock, then a pane lock or the view lock; the view lock and the pane locks are
// never held together.
class CLibRender {
public:
    enum RenderEvent { kEventQuit = 0, kEventCreateDevices, kEventSpare, kEventFullRedraw, kEventNewFrame };
    static constexpr int kVideoWidth = 1920;
    static constexpr int kVideoHeight = 1088;
    static constexpr int kPacketBytes = 524288;
    // Longest wait of a decode thread for a packet; arrivals and changes end it sooner.
    static constexpr int kIdleWaitMs = 50;

    // Starts the render thread and the four decode threads. Devices are made when the owner signals
    // create devices. target and owner outlive the engine.
    CLibRender(IPresentTarget* target, IRenderOwner* owner);
    // Stops the decode threads, forgets the owner, stops the render thread, releases everything.
    ~CLibRender();
    CLibRender(const CLibRender&) = delete;
    CLibRender& operator=(const CLibRender&) = delete;

    // --- control side (UI thread)
    void SignalCreateDevices() { m_events.Set(kEventCreateDevices); }
    void SignalFullRedraw() { m_events.Set(kEventFullRedraw); }
    // A pane stored a new picture (the decode threads signal this themselves).
    void SignalNewFrame() { m_events.Set(kEventNewFrame); }

    // Runs f on the view under the view lock (keep it short: no waiting, no engine calls inside).
    // When f changed a pane's source or the maximum split count, decode threads waiting for a packet
    // look at them again.
    template <class F> auto WithView(F&& f) {
        WakeDecodeThreadsOnExit wake{this};       // after the lock below is released
        std::lock_guard lock(m_viewLock);
        const DecodeInputsWatch watch{m_view, wake}; // compares before the lock is released
        return f(m_view);
    }
    RenderView ViewCopy() const;

    // 1, or -1 without an owner, for a count above the maximum or one that is not accepted.
    int SetSplitMode(int channel, int count);
    // The channel shown at a point of the render window's client area, or -1.
    int HitTest(win32::POINT point) const;
    // A pane's rectangle in the render window's client area (drawing uses its back-buffer twin).
    void GetPaneRect(win32::RECT* out, int pane, int splitCount) const;
    // Both channel orders back to identity, first drawn from the display order, full redraw.
    void InitDragAndDropPos();
    // A pane's name, flags and frame rectangle emptied (its frame limit stays).
    void ResetChannelInfo(int pane);
    // The pane's stored picture forgotten (its buffer stays): 1, or 0 when it never stored one.
    int ClearImageData(int pane);

    // --- pictures (any thread)
    // Copies a pane's picture into dest under the pane lock: 1 copied, 0 not. Without force only a
    // picture the render thread has not taken yet is copied (and is then taken).
    int FetchFrame(int pane, PaneFrame& dest, bool force);
    // The same into the top left of a surface of the picture's pixel format (rows and columns beyond
    // the surface are left out), answering the size copied.
    int FetchFrameToSurface(int pane, Direct3DSurface& surface, bool force, int* width, int* height);
    // Stretches a pane's picture (without filtering) over dstRect of a surface of its pixel format,
    // answering the picture's size; 1 drawn, 0 not (the same rule on force as FetchFrame).
    int StretchPaneFrame(int pane, Direct3DSurface& surface, const win32::RECT& dstRect, bool force,
                         int* width, int* height);
    // Stores a converted picture for the pane: 1 stored, 0 not.
    int StoreFrame(int pane, int channel, int width, int height, int bytesPerPixel, uint8_t* pixels);
    // The same without a copy: pixels (PaneFrame::kPixelBytes) becomes the pane's buffer and, on 1,
    // pixels holds the pane's previous buffer instead (null when the pane had none yet).
    int StoreFrame(int pane, int channel, int width, int height, int bytesPerPixel,
                   std::unique_ptr<uint8_t[]>& pixels);
    // Stores a decoded 4:2:0 picture as it is, for the field-wise BGRA format (4 bytes a pixel):
    // width even, height a multiple of 4. Its pixels are converted only where they are asked for
    // (a pane stretch converts just the pixels it shows). 1 stored, 0 not. No mosaic is applied.
    int StoreDecodedFrame(int pane, int channel, int width, int height, PlanarPicture picture);

    // The date-and-time line burnt into captures and snapshots: t seconds since 1970 (UTC), daylight
    // flag 1 = one hour later, 2 = an apostrophe after the hour; formats 0..5 (others: no text).
    static std::string TimeOsdText(int64_t t, int daylightFlag, int format);
    void DrawTimeOsd(Direct3DSurface& surface, int64_t t, int daylightFlag, int format);

    // --- for snapshot and capture: take EngineLock() first
    win32::CriticalSection& EngineLock() { return m_engineLock; }
    Direct3DDevice* FirstDevice();        // null without devices
    Direct3DSurface* FirstVideoSurface(); // null without devices
    PaneFrame& StagingFrame() { return m_staging; }

    // --- state the threads share
    int BitsPerPixel() const { return m_bitsPerPixel.load(); }
    D3DFORMAT DisplayFormat() const { return m_displayFormat.load(); }
    int ColorSpace() const { return m_colorSpace.load(); }
    int BackBufferWidth() const { return m_backBufferWidth.load(); }
    int BackBufferHeight() const { return m_backBufferHeight.load(); }
    bool HasOwner() const { return m_owner.load() != nullptr; }

    // Pen width of the zoom navigator's outline for a window of W x H over a back buffer of BW x BH.
    static int NavigatorPenWidth(int w, int h, int bw, int bh);

private:
    struct AdapterDevice;
    // The engine's own threads read and update the view without waking the decode threads: nothing
    // they change alters what a decode thread waits for.
    template <class F> auto InView(F&& f) {
        std::lock_guard lock(m_viewLock);
        return f(m_view);
    }
    void WakeDecodeThreads();
    struct WakeDecodeThreadsOnExit {
        CLibRender* engine;
        bool needed = false;
        ~WakeDecodeThreadsOnExit() {
            if (needed) {
                engine->WakeDecodeThreads();
            }
        }
    };
    // What a decode thread's turn reads from the view before it waits for a packet.
    struct DecodeInputsWatch {
        DecodeInputsWatch(const RenderView& v, WakeDecodeThreadsOnExit& w)
            : view(v), wake(w), sources(v.paneSource), maxSplitCount(v.split.maxSplitCount) {}
        ~DecodeInputsWatch() {
            for (size_t i = 0; i < sources.size(); ++i) {
                const PaneSource& now = view.paneSource[i];
                const PaneSource& was = sources[i];
                if (now.site != was.site || now.channel != was.channel || now.sourcePane != was.sourcePane ||
                    now.owner != was.owner) {
                    wake.needed = true;
                }
            }
            if (view.split.maxSplitCount != maxSplitCount) {
                wake.needed = true;
            }
        }
        DecodeInputsWatch(const DecodeInputsWatch&) = delete;
        DecodeInputsWatch& operator=(const DecodeInputsWatch&) = delete;
        const RenderView& view;
        WakeDecodeThreadsOnExit& wake;
        const std::array<PaneSource, 4> sources;
        const int maxSplitCount;
    };

    // Runs f(frame) under the pane's lock when it holds a picture that may be taken (any with force,
    // else only a new one, which is then taken): 1, else 0.
    template <class F> int TakePaneFrame(int pane, bool force, F&& f);
    // StoreFrame's checks, header and mosaic (on pixels, unless null) under the pane lock:
    // ready(frame) false stores nothing; put(frame) places the picture.
    template <class Ready, class Put>
    int StoreFrameWith(int pane, int channel, int width, int height, int bytesPerPixel, uint8_t* pixels,
                       Ready&& ready, Put&& put);
    struct DecodeState;

    // render thread
    void StartRenderThread();
    void StopRenderThread();
    unsigned RenderThreadProc();
    int CreateD3D9();
    void ReleaseD3D9();
    HRESULT drawScene(int splitCount, bool full);
    void DrawOsd(AdapterDevice& device, const RenderView& view, int splitCount);
    void DrawZoomNavigator(Direct3DSurface& surface, const RenderView& view, const win32::RECT& inset);
    std::unique_ptr<D3DBitmap> LoadLogoBitmap(int selector) const;
    // Stretches the bitmap (or its part; a 0 width or height: all of it) over the whole surface.
    static HRESULT LoadLogoSurface(Direct3DSurface* surface, const D3DBitmap* bitmap, int sx, int sy, int sw,
                                   int sh);
    win32::RECT PaneRectInBackBuffer(int pane, int splitCount) const;

    // decode threads and their colour converters
    void InitColorConverter(int pane);
    void FreeColorConverter(int pane);
    // A decoded planar 4:2:0 picture into the pane's converter, and out of it in a packed colour space.
    bool ImportPicture(int pane, int width, int height, const uint8_t* const planes[3], const int strides[3]);
    bool ExportPicture(int pane, uint8_t* destination, int stride, int colorSpace);
    // Both in one step, straight from the planes where the converter can (YuvImage::Convert).
    bool ConvertPicture(int pane, int width, int height, const uint8_t* const planes[3], const int strides[3],
                        uint8_t* destination, int stride, int colorSpace);
    void StartDecodeThread(int pane);
    void StopDecodeThread(int pane);
    unsigned split_ch(int pane);
    bool DecodeTurn(int pane, DecodeState& state);

    IPresentTarget* const m_target;
    std::atomic<IRenderOwner*> m_owner;

    // --- guarded by m_viewLock
    mutable std::mutex m_viewLock;
    RenderView m_view;

    // --- written by the render thread (under the engine lock), read anywhere
    std::atomic<int> m_bitsPerPixel{32};
    std::atomic<D3DFORMAT> m_displayFormat{D3DFMT_X8R8G8B8};
    std::atomic<int> m_colorSpace{64};
    std::atomic<int> m_backBufferWidth;
    std::atomic<int> m_backBufferHeight;

    // --- set by the constructor, read-only afterwards
    // The built-in logos, decoded on the thread that owns the application object, so that the render
    // thread never goes through Qt's image plugins (nor runs into them once that object is gone).
    std::unique_ptr<D3DBitmap> m_builtInLogoSmall; // resource 203 at 480 x 350
    std::unique_ptr<D3DBitmap> m_builtInLogoLarge; // resource 209

    // --- guarded by m_engineLock
    win32::CriticalSection m_engineLock;
    std::unique_ptr<Direct3D> m_d3d;
    std::vector<std::unique_ptr<AdapterDevice>> m_devices;
    std::unique_ptr<D3DXFont> m_timeFont;
    PaneFrame m_staging;
    int m_lastSplitSeen = 16; // render thread only
    // Render thread only: when the last new-frame draw began; new-frame draws are this far apart at least.
    static constexpr std::chrono::microseconds kDisplayRefresh{16667}; // 60 Hz
    std::chrono::steady_clock::time_point m_lastNewFrameDraw{};

    // --- each guarded by its pane lock
    std::array<win32::CriticalSection, 4> m_paneLocks;
    std::array<PaneFrame, 4> m_paneFrames;

    // Converters: each used by its pane's decode thread only.
    std::array<std::unique_ptr<YuvImage>, 4> m_converters;
    std::array<std::atomic<bool>, 4> m_decodeRunning{};

    win32::EventSet m_events;
    std::unique_ptr<win32::Thread> m_renderThread;
    std::array<std::unique_ptr<win32::Thread>, 4> m_decodeThreads;
};
