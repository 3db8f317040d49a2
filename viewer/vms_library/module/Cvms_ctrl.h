#pragma once

#include "IInPlaceControl.h"
#include "Ikelvad_vorlanth_ctrl.h"
#include "platform/com/ConnectionPoint.h"
#include "platform/com/IConnectionPointContainer.h"
#include "platform/win32/Rect.h"
#include "viewer/vms_library/backup/BackupMessages.h"
#include "viewer/vms_library/render/IRenderOwner.h"
#include "viewer/vms_library/stream/StreamInput.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

class CAvimaker;
class CDlgRender;
class CLibRender;
class CMMTimer;
class CWaveOut;
class Cvms_ctrlWindow;
class Direct3DSurface;
class QObject;
class WindowMessage;

// Private messages of the control's window.
constexpr uint32_t WM_CAPTURE_SCREEN = 0x4CA; // sent or posted by vms_capture: wParam t, lParam dlsFlag
constexpr uint32_t WM_DECODE_RATE = 0x4D2;    // posted once a second by the timer: wParam pictures

// The video control object: the dual interface Ikelvad_vorlanth_ctrl over its dispatch table, the
// connection point of its events, and (as an aggregated object) the outer object's identity.
//
// A host places the control in one of its widgets (IInPlaceControl); the control's window then owns
// the render engine with its threads, the multimedia timer and the site buffers until it is
// destroyed. Without a window every method that needs the engine answers -1 in its result (S_FALSE
// as well for vms_showolnylogo). The backup methods need no window: a backup runs from its start
// until it is stopped, the window is destroyed or the control is released, and is then closed into
// finished files.
//
// Threads: every method and window message runs on the host's thread (apartment model). The decode
// threads call PopStreamPacket, WaitStreamPacket and CountDecodedPicture, the render thread LogoSelector
// and GetMosaic; the timer's thread posts WM_DECODE_RATE; the backup's writer threads post
// WM_AVIBACKUP_PROGRESS and WM_AVIBACKUP_WRITEFAIL through m_backupTarget. m_stream has its own locks;
// m_timerLock guards m_timer; m_backupLock guards m_backup; BackupTarget::lock guards the window the
// backup posts to; the fields the other threads read (logo selector, mosaic, decode rate) are atomics.
class Cvms_ctrl final : public Ikelvad_vorlanth_ctrl,
                        public IConnectionPointContainer,
                        public IInPlaceControl,
                        public IRenderOwner {
public:
    // outer: the controlling object when aggregated, else null. Counts as a lock on the module for
    // its whole life.
    explicit Cvms_ctrl(IUnknown* outer);
    Cvms_ctrl(const Cvms_ctrl&) = delete;
    Cvms_ctrl& operator=(const Cvms_ctrl&) = delete;

    // The object's own IUnknown (for an aggregating outer object); with one reference.
    IUnknown* InnerUnknown() { return &m_inner; }

    // IUnknown (delegates to the outer object when aggregated)
    HRESULT QueryInterface(const IID& iid, void** out) override;
    uint32_t AddRef() override;
    uint32_t Release() override;

    // IDispatch
    HRESULT GetTypeInfoCount(uint32_t* count) override;
    HRESULT GetTypeInfo(uint32_t index, uint32_t lcid, const InterfaceInfo** info) override;
    HRESULT GetIDsOfNames(const IID& iid, const std::vector<std::string>& names, uint32_t lcid,
                          std::vector<DISPID>* ids) override;
    HRESULT Invoke(DISPID id, const IID& iid, uint32_t lcid, uint16_t flags, const DISPPARAMS& params,
                   Variant* result) override;

    // IConnectionPointContainer
    HRESULT FindConnectionPoint(const IID& iid, IConnectionPoint** point) override;

    // Ikelvad_vorlanth_ctrl
    HRESULT vms_setsplitmode(int32_t pos, int32_t split_mode, int32_t* ret_val) override;
    HRESULT vms_getsplitmode(int32_t* ret_val) override;
    HRESULT vms_getselectpos(int32_t* ret_val) override;
    HRESULT vms_paint(int32_t* ret_val) override;
    HRESULT vms_setsplitchannel(int32_t screen_ch, int32_t site_index, int32_t device_ch, int32_t onoff,
                                int32_t* ret_val) override;
    HRESULT vms_getfirstdrawpos(int32_t* ret_val) override;
    HRESULT vms_initdraganddroppos(int32_t* ret_val) override;
    HRESULT vms_setdecodingframelimit(int32_t pos, int32_t frame, int32_t* ret_val) override;
    HRESULT vms_screenclear(int32_t* ret_val) override;
    HRESULT vms_showosdalarm(int32_t onoff, int32_t* ret_val) override;
    HRESULT vms_showosdmotion(int32_t onoff, int32_t* ret_val) override;
    HRESULT vms_showosdsensor(int32_t onoff, int32_t* ret_val) override;
    HRESULT vms_showosdrecord(int32_t onoff, int32_t* ret_val) override;
    HRESULT vms_showosdchannelname(int32_t onoff, int32_t* ret_val) override;
    HRESULT vms_showcoverimage(int32_t onoff, int32_t* ret_val) override;
    HRESULT vms_showvideolossimage(int32_t onoff, int32_t* ret_val) override;
    HRESULT vms_settimeformat(int32_t format, int32_t* ret_val) override;
    HRESULT vms_getrealposition(int32_t decpos, int32_t* ret_val) override;
    HRESULT vms_getdecposition(int32_t realpos, int32_t* ret_val) override;
    HRESULT vms_setdisplaychannelname(int32_t pos, const std::string& str, int32_t* ret_val) override;
    HRESULT vms_setselectpos(int32_t pos, int32_t* ret_val) override;
    HRESULT vms_initscreenposition(intptr_t arr, int32_t* ret_val) override;
    HRESULT vms_capture(const std::string& arr, int32_t t, int32_t dlsFlag, int32_t* ret_val) override;
    HRESULT vms_getdraganddropposition(int32_t pos, int32_t* ret_val) override;
    HRESULT vms_getips(int32_t* ret_val) override;
    HRESULT vms_showosdresolution(int32_t onoff, int32_t* ret_val) override;
    HRESULT vms_setoemlogo(int32_t oem, int32_t* ret_val) override;
    HRESULT vms_setstreamdata(int32_t pos, int32_t t, int32_t msec, int32_t bAudio, int32_t bKey,
                              int32_t size, intptr_t data, int32_t* ret_val) override;
    HRESULT vms_setmaxsplitmode(int32_t split_mode, int32_t* ret_val) override;
    HRESULT vms_getsnapshot(int32_t ch, intptr_t buffer, intptr_t width, intptr_t height, intptr_t bpp,
                            int32_t osd, int32_t time, int32_t dlsFlag, int32_t capacity,
                            int32_t* ret_val) override;
    HRESULT vms_setvolume(int32_t vol, int32_t* ret_val) override;
    HRESULT vms_startlocalavibackup(int32_t tStart, int32_t tEnd, const std::string& bstrPath, int32_t dvrch,
                                    int32_t fileCnt, int32_t* pRetVal) override;
    HRESULT vms_setlocalavibackupdata(int32_t nCh, int32_t tframe, int32_t msec, intptr_t pData,
                                      int32_t nSize, int32_t bAudio, int32_t bKey, int32_t* pRetVal) override;
    HRESULT vms_stoplocalavibackup(int32_t* pRetVal) override;
    HRESULT vms_startlocalavibackup_decode(int32_t tStart, int32_t tEnd, const std::string& bstrPath,
                                           int32_t dvrch, int32_t* pRetVal) override;
    HRESULT vms_useavibackupfilename(int32_t enable, int32_t* pRetVal) override;
    HRESULT vms_usesmi(int32_t enable, int32_t* pRetVal) override;
    HRESULT vms_setstreamdatabuffermode(int32_t isDelete, int32_t* pRetVal) override;
    HRESULT vms_setaudioformat(int32_t format, int32_t sample, int32_t* pRetVal) override;
    HRESULT vms_showolnylogo(int32_t yesno, int32_t* pRetVal) override;
    HRESULT vms_setvideomosaic(int32_t width, int32_t height, int32_t enable) override;
    HRESULT vms_getchannelatpoint(int32_t x, int32_t y, int32_t* ret_val) override;
    HRESULT vms_getsplitchannel(int32_t pane, int32_t* ret_val) override;
    HRESULT vms_setalladapters(int32_t flag, int32_t* ret_val) override;
    HRESULT vms_reserved(int32_t value, int32_t* ret_val) override;

    // IInPlaceControl
    HRESULT InPlaceActivate(QWidget* parent, int x, int y, int width, int height) override;
    HRESULT InPlaceDeactivate() override;
    HRESULT SetObjectRect(int x, int y, int width, int height) override;
    HRESULT GetWindow(QWidget** window) override;

    // IRenderOwner (render and decode threads)
    int LogoSelector() const override { return m_logoSelector.load(); }
    // Where the host writes its logo files: the program folder, which stands in for the folder the
    // control ran in on its first platform (a Linux launcher's working folder is rarely the program's).
    std::string LogoFolder() const override { return m_logoFolder; }
    void GetMosaic(int* blockWidth, int* blockHeight, bool* on) const override;
    void CountDecodedPicture() override;

    // Stream input (the decode threads pop, payloadCapacity bytes at most).
    int PushStreamPacket(int site, const StreamPacketHeader& header, const uint8_t* payload);
    int PopStreamPacket(int site, StreamPacketHeader* header, uint8_t* payload,
                        size_t payloadCapacity) override;
    uint64_t StreamWakes() const override { return m_stream.Wakes(); }
    void WaitStreamPacket(int site, uint64_t wakes, int timeoutMs) override;
    void WakeStreamWaiters() override { m_stream.WakeWaiters(); }
    static int GetFrameKind(const uint8_t* payload, size_t size, int* key);

    // --- the window's messages (UI thread); keys are the MK_* flags, x and y client coordinates.
    // The buffers live with the window: packets that arrive without one are refused.
    void OnCreate();
    void OnDestroy();
    void OnSize();
    void OnMove();
    void OnLButtonDown(uint32_t keys, int x, int y);
    void OnLButtonUp(uint32_t keys, int x, int y);
    void OnLButtonDblClk(uint32_t keys, int x, int y);
    void OnMouseMove(uint32_t keys, int x, int y);
    void OnMouseWheel(uint32_t keys, int delta);
    // The private messages WM_CAPTURE_SCREEN and WM_DECODE_RATE (the toolkit's input and size
    // events reach the handlers above directly); answers what the handler answers.
    intptr_t ProcessWindowMessage(const WindowMessage& message);
    // Stores the pictures decoded during the last second (vms_getips); answers 0.
    intptr_t OnDecodeRate(uintptr_t pictures);
    // The framework's paint: draws nothing (the render window shows the picture).
    HRESULT OnDraw();
    // S_OK for the control's dual interface, S_FALSE for every other.
    static HRESULT InterfaceSupportsErrorInfo(const IID& iid);
    // Writes the capture file (to path, or where the Save dialog says when it is empty): 0 when
    // written, 1 when nothing was written.
    intptr_t OnCaptureScreen(int32_t t, int32_t dlsFlag, const std::string& path);
    // The window is being destroyed by its parent.
    void OnWindowDestroyed();

    // Events, fired synchronously on the host's thread to every connected sink (x first).
    void Fire_MouseDown(int32_t x, int32_t y);
    void Fire_DblClick(int32_t x, int32_t y);

    // What the render and decode threads read.
    int32_t MosaicWidth() const { return m_mosaicWidth.load(); }
    int32_t MosaicHeight() const { return m_mosaicHeight.load(); }
    bool MosaicOn() const { return m_mosaicOn.load() != 0; }
    int32_t TimeFormat() const { return m_timeFormat; }

private:
    // The non-delegating IUnknown of an aggregated object.
    class Inner final : public IUnknown {
    public:
        explicit Inner(Cvms_ctrl* owner) : m_owner(owner) {}
        HRESULT QueryInterface(const IID& iid, void** out) override;
        uint32_t AddRef() override;
        uint32_t Release() override;

    private:
        Cvms_ctrl* m_owner;
    };

    ~Cvms_ctrl() override;
    IUnknown* Controlling() { return m_outer != nullptr ? m_outer : &m_inner; }
    // Presets the out-parameter to 0 (E_POINTER for a null one).
    static HRESULT Begin(int32_t* ret);
    // The answer of a method that needs the render engine while there is none.
    static HRESULT NoEngine(int32_t* ret);
    // The preset answer of a method that needs the render engine; false (with -1) without one.
    bool EngineCall(int32_t* ret, HRESULT* hr);
    // The same for a method with a channel argument: also -1 for a channel outside 0..3.
    bool ChannelCall(int32_t channel, int32_t* ret, HRESULT* hr);
    // Stores an on-screen text switch.
    HRESULT SetOsdSwitch(int which, int32_t onoff, int32_t* ret);

    // The window the backup posts its messages to: the control's window while it exists, else none.
    // Shared with the poster, which the writer threads call.
    struct BackupTarget {
        std::mutex lock;
        QObject* window = nullptr; // guarded by lock
    };
    // The two start methods: decode 0 or 1.
    HRESULT StartBackup(int32_t tStart, int32_t tEnd, const std::string& folder, int32_t dvrch, int decode,
                        int32_t* ret);
    // The file-name and subtitle switches: -1 without a backup.
    HRESULT SetBackupSwitch(void (CAvimaker::*set)(int), int32_t on, int32_t* ret);
    // A backup that is running is closed into finished files and deleted.
    void CloseBackup();
    // Posts to the backup target's window; any thread.
    BackupPostMessage BackupPoster() const;
    void SetBackupWindow(QObject* window);

    // The picture capture and snapshot take (engine lock held): the selected channel's picture at
    // split 1, else the composed back buffer, with the time line burnt in when t or dlsFlag is set.
    enum class PictureResult { kSelected, kNoDevice, kNoBackBuffer, kNoTarget };
    PictureResult SelectPicture(int32_t t, int32_t dlsFlag, std::unique_ptr<Direct3DSurface>* picture);

    win32::RECT ClientRect() const;
    void SetCursorShape(bool hand);
    static constexpr int kSelectionZoom = 4; // selection kind of a Shift-drag at split 1

    Inner m_inner{this};
    IUnknown* const m_outer;
    std::atomic<uint32_t> m_refs{1};
    ConnectionPoint m_events;

    // --- UI thread: the window and what lives with it
    Cvms_ctrlWindow* m_window = nullptr;  // the control's window, null before and after
    CDlgRender* m_renderDialog = nullptr; // child of m_window, covers it
    std::unique_ptr<CLibRender> m_engine; // made with the window, null before and after
    std::unique_ptr<CWaveOut> m_player;
    // --- guarded by m_timerLock (the decode threads count pictures into the timer)
    mutable std::mutex m_timerLock;
    std::unique_ptr<CMMTimer> m_timer;

    StreamInput m_stream;
    int32_t m_timeFormat = 0;
    std::string m_capturePath; // the last path given to vms_capture
    std::atomic<int32_t> m_decodeRate{0};
    std::atomic<int32_t> m_logoSelector{0};
    const std::string m_logoFolder; // set at construction, read by the render thread
    std::atomic<int32_t> m_mosaicWidth{0};
    std::atomic<int32_t> m_mosaicHeight{0};
    std::atomic<int32_t> m_mosaicOn{0};
    int32_t m_tempFileFlag = 0; // kept for the interface's state; the backup manager takes no such flag

    // --- guarded by m_backupLock (the backup methods, OnDestroy and the destructor)
    std::mutex m_backupLock;
    std::unique_ptr<CAvimaker> m_backup; // the running backup, null when none
    const std::shared_ptr<BackupTarget> m_backupTarget = std::make_shared<BackupTarget>();
};
