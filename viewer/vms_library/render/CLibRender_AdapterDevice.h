#pragma once

// The devices and surfaces of one adapter (CLibRender's own; used under its engine lock).
#include "CLibRender.h"
#include "platform/d3d/D3DXFont.h"
#include "platform/d3d/Direct3DDevice.h"

struct CLibRender::AdapterDevice {
    std::unique_ptr<Direct3DDevice> device;
    std::unique_ptr<Direct3DSurface> composition;  // the back buffer's size and format
    std::unique_ptr<Direct3DSurface> videoSurface; // 1920 x 1088, the display format
    std::unique_ptr<Direct3DSurface> logoSurface;  // the logo bitmap's size
    std::unique_ptr<Direct3DSurface> logoTarget;   // a second target of the logo's size (unused)
    std::unique_ptr<D3DXFont> smallFont;           // Arial 14, weight 600
    std::unique_ptr<D3DXFont> largeFont;           // Arial 17, weight 900
    // The back buffer holds the composition of composedSplitCount panes with the on-screen text drawn
    // over it, as the last draw left it (not after a logo-only draw or at split 1, where the navigator
    // is drawn over it too).
    bool backBufferComposed = false;
    int composedSplitCount = 0;
};
