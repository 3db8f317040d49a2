#pragma once

#include "platform/com/IUnknown.h"

class QWidget;

// The window side of a control that a host places in one of its windows: the control makes its own
// window as a child of the host's widget (window creation), keeps it over the given rectangle, and
// destroys it again (window destruction). A control without a window answers its methods as before
// activation.
//
// UI thread only; the parent widget must outlive the activation or destroy the control's window with
// itself (the control then deactivates on its own).
class IInPlaceControl : public IUnknown {
public:
    // Creates the control's window at (x, y, width, height) of the parent's client area and shows it.
    // E_UNEXPECTED when it is active already, E_INVALIDARG without a parent.
    virtual HRESULT InPlaceActivate(QWidget* parent, int x, int y, int width, int height) = 0;
    // Destroys the control's window with its engine, threads and buffers; S_FALSE when there is none.
    virtual HRESULT InPlaceDeactivate() = 0;
    // Moves and sizes the control's window in its parent.
    virtual HRESULT SetObjectRect(int x, int y, int width, int height) = 0;
    // The control's window, or null while it has none.
    virtual HRESULT GetWindow(QWidget** window) = 0;
};

// {893FB464-FD40-46F8-A30A-13B8CBB8F3E0}
constexpr IID IID_IInPlaceControl{
    0x893FB464, 0xFD40, 0x46F8, {0xA3, 0x0A, 0x13, 0xB8, 0xCB, 0xB8, 0xF3, 0xE0}};
