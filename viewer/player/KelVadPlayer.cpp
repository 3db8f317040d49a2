/*
 * Creates the video control through the component layer and places its window inside a widget of
 * the main window, then calls the control's methods by dispatch identifier. Create gets the
 * dispatch interface, asks it for the in-place interface, activates it in the parent and fetches
 * its window. Only when every step works are the references stored. Destroy undoes this, and
 * Create calls Destroy first. Every method call goes through Invoke, which answers -1 while m_ctrl
 * is null. Double clicks are caught by an event filter on the control's window.
 */
#include "KelVadPlayer.h"

#include "platform/com/ComObjects.h"
#include "viewer/vms_library/module/IInPlaceControl.h"
#include "viewer/vms_library/module/kelvad_vorlanth_ids.h"

#include <QEvent>
#include <QWidget>

KelVadPlayer::KelVadPlayer(QObject* owner) : QObject(owner) {}

KelVadPlayer::~KelVadPlayer() {
    Destroy();
}

bool KelVadPlayer::Create(QWidget* parent, const QRect& rect, int controlId) {
    // Any earlier control is deactivated and released first, so calling Create twice leaves only
    // the new control held.
    Destroy();
    void* object = nullptr;
    if (FAILED(CoCreateInstance(CLSID_kelvad_vorlanth_ctrl, nullptr, IID_IDispatch, &object)) || object == nullptr) {
        return false;
    }
    auto* ctrl = static_cast<IDispatch*>(object);
    // The pointer is cleared before it is reused, so a QueryInterface that leaves it untouched is
    // still seen as a failure.
    object = nullptr;
    if (FAILED(ctrl->QueryInterface(IID_IInPlaceControl, &object)) || object == nullptr) {
        ctrl->Release();
        return false;
    }
    auto* place = static_cast<IInPlaceControl*>(object);
    QWidget* window = nullptr;
    // If activation or GetWindow fails, both references are released and no member is set, so
    // Exists stays false.
    if (FAILED(place->InPlaceActivate(parent, rect.x(), rect.y(), rect.width(), rect.height())) ||
        FAILED(place->GetWindow(&window)) || window == nullptr) {
        place->Release();
        ctrl->Release();
        return false;
    }
    m_ctrl = ctrl;
    m_place = place;
    m_window = window;
    m_controlId = controlId;
    // The double click reaches the window or one of its children first.
    window->installEventFilter(this);
    // The filter goes on the window and on each child it has at this moment, because a double
    // click can land on a child first.
    for (QWidget* child : window->findChildren<QWidget*>()) {
        child->installEventFilter(this);
    }
    // If the window is deleted elsewhere, Window() answers null afterwards instead of a pointer to
    // a deleted widget.
    connect(window, &QObject::destroyed, this, [this] { m_window = nullptr; });
    return true;
}

void KelVadPlayer::Destroy() {
    if (m_place != nullptr) {
        // The place is deactivated and released before the dispatch reference, the reverse of the
        // order Create takes them in.
        m_place->InPlaceDeactivate();
        m_place->Release();
        m_place = nullptr;
    }
    if (m_ctrl != nullptr) {
        m_ctrl->Release();
        m_ctrl = nullptr;
    }
    m_window = nullptr;
}

void KelVadPlayer::SetRect(const QRect& rect) {
    if (m_place != nullptr) {
        m_place->SetObjectRect(rect.x(), rect.y(), rect.width(), rect.height());
    }
}

bool KelVadPlayer::PreTranslateMessage(QEvent* event) {
    if (event->type() == QEvent::MouseButtonDblClick && onVideoDoubleClick) {
        onVideoDoubleClick();
    }
    return false;
}

bool KelVadPlayer::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonDblClick) {
        PreTranslateMessage(event);
    }
    // The base filter answers false, so the event still reaches the control after the double click
    // has been reported.
    return QObject::eventFilter(watched, event);
}

int32_t KelVadPlayer::Invoke(DISPID id, std::vector<Variant> args) {
    if (m_ctrl == nullptr) {
        return -1;
    }
    // The observer sees the call before it is made, so it also sees calls whose dispatch then
    // fails.
    if (callObserver) {
        callObserver(id, args);
    }
    DISPPARAMS params{std::move(args)};
    Variant result;
    // A failed dispatch and a control that itself answers -1 give the same result.
    if (FAILED(m_ctrl->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, params, &result))) {
        return -1;
    }
    return result.i4();
}

int32_t KelVadPlayer::vms_setsplitchannel(int32_t pane, int32_t site, int32_t deviceChannel, int32_t show) {
    return Invoke(0x09, {Variant::I4(pane), Variant::I4(site), Variant::I4(deviceChannel), Variant::I4(show)});
}

int32_t KelVadPlayer::vms_setdisplaychannelname(int32_t pane, const std::string& name) {
    return Invoke(0x43, {Variant::I4(pane), Variant::Bstr(name)});
}

int32_t KelVadPlayer::vms_setstreamdata(int32_t channel, int32_t time, int32_t msec, int32_t audio, int32_t key,
                                        int32_t size, const uint8_t* data) {
    const int32_t result = Invoke(0x4C, {Variant::I4(channel), Variant::I4(time), Variant::I4(msec), Variant::I4(audio),
                                         Variant::I4(key), Variant::I4(size), Variant::Ptr(data)});
    // The observer runs after the call, with its result, including -1 when there is no control.
    if (streamObserver) {
        streamObserver(StreamCall{channel, audio, key, size, data, result});
    }
    return result;
}

int32_t KelVadPlayer::vms_getsnapshot(uint8_t* buffer, int32_t* width, int32_t* height, int32_t* bitsPerPixel) {
    // The buffer's size goes in as the last argument, so the buffer must hold kSnapshotCapacity
    // bytes.
    return Invoke(0x4E, {Variant::I4(255), Variant::Ptr(buffer), Variant::Ptr(width), Variant::Ptr(height),
                         Variant::Ptr(bitsPerPixel), Variant::I4(1), Variant::I4(0), Variant::I4(0),
                         Variant::I4(kSnapshotCapacity)});
}

int32_t KelVadPlayer::vms_setvolume(int32_t volume) {
    return Invoke(0x4F, {Variant::I4(volume)});
}
