#pragma once

#include "ConnectionPoint.h"
#include "IConnectionPointContainer.h"
#include "Ikelvad_vorlanth_ctrl.h"
#include "StreamInput.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

class CLibRender;

// The video control object: the dual interface Ikelvad_vorlanth_ctrl over its dispatch table, the
// connection point of its events, and (as an aggregated object) the outer object's identity.
//
// This is the object's COM shell and its stream input; window, render engine, audio player, timer
// and backup manager join it later. Until then every method that needs the engine answers as the
// control does before its window exists: -1 in its result (S_FALSE as well for vms_showolnylogo).
//
// Threads: every method runs on the host's thread (apartment model). The decode threads call
// PopStreamPacket. m_stream has its own locks; the fields the render and decode threads read
// (logo selector, mosaic) are atomics.
class Cvms_ctrl final : public Ikelvad_vorlanth_ctrl, public IConnectionPointContainer {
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
                            int32_t osd, int32_t time, int32_t dlsFlag, int32_t* ret_val) override;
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

    // Stream input (the decode threads pop, payloadCapacity bytes at most).
    int PushStreamPacket(int site, const StreamPacketHeader& header, const uint8_t* payload);
    int PopStreamPacket(int site, StreamPacketHeader* header, uint8_t* payload, size_t payloadCapacity);
    static int GetFrameKind(const uint8_t* payload, size_t size, int* key);

    // Window life: the buffers go with the window; packets that arrive without one are refused.
    void OnCreateStreamInput() { m_stream.Reopen(); }
    void OnDestroyStreamInput() { m_stream.Release(); }

    // Events, fired synchronously on the host's thread to every connected sink (x first).
    void Fire_MouseDown(int32_t x, int32_t y);
    void Fire_DblClick(int32_t x, int32_t y);

    // What the render and decode threads read.
    int32_t LogoSelector() const { return m_logoSelector.load(); }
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

    Inner m_inner{this};
    IUnknown* const m_outer;
    std::atomic<uint32_t> m_refs{1};
    ConnectionPoint m_events;

    CLibRender* m_engine = nullptr; // made with the window, null before and after
    StreamInput m_stream;
    int32_t m_timeFormat = 0;
    std::string m_capturePath;
    std::atomic<int32_t> m_decodeRate{0};
    std::atomic<int32_t> m_logoSelector{0};
    std::atomic<int32_t> m_mosaicWidth{0};
    std::atomic<int32_t> m_mosaicHeight{0};
    std::atomic<int32_t> m_mosaicOn{0};
    int32_t m_tempFileFlag = 0;
};
