#pragma once

#include "platform/com/IDispatch.h"

#include <QObject>
#include <QRect>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class IInPlaceControl;
class QWidget;

// The viewer's side of the video control: creates one control by its class identifier through the
// component layer, places its window in a widget of the main window, and calls its methods by
// dispatch identifier with 32-bit integer, string and buffer-address arguments. Every method answers
// the control's 32-bit result, or -1 when there is no control (it could not be created, or its
// window is gone). The control's events are not listened to; a double click on the video is seen by
// PreTranslateMessage before the control handles it. UI thread only.
class KelVadPlayer : public QObject {
    Q_OBJECT
public:
    // The largest picture a snapshot can hold: 1920 x 1088 pixels of 4 bytes.
    static constexpr int32_t kSnapshotCapacity = 1920 * 1088 * 4; // 8,355,840

    explicit KelVadPlayer(QObject* owner = nullptr);
    ~KelVadPlayer() override;
    KelVadPlayer(const KelVadPlayer&) = delete;
    KelVadPlayer& operator=(const KelVadPlayer&) = delete;

    // Creates the control and its window over rect of parent, shown. False (and no control) when the
    // class is not registered, its library fails, or the window cannot be made.
    bool Create(QWidget* parent, const QRect& rect, int controlId);
    // Destroys the control's window and releases the control.
    void Destroy();
    bool Exists() const { return m_ctrl != nullptr; }
    QWidget* Window() const { return m_window; }
    int ControlId() const { return m_controlId; }
    void SetRect(const QRect& rect);

    // Runs for every event bound for the control's window before the control gets it: a double
    // click calls onVideoDoubleClick. Answers false: the event always goes on to the control.
    bool PreTranslateMessage(QEvent* event);
    std::function<void()> onVideoDoubleClick;

    // Every call of vms_setstreamdata, with its arguments and result, for whoever watches the feed.
    struct StreamCall {
        int32_t channel;
        int32_t audio;
        int32_t key;
        int32_t size;
        const uint8_t* data;
        int32_t result;
    };
    std::function<void(const StreamCall&)> streamObserver;
    // Every method call that reached a control (vms_setstreamdata included), with its dispatch
    // identifier and arguments, before it is made: for whoever checks what the control was told.
    std::function<void(DISPID id, const std::vector<Variant>& args)> callObserver;

    // A dispatch call by identifier (DISPATCH_METHOD, 32-bit result); -1 without a control.
    int32_t Invoke(DISPID id, std::vector<Variant> args = {});

    int32_t vms_getsplitmode() { return Invoke(0x04); }
    int32_t vms_getselectpos() { return Invoke(0x05); }
    int32_t vms_paint() { return Invoke(0x06); }
    int32_t vms_setsplitchannel(int32_t pane, int32_t site, int32_t deviceChannel, int32_t show);
    int32_t vms_showosdalarm(int32_t on) { return Invoke(0x39, {Variant::I4(on)}); }
    int32_t vms_showosdmotion(int32_t on) { return Invoke(0x3A, {Variant::I4(on)}); }
    int32_t vms_showosdsensor(int32_t on) { return Invoke(0x3B, {Variant::I4(on)}); }
    int32_t vms_showosdrecord(int32_t on) { return Invoke(0x3C, {Variant::I4(on)}); }
    int32_t vms_showosdchannelname(int32_t on) { return Invoke(0x3D, {Variant::I4(on)}); }
    int32_t vms_showcoverimage(int32_t on) { return Invoke(0x3E, {Variant::I4(on)}); }
    int32_t vms_showvideolossimage(int32_t on) { return Invoke(0x3F, {Variant::I4(on)}); }
    int32_t vms_settimeformat(int32_t format) { return Invoke(0x40, {Variant::I4(format)}); }
    int32_t vms_setdisplaychannelname(int32_t pane, const std::string& name);
    int32_t vms_setselectpos(int32_t pane) { return Invoke(0x44, {Variant::I4(pane)}); }
    int32_t vms_capture(const std::string& path) {
        return Invoke(0x46, {Variant::Bstr(path), Variant::I4(0), Variant::I4(0)});
    }
    int32_t vms_showosdresolution(int32_t on) { return Invoke(0x4A, {Variant::I4(on)}); }
    int32_t vms_setoemlogo(int32_t selector) { return Invoke(0x4B, {Variant::I4(selector)}); }
    int32_t vms_setstreamdata(int32_t channel, int32_t time, int32_t msec, int32_t audio, int32_t key, int32_t size,
                              const uint8_t* data);
    int32_t vms_setmaxsplitmode(int32_t panes) { return Invoke(0x4D, {Variant::I4(panes)}); }
    // A snapshot of every pane into buffer (kSnapshotCapacity bytes), with its size and depth.
    int32_t vms_getsnapshot(uint8_t* buffer, int32_t* width, int32_t* height, int32_t* bitsPerPixel);
    int32_t vms_setvolume(int32_t volume);
    int32_t vms_setaudioformat(int32_t formatTag, int32_t bitsPerSample) {
        return Invoke(0x57, {Variant::I4(formatTag), Variant::I4(bitsPerSample)});
    }
    int32_t vms_showolnylogo(int32_t on) { return Invoke(0x58, {Variant::I4(on)}); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    IDispatch* m_ctrl = nullptr;
    IInPlaceControl* m_place = nullptr;
    QWidget* m_window = nullptr;
    int m_controlId = 0;
};
