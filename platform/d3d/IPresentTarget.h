#pragma once

#include "Direct3DSurface.h"

// The window a device presents into (the control's render window). Called from the render thread:
// implementations keep their own lock around what they share with their window's thread.
class IPresentTarget {
public:
    virtual ~IPresentTarget() = default;
    // False once the window is gone: presenting then reports a lost device.
    virtual bool IsWindow() const = 0;
    // The window's client size in pixels.
    virtual void GetClientSize(int* width, int* height) const = 0;
    // Takes a copy of the finished picture; the window shows it on its own thread.
    virtual void Present(const Direct3DSurface& backBuffer) = 0;
    // After a draw has been presented: the panes (bit p for pane p) whose newest picture that draw
    // was the first to show. Lets a window count the pictures that reached the screen.
    virtual void CountShownPictures(unsigned panes) { (void)panes; }
};
