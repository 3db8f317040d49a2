/*
 * Gives the video control its COM identity and dispatch, fires its events, and carries the methods
 * that need no render engine. The object starts with one reference. When it is aggregated, the
 * public IUnknown methods forward to the outer object; otherwise they go to Inner, whose Release
 * deletes the object at zero. Invoke hands method calls to InvokeVmsCtrl and turns exceptions into
 * HRESULTs. Video packets from the host go into m_stream for the decode threads to pop, while
 * audio goes straight to the wave-out player.
 */
#include "Cvms_ctrl.h"

#include "Cvms_libraryModule.h"
#include "kelvad_vorlanth_ids.h"
#include "vms_ctrl_typeinfo.h"
#include "platform/audio/CMMTimer.h"
#include "platform/audio/CWaveOut.h"
#include "platform/paths/PathParts.h"
#include "platform/paths/ViewerFiles.h"
#include "viewer/vms_library/backup/CAvimaker.h"
#include "viewer/vms_library/render/CLibRender.h"
#include "viewer/vms_library/stream/FrameKind.h"

#include <chrono>
#include <cstdio>

namespace {

// The folder of the viewer's logo file: the program folder, or the user's data folder where the
// program folder's copy is not the viewer's own for this user (ViewerFiles.h; the viewer writes it
// there at start-up).
std::string ViewerLogoFolder() {
    std::string folder;
    RemoveFileName(folder, ViewerDataFile("LOGO_1.bmp"));
    return folder;
}

} // namespace

// m_events is built with this object as its source and the events interface's id. The module lock
// taken here is released only in the destructor.
Cvms_ctrl::Cvms_ctrl(IUnknown* outer)
    : m_outer(outer), m_events(static_cast<Ikelvad_vorlanth_ctrl*>(this), DIID__Ikelvad_vorlanth_ctrlEvents),
      m_logoFolder(ViewerLogoFolder()) {
    Cvms_libraryModule::Instance().Lock();
    // The player exists from the start: 16-bit PCM at full volume until the host says otherwise.
    m_player = std::make_unique<CWaveOut>();
    m_player->Open(1, 16);
    m_player->SetVolume(15);
}

// Private, so it runs only from Inner::Release when the reference count reaches zero.
Cvms_ctrl::~Cvms_ctrl() {
    // A host that releases the control without deactivating it first takes its window down with it.
    InPlaceDeactivate();
    // A backup started without a window is still running: its files are finished here.
    CloseBackup();
    m_events.DisconnectAll();
    m_stream.Release();
    m_player.reset();
    Cvms_libraryModule::Instance().Unlock();
}

// --- IUnknown

HRESULT Cvms_ctrl::Inner::QueryInterface(const IID& iid, void** out) {
    // The out-pointer is cleared first, so a failed query leaves it null.
    if (out == nullptr) {
        return E_POINTER;
    }
    *out = nullptr;
    // IUnknown answers Inner itself, the non-delegating identity. Every other interface answers
    // the owner, whose reference counting goes through Controlling().
    if (iid == IID_IUnknown) {
        *out = static_cast<IUnknown*>(this);
    } else if (iid == IID_IDispatch || iid == IID_Ikelvad_vorlanth_ctrl) {
        *out = static_cast<Ikelvad_vorlanth_ctrl*>(m_owner);
    } else if (iid == IID_IConnectionPointContainer) {
        *out = static_cast<IConnectionPointContainer*>(m_owner);
    } else if (iid == IID_IInPlaceControl) {
        *out = static_cast<IInPlaceControl*>(m_owner);
    } else {
        return E_NOINTERFACE;
    }
    // For an owner interface, this AddRef reaches the outer object when the control is aggregated.
    static_cast<IUnknown*>(*out)->AddRef();
    return S_OK;
}

uint32_t Cvms_ctrl::Inner::AddRef() {
    return ++m_owner->m_refs;
}

// Answers the count left after the decrement. The object is deleted only when that count reaches
// 0, so the caller must not touch it afterwards.
uint32_t Cvms_ctrl::Inner::Release() {
    uint32_t left = --m_owner->m_refs;
    if (left == 0) {
        delete m_owner;
    }
    return left;
}

// Aggregated, these three go to the outer object's IUnknown; standalone, they go to Inner, which
// shares m_refs.
HRESULT Cvms_ctrl::QueryInterface(const IID& iid, void** out) {
    return Controlling()->QueryInterface(iid, out);
}
uint32_t Cvms_ctrl::AddRef() {
    return Controlling()->AddRef();
}
uint32_t Cvms_ctrl::Release() {
    return Controlling()->Release();
}

// --- IDispatch

HRESULT Cvms_ctrl::GetTypeInfoCount(uint32_t* count) {
    if (count == nullptr) {
        return E_POINTER;
    }
    *count = 1;
    return S_OK;
}

// There is exactly one type info, at index 0, whatever the locale.
HRESULT Cvms_ctrl::GetTypeInfo(uint32_t index, uint32_t, const InterfaceInfo** info) {
    if (info == nullptr) {
        return E_POINTER;
    }
    if (index != 0) {
        return E_INVALIDARG;
    }
    *info = &Ikelvad_vorlanth_ctrlInfo();
    return S_OK;
}

HRESULT Cvms_ctrl::GetIDsOfNames(const IID&, const std::vector<std::string>& names, uint32_t,
                                 std::vector<DISPID>* ids) {
    return Ikelvad_vorlanth_ctrlInfo().GetIDsOfNames(names, ids);
}

HRESULT Cvms_ctrl::Invoke(DISPID id, const IID&, uint32_t, uint16_t flags, const DISPPARAMS& params,
                          Variant* result) {
    // Only method calls are served; property gets and puts answer DISP_E_MEMBERNOTFOUND.
    if ((flags & DISPATCH_METHOD) == 0) {
        return DISP_E_MEMBERNOTFOUND;
    }
    // Nothing thrown inside the control may reach the host.
    try {
        return InvokeVmsCtrl(*this, id, params, result);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_FAIL;
    }
}

// --- IConnectionPointContainer

HRESULT Cvms_ctrl::FindConnectionPoint(const IID& iid, IConnectionPoint** point) {
    if (point == nullptr) {
        return E_POINTER;
    }
    *point = nullptr;
    // Only the events interface has a connection point.
    if (iid != DIID__Ikelvad_vorlanth_ctrlEvents) {
        return CONNECT_E_NOCONNECTION;
    }
    *point = &m_events;
    // The reference handed back belongs to the caller.
    m_events.AddRef();
    return S_OK;
}

void Cvms_ctrl::Fire_MouseDown(int32_t x, int32_t y) {
    m_events.Fire(DISPID_MouseDown, DISPPARAMS{{Variant::I4(x), Variant::I4(y)}});
}

void Cvms_ctrl::Fire_DblClick(int32_t x, int32_t y) {
    m_events.Fire(DISPID_DblClick, DISPPARAMS{{Variant::I4(x), Variant::I4(y)}});
}

// --- helpers

HRESULT Cvms_ctrl::Begin(int32_t* ret) {
    if (ret == nullptr) {
        return E_POINTER;
    }
    *ret = 0;
    return S_OK;
}

HRESULT Cvms_ctrl::NoEngine(int32_t* ret) {
    if (ret == nullptr) {
        return E_POINTER;
    }
    *ret = -1;
    return S_OK;
}

// --- methods without an engine check (those with one are in Cvms_ctrl_Methods.cpp)

HRESULT Cvms_ctrl::vms_getips(int32_t* ret_val) {
    // m_decodeRate holds what OnDecodeRate last stored from the timer's once-a-second message.
    HRESULT hr = Begin(ret_val);
    if (SUCCEEDED(hr)) {
        *ret_val = m_decodeRate.load();
    }
    return hr;
}

// --- mosaic and stream input (no engine needed)

HRESULT Cvms_ctrl::vms_setvideomosaic(int32_t width, int32_t height, int32_t enable) {
    // These are stored without checks; the render thread reads them through GetMosaic.
    m_mosaicWidth = width;
    m_mosaicHeight = height;
    m_mosaicOn = enable;
    return S_OK;
}

// ret_val is 0 unless a video packet is refused, which makes it -1. The HRESULT stays S_OK in both
// cases.
HRESULT Cvms_ctrl::vms_setstreamdata(int32_t pos, int32_t t, int32_t msec, int32_t bAudio, int32_t,
                                     int32_t size, intptr_t data, int32_t* ret_val) {
    HRESULT hr = Begin(ret_val);
    if (FAILED(hr)) {
        return hr;
    }
    if (bAudio != 0) {
        // Audio goes to the wave-out player; it never yields -1.
        if (m_player && data != 0 && size > 0) {
            m_player->Write(reinterpret_cast<const uint8_t*>(data), static_cast<size_t>(size));
        }
        return S_OK;
    }
    StreamPacketHeader header;
    header.time = t;
    header.milliseconds = msec;
    header.audio = 0;
    header.payloadSize = size;
    header.site = pos;
    header.dataAddress = static_cast<uint32_t>(static_cast<uintptr_t>(data));
    // A negative answer from the stream input means the packet was refused.
    if (PushStreamPacket(pos, header, reinterpret_cast<const uint8_t*>(data)) < 0) {
        *ret_val = -1;
    }
    return S_OK;
}

HRESULT Cvms_ctrl::vms_setstreamdatabuffermode(int32_t isDelete, int32_t* pRetVal) {
    HRESULT hr = Begin(pRetVal);
    if (SUCCEEDED(hr)) {
        m_stream.SetBufferMode(isDelete);
    }
    return hr;
}

int Cvms_ctrl::PushStreamPacket(int site, const StreamPacketHeader& header, const uint8_t* payload) {
    return m_stream.PushStreamPacket(site, header, payload);
}

int Cvms_ctrl::PopStreamPacket(int site, StreamPacketHeader* header, uint8_t* payload,
                               size_t payloadCapacity) {
    return m_stream.PopStreamPacket(site, header, payload, payloadCapacity);
}

void Cvms_ctrl::WaitStreamPacket(int site, uint64_t wakes, int timeoutMs) {
    m_stream.WaitForPacket(site, wakes, std::chrono::milliseconds(timeoutMs));
}

// The :: calls the free GetFrameKind rather than this static member.
int Cvms_ctrl::GetFrameKind(const uint8_t* payload, size_t size, int* key) {
    return ::GetFrameKind(payload, size, key);
}
