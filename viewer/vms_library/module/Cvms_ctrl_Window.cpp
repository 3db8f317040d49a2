// The control's window: creation and destruction with the engine, timer and buffers, size changes,
// and the private messages.
#include "Cvms_ctrl.h"

#include "Cvms_ctrlWindow.h"
#include "kelvad_vorlanth_ids.h"
#include "platform/audio/CMMTimer.h"
#include "platform/qt/WindowMessage.h"
#include "viewer/vms_library/control/DebugTrace.h"
#include "viewer/vms_library/render/CDlgRender.h"
#include "viewer/vms_library/render/CLibRender.h"

HRESULT Cvms_ctrl::InPlaceActivate(QWidget* parent, int x, int y, int width, int height) {
    if (parent == nullptr) {
        return E_INVALIDARG;
    }
    if (m_window != nullptr) {
        return E_UNEXPECTED;
    }
    m_window = new Cvms_ctrlWindow(this, parent);
    m_window->setGeometry(x, y, width, height);
    OnCreate();
    m_window->show();
    return S_OK;
}

HRESULT Cvms_ctrl::InPlaceDeactivate() {
    if (m_window == nullptr) {
        return S_FALSE;
    }
    OnDestroy();
    Cvms_ctrlWindow* window = m_window;
    m_window = nullptr;
    window->Detach();
    delete window;
    return S_OK;
}

HRESULT Cvms_ctrl::SetObjectRect(int x, int y, int width, int height) {
    if (m_window == nullptr) {
        return E_UNEXPECTED;
    }
    m_window->setGeometry(x, y, width, height);
    return S_OK;
}

HRESULT Cvms_ctrl::GetWindow(QWidget** window) {
    if (window == nullptr) {
        return E_POINTER;
    }
    *window = m_window;
    return m_window != nullptr ? S_OK : S_FALSE;
}

void Cvms_ctrl::OnWindowDestroyed() {
    // The host destroyed its widget (and with it ours) without deactivating the control first.
    OnDestroy();
    m_window = nullptr;
}

void Cvms_ctrl::OnCreate() {
    {
        auto timer = std::make_unique<CMMTimer>(0);
        // The report is posted, never sent: the timer's thread must not wait for this thread, which
        // stops the timer. The timer is stopped before the window goes (OnDestroy).
        QObject* window = m_window;
        timer->SetTarget(
            [window](uint32_t pictures) { PostWindowMessage(window, WM_DECODE_RATE, pictures, 0); });
        timer->Start(1, false);
        std::lock_guard lock(m_timerLock);
        m_timer = std::move(timer);
    }
    m_stream.Reopen();
    SetBackupWindow(m_window);
    m_renderDialog = new CDlgRender(m_window);
    m_renderDialog->setGeometry(0, 0, m_window->width(), m_window->height());
    // Pointer input over the render window is the control's.
    m_renderDialog->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_renderDialog->show();
    m_renderDialog->setEnabled(false);
    m_engine = std::make_unique<CLibRender>(m_renderDialog, this);
    m_engine->SignalCreateDevices();
}

void Cvms_ctrl::OnDestroy() {
    // A backup still running is closed into files that can be read, while its messages still have
    // a window to go to; nothing is posted to the window after this.
    CloseBackup();
    SetBackupWindow(nullptr);
    std::unique_ptr<CMMTimer> timer;
    {
        std::lock_guard lock(m_timerLock);
        timer = std::move(m_timer);
    }
    timer.reset();    // stops it
    m_engine.reset(); // stops the decode threads and the render thread
    m_stream.Release();
    delete m_renderDialog;
    m_renderDialog = nullptr;
}

void Cvms_ctrl::OnSize() {
    DebugTrace("Cvms_ctrl::OnSize\n");
    if (m_renderDialog != nullptr) {
        m_renderDialog->setGeometry(0, 0, m_window->width(), m_window->height());
    }
    if (m_engine != nullptr) {
        m_engine->SignalCreateDevices();
    }
}

void Cvms_ctrl::OnMove() {
    DebugTrace("Cvms_ctrl::OnMove\n");
}

intptr_t Cvms_ctrl::ProcessWindowMessage(const WindowMessage& message) {
    switch (message.Message()) {
    case WM_CAPTURE_SCREEN:
        return OnCaptureScreen(static_cast<int32_t>(message.WParam()), static_cast<int32_t>(message.LParam()),
                               message.Text());
    case WM_DECODE_RATE:
        return OnDecodeRate(message.WParam());
    default:
        return 0;
    }
}

intptr_t Cvms_ctrl::OnDecodeRate(uintptr_t pictures) {
    m_decodeRate = static_cast<int32_t>(pictures);
    return 0;
}

HRESULT Cvms_ctrl::OnDraw() {
    // All drawing is the render engine's, in the render window.
    return S_OK;
}

HRESULT Cvms_ctrl::InterfaceSupportsErrorInfo(const IID& iid) {
    return iid == IID_Ikelvad_vorlanth_ctrl ? S_OK : S_FALSE;
}

// --- what the engine's threads ask of the control

void Cvms_ctrl::GetMosaic(int* blockWidth, int* blockHeight, bool* on) const {
    *blockWidth = m_mosaicWidth.load();
    *blockHeight = m_mosaicHeight.load();
    *on = m_mosaicOn.load() != 0;
}

void Cvms_ctrl::CountDecodedPicture() {
    std::lock_guard lock(m_timerLock);
    if (m_timer) {
        m_timer->CountDecodedPicture();
    }
}
